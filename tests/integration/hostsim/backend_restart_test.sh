#!/usr/bin/env bash
# A port's backend stopped and started again while a flow runs through it
# loses nothing it reported sent. Two namespaces on two virtual ports of one
# VLAN, each on a veth whose host end the backend KIND carries; a stream of
# UDP datagrams stamped with their number goes from the first to the second
# while each port's backend is attached anew, again and again (the old one
# stopped, a new one started on the same veth), the receiving port's and
# the sending port's in turn, 6 times each. Checks: every frame the
# receiving port counted as sent reached the far namespace's device (its
# rx_packets), none the switch took from the sender twice, every datagram
# that arrived in the order sent, and frames flowed after the last attach.
#
# usage: backend_restart_test.sh BUILD KIND
# Exit 0 passed, 1 failed, 77 skipped (root, ip, python3 missing).
set -uo pipefail
usage="usage: backend_restart_test.sh BUILD KIND"
build=${1:?$usage}
kind=${2:?$usage}
skip() { echo "backend_restart_test: skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (network namespaces, veths, AF_PACKET)"
for t in ip python3 nstat; do command -v "$t" >/dev/null 2>&1 || skip "needs $t"; done
case "$kind" in
  afpacket-ring|afpacket-socket) ;;
  *) echo "backend_restart_test: KIND is afpacket-ring or afpacket-socket" >&2; exit 2 ;;
esac
host="$build/hostsim/host/vmkhost"; ctl="$build/hostsim/host/vmkhostctl"; agent="$build/tests/peers/kr_port_agent"
for f in "$host" "$ctl" "$agent"; do [ -x "$f" ] || { echo "backend_restart_test: no $f" >&2; exit 1; }; done

id=$$
ns1="krbr${id}a"; ns2="krbr${id}b"; h1="krbr${id}a"; h2="krbr${id}b"
ip1=10.215.11.1; ip2=10.215.11.2
work=$(mktemp -d /tmp/backend_restart.XXXXXX); chmod 700 "$work"; root="$work/host"
host_pid=""; sp=""
cleanup() {
  [ -n "$sp" ] && kill "$sp" 2>/dev/null
  [ -n "$host_pid" ] && { "$ctl" --root "$root" stop >/dev/null 2>&1; wait "$host_pid" 2>/dev/null; }
  ip netns del "$ns1" 2>/dev/null; ip netns del "$ns2" 2>/dev/null
  ip link del "$h1" 2>/dev/null; ip link del "$h2" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "backend_restart_test ($kind): FAILED: $*"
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
# No frame but the stream's: IPv6 off on every end, each side's neighbour fixed.
for i in 1 2; do
  ns=$([ $i = 1 ] && echo "$ns1" || echo "$ns2"); h=$([ $i = 1 ] && echo "$h1" || echo "$h2")
  addr=$([ $i = 1 ] && echo "$ip1" || echo "$ip2")
  ip netns add "$ns" || fail "ip netns add"
  ip link add "$h" type veth peer name eth0 netns "$ns" || fail "ip link add veth"
  sysctl -qw "net.ipv6.conf.$h.disable_ipv6=1"
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
  ip link set "$h" up
  c port add dvs0 vnic "vm$i.eth0" uuid "4211-br$i" >/dev/null || fail "port add"
  c port attach "vm$i.eth0" "$kind" "$h" >/dev/null || fail "port attach $kind"
  ip netns exec "$ns" ip addr add "$addr/24" dev eth0
  ip netns exec "$ns" ip link set eth0 up
  mac=$(ip netns exec "$ns" cat /sys/class/net/eth0/address)
  c port set "vm$i.eth0" mac "$mac" >/dev/null && c port connect "vm$i.eth0" >/dev/null && c port up "vm$i.eth0" >/dev/null ||
    fail "port connect/up"
done
mac1=$(ip netns exec "$ns1" cat /sys/class/net/eth0/address); mac2=$(ip netns exec "$ns2" cat /sys/class/net/eth0/address)
ip netns exec "$ns1" ip neigh replace "$ip2" lladdr "$mac2" dev eth0 nud permanent
ip netns exec "$ns2" ip neigh replace "$ip1" lladdr "$mac1" dev eth0 nud permanent
"$agent" --root "$root" access 1 49 50 >"$work/agent.txt" 2>&1 || fail "kr_port_agent: $(cat "$work/agent.txt")"
ok=""
for _ in $(seq 20); do ip netns exec "$ns1" ping -c 1 -W 1 "$ip2" >/dev/null 2>&1 && { ok=1; break; }; done
[ -n "$ok" ] || fail "no ping through the switch"

peer="$work/peer.py"
cat >"$peer" <<'EOF'
import socket, struct, sys, time
mode, addr = sys.argv[1], sys.argv[2]
if mode == "recv":
    # Until the sender's end mark: datagrams, how many came twice or after
    # a later one, the highest number.
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, 33, 16 << 20)   # SO_RCVBUFFORCE
    s.bind((addr, 5310)); s.settimeout(20)
    open(sys.argv[3], "w").close()
    got = dup = late = 0; top = -1; seen = set()
    try:
        while True:
            b = s.recv(2048)
            k = struct.unpack("!I", b[:4])[0]
            if k == 0xFFFFFFFF: break
            got += 1
            if k in seen: dup += 1
            elif k < top: late += 1
            seen.add(k); top = max(top, k)
    except socket.timeout:
        pass
    print(got, dup, late, top)
else:
    # Numbered datagrams in bursts of 32 until the file STOP appears (60 s
    # at most), then the end mark (sent a few times: it may meet an attach).
    import os
    stop = sys.argv[3]
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    k = 0; end = time.monotonic() + 60; pad = bytes(200)
    while time.monotonic() < end and not os.path.exists(stop):
        for _ in range(32):
            s.sendto(struct.pack("!I", k) + pad, (addr, 5310)); k += 1
        time.sleep(0.001)
    time.sleep(0.3)
    for _ in range(5):
        s.sendto(struct.pack("!I", 0xFFFFFFFF), (addr, 5310)); time.sleep(0.05)
    print(k)
EOF
tx_of() { c port show "$1" | sed -n 's/^tx_frames=//p'; }
rx_dev() { ip netns exec "$ns2" cat /sys/class/net/eth0/statistics/rx_packets; }
errs() { ip netns exec "$ns2" nstat -asz UdpRcvbufErrors | awk '/UdpRcvbufErrors/ {print $2 + 0}'; }
t0=$(tx_of vm2.eth0); r0=$(rx_dev); e0=$(errs)
ip netns exec "$ns2" timeout 60 python3 "$peer" recv "$ip2" "$work/listening" >"$work/got" 2>"$work/recv.err" &
rp=$!
for _ in $(seq 100); do [ -e "$work/listening" ] && break; sleep 0.05; done
ip netns exec "$ns1" python3 "$peer" send "$ip2" "$work/stop" >"$work/sent" 2>"$work/send.err" &
sp=$!
# The receiving port's backend, then the sending port's, attached anew in
# turn while the stream runs, until each was 6 times.
attaches=0
while kill -0 "$sp" 2>/dev/null && [ "$attaches" -lt 12 ]; do
  sleep 0.15
  p=$((attaches % 2 + 1)); h=$([ $p = 1 ] && echo "$h1" || echo "$h2")
  c port attach "vm$p.eth0" "$kind" "$h" >/dev/null || fail "port attach $kind again ($attaches before)"
  attaches=$((attaches + 1))
done
# The stream goes on through both new backends: the far device receives
# more of it after the last attach than two bursts still on their way.
after=$(rx_dev); flowed=""
for _ in $(seq 200); do
  [ $(( $(rx_dev) - after )) -gt 64 ] && { flowed=1; break; }
  kill -0 "$sp" 2>/dev/null || break
  sleep 0.05
done
touch "$work/stop"
wait "$sp" || fail "the sender: $(cat "$work/send.err")"; sp=""
wait "$rp"
read -r got dup late top <"$work/got"
sent=$(cat "$work/sent")
t=$(( $(tx_of vm2.eth0) - t0 )); r=$(( $(rx_dev) - r0 )); e=$(( $(errs) - e0 ))
what="$attaches attaches; sent $sent, the port reported $t sent, the device received $r, the receiver got $got ($dup twice, $late late, $e dropped at its socket)"
echo "$what"
[ "$attaches" = 12 ] || fail "only $attaches attaches while the stream ran: $what"
[ -n "$flowed" ] || fail "no frames reached the far device after the last attach: $what"
[ "${got:-0}" -gt 0 ] && [ "$top" -ge $((sent / 2)) ] || fail "the stream did not get through: $what"
[ "$t" = "$r" ] || fail "frames reported sent did not arrive: $what"
[ "$dup" = 0 ] && [ "$late" = 0 ] || fail "datagrams twice or out of order: $what"
# The device also got the end marks the receiver no longer read (up to 5)
# and may get a frame of the namespace's own.
[ $((got + e)) -ge $((r - 8)) ] || fail "the receiver missed datagrams its device got: $what"

c stop >/dev/null 2>&1; wait "$host_pid"; rc=$?; host_pid=""
[ "$rc" = 0 ] || fail "the host exited $rc: $(tail -20 "$work/vmkhost.out")"
! grep -qE 'ERROR: (Address|Leak|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$work/vmkhost.out" ||
  fail "the host's sanitizer: $(grep -m1 -A20 -E 'Sanitizer|runtime error' "$work/vmkhost.out")"
echo "backend_restart_test ($kind): passed"
