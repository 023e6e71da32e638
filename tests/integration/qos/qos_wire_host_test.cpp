// QoS marks on the wire (root; scapy, tcpdump and tshark): a namespace on a
// virtual port sends scapy's UDP and TCP frames to a namespace behind a
// trunk uplink through an ingress policy that the test-side download driver
// installs through the running host's device: UDP ports 5000 to 5010 get
// DSCP 46 and CoS 5, everything else DSCP 10. The far namespace captures on
// its veth, where the VLAN tag is seen without a VLAN device, and tshark
// reads the marks, the ECN bits as sent and each header's checksum.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "ns_capture.h"
#include "qos_driver.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string missing()
{
    if (std::string why = netns_ports::missing(); !why.empty()) return why;
    if (sh("command -v tcpdump") != 0) return "needs tcpdump (apt-get install -y tcpdump)";
    if (sh("command -v tshark") != 0) return "needs tshark (apt-get install -y tshark)";
    if (sh("/usr/bin/python3 -c 'import scapy.all'") != 0)
        return "needs scapy for /usr/bin/python3 (apt-get install -y python3-scapy)";
    return "";
}

// tcpdump on the namespace's eth0 while the supervisor keeps heartbeating.
class capture : public krtest::ns_capture {
public:
    capture(netns_ports &n, const ns_port &p) : ns_capture(n, p, "ip or vlan") {}
    // tshark's fields of every IP frame caught, one line each.
    std::vector<std::string> fields(const std::string &list)
    {
        return krtest::lines(krtest::run("tshark -r " + file() + " -o ip.check_checksum:TRUE -Y ip -T fields " + list +
                                         " -E separator=' ' 2>/dev/null"));
    }
    size_t count() { return fields("-e frame.number").size(); }
};

TEST(QosWire, MarksLeaveTheUplinkWithGoodChecksums)
{
    if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("qoswire");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &a = n.add_vnic();
    ns_port &b = n.add_uplink(1);
    ASSERT_NE(a.ltl, 0u);
    ASSERT_NE(b.ltl, 0u);
    // The uplink a trunk of VLAN 10 (native VLAN 1), the virtual port an
    // access port of VLAN 10.
    const std::string trunk = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() + " trunk 1 " +
                                          std::to_string(netns_ports::VLAN_A) + " " + std::to_string(b.ltl) + " 2>&1");
    ASSERT_NE(trunk.find("ltl " + std::to_string(b.ltl)), std::string::npos) << trunk;
    ASSERT_TRUE(netns_ports::forward_vlan(b, netns_ports::VLAN_A));
    if (n.acknowledged(a, 5)) {
        ASSERT_TRUE(n.access(a, netns_ports::VLAN_A)) << n.host().agent_messages();
    } else {
        const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() +
                                             " access 10 " + std::to_string(a.ltl) + " 2>&1");
        ASSERT_EQ(said, std::to_string(a.ltl) + " ltl " + std::to_string(a.ltl) + "\n");
        uint8_t up[4];
        kr_put_le32(up, 1);
        ASSERT_EQ(kr_dpa_call_indirect1(137, a.ltl, 2, up, 4, nullptr), 0) << "the admin state";
        ASSERT_TRUE(n.forward_vlans(a));
    }

    // The policy, into the table in force.
    using namespace qos_driver;
    setenv("KR_HOST_ROOT", n.host().root().c_str(), 1);
    channel ch;
    ASSERT_TRUE(ch.ok());
    uint32_t table = 9;
    ASSERT_EQ(ch.lookup_table(&table), 0u);
    ASSERT_LT(table, 4u);
    ASSERT_EQ(ch.open(1, table), 0u);
    ASSERT_EQ(ch.add_node(1, 10, 0, classmap(1, {range_filter(9, {{5000, 5010}})})), 0u);
    ASSERT_EQ(ch.add_node(1, 11, 0, classmap(2, {})), 0u);
    ASSERT_EQ(ch.add_policy(1, 7, policy({{10, kNoPolicer, {mark_action(0, 46), mark_action(2, 5)}},
                                          {11, kNoPolicer, {mark_action(0, 10)}}})),
              0u);
    ASSERT_EQ(ch.add_inst(1, inst_req(1, pinst(7, 1, 1, 0, 0, a.ltl))).code, 1000u);
    ASSERT_EQ(ch.verify(1).status, 0u);
    ASSERT_EQ(ch.commit(1).status, 0u);

    capture cap(n, b);
    ASSERT_TRUE(cap.listening());
    // ECN 1 on the UDP frames, 2 on the TCP ones; the marks must keep them.
    std::ostringstream py;
    py << "/usr/bin/python3 -c \"from scapy.all import *\n"
       << "e = Ether(src='" << a.mac << "', dst='" << b.mac << "')\n"
       << "ip = dict(src='" << a.ip << "', dst='" << b.ip << "')\n"
       << "f = [e/IP(tos=1, **ip)/UDP(sport=4000, dport=p)/Raw(b'q'*40) for p in (5000, 5005, 5010, 5011)]\n"
       << "f += [e/IP(tos=2, **ip)/TCP(sport=4000, dport=p)/Raw(b't'*40) for p in (5005, 80)]\n"
       << "sendp(f, iface='eth0', verbose=0)\"";
    ASSERT_EQ(sh("ip netns exec " + a.ns + " " + py.str()), 0);
    ASSERT_TRUE(n.until([&] { return cap.count() >= 6; }, 20)) << cap.count() << " frames caught";
    cap.stop();
    // Protocol, port, DSCP, ECN, checksum status (tshark: 1 good), VLAN id and priority.
    std::map<std::string, std::string> got;
    for (const std::string &line :
         cap.fields("-e ip.proto -e udp.dstport -e tcp.dstport -e ip.dsfield.dscp -e ip.dsfield.ecn "
                    "-e ip.checksum.status -e vlan.id -e vlan.priority")) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;) f.push_back(w);   // one of the two port fields is empty
        if (f.size() != 7) continue;
        std::string rest;
        for (size_t i = 2; i < f.size(); i++) rest += (i > 2 ? " " : "") + f[i];
        got[f[0] + "/" + f[1]] = rest;
    }
    const std::map<std::string, std::string> want = {
        {"17/5000", "46 1 1 10 5"}, {"17/5005", "46 1 1 10 5"}, {"17/5010", "46 1 1 10 5"},
        {"17/5011", "10 1 1 10 0"}, {"6/5005", "10 2 1 10 0"},  {"6/80", "10 2 1 10 0"},
    };
    for (const auto &[key, fields] : want) {
        SCOPED_TRACE(key);
        ASSERT_EQ(got.count(key), 1u) << "not caught";
        EXPECT_EQ(got[key], fields) << "DSCP, ECN, checksum status, VLAN, priority";
    }
}

}  // namespace
