#!/usr/bin/env bash
# Builds the fuzz target of the policy-download message decoder (the agent's
# runtime, built by clang with the fuzzer's coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes it for a bounded time from the
# committed seeds (tests/fuzz/corpus/pdl, written by make_pdl_seeds.py).
# Exits non-zero on a finding; the input is kept as <build>/crash-pdl-*.
#   tests/fuzz/run_pdl.sh [seconds, default 30]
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
cmake --build "$out/frames" --target pdl_msg_fuzz -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== fuzzing the policy-download message decoder for ${secs}s"
"$out/frames/tests/fuzz/pdl_msg_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/crash-pdl-" "$work" tests/fuzz/corpus/pdl
