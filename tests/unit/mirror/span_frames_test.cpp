// Mirroring copies through the frame path: receive and transmit sessions on
// real ports, copies that reach their destination ports from LTL 3, the
// destinations' own traffic dropped, VLAN filters, the re-injection mark,
// copies that are never mirrored again, and the per-packet path.
#include <gtest/gtest.h>

#include <algorithm>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krdatapath.h"
#include "krl2table.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "krsched_single.h"
#include "mirror_env.h"
#include "rq9v.h"
#include "vmksim.h"

using namespace mirror_test;

namespace {

// A and B carry VLAN 10's traffic; D and E are mirroring destinations (D in
// VLAN 10's domain, E in no domain).
constexpr uint32_t kA = 50, kB = 51, kD = 60, kE = 61;
constexpr uint16_t kVlan = 10;
uint32_t g_bd = 0;

uint64_t pool_in_use() { return kr_packet_pool->total_objects - kr_packet_pool->avail_objects; }

class Frames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kr_pvlan_table_init(0, nullptr);
        span_start();
        g_bd = make_bd(kVlan, kVlan, 0);
        ASSERT_NE(g_bd, 0u);
        access_port(kA, kVlan, g_bd);
        access_port(kB, kVlan, g_bd);
        access_port(kD, kVlan, g_bd);
        access_port(kE, kVlan, 0);
    }
    static void TearDownTestSuite() { span_stop(); }
    void SetUp() override
    {
        bridge_rtflush(&ft, 0xff, (uint16_t)g_bd);
        kr_cache_cleanup();
        sent().clear();
        live_ = vmksim_PktLiveCount();
        pool_ = pool_in_use();
    }
    void TearDown() override
    {
        kr_span_cleanup(0);
        kr_cache_cleanup();
        wyr_do_packet_list = 1;
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        EXPECT_EQ(pool_in_use(), pool_) << "contexts leaked";
    }
    // The ports that were handed exactly 'frame', in LTL order, once each.
    static std::vector<uint32_t> receivers_of(const std::vector<uint8_t> &frame)
    {
        std::vector<uint32_t> out;
        for (const Sent &s : sent())
            if (s.bytes == frame) out.push_back(s.ltl);
        std::sort(out.begin(), out.end());
        return out;
    }
    uint64_t live_ = 0, pool_ = 0;
};

TEST_F(Frames, ReceiveAndTransmitCopiesReachTheDestinationPorts)
{
    const std::vector<uint8_t> a_to_b = pcap_frame("path_a_to_b");
    struct Case {
        const char *name;
        uint32_t src_port, dir;
        std::vector<uint32_t> dests;
        std::vector<uint32_t> receivers;   // of the frame, copies included
    } cases[] = {
        // D is in the domain too but takes nothing but copies.
        {"receive on A to D", kA, KR_SPAN_DIR_RX, {kD}, {kB, kD}},
        {"receive on A to D and E", kA, KR_SPAN_DIR_RX, {kD, kE}, {kB, kD, kE}},
        // D, no destination now, is flooded as any member.
        {"transmit on B to E", kB, KR_SPAN_DIR_TX, {kE}, {kB, kD, kE}},
        {"both directions of A: only what A receives here", kA, KR_SPAN_DIR_BI, {kE}, {kB, kD, kE}},
        {"receive on B: nothing B receives", kB, KR_SPAN_DIR_RX, {kE}, {kB, kD}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_span_cleanup(0);
        sent().clear();
        local_session(1, c.dests, {c.src_port}, c.dir);
        send(kA, a_to_b);
        EXPECT_EQ(receivers_of(a_to_b), c.receivers);
        EXPECT_EQ(sent().size(), c.receivers.size()) << "nothing else sent";
    }
}

// A local copy of a large TCP packet with an open checksum leaves as the
// packet itself does: whole, with its MSS and checksum left to the
// destination port, whose backend or card cuts it into the wire's segments.
TEST_F(Frames, LocalCopiesOfALargePacketLeaveAsThePacketDoes)
{
    local_session(1, {kE}, {kA}, KR_SPAN_DIR_RX);
    const uint8_t to_b[6] = {0x02, 0, 0, 0, 0, 0x0b}, from_a[6] = {0x02, 0, 0, 0, 0, 0x0a};
    const std::vector<uint8_t> f = large_tcp_frame(to_b, from_a, 1448, 20);
    vmk_PktHandle *pkt = make_pkt(f);
    ASSERT_EQ(vmk_PktSetLargeTcpPacket(pkt, 1448), VMK_OK);
    ASSERT_EQ(vmk_PktSetMustCsum(pkt), VMK_OK);
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    kr_platform_pktlist_enqueue(list, pkt, nullptr);
    kr_sched_packet_list(kA, list, 0, -1);
    vmk_PktListFree(list);
    EXPECT_EQ(receivers_of(f), (std::vector<uint32_t>{kB, kD, kE})) << "flooded to B and D, copied to E";
    for (const Sent &s : sent()) {
        SCOPED_TRACE(s.ltl);
        EXPECT_EQ(s.mss, 1448u);
        EXPECT_TRUE(s.must_csum);
    }
}

TEST_F(Frames, EachReceiveSessionMakesItsOwnCopy)
{
    const std::vector<uint8_t> a_to_b = pcap_frame("path_a_to_b");
    local_session(1, {kD}, {kA}, KR_SPAN_DIR_RX);
    local_session(2, {kE}, {kA}, KR_SPAN_DIR_RX);
    local_session(3, {kE}, {kA}, KR_SPAN_DIR_TX);   // A transmits nothing here
    send(kA, a_to_b);
    EXPECT_EQ(receivers_of(a_to_b), (std::vector<uint32_t>{kB, kD, kE}));
    EXPECT_EQ(sent().size(), 3u);
}

// A destination port that is itself mirrored: the copies it is handed come
// from LTL 3 and are not mirrored again; what it receives from the network
// is mirrored and then dropped.
TEST_F(Frames, CopiesAreNeverMirroredAgain)
{
    const std::vector<uint8_t> a_to_b = pcap_frame("path_a_to_b");
    local_session(1, {kE}, {kA}, KR_SPAN_DIR_RX);
    local_session(2, {kD}, {kE}, KR_SPAN_DIR_BI);
    send(kA, a_to_b);
    EXPECT_EQ(receivers_of(a_to_b), (std::vector<uint32_t>{kB, kE})) << "E's copy is no frame E transmits";

    sent().clear();
    const uint64_t drops = kr_get_ltl_port_entry(kE)->rx_drops;
    send(kE, a_to_b);
    EXPECT_EQ(receivers_of(a_to_b), (std::vector<uint32_t>{kD})) << "mirrored, not switched";
    EXPECT_EQ(kr_get_ltl_port_entry(kE)->rx_drops, drops + 1);

    // A frame switched towards a marked destination is mirrored there and
    // dropped.
    sent().clear();
    ASSERT_EQ(kr_span_add_source(1, src_rec(kD, KR_SPAN_DIR_TX).data()), 0u);
    send(kA, a_to_b);
    EXPECT_EQ(receivers_of(a_to_b), (std::vector<uint32_t>{kB, kE, kE}));
}

// The copy decisions of one frame, by VLAN filter and mark.
TEST_F(Frames, FiltersAndMarksDecideEachCopy)
{
    ASSERT_EQ(kr_add_span_data(0, span_data(1, 0, 0).data()), 0u);
    ASSERT_EQ(kr_span_add_dest(1, dst_rec(kE).data()), 0u);
    ASSERT_EQ(kr_set_span_filter(0, filter_rec(1, 0, {100}).data()), 0u);
    ASSERT_EQ(kr_set_span_filter(0, filter_rec(1, 1, {200}).data()), 0u);
    ASSERT_EQ(kr_span_add_source(1, src_rec(kA, KR_SPAN_DIR_RX).data()), 0u);
    ASSERT_EQ(kr_span_add_source(1, src_rec(kB, KR_SPAN_DIR_TX).data()), 0u);
    const uint32_t md = kr_span_session_in_use(1)->dst_md_ltl;
    kr_port_entry_t *a = kr_get_ltl_port_entry(kA), *b = kr_get_ltl_port_entry(kB);

    struct Case {
        const char *name;
        bool rx;
        uint16_t vlan;
        uint8_t flags;
        bool copied;
        uint16_t copy_vlan;
        uint8_t copy_flags;   // of REPLICA's neighbours: IP multicast and flooded
    } cases[] = {
        {"receive, VLAN in the filter", true, 100, 0, true, 100, 0},
        {"receive, VLAN not in the filter", true, 101, 0, false, 0, 0},
        {"receive, the transmit filter's VLAN", true, 200, 0, false, 0, 0},
        {"receive, no VLAN: copied as VLAN 1", true, 0, 0, true, 1, 0},
        {"receive, the internal VLAN", true, 3970, 0, true, 3970, 0},
        {"receive drops the IP multicast and flooded marks", true, 100,
         KR_PKT_FLAG_IP_MCAST_MAC | KR_PKT_FLAG_FLOODED, true, 100, 0},
        {"receive, re-injected frame: once not", true, 100, KR_PKT_FLAG_SI_REINJECT, false, 0, 0},
        {"transmit, VLAN in the filter", false, 200, 0, true, 200, 0},
        {"transmit, receive filter's VLAN", false, 100, 0, false, 0, 0},
        {"transmit keeps the flooded mark", false, 200, KR_PKT_FLAG_IP_MCAST_MAC | KR_PKT_FLAG_FLOODED, true, 200,
         KR_PKT_FLAG_FLOODED},
        {"transmit ignores the re-injection mark", false, 200, KR_PKT_FLAG_SI_REINJECT, true, 200, 0},
    };
    const std::vector<uint8_t> frame = pcap_frame("path_a_to_b");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_ctx_list_t active{}, complete{};
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(frame), c.rx ? kA : kB);
        ASSERT_NE(ctx, nullptr);
        ctx->vlan = c.vlan;
        ctx->flags = c.flags;
        ctx->dest_ltl = kB;
        ctx->active_list = &active;
        ctx->complete_list = &complete;
        EXPECT_EQ(c.rx ? kr_span_ingress(ctx, a) : kr_span_egress(ctx, b), 0);
        EXPECT_EQ(complete.head, nullptr);
        kr_packet_ctx_t *copy = active.head;
        EXPECT_EQ(copy != nullptr, c.copied);
        if (c.rx && (c.flags & KR_PKT_FLAG_SI_REINJECT)) {
            EXPECT_EQ(ctx->flags & KR_PKT_FLAG_SI_REINJECT, 0) << "the mark is used up";
            EXPECT_EQ(kr_span_ingress(ctx, a), 0);
            EXPECT_NE(active.head, nullptr) << "the next pass is mirrored";
            copy = active.head;
        }
        if (copy != nullptr) {
            EXPECT_EQ(copy->next, nullptr) << "one copy";
            EXPECT_EQ(copy->src_ltl, KR_LTL_SPAN);
            EXPECT_EQ(copy->orig_src_ltl, 0u);
            EXPECT_EQ(copy->dest_ltl, md);
            if (!(c.rx && (c.flags & KR_PKT_FLAG_SI_REINJECT))) {
                EXPECT_EQ(copy->vlan, c.copy_vlan);
                EXPECT_EQ(copy->flags & (KR_PKT_FLAG_IP_MCAST_MAC | KR_PKT_FLAG_FLOODED), c.copy_flags);
            }
            EXPECT_EQ(copy->stage_mask, 0x40040001u);
            EXPECT_EQ(copy->list_stage_mask, 0x40000000u);
            drop_ctx(copy);
        }
        EXPECT_EQ(ctx->vlan, c.vlan) << "the mirrored frame is unchanged";
        drop_ctx(ctx);
    }
}

TEST_F(Frames, NoDestinationListNoCopy)
{
    ASSERT_EQ(kr_add_span_data(0, span_data(1, 0, 0).data()), 0u);
    ASSERT_EQ(kr_set_span_filter(0, filter_rec(1, 0, {kVlan}).data()), 0u);
    ASSERT_EQ(kr_span_add_source(1, src_rec(kA, KR_SPAN_DIR_RX).data()), 0u);
    // The list released under the session, as a failed allocation leaves it.
    kr_span_session_t *s = kr_span_session_in_use(1);
    const uint32_t md = s->dst_md_ltl;
    s->dst_md_ltl = 0;
    log_clear();
    const uint32_t saved = kr_debug_print_krspan;
    kr_debug_print_krspan |= 0x10;
    send(kA, pcap_frame("path_a_to_b"));
    kr_debug_print_krspan = saved;
    s->dst_md_ltl = md;
    EXPECT_EQ(log_count("(kr_span_ingress) dest_ltl is KR_LTL_DROP_INDEX for hw_ssn_id 1."), 1);
    EXPECT_EQ(sent().size(), 2u) << "the members B and D only";
}

// The host hands frames over one by one: copies run the single-packet path
// at once.
TEST_F(Frames, PerPacketModeRunsTheCopiesAtOnce)
{
    const std::vector<uint8_t> a_to_b = pcap_frame("path_a_to_b");
    local_session(1, {kD, kE}, {kA}, KR_SPAN_DIR_RX);
    // This path's ingress gives a copy the native VLAN of LTL 3.
    kr_port_entry_t *span = kr_get_ltl_port_entry(KR_LTL_SPAN);
    const uint16_t span_native = span->native_vlan;
    span->native_vlan = kVlan;
    wyr_do_packet_list = 0;
    kr_datapath_enable();
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(a_to_b), kA);
    ASSERT_NE(ctx, nullptr);
    ctx->sched_link = nullptr;
    kr_datapath_sched(ctx);
    kr_datapath_disable();
    span->native_vlan = span_native;
    EXPECT_EQ(receivers_of(a_to_b), (std::vector<uint32_t>{kB, kD, kE}));
}

}  // namespace
