// The host's membership of a segment's multicast group on a running host: a
// vmknic made the multicast interface on VLAN 10, a virtual machine in the
// segment bridge domain, and the segment turned to multicast mode with a
// group. The data path's repeated joins are group-specific queries to the
// vmknic, which a member behind it answers with a report; its join and leave
// requests reach the agent, which joins and leaves the group on the vmknic's
// address in the namespace it runs in.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "ns_capture.h"
#include "overlay_host_util.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using overlay_test::active_ip;
using overlay_test::host_order;
using overlay_test::segment_flooding;
using overlay_test::u32_op;

constexpr uint32_t OP_SET_ADMIN_STATE = 30, OP_SET_INTERFACE = 626, OP_SET_GROUP = 356;
const char *const GROUP = "239.1.77.9";

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string hex32(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// A process started from argv, ended by its pid.
struct child {
    pid_t pid = -1;
    explicit child(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        fflush(stdout);
        pid = fork();
        if (pid == 0) {
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~child()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

class OverlayIgmp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    }
    // The vmknic as the multicast interface on VLAN 10, and a machine in the
    // segment so that the segment wants its group.
    static void interface_and_machine(netns_ports &n, ns_port *&vmk, ns_port *&vm)
    {
        vmk = &n.add_vmknic(1);
        ASSERT_TRUE(n.acknowledged(*vmk));
        ASSERT_TRUE(n.access(*vmk, netns_ports::VLAN_A));
        ASSERT_TRUE(u32_op(OP_SET_INTERFACE, vmk->ltl, 1));
        ASSERT_TRUE(n.until([&] { return active_ip(vmk->ltl) == host_order(vmk->ip); }, 20)) << n.host().agent_log();
        vm = &n.add_vnic();
        ASSERT_TRUE(n.acknowledged(*vm));
        ASSERT_TRUE(n.segment(*vm)) << n.host().agent_messages();
    }
};

// The join timer's queries reach the vmknic: a socket behind it that joined
// the group answers each with an IGMP version 2 report, as Linux does after a
// version 2 query.
TEST_F(OverlayIgmp, AMemberBehindTheVmknicAnswersTheGroupQuery)
{
    if (sh("command -v tshark") != 0 || sh("command -v tcpdump") != 0)
        GTEST_SKIP() << "needs tshark and tcpdump (apt-get install -y tshark tcpdump)";
    if (sh("command -v python3") != 0) GTEST_SKIP() << "needs python3";
    netns_ports n("igq");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_log();
    ns_port &up = n.add_uplink(1);
    ASSERT_NE(up.ltl, 0u);
    const std::string set_uplink = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() + " access " +
                                               std::to_string(netns_ports::VLAN_A) + " " + std::to_string(up.ltl) +
                                               " 2>&1");
    ASSERT_NE(set_uplink.find("ltl " + std::to_string(up.ltl)), std::string::npos) << set_uplink;
    ASSERT_TRUE(netns_ports::forward_vlans(up));
    ASSERT_TRUE(u32_op(OP_SET_ADMIN_STATE, up.ltl, 1));
    ns_port *vmk = nullptr, *vm = nullptr;
    ASSERT_NO_FATAL_FAILURE(interface_and_machine(n, vmk, vm));
    // Queries go out through the in-band path as the supervisor's own
    // frames, and only into a VLAN with a router port: the uplink.
    ASSERT_TRUE(n.inband()) << n.host().agent_messages();
    std::vector<uint8_t> router(12 + 4);
    kr_put_le16(router.data() + 8, netns_ports::VLAN_A);
    kr_put_le16(router.data() + 10, 1);
    kr_put_le32(router.data() + 12, up.ltl);
    uint32_t len = (uint32_t)router.size();
    ASSERT_EQ(kr_dpa_call_indirect1(OP_SET_GROUP, netns_ports::VLAN_A, KR_DPA_COPY_IN | KR_DPA_COUNTED, router.data(),
                                    0, &len),
              0u);

    // The queries come from the interface's own address, which Linux takes
    // for a martian source unless told to accept it.
    ASSERT_EQ(sh("ip netns exec " + vmk->ns + " sysctl -w net.ipv4.conf.eth0.accept_local=1"), 0);
    child member({"ip", "netns", "exec", vmk->ns, "python3", "-c",
                  "import socket, time\n"
                  "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                  "s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton('" +
                      std::string(GROUP) + "') + socket.inet_aton('" + vmk->ip + "'))\n"
                  "time.sleep(300)\n"});
    ASSERT_TRUE(n.until([&] {
        return krtest::run("ip netns exec " + vmk->ns + " ip maddr show dev eth0").find(GROUP) != std::string::npos;
    }, 10));
    krtest::ns_capture cap(n, *vmk, "igmp"), out(n, up, "igmp");
    ASSERT_TRUE(cap.listening() && out.listening()) << cap.report() << out.report();

    const uint32_t seg = netns_ports::hwbd_of_swbd(netns_ports::SEGMENT_SWBD);
    ASSERT_NE(seg, 0u);
    ASSERT_TRUE(segment_flooding(seg, host_order(GROUP)));
    // The first query three ticks after the group is taken into use, then
    // every second tick; Linux answers within the query's 5 s.
    const std::string fields = " -o ip.check_checksum:TRUE -Y igmp -T fields -E separator=, -e igmp.type -e igmp.maddr"
                               " -e ip.src -e ip.dst -e ip.ttl -e igmp.max_resp -e ip.checksum.status"
                               " -e igmp.checksum.status 2>/dev/null";
    std::string seen;
    auto has = [&](const std::string &what) { return seen.find(what) != std::string::npos; };
    const std::string query = std::string("0x11,") + GROUP + "," + vmk->ip + "," + GROUP + ",1,50,1,1";
    const std::string report = std::string("0x16,") + GROUP + "," + vmk->ip + "," + GROUP + ",1,0,1,1";
    for (int s = 0; s < 30 && !(has(query) && has(report)); s++) {
        ASSERT_TRUE(n.advance(1000000));
        n.until([] { return false; }, 1);
        seen = krtest::run("tshark -r " + cap.file() + fields);
    }
    cap.stop();
    seen = krtest::run("tshark -r " + cap.file() + fields);
    EXPECT_TRUE(member.alive());
    EXPECT_TRUE(has(query)) << "the data path's group-specific query from the interface's address:\n"
                            << seen << cap.report() << n.host().agent_messages();
    EXPECT_TRUE(has(report)) << "the member's version 2 report:\n" << seen;
    if (has(query) && has(report)) {
        EXPECT_LT(seen.find(query), seen.find(report)) << "the report answers the query";
    }
    // The report for the overlay's group on the interface's VLAN is flooded
    // there, so it reaches the network behind the uplink.
    out.stop();
    const std::string sent = krtest::run("tshark -r " + out.file() + fields);
    EXPECT_NE(sent.find(report), std::string::npos) << sent << out.report();
}

// The agent's answer to the data path's join and leave requests, with the
// agent in the namespace that holds the vmknic's address: the interface
// joins the group there, and leaves it when the segment stops flooding to it.
TEST_F(OverlayIgmp, TheAgentJoinsAndLeavesOnTheVmknicsAddress)
{
    const std::string agent_ns = "krigma" + std::to_string(getpid());
    ASSERT_EQ(sh("ip netns add " + agent_ns), 0);
    struct ns_guard {
        std::string ns;
        ~ns_guard() { sh("ip netns del " + ns); }
    } guard{agent_ns};
    netns_ports n("igj");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start(agent_ns)) << n.host().agent_log();
    ns_port *vmk = nullptr, *vm = nullptr;
    ASSERT_NO_FATAL_FAILURE(interface_and_machine(n, vmk, vm));
    // The vmknic's far end, with its address, moves to the agent's namespace.
    auto in_agent = [&](const std::string &cmd) { return sh("ip netns exec " + agent_ns + " " + cmd) == 0; };
    ASSERT_EQ(sh("ip netns exec " + vmk->ns + " ip link set eth0 netns " + agent_ns), 0);
    ASSERT_TRUE(in_agent("ip link set lo up") && in_agent("ip addr add " + vmk->ip + "/24 dev eth0") &&
                in_agent("ip link set eth0 up"));
    // The agent's IGMP traces.
    {
        const std::string fifo = n.host().root() + "/tmp/dpafifo";
        FILE *f = fopen(fifo.c_str(), "w");
        ASSERT_NE(f, nullptr) << fifo;
        fputs("debug dpa_allplatform all\n", f);
        fclose(f);
    }
    auto member = [&] {
        for (const std::string &l : krtest::lines(krtest::run("ip netns exec " + agent_ns + " ip maddr show dev eth0")))
            if (l.find("inet ") != std::string::npos && l.size() >= strlen(GROUP) &&
                l.compare(l.size() - strlen(GROUP), std::string::npos, GROUP) == 0)
                return true;
        return false;
    };
    ASSERT_FALSE(member());
    const uint32_t seg = netns_ports::hwbd_of_swbd(netns_ports::SEGMENT_SWBD);
    ASSERT_NE(seg, 0u);

    ASSERT_TRUE(segment_flooding(seg, host_order(GROUP)));
    EXPECT_TRUE(n.until(member, 20)) << krtest::run("ip netns exec " + agent_ns + " ip maddr show dev eth0")
                                     << n.host().agent_log();
    std::string log = n.host().agent_messages();
    EXPECT_NE(log.find("Operation: <Join>"), std::string::npos) << log;
    EXPECT_NE(log.find("Group IP: <" + hex32(host_order(GROUP)) + ">"), std::string::npos) << log;
    EXPECT_NE(log.find("Vmknic IP: <" + hex32(host_order(vmk->ip)) + ">"), std::string::npos) << log;
    EXPECT_EQ(log.find("Couldn't Join"), std::string::npos) << log;

    // Head-end replication again: the group is left.
    ASSERT_TRUE(segment_flooding(seg, 0));
    EXPECT_TRUE(n.until([&] { return !member(); }, 20))
        << krtest::run("ip netns exec " + agent_ns + " ip maddr show dev eth0");
    log = n.host().agent_messages();
    EXPECT_NE(log.find("Operation: <Leave>"), std::string::npos) << log;
    EXPECT_EQ(log.find("Couldn't Leave"), std::string::npos) << log;
}

}  // namespace
