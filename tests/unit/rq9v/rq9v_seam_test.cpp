// rq9v between the host's portset and the data path's switch hooks: the
// host's operations reach the hooks with the records the data path reads,
// received lists go to the list hook (or frame by frame) and refused frames
// are released, frames sent out of a port reach it or are counted as
// refused, and injected frames enter the switch from the helper world.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dravik.h"
#include "rq9v.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace {

// Filled by the hooks and read by the tests. The vectors keep copies of the records, so a test can
// look at them after the hook has returned, and calls keeps the order across different hooks.
struct HookLog {
    std::vector<std::string> calls;
    std::vector<wyr_port_state_t> states;
    std::vector<wyr_link_rec_t> links;
    std::vector<wyr_mac_update_t> macs;
    std::vector<bool> hdl_types;   // wyr_get_curr_hdl_type of the port as expected, in each port-state call
    // What list_receive answers. At 0 the hook takes the frames into kept; at any other value it
    // leaves them in the list, and releasing them falls to rq9v.
    int list_result = 0;
    std::mutex kept_m;   // the helper world hands injected frames in
    vmk_PktListInternal kept;
    uint32_t per_packet = 0;
    std::string last_uuid;
};
// The hooks are plain functions with no argument that leads back to the fixture, so they find its
// log here. SetUp sets it before the module starts.
HookLog *g = nullptr;

int switch_state(uint32_t state, wyr_switch_rec_t *rec)
{
    g->calls.push_back("switch " + std::to_string(state) + " " + rec->switch_name);
    return 0;
}
// In the sequence the activation test expects, state 0 is a connect, 2 a link up, 3 a disable and
// 1 a disconnect. The handle type is compared here, while the host's operation is still running,
// and the result is checked at the end of the test.
int port_state(uint32_t state, wyr_port_state_t *rec)
{
    g->calls.push_back("port " + std::to_string(state));
    g->states.push_back(*rec);
    // A disconnected port has left the port map already: it reads as not held.
    g->hdl_types.push_back(wyr_get_curr_hdl_type(rec->port_id) == (state == 1 ? 1u : 3u));
    return 0;
}
// Reads data as a terminated string whatever op is. That fits operation 13, the VM UUID change,
// which is the one these tests cause.
int port_data(uint32_t op, uint32_t, void *data, uint32_t *)
{
    g->calls.push_back("data " + std::to_string(op));
    g->last_uuid = static_cast<const char *>(data);
    return 0;
}
void link_change(wyr_link_rec_t *rec)
{
    g->calls.push_back("link");
    g->links.push_back(*rec);
}
int notify_up(wyr_mac_update_t *rec)
{
    g->calls.push_back("up");
    g->macs.push_back(*rec);
    return 0;
}
// The frame-by-frame way in, used after wyr_scheduler_per_packet. Appending to kept is what takes
// the packet over, so the append and the answer 0 belong together.
int veth_recv(uint32_t, void *pkt, uint32_t)
{
    g->per_packet++;
    vmk_PktListAppendPkt(&g->kept, static_cast<vmk_PktHandle *>(pkt));
    return 0;
}
// A non-zero answer must leave the list as it came, since the packets still in it are then rq9v's
// to release. Handle type 2 is expected here, against 3 in the port-state calls for a port that is
// still held.
int list_receive(uint32_t port, void *list, uint32_t kind)
{
    g->calls.push_back("list " + std::to_string(kind));
    EXPECT_EQ(wyr_get_curr_hdl_type(port), 2u);
    std::lock_guard<std::mutex> l(g->kept_m);
    if (g->list_result == 0) vmk_PktListAppend(&g->kept, static_cast<vmk_PktList>(list));
    return g->list_result;
}
// Brackets the host's events: 1 comes before a switch, port-state or link call and 0 after it. The
// MAC calls and data operation 13 come outside the brackets.
int async_event(uint32_t v)
{
    g->calls.push_back("async " + std::to_string(v));
    return 0;
}
void zero_mac(uint32_t) { g->calls.push_back("zero mac"); }
void non_zero_mac(uint32_t) { g->calls.push_back("mac"); }
uint32_t set_max(int32_t n)
{
    g->calls.push_back("max " + std::to_string(n));
    return 0;
}

// Filled by position, so an entry that moves lands in another hook's slot. Slots 0, 2 and 9 to 11
// are empty, which means these tests also run rq9v with hooks it has to do without.
const wyr_switch_hooks_t kHooks = {nullptr,   switch_state, nullptr,  port_state, port_data,   link_change,
                                   notify_up, veth_recv,    list_receive, nullptr, nullptr,  nullptr,
                                   async_event, zero_mac,   non_zero_mac, set_max};

// Starts the module and registers the hooks, but makes no switch: each test that needs one creates
// portset dvs0 itself, because one of them must first set the host to refuse a port count.
class Rq9v : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list has to be initialised before a hook can append to it.
        vmk_PktListInit(&log.kept);
        g = &log;
        ASSERT_EQ(rq9v_module_start(), 0);
        ASSERT_EQ(wyr_register_switch_hooks(&kHooks), 0);
    }
    void TearDown() override
    {
        // The portsets go while the hooks are still registered and g is still set, because taking
        // ports down calls back into the hooks.
        for (const std::string &ps : vmksim_Portsets()) vmksim_PortsetDestroy(ps);
        vmk_PktListReleaseAllPkts(&log.kept);
        EXPECT_EQ(wyr_unregister_switch_hooks(), 0);
        EXPECT_EQ(rq9v_module_stop(), 0);
        // A packet that some path of the test failed to release shows up here. The packets in kept
        // are released beforehand so that they do not count.
        EXPECT_EQ(vmksim_PktLiveCount(), 0u);
        // One test switches to frame-by-frame delivery; this puts list delivery back for the tests
        // that follow.
        wyr_scheduler_per_packetlist();
        g = nullptr;
    }
    // Needs portset dvs0 to exist. The argument last becomes the final byte of the MAC, by which
    // the tests recognise the port, and up = false leaves the port created but neither connected
    // nor enabled.
    vmk_PortID port(vmksim_PortKind kind, const char *name, uint8_t last, bool up = true)
    {
        vmksim_PortSpec spec;
        spec.kind = kind;
        spec.clientName = name;
        spec.mac[0] = 0x00;
        spec.mac[1] = 0x50;
        spec.mac[5] = last;
        spec.dvPortID = "12";
        spec.vmUUID = "4211aa";
        vmk_PortID id = 0;
        // EXPECT and not ASSERT, since the fatal form can only be used in functions that return
        // void.
        EXPECT_EQ(vmksim_PortCreate("dvs0", spec, &id), VMK_OK);
        if (up) {
            EXPECT_EQ(vmksim_PortConnect(id), VMK_OK);
            EXPECT_EQ(vmksim_PortEnable(id), VMK_OK);
        }
        return id;
    }
    HookLog log;
};

std::vector<uint8_t> frame(uint8_t fill) { return std::vector<uint8_t>(64, fill); }

TEST_F(Rq9v, ActivationAndPortEventsReachTheHooksWithTheirRecords)
{
    ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
    EXPECT_EQ(vmksim_PortsetCreate("dvs1", RQ9V_PORTSET_CLASS), VMK_EXISTS);   // one switch only
    EXPECT_STREQ(wyr_get_portset_id(), "dvs0");
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "web01.eth0", 1);
    vmk_PortID up = port(VMKSIM_PORT_UPLINK, "vmnic2", 9);
    ASSERT_EQ(vmksim_PortSetLink(up, {VMK_LINK_STATE_DOWN, 10000, VMK_LINK_DUPLEX_FULL}), VMK_OK);
    ASSERT_EQ(vmksim_PortUpdate(vm, VMK_PORT_UPDATE_VMUUID, nullptr), VMK_OK);
    ASSERT_EQ(vmksim_PortDisable(vm), VMK_OK);
    ASSERT_EQ(vmksim_PortDisconnect(vm), VMK_OK);
    ASSERT_EQ(vmksim_PortsetDestroy("dvs0"), VMK_OK);

    // Compared as one sequence, so an extra, missing or reordered hook call fails the test.
    const std::vector<std::string> calls = {
        "max 300", "async 1", "switch 0 dvs0", "async 0",
        // the virtual NIC: connect, its MAC, link up
        "async 1", "port 0", "async 0", "mac", "up", "async 1", "port 2", "async 0",
        // the uplink: connect, link up with its MAC, then its link going down
        "async 1", "port 0", "async 0", "async 1", "port 2", "async 0", "up", "async 1", "link", "async 0",
        "data 13", "async 1", "port 3", "async 0", "async 1", "port 1", "async 0",
        // the destroy takes the uplink down and away, then the switch
        "async 1", "port 3", "async 0", "async 1", "port 1", "async 0", "async 1", "switch 1 dvs0", "async 0"};
    EXPECT_EQ(log.calls, calls);
    // The indexes follow the port calls above: 0 and 1 are the virtual NIC's connect and link up,
    // 2 and 3 the uplink's, 4 and 5 the NIC's disable and disconnect.
    ASSERT_GE(log.states.size(), 5u);
    // A virtual NIC is reported without its client name at connect, with it at link up.
    EXPECT_EQ(log.states[0].port_id, vm);
    EXPECT_EQ(log.states[0].port_type, WYR_PORT_TYPE_VIRTUAL);
    EXPECT_STREQ(log.states[0].client_name, "");
    EXPECT_STREQ(log.states[1].client_name, "web01.eth0");
    EXPECT_STREQ(log.states[1].vm_uuid, "4211aa");
    EXPECT_EQ(log.states[2].port_type, WYR_PORT_TYPE_PHYSICAL);
    EXPECT_STREQ(log.states[2].client_name, "vmnic2");
    EXPECT_STREQ(log.states[3].vm_uuid, "");
    EXPECT_EQ(log.states[5].mac[5], 1);   // disconnect carries the accepted MAC
    for (bool t : log.hdl_types) EXPECT_TRUE(t);
    ASSERT_EQ(log.macs.size(), 2u);
    // The host holds the port id as the text "12"; the record carries it as a number.
    EXPECT_EQ(log.macs[0].dv_port_id, 12u);
    EXPECT_STREQ(log.macs[0].client_name, "web01.eth0");
    EXPECT_EQ(log.macs[1].mac[5], 9);
    ASSERT_EQ(log.links.size(), 1u);
    // Link state 2 is down, as wyr_get_port_link_state also reports it, and duplex 1 stands for
    // the full duplex set above.
    EXPECT_EQ(log.links[0].link_state, 2u);
    EXPECT_EQ(log.links[0].duplex, 1u);
    EXPECT_EQ(log.links[0].speed, 10000u);
    EXPECT_EQ(log.last_uuid, "4211aa");
}

TEST_F(Rq9v, AHostRefusingThreeHundredPortsGetsTwoHundredSixteen)
{
    // Must come before the portset is created, as the limit is settled during creation. With max
    // 216 as the first call, the hook hears just the count the host accepted and not the 300 tried
    // before it.
    vmksim_PortsetRefuseMaxPorts(300);
    ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
    EXPECT_EQ(log.calls.front(), "max 216");
}

TEST_F(Rq9v, UplinksGetTheirCapabilitiesAndAreUnblockedAtLinkUp)
{
    ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
    vmk_PortID up = port(VMKSIM_PORT_UPLINK, "vmnic0", 5);
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(up, &info));
    EXPECT_FALSE(info.blocked);
    EXPECT_EQ(info.devCaps, 0xbc032bu);
    // Starts at a value that no answer below uses, so the 0 is known to have been written.
    uint32_t type = 9;
    EXPECT_EQ(wyr_get_port_type(up, &type), 0u);
    EXPECT_EQ(type, 0u);
    // An unknown port gives an error code and still writes a type, 2.
    EXPECT_EQ(wyr_get_port_type(0x1234, &type), 0xbad0003u);
    EXPECT_EQ(type, 2u);
    char buf[64];
    ASSERT_EQ(wyr_get_port_device_type(up, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Physical NIC");
    ASSERT_EQ(wyr_get_port_name(up, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "vmnic0");
    EXPECT_EQ(wyr_get_port_link_state(up), 1u);
    ASSERT_EQ(vmksim_PortSetLink(up, {VMK_LINK_STATE_DOWN, 1000, VMK_LINK_DUPLEX_FULL}), VMK_OK);
    EXPECT_EQ(wyr_get_port_link_state(up), 2u);
    EXPECT_EQ(wyr_get_port_speed(up), 1000);
    // The last argument chooses the operation: 1 reads the MTU and 0 sets it. The read after the
    // set returns 9000 in place of 1500.
    EXPECT_EQ(wyr_vmw_uplink_mtu(up, 0, 1), 1500);
    EXPECT_EQ(wyr_vmw_uplink_mtu(up, 9000, 0), 0);
    EXPECT_EQ(wyr_vmw_uplink_mtu(up, 0, 1), 9000);
    // Duplex 4 is out of range and refused, while 3 is accepted and reaches the host as automatic
    // duplex.
    EXPECT_EQ(wyr_set_port_speed_duplex_autoneg(up, 100, 4), -1);
    EXPECT_EQ(wyr_set_port_speed_duplex_autoneg(up, 100, 3), 0);
    ASSERT_TRUE(vmksim_PortGetInfo(up, &info));
    EXPECT_EQ(info.link.duplex, VMK_LINK_DUPLEX_AUTO);
    uint8_t mac[6];
    ASSERT_EQ(kr_netif_get_mac(up, mac), 0u);
    EXPECT_EQ(mac[5], 5);
    // The same unknown port gives a different code here than from wyr_get_port_type, so callers
    // cannot compare against one shared value.
    EXPECT_EQ(kr_netif_get_mac(0x1234, mac), 0xbad0001u);
}

TEST_F(Rq9v, ReceivedListsGoToTheDataPathAndRefusedFramesAreReleased)
{
    ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    // Drops the calls made while the port came up, so that the comparison below sees the receive
    // call alone. Two frames injected together make one list call.
    log.calls.clear();
    ASSERT_EQ(vmksim_PortInject(vm, {frame(1), frame(2)}), VMK_OK);
    EXPECT_EQ(log.calls, std::vector<std::string>{"list 2"});
    EXPECT_EQ(vmk_PktListGetCount(&log.kept), 2u);
    // The data path now refuses the list. The count in kept stays at 2, and the live packet check
    // in TearDown proves that frame 3 was released.
    log.list_result = -1;
    ASSERT_EQ(vmksim_PortInject(vm, {frame(3)}), VMK_OK);
    EXPECT_EQ(vmk_PktListGetCount(&log.kept), 2u);   // released by rq9v, not kept
    wyr_scheduler_per_packet();
    ASSERT_EQ(vmksim_PortInject(vm, {frame(4), frame(5), frame(6)}), VMK_OK);
    // Three frames make three hook calls, and kept grows from 2 to 5.
    EXPECT_EQ(log.per_packet, 3u);
    EXPECT_EQ(vmk_PktListGetCount(&log.kept), 5u);
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(vm, &info));
    // The port's drop counter stays at 0 even though frame 3 was refused.
    EXPECT_EQ(info.rxDropped, 0u);
}

TEST_F(Rq9v, TransmittedFramesReachThePortOrAreCountedAsRefused)
{
    ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    vmk_PortID down = port(VMKSIM_PORT_VNIC, "b", 2, false);
    // The counters are compared as absolute numbers below, so they start from zero here. Clearing
    // also stamps the time that is checked further down.
    ASSERT_EQ(wyr_clear_pkt_stats(), 0);
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    for (uint8_t i = 0; i < 3; i++) vmk_PktListAppendPkt(&list, vmksim_PktCreate(frame(i).data(), 64, 64, 0));
    EXPECT_EQ(wyr_transmit_packet_list(vm, &list), 0u);
    EXPECT_EQ(vmksim_PortCollect(vm).size(), 3u);
    // An inactive port drops the list without counting it.
    vmk_PktListAppendPkt(&list, vmksim_PktCreate(frame(7).data(), 64, 64, 0));
    // The answer is 0 although the frame is dropped, so a caller cannot learn of the drop from the
    // return value.
    EXPECT_EQ(wyr_transmit_packet_list(down, &list), 0u);
    EXPECT_EQ(vmk_PktListGetCount(&list), 0u);
    // One packet to a port the host does not know: refused, released, counted.
    EXPECT_EQ(wyr_transmit_packet(0x1234, vmksim_PktCreate(frame(8).data(), 64, 64, 0)), -1);
    EXPECT_EQ(wyr_transmit_packet(down, vmksim_PktCreate(frame(8).data(), 64, 64, 0)), -1);
    wyr_pkt_stats_t stats;
    ASSERT_EQ(wyr_get_pkt_stats(&stats), 0);
    // One refusal for the unknown port and one for the inactive port. The list dropped earlier on
    // that same inactive port is not in tx_port_disabled, or it would read 2.
    EXPECT_EQ(stats.tx_port_invalid, 1u);
    EXPECT_EQ(stats.tx_port_disabled, 1u);
    EXPECT_EQ(stats.tx_other, 0u);
    EXPECT_NE(stats.cleared.sec, 0);
    EXPECT_EQ(wyr_get_pkt_stats(nullptr), -1);
}

TEST_F(Rq9v, InjectedFramesEnterTheSwitchFromTheHelperWorld)
{
    ASSERT_EQ(vmksim_PortsetCreate("dvs0", RQ9V_PORTSET_CLASS), VMK_OK);
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    std::vector<uint8_t> f = frame(0x5a);
    // Returns 1 when the frame was queued and 0 when it was not. Delivery happens later in another
    // world, which is why the test polls below.
    EXPECT_EQ(wyr_queue_input_packet(vm, f.data(), 64, 3972), 1u);
    std::vector<uint8_t> big(2049, 1);
    EXPECT_EQ(wyr_queue_input_packet(vm, big.data(), 2049, 0), 0u);   // longer than a request holds
    EXPECT_EQ(wyr_queue_input_packet(vm, big.data(), 2048, 0), 1u);
    // Takes the lock for one look at a time. Holding it while sleeping would block the list hook
    // that the loop is waiting for.
    auto kept = [&] {
        std::lock_guard<std::mutex> l(log.kept_m);
        return vmk_PktListGetCount(&log.kept);
    };
    // Waits one second at most, 200 rounds of 5 ms.
    for (int i = 0; i < 200 && kept() < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> l(log.kept_m);
    ASSERT_EQ(vmk_PktListGetCount(&log.kept), 2u);
    // The frame queued first comes out first: 64 bytes with VLAN 3972, carrying the port as its
    // source, as if it had been received there.
    vmk_PktHandle *p = vmk_PktListGetFirstPkt(&log.kept);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 64u);
    EXPECT_EQ(vmk_PktVlanIDGet(p), 3972);
    EXPECT_EQ(vmk_PktSrcPortIDGet(p), vm);
    EXPECT_EQ(vmk_PktFrameMappedPointerGet(p)[10], 0x5a);
}

TEST_F(Rq9v, LayerTwoDeviceNames)
{
    struct Case {
        const char *name;
        uint32_t expect;
    };
    // The suffix 8 passes while 9 and 10 fail, so the number has an upper bound. Letters after the
    // prefix fail too. The last two names differ only in how many zeros they have, which pins a
    // limit on length and not on value.
    const Case cases[] = {
        {"_$none$l2", 1}, {"_$none$l28", 1}, {"_$none$l29", 0}, {"_$none$l210", 0}, {"_$none$l2a", 0},
        {"_$none$L2VNS", 0}, {"_$none$l2000000000000000000000", 1}, {"_$none$l20000000000000000000000", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wyr_is_plessor(c.name), c.expect);
    }
}

TEST_F(Rq9v, ASecondHookTableIsRefused)
{
    // SetUp has already registered this table, and even the same one is refused. The unregister in
    // TearDown still succeeds, so the first registration survives both attempts.
    EXPECT_EQ(wyr_register_switch_hooks(&kHooks), -1);
    EXPECT_EQ(wyr_register_switch_hooks(nullptr), -1);
}

}  // namespace

namespace {

TEST_F(Rq9v, StripTakesBytesOffTheFrontMappingThemFirst)
{
    std::vector<uint8_t> f(60);
    for (size_t i = 0; i < f.size(); i++) f[i] = static_cast<uint8_t>(i);
    // Only the first 20 bytes are mapped: the strip of 30 maps them first.
    vmk_PktHandle *p = vmksim_PktCreate(f.data(), 60, 20, 0);
    vmk_PktHandle *clone = nullptr;
    // The clone shares the frame's pieces, so a strip that changed shared data or lengths in place
    // would show in it.
    ASSERT_EQ(vmk_PktClone(p, &clone), VMK_OK);
    ASSERT_EQ(kr_strip_packet(p, 30), 0);
    ASSERT_EQ(vmk_PktFrameLenGet(p), 30u);
    std::vector<uint8_t> got(30);
    vmk_PktCopyBytesOut(got.data(), 30, 0, p);
    EXPECT_EQ(got, std::vector<uint8_t>(f.begin() + 30, f.end()));
    EXPECT_EQ(vmk_PktFrameLenGet(clone), 60u);   // the frame it shared pieces with is untouched
    // One byte more than the 30 left is refused and takes nothing off, as the strip of exactly 30
    // after it shows.
    EXPECT_EQ(kr_strip_packet(p, 31), -1);
    EXPECT_EQ(kr_strip_packet(p, 30), 0);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 0u);
    EXPECT_EQ(kr_strip_packet(nullptr, 0), -1);
    // Both handles need their own release, even with the first packet stripped to nothing.
    vmk_PktRelease(p);
    vmk_PktRelease(clone);
}

}  // namespace
