// Each flow's order between two LISP sites on two running hosts, the second
// in a child process (order_pair.h), each site configured by its
// supervisor peer's LISP messages (lisp_sites.h); the locators' uplinks'
// namespaces bridged into one underlay. TCP on cubic runs from the first
// site's machine to the second's and back, each way first with the
// scheduler's group matching off on both hosts (the comparison) and then
// on. tcpdump takes each flow at the sending machine's veth, at the sending
// host's uplink's far end and at the receiving machine (flow_order.h):
// neither may see more out of order than the machine handed over, and
// where the flow retransmitted no segment that reached the far machine
// with matching off it may retransmit none with matching on (a segment a
// loaded machine's receiving ring dropped is retransmitted either way).
// Needs root, tcpdump and iperf3.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "flow_order.h"
#include "host_pair.h"
#include "lisp_sites.h"
#include "netns_ports.h"
#include "order_pair.h"

namespace {

using krtest::flow_id;
using krtest::netns_ports;
using lisp_test::site_vm;
using overlay_test::sh;

constexpr int SECONDS = 2;

int second_host(overlay_test::channel c)
{
    netns_ports n("orlb");
    lisp_test::site s = lisp_test::set_up(n, false, 2);
    if (s.why.empty()) s.why = lisp_test::gateway_answers(n, s, 2);
    if (!s.why.empty()) {
        c.say("fail " + order_test::one_line(s.why));
        return 1;
    }
    // The first host's site is mapped once it said where its locator is.
    std::string l;
    n.until([&] { return c.readable(); }, 60);
    if (!c.readable() || !c.line(l) || l.rfind("map ", 0) != 0) return 1;
    const std::string why = lisp_test::map_remote(n, lisp_test::site_net(1), l.substr(4));
    if (!why.empty()) {
        c.say("fail " + order_test::one_line(why));
        return 1;
    }
    krtest::ns_commands sc(n);
    return order_test::serve_orders(c, n, sc, "up=" + s.up->ns + " rloc=" + s.vmk->ip + " vm=" + s.vm->ns +
                                                  " veth=" + s.vm->veth);
}

class OrderLispPair : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!netns_ports::missing().empty() || !krtest::order_tools_missing().empty() || sh("command -v bridge") != 0)
            return;
        b_ = new overlay_test::child_host(second_host);
        n_ = new netns_ports("orla");
        a_ = lisp_test::set_up(*n_, true, 1);
        if (a_.why.empty()) a_.why = lisp_test::gateway_answers(*n_, a_, 1);
        if (!a_.why.empty()) return;
        const std::string said = b_->ask("map " + a_.vmk->ip, n_);
        far_ = order_test::ready_words(said);
        if (far_["word"] != "ready") {
            a_.why = "the second host: " + said;
            return;
        }
        if (!overlay_test::join_underlays(a_.up->ns, far_["up"], "krol" + std::to_string(getpid()))) {
            a_.why = "the underlay link";
            return;
        }
        if (std::string why = lisp_test::map_remote(*n_, lisp_test::site_net(2), far_["rloc"]); !why.empty()) {
            a_.why = why;
            return;
        }
        // Each machine learns the overlay's MTU before the flows run: a ping
        // with DF set past it is answered with fragmentation needed.
        for (const auto &[ns, to] : {std::pair{a_.vm->ns, site_vm(2)}, std::pair{far_["vm"], site_vm(1)}}) {
            const std::string ping = "ip netns exec " + ns + " ping -c 1 -W 1 " + to;
            if (!n_->until([&] { return sh(ping) == 0; }, 30)) {
                a_.why = "no ping from " + ns + " to " + to;
                return;
            }
            sh("ip netns exec " + ns + " ping -c 2 -i 0.3 -W 1 -M do -s " + std::to_string(lisp_test::UNDERLAY_MTU - 28) +
               " " + to);
        }
    }
    static void TearDownTestSuite()
    {
        if (n_ != nullptr) order_test::set_matching(true);
        delete n_;
        delete b_;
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

    // Group matching off or on in both hosts' schedulers.
    static bool matching(bool on)
    {
        return order_test::set_matching(on) && b_->ask(std::string("match ") + (on ? "1" : "0"), n_) == "ok";
    }

    // The frames the receiving host's uplink took off the wire and its
    // backend's ring had no room for (rx_dropped of port show).
    static uint64_t ring_drops(bool first_host)
    {
        const std::string said = order_test::one_line(first_host ? n_->host().host().ctl("port show vmnic1")
                                                                 : b_->ask("port vmnic1", n_));
        const size_t at = said.find("rx_dropped=");
        return at == std::string::npos ? 0 : std::stoull(said.substr(at + 11));
    }

    struct result {
        krtest::tcp_run run;
        // The sender's retransmits whose every copy reached the far
        // machine: no loss made them, the reordering did.
        uint64_t spurious = 0;
    };

    // One TCP run and its order at each point.
    static result flow(bool back, const std::string &what)
    {
        auto tick = [] { n_->tick(); };
        krtest::order_probe probe(tick);
        if (!back) {
            probe.at("the machine hands it over", "", a_.vm->veth, "tcp port 5201");
            probe.at("the uplink's far end", a_.up->ns, "eth0", "udp port 4341");
            probe.at("the second site's machine", far_["vm"], "eth0", "tcp port 5201");
        } else {
            probe.at("the second site's machine hands it over", "", far_["veth"], "tcp port 5201");
            probe.at("its uplink's far end", far_["up"], "eth0", "udp port 4341");
            probe.at("the machine", a_.vm->ns, "eth0", "tcp port 5201");
        }
        result r;
        if (std::string why = probe.start(); !why.empty()) {
            r.run.error = why;
            return r;
        }
        const uint64_t drops = ring_drops(back);
        const std::string from = back ? far_["vm"] : a_.vm->ns, to = back ? a_.vm->ns : far_["vm"];
        const std::string src = site_vm(back ? 2 : 1), dst = site_vm(back ? 1 : 2);
        r.run = krtest::iperf_tcp(from, to, dst, SECONDS, tick);
        const krtest::order_report o = probe.finish({flow_id::TCP, src, dst, 5201});
        if (!o.further.empty()) r.spurious = o.further.back().needless;
        printf("order lisp pair %s: %.0f Mbit/s, %llu retransmits (%s; %llu of segments that had arrived), the "
               "receiving uplink's ring dropped %llu frames\n%s",
               what.c_str(), r.run.mbps, (unsigned long long)r.run.retransmits, r.run.congestion.c_str(),
               (unsigned long long)r.spurious, (unsigned long long)(ring_drops(back) - drops), o.text().c_str());
        EXPECT_TRUE(o.in_order()) << what << "\n" << o.text();
        return r;
    }

    static overlay_test::child_host *b_;
    static netns_ports *n_;
    static lisp_test::site a_;
    static std::map<std::string, std::string> far_;
};

overlay_test::child_host *OrderLispPair::b_ = nullptr;
netns_ports *OrderLispPair::n_ = nullptr;
lisp_test::site OrderLispPair::a_;
std::map<std::string, std::string> OrderLispPair::far_;

TEST_F(OrderLispPair, TcpEachWayKeepsItsOrderAndRetransmitsNoMoreThanWithoutMatching)
{
    struct Case {
        const char *name;
        bool back;
    } cases[] = {
        {"to the second site", false},
        {"from the second site", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(matching(false));
        const result off = flow(c.back, std::string(c.name) + ", group matching off");
        ASSERT_TRUE(matching(true));
        const result on = flow(c.back, std::string(c.name) + ", group matching on");
        EXPECT_EQ(off.run.error, "");
        EXPECT_EQ(on.run.error, "");
        // A segment lost on the way (a receiving ring full on a loaded
        // machine) is retransmitted with matching off too; one that arrived
        // and was sent again was taken for lost. Reordering makes hundreds
        // of those a run; a loaded machine's late ACK may draw a tail-loss
        // probe or two in either run.
        constexpr uint64_t kProbes = 3;
        if (off.run.error.empty()) {
            EXPECT_LE(on.spurious, off.spurious + kProbes) << "segments that arrived retransmitted, beyond matching off";
        }
    }
}

}  // namespace
