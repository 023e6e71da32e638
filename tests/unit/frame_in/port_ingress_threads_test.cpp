// Frames from a port through the scheduler on several threads while an
// operation sets and clears the port's ingress stage and parse bits, as the
// feature bindings do: the frames read those words without a race
// (ThreadSanitizer), and once the operation stops each frame runs exactly
// the stages it left.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame_env.h"
#include "krbd.h"
#include "krportvlan.h"
#include "krsched.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

constexpr uint32_t kVport = 50;
constexpr uint32_t kProbeStage = 9;
constexpr uint32_t kParseCheck = 0x1;   // the ingress parse's basic check

std::atomic<uint64_t> g_probed{0};

uint32_t probe(kr_packet_ctx_t *)
{
    g_probed.fetch_add(1, std::memory_order_relaxed);
    return KR_STAGE_CONTINUE;
}
uint32_t pass(kr_packet_ctx_t *) { return KR_STAGE_CONTINUE; }
uint32_t release(kr_packet_ctx_t *ctx)
{
    kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    return 0;
}

// 'n' frames from kVport in one list through the scheduler.
void run(const std::vector<uint8_t> &frame, int n)
{
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    for (int i = 0; i < n; i++) kr_platform_pktlist_enqueue(list, make_pkt(frame), nullptr);
    kr_sched_packet_list(kVport, list, 0, -1);
    vmk_PktListFree(list);
}

TEST(PortIngressThreads, FramesTakeTheStageAndParseBitsWhileTheyChange)
{
    kr_scheduler_exit();
    ASSERT_EQ(kr_scheduler_init(), 0);
    for (uint32_t s = 1; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
    kr_sched_register_stage(kProbeStage, "Probe", probe, nullptr, nullptr);
    kr_sched_register_stage(30, "Send", pass, release, nullptr);
    // Each frame through the ingress stage, none replayed from the cache.
    kr_sched_control.persist_enabled.store(0);
    kr_pvlan_table_init(0, nullptr);
    const uint32_t bd10 = make_bd(10, 10, 0);
    ASSERT_NE(bd10, 0u);
    kr_port_entry_t *port = make_port(kVport, KR_PORT_MODE_ACCESS, 10);
    ASSERT_NE(port, nullptr);
    port->cbl_state = KR_CBL_FWD;
    const uint64_t live = vmksim_PktLiveCount();
    const std::vector<uint8_t> frame = pcap_frame("udp_64");

    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int w = 0; w < 3; w++)
        senders.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) run(frame, 4);
        });
    std::atomic_ref<uint32_t> stages(port->ingress_stages), parse(port->ingress_parse);
    for (int round = 0; round < 3000; round++) {
        stages.fetch_or(1u << kProbeStage, std::memory_order_relaxed);
        parse.fetch_or(kParseCheck, std::memory_order_relaxed);
        stages.fetch_and(~(1u << kProbeStage), std::memory_order_relaxed);
        parse.fetch_and(~kParseCheck, std::memory_order_relaxed);
    }
    stop = true;
    for (std::thread &t : senders) t.join();

    // (Equal frames of one list run the stages once, as a group.)
    g_probed = 0;
    run(frame, 1);
    EXPECT_EQ(g_probed.load(), 0u) << "the stage's bit cleared";
    stages.fetch_or(1u << kProbeStage, std::memory_order_relaxed);
    run(frame, 1);
    EXPECT_EQ(g_probed.load(), 1u) << "the stage's bit set";
    EXPECT_EQ(vmksim_PktLiveCount(), live) << "packets leaked";

    kr_destroy_port(kVport, nullptr);
    uint32_t destroyer = KR_BD_CREATOR_AGENT;
    kr_bd_destroy(bd10, &destroyer, 0);
    kr_scheduler_exit();
    kr_scheduler_init();
}

}  // namespace
