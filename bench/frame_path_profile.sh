#!/usr/bin/env bash
# Where one case of frame_path_bench spends its instructions: callgrind over
# the case's timed loop inside kr_sched_packet_list, printed per function as
# instructions per frame, own cost first (--inclusive adds what the function
# calls). Deterministic: the same build gives the same profile.
#   bench/frame_path_profile.sh [BUILD_DIR] CASE/FRAMES [--inclusive] [ROWS]
#   bench/frame_path_profile.sh build BM_ManyDestinations/32
#   bench/frame_path_profile.sh build BM_AllStagesAll/32 --inclusive 60   # each stage's share
# FRAME_PATH_ITERATIONS (default 20) sets the iterations; the raw dump is
# kept when FRAME_PATH_PROFILE_OUT names a file (for callgrind_annotate or
# kcachegrind, e.g. to see the cost per source line).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
[ $# -ge 1 ] || { echo "usage: bench/frame_path_profile.sh [BUILD_DIR] CASE/FRAMES [--inclusive] [ROWS]" >&2; exit 2; }
case=$1; shift
inclusive=no
rows=30
for a in "$@"; do
    case $a in
        --inclusive) inclusive=yes ;;
        *) rows=$a ;;
    esac
done
bench="$build/bench/frame_path_bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 2; }
command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null ||
    { echo "valgrind is not installed (apt-get install valgrind)" >&2; exit 2; }
iters=${FRAME_PATH_ITERATIONS:-20}
frames=${case##*/}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

FRAME_PATH_ITERATIONS=$iters valgrind --tool=callgrind --callgrind-out-file="$work/cg" \
    --toggle-collect='kr_sched_packet_list*' "$bench" --benchmark_filter="^$case(/iterations:[0-9]+)?\$" \
    >"$work/out" 2>"$work/log" || { cat "$work/log" "$work/out" >&2; exit 1; }
dump=$(grep -l "^desc: Trigger: Client Request: $case\$" "$work"/cg.* 2>/dev/null | head -n 1 || true)
[ -n "$dump" ] || { echo "no case $case" >&2; exit 1; }
[ -n "${FRAME_PATH_PROFILE_OUT:-}" ] && cp "$dump" "$FRAME_PATH_PROFILE_OUT"

per=$((iters * frames))
echo "$case: instructions per frame, $iters iterations of $frames frames ($( [ $inclusive = yes ] && echo inclusive || echo own cost))"
# Code inlined from a header is listed by callgrind under that header: the
# rows add it to the function it was inlined into.
callgrind_annotate --auto=no --inclusive=$inclusive --threshold=100 "$dump" 2>/dev/null |
    awk -v per="$per" -v inclusive="$inclusive" '
        /PROGRAM TOTALS/ { total = $1; gsub(/,/, "", total); printf "%10.1f  total\n", total / per; next }
        /^ *[0-9,]+ +\(/ {
            v = $1; gsub(/,/, "", v)
            # The benchmark frames around the loop hold it all and cost nothing.
            if (v + 0 >= total + 0) next
            fn = $0; sub(/^ *[0-9,]+ +\([^)]*\) +/, "", fn); sub(/ \[[^]]*\]$/, "", fn)
            sub(/^[^:]*:/, "", fn); gsub(/\(anonymous namespace\)::/, "", fn); sub(/\(.*/, "", fn)
            # Inclusive rows of one function under several files overlap.
            if (inclusive == "yes") { if (v + 0 > sum[fn] + 0) sum[fn] = v + 0 } else sum[fn] += v }
        END { for (f in sum) printf "%10.1f  %s\n", sum[f] / per, f | "sort -rn" }' |
    head -n $((rows + 1))
