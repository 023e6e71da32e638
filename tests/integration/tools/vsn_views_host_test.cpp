// The service-node views against a running host whose service nodes, paths
// and port bindings were made through the data path's own operations: a
// layer-2 node with a configured MAC whose version PDU offers 1 and 3, a
// layer-3 node, nodes offering nothing or version 0 only, one no port uses,
// and paths naming two nodes, a node that is not configured, one the table
// cannot hold, node 0, and a path that was never defined. keltar's listings
// are compared with golden files; the handlers also run in this process
// behind a shim that records their operations and can fail or answer one of
// them. Two vmknics made layer-3 service interfaces are listed, and the
// MAC-move timer's period is read back from the announcements it times.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "rix_cli.h"
#include "rix_cmd_handlers.h"
#include "host_announcements.h"
#include "running_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string golden(const std::string &name) { return krtest::read_file(std::string(KR_GOLDEN_DIR) + "/" + name); }

struct Tool {
    int status = -1;
    std::string out;
};

Tool keltar(const std::string &root, const std::string &args)
{
    Tool t;
    const std::string cmd = "KR_HOST_ROOT='" + root + "' " KR_KELTAR " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return t;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) t.out.append(buf, n);
    const int st = pclose(p);
    t.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return t;
}

int send(uint32_t op, uint32_t ident, Bytes rec)
{
    return kr_dpa_call_indirect1(op, ident, KR_DPA_COPY_IN, rec.data(), (uint32_t)rec.size(), nullptr);
}

constexpr uint32_t kServicePortLtl = 6;
const Bytes kServicePortMac = {0x02, 0x00, 0x00, 0x00, 0x0f, 0x06};
const char *const kInjector = "n.eth0";
const char *const kInjectorMac = "02:00:00:00:0f:0a";

struct Node {
    uint16_t index;
    bool layer3;
    uint8_t ip[4];
    uint8_t type;
    Bytes mac;         // configured MAC, none when empty
    int offers;        // the bitmap of the node's version PDU, -1 none
};

// 1: layer 2 with its MAC, offering 1 and 3; 2: layer 3; 3: no address nor
// MAC, never online; 4: offering version 0 only; 5: used by no port; 6: the
// node of the 256-port path.
const Node kNodes[] = {
    {1, false, {10, 1, 0, 1}, 1, {0x02, 0x00, 0x00, 0x00, 0x0b, 0x01}, 0x0A},
    {2, true, {10, 2, 0, 2}, 1, {}, -1},
    {3, false, {0, 0, 0, 0}, 2, {}, -1},
    {4, false, {10, 1, 0, 4}, 1, {0x02, 0x00, 0x00, 0x00, 0x0b, 0x04}, 0x01},
    {5, true, {10, 2, 0, 5}, 3, {}, -1},
    {6, false, {10, 1, 0, 6}, 1, {}, -1},
};

struct Svc {
    uint16_t node;
    uint32_t type, id;
};

struct PathDef {
    uint16_t index;
    std::vector<Svc> svcs;
};

constexpr uint16_t kBigPath = 12;
const PathDef kPaths[] = {
    {5, {{1, 11, 101}, {2, 12, 102}}},
    {6, {{7, 13, 103}}},
    {7, {{3, 14, 104}, {4, 15, 105}}},
    {8, {{300, 16, 106}, {1, 17, 107}}},
    {10, {{0, 18, 108}}},
    {kBigPath, {{6, 19, 109}}},
};

// Port -> path; path 9 was never defined. The host gives the ports LTLs in
// the order they connect: the injecting port 49, these from 50, then the 256
// ports of the big path.
const std::pair<uint32_t, uint16_t> kBindings[] = {{50, 5}, {51, 6}, {52, 6}, {53, 6}, {54, 7}, {55, 8}, {56, 9}, {57, 10}};
constexpr uint32_t kBigFirst = 58, kBigPorts = 256;

int node(const Node &n, uint16_t hwbd)
{
    Bytes r(KR_VNS_VSN_CFG_SIZE, 0);
    kr_put_le16(&r[KR_VSNC_INDEX], n.index);
    r[KR_VSNC_VALID] = 1;
    r[KR_VSNC_L3] = n.layer3;
    memcpy(&r[KR_VSNC_IP], n.ip, 4);
    r[KR_VSNC_TYPE] = n.type;
    kr_put_le16(&r[KR_VSNC_BD], n.layer3 ? 0 : hwbd);
    return send(KR_OP_VNS_SDP_VSN_CFG, 0, r);
}

int path(const PathDef &p)
{
    Bytes r(KR_VNS_SVCPATH_CFG_SIZE, 0);
    kr_put_le16(&r[KR_SPC_INDEX], p.index);
    r[KR_SPC_VALID] = 1;
    r[KR_SPC_NUM_SVCS] = (uint8_t)p.svcs.size();
    for (size_t i = 0; i < p.svcs.size(); i++) {
        uint8_t *s = &r[KR_SPC_SVCS + KR_SPC_SVC_SIZE * i];
        kr_put_le16(s + KR_SPC_SVC_VSN, p.svcs[i].node);
        kr_put_le32(s + KR_SPC_SVC_PROFILE_TYPE, p.svcs[i].type);
        kr_put_le32(s + KR_SPC_SVC_PROFILE_ID, p.svcs[i].id);
    }
    return send(KR_OP_VNS_SDP_SVCPATH_CFG, 0, r);
}

int bind(uint32_t ltl, uint16_t index, bool on = true)
{
    Bytes r(KR_VNS_PPCFG_SIZE, 0);
    kr_put_le16(&r[KR_VNSB_SVCPATH], index);
    kr_put_le32(&r[KR_VNSB_LTL], ltl);
    return send(KR_OP_VNS_SDP_PPCFG, on ? KR_VNS_PPCFG_BIND : KR_VNS_PPCFG_UNBIND, r);
}

// The version PDU a layer-2 node sends to the service-insertion port.
std::string version_pdu(const Bytes &from, uint8_t bitmap)
{
    Bytes f = kServicePortMac;
    f.insert(f.end(), from.begin(), from.end());
    const Bytes head = {0x00, 0x10, 0xaa, 0xaa, 0x03, 0x02, 0xa7, 0xc3, 0x01, 0x36, 0, 8, bitmap, 0, 0, 0, 0, 0};
    f.insert(f.end(), head.begin(), head.end());
    f.resize(60, 0);
    std::string hex;
    char two[3];
    for (uint8_t b : f) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

int bitmap_of(uint16_t index)
{
    Bytes b(KR_VNS_VSN_INFO_SIZE, 0);
    if (kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_VSN_INFO, index, KR_DPA_COPY_OUT, b.data(), (uint32_t)b.size(),
                              nullptr) != 0)
        return -1;
    return b[KR_VSNI_VERSION_BITMAP];
}

// The handlers run in this process: the operations they call, and one that
// is made to fail.
std::vector<std::pair<uint32_t, uint32_t>> g_calls;
std::vector<uint32_t> g_periods;   // what op 760 was sent
std::pair<uint32_t, uint32_t> g_fail = {0, 0};
// Answers an operation in place of the data path when it gives true.
std::function<bool(uint32_t op, uint8_t *buffer, int *rc)> g_stand_in;
int recording(uint32_t op, uint32_t ident, uint32_t flags, void *buffer, uint32_t size, uint32_t *count)
{
    g_calls.emplace_back(op, ident);
    int rc = 0;
    if (g_stand_in && g_stand_in(op, static_cast<uint8_t *>(buffer), &rc)) return rc;
    if (op == KR_OP_SET_VNS_MAC_MOVE_REFRESH_TIMER_INTERVAL && buffer != nullptr && size == 4)
        g_periods.push_back(kr_get_le32(static_cast<const uint8_t *>(buffer)));
    if (g_fail.first == op && g_fail.second == ident) return 2;
    return kr_dpa_call_indirect1(op, ident, flags, buffer, size, count);
}

std::string run_here(const std::function<int()> &handler, int *result = nullptr)
{
    g_calls.clear();
    g_periods.clear();
    const rix_dpa_call1_fn_t saved = rix_dpa_call1;
    rix_dpa_call1 = recording;
    memset(rix_rcli_buffer, 0, sizeof rix_rcli_buffer);
    rix_rcli_buffer_ptr = rix_rcli_buffer;
    const int rc = handler();
    if (result != nullptr) *result = rc;
    std::string out(rix_rcli_buffer, (size_t)(rix_rcli_buffer_ptr - rix_rcli_buffer));
    rix_rcli_buffer_ptr = nullptr;
    rix_rcli_print_len = 0;
    rix_dpa_call1 = saved;
    g_fail = {0, 0};
    g_stand_in = nullptr;
    return out;
}

std::vector<uint32_t> idents_of(uint32_t op)
{
    std::vector<uint32_t> out;
    for (const auto &c : g_calls)
        if (c.first == op) out.push_back(c.second);
    return out;
}

class VsnViews : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("vsn_views_host_test", {"--virtual-clock"});
        if (host_->ready()) setup_ok_ = build(&error_);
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
        ASSERT_TRUE(setup_ok_) << error_;
    }
    static std::string ctl(const std::string &line) { return host_->ctl(line); }

    static bool build(std::string *error)
    {
        auto fail = [&](const std::string &what) {
            *error = what;
            return false;
        };
        // The port the nodes' frames come in at, on the nodes' VLAN.
        if (ctl("portset create ps0") != "ok\n") return fail("portset");
        if (krtest::lines(ctl(std::string("port add ps0 vnic ") + kInjector + " mac " + kInjectorMac)).size() != 2 ||
            ctl(std::string("port connect ") + kInjector) != "ok\n" || ctl(std::string("port up ") + kInjector) != "ok\n")
            return fail("the injecting port");
        if (kr_dpa_api_init() != 0) return fail("device");
        // The nodes' bridge domain is VLAN 1's, where the service-insertion port is.
        Bytes one(KR_BD_INFO_SIZE, 0);
        kr_put_le16(&one[KR_BDI_VLAN], 1);
        kr_put_le16(&one[KR_BDI_VDC], 1);
        if (kr_dpa_call_indirect1(KR_OP_VLAN_LOOKUP_HWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, one.data(), KR_BD_INFO_SIZE,
                                  nullptr) != 0)
            return fail("VLAN 1's bridge domain");
        hwbd_ = kr_get_le16(&one[KR_BDI_HWBD]);
        const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + host_->root() + " access 1 " + kInjectorMac + " 2>&1");
        if (said.find(kInjectorMac) == std::string::npos) return fail("kr_port_agent: " + said);
        if (send(KR_OP_SET_PORT_MAC_ADDR, kServicePortLtl, kServicePortMac) != 0) return fail("service port MAC");
        for (const Node &n : kNodes) {
            if (node(n, hwbd_) != 0) return fail("node " + std::to_string(n.index));
            if (n.mac.empty()) continue;
            Bytes r(KR_VNS_PPCFG_SIZE, 0);
            kr_put_le16(&r[KR_VNSB_VSN], n.index);
            std::copy(n.mac.begin(), n.mac.end(), r.begin() + KR_VNSB_MAC);
            if (send(KR_OP_VNS_SDP_PPCFG, KR_VNS_PPCFG_VSN_MAC, r) != 0) return fail("node MAC " + std::to_string(n.index));
        }
        for (const PathDef &p : kPaths)
            if (path(p) != 0) return fail("path " + std::to_string(p.index));
        for (uint32_t ltl = 50; ltl < kBigFirst + kBigPorts; ltl++) {
            const std::string name = "v" + std::to_string(ltl) + ".eth0";
            if (krtest::lines(ctl("port add ps0 vnic " + name)).size() != 2 || ctl("port connect " + name) != "ok\n" ||
                ctl("port up " + name) != "ok\n")
                return fail("port " + name);
        }
        std::vector<uint32_t> walked;
        for (uint32_t ltl = 0xFFFFFFFF; kr_dpa_call_indirect1(KR_OP_GET_NEXT_VALID_PORT, ltl, KR_DPA_COPY_OUT, &ltl, 4,
                                                              nullptr) == 0;)
            if (ltl >= 49) walked.push_back(ltl);
        if (walked.size() != kBigFirst + kBigPorts - 49 || walked.front() != 49 || walked.back() != kBigFirst + kBigPorts - 1)
            return fail("the ports' LTLs");
        for (const auto &[ltl, index] : kBindings)
            if (bind(ltl, index) != 0) return fail("binding " + std::to_string(ltl));
        // The nodes' version PDUs; their bitmaps show when the data path took them.
        for (const Node &n : kNodes) {
            if (n.offers < 0) continue;
            if (ctl(std::string("port inject ") + kInjector + " " + version_pdu(n.mac, (uint8_t)n.offers)) != "ok\n")
                return fail("injection");
            int seen = -1;
            for (int i = 0; i < 300 && seen != n.offers; i++) {
                usleep(10000);
                seen = bitmap_of(n.index);
            }
            if (seen != n.offers) return fail("node " + std::to_string(n.index) + " bitmap " + std::to_string(seen));
        }
        return true;
    }

    static krtest::running_host *host_;
    static bool setup_ok_;
    static std::string error_;
    static uint16_t hwbd_;
};

krtest::running_host *VsnViews::host_ = nullptr;
bool VsnViews::setup_ok_ = false;
std::string VsnViews::error_;
uint16_t VsnViews::hwbd_ = 0;

void expect_golden(const std::string &out, const char *file)
{
    if (getenv("KR_WRITE_GOLDEN") != nullptr) {
        std::ofstream(std::string(KR_GOLDEN_DIR) + "/" + file + ".new", std::ios::binary) << out;
        return;
    }
    const std::string g = golden(file);
    ASSERT_FALSE(g.empty()) << file;
    EXPECT_EQ(out, g);
}

struct GoldenCase {
    const char *args;
    const char *file;
};

// binding: two rows for path 5; for path 6 three ports on a node that is not
// configured; path 8's node 300 not found; the undefined path 9 not valid.
// config: node 7's three ports, node 0's entry, 0x0A as "1,3", 0 and 1 as
// nothing, the layer-3 node's SWBD 0; node 5 only with unused.
const GoldenCase kGoldens[] = {
    {"show vsn binding", "show_vsn_binding.txt"},
    {"show vsn binding dov", "show_vsn_binding.txt"},
    {"show vsn config", "show_vsn_config.txt"},
    {"show vsn config unused", "show_vsn_config_unused.txt"},
};

TEST_F(VsnViews, ListingsMatchTheirGoldenFiles)
{
    for (const GoldenCase &c : kGoldens) {
        SCOPED_TRACE(c.args);
        const Tool t = keltar(host_->root(), c.args);
        EXPECT_EQ(t.status, 0);
        expect_golden(t.out, c.file);
    }
}

TEST_F(VsnViews, TheBindingViewAsksInTheViewItsArgumentNames)
{
    const struct {
        const char *args;
        uint32_t view;
    } cases[] = {
        {nullptr, 1u << 25}, {"priv", 1u << 24}, {"private", 1u << 24}, {"dov", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "(none)");
        run_here([&] { return kr_vns_sdp_cfg(c.args); });
        const std::vector<uint32_t> asked = idents_of(KR_OP_GET_PORT_INFO);
        ASSERT_FALSE(asked.empty());
        for (uint32_t ident : asked) EXPECT_EQ(ident & 0xFF000000u, c.view);
    }
}

// `show vsn WORD` reaches the binding view with WORD: a view that is not
// there is refused, not shown as the binding view.
TEST_F(VsnViews, AnUnknownViewIsRefused)
{
    for (const char *args : {"show vsn bogus", "show vsn binding pri", "show vsn config other"}) {
        SCOPED_TRACE(args);
        const Tool t = keltar(host_->root(), args);
        EXPECT_EQ(t.status, 3);
        EXPECT_EQ(t.out.rfind("Unknown view \"", 0), 0u) << t.out;
        EXPECT_EQ(t.out.find("LTL"), std::string::npos) << t.out;
    }
    EXPECT_EQ(keltar(host_->root(), "show vsn binding dov").status, 0);
}

TEST_F(VsnViews, OnlyLayerTwoNodesAskForTheirBridgeDomain)
{
    // The rows of node 1 (ports 50 and 55), 3 and 4 (port 54); never the
    // layer-3 node 2 nor the nodes that are not configured.
    const std::vector<uint32_t> four(4, hwbd_);
    run_here([] { return kr_vns_sdp_cfg(nullptr); });
    EXPECT_EQ(idents_of(KR_OP_GET_BD_INFO), four);
    // Nodes 1, 3, 4 and 6; not 2 and 5.
    run_here([] { return kr_vns_sdp_dump_vsn_table("unused"); });
    EXPECT_EQ(idents_of(KR_OP_GET_BD_INFO), four);
}

// Every occurrence of each 'from' in 'text' turned into its 'to'.
std::string edited(std::string text, const std::vector<std::pair<std::string, std::string>> &edits)
{
    for (const auto &[from, to] : edits) {
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    }
    return text;
}

TEST_F(VsnViews, FailedReadsGiveTheirLinesAndTheWalkGoesOn)
{
    const std::string binding = golden("show_vsn_binding.txt");
    const std::string config = golden("show_vsn_config.txt");
    ASSERT_FALSE(binding.empty());
    ASSERT_FALSE(config.empty());
    const std::string hwbd = std::to_string(hwbd_);
    const std::string row1 = "    50     5     1     1         10.1.0.1      11   101\n";
    const std::string row2 = "    50     5     2     0         10.2.0.2      12   102\n";
    const std::string row3 = "    54     7     3     1          0.0.0.0      14   104\n";
    const std::string row4 = "    54     7     4     1         10.1.0.4      15   105\n";
    const std::string not_valid = "SDP-QBCPATHINFO: qbcpath not valid, indx 9";
    const std::string not_found6 = "SDP-QBCPATHINFO: qbcpath not found, indx 6";
    const struct {
        const char *name;
        uint32_t op, ident;
        bool config;   // show vsn config, else show vsn binding
        std::vector<std::pair<std::string, std::string>> edits;
    } cases[] = {
        {"a path", KR_OP_VNS_GET_SVCPATH_INFO, 5, false, {{row1 + row2, "SDP-VSNINFO: qbcpath not found, indx 5"}}},
        {"a node", KR_OP_VNS_SDP_GET_VSN_INFO, 2, false, {{row2, "SDP-VSNINFO: vsn not found, indx 2"}}},
        {"a port", KR_OP_GET_PORT_INFO, (1u << 25) | 54, false, {{row3 + row4, ""}}},
        {"a bridge domain", KR_OP_GET_BD_INFO, hwbd_, false,
         {{"     1         10.1.0.1", "     0         10.1.0.1"},
          {"    50     5     1", "SDP-VSNINFO: failed to find hwbd " + hwbd + "\n    50     5     1"},
          {"    55     8     1", "SDP-VSNINFO: failed to find hwbd " + hwbd + "\n    55     8     1"},
          {row3 + row4,
           "SDP-VSNINFO: failed to find hwbd " + hwbd + "\n    54     7     3     0          0.0.0.0      14   104\n" +
               "SDP-VSNINFO: failed to find hwbd " + hwbd + "\n    54     7     4     0         10.1.0.4      15   105\n"}}},
        {"a path, counting", KR_OP_VNS_GET_SVCPATH_INFO, 6, true,
         {{not_valid, not_found6 + not_found6 + not_found6 + not_valid},
          {"ERROR: 3 ports refer to VSN 7, which not exist\n", ""}}},
        {"a bridge domain, listing", KR_OP_GET_BD_INFO, hwbd_, true,
         {{"     1     1         10.1.0.1", "ERROR: failed to find hwbd " + hwbd + "\n     1     0         10.1.0.1"},
          {"     3     1          0.0.0.0", "ERROR: failed to find hwbd " + hwbd + "\n     3     0          0.0.0.0"},
          {"     4     1         10.1.0.4", "ERROR: failed to find hwbd " + hwbd + "\n     4     0         10.1.0.4"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_fail = {c.op, c.ident};
        const std::string out =
            run_here([&] { return c.config ? kr_vns_sdp_dump_vsn_table(nullptr) : kr_vns_sdp_cfg(nullptr); });
        EXPECT_EQ(out, edited(c.config ? config : binding, c.edits));
    }
}

TEST_F(VsnViews, TwoHundredFiftySixPortsOnOneNodeCountAsSuch)
{
    for (uint32_t ltl = kBigFirst; ltl < kBigFirst + kBigPorts; ltl++) ASSERT_EQ(bind(ltl, kBigPath), 0);
    const std::string config = keltar(host_->root(), "show vsn config").out;
    const std::string binding = keltar(host_->root(), "show vsn binding").out;
    for (uint32_t ltl = kBigFirst; ltl < kBigFirst + kBigPorts; ltl++) ASSERT_EQ(bind(ltl, kBigPath, false), 0);
    EXPECT_NE(config.find("\n     6     1         10.1.0.6  00:00:00:00:00:00   256   1              1\n"),
              std::string::npos)
        << config;
    size_t rows = 0;
    for (size_t at = 0; (at = binding.find("    12     6     1         10.1.0.6      19   109\n", at)) != std::string::npos; at++)
        rows++;
    EXPECT_EQ(rows, kBigPorts);
    EXPECT_EQ(binding.substr(0, golden("show_vsn_binding.txt").size()), golden("show_vsn_binding.txt"));
    EXPECT_EQ(keltar(host_->root(), "show vsn config").out, golden("show_vsn_config.txt")) << "unbound again";
}

TEST_F(VsnViews, TheMacMoveTimerTakesNinetyToThreeHundredSeconds)
{
    const std::string refused = "Timer interval %s is not in the range [90..300]\n"
                                "Usage: keltar set VNS mac-move-timer <seconds> ([90..300] sec)\n";
    auto refusal = [&](const char *value) {
        char text[200];
        snprintf(text, sizeof text, refused.c_str(), value);
        return std::string(text);
    };
    const struct {
        const char *args;
        int result;
        std::string out;
        std::vector<uint32_t> sent;
    } cases[] = {
        {"89", 1, refusal("89"), {}},
        {"301", 1, refusal("301"), {}},
        {"90", 0, "", {90}},
        {"300", 0, "", {300}},
        {"0x5a", 0, "", {90}},
        {nullptr, 0, "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "(none)");
        int result = -1;
        EXPECT_EQ(run_here([&] { return kr_vns_sdp_mac_refresh_timer(c.args); }, &result), c.out);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(g_periods, c.sent);
    }
    const Tool t = keltar(host_->root(), "set VNS mac-move-timer 301");
    EXPECT_EQ(t.out, refusal("301"));
}

// Two host kernel interfaces made layer-3 service interfaces (op 681) and
// given their addresses as the agent gives them (op 682): both listed, the
// layer-3 module's first one marked as the probe interface; removed again,
// the headings are left.
TEST_F(VsnViews, TheLayerThreeInterfacesAreListed)
{
    auto ltls = [] {
        std::vector<uint32_t> out;
        for (uint32_t ltl = 0xFFFFFFFF; kr_dpa_call_indirect1(KR_OP_GET_NEXT_VALID_PORT, ltl, KR_DPA_COPY_OUT, &ltl, 4,
                                                              nullptr) == 0;)
            out.push_back(ltl);
        return out;
    };
    const std::vector<uint32_t> before = ltls();
    const struct {
        const char *name, *ip;
        uint32_t number;
    } vmknics[] = {{"vmk1", "10.3.0.1", 0x0A030001}, {"vmk2", "10.3.0.2", 0x0A030002}};
    for (const auto &v : vmknics) {
        ASSERT_EQ(krtest::lines(ctl(std::string("port add ps0 vmknic ") + v.name)).size(), 2u);
        ASSERT_EQ(ctl(std::string("port connect ") + v.name), "ok\n");
        ASSERT_EQ(ctl(std::string("port up ") + v.name), "ok\n");
        ASSERT_EQ(ctl(std::string("vmknic-ip ") + v.name + " " + v.ip), "ok\n");
    }
    std::vector<uint32_t> added;
    for (uint32_t ltl : ltls())
        if (std::find(before.begin(), before.end(), ltl) == before.end()) added.push_back(ltl);
    ASSERT_EQ(added.size(), 2u);
    auto l3_interface = [](uint32_t ltl, uint32_t operation) {
        Bytes r(4);
        kr_put_le32(r.data(), operation);
        return send(KR_OP_VNS_SDP_SET_L3_INTERFACE, ltl, r);
    };
    for (size_t i = 0; i < 2; i++) {
        Bytes up(4);
        kr_put_le32(up.data(), 1);
        ASSERT_EQ(send(KR_OP_SET_PORT_ADMIN_STATE, added[i], up), 0);
        ASSERT_EQ(l3_interface(added[i], 1), 0);
        Bytes ip(8, 0);
        kr_put_be32(ip.data(), vmknics[i].number);
        ASSERT_EQ(send(KR_OP_VNS_SDP_SET_L3_INTERFACE_IP, added[i], ip), 0);
    }
    const std::string headings = "LTL           IP\n(* Interface on which health probes are sent)\n"
                                 "---------------------------------------------\n";
    char rows[100];
    snprintf(rows, sizeof rows, "%3u %15s *\n%3u %15s\n", added[0], "10.3.0.1", added[1], "10.3.0.2");
    const Tool t = keltar(host_->root(), "show vsn interfaces");
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out, headings + rows);
    for (uint32_t ltl : added) EXPECT_EQ(l3_interface(ltl, 0), 0);
    EXPECT_EQ(keltar(host_->root(), "show vsn interfaces").out, headings);
}

// The interface listing stops after four interfaces even when the data path
// keeps answering with a cursor that does not move.
TEST_F(VsnViews, TheInterfaceWalkEndsAfterFourSlots)
{
    g_stand_in = [](uint32_t op, uint8_t *buffer, int *rc) {
        if (op == KR_OP_VNS_SDP_GET_PROBE_INTERFACE) kr_put_le32(buffer, 60);
        if (op == KR_OP_VNS_SDP_GET_NEXT_L3_INTERFACE) {
            kr_put_le32(buffer, 0);
            kr_put_le32(buffer + 4, 60);
            kr_put_le32(buffer + 8, 0x0A030001);
        }
        *rc = 0;
        return op == KR_OP_VNS_SDP_GET_PROBE_INTERFACE || op == KR_OP_VNS_SDP_GET_NEXT_L3_INTERFACE;
    };
    std::string row = " 60        10.3.0.1 *\n", four;
    for (int i = 0; i < 4; i++) four += row;
    EXPECT_EQ(run_here([] { return kr_vns_sdp_dump_interface_table(nullptr); }),
              "LTL           IP\n(* Interface on which health probes are sent)\n"
              "---------------------------------------------\n" +
                  four);
}

// The MAC of a port whose path has a node of type 6 is announced once per
// period of the timer: the announcements that reach another port of the
// VLAN as the virtual clock moves show the period the setting gave.
TEST_F(VsnViews, TheTimerSettingIsTheAnnouncementPeriod)
{
    const std::string mac = "02:00:00:00:0f:0b";
    ASSERT_EQ(krtest::lines(ctl("port add ps0 vnic x.eth0 mac " + mac)).size(), 2u);
    ASSERT_EQ(ctl("port connect x.eth0"), "ok\n");
    ASSERT_EQ(ctl("port up x.eth0"), "ok\n");
    const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + host_->root() + " access 1 " + mac + " 2>&1");
    uint32_t ltl = 0;
    ASSERT_EQ(sscanf(said.c_str(), "%*s ltl %u", &ltl), 1) << said;
    const Node announcing = {8, false, {10, 1, 0, 8}, 6, {}, -1};
    ASSERT_EQ(node(announcing, hwbd_), 0);
    ASSERT_EQ(path({13, {{8, 20, 110}}}), 0);
    ASSERT_EQ(bind(ltl, 13), 0);
    std::string hex;
    for (char ch : mac)
        if (ch != ':') hex += ch;
    const std::string rarp = host_announcements::frame(hex);
    // The announcements of x that reached the injecting port after 'ms'.
    auto announced = [&](int ms) {
        usleep(ms * 1000);
        int n = 0;
        for (const std::string &l : krtest::lines(ctl(std::string("port collect ") + kInjector)))
            if (l.size() >= rarp.size() && l.compare(l.size() - rarp.size(), rarp.size(), rarp) == 0) n++;
        return n;
    };
    auto advance = [&](uint64_t seconds) { return ctl("advance " + std::to_string(seconds * 1000000)) == "ok\n"; };
    // x's own announcements come every 5 s for about a minute: they are
    // over before the timer, restarted here, first ends.
    ASSERT_EQ(keltar(host_->root(), "set VNS mac-move-timer 300").status, 0);
    ASSERT_TRUE(advance(100));
    announced(500);
    const struct {
        const char *setting;   // nullptr: the period stays
        uint64_t period;
    } steps[] = {{"90", 90}, {"300", 300}, {"0x5a", 90}, {"89", 90}, {"301", 90}};
    for (const auto &st : steps) {
        SCOPED_TRACE(st.setting);
        const Tool t = keltar(host_->root(), std::string("set VNS mac-move-timer ") + st.setting);
        EXPECT_EQ(t.status, 0);
        ASSERT_TRUE(advance(st.period - 1));
        EXPECT_EQ(announced(300), 0) << "a second before the period ends";
        ASSERT_TRUE(advance(1));
        int n = 0;
        for (int i = 0; i < 100 && n == 0; i++) n = announced(50);
        EXPECT_EQ(n, 1) << "at the end of the period";
    }
    EXPECT_EQ(bind(ltl, 13, false), 0);
    Bytes gone(KR_VNS_VSN_CFG_SIZE, 0);
    kr_put_le16(&gone[KR_VSNC_INDEX], 8);
    EXPECT_EQ(send(KR_OP_VNS_SDP_VSN_CFG, 0, gone), 0);
}

}  // namespace
