// rq9v's frame output and injection and the port facts and settings of the
// host: frames sent reach the port or are counted under the host's status,
// injected frames enter the switch from the helper world, and the settings
// follow the handle rule.
#include "rq9v_test_util.h"

using namespace rq9v_test;

namespace {

// The empty subclass gives these tests a suite name of their own; create_switch, port, packet and
// log come from rq9v_test_util.h.
class Intf : public Rq9vTest {};

TEST_F(Intf, TransmittedFramesReachThePortOrAreCountedAsRefused)
{
    create_switch();
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    // The final false leaves this port unconnected, so it is the inactive target for both the list
    // send and the single send below.
    vmk_PortID down = port(VMKSIM_PORT_VNIC, "b", 2, false);
    // The record is cleared first so that the exact counts below belong to this test alone. The
    // clear is also what makes stats.cleared non-zero.
    ASSERT_EQ(wyr_clear_pkt_stats(), 0);
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    for (uint8_t i = 0; i < 3; i++) vmk_PktListAppendPkt(&list, packet(i));
    EXPECT_EQ(wyr_transmit_packet_list(vm, &list), 0u);
    EXPECT_EQ(vmksim_PortCollect(vm).size(), 3u);
    // An inactive port drops the list without counting it.
    vmk_PktListAppendPkt(&list, packet(7));
    EXPECT_EQ(wyr_transmit_packet_list(down, &list), 0u);
    // The list comes back empty although nothing was delivered, so a caller has no packets left to
    // release after sending to an inactive port.
    EXPECT_EQ(vmk_PktListGetCount(&list), 0u);
    EXPECT_EQ(wyr_transmit_packet_list(vm, nullptr), 0u);
    // One packet to a port the host does not know, one to a port that is down.
    EXPECT_EQ(wyr_transmit_packet(0x1234, packet(8)), -1);
    // Sent singly, a packet to the same down port does fail and is counted, unlike the list above.
    // If that list were counted too, tx_port_disabled would read 2 instead of 1.
    EXPECT_EQ(wyr_transmit_packet(down, packet(8)), -1);
    EXPECT_EQ(wyr_transmit_packet(vm, packet(9)), 0);
    wyr_pkt_stats_t stats;
    ASSERT_EQ(wyr_get_pkt_stats(&stats), 0);
    EXPECT_EQ(stats.tx_port_invalid, 1u);
    EXPECT_EQ(stats.tx_port_disabled, 1u);
    EXPECT_EQ(stats.tx_other, 0u);
    EXPECT_NE(stats.cleared.sec, 0);
    EXPECT_NE(stats.tx_last[1].sec, 0);
    // No send here failed in the third way, so its time stays at the zero the clear left. A zero
    // stamp thus means that nothing was dropped for that reason since the clear.
    EXPECT_EQ(stats.tx_last[2].sec, 0);
    EXPECT_EQ(wyr_get_pkt_stats(nullptr), -1);
}

TEST_F(Intf, EachRefusalIsCountedUnderItsStatus)
{
    // Counter and stamp are raw positions in the record, so the test fixes its memory layout as
    // well as the choice of counter. The stamp is the counter plus one in each row, because time
    // value 0 belongs to the clear.
    struct Case {
        bool tx;
        VMK_ReturnStatus status;
        size_t counter;   // u64 index in the record
        size_t stamp;     // index of the time value (16 bytes each) after the 8 counters
    };
    // VMK_NOT_READY and VMK_NOT_FOUND appear for both directions, which shows that the tx flag and
    // the status together choose the counter: VMK_NOT_READY goes to 0 when sending and to 5 when
    // receiving.
    const Case cases[] = {
        {true, VMK_NOT_READY, 0, 1},      {true, VMK_NOT_FOUND, 1, 2},   {true, VMK_NO_RESOURCES, 2, 3},
        {true, VMK_NOT_SUPPORTED, 3, 4},  {true, VMK_FAILURE, 4, 5},     {false, VMK_NOT_READY, 5, 6},
        {false, VMK_NOT_FOUND, 6, 7},     {false, VMK_NO_MEMORY, 7, 8},
    };
    // That is 64 bytes of counters and 144 bytes of times, 208 in all, which is why 26 words of 8
    // bytes take the whole record below.
    static_assert(sizeof(wyr_pkt_stats_t) == 8 * 8 + 9 * 16);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.counter);
        // Without a clear for each row, the counters and stamps of earlier rows would still be set
        // and the checks for zero would fail.
        ASSERT_EQ(wyr_clear_pkt_stats(), 0);
        rq9v::count_drop(c.tx, c.status, 0);   // nothing dropped, nothing counted
        rq9v::count_drop(c.tx, c.status, 3);
        uint64_t words[26];
        ASSERT_EQ(wyr_get_pkt_stats(words), 0);
        for (size_t i = 0; i < 8; i++) EXPECT_EQ(words[i], i == c.counter ? 3u : 0u) << i;
        // A time value spans two words and the first one is tested. For the VMK_FAILURE row,
        // words[4] must be 3 and words[8 + 2 * 5], which is words[18], must be the one drop stamp
        // that is set.
        for (size_t t = 1; t < 9; t++) EXPECT_EQ(words[8 + 2 * t] != 0, t == c.stamp) << t;
        EXPECT_NE(words[8], 0u);   // the clear's time
    }
}

TEST_F(Intf, InjectedFramesEnterTheSwitchFromTheHelperWorld)
{
    create_switch();
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    std::vector<uint8_t> f = frame(0x5a);
    // The 1 means that the request was queued, not that the frame arrived, so delivery is awaited
    // further down. The 3972 is the VLAN id, read back from the delivered packet.
    EXPECT_EQ(wyr_queue_input_packet(vm, f.data(), 64, 3972), 1u);
    std::vector<uint8_t> big(2049, 1);
    EXPECT_EQ(wyr_queue_input_packet(vm, big.data(), 2049, 0), 0u);   // longer than a request holds
    // One byte less than the refused frame fits, so the limit is 2048 bytes inclusive.
    EXPECT_EQ(wyr_queue_input_packet(vm, big.data(), 2048, 0), 1u);
    EXPECT_EQ(wyr_queue_input_packet(vm, nullptr, 64, 0), 0u);
    // Two of the four calls were accepted, so exactly two frames are expected. They arrive through
    // the helper world, which is why the test polls first and then walks log.kept under log.m.
    ASSERT_TRUE(eventually([&] { return log.kept_count() == 2; }));
    std::lock_guard<std::mutex> l(log.m);
    vmk_PktHandle *p = vmk_PktListGetFirstPkt(&log.kept);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 64u);
    EXPECT_EQ(vmk_PktVlanIDGet(p), 3972);
    EXPECT_EQ(vmk_PktSrcPortIDGet(p), vm);
    EXPECT_EQ(vmk_PktFrameMappedPointerGet(p)[10], 0x5a);
    EXPECT_EQ(vmk_PktFrameLenGet(p->next), 2048u);
}

TEST_F(Intf, AnInjectionTheSwitchRefusesIsCountedAndReleased)
{
    create_switch();
    vmk_PortID down = port(VMKSIM_PORT_VNIC, "b", 2, false);   // made, not connected
    ASSERT_EQ(wyr_clear_pkt_stats(), 0);
    std::vector<uint8_t> f = frame(1);
    // Queueing succeeds for both ports, the unconnected and the unknown one. The refusal comes
    // later, when the helper world tries to hand the frame to the switch.
    EXPECT_EQ(wyr_queue_input_packet(down, f.data(), 64, 0), 1u);
    EXPECT_EQ(wyr_queue_input_packet(0x1234, f.data(), 64, 0), 1u);   // no portset for it
    // The counter alone is not enough to wait for: it can reach 1 while the second request is
    // still queued or running. An empty helper queue as well makes the check of live packets below
    // free of that race.
    ASSERT_TRUE(eventually([] {
        wyr_pkt_stats_t s;
        wyr_get_pkt_stats(&s);
        return s.in_port_disabled == 1 && rq9v::helper_count() == 0;
    }));
    EXPECT_EQ(vmksim_PktLiveCount(), 0u);
}

TEST_F(Intf, TheEightThousandOneHundredNinetySecondInjectionIsTheLast)
{
    create_switch();
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    // With the data path refusing each frame, none of the 8192 injected packets is kept in the log
    // and rq9v releases them.
    log.list_result = -1;
    std::vector<uint8_t> f = frame(1);
    // The stall keeps the queue from draining while it is filled, so the loop reaches the limit
    // exactly and the next call is the first one over it.
    vmksim_HelperStall(rq9v::helper, true);
    for (uint32_t i = 0; i < rq9v::kHelperMax; i++) ASSERT_EQ(wyr_queue_input_packet(vm, f.data(), 64, 0), 1u) << i;
    EXPECT_EQ(wyr_queue_input_packet(vm, f.data(), 64, 0), 0u);
    vmksim_HelperStall(rq9v::helper, false);
    // The count has to come back to 0, which also shows that the refused injection did not leave
    // itself counted.
    EXPECT_TRUE(eventually([] { return rq9v::helper_count() == 0; }));
}

TEST_F(Intf, StripTakesBytesOffTheFrontMappingThemFirst)
{
    std::vector<uint8_t> f(60);
    // Each byte equals its own offset, so the content left after the strip tells how many bytes
    // were taken and from which end.
    for (size_t i = 0; i < f.size(); i++) f[i] = static_cast<uint8_t>(i);
    // Only the first 20 bytes are mapped: the strip of 30 maps them first.
    vmk_PktHandle *p = vmksim_PktCreate(f.data(), 60, 20, 0);
    vmk_PktHandle *clone = nullptr;
    ASSERT_EQ(vmk_PktClone(p, &clone), VMK_OK);
    // Bytes 0 to 29 go and 30 to 59 stay, crossing the end of the mapped part at byte 20.
    ASSERT_EQ(kr_strip_packet(p, 30), 0);
    ASSERT_EQ(vmk_PktFrameLenGet(p), 30u);
    std::vector<uint8_t> got(30);
    vmk_PktCopyBytesOut(got.data(), 30, 0, p);
    EXPECT_EQ(got, std::vector<uint8_t>(f.begin() + 30, f.end()));
    EXPECT_EQ(vmk_PktFrameLenGet(clone), 60u);   // the frame it shared pieces with is untouched
    // One byte more than the 30 that are left is refused outright. The next call can still take
    // all 30, so the refusal removed nothing, and an empty frame is a valid result.
    EXPECT_EQ(kr_strip_packet(p, 31), -1);
    EXPECT_EQ(kr_strip_packet(p, 30), 0);
    EXPECT_EQ(vmk_PktFrameLenGet(p), 0u);
    EXPECT_EQ(kr_strip_packet(nullptr, 0), -1);
    vmk_PktRelease(p);
    vmk_PktRelease(clone);
}

TEST_F(Intf, AnHvrFrameLeavesByTheManagementPortOfTheSwitch)
{
    // The same packet serves all the calls of this test. Sending does not consume it, on success
    // or on failure, so one release at the end is enough.
    vmk_PktHandle *pkt = packet(0x33);
    EXPECT_EQ(wyr_transmit_platform_hvr_packet(0x1234, pkt), -1);   // no switch
    create_switch();
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    EXPECT_EQ(wyr_transmit_platform_hvr_packet(vm, nullptr), -1);
    EXPECT_EQ(wyr_transmit_platform_hvr_packet(vm, pkt), 0);   // from outside an operation too
    EXPECT_EQ(vmksim_PortCollect(vmksim_PortFind("dvs0", "Management")).size(), 1u);
    // The value -5 is neither of the results the call gives here, so a final 0 proves that the
    // hook ran and that the send worked while the port was already held for the received list.
    int rc = -5;
    log.in_list_hook = [&](uint32_t) { rc = wyr_transmit_platform_hvr_packet(vm, pkt); };
    ASSERT_EQ(vmksim_PortInject(vm, {frame(1)}), VMK_OK);
    log.in_list_hook = nullptr;
    EXPECT_EQ(rc, 0);
    // The earlier collect took its frame away, so the single frame found here is the one sent from
    // inside the hook.
    std::vector<vmksim_Frame> out = vmksim_PortCollect(vmksim_PortFind("dvs0", "Management"));
    ASSERT_EQ(out.size(), 1u);
    // The frame leaves by the management port but still names the virtual NIC as its source.
    EXPECT_EQ(out[0].srcPort, vm);
    EXPECT_EQ(out[0].bytes[0], 0x33);
    vmk_PktRelease(pkt);   // the caller's
}

// ---- Port facts and settings --------------------------------------------------------------------------

TEST_F(Intf, LinkStateSpeedAndDuplexOfUplinksAndOfEveryOtherPort)
{
    create_switch();
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    vmk_PortID up = port(VMKSIM_PORT_UPLINK, "vmnic0", 5);
    // A virtual NIC answers with fixed values: link state 1, speed 1000 and duplex 1. A port id
    // that is not in the map gets the same link state.
    EXPECT_EQ(wyr_get_port_link_state(vm), 1u);
    EXPECT_EQ(wyr_get_port_speed(vm), 1000);
    EXPECT_EQ(wyr_get_port_duplex(vm), 1);
    EXPECT_EQ(wyr_get_port_link_state(0x1234), 1u);   // not in the map: not physical
    // The buffer starts with text in it, so the empty string below shows that the call writes a
    // terminator even when it has no type to report.
    char type[16] = "x";
    wyr_get_port_device_type(0x1234, type, sizeof type);
    EXPECT_STREQ(type, "");
    struct Case {
        vmk_LinkStatus link;
        uint32_t state;
        int32_t duplex;
    };
    // The expected link state is 1 for up, 2 for down and 0 for a value such as 7. Duplex gives 0
    // for the three values named here, full, half and auto, and 1 for the raw values 0 and 3.
    const Case cases[] = {
        {{VMK_LINK_STATE_UP, 10000, VMK_LINK_DUPLEX_FULL}, 1, 0},
        {{VMK_LINK_STATE_DOWN, 1000, VMK_LINK_DUPLEX_HALF}, 2, 0},
        {{VMK_LINK_STATE_UP, 100, 0}, 1, 1},
        {{VMK_LINK_STATE_UP, 100, 3}, 1, 1},
        {{7, 100, VMK_LINK_DUPLEX_AUTO}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link.state * 100 + c.link.duplex);
        ASSERT_EQ(vmksim_PortSetLink(up, c.link), VMK_OK);
        EXPECT_EQ(wyr_get_port_link_state(up), c.state);
        // The speed is passed on unchanged, even from the row whose link is down.
        EXPECT_EQ(wyr_get_port_speed(up), static_cast<int32_t>(c.link.speed));
        EXPECT_EQ(wyr_get_port_duplex(up), c.duplex);
    }
    uint8_t mac[6];
    ASSERT_EQ(kr_netif_get_mac(up, mac), 0u);
    EXPECT_EQ(mac[5], 5);
    EXPECT_EQ(kr_netif_get_mac(0x1234, mac), 0xbad0001u);
}

TEST_F(Intf, SpeedDuplexAndTheVlanGroupOfAnUplink)
{
    create_switch();
    vmk_PortID up = port(VMKSIM_PORT_UPLINK, "vmnic0", 5);
    // The last argument selects the duplex mode: 1 is half and 3 is automatic, while 4 is out of
    // range and refused.
    EXPECT_EQ(wyr_set_port_speed_duplex_autoneg(up, 100, 4), -1);
    EXPECT_EQ(wyr_set_port_speed_duplex_autoneg(up, 100, 3), 0);
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(up, &info));
    EXPECT_EQ(info.link.duplex, VMK_LINK_DUPLEX_AUTO);
    EXPECT_EQ(wyr_set_port_speed_duplex_autoneg(up, 1000, 1), 0);
    ASSERT_TRUE(vmksim_PortGetInfo(up, &info));
    EXPECT_EQ(info.link.duplex, VMK_LINK_DUPLEX_HALF);
    EXPECT_EQ(info.link.speed, 1000u);

    // 512 bytes hold 4096 bits, one for each VLAN id.
    uint8_t bitmap[512] = {};
    EXPECT_EQ(wyr_portset_register_vlan_group_device(0x1234, bitmap), 0xbad0003);
    EXPECT_EQ(wyr_portset_register_vlan_group_device(up, bitmap), 0);
    ASSERT_TRUE(vmksim_PortGetInfo(up, &info));
    // The mask limits the check to the bits that registration must add; whatever else the port's
    // capabilities contain is ignored.
    EXPECT_EQ(info.devCaps & 0x800300u, 0x800300u);
    // A third argument of 0 adds the VLAN and 1 removes it. The caller's bitmap and the host's
    // copy must both show the change.
    EXPECT_EQ(wyr_portset_update_vlan(up, 10, 0, bitmap), 0);
    EXPECT_TRUE(vmk_VLANBitmapGet(bitmap, 10));
    ASSERT_TRUE(vmksim_PortGetInfo(up, &info));
    EXPECT_TRUE(vmk_VLANBitmapGet(info.vlanBitmap, 10));
    // A push the host refuses leaves the bitmap as it was, both ways.
    vmksim_FailNext("vmk_PortUpdateVlan", VMK_FAILURE);
    EXPECT_EQ(wyr_portset_update_vlan(up, 20, 0, bitmap), -1);
    EXPECT_FALSE(vmk_VLANBitmapGet(bitmap, 20));
    vmksim_FailNext("vmk_PortUpdateVlan", VMK_FAILURE);
    EXPECT_EQ(wyr_portset_update_vlan(up, 10, 1, bitmap), -1);
    EXPECT_TRUE(vmk_VLANBitmapGet(bitmap, 10));
    // Without a bitmap the removal still succeeds, but the caller's own bitmap keeps bit 10. That
    // leaves something for the deregistration below to clear.
    EXPECT_EQ(wyr_portset_update_vlan(up, 10, 1, nullptr), 0);
    uint8_t copy[512];
    EXPECT_EQ(wyr_portset_get_vlans(up, bitmap, copy), 0);
    EXPECT_EQ(memcmp(copy, bitmap, 512), 0);
    EXPECT_EQ(wyr_portset_get_vlans(up, nullptr, copy), -1);
    EXPECT_EQ(wyr_portset_deregister_vlan_group_device(up, bitmap), 0);
    EXPECT_FALSE(vmk_VLANBitmapGet(bitmap, 10));
    EXPECT_EQ(wyr_portset_get_vlan_group_size(), 512u);
    EXPECT_EQ(wyr_port_supports_hw_vlan(up, 0), 1);
    // This setting takes no port, so the test switches it off again and does not leave it on for
    // the tests that follow.
    EXPECT_EQ(wyr_force_sw_vlan(), 0);
    EXPECT_EQ(wyr_status_sw_vlan(), 1u);
    EXPECT_EQ(wyr_clear_sw_vlan(), 0);
    EXPECT_EQ(wyr_status_sw_vlan(), 0u);
}

TEST_F(Intf, ThePacketFilterRequestOnlyChecksTheHelperQueue)
{
    vmksim_HelperStall(rq9v::helper, true);
    // One slot is left free: 8191 requests are queued against a limit of 8192.
    for (uint32_t i = 0; i < rq9v::kHelperMax - 1; i++)
        ASSERT_EQ(wyr_submit_helper_request([](void *) {}, nullptr, "t"), 0);
    uint64_t in_use = vmksim_HeapBytesInUse(rq9v::heap);
    // The filter request succeeds while a slot is free but does not occupy it, since the submit
    // that follows is still accepted. With the queue then full, the same request fails.
    EXPECT_EQ(wyr_set_morrin_wadu_packet_filter(5), 0);
    ASSERT_EQ(wyr_submit_helper_request([](void *) {}, nullptr, "t"), 0);
    EXPECT_EQ(wyr_set_morrin_wadu_packet_filter(5), -1);
    // Neither the accepted nor the refused filter request may leave memory allocated on the
    // module's heap.
    EXPECT_EQ(vmksim_HeapBytesInUse(rq9v::heap), in_use);
    vmksim_HelperStall(rq9v::helper, false);
    EXPECT_TRUE(eventually([] { return rq9v::helper_count() == 0; }));
}

}  // namespace
