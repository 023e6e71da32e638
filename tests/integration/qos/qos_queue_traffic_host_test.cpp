// Uplink class queues under real traffic (root; iperf3, tcpdump and tshark):
// two iperf3 TCP flows at once from a namespace on a virtual port leave
// through an uplink, an access port of the same VLAN, whose egress queuing
// policy (the test-side download driver's) gives each flow's destination
// port a class of its own, through an access list per port. The host's queue
// counters of each class (operation 464) must equal what the far namespace's
// capture counts to that port (the data and the control connection of the
// flow), and two 8-second passes (operation 695) with the host's clock moved
// 8 s between them must leave each class's rates at its counter
// difference / 8.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <sstream>

#include "acl_download.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "ns_capture.h"
#include "qos_driver.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using qos_driver::bytes;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string missing()
{
    if (std::string why = netns_ports::missing(); !why.empty()) return why;
    for (const char *tool : {"iperf3", "tcpdump", "tshark"})
        if (sh(std::string("command -v ") + tool) != 0)
            return std::string("needs ") + tool + " (apt-get install -y " + tool + ")";
    return "";
}

// tcpdump on the namespace's eth0.
class capture : public krtest::ns_capture {
public:
    capture(netns_ports &n, const ns_port &p) : ns_capture(n, p, "ip", {"-B", "16384"}) {}
    // Frames and bytes the capture holds that match a display filter.
    std::pair<uint64_t, uint64_t> count(const std::string &filter)
    {
        uint64_t frames = 0, octets = 0;
        for (const std::string &l : krtest::lines(krtest::run("tshark -r " + file() + " -Y '" + filter +
                                                              "' -T fields -e frame.len 2>/dev/null"))) {
            frames++;
            octets += strtoull(l.c_str(), nullptr, 10);
        }
        return {frames, octets};
    }
};

// Access list 'id' that permits TCP to 'port' and judges nothing else,
// without an instance: the class maps name it.
int port_list(uint32_t id, uint16_t port)
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = {0, 1, 5, 6, 7};
    auto any = [&](uint16_t f) { return sup_acl::Range{0, sup_acl::field_max(set.kind, f)}; };
    sup_acl::Rule permit;
    permit.id = 1;
    permit.action = 1;
    permit.ranges = {any(0), any(1), {6, 6}, any(6), {port, port}};
    set.rules = {permit};
    return sup_acl::download_ipv4(id, sup_acl::compile(set), 0, 0);
}

// An access-list filter (type 1): the list's id.
bytes acl_filter(uint32_t id, uint32_t list)
{
    bytes v(20, 0);
    kr_put_le32(&v[0], list);
    return qos_driver::filter(1, v, id);
}

struct qcount {
    uint64_t pkts_out = 0, bytes_out = 0, pkts_in = 0, bytes_in = 0;
};

qcount op464(uint32_t ltl, uint32_t cls)
{
    uint8_t rec[56] = {};
    kr_put_le32(rec, cls);
    qcount q;
    if (kr_dpa_call_indirect1(464, ltl, 0x03, rec, sizeof rec, nullptr) != 0) return q;
    q.pkts_in = kr_get_le64(rec + 8);
    q.pkts_out = kr_get_le64(rec + 16);
    q.bytes_in = kr_get_le64(rec + 24);
    q.bytes_out = kr_get_le64(rec + 32);
    return q;
}

TEST(QosQueueTraffic, CountersAndRatesFollowTheFlows)
{
    if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("qosq");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &a = n.add_vnic();
    ns_port &b = n.add_uplink(1);
    ASSERT_NE(a.ltl, 0u);
    ASSERT_NE(b.ltl, 0u);
    // Both ends access ports of VLAN 10: the far namespace sees untagged frames.
    for (const ns_port *p : {&b, &a}) {
        const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() + " access " +
                                             std::to_string(netns_ports::VLAN_A) + " " + std::to_string(p->ltl) + " 2>&1");
        ASSERT_EQ(said, std::to_string(p->ltl) + " ltl " + std::to_string(p->ltl) + "\n");
    }
    uint8_t up[4];
    kr_put_le32(up, 1);
    ASSERT_EQ(kr_dpa_call_indirect1(137, a.ltl, 2, up, 4, nullptr), 0) << "the admin state";
    ASSERT_TRUE(n.forward_vlans(a));
    ASSERT_TRUE(n.forward_vlans(b));
    ASSERT_TRUE(n.until_ping(a, b)) << "no path between the namespaces";

    // Egress queuing on the uplink: TCP to port 5301 in class 30, to 5302 in class 31.
    using namespace qos_driver;
    setenv("KR_HOST_ROOT", n.host().root().c_str(), 1);
    channel ch;
    ASSERT_TRUE(ch.ok());
    ASSERT_EQ(port_list(1, 5301), 0);
    ASSERT_EQ(port_list(2, 5302), 0);
    uint32_t table = 9;
    ASSERT_EQ(ch.lookup_table(&table), 0u);
    ASSERT_LT(table, 4u);
    ASSERT_EQ(ch.open(1, table), 0u);
    ASSERT_EQ(ch.add_node(1, 30, 130, classmap(2, {queue_filter(1), acl_filter(2, 1)})), 0u);
    ASSERT_EQ(ch.add_node(1, 31, 131, classmap(2, {queue_filter(3), acl_filter(4, 2)})), 0u);
    ASSERT_EQ(ch.add_policy(1, 9, policy({{30, kNoPolicer, {bw_action(40)}}, {31, kNoPolicer, {bw_action(60)}}})), 0u);
    ASSERT_EQ(ch.add_inst(1, inst_req(1, pinst(9, 1, 5, 0, 0, b.ltl))).code, 1000u);
    ASSERT_EQ(ch.verify(1).status, 0u);
    ASSERT_EQ(ch.commit(1).status, 0u);

    capture cap(n, b);
    ASSERT_TRUE(cap.listening());
    // One client each, both at once, so that frames of the two classes meet
    // in the switch; a server whose client never came ends with its time limit.
    const std::string server = "ip netns exec " + b.ns + " timeout 60 iperf3 -s -1 -p ";
    auto flows = [&] {
        for (const char *port : {"5301", "5302"})
            ASSERT_EQ(system((server + port + " >/dev/null 2>&1 &").c_str()), 0) << "iperf3 server " << port;
        n.until([] { return false; }, 1);
        std::future<std::string> clients[2];
        const char *ports[2] = {"5301", "5302"};
        for (int k = 0; k < 2; k++)
            clients[k] = std::async(std::launch::async, [&, k] {
                return krtest::run("ip netns exec " + a.ns + " iperf3 -c " + b.ip + " -p " + ports[k] +
                                   " -t 2 -b 10M --connect-timeout 5000 2>&1");
            });
        for (int k = 0; k < 2; k++) {
            const std::string out = clients[k].get();
            ASSERT_NE(out.find("iperf Done."), std::string::npos) << "iperf3 client " << ports[k] << ":\n" << out;
        }
        // The last acknowledgements leave after the clients have ended.
        n.until([] { return false; }, 1);
    };
    ASSERT_NO_FATAL_FAILURE(flows());
    // The agent's own 8-second pass (its "QRATE Timer", on its own clock)
    // would move the rates' base between the two passes here: it waits.
    struct held {
        pid_t pid;
        explicit held(pid_t p) : pid(p) { kill(pid, SIGSTOP); }
        ~held() { kill(pid, SIGCONT); }
    } agent_held(n.host().agent_pid());
    const qcount first[2] = {op464(b.ltl, 30), op464(b.ltl, 31)};
    ASSERT_EQ(ch.call(695, 0, 0x10, nullptr), 0u);
    ASSERT_NO_FATAL_FAILURE(flows());
    ASSERT_TRUE(n.advance(8000000));
    const qcount second[2] = {op464(b.ltl, 30), op464(b.ltl, 31)};
    ASSERT_EQ(ch.call(695, 0, 0x10, nullptr), 0u);
    n.until([] { return false; }, 1);
    cap.stop();
    const qcount total[2] = {op464(b.ltl, 30), op464(b.ltl, 31)};

    const char *filters[2] = {"tcp.dstport==5301", "tcp.dstport==5302"};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(filters[k]);
        const auto [frames, octets] = cap.count(filters[k]);
        EXPECT_GT(frames, 100u) << "the flow ran";
        // Every frame to the port was queued in its class and left for the far end.
        const std::string why = cap.report() + krtest::run("ip netns exec " + b.ns + " ip -s link show eth0");
        EXPECT_EQ(total[k].pkts_out, frames) << why;
        EXPECT_EQ(total[k].bytes_out, octets) << why;
        bytes rate(33, 0);
        kr_put_le32(&rate[0], 30 + k);
        ASSERT_EQ(ch.call(506, b.ltl, 0x03, &rate), 0u);
        EXPECT_EQ(kr_get_le32(&rate[12]), (uint32_t)((second[k].pkts_out - first[k].pkts_out) / 8));
        EXPECT_EQ(kr_get_le32(&rate[20]), (uint32_t)((second[k].bytes_out - first[k].bytes_out) / 8));
        EXPECT_EQ(kr_get_le32(&rate[16]), (uint32_t)((second[k].bytes_in - first[k].bytes_in) / 8));
    }
}

}  // namespace
