#!/usr/bin/env bash
# Timings of two builds of frame_path_bench side by side: ROUNDS rounds that
# alternate which build runs first, each the median of 5 repetitions per
# case; prints every round with the ratio NEW / OLD and, per case, the
# median and the lowest figure of each build over the rounds, with the
# cycles of that lowest run. On a shared machine the load moves between
# rounds: compare within a round, and judge a change by
# bench/frame_path_ir.sh's instruction counts first.
# NEW_FILTER, when given, picks the new build's cases instead, and their
# names lose "AllStages", so that the cases with every stage registered pair
# with the older build's cases of the same frames.
#   bench/frame_path_ab.sh OLD_BUILD NEW_BUILD [ROUNDS] [FILTER] [NEW_FILTER]
#   bench/frame_path_ab.sh ../base/build build 4 'KnownUnicast/32|Broadcast'
#   bench/frame_path_ab.sh ../base/build build 4 '^BM_(KnownUnicast|ManyDestinations|Broadcast|Learning)/32$' \
#       '^BM_AllStages(KnownUnicast|ManyDestinations|Broadcast|Learning)/32$'
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/frame_path_ab.sh OLD_BUILD NEW_BUILD [ROUNDS] [FILTER] [NEW_FILTER]" >&2; exit 2; }
old=$1/bench/frame_path_bench
new=$2/bench/frame_path_bench
rounds=${3:-4}
filter=${4:-'KnownUnicast/32|ManyDestinations|Broadcast|Learning'}
new_filter=${5:-$filter}
for b in "$old" "$new"; do [ -x "$b" ] || { echo "no $b" >&2; exit 2; }; done
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# "round build case ns cycles" per case; broadcast per copy.
run() {
    local f=$filter
    [ "$2" = new ] && f=$new_filter
    "$1" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_filter="$f" 2>/dev/null |
        awk -v r="$3" -v w="$2" '
            function num(v) { sub(/^[a-z_]+=/, "", v); if (v ~ /k$/) { sub(/k$/, "", v); v *= 1000 }; return v + 0 }
            /_median/ {
            c = $1; sub(/_median$/, "", c); sub(/^BM_AllStages/, "BM_", c); ns = ""; cy = 0; copy = 0
            for (i = 2; i <= NF; i++) {
                if ($i ~ /^ns_per_copy=/) { ns = num($i); copy = 1 }
                if ($i ~ /^cycles_per_frame=/) cy = num($i)
            }
            if (ns == "") for (i = 2; i <= NF; i++) if ($i ~ /^ns_per_frame=/) ns = num($i)
            if (copy) cy /= 8
            print r, w, c, ns, cy }'
}
for r in $(seq "$rounds"); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    if [ $((r % 2)) = 1 ]; then run "$new" new "$r"; run "$old" old "$r"; else run "$old" old "$r"; run "$new" new "$r"; fi >>"$out"
    echo "round $r (load $load)"
done
awk -v n="$rounds" '
    { v[$2, $3, $1] = $4; y[$2, $3, $1] = $5; cases[$3] = 1 }
    function med(a, k,   i, j, t, m) { m = k; for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
                                      return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
    END {
        for (c in cases) {
            line = sprintf("%-26s", c); delete o; delete w; lo_o = lo_w = lc_o = lc_w = 1e18
            for (r = 1; r <= n; r++) {
                o[r] = v["old", c, r]; w[r] = v["new", c, r]
                if (o[r] < lo_o) { lo_o = o[r]; lc_o = y["old", c, r] }
                if (w[r] < lo_w) { lo_w = w[r]; lc_w = y["new", c, r] }
                line = line sprintf("  %.1f/%.1f (%.2f)", w[r], o[r], o[r] > 0 ? w[r] / o[r] : 0)
            }
            print line
            printf "%-26s  new median %.1f lowest %.1f (%.0f cycles), old median %.1f lowest %.1f (%.0f cycles) ns (broadcast: per copy)\n", c, med(w, n), lo_w, lc_w, med(o, n), lo_o, lc_o
        }
    }' "$out" | sort
