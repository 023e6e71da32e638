#!/usr/bin/env bash
# Instructions per frame of frame_path_bench cases, counted by callgrind inside
# kr_sched_packet_list only. Each case runs twice with a fixed number of
# iterations; the difference holds the frames alone (no start, no warm-up).
# Steady on a shared machine, where the timings are not.
#   bench/frame_path_ir.sh [build folder] CASE/FRAMES...
#   bench/frame_path_ir.sh build BM_TrunkFlow/4096 BM_KnownUnicast/32
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
bench="$build/bench/frame_path_bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions counted in a run of 'case' with 'n' iterations.
count() {
    local case=$1 n=$2
    local out="$work/cg.$n"
    FRAME_PATH_ITERATIONS=$n valgrind --tool=callgrind --callgrind-out-file="$out" \
        --toggle-collect='kr_sched_packet_list*' "$bench" --benchmark_filter="^$case/iterations" \
        >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
    sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out"
}

for case in "$@"; do
    frames=${case##*/}
    lo=$(count "$case" 2)
    hi=$(count "$case" 6)
    awk -v c="$case" -v lo="$lo" -v hi="$hi" -v f="$frames" \
        'BEGIN { printf "%-32s %10.0f instructions per frame\n", c, (hi - lo) / (4 * f) }'
done
