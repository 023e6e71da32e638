// The DHCP relay through a running host (netns_ports.h): dhclient in a
// namespace behind a virtual port made a LISP port by the supervisor's LISP
// settings, its port given a helper address, and dnsmasq behind an uplink on
// the relay agent's VLAN (VLAN 10, the locators' VLAN, whose ARP answers the
// host learns). The relay agent's address is the vmknic's, so the server's
// ARP for giaddr is answered by Linux behind that port. The client gets its
// lease; tshark sees the relayed requests at the server with giaddr and hops
// 1, and the replies at the client as broadcasts to its MAC from the LISP
// VLAN (the LISP port's native VLAN 3970, so they leave it untagged), where
// the ACK's binding is learnt on the client's port. The data
// path is configured through its operations over the device, as the agent
// will. Needs root, ip, ping, dnsmasq, dhclient, ethtool, tcpdump and tshark;
// skipped without them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "ns_capture.h"
#include "sup_msgs_lisp.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVlan = netns_ports::VLAN_A;
constexpr uint32_t kLispVlan = 3970;
constexpr uint32_t OP_LISP_GET_CONFIG = 438;
constexpr uint32_t OPC_PORT_IPV4 = 167937, OPC_RLOC_POOL = 167941;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }
bool have(const char *path) { return access(path, X_OK) == 0; }

uint32_t host_order(const std::string &ip)
{
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    return ntohl(a.s_addr);
}

std::array<uint8_t, 6> mac_bytes(const std::string &text)
{
    unsigned v[6] = {};
    sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    std::array<uint8_t, 6> m{};
    for (int i = 0; i < 6; i++) m[i] = (uint8_t)v[i];
    return m;
}

int send(uint32_t op, const Bytes &rec)
{
    Bytes b = rec;
    return kr_dpa_call_indirect1(op, 0, KR_DPA_COPY_IN, b.data(), (uint32_t)b.size(), nullptr);
}

// A counted record: its whole length is the count.
int counted(uint32_t op, Bytes rec)
{
    uint32_t n = (uint32_t)rec.size();
    return kr_dpa_call_indirect1(op, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec.data(), 0, &n);
}

uint32_t lisp_word(size_t at)
{
    std::vector<uint8_t> c(48, 0);
    if (kr_dpa_call_indirect1(OP_LISP_GET_CONFIG, 0, KR_DPA_COPY_OUT, c.data(), (uint32_t)c.size(), nullptr) != 0)
        return 0xFFFFFFFFu;
    return kr_get_le32(&c[at]);
}

class DhcpRelayNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        for (const char *tool : {"/usr/sbin/dnsmasq", "/usr/sbin/dhclient", "/usr/sbin/ethtool"})
            if (!have(tool)) GTEST_SKIP() << tool << " is not installed (dnsmasq-base, isc-dhcp-client, ethtool)";
        if (sh("command -v tcpdump") != 0 || sh("command -v tshark") != 0)
            GTEST_SKIP() << "tcpdump or tshark is not installed";
        dir_ = "/tmp/dhcp_relay_netns." + std::to_string(getpid());
        ASSERT_EQ(sh("rm -rf " + dir_ + " && mkdir -p " + dir_), 0);
        // dhclient's script only sets the address: nothing of the host is touched.
        std::ofstream(dir_ + "/script") << "#!/bin/sh\n"
                                           "case \"$reason\" in\n"
                                           "BOUND|RENEW|REBIND|REBOOT) ip addr flush dev $interface; "
                                           "ip addr add $new_ip_address/24 dev $interface ;;\n"
                                           "RELEASE|EXPIRE|FAIL|STOP) ip addr flush dev $interface ;;\n"
                                           "esac\nexit 0\n";
        std::ofstream(dir_ + "/dhclient.conf") << "timeout 20;\nretry 1;\ninitial-interval 1;\n";
        ASSERT_EQ(sh("chmod +x " + dir_ + "/script"), 0);
        n_ = std::make_unique<netns_ports>("dhr");
        ASSERT_TRUE(n_->ready());
        ASSERT_TRUE(n_->start()) << n_->host().agent_messages();
    }
    void TearDown() override
    {
        for (const std::string &pidfile : {dir_ + "/dhclient.pid", dir_ + "/dhclient.bg", dir_ + "/dnsmasq.pid"}) {
            std::ifstream f(pidfile);
            long p = 0;
            std::string comm;
            if (f >> p && p > 1 && std::getline(std::ifstream("/proc/" + std::to_string(p) + "/comm"), comm) &&
                (comm == "dhclient" || comm == "dnsmasq"))
                kill((pid_t)p, SIGTERM);
        }
        n_.reset();
        if (!dir_.empty()) sh("rm -rf " + dir_);
    }
    std::string address(const ns_port &p) const
    {
        std::smatch m;
        const std::string out = krtest::run("ip netns exec " + p.ns + " ip -4 -o addr show dev eth0");
        static const std::regex inet("inet ([0-9.]+)/");
        return std::regex_search(out, m, inet) ? m[1].str() : "";
    }
    std::string keltar(const std::string &args) const
    {
        return krtest::run("KR_HOST_ROOT='" + n_->host().root() + "' " KR_KELTAR " " + args + " 2>/dev/null");
    }
    static std::vector<std::string> fields_of(const krtest::ns_capture &c, const std::string &fields)
    {
        return krtest::lines(krtest::run("tshark -r " + c.file() + " -o udp.check_checksum:TRUE -o "
                                         "ip.check_checksum:TRUE -T fields -E separator='|' -E occurrence=a " +
                                         fields + " 2>/dev/null"));
    }
    std::string dir_;
    std::unique_ptr<netns_ports> n_;
};

TEST_F(DhcpRelayNetns, AClientOnALispPortGetsItsLeaseThroughTheRelay)
{
    ns_port &server = n_->add_uplink(1);
    ns_port &vmk = n_->add_vmknic(1);
    ns_port &client = n_->add_vnic();
    ASSERT_NE(server.ltl, 0u);
    ASSERT_NE(vmk.ltl, 0u);
    ASSERT_NE(client.ltl, 0u);
    const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n_->host().root() + " access " +
                                         std::to_string(kVlan) + " " + std::to_string(server.ltl) + " 2>&1");
    ASSERT_EQ(said, std::to_string(server.ltl) + " ltl " + std::to_string(server.ltl) + "\n");
    ASSERT_TRUE(netns_ports::forward_vlans(server));
    ASSERT_TRUE(n_->acknowledged(vmk));
    ASSERT_TRUE(n_->acknowledged(client));
    ASSERT_TRUE(n_->access(vmk, kVlan));
    ASSERT_TRUE(n_->until_ping(vmk, server)) << "the relay VLAN through the switch";

    // The vmknic is the locator on VLAN 10; the client's port a LISP port.
    const uint32_t relay_ip = host_order(vmk.ip), mask = 0xFFFFFF00, gateway = host_order("10.214.0.1");
    uint32_t token = 0x7100;
    n_->sup().send_raw(OPC_RLOC_POOL,
                       sup_peer::build_lisp_rloc_pool(0, kVlan, __builtin_bswap32(relay_ip), __builtin_bswap32(mask),
                                                      __builtin_bswap32(gateway), vmk.ifindex, mac_bytes(vmk.mac)),
                       ++token);
    ASSERT_TRUE(n_->until([&] { return lisp_word(32) == vmk.ltl; }, 10)) << "the locator (508)";
    n_->sup().send_raw(OPC_PORT_IPV4, sup_peer::build_lisp_port_ipv4(1, gateway, mask, {client.ifindex}), ++token);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    n_->until([&] { return std::chrono::steady_clock::now() > settle; }, 5);

    // The relay agent: on, its address the vmknic's on VLAN 10, the client's
    // port helped to the server.
    ASSERT_EQ(send(KR_OP_DHCPS_ENABLE_DHCP_RELAY, Bytes{1}), 0);
    Bytes agent(28, 0);
    kr_put_le32(&agent[4], relay_ip);
    kr_put_le32(&agent[8], mask);
    const std::array<uint8_t, 6> vmk_mac = mac_bytes(vmk.mac);
    memcpy(&agent[12], vmk_mac.data(), 6);
    agent[18] = (uint8_t)kVlan;
    agent[19] = (uint8_t)(kVlan >> 8);
    kr_put_le32(&agent[20], gateway);
    kr_put_le32(&agent[24], vmk.ltl);
    ASSERT_EQ(send(KR_OP_DHCPS_SET_VMK_INFO_CFG, agent), 0);
    Bytes helper(16, 0);
    kr_put_le32(&helper[0], 1);
    kr_put_be32(&helper[4], host_order(server.ip));
    kr_put_le32(&helper[8], 1);
    kr_put_le32(&helper[12], client.ltl);
    ASSERT_EQ(counted(KR_OP_DHCPS_SET_RELAY_HELPER_ADDR, helper), 0);

    // dnsmasq answers giaddr from the range of its subnet.
    ASSERT_EQ(sh("ip netns exec " + client.ns + " ip addr flush dev eth0"), 0);
    krtest::ns_capture at_server(*n_, server, "udp port 67 or udp port 68");
    krtest::ns_capture at_client(*n_, client, "udp port 67 or udp port 68");
    ASSERT_TRUE(at_server.listening() && at_client.listening()) << at_server.report() << at_client.report();
    ASSERT_EQ(sh("ip netns exec " + server.ns + " /usr/sbin/dnsmasq --port=0 --no-ping --interface=eth0 " +
                 "--bind-interfaces --dhcp-authoritative --dhcp-range=10.214.0.100,10.214.0.150,255.255.255.0,600" +
                 " --log-dhcp --log-facility=" + dir_ + "/dnsmasq.log --dhcp-leasefile=" + dir_ +
                 "/dnsmasq.leases --pid-file=" + dir_ + "/dnsmasq.pid"),
              0);
    (void)system(("ip netns exec " + client.ns + " /usr/sbin/dhclient -4 -1 -cf " + dir_ + "/dhclient.conf -lf " +
                  dir_ + "/dhclient.leases -pf " + dir_ + "/dhclient.pid -sf " + dir_ + "/script eth0 >" + dir_ +
                  "/dhclient.out 2>&1 & echo $! >" + dir_ + "/dhclient.bg")
                     .c_str());
    std::string ip;
    ASSERT_TRUE(n_->until([&] { return !(ip = address(client)).empty(); }, 40))
        << "no lease through the relay\n"
        << krtest::read_file(dir_ + "/dnsmasq.log") << krtest::read_file(dir_ + "/dhclient.out")
        << keltar("show dhcps stats");
    EXPECT_EQ(ip.rfind("10.214.0.1", 0), 0u) << ip;

    // At the server: DISCOVER and REQUEST from the relay agent to the
    // helper, giaddr the agent's address, hops 1, the header checksum sound.
    const std::string relayed = "|1|" + vmk.ip + "|" + vmk.mac + "|" + vmk.ip + "|" + server.ip + "|1";
    const std::string sfields = "-e dhcp.option.dhcp -e dhcp.hops -e dhcp.ip.relay -e eth.src -e ip.src -e ip.dst "
                                "-e ip.checksum.status";
    std::vector<std::string> at_s;
    EXPECT_TRUE(n_->until([&] {
        at_s = fields_of(at_server, sfields);
        return std::find(at_s.begin(), at_s.end(), "3" + relayed) != at_s.end();
    }, 5)) << "the relayed REQUEST";
    std::string all;
    for (const std::string &l : at_s) all += l + "\n";
    EXPECT_NE(std::find(at_s.begin(), at_s.end(), "1" + relayed), at_s.end()) << "the relayed DISCOVER\n" << all;
    // Nothing from the client reaches the server unrelayed.
    for (const std::string &l : at_s) EXPECT_EQ(l.find(client.mac), std::string::npos) << l;

    // At the client: OFFER and ACK broadcast to its MAC and port 68, giaddr kept.
    const std::string cfields = "-e dhcp.option.dhcp -e eth.dst -e ip.dst -e udp.dstport -e dhcp.ip.relay "
                                "-e vlan.id -e ip.checksum.status";
    const std::string broadcast = "|" + client.mac + "|255.255.255.255|68|" + vmk.ip + "||1";
    std::vector<std::string> at_c;
    EXPECT_TRUE(n_->until([&] {
        at_c = fields_of(at_client, cfields);
        return std::find(at_c.begin(), at_c.end(), "5" + broadcast) != at_c.end();
    }, 5)) << "the ACK";
    all.clear();
    for (const std::string &l : at_c) all += l + "\n";
    EXPECT_NE(std::find(at_c.begin(), at_c.end(), "2" + broadcast), at_c.end()) << "the OFFER\n" << all;
    // The ACK left for the client on the LISP VLAN: its binding is learnt
    // there, on the client's port.
    std::string listing, vlan, ltl;
    const std::regex row("^ (\\S+)\\s+(\\S+)\\s+[0-9]+\\s+Dynamic\\s+([0-9]+)\\s+([0-9]+)$");
    EXPECT_TRUE(n_->until([&] {
        listing = keltar("show dhcps binding");
        std::smatch m;
        for (const std::string &l : krtest::lines(listing))
            if (std::regex_match(l, m, row) && m[2] == ip) {
                vlan = m[3];
                ltl = m[4];
                return true;
            }
        return false;
    }, 10)) << listing;
    EXPECT_EQ(vlan, std::to_string(kLispVlan)) << listing;
    EXPECT_EQ(ltl, std::to_string(client.ltl)) << listing;
}

}  // namespace
