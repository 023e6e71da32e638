// Frames from the host's ports into the data path and out again, over the
// host's portset and rq9v: connected and linked-up ports get their LTLs and
// switch on their VLAN, the receive hooks resolve the source port and run the
// stages in the caller's context, frames leave through the destination's
// host port, and VLAN 3972 carries a bridge domain only for the module's own
// injections.
#include <algorithm>

#include "krdatapath.h"
#include "kr_platform_nic.h"
#include "dravik_inject.h"
#include "hostports_test_util.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krl2table.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "vmkapi_pkt.h"

namespace {

using namespace hostports_test;

const uint8_t kBcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t kMacB[6] = {0x02, 0, 0, 0, 0, 0x0b};
const uint8_t kMacC[6] = {0x02, 0, 0, 0, 0, 0x0c};
const uint8_t kMacT[6] = {0x02, 0, 0, 0, 0, 0x0d};
const uint8_t kMacU[6] = {0x02, 0, 0, 0, 0, 0x0e};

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

uint32_t make_bd(uint16_t vlan)
{
    kr_bd_info_t r{};
    r.vdc = 1;
    r.swbd = vlan;
    r.vlan = vlan;
    r.bd_type = KR_BD_TYPE_VLAN;
    return kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) == 0 ? r.hwbd : 0;
}

class Receive : public HostSwitch {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start(&dravik_wyr_switch_hooks,
                                      {.lock_domain = "receive tests", .heap_limit = 40960000, .macs = true,
                                       .bds = true, .pvlans = true, .packets = true, .destroy_ports = true}));
        live_ = vmksim_PktLiveCount();
        agent_ = true;
    }
    void TearDown() override
    {
        kr_cache_cleanup();
        drain();
        notices();   // the attach notifications the agent's device holds
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets left behind";
        HostSwitch::TearDown();
    }
    // What left through each port since the last look, as port ids (sorted).
    static std::vector<vmk_PortID> receivers(std::vector<vmksim_Frame> *frames = nullptr)
    {
        std::vector<vmk_PortID> out;
        for (vmk_PortID p : vmksim_Ports()) {
            for (vmksim_Frame &f : vmksim_PortCollect(p)) {
                out.push_back(p);
                if (frames != nullptr) frames->push_back(std::move(f));
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<vmk_PortID> sorted(std::vector<vmk_PortID> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    // Into the switch from 'port'; the decisions the scheduler carries from
    // one list of a port into its next (for 1/32 s) are forgotten first.
    static VMK_ReturnStatus inject(vmk_PortID port, const std::vector<uint8_t> &frame, uint16_t vlan = 0)
    {
        EXPECT_TRUE(injected());   // the module's own frames use the cache too
        kr_cache_cleanup();
        return vmksim_PortInject(port, {frame}, vlan);
    }
    uint64_t live_ = 0;
};

TEST_F(Receive, ConnectedAndLinkedUpPortsSwitchOnTheirNativeVlan)
{
    ASSERT_NE(make_bd(1), 0u);
    vmk_PortID x = host_port(VMKSIM_PORT_VNIC, "x.eth0", kMacA, false);
    vmk_PortID y = host_port(VMKSIM_PORT_VNIC, "y.eth0", kMacB);
    vmk_PortID up = host_port(VMKSIM_PORT_UPLINK, "vmnic6", kMacU);
    ASSERT_EQ(vmksim_PortConnect(x), VMK_OK);
    const uint32_t ltl_x = kr_veth_port_dev_to_ltl(x);
    EXPECT_GE(ltl_x, 49u);
    EXPECT_EQ(kr_phys_port_dev_to_ltl(up), 23u) << "vmnic6 keeps slot 6";
    EXPECT_EQ(kr_get_port_platform_device(ltl_x), &kr_veth_port_table[ltl_x - 49]);

    // Connected, not linked up: the switch does not forward its frames yet.
    const std::vector<uint8_t> frame = udp_frame(kBcast, kMacA);
    EXPECT_EQ(inject(x, frame), VMK_OK);
    EXPECT_TRUE(receivers().empty());
    ASSERT_EQ(vmksim_PortEnable(x), VMK_OK);
    ASSERT_TRUE(injected());
    EXPECT_TRUE(receivers().empty()) << "the announcement of its MAC reaches no VLAN yet";
    forward(x);
    ASSERT_NO_FATAL_FAILURE(announced(kMacA));
    EXPECT_EQ(kr_platform_is_veth_enabled(ltl_x), 1u);
    EXPECT_EQ(kr_get_uplink_link_state(23), 1u);
    EXPECT_EQ(inject(x, frame), VMK_OK);
    std::vector<vmksim_Frame> got;
    EXPECT_EQ(receivers(&got), sorted({y, up}));
    for (const vmksim_Frame &f : got) EXPECT_EQ(f.bytes, frame);
    EXPECT_EQ(bridge_rtlookup(&ft, kMacA, (uint16_t)kr_vlan_primary_to_hwbd(1)), ltl_x) << "learned on x";

    // Known now: y answers x alone.
    EXPECT_EQ(inject(y, udp_frame(kMacA, kMacB)), VMK_OK);
    EXPECT_EQ(receivers(), std::vector<vmk_PortID>{x});

    // Link down and disconnect take a port out again.
    ASSERT_EQ(vmksim_PortDisable(y), VMK_OK);
    EXPECT_EQ(kr_platform_is_veth_enabled(kr_veth_port_dev_to_ltl(y)), 2u);
    EXPECT_EQ(inject(x, frame), VMK_OK);
    EXPECT_EQ(receivers(), std::vector<vmk_PortID>{up});
    ASSERT_EQ(vmksim_PortDisconnect(up), VMK_OK);
    EXPECT_EQ(kr_phys_port_dev_to_ltl(up), 0u);
    ASSERT_EQ(vmksim_PortDisconnect(x), VMK_OK);
    EXPECT_EQ(kr_veth_port_dev_to_ltl(x), 0u);
}

TEST_F(Receive, ListHookRefusesAnUnknownPortAndTheFirstUplinkEntryWins)
{
    agent_ = false;   // no bridge domain: the ports only count what they receive
    vmk_PortID a = host_port(VMKSIM_PORT_VNIC, "a.eth0", kMacA);
    const std::vector<uint8_t> frame = udp_frame(kBcast, kMacA);

    // The hook itself: a host port in no table is refused, its list untouched.
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    kr_platform_pktlist_enqueue(list, vmksim_PktCreate(frame.data(), 100, ~0u, 0), nullptr);
    EXPECT_EQ(wyr_packet_list_receive(0x999, list, 2), -1);
    EXPECT_EQ(kr_platform_pktlist_size(list), 1u);
    EXPECT_EQ(log_count("No source_ltl; dropping portID 2457"), 1);
    EXPECT_EQ(wyr_packet_list_receive(a, list, 2), 0);
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u) << "every packet taken";
    vmk_PktListFree(list);

    // An uplink entry in use without its LTL sends the lookup on to the
    // virtual ports; of two entries with one host port the first wins.
    const uint32_t ltl_a = kr_veth_port_dev_to_ltl(a);
    kr_phys_port_table[9].port_id = a;
    kr_phys_port_table[9].in_use = 1;
    uint64_t rx = kr_get_valid_port_entry(ltl_a)->rx_packets;
    EXPECT_EQ(inject(a, frame), VMK_OK);
    EXPECT_EQ(kr_get_valid_port_entry(ltl_a)->rx_packets, rx + 1);
    kr_phys_port_table[9] = {};
    vmk_PortID up = host_port(VMKSIM_PORT_UPLINK, "vmnic4", kMacU);
    ASSERT_EQ(kr_phys_port_table_add(0x77, nullptr, "vmnic2"), 19u);
    kr_phys_port_table[2].port_id = up;   // slot 2 now claims the uplink too
    uint64_t rx19 = kr_get_valid_port_entry(19)->rx_packets;
    uint64_t rx21 = kr_get_valid_port_entry(21)->rx_packets;
    EXPECT_EQ(inject(up, udp_frame(kBcast, kMacU)), VMK_OK);
    EXPECT_EQ(kr_get_valid_port_entry(19)->rx_packets, rx19 + 1);
    EXPECT_EQ(kr_get_valid_port_entry(21)->rx_packets, rx21);
    kr_phys_port_table[2].port_id = 0x77;
    receivers();
}

TEST_F(Receive, PerPacketModeHandsEachFrameToTheSingleHook)
{
    ASSERT_NE(make_bd(1), 0u);
    vmk_PortID a = host_port(VMKSIM_PORT_VNIC, "a.eth0", kMacA);
    vmk_PortID b = host_port(VMKSIM_PORT_VNIC, "b.eth0", kMacB);
    vmk_PktHandle *pkt = vmksim_PktCreate(udp_frame(kBcast, kMacA).data(), 100, ~0u, 0);
    EXPECT_EQ(veth_recv(0x999, pkt, 2), -1) << "refused: still the caller's";
    kr_datapath_disable();
    EXPECT_EQ(veth_recv(a, pkt, 2), 0) << "taken: a disabled data path drops it";
    EXPECT_TRUE(receivers().empty());
    kr_datapath_enable();   // as the module's load does (step 16)
    pkt = vmksim_PktCreate(udp_frame(kBcast, kMacA).data(), 100, ~0u, 0);
    EXPECT_EQ(veth_recv(a, pkt, 2), 0);   // taken, and switched
    EXPECT_EQ(receivers(), std::vector<vmk_PortID>{b});
    kr_platform_sched_old();
    EXPECT_EQ(wyr_do_packet_list, 0u);
    // The host now hands frames over one by one; they are switched all the same.
    EXPECT_EQ(inject(a, udp_frame(kBcast, kMacA)), VMK_OK);
    EXPECT_EQ(receivers(), std::vector<vmk_PortID>{b});
    EXPECT_EQ(inject(b, udp_frame(kMacA, kMacB)), VMK_OK);
    EXPECT_EQ(receivers(), std::vector<vmk_PortID>{a}) << "learned on the per-packet path";
    kr_platform_sched_new();
    EXPECT_EQ(wyr_do_packet_list, 1u);
    kr_datapath_disable();
}

// A frame tagged 3972 whose bytes 14 and 15 name VLAN 10's domain, as a
// virtual machine or an uplink may send it: an ordinary frame of that VLAN,
// which the port stage drops (it carries no domain), never unwrapped into
// VLAN 10's domain. The module's own injection from the same port is.
class Vlan3972 : public Receive {
protected:
    void SetUp() override
    {
        Receive::SetUp();
        agent_ = false;   // the ports are set up below, each on its own VLAN
        bd10_ = make_bd(10);
        bd3972_ = make_bd(KR_INJECT_VLAN);
        ASSERT_NE(bd10_, 0u);
        ASSERT_NE(bd3972_, 0u);
        a_ = host_port(VMKSIM_PORT_VNIC, "a.eth0", kMacA);
        b_ = host_port(VMKSIM_PORT_VNIC, "b.eth0", kMacB);
        c_ = host_port(VMKSIM_PORT_VNIC, "c.eth0", kMacC);
        t_ = host_port(VMKSIM_PORT_VNIC, "t.eth0", kMacT);
        u_ = host_port(VMKSIM_PORT_UPLINK, "vmnic4", kMacU);
        access(a_, 10, bd10_);
        access(b_, 10, bd10_);
        access(c_, KR_INJECT_VLAN, bd3972_);
        trunk(kr_veth_port_dev_to_ltl(t_));
        trunk(kr_phys_port_dev_to_ltl(u_));
    }
    static void join(uint32_t ltl, uint32_t hwbd, bool on)
    {
        uint8_t rec[4];
        kr_put_le32(rec, ltl);
        if (on)
            EXPECT_EQ(kr_add_bd_port(hwbd, rec), 0u) << ltl;
        else
            kr_remove_bd_port(hwbd, rec);
    }
    // The agent's part: an access port of 'vlan'.
    void access(vmk_PortID port, uint16_t vlan, uint32_t hwbd)
    {
        uint32_t ltl = kr_veth_port_dev_to_ltl(port);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        ASSERT_NE(e, nullptr);
        e->native_vlan = vlan;
        e->sw_bd = vlan;
        e->cbl_state = KR_CBL_FWD;
        e->cp_info.cbl_state = KR_CBL_FWD;
        join(ltl, hwbd, true);
    }
    // A trunk forwarding VLAN 3972 and, as the device ports that inject do, VLAN 0.
    void trunk(uint32_t ltl)
    {
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(kr_ltl_set_port_mode(ltl, KR_PORT_MODE_TRUNK), 0);
        e->port_mode = KR_PORT_MODE_TRUNK;
        e->cp_info.port_mode = KR_PORT_MODE_TRUNK;
        e->hw_vlan_tx_cap = 1;
        kr_set_trunk_cbl_state(ltl, KR_INJECT_VLAN, KR_CBL_FWD);
        kr_set_trunk_cbl_state(ltl, 0, KR_CBL_FWD);
        join(ltl, bd3972_, true);
    }
    // The frame the list scheduler gets from 'ltl', tagged 3972 in the metadata.
    static void schedule(uint32_t ltl, const std::vector<uint8_t> &frame)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 128);
        kr_platform_set_hw_vlan_tag(pkt, KR_INJECT_VLAN);
        kr_platform_pktlist_enqueue(list, pkt, nullptr);
        kr_cache_cleanup();
        kr_sched_packet_list(ltl, list, 0, 0);
        vmk_PktListFree(list);
    }
    uint32_t bd10_ = 0, bd3972_ = 0;
    vmk_PortID a_ = 0, b_ = 0, c_ = 0, t_ = 0, u_ = 0;
};

TEST_F(Vlan3972, FramesFromOutsideChooseNoBridgeDomain)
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
        bool hook;      // through the host's port and the receive hook, else the list scheduler
        bool uplink;    // from the uplink, else the virtual machine's trunk
    };
    const Case cases[] = {
        {"VM trunk, through the receive hook", true, false},
        {"VM trunk, through the list scheduler", false, false},
        {"uplink, through the receive hook", true, true},
        {"uplink, through the list scheduler", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_sched_stats_clear();
        uint64_t drops0 = kr_stage_stats[0].drops.load();
        vmk_PortID from = c.uplink ? u_ : t_;
        if (c.hook)
            EXPECT_EQ(inject(from, forged, KR_INJECT_VLAN), VMK_OK);
        else
            schedule(c.uplink ? kr_phys_port_dev_to_ltl(u_) : kr_veth_port_dev_to_ltl(t_), forged);
        const std::vector<vmk_PortID> got = receivers();
        EXPECT_TRUE(got.empty()) << "delivered to " << got.size() << " ports";
        EXPECT_EQ(kr_stage_stats[0].drops.load(), drops0 + 1) << "dropped by the port stage";
        EXPECT_EQ(kr_sched_stat(KR_STAT_BD_INJ_DROPS), 0u);
        EXPECT_EQ(log_count("Got packet on Inject VLAN"), 0);
    }

    // The module's own injection from the same port goes into VLAN 10's domain.
    std::vector<uint8_t> own = forged;
    ASSERT_EQ(kr_bd_inject_build((uint16_t)bd10_, own.data(), (uint32_t)own.size()), 0);
    EXPECT_EQ(inject(t_, own, KR_INJECT_VLAN), VMK_OK);
    std::vector<vmksim_Frame> got;
    EXPECT_EQ(receivers(&got), sorted({a_, b_}));
    for (const vmksim_Frame &f : got) EXPECT_EQ(f.bytes, inner) << "the inner frame";

    // An ordinary frame of another VLAN still goes where its VLAN says.
    EXPECT_EQ(inject(t_, udp_frame(kBcast, kMacT), KR_INJECT_VLAN - 1), VMK_OK);
    EXPECT_TRUE(receivers().empty()) << "the trunk does not forward that VLAN";
}

}  // namespace
