// Lanyx header version 2: the headers it writes against bytes written here
// from the header's layout, the overheads, the retrieve of an unfinished
// header and the finishing of one in its frame; the reader over headers made
// by the service-node peer's own builders (tests/peers/service_node), and
// whole frames from the peer through the decapsulation, where a response
// naming another node by its address is refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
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

using lanyx_test::cat;
using lanyx_test::Frame;
using lanyx_test::unhex;
using sdp_test::Bytes;
using sdp_test::hex;

// The card's domain 0x123 and number 0x45 give the sender id 0x00012345.
constexpr uint32_t kDomain = 0x123, kCard = 0x45;

// Fixture for the version-2 tests: it gives the card a known identity and raises two debug levels,
// because several tests count log lines. Whatever SetUp changes here, TearDown puts back before
// the base fixture goes down.
class LanyxV2 : public sdp_test::Sdp {
protected:
    void SetUp() override
    {
        // A fatal assertion in a called function leaves just that function, so the wrapper is what
        // stops this SetUp when the base one failed.
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        set_card(kDomain, kCard);
        // Both levels are globals that outlive a test, so the old values are kept for TearDown.
        saved_v2_ = kr_debug_print_lanyxtunv2;
        saved_tun_ = kr_debug_print_lanyxtun;
        kr_debug_print_lanyxtunv2 = kr_debug_print_lanyxtun = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
    }
    void TearDown() override
    {
        kr_debug_print_lanyxtunv2 = saved_v2_;
        kr_debug_print_lanyxtun = saved_tun_;
        // The identity goes back to zero while the base fixture is still up, so the next test does
        // not start with this card's sender id.
        set_card(0, 0);
        Sdp::TearDown();
    }
    // Both setters take the value as four little-endian bytes. The two numbers meet in the sender
    // id as domain * 256 + card: 0x123 and 0x45 give 0x00012345, the third word of the headers
    // expected below.
    static void set_card(uint32_t domain, uint32_t card)
    {
        uint8_t b[4];
        kr_put_le32(b, domain);
        ASSERT_EQ(kr_set_card_domain(0, b), 0);
        kr_put_le32(b, card);
        ASSERT_EQ(kr_set_card_number(0, b), 0);
    }
    uint32_t saved_v2_ = 0, saved_tun_ = 0;
};

// A header in host order: each whole word of the wire form reversed.
Bytes host_order(Bytes b)
{
    // Bytes 32 06 01 23 become 23 01 06 32. Applying it twice gives the input back, so the same
    // function serves both directions; one to three bytes left over at the end stay as they are.
    for (size_t at = 0; at + 4 <= b.size(); at += 4) std::swap(b[at], b[at + 3]), std::swap(b[at + 1], b[at + 2]);
    return b;
}

// ---- Writing ----------------------------------------------------------------------------------------------

TEST_F(LanyxV2, Overheads)
{
    // The sums behind the rows: a request is 12 bytes of header and body plus a 12-byte platform
    // block, 24 in all. A flow descriptor adds 48, which gives 72, and option bytes are added as
    // they are, so type 2 with 8 gives 32. KR_LANYX_F_MORE_LATER without KR_LANYX_F_LATER_FRAG
    // brings no descriptor, so that row stays at 24.
    const struct {
        uint8_t type, options;
        uint32_t flags;
        uint32_t bytes;
    } rows[] = {
        {1, 0, 0, 24},  {1, 0, KR_LANYX_F_LATER_FRAG, 72}, {1, 0, KR_LANYX_F_MORE_FIRST, 72},
        {1, 0, KR_LANYX_F_MORE_LATER, 24}, {2, 0, 0, 24}, {2, 8, 0, 32}, {3, 0, 0, 4}, {4, 0, 0, 12}, {5, 0, 0, 36},
        {6, 0, 0, 36}, {7, 0, 0, 4}, {8, 0, 0, 4}, {9, 0, 0, 4}, {10, 0, 0, 16}, {11, 0, 0, 4}, {0, 4, 0, 8},
    };
    for (const auto &r : rows)
        EXPECT_EQ(vs2_lanyxencap_overhead(r.type, r.options, r.flags), r.bytes)
            << "type " << (int)r.type << " flags " << r.flags;
    // The tables are indexed by header version, so slot 2 has to hold the version-2 functions; a
    // wrong entry would send version-2 packets to another version's code.
    EXPECT_EQ(vs_overhead_ops[2], &vs2_lanyxencap_overhead);
    EXPECT_EQ(vs_add_ops[2], &vs2_add_lanyxencap);
    EXPECT_EQ(vs_updateheader_ops[2], &vs2_updateheader);
    EXPECT_EQ(vs_retrieve_ops[2], &vs2_retrieve_prelanyxencap);
    EXPECT_EQ(vs_decap_ops[2], &vs2_decap_lanyxencap);
    // The engine's overheads: the outer head added, no flow descriptor.
    EXPECT_EQ(vs_encap_overhead(2, 0, KR_LANYX_REQUEST, 0), 46u);
    // The second argument selects the transport. The outer head is 22 bytes at layer 2 and 42 at
    // layer 3, so a 24-byte request needs 46 or 66, and 12-byte flow notes at layer 2 need 34.
    EXPECT_EQ(vs_encap_overhead(2, 1, KR_LANYX_REQUEST, 0), 66u);
    EXPECT_EQ(vs_encap_overhead(2, 0, KR_LANYX_FLOW_NOTES, 0), 34u);
}

// Ports of the request cases: a virtual port with its Vethernet interface
// index, and one whose index cannot be found.
constexpr uint32_t kVirt = 50, kUnused = 60;

// Runs the writer once per row into a pre-filled buffer and compares the result with wire bytes
// spelled out by hand, so that an error shared by writer and reader cannot hide. Rows with a
// negative result check that the writer refuses the record.
TEST_F(LanyxV2, HeadersAsTheNodeReadsThem)
{
    // This index is what a request's platform block carries for the port. No index is set for
    // kUnused, which makes the writer return -3 for it.
    port(kVirt)->veth_if_index = 0x1A2B3C4D;
    // The ping body as the caller holds it, 24 bytes. On the wire the two 16-bit fields of a word
    // change places, so 000a 0003 goes out as 0003 000a, and so do the two words of the last eight
    // bytes; the 32-bit fields keep their place.
    const Bytes ping_body = unhex("000a 0003 01020304 0506 0708 0a0b0c0d 1122334455667788");
    // Only the third byte, 0x5A, turns up in the expected header; the other three differ from it
    // so that a read from the wrong offset shows.
    uint8_t notes_object[4] = {0x11, 0x22, 0x5A, 0x33};
    // In the block's last word a VLAN stands as its plain number, 100 = 0x64.
    const std::string block_in = "13 00 0000 1a2b3c4d 00000064";   // ingress, VLAN 100
    // Egress sets 0x80 in the block's second byte. A segment is marked by bit 24 of the last word:
    // 5000 = 0x1388 becomes 0x01001388.
    const std::string block_seg = "13 80 0000 1a2b3c4d 01001388";  // egress, segment 5000
    // One record for the writer and what must come of it. A result of zero or more is the header's
    // length in bytes and must equal the size of wire; a negative one ends the row there.
    struct Case {
        const char *name;
        uint8_t type;
        uint16_t flags;           // besides clear and finish
        uint16_t vns_flags;
        uint32_t src;
        uint16_t vlan;
        uint32_t segment;
        uint16_t payload, offset;
        const void *object;       // null: the packet context
        int result;
        std::string wire;         // when result >= 0
    };
    // How the expected bytes come about: the second byte is the header's length in words, 24 / 4 =
    // 6 or 72 / 4 = 0x12. The descriptor's first half-word is the byte offset divided by 16, with
    // 0x1000 for more fragments: 4000 gives 0x00fa, and 1456 with more to come gives 0x105b. The
    // payload length follows, 1456 = 0x05b0, then sequence 42 = 0x2a.
    const std::vector<Case> cases = {
        {"ingress request, VLAN 100: 24 bytes, length 6, bits 4 and 5, the path id", KR_LANYX_REQUEST, 0,
         KR_VNS_PKT_INGRESS, kVirt, 100, 0, 60, 0, nullptr, 24, "32 06 0123 01 00 0007 00012345" + block_in},
        {"egress request of a new flow in segment 5000", KR_LANYX_REQUEST, 0,
         KR_VNS_PKT_EGRESS | KR_VNS_PKT_NEW_FLOW, kVirt, 0, 5000, 60, 0, nullptr, 24,
         "32 06 0123 01 0c 0007 00012345" + block_seg},
        {"a segment id wins over a VLAN", KR_LANYX_REQUEST, 0, KR_VNS_PKT_EGRESS, kVirt, 100, 0x1FF1388, 60, 0,
         nullptr, 24, "32 06 0123 01 04 0007 00012345 13 80 0000 1a2b3c4d 01ff1388"},
        {"first fragment: a flow descriptor with more-fragments, 72 bytes", KR_LANYX_REQUEST,
         KR_LANYX_F_MORE_FIRST, KR_VNS_PKT_INGRESS, kVirt, 100, 0, 1000, 0, nullptr, 72,
         "32 12 0123 41 00 0007 00012345 1000 03e8 0000002a" + std::string(80, '0') + block_in},
        {"later fragment at byte 4000: offset field 250", KR_LANYX_REQUEST, KR_LANYX_F_LATER_FRAG,
         KR_VNS_PKT_INGRESS, kVirt, 100, 0, 514, 4000, nullptr, 72,
         "32 12 0123 41 00 0007 00012345 00fa 0202 0000002a" + std::string(80, '0') + block_in},
        {"later fragment with more to come", KR_LANYX_REQUEST, KR_LANYX_F_LATER_FRAG | KR_LANYX_F_MORE_LATER,
         KR_VNS_PKT_INGRESS, kVirt, 100, 0, 1456, 1456, nullptr, 72,
         "32 12 0123 41 00 0007 00012345 105b 05b0 0000002a" + std::string(80, '0') + block_in},
        {"flow notes: two notes, no path id", KR_LANYX_FLOW_NOTES, 0, 0, 0, 0, 0, 72, 0, notes_object, 12,
         "12 03 0000 04 00 5a 02 00012345"},
        {"ping request: 36 bytes, length 9, path id 0", KR_LANYX_PING_REQ, 0, 0, 0, 0, 0, 10, 0, ping_body.data(), 36,
         "12 09 0000 05 00 0000 00012345 0003 000a 01020304 0708 0506 0a0b0c0d 55667788 11223344"},
        {"error PDU: not written", KR_LANYX_ERROR_V2, 0, 0, 0, 0, 0, 0, 0, nullptr, -2, ""},
        {"a response is not written", KR_LANYX_RESPONSE, 0, 0, 0, 0, 0, 0, 0, nullptr, -2, ""},
        {"no body is not written", KR_LANYX_NOBODY, 0, 0, 0, 0, 0, 0, 0, nullptr, -2, ""},
        {"request from a port without a source index", KR_LANYX_REQUEST, 0, KR_VNS_PKT_INGRESS, kUnused, 100, 0, 60,
         0, nullptr, -3, ""},
        {"request with neither VLAN nor segment", KR_LANYX_REQUEST, 0, KR_VNS_PKT_INGRESS, kVirt, 0, 0, 60, 0,
         nullptr, -3, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new frame and context for each row, so no field set for one row reaches the next.
        Frame f(Bytes(64, 0));
        kr_packet_ctx_t *ctx = f.ctx.get();
        ctx->vns_flags = c.vns_flags;
        ctx->src_ltl = c.src;
        ctx->dest_ltl = 51;
        ctx->vlan = c.vlan;
        ctx->segment_id = c.segment;
        vs_lanyxencap_t r{};
        r.pdu_type = c.type;
        // With KR_LANYX_F_FINISH the writer leaves the header in wire order at once. Without it
        // the header stays in host order, which UpdateHeaderFinishesItInItsFrame covers.
        r.flags = (uint16_t)(KR_LANYX_F_CLEAR | KR_LANYX_F_FINISH | c.flags);
        r.version = 2;
        r.sequence = 42;
        r.payload_length = c.payload;
        r.fragment_offset = c.offset;
        r.profile_id = 7;
        r.path_id = 0x123;
        r.source_word = 0xEEEEEEEE;   // read only after a retrieve
        // A null object in the table stands for the packet context, which cannot be named there
        // because it is created inside the loop. Requests take port, VLAN and segment from it.
        r.pdu_object = c.object != nullptr ? const_cast<void *>(c.object) : ctx;
        r.packet = ctx;
        // The fill is larger than the longest header, 72 bytes, and is not zero. So the
        // descriptor's 40 zero bytes must have been written, and a write past the end shows in the
        // byte checked below.
        Bytes h(96, 0xCC);
        // Log counts below are for this row alone, so the log is emptied just before the call.
        dp_test::log_clear();
        ASSERT_EQ(vs2_add_lanyxencap(h.data(), &r), c.result);
        // Result -2 is shared by the refused types, but the log line is expected for the error
        // PDU, hence the check of both.
        if (c.result == -2 && c.type == KR_LANYX_ERROR_V2) {
            EXPECT_EQ(dp_test::log_count("### NOT IMPLEMENTED"), 1);
        }
        // Refused records have an empty wire string, so there is nothing to compare.
        if (c.result < 0) continue;
        const Bytes want = unhex(c.wire);
        // This also guards the table itself: a mistyped wire string stops here instead of
        // comparing too few bytes.
        ASSERT_EQ(want.size(), (size_t)c.result);
        EXPECT_EQ(hex(h.data(), want.size()), hex(want.data(), want.size()));
        EXPECT_EQ(h[want.size()], 0xCC) << "nothing written behind the header";
        if ((c.flags & KR_LANYX_F_LATER_FRAG) != 0) {
            EXPECT_EQ(dp_test::log_count("L2FRAGMENT - flowdesc not populated"), 1);
        }
    }
}

// Follows one header through the fragment path: written earlier and left unfinished, read back
// into a record, then written again for the next part. What was read must win over what the
// packet's context would give.
TEST_F(LanyxV2, RetrieveThenAddWritesTheBlockBack)
{
    port(kVirt)->veth_if_index = 0x1A2B3C4D;
    // An unfinished first fragment as the list stage left it: host order,
    // a block whose context word has bits 28 to 31 set.
    const Bytes wire = unhex("32 12 0345 41 00 0007 00012345 1000 03e8 0000002a" + std::string(80, '0') +
                             "13 00 0000 00000777 f1001388");
    // The retrieve works on headers that are not finished yet, so the wire bytes are first turned
    // into host order.
    Bytes h = host_order(wire);
    vs_lanyxencap_t r{};
    r.version = 0xFA;   // bits 3 to 7 and the byte after are cleared
    r.version_pad = 0x55;
    // Set beforehand to show that the retrieve adds KR_LANYX_F_RETRIEVED to the flags and keeps
    // those already there.
    r.flags = KR_LANYX_F_MORE_FIRST;
    ASSERT_EQ(vs2_retrieve_prelanyxencap(h.data(), &r), 0);
    EXPECT_EQ(r.version, 2);
    EXPECT_EQ(r.version_pad, 0);
    EXPECT_EQ(r.path_id, 0x345);
    EXPECT_EQ(r.pdu_type, KR_LANYX_REQUEST);
    // The sequence comes from the flow descriptor, 0x2a; the header without one further down
    // leaves it at 0.
    EXPECT_EQ(r.sequence, 42u);
    EXPECT_EQ(r.source_word, 0x777u);
    // The top four bits are dropped: 0xf1001388 becomes 0x01001388. Bit 24, the segment mark, must
    // survive.
    EXPECT_EQ(r.saved_context, 0x01001388u);
    EXPECT_EQ(r.flags, KR_LANYX_F_MORE_FIRST | KR_LANYX_F_RETRIEVED);

    // The header is written again for the frame's next part: the block keeps
    // what was retrieved, not this packet's port and VLAN.
    Frame f(Bytes(64, 0));
    kr_packet_ctx_t *ctx = f.ctx.get();
    // The port's index 0x1A2B3C4D and VLAN 200 differ from the retrieved 0x777 and 0x01001388, so
    // a block rebuilt from the context would fail the comparison.
    ctx->vns_flags = KR_VNS_PKT_INGRESS;
    ctx->src_ltl = kVirt;
    ctx->vlan = 200;
    // KR_LANYX_F_RETRIEVED tells the writer to use source_word and saved_context. Version, type,
    // path id and sequence are not set again here: they are still those of the retrieve.
    r.flags = KR_LANYX_F_FINISH | KR_LANYX_F_RETRIEVED | KR_LANYX_F_LATER_FRAG;
    // Offset 1008 / 16 = 63 gives the field 0x003f, without 0x1000 because no further part is
    // announced. Length 52 is 0x34.
    r.fragment_offset = 1008;
    r.payload_length = 52;
    r.profile_id = 7;
    r.pdu_object = ctx;
    r.packet = ctx;
    // KR_LANYX_F_CLEAR is not among the flags this time, so the buffer starts zeroed and the
    // descriptor's 40 zero bytes do not depend on the writer.
    Bytes out(72, 0);
    ASSERT_EQ(vs2_add_lanyxencap(out.data(), &r), 72);
    const Bytes want = unhex("32 12 0345 41 00 0007 00012345 003f 0034 0000002a" + std::string(80, '0') +
                             "13 00 0000 00000777 01001388");
    EXPECT_EQ(hex(out.data(), out.size()), hex(want.data(), want.size()));

    // Without a flow descriptor the block follows word 2; other types have none.
    Bytes plain = host_order(unhex("32 06 0010 01 00 0007 00012345 13 00 0000 00000031 00000064"));
    vs_lanyxencap_t p{};
    ASSERT_EQ(vs2_retrieve_prelanyxencap(plain.data(), &p), 0);
    EXPECT_EQ(p.sequence, 0u) << "no flow descriptor, no sequence";
    EXPECT_EQ(std::make_tuple(p.source_word, p.saved_context, p.path_id), std::make_tuple(0x31u, 0x64u, (uint16_t)0x10));

    // Another version's header: the record is left alone.
    Bytes v1 = host_order(unhex("01 01 0000 00012345 0000002a"));
    vs_lanyxencap_t untouched{};
    // A value the retrieve would not produce for either version, so even a partial write to the
    // record shows.
    untouched.version = 9;
    EXPECT_EQ(vs2_retrieve_prelanyxencap(v1.data(), &untouched), -1);
    EXPECT_EQ(untouched.version, 9);
    EXPECT_EQ(untouched.flags, 0);
}

// Covers the two-step way of writing: the header is first placed in the frame in host order, then
// vs2_updateheader turns it into wire order in place and, at layer 2, writes the outer length.
TEST_F(LanyxV2, UpdateHeaderFinishesItInItsFrame)
{
    port(kVirt)->veth_if_index = 0x1A2B3C4D;
    const std::string request = "32 06 0123 01 00 0007 00012345 13 00 0000 1a2b3c4d 00000064";
    const std::string fragment =
        "32 12 0123 41 00 0007 00012345 1000 0020 0000002a" + std::string(80, '0') + "13 00 0000 1a2b3c4d 00000064";
    // The outer length is the frame without its 14-byte Ethernet header: 150 - 14 = 136 = 0x0088
    // and 200 - 14 = 186 = 0x00ba. For 1515 bytes it would be 1501, above the 1500 that an 802.3
    // length can state, so 0x8870 stands there instead.
    const struct {
        const char *name;
        uint8_t layer3;
        uint16_t flags;
        uint32_t frame_len;
        std::string wire;
        const char *outer_len;   // layer 2: bytes 12-13
    } rows[] = {
        {"layer 2 request", 0, 0, 150, request, "0088"},
        {"layer 2 frame of 1515 bytes", 0, 0, 1515, request, "8870"},
        {"layer 2 first fragment", 0, KR_LANYX_F_MORE_FIRST, 200, fragment, "00ba"},
        {"layer 3 request", 1, 0, 150, request, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Frame f(Bytes(r.frame_len, 0xAB));
        kr_packet_ctx_t *ctx = f.ctx.get();
        ctx->vns_flags = KR_VNS_PKT_INGRESS;
        ctx->src_ltl = kVirt;
        ctx->vlan = 100;
        // The Lanyx header begins right behind the outer head, whose size depends on the
        // transport; the writer and the update must agree on this place.
        const uint32_t at = r.layer3 != 0 ? KR_VNS_L3_ENCAP_LEN : KR_VNS_L2_ENCAP_LEN;
        vs_lanyxencap_t rec{};
        rec.pdu_type = KR_LANYX_REQUEST;
        // KR_LANYX_F_FINISH is left out on purpose: finishing is the job of the update call below.
        rec.flags = (uint16_t)(KR_LANYX_F_CLEAR | r.flags);
        rec.version = 2;
        rec.sequence = 42;
        rec.payload_length = 32;
        rec.profile_id = 7;
        rec.path_id = 0x123;
        rec.pdu_object = ctx;
        rec.packet = ctx;
        const Bytes want = unhex(r.wire);
        ASSERT_EQ(vs2_add_lanyxencap(f.data() + at, &rec), (int)want.size());
        const Bytes host = host_order(want);
        EXPECT_EQ(hex(f.data() + at, want.size()), hex(host.data(), host.size())) << "unfinished: host order";
        // The record is passed again because it describes the header that now stands in the frame;
        // it has to be unchanged since the add.
        vs2_updateheader(ctx, ctx->platform_pkt, r.layer3, &rec);
        EXPECT_EQ(hex(f.data() + at, want.size()), hex(want.data(), want.size()));
        // The frame's filler right behind the header must survive, which shows that the update
        // turned no word too many.
        EXPECT_EQ(f.data()[at + want.size()], 0xAB);
        if (r.outer_len != nullptr) {
            EXPECT_EQ(hex(f.data() + 12, 2), hex(unhex(r.outer_len).data(), 2));
        } else {
            EXPECT_EQ(f.data()[12], 0xAB) << "no 802.3 length at layer 3";
        }
    }
}

// ---- Reading ------------------------------------------------------------------------------------------------

// Runs /usr/bin/python3 on 'script'; what it printed, empty when it failed.
std::string python(const std::string &script)
{
    // mkstemp replaces the X's in place, so the name has to be a writable array and not a string
    // literal.
    char path[] = "/tmp/lanyx_v2_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    // The stream takes over the descriptor, so the fclose below closes both. It also flushes the
    // script to disk, which must happen before the interpreter starts.
    FILE *f = fdopen(fd, "w");
    fputs(script.c_str(), f);
    fclose(f);
    std::string out;
    // Standard error is merged into the output, so a Python traceback ends up in the test's
    // failure message.
    FILE *p = popen(("/usr/bin/python3 " + std::string(path) + " 2>&1").c_str(), "r");
    if (p != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // A nonzero exit records a failure with the output and returns an empty string; a
        // traceback is thus never parsed as hex.
        if (pclose(p) != 0) {
            ADD_FAILURE() << out;
            out.clear();
        }
    }
    // Removed after pclose, when the interpreter has ended and no longer needs the file.
    unlink(path);
    return out;
}

// KR_TEST_SOURCE_DIR has to be defined by the build as a string literal; the path then does not
// depend on the working directory.
std::string peer_dir() { return std::string(KR_TEST_SOURCE_DIR) + "/peers/service_node"; }

// The bytes of each Python expression, evaluated with the peer's builders
// (H header, F flow descriptor, K block, O option area, WS and IPF options).
std::vector<Bytes> peer_made(const std::vector<std::string> &exprs)
{
    // All expressions go into one script and one interpreter run, which prints a line of hex for
    // each in the order given. Callers rely on that order to match results with their rows.
    std::string script = "import sys\nsys.path.insert(0, '" + peer_dir() + "')\n" +
                         "import service_node as sn\n"
                         "H, F, K, O, WS, IPF = sn.v2_header, sn.v2_flowdesc, sn.v2_block, sn.v2_options, "
                         "sn.opt_wscale, sn.opt_ipfrag\n"
                         "for e in [\n";
    // The raw string keeps backslashes as they are, so b'\x32' reaches eval as written. The space
    // before the closing quotes keeps them apart from an expression that itself ends in a double
    // quote.
    for (const std::string &e : exprs) script += "    r\"\"\"" + e + " \"\"\",\n";
    script += "]:\n    print(bytes(eval(e)).hex())\n";
    const std::string out = python(script);
    std::vector<Bytes> res;
    size_t at = 0;
    // Each line becomes one entry. When the last line has no newline, substr runs to the end of
    // the text and the loop stops instead of wrapping around.
    while (at < out.size()) {
        const size_t nl = out.find('\n', at);
        res.push_back(unhex(out.substr(at, nl - at)));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return res;
}

// Importing the module also runs its own imports, so a missing Python package makes this false
// just as a missing interpreter does. The access check comes first and spares the shell call.
bool peer_usable()
{
    return access("/usr/bin/python3", X_OK) == 0 &&
           system(("/usr/bin/python3 -c 'import sys; sys.path.insert(0, \"" + peer_dir() +
                   "\"); import service_node' >/dev/null 2>&1")
                      .c_str()) == 0;
}

// This has to be a macro, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would go on.
#define NEED_PEER()                                                                                    \
    do {                                                                                               \
        if (!peer_usable()) GTEST_SKIP() << "needs the service-node peer with python3-crcmod";        \
    } while (0)

// Node 5 (10.1.0.5) and node 6 in bridge domain 10 at version 2; path 3 holds
// node 5, path 4 nodes 5 and 6 (update version 2). Port 50 is on path 3 with
// global LTL 0x01000032, port 10 a member of port channel 563; VLAN 100 has a
// bridge domain.
constexpr uint32_t kOnPath3 = 50, kOffPath = 52, kMember = 10, kChannel = 563;
// Global numbers as the peer's blocks carry them. The low byte is the local port: 0x32 = 50, 0x34
// = 52, 0x0A = 10.
constexpr uint32_t gOnPath3 = 0x01000032, gOffPath = 0x01000034, gMember = 0x0100000A;
constexpr uint32_t kNode5Ip = 0x0A010005;

// Adds what a reader needs to resolve a header: nodes, paths, the mapping of global to local
// ports, a port channel and a bridge domain for VLAN 100.
class LanyxV2Read : public LanyxV2 {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LanyxV2::SetUp());
        ASSERT_NO_FATAL_FAILURE(lanyx_test::l2_node(5, 10, sdp_test::mac_of(5), 2, KR_VSN_TYPE_FERROX));
        ASSERT_NO_FATAL_FAILURE(lanyx_test::l2_node(6, 10, sdp_test::mac_of(6), 2, KR_VSN_TYPE_FERROX));
        // One service means that position 0 is the one valid position on path 3; path 4 below has
        // two, so position 1 exists there and names node 6.
        ASSERT_EQ(define({.index = 3, .svcs = {{.vsn = 5, .profile_id = 0x77}}}), 0u);
        ASSERT_EQ(define({.index = 4, .svcs = {{.vsn = 5}, {.vsn = 6}}, .single = 0, .update = 2}), 0u);
        for (auto [ltl, gltl] : {std::tuple{kOnPath3, gOnPath3}, {kOffPath, gOffPath}, {kMember, gMember}}) {
            ASSERT_NE(port(ltl), nullptr);
            uint8_t buf[4];
            kr_put_le32(buf, ltl);
            // Without this mapping the reader could not turn the port number in a block into a
            // local port.
            ASSERT_EQ(kr_pixm_gltl_set_lltl(gltl, buf), 0);
        }
        // The binding serves the layer-3 rows, where the node is found by way of the port's path.
        // Port 52 is left unbound for the row that must fail.
        ASSERT_EQ(bind(kOnPath3, 3), 0);
        uint8_t b[4];
        kr_put_le32(b, kChannel);
        ASSERT_EQ(kr_set_port_pc_ltl(kMember, b), 0);
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = 100;
        info.swbd = 100;
        info.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        // The hardware number is assigned during creation, so it is looked up and kept instead of
        // being written into the expectations.
        vlan100_bd_ = (uint16_t)kr_vlan_seg_to_hwbd(100, 0);
        ASSERT_NE(vlan100_bd_, 0);
    }
    uint16_t vlan100_bd_ = 0;
};

using Check = std::function<void(const kr_packet_ctx_t &, const kr_vns_sdp_result_t &, uint8_t, const uint8_t *)>;

// Has the peer build one header per row and feeds it straight to vs2_decap_lanyxencap, without an
// outer head. Result, log lines, context and result record are checked, and that the frame's bytes
// stay as they were.
TEST_F(LanyxV2Read, HeadersMadeByThePeer)
{
    NEED_PEER();
    // A const integer with a constant initializer can be named inside a lambda that captures
    // nothing, which some checks below do.
    const uint16_t kFromVsnIn = KR_VNS_PKT_FROM_VSN | KR_VNS_PKT_INGRESS;
    // Global port 0x01000032, direction 0 for ingress, VLAN 100. Direction 1 is egress, and 2 is
    // refused as a kind of block.
    const std::string blk = "K(0x01000032, 0, 100)";
    // One header and what the reader must make of it. The fields with defaults come last, so most
    // rows can leave them out.
    struct Case {
        const char *name;
        std::string expr;
        int result;
        // Each of these texts must be logged exactly once.
        std::vector<const char *> said;
        Check check;
        // Nonzero stands for a frame that came over the layer-3 transport, where the node is taken
        // from the port's path.
        uint32_t si_tag = 0;
        int cut = 0;   // bytes of the frame left out at its end
        // The port the context holds before the call; rows with a readable block name the same
        // port there, except the port-channel one.
        uint32_t src = kOnPath3;
    };
    // Check for an ordinary ingress response. It captures the fixture pointer because vlan100_bd_
    // is a member, and the verdict by value because the check runs after this call has returned.
    auto response = [&](uint32_t verdict) {
        return [=, this](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r, uint8_t type, const uint8_t *) {
            EXPECT_EQ(type, KR_LANYX_RESPONSE);
            EXPECT_EQ(r.verdict, verdict);
            EXPECT_EQ(c.vns_flags, kFromVsnIn);
            EXPECT_EQ(c.src_ltl, kOnPath3);
            EXPECT_EQ(std::make_tuple(c.vlan, c.segment_id, c.bd), std::make_tuple((uint16_t)100, 0u, vlan100_bd_));
            // The context starts with 99 here, so 0 shows that the reader cleared it.
            EXPECT_EQ(c.dest_ltl, 0u);
            EXPECT_EQ(c.stage_mask, 0x40340081u);
            EXPECT_EQ(c.list_stage_mask, 0x40000001u);
            EXPECT_EQ(c.mid_stage_mask, 0u);
            EXPECT_NE(c.flags & KR_PKT_FLAG_SI_REINJECT, 0);
            EXPECT_EQ(c.vns_profile_id, 0);
        };
    };
    // The context starts with node 7 and path 0. An expected node 7 therefore means that the
    // reader left the node alone, and 0 that it looked one up and found none.
    auto node_is = [](uint16_t node, uint16_t path) {
        return [=](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t, const uint8_t *) {
            EXPECT_EQ(c.vsn_index, node);
            EXPECT_EQ(c.vns_path_index, path);
        };
    };
    // Takes both checks by value, since they are called long after the temporaries in the table
    // are gone.
    auto both = [](Check a, Check b) {
        return [=](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r, uint8_t t, const uint8_t *p) {
            a(c, r, t, p);
            b(c, r, t, p);
        };
    };
    auto no_frag = [](const kr_packet_ctx_t &, const kr_vns_sdp_result_t &r, uint8_t, const uint8_t *) {
        EXPECT_EQ(std::make_tuple(r.frag_offset, r.frag_len, r.frag_seq, r.residue_len),
                  std::make_tuple((uint16_t)0, (uint16_t)0, 0u, (uint8_t)0));
    };
    // Reading the expressions: the third argument of H is the path word, path * 16 + position, so
    // 4 << 4 | 1 is position 1 on path 4. Behind the block come the flag byte, where 0x40
    // announces a node address and 0x04 egress, then a word with the verdict from bit 12 up, then
    // the address.
    const std::vector<Case> cases = {
        {"path 0, node named by address", "H(2, b'', 0, " + blk + ", 0x40, 1 << 12, 0x0A010005)", 24, {},
         both(response(1), node_is(5, 0))},
        {"path 0, no address: the node stays", "H(2, b'', 0, " + blk + ", 0, 2 << 12)", 24, {},
         both(response(2), node_is(7, 0))},
        {"an address of no node", "H(2, b'', 0, " + blk + ", 0x40, 0, 0x0A0100FE)", 24, {}, node_is(0, 0)},
        {"path 4 position 1: the path's second node", "H(2, b'', 4 << 4 | 1, " + blk + ")", 24, {},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t, const uint8_t *) {
             EXPECT_EQ(std::make_tuple(c.vsn_index, c.vns_path_index, c.vns_position, c.vns_num_svcs,
                                       c.vns_path_version),
                       std::make_tuple((uint16_t)6, (uint16_t)4, (uint8_t)1, (uint8_t)2, (uint8_t)2));
         }},
        {"path 512", "H(2, b'', 512 << 4, " + blk + ")", -1, {"DECAP PATH-ID 512"}, node_is(7, 0)},
        {"path 9, not defined", "H(2, b'', 9 << 4, " + blk + ")", -1, {"DECAP PATH 9 deleted"}, node_is(7, 0)},
        {"position 1 of a one-service path", "H(2, b'', 3 << 4 | 1, " + blk + ")", -1, {"DECAP PATH-INDEX 1"},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t, const uint8_t *) {
             // The path is recorded before the position is checked, so a refused header still
             // leaves path 3 in the context.
             EXPECT_EQ(c.vns_position, 0);
             EXPECT_EQ(c.vns_path_index, 3);
         }},
        {"later layer-2 fragment: 20 stripped, the rest is residue",
         "H(2, F(28, 9, 32, False, bytes(range(40))), 3 << 4, " + blk + ", f=True)", 20,
         {"DECAP strip_len 20, residue_len 52", "DECAP L2FRAG-PDU - |fl 0x0 fraglen 28 fragofst 32 fragseq 9"},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r, uint8_t, const uint8_t *) {
             EXPECT_EQ(c.vns_flags, KR_VNS_PKT_FROM_VSN | KR_VNS_PKT_INGRESS | KR_VNS_PKT_LANYX_FRAG | 0x2000);
             // For a later fragment just 20 bytes are stripped, the 12 of the header and the first
             // 8 of the descriptor. The other 40 descriptor bytes and the 12-byte block are left
             // as residue: 72 - 20 = 52. An option area adds to it, 52 + 200 = 252 or 52 + 252 =
             // 304, and the second no longer fits one byte.
             EXPECT_EQ(std::make_tuple(r.frag_offset, r.frag_len, r.frag_seq, r.residue_len),
                       std::make_tuple((uint16_t)32, (uint16_t)28, 9u, (uint8_t)52));
             EXPECT_EQ(c.vsn_index, 5);
         }},
        {"later fragment whose residue would not fit its one byte",
         "H(2, F(28, 9, 32, False) + O([bytes([1]) * 250]), 3 << 4, " + blk + ", f=True, o=True)", -1,
         {"DECAP Malformed-pkt Lanyx residue_len 304"}, nullptr},
        {"later fragment with the longest residue", "H(2, F(28, 9, 32, False) + O([bytes([1]) * 198]), 3 << 4, " +
                                                        blk + ", f=True, o=True)",
         20, {"DECAP strip_len 20, residue_len 252"}, nullptr},
        {"first fragment", "H(2, F(32, 9, 0, True), 3 << 4, " + blk + ", f=True)", 72, {},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r, uint8_t, const uint8_t *) {
             EXPECT_EQ(c.vns_flags, KR_VNS_PKT_FROM_VSN | KR_VNS_PKT_INGRESS | KR_VNS_PKT_LANYX_FRAG);
             // A first fragment loses its whole 72-byte header, so its residue is 0.
             EXPECT_EQ(std::make_tuple(r.frag_offset, r.frag_len, r.frag_seq, r.residue_len),
                       std::make_tuple((uint16_t)0, (uint16_t)32, 9u, (uint8_t)0));
         }},
        {"flow descriptor with offset 0, no more fragments: 48 bytes counted, nothing recorded",
         "H(2, F(60, 9, 0, False), 0, " + blk + ", f=True)", 72, {},
         both(no_frag, [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t, const uint8_t *) {
             // The flag follows the presence of the descriptor, not its content, so it is set
             // although no fragment was recorded.
             EXPECT_EQ(c.vns_flags, KR_VNS_PKT_FROM_VSN | KR_VNS_PKT_INGRESS | KR_VNS_PKT_LANYX_FRAG);
         })},
        {"flow notes are not read here", "H(4, b'', 0, " + blk + ")", -4, {"DECAP PDU decap error -4 (pdutype 4)"},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t type, const uint8_t *) {
             // The type is handed back even when the body is refused, so a caller can tell what
             // kind of PDU failed.
             EXPECT_EQ(type, KR_LANYX_FLOW_NOTES);
             EXPECT_EQ(c.dest_ltl, 0u);
         }},
        {"no body type", "H(3)", -4, {}, nullptr},
        {"error PDU: only logged", "H(10, bytes(12))", 4, {"DECAP ERROR PDU - NOT SUPPORTED"},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t type, const uint8_t *) {
             EXPECT_EQ(type, KR_LANYX_ERROR_V2);
             // Unlike the other bodies this one leaves the destination at 99, and just 4 bytes are
             // counted, not the 12-byte body.
             EXPECT_EQ(c.dest_ltl, 99u);
         }},
        {"ping reply",
         "H(6, bytes.fromhex('0003000a 01020304 0708 0506 0a0b0c0d 55667788 11223344'))", 36,
         {"LANYX-PING DECAP sz 10 flags 3 seqnum 16909060 cmdID 1286 bd 1800"},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t type, const uint8_t *ping) {
             EXPECT_EQ(type, KR_LANYX_PING_REPLY);
             EXPECT_EQ(c.dest_ltl, 0u);
             // The inverse of the writer's swap: the body comes back with the two halves of a word
             // exchanged. The logged numbers are the same fields in decimal: 16909060 =
             // 0x01020304, 1286 = 0x0506, 1800 = 0x0708.
             const Bytes want = unhex("000a 0003 01020304 0506 0708 0a0b0c0d 1122334455667788");
             EXPECT_EQ(hex(ping, 24), hex(want.data(), 24));
         }},
        {"window scales and a fragment size", "H(2, O([WS(7, 3), IPF(1400)]), 0, " + blk + ", o=True)", 40,
         {"DECAP Option ws0 7 ws1 3", "DECAP Option ipfragpktsz 1400"},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r, uint8_t, const uint8_t *) {
             EXPECT_EQ(c.vns_flags, kFromVsnIn | KR_VNS_PKT_WSCALE | KR_VNS_PKT_IPFRAG_SIZE);
             EXPECT_EQ(std::make_tuple(r.wscale[0], r.wscale[1], r.ip_frag_pkt_size),
                       std::make_tuple((uint8_t)7, (uint8_t)3, (uint16_t)1400));
         }},
        {"options behind a flow descriptor", "H(2, F(60, 9, 0, False) + O([WS(5, 6)]), 0, " + blk +
                                                    ", f=True, o=True)",
         84, {"DECAP Option ws0 5 ws1 6"},
         [](const kr_packet_ctx_t &, const kr_vns_sdp_result_t &r, uint8_t, const uint8_t *) {
             EXPECT_EQ(std::make_tuple(r.wscale[0], r.wscale[1]), std::make_tuple((uint8_t)5, (uint8_t)6));
         }},
        {"an option of length 1: the parse resumes two bytes on",
         "H(2, O([bytes([3, 1]), IPF(1400)]), 0, " + blk + ", o=True)", 32,
         {"DECAP bad option type 3 size 1", "DECAP Option ipfragpktsz 1400"}, nullptr},
        {"an option longer than what is left", "H(2, bytes([0, 1, 3, 200]), 0, " + blk + ", o=True)", 28,
         {"DECAP bad option type 3 size 200"},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t, const uint8_t *) {
             // Byte 1 of the option area is its length in words, here 1, so two bytes are left for
             // an option that claims 200. The parse stops, but the header is still accepted with
             // its full 28 bytes. The later row with 9 words, 36 bytes where 4 exist, fails as a
             // whole.
             EXPECT_EQ(c.vns_flags & KR_VNS_PKT_IPFRAG_SIZE, 0);
         }},
        {"an unknown option", "H(2, O([bytes([9, 4, 0xde, 0xad]), IPF(900)]), 0, " + blk + ", o=True)", 36,
         {"DECAP unknown option type 9 size 4", "DECAP Option ipfragpktsz 900"}, nullptr},
        {"a known option of another length is skipped", "H(2, O([bytes([2, 4, 7, 3])]), 0, " + blk + ", o=True)",
         32, {},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &r, uint8_t, const uint8_t *) {
             // The option is of a known type but not of the length that type has, so neither the
             // flag nor the value may change.
             EXPECT_EQ(c.vns_flags & KR_VNS_PKT_WSCALE, 0);
             EXPECT_EQ(r.wscale[0], 0);
         }},
        {"filler bytes", "H(2, O([bytes([1, 1]), IPF(1400)]), 0, " + blk + ", o=True)", 32,
         {"DECAP Option ipfragpktsz 1400"}, nullptr},
        {"an option area past the header", "H(2, bytes([0, 9, 0, 0]), 0, " + blk + ", o=True)", -1,
         {"DECAP Malformed-pkt Lanyx option area 36(4)"}, nullptr},
        {"platform block of kind 2", "H(2, b'', 0, K(0x01000032, 2, 100))", -5, {"DECAP pltctxt error -6"}, nullptr},
        {"platform block tagged 0x23", "H(2, b'', 0, K(0x01000032, 0, 100, tag=0x23))", -5,
         {"DECAP pltctxt error -1"}, nullptr},
        {"platform block tagged 0x14", "H(2, b'', 0, K(0x01000032, 0, 100, tag=0x14))", -5,
         {"DECAP pltctxt error -2"}, nullptr},
        {"egress response in segment 5000", "H(2, b'', 0, K(0x01000032, 1, 5000, True), 0x04)", 24, {},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t, const uint8_t *) {
             // An egress response clears VLAN and sets the segment; the bridge domain then comes
             // from the segment, and the packet is not marked for reinjection as an ingress one
             // is.
             EXPECT_EQ(c.vns_flags, KR_VNS_PKT_FROM_VSN | KR_VNS_PKT_EGRESS);
             EXPECT_EQ(std::make_tuple(c.vlan, c.segment_id), std::make_tuple((uint16_t)0, 5000u));
             EXPECT_EQ(c.bd, (uint16_t)kr_vlan_seg_to_hwbd(0, 5000));
             EXPECT_EQ(c.stage_mask, 0x40240080u);
             EXPECT_NE(c.lisp_flags & LISP_NO_ENCAP, 0u);
             EXPECT_EQ(c.flags & KR_PKT_FLAG_SI_REINJECT, 0);
         }},
        {"offload, final verdict and injected", "H(2, b'', 0, " + blk + ", 0x0b)", 24, {},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t, const uint8_t *) {
             EXPECT_EQ(c.vns_flags, KR_VNS_PKT_FROM_VSN | KR_VNS_PKT_INGRESS | KR_VNS_PKT_OFFLOAD |
                                        KR_VNS_PKT_RESP_FLAG7 | KR_VNS_PKT_INJECTED);
         }},
        {"from a port-channel member", "H(2, b'', 0, K(0x0100000A, 0, 100))", 24,
         {"DECAP PC-LTL orig_src_ltl 00010"},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t, const uint8_t *) {
             // The block names member port 10. The packet goes on as coming from channel 563, and
             // the member is kept in orig_src_ltl.
             EXPECT_EQ(std::make_tuple(c.src_ltl, c.orig_src_ltl), std::make_tuple(kChannel, kMember));
         }},
        {"over the layer-3 transport: the port's path walked", "H(2, b'', 0, " + blk + ")", 24,
         {"DECAP RESPONSE vsnid 5, pathid 3"}, node_is(5, 3), 4},
        {"over the layer-3 transport from a port without a path", "H(2, b'', 0, K(0x01000034, 0, 100))", -1,
         {"DECAP RESPONSE ERR - no pathid"}, nullptr, 4, 0, kOffPath},
        {"header length past the frame", "H(2, b'', 0, " + blk + ")", -1, {"DECAP Malformed-pkt Lanyx hdr-len 24(23)"},
         nullptr, 0, 65},
        {"header length 0", "b'\\x32\\x00\\x00\\x00'", -1, {}, nullptr},
        {"a block that does not fit the header's length", "b'\\x22\\x02\\x00\\x00' + " + blk, -1, {}, nullptr},
        {"a body that does not fit the header's length", "b'\\x12\\x02\\x00\\x00\\x02\\x00\\x10\\x00'", -1, {},
         nullptr},
        {"a block without a body", "b'\\x22\\x04\\x00\\x00' + " + blk, 16, {},
         [](const kr_packet_ctx_t &c, const kr_vns_sdp_result_t &, uint8_t type, const uint8_t *) {
             // The type byte was preset to 0xEE, so this shows that it was not written. The length
             // is 4 bytes of first word plus the 12-byte block.
             EXPECT_EQ(type, 0xEE) << "no body read, no type";
             EXPECT_EQ(c.src_ltl, kOnPath3);
         }},
    };
    std::vector<std::string> exprs;
    for (const Case &c : cases) exprs.push_back(c.expr);
    const std::vector<Bytes> made = peer_made(exprs);
    // A failed Python run yields an empty list and stops here; without this check made[i] below
    // would read past the end.
    ASSERT_EQ(made.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // The header, then a payload; a cut frame ends inside the header.
        Bytes frame = cat(made[i], Bytes(64, 0xAB));
        // With cut = 65 a 24-byte header and its 64 bytes of payload shrink from 88 to 23, one
        // byte less than the header claims.
        frame.resize(frame.size() - (size_t)c.cut);
        const Bytes before = frame;
        Frame f(frame);
        kr_packet_ctx_t *ctx = f.ctx.get();
        // Nodes 5 and 6 were defined in bridge domain 10. Node 7 and destination 99 are starting
        // values that no row expects as the outcome of a lookup, so an untouched field can be told
        // from a written one.
        ctx->bd = 10;
        ctx->vsn_index = 7;
        ctx->dest_ltl = 99;
        ctx->src_ltl = c.src;
        ctx->si_tag = c.si_tag;
        uint8_t type = 0xEE;
        uint8_t ping[24] = {};
        dp_test::log_clear();
        EXPECT_EQ(vs2_decap_lanyxencap(ctx, f.length(), f.data(), &type, ping), c.result);
        for (const char *s : c.said) EXPECT_EQ(dp_test::log_count(s), 1) << s;
        // Rows with a null check hold an empty std::function, and calling that would throw.
        if (c.check) c.check(*ctx, *f.result, type, ping);
        EXPECT_EQ(hex(f.data(), f.length()), hex(before.data(), before.size())) << "the header is read, not changed";
    }
}

// ---- Whole frames from the peer ---------------------------------------------------------------------------

constexpr sdp_test::Mac kPortMac = {0x02, 0x00, 0x00, 0x00, 0x06, 0x06};

// The peer's answers to one frame in pipe mode with its options 'args'.
std::vector<Bytes> ask_peer(const std::string &args, const Bytes &frame)
{
    char path[] = "/tmp/lanyx_v2_peer_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    // Pipe mode takes a frame as one line of hex on standard input.
    const std::string line = hex(frame.data(), frame.size()) + "\n";
    const ssize_t wrote = write(fd, line.data(), line.size());
    (void)wrote;
    close(fd);
    std::vector<Bytes> out;
    // The file is the peer's standard input, so it has to be closed before this and removed only
    // after pclose.
    FILE *p = popen(("/usr/bin/python3 " + peer_dir() + "/service_node.py --mode pipe " + args + " < " + path).c_str(),
                    "r");
    if (p != nullptr) {
        char buf[8192];
        // One read has to hold a whole line: two characters per byte and a newline fit frames of
        // up to 4095 bytes into this buffer.
        while (fgets(buf, sizeof buf, p) != nullptr) {
            std::string s(buf);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            // A line with a single dot ends the answers. A peer that drops the frame or fails
            // gives an empty list, which the callers catch by asserting the number of answers.
            if (s == ".") break;
            out.push_back(unhex(s));
        }
        pclose(p);
    }
    unlink(path);
    return out;
}

Bytes inner_frame()
{
    // The lengths agree with the final 60 bytes: IP total 0x2e = 46 = 60 - 14, and UDP 0x1a = 26 =
    // 46 - 20. The 42 header bytes are followed by filler up to 60.
    Bytes b = unhex("00 50 56 00 01 00 00 50 56 00 02 00 0800"
                    "4500 002e 0000 0000 4011 0000 c0a80001 c0a80002 04d2 0050 001a 0000");
    b.resize(60, 0x78);
    return b;
}

// Sends requests through the peer and its answers through vs_tun_decap, outer head included. One
// context is kept between the call and the checks, and TearDown compares the number of live
// packets with the one taken at the end of SetUp.
class LanyxV2Peer : public LanyxV2Read {
protected:
    static constexpr uint32_t kNodesPort = 63, kIntf = 520;
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LanyxV2Read::SetUp());
        // The answers are addressed to this MAC, the source of the requests built below.
        memcpy(port(KR_LTL_SDP)->mac, kPortMac.data(), 6);
        ASSERT_NO_FATAL_FAILURE(lanyx_test::l3_node(9, 0x0A010109, 2));
        // Nodes 5 and 6 send from one port; the layer-3 answers go to 10.1.1.1.
        for (uint32_t n : {5, 6}) ASSERT_NO_FATAL_FAILURE(mac_on_port(10, sdp_test::mac_of(n), kNodesPort));
        ASSERT_NO_FATAL_FAILURE(service_interface(kIntf, 0x0A010101));
        // Node 9's address is reached at node 5's MAC, which sends from that port.
        ASSERT_NO_FATAL_FAILURE(next_hop(kIntf, 10, 0x0A010109, sdp_test::mac_of(5), kNodesPort));
        // Taken last, so packets still held by the setup itself do not count as leaks.
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        // The context does not free its packet, so the packet goes first, while the pointer to it
        // can still be read.
        if (ctx_ != nullptr && ctx_->platform_pkt != nullptr) kr_platform_free_packet(ctx_->platform_pkt);
        ctx_.reset();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "no packet left behind";
        LanyxV2Read::TearDown();
    }
    // A version-2 request for 'inner' from port 50 in VLAN 100, path id 0,
    // to node 5 at layer 2 or node 9 at layer 3.
    static Bytes request(bool layer3, const Bytes &inner)
    {
        // A 24-byte ingress request with a block for global port 0x01000032 and VLAN 0x64 = 100.
        // With the 60-byte inner frame this makes 84 bytes.
        const Bytes lanyx = cat(unhex("32 06 0000 01 00 0000 00012345 13 00 0000 01000032 00000064"), inner);
        Bytes o;
        const sdp_test::Mac node = sdp_test::mac_of(5);
        if (layer3) {
            // Ethernet 14, IPv4 20 and UDP 8 bytes make 42. For 84 bytes of Lanyx the IP length is
            // 28 + 84 = 112 and the UDP length 8 + 84 = 92.
            o = Bytes(42, 0);
            kr_put_be16(&o[12], 0x0800);
            o[14] = 0x45;
            kr_put_be16(&o[16], (uint16_t)(28 + lanyx.size()));
            o[22] = 64;
            o[23] = 17;
            kr_put_be32(&o[26], 0x0A010101);
            kr_put_be32(&o[30], 0x0A010109);
            kr_put_be16(&o[34], 19999);
            kr_put_be16(&o[36], 19999);
            kr_put_be16(&o[38], (uint16_t)(8 + lanyx.size()));
        } else {
            o = Bytes(22, 0);
            // An 802.3 length counts what follows the 14-byte Ethernet header: 22 + 84 - 14 = 92.
            // The eight bytes after it are the LLC/SNAP head.
            kr_put_be16(&o[12], (uint16_t)(22 + lanyx.size() - 14));
            memcpy(&o[14], "\xaa\xaa\x03\x02\xa7\xc3\x01\x36", 8);
        }
        // Both transports begin with destination and source MAC, so these twelve bytes are filled
        // in once for either.
        memcpy(&o[0], node.data(), 6);
        memcpy(&o[6], kPortMac.data(), 6);
        return cat(o, lanyx);
    }
    // Brings one frame to the point where the tunnel code takes over and returns its result. The
    // context stays in ctx_ for the checks, and a second call in the same test first frees the
    // packet of the one before.
    int decap(const Bytes &frame)
    {
        if (ctx_ != nullptr && ctx_->platform_pkt != nullptr) kr_platform_free_packet(ctx_->platform_pkt);
        ctx_ = lanyx_test::CtxPtr(static_cast<kr_packet_ctx_t *>(std::aligned_alloc(64, ctx_size())));
        memset(ctx_.get(), 0, ctx_size());
        kr_init_packet_context(ctx_.get());
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), 0xFFFF, 0);
        kr_packet_setup_context(ctx_.get(), pkt, kNodesPort);
        // The outer headers are decoded before rx_type is read below to choose the destination:
        // the service interface for IPv4, otherwise the SDP port.
        kr_ether_decode_encap(ctx_.get());
        kr_nh_decode_encap(ctx_.get());
        ctx_->dest_ltl = ctx_->rx_type == KR_RX_TYPE_IPV4 ? kIntf : KR_LTL_SDP;
        ctx_->bd = 10;
        // Counters and result are cleared for each frame, so a count of 1 belongs to this call.
        // The context points into the fixture, which outlives it.
        memset(counters_, 0, sizeof counters_);
        result_ = {};
        ctx_->vns_counters = counters_;
        ctx_->vns_result = &result_;
        type_ = 0xEE;
        return vs_tun_decap(ctx_.get(), nullptr, &type_, ping_);
    }
    static size_t ctx_size()
    {
        // std::aligned_alloc wants a size that is a multiple of the alignment, so the sum is
        // rounded up to the next 64: 100 would become 128, and 128 stays.
        const size_t size = KR_PACKET_CTX_LIST_OFFSET + kr_platform_pktlist_struct_size();
        return (size + 63) & ~(size_t)63;
    }
    lanyx_test::CtxPtr ctx_;
    uint8_t counters_[43] = {};
    kr_vns_sdp_result_t result_{};
    uint8_t type_ = 0;
    uint8_t ping_[24] = {};
    uint64_t live_ = 0;
};

// The peer's permit naming node 5 by address reaches the pipeline only when
// it came from node 5's MAC on its port or, at layer 3, from node 9's
// address by its next hop.
TEST_F(LanyxV2Peer, ASpoofedPermitIsRefused)
{
    NEED_PEER();
    const Bytes inner = inner_frame();
    // The last row is the subtle one: node 6 is a known node on the same port, yet it may not
    // answer in node 5's name. At layer 3 the address and the next hop's MAC are checked
    // separately, so each is spoofed alone.
    const struct {
        const char *name;
        bool layer3;
        const char *args;
        int rc;
        const char *said;
    } rows[] = {
        {"layer 2 from the node", false, "--node-address 10.1.0.5", 0, nullptr},
        {"layer 2 from a spoofed MAC", false, "--node-address 10.1.0.5 --spoof-mac 00:50:56:00:66:66", -1,
         "not a node MAC"},
        {"layer 3 from the node", true, "--node-address 10.1.1.9", 0, nullptr},
        {"layer 3 from a spoofed address", true, "--node-address 10.1.1.9 --spoof-ip 10.1.1.66", -1,
         "not the node's address"},
        {"layer 3 from a spoofed MAC", true, "--node-address 10.1.1.9 --spoof-mac 00:50:56:00:00:06", -1,
         "not the node's next hop"},
        {"layer 2 from node 6 naming node 5", false, "--node-address 10.1.0.5 --spoof-mac 00:50:56:00:00:06", -1,
         "not a node MAC"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<Bytes> got = ask_peer(r.args, request(r.layer3, inner));
        // Exactly one answer is expected; with none, got[0] would not exist.
        ASSERT_EQ(got.size(), 1u);
        dp_test::log_clear();
        ASSERT_EQ(decap(got[0]), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(type_, KR_LANYX_RESPONSE);
            EXPECT_EQ(ctx_->vsn_index, r.layer3 ? 9 : 5);
            EXPECT_EQ(result_.verdict, 1);
            // The length equals the inner frame's, so the outer head and the Lanyx header are both
            // gone and nothing else is.
            ASSERT_EQ(ctx_->length, inner.size());
            EXPECT_EQ(hex(kr_platform_packet_contents(ctx_->platform_pkt), inner.size()),
                      hex(inner.data(), inner.size()));
            EXPECT_EQ(counters_[28], 0);
        } else {
            EXPECT_EQ(counters_[28], 1) << "counted with the decapsulation failures";
            EXPECT_EQ(dp_test::log_count(r.said), 1) << r.said;
            EXPECT_EQ(ctx_->length, got[0].size()) << "left encapsulated for the drop";
        }
    }
}

TEST_F(LanyxV2Peer, ThePeersVersion2Answers)
{
    NEED_PEER();
    const Bytes inner = inner_frame();
    // A wrong header length or block refuses the frame. Faulty options are merely logged and
    // skipped, and the inner frame still arrives whole.
    const struct {
        const char *args;
        int rc;
        const char *said;
    } rows[] = {
        {"--node-address 10.1.0.5 --malform v2len", -1, "DECAP Malformed-pkt Lanyx hdr-len"},
        {"--node-address 10.1.0.5 --malform v2ctx2", -1, "DECAP pltctxt error -6"},
        {"--node-address 10.1.0.5 --malform v2opt1", 0, "DECAP bad option type 3 size 1"},
        {"--node-address 10.1.0.5 --malform v2optunk", 0, "DECAP unknown option type 9 size 4"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args);
        const std::vector<Bytes> got = ask_peer(r.args, request(false, inner));
        ASSERT_EQ(got.size(), 1u);
        dp_test::log_clear();
        EXPECT_EQ(decap(got[0]), r.rc);
        if (r.said != nullptr) {
            EXPECT_EQ(dp_test::log_count(r.said), 1) << r.said;
        }
        if (r.rc == 0) {
            EXPECT_EQ(ctx_->length, inner.size());
        }
    }

    // A ping at version 2 comes back at version 2 with its body.
    Bytes ping = unhex("12 09 0000 05 00 0000 00012345 0005 0003 00000009 000a 0004 0a010005 00000001 00000000");
    // The body's size field says 3, which matches these three data bytes behind the 36-byte
    // header.
    ping = cat(ping, Bytes{'a', 'b', 'c'});
    Bytes o(22, 0);
    memcpy(&o[0], sdp_test::mac_of(5).data(), 6);
    memcpy(&o[6], kPortMac.data(), 6);
    kr_put_be16(&o[12], (uint16_t)(8 + ping.size()));
    memcpy(&o[14], "\xaa\xaa\x03\x02\xa7\xc3\x01\x36", 8);
    const std::vector<Bytes> got = ask_peer("", cat(o, ping));
    ASSERT_EQ(got.size(), 1u);
    // Byte 22 is the first behind the layer-2 outer head, so the answer needs at least 23 bytes
    // before it can be read.
    ASSERT_GE(got[0].size(), 23u);
    EXPECT_EQ(got[0][22], 0x12) << "version 2";
    ASSERT_EQ(decap(got[0]), 0);
    EXPECT_EQ(type_, KR_LANYX_PING_REPLY);
    // The body in the caller's form: 0005 0003 from the wire is back as 0003 0005, and the words
    // 00000001 00000000 as one 64-bit 1.
    const Bytes want = unhex("0003 0005 00000009 0004 000a 0a010005 0000000000000001");
    EXPECT_EQ(hex(ping_, 24), hex(want.data(), 24));
}

}  // namespace
