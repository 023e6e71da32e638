// The lanyx control packets as they enter the host switch: the version
// probe's bytes and sizes at both layers, the flow notes batched per node
// (44 to a version-1 layer-2 frame, the note fields from their table, note
// selection, paths named twice, a node without a common version, a version
// change, the node timer's flush on the driven clock), the routes through a
// VLAN and a segment bridge domain and their failures, the pool exhausted
// and given back whole, and a header that cannot be written.
#include <algorithm>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "krcard.h"
#include "krmempool.h"
#include "krsdp_neighbours.h"
#include "krsdpfm.h"
#include "krsdptun.h"
#include "lanyx_ctrl_util.h"
#include "lanyx_test_util.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;
using lanyx_ctrl::Sent;

constexpr uint16_t kL2 = 1, kSeg = 2, kL3 = 3, kL2b = 4;
constexpr uint16_t kPathA = 10, kPathB = 11;
constexpr uint32_t kDomain = 0x123, kCard = 0x45;
constexpr uint32_t kL3Ip = 0x0A140032;   // 10.20.0.50
const Mac kMac1 = mac_of(0xC1), kMac2 = mac_of(0xC2), kMac4 = mac_of(0xC4);

// A TCP note of the flow manager; 'flags' 0 is a note not present.
vns_tcp_note_t tcp_note(uint16_t flags, uint16_t src_path, uint16_t dst_path, uint32_t n = 0)
{
    vns_tcp_note_t t{};
    t.protocol = 6;
    t.context = 100;   // VLAN 100
    t.src_ip = ip4(10, 1, 1, 1) + n;
    t.dst_ip = ip4(10, 2, 2, 2);
    t.src_port = (uint16_t)(40000 + n);
    t.dst_port = 80;
    t.mss = 1460;
    t.scale = 7;
    t.sack = 1;
    t.rwnd = 0x2000;
    t.flags = flags;
    t.nxt = 0x11223344 + n;
    t.una = 0x55667788;
    t.src_path = src_path;
    t.dst_path = dst_path;
    return t;
}

// A version-1 flow note from the table, byte by byte.
Bytes v1_note(const vns_tcp_note_t &t)
{
    Bytes b(32, 0);
    if ((t.context >> 24) == 0) {
        b[0] = (uint8_t)(t.context >> 8);
        b[1] = (uint8_t)t.context;
    } else {
        b[0] = 0x10;
    }
    b[2] = 4;
    b[3] = t.protocol;
    kr_put_be32(&b[4], t.src_ip);
    kr_put_be32(&b[8], t.dst_ip);
    kr_put_be16(&b[12], t.dst_port);
    kr_put_be16(&b[14], t.src_port);
    kr_put_be16(&b[16], t.mss);
    b[18] = t.scale;
    b[19] = t.sack;
    kr_put_be16(&b[20], t.rwnd);
    kr_put_be16(&b[22], t.flags);
    kr_put_be32(&b[24], t.nxt);
    kr_put_be32(&b[28], t.una);
    return b;
}

// A flow note of the other versions, 36 bytes: 0x10 0x01, then as version
// 1's from byte 2, then the context.
Bytes v2_note(const vns_tcp_note_t &t)
{
    Bytes b = v1_note(t);
    b[0] = 0x10;
    b[1] = 0x01;
    b.resize(36);
    kr_put_be32(&b[32], t.context);
    return b;
}

Bytes cat_bytes(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Ctrl : public Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        set_card(kDomain, kCard);
        ASSERT_NO_FATAL_FAILURE(capture_.start());
        // Layer-2 nodes in VLAN bridge domain 10, known to the ARP cache.
        arp_knows(10, ip4(10, 9, 0, 1), kMac1);
        arp_knows(10, ip4(10, 9, 0, 4), kMac4);
        ASSERT_EQ(cfg({.index = kL2, .ip = ip4(10, 9, 0, 1), .type = 1, .bd = 10}), 0u);
        ASSERT_EQ(cfg({.index = kL2b, .ip = ip4(10, 9, 0, 4), .type = 1, .bd = 10}), 0u);
        // Their MACs configured too: the ARP cache ages its entries over the periods a case runs.
        ASSERT_EQ(vsn_mac(kL2, kMac1), 0u);
        ASSERT_EQ(vsn_mac(kL2b, kMac4), 0u);
        // A node in a segment's bridge domain by its configured MAC.
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = 3000;
        info.swbd = 3000;
        info.bd_type = KR_BD_TYPE_VLAN;
        info.segment_id = 5001;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        seg_bd_ = (uint16_t)kr_vlan_primary_to_hwbd(3000);
        ASSERT_NE(seg_bd_, 0);
        kr_bd_table[seg_bd_].segment_id = 5001;
        ASSERT_EQ(cfg({.index = kSeg, .type = 1, .bd = seg_bd_}), 0u);
        ASSERT_EQ(vsn_mac(kSeg, kMac2), 0u);
        ASSERT_EQ(cfg({.index = kSeg, .type = 1, .bd = seg_bd_}), 0u);
        capture_.l3_reachable(kL3Ip);
        ASSERT_EQ(define({.index = kPathA, .svcs = {{kL2}, {kSeg}}}), 0u);
        ASSERT_EQ(define({.index = kPathB, .svcs = {{kL2b}}}), 0u);
        capture_.take(2);   // the probes of the nodes known at once
        kr_debug_print_lanyxtun |= KR_LVL_DEBUG;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_lanyxtun &= ~(uint32_t)KR_LVL_DEBUG;
        capture_.stop();
        set_card(0, 0);
        Sdp::TearDown();
    }
    // A layer-3 node behind the interface, pinged at every period while it is not up.
    static void l3_node() { ASSERT_EQ(cfg({.index = kL3, .l3 = 1, .ip = kL3Ip, .type = 1}), 0u); }
    static void set_card(uint32_t domain, uint32_t card)
    {
        uint8_t b[4];
        kr_put_le32(b, domain);
        ASSERT_EQ(kr_set_card_domain(0, b), 0);
        kr_put_le32(b, card);
        ASSERT_EQ(kr_set_card_number(0, b), 0);
    }
    static void notify(vns_tcp_note_t n1, vns_tcp_note_t n0 = {})
    {
        vns_tcp_note_t notes[2] = {n0, n1};
        vns_notify_app(notes);
    }
    // The node answered a version PDU without a version in common.
    static void no_common_version(uint16_t index)
    {
        vns_spin_lock(index);
        kr_vsn_set(vsn(index).version, 0);
        kr_vsn_flags_set(vsn(index).flags, KR_VSN_NO_COMMON_VER);
        vns_spin_unlock(index);
    }
    // Notes held in the node's pending buffer.
    static uint32_t pending(uint16_t index)
    {
        const kr_vns_ctrlpkt_t *b = vsn(index).ctrl_pkt;
        if (b == nullptr) return 0;
        return (b->len - b->overhead) / (b->version == 1 ? 32u : 36u);
    }
    static uint32_t free_buffers() { return lanyx_ctrlpkt_mempool->avail_objects; }
    static uint32_t all_buffers() { return lanyx_ctrlpkt_mempool->total_objects; }
    static Bytes probe_record(uint16_t index, uint16_t bd, uint32_t ip)
    {
        Bytes r(8, 0);
        kr_put_le16(&r[0], index);
        kr_put_le16(&r[2], bd);
        kr_put_be32(&r[4], ip);
        return r;
    }
    static Bytes ping_record(uint16_t bd, uint32_t ip)
    {
        Bytes r(16, 0);
        kr_put_le32(&r[0], 7);
        kr_put_le16(&r[6], bd);
        kr_put_be32(&r[8], ip);
        return r;
    }
    // The flow notes a version-1 type-4 frame carries, with its header checked.
    static std::vector<Bytes> notes_of(const Sent &f)
    {
        std::vector<Bytes> out;
        EXPECT_EQ(f.version(), 1);
        EXPECT_EQ(f.type(), KR_LANYX_FLOW_NOTES);
        const Bytes &w = f.wire;
        if (w.size() < f.at + 28) return out;
        const uint32_t total = f.layer3 ? 14u + kr_get_be16(&w[16]) : 14u + kr_get_be16(&w[12]);
        EXPECT_LE(total, w.size());
        const uint32_t payload = total - f.at - 28;
        EXPECT_EQ(payload % 32, 0u);
        EXPECT_EQ(kr_get_be16(&w[f.at + 12]), payload) << "the payload length";
        EXPECT_EQ(w[f.at + 21], 1) << "the note object's third byte";
        EXPECT_EQ(w[f.at + 23], payload / 32) << "the note count";
        const Bytes h(w.begin() + f.at, w.begin() + f.at + 28);
        EXPECT_EQ(lanyx_test::crc16(lanyx_test::crc_input(h, 28).data(), 28), kr_get_be16(&h[16])) << "its CRC";
        for (uint32_t at = f.at + 28; at + 32 <= total; at += 32) out.emplace_back(w.begin() + at, w.begin() + at + 32);
        return out;
    }

    lanyx_ctrl::Capture capture_;
    uint16_t seg_bd_ = 0;
};

// ---- The version probe ------------------------------------------------------------------------------------

// 30 bytes at layer 2, padded with zeros to 60 on the wire, behind the SNAP
// head: 00 07 06 00 and the sender id (domain 0x123, card 0x45); 50 bytes at
// layer 3 (IPv4 length 36, UDP length 16), padded to 60 as well. Buffers
// the pool hands out again carry nothing of an earlier frame into the pad.
TEST_F(Ctrl, VersionProbeBytesAndSizes)
{
    std::vector<void *> held;
    while (void *e = kr_mempool_alloc(lanyx_ctrlpkt_mempool)) {
        memset(e, 0xEE, KR_VNS_CTRLPKT_SIZE);
        held.push_back(e);
    }
    for (void *e : held) kr_mempool_free(lanyx_ctrlpkt_mempool, e);

    const Bytes probe = {0x00, 0x07, 0x06, 0x00, 0x00, 0x01, 0x23, 0x45};
    ASSERT_EQ(kr_vns_sdp_vsn_version_probe(0, probe_record(kL2, 10, ip4(10, 9, 0, 1)).data()), 0u);
    std::vector<Sent> s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    const Bytes &w = s[0].wire;
    ASSERT_EQ(w.size(), 60u) << "the 30-byte frame padded";
    EXPECT_EQ(s[0].ltl, KR_LTL_SDP);
    EXPECT_EQ(s[0].vlan, kr_bd_table[10].vlan) << "the bridge domain's VLAN";
    EXPECT_EQ(s[0].dmac(), kMac1);
    EXPECT_EQ(Mac(lanyx_ctrl::kServiceMac), Mac({w[6], w[7], w[8], w[9], w[10], w[11]}));
    EXPECT_EQ(hex(&w[12], 10), "0010aaaa0302a7c30136") << "802.3 length 16, LLC, OUI, PID";
    EXPECT_EQ(Bytes(w.begin() + 22, w.begin() + 30), probe);
    EXPECT_TRUE(std::all_of(w.begin() + 30, w.end(), [](uint8_t b) { return b == 0; })) << "zero padding";

    ASSERT_NO_FATAL_FAILURE(l3_node());
    ASSERT_EQ(kr_vns_sdp_vsn_version_probe(0, probe_record(kL3, 0, kL3Ip).data()), 0u);
    s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    const Bytes &l3 = s[0].wire;
    ASSERT_EQ(l3.size(), 60u);
    EXPECT_TRUE(s[0].layer3);
    EXPECT_EQ(s[0].ltl, lanyx_ctrl::kIntf);
    EXPECT_EQ(s[0].vlan, lanyx_ctrl::kIntfVlan);
    EXPECT_EQ(kr_get_be16(&l3[16]), 36) << "IPv4 total length: 50 bytes in all";
    EXPECT_EQ(kr_get_be16(&l3[38]), 16) << "UDP length";
    EXPECT_EQ(kr_get_be32(&l3[26]), lanyx_ctrl::kIntfIp);
    EXPECT_EQ(kr_get_be32(&l3[30]), kL3Ip);
    EXPECT_EQ(Bytes(l3.begin() + 42, l3.begin() + 50), probe);
    EXPECT_TRUE(std::all_of(l3.begin() + 50, l3.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(free_buffers(), all_buffers());
}

// ---- Flow notes -------------------------------------------------------------------------------------------

// 50 bytes of overhead and 32 per note: 44 notes fit in 1,464 bytes; the
// 45th sends the buffer first and starts the next. Each note carries its
// own fields, in the order appended.
TEST_F(Ctrl, FortyFourNotesToAVersionOneLayer2Frame)
{
    ASSERT_EQ(vsn(kL2b).version, 1);
    std::vector<Bytes> want;
    for (uint32_t i = 0; i < 44; i++) {
        const vns_tcp_note_t n = tcp_note(0x10, kPathB, 0, i);
        notify(n);
        want.push_back(v1_note(n));
    }
    EXPECT_TRUE(capture_.take().empty()) << "44 notes wait";
    EXPECT_EQ(vsn(kL2b).ctrl_pkt->len, 50 + 44 * 32);
    EXPECT_EQ(vsn(kL2b).ctrl_pkt->overhead, 50);
    notify(tcp_note(0x10, kPathB, 0, 44));
    std::vector<Sent> s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].wire.size(), 50u + 44 * 32);
    EXPECT_EQ(s[0].dmac(), kMac4);
    EXPECT_EQ(notes_of(s[0]), want);
    EXPECT_EQ(pending(kL2b), 1u) << "the 45th starts the emptied buffer";
    EXPECT_EQ(vsn(kL2b).ctrl_pkt_count, 1u);
    // The timer's next period sends the one left.
    ticks(kNodePeriodTicks);
    s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].wire.size(), 82u);
    EXPECT_EQ(notes_of(s[0]), std::vector<Bytes>{v1_note(tcp_note(0x10, kPathB, 0, 44))});
    EXPECT_EQ(vsn(kL2b).ctrl_pkt_count, 2u);
    EXPECT_EQ(pending(kL2b), 0u);
    EXPECT_NE(vsn(kL2b).ctrl_pkt, nullptr) << "kept for the next notes";
}

// Which notes go, to which nodes: note 1 first, then note 0; note 1's paths
// whenever it is present; a path named as both forward and reverse path
// once; a segment context as 0x10 0x00.
TEST_F(Ctrl, NotesAndTheirPaths)
{
    vns_tcp_note_t seg = tcp_note(0x18, kPathB, 0, 7);
    seg.context = 0x01001389;
    struct Case {
        const char *name;
        vns_tcp_note_t n1, n0;
        uint32_t at_a, at_b;   // notes then pending at kL2 (path A) and kL2b (path B)
    };
    const Case cases[] = {
        {"flags 0 sends nothing", tcp_note(0, kPathA, kPathB), tcp_note(0, kPathA, kPathB), 0, 0},
        {"note 1 alone", tcp_note(0x10, kPathA, 0), {}, 1, 0},
        {"note 0 alone uses its paths", {}, tcp_note(0x10, kPathB, 0), 0, 1},
        {"note 1's paths for both", tcp_note(0x10, kPathA, 0), tcp_note(0x10, kPathB, 0), 2, 0},
        {"forward and reverse", tcp_note(0x10, kPathA, kPathB), {}, 1, 1},
        {"the same path twice", tcp_note(0x10, kPathA, kPathA), {}, 1, 0},
        {"no such path", tcp_note(0x10, 300, 600), {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        notify(c.n1, c.n0);
        EXPECT_EQ(pending(kL2), c.at_a);
        EXPECT_EQ(pending(kSeg), c.at_a) << "every node of path A";
        EXPECT_EQ(pending(kL2b), c.at_b);
        ticks(kNodePeriodTicks);
        capture_.take((c.at_a != 0 ? 2 : 0) + (c.at_b != 0 ? 1 : 0));
    }
    // A pair: note 1 then note 0, each with its own fields.
    const vns_tcp_note_t one = tcp_note(0x12, kPathB, 0, 1);
    notify(one, seg);
    ticks(kNodePeriodTicks);
    std::vector<Sent> s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    const std::vector<Bytes> got = notes_of(s[0]);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], v1_note(one));
    EXPECT_EQ(got[1], v1_note(seg));
    EXPECT_EQ(hex(got[1].data(), 2), "1000");
    EXPECT_EQ(hex(got[0].data(), 4), "00640406") << "VLAN 100, 4, TCP";
}

// Pending notes leave at every period of the node's timer, and only when
// there are some.
TEST_F(Ctrl, TheTimerFlushesEveryPeriod)
{
    for (int period = 1; period <= 3; period++) {
        SCOPED_TRACE(period);
        for (int i = 0; i < period; i++) notify(tcp_note(0x10, kPathB, 0, (uint32_t)i));
        ticks(kNodePeriodTicks);
        std::vector<Sent> s = capture_.take(1);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(notes_of(s[0]).size(), (size_t)period);
        EXPECT_EQ(vsn(kL2b).ctrl_pkt_count, (uint32_t)period);
    }
    ticks(kNodePeriodTicks);
    EXPECT_TRUE(capture_.take().empty()) << "nothing pending, nothing sent";
}

// A node that answered without a version in common holds its notes across
// periods; once a version is known again the next period sends them all.
TEST_F(Ctrl, NotesWaitForACommonVersion)
{
    notify(tcp_note(0x10, kPathB, 0, 0));
    ticks(kNodePeriodTicks);
    ASSERT_EQ(capture_.take(1).size(), 1u);
    kr_vns_sdp_vsn_t &n = vsn(kL2b);
    no_common_version(kL2b);
    for (uint32_t i = 1; i <= 3; i++) notify(tcp_note(0x10, kPathB, 0, i));
    ticks(kNodePeriodTicks);
    notify(tcp_note(0x10, kPathB, 0, 4));
    ticks(kNodePeriodTicks);
    EXPECT_TRUE(capture_.take().empty());
    EXPECT_EQ(pending(kL2b), 4u);
    vns_spin_lock(kL2b);
    kr_vsn_set(n.version, 1);
    kr_vsn_flags_clear(n.flags, KR_VSN_NO_COMMON_VER);
    vns_spin_unlock(kL2b);
    ticks(kNodePeriodTicks);
    std::vector<Sent> s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    std::vector<Bytes> want;
    for (uint32_t i = 1; i <= 4; i++) want.push_back(v1_note(tcp_note(0x10, kPathB, 0, i)));
    EXPECT_EQ(notes_of(s[0]), want);
}

// A node's version changes: the notes batched at the old version leave at
// once, before the new note goes into a buffer of the new version.
TEST_F(Ctrl, AVersionChangeSendsWhatWasBatched)
{
    notify(tcp_note(0x10, kPathB, 0, 1));
    notify(tcp_note(0x10, kPathB, 0, 2));
    kr_vsn_set(vsn(kL2b).version, 2);
    notify(tcp_note(0x10, kPathB, 0, 3));
    std::vector<Sent> s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(notes_of(s[0]), (std::vector<Bytes>{v1_note(tcp_note(0x10, kPathB, 0, 1)),
                                                  v1_note(tcp_note(0x10, kPathB, 0, 2))}));
    ASSERT_NE(vsn(kL2b).ctrl_pkt, nullptr);
    EXPECT_EQ(vsn(kL2b).ctrl_pkt->version, 2);
    EXPECT_EQ(pending(kL2b), 1u);
    EXPECT_EQ(free_buffers() + 1, all_buffers()) << "the old buffer went back";
}

// An empty buffer left by a flush takes the node's new version as well:
// the next notes leave behind that version's header, in its note size.
TEST_F(Ctrl, AVersionChangeRenewsAnEmptyBuffer)
{
    notify(tcp_note(0x10, kPathB, 0, 1));
    ticks(kNodePeriodTicks);
    ASSERT_EQ(capture_.take(1).size(), 1u);
    ASSERT_NE(vsn(kL2b).ctrl_pkt, nullptr) << "kept, empty";
    kr_vsn_set(vsn(kL2b).version, 2);
    notify(tcp_note(0x10, kPathB, 0, 2));
    ASSERT_NE(vsn(kL2b).ctrl_pkt, nullptr);
    EXPECT_EQ(vsn(kL2b).ctrl_pkt->version, 2);
    EXPECT_EQ(pending(kL2b), 1u);
    ticks(kNodePeriodTicks);
    const std::vector<Sent> s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].version(), 2);
    EXPECT_EQ(s[0].type(), KR_LANYX_FLOW_NOTES);
    EXPECT_EQ(free_buffers() + 1, all_buffers()) << "the old buffer went back";
}

// A node without a common version is sent nothing, however many notes come:
// the buffer does not grow past its room and waits.
TEST_F(Ctrl, AFullBufferIsNotSentWithoutACommonVersion)
{
    kr_vns_sdp_vsn_t &n = vsn(kL2b);
    no_common_version(kL2b);
    for (uint32_t i = 1; i <= 100; i++) notify(tcp_note(0x10, kPathB, 0, i));
    EXPECT_TRUE(capture_.take().empty());
    ASSERT_NE(n.ctrl_pkt, nullptr);
    EXPECT_LE(n.ctrl_pkt->len, n.ctrl_pkt->max_len);
    EXPECT_GT(pending(kL2b), 0u);
    EXPECT_GT(dp_test::log_count("has no common version, notes dropped"), 0);
}

// ---- Routes -----------------------------------------------------------------------------------------------

// A VLAN bridge domain: on LTL 6 in its VLAN. A segment's bridge domain:
// through the bridge-domain injection, the frame whole behind its 50-byte
// head. Layer 3: from the interface in its VLAN.
TEST_F(Ctrl, RoutesIntoTheSwitch)
{
    notify(tcp_note(0x10, kPathA, 0, 1));
    ticks(kNodePeriodTicks);
    std::vector<Sent> s = capture_.take(2);
    ASSERT_EQ(s.size(), 2u);
    std::sort(s.begin(), s.end(), [](const Sent &a, const Sent &b) { return a.hwbd < b.hwbd; });
    EXPECT_EQ(s[0].hwbd, 0);
    EXPECT_EQ(s[0].ltl, KR_LTL_SDP);
    EXPECT_EQ(s[0].vlan, kr_bd_table[10].vlan);
    EXPECT_EQ(s[0].dmac(), kMac1);
    EXPECT_EQ(s[1].hwbd, seg_bd_);
    EXPECT_EQ(s[1].ltl, KR_LTL_SDP);
    EXPECT_EQ(s[1].vlan, KR_INJECT_VLAN);
    EXPECT_EQ(s[1].dmac(), kMac2);
    EXPECT_EQ(s[1].wire.size(), 82u) << "the whole frame behind the 50 bytes of room";
    EXPECT_EQ(notes_of(s[1]), std::vector<Bytes>{v1_note(tcp_note(0x10, kPathA, 0, 1))});
    EXPECT_EQ(notes_of(s[0]), notes_of(s[1]));

    // A keep-alive ping of the layer-3 node.
    ASSERT_NO_FATAL_FAILURE(l3_node());
    ticks(kNodePeriodTicks);
    s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].layer3);
    EXPECT_EQ(s[0].ltl, lanyx_ctrl::kIntf);
    EXPECT_EQ(s[0].vlan, lanyx_ctrl::kIntfVlan);
    EXPECT_EQ(s[0].type(), KR_LANYX_PING_REQ);
    EXPECT_EQ(s[0].dmac(), lanyx_ctrl::kNextHop);
}

// The agent's ping carries its body in the version-1 header too, where the
// node's reply hands it back: node index, text length, sequence, bridge
// domain, command id, address and send time, as behind the header.
TEST_F(Ctrl, ThePingBodyInItsHeader)
{
    Bytes req = ping_record(10, ip4(10, 9, 0, 1));
    kr_put_le32(&req[0], 0x10077);
    kr_put_le32(&req[12], 0x01020304);
    ASSERT_EQ(kr_vns_sdp_vsn_ping_op(0, req.data()), 0u);
    const std::vector<Sent> s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(s[0].type(), KR_LANYX_PING_REQ);
    const Bytes &w = s[0].wire;
    ASSERT_GE(w.size(), 22u + 44 + 34);
    const uint8_t *h = &w[22], *body = &w[22 + 44];
    EXPECT_EQ(hex(h + 20, 16), "0000000a" "01020304" "000a" "0077" + hex(body + 12, 4)) << "index 0, text 10, seq, bd, cmd, address";
    EXPECT_EQ(hex(body + 12, 4), "0a090001");
    EXPECT_EQ(kr_get_be32(h + 36), kr_get_be32(body + 20)) << "the send time's low half";
    EXPECT_EQ(kr_get_be32(h + 40), kr_get_be32(body + 16)) << "and its high half";
    EXPECT_EQ(Bytes(body + 24, body + 34), Bytes(KR_VNS_PING_TEXT, KR_VNS_PING_TEXT + 10));
}

// The send's refusals with their codes and messages; the buffer stays the
// caller's and nothing is sent. A ping the layer-3 path refuses says nothing.
TEST_F(Ctrl, SendFailures)
{
    struct Case {
        const char *name;
        vs_vsn_addr_t to;
        uint32_t type;
        int rc;
        const char *message;   // null: none
    };
    ASSERT_EQ(cfg({.index = 9, .bd = 77}), 0u);
    ASSERT_EQ(vsn_mac(9, kMac2), 0u);
    const Case cases[] = {
        {"no node MAC", {8, 10, ip4(10, 9, 0, 8)}, KR_LANYX_VERSION_PROBE_PDU, 1,
         "vns_tun_controlpkt_encap_send: ERROR adding l2 encap"},
        {"a bridge domain not in use", {9, 77, 0}, KR_LANYX_VERSION_PROBE_PDU, 4,
         "vns_tun_controlpkt_encap_send: failed to find hwbd 77"},
        {"layer 3 unreachable", {kL3, 0, kL3Ip + 1}, KR_LANYX_VERSION_PROBE_PDU, 3,
         "vns_tun_controlpkt_encap_send: ERROR adding l3 encap"},
        {"a ping at layer 3 unreachable", {kL3, 0, kL3Ip + 1}, KR_LANYX_PING_REQ, 3, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        kr_vns_ctrlpkt_t *b = vns_tun_alloc_controlpkt(c.to.bd == 0, c.type, 1);
        ASSERT_NE(b, nullptr);
        const uint16_t len = b->len;
        EXPECT_EQ(vns_tun_controlpkt_encap_send(&c.to, c.type, b, nullptr), c.rc);
        EXPECT_EQ(b->len, len);
        kr_mempool_free(lanyx_ctrlpkt_mempool, b);
        if (c.message != nullptr) {
            EXPECT_EQ(dp_test::log_count(c.message), 1);
        } else {
            EXPECT_EQ(dp_test::log_count("ERROR adding"), 0);
        }
    }
    EXPECT_TRUE(capture_.take().empty());
    EXPECT_EQ(free_buffers(), all_buffers());
}

// A buffer whose version has no header for its PDU type: refused with its
// message before anything is written or sent.
TEST_F(Ctrl, AHeaderThatCannotBeWrittenIsNeverSent)
{
    EXPECT_EQ(vns_tun_alloc_controlpkt(0, KR_LANYX_FLOW_NOTES, 0), nullptr) << "version 0 has no header";
    EXPECT_EQ(dp_test::log_count("vns_tun_alloc_controlpkt: no version 0 header for control 4 packet."), 1);
    kr_vns_ctrlpkt_t *b = vns_tun_alloc_controlpkt(0, KR_LANYX_FLOW_NOTES, 1);
    ASSERT_NE(b, nullptr);
    b->len = (uint16_t)(b->len + 32);
    b->version = 0;
    const vs_vsn_addr_t to = {kL2, 10, ip4(10, 9, 0, 1)};
    EXPECT_EQ(vns_tun_controlpkt_encap_send(&to, KR_LANYX_FLOW_NOTES, b, nullptr), KR_VNS_CTRL_ERR_HEADER);
    EXPECT_EQ(dp_test::log_count("vns_tun_controlpkt_encap_send: ERROR no version 0 header for type 4"), 1);
    kr_mempool_free(lanyx_ctrlpkt_mempool, b);
    EXPECT_TRUE(capture_.take().empty());
}

// Version 2: 36-byte notes behind the version's own header, the context
// whole; a header its writer refuses (type 10) stops the send, with its
// message, and nothing leaves.
TEST_F(Ctrl, VersionTwoNotesAndARefusedHeader)
{
    kr_vsn_set(vsn(kL2b).version, 2);
    vns_tcp_note_t seg = tcp_note(0x18, kPathB, 0, 3);
    seg.context = 0x01001389;
    const vns_tcp_note_t vlan = tcp_note(0x10, kPathB, 0, 4);
    notify(vlan, seg);
    EXPECT_EQ(vsn(kL2b).ctrl_pkt->version, 2);
    ticks(kNodePeriodTicks);
    std::vector<Sent> s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].version(), 2);
    EXPECT_EQ(s[0].type(), KR_LANYX_FLOW_NOTES);
    const uint32_t header = vs_overhead_ops[2](KR_LANYX_FLOW_NOTES, 0, 0);
    EXPECT_EQ(vsn(kL2b).ctrl_pkt->overhead, 22 + header);
    EXPECT_EQ(s[0].body(header, 72), cat_bytes(v2_note(vlan), v2_note(seg)));
    EXPECT_EQ(14u + kr_get_be16(&s[0].wire[12]), 22 + header + 72) << "the 802.3 length";

    kr_vns_ctrlpkt_t *b = vns_tun_alloc_controlpkt(0, KR_LANYX_ERROR_V2, 2);
    ASSERT_NE(b, nullptr);
    const uint16_t len = b->len;
    const vs_vsn_addr_t to = {kL2, 10, ip4(10, 9, 0, 1)};
    EXPECT_EQ(vns_tun_controlpkt_encap_send(&to, KR_LANYX_ERROR_V2, b, nullptr), KR_VNS_CTRL_ERR_HEADER);
    EXPECT_EQ(b->len, len);
    kr_mempool_free(lanyx_ctrlpkt_mempool, b);
    EXPECT_EQ(dp_test::log_count("vns_tun_controlpkt_encap_send: ERROR writing the version 2 header of type 10"), 1);
    EXPECT_TRUE(capture_.take().empty()) << "no half-written header leaves";
}

// ---- The pool ---------------------------------------------------------------------------------------------

// Exhausted: pings and probes answer 2, notes are lost, and the timer pings
// again next period once buffers are back. Every buffer returns to the pool
// when the nodes are deleted, the pending ones included.
TEST_F(Ctrl, ThePoolExhaustedAndGivenBack)
{
    ASSERT_NO_FATAL_FAILURE(l3_node());
    notify(tcp_note(0x10, kPathA, kPathB, 1));
    ASSERT_EQ(pending(kL2) + pending(kSeg) + pending(kL2b), 3u);
    std::vector<void *> held;
    while (void *e = kr_mempool_alloc(lanyx_ctrlpkt_mempool)) held.push_back(e);
    EXPECT_EQ(free_buffers(), 0u);
    kr_debug_print_lanyx |= KR_LVL_LOG;
    EXPECT_EQ(kr_vns_sdp_vsn_ping(kL3, ping_record(0, kL3Ip).data()), 2u);
    EXPECT_EQ(kr_vns_sdp_vsn_version_probe(0, probe_record(kL2, 10, ip4(10, 9, 0, 1)).data()), 2u);
    EXPECT_EQ(dp_test::log_count("OUT OF CTRLPKT BUFFERS"), 2);
    EXPECT_EQ(dp_test::log_count("vns_tun_alloc_controlpkt: ERROR allocating control 5 packet."), 1);
    EXPECT_EQ(dp_test::log_count("vns_tun_alloc_controlpkt: ERROR allocating control 7 packet."), 1);
    // A node without a buffer loses its notes.
    ASSERT_EQ(define({.index = 12, .svcs = {{kL3}}}), 0u);
    dp_test::log_clear();
    notify(tcp_note(0x10, 12, 0, 2));
    EXPECT_EQ(vsn(kL3).ctrl_pkt, nullptr);
    EXPECT_EQ(dp_test::log_count("OUT OF CTRLPKT BUFFERS"), 1);
    ticks(kNodePeriodTicks);
    EXPECT_EQ(capture_.take(3).size(), 3u) << "the pending notes leave; no ping";
    for (void *e : held) kr_mempool_free(lanyx_ctrlpkt_mempool, e);
    ticks(kNodePeriodTicks);
    std::vector<Sent> s = capture_.take(1);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].type(), KR_LANYX_PING_REQ) << "the next period pings";

    notify(tcp_note(0x10, kPathA, kPathB, 3));
    notify(tcp_note(0x10, 12, 0, 4));
    EXPECT_EQ(free_buffers() + 4, all_buffers()) << "four pending buffers";
    for (uint16_t i : {kL2, kSeg, kL3, kL2b}) ASSERT_EQ(cfg({.index = i, .valid = 0}), 0u) << i;
    EXPECT_EQ(free_buffers(), all_buffers());
    EXPECT_EQ(all_buffers(), KR_VNS_CTRLPKT_MAX);
}

}  // namespace
