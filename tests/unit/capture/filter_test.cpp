// Capture filters: the stream's reading from its end, malformed streams, the
// frames whose headers do not carry what a predicate reads, and the three
// operations that set and read a filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_env.h"
#include "kr_bytes.h"
#include "krpktcapture.h"
#include "unit/dp_capture.h"
#include "unit/frame_in/frame_env.h"

using namespace capture_test;
using Bytes = std::vector<uint8_t>;

namespace {

// Frames of the fixture by what they are.
enum Frame : size_t {
    kUdpFrom1 = 0,        // 10.1.1.1:1000 -> 10.2.2.2:53
    kTcpTo80 = 1,         // 10.1.1.2:2000 -> 10.1.1.1:80
    kIcmp = 3,            // 10.1.1.1 -> 10.2.2.2
    kArp = 4,
    kLaterFragment = 9,   // UDP 10.1.1.1 -> 10.2.2.2, offset 1480
    kSctp = 10,           // 10.1.1.1:1000 -> 10.2.2.2:80
    kUdp2001 = 16,        // 192.168.7.1:2001 -> 10.1.1.1:999
};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes code(uint16_t c) { return {(uint8_t)c, (uint8_t)(c >> 8)}; }
Bytes src_host(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return cat({{a, b, c, d}, code(32)}); }
Bytes port(uint16_t p) { return cat({code(p), code(43)}); }

// The filter of point 1 evaluated for one fixture frame.
int eval(const Bytes &stream, size_t frame)
{
    dp_test::set_capture_filter(1, "a filter", stream);
    kr_packet_ctx_t *ctx = frame_ctx(fixture_frames()[frame].bytes);
    EXPECT_NE(ctx, nullptr);
    int r = prefix_evaluation(1, ctx);
    frame_test::drop_ctx(ctx);
    return r;
}

class Filter : public ::testing::Test {
protected:
    void SetUp() override
    {
        kr_clear_all_filters();
        frame_test::log_clear();
    }
    void TearDown() override { kr_clear_all_filters(); }
};

TEST_F(Filter, StreamsAreReadFromTheirEndAndTheFirstTermDecides)
{
    struct Case {
        const char *name;
        Bytes stream;
        size_t frame;
        int want;
    };
    const Case cases[] = {
        {"src host 10.1.1.1: from it", src_host(10, 1, 1, 1), kUdpFrom1, 1},
        {"src host 10.1.1.1: another IPv4 frame", src_host(10, 1, 1, 1), kTcpTo80, 0},
        {"src host 10.1.1.1: ARP", src_host(10, 1, 1, 1), kArp, 0},
        {"src portrange 1000 2000: source port 2000", cat({code(2000), code(1000), code(44)}), kTcpTo80, 1},
        {"src portrange 1000 2000: source port 2001", cat({code(2000), code(1000), code(44)}), kUdp2001, 0},
        {"two terms: the first typed decides (0)", cat({src_host(10, 9, 9, 9), port(80)}), kTcpTo80, 0},
        {"two terms: the first typed decides (1)", cat({port(80), src_host(10, 9, 9, 9)}), kTcpTo80, 1},
        {"net 10.1.0.0/16 over either address", cat({{0xff, 0xff, 0, 0}, {10, 1, 0, 0}, code(37)}), kUdp2001, 1},
        {"codes 54 and 99 are skipped", cat({src_host(10, 1, 1, 1), code(99), code(54)}), kUdpFrom1, 1},
        {"a term without its operands", {0x01, 0x01, 0x20, 0x00}, kUdpFrom1, -1},
        {"an odd byte before the first code", cat({{0x07}, port(80)}), kTcpTo80, -1},
        {"no term at all", {}, kUdpFrom1, -1},
        {"unknown codes only", cat({code(99), code(7)}), kUdpFrom1, -1},
        {"a lone code", code(51), kUdpFrom1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eval(c.stream, c.frame), c.want);
    }
    EXPECT_EQ(frame_test::log_count("FILTER_INVAL_OPCODE Invalid opcode[99]"), 2);
    EXPECT_EQ(frame_test::log_count("FILTER_INVAL_OPCODE Invalid opcode[54]"), 1);
}

TEST_F(Filter, TheStackHoldsSixtyFourResults)
{
    Bytes s64, s65;
    for (int i = 0; i < 64; i++) s64 = cat({s64, code(58)});
    s65 = cat({code(58), s64});
    EXPECT_EQ(eval(s64, kUdpFrom1), 0);
    EXPECT_EQ(eval(s65, kUdpFrom1), -1);
}

TEST_F(Filter, PortsNeedATransportHeaderOfThisFrame)
{
    // A context that held a TCP frame to port 80 is given an ICMP frame: its
    // port words are left, and must not match.
    dp_test::set_capture_filter(1, "port 80", port(80));
    const auto &frames = fixture_frames();
    kr_packet_ctx_t *ctx = frame_ctx(frames[kTcpTo80].bytes);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(prefix_evaluation(1, ctx), 1);
    EXPECT_EQ(ctx->l4_dport, 80);
    struct Case {
        const char *name;
        size_t frame;
        int want;
    } cases[] = {{"ICMP", kIcmp, 0}, {"later fragment", kLaterFragment, 0}, {"SCTP", kSctp, 0}, {"TCP", kTcpTo80, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmk_PktHandle *old = ctx->platform_pkt;
        kr_init_packet_context(ctx);
        kr_packet_setup_context(ctx, frame_test::make_pkt(frames[c.frame].bytes), 50);
        kr_platform_free_packet(old);
        EXPECT_EQ(prefix_evaluation(1, ctx), c.want);
    }
    frame_test::drop_ctx(ctx);
}

TEST_F(Filter, AnswersWithoutAStream)
{
    // No filter: 1 whatever the stream holds; points without a filter: 4.
    uint32_t n = 4;
    uint8_t garbage[4] = {1, 2, 3, 4};
    ASSERT_EQ(kr_set_packet_filter(1, garbage, &n), 0);
    EXPECT_EQ(prefix_evaluation(1, nullptr), 1);
    EXPECT_EQ(prefix_evaluation(3, nullptr), 4);
    EXPECT_EQ(frame_test::log_count("FILTER_CAP_STAGE kr_get_stage_index: Filter does not exist for stage - 3"), 1);
    dp_test::set_capture_filter(2, "ether proto 2054", cat({code(0x0806), code(48)}));
    EXPECT_EQ(prefix_evaluation(2, nullptr), 2);
    // A context without a host packet: layer-2 reads fail.
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    ASSERT_NE(ctx, nullptr);
    ctx->platform_pkt = nullptr;
    EXPECT_EQ(prefix_evaluation(2, ctx), 0);
    dp_test::set_capture_filter(2, "src host 10.1.1.1", src_host(10, 1, 1, 1));
    EXPECT_EQ(prefix_evaluation(2, ctx), -1);
    kr_free_packet(ctx);
}

TEST_F(Filter, LengthTermsMarkTheContextUnmatchable)
{
    dp_test::set_capture_filter(8, "lesser 63", cat({{63, 0, 0, 0}, code(52)}));
    kr_packet_ctx_t *ctx = frame_ctx(fixture_frames()[kUdpFrom1].bytes);   // 64 bytes
    EXPECT_EQ(prefix_evaluation(8, ctx), 0);
    EXPECT_EQ(ctx->unmatchable, 1);
    dp_test::set_capture_filter(8, "greater 63", cat({{63, 0, 0, 0}, code(53)}));
    EXPECT_EQ(prefix_evaluation(8, ctx), 1);
    frame_test::drop_ctx(ctx);
}

TEST_F(Filter, SettingAndReadingFilters)
{
    Bytes s256(256, 0x11), s257(257, 0x22);
    uint32_t n = 256;
    EXPECT_EQ(kr_set_packet_filter(2, s256.data(), &n), 0);
    EXPECT_EQ(filter_data[1].length, 256u);
    n = 257;
    EXPECT_EQ(kr_set_packet_filter(2, s257.data(), &n), 2);
    EXPECT_EQ(filter_data[1].length, 256u);
    EXPECT_EQ(filter_data[1].stream[0], 0x11) << "the old stream is kept";
    EXPECT_EQ(kr_set_packet_filter(2, nullptr, &n), 2);
    EXPECT_EQ(frame_test::log_count("FILTER_INVAL_ARGS Byte-stream/Length of the filter is NULL"), 1);

    char text[] = "src host 10.1.1.1";
    n = sizeof text;
    EXPECT_EQ(kr_set_filter_string(3, reinterpret_cast<uint8_t *>(text), &n), 4);
    EXPECT_EQ(kr_get_filter_string(9, reinterpret_cast<uint8_t *>(text), &n), 4);
    n = 0;
    EXPECT_EQ(kr_set_filter_string(1, reinterpret_cast<uint8_t *>(text), &n), 2);
    n = 1025;
    EXPECT_EQ(kr_set_filter_string(1, reinterpret_cast<uint8_t *>(text), &n), 2);
    EXPECT_EQ(kr_set_filter_string(1, nullptr, &n), 2);
    EXPECT_EQ(frame_test::log_count("FILTER_INVAL_ARGS Filter String/Length is NULL"), 1);
    // The count bounds the copy, its last byte ending the text.
    n = 9;
    ASSERT_EQ(kr_set_filter_string(1, reinterpret_cast<uint8_t *>(text), &n), 0);
    EXPECT_STREQ(filter_data[0].string, "src host");
    uint8_t out[6];
    n = sizeof out;
    ASSERT_EQ(kr_get_filter_string(1, out, &n), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "src h");
    n = 0;
    EXPECT_EQ(kr_get_filter_string(1, out, &n), 2);

    // Clearing every capture setting clears the three filters.
    auto all_off = fields(KR_CAP_POINT_ALL, 0, 0, KR_CAPTURE_STATE_OFF);
    ASSERT_EQ(kr_set_packet_capture_fields(1, all_off.data()), 0);
    for (uint32_t p : {1, 2, 8}) {
        uint8_t buf[1024];
        n = sizeof buf;
        ASSERT_EQ(kr_get_filter_string(p, buf, &n), 0);
        EXPECT_STREQ(reinterpret_cast<char *>(buf), "Unspecified") << p;
        EXPECT_EQ(filter_data[kr_get_stage_index(p)].length, 0u);
    }
}

}  // namespace
