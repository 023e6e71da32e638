// The port table views against a scripted port table: what the running
// host's fixture cannot make (private-VLAN ports, idle ports, sub-groups,
// service interfaces, registered stages), the cookie reader, and the
// supervisor's pieces where they differ from the tool.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

constexpr uint32_t RESOLVED = 1u << 25, SYSTEM = 1u << 24;

struct Port {
    uint8_t mode = 0, type = 2, state = 1, admin = 1, cbl = 1;
    uint16_t native = 1, pri = 0, sec = 0;
    uint32_t pvlan_kind = 0, pc_ltl = 0, sgid = 32, eff_sg = 32, hwbd = 0, segid = 0;
    std::vector<uint16_t> secondaries;   // a promiscuous port's bitmap
    uint32_t vxlan = 0, vmotion = 0, l3vns = 0;
    const char *dev = "vm.eth0";
};

void put_port(uint8_t *rec, uint32_t ltl, const Port &p)
{
    memset(rec, 0, 1044);
    kr_put_le32(rec + 0, ltl);
    kr_put_le32(rec + 16, p.pc_ltl);
    rec[24] = p.mode, rec[25] = p.type, rec[26] = p.state, rec[27] = p.admin;
    kr_put_le16(rec + 30, p.native);
    kr_put_le16(rec + 32, p.sec);
    kr_put_le16(rec + 34, p.pri);
    kr_put_le32(rec + 36, p.pvlan_kind);
    if (!p.secondaries.empty()) {
        kr_put_le32(rec + 40, 512);
        for (uint16_t v : p.secondaries) rec[44 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
    }
    rec[588] = p.cbl;
    kr_put_le32(rec + 592, p.sgid);
    kr_put_le32(rec + 596, p.eff_sg);
    kr_put_le32(rec + 740, p.hwbd);
    kr_put_le32(rec + 744, p.segid);
    kr_put_le32(rec + 748, p.vxlan);
    kr_put_le32(rec + 752, p.vmotion);
    kr_put_le32(rec + 756, p.l3vns);
    memcpy(rec + 776, p.dev, strlen(p.dev));
}

struct Bd {
    uint16_t vlan;
    bool segment = false;
    uint32_t encap = 1;
};

// A port table, its bridge domains, forwarding states and promiscuous maps.
struct Table {
    std::map<uint32_t, Port> ports;
    std::map<uint32_t, Bd> bds;                                // hwbd -> bridge domain
    std::map<std::pair<uint32_t, uint16_t>, uint8_t> cbl;      // (ltl, vlan) -> state
    std::map<std::pair<uint32_t, uint16_t>, uint16_t> prom;    // (ltl, vlan) -> primary
    std::vector<uint32_t> views;                               // view bits of op 44

    int answer(const fake_call_t &c, uint8_t *buf, uint32_t)
    {
        const uint32_t ltl = c.ident & 0xFFFFFF;
        switch (c.opcode) {
        case 25: {
            auto it = c.ident == 0xFFFFFFFF ? ports.begin() : ports.upper_bound(c.ident);
            if (it == ports.end()) return 3;
            kr_put_le32(buf, it->first);
            return 0;
        }
        case 44: {
            auto it = ports.find(ltl);
            if (it == ports.end()) return 4;
            views.push_back(c.ident & ~0xFFFFFFu);
            put_port(buf, ltl, it->second);
            return 0;
        }
        case 619: {
            auto it = bds.upper_bound(c.ident);
            if (it == bds.end()) return 3;
            kr_put_le32(buf, it->first);
            return 0;
        }
        case 48: {
            auto it = bds.find(c.ident);
            if (it == bds.end()) return 4;
            memset(buf, 0, 172);
            kr_put_le32(buf, c.ident);
            kr_put_le16(buf + 4, it->second.vlan);
            kr_put_le32(buf + 16, it->second.segment ? 5000 : 0);
            kr_put_le32(buf + 24, it->second.encap);
            kr_put_le16(buf + 36, it->second.segment ? 1 : 0);
            return 0;
        }
        case 96: {
            auto it = cbl.find({ltl, kr_get_le16(buf)});
            if (it == cbl.end()) return 4;
            buf[2] = it->second;
            return 0;
        }
        case 165: {
            auto it = prom.find({ltl, kr_get_le16(buf + 2)});
            if (it == prom.end()) return 4;
            kr_put_le16(buf, it->second);
            return 0;
        }
        default:
            return 2;
        }
    }
};

std::string local(const std::function<void()> &fn)
{
    return capture_stdout(fn);
}

// A handler run for the supervisor: its text and cookie.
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

const char *const PORT_HEAD = "  LTL   DOV Port  Admin Link  State  PC-LTL  SGID  Rix Port  Type\n";

TEST(PortViews, CookieReaderTakesTheLastNumberAfterTheCookieWord)
{
    struct Case {
        const char *args;
        uint32_t start;
    } cases[] = {
        {nullptr, 0xFFFFFFFF},       {"", 0xFFFFFFFF},          {"internal", 0xFFFFFFFF},
        {"internal cookie 55", 55},  {"cookie", 0xFFFFFFFF},    {"cookie 0x20", 32},
        {"cookies 7 9", 9},          {"system cookie 055", 45}, {"cookie\n60", 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "(null)");
        EXPECT_EQ(kr_get_ltl_cookie_frm_args(c.args), c.start);
    }
}

TEST(PortViews, PortTableRowsIdlePortsTypesAndTrunkStates)
{
    Table t;
    t.bds = {{1, {1}}, {2, {10}}, {3, {20}}, {4, {0, true, 0}}};
    Port idle;
    idle.mode = 0, idle.type = 2, idle.state = 2, idle.admin = 2, idle.cbl = 0, idle.dev = "";
    Port fb;   // blocked on its native VLAN, forwards on 20
    fb.mode = 1, fb.type = 1, fb.cbl = 0, fb.sgid = 5, fb.dev = "vmnic0";
    Port fwd_trunk;   // forwards on its native VLAN: FWD whatever its VLANs
    fwd_trunk.mode = 1, fwd_trunk.type = 1, fwd_trunk.sgid = 32, fwd_trunk.dev = "vmnic1";
    Port blk_trunk;   // forwards nowhere but on the VXLAN segment, which does not count
    blk_trunk.mode = 1, blk_trunk.type = 1, blk_trunk.cbl = 0, blk_trunk.sgid = 31, blk_trunk.dev = "vmnic2";
    Port l3;
    l3.l3vns = 1, l3.eff_sg = 2, l3.dev = "vmk1";
    Port vmotion;
    vmotion.vmotion = 1, vmotion.vxlan = 0, vmotion.cbl = 0, vmotion.dev = "vmk2";
    Port internal;
    internal.dev = "inband";
    t.ports = {{1, internal}, {17, fb}, {18, fwd_trunk}, {19, blk_trunk}, {49, idle}, {50, l3}, {51, vmotion},
               {561, idle}};
    t.cbl[{17, 20}] = 1;
    t.cbl[{19, 0}] = 1;   // the segment's "VLAN" 0
    FakeDp dp;
    dp.answer = [&](const fake_call_t &c, uint8_t *b, uint32_t n) { return t.answer(c, b, n); };

    const std::string rows = "   17              DOWN   UP    F/B*      0     5    vmnic0  \n"
                             "   18                UP   UP    FWD       0          vmnic1  \n"
                             "   19                UP   UP    BLK       0    31    vmnic2  \n"
                             "   50                UP   UP    FWD       0     2      vmk1  L3VNSERVICE\n"
                             "   51                UP   UP    BLK       0            vmk2  VMOTION\n"
                             "  561              DOWN DOWN    BLK       0                  \n";
    const std::string footnote =
        "\n* F/B: Port is BLOCKED on some of the vlans.\n       One or more vlans are either not created or\n"
        "       not in the list of allowed vlans for this port.\n Please run \"keltar show port vlans\" to see the "
        "details. \n";
    t.ports[17].admin = 2;
    EXPECT_EQ(local([] { kr_port_table_dump(nullptr); }), PORT_HEAD + rows + footnote);

    // The selector words and their views; internal ports are named.
    struct Sel {
        const char *args;
        uint32_t view;
        bool internal;
    } sels[] = {{"internal", RESOLVED, true}, {"internalx", RESOLVED, true}, {"system", SYSTEM, true},
                {"dov", 0, true},            {"intern", RESOLVED, false}};
    for (const Sel &s : sels) {
        SCOPED_TRACE(s.args);
        t.views.clear();
        std::string out = local([&] { kr_port_table_dump(s.args); });
        EXPECT_EQ(out.find("    1   Internal") != std::string::npos, s.internal) << out;
        for (uint32_t v : t.views) EXPECT_EQ(v, s.view);
    }

    // Without an F/B row the tool prints no footnote; the supervisor always
    // does, after the last port, with cookie 0.
    t.cbl.erase({17, 20});
    EXPECT_EQ(local([] { kr_port_table_dump(nullptr); }).find("* F/B"), std::string::npos);
    uint32_t cookie = 0;
    EXPECT_EQ(remote([] { kr_port_table_dump("cookie 60"); }, &cookie),
              "  561              DOWN DOWN    BLK       0                  \n");
    EXPECT_EQ(cookie, 561u);
    EXPECT_EQ(remote([] { kr_port_table_dump("cookie 561"); }, &cookie), footnote);
    EXPECT_EQ(cookie, 0u);
}

TEST(PortViews, PrivateVlanPortsInTheOldLayoutAndTheSecurityView)
{
    Table t;
    t.bds = {{1, {100}}, {2, {101}}, {3, {102}}, {4, {200}}, {5, {201}}, {6, {0, true}}};
    Port trunk;   // a promiscuous trunk: 101 and 102 to 100, 201 to 200
    trunk.mode = 1, trunk.type = 1, trunk.pvlan_kind = 3, trunk.dev = "vmnic0";
    Port community;
    community.mode = 3, community.pvlan_kind = 5, community.pri = 100, community.sec = 101, community.dev = "vm1";
    Port isolated;
    isolated.mode = 3, isolated.pvlan_kind = 4, isolated.pri = 100, isolated.sec = 102, isolated.dev = "vm2";
    Port prom;
    prom.mode = 2, prom.pri = 200, prom.secondaries = {201, 203, 204, 205}, prom.dev = "vm3";
    t.ports = {{17, trunk}, {49, community}, {50, isolated}, {51, prom}};
    t.prom[{17, 101}] = 100;
    t.prom[{17, 102}] = 100;
    t.prom[{17, 200}] = 200;   // maps to itself: not listed
    t.prom[{17, 201}] = 200;
    FakeDp dp;
    dp.answer = [&](const fake_call_t &c, uint8_t *b, uint32_t n) { return t.answer(c, b, n); };

    const std::string head =
        "  LTL    IfIndex   Vlan/    Bndl  SG_ID Pinned_SGID  Type  Admin State      CBL Mode   Name\n"
        "                  SegId\n";
    EXPECT_EQ(local([] { kr_port_old_table_dump(nullptr); }),
              head +
                  "   17          0      1 T     0     32          32  PHYS     UP    UP    1  Trunk vmnic0\n"
                  "        pvlan promiscuous trunk port\n"
                  "            101 --> 100\n"
                  "            102 --> 100\n"
                  "            201 --> 200\n"
                  "   49          0      1       0     32          32  VIRT     UP    UP    1 PVHost vm1\n"
                  "        pvlan community 100 101\n"
                  "   50          0      1       0     32          32  VIRT     UP    UP    1 PVHost vm2\n"
                  "        pvlan isolated 100 102\n"
                  "   51          0      1       0     32          32  VIRT     UP    UP    1 PVProm vm3\n"
                  "            pvlan promiscuous 200\n"
                  "            201\n            203\n            204\n            205\n");
    // For the supervisor every mode but trunk reads Access.
    uint32_t cookie = 0;
    std::string piece = remote([] { kr_port_old_table_dump("cookie 17"); }, &cookie);
    EXPECT_EQ(piece, "   49          0      1       0     32          32  VIRT     UP    UP    1 Access vm1\n"
                     "        pvlan community 100 101\n");
    EXPECT_EQ(cookie, 49u);

    EXPECT_EQ(local([] { kr_port_security_table_dump(nullptr); }),
              "  *T = Trunk \n  *A = Access \n  *P = Promiscous \n  *I = Isolated \n  *C = Community \n"
              "  LTL   DOV Port  Mode  PortSec  PVLAN  SVLAN\n"
              "   17             T (P)           100  101-102\n"
              "   17             T (P)           200  201\n"
              "   49             A               100  101 (C)\n"
              "   50             A               100  102 (I)\n"
              "   51             A (P)          200  201,203-205\n");
}

TEST(PortViews, VlanListsOfTrunksAreSplitAndTrunksWithoutVlansLeftOut)
{
    Table t;
    Port trunk;
    trunk.mode = 1, trunk.type = 1, trunk.dev = "vmnic0";
    Port idle_trunk = trunk;
    idle_trunk.dev = "vmnic1";
    Port seg;
    seg.segid = 5000;
    t.ports = {{17, trunk}, {18, idle_trunk}, {49, seg}};
    // Every other VLAN from 2 to 400: far more than 127 characters.
    uint32_t hwbd = 1;
    for (uint16_t v = 2; v <= 400; v += 2) {
        t.bds[hwbd++] = {v};
        t.cbl[{17, v}] = 1;
    }
    FakeDp dp;
    dp.answer = [&](const fake_call_t &c, uint8_t *b, uint32_t n) { return t.answer(c, b, n); };
    std::string out = local([] { kr_port_vlan_table_dump(nullptr); });
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    ASSERT_GE(lines.size(), 5u) << out;
    EXPECT_EQ(lines[2].rfind("   17              T          1   FWD    2,4,6,", 0), 0u) << lines[2];
    std::string all = lines[2].substr(lines[2].find("2,4,6"));
    size_t k = 3;
    for (; k < lines.size() && lines[k].rfind("\t\t\t\t       ", 0) == 0; k++) {
        EXPECT_LE(lines[k].size() - 11, 127u);
        all += "," + lines[k].substr(11);
    }
    EXPECT_GT(k, 3u) << "continuation lines";
    std::string want;
    for (int v = 2; v <= 400; v += 2) want += (v == 2 ? "" : ",") + std::to_string(v);
    EXPECT_EQ(all, want);
    EXPECT_EQ(out.find("   18 "), std::string::npos) << "a trunk forwarding on no VLAN";
    EXPECT_EQ(out.find("   49 "), std::string::npos) << "a segment port";
}

// The scheduler's stages and per-port drop counters.
struct Stages {
    std::map<uint32_t, std::string> registered;   // stage -> name
    std::map<uint32_t, std::map<uint32_t, uint32_t>> drops;   // ltl -> stage -> count

    int answer(Table &t, const fake_call_t &c, uint8_t *buf, uint32_t n)
    {
        if (c.opcode == 275) {
            if (c.ident > 30) return 2;
            memset(buf, 0, 104);
            buf[0] = (uint8_t)c.ident;
            auto it = registered.find(c.ident);
            if (it != registered.end()) {
                buf[1] = 1;
                memcpy(buf + 72, it->second.c_str(), it->second.size());
            }
            return 0;
        }
        if (c.opcode == 511 || c.opcode == 512 || c.opcode == 513) {
            const uint32_t key = c.opcode == 511 ? c.ident : 1000 + c.opcode;
            if (c.opcode == 511 && c.ident > 568) return 2;
            memset(buf, 0, 252);
            for (auto &[stage, name] : registered) {
                buf[4 + 8 * stage] = 1;
                kr_put_le32(buf + 8 + 8 * stage, drops[key][stage]);
            }
            return 0;
        }
        return t.answer(c, buf, n);
    }
};

TEST(PortViews, DropColumnsFollowTheRegisteredStagesOfTheirDirection)
{
    Table t;
    Port uplink;
    uplink.type = 1, uplink.dev = "vmnic0";
    Port idle;
    idle.state = 2, idle.admin = 2, idle.cbl = 0, idle.dev = "";
    t.ports = {{1, {}}, {17, uplink}, {49, idle}};
    Stages s;
    s.registered = {{0, "Ingress Parse"}, {3, "IngressNoSpace"}, {18, "Ingress Flood Replicate"},
                    {19, "Egress Checks"}, {30, "Egress Transmit"}};
    s.drops[17] = {{0, 12345678}, {18, 4}, {30, 9}};
    s.drops[1512] = {{19, 2}};   // multicast delivery
    s.drops[1513] = {{30, 3}};   // flooding
    FakeDp dp;
    dp.answer = [&](const fake_call_t &c, uint8_t *b, uint32_t n) { return s.answer(t, c, b, n); };

    // The first uplink is listed; the idle port only in the egress view.
    EXPECT_EQ(local([] { kr_port_drops_in_table_dump(nullptr); }),
              "  LTL   DOV Port    Parse  Ingress  Flood R  \n"
              "   17             12345678        0        4  \n");
    EXPECT_EQ(local([] { kr_port_drops_out_table_dump(nullptr); }),
              "  LTL   DOV Port   Checks  Transmi  \n"
              "   17                   0        9  \n"
              "   49                   0        0  \n"
              "           Mcast        2        0  \n"
              "           Flood        0        3  \n");

    // At most 16 columns.
    for (uint32_t k = 0; k <= 18; k++) s.registered[k] = "Ingress S" + std::to_string(k);
    std::string wide = local([] { kr_port_drops_in_table_dump(nullptr); });
    std::string head = wide.substr(0, wide.find('\n'));
    EXPECT_EQ(head, "  LTL   DOV Port  " + [] {
        std::string h;
        for (int k = 0; k < 16; k++) {
            char col[16];
            snprintf(col, sizeof col, "%7s  ", ("S" + std::to_string(k)).c_str());
            h += col;
        }
        return h;
    }());
    char line[KR_PORT_DROPS_LINE_SIZE];
    uint8_t rec[252] = {};
    for (int k = 0; k <= 18; k++) rec[4 + 8 * k] = 1;
    kr_port_drops_in_row(line, rec);
    EXPECT_EQ(strlen(line), 16u * 9);
    kr_port_drops_in_row(nullptr, rec);   // nothing for a null argument
    kr_port_drops_out_row(line, nullptr);
}

TEST(PortViews, SupervisorDropPiecesGoFromTheInternalLtlsToThePorts)
{
    Table t;
    Port uplink;
    uplink.type = 1, uplink.dev = "vmnic0";
    t.ports = {{17, uplink}, {18, uplink}};
    Stages s;
    s.registered = {{0, "Ingress Parse"}};
    FakeDp dp;
    dp.answer = [&](const fake_call_t &c, uint8_t *b, uint32_t n) {
        if (c.opcode == 511 && c.ident >= 2 && c.ident <= 14) return 2;   // only LTLs 0, 1, 15, 16 answer
        return s.answer(t, c, b, n);
    };
    std::vector<std::string> pieces;
    std::vector<uint32_t> cookies;
    uint32_t cookie = 0;
    std::string args = "internal";
    do {
        std::string piece = remote([&] { kr_port_drops_in_table_dump(args.c_str()); }, &cookie);
        pieces.push_back(piece);
        cookies.push_back(cookie);
        args = "internal cookie " + std::to_string(cookie);
    } while (cookie != 0 && cookies.size() < 20);
    // A cookie up to 16 is the next internal LTL, above it the last port
    // shown; the last internal LTL and the first uplink share a piece, so
    // that 17 stands for one place only.
    EXPECT_EQ(cookies, (std::vector<uint32_t>{1, 2, 16, 17, 18, 0}));
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0], "  LTL   DOV Port    Parse  \n    0   Internal        0  \n");
    EXPECT_EQ(pieces[1], "    1   Internal        0  \n");
    EXPECT_EQ(pieces[2], "   15   Internal        0  \n");
    EXPECT_EQ(pieces[3], "   16   Internal        0  \n   17                   0  \n");
    EXPECT_EQ(pieces[4], "   18                   0  \n");
    EXPECT_EQ(pieces[5], "");
}

TEST(PortViews, SupervisorArgumentsOfTheOldLayoutAndTheSegments)
{
    Table t;
    Port seg;
    seg.segid = 5000;
    t.ports = {{49, seg}};
    FakeDp dp;
    dp.answer = [&](const fake_call_t &c, uint8_t *b, uint32_t n) { return t.answer(c, b, n); };
    struct Case {
        std::function<int(const char *)> fn;
        const char *args;
        const char *out;
        int result;
    } cases[] = {
        {kr_port_old_table_dump, "banana", "Error : invalid param received \n", -1},
        {kr_port_old_table_dump, "cookie", "Error : no cookie param received \n", -1},
        {kr_port_old_table_dump, " \n", "Error : invalid param received \n", -1},
        {kr_port_seg_table_dump, "0", "Invalid ltl\n", -1},
        {kr_port_seg_table_dump, "0xFFFFFFFF", "Invalid ltl\n", -1},
        {kr_port_seg_table_dump, "17", "   49              A       5000   FWD     vm.eth0\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        uint32_t cookie = 7;
        int result = 0;
        EXPECT_EQ(remote([&] { result = c.fn(c.args); }, &cookie), c.out);
        EXPECT_EQ(result, c.result);
    }
    rix_cmd_refused = 0;
}

}  // namespace
