// The host port and port statistics views against a scripted data path of
// ten ports: golden listings, the supervisor's pieces and cookies, the
// port-channel sums, and what each view does when a call fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

// Counters as the views show them; every other u64 of the record holds
// 0x7777... so that a read at a wrong offset shows.
struct Counters {
    uint64_t rx, rx_ucast, rx_bcast, rx_mcast, rx_bytes, rx_drop;
    uint64_t tx, tx_ucast, tx_bcast, tx_mcast, tx_bytes, tx_drop, tx_flood;
};

void put_counters(uint8_t *rec, const Counters &c)
{
    for (size_t o = 0; o < 184; o += 8) kr_put_le64(rec + o, 0x7777777777777777ull);
    const std::pair<size_t, uint64_t> fields[] = {
        {0, c.rx},        {8, c.rx_ucast},  {16, c.rx_bcast},  {24, c.rx_mcast}, {32, c.rx_bytes},
        {64, c.rx_drop},  {88, c.tx},       {96, c.tx_ucast},  {104, c.tx_bcast}, {112, c.tx_mcast},
        {120, c.tx_bytes}, {152, c.tx_drop}, {160, c.tx_flood},
    };
    for (auto &f : fields) kr_put_le64(rec + f.first, f.second);
}

// The host port record, field by field.
struct PdPort {
    uint32_t kind, port_id, dvport, ns, nn, link, duplex, speed;
    const char *pg;
    uint32_t attach, offload;
    const char *client;
    std::vector<int> vlans;
};

// The record is packed: the client name from 12, the port group name from 76, u32 fields from the
// odd offset 157 and a VLAN bitmap from 193 to the end, 193 + 4096 / 8 = 705. The names are copied
// without their terminator, which the zeroing of the record supplies.
void put_pd_port(uint8_t *rec, uint32_t ltl, const PdPort &p)
{
    memset(rec, 0, 705);
    kr_put_le32(rec + 0, p.kind);
    kr_put_le32(rec + 4, p.port_id);
    kr_put_le32(rec + 8, ltl);
    memcpy(rec + 12, p.client, strlen(p.client));
    memcpy(rec + 76, p.pg, strlen(p.pg));
    kr_put_le32(rec + 157, p.dvport);
    kr_put_le32(rec + 161, p.attach);
    kr_put_le32(rec + 165, p.ns);
    kr_put_le32(rec + 169, p.nn);
    kr_put_le32(rec + 173, 1);   // morrin-wadu: not shown
    kr_put_le32(rec + 177, p.duplex);
    kr_put_le32(rec + 181, p.speed);
    kr_put_le32(rec + 185, p.link);
    kr_put_le32(rec + 189, p.offload);
    // The least significant bit comes first in each byte. VLAN 127 is byte 8 * 1 + 63 / 8 = 15 of
    // the map, bit 7; VLAN 4094 is byte 511, bit 6.
    for (int v : p.vlans) rec[193 + 8 * (v / 64) + (v % 64) / 8] |= (uint8_t)(1u << (v % 8));
}

// Op 122 turns the LTL of a port channel into this index, and op 120 takes the index, not the LTL,
// as its ident.
constexpr uint32_t PC_INDEX_561 = 0;
constexpr uint32_t PC_INDEX_563 = 2;

// The fixture host. Walk: 17, 18, 20, 21, 22, 49, 50 and the port channels
// 561 (members 20 in sub-group 0, 21 and 22 in sub-group 3), 562 (its entry
// index cannot be read) and 563 (its members cannot be read). The counters
// of 22 cannot be read, nor the port record of 50.
struct HostDp : FakeDp {
    std::vector<uint32_t> walk = {17, 18, 20, 21, 22, 49, 50, 561, 562, 563};
    // The packet counts of 49 and the received bytes of 17 need more than 32 bits. 50 has readable
    // counters but no readable name. 561 has counts of its own, rx_ucast 100 and tx_flood 1,
    // besides those of its members.
    std::map<uint32_t, Counters> counters = {
        {17, {1000, 900, 60, 40, 1500000000000, 3, 2000, 1800, 150, 50, 3000000, 4, 7}},
        {18, {0, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0}},
        {20, {10, 10, 0, 0, 640, 0, 5, 5, 0, 0, 320, 0, 0}},
        {21, {1, 0, 0, 1, 0, 1, 2, 0, 2, 0, 0, 1, 2}},
        {49, {123456789012, 123456789000, 12, 0, 9876543210987, 0, 42, 40, 0, 2, 4200, 0, 1}},
        {50, {5, 5, 0, 0, 500, 0, 0, 0, 0, 0, 0, 0, 0}},
        {561, {0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {562, {}},
        {563, {}},
    };
    std::map<uint32_t, std::pair<uint8_t, const char *>> info = {
        {17, {1, "vmnic0"}}, {18, {1, "vmnic1"}}, {20, {1, "vmnic3"}}, {21, {1, "vmnic4"}}, {22, {1, "vmnic5"}},
        {49, {2, "vm1.eth0"}}, {561, {3, "port-channel1"}}, {562, {3, "port-channel2"}}, {563, {3, "port-channel3"}},
    };
    // 20 and 22 have no entry, so op 428 fails for them and the port tables pass over them. 21
    // holds both ends of the VLAN map, 0 and 4095.
    std::map<uint32_t, PdPort> pd = {
        {17, {1, 0x04000010, 0x20, 1, 0, 1, 2, 10000, "uplink-pg", 0, 1, "vmnic0", {1, 10, 11, 12, 64, 127, 4094}}},
        {18, {1, 0x04000011, 0, 0, 1, 2, 1, 1000, "uplink-pg", 0, 0, "vmnic1", {}}},
        {21, {9, 0x04000013, 0x7fffffff, 0, 0, 3, 0, 0, "", 9, 2, "vmnic4", {0, 4095}}},
        {49, {2, 0x0400002a, 0x31, 1, 1, 1, 0, 0, "VM Network", 5, 0, "vm1.eth0", {}}},
        {50, {2, 0x0400002b, 0, 0, 0, 2, 0, 0, "a-port-group-name-longer-than-fifteen", 1, 0, "vm2.eth0", {}}},
    };
    // 49 has a type, yet the view must not ask for it: serve checks that op 580 stays within 17 to
    // 48. 21 has none, so its query fails.
    std::map<uint32_t, uint32_t> channel_type = {{17, 2}, {18, 0}, {20, 7}, {22, 5}, {49, 1}};
    std::set<uint32_t> idents_of_44;

    HostDp()
    {
        answer = [this](const fake_call_t &c, uint8_t *buf, uint32_t size) { return serve(c, buf, size); };
    }

    int serve(const fake_call_t &c, uint8_t *buf, uint32_t size)
    {
        // Both checks run on every call: flags 0x10 go with the clearing op 647 and 0x01 with the
        // rest, and the record must arrive zeroed in its full size, so that leftovers of the
        // previous port cannot pass for an answer.
        EXPECT_EQ(c.flags, c.opcode == 647 ? 0x10u : 0x01u) << "op " << c.opcode;
        EXPECT_EQ(c.sent, std::vector<uint8_t>(size, 0)) << "op " << c.opcode << ": a zeroed record";
        switch (c.opcode) {
        case 25:
            for (uint32_t l : walk)
                if (c.ident == 0xFFFFFFFF || l > c.ident) {
                    kr_put_le32(buf, l);
                    return 0;
                }
            return 3;
        case 44: {
            idents_of_44.insert(c.ident);
            // The top byte of the ident is not part of the LTL and is masked off for the lookup.
            // The set keeps the whole ident, and ListingsMatchGoldens checks there that the top
            // byte is 2.
            auto i = info.find(c.ident & 0xFFFFFF);
            if (size != 1044 || i == info.end()) return 4;
            buf[25] = i->second.first;
            memcpy(buf + 776, i->second.second, strlen(i->second.second));
            return 0;
        }
        case 45: {
            auto i = counters.find(c.ident);
            if (size != 184 || i == counters.end()) return 4;
            put_counters(buf, i->second);
            return 0;
        }
        case 122:
            // 562 gets status 4 and no index; 563 gets index 2, which op 120 then refuses. The two
            // port channels thus fail at different steps.
            if (c.ident == 561) kr_put_le32(buf, PC_INDEX_561);
            if (c.ident == 563) kr_put_le32(buf, PC_INDEX_563);
            return c.ident == 561 || c.ident == 563 ? 0 : 4;
        case 120:
            // The 1280 bytes are 32 u32 counts, from 128 the members as 32 sub-groups of 8 u32,
            // and from 1152 another 32 u32 counts. Sub-group 3 starts at 128 + 32 * 3 = 224.
            if (c.ident != PC_INDEX_561 || size != 1280) return 4;
            kr_put_le32(buf + 4 * 0, 1);
            kr_put_le32(buf + 4 * 3, 2);
            for (size_t i = 0; i < 32 * 8; i++) kr_put_le32(buf + 128 + 4 * i, 49);   // beyond the counts: never read
            kr_put_le32(buf + 128 + 32 * 0, 20);
            kr_put_le32(buf + 128 + 32 * 3, 21);
            kr_put_le32(buf + 128 + 32 * 3 + 4, 22);
            for (size_t i = 0; i < 32; i++) kr_put_le32(buf + 1152 + 4 * i, 3);   // pinned counts: no members
            return 0;
        case 428: {
            auto i = pd.find(c.ident);
            // An unknown port fails with all bits set, -1 as an int, where the other ops here fail
            // with small positive numbers.
            if (size != 705 || i == pd.end()) return (int)0xFFFFFFFF;
            put_pd_port(buf, c.ident, i->second);
            return 0;
        }
        case 580: {
            EXPECT_TRUE(c.ident >= 17 && c.ident <= 48) << "channel type of LTL " << c.ident;
            auto i = channel_type.find(c.ident);
            if (i == channel_type.end()) return 4;
            kr_put_le32(buf, i->second);
            return 0;
        }
        default:
            ADD_FAILURE() << "unexpected op " << c.opcode;
            return 2;
        }
    }
};

// Runs 'view' with 'args' from a tool (standard output through the output
// rule's buffer-less form) or, with 'remote', as a supervisor's call.
std::string run(int (*view)(const char *), const char *args, bool remote = false, int *result = nullptr)
{
    // The flag is global, so it is set before the view runs and cleared after the capture; left at
    // 1, it would make a later direct call count as the supervisor's.
    rix_rcli_fromdpa = remote ? 1 : 0;
    std::string out = capture_rcli([&] {
        int r = view(args);
        if (result != nullptr) *result = r;
    });
    rix_rcli_fromdpa = 0;
    return out;
}

class HostPortViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Printed times depend on the zone, so it is pinned before each test, and tzset makes the
        // C library take up the change. LocalCtimeDropsTheYear leaves another zone behind.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // The cookie is global as well; without this reset the check for 0 in ListingsMatchGoldens
    // could see the value of an earlier test.
    void TearDown() override { rix_rcli_more_output = 0; }
};

TEST_F(HostPortViews, ListingsMatchGoldens)
{
    struct Case {
        const char *golden;
        int (*view)(const char *);
    };
    const Case cases[] = {
        {"show_stats.txt", kr_porttable_print_stats},
        {"show_packets.txt", kr_porttable_print_packet_stats},
        {"show_pd_port.txt", kr_show_dravik_port_table},
        {"show_pd_port_vlans.txt", kr_show_dravik_port_vlan_table},
        {"show_channel_type.txt", kr_show_channel_type},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        HostDp dp;
        // -7 is a result that no case expects, so a result that was not stored cannot pass for 0.
        int result = -7;
        std::string out = run(c.view, nullptr, false, &result);
        EXPECT_EQ(out, read_golden(c.golden));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(rix_rcli_more_output, 0u) << "a tool leaves the cookie alone";
        // Every port record is asked for the resolved settings.
        for (uint32_t ident : dp.idents_of_44) EXPECT_EQ(ident >> 24, 2u) << ident;
    }
}

TEST_F(HostPortViews, VlanTableReadsUplinksOnly)
{
    HostDp dp;
    run(kr_show_dravik_port_vlan_table, nullptr);
    // The fixture has port records for 49 and 50, so a stray query for them would succeed; the
    // recorded idents are what reveals it.
    for (const fake_call_t &c : dp.calls)
        if (c.opcode == 428) {
            EXPECT_TRUE(c.ident >= 17 && c.ident <= 48) << c.ident;
        }
}

// The supervisor's pieces: show stats two reported ports per call (a port
// whose counters cannot be read counts, a skipped one does not), the port
// tables one port; put together they give the tool's listing.
TEST_F(HostPortViews, SupervisorPiecesAndCookies)
{
    struct Case {
        const char *name;
        int (*view)(const char *);
        std::string (*next_args)(uint32_t cookie);
        std::vector<uint32_t> cookies;   // after each call
        const char *golden;
        const char *footer;              // printed after every piece
    };
    // show stats takes the bare cookie as its argument, the port tables want the word cookie in
    // front of it.
    auto number = [](uint32_t cookie) { return std::to_string(cookie); };
    auto cookie_word = [](uint32_t cookie) { return "cookie " + std::to_string(cookie); };
    const char *pd_footer = "\n NS = Notify Sent, NN = Notify Needed\n Flags: V == VXLAN Offload\n";
    // The first calls of show stats cover 17 and 18, 20 and 21, then 22 and 49, where 22 uses up a
    // place although its counters fail. The port tables step over 20 and 22, which have no port
    // record, so 21 follows 18 and 49 follows 21. The VLAN table has nothing after 21. Cookie 0
    // means that nothing is left to fetch.
    const Case cases[] = {
        {"show stats", kr_porttable_print_stats, +number, {18, 21, 49, 0}, "show_stats.txt", ""},
        {"show pd-port", kr_show_dravik_port_table, +cookie_word, {17, 18, 21, 49, 50, 0}, "show_pd_port.txt", pd_footer},
        {"show pd-port vlans", kr_show_dravik_port_vlan_table, +cookie_word, {17, 18, 21, 0}, "show_pd_port_vlans.txt",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostDp dp;
        std::string joined;
        std::string args;
        for (size_t i = 0; i < c.cookies.size(); i++) {
            SCOPED_TRACE("call " + std::to_string(i));
            int result = -7;
            // The first call passes no argument and starts the listing; each later one passes the
            // cookie that the call before it left in the global.
            std::string piece = run(c.view, i == 0 ? nullptr : args.c_str(), true, &result);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(rix_rcli_more_output, c.cookies[i]);
            size_t footer = strlen(c.footer);
            // A piece shorter than the footer would make the unsigned subtraction below wrap
            // around.
            ASSERT_GE(piece.size(), footer);
            EXPECT_EQ(piece.substr(piece.size() - footer), c.footer);
            // Each piece ends with the footer, but the tool prints it once, so it is cut from the
            // pieces and added back a single time for the comparison.
            joined += piece.substr(0, piece.size() - footer);
            args = c.next_args(rix_rcli_more_output);
        }
        std::string golden = read_golden(c.golden);
        ASSERT_GE(golden.size(), strlen(c.footer));
        EXPECT_EQ(joined + c.footer, golden);
    }
}

TEST_F(HostPortViews, SupervisorCookieForms)
{
    const std::string pd_heading = read_golden("show_pd_port.txt").substr(0, read_golden("show_pd_port.txt").find('\n') + 1);
    struct Case {
        const char *args;
        int result;
        const char *starts_with;   // null: the whole output is 'exact'
        const char *exact;
        uint32_t cookie;
    };
    // 0xFFFFFFFF is the start value of the walk, so heading and port 17 come as in a first call.
    // After 20 the next port with a record is 21, and no heading is printed. A missing number is
    // refused and leaves the cookie at the 99 set before the call. After 563 nothing follows, so
    // the footer comes alone with cookie 0.
    const Case cases[] = {
        {"cookie 0xFFFFFFFF", 0, pd_heading.c_str(), nullptr, 17},
        {"cookie 20", 0, "21  ", nullptr, 21},
        {"cookie", -1, nullptr, "Error : no cookie param received \n", 99},
        {"cookie   ", -1, nullptr, "Error : no cookie param received \n", 99},
        {"cookie 563", 0, nullptr, "\n NS = Notify Sent, NN = Notify Needed\n Flags: V == VXLAN Offload\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        HostDp dp;
        rix_rcli_more_output = 99;
        int result = 0;
        std::string out = run(kr_show_dravik_port_table, c.args, true, &result);
        EXPECT_EQ(result, c.result);
        if (c.exact != nullptr) {
            EXPECT_EQ(out, c.exact);
        }
        if (c.starts_with != nullptr) {
            EXPECT_EQ(out.rfind(c.starts_with, 0), 0u) << out;
        }
        EXPECT_EQ(rix_rcli_more_output, c.cookie);
    }
    // A tool reads no cookie: the whole table from the start.
    HostDp dp;
    EXPECT_EQ(run(kr_show_dravik_port_table, "cookie 20"), read_golden("show_pd_port.txt"));
    EXPECT_EQ(run(kr_show_dravik_port_vlan_table, "cookie"), read_golden("show_pd_port_vlans.txt"));
}

TEST_F(HostPortViews, StatsWithoutPortsAndWithFailures)
{
    {
        HostDp dp;
        dp.walk.clear();
        EXPECT_EQ(run(kr_porttable_print_stats, nullptr),
                  "  LTL  Received        Bytes      Sent        Bytes   Txflood    Rxdrop    Txdrop  Name\n\n");
        EXPECT_EQ(run(kr_porttable_print_stats, "5", true), "\n") << "the last call: no heading, an empty line";
        EXPECT_EQ(rix_rcli_more_output, 0u);
        EXPECT_EQ(run(kr_show_channel_type, nullptr), "");
    }
    {
        // The port channel's own counters show when its members cannot be read.
        HostDp dp;
        // Member 22 has no counters in the fixture, so after the two erasures none of the three
        // members can be read.
        dp.walk = {561};
        dp.counters.erase(20);
        dp.counters.erase(21);
        EXPECT_EQ(run(kr_porttable_print_packet_stats, nullptr),
                  "  LTL   RxUcast   TxUcast   RxMcast   TxMcast   RxBcast   TxBcast   Txflood    Rxdrop    Txdrop  Name\n"
                  "  561       100         0         0         0         0         0         1         0         0  "
                  "port-channel1\n\n");
    }
    {
        // A failed port record: an empty name, and a port channel then
        // counts as a plain port.
        HostDp dp;
        dp.walk = {17, 561};
        // The kind byte is part of the port record, so 561 is not recognised as a port channel.
        // The counters of its members are still readable, but the row keeps 0 for TxUcast, where
        // adding member 20 would bring 5.
        dp.info.clear();
        EXPECT_EQ(run(kr_porttable_print_packet_stats, nullptr),
                  "  LTL   RxUcast   TxUcast   RxMcast   TxMcast   RxBcast   TxBcast   Txflood    Rxdrop    Txdrop  Name\n"
                  "   17       900      1800        40        50        60       150         7         3         4  \n"
                  "  561       100         0         0         0         0         0         1         0         0  \n\n");
    }
}

TEST_F(HostPortViews, HeadroomForms)
{
    struct Case {
        const char *args;
        int status;
        int result;
        const char *out;
    };
    // The failing case gets 128 in its buffer as well, so its message shows that the view goes by
    // the status. It still returns 0; the missing argument gives -1 and must send no call.
    const Case cases[] = {
        {"0x32", 0, 0, "Headroom for ltl 50 is (128)\n"},
        {"50", 1, 0, "Failed to get headroom for ltl 50\n"},
        {nullptr, 0, -1, "kr_show_headroom: Usage: rixdebug show headroom <ltl> \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "no argument");
        FakeDp dp;
        dp.answer = [&c](const fake_call_t &call, uint8_t *buf, uint32_t size) {
            EXPECT_EQ(call.opcode, 758u);
            EXPECT_EQ(call.ident, 50u);
            EXPECT_EQ(call.flags, 1u);
            EXPECT_EQ(size, 4u);
            kr_put_le32(buf, 128);
            return c.status;
        };
        int result = -7;
        EXPECT_EQ(run(kr_show_headroom, c.args, false, &result), c.out);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(dp.calls.size(), c.args != nullptr ? 1u : 0u);
    }
}

// The drop record: eight u64 counters, the u32 clearing time and eight u32
// last-drop times, 0 meaning never.
void put_pd_pktstats(uint8_t *rec)
{
    // The last pair tests the widths: 8 + 2^40 needs more than 32 bits, and 4294967295 would be -1
    // as a signed 32-bit time. Eight u64 end at 64, where the clearing time sits, and the
    // last-drop times fill 68 to 100.
    const uint64_t drops[] = {1, 2, 3, 4, 5, 6, 7, 8 + (1ull << 40)};
    const uint32_t last[] = {1700000000, 0, 1700003661, 0, 0, 1709251200, 0, 4294967295u};
    for (size_t i = 0; i < 8; i++) {
        kr_put_le64(rec + 8 * i, drops[i]);
        kr_put_le32(rec + 68 + 4 * i, last[i]);
    }
    kr_put_le32(rec + 64, 1699999999);
}

TEST_F(HostPortViews, PlatformPacketStats)
{
    {
        FakeDp dp;
        dp.answer = [](const fake_call_t &c, uint8_t *buf, uint32_t size) {
            EXPECT_EQ(c.opcode, 646u);
            EXPECT_EQ(c.flags, 1u);
            EXPECT_EQ(c.sent, std::vector<uint8_t>(100, 0));
            EXPECT_EQ(size, 100u);
            put_pd_pktstats(buf);
            return 0;
        };
        int result = -7;
        EXPECT_EQ(run(kr_show_pd_pktstats, nullptr, false, &result), read_golden("show_pd_packet_stats.txt"));
        EXPECT_EQ(result, 0);
    }
    {
        FakeDp dp;
        dp.answer = [](const fake_call_t &, uint8_t *buf, uint32_t) {
            // A full record comes with a failing status: the view must print none of it and hand
            // the status back as its result.
            put_pd_pktstats(buf);
            return 1;
        };
        int result = -7;
        EXPECT_EQ(run(kr_show_pd_pktstats, nullptr, false, &result), "");
        EXPECT_EQ(result, 1);
    }
    {
        // Never cleared, never dropped.
        FakeDp dp;
        std::string out = run(kr_show_pd_pktstats, nullptr);
        EXPECT_EQ(out.substr(0, out.find('\n') + 1), "Last time stats were cleared: Never               \n");
        EXPECT_NE(out.find(" RX  Other                                   0                Never\n"), std::string::npos) << out;
    }
    {
        FakeDp dp;
        // The clearing call fails and the output is still just the message, so that line says what
        // was asked for, not that it worked.
        dp.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 2; };
        EXPECT_EQ(run(kr_clear_pd_pktstats, nullptr), "Clearing Platform Dependent Packet Stats\n");
        ASSERT_EQ(dp.calls.size(), 1u);
        EXPECT_EQ(dp.calls[0].opcode, 647u);
        EXPECT_EQ(dp.calls[0].flags, 0x10u);
        EXPECT_TRUE(dp.calls[0].sent.empty());
    }
}

TEST_F(HostPortViews, LocalCtimeDropsTheYear)
{
    char buf[KR_LOCAL_CTIME_SIZE];
    // The text is 19 characters long. With this filler, the loop below proves that the rest of the
    // buffer is zeroed, with neither old bytes nor a year left in it.
    memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(kr_local_ctime(1700000000, buf), "Tue Nov 14 22:13:20");
    for (size_t i = 19; i < sizeof buf; i++) EXPECT_EQ(buf[i], '\0') << i;
    EXPECT_STREQ(kr_local_ctime(0, buf), "Thu Jan  1 00:00:00");
    EXPECT_EQ(kr_local_ctime(5, nullptr), nullptr);
    // EST5 is five hours behind UTC, so 22:13:20 becomes 17:13:20.
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_STREQ(kr_local_ctime(1700000000, buf), "Tue Nov 14 17:13:20") << "local time";
}

}  // namespace
