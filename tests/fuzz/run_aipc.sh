#!/usr/bin/env bash
# Builds the fuzz target of the agent's AIPC and MTS receive path (the
# agent's runtime, built by clang with the fuzzer's coverage, AddressSanitizer
# and UndefinedBehaviorSanitizer) and fuzzes it for a bounded time from the
# committed seeds (tests/fuzz/corpus/aipc, written by make_aipc_seeds.py).
# Exits non-zero on a finding; the input is kept as <build>/crash-aipc-*.
#   tests/fuzz/run_aipc.sh [seconds, default 30]
# KR_FUZZ_BUILD names the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-30}
out=${KR_FUZZ_BUILD:-build-fuzz}
mkdir -p "$out"

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$out/frames" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_FUZZ=ON -DKR_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$out/frames" --target aipc_rcv_fuzz -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== fuzzing the AIPC and MTS receive path for ${secs}s"
"$out/frames/tests/fuzz/aipc_rcv_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$out/crash-aipc-" "$work" tests/fuzz/corpus/aipc
