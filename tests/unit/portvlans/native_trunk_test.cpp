// Native and trunk VLANs: the native VLAN in each view with the bridge-domain
// identity and MAC move that follow the applied one, trunk VLAN membership of
// bridge domains and NIC filters, and the bulk removals.
#include "portvlans_test_util.h"

namespace {

using namespace portvlans_test;

// Adds nothing to DataPath; the name only groups the tests. DataPath starts and stops the whole
// data path around each test, so ports and bridge domains never carry over. LTL 17 serves as the
// uplink, whose VLAN filter is the host NIC's, while 50, 52 and 60 serve as virtual ports, in
// trunk or access mode as a test needs.
class NativeTrunk : public DataPath {};


TEST_F(NativeTrunk, ReadsByViewWithUnsetAsOne)
{
    kr_port_entry_t *e = make_port(60);
    // Writing the fields directly gives each view its own value: private 30, applied 20, control
    // plane unset. A read from the wrong view then shows up as a wrong number.
    e->priv_info.native_vlan = 30;
    e->native_vlan = 20;
    struct Case {
        const char *name;
        uint32_t arg;
        std::pair<int, uint32_t> want;
    };
    // The unset control plane reads as 1 and does not fall back to the 30 or 20 of the other
    // views. get_native prefills the buffer with 0xDEADBEEF, so the rows with status 4 also prove
    // that a failed read writes nothing.
    const Case cases[] = {
        {"control plane unset", 60, {0, 1}},
        {"private", 60 | P, {0, 30}},
        {"actual", 60 | A, {0, 20}},
        {"private wins over actual bit", 60 | P | A, {0, 30}},
        {"no port", 61, {4, 0xDEADBEEF}},
        {"above 568", 569, {4, 0xDEADBEEF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get_native(c.arg), c.want);
    }
    EXPECT_EQ(kr_get_port_native_vlan(60, nullptr), 2);
}

TEST_F(NativeTrunk, AppliedNativeVlanMovesThePortAndItsMac)
{
    const uint32_t bd10 = make_bd(10);
    // Filled by hand because make_bd sets the software domain equal to the VLAN. With 1000 against
    // 30, the later sw_bd check can tell the record's value from the VLAN number.
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = 1000;
    r.vlan = 30;
    r.bd_type = KR_BD_TYPE_VLAN;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &r), 0u);
    kr_port_entry_t *e = make_port(60);
    clear_calls();

    ASSERT_EQ(set_native(60, 10), 0);
    EXPECT_EQ(e->native_vlan, 10);
    EXPECT_EQ(e->cp_info.native_vlan, 10);
    EXPECT_EQ(e->hw_bd, bd10);
    EXPECT_EQ(e->sw_bd, 10u);
    EXPECT_TRUE(learned(60, 10));
    // A count equal to the maximum means that a full series of announcements is pending and none
    // has been used up.
    EXPECT_EQ(series(60), kr_mac_move_max_count);

    ASSERT_EQ(set_native(60, 30), 0);
    EXPECT_EQ(e->hw_bd, r.hwbd);
    EXPECT_EQ(e->sw_bd, 1000u);   // from the bridge domain's record
    EXPECT_EQ(e->seg_id, 0u);
    EXPECT_TRUE(learned(60, 30));
    EXPECT_FALSE(learned(60, 10)) << "the MAC moved with the port";

    // A VLAN without a bridge domain: its own number as software domain.
    ASSERT_EQ(set_native(60, 4095), 0);
    // VLAN 4095 is accepted as native although no domain exists for it, so hw_bd drops to 0
    // instead of keeping the domain of VLAN 30.
    EXPECT_EQ(e->native_vlan, 4095);
    EXPECT_EQ(e->hw_bd, 0u);
    EXPECT_EQ(e->sw_bd, 4095u);
    EXPECT_TRUE(ring_contains("PORTTABLE_BDP_NULL_FOR_HWBD kr_set_port_native_vlan: BD not found for hwbd 0"));

    // The same VLAN again moves nothing.
    kr_port_mac_move_cancel(60);
    // The preceding set may have left a series pending; cancelling it first makes the zero below
    // proof that this repeated set started none.
    ASSERT_EQ(set_native(60, 4095), 0);
    EXPECT_EQ(series(60), 0u);
}

TEST_F(NativeTrunk, PrivateNativeVlanWinsOverTheControlPlane)
{
    make_bd(10);
    make_bd(20);
    kr_port_entry_t *e = make_port(60);
    ASSERT_EQ(set_native(60 | P, 10), 0);
    EXPECT_EQ(e->native_vlan, 10);
    // Drops the series of the private set, so that the zero counts below speak for the
    // control-plane sets alone.
    kr_port_mac_move_cancel(60);
    ASSERT_EQ(set_native(60, 20), 0);
    EXPECT_EQ(e->cp_info.native_vlan, 20);   // stored
    EXPECT_EQ(e->native_vlan, 10);           // not applied
    EXPECT_FALSE(learned(60, 20));
    EXPECT_EQ(series(60), 0u);
    // This value equals the applied one, yet it too starts no announcements.
    ASSERT_EQ(set_native(60, 10), 0);
    EXPECT_EQ(series(60), 0u);
    EXPECT_EQ(set_native(60 | A, 20), 0);    // the actual bit counts as the control plane
    EXPECT_EQ(e->native_vlan, 10);

    // Unsetting the private view leaves the actual VLAN until the next set.
    kr_clear_system_native_vlan(60);
    EXPECT_EQ(e->priv_info.native_vlan, KR_BAD_VLAN);
    EXPECT_EQ(e->native_vlan, 10);
    // The control plane already stores 20, so this repeats its value. It takes effect now because
    // the private view no longer overrides it, and the applied VLAN goes from 10 to 20.
    ASSERT_EQ(set_native(60, 20), 0);
    EXPECT_EQ(e->native_vlan, 20);

    // Unlike the single clear above, this unsets both views and puts the applied VLAN back to 1 at
    // once. A missing port gives -1 here, not the 4 of the setters.
    EXPECT_EQ(kr_resolve_clear_port_native_vlan(60), 0);
    EXPECT_EQ(e->priv_info.native_vlan, KR_BAD_VLAN);
    EXPECT_EQ(e->cp_info.native_vlan, KR_BAD_VLAN);
    EXPECT_EQ(e->native_vlan, 1);
    EXPECT_EQ(kr_resolve_clear_port_native_vlan(61), -1);
}

TEST_F(NativeTrunk, NativeVlanArguments)
{
    kr_port_entry_t *e = make_port(60);
    struct Case {
        const char *name;
        uint32_t arg;
        uint32_t vlan;
        int rc;
    };
    // The rows share port 60 and their order matters: the accepted 4095 stays stored, and the LISP
    // check below expects to find it.
    const Case cases[] = {
        {"VLAN 0", 60, 0, 2},
        {"VLAN 4096", 60, 4096, 2},
        {"VLAN 4095", 60, 4095, 0},
        {"no port", 61, 10, 4},
        {"above 568", 569, 10, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set_native(c.arg, c.vlan), c.rc);
    }
    EXPECT_EQ(kr_set_port_native_vlan(60, nullptr), 2);

    // A LISP port keeps every view as it is.
    e->is_lisp = 1;
    // Status 0 does not mean the VLAN was stored: 30 is dropped and both views still hold 4095.
    EXPECT_EQ(set_native(60, 30), 0);
    EXPECT_EQ(e->cp_info.native_vlan, 4095);
    EXPECT_EQ(e->native_vlan, 4095);
}

TEST_F(NativeTrunk, SmallSetters)
{
    kr_port_entry_t *e = make_port(60);
    // This setter writes the applied VLAN only; the control-plane view stays unset, so the two
    // differ afterwards.
    EXPECT_EQ(kr_set_vsi_port_vdp_vlan(60, 77), 0);
    EXPECT_EQ(e->native_vlan, 77);
    EXPECT_EQ(e->cp_info.native_vlan, KR_BAD_VLAN);
    EXPECT_EQ(kr_set_vsi_port_vdp_vlan(60, 4096), 2);
    EXPECT_EQ(kr_set_vsi_port_vdp_vlan(61, 10), 4);
    // The private bit is accepted, and both calls change the same field, so the flag has no
    // separate views.
    EXPECT_EQ(kr_set_bd_trunk_port(60 | P, 1), 0);
    EXPECT_EQ(e->bd_trunk, 1);
    EXPECT_EQ(kr_set_bd_trunk_port(60, 0), 0);
    EXPECT_EQ(e->bd_trunk, 0);
    EXPECT_EQ(kr_set_bd_trunk_port(61, 1), 4);
}

// ---- Trunk VLANs ----------------------------------------------------------------------------------

TEST_F(NativeTrunk, AddingTrunkVlans)
{
    const uint32_t bd10 = make_bd(10);
    make_bd(200);
    make_secondary(200, 201, KR_PVLAN_TYPE_ISOLATED);
    make_port(17, KR_PORT_MODE_TRUNK);
    make_port(50, KR_PORT_MODE_TRUNK);
    make_port(60);
    struct Case {
        const char *name;
        uint32_t ltl;
        uint32_t vlan;
        int rc;
    };
    // Trunk VLANs stop below 4095, although 4095 is a valid native VLAN. In the last row 0x10000 |
    // 10 is 65546, whose low 16 bits are 10; it succeeds and makes port 50 the member checked
    // after the loop.
    const Case cases[] = {
        {"access port", 60, 10, 2},
        {"VLAN 0", 50, 0, 2},
        {"VLAN 4095", 50, 4095, 2},
        {"no bridge domain", 50, 30, 2},
        {"secondary VLAN has no own domain", 50, 201, 2},
        {"view bits", 50 | P, 10, 4},
        {"no port", 51, 10, 4},
        {"high bits of the word ignored", 50, 0x10000 | 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(add_trunk(c.ltl, c.vlan), c.rc);
    }
    EXPECT_EQ(kr_add_trunk_vlan(50, nullptr), 2);
    EXPECT_TRUE(bd_has_port(bd10, 50));

    // An uplink goes into the NIC's filter; a virtual port learns its MAC tagged.
    clear_calls();
    EXPECT_EQ(add_trunk(17, 10), 0);
    EXPECT_TRUE(bd_has_port(bd10, 17));
    EXPECT_TRUE(nic_has_vlan(17, 10));
    EXPECT_FALSE(learned(17, 10));
    make_port(52, KR_PORT_MODE_TRUNK);
    clear_calls();
    EXPECT_EQ(add_trunk(52, 10), 0);
    EXPECT_TRUE(learned(52, 10));
    EXPECT_EQ(series(52), kr_mac_move_max_count);
    // The forwarding state is not touched.
    EXPECT_EQ(actual(52, 10), 0);
}

TEST_F(NativeTrunk, UplinkWhoseNicRefusesStaysOutOfTheDomain)
{
    const uint32_t bd10 = make_bd(10);
    make_port(17, KR_PORT_MODE_TRUNK);
    // Armed right before the add, so that the filter update of this add is the call that fails.
    vmksim_FailNext("vmk_PortUpdateVlan", VMK_FAILURE);
    EXPECT_EQ(add_trunk(17, 10), 2);
    EXPECT_FALSE(bd_has_port(bd10, 17));
}

TEST_F(NativeTrunk, RemovingTrunkVlans)
{
    const uint32_t bd10 = make_bd(10);
    make_port(17, KR_PORT_MODE_TRUNK);
    make_port(50, KR_PORT_MODE_TRUNK);
    make_port(60);
    ASSERT_EQ(add_trunk(17, 10), 0);
    ASSERT_EQ(add_trunk(50, 10), 0);

    // A refused removal unlearns only in the VLAN it names, which has no domain.
    ASSERT_TRUE(learned(50, 10));
    // VLAN 4095 is refused, and the MAC learned in VLAN 10 must survive the refused call.
    EXPECT_EQ(remove_trunk(50, 4095), 2);
    EXPECT_TRUE(learned(50, 10));
    EXPECT_EQ(remove_trunk(60, 10), 2);
    EXPECT_EQ(remove_trunk(51, 10), 4);
    EXPECT_EQ(kr_remove_trunk_vlan(50, nullptr), 2);

    EXPECT_EQ(remove_trunk(50, 10), 0);
    EXPECT_FALSE(bd_has_port(bd10, 50));
    EXPECT_FALSE(learned(50, 10));
    clear_calls();
    // Checked before the removal, so that the missing filter entry afterwards is the work of
    // remove_trunk.
    EXPECT_TRUE(nic_has_vlan(17, 10));
    EXPECT_EQ(remove_trunk(17, 10), 0);
    EXPECT_FALSE(bd_has_port(bd10, 17));
    EXPECT_FALSE(nic_has_vlan(17, 10));

    // The NIC refusing is a failure.
    ASSERT_EQ(add_trunk(17, 10), 0);
    vmksim_FailNext("vmk_PortUpdateVlan", VMK_FAILURE);
    EXPECT_EQ(remove_trunk(17, 10), 2);
}

TEST_F(NativeTrunk, SystemVlanStaysInTheNicFilter)
{
    make_bd(10);
    make_port(17, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(add_trunk(17, 10), 0);
    // Forwarding in the private view is what makes VLAN 10 a system VLAN of this port.
    ASSERT_EQ(set_cbl(17 | P, 10, 1), 0);
    dravik_test::HostLog log;
    clear_calls();
    // Comparing the push count as well rules out a removal that took the VLAN out of the filter
    // and put it back.
    const uint32_t pushes = nic_updates(17);
    EXPECT_EQ(remove_trunk(17, 10), 0);
    EXPECT_EQ(nic_updates(17), pushes);
    EXPECT_TRUE(nic_has_vlan(17, 10));
    EXPECT_TRUE(log.contains("Not removing sys vlan 10 from the ltl 17"));
}

TEST_F(NativeTrunk, RemoveAllButNativeBlocksForwardingVlansFirst)
{
    uint32_t bd[5];
    const uint16_t vlans[5] = {10, 20, 30, 40, 50};
    for (int i = 0; i < 5; i++) bd[i] = make_bd(vlans[i]);
    kr_port_entry_t *e = make_port(50, KR_PORT_MODE_TRUNK);
    for (uint16_t v : vlans) ASSERT_EQ(add_trunk(50, v), 0);
    // Set directly, which makes VLAN 10 the native one without a MAC move or a change of domain.
    e->native_vlan = 10;
    for (uint16_t v : {10, 20, 30}) ASSERT_EQ(set_cbl(50, v, 1), 0);
    ASSERT_EQ(set_cbl(50 | P, 50, 1), 0);   // forwarding in the private view only
    EXPECT_EQ(kr_remove_all_trunk_vlans_except_native(50, nullptr), 0);
    struct Want {
        int index;
        uint8_t state;
        bool member;
    };
    // VLAN 10 stays as the native one. 20 and 30 were forwarding by the control plane, so they are
    // blocked and removed. 40 never forwarded and keeps its membership, and 50 keeps both state
    // and membership through the private view.
    for (const Want &w : {Want{0, 1, true}, Want{1, 0, false}, Want{2, 0, false}, Want{3, 0, true}, Want{4, 1, true}}) {
        SCOPED_TRACE(vlans[w.index]);
        EXPECT_EQ(actual(50, vlans[w.index]), w.state);
        EXPECT_EQ(bd_has_port(bd[w.index], 50), w.member);
    }
    make_port(60);
    EXPECT_EQ(kr_remove_all_trunk_vlans_except_native(60, nullptr), 2);
    EXPECT_EQ(kr_remove_all_trunk_vlans_except_native(61, nullptr), 4);
}

TEST_F(NativeTrunk, RemoveFromAllVlansKeepsTheSystemVlans)
{
    const uint32_t bd10 = make_bd(10);
    const uint32_t bd20 = make_bd(20);
    make_port(17, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(add_trunk(17, 10), 0);
    ASSERT_EQ(add_trunk(17, 20), 0);
    // Makes VLAN 20 a system VLAN, so the bulk removal must leave it in both the domain and the
    // NIC filter while VLAN 10 leaves both.
    ASSERT_EQ(set_cbl(17 | P, 20, 1), 0);
    clear_calls();
    EXPECT_EQ(kr_remove_trunk_ltl_from_all_vlans(17), 0);
    EXPECT_FALSE(bd_has_port(bd10, 17));
    EXPECT_TRUE(bd_has_port(bd20, 17));
    EXPECT_FALSE(nic_has_vlan(17, 10));
    EXPECT_TRUE(nic_has_vlan(17, 20));
    // The status is that of the last removal.
    make_port(60);
    // An access port is refused with 2 for a trunk VLAN, and that status comes out of the bulk
    // call.
    EXPECT_EQ(kr_remove_trunk_ltl_from_all_vlans(60), 2);
}

}  // namespace
