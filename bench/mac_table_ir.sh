#!/usr/bin/env bash
# Instructions and first-level data-cache read misses per operation of
# mac_table_bench cases, counted by callgrind (with its cache model) inside the
# table's lookup, learn and removal calls only. Each case runs twice with a
# fixed number of iterations; the difference holds the operations alone (no
# start, no filling of the table). Steady on a shared machine, where the
# timings are not.
#   bench/mac_table_ir.sh [build folder] [CASE/ENTRIES...]
#   bench/mac_table_ir.sh build BM_LookupAbsent/30000
# With no case, every case of the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
bench="$build/bench/mac_table_bench"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
    for op in BM_LookupPresent BM_LookupAbsent BM_LearnKnown BM_LearnNewAndRemove; do
        for n in 1000 10000 30000; do cases+=("$op/$n"); done
    done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "instructions misses" counted in a run of 'case' with 'n' iterations.
count() {
    local case=$1 n=$2
    local out="$work/cg.$n"
    MAC_TABLE_ITERATIONS=$n valgrind --tool=callgrind --cache-sim=yes --callgrind-out-file="$out" \
        --toggle-collect='bridge_rtlookup*' --toggle-collect='bridge_rtupdate_with_ip*' \
        --toggle-collect='bridge_rtdaddr*' "$bench" --benchmark_filter="^$case/iterations" \
        >/dev/null 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
    # events: Ir Dr Dw I1mr D1mr D1mw ...
    sed -n 's/^summary: *\([0-9]*\) *[0-9]* *[0-9]* *[0-9]* *\([0-9]*\).*/\1 \2/p' "$out"
}

lo_n=20000
hi_n=60000
for case in "${cases[@]}"; do
    read -r lo_i lo_m <<<"$(count "$case" $lo_n)"
    read -r hi_i hi_m <<<"$(count "$case" $hi_n)"
    awk -v c="$case" -v li="$lo_i" -v hi="$hi_i" -v lm="$lo_m" -v hm="$hi_m" -v d=$((hi_n - lo_n)) \
        'BEGIN { printf "%-28s %7.1f instructions %6.2f D1 read misses per operation\n", c, (hi - li) / d, (hm - lm) / d }'
done
