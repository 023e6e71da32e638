#!/usr/bin/env bash
# Builds the supervisor-bound wrapping's fuzz target (the real data path,
# built by clang with the fuzzer's coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes the unwrapping of frames from outside
# and the wrapping of virtual machines' frames for a bounded time from seeds
# made every run. Exits non-zero on a finding; the input is kept as
# <build>/crash-dbus-*.
#   tests/fuzz/run_dbus.sh [seconds, default 30]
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
cmake --build "$out/frames" --target dbus_decap_fuzz -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 tests/fuzz/dbus_seeds.py "$work/seeds"
mkdir -p "$work/new"
echo "== fuzzing the supervisor-bound wrapping for ${secs}s"
"$out/frames/tests/fuzz/dbus_decap_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -max_len=2049 -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$out/crash-dbus-" "$work/new" "$work/seeds"
