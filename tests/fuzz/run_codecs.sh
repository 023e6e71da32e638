#!/usr/bin/env bash
# Builds the message-codec fuzz target with clang and fuzzes it for a bounded
# time from the committed seeds (tests/fuzz/corpus/codecs, written by
# make_codec_seeds.py). Exits non-zero on a finding (crash, sanitizer report,
# leak or a block left in the agent heap); the input is kept as
# <build>/crash-codecs-*.
#   tests/fuzz/run_codecs.sh [seconds, default 30]
# KR_FUZZ_BUILD names the build folder (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-30}
out=${KR_FUZZ_BUILD:-build-fuzz}
mkdir -p "$out"

lib=platform/mantaro/rix_mgr/librixagents
# The committed generator output, which a test keeps equal to the tables.
srcs=(tests/fuzz/codecs_decode_fuzz.cpp tests/fuzz/codecs_fuzz_standins.cpp tests/fuzz/fuzz_standins.cpp
      "$lib"/generated/*.cpp "$lib"/kr_codec_set.cpp "$lib"/rix_agents_converters.cpp "$lib"/rix_agents_lists.cpp "$lib"/rix_agents_varlist.cpp
      utils/libtlv/lib/*.cpp
      infra/utils/krheap.cpp dpa/userspace/kr_platform_user.cpp dpa/userspace/kr_function_trace.cpp)
clang++ -std=c++20 -O1 -g -Wall -Wextra -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Iinclude -Iutils/libtlv/lib -I"$lib" -I"$lib"/generated -Itests/unit/codecs "${srcs[@]}" -o "$out/codecs_decode_fuzz" -lpthread

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== fuzzing the message codecs for ${secs}s"
"$out/codecs_decode_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/crash-codecs-" "$work" tests/fuzz/corpus/codecs
