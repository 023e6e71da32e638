// Frames end to end: from one virtual port through kr_sched_packet_list, the
// real port, VLAN, MAC and bridge-domain tables and every stage, to the
// transmit function of the ports that must receive them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krl2table.h"
#include "krport_sec.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "unit/frame_in/frame_env.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

// Access ports A and B, a trunk T whose NIC tags in hardware, all forwarding
// VLAN 10; D is in VLAN 10's domain but not forwarding; E is in VLAN 20.
constexpr uint32_t kA = 50, kB = 51, kT = 52, kD = 53, kE = 54;
constexpr uint16_t kVlan = 10, kOtherVlan = 20;
const uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t kMacB[6] = {0x02, 0, 0, 0, 0, 0x0b};
const uint8_t kMacT[6] = {0x02, 0, 0, 0, 0, 0x0c};

// What a destination's transmit function was handed, packet by packet.
struct Sent {
    uint32_t ltl;
    std::vector<uint8_t> bytes;
    uint16_t tag;   // VLAN id | priority << 13 from the metadata, 0 when none
};
std::vector<Sent> g_sent;
std::vector<size_t> g_calls;   // packets per transmit call
int g_device;   // the platform device of every port here

uint32_t capture(uint32_t ltl, void *device, vmk_PktList list)
{
    EXPECT_EQ(device, &g_device) << ltl;
    g_calls.push_back(kr_platform_pktlist_size(list));
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) {
        Sent s{ltl, std::vector<uint8_t>(kr_platform_packet_length(pkt)), 0};
        EXPECT_EQ(vmk_PktCopyBytesOut(s.bytes.data(), (uint32_t)s.bytes.size(), 0, pkt), VMK_OK);
        kr_platform_get_hw_vlan_tag(pkt, &s.tag, nullptr, nullptr);
        g_sent.push_back(std::move(s));
        kr_platform_free_packet(pkt);
    }
    return 0;
}

uint32_t g_bd = 0, g_other_bd = 0;

void forwarding_port(uint32_t ltl, uint32_t mode, uint16_t native, uint16_t vlan, uint32_t hwbd,
                     bool forwarding)
{
    kr_port_entry_t *e = make_port(ltl, mode, native);
    if (e == nullptr) return;
    if (mode == KR_PORT_MODE_TRUNK) {
        EXPECT_EQ(kr_ltl_set_port_mode(ltl, KR_PORT_MODE_TRUNK), 0);   // makes its per-VLAN set
        e->port_mode = KR_PORT_MODE_TRUNK;
        kr_set_trunk_cbl_state(ltl, vlan, forwarding ? 1 : 0);
        e->hw_vlan_tx_cap = 1;
    } else {
        e->cbl_state = forwarding ? 1 : 0;
        e->cp_info.cbl_state = e->cbl_state;
    }
    e->platform_device = &g_device;
    e->transmit_list = capture;
    uint8_t rec[4];
    kr_put_le32(rec, ltl);
    EXPECT_EQ(kr_add_bd_port(hwbd, rec), 0u) << ltl;
}

uint64_t pool_in_use() { return kr_packet_pool->total_objects - kr_packet_pool->avail_objects; }

class FramePath : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kr_pvlan_table_init(0, nullptr);   // every VLAN its own primary, as at the data path's start
        g_bd = make_bd(kVlan, kVlan, 0);
        g_other_bd = make_bd(kOtherVlan, kOtherVlan, 0);
        ASSERT_NE(g_bd, 0u);
        ASSERT_NE(g_other_bd, 0u);
        forwarding_port(kA, KR_PORT_MODE_ACCESS, kVlan, kVlan, g_bd, true);
        forwarding_port(kB, KR_PORT_MODE_ACCESS, kVlan, kVlan, g_bd, true);
        forwarding_port(kT, KR_PORT_MODE_TRUNK, 1, kVlan, g_bd, true);
        forwarding_port(kD, KR_PORT_MODE_ACCESS, kVlan, kVlan, g_bd, false);
        forwarding_port(kE, KR_PORT_MODE_ACCESS, kOtherVlan, kOtherVlan, g_other_bd, true);
    }
    void SetUp() override
    {
        bridge_rtflush(&ft, 0xff, (uint16_t)g_bd);
        bridge_rtflush(&ft, 0xff, (uint16_t)g_other_bd);
        kr_cache_cleanup();
        g_sent.clear();
        live_ = vmksim_PktLiveCount();
        pool_ = pool_in_use();
    }
    void TearDown() override
    {
        kr_cache_cleanup();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        EXPECT_EQ(pool_in_use(), pool_) << "contexts leaked";
    }
    // Runs 'frame' from 'src' ('tci' in the packet's metadata unless -1)
    // through the scheduler.
    static void send(uint32_t src, const std::vector<uint8_t> &frame, int32_t tci)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        kr_platform_pktlist_enqueue(list, make_pkt(frame, tci), nullptr);
        kr_sched_packet_list(src, list, 0, -1);
        EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
        vmk_PktListFree(list);
    }
    uint64_t live_ = 0, pool_ = 0;
};

struct Receiver {
    uint32_t ltl;
    uint16_t tag;
};

// Every receiver got exactly one packet holding exactly 'frame', with the
// metadata tag given; nobody else got anything.
void expect_received(const std::vector<uint8_t> &frame, const std::vector<Receiver> &want)
{
    ASSERT_EQ(g_sent.size(), want.size());
    for (const Receiver &r : want) {
        SCOPED_TRACE(r.ltl);
        size_t n = 0;
        for (const Sent &s : g_sent) {
            if (s.ltl != r.ltl) continue;
            n++;
            EXPECT_EQ(s.bytes, frame);
            EXPECT_EQ(s.tag, r.tag);
        }
        EXPECT_EQ(n, 1u);
    }
}

TEST_F(FramePath, UnicastIsLearnedThenSentToItsPortOnly)
{
    // Each step relies on the addresses learned by the steps before it.
    struct Step {
        const char *name;
        uint32_t src;
        const char *frame;
        int32_t tci;
        std::vector<Receiver> receivers;
        const uint8_t *learned;   // the source address, now on 'src'
    } steps[] = {
        {"unknown A: flooded to the forwarding members but the source", kB, "path_b_to_a", -1,
         {{kA, 0}, {kT, kVlan}}, kMacB},
        {"A to B, now known: B only, untagged", kA, "path_a_to_b", -1, {{kB, 0}}, kMacA},
        {"tagged from the trunk to access port A: the tag is gone", kT, "path_t_to_a", kVlan, {{kA, 0}}, kMacT},
        {"A to the trunk: tagged in the metadata", kA, "path_a_to_t", -1, {{kT, kVlan}}, kMacA},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        g_sent.clear();
        std::vector<uint8_t> frame = pcap_frame(s.frame);
        send(s.src, frame, s.tci);
        expect_received(frame, s.receivers);
        EXPECT_EQ(bridge_rtlookup(&ft, s.learned, (uint16_t)g_bd), s.src);
    }
    EXPECT_EQ(bridge_rtlookup(&ft, kMacA, (uint16_t)g_other_bd), KR_BD_FLOOD_LTL(g_other_bd))
        << "learned in VLAN 10's domain only";
}

// A long list of one flow to the trunk is one group: every packet is tagged
// in its metadata and the list goes out in calls of at most the list limit.
TEST_F(FramePath, LongListToTheTrunkIsTaggedWholeInCallsOfTheLimit)
{
    send(kT, pcap_frame("path_t_to_a"), kVlan);   // T's address is known from here on
    g_sent.clear();
    g_calls.clear();
    kr_sched_control.tx_list_limit.store(1000);
    const std::vector<uint8_t> frame = pcap_frame("path_a_to_t");
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    for (int i = 0; i < 2500; i++) kr_platform_pktlist_enqueue(list, make_pkt(frame), nullptr);
    kr_sched_packet_list(kA, list, 0, -1);
    vmk_PktListFree(list);
    kr_sched_control.tx_list_limit.store(0x1000000);

    EXPECT_EQ(g_calls, (std::vector<size_t>{1000, 1000, 500}));
    ASSERT_EQ(g_sent.size(), 2500u);
    size_t wrong = 0;
    for (const Sent &s : g_sent) wrong += s.ltl != kT || s.tag != kVlan || s.bytes != frame;
    EXPECT_EQ(wrong, 0u);
}

// A TCP flow to a port without a service-node marker joins its group by the
// quick match, in the list (behind its first segment) and in the next list
// (the persistent context), to a virtual port as to an uplink.
TEST_F(FramePath, TcpFlowJoinsItsGroupByTheQuickMatch)
{
    constexpr uint32_t kU = 20;
    const uint8_t mac_u[6] = {0x02, 0, 0, 0, 0, 0x0d};
    kr_port_entry_t *u = make_port(kU, KR_PORT_MODE_TRUNK, 1);
    ASSERT_NE(u, nullptr);
    kr_set_trunk_cbl_state(kU, kVlan, 1);
    u->hw_vlan_tx_cap = 1;
    u->platform_device = &g_device;
    u->transmit_list = capture;
    ASSERT_TRUE(vmksim_ClockUseVirtual(1000000));   // the second list comes well within 1/32 s

    struct Case {
        const char *name;
        uint32_t dest;
        const uint8_t *mac;
        const char *frame;
        uint16_t tag;
    } cases[] = {
        {"to access port B", kB, kMacB, "path_tcp_a_to_b", 0},
        {"to an uplink", kU, mac_u, "path_tcp_a_to_u", kVlan},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_cache_cleanup();
        kr_sched_stats_clear();
        g_sent.clear();
        ASSERT_EQ(bridge_rtinsert(&ft, c.mac, IFBAF_STATIC, c.dest, nullptr, (uint16_t)g_bd), 0);
        const std::vector<uint8_t> frame = pcap_frame(c.frame);
        for (int l = 0; l < 2; l++) {
            vmk_PktList list = nullptr;
            ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
            for (int i = 0; i < 4; i++) kr_platform_pktlist_enqueue(list, make_pkt(frame), nullptr);
            kr_sched_packet_list(kA, list, 0, -1);
            vmk_PktListFree(list);
            vmksim_ClockAdvance(1000);
        }
        ASSERT_EQ(g_sent.size(), 8u);
        for (const Sent &s : g_sent) {
            EXPECT_EQ(s.ltl, c.dest);
            EXPECT_EQ(s.tag, c.tag);
            EXPECT_EQ(s.bytes, frame);
        }
        EXPECT_EQ(kr_sched_stat(KR_STAT_QUICK_MATCHES), 3u + 4u) << "all but the first segment";
        EXPECT_EQ(kr_sched_stat(KR_STAT_PERSIST_ALLOCATED), 1u);
    }
    kr_cache_cleanup();
    vmksim_ClockUseReal();
    kr_free_trunk_cbl_state(kU);
    u->platform_device = nullptr;
    kr_destroy_port(kU, nullptr);
}

// A TCP segment too short to join a group (58 bytes, four of payload and
// no timestamps) between larger ones of its flow leaves in its place, padded
// for an access port, as it is for the trunk; the segments after it still
// leave together.
TEST_F(FramePath, AShortSegmentLeavesInItsPlaceInItsFlow)
{
    struct Case {
        const char *name;
        uint32_t dest;
        const uint8_t *mac;
        size_t short_sent;   // the short segment's length on the wire
        uint16_t tag;
    } cases[] = {
        {"to access port B", kB, kMacB, 60, 0},
        {"to the trunk", kT, kMacT, 58, kVlan},
    };
    const std::vector<uint8_t> base = pcap_frame("path_tcp_a_to_b");
    ASSERT_EQ(base.size(), 128u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_cache_cleanup();
        g_sent.clear();
        g_calls.clear();
        ASSERT_EQ(bridge_rtinsert(&ft, c.mac, IFBAF_STATIC, c.dest, nullptr, (uint16_t)g_bd), 0);
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (uint8_t seq = 1; seq <= 5; seq++) {
            std::vector<uint8_t> f = base;
            memcpy(f.data(), c.mac, 6);
            f[41] = seq;   // the sequence number's last byte
            if (seq == 3) {
                f.resize(58);
                kr_put_be16(&f[16], 44);
            }
            kr_platform_pktlist_enqueue(list, make_pkt(f), nullptr);
        }
        kr_sched_packet_list(kA, list, 0, -1);
        vmk_PktListFree(list);
        std::vector<uint8_t> order;
        for (const Sent &s : g_sent) {
            EXPECT_EQ(s.ltl, c.dest);
            EXPECT_EQ(s.tag, c.tag);
            EXPECT_EQ(s.bytes.size(), s.bytes[41] == 3 ? c.short_sent : base.size());
            order.push_back(s.bytes[41]);
        }
        EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
        ASSERT_FALSE(g_calls.empty());
        EXPECT_GE(g_calls.back(), 2u) << "4 and 5 in one list";
    }
    kr_cache_cleanup();
}

// What one list left behind: the scheduler's and the stages' counters
// (but the cycles) and the traffic counters of the ports.
std::vector<uint64_t> counters()
{
    std::vector<uint64_t> v;
    for (uint32_t s = 0; s < KR_STAT_COUNT; s++)
        if (s != KR_STAT_TOTAL_CYCLES && s != KR_STAT_MAX_CYCLES) v.push_back(kr_sched_stat((kr_sched_stat_t)s));
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++)
        for (const kr_stage_stats_t *t : {kr_stage_stats, kr_list_stage_stats, kr_middle_stage_stats})
            for (const std::atomic<uint64_t> *c : {&t[s].calls, &t[s].returned_2, &t[s].drops}) v.push_back(c->load());
    for (uint32_t ltl : {kA, kB, kT, kD, kE}) {
        const kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        for (uint64_t c : {e->rx_packets, e->rx_bytes, e->rx_drops, e->tx_packets, e->tx_bytes, e->tx_drops})
            v.push_back(c);
    }
    return v;
}

// Frames of one flow in a row join their group without being parsed again;
// a frame that differs ends the run. Each list is sent twice from the same
// state: as it is, and with every packet mapped a byte differently, which
// changes no decision but breaks every run, so that each frame takes the
// whole path. Both must deliver the same frames, in the same order, with the
// same counts.
TEST_F(FramePath, AFlowsRunEndsAtTheFirstFrameThatDiffers)
{
    std::vector<uint8_t> base = pcap_frame("path_a_to_b");
    base.resize(100, 0);   // room for the mapped lengths to differ
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> f = base;
        f[at] = v;
        return f;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> odd;   // the third frame of five
        int32_t tci;
        uint32_t odd_mapped = ~0u;  // when not staggered
    } cases[] = {
        {"the same frame", base, -1},
        {"to the trunk: the destination's last byte", with(5, kMacT[5]), -1},
        {"another source: the source's last byte", with(11, 0x0e), -1},
        {"the IPv4 header's last byte", with(33, (uint8_t)(base[33] + 1)), -1},
        {"a foreign VLAN's tag in the metadata", base, kOtherVlan},
        {"the native VLAN's tag with a priority", base, 5 << 13 | kVlan},
        {"too short to be grouped", std::vector<uint8_t>(base.begin(), base.begin() + 58), -1},
        {"longer, mapped as far as the others", [&] { std::vector<uint8_t> f = base; f.resize(140, 0); return f; }(),
         -1, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Sent>> sent;
        std::vector<std::vector<uint64_t>> counts;
        for (bool staggered : {false, true}) {
            bridge_rtflush(&ft, 0xff, (uint16_t)g_bd);
            ASSERT_EQ(bridge_rtinsert(&ft, kMacB, IFBAF_STATIC, kB, nullptr, (uint16_t)g_bd), 0);
            ASSERT_EQ(bridge_rtinsert(&ft, kMacT, IFBAF_STATIC, kT, nullptr, (uint16_t)g_bd), 0);
            kr_cache_cleanup();
            kr_sched_stats_clear();   // the largest lists' counters too
            const std::vector<uint64_t> before = counters();
            g_sent.clear();
            vmk_PktList list = nullptr;
            ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
            for (uint32_t i = 0; i < 5; i++) {
                const std::vector<uint8_t> &f = i == 2 ? c.odd : base;
                const uint32_t mapped = staggered ? 66 + i : i == 2 ? c.odd_mapped : ~0u;
                kr_platform_pktlist_enqueue(list, make_pkt(f, i == 2 ? c.tci : -1, mapped), nullptr);
            }
            kr_sched_packet_list(kA, list, 0, -1);
            vmk_PktListFree(list);
            std::vector<uint64_t> after = counters();
            for (size_t k = 0; k < after.size(); k++) after[k] -= before[k];
            counts.push_back(after);
            sent.push_back(g_sent);
        }
        ASSERT_EQ(sent[0].size(), sent[1].size());
        for (size_t i = 0; i < sent[0].size(); i++) {
            EXPECT_EQ(sent[0][i].ltl, sent[1][i].ltl) << i;
            EXPECT_EQ(sent[0][i].tag, sent[1][i].tag) << i;
            EXPECT_EQ(sent[0][i].bytes, sent[1][i].bytes) << i;
        }
        EXPECT_EQ(counts[0], counts[1]);
        EXPECT_GE(sent[0].size(), 3u);
    }
    kr_cache_cleanup();
}

TEST_F(FramePath, BroadcastReachesEveryMemberAllowedToReceiveIt)
{
    struct Case {
        const char *name;
        uint32_t src;
        const char *frame;
        int32_t tci;
        std::vector<Receiver> receivers;
    } cases[] = {
        {"from access port A", kA, "path_bcast_a", -1, {{kB, 0}, {kT, kVlan}}},
        {"from the trunk, tagged", kT, "path_bcast_t", kVlan, {{kA, 0}, {kB, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        std::vector<uint8_t> frame = pcap_frame(c.frame);
        uint64_t d_tx = kr_get_ltl_port_entry(kD)->tx_packets;
        send(c.src, frame, c.tci);
        expect_received(frame, c.receivers);
        EXPECT_EQ(kr_get_ltl_port_entry(kD)->tx_packets, d_tx) << "D does not forward VLAN 10";
    }
}

// A port blocked just after a flow's frame went through stops the flow's
// next list at once, though the processor kept that frame's decisions for
// the port's next list (the persistent context); unblocked, it flows again.
TEST_F(FramePath, ABlockStopsAFlowWhoseDecisionsAreKept)
{
    ASSERT_TRUE(vmksim_ClockUseVirtual(1000000));   // every list well within 1/32 s of the first
    const std::vector<uint8_t> frame = pcap_frame("path_tcp_a_to_b");
    struct Case {
        const char *name;
        uint32_t blocked;
    } cases[] = {{"the destination blocked", kB}, {"the source blocked", kA}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_cache_cleanup();
        g_sent.clear();
        ASSERT_EQ(bridge_rtinsert(&ft, kMacB, IFBAF_STATIC, kB, nullptr, (uint16_t)g_bd), 0);
        send(kA, frame, -1);
        ASSERT_EQ(g_sent.size(), 1u);
        ASSERT_NE(kr_static_contexts[0], nullptr) << "the decisions are kept";

        kr_port_entry_t *e = kr_get_ltl_port_entry(c.blocked);
        krportblock_enable(e, 1);
        vmksim_ClockAdvance(1000);
        send(kA, frame, -1);
        EXPECT_EQ(g_sent.size(), 1u) << "nothing passes the blocked port";

        // The drop is a decision too, kept its 1/32 s.
        krportblock_disable(e, KR_PORTBLOCK_ALL);
        vmksim_ClockAdvance(40000);
        send(kA, frame, -1);
        EXPECT_EQ(g_sent.size(), 2u);
    }
    kr_cache_cleanup();
    vmksim_ClockUseReal();
}

}  // namespace
