// A segment that spans two running hosts, each with its own vmkhost, corvald
// and supervisor test peer: on each a vmknic made an encapsulation interface
// on VLAN 10, an uplink on VLAN 10 and a virtual machine in the segment
// bridge domain, whose VTEP list names the other host's vmknic. The uplinks'
// namespaces are bridged to one link between them, the underlay. The second
// host runs in a child process (a host's client channel and its namespace
// names are one per process) and takes its orders over a pipe. Head-end
// replicated and flooded to a multicast group, the machines ping, each host
// learns the far machine's MAC against the far VTEP, a capture on the
// underlay reads in tshark as VXLAN of our segment in every frame, and a
// ping with DF clear near twice the inner MTU crosses in inner fragments.
// The machines talk IPv6 too: a ping, and TCP both ways with their
// offloads on (the switch completes their checksums and cuts their large
// packets as for IPv4), then with their links at 1500 bytes, where the
// sender learns the overlay's MTU from the answers to packets too big.
// All of it twice: with uplinks whose cards do not segment inside VXLAN (the
// switch cuts the machines' large packets into the underlay's frames), and
// with cards that do, where the large packets cross the underlay whole: the
// sending uplink hands them over so, the receiving host decapsulates them
// whole, and no frame on the underlay is one a wire would carry.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "host_pair.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "ns_capture.h"
#include "overlay_host_util.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using overlay_test::channel;
using overlay_test::host_order;
using overlay_test::remote_of;
using overlay_test::segment_flooding;
using overlay_test::sh;
using overlay_test::trimmed;
using overlay_test::vtep;

constexpr uint32_t OP_VTEP_ADD = 720;
constexpr uint32_t INNER_MTU = 1450;
const char *const GROUP = "239.1.77.6";

// One host's side: uplink, vmknic and machine, the segment replicating head
// end. The vmknic comes before the machine or after it, so that the two
// hosts' ports (named by their order in each host) have different addresses.
struct side {
    ns_port *up = nullptr, *vmk = nullptr, *vm = nullptr;
    uint32_t seg = 0;
    std::string vm_mac;
    std::string why;   // what failed, "" when the side is up
};

side set_up(netns_ports &n, bool vmknic_first, const std::string &vm_ip, const std::string &vm_ip6, bool card)
{
    side s;
    auto fail = [&](const std::string &w) {
        s.why = w;
        return s;
    };
    if (!n.ready() || !n.start()) return fail("the host did not start: " + n.host().agent_log());
    if (std::string why = overlay_test::underlay_uplink(n, s.up, card); !why.empty()) return fail(why);
    auto add_vmk = [&] {
        s.vmk = &n.add_vmknic(1);
        return overlay_test::encap_vmknic(n, *s.vmk);
    };
    auto add_vm = [&] {
        s.vm = &n.add_vnic();
        return n.acknowledged(*s.vm) && n.segment(*s.vm);
    };
    if (vmknic_first ? !(add_vmk() && add_vm()) : !(add_vm() && add_vmk()))
        return fail("the vmknic or the machine: " + n.host().agent_messages());
    if ((s.seg = overlay_test::replicating_segment()) == 0) return fail("the segment");
    auto vm_sh = [&](const std::string &cmd) { return sh("ip netns exec " + s.vm->ns + " " + cmd) == 0; };
    // The machine's link takes what the overlay carries.
    if (!vm_sh("ip link set eth0 mtu " + std::to_string(INNER_MTU)) || !vm_sh("ip addr add " + vm_ip + "/24 dev eth0") ||
        !vm_sh("ip addr add " + vm_ip6 + "/64 dev eth0 nodad"))
        return fail("the machine's address");
    s.vm_mac = trimmed(krtest::run("ip netns exec " + s.vm->ns + " cat /sys/class/net/eth0/address"));
    if (std::string why = overlay_test::underlay_bridge(*s.up); !why.empty()) return fail(why);
    return s;
}

// 'text' on one line, for the channel.
std::string one_line(std::string text)
{
    for (char &c : text)
        if (c == '\n') c = ' ';
    return text;
}

// The second host, in the child: set up, then one order a line until the
// parent says "done" or goes.
//   vtep IP         the far VTEP in the segment's list
//   flood GROUP     segment_flooding (0: head-end replication)
//   learnt MAC      the VTEP the MAC table holds the MAC behind
//   uplink          the uplink's port show
int second_host(channel c, bool card)
{
    netns_ports n("vxpb");
    side s = set_up(n, false, "10.214.78.2", "fd14:78::2", card);
    if (!s.why.empty()) {
        c.say("fail " + s.why);
        return 1;
    }
    c.say("ready " + s.up->ns + " " + s.vmk->ip + " " + s.vm->ns + " " + s.vm_mac);
    for (;;) {
        // The supervisor stays heard while the orders are awaited.
        n.until([&] { return c.readable(); }, 1);
        if (!c.readable()) continue;
        std::string l;
        if (!c.line(l) || l == "done") return 0;
        std::istringstream in(l);
        std::string what, arg;
        in >> what >> arg;
        if (what == "vtep") c.say(vtep(OP_VTEP_ADD, s.seg, host_order(arg)) ? "ok" : "fail");
        else if (what == "flood") c.say(segment_flooding(s.seg, (uint32_t)std::stoul(arg)) ? "ok" : "fail");
        else if (what == "learnt") c.say(std::to_string(remote_of(s.seg, arg)));
        else if (what == "uplink") c.say(one_line(n.host().host().ctl("port show " + s.up->name)));
        else c.say("fail unknown order " + l);
    }
}

// A counter of a port show, -1 without it.
long long counter(const std::string &show, const std::string &name)
{
    const std::string key = name + "=";
    for (size_t at = 0; (at = show.find(key, at)) != std::string::npos; at += key.size())
        if (at == 0 || show[at - 1] == '\n' || show[at - 1] == ' ') return atoll(show.c_str() + at + key.size());
    return -1;
}

// The param: whether the uplinks' cards segment inside VXLAN.
class VxlanHostPair : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("command -v bridge") != 0) GTEST_SKIP() << "needs bridge (apt-get install -y iproute2)";
    }
};

TEST_P(VxlanHostPair, MachinesOnTwoHostsTalk)
{
    const bool card = GetParam();
    overlay_test::child_host b([card](channel c) { return second_host(c, card); });
    ASSERT_TRUE(b.started());

    netns_ports n("vxpa");
    side a = set_up(n, true, "10.214.78.1", "fd14:78::1", card);
    ASSERT_EQ(a.why, "");
    // The second host's answer, the exchange on this one kept going meanwhile.
    auto ask = [&](const std::string &order) { return b.ask(order, &n); };
    std::istringstream ready(ask(""));
    std::string word, b_up_ns, b_vmk_ip, b_vm_ns, b_vm_mac;
    ready >> word >> b_up_ns >> b_vmk_ip >> b_vm_ns >> b_vm_mac;
    ASSERT_EQ(word, "ready") << ready.str();

    // The underlay: one link between the two bridges.
    ASSERT_TRUE(overlay_test::join_underlays(a.up->ns, b_up_ns, "krvu" + std::to_string(getpid())));
    ASSERT_TRUE(vtep(OP_VTEP_ADD, a.seg, host_order(b_vmk_ip)));
    ASSERT_EQ(ask("vtep " + a.vmk->ip), "ok");

    auto vm_sh = [&](const std::string &cmd) { return sh("ip netns exec " + a.vm->ns + " " + cmd) == 0; };
    const std::string far_vm = "10.214.78.2", far_vm6 = "fd14:78::2";
    const bool iperf3 = sh("command -v iperf3") == 0;
    if (!iperf3) std::cout << "iperf3 is not installed (apt-get install -y iperf3): the IPv6 TCP step skipped\n";
    const std::string up_a0 = n.host().host().ctl("port show " + a.up->name), up_b0 = ask("uplink");
    for (uint32_t group : {0u, host_order(GROUP)}) {
        const std::string base = group == 0 ? "pair head-end replication" : "pair multicast group";
        const std::string cutting = card ? "" : ", the switch cutting", mode = base + cutting;
        SCOPED_TRACE(mode);
        ASSERT_TRUE(segment_flooding(a.seg, group));
        ASSERT_EQ(ask("flood " + std::to_string(group)), "ok");
        vm_sh("ip neigh flush all");
        sh("ip netns exec " + b_vm_ns + " ip neigh flush all");
        const bool answered = n.until([&] { return vm_sh("ping -c 1 -W 1 " + far_vm); }, 30);
        EXPECT_TRUE(answered) << krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR +
                                             " show vxlan-stats 2>&1");
        if (!answered) continue;
        // Each host holds the far machine's MAC behind the far VTEP.
        EXPECT_EQ(remote_of(a.seg, b_vm_mac), host_order(b_vmk_ip));
        EXPECT_EQ(ask("learnt " + a.vm_mac), std::to_string(host_order(a.vmk->ip)));

        overlay_test::iperf(n, a.vm->ns, b_vm_ns, far_vm, mode);

        EXPECT_TRUE(n.until([&] { return vm_sh("ping -c 1 -W 1 " + far_vm6); }, 10)) << "IPv6 ping";
        if (iperf3) {
            EXPECT_EQ(overlay_test::tcp_both_ways(n, a.vm->ns, b_vm_ns, far_vm6), "")
                << krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " show vxlan-stats ltl " +
                               std::to_string(a.vm->ltl) + " 2>&1");
            overlay_test::iperf(n, a.vm->ns, b_vm_ns, far_vm6, base + " over IPv6" + cutting);
        }

        const bool tshark = sh("command -v tshark") == 0 && sh("command -v tcpdump") == 0;
        std::unique_ptr<krtest::ns_capture> cap;
        if (tshark)
            cap = std::make_unique<krtest::ns_capture>(n, *a.up, "ip and not igmp",
                                                       std::vector<std::string>{"--immediate-mode"});
        vm_sh("ip neigh flush all");
        const int big = 2 * (int)INNER_MTU - 100;
        EXPECT_TRUE(n.until([&] { return vm_sh("ping -c 1 -W 1 -M dont -s " + std::to_string(big) + " " + far_vm); },
                            10));
        if (!tshark) continue;
        n.until([] { return false; }, 1);
        cap->stop();
        const std::string vnis = krtest::run("tshark -r " + cap->file() +
                                             " -d udp.port==8472,vxlan -T fields -e frame.number -e vxlan.vni 2>/dev/null");
        size_t frames = 0;
        for (const std::string &l : krtest::lines(vnis)) {
            frames++;
            EXPECT_EQ(l.substr(l.find('\t') + 1), std::to_string(netns_ports::SEGMENT_ID)) << "frame " << l;
        }
        EXPECT_GE(frames, 4u) << vnis << cap->report();
        const std::string frags = krtest::run("tshark -r " + cap->file() +
                                              " -d udp.port==8472,vxlan -Y 'vxlan && ip.flags.mf == 1' 2>/dev/null");
        EXPECT_FALSE(krtest::lines(frags).empty()) << "a first fragment inside the tunnel";
        const std::string to_group = krtest::run("tshark -r " + cap->file() + " -d udp.port==8472,vxlan -Y 'vxlan && ip.dst == " +
                                                 GROUP + "' 2>/dev/null");
        EXPECT_EQ(krtest::lines(to_group).empty(), group == 0) << "the broadcast to the group:\n" << to_group;
    }

    // Who cut the machines' large packets: the switch without the cards'
    // offload; with it none was cut on the way, each crossed the underlay
    // whole (the receiving uplink took frames longer than its MTU).
    const std::string up_a = n.host().host().ctl("port show " + a.up->name), up_b = ask("uplink");
    auto grew = [](const std::string &before, const std::string &after, const char *name) {
        return counter(after, name) - counter(before, name);
    };
    EXPECT_EQ(grew(up_a0, up_a, "tx_nic_cut"), 0) << up_a;
    const long long frames = grew(up_b0, up_b, "rx_frames"), bytes = grew(up_b0, up_b, "rx_bytes");
    ASSERT_GT(frames, 0) << up_b;
    if (card) {
        EXPECT_GT(grew(up_a0, up_a, "tx_nic_whole"), 0) << up_a;
        EXPECT_GT(bytes / frames, 1514) << "the receiving uplink took frames a wire carries:\n" << up_b;
    } else {
        EXPECT_EQ(grew(up_a0, up_a, "tx_nic_whole"), 0) << up_a;
        EXPECT_LT(bytes / frames, 1514) << up_b;
    }

    // With both machines' links at Linux's 1500 bytes their full-sized
    // packets no longer fit the overlay: IPv4's are answered with
    // fragmentation needed, IPv6's (which no hop fragments) with packet too
    // big, and TCP crosses both ways over either.
    for (const std::string &ns : {a.vm->ns, b_vm_ns}) ASSERT_EQ(sh("ip netns exec " + ns + " ip link set eth0 mtu 1500"), 0);
    const std::string too_big =
        krtest::run("ip netns exec " + a.vm->ns + " ping -c 2 -i 0.3 -W 1 -M do -s 1452 " + far_vm6 + " 2>&1");
    EXPECT_NE(too_big.find("mtu=" + std::to_string(INNER_MTU)), std::string::npos) << too_big;
    if (!iperf3) return;
    for (const std::string &ip : {far_vm, far_vm6}) {
        EXPECT_EQ(overlay_test::tcp_both_ways(n, a.vm->ns, b_vm_ns, ip), "") << "machines at MTU 1500";
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, VxlanHostPair, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "TheCardsSegment" : "TheSwitchCuts";
                         });

}  // namespace
