// Service insertion with real traffic through a running host (netns_ports.h):
// two namespaces behind virtual ports a and b on one VLAN, a bound to a path
// through one layer-2 node, and the service-node peer in a third namespace
// on its own port, answering the data path's ARP request for the node's
// address with its kernel, so that the ARP cache resolves the node's MAC.
// The peer permits TCP port 80 and denies port 23: a connection from a to a
// web server of b's on port 80 completes and fetches a file, one to a
// listener on port 23 never completes, and ping between the two follows the
// peer's ICMP rule; the node's counters (operation 564) show both flows.
// Needs root, ip, ping and ethtool; skipped without them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVlan = netns_ports::VLAN_A;
constexpr uint32_t kOpVsnCfg = 697, kOpSvcpathCfg = 698, kOpPpcfg = 456, kOpPktstats = 564, kOpVsnInfo = 459;
constexpr uint32_t kOpSetPortMac = 67;
constexpr uint32_t kPpcfgBind = 7;
constexpr uint32_t kServicePortLtl = 6;
constexpr uint32_t kCounters = 43;
constexpr uint16_t kNode = 1, kPath = 5;
constexpr uint8_t kFerrox = 1;
constexpr size_t kInfoResolvedMac = 14;
const uint8_t kServicePortMac[6] = {0x02, 0x00, 0x00, 0x00, 0x0f, 0x06};
// Counter slots: encapsulated (ingress, egress), permit and deny of frames
// back from the node and of cached verdicts.
enum : uint32_t {
    kEncapI = 1, kPermitBackI = 3, kDenyBackI = 4, kPermitI = 5, kDenyI = 6, kPermitE = 19,
};

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// A program of the test's, its output in a file, killed when the test is done.
class child {
public:
    child(std::vector<std::string> args, const std::string &out)
    {
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpgid(0, 0);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~child()
    {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    child(const child &) = delete;
    child &operator=(const child &) = delete;
    bool running()
    {
        if (pid_ <= 0 || done_) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            done_ = true;
            status_ = st;
        }
        return !done_;
    }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = -1;
};

class SdpServiceNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("command -v ethtool") != 0) GTEST_SKIP() << "needs ethtool (apt-get install -y ethtool)";
        if (sh("/usr/bin/python3 -c 'import crcmod, scapy'") != 0)
            GTEST_SKIP() << "needs python3-crcmod and python3-scapy (the service-node peer)";
        n_ = std::make_unique<netns_ports>("sdps");
        ASSERT_TRUE(n_->ready());
        ASSERT_TRUE(n_->start()) << n_->host().agent_messages();
        a_ = &n_->add_vnic();
        b_ = &n_->add_vnic();
        node_ = &n_->add_vnic();
        std::string args, expect;
        for (const ns_port *p : {a_, b_, node_}) {
            ASSERT_NE(p->ltl, 0u) << p->name;
            args += " " + std::to_string(p->ltl);
            expect += std::to_string(p->ltl) + " ltl " + std::to_string(p->ltl) + "\n";
        }
        ASSERT_EQ(krtest::run(std::string(KR_PORT_AGENT) + " --root " + n_->host().root() + " access " +
                              std::to_string(kVlan) + args + " 2>&1"),
                  expect);
        for (const ns_port *p : {a_, b_, node_}) {
            ASSERT_TRUE(netns_ports::forward_vlans(*p)) << p->name;
        }
        ASSERT_TRUE(n_->until_ping(*a_, *b_)) << "the path through the switch, before any binding";
        dir_ = "/tmp/sdp_service_netns." + std::to_string(getpid());
        ASSERT_EQ(sh("rm -rf " + dir_ + " && mkdir -p " + dir_ + "/www"), 0);
        std::ofstream(dir_ + "/www/page.txt") << std::string(3000, 'w');

        // The service-insertion port's MAC as the agent sets it: the ARP requests for the node go from it.
        uint8_t mac[6];
        std::copy(kServicePortMac, kServicePortMac + 6, mac);
        ASSERT_EQ(kr_dpa_call_indirect1(kOpSetPortMac, kServicePortLtl, KR_DPA_COPY_IN, mac, 6, nullptr), 0);
        hwbd_ = netns_ports::hwbd_of_vlan(kVlan);
        ASSERT_NE(hwbd_, 0u);
    }
    void TearDown() override
    {
        peer_.reset();
        servers_.clear();
        n_.reset();
        if (!dir_.empty()) sh("rm -rf " + dir_);
    }

    static int call_in(uint32_t op, uint32_t arg, Bytes rec)
    {
        return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, rec.data(), (uint32_t)rec.size(), nullptr);
    }
    static uint32_t ip_number(const std::string &ip)
    {
        unsigned a, b, c, d;
        sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
        return a << 24 | b << 16 | c << 8 | d;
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
    // Whether the node's MAC is resolved (operation 459).
    static bool resolved()
    {
        Bytes info(44, 0);
        if (kr_dpa_call_indirect1(kOpVsnInfo, kNode, KR_DPA_COPY_OUT, info.data(), (uint32_t)info.size(), nullptr) != 0)
            return false;
        for (size_t i = 0; i < 6; i++)
            if (info[kInfoResolvedMac + i] != 0) return true;
        return false;
    }

    // The peer on the node's interface with 'icmp' ("permit" or "deny") for ICMP; then the node, its MAC
    // resolved by ARP, the path and a's binding. True once all is in place.
    void serve(const std::string &icmp)
    {
        const std::string rules = dir_ + "/rules.json";
        // Every answer is an injected frame, for the data path to switch on, asking for the verdict's
        // offload: the data path keeps it for the connection's later frames.
        std::ofstream(rules) << "[{\"proto\": 6, \"dport\": 80, \"verdict\": \"permit\", \"injected\": true, \"offload\": true},"
                                " {\"proto\": 6, \"sport\": 80, \"verdict\": \"permit\", \"injected\": true, \"offload\": true},"
                                " {\"proto\": 6, \"dport\": 23, \"verdict\": \"deny\", \"injected\": true, \"offload\": true},"
                                " {\"proto\": 6, \"sport\": 23, \"verdict\": \"deny\", \"injected\": true, \"offload\": true},"
                                " {\"proto\": 1, \"verdict\": \""
                             << icmp << "\", \"injected\": true, \"offload\": true}, {\"verdict\": \"permit\", \"injected\": true, \"offload\": true}]";
        log_ = dir_ + "/node.log";
        peer_ = std::make_unique<child>(std::vector<std::string>{"ip", "netns", "exec", node_->ns, "/usr/bin/python3",
                                                                 KR_SERVICE_NODE, "--mode", "l2", "--iface", "eth0",
                                                                 "--node-index", std::to_string(kNode),
                                                                 "--rules", rules, "--log", log_},
                                        dir_ + "/node.out");
        ASSERT_TRUE(n_->until([&] { return krtest::read_file(dir_ + "/node.out").find("ready") != std::string::npos; }, 20))
            << krtest::read_file(dir_ + "/node.out");

        Bytes r(24, 0);
        kr_put_le16(&r[0], kNode);
        r[2] = 1;
        kr_put_be32(&r[4], ip_number(node_->ip));
        r[8] = kFerrox;
        kr_put_le16(&r[16], (uint16_t)hwbd_);
        ASSERT_EQ(call_in(kOpVsnCfg, 0, r), 0);
        // The node's timer asks again every period until the ARP cache has the peer's reply.
        ASSERT_TRUE(n_->until([&] {
            n_->advance(500000);
            return resolved();
        }, 30)) << "the node's MAC from its ARP reply";
        Bytes path(60, 0);
        kr_put_le16(&path[0], kPath);
        path[2] = 1;
        path[8] = 1;
        path[9] = 1;
        kr_put_le16(&path[12 + 2], kNode);
        ASSERT_EQ(call_in(kOpSvcpathCfg, 0, path), 0);
        Bytes bind(16, 0);
        kr_put_le16(&bind[2], kPath);
        kr_put_le32(&bind[8], a_->ltl);
        ASSERT_EQ(call_in(kOpPpcfg, kPpcfgBind, bind), 0);
    }

    // A server of b's in its namespace on 'port', once it listens.
    void listen(uint16_t port)
    {
        const std::string p = std::to_string(port);
        servers_.push_back(std::make_unique<child>(
            std::vector<std::string>{"ip", "netns", "exec", b_->ns, "/usr/bin/python3", "-m", "http.server", p,
                                     "--bind", b_->ip, "--directory", dir_ + "/www"},
            dir_ + "/server" + p + ".out"));
        ASSERT_TRUE(n_->until([&] { return sh("ip netns exec " + b_->ns + " ss -ltn | grep -q ':" + p + " '") == 0; }, 10));
    }
    // Fetches the page from b's 'port' in a's namespace; what came back ("" when the connection failed).
    std::string fetch(uint16_t port, int timeout_s)
    {
        const std::string out = dir_ + "/fetch" + std::to_string(port) + ".out";
        const std::string script = "import socket,sys\n"
                                   "try:\n"
                                   "  c=socket.create_connection(('" + b_->ip + "'," + std::to_string(port) + ")," +
                                   std::to_string(timeout_s) + ")\n"
                                   "except OSError as e:\n"
                                   "  print('no connection:', e); sys.exit(1)\n"
                                   "c.sendall(b'GET /page.txt HTTP/1.0\\r\\n\\r\\n')\n"
                                   "d=b''\n"
                                   "while True:\n"
                                   "  b=c.recv(65536)\n"
                                   "  if not b: break\n"
                                   "  d+=b\n"
                                   "sys.stdout.write(d.decode(errors='replace'))\n";
        child c({"ip", "netns", "exec", a_->ns, "/usr/bin/python3", "-c", script}, out);
        n_->until([&] { return !c.running(); }, timeout_s + 10);
        return WIFEXITED(c.status()) && WEXITSTATUS(c.status()) == 0 ? krtest::read_file(out) : "";
    }
    bool ping(int count)
    {
        n_->tick();
        return sh("ip netns exec " + a_->ns + " ping -c " + std::to_string(count) + " -i 0.3 -W 1 " + b_->ip) == 0;
    }

    std::unique_ptr<netns_ports> n_;
    ns_port *a_ = nullptr, *b_ = nullptr, *node_ = nullptr;
    uint32_t hwbd_ = 0;
    std::string dir_, log_;
    std::unique_ptr<child> peer_;
    std::vector<std::unique_ptr<child>> servers_;
};

TEST_F(SdpServiceNetns, WebPermittedTelnetDeniedPingPermitted)
{
    ASSERT_NO_FATAL_FAILURE(serve("permit"));
    ASSERT_NO_FATAL_FAILURE(listen(80));
    ASSERT_NO_FATAL_FAILURE(listen(23));
    const std::vector<uint64_t> before = counters();
    const std::string page = fetch(80, 5);
    EXPECT_EQ(page.substr(0, 15), "HTTP/1.0 200 OK");
    EXPECT_NE(page.find(std::string(3000, 'w')), std::string::npos) << "the whole file";
    const std::vector<uint64_t> web = counters();
    EXPECT_GE(web[kEncapI] - before[kEncapI], 1u) << "the SYN went to the node";
    EXPECT_GE(web[kPermitBackI] - before[kPermitBackI], 1u);
    EXPECT_GE(web[kPermitI] - before[kPermitI], 2u) << "the request and the ACKs went straight";
    EXPECT_GE(web[kPermitE] - before[kPermitE], 2u) << "the file went straight";

    EXPECT_EQ(fetch(23, 3).substr(0, 15), "") << "port 23 never answers";
    const std::vector<uint64_t> telnet = counters();
    EXPECT_GE(telnet[kDenyBackI] - web[kDenyBackI], 1u) << "the first SYN denied by the node";
    EXPECT_GE(telnet[kDenyI] - web[kDenyI], 1u) << "its retransmissions dropped at a's port";

    EXPECT_TRUE(ping(3)) << "ICMP permitted";
}

TEST_F(SdpServiceNetns, PingDenied)
{
    ASSERT_NO_FATAL_FAILURE(serve("deny"));
    const std::vector<uint64_t> before = counters();
    EXPECT_FALSE(ping(3)) << "ICMP denied by the node";
    const std::vector<uint64_t> after = counters();
    EXPECT_GE(after[kDenyBackI] - before[kDenyBackI], 1u);
    EXPECT_GE(after[kDenyI] - before[kDenyI], 1u) << "the later echoes dropped without the node";
}

}  // namespace
