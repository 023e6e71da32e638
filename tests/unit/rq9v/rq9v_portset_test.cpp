// rq9v's portset class against the host stand-in: activation and its
// failures, a port's life cycle with the hook calls and records it gives the
// data path, the frame lists handed over in both modes, the query, the port
// map, the handle types that the port settings consult, the headroom of a
// port and the host status of the switch.
#include "rq9v_test_util.h"

using namespace rq9v_test;

namespace {

// The fixture starts the module and registers kHooks; a test that needs the switch calls
// create_switch itself, so those about activation can do it their own way.
class Portset : public Rq9vTest {};

// An all-zero MAC, used to make the host report an address that the data path treats as a case of
// its own.
const uint8_t kZero[6] = {};

TEST_F(Portset, ActivationConnectsTheDevicePortsAndTellsTheDataPath)
{
    create_switch();
    std::vector<std::string> calls = log.take_calls();
    ASSERT_GE(calls.size(), 4u);
    // The port count is settled before the switch is announced, and the announcement runs inside
    // the async bracket. Just the first four calls are compared here, as the ports that come up
    // add theirs behind them.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"max 300", "async 1", "switch 0 dvs0", "async 0"}));
    EXPECT_STREQ(wyr_get_portset_id(), "dvs0");
    // Nine device ports and the service-path port came up once the host let go.
    ASSERT_EQ(log.states.size(), 10u);
    for (uint32_t i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(kr_l2_devices[i], 0u);
        // The reports arrive in the order of kr_l2_devices. The number is part of the client name,
        // while the UUID field carries the common prefix without it.
        EXPECT_EQ(log.states[i].port_id, kr_l2_devices[i]);
        EXPECT_EQ(std::string(log.states[i].client_name), "_$none$l2" + std::to_string(i));
        EXPECT_STREQ(log.states[i].vm_uuid, "_$none$l2");
        EXPECT_STREQ(log.states[i].pg_name, "control0");
        vmksim_PortInfo info;
        ASSERT_TRUE(vmksim_PortGetInfo(kr_l2_devices[i], &info));
        EXPECT_FALSE(info.blocked);
    }
    EXPECT_EQ(log.states[9].port_id, rq9v::kr_vns_l2dev_port);
    EXPECT_STREQ(log.states[9].vm_uuid, "_$none$L2VNS");
    // An active switch holds one use of the module. The use goes back to 0 when the switch is
    // destroyed below.
    EXPECT_EQ(vmksim_ModuleUseCount("rq9v"), 1);

    EXPECT_EQ(vmksim_PortsetCreate("dvs1", RQ9V_PORTSET_CLASS), VMK_EXISTS);   // one switch only
    // The refused second switch must not disturb the first one, whose name is still the one
    // reported.
    EXPECT_STREQ(wyr_get_portset_id(), "dvs0");
    ASSERT_EQ(vmksim_PortsetDestroy("dvs0"), VMK_OK);
    EXPECT_EQ(wyr_get_portset_id(), nullptr);
    EXPECT_EQ(log.take_calls().back(), "async 0");
    // State 1 reports the switch going away, where activation reported state 0.
    EXPECT_EQ(log.switch_recs.back(), "1 dvs0  ");
    EXPECT_EQ(vmksim_ModuleUseCount("rq9v"), 0);
}

TEST_F(Portset, AHostRefusingThreeHundredPortsGetsTwoHundredSixteen)
{
    // With 300 refused, the module falls back to 216. The data path is told the number the host
    // accepted and not the one tried first.
    vmksim_PortsetRefuseMaxPorts(300);
    create_switch();
    EXPECT_EQ(log.take_calls().front(), "max 216");
}

TEST_F(Portset, AFailedActivationLeavesNothingAndTheNextOneWorks)
{
    struct Case {
        const char *what;
        // Prepares the failure for its row, either by changing what the data path's hooks answer
        // or by making a host call fail.
        std::function<void()> arm;
    };
    // The first two rows fail on the data path's side and the others on the host's. The last row
    // refuses both 300 and 216, so no port count is left to fall back to.
    const Case cases[] = {
        {"the data path refuses the switch", [&] { log.switch_result = -1; }},
        {"the data path refuses the port count", [&] { log.max_ports_result = 0xFFFFFFFF; }},
        {"no device port", [] { vmksim_FailNext("vmk_PortsetConnectPort", VMK_NO_RESOURCES); }},
        {"no management port", [] { vmksim_FailNext("vmk_PortsetReserveMgmtPort", VMK_FAILURE); }},
        {"neither count", [] { vmksim_PortsetRefuseMaxPorts(300); vmksim_PortsetRefuseMaxPorts(216); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arm();
        EXPECT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), 0xbad0001u);
        // All the settings a row may have changed are reset here, whichever row it was, so the
        // activation below runs without interference.
        log.switch_result = 0;
        log.max_ports_result = 0;
        vmksim_FailClear();
        EXPECT_EQ(vmksim_ModuleUseCount("rq9v"), 0);
        EXPECT_EQ(wyr_get_portset_id(), nullptr);
        // The ids of device ports that were already connected have to be cleared too, or a later
        // activation would find ids from a switch that is gone.
        for (uint32_t id : kr_l2_devices) EXPECT_EQ(id, 0u);
        // Not refused as "already created": the half-built switch is gone.
        ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
        EXPECT_EQ(vmksim_ModuleUseCount("rq9v"), 1);
        ASSERT_EQ(vmksim_PortsetDestroy("dvs0"), VMK_OK);
        // Released once only: a second release would be refused and reported.
        EXPECT_EQ(vmksim_ModuleUseCount("rq9v"), 0);
    }
    // One search after the loop covers all five rows: in none of them was the module's use count
    // released more often than it was taken.
    EXPECT_EQ(vmksim_LogText("rq9v").find("dropped below 0"), std::string::npos);
}

TEST_F(Portset, APortsLifeCycleReachesTheHooksWithTheirRecords)
{
    create_switch();
    // Activation has logged calls and port states of its own. They are dropped so that the exact
    // lists below start at the first port made here.
    log.take_calls();
    log.states.clear();
    log.hdl_types.clear();
    std::vector<uint32_t> mgmt_in_hook;
    // Notes in each port hook which management port the module reports, for comparison with the
    // value outside an operation.
    log.in_port_hook = [&](uint32_t, wyr_port_state_t *) { mgmt_in_hook.push_back(rq9v::wyr_get_mgmt_port_id()); };

    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "web01.eth0", 1);
    vmk_PortID up = port(VMKSIM_PORT_UPLINK, "vmnic2", 9);
    ASSERT_EQ(vmksim_PortSetLink(up, {VMK_LINK_STATE_DOWN, 10000, VMK_LINK_DUPLEX_FULL}), VMK_OK);   // kind 1
    ASSERT_EQ(vmksim_PortSetMAC(vm, kZero), VMK_OK);                                                 // kind 2, zero
    // The update still succeeds when the filter cannot be read. No MAC call is expected for it in
    // the list below.
    vmksim_FailNext("vmk_PortGetFRP", VMK_FAILURE);
    ASSERT_EQ(vmksim_PortUpdate(vm, VMK_PORT_UPDATE_ETH_FRP, nullptr), VMK_OK);   // kind 2, nothing to read
    ASSERT_EQ(vmksim_PortUpdate(vm, VMK_PORT_UPDATE_VLAN, nullptr), VMK_OK);      // kind 3
    ASSERT_EQ(vmksim_PortUpdate(vm, 4, nullptr), VMK_OK);                          // kind 4, unknown
    ASSERT_EQ(vmksim_PortUpdate(vm, VMK_PORT_UPDATE_VMUUID, nullptr), VMK_OK);    // kind 5
    ASSERT_EQ(vmksim_PortDisable(vm), VMK_OK);
    ASSERT_EQ(vmksim_PortDisconnect(vm), VMK_OK);
    ASSERT_EQ(vmksim_PortDisconnect(up), VMK_OK);
    log.in_port_hook = nullptr;

    // In the "port" entries 0 is connect, 1 disconnect, 2 link up and 3 link down. The failed
    // filter read, the VLAN update and the unknown kind leave no entry of their own, so "data 13"
    // from the UUID update directly follows "zero mac".
    const std::vector<std::string> calls = {
        // the virtual NIC: connect, the MAC of its first filter, link up
        "async 1", "port 0", "async 0", "mac", "up", "async 1", "port 2", "async 0",
        // the uplink: connect, link up with its MAC, its link going down
        "async 1", "port 0", "async 0", "async 1", "port 2", "async 0", "up", "async 1", "link", "async 0",
        // the zero MAC, the filter that cannot be read, VLAN and unknown kinds, the UUID
        "zero mac", "data 13",
        // link down and disconnect of both
        "async 1", "port 3", "async 0", "async 1", "port 1", "async 0", "async 1", "port 3", "async 0", "async 1",
        "port 1", "async 0"};
    EXPECT_EQ(log.take_calls(), calls);
    // Two ports with four states each, in the order they happened: 0 and 1 are connect and link up
    // of the virtual NIC, 2 and 3 those of the uplink, 4 and 5 link down and disconnect of the
    // virtual NIC, 6 and 7 those of the uplink.
    ASSERT_EQ(log.states.size(), 8u);
    // A virtual NIC is reported without its client name at connect, with it at link up.
    EXPECT_EQ(log.states[0].port_id, vm);
    EXPECT_EQ(log.states[0].port_type, WYR_PORT_TYPE_VIRTUAL);
    EXPECT_STREQ(log.states[0].client_name, "");
    EXPECT_STREQ(log.states[1].client_name, "web01.eth0");
    EXPECT_STREQ(log.states[1].vm_uuid, "4211aa");
    EXPECT_EQ(log.states[2].port_type, WYR_PORT_TYPE_PHYSICAL);
    EXPECT_STREQ(log.states[2].client_name, "vmnic2");
    EXPECT_STREQ(log.states[3].vm_uuid, "");
    EXPECT_EQ(log.states[5].mac[5], 0);   // disconnect carries the accepted MAC, zero by now
    EXPECT_EQ(log.states[7].port_type, WYR_PORT_TYPE_PHYSICAL);
    // Held mutably by this processor while the data path runs, its disconnect
    // included (the map has let go of the port by then).
    EXPECT_EQ(log.hdl_types, (std::vector<uint32_t>{3, 3, 3, 3, 3, 3, 3, 3}));
    // The management port is known while an operation is in progress, so the hooks see its id;
    // after the operation the same function gives 0.
    for (uint32_t m : mgmt_in_hook) EXPECT_NE(m, 0u);
    EXPECT_EQ(rq9v::wyr_get_mgmt_port_id(), 0u);   // outside any operation
    ASSERT_EQ(log.macs.size(), 2u);
    EXPECT_EQ(log.macs[0].dv_port_id, 12u);
    EXPECT_STREQ(log.macs[0].client_name, "web01.eth0");
    EXPECT_EQ(log.macs[1].mac[5], 9);
    // The uplink's MAC record carries 0 as its port number, while the virtual NIC's carries 12.
    EXPECT_EQ(log.macs[1].dv_port_id, 0u);
    ASSERT_EQ(log.links.size(), 1u);
    EXPECT_EQ(log.links[0].link_state, 2u);
    // This record gives duplex 1 for the full-duplex link set above, and the speed is passed on
    // although the link is down.
    EXPECT_EQ(log.links[0].duplex, 1u);
    EXPECT_EQ(log.links[0].speed, 10000u);
    ASSERT_EQ(log.data_ops.size(), 1u);
    EXPECT_EQ(log.data_ops[0], "13 " + std::to_string(vm) + " 4211aa");
    // An unknown update kind is logged and otherwise ignored; the host still got VMK_OK for it.
    EXPECT_NE(vmksim_LogText("rq9v").find("WARNING: Unknown op: 4"), std::string::npos);
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(up, &info));
    EXPECT_EQ(info.devCaps, 0u);   // released at disconnect
    // The 9 is no valid type, so reading 2 afterwards proves that the call writes the type even
    // when it returns an error for a port that has left the map.
    uint32_t type = 9;
    EXPECT_EQ(wyr_get_port_type(vm, &type), 0xbad0003u);
    EXPECT_EQ(type, 2u);
}

TEST_F(Portset, TheDataPathClearsAPortsHeadroomAtDisconnectUnderTheHostsHold)
{
    create_switch();
    // A virtual NIC leaves the port map before the data path hears of it; a
    // device port, which its module disconnects, was never in it.
    const vmk_PortID ports[] = {port(VMKSIM_PORT_VNIC, "web01.eth0", 1), kr_l2_devices[0]};
    for (vmk_PortID p : ports) {
        SCOPED_TRACE(p);
        // Starts from 32 bytes so that clearing the headroom to 0 is a visible change.
        ASSERT_EQ(vmk_PortSetHeadroomLen(p, 32), VMK_OK);
        int result = -1;
        log.in_port_hook = [&](uint32_t state, wyr_port_state_t *rec) {
            // Acts at state 1, the disconnect, when the host already holds the switch for the
            // operation. The call has to work under that hold and must not acquire the switch
            // again.
            if (state == 1) result = kr_platform_set_headroom_on_veth(&rec->port_id, 0);
        };
        if (p == kr_l2_devices[0]) {
            vmk_Portset *ps = nullptr;
            // Disconnects the device port the way a module does it, by acquiring the switch
            // mutably, disconnecting and releasing. The virtual NIC takes the host's own route
            // instead.
            ASSERT_EQ(vmk_PortsetAcquireByPortID(p, VMK_PORTSET_MUTABLE, &ps), VMK_OK);
            EXPECT_EQ(vmk_PortsetDisconnectPort(ps, p), VMK_OK);
            vmk_PortsetRelease(ps);
        } else {
            ASSERT_EQ(vmksim_PortDisconnect(p), VMK_OK);
        }
        log.in_port_hook = nullptr;
        // Taking the switch again would deadlock a real host; here it is refused.
        EXPECT_EQ(result, 0);
        uint32_t left = 99;
        if (p == kr_l2_devices[0]) continue;   // the host forgets a disconnected device port
        ASSERT_EQ(vmk_PortGetHeadroomLen(p, &left), VMK_OK);
        EXPECT_EQ(left, 0u);
    }
}

TEST_F(Portset, UplinksGetTheirCapabilitiesAndAreUnblockedEvenWhenTheDataPathRefuses)
{
    create_switch();
    log.port_result = -1;
    vmk_PortID up = port(VMKSIM_PORT_UPLINK, "vmnic0", 5, false);
    // At connect the data path's refusal counts: the connect fails. The same port connects once
    // the data path agrees, so the failed attempt left nothing in the way.
    EXPECT_EQ(vmksim_PortConnect(up), 0xbad0006u);
    log.port_result = 0;
    ASSERT_EQ(vmksim_PortConnect(up), VMK_OK);
    log.port_result = -1;
    EXPECT_EQ(vmksim_PortEnable(up), VMK_OK);   // the unblock's status
    log.port_result = 0;
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(up, &info));
    EXPECT_FALSE(info.blocked);
    // The whole capability word is compared, so a bit added or lost in what the module gives an
    // uplink shows up here.
    EXPECT_EQ(info.devCaps, 0xbc032bu);
    uint32_t type = 9;
    EXPECT_EQ(wyr_get_port_type(up, &type), 0u);
    // Type 0 is a physical port, found in the map and returned with status 0.
    EXPECT_EQ(type, 0u);
    char buf[64];
    EXPECT_EQ(wyr_get_port_device_type(up, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Physical NIC");
    EXPECT_EQ(wyr_get_port_name(up, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "vmnic0");
    // With room for 4 bytes, three characters and the terminator are copied and the call still
    // succeeds.
    EXPECT_EQ(wyr_get_port_client_name(up, buf, 4), 0u);
    EXPECT_STREQ(buf, "vmn");
    EXPECT_STREQ(wyr_get_dvportid(up), "12");
}

TEST_F(Portset, AVirtualPortWhoseLinkUpIsRefusedStaysDown)
{
    create_switch();
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a.eth0", 1, false);
    ASSERT_EQ(vmksim_PortConnect(vm), VMK_OK);
    log.port_result = -1;
    // A virtual port differs from the uplink in the test above: here the refusal reaches the host
    // as an error, and the port stays disabled.
    EXPECT_EQ(vmksim_PortEnable(vm), 0xbad0001u);
    log.port_result = 0;
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(vm, &info));
    EXPECT_FALSE(info.enabled);
    EXPECT_NE(vmksim_LogText("rq9v").find("Port linkup failure"), std::string::npos);
}

TEST_F(Portset, AnOldStyleDevicePortIsReportedThenDisconnectedByTheHelperWorld)
{
    create_switch();
    log.take_calls();
    // "l27" matches the old device name pattern. Connect accepts such a port and reports it as
    // usual, and the disconnect follows from the helper world.
    vmk_PortID old = port(VMKSIM_PORT_VNIC, "l27", 3, false);
    ASSERT_EQ(vmksim_PortConnect(old), VMK_OK);
    // The host shows the port unconnected before its disconnect reaches the
    // data path, so wait for the record itself.
    std::vector<std::string> calls;
    EXPECT_TRUE(eventually([&] {
        // Each look takes the calls out of the log, so they are gathered across polls. Otherwise
        // "port 0" could be lost in an earlier poll.
        for (std::string &c : plain_calls()) calls.push_back(c);
        return !calls.empty() && calls.back() == "port 1";
    }));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "port 0");
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(old, &info));
    EXPECT_FALSE(info.connected);
}

TEST_F(Portset, DevicePortsAndTheManagementPortAreNotReportedAtConnect)
{
    create_switch();
    // One name for each sort of internal port: a numbered device port, the management port and the
    // service-path port.
    for (const char *name : {"_$none$l23", "Management", "_$none$L2VNS"}) {
        SCOPED_TRACE(name);
        vmk_PortID p = port(VMKSIM_PORT_VNIC, name, 4, false);
        log.take_calls();
        EXPECT_EQ(vmksim_PortConnect(p), VMK_OK);
        uint32_t type = 9;
        // Connect succeeded but did not enter the port in the map, so its type is unknown.
        EXPECT_EQ(wyr_get_port_type(p, &type), 0xbad0003u);
        // The host's own filter update follows; connect itself said nothing.
        std::vector<std::string> calls = plain_calls();
        EXPECT_TRUE(std::find(calls.begin(), calls.end(), "port 0") == calls.end());
        if (std::string(name) == "Management") {
            EXPECT_EQ(vmksim_PortEnable(p), VMK_OK);   // link up skipped
            // The connect's calls were taken out just before, so an empty list means that the link
            // up reported nothing.
            EXPECT_TRUE(plain_calls().empty());
        }
    }
}

TEST_F(Portset, UpdatesOfTheServicePathPortAreIgnored)
{
    create_switch();
    log.take_calls();
    // For an ordinary port the UUID update produces a data call and the kind 4 a warning. Here
    // both return VMK_OK without reaching a hook.
    ASSERT_EQ(vmksim_PortUpdate(rq9v::kr_vns_l2dev_port, VMK_PORT_UPDATE_VMUUID, nullptr), VMK_OK);
    ASSERT_EQ(vmksim_PortUpdate(rq9v::kr_vns_l2dev_port, 4, nullptr), VMK_OK);
    EXPECT_TRUE(log.take_calls().empty());
}

// ---- Frames in -------------------------------------------------------------------------------------

TEST_F(Portset, ReceivedListsGoToTheDataPathAndRefusedFramesAreReleased)
{
    create_switch();
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    log.take_calls();
    ASSERT_EQ(vmksim_PortInject(vm, {frame(1), frame(2)}), VMK_OK);
    // The list hook runs with the port held immutably by this processor.
    EXPECT_EQ(log.take_calls(), std::vector<std::string>{"list 2 2"});
    EXPECT_EQ(log.kept_count(), 2u);
    // Once the list has been handled the port reads as type 1, the state in which no handle is
    // held.
    EXPECT_EQ(wyr_get_curr_hdl_type(vm), 1u);
    // A refusal leaves the frames with rq9v, which has to release them. On success the data path
    // owns them, and this log keeps them.
    log.list_result = -1;
    ASSERT_EQ(vmksim_PortInject(vm, {frame(3)}), VMK_OK);
    EXPECT_EQ(log.kept_count(), 2u);   // released by rq9v, not kept
    wyr_scheduler_per_packet();
    log.list_result = 0;
    ASSERT_EQ(vmksim_PortInject(vm, {frame(4), frame(5), frame(6)}), VMK_OK);
    // In this mode the hook is called once for each frame, so a list of three makes three calls.
    // The frames kept grow from 2 to 5.
    EXPECT_EQ(log.per_packet, 3u);
    EXPECT_EQ(log.kept_count(), 5u);
    log.list_result = -1;
    ASSERT_EQ(vmksim_PortInject(vm, {frame(7), frame(8)}), VMK_OK);
    EXPECT_EQ(log.kept_count(), 5u);
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(vm, &info));
    EXPECT_EQ(info.rxDropped, 0u);   // nothing left for the host to release
    // A device port is in no port map: its frames still reach the hooks, and
    // the port reads as held the way the host holds the switch for them.
    log.list_result = 0;
    // Back to whole lists, since the entry expected below comes from the list hook.
    wyr_scheduler_per_packetlist();
    log.take_calls();
    ASSERT_EQ(vmksim_PortInject(kr_l2_devices[0], {frame(9)}), VMK_OK);
    EXPECT_EQ(log.take_calls(), std::vector<std::string>{"list 2 2"});
}

TEST_F(Portset, WithoutHooksEveryFrameIsReleasedInBothModes)
{
    create_switch();
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    ASSERT_EQ(wyr_unregister_switch_hooks(), 0);
    // The first pass hands over whole lists and the second single packets. Both paths have to
    // release the frames themselves when there is no table.
    for (int mode = 0; mode < 2; mode++) {
        SCOPED_TRACE(mode);
        if (mode == 1) wyr_scheduler_per_packet();
        vmk_PktListInternal list;
        vmk_PktListInit(&list);
        vmk_PktListAppendPkt(&list, packet(1));
        vmk_PktListAppendPkt(&list, packet(2));
        EXPECT_EQ(rq9v::kr_netif_pkt_sched(nullptr, &list, vm), VMK_OK);
        // The list must be emptied as well as its packets released, or its owner would be left
        // with entries that are no longer valid.
        EXPECT_EQ(vmk_PktListGetCount(&list), 0u);
    }
    // An empty list is handed to nobody.
    wyr_scheduler_per_packetlist();
    ASSERT_EQ(wyr_register_switch_hooks(&kHooks), 0);
    log.take_calls();
    vmk_PktListInternal empty;
    vmk_PktListInit(&empty);
    EXPECT_EQ(rq9v::kr_netif_pkt_sched(nullptr, &empty, vm), VMK_OK);
    EXPECT_TRUE(log.take_calls().empty());
    // The four packets of the two passes are all gone, so neither mode kept one.
    EXPECT_EQ(vmksim_PktLiveCount(), 0u);
}

TEST_F(Portset, SettingsUnderAnImmutableHandleAreRefused)
{
    create_switch();
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    // Both results start as 0, the success value, so the -1 found later must have been set by the
    // calls inside the hook.
    int link_rc = 0, vlan_rc = 0;
    uint8_t bitmap[512] = {};
    // A received list is handled under an immutable handle, which permits reading the switch but
    // not changing a port.
    log.in_list_hook = [&](uint32_t p) {
        link_rc = wyr_set_vnic_link_state(p, 0);
        vlan_rc = wyr_portset_update_vlan(p, 10, 0, bitmap);
    };
    ASSERT_EQ(vmksim_PortInject(vm, {frame(1)}), VMK_OK);
    log.in_list_hook = nullptr;
    EXPECT_EQ(link_rc, -1);
    EXPECT_EQ(vlan_rc, -1);
    EXPECT_FALSE(vmk_VLANBitmapGet(bitmap, 10));   // put back as it was
    EXPECT_NE(vmksim_LogText("rq9v").find("Holding IMMUTABLE hdl"), std::string::npos);
    // With no handle the setting takes the portset itself.
    EXPECT_EQ(wyr_set_vnic_link_state(vm, 0), 0);
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(vm, &info));
    EXPECT_EQ(info.vnicLinkUp, 0u);
}

TEST_F(Portset, AnMtuSetUnderTheMutableHandleWaitsForTheHelperWorld)
{
    create_switch();
    vmk_PortID up = port(VMKSIM_PORT_UPLINK, "vmnic0", 5, false);
    int32_t set_rc = -5, read_in_hook = -5;
    uint32_t mtu_in_hook = 0;
    log.in_port_hook = [&](uint32_t state, wyr_port_state_t *rec) {
        if (state != 0) return;
        // With the helper world stalled the queued change cannot run before the reads below, so
        // they see the old MTU for certain.
        vmksim_HelperStall(rq9v::helper, true);
        // The last argument chooses the direction: 0 sets the MTU and 1 reads it. The 0 returned
        // here says that the change was queued.
        set_rc = wyr_vmw_uplink_mtu(rec->port_id, 9000, 0);
        read_in_hook = wyr_vmw_uplink_mtu(rec->port_id, 0, 1);
        vmk_PortGetMTU(rec->port_id, &mtu_in_hook);
    };
    ASSERT_EQ(vmksim_PortConnect(up), VMK_OK);
    log.in_port_hook = nullptr;
    EXPECT_EQ(set_rc, 0);
    // Still the old value while the hook runs: the set did not touch the port under the handle
    // already held.
    EXPECT_EQ(mtu_in_hook, 1500u);
    EXPECT_EQ(read_in_hook, 1500);
    vmksim_HelperStall(rq9v::helper, false);
    EXPECT_TRUE(eventually([&] { return wyr_vmw_uplink_mtu(up, 0, 1) == 9000; }));
    // A set the host refuses is reported to the data path's syslog.
    vmksim_FailNext("vmk_PortSetMTU", VMK_BAD_PARAM);
    log.in_port_hook = [&](uint32_t state, wyr_port_state_t *rec) {
        if (state == 2) wyr_vmw_uplink_mtu(rec->port_id, 1400, 0);
    };
    ASSERT_EQ(vmksim_PortEnable(up), VMK_OK);
    log.in_port_hook = nullptr;
    // The caller got its answer before the host refused, so the syslog message is how this failure
    // is reported. It is written from the helper world, hence the polling under log.m.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> l(log.m);
        return !log.syslogs.empty();
    }));
    EXPECT_EQ(log.syslogs[0], "1 RIX Failed setting MTU to 1400 for " + std::to_string(up));
    EXPECT_EQ(wyr_vmw_uplink_reset(up), 0);
    // The reset is awaited like the MTU change: its 0 comes back before the host has necessarily
    // carried it out.
    EXPECT_TRUE(eventually([&] {
        vmksim_PortInfo info;
        return vmksim_PortGetInfo(up, &info) && info.resets == 1;
    }));
}

// ---- Headroom and the host status -----------------------------------------------------------------------

// The calls run with no handle, inside a connect (the mutable handle held) or
// inside a received list (the immutable one); the port starts with 32 bytes.
TEST_F(Portset, HeadroomIsSetAndReadUnderTheHandleTheCallerHolds)
{
    create_switch();
    const uint32_t word = rq9v::kr_debug_print_wyr_portset;
    // Some of the lines expected below are traces, so the trace bit is added to whatever is set,
    // and the old word is restored at the end.
    rq9v::kr_debug_print_wyr_portset |= rq9v::DBG_TRACE;
    // The situation in which a row makes its call; it decides which of the three routes in the
    // loop is used.
    enum Held { NONE, MUTABLE, IMMUTABLE };
    using Call = std::function<int(vmk_PortID *, uint32_t *)>;
    // Builds a call with the length bound in, so that set and get have the same signature and fit
    // in one table.
    auto set = [](uint32_t len) -> Call {
        return [len](vmk_PortID *p, uint32_t *) { return kr_platform_set_headroom_on_veth(p, len); };
    };
    const Call get = [](vmk_PortID *p, uint32_t *out) { return kr_platform_get_headroom_on_veth(p, out); };
    const Call set_null = [](vmk_PortID *, uint32_t *) { return kr_platform_set_headroom_on_veth(nullptr, 8); };
    const Call get_null = [](vmk_PortID *, uint32_t *out) { return kr_platform_get_headroom_on_veth(nullptr, out); };
    // Uses an id that no portset has, so the call fails while acquiring the switch and the row's
    // own port keeps its 32 bytes.
    const Call stranger = [](vmk_PortID *, uint32_t *) {
        vmk_PortID none = 0x7777;
        return kr_platform_set_headroom_on_veth(&none, 8);
    };
    struct Case {
        const char *name;
        Held held;
        const char *fail;   // the host call refused once, or null
        Call call;
        int expect;
        uint32_t expect_host;   // the port's headroom afterwards
        uint32_t expect_read;   // what a read gave (0 for a set)
        const char *expect_log;
    };
    // These calls return 1 on failure, not -1. A set under an immutable handle is refused, and so
    // is a get. When the set works but reading it back fails, the result is still 0 and the port
    // has its 64 bytes. The 300 is refused by the host and leaves the 32 in place.
    const Case cases[] = {
        {"set, no handle", NONE, nullptr, set(64), 0, 64, 0, "wyr_set_headroom_on_veth: Got back headroom value 64"},
        {"set, mutable handle", MUTABLE, nullptr, set(96), 0, 96, 0, "wyr_set_headroom_on_veth: Set 96 headroom on"},
        {"set, immutable handle", IMMUTABLE, nullptr, set(64), 1, 32, 0,
         "wyr_set_headroom_on_veth: Unexpected hdl type portID %P hdl type 2"},
        {"get, no handle", NONE, nullptr, get, 0, 32, 32, "kr_platform_get_headroom_on_veth:Got headroom value 32 on"},
        {"get, mutable handle", MUTABLE, nullptr, get, 0, 32, 32, "Got headroom value 32 on portID %P"},
        {"get, immutable handle", IMMUTABLE, nullptr, get, 1, 32, 0,
         "kr_platform_get_headroom_on_veth: Unexpected hdl type portID %P hdl type 2"},
        {"set, null id", NONE, nullptr, set_null, 1, 32, 0, "kr_platform_set_headroom_on_veth: PortId is NULL "},
        {"get, null id", NONE, nullptr, get_null, 1, 32, 0, "kr_platform_get_headroom_on_veth: PortId is NULL "},
        {"set, no such port", NONE, nullptr, stranger, 1, 32, 0,
         "wyr_set_headroom_on_veth: Cannot acquire mutable portset handle. Error"},
        {"set, host refuses", NONE, "vmk_PortSetHeadroomLen", set(64), 1, 32, 0,
         "wyr_set_headroom_on_veth: Couldn't enable headroom: portID %P. Err code"},
        {"set, above what the host allows", MUTABLE, nullptr, set(300), 1, 32, 0, "Couldn't enable headroom"},
        {"set, read-back refused", NONE, "vmk_PortGetHeadroomLen", set(64), 0, 64, 0,
         "wyr_set_headroom_on_veth: Couldn't retrieve headroom: portID %P. Err code"},
        {"get, host refuses", MUTABLE, "vmk_PortGetHeadroomLen", get, 1, 32, 0,
         "kr_platform_get_headroom_on_veth: Couldn't retrieve headroom: portID %P. Err code"},
    };
    // Becomes the number passed to port, so each row's port gets a different one.
    uint8_t last = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // For the mutable rows the port is made unconnected, because the call has to happen inside
        // its connect. The other rows need a connected port.
        vmk_PortID p = port(VMKSIM_PORT_VNIC, c.name, last++, c.held != MUTABLE);
        ASSERT_EQ(vmk_PortSetHeadroomLen(p, 32), VMK_OK);
        // Taken after the setup, so that the search covers just what this row logs from here on.
        size_t before = vmksim_LogText("rq9v").size();
        int rc = -5;
        uint32_t read = 0;
        auto run = [&] {
            // The failure is armed directly before the call. Armed earlier, it could be used up by
            // the setup or by the connect around the hook.
            if (c.fail != nullptr) vmksim_FailNext(c.fail, VMK_FAILURE);
            rc = c.call(&p, &read);
        };
        if (c.held == NONE) {
            run();
        } else if (c.held == MUTABLE) {
            log.in_port_hook = [&](uint32_t state, wyr_port_state_t *) {
                // State 0 limits the call to the connect, where the handle is held mutably.
                if (state == 0) run();
            };
            ASSERT_EQ(vmksim_PortConnect(p), VMK_OK);
            log.in_port_hook = nullptr;
        } else {
            log.in_list_hook = [&](uint32_t) { run(); };
            ASSERT_EQ(vmksim_PortInject(p, {frame(1)}), VMK_OK);
            log.in_list_hook = nullptr;
        }
        // Cleared before the test reads the headroom itself, so that an unused failure cannot hit
        // that read instead.
        vmksim_FailClear();
        EXPECT_EQ(rc, c.expect);
        EXPECT_EQ(read, c.expect_read);
        uint32_t host = 0;
        ASSERT_EQ(vmk_PortGetHeadroomLen(p, &host), VMK_OK);
        EXPECT_EQ(host, c.expect_host);
        std::string want = c.expect_log;
        // The port id is known at run time only, so the table has %P in its place and the number
        // is filled in here.
        if (size_t at = want.find("%P"); at != std::string::npos) want.replace(at, 2, std::to_string(p));
        std::string text = vmksim_LogText("rq9v").substr(before);
        EXPECT_NE(text.find(want), std::string::npos) << text;
    }
    rq9v::kr_debug_print_wyr_portset = word;
}

TEST_F(Portset, TheHostStatusNeedsAMessageAndASwitchAndNamesTheStatus)
{
    const uint32_t word = rq9v::kr_debug_print_wyr_portset;
    rq9v::kr_debug_print_wyr_portset |= rq9v::DBG_TRACE;
    struct Case {
        const char *name;
        bool with_switch;
        const char *fail;   // the host call refused once, or null
        uint32_t status;
        const char *message;
        int expect;
        const char *expect_log;
    };
    const Case cases[] = {
        {"no switch", false, nullptr, 0, "Up", 0xbad0001, "PLFMESX_INTERNAL_ERR wyr_set_dvs_host_status: cb. DVS not created"},
        {"no message", true, nullptr, 0, nullptr, 0xbad0001, "PLFMESX_INV_PARAMS: wyr_set_dvs_host_status: info is NULL"},
        {"host refuses", true, "vmk_DVSSetHostStatus", 1, "lost", 0xbad0001,
         "PLFMESX_VMW_ERR wyr_set_dvs_host_status: dvs_status[1] Error: "},
        {"ok", true, nullptr, 0, "Up", 0, "wyr_set_dvs_host_status: Set host to ok with VC msg: Up"},
        {"degraded", true, nullptr, 1, "Unable to communicate with DOV", 0,
         "Set host to degraded with VC msg: Unable to communicate with DOV"},
        {"down", true, nullptr, 2, "gone", 0, "Set host to down with VC msg: gone"},
        {"unknown", true, nullptr, 7, "what", 0, "Set host to ?? with VC msg: what"},
    };
    // What the host is expected to hold, as status and message. It stands at "none" until a row
    // succeeds.
    std::string last = "none";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The switch is made once, by the first row that needs it.
        if (c.with_switch && vmksim_Portsets().empty()) create_switch();
        size_t before = vmksim_LogText("rq9v").size();
        if (c.fail != nullptr) vmksim_FailNext(c.fail, VMK_FAILURE);
        EXPECT_EQ(wyr_set_dvs_host_status(c.status, c.message), c.expect);
        vmksim_FailClear();
        std::string text = vmksim_LogText("rq9v").substr(before);
        EXPECT_NE(text.find(c.expect_log), std::string::npos) << text;
        uint32_t status = 0;
        std::string message;
        // Changes only when the row succeeds, so a refused call has to leave the host's record
        // alone. After "host refuses" it is still "none", after "ok" it is "0 Up" and after
        // "degraded" it starts with 1.
        if (c.expect == 0) last = std::to_string(c.status) + " " + c.message;
        std::string now = vmksim_DVSHostStatus("dvs0", &status, &message) ? std::to_string(status) + " " + message : "none";
        EXPECT_EQ(now, last) << "the host holds the last status it took";
    }
    rq9v::kr_debug_print_wyr_portset = word;
}

// ---- Query, reserve, switch status --------------------------------------------------------------------

TEST_F(Portset, TheUplinkPolicyQueryNeedsRoomForThirtyTwoNames)
{
    create_switch();
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    char names[32][32];
    // One slot short of the 32 needed. The query then returns VMK_OK, but the data path is not
    // asked.
    wyr_port_query_t q{vm, 0, 0, names, 31};
    log.take_calls();
    EXPECT_EQ(rq9v::kr_netif_query(nullptr, VMK_PORTSET_QUERY_UPLINK_POLICY, &q), VMK_OK);
    EXPECT_TRUE(log.take_calls().empty());
    q.slots = 32;
    EXPECT_EQ(rq9v::kr_netif_query(nullptr, VMK_PORTSET_QUERY_UPLINK_POLICY, &q), VMK_OK);
    EXPECT_EQ(log.take_calls(), std::vector<std::string>{"query " + std::to_string(vm) + " 1064"});
    // With 32 slots the data path's answer comes back in the caller's own record.
    EXPECT_EQ(q.uplink_count, 2u);
    // A missing record is tolerated like one that is too small, whereas an unknown query kind on
    // the next line is an error.
    EXPECT_EQ(rq9v::kr_netif_query(nullptr, VMK_PORTSET_QUERY_UPLINK_POLICY, nullptr), VMK_OK);
    EXPECT_EQ(rq9v::kr_netif_query(nullptr, 7, &q), 0xbad0001u);
    // Reserving and unreserving a port are accepted without a portset and need no earlier step.
    EXPECT_EQ(rq9v::ps_ops.portReserve(nullptr, vm), VMK_OK);
    EXPECT_EQ(rq9v::ps_ops.portUnreserve(nullptr, vm), VMK_OK);
}

TEST_F(Portset, SwitchStatusNeedsASwitchAndAKnownValue)
{
    // Even a valid status is refused while there is no switch to apply it to.
    EXPECT_EQ(kr_platform_set_switch_status(0), -1);
    create_switch();
    for (uint32_t s : {0u, 1u, 2u}) EXPECT_EQ(kr_platform_set_switch_status(s), 0) << s;
    EXPECT_EQ(kr_platform_set_switch_status(3), -1);
}

// ---- The port map ----------------------------------------------------------------------------------------

TEST_F(Portset, ThePortMapKeepsEveryConnectAndMarksWhatThisProcessorHolds)
{
    ASSERT_TRUE(rq9v::portmap_add(0x5000, false, "7", "first"));
    // The same id is added again instead of being rejected or replacing the first entry. The two
    // differ in kind, port number and name, so later lookups show which one answered.
    ASSERT_TRUE(rq9v::portmap_add(0x5000, true, nullptr, "second"));
    char name[64];
    EXPECT_EQ(wyr_get_port_client_name(0x5000, name, 8), 0u);
    EXPECT_STREQ(name, "first");
    // Locking gives 1 when the id is in the map and 0 when it is not. The 3 is the handle type to
    // record.
    EXPECT_EQ(rq9v::wyr_lock_port(0x5000, 3), 1);
    EXPECT_EQ(rq9v::wyr_lock_port(0x5001, 3), 0);
    // The consistency check reports what this processor holds, only that.
    size_t before = vmksim_LogText("rq9v").size();
    kr_platform_assert_portmap_lock();
    std::string text = vmksim_LogText("rq9v").substr(before);
    // The message prints the id in decimal: 0x5000 is 20480.
    EXPECT_NE(text.find("portID 20480 is holding the portset handle type 3. Unexpected!"), std::string::npos) << text;
    // Makes the entry look as if another processor held it. The check then has nothing to report
    // and the log must not grow.
    rq9v::portmap.next->hdl_cpu = rq9v::wyr_get_pcpuid() + 1;
    before = vmksim_LogText("rq9v").size();
    kr_platform_assert_portmap_lock();
    EXPECT_EQ(vmksim_LogText("rq9v").size(), before);
    rq9v::wyr_unlock_port(0x5000);
    // The unlock resets both entries with this id to type 1, not just the first one found.
    EXPECT_EQ(rq9v::portmap.next->hdl_type, 1u);
    EXPECT_EQ(rq9v::portmap.next->next->hdl_type, 1u);
    // One disconnect frees the first connected only.
    rq9v::portmap_remove(0x5000);
    uint32_t type = 9;
    // The answers now come from the second entry: it was added as physical, which is type 0, and
    // without a port number, so that lookup gives null.
    EXPECT_EQ(wyr_get_port_type(0x5000, &type), 0u);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(wyr_get_dvportid(0x5000), nullptr);
    EXPECT_EQ(rq9v::wyr_set_vlan_group(0x5000, 77), 0u);
    EXPECT_EQ(rq9v::wyr_set_vlan_group(0x5001, 77), 0xbad0003u);
    rq9v::portmap_remove(0x5000);
    // The second removal takes the last entry, and the id is unknown again: an error, with type 2
    // written.
    EXPECT_EQ(wyr_get_port_type(0x5000, &type), 0xbad0003u);
    EXPECT_EQ(type, 2u);
}

}  // namespace
