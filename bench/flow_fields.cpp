// The typed merge of each kind of flow field and a typed range match, through
// the functions the catalogue's dispatch hands out once (as a flow merge
// keeps them), over records of 12 fields at scattered offsets. The peer,
// measured in the same run, is the same work written out by hand for one
// known layout: the floor that a table of function pointers can approach.
// "per_field" is the time per field; a record of 12 fields takes 12 of them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "flow_field_ops.h"
#include "krheap.h"
#include "krlist.h"
#include "krmempool.h"

// The interface display is not measured; the port agent is not linked.
int kr_lveth_to_veth(uint32_t, uint32_t *) { return 1; }

namespace {

constexpr uint32_t kRecords = 256;
constexpr uint32_t kFields = 12;
constexpr uint32_t kRecordSize = 64;

struct field_at {
    uint32_t type, size, offset;
    flow_field_merge_func_t fn;
};

// A record of every merge kind: counters of 1, 2, 4 and 8 bytes, the two
// times and bit sets, at offsets as a packed layout gives them.
std::vector<field_at> record_fields()
{
    const uint32_t kinds[kFields][2] = {
        {FLOW_FIELD_TYPE_COUNTER, 1}, {FLOW_FIELD_TYPE_COUNTER, 2}, {FLOW_FIELD_TYPE_COUNTER, 4},
        {FLOW_FIELD_TYPE_COUNTER, 8}, {FLOW_FIELD_TYPE_COUNTER, 8}, {FLOW_FIELD_TYPE_COUNTER, 4},
        {FLOW_FIELD_TYPE_TIME_EARLIEST, 4}, {FLOW_FIELD_TYPE_TIME_LATEST, 4}, {FLOW_FIELD_TYPE_BITMASK, 1},
        {FLOW_FIELD_TYPE_BITMASK, 2}, {FLOW_FIELD_TYPE_BITMASK, 4}, {FLOW_FIELD_TYPE_BITMASK, 8},
    };
    std::vector<field_at> out;
    uint32_t off = 0;
    for (const auto &k : kinds) {
        out.push_back({k[0], k[1], off, flow_field_get_merge_func_from_type(k[0], k[1])});
        off += k[1];
    }
    return out;
}

// Records whose counters saturate on every other merge.
std::vector<uint8_t> records(uint8_t fill)
{
    std::vector<uint8_t> r(kRecords * kRecordSize);
    for (uint32_t i = 0; i < r.size(); i++) r[i] = (uint8_t)(fill + i * 37);
    return r;
}

void per_field(benchmark::State &state, uint64_t fields)
{
    state.counters["per_field"] =
        benchmark::Counter((double)fields, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One kind on its own: every record's field of that kind merged.
void BM_merge_kind(benchmark::State &state)
{
    const uint32_t type = (uint32_t)state.range(0), size = (uint32_t)state.range(1);
    flow_field_merge_func_t fn = flow_field_get_merge_func_from_type(type, size);
    std::vector<uint8_t> a = records(0xF0), b = records(0x20);
    for (auto _ : state) {
        for (uint32_t r = 0; r < kRecords; r++)
            benchmark::DoNotOptimize(fn(FLOW_FIELD_MERGE_MODE_APPLY, size, &a[r * kRecordSize + 8], &b[r * kRecordSize + 8]));
        benchmark::ClobberMemory();
    }
    per_field(state, kRecords);
}
BENCHMARK(BM_merge_kind)
    ->ArgNames({"type", "size"})
    ->Args({FLOW_FIELD_TYPE_COUNTER, 1})
    ->Args({FLOW_FIELD_TYPE_COUNTER, 2})
    ->Args({FLOW_FIELD_TYPE_COUNTER, 4})
    ->Args({FLOW_FIELD_TYPE_COUNTER, 8})
    ->Args({FLOW_FIELD_TYPE_TIME_EARLIEST, 4})
    ->Args({FLOW_FIELD_TYPE_TIME_LATEST, 4})
    ->Args({FLOW_FIELD_TYPE_BITMASK, 4})
    ->Args({FLOW_FIELD_TYPE_BITMASK, 8});

// A record of 12 fields through its table of merge functions.
void BM_merge_record(benchmark::State &state)
{
    const std::vector<field_at> fields = record_fields();
    std::vector<uint8_t> a = records(0xF0), b = records(0x20);
    for (auto _ : state) {
        for (uint32_t r = 0; r < kRecords; r++) {
            uint8_t *x = &a[r * kRecordSize];
            const uint8_t *y = &b[r * kRecordSize];
            flow_status result = FLOW_STATUS_SUCCESS;
            for (const field_at &f : fields) {
                const flow_status st = f.fn(FLOW_FIELD_MERGE_MODE_APPLY, f.size, x + f.offset, y + f.offset);
                if (st != FLOW_STATUS_SUCCESS) result = st;
            }
            benchmark::DoNotOptimize(result);
        }
        benchmark::ClobberMemory();
    }
    per_field(state, (uint64_t)kRecords * kFields);
}
BENCHMARK(BM_merge_record);

template <class T>
inline bool add_sat(uint8_t *d, const uint8_t *s)
{
    T x, y;
    memcpy(&x, d, sizeof x);
    memcpy(&y, s, sizeof y);
    const bool over = y > (T)(~(T)0 - x);
    x = over ? (T)~(T)0 : (T)(x + y);
    memcpy(d, &x, sizeof x);
    return over;
}

template <class T>
inline void or_into(uint8_t *d, const uint8_t *s)
{
    T x, y;
    memcpy(&x, d, sizeof x);
    memcpy(&y, s, sizeof y);
    x |= y;
    memcpy(d, &x, sizeof x);
}

// The peer: the same record merged by code written for its layout.
void BM_merge_record_by_hand(benchmark::State &state)
{
    std::vector<uint8_t> a = records(0xF0), b = records(0x20);
    for (auto _ : state) {
        for (uint32_t r = 0; r < kRecords; r++) {
            uint8_t *x = &a[r * kRecordSize];
            const uint8_t *y = &b[r * kRecordSize];
            bool over = add_sat<uint8_t>(x + 0, y + 0);
            over |= add_sat<uint16_t>(x + 1, y + 1);
            over |= add_sat<uint32_t>(x + 3, y + 3);
            over |= add_sat<uint64_t>(x + 7, y + 7);
            over |= add_sat<uint64_t>(x + 15, y + 15);
            over |= add_sat<uint32_t>(x + 23, y + 23);
            uint32_t d, s;
            memcpy(&d, x + 27, 4);
            memcpy(&s, y + 27, 4);
            if ((uint32_t)(d - s) <= (uint32_t)(s - d)) memcpy(x + 27, &s, 4);
            memcpy(&d, x + 31, 4);
            memcpy(&s, y + 31, 4);
            if ((uint32_t)(s - d) < (uint32_t)(d - s)) memcpy(x + 31, &s, 4);
            or_into<uint8_t>(x + 35, y + 35);
            or_into<uint16_t>(x + 36, y + 36);
            or_into<uint32_t>(x + 38, y + 38);
            or_into<uint64_t>(x + 42, y + 42);
            benchmark::DoNotOptimize(over);
        }
        benchmark::ClobberMemory();
    }
    per_field(state, (uint64_t)kRecords * kFields);
}
BENCHMARK(BM_merge_record_by_hand);

// The catalogue and the heap a match object needs.
struct Catalogue {
    Catalogue()
    {
        kr_heap_init();
        kr_mempool_init();
        kr_list_init();
        kr_agent_heap_init();
        flow_field_init();
    }
};

// A range match of a 4-byte address and of a 2-byte port, through the
// function stored in the match object.
void BM_match_range(benchmark::State &state)
{
    static Catalogue catalogue;
    const uint32_t id = (uint32_t)state.range(0);
    const uint32_t size = flow_field_get_size(id);
    uint8_t low[8] = {}, high[8] = {};
    memset(high, 0x80, size);
    memset(low, 0x20, size);
    flow_field_match_st *m = nullptr;
    if (flow_field_match_create(&m, id, nullptr, low, high) != FLOW_STATUS_SUCCESS) {
        state.SkipWithError("no match object");
        return;
    }
    std::vector<uint8_t> values = records(0);
    for (auto _ : state) {
        uint32_t hits = 0;
        for (uint32_t r = 0; r < kRecords; r++) hits += flow_field_match(m, &values[r * kRecordSize + 4]);
        benchmark::DoNotOptimize(hits);
    }
    per_field(state, kRecords);
    flow_field_match_delete(&m);
}
BENCHMARK(BM_match_range)->ArgName("field")->Arg(FLOW_FIELD_IPV4_SRC_ADDR)->Arg(FLOW_FIELD_TRNS_DST_PORT);

// The peer: the same 4-byte range test written inline.
void BM_match_range_by_hand(benchmark::State &state)
{
    const uint32_t low = 0x20202020, high = 0x80808080;
    std::vector<uint8_t> values = records(0);
    for (auto _ : state) {
        uint32_t hits = 0;
        for (uint32_t r = 0; r < kRecords; r++) {
            uint32_t v;
            memcpy(&v, &values[r * kRecordSize + 4], 4);
            hits += (low <= v && v <= high) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    per_field(state, kRecords);
}
BENCHMARK(BM_match_range_by_hand);

}  // namespace
