// The flow-definition library's costs: a filter of ten matches applied to
// 64-byte records of 12 fields, the creation of a 30-field definition from a
// master and a template with its layout, and the look-up of a definition by
// master and template among 100. Each has its peer in the same run: the ten
// range checks written by hand for the one layout; the heap allocations a
// definition of 30 fields needs and nothing else; a std::map keyed by the
// pair. "per_record" and "per_lookup" are the times of one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "flow_def.h"
#include "flow_def_master.h"
#include "flow_field.h"
#include "flow_field_ops.h"
#include "flow_filter.h"
#include "krheap.h"
#include "krlist.h"
#include "krmempool.h"

// The interface display is not measured; the port agent is not linked.
int kr_lveth_to_veth(uint32_t, uint32_t *) { return 1; }

namespace {

constexpr uint32_t kRecords = 256;

// The infrastructure and the catalogue, started once for the program.
void library()
{
    static const bool started = [] {
        kr_heap_init();
        kr_mempool_init();
        kr_list_init();
        kr_agent_heap_init();
        flow_field_init();
        flow_def_init();
        return true;
    }();
    (void)started;
}

void per(benchmark::State &state, const char *name, uint64_t count)
{
    state.counters[name] =
        benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- Filter -------------------------------------------------------------------------

// The record: eight keys (two addresses, two interfaces, two ports, two MAC
// addresses) and four 64-bit counters, 64 bytes in the default layout.
const uint32_t kKeys[] = {FLOW_FIELD_IPV4_SRC_ADDR, FLOW_FIELD_IPV4_DST_ADDR, FLOW_FIELD_INTF_INPUT,
                          FLOW_FIELD_INTF_OUTPUT,   FLOW_FIELD_TRNS_SRC_PORT, FLOW_FIELD_TRNS_DST_PORT,
                          FLOW_FIELD_MAC_SRC_ADDR,  FLOW_FIELD_MAC_DST_ADDR};
const uint32_t kNonKeys[] = {FLOW_FIELD_CNT_BYTES_LONG, FLOW_FIELD_CNT_PKTS_LONG, FLOW_FIELD_CNT_REP_BYTES_LONG,
                             FLOW_FIELD_CNT_REP_PKTS_LONG};
// The ten fields matched: every key and the first two counters.
const uint32_t kMatched[] = {FLOW_FIELD_IPV4_SRC_ADDR, FLOW_FIELD_IPV4_DST_ADDR, FLOW_FIELD_INTF_INPUT,
                             FLOW_FIELD_INTF_OUTPUT,   FLOW_FIELD_TRNS_SRC_PORT, FLOW_FIELD_TRNS_DST_PORT,
                             FLOW_FIELD_MAC_SRC_ADDR,  FLOW_FIELD_MAC_DST_ADDR, FLOW_FIELD_CNT_BYTES_LONG,
                             FLOW_FIELD_CNT_PKTS_LONG};

struct FilterSetup {
    flow_def_master_st *master = nullptr;
    flow_def_template_st *templ = nullptr;
    flow_def_st *def = nullptr;
    flow_filter_st *filter = nullptr;
    std::vector<uint8_t> records;
    // Offset and size of each matched field, for the peer.
    std::vector<std::pair<uint32_t, uint32_t>> at;

    FilterSetup()
    {
        library();
        flow_def_master_create(&master, "bench", "twelve fields");
        for (uint32_t id : kKeys) flow_def_master_add_key(master, id, 0);
        for (uint32_t id : kNonKeys) flow_def_master_add_non_key(master, id, 0);
        flow_def_template_create(&templ, "bench filter");
        if (flow_def_create(&def, master, templ) != FLOW_STATUS_SUCCESS) return;
        flow_filter_create(&filter, def, "ten matches");
        // Bounds every record lies within, so that all ten are tried.
        for (uint32_t id : kMatched) {
            uint32_t offset = 0, size = 0;
            flow_def_get_field_offset(def, id, &offset);
            flow_def_get_field_size(def, id, &size);
            at.emplace_back(offset, size);
            uint8_t mask[8], low[8], high[8];
            memset(mask, 0xFF, sizeof mask);
            memset(low, 0x00, sizeof low);
            memset(high, 0xF0, sizeof high);
            flow_field_match_st *m = nullptr;
            flow_field_match_create(&m, id, mask, low, high);
            flow_filter_add_match(filter, m);
            flow_field_match_delete(&m);   // the filter holds it
        }
        records.resize(kRecords * def->record_size);
        std::mt19937 rng(86);
        for (uint8_t &b : records) b = (uint8_t)(rng() % 0xE0);
    }
};

FilterSetup &filter_setup()
{
    static FilterSetup s;
    return s;
}

void BM_filter(benchmark::State &state)
{
    FilterSetup &s = filter_setup();
    if (s.filter == nullptr || s.filter->count != 10 || s.def->record_size != 64) {
        state.SkipWithError("no filter of ten matches on a 64-byte record");
        return;
    }
    for (auto _ : state) {
        uint32_t passed = 0;
        for (uint32_t r = 0; r < kRecords; r++) passed += flow_filter_matches(s.filter, &s.records[r * 64]);
        benchmark::DoNotOptimize(passed);
    }
    per(state, "per_record", kRecords);
}
BENCHMARK(BM_filter);

template <class T>
inline bool within(const uint8_t *v, T low, T high)
{
    T x;
    memcpy(&x, v, sizeof x);
    return x >= low && x <= high;
}

// The six-byte addresses compared byte by byte, as their match does.
inline bool within_mac(const uint8_t *v)
{
    for (int i = 0; i < 6; i++)
        if (v[i] > 0xF0) return false;
    return true;
}

// The peer: the same ten checks, in the same order, for this layout.
void BM_filter_by_hand(benchmark::State &state)
{
    FilterSetup &s = filter_setup();
    if (s.at.size() != 10) {
        state.SkipWithError("no layout");
        return;
    }
    const auto &at = s.at;
    for (auto _ : state) {
        uint32_t passed = 0;
        for (uint32_t r = 0; r < kRecords; r++) {
            const uint8_t *rec = &s.records[r * 64];
            passed += within<uint32_t>(rec + at[0].first, 0, 0xF0F0F0F0) &&
                      within<uint32_t>(rec + at[1].first, 0, 0xF0F0F0F0) &&
                      within<uint32_t>(rec + at[2].first, 0, 0xF0F0F0F0) &&
                      within<uint32_t>(rec + at[3].first, 0, 0xF0F0F0F0) &&
                      within<uint16_t>(rec + at[4].first, 0, 0xF0F0) && within<uint16_t>(rec + at[5].first, 0, 0xF0F0) &&
                      within_mac(rec + at[6].first) && within_mac(rec + at[7].first) &&
                      within<uint64_t>(rec + at[8].first, 0, 0xF0F0F0F0F0F0F0F0ull) &&
                      within<uint64_t>(rec + at[9].first, 0, 0xF0F0F0F0F0F0F0F0ull);
        }
        benchmark::DoNotOptimize(passed);
    }
    per(state, "per_record", kRecords);
}
BENCHMARK(BM_filter_by_hand);

// ---- Creation -----------------------------------------------------------------------

// 20 fields of the master (10 keys, 10 non-keys) and 10 internal fields.
const uint32_t kKeys30[] = {2, 3, 5, 12, 14, 20, 21, 25, 28, 74};
const uint32_t kNonKeys30[] = {77, 111, 112, 133, 134, 156, 158, 160, 174, 175};
const uint32_t kInternal30[] = {131, 132, 135, 136, 139, 140, 141, 146, 147, 148};

void BM_create_30_fields(benchmark::State &state)
{
    library();
    flow_def_master_st *m = nullptr;
    flow_def_template_st *t = nullptr;
    flow_def_master_create(&m, "bench", "thirty fields");
    for (uint32_t id : kKeys30) flow_def_master_add_key(m, id, 0);
    for (uint32_t id : kNonKeys30) flow_def_master_add_non_key(m, id, 0);
    flow_def_template_create(&t, "bench create");
    for (uint32_t id : kInternal30) flow_def_template_add_internal(t, id, 0);
    for (auto _ : state) {
        flow_def_st *d = nullptr;
        if (flow_def_create(&d, m, t) != FLOW_STATUS_SUCCESS) {
            state.SkipWithError("create failed");
            break;
        }
        benchmark::DoNotOptimize(d->record_size);
        flow_def_delete(&d);
    }
    flow_def_template_delete(&t);
    flow_def_master_delete(&m);
}
BENCHMARK(BM_create_30_fields);

// The peer: the record, the list and 30 fields taken from the agent heap
// and given back, with nothing computed.
void BM_create_heap_floor(benchmark::State &state)
{
    library();
    void *blocks[32];
    for (auto _ : state) {
        blocks[0] = kr_heap_alloc(kr_agent_heap, sizeof(flow_def_st));
        blocks[1] = kr_heap_alloc(kr_agent_heap, sizeof(flow_def_field_list_st));
        for (int i = 2; i < 32; i++) blocks[i] = kr_heap_alloc(kr_agent_heap, sizeof(flow_def_field_st));
        benchmark::DoNotOptimize(blocks);
        for (void *b : blocks) kr_heap_free(kr_agent_heap, b);
    }
}
BENCHMARK(BM_create_heap_floor);

// ---- Look-up --------------------------------------------------------------------------

struct LookupSetup {
    flow_def_master_st *master = nullptr;
    std::vector<flow_def_template_st *> templates;
    std::vector<flow_def_st *> defs;
    std::map<std::pair<const void *, const void *>, flow_def_st *> peer;

    LookupSetup()
    {
        library();
        flow_def_master_create(&master, "bench", "one hundred");
        flow_def_master_add_key(master, FLOW_FIELD_IPV4_SRC_ADDR, 0);
        for (int i = 0; i < 100; i++) {
            flow_def_template_st *t = nullptr;
            flow_def_st *d = nullptr;
            flow_def_template_create(&t, nullptr);
            flow_def_create(&d, master, t);
            templates.push_back(t);
            defs.push_back(d);
            peer[{master, t}] = d;
        }
    }
};

void BM_lookup_100(benchmark::State &state)
{
    static LookupSetup s;
    // Arg 0: every template in turn; arg 1: always the last one made.
    const bool last = state.range(0) == 1;
    for (auto _ : state) {
        for (int i = 0; i < 100; i++) {
            flow_def_st *d = nullptr;
            flow_def_lookup(&d, s.master, s.templates[last ? 99 : i]);
            benchmark::DoNotOptimize(d);
        }
    }
    per(state, "per_lookup", 100);
}
BENCHMARK(BM_lookup_100)->ArgName("last")->Arg(0)->Arg(1);

void BM_lookup_100_map(benchmark::State &state)
{
    static LookupSetup s;
    const bool last = state.range(0) == 1;
    for (auto _ : state) {
        for (int i = 0; i < 100; i++) {
            auto it = s.peer.find({s.master, s.templates[last ? 99 : i]});
            benchmark::DoNotOptimize(it->second);
        }
    }
    per(state, "per_lookup", 100);
}
BENCHMARK(BM_lookup_100_map)->ArgName("last")->Arg(0)->Arg(1);

}  // namespace
