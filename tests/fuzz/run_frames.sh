#!/usr/bin/env bash
# Builds the frame decoders' fuzz target (the real data path, built by clang
# with the fuzzer's coverage, AddressSanitizer and UndefinedBehaviorSanitizer)
# and fuzzes it for a bounded time from seeds made of the committed frame
# fixtures. Exits non-zero on a finding; the input is kept as
# <build>/crash-frames-*.
#   tests/fuzz/run_frames.sh [seconds, default 30]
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
cmake --build "$out/frames" --target frame_decode_fuzz -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 tests/fuzz/frame_seeds.py "$work/seeds" tests/fixtures/frame_in tests/fixtures/packets
# New inputs go to a scratch folder; the seeds are made again every run.
mkdir -p "$work/new"
echo "== fuzzing the frame decoders and the scheduler for ${secs}s"
# The target checks after every input that each packet, context and data-path
# heap block came back; the leak check per input would cost five times the
# runs.
"$out/frames/tests/fuzz/frame_decode_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -max_len=2052 -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$out/crash-frames-" "$work/new" "$work/seeds"
