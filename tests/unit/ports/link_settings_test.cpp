// A port's link and interface settings: how each setting resolves between
// the private and control-plane views, what reaches the host, the stored-only
// answers, reads, a channel's speed, NIC link parameters, the software VLAN
// switch and the gateway MAC's stage bit. The ports' devices are an uplink
// and a virtual NIC of the host, reached through the platform NIC layer and
// rq9v: what reaches the host is read back from the host's ports.
#include "kr_host_ports.h"
#include "kr_platform_nic.h"
#include "krsdp.h"
#include "krsdp_l3.h"
#include "port_settings_test_util.h"
#include "unit/host_env.h"
#include "vmksim.h"

namespace {

using namespace port_settings_test;

class LinkSettings : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        clear_host_tables();
        uplink_ = create(kUplink, KR_PORT_TYPE_PHYS, true);
        ASSERT_NE(uplink_, nullptr);
        host_uplink_ = host_uplink(kUplink, "vmnic3", &uplink_dev_);
        uplink_->platform_device = &uplink_dev_;
        veth_ = create(kVeth, KR_PORT_TYPE_VIRT, true);
        ASSERT_NE(veth_, nullptr);
        host_vnic_ = dp_test::host_port(VMKSIM_PORT_VNIC, "web01.eth0");
        veth_dev_ = (int)host_vnic_;
        veth_->platform_device = &veth_dev_;
    }
    void TearDown() override
    {
        // The ports leave their host devices before the host goes.
        for (uint32_t ltl : {kUplink, kVeth, 21u})
            if (kr_port_entry_t *e = kr_get_ltl_port_entry(ltl)) e->platform_device = nullptr;
        clear_host_tables();
        dp_test::host_stop();
        DataPath::TearDown();
    }
    static void clear_host_tables()
    {
        memset(kr_uplk_port_table, 0, sizeof kr_uplk_port_table);
        memset(kr_phys_port_table, 0, sizeof kr_phys_port_table);
    }
    // An uplink of the host in the module's tables as LTL 'ltl' would have it
    // after its connect: the physical slot and the uplink entry, at 10 Gb/s
    // full duplex.
    static vmk_PortID host_uplink(uint32_t ltl, const char *name, int *dev)
    {
        vmk_PortID id = dp_test::host_port(VMKSIM_PORT_UPLINK, name);
        kr_phys_port_entry_t &slot = kr_phys_port_table[ltl - KR_PHYS_LTL_BASE];
        slot.port_id = id;
        slot.ltl = ltl;
        slot.in_use = 1;
        EXPECT_EQ(kr_uplk_port_table_add(id), 1);
        set_uplink_link(id, 10000, 1);
        *dev = (int)id;
        return id;
    }
    // The uplink entry's speed and duplex (1 full), as its link report leaves them.
    static void set_uplink_link(vmk_PortID id, uint32_t speed, uint32_t duplex)
    {
        for (kr_uplk_port_entry_t &e : kr_uplk_port_table)
            if (e.in_use == 1 && e.port_id == id) {
                e.speed = speed;
                e.duplex = duplex;
            }
    }
    static vmksim_PortInfo info(vmk_PortID port)
    {
        vmksim_PortInfo i;
        EXPECT_TRUE(vmksim_PortGetInfo(port, &i));
        return i;
    }
    // The calls on the host's port that begin with 'name'.
    static std::vector<std::string> host_calls(vmk_PortID port, const std::string &name)
    {
        std::vector<std::string> out;
        for (const std::string &c : vmksim_PortCalls(port))
            if (c.rfind(name, 0) == 0) out.push_back(c);
        return out;
    }
    static constexpr uint32_t kUplink = 20;
    static constexpr uint32_t kVeth = 100;
    int uplink_dev_ = 0, veth_dev_ = 0;
    vmk_PortID host_uplink_ = 0, host_vnic_ = 0;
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
    // The port as a layer-3 service interface of a service data path that
    // is ready: its entry follows the state in force.
    kr_vns_sdp_l3_xface_table_t services{};
    services.xface[0].ltl = kVeth;
    services.count = 1;
    kr_vns_sdp_l3_xface_table = &services;
    const uint8_t was_ready = kr_vns_sdp_control.ready.exchange(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        services.xface[0].state = 0;
        veth_->priv_info.admin_state = c.priv_admin;
        veth_->cp_info.admin_state = c.cp_admin;
        veth_->priv_info.port_state = veth_->cp_info.port_state = DOWN;
        veth_->port_state = DOWN;
        veth_->admin_state = DOWN;
        const size_t told = host_calls(host_vnic_, "vmk_PortLinkStatusSet").size();
        EXPECT_EQ(put(c.op, kVeth | c.view, c.value), 0);
        EXPECT_EQ(veth_->admin_state, c.admin);
        EXPECT_EQ(veth_->port_state, c.link);
        const kr_port_settings_t &v = c.view == P ? veth_->priv_info : veth_->cp_info;
        EXPECT_EQ(v.admin_state, c.view_admin);
        EXPECT_EQ(v.port_state, c.view_link);
        // The state in force goes to the host's virtual NIC (rq9v passes any
        // non-zero state as link up) and the service insertion by the bare LTL.
        EXPECT_EQ(host_calls(host_vnic_, "vmk_PortLinkStatusSet").size(), told + 1);
        EXPECT_EQ(services.xface[0].state, c.admin);
        EXPECT_EQ(veth_->l3_vnservice_if, c.admin == UP ? 1u : 0u);
    }
    kr_vns_sdp_control.ready.store(was_ready);
    kr_vns_sdp_l3_xface_table = nullptr;
}

TEST_F(LinkSettings, LinkStateSetsOnlyTheViewsAndReadsByView)
{
    const size_t told = host_calls(host_vnic_, "vmk_PortLinkStatusSet").size();
    EXPECT_EQ(put(kr_set_port_link_state, kVeth | P, UP), 0);
    EXPECT_EQ(veth_->port_state, UP);
    EXPECT_EQ(put(kr_set_port_link_state, kVeth, DOWN), 0);
    EXPECT_EQ(veth_->port_state, UP) << "the private view holds it up";
    EXPECT_EQ(veth_->cp_info.port_state, DOWN);
    EXPECT_EQ(host_calls(host_vnic_, "vmk_PortLinkStatusSet").size(), told) << "nothing reaches the host";

    EXPECT_EQ(get(kr_get_port_link_state, kVeth | P), std::make_pair(0, UP));
    EXPECT_EQ(get(kr_get_port_link_state, kVeth), std::make_pair(0, DOWN));
    // Live from the host: an answer is passed on (a virtual NIC's link is
    // always up there, an uplink's is its link), no answer is DOWN with status 1.
    EXPECT_EQ(get(kr_get_port_link_state, kVeth | A), std::make_pair(0, UP));
    EXPECT_EQ(get(kr_get_port_link_state, kUplink | A), std::make_pair(0, UP));
    ASSERT_EQ(vmksim_PortSetLink(host_uplink_, {VMK_LINK_STATE_DOWN, 0, VMK_LINK_DUPLEX_FULL}), VMK_OK);
    EXPECT_EQ(get(kr_get_port_link_state, kUplink | A), std::make_pair(0, DOWN));
    uplink_->platform_device = nullptr;
    EXPECT_EQ(get(kr_get_port_link_state, kUplink | A), std::make_pair(1, DOWN));
    uplink_->platform_device = &uplink_dev_;
    EXPECT_EQ(get(kr_get_port_link_state, 99).first, 4);
    EXPECT_EQ(kr_get_port_link_state(kVeth, nullptr), 2);
}

TEST_F(LinkSettings, AgentDevicePortsKeepTheirLinkFromTheHost)
{
    const size_t told = host_calls(host_vnic_, "vmk_PortLinkStatusSet").size();
    for (uint32_t ltl : {6u, 8u, 10u, 16u}) {
        SCOPED_TRACE(ltl);
        create(ltl, KR_PORT_TYPE_VIRT, true);
        entry(ltl)->platform_device = &veth_dev_;   // even with a host device
        EXPECT_EQ(put(kr_set_port_admin_state, ltl, UP), 0);
        EXPECT_EQ(entry(ltl)->admin_state, UP);
        EXPECT_EQ(host_calls(host_vnic_, "vmk_PortLinkStatusSet").size(), told);
        entry(ltl)->platform_device = nullptr;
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
        uint32_t host_mtu;  // the host's uplink's MTU after (it takes 68 to 9000)
    };
    const Case cases[] = {
        {"575 is too small", kUplink, 575, 2, 1, false, 1500},
        {"9217 is too large", kUplink, 9217, 2, 1, false, 1500},
        {"not an uplink", kVeth, 1500, 2, 1, false, 1500},
        {"no port", 30, 1500, 4, 1, false, 1500},
        {"cp 576 while the private view is unset", kUplink, 576, 0, 576, true, 576},
        {"cp 576 again: matches", kUplink, 576, 0, 576, false, 576},
        {"private 9000", kUplink | P, 9000, 0, 9000, true, 9000},
        {"cp 9216 while the private view holds 9000", kUplink, 9216, 0, 9000, false, 9000},
        {"private 9216: the host refuses it, the port keeps it", kUplink | P, 9216, 0, 9216, true, 9000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t took = host_calls(host_uplink_, "vmk_PortSetMTU").size();
        EXPECT_EQ(put(kr_set_port_mtu, c.arg, c.mtu), c.rc);
        EXPECT_EQ(uplink_->mtu, c.actual);
        const bool taken = c.host && c.host_mtu == c.actual;
        EXPECT_EQ(host_calls(host_uplink_, "vmk_PortSetMTU").size(), took + (taken ? 1u : 0u));
        EXPECT_EQ(info(host_uplink_).mtu, c.host_mtu);
    }
    EXPECT_EQ(uplink_->cp_info.mtu, 9216u);
    EXPECT_EQ(get(kr_get_port_mtu, kUplink), std::make_pair(0, 9216u));
    EXPECT_EQ(get(kr_get_port_mtu, kUplink | P), std::make_pair(0, 9216u));
    EXPECT_EQ(get(kr_get_port_mtu, kUplink | A), std::make_pair(0, 9216u));
    EXPECT_EQ(get(kr_get_port_mtu, kVeth), std::make_pair(0, 1u)) << "never given an MTU";
}

TEST_F(LinkSettings, MtuChangeUsesThePrivateViewOnASystemPort)
{
    EXPECT_EQ(put(kr_change_port_mtu, 30, 1500), -1);
    EXPECT_EQ(put(kr_change_port_mtu, kUplink, 1500), 0);
    EXPECT_EQ(uplink_->cp_info.mtu, 1500u);
    EXPECT_EQ(uplink_->priv_info.mtu, 1u);
    uplink_->priv_info.cbl_state = 1;   // a system VLAN forwards in the private view
    EXPECT_EQ(put(kr_change_port_mtu, kUplink, 2000), 0);
    EXPECT_EQ(uplink_->priv_info.mtu, 2000u);
    EXPECT_EQ(uplink_->mtu, 2000u);
}

// Speed, duplex and auto-negotiation: the stored-only answers, the host's
// answer, and what the port keeps as in force. The uplink runs at 10 Gb/s
// full duplex before each case.
TEST_F(LinkSettings, SpeedDuplexAutonegStoredOnlyOrApplied)
{
    using Op = int (*)(uint32_t, const void *);
    struct Setting {
        const char *name;
        Op op;
        uint32_t kr_port_settings_t::*view;
        uint32_t kr_port_entry_t::*actual;
        uint32_t value;     // the request
        uint32_t applied;   // in force once the host took it
        vmk_LinkStatus host;   // the host's uplink once it took it
    };
    const Setting settings[] = {
        // Code 8 is 1000 Mb/s; in force is the speed the host then reports.
        {"speed", kr_set_port_speed, &kr_port_settings_t::port_speed, &kr_port_entry_t::port_speed, 8, 1000,
         {VMK_LINK_STATE_UP, 1000, VMK_LINK_DUPLEX_FULL}},
        {"duplex", kr_set_port_duplex, &kr_port_settings_t::port_duplex, &kr_port_entry_t::port_duplex,
         KR_PLATFORM_DUPLEX_HALF, KR_PLATFORM_DUPLEX_HALF, {VMK_LINK_STATE_UP, 10000, VMK_LINK_DUPLEX_HALF}},
        // Auto-negotiation asks the NIC for speed 0.
        {"auto-negotiation", kr_set_port_auto_neg, &kr_port_settings_t::port_auto_neg,
         &kr_port_entry_t::port_auto_neg, 1, 1, {VMK_LINK_STATE_UP, 0, VMK_LINK_DUPLEX_FULL}},
    };
    struct Case {
        const char *name;
        uint32_t view;
        uint32_t priv_before;   // the private value before (0xFFFF / 0xFF: unset)
        bool refuses;           // the host refuses the link change
        int rc;
        bool host_told;
        bool applied;
    };
    const Case cases[] = {
        {"private view: stored only", P, 0, false, 1, false, false},
        {"cp while the private value is set: stored only", 0, 7, false, 1, false, false},
        {"cp, private unset, host accepts", 0, 0xFFFF, false, 0, true, true},
        {"cp, private unset, host refuses: stored, not applied", 0, 0xFFFF, true, 1, true, false},
    };
    const vmk_LinkStatus before = {VMK_LINK_STATE_UP, 10000, VMK_LINK_DUPLEX_FULL};
    for (const Setting &s : settings) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(s.name) + ": " + c.name);
            vmksim_FailClear();
            ASSERT_EQ(vmksim_PortSetLink(host_uplink_, before), VMK_OK);
            set_uplink_link(host_uplink_, 10000, 1);
            const bool autoneg = s.actual == &kr_port_entry_t::port_auto_neg;
            const uint32_t unset = s.actual == &kr_port_entry_t::port_speed ? 0xFFFF : 0xFF;
            uplink_->priv_info.*s.view = c.priv_before == 0xFFFF ? unset : c.priv_before;
            uplink_->*s.actual = 3;   // in force before
            const size_t told = host_calls(host_uplink_, "vmk_PortSetLinkStatus").size();
            if (c.refuses) vmksim_FailNext("vmk_PortSetLinkStatus", VMK_FAILURE);
            const int rc = put(s.op, kUplink | c.view, s.value);
            if (autoneg && c.host_told) {
                EXPECT_EQ(rc, 0) << "the host's auto-negotiation answer is not read";
            } else {
                EXPECT_EQ(rc, c.rc);
            }
            const kr_port_settings_t &v = c.view == P ? uplink_->priv_info : uplink_->cp_info;
            EXPECT_EQ(v.*s.view, s.value) << "stored in its view";
            const bool applied = c.applied || (autoneg && c.host_told);
            EXPECT_EQ(uplink_->*s.actual, applied ? s.applied : 3u);
            // The host's uplink changed only when it was told and took it.
            const bool took = c.host_told && !c.refuses;
            EXPECT_EQ(host_calls(host_uplink_, "vmk_PortSetLinkStatus").size(), told + (took ? 1u : 0u));
            const vmk_LinkStatus want = took ? s.host : before;
            const vmk_LinkStatus got = info(host_uplink_).link;
            EXPECT_EQ(got.speed, want.speed);
            EXPECT_EQ(got.duplex, want.duplex);
            vmksim_FailClear();
        }
    }
}

TEST_F(LinkSettings, UnreadSpeedIsAskedOfTheHostFirst)
{
    uplink_->port_speed = 0;
    const size_t told = host_calls(host_uplink_, "vmk_PortSetLinkStatus").size();
    EXPECT_EQ(put(kr_set_port_speed, kUplink, 10000), 0);
    EXPECT_EQ(uplink_->port_speed, 10000u) << "the uplink's speed";
    EXPECT_EQ(host_calls(host_uplink_, "vmk_PortSetLinkStatus").size(), told) << "already at that speed";
}

TEST_F(LinkSettings, ReadsAskTheHostAndAChannelSumsItsMembers)
{
    uplink_->port_speed = 1;   // stored values are not what a read answers
    EXPECT_EQ(get(kr_get_port_speed, kUplink), std::make_pair(0, 10000u));
    EXPECT_EQ(get(kr_get_port_duplex, kUplink), std::make_pair(0, 2u)) << "full";
    EXPECT_EQ(get(kr_get_port_auto_neg, kUplink), std::make_pair(0, 1u));
    set_uplink_link(host_uplink_, 2500, 0);
    EXPECT_EQ(get(kr_get_port_speed, kUplink), std::make_pair(0, 2500u));
    EXPECT_EQ(get(kr_get_port_duplex, kUplink), std::make_pair(0, 1u)) << "half";
    set_uplink_link(host_uplink_, 10000, 1);
    EXPECT_EQ(get(kr_get_port_speed, kVeth), std::make_pair(0, 1000u)) << "a virtual NIC";
    EXPECT_EQ(get(kr_get_port_speed, kUplink | P).first, 4) << "a plain argument";

    int dev21 = 0;
    host_uplink(21, "vmnic4", &dev21);
    create(21, KR_PORT_TYPE_PHYS, true)->platform_device = &dev21;
    make_channel(2);
    set_members(2, 0, {kUplink});
    set_members(2, 4, {21});
    EXPECT_EQ(get(kr_get_port_speed, 563), std::make_pair(0, 20000u));
    set_members(2, 4, {21, 40});   // 40 has no port: adds 0
    EXPECT_EQ(get(kr_get_port_speed, 563), std::make_pair(0, 20000u));
    entry(563)->pc_entry_index = 9;
    EXPECT_EQ(get(kr_get_port_speed, 563).first, 4);
}

TEST_F(LinkSettings, NicSettingsAndLinkParameters)
{
    uint8_t rec[KR_NIC_LINK_PARAMS_SIZE] = {};
    kr_put_le32(rec + KR_NIC_DUPLEX_OFF, 0);
    kr_put_le32(rec + KR_NIC_SPEED_OFF, 1000);
    uplink_->port_speed = 7;
    // An uplink the NIC layer has no entry for: refused.
    ASSERT_EQ(kr_uplk_port_table_remove(host_uplink_), 1);
    EXPECT_EQ(kr_set_nic_settings(kUplink, rec), 1) << "the host refuses";
    EXPECT_EQ(uplink_->port_speed, 7u);
    ASSERT_EQ(kr_uplk_port_table_add(host_uplink_), 1);
    EXPECT_EQ(kr_set_nic_settings(kUplink | P, rec), 0);
    EXPECT_EQ(uplink_->port_speed, 1000u);
    EXPECT_EQ(uplink_->port_duplex, 1u) << "duplex 0 is half";
    EXPECT_EQ(kr_phys_port_table[kUplink - KR_PHYS_LTL_BASE].speed, 1000u) << "the uplink's internal speed";
    kr_put_le32(rec + KR_NIC_DUPLEX_OFF, 1);
    EXPECT_EQ(kr_set_nic_settings(kUplink, rec), 0);
    EXPECT_EQ(uplink_->port_duplex, 2u);
    EXPECT_EQ(uplink_->cp_info.port_speed, 0xFFFFu) << "the views are not touched";

    // The link parameters are the host's uplink's.
    uint8_t out[KR_NIC_LINK_PARAMS_SIZE];
    EXPECT_EQ(kr_get_nic_link_params(kVeth, out), 2);
    memset(out, 0xAA, sizeof out);
    EXPECT_EQ(kr_get_nic_link_params(kUplink, out), 0);
    EXPECT_EQ(kr_get_le32(out + KR_NIC_DUPLEX_OFF), 1u) << "full";
    EXPECT_EQ(kr_get_le32(out + KR_NIC_SPEED_OFF), 10000u);
    EXPECT_EQ(kr_get_le32(out + KR_NIC_LINK_STATE_OFF), 1u);
    EXPECT_EQ(kr_get_le32(out + KR_NIC_AUTONEG_OFF), 0u);
    ASSERT_EQ(vmksim_PortSetLink(host_uplink_, {VMK_LINK_STATE_DOWN, 0, VMK_LINK_DUPLEX_HALF}), VMK_OK);
    EXPECT_EQ(kr_get_nic_link_params(kUplink, out), 0);
    EXPECT_EQ(kr_get_le32(out + KR_NIC_DUPLEX_OFF), 0u);
    EXPECT_EQ(kr_get_le32(out + KR_NIC_LINK_STATE_OFF), 2u);
    EXPECT_EQ(kr_get_le32(out + KR_NIC_AUTONEG_OFF), 255u) << "unknown while down";
    // An uplink slot the module does not hold: the host has no such NIC.
    kr_phys_port_table[kUplink - KR_PHYS_LTL_BASE].in_use = 0;
    EXPECT_EQ(kr_get_nic_link_params(kUplink, out), 2) << "the host fails";
}

TEST_F(LinkSettings, SoftwareVlanSwitchAndNativeTagging)
{
    EXPECT_EQ(get(kr_status_sw_vlan, 0), std::make_pair(0, 0u));
    EXPECT_EQ(kr_enable_sw_vlan(0), 0);
    EXPECT_EQ(get(kr_status_sw_vlan, 0), std::make_pair(0, 1u));
    EXPECT_EQ(kr_platform_status_sw_vlan(), 1) << "the host's switch is set";
    EXPECT_EQ(kr_disable_sw_vlan(0), 0);
    EXPECT_EQ(get(kr_status_sw_vlan, 0), std::make_pair(0, 0u));
    EXPECT_EQ(kr_status_sw_vlan(0, nullptr), 1);

    EXPECT_EQ(put(kr_set_tag_native, kUplink, 0x101), 0);
    EXPECT_EQ(uplink_->tag_native, 1);
    EXPECT_EQ(put(kr_set_tag_native, kUplink | P, 1), 4);
}

TEST_F(LinkSettings, GatewayMacSetsTheRewriteStageOnUplinksAndChannels)
{
    create(561, KR_PORT_TYPE_CHAN);
    auto bit = [](uint32_t ltl) { return (entry(ltl)->egress_stages & KR_EGRESS_STAGE_DMAC_REWR) != 0; };
    const uint8_t mac1[6] = {0, 1, 2, 3, 4, 5}, mac2[6] = {0, 1, 2, 3, 4, 6};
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
    EXPECT_EQ(kr_set_dorsel_gw_mac(0, mac1), 0);
    EXPECT_TRUE(bit(kUplink) && bit(561));

    // Set UP later: an uplink gets the bit, a virtual port does not.
    uplink_->egress_stages = 0;
    EXPECT_EQ(put(kr_set_port_admin_state, kUplink, UP), 0);
    EXPECT_TRUE(bit(kUplink));
    EXPECT_EQ(put(kr_set_port_admin_state, kVeth, UP), 0);
    EXPECT_FALSE(bit(kVeth));
    EXPECT_EQ(kr_clear_dorsel_gw_mac(0), 0);
}

}  // namespace
