// A Pellam node on a running host: the service-node peer
// (tests/peers/service_node) as a type-3 node on port n over the host's
// control socket, and machine a bound to the node's path. A frame from a to
// the node's MAC is finished by the list stage: it reaches n wrapped in the
// lanyx encapsulation whose outer head carries the frame's own source MAC
// (a's), not the service-insertion port's, and the peer takes it as a
// request.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_announcements.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "running_host.h"

namespace {

using krtest::lines;
using krtest::run;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOpVsnCfg = 697, kOpSvcpathCfg = 698, kOpPpcfg = 456, kOpVsnInfo = 459;
constexpr uint32_t kOpSetPortMac = 67, kOpVlanHwbd = 621, kOpGltlSetLltl = 144, kOpSetVethIfIndex = 283;
constexpr uint32_t kGltlBase = 0x1A000000;
constexpr uint32_t kPpcfgNodeMac = 6, kPpcfgBind = 7;
constexpr uint32_t kServicePortLtl = 6;
constexpr uint32_t kBdRecSize = 172;
constexpr uint32_t kVlan = 1;
constexpr uint16_t kNode = 1, kPath = 6;
constexpr uint8_t kPellam = 3;

const std::map<std::string, std::string> kMacs = {{"a", "02:00:00:00:0d:01"}, {"n", "02:00:00:00:0d:0a"}};
const std::map<std::string, std::string> kIps = {{"a", "10.7.0.1"}, {"n", "10.7.0.10"}};
const char *const kServicePortMac = "02:00:00:00:0d:06";

std::string port_of(const std::string &p) { return p + ".eth0"; }
std::string hex12(const std::string &mac)
{
    std::string h;
    for (char c : mac)
        if (c != ':') h += c;
    return h;
}
Bytes mac_bytes(const std::string &mac)
{
    Bytes b;
    for (size_t i = 0; i < mac.size(); i += 3) b.push_back((uint8_t)std::stoul(mac.substr(i, 2), nullptr, 16));
    return b;
}
uint32_t ip_number(const std::string &ip)
{
    unsigned a, b, c, d;
    sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}
std::string json_str(const std::string &line, const std::string &key)
{
    const std::string k = "\"" + key + "\": \"";
    size_t at = line.find(k);
    if (at == std::string::npos) return "";
    at += k.size();
    return line.substr(at, line.find('"', at) - at);
}
long json_num(const std::string &line, const std::string &key)
{
    const std::string k = "\"" + key + "\": ";
    size_t at = line.find(k);
    if (at == std::string::npos || !isdigit((unsigned char)line[at + k.size()])) return -1;
    return std::strtol(line.c_str() + at + k.size(), nullptr, 10);
}

class SdpListHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("sdp_list_host_test");
        if (!host_->ready()) return;
        setup_ok_ = setup(&why_);
    }
    static void TearDownTestSuite()
    {
        stop_peer();
        kr_dpa_api_exit();
        if (host_ != nullptr) {
            EXPECT_EQ(host_->stop(), 0) << "the modules unload cleanly";
            EXPECT_EQ(host_->log("dravik").find("kr_heap_exit() failed"), std::string::npos);
        }
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        if (!scapy_) GTEST_SKIP() << "needs python3-scapy and python3-crcmod (the frames and the service-node peer)";
        ASSERT_TRUE(setup_ok_) << why_;
        ASSERT_TRUE(peer_pid_ > 0) << "the service-node peer did not start";
    }

    static std::string ctl(const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + host_->root() + " " + args + " 2>&1");
    }
    static std::vector<std::string> collect_hex(const std::string &port)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines(ctl("port collect " + port))) {
            if (l == "ok") continue;
            std::istringstream in(l);
            std::string uptime, vlan, src, hex;
            in >> uptime >> vlan >> src >> hex;
            out.push_back(hex);
        }
        return out;
    }
    static int call_in(uint32_t op, uint32_t arg, Bytes rec)
    {
        return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, rec.data(), (uint32_t)rec.size(), nullptr);
    }
    static uint32_t hwbd_of_vlan(uint32_t vlan)
    {
        uint8_t bd[kBdRecSize] = {};
        kr_put_le16(bd + 4, (uint16_t)vlan);
        kr_put_le16(bd + 6, 1);
        if (kr_dpa_call_indirect1(kOpVlanHwbd, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd, nullptr) != 0) return 0;
        return kr_get_le16(bd);
    }
    // The node's header version as operation 459 reports it, once the peer answered its probe.
    static int node_version()
    {
        Bytes b(44, 0);
        if (kr_dpa_call_indirect1(kOpVsnInfo, kNode, KR_DPA_COPY_OUT, b.data(), (uint32_t)b.size(), nullptr) != 0)
            return -1;
        return b[KR_VSNI_VERSION] & 7;
    }
    static bool setup(std::string *why)
    {
        auto fail = [why](const std::string &what) {
            *why = what;
            return false;
        };
        if (ctl("portset create dvs0") != "ok\n") return fail("portset");
        std::vector<host_announcements::Vnic> vnics;
        std::string agent_args;
        for (const auto &[name, mac] : kMacs) {
            if (lines(ctl("port add dvs0 vnic " + port_of(name) + " mac " + mac)).size() != 2) return fail("port " + name);
            vnics.push_back({port_of(name), hex12(mac)});
            agent_args += " " + mac;
        }
        for (const auto &[name, mac] : kMacs)
            if (ctl("port connect " + port_of(name)) != "ok\n" || ctl("port up " + port_of(name)) != "ok\n")
                return fail("port " + name + " up");
        const std::string said = run(std::string(KR_PORT_AGENT) + " --root " + host_->root() + " access " +
                                     std::to_string(kVlan) + agent_args + " 2>&1");
        for (const std::string &l : lines(said)) {
            std::istringstream in(l);
            std::string what, word;
            uint32_t ltl = 0;
            in >> what >> word >> ltl;
            for (const auto &[name, mac] : kMacs)
                if (mac == what) ltl_[name] = ltl;
        }
        if (ltl_.size() != kMacs.size()) return fail("the ports' VLAN: " + said);
        const std::string settled = host_announcements::settle(
            vnics, {}, [](const std::string &p) { return ctl("port show " + p); }, collect_hex);
        if (!settled.empty()) return fail(settled);
        if (kr_dpa_api_init() != 0) return fail("the data path's device");
        for (const auto &[name, ltl] : ltl_) {
            Bytes rec(4, 0), index(4, 0);
            kr_put_le32(&rec[0], ltl);
            kr_put_le32(&index[0], kGltlBase + ltl);
            if (call_in(kOpGltlSetLltl, kGltlBase + ltl, rec) != 0 || call_in(kOpSetVethIfIndex, ltl, index) != 0)
                return fail("operations 144 and 283, port " + name);
        }
        Bytes sp = mac_bytes(kServicePortMac);
        if (kr_dpa_call_indirect1(kOpSetPortMac, kServicePortLtl, KR_DPA_COPY_IN, sp.data(), 6, nullptr) != 0)
            return fail("the service-insertion port's MAC");
        const uint32_t hwbd = hwbd_of_vlan(kVlan);
        if (hwbd == 0) return fail("the VLAN's bridge domain");
        // The Pellam node: layer 2 in the VLAN's bridge domain at n's MAC, fail mode closed.
        Bytes r(24, 0);
        kr_put_le16(&r[0], kNode);
        r[2] = 1;
        kr_put_be32(&r[4], ip_number(kIps.at("n")));
        r[8] = kPellam;
        kr_put_le16(&r[16], (uint16_t)hwbd);
        if (call_in(kOpVsnCfg, 0, r) != 0) return fail("operation 697");
        Bytes mac(16, 0);
        kr_put_le16(&mac[0], kNode);
        Bytes nm = mac_bytes(kMacs.at("n"));
        std::copy(nm.begin(), nm.end(), mac.begin() + 8);
        if (call_in(kOpPpcfg, kPpcfgNodeMac, mac) != 0) return fail("operation 456, the node's MAC");
        Bytes path(60, 0);
        kr_put_le16(&path[0], kPath);
        path[2] = 1;
        path[8] = 1;
        path[9] = 1;
        kr_put_le16(&path[12 + 2], kNode);
        if (call_in(kOpSvcpathCfg, 0, path) != 0) return fail("operation 698");
        Bytes b(16, 0);
        kr_put_le16(&b[2], kPath);
        kr_put_le32(&b[8], ltl_["a"]);
        if (call_in(kOpPpcfg, kPpcfgBind, b) != 0) return fail("operation 456, the binding");
        scapy_ = run("/usr/bin/python3 -c 'import scapy.layers.l2, crcmod' >/dev/null 2>&1 && echo yes") == "yes\n";
        if (!scapy_) return true;
        if (!start_peer()) return fail("the service-node peer");
        // The node's address announced from n: the ARP cache resolves it, the
        // node is probed, and it is usable once the peer answers the probe.
        Bytes g(60, 0);
        for (int i = 0; i < 6; i++) g[i] = 0xFF;
        std::copy(nm.begin(), nm.end(), g.begin() + 6);
        kr_put_be16(&g[12], 0x0806);
        kr_put_be16(&g[14], 1);
        kr_put_be16(&g[16], 0x0800);
        g[18] = 6;
        g[19] = 4;
        kr_put_be16(&g[20], 1);
        std::copy(nm.begin(), nm.end(), g.begin() + 22);
        kr_put_be32(&g[28], ip_number(kIps.at("n")));
        kr_put_be32(&g[38], ip_number(kIps.at("n")));
        std::string gh;
        for (uint8_t c : g) {
            char two[3];
            snprintf(two, sizeof two, "%02x", c);
            gh += two;
        }
        if (ctl("port inject " + port_of("n") + " " + gh) != "ok\n") return fail("the node's gratuitous ARP");
        for (int i = 0; i < 100 && node_version() != 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (node_version() != 1) return fail("the node's header version after its probe");
        return true;
    }

    static bool start_peer()
    {
        log_ = host_->root() + "/node.log";
        int out[2];
        if (pipe(out) != 0) return false;
        const std::vector<std::string> args = {"/usr/bin/python3", KR_SERVICE_NODE, "--mode", "ctl", "--root",
                                               host_->root(), "--port", port_of("n"), "--node-index",
                                               std::to_string(kNode), "--log", log_};
        std::vector<std::string> keep = args;
        std::vector<char *> argv;
        for (std::string &a : keep) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        if (pid < 0) {
            close(out[0]);
            return false;
        }
        peer_pid_ = pid;
        std::string said;
        char c;
        fd_set set;
        timeval tv{20, 0};
        FD_ZERO(&set);
        FD_SET(out[0], &set);
        while (said.find('\n') == std::string::npos && select(out[0] + 1, &set, nullptr, nullptr, &tv) > 0 &&
               read(out[0], &c, 1) == 1)
            said += c;
        close(out[0]);
        return said == "ready\n";
    }
    static void stop_peer()
    {
        if (peer_pid_ <= 0) return;
        kill(peer_pid_, SIGTERM);
        int st = 0;
        waitpid(peer_pid_, &st, 0);
        peer_pid_ = -1;
    }
    static std::string frame(const std::string &shape)
    {
        const std::string out = run("echo 'f " + kMacs.at("a") + " " + kMacs.at("n") + " " + kIps.at("a") + " " +
                                    kIps.at("n") + " " + shape + "' | /usr/bin/python3 " KR_SERVICE_FRAMES);
        std::istringstream in(out);
        std::string name, hex;
        in >> name >> hex;
        return hex;
    }
    // The peer's log lines of the requests that carry 'hex', within a few seconds.
    static std::vector<std::string> requests_with(const std::string &hex)
    {
        std::vector<std::string> got;
        for (int i = 0; i < 50 && got.empty(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (const std::string &l : lines(krtest::read_file(log_)))
                if (json_str(l, "dir") == "rx" && json_str(l, "hex").find(hex) != std::string::npos) got.push_back(l);
        }
        return got;
    }

    static krtest::running_host *host_;
    static bool setup_ok_, scapy_;
    static std::string why_, log_;
    static std::map<std::string, uint32_t> ltl_;
    static pid_t peer_pid_;
};
krtest::running_host *SdpListHost::host_ = nullptr;
bool SdpListHost::setup_ok_ = false, SdpListHost::scapy_ = false;
std::string SdpListHost::why_, SdpListHost::log_;
std::map<std::string, uint32_t> SdpListHost::ltl_;
pid_t SdpListHost::peer_pid_ = -1;

// Each frame from a to the node reaches the peer once, as a request from the list
// stage: to the node's MAC from a's own, the frame whole behind the header.
TEST_F(SdpListHost, PellamNodeGetsTheFrameWithItsOwnSourceMac)
{
    for (const char *shape : {"tcp 1001 80 S", "udp 5001 53"}) {
        SCOPED_TRACE(shape);
        const std::string hex = frame(shape);
        ASSERT_FALSE(hex.empty());
        ASSERT_EQ(ctl("port inject " + port_of("a") + " " + hex), "ok\n");
        const std::vector<std::string> got = requests_with(hex);
        ASSERT_EQ(got.size(), 1u) << "one request";
        const std::string &l = got[0];
        EXPECT_EQ(l.find("\"error\""), std::string::npos) << l;
        EXPECT_EQ(json_num(l, "type"), 1) << l;
        EXPECT_EQ(json_str(l, "hex").substr(0, 24), hex12(kMacs.at("n")) + hex12(kMacs.at("a")))
            << "to the node's MAC from the frame's own source";
        EXPECT_EQ(json_str(l, "hex").size(), 2 * (22 + 52) + hex.size()) << "the frame whole behind its head and header";
        EXPECT_EQ(json_num(l, "direction"), 0) << "an ingress frame of the bound port";
    }
}

}  // namespace
