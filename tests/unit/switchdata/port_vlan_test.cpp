// Port VLAN programming through the private settings: moves, activations,
// the system VLAN operation's bounds and the word list of VLANs.
#include "switchdata_test_util.h"

namespace {

using namespace switchdata_test;
using PortVlan = SwitchData;

// The rows build on one another, because port 60 stays in the VLAN the previous row put it in. The
// first 7 is a real move and the second finds the VLANs equal, so it only sets forwarding. Both
// rows for 1 log a full join, although the second one starts in VLAN 1. Reordering the rows
// changes which path they take.
TEST_F(PortVlan, MovingIntoTheSameVlanOnlyRefreshesItExceptVlanOne)
{
    create(60, KR_PORT_TYPE_VIRT);
    struct Case {
        uint32_t vlan;
        bool full_path;   // the port leaves and joins again
    };
    const Case cases[] = {{7, true}, {7, false}, {1, true}, {1, true}, {8, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vlan);
        ASSERT_EQ(switch_create_vlan(c.vlan), 0);
        // Creating the VLAN and the earlier rows have logged too; clearing here ties the counts of
        // 0 or 1 to this one move.
        dp_test::log_clear();
        EXPECT_EQ(switch_move_port_to_vlan(60, c.vlan), 0);
        EXPECT_EQ(dp_test::log_count("Vlans match, setting FORWARDING for ltl 60"), c.full_path ? 0 : 1);
        EXPECT_EQ(dp_test::log_count("Adding port 60 to vlan " + std::to_string(c.vlan)), c.full_path ? 1 : 0);
        EXPECT_TRUE(in_bd(c.vlan, 60));
        EXPECT_TRUE(forwards_priv(60, c.vlan));
        EXPECT_EQ(kr_get_ltl_port_entry(60)->priv_info.native_vlan, c.vlan);
    }
    EXPECT_FALSE(in_bd(7, 60)) << "the port left its old VLAN";
    EXPECT_EQ(switch_move_port_to_vlan(60, 300), -1) << "a VLAN without a bridge domain";
    EXPECT_FALSE(in_bd(8, 60)) << "the old VLAN is left before the new one is looked up";
}

// Port 20 is made a trunk before its activation and is then checked for forwarding and the in-band
// table. Port 60 never gets a mode here and stands for the access case, where a missing bridge
// domain is an error.
TEST_F(PortVlan, ActivationTakesTheTrunkPathOnTrunksAndTheBridgeDomainOnAccessPorts)
{
    kr_port_entry_t *uplink = create(20, KR_PORT_TYPE_PHYS);
    attach(uplink, VMKSIM_PORT_UPLINK, "vmnic3");
    create(60, KR_PORT_TYPE_VIRT);
    uint8_t mode[4];
    kr_put_le32(mode, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(kr_set_port_mode(20 | P, mode), 0);
    ASSERT_EQ(switch_create_vlan(7), 0);
    kr_card.packet_vlan = 7;   // the in-band table follows the packet VLAN's carriers

    EXPECT_EQ(dravik_activate_vlan_on_port(20, 7), 0);
    EXPECT_TRUE(in_bd(7, 20));
    EXPECT_TRUE(forwards_priv(20, 7));
    EXPECT_EQ(kr_inb_phys_port_table.ltl[0], 20u) << "the uplink joined the packet VLAN's LACP membership";

    EXPECT_EQ(dravik_activate_vlan_on_port(60, 7), 0);
    EXPECT_TRUE(in_bd(7, 60));
    dp_test::log_clear();
    // VLAN 9 is never created in this test, while 7 was created above.
    EXPECT_EQ(dravik_activate_vlan_on_port(60, 9), -1) << "an access port's VLAN without a bridge domain";
    EXPECT_EQ(dp_test::log_count("Setting ltl 60 to FORWARDING for VLAN 9"), 0) << "nothing is stored";
}

TEST_F(PortVlan, SystemVlanOperationRefusesBadPortsVlansAndKinds)
{
    create(17, KR_PORT_TYPE_PHYS);
    create(60, KR_PORT_TYPE_VIRT);
    struct Case {
        uint32_t ltl, vlan, how;
        int result;
    };
    // The refused rows sit just outside the limits: LTL 16 and 569 around 17-568, VLAN 0 and 4096
    // around 1-4095, and kind 2 after the valid 0 and 1. VLAN 4095 itself is accepted.
    const Case cases[] = {
        {16, 10, 0, -1}, {569, 10, 0, -1}, {17, 0, 0, -1}, {17, 4096, 0, -1},
        {17, 10, 2, -1}, {17, 4095, 0, 0},  {60, 12, 0, 0}, {60, 13, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ltl) + " " + std::to_string(c.vlan) + " " + std::to_string(c.how));
        EXPECT_EQ(kr_add_port_to_vlan(c.ltl, c.vlan, c.how), c.result);
    }
    // The rows with LTL 16 and 569 account for the two messages. The VLAN message names its
    // number, so the row with VLAN 0 does not add to the 4096 count.
    EXPECT_EQ(dp_test::log_count("kr_add_port_to_vlan: LTL number must be between 17 and 568 inclusive."), 2);
    EXPECT_EQ(dp_test::log_count("kr_add_port_to_vlan: VLAN 4096 is out of range 1-4095."), 1);
    // The later row put the port into VLAN 13 as well, so 12 here also shows that kind 1 leaves
    // the native VLAN alone.
    EXPECT_EQ(kr_get_ltl_port_entry(60)->priv_info.native_vlan, 12u) << "how 0 moved the port";
    EXPECT_TRUE(in_bd(13, 60)) << "how 1 activated the VLAN";
    // VLAN 10 occurs only in rows that fail, so a bridge domain for it could come only from a
    // refused call.
    EXPECT_EQ(kr_vlan_to_hwbd(10), 0u) << "refused calls create nothing";
}

TEST_F(PortVlan, WordListCreatesInOrderUntilACreationFails)
{
    struct Case {
        const char *words;
        std::vector<uint32_t> created, missing;
    };
    // A prefix selects the number base: 0x33 is 3*16+3 = 51 and 077 is 7*8+7 = 63.
    const Case cases[] = {
        {"30 40", {30, 40}, {}},
        // "abc" reads as VLAN 0, whose creation fails and ends the walk.
        {"10 abc 20", {10}, {20}},
        {"0x33 077", {51, 63}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        switch_create_vlans_from_words(c.words);
        for (uint32_t v : c.created) EXPECT_NE(kr_vlan_to_hwbd(v), 0u) << v;
        for (uint32_t v : c.missing) EXPECT_EQ(kr_vlan_to_hwbd(v), 0u) << v;
    }
    EXPECT_EQ(dp_test::log_count("SWD_INVAL_ARGS Can't create vlan 0"), 1);
    EXPECT_EQ(dp_test::log_count("vlan 20"), 0) << "nothing after the failure is tried";
    EXPECT_EQ(dp_test::log_count("Can't create HWBD for vlan 0"), 1);
    // A null list must simply return; there is no result to check.
    switch_create_vlans_from_words(nullptr);
}

TEST_F(PortVlan, SetPortToVlanCreatesTheVlanAndMovesThePort)
{
    create(70, KR_PORT_TYPE_VIRT);
    EXPECT_EQ(kr_set_port_to_vlan(70, 3969), 0);
    EXPECT_TRUE(in_bd(3969, 70));
    // VLAN creation has to come before the move, or the port would already have left 3969 when
    // VLAN 0 fails.
    EXPECT_EQ(kr_set_port_to_vlan(70, 0), -1);
    EXPECT_TRUE(in_bd(3969, 70)) << "a VLAN that cannot be made leaves the port where it was";
}

}  // namespace
