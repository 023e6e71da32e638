// The host card views against a scripted host record: the uptime
// arithmetic, the tunnel-mode lines, the value texts, lines left out for
// failed calls, the profile table, and that show version writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

// Every u32 value the dump reads, by operation (and argument where it matters).
struct Card {
    std::map<uint32_t, uint32_t> u32 = {{50, 2},  {63, 42}, {54, 2},  {390, 1}, {391, 22}, {42, 300}, {56, 0x0302010a},
                                        {715, 0}, {409, 0}, {407, 2}, {177, 3}, {179, 4}, {717, 1},  {193, 1},
                                        {453, 5}, {640, 1}, {151, 4}, {592, 0}, {381, 90061500}};
    // Operations listed here return status 2 before anything is written, whatever value is
    // scripted for them.
    std::set<uint32_t> failing;

    int answer(const fake_call_t &c, uint8_t *buf, uint32_t size)
    {
        if (failing.count(c.opcode) != 0) return 2;
        switch (c.opcode) {
        case 284: {
            // The identifier selects the text: 0 for RIX, 1 for DOV, 2 for the system. The empty
            // middle one checks that its label is still printed.
            static const char *const texts[] = {"4.2.1", "", "host 2.2.0"};
            if (c.ident > 2) return 2;
            strcpy(reinterpret_cast<char *>(buf), texts[c.ident]);
            return 0;
        }
        case 49: case 52: case 171: case 256: case 175:
            strcpy(reinterpret_cast<char *>(buf), c.opcode == 52 ? "host-a" : "");
            return 0;
        case 61:
            // Identifier 1 asks for the physical port limit of 32; other identifiers get the
            // virtual limit of 300.
            kr_put_le32(buf, c.ident == 1 ? 32 : 300);
            return 0;
        case 75: case 153: case 399: case 547: case 548: case 549: case 401:
            memset(buf, 0, 8);
            // The last byte of the address is the low byte of the operation number, so each
            // expected line shows which call supplied it: 75 gives 4b, and 399 (0x18f) gives 8f.
            buf[0] = 0x02, buf[5] = (uint8_t)c.opcode;
            return 0;
        case 382:
            memset(buf, 0, 16);
            buf[0] = 0xfe, buf[1] = 0x80, buf[15] = 1;
            return 0;
        case 286:
            // The system record has 16-bit processor, core and socket counts at offsets 0, 2 and
            // 4, and the memory size as 64 bits at offset 8. 1 << 34 is 17179869184, which would
            // not fit in 32 bits.
            kr_put_le16(buf, 8), kr_put_le16(buf + 2, 4), kr_put_le16(buf + 4, 1), kr_put_le16(buf + 6, 0);
            kr_put_le64(buf + 8, 1ull << 34);
            return 0;
        default: {
            auto it = u32.find(c.opcode);
            if (it == u32.end()) return 2;
            if (c.opcode == 717) {
                buf[0] = (uint8_t)it->second;   // one byte into the zeroed word
                return 0;
            }
            // A buffer of less than four bytes is left untouched, though the call still reports
            // success.
            if (size >= 4) kr_put_le32(buf, it->second);
            return 0;
        }
        }
    }
};

std::string run(const std::function<void()> &fn) { return capture_stdout(fn); }

// The complete dump for an unchanged Card, compared exactly, so the order of the lines counts too.
// Op 193 supplies two of them: its value 1 gives headless "No" and heartbeat "True".
const char *const kDumpL2 =
    "Card UUID type  2: \n"
    "Card name: host-a\n"
    "Switch name: \n"
    "Switch alias: \n"
    "Switch uuid: \n"
    "Card domain: 42\n"
    "Card slot: 3\n"
    "RIX Tunnel Mode: L2 Mode\n"
    "RIX Control (AIPC) MAC: 02:00:00:00:00:4b\n"
    "RIX Packet (Inband) MAC: 02:00:00:00:00:4b\n"
    "RIX Control Agent (DPA) MAC: 02:00:00:00:00:99\n"
    "RIX SPAN MAC: 02:00:00:00:00:4b\n"
    "Primary DOV MAC : 02:00:00:00:00:8f\n"
    "Primary DOV PKT MAC : 02:00:00:00:00:23\n"
    "Primary DOV MGMT MAC : 02:00:00:00:00:24\n"
    "Standby DOV CTRL MAC : 02:00:00:00:00:25\n"
    "Management IPv4 address: 10.1.2.3\n"
    "Management IPv6 address: fe80:0000:0000:0000:0000:0000:0000:0001\n"
    "Primary L3 Control IPv4 address: 0.0.0.0\n"
    "Secondary DOV MAC : 02:00:00:00:00:91\n"
    "Secondary L3 Control IPv4 address: 0.0.0.0\n"
    "Upgrade : Completed\n"
    "Max physical ports: 32\n"
    "Max virtual ports: 300\n"
    "Card control VLAN: 3\n"
    "Card packet VLAN: 4\n"
    "Control type multicast: Yes\n"
    "Card Headless Mode : No\n"
    "       Processors: 8\n"
    "  Processor Cores: 4\n"
    "Processor Sockets: 1\n"
    "  Kernel Memory:   17179869184\n"
    "Port link-up delay: 5s\n"
    "Global UUFB: ENABLED\n"
    "Heartbeat Set: True\n"
    "PC LB Algo: destination-ip-vlan\n"
    "Datapath portset event in progress : no\n";

TEST(CardViews, DumpInLayer2AndLayer3TunnelModes)
{
    Card card;
    FakeDp dp;
    dp.answer = [&](const fake_call_t &c, uint8_t *b, uint32_t n) { return card.answer(c, b, n); };
    EXPECT_EQ(run([] { kr_card_dump(nullptr); }), kDumpL2);

    const std::string l3_lines = "RIX Tunnel Mode: L3 Mode\nL3 Ctrl Index: 22\nL3 Ctrl VLAN: 300\n";
    // The answer lambda holds card by reference, so changing it here takes effect on the next
    // dump. Mode 3 is L3, where the default 1 was L2.
    card.u32[390] = 3;
    std::string l3 = run([] { kr_card_dump(nullptr); });
    EXPECT_NE(l3.find(l3_lines), std::string::npos) << l3;
    // The VLAN is the control port's resolved native VLAN.
    bool asked = false;
    // The identifier must be index 22 from op 391 with bit 25 set. The scripted op 42 returns 300
    // for any identifier, so the printed VLAN alone would not show a wrong one.
    for (const fake_call_t &c : dp.calls) asked = asked || (c.opcode == 42 && c.ident == ((1u << 25) | 22));
    EXPECT_TRUE(asked);

    // A failed call removes only its line; the system record its four.
    card.failing = {391, 286, 52};
    l3 = run([] { kr_card_dump(nullptr); });
    // Without op 391 the index line is gone, but the VLAN line stays because op 42 is still asked
    // and answers.
    EXPECT_NE(l3.find("RIX Tunnel Mode: L3 Mode\nL3 Ctrl VLAN: 300\n"), std::string::npos) << l3;
    EXPECT_EQ(l3.find("Processor"), std::string::npos);
    EXPECT_EQ(l3.find("Card name"), std::string::npos);

    card.failing = {50};
    // Op 50 decides whether the dump goes on at all: if it fails, one message replaces every line.
    EXPECT_EQ(run([] { kr_card_dump(nullptr); }), "kr_card_dmp: card API is not working\n");
}

TEST(CardViews, ValueTexts)
{
    // Each case changes one value. For op 151 the names run from 1 to 20, so 0 and 21 test both
    // sides of the range; op 54 with 0 gives slot 1.
    struct Case {
        uint32_t op, value;
        const char *line;
    } cases[] = {
        {151, 0, "PC LB Algo: Unknown\n"},           {151, 21, "PC LB Algo: Unknown\n"},
        {151, 1, "PC LB Algo: destination-mac\n"},   {151, 20, "PC LB Algo: source-virtual-port-id\n"},
        {151, 13, "PC LB Algo: dest-ip-port-vlan\n"}, {407, 0, "Upgrade : Default\n"},
        {407, 3, "Upgrade : Aborted\n"},              {407, 4, "Upgrade : Unknown\n"},
        {193, 0, "Card Headless Mode : Yes\n"},       {193, 2, "Heartbeat Set: False\n"},
        {717, 0, "Control type multicast: No\n"},     {592, 7, "Datapath portset event in progress : yes\n"},
        {640, 0, "Global UUFB: DISABLED\n"},          {54, 0, "Card slot: 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // A new Card in each pass keeps an earlier case's value from leaking into the next.
        Card card;
        card.u32[c.op] = c.value;
        FakeDp dp;
        dp.answer = [&](const fake_call_t &call, uint8_t *b, uint32_t n) { return card.answer(call, b, n); };
        std::string out = run([] { kr_card_dump(nullptr); });
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

TEST(CardViews, UptimeVersionsAndProfiles)
{
    Card card;
    FakeDp dp;
    dp.answer = [&](const fake_call_t &c, uint8_t *b, uint32_t n) { return card.answer(c, b, n); };
    // 90061500 is in milliseconds: 90061 seconds are 25 hours (90000), 1 minute and 1 second.
    // Hours run past 24 and the parts are not padded with zeros.
    EXPECT_EQ(run([] { kr_show_dov_uptime(nullptr); }), "DOV uptime (Hrs:Min:Sec): (25:1:1)\n");
    card.failing = {381};
    EXPECT_EQ(run([] { kr_show_dov_uptime(nullptr); }), "");

    // The three version texts, and nothing written to the in-band entries.
    dp.calls.clear();
    card.failing = {};
    EXPECT_EQ(run([] { kr_card_version(nullptr); }), "RIX Version: 4.2.1\nDOV Version: \nSystem Version: host 2.2.0\n");
    // Any other operation in the recorded calls, a write included, fails here.
    for (const fake_call_t &c : dp.calls) EXPECT_EQ(c.opcode, 284u);

    // Two profiles; a failed read of the records prints nothing at all.
    uint8_t profiles[1200] = {};
    // Two records of 600 bytes each: the name at 0, six 32-bit values from 64, and the tagged VLAN
    // text at 88 (64 + 6 x 4). The array starts zeroed, so the second record has no tagged VLANs.
    strcpy(reinterpret_cast<char *>(profiles), "uplink-trunk");
    const uint32_t a[] = {7, 1, 1, 1, 1, 9000};   // id, VLAN, duplex, speed, mode, MTU
    for (int i = 0; i < 6; i++) kr_put_le32(profiles + 64 + 4 * i, a[i]);
    strcpy(reinterpret_cast<char *>(profiles + 88), "10,20-30");
    strcpy(reinterpret_cast<char *>(profiles + 600), "vm-access");
    // Duplex 2 prints as Half and mode 0 as Access, while speed 99 has no name and prints as
    // Invalid.
    const uint32_t b[] = {8, 10, 2, 99, 0, 1500};
    for (int i = 0; i < 6; i++) kr_put_le32(profiles + 664 + 4 * i, b[i]);
    bool fail_data = false;
    dp.answer = [&](const fake_call_t &c, uint8_t *buf, uint32_t n) {
        if (c.opcode == 300) return kr_put_le32(buf, 2), 0;
        if (c.opcode == 301) {
            // The requested size must be exactly two records, 2 x 600 = 1200, which ties the read
            // to the count returned by op 300.
            if (fail_data || n != sizeof profiles) return 2;
            memcpy(buf, profiles, n);
            return 0;
        }
        return 2;
    };
    EXPECT_EQ(run([] { kr_show_system_profile(nullptr); }),
              "Name                  ID  VLAN   MTU  Mode     Duplex Speed   Tagged VLANs\n"
              "uplink-trunk           7     1   9000  Trunk    Full   Auto    10,20-30\n"
              "vm-access              8    10   1500  Access   Half   Invalid \n");
    fail_data = true;
    // The count still succeeds here, so the empty output shows that the heading waits until the
    // records have been read.
    EXPECT_EQ(run([] { kr_show_system_profile(nullptr); }), "");
}

}  // namespace
