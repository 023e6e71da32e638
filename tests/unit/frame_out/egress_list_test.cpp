// The egress list stage (counting, tagging and splits, transmission, drops,
// the re-scheduling port, the uplink offload marking), the egress setup and
// the gateway destination-MAC rewrite, on the real port and bridge-domain
// tables, directly and through the scheduler.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "unit/frame_in/frame_env.h"
#include "unit/dp_capture.h"
#include "kr_bytes.h"
#include "krporttable.h"
#include "krbd.h"
#include <cstdint>
#include "krpacket.h"
#include "krport_link.h"
#include "kr_dp_threads.h"
#include "krlisp_tso.h"
#include "krport_egress_list.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

constexpr uint32_t kSrc = 60;
constexpr uint32_t kVeth = 61;
constexpr uint32_t kUplink = 21;
constexpr uint16_t kVlan = 100;
constexpr uint8_t kCos = 5;
// The cos sits in the top three bits and the VLAN below: (5 << 13) | 100 is 40960 + 100 = 41060,
// or 0xA064. The tests expect this value as the metadata tag and in the re-scheduling record.
constexpr uint16_t kTci = (kCos << 13) | kVlan;
// The low bit of the first byte is clear, so this is a unicast address. The rewrite tests need
// that, because a group address as destination is a reason to skip the rewrite.
const uint8_t kGw[6] = {0x02, 0x00, 0x5e, 0x00, 0x01, 0x01};

// What a transmit function received in one call.
struct tx_call_t {
    // Everything here is copied out while the call runs, since the packets are gone once it
    // returns. Only the value of arg may be used later, to compare it with an expected address.
    uint32_t ltl;
    void *arg;
    kr_dp_queue_desc_t desc;          // for LTL 7
    std::vector<uint16_t> tags;        // metadata tag per packet
    std::vector<bool> offload;         // marked for the NIC's VXLAN offload
    std::vector<std::vector<uint8_t>> dmacs;
};
std::vector<tx_call_t> g_calls;
// SetUp sets this back to 0, so a test that wants losses must set it after SetUp.
uint32_t g_unsent = 0;   // what each call reports as not sent

// Takes the list over as a real port does: the packets are released.
uint32_t tx_double(uint32_t ltl, void *arg, vmk_PktList list)
{
    tx_call_t c{ltl, arg, {}, {}, {}, {}};
    // For this port arg points to a queue record instead of a device. It is copied now, so the
    // test does not depend on how long the record lives after the call.
    if (ltl == KR_LTL_RESCHED) memcpy(&c.desc, arg, sizeof c.desc);
    for (vmk_PktHandle *p = kr_platform_pktlist_head(list); p != nullptr; p = kr_platform_pktlist_next(list, p)) {
        uint16_t tag = 0;
        kr_platform_get_hw_vlan_tag(p, &tag, nullptr, nullptr);
        c.tags.push_back(tag);
        c.offload.push_back(vmk_PktIsEncapsulatedFrame(p) == VMK_TRUE);
        const uint8_t *f = kr_platform_packet_mac_header(p);
        c.dmacs.emplace_back(f, f + 6);
    }
    // The size has to be taken before the list is freed, as the return value still needs it.
    uint32_t n = kr_platform_pktlist_size(list);
    kr_platform_pktlist_free(list);
    g_calls.push_back(c);
    // A call never reports more unsent packets than it was given. With g_unsent 1 and a group of
    // five split as 2, 2, 1, each call reports 1 and the total is 3.
    return std::min(g_unsent, n);
}

std::vector<uint32_t> call_sizes()
{
    // One number per transmit call, in call order, so comparing the vector checks both how many
    // calls were made and how the packets were shared among them.
    std::vector<uint32_t> v;
    for (const tx_call_t &c : g_calls) v.push_back((uint32_t)c.tags.size());
    return v;
}

// The absolute number means little, because other code may hold contexts too. SetUp keeps it as a
// baseline and later checks compare against that.
uint32_t pool_in_use() { return kr_packet_pool->total_objects - kr_packet_pool->avail_objects; }

void destroy_bd(uint32_t hwbd)
{
    // The tests switch rewriting on by writing the table entry directly, so it is switched off the
    // same way before the bridge domain goes.
    kr_bd_table[hwbd].gw_rewrite = 0;
    // The creator is handed over as four little-endian bytes, and the result must be 0 for the
    // destroy to count as done.
    uint8_t destroyer[4];
    kr_put_le32(destroyer, KR_BD_CREATOR_AGENT);
    EXPECT_EQ(kr_destroy_hwbd(hwbd, destroyer), 0u);
}

// Fixture that calls the stages directly. It makes three trunk ports whose transmit function is
// tx_double, lets a test build a context with group() and pass it through send(), and checks at
// the end that no packet or context was left behind. Limits, gateway MAC and debug mask are
// globals, so TearDown has to put them back for the next test.
class EgressList : public ::testing::Test {
protected:
    void SetUp() override
    {
        kr_sched_stats_clear();
        dp_test::pktlog_clear();
        g_calls.clear();
        g_unsent = 0;
        saved_debug_ = kr_debug_print_krport;
        kr_debug_print_krport = 0x80;
        // All three ports share one transmit function and one device address, so the recorded LTL
        // is what tells them apart in g_calls.
        for (uint32_t ltl : {kSrc, kVeth, kUplink}) {
            kr_port_entry_t *e = make_port(ltl, KR_PORT_MODE_TRUNK, 1);
            ASSERT_NE(e, nullptr);
            e->transmit_list = tx_double;
            e->platform_device = &device_;
        }
        // The baselines are taken once the ports exist and compared after they are destroyed.
        // Whatever a test allocates in between must therefore be released by the test or by the
        // stage it calls.
        live_ = vmksim_PktLiveCount();
        held_ = pool_in_use();
        log_clear();
    }
    void TearDown() override
    {
        // Some of these ports are made by single tests only. Destroying them here also covers a
        // test that stopped early at a failed ASSERT.
        for (uint32_t ltl : {kSrc, kVeth, kUplink, KR_LTL_RESCHED}) kr_destroy_port(ltl, nullptr);
        kr_destroy_port(0, nullptr);
        // This is the limit the tests treat as the default. Leaving a small one behind would split
        // the groups of later tests.
        kr_sched_control.tx_list_limit.store(0x1000000);
        dorsel_gw_mac_cfged = 0;
        memset(dorsel_gw_mac_global, 0, 6);
        kr_debug_print_krport = saved_debug_;
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        EXPECT_EQ(pool_in_use(), held_) << "contexts leaked";
    }
    // A group as the scheduler leaves it for the list stages: 'n' copies of
    // the frame on the context's list, the first being its own packet.
    static kr_packet_ctx_t *group(const char *frame, uint32_t n, uint32_t dest)
    {
        std::vector<uint8_t> f = pcap_frame(frame);
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(f), kSrc);
        // Fatal assertions work only in functions returning void, so the failure goes to the
        // caller as null and each caller asserts on it.
        if (ctx == nullptr) return nullptr;
        kr_packet_request_headers(ctx, KR_HDR_L2);
        memcpy(ctx->dmac, f.data(), 6);
        // The context's own packet goes in first, so platform_pkt and the list head are the same
        // packet. The offload and rewrite tests rely on this.
        kr_platform_pktlist_enqueue(ctx->pktlist, ctx->platform_pkt, nullptr);
        // The further copies are separate packets built from the same bytes, so a mark set on the
        // first one does not show on the others.
        for (uint32_t i = 1; i < n; i++) kr_platform_pktlist_enqueue(ctx->pktlist, make_pkt(f), nullptr);
        // These totals are set by hand and must match the list, because the port counters are
        // checked against them. Three copies of a 100-byte frame, for example, give 3 packets and
        // 300 bytes.
        ctx->list_pkts = n;
        ctx->list_bytes = (uint64_t)n * f.size();
        ctx->dest_ltl = dest;
        ctx->vlan = kVlan;
        ctx->cos = kCos;
        return ctx;
    }
    // Runs the list stage and returns the context to the pool.
    static void send(kr_packet_ctx_t *ctx)
    {
        // The stage has to let go of both the list and the packet before the context returns to
        // the pool. This holds for sent and dropped groups alike, so every test that uses send()
        // checks it.
        EXPECT_EQ(kr_port_egress_list_stage(ctx), 0u);
        EXPECT_EQ(ctx->pktlist, nullptr);
        EXPECT_EQ(ctx->platform_pkt, nullptr);
        kr_free_packet(ctx);
    }
    // The tests use the result without a null check, so the port must have been made before this
    // is called.
    static kr_port_entry_t *entry(uint32_t ltl) { return kr_get_ltl_port_entry(ltl); }

    // Only the address matters: it is what the transmit function should receive as its argument.
    int device_ = 0;
    uint32_t saved_debug_ = 0;
    uint64_t live_ = 0;
    uint32_t held_ = 0;
};

// A split is counted for each call beyond the first. Five packets at limit 2 go out as 2, 2, 1 and
// count two splits; four go out as 2, 2 and count one. The limit applies only when the stage has
// to tag the packets, so without hardware tagging the group leaves whole.
TEST_F(EgressList, TaggingSplitsAtTheListLimit)
{
    struct Case {
        const char *name;
        uint32_t limit;
        uint8_t hw_tag;
        uint32_t pkts;
        std::vector<uint32_t> calls;
        uint64_t splits;
        // Rows that leave out the last two values get no overlay flags and expect tagged packets.
        uint32_t lisp_flags = 0;
        bool tagged = true;
    };
    const Case cases[] = {
        {"limit 2, five packets", 2, 1, 5, {2, 2, 1}, 2},
        {"limit 2, four packets: no empty last call", 2, 1, 4, {2, 2}, 1},
        {"limit 2, two packets", 2, 1, 2, {2}, 0},
        {"limit 1", 1, 1, 3, {1, 1, 1}, 2},
        {"default limit", 0x1000000, 1, 5, {5}, 0},
        {"no hardware tagging: no limit", 2, 0, 5, {5}, 0, 0, false},
        {"late segmentation: the overlay tags every packet, within the limit", 2, 1, 5, {2, 2, 1}, 2, 1u << 14},
        {"late segmentation without hardware tagging: no limit", 2, 0, 5, {5}, 0, 1u << 14, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test and not once per row, so calls and statistics from the previous
        // row must be cleared here.
        g_calls.clear();
        kr_sched_stats_clear();
        kr_sched_control.tx_list_limit.store(c.limit);
        kr_packet_ctx_t *ctx = group("egress_list_ucast", c.pkts, kVeth);
        ASSERT_NE(ctx, nullptr);
        ctx->hw_tag = c.hw_tag;
        ctx->lisp_flags = c.lisp_flags;
        send(ctx);
        EXPECT_EQ(call_sizes(), c.calls);
        EXPECT_EQ(kr_sched_stat(KR_STAT_TX_LISTS_SPLIT), c.splits);
        for (const tx_call_t &call : g_calls) {
            EXPECT_EQ(call.ltl, kVeth);
            EXPECT_EQ(call.arg, &device_);
            // Where no tagging is expected, tx_double must have recorded tag 0 for the packet.
            for (uint16_t tag : call.tags) EXPECT_EQ(tag, c.tagged ? kTci : 0);
        }
    }
}

// The losses reported by the transmit function are added up over all calls of a group. A list
// counts as dropped as soon as one of its packets was not sent, so the split row yields three
// lists and three packets.
TEST_F(EgressList, UnsentPacketsAreCounted)
{
    struct Case {
        const char *name;
        uint32_t unsent_per_call;
        uint32_t limit;
        uint32_t pkts;
        uint64_t lists_dropped;
        uint64_t pkts_dropped;
    };
    const Case cases[] = {
        {"3 of 10 unsent", 3, 0x1000000, 10, 1, 3},
        {"all sent", 0, 0x1000000, 10, 0, 0},
        {"1 unsent in each of three split calls", 1, 2, 5, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_sched_stats_clear();
        // The port's own counters live in its table entry, apart from the scheduler statistics,
        // and would otherwise add up from row to row.
        entry(kVeth)->tx_drops = 0;
        entry(kVeth)->tx_packets = 0;
        g_unsent = c.unsent_per_call;
        kr_sched_control.tx_list_limit.store(c.limit);
        kr_packet_ctx_t *ctx = group("egress_list_ucast", c.pkts, kVeth);
        ASSERT_NE(ctx, nullptr);
        ctx->hw_tag = 1;
        send(ctx);
        EXPECT_EQ(kr_sched_stat(KR_STAT_TX_LISTS_DROPPED), c.lists_dropped);
        EXPECT_EQ(kr_sched_stat(KR_STAT_TX_PKTS_DROPPED), c.pkts_dropped);
        EXPECT_EQ(entry(kVeth)->tx_drops, c.pkts_dropped);
        EXPECT_EQ(entry(kVeth)->tx_packets, c.pkts) << "sent or not, the group counts as transmitted";
    }
}

// Without a transmit function the stage itself has to free the packets. The whole group counts as
// one dropped list of four packets, and the leak check in TearDown shows whether they were really
// freed.
TEST_F(EgressList, PortWithoutTransmitFunctionFreesAndCounts)
{
    entry(kVeth)->transmit_list = nullptr;
    kr_packet_ctx_t *ctx = group("egress_list_ucast", 4, kVeth);
    ASSERT_NE(ctx, nullptr);
    send(ctx);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(kr_sched_stat(KR_STAT_TX_LISTS_DROPPED), 1u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_TX_PKTS_DROPPED), 4u);
    EXPECT_EQ(entry(kVeth)->tx_drops, 4u);
    EXPECT_EQ(log_count("PORT_NO_TX_FUNC tx_list_func not set"), 1);
}

// A group without a usable destination is released without being sent. Its packets are counted on
// LTL 0 if that port exists, and they do not count as transmit drops, unlike those of a port that
// has no transmit function.
TEST_F(EgressList, DroppedGroupsAreFreedAndCountedOnLtl0WhenInUse)
{
    struct Case {
        const char *name;
        uint32_t dest;
        bool ltl0_in_use;
        uint16_t capture;
        uint64_t ltl0_packets;
        size_t prints;
    };
    const Case cases[] = {
        {"destination 0, LTL 0 in use", 0, true, 0, 3, 0},
        {"destination 0, no LTL 0", 0, false, 0, 0, 0},
        {"destination 0 marked as dropped capture", 0, false, 2, 0, 3},
        {"capture 1 prints nothing on a drop", 0, false, 1, 0, 0},
        {"destination above 568", 600, true, 0, 3, 0},
        {"destination not in use", 70, true, 0, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::pktlog_clear();
        if (c.ltl0_in_use) {
            ASSERT_NE(make_port(0, KR_PORT_MODE_ACCESS, 1), nullptr);
            entry(0)->tx_packets = 0;
            // LTL 0 gets a working transmit function on purpose: if the stage sent the group there
            // instead of only counting it, the call would show up in g_calls.
            entry(0)->transmit_list = tx_double;
        }
        kr_packet_ctx_t *ctx = group("egress_list_ucast", 3, c.dest);
        ASSERT_NE(ctx, nullptr);
        ctx->capture = c.capture;
        // Bits 1 to 10 are set, which stand for points 2 to 11, since bit n means point n + 1. A
        // drop must still print only point 8, once for each of the three packets.
        ctx->capture_points = 0x7FE;
        send(ctx);
        EXPECT_TRUE(g_calls.empty()) << "nothing is transmitted";
        if (c.ltl0_in_use) {
            EXPECT_EQ(entry(0)->tx_packets, c.ltl0_packets);
        }
        std::vector<std::string> prints = dp_test::pktlog_details();
        EXPECT_EQ(prints.size(), c.prints);
        for (const std::string &p : prints) EXPECT_NE(p.find("point 8"), std::string::npos) << p;
        EXPECT_EQ(kr_sched_stat(KR_STAT_TX_PKTS_DROPPED), 0u);
        // Removing LTL 0 after each row lets the next one start without it, which the rows with
        // ltl0_in_use false depend on.
        kr_destroy_port(0, nullptr);
    }
}

TEST_F(EgressList, CapturedPacketsArePrintedOncePerMarkedPoint)
{
    kr_packet_ctx_t *ctx = group("egress_list_ucast", 2, kVeth);
    ASSERT_NE(ctx, nullptr);
    ctx->capture = 1;
    // Bit 2 stands for point 3 and bit 9 for point 10. Two packets at two points give the four
    // prints expected below.
    ctx->capture_points = (1u << 0) | (1u << 2) | (1u << 9) | (1u << 11);   // bits 0 and 11 name no point
    send(ctx);
    std::vector<std::string> prints = dp_test::pktlog_details();
    ASSERT_EQ(prints.size(), 4u);
    // The prints come packet by packet: both points of the first packet, then both of the second.
    // Even positions are therefore point 3 and odd ones point 10.
    for (size_t i = 0; i < prints.size(); i++)
        EXPECT_NE(prints[i].find(i % 2 == 0 ? "point 3" : "point 10"), std::string::npos) << prints[i];
    // Capturing must not change the sending: both packets still leave in one call.
    ASSERT_EQ(call_sizes(), std::vector<uint32_t>{2});
}

TEST_F(EgressList, CountsByDestinationClass)
{
    struct Case {
        const char *name;
        const char *frame;
        bool flooded;
        // Pointers to members let each row name the counters it expects to grow, so one loop can
        // check all three classes.
        uint64_t kr_port_entry_t::*packets;
        uint64_t kr_port_entry_t::*bytes;
    };
    const Case cases[] = {
        {"unicast", "egress_list_ucast", false, &kr_port_entry_t::tx_ucast_packets, &kr_port_entry_t::tx_ucast_bytes},
        {"multicast, flooded", "egress_list_mcast", true, &kr_port_entry_t::tx_mcast_packets,
         &kr_port_entry_t::tx_mcast_bytes},
        {"broadcast, flooded", "egress_list_bcast", true, &kr_port_entry_t::tx_bcast_packets,
         &kr_port_entry_t::tx_bcast_bytes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_port_entry_t *e = entry(kVeth);
        // Every counter starts at 0, so a packet counted in the wrong class shows up in the sum at
        // the end of the loop.
        for (uint64_t kr_port_entry_t::*f :
             {&kr_port_entry_t::tx_packets, &kr_port_entry_t::tx_bytes, &kr_port_entry_t::tx_flood_packets,
              &kr_port_entry_t::tx_ucast_packets, &kr_port_entry_t::tx_ucast_bytes, &kr_port_entry_t::tx_mcast_packets,
              &kr_port_entry_t::tx_mcast_bytes, &kr_port_entry_t::tx_bcast_packets, &kr_port_entry_t::tx_bcast_bytes})
            e->*f = 0;
        kr_packet_ctx_t *ctx = group(c.frame, 3, kVeth);
        ASSERT_NE(ctx, nullptr);
        if (c.flooded) ctx->flags |= KR_PKT_FLAG_FLOODED;
        // The byte count is saved first, because send() gives the context back to the pool.
        uint64_t bytes = ctx->list_bytes;
        send(ctx);
        EXPECT_EQ(e->tx_packets, 3u);
        EXPECT_EQ(e->tx_bytes, bytes);
        EXPECT_EQ(e->tx_flood_packets, c.flooded ? 3u : 0u);
        EXPECT_EQ(e->*c.packets, 3u);
        EXPECT_EQ(e->*c.bytes, bytes);
        EXPECT_EQ(e->tx_ucast_packets + e->tx_mcast_packets + e->tx_bcast_packets, 3u) << "one class only";
    }
}

// For this port the transmit argument is a record that tells the worker where the group came from
// and where to resume. It has to carry the source port, the tag and the source stage in every
// call, including each part of a split group.
TEST_F(EgressList, ReschedulingPortGetsTheWorkerQueueRecord)
{
    kr_port_entry_t *e = make_port(KR_LTL_RESCHED, KR_PORT_MODE_ACCESS, 1);
    ASSERT_NE(e, nullptr);
    e->transmit_list = tx_double;
    struct Case {
        const char *name;
        uint8_t hw_tag;
        uint32_t limit;
        std::vector<uint32_t> calls;
    };
    // The second row tags in hardware with limit 2, so three packets leave as 2 and 1.
    const Case cases[] = {
        {"one call", 0, 0x1000000, {3}},
        {"split calls carry the record too", 1, 2, {2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        kr_sched_control.tx_list_limit.store(c.limit);
        kr_packet_ctx_t *ctx = group("egress_list_ucast", 3, KR_LTL_RESCHED);
        ASSERT_NE(ctx, nullptr);
        ctx->src_stage = 0x11;
        ctx->hw_tag = c.hw_tag;
        send(ctx);
        EXPECT_EQ(call_sizes(), c.calls);
        for (const tx_call_t &call : g_calls) {
            EXPECT_EQ(call.ltl, KR_LTL_RESCHED);
            EXPECT_EQ(call.desc.src_ltl, kSrc);
            EXPECT_EQ(call.desc.vlan_tci, (uint32_t)kTci);
            EXPECT_EQ(call.desc.thread_index, 0u);
            EXPECT_EQ(call.desc.src_stage, 0x11u);
        }
    }
}

// The mark needs three things together: the destination is an uplink, the frame goes to the VXLAN
// port over UDP or TCP, and the packet asks the NIC for large TCP or a checksum. The last three
// rows each take one of these away.
TEST_F(EgressList, UplinkMarksVxlanFramesForTheNicOffload)
{
    struct Case {
        const char *name;
        const char *frame;
        uint32_t dest;
        bool large_tcp;
        bool must_csum;
        bool marked;
    };
    const Case cases[] = {
        {"VXLAN over UDP, large TCP", "egress_list_vxlan_udp", kUplink, true, false, true},
        {"VXLAN over UDP, checksum wanted", "egress_list_vxlan_udp", kUplink, false, true, true},
        {"TCP to the VXLAN port, large TCP", "egress_list_vxlan_tcp", kUplink, true, false, true},
        {"VXLAN, nothing asked of the NIC", "egress_list_vxlan_udp", kUplink, false, false, false},
        {"other UDP port", "egress_list_ucast", kUplink, true, true, false},
        {"not an uplink", "egress_list_vxlan_udp", kVeth, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_calls.clear();
        kr_packet_ctx_t *ctx = group(c.frame, 2, c.dest);
        ASSERT_NE(ctx, nullptr);
        // The request is set on the group's own packet only, which is why the second packet is
        // expected to stay unmarked.
        if (c.large_tcp) vmk_PktSetLargeTcpPacket(ctx->platform_pkt, 1400);
        if (c.must_csum) vmk_PktSetMustCsum(ctx->platform_pkt);
        send(ctx);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].ltl, c.dest);
        EXPECT_EQ(g_calls[0].offload, (std::vector<bool>{c.marked, false})) << "the group's own packet only";
    }
}

// The group's own packet leaves with the first call; the offload test of the
// last call must look at a packet the stage still holds (the sanitizer build
// sees a read of the one handed on).
TEST_F(EgressList, SplitMovesTheGroupOntoAPacketItStillHolds)
{
    // With limit 1 and two packets the group's own packet is already released by tx_double when
    // the second call is prepared.
    kr_sched_control.tx_list_limit.store(1);
    kr_packet_ctx_t *ctx = group("egress_list_vxlan_udp", 2, kUplink);
    ASSERT_NE(ctx, nullptr);
    ctx->hw_tag = 1;
    vmk_PktSetLargeTcpPacket(ctx->platform_pkt, 1400);
    send(ctx);
    ASSERT_EQ(call_sizes(), (std::vector<uint32_t>{1, 1}));
    EXPECT_FALSE(g_calls[0].offload[0]) << "split calls go without the offload marking";
}

// ---- Egress setup ---------------------------------------------------------------------------------

TEST_F(EgressList, EgressSetupLoadsTheDestinationAndFindsServiceNodeFrames)
{
    // The uplink and virtual port come from SetUp, but this one is extra, so the test also
    // destroys it at the end.
    ASSERT_NE(make_port(KR_LTL_SDP, KR_PORT_MODE_ACCESS, 1), nullptr);
    struct Case {
        const char *name;
        const char *frame;
        uint32_t dest;
        uint16_t sn_marker;
        bool stage22;
        uint32_t hdrs_used;   // what the group's decisions now rest on
        uint32_t egress_parse = 0;
    };
    const Case cases[] = {
        {"SNAP 0x0136 to a service node's virtual port", "egress_list_sn_snap", kVeth, 1, true, 0x1f},
        {"UDP 19999 to a service node's virtual port", "egress_list_sn_udp", kVeth, 1, true, 0x49f},
        {"SNAP 0x0136 to LTL 6", "egress_list_sn_snap", KR_LTL_SDP, 0, true, 0x1f},
        {"SNAP 0x0136 to a physical port", "egress_list_sn_snap", kUplink, 1, false, 0},
        // Without a marker nothing is decoded: the group keeps the quick match.
        {"SNAP 0x0136 to a virtual port without marker", "egress_list_sn_snap", kVeth, 0, false, 0},
        // The group's decisions rest on the protocol and port alone, not the addresses.
        {"other UDP to a service node's virtual port", "egress_list_ucast", kVeth, 1, false, 0x49f},
        // The port's own decodes come first and the test still runs after them.
        {"UDP 19999 to a service node's port that decodes", "egress_list_sn_udp", kVeth, 1, true, 0x49f, 0x6},
        {"SNAP 0x0136 to LTL 6 that decodes", "egress_list_sn_snap", KR_LTL_SDP, 0, true, 0x1f, 0x2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_port_entry_t *e = entry(c.dest);
        // Each row writes all the port fields it depends on, because the port entries are shared
        // and keep the values of the row before.
        e->sn_marker = c.sn_marker;
        e->egress_parse = c.egress_parse;
        e->egress_stages = 0x20000000;
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame(c.frame)), kSrc);
        ASSERT_NE(ctx, nullptr);
        ctx->dest_ltl = c.dest;
        // Bit 30 is set beforehand and the port asks for bit 29. Both must be in the result,
        // 0x60000000, which shows that the setup adds to the mask instead of replacing it. A
        // service node frame also gets bit 22, giving 0x60400000.
        ctx->stage_mask = 0x40000000;
        EXPECT_EQ(kr_egress_setup_stage(ctx), 0u);
        EXPECT_EQ(ctx->stage_mask, 0x60000000u | (c.stage22 ? 0x400000u : 0u));
        EXPECT_EQ(ctx->si_tag & 4u, c.stage22 ? 4u : 0u);
        EXPECT_EQ(ctx->hdrs_used, c.hdrs_used);
        drop_ctx(ctx);
    }
    kr_destroy_port(KR_LTL_SDP, nullptr);
}

// Bit 0x2 asks for the network header and 0x4 for the transport header. The transport decode
// builds on the network one, so 0x4 without 0x2 decodes nothing.
TEST_F(EgressList, EgressSetupDecodesWhatTheDestinationAsks)
{
    struct Case {
        const char *name;
        uint32_t dest;
        uint32_t egress_parse;
        uint8_t l3_valid;
        uint8_t l4_valid;
    };
    const Case cases[] = {
        {"network and transport", kUplink, 0x6, KR_L3_VALID_IPV4, KR_L4_VALID_TCP_UDP},
        {"network only", kUplink, 0x2, KR_L3_VALID_IPV4, 0},
        {"transport bit alone decodes nothing", kUplink, 0x4, 0, 0},
        {"destination 0 is left alone", 0, 0x6, 0, 0},
        {"destination not in use is left alone", 70, 0x6, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Destinations 0 and 70 have no port here, so the lookup gives null and there is nothing
        // to configure.
        if (kr_port_entry_t *e = kr_get_valid_port_entry(c.dest)) e->egress_parse = c.egress_parse;
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame("egress_list_ucast")), kSrc);
        ASSERT_NE(ctx, nullptr);
        ctx->dest_ltl = c.dest;
        // A value that no row uses: if it is still there afterwards, the setup did not touch the
        // context.
        ctx->egress_parse = 0x99;
        kr_egress_setup_stage(ctx);
        EXPECT_EQ(ctx->l3_valid, c.l3_valid);
        EXPECT_EQ(ctx->l4_valid, c.l4_valid);
        if (c.dest == kUplink) EXPECT_EQ(ctx->egress_parse, c.egress_parse);
        else EXPECT_EQ(ctx->egress_parse, 0x99u);
        drop_ctx(ctx);
    }
}

// The pre-egress setup decodes only what the port asks for and ingress has not done yet. With 0x6
// wanted and 0x6 already done nothing remains.
TEST_F(EgressList, PreEgressSetupSkipsWhatIngressDecoded)
{
    struct Case {
        const char *name;
        uint32_t ingress_parse;
        uint8_t l3_valid;
        uint8_t l4_valid;
    };
    const Case cases[] = {
        {"nothing decoded at ingress", 0, KR_L3_VALID_IPV4, KR_L4_VALID_TCP_UDP},
        {"ingress decoded both", 0x6, 0, 0},
    };
    entry(kUplink)->egress_parse = 0x6;
    entry(kUplink)->egress_stages = 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame("egress_list_ucast")), kSrc);
        ASSERT_NE(ctx, nullptr);
        kr_packet_request_headers(ctx, KR_HDR_L2);
        ctx->dest_ltl = kUplink;
        // The field only claims that ingress decoded the headers. No decode ran in this test, so
        // the valid fields staying 0 proves that the work was skipped.
        ctx->ingress_parse = c.ingress_parse;
        // Starting from an empty mask, the result must be exactly the stages of the port.
        ctx->stage_mask = 0;
        kr_pre_egress_setup(ctx);
        EXPECT_EQ(ctx->stage_mask, 0x1000u);
        EXPECT_EQ(ctx->l3_valid, c.l3_valid);
        EXPECT_EQ(ctx->l4_valid, c.l4_valid);
        drop_ctx(ctx);
    }
}

// ---- Gateway destination-MAC rewrite --------------------------------------------------------------

TEST_F(EgressList, RewriteSelectsRoutedUnicastOnly)
{
    uint32_t hwbd = make_bd(300, 300, 0);
    ASSERT_NE(hwbd, 0u);
    uint32_t plain_bd = make_bd(301, 301, 0);
    ASSERT_NE(plain_bd, 0u);
    kr_bd_table[hwbd].gw_rewrite = 1;
    std::vector<uint8_t> to_gw = pcap_frame("egress_list_ucast");
    // Same frame as the first row except for the destination, so only the address already being
    // right can explain the different result.
    memcpy(to_gw.data(), kGw, 6);
    struct Case {
        const char *name;
        std::vector<uint8_t> frame;
        uint32_t bd;
        bool configured;
        uint32_t result;
    };
    const Case cases[] = {
        {"unicast IPv4", pcap_frame("egress_list_ucast"), hwbd, true, 2},
        {"already the gateway MAC", to_gw, hwbd, true, 0},
        {"broadcast", pcap_frame("egress_list_bcast"), hwbd, true, 0},
        {"multicast", pcap_frame("egress_list_mcast"), hwbd, true, 0},
        {"ARP", pcap_frame("egress_list_arp"), hwbd, true, 0},
        {"no gateway MAC configured", pcap_frame("egress_list_ucast"), hwbd, false, 0},
        {"bridge domain without rewriting", pcap_frame("egress_list_ucast"), plain_bd, true, 0},
        {"bridge domain not in use", pcap_frame("egress_list_ucast"), 4000, true, 0},
        {"bridge domain out of range", pcap_frame("egress_list_ucast"), 4102, true, 0},
    };
    // The MAC is in place for all rows, so the row without configuration shows that the flag
    // decides and not the address bytes.
    memcpy(dorsel_gw_mac_global, kGw, 6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dorsel_gw_mac_cfged = c.configured ? 1 : 0;
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(c.frame), kSrc);
        ASSERT_NE(ctx, nullptr);
        kr_packet_request_headers(ctx, KR_HDR_L2);
        ctx->bd = (uint16_t)c.bd;
        EXPECT_EQ(kr_port_dmac_rewrite_stage(ctx), c.result);
        EXPECT_EQ(ctx->mid_stage_mask, c.result == 2 ? 1u << 29 : 0u);
        drop_ctx(ctx);
    }
    destroy_bd(hwbd);
    destroy_bd(plain_bd);
}

// The middle stage changes the packets in place and then puts the context back on the active list.
// This test does not set dorsel_gw_mac_cfged: the flag matters when a group is selected, and the
// middle stage rewrites whatever it is given.
TEST_F(EgressList, RewriteMiddleStageRewritesTheWholeGroupInOrder)
{
    memcpy(dorsel_gw_mac_global, kGw, 6);
    kr_packet_ctx_t *ctx = group("egress_list_ucast", 3, kVeth);
    ASSERT_NE(ctx, nullptr);
    std::vector<vmk_PktHandle *> order;
    for (vmk_PktHandle *p = kr_platform_pktlist_head(ctx->pktlist); p; p = kr_platform_pktlist_next(ctx->pktlist, p))
        order.push_back(p);
    std::vector<uint8_t> rest = pcap_frame("egress_list_ucast");
    kr_ctx_list_t active{};
    // This context serves only as a list node already waiting, so that adding at the tail can be
    // told from adding at the head.
    kr_packet_ctx_t other{};
    kr_ctx_list_append(&active, &other);
    kr_port_dmac_rewrite_mid_stage(ctx, &active);
    EXPECT_EQ(active.head, &other);
    EXPECT_EQ(active.tail, ctx) << "appended at the tail";
    EXPECT_EQ(ctx->next, nullptr);
    EXPECT_EQ(ctx->platform_pkt, order[0]);
    std::vector<vmk_PktHandle *> after;
    for (vmk_PktHandle *p = kr_platform_pktlist_head(ctx->pktlist); p; p = kr_platform_pktlist_next(ctx->pktlist, p)) {
        after.push_back(p);
        const uint8_t *f = kr_platform_packet_mac_header(p);
        EXPECT_EQ(memcmp(f, kGw, 6), 0);
        EXPECT_EQ(memcmp(f + 6, rest.data() + 6, rest.size() - 6), 0) << "only the destination MAC changes";
    }
    // The same handles in the same order mean that packets were neither replaced by copies nor
    // moved.
    EXPECT_EQ(after, order);
    // Destination 0 makes the list stage drop the group, which releases the three packets without
    // a transmit call.
    ctx->dest_ltl = 0;
    send(ctx);
}

TEST_F(EgressList, RewriteMiddleStageFreesAnEmptyGroupAndRefusesANullList)
{
    // An empty group has nothing left to forward, so the middle stage frees the context itself.
    // The test must not free it again.
    kr_packet_ctx_t *empty = kr_alloc_packet_context();
    ASSERT_NE(empty, nullptr);
    empty->pktlist = kr_packet_embedded_list(empty);
    kr_platform_pktlist_clear(empty->pktlist);
    kr_ctx_list_t active{};
    kr_port_dmac_rewrite_mid_stage(empty, &active);
    EXPECT_EQ(active.head, nullptr);
    EXPECT_EQ(pool_in_use(), held_) << "the empty group's context went back to the pool";

    kr_packet_ctx_t *ctx = group("egress_list_ucast", 1, kVeth);
    ASSERT_NE(ctx, nullptr);
    // The log keeps its earlier lines, so the search starts at the number of lines present before
    // the call.
    const size_t from = vmksim_LogLines("dravik").size();
    kr_port_dmac_rewrite_mid_stage(ctx, nullptr);
    const std::vector<vmksim_LogLine> lines = vmksim_LogLines("dravik");
    int reported = 0;
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i].text.find("ctxlist != NULL") != std::string::npos) reported++;
    EXPECT_EQ(reported, 1);
    // A refused call leaves the group with the caller, so it still has to be sent and freed here.
    send(ctx);
}

// ---- Through the scheduler ----------------------------------------------------------------------------

uint32_t g_dest = 0;
uint8_t g_hw_tag = 0;
uint32_t g_bd = 0;
// Takes the place of the forwarding decision: it gives each group the destination, tagging and
// bridge domain the test has chosen. A g_bd of 0 leaves the context's bridge domain as it is.
uint32_t decide(kr_packet_ctx_t *ctx)
{
    ctx->dest_ltl = g_dest;
    ctx->hw_tag = g_hw_tag;
    if (g_bd != 0) ctx->bd = (uint16_t)g_bd;   // the ingress stage's part
    return 0;
}
uint32_t pass(kr_packet_ctx_t *) { return 0; }

// Fixture that sends packets through the scheduler with just four stages registered: decide picks
// the destination, the egress setup loads that port's stages, stage 29 selects groups for the
// rewrite, and stage 30 leads to the list stage. Tests choose the outcome through g_dest, g_hw_tag
// and g_bd before calling run().
class EgressPath : public EgressList {
protected:
    void SetUp() override
    {
        EgressList::SetUp();
        kr_scheduler_exit();
        ASSERT_EQ(kr_scheduler_init(), 0);
        // The real egress checks are another stage's concern: stage 30 here
        // only passes the group on to the list stage under test.
        for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
        kr_sched_register_stage(7, "Decide", decide, nullptr, nullptr);
        kr_sched_register_stage(21, "EgressSetup", kr_egress_setup_stage, nullptr, nullptr);
        // The number 29 must agree with the bit the rewrite stage sets in the middle stage mask
        // and with the bit a port sets in egress_stages. The last argument is the middle stage
        // that does the rewriting.
        kr_sched_register_stage(29, "Egress DMAC REWR", kr_port_dmac_rewrite_stage, nullptr,
                                kr_port_dmac_rewrite_mid_stage);
        // The list function is separate from the per-context one: pass accepts the group, and
        // kr_port_egress_list_stage then sends it.
        kr_sched_register_stage(30, "Egress", pass, kr_port_egress_list_stage, nullptr);
        kr_sched_control.persist_enabled.store(0);
        kr_sched_stats_clear();
        g_dest = kVeth;
        g_hw_tag = 0;
        g_bd = 0;
    }
    void TearDown() override
    {
        // The base TearDown comes last, so its leak counts are taken after the cache and the
        // scheduler have been cleaned up.
        kr_cache_cleanup();
        kr_scheduler_exit();
        kr_scheduler_init();
        EgressList::TearDown();
    }
    static void run(const char *frame, uint32_t n, int32_t tci)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        // The packets are separate but identical, so the scheduler can keep them together as one
        // group.
        for (uint32_t i = 0; i < n; i++) kr_platform_pktlist_enqueue(list, make_pkt(pcap_frame(frame), tci), nullptr);
        kr_sched_packet_list(kSrc, list, 0, -1);
        // The list was created here and is freed here. The packets on it were handed to the
        // scheduler.
        vmk_PktListFree(list);
    }
};

// Repeats the split of five packets at limit 2 as 2, 2, 1, but with a group formed by the
// scheduler instead of group().
TEST_F(EgressPath, GroupIsTaggedAndSplitAtTheListLimit)
{
    kr_sched_control.tx_list_limit.store(2);
    g_hw_tag = 1;
    run("egress_list_ucast", 5, kTci);
    EXPECT_EQ(call_sizes(), (std::vector<uint32_t>{2, 2, 1}));
    EXPECT_EQ(kr_sched_stat(KR_STAT_TX_LISTS_SPLIT), 2u);
    for (const tx_call_t &c : g_calls)
        for (uint16_t tag : c.tags) EXPECT_EQ(tag, kTci);
}

TEST_F(EgressPath, GatewayRewriteRunsAsAMiddleStage)
{
    uint32_t hwbd = make_bd(310, 310, 0);
    ASSERT_NE(hwbd, 0u);
    kr_bd_table[hwbd].gw_rewrite = 1;
    memcpy(dorsel_gw_mac_global, kGw, 6);
    dorsel_gw_mac_cfged = 1;
    // Asking for stage 29 on the port is what brings the rewrite in, because the egress setup adds
    // the port's stages to the group.
    entry(kVeth)->egress_stages = 1u << 29;
    g_bd = hwbd;
    run("egress_list_ucast", 3, kTci);
    // Packets are counted over all calls, so the check does not depend on how many transmit calls
    // the group takes.
    uint32_t sent = 0;
    for (const tx_call_t &c : g_calls)
        for (const std::vector<uint8_t> &d : c.dmacs) {
            EXPECT_EQ(memcmp(d.data(), kGw, 6), 0);
            sent++;
        }
    EXPECT_EQ(sent, 3u);
    EXPECT_EQ(kr_middle_stage_stats[29].calls.load(), 1u) << "one rewrite for the group";
    entry(kVeth)->egress_stages = 0;
    destroy_bd(hwbd);
}

}  // namespace
