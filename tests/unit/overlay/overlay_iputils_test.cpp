// The IPv4 and Ethernet utilities: prefix masks, the header writers, the
// header checksum against an independent sum, the split into two fragments
// (also reassembled by the Linux stack of a namespace) and address printing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krlisp.h"
#include "unit/dp_env.h"

namespace {

TEST(IpUtils, PrefixMasks)
{
    const struct {
        uint32_t len, mask;
    } cases[] = {{0, 0}, {1, 0x80000000}, {24, 0xFFFFFF00}, {32, 0xFFFFFFFF}, {256, 0}};
    for (const auto &c : cases) EXPECT_EQ(ip_bits2mask(c.len), c.mask) << c.len;
}

TEST(IpUtils, EthernetHeaders)
{
    const uint8_t s[6] = {2, 0, 0, 0, 0, 1}, d[6] = {2, 0, 0, 0, 0, 2};
    const struct {
        uint32_t vlan;
        uint8_t tci[2];
    } cases[] = {{3970, {0x0F, 0x82}}, {0x1F82, {0x0F, 0x82}}, {0xF001, {0x00, 0x01}}};
    for (const auto &c : cases) {
        uint8_t b[18] = {};
        kr_encap_ether_vlan_hdr(b, s, d, c.vlan);
        const std::vector<uint8_t> want = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x81, 0, c.tci[0], c.tci[1], 8, 0};
        EXPECT_EQ(std::vector<uint8_t>(b, b + 18), want) << c.vlan;
    }
    uint8_t p[14] = {};
    kr_encap_ether_hdr(p, s, d);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 14), (std::vector<uint8_t>{2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 8, 0}));
}

// RFC 1071: the 16-bit one's-complement sum of the header, checksum field
// included, is all ones.
uint16_t rfc1071_sum(const uint8_t *h, size_t len)
{
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += (uint64_t)(h[i] << 8 | h[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)sum;
}

TEST(IpUtils, HeaderChecksumAgreesWithAnIndependentSum)
{
    std::mt19937 rng(1071);
    for (int n = 0; n < 500; n++) {
        uint8_t h[60];
        for (uint8_t &b : h) b = (uint8_t)rng();
        const uint32_t ihl = 5 + rng() % 11;
        h[0] = (uint8_t)(0x40 | ihl);
        ip_hdr_checksum(h);
        EXPECT_EQ(rfc1071_sum(h, ihl * 4), 0xFFFF) << n;
    }
    uint8_t zero[20] = {0x40};
    ip_hdr_checksum(zero);
    EXPECT_EQ(kr_get_be16(zero + 10), 0xFFFF) << "a header length of 0 sums nothing";
}

TEST(IpUtils, AddressTexts)
{
    const uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    const uint8_t later[16] = {0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3};
    const uint8_t zero[16] = {};
    const uint8_t tail[16] = {0, 1};
    const struct {
        const uint8_t *addr;
        int compress;
        const char *text;
    } cases[] = {
        {a, 1, "2001:db8::1:0:0:1"},   {a, 0, "2001:db8:0:0:1:0:0:1"}, {zero, 1, "::"},
        {zero, 0, "0:0:0:0:0:0:0:0"},  {later, 1, "1:0:0:2::3"},       {tail, 1, "1::"},
        {nullptr, 1, "0::"},
    };
    for (const auto &c : cases) EXPECT_STREQ(ipv6_print_addr(c.addr, c.compress), c.text);
    kr_ipv6_prefix_t p{};
    memcpy(p.addr, a, 16);
    p.len = 64;
    EXPECT_STREQ(ipv6_print_prefix(&p, 1), "2001:db8::1:0:0:1/64");

    const kr_ipv4_prefix_t v4{0x0A010200, 24};
    EXPECT_STREQ(ip_print_prefix(&v4), "10.1.2.0/24");
    const char *first = ip_print_addr(0xC0A80001);
    EXPECT_STREQ(first, "192.168.0.1");
    for (uint32_t i = 1; i < 8; i++) EXPECT_NE(ip_print_addr(i), first);
    const char *ninth = ip_print_addr(0x0A000001);
    EXPECT_EQ(ninth, first) << "the ninth print reuses the first buffer";
    EXPECT_STREQ(first, "10.0.0.1");
}

// ---- Pre-fragmentation --------------------------------------------------------------------------

constexpr uint32_t kOffset = 64;   // the IPv4 header's place in the frame
constexpr uint32_t kLimit = 1500;

class Prefrag : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({})); }
    void TearDown() override
    {
        for (vmk_PktHandle *p : packets_) kr_platform_free_packet(p);
        dp_test::dp_stop();
    }
    // A frame of 'offset' bytes of outer headers and an IPv4 packet of
    // 'ip_len' bytes (UDP, payload counting up) from 10.0.0.1 to 10.0.0.2.
    vmk_PktHandle *frame(uint32_t ip_len, uint16_t flags)
    {
        vmk_PktHandle *p = kr_platform_packet_alloc(kOffset + ip_len);
        EXPECT_NE(p, nullptr);
        kr_platform_set_pkt_len(p, kOffset + ip_len);
        uint8_t *f = kr_platform_packet_data_header(p);
        for (uint32_t i = 0; i < kOffset + ip_len; i++) f[i] = (uint8_t)i;
        uint8_t *ip = f + kOffset;
        ip[0] = 0x45;
        ip[1] = 0;
        kr_put_be16(ip + 2, (uint16_t)ip_len);
        kr_put_be16(ip + 4, 0x1234);
        kr_put_be16(ip + 6, flags);
        ip[8] = 64;
        ip[9] = 17;
        kr_put_be32(ip + 12, 0x0A000001);
        kr_put_be32(ip + 16, 0x0A000002);
        ip_hdr_checksum(ip);
        kr_put_be16(ip + 20, 4000);
        kr_put_be16(ip + 22, 4001);
        kr_put_be16(ip + 24, (uint16_t)(ip_len - 20));
        kr_put_be16(ip + 26, 0);
        return p;
    }
    std::unique_ptr<kr_packet_ctx_t> context(uint8_t rx_type)
    {
        auto c = std::make_unique<kr_packet_ctx_t>();
        memset(static_cast<void *>(c.get()), 0, sizeof *c);
        c->rx_type = rx_type;
        return c;
    }
    std::vector<vmk_PktHandle *> packets_;
};

TEST_F(Prefrag, Cases)
{
    const struct {
        const char *name;
        uint8_t rx_type;
        uint32_t ip_len;
        uint16_t flags;
        uint32_t rc, first, second;
    } cases[] = {
        {"DF set", 1, 2000, 0x4000, 1, 0, 0},
        {"ARP", 3, 2000, 0, 2, 0, 0},
        {"the limit-1500 example", 1, 2000, 0, 0, 1404, 84 + 660},
        {"past twice the limit", 1, 2900, 0, 1, 0, 0},
        {"a second fragment over the limit", 1, 2800, 0, 1, 0, 0},
        {"the largest second fragment that fits", 1, 2756, 0, 0, 1404, 1500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vmk_PktHandle *p = frame(c.ip_len, c.flags);
        std::vector<uint8_t> before(kr_platform_packet_data_header(p),
                                    kr_platform_packet_data_header(p) + kr_platform_packet_length(p));
        auto ctx = context(c.rx_type);
        kr_prefrag_t out{};
        EXPECT_EQ(do_ip_prefrag(ctx.get(), &p, kLimit, &out, kOffset), c.rc);
        packets_.push_back(p);
        if (c.rc != 0) {
            EXPECT_EQ(std::vector<uint8_t>(kr_platform_packet_data_header(p),
                                           kr_platform_packet_data_header(p) + kr_platform_packet_length(p)),
                      before)
                << "the packet is left as it was";
            continue;
        }
        packets_.push_back(out.pkt);
        EXPECT_EQ(kr_platform_packet_length(p), c.first);
        EXPECT_EQ(ctx->length, c.first);
        EXPECT_EQ(out.len, c.second);
        EXPECT_LE(out.len, kLimit);
        const uint8_t *a = kr_platform_packet_data_header(p) + kOffset;
        const uint8_t *b = kr_platform_packet_data_header(out.pkt) + kOffset;
        EXPECT_EQ(kr_get_be16(a + 6), 0x2000) << "more fragments, offset 0";
        EXPECT_EQ(kr_get_be16(a + 2), c.first - kOffset);
        EXPECT_EQ(kr_get_be16(b + 6), (c.first - kOffset - 20) / 8);
        EXPECT_EQ(kr_get_be16(b + 2), c.second - kOffset);
        EXPECT_EQ(rfc1071_sum(a, 20), 0xFFFF);
        EXPECT_EQ(rfc1071_sum(b, 20), 0xFFFF);
        // The two payloads laid end to end are the original payload.
        std::vector<uint8_t> joined(a + 20, a + (c.first - kOffset));
        joined.insert(joined.end(), b + 20, b + (c.second - kOffset));
        EXPECT_EQ(joined, std::vector<uint8_t>(before.begin() + kOffset + 20, before.end()));
    }
    kr_prefrag_t out{};
    vmk_PktHandle *none = nullptr;
    EXPECT_EQ(do_ip_prefrag(nullptr, &none, kLimit, &out, kOffset), 2u);
}

// Both fragments, sent into a namespace's Linux stack, come out as the one
// datagram.
TEST_F(Prefrag, TheLinuxStackReassemblesBothFragments)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (system("command -v ip >/dev/null && command -v python3 >/dev/null") != 0)
        GTEST_SKIP() << "needs ip and python3";
    vmk_PktHandle *p = frame(2000, 0);
    auto ctx = context(1);
    kr_prefrag_t out{};
    ASSERT_EQ(do_ip_prefrag(ctx.get(), &p, kLimit, &out, kOffset), 0u);
    packets_.push_back(p);
    packets_.push_back(out.pkt);
    const std::string dir = "/tmp/kr-prefrag-" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    auto dump = [&](vmk_PktHandle *pkt, const std::string &name) {
        FILE *f = fopen((dir + "/" + name).c_str(), "wb");
        const uint8_t *d = kr_platform_packet_data_header(pkt) + kOffset;
        fwrite(d, 1, kr_platform_packet_length(pkt) - kOffset, f);
        fclose(f);
    };
    dump(p, "a");
    dump(out.pkt, "b");
    const std::string ns = "krfrag" + std::to_string(getpid());
    const std::string script = dir + "/run.py";
    FILE *s = fopen(script.c_str(), "w");
    fprintf(s,
            "import socket,sys\n"
            "r=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            "r.bind(('10.0.0.2',4001)); r.settimeout(3)\n"
            "w=socket.socket(socket.AF_INET,socket.SOCK_RAW,socket.IPPROTO_RAW)\n"
            "for n in ('a','b'): w.sendto(open('%s/'+n,'rb').read(),('10.0.0.2',0))\n"
            "d=r.recv(4000)\n"
            "print(len(d))\n",
            dir.c_str());
    fclose(s);
    const std::string cmd = "ip netns add " + ns + " && ip -n " + ns + " link set lo up && ip -n " + ns +
                            " addr add 10.0.0.1/8 dev lo && ip -n " + ns + " addr add 10.0.0.2/8 dev lo && ip netns exec " +
                            ns + " python3 " + script + " > " + dir + "/out 2>&1; rc=$?; ip netns del " + ns +
                            "; exit $rc";
    EXPECT_EQ(system(cmd.c_str()), 0);
    char got[64] = {};
    FILE *o = fopen((dir + "/out").c_str(), "r");
    if (o != nullptr) {
        if (fgets(got, sizeof got, o) == nullptr) got[0] = 0;
        fclose(o);
    }
    EXPECT_STREQ(got, "1972\n") << "the UDP payload of the reassembled datagram";
    system(("rm -rf " + dir).c_str());
}

}  // namespace
