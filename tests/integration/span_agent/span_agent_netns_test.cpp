// The SPAN agent on a running host, as root: namespaces behind three virtual
// ports, the supervisor peer programming a local session through corvald
// with one port's both directions as sources and another port as its
// destination, mirroring the ports' VLAN. A ping between the source's namespace and a third one shows
// its copies in tcpdump at the destination; once the source is removed no
// copy comes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "netns_ports.h"
#include "ns_capture.h"
#include "sup_msgs_agents.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;

constexpr uint32_t kSession = 34832, kFilter = 34833, kInterfaces = 34834, kSsn = 3;

std::string missing()
{
    if (std::string why = netns_ports::missing(); !why.empty()) return why;
    if (krtest::run("command -v tcpdump >/dev/null && echo yes").find("yes") == std::string::npos)
        return "needs tcpdump (apt-get install -y tcpdump)";
    return "";
}

uint32_t status_of(const std::optional<suptest::bytes> &a)
{
    uint32_t r = 0xBAD;
    if (!a || !sup_peer::parse_span_result(*a, &r)) ADD_FAILURE() << "no answer";
    return r;
}

uint32_t session_status(netns_ports &n, uint32_t action)
{
    return status_of(n.request(kSession, sup_peer::build_span_ssn(action, kSsn, 0)));
}

// The session mirrors VLAN 'vlan' in direction 'dir' (0 receive, 1 transmit).
uint32_t filter_status(netns_ports &n, uint32_t dir, uint16_t vlan)
{
    return status_of(n.request(kFilter, sup_peer::build_span_filter(0, kSsn, dir, {vlan})));
}

// One interface message: its status and items as the peer reads them.
uint32_t interfaces(netns_ports &n, uint32_t action, uint32_t mode, uint32_t dir, const ns_port &p)
{
    auto a = n.request(kInterfaces, sup_peer::build_span_if(action, mode, dir, kSsn, {p.ifindex}));
    uint32_t r = 0xBAD;
    std::vector<sup_peer::span_if_item> items;
    if (!a || !sup_peer::parse_span_if_items(*a, &r, &items)) {
        ADD_FAILURE() << "no interface answer";
        return r;
    }
    EXPECT_EQ(items, (std::vector<sup_peer::span_if_item>{{p.ifindex, 0}}));
    return r;
}

class icmp_capture : public krtest::ns_capture {
public:
    icmp_capture(netns_ports &n, const ns_port &p) : ns_capture(n, p, "icmp") {}
    std::string text() const { return krtest::run("tcpdump -r " + file() + " -n 2>/dev/null"); }
};

TEST(SpanAgentNetns, ALocalSessionCopiesASourcesTrafficToItsDestination)
{
    if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("spanns");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &src = n.add_vnic(), &peer = n.add_vnic(), &dst = n.add_vnic();
    for (ns_port *p : {&src, &peer, &dst}) {
        ASSERT_TRUE(n.acknowledged(*p)) << p->name;
        ASSERT_TRUE(n.access(*p, netns_ports::VLAN_A)) << p->name;
    }
    ASSERT_TRUE(n.until_ping(src, peer));

    // The supervisor's order: the session, its destination, both filters, the source.
    ASSERT_EQ(session_status(n, 0), 0u) << n.host().agent_messages();
    ASSERT_EQ(interfaces(n, 0, 2, 0, dst), 0u);
    ASSERT_EQ(filter_status(n, 0, netns_ports::VLAN_A), 0u);
    ASSERT_EQ(filter_status(n, 1, netns_ports::VLAN_A), 0u);
    ASSERT_EQ(interfaces(n, 0, 1, 1, src), 0u);
    ASSERT_EQ(interfaces(n, 0, 1, 2, src), 0u);

    const std::string request = src.ip + " > " + peer.ip + ": ICMP echo request";
    const std::string reply = peer.ip + " > " + src.ip + ": ICMP echo reply";
    {
        icmp_capture cap(n, dst);
        ASSERT_TRUE(cap.listening());
        ASSERT_TRUE(n.ping(src, peer));
        EXPECT_TRUE(n.until([&] {
            const std::string t = cap.text();
            return t.find(request) != std::string::npos && t.find(reply) != std::string::npos;
        }, 20)) << cap.text() << krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " show span 2>&1");
    }

    ASSERT_EQ(interfaces(n, 1, 1, 1, src), 0u);
    ASSERT_EQ(interfaces(n, 1, 1, 2, src), 0u);
    {
        icmp_capture cap(n, dst);
        ASSERT_TRUE(cap.listening());
        ASSERT_TRUE(n.ping(src, peer));
        n.until([] { return false; }, 2);
        EXPECT_EQ(cap.text(), "") << "no copy once the source is removed";
    }
    EXPECT_EQ(session_status(n, 1), 0u);
}

}  // namespace
