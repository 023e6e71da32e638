// A segment that spans this host and a Linux vxlan device as the remote
// VTEP. The host: corvald and the supervisor test peer, a vmknic made an
// encapsulation interface on VLAN 10, an uplink on VLAN 10 and a virtual
// machine in the segment bridge domain, whose VTEP list names the Linux side.
// The uplink's namespace is the other host: vx0 (segment 6500, port 8472,
// local its own address) bridged to a veth whose far end, a namespace of its
// own, is the remote virtual machine. Per mode of the Linux device (a
// `remote`, head-end replication by static fdb entries with learning off,
// or a `group` that our segment floods to as well) the two machines ping;
// the Linux side learns our machine's MAC against our VTEP address, a
// capture on the underlay reads in tshark as VXLAN of our segment in every
// frame (broadcasts to the group, from both sides, only in the group's mode,
// where the far machine's own ping after its ARP entries went is answered
// too, and our machine's DHCP discover reaches dnsmasq there and leases),
// and a ping with DF clear near twice the inner MTU arrives in two inner
// fragments and is answered. Then a ping with DF set past the overlay
// MTU is answered with fragmentation needed, whose next-hop MTU the
// machine's stack caches and tracepath reports. All of it with an uplink
// whose card does not segment inside VXLAN (the switch cuts our machine's
// large packets) and with one that does (they leave whole, and the Linux
// device decapsulates them so).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "overlay_host_util.h"
#include "ns_capture.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using overlay_test::active_ip;
using overlay_test::host_order;
using overlay_test::remote_of;
using overlay_test::segment_flooding;
using overlay_test::u32_op;
using overlay_test::vtep;

constexpr uint32_t OP_SET_ADMIN_STATE = 30, OP_SET_PORT_MTU = 41, OP_SET_INTERFACE = 626;
constexpr uint32_t OP_VTEP_ADD = 720, OP_VTEP_REMOVE = 721, OP_SEGMENT_MODE = 722;
constexpr uint32_t INNER_MTU = 1450;
const char *const GROUP = "239.1.77.5";
const char *const VM_IP = "10.214.77.1", *const PEER_VM_IP = "10.214.77.2";

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// The remote host's side in the uplink's namespace, and its machine.
struct linux_peer {
    std::string ns, vm_ns, veth;
    ~linux_peer()
    {
        sh("ip netns del " + vm_ns);
        sh("ip netns exec " + ns + " ip link del vx0");
        sh("ip netns exec " + ns + " ip link del br0");
    }
    bool in(const std::string &cmd) const { return sh("ip netns exec " + ns + " " + cmd) == 0; }
    // vx0 with 'options' after its id, port and local address.
    bool vxlan(const std::string &local, const std::string &options) const
    {
        in("ip link del vx0");
        return in("ip link add vx0 type vxlan id " + std::to_string(netns_ports::SEGMENT_ID) +
                  " dstport 8472 local " + local + " dev eth0 " + options) &&
               in("ip link set vx0 mtu " + std::to_string(INNER_MTU)) && in("ip link set vx0 master br0") &&
               in("ip link set vx0 up");
    }
    std::string fdb() const
    {
        return krtest::run("ip netns exec " + ns + " bridge fdb show dev vx0 2>&1");
    }
};

// dhclient in 'client_ns' leases from dnsmasq in 'server_ns' (which serves
// the machines' /24 from its own address); skipped, with a line saying so,
// without the two.
template <typename Keltar>
void dhcp_through_the_group(const std::string &client_ns, const std::string &server_ns, Keltar keltar)
{
    if (sh("command -v dhclient") != 0 || sh("command -v dnsmasq") != 0) {
        std::cout << "dhclient or dnsmasq is not installed (apt-get install -y isc-dhcp-client dnsmasq): the DHCP step "
                     "skipped\n";
        return;
    }
    const std::string dir = "/tmp/krvx_dhcp_" + std::to_string(getpid());
    sh("rm -rf " + dir);
    ASSERT_EQ(sh("mkdir -p " + dir), 0);
    ASSERT_EQ(sh("ip netns exec " + server_ns + " dnsmasq --user=root --port=0 --interface=eth0 --bind-interfaces "
                 "--dhcp-range=10.214.77.100,10.214.77.150,255.255.255.0,1h --dhcp-authoritative --log-dhcp "
                 "--log-facility=" + dir + "/dnsmasq.log --pid-file=" + dir + "/dnsmasq.pid --dhcp-leasefile=" +
                 dir + "/dnsmasq.leases"),
              0);
    // -sf: the lease is written down, the machine's address left alone.
    const std::string client = krtest::run("ip netns exec " + client_ns + " timeout 40 dhclient -1 -v -sf /bin/true -lf " +
                                           dir + "/lease -pf " + dir + "/dhclient.pid eth0 2>&1");
    sh("kill $(cat " + dir + "/dhclient.pid)");
    sh("kill $(cat " + dir + "/dnsmasq.pid)");
    const std::string log = krtest::run("cat " + dir + "/dnsmasq.log");
    const std::string lease = krtest::run("cat " + dir + "/lease 2>&1");
    EXPECT_NE(log.find("DHCPDISCOVER(eth0)"), std::string::npos)
        << "the discover at the far machine:\n" << log << client << keltar("show vxlan-stats");
    EXPECT_NE(log.find("DHCPACK(eth0) 10.214.77.1"), std::string::npos) << log << client;
    EXPECT_NE(lease.find("fixed-address 10.214.77.1"), std::string::npos) << lease << client;
    sh("rm -rf " + dir);
}

// The param: whether the uplink's card segments inside VXLAN.
class VxlanLinuxPeer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("command -v bridge") != 0) GTEST_SKIP() << "needs bridge (apt-get install -y iproute2)";
        const std::string probe = "krvxp" + std::to_string(getpid());
        if (sh("ip link add " + probe + " type vxlan id 1 dstport 8472") != 0)
            GTEST_SKIP() << "this kernel makes no vxlan device (modprobe vxlan)";
        sh("ip link del " + probe);
    }
};

TEST_P(VxlanLinuxPeer, MachinesOnBothSidesTalk)
{
    const bool card = GetParam();
    netns_ports n("vxl");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_log();
    ns_port &up = n.add_uplink(1);
    ASSERT_NE(up.ltl, 0u);
    const std::string set_uplink = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() +
                                               " access " + std::to_string(netns_ports::VLAN_A) + " " +
                                               std::to_string(up.ltl) + " 2>&1");
    ASSERT_NE(set_uplink.find("ltl " + std::to_string(up.ltl)), std::string::npos) << set_uplink;
    ASSERT_TRUE(netns_ports::forward_vlans(up));
    ASSERT_TRUE(u32_op(OP_SET_ADMIN_STATE, up.ltl, 1));
    ASSERT_TRUE(u32_op(OP_SET_PORT_MTU, up.ltl, 1500));
    if (card) {
        ASSERT_EQ(overlay_test::card_segments(n, up), "");
    }

    ns_port &vmk = n.add_vmknic(1);
    ASSERT_TRUE(n.acknowledged(vmk));
    ASSERT_TRUE(n.access(vmk, netns_ports::VLAN_A));
    ASSERT_TRUE(u32_op(OP_SET_INTERFACE, vmk.ltl, 1));
    ASSERT_TRUE(n.until([&] { return active_ip(vmk.ltl) == host_order(vmk.ip); }, 20)) << n.host().agent_log();

    ns_port &vm = n.add_vnic();
    ASSERT_TRUE(n.acknowledged(vm));
    ASSERT_TRUE(n.segment(vm)) << n.host().agent_messages();
    const uint32_t seg = netns_ports::hwbd_of_swbd(netns_ports::SEGMENT_SWBD);
    ASSERT_NE(seg, 0u);
    uint8_t replicate = 1;
    ASSERT_EQ(kr_dpa_call_indirect1(OP_SEGMENT_MODE, seg, KR_DPA_COPY_IN, &replicate, 1, nullptr), 0);
    ASSERT_TRUE(vtep(OP_VTEP_ADD, seg, host_order(up.ip)));
    auto vm_sh = [&](const std::string &cmd) { return sh("ip netns exec " + vm.ns + " " + cmd) == 0; };
    ASSERT_TRUE(vm_sh("ip link set eth0 mtu " + std::to_string(INNER_MTU)));
    ASSERT_TRUE(vm_sh(std::string("ip addr add ") + VM_IP + "/24 dev eth0"));
    std::string vm_mac = krtest::run("ip netns exec " + vm.ns + " cat /sys/class/net/eth0/address");
    while (!vm_mac.empty() && (vm_mac.back() == '\n' || vm_mac.back() == ' ')) vm_mac.pop_back();
    auto keltar = [&](const std::string &what) {
        return krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " " + what + " 2>&1");
    };

    linux_peer peer{up.ns, up.ns + "r", "krvxr" + std::to_string(getpid())};
    ASSERT_TRUE(peer.in("ip link add br0 type bridge") && peer.in("ip link set br0 up"));
    ASSERT_EQ(sh("ip netns add " + peer.vm_ns), 0);
    ASSERT_TRUE(peer.in("ip link add " + peer.veth + " type veth peer name eth0 netns " + peer.vm_ns));
    ASSERT_TRUE(peer.in("ip link set " + peer.veth + " master br0") && peer.in("ip link set " + peer.veth + " up"));
    auto pvm = [&](const std::string &cmd) { return sh("ip netns exec " + peer.vm_ns + " " + cmd) == 0; };
    ASSERT_TRUE(pvm("ip link set eth0 mtu " + std::to_string(INNER_MTU)) && pvm("ip link set lo up") &&
                pvm(std::string("ip addr add ") + PEER_VM_IP + "/24 dev eth0") && pvm("ip link set eth0 up"));

    std::string peer_mac = krtest::run("ip netns exec " + peer.vm_ns + " cat /sys/class/net/eth0/address");
    while (!peer_mac.empty() && (peer_mac.back() == '\n' || peer_mac.back() == ' ')) peer_mac.pop_back();
    struct Mode {
        const char *name;
        std::string options;
        std::vector<std::string> fdb;   // bridge fdb append lines
        uint32_t group;                 // our segment floods to it, 0 replicates head-end
    } modes[] = {
        {"remote", "remote " + vmk.ip, {}, 0},
        {"head-end replication", "nolearning", {"00:00:00:00:00:00 dst " + vmk.ip, vm_mac + " dst " + vmk.ip}, 0},
        {"multicast group", std::string("group ") + GROUP, {}, host_order(GROUP)},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(segment_flooding(seg, m.group));
        ASSERT_TRUE(peer.vxlan(up.ip, m.options));
        for (const std::string &f : m.fdb) ASSERT_TRUE(peer.in("bridge fdb append " + f + " dev vx0")) << f;
        bool answered = n.until([&] { return vm_sh(std::string("ping -c 1 -W 1 ") + PEER_VM_IP); }, 30);
        EXPECT_TRUE(answered) << peer.fdb() << keltar("show port") << keltar("show vxlan-stats");
        if (!answered) continue;
        // Our machine's MAC is behind our VTEP on the Linux side.
        const std::string fdb = peer.fdb();
        EXPECT_NE(fdb.find(vm_mac + " dst " + vmk.ip), std::string::npos) << fdb;
        // And the remote machine's MAC is behind its VTEP in our table.
        EXPECT_EQ(remote_of(seg, peer_mac), host_order(up.ip)) << keltar("show l2 segment 6500");

        overlay_test::iperf(n, vm.ns, peer.vm_ns, PEER_VM_IP, std::string(m.name) + (card ? "" : ", the switch cutting"));

        // Every frame on the underlay is VXLAN of our segment, and a ping of
        // near twice the inner MTU crosses as two inner fragments.
        const bool tshark = sh("command -v tshark") == 0 && sh("command -v tcpdump") == 0;
        std::unique_ptr<krtest::ns_capture> cap;
        if (tshark)
            // The group joins are IGMP of their own.
            cap = std::make_unique<krtest::ns_capture>(n, up, "ip and not igmp",
                                                       std::vector<std::string>{"--immediate-mode"});
        // Our machine asks for the far one's address again: its broadcast
        // goes the mode's way.
        vm_sh("ip neigh flush all");
        const int big = 2 * (int)INNER_MTU - 100;
        EXPECT_TRUE(n.until([&] {
            return vm_sh("ping -c 1 -W 1 -M dont -s " + std::to_string(big) + " " + PEER_VM_IP);
        }, 10));
        // And the far machine asks for ours: in the group's mode the Linux
        // side floods its broadcast to the group, which our host takes.
        if (m.group != 0) {
            pvm("ip neigh flush all");
            EXPECT_TRUE(n.until([&] { return pvm(std::string("ping -c 1 -W 1 ") + VM_IP); }, 10))
                << keltar("show vxlan-stats");
            // Our machine's DHCP discover and request, IPv4 broadcasts, leave
            // to the group: dnsmasq on the far machine hears them and leases.
            dhcp_through_the_group(vm.ns, peer.vm_ns, keltar);
        }
        if (!tshark) continue;
        // The last frames reach the file before the capture ends.
        n.until([] { return false; }, 1);
        cap->stop();
        const std::string file = cap->file();
        const std::string vnis = krtest::run("tshark -r " + file +
                                             " -d udp.port==8472,vxlan -T fields -e frame.number -e vxlan.vni 2>/dev/null");
        size_t frames = 0;
        for (const std::string &l : krtest::lines(vnis)) {
            if (l.empty()) continue;
            frames++;
            EXPECT_EQ(l.substr(l.find('\t') + 1), std::to_string(netns_ports::SEGMENT_ID)) << "frame " << l;
        }
        // Two inner fragments each way at least.
        EXPECT_GE(frames, 4u) << vnis << cap->report();
        const std::string frags = krtest::run("tshark -r " + file +
                                              " -d udp.port==8472,vxlan -Y 'vxlan && ip.flags.mf == 1' 2>/dev/null");
        EXPECT_FALSE(krtest::lines(frags).empty()) << "a first fragment inside the tunnel";
        const std::string to_group = krtest::run("tshark -r " + file + " -d udp.port==8472,vxlan -Y 'vxlan && ip.dst == " +
                                                 GROUP + "' 2>/dev/null");
        EXPECT_EQ(krtest::lines(to_group).empty(), m.group == 0) << "the broadcast to the group:\n" << to_group;
        // Both sides flood to the group in its mode.
        for (const std::string &from : {vmk.ip, up.ip}) {
            const std::string sent = krtest::run("tshark -r " + file + " -d udp.port==8472,vxlan -Y 'vxlan && ip.src == " +
                                                 from + " && ip.dst == " + GROUP + "' 2>/dev/null");
            EXPECT_EQ(krtest::lines(sent).empty(), m.group == 0) << "to the group from " << from << ":\n" << sent;
        }
    }

    // A ping with DF set past the overlay MTU, from a machine whose own
    // link takes 1500 bytes, is answered with fragmentation needed and a
    // next-hop MTU of 1450: the machine's stack caches that path MTU, and
    // tracepath finds it.
    ASSERT_TRUE(vm_sh("ip link set eth0 mtu 1500"));
    const std::string too_big =
        krtest::run("ip netns exec " + vm.ns + " ping -c 2 -i 0.3 -W 1 -M do -s 1472 " + PEER_VM_IP + " 2>&1");
    EXPECT_NE(too_big.find("mtu = " + std::to_string(INNER_MTU)), std::string::npos)
        << too_big << keltar("show vxlan-stats");
    const std::string route = krtest::run("ip netns exec " + vm.ns + " ip route get " + PEER_VM_IP + " 2>&1");
    EXPECT_NE(route.find("mtu " + std::to_string(INNER_MTU)), std::string::npos) << route;
    // The answer entered the switch beside our interface: its tunnel still carries a ping that fits.
    const std::string fits = krtest::run("ip netns exec " + vm.ns + " ping -c 3 -i 0.3 -W 1 -M do -s " +
                                         std::to_string(INNER_MTU - 28) + " " + PEER_VM_IP + " 2>&1");
    EXPECT_NE(fits.find(" 0% packet loss"), std::string::npos) << "a ping that fits the path MTU:\n" << fits;
    if (sh("command -v tracepath") == 0) {
        const std::string trace =
            krtest::run("ip netns exec " + vm.ns + " tracepath -n -m 3 " + PEER_VM_IP + " 2>&1");
        EXPECT_NE(trace.find("pmtu " + std::to_string(INNER_MTU)), std::string::npos) << trace;
    } else {
        std::cout << "tracepath is not installed (apt-get install -y iputils-tracepath): its step skipped\n";
    }
    EXPECT_TRUE(vtep(OP_VTEP_REMOVE, seg, host_order(up.ip)));
}

INSTANTIATE_TEST_SUITE_P(Cards, VxlanLinuxPeer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "TheCardSegments" : "TheSwitchCuts";
                         });

}  // namespace
