// Uplink class queues on the host stand-in's uplinks: adding and updating a
// class's queue and who refers to it, the share tables, operations 554, 688
// and 694, the tables' pending queues with their order, the port channels'
// members (operations 568, 569, 708) and a table switch back and forth.
#include <gtest/gtest.h>

#include "unit/dp_log_reader.h"
#include "vmksim.h"
#include "qos_queue_env.h"

namespace {

using namespace qos_test;
using namespace qos_driver;

const auto *const env = add_environment();

using Queues = QueueTest;
using cfg_t = std::pair<int64_t, int64_t>;

TEST_F(Queues, AddChecksItsArgumentsAndConfiguresTheHost)
{
    pool(7);
    pool(3071);
    struct Case {
        const char *name;
        uint32_t cls, ltl;
        uint64_t bw;
        int rc;
        const char *log;
    } cases[] = {
        {"a class without a pool", 9, 20, 30, -1, "No respool for lclassid: 9"},
        {"bandwidth 0", 7, 20, 0, -1, "BW should be greater than 0"},
        {"class 3072", 3072, 20, 30, -1, "lclassid (3072) is not in the valid range"},
        {"not an uplink", 7, 50, 30, -1, "queue can only be applied to an uplink port."},
        {"class 3071", 3071, 21, 30, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        EXPECT_EQ(kr_qos_add_queue(c.cls, c.ltl, c.bw, 0, kAllOnes, 4, 0), c.rc);
        if (c.log != nullptr) {
            EXPECT_EQ(dp_test::log_count(c.log), 1);
        }
    }
    EXPECT_EQ(up(20), nullptr) << "a refused add makes no uplink record";
    ASSERT_NE(queue(21, 3071), nullptr);
    EXPECT_EQ(queue(21, 3071)->refcnt, 1u);
    EXPECT_EQ(up(21)->speed, kSpeedKBps);
    // Depth 0 goes to the host as "no limit".
    EXPECT_EQ(host_cfg(21, 3071), (cfg_t{30, 0xFFFFFFFF}));
    ASSERT_EQ(kr_qos_add_queue(7, 20, 25, 64, kAllOnes, 4, 0), 0);
    EXPECT_EQ(host_cfg(20, 7), (cfg_t{25, 64}));
    EXPECT_EQ(up(20)->pie->shares[7], 25u);
    EXPECT_EQ(up(20)->dq_pie->bytes[7], kSpeedKBps * 25 / 100);
}

TEST_F(Queues, ReAddingAClassUpdatesItInPlace)
{
    pool(5);
    ASSERT_EQ(kr_qos_add_queue(5, 20, 30, 64, kAllOnes, 7, 0), 0);
    kr_qos_queue_t *q = queue(20, 5);
    traffic(20, 5, {10, 1000, 10, 1000, 0, 0});

    // Same bandwidth and depth, another policy: no host call, the policy and
    // the reference count stay, the counters restart.
    vmksim_ResPoolRefuse(port(20), VMKSIM_RP_CFG, VMK_FAILURE, 1);
    ASSERT_EQ(kr_qos_add_queue(5, 20, 30, 64, kAllOnes, 9, 1), 0);
    EXPECT_EQ(queue(20, 5), q);
    EXPECT_EQ(q->refcnt, 1u);
    EXPECT_EQ(up(20)->policy_id[5], 7u);
    EXPECT_EQ(q->tblid, 1u);
    EXPECT_EQ(up(20)->qref[5].tables[1], 1u);
    EXPECT_EQ(op464(20, 5).pkts_in, 0u);
    EXPECT_NE(kr_qos_modify_queue_bw(5, 20, 31), 0) << "the refusal is still armed: no host call was made";
    EXPECT_EQ(q->bw, 30u) << "a refused change of the current share changes nothing";

    // A new bandwidth goes to the host and the configured shares.
    ASSERT_EQ(kr_qos_add_queue(5, 20, 40, 64, kAllOnes, 7, 0), 0);
    EXPECT_EQ(host_cfg(20, 5).first, 40);
    EXPECT_EQ(up(20)->pie->shares[5], 40u);
    EXPECT_EQ(q->refcnt, 1u);

    // Only a failed in-place update (the counters cannot be read) runs the
    // creation steps: the same policy counts once more, another replaces it.
    vmksim_ResPoolRefuse(port(20), VMKSIM_RP_STATS, VMK_FAILURE, 1);
    ASSERT_EQ(kr_qos_add_queue(5, 20, 40, 64, kAllOnes, 7, 0), 0);
    EXPECT_EQ(q->refcnt, 2u);
    vmksim_ResPoolRefuse(port(20), VMKSIM_RP_STATS, VMK_FAILURE, 1);
    ASSERT_EQ(kr_qos_add_queue(5, 20, 40, 64, kAllOnes, 8, 0), 0);
    EXPECT_EQ(q->refcnt, 2u);
    EXPECT_EQ(up(20)->policy_id[5], 8u);
}

TEST_F(Queues, AQueueGoesWithItsLastDirectOrChannelReference)
{
    pool(4);
    for (bool direct_first : {true, false}) {
        SCOPED_TRACE(direct_first ? "direct reference dropped first" : "channel reference dropped first");
        ASSERT_EQ(kr_qos_add_queue(4, 20, 30, 0, kAllOnes, 1, 0), 0);
        ASSERT_EQ(kr_qos_add_queue(4, 20, 30, 0, 561, 1, 0), 0);
        EXPECT_EQ(up(20)->qref[4].ltl, 20u);
        EXPECT_EQ(up(20)->qref[4].pc_ltl, 561u);
        kr_qosq_del_class_on_phy_ltl(20, direct_first ? kAllOnes : 561, 4);
        EXPECT_NE(queue(20, 4), nullptr);
        EXPECT_NE(host_cfg(20, 4).first, -1);
        kr_qosq_del_class_on_phy_ltl(20, direct_first ? 561 : kAllOnes, 4);
        EXPECT_EQ(queue(20, 4), nullptr);
        EXPECT_EQ(host_cfg(20, 4).first, -1) << "the host's queue goes too";
        EXPECT_NE(up(20), nullptr) << "the uplink record stays";
        for (const kr_qos_pie_t *p : {up(20)->pie, up(20)->dq_pie}) {
            EXPECT_EQ(p->shares[4], 0u);
            EXPECT_EQ(p->bytes[4], 0u);
        }
    }
}

TEST_F(Queues, Shares)
{
    pool(1);
    pool(2);
    ASSERT_EQ(kr_qos_add_queue(1, 20, 70, 0, kAllOnes, 1, 0), 0);
    kr_qos_pie_t *pie = up(20)->pie;
    pie->changed = 0;
    const uint64_t bytes = pie->bytes[1];
    EXPECT_EQ(kr_qos_q_update_uplink_pie(pie, 1, 70, 1), 0);
    EXPECT_EQ(pie->changed, 0u) << "an equal share changes nothing";
    EXPECT_EQ(pie->bytes[1], bytes);
    EXPECT_EQ(kr_qos_q_validate_uplink_pie(pie, 2, 30), 0);
    EXPECT_EQ(kr_qos_q_validate_uplink_pie(pie, 2, 31), 1);
    EXPECT_EQ(kr_qos_q_validate_uplink_pie(nullptr, 2, 31), -1);
    const uint32_t thirty = kSpeedKBps * 30 / 100;
    EXPECT_EQ(kr_qos_q_convert_bytes_to_shares(thirty, 20), 30u);
    EXPECT_EQ(kr_qos_q_convert_bytes_to_shares(thirty - 1, 20), 29u);
    EXPECT_EQ(kr_qos_q_convert_bytes_to_shares(thirty, 30), 0u) << "no uplink record";
    EXPECT_EQ(kr_qos_q_get_uplink_pie_shares(21, 1), kAllOnes);

    // A reset without restoring keeps the current shares and clears congestion.
    ASSERT_EQ(kr_qos_add_queue(2, 21, 10, 0, kAllOnes, 1, 0), 0);
    ASSERT_EQ(kr_qos_modify_queue_bw(1, 20, 50), 0);
    up(20)->congested = up(21)->congested = 1;
    kr_qos_q_reset_dq_pie(0);
    EXPECT_EQ(up(20)->dq_pie->shares[1], 50u);
    EXPECT_EQ(host_cfg(20, 1).first, 50);
    EXPECT_EQ(up(20)->congested + up(21)->congested, 0);
    kr_qos_q_reset_dq_pie(1);
    EXPECT_EQ(up(20)->dq_pie->shares[1], 70u);
    EXPECT_EQ(host_cfg(20, 1).first, 70);
}

TEST_F(Queues, CleanupReprogramAndTheNoOp)
{
    for (uint32_t c : {1u, 2u}) pool(c);
    ASSERT_EQ(kr_qos_add_queue(1, 20, 30, 8, kAllOnes, 1, 0), 0);
    ASSERT_EQ(kr_qos_add_queue(2, 21, 40, 0, kAllOnes, 1, 0), 0);

    // The host refused a setting: op 694 applies what the queue records hold.
    vmksim_ResPoolRefuse(port(20), VMKSIM_RP_CFG, VMK_FAILURE, 1);
    ASSERT_EQ(kr_qos_modify_queue_params(1, 20, 35, 8), 0);
    EXPECT_EQ(host_cfg(20, 1).first, -1) << "the old setting was removed, the new one refused";
    EXPECT_EQ(queue(20, 1)->bw, 35u);
    EXPECT_EQ(ch().call(KR_OP_QOS_REPROGRAM_Q, 20, 16, nullptr), 0u);
    EXPECT_EQ(host_cfg(20, 1), (cfg_t{35, 8}));
    EXPECT_EQ(ch().call(KR_OP_QOS_REPROGRAM_Q, 49, 16, nullptr), kAllOnes);
    EXPECT_EQ(ch().call(KR_OP_QOS_REPROGRAM_Q, 22, 16, nullptr), 0u) << "no queues there";

    bytes a, b;
    EXPECT_EQ(ch().call(KR_OP_QOS_DELETE_QUEUE_FROM_NODE, 1, 11, &a, nullptr, &b), 0u);
    EXPECT_NE(queue(20, 1), nullptr);

    EXPECT_EQ(ch().call(KR_OP_QOS_Q_CLEANUP, 1, 16, nullptr), 0u);
    EXPECT_EQ(up(20), nullptr);
    EXPECT_EQ(up(21), nullptr);
    EXPECT_EQ(host_cfg(21, 2).first, -1);
    EXPECT_EQ(kr_qos_respool_count, 2u) << "keep_pools 1 keeps the pools";
    EXPECT_EQ(uplink_pg_table[0], nullptr) << "the port groups go";
    vmksim_FailNext("vmk_PortsetRemoveResPool", VMK_BUSY);
    EXPECT_EQ(ch().call(KR_OP_QOS_Q_CLEANUP, 0, 16, nullptr), 0u);
    EXPECT_EQ(kr_qos_respool_count, 0u);
    EXPECT_EQ(pool_name(1), "");
    EXPECT_EQ(pool_name(2), "");
}

TEST_F(Queues, PendingTablesDeleteBeforeTheyCreate)
{
    for (uint32_t c : {3u, 4u, 5u}) pool(c);
    kr_qos_max_classid = 10;
    // Class 3: tables 0 and 1 refer to it; class 4: table 0 only.
    ASSERT_EQ(kr_qos_add_queue(3, 20, 10, 0, kAllOnes, 1, 0), 0);
    ASSERT_EQ(kr_qos_add_queue(3, 20, 10, 0, kAllOnes, 1, 1), 0);
    ASSERT_EQ(kr_qos_add_queue(4, 20, 10, 0, kAllOnes, 1, 0), 0);
    EXPECT_EQ(kr_qosq_delete_by_table(0), 0);
    EXPECT_NE(queue(20, 3), nullptr);
    EXPECT_EQ(queue(20, 4), nullptr);
    EXPECT_EQ(kr_qosq_delete_by_table(4), -1);
    EXPECT_EQ(kr_qos_get_reg_qinfo(0, 20)->policy_id, kAllOnes) << "the table's pending records are emptied";

    // Class 3 moves from the uplink's own policy to its channel's: the direct
    // queue goes first, so the channel's is a new one (refcnt 1, not the 5
    // an update in place would keep); class 5 exists and is updated in place.
    queue(20, 3)->refcnt = 5;
    ASSERT_EQ(kr_qos_add_queue(5, 21, 10, 0, kAllOnes, 1, 2), 0);
    queue(21, 5)->refcnt = 5;
    qos_pc_mbr_info[0] = {{20}, 1};
    kr_qos_qinfo_t *reg = kr_qos_get_reg_qinfo(2, 20);
    kr_qos_qinfo_t *pc = kr_qos_get_pc_qinfo(2, 561);
    kr_qos_qinfo_t *reg21 = kr_qos_get_reg_qinfo(2, 21);
    reg->state[3] = 2;
    pc->state[3] = 1;
    pc->entry[3] = {20, 0};
    pc->policy_id = 6;
    reg21->state[5] = 1;
    reg21->entry[5] = {15, 0};
    reg21->policy_id = 6;
    ASSERT_EQ(kr_qosq_create_pending(2), 0);
    ASSERT_NE(queue(20, 3), nullptr);
    EXPECT_EQ(queue(20, 3)->refcnt, 1u);
    EXPECT_EQ(queue(20, 3)->bw, 20u);
    EXPECT_EQ(up(20)->qref[3].ltl, 0u);
    EXPECT_EQ(up(20)->qref[3].pc_ltl, 561u);
    EXPECT_EQ(queue(21, 5)->refcnt, 5u);
    EXPECT_EQ(queue(21, 5)->bw, 15u);
    EXPECT_EQ(reg->state[3] + pc->state[3] + reg21->state[5], 0);
}

// A queuing policy of two classes (bandwidth 30 % and 50 %) as the agent
// downloads it into table 'tbl'.
void stage_queuing(channel &ch, uint32_t session, uint32_t tbl, uint32_t policy, uint32_t c1, uint32_t c2)
{
    ASSERT_EQ(ch.open(session, tbl), 0u);
    ASSERT_EQ(ch.add_node(session, c1, c1 + 100, classmap(0, {queue_filter(1)})), 0u);
    ASSERT_EQ(ch.add_node(session, c2, c2 + 100, classmap(1, {queue_filter(2), cos_filter(3, 1u << 5)})), 0u);
    ASSERT_EQ(ch.add_policy(session, policy, qos_driver::policy({{c1, kNoPolicer, {bw_action(30)}},
                                                                 {c2, kNoPolicer, {bw_action(50), qlimit_action(32)}}})),
              0u);
}

uint32_t install_on(channel &ch, uint32_t session, uint32_t id, uint32_t policy, uint32_t ltl,
                    const std::vector<uint32_t> &members = {})
{
    result r = ch.add_inst(session, inst_req(id, pinst(policy, id, KR_QOS_USE_EGRESS_Q, 0, 0, ltl), members));
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(ch.verify(session).status, 0u);
    return ch.commit(session).status;
}

TEST_F(Queues, APortChannelsQueuesFollowItsMembers)
{
    make_port(561);
    make_port(562);
    ASSERT_NO_FATAL_FAILURE(stage_queuing(ch(), 1, 0, 12, 40, 41));
    ASSERT_EQ(install_on(ch(), 1, 1, 12, 561, {20, 21}), 0u);
    for (uint32_t m : {20u, 21u}) {
        SCOPED_TRACE(m);
        ASSERT_NE(queue(m, 40), nullptr);
        EXPECT_EQ(queue(m, 41)->queue_depth, 32u);
        EXPECT_EQ(up(m)->qref[41].pc_ltl, 561u);
        EXPECT_EQ(host_cfg(m, 41), (cfg_t{50, 32}));
    }
    // A third member joins and leaves.
    bytes req = inst_req(1, pinst(12, 1, KR_QOS_USE_EGRESS_Q, 0, 0, 561), {20, 21, 22});
    EXPECT_EQ(ch().call(KR_OP_QOS_Q_ADD_PC_MEMBER, 22, 2, &req), 0u);
    EXPECT_NE(queue(22, 40), nullptr);
    EXPECT_EQ(qos_pc_mbr_info[0].count, 3u);
    bytes del(4, 0);
    kr_put_le32(&del[0], 561);
    EXPECT_EQ(ch().call(KR_OP_QOS_Q_DELETE_PC_MEMBER, 22, 2, &del), 0u);
    EXPECT_EQ(queue(22, 40), nullptr);
    EXPECT_EQ(queue(22, 41), nullptr);
    EXPECT_EQ(qos_pc_mbr_info[0].count, 2u);
    // A member missing from the list still loses the channel's queues.
    qos_pc_mbr_info[0] = {{20}, 1};
    dp_test::log_clear();
    EXPECT_EQ(ch().call(KR_OP_QOS_Q_DELETE_PC_MEMBER, 21, 2, &del), 0u);
    EXPECT_EQ(dp_test::log_count("pc_ltl: 561 has no member ltl 21"), 1);
    EXPECT_EQ(queue(21, 40), nullptr);
    EXPECT_NE(queue(20, 40), nullptr);
    // A channel without a queuing policy: nothing is added.
    bytes other = inst_req(2, pinst(12, 2, KR_QOS_USE_EGRESS_Q, 0, 0, 562), {23});
    EXPECT_EQ(ch().call(KR_OP_QOS_Q_ADD_PC_MEMBER, 23, 2, &other), 0u);
    EXPECT_EQ(up(23), nullptr);

    // Op 708: the queuing policy of an uplink or a channel in the lookup table.
    ASSERT_NO_FATAL_FAILURE(stage_queuing(ch(), 1, 0, 13, 42, 43));
    ASSERT_EQ(install_on(ch(), 1, 2, 13, 22), 0u);
    struct Case {
        uint32_t ltl, policy;
    } cases[] = {{561, 12}, {22, 13}, {23, kAllOnes}, {0, kAllOnes}, {50, kAllOnes}, {562, kAllOnes}, {600, kAllOnes}};
    for (const Case &c : cases) EXPECT_EQ(ch().call(KR_OP_GET_QOS_QUEUE_POLICYID, c.ltl, 16, nullptr), c.policy) << c.ltl;
}

TEST_F(Queues, ATableSwitchLeavesTheQueuesOfTheTableInForce)
{
    // Table 1 queues classes 60 and 61, table 2 classes 62 and 63, on one uplink.
    ASSERT_NO_FATAL_FAILURE(stage_queuing(ch(), 1, 1, 20, 60, 61));
    ASSERT_EQ(install_on(ch(), 1, 1, 20, 20), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_queuing(ch(), 2, 2, 21, 62, 63));
    ASSERT_EQ(install_on(ch(), 2, 2, 21, 20), 0u);
    EXPECT_EQ(up(20), nullptr) << "neither table is in force";
    // 'strict': the other table's pools are gone too (the first switch makes
    // every pool pending so far, the other table's included).
    auto in_force = [&](uint32_t a, uint32_t b, uint32_t gone1, uint32_t gone2, bool strict = true) {
        for (uint32_t c : {a, b}) {
            EXPECT_NE(queue(20, c), nullptr) << c;
            EXPECT_NE(pool_name(c), "") << c;
            EXPECT_NE(host_cfg(20, c).first, -1) << c;
        }
        for (uint32_t c : {gone1, gone2}) {
            EXPECT_EQ(queue(20, c), nullptr) << c;
            if (strict) {
                EXPECT_EQ(pool_name(c), "") << c;
            }
        }
        EXPECT_EQ(kr_qos_respool_count, strict ? 2u : 4u);
        EXPECT_EQ(kr_qosq_rp_hold_count, 0u);
    };
    ASSERT_EQ(ch().switch_table(1, 0), 0u);
    {
        SCOPED_TRACE("table 1");
        in_force(60, 61, 62, 63, false);
    }
    dp_test::log_clear();
    ASSERT_EQ(ch().switch_table(2, 1), 0u);
    {
        SCOPED_TRACE("table 2");
        EXPECT_EQ(dp_test::log_count("No respool for lclassid"), 0);
        in_force(62, 63, 60, 61);
        EXPECT_EQ(kr_qos_respool_table.respool[62]->gclassid, 162u) << "its own pool came back";
    }
    // The agent downloads table 1 again before switching back to it.
    ASSERT_NO_FATAL_FAILURE(stage_queuing(ch(), 1, 1, 20, 60, 61));
    ASSERT_EQ(install_on(ch(), 1, 3, 20, 20), 0u);
    ASSERT_EQ(ch().switch_table(1, 2), 0u);
    {
        SCOPED_TRACE("table 1 again");
        in_force(60, 61, 62, 63);
    }
}

}  // namespace
