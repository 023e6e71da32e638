// The security-group and virtual-zone agents on a running host, as root
// (netns_ports.h): the supervisor peer tags a virtual port through corvald
// and switches device tracking on; the address of the virtual machine behind
// it (a namespace) comes back in a binding with the port's tag. A zone the
// peer sends makes a member's ping to a host outside the zone pass the
// service-VM peer on the zone's inside port, also when the outside port had
// learnt that host's MAC before the zone. Needs root, ip and ping (and
// python3-scapy for the service VM); skipped without them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "sup_wqs_vsim.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
namespace sv = sup_wqs_vsim;

constexpr uint32_t kVlan = netns_ports::VLAN_A;
constexpr uint16_t kTag = 0x77;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

uint32_t addr_of(const std::string &text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return ntohl(a.s_addr);
}

sv::reply reply_of(const std::optional<suptest::bytes> &a)
{
    sv::reply r{0, 0, 0, 0xBAD};
    if (!a || !sv::parse_reply(*a, &r)) ADD_FAILURE() << "no reply";
    return r;
}

// The bindings the peer received so far.
std::vector<sv::binding> bindings(netns_ports &n)
{
    std::vector<sv::binding> out;
    for (const auto &m : n.sup().notifications) {
        if (m.h.opcode != sv::OPC_IPSGT) continue;
        std::vector<sv::binding> one;
        EXPECT_TRUE(sv::parse_bindings(m.payload, &one));
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

std::string keltar(netns_ports &n, const std::string &cmd)
{
    return krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " " + cmd + " 2>&1");
}

TEST(SecurityGroupNetns, AVmsAddressReachesThePeerWithItsPortsTag)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("sgtns");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &vm = n.add_vnic(), &other = n.add_vnic();
    for (ns_port *p : {&vm, &other}) {
        ASSERT_TRUE(n.acknowledged(*p)) << p->name;
        ASSERT_TRUE(n.access(*p, kVlan)) << p->name;
    }
    EXPECT_EQ(reply_of(n.request(sv::OPC_SXP_CONFIG, sv::sxp_config(1, 11, 0, 1))),
              (sv::reply{1, sv::OPC_SXP_CONFIG, 11, 0}))
        << n.host().agent_messages();
    EXPECT_EQ(reply_of(n.request(sv::OPC_SGT_CONFIG, sv::sgt_config(2, 22, kTag, 0, 2, {vm.ifindex}))),
              (sv::reply{2, sv::OPC_SGT_CONFIG, 22, 0}));

    // The VM talks; the IP database learns its address on the tagged port.
    ASSERT_TRUE(n.until_ping(vm, other));
    const uint32_t ip = addr_of(vm.ip);
    sv::binding got;
    EXPECT_TRUE(n.until([&] {
        for (const sv::binding &b : bindings(n))
            if (b.ip == ip) {
                got = b;
                return true;
            }
        return false;
    }, 30)) << keltar(n, "show wqs ipsgt") << n.host().agent_messages();
    EXPECT_EQ(got.sgt, kTag);
    EXPECT_EQ(got.ifindex, vm.ifindex);
    EXPECT_EQ(got.addr_type, 1u);
    EXPECT_EQ(got.vlan, kVlan);
    for (const sv::binding &b : bindings(n)) EXPECT_NE(b.ip, addr_of(other.ip)) << "the untagged port's address";

    // SXP off: every tag goes, and the listing says so.
    EXPECT_EQ(reply_of(n.request(sv::OPC_SXP_CONFIG, sv::sxp_config(3, 33, 1, 0))).status, 0);
    uint8_t tag[2] = {0xFF, 0xFF};
    EXPECT_EQ(kr_dpa_call_indirect1(710, vm.ltl, KR_DPA_COPY_OUT, tag, 2, nullptr), 0);
    EXPECT_EQ(kr_get_le16(tag), 0);
    EXPECT_NE(keltar(n, "show wqs ipsgt").find("feature WQS is turned off!"), std::string::npos);
}

// ---- A zone from the peer on the frame path ---------------------------------------------------

// A JSON number or string field of one of the service-VM peer's log lines.
std::string field(const std::string &line, const std::string &key)
{
    const std::string k = "\"" + key + "\": ";
    size_t at = line.find(k);
    if (at == std::string::npos) return "";
    at += k.size();
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

// The port the switch's MAC table gives for 'mac' in 'hwbd', 0 when none.
uint32_t mac_port(uint32_t hwbd, const std::string &mac)
{
    unsigned v[6];
    if (sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return 0;
    uint8_t key[6], e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    for (int i = 0; i < 6; i++) key[i] = (uint8_t)v[i];
    uint32_t c1 = 0, c2 = 0;
    if (kr_dpa_call_indirect2(KR_OP_LOOKUP_BD_FT_ENTRY, hwbd, 0x0B, key, 6, &c1, e, sizeof e, &c2) != 0) return 0;
    return kr_get_le32(e + KR_FTE_LTL);
}

// The service-VM peer (tests/peers/service_vm) on eth0 (inside) and eth1
// (outside) of 'ns', forwarding everything; its pid, or -1.
pid_t start_service_vm(const std::string &ns, const std::string &dir, const std::string &log)
{
    std::ofstream(dir + "/rules.json") << "[{\"action\": \"forward\"}]";
    std::ofstream(log, std::ios::trunc).close();
    std::vector<std::string> args = {"/usr/sbin/ip", "netns", "exec", ns, "/usr/bin/python3", KR_SERVICE_VM,
                                     "--mode", "veth", "--inside", "eth0", "--outside", "eth1",
                                     "--rules", dir + "/rules.json", "--log", log};
    if (access(args[0].c_str(), X_OK) != 0) args[0] = "/sbin/ip";
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char c;
    fd_set set;
    timeval tv{20, 0};
    FD_ZERO(&set);
    FD_SET(out[0], &set);
    while (pid > 0 && said.find('\n') == std::string::npos && select(out[0] + 1, &set, nullptr, nullptr, &tv) > 0 &&
           read(out[0], &c, 1) == 1)
        said += c;
    close(out[0]);
    if (pid > 0 && said != "ready\n") {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

TEST(ZoneNetns, AZoneFromThePeerSendsAMembersTrafficThroughTheServiceVm)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    if (sh("/usr/bin/python3 -c 'import scapy'") != 0) GTEST_SKIP() << "python3-scapy is not installed";
    netns_ports n("sgzns");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &m1 = n.add_vnic(), &far = n.add_uplink(1), &in = n.add_vnic(), &out = n.add_vnic();
    for (ns_port *p : {&m1, &in, &out}) ASSERT_TRUE(n.acknowledged(*p)) << p->name;
    for (ns_port *p : {&m1, &far, &in, &out}) ASSERT_TRUE(n.access(*p, kVlan)) << p->name;
    ASSERT_TRUE(n.until_ping(m1, far)) << "the path through the switch, before any zone";

    // The service VM: the outside port's interface joins the inside port's namespace.
    for (const std::string &cmd :
         {"ip netns exec " + in.ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1",
          "ip netns exec " + in.ns + " ip addr flush dev eth0", "ip netns exec " + out.ns + " ip link set eth0 down",
          "ip netns exec " + out.ns + " ip link set eth0 name eth1",
          "ip netns exec " + out.ns + " ip link set eth1 netns " + in.ns,
          "ip netns exec " + in.ns + " ip addr flush dev eth1", "ip netns exec " + in.ns + " ip link set eth1 up"})
        ASSERT_EQ(sh(cmd), 0) << cmd;
    // What a service VM passes while its ports are plain ones, the switch
    // learns on them: a frame of the far host's leaves by the outside port,
    // and the far host's MAC is on that port before the zone.
    const std::string send = "from scapy.all import Ether, Raw, sendp; sendp(Ether(dst='ff:ff:ff:ff:ff:ff', src='" +
                             far.mac + "', type=0x88b5) / Raw(bytes(46)), iface='eth1', verbose=0)";
    ASSERT_EQ(sh("ip netns exec " + in.ns + " /usr/bin/python3 -c \"" + send + "\""), 0);
    const uint32_t hwbd = netns_ports::hwbd_of_vlan(kVlan);
    EXPECT_TRUE(n.until([&] { return mac_port(hwbd, far.mac) == out.ltl; }, 10)) << "the far host's MAC on the outside port";

    sv::zone z;
    z.id = 3;
    z.enabled = 1;
    z.default_action = 1;
    z.intfs = {{in.ifindex, sv::INSIDE, 1}, {out.ifindex, sv::OUTSIDE, 1}, {m1.ifindex, sv::MEMBER, 1},
               {0x1a7f0001, sv::MEMBER, 2}};
    n.sup().send_raw(sv::OPC_ZONE_ADD, sv::zone_add(z), 0x3c01);
    EXPECT_TRUE(n.until([&] {
        uint8_t info[12] = {};
        return kr_dpa_call_indirect1(375, m1.ltl, KR_DPA_COPY_OUT, info, sizeof info, nullptr) == 0 &&
               kr_get_le32(info) == 3 && kr_get_le32(info + 4) == in.ltl && kr_get_le32(info + 8) == out.ltl;
    }, 15)) << n.host().agent_messages();
    EXPECT_NE(mac_port(hwbd, far.mac), out.ltl) << "what the outside port learnt before the zone";

    // The service VM forwards between its ports once they are the zone's: as
    // plain ports of one VLAN they would make a loop.
    const std::string dir = "/tmp/sg_zone_netns." + std::to_string(getpid());
    ASSERT_EQ(sh("rm -rf " + dir + " && mkdir -p " + dir), 0);
    const std::string log = dir + "/svm.log";
    const pid_t svm = start_service_vm(in.ns, dir, log);
    ASSERT_GT(svm, 0);

    const size_t before = krtest::lines(krtest::read_file(log)).size();
    EXPECT_TRUE(n.until_ping(m1, far)) << "ping through the service VM";
    int requests = 0;
    const std::vector<std::string> lines = krtest::lines(krtest::read_file(log));
    for (size_t i = before; i < lines.size(); i++)
        if (field(lines[i], "proto") == "1" && field(lines[i], "icmp_type") == "8" &&
            field(lines[i], "ip_src") == m1.ip) {
            EXPECT_EQ(field(lines[i], "port"), "inside") << lines[i];
            requests++;
        }
    EXPECT_GT(requests, 0) << "the member's echo requests leave through the service VM";

    // The zone's delete from the peer: answered, and the member is free again.
    auto a = n.request(sv::OPC_ZONE_DEL, sv::zone_delete(3));
    uint16_t id = 0;
    uint32_t status = 0xBAD;
    ASSERT_TRUE(a && sv::parse_zone_delete(*a, &id, &status));
    EXPECT_EQ(id, 3);
    EXPECT_EQ(status, 0u);
    kill(svm, SIGTERM);
    waitpid(svm, nullptr, 0);
    sh("rm -rf " + dir);
}

}  // namespace
