// The port-channel, trunk, LTL map, pinning and virtual-service-domain and
// VLAN-to-segment views against a scripted data path: golden listings made
// from the format strings with hand-written records, the supervisor's pieces
// and cookies, the view bits, and what each view does when a call fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

// The view bits sit just above the 24-bit LTL in a request's identifier, so ACTUAL | 52 is
// 0x2000034. Masking with 0xFFFFFF gives the port back and masking with VIEWS gives the view. With
// neither bit set the request is for the third view, the one the word "dov" selects.
constexpr uint32_t PRIV = 0x1000000, ACTUAL = 0x2000000, VIEWS = PRIV | ACTUAL;

// One port's information record, field by field.
struct Port {
    uint8_t mode;
    uint16_t native;
    uint8_t cbl;
    uint32_t if_index;
    // Sub-groups run from 0 to 31, so 32 here, as in the dov slots, stands for no sub-group.
    uint32_t eff_sg;
    std::vector<uint32_t> dov;   // slots 0 on, the rest 32
    uint32_t pc_used;
    uint8_t bd_trunk;
    const char *name;
    uint16_t vsd;
    uint8_t vsd_type;
};

// Builds the 1044-byte answer of op 44. Fields land at fixed byte offsets in little-endian order,
// so the bytes do not depend on the host's struct layout.
void put_port(uint8_t *rec, uint32_t ltl, const Port &p)
{
    // Clearing the whole record also ends the name: the copy below takes strlen bytes and leaves
    // out the terminator.
    memset(rec, 0, 1044);
    kr_put_le32(rec + 0, ltl);
    kr_put_le32(rec + 4, p.if_index);
    rec[24] = p.mode;
    kr_put_le16(rec + 30, p.native);
    rec[588] = p.cbl;
    kr_put_le32(rec + 596, p.eff_sg);
    // All 32 slots are written, because a slot left at zero would name sub-group 0. With dov {2,
    // 3, 32, 5}, slots 0 to 3 take those values and slots 4 to 31 become 32.
    for (uint32_t i = 0; i < 32; i++) kr_put_le32(rec + 600 + 4 * i, i < p.dov.size() ? p.dov[i] : 32);
    kr_put_le32(rec + 732, p.pc_used);
    kr_put_le16(rec + 760, p.vsd);
    rec[764] = p.vsd_type;
    rec[775] = p.bd_trunk;
    memcpy(rec + 776, p.name, strlen(p.name));
}

// A channel's record of op 628 (and the same fields in op 605's layout).
struct Channel {
    // The debug dump prints these as "PC LTL", "Channel number" and "Designated SG": 561, 4 and 2
    // for table entry 0. The channel number is independent of the entry's index.
    uint32_t ltl, channel, bcast;
    std::map<uint32_t, std::vector<uint32_t>> members;   // sub-group -> members
    std::map<uint32_t, std::vector<uint32_t>> counts;    // sub-group -> pinned, vmotion, vxlan, l3vns, special
};

// The record is a row of tables with 32 words each: member counts at 12, then five count tables
// from 140 to 779, then eight member words per sub-group from 780, which end exactly at 1804. The
// pinned count of sub-group 2 is therefore at 140 + 8 = 148.
void put_pc_info(uint8_t *rec, const Channel &c)
{
    memset(rec, 0, 1804);
    kr_put_le32(rec + 0, c.ltl);
    kr_put_le32(rec + 4, c.channel);
    kr_put_le32(rec + 8, c.bcast);
    for (auto &[sg, m] : c.members) {
        kr_put_le32(rec + 12 + 4 * sg, (uint32_t)m.size());
        // All eight member words are filled by repeating the list, so {17, 18} becomes 17 18 17 18
        // 17 18 17 18. The list must not be empty, since its size is the divisor; a sub-group
        // without members is left out of the map instead.
        for (uint32_t k = 0; k < 8; k++) kr_put_le32(rec + 780 + 4 * (8 * sg + k), m[k % m.size()]);
    }
    for (auto &[sg, v] : c.counts)
        for (size_t i = 0; i < v.size(); i++) kr_put_le32(rec + 140 + 128 * i + 4 * sg, v[i]);
}

// Op 605 has the same member tables at other offsets: counts at 8, pinned counts at 136, members
// at 264, and the designated sub-group last at 1288.
void put_pce_info(uint8_t *rec, const Channel &c)
{
    memset(rec, 0, 1292);
    kr_put_le32(rec + 0, c.ltl);
    kr_put_le32(rec + 4, c.channel);
    for (auto &[sg, m] : c.members) {
        kr_put_le32(rec + 8 + 4 * sg, (uint32_t)m.size());
        for (uint32_t k = 0; k < 8; k++) kr_put_le32(rec + 264 + 4 * (8 * sg + k), m[k % m.size()]);
    }
    // This layout has room for the pinned count alone, so the other four values are dropped. Every
    // counts entry needs at least one value.
    for (auto &[sg, v] : c.counts) kr_put_le32(rec + 136 + 4 * sg, v[0]);
    kr_put_le32(rec + 1288, c.bcast);
}

// A bridge domain as op 48 reports it; its number is the key in the bds map, not a field here.
struct Bd {
    uint16_t vlan, segment;
    uint32_t encap;
};

// The fixture host. Walk: 10, 17, 18, 49 to 53 and the channels 561, 566.
struct PcDp : FakeDp {
    // Op 25 returns the first element above the one asked for, so the list must stay in ascending
    // order. Port 53 is in the walk but has no entry in ports: views reach it and then fail to
    // read its information.
    std::vector<uint32_t> walk = {10, 17, 18, 49, 50, 51, 52, 53, 561, 566};
    std::map<uint32_t, Port> ports = {
        {10, {0, 1, 0, 0, 32, {}, 0, 0, "control", 0, 0}},
        {17, {1, 7, 1, 0x1a000000, 32, {}, 0, 0, "vmnic0", 0, 0}},
        {18, {0, 10, 1, 0x1a001000, 32, {}, 0, 0, "vmnic1", 0, 0}},
        {49, {1, 1, 0, 0x1c000300, 32, {}, 0, 0, "vm1.eth0", 0, 0}},
        {50, {0, 10, 1, 0x1c000310, 2, {2, 3, 32, 5}, 561, 0, "vm2.eth0", 7, 0}},
        {51, {0, 10, 1, 0x1c000320, 32, {}, 0, 0, "vmk1", 7, 1}},
        {52, {1, 1, 1, 0x1c000330, 32, {}, 0, 1, "bdtrunk", 9, 2}},
        {561, {1, 1, 1, 0x16000000, 32, {}, 0, 0, "port-channel1", 0, 0}},
        {566, {0, 20, 1, 0x16000005, 32, {}, 0, 0, "port-channel6", 4, 5}},
    };
    // The keys are table entries, not LTLs. Entries 0 and 5 are in use, entry 3 fails through
    // failing_pc_info, and the rest answer as free.
    std::map<uint32_t, Channel> channels = {
        {0, {561, 4, 2, {{0, {17, 18}}, {2, {19}}}, {{0, {3, 1, 0, 0, 1}}, {2, {1, 0, 1, 0, 1}}}}},
        {5, {566, 99, 7, {{7, {20}}}, {{7, {0, 0, 0, 0, 0}}}}},
    };
    std::set<uint32_t> failing_pc_info = {3};
    // Domain 3 has VLAN 300 with a segment, domain 4 has VLAN 0, and domain 5 is returned by the
    // walk of op 619 although reading it with op 48 fails.
    std::map<uint32_t, Bd> bds = {{1, {1, 0, 0}}, {2, {10, 0, 0}}, {3, {300, 1, 0}}, {4, {0, 1, 1}}, {5, {0, 0, 0}}};
    // Keyed by port and by the number sent in the request. A stored 0 is a successful answer,
    // whereas a missing pair, such as port 49 with VLAN 10, makes the call fail with status 4.
    std::map<std::pair<uint32_t, uint16_t>, uint8_t> cbl = {
        {{17, 1}, 1}, {{17, 10}, 1}, {{17, 0}, 1}, {{17, 300}, 1}, {{49, 1}, 0}, {{49, 0}, 0}, {{561, 1}, 2},
        {{561, 10}, 0}, {{561, 0}, 0}, {{52, 1}, 0}, {{52, 2}, 1}, {{52, 3}, 1}, {{52, 5}, 1},
    };
    std::map<uint32_t, uint32_t> gltl = {{17, 0x1000011}, {49, 0x2000031}, {50, 0x2000032}, {52, 0},
                                         {53, 0x2000035}, {561, 0x16000000}, {566, 0x16000005}};
    // Virtual zones (op 350): id, inside, outside, drop, state, members.
    struct Zone {
        // The member count travels in one byte of the op 350 record, and the member LTLs follow
        // from offset 16.
        uint16_t id;
        uint32_t iltl, oltl;
        uint8_t drop, state;
        std::vector<uint32_t> members;
    };
    std::vector<Zone> zones = {{3, 50, 51, 1, 1, {50, 51, 60}}, {7, 0, 0, 0, 0, {}}};
    // Ports 50 and 53 are the two with the flag set. A port not listed here reads as 0, except
    // 566, whose request fails.
    std::map<uint32_t, uint32_t> mapping_flag = {{50, 1}, {52, 0}, {53, 1}};
    // Identifiers in the order they arrived, view bits included, so that tests can check both what
    // was asked and in which view.
    std::vector<uint32_t> idents_44, idents_96, idents_350;

    PcDp()
    {
        // The callback reads this object's tables at the time of each call, so a test can change
        // ports, channels or zones in mid-run and the next view sees the change.
        answer = [this](const fake_call_t &c, uint8_t *buf, uint32_t size) { return serve(c, buf, size); };
    }

    // Answers one call from the tables above. Status 0 is success, 3 is the end of a walk, 4 is an
    // element that cannot be read, and 2 is an operation the fixture does not know.
    int serve(const fake_call_t &c, uint8_t *buf, uint32_t size)
    {
        // Op 96 is the one call here whose buffer carries input, the VLAN, as well as the answer,
        // which is why its flags differ.
        EXPECT_EQ(c.flags, c.opcode == 96 ? 0x03u : 0x01u) << "op " << c.opcode;
        const uint32_t ltl = c.ident & 0xFFFFFF;
        switch (c.opcode) {
        case 25:
            // The identifier 0xFFFFFFFF starts the walk. It needs its own test because no LTL is
            // greater than it, and the comparison alone would end the walk at once.
            for (uint32_t l : walk)
                if (c.ident == 0xFFFFFFFF || l > c.ident) {
                    kr_put_le32(buf, l);
                    return 0;
                }
            return 3;
        case 44: {
            // Recorded before the lookup, so requests that fail, such as those for port 53, are in
            // the list too.
            idents_44.push_back(c.ident);
            auto p = ports.find(ltl);
            if (size != 1044 || p == ports.end()) return 4;
            // A copy, so the native VLAN chosen for one view does not stay behind in the table for
            // the next request.
            Port port = p->second;
            // Port 17's native VLAN tells the views apart.
            if (ltl == 17) port.native = (c.ident & PRIV) ? 3 : (c.ident & ACTUAL) ? 7 : 5;
            put_port(buf, ltl, port);
            return 0;
        }
        case 48: {
            auto b = bds.find(c.ident);
            if (b == bds.end() || c.ident == 5) return 4;
            memset(buf, 0, size);
            kr_put_le32(buf + 0, c.ident);
            kr_put_le16(buf + 4, b->second.vlan);
            kr_put_le32(buf + 24, b->second.encap);
            kr_put_le16(buf + 36, b->second.segment);
            return 0;
        }
        case 96: {
            idents_96.push_back(c.ident);
            EXPECT_EQ(size, 6u);
            // The request holds the VLAN in its first two bytes and the state comes back in byte
            // 2. The view bits are already masked off, so the state is the same in every view; the
            // tests tell the views apart by the recorded identifiers.
            auto s = cbl.find({ltl, kr_get_le16(buf)});
            if (s == cbl.end()) return 4;
            buf[2] = s->second;
            return 0;
        }
        case 122:
            if (ltl != 561) return 4;
            kr_put_le32(buf, 0);
            return 0;
        case 163: {
            auto g = gltl.find(ltl);
            if (g == gltl.end()) return 4;
            kr_put_le32(buf, g->second);
            return 0;
        }
        case 386:
            if (ltl != 51 && ltl != 53) return 4;
            kr_put_le32(buf, ltl == 51 ? 18 : 0);
            return 0;
        case 394:
            if (ltl != 561) return 4;
            kr_put_le32(buf, 1);
            return 0;
        case 605: {
            auto ch = channels.find(c.ident);
            if (ch == channels.end()) return 4;
            put_pce_info(buf, ch->second);
            return 0;
        }
        case 619:
            // The map is ordered by domain number, so the first key above the identifier is the
            // next domain: 0 gives 1, and 5 ends the walk.
            for (auto &[hwbd, bd] : bds)
                if (hwbd > c.ident) {
                    kr_put_le32(buf, hwbd);
                    return 0;
                }
            return 3;
        case 628: {
            // This test must come before the lookup: entry 3 is not in channels either, and would
            // otherwise be answered as a free entry with status 0.
            if (failing_pc_info.count(c.ident) != 0) return 4;
            auto ch = channels.find(c.ident);
            // Nothing is written to the buffer, so the LTL of 0 is whatever zeros the caller put
            // there before the call.
            if (ch == channels.end()) return 0;   // a free entry: LTL 0
            put_pc_info(buf, ch->second);
            return 0;
        }
        case 350: {
            idents_350.push_back(c.ident);
            for (const Zone &z : zones) {
                // Zones are searched in list order, so they must be kept in ascending order of id
                // for the walk to visit them all.
                if (z.id <= c.ident) continue;
                memset(buf, 0, size);
                kr_put_le16(buf + 0, z.id);
                kr_put_le32(buf + 4, z.iltl);
                kr_put_le32(buf + 8, z.oltl);
                buf[12] = z.drop;
                buf[13] = z.state;
                buf[14] = (uint8_t)z.members.size();
                for (size_t i = 0; i < z.members.size(); i++) kr_put_le32(buf + 16 + 4 * i, z.members[i]);
                return 0;
            }
            return 3;
        }
        case 740: {
            auto f = mapping_flag.find(ltl);
            // Port 566 fails, which is a different case from a flag of 0. For the other unlisted
            // ports the comma expression writes 0 and then yields status 0.
            if (f == mapping_flag.end()) return ltl == 566 ? 4 : (kr_put_le32(buf, 0), 0);
            kr_put_le32(buf, f->second);
            return 0;
        }
        case 739:
            if (ltl == 51) return 4;
            kr_put_le32(buf, ltl == 50 ? 1 : 0);
            return 0;
        default:
            // The test is marked as failed but the call still returns, so the view runs to its end
            // and its output can be compared as well.
            ADD_FAILURE() << "unexpected op " << c.opcode;
            return 2;
        }
    }
};

// Op 741 through the two-buffer call: (LTL, VLAN) -> status and domain name.
std::map<std::pair<uint32_t, uint32_t>, std::pair<int, const char *>> g_mappings = {
    {{50, 100}, {0, "seg-blue"}}, {{50, 200}, {4, ""}}, {{50, 4095}, {0, "seg-red"}}, {{53, 10}, {0, "bd-ten"}},
};
uint32_t g_mapping_calls = 0;

// Stands in for the two-buffer call. It is a free function without access to the test object,
// hence the global table and counter. The identifier is looked up unmasked, so the view must send
// the bare LTL without view bits.
int mapping_call(uint32_t op, uint32_t ident, uint32_t flags, void *b1, uint32_t s1, uint32_t *, void *b2, uint32_t s2,
                 uint32_t *)
{
    EXPECT_EQ(op, 741u);
    EXPECT_EQ(flags, 0x0Bu);
    EXPECT_EQ(s1, 4u);
    EXPECT_EQ(s2, 172u);
    g_mapping_calls++;
    auto m = g_mappings.find({ident, kr_get_le32(static_cast<uint8_t *>(b1))});
    // A VLAN without a mapping answers 2, while VLAN 200 of port 50 is listed with status 4;
    // neither carries a name.
    if (m == g_mappings.end()) return 2;
    auto *reply = static_cast<uint8_t *>(b2);
    memset(reply, 0xAA, s2);   // the view reads the name only
    // Clears the 129 name bytes from offset 40, so the name copied next is terminated; the filler
    // around it remains.
    memset(reply + 40, 0, 129);
    memcpy(reply + 40, m->second.second, strlen(m->second.second));
    return m->second.first;
}

class PcViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The call pointer and the two reply variables are globals that outlive a test, so
        // TearDown has to put them back or the next test would start in supervisor mode or with
        // this table.
        saved_ = rix_dpa_call2;
        rix_dpa_call2 = mapping_call;
        g_mapping_calls = 0;
    }
    void TearDown() override
    {
        rix_dpa_call2 = saved_;
        rix_rcli_fromdpa = 0;
        rix_rcli_more_output = 0;
    }
    rix_dpa_call2_fn_t saved_ = nullptr;
    // From the supervisor: the printed piece and the cookie it left.
    static std::pair<std::string, uint32_t> remote(const std::function<int()> &fn, int rc = 0)
    {
        rix_rcli_fromdpa = 1;
        // A marker value: a view that refuses its arguments does not touch the cookie, and the
        // cases for such errors expect 12345 to come back unchanged.
        rix_rcli_more_output = 12345;
        std::string out = capture_rcli([&] { EXPECT_EQ(fn(), rc); });
        rix_rcli_fromdpa = 0;
        return {out, rix_rcli_more_output};
    }
    PcDp dp_;
};

TEST_F(PcViews, GoldenListings)
{
    struct Case {
        const char *golden;
        int (*view)(const char *);
    };
    const Case cases[] = {
        {"show_pc.txt", kr_pc_table_dump},
        {"show_pc_internal.txt", kr_show_pc_internal},
        {"show_trunk.txt", kr_trunk_table_dump},
        {"show_bd_trunk.txt", kr_bd_trunk_table_dump},
        {"show_ltl_map.txt", kr_show_ltl_map},
        {"show_pinning.txt", kr_show_pinning},
        {"show_static_pinning_config.txt", kr_show_pinning_dov_cfg},
        {"show_multi_mac_capable.txt", kr_show_multi_mac_capable_interfaces},
        {"show_vsd.txt", kr_vsim_show_vsds},
        {"show_vsd_ports.txt", kr_vsim_show_vsd_ports},
        {"show_vlan_vxlan_mapping.txt", kr_show_vlan_vxlan_mapping},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        std::string out = capture_rcli([&] { EXPECT_EQ(c.view(nullptr), 0); });
        EXPECT_EQ(out, read_golden(c.golden));
    }
}

TEST_F(PcViews, PortChannelTablePagesForTheSupervisor)
{
    std::string golden = read_golden("show_pc.txt");
    // The start of entry 5's row: the search matches the line end before it, and adding 1 steps
    // over that. Everything ahead of it is the header and entry 0.
    const size_t second_row = golden.find("\n      5    ") + 1;
    // The first call: the header and entry 0, the cookie 1.
    auto [first, cookie] = remote([] { return kr_pc_table_dump(nullptr); });
    EXPECT_EQ(first, golden.substr(0, second_row));
    EXPECT_EQ(cookie, 1u);
    // An entry not in use, or whose record cannot be read, prints nothing.
    EXPECT_EQ(remote([] { return kr_pc_table_dump("1"); }), std::make_pair(std::string(), 2u));
    EXPECT_EQ(remote([] { return kr_pc_table_dump("3"); }), std::make_pair(std::string(), 4u));
    auto [fifth, next] = remote([] { return kr_pc_table_dump("5"); });
    EXPECT_EQ(fifth, golden.substr(second_row, golden.find("* denotes") - second_row));
    EXPECT_EQ(next, 6u);
    // Cookie 8: only the footnote, the cookie 0; 9 is refused.
    EXPECT_EQ(remote([] { return kr_pc_table_dump("8"); }),
              std::make_pair(std::string("* denotes a designated sub-group \n"), 0u));
    EXPECT_EQ(remote([] { return kr_pc_table_dump("9"); }, -1).first, "Invalid cookie param \n");
    // Locally a cookie changes nothing; without a channel there is no footnote.
    EXPECT_EQ(capture_rcli([] { kr_pc_table_dump("5"); }), golden);
    // Every entry now answers as free, apart from entry 3, which still fails. What must remain is
    // the first two lines of the golden listing, cut after its second line end.
    dp_.channels.clear();
    std::string empty = capture_rcli([] { kr_pc_table_dump(nullptr); });
    EXPECT_EQ(empty, golden.substr(0, golden.find('\n', golden.find('\n') + 1) + 1));
}

TEST_F(PcViews, DebugDumpListsEveryEntryAndSubGroup)
{
    std::string out = capture_rcli([] { EXPECT_EQ(kr_pc_table_debug_dump(nullptr), 0); });
    // Eight entries of 4 + 32 x 4 lines each; the unreadable ones all zeros.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 8 * (5 + 32 * 4));
    EXPECT_NE(out.find("\nPort_channel Table Entry 0\nPC LTL: 561\nChannel number: 4\nDesignated SG: 2\n"
                       "Sub-group 0\nNum ports in sub-group 0: 2\nNum ports pinned to sub-group 0: 3\n"
                       "Member LTLs for sub-group 0: 17 18 17 18 17 18 17 18 \n"),
              std::string::npos);
    EXPECT_NE(out.find("\nPort_channel Table Entry 7\nPC LTL: 0\nChannel number: 0\nDesignated SG: 0\n"
                       "Sub-group 0\nNum ports in sub-group 0: 0\nNum ports pinned to sub-group 0: 0\n"
                       "Member LTLs for sub-group 0: 0 0 0 0 0 0 0 0 \n"),
              std::string::npos);
    EXPECT_NE(out.find("Member LTLs for sub-group 2: 19 19 19 19 19 19 19 19 \n"), std::string::npos);
}

TEST_F(PcViews, TrunkViewsAskTheChosenView)
{
    struct Case {
        const char *args;
        uint32_t bits;
        uint16_t native;   // of port 17
    };
    for (const Case &c : {Case{"priv", PRIV, 3}, Case{"dov", 0, 5}, Case{"other", ACTUAL, 7}, Case{nullptr, ACTUAL, 7}}) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "none");
        // Emptied on every pass, as requests left from the previous view would fail the check of
        // the bits below.
        dp_.idents_44.clear();
        dp_.idents_96.clear();
        std::string out = capture_rcli([&] { kr_trunk_table_dump(c.args); });
        EXPECT_NE(out.find("Trunk port 17 native_vlan " + std::to_string(c.native) + " CBL 1\n"), std::string::npos);
        for (uint32_t id : dp_.idents_44) EXPECT_EQ(id & VIEWS, c.bits);
        for (uint32_t id : dp_.idents_96) EXPECT_EQ(id & VIEWS, c.bits);
    }
    // The bridge-domain trunks are asked in the resolved view, by bridge-domain number.
    dp_.idents_96.clear();
    capture_rcli([] { kr_bd_trunk_table_dump(nullptr); });
    // Port 52 is the one port whose record has bd_trunk set, so no other port may appear among
    // these requests.
    EXPECT_EQ(dp_.idents_96, (std::vector<uint32_t>{ACTUAL | 52, ACTUAL | 52, ACTUAL | 52, ACTUAL | 52}));
}

TEST_F(PcViews, TrunkTablePagesTwoCountedPortsPerCall)
{
    // Rows list the VLANs whose state is not 0. Port 561 has 2 for VLAN 1 and 0 for VLAN 10, so
    // only VLAN 1 is shown; port 49 has no such VLAN and keeps an empty second line.
    const std::string t17 = "Trunk port 17 native_vlan 7 CBL 1\nvlan(1) cbl 1, vlan(10) cbl 1, \n";
    const std::string t49 = "Trunk port 49 native_vlan 1 CBL 0\n\n";
    const std::string t561 = "Trunk port 561 native_vlan 1 CBL 1\nvlan(1) cbl 2, \n";
    struct Case {
        const char *args;
        std::string out;
        uint32_t cookie;
    };
    // 10 and 17 count; 18 and 49; 50 and 51; the bridge-domain trunk 52 does
    // not count, the unreadable 53 does, then 561; 566 and the end. Segment
    // domains of VLAN 0 are left out here.
    const Case cases[] = {
        {nullptr, t17, 17},        {"cookie 17", t49, 49},     {"cookie 49", "", 51},
        {"priv cookie 51", t561, 561}, {"cookie 561", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "none");
        EXPECT_EQ(remote([&] { return kr_trunk_table_dump(c.args); }), std::make_pair(c.out, c.cookie));
    }
    // A view word alone starts from the beginning in that view.
    auto [dov, cookie] = remote([] { return kr_trunk_table_dump("dov"); });
    EXPECT_EQ(dov, "Trunk port 17 native_vlan 5 CBL 1\nvlan(1) cbl 1, vlan(10) cbl 1, \n");
    EXPECT_EQ(cookie, 17u);
    // An empty or blank argument is refused, unlike a null one, which starts the listing.
    for (const char *bad : {"banana", "", "   "})
        EXPECT_EQ(remote([&] { return kr_trunk_table_dump(bad); }, -1).first, "Error : invalid param received \n");
    EXPECT_EQ(remote([] { return kr_trunk_table_dump("cookie"); }, -1).first, "Error : no cookie param received \n");
    EXPECT_EQ(remote([] { return kr_trunk_table_dump("priv cookie"); }, -1).first,
              "Error : no cookie param received \n");
}

TEST_F(PcViews, MultiMacCapableInterfacesForTheSupervisor)
{
    EXPECT_EQ(capture_rcli([] { EXPECT_EQ(kr_show_multi_mac_capable_interfaces("x"), -1); }), "Syntax Error\n");
    struct Case {
        const char *args;
        int rc;
        std::string out;
        uint32_t cookie;
    };
    // A call moves on by one port. Cookie 49 leads to 50, for which op 739 answers 1, so it is
    // printed. Cookie 50 leads to 51, whose request fails: nothing is printed, yet the cookie
    // becomes 51 and the listing can go on. After 566 the walk ends with a line end and cookie 0.
    const Case cases[] = {
        {nullptr, 0, "Multi-Mac Capable Interfaces\n-----------------------------\n", 10},
        {"cookie 49", 0, "50\n", 50},
        {"cookie 50", 0, "", 51},
        {"cookie 566", 0, "\n", 0},
        {"cookiex 49", 0, "50\n", 50},
        {"cookie", -1, "Error : no cookie param received\n", 12345},
        {"cookie 0", -1, "Invalid LTL\n", 12345},
        {"cook 5", -1, "Syntax Error\n", 12345},
        {"banana 5", -1, "Syntax Error\n", 12345},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "none");
        EXPECT_EQ(remote([&] { return kr_show_multi_mac_capable_interfaces(c.args); }, c.rc),
                  std::make_pair(c.out, c.cookie));
    }
}

TEST_F(PcViews, PinningViewsSkipPortsWithoutPinning)
{
    // Without uplink pinning, a port whose effective sub-group is 32 is not
    // listed; uplinks and channels never are.
    std::string out = capture_rcli([] { kr_show_pinning(nullptr); });
    std::vector<int> listed;
    // Starts after the heading and takes each following line that begins with a space; atoi skips
    // the padding and reads the LTL in the first column.
    for (size_t at = out.find('\n') + 1; at < out.size() && out[at] == ' '; at = out.find('\n', at) + 1)
        listed.push_back(atoi(out.c_str() + at));
    // Port 50 qualifies by its effective sub-group 2. Port 51 has 32 there, but op 386 gives it an
    // answer of 18; for 49 and 52 that call fails.
    EXPECT_EQ(listed, (std::vector<int>{50, 51}));
    // Backup slots are joined in order, empty ones skipped; slot 8 is not read.
    dp_.ports[50].dov = {2, 32, 32, 32, 32, 32, 32, 32, 9};
    out = capture_rcli([] { kr_show_pinning_dov_cfg(nullptr); });
    EXPECT_NE(out.find("   50   1c000310         2  \n"), std::string::npos);
    dp_.ports[50].dov = {2, 3, 4};
    out = capture_rcli([] { kr_show_pinning_dov_cfg(nullptr); });
    EXPECT_NE(out.find("   50   1c000310         2  3,4\n"), std::string::npos);
}

TEST_F(PcViews, VsdPortsForTheSupervisor)
{
    const std::string golden = read_golden("show_vsd_ports.txt");
    // Cuts one row, with its line end, out of the golden listing. The text must occur there, as
    // substr throws on a start of npos. The last row, of port 566, may have no line end, and then
    // the rest of the text is taken.
    auto row = [&](const char *start) {
        size_t at = golden.find(start);
        size_t end = golden.find('\n', at);
        return golden.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    };
    struct Case {
        const char *args;
        int rc;
        std::string out;
        uint32_t cookie;
    };
    // A call prints at most one port and leaves it as the cookie. The first one passes over 10 to
    // 49, whose domain is 0, and stops at 50.
    const Case cases[] = {
        {nullptr, 0, golden.substr(0, golden.find('\n') + 1) + row("   50 "), 50},
        {"cookie 50", 0, row("   51 "), 51},
        {"cookie 51", 0, row("   52 "), 52},
        // The unreadable 53 ends the call with itself as the cookie.
        {"cookie 52", 0, "", 53},
        // A type without a text prints no line end.
        {"cookie 53", 0, row("  566 "), 566},
        {"cookie 566", 0, "", 0},
        {"cookie", -1, "Error : no cookie param received \n", 12345},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "none");
        EXPECT_EQ(remote([&] { return kr_vsim_show_vsd_ports(c.args); }, c.rc), std::make_pair(c.out, c.cookie));
    }
}

TEST_F(PcViews, VsdListAsksForTheZoneAfterEachOne)
{
    capture_rcli([] { kr_vsim_show_vsds(nullptr); });
    // Zone 3 answers the request for 0, zone 7 the request for 3, and the request for 7 gets
    // status 3, which ends the list.
    EXPECT_EQ(dp_.idents_350, (std::vector<uint32_t>{0, 3, 7}));
    // No zone: the header alone.
    dp_.zones.clear();
    EXPECT_EQ(capture_rcli([] { kr_vsim_show_vsds(nullptr); }), " ID  Def_Act ILTL  OLTL  NMLTL  State    Member LTLs\n");
}

TEST_F(PcViews, VlanToSegmentMappingForTheSupervisor)
{
    const std::string golden = read_golden("show_vlan_vxlan_mapping.txt");
    // Port 53's information cannot be read: its mappings come without a name.
    const size_t port50 = golden.find("50"), port53 = golden.find("\n53") + 1;
    struct Case {
        const char *args;
        int rc;
        std::string out;
        uint32_t cookie;
    };
    // Joined together, the pieces give the golden listing: the heading with port 50, then port 53
    // without the closing line end, which the last call prints by itself along with cookie 0.
    const Case cases[] = {
        {nullptr, 0, golden.substr(0, port53), 50},
        {"cookie 50", 0, golden.substr(port53, golden.size() - 1 - port53), 53},
        {"cookie 53", 0, "\n", 0},
        {"cookie", -1, "Error : no cookie param received\n", 12345},
        {"cookie 0", -1, "Invalid LTL\n", 12345},
        {"cook", -1, "Syntax Error\n", 12345},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "none");
        EXPECT_EQ(remote([&] { return kr_show_vlan_vxlan_mapping(c.args); }, c.rc), std::make_pair(c.out, c.cookie));
    }
    EXPECT_GT(port50, 0u);
    // Every VLAN 1 to 4095 of a mapping port is asked; in the tool any argument is refused.
    g_mapping_calls = 0;
    capture_rcli([] { kr_show_vlan_vxlan_mapping(nullptr); });
    // Ports 50 and 53 have the mapping flag set, which makes 8190 calls. VLANs whose call fails do
    // not cut the scan short.
    EXPECT_EQ(g_mapping_calls, 2u * 4095u);
    EXPECT_EQ(capture_rcli([] { EXPECT_EQ(kr_show_vlan_vxlan_mapping("cookie 5"), -1); }), "Syntax Error\n");
}

}  // namespace
