// The control-plane sockets: their life, where a send goes, and a UDP and a
// GRE datagram carried from one network namespace to another, as tcpdump
// captures and tshark reads them on the far side. Raw sockets and namespaces
// need root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "plessor_internal.h"
#include "vmkapi_socket.h"
#include "vmksim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An IPv4 datagram with the header the tunnel module builds: no options, TTL
// 255, checksum and identification left to the host's stack.
Bytes ipv4(uint32_t src, uint32_t dst, uint8_t proto, const Bytes &payload)
{
    Bytes d(20 + payload.size(), 0);
    d[0] = 0x45;
    kr_put_be16(d.data() + 2, static_cast<uint16_t>(d.size()));
    d[8] = 255;
    d[9] = proto;
    kr_put_be32(d.data() + 12, src);
    kr_put_be32(d.data() + 16, dst);
    memcpy(d.data() + 20, payload.data(), payload.size());
    return d;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes udp(uint16_t sport, uint16_t dport, const Bytes &data)
{
    Bytes u(8 + data.size(), 0);
    kr_put_be16(u.data(), sport);
    kr_put_be16(u.data() + 2, dport);
    kr_put_be16(u.data() + 4, static_cast<uint16_t>(u.size()));
    memcpy(u.data() + 8, data.data(), data.size());
    return u;
}

int sh(const std::string &cmd) { return system(cmd.c_str()); }

std::string out_of(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Runs 'fn' on a thread of its own inside network namespace 'ns' (the rest
// of the program stays where it is).
template <typename F> void in_netns(const std::string &ns, F fn)
{
    std::thread t([&] {
        int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << ns;
        ASSERT_EQ(setns(fd, CLONE_NEWNET), 0) << strerror(errno);
        close(fd);
        fn();
    });
    t.join();
}

class Sockets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vmksim_ModuleSetName(vmk_ModuleCurrentID, "plessor"); }
    void SetUp() override
    {
        root_ = geteuid() == 0;
        vmksim_FailClear();
        ASSERT_EQ(plessor_module_start(), 0);
        open_ = vmksim_SocketOpenCount();
    }
    void TearDown() override
    {
        plessor_module_stop();
        vmksim_FailClear();
        EXPECT_EQ(vmksim_SocketOpenCount(), open_) << "the module's stop closes both sockets";
        for (const std::string &ns : namespaces_) sh("ip netns del " + ns + " 2>/dev/null");
    }
    // A namespace of this test, removed at its end.
    std::string netns(const std::string &tag)
    {
        std::string ns = "plessor" + tag + std::to_string(getpid());
        sh("ip netns del " + ns + " 2>/dev/null");
        if (sh("ip netns add " + ns) != 0) return "";
        namespaces_.push_back(ns);
        return ns;
    }

    bool root_ = false;
    uint32_t open_ = 0;
    std::vector<std::string> namespaces_;
};

// Each socket is made once and closed once; a GRE socket whose option cannot
// be set is closed again and leaves nothing to close; the address is the one
// the tunnel module stored, whatever the interface.
TEST_F(Sockets, EachSocketLivesFromItsCreationToItsClose)
{
    EXPECT_EQ(kr_net_if_ip_addr("vmk0"), 0u);
    kr_stun_l3_ip = 0x0a000001;
    EXPECT_EQ(kr_net_if_ip_addr("vmk0"), 0x0a000001u);
    EXPECT_EQ(kr_net_if_ip_addr(nullptr), 0x0a000001u);

    vmksim_FailNext("vmk_SocketCreate", VMK_NO_PERMISSION);
    EXPECT_EQ(kr_socket_init(), -1);
    EXPECT_NE(vmksim_LogText("plessor").find("PLFMESX_VMW_ERR kr_socket_init: Failed to Create UDP Socket (Operation "
                                              "not permitted)"),
              std::string::npos);
    if (!root_) GTEST_SKIP() << "raw sockets need root";
    ASSERT_EQ(kr_socket_init(), 0);
    ASSERT_EQ(kr_socket_gre_init(), 0);
    EXPECT_EQ(vmksim_SocketOpenCount(), open_ + 2);
    kr_socket_cleanup();
    kr_socket_cleanup();
    EXPECT_EQ(vmksim_SocketOpenCount(), open_ + 1);
    kr_socket_gre_cleanup();
    kr_socket_gre_cleanup();
    EXPECT_EQ(vmksim_SocketOpenCount(), open_);

    vmksim_FailNext("vmk_SocketSetSockOpt", VMK_FAILURE);
    EXPECT_EQ(kr_socket_gre_init(), -1);
    EXPECT_EQ(vmksim_SocketOpenCount(), open_);
    EXPECT_NE(vmksim_LogText("plessor").find("Failed to set GRE Socket Options (Failure)"), std::string::npos);
    vmksim_FailNext("vmk_SocketClose", VMK_FAILURE, 5);
    kr_socket_gre_cleanup();
    EXPECT_EQ(vmksim_SocketOpenCount(), open_);
    vmksim_FailClear();
    EXPECT_EQ(kr_socket_gre_send(ipv4(1, 2, 47, Bytes(8)).data(), 28), -1) << "no GRE socket";
}

// A send goes to the destination in the datagram's own header; a datagram
// too short to hold a header is refused before the host sees it.
TEST_F(Sockets, ASendGoesToTheHeadersDestination)
{
    if (!root_) GTEST_SKIP() << "raw sockets and namespaces need root";
    std::string ns = netns("lo");
    ASSERT_FALSE(ns.empty());
    in_netns(ns, [] { ASSERT_EQ(kr_socket_init(), 0); });
    uint32_t before_len = 0;
    vmksim_SocketLastSend(nullptr, &before_len);
    EXPECT_EQ(kr_socket_send(Bytes(19).data(), 19), -1);
    uint32_t len = 0, addr = 0;
    vmksim_SocketLastSend(&addr, &len);
    EXPECT_EQ(len, before_len) << "the short datagram never reached the host";
    // No route in an empty namespace: refused, but addressed from the header.
    Bytes d = ipv4(0xc6336401, 0xc0000207, 17, udp(4785, 4785, text("x")));
    EXPECT_EQ(kr_socket_send(d.data(), static_cast<uint32_t>(d.size())), -1);
    ASSERT_TRUE(vmksim_SocketLastSend(&addr, &len));
    uint8_t a[4];
    memcpy(a, &addr, 4);
    EXPECT_EQ(kr_get_be32(a), 0xc0000207u) << "192.0.2.7";
    EXPECT_EQ(len, d.size());
}

// A UDP and a GRE datagram from namespace A reach namespace B whole.
TEST_F(Sockets, UdpAndGreDatagramsCrossBetweenTwoNamespaces)
{
    if (!root_) GTEST_SKIP() << "raw sockets and namespaces need root";
    if (sh("command -v tcpdump >/dev/null && command -v tshark >/dev/null") != 0)
        GTEST_SKIP() << "needs tcpdump and tshark";
    std::string a = netns("a"), b = netns("b");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    std::string va = "pla" + std::to_string(getpid()), vb = "plb" + std::to_string(getpid());
    ASSERT_EQ(sh("ip link add " + va + " netns " + a + " type veth peer name " + vb + " netns " + b), 0);
    ASSERT_EQ(sh("ip -n " + a + " addr add 10.231.7.1/30 dev " + va + " && ip -n " + a + " link set " + va +
                 " up && ip -n " + b + " addr add 10.231.7.2/30 dev " + vb + " && ip -n " + b + " link set " + vb +
                 " up"),
              0);
    // The link is up once B answers A (which also settles A's neighbour entry).
    bool answered = false;
    for (int i = 0; i < 20 && !answered; i++)
        answered = sh("ip netns exec " + a + " ping -c 1 -W 1 10.231.7.2 >/dev/null 2>&1") == 0;
    ASSERT_TRUE(answered) << "no link between the namespaces";

    char tmpl[] = "/tmp/plessor_sock.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, pcap = dir + "/far.pcap", err = dir + "/tcpdump.err";
    pid_t dump = fork();
    if (dump == 0) {
        execlp("ip", "ip", "netns", "exec", b.c_str(), "tcpdump", "-n", "-U", "--immediate-mode", "-i", vb.c_str(), "-w", pcap.c_str(),
               "udp or ip proto 47", static_cast<char *>(nullptr));
        _exit(127);
    }
    // tcpdump says it listens on stderr; the file exists once it does.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (access(pcap.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const uint32_t src = 0x0ae70701, dst = 0x0ae70702;
    const Bytes u = ipv4(src, dst, 17, udp(4785, 4785, text("plessor udp")));
    Bytes gre = {0x00, 0x00, 0x88, 0xb5};
    for (char c : std::string("plessor gre")) gre.push_back(static_cast<uint8_t>(c));
    const Bytes g = ipv4(src, dst, 47, gre);
    in_netns(a, [&] {
        ASSERT_EQ(kr_socket_init(), 0);
        ASSERT_EQ(kr_socket_gre_init(), 0);
    });
    EXPECT_EQ(kr_socket_send(u.data(), static_cast<uint32_t>(u.size())), 0);
    EXPECT_EQ(kr_socket_gre_send(g.data(), static_cast<uint32_t>(g.size())), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(dump, SIGINT);
    int status = 0;
    waitpid(dump, &status, 0);

    std::string fields = out_of("tshark -r " + pcap +
                                " -T fields -E separator=, -e ip.src -e ip.dst -e ip.proto -e ip.len -e ip.ttl "
                                "-e udp.srcport -e udp.dstport -e gre.proto -e data.data 2>/dev/null");
    std::istringstream lines(fields);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) got.push_back(l);
    ASSERT_EQ(got.size(), 2u) << fields;
    EXPECT_EQ(got[0], "10.231.7.1,10.231.7.2,17,39,255,4785,4785,,706c6573736f7220756470");
    EXPECT_EQ(got[1], "10.231.7.1,10.231.7.2,47,35,255,,,0x88b5,706c6573736f7220677265");
    sh("rm -rf '" + dir + "'");
}

}  // namespace
