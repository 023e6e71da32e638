#!/usr/bin/env bash
# The host joins its supervisor: the host, the agent corvald and the
# supervisor test peer (supervisor_join) on a private root folder. The peer
# sits behind the uplink vmnic0 and speaks through the host's control socket,
# so no root is needed. It answers the agent's node-id request with slot 5,
# heartbeats, and inserts the module; then it plays the supervisor's side of
# the attach lifecycle for 10 s: the host's uplinks vmnic0 and vmnic1 are
# offered to it (attach pending), it acknowledges each with a global index and
# enables each port the module accepted with a port command; keltar shows the
# ports, and the agent's heartbeat ring is shown (show hb_log through its
# debug FIFO), then the attach records (dump attach through the same FIFO);
# then SIGTERM stops the agent and the host. Each step checks what it shows
# and fails the demo when it is missing.
#   tests/peers/supervisor/run-join-demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=${1:-build}
DEMO=run-join-demo
. "$(dirname "$0")/../../../scripts/demo_expect.sh"
ctl() { "$build/hostsim/host/vmkhostctl" --root "$root" "$@"; }
root=$(mktemp -d "${TMPDIR:-/tmp}/kr-join-demo.XXXXXX")
export KR_HOST_ROOT=$root
hostpid= agentpid=
cleanup() {
  [ -n "$agentpid" ] && kill -KILL "$agentpid" 2>/dev/null || true
  [ -n "$hostpid" ] && { kill -TERM "$hostpid" 2>/dev/null; wait "$hostpid" 2>/dev/null; } || true
  rm -rf "$root" "$root.out" "$root.agent"
}
trap cleanup EXIT
sup=00:50:56:0a:00:01
"$build/hostsim/host/vmkhost" --root "$root" >"$root.out" 2>&1 &
hostpid=$!
for _ in $(seq 100); do grep -q "^vmkhost: ready" "$root.out" && break; sleep 0.1; done
demo_expect "the host's start" "$(cat "$root.out")" "^vmkhost: ready on "
ctl portset create dvs0 >/dev/null
for nic in vmnic0 vmnic1; do
  ctl port add dvs0 uplink $nic speed 10000 duplex full link up >/dev/null
  ctl port connect $nic >/dev/null
  ctl port up $nic >/dev/null
done
echo "--- the switch: portset dvs0, uplinks vmnic0 and vmnic1; the supervisor $sup is behind vmnic0"
# What the port agent does for the control channel: the agent's device port
# (LTL 8) and the uplink (LTL 17) forward on the control VLAN 3969, their
# system VLAN (as a port profile makes it), so that they keep it through the
# module reset at the join.
said=
for _ in $(seq 50); do
  said=$("$build/tests/peers/kr_port_agent" access --system 3969 8 17 2>/dev/null) && break
  sleep 0.2
done
echo "--- the agent's device port and the uplink join the control VLAN 3969: $(echo "$said" | tr '\n' ' ')"
demo_expect "the control VLAN" "$said" "^8 ltl 8$" "^17 ltl 17$"
# The tunnel's external port leaves the control VLAN for one of its own, as the
# switch text's control VLAN line takes it: in one VLAN with its internal
# port it would tunnel the flooded frames back into the VLAN they came from.
ctl switch-config dvs0 'control-vlan 3970;profile sup-test access 1' >/dev/null
config=$("$build/tests/peers/supervisor/supervisor_config" 42 5 "$sup")
echo "--- the supervisor settings: $config"
demo_expect "the supervisor settings" "$config" "^domain 42, card 5, agent MAC .*, primary supervisor $sup$"
"$build/bin/corvald" -f >"$root.agent" 2>&1 &
agentpid=$!
echo "--- corvald -f starts; once its link is up it asks for a supervisor every 5 seconds"
joined=$("$build/tests/peers/supervisor/supervisor_join" --mac "$sup" --slot 5 --heartbeats 3 --timeout 30 \
  --attach 10 2>&1) || true
sed 's/^/    /' <<<"$joined"
demo_expect "the join" "$joined" "^node-id response: slot 5$" "^slot 5 taken$" "^inserted$" \
  "^2 port\(s\) attached to the supervisor and configured by it$"
echo "--- the ports as the supervisor left them (keltar show port)"
ports=$("$build/bin/keltar" show port 2>&1) || true
sed 's/^/    /' <<<"$ports"
demo_expect "keltar show port" "$ports" "^ +17 +Eth[0-9]+/1 +UP +UP +FWD .*vmnic0" "^ +18 +Eth[0-9]+/2 +UP +UP .*vmnic1"
echo "--- the agent's heartbeat ring: show hb_log last 3 written to its debug FIFO, printed into its log"
timeout 5 sh -c 'echo "show hb_log last 3" > "$1"' sh "$root/tmp/dpafifo" || true
for _ in $(seq 50); do grep -q "^Trying to retrieve last 3 heart beat logs" "$root/var/log/corvald.log" 2>/dev/null && break; sleep 0.1; done
sleep 0.2
hb=$(sed -n '/^show hb_log last 3\./,/^=====/p' "$root/var/log/corvald.log" 2>/dev/null) || true
sed 's/^/    /' <<<"$hb"
demo_expect "show hb_log" "$hb" "^No\. +ReqID +Timestamp +DOV Role +MAC" "^ +3 +[0-9a-f]+ +[0-9:]+ +[A-Za-z]+ +$sup$"
echo "--- the attach records as an operator dumps them: dump attach written to the agent's debug FIFO"
log=$root/var/log/corvald.log
timeout 5 sh -c 'echo "dump attach" > "$1"' sh "$root/tmp/dpafifo" || true
for _ in $(seq 50); do grep -q "^DOV MAC " "$log" 2>/dev/null && break; sleep 0.1; done
sleep 0.2
attach=$(sed -n '/^DOV MAC /,$p' "$log" 2>/dev/null | grep -E '^(DOV MAC |([0-9a-f]{2}:){5}[0-9a-f]{2} )') || true
sed 's/^/    /' <<<"$attach"
demo_expect "dump attach" "$attach" "^DOV MAC +interface +attachment" "^$sup +Eth[0-9]+/1 +vmnic0 " "^$sup +Eth[0-9]+/2 +vmnic1 "
echo "--- SIGTERM to the agent"
kill -TERM "$agentpid"
agent_status=0
wait "$agentpid" || agent_status=$?
agentpid=
echo "corvald exited $agent_status"
[ "$agent_status" = 0 ] || demo_fail "corvald exited $agent_status on SIGTERM"
kill -TERM "$hostpid"
wait "$hostpid" || true
hostpid=
tail -n 1 "$root.out"
demo_expect "the host's stop" "$(tail -n 1 "$root.out")" "^vmkhost: stopped$"
