// A compiled flow transform of 64-byte aged records of 12 fields (default
// layout) into the packed export layout, against twelve copies written by
// hand for the pair of layouts (for these fields the two layouts agree, so
// the table is one copy: "instructions"); and the serialising of a definition of
// 30 fields and of a build of twelve 16-command programs, against a plain
// copy of as many bytes. "per_record" and "per_write" are the times of one.
// Targets: under 50 ns a record, under 20 us for both writes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flow_convert.h"
#include "flow_def.h"
#include "flow_def_master.h"
#include "flow_field.h"
#include "flow_serial.h"
#include "flow_transform.h"
#include "krheap.h"
#include "krlist.h"
#include "krmempool.h"
#include "xty_build.h"

// The interface display is not measured; the port agent is not linked.
int kr_lveth_to_veth(uint32_t, uint32_t *) { return 1; }

namespace {

// Records handled in one timed iteration. The transform setup sizes its buffers by it and both
// transform benchmarks divide by it, so the three stay in step: 256 records of 64 bytes make 16384
// input bytes a pass.
constexpr uint32_t kRecords = 256;

// Fills nothing: the conversion module starts with its first registration.
flow_status no_conversion(uint32_t, flow_convert_action_list_st *, flow_def_st *, flow_def_st *)
{
    return FLOW_STATUS_NOT_FOUND;
}

void library()
{
    // A function-local static runs the lambda on the first call only, so both setups can call this
    // and the second call costs nothing. It must have run before anything is created or allocated
    // from kr_agent_heap.
    static const bool started = [] {
        kr_heap_init();
        kr_mempool_init();
        kr_list_init();
        kr_agent_heap_init();
        flow_field_init();
        flow_def_init();
        flow_convert_register(FLOW_FIELD_IPV6_SRC_ADDR, no_conversion);
        return true;
    }();
    (void)started;
}

void per(benchmark::State &state, const char *name, uint64_t count)
{
    // The library multiplies the count by the iterations, divides by the elapsed time and then
    // inverts, which leaves seconds per item. With a count of 256 and 5.12 us an iteration, the
    // counter shows 20 ns.
    state.counters[name] =
        benchmark::Counter((double)count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Eight keys; the constructor repeats this length as a literal, so the two change together.
const uint32_t kKeys[] = {FLOW_FIELD_IPV4_SRC_ADDR, FLOW_FIELD_IPV4_DST_ADDR, FLOW_FIELD_INTF_INPUT,
                          FLOW_FIELD_INTF_OUTPUT,   FLOW_FIELD_TRNS_SRC_PORT, FLOW_FIELD_TRNS_DST_PORT,
                          FLOW_FIELD_MAC_SRC_ADDR,  FLOW_FIELD_MAC_DST_ADDR};
const uint32_t kNonKeys[] = {FLOW_FIELD_CNT_BYTES_LONG, FLOW_FIELD_CNT_PKTS_LONG, FLOW_FIELD_CNT_REP_BYTES_LONG,
                             FLOW_FIELD_CNT_REP_PKTS_LONG};

// ---- Transform ---------------------------------------------------------------------------

struct TransformSetup {
    // The pointers start null because the constructor can return early, and BM_transform tests for
    // that.
    flow_def_master_st *master = nullptr;
    flow_def_template_st *aged_templ = nullptr, *export_templ = nullptr;
    flow_def_st *aged = nullptr, *exported = nullptr;
    flow_transform_t *transform = nullptr;
    // Both hold kRecords records back to back, so record r starts at r times the record size of
    // its own layout.
    std::vector<uint8_t> records, out;
    struct copy {
        uint32_t src, dst, size;
    };
    std::vector<copy> copies;   // the peer's, one per field

    explicit TransformSetup(flow_def_format_func_t layout, const char *name)
    {
        library();
        flow_def_master_create(&master, "bench", name);
        for (uint32_t id : kKeys) flow_def_master_add_key(master, id, 0);
        for (uint32_t id : kNonKeys) flow_def_master_add_non_key(master, id, 0);
        flow_def_template_create(&aged_templ, (std::string(name) + " aged").c_str());
        flow_def_template_create(&export_templ, (std::string(name) + " export").c_str());
        // Only the export template gets a layout function; the aged one keeps the default.
        flow_def_template_set_format_function(export_templ, layout);
        // The order matters: the transform is built from both definitions, and the short circuit
        // skips it when either fails. After a failure the buffers and copies stay empty, which
        // BM_transform_peer sees as a size other than 12.
        if (flow_def_create(&aged, master, aged_templ) != FLOW_STATUS_SUCCESS ||
            flow_def_create(&exported, master, export_templ) != FLOW_STATUS_SUCCESS ||
            flow_transform_create(&transform, aged, exported) != FLOW_STATUS_SUCCESS)
            return;
        for (const uint32_t *ids : {kKeys, kNonKeys}) {
            // The arrays have decayed to pointers here, so the length is picked by address: 8 + 4
            // gives the 12 copies the peer checks for.
            const uint32_t n = ids == kKeys ? 8 : 4;
            for (uint32_t i = 0; i < n; i++) {
                copy c{};
                flow_def_get_field_offset(aged, ids[i], &c.src);
                flow_def_get_field_offset(exported, ids[i], &c.dst);
                flow_def_get_field_size(aged, ids[i], &c.size);
                copies.push_back(c);
            }
        }
        records.resize(kRecords * aged->record_size);
        out.resize(kRecords * exported->record_size);
        // The fixed seed gives the same record bytes on every run.
        std::mt19937 rng(88);
        for (uint8_t &b : records) b = (uint8_t)rng();
    }
};

TransformSetup &transform_setup()
{
    // Built on first use and shared by both transform benchmarks, which read the same records and
    // overwrite the same output.
    static TransformSetup packed(flow_def_packed_formatter, "packed");
    return packed;
}

void BM_transform(benchmark::State &state)
{
    TransformSetup &s = transform_setup();
    // The null test comes first, since aged may itself be null when there is no transform.
    if (s.transform == nullptr || s.aged->record_size != 64) {
        state.SkipWithError("no transform of a 64-byte record");
        return;
    }
    const uint32_t in = s.aged->record_size, outsz = s.exported->record_size;
    for (auto _ : state) {
        for (uint32_t r = 0; r < kRecords; r++) flow_transform(s.transform, &s.records[r * in], &s.out[r * outsz]);
        // Marks the output as used, so the compiler cannot drop the work as dead.
        benchmark::DoNotOptimize(s.out.data());
    }
    state.counters["instructions"] = s.transform->count;
    per(state, "per_record", kRecords);
}
BENCHMARK(BM_transform);

void BM_transform_peer(benchmark::State &state)
{
    TransformSetup &s = transform_setup();
    if (s.copies.size() != 12) {
        state.SkipWithError("no layouts");
        return;
    }
    const uint32_t in = s.aged->record_size, outsz = s.exported->record_size;
    for (auto _ : state) {
        for (uint32_t r = 0; r < kRecords; r++) {
            const uint8_t *src = &s.records[r * in];
            uint8_t *dst = &s.out[r * outsz];
            // Offsets and sizes are read from the table at run time, one memcpy a field.
            for (const TransformSetup::copy &c : s.copies) memcpy(dst + c.dst, src + c.src, c.size);
        }
        benchmark::DoNotOptimize(s.out.data());
    }
    per(state, "per_record", kRecords);
}
BENCHMARK(BM_transform_peer);

// ---- Serialising -------------------------------------------------------------------------

struct SerialSetup {
    flow_def_st *def = nullptr;
    xty_build_st *build = nullptr;
    std::vector<uint8_t> buf, copy_src;
    uint32_t def_len = 0, build_len = 0;

    SerialSetup()
    {
        library();
        def = static_cast<flow_def_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_st)));
        // The structure is cleared before the list is attached; clearing it later would lose the
        // list pointer.
        memset(def, 0, sizeof *def);
        flow_def_field_list_create(&def->field_list);
        for (uint32_t i = 0; i < 30; i++) {
            flow_def_field_st *f = nullptr;
            // The assignment below replaces the whole structure, so it has to come before the
            // append. Its four middle values run from 1, 1, 4, 28 at i = 0 to 146, 2, 4, 144 at i
            // = 29.
            flow_def_field_create(&f);
            *f = flow_def_field_st{{}, 1 + i * 5, 1 + i % 2, 4, 28 + 4 * i, 0};
            flow_def_field_list_add(def->field_list, f, FLOW_DEF_FIELD_LIST_APPEND);
        }
        build = static_cast<xty_build_st *>(kr_heap_alloc(kr_agent_heap, sizeof(xty_build_st)));
        memset(build, 0, sizeof *build);
        for (uint32_t d = 0; d < XTY_DIRECTIONS; d++)
            for (uint32_t l = 0; l < XTY_LAYERS; l++)
                for (uint32_t p = 0; p < XTY_FEATURE_POINTS; p++) {
                    xty_build_program_st *prog = xty_build_program(build, d, l, p);
                    // The size is set first because the allocation and the fill both take it from
                    // here.
                    prog->code_size = 16 * XTY_BUILD_CMD_SIZE;
                    prog->code = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, prog->code_size));
                    memset(prog->code, 0x5A, prog->code_size);
                }
        // Both lengths are asked for only once the contents are complete. They size one buffer,
        // with the definition at 0 and the build straight after it at def_len.
        def_len = kr_nf_flow_def_serialized_len(def);
        build_len = kr_nf_xty_build_serialized_len(build);
        buf.resize(def_len + build_len);
        // Same size as the output, so the plain copy moves exactly as many bytes as the two
        // writers.
        copy_src.assign(buf.size(), 0x33);
    }
};

SerialSetup &serial_setup()
{
    static SerialSetup s;
    return s;
}

void BM_serialise(benchmark::State &state)
{
    SerialSetup &s = serial_setup();
    for (auto _ : state) {
        int rc = kr_nf_flow_def_serialize(s.def, s.buf.data(), (int32_t)s.def_len);
        // Or-ing the results leaves rc zero only if both writers returned zero.
        rc |= kr_nf_xty_build_serialize(s.build, s.buf.data() + s.def_len, (int32_t)s.build_len);
        if (rc != 0) {
            state.SkipWithError("a writer failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(s.buf.data());
    }
    state.counters["bytes"] = (double)s.buf.size();
    // One iteration writes the definition and the build, so the time covers the pair.
    per(state, "per_write", 1);
}
BENCHMARK(BM_serialise);

void BM_serialise_peer(benchmark::State &state)
{
    SerialSetup &s = serial_setup();
    for (auto _ : state) {
        memcpy(s.buf.data(), s.copy_src.data(), s.buf.size());
        benchmark::DoNotOptimize(s.buf.data());
    }
    per(state, "per_write", 1);
}
BENCHMARK(BM_serialise_peer);

}  // namespace
