// Stages walking paths on several threads while the operations rewrite the
// nodes (697), the paths (698) and the bindings (456), the ARP cache answers
// and the node timer fires on the driven clock, and the MAC table asks
// whether a MAC it learns is a node's: no walk crashes or reads a torn
// field, no race (ThreadSanitizer), no lock taken against its rank.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

constexpr uint32_t kPorts[] = {50, 51, 52, 53};
constexpr uint16_t kNodes = 12;

class SdpThreads : public Sdp {};

TEST_F(SdpThreads, WalksWhileEverythingIsRewritten)
{
    for (uint32_t ltl : kPorts) ASSERT_NE(port(ltl), nullptr);
    for (uint16_t i = 1; i <= kNodes; i++)
        if (i % 3 != 0) arp_knows(10, ip4(10, 3, 0, i), mac_of(7));
    for (uint16_t i = 1; i <= kNodes; i++)
        ASSERT_EQ(cfg({.index = i, .l3 = (uint8_t)(i % 3 == 0), .ip = ip4(10, 3, 0, i), .type = (uint8_t)(i % 7),
                       .failmode = (uint8_t)(i & 1), .bd = (uint16_t)(i % 3 == 0 ? 0 : 10)}),
                  0u);
    for (uint16_t p = 1; p <= 4; p++) ASSERT_EQ(define({.index = p, .svcs = {{p}, {(uint16_t)(p + 4)}, {300}}}), 0u);
    for (uint32_t k = 0; k < 4; k++) ASSERT_EQ(bind(kPorts[k], (uint16_t)(k + 1)), 0);
    const uint64_t violations = vmksim_LockViolations();

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> walks{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; w++) {
        threads.emplace_back([&, w] {
            uint32_t n = (uint32_t)w;
            while (!stop.load(std::memory_order_relaxed)) {
                n = n * 1103515245u + 12345u;
                const bool ingress = (n >> 8) & 1;
                kr_packet_ctx_t ctx{};
                uint8_t block[43] = {};
                kr_vns_sdp_result_t result{};
                ctx.src_ltl = kPorts[(n >> 4) & 3];
                ctx.dest_ltl = kPorts[(n >> 6) & 3];
                ctx.vns_counters = block;
                ctx.vns_result = &result;
                const Mac d = mac_of(n & 7 ? 0x99 : 7);
                memcpy(ctx.dmac, d.data(), 6);
                memcpy(ctx.smac, d.data(), 6);
                if (kr_vns_update_vsnindex(&ctx, ingress) != 0) continue;
                uint32_t drop = 0;
                const int rc = kr_vns_sdp_svcpath_validate_vsn(&ctx, ingress, &drop);
                ASSERT_TRUE(rc == 0 || rc == -1);
                ASSERT_LE(drop, 1u);
                if (rc == 0) {
                    ASSERT_TRUE(ctx.vsn_index >= 1 && ctx.vsn_index <= 255) << ctx.vsn_index;
                }
                ASSERT_LE(ctx.vns_num_svcs, 4);
                kr_vns_sdp_next_vsn(&ctx, ingress);
                walks.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // Nodes: their bridge domain, mode, type and fail mode change; some are
    // deleted and configured again.
    threads.emplace_back([&] {
        for (uint32_t round = 0; !stop.load(std::memory_order_relaxed); round++) {
            const uint16_t i = (uint16_t)(1 + round % kNodes);
            if (round % 5 == 0) {
                (void)cfg({.index = i, .valid = 0});
                continue;
            }
            (void)cfg({.index = i, .l3 = (uint8_t)(round % 4 == 0), .ip = ip4(10, 3, (round >> 4) & 1, i),
                       .type = (uint8_t)(round % 7), .failmode = (uint8_t)(round & 1),
                       .bd = (uint16_t)(round % 4 == 0 ? 0 : (round & 2 ? 10 : 20))});
        }
    });
    // Paths: their services (one past the table) and their number change.
    threads.emplace_back([&] {
        for (uint32_t round = 0; !stop.load(std::memory_order_relaxed); round++) {
            const uint16_t p = (uint16_t)(1 + round % 4);
            std::vector<svc> svcs;
            for (uint32_t k = 0; k < round % 5; k++) svcs.push_back({(uint16_t)(k == 3 ? 300 : 1 + (round + k) % kNodes)});
            (void)define({.index = p, .svcs = svcs, .single = (uint8_t)(round & 1), .pellam = (uint8_t)(round % 3),
                          .valid = (uint8_t)(round % 9 != 0)});
        }
    });
    // Bindings come and go.
    threads.emplace_back([&] {
        for (uint32_t round = 0; !stop.load(std::memory_order_relaxed); round++)
            (void)bind(kPorts[round & 3], (uint16_t)(1 + (round >> 2) % 4), round & 4 ? 8 : 7);
    });
    // The ARP cache answering and forgetting.
    threads.emplace_back([&] {
        for (uint32_t round = 0; !stop.load(std::memory_order_relaxed); round++) {
            const uint16_t i = (uint16_t)(1 + round % kNodes);
            arp_notify(round & 1 ? 26 : 25, 10, ip4(10, 3, 0, i), mac_of(round & 0xFF), 1, &vsn(i));
        }
    });
    // The MAC table's question while it learns.
    std::atomic<uint64_t> node_macs{0};
    threads.emplace_back([&] {
        for (uint32_t round = 0; !stop.load(std::memory_order_relaxed); round++)
            if (kr_vns_sdp_is_node_mac((uint16_t)(round & 1 ? 10 : 20), mac_of(round & 0xFF).data()))
                node_macs.fetch_add(1, std::memory_order_relaxed);
    });
    // The node timer: eight node periods.
    for (int k = 0; k < 8 * (int)kNodePeriodTicks; k++) ASSERT_TRUE(vmksim_ClockAdvance(kTickUs));
    // A loaded machine may give a reader no turn within the clock's rounds:
    // the threads go on, within a bound, until each has seen what it is for.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((walks.load() <= 1000 || node_macs.load() == 0) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.store(true);
    for (std::thread &t : threads) t.join();
    EXPECT_GT(walks.load(), 1000u);
    EXPECT_GT(node_macs.load(), 0u) << "the resolved MACs the ARP cache gave were seen as nodes'";
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
}

}  // namespace
