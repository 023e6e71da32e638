// The peer's DHCP snooping items and its readers of the module's answers
// against byte vectors written by hand from the records' TLV layouts.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "sup_pdl.h"
#include "sup_pdl_dhcps.h"

namespace {

namespace ds = sup_pdl_dhcps;
using bytes = ds::bytes;

// Characters that are not hex digits are skipped, so the vectors below can be spaced by field. A
// lone last digit is dropped and an empty string gives no bytes.
bytes hex(const std::string &s)
{
    bytes b;
    std::string digits;
    for (char c : s)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return b;
}

// Joins the parts as they stand and adds no header or count, so the TLV counts and lengths written
// in the hex parts must already fit what is joined to them.
bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

ds::binding sample()
{
    ds::binding b;
    b.ip = ds::wire_ip(10, 0, 0, 5);
    b.vlan = 10;
    b.mac = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    b.port = 0x1A000010;
    b.lease = 3600;
    b.type = 1;
    b.state = 1;
    return b;
}

// The count is 13 because each of the six MAC bytes is a TLV 3 of its own. Each header takes 4
// bytes here: 4 for the count, 13 * 4 for headers and 29 of values make 85.
const bytes entry16 = hex(
    "0000000d 00010004 0500000a 00020002 000a"
    "00030001 00 00030001 50 00030001 56 00030001 01 00030001 02 00030001 03"
    "00050004 1a000010 00060004 00000e10 00090004 00000e10 00070001 01 00080004 00000001");
// The same 13 TLVs in the same order, but with a 32-bit type and a 32-bit length. That adds 4
// bytes to each header, so 85 + 13 * 4 = 137.
const bytes entry32 = hex(
    "0000000d 00000001 00000004 0500000a 00000002 00000002 000a"
    "00000003 00000001 00 00000003 00000001 50 00000003 00000001 56"
    "00000003 00000001 01 00000003 00000001 02 00000003 00000001 03"
    "00000005 00000004 1a000010 00000006 00000004 00000e10 00000009 00000004 00000e10"
    "00000007 00000001 01 00000008 00000004 00000001");

TEST(SupPdlDhcps, BindingEntryListAndClearRequest)
{
    // The sizes are asserted first because they reappear as lengths in the enclosing records: 137
    // is the 0x89 and 85 the 0x55 in the vectors of this file. A slip in the hex would otherwise
    // show up as a puzzling mismatch later.
    ASSERT_EQ(entry16.size(), 85u);
    ASSERT_EQ(entry32.size(), 137u);
    EXPECT_EQ(ds::binding_entry(sample(), 16), entry16);
    EXPECT_EQ(ds::binding_entry(sample(), 32), entry32);
    // A list has 32-bit headers outside and inside, and its TLV 1 holds the number of bindings. A
    // clear request has 16-bit headers at both levels, and its TLV 1 holds the first argument.
    EXPECT_EQ(ds::binding_list({sample()}), cat({hex("00000002 00000001 00000004 00000001 00000002 00000089"), entry32}));
    EXPECT_EQ(ds::clear_bindings(0, sample()), cat({hex("00000002 00010004 00000000 00020055"), entry16}));
}

TEST(SupPdlDhcps, VlanSetsAsTheModuleKeepsThem)
{
    // 516 bytes are a 4-byte head and 512 bytes of bitmap, one bit for each of 4096 VLANs; 516 is
    // the 0x0204 in the TLV headers below. The head's 00 02 00 00 reads as 512 in little-endian
    // order.
    bytes set(516, 0);
    set[1] = 0x02;
    // Bits count from the top of each byte: VLAN 10 is byte 10 / 8 = 1 and bit 10 % 8 = 2, so 0x80
    // >> 2 = 0x20. VLAN 4095 is byte 511 and bit 7, so 0x01.
    set[4 + 1] = 0x20;          // VLAN 10
    set[4 + 511] = 0x01;        // VLAN 4095
    EXPECT_EQ(ds::vlan_set({10, 4095}), set);
    EXPECT_EQ(ds::vlan_cfg({10, 4095}, 2), cat({hex("00000002 00010204"), set, hex("00020004 00000002")}));
    EXPECT_EQ(ds::clear_dai_stats({10, 4095}), cat({hex("00000001 00010204"), set}));
}

TEST(SupPdlDhcps, SettingsAndPortLists)
{
    struct Case {
        const char *what;
        bytes got, want;
    };
    ds::intf_cfg c{0x1A000010, 1, 20, 1, 0, 15, 2};
    // The leading count grows with the ports, since each port is a TLV of its own: two ports make
    // 4 TLVs in the trust record and 5 in the rate record. An empty port list still carries its
    // count TLV with 0, and a node without a record still carries TLV 3 with length 0.
    const Case cases[] = {
        {"trust of two ports", ds::port_setting(1, {0x1A000010, 0x1A000020}),
         hex("00000004 00010004 00000001 00020004 00000002 00030004 1a000010 00030004 1a000020")},
        {"no ports", ds::port_setting(7, {}), hex("00000002 00010004 00000007 00020004 00000000")},
        {"ARP rate", ds::dai_rate(15, 1, {100, 200}),
         hex("00000005 00010004 0000000f 00020004 00000001 00030004 00000002 00040004 00000064 00040004 000000c8")},
        {"helper", ds::helper_addr(1, ds::wire_ip(192, 0, 2, 1), {0x1A000010}),
         hex("00000004 00010004 00000001 00020004 010200c0 00030004 00000001 00040004 1a000010")},
        {"one value", ds::one_value(256), hex("00000001 00010004 00000100")},
        {"validations", ds::dai_validate(1, 0, 1), hex("00000003 00010004 00000001 00020004 00000000 00030004 00000001")},
        {"interface", ds::intf(c),
         hex("00000007 00010004 1a000010 00020004 00000001 00030004 00000014 00040004 00000001"
             "00050004 00000000 00060004 0000000f 00070004 00000002")},
        {"node", ds::node(16, ds::one_value(1)),
         hex("00000003 00010004 00000010 00020004 0000000c 0003000c 00000001 00010004 00000001")},
        {"node without record", ds::node(19, {}), hex("00000003 00010004 00000013 00020004 00000000 00030000")},
    };
    for (const Case &k : cases) {
        // Names the row in a failure message, as the rows share one assertion.
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.got, k.want);
    }
}

TEST(SupPdlDhcps, CircuitStringIsEightyCharacterTlvs)
{
    // 0x53 is 83 TLVs: the first value, 80 characters, the port count and one port. The string is
    // always sent at full width, so "ab" is followed by the 78 zero characters added in the loop.
    bytes want = hex("00000053 00010004 00000001 00020001 61 00020001 62");
    for (int i = 0; i < 78; i++) want.insert(want.end(), {0x00, 0x02, 0x00, 0x01, 0x00});
    want = cat({want, hex("00030004 00000001 00040004 1a000010")});
    EXPECT_EQ(ds::opt82_str(1, "ab", {0x1A000010}), want);

    // 80 characters or more: no terminator, cut at 80.
    const bytes full = ds::opt82_str(0, std::string(85, 'x'), {});
    // The terms are the count, TLV 1, 80 character TLVs of 5 bytes and the port count, which is 0
    // and has no port after it. Characters therefore start at offset 12, and each value sits 4
    // bytes into its TLV.
    ASSERT_EQ(full.size(), 4u + 8 + 80 * 5 + 8);
    for (size_t i = 0; i < 80; i++) EXPECT_EQ(full[12 + 5 * i + 4], 'x') << i;
}

TEST(SupPdlDhcps, EveryItemTypeHasItsRecord)
{
    const ds::binding b = sample();
    // The types run from 6 to 37 without 30. An empty payload stands for an item that is sent with
    // no record. The contents matter little here, since the test checks how the node wraps them.
    const std::map<uint32_t, bytes> items = {
        {6, ds::binding_list({b})},       {7, ds::vlan_cfg({10}, 0)},      {8, ds::port_setting(1, {1})},
        {9, ds::port_setting(20, {1})},   {10, ds::vlan_cfg({10}, 1)},     {11, ds::dai_validate(1, 1, 1)},
        {12, ds::port_setting(1, {1})},   {13, ds::dai_rate(15, 1, {1})},  {14, ds::port_setting(1, {1})},
        {15, ds::port_setting(1, {1})},   {16, ds::one_value(1)},          {17, ds::one_value(1)},
        {18, ds::clear_bindings(1, b)},   {19, {}},                        {20, ds::clear_dai_stats({10})},
        {21, ds::intf({})},               {22, {}},                        {23, {}},
        {24, ds::one_value(6)},           {25, {}},                        {26, ds::one_value(1)},
        {27, ds::one_value(1)},           {28, ds::one_value(1)},          {29, ds::helper_addr(1, 1, {1})},
        {31, ds::opt82_str(1, "c", {1})}, {32, ds::port_setting(1, {1})},  {33, ds::port_setting(20, {1})},
        {34, ds::port_setting(1, {1})},   {35, ds::dai_rate(15, 1, {1})},  {36, ds::port_setting(1, {1})},
        {37, ds::one_value(1)},
    };
    // A map drops a repeated key, so a type entered twice by mistake makes this count fall below
    // 31.
    ASSERT_EQ(items.size(), 31u);
    for (const auto &[type, payload] : items) {
        SCOPED_TRACE(type);
        const bytes n = ds::node(type, payload);
        // {count 3, TLV 1 type, TLV 2 length, TLV 3 the record}, read by offsets.
        ASSERT_EQ(n.size(), 4u + 8 + 8 + 4 + payload.size());
        // One byte is enough for the type because the largest in the table is 37.
        EXPECT_EQ(bytes(n.begin(), n.begin() + 12), cat({hex("00000003 00010004"), {0, 0, 0, uint8_t(type)}}));
        EXPECT_EQ(n[22] << 8 | n[23], int(payload.size()));
        EXPECT_EQ(bytes(n.begin() + 24, n.end()), payload);
    }
}

// The driver over a link that records what it sent and answers from a queue.
struct fake {
    // Opcode and payload of each message in the order sent. The answers are used up from the
    // front, whatever opcode the driver asks for, so a test must queue them in the order they will
    // be read.
    std::vector<std::pair<uint32_t, bytes>> sent;
    std::vector<bytes> answers;
    // Both functions keep a pointer to this object, so the fake must stay in place and outlive the
    // driver that holds the link.
    sup_pdl::driver::link link()
    {
        return {[this](uint32_t o, const bytes &p) { sent.push_back({o, p}); },
                [this](uint32_t) -> std::optional<bytes> {
                    // An empty queue reads as a peer that gave no answer.
                    if (answers.empty()) return std::nullopt;
                    bytes a = answers.front();
                    answers.erase(answers.begin());
                    return a;
                }};
    }
};

// User, session 9 and the 16-bit header width repeat what the tests below hand to their drivers.
bytes reply(uint32_t opcode)
{
    sup_pdl::pdl_msg m;
    m.opcode = opcode;
    m.user = ds::kUser;
    m.session = 9;
    return sup_pdl::build(m, 16);
}

TEST(SupPdlDhcps, DownloadOpensAddsEachItemAsAPolicyAndCommits)
{
    fake f;
    // Two answers are queued for four messages: one for the open and one for the commit, none for
    // the two items between them.
    f.answers = {reply(sup_pdl::OPEN_OK), reply(sup_pdl::COMMIT_OK)};
    sup_pdl::driver d(f.link(), ds::kUser, 16, 9);
    auto r = ds::download(d, {{ds::STATE, ds::one_value(1)}, {ds::GET_DHCP_STATS, {}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, uint32_t(sup_pdl::COMMIT_OK));
    ASSERT_EQ(f.sent.size(), 4u);
    const uint32_t want_ops[] = {sup_pdl::OPEN, sup_pdl::ADD_POLICY, sup_pdl::ADD_POLICY, sup_pdl::COMMIT};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        sup_pdl::pdl_msg m;
        ASSERT_TRUE(sup_pdl::parse(f.sent[i].second, 16, &m));
        EXPECT_EQ(m.opcode, want_ops[i]);
        // The literal 7 pins the value of kUser, which a comparison with the constant itself would
        // not do.
        EXPECT_EQ(m.user, 7u);
        EXPECT_EQ(m.session, 9u);
        if (i == 1) {
            // Policies are numbered from 1 in the order of the items. The payload check also ties
            // ds::STATE to node type 16.
            EXPECT_EQ(m.policy, 1u);
            EXPECT_EQ(m.payload, ds::node(16, ds::one_value(1)));
        }
        if (i == 2) {
            EXPECT_EQ(m.policy, 2u);
        }
    }

    // With the open refused, download must come back empty, and the one message sent is the open
    // itself.
    fake refused;
    refused.answers = {reply(sup_pdl::OPEN_FAIL)};
    sup_pdl::driver d2(refused.link(), ds::kUser, 16, 9);
    EXPECT_FALSE(ds::download(d2, {{ds::STATE, ds::one_value(1)}}));
    EXPECT_EQ(refused.sent.size(), 1u) << "nothing after a refused open";
}

TEST(SupPdlDhcps, BindingsFromTheModule)
{
    ds::binding second = sample();
    second.ip = ds::wire_ip(10, 0, 0, 6);
    bytes entry2 = entry32;
    // Offset 4 skips the count and 8 the header of TLV 1, which lands on the first byte of the
    // address.
    entry2[4 + 8] = 0x06;   // 10.0.0.6 travels as 06 00 00 0a
    const bytes msg = cat({hex("00000003 00000001 00000004 00000002 00000002 00000089"), entry32,
                           hex("00000002 00000089"), entry2});
    std::vector<ds::binding> got;
    ASSERT_TRUE(ds::parse_bindings(msg, &got));
    EXPECT_EQ(got, (std::vector<ds::binding>{sample(), second}));

    // The later of TLVs 6 and 9 is the lease.
    bytes later = entry32;
    // The steps are the count, TLV 1 (12 bytes), TLV 2 (10), six MAC TLVs of 9, the port and TLV 6
    // (12 each), then TLV 9's header and its last byte, at offset 115. TLV 6 keeps 0xE10, so 0xE20
    // can come from TLV 9 alone.
    later[4 + 12 + 10 + 6 * 9 + 12 + 12 + 8 + 3] = 0x20;   // TLV 9's low byte
    ASSERT_TRUE(ds::parse_bindings(cat({hex("00000002 00000001 00000004 00000001 00000002 00000089"), later}), &got));
    // The vector still held the two bindings of the first parse, so finding the new lease at index
    // 0 also shows that a parse replaces the old contents.
    EXPECT_EQ(got[0].lease, 0xE20u);

    struct Case {
        const char *what;
        bytes msg;
    };
    // A 14th TLV, one more MAC byte, is added and counted. The entry grows from 137 to 146 bytes,
    // the 0x92 below, so its framing is right and the extra byte is what must be refused.
    bytes seven = entry32;
    seven[3] = 14;
    seven = cat({seven, hex("00000003 00000001 07")});
    // Each row breaks one thing: the number of bindings, the number of MAC bytes, the header width
    // inside the entry, or the entry's last byte, which is missing although the length still says
    // 137.
    const Case bad[] = {
        {"count says two", cat({hex("00000002 00000001 00000004 00000002 00000002 00000089"), entry32})},
        {"seven MAC bytes", cat({hex("00000002 00000001 00000004 00000001 00000002 00000092"), seven})},
        {"16-bit entry", cat({hex("00000002 00000001 00000004 00000001 00000002 00000055"), entry16})},
        {"cut", cat({hex("00000002 00000001 00000004 00000001 00000002 00000089"),
                     bytes(entry32.begin(), entry32.end() - 1)})},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ds::parse_bindings(c.msg, &got));
    }
}

TEST(SupPdlDhcps, ShutdownsAndCountersFromTheModule)
{
    ds::err_disable e;
    ASSERT_TRUE(ds::parse_err_disable(hex("00000002 00010004 1a000010 00020004 00000001"), &e));
    EXPECT_EQ(e, (ds::err_disable{0x1A000010, 1}));
    // A record with the port but without its second TLV is refused.
    EXPECT_FALSE(ds::parse_err_disable(hex("00000001 00010004 1a000010"), &e));

    ds::dhcp_stats s;
    ASSERT_TRUE(ds::parse_dhcp_stats(hex("00000007 00010004 00000009 00020004 00000008 00030004 00000001"
                                         "00040004 00000001 00050004 00000000 00060004 00000000 00070004 00000000"),
                                     &s));
    EXPECT_EQ(s, (ds::dhcp_stats{9, 8, 1, 1, 0, 0, 0}));

    // Two VLANs, the first block's counter 0 at 5 and counter 14 at 2^40.
    bytes block1(120, 0), block2(120, 0xAB);
    block1[0] = 5;
    block1[112 + 5] = 1;
    // Each VLAN is a nested array of 0x90 = 144 bytes: 4 for its count, 8 + 120 for the block and
    // 8 + 4 for the VLAN number.
    const bytes msg = cat({hex("00000003 00000001 00000004 00000002"), hex("00000002 00000090 00000002 00000001 00000078"),
                           block1, hex("00000002 00000004 0000000a"), hex("00000002 00000090 00000002 00000001 00000078"),
                           block2, hex("00000002 00000004 00000014")});
    std::vector<ds::dai_vlan> v;
    ASSERT_TRUE(ds::parse_dai_stats(msg, &v));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].vlan, 10u);
    EXPECT_EQ(v[0].counter(0), 5u);
    EXPECT_EQ(v[0].counter(14), uint64_t(1) << 40);
    EXPECT_EQ(v[1].vlan, 20u);
    EXPECT_EQ(v[1].block, block2);
    bytes short_block = msg;
    // Byte 3 is the low byte of the outer TLV count, which goes from 3 to 2, while TLV 1 still
    // says two VLANs and the second block's bytes still follow.
    short_block[3] = 2;   // one VLAN announced, two sent
    EXPECT_FALSE(ds::parse_dai_stats(short_block, &v));
}

TEST(SupPdlDhcps, SyslogTexts)
{
    ds::syslog_msg m;
    // The slot part is optional: the severity is the number just before the name, with SLOT3 in
    // front of it here and without it in the next text. The first bracketed number is the
    // priority.
    ASSERT_TRUE(ds::parse_syslog("<2613><1000000><0> lc_msg: <<%DHCP_SNOOP-SLOT3-5-DHCPLEASEEXPIRE>> Lease expired", &m));
    EXPECT_EQ(m.priority, 2613u);
    EXPECT_EQ(m.facility, "DHCP_SNOOP");
    EXPECT_EQ(m.severity, 5u);
    EXPECT_EQ(m.name, "DHCPLEASEEXPIRE");
    EXPECT_EQ(m.body, "Lease expired");
    ASSERT_TRUE(ds::parse_syslog("<2612><1><0> lc_msg: <<%DHCP_SNOOP-4-INVALID_ARP>> 3 Invalid", &m));
    EXPECT_EQ(m.name, "INVALID_ARP");
    EXPECT_EQ(m.severity, 4u);
    // In turn: an empty text, no priority, no severity or name, a severity that is not a number,
    // and a tag that is not closed.
    for (const char *bad : {"", "lc_msg: <<%DHCP_SNOOP-5-X>> y", "<1> lc_msg: <<%DHCP_SNOOP>> y",
                            "<1> lc_msg: <<%DHCP_SNOOP-SLOT3-X-Y>> z", "<1> lc_msg: <<%DHCP_SNOOP-5-X no close"})
        EXPECT_FALSE(ds::parse_syslog(bad, &m)) << bad;
}

}  // namespace
