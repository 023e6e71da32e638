// A real OFFER from dnsmasq, which echoes the option 82 of a DISCOVER that a
// scapy client sends it across a veth pair between two namespaces: the
// removal takes out exactly option 82 and keeps every other option byte for
// byte. Needs root, dnsmasq, ip and python3-scapy; skipped without them.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "dhcp_test_util.h"

using namespace dhcp_test;

namespace {

bool have(const char *cmd) { return system((std::string("command -v ") + cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Returns the raw wait status of system(), not an exit code, so callers compare it only with 0.
int run(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

class DhcpDnsmasq : public DhcpFrames {
protected:
    // The skip checks run before the base SetUp. GoogleTest calls TearDown even after a skip or a
    // fatal failure here, so started_, made_ and dir_ record how far the setup got and what there
    // is to undo.
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        if (!have("dnsmasq") && access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
        if (!have("ip")) GTEST_SKIP() << "iproute2 is not installed";
        if (run("/usr/bin/python3 -c 'import scapy.all'") != 0) GTEST_SKIP() << "python3-scapy is not installed";
        ASSERT_NO_FATAL_FAILURE(DhcpFrames::SetUp());
        started_ = true;
        const std::string id = std::to_string(getpid());
        // The process id keeps parallel runs apart, and the short prefix keeps the name within
        // Linux's 15 characters for an interface, as it names both the namespace and the veth end
        // inside it.
        server_ = "dqs" + id;
        client_ = "dqc" + id;
        dir_ = "/tmp/dhcp_dnsmasq_" + id;
        ASSERT_EQ(run("mkdir -p " + dir_), 0);
        ASSERT_EQ(run("ip netns add " + server_), 0);
        // Set after the first namespace, so a failure further down still gets it removed; deleting
        // a client namespace that was never made just fails and is ignored.
        made_ = true;
        ASSERT_EQ(run("ip netns add " + client_), 0);
        ASSERT_EQ(run("ip link add " + server_ + " type veth peer name " + client_), 0);
        ASSERT_EQ(run("ip link set " + server_ + " netns " + server_), 0);
        ASSERT_EQ(run("ip link set " + client_ + " netns " + client_), 0);
        ASSERT_EQ(run("ip -n " + server_ + " addr add 10.77.0.1/24 dev " + server_), 0);
        ASSERT_EQ(run("ip -n " + server_ + " link set " + server_ + " up"), 0);
        ASSERT_EQ(run("ip -n " + client_ + " link set " + client_ + " up"), 0);
        const std::string dnsmasq = have("dnsmasq") ? "dnsmasq" : "/usr/sbin/dnsmasq";
        ASSERT_EQ(run("ip netns exec " + server_ + " " + dnsmasq + " --port=0 --interface=" + server_ +
                      " --bind-interfaces --dhcp-range=10.77.0.50,10.77.0.60,1h --dhcp-leasefile=" + dir_ +
                      "/leases --pid-file=" + dir_ + "/pid"),
                  0);
    }
    void TearDown() override
    {
        std::ifstream pid(dir_ + "/pid");
        long p = 0;
        // An unreadable pid file leaves p at 0, and kill(0) would signal the test's own process
        // group; 1 is init. The daemon goes before its namespace, which a process inside would
        // keep alive.
        if (pid >> p && p > 1) kill((pid_t)p, SIGTERM);
        if (made_) {
            run("ip netns del " + server_);
            run("ip netns del " + client_);
        }
        if (!dir_.empty()) run("rm -rf " + dir_);
        if (started_) DhcpFrames::TearDown();
    }
    std::string server_, client_, dir_;
    bool made_ = false, started_ = false;
};

TEST_F(DhcpDnsmasq, ARealOfferLosesExactlyOption82)
{
    const std::string pcap = dir_ + "/offer.pcap";
    ASSERT_EQ(run("ip netns exec " + client_ + " /usr/bin/python3 " KR_DHCP_PEER_DIR "/dhcp_discover.py " + client_ +
                  " " + pcap),
              0)
        << "no offer from dnsmasq";
    const Bytes in = dp_test::pcap_first_frame(pcap, true);
    ASSERT_GT(in.size(), kMsg + 240);
    // The offer's options as dnsmasq sent them, and where option 82 lies.
    std::vector<Bytes> kept;
    Bytes agent;
    size_t at = kMsg + 240;
    while (at < in.size() && in[at] != 255) {
        // A pad is a single byte without a length; any other option is code, length and value, so
        // option 53 with one byte of value takes 3.
        const size_t size = in[at] == 0 ? 1 : 2 + in[at + 1];
        ASSERT_LE(at + size, in.size());
        const Bytes opt(in.begin() + (long)at, in.begin() + (long)(at + size));
        if (in[at] == 82)
            agent = opt;
        else
            kept.push_back(opt);
        at += size;
    }
    ASSERT_EQ(agent.size(), 106u) << "dnsmasq echoes option 82";
    port(20);
    kr_packet_ctx_t *pc = ctx(in, 20);
    EXPECT_EQ(kr_dhcps_remove_opt82_one_pkt(pc), 0u);
    const Bytes out = bytes(pc);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_TRUE(udp_sum_ok(out));
    Bytes want(in.begin(), in.begin() + kMsg + 240);
    for (const Bytes &o : kept) want.insert(want.end(), o.begin(), o.end());
    want.push_back(255);
    want.resize(want.size() + agent.size(), 0);
    // With the 106 pads in place, want.size() is the index just behind the input's old end option:
    // what the removal took out of the options came back as pads. The rest of the input follows
    // from there unchanged.
    want.insert(want.end(), in.begin() + (long)want.size(), in.end());
    // The removal rewrites the UDP checksum, which udp_sum_ok has already verified, so the
    // expected frame borrows it.
    want[kUdp + 6] = out[kUdp + 6];
    want[kUdp + 7] = out[kUdp + 7];
    EXPECT_EQ(out, want);
}

}  // namespace
