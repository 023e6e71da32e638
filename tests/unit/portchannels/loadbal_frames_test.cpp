// Port-channel load balancing on real frames: the two keys of every
// algorithm for each frame of a table (scapy fixtures), the member slot they
// give, the same answer from operation 678 for the same flow, and frames of
// many flows sent through the frame path to a channel of four uplinks.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krporttable.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krl2table.h"
#include "krpc_loadbal.h"
#include "krportchannel.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "unit/frame_in/frame_env.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

using namespace frame_test;

namespace {

std::vector<uint8_t> fixture(const std::string &name) { return pcap_frame("../portchannels/" + name); }

void set_algo(uint32_t algo)
{
    // The setter takes the algorithm as four little-endian bytes, not as a number. A failed
    // assertion here ends only this helper.
    uint8_t b[4];
    kr_put_le32(b, algo);
    ASSERT_EQ(kr_set_port_pc_load_balance_algo(0, b), 0);
}

// The algorithms as the load-balancing table gives them.
struct Algo {
    // sel picks the fields: 0 MAC, 1 IP, 2 ports, 3 IP and ports. dir picks the side: 1
    // destination, 2 source, 3 both, 0 neither. bd and src_ltl mix in the bridge domain or the
    // source LTL.
    uint32_t sel, dir;
    bool bd, src_ltl;
};
// Algorithm 12 is {3, 3, false, false}, IP and ports of both sides, and 15 is the same with the
// bridge domain. Algorithms 19 and 20 have direction 0, so the bridge domain or the source LTL is
// their whole key for a frame that is not to a group.
const std::map<uint32_t, Algo> kAlgos = {
    {1, {0, 1, false, false}},  {2, {0, 2, false, false}},  {3, {0, 3, false, false}},  {4, {1, 1, true, false}},
    {5, {1, 2, true, false}},   {6, {1, 3, true, false}},   {7, {2, 1, false, false}},  {8, {2, 2, false, false}},
    {9, {2, 3, false, false}},  {10, {3, 1, false, false}}, {11, {3, 2, false, false}}, {12, {3, 3, false, false}},
    {13, {3, 1, true, false}},  {14, {3, 2, true, false}},  {15, {3, 3, true, false}},  {16, {1, 1, false, false}},
    {17, {1, 2, false, false}}, {18, {1, 3, false, false}}, {19, {0, 0, true, false}},  {20, {0, 0, false, true}},
};

// A fixture frame's fields, written out by hand from make_frames.py.
struct Frame {
    const char *name;
    bool group;     // group destination, not broadcast
    bool ipv4;
    bool l4;        // a transport header of a first fragment
    bool ports;     // TCP or UDP
    uint8_t dmac[6];
    // Addresses are plain numbers with the first octet in the top byte, ready to be shifted into
    // the upper half of a key. They stay 0 for frames without IPv4.
    uint32_t sip, dip;
    uint16_t sport, dport;
};
constexpr uint8_t kSmac[6] = {0x02, 0, 0, 0, 0, 0x50};
// lb_bcast_ip has group false although its destination has the group bit set, so it follows the
// algorithm like a unicast frame. lb_icmp has a transport header but no ports, and the two
// fragments have neither, which separates the fallbacks in expected_keys().
const Frame kFrames[] = {
    {"lb_tcp", false, true, true, true, {0x02, 0, 0, 0, 0, 0x60}, 0x0A010203, 0x0A040506, 40000, 80},
    {"lb_udp", false, true, true, true, {0x02, 0, 0, 0, 0, 0x60}, 0x0A010203, 0x0A040506, 5353, 53},
    {"lb_icmp", false, true, true, false, {0x02, 0, 0, 0, 0, 0x60}, 0x0A010203, 0x0A040506, 0, 0},
    {"lb_frag", false, true, false, false, {0x02, 0, 0, 0, 0, 0x60}, 0x0A010203, 0x0A040506, 0, 0},
    {"lb_arp", false, false, false, false, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0, 0, 0, 0},
    {"lb_bcast_ip", false, true, true, true, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 0x0A010203, 0x0AFFFFFF, 68, 67},
    {"lb_mcast_udp", true, true, true, true, {0x01, 0, 0x5e, 1, 2, 3}, 0x0A010203, 0xEF010203, 6000, 7000},
    {"lb_mcast_frag", true, true, false, false, {0x01, 0, 0x5e, 1, 2, 3}, 0x0A010203, 0xEF010203, 0, 0},
    {"lb_mcast_l2", true, false, false, false, {0x01, 0x80, 0xc2, 0, 0, 0x0e}, 0, 0, 0, 0},
};
constexpr uint16_t kBd = 0x123;
constexpr uint32_t kSrcLtl = 77;

// The six bytes fill bits 16 to 63 with the first byte lowest, so kSmac becomes
// 0x5000000000020000. The top bit of the last byte lands in bit 63, which the hash leaves out.
uint64_t mac_key(const uint8_t *m)
{
    uint64_t k = 0;
    for (int i = 0; i < 6; i++) k |= (uint64_t)m[i] << (8 * (2 + i));
    return k;
}

// S is the source key, D the destination key, and consulted the bits for the headers the key
// builder reports having used. Either key is 0 when the algorithm ignores that side.
struct Keys {
    uint64_t S, D;
    uint32_t consulted;
    bool operator==(const Keys &o) const { return S == o.S && D == o.D && consulted == o.consulted; }
};

// The keys the algorithm table gives for a frame, case by case.
Keys expected_keys(const Frame &f, const Algo &a)
{
    // The address takes bits 32 to 63, the bridge domain bits 16 to 31 and the port bits 0 to 15,
    // so the parts can be OR-ed without overlap.
    const uint64_t sip = (uint64_t)f.sip << 32, dip = (uint64_t)f.dip << 32;
    const uint64_t sp = f.ports ? f.sport : 0, dp = f.ports ? f.dport : 0;
    const uint64_t bd = a.bd ? (uint64_t)kBd << 16 : 0;
    const bool d = a.dir == 1 || a.dir == 3, s = a.dir == 2 || a.dir == 3;
    auto by_dir = [&](uint32_t dbits, uint32_t sbits, uint32_t both) {
        return a.dir == 1 ? dbits : a.dir == 2 ? sbits : a.dir == 3 ? both : 0;
    };
    // Group frames are settled first because they ignore the algorithm: both sides always enter
    // the keys. A fragment loses the ports, and a frame without IPv4 falls back to both MACs.
    if (f.group && f.ipv4 && f.l4) return {sp | sip, dp | dip, 0xE60};
    if (f.group && f.ipv4) return {sip, dip, 0x260};
    if (f.group) return {mac_key(kSmac), mac_key(f.dmac), 0};
    // Here the ICMP frame gets keys from its addresses alone, since its ports count as 0, yet the
    // consulted bits still include those for the ports.
    if (f.ipv4 && a.sel == 3 && f.l4)
        return {s ? (sp | sip | bd) : 0, d ? (dp | dip | bd) : 0, by_dir(0x620, 0xA40, 0xE60)};
    // Selection 3 with a transport header has already returned, so only selection 2 gets this far.
    // The port sits in the top 16 bits, and the ICMP frame gives two zero keys with nonzero
    // consulted bits.
    if (f.ipv4 && (a.sel == 2 || a.sel == 3) && f.l4)
        return {s ? sp << 48 : 0, d ? dp << 48 : 0, by_dir(0x400, 0x800, 0xC00)};
    // Fragments under the port selections 2 and 3 land here too and are balanced by address, as
    // they carry no transport header to read.
    if (f.ipv4 && a.sel >= 1) return {s ? (sip | bd) : 0, d ? (dip | bd) : 0, by_dir(0x20, 0x40, 0x60)};
    // What remains is selection 0, and frames without IPv4 under any algorithm. The bridge domain
    // is not added to a MAC key: the ARP frame under algorithm 6 gives the two plain MAC keys.
    Keys k{s ? mac_key(kSmac) : 0, d ? mac_key(f.dmac) : 0, 0};
    if (a.dir == 0) {
        // Bridge domain 0x123 gives S = 0x0123000000000000, while source LTL 77 gives
        // 0x0000004D00000000. D stays 0 for both.
        if (a.bd) k.S |= (uint64_t)kBd << 48;
        if (a.src_ltl) k.S |= (uint64_t)kSrcLtl << 32;
    }
    return k;
}

kr_packet_ctx_t *frame_ctx(const std::vector<uint8_t> &bytes)
{
    // The addresses and the bridge domain are filled in by hand because the frame does not go
    // through the frame path here. The caller must release a context that is not null with
    // drop_ctx().
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(bytes), kSrcLtl);
    if (ctx == nullptr) return nullptr;
    memcpy(ctx->dmac, bytes.data(), 6);
    memcpy(ctx->smac, bytes.data() + 6, 6);
    ctx->bd = kBd;
    return ctx;
}

// The flow description of operation 678 for the same frame.
void put_flow(const Frame &f, const Algo &a, uint8_t *rec)
{
    memset(rec, 0, KR_PC_RBH_FWD_SIZE);
    kr_put_le16(rec + KR_RBH_VLAN_OFF, kBd);
    kr_put_le32(rec + KR_RBH_SRC_IP_OFF, f.sip);
    kr_put_le32(rec + KR_RBH_DST_IP_OFF, f.dip);
    kr_put_le16(rec + KR_RBH_SRC_PORT_OFF, f.ports ? f.sport : 0);
    kr_put_le16(rec + KR_RBH_DST_PORT_OFF, f.ports ? f.dport : 0);
    // The VLAN field is written for every flow, but the flag is set only when the algorithm mixes
    // the bridge domain in.
    uint32_t flags = (f.group ? KR_RBH_FLAG_MCAST : 0) | (f.ipv4 ? KR_RBH_FLAG_IPV4 | KR_RBH_FLAG_L3_VALID : 0) |
                     (f.l4 ? KR_RBH_FLAG_L4_VALID : 0) | (a.bd ? KR_RBH_FLAG_VLAN : 0);
    kr_put_le32(rec + KR_RBH_FLAGS_OFF, flags);
    memcpy(rec + KR_RBH_SRC_MAC_OFF, kSmac, 6);
    memcpy(rec + KR_RBH_DST_MAC_OFF, f.dmac, 6);
}

class LoadBalFrames : public ::testing::Test {
protected:
    // The algorithm is a setting of the whole data path and outlives a test, so the default is put
    // back for the next one.
    void TearDown() override { set_algo(KR_LOAD_BAL_DEFAULT); }
};

TEST_F(LoadBalFrames, KeysOfEveryAlgorithmForEachFrame)
{
    // Two keys written out by hand: the IP-and-port and the port-only keys of the TCP frame.
    const Algo both_ip_port = kAlgos.at(12), src_port = kAlgos.at(8);
    // These lines pin the test's own model, not the data path. 40000 is 0x9C40 and 80 is 0x50;
    // algorithm 12 keeps ports in the low 16 bits, algorithm 8 moves them to the top.
    EXPECT_EQ(expected_keys(kFrames[0], both_ip_port).S, 0x0A01020300009C40ull);
    EXPECT_EQ(expected_keys(kFrames[0], both_ip_port).D, 0x0A04050600000050ull);
    EXPECT_EQ(expected_keys(kFrames[0], src_port).S, 0x9C40000000000000ull);

    for (const Frame &f : kFrames) {
        const std::vector<uint8_t> bytes = fixture(f.name);
        ASSERT_FALSE(bytes.empty()) << f.name;
        for (const auto &[algo, a] : kAlgos) {
            SCOPED_TRACE(std::string(f.name) + " algorithm " + std::to_string(algo));
            set_algo(algo);
            // A new context for each algorithm keeps header bits recorded under the previous one
            // from satisfying the hdrs_used check.
            kr_packet_ctx_t *ctx = frame_ctx(bytes);
            ASSERT_NE(ctx, nullptr);
            Keys got{};
            got.consulted = kr_pc_build_frame_keys(ctx, &got.S, &got.D);
            const Keys want = expected_keys(f, a);
            EXPECT_EQ(got.S, want.S);
            EXPECT_EQ(got.D, want.D);
            EXPECT_EQ(got.consulted, want.consulted);
            // Only the wanted bits are compared, so the context may have further headers marked as
            // used.
            EXPECT_EQ(ctx->hdrs_used & want.consulted, want.consulted) << "recorded for the frame's group";
            // The slot of the combined hash, for every member count.
            const uint32_t h = (want.S ? kr_compute_hash_value(&want.S) : 0) ^ (want.D ? kr_compute_hash_value(&want.D) : 0);
            // h leaves a zero key out instead of hashing it. The hash of 0 is 0xB8, so hashing an
            // unused side would move the frame to another slot.
            for (uint32_t n = 1; n <= 8; n++) EXPECT_EQ(kr_pc_get_rbh(ctx, n), kr_rbh_bem_tbl[n - 1][h]) << n;
            drop_ctx(ctx);

            // Operation 678 builds the same keys from the same flow (but for
            // the source LTL, which its record does not carry).
            if (!a.src_ltl) {
                uint8_t rec[KR_PC_RBH_FWD_SIZE];
                put_flow(f, a, rec);
                // Both keys start without a value, so the conversion has to write each of them,
                // including a key that must be 0.
                uint64_t S, D;
                EXPECT_EQ(kr_pc_convert_ldbal_input_hash(&S, &D, rec), 0);
                EXPECT_EQ(S, want.S);
                EXPECT_EQ(D, want.D);
            }
        }
    }
}

TEST_F(LoadBalFrames, BridgeDomainAlgorithmsDifferFromTheirPlainForms)
{
    // IP and port with the bridge domain (13 to 15) is not IP and port (10 to 12).
    const std::vector<uint8_t> bytes = fixture("lb_tcp");
    // Both algorithms use selection 3 and direction 1 and differ only in the bridge domain, which
    // appears as 0x0123 in bits 16 to 31. The source key is 0 for both, so only D is compared.
    for (uint32_t algo : {10u, 13u}) {
        SCOPED_TRACE(algo);
        set_algo(algo);
        kr_packet_ctx_t *ctx = frame_ctx(bytes);
        uint64_t S, D;
        kr_pc_build_frame_keys(ctx, &S, &D);
        EXPECT_EQ(D, algo == 13 ? 0x0A04050601230050ull : 0x0A04050600000050ull);
        drop_ctx(ctx);
    }
}

// ---- Through the frame path ---------------------------------------------------------------------------

constexpr uint32_t kSrc = 50;
constexpr uint32_t kPc = 561;
constexpr uint32_t kMembers[] = {17, 18, 19, 20};
constexpr uint16_t kVlan = 10;
const uint8_t kDstMac[6] = {0x02, 0, 0, 0, 0, 0x60};
// Only the address is used, as a device pointer that is not null for the source port and the
// members.
int g_device;
// Captured frames by the LTL that sent them. SetUp empties the map, as it is shared by the tests.
std::map<uint32_t, std::vector<std::vector<uint8_t>>> g_sent;

// Serves as the transmit function of the ports and so has to use up the list: each packet is
// copied out, then freed. A packet left behind would show up in the live count that TearDown
// compares.
uint32_t capture(uint32_t ltl, void *, vmk_PktList list)
{
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) {
        std::vector<uint8_t> b(kr_platform_packet_length(pkt));
        EXPECT_EQ(vmk_PktCopyBytesOut(b.data(), (uint32_t)b.size(), 0, pkt), VMK_OK);
        g_sent[ltl].push_back(std::move(b));
        kr_platform_free_packet(pkt);
    }
    return 0;
}

class ChannelFramePath : public LoadBalFrames {
protected:
    // Runs once for the suite. The bridge domain comes before the ports that join it, and the
    // channel before the members that point at it.
    static void SetUpTestSuite()
    {
        kr_pvlan_table_init(0, nullptr);
        g_bd = make_bd(kVlan, kVlan, 0);
        ASSERT_NE(g_bd, 0u);
        kr_port_entry_t *src = make_port(kSrc, KR_PORT_MODE_ACCESS, kVlan);
        src->cbl_state = src->cp_info.cbl_state = KR_CBL_FWD;
        src->platform_device = &g_device;
        src->transmit_list = capture;
        uint8_t rec[4];
        kr_put_le32(rec, kSrc);
        EXPECT_EQ(kr_add_bd_port(g_bd, rec), 0u);

        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_CHAN);
        ASSERT_EQ(kr_create_port(kPc, type), 0);
        kr_port_entry_t *pc = kr_get_ltl_port_entry(kPc);
        pc->port_mode = pc->cp_info.port_mode = KR_PORT_MODE_TRUNK;
        pc->native_vlan = 1;
        pc->pc_entry_index = 0;
        // VLAN 10 has to be forwarding on the channel here and on each member below, since both
        // are trunks with native VLAN 1.
        kr_set_trunk_cbl_state(kPc, kVlan, KR_CBL_FWD);
        kr_portchannel_entry_t &pce = kr_portchannel_table[0];
        pce.pc_ltl = kPc;
        pce.num_ports[0] = 4;
        // Every slot of sub-group 0 is filled in turn, 17 18 19 20 17 and so on, so each hash slot
        // leads to a member. member_for() depends on this order.
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++) pce.mem_lltl[0][k] = kMembers[k % 4];
        for (uint32_t m : kMembers) {
            kr_port_entry_t *e = make_port(m, KR_PORT_MODE_TRUNK, 1);
            e->pc_ltl = kPc;
            e->sub_grp_id = 0;
            e->hw_vlan_tx_cap = 1;
            e->platform_device = &g_device;
            e->transmit_list = capture;
            kr_set_trunk_cbl_state(m, kVlan, KR_CBL_FWD);
        }
        // Comes after the channel is in place, because the selection also writes parse flags into
        // the channel's port entry.
        kr_set_bndl_hash_sel();
    }
    static void TearDownTestSuite()
    {
        for (uint32_t ltl : {kSrc, kPc, 17u, 18u, 19u, 20u}) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
            // The device, the channel index and the trunk state are let go before the port is
            // destroyed. The channel entry and then the bridge domain follow once the loop has
            // removed the ports.
            e->platform_device = nullptr;
            e->pc_entry_index = KR_PC_INDEX_NONE;
            if (kr_uplink_row(ltl) != nullptr) kr_free_trunk_cbl_state(ltl);
            kr_destroy_port(ltl, nullptr);
        }
        kr_pc_table_entry_init(0);
        uint32_t destroyer = KR_BD_CREATOR_AGENT;
        kr_bd_destroy(g_bd, &destroyer, 0);
    }
    void SetUp() override
    {
        bridge_rtflush(&ft, 0xff, (uint16_t)g_bd);
        // The static entry makes the destination known on the channel, so frames are sent to it
        // instead of being flooded.
        ASSERT_EQ(bridge_rtupdate(&ft, kDstMac, 0, IFBAF_STATIC, kPc, nullptr, 0, (uint16_t)g_bd), 0);
        // The cache is emptied after the table changes so that no earlier decision is reused. The
        // live packet count is taken last, as the baseline for the leak check.
        kr_cache_cleanup();
        g_sent.clear();
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        // Emptied before the count is compared, so that nothing the cache still holds is reported
        // as a leak.
        kr_cache_cleanup();
        LoadBalFrames::TearDown();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
    }
    // Sends the frames as one list from the source port.
    static void send(const std::vector<std::vector<uint8_t>> &frames)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (const auto &f : frames) kr_platform_pktlist_enqueue(list, make_pkt(f), nullptr);
        kr_sched_packet_list(kSrc, list, 0, -1);
        // This frees the list alone; the packets sent through it are freed by capture().
        vmk_PktListFree(list);
    }
    // Each frame reached exactly the member of its expected slot; returns
    // how many frames each member got.
    static std::map<uint32_t, size_t> check_spread(const std::vector<std::vector<uint8_t>> &frames,
                                                  const std::vector<uint32_t> &want)
    {
        std::map<uint32_t, size_t> per_member;
        size_t total = 0;
        // The total catches extra copies and unknown frames, which the search for each frame below
        // would miss. Whole frames are compared byte for byte, so one altered on the way counts as
        // not found, and the frames of a test must all differ.
        for (const auto &[ltl, got] : g_sent) total += got.size();
        EXPECT_EQ(total, frames.size());
        for (size_t i = 0; i < frames.size(); i++) {
            SCOPED_TRACE(i);
            size_t found = 0;
            for (const auto &[ltl, got] : g_sent)
                for (const auto &b : got)
                    if (b == frames[i]) {
                        found++;
                        EXPECT_EQ(ltl, want[i]);
                    }
            EXPECT_EQ(found, 1u);
            // Counts the expected member, not the observed one; the two agree only if the checks
            // above passed.
            per_member[want[i]]++;
        }
        return per_member;
    }
    static inline uint32_t g_bd = 0;
    uint64_t live_ = 0;
};

// The member the hash gives to a key, in a sub-group of four (BEM row 3:
// slot h mod 8, slot k holds member k mod 4).
uint32_t member_for(uint64_t S, uint64_t D)
{
    // With h = 13 the slot is 13 mod 8 = 5, which holds member 5 mod 4 = 1, LTL 18.
    uint32_t h = (S ? kr_compute_hash_value(&S) : 0) ^ (D ? kr_compute_hash_value(&D) : 0);
    return kMembers[(h % 8) % 4];
}

TEST_F(ChannelFramePath, FlowsOfManySourcesSpreadOverTheMembersBySourceMac)
{
    const std::vector<uint8_t> base = fixture("lb_udp");
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < 64; i++) {
        std::vector<uint8_t> f = base;
        // Bytes 10 and 11 end the source MAC. With 64 flows byte 10 is always 0 and byte 11 runs
        // from 0 to 63.
        f[10] = (uint8_t)(i >> 8);
        f[11] = (uint8_t)i;
        frames.push_back(f);
        // No algorithm is set in this test: the wanted key is the source MAC alone, so it relies
        // on the default that TearDown restores.
        want.push_back(member_for(mac_key(&f[6]), 0));
    }
    send(frames);
    std::map<uint32_t, size_t> spread = check_spread(frames, want);
    EXPECT_EQ(spread.size(), 4u) << "every member carries some of the flows";
}

TEST_F(ChannelFramePath, OneListOfManyPortsSpreadsByPortUnderAnIpPortAlgorithm)
{
    set_algo(12);
    const std::vector<uint8_t> base = fixture("lb_udp");
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < 64; i++) {
        std::vector<uint8_t> f = base;
        // Offset 34 is 14 bytes of Ethernet and 20 of IPv4 header, so the fixture must have no
        // VLAN tag and no IP options.
        kr_put_be16(&f[34], (uint16_t)(20000 + i));   // the UDP source port
        frames.push_back(f);
        // The first flow has port 20000 = 0x4E20, so S is 0x0A01020300004E20. D is
        // 0x0A04050600000035 for all of them, which leaves the source port alone to spread the
        // flows.
        uint64_t S = (uint64_t)(20000 + i) | (uint64_t)0x0A010203 << 32;
        uint64_t D = (uint64_t)53 | (uint64_t)0x0A040506 << 32;
        want.push_back(member_for(S, D));
    }
    // Same addresses throughout: only the ports tell the flows apart, so the
    // frames of one list must not be taken for one group.
    send(frames);
    std::map<uint32_t, size_t> spread = check_spread(frames, want);
    EXPECT_EQ(spread.size(), 4u);
}

}  // namespace
