// The runtime and the supervisor peer program over a real link: a veth pair
// whose far end sits in a network namespace where supervisor_peer runs; the
// runtime reads and writes the near end through an AF_PACKET socket in place
// of layer-2 device 0, and answers the sample agent's request.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent_env.h"
#include "kr_bytes.h"
#include "krint32list.h"

namespace {

// Returns system()'s raw wait status, so 0 means the shell command succeeded; its output is
// discarded.
int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

pid_t peer_pid = -1;
int peer_status = -1;
bool peer_done = false;

// Runs on the agent's timer while kr_agent_thread has control. WNOHANG keeps a poll from stalling
// the agent, and peer_done stops further polls from waiting on a pid already reaped.
void watch_peer(void *)
{
    int st = 0;
    if (!peer_done && waitpid(peer_pid, &st, WNOHANG) == peer_pid) {
        peer_done = true;
        peer_status = st;
        kr_agent_shutdown();
    }
}

// Leaves peer_done false, which is how the test later tells a timeout from a peer that exited.
void give_up(void *) { kr_agent_shutdown(); }

// Answers the runtime's data path calls without a host: op 63 yields 42, the number also given to
// the peer, op 54 yields 5 and op 75 the agent's MAC. Other ops return 0 with the buffer
// untouched.
int dp_call(uint32_t op, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    auto *b = static_cast<uint8_t *>(buffer);
    if ((op == 63 || op == 54) && size >= 4) kr_put_le32(b, op == 63 ? 42 : 5);
    if (op == 75 && size >= 6) memcpy(b, agent_env::agent_mac.data(), 6);
    return 0;
}

TEST(AgentLinkVeth, PeerProgramGetsTheSampleAgentsAnswer)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace, a veth and an AF_PACKET socket";
    if (sh("command -v ip") != 0) GTEST_SKIP() << "needs ip (apt-get install -y iproute2)";
    std::string id = std::to_string(getpid());
    // The pid keeps concurrent runs apart. A seven-digit pid makes the interface name 12
    // characters, within Linux's limit of 15.
    std::string ns = "krsv" + id, near = "krsv" + id + "a";
    sh("ip netns del " + ns);
    ASSERT_EQ(sh("ip netns add " + ns), 0);
    // Declared before the remaining steps because a failed ASSERT returns from the test, and the
    // destructor must still remove the namespace and link.
    struct cleanup_t {
        std::string ns, near;
        ~cleanup_t()
        {
            sh("ip netns del " + ns);
            sh("ip link del " + near);
        }
    } cleanup{ns, near};
    ASSERT_EQ(sh("ip link add " + near + " type veth peer name eth0 netns " + ns), 0);
    // With IPv6 off on both ends before they come up, the kernel sends no neighbour discovery of
    // its own over the link.
    sh("sysctl -qw net.ipv6.conf." + near + ".disable_ipv6=1");
    sh("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    sh("ip link set " + near + " address 02:c4:19:10:2a:05");
    ASSERT_EQ(sh("ip link set " + near + " up"), 0);
    ASSERT_EQ(sh("ip netns exec " + ns + " ip link set eth0 up"), 0);

    int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    ASSERT_GE(fd, 0);
    int one = 1;
    // An ETH_P_ALL socket is also shown frames leaving the interface; this keeps it to arriving
    // ones.
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = (int)if_nametoindex(near.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll), 0);

    agent_env::infra_once();
    kr_agent_dpa_call = dp_call;
    ASSERT_EQ(kr_platform_packet_heap_init(), 0);
    ASSERT_EQ(kr_upacket_pool_init(), 0);
    ASSERT_EQ(aipc_init(), 0);
    static aipc_physical_dev_t dev = {"veth", 102, 1412, {}};
    memcpy(dev.mac, agent_env::agent_mac.data(), 6);
    ASSERT_EQ(aipc_kr_set_device(&dev), 0);
    ASSERT_EQ(kr_agent_init(), 0);
    aipc_socket = fd;
    // A raw packet socket keeps frame boundaries, so each call carries one whole frame, as a
    // device read or write would.
    aipc_dev_write = [](int s, const void *b, size_t n) { return send(s, b, n, 0); };
    aipc_dev_read = [](int s, void *b, size_t n) { return recv(s, b, n, 0); };
    ASSERT_EQ(kr_sample_agent_init(), 0);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    peer_pid = fork();
    if (peer_pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        execlp("ip", "ip", "netns", "exec", ns.c_str(), KR_SUP_PEER, "eth0", "02:c4:19:10:2a:05", "0x0602", "42",
               "3", "4", "--timeout", "15", (char *)nullptr);
        // Reached only if exec fails; _exit keeps the child from running the parent's cleanup,
        // which would delete the namespace.
        _exit(127);
    }
    // The read loop below sees end of file only once every write end is closed, this copy
    // included.
    close(out[1]);
    kr_timer_handle_t watch = kr_platform_timer_start_periodic(watch_peer, nullptr, 100000, "watch_peer");
    kr_timer_handle_t limit = kr_platform_timer_start(give_up, nullptr, 20000000, "give_up");
    kr_agent_thread();
    kr_platform_timer_cancel(watch);
    // If the peer has not finished, the one-shot limit has already fired and there is nothing to
    // cancel.
    if (peer_done) kr_platform_timer_cancel(limit);
    if (!peer_done) {
        kill(peer_pid, SIGKILL);
        waitpid(peer_pid, &peer_status, 0);
    }
    std::string said;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) said.append(buf, (size_t)n);
    close(out[0]);

    EXPECT_TRUE(peer_done) << "the peer did not finish";
    EXPECT_TRUE(WIFEXITED(peer_status) && WEXITSTATUS(peer_status) == 0) << said;
    EXPECT_NE(said.find(": 7 (token 0x80000077, from node 0x0602)"), std::string::npos) << said;
    EXPECT_GE(aipc_stats[AIPC_STAT_RX_PKTS], 1u);
    EXPECT_GE(aipc_stats[AIPC_STAT_TX_PKTS], 1u);

    // Teardown runs in the reverse order of the initialisation above.
    kr_sample_agent_exit();
    close(fd);
    aipc_socket = -1;
    kr_agent_exit();
    aipc_exit();
    kr_upacket_pool_exit();
    kr_platform_packet_heap_exit();
}

}  // namespace
