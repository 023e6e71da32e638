#!/usr/bin/env bash
# Starts the host, the agent corvald and the supervisor test peer together on
# a private root folder and shows them talking: the agent opens its link
# once the host's domain is known, answers the data path's heap request with
# its own heap objects (keltar show dpa heap usage), follows a host event, and answers the
# supervisor peer behind an uplink (root: a network namespace and a veth);
# then SIGTERM stops the agent and the host.
#   hostsim/host/run-agent-demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=${1:-build}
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
sed 's/^/    /' "$root/var/log/corvald.log"

config=$("$build/tests/peers/supervisor/supervisor_config" 42 5)
agent_mac=$(printf '%s' "$config" | sed -n 's/.*agent MAC \([0-9a-f:]*\).*/\1/p')
echo "--- the supervisor connection makes the domain known: $config"
# The link is up once the agent listens to the host's events for good.
up=no
for _ in $(seq 50); do
  if [ "$(ctl event 0 0 | tail -1)" = 1 ] && sleep 0.3 && [ "$(ctl event 0 0 | tail -1)" = 1 ]; then up=yes; break; fi
  sleep 0.2
done
if [ $up = no ]; then
  echo "the agent's link did not come up; its bring-up is retried every second:"
  tail -n 2 "$root/var/log/corvald.log" | sed 's/^/    /'
else
  echo "the agent opened layer-2 device 0 and listens to the host's events"
  echo "--- keltar show dpa heap usage: the data path asks the agent by notification 30, the agent answers"
  echo "    with its heap objects (the first five of them):"
  "$build/bin/keltar" show dpa heap usage | head -n 5 | cut -c1-150 | sed 's/^/    /'  || true
  echo "--- a host event: distributed port 118 is about to move to this host (listeners: $(ctl event 1001 118 | tail -1))"
  if [ $peer = yes ] && [ -x "$build/tests/peers/kr_port_agent" ]; then
    # What the port agent does for the control channel: the agent's device
    # port (LTL 8) and the uplink (LTL 17) forward on VLAN 1.
    echo "--- the agent's device port and the uplink join VLAN 1: $("$build/tests/peers/kr_port_agent" access 1 8 17 | tr '\n' ' ')"
    echo "--- the supervisor peer in $ns asks the sample agent for 3 + 4"
    ip netns exec "$ns" "$build/tests/peers/supervisor/supervisor_peer" eth0 "$agent_mac" 0x0602 42 3 4 --timeout 10 | sed 's/^/    /' || true
  fi
fi

echo "--- SIGTERM to the agent"
kill -TERM "$agentpid"
wait "$agentpid" && echo "corvald exited 0" || echo "corvald exited $?"
agentpid=
tail -n 1 "$root/var/log/corvald.log" | sed 's/^/    /'
kill -TERM "$hostpid"
wait "$hostpid" || true
hostpid=
tail -n 1 "$root.out"
