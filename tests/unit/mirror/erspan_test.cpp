// Remote-mirroring copies: the datagram each header type makes (outer IPv4,
// GRE and the type II or type III header, the cut at the session's mtu),
// the loop guard, the data-path address reports, a large or open-checksum
// packet sent as the segments the wire carries, and datagrams sent through
// the frame path to LTL 13, written to a pcap and dissected by tshark.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "unit/dp_notify_tap.h"
#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krcard.h"
#include "krip_cksum.h"
#include "krl2table.h"
#include "krparse.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "mirror_env.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

using namespace mirror_test;

namespace {

constexpr uint32_t kA = 50, kB = 51;
constexpr uint16_t kVlan = 10;
constexpr uint32_t kIfA = 0x1B000040, kIfB = 0x1B000050;
constexpr uint32_t kDomain = 7;
constexpr uint32_t kDest = 0x0A000002;   // 10.0.0.2, host order
const uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t kMacB[6] = {0x02, 0, 0, 0, 0, 0x0b};
const uint8_t kDpIp[4] = {10, 0, 0, 1};
uint32_t g_bd = 0;

// The texts of the syslog notifications device 0 queued since the last look.
std::vector<std::string> syslog_texts()
{
    std::vector<std::string> out;
    for (const dp_test::notice_t &n : dp_test::notify_take()) {
        if (n.type != 8 || n.data.size() != KR_SYSLOG_NOTIFY_SIZE) continue;
        const char *rec = reinterpret_cast<const char *>(n.data.data());
        EXPECT_EQ(kr_get_le32(n.data.data()), 5u) << "severity";
        EXPECT_STREQ(rec + KR_SYSLOG_TAG_OFF, "ERSPAN-RIX");
        out.emplace_back(rec + KR_SYSLOG_TEXT_OFF);
    }
    return out;
}

class Erspan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kr_pvlan_table_init(0, nullptr);
        span_start();
        g_bd = make_bd(kVlan, kVlan, 0);
        ASSERT_NE(g_bd, 0u);
        access_port(kA, kVlan, g_bd)->veth_if_index = kIfA;
        access_port(kB, kVlan, g_bd)->veth_if_index = kIfB;
        access_port(KR_LTL_ERSPAN, 1, 0);
        uint8_t w[4];
        kr_put_le32(w, kDomain);
        ASSERT_EQ(kr_set_card_domain(0, w), 0);
        uint32_t ip;
        memcpy(&ip, kDpIp, 4);
        kr_span_set_dp_ip_addr(ip);
    }
    static void TearDownTestSuite()
    {
        kr_span_set_dp_ip_addr(0);
        span_stop();
    }
    void SetUp() override
    {
        bridge_rtflush(&ft, 0xff, (uint16_t)g_bd);
        kr_cache_cleanup();
        sent().clear();
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        kr_span_cleanup(0);
        kr_cache_cleanup();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
    }
    // Remote session 'ssn' mirroring A's receive and B's transmit side.
    static void remote(uint32_t ssn, uint32_t mtu, uint32_t hdr_ver, uint32_t ipp = 0, uint32_t dscp = 0,
                       uint32_t erspan_id = 300)
    {
        ASSERT_EQ(kr_add_erspan_data(0, span_data(ssn, kDest, 2, erspan_id, 64, ipp, dscp, mtu, hdr_ver).data()), 0u);
        std::vector<uint16_t> all;
        for (uint16_t v = 0; v < 4096; v++) all.push_back(v);
        ASSERT_EQ(kr_set_span_filter(0, filter_rec(ssn, 0, all).data()), 0u);
        ASSERT_EQ(kr_set_span_filter(0, filter_rec(ssn, 1, all).data()), 0u);
        ASSERT_EQ(kr_span_add_source(ssn, src_rec(kA, KR_SPAN_DIR_RX).data()), 0u);
        ASSERT_EQ(kr_span_add_source(ssn, src_rec(kB, KR_SPAN_DIR_TX).data()), 0u);
    }
    // The datagram made of 'frame' received on A (rx) or sent to B (tx), as
    // handed to the complete list; empty when none was made.
    static std::vector<uint8_t> datagram(const std::vector<uint8_t> &frame, bool rx, uint16_t vlan = kVlan,
                                         uint8_t cos = 0)
    {
        kr_ctx_list_t active{}, complete{};
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(frame), kA);
        EXPECT_NE(ctx, nullptr);
        if (ctx == nullptr) return {};
        memcpy(ctx->dmac, frame.data(), 6);   // as the ingress stage reads it
        ctx->vlan = vlan;
        ctx->cos = cos;
        ctx->dest_ltl = kB;
        ctx->active_list = &active;
        ctx->complete_list = &complete;
        if (rx)
            kr_span_ingress(ctx, kr_get_ltl_port_entry(kA));
        else
            kr_span_egress(ctx, kr_get_ltl_port_entry(kB));
        EXPECT_EQ(active.head, nullptr);
        std::vector<uint8_t> out;
        if (kr_packet_ctx_t *copy = complete.head) {
            EXPECT_EQ(copy->next, nullptr) << "one datagram";
            EXPECT_EQ(copy->src_ltl, KR_LTL_SPAN);
            EXPECT_EQ(copy->dest_ltl, KR_LTL_ERSPAN);
            EXPECT_EQ(copy->stage_mask, 0u);
            EXPECT_EQ(copy->list_stage_mask, 0x40000000u);
            EXPECT_EQ(copy->length, kr_platform_packet_length(copy->platform_pkt));
            out.resize(copy->length);
            EXPECT_EQ(vmk_PktCopyBytesOut(out.data(), (uint32_t)out.size(), 0, copy->platform_pkt), VMK_OK);
            drop_ctx(copy);
        }
        drop_ctx(ctx);
        return out;
    }
    uint64_t live_ = 0;
};

uint32_t be32(const std::vector<uint8_t> &d, size_t off) { return kr_get_be32(&d[off]); }
uint16_t be16(const std::vector<uint8_t> &d, size_t off) { return kr_get_be16(&d[off]); }

TEST_F(Erspan, TypeTwoDatagramsAndTheirCut)
{
    const std::vector<uint8_t> frame = eth_frame(kMacB, kMacA, 1000);
    struct Case {
        const char *name;
        uint32_t mtu;
        bool rx;
        size_t len;
        bool cut;
        uint32_t index_word;
    } cases[] = {
        {"whole frame, received", 1500, true, 1036, false, 0x80000000u | kIfA},
        {"cut at mtu 500", 500, true, 500, true, 0x80000000u | kIfA},
        {"transmitted on B", 1500, false, 1036, false, 0xC0000000u | kIfB},
        {"one frame byte", 37, true, 37, true, 0x80000000u | kIfA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_span_cleanup(0);
        remote(4, c.mtu, 2, 0, 0, 0x3FF);
        std::vector<uint8_t> d = datagram(frame, c.rx, 0x123, 5);
        ASSERT_EQ(d.size(), c.len);
        EXPECT_EQ(d[0], 0x45);
        EXPECT_EQ(kr_get_le16(&d[2]), c.len) << "total length in host order";
        EXPECT_EQ(be32(d, 4), 0u) << "identification and fragment field";
        EXPECT_EQ(d[8], 64);
        EXPECT_EQ(d[9], 47);
        EXPECT_EQ(be16(d, 10), 0u);
        EXPECT_EQ(be32(d, 12), 0u) << "the tunnel module writes the source";
        EXPECT_EQ(be32(d, 16), kDest);
        EXPECT_EQ(be16(d, 20), 0x1000);
        EXPECT_EQ(be16(d, 22), 0x88BE);
        EXPECT_EQ(be32(d, 24), 0u);
        EXPECT_EQ(be16(d, 28), 0x1123) << "version 1, VLAN";
        EXPECT_EQ(d[30], (5 << 5) | (c.cut ? 0x04 : 0) | 0x03) << "COS, truncation, session id high";
        EXPECT_EQ(d[31], 0xFF);
        EXPECT_EQ(be32(d, 32), c.index_word);
        EXPECT_TRUE(std::equal(d.begin() + 36, d.end(), frame.begin())) << "the frame's first bytes follow";
    }
}

TEST_F(Erspan, TypeThreeDatagrams)
{
    const std::vector<uint8_t> frame = eth_frame(kMacB, kMacA, 1480);
    const uint8_t bpdu[6] = {0x01, 0x80, 0xC2, 0, 0, 0};
    const uint8_t hvr[6] = {0x03, 0xA7, 0xC3, 0x7D, 0x41, 0xE6};
    const uint8_t hvr_other[6] = {0x03, 0xA7, 0xC3, 0x7D, 0x41, 0xE5};
    struct Case {
        const char *name;
        uint32_t mtu;
        bool rx;
        uint32_t len;
        const uint8_t *dmac;
        size_t total;
        bool cut;
        uint8_t bso;
        bool p;
    } cases[] = {
        {"oversized", 9000, true, 1480, kMacB, 1528, false, 2, false},
        {"cut to 1500: regular", 1500, true, 1480, kMacB, 1500, true, 0, false},
        {"short", 9000, true, 11, kMacB, 59, false, 1, false},
        {"just not short", 9000, true, 12, kMacB, 60, false, 0, false},
        {"bridge protocol address, transmitted", 9000, false, 100, bpdu, 148, false, 0, true},
        {"the one HVR address", 9000, true, 100, hvr, 148, false, 0, true},
        {"another HVR address", 9000, true, 100, hvr_other, 148, false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_span_cleanup(0);
        remote(6, c.mtu, 3);
        std::vector<uint8_t> f = eth_frame(c.dmac, kMacA, c.len < 14 ? 14 : c.len);
        f.resize(c.len);
        uint32_t sec0 = 0, usec0 = 0, sec1 = 0, usec1 = 0;
        kr_platform_current_time(&sec0, &usec0);
        std::vector<uint8_t> d = datagram(f, c.rx);
        kr_platform_current_time(&sec1, &usec1);
        ASSERT_EQ(d.size(), c.total);
        EXPECT_EQ(kr_get_le16(&d[2]), c.total);
        EXPECT_EQ(be16(d, 22), 0x22EB);
        EXPECT_EQ(d[28] >> 4, 2) << "version 2";
        EXPECT_EQ((d[30] >> 3) & 3, c.bso);
        EXPECT_EQ((d[30] & 0x04) != 0, c.cut);
        uint32_t stamp = be32(d, 32);
        EXPECT_GE(stamp, sec0 * 10000u + usec0 / 100u);
        EXPECT_LE(stamp, sec1 * 10000u + usec1 / 100u);
        EXPECT_EQ(be16(d, 36), 0u) << "security group tag";
        EXPECT_EQ(d[38], c.p ? 0x80 : 0x00);
        EXPECT_EQ(d[39], (c.rx ? 0 : 0x08) | 0x01) << "direction and the subheader bit";
        EXPECT_EQ(be32(d, 40), 0x04000000u | kDomain);
        EXPECT_EQ(be32(d, 44), c.rx ? kIfA : kIfB);
        EXPECT_TRUE(std::equal(d.begin() + 48, d.end(), f.begin()));
    }
}

TEST_F(Erspan, TypeOfServiceFromPrecedenceOrDscp)
{
    struct Case {
        uint32_t ipp, dscp;
        uint8_t tos;
    } cases[] = {{5, 0, 0xA0}, {5, 46, 0xB8}, {0, 46, 0xB8}, {7, 0, 0xE0}, {0, 0, 0}};
    const std::vector<uint8_t> frame = eth_frame(kMacB, kMacA, 100);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ipp) + "/" + std::to_string(c.dscp));
        kr_span_cleanup(0);
        remote(4, 1500, 2, c.ipp, c.dscp);
        std::vector<uint8_t> d = datagram(frame, true);
        ASSERT_GE(d.size(), 2u);
        EXPECT_EQ(d[1], c.tos);
    }
}

TEST_F(Erspan, CopiesThatAreNotMadeOrNotSent)
{
    remote(4, 1500, 2);
    std::vector<uint8_t> looped = eth_frame(kMacB, kMacA, 200);
    looped[36] = 0x88;
    looped[37] = 0xBE;
    log_clear();
    const uint32_t saved = kr_debug_print_krspan;
    kr_debug_print_krspan |= 0x10;
    EXPECT_TRUE(datagram(looped, true).empty()) << "a remote-mirroring datagram is not mirrored again";
    EXPECT_EQ(log_count("Skipping already copied packet...."), 1);
    looped[36] = 0x22;
    looped[37] = 0xEB;
    EXPECT_TRUE(datagram(looped, true).empty());
    looped.resize(49);
    EXPECT_FALSE(datagram(looped, true).empty()) << "too short to be one";

    uint32_t ip = dp_ipAddr;
    dp_ipAddr = 0;
    EXPECT_TRUE(datagram(eth_frame(kMacB, kMacA, 100), true).empty());
    EXPECT_EQ(log_count("ERROR: DP IP is not set."), 1);
    dp_ipAddr = ip;
    kr_debug_print_krspan = saved;

    // A session's copy of a removed session is freed.
    kr_packet_ctx_t *copy = ctx_for(make_pkt(eth_frame(kMacB, kMacA, 100)), kA);
    copy->erspan_ssn = 9;
    kr_packet_ctx_t *orig = ctx_for(make_pkt(eth_frame(kMacB, kMacA, 100)), kA);
    EXPECT_EQ(kr_erspan_encap(copy, orig, 1), -1);
    drop_ctx(orig);
}

TEST_F(Erspan, DataPathAddressChangesAreReported)
{
    dp_test::notify_tap_start();
    uint32_t old = dp_ipAddr;
    const uint8_t other[4] = {192, 168, 9, 8};
    uint32_t ip2;
    memcpy(&ip2, other, 4);
    kr_span_set_dp_ip_addr(old);
    kr_span_set_dp_ip_addr(ip2);
    kr_span_set_dp_ip_addr(0);
    kr_span_set_dp_ip_addr(old);
    uint8_t w[4];
    ASSERT_EQ(kr_get_card_number(0, w), 0);
    std::string m = std::to_string(kr_get_le32(w) + 1);
    EXPECT_EQ(syslog_texts(), (std::vector<std::string>{"L3Control/ERSPAN: module " + m + " vmknic ip address modified 192.168.9.8",
                                                  "L3Control/ERSPAN: module " + m + " vmknic removed",
                                                  "L3Control/ERSPAN: module " + m +
                                                      " vmknic created with ip address: 10.0.0.1"}));
}

// ---- tshark ------------------------------------------------------------------------------------

// What the tunnel module and the host's raw socket do before the datagram
// leaves: the source address, the total length in network order, the
// header checksum.
std::vector<uint8_t> as_sent(std::vector<uint8_t> d)
{
    memcpy(&d[12], kDpIp, 4);
    uint16_t len = kr_get_le16(&d[2]);
    kr_put_be16(&d[2], len);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(&d[i]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(&d[10], (uint16_t)~sum);
    return d;
}

// A pcap of raw IPv4 packets (link type 101).
void write_pcap(const std::string &path, const std::vector<std::vector<uint8_t>> &pkts)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    uint8_t hdr[24] = {};
    kr_put_le32(hdr, 0xa1b2c3d4);
    kr_put_le16(hdr + 4, 2);
    kr_put_le16(hdr + 6, 4);
    kr_put_le32(hdr + 16, 65535);
    kr_put_le32(hdr + 20, 101);
    fwrite(hdr, 1, sizeof hdr, f);
    for (const std::vector<uint8_t> &p : pkts) {
        uint8_t rec[16] = {};
        kr_put_le32(rec + 8, (uint32_t)p.size());
        kr_put_le32(rec + 12, (uint32_t)p.size());
        fwrite(rec, 1, sizeof rec, f);
        fwrite(p.data(), 1, p.size(), f);
    }
    fclose(f);
}

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string hex(const uint8_t *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The datagrams sent to LTL 13 when 'frame', marked large with 'mss' (0:
// not large) and with an open checksum, passes the frame path from A.
std::vector<std::vector<uint8_t>> datagrams_of_offloaded(const std::vector<uint8_t> &frame, uint32_t mss)
{
    sent().clear();
    vmk_PktHandle *pkt = make_pkt(frame);
    if (mss != 0) {
        EXPECT_EQ(vmk_PktSetLargeTcpPacket(pkt, mss), VMK_OK);
    }
    EXPECT_EQ(vmk_PktSetMustCsum(pkt), VMK_OK);
    vmk_PktList list = nullptr;
    EXPECT_EQ(kr_platform_pktlist_init(&list), 0);
    kr_platform_pktlist_enqueue(list, pkt, nullptr);
    kr_sched_packet_list(kA, list, 0, -1);
    EXPECT_EQ(kr_platform_pktlist_size(list), 0u);
    vmk_PktListFree(list);
    std::vector<std::vector<uint8_t>> out;
    for (const Sent &x : sent()) {
        if (x.ltl != KR_LTL_ERSPAN) continue;
        EXPECT_FALSE(x.mss != 0 || x.must_csum) << "no offload is left to the tunnel";
        out.push_back(x.bytes);
    }
    return out;
}

// A TCP segment's checksum over its pseudo-header, 0 when it is right.
uint16_t tcp_residue(const uint8_t *ip)
{
    const uint32_t total = kr_get_be16(ip + 2);
    uint32_t sum = kr_ip_pseudo_sum(ip);
    for (uint32_t i = 20; i + 1 < total; i += 2) sum += kr_get_be16(ip + i);
    if (total % 2 != 0) sum += (uint32_t)ip[total - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

TEST_F(Erspan, OffloadedPacketsAreMirroredAsTheWireCarriesThem)
{
    constexpr uint32_t kMss = 1000;
    const std::vector<uint8_t> big = large_tcp_frame(kMacB, kMacA, kMss, 3);
    struct Case {
        const char *name;
        uint32_t mss, payload, segments;
    } cases[] = {
        {"large packet: one datagram per segment", kMss, 3 * kMss, 3},
        {"open checksum only", 0, 3 * kMss, 1},
        {"large packet of one segment", 3 * kMss, 3 * kMss, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_span_cleanup(0);
        remote(21, 9000, 2);
        std::vector<std::vector<uint8_t>> ds = datagrams_of_offloaded(big, c.mss);
        ASSERT_EQ(ds.size(), 2 * c.segments) << "received on A, then sent to B";
        const uint32_t seg = c.payload / c.segments;
        for (uint32_t i = 0; i < ds.size(); i++) {
            SCOPED_TRACE(i);
            const uint32_t k = i % c.segments;
            const std::vector<uint8_t> &d = ds[i];
            ASSERT_EQ(d.size(), KR_ERSPAN_II_ENCAP_LEN + 54 + seg) << "a whole segment, not a cut";
            EXPECT_EQ(d[30] & 0x04, 0) << "not marked truncated";
            const uint8_t *ip = &d[KR_ERSPAN_II_ENCAP_LEN + 14];
            EXPECT_EQ(kr_get_be16(ip + 2), 40 + seg);
            EXPECT_EQ(kr_get_be32(ip + 24), 0xFFFFF000u + k * seg) << "sequence number";
            EXPECT_EQ(kr_inet_checksum(ip, 20), 0) << "IPv4 header checksum";
            EXPECT_EQ(tcp_residue(ip), 0) << "TCP checksum";
            EXPECT_TRUE(std::equal(ip + 40, ip + 40 + seg, big.begin() + 54 + k * seg)) << "the payload in order";
        }
    }
}

// An IPv6 frame of 'payload' bytes behind TCP (20 bytes) or UDP, its
// checksum left open as the host leaves it: the pseudo-header's sum.
std::vector<uint8_t> ip6_frame(uint8_t proto, uint32_t payload)
{
    const uint32_t l4 = proto == 6 ? 20 : 8;
    std::vector<uint8_t> f(14 + 40 + l4 + payload);
    memcpy(&f[0], kMacB, 6);
    memcpy(&f[6], kMacA, 6);
    kr_put_be16(&f[12], 0x86DD);
    uint8_t *ip = &f[14];
    ip[0] = 0x60;
    kr_put_be16(ip + 4, (uint16_t)(l4 + payload));
    ip[6] = proto;
    ip[7] = 64;
    ip[8] = ip[24] = 0xfd;
    ip[23] = 1;
    ip[39] = 2;
    uint8_t *t = ip + 40;
    kr_put_be16(t, 40000);
    kr_put_be16(t + 2, 5201);
    if (proto == 6) {
        kr_put_be32(t + 4, 0xFFFFF000u);
        t[12] = 0x50;
        t[13] = 0x18;
        kr_put_be16(t + 14, 512);
    } else {
        kr_put_be16(t + 4, (uint16_t)(8 + payload));
    }
    for (uint32_t i = 0; i < payload; i++) t[l4 + i] = (uint8_t)(i * 5 + i / 253);
    uint32_t sum = proto + l4 + payload;
    for (uint32_t i = 8; i < 40; i += 2) sum += kr_get_be16(ip + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(t + (proto == 6 ? 16 : 6), (uint16_t)sum);
    return f;
}

// A TCP or UDP segment's checksum behind an IPv6 header, over its
// pseudo-header: 0 when it is right.
uint16_t residue6(const uint8_t *ip)
{
    const uint32_t len = kr_get_be16(ip + 4);
    uint32_t sum = ip[6] + len;
    for (uint32_t i = 8; i < 40; i += 2) sum += kr_get_be16(ip + i);
    for (uint32_t i = 0; i + 1 < len; i += 2) sum += kr_get_be16(ip + 40 + i);
    if (len % 2 != 0) sum += (uint32_t)ip[40 + len - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

// The same over IPv6: a large TCP packet as its segments, an open TCP or
// UDP checksum completed, in the copy only.
TEST_F(Erspan, OffloadedIpv6PacketsAreMirroredAsTheWireCarriesThem)
{
    constexpr uint32_t kMss = 1000;
    struct Case {
        const char *name;
        uint8_t proto;
        uint32_t mss, payload, segments;
    } cases[] = {
        {"open TCP checksum only", 6, 0, 1001, 1},
        {"open UDP checksum", 17, 0, 777, 1},
        {"large packet: one datagram per segment", 6, kMss, 3 * kMss, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_span_cleanup(0);
        remote(23, 9000, 2);
        const std::vector<uint8_t> frame = ip6_frame(c.proto, c.payload);
        std::vector<std::vector<uint8_t>> ds = datagrams_of_offloaded(frame, c.mss);
        ASSERT_EQ(ds.size(), 2 * c.segments) << "received on A, then sent to B";
        const uint32_t l4 = c.proto == 6 ? 20 : 8, seg = c.payload / c.segments;
        for (uint32_t i = 0; i < ds.size(); i++) {
            SCOPED_TRACE(i);
            const uint32_t k = i % c.segments;
            const std::vector<uint8_t> &d = ds[i];
            ASSERT_EQ(d.size(), KR_ERSPAN_II_ENCAP_LEN + 54 + l4 + seg) << "a whole segment, not a cut";
            const uint8_t *ip = &d[KR_ERSPAN_II_ENCAP_LEN + 14];
            EXPECT_EQ(kr_get_be16(ip + 4), l4 + seg);
            if (c.proto == 6) {
                EXPECT_EQ(kr_get_be32(ip + 44), 0xFFFFF000u + k * seg) << "sequence number";
            }
            EXPECT_EQ(residue6(ip), 0) << "transport checksum";
            EXPECT_TRUE(std::equal(ip + 40 + l4, ip + 40 + l4 + seg, frame.begin() + 54 + l4 + k * seg))
                << "the payload in order";
        }
    }
}

// On the per-packet path each datagram leaves, and its context goes, before
// the next segment's is made.
TEST_F(Erspan, PerPacketPathSendsEverySegmentOfALargePacket)
{
    const std::vector<uint8_t> big = large_tcp_frame(kMacB, kMacA, 1000, 4);
    remote(22, 1500, 3);
    vmk_PktHandle *pkt = make_pkt(big);
    ASSERT_EQ(vmk_PktSetLargeTcpPacket(pkt, 1000), VMK_OK);
    kr_packet_ctx_t *ctx = ctx_for(pkt, kA);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(kA), 0, -1), 0u);
    memcpy(ctx->dmac, big.data(), 6);
    ctx->vlan = kVlan;
    ctx->dest_ltl = kB;
    wyr_do_packet_list = 0;
    kr_span_ingress(ctx, kr_get_ltl_port_entry(kA));
    wyr_do_packet_list = 1;
    drop_ctx(ctx);
    std::vector<uint32_t> seqs;
    for (const Sent &x : sent()) {
        if (x.ltl != KR_LTL_ERSPAN) continue;
        ASSERT_EQ(x.bytes.size(), KR_ERSPAN_III_ENCAP_LEN + 54 + 1000);
        seqs.push_back(kr_get_be32(&x.bytes[KR_ERSPAN_III_ENCAP_LEN + 14 + 24]));
    }
    EXPECT_EQ(seqs, (std::vector<uint32_t>{0xFFFFF000u, 0xFFFFF3E8u, 0xFFFFF7D0u, 0xFFFFFBB8u}));
}

TEST_F(Erspan, TsharkDissectsTheDatagramsSentThroughTheFramePath)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    const std::vector<uint8_t> whole = eth_frame(kMacB, kMacA, 300);
    const std::vector<uint8_t> big = eth_frame(kMacB, kMacA, 1000);
    struct Case {
        uint32_t ssn, hdr_ver, mtu, erspan_id;
        const std::vector<uint8_t> *frame;
        size_t kept;
        const char *version, *truncated;
    } cases[] = {
        {11, 2, 1500, 513, &whole, 300, "1", "0"},
        {12, 2, 500, 77, &big, 464, "1", "1"},
        {13, 3, 9000, 1000, &big, 1000, "2", "0"},
    };
    std::vector<std::vector<uint8_t>> pkts;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ssn);
        kr_span_cleanup(0);
        sent().clear();
        remote(c.ssn, c.mtu, c.hdr_ver, 0, 0, c.erspan_id);
        send(kA, *c.frame);
        std::vector<uint8_t> d;
        for (const Sent &s : sent())
            if (s.ltl == KR_LTL_ERSPAN) d = s.bytes;
        ASSERT_EQ(d.size(), kr_erspan_encap_len(c.hdr_ver) + c.kept) << "one datagram on LTL 13";
        EXPECT_TRUE(std::equal(d.begin() + kr_erspan_encap_len(c.hdr_ver), d.end(), c.frame->begin()));
        pkts.push_back(as_sent(d));
    }
    std::string path = ::testing::TempDir() + "erspan_" + std::to_string(getpid()) + ".pcap";
    write_pcap(path, pkts);
    std::string out = run("tshark -r " + path +
                          " -T fields -E separator=, -e ip.src -e ip.dst -e ip.len -e ip.proto -e gre.proto"
                          " -e erspan.version -e erspan.spanid -e erspan.vlan -e erspan.truncated -e eth.src"
                          " -e eth.dst -e data.data 2>/dev/null");
    unlink(path.c_str());
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 3u) << out;
    for (size_t i = 0; i < 3; i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.ssn);
        const std::vector<uint8_t> &f = *c.frame;
        std::string want = std::string("10.0.0.1,10.0.0.2,") + std::to_string(pkts[i].size()) + ",47," +
                           (c.hdr_ver == 3 ? "0x22eb" : "0x88be") + "," + c.version + "," +
                           std::to_string(c.erspan_id) + ",10," + c.truncated +
                           ",02:00:00:00:00:0a,02:00:00:00:00:0b," + hex(f.data() + 14, c.kept - 14);
        EXPECT_EQ(lines[i], want);
    }
}

}  // namespace
