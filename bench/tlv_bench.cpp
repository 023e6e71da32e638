// The table-driven TLV encoder on records whose open-ended array holds 1k, 4k
// and 16k elements, in both header widths: plain u32 elements and nested
// 6-byte records. Each run encodes into a buffer the encoder allocates and
// frees it. The peer, measured in the same run, writes the same plain TLVs by
// hand into a ready buffer: the floor an encoder can approach. The "per_elem"
// counter is the time per element; it stays flat when encoding is linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kr_bytes.h"
#include "krheap.h"
#include "tlv_utils.h"

namespace {

uint32_t count_at_0(const void *record)
{
    uint32_t n;
    std::memcpy(&n, record, sizeof n);
    return n;
}

tlvu_table_t u32_list_tbl[] = {
    tlvu_table_head(4, "u32_list_t"),
    tlvu_table_field(1, 4, 0, TLVU_INT),
    tlvu_table_field(2, 4, 4, TLVU_INT | TLVU_VAR_ARRAY, 0, count_at_0),
    tlvu_table_end(),
};

tlvu_table_t vdc_vlan_id_tbl[] = {
    tlvu_table_head(6, "vdc_vlan_id_t"),
    tlvu_table_field(1, 2, 0, TLVU_INT),
    tlvu_table_field(2, 4, 2, TLVU_INT),
    tlvu_table_end(),
};

tlvu_table_t vdc_vlan_list_tbl[] = {
    tlvu_table_head(4, "vdc_vlan_list_t"),
    tlvu_table_field(1, 4, 0, TLVU_INT),
    tlvu_table_field(2, 6, 4, TLVU_VAR_ARRAY, 0, count_at_0, vdc_vlan_id_tbl),
    tlvu_table_end(),
};

using encode_fn = uint32_t (*)(uint8_t **, uint32_t *, tlvu_table_t *, const void *, uint32_t,
                               uint32_t *, uint32_t);

void heaps()
{
    static bool ready = false;
    if (ready) return;
    if (kr_heap_init() != 0 || kr_agent_heap_init() != 0) {
        std::fprintf(stderr, "tlv_bench: heaps failed\n");
        std::exit(1);
    }
    ready = true;
}

std::vector<uint8_t> record_of(uint32_t n, uint32_t width)
{
    std::vector<uint8_t> r(4 + static_cast<size_t>(n) * width);
    std::memcpy(r.data(), &n, 4);
    for (size_t i = 4; i < r.size(); i++) r[i] = static_cast<uint8_t>(i * 7);
    return r;
}

void encode_bench(benchmark::State &state, encode_fn encode, tlvu_table_t *table, uint32_t width)
{
    heaps();
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> record = record_of(n, width);
    for (auto _ : state) {
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        if (encode(&buf, &alloc, table, record.data(), 0, &used, 0) != 0) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
        kr_heap_free(kr_agent_heap, buf);
    }
    state.counters["per_elem"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same plain u32 array written by hand: headers and swapped values
// stored one after the other at a known end.
void peer_bench(benchmark::State &state, uint32_t hdr)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> record = record_of(n, 4);
    std::vector<uint8_t> out(4 + (static_cast<size_t>(n) + 1) * (hdr + 4));
    for (auto _ : state) {
        uint8_t *p = out.data() + 4;
        auto put = [&](uint32_t type, uint32_t value) {
            if (hdr == 4) {
                kr_put_be16(p, static_cast<uint16_t>(type));
                kr_put_be16(p + 2, 4);
            } else {
                kr_put_be32(p, type);
                kr_put_be32(p + 4, 4);
            }
            kr_put_be32(p + hdr, value);
            p += hdr + 4;
        };
        put(1, n);
        for (uint32_t i = 0; i < n; i++) put(2, kr_get_le32(record.data() + 4 + 4 * i));
        kr_put_be32(out.data(), n + 1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["per_elem"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(encode_bench, u32_16bit, tlvu_table_convert_struct_to_tlv, u32_list_tbl, 4)->Apply(sizes);
BENCHMARK_CAPTURE(encode_bench, u32_32bit, tlvu32_table_convert_struct_to_tlv, u32_list_tbl, 4)->Apply(sizes);
BENCHMARK_CAPTURE(encode_bench, nested_16bit, tlvu_table_convert_struct_to_tlv, vdc_vlan_list_tbl, 6)
    ->Apply(sizes);
BENCHMARK_CAPTURE(encode_bench, nested_32bit, tlvu32_table_convert_struct_to_tlv, vdc_vlan_list_tbl, 6)
    ->Apply(sizes);
BENCHMARK_CAPTURE(peer_bench, u32_16bit_by_hand, 4)->Apply(sizes);
BENCHMARK_CAPTURE(peer_bench, u32_32bit_by_hand, 8)->Apply(sizes);

}   // namespace
