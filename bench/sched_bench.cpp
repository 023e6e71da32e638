// The packet-list scheduler alone: lists of 1, 32 and 256 frames from one
// port through two trivial stages (stage 0 sets the destination, the list
// stage of 30 takes the group's packets back for the next run). No grouping
// and no context cache: every frame gets a context of its own. Reports the
// time per frame; the base line of the frame path's benchmark.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_dp_env.h"
#include "kr_bytes.h"
#include "kr_platform_dp.h"
#include "krporttable.h"
#include "krsched.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kSrc = 50;
constexpr uint32_t kDest = 60;
vmk_PktList g_recycle = nullptr;

uint32_t set_dest(kr_packet_ctx_t *ctx)
{
    ctx->dest_ltl = kDest;
    return 0;
}

uint32_t take_back(kr_packet_ctx_t *ctx)
{
    kr_platform_pktlist_append(g_recycle, ctx->pktlist);
    ctx->platform_pkt = nullptr;
    return 0;
}

void fail(const char *what)
{
    fprintf(stderr, "sched_bench: %s failed\n", what);
    exit(1);
}

// The data path as far as the scheduler needs it, started once.
void start_data_path(void)
{
    bench::dp_start({.program = "sched_bench", .packets = true, .scheduler = true});
    for (uint32_t ltl : {kSrc, kDest}) {
        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_VIRT);
        if (kr_create_port(ltl, type) != 0) fail("kr_create_port");
    }
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
    kr_sched_register_stage(0, "Ingress", set_dest, nullptr, nullptr);
    kr_sched_register_stage(30, "Egress", nullptr, take_back, nullptr);
    if (kr_platform_pktlist_init(&g_recycle) != 0) fail("kr_platform_pktlist_init");
}

void BM_SchedPacketList(benchmark::State &state)
{
    static bool started = false;
    if (!started) {
        start_data_path();
        started = true;
    }
    uint32_t frames = (uint32_t)state.range(0);
    std::vector<uint8_t> frame(64, 0x5a);
    vmk_PktList list = nullptr;
    if (kr_platform_pktlist_init(&list) != 0) fail("kr_platform_pktlist_init");
    for (uint32_t i = 0; i < frames; i++)
        kr_platform_pktlist_enqueue(list, vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), 64, 0), nullptr);
    for (auto _ : state) {
        kr_sched_packet_list(kSrc, list, 0, -1);
        kr_platform_pktlist_append(list, g_recycle);
    }
    if (kr_platform_pktlist_size(list) != frames) state.SkipWithError("frames lost on the way");
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["time_per_frame"] =
        benchmark::Counter((double)state.iterations() * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
}
BENCHMARK(BM_SchedPacketList)->Arg(1)->Arg(32)->Arg(256);

}  // namespace
