// Each flow's order over a VXLAN segment between two running hosts, the
// second in a child process (order_pair.h), configured by their supervisor
// peers' commands as a user gives them (ns_commands.h): on each host VLAN
// 30, the uplink vmnic1 an access port of it with MTU 1500, the vmknic vmk1
// of it the VXLAN tunnel endpoint, and the machine vm1 in segment 6600
// (bridge domain 5100), flooding by head-end replication to the other
// host's endpoint or to a multicast group. The uplinks' namespaces are
// bridged into one underlay. Per flooding mode, TCP on cubic runs from the
// first host's machine to the second's over IPv4 and back over IPv6, and a
// stream of stamped UDP broadcasts, 64 a sendmmsg, crosses to the second
// host, whose uplink hands it to a worker. tcpdump takes each flow at the
// sending machine's veth, at the sending host's uplink's far end and at the
// receiving machine (flow_order.h): neither may see more out of order than
// the machine handed over. All of it with uplinks whose cards do not
// segment inside VXLAN (the switch cuts) and with cards that do, whose
// large packets cross the underlay whole. Needs root, tcpdump and iperf3.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flow_order.h"
#include "host_pair.h"
#include "netns_ports.h"
#include "ns_commands.h"
#include "order_pair.h"
#include "overlay_host_util.h"

namespace {

using krtest::flow_id;
using krtest::netns_ports;
using krtest::ns_port;
using overlay_test::sh;

constexpr uint32_t VLAN = 30, SEGMENT_BD = 5100, SEGMENT = 6600, INNER_MTU = 1450;
constexpr uint16_t STAMP_PORT = 5400;
constexpr int SECONDS = 2;
const char *const GROUP = "239.1.77.7";
const char *const SUBNET = "10.214.79.", *const SUBNET6 = "fd14:79::";

struct side {
    ns_port *up = nullptr, *vmk = nullptr, *vm = nullptr;
    std::string why;   // what failed, "" when the side is up
};

// One host's side; 'i' its machine's last address byte. The vmknic comes
// before the machine on the first host and after it on the second, so that
// the two vmknics (named by their order in each host) have different
// addresses.
side set_up(netns_ports &n, krtest::ns_commands &sc, int i, bool card)
{
    side s;
    auto fail = [&](const std::string &w) {
        s.why = w;
        return s;
    };
    if (!n.ready() || !n.start()) return fail("the host did not start: " + n.host().agent_log());
    if (std::string said = sc("vlan add " + std::to_string(VLAN)); !said.empty()) return fail(said);
    s.up = &n.add_uplink(1);
    if (s.up->ltl == 0) return fail("no uplink");
    if (std::string said = sc("port vmnic1 access " + std::to_string(VLAN) + " mtu 1500"); !said.empty()) return fail(said);
    if (card) {
        if (std::string why = overlay_test::card_segments(n, *s.up); !why.empty()) return fail(why);
    }
    auto add_vmk = [&]() -> std::string {
        s.vmk = &n.add_vmknic(1);
        if (s.vmk->ltl == 0 || !n.acknowledged(*s.vmk)) return "the vmknic was not attached";
        if (std::string said = sc("port vmk1 access " + std::to_string(VLAN)); !said.empty()) return said;
        if (std::string said = sc("vtep add vmk1"); !said.empty()) return said;
        const uint32_t want = overlay_test::host_order(s.vmk->ip);
        if (!n.until([&] { return overlay_test::active_ip(s.vmk->ltl) == want; }, 20)) return "vmk1 is no endpoint";
        return "";
    };
    // The machine's port is an access port of the VLAN before it joins the
    // segment, as in the walk-through (docs/host.md).
    auto add_vm = [&]() -> std::string {
        s.vm = &n.add_vnic();
        if (s.vm->ltl == 0 || !n.acknowledged(*s.vm)) return "the machine was not attached";
        return sc("port vm1 access " + std::to_string(VLAN));
    };
    for (auto step : i == 1 ? std::vector<std::function<std::string()>>{add_vmk, add_vm}
                            : std::vector<std::function<std::string()>>{add_vm, add_vmk})
        if (std::string why = step(); !why.empty()) return fail(why + "\n" + n.host().agent_messages());
    const std::string vm = "ip netns exec " + s.vm->ns + " ";
    for (const std::string &c : {"ip link set eth0 mtu " + std::to_string(INNER_MTU),
                                 "ip addr add " + std::string(SUBNET) + std::to_string(i) + "/24 dev eth0",
                                 "ip addr add " + std::string(SUBNET6) + std::to_string(i) + "/64 dev eth0 nodad",
                                 std::string("ip link set lo up")})
        if (sh(vm + c) != 0) return fail("the machine: " + c);
    if (std::string why = overlay_test::underlay_bridge(*s.up); !why.empty()) return fail(why);
    return s;
}

template <bool Card>
int second_host(overlay_test::channel c)
{
    netns_ports n("orxb");
    krtest::ns_commands sc(n);
    side s = set_up(n, sc, 2, Card);
    if (!s.why.empty()) {
        c.say("fail " + order_test::one_line(s.why));
        return 1;
    }
    return order_test::serve_orders(c, n, sc,
                                    "up=" + s.up->ns + " vmk=" + s.vmk->ip + " vm=" + s.vm->ns + " veth=" + s.vm->veth);
}

// 'Card': whether the uplinks' cards segment inside VXLAN; each has a pair
// of hosts of its own (the data path keeps an uplink's offload once set).
template <bool Card>
class OrderVxlanPairT : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!netns_ports::missing().empty() || !krtest::order_tools_missing().empty() || sh("command -v bridge") != 0)
            return;
        b_ = new overlay_test::child_host(second_host<Card>);
        n_ = new netns_ports("orxa");
        sc_ = new krtest::ns_commands(*n_);
        a_ = set_up(*n_, *sc_, 1, Card);
        if (!a_.why.empty()) return;
        far_ = order_test::ready_words(b_->ask("", n_));
        if (far_["word"] != "ready") {
            a_.why = "the second host: " + far_["word"];
            return;
        }
        if (!overlay_test::join_underlays(a_.up->ns, far_["up"], "krou" + std::to_string(getpid())))
            a_.why = "the underlay link";
    }
    static void TearDownTestSuite()
    {
        delete sc_;
        delete n_;
        delete b_;
        sc_ = nullptr;
        n_ = nullptr;
        b_ = nullptr;
    }
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (std::string why = krtest::order_tools_missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("command -v bridge") != 0) GTEST_SKIP() << "needs bridge (apt-get install -y iproute2)";
        ASSERT_NE(n_, nullptr);
        ASSERT_EQ(a_.why, "");
    }

    // Both hosts' segment flooding by 'how' ("vteps" with the other's
    // endpoint, or "group"), the machines in it, and a ping across.
    static std::string segment(const std::string &how)
    {
        krtest::ns_commands &sc = *sc_;
        const std::string del = "segment del " + std::to_string(SEGMENT_BD);
        if (made_) {
            if (std::string said = sc(del); !said.empty()) return said;
            if (std::string said = b_->ask("sc " + del, n_); said != "ok") return said;
        }
        const std::string add = "segment add " + std::to_string(SEGMENT_BD) + " id " + std::to_string(SEGMENT) + " ";
        const std::string join = "port vm1 segment " + std::to_string(SEGMENT_BD);
        const bool group = how == "group";
        if (std::string said = sc(add + (group ? std::string("group ") + GROUP : "vteps " + far_["vmk"])); !said.empty())
            return said;
        made_ = true;
        if (std::string said = b_->ask("sc " + add + (group ? std::string("group ") + GROUP : "vteps " + a_.vmk->ip), n_);
            said != "ok")
            return said;
        if (std::string said = sc(join); !said.empty()) return said;
        if (std::string said = b_->ask("sc " + join, n_); said != "ok") return said;
        sh("ip netns exec " + a_.vm->ns + " ip neigh flush all");
        sh("ip netns exec " + far_["vm"] + " ip neigh flush all");
        const std::string ping = "ip netns exec " + a_.vm->ns + " ping -c 1 -W 1 " + SUBNET + "2";
        if (!n_->until([&] { return sh(ping) == 0; }, 30)) return "no ping across the segment:\n" + states();
        const std::string ping6 = "ip netns exec " + far_["vm"] + " ping -c 1 -W 1 " + SUBNET6 + "1";
        if (!n_->until([&] { return sh(ping6) == 0; }, 20)) return "no IPv6 ping back";
        return "";
    }

    // What each host's data path holds of the segment.
    static std::string states()
    {
        std::string t;
        for (const char *what : {"show segment 6600", "show vxlan interfaces", "show vxlan-vteps", "show vxlan-stats"})
            t += std::string("first host: ") + what + ":\n" + order_test::keltar(*n_, what) + "second host: " + what +
                 ":\n" + b_->ask(std::string("keltar ") + what, n_) + "\n";
        return t;
    }

    // The cases of one flooding mode.
    static void flows(const std::string &flooding)
    {
        const std::string mode = flooding + (Card ? ", the cards segmenting" : "");
        auto tick = [] { n_->tick(); };
        const std::string a_ip = std::string(SUBNET) + "1", b_ip = std::string(SUBNET) + "2";
        const std::string a_ip6 = std::string(SUBNET6) + "1", b_ip6 = std::string(SUBNET6) + "2";
        struct Case {
            const char *name;
            bool back;   // from the second host's machine
            bool v6;
        } cases[] = {
            {"TCP over IPv4, to the second host", false, false},
            {"TCP over IPv6, from the second host", true, true},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            krtest::order_probe probe(tick);
            if (!c.back) {
                probe.at("the machine hands it over", "", a_.vm->veth, "tcp port 5201");
                probe.at("the uplink's far end", a_.up->ns, "eth0", "udp");
                probe.at("the second host's machine", far_["vm"], "eth0", "tcp port 5201");
            } else {
                probe.at("the second host's machine hands it over", "", far_["veth"], "tcp port 5201");
                probe.at("its uplink's far end", far_["up"], "eth0", "udp");
                probe.at("the machine", a_.vm->ns, "eth0", "tcp port 5201");
            }
            ASSERT_EQ(probe.start(), "");
            const std::string from = c.back ? far_["vm"] : a_.vm->ns, to = c.back ? a_.vm->ns : far_["vm"];
            const std::string src = c.back ? (c.v6 ? b_ip6 : b_ip) : (c.v6 ? a_ip6 : a_ip);
            const std::string dst = c.back ? (c.v6 ? a_ip6 : a_ip) : (c.v6 ? b_ip6 : b_ip);
            const krtest::tcp_run run = krtest::iperf_tcp(from, to, dst, SECONDS, tick);
            const krtest::order_report o = probe.finish({flow_id::TCP, src, dst, 5201});
            printf("order vxlan pair %s, %s: %.0f Mbit/s, %llu retransmits (%s)\n%s", mode.c_str(), c.name, run.mbps,
                   (unsigned long long)run.retransmits, run.congestion.c_str(), o.text().c_str());
            EXPECT_EQ(run.error, "");
            EXPECT_TRUE(o.in_order()) << o.text();
        }

        SCOPED_TRACE("flooded stamped UDP");
        const std::string bcast = std::string(SUBNET) + "255", filter = "udp port " + std::to_string(STAMP_PORT);
        krtest::order_probe probe(tick);
        probe.at("the machine hands it over", "", a_.vm->veth, filter);
        probe.at("the uplink's far end", a_.up->ns, "eth0", "udp");
        probe.at("the second host's machine", far_["vm"], "eth0", filter);
        ASSERT_EQ(probe.start(), "");
        EXPECT_EQ(krtest::send_stamped(a_.vm->ns, bcast, STAMP_PORT, {}, tick), 0);
        n_->until([] { return false; }, 1);   // the last frames' way out
        const krtest::order_report o = probe.finish({flow_id::UDP, a_ip, bcast, STAMP_PORT});
        printf("order vxlan pair %s, flooded stamped UDP:\n%s", mode.c_str(), o.text().c_str());
        EXPECT_TRUE(o.in_order()) << o.text();
    }

    static overlay_test::child_host *b_;
    static netns_ports *n_;
    static krtest::ns_commands *sc_;
    static side a_;
    static std::map<std::string, std::string> far_;
    static bool made_;
};

template <bool Card>
overlay_test::child_host *OrderVxlanPairT<Card>::b_ = nullptr;
template <bool Card>
netns_ports *OrderVxlanPairT<Card>::n_ = nullptr;
template <bool Card>
krtest::ns_commands *OrderVxlanPairT<Card>::sc_ = nullptr;
template <bool Card>
side OrderVxlanPairT<Card>::a_;
template <bool Card>
std::map<std::string, std::string> OrderVxlanPairT<Card>::far_;
template <bool Card>
bool OrderVxlanPairT<Card>::made_ = false;

using OrderVxlanPair = OrderVxlanPairT<false>;
using OrderVxlanPairCards = OrderVxlanPairT<true>;

TEST_F(OrderVxlanPair, HeadEndReplicationKeepsEachFlowsOrder)
{
    ASSERT_EQ(segment("vteps"), "");
    flows("head-end replication");
}

TEST_F(OrderVxlanPair, MulticastGroupKeepsEachFlowsOrder)
{
    ASSERT_EQ(segment("group"), "");
    flows("multicast group");
}

TEST_F(OrderVxlanPairCards, HeadEndReplicationKeepsEachFlowsOrder)
{
    ASSERT_EQ(segment("vteps"), "");
    flows("head-end replication");
}

TEST_F(OrderVxlanPairCards, MulticastGroupKeepsEachFlowsOrder)
{
    ASSERT_EQ(segment("group"), "");
    flows("multicast group");
}

}  // namespace
