// The DHCP snooping, ARP inspection and source guard views against a scripted
// data path, for what a running host cannot be made to answer: a virtual
// zone's service port, failed queries, and an export or counter page that
// claims more rows than it holds or does not move on; and the exact requests
// of the clear and set commands.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

// A port walk over 'ports' and per-port answers of the queries by op.
struct PortDp : FakeDp {
    std::vector<uint32_t> ports;
    std::map<uint32_t, std::map<uint32_t, uint32_t>> values;   // op -> LTL -> value
    std::map<uint32_t, std::map<uint32_t, int>> failures;      // op -> LTL -> status
    PortDp()
    {
        // Op 25 is the port walk. Its ident is the previous LTL, 0xFFFFFFFF for the start: with
        // ports 10 and 17 it answers 10, then 17 for ident 10, then status 3 for ident 17. It
        // takes the first port above the ident, so 'ports' has to be ascending. Other ops are
        // looked up by op and LTL, a scripted failure before a value.
        answer = [this](const fake_call_t &c, uint8_t *buf, uint32_t size) {
            if (c.opcode == 25) {
                for (uint32_t p : ports)
                    if (c.ident == 0xFFFFFFFF || p > c.ident) {
                        kr_put_le32(buf, p);
                        return 0;
                    }
                return 3;
            }
            auto f = failures[c.opcode].find(c.ident);
            if (f != failures[c.opcode].end()) return f->second;
            // A port without a value answers 0 with success, which is why 50, 51 and 52 do not
            // count as service ports under op 377.
            const uint32_t v = values[c.opcode][c.ident];
            if (size == 1) buf[0] = (uint8_t)v;
            if (size == 4) kr_put_le32(buf, v);
            return 0;
        };
    }
    // Keeps the order of the calls and any repeats, so a comparison also shows a port that was
    // asked twice.
    std::vector<uint32_t> idents_of(uint32_t op) const
    {
        std::vector<uint32_t> out;
        for (const fake_call_t &c : calls)
            if (c.opcode == op) out.push_back(c.ident);
        return out;
    }
};

TEST(DhcpsViews, TrustComesFromTheDataPathOnlyForOrdinaryVirtualPorts)
{
    PortDp dp;
    dp.ports = {10, 17, 48, 49, 50, 51, 52, 561};
    dp.values[377][49] = 1;    // a zone's inside port, untrusted by its setting
    dp.values[332][50] = 1;
    dp.values[332][52] = 2;    // not configured
    // Op 336 is the trust of the ARP inspection view. Port 51 is trusted there and untrusted under
    // op 332, port 50 the other way round, so a view that asked the wrong op would swap the two
    // rows.
    dp.values[336][51] = 1;
    dp.values[333] = {{17, 5}, {49, 7}, {50, 9}};
    dp.failures[333][51] = 2;  // a failed limit shows 0, not the previous port's
    const std::string dhcp = capture_rcli([] { kr_dhcps_show_dhcp_intf(nullptr); });
    EXPECT_EQ(dhcp,
              "  LTL     DHCP Trust     Pkt Limit\n"
              "   10                 N/A           0\n"
              "   17             Trusted           5\n"
              "   48             Trusted           0\n"
              "   49             Trusted           7\n"
              "   50             Trusted           9\n"
              "   51           Untrusted           0\n"
              "   52           Untrusted           0\n"
              "  561             Trusted           0\n");
    EXPECT_EQ(dp.idents_of(377), (std::vector<uint32_t>{49, 50, 51, 52}));
    EXPECT_EQ(dp.idents_of(332), (std::vector<uint32_t>{50, 51, 52})) << "the zone's port is not asked";

    // The recorded calls would otherwise still hold the op 332 requests of the first view, and the
    // check below that this view sends none would fail.
    dp.calls.clear();
    dp.values[334][51] = 15;
    dp.values[347][51] = 3;
    EXPECT_EQ(capture_rcli([] { kr_dhcps_show_dai_intf(nullptr); }),
              "  LTL     DAI Trust     Pkt Limit     Burst Interval\n"
              "   10               N/A      0            0\n"
              "   17           Trusted      0            0\n"
              "   48           Trusted      0            0\n"
              "   49           Trusted      0            0\n"
              "   50         Untrusted      0            0\n"
              "   51           Trusted     15            3\n"
              "   52         Untrusted      0            0\n"
              "  561           Trusted      0            0\n");
    EXPECT_EQ(dp.idents_of(336), (std::vector<uint32_t>{50, 51, 52}));
    EXPECT_TRUE(dp.idents_of(332).empty());
}

TEST(DhcpsViews, Opt82ListsTheStringsAfterAFailedGlobalQuery)
{
    PortDp dp;
    dp.ports = {17, 49, 50, 561};
    // The failed global query costs one error line ahead of the heading; the rows still follow.
    dp.failures[541][0] = 2;
    std::string circuit(80, 'c');   // all 80 characters, no terminator in the field
    // The init capture copies the old answer before the assignment replaces it. Held by reference,
    // dp.answer would be this lambda itself and the call would recurse without end. Op 540 is
    // answered here, while the walk and the failing op 541 go to the copy.
    dp.answer = [&, walk = dp.answer](const fake_call_t &c, uint8_t *buf, uint32_t size) {
        if (c.opcode != 540) return walk(c, buf, size);
        EXPECT_EQ(size, 88u);
        EXPECT_EQ(std::vector<uint8_t>(c.sent.begin(), c.sent.end()), std::vector<uint8_t>(88, 0)) << "a zeroed record";
        // The filler makes reading too far visible. The string field starts at byte 4: for 49 the
        // 11 copied bytes include the terminator, while for 50 the 80 characters run up to byte
        // 84, where the next 'x' follows directly.
        memset(buf, 'x', size);
        if (c.ident == 49) memcpy(buf + 4, "Vethernet1", 11);
        if (c.ident == 50) memcpy(buf + 4, circuit.data(), 80);
        return 0;
    };
    EXPECT_EQ(capture_rcli([] { kr_dhcps_show_dhcp_opt82_intf(nullptr); }),
              "Error retrieving DHCP Snooping Opt82 configuration\n"
              "  LTL     Opt82 String\n"
              "   49       Vethernet1\n"
              "   50       " + circuit + "\n");
    EXPECT_EQ(dp.idents_of(540), (std::vector<uint32_t>{49, 50})) << "virtual ports only";
}

// One export answer: the entries returned, the position and remaining count
// written back, and the MAC's last byte of each entry.
struct Export {
    uint32_t n, position, remaining;
};

TEST(DhcpsViews, TheBindingWalkTrustsNoCountOrPositionOfTheDataPath)
{
    // The number of calls shows where the walk stopped. In the third case the second answer writes
    // back position 3 again, so the walk ends after 6 lines although 2 entries are said to remain;
    // without that stop, a data path stuck at one position would keep the command looping.
    const struct {
        const char *name;
        std::vector<Export> answers;
        size_t lines;   // binding lines printed
        size_t calls;
    } kCases[] = {
        {"seven in three calls", {{3, 3, 4}, {3, 6, 1}, {1, 6, 0}}, 7, 3},
        {"a count above three prints three", {{200, 3, 0}}, 3, 1},
        {"a position that stays ends the walk", {{3, 3, 5}, {3, 3, 2}}, 6, 2},
        {"an empty table", {{0, 0, 0}}, 0, 1},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        FakeDp dp;
        size_t k = 0;
        dp.answer = [&](const fake_call_t &call, uint8_t *buf, uint32_t size) {
            EXPECT_EQ(call.opcode, 329u);
            EXPECT_EQ(call.flags, 0x07u);
            EXPECT_EQ(size, 100u) << "the export is the counted part, nothing beside it";
            // The record is three u32 (count, position, remaining), one byte at 12 and three
            // entries of 29 bytes from 13: 13 + 3 * 29 = 100. The request asks for 3 entries, as
            // many as fit.
            EXPECT_EQ(kr_get_le32(buf), 3u);
            EXPECT_EQ(buf[12], 1);
            if (k >= c.answers.size()) return 2;
            const Export &a = c.answers[k++];
            kr_put_le32(buf, a.n);
            kr_put_le32(buf + 4, a.position);
            kr_put_le32(buf + 8, a.remaining);
            // All three slots are filled whatever count the answer claims. The fields hold
            // different values, so the expected row also pins the offsets: 100 at 4, 49 at 12,
            // 4294967295 at 16.
            for (uint32_t i = 0; i < 3; i++) {
                uint8_t *e = buf + 13 + 29 * i;
                memset(e, 0, 29);
                e[0] = 10;
                e[3] = (uint8_t)(k * 3 + i);
                kr_put_le16(e + 4, 100);
                kr_put_le32(e + 12, 49);
                kr_put_le32(e + 16, 0xFFFFFFFF);
                e[24] = 1;
            }
            return 0;
        };
        const std::string out = capture_rcli([] { kr_dhcps_show_binding(nullptr); });
        const std::vector<std::string> lines = [&] {
            std::vector<std::string> l;
            size_t at = 0;
            for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) l.push_back(out.substr(at, nl - at));
            return l;
        }();
        // The extra line is the heading. ASSERT stops here on a mismatch, so lines[1] is not read
        // out of range.
        ASSERT_EQ(lines.size(), 1 + c.lines) << out;
        EXPECT_EQ(dp.calls.size(), c.calls);
        if (c.lines != 0) {
            EXPECT_EQ(lines[1], " 0:0:0:0:0:0   10.0.0.3       4294967295   Dynamic      100          49");
        }
    }
}

// A counter page answer: the rows returned and the VLAN written back.
struct Page {
    uint32_t n, next;
    std::vector<uint32_t> vlans;
};

TEST(DhcpsViews, TheDaiPagesStopWhenAShortPageOrAStuckVlanComesBack)
{
    // A page holds two rows. Fewer end the walk, so exactly two VLANs cost a second, empty answer.
    // When the VLAN comes back as it was sent, 21 for 21, the rows of that page are still printed,
    // hence 10 and 20 twice, and then the walk ends. A count of 9 is taken as a full page, so
    // another call starts at 4097 and fails.
    const struct {
        const char *name;
        std::vector<Page> answers;
        std::vector<uint32_t> blocks;
        std::vector<uint32_t> starts;   // the VLAN each call was sent
    } kCases[] = {
        {"three VLANs", {{2, 21, {10, 20}}, {1, 4097, {30}}}, {10, 20, 30}, {1, 21}},
        {"exactly two", {{2, 21, {10, 20}}, {0, 21, {}}}, {10, 20}, {1, 21}},
        {"a VLAN that does not move on", {{2, 21, {10, 20}}, {2, 21, {10, 20}}}, {10, 20, 10, 20}, {1, 21}},
        {"a count above two", {{9, 4097, {10, 20}}}, {10, 20}, {1, 4097}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        FakeDp dp;
        std::vector<uint32_t> starts;
        size_t k = 0;
        dp.answer = [&](const fake_call_t &call, uint8_t *buf, uint32_t size) {
            EXPECT_EQ(call.opcode, 344u);
            EXPECT_EQ(call.ident, 0u) << "reading never clears";
            EXPECT_EQ(call.flags, 0x07u);
            EXPECT_EQ(size, 256u);
            // The count is both request and answer: the page before may have written 9, and the
            // next call has to ask for 2 again.
            EXPECT_EQ(kr_get_le32(buf), 2u);
            starts.push_back(kr_get_le32(buf + 4));
            if (k >= c.answers.size()) return 2;
            const Page &p = c.answers[k++];
            kr_put_le32(buf, p.n);
            kr_put_le32(buf + 4, p.next);
            for (size_t i = 0; i < p.vlans.size(); i++) {
                // A row is 15 u64 counters and the u32 VLAN at 120, so two rows give 8 + 2 * 124 =
                // 256. Each counter holds 2^32 plus its own offset: the 4294967352 of DHCP Permits
                // means offset 56. A wrong offset or a value cut to 32 bits changes the printed
                // number.
                uint8_t *row = buf + 8 + 124 * i;
                for (uint32_t o = 0; o < 120; o += 8) kr_put_le64(row + o, 0x100000000ull + o);
                kr_put_le32(row + 120, p.vlans[i]);
            }
            return 0;
        };
        const std::string out = capture_rcli([] { kr_dhcps_show_dai_stats(nullptr); });
        std::vector<uint32_t> blocks;
        for (size_t at = 0; (at = out.find("\nVlan : ", at)) != std::string::npos; at++)
            blocks.push_back((uint32_t)strtoul(out.c_str() + at + 8, nullptr, 10));
        EXPECT_EQ(blocks, c.blocks) << out;
        EXPECT_EQ(starts, c.starts);
        if (!blocks.empty()) {
            // The search starts at 1 because the output itself begins with the marker; from 0 it
            // would find the first block and leave an empty string.
            const std::string first = out.substr(0, out.find("\nVlan : ", 1));
            EXPECT_EQ(first,
                      "\nVlan : 10\n-----------\n"
                      "ARP Req Forwarded  = 4294967296\nARP Res Forwarded  = 4294967304\n"
                      "ARP Req Dropped    = 4294967312\nARP Res Dropped    = 4294967320\n"
                      "DHCP Drops         = 4294967328\nDHCP Permits       = 4294967352\n"
                      "SMAC Fails-ARP Req = 4294967376\nSMAC Fails-ARP Res = 4294967384\n"
                      "DMAC Fails-ARP Res = 4294967392\nIP Fails-ARP Req   = 4294967400\n"
                      "IP Fails-ARP Res   = 4294967408\n");
        }
    }
}

TEST(DhcpsViews, ClearAndSetSendExactlyTheirRecord)
{
    // The record is the u32 length 512 and a bitmap of 512 bytes, one bit for each of 4096 VLANs,
    // most significant bit first. VLAN 100 is byte 100 / 8 = 12 of the map and bit 100 % 8 = 4
    // from the top, 0x80 >> 4 = 0x08.
    std::vector<uint8_t> only100(516, 0);
    kr_put_le32(only100.data(), 512);
    only100[4 + 100 / 8] = 0x80 >> (100 % 8);
    // 0x64 is 100 and 65636 - 65536 = 100, so the first three cases share one record. A refused
    // argument must send nothing, and the result alone does not tell it apart: level 7 prints its
    // hint and returns 0, a missing level returns -1.
    const struct {
        int (*handler)(const char *);
        const char *args;
        int result;
        const char *printed;
        std::vector<fake_call_t> calls;
    } kCases[] = {
        {kr_dhcps_clear_dai_stats, "100", 0, "", {{342, 0, 0x02, only100}}},
        {kr_dhcps_clear_dai_stats, "0x64", 0, "", {{342, 0, 0x02, only100}}},
        {kr_dhcps_clear_dai_stats, "65636", 0, "", {{342, 0, 0x02, only100}}},   // its low 16 bits
        {kr_dhcps_clear_dai_stats, "4096", -1, "", {}},
        {kr_dhcps_clear_dai_stats, nullptr, -1, "", {}},
        {kr_dhcps_set_log_level, "6", 0, "", {{387, 0, 0x02, {6, 0, 0, 0}}}},
        {kr_dhcps_set_log_level, "0", 0, "", {{387, 0, 0x02, {0, 0, 0, 0}}}},
        {kr_dhcps_set_log_level, "7", 0, "Provide a value between 0-6\n", {}},
        {kr_dhcps_set_log_level, nullptr, -1, "", {}},
        {kr_dhcps_clear_dhcp_stats, nullptr, 0, "", {{345, 0, 0x10, {}}}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "(none)");
        FakeDp dp;
        int result = 99;
        EXPECT_EQ(capture_rcli([&] { result = c.handler(c.args); }), c.printed);
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(dp.calls.size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); i++) {
            EXPECT_EQ(dp.calls[i].opcode, c.calls[i].opcode);
            EXPECT_EQ(dp.calls[i].ident, c.calls[i].ident);
            EXPECT_EQ(dp.calls[i].flags, c.calls[i].flags);
            EXPECT_EQ(dp.calls[i].sent, c.calls[i].sent);
        }
    }
    // This global outlives the test, so it is put back to 0 for the tests that run later.
    rix_cmd_refused = 0;
}

TEST(DhcpsViews, FailedReadsPrintTheirFallbackOrNothing)
{
    FakeDp dp;
    // Every query fails with nothing written to the buffer. The filter mode has an error line,
    // while the log level and both statistics views print nothing, not even a heading.
    dp.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 2; };
    EXPECT_EQ(capture_rcli([] { kr_dhcps_show_filter_mode(nullptr); }), "Error retrieving DHCPS Filter-Mode\n");
    EXPECT_EQ(capture_rcli([] { kr_dhcps_show_log_level(nullptr); }), "");
    EXPECT_EQ(capture_rcli([] { kr_dhcps_show_dhcp_stats(nullptr); }), "");
    EXPECT_EQ(capture_rcli([] { kr_dhcps_show_dai_stats(nullptr); }), "");
}

}  // namespace
