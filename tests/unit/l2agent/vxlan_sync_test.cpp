// The MAC-distribution agent in step with the host's data path: the update
// tick's fetches of the MACs learned on virtual ports of a distributing
// segment, notification 36, the delete walks that the fetches leave room
// for, and the deletion of a bridge domain's nodes with its check.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpanotify.h"
#include "vxlan_env.h"

namespace {

using namespace vxlan_test;

constexpr uint32_t kSwbd = 4600;
constexpr uint32_t kVnicLtl = 49;

class VxlanSync : public VxEnv {
protected:
    void SetUp() override
    {
        VxEnv::SetUp();
        if (HasFatalFailure()) return;
        hwbd_ = make_distributing_bd(kSwbd, 8600, "macd");
    }
    void TearDown() override
    {
        destroy_bds();
        VxEnv::TearDown();
    }
    // 'n' MACs of the virtual ports of the distributing segment, marked for
    // export (the data path exports its local static entries).
    void learn(uint32_t n, uint8_t tag)
    {
        for (uint32_t i = 0; i < n; i++) add_mac(hwbd_, mac_n(i, tag), kVnicLtl + i % kVnics, KR_FTE_F_STATIC);
        uint8_t cursor[4] = {};
        do {
            ASSERT_EQ(dp(KR_OP_INFORM_DPA_VXLAN_MACS, 0, 3, cursor, 4), 0);
        } while (kr_get_le32(cursor) != 0);
    }
    // Pending withdrawals of MACs the data path no longer has.
    static void withdrawals(uint32_t n)
    {
        for (uint32_t i = 0; i < n; i++) {
            vxlan_mac_node_t *w = node(kSwbd + 1, mac_n(i, 0x70), VXLAN_NODE_DOV_ONLY);
            ASSERT_NE(w, nullptr);
            vxlan_set_report_dov_flag(w);
        }
        delete_notif_rx = 1;
    }
    static size_t deletes_in(const std::vector<sup_peer::mac_update> &us)
    {
        size_t n = 0;
        for (const auto &u : us)
            for (const auto &bd : u.bds)
                for (const auto &e : bd.macs) n += e.op == VXLAN_MAC_OP_DELETE;
        return n;
    }
    uint32_t hwbd_ = 0;
};

TEST_F(VxlanSync, LearnedMacsBecomeNodesAtMost300ATickInCallsOf50)
{
    learn(350, 0x41);
    agent_env::clear_records();
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    auto calls = calls_of(KR_OP_MAC_LEARN_BULK_EXPORT_ENTRIES);
    ASSERT_EQ(calls.size(), 6u);
    for (const auto &c : calls) EXPECT_EQ(kr_get_le32(c.sent.data()), 50u);
    EXPECT_EQ(nodes_in_table(), 300u);
    // No VTEP is chosen yet: nothing to report.
    EXPECT_EQ(total_report_dov_count, 0u);
    EXPECT_TRUE(reports().empty());

    agent_env::clear_records();
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    EXPECT_EQ(nodes_in_table(), 350u);
    EXPECT_EQ(count_calls(KR_OP_MAC_LEARN_BULK_EXPORT_ENTRIES), 2u);   // 50, then none
    const vxlan_mac_node_t *n = vxlan_node_lookup(mac_n(7, 0x41).data(), kSwbd);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->flags, VXLAN_NODE_LOCAL);
    expect_counts_consistent();
}

TEST_F(VxlanSync, WithAVtepTheLearnedMacsAreReportedAndNotification36WithdrawsOne)
{
    ASSERT_NO_FATAL_FAILURE(data_path_vtep());
    learn(3, 0x42);
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    auto u = reports();
    ASSERT_EQ(u.size(), 1u);
    ASSERT_EQ(u[0].bds.size(), 1u);
    EXPECT_EQ(u[0].bds[0].swbd, kSwbd);
    EXPECT_EQ(u[0].bds[0].macs.size(), 3u);
    EXPECT_EQ(answer(u[0]), 0);
    EXPECT_EQ(total_report_dov_count, 0u);

    // The data path ages one out.
    const mac6 gone = mac_n(1, 0x42);
    const vxlan_mac_node_t *n = vxlan_node_lookup(gone.data(), kSwbd);
    ASSERT_NE(n, nullptr);
    uint8_t notice[KR_NOTIFY_VXLAN_MAC_DELETE_LEN] = {};
    kr_put_le32(notice, kVnicLtl + 1);
    kr_put_le32(notice + 4, n->ifindex);
    kr_put_le16(notice + 8, (uint16_t)kSwbd);
    memcpy(notice + 10, gone.data(), 6);
    kr_send_dpa_notify(KR_NOTIFY_VXLAN_MAC_DELETE, notice);
    EXPECT_EQ(delete_notif_rx, 1u);
    EXPECT_EQ(total_report_dov_count, 1u);
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    u = reports();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(deletes_in(u), 1u);
    EXPECT_EQ(delete_notif_rx, 0u);   // the walk went round the table
    EXPECT_EQ(answer(u[0]), 0);
    EXPECT_EQ(vxlan_node_lookup(gone.data(), kSwbd), nullptr);
    expect_counts_consistent();

    // One without VTEP address goes without a report.
    vxlan_mac_node_t *quiet = node(kSwbd, mac_n(9, 0x42), VXLAN_NODE_LOCAL, 0);
    memcpy(notice + 10, quiet->mac, 6);
    kr_put_le32(notice + 4, 0);
    kr_send_dpa_notify(KR_NOTIFY_VXLAN_MAC_DELETE, notice);
    EXPECT_EQ(vxlan_node_lookup(mac_n(9, 0x42).data(), kSwbd), nullptr);
    EXPECT_EQ(delete_notif_rx, 0u);
}

TEST_F(VxlanSync, DeleteWalksTakeTheRoomTheFetchLeavesAndAreForcedAfterFiveFullTicks)
{
    withdrawals(200);
    learn(120, 0x43);
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    EXPECT_EQ(deletes_in(reports()), 180u);   // 300 - 120
    EXPECT_EQ(delete_notif_rx, 1u);
    vxlan_destroy_list();

    // Five ticks that fetch 300 each: four count, the fifth also walks.
    learn(1500, 0x44);
    num_intv_no_delete = 0;
    for (int t = 1; t <= 4; t++) {
        EXPECT_EQ(vxlan_update_timer_handler(), 0);
        EXPECT_EQ(num_intv_no_delete, (uint32_t)t);
        EXPECT_EQ(deletes_in(reports()), 0u);
    }
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    EXPECT_EQ(num_intv_no_delete, 0u);
    EXPECT_EQ(deletes_in(reports()), 20u);   // the rest of the 200
    EXPECT_EQ(delete_notif_rx, 0u);
}

TEST_F(VxlanSync, AFullNodePoolRefusesMacsOneByOneAndTheyComeAgainWithRoom)
{
    // Twenty of forty learned MACs are known as the supervisor's; the pool
    // is full with the rest of the nodes elsewhere.
    for (uint32_t i = 0; i < 40; i += 2) ASSERT_NE(node(kSwbd, mac_n(i, 0x45), VXLAN_NODE_DOV_ONLY), nullptr);
    std::vector<std::pair<mac6, uint32_t>> filler;   // MAC, bridge domain
    for (uint32_t i = 0; i < 2 * VXLAN_NODE_MAX; i++) {   // the pool grows by whole pages
        const mac6 m = mac_n(i % 2000, (uint8_t)(0x80 + i / 2000));
        if (node(kSwbd + 1 + i / 2000, m) == nullptr) break;
        filler.push_back({m, kSwbd + 1 + i / 2000});
    }
    vxlan_mac_node_t *spare = vxlan_node_alloc();
    vxlan_node_free(spare);
    ASSERT_EQ(spare, nullptr) << "the pool is not full at " << filler.size() + 20 << " nodes";
    vxlan_export_refused = 0;
    vxlan_reexport_pending = 0;
    learn(40, 0x45);
    EXPECT_EQ(vxlan_update_timer_handler(), -12);
    EXPECT_EQ(vxlan_export_refused, 20u);
    for (uint32_t i = 0; i < 40; i++) {
        const vxlan_mac_node_t *n = vxlan_node_lookup(mac_n(i, 0x45).data(), kSwbd);
        if (i % 2 == 0) {
            ASSERT_NE(n, nullptr) << i;
            EXPECT_EQ(n->flags & (VXLAN_NODE_LOCAL | VXLAN_NODE_DOV_ONLY), VXLAN_NODE_LOCAL)
                << i << ": the batch went on after a refusal";
        } else {
            EXPECT_EQ(n, nullptr) << i;
        }
    }
    // Still full: the data path is not asked again.
    agent_env::clear_records();
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    EXPECT_EQ(count_calls(KR_OP_INFORM_DPA_VXLAN_MACS), 0u);
    // Room for them: the refused MACs are exported again and become nodes.
    for (size_t i = 0; i < 20; i++) vxlan_node_delete(filler[i].first.data(), filler[i].second);
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    for (uint32_t i = 1; i < 40; i += 2) EXPECT_NE(vxlan_node_lookup(mac_n(i, 0x45).data(), kSwbd), nullptr) << i;
    EXPECT_EQ(vxlan_export_refused, 20u);
    EXPECT_EQ(vxlan_reexport_pending, 0u);
    expect_counts_consistent();
}

TEST_F(VxlanSync, ABridgeDomainsNodesGoWithItsCheck)
{
    node(kSwbd, mac_n(1));
    vxlan_set_report_dov_flag(node(kSwbd, mac_n(2)));
    node(kSwbd + 7, mac_n(3));
    failing_ops().insert(KR_OP_GET_HWBD_FOR_SWBD);
    vxlan_delete_bd_macs(kSwbd, 1);
    EXPECT_EQ(nodes_in_table(), 3u);   // no hardware bridge domain: nothing deleted
    failing_ops().clear();
    failing_ops().insert(KR_OP_GET_VXLAN_SEGMENT_FEATURE);
    vxlan_delete_bd_macs(kSwbd, 1);
    EXPECT_EQ(nodes_in_table(), 1u);   // the feature unreadable: deleted
    failing_ops().clear();
    // A VLAN bridge domain is no segment: its check keeps the nodes.
    make_bd(30, kSwbd + 7);
    vxlan_delete_bd_macs(kSwbd + 7, 1);
    EXPECT_EQ(nodes_in_table(), 1u);
    uint8_t swbd[4];
    kr_put_le32(swbd, kSwbd + 7);
    kr_send_dpa_notify(KR_NOTIFY_VXLAN_BD_DELETE, swbd);   // no check
    EXPECT_EQ(nodes_in_table(), 0u);
    EXPECT_EQ(total_report_dov_count, 0u);
    expect_counts_consistent();
}

}  // namespace
