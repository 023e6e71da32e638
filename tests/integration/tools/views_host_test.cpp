// The inspection views against a running host whose data path was set up
// through its own operations: virtual NICs and uplinks made by the host,
// access and trunk ports, VLAN and segment bridge domains, a port channel, a
// loop-detection exemption and a few hundred MAC entries. keltar's listings
// are compared with golden files, the supervisor's pieces (the handlers run
// in this process with the output rule writing into the remote buffer) are
// put back together by their cookies, and bad arguments are refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_announcements.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "running_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string golden(const std::string &name) { return read_file(std::string(KR_GOLDEN_DIR) + "/" + name); }

struct Tool {
    int status = -1;
    std::string out;
};

// keltar with 'args' against the host at 'root': its standard output and
// exit status.
Tool keltar(const std::string &root, const std::string &args)
{
    Tool t;
    std::string cmd = "KR_HOST_ROOT='" + root + "' " KR_KELTAR " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return t;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) t.out.append(buf, n);
    int st = pclose(p);
    t.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return t;
}

// One data-path operation with a record sent (flags 2) or sent and returned (3).
int call(uint32_t op, uint32_t ident, Bytes &rec, uint32_t flags = 0x02)
{
    return kr_dpa_call_indirect1(op, ident, flags, rec.data(), (uint32_t)rec.size(), nullptr);
}

int call_u32(uint32_t op, uint32_t ident, uint32_t value)
{
    Bytes rec(4);
    kr_put_le32(rec.data(), value);
    return call(op, ident, rec);
}

constexpr uint32_t kOpAddBdPort = 6, kOpAddFtEntry = 17, kOpSetPortMode = 32, kOpSetCblState = 74,
                   kOpCreatePort = 94, kOpAddTrunkVlan = 97, kOpSetPortPcLtl = 127, kOpUufbOverride = 644,
                   kOpSetDisLoopCfg = 665, kOpUpdateSegmentIds = 750, kOpCreateBd = 4,
                   kOpSetIfIndex = 28, kOpSetVethIfIndex = 283, kOpSetPortSwBd = 625;

struct BdSpec {
    uint16_t vlan;
    uint32_t swbd;
    const char *name;
    uint32_t segment;   // 0: a VLAN bridge domain
};

const BdSpec kBds[] = {
    {10, 10, "web", 0},
    {20, 20, "db", 0},
    {30, 30, "app", 0},
    {0, 4001, "tenant-5000", 5000},
};

// The host, its ports and the data path's fixture, made once for the suite.
class ViewsHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("views_host_test");
        if (!host_->ready()) return;
        setup_ok_ = build_fixture(&setup_error_);
    }
    static void TearDownTestSuite()
    {
        kr_dpa_api_exit();
        if (host_ != nullptr) {
            EXPECT_EQ(host_->stop(), 0) << "the modules unload cleanly";
        }
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        ASSERT_TRUE(setup_ok_) << setup_error_;
    }

    static uint32_t hwbd_of_vlan(uint16_t vlan)
    {
        Bytes bd(172, 0);
        kr_put_le16(&bd[4], vlan);
        kr_put_le16(&bd[6], 1);
        return call(621, 0, bd, 0x03) == 0 ? kr_get_le32(&bd[0]) : 0;
    }
    // Whether the MAC table of the VLAN's bridge domain holds 'mac'.
    static bool has_mac(uint16_t vlan, const uint8_t mac[6])
    {
        const uint32_t hwbd = hwbd_of_vlan(vlan);
        uint8_t cursor[6] = {}, e[36];
        uint32_t c1 = 0, c2 = 0;
        while (kr_dpa_call_indirect2(15, hwbd, 0x0B, cursor, 6, &c1, e, sizeof e, &c2) == 0) {
            if (memcmp(e + 16, mac, 6) == 0) return true;
            memcpy(cursor, e + 16, 6);
        }
        return false;
    }

    static std::string ctl(const std::string &line)
    {
        return krtest::run(std::string(KR_VMKHOSTCTL) + " --root " + host_->root() + " " + line + " 2>&1");
    }

    static bool build_fixture(std::string *error)
    {
        auto fail = [&](const std::string &what) {
            *error = what;
            return false;
        };
        if (ctl("portset create ps0") != "ok\n") return fail("portset create");
        // Eight virtual NICs (LTLs 49 to 56 in connect order) and three
        // uplinks (17 to 19).
        std::vector<host_announcements::Vnic> vnics;
        std::vector<std::string> uplinks;
        for (int i = 1; i <= 8; i++) {
            char mac[32], hex[16];
            snprintf(mac, sizeof mac, "00:50:56:00:00:%02x", i);
            snprintf(hex, sizeof hex, "0050560000%02x", i);
            std::vector<std::string> out =
                krtest::lines(ctl("port add ps0 vnic vm" + std::to_string(i) + ".eth0 mac " + mac));
            if (out.size() != 2) return fail("port add vm" + std::to_string(i));
            vnics.push_back({out[1], hex});
        }
        for (int i = 0; i < 3; i++) {
            char mac[32];
            snprintf(mac, sizeof mac, "00:50:56:00:01:%02x", i);
            std::vector<std::string> out =
                krtest::lines(ctl("port add ps0 uplink vmnic" + std::to_string(i) + " mac " + mac));
            if (out.size() != 2) return fail("port add vmnic" + std::to_string(i));
            uplinks.push_back(out[1]);
        }
        for (const auto &v : vnics)
            if (ctl("port connect " + v.port) != "ok\n" || ctl("port up " + v.port) != "ok\n")
                return fail("connect " + v.port);
        for (const std::string &u : uplinks)
            if (ctl("port connect " + u) != "ok\n" || ctl("port up " + u) != "ok\n" ||
                ctl("port link " + u + " up 10000 full") != "ok\n")
                return fail("connect " + u);
        if (kr_dpa_api_init() != 0) return fail("the data path's device");

        // The bridge domains: three VLANs and a unicast segment.
        for (const BdSpec &b : kBds) {
            Bytes bd(172, 0);
            kr_put_le16(&bd[4], b.vlan);
            kr_put_le16(&bd[6], 1);
            kr_put_le32(&bd[32], b.swbd);
            strcpy(reinterpret_cast<char *>(&bd[40]), b.name);
            if (b.segment != 0) {
                kr_put_le32(&bd[16], b.segment);
                kr_put_le32(&bd[20], 0xEF010105);   // 239.1.1.5
                kr_put_le32(&bd[24], 1);            // native encapsulation
                kr_put_le32(&bd[28], 1);            // proxy flooding
                kr_put_le16(&bd[36], 1);            // a segment
                bd[38] = 1;                         // unicast
                bd[39] = 3;                         // MAC distribution, local ARP termination
            }
            if (call(kOpCreateBd, 0, bd, 0x03) != 0) return fail(std::string("bridge domain ") + b.name);
        }
        // Access ports: three NICs on VLAN 10, two on 20, one and the third
        // uplink on 30, one on VLAN 1.
        const char *agent_lines[][2] = {
            {"access 10 49 50 51", "49 ltl 49\n50 ltl 50\n51 ltl 51\n"},
            {"access 20 52 53", "52 ltl 52\n53 ltl 53\n"},
            {"access 30 54 19", "54 ltl 54\n19 ltl 19\n"},
            {"access 1 55", "55 ltl 55\n"},
        };
        for (const auto &l : agent_lines) {
            std::string out = krtest::run(std::string(KR_PORT_AGENT) + " --root " + host_->root() + " " + l[0] + " 2>&1");
            if (out != l[1]) return fail(std::string("kr_port_agent ") + l[0] + ": " + out);
        }
        // Interface names: Eth3/1 to Eth3/3 for the uplinks, Veth1 to Veth8
        // for the NICs, Po1 for the channel below.
        for (uint32_t i = 0; i < 3; i++) {
            if_index_t idx = 0;
            if (if_index_phy_eth_port_cli_init(&idx, 3, i + 1, 0, 0) != 0 || call_u32(kOpSetIfIndex, 17 + i, idx) != 0)
                return fail("uplink interface index");
        }
        for (uint32_t i = 0; i < 8; i++) {
            if_index_t idx = 0;
            if (if_index_veth_cli_init(&idx, i + 1, 0) != 0 || call_u32(kOpSetVethIfIndex, 49 + i, idx) != 0)
                return fail("NIC interface index");
        }

        // Two trunk uplinks: 17 forwards on VLANs 10 and 20 but is blocked on
        // its native VLAN (F/B), 18 forwards on its native VLAN and on 30.
        auto cbl = [](uint32_t ltl, uint16_t vlan, uint8_t state) {
            Bytes rec(6, 0);
            kr_put_le16(rec.data(), vlan);
            rec[2] = state;
            return call(kOpSetCblState, ltl, rec);
        };
        for (uint32_t ltl : {17u, 18u})
            if (call_u32(kOpSetPortMode, ltl, 1) != 0) return fail("trunk mode " + std::to_string(ltl));
        for (uint16_t v : {10, 20})
            if (call_u32(kOpAddTrunkVlan, 17, v) != 0 || cbl(17, v, 1) != 0) return fail("trunk 17");
        if (cbl(17, 1, 0) != 0) return fail("trunk 17 native");
        for (uint16_t v : {1, 30})
            if (call_u32(kOpAddTrunkVlan, 18, v) != 0 || cbl(18, v, 1) != 0) return fail("trunk 18");

        // The segment's port (LTL 56) and its segment id.
        Bytes seg(172, 0);
        kr_put_le32(&seg[16], 5000);
        if (call(630, 0, seg, 0x03) != 0 || kr_get_le32(&seg[0]) == 0) return fail("segment lookup");
        if (call_u32(kOpSetPortSwBd, 56, 4001) != 0 || call_u32(kOpAddBdPort, kr_get_le32(&seg[0]), 56) != 0 ||
            cbl(56, 0, 1) != 0)
            return fail("segment port");
        if (kr_dpa_call_indirect1(kOpUpdateSegmentIds, 0, 0x10, nullptr, 0, nullptr) != 0) return fail("segment ids");

        // A port channel over the second uplink.
        if (call_u32(kOpCreatePort, 561, 3) != 0) return fail("port channel");
        if (call_u32(kOpSetPortPcLtl, 18, 561) != 0) return fail("channel member");
        if_index_t po = 0;
        if (if_index_eth_port_channel_cli_init(&po, 1, 0) != 0 || call_u32(kOpSetIfIndex, 561, po) != 0)
            return fail("channel interface index");

        // LTL 55: a VRRP and custom loop-detection exemption, and its unknown
        // unicast flood blocking overridden.
        Bytes loop(24, 0);
        kr_put_le32(&loop[0], 0x03);
        const uint8_t lo[6] = {0x00, 0x00, 0x5e, 0x00, 0x01, 0x01}, hi[6] = {0x00, 0x00, 0x5e, 0x00, 0x01, 0xff};
        memcpy(&loop[4], lo, 6);
        memcpy(&loop[10], hi, 6);
        kr_put_le16(&loop[16], 1985);
        kr_put_le16(&loop[18], 17);
        const uint8_t ip[4] = {224, 0, 0, 18};
        memcpy(&loop[20], ip, 4);
        if (call(kOpSetDisLoopCfg, 55, loop) != 0) return fail("loop exemption");
        if (call_u32(kOpUufbOverride, 55, 1) != 0) return fail("uufb override");

        // The agent's moves make each NIC's own MAC an entry of its VLAN's
        // bridge domain; the listings are read once all of them are there.
        for (uint32_t i = 0; i < 7; i++) {
            static const uint16_t vlan_of[7] = {10, 10, 10, 20, 20, 30, 1};
            const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, (uint8_t)(i + 1)};
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!has_mac(vlan_of[i], mac)) {
                if (std::chrono::steady_clock::now() > end) return fail("own MAC of LTL " + std::to_string(49 + i));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }

        // The host record: its name, UUID, management address, domain and slot.
        Bytes name(48, 0), uuid(48, 0), mgmt = {10, 1, 2, 3};
        strcpy(reinterpret_cast<char *>(name.data()), "host-a");
        strcpy(reinterpret_cast<char *>(uuid.data()), "4c4c4544-0031-3510-8052-b3c04f4d4e31");
        uint32_t len = 48;
        auto counted = [&len](uint32_t op, uint32_t ident, Bytes &text) {
            return kr_dpa_call_indirect1(op, ident, 0x06, text.data(), 0, &len);
        };
        if (counted(53, 0, name) != 0 || counted(51, 2, uuid) != 0 || call(57, 0, mgmt) != 0 || call_u32(64, 0, 42) != 0 ||
            call_u32(55, 0, 2) != 0)
            return fail("host record");

        // 300 static MAC entries: 120 in VLAN 10, 100 in VLAN 20 (some secure,
        // private-VLAN or drop), 80 in VLAN 30.
        struct Macs {
            uint16_t vlan;
            int count;
            std::vector<uint32_t> ltls;
        } macs[] = {{10, 120, {49, 50, 51}}, {20, 100, {52, 53}}, {30, 80, {54, 19}}};
        for (const Macs &m : macs) {
            Bytes bd(172, 0);
            kr_put_le16(&bd[4], m.vlan);
            kr_put_le16(&bd[6], 1);
            if (call(621, 0, bd, 0x03) != 0) return fail("VLAN lookup");
            const uint32_t hwbd = kr_get_le32(&bd[0]);
            for (int i = 0; i < m.count; i++) {
                Bytes e(36, 0);
                kr_put_le32(&e[0], m.ltls[(size_t)i % m.ltls.size()]);
                const uint8_t mac[6] = {0x02, 0x00, (uint8_t)m.vlan, 0x00, (uint8_t)(i >> 8), (uint8_t)i};
                memcpy(&e[16], mac, 6);
                uint8_t flags = 0x01;
                if (m.vlan == 20 && i % 10 == 1) flags |= 0x08;            // secure
                if (m.vlan == 20 && i % 10 == 2) flags |= 0x04, kr_put_le32(&e[4], 21);   // private VLAN
                if (m.vlan == 20 && i % 10 == 3) flags |= 0x10;            // drop
                e[22] = flags;
                if (call(kOpAddFtEntry, hwbd, e) != 0) return fail("MAC entry");
            }
        }
        return true;
    }

    static krtest::running_host *host_;
    static bool setup_ok_;
    static std::string setup_error_;
};

krtest::running_host *ViewsHost::host_ = nullptr;
bool ViewsHost::setup_ok_ = false;
std::string ViewsHost::setup_error_;

// A golden text where "<n>" stands for any number right-aligned in the blanks before it (counters that frames of
// the set-up may have moved, the machine's processors and memory).
bool matches_golden(const std::string &out, const std::string &g)
{
    if (g.find("<n>") == std::string::npos) return out == g;
    std::string re;
    for (size_t i = 0; i < g.size(); i++) {
        size_t blanks = i;
        while (blanks < g.size() && g[blanks] == ' ') blanks++;
        if (g.compare(blanks, 3, "<n>") == 0) {
            re += " *[0-9]+";
            i = blanks + 2;
        } else if (strchr("\\^$.|?*+()[]{}", g[i]) != nullptr) {
            re += '\\';
            re += g[i];
        } else {
            re += g[i];
        }
    }
    return std::regex_match(out, std::regex(re));
}

struct GoldenCase {
    const char *args;
    const char *file;
};

const GoldenCase kGoldens[] = {
    {"show port", "show_port.txt"},
    {"show port internal", "show_port_internal.txt"},
    {"show port system", "show_port_system.txt"},
    {"show port-old", "show_port_old.txt"},
    {"show port vlans", "show_port_vlans.txt"},
    {"show port security", "show_port_security.txt"},
    {"show port segments", "show_port_segments.txt"},
    {"show port disable-loop-detect", "show_port_disable_loop_detect.txt"},
    {"show port disable-loop-detect 55", "show_port_disable_loop_detect_55.txt"},
    {"show port uufb-override", "show_port_uufb_override.txt"},
    {"show port auto-smac-learning", "show_port_auto_smac_learning.txt"},
    {"show portmac", "show_portmac.txt"},
    {"show port-drops ingress", "show_port_drops_ingress.txt"},
    {"show port-drops egress internal", "show_port_drops_egress_internal.txt"},
    {"show dvport", "show_dvport.txt"},
    {"show ltl range", "show_ltl_range.txt"},
    {"show portdevice", "show_portdevice.txt"},
    {"show vlan", "show_vlan.txt"},
    {"show vlan 0x14", "show_vlan_20.txt"},
    {"show bd", "show_bd.txt"},
    {"show bd bd-name app", "show_bd_name_app.txt"},
    {"show segment", "show_segment.txt"},
    {"show segment 5000", "show_segment_5000.txt"},
    {"show dr", "show_dr.txt"},
    {"show dr 30", "show_dr_30.txt"},
    {"show l2 20", "show_l2_20.txt"},
    {"show l2 all", "show_l2_all.txt"},
    {"show l2 bd-name web", "show_l2_web.txt"},
    {"show l2 segment 5000", "show_l2_segment_5000.txt"},
    {"show l2-slotwise", "show_l2_slotwise.txt"},
    {"show l2-num-entries", "show_l2_num_entries.txt"},
    {"show l2-macdistr-num", "show_l2_macdistr_num.txt"},
    {"show card", "show_card.txt"},
    {"show version", "show_version.txt"},
};

TEST_F(ViewsHost, ListingsMatchTheirGoldenFiles)
{
    for (const GoldenCase &c : kGoldens) {
        SCOPED_TRACE(c.args);
        Tool t = keltar(host_->root(), c.args);
        EXPECT_EQ(t.status, 0);
        if (getenv("KR_WRITE_GOLDEN") != nullptr) {
            std::ofstream(std::string(KR_GOLDEN_DIR) + "/" + c.file + ".new", std::ios::binary) << t.out;
            continue;
        }
        const std::string g = golden(c.file);
        ASSERT_FALSE(g.empty()) << c.file;
        EXPECT_TRUE(matches_golden(t.out, g)) << "output:\n" << t.out << "golden " << c.file << ":\n" << g;
    }
}

// One command line run for the supervisor, as the remote runner runs it: the
// output rule writes into the remote buffer. Its text and cookie.
std::string remote(const std::string &line, uint32_t *cookie)
{
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    rix_rcli_buffer_ptr = rix_rcli_buffer;
    rix_rcli_fromdpa = 1;
    rix_rcli_more_output = 0;
    krcmd_parse_single(dravik_cmd_list, line.c_str(), (int)line.size(), 1);
    std::string out(rix_rcli_buffer, (size_t)(rix_rcli_buffer_ptr - rix_rcli_buffer));
    *cookie = rix_rcli_more_output;
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    rix_rcli_buffer_ptr = nullptr;
    rix_rcli_print_len = 0;
    rix_rcli_more_output = 0;
    rix_rcli_fromdpa = 0;
    return out;
}

// The supervisor's pieces of a listing, each call repeating 'line' with the
// cookie of the one before (in 'cookie_form', %u the value), put together.
std::string remote_listing(const std::string &line, const char *cookie_form, int *calls)
{
    uint32_t cookie = 0;
    std::string all = remote(line, &cookie);
    *calls = 1;
    while (cookie != 0 && *calls < 2000) {
        char next[128];
        snprintf(next, sizeof next, cookie_form, cookie);
        all += remote(next, &cookie);
        ++*calls;
    }
    return all;
}

std::string without_first_line(const std::string &text) { return text.substr(text.find('\n') + 1); }

std::string first_columns(const std::string &text, size_t width)
{
    std::string out;
    for (const std::string &l : krtest::lines(text)) out += l.substr(0, width) + "\n";
    return out;
}

TEST_F(ViewsHost, SupervisorPiecesPutTogetherAreTheWholeListing)
{
    struct Case {
        const char *line;
        const char *cookie_form;
        std::function<std::string(const std::string &)> tool_form;   // the tool's listing as the pieces give it
        int pieces;   // calls, at least
    };
    const auto same = [](const std::string &t) { return t; };
    const Case cases[] = {
        {"show port", "show port cookie %u", same, 12},
        {"show port internal", "show port internal cookie %u", same, 22},
        {"show port-old", "show port-old cookie %u", same, 22},
        {"show port-old dov", "show port-old dov cookie %u", same, 2},
        {"show port vlans", "show port vlans cookie %u", same, 12},
        {"show port security", "show port security cookie %u", same, 12},
        {"show port segments", "show port segments cookie %u", same, 2},
        {"show dvport", "show dvport cookie %u", same, 12},
        {"show portdevice", "show portdevice cookie %u", same, 11},
        {"show ltl range", "show ltl range cookie %u", same, 1},
        // The counts lead the tool's listings only.
        {"show vlan", "show vlan cookie %u", without_first_line, 5},
        {"show bd", "show bd cookie %u", without_first_line, 6},
        {"show segment", "show segment cookie %u", without_first_line, 6},
        {"show dr", "show dr cookie %u", without_first_line, 6},
        {"show l2 all", "show l2 all cookie %u", same, 3},
        // Frames of the set-up may still move the counters: the rows' ports.
        {"show port-drops ingress internal", "show port-drops ingress internal cookie %u",
         [](const std::string &t) { return first_columns(t, 18); }, 20},
        {"show port-drops egress", "show port-drops egress cookie %u",
         [](const std::string &t) { return first_columns(t, 18); }, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Tool t = keltar(host_->root(), c.line);
        ASSERT_EQ(t.status, 0);
        int calls = 0;
        std::string pieces = remote_listing(c.line, c.cookie_form, &calls);
        const bool counters = strstr(c.line, "port-drops") != nullptr;
        EXPECT_EQ(counters ? first_columns(pieces, 18) : pieces, c.tool_form(t.out));
        EXPECT_GE(calls, c.pieces);
    }
}

TEST_F(ViewsHost, BadArgumentsAreRefused)
{
    struct Case {
        const char *args;
        const char *out;
        int status;
    };
    const Case cases[] = {
        {"show vlan 4095", "Invalid VLAN, VLAN has to be less than 4095\n", 3},
        {"show bd 4102", "Invalid BD, BD has to be less than 4102\n", 3},
        {"show segment 16777217", "Segment id 16777217 is out of range \n", 3},
        {"show segment 0", "Segment id 0 is out of range \n", 3},
        {"show dr 4096", "vlan 4096 is out of range \n", 3},
        {"show bd bd-name", "Insufficient arguments provided to the command\n", 3},
        {"show l2 4095", "Invalid VLAN, VLAN has to be less than 4095\n", 3},
        {"show l2", "", 3},
        {"show l2 bd-name", "Insufficient arguments provided to the command\n", 3},
        {"show l2 segment", "Syntax: keltar show l2 segment <seg-id>\n", 3},
        {"show l2 segment banana", "Invalid Segment ID\n", 3},
        {"show port disable-loop-detect 0", "Invalid LTL.\n", 3},
        {"show port disable-loop-detect 600", "Invalid LTL.\n", 3},
        {"show ip lisp map-cache 10.1.1", "Bad argument.\n", 3},
        {"show ip lisp map-cache remote 10.1.1.1.1", "Bad argument.\n", 3},
        {"show ip lisp map-cache-stats 300.1.1.1", "Bad argument.\n", 3},
        {"clear ip lisp map-cache 10.1.1.1.1", "Bad argument.\n", 3},
        // What is not there is no bad argument.
        {"show vlan 77", "Can't find BD for VLAN 77\n", 0},
        {"show vlan 0", "Can't find BD for VLAN 0\n", 0},
        {"show bd bd-name nosuch", "No BD found with name nosuch \n", 0},
        {"show l2 bd-name nosuch", "No BD found with name nosuch \n", 0},
        {"show l2 segment 6000", "No BD found for Segment ID 6000\n", 0},
        {"show segment 6000", "", 0},
        {"show dr 4000", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Tool t = keltar(host_->root(), c.args);
        EXPECT_EQ(t.out, c.out);
        EXPECT_EQ(t.status, c.status);
    }
    // Only the low 16 bits of a MAC table's VLAN count: 65556 is VLAN 20.
    EXPECT_EQ(keltar(host_->root(), "show l2 65556").out, golden("show_l2_20.txt"));

    // The supervisor's forms of the argument errors.
    struct Remote {
        const char *line;
        const char *out;
    };
    const Remote remote_cases[] = {
        {"show port-old banana", "Error : invalid param received \n"},
        {"show port-old cookie", "Error : no cookie param received \n"},
        {"show port-old priv cookie", "Error : no cookie param received \n"},
        {"show port segments cookie 0", "Invalid ltl\n"},
        {"show vlan cookie 4095", "Invalid VLAN, VLAN has to be less than 4095\n"},
        {"show l2 all cookie 4102", "Invalid BD, BD has to be less than 4102\n"},
    };
    for (const Remote &r : remote_cases) {
        SCOPED_TRACE(r.line);
        uint32_t cookie = 7;
        EXPECT_EQ(remote(r.line, &cookie), r.out);
        EXPECT_EQ(cookie, 0u);
    }
    rix_cmd_refused = 0;
}

// The locator's settings as the agent gives them, read back through keltar.
TEST_F(ViewsHost, TheLispConfigurationAsSet)
{
    auto set = [](uint32_t op, uint32_t value) { return kr_dpa_call_indirect1(op, value, 0x10, nullptr, 0, nullptr); };
    ASSERT_EQ(set(436, 100), 0);           // the locator's VLAN
    ASSERT_EQ(set(437, 0xC0000201), 0);    // its default gateway, 192.0.2.1
    ASSERT_EQ(set(496, 0xC00002FE), 0);    // the proxy egress tunnel router, 192.0.2.254
    ASSERT_EQ(set(434, 1), 0);
    Tool t = keltar(host_->root(), "show ip lisp");
    EXPECT_EQ(t.status, 0);
    for (const char *line : {"LISP Configuration:\nLISP RIX knob is enabled. This will be removed.\n",
                             "\nRLOC IP: 0.0.0.0\nRLOC MAC: 00:00:00:00:00:00\nRLOC VLAN: 100\n"
                             "RLOC Default Gateway: 192.0.2.1\nRLOC vmknic LTL: 0\n",
                             "\nPETR IP: 192.0.2.254\nLISP Gleaning is globally "})
        EXPECT_NE(t.out.find(line), std::string::npos) << line << "\nin\n" << t.out;
    set(434, 0);
    set(496, 0);
    set(437, 0);
    set(436, 0);
}

}  // namespace
