// Header decoding of the crafted frames of tests/fixtures/packets (made by
// make_frames.py with scapy): the groups a request runs, the fields each
// decoder finds, the IDS checks and their counters, short mappings, DHCP and
// L2 LISP.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "krdebug.h"
#include "pipeline_env.h"

using namespace pipeline_test;

namespace {

// Works as a marker because no row expects a real value of -1.
constexpr int X = -1;   // not checked

// Holds one context at a time and sets the global debug word and ids_checks for each test, so the
// tests do not depend on each other's order.
class Decode : public ::testing::Test {
protected:
    // All debug bits are switched on because many tests count log lines. The log is cleared last,
    // so counts start from zero.
    void SetUp() override
    {
        saved_word_ = kr_debug_print_krpacket;
        kr_debug_print_krpacket = KR_DEBUG_ALL;
        kr_sched_control.ids_checks.store(1);
        log_clear();
    }
    // The debug word and ids_checks are globals that outlive the fixture. IdsChecks stores 0 in
    // the latter, so it is set to 1 again here.
    void TearDown() override
    {
        kr_debug_print_krpacket = saved_word_;
        kr_sched_control.ids_checks.store(1);
        drop_ctx(ctx_);
    }
    // A context for the fixture, 'mapped' bytes of it mapped.
    kr_packet_ctx_t *load(const char *name, uint32_t mapped = ~0u)
    {
        // The previous context goes first, so a pointer from an earlier load, or one into its
        // frame, must not be used after this call. On the first load ctx_ is still null.
        drop_ctx(ctx_);
        std::vector<uint8_t> frame = pcap_frame(name);
        ctx_ = ctx_for(make_pkt(frame, mapped));
        return ctx_;
    }
    uint32_t saved_word_ = 0;
    kr_packet_ctx_t *ctx_ = nullptr;
};

// Both sides are widened to int64_t, so an int table cell compares cleanly with an unsigned field.
// The check is skipped when the cell is X, and #got names the field in the failure text.
#define EXPECT_FIELD(want, got)                  \
    do {                                         \
        if ((want) != X) {                                                   \
            EXPECT_EQ((int64_t)(want), (int64_t)(got)) << #got;             \
        }                                                                    \
    } while (0)

// A request pulls in the groups below it: 0x01 ends with 0x1f parsed, 0x20 with 0x3ff, and 0x400
// or 0x800 with 0x7fff. Parsed bits say that a group was run, not that its header was valid; the
// *_valid fields tell that.
TEST_F(Decode, FramesDecodeAsRequested)
{
    struct Case {
        const char *fixture;
        uint32_t mapped;
        uint32_t wanted;
        int64_t parsed;
        int l2_valid, l2_encap, l3_offset, ethertype, rx_type, mcast;
        int l3_valid, ip_proto, frag, l4_valid, sport, dport;
    };
    const uint32_t all = ~0u;
    // The L3 offsets follow the encapsulation: 14 for plain Ethernet, 14 + 3 = 17 with an LLC
    // header, 14 + 8 = 22 with LLC and SNAP.
    const Case cases[] = {
        {"eth2_udp", all, 0x400, 0x7fff, 1, 1, 14, 0x0800, 1, 0, 2, 17, 0, 2, 1000, 2000},
        {"eth2_udp", all, 0x01, 0x1f, 1, 1, 14, 0x0800, 1, 0, 0, X, X, 0, X, X},
        {"eth2_ipv6", all, 0x20, 0x3ff, 1, 1, 14, 0x86DD, 0, 0, 0, 0, 0, 0, X, X},
        {"mcast_udp", all, 0x01, 0x1f, 1, 1, 14, 0x0800, 1, 1, X, X, X, X, X, X},
        {"arp_request", all, 0x20, 0x3ff, 1, 1, 14, 0x0806, 3, 0, 4, X, X, 0, X, X},
        {"dot3_short", all, 0x01, 0x1f, 1, 2, 17, 0, 0, 0, X, X, X, X, X, X},
        {"snap_ipv4", all, 0x400, 0x7fff, 1, 3, 22, 0x0800, 1, 0, 2, 17, 0, 2, 7, 8},
        {"snap_own_oui", all, 0x01, 0x1f, 1, 4, 22, 0x0132, 0, 0, X, X, X, X, X, X},
        {"ihl4", all, 0x20, 0x3ff, 1, 1, 14, 0x0800, 1, 0, 0, X, X, 0, X, X},
        {"frag_first", all, 0x400, 0x7fff, 1, 1, 14, 0x0800, 1, 0, 2, 17, 0, 2, 3000, 4000},
        {"frag_later", all, 0x400, 0x7fff, 1, 1, 14, 0x0800, 1, 0, 2, 17, 1, 0, X, X},
        {"tcp", all, 0x800, 0x7fff, 1, 1, 14, 0x0800, 1, 0, 2, 6, 0, 2, 5555, 80},
        // 19 of the 20 TCP header bytes mapped: no transport fields, the group marked all the same.
        {"tcp", 14 + 20 + 19, 0x800, 0x7fff, 1, 1, 14, 0x0800, 1, 0, 2, 6, 0, 0, X, X},
        // The IPv4 header itself not all mapped.
        {"tcp", 14 + 19, 0x20, 0x3ff, 1, 1, 14, 0x0800, 1, 0, 0, X, X, 0, X, X},
        {"icmp", all, 0x400, 0x7fff, 1, 1, 14, 0x0800, 1, 0, 2, 1, 0, 3, X, X},
    };
    for (const Case &c : cases) {
        // The cast prints a fully mapped frame as -1 instead of 4294967295; wanted appears in
        // decimal, so 0x400 reads 1024.
        SCOPED_TRACE(std::string(c.fixture) + " mapped " + std::to_string((int)c.mapped) + " wanted " +
                     std::to_string(c.wanted));
        kr_packet_ctx_t *ctx = load(c.fixture, c.mapped);
        ASSERT_NE(ctx, nullptr);
        // The result is 1 for the ihl4 and cut-off TCP rows too, so a caller cannot take it as
        // proof that the headers are good.
        EXPECT_EQ(kr_packet_parse_header(ctx, c.wanted), 1u);
        EXPECT_EQ(ctx->hdrs_parsed, (uint32_t)c.parsed);
        EXPECT_FIELD(c.l2_valid, ctx->l2_valid);
        EXPECT_FIELD(c.l2_encap, ctx->l2_encap);
        EXPECT_FIELD(c.l3_offset, ctx->l3_offset);
        EXPECT_FIELD(c.ethertype, ctx->ethertype);
        EXPECT_FIELD(c.rx_type, ctx->rx_type);
        EXPECT_FIELD(c.mcast, ctx->mcast);
        // 0x3e0 is what a network request adds (0x3ff less 0x1f). Rows that stop at L2 skip these
        // fields, whatever their cells hold.
        if ((c.parsed & 0x3e0) != 0) {
            EXPECT_FIELD(c.l3_valid, ctx->l3_valid);
            EXPECT_FIELD(c.ip_proto, ctx->ip_proto);
            EXPECT_FIELD(c.frag, ctx->frag);
        }
        // 0x7c00 is the transport group, 0x7fff less 0x3ff.
        if (c.parsed & 0x7c00) {
            EXPECT_FIELD(c.l4_valid, ctx->l4_valid);
            EXPECT_FIELD(c.sport, ctx->l4_sport);
            EXPECT_FIELD(c.dport, ctx->l4_dport);
        }
    }
}

// A transport request after the network group was decoded on its own ends
// as the single request does: groups marked, ports only for IPv4 transports.
TEST_F(Decode, LateTransportRequestMatchesTheSingleRequest)
{
    struct Case {
        const char *fixture;
        int l4_valid, sport, dport;
    };
    const Case cases[] = {
        {"eth2_udp", 2, 1000, 2000},
        {"tcp", 2, 5555, 80},
        {"frag_later", 0, X, X},
        {"arp_request", 0, X, X},
        {"eth2_ipv6", 0, X, X},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        kr_packet_ctx_t *ctx = load(c.fixture, ~0u);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(kr_packet_parse_header(ctx, 0x20), 1u);
        // The transport bits must still be clear here, or the next request would have nothing to
        // do and the test would prove nothing.
        ASSERT_EQ(ctx->hdrs_parsed, 0x3ffu);
        EXPECT_EQ(kr_packet_parse_header(ctx, 0x400), 1u);
        EXPECT_EQ(ctx->hdrs_parsed, 0x7fffu);
        EXPECT_FIELD(c.l4_valid, ctx->l4_valid);
        EXPECT_FIELD(c.sport, ctx->l4_sport);
        EXPECT_FIELD(c.dport, ctx->l4_dport);
        // Nothing left to decode: the request changes nothing.
        EXPECT_EQ(kr_packet_parse_header(ctx, 0x7fff), 1u);
        EXPECT_EQ(ctx->hdrs_parsed, 0x7fffu);
    }
}

// Expected positions for a 20 byte IPv4 header: L3 at 14, L4 at 14 + 20 = 34, and all headers end
// at 34 + 8 = 42. IPv4 addresses are kept in host order, unlike the ARP ones below.
TEST_F(Decode, AddressesAndHeaderPositions)
{
    kr_packet_ctx_t *ctx = load("eth2_udp");
    ASSERT_EQ(kr_packet_parse_header(ctx, 0x400), 1u);
    EXPECT_EQ(ctx->ip_sa, 0x0A010101u);
    EXPECT_EQ(ctx->ip_da, 0x0A020202u);
    EXPECT_EQ(ctx->tos, 0x28);
    EXPECT_EQ(ctx->newtos, 0x28);
    EXPECT_EQ(ctx->ip_hdr_len, 20);
    EXPECT_EQ(ctx->ip_len, 20 + 8 + 30);
    EXPECT_EQ(ctx->l4_offset, 34);
    EXPECT_EQ(ctx->hdr_len, 42);
    // Comparing pointers, not bytes, shows that nh and h point into the packet itself.
    const uint8_t *frame = kr_platform_packet_mac_header(ctx->platform_pkt);
    EXPECT_EQ(ctx->nh.raw, frame + 14);
    EXPECT_EQ(ctx->h.raw, frame + 34);
    // The quick-match keys hold the header words as they lie in the frame.
    uint32_t word0, addrs[2];
    uint16_t frag_word;
    // memcpy is used because offsets such as 14 and 26 are not aligned for 32-bit loads, and
    // because it keeps the frame's byte order. Offset 20 is the flags and fragment word (14 + 6),
    // 26 the source and destination addresses (14 + 12).
    memcpy(&word0, frame + 14, 4);
    memcpy(&frag_word, frame + 20, 2);
    memcpy(addrs, frame + 26, 8);
    // The first header word sits in bits 32 to 63, the fragment word in bits 8 to 23 and the
    // protocol, 17 for UDP, in bits 0 to 7. The word must be widened before the shift by 32. Here
    // its frame bytes are 45 28 00 3A: version and IHL, TOS 0x28, length 58.
    EXPECT_EQ(ctx->quick_key, (uint64_t)word0 << 32 | (uint64_t)frag_word << 8 | 17u);
    EXPECT_EQ(memcmp(&ctx->quick_addrs, addrs, 8), 0);

    ctx = load("arp_request");
    ASSERT_EQ(kr_packet_parse_header(ctx, 0x20), 1u);
    EXPECT_EQ(ctx->arp_op, 1);
    const uint8_t sha[6] = {2, 0, 0, 0, 0, 1};
    EXPECT_EQ(memcmp(ctx->arp_sha, sha, 6), 0);
    const uint8_t spa[4] = {10, 1, 1, 1}, tpa[4] = {10, 1, 1, 2};
    EXPECT_EQ(memcmp(&ctx->arp_spa, spa, 4), 0) << "kept in network order";
    EXPECT_EQ(memcmp(&ctx->arp_tpa, tpa, 4), 0);
    EXPECT_EQ(ctx->mcast, 0) << "broadcast is not multicast";

    // A context without a packet is refused.
    vmk_PktHandle *pkt = ctx->platform_pkt;
    ctx->platform_pkt = nullptr;
    log_clear();
    EXPECT_EQ(kr_packet_parse_header(ctx, 0x1f), 0u);
    EXPECT_EQ(log_count("PACKET_PARSE_HDR kr_packet_parse_header: NULL packet!"), 1);
    // Put back before TearDown passes the context to drop_ctx.
    ctx->platform_pkt = pkt;
}

// Calls the decoders directly. Their result has the opposite sense to kr_packet_parse_header: 1
// means a check rejected the frame, 0 that decoding may go on.
TEST_F(Decode, IdsChecks)
{
    struct Case {
        const char *fixture;
        bool network;   // the IPv4 decoder's checks, after the Ethernet decoder
        uint32_t ids;
        uint32_t expect;
        kr_sched_stat_t counter;
        int counted;
        const char *line;
    };
    // A bad frame is rejected and counted with ids_checks at 1; at 0 the same frame gives 0 and
    // leaves the counter alone, but the line is still logged. IHL 4 would mean 4 * 4 = 16 bytes,
    // under the 20 byte minimum.
    const Case cases[] = {
        {"dot3_short", false, 1, 1, KR_STAT_IDS_803_LEN, 1, "L2 802.3 Len[60 < 200]"},
        {"dot3_short", false, 0, 0, KR_STAT_IDS_803_LEN, 0, "L2 802.3 Len[60 < 200]"},
        {"snap_zero_oui_len", false, 1, 1, KR_STAT_IDS_SNAP_ZERO_OUI, 1, "OUI=0 followed by length"},
        {"snap_ipv4", false, 1, 0, KR_STAT_IDS_SNAP_ZERO_OUI, 0, nullptr},
        {"ihl4", true, 1, 1, KR_STAT_IDS_V4_IHL, 1, "IDS3: IHL[4] < 5"},
        {"ihl4", true, 0, 0, KR_STAT_IDS_V4_IHL, 0, "IDS3: IHL[4] < 5"},
        {"eth2_udp", true, 1, 0, KR_STAT_IDS_V4_CONSISTENCY, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.ids ? " ids on" : " ids off"));
        kr_sched_control.ids_checks.store(c.ids);
        kr_packet_ctx_t *ctx = load(c.fixture);
        // Counters are not reset between rows, so only the difference is compared.
        uint64_t before = kr_sched_stat(c.counter);
        uint64_t version_before = kr_sched_stat(KR_STAT_IDS_IP_VERSION);
        log_clear();
        uint32_t r = kr_eth_decode_n_check_encap(ctx, 1);
        if (c.network) {
            // The frame has to pass the Ethernet decoder first, otherwise the result below would
            // not come from the IPv4 checks.
            ASSERT_EQ(r, 0u);
            r = kr_nh_decode_n_check_encap(ctx, 1);
        }
        EXPECT_EQ(r, c.expect);
        EXPECT_EQ(kr_sched_stat(c.counter) - before, (uint64_t)c.counted);
        EXPECT_EQ(kr_sched_stat(KR_STAT_IDS_IP_VERSION), version_before) << "IHL 4 counts only its own check";
        if (c.line != nullptr) {
            EXPECT_EQ(log_count(c.line), 1) << "logged whether or not checks count";
        }
        if (!c.network && c.expect == 0) {
            EXPECT_EQ(ctx->l2_valid, 1);
        }
    }
    // Without checks asked for nothing is counted, whatever ids_checks says.
    kr_packet_ctx_t *ctx = load("dot3_short");
    // The last row left ids_checks at 1, so an unchanged counter is due to the entry point used
    // and not to the global switch.
    uint64_t before = kr_sched_stat(KR_STAT_IDS_803_LEN);
    EXPECT_EQ(kr_ether_decode_encap(ctx), 0u);
    EXPECT_EQ(kr_sched_stat(KR_STAT_IDS_803_LEN), before);
    EXPECT_EQ(ctx->l3_offset, 17);
}

// The decoder itself sets the transport bits only when it had the whole header;
// kr_packet_parse_header sets them regardless. The frame is mapped to 53 bytes, one short of 14 +
// 20 + 20 = 54.
TEST_F(Decode, TransportDecoderAloneLeavesAShortGroupUnmarked)
{
    kr_packet_ctx_t *ctx = load("tcp", 14 + 20 + 19);
    ASSERT_EQ(kr_packet_parse_header(ctx, 0x20), 1u);
    kr_th_decode_encap(ctx);
    EXPECT_EQ(ctx->l4_valid, 0);
    EXPECT_EQ(ctx->hdrs_parsed & 0x7c00, 0u);

    // Through the request the group is marked, and a later request does not
    // decode it again even once the header is there.
    ASSERT_EQ(kr_packet_parse_header(ctx, 0x400), 1u);
    EXPECT_EQ(ctx->hdrs_parsed & 0x7c00, 0x7c00u);
    kr_packet_map_len(ctx, 80);
    // From here the full TCP header is readable, so l4_valid staying 0 can only mean that the
    // group was not decoded again.
    ASSERT_GE(ctx->mapped_len, 54);
    EXPECT_EQ(kr_packet_request_headers(ctx, 0x800), 1u);
    EXPECT_EQ(ctx->l4_valid, 0);
    // Only the bit passed to kr_packet_request_headers shows up; the earlier 0x20 and 0x400 went
    // through kr_packet_parse_header and left no trace here.
    EXPECT_EQ(ctx->hdrs_used, 0x800u);
}

// The request returns 1 for malformed messages as well. Whether the DHCP fields may be read is
// told by KR_PKT_DHCP_VALID alone.
TEST_F(Decode, Dhcp)
{
    struct Case {
        const char *fixture;
        uint32_t mapped;
        bool valid;
        const char *line;
    };
    // The fixed DHCP part is 236 bytes with the magic cookie right after it. So 235 fails on
    // length, while 236 passes that test and fails on the cookie.
    const Case cases[] = {
        {"dhcp_discover", ~0u, true, "DHCP parsed fields"},
        {"dhcp_discover", 60, true, "DHCP parsed fields"},   // re-mapped first
        {"dhcp_235", ~0u, false, "kr_dhcps_decode_dhcp_pkt l4_pdu_len 235"},
        {"dhcp_236", ~0u, false, "kr_dhcps_decode_dhcp_pkt magic cookie err"},
        {"dhcp_bad53", ~0u, false, "PACKET_DHCP_MALFORMED_PKT kr_dhcps_decode_dhcp_pkt(3) Msg opt len invalid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " mapped " + std::to_string((int)c.mapped));
        kr_packet_ctx_t *ctx = load(c.fixture, c.mapped);
        uint64_t remapped = kr_sched_stat(KR_STAT_PKTS_REMAPPED);
        log_clear();
        ASSERT_EQ(kr_packet_parse_header(ctx, 0x40000), 1u);
        EXPECT_EQ((ctx->pkt_flags & KR_PKT_DHCP_VALID) != 0, c.valid);
        // 0x78000 is bits 15 to 18, although only bit 18 was requested.
        EXPECT_EQ(ctx->hdrs_parsed & 0x78000, 0x78000u) << "marked as parsed in any case";
        EXPECT_EQ(log_count(c.line), 1) << c.line;
        EXPECT_EQ(kr_sched_stat(KR_STAT_PKTS_REMAPPED) - remapped, c.mapped == 60 ? 1u : 0u);
        EXPECT_EQ(log_count("dest port"), 0) << "bit 18 alone runs no L2 LISP decoder";
        if (c.valid) {
            EXPECT_EQ(ctx->dhcp_op, 1);
            EXPECT_EQ(ctx->dhcp_msg_type, 1);
            EXPECT_EQ(ctx->dhcp_lease_time, 3600u);
            const uint8_t chaddr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
            EXPECT_EQ(memcmp(ctx->dhcp_chaddr, chaddr, 6), 0);
        }
    }
    // Bit 15 runs both decoders: the L2 LISP one turns down port 67.
    kr_packet_ctx_t *ctx = load("dhcp_discover");
    log_clear();
    ASSERT_EQ(kr_packet_parse_header(ctx, 0x8000), 1u);
    EXPECT_TRUE(ctx->pkt_flags & KR_PKT_DHCP_VALID);
    EXPECT_EQ(log_count("kr_l2lisp_decode_pkt dest port 67"), 1);
    EXPECT_EQ(ctx->l2lisp_valid, 0);
}

TEST_F(Decode, L2Lisp)
{
    struct Case {
        const char *fixture;
        uint32_t mapped;
        uint32_t segment_id;
        bool no_i_line;
    };
    // With a 20 byte IPv4 header, 50 mapped bytes are 14 + 20 + 8 + 8: everything up to the end of
    // the LISP header and nothing of the inner Ethernet header.
    const Case cases[] = {
        {"l2lisp_i", ~0u, 0x123456, false},
        {"l2lisp_no_i", ~0u, 0, true},
        {"l2lisp_i", 50, 0x123456, false},   // the inner header is mapped first
        // IPv4 options move the LISP header: it is found behind the real header length.
        {"l2lisp_ip_options", ~0u, 0x0A0B0C, false},
    };
    const uint8_t inner_dmac[6] = {2, 0, 0, 0, 0, 0x22};
    const uint8_t inner_smac[6] = {2, 0, 0, 0, 0, 0x11};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " mapped " + std::to_string((int)c.mapped));
        kr_packet_ctx_t *ctx = load(c.fixture, c.mapped);
        ctx->segment_id = 77;
        log_clear();
        ASSERT_EQ(kr_packet_parse_header(ctx, 0x10000), 1u);
        EXPECT_EQ(ctx->l2lisp_valid, 1);
        EXPECT_EQ(ctx->segment_id, c.segment_id);
        EXPECT_EQ(memcmp(ctx->inner_dmac, inner_dmac, 6), 0);
        EXPECT_EQ(memcmp(ctx->lisp_smac, inner_smac, 6), 0);
        EXPECT_EQ(log_count("Got a packet without I bit set"), c.no_i_line ? 1 : 0);
        EXPECT_EQ(ctx->pkt_flags & KR_PKT_DHCP_VALID, 0) << "the DHCP decoder turned it down";
    }
}

}  // namespace
