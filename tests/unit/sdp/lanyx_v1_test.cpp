// Lanyx header version 1: its CRC against crcmod's "modbus" function, the
// headers it writes against bytes written here from the header's layout,
// the overheads, the retrieve of an unfinished header and the finishing of
// one in its frame, and the header operations of version 0. The service
// data path runs per case (its start fills the CRC table).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krcard.h"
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

}  // namespace
