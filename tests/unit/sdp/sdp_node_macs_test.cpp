// A layer-2 node's version PDUs through kr_sched_packet_list and every
// stage, so that the MAC table learns from each frame before the service
// port's stage holds it against the node: a frame from another virtual port
// with the node's MAC neither moves the node's MAC there nor changes the
// node, whether the node sits behind a virtual port of this host or behind
// the uplink; the node's own frame is taken, and other MACs still move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_platform_pkt.h"
#include "krl2table.h"
#include "krpacket.h"
#include "krpktlist_walk.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "krsdp_vsn.h"
#include "krsdptun.h"
#include "sdp_test_util.h"
#include "vmkapi_pkt.h"

namespace {

using namespace sdp_test;

constexpr uint32_t kUplink = 17, kUplink2 = 18, kNodePort = 52, kSpoofer = 53, kOwner = 54, kHopOwner = 55;
constexpr uint16_t kVlan = 10, kNode = 1, kL3Node = 2;
const Mac kServiceMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};
const Mac kNodeMac = {0x02, 0x00, 0x0a, 0x00, 0x00, 0x01}, kStrangerMac = {0x02, 0x00, 0x0a, 0x00, 0x00, 0x77};
const uint32_t kNodeIp = ip4(10, 9, 0, 1);

int g_device;

uint32_t drop_all(uint32_t, void *, vmk_PktList list)
{
    kr_platform_pktlist_free(list);
    return 0;
}

// A version PDU offering version 0 only, which leaves the node no version
// in common, from 'src' to the service port.
Bytes version_pdu(const Mac &src)
{
    Bytes f(60, 0);
    memcpy(&f[0], kServiceMac.data(), 6);
    memcpy(&f[6], src.data(), 6);
    kr_put_be16(&f[12], 0x8870);
    const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x36};
    memcpy(&f[14], snap, sizeof snap);
    f[22] = 0;      // version 0
    f[23] = 8;      // version PDU
    f[24] = 0x01;   // versions offered
    return f;
}

void send(uint32_t src, const Bytes &frame)
{
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    kr_platform_pktlist_enqueue(
        list, vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, KR_VNS_ENCAP_HEADROOM), nullptr);
    kr_sched_packet_list(src, list, 0, -1);
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
    vmk_PktListFree(list);
}

class SdpNodeMacs : public Sdp {
protected:
    void SetUp() override
    {
        packets_ = true;
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        kr_bd_info_t bdi{};
        bdi.vdc = 1;
        bdi.vlan = kVlan;
        bdi.swbd = kVlan;
        bdi.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &bdi), 0u);
        bd_ = (uint16_t)bdi.hwbd;
        for (uint32_t ltl : {KR_LTL_SDP, kNodePort, kSpoofer, kUplink}) {
            // The service port is a virtual one: its frames go through its stage only then.
            const Mac m = ltl == KR_LTL_SDP ? kServiceMac : mac_of(ltl);
            ASSERT_NO_FATAL_FAILURE(add_port(ltl, m));
            ASSERT_NO_FATAL_FAILURE(mac_on_port(bd_, m, ltl));
        }
        ASSERT_NO_FATAL_FAILURE(arp_knows(bd_, kNodeIp, kNodeMac));
        ASSERT_EQ(cfg({.index = kNode, .ip = kNodeIp, .type = 4, .bd = bd_}), 0u);
        ASSERT_NE(vsn(kNode).mac_flags & KR_VSN_MAC_RESOLVED, 0) << "the node's MAC is its ARP entry's";
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        kr_cache_cleanup();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets lost or freed twice";
        Sdp::TearDown();
    }
    // Port 'ltl' of the domain with its own address 'mac', an uplink when it is one.
    void add_port(uint32_t ltl, const Mac &mac)
    {
        uint8_t type[4];
        kr_put_le32(type, kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(ltl, type), 0) << ltl;
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        ASSERT_NE(e, nullptr);
        e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
        e->native_vlan = kVlan;
        e->cbl_state = e->cp_info.cbl_state = 1;
        e->platform_device = &g_device;
        e->transmit_list = drop_all;
        memcpy(e->mac, mac.data(), 6);
        uint8_t rec[4];
        kr_put_le32(rec, ltl);
        ASSERT_EQ(kr_add_bd_port(bd_, rec), 0u);
    }
    uint32_t port_of(const Mac &mac) const { return bridge_rtlookup(&ft, mac.data(), bd_); }
    bool no_common() const { return (vsn(kNode).flags & KR_VSN_NO_COMMON_VER) != 0; }

    uint16_t bd_ = 0;
    uint64_t live_ = 0;
};

TEST_F(SdpNodeMacs, ASpooferOfTheNodesMacNeitherMovesItNorSpeaksForTheNode)
{
    for (uint32_t node_port : {kNodePort, kUplink}) {
        SCOPED_TRACE("the node behind port " + std::to_string(node_port));
        kr_vsn_flags_clear(vsn(kNode).flags, KR_VSN_NO_COMMON_VER);
        ASSERT_NO_FATAL_FAILURE(mac_on_port(bd_, kNodeMac, node_port));
        ASSERT_NO_FATAL_FAILURE(send(kSpoofer, version_pdu(kNodeMac)));
        EXPECT_EQ(port_of(kNodeMac), node_port) << "the node's MAC stays where the node is";
        EXPECT_FALSE(no_common()) << "the spoofer's version PDU changed the node";
        if (node_port == kNodePort) {
            ASSERT_NO_FATAL_FAILURE(send(kNodePort, version_pdu(kNodeMac)));
            EXPECT_TRUE(no_common()) << "the node's own version PDU is taken";
        }
    }
    // A MAC that is no node's moves to the port it was last seen on.
    ASSERT_NO_FATAL_FAILURE(mac_on_port(bd_, kStrangerMac, kNodePort));
    ASSERT_NO_FATAL_FAILURE(send(kSpoofer, version_pdu(kStrangerMac)));
    EXPECT_EQ(port_of(kStrangerMac), kSpoofer);
}

// A node VM whose port owns the node's MAC (the MAC its vNIC was attached
// with): once its entry is gone, however it went, a spoofer's frame neither
// takes the MAC nor speaks for the node, and the node's own frame is learnt
// on its port and taken.
TEST_F(SdpNodeMacs, TheNodesPortKeepsItsMacOnceItsEntryIsGone)
{
    ASSERT_NO_FATAL_FAILURE(add_port(kOwner, kNodeMac));
    struct Case {
        const char *name;
        bool learnt;   // the node's MAC on its port first
        void (*gone)(uint16_t bd);
    };
    const Case cases[] = {
        {"never learnt", false, [](uint16_t) {}},
        {"removed", true, [](uint16_t bd) { bridge_rtdaddr(&ft, kNodeMac.data(), 0, bd); }},
        {"flushed with its port", true, [](uint16_t bd) { bridge_rtdelete(&ft, kOwner, bd, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_cache_cleanup();
        kr_vsn_flags_clear(vsn(kNode).flags, KR_VSN_NO_COMMON_VER);
        if (c.learnt) {
            ASSERT_NO_FATAL_FAILURE(send(kOwner, version_pdu(kNodeMac)));
            ASSERT_EQ(port_of(kNodeMac), kOwner);
        }
        c.gone(bd_);
        kr_vsn_flags_clear(vsn(kNode).flags, KR_VSN_NO_COMMON_VER);
        ASSERT_EQ(bridge_rtnode_lookup(&ft, kNodeMac.data(), bd_), nullptr) << "no entry";
        ASSERT_NO_FATAL_FAILURE(send(kSpoofer, version_pdu(kNodeMac)));
        EXPECT_NE(port_of(kNodeMac), kSpoofer) << "the spoofer took the node's MAC";
        EXPECT_FALSE(no_common()) << "the spoofer's version PDU changed the node";
        ASSERT_NO_FATAL_FAILURE(send(kOwner, version_pdu(kNodeMac)));
        EXPECT_EQ(port_of(kNodeMac), kOwner);
        EXPECT_TRUE(no_common()) << "the node's own version PDU is taken";
        ASSERT_NO_FATAL_FAILURE(send(kSpoofer, version_pdu(kNodeMac)));
        EXPECT_EQ(port_of(kNodeMac), kOwner) << "and stays on its port";
    }
}

// A layer-3 node's next hop: a frame from another virtual port with the
// hop's MAC, through every stage, leaves the MAC where the hop is (behind
// an uplink or on its own virtual port, entry or not), so that the port
// check of the node's control frames still names the hop's port; a move
// between uplinks (a router's failover) is learnt.
TEST_F(SdpNodeMacs, ALayer3NodesNextHopStaysOnItsPort)
{
    const Mac hop = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
    const uint32_t l3_ip = ip4(10, 20, 0, 2);
    ASSERT_NO_FATAL_FAILURE(add_port(kUplink2, mac_of(kUplink2)));
    ASSERT_NO_FATAL_FAILURE(add_port(kHopOwner, hop));
    ASSERT_NO_FATAL_FAILURE(arp_knows(bd_, l3_ip, hop));
    ASSERT_EQ(cfg({.index = kL3Node, .l3 = 1, .ip = l3_ip, .type = 4}), 0u);
    // What the layer-3 module resolved when the data path reached the node.
    kr_vns_sdp_note_next_hop(kL3Node, bd_, hop.data());
    struct Case {
        const char *name;
        int hop_port;          // where the MAC table has the hop first, -1 nowhere
        uint32_t from;         // the other frame's port
        uint32_t stays;        // where the MAC is then
    };
    const Case cases[] = {
        {"behind the uplink, from a virtual port", kUplink, kSpoofer, kUplink},
        {"on its own virtual port, from another", kHopOwner, kSpoofer, kHopOwner},
        {"no entry, from a virtual port that does not own it", -1, kSpoofer, 0},
        {"behind the uplink, from another uplink", kUplink, kUplink2, kUplink2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_cache_cleanup();
        bridge_rtdaddr(&ft, hop.data(), 0, bd_);
        if (c.hop_port >= 0) {
            ASSERT_NO_FATAL_FAILURE(mac_on_port(bd_, hop, (uint32_t)c.hop_port));
        }
        ASSERT_NO_FATAL_FAILURE(send(c.from, version_pdu(hop)));
        if (c.stays == 0) {
            EXPECT_EQ(bridge_rtnode_lookup(&ft, hop.data(), bd_), nullptr) << "not learnt on " << c.from;
        } else {
            EXPECT_EQ(port_of(hop), c.stays);
        }
    }
}

}  // namespace
