// Bridge-domain ports: membership, multi-uplinks, the designated-receiver
// election and re-election, the flood and IGMP gates and the MAC moves behind
// a new port-channel receiver.
#include <algorithm>

#include "krport_macmove.h"
#include "krport_segmap.h"
#include "krportvlan.h"
#include "macs_test_util.h"
#include "unit/host_env.h"
#include "vmksim_port.h"
#include "unit/dp_log_reader.h"

using namespace macs_test;

// googletest takes ownership of the environment and runs its SetUp before the first test. The
// variable exists only so that the registration happens during static initialization, before main
// starts the tests.
static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

// The ports that the tests below share: trunk uplinks 17, 18 and 20, port channels 561 to 563, and
// ports 10, 12, 50, 51 and 52 in the default mode. No port is in a domain yet, so each test adds
// its own members. The trunks forward in VLANs 100 and 200 only; a test that uses another VLAN has
// to call forward_all for it.
class BdPorts : public DataPath {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base class only returns from that function, so the result has
        // to be checked here before ports are built on a half-made data path.
        DataPath::SetUp();
        if (HasFatalFailure()) return;
        // Uplinks and port channels are trunks forwarding in VLANs 100 and 200.
        for (uint32_t ltl : {17u, 18u, 20u}) make_uplink(ltl, KR_PORT_MODE_TRUNK);
        // pc_entry_index ties each port channel to its row of kr_portchannel_table: 561 to row 0,
        // 562 to row 1, 563 to row 2. Each row gets a member count of 2 in its first slot.
        for (uint32_t i = 0; i < 3; i++) {
            kr_port_entry_t *pc = make_port(561 + i, KR_PORT_MODE_TRUNK);
            pc->pc_entry_index = (uint8_t)i;
            kr_portchannel_table[i].num_ports[0] = 2;
        }
        for (uint32_t vlan : {100u, 200u}) forward_all(vlan, 1);
        for (uint32_t ltl : {10u, 12u, 50u, 51u, 52u}) make_port(ltl);
    }
    static constexpr uint32_t kTrunks[] = {17, 18, 20, 561, 562, 563};
    // Sets the state of every trunk in one VLAN: 1 is forwarding, 0 is not. Forwarding is kept per
    // trunk and VLAN, so a change for one VLAN leaves the others alone.
    static void forward_all(uint32_t vlan, uint8_t state)
    {
        for (uint32_t ltl : kTrunks) kr_set_trunk_cbl_state(ltl, (uint16_t)vlan, state);
    }
    void TearDown() override
    {
        // These tables are globals that outlive the fixture object, so whatever a test or SetUp
        // wrote in them would otherwise reach the next test.
        memset(&kr_inb_phys_port_table, 0, sizeof kr_inb_phys_port_table);
        for (uint32_t i = 0; i < 3; i++) kr_portchannel_table[i].num_ports[0] = 0;
        DataPath::TearDown();
    }
    // The operation takes the LTL as a byte buffer. Its status is handed back as it is, so that
    // tests can tell a bad argument (2) from an unknown domain (4).
    static uint32_t add(uint32_t hwbd, uint32_t ltl)
    {
        std::vector<uint8_t> b = u32(ltl);
        return kr_add_bd_port(hwbd, b.data());
    }
    static uint32_t remove(uint32_t hwbd, uint32_t ltl)
    {
        std::vector<uint8_t> b = u32(ltl);
        return kr_remove_bd_port(hwbd, b.data());
    }
    // Walks the domain with a cookie that is both input and output: 0xFFFFFFFF starts the walk,
    // and each answer is the LTL from which the next call goes on. The loop stops at any status
    // other than 0, so an unknown domain gives an empty list just as an empty one does.
    static std::vector<uint32_t> members(uint32_t hwbd)
    {
        std::vector<uint32_t> out;
        uint8_t cookie[4];
        kr_put_le32(cookie, 0xFFFFFFFF);
        while (kr_get_next_bd_port(hwbd, cookie) == 0) out.push_back(kr_get_le32(cookie));
        return out;
    }
    // Reads the table directly, without the checks of an operation; 0 means that the domain has no
    // designated receiver.
    static uint32_t dr(uint32_t hwbd) { return kr_bd_table[hwbd].dr_ltl; }
};

TEST_F(BdPorts, MembershipAndMultiUplinks)
{
    uint32_t hwbd = make_vlan_bd(100);
    struct Step {
        const char *name;
        bool add;
        uint32_t ltl;
        uint32_t multi;
    };
    // The steps build on each other. Only uplinks count towards multi_uplinks: with 17, 50 and 561
    // as members it is still 0, uplink 20 makes it 1, and removing 17 brings it back to 0.
    const Step steps[] = {
        {"one uplink", true, 17, 0},  {"a virtual port", true, 50, 0}, {"a port channel", true, 561, 0},
        {"second uplink", true, 20, 1}, {"remove one uplink", false, 17, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.add ? add(hwbd, s.ltl) : remove(hwbd, s.ltl), 0u);
        EXPECT_EQ(kr_bd_table[hwbd].multi_uplinks, s.multi);
    }
    // The ports were added in the order 17, 50, 561, 20, yet the walk gives them by ascending LTL.
    EXPECT_EQ(members(hwbd), (std::vector<uint32_t>{20, 50, 561}));
    uint8_t cnt[4];
    ASSERT_EQ(kr_get_bd_port_count(hwbd, cnt), 0u);
    EXPECT_EQ(kr_get_le32(cnt), 3u);
    uint8_t check[4];
    kr_put_le32(check, 50);
    EXPECT_EQ(kr_bd_check_port(hwbd, check), 0u);
    kr_put_le32(check, 51);
    // A port that is not a member gives 4 here, while kr_remove_bd_port answers 2 for the same
    // port below.
    EXPECT_EQ(kr_bd_check_port(hwbd, check), 4u);
    // Bad arguments.
    EXPECT_EQ(add(hwbd, 0), 2u);
    EXPECT_EQ(add(hwbd, 570), 2u);
    // Domain 3000 was never created. The port itself is valid, so the 4 is about the domain and
    // not about the argument.
    EXPECT_EQ(add(3000, 50), 4u);
    EXPECT_EQ(kr_add_bd_port(hwbd, nullptr), 2u);
    EXPECT_EQ(remove(hwbd, 51), 2u);   // not a member
    // An empty domain's walk: 3 and the cookie back to 0.
    uint32_t empty = make_vlan_bd(200);
    uint8_t cookie[4];
    kr_put_le32(cookie, 0xFFFFFFFF);
    EXPECT_EQ(kr_get_next_bd_port(empty, cookie), 3u);
    EXPECT_EQ(kr_get_le32(cookie), 0u);
    EXPECT_EQ(kr_get_next_bd_port(3000, cookie), 4u);
}

TEST_F(BdPorts, RemovalCleansTheMacEntriesOfThePort)
{
    // LTL 50 is a virtual NIC of the host with headroom reserved.
    ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
    // Stops the simulated host on every way out of the test, including the early return of a
    // failed ASSERT. It is declared after host_start so that it runs only once the start has
    // succeeded.
    struct HostStop {
        ~HostStop() { dp_test::host_stop(); }
    } host_stop;
    vmk_PortID vnic = dp_test::host_port(VMKSIM_PORT_VNIC, "vm50");
    // Ties LTL 50 to the simulated host port; the headroom call of the removal reaches the vNIC
    // through this entry.
    host_port_ids()[50] = vnic;
    ASSERT_EQ(vmk_PortSetHeadroomLen(vnic, 64), VMK_OK);
    uint32_t hwbd = make_vlan_bd(100);
    ASSERT_EQ(add(hwbd, 50), 0u);
    ASSERT_EQ(add(hwbd, 51), 0u);
    // One static entry on the port to be removed and one ordinary entry on a port that stays. The
    // removal has to take even the static one, and must not flush the whole domain.
    ASSERT_EQ(insert((uint16_t)hwbd, mac(1), 50, IFBAF_STATIC), 0);
    ASSERT_EQ(insert((uint16_t)hwbd, mac(2), 51), 0);
    EXPECT_EQ(remove(hwbd, 50), 0u);
    EXPECT_FALSE(find((uint16_t)hwbd, mac(1)));
    EXPECT_TRUE(find((uint16_t)hwbd, mac(2)));
    // The start value 7 is neither the 64 set before nor the 0 expected, so a getter that writes
    // nothing cannot pass.
    uint32_t headroom = 7;
    EXPECT_EQ(vmk_PortGetHeadroomLen(vnic, &headroom), VMK_OK);
    EXPECT_EQ(headroom, 0u) << "the removal cleared the port's headroom";
    // The calls made on the vNIC so far. The comparison at the end of the test shows that the
    // later removals of 51 and 569 did not touch this port.
    std::vector<std::string> calls = vmksim_PortCalls(vnic);
    // A system VLAN (forwarding in the port's private view) of a port with a
    // host device keeps it a member.
    kr_port_entry_t *sys = kr_get_ltl_port_entry(51);
    sys->priv_info.native_vlan = 100;
    sys->priv_info.cbl_state = 1;
    ASSERT_EQ(kr_is_port_vlan_privileged(51, 100), 1);
    // The status is 0 although the port stays in the domain, so a caller cannot conclude from it
    // that the port has gone.
    EXPECT_EQ(remove(hwbd, 51), 0u);
    EXPECT_EQ(members(hwbd), (std::vector<uint32_t>{51}));
    // LTL 569 has no port entry: no headroom to clear.
    EXPECT_EQ(remove(hwbd, 569), 2u);
    EXPECT_EQ(vmksim_PortCalls(vnic), calls);
}

// The walks over every domain (whole-port configuration, trunk removal) leave
// a port alone where it is not a member and clear its headroom once: the end
// state of removing it from each domain in turn.
TEST_F(BdPorts, AWalkClearsTheHeadroomOfAPortInNoDomainOnce)
{
    ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
    struct HostStop {
        ~HostStop() { dp_test::host_stop(); }
    } host_stop;
    vmk_PortID vnic = dp_test::host_port(VMKSIM_PORT_VNIC, "vm50");
    host_port_ids()[50] = vnic;
    // Reads the headroom anew at each use, again from a start value that no step expects.
    auto headroom = [&] {
        uint32_t h = 7;
        EXPECT_EQ(vmk_PortGetHeadroomLen(vnic, &h), VMK_OK);
        return h;
    };
    uint32_t hwbd = make_vlan_bd(100);
    ASSERT_EQ(add(hwbd, 51), 0u);
    ASSERT_EQ(vmk_PortSetHeadroomLen(vnic, 64), VMK_OK);
    // The walk does not clear the headroom of a port that is no member; it hands back the port
    // entry here, and the caller clears it once after the last domain. That is why the headroom is
    // still 64 right after the call.
    kr_port_entry_t *due = nullptr;
    EXPECT_EQ(kr_remove_bd_port_walk(hwbd, 50, &due), 2u) << "not a member, as kr_remove_bd_port answers";
    EXPECT_EQ(due, kr_get_ltl_port_entry(50));
    EXPECT_EQ(headroom(), 64u);
    kr_bd_clear_port_headroom(due);
    EXPECT_EQ(headroom(), 0u);
    // A member is removed at once, headroom included.
    ASSERT_EQ(add(hwbd, 50), 0u);
    ASSERT_EQ(vmk_PortSetHeadroomLen(vnic, 64), VMK_OK);
    // Reset so that the pointer left by the first call cannot be taken for an answer of the
    // second. It has to stay null, because the removal of a member has already cleared the
    // headroom.
    due = nullptr;
    EXPECT_EQ(kr_remove_bd_port_walk(hwbd, 50, &due), 0u);
    EXPECT_EQ(due, nullptr);
    EXPECT_EQ(headroom(), 0u);
    EXPECT_EQ(members(hwbd), (std::vector<uint32_t>{51}));
    // A trunk in no domain: the trunk walk still leaves its headroom cleared.
    kr_get_ltl_port_entry(50)->port_mode = KR_PORT_MODE_TRUNK;
    ASSERT_EQ(vmk_PortSetHeadroomLen(vnic, 64), VMK_OK);
    // The error status only says that no domain held the trunk. The headroom is cleared all the
    // same, so the status must not be read as "nothing was done".
    EXPECT_EQ(kr_remove_trunk_ltl_from_all_vlans(50), KR_DPA_STATUS_BAD_ARG);
    EXPECT_EQ(headroom(), 0u);
    EXPECT_EQ(members(hwbd), (std::vector<uint32_t>{51}));
}

TEST_F(BdPorts, Election)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> members;
        std::vector<uint32_t> span_dest;     // port channels marked as mirroring destinations
        std::vector<uint32_t> not_forwarding;
        std::vector<uint32_t> link_down;
        uint32_t inband;                     // in-band uplink in the domain's (packet) VLAN, 0 none
        uint8_t state;                       // trigger
        uint32_t trigger;
        uint32_t expect;
    };
    // The cases pin the order of preference. Of port channels 561 and 563 the lower LTL wins, of
    // uplinks 17 and 20 the higher. A plain port channel goes before a mirroring one, and a
    // mirroring one still goes before an uplink. The trigger starts the election but need not win
    // it: 17 reports forwarding and 20 is chosen.
    const Case cases[] = {
        {"port channels 561 and 563", {561, 563}, {}, {}, {}, 0, 1, 563, 561},
        {"uplinks 17 and 20, no port channel", {17, 20}, {}, {}, {}, 0, 1, 17, 20},
        {"mirroring port channel over an uplink", {17, 562}, {562}, {}, {}, 0, 1, 17, 562},
        {"plain port channel before a mirroring one", {561, 562}, {562}, {}, {}, 0, 1, 561, 561},
        {"in-band uplink wins even as no member", {17, 20}, {}, {}, {}, 18, 1, 17, 18},
        {"non-forwarding uplink is no candidate", {17, 20}, {}, {20}, {}, 0, 1, 17, 17},
        {"uplink without link is no candidate", {17, 20}, {}, {}, {20}, 0, 1, 17, 17},
        {"the port going down is not re-elected", {17, 20}, {}, {}, {}, 0, 0, 20, 17},
        {"no candidate left", {17}, {}, {}, {}, 0, 0, 17, 0},
        {"a virtual port triggers nothing", {17, 50}, {}, {}, {}, 0, 1, 50, 0},
    };
    uint32_t vlan = 300;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own VLAN, 301 onwards, and its own domain, so members and forwarding
        // states of one case cannot affect the next.
        uint32_t hwbd = make_vlan_bd(++vlan);
        forward_all(vlan, 1);
        for (uint32_t m : c.members) ASSERT_EQ(add(hwbd, m), 0u);
        for (uint32_t l : c.span_dest) kr_get_ltl_port_entry(l)->span_dest = 1;
        for (uint32_t l : c.not_forwarding) kr_set_trunk_cbl_state(l, (uint16_t)vlan, 0);
        // The physical port table starts at LTL 17, so uplink 20 is row 3. State 2 stands for a
        // link that is down and 1 for one that is up.
        for (uint32_t l : c.link_down) kr_phys_port_table[l - 17].link_state = 2;
        // The in-band uplink counts only for the domain of the packet VLAN, so both values have to
        // be set together.
        if (c.inband != 0) {
            kr_card.packet_vlan = vlan;
            kr_inb_phys_port_table.ltl[0] = c.inband;
        }
        // Discards whatever the additions left as receiver, so that the result comes from this
        // trigger alone.
        kr_bd_table[hwbd].dr_ltl = 0;
        // The call returns 0 even when no receiver results, as in the last two cases; only the
        // table tells whether there is one.
        EXPECT_EQ(kr_set_bd_dr_port(hwbd, c.state, c.trigger), 0);
        EXPECT_EQ(dr(hwbd), c.expect);
        // Link state, mirroring mark and in-band values belong to ports or to the card and are
        // shared by the cases, so they are put back. The forwarding state is not, since it was
        // changed only in this case's own VLAN.
        for (uint32_t l : c.span_dest) kr_get_ltl_port_entry(l)->span_dest = 0;
        for (uint32_t l : c.link_down) kr_phys_port_table[l - 17].link_state = 1;
        kr_card.packet_vlan = KR_BAD_VLAN;
        kr_inb_phys_port_table.ltl[0] = 0;
    }
    EXPECT_EQ(kr_set_bd_dr_port(3000, 1, 17), -1);
}

TEST_F(BdPorts, ReElection)
{
    uint32_t hwbd = make_vlan_bd(100);
    // Port channel 561 is added only after this first election, which therefore has to choose
    // between the two uplinks.
    for (uint32_t m : {17u, 20u}) ASSERT_EQ(add(hwbd, m), 0u);
    ASSERT_EQ(kr_set_bd_dr_port(hwbd, 1, 17), 0);
    ASSERT_EQ(dr(hwbd), 20u);
    struct Step {
        const char *name;
        uint8_t state;
        uint32_t ltl;
        uint32_t expect;
    };
    // Each step starts from the receiver left by the one before. A receiver that is still fit is
    // kept when an uplink reports, even though 561 is already a better candidate; 561 takes over
    // only when it reports forwarding itself.
    const Step steps[] = {
        {"another uplink forwards: no change", 1, 17, 20},
        {"another uplink goes down: no change", 0, 17, 20},
        {"the DR reports forwarding again", 1, 20, 20},
        {"a port channel forwards: it takes over", 1, 561, 561},
        {"an uplink forwards: the port channel stays", 1, 20, 561},
        {"the port channel goes down: re-election", 0, 561, 20},
    };
    ASSERT_EQ(add(hwbd, 561), 0u);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(kr_set_bd_dr_port(hwbd, s.state, s.ltl), 0);
        EXPECT_EQ(dr(hwbd), s.expect);
    }
    // A DR that fails the sanity test is replaced at the next trigger.
    kr_phys_port_table[20 - 17].link_state = 2;
    EXPECT_EQ(kr_set_bd_dr_port(hwbd, 1, 17), 0);
    EXPECT_EQ(dr(hwbd), 561u);
    // Removing the DR re-elects among the rest.
    EXPECT_EQ(remove(hwbd, 561), 0u);
    // Uplink 20 would win against 17, but its link is still down from the step above.
    EXPECT_EQ(dr(hwbd), 17u);
    uint8_t out[4];
    ASSERT_EQ(kr_bd_check_dr_sanity(hwbd, out), 0u);
    EXPECT_EQ(kr_get_le32(out), 1u);
    // Op 591 stores without any test.
    std::vector<uint8_t> v = u32(48);
    EXPECT_EQ(kr_set_bd_dr(hwbd, v.data()), 0u);
    EXPECT_EQ(dr(hwbd), 48u);
    EXPECT_EQ(kr_set_bd_dr(hwbd, nullptr), 2u);
    EXPECT_EQ(kr_set_bd_dr(3000, v.data()), 4u);
}

TEST_F(BdPorts, UplinkLossReElectsInEveryVlanItCarries)
{
    uint32_t a = make_vlan_bd(100), b = make_vlan_bd(200);
    for (uint32_t hwbd : {a, b})
        for (uint32_t m : {17u, 20u}) ASSERT_EQ(add(hwbd, m), 0u);
    kr_bd_table[a].dr_ltl = 20;
    kr_bd_table[b].dr_ltl = 20;
    kr_phys_port_table[20 - 17].link_state = 2;
    // The call gets only the LTL and has to find both domains that use it as receiver. The link is
    // marked down first, so 20 is no candidate and 17 takes over.
    kr_cleanup_bd_dr_port(20);
    EXPECT_EQ(dr(a), 17u);
    EXPECT_EQ(dr(b), 17u);
}

TEST_F(BdPorts, PortChannelReceiverAnnouncesTheVirtualPortsBehindIt)
{
    uint32_t hwbd = make_vlan_bd(100);
    ASSERT_EQ(add(hwbd, 561), 0u);
    struct Port {
        uint32_t ltl;
        uint16_t native;
        uint32_t pinned;
    };
    // Only 561 is a member of the domain, so what counts is the native VLAN and the pinning. Ports
    // 10 and 50 have native VLAN 100 and no pin, and 51 is pinned to 561 itself: all three are
    // behind the receiver. Port 12 has another native VLAN, and 52 is pinned to uplink 17.
    const Port ports[] = {{10, 100, 0}, {12, 300, 0}, {50, 100, 0}, {51, 100, 561}, {52, 100, 17}};
    for (const Port &p : ports) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(p.ltl);
        e->native_vlan = p.native;
        e->pinned_phys_ltl = p.pinned;
    }
    // The announcements by their traces, the series by the MAC-move list.
    const uint32_t saved = kr_debug_print_krporttable;
    kr_debug_print_krporttable |= KR_PORT_LVL_TRACE;
    ASSERT_EQ(kr_port_mac_move_init(), 0);
    auto announced = [](uint32_t ltl) {
        // Matches the text of the trace message, so a change of that wording has to be made here
        // too.
        return dp_test::log_count("sending for LTL " + std::to_string(ltl) + " on native VLAN.");
    };
    dp_test::log_clear();
    ASSERT_EQ(kr_set_bd_dr_port(hwbd, 1, 561), 0);
    ASSERT_EQ(dr(hwbd), 561u);
    for (const Port &p : ports) {
        SCOPED_TRACE(p.ltl);
        const bool behind = p.ltl == 10 || p.ltl == 50 || p.ltl == 51;
        EXPECT_EQ(announced(p.ltl), behind ? 1 : 0);
        EXPECT_EQ(kr_int32_list_find(&kr_mac_move_port_list, p.ltl), behind ? 1 : 0);
        // A port behind the receiver starts with the full count of moves left; the others must not
        // have a series started.
        EXPECT_EQ(kr_get_ltl_port_entry(p.ltl)->mac_move_left, behind ? kr_mac_move_max_count : 0u);
    }
    // An uplink receiver announces nothing.
    uint32_t other = make_vlan_bd(200);
    ASSERT_EQ(add(other, 17), 0u);
    dp_test::log_clear();
    ASSERT_EQ(kr_set_bd_dr_port(other, 1, 17), 0);
    EXPECT_EQ(dr(other), 17u);
    EXPECT_EQ(dp_test::log_count("on native VLAN."), 0);
    kr_port_mac_move_exit();
    kr_debug_print_krporttable = saved;
}

TEST_F(BdPorts, Gates)
{
    uint32_t hwbd = make_vlan_bd(100);
    uint32_t ctrl = make_vlan_bd(3000);
    kr_card.control_vlan = 3000;
    struct Case {
        const char *name;
        int (*gate)(uint32_t, uint32_t);
        uint32_t bd_dr;       // DR of the domain; 0 none
        uint32_t multi;       // multi_uplinks
        bool control;         // the control VLAN's domain
        uint32_t ltl;
        int expect;
        kr_sched_stat_t counter;
    };
    // The flood gates let a frame pass when there is no receiver or when the port is the receiver;
    // on receive, the control VLAN passes on any port. The IGMP gate blocks only in the control
    // domain with several uplinks, and there it passes just the receiver, if that is a port
    // channel: 561 on 561 gives 1, 20 on 20 gives 0.
    const Case cases[] = {
        {"tx, no DR", kr_is_bcast_flood_tx_allowed_on_bd, 0, 0, false, 17, 1, KR_STAT_FLOOD_TX_DR},
        {"tx, to the DR", kr_is_bcast_flood_tx_allowed_on_bd, 20, 0, false, 20, 1, KR_STAT_FLOOD_TX_DR},
        {"tx, to another uplink", kr_is_bcast_flood_tx_allowed_on_bd, 20, 0, false, 17, 0, KR_STAT_FLOOD_TX_BLK},
        {"rx, no DR", kr_is_bcast_flood_rx_allowed_on_bd, 0, 0, false, 17, 1, KR_STAT_FLOOD_RX_DR},
        {"rx, on the DR", kr_is_bcast_flood_rx_allowed_on_bd, 20, 0, false, 20, 1, KR_STAT_FLOOD_RX_DR},
        {"rx, on another uplink", kr_is_bcast_flood_rx_allowed_on_bd, 20, 0, false, 17, 0, KR_STAT_FLOOD_RX_BLK},
        {"rx, control VLAN", kr_is_bcast_flood_rx_allowed_on_bd, 20, 0, true, 17, 1, KR_STAT_FLOOD_RX_CTRL},
        {"igmp, no DR", kr_is_igmp_control_rx_allowed_on_bd, 0, 1, true, 17, 1, KR_STAT_IGMP_RX_PORT_ERR},
        {"igmp, other domain", kr_is_igmp_control_rx_allowed_on_bd, 20, 1, false, 17, 1, KR_STAT_IGMP_RX_NON_CTRL},
        {"igmp, control, single uplink", kr_is_igmp_control_rx_allowed_on_bd, 20, 0, true, 17, 1, KR_STAT_IGMP_RX_DR},
        {"igmp, control, on the DR port channel", kr_is_igmp_control_rx_allowed_on_bd, 561, 1, true, 561, 1,
         KR_STAT_IGMP_RX_DR},
        {"igmp, control, elsewhere", kr_is_igmp_control_rx_allowed_on_bd, 561, 1, true, 17, 0,
         KR_STAT_IGMP_RX_BLK},
        {"igmp, control, DR uplink", kr_is_igmp_control_rx_allowed_on_bd, 20, 1, true, 20, 0, KR_STAT_IGMP_RX_BLK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t bd = c.control ? ctrl : hwbd;
        kr_bd_table[bd].dr_ltl = c.bd_dr;
        kr_bd_table[bd].multi_uplinks = c.multi;
        // The counters run on from case to case, so the check is on the difference: exactly one
        // step of the counter that names the reason.
        uint64_t before = kr_sched_stat(c.counter);
        EXPECT_EQ(c.gate(bd, c.ltl), c.expect);
        EXPECT_EQ(kr_sched_stat(c.counter), before + 1);
    }
    // An unknown domain gives -1, which C takes as true; a caller has to compare the value and not
    // just test it.
    EXPECT_EQ(kr_is_bcast_flood_tx_allowed_on_bd(3001, 17), -1);
    EXPECT_EQ(kr_is_bcast_flood_rx_allowed_on_bd(3001, 17), -1);
    EXPECT_EQ(kr_is_igmp_control_rx_allowed_on_bd(3001, 17), -1);
    kr_bd_table[hwbd].dr_ltl = 20;
    // The argument is a VLAN, not an hwbd. A VLAN without a domain gives 0, the same as a domain
    // without a receiver.
    EXPECT_EQ(kr_get_dr_port(100), 20u);
    EXPECT_EQ(kr_get_dr_port(4095), 0u);
    uint8_t flags = 0;
    EXPECT_EQ(kr_get_bd_flag(hwbd, &flags), 0u);
    EXPECT_EQ(flags, KR_BD_OWNER_AGENT);
    EXPECT_EQ(kr_get_bd_flag(4102, &flags), 4u);
}

TEST_F(BdPorts, NewSegmentTakesTheVirtualPortsMappedToIt)
{
    // Port 50 maps its VLAN 300 onto software domain 900 before the domain exists.
    kr_port_entry_t *e = kr_get_ltl_port_entry(50);
    const uint8_t own[6] = {0x02, 0, 0, 0, 0, 0x50};
    memcpy(e->mac, own, 6);
    e->b2d_table = kr_int32hash_tbl_create(kr_datapath_heap, KR_SEGMAP_B2D_BUCKETS, nullptr, 4, nullptr);
    ASSERT_NE(e->b2d_table, nullptr);
    // The mapping names the domain by its swbd, 900. No hwbd exists yet, so the creation below has
    // to find the port through this table.
    kr_port_vxlan_vlan_mapping_entry_insert(e->b2d_table, 300, 900);
    e->vlan_vxlan_flag = 1;
    uint32_t hwbd = make_bd(segment_request(900, 9000));
    ASSERT_NE(hwbd, 0u);
    // No port was added by the test; the creation itself made port 50 a member.
    EXPECT_EQ(members(hwbd), (std::vector<uint32_t>{50}));
    EXPECT_EQ(bridge_rtlookup(&ft, own, (uint16_t)hwbd), 50u) << "the port's own MAC is learned in the new domain";
    bridge_rtflush(&ft, 0xFF, (uint16_t)hwbd);
}
