#!/usr/bin/env bash
# Starts the host on a private root folder, shows that its modules loaded,
# switches frames between three virtual machine ports through the data path,
# shows what the modules logged and the data path's heaps as keltar shows
# them, then stops it with SIGTERM. Each step checks what it shows and fails
# the demo when it is missing.
#   hostsim/host/run-demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=${1:-build}
DEMO=run-demo
. "$(dirname "$0")/../../scripts/demo_expect.sh"
host=$build/hostsim/host/vmkhost
ctl=$build/hostsim/host/vmkhostctl
root=$(mktemp -d "${TMPDIR:-/tmp}/kr-host-demo.XXXXXX")
out=$root.out
trap 'rm -rf "$root" "$out"' EXIT
"$host" --root "$root" >"$out" 2>&1 &
pid=$!
for _ in $(seq 100); do
  grep -q "^vmkhost: ready" "$out" && break
  kill -0 "$pid" 2>/dev/null || { cat "$out"; echo "vmkhost did not start" >&2; exit 1; }
  sleep 0.1
done
cat "$out"
demo_expect "the host's start" "$(cat "$out")" "^vmkhost: ready on .*: plessor rq9v dravik stun$"
echo "--- loaded modules"
modules=$("$ctl" --root "$root" modules | tail -n +2)
echo "$modules"
demo_expect "the loaded modules" "$modules" "^plessor " "^rq9v " "^dravik " "^stun "
ctl() { "$ctl" --root "$root" "$@"; }
# 60-byte frames: the hex of the headers, zero-filled.
frame() { local f=$1; while [ ${#f} -lt 120 ]; do f+=0; done; printf '%s' "$f"; }
mac_a=005056000001 mac_b=005056000002 mac_c=005056000003
echo "--- the switch: portset dvs0 with three virtual machine ports a, b and c"
ctl portset create dvs0 >/dev/null
for p in a b c; do
  mac_var=mac_$p
  mac=$(echo "${!mac_var}" | sed 's/../&:/g; s/:$//')
  ctl port add dvs0 vnic "$p.eth0" mac "$mac" >/dev/null
  ctl port connect "$p.eth0" >/dev/null
  ctl port up "$p.eth0" >/dev/null
done
# What the agent does once the ports attached: all three forward on VLAN 1.
vlan=$("$build/tests/peers/kr_port_agent" --root "$root" access 1 \
  00:50:56:00:00:01 00:50:56:00:00:02 00:50:56:00:00:03 2>&1) || true
echo "--- the ports join VLAN 1: $(echo "$vlan" | tr '\n' ' ')"
demo_expect "the ports' VLAN" "$vlan" "^00:50:56:00:00:01 ltl [0-9]+$" "^00:50:56:00:00:02 ltl [0-9]+$" \
  "^00:50:56:00:00:03 ltl [0-9]+$"
# The frames a port sent since the last look (lines: uptime_us vlan
# source-port frame), without the switch's announcements of the ports' MAC
# addresses (RARP, EtherType 8035), which it repeats while the ports settle.
frames_out() { ctl port collect "$1" | sed '/^ok$/d' | awk '{ if (substr($4, 25, 4) != "8035") print }'; }
for p in a b c; do frames_out "$p.eth0" >/dev/null; done
ip_a=0a0d0701 ip_b=0a0d0702
request=$(frame "ffffffffffff${mac_a}08060001080006040001${mac_a}${ip_a}000000000000${ip_b}")
reply=$(frame "${mac_a}${mac_b}08060001080006040002${mac_b}${ip_b}${mac_a}${ip_a}")
echo "a broadcasts an ARP request; it leaves b and c (lines: uptime_us vlan source-port frame):"
ctl port inject a.eth0 "$request" >/dev/null
for p in b c; do
  got=$(frames_out "$p.eth0")
  echo "  out of $p.eth0:"; sed 's/^/    /' <<<"$got"
  demo_expect "the ARP request out of $p.eth0" "$got" " $request\$"
done
echo "b answers a, whose address the switch learnt from the request: the reply leaves a alone:"
ctl port inject b.eth0 "$reply" >/dev/null
got=$(frames_out a.eth0)
echo "  out of a.eth0:"; sed 's/^/    /' <<<"$got"
demo_expect "the ARP reply out of a.eth0" "$got" " $reply\$"
got=$(frames_out c.eth0)
echo "  out of c.eth0:"; [ -n "$got" ] && sed 's/^/    /' <<<"$got"
demo_expect_none "the ARP reply kept away from c.eth0" "$got"
for m in plessor rq9v dravik stun; do
  log=$root/var/log/vmkhost/$m.log
  echo "--- $log"
  if [ -f "$log" ]; then cat "$log"; else echo "(the module has logged nothing)"; fi
done
demo_expect "dravik's log" "$(cat "$root/var/log/vmkhost/dravik.log" 2>/dev/null)" "^dravik switch dvs0 created"
echo "--- keltar show heap (the data path's heaps, through its character device)"
heaps=$(KR_HOST_ROOT=$root "$build/bin/keltar" show heap 2>&1) || true
echo "$heaps"
demo_expect "keltar show heap" "$heaps" "Heap Name" "^ +datapath +[0-9]+"
kill -TERM "$pid"
wait "$pid"
tail -n 1 "$out"
demo_expect "the host's stop" "$(tail -n 1 "$out")" "^vmkhost: stopped$"
