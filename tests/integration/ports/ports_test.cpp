// The switch in a running host, driven as an operator drives it: frames that
// left a port are collected as text or written as a pcap file, bad commands
// are refused with their reason, and, as root, two network namespaces on two
// virtual ports ping each other and run iperf3 through the switch: one and four
// TCP flows and 64-byte UDP frames (scripts/vm_to_vm), with the congestion
// control asked for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_announcements.h"
#include "running_host.h"

namespace {

struct Result {
    int status;
    std::string out;
};

Result run(const std::string &cmd)
{
    Result r{-1, ""};
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class Host : public ::testing::Test {
protected:
    void SetUp() override
    {
        krtest::host_proc h = krtest::host_start(krtest::make_root("ports_test"));
        root_ = h.root;
        pid_ = h.pid;
        ASSERT_GT(pid_, 0) << "the host did not come up: " << h.banner;
    }
    void TearDown() override
    {
        // The control socket's stop, not a signal: this test is where it is used.
        if (pid_ > 0) {
            ctl("stop");
            int st = 0;
            waitpid(pid_, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the host did not stop cleanly";
        }
        run("rm -rf " + root_);
    }
    Result ctl(const std::string &args) { return run(std::string(KR_VMKHOSTCTL) + " --root " + root_ + " " + args); }
    std::string ok(const std::string &args)
    {
        Result r = ctl(args);
        EXPECT_EQ(r.status, 0) << args << ": " << r.out;
        return r.out;
    }
    // The frames' hex of a port's collect answer.
    std::vector<std::string> collected(const std::string &port)
    {
        std::vector<std::string> out;
        std::istringstream in(ok("port collect " + port));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) out.push_back(line.substr(line.rfind(' ') + 1));
        return out;
    }
    std::string root_;
    pid_t pid_ = -1;
};

const std::string kMacA = "005056000001", kMacB = "005056000002";

// An ARP request from 'src' (a broadcast), padded to 60 bytes.
std::string arp_from(const std::string &src)
{
    std::string f = "ffffffffffff" + src + "0806" + "000108000604" + "0001" + src + "0a0d0701" + "000000000000" +
                    "0a0d0702";
    f.resize(120, '0');
    return f;
}

std::string unicast(const std::string &dst, const std::string &src)
{
    std::string f = dst + src + "88b5";
    f.resize(120, 'a');
    return f;
}

TEST_F(Host, FramesThatLeftAPortAreCollectedAsTextOrAsAPcapFile)
{
    ok("portset create dvs0");
    ok("port add dvs0 vnic a.eth0 mac 00:50:56:00:00:01");
    ok("port add dvs0 vnic b.eth0 mac 00:50:56:00:00:02");
    for (const char *p : {"a.eth0", "b.eth0"}) {
        ok(std::string("port connect ") + p);
        ok(std::string("port up ") + p);
    }
    // The agent puts the attached ports on VLAN 1 (the first free slots: LTLs 49 and 50).
    Result agent = run(std::string(KR_PORT_AGENT) + " --root " + root_ + " access 1 49 50");
    ASSERT_EQ(agent.status, 0) << agent.out;
    ASSERT_EQ(host_announcements::settle(
                  {{"a.eth0", kMacA}, {"b.eth0", kMacB}}, {}, [&](const std::string &p) { return ok("port show " + p); },
                  [&](const std::string &p) { return collected(p); }),
              "");
    const long tx_before = host_announcements::counter(ok("port show a.eth0"), "tx_frames");
    std::string arp = arp_from(kMacA);
    ok("port inject a.eth0 " + arp);
    EXPECT_EQ(collected("b.eth0"), std::vector<std::string>{arp});
    // b answers a, whose address the switch learnt from the broadcast.
    std::string pcap = root_ + "/a.pcap";
    ok("port inject b.eth0 " + unicast(kMacA, kMacB));
    ok("port collect a.eth0 --pcap " + pcap);
    struct stat st;
    ASSERT_EQ(stat(pcap.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 24 + 16 + 60);   // the file header, one record header, the frame
    if (run("command -v capinfos >/dev/null").status == 0) {
        Result cap = run("capinfos -c -M " + pcap);
        EXPECT_EQ(cap.status, 0) << cap.out;
        EXPECT_NE(cap.out.find("Number of packets:   1"), std::string::npos) << cap.out;
    }
    // Its two announcements and the broadcast in, the answer out.
    std::string show = ok("port show a.eth0");
    EXPECT_EQ(host_announcements::counter(show, "rx_frames"), 3) << show;
    EXPECT_EQ(host_announcements::counter(show, "tx_frames"), tx_before + 1) << show;
    EXPECT_NE(show.find("blocked=0\n"), std::string::npos) << show;
}

TEST_F(Host, BadCommandsAreRefusedWithAReason)
{
    ok("portset create dvs0");
    struct Case {
        const char *args;
        const char *answer;
    };
    const Case cases[] = {
        {"port add dvs0 nic x", "error: port kind is vnic, vmknic or uplink\n"},
        {"port add dvs0 vnic x mac 00:50:56", "error: bad MAC\n"},
        {"port add nope vnic x", "error: Not found\n"},
        {"port up nobody", "error: no port nobody\n"},
        {"port inject 67108865 zz", "error: a frame is 14 to 9216 bytes of hex\n"},
        {"portset create dvs1", "error: Already exists\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Result r = ctl(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.answer);
    }
}

TEST(VmToVm, NamespacesPingAndRunIperfThroughTheSwitch)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces, veth devices and AF_PACKET sockets";
    Result r = run(std::string(KR_SOURCE_DIR) + "/scripts/vm_to_vm --time 2 --acl 100 --build " + KR_BUILD_DIR);
    if (r.status == 2 && r.out.find("skipped") != std::string::npos) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("ping (switch): ok"), std::string::npos) << r.out;
    // Every figure of the switch is there and not zero.
    for (const char *figure : {"switch: ([0-9]+) Mbit/s", "switch 4 flows: ([0-9]+) Mbit/s", "switch udp64: ([0-9]+) frames/s",
                               "switch cpu: ([0-9.]+) s per Gbit", "switch memory: ([0-9.]+) MiB resident",
                               "acl: ([0-9]+) rules on ltl 49", "switch-acl: ([0-9]+) Mbit/s"}) {
        SCOPED_TRACE(figure);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex(figure))) << r.out;
        EXPECT_GT(std::stod(m[1].str()), 0.0) << r.out;
    }
    EXPECT_NE(r.out.find("switch backend: afpacket-ring "), std::string::npos) << r.out;
}

std::vector<std::string> words_of(const char *path)
{
    std::ifstream f(path);
    std::vector<std::string> w;
    for (std::string s; f >> s;) w.push_back(s);
    return w;
}

// A machine booted with BBR may let a namespace default only to "reno bbr":
// an algorithm the kernel has but does not allow is asked for where there is
// one, cubic otherwise.
TEST(VmToVm, CongestionControlIsTheOneAskedForEvenWhereNamespacesMayNotDefaultToIt)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces, veth devices and AF_PACKET sockets";
    const auto allowed = words_of("/proc/sys/net/ipv4/tcp_allowed_congestion_control");
    std::string cc = "cubic";
    for (const std::string &a : words_of("/proc/sys/net/ipv4/tcp_available_congestion_control"))
        if (std::find(allowed.begin(), allowed.end(), a) == allowed.end()) {
            cc = a;
            break;
        }
    const std::string script = std::string(KR_SOURCE_DIR) + "/scripts/vm_to_vm --time 1 --build " + KR_BUILD_DIR;
    Result r = run(script + " --congestion " + cc);
    if (r.status == 2 && r.out.find("skipped") != std::string::npos) GTEST_SKIP() << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\ncongestion: " + cc + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nswitch: [1-9][0-9]* Mbit/s"))) << r.out;

    // One the kernel lacks is named as such, before anything runs.
    r = run(script + " --congestion nosuchcc");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("TCP congestion control nosuchcc cannot be set on a socket: No such file or directory"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("ping"), std::string::npos) << r.out;
}

}  // namespace
