#!/usr/bin/env bash
# scripts/run keeps the build's output in its log and shows its errors: run
# over a stand-in cmake that fails, then over one that succeeds, in a copy of
# the script's tree with a stand-in package check; a demo that fails, or
# whose step shows nothing it should (scripts/demo_expect.sh), fails the run
# by name once the others have run.
set -uo pipefail
src=${1:?usage: scripts_run_test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/hostsim/host" "$work/tree/tests/peers/supervisor" "$work/bin"
cp "$src/scripts/run" "$src/scripts/demo_expect.sh" "$work/tree/scripts/"
printf '#!/bin/sh\necho "demo ran on $1"\n' > "$work/tree/hostsim/host/run-demo.sh"
printf '#!/bin/sh\necho "agent demo ran on $1"\n' > "$work/tree/hostsim/host/run-agent-demo.sh"
printf '#!/bin/sh\necho "join demo ran on $1"\n' > "$work/tree/tests/peers/supervisor/run-join-demo.sh"
printf '#!/bin/sh\necho "switch views ran on $1"\n' > "$work/tree/scripts/show_switch"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/deps"
chmod +x "$work/tree/hostsim/host/run-demo.sh" "$work/tree/hostsim/host/run-agent-demo.sh" \
  "$work/tree/tests/peers/supervisor/run-join-demo.sh" "$work/tree/scripts/show_switch" "$work/tree/scripts/deps"
fails=0
check() {  # name, expected status (0 or "fail"), text the output must hold, text it must not
  local name=$1 want=$2 holds=$3 lacks=${4:-}
  out=$(PATH="$work/bin:$PATH" bash "$work/tree/scripts/run" 2>&1)
  st=$?
  if { [ "$want" = 0 ] && [ $st -ne 0 ]; } || { [ "$want" = fail ] && [ $st -eq 0 ]; }; then
    echo "FAIL $name: exit status $st"; fails=1
  fi
  if ! grep -qF -- "$holds" <<<"$out"; then echo "FAIL $name: no '$holds' in:"; echo "$out"; fails=1; fi
  if [ -n "$lacks" ] && grep -qF -- "$lacks" <<<"$out"; then echo "FAIL $name: '$lacks' in:"; echo "$out"; fails=1; fi
}
stand_in() {  # what the stand-in cmake prints and answers for --build
  cat > "$work/bin/cmake" <<EOT
#!/bin/sh
case "\$*" in
  *--build*) printf '%b' '$1'; exit $2 ;;
  *) echo "-- Configuring done"; exit 0 ;;
esac
EOT
  chmod +x "$work/bin/cmake"
}
stand_in '[1/2] Building CXX object x.o\nFAILED: x.o\nx.cpp:3:1: error: expected declaration\n' 1
check "failing build" fail "x.cpp:3:1: error: expected declaration" "demo ran"
check "failing build runs no agent" fail "the build failed" "agent demo ran"
check "failing build says so" fail "the build failed"
stand_in '[1/2] Building CXX object x.o\n[2/2] Linking CXX executable x\n' 0
check "one line for the build, its output in the log" 0 "build/build.log" "[2/2] Linking CXX executable x"
check "then the main job" 0 "demo ran on build"
check "then the host, the agent and the peer" 0 "agent demo ran on build"
check "then the host joins the peer" 0 "join demo ran on build"
check "last the ports and the MAC table" 0 "switch views ran on build"
# A demo step that shows nothing it should.
cat > "$work/tree/hostsim/host/run-agent-demo.sh" <<'EOT'
#!/usr/bin/env bash
. "$(dirname "$0")/../../scripts/demo_expect.sh"
demo_expect "the sample agent's answer" "supervisor_peer: no answer within 10 s" "^answer to [0-9]+: 7 "
echo "agent demo went on"
EOT
check "a step that shows nothing fails the run" fail \
  "FAILED: the sample agent's answer: no line matches '^answer to [0-9]+: 7 '" "agent demo went on"
check "what the step showed is shown" fail "| supervisor_peer: no answer within 10 s"
check "the demos after it still run" fail "switch views ran on build"
check "the run names the demo that failed" fail "scripts/run: FAILED: hostsim/host/run-agent-demo.sh did not show"
printf '#!/bin/sh\necho "agent demo ran on $1"\n' > "$work/tree/hostsim/host/run-agent-demo.sh"
cat > "$work/bin/cmake" <<'EOT'
#!/bin/sh
echo "-- Configuring incomplete, errors occurred!"; echo "CMake Error at CMakeLists.txt:1: bad line" >&2; exit 1
EOT
check "failing configure" fail "CMake Error at CMakeLists.txt:1: bad line" "demo ran"
[ $fails -eq 0 ] && echo "scripts/run: all cases passed"
exit $fails
