#!/usr/bin/env bash
# Instructions per frame of frame_path_bench's cases, counted by callgrind
# inside kr_sched_packet_list over each case's timed loop alone (the
# benchmark cuts every loop out as a dump of its own), at a fixed number of
# iterations. Steady on a shared machine, where the timings are not; the
# same build gives the same figures. Broadcast is also shown per copy.
#   bench/frame_path_ir.sh [BUILD_DIR] [CASE/FRAMES...]    (default: every case)
#   bench/frame_path_ir.sh build BM_ManyDestinations/32 BM_Broadcast/32
#   bench/frame_path_ir.sh build BM_AllStagesKnownUnicast/32 BM_AllStagesAcl/32 BM_AllStagesAll/32
# FRAME_PATH_ITERATIONS (default 20) sets the iterations of each loop.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
bench="$build/bench/frame_path_bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)" >&2; exit 2; }
iters=${FRAME_PATH_ITERATIONS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

filter=.
if [ $# -gt 0 ]; then
    filter=$(printf '^%s(/iterations:[0-9]+)?$|' "$@")
    filter=${filter%|}
fi
FRAME_PATH_ITERATIONS=$iters valgrind --tool=callgrind --callgrind-out-file="$work/cg" \
    --toggle-collect='kr_sched_packet_list*' "$bench" --benchmark_filter="$filter" \
    >"$work/out" 2>"$work/log" || { cat "$work/log" "$work/out" >&2; exit 1; }
grep -q 'ERROR OCCURRED' "$work/out" && { grep 'ERROR OCCURRED' "$work/out" >&2; exit 1; }

found=0
for dump in $(ls "$work"/cg.* 2>/dev/null | sort -V); do
    [ -e "$dump" ] || continue
    name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
    [ -n "$name" ] || continue
    found=1
    sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$dump" | awk -v c="$name" -v it="$iters" '
        { f = c; sub(/.*\//, "", f); per = $1 / (it * f)
          if (c ~ /^BM_Broadcast/) printf "%-26s %8.0f instructions per frame (%.0f per copy of 8)\n", c, per, per / 8
          else printf "%-26s %8.0f instructions per frame\n", c, per }'
done
[ "$found" = 1 ] || { echo "no case matched: $*" >&2; exit 1; }
