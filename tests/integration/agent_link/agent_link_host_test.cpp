// The agent's runtime and the supervisor peer exchange messages through a
// running host: vmkhost with its modules and a switch whose uplink is the
// host end of a veth; the peer (supervisor_peer) in a network namespace on
// the other end, speaking AIPC frames on a raw socket; the runtime in this
// program on plessor's device 0, answering the sample agent's request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent_env.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krint32list.h"
#include "krmempool.h"
#include "running_host.h"
#include "vmkdev.h"

namespace {

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A vmkhost with its modules; this program's call channel closes before the
// host goes.
class Host : public krtest::running_host {
public:
    Host() : running_host("agent_link") {}
    ~Host() { kr_dpa_api_exit(); }
};

struct peer_run {
    pid_t pid = -1;
    int out = -1;
    int status = -1;
    bool done = false;
};
peer_run peer;

void watch_peer(void *)
{
    if (peer.done) return;
    int st = 0;
    if (waitpid(peer.pid, &st, WNOHANG) == peer.pid) {
        peer.done = true;
        peer.status = st;
        kr_agent_shutdown();
    }
}

void give_up(void *) { kr_agent_shutdown(); }

TEST(AgentLinkHost, PeerBehindAnUplinkGetsTheSampleAgentsAnswer)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace, a veth and an AF_PACKET socket";
    if (sh("command -v ip") != 0) GTEST_SKIP() << "needs ip (apt-get install -y iproute2)";
    Host host;
    ASSERT_TRUE(host.ready());
    std::string id = std::to_string(getpid());
    std::string ns = "krsup" + id, hveth = "krsu" + id;
    sh("ip netns del " + ns);
    ASSERT_EQ(sh("ip netns add " + ns), 0);
    ASSERT_EQ(sh("ip link add " + hveth + " type veth peer name eth0 netns " + ns), 0);
    sh("ip netns exec " + ns + " ip link set eth0 up");
    sh("sysctl -qw net.ipv6.conf." + hveth + ".disable_ipv6=1");
    sh("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    sh("ip link set " + hveth + " up");
    struct cleanup_t {
        std::string ns, hveth;
        ~cleanup_t()
        {
            sh("ip netns del " + ns);
            sh("ip link del " + hveth);
        }
    } cleanup{ns, hveth};

    EXPECT_EQ(host.ctl("portset create dvs0").find("error"), std::string::npos);
    std::string add = host.ctl("port add dvs0 uplink vmnic0 speed 10000 duplex full link up");
    ASSERT_EQ(add.find("error"), std::string::npos) << add;
    for (std::string cmd : {"port attach vmnic0 afpacket " + hveth, std::string("port connect vmnic0"),
                            std::string("port up vmnic0")}) {
        std::string r = host.ctl(cmd);
        ASSERT_EQ(r.find("error"), std::string::npos) << cmd << ": " << r;
    }

    // The host's card and domain, as the supervisor connection sets them.
    ASSERT_EQ(kr_dpa_api_init(), 0);
    uint8_t w[4];
    kr_put_le32(w, 42);
    ASSERT_EQ(kr_dpa_call_indirect1(64, 0, 2, w, 4, nullptr), 0);
    kr_put_le32(w, 5);
    ASSERT_EQ(kr_dpa_call_indirect1(55, 0, 2, w, 4, nullptr), 0);

    // The runtime on device 0.
    agent_env::infra_once();
    ASSERT_EQ(kr_platform_packet_heap_init(), 0);
    ASSERT_EQ(kr_upacket_pool_init(), 0);
    ASSERT_EQ(aipc_init(), 0);
    EXPECT_EQ(aipc_domain_id, 42u);
    static aipc_physical_dev_t dev = {"_$none$l20", 102, 1412, {}};
    ASSERT_EQ(kr_dpa_call_indirect1(75, 1, 1, dev.mac, 6, nullptr), 0);
    ASSERT_EQ(aipc_kr_set_device(&dev), 0);
    ASSERT_EQ(kr_agent_init(), 0);
    aipc_socket = vmkdev_open("/vmfs/devices/char/vmkdriver/_$none$l20", O_RDWR);
    ASSERT_GE(aipc_socket, 0);
    ASSERT_EQ(kr_sample_agent_init(), 0);

    // The agent's part for the control channel: the bridge domain of the
    // control VLAN, device 0's port (LTL 8) and the uplink (vmnic0, LTL 17) as
    // its access ports, and the device's MAC on LTL 8, learned there. (The
    // control-channel port, LTL 2, which the runtime gives the same MAC,
    // stays on VLAN 1.)
    std::vector<uint8_t> bd(172, 0);
    kr_put_le16(&bd[4], 3969);   // VLAN
    kr_put_le16(&bd[6], 1);      // VDC
    kr_put_le32(&bd[32], 3969);  // software bridge domain
    ASSERT_EQ(kr_dpa_call_indirect1(4, 0, 3, bd.data(), (uint32_t)bd.size(), nullptr), 0);
    std::string agent = run(std::string(KR_PORT_AGENT) + " --root " + host.root() + " access 3969 8 17 2>&1");
    ASSERT_EQ(agent, "8 ltl 8\n17 ltl 17\n");
    ASSERT_EQ(kr_dpa_call_indirect1(67, 8, 2, dev.mac, 6, nullptr), 0);

    char mac[32];
    snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", dev.mac[0], dev.mac[1], dev.mac[2], dev.mac[3],
             dev.mac[4], dev.mac[5]);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    peer.pid = fork();
    if (peer.pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        execlp("ip", "ip", "netns", "exec", ns.c_str(), KR_SUP_PEER, "eth0", mac, "0x0602", "42", "3", "4",
               "--timeout", "15", (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    kr_timer_handle_t watch = kr_platform_timer_start_periodic(watch_peer, nullptr, 100000, "watch_peer");
    kr_timer_handle_t limit = kr_platform_timer_start(give_up, nullptr, 20000000, "give_up");
    kr_agent_thread();
    kr_platform_timer_cancel(watch);
    if (!peer.done) {
        kill(peer.pid, SIGKILL);
        waitpid(peer.pid, &peer.status, 0);
    } else {
        kr_platform_timer_cancel(limit);
    }
    std::string said;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) said.append(buf, (size_t)n);
    close(out[0]);

    EXPECT_TRUE(peer.done) << "the peer did not finish";
    EXPECT_TRUE(WIFEXITED(peer.status) && WEXITSTATUS(peer.status) == 0)
        << said << host.ctl("ports") << host.ctl("port show vmnic0") << "AIPC TX frags " << aipc_stats[AIPC_STAT_TX_FRAGS]
        << ", RX frags " << aipc_stats[AIPC_STAT_RX_FRAGS];
    EXPECT_NE(said.find(": 7 (token 0x80000077, from node 0x0602)"), std::string::npos) << said;

    kr_sample_agent_exit();
    vmkdev_close(aipc_socket);
    aipc_socket = -1;
    kr_agent_exit();
    aipc_exit();
    kr_upacket_pool_exit();
    kr_platform_packet_heap_exit();
}

}  // namespace
