// The control packets on a running host, with the service-node peer
// (tests/peers/service_node) as the node on port n of the node's bridge
// domain, over the host's control socket: the node's address announced by a
// gratuitous ARP from n, the version probe as the peer receives it, the
// header version the peer's answer chooses and what data frames then do, the
// agent's ping coming back as notification 29, and the control-packet pool
// whole again (keltar show mempool) once the node is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host_announcements.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "running_host.h"
#include "vmkdev.h"

namespace {

using krtest::lines;
using krtest::run;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOpVsnCfg = 697, kOpSvcpathCfg = 698, kOpPpcfg = 456, kOpPktstats = 564, kOpVsnInfo = 459;
constexpr uint32_t kOpPing = 606, kOpProbe = 699;
constexpr uint32_t kOpSetPortMac = 67, kOpVlanHwbd = 621, kOpGltlSetLltl = 144, kOpSetVethIfIndex = 283;
constexpr uint32_t kGltlBase = 0x1A000000;
constexpr uint32_t kPpcfgBind = 7;
constexpr uint32_t kServicePortLtl = 6;
constexpr uint32_t kBdRecSize = 172;
constexpr uint32_t kCounters = 43;
constexpr uint32_t kVlan = 1;
constexpr uint16_t kNode = 1, kPath = 5;
// Slots of the node's counters.
constexpr uint32_t kChosenI = 0, kEncapI = 1, kDroppedI = 7, kFailOpenI = 12, kNoCommonI = 37, kChainVerI = 41;

const std::map<std::string, std::string> kMacs = {
    {"a", "02:00:00:00:0e:01"}, {"b", "02:00:00:00:0e:02"}, {"n", "02:00:00:00:0e:0a"}};
const std::map<std::string, std::string> kIps = {{"a", "10.8.0.1"}, {"b", "10.8.0.2"}};
const char *const kNodeIp = "10.8.0.10";
const char *const kServicePortMac = "02:00:00:00:0e:06";
const char *const kMachines[] = {"a", "b"};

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
std::string hex(const Bytes &b)
{
    std::string s;
    char two[3];
    for (uint8_t c : b) {
        snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}
// A field of a JSON line the peer wrote: a string ("" when absent) or a number (-1).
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

class SdpCtrlHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("sdp_ctrl_host_test");
        if (!host_->ready()) return;
        // Known before the set-up, so that a failing set-up is not taken for a missing tool.
        scapy_ = run("/usr/bin/python3 -c 'import scapy.layers.l2, crcmod' >/dev/null 2>&1 && echo yes") == "yes\n";
        setup_ok_ = setup(&why_);
    }
    static void TearDownTestSuite()
    {
        stop_peer();
        if (agent_fd_ >= 0) close(agent_fd_);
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
        if (!scapy_) GTEST_SKIP() << "needs python3-scapy and python3-crcmod (the frames and the service-node peer)";
        ASSERT_TRUE(setup_ok_) << why_;
    }
    void TearDown() override { stop_peer(); }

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
            std::string uptime, vlan, src, h;
            in >> uptime >> vlan >> src >> h;
            out.push_back(h);
        }
        return out;
    }
    static int call_in(uint32_t op, uint32_t arg, Bytes rec)
    {
        return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, rec.data(), (uint32_t)rec.size(), nullptr);
    }
    // The node: layer 2 in the VLAN's bridge domain, of 'type', fail mode open or closed.
    static int node(uint8_t type, uint8_t failmode, uint8_t tcp_check = 0)
    {
        Bytes r(24, 0);
        kr_put_le16(&r[0], kNode);
        r[2] = 1;
        kr_put_be32(&r[4], ip_number(kNodeIp));
        r[8] = type;
        r[12] = failmode;
        r[13] = tcp_check;
        kr_put_le16(&r[16], (uint16_t)hwbd_);
        return call_in(kOpVsnCfg, 0, r);
    }
    // The path through the node alone, or as a service chain.
    static int path(bool single)
    {
        Bytes p(60, 0);
        kr_put_le16(&p[0], kPath);
        p[2] = 1;
        p[8] = single ? 1 : 0;
        p[9] = 1;
        kr_put_le16(&p[12 + 2], kNode);
        return call_in(kOpSvcpathCfg, 0, p);
    }
    // Operation 459: the node's version and bitmap.
    static std::pair<int, int> version()
    {
        Bytes b(44, 0);
        if (kr_dpa_call_indirect1(kOpVsnInfo, kNode, KR_DPA_COPY_OUT, b.data(), (uint32_t)b.size(), nullptr) != 0)
            return {-1, -1};
        return {b[KR_VSNI_VERSION], b[KR_VSNI_VERSION_BITMAP]};
    }
    static uint32_t hwbd_of_vlan(uint32_t vlan)
    {
        uint8_t bd[kBdRecSize] = {};
        kr_put_le16(bd + 4, (uint16_t)vlan);
        kr_put_le16(bd + 6, 1);
        if (kr_dpa_call_indirect1(kOpVlanHwbd, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd, nullptr) != 0) return 0;
        return kr_get_le16(bd);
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
        std::string settled = host_announcements::settle(vnics, {}, [](const std::string &p) { return ctl("port show " + p); },
                                                          collect_hex);
        if (!settled.empty()) return fail(settled);
        if (kr_dpa_api_init() != 0) return fail("the data path's device");
        agent_fd_ = vmkdev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR);
        if (agent_fd_ < 0) return fail("the agent's side of device 0");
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
        hwbd_ = hwbd_of_vlan(kVlan);
        if (hwbd_ == 0) return fail("the VLAN's bridge domain");
        if (node(1, 0) != 0) return fail("operation 697");
        if (path(true) != 0) return fail("operation 698");
        Bytes b(16, 0);
        kr_put_le16(&b[2], kPath);
        kr_put_le32(&b[8], ltl_["a"]);
        if (call_in(kOpPpcfg, kPpcfgBind, b) != 0) return fail("operation 456, the binding");
        return true;
    }

    // The node's address announced from port n: a gratuitous ARP request,
    // which the ARP cache learns in a bridge domain with a node.
    static void announce_node()
    {
        Bytes f(60, 0);
        const Bytes n = mac_bytes(kMacs.at("n"));
        for (int i = 0; i < 6; i++) f[i] = 0xFF;
        std::copy(n.begin(), n.end(), f.begin() + 6);
        kr_put_be16(&f[12], 0x0806);
        kr_put_be16(&f[14], 1);
        kr_put_be16(&f[16], 0x0800);
        f[18] = 6;
        f[19] = 4;
        kr_put_be16(&f[20], 1);
        std::copy(n.begin(), n.end(), f.begin() + 22);
        kr_put_be32(&f[28], ip_number(kNodeIp));
        kr_put_be32(&f[38], ip_number(kNodeIp));
        ASSERT_EQ(ctl("port inject " + port_of("n") + " " + hex(f)), "ok\n");
    }

    static bool start_peer(int bitmap)
    {
        log_ = host_->root() + "/node" + std::to_string(++peers_) + ".log";
        log_seen_ = 0;
        int out[2];
        if (pipe(out) != 0) return false;
        char versions[8];
        snprintf(versions, sizeof versions, "0x%02x", bitmap);
        std::vector<std::string> args = {"/usr/bin/python3", KR_SERVICE_NODE, "--mode", "ctl", "--root", host_->root(),
                                         "--port", port_of("n"), "--node-index", std::to_string(kNode), "--versions",
                                         versions, "--log", log_};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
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
    static std::vector<std::string> new_log()
    {
        std::vector<std::string> all = lines(krtest::read_file(log_));
        std::vector<std::string> fresh(all.begin() + (long)std::min(log_seen_, all.size()), all.end());
        log_seen_ = all.size();
        return fresh;
    }
    // The peer's log lines that 'want' accepts, once one came or 'ms' passed.
    template <typename F>
    static std::vector<std::string> await_log(F want, int ms = 5000)
    {
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.empty() && std::chrono::steady_clock::now() < end) {
            for (const std::string &l : new_log())
                if (want(l)) got.push_back(l);
            if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return got;
    }
    // The node's version and bitmap once they are 'want' or three seconds passed.
    static std::pair<int, int> await_version(std::pair<int, int> want)
    {
        std::pair<int, int> now = version();
        for (int i = 0; i < 150 && now != want; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            now = version();
        }
        return now;
    }
    static int probe()
    {
        Bytes r(8, 0);
        kr_put_le16(&r[0], kNode);
        kr_put_le16(&r[2], (uint16_t)hwbd_);
        kr_put_be32(&r[4], ip_number(kNodeIp));
        return call_in(kOpProbe, 0, r);
    }
    static std::vector<uint64_t> counters()
    {
        Bytes b(8 * kCounters, 0);
        uint32_t count = (uint32_t)b.size();
        EXPECT_EQ(kr_dpa_call_indirect1(kOpPktstats, kNode, KR_DPA_COPY_OUT | KR_DPA_COUNTED, b.data(), 0, &count), 0);
        std::vector<uint64_t> c(kCounters);
        for (uint32_t i = 0; i < kCounters; i++) c[i] = kr_get_le64(&b[8 * i]);
        return c;
    }
    static std::string frame(const std::string &from, const std::string &to, const std::string &shape)
    {
        const std::string out = run("echo 'f " + kMacs.at(from) + " " + kMacs.at(to) + " " + kIps.at(from) + " " +
                                    kIps.at(to) + " " + shape + "' | /usr/bin/python3 " KR_SERVICE_FRAMES);
        std::istringstream in(out);
        std::string name, h;
        in >> name >> h;
        return h;
    }
    // The machines a frame injected at 'from' reached within 'ms'.
    static std::set<std::string> deliver(const std::string &from, const std::string &h, int ms = 700)
    {
        for (const char *p : kMachines) collect_hex(port_of(p));
        EXPECT_EQ(ctl("port inject " + port_of(from) + " " + h), "ok\n");
        std::set<std::string> reached;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            for (const char *p : kMachines)
                for (const std::string &x : collect_hex(port_of(p)))
                    if (x == h) reached.insert(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return reached;
    }
    // Notifications of 'type' queued for the agent: their records, once one came or 'ms' passed.
    static std::vector<Bytes> notices(uint32_t type, int ms = 5000)
    {
        std::vector<Bytes> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.empty() && std::chrono::steady_clock::now() < end) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(agent_fd_, &set);
            timeval tv = {0, 50000};
            if (select(agent_fd_ + 1, &set, nullptr, nullptr, &tv) != 1) continue;
            Bytes b(4096);
            uint32_t st = 0;
            const ssize_t n = vmkdev_read(agent_fd_, b.data(), b.size(), &st);
            if (n >= 110 && kr_get_be32(b.data() + 106) == type) out.emplace_back(b.begin() + 110, b.begin() + n);
        }
        return out;
    }
    // keltar's line of the pool "vns-ctrlpkt": {total, avail}.
    static std::pair<long, long> pool()
    {
        const std::string out = run("KR_HOST_ROOT=" + host_->root() + " " + KR_KELTAR + " show mempool 2>&1");
        for (const std::string &l : lines(out)) {
            std::istringstream in(l);
            std::vector<std::string> w;
            std::string x;
            while (in >> x) w.push_back(x);
            if (w.size() == 9 && w[0] == "vns-ctrlpkt") return {std::stol(w[7]), std::stol(w[8])};
        }
        ADD_FAILURE() << "no vns-ctrlpkt in: " << out;
        return {-1, -1};
    }

    static krtest::running_host *host_;
    static bool setup_ok_, scapy_;
    static std::string why_, log_;
    static std::map<std::string, uint32_t> ltl_;
    static uint32_t hwbd_;
    static pid_t peer_pid_;
    static size_t log_seen_;
    static int peers_, agent_fd_;
};
krtest::running_host *SdpCtrlHost::host_ = nullptr;
bool SdpCtrlHost::setup_ok_ = false, SdpCtrlHost::scapy_ = false;
std::string SdpCtrlHost::why_, SdpCtrlHost::log_;
std::map<std::string, uint32_t> SdpCtrlHost::ltl_;
uint32_t SdpCtrlHost::hwbd_ = 0;
pid_t SdpCtrlHost::peer_pid_ = -1;
size_t SdpCtrlHost::log_seen_ = 0;
int SdpCtrlHost::peers_ = 0, SdpCtrlHost::agent_fd_ = -1;

// The node's address learnt from its gratuitous ARP: the node is probed at
// once. The peer receives the probe as a 60-byte frame: its MAC, the
// service port's, 802.3 length 16, the SNAP head, 00 07 06 00 and the
// sender id, zero padding; it answers 0x02 and the node speaks version 1.
TEST_F(SdpCtrlHost, TheVersionProbeAsTheNodeGetsIt)
{
    ASSERT_TRUE(start_peer(0x02));
    ASSERT_EQ(node(1, 0), 0);
    ASSERT_NO_FATAL_FAILURE(announce_node());
    const std::vector<std::string> got =
        await_log([](const std::string &l) { return json_str(l, "dir") == "rx" && json_num(l, "type") == 7; });
    ASSERT_EQ(got.size(), 1u) << "one probe";
    const std::string h = json_str(got[0], "hex");
    ASSERT_EQ(h.size(), 120u) << h;
    EXPECT_EQ(h.substr(0, 24), hex12(kMacs.at("n")) + hex12(kServicePortMac));
    EXPECT_EQ(h.substr(24, 20), "0010aaaa0302a7c30136");
    EXPECT_EQ(h.substr(44, 8), "00070600");
    EXPECT_EQ(h.substr(60), std::string(60, '0')) << "padded with zeros";
    EXPECT_EQ(await_version({1, 0x02}), std::make_pair(1, 0x02));
}

// The peer's bitmap chooses the version the data path speaks with the node,
// and the first SYN of a connection shows it: 0x06 drives a Ferrox node at
// version 2 (a Pellam node also takes 2), 0x02 at version 1, 0x01 leaves
// no version in common and no frame goes to the node: its fail mode
// decides (slot 37). On a service chain a version-1 node is refused by the
// path walk (slot 41), and its fail mode decides again.
TEST_F(SdpCtrlHost, NegotiationDrivesTheDataFrames)
{
    struct Case {
        const char *name;
        int bitmap;
        uint8_t type, failmode;
        bool chain;
        int version;                 // the node's after the answer
        int request;                 // the version of the request the peer gets, -1 none
        std::set<std::string> reached;
        std::map<uint32_t, uint64_t> counted;
    };
    const Case cases[] = {
        {"0x06 Pellam: its version only", 0x06, 3, 0, false, 2, -2, {}, {}},
        {"0x02", 0x02, 1, 0, false, 1, 1, {"b"}, {{kChosenI, 1}, {kEncapI, 1}}},
        {"0x01 fail closed", 0x01, 1, 0, false, 0, -1, {}, {{kNoCommonI, 1}}},
        {"0x01 fail open", 0x01, 1, 1, false, 0, -1, {"b"}, {{kNoCommonI, 1}, {kFailOpenI, 1}}},
        {"0x02 on a chain, fail closed", 0x02, 1, 0, true, 1, -1, {}, {{kChainVerI, 1}}},
        {"0x02 on a chain, fail open", 0x02, 1, 1, true, 1, -1, {"b"}, {{kChainVerI, 1}, {kFailOpenI, 1}}},
        {"0x06 Ferrox", 0x06, 1, 0, false, 2, 2, {"b"}, {{kChosenI, 1}, {kEncapI, 1}}},
    };
    ASSERT_EQ(node(1, 0), 0);
    ASSERT_NO_FATAL_FAILURE(announce_node());
    uint32_t sport = 2000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start_peer(c.bitmap));
        ASSERT_EQ(path(!c.chain), 0);
        ASSERT_EQ(node(c.type, c.failmode), 0);
        ASSERT_EQ(probe(), 0);
        EXPECT_EQ(await_version({c.version, c.bitmap}), std::make_pair(c.version, c.bitmap));
        if (c.request != -2) {
            const std::vector<uint64_t> before = counters();
            new_log();
            const std::string h = frame("a", "b", "tcp " + std::to_string(sport++) + " 80 S");
            ASSERT_FALSE(h.empty());
            const std::set<std::string> reached = deliver("a", h);
            EXPECT_EQ(reached, c.reached);
            std::vector<std::string> requests;
            for (const std::string &l : new_log())
                if (json_str(l, "dir") == "rx" && json_num(l, "type") == 1) requests.push_back(l);
            if (c.request < 0) {
                EXPECT_TRUE(requests.empty()) << requests[0];
            } else {
                ASSERT_EQ(requests.size(), 1u);
                EXPECT_EQ(json_num(requests[0], "version"), c.request);
            }
            const std::vector<uint64_t> now = counters();
            for (const auto &[slot, n] : c.counted) EXPECT_EQ(now[slot] - before[slot], n) << "slot " << slot;
            if (c.reached.empty()) {
                EXPECT_GT(now[kDroppedI], before[kDroppedI]) << "dropped";
            }
        }
        stop_peer();
    }
    ASSERT_EQ(path(true), 0);
    ASSERT_EQ(node(1, 0), 0);
}

// The agent's ping (operation 606) to the node's address: the peer answers
// it at its version, and the reply comes back to the agent as notification
// 29 with the command id, bridge domain, address, text length, sequence and
// the round-trip time.
TEST_F(SdpCtrlHost, TheAgentsPingComesBackAsNotification29)
{
    ASSERT_TRUE(start_peer(0x02));
    ASSERT_EQ(node(1, 0), 0);
    ASSERT_NO_FATAL_FAILURE(announce_node());
    notices(KR_VNS_PING_NOTIFY, 200);
    Bytes req(16, 0);
    kr_put_le32(&req[0], 0x4321);
    kr_put_le16(&req[6], (uint16_t)hwbd_);
    kr_put_be32(&req[8], ip_number(kNodeIp));
    kr_put_le32(&req[12], 77);
    ASSERT_EQ(call_in(kOpPing, 0, req), 0);
    const std::vector<std::string> pinged =
        await_log([](const std::string &l) { return json_str(l, "dir") == "rx" && json_num(l, "type") == 5; });
    ASSERT_EQ(pinged.size(), 1u);
    EXPECT_EQ(json_num(pinged[0], "version"), 1);
    const std::vector<Bytes> got = notices(KR_VNS_PING_NOTIFY);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_GE(got[0].size(), 20u);
    const Bytes &r = got[0];
    EXPECT_EQ(r.size(), KR_VNS_PING_NOTIFY_SIZE);
    EXPECT_EQ(kr_get_le16(&r[KR_VNSN_CMD_ID]), 0x4321) << "command id";
    EXPECT_EQ(kr_get_le16(&r[KR_VNSN_BD]), hwbd_) << "bridge domain";
    EXPECT_EQ(kr_get_be32(&r[KR_VNSN_IP]), ip_number(kNodeIp)) << "address";
    EXPECT_EQ(kr_get_le16(&r[KR_VNSN_TEXT_LEN]), 10) << "text length";
    EXPECT_EQ(kr_get_le32(&r[KR_VNSN_SEQ]), 77u) << "sequence";
    EXPECT_LT(kr_get_le32(&r[KR_VNSN_RTT]), 5000000u) << "round-trip time in microseconds";
}

// The notes the peer logged of a flow-note frame, each as its JSON object.
std::vector<std::string> logged_notes(const std::string &line)
{
    std::vector<std::string> out;
    size_t at = line.find("\"notes\": [");
    while (at != std::string::npos && (at = line.find('{', at)) != std::string::npos) {
        const size_t end = line.find('}', at);
        if (end == std::string::npos) break;
        out.push_back(line.substr(at, end - at + 1));
        at = end;
    }
    return out;
}

// A connection through a Ferrox node that checks TCP state: the notes the
// flow manager makes of its segments reach the peer in version-1 flow-note
// frames at the node timer's next period, each note once, about the
// connection (VLAN 1, TCP, either direction), the frames in sequence order.
// Notes made of connections before it may come too, each once as well.
TEST_F(SdpCtrlHost, FlowNotesReachTheNodeOnce)
{
    ASSERT_TRUE(start_peer(0x02));
    ASSERT_EQ(node(1, 0, 1), 0);
    ASSERT_NO_FATAL_FAILURE(announce_node());
    ASSERT_EQ(probe(), 0);
    ASSERT_EQ(await_version({1, 0x02}), std::make_pair(1, 0x02));
    for (const auto &[from, to, shape] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"a", "b", "tcp 3001 80 S"}, {"b", "a", "tcp 80 3001 SA"}, {"a", "b", "tcp 3001 80 A"},
             {"a", "b", "tcp 3001 80 PA"}, {"b", "a", "tcp 80 3001 PA"}, {"a", "b", "tcp 3001 80 PA"},
             {"b", "a", "tcp 80 3001 PA"}, {"a", "b", "tcp 3001 80 R"}, {"b", "a", "tcp 80 3001 PA"}}) {
        const std::string h = frame(from, to, shape);
        ASSERT_FALSE(h.empty());
        deliver(from, h, 200);
    }
    // Two periods of the node timer on the real clock.
    std::vector<std::string> frames;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(13);
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string &l : new_log())
            if (json_str(l, "dir") == "rx" && json_num(l, "type") == 4) frames.push_back(l);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(frames.empty()) << "no flow-note frame";
    std::set<std::string> seen;
    long last_seq = -1;
    size_t ours = 0;
    for (const std::string &f : frames) {
        EXPECT_EQ(json_num(f, "version"), 1);
        EXPECT_GT(json_num(f, "sequence"), last_seq);
        last_seq = json_num(f, "sequence");
        const std::vector<std::string> notes = logged_notes(f);
        EXPECT_FALSE(notes.empty()) << f;
        for (const std::string &n : notes) {
            EXPECT_TRUE(seen.insert(n).second) << "a note twice: " << n;
            EXPECT_EQ(json_num(n, "head"), 1) << "VLAN 1: " << n;
            EXPECT_EQ(json_num(n, "proto"), 6);
            const bool forward = json_str(n, "src") == kIps.at("a") && json_num(n, "sport") == 3001 &&
                                 json_str(n, "dst") == kIps.at("b") && json_num(n, "dport") == 80;
            const bool reverse = json_str(n, "src") == kIps.at("b") && json_num(n, "sport") == 80 &&
                                 json_str(n, "dst") == kIps.at("a") && json_num(n, "dport") == 3001;
            EXPECT_NE(json_num(n, "flags"), 0) << n;
            // Connections of earlier cases may still have their notes.
            if (forward || reverse) ours++;
        }
    }
    EXPECT_GT(ours, 0u) << "no note of the connection";
    ASSERT_EQ(node(1, 0), 0);
}

// Every control-packet buffer is back in the pool once the node is gone.
TEST_F(SdpCtrlHost, ThePoolIsWholeOnceTheNodeIsDeleted)
{
    ASSERT_TRUE(start_peer(0x02));
    ASSERT_EQ(node(1, 0), 0);
    ASSERT_NO_FATAL_FAILURE(announce_node());
    for (int i = 0; i < 5; i++) ASSERT_EQ(probe(), 0);
    Bytes r(24, 0);
    kr_put_le16(&r[0], kNode);
    ASSERT_EQ(call_in(kOpVsnCfg, 0, r), 0);
    const std::pair<long, long> p = pool();
    EXPECT_GT(p.first, 0);
    EXPECT_EQ(p.second, p.first) << "total and available";
    ASSERT_EQ(node(1, 0), 0);
}

}  // namespace
