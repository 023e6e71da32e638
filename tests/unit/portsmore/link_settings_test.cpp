// A port's link and interface settings: how each setting resolves between
// the private and control-plane views, what reaches the host, the stored-only
// answers, reads, a channel's speed, NIC link parameters, the software VLAN
// switch and the gateway MAC's stage bit.
#include "portsmore_test_util.h"

namespace {

using namespace portsmore_test;

// Drives the port setters and readers against one physical and one virtual port, both created anew
// in SetUp, and checks where a value ends up. A request names its port by LTL, with P or A or'ed
// in to choose the private or actual view and no flag for the control-plane view. A write lands in
// priv_info or cp_info, and the value in force, kept in the port entry itself, is resolved from
// the two. The host is a set of placeholders: kr_placeholder_set_result programs an answer before
// the call, and details() gives back the recorded calls after it. Table tests reset the
// placeholders between rows but keep the same ports, so what a row leaves in a port carries over
// unless the loop rewrites it.
class LinkSettings : public DataPath {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before create() can add ports to its tables.
        DataPath::SetUp();
        uplink_ = create(kUplink, KR_PORT_TYPE_PHYS, true);
        ASSERT_NE(uplink_, nullptr);
        // Both ports point at the same int. The tests use only its address, as a non-null host
        // device, and never read its value.
        uplink_->platform_device = &device_;
        veth_ = create(kVeth, KR_PORT_TYPE_VIRT, true);
        ASSERT_NE(veth_, nullptr);
        veth_->platform_device = &device_;
    }
    static constexpr uint32_t kUplink = 20;
    static constexpr uint32_t kVeth = 100;
    int device_ = 0;
    kr_port_entry_t *uplink_ = nullptr;
    kr_port_entry_t *veth_ = nullptr;
};

// Administrative and link state: one table of (views before, request) to
// the views and the state in force after.
TEST_F(LinkSettings, AdminAndLinkStateResolveBetweenTheViews)
{
    using Op = int (*)(uint32_t, const void *);
    struct Case {
        const char *name;
        Op op;
        uint8_t priv_admin, cp_admin;
        uint32_t view;   // 0 or P
        uint32_t value;
        uint8_t admin, link;   // actual after (link unchanged: its value before)
        uint8_t view_admin, view_link;   // the written view after
    };
    // Either view being UP is enough to keep the port UP. In the second row the control plane
    // writes DOWN, but the private view is UP, so the port stays UP while the written view reads
    // DOWN. The full setter takes the link in force from the resolved admin state: that row ends
    // with link UP although both link views started DOWN. The admin-only setter leaves the link at
    // its earlier DOWN.
    const Case cases[] = {
        {"cp UP", kr_set_port_admin_state, DOWN, DOWN, 0, UP, UP, UP, UP, UP},
        {"cp DOWN while the private view is UP: stays UP", kr_set_port_admin_state, UP, UP, 0, DOWN, UP, UP, DOWN,
         DOWN},
        {"private DOWN while the control plane is DOWN", kr_set_port_admin_state, UP, DOWN, P, DOWN, DOWN, DOWN,
         DOWN, DOWN},
        {"private DOWN while the control plane is UP", kr_set_port_admin_state, UP, UP, P, DOWN, UP, UP, DOWN, DOWN},
        {"admin only: the link keeps its state", kr_set_only_port_admin_state, DOWN, DOWN, 0, UP, UP, DOWN, UP, DOWN},
        {"admin only, private, other view UP", kr_set_only_port_admin_state, DOWN, UP, P, DOWN, UP, DOWN, DOWN, DOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets the calls of the previous row; the checks below expect exactly one call per
        // target.
        kr_placeholder_reset();
        // The views are written straight into the entry, so preparing a row records no host calls
        // of its own.
        veth_->priv_info.admin_state = c.priv_admin;
        veth_->cp_info.admin_state = c.cp_admin;
        veth_->priv_info.port_state = veth_->cp_info.port_state = DOWN;
        veth_->port_state = DOWN;
        // The state in force starts DOWN in each row, yet each row expects one call per target.
        // The setters therefore pass the state on even when it does not change, as in the third
        // row, which goes from DOWN to DOWN.
        veth_->admin_state = DOWN;
        EXPECT_EQ(put(c.op, kVeth | c.view, c.value), 0);
        EXPECT_EQ(veth_->admin_state, c.admin);
        EXPECT_EQ(veth_->port_state, c.link);
        const kr_port_settings_t &v = c.view == P ? veth_->priv_info : veth_->cp_info;
        EXPECT_EQ(v.admin_state, c.view_admin);
        EXPECT_EQ(v.port_state, c.view_link);
        // The state in force goes to the host's port, the overlay and service insertion by the bare LTL.
        const std::string want = "dev " + std::to_string(c.admin);
        EXPECT_EQ(details("kr_platform_set_link_state"), std::vector<std::string>{want});
        const std::string by_ltl = std::to_string(kVeth) + " " + std::to_string(c.admin);
        EXPECT_EQ(details("kr_lisp_set_lisp_port_state"), std::vector<std::string>{by_ltl});
        EXPECT_EQ(details("kr_vns_sdp_set_port_state"), std::vector<std::string>{by_ltl});
    }
}

TEST_F(LinkSettings, LinkStateSetsOnlyTheViewsAndReadsByView)
{
    EXPECT_EQ(put(kr_set_port_link_state, kVeth | P, UP), 0);
    EXPECT_EQ(veth_->port_state, UP);
    // The link views merge like the admin ones: private UP and control plane DOWN give UP.
    EXPECT_EQ(put(kr_set_port_link_state, kVeth, DOWN), 0);
    EXPECT_EQ(veth_->port_state, UP) << "the private view holds it up";
    EXPECT_EQ(veth_->cp_info.port_state, DOWN);
    EXPECT_TRUE(details("kr_platform_set_link_state").empty()) << "nothing reaches the host";

    EXPECT_EQ(get(kr_get_port_link_state, kVeth | P), std::make_pair(0, UP));
    EXPECT_EQ(get(kr_get_port_link_state, kVeth), std::make_pair(0, DOWN));
    // Live from the host: no answer is DOWN with status 1, an answer is passed on.
    EXPECT_EQ(get(kr_get_port_link_state, kVeth | A), std::make_pair(1, DOWN));
    kr_placeholder_set_result("kr_platform_get_link_state", UP);
    EXPECT_EQ(get(kr_get_port_link_state, kVeth | A), std::make_pair(0, UP));
    // LTL 99 has no port here and gives 4, while a null result pointer on a good port gives 2.
    EXPECT_EQ(get(kr_get_port_link_state, 99).first, 4);
    EXPECT_EQ(kr_get_port_link_state(kVeth, nullptr), 2);
}

TEST_F(LinkSettings, AgentDevicePortsKeepTheirLinkFromTheHost)
{
    // For these LTLs the admin state is stored as usual, but the step that passes it to the host's
    // link is skipped.
    for (uint32_t ltl : {6u, 8u, 10u, 16u}) {
        SCOPED_TRACE(ltl);
        kr_placeholder_reset();
        create(ltl, KR_PORT_TYPE_VIRT, true);
        EXPECT_EQ(put(kr_set_port_admin_state, ltl, UP), 0);
        EXPECT_EQ(entry(ltl)->admin_state, UP);
        EXPECT_TRUE(details("kr_platform_set_link_state").empty());
    }
}

TEST_F(LinkSettings, MtuResolvesAndReachesTheHostOnlyWhenItChanges)
{
    struct Case {
        const char *name;
        uint32_t arg;
        uint32_t mtu;
        int rc;
        uint32_t actual;    // after
        bool host;          // the host was told
    };
    // The rows build on each other, since the port keeps its MTU from row to row. An unset MTU is
    // 1, and 576 to 9216 is accepted. A private value that is set wins even when it is the smaller
    // one: after private 9000, control-plane 9216 is stored but 9000 stays in force and the host
    // hears nothing. Private 9216 then changes the value in force, so the host is told.
    const Case cases[] = {
        {"575 is too small", kUplink, 575, 2, 1, false},
        {"9217 is too large", kUplink, 9217, 2, 1, false},
        {"not an uplink", kVeth, 1500, 2, 1, false},
        {"no port", 30, 1500, 4, 1, false},
        {"cp 576 while the private view is unset", kUplink, 576, 0, 576, true},
        {"cp 576 again: matches", kUplink, 576, 0, 576, false},
        {"private 9000", kUplink | P, 9000, 0, 9000, true},
        {"cp 9216 while the private view holds 9000", kUplink, 9216, 0, 9000, false},
        {"private 9216", kUplink | P, 9216, 0, 9216, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_placeholder_reset();
        EXPECT_EQ(put(kr_set_port_mtu, c.arg, c.mtu), c.rc);
        // Checked on the uplink in the refused rows too, where it must still hold the unset 1.
        EXPECT_EQ(uplink_->mtu, c.actual);
        EXPECT_EQ(details("kr_platform_set_mtu").size(), c.host ? 1u : 0u);
        // The overlay's MTU cache is refreshed exactly when the host is told, not on each accepted
        // request.
        EXPECT_EQ(details("kr_l2lisp_mtu_update_cache").size(), c.host ? 1u : 0u);
    }
    // The control-plane 9216 was kept in its view although the private 9000 overruled it at the
    // time.
    EXPECT_EQ(uplink_->cp_info.mtu, 9216u);
    EXPECT_EQ(get(kr_get_port_mtu, kUplink), std::make_pair(0, 9216u));
    EXPECT_EQ(get(kr_get_port_mtu, kUplink | P), std::make_pair(0, 9216u));
    EXPECT_EQ(get(kr_get_port_mtu, kUplink | A), std::make_pair(0, 9216u));
    EXPECT_EQ(get(kr_get_port_mtu, kVeth), std::make_pair(0, 1u)) << "never given an MTU";
}

TEST_F(LinkSettings, MtuChangeUsesThePrivateViewOnASystemPort)
{
    // A missing port gives -1 here, where kr_set_port_mtu gives 4.
    EXPECT_EQ(put(kr_change_port_mtu, 30, 1500), -1);
    EXPECT_EQ(put(kr_change_port_mtu, kUplink, 1500), 0);
    EXPECT_EQ(uplink_->cp_info.mtu, 1500u);
    EXPECT_EQ(uplink_->priv_info.mtu, 1u);
    // This flag alone moves the next change to the private view. The 1500 went to cp_info and left
    // the private value at the unset 1; the 2000 goes to priv_info and, being private, is the one
    // in force.
    uplink_->priv_info.cbl_state = 1;   // a system VLAN forwards in the private view
    EXPECT_EQ(put(kr_change_port_mtu, kUplink, 2000), 0);
    EXPECT_EQ(uplink_->priv_info.mtu, 2000u);
    EXPECT_EQ(uplink_->mtu, 2000u);
}

// Speed, duplex and auto-negotiation: the stored-only answers, the host's
// answer, and what the port keeps as in force.
TEST_F(LinkSettings, SpeedDuplexAutonegStoredOnlyOrApplied)
{
    using Op = int (*)(uint32_t, const void *);
    // Pointers to members let one loop run the same cases over three settings that live in
    // different fields.
    struct Setting {
        const char *name;
        Op op;
        uint32_t kr_port_settings_t::*view;
        uint32_t kr_port_entry_t::*actual;
        const char *host_set;   // null: the host's answer is not read
        const char *host_get;
    };
    const Setting settings[] = {
        {"speed", kr_set_port_speed, &kr_port_settings_t::port_speed, &kr_port_entry_t::port_speed,
         "kr_platform_set_speed", "kr_platform_get_speed"},
        {"duplex", kr_set_port_duplex, &kr_port_settings_t::port_duplex, &kr_port_entry_t::port_duplex,
         "kr_platform_set_duplex", "kr_platform_get_duplex"},
        {"auto-negotiation", kr_set_port_auto_neg, &kr_port_settings_t::port_auto_neg,
         &kr_port_entry_t::port_auto_neg, nullptr, nullptr},
    };
    struct Case {
        const char *name;
        uint32_t view;
        uint32_t priv_before;   // the private value before (0xFFFF / 0xFF: unset)
        int64_t host_answer;    // what the host's setter answers
        int rc;
        bool host_told;
        bool applied;
    };
    const Case cases[] = {
        {"private view: stored only", P, 0, 0, 1, false, false},
        {"cp while the private value is set: stored only", 0, 7, 0, 1, false, false},
        {"cp, private unset, host accepts", 0, 0xFFFF, 0, 0, true, true},
        {"cp, private unset, host refuses: stored, not applied", 0, 0xFFFF, -1, 1, true, false},
    };
    for (const Setting &s : settings) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(s.name) + ": " + c.name);
            kr_placeholder_reset();
            const bool autoneg = s.host_set == nullptr;
            // The table writes 0xFFFF for unset, but only speed uses that mark; duplex and
            // auto-negotiation use 0xFF, so it is translated here.
            const uint32_t unset = s.actual == &kr_port_entry_t::port_speed ? 0xFFFF : 0xFF;
            // Must be rewritten for each case: the first one leaves 5 in the private view, and a
            // set private value would turn the later control-plane rows into stored-only ones.
            uplink_->priv_info.*s.view = c.priv_before == 0xFFFF ? unset : c.priv_before;
            // 3 differs from the requested 5, so a value that was stored but not applied shows up
            // as 3.
            uplink_->*s.actual = 3;   // in force before
            if (!autoneg) {
                kr_placeholder_set_result(s.host_set, c.host_answer);
                kr_placeholder_set_result(s.host_get, 5);   // the host reads back what it took
            }
            const int rc = put(s.op, kUplink | c.view, 5);
            // Auto-negotiation follows the table only while the host is not asked. In the last row
            // the table expects 1 and no change, but for this setting the call returns 0 and 5
            // comes into force.
            if (autoneg && !c.host_told) {
                EXPECT_EQ(rc, c.rc);
            } else if (autoneg) {
                EXPECT_EQ(rc, 0) << "the host's auto-negotiation answer is not read";
            } else {
                EXPECT_EQ(rc, c.rc);
            }
            const kr_port_settings_t &v = c.view == P ? uplink_->priv_info : uplink_->cp_info;
            EXPECT_EQ(v.*s.view, 5u) << "stored in its view";
            const bool applied = c.applied || (autoneg && c.host_told);
            EXPECT_EQ(uplink_->*s.actual, applied ? 5u : 3u);
            const char *told = autoneg ? "kr_platform_set_autoneg" : s.host_set;
            EXPECT_EQ(details(told).size(), c.host_told ? 1u : 0u);
        }
    }
}

TEST_F(LinkSettings, UnreadSpeedIsAskedOfTheHostFirst)
{
    // A speed of 0 counts as not yet read. The setter fetches 10000 from the host, finds it equal
    // to the request and skips the host's setter.
    uplink_->port_speed = 0;
    kr_placeholder_set_result("kr_platform_get_speed", 10000);
    EXPECT_EQ(put(kr_set_port_speed, kUplink, 10000), 0);
    EXPECT_EQ(uplink_->port_speed, 10000u);
    EXPECT_TRUE(details("kr_platform_set_speed").empty()) << "already at that speed";
}

TEST_F(LinkSettings, ReadsAskTheHostAndAChannelSumsItsMembers)
{
    kr_placeholder_set_result("kr_platform_get_speed", 10000);
    kr_placeholder_set_result("kr_platform_get_duplex", 2);
    kr_placeholder_set_result("kr_platform_get_autoneg", 1);
    uplink_->port_speed = 1;   // stored values are not what a read answers
    EXPECT_EQ(get(kr_get_port_speed, kUplink), std::make_pair(0, 10000u));
    EXPECT_EQ(get(kr_get_port_duplex, kUplink), std::make_pair(0, 2u));
    EXPECT_EQ(get(kr_get_port_auto_neg, kUplink), std::make_pair(0, 1u));
    // Unlike the link state and MTU reads, this one takes only a bare LTL; a view bit makes it
    // fail with 4.
    EXPECT_EQ(get(kr_get_port_speed, kUplink | P).first, 4) << "a plain argument";

    create(21, KR_PORT_TYPE_PHYS, true)->platform_device = &device_;
    make_channel(2);
    set_members(2, 0, {kUplink});
    set_members(2, 4, {21});
    // Channel 2 sits at LTL 563. Its members come from both places filled above, and the host
    // answers 10000 for either port, so the sum is 20000.
    EXPECT_EQ(get(kr_get_port_speed, 563), std::make_pair(0, 20000u));
    set_members(2, 4, {21, 40});   // 40 has no port: adds 0
    EXPECT_EQ(get(kr_get_port_speed, 563), std::make_pair(0, 20000u));
    // With an entry index of 9, where this test made no channel, the read fails instead of
    // answering 0.
    entry(563)->pc_entry_index = 9;
    EXPECT_EQ(get(kr_get_port_speed, 563).first, 4);
}

TEST_F(LinkSettings, NicSettingsAndLinkParameters)
{
    uint8_t rec[KR_NIC_LINK_PARAMS_SIZE] = {};
    kr_put_le32(rec + KR_NIC_DUPLEX_OFF, 0);
    kr_put_le32(rec + KR_NIC_SPEED_OFF, 1000);
    // A marker value: after a refused request it must still be 7, not the 1000 in the record.
    uplink_->port_speed = 7;
    EXPECT_EQ(kr_set_nic_settings(kUplink, rec), 1) << "the host refuses";
    EXPECT_EQ(uplink_->port_speed, 7u);
    kr_placeholder_set_result("kr_platform_set_nic_settings", 0);
    // The view bit is accepted here but picks no view, as the values go straight to the port
    // entry. The record's duplex is stored plus one: 0 becomes 1 and 1 becomes 2.
    EXPECT_EQ(kr_set_nic_settings(kUplink | P, rec), 0);
    EXPECT_EQ(uplink_->port_speed, 1000u);
    EXPECT_EQ(uplink_->port_duplex, 1u) << "duplex 0 is half";
    kr_put_le32(rec + KR_NIC_DUPLEX_OFF, 1);
    EXPECT_EQ(kr_set_nic_settings(kUplink, rec), 0);
    EXPECT_EQ(uplink_->port_duplex, 2u);
    EXPECT_EQ(uplink_->cp_info.port_speed, 0xFFFFu) << "the views are not touched";

    uint8_t out[KR_NIC_LINK_PARAMS_SIZE];
    // A virtual port is turned down with the same 2 that a failing host gives on the uplink.
    EXPECT_EQ(kr_get_nic_link_params(kVeth, out), 2);
    EXPECT_EQ(kr_get_nic_link_params(kUplink, out), 2) << "the host fails";
    kr_placeholder_set_result("kr_platform_get_nic_link_params", 0);
    // With this fill, a field the call did not write would read 0xAAAAAAAA, so the four values
    // below must come from the call. The 255 and 65535 match the unset marks 0xFF and 0xFFFF for
    // duplex and speed.
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(kr_get_nic_link_params(kUplink, out), 0);
    EXPECT_EQ(kr_get_le32(out + KR_NIC_DUPLEX_OFF), 255u);
    EXPECT_EQ(kr_get_le32(out + KR_NIC_SPEED_OFF), 65535u);
    EXPECT_EQ(kr_get_le32(out + KR_NIC_LINK_STATE_OFF), 2u);
    EXPECT_EQ(kr_get_le32(out + KR_NIC_AUTONEG_OFF), 255u);
}

TEST_F(LinkSettings, SoftwareVlanSwitchAndNativeTagging)
{
    EXPECT_EQ(kr_enable_sw_vlan(0), 1) << "the switch refuses";
    kr_placeholder_set_result("kr_platform_force_sw_vlan", 0);
    kr_placeholder_set_result("kr_platform_clear_sw_vlan", 0);
    EXPECT_EQ(kr_enable_sw_vlan(0), 0);
    EXPECT_EQ(kr_disable_sw_vlan(0), 0);
    kr_placeholder_set_result("kr_platform_status_sw_vlan", 1);
    EXPECT_EQ(get(kr_status_sw_vlan, 0), std::make_pair(0, 1u));
    // A null result pointer gives 1 here, not the 2 of the link state read.
    EXPECT_EQ(kr_status_sw_vlan(0, nullptr), 1);

    // 0x101 is not kept whole: the port ends up with 1.
    EXPECT_EQ(put(kr_set_tag_native, kUplink, 0x101), 0);
    EXPECT_EQ(uplink_->tag_native, 1);
    EXPECT_EQ(put(kr_set_tag_native, kUplink | P, 1), 4);
}

TEST_F(LinkSettings, GatewayMacSetsTheRewriteStageOnUplinksAndChannels)
{
    create(561, KR_PORT_TYPE_CHAN);
    auto bit = [](uint32_t ltl) { return (entry(ltl)->egress_stages & KR_EGRESS_STAGE_DMAC_REWR) != 0; };
    const uint8_t mac1[6] = {0, 1, 2, 3, 4, 5}, mac2[6] = {0, 1, 2, 3, 4, 6};
    // A null address is accepted with 0 but configures nothing.
    EXPECT_EQ(kr_set_dorsel_gw_mac(0, nullptr), 0);
    EXPECT_EQ(dorsel_gw_mac_cfged, 0);
    EXPECT_EQ(kr_set_dorsel_gw_mac(0, mac1), 0);
    EXPECT_TRUE(bit(kUplink) && bit(561));
    EXPECT_FALSE(bit(kVeth));
    // A second MAC is only an update: a bit cleared by hand stays cleared.
    entry(561)->egress_stages = 0;
    EXPECT_EQ(kr_set_dorsel_gw_mac(0, mac2), 0);
    EXPECT_EQ(memcmp(dorsel_gw_mac_global, mac2, 6), 0);
    EXPECT_FALSE(bit(561));
    EXPECT_EQ(kr_clear_dorsel_gw_mac(0), 0);
    EXPECT_FALSE(bit(kUplink));
    EXPECT_EQ(memcmp(dorsel_gw_mac_global, mac2, 6), 0) << "the address stays";
    // After a clear, the next address counts as a first one again, so the stage bit returns on
    // both ports, including the channel's bit that was cleared by hand.
    EXPECT_EQ(kr_set_dorsel_gw_mac(0, mac1), 0);
    EXPECT_TRUE(bit(kUplink) && bit(561));

    // Set UP later: an uplink gets the bit, a virtual port does not.
    uplink_->egress_stages = 0;
    // While a gateway MAC is configured, bringing an uplink UP adds the bit again, which covers
    // ports that missed the first pass.
    EXPECT_EQ(put(kr_set_port_admin_state, kUplink, UP), 0);
    EXPECT_TRUE(bit(kUplink));
    EXPECT_EQ(put(kr_set_port_admin_state, kVeth, UP), 0);
    EXPECT_FALSE(bit(kVeth));
    // The configured flag is a global and not part of a port; this clear takes it back to the 0
    // the test expects at its start.
    EXPECT_EQ(kr_clear_dorsel_gw_mac(0), 0);
}

}  // namespace
