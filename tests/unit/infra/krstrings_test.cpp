#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "krlog.h"
#include "krprint.h"
#include "krstrings.h"

using Mac = std::array<uint8_t, 6>;
using V6 = std::array<uint8_t, 16>;

// ---- MAC addresses ------------------------------------------------------------

TEST(ParseMac, Forms)
{
    struct Case {
        const char *text;
        bool ok;
        Mac mac;
    };
    const Mac m = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    const Case cases[] = {
        {"00:1b:2c:3d:4e:5f", true, m},
        {"00-1b-2c-3d-4e-5f", true, m},
        {"00:1b-2c:3d-4e:5f", true, m},
        {"001b.2c3d.4e5f", true, m},
        {"001b-2c3d-4e5f", true, m},
        {"001b.2c3d-4e5f", true, m},
        {"0:1b:2c:3d:4e:5f", true, m},
        {"  aa:BB:cc:dd:ee:ff", true, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        {"a:bb:cc:dd:ee:ff", true, {0x0a, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        {"0011.2233.4455", true, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"00:1b:2c:3d:4e:5f vlan 10", true, m},
        {"00:1b:2c:3d:4e:5f;", true, m},
        {"001b.2c3d.4e5f\n", true, m},
        // The last group may not run on into a different address.
        {"00:1b:2c:3d:4e:5f6", false, {}},
        {"0:1b:2c:3d:4e:5f6", false, {}},
        {"001b.2c3d.4e5f6", false, {}},
        {"a-bb-cc-dd-ee-ff", false, {}},
        {"11.2233.4455", false, {}},
        {"00:1b:2c:3d:4e", false, {}},
        {"00:1b:2c:3d:4e:5", false, {}},
        {"00:1b:2c:3d:4e:", false, {}},
        {"00:1b:2c:3d:4e.5f", false, {}},
        {"0g:1b:2c:3d:4e:5f", false, {}},
        {"001b.2c3d.4e5", false, {}},
        {"001b:2c3d:4e5f", false, {}},
        {"00_1b_2c_3d_4e_5f", false, {}},
        {"   0:1", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Mac out;
        out.fill(0xEE);
        int rc = kr_parse_mac_address(out.data(), c.text);
        if (c.ok) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(out, c.mac);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(out, Mac({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
        }
    }
}

TEST(ParseMac, PrintedFormParsesBack)
{
    const Mac mac = {0xde, 0xad, 0x00, 0x0b, 0xEF, 0x01};
    char buf[32];
    EXPECT_EQ(snprintf_mac_address(buf, sizeof buf, mac.data()), 17);
    EXPECT_STREQ(buf, "de:ad:00:0b:ef:01");
    Mac back{};
    ASSERT_EQ(kr_parse_mac_address(back.data(), buf), 0);
    EXPECT_EQ(back, mac);
}

// ---- IPv4 addresses ---------------------------------------------------------------

TEST(ParseIpv4, Forms)
{
    struct Case {
        const char *text;
        bool ok;
        std::array<uint8_t, 4> bytes;
    };
    const Case cases[] = {
        {"1.2.3.4", true, {1, 2, 3, 4}},
        {"  10.0.0.1", true, {10, 0, 0, 1}},
        {"010.1.1.1", true, {10, 1, 1, 1}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"1.2.3.4 vlan 5", true, {1, 2, 3, 4}},
        {"192.168.1.20\t", true, {192, 168, 1, 20}},
        {"1.2.3", false, {}},
        {"1.2.3.256", false, {}},
        {"1.2.3.", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..2.3", false, {}},
        {".1.2.3", false, {}},
        {"1.2.3.4x", false, {}},
        {"1.2.3.4;", false, {}},
        {"1.2.-3.4", false, {}},
        {"4294967297.1.1.1", false, {}},
        {"1.2", false, {}},
        {"", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t addr = 0xEEEEEEEE;
        int rc = kr_parse_ip_address(&addr, c.text);
        if (c.ok) {
            ASSERT_EQ(rc, 0);
            uint8_t mem[4];
            memcpy(mem, &addr, 4);   // network order: first number first in memory
            EXPECT_EQ(0, memcmp(mem, c.bytes.data(), 4));
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(addr, 0xEEEEEEEEu);
        }
    }
}

TEST(ParseIpv4, PrintsBytesInMemoryOrder)
{
    uint32_t addr = 0;
    ASSERT_EQ(kr_parse_ip_address(&addr, "192.168.0.254"), 0);
    EXPECT_EQ(addr, inet_addr("192.168.0.254"));
    char buf[20];
    EXPECT_EQ(snprintf_ip_address(buf, sizeof buf, addr), 13);
    EXPECT_STREQ(buf, "192.168.0.254");
}

// ---- IPv6 addresses ---------------------------------------------------------------

// Texts on which the parser agrees with inet_pton, in result and bytes.
TEST(ParseIpv6, AgreesWithInetPton)
{
    struct Case {
        const char *text;
        bool ok;
    };
    const Case cases[] = {
        {"::1", true}, {"fe80::1", true}, {"::ffff:1.2.3.4", true}, {"1:2:3:4:5:6:7:8", true},
        {"::", true}, {"1::", true}, {"FE80::ABCD:ef01", true}, {"2001:db8:0:0:1:0:0:1", true},
        {"2001:DB8::8:800:200C:417A", true}, {"::1.2.3.4", true}, {"1:2:3:4:5:6:1.2.3.4", true},
        {"1::2:3:4:5:6:7", true}, {"0001:0002::000a", true},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"1::2::3", false}, {":1::", false}, {"1:2:3:4:5:6:7:8:9", false}, {"1:2:3:4:5:6:7", false},
        {"1:", false}, {":", false}, {":::", false}, {"1:::2", false}, {"12345::", false},
        {"fe80::1%eth0", false}, {"::ffff:01.2.3.4", false}, {"::1.2.3", false},
        {"::1.2.3.4.5", false}, {"::256.1.1.1", false}, {"::1.2.3.4:5", false},
        {"1.2.3.4::", false}, {"1:2:3:4:5:6:7:1.2.3.4", false}, {"g::1", false}, {" ::1", false},
        {"::1 ", false}, {"", false}, {"1.2.3.4", false}, {"::.1.2.3", false},
        {"::1..2.3", false}, {"::ffff:1.2.3.4.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        V6 want{};
        ASSERT_EQ(inet_pton(AF_INET6, c.text, want.data()) == 1, c.ok);
        V6 got;
        got.fill(0xEE);
        int rc = kr_parse_ipv6_address(got.data(), c.text);
        if (c.ok) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(got, want);
        } else {
            EXPECT_EQ(rc, -1);
        V6 untouched;
            untouched.fill(0xEE);
            EXPECT_EQ(got, untouched);
        }
    }
}

// Where this parser is more lenient than the C library.
TEST(ParseIpv6, SettledForms)
{
    struct Case {
        const char *text;
        V6 bytes;
    };
    const Case cases[] = {
        {"1:2:3:4:5:6:7::8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
        {"::1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
        {"00001::0000000ab", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xab}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        V6 got{};
        ASSERT_EQ(kr_parse_ipv6_address(got.data(), c.text), 0);
        EXPECT_EQ(got, c.bytes);
    }
    V6 got{};
    EXPECT_EQ(kr_parse_ipv6_address(got.data(), "000010000::"), -1);   // value above 0xffff
}

TEST(PrintIpv6, FullFormRoundTripsWithLibc)
{
    char buf[64];
    V6 one{};
    one[15] = 1;
    EXPECT_EQ(snprintf_ipv6_address(buf, sizeof buf, one.data()), 39);
    EXPECT_STREQ(buf, "0000:0000:0000:0000:0000:0000:0000:0001");

    strcpy(buf, "untouched");
    EXPECT_EQ(snprintf_ipv6_address(buf, sizeof buf, nullptr), -1);
    EXPECT_STREQ(buf, "untouched");

    // Random addresses with runs of zero groups, so that inet_ntop shortens them.
    std::mt19937 rng(6);
    for (int n = 0; n < 300; n++) {
        V6 a;
        for (int g = 0; g < 8; g++) {
            uint16_t v = (rng() % 3 == 0) ? 0 : (uint16_t)rng();
            a[2 * g] = (uint8_t)(v >> 8);
            a[2 * g + 1] = (uint8_t)v;
        }
        SCOPED_TRACE(n);
        ASSERT_EQ(snprintf_ipv6_address(buf, sizeof buf, a.data()), 39);
        V6 back{};
        ASSERT_EQ(inet_pton(AF_INET6, buf, back.data()), 1) << buf;
        EXPECT_EQ(back, a);

        char shortened[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, a.data(), shortened, sizeof shortened), nullptr);
        V6 ours{};
        ASSERT_EQ(kr_parse_ipv6_address(ours.data(), shortened), 0) << shortened;
        EXPECT_EQ(ours, a) << shortened;
    }
}

// ---- Command-line words -------------------------------------------------------------

TEST(Words, Stris)
{
    struct Case {
        const char *text;
        const char *keyword;
        int expect;
    };
    const Case cases[] = {
        {"vlan 10", "VLAN", 0},  {"vlan", "vlan", 0},    {"vlan;", "vlan", 0},
        {"VlAn\tx", "vlan", 0},  {"vlans", "vlan", 1},   {"vl", "vlan", 1},
        {"vlan", "vl", 1},       {"", "vlan", 1},        {"port", "vlan", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.keyword);
        EXPECT_EQ(stris(c.text, c.keyword), c.expect);
    }
    EXPECT_EQ(stris(nullptr, "vlan"), 1);
    EXPECT_EQ(stris("vlan", nullptr), 1);
}

TEST(Words, FindNextArg)
{
    struct Case {
        const char *text;
        int offset;   // -1: null
    };
    const Case cases[] = {
        {"show  vlan", 6}, {"show   ", -1}, {"show", -1},  {"", -1},
        {"a\tb\nc", 2},    {"  show vlan", 2}, {"x y", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const char *next = kr_find_next_arg(c.text);
        if (c.offset < 0) {
            EXPECT_EQ(next, nullptr);
        } else {
            EXPECT_EQ(next, c.text + c.offset);
        }
    }
    EXPECT_EQ(kr_find_next_arg((const char *)nullptr), nullptr);

    // Stepping through a command line word by word.
    const char *line = "dump span  1\t2";
    std::vector<std::string> words;
    for (const char *w = line; w != nullptr; w = kr_find_next_arg(w)) {
        char word[16];
        ASSERT_EQ(strncpy_until_space(word, sizeof word, w), 0);
        words.push_back(word);
    }
    EXPECT_EQ(words, (std::vector<std::string>{"dump", "span", "1", "2"}));
}

TEST(Words, StrncpyUntilSpace)
{
    struct Case {
        const char *src;
        size_t size;
        const char *expect;
    };
    const Case cases[] = {
        {"abcdef", 4, "abc"}, {"ab cd", 10, "ab"}, {"abc", 4, "abc"},
        {"abc", 1, ""},       {" abc", 10, ""},    {"ab\tc", 10, "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " size " + std::to_string(c.size));
        char dst[16];
        memset(dst, 'Z', sizeof dst);
        EXPECT_EQ(strncpy_until_space(dst, c.size, c.src), 0);
        EXPECT_STREQ(dst, c.expect);
        EXPECT_EQ(dst[c.size], 'Z');   // nothing past 'size'
    }
    char dst[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(strncpy_until_space(dst, 0, "abc"), 0);
    EXPECT_EQ(dst[0], 'Z');
}

// ---- Dumps ------------------------------------------------------------------------

// The entries the log statement forwarded to the data path.
static std::vector<kr_log_entry_t> forwarded;

static int capture_forward(uint32_t opcode, uint32_t, uint32_t, void *buffer, uint32_t size,
                           uint32_t *)
{
    if (opcode == KR_LOG_OP_ADD_ENTRY && size == KR_LOG_ENTRY_SIZE) {
        kr_log_entry_t e;
        kr_log_entry_decode(static_cast<const uint8_t *>(buffer), &e);
        forwarded.push_back(e);
    }
    return 0;
}

// Runs 'fn' and returns the text it logged, checking that every line went out
// as a dump (module 2, level Debug).
template <typename Fn>
static std::string logged(Fn fn)
{
    kr_log_forward_fn_t saved = kr_log_forward;
    uint32_t saved_file = kr_debug_log_file;
    kr_log_forward = capture_forward;
    kr_debug_log_file = 0;
    forwarded.clear();
    fn();
    kr_log_forward = saved;
    kr_debug_log_file = saved_file;
    std::string out;
    for (const kr_log_entry_t &e : forwarded) {
        EXPECT_EQ(e.module, KR_LOG_MOD_DUMP);
        EXPECT_EQ(e.level, KR_LVL_DEBUG);
        out += e.text;
    }
    return out;
}

TEST(Dumps, EthernetHeader)
{
    const uint8_t frame[14] = {0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa, 0x00, 0x1b,
                               0x2c, 0x3d, 0x4e, 0x5f, 0x08, 0x06};
    struct Case {
        int indent;
        const char *pad;
    };
    const Case cases[] = {{3, "   "}, {0, " "}, {-4, " "}, {25, "          "}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.indent);
        EXPECT_EQ(logged([&] { krprint_ethernet_header(frame, 14, c.indent); }),
                  std::string(c.pad) + "DA 01:00:5e:7f:ff:fa  SA 00:1b:2c:3d:4e:5f  type 0806\n");
    }
    char want[80];
    snprintf(want, sizeof want, "Ethernet header %p length 13 too small\n", (const void *)frame);
    EXPECT_EQ(logged([&] { krprint_ethernet_header(frame, 13, 2); }), want);
}

TEST(Dumps, Hex)
{
    uint8_t bytes[40];
    for (int i = 0; i < 40; i++) bytes[i] = (uint8_t)i;

    struct Case {
        int length, indent, gap;
        const char *lines;
    };
    const Case cases[] = {
        {20, 2, 1,
         "  00000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
         "  00016: 10 11 12 13\n"},
        {16, 0, 0, "00000:00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"},
        {33, -1, 12,
         "00000:          00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
         "00016:          10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f\n"
         "00032:          20\n"},
        {1, 11, 0, "          00000:00\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        std::string out = logged([&] { krprint_hex(bytes, c.length, c.indent, c.gap); });
        EXPECT_EQ(out, c.lines);
    }
    EXPECT_EQ(logged([&] { krprint_hex(bytes, 0, 2, 1); }), "");
}
