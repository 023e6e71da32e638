// System VLANs: what marking protects, what clearing and the end of stale
// system VLANs hand back to the control plane, and the return of a port to
// non-system state.
#include "krswitchdata.h"
#include "portvlans_test_util.h"

namespace {

using namespace portvlans_test;

std::string s(uint64_t v) { return std::to_string(v); }

class SysVlan : public DataPath {
protected:
    static uint32_t is_priv_port(uint32_t ltl)
    {
        uint8_t buf[4];
        kr_put_le32(buf, 0xDEADBEEF);
        EXPECT_EQ(kr_is_priv_port(ltl, buf), 0);
        return kr_get_le32(buf);
    }
    // A trunk uplink in the bridge domains of 'vlans'.
    kr_port_entry_t *trunk_uplink(uint32_t ltl, std::initializer_list<uint16_t> vlans)
    {
        kr_port_entry_t *e = make_port(ltl, KR_PORT_MODE_TRUNK);
        for (uint16_t v : vlans) EXPECT_EQ(add_trunk(ltl, v), 0) << v;
        return e;
    }
};

TEST_F(SysVlan, MarkedVlanForwardsWhateverTheControlPlaneSets)
{
    const uint32_t bd10 = make_bd(10);
    trunk_uplink(17, {10});
    clear_calls();
    const uint32_t saved = kr_debug_print_krswitchdata;
    kr_debug_print_krswitchdata |= KR_LVL_DEBUG;
    ASSERT_EQ(sys_vlan(1, 17, 10), 0);
    kr_debug_print_krswitchdata = saved;
    // The system VLAN operation activates the VLAN on the trunk (mode 1).
    EXPECT_EQ(dp_test::log_count("dravik_activate_vlan_on_port: Setting ltl 17 to FORWARDING for VLAN 10"), 1);
    // The port is up in the private view, and so in force.
    EXPECT_EQ(entry(17)->priv_info.admin_state, KR_PORT_STATE_UP);
    EXPECT_EQ(entry(17)->admin_state, KR_PORT_STATE_UP);
    EXPECT_EQ(actual(17, 10), 1);
    EXPECT_EQ(kr_is_port_vlan_privileged(17, 10), 1);
    EXPECT_EQ(kr_is_port_vlan_privileged(17 | P, 10), 0);   // a private-view argument is never asked
    EXPECT_EQ(kr_is_port_vlan_privileged(17, 11), 0);
    EXPECT_EQ(is_priv_port(17), 1u);

    for (uint8_t cp : {1, 0, 0}) {
        ASSERT_EQ(set_cbl(17, 10, cp), 0);
        EXPECT_EQ(actual(17, 10), 1);
    }
    // Its bridge-domain membership survives the trunk VLAN's removal.
    EXPECT_EQ(remove_trunk(17, 10), 0);
    EXPECT_TRUE(bd_has_port(bd10, 17));
}

TEST_F(SysVlan, MarkingOnAnAccessPortMovesItToTheSystemVlan)
{
    const uint32_t bd10 = make_bd(10);
    const uint32_t bd30 = make_bd(30);
    kr_port_entry_t *e = make_port(60);
    ASSERT_EQ(set_native(60, 10), 0);
    uint8_t word[4];
    kr_put_le32(word, 60);
    ASSERT_EQ(kr_add_bd_port(bd10, word), 0u);
    ASSERT_EQ(sys_vlan(1, 60, 30), 0);
    EXPECT_FALSE(bd_has_port(bd10, 60));
    EXPECT_EQ(e->native_vlan, 30);
    EXPECT_EQ(e->hw_bd, bd30);
    EXPECT_EQ(e->priv_info.native_vlan, 30);
    EXPECT_EQ(e->cp_info.native_vlan, 10);   // kept in its view
    EXPECT_EQ(e->priv_info.cbl_state, 1);
    EXPECT_EQ(is_priv_port(60), 1u);
    // The control plane cannot move it back.
    ASSERT_EQ(set_native(60, 10), 0);
    EXPECT_EQ(e->native_vlan, 30);
}

TEST_F(SysVlan, MarkingFailures)
{
    make_bd(10);
    make_port(16);
    make_port(60, KR_PORT_MODE_PVLAN_PROM);
    kr_port_entry_t *access = make_port(61);   // unset native VLAN reads as 1, which has no domain
    struct Case {
        const char *name;
        uint32_t ltl;
        uint32_t vlan;
    };
    const Case cases[] = {
        {"private-VLAN port", 60, 10},
        {"LTL below 17", 16, 10},
        {"no port", 62, 10},
        {"VLAN above 4095 is no other VLAN", 61, 0x10000 + 10},
        {"old native VLAN without a domain", 61, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sys_vlan(1, c.ltl, c.vlan), -1);
    }
    EXPECT_TRUE(ring_contains("Can set sys vlan only on access/trunk modes."));
    EXPECT_TRUE(ring_contains("PORTTABLE_NO_BD_FOR_VLAN kr_set_sys_vlan: BD not found for vlan 1"));
    // Earlier steps are not undone.
    EXPECT_EQ(access->priv_info.cbl_state, 1);
    EXPECT_EQ(kr_set_sys_vlan(1, nullptr), -1);
    EXPECT_EQ(kr_set_sys_vlan(0, nullptr), -1);
    EXPECT_EQ(entry(60)->priv_info.cbl_state, 0);
}

TEST_F(SysVlan, ClearingHandsTheVlanBackToTheControlPlane)
{
    struct Case {
        const char *name;
        uint8_t cp;
        uint8_t expect;
        bool member;
    };
    const Case cases[] = {
        {"control plane forwards: stays forwarding and a member", 1, 1, true},
        {"control plane blocks: blocked, unlearned, out of the domain", 0, 0, false},
    };
    const uint32_t bd10 = make_bd(10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trunk_uplink(17, {10});
        ASSERT_EQ(sys_vlan(1, 17, 10), 0);
        ASSERT_EQ(set_cbl(17, 10, c.cp), 0);
        clear_calls();
        EXPECT_EQ(sys_vlan(0, 17, 10), 0);
        EXPECT_EQ(kr_is_port_vlan_privileged(17, 10), 0);
        EXPECT_EQ(actual(17, 10), c.expect);
        EXPECT_EQ(bd_has_port(bd10, 17), c.member);
        // The private view lets go of the port's administrative state.
        EXPECT_EQ(entry(17)->priv_info.admin_state, KR_PORT_STATE_DOWN);
        EXPECT_EQ(entry(17)->admin_state, KR_PORT_STATE_DOWN);
        std::vector<std::string> want;
        if (c.cp == 0) want.push_back("kr_set_or_clear_netqueue_filter " + s(17 | A) + " 10 0");
        EXPECT_EQ(effects({"kr_set_or_clear_netqueue_filter"}), want);
        kr_destroy_port(17, nullptr);
    }
}

TEST_F(SysVlan, ClearingOneOfTwoKeepsTheSystemPort)
{
    make_bd(10);
    make_bd(20);
    trunk_uplink(17, {10, 20});
    ASSERT_EQ(sys_vlan(1, 17, 10), 0);
    ASSERT_EQ(sys_vlan(1, 17, 20), 0);
    clear_calls();
    EXPECT_EQ(sys_vlan(0, 17, 10), 0);
    EXPECT_EQ(entry(17)->priv_info.admin_state, KR_PORT_STATE_UP);
    EXPECT_EQ(is_priv_port(17), 1u);
    EXPECT_EQ(actual(17, 20), 1);
}

TEST_F(SysVlan, ClearingAVlanWithoutDomainFailsAfterApplying)
{
    make_port(17, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(set_cbl(17 | P, 30, 1), 0);
    EXPECT_EQ(sys_vlan(0, 17, 30), -1);
    EXPECT_EQ(actual(17, 30), 0);
}

TEST_F(SysVlan, StaleSystemVlansEnd)
{
    for (uint16_t v : {10, 20, 30}) make_bd(v);
    trunk_uplink(17, {10, 20, 30});
    for (uint16_t v : {10, 20, 30}) ASSERT_EQ(sys_vlan(1, 17, v), 0);
    ASSERT_EQ(set_cbl(17, 20, 1), 0);   // the control plane forwards 20 too
    kr_vlan_set_t keep_set{KR_VLAN_BM_SIZE, {}};
    bitset_t *keep = reinterpret_cast<bitset_t *>(&keep_set);
    for (uint16_t v : {10, 20, 30}) bitset_set_bit(keep, v);

    // Every current system VLAN held: nothing changes.
    clear_calls();
    kr_update_system_vlans(17, keep);
    EXPECT_TRUE(effects().empty());

    // 20 carries the in-band traffic: the uplink leaves the in-band table with it.
    kr_card.packet_vlan = 20;
    ASSERT_EQ(kr_inb_phys_add_port(17), 0);
    bitset_clear_bit(keep, 10);
    bitset_clear_bit(keep, 20);
    kr_update_system_vlans(17, keep);
    struct Want {
        uint16_t vlan;
        int privileged;
        uint8_t state;
    };
    for (const Want &w : {Want{10, 0, 0}, Want{20, 0, 1}, Want{30, 1, 1}}) {
        SCOPED_TRACE(w.vlan);
        EXPECT_EQ(kr_is_port_vlan_privileged(17, w.vlan), w.privileged);
        EXPECT_EQ(actual(17, w.vlan), w.state);
    }
    EXPECT_EQ(effects({"kr_set_or_clear_netqueue_filter"}),
              (std::vector<std::string>{"kr_set_or_clear_netqueue_filter " + s(17 | A) + " 10 0"}));
    EXPECT_EQ(kr_inb_phys_port_table.ltl[0], 0u);
    // The control plane now decides for 10 and 20.
    ASSERT_EQ(set_cbl(17, 20, 0), 0);
    EXPECT_EQ(actual(17, 20), 0);
}

TEST_F(SysVlan, StaleEndRefusesWhatItCannotUse)
{
    make_bd(10);
    trunk_uplink(17, {10});
    ASSERT_EQ(sys_vlan(1, 17, 10), 0);
    make_port(60);
    ASSERT_EQ(set_cbl(60 | P, 1, 1), 0);
    make_port(61, KR_PORT_MODE_PVLAN_HOST);
    kr_vlan_set_t none_set{KR_VLAN_BM_SIZE, {}};
    bitset_t *none = reinterpret_cast<bitset_t *>(&none_set);
    kr_update_system_vlans(17, nullptr);
    kr_update_system_vlans(62, none);
    kr_update_system_vlans(60, none);   // access ports keep theirs
    kr_update_system_vlans(61, none);
    EXPECT_EQ(kr_is_port_vlan_privileged(17, 10), 1);
    EXPECT_EQ(kr_is_port_vlan_privileged(60, 1), 1);
    EXPECT_TRUE(ring_contains("Expected access/trunk mode but ltl 61 has mode 3"));
    // A bitmap of another size would end every VLAN.
    none->size = 4;
    kr_update_system_vlans(17, none);
    EXPECT_EQ(kr_is_port_vlan_privileged(17, 10), 1);
}

TEST_F(SysVlan, NonSystemPortResetsItsPrivateView)
{
    make_bd(10);
    kr_port_entry_t *e = trunk_uplink(17, {10});
    ASSERT_EQ(sys_vlan(1, 17, 10), 0);
    e->priv_info.admin_state = KR_PORT_STATE_UP;   // the admin-state setter's work
    e->priv_info.mtu = 9000;
    bitset_t *set = e->priv_info.cbl_trunk_state;
    ASSERT_EQ(kr_inb_phys_add_port(17), 0);
    clear_calls();
    kr_make_non_system_port(17);
    const kr_port_settings_t &p = e->priv_info;
    EXPECT_EQ(p.native_vlan, KR_BAD_VLAN);
    EXPECT_EQ(p.port_mode, KR_PORT_MODE_ACCESS);
    EXPECT_EQ(p.admin_state, KR_PORT_STATE_DOWN);
    EXPECT_EQ(p.port_state, KR_PORT_STATE_DOWN);
    EXPECT_EQ(p.mtu, 1u);
    EXPECT_EQ(p.port_speed, 0xFFFFu);
    EXPECT_EQ(p.port_type, KR_PORT_TYPE_NONE);   // kept as it was
    EXPECT_EQ(p.cbl_trunk_state, set);           // emptied, kept
    EXPECT_EQ(bitset_bitcount(set), 0u);
    EXPECT_EQ(kr_is_port_vlan_privileged(17, 10), 0);
    EXPECT_EQ(actual(17, 10), 1);   // not recomputed here
    EXPECT_EQ(kr_inb_phys_port_table.ltl[0], 0u) << "out of the in-band table";

    // A port whose private admin state is not up keeps its private states.
    ASSERT_EQ(set_cbl(17 | P, 10, 1), 0);
    kr_make_non_system_port(17);
    EXPECT_EQ(kr_is_port_vlan_privileged(17, 10), 0);   // private mode reset above: not a trunk view
    EXPECT_EQ(e->priv_info.cbl_state, 1);
}

TEST_F(SysVlan, ChannelOperationAndSystemPortQuery)
{
    kr_port_entry_t *pc = make_port(561, KR_PORT_MODE_TRUNK);
    pc->priv_info.admin_state = KR_PORT_STATE_UP;
    for (uint32_t bad : {560u, 569u, 561u | P}) EXPECT_EQ(kr_pc_remove_priv_config(bad, nullptr), 2) << bad;
    EXPECT_EQ(pc->priv_info.admin_state, KR_PORT_STATE_UP);
    EXPECT_EQ(kr_pc_remove_priv_config(561, nullptr), 0);
    EXPECT_EQ(pc->priv_info.admin_state, KR_PORT_STATE_DOWN);

    make_port(60);
    EXPECT_EQ(is_priv_port(60), 0u);
    ASSERT_EQ(set_cbl(60 | P, 1, 1), 0);
    EXPECT_EQ(is_priv_port(60), 1u);
    uint8_t buf[4];
    EXPECT_EQ(kr_is_priv_port(60, nullptr), 2);
    EXPECT_EQ(kr_is_priv_port(62, buf), 4);
    EXPECT_EQ(kr_check_if_any_sys_vlan(nullptr), 0);
}

}  // namespace
