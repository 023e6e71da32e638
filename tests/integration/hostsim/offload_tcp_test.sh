#!/usr/bin/env bash
# TCP and UDP between two "virtual machines" whose interfaces keep Linux's
# default offloads (TSO, GSO, GRO, checksum offload on every device), so that
# their kernels hand the switch GSO packets of up to 64 KB and frames whose
# checksum is still open. Two namespaces on two virtual ports of one VLAN,
# the first port on the backend KIND, the second on KIND2 (default KIND): a
# veth's host end (afpacket-ring, afpacket-socket) or a TAP device moved into
# the namespace, with the virtio-net header (tap-vnet) or without (tap: the
# switch then cuts and completes what goes to it, and that namespace's kernel
# verifies every checksum itself). Checks: ping; a 16 MiB transfer over TCP
# whose bytes the far end compares; iperf3 when installed; UDP datagrams
# sent with their checksums left open arrive; the receivers' kernels count
# no TCP or UDP checksum error; no bad header was seen; the transfer entered
# the switch as large packets, and left it cut exactly when the far port
# takes no offloads.
#
# usage: offload_tcp_test.sh BUILD KIND [KIND2]
# Exit 0 passed, 1 failed, 77 skipped (root, ip, ethtool, python3 missing).
set -uo pipefail
build=${1:?usage: offload_tcp_test.sh BUILD KIND}
kind=${2:?usage: offload_tcp_test.sh BUILD KIND [KIND2]}
kind2=${3:-$kind}
skip() { echo "offload_tcp_test: skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (network namespaces, veths, AF_PACKET, TAP)"
for t in ip ethtool nstat python3; do command -v "$t" >/dev/null 2>&1 || skip "needs $t"; done
for k in "$kind" "$kind2"; do
  case "$k" in
    afpacket-ring|afpacket-socket) ;;
    tap|tap-vnet) [ -w /dev/net/tun ] || skip "needs /dev/net/tun" ;;
    *) echo "offload_tcp_test: KIND is afpacket-ring, afpacket-socket, tap-vnet or tap" >&2; exit 2 ;;
  esac
done
host="$build/hostsim/host/vmkhost"; ctl="$build/hostsim/host/vmkhostctl"; agent="$build/tests/peers/kr_port_agent"
for f in "$host" "$ctl" "$agent"; do [ -x "$f" ] || { echo "offload_tcp_test: no $f" >&2; exit 1; }; done

id=$$
ns1="krof${id}a"; ns2="krof${id}b"; h1="krof${id}a"; h2="krof${id}b"
ip1=10.215.9.1; ip2=10.215.9.2
work=$(mktemp -d /tmp/offload_tcp.XXXXXX); chmod 700 "$work"; root="$work/host"
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && { "$ctl" --root "$root" stop >/dev/null 2>&1; wait "$host_pid" 2>/dev/null; }
  ip netns del "$ns1" 2>/dev/null; ip netns del "$ns2" 2>/dev/null
  ip link del "$h1" 2>/dev/null; ip link del "$h2" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
label="$kind"; [ "$kind2" = "$kind" ] || label="$kind to $kind2"
fail() { echo "offload_tcp_test ($label): FAILED: $*"; for p in vm1.eth0 vm2.eth0; do "$ctl" --root "$root" port show $p 2>&1 | grep -E '^(backend|rx_|tx_)'; done; exit 1; }

mkdir -p "$root" && chmod 700 "$root"
"$host" --root "$root" >"$work/vmkhost.out" 2>&1 &
host_pid=$!
for _ in $(seq 200); do grep -q ready "$work/vmkhost.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$work/vmkhost.out" || fail "the host did not come up: $(cat "$work/vmkhost.out")"
c() { "$ctl" --root "$root" "$@"; }
c portset create dvs0 >/dev/null || fail "no portset"

for i in 1 2; do
  ns=$([ $i = 1 ] && echo "$ns1" || echo "$ns2"); h=$([ $i = 1 ] && echo "$h1" || echo "$h2")
  addr=$([ $i = 1 ] && echo "$ip1" || echo "$ip2"); k=$([ $i = 1 ] && echo "$kind" || echo "$kind2")
  ip netns add "$ns" || fail "ip netns add"
  ip netns exec "$ns" ip link set lo up
  c port add dvs0 vnic "vm$i.eth0" uuid "4211-of$i" >/dev/null || fail "port add"
  if [ "$k" = tap-vnet ] || [ "$k" = tap ]; then
    c port attach "vm$i.eth0" "$k" "$h" >/dev/null || fail "port attach $k"
    ip link set "$h" netns "$ns" && ip netns exec "$ns" ip link set "$h" name eth0 || fail "TAP into the namespace"
  else
    ip link add "$h" type veth peer name eth0 netns "$ns" || fail "ip link add veth"
    sysctl -qw "net.ipv6.conf.$h.disable_ipv6=1"
    ip link set "$h" up
    c port attach "vm$i.eth0" "$k" "$h" >/dev/null || fail "port attach $k"
  fi
  ip netns exec "$ns" ip addr add "$addr/24" dev eth0
  ip netns exec "$ns" ip link set eth0 up
  mac=$(ip netns exec "$ns" cat /sys/class/net/eth0/address)
  c port set "vm$i.eth0" mac "$mac" >/dev/null && c port connect "vm$i.eth0" >/dev/null && c port up "vm$i.eth0" >/dev/null ||
    fail "port connect/up"
done
# The namespaces' devices keep their defaults: the test is void if they are off.
ip netns exec "$ns1" ethtool -k eth0 | grep -q '^tcp-segmentation-offload: on' ||
  fail "eth0 of $ns1 has no TSO on: $(ip netns exec "$ns1" ethtool -k eth0 | head -20)"
c port show vm1.eth0 | grep -q "^backend=$kind " || fail "backend: $(c port show vm1.eth0 | grep ^backend)"
c port show vm2.eth0 | grep -q "^backend=$kind2 " || fail "backend: $(c port show vm2.eth0 | grep ^backend)"
"$agent" --root "$root" access 1 49 50 >"$work/agent.txt" 2>&1 || fail "kr_port_agent: $(cat "$work/agent.txt")"

ok=""
for _ in $(seq 20); do ip netns exec "$ns1" ping -c 1 -W 1 "$ip2" >/dev/null 2>&1 && { ok=1; break; }; done
[ -n "$ok" ] || fail "no ping through the switch"
echo "ping: ok"
e1=$(ip netns exec "$ns1" nstat -asz TcpInCsumErrors | awk '/TcpInCsumErrors/ {print $2}')
e2=$(ip netns exec "$ns2" nstat -asz TcpInCsumErrors | awk '/TcpInCsumErrors/ {print $2}')
u2=$(ip netns exec "$ns2" nstat -asz UdpInCsumErrors | awk '/UdpInCsumErrors/ {print $2}')

# 16 MiB of random bytes from ns1 to ns2; the receiver compares their hash.
peer="$work/peer.py"
cat >"$peer" <<'EOF'
import hashlib, os, socket, sys
mode, addr = sys.argv[1], sys.argv[2]
if mode == "recv":
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, 5301)); s.listen(1); s.settimeout(60)
    open(sys.argv[3], "w").close()
    c, _ = s.accept(); c.settimeout(60); h = hashlib.sha256(); n = 0
    while True:
        b = c.recv(1 << 16)
        if not b: break
        h.update(b); n += len(b)
    print(n, h.hexdigest())
elif mode == "send":
    data = open(sys.argv[3], "rb").read()
    c = socket.create_connection((addr, 5301), timeout=60); c.sendall(data); c.close()
elif mode == "udp-recv":
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((addr, 5302)); s.settimeout(10)
    open(sys.argv[3], "w").close()
    got = set()
    try:
        while len(got) < 3:
            b, _ = s.recvfrom(65535); got.add(len(b))
    except socket.timeout:
        pass
    print(" ".join(str(x) for x in sorted(got)))
else:
    # UDP_NO_CHECK6 aside, a UDP socket on a device with checksum offload
    # leaves the checksum to the device: the switch gets it open.
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for n in (18, 1000, 1472):
        s.sendto(os.urandom(n), (addr, 5302))
EOF
head -c $((16 << 20)) /dev/urandom >"$work/data"
want="$((16 << 20)) $(sha256sum "$work/data" | cut -d' ' -f1)"
ip netns exec "$ns2" timeout 90 python3 "$peer" recv "$ip2" "$work/listening" >"$work/got" 2>"$work/recv.err" &
rp=$!
for _ in $(seq 100); do [ -e "$work/listening" ] && break; sleep 0.05; done
ip netns exec "$ns1" timeout 90 python3 "$peer" send "$ip2" "$work/data" 2>"$work/send.err" || fail "the sender: $(cat "$work/send.err")"
wait "$rp"
got=$(cat "$work/got")
[ "$got" = "$want" ] || fail "16 MiB over TCP: the far end got '$got', wanted '$want' ($(cat "$work/recv.err"))"
echo "16 MiB over TCP: ok"
# It went as large packets: far fewer frames than its 1,448-byte segments.
rx=$(c port show vm1.eth0 | sed -n 's/^rx_frames=//p')
[ "$rx" -lt 11000 ] || fail "vm1 sent $rx frames for 16 MiB: the large packets were cut on the way"
echo "frames from vm1 for 16 MiB: $rx"
# Toward a port without offloads they left as complete frames of their MSS.
tx=$(c port show vm2.eth0 | sed -n 's/^tx_frames=//p'); cut=$(c port show vm2.eth0 | sed -n 's/^tx_sw_cut=//p')
if [ "$kind2" = tap ]; then
  [ "$tx" -ge 11500 ] && [ "$cut" -gt 0 ] || fail "toward $kind2: $tx frames, $cut large packets cut"
else
  [ "$cut" = 0 ] || fail "toward $kind2, which takes large packets, $cut were cut"
fi
echo "toward vm2: $tx frames, $cut cut by the switch"

if command -v iperf3 >/dev/null 2>&1; then
  ip netns exec "$ns2" timeout 40 iperf3 -s -1 -B "$ip2" >"$work/iperf-s.txt" 2>&1 &
  sp=$!
  for _ in $(seq 100); do ip netns exec "$ns2" ss -ltn 2>/dev/null | grep -q "$ip2:5201" && break; sleep 0.05; done
  ip netns exec "$ns1" timeout 30 iperf3 -c "$ip2" -t 2 -J >"$work/iperf.json" 2>&1 || fail "iperf3: $(tail -5 "$work/iperf.json")"
  wait "$sp"
  rate=$(python3 -c 'import json,sys; print("%.0f" % (json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"] / 1e6))' "$work/iperf.json")
  [ "${rate:-0}" -gt 0 ] || fail "iperf3 carried nothing"
  echo "iperf3: $rate Mbit/s"
else
  echo "iperf3: not installed, left out"
fi

ip netns exec "$ns2" timeout 20 python3 "$peer" udp-recv "$ip2" "$work/udp-listening" >"$work/udp-got" &
up=$!
for _ in $(seq 100); do [ -e "$work/udp-listening" ] && break; sleep 0.05; done
ip netns exec "$ns1" python3 "$peer" udp-send "$ip2"
wait "$up"
[ "$(cat "$work/udp-got")" = "18 1000 1472" ] || fail "UDP with open checksums: the far end got sizes '$(cat "$work/udp-got")'"
echo "UDP with open checksums: ok"

e1b=$(ip netns exec "$ns1" nstat -asz TcpInCsumErrors | awk '/TcpInCsumErrors/ {print $2}')
e2b=$(ip netns exec "$ns2" nstat -asz TcpInCsumErrors | awk '/TcpInCsumErrors/ {print $2}')
u2b=$(ip netns exec "$ns2" nstat -asz UdpInCsumErrors | awk '/UdpInCsumErrors/ {print $2}')
[ "$e1" = "$e1b" ] && [ "$e2" = "$e2b" ] && [ "$u2" = "$u2b" ] ||
  fail "checksum errors at the receivers: TCP $e1->$e1b, $e2->$e2b, UDP $u2->$u2b"
for p in vm1.eth0 vm2.eth0; do
  c port show $p | grep -q '^rx_bad_vnet=0$' || fail "$p saw bad virtio-net headers"
done
# The host stops cleanly, and a sanitizer build of it reported nothing.
c stop >/dev/null 2>&1; wait "$host_pid"; rc=$?; host_pid=""
[ "$rc" = 0 ] || fail "the host exited $rc: $(tail -20 "$work/vmkhost.out")"
! grep -qE 'ERROR: (Address|Leak|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$work/vmkhost.out" ||
  fail "the host's sanitizer: $(grep -m1 -A20 -E 'Sanitizer|runtime error' "$work/vmkhost.out")"
echo "offload_tcp_test ($label): passed"
