#!/usr/bin/env bash
# Starts the host, the agent corvald and the supervisor test peer together on
# a private root folder and shows them talking: the agent opens its link
# once the host's domain is known, answers the data path's heap request with
# its own heap objects (keltar show dpa heap usage), follows a host event, and answers the
# supervisor peer behind an uplink (root: a network namespace and a veth);
# then SIGTERM stops the agent and the host. Each step checks what it shows
# and fails the demo when it is missing.
#   hostsim/host/run-agent-demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=${1:-build}
DEMO=run-agent-demo
. "$(dirname "$0")/../../scripts/demo_expect.sh"
host=$build/hostsim/host/vmkhost
ctl() { "$build/hostsim/host/vmkhostctl" --root "$root" "$@"; }
root=$(mktemp -d "${TMPDIR:-/tmp}/kr-agent-demo.XXXXXX")
export KR_HOST_ROOT=$root
ns=krdemo$$ veth=krdemo$$h
hostpid= agentpid=
cleanup() {
  [ -n "$agentpid" ] && kill -KILL "$agentpid" 2>/dev/null || true
  [ -n "$hostpid" ] && { kill -TERM "$hostpid" 2>/dev/null; wait "$hostpid" 2>/dev/null; } || true
  if [ "$(id -u)" = 0 ]; then ip netns del "$ns" 2>/dev/null || true; ip link del "$veth" 2>/dev/null || true; fi
  rm -rf "$root" "$root.out" "$root.agent"
}
trap cleanup EXIT
"$host" --root "$root" >"$root.out" 2>&1 &
hostpid=$!
for _ in $(seq 100); do grep -q "^vmkhost: ready" "$root.out" && break; sleep 0.1; done
cat "$root.out"
demo_expect "the host's start" "$(cat "$root.out")" "^vmkhost: ready on "

peer=no
ctl portset create dvs0 >/dev/null
if [ "$(id -u)" = 0 ] && command -v ip >/dev/null; then
  ip netns add "$ns" && ip link add "$veth" type veth peer name eth0 netns "$ns" &&
    ip netns exec "$ns" ip link set eth0 up && ip link set "$veth" up &&
    sysctl -qw "net.ipv6.conf.$veth.disable_ipv6=1" && ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 &&
    peer=yes
fi
ctl port add dvs0 uplink vmnic0 speed 10000 duplex full link up >/dev/null
if [ $peer = yes ]; then
  ctl port attach vmnic0 afpacket "$veth" >/dev/null
  ctl port connect vmnic0 >/dev/null
  ctl port up vmnic0 >/dev/null
  echo "--- the switch: portset dvs0, uplink vmnic0 on a veth whose far end is in network namespace $ns"
else
  echo "--- the switch: portset dvs0, uplink vmnic0 (the supervisor peer behind it needs root)"
fi

echo "--- corvald -f starts (its log: var/log/corvald.log below the root)"
"$build/bin/corvald" -f >"$root.agent" 2>&1 &
agentpid=$!
for _ in $(seq 100); do grep -q "NIC init complete" "$root/var/log/corvald.log" 2>/dev/null && break; sleep 0.1; done
sed 's/^/    /' "$root/var/log/corvald.log" 2>/dev/null || true
demo_expect "the agent's start" "$(cat "$root/var/log/corvald.log" 2>/dev/null)" "NIC init complete vmnic0"

config=$("$build/tests/peers/supervisor/supervisor_config" 42 5)
agent_mac=$(printf '%s' "$config" | sed -n 's/.*agent MAC \([0-9a-f:]*\).*/\1/p')
echo "--- the supervisor connection makes the domain known: $config"
demo_expect "the supervisor settings" "$config" "^domain 42, card 5, agent MAC ([0-9a-f]{2}:){5}[0-9a-f]{2}"
# The link is up once the agent listens to the host's events for good.
up=no
for _ in $(seq 50); do
  if [ "$(ctl event 0 0 | tail -1)" = 1 ] && sleep 0.3 && [ "$(ctl event 0 0 | tail -1)" = 1 ]; then up=yes; break; fi
  sleep 0.2
done
if [ $up = no ]; then
  echo "the agent's link did not come up; its bring-up is retried every second:"
  tail -n 2 "$root/var/log/corvald.log" | sed 's/^/    /'
  demo_fail "the agent's link did not come up within 10 s"
fi
echo "the agent opened layer-2 device 0 and listens to the host's events"
echo "--- keltar show dpa heap usage: the data path asks the agent by notification 30, the agent answers"
echo "    with its heap objects (the first five of them):"
heaps=$("$build/bin/keltar" show dpa heap usage 2>&1) || true
head -n 5 <<<"$heaps" | cut -c1-150 | sed 's/^/    /'
demo_expect "keltar show dpa heap usage" "$heaps" "^ *Heap Element Number 1 --- START +Heap name "
listeners=$(ctl event 1001 118 | tail -1)
echo "--- a host event: distributed port 118 is about to move to this host (listeners: $listeners)"
demo_expect "the host event's listeners" "$listeners" "^1$"
if [ $peer = yes ]; then
  # What the port agent does for the control channel: the agent's device
  # port (LTL 8) and the uplink (LTL 17) forward on the control VLAN 3969,
  # the VLAN in which the data path keeps the device port.
  joined=$("$build/tests/peers/kr_port_agent" access 3969 8 17 2>&1) || true
  echo "--- the agent's device port and the uplink join the control VLAN 3969: $(echo "$joined" | tr '\n' ' ')"
  demo_expect "the control VLAN" "$joined" "^8 ltl 8$" "^17 ltl 17$"
  echo "--- the supervisor peer in $ns asks the sample agent for 3 + 4"
  answer=$(ip netns exec "$ns" "$build/tests/peers/supervisor/supervisor_peer" eth0 "$agent_mac" 0x0602 42 3 4 \
    --timeout 10 2>&1) || true
  sed 's/^/    /' <<<"$answer"
  demo_expect "the sample agent's answer" "$answer" "^answer to [0-9]+: 7 "
else
  echo "--- (not root: no supervisor peer behind the uplink, so no question to the sample agent)"
fi

echo "--- SIGTERM to the agent"
kill -TERM "$agentpid"
agent_status=0
wait "$agentpid" || agent_status=$?
agentpid=
echo "corvald exited $agent_status"
tail -n 1 "$root/var/log/corvald.log" | sed 's/^/    /'
[ "$agent_status" = 0 ] || demo_fail "corvald exited $agent_status on SIGTERM"
kill -TERM "$hostpid"
wait "$hostpid" || true
hostpid=
tail -n 1 "$root.out"
demo_expect "the host's stop" "$(tail -n 1 "$root.out")" "^vmkhost: stopped$"
