#!/usr/bin/env bash
# Builds the TLV decoder's fuzz target with clang and fuzzes each header width
# for a bounded time from the committed seeds. Exits non-zero on a finding
# (crash, sanitizer report, leak or a block left in the agent heap); the input
# is kept as <build>/crash-<width>-*.
#   tests/fuzz/run.sh [seconds per width, default 30]
# KR_FUZZ_BUILD names the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-30}
out=${KR_FUZZ_BUILD:-build-fuzz}
mkdir -p "$out"

srcs=(tests/fuzz/tlv_decode_fuzz.cpp tests/fuzz/fuzz_standins.cpp
      utils/libtlv/lib/*.cpp
      infra/utils/krheap.cpp dpa/userspace/kr_platform_user.cpp dpa/userspace/kr_function_trace.cpp)
clang++ -std=c++20 -O1 -g -Wall -Wextra -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Iinclude -Iutils/libtlv/lib "${srcs[@]}" -o "$out/tlv_decode_fuzz" -lpthread

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for width in 16 32; do
    # New inputs go to a scratch folder; the committed seeds stay as they are.
    mkdir -p "$work/$width"
    echo "== fuzzing the ${width}-bit decoder for ${secs}s"
    KR_FUZZ_WIDTH=$width "$out/tlv_decode_fuzz" -max_total_time="$secs" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/crash-$width-" \
        "$work/$width" "tests/fuzz/corpus/tlv$width"
done

# The frame decoders and the scheduler, in a build of their own.
tests/fuzz/run_frames.sh "$secs"

# The supervisor-bound wrapping, in the same build as the frame decoders.
tests/fuzz/run_dbus.sh "$secs"
