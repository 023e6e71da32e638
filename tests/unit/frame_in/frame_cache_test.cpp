// The scheduler's context caches: spares, persistent contexts on the
// virtual clock, and the persistent active context.
#include <gtest/gtest.h>

#include <vector>

#include "frame_env.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

constexpr uint32_t kPortA = 22;
constexpr uint32_t kPortB = 23;
constexpr uint32_t kNoLearn = 12;

std::vector<uint32_t> g_group_sizes;
uint32_t g_lisp_flags = 0;

uint32_t decide(kr_packet_ctx_t *ctx)
{
    ctx->dest_ltl = 60;
    ctx->lisp_flags |= g_lisp_flags;
    return 0;
}
uint32_t pass(kr_packet_ctx_t *) { return 0; }
uint32_t transmit(kr_packet_ctx_t *ctx)
{
    g_group_sizes.push_back(ctx->list_pkts);
    kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    return 0;
}

uint32_t pool_in_use() { return kr_packet_pool->total_objects - kr_packet_pool->avail_objects; }

class FrameCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        kr_cache_cleanup();
        kr_scheduler_exit();
        ASSERT_EQ(kr_scheduler_init(), 0);
        for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
        kr_sched_register_stage(7, "Decide", decide, nullptr, nullptr);
        kr_sched_register_stage(30, "Send", pass, transmit, nullptr);
        kr_sched_stats_clear();
        g_group_sizes.clear();
        g_lisp_flags = 0;
        for (uint32_t ltl : {kPortA, kPortB}) make_port(ltl, KR_PORT_MODE_TRUNK, 1);
        make_port(kNoLearn, KR_PORT_MODE_TRUNK, 1);
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000000));
        held_ = pool_in_use();
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        kr_cache_cleanup();
        EXPECT_EQ(pool_in_use(), held_) << "contexts leaked";
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        vmksim_ClockUseReal();
        for (uint32_t ltl : {kPortA, kPortB, kNoLearn}) kr_destroy_port(ltl, nullptr);
        kr_scheduler_exit();
        kr_scheduler_init();
    }
    static void run(uint32_t src, uint32_t count = 1, uint32_t src_stage = 0)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (uint32_t i = 0; i < count; i++)
            kr_platform_pktlist_enqueue(list, make_pkt(pcap_frame("tcp_a"), 10), nullptr);
        kr_sched_packet_list(src, list, src_stage, src_stage != 0 ? 10 : -1);
        vmk_PktListFree(list);
    }
    uint32_t held_ = 0;
    uint64_t live_ = 0;
};

TEST_F(FrameCache, PersistentContextLivesAThirtySecondOfASecond)
{
    run(kPortA);
    ASSERT_NE(kr_static_contexts[0], nullptr);
    kr_packet_ctx_t *kept = kr_static_contexts[0];
    EXPECT_EQ(kept->list_pkts, 0u);
    EXPECT_EQ(kept->platform_pkt, nullptr);

    vmksim_ClockAdvance(10000);
    run(kPortA);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PERSIST_ALLOCATED), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_QUICK_MATCHES), 1u) << "the frame joined the kept context";
    EXPECT_EQ(kr_static_contexts[0], kept) << "reuse keeps the context";

    // Reuse does not renew the stamp: 40 ms after it first persisted it expires.
    vmksim_ClockAdvance(30000);
    run(kPortA);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PERSIST_EXPIRED), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PERSIST_ALLOCATED), 1u);
    EXPECT_EQ(g_group_sizes, (std::vector<uint32_t>{1, 1, 1}));
}

TEST_F(FrameCache, WhoTakesAPersistentContext)
{
    // Another port releases it.
    run(kPortA);
    run(kPortB);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PERSIST_EXPIRED), 1u);
    EXPECT_EQ(kr_static_contexts[0]->src_ltl, kPortB);

    // A re-scheduled list and a list of a source that never groups leave it alone.
    kr_packet_ctx_t *kept = kr_static_contexts[0];
    kr_sched_stats_clear();
    run(kPortB, 1, 4);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PERSIST_ALLOCATED) + kr_sched_stat(KR_STAT_PERSIST_EXPIRED), 0u);
    kept = kr_static_contexts[0];
    run(kNoLearn);
    EXPECT_EQ(kr_sched_stat(KR_STAT_PERSIST_ALLOCATED) + kr_sched_stat(KR_STAT_PERSIST_EXPIRED), 0u);
    EXPECT_NE(kept, nullptr);

    // A context marked not to persist is released at the end of its call.
    kr_cache_cleanup();
    kr_sched_register_stage(7, "Decide", [](kr_packet_ctx_t *ctx) {
        ctx->sched_state = 3;
        return decide(ctx);
    }, nullptr, nullptr);
    run(kPortA);
    EXPECT_EQ(kr_static_contexts[0], nullptr);
    EXPECT_EQ(kr_ctx_cache[0].count, 1u);
}

TEST_F(FrameCache, SparesHoldTwoContexts)
{
    std::vector<kr_packet_ctx_t *> ctxs;
    for (int i = 0; i < 3; i++) ctxs.push_back(kr_alloc_packet_context());
    uint32_t in_use = pool_in_use();
    for (kr_packet_ctx_t *c : ctxs) kr_sched_release_context(0, c);
    EXPECT_EQ(kr_ctx_cache[0].count, 2u);
    EXPECT_EQ(pool_in_use(), in_use - 1) << "the third goes back to the pool";
    kr_packet_ctx_t *spare = kr_sched_take_spare(0);
    EXPECT_EQ(spare, ctxs[1]);
    EXPECT_EQ(kr_ctx_cache[0].count, 1u);
    kr_free_packet(spare);

    // A processor without a cache entry keeps nothing.
    kr_packet_ctx_t *c = kr_alloc_packet_context();
    kr_sched_release_context(KR_SCHED_MAX_CPUS, c);
    EXPECT_EQ(kr_sched_take_spare(KR_SCHED_MAX_CPUS), nullptr);
    EXPECT_EQ(pool_in_use(), in_use - 2);
}

TEST_F(FrameCache, PersistentActiveContextNobodyJoinsIsReleased)
{
    // A group prepared for segment encapsulation that waits on the active
    // list leaves a packet-less copy for the next list of a segment port.
    kr_port_entry_t *seg = kr_get_ltl_port_entry(kPortA);
    seg->seg_id = 5000;
    g_lisp_flags = 1u << 8;
    kr_sched_register_stage(7, "Decide", [](kr_packet_ctx_t *ctx) {
        decide(ctx);
        return 2u;   // waits for group work
    }, nullptr, nullptr);
    run(kPortA);
    ASSERT_NE(kr_static_active_contexts[0], nullptr);
    EXPECT_EQ(kr_static_active_contexts[0]->sched_state, 2);
    EXPECT_EQ(kr_static_active_contexts[0]->list_pkts, 0u);

    // Each next list brings a frame that does not join it: the reused copy
    // reaches the split without packets and must go back, not be lost.
    uint32_t before = pool_in_use();
    kr_sched_register_stage(7, "Decide", decide, nullptr, nullptr);
    g_lisp_flags = 0;
    for (int i = 0; i < 20; i++) {
        vmksim_ClockAdvance(1000);
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        kr_platform_pktlist_enqueue(list, make_pkt(pcap_frame("udp_64"), 10), nullptr);
        kr_sched_packet_list(kPortA, list, 0, -1);
        vmk_PktListFree(list);
    }
    EXPECT_EQ(kr_sched_stat(KR_STAT_PERSIST_ALLOCATED), 20u);
    // The copy, the last persistent context and two spares at most.
    EXPECT_LE(pool_in_use(), before + 3);
    seg->seg_id = 0;
}

}  // namespace
