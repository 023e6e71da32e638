// The bridge-domain and MAC table views against scripted bridge domains:
// the block layout (ten-port groups, multicast groups, segment headings), the
// entry rows of every flag kind and age rule, the slot listing, the counts,
// and the supervisor's pieces, also of a bridge domain too big for one.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

// One scripted MAC table entry. The defaults make a static one (flags 0x01) last seen at 90;
// put_entry writes a fixed current time of 100, so a dynamic entry left at 90 shows age 10.
struct Entry {
    uint32_t ltl;
    uint8_t mac5;   // last byte of 02:00:00:00:00:xx
    uint8_t flags = 0x01;
    uint32_t last_seen = 90, pvlan = 0, remote = 0;
    uint8_t dsn = 0;
    // Op 573 sorts by this and reports it; op 15 leaves it out of its reply, so tests of the
    // per-domain tables can keep the default.
    uint32_t slot = 0;
};

// One scripted bridge domain. With segment 0 it is found by VLAN; with segment nonzero the VLAN
// lookups skip it and it is found by segid instead. Keep ports and group member lists ascending,
// because the walks return the first value greater than the cursor.
struct Bd {
    uint16_t vlan = 0;
    uint32_t swbd = 0, segid = 0, group = 0, encap = 1, flood = 0, dr = 0, multi = 0;
    uint16_t segment = 0;
    uint8_t mode = 0, features = 0, vtep_dsn = 0, mac_dsn = 0;
    std::string name;
    std::vector<uint32_t> ports;
    std::vector<Entry> entries;
    std::map<uint32_t, std::vector<uint32_t>> groups;   // group -> members (0: all groups)
};

// The whole scripted switch, keyed by bridge domain number. The map's ascending order is what lets
// op 619 find the next number with upper_bound.
struct Bds {
    std::map<uint32_t, Bd> bds;
    uint8_t psec_flags = 0;   // of every port
    bool psec_timeout = true;

    const Bd *by_vlan(uint16_t v) const
    {
        // Segment domains keep vlan 0 by default, so they are passed over here rather than matched
        // by accident. The returned pointer refers to the map's own element, which number()
        // depends on.
        for (auto &[n, b] : bds)
            if (b.vlan == v && b.segment == 0) return &b;
        return nullptr;
    }
    uint32_t number(const Bd *b) const
    {
        // Compares addresses, not contents, so b must point into this map; a copy of a Bd gives 0.
        // Zero also means "not found", which is why scripted numbers start above it.
        for (auto &[n, x] : bds)
            if (&x == b) return n;
        return 0;
    }

    int answer1(const fake_call_t &c, uint8_t *buf, uint32_t)
    {
        // Answers one call of the single-buffer form. Status 0 means the answer is in buf, 3 ends
        // a walk or reports no match, 4 is an unknown bridge domain and 2 an unknown operation.
        // The buffer size is not checked, so a caller must provide the full record, for example
        // 172 bytes for op 48.
        switch (c.opcode) {
        case 2: case 617:
            kr_put_le32(buf, (uint32_t)bds.size());
            return 0;
        case 8: case 10: case 11: case 13: {
            auto it = bds.find(c.ident);
            if (it == bds.end()) return 4;
            const uint32_t v[] = {(uint32_t)it->second.ports.size(), (uint32_t)it->second.entries.size(), 4096, 300};
            // Picks the answer by operation: 8 gives the port count, 10 the entry count (10 - 9 =
            // 1), 11 the maximum of 4096 (11 - 9 = 2) and 13 the timeout of 300.
            kr_put_le32(buf, v[c.opcode == 8 ? 0 : c.opcode == 13 ? 3 : c.opcode - 9]);
            return 0;
        }
        case 9: {
            auto it = bds.find(c.ident);
            if (it == bds.end()) return 4;
            // The buffer is both cursor and result: it arrives with the previous port and leaves
            // with the next. 0xFFFFFFFF starts the walk, so for ports 17 and 49 the answers are
            // 17, then 49, then status 3.
            const uint32_t prev = kr_get_le32(buf);
            for (uint32_t p : it->second.ports)
                if (prev == 0xFFFFFFFF || p > prev) return kr_put_le32(buf, p), 0;
            return 3;
        }
        case 44:
            memset(buf, 0, 1044);
            // The name uses only the low 24 bits, so port 49 is "dev49" whatever the top byte of
            // the identifier holds.
            snprintf(reinterpret_cast<char *>(buf + 776), 64, "dev%u", c.ident & 0xFFFFFF);
            return 0;
        case 48: {
            auto it = bds.find(c.ident);
            if (it == bds.end()) return 4;
            const Bd &b = it->second;
            // Clearing the record first also ends the name, since the memcpy below copies no
            // terminator. The lookups by VLAN, swbd, name and segment id read their keys at the
            // same offsets as this layout: 4, 32, 40 and 16.
            memset(buf, 0, 172);
            kr_put_le32(buf, c.ident);
            kr_put_le16(buf + 4, b.vlan);
            kr_put_le16(buf + 6, 1);
            kr_put_le32(buf + 8, b.dr);
            kr_put_le32(buf + 12, b.multi);
            kr_put_le32(buf + 16, b.segid);
            kr_put_le32(buf + 20, b.group);
            kr_put_le32(buf + 24, b.encap);
            kr_put_le32(buf + 28, b.flood);
            kr_put_le32(buf + 32, b.swbd);
            kr_put_le16(buf + 36, b.segment);
            buf[38] = b.mode, buf[39] = b.features, buf[169] = b.vtep_dsn, buf[170] = b.mac_dsn;
            memcpy(buf + 40, b.name.c_str(), b.name.size());
            return 0;
        }
        case 618: {
            // The map is ordered by bridge domain number, so VLANs are collected and sorted before
            // the next one is chosen. With VLANs 7 and 9, identifier 7 gives 9; identifier 9 gives
            // 0 and status 3.
            std::vector<uint16_t> vlans;
            for (auto &[n, b] : bds)
                if (b.segment == 0) vlans.push_back(b.vlan);
            std::sort(vlans.begin(), vlans.end());
            for (uint16_t v : vlans)
                if (v > c.ident) return kr_put_le32(buf, v), 0;
            kr_put_le32(buf, 0);
            return 3;
        }
        case 619: {
            // Unlike op 618 this walk includes segment domains, so a view for one kind has to skip
            // the other itself. Identifier 0 finds the lowest number.
            auto it = bds.upper_bound(c.ident);
            if (it == bds.end()) return kr_put_le32(buf, 0), 3;
            kr_put_le32(buf, it->first);
            return 0;
        }
        case 621: case 689: {
            // The VLAN is read from the request before the bridge domain number is written to the
            // start of the same buffer.
            const Bd *b = by_vlan(kr_get_le16(buf + 4));
            if (b == nullptr) return 3;
            kr_put_le32(buf, number(b));
            return 0;
        }
        case 623:
            for (auto &[n, b] : bds)
                if (b.swbd == kr_get_le32(buf + 32)) return kr_put_le32(buf, n), 0;
            return 3;
        case 629:
            // No match is reported as number 0 with status 0, not as an error, so the caller has
            // to test the number. Clearing the first four bytes leaves the name at offset 40
            // intact for the comparison.
            kr_put_le32(buf, 0);
            for (auto &[n, b] : bds)
                if (strncmp(b.name.c_str(), reinterpret_cast<char *>(buf + 40), 128) == 0) kr_put_le32(buf, n);
            return 0;
        case 630: {
            // The key is saved first because a match overwrites the buffer with the full op 48
            // record. The test for a nonzero id keeps VLAN domains, whose segid is 0, from
            // matching; as with op 629, no match is number 0 and status 0.
            const uint32_t id = kr_get_le32(buf + 16);
            kr_put_le32(buf, 0);
            for (auto &[n, b] : bds)
                if (b.segid == id && id != 0) {
                    fake_call_t info = {48, n, 1, {}};
                    return answer1(info, buf, 172);
                }
            return 0;
        }
        case 627: {
            const Bd *b = by_vlan((uint16_t)c.ident);
            if (b == nullptr) return 1;
            // Walks the groups in ascending order from cursor 0. Key 0, which stands for all
            // groups, is left out here, so a view has to ask op 355 for it separately.
            const uint32_t prev = kr_get_le32(buf);
            for (auto &[g, m] : b->groups)
                if (g != 0 && g > prev) return kr_put_le32(buf, g), 0;
            return 3;
        }
        case 355: {
            const Bd *b = by_vlan((uint16_t)kr_get_le32(buf));
            if (b == nullptr || b->groups.count(c.ident) == 0) return 1;
            kr_put_le32(buf + 4, 5000 + (c.ident & 0xFF));
            return 0;
        }
        case 245:
            for (auto &[n, b] : bds)
                for (auto &[g, m] : b.groups)
                    if (5000 + (g & 0xFF) == c.ident) {
                        // The request names only the LTL, so the owning group is searched in every
                        // domain; its members are then walked with the same cursor rule as the
                        // ports in op 9. A group without members gives status 3 at once, an
                        // unknown LTL gives 1.
                        const uint32_t prev = kr_get_le32(buf);
                        for (uint32_t x : m)
                            if (prev == 0xFFFFFFFF || x > prev) return kr_put_le32(buf, x), 0;
                        return 3;
                    }
            return 1;
        case 222:
            memset(buf, 0, 84);
            // Byte 80 holds the port security flags. Bit 0x08 is the one that makes secure dynamic
            // entries age in the entry row test.
            buf[80] = psec_flags;
            return 0;
        case 287:
            return psec_timeout ? (kr_put_le32(buf, 60), 0) : 4;
        default:
            return 2;
        }
    }

    static void put_entry(uint8_t *e, const Entry &x)
    {
        // Fills one 36-byte entry. The 100 at offset 12 is the time that ages are measured
        // against, so last_seen 40 means an age of 60.
        memset(e, 0, 36);
        kr_put_le32(e + 0, x.ltl);
        kr_put_le32(e + 4, x.pvlan);
        kr_put_le32(e + 8, x.last_seen);
        kr_put_le32(e + 12, 100);
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, x.mac5};
        memcpy(e + 16, mac, 6);
        e[22] = x.flags;
        e[23] = x.dsn;
        kr_put_le32(e + 28, x.remote);
    }

    // Op 15 in MAC order, op 573 in slot order.
    int answer2(uint32_t op, uint32_t ident, uint8_t *cursor, uint8_t *out)
    {
        if (op == 15) {
            auto it = bds.find(ident);
            if (it == bds.end()) return 4;
            // A sorted copy lets tests list entries in any order while the walk still moves
            // upwards by MAC address. Comparing the last byte is enough, because the first five
            // are the same in every scripted address.
            std::vector<Entry> sorted = it->second.entries;
            std::sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) { return a.mac5 < b.mac5; });
            // An all-zero cursor starts the walk. Scripted addresses begin with 0x02, so byte 0
            // tells the start apart from an address whose last byte is 0.
            const bool first = cursor[5] == 0 && cursor[0] == 0;
            for (const Entry &e : sorted)
                if (first || e.mac5 > cursor[5]) return put_entry(out, e), 0;
            return 3;
        }
        if (op == 573) {
            struct Row {
                uint32_t bd;
                Entry e;
            };
            std::vector<Row> rows;
            for (auto &[n, b] : bds)
                for (const Entry &e : b.entries) rows.push_back({n, e});
            // Sorting by slot first puts the rows of a slot next to each other, across bridge
            // domains, so they can be counted as one run.
            std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
                return a.e.slot != b.e.slot ? a.e.slot < b.e.slot : a.e.mac5 < b.e.mac5;
            });
            // The cursor is matched by identity, not by size: the row after the one with the same
            // bridge domain and MAC is returned. The flag is updated after it is tested, so the
            // matched row itself is not repeated, and a cursor that matches nothing ends with
            // status 3.
            bool after = cursor[0] == 0 && cursor[5] == 0;
            for (const Row &r : rows) {
                if (after) {
                    // The reply has eight more bytes than op 15: bridge domain number and slot,
                    // then the entry at offset 8.
                    kr_put_le32(out, r.bd);
                    kr_put_le32(out + 4, r.e.slot);
                    put_entry(out + 8, r.e);
                    return 0;
                }
                after = r.bd == ident && r.e.mac5 == cursor[5];
            }
            return 3;
        }
        return 2;
    }
};

// The scripted data path for both call forms.
class Scripted {
public:
    // Saves the two-buffer call pointer and replaces it for the lifetime of this object. That
    // pointer takes a lambda without captures, so the object is reached through the static
    // current, which allows one Scripted at a time.
    explicit Scripted(Bds &bds) : bds_(bds)
    {
        current = this;
        saved_ = rix_dpa_call2;
        rix_dpa_call2 = [](uint32_t op, uint32_t ident, uint32_t, void *b1, uint32_t, uint32_t *, void *b2, uint32_t,
                           uint32_t *) {
            return current->bds_.answer2(op, ident, static_cast<uint8_t *>(b1), static_cast<uint8_t *>(b2));
        };
        dp_.answer = [this](const fake_call_t &c, uint8_t *b, uint32_t n) { return bds_.answer1(c, b, n); };
    }
    ~Scripted() { rix_dpa_call2 = saved_; }

private:
    // Held by reference, so the Bds must outlive this object, and a test can change the script
    // between two runs.
    Bds &bds_;
    FakeDp dp_;
    rix_dpa_call2_fn_t saved_;
    static inline Scripted *current = nullptr;
};

std::string run(const std::function<void()> &fn) { return capture_stdout(fn); }

// Runs a view as the supervisor's request and returns the piece of text it produced. The
// continuation value is cleared first, so 0 in cookie means that the view left nothing to
// continue, and both globals are reset so that a later run() is back in tool mode.
std::string remote(const std::function<void()> &fn, uint32_t *cookie)
{
    rix_rcli_fromdpa = 1;
    rix_rcli_more_output = 0;
    std::string out = capture_rcli(fn);
    *cookie = rix_rcli_more_output;
    rix_rcli_fromdpa = 0;
    rix_rcli_more_output = 0;
    return out;
}

TEST(BdViews, BlocksGroupTenPortsAndListMulticastGroups)
{
    Bds s;
    Bd web;
    web.vlan = 100, web.swbd = 100, web.name = "web";
    for (uint32_t p = 49; p < 59; p++) web.ports.push_back(p);
    web.groups = {{0xE0000105, {49, 50}}, {0xE0000106, {}}, {0, {51}}};
    Bd empty;
    empty.vlan = 200, empty.swbd = 200, empty.name = "empty";
    s.bds = {{3, web}, {4, empty}};
    Scripted dp(s);

    std::string ports;
    // Right-aligns the port number in five columns after two spaces: for 49 the padding is 5 - 2 =
    // 3 spaces.
    for (uint32_t p = 49; p < 59; p++) ports += "  " + std::string(5 - std::to_string(p).size(), ' ') +
                                                std::to_string(p) + "  dev" + std::to_string(p) + "\n";
    const std::string mcast = "Multicast Group Table:\n"
                              "Group 224.0.1.5 Multicast LTL 5005\n    49\n    50\n"
                              "Group 224.0.1.6 Multicast LTL 5006\n"
                              "Group 0.0.0.0 Multicast LTL 5000\n    51\n\n";
    // Ten ports: one blank line after the tenth and none more; hex VLAN.
    EXPECT_EQ(run([] { kr_vlan_list_dump("0x64"); }),
              "VLAN 100, vdc 1, swbd 100, hwbd 3, 10 ports\n\nPortlist:\n" + ports + "\n" + mcast);
    // The argument here is the bridge domain number, not the VLAN. Without ports or groups the
    // output stops after the port heading, with no blank line and no multicast table.
    EXPECT_EQ(run([] { kr_bd_table_dump("4"); }), "BD 4, vdc 1, vlan 200, swbd 200, 0 ports, \"empty\"\n\nPortlist:\n");
    EXPECT_EQ(run([] { kr_vlan_list_dump("300"); }), "Can't find BD for VLAN 300\n");
}

TEST(BdViews, SegmentHeadingsByModeAndFeatures)
{
    // Feature bit 1 adds Mac-Distribution and bit 2 Local ARP Termination. Mode 5 has no text of
    // its own, so its line starts with the comma. DSNs are set in every case but expected only
    // with mode 1.
    struct Case {
        uint8_t mode, features;
        const char *tail;
    } cases[] = {
        {1, 3, "Segment Mode: Unicast, Mac-Distribution, Local ARP Termination\nVTEP DSN: 7 , MAC DSN: 9\n"},
        {0, 0, "Segment Mode: Multicast\n"},
        {0, 2, "Segment Mode: Multicast, Local ARP Termination\n"},
        {5, 1, ", Mac-Distribution\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        Bds s;
        Bd seg;
        seg.segment = 1, seg.segid = 16777216, seg.group = 0xEF010203, seg.encap = 0, seg.flood = 1, seg.swbd = 4001;
        seg.mode = c.mode, seg.features = c.features, seg.vtep_dsn = 7, seg.mac_dsn = 9, seg.name = "t1";
        seg.ports = {60};
        s.bds = {{9, seg}};
        Scripted dp(s);
        EXPECT_EQ(run([] { kr_segment_table_dump("16777216"); }),
                  std::string("BD 9, vdc 1, segment id 16777216, segment group IP 239.1.2.3, encap VXLAN, vff_mode "
                              "Proxy,swbd 4001, VLAN 0, 1 ports, \"t1\"\n") +
                      c.tail + "Portlist:\n     60  dev60\n\n");
    }
}

TEST(BdViews, SupervisorPiecesAndDesignatedReceivers)
{
    Bds s;
    Bd a, b;
    a.vlan = 7, a.swbd = 7, a.dr = 17, a.ports = {17, 49};
    b.vlan = 9, b.swbd = 9, b.multi = 1;
    s.bds = {{2, a}, {5, b}};
    Scripted dp(s);
    // Starts nonzero so that the later checks for 0 prove that a value was stored.
    uint32_t cookie = 1;
    // "cookie 7" resumes after VLAN 7, so the piece holds VLAN 9 and hands back 9. The next
    // request finds nothing beyond it and returns no text and cookie 0.
    EXPECT_EQ(remote([] { kr_vlan_list_dump("cookie 7"); }, &cookie),
              "VLAN 9, vdc 1, swbd 9, hwbd 5, 0 ports\n\nPortlist:\n");
    EXPECT_EQ(cookie, 9u);
    EXPECT_EQ(remote([] { kr_vlan_list_dump("cookie 9"); }, &cookie), "");
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(remote([] { kr_vlan_list_dump("7"); }, &cookie).substr(0, 7), "VLAN 7,");
    EXPECT_EQ(cookie, 0u);
    // This listing continues by bridge domain number: the cookie is 2, not VLAN 7. A typed
    // argument is still a VLAN, as "9" below selects bridge domain 5.
    EXPECT_EQ(remote([] { kr_bd_table_dump_dr(nullptr); }, &cookie),
              "BD 2, vdc 1, vlan 7, 2 ports, DR 17, multi_uplinks FALSE\nPortlist:\n"
              "     17  DR dev17\n     49     dev49\n\n");
    EXPECT_EQ(cookie, 2u);
    EXPECT_EQ(run([] { kr_bd_table_dump_dr("9"); }), "BD 5, vdc 1, vlan 9, 0 ports, DR 0, multi_uplinks TRUE\nPortlist:\n");
    // A segment listing piece may print nothing and still go on.
    EXPECT_EQ(remote([] { kr_segment_table_dump("cookie 0"); }, &cookie), "");
    // Bridge domain 2 is not a segment, so it is skipped, yet the cookie moves on to 2. A caller
    // must therefore stop on cookie 0, not on empty text.
    EXPECT_EQ(cookie, 2u);
}

const char *const LEGEND = "Flags:  P - PVLAN  S - Secure  D - Drop\n";
const char *const SHORT_HEAD = "       Type         MAC Address   LTL   timeout   Flags    PVLAN\n";

TEST(L2Views, EntryRowsTypesFlagsAndAges)
{
    Bds s;
    Bd v;
    v.vlan = 10, v.swbd = 10, v.name = "web";
    // Flags 0x0D combine static 0x01, private VLAN 0x04 and secure 0x08, hence "PS". Static rows
    // show age 0 even with last_seen 40, and a dropped entry still ages, 100 - 90 = 10.
    v.entries = {
        {49, 1, 0x81},                      // static and software-installed
        {49, 2, 0x00, 90},                  // dynamic: aged 10
        {50, 3, 0x08, 40},                  // secure dynamic: no aging type on the port
        {50, 4, 0x0D, 40, 21},              // static, secure, private VLAN 21
        {51, 5, 0x10},                      // drop... and dynamic
    };
    s.bds = {{3, v}, {4, {}}};
    s.bds[4].vlan = 20, s.bds[4].swbd = 20, s.bds[4].name = "none";
    Scripted dp(s);
    EXPECT_EQ(run([] { kr_l2_table_dump_vlan("10"); }),
              std::string("Bridge domain    3 brtmax 4096, brtcnt 5, timeout 300\nVLAN 10, swbd 10, \"web\"\n") + LEGEND +
                  SHORT_HEAD +
                  "    SwInsta   02:00:00:00:00:01    49         0                             \n"
                  "    Dynamic   02:00:00:00:00:02    49        10                             \n"
                  "    Dynamic   02:00:00:00:00:03    50         0   S                         \n"
                  "     Static   02:00:00:00:00:04    50         0   PS          21                \n"
                  "    Dynamic   02:00:00:00:00:05    51        10   D                         \n\n");
    // The same secure entry on a port with inactivity aging ages.
    s.psec_flags = 0x08;
    EXPECT_NE(run([] { kr_l2_table_dump_vlan("10"); }).find("02:00:00:00:00:03    50        60   S"), std::string::npos);
    // Without entries: the two heading lines and a blank line.
    EXPECT_EQ(run([] { kr_l2_table_dump_vlan("65556"); }),
              "Bridge domain    4 brtmax 4096, brtcnt 0, timeout 300\nVLAN 20, swbd 20, \"none\"\n\n");
}

TEST(L2Views, SegmentRowsCarryTheRemoteAddressAndSequenceNumber)
{
    for (uint32_t encap : {1u, 0u}) {
        SCOPED_TRACE(encap);
        Bds s;
        Bd seg;
        seg.segment = 1, seg.segid = 5000, seg.swbd = 4001, seg.encap = encap, seg.name = "t";
        // Last seen at 100 gives age 0 for the dynamic row as well, which keeps both rows alike
        // except for type, remote address and DSN.
        seg.entries = {{60, 1, 0x00, 100, 0, 0x0A000001, 3}, {60, 2, 0x01, 100, 0, 0x0A000002, 4}};
        s.bds = {{6, seg}};
        Scripted dp(s);
        const std::string head = encap == 1 ? SHORT_HEAD
                                            : "       Type         MAC Address   LTL   timeout   Flags    PVLAN    "
                                              "Remote IP    DSN\n";
        // The address is a number, first octet most significant.
        const std::string static_remote = encap == 1 ? "               " : "        10.0.0.2";
        // With encap 1 the heading is the short one and the static row leaves the address blank,
        // while the dynamic row prints it in both cases. The substr call cuts the address text to
        // its 15-character column.
        EXPECT_EQ(run([] { kr_l2_table_dump_segid("5000"); }),
                  "Bridge domain    6 brtmax 4096, brtcnt 2, timeout 300\nSegment ID 5000, swbd 4001, \"t\"\n" +
                      std::string(LEGEND) + head +
                      "    Dynamic   02:00:00:00:00:01    60         0                     10.0.0.1   3 \n"
                      "     Static   02:00:00:00:00:02    60         0              " +
                      static_remote.substr(static_remote.size() - 15) + "   4 \n\n");
    }
}

TEST(L2Views, SlotListingCountsEachSlot)
{
    Bds s;
    Bd v;
    v.vlan = 10, v.swbd = 10;
    v.entries = {{49, 1, 0x01, 0, 0, 0, 0, 7}, {49, 2, 0x01, 0, 0, 0, 0, 7}, {50, 3, 0x01, 0, 0, 0, 0, 9}};
    s.bds = {{3, v}};
    Scripted dp(s);
    const std::string head = std::string(LEGEND) + "VLAN       Type         MAC Address   LTL   timeout   Flags    PVLAN\n";
    // The headings count the slots found, 1 and 2, and do not show the scripted slot numbers 7 and
    // 9.
    EXPECT_EQ(run([] { kr_l2_table_dump_slotwise(nullptr); }),
              "\nL2 Table Slot::1\n" + head +
                  "  10     Static   02:00:00:00:00:01    49         0             \n"
                  "  10     Static   02:00:00:00:00:02    49         0             \n"
                  "Slot count:2\n\nL2 Table Slot::2\n" +
                  head + "  10     Static   02:00:00:00:00:03    50         0             \nSlot count:1\n");
}

TEST(L2Views, DistributionCountsResumeUntilTheCursorIsDone)
{
    FakeDp dp;
    int calls = 0;
    dp.answer = [&](const fake_call_t &c, uint8_t *buf, uint32_t) {
        if (c.opcode != 746) return 2;
        calls++;
        // The reply adds to the counters it receives, so the view has to start from zero and pass
        // the same block back. Three calls give 3 x 2 = 6, 3 x 1 = 3 and 3 x 3 = 9; the cursor
        // runs 4097, 8194, 0.
        kr_put_le32(buf, kr_get_le32(buf) + 2);
        kr_put_le32(buf + 4, kr_get_le32(buf + 4) + 1);
        kr_put_le32(buf + 8, kr_get_le32(buf + 8) + 3);
        kr_put_le32(buf + 12, calls < 3 ? 4097u * (uint32_t)calls : 0u);
        return 0;
    };
    EXPECT_EQ(run([] { EXPECT_EQ(kr_show_l2_md_num(nullptr), 0); }),
              "Local L2 Mac Distribution entries = 6\nRemote L2 Mac Distribution entries = 3\n"
              "Total L2 Mac Distribution entries = 9\n");
    dp.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 1; };
    // A failed call returns its status and prints nothing, not even counts of zero.
    EXPECT_EQ(run([] { EXPECT_EQ(kr_show_l2_md_num(nullptr), 1); }), "");
}

TEST(L2Views, SupervisorPiecesHoldEveryEntryOfBigBridgeDomains)
{
    Bds s;
    for (uint32_t n : {2u, 3u, 4u}) {
        Bd v;
        v.vlan = (uint16_t)(10 * n), v.swbd = 10 * n, v.name = "bd" + std::to_string(n);
        // The middle one holds far more rows than one piece can carry.
        const int count = n == 3 ? 250 : 3;
        // Numbering from 1 to 250 keeps the last MAC byte unique and within uint8_t.
        for (int i = 1; i <= count; i++) v.entries.push_back({49, (uint8_t)i});
        s.bds[n] = v;
    }
    Scripted dp(s);
    // The tool's unbroken output is the reference for the joined pieces.
    std::string tool = run([] { kr_l2_table_dump_all(nullptr); });
    std::string pieces;
    std::vector<uint32_t> cookies;
    uint32_t cookie = 0;
    std::string args = "0";
    do {
        // A small buffer stands for a full one: the rows stop where the room ends.
        std::string piece = remote(
            [&] {
                // Moves the write position so that 8000 bytes remain. The 250 rows are over 70
                // characters each, more than 17,500 bytes, so the big domain cannot fit in one
                // piece.
                rix_rcli_buffer_ptr = rix_rcli_buffer + RIX_RCLI_BUFFER_SIZE - 8000;
                kr_l2_table_dump_all(args.c_str());
                const std::string text(rix_rcli_buffer + RIX_RCLI_BUFFER_SIZE - 8000,
                                       (size_t)(rix_rcli_buffer_ptr - (rix_rcli_buffer + RIX_RCLI_BUFFER_SIZE - 8000)));
                // Moves the text to the start of the buffer and sets the write position to its
                // end, so that the capture sees just this piece and not the unused space before
                // it.
                memmove(rix_rcli_buffer, text.data(), text.size());
                rix_rcli_buffer_ptr = rix_rcli_buffer + text.size();
            },
            &cookie);
        pieces += piece;
        cookies.push_back(cookie);
        args = std::to_string(cookie);
    } while (cookie != 0 && cookies.size() < 50);
    // Equality with the tool output shows that no row is lost or repeated where a piece ends, and
    // that headings are not printed again on resuming.
    EXPECT_EQ(pieces, tool);
    EXPECT_GT(cookies.size(), 3u) << "the big bridge domain took several pieces";
    // The loop also stops after 50 pieces, so this check tells a finished listing from one that
    // never ended.
    EXPECT_EQ(cookies.back(), 0u);
}

}  // namespace
