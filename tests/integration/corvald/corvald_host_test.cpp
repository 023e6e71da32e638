// corvald on a private host root: vmkhost with its modules, the agent as a
// separate program, the host's tools and (root) the supervisor peer behind an
// uplink of the switch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "running_host.h"

namespace {

using krtest::read_file;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool eventually(const std::function<bool()> &f, int seconds = 15)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return f();
}

pid_t spawn(const std::vector<std::string> &args, const std::string &out)
{
    pid_t pid = fork();
    if (pid == 0) {
        FILE *f = freopen(out.c_str(), "w", stdout);
        (void)f;
        dup2(1, 2);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::string readlink_cwd(pid_t pid)
{
    char buf[4096];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

int wait_exit(pid_t pid, int seconds = 20)
{
    for (int i = 0; i < seconds * 10; i++) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

pid_t agent_of_root(const std::string &root);

class CorvaldHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = krtest::host_start(krtest::make_root("corvald"));
        root_ = host_.root;
        ASSERT_TRUE(host_.pid > 0) << host_.banner;
        setenv("KR_HOST_ROOT", root_.c_str(), 1);
        ASSERT_EQ(kr_dpa_api_init(), 0);
        // The host's one NIC, which the agent names at its start.
        ASSERT_EQ(ctl("portset create dvs0").find("error"), std::string::npos);
        ASSERT_EQ(ctl("port add dvs0 uplink vmnic0 speed 10000 link up").find("error"), std::string::npos);
    }
    void TearDown() override
    {
        if (agent_ > 0) {
            kill(agent_, SIGKILL);
            waitpid(agent_, nullptr, 0);
        }
        pid_t left = agent_of_root(root_);   // a daemon a failed case left behind
        if (left > 0) kill(left, SIGKILL);
        kr_dpa_api_exit();
        krtest::host_stop(host_);
        if (!root_.empty()) sh("rm -rf '" + root_ + "' '" + root_ + ".agent'");
    }

    std::string ctl(const std::string &cmd) const { return krtest::host_ctl(root_, cmd); }

    // The host's card and domain, as the supervisor connection sets them.
    void set_domain(uint32_t domain, uint32_t card)
    {
        uint8_t w[4];
        kr_put_le32(w, domain);
        ASSERT_EQ(kr_dpa_call_indirect1(64, 0, 2, w, 4, nullptr), 0);
        kr_put_le32(w, card);
        ASSERT_EQ(kr_dpa_call_indirect1(55, 0, 2, w, 4, nullptr), 0);
    }

    void start_agent(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {KR_CORVALD, "-f"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string before = log();
        agent_ = spawn(args, root_ + ".agent");
        // Started once its own log (the earlier one rotated away) names the NIC.
        ASSERT_TRUE(eventually([&] {
            std::string now = log();
            return (now != before && now.find("NIC init complete") != std::string::npos) || !agent_alive();
        }));
        ASSERT_TRUE(agent_alive()) << log() << read_file(root_ + ".agent");
    }
    bool agent_alive() const { return agent_ > 0 && waitpid(agent_, nullptr, WNOHANG) == 0; }
    std::string log(int n = 0) const
    {
        std::string p = root_ + "/var/log/corvald.log";
        return read_file(n == 0 ? p : p + "." + std::to_string(n));
    }
    // The agent's link is up once it listens to the host's events for good
    // (a failed bring-up listens only for the moment of its attempt).
    bool link_up()
    {
        for (int i = 0; i < 3; i++) {
            if (ctl("event 0 0") != "ok\n1\n") return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    }
    // The switch gives the agent's device port (LTL 8) its LTL at the
    // port's connect; without it the link cannot come up.
    bool device_port_connected()
    {
        uint8_t w[4];
        kr_put_le32(w, 1);
        return kr_dpa_call_indirect1(30, 8, 2, w, 4, nullptr) == 0;
    }
    // keltar's view of the agent's heap objects: the data path asks the agent
    // by a notification, the agent's heap agent answers through the data path.
    std::string heaps()
    {
        return run(std::string("KR_HOST_ROOT=") + root_ + " timeout 60 " + KR_KELTAR + " show dpa heap usage");
    }

    std::string root_;
    krtest::host_proc host_;
    pid_t agent_ = -1;
};

TEST_F(CorvaldHost, OpensItsLinkOnceTheDomainIsKnownAndAnswersThroughIt)
{
    start_agent();
    std::string first = log();
    EXPECT_NE(first.find("Velmora PEK DPA Version 4.2.1.2.2.2.0-3.2.1"), std::string::npos) << first;
    EXPECT_EQ(first.find("Version Mismatch"), std::string::npos) << first;
    EXPECT_NE(first.find("NIC init complete vmnic0"), std::string::npos) << first;
    ASSERT_TRUE(device_port_connected()) << "the switch gave the agent's device port no LTL";
    // No domain yet: the link stays closed, whatever the time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(link_up());
    EXPECT_EQ(log().find("DVSEvent_Register"), std::string::npos);

    set_domain(42, 5);
    ASSERT_TRUE(eventually([&] { return link_up(); })) << log() << read_file(root_ + "/var/log/vmkhost/dravik.log");
    EXPECT_NE(log().find("DVSEvent_Register() is 0"), std::string::npos) << log();
    std::string h = heaps();
    EXPECT_NE(h.find("Heap name agent"), std::string::npos) << h;

    // A host event reaches the agent, which takes it and goes on.
    EXPECT_EQ(ctl("event 1001 118 00112233445566778899aabbccddeeff"), "ok\n1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(agent_alive());

    kill(agent_, SIGTERM);
    EXPECT_EQ(wait_exit(agent_), 0);
    agent_ = -1;
    EXPECT_NE(log().find("Exit complete"), std::string::npos) << log();
}

// Port counters through operation 45: frames received from the port into the
// switch and sent by the switch to it.
struct frames_t {
    uint64_t in = 0, out = 0;
};
frames_t port_frames(uint32_t ltl)
{
    uint8_t rec[KR_PORT_STATS_SIZE] = {};
    frames_t f;
    if (kr_dpa_call_indirect1(KR_OP_GET_PORT_STATS, ltl, 1, rec, sizeof rec, nullptr) != 0) return f;
    f.in = kr_get_le64(rec + KR_PORT_STATS_RX_PACKETS_OFF);
    f.out = kr_get_le64(rec + KR_PORT_STATS_TX_PACKETS_OFF);
    return f;
}

// With its link up and no supervisor anywhere, the agent's device 0 (LTL 8)
// hears back no more than one copy of what it floods into the control VLAN:
// the tunnel's internal port (LTL 9) wraps those frames and sends them from
// its external port (LTL 10), which shares that VLAN until the switch text
// names the control VLAN, but the wrapped copy is not wrapped again.
TEST_F(CorvaldHost, WithNoSupervisorDeviceZeroHearsOnlyItsOwnFloodsOnce)
{
    ASSERT_TRUE(device_port_connected()) << "the switch gave the agent's device port no LTL";
    set_domain(42, 5);
    start_agent();
    ASSERT_TRUE(eventually([&] { return link_up(); })) << log();
    frames_t before = port_frames(8), tunnel_before = port_frames(10);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    frames_t after = port_frames(8), tunnel_after = port_frames(10);
    uint64_t sent = after.in - before.in, heard = after.out - before.out;
    // A few frames of the switch's own (the tunnel port's MAC announcements)
    // come on top of the agent's.
    EXPECT_LE(heard, sent + 10) << "device 0 sent " << sent << " frames and heard " << heard << " in 10 s";
    EXPECT_LE(tunnel_after.in - tunnel_before.in, sent + 10) << "frames the tunnel sent from LTL 10";
}

TEST_F(CorvaldHost, StartsAgainAfterAKillAndRotatesItsLog)
{
    ASSERT_TRUE(device_port_connected()) << "the switch gave the agent's device port no LTL";
    set_domain(42, 5);
    start_agent();
    ASSERT_TRUE(eventually([&] { return link_up(); })) << log();
    kill(agent_, SIGKILL);
    waitpid(agent_, nullptr, 0);
    agent_ = -1;
    // The killed agent's device is released by the host; the next one opens it.
    start_agent();
    EXPECT_NE(log(1).find("Velmora PEK DPA Version"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return link_up(); })) << log();
    std::string h = heaps();
    EXPECT_NE(h.find("Heap name agent"), std::string::npos) << h;
}

// Processor time of a process so far, in seconds (user and system).
double cpu_seconds(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The host dies under a running agent: its device 0 stays readable at its
// end. The agent says so once and exits with a failure, instead of spinning
// on the dead device for ever.
TEST_F(CorvaldHost, AHostThatDiesEndsTheAgentWithAFailure)
{
    ASSERT_TRUE(device_port_connected()) << "the switch gave the agent's device port no LTL";
    set_domain(42, 5);
    start_agent();
    ASSERT_TRUE(eventually([&] { return link_up(); })) << log();
    double before = cpu_seconds(agent_);
    ASSERT_GE(before, 0);
    kill(host_.pid, SIGKILL);
    waitpid(host_.pid, nullptr, 0);
    host_.pid = -1;
    int status = 0;
    struct rusage ru {};
    pid_t done = 0;
    for (int i = 0; i < 100 && done == 0; i++) {
        done = wait4(agent_, &status, WNOHANG, &ru);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (done == 0) {
        double spent = cpu_seconds(agent_) - before;
        FAIL() << "the agent still runs 10 s after its host died, " << spent << " s of processor time since";
    }
    agent_ = -1;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    double after = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(after - before, 1.0) << "processor time between the host's death and the agent's exit";
    std::string l = log();
    EXPECT_NE(l.find("layer-2 device 0"), std::string::npos) << l;
    EXPECT_NE(l.find("The host went away under the agent, exiting"), std::string::npos) << l;
    EXPECT_NE(l.find("Exit complete"), std::string::npos) << l;
}

TEST_F(CorvaldHost, RefusesADebugFifoPathThatIsNotItsOwnFifo)
{
    sh("mkdir -p '" + root_ + "/tmp'");
    std::ofstream(root_ + "/tmp/dpafifo") << "not a fifo\n";
    agent_ = spawn({KR_CORVALD, "-f"}, root_ + ".agent");
    EXPECT_EQ(wait_exit(agent_), 255);
    agent_ = -1;
    EXPECT_NE(log().find("main: Error initializing debug"), std::string::npos) << log();
    unlink((root_ + "/tmp/dpafifo").c_str());
    // Its own FIFO is made owner-only and takes commands.
    start_agent();
    struct stat st {};
    ASSERT_EQ(lstat((root_ + "/tmp/dpafifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        std::ofstream fifo(root_ + "/tmp/dpafifo");
        fifo << "show rix_state\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(agent_alive());
}

TEST_F(CorvaldHost, AnOptionItDoesNotHaveEndsItWithItsUsage)
{
    pid_t p = spawn({KR_CORVALD, "-x"}, root_ + ".agent");
    EXPECT_EQ(wait_exit(p), 255);
    EXPECT_NE(read_file(root_ + ".agent").find("usage: pekdpa [-d [[aipc|agent|all] [#debug-level]]]]<aipc-interface>"),
              std::string::npos);
}

// The agent of this root, found among the processes by its environment.
pid_t agent_of_root(const std::string &root)
{
    pid_t found = -1;
    DIR *d = opendir("/proc");
    if (d == nullptr) return -1;
    while (struct dirent *e = readdir(d)) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string dir = std::string("/proc/") + e->d_name;
        std::string env = read_file(dir + "/environ"), cmd = read_file(dir + "/cmdline");
        if (cmd.find("corvald") != std::string::npos &&
            env.find(std::string("KR_HOST_ROOT=") + root + '\0') != std::string::npos)
            found = pid;
    }
    closedir(d);
    return found;
}

TEST_F(CorvaldHost, WithoutOptionsItBecomesADaemonThatSigtermStops)
{
    pid_t p = spawn({KR_CORVALD}, root_ + ".agent");
    EXPECT_EQ(wait_exit(p), 0);   // the parent leaves; the daemon goes on
    ASSERT_TRUE(eventually([&] { return log().find("NIC init complete vmnic0") != std::string::npos; })) << log();
    EXPECT_EQ(log().find("AIPC interface"), std::string::npos);   // the default name, control0
    pid_t daemon = agent_of_root(root_);
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(readlink_cwd(daemon), "/");
    kill(daemon, SIGTERM);
    EXPECT_TRUE(eventually([&] { return log().find("Exit complete") != std::string::npos; })) << log();
}

// The supervisor peer behind an uplink: the agent's frames leave by the
// uplink and the peer's come back to the agent's device.
TEST_F(CorvaldHost, AnswersTheSupervisorPeerBehindAnUplink)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace, a veth and an AF_PACKET socket";
    if (sh("command -v ip") != 0) GTEST_SKIP() << "needs ip (apt-get install -y iproute2)";
    ASSERT_TRUE(device_port_connected()) << "the switch gave the agent's device port no LTL";
    std::string id = std::to_string(getpid());
    std::string ns = "krcv" + id, hveth = "krcv" + id + "h";
    sh("ip netns del " + ns);
    ASSERT_EQ(sh("ip netns add " + ns), 0);
    ASSERT_EQ(sh("ip link add " + hveth + " type veth peer name eth0 netns " + ns), 0);
    struct cleanup_t {
        std::string ns, hveth;
        ~cleanup_t()
        {
            sh("ip netns del " + ns);
            sh("ip link del " + hveth);
        }
    } cleanup{ns, hveth};
    sh("ip netns exec " + ns + " ip link set eth0 up");
    sh("sysctl -qw net.ipv6.conf." + hveth + ".disable_ipv6=1");
    sh("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    sh("ip link set " + hveth + " up");
    for (std::string cmd : {"port attach vmnic0 afpacket " + hveth, std::string("port connect vmnic0"),
                            std::string("port up vmnic0")})
        ASSERT_EQ(ctl(cmd).find("error"), std::string::npos) << cmd;
    // The port agent's part for the control channel: the control VLAN's
    // bridge domain with device 0's port (LTL 8) and the uplink (LTL 17) as
    // its access ports.
    std::vector<uint8_t> bd(172, 0);
    kr_put_le16(&bd[4], 3969);
    kr_put_le16(&bd[6], 1);
    kr_put_le32(&bd[32], 3969);
    ASSERT_EQ(kr_dpa_call_indirect1(4, 0, 3, bd.data(), (uint32_t)bd.size(), nullptr), 0);
    // The uplink gets its LTL once the host's connect has reached the data path.
    std::string said_agent;
    ASSERT_TRUE(eventually([&] {
        said_agent = run(std::string(KR_PORT_AGENT) + " --root " + root_ + " access --system 3969 8 17");
        return said_agent == "8 ltl 8\n17 ltl 17\n";
    })) << said_agent;
    set_domain(42, 5);
    start_agent();
    ASSERT_TRUE(eventually([&] { return link_up(); })) << log();
    // The device port's MAC, where the supervisor sends the agent's frames.
    uint8_t mac[6] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(75, 4, 1, mac, 6, nullptr), 0);
    ASSERT_EQ(kr_dpa_call_indirect1(67, 8, 2, mac, 6, nullptr), 0);
    char text[32];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    std::string said = run("ip netns exec " + ns + " " + KR_SUP_PEER + " eth0 " + text + " 0x0602 42 3 4 --timeout 15");
    EXPECT_NE(said.find(": 7 (token 0x80000077, from node 0x0602)"), std::string::npos)
        << said << ctl("ports") << log();
}

}  // namespace
