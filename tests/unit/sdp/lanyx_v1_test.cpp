// Lanyx header version 1: its CRC against crcmod's "modbus" function, the
// headers it writes against bytes written here from the header's layout,
// the overheads, the retrieve of an unfinished header and the finishing of
// one in its frame, the header operations of version 0, and the reader of
// what a node sends back over headers written here the same way. The service
// data path runs per case (its start fills the CRC table).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "krcard.h"
#include "krlisp.h"
#include "krpixmtable.h"
#include "krport_ingress.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdptun.h"
#include "lanyx_test_util.h"
#include "sdp_test_util.h"

namespace {

using lanyx_test::Frame;
using lanyx_test::unhex;
using sdp_test::Bytes;

// The card's domain 0x123 and number 0x45 give the sender id 0x00012345.
constexpr uint32_t kDomain = 0x123, kCard = 0x45;
constexpr const char *kSender = "00012345";

class LanyxV1 : public sdp_test::Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        set_card(kDomain, kCard);
    }
    void TearDown() override
    {
        set_card(0, 0);
        Sdp::TearDown();
    }
    static void set_card(uint32_t domain, uint32_t card)
    {
        uint8_t b[4];
        kr_put_le32(b, domain);
        ASSERT_EQ(kr_set_card_domain(0, b), 0);
        kr_put_le32(b, card);
        ASSERT_EQ(kr_set_card_number(0, b), 0);
    }
    static void need_crcmod()
    {
        if (!lanyx_test::have_crcmod()) GTEST_SKIP() << "needs /usr/bin/python3 with crcmod (python3-crcmod)";
    }
};

// ---- CRC ------------------------------------------------------------------------------------------------

TEST_F(LanyxV1, CrcIsModbus)
{
    need_crcmod();
    // crcmod's own table of the reflected polynomial (0x18005 reversed is 0xA001).
    FILE *p = popen("/usr/bin/python3 -c 'import crcmod; print(\" \".join(str(v) for v in "
                    "crcmod.Crc(0x18005, rev=True, initCrc=0xFFFF, xorOut=0).table))'",
                    "r");
    ASSERT_NE(p, nullptr);
    std::vector<uint32_t> table;
    unsigned v = 0;
    while (fscanf(p, "%u", &v) == 1) table.push_back(v);
    ASSERT_EQ(pclose(p), 0);
    ASSERT_EQ(table.size(), 256u);
    for (size_t i = 0; i < 256; i++) EXPECT_EQ(vns_tun_crc16_ctabl[i], table[i]) << "entry " << i;

    const char *check = "123456789";
    EXPECT_EQ(vns_tun_crc16(reinterpret_cast<const uint8_t *>(check), 9), 0x4B37);
    EXPECT_EQ(vns_tun_crc16(nullptr, 0), 0xFFFF) << "nothing covered: the initial value";

    std::mt19937 rng(105);
    std::vector<Bytes> buffers;
    for (size_t len : {1u, 2u, 3u, 20u, 52u, 53u, 255u, 1500u}) {
        Bytes b(len);
        for (uint8_t &x : b) x = (uint8_t)rng();
        buffers.push_back(b);
    }
    const std::vector<uint16_t> want = lanyx_test::modbus_crcs(buffers);
    ASSERT_EQ(want.size(), buffers.size());
    for (size_t i = 0; i < buffers.size(); i++)
        EXPECT_EQ(vns_tun_crc16(buffers[i].data(), (uint32_t)buffers[i].size()), want[i]) << buffers[i].size() << " bytes";
}

// ---- Writing ----------------------------------------------------------------------------------------------

// Ports of the request cases: a virtual port with its Vethernet interface
// index, a physical port with its interface index, a virtual port with a
// global LTL, and a port of the service path not in use.
constexpr uint32_t kVirt = 50, kPhys = 20, kDest = 51, kUnused = 60;

TEST_F(LanyxV1, HeadersAsTheNodeReadsThem)
{
    need_crcmod();
    port(kVirt)->veth_if_index = 0x1A2B3C4D;
    port(kPhys)->if_index = 0x00000777;
    port(kDest)->gltl = 0x00ABCDEF;

    // The ping body in the ping sender's layout: text length 10, node index,
    // sequence, command id, bridge domain, address, send time.
    const Bytes ping_body = unhex("000a 0003 01020304 0506 0708 0a0b0c0d 1122334455667788");
    const Bytes ping_body0 = unhex("000a 0000 01020304 0506 0708 0a0b0c0d 1122334455667788");
    uint8_t notes_object[4] = {0x11, 0x22, 0x5A, 0x33};

    struct Case {
        const char *name;
        uint8_t type;
        uint16_t vns_flags;
        uint32_t src, orig_src, dst;
        uint16_t vlan;
        uint16_t payload;
        const void *object;   // null: the packet context
        std::string wire;     // "cccc": the CRC, filled from crcmod
    };
    const std::string base_seq = std::string(kSender) + "0000002a";   // sender id, sequence 42
    const std::vector<Case> cases = {
        {"ingress request from a virtual port, VLAN 100", KR_LANYX_REQUEST, KR_VNS_PKT_INGRESS, kVirt, 0, kDest, 100,
         60, nullptr,
         "01 01 0000" + base_seq + "003c 0000 cccc 00 00" +
             "00 00 0000 00000203 1a2b3c4d 00abcdef 0000 0064 0000000000000000 deadbeef"},
        {"egress request with a new flow, VLAN 4095", KR_LANYX_REQUEST, KR_VNS_PKT_EGRESS | KR_VNS_PKT_NEW_FLOW, kVirt,
         0, kDest, 4095, 60, nullptr,
         "01 01 0000" + base_seq + "003c 0000 cccc 00 00" +
             "10 00 0001 00000203 1a2b3c4d 00abcdef 0000 0fff 0000000000000000 deadbeef"},
        {"ingress request with a new flow", KR_LANYX_REQUEST, KR_VNS_PKT_INGRESS | KR_VNS_PKT_NEW_FLOW, kVirt, 0,
         kDest, 100, 60, nullptr,
         "01 01 0000" + base_seq + "003c 0000 cccc 00 00" +
             "00 00 0001 00000203 1a2b3c4d 00abcdef 0000 0064 0000000000000000 deadbeef"},
        {"segment frame from a physical port to an LTL without a global one", KR_LANYX_REQUEST, 0, kPhys, 0, 7, 0,
         1400, nullptr,
         "01 01 0000" + base_seq + "0578 0000 cccc 00 00" +
             "10 00 0000 00000203 00000777 00000007 0000 1000 0000000000000000 deadbeef"},
        {"the prior source names the port", KR_LANYX_REQUEST, KR_VNS_PKT_INGRESS, KR_LTL_SDP, kVirt, kDest, 100, 60,
         nullptr,
         "01 01 0000" + base_seq + "003c 0000 cccc 00 00" +
             "00 00 0000 00000203 1a2b3c4d 00abcdef 0000 0064 0000000000000000 deadbeef"},
        {"a low LTL is its own identifier", KR_LANYX_REQUEST, KR_VNS_PKT_INGRESS, 16, 0, kDest, 100, 60, nullptr,
         "01 01 0000" + base_seq + "003c 0000 cccc 00 00" +
             "00 00 0000 00000203 00000010 00abcdef 0000 0064 0000000000000000 deadbeef"},
        {"a source port not in use: no ports, no VLAN", KR_LANYX_REQUEST, KR_VNS_PKT_INGRESS, kUnused, 0, kDest, 100,
         60, nullptr,
         "01 01 0000" + base_seq + "003c 0000 cccc 00 00" +
             "00 00 0000 00000203 00000000 00000000 0000 0000 0000000000000000 deadbeef"},
        {"no source at all: no ports, no VLAN", KR_LANYX_REQUEST, 0, 0, 0, kDest, 100, 60, nullptr,
         "01 01 0000" + base_seq + "003c 0000 cccc 00 00" +
             "10 00 0000 00000203 00000000 00000000 0000 0000 0000000000000000 deadbeef"},
        {"type 9 is written as a request", KR_LANYX_REQUEST_V1, KR_VNS_PKT_INGRESS, kVirt, 0, kDest, 100, 60, nullptr,
         "01 01 0000" + base_seq + "003c 0000 cccc 00 00" +
             "00 00 0000 00000203 1a2b3c4d 00abcdef 0000 0064 0000000000000000 deadbeef"},
        {"flow notes: three notes", KR_LANYX_FLOW_NOTES, 0, 0, 0, 0, 0, 96, notes_object,
         "01 04 0000" + base_seq + "0060 0000 cccc 00 00" + "00 5a 00 03 00000000"},
        {"ping request", KR_LANYX_PING_REQ, 0, 0, 0, 0, 0, 34, ping_body.data(),
         "01 05 0000" + base_seq + "0022 0000 cccc 00 00" +
             "0003 000a 01020304 0708 0506 0a0b0c0d 55667788 11223344"},
        {"the agent's ping (node index 0)", KR_LANYX_PING_REQ, 0, 0, 0, 0, 0, 34, ping_body0.data(),
         "01 05 0000" + base_seq + "0022 0000 cccc 00 00" +
             "0000 000a 01020304 0708 0506 0a0b0c0d 55667788 11223344"},
        {"no body", KR_LANYX_NOBODY, 0, 0, 0, 0, 0, 0, nullptr, "01 03 0000" + base_seq + "0000 0000 cccc 00 00"},
    };

    std::vector<Bytes> want;
    for (const Case &c : cases) {
        std::string text = c.wire;
        text.replace(text.find("cccc"), 4, "0000");
        want.push_back(unhex(text));
    }
    std::vector<Bytes *> fill;
    for (Bytes &w : want) fill.push_back(&w);
    lanyx_test::fill_crcs(fill);

    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        Frame f(Bytes(64, 0));
        kr_packet_ctx_t *ctx = f.ctx.get();
        ctx->vns_flags = c.vns_flags;
        ctx->src_ltl = c.src;
        ctx->orig_src_ltl = c.orig_src;
        ctx->dest_ltl = c.dst;
        ctx->vlan = c.vlan;
        ctx->segment_id = c.vlan == 0 ? 5000 : 0;
        f.result->flow_id = 0xDEADBEEF;

        vs_lanyxencap_t r{};
        r.pdu_type = c.type;
        r.flags = KR_LANYX_F_CLEAR | KR_LANYX_F_FINISH;
        r.version = 1;
        r.sequence = 42;
        r.payload_length = c.payload;
        r.profile_id = 0x0203;
        r.pdu_object = c.object != nullptr ? const_cast<void *>(c.object) : ctx;
        r.packet = ctx;
        // Stale bytes where the header goes: the writer clears what it owns.
        Bytes buf(80, 0xA5);
        ASSERT_EQ(vs_add_ops[1](buf.data(), &r), 0);
        EXPECT_EQ(sdp_test::hex(buf.data(), want[i].size()), sdp_test::hex(want[i].data(), want[i].size()));
        EXPECT_EQ(buf[want[i].size()], 0xA5) << "nothing written past the header";
    }
}

TEST_F(LanyxV1, Overheads)
{
    struct Case {
        uint8_t type, options;
        uint32_t bytes;
    };
    const Case cases[] = {
        {1, 0, 52}, {2, 0, 52}, {3, 0, 20}, {4, 0, 28}, {5, 0, 44}, {6, 0, 44}, {7, 0, 20}, {8, 0, 20},
        {9, 0, 52}, {0, 0, 20}, {10, 0, 20}, {255, 0, 20}, {3, 8, 28}, {7, 12, 32}, {8, 4, 24}, {0, 3, 23},
        {11, 255, 275}, {1, 4, 56},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vs_overhead_ops[1](c.type, c.options, 0xFFFFFFFF), c.bytes) << "type " << (int)c.type
                                                                             << " options " << (int)c.options;
    }
}

TEST_F(LanyxV1, VersionZeroBuildsNothing)
{
    uint8_t h[64];
    memset(h, 0x5C, sizeof h);
    vs_lanyxencap_t r{};
    r.pdu_type = KR_LANYX_REQUEST;
    r.flags = KR_LANYX_F_CLEAR | KR_LANYX_F_FINISH;
    const vs_lanyxencap_t before = r;
    EXPECT_EQ(vs_overhead_ops[0](KR_LANYX_REQUEST, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(vs_add_ops[0](h, &r), -1);
    EXPECT_EQ(vs_retrieve_ops[0](h, &r), 0);
    uint8_t type = 0xEE;
    EXPECT_EQ(vs_decap_ops[0](nullptr, sizeof h, h, &type, nullptr), -1);
    vs_updateheader_ops[0](nullptr, nullptr, 0, &r);
    EXPECT_EQ(memcmp(&before, &r, sizeof r), 0);
    for (uint8_t b : h) EXPECT_EQ(b, 0x5C);
    EXPECT_EQ(type, 0xEE);
}

// ---- An unfinished header: retrieve and finishing in its frame ---------------------------------------------

TEST_F(LanyxV1, RetrieveReadsTheUnfinishedHeader)
{
    Frame f(Bytes(64, 0));
    for (uint8_t type : {KR_LANYX_REQUEST, KR_LANYX_REQUEST_V1, KR_LANYX_FLOW_NOTES}) {
        SCOPED_TRACE((int)type);
        vs_lanyxencap_t w{};
        w.pdu_type = type;
        w.flags = KR_LANYX_F_CLEAR;
        w.version = 1;
        w.sequence = 0x11223344;
        w.pdu_object = f.ctx.get();
        uint8_t h[64] = {};
        ASSERT_EQ(vs_add_ops[1](h, &w), 0);

        vs_lanyxencap_t r{};
        r.version = 0xF9;
        r.version_pad = 0x77;
        r.flags = KR_LANYX_F_OWN_SMAC;
        EXPECT_EQ(vs_retrieve_ops[1](h, &r), 0);
        EXPECT_EQ(r.version, 1);
        EXPECT_EQ(r.version_pad, 0);
        EXPECT_EQ(r.flags, KR_LANYX_F_OWN_SMAC | KR_LANYX_F_RETRIEVED);
        EXPECT_EQ(r.sequence, 0x11223344u);
        EXPECT_EQ(r.pdu_type, type == KR_LANYX_REQUEST_V1 ? (uint8_t)KR_LANYX_REQUEST : type);
    }
    // Another version's header (bits 0-2 of its first byte in host order):
    // refused, the record as it was.
    for (uint8_t version : {0, 2, 3, 7}) {
        uint8_t h[64] = {};
        h[3] = version;
        h[2] = 5;    // a type
        h[8] = 9;    // a sequence
        vs_lanyxencap_t r{};
        r.version = 2;
        r.sequence = 77;
        r.pdu_type = 4;
        const vs_lanyxencap_t before = r;
        EXPECT_EQ(vs_retrieve_ops[1](h, &r), -1) << (int)version;
        EXPECT_EQ(memcmp(&before, &r, sizeof r), 0) << (int)version;
    }
}

TEST_F(LanyxV1, FinishingAHeaderInItsFrame)
{
    need_crcmod();
    port(kVirt)->veth_if_index = 0x1A2B3C4D;
    struct Case {
        const char *name;
        uint8_t layer3;
        uint32_t frame_len;
        uint16_t flags;
        const char *outer_len;   // bytes 12-13 afterwards
        const char *frag;        // fragment flags as finished
    };
    const Case cases[] = {
        {"layer 2, 1514 bytes", 0, 1514, 0, "05dc", "0000"},
        {"layer 2, 1515 bytes", 0, 1515, 0, "8870", "0000"},
        {"layer 2, 200 bytes, more fragments follow", 0, 200, KR_LANYX_F_MORE_FIRST, "00ba", "0001"},
        {"layer 2, a later fragment", 0, 200, KR_LANYX_F_LATER_FRAG, "00ba", "0000"},
        {"layer 3 leaves the outer head", 1, 1600, KR_LANYX_F_MORE_FIRST, "0800", "0001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame(c.frame_len, 0);
        frame[12] = 0x08;   // an IPv4 ethertype, which layer 3 keeps
        Frame f(frame);
        kr_packet_ctx_t *ctx = f.ctx.get();
        ctx->vns_flags = KR_VNS_PKT_INGRESS;
        ctx->src_ltl = kVirt;
        ctx->dest_ltl = 7;
        ctx->vlan = 100;
        f.result->flow_id = 0x01020304;
        const uint32_t at = c.layer3 != 0 ? 42 : 22;

        vs_lanyxencap_t r{};
        r.pdu_type = KR_LANYX_REQUEST;
        r.flags = KR_LANYX_F_CLEAR;
        r.version = 1;
        r.sequence = 1;
        r.payload_length = (uint16_t)(c.frame_len - at - 52);
        r.profile_id = 9;
        r.pdu_object = ctx;
        ASSERT_EQ(vs_add_ops[1](f.data() + at, &r), 0);
        // The list stage cuts the frame and numbers the piece.
        r.flags = c.flags;
        r.sequence = 0x0A0B0C0D;
        r.fragment_offset = 1376;
        r.payload_length = 1000;
        vs_updateheader_ops[1](ctx, ctx->platform_pkt, c.layer3, &r);

        Bytes want = unhex(std::string("01 01") + c.frag + kSender + "0a0b0c0d 03e8 0560 0000 00 00" +
                           "00 00 0000 00000009 1a2b3c4d 00000007 0000 0064 0000000000000000 01020304");
        lanyx_test::fill_crcs({&want});
        EXPECT_EQ(sdp_test::hex(f.data() + at, 52), sdp_test::hex(want.data(), want.size()));
        EXPECT_EQ(sdp_test::hex(f.data() + 12, 2), c.outer_len);
    }
}

// ---- Reading a response -----------------------------------------------------------------------------------

// A header as a node writes it, field by field at its wire offsets (most
// significant byte first), with 'options' bytes of options behind the
// extension; the CRC from crcmod.
struct Wire {
    uint8_t type = KR_LANYX_RESPONSE;
    uint16_t frag_flags = 0;
    uint32_t seq = 0x00000101;
    uint16_t payload = 100;
    uint16_t offset = 0;
    uint8_t dir = 0;   // the direction nibble
    uint8_t verdict = 3;
    uint16_t rflags = 0;
    uint32_t options_word = 0;
    uint32_t gsrc = 0, gdst = 6;
    uint16_t node = 0;
    uint16_t vlan = 100;
    uint32_t flow = 0xCAFE0001;
    uint8_t options = 0;
    Bytes ping = {};   // a ping reply's 24 bytes at 20
    Bytes bytes() const
    {
        const size_t ext = type == 1 || type == 2 ? 32 : type == 4 ? 8 : type == 5 || type == 6 ? 24 : 0;
        Bytes b(20 + ext + options, 0);
        b[0] = 1;
        b[1] = type;
        kr_put_be16(&b[2], frag_flags);
        kr_put_be32(&b[4], 0x00054321);
        kr_put_be32(&b[8], seq);
        kr_put_be16(&b[12], payload);
        kr_put_be16(&b[14], offset);
        b[18] = options;
        if (type == 2) {
            b[20] = (uint8_t)(dir << 4);
            b[21] = verdict;
            kr_put_be16(&b[22], rflags);
            kr_put_be32(&b[24], options_word);
            kr_put_be32(&b[28], gsrc);
            kr_put_be32(&b[32], gdst);
            kr_put_be16(&b[36], node);
            kr_put_be16(&b[38], vlan);
            memset(&b[40], 0xEE, 8);   // not read
            kr_put_be32(&b[48], flow);
        }
        if (!ping.empty()) memcpy(&b[20], ping.data(), 24);
        for (size_t i = 20 + ext; i < b.size(); i++) b[i] = (uint8_t)(0x30 + i);
        return b;
    }
};

// LTLs and global LTLs of the response cases: virtual ports on paths 3 and
// 4, a virtual port of segment 5000 on path 3, an uplink in port channel
// 563; node 5 is the paths' node.
constexpr uint32_t kOnPath3 = 50, kOnPath4 = 52, kSegPort = 53, kMember = 10, kChannel = 563;
constexpr uint32_t gOnPath3 = 0x01000032, gOnPath4 = 0x01000034, gSegPort = 0x01000035, gMember = 0x0100000A,
                   gUnknown = 0x01000099;

class LanyxV1Read : public LanyxV1 {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LanyxV1::SetUp());
        saved_v1_ = kr_debug_print_lanyxtunv1;
        kr_debug_print_lanyxtunv1 = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
        ASSERT_NO_FATAL_FAILURE(lanyx_test::l2_node(5, 10, sdp_test::mac_of(5), 1, KR_VSN_TYPE_FERROX));
        ASSERT_EQ(define({.index = 3, .svcs = {{.vsn = 5, .profile_id = 0x77}}}), 0u);
        ASSERT_EQ(define({.index = 4, .svcs = {{.vsn = 5, .profile_id = 0x88}}, .update = 2}), 0u);
        for (auto [ltl, gltl, path] : {std::tuple{kOnPath3, gOnPath3, 3}, {kOnPath4, gOnPath4, 4}, {kSegPort, gSegPort, 3}}) {
            ASSERT_NE(port(ltl), nullptr);
            ASSERT_EQ(map(gltl, ltl), 0);
            ASSERT_EQ(bind(ltl, (uint16_t)path), 0);
        }
        kr_get_valid_port_entry(kSegPort)->seg_id = 5000;
        ASSERT_NE(port(kMember), nullptr);
        ASSERT_EQ(map(gMember, kMember), 0);
        uint8_t b[4];
        kr_put_le32(b, kChannel);
        ASSERT_EQ(kr_set_port_pc_ltl(kMember, b), 0);
        // VLAN 100 has a bridge domain.
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = 100;
        info.swbd = 100;
        info.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        vlan100_bd_ = (uint16_t)kr_vlan_seg_to_hwbd(100, 0);
        ASSERT_NE(vlan100_bd_, 0);
    }
    void TearDown() override
    {
        kr_debug_print_lanyxtunv1 = saved_v1_;
        LanyxV1::TearDown();
    }
    static int map(uint32_t gltl, uint32_t ltl)
    {
        uint8_t buf[4];
        kr_put_le32(buf, ltl);
        return kr_pixm_gltl_set_lltl(gltl, buf);
    }
    uint32_t saved_v1_ = 0;
    uint16_t vlan100_bd_ = 0;
};

TEST_F(LanyxV1Read, ResponsesAndOtherHeaders)
{
    need_crcmod();
    using Check = std::function<void(const kr_packet_ctx_t &, const kr_vns_sdp_result_t &)>;
    const Bytes ping_wire = unhex("0003 000a 01020304 0708 0506 0a0b0c0d 55667788 11223344");
    struct Case {
        const char *name;
        Wire w;
        int avail = 0;          // bytes available beyond the header (negative: short)
        int tamper = -1;        // a byte flipped after the CRC
        int result;             // -2: the header's length
        const char *log;        // a trace line it leaves, or null
        Check check;
    };
    const uint16_t kIngressFlags = KR_VNS_PKT_FROM_VSN | KR_VNS_PKT_INGRESS;
    const std::vector<Case> cases = {
        {"an ingress response from a virtual port", {.gsrc = gOnPath3}, 0, -1, -2, nullptr,
         [&](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r) {
             EXPECT_EQ(c.vns_flags, kIngressFlags);
             EXPECT_EQ(r.flow_id, 0xCAFE0001u);
             EXPECT_EQ(r.verdict, 3);
             EXPECT_EQ(c.src_ltl, kOnPath3);
             EXPECT_EQ(c.orig_src_ltl, 0u);
             EXPECT_EQ(c.dest_ltl, 0u);
             EXPECT_EQ(c.vns_path_index, 3);
             EXPECT_EQ(c.vsn_index, 5) << "the path's node";
             EXPECT_EQ(c.vns_profile_id, 0x77);
             EXPECT_EQ(c.stage_mask, 0x40340081u);
             EXPECT_EQ(c.mid_stage_mask, 0u);
             EXPECT_EQ(c.list_stage_mask, 0x40000001u);
             EXPECT_EQ(c.flags, KR_PKT_FLAG_SI_REINJECT | KR_PKT_FLAG_REPLICA) << "bit 2 cleared, bit 4 set";
             EXPECT_EQ(c.lisp_flags, (uint32_t)LISP_ENCAP_NEEDED) << "bit 7 cleared";
             EXPECT_EQ(c.vlan, 100);
             EXPECT_EQ(c.segment_id, 0u);
             EXPECT_EQ(c.bd, vlan100_bd_);
             EXPECT_EQ(r.frag_len, 0);
         }},
        {"an egress response: the destination's port, path and its version", {.dir = 1, .gsrc = gOnPath3, .gdst = gOnPath4},
         0, -1, -2, nullptr,
         [&](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) {
             EXPECT_EQ(c.vns_flags, KR_VNS_PKT_FROM_VSN | KR_VNS_PKT_EGRESS);
             EXPECT_EQ(c.vns_path_index, 4);
             EXPECT_EQ(c.vns_path_version, 2);
             EXPECT_EQ(c.vns_profile_id, 0x88);
             EXPECT_EQ(c.stage_mask, 0x40240080u);
             EXPECT_EQ(c.flags, KR_PKT_FLAG_REPLICA) << "bit 2 cleared, bit 4 not set";
             EXPECT_EQ(c.lisp_flags, (uint32_t)(LISP_ENCAP_NEEDED | LISP_DECAPSULATED));
             EXPECT_EQ(c.vlan, 100);
         }},
        {"node index 0 keeps the packet's node (no port: the walk finds none)", {.gsrc = gUnknown}, 0, -1, -2,
         "DECAP invalid vsn id",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r) {
             EXPECT_EQ(c.vsn_index, 7);
             EXPECT_EQ(c.vns_path_index, 0);
             EXPECT_EQ(c.src_ltl, 0u);
             EXPECT_EQ(c.dest_ltl, 6u) << "6 stands for itself";
             EXPECT_EQ(c.stage_mask, 0x12345678u) << "left as it was";
             EXPECT_EQ(r.flow_id, 0xCAFE0001u);
         }},
        {"a named node replaces the packet's", {.gsrc = gUnknown, .gdst = gOnPath4, .node = 9}, 0, -1, -2,
         "DECAP invalid vsn id",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) {
             EXPECT_EQ(c.vsn_index, 9);
             EXPECT_EQ(c.dest_ltl, kOnPath4);
         }},
        {"a node index above 255 clears the packet's", {.gsrc = gOnPath3, .node = 256}, 0, -1, -2,
         "vns_tun_decap_response_pdu: invalid vsn id 256",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r) {
             EXPECT_EQ(c.vsn_index, 0);
             EXPECT_EQ(r.flow_id, 0xCAFE0001u);
             EXPECT_EQ(r.verdict, 3);
             EXPECT_EQ(c.src_ltl, 77u) << "read no further";
             EXPECT_EQ(c.vns_flags, KR_VNS_PKT_FROM_VSN);
         }},
        {"response flags and the options' fragment size and window scales",
         {.rflags = 0xE3, .options_word = 0x0E0705DC, .gsrc = gOnPath3}, 0, -1, -2, "DECAP options 0e0705dc",
         [&](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r) {
             EXPECT_EQ(c.vns_flags, kIngressFlags | KR_VNS_PKT_OFFLOAD | KR_VNS_PKT_RESP_FLAG1 | KR_VNS_PKT_IPFRAG_SIZE |
                                        KR_VNS_PKT_WSCALE | KR_VNS_PKT_RESP_FLAG7);
             EXPECT_EQ(r.ip_frag_pkt_size, 0x05DC);
             EXPECT_EQ(r.wscale[0], 7);
             EXPECT_EQ(r.wscale[1], 14);
         }},
        {"options without their flags are not taken", {.rflags = 0x18, .options_word = 0x0E0705DC, .gsrc = gOnPath3},
         0, -1, -2, nullptr,
         [&](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r) {
             EXPECT_EQ(c.vns_flags, kIngressFlags);
             EXPECT_EQ(r.ip_frag_pkt_size, 0);
             EXPECT_EQ(r.wscale[0], 0);
         }},
        {"a port-channel member's source becomes the channel", {.gsrc = gMember}, 0, -1, -2,
         "DECAP PC-LTL orig_src_ltl 00010",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) {
             EXPECT_EQ(c.src_ltl, kChannel);
             EXPECT_EQ(c.orig_src_ltl, kMember);
         }},
        {"an injected egress response is handled as ingress, with the destination's port",
         {.dir = 1, .rflags = 0x04, .gsrc = gOnPath3, .gdst = gOnPath4}, 0, -1, -2,
         "DECAP inject reverse direction (I)",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) {
             EXPECT_EQ(c.vns_flags & KR_VNS_PKT_INJECTED, KR_VNS_PKT_INJECTED);
             EXPECT_EQ(c.vns_path_index, 4) << "the port chosen before the turn";
             EXPECT_EQ(c.stage_mask, 0x40340081u);
             EXPECT_EQ(c.flags & KR_PKT_FLAG_SI_REINJECT, KR_PKT_FLAG_SI_REINJECT);
         }},
        {"an injected ingress response is handled as egress, with the source's port",
         {.rflags = 0x04, .gsrc = gOnPath3, .gdst = gOnPath4}, 0, -1, -2, "DECAP inject reverse direction (E)",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) {
             EXPECT_EQ(c.vns_path_index, 3);
             EXPECT_EQ(c.stage_mask, 0x40240080u);
         }},
        {"VLAN field 0 sets neither VLAN nor segment; a first fragment is recorded",
         {.frag_flags = 1, .seq = 0x99, .payload = 700, .gsrc = gOnPath3, .vlan = 0}, 0, -1, -2,
         "DECAP RESP-PDU - |fl 0x1 plsz 700 ofst 0 seq 153 id 0x54321|0x0 0x0|",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r) {
             EXPECT_EQ(c.vlan, 33);
             EXPECT_EQ(c.segment_id, 44u);
             EXPECT_EQ(c.bd, 55);
             EXPECT_EQ(c.vns_flags & KR_VNS_PKT_LANYX_FRAG, KR_VNS_PKT_LANYX_FRAG);
             EXPECT_EQ(r.frag_offset, 0);
             EXPECT_EQ(r.frag_seq, 0x99u);
             EXPECT_EQ(r.frag_len, 700);
         }},
        {"a later fragment", {.seq = 0x98, .payload = 300, .offset = 1376, .gsrc = gOnPath3}, 0, -1, -2, nullptr,
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r) {
             EXPECT_EQ(c.vns_flags & KR_VNS_PKT_LANYX_FRAG, KR_VNS_PKT_LANYX_FRAG);
             EXPECT_EQ(r.frag_offset, 1376);
             EXPECT_EQ(r.frag_seq, 0x98u);
             EXPECT_EQ(r.frag_len, 300);
         }},
        {"a segment frame of a segment port", {.gsrc = gSegPort, .vlan = 0x1000}, 0, -1, -2, nullptr,
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) {
             EXPECT_EQ(c.vlan, 0);
             EXPECT_EQ(c.segment_id, 5000u);
             EXPECT_EQ(c.bd, (uint16_t)kr_vlan_seg_to_hwbd(0, 5000));
         }},
        {"a VLAN on a segment port: the port's configuration changed", {.frag_flags = 1, .gsrc = gSegPort, .vlan = 100},
         0, -1, -2, "DECAP Error - port-config has changed",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) {
             EXPECT_EQ(c.vlan, 33);
             EXPECT_EQ(c.segment_id, 44u);
             EXPECT_EQ(c.vns_flags & KR_VNS_PKT_LANYX_FRAG, 0) << "read no further";
         }},
        {"a segment field on a VLAN port: the port's configuration changed", {.gsrc = gOnPath3, .vlan = 0x1000}, 0,
         -1, -2, "DECAP Error - port-config has changed",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) { EXPECT_EQ(c.vlan, 33); }},
        {"one byte short of the header", {.gsrc = gOnPath3}, -1, -1, -1, "DECAP Bad size 51 min 52",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r) {
             EXPECT_EQ(c.vns_flags, 0);
             EXPECT_EQ(r.flow_id, 0u);
         }},
        {"more bytes than the header: the rest is payload", {.gsrc = gOnPath3}, 100, -1, -2, nullptr,
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) { EXPECT_EQ(c.src_ltl, kOnPath3); }},
        {"options are covered and stripped with the header", {.gsrc = gOnPath3, .options = 8}, 0, -1, -2, nullptr,
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) { EXPECT_EQ(c.src_ltl, kOnPath3); }},
        {"an option byte changed after the CRC", {.gsrc = gOnPath3, .options = 8}, 0, 55, -1, "DECAP Bad CRC", nullptr},
        {"options beyond the bytes available", {.gsrc = gOnPath3, .options = 8}, -4, -1, -1, "DECAP Bad size 56 min 60",
         nullptr},
        {"a bad CRC", {.gsrc = gOnPath3}, 0, 17, -1, "DECAP Bad CRC", [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r) {
             EXPECT_EQ(c.vns_flags, 0);
             EXPECT_EQ(r.verdict, 0);
         }},
        {"a changed flow id", {.gsrc = gOnPath3}, 0, 51, -1, "DECAP Bad CRC", nullptr},
        {"flow notes", {.type = KR_LANYX_FLOW_NOTES}, 0, -1, -2, nullptr,
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) {
             EXPECT_EQ(c.dest_ltl, 0u);
             EXPECT_EQ(c.vns_flags, KR_VNS_PKT_FROM_VSN);
         }},
        {"no body", {.type = KR_LANYX_NOBODY}, 0, -1, -2, nullptr,
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) { EXPECT_EQ(c.dest_ltl, 0u); }},
        {"a ping reply", {.type = KR_LANYX_PING_REPLY, .ping = ping_wire}, 0, -1, -2,
         "LANYX-PING DECAP sz 10 flags 3 seqnum 16909060 cmdID 1286 bd 1800 ip a0b0c0d ts 1234605616436508552",
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) { EXPECT_EQ(c.dest_ltl, 0u); }},
        {"a version PDU's type in a version-1 header: stripped, nothing read", {.type = KR_LANYX_VERSION_PDU}, 0, -1,
         -2, nullptr,
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &) {
             EXPECT_EQ(c.dest_ltl, 1234u);
             EXPECT_EQ(c.src_ltl, 77u);
         }},
        {"shorter than a base header", {.type = KR_LANYX_NOBODY}, -10, -1, -1, "DECAP Bad size 10 min 20", nullptr},
    };

    std::vector<Bytes> wires;
    for (const Case &c : cases) wires.push_back(c.w.bytes());
    std::vector<Bytes *> fill;
    for (Bytes &w : wires) fill.push_back(&w);
    lanyx_test::fill_crcs(fill);

    const Bytes ping_body = unhex("000a 0003 01020304 0506 0708 0a0b0c0d 1122334455667788");
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vmksim_ClockAdvance(2000000));   // past the log's rate limit
        dp_test::log_clear();
        Bytes h = wires[i];
        const size_t hlen = h.size();
        if (c.tamper >= 0) h[(size_t)c.tamper] ^= 0x01;
        h.resize((size_t)((int)hlen + std::max(c.avail, 0)), 0x77);
        const uint32_t avail = (uint32_t)((int)hlen + c.avail);
        Frame f(Bytes(64, 0));
        kr_packet_ctx_t *ctx = f.ctx.get();
        ctx->vsn_index = 7;
        ctx->src_ltl = 77;
        ctx->dest_ltl = 1234;
        ctx->vlan = 33;
        ctx->segment_id = 44;
        ctx->bd = 55;
        ctx->stage_mask = 0x12345678;
        ctx->flags = KR_PKT_FLAG_IP_MCAST_MAC | KR_PKT_FLAG_REPLICA;
        ctx->lisp_flags = LISP_DECAPSULATED | LISP_ENCAP_NEEDED;
        ctx->vns_flags = 0;
        uint8_t type = 0xEE;
        Bytes ping(24, 0xEE);
        const int rc = vs_decap_ops[1](ctx, avail, h.data(), &type, ping.data());
        EXPECT_EQ(rc, c.result == -2 ? (int)hlen : c.result);
        EXPECT_EQ(type, c.w.type);
        if (c.log != nullptr) {
            EXPECT_EQ(dp_test::log_count(c.log), 1) << c.log;
        }
        if (c.check) c.check(*ctx, *f.result);
        if (c.w.type == KR_LANYX_PING_REPLY && rc >= 0) {
            EXPECT_EQ(sdp_test::hex(ping.data(), 24), sdp_test::hex(ping_body.data(), 24)) << "the body's own layout";
        } else {
            EXPECT_EQ(ping, Bytes(24, 0xEE)) << "the ping record only for a ping reply";
        }
    }
}

}  // namespace
