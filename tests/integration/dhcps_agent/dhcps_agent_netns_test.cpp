// The DHCP snooping agent on a running host with real peers (netns_ports.h):
// the supervisor peer configures, by one download of policy user 7, DHCP
// snooping for the switch and VLAN 10, the client's virtual port untrusted
// with a DHCP rate of 10 a second, and option 82 with the port's circuit
// string. dnsmasq in a namespace behind an uplink (trusted as every uplink
// is) then leases an address to dhclient in one behind the virtual port; the
// request reaches dnsmasq with option 82 as tcpdump reads it, and the binding
// reaches the peer as a one-entry 26634 with the client's MAC and address.
// When the supervisor inserts the module again and replays its download, the
// insertion's end exports the binding once more. A flood of DHCP frames from
// python3-scapy above the rate shuts the port: the peer hears 26650 with
// cause 1 and the client's pings no longer pass. Needs root, ip, ping,
// dnsmasq, dhclient, ethtool, tcpdump and scapy for /usr/bin/python3;
// skipped without them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "netns_ports.h"
#include "ns_capture.h"
#include "sup_pdl_dhcps.h"
#include "sup_pdl_session.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
namespace dh = sup_pdl_dhcps;

constexpr uint32_t kVlan = netns_ports::VLAN_A;
constexpr uint32_t kLease = 600, kRate = 10;
const std::string kCircuit = "vm1-eth0";

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }
bool have(const char *path) { return access(path, X_OK) == 0; }

std::string missing()
{
    if (std::string why = netns_ports::missing(); !why.empty()) return why;
    for (const char *tool : {"/usr/sbin/dnsmasq", "/usr/sbin/dhclient", "/usr/sbin/ethtool"})
        if (!have(tool)) return std::string(tool) + " is not installed (dnsmasq-base, isc-dhcp-client, ethtool)";
    if (sh("command -v tcpdump") != 0) return "needs tcpdump (apt-get install -y tcpdump)";
    if (sh("/usr/bin/python3 -c 'import scapy.all'") != 0)
        return "needs scapy for /usr/bin/python3 (apt-get install -y python3-scapy)";
    return "";
}

std::array<uint8_t, 6> mac_bytes(const std::string &text)
{
    unsigned v[6] = {};
    sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    std::array<uint8_t, 6> m{};
    for (int i = 0; i < 6; i++) m[i] = (uint8_t)v[i];
    return m;
}

uint32_t carried_ip(const std::string &text)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return dh::wire_ip((uint8_t)a, (uint8_t)b, (uint8_t)c, (uint8_t)d);
}

class DhcpsAgentNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
        dir_ = "/tmp/dhcps_agent_netns." + std::to_string(getpid());
        ASSERT_EQ(sh("rm -rf " + dir_ + " && mkdir -p " + dir_), 0);
        // dhclient's script only sets and removes the address, so that
        // nothing of the host (resolv.conf) is touched.
        std::ofstream(dir_ + "/script") << "#!/bin/sh\n"
                                           "case \"$reason\" in\n"
                                           "BOUND|RENEW|REBIND|REBOOT) ip addr flush dev $interface; "
                                           "ip addr add $new_ip_address/24 dev $interface ;;\n"
                                           "RELEASE|EXPIRE|FAIL|STOP) ip addr flush dev $interface ;;\n"
                                           "esac\nexit 0\n";
        std::ofstream(dir_ + "/dhclient.conf") << "timeout 15;\nretry 1;\ninitial-interval 1;\n";
        ASSERT_EQ(sh("chmod +x " + dir_ + "/script"), 0);

        n_ = std::make_unique<netns_ports>("dhsa");
        ASSERT_TRUE(n_->ready());
        ASSERT_TRUE(n_->start()) << n_->host().agent_messages();
        server_ = &n_->add_uplink(1);
        client_ = &n_->add_vnic();
        ASSERT_NE(server_->ltl, 0u);
        ASSERT_NE(client_->ltl, 0u);
        ASSERT_TRUE(n_->acknowledged(*client_)) << "the supervisor names the virtual port by its global index";
        for (const ns_port *p : {server_, client_}) {
            const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n_->host().root() +
                                                 " access " + std::to_string(kVlan) + " " + std::to_string(p->ltl) +
                                                 " 2>&1");
            ASSERT_EQ(said, std::to_string(p->ltl) + " ltl " + std::to_string(p->ltl) + "\n");
            ASSERT_TRUE(netns_ports::forward_vlans(*p));
        }
        ASSERT_TRUE(n_->until_ping(*client_, *server_)) << "the path through the switch";

        ASSERT_NO_FATAL_FAILURE(configure());

        // The client asks for its address: the one netns_ports gave it goes.
        ASSERT_EQ(sh("ip netns exec " + client_->ns + " ip addr flush dev eth0"), 0);
    }
    void TearDown() override
    {
        for (const std::string &pidfile : {dir_ + "/dhclient.pid", dir_ + "/dnsmasq.pid"}) {
            std::ifstream f(pidfile);
            long p = 0;
            if (f >> p && p > 1) kill((pid_t)p, SIGTERM);
        }
        n_.reset();
        if (!dir_.empty()) sh("rm -rf " + dir_);
    }

    // The supervisor's one download: snooping for the switch and VLAN 10,
    // the client's port untrusted with its DHCP rate, option 82 with the
    // port's circuit string.
    void configure()
    {
        sup_pdl::driver d(sup_pdl::driver::over(n_->sup(), [&] { n_->tick(); }), dh::kUser, 16);
        const auto r = dh::download(d, {{dh::STATE, dh::one_value(1)},
                                        {dh::SNOOP_VLAN, dh::vlan_cfg({(uint16_t)kVlan}, 0)},
                                        {dh::TRUST, dh::port_setting(0, {client_->ifindex})},
                                        {dh::RATE, dh::port_setting(kRate, {client_->ifindex})},
                                        {dh::GLOBAL_OPT82, dh::one_value(1)},
                                        {dh::OPT82_STR, dh::opt82_str(1, kCircuit, {client_->ifindex})}});
        ASSERT_TRUE(r) << n_->host().agent_messages();
        ASSERT_EQ(r->opcode, sup_pdl::COMMIT_OK) << r->code << "\n" << n_->host().agent_messages();
    }

    std::string keltar(const std::string &args) const
    {
        return krtest::run("KR_HOST_ROOT='" + n_->host().root() + "' " KR_KELTAR " " + args + " 2>/dev/null");
    }

    // The payloads of 'opcode' to the snooping SAP that the peer received
    // from notification 'from' on.
    std::vector<dh::bytes> sent(uint32_t opcode, size_t from) const
    {
        std::vector<dh::bytes> out;
        const auto &all = n_->sup().notifications;
        for (size_t i = from; i < all.size(); i++)
            if (all[i].h.opcode == opcode && all[i].h.dst_sap == dh::kSap) out.push_back(all[i].payload);
        return out;
    }
    // The first binding list since 'from' that holds the client's MAC.
    bool client_binding(size_t from, std::vector<dh::binding> *list) const
    {
        const auto mac = mac_bytes(client_->mac);
        for (const dh::bytes &p : sent(dh::OPC_BINDINGS, from)) {
            EXPECT_TRUE(dh::parse_bindings(p, list));
            for (const dh::binding &b : *list)
                if (b.mac == mac) return true;
        }
        return false;
    }

    std::string dir_;
    std::unique_ptr<netns_ports> n_;
    ns_port *server_ = nullptr, *client_ = nullptr;
};

TEST_F(DhcpsAgentNetns, TheDownloadSnoopsTheLeaseAndItsBindingReachesThePeerAgainAtInsertionsEnd)
{
    // What the one download put in force, as keltar reads the data path.
    EXPECT_NE(keltar("show dhcps vlan").find(std::to_string(kVlan) + "            1"), std::string::npos)
        << keltar("show dhcps vlan");
    const std::regex untrusted("\\n\\s*" + std::to_string(client_->ltl) + "\\s+Untrusted\\s+" +
                               std::to_string(kRate) + "\\n");
    EXPECT_TRUE(std::regex_search(keltar("show dhcps interfaces"), untrusted)) << keltar("show dhcps interfaces");
    const std::string opt82 = keltar("show dhcps opt82");
    EXPECT_NE(opt82.find("Snooping Information Option = Enabled"), std::string::npos) << opt82;
    EXPECT_NE(opt82.find(std::to_string(client_->ltl) + "       " + kCircuit), std::string::npos) << opt82;

    krtest::ns_capture cap(*n_, *server_, "udp port 67", {"--immediate-mode"});
    ASSERT_TRUE(cap.listening());
    ASSERT_EQ(sh("ip netns exec " + server_->ns + " /usr/sbin/dnsmasq --port=0 --no-ping --interface=eth0" +
                 " --bind-interfaces --dhcp-authoritative --dhcp-range=10.214.0.100,10.214.0.150,255.255.255.0," +
                 std::to_string(kLease) + " --log-dhcp --log-facility=" + dir_ + "/dnsmasq.log --dhcp-leasefile=" +
                 dir_ + "/dnsmasq.leases --pid-file=" + dir_ + "/dnsmasq.pid"),
              0);
    const size_t before = n_->sup().notifications.size();
    sh("ip netns exec " + client_->ns + " /usr/sbin/dhclient -4 -1 -cf " + dir_ + "/dhclient.conf -lf " + dir_ +
       "/dhclient.leases -pf " + dir_ + "/dhclient.pid -sf " + dir_ + "/script eth0 &");
    std::string ip;
    const std::regex inet("inet ([0-9.]+)/");
    ASSERT_TRUE(n_->until(
        [&] {
            std::smatch m;
            const std::string out = krtest::run("ip netns exec " + client_->ns + " ip -4 -o addr show dev eth0");
            if (std::regex_search(out, m, inet)) ip = m[1];
            return !ip.empty();
        },
        30))
        << "no lease through the switch\n"
        << krtest::read_file(dir_ + "/dnsmasq.log") << keltar("show dhcps stats");

    // The change export: one entry, added, with the client's address.
    std::vector<dh::binding> got;
    ASSERT_TRUE(n_->until([&] { return client_binding(before, &got); }, 10)) << n_->host().agent_messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ip, carried_ip(ip)) << ip;
    EXPECT_EQ(got[0].vlan, kVlan);
    EXPECT_EQ(got[0].port, client_->ifindex) << "the virtual port by its global index";
    EXPECT_EQ(got[0].type, 1) << "dynamic";
    EXPECT_EQ(got[0].state, 1u) << "added";
    EXPECT_LE(got[0].lease, kLease);
    EXPECT_GT(got[0].lease, kLease - 30);

    // The client's request came to dnsmasq with the port's circuit string.
    cap.stop();
    const std::string seen = krtest::run("tcpdump -r " + cap.file() + " -n -vv 2>/dev/null");
    EXPECT_NE(seen.find("Agent-Information"), std::string::npos) << seen << cap.report();
    EXPECT_NE(seen.find(kCircuit), std::string::npos) << seen;

    // The supervisor inserts the module again and replays its
    // configuration; the insertion's end exports every dynamic binding the
    // host kept.
    n_->sup().send_modins_start();
    ASSERT_TRUE(n_->until([&] { return n_->sup().take_modins_resp(sup_link::OPC_MODINS_START).has_value(); }, 10));
    ASSERT_NO_FATAL_FAILURE(configure());
    const size_t at_end = n_->sup().notifications.size();
    n_->sup().send_modins_end(0);
    ASSERT_TRUE(n_->until([&] { return n_->sup().take_modins_resp(sup_link::OPC_MODINS_END).has_value(); }, 10));
    std::vector<dh::binding> bulk;
    ASSERT_TRUE(n_->until([&] { return client_binding(at_end, &bulk); }, 10))
        << keltar("show dhcps binding") << n_->host().agent_messages();
    ASSERT_EQ(bulk.size(), 1u);
    EXPECT_EQ(bulk[0].ip, got[0].ip);
    EXPECT_EQ(bulk[0].port, client_->ifindex);
    EXPECT_EQ(bulk[0].state, 1u);
}

TEST_F(DhcpsAgentNetns, AFloodAboveTheRateShutsThePortAndThePeerHearsIt)
{
    const size_t before = n_->sup().notifications.size();
    // Thirty DISCOVERs at once: the bucket holds ten and the host's clock,
    // which refills it, stands still.
    const std::string py = "/usr/bin/python3 -c \"from scapy.all import *\n"
                           "m = '" + client_->mac + "'\n"
                           "f = [Ether(src=m, dst='ff:ff:ff:ff:ff:ff')/IP(src='0.0.0.0', dst='255.255.255.255')/"
                           "UDP(sport=68, dport=67)/BOOTP(chaddr=mac2str(m), xid=1000 + i)/"
                           "DHCP(options=[('message-type', 'discover'), 'end']) for i in range(30)]\n"
                           "sendp(f, iface='eth0', verbose=0)\"";
    ASSERT_EQ(sh("ip netns exec " + client_->ns + " " + py), 0);
    std::vector<dh::bytes> shut;
    ASSERT_TRUE(n_->until([&] { return !(shut = sent(dh::OPC_ERR_DISABLE, before)).empty(); }, 10))
        << keltar("show dhcps stats") << n_->host().agent_messages();
    dh::err_disable e;
    ASSERT_TRUE(dh::parse_err_disable(shut[0], &e));
    EXPECT_EQ(e.cause, 1u) << "the DHCP rate";
    EXPECT_EQ(e.ifindex, client_->ifindex);
    // The port is shut indeed, not only reported.
    EXPECT_FALSE(n_->ping(*client_, *server_));
}

}  // namespace
