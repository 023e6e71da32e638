// Two processors switching frames at once through kr_sched_packet_list and
// every real stage, on the real port, VLAN, MAC and bridge-domain tables: both
// receive from the same ports and send to the same ports, so the ports'
// receive, transmit and drop counters are shared between them. Every frame
// reaches the ports it must and (under ThreadSanitizer) nothing races; nor
// do the decoders' own counts.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krl2table.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "unit/frame_in/frame_env.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

// Access ports A and B and a trunk T whose NIC tags in hardware, all
// forwarding VLAN 10 (the addresses of the path_ fixtures).
constexpr uint32_t kA = 50, kB = 51, kT = 52;
constexpr uint16_t kVlan = 10;
constexpr uint16_t kForeignVlan = 20;   // no access port takes it
constexpr uint16_t kNoDomainVlan = 30;  // the trunk's, without a bridge domain
constexpr int kThreads = 2;
constexpr int kLists = 150;

int g_device;
// What each processor delivered to A, B and T. Counted apart: a counter the
// two shared would order their work for the race detector.
thread_local uint64_t t_delivered[3];

uint32_t deliver(uint32_t ltl, void *, vmk_PktList list)
{
    t_delivered[ltl - kA] += kr_platform_pktlist_size(list);
    kr_platform_pktlist_free(list);
    return 0;
}

void forwarding_port(uint32_t ltl, uint32_t mode, uint32_t hwbd)
{
    kr_port_entry_t *e = make_port(ltl, mode, mode == KR_PORT_MODE_TRUNK ? 1 : kVlan);
    ASSERT_NE(e, nullptr);
    if (mode == KR_PORT_MODE_TRUNK) {
        ASSERT_EQ(kr_ltl_set_port_mode(ltl, KR_PORT_MODE_TRUNK), 0);
        e->port_mode = KR_PORT_MODE_TRUNK;
        kr_set_trunk_cbl_state(ltl, kVlan, 1);
        e->hw_vlan_tx_cap = 1;
    } else {
        e->cbl_state = 1;
        e->cp_info.cbl_state = 1;
    }
    e->platform_device = &g_device;
    e->transmit_list = deliver;
    uint8_t rec[4];
    kr_put_le32(rec, ltl);
    ASSERT_EQ(kr_add_bd_port(hwbd, rec), 0u);
}

struct Frame {
    std::vector<uint8_t> bytes;
    int32_t tci;
    int copies;
};

vmk_PktList list_of(const std::vector<Frame> &frames)
{
    vmk_PktList list = nullptr;
    EXPECT_EQ(kr_platform_pktlist_init(&list), 0);
    for (const Frame &f : frames)
        for (int i = 0; i < f.copies; i++) kr_platform_pktlist_enqueue(list, make_pkt(f.bytes, f.tci), nullptr);
    return list;
}

void send(uint32_t src, const std::vector<Frame> &frames)
{
    vmk_PktList list = list_of(frames);
    kr_sched_packet_list(src, list, 0, -1);
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
    vmk_PktListFree(list);
}

uint64_t word(const uint64_t &field) { return kr_word_get(field); }

TEST(FramePathThreads, TwoProcessorsShareThePortsAndTheirCounters)
{
    kr_pvlan_table_init(0, nullptr);
    uint32_t bd = make_bd(kVlan, kVlan, 0);
    ASSERT_NE(bd, 0u);
    forwarding_port(kA, KR_PORT_MODE_ACCESS, bd);
    forwarding_port(kB, KR_PORT_MODE_ACCESS, bd);
    forwarding_port(kT, KR_PORT_MODE_TRUNK, bd);

    // Every address known before the processors start.
    send(kB, {{pcap_frame("path_b_to_a"), -1, 1}});
    send(kT, {{pcap_frame("path_t_to_a"), kVlan, 1}});
    send(kA, {{pcap_frame("path_a_to_b"), -1, 1}});
    kr_cache_cleanup();
    uint64_t live = vmksim_PktLiveCount();
    uint64_t pool = kr_packet_pool->total_objects - kr_packet_pool->avail_objects;
    kr_port_entry_t *a = kr_get_ltl_port_entry(kA), *b = kr_get_ltl_port_entry(kB), *t = kr_get_ltl_port_entry(kT);
    const uint64_t a_rx = word(a->rx_packets), a_drops = word(a->rx_drops), t_drops = word(t->rx_drops);
    const uint64_t b_tx = word(b->tx_packets), t_tx = word(t->tx_packets);

    // From A: frames tagged with a VLAN the access port refuses (receive
    // drops), unicast to B and to T, broadcasts (to B and T). From T: frames
    // of a VLAN without a bridge domain (receive drops at ingress), tagged
    // unicast to A.
    const std::vector<Frame> from_a = {{pcap_frame("path_a_to_b"), kForeignVlan, 2},
                                       {pcap_frame("path_a_to_b"), -1, 8},
                                       {pcap_frame("path_a_to_t"), -1, 4},
                                       {pcap_frame("path_bcast_a"), -1, 2}};
    const std::vector<Frame> from_t = {{pcap_frame("path_t_to_a"), kNoDomainVlan, 2},
                                       {pcap_frame("path_t_to_a"), kVlan, 4}};
    uint64_t delivered[3] = {};
    std::mutex delivered_lock;
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; w++)
        threads.emplace_back([&, w] {
            ASSERT_TRUE(vmksim_PCPUBindThread((vmk_PCPUID)(w + 1)));
            for (int i = 0; i < kLists; i++) {
                send(kA, from_a);
                send(kT, from_t);
            }
            std::lock_guard<std::mutex> g(delivered_lock);
            for (int p = 0; p < 3; p++) delivered[p] += t_delivered[p];
        });
    for (std::thread &th : threads) th.join();
    kr_cache_cleanup();

    const uint64_t lists = (uint64_t)kThreads * kLists;
    EXPECT_EQ(delivered[kB - kA], lists * (8 + 2));
    EXPECT_EQ(delivered[kT - kA], lists * (4 + 2));
    EXPECT_EQ(delivered[0], lists * 4);
    EXPECT_EQ(vmksim_PktLiveCount(), live) << "every packet sent or freed";
    EXPECT_EQ(kr_packet_pool->total_objects - kr_packet_pool->avail_objects, pool) << "every context back";

    // Unlocked counters may lose an increment when two processors raise the
    // same one at once, never gain one.
    auto within = [](uint64_t got, uint64_t most) { return got > 0 && got <= most; };
    EXPECT_TRUE(within(word(a->rx_packets) - a_rx, lists * 14));
    EXPECT_TRUE(within(word(a->rx_drops) - a_drops, lists * 2));
    EXPECT_TRUE(within(word(t->rx_drops) - t_drops, lists * 2));
    EXPECT_TRUE(within(word(b->tx_packets) - b_tx, lists * 10));
    EXPECT_TRUE(within(word(t->tx_packets) - t_tx, lists * 6));

    bridge_rtflush(&ft, 0xff, (uint16_t)bd);
}

// The decoders count the contexts that reach them without a header pointer,
// to report one in a million: every processor raises the same counts.
TEST(FramePathThreads, DecodersShareTheirReportCounts)
{
    const std::vector<uint8_t> frame = pcap_frame("udp_64");
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; w++)
        threads.emplace_back([&, w] {
            ASSERT_TRUE(vmksim_PCPUBindThread((vmk_PCPUID)(w + 1)));
            kr_packet_ctx_t *ctx = ctx_for(make_pkt(frame), kA);
            ASSERT_NE(ctx, nullptr);
            // Both decode at the same time, with nothing in between that
            // would order their work for the race detector.
            ready.fetch_add(1);
            while (ready.load(std::memory_order_relaxed) < kThreads) {
            }
            for (int i = 0; i < 20000; i++) {
                ctx->l3_valid = KR_L3_VALID_IPV4;
                ctx->h.raw = nullptr;
                kr_th_decode_encap(ctx);
                EXPECT_EQ(ctx->l4_valid, 0);
            }
            drop_ctx(ctx);
        });
    for (std::thread &th : threads) th.join();
}

}  // namespace
