// A virtual port's counters on a running host with corvald, asked for by the
// supervisor test peer with message 9004, against what Linux counts on the
// interface of the namespace behind the port: after a ping run between two
// namespaces, what the namespace sent is what the port received, and the
// reverse, in packets and bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "if_index.h"
#include "netns_ports.h"
#include "sup_msgs.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;

constexpr uint32_t OPC_STATS = 9004;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// The local interface index of a virtual port: the module's own name of it.
uint32_t lveth_of(const ns_port &p)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, suptest::CARD, p.ltl - 49, 0);
    return i;
}

struct link_counts {
    uint64_t rx_bytes = 0, rx_packets = 0, tx_bytes = 0, tx_packets = 0;
    bool ok = false;
};

// eth0's counters in the namespace as `ip -s link` prints them: the line
// after "RX:" and the one after "TX:" start with bytes and packets.
link_counts linux_counts(const ns_port &p)
{
    link_counts c;
    std::istringstream in(krtest::run("ip netns exec " + p.ns + " ip -s link show eth0 2>&1"));
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        bool rx = line.find("RX:") != std::string::npos, tx = line.find("TX:") != std::string::npos;
        if (!rx && !tx) continue;
        std::string values;
        if (!std::getline(in, values)) break;
        std::istringstream v(values);
        uint64_t bytes = 0, packets = 0;
        if (!(v >> bytes >> packets)) break;
        (rx ? c.rx_bytes : c.tx_bytes) = bytes;
        (rx ? c.rx_packets : c.tx_packets) = packets;
        seen++;
    }
    c.ok = seen == 2;
    return c;
}

class PortStatsHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        n_ = std::make_unique<netns_ports>("portstats");
        ASSERT_TRUE(n_->ready());
        ASSERT_TRUE(n_->start()) << n_->host().agent_messages();
    }

    // Access ports of VLAN 10 through the data path's own operations (the
    // port agent's VLAN moves are another matter).
    void make_access(const ns_port &a, const ns_port &b)
    {
        std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n_->host().root() + " access " +
                                       std::to_string(netns_ports::VLAN_A) + " " + std::to_string(a.ltl) + " " +
                                       std::to_string(b.ltl) + " 2>&1");
        ASSERT_EQ(said, std::to_string(a.ltl) + " ltl " + std::to_string(a.ltl) + "\n" + std::to_string(b.ltl) +
                            " ltl " + std::to_string(b.ltl) + "\n");
    }

    // One 9004 request and its own answer.
    std::optional<suptest::bytes> ask(uint8_t operation, uint32_t ifindex)
    {
        const uint32_t token = ++token_;
        n_->sup().send_raw(OPC_STATS, sup_peer::build_stats_req(operation, ifindex), token);
        suptest::bytes payload;
        if (!n_->host().until([&] {
                for (const auto &a : n_->sup().answers)
                    if (a.opcode == OPC_STATS && (a.rr_token & 0x7FFFFFFF) == token) {
                        payload = a.payload;
                        return true;
                    }
                return false;
            }, 10))
            return std::nullopt;
        return payload;
    }

    std::unique_ptr<netns_ports> n_;
    uint32_t token_ = 0x3000;
};

TEST_F(PortStatsHost, AVirtualPortCountsWhatItsNamespaceSentAndReceived)
{
    ns_port &a = n_->add_vnic();
    ns_port &b = n_->add_vnic();
    ASSERT_NE(a.ltl, 0u);
    ASSERT_NE(b.ltl, 0u);
    // Nothing but the echo requests and replies in what is compared: no
    // IPv6 chatter, in the namespace or from the host's end of the veth
    // (which reaches eth0 without the switch), and no ARP, whose 42-byte
    // frames the port counts padded to 60 bytes.
    for (const ns_port *p : {&a, &b}) {
        ASSERT_EQ(sh("ip netns exec " + p->ns + " sysctl -w net.ipv6.conf.all.disable_ipv6=1"), 0);
        ASSERT_EQ(sh("sysctl -w net.ipv6.conf." + p->veth + ".disable_ipv6=1"), 0);
    }
    ASSERT_EQ(sh("ip netns exec " + a.ns + " ip neigh replace " + b.ip + " lladdr " + b.mac + " dev eth0 nud permanent"), 0);
    ASSERT_EQ(sh("ip netns exec " + b.ns + " ip neigh replace " + a.ip + " lladdr " + a.mac + " dev eth0 nud permanent"), 0);
    make_access(a, b);
    ASSERT_TRUE(n_->until_ping(a, b)) << "the switch carries the ping";

    // From here both sides count from a known point: the port's counters
    // cleared, Linux's taken as they are, once nothing is on its way (the
    // port still reads 0 and Linux's counts stay put).
    link_counts before;
    bool quiet = n_->host().until([&] {
        auto cleared = ask(1, lveth_of(a));
        if (!cleared || !cleared->empty()) return false;
        before = linux_counts(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto got = ask(0, lveth_of(a));
        sup_peer::counters c{};
        uint32_t ifindex = 0;
        link_counts again = linux_counts(a);
        return got && sup_peer::parse_stats_rsp(*got, &ifindex, &c) && before.ok && again.ok && c[5] == 0 &&
               c[8] == 0 && again.rx_packets == before.rx_packets && again.tx_packets == before.tx_packets;
    }, 20);
    ASSERT_TRUE(quiet) << "the port and the namespace did not go quiet";
    ASSERT_EQ(sh("ip netns exec " + a.ns + " ping -c 5 -i 0.2 -s 300 " + b.ip), 0);

    // The last frames may still be on their way: wait until the two agree.
    sup_peer::counters port{};
    link_counts now;
    bool agree = n_->host().until([&] {
        auto got = ask(0, lveth_of(a));
        uint32_t ifindex = 0;
        if (!got || !sup_peer::parse_stats_rsp(*got, &ifindex, &port) || ifindex != lveth_of(a)) return false;
        now = linux_counts(a);
        return now.ok && port[5] == now.tx_packets - before.tx_packets && port[6] == now.tx_bytes - before.tx_bytes &&
               port[8] == now.rx_packets - before.rx_packets && port[9] == now.rx_bytes - before.rx_bytes;
    }, 15);
    EXPECT_TRUE(agree) << "port received " << port[5] << " packets " << port[6] << " bytes, sent " << port[8]
                       << " packets " << port[9] << " bytes; the namespace sent "
                       << now.tx_packets - before.tx_packets << " packets " << now.tx_bytes - before.tx_bytes
                       << " bytes, received " << now.rx_packets - before.rx_packets << " packets "
                       << now.rx_bytes - before.rx_bytes << " bytes; floods " << port[11] << " mcast " << port[12]
                       << " bcast " << port[13] << " rx mcast " << port[14] << " bcast " << port[15];
    EXPECT_GE(port[5], 5u) << "the five echo requests";
    EXPECT_GE(port[8], 5u) << "the five echo replies";
}

}  // namespace
