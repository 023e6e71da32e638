// The peer's flow-monitoring items and show request against byte vectors
// written by hand from their TLV layouts.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "sup_pdl_nf.h"
#include "sup_tlv.h"

namespace {

namespace nf = sup_pdl_nf;

nf::bytes hex(const std::string &s)
{
    nf::bytes b;
    std::string digits;
    for (char c : s)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return b;
}

// A load failure is recorded but does not stop the test, so the count returned after one means
// nothing.
size_t count_of(const nf::bytes &a, uint16_t type)
{
    sup_peer::tlv_view v;
    EXPECT_TRUE(v.load(a));
    return v.all(type).size();
}

TEST(SupPdlNf, InterfaceValuesByKind)
{
    EXPECT_EQ(nf::interface_value(2, 100), hex("02 0064"));
    // The VLAN is cut to its low 16 bits, and the unknown kind 5 below is sent without its value.
    EXPECT_EQ(nf::interface_value(2, 0x12345), hex("02 2345"));
    EXPECT_EQ(nf::interface_value(1, 0x11), hex("01 00000011"));
    EXPECT_EQ(nf::interface_value(0, 0x0a0b0c0d), hex("00 0a0b0c0d"));
    EXPECT_EQ(nf::interface_value(5, 77), hex("05"));
}

TEST(SupPdlNf, NodeWrapperAndAttributes)
{
    EXPECT_EQ(nf::node(5, {0xAA}), hex("00000003 0001000400000005 0002000400000001 00030001aa"));
    nf::attributes a;
    a.name = "m";
    const nf::bytes enc = nf::encode_attributes(a);
    // Count, then the three timers first, then the name's 64 bytes.
    const std::string head = "00000043 000100040000003c 000200040000000f 0003000400000708 000400016d";
    EXPECT_EQ(nf::bytes(enc.begin(), enc.begin() + 4 + 24 + 5), hex(head));
    EXPECT_EQ(enc.size(), 4u + 24u + 64u * 5u);
}

TEST(SupPdlNf, MonitorAndBindingFields)
{
    nf::monitor m;
    m.name = std::string(64, 'x');
    m.template_id = 0x0102;
    m.word_m = 0xA1A2A3A4;
    const nf::bytes enc = nf::encode_monitor(m);
    EXPECT_EQ(count_of(enc, 1), 64u);   // a name without its NUL: still 64 TLVs
    sup_peer::tlv_view v;
    ASSERT_TRUE(v.load(enc));
    uint16_t tid = 0;
    uint32_t wm = 0;
    EXPECT_TRUE(v.u16(11, &tid) && tid == 0x0102);
    EXPECT_TRUE(v.u32(13, &wm) && wm == 0xA1A2A3A4);
    // Seven text fields of 64 TLVs and eight numbers, 456 in all, so a field that is added or lost
    // shows up here.
    EXPECT_EQ(v.items().size(), 64u * 7u + 8u);

    nf::binding b;
    b.with_interface = false;
    b.direction = 1;
    const nf::bytes be = nf::encode_binding(b);
    // 0x42 is 66 TLVs: two numbers and the 64 name characters. With the interface left out, TLV 2
    // directly follows the count.
    EXPECT_EQ(nf::bytes(be.begin(), be.begin() + 20), hex("00000042 0002000400000001 0003000400000001"));
    EXPECT_EQ(count_of(be, 1), 0u);
    b.with_interface = true;
    b.kind = 2;
    b.value = 100;
    const nf::bytes bv = nf::encode_binding(b);
    // Skips the 4-byte count and takes TLV 1 whole: its header, the kind byte 2 and VLAN 100 in 16
    // bits.
    EXPECT_EQ(nf::bytes(bv.begin() + 4, bv.begin() + 11), hex("0001 0003 020064"));
}

TEST(SupPdlNf, ShowRequestAndReply)
{
    nf::cookie c;
    c.more_data = 1;
    c.entry_key = 7;
    const nf::bytes req = nf::show_request(2, "ab", c);
    // 67 TLVs again: type, format, 64 name characters and the cookie.
    EXPECT_EQ(nf::bytes(req.begin(), req.begin() + 4 + 5 + 5 + 5 + 5), hex("00000043 0001000102 0002000100 0003000161 0003000162"));
    // The cookie last, a nested array of six words.
    const nf::bytes tail(req.end() - 56, req.end());
    EXPECT_EQ(tail, hex("00040034 00000006 0001000400000000 0002000400000000 0003000400000001 0004000400000000 "
                        "0005000400000000 0006000400000007"));

    // The reply is put together with the TLV writer. The first and last cookie words differ, 3 and
    // 9, so mixing them up would fail the checks below.
    sup_peer::tlv_writer ck;
    ck.u32(1, 3).u32(2, 4).u32(3, 1).u32(4, 0).u32(5, 1).u32(6, 9);
    const nf::bytes ca = ck.finish();
    sup_peer::tlv_writer w;
    w.raw(1, ca.data(), ca.size()).u32(2, 3);
    const uint8_t text[3] = {'h', 'i', 0};
    w.byte_list(3, text, 3);
    nf::show_reply r;
    ASSERT_TRUE(nf::parse_show_reply(w.finish(), &r));
    EXPECT_EQ(r.text, "hi");
    EXPECT_EQ(r.text_tlvs, 3u);
    EXPECT_EQ(r.c.cur_cpu, 3u);
    EXPECT_EQ(r.c.entry_key, 9u);
    // An empty payload is not taken as a reply without text.
    EXPECT_FALSE(nf::parse_show_reply({}, &r));
}

}  // namespace
