// A QoS policy downloaded through the agent marks a virtual machine's
// traffic (root; scapy, tcpdump and tshark): the supervisor peer behind the
// host's first uplink opens a QoS session (policy user 4, the current
// layout), sends a class map of UDP ports 5000 to 5010 whose class sets DSCP
// 46, the policy and its instance at the virtual port's ingress, verifies
// and commits; scapy's frames from the virtual machine's namespace then reach
// the namespace behind the second uplink with TOS 0xB8 on the matching ports
// only, each with a good IPv4 checksum as tshark checks it (the far end's
// ICMP answers to the closed ports are left out).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <sstream>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "ns_capture.h"
#include "sup_pdl_qos.h"
#include "sup_pdl_session.h"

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

TEST(QosAgentWire, APolicyFromThePeerMarksDscp46WithGoodChecksums)
{
    if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("qosagentw");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &a = n.add_vnic();
    ns_port &b = n.add_uplink(1);
    ASSERT_NE(a.ltl, 0u);
    ASSERT_NE(b.ltl, 0u);
    ASSERT_TRUE(n.acknowledged(a, 20)) << "the supervisor names the virtual port by its global index";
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

    sup_pdl::driver d(sup_pdl::driver::over(n.sup(), [&] { n.tick(); }), sup_pdl_qos::kQosUser, 32);
    sup_pdl_qos::policy p;
    p.gid = 0x100000007ull;
    sup_pdl_qos::qos_class c;
    c.classmap = 0x10000000Aull;
    c.filters = {sup_qos::ranges(9, {{5000, 5010}})};
    sup_qos::set_action dscp;
    dscp.type = 0;
    dscp.value = 46;
    c.sets = {dscp};
    p.classes = {c};
    p.instances = {{1, 1, a.ifindex, 0, 0}};
    auto r = d.open();
    ASSERT_TRUE(r) << n.host().agent_messages();
    ASSERT_EQ(r->opcode, sup_pdl::OPEN_OK);
    sup_pdl_qos::send_policy(d, p);
    r = d.verify();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->opcode, sup_pdl::VERIFY_OK) << r->code << " " << r->site << "\n" << n.host().agent_messages();
    r = d.commit();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->opcode, sup_pdl::COMMIT_OK) << r->code;

    krtest::ns_capture cap(n, b, "ip");
    ASSERT_TRUE(cap.listening());
    std::ostringstream py;
    py << "/usr/bin/python3 -c \"from scapy.all import *\n"
       << "e = Ether(src='" << a.mac << "', dst='" << b.mac << "')\n"
       << "ip = dict(src='" << a.ip << "', dst='" << b.ip << "')\n"
       << "f = [e/IP(**ip)/UDP(sport=4000, dport=p)/Raw(b'q'*40) for p in (5000, 5010, 6000)]\n"
       << "sendp(f, iface='eth0', verbose=0)\"";
    ASSERT_EQ(sh("ip netns exec " + a.ns + " " + py.str()), 0);
    auto fields = [&] {
        return krtest::lines(krtest::run("tshark -r " + cap.file() +
                                         " -o ip.check_checksum:TRUE -Y \"udp && !icmp\" -T fields -e udp.dstport -e ip.dsfield "
                                         "-e ip.checksum.status -E separator=' ' 2>/dev/null"));
    };
    ASSERT_TRUE(n.until([&] { return fields().size() >= 3; }, 20)) << fields().size() << " frames caught";
    cap.stop();
    std::map<std::string, std::string> got;
    for (const std::string &line : fields()) {
        std::istringstream in(line);
        std::string port, tos, status;
        if (in >> port >> tos >> status) got[port] = tos + " " + status;
    }
    EXPECT_EQ(got["5000"], "0xb8 1") << "TOS and checksum status (1: good)";
    EXPECT_EQ(got["5010"], "0xb8 1");
    EXPECT_EQ(got["6000"], "0x00 1") << "outside the class";
}

}  // namespace
