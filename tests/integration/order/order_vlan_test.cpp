// Each flow's order between the ports of one VLAN on a running host
// (netns_ports.h): three machines, each a namespace with Linux's default
// offloads, made access ports of VLAN 30 by the supervisor's commands
// (ns_commands.h). A TCP flow on cubic runs each way, over IPv4 at MTU 1500
// and over IPv6 at 9000, and a stream of stamped UDP broadcasts, 64
// datagrams a sendmmsg, is flooded to the two other machines, on the ring
// and on the socket backend. tcpdump takes each flow where the sending
// machine hands it to the host (its veth's host end) and where each
// receiving machine takes it (flow_order.h): no receiver may see more of
// it out of order than the sender handed over so. Needs root, tcpdump and
// iperf3.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "flow_order.h"
#include "netns_ports.h"
#include "ns_commands.h"

namespace {

using krtest::flow_id;
using krtest::netns_ports;
using krtest::ns_port;

constexpr uint32_t VLAN = 30;
constexpr uint16_t STAMP_PORT = 5400;
constexpr int SECONDS = 2;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string ip6_of(const ns_port &p) { return "fd14:90::" + p.ip.substr(p.ip.rfind('.') + 1); }

class OrderVlan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!netns_ports::missing().empty() || !krtest::order_tools_missing().empty()) return;
        n_ = new netns_ports("ordv");
        if (!n_->ready() || !n_->start()) {
            why_ = "the host did not start: " + n_->host().agent_messages();
            return;
        }
        krtest::ns_commands sc(*n_);
        if (std::string said = sc("vlan add " + std::to_string(VLAN)); !said.empty()) {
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
            const std::string name = p.name.substr(0, p.name.find('.'));
            if (std::string said = sc("port " + name + " access " + std::to_string(VLAN)); !said.empty()) {
                why_ = said;
                return;
            }
            if (sh("ip netns exec " + p.ns + " ip addr add " + ip6_of(p) + "/64 dev eth0 nodad") != 0 ||
                sh("ip netns exec " + p.ns + " ip link set lo up") != 0) {
                why_ = p.name + ": its IPv6 address";
                return;
            }
        }
        if (!n_->until_ping(*vms_[0], *vms_[1]) || !n_->until_ping(*vms_[0], *vms_[2])) why_ = "no ping across the VLAN";
    }
    static void TearDownTestSuite()
    {
        delete n_;
        n_ = nullptr;
        vms_.clear();
    }
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (std::string why = krtest::order_tools_missing(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_NE(n_, nullptr);
        ASSERT_EQ(why_, "");
    }

    // Both ends of every machine's link at 'mtu'.
    static bool mtu(int mtu)
    {
        for (const ns_port *p : vms_)
            if (sh("ip link set " + p->veth + " mtu " + std::to_string(mtu)) != 0 ||
                sh("ip netns exec " + p->ns + " ip link set eth0 mtu " + std::to_string(mtu)) != 0)
                return false;
        return true;
    }
    // Each machine's port on 'kind' (afpacket-ring, afpacket-socket).
    static bool backend(const std::string &kind)
    {
        for (const ns_port *p : vms_)
            if (n_->host().host().ctl("port attach " + p->name + " " + kind + " " + p->veth).compare(0, 2, "ok") != 0)
                return false;
        return n_->until_ping(*vms_[0], *vms_[1]) && n_->until_ping(*vms_[0], *vms_[2]);
    }

    static netns_ports *n_;
    static std::vector<ns_port *> vms_;
    static std::string why_;
};

netns_ports *OrderVlan::n_ = nullptr;
std::vector<ns_port *> OrderVlan::vms_;
std::string OrderVlan::why_;

TEST_F(OrderVlan, TcpEachWayKeepsItsOrder)
{
    struct Case {
        const char *name;
        int from, to;
        bool v6;
        int mtu;
    } cases[] = {
        {"IPv4, MTU 1500, vm1 to vm2", 0, 1, false, 1500},
        {"IPv4, MTU 1500, vm2 to vm1", 1, 0, false, 1500},
        {"IPv6, MTU 9000, vm1 to vm2", 0, 1, true, 9000},
        {"IPv6, MTU 9000, vm2 to vm1", 1, 0, true, 9000},
    };
    auto tick = [] { n_->tick(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mtu(c.mtu));
        const ns_port &a = *vms_[size_t(c.from)], &b = *vms_[size_t(c.to)];
        const std::string a_ip = c.v6 ? ip6_of(a) : a.ip, b_ip = c.v6 ? ip6_of(b) : b.ip;
        krtest::order_probe probe(tick);
        probe.at(a.name + " hands it over", "", a.veth, "tcp port 5201");
        probe.at(b.name + " takes it", b.ns, "eth0", "tcp port 5201");
        ASSERT_EQ(probe.start(), "");
        const krtest::tcp_run run = krtest::iperf_tcp(a.ns, b.ns, b_ip, SECONDS, tick);
        const krtest::order_report o = probe.finish({flow_id::TCP, a_ip, b_ip, 5201});
        printf("order vlan %s: %.0f Mbit/s, %llu retransmits (%s)\n%s", c.name, run.mbps,
               (unsigned long long)run.retransmits, run.congestion.c_str(), o.text().c_str());
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.congestion, "cubic");
        EXPECT_TRUE(o.in_order()) << o.text();
    }
    ASSERT_TRUE(mtu(1500));
}

TEST_F(OrderVlan, FloodedStreamKeepsItsOrder)
{
    auto tick = [] { n_->tick(); };
    for (const char *kind : {"afpacket-ring", "afpacket-socket"}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(backend(kind));
        const ns_port &a = *vms_[0];
        const std::string bcast = a.ip.substr(0, a.ip.rfind('.')) + ".255";
        krtest::order_probe probe(tick);
        probe.at(a.name + " hands it over", "", a.veth, "udp port " + std::to_string(STAMP_PORT));
        for (size_t i = 1; i < vms_.size(); i++)
            probe.at(vms_[i]->name + " takes it", vms_[i]->ns, "eth0", "udp port " + std::to_string(STAMP_PORT));
        ASSERT_EQ(probe.start(), "");
        EXPECT_EQ(krtest::send_stamped(a.ns, bcast, STAMP_PORT, {}, tick), 0);
        n_->until([] { return false; }, 1);   // the last frames' way out
        const krtest::order_report o = probe.finish({flow_id::UDP, a.ip, bcast, STAMP_PORT});
        printf("order vlan flood, %s:\n%s", kind, o.text().c_str());
        EXPECT_TRUE(o.in_order()) << o.text();
    }
    ASSERT_TRUE(backend("afpacket"));
}

}  // namespace
