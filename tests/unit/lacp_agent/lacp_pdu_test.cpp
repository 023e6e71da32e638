// The LACPDU codec as the agent builds it: the golden data unit, a real
// partner's captured PDUs held against tshark's reading of them and encoded
// back byte for byte, the frames the checks refuse and those they let
// through, and every length from 0 to 200 bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_lacp_pdu_utils.h"
#include "krdebug.h"
#include "lacp_env.h"
#include "unit/lacp_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs each test between a start and a stop of the agent environment and puts the codec's trace
// mask back afterwards. The mask is a global that the trace test widens, so without the restore
// the tests that run later in the process would trace too.
class LacpPdu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(lacp_env::start());
        saved_ = kr_debug_print_kr_lacp_pdu_utils;
    }
    void TearDown() override
    {
        kr_debug_print_kr_lacp_pdu_utils = saved_;
        lacp_env::stop();
        lacp_env::release_log();
    }
    uint32_t saved_ = 0;
};

// Octets from hex text, two digits each. Spaces may stand before a pair but not inside one. Each
// pair is copied into its own two-character string because stoul would otherwise read on into the
// following digits.
Bytes hex(const char *h)
{
    Bytes b;
    for (; h[0] != '\0' && h[1] != '\0'; h += 2) {
        while (*h == ' ') h++;
        b.push_back((uint8_t)std::stoul(std::string(h, 2), nullptr, 16));
    }
    return b;
}

// Compares one decoded half with tshark's reading, field by field. The system is compared as text
// because the capture side holds it as a string.
bool same_half(const kr_lacp_info_t &r, const lacp_capture::half_t &t)
{
    return r.sys_priority == t.sys_priority && lacp_capture::mac_text(r.sys_mac) == t.system && r.key == t.key &&
           r.port_priority == t.port_priority && r.port_number == t.port && r.state == t.state;
}

// A slow-protocols frame scapy builds from 'layer' (a marker PDU), or empty.
Bytes scapy(const std::string &layer)
{
    // The destination is the slow-protocols group address, so the frame gets past the destination
    // check and is judged on its subtype. The interpreter's error output is discarded.
    std::string cmd = "/usr/bin/python3 -c \"from scapy.layers.l2 import Ether; "
                      "from scapy.contrib.lacp import SlowProtocol, MarkerProtocol; "
                      "print(bytes(Ether(dst='01:80:c2:00:00:02',src='00:11:22:33:44:55')/SlowProtocol()/" +
                      layer + ").hex())\" 2>/dev/null";
    std::string out;
    // If the shell cannot start, or python fails before printing, the text stays empty and so does
    // the result. The caller reports that as a test failure.
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    Bytes b;
    // The newline that print adds is not a hex digit and ends the loop.
    for (size_t i = 0; i + 1 < out.size() && isxdigit((unsigned char)out[i]); i += 2)
        b.push_back((uint8_t)std::stoul(out.substr(i, 2), nullptr, 16));
    return b;
}

TEST_F(LacpPdu, TheWorkedExampleEncodesToItsBytesAndOtherLengthsWriteNothing)
{
    kr_lacp_info_t info[2] = {};
    info[0] = {32768, {0x02, 0, 0, 0, 0, 0x01}, 1, 32768, 17, 0x3d, 0};
    // Subtype and version, then the actor information (type 1, length 0x14 = 20, counting its own
    // two octets): 32768 as 80 00, the MAC, key 1, port priority 80 00, port 17 as 00 11, state 3d
    // and three reserved octets. The partner's type and length follow.
    Bytes want = hex("01 01 01 14 80 00 02 00 00 00 00 01 00 01 80 00 00 11 3d 00 00 00 02 14");
    // The partner half is all zeros: 15 octets of fields and 3 reserved. With type and length that
    // makes its 20.
    want.resize(want.size() + 18, 0);
    want.push_back(0x03);
    want.push_back(0x10);
    // The collector's delay and reserved octets (14), the terminator's type and length (2) and the
    // final padding (50) bring the 44 octets so far to 110.
    want.resize(want.size() + 14 + 2 + 50, 0);
    ASSERT_EQ(want.size(), 110u);
    // The fill is not zero, so a reserved octet the encoder left unwritten would show up in the
    // comparison.
    Bytes out(110, 0xA5);
    ASSERT_EQ(kr_lacp_encode_pdu(info, out.data(), 110), 0);
    EXPECT_EQ(out, want);

    for (uint32_t len : {109u, 111u}) {
        SCOPED_TRACE(len);
        lacp_env::clear();
        // The buffer has room for the longer of the two lengths, so a wrongly accepted 111 would
        // appear as changed octets and not as an overrun.
        Bytes buf(111, 0xA5);
        EXPECT_EQ(kr_lacp_encode_pdu(info, buf.data(), len), -1);
        EXPECT_EQ(buf, Bytes(111, 0xA5)) << "nothing written";
        EXPECT_EQ(lacp_env::logged("kr_lacp_encode_pdu:Invalid length " + std::to_string(len)), 1u);
    }
}

TEST_F(LacpPdu, EveryFrameOfARealPartnerDecodesAsTsharkShowsItAndEncodesBack)
{
    if (!lacp_capture::have_tshark()) GTEST_SKIP() << "tshark is not installed";
    std::vector<lacp_capture::frame_t> frames = lacp_capture::frames();
    ASSERT_GE(frames.size(), 20u) << lacp_capture::path();
    std::set<uint32_t> states;
    bool zero_partner = false;
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        const lacp_capture::frame_t &f = frames[i];
        ASSERT_EQ(f.bytes.size(), KR_LACP_FRAME_SIZE);
        kr_lacp_info_t info[2];
        ASSERT_EQ(kr_lacp_decode_pdu(18, 0, f.bytes.data(), (uint32_t)f.bytes.size(), info), 0);
        EXPECT_TRUE(same_half(info[0], f.actor));
        EXPECT_TRUE(same_half(info[1], f.partner));
        Bytes again(KR_LACP_PDU_SIZE, 0xA5);
        ASSERT_EQ(kr_lacp_encode_pdu(info, again.data(), KR_LACP_PDU_SIZE), 0);
        // The encoder produces the data unit without the 14-octet Ethernet header, so the captured
        // frame is compared from behind it: 124 - 14 = 110.
        EXPECT_EQ(again, Bytes(f.bytes.begin() + KR_LACP_PDU_OFF, f.bytes.end()));
        // Collected for the check after the loop: 0x3f has the six bits from Activity to
        // Distributing set, 0xbf adds Expired (0x80), and 0x77 has Defaulted (0x40) but no
        // Synchronization (0x08).
        states.insert(f.actor.state);
        zero_partner = zero_partner || (f.partner.system == "00:00:00:00:00:00" && f.partner.key == 0);
    }
    // The capture holds what it was made for: steady state, expiry, defaulted.
    for (uint32_t s : {0x3fu, 0xbfu, 0x77u}) EXPECT_EQ(states.count(s), 1u) << s;
    EXPECT_TRUE(zero_partner);
    EXPECT_EQ(lacp_env::logged("Sanity"), 0u);
}

TEST_F(LacpPdu, FramesTheChecksRefuseAndThoseTheyLetThrough)
{
    std::vector<std::vector<uint8_t>> recs = lacp_capture::read_pcap(lacp_capture::path());
    ASSERT_GE(recs.size(), 3u);
    const Bytes good = recs[2];   // a steady-state PDU
    ASSERT_EQ(good.size(), KR_LACP_FRAME_SIZE);
    kr_lacp_info_t ref[2];
    ASSERT_EQ(kr_lacp_decode_pdu(18, 0, good.data(), 124, ref), 0);
    // Changes a fresh copy of the good frame, so each row differs from it in just the one respect
    // its name gives.
    auto with = [&](std::function<void(Bytes &)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    const Bytes marker_req = scapy("MarkerProtocol(marker_type=1,requester_port=3)");
    const Bytes marker_rsp = scapy("MarkerProtocol(marker_type=2,requester_port=3)");
    struct Case {
        const char *name;
        Bytes frame;
        int rc;
        const char *message;   // logged once
        bool sanity;           // "Sanity checks on LACP PDU failed" follows
    };
    // Offsets count from the start of the frame: 14 is the subtype, 15 the version, 16 and 17 the
    // actor's type and length, 36 and 37 the partner's. The remaining lengths in the messages
    // follow: 110 - 4 = 106 once the actor's length is read, and 106 - 18 - 2 = 86 once the
    // partner's is. The marker request passes the sanity checks but fails there, its information
    // length being 16.
    const Case cases[] = {
        {"123 bytes", with([](Bytes &b) { b.resize(123); }), -1, "kr_lacp_check_sanity: Got pkt_len=123 LACP_PDU len=124", true},
        {"125 bytes", with([](Bytes &b) { b.push_back(0); }), -1, "kr_lacp_check_sanity: Got pkt_len=125 LACP_PDU len=124", true},
        {"another destination", with([](Bytes &b) { b[5] = 0x03; }), -1, "kr_lacp_check_sanity: LACP dmac not correct", true},
        {"another ethertype", with([](Bytes &b) { b[13] = 0x0a; }), -1, "kr_lacp_check_sanity: proto type not correct", true},
        {"a subtype neither LACP nor marker", with([](Bytes &b) { b[14] = 3; }), -1,
         "kr_lacp_check_sanity: Not a marker packet either. position: 3", true},
        {"actor information length 19", with([](Bytes &b) { b[17] = 19; }), -1, "Bad PDU: rem_len 106: val 20", false},
        {"partner information length 21", with([](Bytes &b) { b[37] = 21; }), -1, "Bad PDU: rem_len 86: val 20", false},
        {"marker response", marker_rsp, -1,
         "kr_lacp_check_sanity: Received marker response packet.We donot run marker generator.", true},
        {"marker request", marker_req, -1, "Bad PDU: rem_len 106: val 20", false},
        {"version 2", with([](Bytes &b) { b[15] = 2; }), 0, "kr_lacp_check_sanity: version 2 not correct", false},
        {"swapped information types", with([](Bytes &b) { std::swap(b[16], b[36]); }), 0, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.frame.empty()) {
            ADD_FAILURE() << "python3-scapy could not build the marker frame";
            continue;
        }
        // The log is emptied for each row, because the counts below are exact.
        lacp_env::clear();
        kr_lacp_info_t info[2] = {};
        EXPECT_EQ(kr_lacp_decode_pdu(18, 0, c.frame.data(), (uint32_t)c.frame.size(), info), c.rc);
        if (c.message != nullptr) {
            EXPECT_EQ(lacp_env::logged(c.message), 1u);
        }
        // This line belongs to the sanity stage alone. A wrong information length is found later,
        // while decoding, and leaves only its own message.
        EXPECT_EQ(lacp_env::logged("Sanity checks on LACP PDU failed"), c.sanity ? 1u : 0u);
        if (c.rc == 0) {
            // The first half is the actor whatever its type octet says.
            EXPECT_EQ(0, memcmp(&info[0], &ref[0], sizeof info[0]));
            EXPECT_EQ(0, memcmp(&info[1], &ref[1], sizeof info[1]));
        }
    }
}

TEST_F(LacpPdu, TheTraceShowsTheDecodedHalves)
{
    std::vector<std::vector<uint8_t>> recs = lacp_capture::read_pcap(lacp_capture::path());
    ASSERT_GE(recs.size(), 3u);
    kr_debug_print_kr_lacp_pdu_utils |= KR_LVL_DEBUG;
    kr_lacp_info_t info[2];
    ASSERT_EQ(kr_lacp_decode_pdu(18, 1, recs[2].data(), 124, info), 0);
    // The expected text is built from the decoded values, so this test holds the trace's format
    // and bit positions; the values themselves are checked against tshark above.
    char want[160];
    snprintf(want, sizeof want,
             "(LTL 18, DIR TX) : Actorstate=%x agg=%d insync=%d coll=%d dis=%d active=%d short_timeout=%x Port ID "
             "(0x%x.0x%x), Key (%d)",
             info[0].state, (info[0].state >> 2) & 1, (info[0].state >> 3) & 1, (info[0].state >> 4) & 1,
             (info[0].state >> 5) & 1, info[0].state & 1, (info[0].state >> 1) & 1, info[0].port_priority,
             info[0].port_number, info[0].key);
    EXPECT_EQ(lacp_env::logged(want), 1u) << want;
    EXPECT_EQ(lacp_env::logged("(LTL 18, DIR TX) :Partnerstate="), 1u);
}

// Each length in a buffer of exactly that size: AddressSanitizer sees any
// read past it.
TEST_F(LacpPdu, EveryLengthUpTo200BytesIsReadWithinItsBuffer)
{
    std::vector<std::vector<uint8_t>> recs = lacp_capture::read_pcap(lacp_capture::path());
    ASSERT_GE(recs.size(), 3u);
    Bytes src = recs[2];
    src.resize(200, 0);
    for (uint32_t len = 0; len <= 200; len++) {
        SCOPED_TRACE(len);
        std::unique_ptr<uint8_t[]> buf(new uint8_t[len == 0 ? 1 : len]);
        memcpy(buf.get(), src.data(), len);
        kr_lacp_info_t info[2];
        // The octets come from a good frame padded with zeros, so the length alone decides: 124
        // decodes and the other 200 lengths are refused.
        EXPECT_EQ(kr_lacp_decode_pdu(18, 0, buf.get(), len, info), len == 124 ? 0 : -1);
    }
    kr_lacp_info_t info[2];
    // Both calls pass the one accepted length, which leaves the null pointer as the reason for the
    // refusal.
    EXPECT_EQ(kr_lacp_decode_pdu(18, 0, nullptr, 124, info), -1);
    EXPECT_EQ(kr_lacp_decode_pdu(18, 0, src.data(), 124, nullptr), -1);
}

TEST_F(LacpPdu, ValuesMoveTheCursorOnlyWhenTheyFit)
{
    uint8_t buf[8] = {};
    uint8_t *cur = buf;
    // The space left is counted here, apart from the buffer's real size: 6 - 4 leaves 2, too few
    // for the 8-octet value that follows.
    uint32_t rem = 6;
    const uint32_t v32 = 0x01020304;
    const uint64_t v64 = 0x0102030405060708ull;
    ASSERT_EQ(lacp_pkt_enc_val(&cur, &rem, &v32, 4), 0);
    EXPECT_EQ(kr_get_be32(buf), v32);
    EXPECT_EQ(cur, buf + 4);
    EXPECT_EQ(rem, 2u);
    EXPECT_EQ(lacp_pkt_enc_val(&cur, &rem, &v64, 8), -1) << "8 bytes into 2";
    // A refused value must leave cursor and count as they were, or later fields would land at the
    // wrong offset.
    EXPECT_EQ(cur, buf + 4);
    EXPECT_EQ(rem, 2u);
    EXPECT_EQ(lacp_env::logged("No space in LACP PDU to get value of val_size 8: rem_len 2:"), 1u);
    // Two octets are still free, so these two are refused for the zero size and the null cursor,
    // not for lack of space.
    EXPECT_EQ(lacp_pkt_enc_val(&cur, &rem, &v32, 0), -1);
    EXPECT_EQ(lacp_pkt_enc_val(nullptr, &rem, &v32, 1), -1);

    uint8_t be[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t *in = be;
    uint32_t left = 8;
    uint64_t got64 = 0;
    // The octets 01 to 08 are read as big-endian into a host-order integer, and the count falls
    // from 8 to 0, so the next read of 3 must fail.
    ASSERT_EQ(lacp_pkt_dec_val(&in, &left, &got64, 8), 0);
    EXPECT_EQ(got64, v64);
    EXPECT_EQ(left, 0u);
    uint8_t three[3];
    EXPECT_EQ(lacp_pkt_dec_val(&in, &left, three, 3), -1);
    // This variant takes a plain address with no cursor or count, so the caller must know that the
    // octets are there.
    EXPECT_EQ(lacp_util_dec_val(be, 3, three), 0);
    EXPECT_EQ(0, memcmp(three, be, 3)) << "other sizes are copied as they are";
    EXPECT_EQ(lacp_util_dec_val(be, 0, three), -1);
}

}  // namespace
