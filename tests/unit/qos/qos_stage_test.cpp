// The QoS stages on lists of scapy's frames, with policies installed through
// the download operations into the real tables: what the per-packet stage
// leaves to the list, counting, policing and marking, port channels, cloned
// lists, the egress order, and the policer's rate on the driven clock.
#include <gtest/gtest.h>

#include <cstring>

#include "kr_bytes.h"
#include "krpacket.h"
#include "krportchannel.h"
#include "krqos.h"
#include "krsched.h"
#include "qos_env.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"

namespace {

using namespace qos_test;
using namespace qos_driver;

const auto *const env = add_environment();

constexpr uint32_t kVeth = 50;
constexpr uint32_t kUplink = 20;
constexpr uint32_t kBit6 = 1u << 6;
constexpr uint32_t kBit25 = 1u << 25;

bytes dscp_filter(uint32_t dscp, uint8_t negate = 0)
{
    bytes v(20, 0);
    kr_put_le32(v.data(), 8);
    v[4 + dscp / 8] = (uint8_t)(1u << (dscp % 8));
    return filter(3, v, 0, negate);
}

// A policer of 1 Mbit/s committed and peak, bursts of 2,500 bytes.
bytes mbit_policer(uint8_t flags)
{
    policer_cfg p;
    p.cir = p.pir = 1000000;
    p.rate_unit = KR_QOS_RATE_BPS;
    p.bc = p.be = 2500;
    p.burst_unit = KR_QOS_BURST_BYTES;
    p.flags = flags;
    return policer(p);
}

class Stages : public QosTest {
protected:
    // Class maps 10 (DSCP 46, match-any with two filters that both match
    // TOS 0xB9) and 11 (every frame), policers 20 (drop everything) and 21
    // (1 Mbit/s, drop above), staged in session 1 for table 0.
    void nodes()
    {
        ASSERT_EQ(ch().open(1, 0), 0u);
        ASSERT_EQ(ch().add_node(1, 10, 0, classmap(1, {dscp_filter(46), dscp_filter(46)})), 0u);
        ASSERT_EQ(ch().add_node(1, 11, 0, classmap(2, {})), 0u);
        ASSERT_EQ(ch().add_node(1, 20, 0, mbit_policer(KR_QOS_PLC_CONFORM_DROP | KR_QOS_PLC_DROP)), 0u);
        ASSERT_EQ(ch().add_node(1, 21, 0, mbit_policer(KR_QOS_PLC_DROP)), 0u);
    }
    // Policy 'id' of 'groups', bound to 'ltl' for 'use', committed into table 0.
    void bind(uint32_t id, const std::vector<group> &groups, uint8_t use, uint32_t ltl, uint8_t flags = 0)
    {
        ASSERT_EQ(ch().add_policy(1, id, policy(groups)), 0u);
        result r = ch().add_inst(1, inst_req(id, pinst(id, id, use, 0, flags, ltl)));
        ASSERT_EQ(r.code, 1000u);
        r = ch().verify(1);
        ASSERT_EQ(r.status, 0u) << r.code;
        ASSERT_EQ(ch().commit(1).status, 0u);
        ASSERT_EQ(ch().open(1, 0), 0u);
    }
    static kr_qos_class_stats_t &stats(uint32_t ltl, uint32_t k, uint32_t cls)
    {
        return kr_qos_slot(0, ltl, k)->pinst->class_stats[cls];
    }
    static uint32_t dscp(const bytes &f) { return f[15] >> 2; }
    void TearDown() override
    {
        for (uint32_t i = 0; i < KR_MAX_PC; i++) kr_pc_table_entry_init(i);
        QosTest::TearDown();
    }
};

TEST_F(Stages, IngressPerPacketLeavesUnicastAndUnpolicedClassesToTheList)
{
    make_port(kVeth);
    ASSERT_NO_FATAL_FAILURE(nodes());
    // Class 0: DSCP 46, policed to drop; class 1: the rest, marked DSCP 10.
    ASSERT_NO_FATAL_FAILURE(bind(3, {{10, 20}, {11, kNoPolicer, {mark_action(0, 10)}}}, KR_QOS_USE_INGRESS, kVeth));

    // A unicast frame only asks for the list stage.
    kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01_dscp46"), kVeth);
    ctx->list_stage_mask = 0;
    EXPECT_EQ(kr_port_ingress_qos(ctx), KR_STAGE_CONTINUE);
    EXPECT_EQ(ctx->list_stage_mask, kBit6);
    EXPECT_EQ(stats(kVeth, KR_QOS_SLOT_INGRESS, 0).packets, 0u);
    free_ctx(ctx);

    // A broadcast of an unpoliced class: deferred, then counted and marked once by the list.
    ctx = list_ctx(pcap_frame("q_bcast"), kVeth);
    ctx->list_stage_mask = 0;
    EXPECT_EQ(kr_port_ingress_qos(ctx), KR_STAGE_CONTINUE);
    EXPECT_EQ(ctx->list_stage_mask, kBit6);
    EXPECT_EQ(ctx->unmatchable, 0u);
    EXPECT_EQ(stats(kVeth, KR_QOS_SLOT_INGRESS, 1).packets, 0u);
    EXPECT_EQ(kr_port_ingress_qos_list(ctx), 0u);
    EXPECT_EQ(stats(kVeth, KR_QOS_SLOT_INGRESS, 1).packets, 1u);
    EXPECT_EQ(stats(kVeth, KR_QOS_SLOT_INGRESS, 1).bytes, ctx->length);
    EXPECT_EQ(dscp(list_frames(ctx)[0]), 10u);
    free_ctx(ctx);

    // A broadcast whose class's policer drops it: dropped here, counted once,
    // no list work, and no frame may join its list.
    bytes bcast46 = pcap_frame("q_udp_tos01_dscp46");
    memset(bcast46.data(), 0xFF, 6);
    ctx = list_ctx(bcast46, kVeth);
    ctx->list_stage_mask = 0;
    EXPECT_EQ(kr_port_ingress_qos(ctx), KR_STAGE_DROP);
    EXPECT_EQ(ctx->list_stage_mask, 0u);
    EXPECT_EQ(ctx->unmatchable, 1u);
    EXPECT_EQ(stats(kVeth, KR_QOS_SLOT_INGRESS, 0).packets, 1u);
    free_ctx(ctx);
}

TEST_F(Stages, ListsAreCountedPolicedAndMarked)
{
    make_port(kVeth);
    make_port(52);
    make_port(53);
    ASSERT_NO_FATAL_FAILURE(nodes());
    // Three set actions recorded: two apply (DSCP 12, then CoS 3).
    group three{10, kNoPolicer, {mark_action(0, 12), mark_action(2, 3), mark_action(0, 30)}};
    ASSERT_NO_FATAL_FAILURE(bind(3, {three, {11, 20, {mark_action(0, 10)}}}, KR_QOS_USE_INGRESS, kVeth));
    ASSERT_NO_FATAL_FAILURE(bind(4, {{11, 20, {mark_action(0, 8)}}}, KR_QOS_USE_INGRESS, 52, KR_QOS_PI_NO_STATS));
    ASSERT_NO_FATAL_FAILURE(bind(5, {{11, 21, {mark_action(0, 8)}}}, KR_QOS_USE_INGRESS, 53, KR_QOS_PI_NO_STATS));
    ASSERT_TRUE(vmksim_ClockAdvance(KR_QOS_POLICER_TICK_US));   // a new bucket fills at its first tick

    kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01_dscp46"), kVeth, 4);
    EXPECT_EQ(kr_port_ingress_qos_list(ctx), 0u);
    kr_qos_class_stats_t &cs = stats(kVeth, KR_QOS_SLOT_INGRESS, 0);
    EXPECT_EQ(cs.packets, 4u);
    EXPECT_EQ(cs.bytes, 4u * ctx->length);
    ASSERT_NE(cs.filters, nullptr);
    EXPECT_EQ(cs.filters[0].packets, 4u) << "the first of two matching filters";
    EXPECT_EQ(cs.filters[1].packets, 0u);
    EXPECT_EQ(ctx->cos, 3u);
    for (const bytes &f : list_frames(ctx)) EXPECT_EQ(dscp(f), 12u);
    EXPECT_EQ(list_frames(ctx)[0][15] & 3, 1) << "ECN as sent";
    free_ctx(ctx);

    // The other class is policed to drop: the list goes whole.
    ctx = list_ctx(pcap_frame("q_udp_tos01"), kVeth, 3);
    ctx->dest_ltl = 60;
    ctx->list_stage_mask |= kBit25;
    EXPECT_EQ(kr_port_ingress_qos_list(ctx), 1u);
    EXPECT_EQ(kr_platform_pktlist_size(ctx->pktlist), 0u);
    EXPECT_EQ(ctx->dest_ltl, 0u);
    EXPECT_EQ(ctx->sched_state, 3u);
    EXPECT_EQ(ctx->list_stage_mask & kBit25, 0u);
    EXPECT_EQ(stats(kVeth, KR_QOS_SLOT_INGRESS, 1).packets, 3u);
    free_ctx(ctx);

    // A cloned list is marked, neither counted nor policed.
    ctx = list_ctx(pcap_frame("q_udp_tos01"), kVeth, 2);
    ctx->flags |= KR_PKT_FLAG_REPLICA;
    EXPECT_EQ(kr_port_ingress_qos_list(ctx), 0u);
    EXPECT_EQ(kr_platform_pktlist_size(ctx->pktlist), 2u);
    EXPECT_EQ(stats(kVeth, KR_QOS_SLOT_INGRESS, 1).packets, 3u);
    for (const bytes &f : list_frames(ctx)) EXPECT_EQ(dscp(f), 10u);
    free_ctx(ctx);

    // Without statistics: policed (dropped) and marked (passed), not counted.
    EXPECT_EQ(kr_qos_slot(0, 52, KR_QOS_SLOT_INGRESS)->pinst->class_stats, nullptr);
    ctx = list_ctx(pcap_frame("q_udp_tos01"), 52);
    EXPECT_EQ(kr_port_ingress_qos_list(ctx), 1u);
    free_ctx(ctx);
    ctx = list_ctx(pcap_frame("q_udp_tos01"), 53);
    EXPECT_EQ(kr_port_ingress_qos_list(ctx), 0u);
    EXPECT_EQ(dscp(list_frames(ctx)[0]), 8u);
    free_ctx(ctx);

    // A port without an instance: untouched.
    const bytes in = pcap_frame("q_udp_tos01");
    ctx = list_ctx(in, 54);
    EXPECT_EQ(kr_port_ingress_qos_list(ctx), 0u);
    EXPECT_EQ(list_frames(ctx)[0], in);
    free_ctx(ctx);
}

TEST_F(Stages, EgressUsesTheChannelAndStopsAtADrop)
{
    make_port(kVeth);
    make_port(kUplink);
    make_port(21);
    kr_port_entry_t *pc = make_port(KR_LTL_PC_FIRST);
    pc->pc_entry_index = 0;
    kr_portchannel_table[0].pc_ltl = KR_LTL_PC_FIRST;
    kr_get_valid_port_entry(kUplink)->pc_ltl = KR_LTL_PC_FIRST;
    ASSERT_NO_FATAL_FAILURE(nodes());
    ASSERT_NO_FATAL_FAILURE(bind(3, {{11, kNoPolicer, {mark_action(0, 34)}}}, KR_QOS_USE_EGRESS, KR_LTL_PC_FIRST));
    ASSERT_NO_FATAL_FAILURE(bind(4, {{11, 20}}, KR_QOS_USE_EGRESS, 21));
    ASSERT_NO_FATAL_FAILURE(bind(5, {{11, kNoPolicer, {mark_action(0, 18)}}}, KR_QOS_USE_EGRESS_Q, 21));

    kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01"), kVeth, 2);
    ctx->list_stage_mask = 0;
    EXPECT_EQ(kr_port_egress_qos(ctx), KR_STAGE_CONTINUE);
    EXPECT_EQ(ctx->list_stage_mask, kBit25);
    ctx->dest_ltl = kUplink;
    EXPECT_EQ(kr_port_egress_qos_list(ctx), 0u);
    for (const bytes &f : list_frames(ctx)) EXPECT_EQ(dscp(f), 34u) << "the channel's policy";
    free_ctx(ctx);

    // The egress policer drops the list: the queuing policy is not reached.
    ctx = list_ctx(pcap_frame("q_udp_tos01"), kVeth, 2);
    ctx->dest_ltl = 21;
    EXPECT_EQ(kr_port_egress_qos_list(ctx), 0u);
    EXPECT_EQ(ctx->dest_ltl, 0u);
    EXPECT_EQ(stats(21, KR_QOS_SLOT_EGRESS, 0).packets, 2u);
    EXPECT_EQ(stats(21, KR_QOS_SLOT_EGRESS_Q, 0).packets, 0u);
    free_ctx(ctx);

    // An uplink without its port entry: 1, the list as it was.
    const bytes in = pcap_frame("q_udp_tos01");
    ctx = list_ctx(in, kVeth);
    ctx->dest_ltl = 22;
    dp_test::log_clear();
    EXPECT_EQ(kr_dp_qos_lookup(ctx, KR_QOS_DIR_EGRESS), 1u);
    EXPECT_EQ(ctx->dest_ltl, 22u);
    EXPECT_EQ(list_frames(ctx)[0], in);
    EXPECT_EQ(dp_test::log_count("Failed to get Port Entry for LTL 22"), 1);
    EXPECT_EQ(kr_dp_qos_lookup(ctx, 3), 0u) << "no such direction";
    free_ctx(ctx);
}

TEST_F(Stages, OneMegabitPassesTwoOfThreeFramesATick)
{
    make_port(kVeth);
    ASSERT_NO_FATAL_FAILURE(nodes());
    ASSERT_NO_FATAL_FAILURE(bind(3, {{11, 21}}, KR_QOS_USE_INGRESS, kVeth));
    kr_qos_dp_policer_t *pol = kr_qos_slot(0, kVeth, KR_QOS_SLOT_INGRESS)->pinst->policers[0];
    ASSERT_NE(pol, nullptr);
    EXPECT_EQ(pol->bucket.fill1, 2500u);
    EXPECT_EQ(pol->bucket.max1, 2500u);
    ASSERT_TRUE(vmksim_ClockAdvance(KR_QOS_POLICER_TICK_US));   // a new bucket fills at its first tick
    // 1,000-byte frames (IP length 986), three each 20 ms tick.
    bytes frame = pcap_frame("q_udp_tos01");
    frame.resize(1000, 0);
    kr_put_be16(&frame[16], 1000 - 14);
    uint32_t passed = 0;
    for (uint32_t tick = 0; tick < 10; tick++) {
        SCOPED_TRACE(tick);
        for (uint32_t k = 0; k < 3; k++) {
            kr_packet_ctx_t *ctx = list_ctx(frame, kVeth);
            const uint32_t r = kr_port_ingress_qos_list(ctx);
            EXPECT_EQ(r, k < 2 ? 0u : 1u) << "frame " << k;
            passed += r == 0 ? 1 : 0;
            free_ctx(ctx);
        }
        ASSERT_TRUE(vmksim_ClockAdvance(KR_QOS_POLICER_TICK_US));
    }
    EXPECT_EQ(passed, 20u);
}

// The header fields the per-packet stage asks for, for the scheduler to group
// frames on, follow the class maps in force: each commit replaces class map
// 10 of the bound policy, and the next frame asks for what the new map reads.
TEST_F(Stages, TheFieldsAskedForFollowEachCommittedClassMap)
{
    make_port(kVeth);
    ASSERT_NO_FATAL_FAILURE(nodes());
    ASSERT_NO_FATAL_FAILURE(bind(3, {{10, kNoPolicer}, {11, kNoPolicer}}, KR_QOS_USE_INGRESS, kVeth));
    constexpr uint32_t kTos = 0x100, kCos = 0x4, kProto = 0x80, kDport = 0x400;
    struct Case {
        const char *what;
        bytes classmap;
        uint32_t asked;
        uint8_t unmatchable;
    };
    const Case cases[] = {
        {"CoS", classmap(1, {cos_filter(1, 0x80)}), kCos, 0},
        {"an IP length, which frames are not grouped by", classmap(1, {range_filter(8, {{0, 68}})}), 0, 1},
        {"DSCP, then a UDP port range", classmap(1, {dscp_filter(46), range_filter(9, {{2000, 2000}})}),
         kTos | kProto | kDport, 0},
        {"DSCP, then an IP length", classmap(1, {dscp_filter(46), range_filter(8, {{0, 68}})}), kTos, 1},
        {"DSCP alone", classmap(1, {dscp_filter(46)}), kTos, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ch().add_node(1, 10, 0, c.classmap), 0u);
        ASSERT_EQ(ch().verify(1).status, 0u);
        ASSERT_EQ(ch().commit(1).status, 0u);
        ASSERT_EQ(ch().open(1, 0), 0u);
        for (int frame = 0; frame < 2; frame++) {
            kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01_dscp46"), kVeth);
            ctx->hdrs_used = 0;
            EXPECT_EQ(kr_port_ingress_qos(ctx), KR_STAGE_CONTINUE);
            EXPECT_EQ(ctx->hdrs_used, c.asked) << "frame " << frame;
            EXPECT_EQ(ctx->unmatchable, c.unmatchable) << "frame " << frame;
            free_ctx(ctx);
        }
        // The list stage counts the class the new map gives.
        kr_packet_ctx_t *ctx = list_ctx(pcap_frame("q_udp_tos01_dscp46"), kVeth);
        const int32_t cls = kr_qos_classify(ctx, kr_qos_policy_config_table[3].policy, nullptr);
        ASSERT_GE(cls, 0);
        const uint64_t before = stats(kVeth, KR_QOS_SLOT_INGRESS, (uint32_t)cls).packets;
        EXPECT_EQ(kr_port_ingress_qos_list(ctx), 0u);
        EXPECT_EQ(stats(kVeth, KR_QOS_SLOT_INGRESS, (uint32_t)cls).packets, before + 1) << "class " << cls;
        free_ctx(ctx);
    }
}

}  // namespace
