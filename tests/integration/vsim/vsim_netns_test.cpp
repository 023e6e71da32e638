// A virtual zone with real peers through a running host (netns_ports.h): two
// namespaces behind virtual ports are the zone's members, a third behind the
// uplink is outside it, and the service-VM peer runs in a namespace of its
// own on the veths of the zone's inside and outside ports. Ping from a
// member to the outside host works with each echo passing the service VM
// once, on its inside port going out and on its outside port coming back;
// with the service VM dropping ICMP that ping fails while the two members
// still reach each other. Needs root, ip and ping; skipped without them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVlan = netns_ports::VLAN_A;
constexpr uint32_t kOpInsertZone = 338;
// The zone record of operation 338, little-endian.
constexpr size_t kZoneSize = 3104;
constexpr size_t kZId = 0, kZInside = 4, kZOutside = 8, kZDefault = 12, kZCount = 14, kZMembers = 16;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// A JSON number or string field of one of the peer's log lines, as text.
std::string field(const std::string &line, const std::string &key)
{
    const std::string k = "\"" + key + "\": ";
    size_t at = line.find(k);
    if (at == std::string::npos) return "";
    at += k.size();
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

class VsimNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("/usr/bin/python3 -c 'import scapy'") != 0) GTEST_SKIP() << "python3-scapy is not installed";
        n_ = std::make_unique<netns_ports>("vsz");
        ASSERT_TRUE(n_->ready());
        ASSERT_TRUE(n_->start()) << n_->host().agent_messages();
        m1_ = &n_->add_vnic();
        m2_ = &n_->add_vnic();
        far_ = &n_->add_uplink(1);
        in_ = &n_->add_vnic();
        out_ = &n_->add_vnic();
        for (const ns_port *p : {m1_, m2_, far_, in_, out_}) ASSERT_NE(p->ltl, 0u) << p->name;
        std::string args, expect;
        for (const ns_port *p : {m1_, m2_, far_, in_, out_}) {
            args += " " + std::to_string(p->ltl);
            expect += std::to_string(p->ltl) + " ltl " + std::to_string(p->ltl) + "\n";
        }
        ASSERT_EQ(krtest::run(std::string(KR_PORT_AGENT) + " --root " + n_->host().root() + " access " +
                              std::to_string(kVlan) + args + " 2>&1"),
                  expect);
        for (const ns_port *p : {m1_, m2_, far_, in_, out_}) ASSERT_TRUE(netns_ports::forward_vlans(*p)) << p->name;
        ASSERT_TRUE(n_->until_ping(*m1_, *far_)) << "the path through the switch, before any zone";

        // The service VM: the outside port's interface joins the inside
        // port's namespace; neither has an address, and IPv6 stays quiet.
        svm_ns_ = in_->ns;
        for (const std::string &cmd :
             {"ip netns exec " + svm_ns_ + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1",
              "ip netns exec " + svm_ns_ + " ip addr flush dev eth0",
              "ip netns exec " + out_->ns + " ip link set eth0 down",
              "ip netns exec " + out_->ns + " ip link set eth0 name eth1",
              "ip netns exec " + out_->ns + " ip link set eth1 netns " + svm_ns_,
              "ip netns exec " + svm_ns_ + " ip addr flush dev eth1",
              "ip netns exec " + svm_ns_ + " ip link set eth1 up"})
            ASSERT_EQ(sh(cmd), 0) << cmd;
        dir_ = "/tmp/vsim_netns." + std::to_string(getpid());
        ASSERT_EQ(sh("rm -rf " + dir_ + " && mkdir -p " + dir_), 0);

        Bytes z(kZoneSize, 0);
        kr_put_le16(&z[kZId], 3);
        kr_put_le32(&z[kZInside], in_->ltl);
        kr_put_le32(&z[kZOutside], out_->ltl);
        z[kZDefault] = 1;
        z[kZCount] = 2;
        kr_put_le32(&z[kZMembers], m1_->ltl);
        kr_put_le32(&z[kZMembers + 4], m2_->ltl);
        ASSERT_EQ(kr_dpa_call_indirect1(kOpInsertZone, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, z.data(), (uint32_t)z.size(),
                                        nullptr),
                  0);
    }
    void TearDown() override
    {
        stop_peer();
        n_.reset();
        if (!dir_.empty()) sh("rm -rf " + dir_);
    }

    // The peer on the two interfaces with 'rules'; true once it is ready.
    bool start_peer(const std::string &rules)
    {
        stop_peer();
        log_ = dir_ + "/svm.log";
        std::ofstream(dir_ + "/rules.json") << rules;
        std::ofstream(log_, std::ios::trunc).close();
        std::vector<std::string> args = {"/usr/sbin/ip", "netns", "exec", svm_ns_, "/usr/bin/python3", KR_SERVICE_VM,
                                         "--mode", "veth", "--inside", "eth0", "--outside", "eth1",
                                         "--rules", dir_ + "/rules.json", "--log", log_};
        if (access(args[0].c_str(), X_OK) != 0) args[0] = "/sbin/ip";
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return false;
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        if (pid < 0) {
            close(out[0]);
            return false;
        }
        peer_ = pid;
        std::string said;
        char c;
        fd_set set;
        timeval tv{20, 0};
        FD_ZERO(&set);
        FD_SET(out[0], &set);
        while (said.find('\n') == std::string::npos && select(out[0] + 1, &set, nullptr, nullptr, &tv) > 0 &&
               read(out[0], &c, 1) == 1)
            said += c;
        close(out[0]);
        return said == "ready\n";
    }
    void stop_peer()
    {
        if (peer_ <= 0) return;
        kill(peer_, SIGTERM);
        int st = 0;
        waitpid(peer_, &st, 0);
        peer_ = -1;
    }
    std::vector<std::string> log_lines() { return krtest::lines(krtest::read_file(log_)); }
    bool ping(const ns_port &from, const ns_port &to, int count)
    {
        n_->tick();
        return sh("ip netns exec " + from.ns + " ping -c " + std::to_string(count) + " -i 0.3 -W 1 " + to.ip) == 0;
    }

    std::unique_ptr<netns_ports> n_;
    ns_port *m1_ = nullptr, *m2_ = nullptr, *far_ = nullptr, *in_ = nullptr, *out_ = nullptr;
    std::string svm_ns_, dir_, log_;
    pid_t peer_ = -1;
};

TEST_F(VsimNetns, PingThroughTheServiceVm)
{
    ASSERT_TRUE(start_peer("[{\"action\": \"forward\"}]"));
    ASSERT_TRUE(n_->until_ping(*m1_, *far_)) << "ARP and ping through the service VM";
    const size_t before = log_lines().size();
    constexpr int kEchoes = 4;
    ASSERT_TRUE(ping(*m1_, *far_, kEchoes));
    int requests = 0, replies = 0;
    std::vector<std::string> lines = log_lines();
    for (size_t i = before; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (field(l, "proto") != "1") continue;
        const std::string side = field(l, "port"), type = field(l, "icmp_type");
        EXPECT_EQ(field(l, "action"), "forward") << l;
        if (type == "8" && field(l, "ip_src") == m1_->ip && field(l, "ip_dst") == far_->ip) {
            EXPECT_EQ(side, "inside") << l;
            requests++;
        } else if (type == "0" && field(l, "ip_src") == far_->ip && field(l, "ip_dst") == m1_->ip) {
            EXPECT_EQ(side, "outside") << l;
            replies++;
        } else {
            ADD_FAILURE() << "an ICMP frame of no echo between the two: " << l;
        }
    }
    EXPECT_EQ(requests, kEchoes) << "each request once, on the inside port";
    EXPECT_EQ(replies, kEchoes) << "each reply once, on the outside port";
}

TEST_F(VsimNetns, ServiceVmDroppingIcmp)
{
    ASSERT_TRUE(start_peer("[{\"proto\": 1, \"action\": \"drop\"}, {\"action\": \"forward\"}]"));
    EXPECT_FALSE(ping(*m1_, *far_, 3)) << "the service VM drops the echoes";
    EXPECT_TRUE(n_->until_ping(*m1_, *m2_)) << "members of one zone pass by it";
    int dropped = 0, forwarded = 0;
    for (const std::string &l : log_lines()) {
        if (field(l, "proto") != "1") continue;
        (field(l, "action") == "drop" ? dropped : forwarded)++;
        EXPECT_NE(field(l, "ip_dst"), m2_->ip) << "ping between the members never reaches the service VM: " << l;
    }
    EXPECT_GE(dropped, 3);
    EXPECT_EQ(forwarded, 0);
}

}  // namespace
