// Frames from the host's ports into the data path: the receive hooks resolve
// the source port and run the stages in the caller's context, frames leave
// through the destination's host port, and VLAN 3972 carries a bridge domain
// only for the module's own injections.
#include "dravik_inject.h"
#include "hostports_test_util.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krl2table.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

using namespace hostports_test;

// What left through the host ports, frame by frame.
struct Out {
    uint32_t port_id;
    std::vector<uint8_t> bytes;
};
std::vector<Out> g_out;

uint32_t collect(uint32_t port_id, vmk_PktList list)
{
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) {
        Out o{port_id, std::vector<uint8_t>(kr_platform_packet_length(pkt))};
        EXPECT_EQ(vmk_PktCopyBytesOut(o.bytes.data(), (uint32_t)o.bytes.size(), 0, pkt), VMK_OK);
        g_out.push_back(std::move(o));
        kr_platform_free_packet(pkt);
    }
    return 0;
}

std::vector<uint32_t> receivers()
{
    std::vector<uint32_t> out;
    for (const Out &o : g_out) out.push_back(o.port_id);
    std::sort(out.begin(), out.end());
    return out;
}

// Host ports: virtual machines A and B on access VLAN 10, trunks T (a VM's)
// and U (an uplink) forwarding VLAN 3972, and virtual machine C on VLAN 3972.
constexpr uint32_t kA = 0x4A, kB = 0x4B, kT = 0x4C, kC = 0x4D, kU = 0x55;
constexpr uint16_t kVlan = 10;

std::vector<uint8_t> udp_frame(const uint8_t dmac[6], const uint8_t smac[6], size_t len = 100)
{
    std::vector<uint8_t> f(len, 0);
    memcpy(f.data(), dmac, 6);
    memcpy(f.data() + 6, smac, 6);
    const uint8_t ip[] = {0x08, 0x00, 0x45, 0x00, 0x00, 0x56, 0x00, 0x01, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00,
                          10,   0,    0,    1,    10,   0,    0,    2,    0x04, 0xd2, 0x04, 0xd2, 0x00, 0x42};
    memcpy(f.data() + 12, ip, sizeof ip);
    return f;
}

const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t kMacT[6] = {0x02, 0, 0, 0, 0, 0x0c};
const uint8_t kMacU[6] = {0x02, 0, 0, 0, 0, 0x55};

class Receive : public HostTables {
protected:
    void SetUp() override
    {
        kr_placeholder_reset();
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "receive tests", .heap_limit = 40960000,
                                                  .macs = true, .bds = true, .pvlans = true, .packets = true,
                                                  .destroy_ports = true}));
        kr_max_veth_ports = KR_MAX_VETH_PORTS_LIMIT;
        kr_host_port_tables_reset();
        ASSERT_EQ(kr_virtual_linecard_init(), 0);
        kr_pvlan_table_init(0, nullptr);
        bd10_ = make_bd(kVlan);
        bd3972_ = make_bd(KR_INJECT_VLAN);
        ASSERT_NE(bd10_, 0u);
        ASSERT_NE(bd3972_, 0u);
        ltl_a_ = access_port(0, kA, kVlan, bd10_);
        ltl_b_ = access_port(1, kB, kVlan, bd10_);
        ltl_c_ = access_port(3, kC, KR_INJECT_VLAN, bd3972_);
        ltl_t_ = trunk_port(kr_veth_port_table_add(2, kT, nullptr));
        ASSERT_EQ(ltl_t_, 51u);
        ASSERT_EQ(kr_phys_port_table_add(kU, nullptr, "vmnic4"), 21u);
        ltl_u_ = trunk_port(21);
        kr_test_wyr_transmit_packet_list = collect;
        kr_placeholder_set_result("kr_strip_packet", 0);   // rq9v's strip, as it will take the header
        g_out.clear();
        kr_cache_cleanup();
        live_ = vmksim_PktLiveCount();
        kr_debug_print_dravik = KR_DEBUG_ALL;
        log_clear();
    }
    void TearDown() override
    {
        kr_cache_cleanup();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        kr_test_wyr_transmit_packet_list = nullptr;
        kr_debug_print_dravik = KR_DEBUG_DEFAULT;
        dp_test::dp_stop();
        kr_host_port_tables_reset();
        kr_placeholder_reset();
    }

    static uint32_t make_bd(uint16_t vlan)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = vlan;
        r.vlan = vlan;
        r.bd_type = KR_BD_TYPE_VLAN;
        return kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) == 0 ? r.hwbd : 0;
    }
    static void join(uint32_t ltl, uint32_t hwbd)
    {
        uint8_t rec[4];
        kr_put_le32(rec, ltl);
        EXPECT_EQ(kr_add_bd_port(hwbd, rec), 0u) << ltl;
    }
    uint32_t access_port(uint32_t slot, uint32_t port_id, uint16_t vlan, uint32_t hwbd)
    {
        uint32_t ltl = kr_veth_port_table_add(slot, port_id, nullptr);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        EXPECT_NE(e, nullptr);
        e->native_vlan = vlan;
        e->sw_bd = vlan;
        e->cbl_state = KR_CBL_FWD;
        e->cp_info.cbl_state = KR_CBL_FWD;
        join(ltl, hwbd);
        return ltl;
    }
    uint32_t trunk_port(uint32_t ltl)
    {
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        EXPECT_NE(e, nullptr);
        EXPECT_EQ(kr_ltl_set_port_mode(ltl, KR_PORT_MODE_TRUNK), 0);
        e->port_mode = KR_PORT_MODE_TRUNK;
        e->cp_info.port_mode = KR_PORT_MODE_TRUNK;
        e->hw_vlan_tx_cap = 1;
        kr_set_trunk_cbl_state(ltl, KR_INJECT_VLAN, KR_CBL_FWD);
        kr_set_trunk_cbl_state(ltl, 0, KR_CBL_FWD);   // as the device ports that inject do
        join(ltl, bd3972_);
        return ltl;
    }
    // A list of one frame (its tag in the metadata unless -1) into the host port's hook.
    int receive(uint32_t port_id, const std::vector<uint8_t> &frame, int32_t tci = -1)
    {
        vmk_PktList list = nullptr;
        EXPECT_EQ(kr_platform_pktlist_init(&list), 0);
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 128);
        if (tci != -1) kr_platform_set_hw_vlan_tag(pkt, (uint16_t)tci);
        kr_platform_pktlist_enqueue(list, pkt, nullptr);
        int rc = wyr_packet_list_receive(port_id, list, 2);
        left_ = kr_platform_pktlist_size(list);
        kr_platform_pktlist_free(list);
        vmk_PktListFree(list);
        return rc;
    }
    // The same frame straight into the list scheduler from an LTL.
    void schedule(uint32_t ltl, const std::vector<uint8_t> &frame, int32_t tci)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 128);
        kr_platform_set_hw_vlan_tag(pkt, (uint16_t)tci);
        kr_platform_pktlist_enqueue(list, pkt, nullptr);
        kr_sched_packet_list(ltl, list, 0, 0);
        vmk_PktListFree(list);
    }

    uint32_t bd10_ = 0, bd3972_ = 0;
    uint32_t ltl_a_ = 0, ltl_b_ = 0, ltl_c_ = 0, ltl_t_ = 0, ltl_u_ = 0;
    uint32_t left_ = 0;
    uint64_t live_ = 0;
};

TEST_F(Receive, ListFromAHostPortRunsTheStagesAndLeavesThroughTheHostPorts)
{
    std::vector<uint8_t> frame = udp_frame(kBcast, kMacA);
    EXPECT_EQ(receive(kA, frame), 0);
    EXPECT_EQ(left_, 0u) << "every packet taken";
    EXPECT_EQ(receivers(), std::vector<uint32_t>{kB});
    ASSERT_EQ(g_out.size(), 1u);
    EXPECT_EQ(g_out[0].bytes, frame);
    EXPECT_EQ(bridge_rtlookup(&ft, kMacA, (uint16_t)bd10_), ltl_a_) << "learned on A's LTL";

    // Now known: B answers A alone.
    g_out.clear();
    EXPECT_EQ(receive(kB, udp_frame(kMacA, kMacT)), 0);
    EXPECT_EQ(receivers(), std::vector<uint32_t>{kA});
}

TEST_F(Receive, UnknownHostPortIsRefusedWithItsListUntouched)
{
    EXPECT_EQ(receive(0x999, udp_frame(kBcast, kMacA)), -1);
    EXPECT_EQ(left_, 1u);
    EXPECT_TRUE(g_out.empty());
    EXPECT_EQ(log_count("No source_ltl; dropping portID 2457"), 1);

    // An uplink entry in use without its LTL yet sends the lookup on to the
    // virtual ports; the first of two entries with one host port wins.
    kr_phys_port_table[9] = {};
    kr_phys_port_table[9].port_id = kA;
    kr_phys_port_table[9].in_use = 1;
    uint64_t rx = kr_get_valid_port_entry(ltl_a_)->rx_packets;
    EXPECT_EQ(receive(kA, udp_frame(kBcast, kMacA)), 0);
    EXPECT_EQ(kr_get_valid_port_entry(ltl_a_)->rx_packets, rx + 1);
    kr_phys_port_table[9] = {};
    ASSERT_EQ(kr_phys_port_table_add(kU + 1, nullptr, "vmnic2"), 19u);   // a lower slot with U's id
    kr_phys_port_table[2].port_id = kU;
    uint64_t rx19 = kr_get_valid_port_entry(19)->rx_packets;
    uint64_t rx21 = kr_get_valid_port_entry(21)->rx_packets;
    EXPECT_EQ(receive(kU, udp_frame(kBcast, kMacU)), 0);
    EXPECT_EQ(kr_get_valid_port_entry(19)->rx_packets, rx19 + 1);
    EXPECT_EQ(kr_get_valid_port_entry(21)->rx_packets, rx21);
}

TEST_F(Receive, SinglePacketHook)
{
    vmk_PktHandle *pkt = vmksim_PktCreate(udp_frame(kBcast, kMacA).data(), 100, ~0u, 0);
    EXPECT_EQ(veth_recv(0x999, pkt, 2), -1);
    EXPECT_EQ(veth_recv(kA, pkt, 2), 0);   // taken: the packet is the data path's now
    EXPECT_EQ(vmksim_PktLiveCount(), live_);
}

// A frame tagged 3972 whose bytes 14 and 15 name VLAN 10's domain, as a
// virtual machine or an uplink may send it: an ordinary frame of that VLAN,
// which the port stage drops (it carries no domain), never unwrapped into
// VLAN 10's domain. The module's own injection from the same port is.
TEST_F(Receive, FramesOnVlan3972FromOutsideChooseNoBridgeDomain)
{
    std::vector<uint8_t> inner = udp_frame(kBcast, kMacT);
    std::vector<uint8_t> forged(KR_INJECT_HDR_LEN, 0);
    memcpy(forged.data(), kBcast, 6);
    memcpy(forged.data() + 6, kMacT, 6);
    forged[12] = 0x88;
    forged[13] = 0xb5;
    forged[14] = (uint8_t)(bd10_ >> 8);
    forged[15] = (uint8_t)bd10_;
    forged.insert(forged.end(), inner.begin(), inner.end());

    struct Case {
        const char *name;
        uint32_t port_id;   // 0: straight into the scheduler from 'ltl'
        uint32_t ltl;
    };
    const Case cases[] = {
        {"VM trunk, through the receive hook", kT, 0},
        {"VM trunk, through the list scheduler", 0, 51},
        {"uplink, through the receive hook", kU, 0},
        {"uplink, through the list scheduler", 0, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_out.clear();
        kr_sched_stats_clear();
        uint64_t drops0 = kr_stage_stats[0].drops.load();
        if (c.port_id != 0)
            EXPECT_EQ(receive(c.port_id, forged, KR_INJECT_VLAN), 0);
        else
            schedule(c.ltl, forged, KR_INJECT_VLAN);
        EXPECT_TRUE(g_out.empty()) << "delivered to " << g_out[0].port_id;
        EXPECT_EQ(kr_stage_stats[0].drops.load(), drops0 + 1) << "dropped by the port stage";
        EXPECT_EQ(kr_sched_stat(KR_STAT_BD_INJ_DROPS), 0u);
        EXPECT_EQ(kr_sched_stat(KR_STAT_BD_INJ_NON_VIRT), 0u);
        EXPECT_EQ(log_count("Got packet on Inject VLAN"), 0);
    }

    // The module's own injection from the same port goes into VLAN 10's domain.
    std::vector<uint8_t> own = forged;
    ASSERT_EQ(kr_bd_inject_build((uint16_t)bd10_, own.data(), (uint32_t)own.size()), 0);
    g_out.clear();
    log_clear();
    EXPECT_EQ(receive(kT, own, KR_INJECT_VLAN), 0);

    EXPECT_EQ(receivers(), (std::vector<uint32_t>{kA, kB}));
    for (const Out &o : g_out)
        EXPECT_EQ(o.bytes, std::vector<uint8_t>(own.begin() + KR_INJECT_HDR_LEN, own.end())) << "the inner frame";
}

// Until the port state handler comes, the port state hook does the least:
// a connected port gets its LTL, a linked-up one forwards on its native VLAN
// (1 for a new port), a linked-down or disconnected one no more.
TEST_F(Receive, ConnectedAndLinkedUpPortsSwitchOnTheirNativeVlan)
{
    ASSERT_NE(make_bd(1), 0u);
    // A state change, and the decisions the scheduler carries from one list
    // of a port into its next (for 1/32 s) forgotten.
    auto state = [](uint32_t st, uint32_t port_id, uint32_t type, const char *name = "") {
        wyr_port_state_t rec{};
        rec.port_id = port_id;
        rec.port_type = type;
        strncpy(rec.client_name, name, sizeof rec.client_name - 1);
        int rc = wyr_netif_port_state_cb(st, &rec);
        kr_cache_cleanup();
        return rc;
    };
    constexpr uint32_t kX = 0x6001, kY = 0x6002, kUp = 0x6003;
    ASSERT_EQ(state(0, kX, WYR_PORT_TYPE_VIRTUAL), 0);
    ASSERT_EQ(state(0, kY, WYR_PORT_TYPE_VIRTUAL), 0);
    ASSERT_EQ(state(0, kUp, WYR_PORT_TYPE_PHYSICAL, "vmnic6"), 0);
    const uint32_t ltl_x = kr_veth_port_dev_to_ltl(kX);
    ASSERT_NE(ltl_x, 0u);
    EXPECT_EQ(kr_phys_port_dev_to_ltl(kUp), 23u);
    EXPECT_EQ(state(0, 0x6004, WYR_PORT_TYPE_VIRTUAL, "_$none$l2"), 0) << "device ports come later";
    EXPECT_EQ(kr_veth_port_dev_to_ltl(0x6004), 0u);

    const std::vector<uint8_t> frame = udp_frame(kBcast, kMacA);
    EXPECT_EQ(receive(kX, frame), 0);
    EXPECT_TRUE(g_out.empty()) << "not linked up yet";
    for (uint32_t id : {kX, kY}) ASSERT_EQ(state(2, id, WYR_PORT_TYPE_VIRTUAL), 0);
    ASSERT_EQ(state(2, kUp, WYR_PORT_TYPE_PHYSICAL, "vmnic6"), 0);
    EXPECT_EQ(kr_platform_is_veth_enabled(ltl_x), 1u);
    EXPECT_EQ(kr_get_uplink_link_state(23), 1u);
    g_out.clear();
    EXPECT_EQ(receive(kX, frame), 0);
    EXPECT_EQ(receivers(), (std::vector<uint32_t>{kY, kUp}));

    ASSERT_EQ(state(3, kY, WYR_PORT_TYPE_VIRTUAL), 0);
    EXPECT_EQ(kr_platform_is_veth_enabled(kr_veth_port_dev_to_ltl(kY)), 2u);
    g_out.clear();
    EXPECT_EQ(receive(kX, frame), 0);
    EXPECT_EQ(receivers(), (std::vector<uint32_t>{kUp}));

    ASSERT_EQ(state(1, kUp, WYR_PORT_TYPE_PHYSICAL), 0);
    EXPECT_EQ(kr_phys_port_dev_to_ltl(kUp), 0u);
    EXPECT_EQ(state(1, kUp, WYR_PORT_TYPE_PHYSICAL), -1) << "gone already";
    ASSERT_EQ(state(1, kX, WYR_PORT_TYPE_VIRTUAL), 0);
    EXPECT_EQ(receive(kX, frame), -1);
}

}  // namespace
