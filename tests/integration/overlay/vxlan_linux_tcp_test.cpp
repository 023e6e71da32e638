// TCP from a Linux vxlan device into the switch, over IPv4 and IPv6 inside
// the segment. The Linux side (vx0 in the uplink's namespace, its machine
// behind a bridge) sends its TCP segments as the kernel makes them: large
// TCP packets inside VXLAN, handed to the uplink's AF_PACKET backend whole
// with a virtio-net header whose checksum start names the inner TCP header.
// The transfer into our machine completes in good time; the uplink's backend
// drops none of the kernel's frames (rx_dropped, rx_bad_vnet) and takes them
// whole (far fewer than a wire's frames), the switch decapsulates them
// whole, our machine's stack finds no bad checksum, and the frames the data
// path handed on match those it decapsulated; every frame
// the uplink took is decapsulated or counted where a worker's ring refused
// its list ("show sched debug", transmit packets dropped), none lost without
// a count, and the rings refuse next to nothing: a flow's frames reach them
// as a list, not one list each. The rates, the Linux side's retransmits and
// the refusals are printed, for docs/performance.md.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "overlay_host_util.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using overlay_test::active_ip;
using overlay_test::host_order;
using overlay_test::u32_op;
using overlay_test::vtep;

constexpr uint32_t OP_SET_ADMIN_STATE = 30, OP_SET_PORT_MTU = 41, OP_SET_INTERFACE = 626;
constexpr uint32_t OP_VTEP_ADD = 720, OP_SEGMENT_MODE = 722;
constexpr uint32_t INNER_MTU = 1450;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

using counters = std::map<std::string, long long>;

// "name=value" lines of `port show`, under 'prefix'.
void add_port(counters &c, const std::string &prefix, const std::string &text)
{
    for (const std::string &l : krtest::lines(text)) {
        const size_t at = l.find('=');
        if (at == std::string::npos || at + 1 >= l.size() || !isdigit((unsigned char)l[at + 1])) continue;
        c[prefix + l.substr(0, at)] = atoll(l.c_str() + at + 1);
    }
}

// nstat's absolute counters of namespace 'ns', under 'prefix'.
void add_nstat(counters &c, const std::string &prefix, const std::string &ns)
{
    for (const std::string &l : krtest::lines(krtest::run("ip netns exec " + ns + " nstat -asz 2>/dev/null"))) {
        std::istringstream in(l);
        std::string k;
        long long v;
        if (in >> k >> v) c[prefix + k] = v;
    }
}

// The sum of the workers' "queue full" of `show vxlan threads`.
long long ring_refusals(const std::string &threads)
{
    long long sum = 0;
    for (const std::string &l : krtest::lines(threads))
        if (size_t at = l.find("queue full: "); at != std::string::npos) sum += atoll(l.c_str() + at + 12);
    return sum;
}

// The unicast decapsulations of the first LTL `show vxlan-stats` lists.
long long decaps(const std::string &stats)
{
    for (const std::string &l : krtest::lines(stats)) {
        std::istringstream in(l);
        long long ltl, enc, menc, dec;
        if (in >> ltl >> enc >> menc >> dec) return dec;
    }
    return -1;
}

// "Transmit packets dropped" of `show sched debug`: the frames of the lists
// a transmit function did not take, the workers' rings among them.
long long tx_dropped(const std::string &stats)
{
    for (const std::string &l : krtest::lines(stats))
        if (l.rfind("Transmit packets dropped:", 0) == 0) return atoll(l.c_str() + 25);
    return -1;
}

long long delta(counters &a, counters &b, const std::string &k) { return b[k] - a[k]; }

}  // namespace

TEST(VxlanLinuxTcp, IntoTheSwitchFromLinuxVxlan)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    for (const char *tool : {"iperf3", "nstat", "bridge"})
        if (sh(std::string("command -v ") + tool) != 0) GTEST_SKIP() << "needs " << tool << " (apt-get install -y iperf3 iproute2)";
    const std::string probe = "krvxt" + std::to_string(getpid());
    if (sh("ip link add " + probe + " type vxlan id 1 dstport 8472") != 0)
        GTEST_SKIP() << "this kernel makes no vxlan device (modprobe vxlan)";
    sh("ip link del " + probe);

    netns_ports n("vxt");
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
    ns_port &vmk = n.add_vmknic(1);
    ASSERT_TRUE(n.acknowledged(vmk));
    ASSERT_TRUE(n.access(vmk, netns_ports::VLAN_A));
    ASSERT_TRUE(u32_op(OP_SET_INTERFACE, vmk.ltl, 1));
    ASSERT_TRUE(n.until([&] { return active_ip(vmk.ltl) == host_order(vmk.ip); }, 20)) << n.host().agent_log();
    ns_port &vm = n.add_vnic();
    ASSERT_TRUE(n.acknowledged(vm));
    ASSERT_TRUE(n.segment(vm)) << n.host().agent_messages();
    const uint32_t seg = netns_ports::hwbd_of_swbd(netns_ports::SEGMENT_SWBD);
    uint8_t replicate = 1;
    ASSERT_EQ(kr_dpa_call_indirect1(OP_SEGMENT_MODE, seg, KR_DPA_COPY_IN, &replicate, 1, nullptr), 0);
    ASSERT_TRUE(vtep(OP_VTEP_ADD, seg, host_order(up.ip)));

    // The Linux host in the uplink's namespace, its machine behind br0.
    const std::string pns = up.ns + "r", pveth = "krvtr" + std::to_string(getpid() % 100000);
    struct cleanup {
        std::string ns;
        ~cleanup() { sh("ip netns del " + ns); }
    } gone{pns};
    auto vm_sh = [&](const std::string &c) { return sh("ip netns exec " + vm.ns + " " + c) == 0; };
    auto pin = [&](const std::string &c) { return sh("ip netns exec " + up.ns + " " + c) == 0; };
    auto pvm = [&](const std::string &c) { return sh("ip netns exec " + pns + " " + c) == 0; };
    ASSERT_TRUE(vm_sh("ip link set eth0 mtu " + std::to_string(INNER_MTU)));
    ASSERT_TRUE(vm_sh("ip addr add 10.214.79.1/24 dev eth0") && vm_sh("ip addr add fd14:79::1/64 dev eth0 nodad"));
    ASSERT_TRUE(pin("ip link add br0 type bridge") && pin("ip link set br0 up"));
    ASSERT_EQ(sh("ip netns add " + pns), 0);
    ASSERT_TRUE(pin("ip link add " + pveth + " type veth peer name eth0 netns " + pns));
    ASSERT_TRUE(pin("ip link set " + pveth + " master br0") && pin("ip link set " + pveth + " up"));
    ASSERT_TRUE(pvm("ip link set eth0 mtu " + std::to_string(INNER_MTU)) && pvm("ip link set lo up") &&
                pvm("ip addr add 10.214.79.2/24 dev eth0") && pvm("ip addr add fd14:79::2/64 dev eth0 nodad") &&
                pvm("ip link set eth0 up"));
    ASSERT_TRUE(pin("ip link add vx0 type vxlan id 6500 dstport 8472 local " + up.ip + " remote " + vmk.ip +
                    " dev eth0") &&
                pin("ip link set vx0 mtu " + std::to_string(INNER_MTU)) && pin("ip link set vx0 master br0") &&
                pin("ip link set vx0 up"));

    auto keltar = [&](const std::string &what) {
        return krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " " + what + " 2>&1");
    };
    auto snap = [&] {
        counters c;
        add_port(c, "up.", n.host().host().ctl("port show " + up.name));
        add_port(c, "vm.", n.host().host().ctl("port show " + vm.name));
        add_nstat(c, "vm.", vm.ns);
        add_nstat(c, "peer.", pns);
        c["ring"] = ring_refusals(keltar("show vxlan threads"));
        c["ring_frames"] = tx_dropped(keltar("show sched debug"));
        c["decaps"] = decaps(keltar("show vxlan-stats"));
        return c;
    };
    for (const char *far : {"10.214.79.2", "fd14:79::2"}) {
        SCOPED_TRACE(far);
        ASSERT_TRUE(n.until([&] { return vm_sh(std::string("ping -c 1 -W 1 ") + far); }, 30))
            << keltar("show vxlan-stats");
        sh("ip netns exec " + pns + " timeout 60 iperf3 -s -1 -B " + far + " >/dev/null 2>&1 &");
        ASSERT_TRUE(n.until([&] { return pvm(std::string("ss -ltn | grep -q '") + far + "]*:5201'"); }, 5));
        counters a = snap();
        // -R: the Linux machine sends. Its large packets all dropped, the
        // transfer crawls on the few small ones and does not end in time.
        const std::string said = krtest::run("ip netns exec " + vm.ns + " timeout 40 iperf3 -R -n 64M -c " +
                                             far + " 2>&1; echo rc=$?");
        // The connection's last frames are through before the counters are read.
        n.until([] { return false; }, 1);
        counters b = snap();
        const std::string up_show = n.host().host().ctl("port show " + up.name);
        EXPECT_NE(said.find("rc=0"), std::string::npos) << said << up_show;
        EXPECT_EQ(delta(a, b, "up.rx_dropped"), 0) << up_show;
        EXPECT_EQ(delta(a, b, "up.rx_bad_vnet"), 0) << up_show;
        EXPECT_EQ(delta(a, b, "vm.TcpInCsumErrors"), 0);
        // The kernel's large packets came whole: several segments a frame.
        EXPECT_GT(delta(a, b, "up.rx_frames"), 0);
        EXPECT_LT(delta(a, b, "up.rx_frames") * 4, 64 * 1024 * 1024 / 1448) << up_show;
        // What the data path decapsulated its VM port sent on. (A frame or
        // two of neighbour discovery may come another way.)
        EXPECT_NEAR(delta(a, b, "decaps"), delta(a, b, "vm.tx_frames"), 5) << keltar("show vxlan-stats");
        // Every frame the uplink took is decapsulated or counted in a list
        // the workers' rings refused; a few are not VXLAN (neighbour
        // discovery on the underlay).
        const long long unaccounted =
            delta(a, b, "up.rx_frames") - delta(a, b, "decaps") - delta(a, b, "ring_frames");
        EXPECT_GE(unaccounted, 0);
        EXPECT_LE(unaccounted, 50) << keltar("show vxlan threads") << keltar("show vxlan-stats ltl-detail");
        // A ring holds 63 lists. With each frame a list of its own it held
        // 63 frames, and refused one frame in seven of a 2 Gbit/s flow.
        EXPECT_LE(delta(a, b, "ring_frames") * 100, delta(a, b, "up.rx_frames")) << keltar("show vxlan threads");
        // "[  5]   0.00-0.31  sec  64.0 MBytes  1.73 Gbits/sec  receiver"
        std::string rate = "?";
        for (const std::string &l : krtest::lines(said)) {
            if (l.find(" receiver") == std::string::npos) continue;
            std::istringstream in(l);
            std::string t[8];
            for (std::string &w : t) in >> w;
            rate = t[6] + " " + t[7];
        }
        printf("linux vxlan -> switch %s: %s, retransmits %lld, uplink frames %lld, decapsulated %lld, "
               "worker ring refusals %lld lists, %lld frames\n",
               far, rate.c_str(), delta(a, b, "peer.TcpRetransSegs"), delta(a, b, "up.rx_frames"),
               delta(a, b, "decaps"), delta(a, b, "ring"), delta(a, b, "ring_frames"));
        fflush(stdout);
    }
}
