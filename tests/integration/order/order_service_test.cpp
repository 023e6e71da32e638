// Each flow's order through a service node on a running host
// (netns_ports.h): three machines of VLAN 30, the third the service-node
// peer (tests/peers/service_node, layer 2, permitting every flow and
// offloading its verdict), and the supervisor's command that makes it node
// 1 with path 5 taking the traffic of vm1 (ns_commands.h), as a user gives
// it. A flow's first frames go to the node and come back from it, the
// later ones go straight once its verdict is kept: TCP on cubic runs from
// vm1 to vm2 and back, and a stream of stamped UDP datagrams, 64 a
// sendmmsg, from vm1 to vm2, once its first datagram came back from the
// node. tcpdump takes each flow where the sending
// machine hands it to the host and where the receiving machine takes it
// (flow_order.h): the receiver may see no more out of order than the
// sender handed over. Needs root, tcpdump, iperf3 and python3 with scapy
// and crcmod (the node).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "flow_order.h"
#include "netns_ports.h"
#include "ns_commands.h"

namespace {

using krtest::flow_id;
using krtest::netns_ports;
using krtest::ns_port;

constexpr uint16_t STAMP_PORT = 5400, STAMP_SPORT = 5401;
constexpr int SECONDS = 2;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

class OrderService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!netns_ports::missing().empty() || !krtest::order_tools_missing().empty() ||
            sh("/usr/bin/python3 -c 'import crcmod, scapy'") != 0)
            return;
        n_ = new netns_ports("ords");
        if (!n_->ready() || !n_->start()) {
            why_ = "the host did not start: " + n_->host().agent_messages();
            return;
        }
        sc_ = new krtest::ns_commands(*n_);
        if (std::string said = (*sc_)("vlan add 30"); !said.empty()) {
            why_ = said;
            return;
        }
        for (int i = 0; i < 3; i++) {
            ns_port &p = n_->add_vnic();
            vms_.push_back(&p);
            if (p.ltl == 0 || !n_->acknowledged(p)) {
                why_ = p.name + " was not attached";
                return;
            }
            if (std::string said = (*sc_)("port vm" + std::to_string(i + 1) + " access 30"); !said.empty()) {
                why_ = said;
                return;
            }
        }
        if (!n_->until_ping(*vms_[0], *vms_[1])) {
            why_ = "no ping across VLAN 30";
            return;
        }
        // The node permits every flow, asking the data path to keep its verdict.
        dir_ = "/tmp/krorder_node." + std::to_string(getpid());
        sh("rm -rf " + dir_ + " && mkdir -p " + dir_);
        std::ofstream(dir_ + "/rules.json") << "[{\"verdict\": \"permit\", \"injected\": true, \"offload\": true}]";
        node_ = fork();
        if (node_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = open((dir_ + "/node.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execlp("ip", "ip", "netns", "exec", vms_[2]->ns.c_str(), "/usr/bin/python3", KR_SERVICE_NODE, "--mode", "l2",
                   "--iface", "eth0", "--node-index", "1", "--rules", (dir_ + "/rules.json").c_str(), "--log",
                   (dir_ + "/node.log").c_str(), nullptr);
            _exit(127);
        }
        if (!n_->until([] { return krtest::read_file(dir_ + "/node.out").find("ready") != std::string::npos; }, 20)) {
            why_ = "the node did not start: " + krtest::read_file(dir_ + "/node.out");
            return;
        }
        if (std::string said = (*sc_)("vsn add 1 ip " + vms_[2]->ip + " vlan 30 path 5 port vm1"); !said.empty()) {
            why_ = said;
            return;
        }
        if (!n_->until_ping(*vms_[0], *vms_[1])) why_ = "no ping through the node";
    }
    static void TearDownTestSuite()
    {
        if (node_ > 0) {
            kill(node_, SIGKILL);
            waitpid(node_, nullptr, 0);
        }
        if (!dir_.empty()) sh("rm -rf " + dir_);
        delete sc_;
        delete n_;
        sc_ = nullptr;
        n_ = nullptr;
        vms_.clear();
    }
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (std::string why = krtest::order_tools_missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("/usr/bin/python3 -c 'import crcmod, scapy'") != 0)
            GTEST_SKIP() << "needs python3-crcmod and python3-scapy (the service-node peer)";
        ASSERT_NE(n_, nullptr);
        ASSERT_EQ(why_, "") << krtest::read_file(dir_ + "/node.out");
    }

    static netns_ports *n_;
    static krtest::ns_commands *sc_;
    static std::vector<ns_port *> vms_;
    static std::string why_, dir_;
    static pid_t node_;
};

netns_ports *OrderService::n_ = nullptr;
krtest::ns_commands *OrderService::sc_ = nullptr;
std::vector<ns_port *> OrderService::vms_;
std::string OrderService::why_, OrderService::dir_;
pid_t OrderService::node_ = -1;

TEST_F(OrderService, EachFlowKeepsItsOrderThroughTheNode)
{
    auto tick = [] { n_->tick(); };
    struct Case {
        const char *name;
        int from, to;
        bool udp;
    } cases[] = {
        {"TCP from the bound port", 0, 1, false},
        {"TCP to the bound port", 1, 0, false},
        {"stamped UDP from the bound port", 0, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ns_port &a = *vms_[size_t(c.from)], &b = *vms_[size_t(c.to)];
        const std::string filter = c.udp ? "udp port " + std::to_string(STAMP_PORT) : "tcp port 5201";
        krtest::order_probe probe(tick);
        probe.at(a.name + " hands it over", "", a.veth, filter);
        probe.at(b.name + " takes it", b.ns, "eth0", filter);
        ASSERT_EQ(probe.start(), "");
        krtest::tcp_run run;
        const flow_id flow{c.udp ? flow_id::UDP : flow_id::TCP, a.ip, b.ip, c.udp ? STAMP_PORT : uint16_t(5201),
                           c.udp ? STAMP_SPORT : uint16_t(0)};
        if (c.udp) {
            // The frames a flow sends while the node's verdict is still to
            // come go to the node, the ones after it go straight and so
            // overtake those the node has yet to answer: the stream goes on
            // from its first datagram once that is back from the node.
            krtest::stamp_run first;
            first.count = 1;
            first.sport = STAMP_SPORT;
            ASSERT_EQ(krtest::send_stamped(a.ns, b.ip, STAMP_PORT, first, tick), 0);
            ASSERT_TRUE(n_->until([&] { return probe.seen(1, flow) == 1; }, 20)) << "the first datagram through the node";
            krtest::stamp_run rest;
            rest.first = 1;
            rest.sport = STAMP_SPORT;
            EXPECT_EQ(krtest::send_stamped(a.ns, b.ip, STAMP_PORT, rest, tick), 0);
            n_->until([] { return false; }, 1);   // the last frames' way out
        } else {
            run = krtest::iperf_tcp(a.ns, b.ns, b.ip, SECONDS, tick);
            EXPECT_EQ(run.error, "");
        }
        const krtest::order_report o = probe.finish(flow);
        printf("order service node, %s: %.0f Mbit/s, %llu retransmits\n%s", c.name, run.mbps,
               (unsigned long long)run.retransmits, o.text().c_str());
        EXPECT_TRUE(o.in_order()) << o.text();
    }
}

}  // namespace
