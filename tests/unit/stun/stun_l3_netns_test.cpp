// Two hosts in two network namespaces joined by a veth pair carry a control
// frame to each other over the layer-3 tunnel. Each host is a process of its
// own on its own root: the host stand-in, the data path, plessor's raw
// sockets and the tunnel module. A host's AIPC frame leaves through its raw
// UDP socket; the other host's receiving side stands where its data path
// switches the datagram to the tunnel's socket port (LTL 15), after a
// supervisor has relayed it (the relay marks it as the supervisor's, the
// source bit of the transport header). tcpdump records the wire and tshark
// reads back the UDP datagrams and the tunnel's header. Needs root and ip.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kr_platform_pkt.h"
#include "krstun_hooks.h"
#include "stun_internal.h"
#include "unit/dp_env.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDomain = 300;

struct HostSpec {
    const char *ns_suffix;
    const char *ip;
    uint8_t mac;   // last byte of the host's and of its supervisor's MAC
};
const HostSpec kHosts[2] = {{"a", "10.199.0.1", 0x01}, {"b", "10.199.0.2", 0x02}};

// Host i's end of the veth pair of the test run 'owner' (names are the run's
// own, so that runs side by side do not meet).
std::string ifname(int i, pid_t owner) { return "stv" + std::string(kHosts[i].ns_suffix) + std::to_string(owner); }

std::string run(const std::string &cmd, bool with_errors = true)
{
    std::string out;
    if (FILE *p = popen((cmd + (with_errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool have(const char *tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// The AIPC frame host 'from' sends towards the other host's supervisor MAC,
// with an MTS header, 150 bytes.
Bytes control_frame(int from)
{
    int to = 1 - from;
    Bytes f(150);
    const uint8_t dst[6] = {0x00, 0x05, 0x73, 0x00, 0x00, kHosts[to].mac};
    const uint8_t src[6] = {0x02, 0x00, 0x00, 0x00, 0x00, kHosts[from].mac};
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, src, 6);
    f[12] = 0;
    f[13] = static_cast<uint8_t>(f.size() - 14);
    const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x20};
    memcpy(f.data() + 14, snap, 8);
    for (size_t i = 22; i < f.size(); i++) f[i] = static_cast<uint8_t>(i * 31 + from);
    uint32_t aipc_len = static_cast<uint32_t>(f.size() - 22);
    for (int i = 0; i < 4; i++) f[26 + i] = static_cast<uint8_t>(aipc_len >> (24 - 8 * i));
    return f;
}

vmk_PktHandle *make_pkt(const Bytes &b)
{
    vmk_PktHandle *p = nullptr;
    if (vmk_PktAlloc(static_cast<uint32_t>(b.size()), &p) != VMK_OK) return nullptr;
    vmk_PktFrameLenSet(p, static_cast<uint32_t>(b.size()));
    memcpy(vmk_PktFrameMappedPointerGet(p), b.data(), b.size());
    return p;
}

// One host: sends its frame when 'go' says so, then waits for the other
// host's frame and checks what its tunnel delivers. The exit code says what
// failed.
int run_host(int me, const std::string &root, int ready_fd, int go_fd)
{
    const HostSpec &h = kHosts[me], &peer = kHosts[1 - me];
    std::string ns = "/run/netns/stun" + std::string(h.ns_suffix) + std::to_string(getppid());
    int nsfd = open(ns.c_str(), O_RDONLY);
    if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) return 10;
    close(nsfd);
    vmksim_SetRoot(root.c_str());
    dp_test::dp_start({});
    if (::testing::Test::HasFatalFailure()) return 11;
    stun_module.moduleID = vmk_ModuleCurrentID;
    stun_init_info();
    if (stun_init_ports() != 0) return 12;
    stun_module.runFlag.store(1);
    stun_set_domain_id(kDomain);
    stun_set_tunnel_mode("L3");
    const uint8_t sup_mac[6] = {0x00, 0x05, 0x73, 0x00, 0x00, peer.mac};
    stun_set_cp_aipc_mac_addr(sup_mac);
    stun_set_cp_ip_addr(peer.ip);
    std::string l3ip = std::string("L3IP ") + h.ip;
    if (stun_command(l3ip.c_str(), static_cast<uint32_t>(l3ip.size())) != VMK_OK) return 13;
    const std::string ifn = ifname(me, getppid());
    stun_set_l3control_if(ifn.c_str());
    if (stun_info.udpSocketReady.load() == 0) return 14;

    int pkt_sock = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_IP));
    if (pkt_sock < 0) return 15;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_IP);
    sll.sll_ifindex = static_cast<int>(if_nametoindex(ifn.c_str()));
    if (sll.sll_ifindex == 0 || bind(pkt_sock, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) return 16;
    char c = 'r';
    if (write(ready_fd, &c, 1) != 1 || read(go_fd, &c, 1) != 1) return 17;

    // Out: the agent's frame reaches tunnel port 0 as the data path hands it over.
    if (stun_callback_pkt(STUN_PORT_AIPC_INT, make_pkt(control_frame(me))) != 0) return 18;
    stun_process_message_q();

    // In: the first tunnel datagram for this host.
    uint32_t self;
    inet_pton(AF_INET, h.ip, &self);
    Bytes got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.empty() && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd = {pkt_sock, POLLIN, 0};
        if (poll(&pfd, 1, 200) != 1) continue;
        uint8_t buf[2048];
        sockaddr_ll from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(pkt_sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 14 + 28 || from.sll_pkttype == PACKET_OUTGOING) continue;
        const uint8_t *ip = buf + 14;
        if (ip[9] != 17 || memcmp(ip + 16, &self, 4) != 0 || ip[22] != 0x12 || ip[23] != 0xB1) continue;
        got.assign(buf, buf + n);
    }
    close(pkt_sock);
    if (got.empty()) return 19;
    got[14 + 28 + 1] |= 0x80;   // the supervisor's relay
    vmk_PktList list = nullptr;
    vmk_PktListAlloc(&list);
    vmk_PktListInit(list);
    vmk_PktListAppendPkt(list, make_pkt(got));
    dravik_stun_transmit_packet_list(STUN_LTL_BASE + STUN_PORT_SOCKET_EXT, nullptr, list);   // LTL 15
    vmk_PktListFree(list);
    stun_process_message_q();
    vmk_PktHandle *in = kr_platform_pktlist_dequeue(stun_ports[STUN_PORT_AIPC_INT].tx_queue, nullptr);
    if (in == nullptr) return 20;
    Bytes delivered(vmk_PktFrameLenGet(in));
    vmk_PktCopyBytesOut(delivered.data(), static_cast<uint32_t>(delivered.size()), 0, in);
    vmk_PktRelease(in);
    if (delivered != control_frame(1 - me)) return 21;
    stun_module.runFlag.store(0);
    stun_cleanup_ports();
    stun_cleanup_info();
    return 0;
}

TEST(StunLayer3, TwoHostsInTwoNamespacesCarryAControlFrameToEachOther)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces, raw sockets)";
    if (!have("ip") || !have("tcpdump")) GTEST_SKIP() << "needs ip (iproute2) and tcpdump";
    std::string id = std::to_string(getpid());
    std::string nsa = "stuna" + id, nsb = "stunb" + id;
    std::string va = ifname(0, getpid()), vb = ifname(1, getpid());
    struct Cleanup {
        std::string a, b;
        ~Cleanup()
        {
            run("ip netns del " + a);
            run("ip netns del " + b);
        }
    } cleanup{nsa, nsb};
    for (const std::string &cmd :
         {"ip netns add " + nsa, "ip netns add " + nsb,
          "ip link add " + va + " type veth peer name " + vb, "ip link set " + va + " netns " + nsa,
          "ip link set " + vb + " netns " + nsb, "ip -n " + nsa + " addr add " + kHosts[0].ip + "/24 dev " + va,
          "ip -n " + nsb + " addr add " + kHosts[1].ip + "/24 dev " + vb, "ip -n " + nsa + " link set " + va + " up",
          "ip -n " + nsb + " link set " + vb + " up",
          "ip -n " + nsa + " link set lo up", "ip -n " + nsb + " link set lo up"}) {
        std::string out = run(cmd + " && echo done");
        ASSERT_NE(out.find("done"), std::string::npos) << cmd << ": " << out;
    }
    char tmpl[] = "/tmp/stun-l3-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, pcap = dir + "/wire.pcap";
    std::string roots[2] = {dir + "/a", dir + "/b"};
    for (const std::string &r : roots) ASSERT_EQ(mkdir(r.c_str(), 0700), 0);

    pid_t dump = fork();
    if (dump == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("ip", "ip", "netns", "exec", nsa.c_str(), "tcpdump", "--immediate-mode", "-i", va.c_str(), "-U", "-n", "-w",
               pcap.c_str(), "udp port 4785", (char *)nullptr);
        _exit(127);
    }
    // tcpdump is capturing once its file has its header.
    struct stat st{};
    for (int i = 0; i < 500 && (stat(pcap.c_str(), &st) != 0 || st.st_size < 24); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(st.st_size, 24) << "tcpdump did not start";

    int ready[2], go[2][2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t hosts[2];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(pipe(go[i]), 0);
        hosts[i] = fork();
        if (hosts[i] == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            _exit(run_host(i, roots[i], ready[1], go[i][0]));
        }
    }
    char c;
    for (int i = 0; i < 2; i++) ASSERT_EQ(read(ready[0], &c, 1), 1) << "a host did not get ready";
    for (int i = 0; i < 2; i++) ASSERT_EQ(write(go[i][1], "g", 1), 1);
    for (int i = 0; i < 2; i++) {
        int status = 0;
        ASSERT_EQ(waitpid(hosts[i], &status, 0), hosts[i]);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "host " << kHosts[i].ns_suffix;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(dump, SIGINT);
    waitpid(dump, nullptr, 0);

    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: the wire is not read back";
    std::string fields = run("tshark -r " + pcap +
                             " -T fields -E separator=, -e ip.src -e ip.dst -e ip.ttl -e udp.srcport -e udp.dstport"
                             " -e udp.length -e udp.payload",
                             false);
    std::vector<std::string> lines;
    for (size_t p = 0, q; (q = fields.find('\n', p)) != std::string::npos; p = q + 1) lines.push_back(fields.substr(p, q - p));
    ASSERT_EQ(lines.size(), 2u) << fields;
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(kHosts[i].ns_suffix);
        std::string from = kHosts[i].ip, to = kHosts[1 - i].ip;
        bool found = false;
        for (const std::string &l : lines) {
            if (l.rfind(from + "," + to + ",", 0) != 0) continue;
            found = true;
            std::string rest = l.substr(from.size() + to.size() + 2);
            // 150 inner bytes, 18 + 14 of protection (pad 14), 4 of transport, 8 of UDP.
            EXPECT_EQ(rest.substr(0, rest.rfind(',') + 1), "255,4785,4785,194,") << l;
            std::string payload = rest.substr(rest.rfind(',') + 1);
            payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
            // AIPC, passed protection, from the host, domain 300; then the
            // protected header: versions 0x11, policy 3, pad 14, byte 5 clear.
            EXPECT_EQ(payload.substr(0, 20), "00012c01" "11030000" "0e00") << l;
        }
        EXPECT_TRUE(found) << fields;
    }
    run("rm -rf '" + dir + "'");
}

}  // namespace
