// Re-pinning passes: whether a port belongs to a channel, adopting and
// pinning after a VLAN starts forwarding, spreading over the sub-groups,
// re-pinning after sub-groups are lost, and unpinning after a VLAN stops or
// the channel goes.
#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

class Repin : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        if (HasFatalFailure()) return;
        bd20_ = make_vlan_bd(20);
        bd30_ = make_vlan_bd(30);
        // Channel 0 (LTL 561): a trunk forwarding VLAN 20, members in sub-groups 0 and 1.
        pce_ = make_channel(0, {{17}, {18}});
        kr_set_trunk_cbl_state(561, 20, 1);
    }
    // An access virtual port in 'vlan', forwarding, a member of its domain.
    kr_port_entry_t *access(uint32_t ltl, uint16_t vlan)
    {
        kr_port_entry_t *e = make_port(ltl);
        e->native_vlan = vlan;
        e->cbl_state = 1;
        uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
        if (hwbd != 0) set_u32(kr_add_bd_port, hwbd, ltl);
        return e;
    }
    // A virtual trunk forwarding 'vlans', native VLAN 1.
    kr_port_entry_t *vtrunk(uint32_t ltl, std::vector<uint16_t> vlans)
    {
        kr_port_entry_t *e = make_port(ltl, KR_PORT_MODE_TRUNK);
        e->native_vlan = 1;
        for (uint16_t v : vlans) kr_set_trunk_cbl_state(ltl, v, 1);
        return e;
    }
    // Pins 'e' through the pinning code to 'sg' of channel 'pc_ltl'.
    static void pin(kr_port_entry_t *e, uint32_t pc_ltl, uint32_t sg)
    {
        e->pc_ltl_used = pc_ltl;
        ASSERT_EQ(kr_update_pinned_sub_group_id(e, sg, 1), 0);
    }
    uint32_t bd20_ = 0, bd30_ = 0;
    kr_portchannel_entry_t *pce_ = nullptr;
};

TEST_F(Repin, WhetherAPortBelongsToAChannel)
{
    make_vlan_bd(200);
    struct Case {
        const char *name;
        bool v_trunk;
        uint16_t v_native;
        std::vector<uint16_t> v_vlans;
        bool p_trunk;
        uint16_t p_native;
        uint8_t p_cbl;
        std::vector<uint16_t> p_vlans;
        int expect;
    };
    const Case cases[] = {
        {"access and access, same VLAN, channel forwarding", false, 20, {}, false, 20, 1, {}, 1},
        {"access and access, channel blocking", false, 20, {}, false, 20, 0, {}, 0},
        {"access and access, other VLAN", false, 20, {}, false, 30, 1, {}, 0},
        {"access port, trunk channel forwarding its VLAN", false, 20, {}, true, 1, 0, {20}, 1},
        {"access port, trunk channel without its VLAN", false, 20, {}, true, 1, 0, {30}, 0},
        {"access port in a secondary VLAN, channel forwarding the primary", false, 201, {}, true, 1, 0, {200}, 1},
        {"trunk port forwarding the access channel's VLAN", true, 1, {30}, false, 30, 1, {}, 1},
        {"trunk port without the access channel's VLAN", true, 1, {20}, false, 30, 1, {}, 0},
        {"trunks sharing no VLAN", true, 1, {10, 11}, true, 1, 0, {30}, 0},
        {"trunks sharing one VLAN", true, 1, {10, 30}, true, 1, 0, {30, 40}, 1},
        {"no native VLAN", false, 0, {}, false, 0, 1, {}, 0},
    };
    // VLAN 201 is a secondary VLAN of 200.
    kr_pvlan_entry_t pv{200, 201, KR_PVLAN_TYPE_ISOLATED};
    uint8_t rec[KR_PVLAN_ENTRY_SIZE];
    kr_pvlan_entry_encode(&pv, rec);
    ASSERT_EQ(kr_insert_pvlan_table(0, rec), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_port_entry_t *v = c.v_trunk ? vtrunk(60, c.v_vlans) : access(60, c.v_native);
        v->native_vlan = c.v_native;
        kr_port_entry_t *p = make_port(562, c.p_trunk ? KR_PORT_MODE_TRUNK : KR_PORT_MODE_ACCESS);
        p->native_vlan = c.p_native;
        p->cbl_state = c.p_cbl;
        for (uint16_t vlan : c.p_vlans) kr_set_trunk_cbl_state(562, vlan, 1);
        EXPECT_EQ(kr_is_repin_required(v, p), c.expect);
        kr_destroy_port(60, nullptr);
        kr_destroy_port(562, nullptr);
    }
    EXPECT_EQ(kr_is_repin_required(nullptr, entry(561)), 0);
}

TEST_F(Repin, VlanForwardingOnTheChannelAdoptsAndPinsItsPorts)
{
    kr_port_entry_t *a = access(50, 20);
    kr_port_entry_t *down = access(51, 20);
    down->admin_state = KR_PORT_STATE_DOWN;
    kr_port_entry_t *other_vlan = access(52, 30);
    kr_port_entry_t *iscsi = access(53, 20);
    iscsi->cp_info.veth_pinning = 1;
    kr_port_entry_t *elsewhere = access(54, 20);
    elsewhere->pc_ltl_used = 562;
    kr_port_entry_t *preferring = access(55, 20);
    preferring->pinned_sgids_dov[0] = 1;
    kr_pin_unpinned_virtual_ports(0);
    struct Want {
        kr_port_entry_t *e;
        uint32_t used, sg;
    };
    for (const Want &w : {Want{a, 561, 0}, Want{down, 0, NONE}, Want{other_vlan, 0, NONE}, Want{iscsi, 0, NONE},
                          Want{elsewhere, 562, NONE}, Want{preferring, 561, 1}}) {
        SCOPED_TRACE(w.e->ltl);
        EXPECT_EQ(w.e->pc_ltl_used, w.used);
        EXPECT_EQ(w.e->pinned_sub_grp_id, w.sg);
    }
    // A pinned port whose sub-group lost its members is pinned again; one
    // whose sub-group is fine stays.
    set_members(0, 0, {});
    kr_pin_unpinned_virtual_ports(0);
    EXPECT_EQ(a->pinned_sub_grp_id, 1u);
    EXPECT_EQ(preferring->pinned_sub_grp_id, 1u);
    EXPECT_EQ(pce_->num_pinned[1], 2u);
    // A channel index above 7 or a channel whose port is gone does nothing.
    kr_pin_unpinned_virtual_ports(8);
    kr_pin_unpinned_virtual_ports(5);
}

// A VLAN set forwarding on the channel through the per-VLAN request tests
// the trunk ports on that VLAN alone: one forwarding it is adopted and
// pinned, one forwarding only a VLAN the channel lacks is not, and a full
// pass afterwards finds nothing more to do.
TEST_F(Repin, AVlanForwardingOnTheChannelAdoptsTheTrunksThatForwardIt)
{
    make_vlan_bd(40);
    kr_port_entry_t *on30 = vtrunk(60, {10, 30});
    kr_port_entry_t *on40 = vtrunk(61, {40});
    kr_port_entry_t *on20 = vtrunk(62, {20});   // the channel's VLAN since the fixture
    auto set_cbl = [](uint32_t ltl, uint16_t vlan, uint8_t state) {
        kr_port_cbl_state_t r{vlan, state, 0, 0};
        uint8_t rec[KR_PORT_CBL_STATE_SIZE];
        kr_port_cbl_state_encode(&r, rec);
        return kr_set_port_cbl_state(ltl, rec);
    };
    ASSERT_EQ(set_cbl(561, 30, 1), 0);
    EXPECT_EQ(on30->pc_ltl_used, 561u);
    EXPECT_EQ(on30->pinned_sub_grp_id, 0u);
    EXPECT_EQ(on40->pc_ltl_used, 0u);
    EXPECT_EQ(on40->pinned_sub_grp_id, NONE);
    // A pass for a VLAN the channel does not forward adopts no port of it.
    kr_pin_unpinned_virtual_ports_for_vlan(0, 40);
    EXPECT_EQ(on40->pc_ltl_used, 0u);
    // VLAN 20 did not change: the port that shares only it waits for a full
    // pass (or the frame path), as it would have before VLAN 30 came.
    EXPECT_EQ(on20->pc_ltl_used, 0u);
    kr_pin_unpinned_virtual_ports(0);
    EXPECT_EQ(on20->pc_ltl_used, 561u);
    EXPECT_EQ(on30->pinned_sub_grp_id, 0u) << "unchanged";
    EXPECT_EQ(on40->pc_ltl_used, 0u);
    EXPECT_EQ(pce_->num_pinned[0] + pce_->num_pinned[1], 2u);
}

TEST_F(Repin, SpreadingMovesPlainPortsOutOfFullSubGroups)
{
    // 7 pinned over 2 valid sub-groups: at most 3 each, counted as the pass goes.
    std::vector<kr_port_entry_t *> ports;
    for (uint32_t i = 0; i < 7; i++) {
        ports.push_back(access(50 + i, 20));
        pin(ports.back(), 561, i < 6 ? 0 : 1);
    }
    dp_test::log_clear();
    kr_debug_print_krporttable |= KR_PORT_LVL_TRACE;
    kr_repin_veths_equally_across_sgs(0);
    EXPECT_EQ(dp_test::log_count("num_veths 7 num_valid_sgs 2 veths_per_sg 3"), 1);
    EXPECT_EQ(pce_->num_pinned[0], 4u);
    EXPECT_EQ(pce_->num_pinned[1], 3u);
    // The first three of sub-group 0 moved; the rest stayed; the port of sub-group 1
    // moved back once sub-group 1 held four.
    std::vector<uint32_t> sgs;
    for (kr_port_entry_t *e : ports) sgs.push_back(e->pinned_sub_grp_id);
    EXPECT_EQ(sgs, (std::vector<uint32_t>{1, 1, 1, 0, 0, 0, 0}));
}

TEST_F(Repin, SpreadingWithNothingPinnedPinsEveryAdoptedPort)
{
    for (uint32_t ltl : {50, 51, 52}) access(ltl, 20);
    kr_repin_veths_equally_across_sgs(0);
    EXPECT_EQ(pce_->num_pinned[0], 2u);
    EXPECT_EQ(pce_->num_pinned[1], 1u);
    for (uint32_t ltl : {50, 51, 52}) EXPECT_EQ(entry(ltl)->pc_ltl_used, 561u) << ltl;
    // No valid sub-group: the pass stops before touching a port.
    pce_->sg_inactive[0] = pce_->sg_inactive[1] = 1;
    kr_port_entry_t *late = access(53, 20);
    kr_repin_veths_equally_across_sgs(0);
    EXPECT_EQ(late->pc_ltl_used, 0u);
}

TEST_F(Repin, SpreadingUnpinsSpecialPortsOfAnyChannel)
{
    // Channel 1 (LTL 562) holds a vMotion port; spreading channel 0 unpins it
    // and leaves it to its own channel.
    kr_portchannel_entry_t *other = make_channel(1, {{19}});
    kr_set_trunk_cbl_state(562, 20, 1);
    kr_port_entry_t *vm = access(50, 20);
    vm->vmotion_if = 1;
    pin(vm, 562, 0);
    ASSERT_EQ(other->num_vmotion[0], 1u);
    // A special port of channel 0 takes a fresh least-loaded choice by kind.
    kr_port_entry_t *lisp = access(51, 20);
    lisp->l2lisp_if = 1;
    pin(lisp, 561, 0);
    pce_->num_l2lisp[1] = 0;
    pce_->num_l2lisp[0] = 1;
    kr_port_entry_t *plain = access(52, 20);
    pin(plain, 561, 1);

    kr_repin_veths_equally_across_sgs(0);
    EXPECT_EQ(vm->pinned_sub_grp_id, NONE);
    EXPECT_EQ(vm->pc_ltl_used, 562u);
    EXPECT_EQ(other->num_vmotion[0], 0u);
    EXPECT_EQ(other->num_special[0], 0u);
    EXPECT_EQ(lisp->pinned_sub_grp_id, 0u) << "fewest layer-2 LISP ports, lower number";
    EXPECT_EQ(plain->pinned_sub_grp_id, 1u);
}

TEST_F(Repin, RepinAfterSubGroupsWereLost)
{
    kr_port_entry_t *fine = access(50, 20);
    pin(fine, 561, 0);
    kr_port_entry_t *lost = access(51, 20);
    pin(lost, 561, 1);
    kr_port_entry_t *down = access(52, 20);
    pin(down, 561, 1);
    down->admin_state = KR_PORT_STATE_DOWN;
    kr_port_entry_t *unpinned = access(53, 20);
    unpinned->pc_ltl_used = 561;
    // Sub-group 1 loses its members, sub-group 2 gets one.
    set_members(0, 1, {});
    set_members(0, 2, {19});

    EXPECT_EQ(kr_repin_virtual_ports(0, nullptr), 0);
    EXPECT_EQ(fine->pinned_sub_grp_id, 0u);
    EXPECT_EQ(lost->pinned_sub_grp_id, 2u);
    EXPECT_EQ(down->pinned_sub_grp_id, 0u) << "the administrative state is not consulted";
    EXPECT_EQ(unpinned->pinned_sub_grp_id, NONE) << "unpinned ports are left alone";

    // An inactive sub-group is left as well.
    pce_->sg_inactive[2] = 1;
    EXPECT_EQ(kr_repin_virtual_ports(0, nullptr), 0);
    EXPECT_EQ(lost->pinned_sub_grp_id, 0u);
    // Nowhere to go: the failure is logged, the call still succeeds.
    set_members(0, 0, {});
    dp_test::log_clear();
    EXPECT_EQ(kr_repin_virtual_ports(0, nullptr), 0);
    EXPECT_EQ(dp_test::log_count("PORTTABLE_INV_REPIN Error re-pinning LTL 50"), 1);
    EXPECT_EQ(fine->pinned_sub_grp_id, 0u);
    EXPECT_EQ(kr_repin_virtual_ports(8, nullptr), 4);
    EXPECT_EQ(kr_repin_virtual_ports(3, nullptr), 0);
}

TEST_F(Repin, VlanStoppingUnpinsTheAccessPortsOfItsDomain)
{
    kr_port_entry_t *a20 = access(50, 20);
    kr_port_entry_t *a30 = access(51, 30);
    kr_port_entry_t *t20 = vtrunk(52, {20});
    set_u32(kr_add_bd_port, bd20_, 52);
    for (kr_port_entry_t *e : {a20, a30, t20}) pin(e, 561, 0);
    kr_reset_pinning_for_access_virtual_ports(20, 0);
    EXPECT_EQ(a20->pinned_sub_grp_id, NONE);
    EXPECT_EQ(a20->pc_ltl_used, 0u);
    EXPECT_EQ(a30->pinned_sub_grp_id, 0u) << "another VLAN's domain";
    EXPECT_EQ(t20->pinned_sub_grp_id, 0u) << "trunks are left to their own forwarding state";
    EXPECT_EQ(pce_->num_pinned[0], 2u);
    kr_reset_pinning_for_access_virtual_ports(20, 8);
    kr_reset_pinning_for_access_virtual_ports(4095, 0);
}

TEST_F(Repin, ChannelCleanupUnpinsEveryPortThatUsesIt)
{
    kr_port_entry_t *a = access(50, 20);
    kr_port_entry_t *ctl = make_port(10);
    ctl->native_vlan = 20;
    kr_port_entry_t *other = access(51, 20);
    other->pc_ltl_used = 562;
    pin(a, 561, 0);
    pin(ctl, 561, 1);
    ASSERT_GT(series(50), 0u);
    EXPECT_EQ(set_u32(kr_cleanup_pinning_for_pc, 0, 561), 0);
    for (kr_port_entry_t *e : {a, ctl}) {
        SCOPED_TRACE(e->ltl);
        EXPECT_EQ(e->pinned_sub_grp_id, NONE);
        EXPECT_EQ(e->pc_ltl_used, 0u);
    }
    EXPECT_EQ(series(50), 0u) << "the MAC-move series ends";
    EXPECT_EQ(pce_->num_pinned[0] + pce_->num_pinned[1], 0u);
    EXPECT_EQ(other->pc_ltl_used, 562u);
    EXPECT_EQ(kr_cleanup_pinning_for_pc(0, nullptr), 2);
    // Channel LTL 0 names no channel: ports using none keep their series.
    kr_port_mac_move_start(51, 0);
    other->pc_ltl_used = 0;
    EXPECT_EQ(set_u32(kr_cleanup_pinning_for_pc, 0, 0), 0);
    EXPECT_EQ(series(51), kr_mac_move_max_count);
}

}  // namespace
