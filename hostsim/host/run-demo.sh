#!/usr/bin/env bash
# Starts the host on a private root folder, shows that its modules loaded and
# what they logged and the data path's heaps as keltar shows them, then stops
# it with SIGTERM.
#   hostsim/host/run-demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail
build=${1:-build}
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
echo "--- loaded modules"
"$ctl" --root "$root" modules | tail -n +2
for m in plessor rq9v dravik stun; do
  echo "--- $root/var/log/vmkhost/$m.log"
  cat "$root/var/log/vmkhost/$m.log"
done
if [ -x "$build/bin/keltar" ]; then
  echo "--- keltar show heap (the data path's heaps, through its character device)"
  KR_HOST_ROOT=$root "$build/bin/keltar" show heap
fi
kill -TERM "$pid"
wait "$pid"
tail -n 1 "$out"
