// The recording test stages of sched_stages.h.
#include "sched_stages.h"

#include <utility>

#include "pipeline_env.h"

namespace pipeline_test {

// Lets a test case supply lambdas for the scheduler's stage table, whose rows take plain function
// pointers. Each row gets its own trampoline, which records the call in the shared `stages` object
// and then runs the case's function or a default. A case calls use() first, sets its functions
// next, then sends frames with run_list() and compares trace().
TestStages stages;

namespace {

// The row number is a template argument because the scheduler passes only the context, which does
// not tell the trampoline its row.
template <uint32_t S>
uint32_t func_tramp(kr_packet_ctx_t *ctx)
{
    stages.calls.push_back("s" + std::to_string(S));
    return stages.func[S] ? stages.func[S](ctx) : KR_STAGE_CONTINUE;
}

template <uint32_t S>
uint32_t list_tramp(kr_packet_ctx_t *ctx)
{
    stages.calls.push_back("l" + std::to_string(S));
    // A case's own function replaces the default below, so for row 30 it must dispose of the
    // packets itself.
    if (stages.list[S]) return stages.list[S](ctx);
    if (S == 30) {
        // Recorded before the free, while the list can still be counted.
        stages.calls.push_back("tx " + std::to_string(ctx->dest_ltl) + " " +
                               std::to_string(kr_platform_pktlist_size(ctx->pktlist)));
        kr_platform_pktlist_free(ctx->pktlist);
        ctx->platform_pkt = nullptr;
    }
    return 0;
}

template <uint32_t S>
void mid_tramp(kr_packet_ctx_t *ctx, kr_ctx_list_t *active)
{
    stages.calls.push_back("m" + std::to_string(S));
    if (stages.mid[S])
        stages.mid[S](ctx, active);
    else
        kr_ctx_list_append(active, ctx);
}

template <uint32_t... S>
constexpr auto make_table(std::integer_sequence<uint32_t, S...>)
{
    struct Table {
        kr_stage_func_t func[sizeof...(S)];
        kr_stage_listfunc_t list[sizeof...(S)];
        kr_stage_midfunc_t mid[sizeof...(S)];
    };
    // The pack runs from 0 to KR_MAX_STAGES - 1, so func[7] is func_tramp<7>.
    return Table{{&func_tramp<S>...}, {&list_tramp<S>...}, {&mid_tramp<S>...}};
}

const auto tramps = make_table(std::make_integer_sequence<uint32_t, KR_MAX_STAGES>{});

}  // namespace

void TestStages::clear()
{
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++) {
        func[s] = nullptr;
        list[s] = nullptr;
        mid[s] = nullptr;
    }
    calls.clear();
}

void TestStages::use(std::initializer_list<uint32_t> per_packet, std::initializer_list<uint32_t> lists,
                     std::initializer_list<uint32_t> middle)
{
    // Drops functions set earlier, so a case assigns its own after use().
    clear();
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
    kr_stage_func_t f[KR_MAX_STAGES] = {};
    kr_stage_listfunc_t l[KR_MAX_STAGES] = {};
    kr_stage_midfunc_t m[KR_MAX_STAGES] = {};
    for (uint32_t s : per_packet) f[s] = tramps.func[s];
    for (uint32_t s : lists) l[s] = tramps.list[s];
    for (uint32_t s : middle) m[s] = tramps.mid[s];
    // One call per row with all three slots, since registering a row again replaces them: row 30
    // is often both per-packet and list stage.
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++)
        if (f[s] || l[s] || m[s]) kr_sched_register_stage(s, ("Test" + std::to_string(s)).c_str(), f[s], l[s], m[s]);
    // Removing empty rows logs warnings, which would upset a case's log counts.
    log_clear();
}

std::string TestStages::trace() const
{
    std::string out;
    for (const std::string &c : calls) out += (out.empty() ? "" : " ") + c;
    return out;
}

void run_list(uint32_t src_ltl, uint32_t count, uint32_t len, uint32_t src_stage, int32_t tci)
{
    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) return;
    for (uint32_t i = 0; i < count; i++) {
        std::vector<uint8_t> frame = plain_frame(len, (uint8_t)i);
        // A source MAC of its own: no two frames of the list group.
        if (len >= 12) frame[11] = (uint8_t)(frame[11] + i);
        kr_platform_pktlist_enqueue(list, make_pkt(frame), nullptr);
    }
    kr_sched_packet_list(src_ltl, list, src_stage, tci);
    vmk_PktListFree(list);
}

}  // namespace pipeline_test
