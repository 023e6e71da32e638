// The MAC-distribution agent's reports (148558) to supervisor A: the message
// read back by the peer's decoder, cookies and answers, the retries and the
// withdrawals they abandon, the walks' budgets and the full list pool.
#include <cstring>

#include "aipc.h"
#include "krmempool.h"
#include "vxlan_env.h"

namespace {

using namespace vxlan_test;

class VxlanReport : public VxEnv {
protected:
    // A local node flagged for reporting (never sent).
    static vxlan_mac_node_t *pending(uint32_t swbd, const mac6 &mac, uint16_t flags = VXLAN_NODE_LOCAL)
    {
        vxlan_mac_node_t *n = node(swbd, mac, flags);
        if (n != nullptr) vxlan_set_report_dov_flag(n);
        return n;
    }
    // The n-th of a set of addresses that fall into four buckets: within one,
    // only their first two bytes differ.
    static mac6 four_buckets(uint32_t n) { return mac6{(uint8_t)(n >> 8), (uint8_t)n, 0x22, 0x33, 0x44, (uint8_t)(n % 4)}; }
};

TEST_F(VxlanReport, TheUpdateMessageCarriesItsCookieAndEntriesAsThePeerReadsThem)
{
    num_update_timer_interval = 21;
    vxlan_mac_node_t *a = pending(4100, mac_n(1));
    a->ifindex = veth_if(3);
    // Two addresses of the virtual machine behind it.
    for (uint32_t ip : {0xC0A80102u, 0xC0A80101u}) {
        auto *e = static_cast<vxlan_ip_entry_t *>(kr_mempool_alloc(vxlan_ip_mempool));
        ASSERT_NE(e, nullptr);
        e->ip = ip;
        e->next = a->ip_list;
        a->ip_list = e;
        a->num_ips++;
    }
    pending(4100, mac_n(2), VXLAN_NODE_LOCAL | VXLAN_NODE_WITHDRAW);   // withdrawn: a delete
    pending(4200, mac_n(3));
    EXPECT_EQ(vxlan_retry_timer_handler(), 0);
    agent_env::pump(4);
    auto sent = take(kA, MTS_OPC_RIX_MGR_RIX_MAC_UPDATE);
    ASSERT_EQ(sent.size(), 1u);
    sup_peer::mac_update u;
    ASSERT_TRUE(sup_peer::parse_mac_update(sent[0].payload, &u));
    // Byte for byte what the peer's own encoder makes of what it read.
    EXPECT_EQ(sup_peer::build_mac_update(u), sent[0].payload);
    EXPECT_EQ(u.msg_type, 0u);
    EXPECT_EQ(u.token, 0u);
    EXPECT_EQ(u.ck.type, 2);
    EXPECT_EQ(u.ck.length, 16);
    EXPECT_EQ(u.ck.tick, 21u);
    EXPECT_EQ(u.ck.slot, 0u);   // the walk went through the table
    ASSERT_EQ(u.bds.size(), 2u);
    EXPECT_EQ(u.bds[0].swbd, 4100u);
    EXPECT_EQ(u.bds[0].flags, 0u);
    EXPECT_EQ(u.bds[1].swbd, 4200u);
    ASSERT_EQ(u.bds[0].macs.size(), 2u);
    for (const sup_peer::mac_entry &e : u.bds[0].macs) {
        EXPECT_EQ(e.module, kCard);
        if (e.mac == mac_n(1)) {
            EXPECT_EQ(e.op, VXLAN_MAC_OP_INSERT);
            EXPECT_EQ(e.if_index, veth_if(3));
            EXPECT_EQ(e.vtep_addr.family, 1u);
            EXPECT_EQ(e.vtep_addr.v4, kVtep);
            ASSERT_TRUE(e.has_ip_list);
            ASSERT_EQ(e.vm_ips.size(), 2u);
            EXPECT_EQ(e.vm_ips[0].v4, 0xC0A80101u);   // in chain order
            EXPECT_EQ(e.vm_ips[1].v4, 0xC0A80102u);
        } else {
            EXPECT_EQ(e.mac, mac_n(2));
            EXPECT_EQ(e.op, VXLAN_MAC_OP_DELETE);
            EXPECT_EQ(e.vtep_addr.v4, 0u);
            EXPECT_FALSE(e.has_ip_list);
        }
    }
    // Every copied node carries the message's tick.
    EXPECT_EQ(a->report_tick, 21u);
    EXPECT_EQ(num_swbds, 0u);

    // An answer to an older message leaves the nodes pending.
    EXPECT_EQ(answer(u, 20), 0);
    EXPECT_EQ(total_report_dov_count, 3u);
    EXPECT_TRUE(reports().empty());
    // The answer to this one ticks them off; slot 0 ends the exchange.
    EXPECT_EQ(answer(u), 0);
    EXPECT_EQ(total_report_dov_count, 0u);
    EXPECT_EQ(vxlan_node_lookup(mac_n(2).data(), 4100)->flags, VXLAN_NODE_LOCAL);
    EXPECT_TRUE(reports().empty());
    expect_counts_consistent();
}

TEST_F(VxlanReport, AnAnswerWhoseCookieNamesASlotPullsTheNextBatchWithItsToken)
{
    for (uint32_t i = 0; i < 350; i++) ASSERT_NE(pending(4100 + i % 7, mac_n(i, 0x20)), nullptr);
    EXPECT_EQ(vxlan_retry_timer_handler(), 0);
    auto first = reports();
    ASSERT_EQ(first.size(), 1u);
    size_t macs = 0;
    for (const auto &bd : first[0].bds) macs += bd.macs.size();
    EXPECT_EQ(macs, 300u);
    EXPECT_NE(first[0].ck.slot, 0u);
    EXPECT_EQ(first[0].ck.slot, dov_report_tbl.last_retry_slot);

    EXPECT_EQ(answer(first[0], 0, 77), 0);
    EXPECT_EQ(total_report_dov_count, 50u);
    auto second = reports();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].token, 77u);
    macs = 0;
    for (const auto &bd : second[0].bds) macs += bd.macs.size();
    EXPECT_EQ(macs, 50u);
    EXPECT_EQ(second[0].ck.slot, 0u);   // the walk reached the end
    EXPECT_EQ(answer(second[0]), 0);
    EXPECT_EQ(total_report_dov_count, 0u);
    EXPECT_TRUE(reports().empty());
    expect_counts_consistent();
}

TEST_F(VxlanReport, AnUnansweredWithdrawalGoesAtItsFifthRetryALocalNodeNever)
{
    vxlan_retry_intvl = 10;
    vxlan_mac_node_t *local = pending(4300, mac_n(1));
    vxlan_mac_node_t *gone = pending(4300, mac_n(2), VXLAN_NODE_DOV_ONLY);
    gone->report_tick = 1;   // sent once by the delete walk
    num_update_timer_interval = 1;
    size_t withdrawals = 0;
    for (int round = 0; round < 8; round++) {
        num_update_timer_interval += 10;
        EXPECT_EQ(vxlan_retry_timer_handler(), 0);
        for (const auto &u : reports())
            for (const auto &bd : u.bds)
                for (const auto &e : bd.macs) withdrawals += e.mac == mac_n(2);
    }
    EXPECT_EQ(withdrawals, 4u);
    EXPECT_EQ(vxlan_node_lookup(mac_n(2).data(), 4300), nullptr);
    EXPECT_EQ(vxlan_node_lookup(mac_n(1).data(), 4300), local);
    EXPECT_GE(local->retry_count, 8);
    EXPECT_TRUE(logged("Deleting the MAC as no response from DOV after"));
    expect_counts_consistent();
}

TEST_F(VxlanReport, AWalkStopsOnItsBudgetsAndResumesAfterTheStoredMac)
{
    // 520 nodes sent a moment ago (not due) in four buckets of 130: the walk
    // stops after 500 visits, inside the fourth.
    num_update_timer_interval = 100;
    std::vector<vxlan_mac_node_t *> all;
    for (uint32_t i = 0; i < 520; i++) {
        vxlan_mac_node_t *n = pending(4400, four_buckets(i));
        ASSERT_NE(n, nullptr);
        n->report_tick = 99;
        all.push_back(n);
    }
    vxlan_cursor_t c{};
    uint32_t count = 9;
    ASSERT_EQ(vxlan_get_macs(300, &c, &count, VXLAN_WALK_RETRY), 0);
    EXPECT_EQ(count, 0u);
    ASSERT_NE(c.slot, 0u);
    // The node after the stored MAC in that bucket is due: the next walk
    // reports it first.
    vxlan_mac_node_t *at = vxlan_node_lookup(c.mac, 4400);
    ASSERT_NE(at, nullptr);
    ASSERT_NE(at->next, nullptr) << "the walk stopped on the last node of its bucket";
    vxlan_mac_node_t *due = at->next;
    due->report_tick = 0;
    ASSERT_EQ(vxlan_get_macs(300, &c, &count, VXLAN_WALK_RETRY), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(due->retry_count, 1);
    EXPECT_EQ(at->retry_count, 0);
    vxlan_destroy_list();

    // The 300-MAC budget: every node due, the walk stops at the 300th.
    for (vxlan_mac_node_t *n : all) n->report_tick = 0;
    c = {};
    ASSERT_EQ(vxlan_get_macs(300, &c, &count, VXLAN_WALK_RETRY), 0);
    EXPECT_EQ(count, 300u);
    EXPECT_NE(c.slot + c.mac[5] + c.mac[4], 0u);
    EXPECT_EQ(kr_int32_list_count(&vxlan_report_list), 1u);

    // The pool of list entries is full: the next walk fails and keeps its cursor.
    const vxlan_cursor_t kept = c;
    EXPECT_EQ(vxlan_get_macs(300, &c, &count, VXLAN_WALK_RETRY), -1);
    EXPECT_EQ(c.slot, kept.slot);
    EXPECT_EQ(memcmp(c.mac, kept.mac, 6), 0);
    EXPECT_TRUE(logged("VXLAN_LIST_INSERT_FAIL"));
    vxlan_destroy_list();
    expect_counts_consistent();
}

TEST_F(VxlanReport, AnAnswerBeforeTheModuleIsConnectedOrThatDoesNotDecodeChangesNothing)
{
    pending(4500, mac_n(1));
    EXPECT_EQ(vxlan_retry_timer_handler(), 0);
    auto u = reports();
    ASSERT_EQ(u.size(), 1u);
    rix_state = 3;
    EXPECT_EQ(answer(u[0]), 0);
    EXPECT_EQ(total_report_dov_count, 1u);
    rix_state = 5;
    agent_env::fake_msg m(kA);
    uint8_t junk[6] = {0, 14, 0, 9, 1, 2};
    EXPECT_EQ(vxlan_handle_mac_update_resp(&m.msg, MTS_OPC_RIX_MGR_RIX_MAC_UPDATE, junk, sizeof junk), 1);
    EXPECT_EQ(vxlan_handle_mac_update_resp(&m.msg, 5, junk, sizeof junk), 1);
    EXPECT_EQ(total_report_dov_count, 1u);
    // Nothing pending or the module away: the retry tick sends nothing.
    rix_state = 3;
    EXPECT_EQ(vxlan_retry_timer_handler(), 0);
    EXPECT_TRUE(reports().empty());
}

// A node that goes while it waits on the report list leaves the list with
// it: the message is built from the nodes that are still there.
TEST_F(VxlanReport, ANodeDeletedOnTheReportListIsNotSent)
{
    pending(4600, mac_n(1));
    pending(4600, mac_n(2));
    vxlan_cursor_t c{};
    uint32_t count = 0;
    ASSERT_EQ(vxlan_get_macs(300, &c, &count, VXLAN_WALK_RETRY), 0);
    EXPECT_EQ(count, 2u);
    vxlan_node_delete(mac_n(2).data(), 4600);
    EXPECT_EQ(vxlan_inform_mac_dov(), 0);
    auto u = reports();
    ASSERT_EQ(u.size(), 1u);
    ASSERT_EQ(u[0].bds.size(), 1u);
    ASSERT_EQ(u[0].bds[0].macs.size(), 1u);
    EXPECT_EQ(u[0].bds[0].macs[0].mac, mac_n(1));
    expect_counts_consistent();
}

}  // namespace
