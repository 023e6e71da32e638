// IPv4 multicast frames (written by scapy, tests/fixtures/frame_in/
// make_mcast_frames.py) through the whole frame path with the IGMP snooping
// table: a joined group reaches only its members, link-local groups and
// non-group MACs flood, an unknown group goes to the default entry's ports or
// nowhere, the supervisor transport floods as the host's setting says, and
// VXLAN to an unknown group floods on the multicast interface's VLAN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krcard.h"
#include "krl2mcasttable.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "unit/frame_in/frame_env.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

// Ports A (the sender), B, C and D, access ports forwarding VLAN 30.
constexpr uint32_t kA = 50, kB = 51, kC = 52, kD = 53;
constexpr uint16_t kVlan = 30;

std::vector<uint32_t> g_sent;   // the LTLs that transmitted a frame
// Contents of the transmitted frames, index for index with g_sent, because capture() appends to
// both in the same step.
std::vector<std::vector<uint8_t>> g_bytes;
int g_device;
// Storage lent to the multicast table by pointer. It has to outlive the whole suite, so it is
// static, and TearDownTestSuite takes the pointer back only after the table's exit.
kr_l2mcast_bd_t g_table[KR_MAX_HWBDS];
uint32_t g_bd = 0;

// Transmit callback of all four ports. It takes over the packets in the list: the bytes are copied
// out before each packet is freed, since the handle is gone afterwards. A port that transmits a
// frame twice is recorded twice, so a duplicate delivery also breaks a comparison.
uint32_t capture(uint32_t ltl, void *, vmk_PktList list)
{
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) {
        std::vector<uint8_t> b(kr_platform_packet_length(pkt));
        EXPECT_EQ(vmk_PktCopyBytesOut(b.data(), (uint32_t)b.size(), 0, pkt), VMK_OK);
        g_sent.push_back(ltl);
        g_bytes.push_back(std::move(b));
        kr_platform_free_packet(pkt);
    }
    return 0;
}

// Makes an access port that forwards kVlan and joins it to g_bd, so the bridge domain must exist
// before this is called.
void port(uint32_t ltl)
{
    kr_port_entry_t *e = make_port(ltl, KR_PORT_MODE_ACCESS, kVlan);
    ASSERT_NE(e, nullptr);
    e->cbl_state = 1;
    e->cp_info.cbl_state = 1;
    e->platform_device = &g_device;
    e->transmit_list = capture;
    uint8_t rec[4];
    kr_put_le32(rec, ltl);
    ASSERT_EQ(kr_add_bd_port(g_bd, rec), 0u);
}

// Lays out the set-group request by hand, little-endian: group at byte 0, VLAN at 8, member count
// at 10, then four bytes per member from 12. Two members give 12 + 4 * 2 = 20 bytes; bytes 4 to 7
// stay zero. Group 0 addresses the default entry, and an empty member list makes a 12-byte request
// that ends the group.
uint32_t set_group(uint32_t group, std::vector<uint32_t> members)
{
    std::vector<uint8_t> b(12 + 4 * members.size());
    kr_put_le32(b.data(), group);
    kr_put_le16(b.data() + 8, kVlan);
    kr_put_le16(b.data() + 10, (uint16_t)members.size());
    for (size_t i = 0; i < members.size(); i++) kr_put_le32(b.data() + 12 + 4 * i, members[i]);
    uint32_t len = (uint32_t)b.size();
    return kr_l2mcast_set_group(kVlan, b.data(), &len);
}

class IgmpPath : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kr_pvlan_table_init(0, nullptr);
        // The bridge domain comes first because port() adds each port to g_bd, and the table gets
        // its storage before its init runs.
        g_bd = make_bd(kVlan, kVlan, 0);
        ASSERT_NE(g_bd, 0u);
        kr_l2mcasttable_set_group_ptr(g_table);
        ASSERT_EQ(kr_l2mcasttable_init(), 0);   // snooping on for VLAN 30's domain
        for (uint32_t l : {kA, kB, kC, kD}) port(l);
    }
    static void TearDownTestSuite()
    {
        kr_l2mcast_cleanup(0);
        kr_l2mcasttable_exit();
        kr_l2mcasttable_set_group_ptr(nullptr);
    }
    void SetUp() override
    {
        kr_l2mcast_cleanup(0);
        kr_cache_cleanup();
        g_sent.clear();
        g_bytes.clear();
        kr_card.mcast = 0;
    }
    static std::vector<uint32_t> send(const char *fixture) { return send_frame(pcap_frame(fixture)); }
    // Sends one frame from A through the scheduler and returns the LTLs that transmitted it. The
    // result is sorted so that expectations do not depend on the order of a flood, and repeats are
    // kept. Every delivered copy must equal the input byte for byte.
    static std::vector<uint32_t> send_frame(const std::vector<uint8_t> &frame)
    {
        kr_cache_cleanup();   // no decision carried over from the frame before
        g_sent.clear();
        g_bytes.clear();
        vmk_PktList list = nullptr;
        EXPECT_EQ(kr_platform_pktlist_init(&list), 0);
        kr_platform_pktlist_enqueue(list, make_pkt(frame), nullptr);
        kr_sched_packet_list(kA, list, 0, -1);
        vmk_PktListFree(list);
        for (const std::vector<uint8_t> &b : g_bytes) EXPECT_EQ(b, frame);
        std::vector<uint32_t> got = g_sent;
        std::sort(got.begin(), got.end());
        return got;
    }
};

TEST_F(IgmpPath, FramesReachOnlyTheirGroupsPorts)
{
    // A flood never includes A, the sender.
    const std::vector<uint32_t> all = {kB, kC, kD};
    struct Case {
        const char *name;
        const char *fixture;
        bool default_entry;    // the default entry with D as router port
        uint8_t card_mcast;
        std::vector<uint32_t> want;
    } cases[] = {
        {"joined group: its members only", "mcast_joined", false, 0, {kB, kC}},
        {"joined group with a router port: members and router", "mcast_joined", true, 0, {kB, kC, kD}},
        {"unknown group, no default entry: dropped", "mcast_other", false, 0, {}},
        {"unknown group: the default entry's ports", "mcast_other", true, 0, {kD}},
        {"link-local group: flooded", "mcast_link_local", false, 0, all},
        {"group MAC with the top bit set: flooded", "mcast_mac_top_bit", false, 0, all},
        {"supervisor transport, host multicast on: flooded", "mcast_aipc", true, 1, all},
        {"supervisor transport, host multicast off: dropped", "mcast_aipc", true, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the previous row configured. Without this, the default entry of the second
        // row would still be there in the third, which expects no delivery at all.
        kr_l2mcast_cleanup(0);
        kr_card.mcast = c.card_mcast;
        if (c.default_entry) {
            ASSERT_EQ(set_group(0, {kD}), 0u);
        }
        // The joined group is set in every row, so the unknown-group rows also run against a table
        // that holds a group. In the second row the members {B, C} and the default entry's {D} add
        // up to {B, C, D}.
        ASSERT_EQ(set_group(0xEF010101, {kB, kC}), 0u);   // 239.1.1.1
        EXPECT_EQ(send(c.fixture), c.want);
    }
}

// The steps build on each other with the same frame: members B, then C alone, then none, then
// snooping switched off, where the frame reaches all ports although no group is left.
TEST_F(IgmpPath, SnoopingOffFloodsAndLeavingAGroupStopsItsFrames)
{
    ASSERT_EQ(set_group(0xEF010101, {kB}), 0u);
    EXPECT_EQ(send("mcast_joined"), std::vector<uint32_t>{kB});
    ASSERT_EQ(set_group(0xEF010101, {kC}), 0u);
    EXPECT_EQ(send("mcast_joined"), std::vector<uint32_t>{kC}) << "the member list was replaced";
    ASSERT_EQ(set_group(0xEF010101, {}), 0u);
    EXPECT_TRUE(send("mcast_joined").empty()) << "no group, no default entry";
    ASSERT_EQ(kr_l2mcast_config_bd(g_bd, 0), 0);
    EXPECT_EQ(send("mcast_joined"), (std::vector<uint32_t>{kB, kC, kD}));
    // Snooping is enabled once for the suite, not in SetUp, so it must be switched on again here
    // for whichever test runs next.
    ASSERT_EQ(kr_l2mcast_config_bd(g_bd, 1), 0);
}

// A UDP frame from A to 239.2.2.2 with destination port 'dport'.
std::vector<uint8_t> udp_to_group(uint16_t dport)
{
    std::vector<uint8_t> f(14 + 20 + 8 + 18, 0);   // the 60-byte minimum
    const uint8_t dmac[6] = {0x01, 0x00, 0x5E, 0x02, 0x02, 0x02}, smac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x32};
    memcpy(f.data(), dmac, 6);
    memcpy(f.data() + 6, smac, 6);
    kr_put_be16(f.data() + 12, 0x0800);
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    // IPv4 total length without the Ethernet header: 60 - 14 = 46.
    kr_put_be16(ip + 2, (uint16_t)(f.size() - 14));
    ip[8] = 64;
    ip[9] = 17;
    kr_put_be32(ip + 12, 0x0A000032);
    kr_put_be32(ip + 16, 0xEF020202);
    // Runs after the last IPv4 header field is written, as the checksum covers them all. The UDP
    // checksum stays zero, which over IPv4 means that none was computed.
    ip_hdr_checksum(ip);
    kr_put_be16(ip + 20, 61500);
    kr_put_be16(ip + 22, dport);
    kr_put_be16(ip + 24, 8 + 18);
    // First byte after the UDP header (20 + 8 = 28): the VXLAN flags, with the bit that marks the
    // network identifier as valid. The identifier itself stays 0.
    ip[28] = 0x08;
    return f;
}

// No group and no default entry is set in any row, so a frame can only get through by the VXLAN
// rule. The second and third rows each take away one of its conditions, the port or the interface.
TEST_F(IgmpPath, VxlanToAnUnknownGroupFloodsOnTheMulticastInterfacesVlan)
{
    struct Case {
        const char *name;
        bool interface;   // an active interface on D, in VLAN 30
        uint16_t dport;
        std::vector<uint32_t> want;
    } cases[] = {
        {"VXLAN on the interface's VLAN: flooded", true, 8472, {kB, kC, kD}},
        {"another port on the interface's VLAN: dropped", true, 8473, {}},
        {"VXLAN without an interface: dropped", false, 8472, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_l2mcast_cleanup(0);
        memset(kr_l2lisp_act_xfaces, 0, sizeof kr_l2lisp_act_xfaces);
        kr_l2lisp_act_xfaces[0].ltl = kD;
        kr_get_ltl_port_entry(kD)->cp_info.native_vlan = kVlan;   // as the agent's access VLAN sets it
        kr_l2lisp_act_xfaces[0].ip = 0x0A000035;
        // The slot is filled in every row and only this count differs. In the last row the slot
        // still describes D, but with a count of 0 it must be ignored.
        l2lisp_num_act_xfaces = c.interface ? 1 : 0;
        EXPECT_EQ(send_frame(udp_to_group(c.dport)), c.want);
    }
    // These are globals of the data path, so the interface is removed for the tests that follow.
    l2lisp_num_act_xfaces = 0;
    memset(kr_l2lisp_act_xfaces, 0, sizeof kr_l2lisp_act_xfaces);
}

}  // namespace
