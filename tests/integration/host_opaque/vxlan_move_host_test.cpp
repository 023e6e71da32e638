// A multi-MAC virtual machine moved between two running hosts that share a
// segment over a VXLAN underlay, each host with its own vmkhost, corvald and
// supervisor test peer: on each a vmknic made its encapsulation interface,
// an uplink into a namespace of its own, the two namespaces bridged to one
// link. The old host (card 3) learns the machine's addresses from its
// namespace's traffic and names its own vmknic as its endpoint; vmkhostctl
// move carries the port's texts to the host of card 5, which restores the
// addresses and the previous-host record and, once the port forwards, sends
// its MAC clean frame to the old host's endpoint in VXLAN (the first burst or
// its retry, once that endpoint's address is resolved), where the old host
// takes it as a clean request for its segment. The new host runs in a child
// process (a host's client channel and namespace names are one per process)
// and takes its orders over a pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "moved_port.h"
#include "ns_capture.h"

namespace {

using namespace moved_port;
using overlay_test::channel;
using overlay_test::host_order;
using overlay_test::sh;
using overlay_test::trimmed;

constexpr uint32_t OP_VTEP_ADD = 720;
constexpr uint32_t MAPPED_VLAN = 100;
constexpr uint16_t ARP_RESOLVED = 0x0004;   // the entry's flag of a resolved address
constexpr uint64_t CLEAN_RETRY_US = 3000000;

// Whether this host's ARP cache holds 'ip' (host order) resolved in the
// domain of the underlay VLAN, which the encapsulation interface is on.
bool resolved(uint32_t ip)
{
    uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
    kr_put_le32(rec + KR_ARPE_IP, ip);
    return kr_dpa_call_indirect1(KR_OP_ARP_GET_ENTRY, netns_ports::hwbd_of_vlan(netns_ports::VLAN_A),
                                 KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec, nullptr) == 0 &&
           (kr_get_le16(rec + KR_ARPE_FLAGS) & ARP_RESOLVED) != 0;
}

// The new host, card 5, in the child: set up, then one order a line until
// the parent says "done" or goes.
//   vtep IP            the old host's endpoint in the segment's VTEP list
//   arrived MAC NAME   the moved port, found by its MAC, attached, put in the
//                      segment, multi-MAC with VLAN 100 mapped to it, then
//                      set forwarding, and the clean frames' retry interval
//                      let pass once the old endpoint's address is resolved:
//                      answers "ok LTL" and the addresses the IP database
//                      holds on it
int new_host(channel c)
{
    netns_ports n("vxmvb");
    side s = set_up(n, false);
    if (!s.why.empty()) {
        c.say("fail " + s.why);
        return 1;
    }
    const std::string root = n.host().root();
    for (const char *w : {"kripdb", "kripdb_pod", "krvxlan_pod", "dravik"})
        if (!trimmed(hasbel(root, std::string("debug ") + w + " all")).empty()) {
            c.say(std::string("fail debug ") + w);
            return 1;
        }
    c.say("ready " + s.up->ns + " " + s.vmk->ip + " " + root);
    uint32_t old_vtep = 0;
    for (;;) {
        n.until([&] { return c.readable(); }, 1);
        if (!c.readable()) continue;
        std::string l;
        if (!c.line(l) || l == "done") return 0;
        std::istringstream in(l);
        std::string what, arg, name;
        in >> what >> arg >> name;
        if (what == "vtep") {
            old_vtep = host_order(arg);
            c.say(overlay_test::vtep(OP_VTEP_ADD, s.seg, old_vtep) ? "ok" : "fail");
        } else if (what == "arrived") {
            ns_port p;
            p.mac = arg;
            p.name = "moved";
            n.until([&] { return (p.ltl = ltl_of_mac(arg)) != 0; }, 10);
            // The supervisor attaches it, makes it a member of the segment
            // and gives it its multi-MAC map; forwarding then sends the clean frame.
            std::string failed;
            auto step = [&](bool ok, const char *what) {
                if (!ok && failed.empty()) failed = what;
                return failed.empty();
            };
            auto ctl = [&](const std::string &cmd) { return n.host().host().ctl(cmd).compare(0, 2, "ok") == 0; };
            step(p.ltl != 0, "no LTL") &&
                step(ctl("port set " + name + " prop " + PORT_GROUP_PROP + " " + hex_text("netns-ports")), "port group") &&
                step(ctl("port down " + name) && ctl("port up " + name), "port up") && step(n.acknowledged(p), "attach") && step(n.segment(p), "segment") &&
                step(u32_op(OP_SEGMENT_IDS, 0, 0), "segment ids") &&
                step(multi_mac(p.ltl, {{netns_ports::SEGMENT_SWBD, MAPPED_VLAN}}), "multi-MAC") &&
                step(netns_ports::forward_vlan(p, netns_ports::SEGMENT_SWBD), "forwarding");
            // The attach's learning runs in the agent's call.
            if (failed.empty()) n.until([&] { return learnt(p.ltl).size() >= 2; }, 5);
            // The first burst leaves as the port forwards. While the old
            // endpoint's address is unresolved its frame is dropped and ARP
            // asked, whose answer crosses both hosts; the retry 3 s later
            // carries it. This host's clock is driven: the retry's time is
            // let pass once the address is known.
            if (failed.empty() && step(n.until([&] { return resolved(old_vtep); }, 10), "the old endpoint's address"))
                step(n.advance(CLEAN_RETRY_US), "the retry");
            std::string answer = "ok " + std::to_string(p.ltl);
            for (const std::string &ip : learnt(p.ltl)) answer += " " + ip;
            c.say(failed.empty() ? answer : "fail the moved port, LTL " + std::to_string(p.ltl) + ": " + failed);
        } else {
            c.say("fail unknown order " + l);
        }
    }
}

class VxlanMoveHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = moved_port::missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("command -v tshark") != 0 || sh("command -v tcpdump") != 0)
            GTEST_SKIP() << "needs tshark and tcpdump (apt-get install -y tshark tcpdump)";
    }
};

TEST_F(VxlanMoveHost, AMovedMultiMacPortCleansBehindTheOldHost)
{
    overlay_test::child_host b(new_host);
    ASSERT_TRUE(b.started());

    // The old host with the machine in the segment, its addresses tracked.
    netns_ports n("vxmva");
    side a = set_up(n, true);
    ASSERT_EQ(a.why, "");
    ns_port &vm = n.add_vnic();
    ASSERT_TRUE(n.acknowledged(vm) && n.segment(vm)) << n.host().agent_messages();
    // Its distributed port, under which its port group moves with it.
    ASSERT_EQ(n.host().host().ctl("port set " + vm.name + " dvport 301"), "ok\n");
    ASSERT_EQ(n.host().host().ctl("port set " + vm.name + " prop " + PORT_GROUP_PROP + " " + hex_text("netns-ports")), "ok\n");
    ASSERT_TRUE(u32_op(OP_SEGMENT_IDS, 0, 0));
    ASSERT_TRUE(u32_op(OP_MULTI_MAC, vm.ltl, 1));
    // A security-group tag makes the port's addresses tracked.
    ASSERT_TRUE(track_addresses(vm.ltl, 77));
    const std::string root_a = n.host().root();
    ASSERT_EQ(trimmed(hasbel(root_a, "debug kr_dp_threads all")), "");

    auto ask = [&](const std::string &order) { return b.ask(order, &n); };
    std::istringstream ready(ask(""));
    std::string word, b_up_ns, b_vmk_ip, root_b;
    ready >> word >> b_up_ns >> b_vmk_ip >> root_b;
    ASSERT_EQ(word, "ready") << ready.str();
    ASSERT_TRUE(overlay_test::join_underlays(a.up->ns, b_up_ns, "krvm" + std::to_string(getpid())));
    ASSERT_EQ(ask("vtep " + a.vmk->ip), "ok");

    // The machine's two addresses, each seen in its ARP requests.
    const std::vector<std::string> addrs = {"10.214.79.1", "10.214.79.2"};
    ASSERT_EQ(sh("ip netns exec " + vm.ns + " ip addr flush dev eth0"), 0);
    ASSERT_TRUE(announce(vm.ns, addrs));
    ASSERT_TRUE(n.until([&] { return learnt(vm.ltl) == addrs; }, 10))
        << "learnt on the old host: " << ::testing::PrintToString(learnt(vm.ltl));
    ASSERT_TRUE(u32_op(OP_SET_CARD, 0, 3));

    const std::string mac = vm.mac;
    ASSERT_EQ(hasbel(root_b, "clear"), "Cleared log\n");
    const std::string moved = krtest::run(std::string(KR_VMKHOSTCTL) + " --root " + root_a + " move " + vm.name + " " +
                                          root_b + " 2>&1");
    ASSERT_EQ(moved.compare(0, 3, "ok\n"), 0) << moved;

    // The new host restored what the old one knew: the two addresses and
    // the old host's card and endpoint.
    std::string r;
    n.until([&] { return (r = ring(root_b)).find("has vMotioned") != std::string::npos; }, 10);
    for (const std::string &ip : addrs)
        EXPECT_NE(r.find("kripdb: POD IPDB Entry IP Address " + ip), std::string::npos) << ip << "\n" << r;
    EXPECT_NE(r.find("krvxlan: POD Num Vteps 1"), std::string::npos) << r;
    EXPECT_NE(r.find("krvxlan: POD VTEP IP 0 " + a.vmk->ip), std::string::npos) << r;
    EXPECT_NE(r.find("has vMotioned from slot 3 to slot 5"), std::string::npos) << r;

    // Forwarding on the new host: its clean frame crosses the underlay to
    // the old host's endpoint.
    krtest::ns_capture cap(n, *a.up, "udp port 8472", {"--immediate-mode"});
    ASSERT_TRUE(cap.listening()) << cap.report();
    ASSERT_EQ(hasbel(root_a, "clear"), "Cleared log\n");
    const std::string arrived = ask("arrived " + mac + " " + vm.name);
    ASSERT_EQ(arrived.compare(0, 3, "ok "), 0) << arrived;
    // Attached there, the restored addresses are the new host's own.
    EXPECT_EQ(arrived.substr(std::min(arrived.size(), arrived.find(' ', 3) + 1)), addrs[0] + " " + addrs[1]) << arrived;
    // The old host takes it as a clean request for its own domain of the segment.
    const std::string entered = "Cache Node Inserted First in list of hwbd:" + std::to_string(a.seg),
                      taken = "Processing entry [state:1,module:3]";
    // A reader of the ring suspends the log while it reads: the lines are
    // let come before the first look.
    n.until([] { return false; }, 2);
    for (int i = 0; i < 8 && (r = ring(root_a)).find(taken) == std::string::npos; i++) n.until([] { return false; }, 1);
    cap.stop();
    EXPECT_NE(r.find(entered), std::string::npos) << r << "\nthe new host:\n" << ring(root_b);
    EXPECT_NE(r.find(taken), std::string::npos) << r;

    const std::string fields = krtest::run("tshark -r " + cap.file() +
                                           " -d udp.port==8472,vxlan -Y 'vxlan && eth.dst == 01:80:c2:00:00:0e'"
                                           " -T fields -e ip.dst -e vxlan.vni -e data.data 2>/dev/null");
    std::vector<std::string> frames = krtest::lines(fields);
    ASSERT_FALSE(frames.empty()) << "no clean frame on the underlay\n"
                                 << krtest::run("tshark -r " + cap.file() + " -d udp.port==8472,vxlan 2>&1");
    std::istringstream f(frames[0]);
    std::string dst, vni, data;
    f >> dst >> vni >> data;
    EXPECT_EQ(dst, a.vmk->ip);
    EXPECT_EQ(vni, std::to_string(netns_ports::SEGMENT_ID));
    // After the SNAP header: source LTL, module, count, two zero bytes, the addresses.
    ASSERT_GE(data.size(), 2u * 16) << data;
    EXPECT_EQ(data.substr(8, 8), "03000000") << data;
    EXPECT_EQ(data.substr(16, 4), "0100") << data;
    EXPECT_EQ(data.substr(24, 8), hex_ip(a.vmk->ip)) << data;
}

}  // namespace
