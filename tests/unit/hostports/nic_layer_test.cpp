// The platform NIC layer's own rules: speed rounding, the uplink port table,
// the speed and duplex codes, the device path, and transmits that leave no
// packet behind when there is no device.
#include <algorithm>
#include <vector>

#include "hostports_test_util.h"
#include "kr_platform_dp.h"
#include "krportvlan.h"
#include "kr_platform_nic.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

using namespace hostports_test;

class NicLayer : public HostTables {
protected:
    void SetUp() override
    {
        HostTables::SetUp();
        memset(kr_uplk_port_table, 0, sizeof kr_uplk_port_table);
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets left behind";
        memset(kr_uplk_port_table, 0, sizeof kr_uplk_port_table);
        HostTables::TearDown();
    }
    uint64_t live_ = 0;
};

TEST_F(NicLayer, SpeedRounding)
{
    struct Case {
        uint32_t in, out;
    };
    const Case cases[] = {{0, 110},      {65535, 110},   {2500, 2500},   {5, 10},       {10, 10},
                          {11, 100},     {101, 1000},    {1000, 1000},   {1001, 1000},  {1499, 1000},
                          {1500, 2000},  {2400, 2000},   {2600, 3000},   {10000, 10000}, {10400, 10000},
                          {10500, 11000}, {40000, 40000}, {25000, 25000}};
    for (const Case &c : cases) EXPECT_EQ(kr_port_round_speed(c.in), c.out) << c.in;
}

TEST_F(NicLayer, UplinkPortTable)
{
    for (uint32_t i = 0; i < KR_UPLK_PORTS; i++) ASSERT_EQ(kr_uplk_port_table_add(0x100 + i), 1) << i;
    EXPECT_EQ(kr_uplk_port_table_add(0x200), -1) << "a 33rd uplink";
    kr_uplk_port_table[3].speed = 10000;
    EXPECT_EQ(kr_uplk_port_table_add(0x103), 1) << "present already";
    EXPECT_EQ(kr_uplk_port_table[3].speed, 10000u);
    EXPECT_EQ(kr_uplk_port_table_remove(0x103), 1);
    EXPECT_EQ(kr_uplk_port_table[3].in_use, 0u);
    EXPECT_EQ(kr_uplk_port_table_remove(0x103), -1);
    EXPECT_EQ(kr_uplk_port_table_add(0x200), 1);
    EXPECT_EQ(kr_uplk_port_table[3].port_id, 0x200u);
    EXPECT_EQ(kr_uplk_port_table[3].speed, 10000u) << "what the entry held";
}

TEST_F(NicLayer, CodesThatChangeNothing)
{
    uint32_t device = 0x100;
    EXPECT_EQ(kr_platform_set_speed(&device, KR_PLATFORM_SPEED_AUTO), 0);
    EXPECT_EQ(kr_platform_set_duplex(&device, KR_PLATFORM_DUPLEX_AUTO), 0);
    kr_platform_set_autoneg(&device, KR_PLATFORM_AUTONEG_KEEP);
    // A port rq9v cannot name is neither a physical nor a virtual NIC.
    EXPECT_EQ(kr_platform_set_speed(&device, 8), -1);
    EXPECT_FALSE(kr_platform_dev_is_physical(&device));
    EXPECT_FALSE(kr_platform_dev_is_virtual(&device));
    EXPECT_TRUE(kr_platform_dev_is_virtual(nullptr));
    EXPECT_EQ(kr_platform_get_speed(&device), 1000u);
    EXPECT_EQ(kr_platform_get_duplex(&device), 1);
    EXPECT_EQ(kr_platform_get_duplex(nullptr), 2);
    EXPECT_EQ(kr_platform_get_autoneg(&device), 1);

    char path[100];
    uint32_t len = 0;
    EXPECT_EQ(kr_platform_get_device_path(path, &len), 0);
    EXPECT_STREQ(path, "/vmfs/devices/char/vmkdriver");
    EXPECT_EQ(len, 29u);
    EXPECT_EQ(kr_platform_get_srg_path(path, &len), 0);
    EXPECT_STREQ(path, "/opt/velmora/r164/orvane/rix-r164/srg/srg-slc.sro");
    EXPECT_EQ(len, strlen(path) + 1);
    memset(path, 'x', sizeof path);
    EXPECT_EQ(kr_platform_get_srg_path(path, nullptr), -1);
    EXPECT_EQ(path[0], 'x') << "nothing written";
}

TEST_F(NicLayer, TransmitsWithoutADeviceReleaseWhatTheyWereGiven)
{
    const std::vector<uint8_t> frame(64, 0x5A);
    vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), 64, ~0u, 0);
    EXPECT_EQ(kr_platform_transmit_packet(50, nullptr, pkt), 0);

    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    for (int i = 0; i < 3; i++) kr_platform_pktlist_enqueue(list, vmksim_PktCreate(frame.data(), 64, ~0u, 0), nullptr);
    EXPECT_EQ(kr_platform_pktlist_transmit(50, nullptr, list), 3u);
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
    EXPECT_EQ(log_count("PLFMESX_INV_PARAMS kr_platform_pktlist_transmit: dev is NULL"), 1);

    // With a device the host port's transmit takes them; a port the host does
    // not know takes nothing, and nothing is left behind either.
    uint32_t device = 0x300;
    kr_platform_pktlist_enqueue(list, vmksim_PktCreate(frame.data(), 64, ~0u, 0), nullptr);
    EXPECT_EQ(kr_platform_pktlist_transmit(50, &device, list), 0u);
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
    EXPECT_EQ(kr_platform_transmit_packet(50, &device, vmksim_PktCreate(frame.data(), 64, ~0u, 0)), -1);
    vmk_PktListFree(list);

    EXPECT_EQ(kr_platform_transmit_platform_packet(&device, nullptr, 1), 0);
    EXPECT_EQ(log_count("Hit default case, type was 1"), 1);
    EXPECT_EQ(kr_platform_init_queue_packet(569, frame.data(), 64, 0), -1);
    EXPECT_EQ(kr_platform_init_queue_packet(400, frame.data(), 64, 0), -1) << "no port entry";
    EXPECT_EQ(kr_platform_init_queue_packet(50, frame.data(), 64, 0), -1) << "a port without a device";
}

}  // namespace

namespace {

using namespace hostports_test;

// The NIC layer over real ports of the host, through rq9v.
class NicHost : public HostSwitch {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start(&dravik_wyr_switch_hooks, {.lock_domain = "nic tests", .heap_limit = 40960000,
                                                                 .destroy_ports = true}));
        memset(kr_uplk_port_table, 0, sizeof kr_uplk_port_table);
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0, 0, 1};
        uplink_ = host_port(VMKSIM_PORT_UPLINK, "vmnic2", mac);
        vnic_ = host_port(VMKSIM_PORT_VNIC, "web01.eth0", mac);
        vmksim_PortSpec desc;
        desc.kind = VMKSIM_PORT_VMKNIC;
        desc.clientName = "vmk12";
        desc.uplinkFeatures = 4;
        ASSERT_EQ(vmksim_PortCreate("dvs0", desc, &vmk_), VMK_OK);
        ASSERT_EQ(vmksim_PortConnect(vmk_), VMK_OK);
        ASSERT_EQ(vmksim_PortEnable(vmk_), VMK_OK);
        dev_uplink_ = &kr_phys_port_table[2];
        dev_vnic_ = &kr_veth_port_table[kr_veth_port_dev_to_ltl(vnic_) - 49];
        dev_vmk_ = &kr_veth_port_table[kr_veth_port_dev_to_ltl(vmk_) - 49];
    }
    static vmksim_PortInfo info(vmk_PortID p)
    {
        vmksim_PortInfo i;
        EXPECT_TRUE(vmksim_PortGetInfo(p, &i));
        return i;
    }
    vmk_PortID uplink_ = 0, vnic_ = 0, vmk_ = 0;
    void *dev_uplink_ = nullptr, *dev_vnic_ = nullptr, *dev_vmk_ = nullptr;
};

TEST_F(NicHost, KindsNamesAndAttributesOfHostPorts)
{
    EXPECT_TRUE(kr_platform_dev_is_physical(dev_uplink_));
    EXPECT_FALSE(kr_platform_dev_is_virtual(dev_uplink_));
    EXPECT_TRUE(kr_platform_dev_is_virtual(dev_vnic_));
    struct Case {
        void *dev;
        uint32_t type;
        const char *device_type;
    };
    const Case cases[] = {{dev_uplink_, 1, "Physical NIC"}, {dev_vnic_, 1, "Virtual NIC"}, {dev_vmk_, 2, "Virtual NIC"}};
    for (const Case &c : cases) {
        uint32_t type = 0;
        EXPECT_EQ(kr_platform_get_port_type(c.dev, &type), 0);
        EXPECT_EQ(type, c.type);
        char text[32];
        EXPECT_EQ(kr_platform_get_port_device_type(c.dev, text, sizeof text), 0);
        EXPECT_STREQ(text, c.device_type);
    }
    uint32_t type = 0;
    EXPECT_EQ(kr_platform_get_port_type(nullptr, &type), -1);
    char name[64];
    EXPECT_EQ(kr_platform_get_dev_name(dev_vmk_, name, sizeof name), 0);
    EXPECT_STREQ(name, "vmk12");
    uint8_t mac[6] = {};
    EXPECT_EQ(kr_platform_get_dev_mac_addr(dev_vnic_, mac), 0);
    EXPECT_EQ(mac[5], 1u);
    EXPECT_EQ(kr_platform_get_link_state(dev_uplink_), 1u);

    // The MTU of an uplink; a virtual NIC's link through rq9v.
    EXPECT_EQ(kr_platform_get_mtu(dev_uplink_), 1500);
    kr_platform_set_mtu(dev_uplink_, 9000);
    EXPECT_EQ(kr_platform_get_mtu(dev_uplink_), 9000);
    // The port states 1 up and 2 down reach the host as its link up and down.
    EXPECT_EQ(kr_platform_set_link_state(dev_vnic_, KR_PORT_STATE_DOWN), 0);
    EXPECT_EQ(info(vnic_).vnicLinkUp, 0u) << "an administratively down NIC is down at the host";
    EXPECT_EQ(kr_platform_set_link_state(dev_vnic_, KR_PORT_STATE_UP), 0);
    EXPECT_EQ(info(vnic_).vnicLinkUp, 1u);
    EXPECT_EQ(kr_platform_set_link_state(dev_vnic_, KR_PORT_STATE_DOWN), 0);
    EXPECT_EQ(info(vnic_).vnicLinkUp, 0u);
    EXPECT_EQ(kr_platform_set_link_state(dev_uplink_, 0), 0) << "nothing is done for an uplink";
    EXPECT_EQ(kr_platform_dev_supports_hw_vlan_rx(dev_uplink_), 1);
    EXPECT_EQ(kr_platform_dev_supports_hw_vlan_tx(dev_vnic_), 0);
}

TEST_F(NicHost, SpeedDuplexAndTheUplinkTable)
{
    ASSERT_NE(kr_uplk_port_table[0].in_use, 0u) << "the uplink's connect entered it";
    EXPECT_EQ(kr_platform_set_speed(dev_uplink_, 8), 0);
    EXPECT_EQ(info(uplink_).link.speed, 1000u);
    EXPECT_EQ(kr_platform_get_speed(dev_uplink_), 1000u);
    EXPECT_EQ(kr_phys_port_table[2].speed, 1000u) << "the internal speed";
    EXPECT_EQ(kr_platform_set_duplex(dev_uplink_, KR_PLATFORM_DUPLEX_HALF), 0);
    EXPECT_EQ(info(uplink_).link.duplex, VMK_LINK_DUPLEX_HALF);
    EXPECT_EQ(kr_platform_get_duplex(dev_uplink_), 1);
    EXPECT_EQ(kr_phys_port_table[2].duplex, 0u);
    EXPECT_EQ(kr_platform_set_duplex(dev_uplink_, KR_PLATFORM_DUPLEX_FULL), 0);
    EXPECT_EQ(kr_platform_get_duplex(dev_uplink_), 2);
    EXPECT_EQ(info(uplink_).link.speed, 1000u) << "the duplex keeps the speed";
    EXPECT_EQ(kr_platform_set_speed(dev_uplink_, 5), 0);
    EXPECT_EQ(kr_uplk_port_table[0].speed, 0u) << "code 5 means no speed";
    kr_platform_set_autoneg(dev_uplink_, 1);
    EXPECT_EQ(info(uplink_).link.speed, 0u) << "speed 0 asks the NIC to negotiate";

    const uint32_t speed = 25000;
    EXPECT_EQ(kr_platform_set_internal_speed(dev_uplink_, &speed), 0);
    EXPECT_EQ(kr_platform_get_speed(dev_uplink_), 25000u);
    const kr_nic_settings_t settings{0, 0, 100};
    EXPECT_EQ(kr_platform_set_nic_settings(dev_uplink_, &settings), 0);
    EXPECT_EQ(kr_phys_port_table[2].speed, 100u);
    EXPECT_EQ(kr_phys_port_table[2].duplex, 0u);

    // A virtual NIC: 1000 Mb/s full duplex, nothing to set.
    EXPECT_EQ(kr_platform_get_speed(dev_vnic_), 1000u);
    EXPECT_EQ(kr_platform_get_duplex(dev_vnic_), 2);
    EXPECT_EQ(kr_platform_set_speed(dev_vnic_, 8), 0);
    EXPECT_EQ(kr_platform_set_nic_settings(dev_vnic_, &settings), 0);
    EXPECT_EQ(kr_platform_set_internal_speed(dev_vnic_, &speed), -1);

    // An uplink the table does not hold.
    memset(kr_uplk_port_table, 0, sizeof kr_uplk_port_table);
    EXPECT_EQ(kr_platform_get_speed(dev_uplink_), 1u);
    EXPECT_EQ(kr_platform_get_duplex(dev_uplink_), -1);
    EXPECT_EQ(kr_platform_set_speed(dev_uplink_, 8), -1);
    EXPECT_EQ(log_count("Valid uplink port entry not available for port"), 3);
}

TEST_F(NicHost, TheVlanGroupIsTheHostsVlanBitmapOfTheUplink)
{
    // The block the frame path allocates is the port's whole VLAN bitmap.
    const uint32_t size = kr_platform_nic_vlan_group_size(dev_uplink_);
    EXPECT_EQ(size, 512u);
    std::vector<uint8_t> group(size, 0);
    EXPECT_EQ(kr_platform_vlan_group_alloc(group.data(), nullptr), 0) << "no objects of its own";
    log_clear();

    struct Case {
        void *dev;
        void *group;
        int rc;
        const char *message;  // nullptr: none
    };
    const Case cases[] = {
        {nullptr, group.data(), -1, "PLFMESX_INTERNAL_WARN Cannot set NIC mode. dev is NULL"},
        {dev_vnic_, group.data(), -1, nullptr},
        {dev_uplink_, nullptr, -1, "PLFMESX_INTERNAL_WARN Cannot set NIC mode, grp is NULL"},
        {dev_uplink_, group.data(), 0, nullptr},
    };
    for (const Case &c : cases) {
        log_clear();
        EXPECT_EQ(kr_platform_set_nic_mode(c.dev, 1, c.group), c.rc);
        if (c.message != nullptr) {
            EXPECT_EQ(log_count(c.message), 1) << c.message;
        }
    }
    EXPECT_EQ(info(uplink_).devCaps & 0x800300, 0x800300u) << "registration turns on the VLAN capabilities";
    EXPECT_EQ(info(vnic_).devCaps & 0x800300, 0u);

    // VLANs up to 4095 go into the bitmap and to the host's filter.
    for (uint16_t vlan : {1, 100, 4095}) EXPECT_EQ(kr_platform_add_vlan_to_nic(dev_uplink_, vlan, (uintptr_t)group.data()), 0);
    vmksim_PortInfo i = info(uplink_);
    for (uint16_t vlan : {1, 100, 4095}) {
        EXPECT_NE(group[vlan >> 3] & (1u << (vlan & 7)), 0u) << vlan;
        EXPECT_NE(i.vlanBitmap[vlan >> 3] & (1u << (vlan & 7)), 0u) << vlan;
    }
    EXPECT_EQ(kr_platform_remove_vlan_from_nic(dev_uplink_, 4095, (uintptr_t)group.data()), 0);
    EXPECT_EQ(info(uplink_).vlanBitmap[4095 >> 3] & 0x80, 0u);
    EXPECT_EQ(kr_platform_add_vlan_to_nic(dev_vnic_, 5, (uintptr_t)group.data()), 0) << "nothing for a virtual NIC";
    EXPECT_EQ(kr_platform_add_vlan_to_nic(nullptr, 5, (uintptr_t)group.data()), -1);

    // The host refusing the capabilities: its failure, with the warning.
    log_clear();
    vmksim_FailNext("vmk_PortUpdateDevCap", VMK_FAILURE);
    EXPECT_EQ(kr_platform_set_nic_mode(dev_uplink_, 1, group.data()), -1);
    EXPECT_EQ(log_count("PLFMESX_INTERNAL_WARN kr_platform_set_nic_mode: Platform vlan group call failed"), 1);
}

TEST_F(NicHost, LinkParametersOfAnUplink)
{
    kr_nic_link_params_t p{};
    EXPECT_EQ(kr_platform_get_nic_link_params(uplink_, &p), 0);
    EXPECT_EQ(p.duplex, 1u);
    EXPECT_EQ(p.speed, 10000u);
    EXPECT_EQ(p.link_state, 1u);
    EXPECT_EQ(p.autoneg, 0u);
    ASSERT_EQ(vmksim_PortSetLink(uplink_, {VMK_LINK_STATE_DOWN, 0, VMK_LINK_DUPLEX_HALF}), VMK_OK);
    EXPECT_EQ(kr_platform_get_nic_link_params(uplink_, &p), 0);
    EXPECT_EQ(p.duplex, 0u);
    EXPECT_EQ(p.link_state, 2u);
    EXPECT_EQ(p.autoneg, 255u);
    ASSERT_EQ(vmksim_PortSetLink(uplink_, {VMK_LINK_STATE_UP, 0, VMK_LINK_DUPLEX_FULL}), VMK_OK);
    EXPECT_EQ(kr_platform_get_nic_link_params(uplink_, &p), 0);
    EXPECT_EQ(p.autoneg, 1u) << "speed 0 while up: negotiated";
    EXPECT_EQ(kr_platform_get_nic_link_params(vnic_, &p), -1);
    EXPECT_EQ(p.speed, 65535u);
    EXPECT_EQ(p.duplex, 255u);
}

TEST_F(NicHost, ReceiveSideScalingAndChangeNotices)
{
    // The host kernel NIC asks for the feature and clears it again; the
    // stand-in grants uplink features to uplinks only, so the request is
    // refused here, which is logged, not returned.
    const uint32_t ltl = kr_veth_port_dev_to_ltl(vmk_);
    EXPECT_EQ(kr_platform_rss_apply(ltl, 1), 0);
    EXPECT_EQ(log_count("kr_rss_enable_internal: Failed to enable RSS on ltl " + std::to_string(ltl)), 1);
    EXPECT_EQ(kr_platform_rss_apply(ltl, 0), 0);
    const std::vector<std::string> calls = vmksim_PortCalls(vmk_);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "vmk_PortRequestUplinkFeature 0x4"), calls.end());
    EXPECT_EQ(kr_platform_rss_apply(ltl + 100, 1), 1) << "no host port";
    EXPECT_EQ(log_count("Rq9 RSS enable: Cannot find portID for ltl " + std::to_string(ltl + 100)), 1);

    EXPECT_EQ(wyr_pod_notify_helper(vnic_), 0u);
    EXPECT_EQ(info(vnic_).changeNotify[4], 1u);
    EXPECT_EQ(wyr_pod_notify_helper(0x999), 0xFFFFFFFFu);
}

}  // namespace
