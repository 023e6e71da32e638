// Large TCP packets of a virtual machine cut into VXLAN frames: the
// machine's port is a TAP device with the virtio-net header, in the
// machine's namespace with its offloads on, or the machine's veth on the
// ring backend with Linux's defaults, so that its kernel hands over GSO
// packets of up to 64 KB with their checksums left open; the uplink is a
// veth into the namespace of a Linux vxlan device, the remote VTEP. First
// the uplink has no VXLAN offload and the switch cuts: the frames on the
// underlay outnumber the packets the machine sent, and the receiver's
// kernel, which verifies every checksum itself, counts no TCP checksum
// error. Then its card gets the capability and the switch hands it the
// packets whole: the card hands them to the kernel whole as well, which
// carries them so to the Linux device, no more frames on the underlay than
// the machine sent (or, on a kernel whose TAP devices take no tunnel
// header, the card cuts them as the switch did). Each time iperf3 from the
// machine to the machine behind the Linux device completes. The machines
// talk IPv4, or IPv6 inside the same IPv4 underlay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
constexpr uint32_t OP_VTEP_ADD = 720, OP_VTEP_REMOVE = 721, OP_SEGMENT_MODE = 722;
constexpr uint32_t INNER_MTU = 1450;
const char *const VM_IP = "10.214.78.1", *const PEER_VM_IP = "10.214.78.2";
const char *const VM_IP6 = "fd14:78::1", *const PEER_VM_IP6 = "fd14:78::2";

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A counter of /sys/class/net/IF/statistics in namespace 'ns'; -1 unread.
long long stat_of(const std::string &ns, const std::string &ifname, const std::string &counter)
{
    const std::string v =
        trimmed(krtest::run("ip netns exec " + ns + " cat /sys/class/net/" + ifname + "/statistics/" + counter));
    return v.empty() ? -1 : atoll(v.c_str());
}

// TcpInCsumErrors of namespace 'ns' as nstat gives it; -1 unread.
long long csum_errors(const std::string &ns)
{
    const std::string out = krtest::run("ip netns exec " + ns + " nstat -asz TcpInCsumErrors 2>/dev/null");
    for (const std::string &l : krtest::lines(out))
        if (l.compare(0, 15, "TcpInCsumErrors") == 0) return atoll(l.c_str() + 15);
    return -1;
}

struct linux_peer {
    std::string ns, vm_ns, veth;
    ~linux_peer()
    {
        sh("ip netns del " + vm_ns);
        sh("ip netns exec " + ns + " ip link del vx0");
        sh("ip netns exec " + ns + " ip link del br0");
    }
    bool in(const std::string &cmd) const { return sh("ip netns exec " + ns + " " + cmd) == 0; }
};

class VxlanTapTso : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        for (const char *tool : {"bridge", "iperf3", "nstat", "ethtool"})
            if (sh(std::string("command -v ") + tool) != 0)
                GTEST_SKIP() << "needs " << tool << " (apt-get install -y iproute2 iperf3 ethtool)";
        if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/net/tun for the machine's TAP device";
        const std::string probe = "krvtp" + std::to_string(getpid());
        if (sh("ip link add " + probe + " type vxlan id 1 dstport 8472") != 0)
            GTEST_SKIP() << "this kernel makes no vxlan device (modprobe vxlan)";
        sh("ip link del " + probe);
    }
};

// 'tap': the machine's port is a TAP device with the virtio-net header;
// else its veth stays, on the ring backend, with Linux's default offloads.
// 'v6': the TCP between the machines runs over IPv6.
void large_tcp_is_cut(bool tap_machine, bool v6 = false)
{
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
    // The uplink's NIC offers no VXLAN offload (no capabilities were set):
    // its flag in the port information stays clear.
    uint8_t info[KR_DRAVIK_PORT_INFO_SIZE] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_GET_DRAVIK_PORT_INFO, up.ltl, KR_DPA_COPY_OUT, info, sizeof info, nullptr), 0);
    EXPECT_EQ(kr_get_le32(info + KR_DPI_OFFLOAD_FLAGS) & 1, 0u);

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
    const std::string tap = tap_machine ? "krvt" + std::to_string(getpid() % 100000) : "eth0";
    if (tap_machine) {
        // The machine's port gets a TAP device with the virtio-net header, moved
        // into the machine's namespace in place of its veth, offloads on.
        const std::string attach = n.host().host().ctl("port attach " + vm.name + " tap-vnet " + tap);
        ASSERT_EQ(attach.compare(0, 2, "ok"), 0) << attach;
        ASSERT_EQ(sh("ip link set " + tap + " netns " + vm.ns), 0);
        ASSERT_TRUE(vm_sh("ip link del eth0"));
        ASSERT_TRUE(vm_sh("ip link set " + tap + " address " + vm.mac) && vm_sh("ip link set " + tap + " up"));
        ASSERT_TRUE(vm_sh("ethtool -K " + tap + " tx on sg on tso on gso on"));
    } else {
        const std::string attach = n.host().host().ctl("port attach " + vm.name + " afpacket-ring " + vm.veth);
        ASSERT_EQ(attach.compare(0, 2, "ok"), 0) << attach;
    }
    ASSERT_TRUE(vm_sh("ip link set " + tap + " mtu " + std::to_string(INNER_MTU)) &&
                vm_sh(std::string("ip addr add ") + VM_IP + "/24 dev " + tap) &&
                vm_sh(std::string("ip addr add ") + VM_IP6 + "/64 dev " + tap + " nodad"));
    const std::string features = krtest::run("ip netns exec " + vm.ns + " ethtool -k " + tap + " 2>&1");
    ASSERT_NE(features.find("tcp-segmentation-offload: on"), std::string::npos) << features;

    linux_peer peer{up.ns, up.ns + "r", "krvtr" + std::to_string(getpid() % 100000)};
    ASSERT_TRUE(peer.in("ip link add br0 type bridge") && peer.in("ip link set br0 up"));
    ASSERT_EQ(sh("ip netns add " + peer.vm_ns), 0);
    ASSERT_TRUE(peer.in("ip link add " + peer.veth + " type veth peer name eth0 netns " + peer.vm_ns));
    ASSERT_TRUE(peer.in("ip link set " + peer.veth + " master br0") && peer.in("ip link set " + peer.veth + " up"));
    auto pvm = [&](const std::string &cmd) { return sh("ip netns exec " + peer.vm_ns + " " + cmd) == 0; };
    ASSERT_TRUE(pvm("ip link set eth0 mtu " + std::to_string(INNER_MTU)) && pvm("ip link set lo up") &&
                pvm(std::string("ip addr add ") + PEER_VM_IP + "/24 dev eth0") &&
                pvm(std::string("ip addr add ") + PEER_VM_IP6 + "/64 dev eth0 nodad") && pvm("ip link set eth0 up"));
    // Linux's side sends complete frames and verifies every checksum itself.
    for (const std::string &dev : {std::string("eth0"), peer.veth})
        peer.in("ethtool -K " + dev + " tso off gso off gro off tx off rx off");
    pvm("ethtool -K eth0 tso off gso off gro off tx off rx off");
    ASSERT_TRUE(peer.in("ip link add vx0 type vxlan id " + std::to_string(netns_ports::SEGMENT_ID) +
                        " dstport 8472 local " + up.ip + " remote " + vmk.ip + " dev eth0") &&
                peer.in("ip link set vx0 mtu " + std::to_string(INNER_MTU)) && peer.in("ip link set vx0 master br0") &&
                peer.in("ip link set vx0 up"));

    auto show = [&](const ns_port &p) { return n.host().host().ctl("port show " + p.name); };
    auto up_counter = [&](const std::string &name) {
        const std::string s = show(up), key = "\n" + name + "=";
        const size_t at = s.find(key);
        return at == std::string::npos ? -1ll : atoll(s.c_str() + at + key.size());
    };
    auto nic_cut = [&] { return up_counter("tx_nic_cut"); };
    const char *secs_env = getenv("KR_VXLAN_IPERF_SECONDS");
    const int secs = secs_env != nullptr && atoi(secs_env) > 0 ? atoi(secs_env) : 3;
    struct Case {
        const char *name;
        bool offload;
        const char *label;   // the rate's line
    };
    // The data path keeps an uplink's offload flag once set: the run without
    // it comes first.
    const std::string what = std::string(tap_machine ? "switch vnet-tap large TCP" : "switch ring-veth large TCP") +
                             (v6 ? " over IPv6" : "");
    const std::string with_offload = what + ", uplink offload";
    const Case cases[] = {
        {"no VXLAN offload: the switch cuts", false, what.c_str()},
        {"the uplink's card has VXLAN offload and cuts", true, with_offload.c_str()},
    };
    const std::string peer_ip = v6 ? PEER_VM_IP6 : PEER_VM_IP;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.offload) {
            // The card can segment inside VXLAN and the upstream switch takes
            // it; the data path asks for it at the uplink's next link up.
            const std::string caps = n.host().host().ctl("port set " + up.name + " caps " +
                                                         " 0xffffffffffffffff 0x1000000 0 0x2000000");
            ASSERT_EQ(caps.compare(0, 2, "ok"), 0) << caps;
            ASSERT_TRUE(n.link(up, false) && n.link(up, true));
            ASSERT_TRUE(n.until(
                [&] {
                    uint8_t pi[KR_DRAVIK_PORT_INFO_SIZE] = {};
                    return kr_dpa_call_indirect1(KR_OP_GET_DRAVIK_PORT_INFO, up.ltl, KR_DPA_COPY_OUT, pi, sizeof pi,
                                                 nullptr) == 0 &&
                           (kr_get_le32(pi + KR_DPI_OFFLOAD_FLAGS) & 1) != 0;
                },
                10))
                << "the data path did not take the uplink's VXLAN offload\n" << show(up);
        }
        ASSERT_TRUE(n.until([&] { return vm_sh("ping -c 1 -W 1 " + peer_ip); }, 30)) << show(up);
        const long long errors0 = csum_errors(peer.vm_ns);
        ASSERT_GE(errors0, 0) << "nstat gives no TcpInCsumErrors";
        const long long sent0 = stat_of(vm.ns, tap, "tx_packets"), wire0 = stat_of(up.ns, "eth0", "rx_packets");
        const long long cut0 = nic_cut(), whole0 = up_counter("tx_nic_whole");
        ASSERT_GE(cut0, 0) << show(up);
        ASSERT_GE(whole0, 0) << show(up);

        const std::string json = "/tmp/krvt_iperf_" + std::to_string(getpid()) + ".json";
        sh("ip netns exec " + peer.vm_ns + " timeout " + std::to_string(secs + 30) + " iperf3 -s -1 -B " + peer_ip +
           " >/dev/null 2>&1 &");
        ASSERT_TRUE(n.until([&] { return pvm("ss -ltn | grep -q '" + peer_ip + "]*:5201'"); }, 5));
        const int rc = sh("ip netns exec " + vm.ns + " timeout " + std::to_string(secs + 20) + " iperf3 -c " +
                          peer_ip + " -t " + std::to_string(secs) + " -J --logfile " + json);
        const std::string got = krtest::run(
            "python3 -c 'import json,sys; e = json.load(open(sys.argv[1]))[\"end\"]; "
            "print(\"%.0f %d %d\" % (e[\"sum_received\"][\"bits_per_second\"] / 1e6, e[\"sum_received\"][\"bytes\"], "
            "e[\"sum_sent\"].get(\"retransmits\", 0)))' " + json + " 2>/dev/null");
        unlink(json.c_str());
        ASSERT_EQ(rc, 0) << "iperf3 did not complete\n" << show(vm) << show(up)
                         << krtest::run("ip netns exec " + vm.ns + " ip -s link show " + tap);
        long long mbit = 0, bytes = 0, retransmits = 0;
        ASSERT_EQ(sscanf(got.c_str(), "%lld %lld %lld", &mbit, &bytes, &retransmits), 3) << got;
        printf("%s: %lld Mbit/s (%lld retransmits)\n", c.label, mbit, retransmits);
        fflush(stdout);
        EXPECT_GT(bytes, 10ll * 1000 * 1000);

        const long long sent = stat_of(vm.ns, tap, "tx_packets") - sent0;
        const long long wire = stat_of(up.ns, "eth0", "rx_packets") - wire0;
        // Who cut: the switch without the offload; with it the card, or
        // nobody on the way when the card handed the kernel the packets
        // whole.
        const long long cut = nic_cut() - cut0, whole = up_counter("tx_nic_whole") - whole0;
        if (c.offload && whole > 0) {
            EXPECT_EQ(cut, 0) << show(up);
            EXPECT_LT(wire, 2 * sent) << "the machine's " << sent << " packets reached the underlay as " << wire
                                      << " frames: they were cut on the way";
        } else {
            EXPECT_GT(wire, 2 * sent) << "the machine's " << sent << " packets reached the underlay as " << wire
                                      << " frames: no large packet was cut";
            EXPECT_EQ(whole, 0) << show(up);
            if (c.offload)
                EXPECT_GT(cut, 0) << "the uplink's card cut nothing: the switch did\n" << show(up);
            else
                EXPECT_EQ(cut, 0) << show(up);
        }
        EXPECT_EQ(csum_errors(peer.vm_ns), errors0) << "the receiver counted TCP checksum errors";
    }
    EXPECT_TRUE(vtep(OP_VTEP_REMOVE, seg, host_order(up.ip)));
}

TEST_F(VxlanTapTso, LargeTcpOfAVnetTapMachineIsCutIntoGoodFramesByTheSwitchThenLeftToTheCard)
{
    large_tcp_is_cut(true);
}

TEST_F(VxlanTapTso, LargeTcpOfAVethMachineWithLinuxDefaultsIsCutIntoGoodFramesByTheSwitchThenLeftToTheCard)
{
    large_tcp_is_cut(false);
}

// The machine's IPv6 TCP leaves with its checksums open, from the handshake
// on: the switch completes them or leaves them to the card, and cuts the
// large packets, as for IPv4.
TEST_F(VxlanTapTso, LargeTcpOverIpv6OfAVethMachineWithLinuxDefaultsIsCutIntoGoodFramesByTheSwitchThenLeftToTheCard)
{
    large_tcp_is_cut(false, true);
}

}  // namespace
