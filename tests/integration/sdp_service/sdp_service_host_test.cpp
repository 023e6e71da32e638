// Service insertion on a running host: two virtual machine ports a and b on
// one VLAN, a bound to a path through one layer-2 node, and the service-node
// peer (tests/peers/service_node) on a third port n in the node's bridge
// domain over the host's control socket, its rule list choosing the verdict
// by TCP port. Frames are made with scapy and injected at a or b; each step
// says where the frame was delivered, whether the peer saw it and what the
// node's counters (operation 564) gained.
#include <gtest/gtest.h>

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
#include <vector>

#include "host_announcements.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "running_host.h"

namespace {

using krtest::lines;
using krtest::run;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOpVsnCfg = 697, kOpSvcpathCfg = 698, kOpPpcfg = 456, kOpPktstats = 564;
constexpr uint32_t kOpSetPortMac = 67, kOpVlanHwbd = 621, kOpGltlSetLltl = 144, kOpSetVethIfIndex = 283;
constexpr uint32_t kGltlBase = 0x1A000000;
constexpr uint32_t kPpcfgNodeMac = 6, kPpcfgBind = 7, kPpcfgUnbind = 8;
constexpr uint32_t kServicePortLtl = 6;
constexpr uint32_t kBdRecSize = 172;
constexpr uint32_t kCounters = 43;
constexpr uint32_t kVlan = 1;
constexpr uint16_t kNode = 1, kPath = 5;
constexpr uint8_t kFerrox = 1;

// The machines a and b, the node's port n.
const std::map<std::string, std::string> kMacs = {
    {"a", "02:00:00:00:0f:01"}, {"b", "02:00:00:00:0f:02"}, {"n", "02:00:00:00:0f:0a"}};
const std::map<std::string, std::string> kIps = {{"a", "10.9.0.1"}, {"b", "10.9.0.2"}};
const char *const kNodeIp = "10.9.0.10";
const char *const kServicePortMac = "02:00:00:00:0f:06";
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

// A string field of a JSON line the peer wrote ("" when absent), and a number field (-1).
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

using Counts = std::map<uint32_t, uint64_t>;

std::string text(const std::set<std::string> &s)
{
    std::string t;
    for (const std::string &x : s) t += (t.empty() ? "" : ", ") + x;
    return "{" + t + "}";
}
std::string text(const Counts &c)
{
    std::string t;
    for (const auto &[slot, n] : c) t += (t.empty() ? "" : ", ") + std::to_string(slot) + ":" + std::to_string(n);
    return "{" + t + "}";
}

// What one frame did: the machines it reached, byte for byte as sent, and
// the requests the peer took with it, by direction ("in" or "out").
struct Path {
    std::set<std::string> ports;
    std::set<std::string> peer;
    std::vector<std::string> requests;   // the peer's log lines of them
};

class SdpServiceHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("sdp_service_host_test");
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
    void TearDown() override
    {
        // Every test leaves the node as it found it: fail mode closed.
        node(0);
        drain();
    }

    static std::string ctl(const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + host_->root() + " " + args + " 2>&1");
    }
    // What 'port' collected: {source port, hex} per frame.
    static std::vector<std::pair<std::string, std::string>> collect(const std::string &port)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const std::string &l : lines(ctl("port collect " + port))) {
            if (l == "ok") continue;
            std::istringstream in(l);
            std::string uptime, vlan, src, hex;
            in >> uptime >> vlan >> src >> hex;
            out.emplace_back(src, hex);
        }
        return out;
    }
    static std::vector<std::string> collect_hex(const std::string &port)
    {
        std::vector<std::string> out;
        for (auto &[src, hex] : collect(port)) out.push_back(hex);
        return out;
    }
    static int call_in(uint32_t op, uint32_t arg, Bytes rec)
    {
        return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, rec.data(), (uint32_t)rec.size(), nullptr);
    }
    // The node: layer 2 in the VLAN's bridge domain; fail mode open or closed.
    static int node(uint8_t failmode)
    {
        Bytes r(24, 0);
        kr_put_le16(&r[0], kNode);
        r[2] = 1;
        kr_put_be32(&r[4], ip_number(kNodeIp));
        r[8] = kFerrox;
        r[12] = failmode;
        kr_put_le16(&r[16], (uint16_t)hwbd_);
        return call_in(kOpVsnCfg, 0, r);
    }
    static uint32_t ip_number(const std::string &ip)
    {
        unsigned a, b, c, d;
        sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
        return a << 24 | b << 16 | c << 8 | d;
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
        // The global indexes a supervisor gives the ports when it acknowledges their attach: the node's
        // requests name the ports by them and its responses are switched by them.
        for (const auto &[name, ltl] : ltl_) {
            Bytes rec(4, 0), index(4, 0);
            kr_put_le32(&rec[0], ltl);
            kr_put_le32(&index[0], kGltlBase + ltl);
            if (call_in(kOpGltlSetLltl, kGltlBase + ltl, rec) != 0 || call_in(kOpSetVethIfIndex, ltl, index) != 0)
                return fail("operations 144 and 283, port " + name);
        }
        // The service-insertion port's MAC, the outer source of what goes to a node, as the agent sets it.
        Bytes sp = mac_bytes(kServicePortMac);
        if (kr_dpa_call_indirect1(kOpSetPortMac, kServicePortLtl, KR_DPA_COPY_IN, sp.data(), 6, nullptr) != 0)
            return fail("the service-insertion port's MAC");
        hwbd_ = hwbd_of_vlan(kVlan);
        if (hwbd_ == 0) return fail("the VLAN's bridge domain");
        if (node(0) != 0) return fail("operation 697");
        // Without root no ARP reply of the peer's reaches the ARP cache: the node's MAC is configured.
        Bytes mac(16, 0);
        kr_put_le16(&mac[0], kNode);
        Bytes nm = mac_bytes(kMacs.at("n"));
        std::copy(nm.begin(), nm.end(), mac.begin() + 8);
        if (call_in(kOpPpcfg, kPpcfgNodeMac, mac) != 0) return fail("operation 456, the node's MAC");
        Bytes path(60, 0);
        kr_put_le16(&path[0], kPath);
        path[2] = 1;
        path[8] = 1;   // a single node
        path[9] = 1;
        kr_put_le16(&path[12 + 2], kNode);
        if (call_in(kOpSvcpathCfg, 0, path) != 0) return fail("operation 698");
        if (bind(true) != 0) return fail("operation 456, the binding");
        scapy_ = run("/usr/bin/python3 -c 'import scapy.layers.l2, crcmod' >/dev/null 2>&1 && echo yes") == "yes\n";
        if (!scapy_) return true;
        if (!start_peer()) return fail("the service-node peer");
        drain();
        return true;
    }
    static int bind(bool on)
    {
        Bytes b(16, 0);
        kr_put_le16(&b[2], kPath);
        kr_put_le32(&b[8], ltl_["a"]);
        return call_in(kOpPpcfg, on ? kPpcfgBind : kPpcfgUnbind, b);
    }

    // The frame of 'shape' ("tcp SPORT DPORT FLAGS", "udp ...", "icmp TYPE ID", "arp") from machine 'from' to
    // machine 'to' (or, for ARP, broadcast), as hex.
    static std::string frame(const std::string &from, const std::string &to, const std::string &shape)
    {
        const std::string dst = kMacs.at(to);
        const std::string out = run("echo 'f " + kMacs.at(from) + " " + dst + " " + kIps.at(from) + " " + kIps.at(to) +
                                    " " + shape + "' | /usr/bin/python3 " KR_SERVICE_FRAMES);
        std::istringstream in(out);
        std::string name, hex;
        in >> name >> hex;
        return hex;
    }

    static bool start_peer()
    {
        log_ = host_->root() + "/node.log";
        const std::string rules = host_->root() + "/node.rules";
        FILE *f = fopen(rules.c_str(), "w");
        if (f == nullptr) return false;
        // Each verdict by the server's TCP port, either way; anything else permitted. The node hands
        // every frame back as an injected one, for the data path to switch on, and asks for the
        // verdict's offload: the data path keeps it for the connection's later frames.
        fputs("[", f);
        for (const auto &[port, verdict] : kVerdicts)
            for (const char *side : {"dport", "sport"})
                fprintf(f, "{\"proto\": 6, \"%s\": %u, \"verdict\": %s, \"injected\": true, \"offload\": true}, ", side, port,
                        verdict.c_str());
        fputs("{\"verdict\": \"permit\", \"injected\": true, \"offload\": true}]\n", f);
        fclose(f);
        int out[2];
        if (pipe(out) != 0) return false;
        const std::vector<std::string> args = {"/usr/bin/python3", KR_SERVICE_NODE, "--mode", "ctl", "--root",
                                               host_->root(), "--port", port_of("n"), "--node-index", std::to_string(kNode),
                                               "--rules", rules, "--log", log_};
        std::vector<std::string> keep = args;
        std::vector<char *> argv;
        for (std::string &a : keep) argv.push_back(a.data());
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

    // Takes what the machines have collected so far, and the peer's log.
    static void drain()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const char *p : kMachines) collect(port_of(p));
        log_seen_ = lines(krtest::read_file(log_)).size();
    }
    static std::vector<std::string> new_log()
    {
        std::vector<std::string> all = lines(krtest::read_file(log_));
        std::vector<std::string> fresh(all.begin() + (long)std::min(log_seen_, all.size()), all.end());
        log_seen_ = all.size();
        return fresh;
    }

    // The node's 43 counters.
    static std::vector<uint64_t> counters()
    {
        Bytes b(8 * kCounters, 0);
        uint32_t count = (uint32_t)b.size();
        EXPECT_EQ(kr_dpa_call_indirect1(kOpPktstats, kNode, KR_DPA_COPY_OUT | KR_DPA_COUNTED, b.data(), 0, &count), 0);
        std::vector<uint64_t> c(kCounters);
        for (uint32_t i = 0; i < kCounters; i++) c[i] = kr_get_le64(&b[8 * i]);
        return c;
    }
    // The slots that grew from 'before' to now, with how much.
    static Counts grown(const std::vector<uint64_t> &before)
    {
        Counts d;
        std::vector<uint64_t> now = counters();
        for (uint32_t i = 0; i < kCounters; i++)
            if (now[i] != before[i]) d[i] = now[i] - before[i];
        return d;
    }

    // Injects 'hex' at machine 'from' and follows it for 'ms' after the last sign of it. A request of
    // the peer's that carries the frame names its direction: 0 ingress ("in"), else "out".
    static Path follow(const std::string &from, const std::string &hex, int ms = 700)
    {
        Path p;
        EXPECT_EQ(ctl("port inject " + port_of(from) + " " + hex), "ok\n");
        auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t copies = 0;
        while (std::chrono::steady_clock::now() < quiet) {
            bool seen = false;
            for (const char *port : kMachines)
                for (const std::string &h : collect_hex(port_of(port)))
                    if (h == hex) {
                        p.ports.insert(port);
                        copies++;
                        seen = true;
                    }
            for (const std::string &l : new_log())
                if (json_str(l, "dir") == "rx" && json_num(l, "type") == 1 &&
                    json_str(l, "hex").find(hex) != std::string::npos) {
                    p.peer.insert(json_num(l, "direction") == 0 ? "in" : "out");
                    p.requests.push_back(l);
                    seen = true;
                }
            if (seen) quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(copies, p.ports.size()) << "one copy per port";
        return p;
    }

    // A frame of a connection, what it does and what the node counts for it.
    struct Step {
        const char *name;
        const char *from, *to;
        std::string shape;
        std::set<std::string> ports, peer;
        Counts counts;
    };
    static void play(const std::vector<Step> &steps)
    {
        for (const Step &s : steps) {
            SCOPED_TRACE(s.name);
            const std::string hex = frame(s.from, s.to, s.shape);
            ASSERT_FALSE(hex.empty());
            const std::vector<uint64_t> before = counters();
            Path p = follow(s.from, hex);
            EXPECT_EQ(text(p.ports), text(s.ports));
            EXPECT_EQ(text(p.peer), text(s.peer));
            EXPECT_EQ(text(grown(before)), text(s.counts));
            for (const std::string &l : p.requests) {
                EXPECT_EQ(json_num(l, "flow_id") > 0, true) << "the flow id in the request: " << l;
                const std::string outer = json_str(l, "hex");
                EXPECT_EQ(outer.substr(0, 24), hex12(kMacs.at("n")) + hex12(kServicePortMac))
                    << "to the node's MAC from the service-insertion port's";
            }
        }
    }

    static krtest::running_host *host_;
    static bool setup_ok_, scapy_;
    static std::string why_, log_;
    static std::map<std::string, uint32_t> ltl_;
    static uint32_t hwbd_;
    static pid_t peer_pid_;
    static size_t log_seen_;
    static const std::map<unsigned, std::string> kVerdicts;
};
krtest::running_host *SdpServiceHost::host_ = nullptr;
bool SdpServiceHost::setup_ok_ = false, SdpServiceHost::scapy_ = false;
std::string SdpServiceHost::why_, SdpServiceHost::log_;
std::map<std::string, uint32_t> SdpServiceHost::ltl_;
uint32_t SdpServiceHost::hwbd_ = 0;
pid_t SdpServiceHost::peer_pid_ = -1;
size_t SdpServiceHost::log_seen_ = 0;
// The server ports of the connections and the peer's verdict for them.
const std::map<unsigned, std::string> SdpServiceHost::kVerdicts = {
    {80, "\"permit\""}, {23, "\"deny\""}, {25, "\"abort\""}};

// Slots of the node's counters (ingress / egress).
enum : uint32_t {
    kChosenI = 0, kEncapI = 1, kPermitBackI = 3, kDenyBackI = 4, kPermitI = 5, kDenyI = 6, kDroppedI = 7, kRespI = 8,
    kChosenE = 14, kEncapE = 15, kPermitBackE = 17, kPermitE = 19, kDenyE = 20, kDroppedE = 21, kRespE = 22,
    kDecap = 29, kDroppedPort = 30,
};

// The first frame of a connection goes through the node; its verdict, kept
// in both flows of the connection, sends the rest straight either way,
// counted as permitted.
TEST_F(SdpServiceHost, PermitIsCachedInTheFlow)
{
    play({
        {"the first SYN: to the node and, permitted, on to b", "a", "b", "tcp 1001 80 S", {"b"}, {"in"},
         {{kChosenI, 1}, {kEncapI, 1}, {kRespI, 1}, {kDecap, 1}, {kPermitBackI, 1}}},
        {"the SYN-ACK to the bound port: the answer's verdict is in its flow too", "b", "a", "tcp 80 1001 SA", {"a"}, {},
         {{kChosenE, 1}, {kPermitE, 1}}},
        {"the ACK: straight to b", "a", "b", "tcp 1001 80 A", {"b"}, {}, {{kChosenI, 1}, {kPermitI, 1}}},
        {"data from b: straight to a", "b", "a", "tcp 80 1001 PA", {"a"}, {}, {{kChosenE, 1}, {kPermitE, 1}}},
        {"data from a: straight to b", "a", "b", "tcp 1001 80 PA", {"b"}, {}, {{kChosenI, 1}, {kPermitI, 1}}},
    });
}

// A denied connection: its first frame dies on its way back from the node,
// the later ones at the bound port. An aborted one lets only its RST through
// after the node's answer (a frame the node hands back itself still passes).
TEST_F(SdpServiceHost, DenyAndAbort)
{
    play({
        {"the first SYN to port 23: denied by the node", "a", "b", "tcp 1002 23 S", {}, {"in"},
         {{kChosenI, 1}, {kEncapI, 1}, {kRespI, 1}, {kDecap, 1}, {kDenyBackI, 1}, {kDroppedPort, 1}}},
        {"its retransmission: dropped without the node", "a", "b", "tcp 1002 23 S", {}, {},
         {{kChosenI, 1}, {kDenyI, 1}, {kDroppedI, 1}}},
        {"the first SYN to port 25: aborted, but handed back as an injected TCP frame", "a", "b", "tcp 1003 25 S",
         {"b"}, {"in"}, {{kChosenI, 1}, {kEncapI, 1}, {kRespI, 1}, {kDecap, 1}}},
        {"a data segment of it: dropped", "a", "b", "tcp 1003 25 PA", {}, {}, {{kChosenI, 1}, {kDroppedI, 1}}},
        {"its RST: through", "a", "b", "tcp 1003 25 R", {"b"}, {}, {{kChosenI, 1}}},
    });
}

// An ARP request of the bound port passes without the node and without a
// count; a UDP exchange is permitted by the rule for everything else.
TEST_F(SdpServiceHost, ArpPassesUncounted)
{
    play({
        {"ARP request from a", "a", "b", "arp", {"b"}, {}, {}},
        {"the first UDP datagram: through the node", "a", "b", "udp 5001 53", {"b"}, {"in"},
         {{kChosenI, 1}, {kEncapI, 1}, {kRespI, 1}, {kDecap, 1}, {kPermitBackI, 1}}},
        {"the next: straight", "a", "b", "udp 5001 53", {"b"}, {}, {{kChosenI, 1}, {kPermitI, 1}}},
    });
}

}  // namespace
