// DHCP snooping with real peers through a running host (netns_ports.h): dnsmasq
// in a namespace behind an uplink, trusted as every uplink is, and dhclient in
// one behind an untrusted virtual port, both on VLAN 10 (the uplink's native
// VLAN and the port's access VLAN, so the namespaces send untagged frames).
// The data path is configured through its operations over the device, as the
// agent will. The client gets its lease, keltar lists the binding with the
// client's MAC, address, VLAN and port and a lease that counts down with the
// host's clock, and the client's release removes it; a second dnsmasq behind
// an untrusted port gives no lease, its OFFERs dropped; ARP inspection passes
// arping from the bound address and drops one from an address not bound to
// the client, and scapy's ARP with a forged source MAC or a bad target once
// validation is on; IP source guard passes the bound address's ping and drops
// scapy's IPv4 from an unbound source; DHCP above the port's rate shuts the
// port (notification 10 on the agent's side of the device); and option 82
// names the client's port to the server, which hands out addresses by it.
// Needs root, ip, ping, dnsmasq, dhclient, arping and ethtool, and for the
// frames python3-scapy, tcpdump and tshark; skipped without them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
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
#include "vmkdev.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVlan = netns_ports::VLAN_A;
constexpr uint32_t kLease = 600;
// Notification 10, the port shut: u32 interface index, u32 cause (1: DHCP rate).
constexpr uint32_t kPortShut = 10, kCauseDhcpRate = 1;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }
bool have(const char *path) { return access(path, X_OK) == 0; }

int send(uint32_t op, const Bytes &rec)
{
    Bytes b = rec;
    return kr_dpa_call_indirect1(op, 0, KR_DPA_COPY_IN, b.data(), (uint32_t)b.size(), nullptr);
}

// {word, n, ltls...} as a counted record: its whole length is the count.
int port_setting(uint32_t op, uint32_t word, const std::vector<uint32_t> &ltls)
{
    Bytes rec(8 + 4 * ltls.size());
    kr_put_le32(&rec[0], word);
    kr_put_le32(&rec[4], (uint32_t)ltls.size());
    for (size_t i = 0; i < ltls.size(); i++) kr_put_le32(&rec[8 + 4 * i], ltls[i]);
    uint32_t n = (uint32_t)rec.size();
    return kr_dpa_call_indirect1(op, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec.data(), 0, &n);
}

// Ops 320 and 323: the feature on for 'vlan'.
int vlan_on(uint32_t op, uint32_t vlan)
{
    Bytes rec(1032, 0);
    kr_put_le32(&rec[0], 512);
    kr_put_le32(&rec[516], 512);
    rec[4 + vlan / 8] |= (uint8_t)(0x80 >> (vlan % 8));
    return send(op, rec);
}

// Python with scapy: the system's, which the package installs into.
constexpr const char *kPython = "/usr/bin/python3";
bool have_scapy() { return sh(std::string(kPython) + " -c 'import scapy.all'") == 0; }

int u32_op(uint32_t op, uint32_t value)
{
    Bytes rec(4);
    kr_put_le32(rec.data(), value);
    return send(op, rec);
}

// The bytes as tshark prints them: lower-case hex, no separators.
std::string hex(const std::string &text, size_t length)
{
    std::string out;
    char b[3];
    for (size_t i = 0; i < length; i++) {
        snprintf(b, sizeof b, "%02x", i < text.size() ? (unsigned char)text[i] : 0);
        out += b;
    }
    return out;
}

// The notifications queued on the agent's side of device 0 (a frame of 110
// bytes of header, the type at 106, then the data): the data of the first of
// 'type' within 10 s.
Bytes await_notification(int fd, uint32_t type)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        struct timeval tv = {0, 100000};
        if (select(fd + 1, &set, nullptr, nullptr, &tv) != 1) continue;
        Bytes b(4096);
        uint32_t st = 0;
        const ssize_t n = vmkdev_read(fd, b.data(), b.size(), &st);
        if (n >= 110 && kr_get_be32(&b[106]) == type) return Bytes(b.begin() + 110, b.begin() + n);
    }
    return {};
}

// A MAC "02:00:00:d6:00:02" as the binding view prints it: "2:0:0:d6:0:2".
std::string unpadded(const std::string &mac)
{
    unsigned v[6] = {};
    sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    char t[24];
    snprintf(t, sizeof t, "%x:%x:%x:%x:%x:%x", v[0], v[1], v[2], v[3], v[4], v[5]);
    return t;
}

struct BindingLine {
    std::string mac, ip, type;
    unsigned long lease = 0;
    int vlan = 0, ltl = 0;
};

std::vector<BindingLine> parse_bindings(const std::string &listing)
{
    std::vector<BindingLine> out;
    const std::regex row("^ (\\S+)\\s+(\\S+)\\s+([0-9]+)\\s+(Dynamic|Static)\\s+([0-9]+)\\s+([0-9]+)$");
    std::smatch m;
    for (const std::string &l : krtest::lines(listing))
        if (std::regex_match(l, m, row))
            out.push_back({m[1], m[2], m[4], std::stoul(m[3]), std::stoi(m[5]), std::stoi(m[6])});
    return out;
}

// The number after "label" in a counter listing, -1 when absent.
long long counter(const std::string &listing, const std::string &label)
{
    const size_t at = listing.find(label);
    if (at == std::string::npos) return -1;
    return std::stoll(listing.substr(at + label.size()));
}

class DhcpSnoopNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        for (const char *tool : {"/usr/sbin/dnsmasq", "/usr/sbin/dhclient", "/usr/bin/arping", "/usr/sbin/ethtool"})
            if (!have(tool)) GTEST_SKIP() << tool << " is not installed (dnsmasq-base, isc-dhcp-client, iputils-arping, ethtool)";
        dir_ = "/tmp/dhcp_snoop_netns." + std::to_string(getpid());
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

        n_ = std::make_unique<netns_ports>("dhs");
        ASSERT_TRUE(n_->ready());
        ASSERT_TRUE(n_->start()) << n_->host().agent_messages();
        server_ = &n_->add_uplink(1);
        client_ = &n_->add_vnic();
        ASSERT_NE(server_->ltl, 0u);
        ASSERT_NE(client_->ltl, 0u);
        ASSERT_TRUE(access_ports({server_, client_}));
        ASSERT_TRUE(n_->until_ping(*client_, *server_)) << "the path through the switch";

        // Snooping on for the switch and VLAN 10; the client's port untrusted.
        ASSERT_EQ(u32_op(KR_OP_DHCPS_ENABLE_DHCP_SNOOP, 1), 0);
        ASSERT_EQ(vlan_on(KR_OP_DHCPS_ENABLE_DHCP_VLAN, kVlan), 0);
        ASSERT_EQ(port_setting(KR_OP_DHCPS_SET_DHCP_TRUST_STATE, 0, {client_->ltl}), 0);
        // The client asks for its address: the one netns_ports gave it goes.
        ASSERT_EQ(sh("ip netns exec " + client_->ns + " ip addr flush dev eth0"), 0);
    }
    void TearDown() override
    {
        for (const std::string &pidfile :
             {dir_ + "/dhclient.pid", dir_ + "/dhclient.bg", dir_ + "/dnsmasq.pid", dir_ + "/rogue.pid"}) {
            std::ifstream f(pidfile);
            long p = 0;
            // A pid that left may be another program's by now.
            std::string comm;
            if (f >> p && p > 1 && std::getline(std::ifstream("/proc/" + std::to_string(p) + "/comm"), comm) &&
                (comm == "dhclient" || comm == "dnsmasq"))
                kill((pid_t)p, SIGTERM);
        }
        n_.reset();
        if (!dir_.empty()) sh("rm -rf " + dir_);
    }

    bool access_ports(const std::vector<const ns_port *> &ports)
    {
        std::string args, expect;
        for (const ns_port *p : ports) {
            args += " " + std::to_string(p->ltl);
            expect += std::to_string(p->ltl) + " ltl " + std::to_string(p->ltl) + "\n";
        }
        const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n_->host().root() + " access " +
                                             std::to_string(kVlan) + args + " 2>&1");
        if (said != expect) {
            ADD_FAILURE() << said;
            return false;
        }
        for (const ns_port *p : ports)
            if (!netns_ports::forward_vlans(*p)) return false;
        return true;
    }

    // dnsmasq in the namespace of 'p', answering from 10.214.0.'first' on.
    bool serve(const ns_port &p, const std::string &name, int first)
    {
        const std::string range = "10.214.0." + std::to_string(first) + ",10.214.0." + std::to_string(first + 50);
        return sh("ip netns exec " + p.ns + " /usr/sbin/dnsmasq --port=0 --no-ping --interface=eth0 --bind-interfaces" +
                  " --dhcp-authoritative --dhcp-range=" + range + ",255.255.255.0," + std::to_string(kLease) +
                  " --log-dhcp --log-facility=" + dir_ + "/" + name + ".log --dhcp-leasefile=" + dir_ + "/" + name + ".leases --pid-file=" + dir_ + "/" + name + ".pid") == 0;
    }

    // dhclient of the client, in the background (its pid in dhclient.bg
    // until it has a lease and writes its pid file); its address once bound.
    void ask() const
    {
        const std::string cmd = "ip netns exec " + client_->ns + " /usr/sbin/dhclient -4 -1 -cf " + dir_ +
                                "/dhclient.conf -lf " + dir_ + "/dhclient.leases -pf " + dir_ + "/dhclient.pid -sf " +
                                dir_ + "/script eth0 >" + dir_ + "/dhclient.out 2>&1 & echo $! >" + dir_ +
                                "/dhclient.bg";
        (void)system(cmd.c_str());
    }
    std::string address() const
    {
        std::smatch m;
        const std::string out = krtest::run("ip netns exec " + client_->ns + " ip -4 -o addr show dev eth0");
        static const std::regex inet("inet ([0-9.]+)/");
        return std::regex_search(out, m, inet) ? m[1].str() : "";
    }
    std::string keltar(const std::string &args) const
    {
        return krtest::run("KR_HOST_ROOT='" + n_->host().root() + "' " KR_KELTAR " " + args + " 2>/dev/null");
    }
    std::vector<BindingLine> bindings() const { return parse_bindings(keltar("show dhcps binding")); }

    // The capture tools, and with scapy the frame tools.
    static bool capture_tools() { return sh("command -v tcpdump") == 0 && sh("command -v tshark") == 0; }
    static bool frame_tools() { return have_scapy() && capture_tools(); }
    // A lease for the client from dnsmasq behind the uplink, and its binding.
    std::string leased()
    {
        if (!serve(*server_, "dnsmasq", 100)) return "";
        ask();
        std::string ip;
        if (!n_->until([&] { return !(ip = address()).empty(); }, 30)) {
            ADD_FAILURE() << "no lease through the switch\n" << krtest::read_file(dir_ + "/dnsmasq.log");
            return "";
        }
        if (!n_->until([&] { return bindings().size() == 1; }, 10)) {
            ADD_FAILURE() << "no binding\n" << keltar("show dhcps binding");
            return "";
        }
        return ip;
    }
    // scapy's 'lines' (after "from scapy.all import *") in the namespace of 'p'.
    bool scapy(const ns_port &p, const std::string &lines) const
    {
        const std::string file = dir_ + "/frames.py";
        std::ofstream(file) << "from scapy.all import *\nconf.verb = 0\n" << lines;
        return sh("ip netns exec " + p.ns + " " + kPython + " " + file) == 0;
    }
    // tshark's 'fields' of a capture, one line a frame, its checksum checks on.
    static std::vector<std::string> fields_of(const krtest::ns_capture &c, const std::string &fields)
    {
        return krtest::lines(krtest::run("tshark -r " + c.file() + " -o udp.check_checksum:TRUE -o "
                                         "ip.check_checksum:TRUE -T fields -E separator='|' -E occurrence=a " +
                                         fields + " 2>/dev/null"));
    }

    std::string dir_;
    std::unique_ptr<netns_ports> n_;
    ns_port *server_ = nullptr, *client_ = nullptr;
};

TEST_F(DhcpSnoopNetns, TheClientsLeaseIsBoundUntilItsRelease)
{
    ASSERT_TRUE(serve(*server_, "dnsmasq", 100));
    ask();
    std::string ip;
    ASSERT_TRUE(n_->until([&] { return !(ip = address()).empty(); }, 30)) << "no lease through the switch\n"
                << krtest::read_file(dir_ + "/dnsmasq.log") << keltar("show dhcps stats");
    std::vector<BindingLine> b;
    ASSERT_TRUE(n_->until([&] { return (b = bindings()).size() == 1; }, 10)) << keltar("show dhcps binding");
    EXPECT_EQ(b[0].mac, unpadded(client_->mac));
    EXPECT_EQ(b[0].ip, ip);
    EXPECT_EQ(b[0].vlan, (int)kVlan);
    EXPECT_EQ(b[0].ltl, (int)client_->ltl);
    EXPECT_EQ(b[0].type, "Dynamic");
    EXPECT_LE(b[0].lease, kLease);
    EXPECT_GT(b[0].lease, kLease - 30);

    // The lease counts down with the host's clock.
    ASSERT_TRUE(n_->advance(40 * 1000000ull));
    const std::vector<BindingLine> later = bindings();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].lease, b[0].lease - 40);

    // The release goes through the switch and takes the binding away.
    // dhclient sends it from the kernel's UDP socket, which first asks ARP
    // for the server; its script then removes the address, and the server's
    // neighbour entry goes with it, dropping a release still waiting behind
    // an unanswered ARP. The client first talks to its server, as one that
    // used its lease has.
    ASSERT_TRUE(n_->until_ping(*client_, *server_)) << "the leased address through the switch";
    ASSERT_EQ(sh("ip netns exec " + client_->ns + " /usr/sbin/dhclient -4 -r -cf " + dir_ + "/dhclient.conf -lf " +
                 dir_ + "/dhclient.leases -pf " + dir_ + "/dhclient.pid -sf " + dir_ + "/script eth0"),
              0);
    EXPECT_TRUE(n_->until([&] { return bindings().empty(); }, 10)) << keltar("show dhcps binding");
}

TEST_F(DhcpSnoopNetns, ARogueServerBehindAnUntrustedPortGivesNoLease)
{
    ns_port &rogue = n_->add_vnic();
    ASSERT_NE(rogue.ltl, 0u);
    ASSERT_TRUE(access_ports({&rogue}));
    ASSERT_EQ(port_setting(KR_OP_DHCPS_SET_DHCP_TRUST_STATE, 0, {rogue.ltl}), 0);
    ASSERT_TRUE(serve(rogue, "rogue", 200));
    if (!frame_tools()) GTEST_SKIP() << "python3-scapy, tcpdump or tshark is not installed";
    // A client's broadcasts reach trusted ports only, so the rogue would
    // never answer: a DISCOVER sent to its MAC, as from a client that knows
    // it, draws a real OFFER, which dies at the untrusted port.
    ASSERT_TRUE(n_->until_ping(rogue, *server_)) << "the rogue's MAC known to the switch";
    krtest::ns_capture at_client(*n_, *client_, "udp port 67 or udp port 68");
    ASSERT_TRUE(at_client.listening()) << at_client.report();
    const std::string untrusted = "Packets dropped from untrusted ports ";
    const long long before = counter(keltar("show dhcps stats"), untrusted);
    ASSERT_TRUE(scapy(*client_, "sendp(Ether(src='" + client_->mac + "', dst='" + rogue.mac + "')/"
                                "IP(src='0.0.0.0', dst='255.255.255.255')/UDP(sport=68, dport=67)/"
                                "BOOTP(chaddr=mac2str('" + client_->mac + "'), xid=0x5a5a, flags=0x8000)/"
                                "DHCP(options=[('message-type', 'discover'), 'end']), iface='eth0')\n"));
    const std::string rogue_log = dir_ + "/rogue.log";
    EXPECT_TRUE(n_->until([&] { return krtest::read_file(rogue_log).find("DHCPOFFER") != std::string::npos; }, 10))
        << "the rogue's OFFER\n" << krtest::read_file(rogue_log);
    std::string stats;
    EXPECT_TRUE(n_->until([&] { return counter(stats = keltar("show dhcps stats"), untrusted) > before; }, 5)) << stats;
    // And dhclient's own exchange: no offer reaches it within its first rounds.
    ask();
    EXPECT_FALSE(n_->until([&] { return !address().empty(); }, 6)) << address();
    EXPECT_TRUE(bindings().empty());
    for (const std::string &l : fields_of(at_client, "-e dhcp.option.dhcp")) EXPECT_NE(l, "2") << "an OFFER came";
}

TEST_F(DhcpSnoopNetns, ArpInspectionPassesOnlyTheBoundAddress)
{
    ASSERT_TRUE(serve(*server_, "dnsmasq", 100));
    ask();
    std::string ip;
    ASSERT_TRUE(n_->until([&] { return !(ip = address()).empty(); }, 30)) << "no lease through the switch";
    ASSERT_TRUE(n_->until([&] { return bindings().size() == 1; }, 10));
    ASSERT_EQ(vlan_on(KR_OP_DHCPS_ENABLE_DAI_VLAN, kVlan), 0);
    ASSERT_EQ(port_setting(KR_OP_DHCPS_SET_DAI_TRUST_STATE, 0, {client_->ltl}), 0);
    ASSERT_EQ(sh("ip netns exec " + server_->ns + " ip neigh flush dev eth0"), 0);
    // arping binds to its sender address; one the client does not hold needs this.
    ASSERT_EQ(sh("ip netns exec " + client_->ns + " sysctl -w net.ipv4.ip_nonlocal_bind=1"), 0);

    auto arping = [&](const std::string &source) {
        return sh("ip netns exec " + client_->ns + " arping -q -c 2 -w 4 -I eth0 " +
                  (source.empty() ? "" : "-s " + source + " ") + server_->ip) == 0;
    };
    EXPECT_TRUE(arping("")) << "from the bound address";
    const std::string passed = keltar("show dai stats");
    EXPECT_GE(counter(passed, "ARP Req Forwarded  = "), 1) << passed;
    EXPECT_EQ(counter(passed, "ARP Req Dropped    = "), 0) << passed;

    EXPECT_FALSE(arping("10.214.0.77")) << "a sender address not bound to the client";
    const std::string dropped = keltar("show dai stats");
    EXPECT_GE(counter(dropped, "ARP Req Dropped    = "), 1) << dropped;
    EXPECT_GE(counter(dropped, "DHCP Drops         = "), 1) << dropped;

    // With the three validations on, scapy's frames from the bound sender:
    // one sound reply passes; a forged source MAC and the bad targets die
    // before the server, each on its own counter.
    if (!frame_tools()) GTEST_SKIP() << "python3-scapy, tcpdump or tshark is not installed";
    Bytes validate(12);
    for (int i = 0; i < 3; i++) kr_put_le32(&validate[4 * i], 1);
    ASSERT_EQ(send(KR_OP_DHCPS_DAI_SET_VALIDATE_ON, validate), 0);
    struct Case {
        const char *name, *frame, *counter;
    };
    const std::string c = client_->mac, s = server_->mac;
    const std::string arp = "ARP(hwsrc='" + c + "', psrc='" + ip + "', ";
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"Ether(src='02:00:00:0e:0e:01', dst='ff:ff:ff:ff:ff:ff')/" + arp + "op=1, pdst='" + server_->ip + "')",
         "SMAC Fails-ARP Req = "},
        {"Ether(src='" + c + "', dst='" + s + "')/" + arp + "op=2, hwdst='02:00:00:0e:0e:02', pdst='" + server_->ip +
             "')",
         "DMAC Fails-ARP Res = "},
        {"Ether(src='" + c + "', dst='" + s + "')/" + arp + "op=2, hwdst='" + s + "', pdst='255.255.255.255')",
         "IP Fails-ARP Res   = "},
    };
    const std::string sound = "Ether(src='" + c + "', dst='" + s + "')/" + arp + "op=2, hwdst='" + s +
                              "', pdst='" + server_->ip + "')";
    // The sound reply goes last: once the server has it, the others had come.
    std::string frames = "sendp([";
    for (const auto &b : bad) frames += b.first + ", ";
    frames += sound + "], iface='eth0')\n";
    const std::string before = keltar("show dai stats");
    krtest::ns_capture cap(*n_, *server_, "arp");
    ASSERT_TRUE(cap.listening()) << cap.report();
    ASSERT_TRUE(scapy(*client_, frames));
    // What reached the server: Ethernet source, opcode, target MAC and address.
    const std::string fields = "-e eth.src -e arp.opcode -e arp.dst.hw_mac -e arp.dst.proto_ipv4";
    const std::string sound_line = c + "|2|" + s + "|" + server_->ip;
    std::vector<std::string> seen;
    EXPECT_TRUE(n_->until([&] {
        seen = fields_of(cap, fields);
        return std::find(seen.begin(), seen.end(), sound_line) != seen.end();
    }, 10)) << "the sound reply";
    for (const std::string &l : seen) {
        EXPECT_EQ(l.find("02:00:00:0e:0e:0"), std::string::npos) << l;
        EXPECT_EQ(l.find("255.255.255.255"), std::string::npos) << l;
    }
    const std::string after = keltar("show dai stats");
    for (const auto &b : bad)
        EXPECT_EQ(counter(after, b.second), counter(before, b.second) + 1) << b.second << "\n" << after;
    EXPECT_EQ(counter(after, "ARP Req Dropped    = "), counter(before, "ARP Req Dropped    = ") + 1) << after;
    EXPECT_EQ(counter(after, "ARP Res Dropped    = "), counter(before, "ARP Res Dropped    = ") + 2) << after;
    EXPECT_GE(counter(after, "ARP Res Forwarded  = "), counter(before, "ARP Res Forwarded  = ") + 1) << after;
}

// With source guard on the client's port, ping from its bound address
// passes; scapy's IPv4 from an address the port holds no binding for dies.
TEST_F(DhcpSnoopNetns, SourceGuardPassesOnlyTheBoundSource)
{
    if (!frame_tools()) GTEST_SKIP() << "python3-scapy, tcpdump or tshark is not installed";
    const std::string ip = leased();
    ASSERT_FALSE(ip.empty());
    ASSERT_EQ(port_setting(KR_OP_DHCPS_ENABLE_IPSG_INTF, 1, {client_->ltl}), 0);
    krtest::ns_capture cap(*n_, *server_, "icmp");
    ASSERT_TRUE(cap.listening()) << cap.report();
    EXPECT_EQ(sh("ip netns exec " + client_->ns + " ping -c 2 -W 2 -i 0.3 " + server_->ip), 0) << "from " << ip;
    ASSERT_TRUE(scapy(*client_, "sendp([Ether(src='" + client_->mac + "', dst='" + server_->mac + "')/IP(src=s, dst='" +
                                    server_->ip + "')/ICMP(id=0x5a5a) for s in ('10.214.0.99', '" + ip +
                                    "')], iface='eth0')\n"));
    // The scapy frame from the bound address goes last and marks the end.
    std::vector<std::string> seen;
    EXPECT_TRUE(n_->until([&] {
        seen = fields_of(cap, "-e ip.src -e icmp.type -e icmp.ident");
        return std::find(seen.begin(), seen.end(), ip + "|8|23130") != seen.end();
    }, 10)) << "the bound source's frame";
    int echo_from_bound = 0;
    for (const std::string &f : seen) {
        EXPECT_NE(f.substr(0, f.find('|')), "10.214.0.99") << f;
        echo_from_bound += f.rfind(ip + "|8|", 0) == 0;
    }
    EXPECT_EQ(echo_from_bound, 3) << "two pings and the bound scapy frame";
}

// DHCP above the port's rate shuts the port: notification 10 reaches the
// agent's side of device 0 naming the port and the cause, and the port's
// frames no longer pass.
TEST_F(DhcpSnoopNetns, ABurstAboveThePortsRateShutsThePort)
{
    if (!have_scapy()) GTEST_SKIP() << "python3-scapy is not installed";
    ASSERT_TRUE(n_->acknowledged(*client_));
    // The test takes the agent's place on device 0, which has one reader.
    n_->host().stop_agent();
    const int agent = vmkdev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR);
    ASSERT_GE(agent, 0) << "the agent's side of device 0";
    struct closer {
        int fd;
        ~closer() { vmkdev_close(fd); }
    } close_agent{agent};
    ASSERT_EQ(sh("ip netns exec " + client_->ns + " ip addr add " + client_->ip + "/24 dev eth0"), 0);
    ASSERT_EQ(sh("ip netns exec " + client_->ns + " ping -c 1 -W 2 " + server_->ip), 0) << "before the burst";
    ASSERT_EQ(port_setting(KR_OP_DHCPS_SET_DHCP_RATE_LIMIT, 5, {client_->ltl}), 0);
    // The bucket holds five; the host's clock stands, so it does not refill.
    ASSERT_TRUE(scapy(*client_, "sendp([Ether(src='" + client_->mac + "', dst='ff:ff:ff:ff:ff:ff')/"
                                "IP(src='0.0.0.0', dst='255.255.255.255')/UDP(sport=68, dport=67)/"
                                "BOOTP(chaddr=mac2str('" + client_->mac + "'), xid=i)/"
                                "DHCP(options=[('message-type', 'discover'), 'end']) for i in range(20)], "
                                "iface='eth0')\n"));
    const Bytes shut = await_notification(agent, kPortShut);
    ASSERT_EQ(shut.size(), 8u) << "no port shut reached the agent";
    EXPECT_EQ(kr_get_le32(&shut[0]), client_->ifindex);
    EXPECT_EQ(kr_get_le32(&shut[4]), kCauseDhcpRate);
    // The port is blocked: the server no longer answers.
    EXPECT_NE(sh("ip netns exec " + client_->ns + " ping -c 2 -W 1 -i 0.3 " + server_->ip), 0) << "through a shut port";
}

// With option 82 on for the switch, the client's requests reach the server
// with the circuit id "Vethernet N" of the client's port (80 bytes) and the
// remote id of the supervisor's MAC as text (20 bytes), their checksums
// sound; dnsmasq offers only to that circuit id, and the OFFER reaches the
// client without the option.
TEST_F(DhcpSnoopNetns, OptionEightyTwoNamesTheClientsPortToTheServer)
{
    if (!capture_tools()) GTEST_SKIP() << "tcpdump or tshark is not installed";
    ASSERT_TRUE(n_->acknowledged(*client_));
    Bytes on{1};
    ASSERT_EQ(send(KR_OP_DHCPS_ENABLE_GLOBAL_OPT82, on), 0);
    uint8_t sup_mac[6] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_GET_CARD_PRI_DOV_MAC, 0, KR_DPA_COPY_OUT, sup_mac, sizeof sup_mac, nullptr),
              0);
    char remote[18];
    snprintf(remote, sizeof remote, "%02x:%02x:%02x:%02x:%02x:%02x", sup_mac[0], sup_mac[1], sup_mac[2], sup_mac[3],
             sup_mac[4], sup_mac[5]);
    const std::string circuit = "Vethernet " + std::to_string(((client_->ifindex >> 4) & 0xFFFFF) + 1);
    const std::string circuit_hex = hex(circuit, 80), remote_hex = hex(remote, 20);

    // dnsmasq's only range is for that circuit id, given as its 80 bytes.
    std::string colons;
    for (size_t i = 0; i < circuit_hex.size(); i += 2) colons += (i ? ":" : "") + circuit_hex.substr(i, 2);
    krtest::ns_capture at_server(*n_, *server_, "udp port 67 or udp port 68");
    krtest::ns_capture at_client(*n_, *client_, "udp port 67 or udp port 68");
    ASSERT_TRUE(at_server.listening() && at_client.listening()) << at_server.report() << at_client.report();
    ASSERT_EQ(sh("ip netns exec " + server_->ns + " /usr/sbin/dnsmasq --port=0 --no-ping --interface=eth0 " +
                 "--bind-interfaces --dhcp-authoritative --dhcp-circuitid=set:vport," + colons +
                 " --dhcp-range=tag:vport,10.214.0.100,10.214.0.150,255.255.255.0," + std::to_string(kLease) +
                 " --log-dhcp --log-facility=" + dir_ + "/dnsmasq.log --dhcp-leasefile=" + dir_ +
                 "/dnsmasq.leases --pid-file=" + dir_ + "/dnsmasq.pid"),
              0);
    ask();
    std::string ip;
    ASSERT_TRUE(n_->until([&] { return !(ip = address()).empty(); }, 30)) << "no lease for the circuit id\n"
        << krtest::read_file(dir_ + "/dnsmasq.log") << keltar("show dhcps stats");

    // tshark: message type, IPv4 and UDP checksum status (1 good), circuit and remote id.
    const std::string fields = "-e dhcp.option.dhcp -e ip.checksum.status -e udp.checksum.status "
                               "-e dhcp.option.agent_information_option.agent_circuit_id "
                               "-e dhcp.option.agent_information_option.agent_remote_id";
    const std::string with82 = "|1|1|" + circuit_hex + "|" + remote_hex;
    std::vector<std::string> server_side;
    EXPECT_TRUE(n_->until([&] {
        server_side = fields_of(at_server, fields);
        return std::find(server_side.begin(), server_side.end(), "3" + with82) != server_side.end();
    }, 5)) << "the REQUEST with option 82 at the server";
    std::string all;
    for (const std::string &l : server_side) all += l + "\n";
    EXPECT_NE(std::find(server_side.begin(), server_side.end(), "1" + with82), server_side.end()) << all;
    std::vector<std::string> client_side;
    EXPECT_TRUE(n_->until([&] {
        client_side = fields_of(at_client, fields);
        return std::find(client_side.begin(), client_side.end(), "2|1|1||") != client_side.end();
    }, 5)) << "the OFFER without option 82 at the client";
    // Every OFFER the client sees is without it.
    for (const std::string &l : client_side) {
        if (l.rfind("2|", 0) != 0) continue;
        EXPECT_EQ(l, "2|1|1||");
    }
}

}  // namespace
