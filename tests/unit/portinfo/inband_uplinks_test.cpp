// The supervisor link over the uplinks: the mode and its VLANs and LTL, the
// interface marks, the in-band table, its membership and rebuild, the last
// control uplink, the receive-filter decisions and the host management port.
#include "krbd.h"
#include "krcard.h"
#include "krport_inband.h"
#include "krportchannel.h"
#include "krstun_hooks.h"
#include "portinfo_test_util.h"
#include "unit/dp_log_reader.h"

namespace {

using namespace portinfo_test;

// The hook lambda in tunnel() captures nothing, so the mode it answers lives at file scope.
// Writing a new value here changes the answer of a hook that is already registered.
uint32_t g_mode = KR_STUN_MODE_L2_TUNNEL;

// Fixture for state that outlives a test: the in-band table, the two interface marks, the card's
// VLANs and the debug mask. SetUp puts them in a known state and TearDown restores or zeroes them,
// so the tests can write the globals directly. With no tunnel module registered the code runs in
// layer 2 mode, with control VLAN 10 and packet VLAN 20.
class Inband : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        saved_debug_ = kr_debug_print_krporttable;
        // Many checks count log lines, which are the only visible result of some calls, so these
        // levels have to be on before a test runs.
        kr_debug_print_krporttable |= KR_PORT_LVL_TRACE | KR_PORT_LVL_INFO | KR_PORT_LVL_STATE;
        memset(&kr_inb_phys_port_table, 0, sizeof kr_inb_phys_port_table);
        kr_ltl_l3_ctrl = kr_ltl_veth = 0;
        // Saved before the two VLANs are overwritten. HostManagementPort also reads this copy as
        // the value a refused call must leave in place.
        saved_card_ = kr_card;
        kr_card.control_vlan = 10;
        kr_card.packet_vlan = 20;
        // Counts are taken over the whole log, so lines written during the set-up must not be in
        // it.
        dp_test::log_clear();
    }
    void TearDown() override
    {
        if (hooked_) switch_cmd_stun_clear_registered_hooks();
        memset(&kr_inb_phys_port_table, 0, sizeof kr_inb_phys_port_table);
        // uplink() fills these rows by hand, so they are wiped here; otherwise a row in use would
        // carry its link state into the next test.
        memset(kr_phys_port_table, 0, sizeof kr_phys_port_table);
        kr_ltl_l3_ctrl = kr_ltl_veth = 0;
        kr_card = saved_card_;
        kr_debug_print_krporttable = saved_debug_;
        DataPath::TearDown();
    }
    // A tunnel module that answers 'mode'.
    void tunnel(uint32_t mode)
    {
        // The mode is stored before the early return, so a second call in one test switches the
        // mode without registering the hook twice.
        g_mode = mode;
        if (hooked_) return;
        kr_stun_hooks_t hooks{};
        hooks.get_tunnel_mode = [](uint32_t) { return g_mode; };
        switch_cmd_stun_register_hooks(&hooks);
        hooked_ = true;
    }
    // An access uplink forwarding in its VLAN; with a host device and link up when 'up'.
    kr_port_entry_t *uplink(uint32_t ltl, uint32_t hwbd, bool up = true)
    {
        kr_port_entry_t *e = create(ltl, KR_PORT_TYPE_PHYS);
        e->cbl_state = KR_CBL_FWD;
        // Rows are indexed from the first physical LTL, so the LTL passed in must not lie below
        // KR_PHYS_LTL_BASE. Link state 1 is up, and 2 stands for a link that is not up.
        kr_phys_port_entry_t &row = kr_phys_port_table[ltl - KR_PHYS_LTL_BASE];
        row.in_use = 1;
        row.ltl = ltl;
        row.link_state = up ? 1 : 2;
        if (up) attach(e, VMKSIM_PORT_UPLINK, "vmnic" + std::to_string(ltl));
        // A domain of 0 leaves the uplink outside any VLAN, which is enough for tests that look
        // only at the table and the link.
        if (hwbd != 0) {
            // The native VLAN is read back from the domain, so the port and the domain it joins
            // cannot disagree.
            e->native_vlan = kr_word_get(kr_bd_table[hwbd].vlan);
            join(hwbd, ltl);
        }
        return e;
    }
    // Copies the fixed array into a vector so that one comparison covers the order and the empty
    // slots, and a failure prints the whole table.
    static std::vector<uint32_t> slots()
    {
        return std::vector<uint32_t>(std::begin(kr_inb_phys_port_table.ltl), std::end(kr_inb_phys_port_table.ltl));
    }
    bool hooked_ = false;
    uint32_t saved_debug_ = 0;
    kr_card_t saved_card_{};
};

// The layer 2 answers come from the card (20 and 10) and a fixed LTL 12. In layer 3 both VLANs
// come from the control interface, so port 60 with native VLAN 30 yields 30 twice.
TEST_F(Inband, ModeDecidesTheSupervisorVlansAndLtl)
{
    kr_port_entry_t *ctrl = create(60, KR_PORT_TYPE_VIRT);
    ctrl->native_vlan = 30;
    kr_ltl_l3_ctrl = 60;
    struct Case {
        const char *name;
        int mode;   // -1: no tunnel module
        uint32_t l3_ctrl;
        uint32_t l3, inb, packet, control;
    };
    // The row without a tunnel module has to stay first: once tunnel() has run, the hook remains
    // registered until TearDown.
    const Case cases[] = {
        {"no tunnel module: layer 2", -1, 60, 0, 12, 20, 10},
        {"layer 2", KR_STUN_MODE_L2_TUNNEL, 60, 0, 12, 20, 10},
        {"layer 3: the control interface's native VLAN twice", KR_STUN_MODE_L3_TUNNEL, 60, 1, 60, 30, 30},
        {"layer 3 without a control interface", KR_STUN_MODE_L3_TUNNEL, 0, 1, 0, KR_BAD_VLAN, KR_BAD_VLAN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode >= 0) tunnel((uint32_t)c.mode);
        // The mark is written directly, so a row can take the control interface away while port 60
        // still exists.
        kr_ltl_l3_ctrl = c.l3_ctrl;
        EXPECT_EQ(kr_is_wyr_mode_l3(), c.l3);
        EXPECT_EQ(kr_get_l2_or_l3_inb_ltl(), c.inb);
        EXPECT_EQ(kr_get_l2_or_l3_packet_vlan(), c.packet);
        EXPECT_EQ(kr_get_l2_or_l3_control_vlan(), c.control);
    }
}

// Each mark is a single global LTL, so a new setting concerns the whole switch and not just the
// port it is sent to.
TEST_F(Inband, InterfaceMarks)
{
    create(60, KR_PORT_TYPE_VIRT);
    kr_port_entry_t *other = create(61, KR_PORT_TYPE_VIRT);
    uint8_t out[4];
    EXPECT_EQ(put(kr_set_l3_control_if, 60, 1), 0);
    EXPECT_EQ(kr_ltl_l3_ctrl, 60u);
    EXPECT_EQ(kr_get_l3_control_if(60, out), 0);
    EXPECT_EQ(kr_get_le32(out), 1u);
    // The mark belongs to port 60, yet a 0 sent to port 61 removes it.
    EXPECT_EQ(put(kr_set_l3_control_if, 61, 0), 0);
    EXPECT_EQ(kr_ltl_l3_ctrl, 0u) << "value 0 on any port clears it";
    EXPECT_EQ(other->l3_ctrl_if, 0u);
    EXPECT_EQ(dp_test::log_count("kr_set_l3_control_if : Ltl (60) is L3 ctrl"), 1);
    EXPECT_EQ(put(kr_set_feature_veth_if, 61, 1), 0);
    EXPECT_EQ(kr_ltl_veth, 61u);
    EXPECT_EQ(kr_get_feature_veth_if(61, out), 0);
    EXPECT_EQ(kr_get_le32(out), 1u);
    // A value of 2 does not mark the port; it ends with the mark cleared, although 61 was the
    // marked port.
    EXPECT_EQ(put(kr_set_feature_veth_if, 61, 2), 0);
    EXPECT_EQ(kr_ltl_veth, 0u);
    // No port; an LTL with a view bit is no port of operation 238.
    EXPECT_EQ(put(kr_set_l3_control_if, 62, 1), KR_DPA_STATUS_NO_ENTRY);
    EXPECT_EQ(put(kr_set_l3_control_if, 60 | P, 1), KR_DPA_STATUS_NO_ENTRY);
    EXPECT_EQ(kr_get_l3_control_if(62, out), KR_DPA_STATUS_NO_ENTRY);
    EXPECT_EQ(put(kr_set_feature_veth_if, 62, 1), KR_DPA_STATUS_NO_ENTRY);
}

TEST_F(Inband, TableSlotsAndTheFirstUsableUplink)
{
    // None of these LTLs has a port yet. The table takes bare numbers, and whether a port is
    // usable is asked only when the first uplink is looked up.
    for (uint32_t ltl = 20; ltl < 28; ltl++) ASSERT_EQ(kr_inb_phys_add_port(ltl), 0);
    EXPECT_EQ(kr_inb_phys_add_port(23), 0) << "already held";
    const std::vector<uint32_t> full = {20, 21, 22, 23, 24, 25, 26, 27};
    EXPECT_EQ(slots(), full);
    // A ninth LTL is refused without pushing out an older one, and the refusal is logged once.
    EXPECT_EQ(kr_inb_phys_add_port(28), -1);
    EXPECT_EQ(slots(), full);
    EXPECT_EQ(dp_test::log_count("PORTTABLE_MAX_PC_PORT_LIMIT kr_inb_phys_add_port: Adding more than 8 ports to PC"),
              1);
    EXPECT_EQ(kr_inb_phys_remove_port(22), 0);
    // The second removal finds nothing and says so with -1, unlike a repeated add, which answers
    // 0.
    EXPECT_EQ(kr_inb_phys_remove_port(22), -1);
    EXPECT_EQ(kr_inb_phys_add_port(28), 0);
    EXPECT_EQ(kr_inb_phys_port_table.ltl[2], 28u) << "the lowest free slot";
    kr_inb_phys_set_pc_ltl(562);

    uint8_t info[KR_INB_PHYS_INFO_SIZE];
    ASSERT_EQ(kr_inb_phys_get_info(0, info), 0);
    // The record is nine little-endian words: the eight slots in table order, then the channel LTL
    // at offset 32. LTL 28 stands third because it took the slot that 22 left.
    const uint32_t want[] = {20, 21, 28, 23, 24, 25, 26, 27, 562};
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(kr_get_le32(info + 4 * i), want[i]) << i;
    EXPECT_EQ(kr_inb_phys_get_info(0, nullptr), KR_DPA_STATUS_FAIL);

    // None up: 546 answers 0 with LTL 0.
    uint8_t first[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(kr_inb_phys_get_first_port(0, first), 0);
    EXPECT_EQ(kr_get_le32(first), 0u);
    // The direct function answers -1 where operation 546 answers 0, but it too sets the LTL to 0
    // instead of leaving the 99.
    uint32_t ltl = 99;
    EXPECT_EQ(kr_inb_phys_find_first_port(&ltl), -1);
    EXPECT_EQ(ltl, 0u);
    uplink(21, 0, false);   // link down
    // The search now meets 20 (no port), 21 (link down) and 28 (no port) before it reaches 23 in
    // the fourth slot.
    uplink(23, 0);
    EXPECT_EQ(kr_inb_phys_get_first_port(0, first), 0);
    EXPECT_EQ(kr_get_le32(first), 23u);
    EXPECT_EQ(kr_inb_phys_get_first_port(0, nullptr), KR_DPA_STATUS_FAIL);
    EXPECT_EQ(kr_inb_phys_find_first_port(nullptr), -1);

    // Clearing covers the channel LTL as well as the slots; 562 was still set up to here.
    kr_inb_phys_table_clear();
    EXPECT_EQ(slots(), std::vector<uint32_t>(8, 0));
    EXPECT_EQ(kr_inb_phys_get_pc_ltl(), 0u);
}

// The rows build on each other, since the table is not reset between them: the expected slots of
// one row are the starting state of the next. Moving or dropping a row changes what the later ones
// must expect.
TEST_F(Inband, MembershipFollowsThePacketVlan)
{
    struct Case {
        const char *name;
        uint32_t ltl, vlan, add;
        int rc;
        std::vector<uint32_t> slots;
        uint32_t pc;
    };
    const std::vector<uint32_t> none(8, 0), one = {20, 0, 0, 0, 0, 0, 0, 0};
    // Only uplinks and channels in packet VLAN 20 have an effect. Other VLANs and virtual ports
    // answer 0 and change nothing, while a bad VLAN answers -1. The channel is kept as one LTL and
    // not as a slot, so the leaving of 562 also drops 561.
    const Case cases[] = {
        {"an uplink joins", 20, 20, 1, 0, one, 0},
        {"another VLAN", 21, 10, 1, 0, one, 0},
        {"a virtual port", 60, 20, 1, 0, one, 0},
        {"no VLAN", 21, KR_BAD_VLAN, 1, -1, one, 0},
        {"a channel joins", 561, 20, 1, 0, one, 561},
        {"another channel leaves: pc_ltl goes whichever it was", 562, 20, 0, 0, one, 0},
        {"the uplink leaves", 20, 20, 0, 0, none, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_update_lacp_vlan_membership(c.ltl, c.vlan, c.add), c.rc);
        EXPECT_EQ(slots(), c.slots);
        EXPECT_EQ(kr_inb_phys_get_pc_ltl(), c.pc);
    }
    // Without a packet VLAN there is nothing to compare with, so even an uplink that joined before
    // is answered with -1.
    kr_card.packet_vlan = KR_BAD_VLAN;
    EXPECT_EQ(kr_update_lacp_vlan_membership(20, 20, 1), -1);
    EXPECT_EQ(dp_test::log_count("PORTTABLE_INTERNAL_ERR kr_update_lacp_vlan_membership: Failed to get LACP VLAN"), 1);
}

// The rebuild takes its uplinks and its channel from the domain of the given VLAN. The election
// afterwards picks a carrier among them.
TEST_F(Inband, ControlInterfaceUpRebuildsTheTableAndElectsTheReceiver)
{
    uint32_t bd = make_bd(30);
    kr_port_entry_t *ctrl = create(60, KR_PORT_TYPE_VIRT);
    ctrl->native_vlan = 30;
    kr_ltl_l3_ctrl = 60;
    // Uplink 20 is down on purpose: it must still get a slot in the rebuilt table, but must not be
    // elected.
    uplink(20, bd, false);
    uplink(21, bd);
    create(561, KR_PORT_TYPE_CHAN);
    join(bd, 561);
    // LTL 25 is not in the domain and serves as a marker. As long as it is in slot 0 no rebuild
    // has happened, and it must be gone after one.
    ASSERT_EQ(kr_inb_phys_add_port(25), 0);
    // Layer 2: nothing.
    EXPECT_EQ(kr_l3_control_up_notify_lacp(30, 60), 0);
    EXPECT_EQ(kr_inb_phys_port_table.ltl[0], 25u);
    tunnel(KR_STUN_MODE_L3_TUNNEL);
    EXPECT_EQ(kr_l3_control_up_notify_lacp(30, 0), 0);
    EXPECT_EQ(kr_inb_phys_port_table.ltl[0], 25u) << "no control interface";
    EXPECT_EQ(kr_l3_control_up_notify_lacp(KR_BAD_VLAN, 60), -1);
    // In layer 3 the packet VLAN is the control interface's native VLAN, so this passes 30 and
    // finds the domain made above.
    EXPECT_EQ(kr_l3_control_up_notify_lacp(kr_get_l2_or_l3_packet_vlan(), 60), 0);
    EXPECT_EQ(slots(), (std::vector<uint32_t>{20, 21, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(kr_inb_phys_get_pc_ltl(), 561u);
    // Uplink 20 comes first in the table but is down, so the carrier is 21.
    EXPECT_EQ(dp_test::log_count("Re-election of DR for Pkt VLAN 30, LACP carrier 21"), 1);
    EXPECT_EQ(kr_l3_control_up_notify_lacp(40, 60), -1);
    EXPECT_EQ(dp_test::log_count("PORTTABLE_NO_BD_FOR_VLAN kr_l3_control_up_notify_lacp: BD not found for VLAN 40"),
              1);
}

// The return value only tells whether the question could be answered: 0 yes, 1 for a missing port
// or control VLAN, 2 for a null result pointer. The answer itself is in out, where 1 means that no
// other usable uplink carries control VLAN 10.
TEST_F(Inband, LastControlUplink)
{
    uint32_t bd = make_bd(10);
    uplink(20, bd);
    kr_port_entry_t *b = uplink(21, bd);
    // Starts at a value that is neither answer, so the 0 expected below must have been written.
    uint32_t out = 9;
    EXPECT_EQ(kr_is_last_control_port(20, &out), 0);
    EXPECT_EQ(out, 0u) << "21 forwards and is up";
    b->cbl_state = KR_CBL_BLK;
    EXPECT_EQ(kr_is_last_control_port(20, &out), 0);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(dp_test::log_count("CBL State not FWD (0) on LTL 21, Vlan 10"), 1);
    // Forwarding is restored before the link goes down, so that each step has a single reason for
    // not counting uplink 21.
    b->cbl_state = KR_CBL_FWD;
    kr_phys_port_table[21 - KR_PHYS_LTL_BASE].link_state = 2;
    EXPECT_EQ(kr_is_last_control_port(20, &out), 0);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(dp_test::log_count("Link State not UP (2) on LTL 21, Vlan 10"), 1);

    // One of two members of a channel is never the last.
    kr_port_entry_t *a = kr_get_valid_port_entry(20);
    a->pc_ltl = 561;
    a->pc_entry_index = 0;
    kr_portchannel_table[0].channel_number = 7;
    // The members are summed over the sub-groups: one in sub-group 0 and one in sub-group 3 make
    // two, so 20 is not the last although 21 is still down.
    kr_portchannel_table[0].num_ports[0] = 1;
    kr_portchannel_table[0].num_ports[3] = 1;
    EXPECT_EQ(kr_is_last_control_port(20, &out), 0);
    EXPECT_EQ(out, 0u);
    kr_portchannel_table[0].num_ports[3] = 0;
    EXPECT_EQ(kr_is_last_control_port(20, &out), 0);
    EXPECT_EQ(out, 1u) << "a channel of one";
    // The channel table is global, so the row filled by hand is reset here.
    kr_pc_table_entry_init(0);

    EXPECT_EQ(kr_is_last_control_port(60, &out), 0);
    EXPECT_EQ(out, 0u) << "not an uplink";
    EXPECT_EQ(kr_is_last_control_port(30, &out), 1) << "no port";
    EXPECT_EQ(kr_is_last_control_port(20, nullptr), 2);
    kr_card.control_vlan = KR_BAD_VLAN;
    EXPECT_EQ(kr_is_last_control_port(20, &out), 1) << "no control VLAN";
    EXPECT_EQ(dp_test::log_count("Unable to get L3 ctrl or aipc vlan"), 1);
}

// The decisions are observed through their log lines. The bulk call walks the control and packet
// VLANs and handles the uplinks in each.
TEST_F(Inband, ReceiveFilterDecisions)
{
    uint32_t ctrl = make_bd(10), pkt = make_bd(20);
    uplink(20, ctrl);
    uplink(21, pkt);
    create(60, KR_PORT_TYPE_VIRT);
    join(pkt, 60);
    // The host management VLAN is the same as the packet VLAN, so uplink 21 gets two filters, one
    // for LTL 12 and one for the management port 70.
    kr_card.host_mgmt_vlan = 20;
    kr_card.host_mgmt_ltl = 70;
    EXPECT_EQ(kr_set_or_clear_ctrl_pkt_netqueue_filters(1), 0);
    EXPECT_EQ(dp_test::log_count("Setting netq filter for Uplink 20 Ctrl Veth 10"), 1);
    EXPECT_EQ(dp_test::log_count("Setting netq filter for Uplink 21 Pkt Veth 12"), 1);
    EXPECT_EQ(dp_test::log_count("Setting netq filter for Uplink 21 Host Mgmt Veth 70"), 1);
    EXPECT_EQ(dp_test::log_count("LTL=60"), 0) << "uplinks only";
    dp_test::log_clear();
    // The LTL is passed with A set, yet the line names plain uplink 20. The last argument selects
    // clearing.
    kr_set_or_clear_netqueue_filter(20 | A, 10, 0);
    EXPECT_EQ(dp_test::log_count("Clearing netq filter for Uplink 20 Ctrl Veth 10"), 1);
    kr_set_or_clear_netqueue_filter(60, 10, 0);
    EXPECT_EQ(dp_test::log_count("netq filter for Uplink 60"), 0);
    // Without the control VLAN's domain the packet VLAN's turn ends too.
    dp_test::log_clear();
    // VLAN 11 has no domain while packet VLAN 20 still has one, so the missing lines for uplink 21
    // show that the walk stopped early.
    kr_card.control_vlan = 11;
    EXPECT_EQ(kr_set_or_clear_ctrl_pkt_netqueue_filters(1), 0);
    EXPECT_EQ(dp_test::log_count("No HWBD for Control VLAN 11"), 1);
    EXPECT_EQ(dp_test::log_count("netq filter for Uplink"), 0);
}

TEST_F(Inband, HostManagementPort)
{
    kr_port_entry_t *e = create(70, KR_PORT_TYPE_VIRT);
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x46};
    struct Case {
        const char *name;
        uint8_t mode;
        bool zero_mac;
        uint16_t vlan;
        const char *error;
    };
    // Each row breaks one condition and keeps the other two valid, so the logged reason cannot
    // come from a different check.
    const Case cases[] = {
        {"a trunk", KR_PORT_MODE_TRUNK, false, 30, "Host mgmt must be access port, but LTL 70 is in mode 1"},
        {"no MAC", KR_PORT_MODE_ACCESS, true, 30, "Got 0 MAC for LTL 70"},
        {"no VLAN", KR_PORT_MODE_ACCESS, false, KR_BAD_VLAN, "Got bad VLAN for LTL 70"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        e->port_mode = c.mode;
        // The temporary array lives until the end of the full expression, so its pointer is valid
        // for the whole copy.
        memcpy(e->mac, c.zero_mac ? std::array<uint8_t, 6>{}.data() : mac, 6);
        e->cp_info.native_vlan = c.vlan;
        dp_test::log_clear();
        kr_set_host_mgmt_ltl(70);
        EXPECT_EQ(dp_test::log_count(c.error), 1);
        // A refusal must leave the card's earlier management port alone.
        EXPECT_EQ(kr_card.host_mgmt_ltl, saved_card_.host_mgmt_ltl);
    }
    e->port_mode = KR_PORT_MODE_ACCESS;
    // The last row left the real MAC in the port, so a valid mode and VLAN are all it needs to be
    // accepted.
    e->cp_info.native_vlan = 30;
    kr_set_host_mgmt_ltl(70);
    EXPECT_EQ(kr_card.host_mgmt_ltl, 70u);
    EXPECT_EQ(kr_card.host_mgmt_vlan, 30u);
    EXPECT_EQ(memcmp(kr_card.host_mgmt_mac, mac, 6), 0);
    EXPECT_EQ(dp_test::log_count("Setting host mgmt LTL=70 VLAN=30 MAC=0x02:00:00:00:00:46"), 1);
    kr_set_host_mgmt_ltl(71);   // no port: nothing
    EXPECT_EQ(kr_card.host_mgmt_ltl, 70u);
}

}  // namespace
