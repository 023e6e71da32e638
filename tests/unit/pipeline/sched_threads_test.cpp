// Scheduler calls on several processors at once while the operations read the
// counters and change the control words and log switches: every packet and
// context is accounted for, and (under ThreadSanitizer) nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "pipeline_env.h"
#include "vmksim.h"

using namespace pipeline_test;

namespace {

uint32_t set_dest(kr_packet_ctx_t *ctx)
{
    ctx->dest_ltl = kVethB;
    return 0;
}

uint32_t transmit(kr_packet_ctx_t *ctx)
{
    kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    return 0;
}

void run_lists(uint32_t src, int lists, uint32_t per_list)
{
    for (int i = 0; i < lists; i++) {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (uint32_t p = 0; p < per_list; p++) kr_platform_pktlist_enqueue(list, make_pkt(plain_frame(64)), nullptr);
        kr_sched_packet_list(src, list, 0, -1);
        vmk_PktListFree(list);
    }
}

TEST(SchedThreads, ConcurrentListsAndOperations)
{
    scheduler_restart();
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
    kr_sched_register_stage(0, "Ingress", set_dest, nullptr, nullptr);
    kr_sched_register_stage(30, "Egress", nullptr, transmit, nullptr);
    uint64_t live = vmksim_PktLiveCount();
    uint32_t held = pool_in_use();

    constexpr int kWorkers = 4;
    constexpr int kLists = 200;
    std::atomic<bool> done{false};
    std::thread operator_thread([&] {
        uint8_t rec[KR_SCHED_STATS_REC_SIZE];
        uint8_t value[KR_SCHED_VALUE_SIZE];
        for (uint64_t i = 0; !done.load(); i++) {
            EXPECT_EQ(kr_get_sched_stats(0, rec), 0);
            EXPECT_EQ(kr_get_sched_control(0, rec), 0);
            EXPECT_EQ(kr_get_sched_port_info(kVethA, rec), 0);
            kr_put_le64(value, i & 1);
            EXPECT_EQ(kr_set_sched(14, value), 0);   // quick match
            EXPECT_EQ(kr_set_sched(9, value), 0);    // AIPC print (no AIPC port here)
            EXPECT_EQ(kr_set_sched_log(36, value), 0);
            if ((i & 63) == 0) {
                EXPECT_EQ(kr_set_sched(11, value), 0);
            }
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; w++)
        workers.emplace_back([w] { run_lists(w % 2 == 0 ? kVethA : kUplink, kLists, 8); });
    for (std::thread &t : workers) t.join();
    done.store(true);
    operator_thread.join();
    uint8_t off[KR_SCHED_VALUE_SIZE] = {0};
    kr_set_sched_log(0, off);

    EXPECT_EQ(vmksim_PktLiveCount(), live) << "every packet transmitted";
    EXPECT_EQ(pool_in_use(), held) << "every context back";
    // Unlocked counters may lose an increment now and then, never gain one.
    EXPECT_GT(kr_stage_stats[0].calls.load(), 0u);
    EXPECT_LE(kr_stage_stats[0].calls.load(), (uint64_t)kWorkers * kLists * 8);
    EXPECT_LE(kr_sched_stat(KR_STAT_LISTS_IN), (uint64_t)kWorkers * kLists);
    scheduler_restart();
}

// A host with more threads than processors gives several threads one
// processor; their calls overlapped in that processor's two-slot spare cache
// and wrote past it.
TEST(SchedThreads, ThreadsSharingAProcessorKeepItsCachesWhole)
{
    scheduler_restart();
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
    kr_sched_register_stage(0, "Ingress", set_dest, nullptr, nullptr);
    kr_sched_register_stage(30, "Egress", nullptr, transmit, nullptr);
    uint64_t live = vmksim_PktLiveCount();
    uint32_t held = pool_in_use();

    constexpr int kWorkers = 6;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; w++)
        workers.emplace_back([w] {
            ASSERT_TRUE(vmksim_PCPUBindThread(1));
            run_lists(w % 2 == 0 ? kVethA : kUplink, 400, 1 + (uint32_t)w % 3);
        });
    for (std::thread &t : workers) t.join();

    EXPECT_LE(kr_ctx_cache[1].count, 2u);
    EXPECT_EQ(vmksim_PktLiveCount(), live) << "every packet transmitted";
    scheduler_restart();
    EXPECT_EQ(pool_in_use(), held) << "every context back";
}

}  // namespace
