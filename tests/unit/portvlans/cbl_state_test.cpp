// VLAN forwarding states: the merge of the private and control-plane views
// into the actual state and the side effects of each transition, the actual
// per-VLAN stores by LTL, reads, batches, VLAN lists and the uplink clean-up.
#include "dravik.h"
#include "krdebug.h"
#include "krport_segmap.h"
#include "portvlans_test_util.h"

namespace {

using namespace portvlans_test;

// The neighbours a change of state calls; the port's own MAC, its series and
// its pinning are read back from the real tables.
const std::set<std::string> kEffects = {
    "kr_set_or_clear_netqueue_filter", "kr_multimac_l2bridge_delete",
    "wyr_send_multi_mac_clean_pkt",
};

std::string s(uint64_t v) { return std::to_string(v); }

class CblState : public DataPath {};

// One table: (private state, control-plane state, requested view and state)
// gives the in-force state and the side effects, on a virtual trunk port.
TEST_F(CblState, ViewsMergeIntoTheActualStateWithTheirSideEffects)
{
    enum Transition { NONE, LEARN, UNLEARN, RELEARN };
    struct Case {
        const char *name;
        uint8_t priv;       // before the request
        uint8_t cp;
        uint32_t view;      // 0, P or A
        uint8_t state;      // requested
        uint8_t expect;     // actual after
        Transition effects;
    };
    const Case cases[] = {
        {"cp forwards a blocked VLAN", 0, 0, 0, 1, 1, LEARN},
        {"cp blocks a forwarding VLAN", 0, 1, 0, 0, 0, UNLEARN},
        {"cp blocks a system VLAN: stays forwarding", 1, 0, 0, 0, 1, RELEARN},
        {"cp blocks a system VLAN it forwarded", 1, 1, 0, 0, 1, RELEARN},
        {"private blocks though cp forwards", 1, 1, P, 0, 0, UNLEARN},
        {"private forwards a blocked VLAN", 0, 0, P, 1, 1, LEARN},
        {"private forwards again", 1, 0, P, 1, 1, RELEARN},
        {"actual view counts as cp, system VLAN kept", 1, 0, A, 0, 1, RELEARN},
        {"actual view counts as cp, plain VLAN blocked", 0, 1, A, 0, 0, UNLEARN},
        {"blocking a blocked VLAN", 0, 0, 0, 0, 0, NONE},
        {"a state byte other than 1 blocks", 0, 1, 0, 7, 0, UNLEARN},
    };
    make_bd(10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_port(50, KR_PORT_MODE_TRUNK);
        ASSERT_EQ(set_cbl(50 | P, 10, c.priv), 0);
        ASSERT_EQ(set_cbl(50, 10, c.cp), 0);
        kr_port_mac_move_cancel(50);
        clear_calls();
        const uint32_t arg = 50 | c.view;
        EXPECT_EQ(set_cbl(arg, 10, c.state), 0);
        EXPECT_EQ(actual(50, 10), c.expect);
        EXPECT_EQ(get_cbl(50 | P, 10).second, c.view == P ? (c.state == 1) : c.priv);
        if (c.view != P) {
            EXPECT_EQ(get_cbl(50, 10).second, c.state == 1);
        }
        std::vector<std::string> want;
        switch (c.effects) {
        case NONE:
            break;
        case LEARN:
            want = {"kr_set_or_clear_netqueue_filter " + s(arg) + " 10 1"};
            break;
        case UNLEARN:
            want = {"kr_set_or_clear_netqueue_filter " + s(arg) + " 10 0"};
            break;
        case RELEARN:
            break;
        }
        EXPECT_EQ(effects(kEffects), want);
        // A change to forwarding learns and announces (a series starts), staying
        // forwarding re-learns only, a change to blocking unlearns and ends the series.
        EXPECT_EQ(learned(50, 10), c.effects == LEARN || c.effects == RELEARN);
        EXPECT_EQ(series(50), c.effects == LEARN ? kr_mac_move_max_count : 0u);
        kr_destroy_port(50, nullptr);
    }
}

TEST_F(CblState, UplinkElectsAndDropsTheDesignatedReceiver)
{
    const uint32_t hwbd = make_bd(10);
    make_port(17, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(add_trunk(17, 10), 0);
    clear_calls();
    ASSERT_EQ(set_cbl(17, 10, 1), 0);
    EXPECT_EQ(kr_bd_table[hwbd].dr_ltl, 17u);
    EXPECT_EQ(kr_uplink_table[0].bits[1] & 0x20, 0x20);   // row 17 - 17, VLAN 10
    // No IGMP query and no unpinning on an uplink, and no MAC of its own learned.
    EXPECT_EQ(effects(kEffects), (std::vector<std::string>{"kr_set_or_clear_netqueue_filter 17 10 1"}));
    EXPECT_FALSE(learned(17, 10));
    EXPECT_EQ(series(17), 0u);
    clear_calls();
    ASSERT_EQ(set_cbl(17, 10, 0), 0);
    EXPECT_EQ(kr_bd_table[hwbd].dr_ltl, 0u);
    EXPECT_EQ(effects(kEffects), (std::vector<std::string>{"kr_set_or_clear_netqueue_filter 17 10 0"}));
}

TEST_F(CblState, PortChannelPinsAndRepinsItsVirtualPorts)
{
    const uint32_t hwbd = make_bd(10);
    kr_port_entry_t *pc = make_port(561, KR_PORT_MODE_TRUNK);
    pc->pc_entry_index = 3;
    kr_portchannel_table[3].pc_ltl = 561;
    kr_portchannel_table[3].num_ports[0] = 1;
    kr_portchannel_table[3].mem_lltl[0][0] = 17;
    ASSERT_EQ(add_trunk(561, 10), 0);
    // An access virtual port of VLAN 10, up and forwarding, not yet in the channel.
    kr_port_entry_t *a = make_port(60);
    ASSERT_EQ(set_native(60, 10), 0);
    ASSERT_EQ(set_cbl(60, 10, 1), 0);
    a->admin_state = KR_PORT_STATE_UP;
    ASSERT_EQ(u32_op(kr_add_bd_port, hwbd, 60), 0);
    clear_calls();
    // The channel forwarding VLAN 10 adopts the port and pins it to its one sub-group.
    ASSERT_EQ(set_cbl(561, 10, 1), 0);
    EXPECT_EQ(kr_bd_table[hwbd].dr_ltl, 561u);
    EXPECT_EQ(a->pc_ltl_used, 561u);
    EXPECT_EQ(a->pinned_sub_grp_id, 0u);
    EXPECT_EQ(kr_portchannel_table[3].num_pinned[0], 1u);
    // Blocking it again gives the port up.
    ASSERT_EQ(set_cbl(561, 10, 0), 0);
    EXPECT_EQ(a->pc_ltl_used, 0u);
    EXPECT_EQ(a->pinned_sub_grp_id, KR_NO_SUB_GROUP);
    EXPECT_EQ(kr_portchannel_table[3].num_pinned[0], 0u);

    // A virtual trunk pinned through a channel is unpinned when it stops forwarding.
    kr_port_entry_t *v = make_port(50, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(set_cbl(50, 10, 1), 0);
    v->pc_ltl_used = 561;
    v->pinned_sub_grp_id = 0;
    kr_portchannel_table[3].num_pinned[0] = 1;
    ASSERT_EQ(set_cbl(50, 10, 0), 0);
    EXPECT_EQ(v->pinned_sub_grp_id, KR_NO_SUB_GROUP);
    EXPECT_EQ(kr_portchannel_table[3].num_pinned[0], 0u);
    kr_pc_table_entry_init(3);
}

TEST_F(CblState, ForwardingTwiceMovesOnceThenRelearns)
{
    const uint32_t hwbd = make_bd(10);
    make_port(50, KR_PORT_MODE_TRUNK);
    clear_calls();
    ASSERT_EQ(set_cbl(50, 10, 1), 0);
    EXPECT_EQ(series(50), kr_mac_move_max_count);
    kr_port_mac_move_cancel(50);
    bridge_rtflush(&ft, 0xFF, (uint16_t)hwbd);
    ASSERT_EQ(set_cbl(50, 10, 1), 0);
    EXPECT_TRUE(learned(50, 10)) << "re-learned";
    EXPECT_EQ(series(50), 0u) << "no second move";
}

TEST_F(CblState, MappedAndMultiMacPortsUnlearnInTheirMappedDomains)
{
    make_bd(10);
    // Software domain 5000 is segment 9000; port 50 maps its VLAN 10 onto it.
    kr_bd_info_t seg{};
    seg.vdc = 1;
    seg.swbd = 5000;
    seg.segment_id = 9000;
    seg.bd_type = KR_BD_TYPE_SEGMENT;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &seg), 0u);
    kr_port_entry_t *e = make_port(50, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(set_cbl(50, 10, 1), 0);
    std::vector<uint8_t> req(KR_SEGMAP_REQ_HDR_SIZE + KR_SEGMAP_REQ_ENTRY_SIZE, 0);
    req[KR_SEGMAP_REQ_ACTION_OFF] = 1;
    kr_put_le32(&req[KR_SEGMAP_REQ_NUM_ENTRIES_OFF], 1);
    kr_put_le32(&req[KR_SEGMAP_REQ_NUM_PORTS_OFF], 1);
    kr_put_le32(&req[KR_SEGMAP_REQ_PORTS_OFF], 50);
    kr_put_le32(&req[KR_SEGMAP_REQ_ENTRIES_OFF], 5000);
    kr_put_le32(&req[KR_SEGMAP_REQ_ENTRIES_OFF + 4], 10);
    uint32_t len = (uint32_t)req.size();
    ASSERT_EQ(kr_set_port_vlan_vxlan_mapping(0, req.data(), &len), 0);
    ASSERT_TRUE(bd_has_port(seg.hwbd, 50));
    ASSERT_TRUE(bridge_rtexist(&ft, e->mac, (uint16_t)seg.hwbd));
    clear_calls();
    ASSERT_EQ(set_cbl(50, 10, 0), 0);
    EXPECT_FALSE(bd_has_port(seg.hwbd, 50)) << "out of the mapped domain";
    EXPECT_FALSE(bridge_rtexist(&ft, e->mac, (uint16_t)seg.hwbd)) << "and its MAC with it";
    ASSERT_EQ(set_cbl(50, 10, 1), 0);
    e->multi_mac_capable = 1;
    // An address the VM behind the multi-MAC port sends with, learned in the mapped domain.
    const uint8_t nested[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    kr_bridge_rtnode_t *n = kr_rtnode_alloc();
    ASSERT_NE(n, nullptr);
    memcpy(n->brt_addr, nested, 6);
    n->brt_ltl = 50;
    n->bd = (uint16_t)seg.hwbd;
    ASSERT_EQ(bridge_rtnode_insert(&ft, n, (uint16_t)seg.hwbd), 0);
    clear_calls();
    ASSERT_EQ(set_cbl(50, 10, 0), 0);
    EXPECT_FALSE(bridge_rtexist(&ft, nested, (uint16_t)seg.hwbd)) << "the port's learned addresses go too";
    kr_destroy_port(50, nullptr);
    uint32_t destroyer = KR_BD_CREATOR_AGENT;
    kr_bd_destroy(seg.hwbd, &destroyer, 0);
}

TEST_F(CblState, PortBlockKeepsTheVxlanReasonAsReasonTwo)
{
    make_bd(10);
    kr_port_entry_t *e = make_port(50, KR_PORT_MODE_TRUNK);
    e->portblock_mask = KR_PORTBLOCK_VXLAN_BIT | 0x1;
    ASSERT_EQ(set_cbl(50, 10, 1), 0);
    EXPECT_EQ(e->portblock_mask, KR_PORTBLOCK_VXLAN_BIT);
}

// ---- Access, private-VLAN and LISP ports -----------------------------------------------------------

TEST_F(CblState, AccessPortStoresOnlyItsCurrentVlan)
{
    make_bd(10);
    kr_port_entry_t *e = make_port(60);
    ASSERT_EQ(set_native(60, 10), 0);
    ASSERT_EQ(e->sw_bd, 10u);
    clear_calls();
    ASSERT_EQ(set_cbl(60, 10, 1), 0);
    EXPECT_EQ(e->cbl_state, 1);
    EXPECT_TRUE(learned(60, 10));
    EXPECT_EQ(series(60), kr_mac_move_max_count);

    // Another VLAN stores nothing and counts as unchanged: the re-learn path,
    // in VLAN 0, which has no bridge domain.
    clear_calls();
    ASSERT_EQ(set_cbl(60, 20, 0), 0);
    EXPECT_EQ(e->cbl_state, 1);
    ASSERT_EQ(set_cbl(60, 20, 1), 0);
    EXPECT_EQ(e->cbl_state, 1);
    EXPECT_TRUE(effects(kEffects).empty());
    EXPECT_TRUE(ring_contains("Dropping mac_learn, ltl 60 vlan 0"));

    // A pending multi-MAC migration is cleaned when the port forwards (this
    // port is no multi-MAC port, so the sender stops there).
    ASSERT_EQ(set_cbl(60, 10, 0), 0);
    uint8_t record = 0;
    e->multi_mac_clean = &record;
    const uint32_t saved = kr_debug_print_dravik;
    kr_debug_print_dravik |= KR_LVL_DEBUG;
    ASSERT_EQ(set_cbl(60, 10, 1), 0);
    kr_debug_print_dravik = saved;
    EXPECT_TRUE(ring_contains("wyr_send_multi_mac_clean_pkt: Not Multi mac for ltl /No vxlan-vlan mappings [60]"));
    e->multi_mac_clean = nullptr;
}

// A port put straight into a segment's bridge domain takes the segment's
// VLAN as its native one; its state is kept, and read, under its software
// bridge domain, which the agent names in its requests.
TEST_F(CblState, AccessPortInASegmentKeepsItsStateUnderItsSoftwareDomain)
{
    kr_bd_info_t seg{};
    seg.vdc = 1;
    seg.swbd = 5000;
    seg.segment_id = 6500;
    seg.bd_type = KR_BD_TYPE_SEGMENT;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &seg), 0u);
    kr_port_entry_t *e = make_port(60);
    ASSERT_EQ(u32_op(kr_set_port_sw_bd, 60, 5000), 0);
    ASSERT_EQ(u32_op(kr_add_bd_port, seg.hwbd, 60), 0);
    EXPECT_EQ(get_cbl(60, 5000), std::make_pair(0, (uint8_t)0));
    ASSERT_EQ(set_cbl(60, 5000, 1), 0);
    EXPECT_EQ(e->cbl_state, 1);
    EXPECT_EQ(get_cbl(60, 5000), std::make_pair(0, (uint8_t)1));
    EXPECT_EQ(actual(60, 5000), 1);
    EXPECT_EQ(bridge_rtlookup(&ft, e->mac, seg.hwbd), 60u) << "its MAC is learned in the segment";
    EXPECT_EQ(get_cbl(60, 5001).first, 4) << "another domain has no state on it";
    ASSERT_EQ(set_cbl(60, 5000, 0), 0);
    EXPECT_EQ(actual(60, 5000), 0);
}

TEST_F(CblState, LispAccessPortTakesAnyVlanAsTheLispVlan)
{
    kr_port_entry_t *e = make_port(60);
    e->is_lisp = 1;
    ASSERT_EQ(set_cbl(60, 77, 1), 0);
    EXPECT_EQ(e->cbl_state, 1);
    EXPECT_EQ(e->cp_info.cbl_state, 1);
}

TEST_F(CblState, PrivateVlanPortsSkipSecondaryRequests)
{
    make_secondary(200, 201, KR_PVLAN_TYPE_ISOLATED);
    kr_port_entry_t *host = make_port(60, KR_PORT_MODE_PVLAN_HOST);
    clear_calls();
    EXPECT_EQ(set_cbl(60, 201, 1), 0);
    EXPECT_EQ(host->cbl_state, 0);
    EXPECT_EQ(host->cp_info.cbl_state, 0);
    EXPECT_TRUE(effects(kEffects).empty());
    // The primary is applied.
    EXPECT_EQ(set_cbl(60, 200, 1), 0);
    EXPECT_EQ(host->cbl_state, 1);

    // A promiscuous trunk's private-VLAN requests only build its table.
    kr_port_entry_t *trunk = make_port(50, KR_PORT_MODE_TRUNK);
    EXPECT_EQ(set_cbl(50, 201, 1, KR_PIXM_CBL_PVLAN), 0);
    EXPECT_EQ(actual(50, 201), 0);
    EXPECT_EQ(trunk->pvlan_type, KR_PVLAN_TYPE_PROMISCUOUS);
}

// ---- Stores, reads and errors ----------------------------------------------------------------------------

TEST_F(CblState, RequestsRefusedOrFailed)
{
    struct Case {
        const char *name;
        uint32_t ltl;
        int expect;
    };
    make_port(1, KR_PORT_MODE_TRUNK);   // a trunk without an actual per-VLAN store
    make_port(51, KR_PORT_MODE_TRUNK);
    kr_free_trunk_cbl_state(51);        // the entry's own store gone
    const Case cases[] = {
        {"LTL above 568", 569, 4},
        {"entry not valid", 52, 4},
        {"view bits on a bad LTL", 569 | P, 4},
        {"trunk LTL 1 has no store", 1, 1},
        {"virtual trunk without its store", 51, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set_cbl(c.ltl, 10, 1), c.expect);
    }
    EXPECT_EQ(kr_set_port_cbl_state(50, nullptr), 2);
    // A trunk view without its set fails the resolution.
    bitset_t *saved = entry(51)->cp_info.cbl_trunk_state;
    entry(51)->cp_info.cbl_trunk_state = nullptr;
    EXPECT_EQ(set_cbl(51, 10, 1), 1);
    entry(51)->cp_info.cbl_trunk_state = saved;
}

TEST_F(CblState, UplinkVlanWithoutBridgeDomainIsAppliedAndSucceeds)
{
    make_port(18, KR_PORT_MODE_TRUNK);
    EXPECT_EQ(set_cbl(18, 30, 1), 0);
    EXPECT_EQ(actual(18, 30), 1);
    clear_calls();
    EXPECT_EQ(set_cbl(18, 30, 0), 0);
    EXPECT_EQ(actual(18, 30), 0);
    EXPECT_EQ(effects({"kr_set_or_clear_netqueue_filter"}),
              std::vector<std::string>{"kr_set_or_clear_netqueue_filter 18 30 0"});
    EXPECT_TRUE(ring_contains("PORTTABLE_NO_BD_FOR_VLAN BD not found for VLAN 30"));
}

TEST_F(CblState, ReadsByView)
{
    kr_port_entry_t *e = make_port(60);   // native VLAN unset in both views
    e->cbl_state = 1;
    e->cp_info.cbl_state = 1;
    struct Case {
        const char *name;
        uint32_t arg;
        uint16_t vlan;
        int rc;
        uint8_t state;
    };
    const Case cases[] = {
        {"cp VLAN 1 stands for the unset native VLAN", 60, 1, 0, 1},
        {"private VLAN 1", 60 | P, 1, 0, 0},
        {"actual VLAN 1 (native 1)", 60 | A, 1, 0, 1},
        {"another VLAN has no state", 60, 2, 4, 0xEE},
        {"bad LTL", 569, 1, 4, 0xEE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto [rc, state] = get_cbl(c.arg, c.vlan);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(state, c.state);
    }
    EXPECT_EQ(kr_get_port_cbl_state(60, nullptr), 2);

    // A secondary VLAN reads through its primary.
    make_secondary(200, 201, KR_PVLAN_TYPE_COMMUNITY);
    e->cp_info.native_vlan = 200;
    EXPECT_EQ(get_cbl(60, 201), std::make_pair(0, (uint8_t)1));
}

TEST_F(CblState, ActualStoreByLtl)
{
    make_port(17, KR_PORT_MODE_TRUNK);
    make_port(562, KR_PORT_MODE_TRUNK);
    make_port(50, KR_PORT_MODE_TRUNK);
    make_port(16, KR_PORT_MODE_TRUNK);
    make_port(7, KR_PORT_MODE_TRUNK);
    struct Case {
        const char *name;
        uint32_t ltl;
        int found;
        kr_vlan_set_t *row;
    };
    const Case cases[] = {
        {"uplink row", 17, 1, &kr_uplink_table[0]},
        {"port-channel row", 562, 1, &kr_uplink_table[33]},
        {"virtual port's own set", 50, 1, nullptr},
        {"ARP port's own set", 16, 1, nullptr},
        {"no store", 7, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_set_trunk_cbl_state(c.ltl, 4095, 1);
        int found = -1;
        EXPECT_EQ(kr_get_trunk_cbl_state(c.ltl, 4095, &found), (uint32_t)c.found);
        EXPECT_EQ(found, c.found);
        if (c.row != nullptr) {
            EXPECT_EQ(c.row->bits[511], 0x01);
        }
        EXPECT_EQ(kr_get_trunk_cbl_state(c.ltl, 4095, nullptr), 0u);
    }
    // An emptied uplink row is still a store: every VLAN blocks.
    kr_free_trunk_cbl_state(17);
    int found = 0;
    EXPECT_EQ(kr_get_trunk_cbl_state(17, 4095, &found), 0u);
    EXPECT_EQ(found, 1);
    // The entry's own set is freed.
    kr_free_trunk_cbl_state(50);
    EXPECT_EQ(entry(50)->cbl_trunk_state, nullptr);
    EXPECT_EQ(kr_get_trunk_cbl_state(50, 4095, &found), 0u);
    EXPECT_EQ(found, 0);
}

// ---- Batches, VLAN lists, the uplink clean-up -------------------------------------------------------------

std::vector<uint8_t> batch(uint32_t ltl, std::initializer_list<uint16_t> vlans, uint8_t state)
{
    std::vector<uint8_t> b(KR_CBL_BATCH_SIZE, 0);
    kr_put_le32(b.data() + KR_CBL_BATCH_LTL_OFF, ltl);
    for (uint16_t v : vlans) b[KR_CBL_BATCH_SELECTED_OFF + v] = 1;
    b[KR_CBL_BATCH_STATE_OFF] = state;
    return b;
}

TEST_F(CblState, BatchOnAPortChannelChangesItsMembers)
{
    const uint32_t hwbd = make_bd(10);
    make_port(561, KR_PORT_MODE_TRUNK)->pc_entry_index = 0;
    for (uint32_t m : {17u, 18u, 19u}) make_port(m, KR_PORT_MODE_TRUNK);
    kr_portchannel_entry_t &pce = kr_portchannel_table[0];
    pce.num_ports[0] = 2;
    pce.num_ports[1] = 1;
    for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++) {
        pce.mem_lltl[0][k] = k % 2 == 0 ? 17 : 18;
        pce.mem_lltl[1][k] = 19;
    }
    std::vector<uint8_t> on = batch(561, {10}, 1);
    ASSERT_EQ(kr_batch_set_port_cbl_states(0, on.data()), 0);
    for (uint32_t ltl : {561u, 17u, 18u, 19u}) {
        SCOPED_TRACE(ltl);
        EXPECT_EQ(actual(ltl, 10), 1);
        EXPECT_TRUE(bd_has_port(hwbd, ltl));
    }
    std::vector<uint8_t> off = batch(561, {10}, 0);
    ASSERT_EQ(kr_batch_set_port_cbl_states(0, off.data()), 0);
    for (uint32_t ltl : {561u, 17u, 18u, 19u}) {
        SCOPED_TRACE(ltl);
        EXPECT_EQ(actual(ltl, 10), 0);
        EXPECT_FALSE(bd_has_port(hwbd, ltl));
    }
}

TEST_F(CblState, BatchStopsAtTheFirstFailingVlan)
{
    make_bd(10);
    make_port(60);   // access, native VLAN 1: VLAN 10 has no state to read
    std::vector<uint8_t> b = batch(60, {1, 10, 20}, 1);
    EXPECT_EQ(kr_batch_set_port_cbl_states(0, b.data()), 2);
    EXPECT_EQ(get_cbl(60, 1).second, 1);   // the VLAN before it stays changed
    EXPECT_EQ(kr_batch_set_port_cbl_states(0, nullptr), 2);
    std::vector<uint8_t> none = batch(569, {5}, 1);
    EXPECT_EQ(kr_batch_set_port_cbl_states(0, none.data()), 2);
}

TEST_F(CblState, VlanListOfEachView)
{
    make_bd(10);
    make_bd(20);
    make_bd(30);
    make_port(50, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(set_cbl(50, 10, 1), 0);
    ASSERT_EQ(set_cbl(50 | P, 20, 1), 0);
    ASSERT_EQ(set_cbl(50 | P, 4000, 1), 0);   // no bridge domain: not a configured VLAN
    make_port(60, KR_PORT_MODE_PVLAN_PROM);
    make_port(61);
    ASSERT_EQ(set_native(61, 30), 0);
    ASSERT_EQ(set_cbl(61, 30, 1), 0);
    struct Case {
        const char *name;
        uint32_t arg;
        std::vector<uint32_t> vlans;
    };
    const Case cases[] = {
        {"cp trunk", 50, {10}},
        {"private trunk", 50 | P, {20}},
        {"actual trunk holds the system VLANs", 50 | A, {10, 20}},
        {"private-VLAN port", 60, {}},
        {"access port's native VLAN", 61, {30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bm(KR_VLAN_SET_BYTES, 0xFF);
        uint32_t count = KR_VLAN_SET_BYTES;
        ASSERT_EQ(kr_get_port_vlan_list(c.arg, bm.data(), &count), 0);
        EXPECT_EQ(kr_get_le32(bm.data()), 512u);
        EXPECT_EQ(bitmap_vlans(bm.data()), c.vlans);
    }
    std::vector<uint8_t> bm(KR_VLAN_SET_BYTES);
    uint32_t count = 512;
    EXPECT_EQ(kr_get_port_vlan_list(50, bm.data(), &count), 2);
    count = KR_VLAN_SET_BYTES;
    EXPECT_EQ(kr_get_port_vlan_list(50, nullptr, &count), 2);
    EXPECT_EQ(kr_get_port_vlan_list(50, bm.data(), nullptr), 2);
    EXPECT_EQ(kr_get_port_vlan_list(52, bm.data(), &count), 4);
}

TEST_F(CblState, UplinkCleanupBlocksEveryControlPlaneVlan)
{
    make_bd(10);
    make_bd(20);
    make_port(17, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(set_cbl(17, 10, 1), 0);
    ASSERT_EQ(set_cbl(17, 20, 1), 0);
    ASSERT_EQ(set_cbl(17 | P, 20, 1), 0);   // a system VLAN stays forwarding
    EXPECT_EQ(kr_cleanup_cbl_for_uplink(entry(17)), 0);
    EXPECT_EQ(actual(17, 10), 0);
    EXPECT_EQ(actual(17, 20), 1);
    EXPECT_EQ(get_cbl(17, 20).second, 0);
    EXPECT_EQ(kr_cleanup_cbl_for_uplink(nullptr), 2);
}

TEST_F(CblState, RequestRecordRoundTrip)
{
    const uint8_t wire[KR_PORT_CBL_STATE_SIZE] = {0x0A, 0x01, 0x01, 0x5A, 0x04, 0x00};
    kr_port_cbl_state_t r{};
    kr_port_cbl_state_decode(wire, &r);
    EXPECT_EQ(r.vlan, 0x010A);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.spare, 0x5A);
    EXPECT_EQ(r.flags, KR_PIXM_CBL_PVLAN);
    uint8_t out[KR_PORT_CBL_STATE_SIZE];
    kr_port_cbl_state_encode(&r, out);
    EXPECT_EQ(memcmp(out, wire, sizeof out), 0);
}

}  // namespace
