// Traffic of a port bound to a service path, with Linux's default offloads
// on, through a running host configured as a user does: the supervisor's
// "vsn add" makes a layer-2 node (the service-node peer in its own
// namespace, answering the data path's ARP with its kernel) and a path
// through it bound to port a; the node permits everything, and what it
// sees goes back into the switch and on to the receiver. TCP and UDP
// over IPv4 and IPv6, both directions, at MTU 1500 and 9000 (iperf3): the
// connection completes and carries data, the receiver's kernel counts no
// checksum error, and
// tshark finds every TCP and UDP checksum of the flow good in a capture at
// the receiver, where it also counts the flow's frames out of order.
// Needs root, ip, ping, iperf3, tcpdump, tshark and python3 with scapy and
// crcmod; skipped without them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "netns_ports.h"
#include "ns_commands.h"
#include "running_host.h"
#include "sup_cmds.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;

constexpr uint32_t kVlan = netns_ports::VLAN_A;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// A program of the test's in the background, its output in a file, killed
// (its process group) when the test is done with it.
class child {
public:
    child(const std::string &cmd, const std::string &out)
    {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpgid(0, 0);
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
            _exit(127);
        }
    }
    ~child() { stop(SIGKILL); }
    bool running()
    {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, nullptr, WNOHANG) != pid_) return true;
        pid_ = -1;
        return false;
    }
    child(const child &) = delete;
    child &operator=(const child &) = delete;
    // Ends it with 'sig' and reaps it.
    void stop(int sig)
    {
        if (pid_ <= 0) return;
        kill(-pid_, sig);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A namespace's checksum error counters (nstat, absolute, history untouched).
std::map<std::string, long> csum_errors(const std::string &ns)
{
    std::map<std::string, long> c = {{"TcpInCsumErrors", 0}, {"UdpInCsumErrors", 0}, {"Udp6InCsumErrors", 0}};
    std::istringstream in(krtest::run("ip netns exec " + ns + " nstat -asz 2>/dev/null"));
    std::string name;
    long value = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        if (l >> name >> value && c.count(name) != 0) c[name] = value;
    }
    return c;
}

class SdpOffloadNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        for (const char *tool : {"iperf3", "tcpdump", "tshark", "nstat"})
            if (sh(std::string("command -v ") + tool) != 0) GTEST_SKIP() << "needs " << tool;
        if (sh("/usr/bin/python3 -c 'import crcmod, scapy'") != 0)
            GTEST_SKIP() << "needs python3-crcmod and python3-scapy (the service-node peer)";
        n_ = std::make_unique<netns_ports>("sdpo");
        ASSERT_TRUE(n_->ready());
        ASSERT_TRUE(n_->start()) << n_->host().agent_messages();
        a_ = &n_->add_vnic();
        b_ = &n_->add_vnic();
        node_ = &n_->add_vnic();
        for (ns_port *p : {a_, b_, node_}) {
            ASSERT_NE(p->ltl, 0u) << p->name;
            ASSERT_TRUE(n_->acknowledged(*p)) << p->name;
            ASSERT_TRUE(n_->access(*p, kVlan)) << p->name;
        }
        ASSERT_TRUE(n_->until_ping(*a_, *b_)) << "the path through the switch, before any binding";
        for (ns_port *p : {a_, b_}) {
            const std::string v6 = p == a_ ? "fd00:77::a" : "fd00:77::b";
            ASSERT_EQ(sh("ip netns exec " + p->ns + " ip -6 addr add " + v6 + "/64 dev eth0 nodad"), 0);
        }
        dir_ = "/tmp/sdp_offload_netns." + std::to_string(getpid());
        ASSERT_EQ(sh("rm -rf " + dir_ + " && mkdir -p " + dir_), 0);

        const std::string rules = dir_ + "/rules.json";
        std::ofstream(rules) << "[{\"verdict\": \"permit\", \"injected\": true}]";
        node_peer_ = std::make_unique<child>("exec ip netns exec " + node_->ns + " /usr/bin/python3 " KR_SERVICE_NODE
                                             " --mode l2 --iface eth0 --node-index 1 --rules " + rules,
                                             dir_ + "/node.out");
        ASSERT_TRUE(n_->until([&] { return krtest::read_file(dir_ + "/node.out").find("ready") != std::string::npos; }, 20))
            << krtest::read_file(dir_ + "/node.out");
        krtest::ns_commands sc(*n_);
        ASSERT_EQ(sc("vsn add 1 ip " + node_->ip + " vlan " + std::to_string(kVlan) + " path 5 port " + a_->name), "");
        // The node's timer asks for its MAC until the node's kernel answered;
        // from then on a's ping crosses the node.
        ASSERT_TRUE(n_->until([&] {
            n_->advance(500000);
            return n_->ping(*a_, *b_);
        }, 40)) << "a's ping through the node";
    }
    void TearDown() override
    {
        node_peer_.reset();
        n_.reset();
        if (!dir_.empty()) sh("rm -rf " + dir_);
    }

    void mtu(uint32_t bytes)
    {
        for (ns_port *p : {a_, b_}) {
            ASSERT_EQ(sh("ip link set " + p->veth + " mtu " + std::to_string(bytes)), 0) << p->veth;
            ASSERT_EQ(sh("ip netns exec " + p->ns + " ip link set eth0 mtu " + std::to_string(bytes)), 0) << p->ns;
        }
    }

    struct Run {
        long received = 0;        // bytes the receiver took (TCP) or datagrams it took (UDP)
        long sent = 0;            // datagrams sent (UDP)
        long good = 0, bad = 0;   // checksums tshark read at the receiver
        long out_of_order = 0;
        double mbits = 0;
        std::map<std::string, long> errors;   // the receiver's counters' growth
        std::string why;
    };

    // One iperf3 transfer of 2 s from a to b ('reverse': from b to a) over
    // 'v6' or IPv4, TCP ('udp' false; 'size' its MSS, 0 the path's) or UDP
    // (datagrams of 'size' bytes at 4 Mbit/s), the receiver captured while
    // it runs.
    Run transfer(bool v6, bool udp, bool reverse, uint32_t size)
    {
        Run r;
        const ns_port &rx = reverse ? *a_ : *b_;
        const std::string server = v6 ? "fd00:77::b" : b_->ip;
        const std::string pcap = dir_ + "/rx.pcap", json = dir_ + "/iperf.json";
        const std::map<std::string, long> before = csum_errors(rx.ns);
        child srv("exec ip netns exec " + b_->ns + " iperf3 -s -1 -p 5201 -B " + server, dir_ + "/server.out");
        const std::string filter = std::string(udp ? "udp" : "tcp") + " port 5201";
        child cap("exec ip netns exec " + rx.ns + " tcpdump -i eth0 -Q in -n -U -s 0 -c 20000 -w " + pcap + " " + filter,
                  dir_ + "/tcpdump.out");
        n_->until([&] { return sh("ip netns exec " + b_->ns + " ss -ltn | grep -q ':5201 '") == 0 &&
                               krtest::read_file(dir_ + "/tcpdump.out").find("listening") != std::string::npos; },
                  10);
        std::string cmd = "ip netns exec " + a_->ns + " timeout 60 iperf3 -J --connect-timeout 5000 -p 5201 -c " + server;
        cmd += udp ? " -u -b 4M -t 2 -l " + std::to_string(size) : " -t 2" + (size != 0 ? " -M " + std::to_string(size) : "");
        if (reverse) cmd += " -R";
        child client(cmd, json);
        // The host's clock is driven: it moves on while the transfer runs.
        n_->until([&] { return !client.running(); }, 70);
        client.stop(SIGKILL);
        n_->until([&] { return false; }, 1);
        cap.stop(SIGINT);
        srv.stop(SIGKILL);
        const std::string field = udp ? "sum" : "sum_received";
        const std::string parse =
            "/usr/bin/python3 -c \"import json,sys; d=json.load(open('" + json + "')); e=d.get('end',{}); "
            "s=e.get('" + field + "',{}); print(s.get('packets',0)-s.get('lost_packets',0) if " +
            (udp ? "True" : "False") + " else s.get('bytes',0), s.get('packets',0), round(s.get('bits_per_second',0)/1e6,2), d.get('error',''))\"";
        std::istringstream got(krtest::run(parse));
        got >> r.received >> r.sent >> r.mbits;
        std::getline(got, r.why);
        const std::string checks =
            krtest::run("tshark -r " + pcap + " -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE -T fields -e " +
                   (udp ? "udp.checksum.status" : "tcp.checksum.status") + " 2>/dev/null");
        for (char c : checks) {
            if (c == '1') r.good++;
            if (c == '0') r.bad++;
        }
        if (!udp) {
            const std::string ooo = krtest::run("tshark -r " + pcap + " -Y tcp.analysis.out_of_order -T fields -e frame.number 2>/dev/null");
            for (char c : ooo) r.out_of_order += c == '\n';
        }
        const std::map<std::string, long> after = csum_errors(rx.ns);
        for (const auto &[k, v] : after) r.errors[k] = v - before.at(k);
        return r;
    }

    std::unique_ptr<netns_ports> n_;
    ns_port *a_ = nullptr, *b_ = nullptr, *node_ = nullptr;
    std::string dir_;
    std::unique_ptr<child> node_peer_;
};

TEST_F(SdpOffloadNetns, TrafficThroughTheNodeArrivesWithItsChecksumsSound)
{
    struct Case {
        const char *name;
        uint32_t mtu;
        bool v6, udp, reverse;
        uint32_t size;
    };
    // The node the command makes (type 2) has its frames measured against
    // 1514 bytes: one past it goes in two lanyx fragments, of at most 2752
    // bytes together, and a longer one is dropped, IPv4 as IPv6. At MTU 9000
    // TCP keeps within that by its MSS; large packets are cut to the path.
    const Case cases[] = {
        {"IPv4 TCP a to b, 1500", 1500, false, false, false, 0},
        {"IPv4 TCP b to a, 1500", 1500, false, false, true, 0},
        {"IPv6 TCP a to b, 1500", 1500, true, false, false, 0},
        {"IPv6 TCP b to a, 1500", 1500, true, false, true, 0},
        {"IPv4 UDP a to b, 1500", 1500, false, true, false, 1400},
        {"IPv6 UDP b to a, 1500", 1500, true, true, true, 1400},
        {"IPv6 UDP a to b, 1500", 1500, true, true, false, 1400},
        {"IPv6 TCP a to b, 9000", 9000, true, false, false, 2400},
        {"IPv6 TCP b to a, 9000", 9000, true, false, true, 2400},
        {"IPv4 TCP b to a, 9000", 9000, false, false, true, 2400},
        {"IPv6 UDP a to b, 9000", 9000, true, true, false, 2600},
        {"IPv4 UDP b to a, 9000", 9000, false, true, true, 2600},
    };
    uint32_t current = 1500;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mtu != current) {
            ASSERT_NO_FATAL_FAILURE(mtu(c.mtu));
            current = c.mtu;
        }
        const Run r = transfer(c.v6, c.udp, c.reverse, c.size);
        printf("%s: %ld %s taken (%.2f Mbit/s), checksums %ld good %ld bad, %ld out of order\n", c.name, r.received,
               c.udp ? "datagrams" : "bytes", r.mbits, r.good, r.bad, r.out_of_order);
        if (c.udp) {
            EXPECT_GT(r.sent, 0) << r.why;
            EXPECT_GE(r.received * 10, r.sent * 9) << "nine datagrams in ten at least";
        } else {
            EXPECT_GE(r.received, 64L * 1024) << "the connection completes and carries data: " << r.why;
        }
        EXPECT_EQ(r.why.find_first_not_of(' '), std::string::npos) << "iperf3: " << r.why;
        EXPECT_GT(r.good, 0) << "the capture at the receiver read nothing";
        EXPECT_EQ(r.bad, 0) << "checksums tshark finds wrong at the receiver";
        for (const auto &[k, v] : r.errors) EXPECT_EQ(v, 0) << k;
    }
}

}  // namespace
