// A port's new port group: the first name is kept, a new one re-attaches the
// port through the handler's own calls (disconnect, connect, link up, and for
// an uplink uplink-connect), the port-up hook and, for an uplink, a link
// bounce; the layer-2 device ports, the service-node and ARP ports of link-up.
#include "hostports_test_util.h"
#include "krbd.h"

namespace {

using namespace hostports_test;

class PortGroup : public PortHooks {
protected:
    // The handler's own calls and the hooks it called, in order, from the
    // trace lines they leave.
    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (const std::string &l : log_lines()) {
            size_t at = l.find("state:          ");
            if (at != std::string::npos) {
                std::string s = l.substr(at + 16);
                while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
                out.push_back(s);
            } else if (l.rfind("wyr_portset_notify_up\n", 0) == 0) {
                out.push_back("port up");
            } else if (l.rfind("wyr_link_change: PID", 0) == 0) {
                out.push_back(l.substr(l.find("duplex")));
                while (!out.back().empty() && out.back().back() == '\n') out.back().pop_back();
            }
        }
        return out;
    }
    static uint32_t make_vlan_bd(uint16_t vlan)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = vlan;
        r.vlan = vlan;
        r.bd_type = KR_BD_TYPE_VLAN;
        return kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) == 0 ? r.hwbd : 0;
    }
    // The switch came up with plessor's devices as its device ports: the
    // handler lets them go (as their disconnect would), so that the case's
    // own device ports find every record free.
    static void free_device_records()
    {
        for (const kr_veth_plessor_entry_t &r : kr_veth_plessor_table) {
            if (r.in_use != 0) {
                ASSERT_EQ(state(KR_PORT_DISCONNECTED, r.port_id, 1), 0);
            }
        }
        if (kr_veth_vns_plessor.in_use != 0) {
            ASSERT_EQ(state(KR_PORT_DISCONNECTED, kr_veth_vns_plessor.port_id, 1), 0);
        }
        for (const kr_veth_plessor_entry_t &r : kr_veth_plessor_table) ASSERT_EQ(r.in_use, 0u);
        ASSERT_EQ(kr_veth_vns_plessor.in_use, 0u);
        ASSERT_EQ(kr_veth_arp_plessor.in_use, 0u);
        log_clear();
    }
};

using Calls = std::vector<std::string>;

TEST_F(PortGroup, AnUplinksNewGroupBouncesItThroughEveryState)
{
    // The uplink carries the host's control VLAN 10, alone.
    ASSERT_NE(make_vlan_bd(10), 0u);
    uint8_t word[4];
    kr_put_le32(word, 10);
    ASSERT_EQ(kr_set_card_control_vlan(0, word), 0);
    vmk_PortID u = make(VMKSIM_PORT_UPLINK, "vmnic2", "00:1b:21:0a:0b:02");
    ASSERT_EQ(vmksim_PortConnect(u), VMK_OK);
    ASSERT_EQ(vmksim_PortEnable(u), VMK_OK);
    ASSERT_NO_FATAL_FAILURE(port_mac(u));
    ASSERT_NO_FATAL_FAILURE(agent_forward(kr_phys_port_dev_to_ltl(u), 10));
    kr_phys_port_entry_t &e = kr_phys_port_table[2];
    e.speed = 10000;
    e.duplex = 1;
    e.link_state = 1;

    // The first name is kept: nothing else happens.
    log_clear();
    notices().clear();
    EXPECT_EQ(state(KR_PORT_PORTGROUP, u, 0, "", "pg-a"), 0);
    EXPECT_EQ(calls(), Calls{"4  PORTGROUP"});
    EXPECT_STREQ(e.pg_name, "pg-a");
    EXPECT_TRUE(notice_types().empty());
    // The same name again: nothing either.
    log_clear();
    EXPECT_EQ(state(KR_PORT_PORTGROUP, u, 0, "", "pg-a"), 0);
    EXPECT_EQ(calls(), Calls{"4  PORTGROUP"});

    // A new one: the full bounce, the control uplink connected first, then
    // the link replayed down and back as it was.
    log_clear();
    EXPECT_EQ(state(KR_PORT_PORTGROUP, u, 0, "", "pg-b"), 0);
    EXPECT_EQ(calls(), (Calls{"4  PORTGROUP", "0  CONNECTED", "1  DISCONNECTED", "0  CONNECTED", "2  LINKUP",
                              "5  UPLINK_CONNECT", "port up", "duplex 0 speed 0 state 2",
                              "duplex 1 speed 10000 state 1"}));
    EXPECT_EQ(kr_phys_port_dev_to_ltl(u), 19u) << "back in its slot";
    EXPECT_STREQ(kr_phys_port_table[2].pg_name, "pg-b");
    bool detached = false, attached = false;
    for (const Notice &n : notices()) {
        if (n.type != 2) continue;
        detached = detached || n.data[0] == KR_ATTACH_OP_DETACH;
        attached = attached || (detached && n.data[0] == KR_ATTACH_OP_ATTACH);
    }
    EXPECT_TRUE(detached && attached) << "the agent sees it leave and come back";

    // Off the control VLAN: no leading connect; a link state never set comes back down.
    kr_put_le32(word, 20);
    ASSERT_EQ(kr_set_card_control_vlan(0, word), 0);
    kr_phys_port_table[2].link_state = 0;
    log_clear();
    EXPECT_EQ(state(KR_PORT_PORTGROUP, u, 0, "", "pg-c"), 0);
    Calls got = calls();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[1], "1  DISCONNECTED");
    EXPECT_EQ(got.back(), "duplex 1 speed 10000 state 2");

    // A name that differs only after its 64th character is a new name.
    std::string long_name(70, 'x');
    ASSERT_EQ(state(KR_PORT_PORTGROUP, u, 0, "", long_name.c_str()), 0);
    std::string longer = long_name + "y";
    log_clear();
    EXPECT_EQ(state(KR_PORT_PORTGROUP, u, 0, "", longer.c_str()), 0);
    EXPECT_GT(calls().size(), 1u);
    EXPECT_EQ(std::string(kr_phys_port_table[2].pg_name), longer);
}

TEST_F(PortGroup, AVirtualPortComesBackInTheFirstFreeSlot)
{
    vmk_PortID a = make(VMKSIM_PORT_VNIC, "a.eth0", "02:00:00:00:00:0a", "501");
    vmk_PortID b = make(VMKSIM_PORT_VNIC, "web01.eth1", "00:50:56:8a:01:01", "1101", kVmUuid);
    for (vmk_PortID p : {a, b}) ASSERT_EQ(vmksim_PortConnect(p), VMK_OK);
    EXPECT_EQ(state(KR_PORT_PORTGROUP, b, 1, "", "pg-web"), 0);
    ASSERT_EQ(vmksim_PortEnable(b), VMK_OK);
    ASSERT_NO_FATAL_FAILURE(port_mac(b));
    EXPECT_EQ(kr_veth_port_dev_to_ltl(b), 50u);

    // The same name: no re-attach, the profile is applied again.
    log_clear();
    EXPECT_EQ(state(KR_PORT_PORTGROUP, b, 1, "", "pg-web"), 0);
    EXPECT_EQ(calls(), Calls{"4  PORTGROUP"});
    EXPECT_EQ(profiles_applied(), std::vector<std::string>{"50 pg-web"});

    // A new one after slot 0 became free: the port leaves and comes back at
    // LTL 49 (its link-up announces it, then the change does).
    ASSERT_EQ(vmksim_PortDisconnect(a), VMK_OK);
    log_clear();
    notices().clear();
    EXPECT_EQ(state(KR_PORT_PORTGROUP, b, 1, "", "pg-db"), 0);
    EXPECT_EQ(calls(), (Calls{"4  PORTGROUP", "1  DISCONNECTED", "0  CONNECTED", "2  LINKUP", "port up", "port up"}));
    EXPECT_EQ(kr_veth_port_dev_to_ltl(b), 49u);
    const kr_veth_port_entry_t &e = kr_veth_port_table[0];
    EXPECT_STREQ(e.pg_name, "pg-db");
    EXPECT_STREQ(e.client_name, "web01.eth1");
    EXPECT_STREQ(e.vm_uuid, kVmUuid);
    EXPECT_STREQ(kr_veth_port_table[1].pg_name, "") << "nothing is left in the slot it gave back";
    std::vector<std::string> applied = profiles_applied();
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), "49 pg-db") << "the profile goes to the port's new LTL";
    std::vector<uint8_t> attach = last(2);
    ASSERT_EQ(attach.size(), KR_ATTACH_REC_SIZE);
    EXPECT_EQ(attach[KR_ATTACH_OP_OFF], KR_ATTACH_OP_ATTACH);
    EXPECT_EQ(kr_get_le32(attach.data() + KR_ATTACH_PORT_INDEX_OFF), 0u);

    // A group taken away: the port leaves and comes back, it is not left disconnected.
    log_clear();
    EXPECT_EQ(state(KR_PORT_PORTGROUP, b, 1, "", ""), 0);
    EXPECT_EQ(calls(), (Calls{"4  PORTGROUP", "1  DISCONNECTED", "0  CONNECTED", "2  LINKUP", "port up", "port up"}));
    EXPECT_NE(kr_veth_port_dev_to_ltl(b), 0u);

    // A port in no table.
    log_clear();
    EXPECT_EQ(state(KR_PORT_PORTGROUP, 0x9999, 1, "", "pg"), -1);
    EXPECT_EQ(log_count("wyr_netif_port_state_cb/4031: Cannot find local port to remove for PID 39321"), 1);
    EXPECT_EQ(state(KR_PORT_PORTGROUP, 0x9999, 0, "", "pg"), 0);
    EXPECT_EQ(log_count("wyr_netif_port_state_cb/4015: Cannot find local port to remove for PID 39321"), 1);
}

// ---- Device ports at link up --------------------------------------------------------------------------

TEST_F(PortGroup, LayerTwoDevicePortsTakeTheFirstFreeRecordWithItsVlan)
{
    ASSERT_NO_FATAL_FAILURE(free_device_records());
    // The number in the name does not choose the record.
    EXPECT_EQ(state(KR_PORT_LINKUP, 0x8003, 1, "_$none$l23"), 0);
    EXPECT_EQ(kr_veth_plessor_table[0].port_id, 0x8003u);
    EXPECT_EQ(kr_veth_plessor_table[0].ltl, 8u);
    for (uint32_t i = 1; i < KR_VETH_PLESSOR_PORTS; i++) {
        std::string name = "_$none$l2" + std::to_string(i % 9);
        EXPECT_EQ(state(KR_PORT_LINKUP, 0x8000 + 0x10 * i, 1, name.c_str()), 0);
    }
    const uint32_t vlans[] = {3969, 3969, 3969, 3968, 3968, 0, 3971, 3971, 0};
    for (uint32_t i = 0; i < KR_VETH_PLESSOR_PORTS; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kr_veth_plessor_table[i].in_use, 1u);
        EXPECT_EQ(kr_veth_plessor_table[i].vlan, vlans[i]);
        EXPECT_NE(kr_get_valid_port_entry(8 + i), nullptr);
        // Records 0 to 7 are moved into their VLAN in the private settings
        // (VLAN 0 has no bridge domain to move into).
        if (i < 8 && vlans[i] != 0) {
            EXPECT_EQ(kr_get_valid_port_entry(8 + i)->priv_info.native_vlan, vlans[i]);
            EXPECT_NE(kr_vlan_to_hwbd(vlans[i]), 0u);
        }
    }
    // Record 8 (LTL 16) is a trunk forwarding on every VLAN.
    int found = 0;
    EXPECT_EQ(kr_get_valid_port_entry(16)->port_mode, KR_PORT_MODE_TRUNK);
    EXPECT_EQ(kr_get_trunk_cbl_state(16, 0, &found), 1u);
    EXPECT_EQ(kr_get_trunk_cbl_state(16, 4095, &found), 1u);

    // A tenth is refused; one coming up again keeps its record and takes the new texts.
    log_clear();
    EXPECT_EQ(state(KR_PORT_LINKUP, 0x80ff, 1, "_$none$l2"), 0);
    EXPECT_EQ(log_count("kr_veth_plessor_add: Failed to add plessor. portID=0x80ff"), 1);
    EXPECT_EQ(state(KR_PORT_LINKUP, 0x8003, 1, "_$none$l23", "pg-l2"), 0);
    EXPECT_EQ(kr_veth_plessor_table[0].ltl, 8u);
    EXPECT_STREQ(kr_veth_plessor_table[0].pg_name, "pg-l2");

    // Disconnect releases a record, no agent is told.
    notices().clear();
    EXPECT_EQ(state(KR_PORT_DISCONNECTED, 0x8003, 1), 0);
    EXPECT_EQ(kr_veth_plessor_table[0].in_use, 0u);
    EXPECT_EQ(kr_veth_plessor_table[0].vlan, 3969u) << "the record keeps its VLAN";
    EXPECT_TRUE(notice_types().empty());
}

TEST_F(PortGroup, ServiceNodeAndArpPortsForwardWhereTheirSetsReach)
{
    ASSERT_NO_FATAL_FAILURE(free_device_records());
    EXPECT_EQ(state(KR_PORT_LINKUP, 0x8100, 1, "_$none$L2VNS"), 0);
    EXPECT_EQ(kr_veth_vns_plessor.in_use, 1u);
    kr_port_entry_t *vns = kr_get_valid_port_entry(KR_VNS_PLESSOR_LTL);
    ASSERT_NE(vns, nullptr);
    EXPECT_EQ(vns->port_mode, KR_PORT_MODE_TRUNK);
    EXPECT_NE(vns->egress_stages & 0x400000, 0u) << "EgressVNSInt";
    int found = 0;
    EXPECT_EQ(kr_get_trunk_cbl_state(KR_VNS_PLESSOR_LTL, 4095, &found), 1u);
    // The walk stays inside the 4,096-bit set: bridge domains 0 to 4095.
    EXPECT_EQ(log_count("kr_veth_vns_plessor_add: Setting ltl 6 to FORWARDING on HWBD"), 4096);
    EXPECT_EQ(log_count("on HWBD 4096"), 0);
    log_clear();
    EXPECT_EQ(state(KR_PORT_LINKUP, 0x8101, 1, "_$none$L2VNS"), 0);
    EXPECT_EQ(log_count("VNS-port plessor exists already"), 1);
    EXPECT_EQ(kr_veth_vns_plessor.port_id, 0x8100u);
    EXPECT_EQ(state(KR_PORT_DISCONNECTED, 0x8100, 1), 0);
    EXPECT_EQ(kr_veth_vns_plessor.in_use, 0u);
    EXPECT_EQ(kr_get_valid_port_entry(KR_VNS_PLESSOR_LTL), nullptr);

    EXPECT_EQ(state(KR_PORT_LINKUP, 0x8200, 1, "_$none$L2ARP"), 0);
    kr_port_entry_t *arp = kr_get_valid_port_entry(KR_ARP_PLESSOR_LTL);
    ASSERT_NE(arp, nullptr);
    EXPECT_EQ(kr_get_trunk_cbl_state(KR_ARP_PLESSOR_LTL, 4095, &found), 1u);
    EXPECT_EQ(kr_veth_ltl_to_port_dev(KR_ARP_PLESSOR_LTL), 0x8200u);
    // Its disconnect releases it too, so that the next ARP port can come up.
    EXPECT_EQ(state(KR_PORT_DISCONNECTED, 0x8200, 1), 0);
    EXPECT_EQ(kr_veth_arp_plessor.in_use, 0u);
    EXPECT_EQ(state(KR_PORT_LINKUP, 0x8201, 1, "_$none$L2ARP"), 0);
    EXPECT_EQ(kr_veth_ltl_to_port_dev(KR_ARP_PLESSOR_LTL), 0x8201u);
}

TEST_F(PortGroup, HostProfilePinsAHostKernelNicUnlessOpaqueDataDid)
{
    iscsi_pinn_info.count = 2;
    iscsi_pinn_info.vmk[0] = 1;
    iscsi_pinn_info.vmk[1] = 2;
    iscsi_pinn_info.vmnic[0] = 3;
    iscsi_pinn_info.vmnic[1] = 4;
    vmk_PortID p = make(VMKSIM_PORT_VMKNIC, "vmk2", "00:50:56:6a:00:02");
    ASSERT_EQ(vmksim_PortConnect(p), VMK_OK);
    ASSERT_EQ(vmksim_PortEnable(p), VMK_OK);
    kr_port_entry_t *e = kr_get_valid_port_entry(kr_veth_port_dev_to_ltl(p));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->stored_dev, "vmnic4");
    EXPECT_EQ(e->stored_source, 2u);
    EXPECT_EQ(kr_platform_is_veth_enabled(kr_veth_port_dev_to_ltl(p)), 1u);

    // A pinning the port's opaque data stored stays.
    vmk_PortID q = make(VMKSIM_PORT_VMKNIC, "vmk1", "00:50:56:6a:00:01");
    ASSERT_EQ(vmksim_PortConnect(q), VMK_OK);
    kr_port_entry_t *f = kr_get_valid_port_entry(kr_veth_port_dev_to_ltl(q));
    ASSERT_NE(f, nullptr);
    snprintf(f->stored_dev, sizeof f->stored_dev, "vmnic7");
    f->stored_source = 1;
    log_clear();
    ASSERT_EQ(vmksim_PortEnable(q), VMK_OK);
    EXPECT_EQ(log_count("Stored pinning through POD hence skipping host profile application"), 1);
    EXPECT_STREQ(f->stored_dev, "vmnic7");
    EXPECT_EQ(f->stored_source, 1u);
}

}  // namespace
