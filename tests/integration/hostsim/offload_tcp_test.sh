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
# sent with their checksums left open arrive; UDP sent with segmentation
# offload (UDP_SEGMENT, as QUIC stacks send it) over IPv4 and IPv6 arrives
# datagram by datagram, every one; the receivers' kernels count no TCP or
# UDP checksum error (IPv4 or IPv6); no bad header was seen; the transfer
# entered the switch as large packets (whole frames from a plain TAP, whose
# kernel gets no offloads to give), and left it cut exactly when the far
# port takes no offloads and the near one gave large packets. Where either
# side is a plain TAP, TCP runs each way on cubic and no frame may be lost at
# a device's own queue (its TX-dropped), none come out of order and the
# senders retransmit none that the acknowledgements asked for.
#
# With mtu=M both namespaces' links have MTU M (mtu2=M2 gives the second
# its own); where both are 9000 an 8,000-byte ping crosses whole. With
# bidir, TCP also runs both ways at once (iperf3 --bidir -P 2) through the
# switch and then through a Linux bridge on the same veths: neither
# direction may starve where the bridge's does not, and the receivers may
# count no more segments out of order than through the bridge.
#
# usage: offload_tcp_test.sh BUILD KIND [KIND2] [mtu=M] [mtu2=M2] [bidir]
# Exit 0 passed, 1 failed, 77 skipped (root, ip, ethtool, python3 missing).
set -uo pipefail
usage="usage: offload_tcp_test.sh BUILD KIND [KIND2] [mtu=M] [mtu2=M2] [bidir]"
build=${1:?$usage}
kind=${2:?$usage}
kind2=$kind; mtu1=1500; mtu2=""; bidir=0
for a in "${@:3}"; do
  case "$a" in
    mtu=*) mtu1=${a#mtu=} ;;
    mtu2=*) mtu2=${a#mtu2=} ;;
    bidir) bidir=1 ;;
    *) kind2=$a ;;
  esac
done
mtu2=${mtu2:-$mtu1}
skip() { echo "offload_tcp_test: skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (network namespaces, veths, AF_PACKET, TAP)"
for t in ip ethtool nstat python3; do command -v "$t" >/dev/null 2>&1 || skip "needs $t"; done
[ "$bidir" = 0 ] || command -v iperf3 >/dev/null 2>&1 || skip "bidir needs iperf3"
for k in "$kind" "$kind2"; do
  case "$k" in
    afpacket-ring|afpacket-socket) ;;
    tap|tap-vnet) [ -w /dev/net/tun ] || skip "needs /dev/net/tun"; [ "$bidir" = 0 ] || { echo "bidir needs veths" >&2; exit 2; } ;;
    *) echo "offload_tcp_test: KIND is afpacket-ring, afpacket-socket, tap-vnet or tap" >&2; exit 2 ;;
  esac
done
host="$build/hostsim/host/vmkhost"; ctl="$build/hostsim/host/vmkhostctl"; agent="$build/tests/peers/kr_port_agent"
for f in "$host" "$ctl" "$agent"; do [ -x "$f" ] || { echo "offload_tcp_test: no $f" >&2; exit 1; }; done

id=$$
ns1="krof${id}a"; ns2="krof${id}b"; h1="krof${id}a"; h2="krof${id}b"; br="krof${id}br"
ip1=10.215.9.1; ip2=10.215.9.2; ip61=fd15:9::1; ip62=fd15:9::2
work=$(mktemp -d /tmp/offload_tcp.XXXXXX); chmod 700 "$work"; root="$work/host"
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && { "$ctl" --root "$root" stop >/dev/null 2>&1; wait "$host_pid" 2>/dev/null; }
  ip netns del "$ns1" 2>/dev/null; ip netns del "$ns2" 2>/dev/null
  ip link del "$h1" 2>/dev/null; ip link del "$h2" 2>/dev/null; ip link del "$br" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
label="$kind"; [ "$kind2" = "$kind" ] || label="$kind to $kind2"
[ "$mtu1" = 1500 ] && [ "$mtu2" = 1500 ] || label="$label, MTU $mtu1/$mtu2"
fail() {
  echo "offload_tcp_test ($label): FAILED: $*"
  [ -n "$host_pid" ] && for p in vm1.eth0 vm2.eth0; do "$ctl" --root "$root" port show $p 2>&1 | grep -E '^(backend|rx_|tx_)'; done
  exit 1
}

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
  addr6=$([ $i = 1 ] && echo "$ip61" || echo "$ip62"); mtu=$([ $i = 1 ] && echo "$mtu1" || echo "$mtu2")
  ip netns add "$ns" || fail "ip netns add"
  ip netns exec "$ns" ip link set lo up
  c port add dvs0 vnic "vm$i.eth0" uuid "4211-of$i" >/dev/null || fail "port add"
  if [ "$k" = tap-vnet ] || [ "$k" = tap ]; then
    c port attach "vm$i.eth0" "$k" "$h" >/dev/null || fail "port attach $k"
    ip link set "$h" netns "$ns" && ip netns exec "$ns" ip link set "$h" name eth0 || fail "TAP into the namespace"
  else
    ip link add "$h" type veth peer name eth0 netns "$ns" || fail "ip link add veth"
    sysctl -qw "net.ipv6.conf.$h.disable_ipv6=1"
    ip link set "$h" mtu "$mtu" up || fail "MTU $mtu on $h"
    c port attach "vm$i.eth0" "$k" "$h" >/dev/null || fail "port attach $k"
  fi
  ip netns exec "$ns" ip link set eth0 mtu "$mtu" || fail "MTU $mtu on eth0"
  ip netns exec "$ns" ip addr add "$addr/24" dev eth0
  ip netns exec "$ns" ip addr add "$addr6/64" dev eth0 nodad
  ip netns exec "$ns" ip link set eth0 up
  mac=$(ip netns exec "$ns" cat /sys/class/net/eth0/address)
  c port set "vm$i.eth0" mac "$mac" >/dev/null && c port connect "vm$i.eth0" >/dev/null && c port up "vm$i.eth0" >/dev/null ||
    fail "port connect/up"
done
# The namespaces' devices keep their defaults: the test is void if they are off.
[ "$kind" = tap ] || ip netns exec "$ns1" ethtool -k eth0 | grep -q '^tcp-segmentation-offload: on' ||
  fail "eth0 of $ns1 has no TSO on: $(ip netns exec "$ns1" ethtool -k eth0 | head -20)"
c port show vm1.eth0 | grep -q "^backend=$kind " || fail "backend: $(c port show vm1.eth0 | grep ^backend)"
c port show vm2.eth0 | grep -q "^backend=$kind2 " || fail "backend: $(c port show vm2.eth0 | grep ^backend)"
"$agent" --root "$root" access 1 49 50 >"$work/agent.txt" 2>&1 || fail "kr_port_agent: $(cat "$work/agent.txt")"

ok=""
for _ in $(seq 20); do ip netns exec "$ns1" ping -c 1 -W 1 "$ip2" >/dev/null 2>&1 && { ok=1; break; }; done
[ -n "$ok" ] || fail "no ping through the switch"
echo "ping: ok"
if [ "$mtu1" -ge 9000 ] && [ "$mtu2" -ge 9000 ]; then
  got=$(ip netns exec "$ns1" ping -c 2 -i 0.2 -W 2 -M do -s 8000 "$ip2" 2>&1 | sed -n 's/.* \([0-9]*\) received.*/\1/p')
  [ "${got:-0}" = 2 ] || fail "ping -s 8000: ${got:-0} of 2 replies"
  echo "ping -s 8000: 2 of 2"
fi
# Every TCP and UDP checksum error the receivers counted, IPv4 and IPv6.
csum_errors() {
  for n in "$ns1" "$ns2"; do
    ip netns exec "$n" nstat -asz TcpInCsumErrors UdpInCsumErrors Udp6InCsumErrors |
      awk '/InCsumErrors/ {s = s $1 "=" $2 " "} END {print s}'
  done
}
errors_before=$(csum_errors)

# 16 MiB of random bytes from ns1 to ns2; the receiver compares their hash.
peer="$work/peer.py"
cat >"$peer" <<'EOF'
import hashlib, os, socket, struct, sys, time
mode, addr = sys.argv[1], sys.argv[2]
fam = socket.AF_INET6 if ":" in addr else socket.AF_INET
UDP_SEGMENT = 103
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
elif mode == "udp-send":
    # UDP_NO_CHECK6 aside, a UDP socket on a device with checksum offload
    # leaves the checksum to the device: the switch gets it open.
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for n in (18, 1000, 1472):
        s.sendto(os.urandom(n), (addr, 5302))
elif mode == "gso-recv":
    # Datagrams of SIZE bytes, each its number and bytes that follow from
    # it: the count of whole, distinct, right ones.
    count, size = int(sys.argv[4]), int(sys.argv[5])
    s = socket.socket(fam, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, 33, 8 << 20)   # SO_RCVBUFFORCE
    s.bind((addr, 5303)); s.settimeout(5)
    open(sys.argv[3], "w").close()
    seen, bad = set(), 0
    try:
        while len(seen) < count:
            b = s.recv(65535)
            k = struct.unpack("!I", b[:4])[0] if len(b) >= 4 else -1
            if len(b) != size or b[4:] != bytes((k + j) & 0xFF for j in range(size - 4)): bad += 1
            else: seen.add(k)
    except socket.timeout:
        pass
    print(len(seen), bad)
else:
    # gso-send: COUNT datagrams of SIZE bytes, 40 to a send, each send one
    # UDP GSO packet that the kernel hands on whole.
    count, size = int(sys.argv[3]), int(sys.argv[4])
    s = socket.socket(fam, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_UDP, UDP_SEGMENT, size)
    k = 0
    while k < count:
        n = min(40, count - k)
        buf = b"".join(struct.pack("!I", i) + bytes((i + j) & 0xFF for j in range(size - 4)) for i in range(k, k + n))
        s.sendto(buf, (addr, 5303))
        k += n
        time.sleep(0.002)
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
# It went as large packets: far fewer frames than its segments of the
# smaller MTU's MSS (timestamps on: 52 bytes of headers).
small=$mtu1; [ "$mtu2" -lt "$small" ] && small=$mtu2
segs=$(( (16 << 20) / (small - 52) ))
rx=$(c port show vm1.eth0 | sed -n 's/^rx_frames=//p')
if [ "$kind" = tap ]; then
  [ "$rx" -ge "$segs" ] || fail "vm1 sent $rx frames for 16 MiB ($segs segments) through a plain TAP"
else
  [ "$rx" -lt $((segs * 9 / 10)) ] || fail "vm1 sent $rx frames for 16 MiB ($segs segments): the large packets were cut on the way"
fi
echo "frames from vm1 for 16 MiB: $rx"
# Toward a port without offloads they left as complete frames of their MSS.
tx=$(c port show vm2.eth0 | sed -n 's/^tx_frames=//p'); cut=$(c port show vm2.eth0 | sed -n 's/^tx_sw_cut=//p')
if [ "$kind" = tap ]; then
  [ "$tx" -ge "$segs" ] && [ "$cut" = 0 ] || fail "from a plain TAP: $tx frames for $segs segments, $cut large packets cut"
elif [ "$kind2" = tap ]; then
  [ "$tx" -ge "$segs" ] && [ "$cut" -gt 0 ] || fail "toward $kind2: $tx frames for $segs segments, $cut large packets cut"
else
  [ "$cut" = 0 ] || fail "toward $kind2, which takes large packets, $cut were cut"
fi
echo "toward vm2: $tx frames, $cut cut by the switch"

# iperf3 from ns1 to ns2 (and back with -R); the receiver's rate in Mbit/s.
iperf() {
  ip netns exec "$ns2" timeout 40 iperf3 -s -1 -B "$ip2" >"$work/iperf-s.txt" 2>&1 &
  local sp=$!
  for _ in $(seq 100); do ip netns exec "$ns2" ss -ltn 2>/dev/null | grep -q "$ip2:5201" && break; sleep 0.05; done
  ip netns exec "$ns1" timeout 30 iperf3 -c "$ip2" "$@" -J >"$work/iperf.json" 2>&1 || { wait "$sp"; return 1; }
  wait "$sp"
}
if command -v iperf3 >/dev/null 2>&1; then
  iperf -t 2 || fail "iperf3: $(tail -5 "$work/iperf.json")"
  rate=$(python3 -c 'import json,sys; print("%.0f" % (json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"] / 1e6))' "$work/iperf.json")
  [ "${rate:-0}" -gt 0 ] || fail "iperf3 carried nothing"
  echo "iperf3: $rate Mbit/s"
else
  echo "iperf3: not installed, left out"
fi

# A plain TAP's kernel drops what its queue cannot hold and holds no sender
# back: TCP each way, on cubic whatever the machine's default, with every
# namespace's device's TX-dropped, the receiver's segments out of order and
# the sender's retransmits counted. A lost frame shows as a retransmit the
# acknowledgements asked for (fast, by SACK or duplicates); the sender's
# timers (tail-loss probes, timeouts) also fire on a loaded machine, or under
# a sanitizer, where nothing was lost: those are given, not failed. A way
# whose sender is on another backend only may lose nothing at a device: the
# rest is that backend's, and shown.
if [ "$kind" = tap ] || [ "$kind2" = tap ]; then
  command -v iperf3 >/dev/null 2>&1 || skip "a plain TAP's TCP each way needs iperf3"
  cc=cubic
  grep -qw cubic /proc/sys/net/ipv4/tcp_available_congestion_control 2>/dev/null || cc=""
  tx_dropped() { for n in "$ns1" "$ns2"; do ip netns exec "$n" cat /sys/class/net/eth0/statistics/tx_dropped; done | awk '{s += $1} END {print s + 0}'; }
  # Out of order at both ends, then the sender's retransmits and fast ones.
  tcp_counts() {
    { ip netns exec "$ns1" nstat -asz TcpExtTCPOFOQueue; ip netns exec "$ns2" nstat -asz TcpExtTCPOFOQueue
      ip netns exec "$1" nstat -asz TcpRetransSegs TcpExtTCPFastRetrans; } |
      awk '{s[$1] += $2} END {print s["TcpExtTCPOFOQueue"] + 0, s["TcpRetransSegs"] + 0, s["TcpExtTCPFastRetrans"] + 0}'
  }
  for way in "" -R; do
    sender=$ns1; sender_kind=$kind; [ -z "$way" ] || { sender=$ns2; sender_kind=$kind2; }
    d0=$(tx_dropped); read -r o0 r0 f0 < <(tcp_counts "$sender")
    iperf -t 3 ${cc:+-C $cc} $way || fail "iperf3 $way: $(tail -5 "$work/iperf.json")"
    d=$(( $(tx_dropped) - d0 )); read -r o r f < <(tcp_counts "$sender")
    o=$((o - o0)); r=$((r - r0)); f=$((f - f0))
    read -r rate got_cc < <(python3 -c 'import json,sys; e = json.load(open(sys.argv[1]))["end"]
print("%.0f %s" % (e["sum_received"]["bits_per_second"] / 1e6, e.get("sender_tcp_congestion", "?")))' "$work/iperf.json")
    what="TCP ${way:+back }with $got_cc: $rate Mbit/s, $r retransmits ($f fast), $o out of order, TX-dropped $d"
    echo "$what"
    [ "$d" = 0 ] || fail "$what"
    [ "$sender_kind" != tap ] || { [ "$o" = 0 ] && [ "$f" = 0 ]; } || fail "$what"
  done
fi

ip netns exec "$ns2" timeout 20 python3 "$peer" udp-recv "$ip2" "$work/udp-listening" >"$work/udp-got" &
up=$!
for _ in $(seq 100); do [ -e "$work/udp-listening" ] && break; sleep 0.05; done
ip netns exec "$ns1" python3 "$peer" udp-send "$ip2"
wait "$up"
[ "$(cat "$work/udp-got")" = "18 1000 1472" ] || fail "UDP with open checksums: the far end got sizes '$(cat "$work/udp-got")'"
echo "UDP with open checksums: ok"

# 2,000 datagrams of 1,200 bytes as UDP GSO packets of 40, each way of IP.
for to in "$ip2" "$ip62"; do
  rm -f "$work/gso-listening"
  ip netns exec "$ns2" timeout 30 python3 "$peer" gso-recv "$to" "$work/gso-listening" 2000 1200 >"$work/gso-got" 2>&1 &
  gp=$!
  for _ in $(seq 100); do [ -e "$work/gso-listening" ] && break; sleep 0.05; done
  ip netns exec "$ns1" python3 "$peer" gso-send "$to" 2000 1200 2>"$work/gso-send.err" || fail "UDP GSO sender: $(cat "$work/gso-send.err")"
  wait "$gp"
  [ "$(cat "$work/gso-got")" = "2000 0" ] ||
    fail "UDP GSO to $to: the far end got (datagrams, bad ones) '$(cat "$work/gso-got")' of 2000"
  echo "UDP GSO to $to: 2000 of 2000 datagrams"
done

errors_after=$(csum_errors)
[ "$errors_before" = "$errors_after" ] || fail "checksum errors at the receivers: '$errors_before' -> '$errors_after'"
for p in vm1.eth0 vm2.eth0; do
  c port show $p | grep -q '^rx_bad_vnet=0$' || fail "$p saw bad virtio-net headers"
done

if [ "$bidir" = 1 ]; then
  # Both ways at once, two flows each, through the switch and then through
  # a bridge on the same veths: the rates each way and, from the receivers'
  # counters, the segments that came out of order and the retransmits.
  # Three runs each, alternating; the medians are compared. Each way has an
  # iperf3 of its own: one program that sends one way and receives the
  # other (--bidir) writes up to ten blocks to a stream for every one it
  # reads, and once one way's sender is held back that way stays at a tenth
  # of the other, through any switch that lets a write return before the
  # far end has the data.
  counters() {
    for n in "$ns1" "$ns2"; do ip netns exec "$n" nstat -asz TcpExtTCPOFOQueue TcpRetransSegs; done |
      awk '{s[$1] += $2} END {print s["TcpExtTCPOFOQueue"] + 0, s["TcpRetransSegs"] + 0}'
  }
  both_ways() {
    local p sp=() up rc=0
    for p in 5201 5202; do
      ip netns exec "$ns2" timeout 40 iperf3 -s -1 -B "$ip2" -p "$p" >"$work/iperf-s$p.txt" 2>&1 &
      sp+=($!)
    done
    for p in 5201 5202; do
      for _ in $(seq 100); do ip netns exec "$ns2" ss -ltn 2>/dev/null | grep -q "$ip2:$p" && break; sleep 0.05; done
    done
    ip netns exec "$ns1" timeout 30 iperf3 -c "$ip2" -p 5201 -t 3 -P 2 -J >"$work/iperf-up.json" 2>&1 &
    up=$!
    ip netns exec "$ns1" timeout 30 iperf3 -c "$ip2" -p 5202 -t 3 -P 2 -R -J >"$work/iperf-down.json" 2>&1 || rc=1
    wait "$up" || rc=1
    wait "${sp[@]}"
    return $rc
  }
  bidir_run() {
    local b; b=$(counters)
    both_ways || return 1
    local a; a=$(counters)
    python3 - "$work/iperf-up.json" "$work/iperf-down.json" "$b" "$a" <<'EOF'
import json, sys
up, down = (json.load(open(f))["end"]["sum_received"]["bits_per_second"] / 1e6 for f in sys.argv[1:3])
b, a = [int(x) for x in sys.argv[3].split()], [int(x) for x in sys.argv[4].split()]
print("%.0f %.0f %d %d" % (up, down, a[0] - b[0], a[1] - b[1]))
EOF
  }
  bridge_on() {
    ip link add "$br" type bridge 2>/dev/null && ip link set "$br" type bridge stp_state 0 forward_delay 0
    sysctl -qw "net.ipv6.conf.$br.disable_ipv6=1"
    ip link set "$h1" master "$br" && ip link set "$h2" master "$br" && ip link set "$br" up
  }
  bridge_off() { ip link set "$h1" nomaster; ip link set "$h2" nomaster; ip link del "$br"; }
  : >"$work/bidir-switch"; : >"$work/bidir-bridge"
  for r in 1 2 3; do
    bidir_run >>"$work/bidir-switch" || fail "iperf3 both ways through the switch: $(tail -5 "$work/iperf-up.json" "$work/iperf-down.json")"
    # The switch's ports leave the veths to the bridge for a run.
    for p in 1 2; do c port attach "vm$p.eth0" none >/dev/null || fail "port attach none"; done
    bridge_on || fail "the bridge"
    bidir_run >>"$work/bidir-bridge" || fail "iperf3 both ways through the bridge: $(tail -5 "$work/iperf-up.json" "$work/iperf-down.json")"
    bridge_off
    c port attach vm1.eth0 "$kind" "$h1" >/dev/null && c port attach vm2.eth0 "$kind2" "$h2" >/dev/null ||
      fail "port attach again"
    ip netns exec "$ns1" ping -c 1 -W 2 "$ip2" >/dev/null 2>&1 || ip netns exec "$ns1" ping -c 1 -W 2 "$ip2" >/dev/null 2>&1 ||
      fail "no ping through the switch after the bridge"
  done
  # Each line: rate one way, the other (Mbit/s), out of order, retransmits.
  verdict=$(python3 - "$work/bidir-switch" "$work/bidir-bridge" <<'EOF'
import statistics, sys
def rows(p): return [[float(x) for x in l.split()] for l in open(p) if l.strip()]
s, b = rows(sys.argv[1]), rows(sys.argv[2])
def even(r): return min(r[0], r[1]) / max(r[0], r[1], 1)
med = lambda rs, f: statistics.median(f(r) for r in rs)
se, be = med(s, even), med(b, even)
so, bo = med(s, lambda r: r[2]), med(b, lambda r: r[2])
print("switch %s; bridge %s" % (" ".join("%.0f/%.0f ofo %d retrans %d" % tuple(r) for r in s),
                                " ".join("%.0f/%.0f ofo %d retrans %d" % tuple(r) for r in b)))
# Starving: the weaker way under a quarter of the stronger (median of the
# runs), unless the bridge does so too. Out of order: the median over the
# bridge's by more than half as much again and 200 segments.
bad = []
if se < 0.25 and se < be: bad.append("one way starves: evenness %.2f, the bridge's %.2f" % (se, be))
if so > bo * 1.5 + 200: bad.append("out of order %d, the bridge's %d" % (so, bo))
print("FAIL " + "; ".join(bad) if bad else "ok evenness %.2f (bridge %.2f), out of order %d (bridge %d)" % (se, be, so, bo))
EOF
)
  echo "bidir: $(echo "$verdict" | head -1)"
  echo "$verdict" | tail -1 | grep -q '^ok' || fail "both ways at once: $(echo "$verdict" | tail -1)"
  echo "bidir: $(echo "$verdict" | tail -1)"
fi

# The host stops cleanly, and a sanitizer build of it reported nothing.
c stop >/dev/null 2>&1; wait "$host_pid"; rc=$?; host_pid=""
[ "$rc" = 0 ] || fail "the host exited $rc: $(tail -20 "$work/vmkhost.out")"
! grep -qE 'ERROR: (Address|Leak|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$work/vmkhost.out" ||
  fail "the host's sanitizer: $(grep -m1 -A20 -E 'Sanitizer|runtime error' "$work/vmkhost.out")"
echo "offload_tcp_test ($label): passed"
