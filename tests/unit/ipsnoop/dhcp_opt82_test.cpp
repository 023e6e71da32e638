// The IP checksums against scapy's own values, and option 82 added to client
// messages and taken out of offers on the scapy frames of tests/fixtures/dhcp,
// with the operations of its switches and circuit texts.
#include "dhcp_test_util.h"
#include "krip_cksum.h"

using namespace dhcp_test;

namespace {

// ---- Checksums -------------------------------------------------------------------------------

TEST(IpChecksums, AgreeWithScapy)
{
    struct Case {
        const char *fixture;
        int l4_result;   // kr_l4_checksum_complete's
    };
    const Case cases[] = {
        {"udp_even", 0}, {"udp_odd", 0}, {"udp_zero", 0}, {"icmp", -1}, {"ip_options", 0}, {"offer_opt82", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const Bytes want = fixture(c.fixture);
        ASSERT_GT(want.size(), kUdp + 8);
        // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and a header with
        // options gives more.
        const size_t ihl = (want[kIp] & 0xF) * 4;
        // A header with a wrong checksum gets scapy's; a right one stays.
        Bytes f = want;
        f[kIp + 10] ^= 0x5A;
        kr_ip_hdr_checksum(&f[kIp]);
        EXPECT_EQ(f, want);
        // The second call starts from a correct checksum, so it would fail if the field's old
        // value entered the sum.
        kr_ip_hdr_checksum(&f[kIp]);
        EXPECT_EQ(f, want);
        // The completion from the pseudo-header's sum in the field.
        f = want;
        // The checksum lies 6 bytes into a UDP header and 2 into an ICMP one. Only UDP gets the
        // partial sum; the ICMP frame keeps its finished checksum, which the refused call must not
        // touch.
        const size_t field = kIp + ihl + (f[kIp + 9] == 17 ? 6 : 2);
        if (f[kIp + 9] == 17) kr_put_be16(&f[field], kr_ip_pseudo_sum(&f[kIp]));
        Bytes before = f;
        EXPECT_EQ(kr_l4_checksum_complete(&f[kIp]), c.l4_result);
        if (c.l4_result == 0)
            EXPECT_EQ(f, want);
        else
            EXPECT_EQ(f, before) << "left untouched";
    }
    // The zero sum really is sent as 0xFFFF.
    const Bytes z = fixture("udp_zero");
    // In UDP over IPv4 a field of 0 means that no checksum was computed, so a sum that comes out
    // as 0 has to be sent in its other form. This confirms that the fixture really exercises that
    // case.
    EXPECT_EQ(kr_get_be16(&z[kUdp + 6]), 0xFFFF);
    // A header length of 0 stores 0xFFFF.
    uint8_t h[20] = {0x40};
    kr_ip_hdr_checksum(h);
    EXPECT_EQ(kr_get_be16(h + 10), 0xFFFF);
}

// ---- Option 82 -------------------------------------------------------------------------------

class Opt82 : public DhcpFrames {
protected:
    // The circuit field has a fixed 80 bytes, zero-filled behind the text; a longer text would
    // overrun the buffer.
    static Bytes circuit(const std::string &text)
    {
        Bytes b(80, 0);
        memcpy(b.data(), text.data(), text.size());
        return b;
    }
    // Op 528 for the LTLs.
    static uint32_t set_text(uint32_t state, const std::string &text, std::vector<uint32_t> ltls, int extra = 0)
    {
        // The record holds little-endian words around a text: the state at 0, 80 bytes of text
        // from 4, the number of LTLs at 84 and the LTLs from 88. A positive extra lengthens the
        // buffer without changing that number, so the two disagree.
        Bytes b(KR_DHCPS_OPT82_STR_FIXED + 4 * ltls.size() + (extra > 0 ? extra : 0), 0);
        kr_put_le32(&b[0], state);
        memcpy(&b[4], text.data(), text.size());
        kr_put_le32(&b[84], (uint32_t)ltls.size());
        for (size_t i = 0; i < ltls.size(); i++) kr_put_le32(&b[88 + 4 * i], ltls[i]);
        uint32_t len = (uint32_t)b.size();
        return kr_dhcps_update_dhcp_relay_opt82_str(0, b.data(), &len);
    }
};

TEST_F(Opt82, InsertionGrowsTheFrameAndWritesTheOption)
{
    struct Case {
        const char *name;
        const char *fixture;
        const char *text;      // set by op 528 first, or null
        // The option takes 106 bytes: 2 of code and length, 2 + 80 for the circuit and 2 + 20 for
        // the remote text. The message without options grows by 108, which also covers an end
        // option and one pad.
        uint32_t growth;
        // The new option starts where the end option stood. In the discover, option 53 takes 3
        // bytes and option 55 takes 5, so that is 240 + 3 + 5 = 248, where 240 is the fixed BOOTP
        // header of 236 and the 4-byte cookie.
        size_t at;             // message offset of the new option
        const char *circuit;
    };
    const Case cases[] = {
        {"300-byte discover", "discover", nullptr, 106, 240 + 3 + 5, "Vethernet 5"},
        {"no options", "bootp_noopts", nullptr, 108, 240, "Vethernet 5"},
        {"configured text", "discover", "rack7-host3", 106, 248, "rack7-host3"},
        {"option 82 already there", "request_opt82", nullptr, 106, 240 + 3 + 16, "Vethernet 5"},
        {"pads before the end", "discover_pads", nullptr, 106, 240 + 3 + 3, "Vethernet 5"},
    };
    port(60);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a text clears port 60 explicitly; otherwise "rack7-host3" from the third
        // case would still be there in the fourth.
        ASSERT_EQ(set_text(c.text ? 1 : 0, c.text ? c.text : "", {60}), 0u);
        const Bytes in = fixture(c.fixture);
        kr_packet_ctx_t *pc = ctx(in, 60);
        ASSERT_NE(pc, nullptr);
        kr_dhcps_add_opt82_one_pkt(pc);
        const Bytes out = bytes(pc);
        ASSERT_EQ(out.size(), in.size() + c.growth);
        EXPECT_EQ(kr_get_be16(&out[kIp + 2]), kr_get_be16(&in[kIp + 2]) + c.growth);
        EXPECT_EQ(kr_get_be16(&out[kUdp + 4]), kr_get_be16(&in[kUdp + 4]) + c.growth);
        EXPECT_TRUE(ip_sum_ok(out));
        EXPECT_TRUE(udp_sum_ok(out));
        EXPECT_EQ(pc->ip_len, kr_get_be16(&out[kIp + 2])) << "parsed again";
        // The message up to the option is the old one.
        EXPECT_TRUE(std::equal(in.begin() + kMsg, in.begin() + kMsg + c.at, out.begin() + kMsg));
        const uint8_t *o = &out[kMsg + c.at];
        EXPECT_EQ(o[0], 82);
        // The length leaves out the option's own two bytes: 82 for the circuit sub-option and 22
        // for the remote one make 104.
        EXPECT_EQ(o[1], 104);
        EXPECT_EQ(o[2], 1);
        EXPECT_EQ(o[3], 80);
        EXPECT_EQ(Bytes(o + 4, o + 84), circuit(c.circuit));
        EXPECT_EQ(o[84], 2);
        EXPECT_EQ(o[85], 20);
        // The address text has 17 characters and the array fills up with zeros, so comparing all
        // 20 bytes checks the padding too.
        const char remote[20] = "02:11:22:33:44:55";
        EXPECT_EQ(memcmp(o + 86, remote, 20), 0);
        EXPECT_EQ(o[106], 255);
        for (size_t i = kMsg + c.at + 107; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
        EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dhcp_stats[KR_DHCPS_STAT_OPT82_FAIL], 0u);
    }
    // Emptied again, the port falls back to its Vethernet name.
    ASSERT_EQ(set_text(1, "rack7-host3", {60}), 0u);
    ASSERT_EQ(set_text(0, "", {60}), 0u);
    kr_packet_ctx_t *pc = ctx(fixture("discover"), 60);
    kr_dhcps_add_opt82_one_pkt(pc);
    const Bytes out = bytes(pc);
    // Guards the read below: the circuit text starts 4 bytes into the option at 248 and ends at
    // 248 + 84 = 332.
    ASSERT_GT(out.size(), kMsg + 248 + 84);
    EXPECT_EQ(Bytes(&out[kMsg + 248 + 4], &out[kMsg + 248 + 84]), circuit("Vethernet 5"));
}

TEST_F(Opt82, AFrameThatCannotCarryTheOptionIsDropped)
{
    struct Case {
        const char *name;
        uint32_t src_ltl;
        uint32_t veth;
    };
    const Case cases[] = {
        {"no port entry", 70, 0},
        {"interface index 0", 61, 0},
    };
    // Only 61 gets an entry here; 70 is left without one for the first case.
    port(61, 0);
    uint32_t failures = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_packet_ctx_t *pc = ctx(fixture("discover"), c.src_ltl);
        // Taken once the context holds its frame, so a release shows as exactly one less.
        const uint64_t live = vmksim_PktLiveCount();
        kr_dhcps_add_opt82_one_pkt(pc);
        EXPECT_EQ(pc->platform_pkt, nullptr);
        EXPECT_EQ(vmksim_PktLiveCount(), live - 1) << "the frame is released";
        // The counter runs on across the cases, so 1 is expected after the first and 2 after the
        // second.
        EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dhcp_stats[KR_DHCPS_STAT_OPT82_FAIL], ++failures);
    }
}

// The discover padded behind its end option up to an IPv4 length whose
// growth by the option lands one past 65,535 or more: the 16-bit lengths
// would wrap, and the frame is dropped and counted instead. The largest
// that grows is the one whose grown frame is still 65,535 bytes long.
TEST_F(Opt82, GrowthPast65535IsRefused)
{
    port(60);
    for (uint32_t grown : {65535u - 14, 65536u, 65600u}) {
        SCOPED_TRACE(grown);
        Bytes in = fixture("discover");
        // The input's own length still fits 16 bits in each round: 65,415, 65,430 and 65,494. Only
        // the growth by 106 can go too far.
        const uint32_t ip_len = grown - 106;
        in.resize(kIp + ip_len, 0);
        kr_put_be16(&in[kIp + 2], (uint16_t)ip_len);
        kr_put_be16(&in[kUdp + 4], (uint16_t)(ip_len - 20));
        kr_ip_hdr_checksum(&in[kIp]);
        kr_packet_ctx_t *pc = ctx(in, 60);
        ASSERT_NE(pc, nullptr);
        // Makes sure that the padded frame was parsed at its full length, so that a drop below
        // comes from the growth and not from a frame read as shorter.
        ASSERT_EQ(pc->ip_len, ip_len);
        const uint64_t failures = kr_dhcps_vlan_policy_table_ptr->dhcp_stats[KR_DHCPS_STAT_OPT82_FAIL];
        const uint64_t live = vmksim_PktLiveCount();
        kr_dhcps_add_opt82_one_pkt(pc);
        if (grown <= 65535) {
            const Bytes out = bytes(pc);
            ASSERT_EQ(out.size(), in.size() + 106);
            EXPECT_EQ(kr_get_be16(&out[kIp + 2]), grown);
            EXPECT_TRUE(ip_sum_ok(out));
            EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dhcp_stats[KR_DHCPS_STAT_OPT82_FAIL], failures);
            continue;
        }
        EXPECT_EQ(pc->platform_pkt, nullptr);
        EXPECT_EQ(vmksim_PktLiveCount(), live - 1) << "the frame is released";
        EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dhcp_stats[KR_DHCPS_STAT_OPT82_FAIL], failures + 1);
    }
}

TEST_F(Opt82, RemovalTakesOutOnlyTheOption)
{
    struct Case {
        const char *fixture;
        bool has82;
    };
    const Case cases[] = {{"offer_opt82", true}, {"offer_53_82_54", true}, {"offer", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const Bytes in = fixture(c.fixture);
        kr_packet_ctx_t *pc = ctx(in, 20);
        EXPECT_EQ(kr_dhcps_remove_opt82_one_pkt(pc), 0u);
        const Bytes out = bytes(pc);
        ASSERT_EQ(out.size(), in.size());
        // Without option 82 the frame must come back identical, the UDP checksum included.
        if (!c.has82) {
            EXPECT_EQ(out, in);
            continue;
        }
        // What it should be, from the input's options: every option but 82
        // in its order, the end, then pads up to the old end.
        Bytes opts;
        size_t at = kMsg + 240, removed = 0;
        // Nothing but the end option stops this walk, so each fixture with has82 set must carry
        // one.
        while (in[at] != 255) {
            const size_t size = in[at] == 0 ? 1 : 2 + in[at + 1];
            if (in[at] == 82)
                removed = size;
            else
                opts.insert(opts.end(), in.begin() + at, in.begin() + at + size);
            at += size;
        }
        opts.push_back(255);
        opts.resize(opts.size() + removed, 0);
        Bytes want(in.begin(), in.begin() + kMsg + 240);
        want.insert(want.end(), opts.begin(), opts.end());
        // The size is now the offset just behind the input's old end option, because the pads make
        // up for the removed bytes; from there on the input is copied as it is.
        want.insert(want.end(), in.begin() + (long)want.size(), in.end());
        ASSERT_EQ(want.size(), in.size());
        EXPECT_TRUE(udp_sum_ok(out));
        want[kUdp + 6] = out[kUdp + 6];
        want[kUdp + 7] = out[kUdp + 7];
        EXPECT_EQ(out, want);
    }
    // The Part's own case, spelled out: 53, 54, end.
    kr_packet_ctx_t *pc = ctx(fixture("offer_53_82_54"), 20);
    kr_dhcps_remove_opt82_one_pkt(pc);
    const Bytes out = bytes(pc);
    const Bytes head = {53, 1, 2, 54, 4, 10, 0, 0, 1, 255};
    // Ten bytes: 3 for option 53, 6 for option 54 with its address, and the end option moved up
    // behind them.
    EXPECT_EQ(Bytes(&out[kMsg + 240], &out[kMsg + 250]), head);
}

TEST_F(Opt82, HostileMessagesAreLeftAlone)
{
    // Each from the 300-byte discover (options 53, 55, end at 248, pads).
    struct Case {
        const char *name;
        void (*spoil)(Bytes &);
    };
    const Case cases[] = {
        {"option 82 running past the frame",
         [](Bytes &f) {
             // The option would need 202 bytes from offset 248, up to 450, but the message has
             // only 300.
             f[kMsg + 248] = 82;
             f[kMsg + 249] = 200;
         }},
        {"a length byte past the end",
         [](Bytes &f) {
             // Pads lead the walk to the very last byte, a code of 82 whose length byte would lie
             // outside the frame.
             for (size_t i = kMsg + 248; i + 1 < f.size(); i++) f[i] = 0;
             f.back() = 82;
         }},
        {"no end option", [](Bytes &f) { f[kMsg + 248] = 0; }},
        {"cut inside the fixed header", [](Bytes &f) { f.resize(kMsg + 100); }},
    };
    port(60);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in = fixture("discover");
        c.spoil(in);
        // Both directions start from the same spoiled bytes in a fresh context. Insertion must
        // pass such a frame on unchanged, unlike one whose port gives no circuit name, which it
        // drops.
        for (bool insert : {false, true}) {
            kr_packet_ctx_t *pc = ctx(in, 60);
            if (insert)
                kr_dhcps_add_opt82_one_pkt(pc);
            else
                EXPECT_EQ(kr_dhcps_remove_opt82_one_pkt(pc), 0u);
            EXPECT_EQ(bytes(pc), in) << (insert ? "insertion" : "removal");
        }
    }
}

TEST_F(Opt82, Operations)
{
    port(60);
    port(61);
    // Op 528: the length word must match the list.
    EXPECT_EQ(set_text(1, "x", {60, 61}, 4), KR_DHCPS_FAIL);
    EXPECT_EQ(port(62)->opt82_text[0], 0);
    // One byte short of the 88 at which the LTL list begins.
    uint32_t len = 87;
    uint8_t shortbuf[87] = {};
    EXPECT_EQ(kr_dhcps_update_dhcp_relay_opt82_str(0, shortbuf, &len), KR_DHCPS_FAIL);
    EXPECT_EQ(kr_dhcps_update_dhcp_relay_opt82_str(0, nullptr, &len), KR_DHCPS_FAIL);
    // LTL 600 and a free entry are skipped; the others change.
    EXPECT_EQ(set_text(1, "rack7-host3", {60, 600, 63, 61}), 0u);
    for (uint32_t ltl : {60u, 61u}) EXPECT_STREQ(kr_get_valid_port_entry(ltl)->opt82_text, "rack7-host3");
    // A text of 80 characters keeps its last byte 0.
    EXPECT_EQ(set_text(1, std::string(80, 'a'), {61}), 0u);
    EXPECT_EQ(strlen(kr_get_valid_port_entry(61)->opt82_text), 79u);

    struct Get {
        uint32_t ltl;
        uint32_t result;
        bool copied;
    };
    // A result of 0 does not prove that a text was copied: 600 returns 0 and leaves the buffer
    // alone, while the free entry 63 returns 1.
    const Get gets[] = {{60, 0, true}, {600, 0, false}, {63, 1, false}};
    for (const Get &g : gets) {
        SCOPED_TRACE(g.ltl);
        // The filler shows which bytes the call writes: only the 80 from offset 4 may change, and
        // the words at 0 and 84 must keep 0xEE.
        Bytes b(88, 0xEE);
        EXPECT_EQ(kr_dhcps_get_dhcp_intf_opt82_str(g.ltl, b.data()), g.result);
        Bytes want(88, 0xEE);
        if (g.copied) {
            memset(&want[4], 0, 80);
            memcpy(&want[4], "rack7-host3", 11);
        }
        EXPECT_EQ(b, want);
    }
    EXPECT_EQ(kr_dhcps_get_dhcp_intf_opt82_str(60, nullptr), 2u);

    // The switches: any non-zero byte is 1.
    struct Switch {
        uint32_t (*set)(uint32_t, const void *);
        uint32_t (*get)(uint32_t, void *);
    };
    const Switch switches[] = {{kr_dhcps_enable_global_opt82, kr_dhcps_get_global_opt82},
                               {kr_dhcps_enable_relay_opt82, kr_dhcps_get_relay_opt82}};
    for (const Switch &s : switches) {
        // 7 shows that the stored value is reduced to 1, and the 0 in between makes sure that the
        // last 1 was really set and not left over.
        for (uint8_t v : {7, 0, 1}) {
            SCOPED_TRACE((int)v);
            EXPECT_EQ(s.set(0, &v), 0u);
            uint8_t got = 0xEE;
            EXPECT_EQ(s.get(0, &got), 0u);
            EXPECT_EQ(got, v != 0 ? 1 : 0);
        }
        // The two differ on a null buffer: setting reports a failure, reading returns 0.
        EXPECT_EQ(s.set(0, nullptr), KR_DHCPS_FAIL);
        EXPECT_EQ(s.get(0, nullptr), 0u);
    }
}

}  // namespace
