// Virtual ports put into a VXLAN segment's bridge domain by the supervisor
// peer's commands on a running host (ns_commands.h): two machines straight
// into the segment, never an access port of a VLAN before, forward (keltar
// shows them so) and ping each other both ways over IPv4 and IPv6. Needs
// root (netns_ports.h).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "netns_ports.h"
#include "ns_commands.h"
#include "running_host.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string ip6_of(const ns_port &p) { return "fd14:77::" + p.ip.substr(p.ip.rfind('.') + 1); }

// The State column of keltar show port for the port named 'name'.
std::string state_of(const std::string &root, const std::string &name)
{
    std::istringstream in(krtest::run("KR_HOST_ROOT=" + root + " " + KR_KELTAR + " show port 2>&1"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string ltl, dov, admin, link, state, rest, last;
        if (!(w >> ltl >> dov >> admin >> link >> state)) continue;
        while (w >> rest) last = rest;
        if (last == name) return state;
    }
    return "no line";
}

TEST(SegmentPortHost, PortsPutStraightIntoASegmentForwardBothWays)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("segp");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    krtest::ns_commands sc(n);
    ASSERT_EQ(sc("segment add 5100 id 6600 vteps 10.214.0.99"), "");
    ns_port &a = n.add_vnic(), &b = n.add_vnic();
    ASSERT_TRUE(n.acknowledged(a) && n.acknowledged(b));
    for (const ns_port *p : {&a, &b}) {
        const std::string vm = p->name.substr(0, p->name.find('.'));
        ASSERT_EQ(sc("port " + vm + " segment 5100"), "");
        ASSERT_EQ(sh("ip netns exec " + p->ns + " ip addr add " + ip6_of(*p) + "/64 dev eth0 nodad"), 0);
        EXPECT_EQ(state_of(n.host().root(), p->name), "FWD") << p->name;
    }
    struct Way {
        const ns_port &from, &to;
        bool v6;
    };
    for (const Way &w : {Way{a, b, false}, Way{b, a, false}, Way{a, b, true}, Way{b, a, true}}) {
        const std::string to = w.v6 ? ip6_of(w.to) : w.to.ip;
        SCOPED_TRACE(w.from.name + " to " + to);
        EXPECT_TRUE(n.until([&] { return sh("ip netns exec " + w.from.ns + " ping -c 1 -W 1 " + to) == 0; }, 20));
    }
}

}  // namespace
