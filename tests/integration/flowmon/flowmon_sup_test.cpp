// Flow monitoring configured by the supervisor on a running host (root;
// netns_ports.h): the supervisor peer's session driver installs a five-tuple
// monitor on the input of one virtual port through corvald, scapy sends 300
// distinct UDP flows from the namespace behind it, and the supervisor's show
// request pages the monitor's records display to its end: every flow once,
// with its addresses, ports, packets and bytes as sent, and the statistics
// display counting 300 flows added.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "sup_pdl_nf.h"
#include "sup_pdl_session.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
namespace nf = sup_pdl_nf;

constexpr uint32_t kFlows = 300, kGid = 7, kDport = 9999, kSport0 = 20000, kPayload = 18;

// Flow i's source address.
std::string src_of(uint32_t i) { return "10.215." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200); }

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// 'cmd' run while the exchange with the supervisor goes on; its exit status.
int run_ticking(netns_ports &n, const std::string &cmd)
{
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", (cmd + " >/dev/null 2>&1").c_str(), (char *)nullptr);
        _exit(127);
    }
    int st = -1;
    if (!n.until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 120)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

uint32_t packets_of(uint32_t flow) { return 1 + flow % 3; }

class FlowMonSup : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        if (sh("/usr/bin/python3 -c 'import scapy.all'") != 0)
            GTEST_SKIP() << "needs scapy for /usr/bin/python3 (apt-get install -y python3-scapy)";
        n_ = std::make_unique<netns_ports>("nfsup");
        ASSERT_TRUE(n_->ready());
        ASSERT_TRUE(n_->start()) << n_->host().agent_messages();
        a_ = &n_->add_vnic();
        b_ = &n_->add_vnic();
        ASSERT_NE(a_->ltl, 0u);
        ASSERT_NE(b_->ltl, 0u);
        for (const ns_port *p : {a_, b_}) {
            ASSERT_EQ(sh("ip netns exec " + p->ns + " sysctl -w net.ipv6.conf.all.disable_ipv6=1"), 0);
            ASSERT_EQ(sh("sysctl -w net.ipv6.conf." + p->veth + ".disable_ipv6=1"), 0);
        }
        ASSERT_EQ(sh("ip netns exec " + a_->ns + " ip neigh replace " + b_->ip + " lladdr " + b_->mac +
                     " dev eth0 nud permanent"), 0);
        const std::string said =
            krtest::run(std::string(KR_PORT_AGENT) + " --root " + n_->host().root() + " access " +
                        std::to_string(netns_ports::VLAN_A) + " " + std::to_string(a_->ltl) + " " +
                        std::to_string(b_->ltl) + " 2>&1");
        ASSERT_EQ(said, std::to_string(a_->ltl) + " ltl " + std::to_string(a_->ltl) + "\n" + std::to_string(b_->ltl) +
                            " ltl " + std::to_string(b_->ltl) + "\n");
        ASSERT_TRUE(n_->until_ping(*a_, *b_)) << "the switch carries the ping";
    }
    sup_pdl::driver::link link()
    {
        sup_pdl::driver::link l;
        l.send = [this](uint32_t opc, const suptest::bytes &p) { last_ = n_->request(opc, p); };
        l.answer = [this](uint32_t) { return last_; };
        return l;
    }
    // The config table the data path holds monitor 'id' in; 4 when none.
    static uint32_t table_of(uint32_t id)
    {
        for (uint32_t t = 0; t < 4; t++) {
            uint8_t w[4];
            kr_put_le32(w, KR_NF_FIRST_MONITOR);
            for (int i = 0; i < 16; i++) {
                if (kr_dpa_call_indirect1(KR_OP_NF_GET_NEXT_VALID_MONITOR_ID, t, 3, w, 4, nullptr) != 0) break;
                if (kr_get_le32(w) == id) return t;
            }
        }
        return 4;
    }
    std::unique_ptr<netns_ports> n_;
    ns_port *a_ = nullptr, *b_ = nullptr;
    std::optional<suptest::bytes> last_;
};

TEST_F(FlowMonSup, EveryFlowSentOnceInThePagedRecords)
{
    sup_pdl::driver d(link(), nf::kNfUser, 16);
    auto r = d.open();
    ASSERT_TRUE(r && r->opcode == sup_pdl::OPEN_OK) << n_->host().agent_messages();
    nf::binding in;
    in.kind = 1;
    in.value = a_->ltl;
    nf::monitor_setup m = nf::five_tuple_monitor(kGid, "udp300", {in});
    nf::send_monitor(d, m);
    r = d.verify();
    ASSERT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK) << n_->host().agent_messages();
    r = d.commit();
    ASSERT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK) << n_->host().agent_messages();
    // The switch to the supervisor's table is the agent start's, not built
    // yet: made here as it would make it.
    const uint32_t t = table_of(kGid);
    ASSERT_LT(t, 4u);
    uint8_t tw[4];
    kr_put_le32(tw, t);
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_NF_SWITCH_PINST_TABLE, t, KR_DPA_COPY_IN, tw, 4, nullptr), 0);

    std::ostringstream py;
    py << "from scapy.all import Ether, IP, UDP, Raw, sendp\n"
       << "ps = []\n"
       << "for i in range(" << kFlows << "):\n"
       << "    for k in range(1 + i % 3):\n"
       << "        ps.append(Ether(dst='" << b_->mac << "')/IP(src='10.215.%d.%d' % (i // 200, 1 + i % 200), dst='"
       << b_->ip << "')/UDP(sport=" << kSport0 << " + i, dport=" << kDport << ")/Raw(b'x' * " << kPayload << "))\n"
       << "sendp(ps, iface='eth0', verbose=False, inter=0.001)\n";
    const std::string script = "/tmp/nfsup_send_" + std::to_string(getpid()) + ".py";
    FILE *f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(py.str().c_str(), f);
    fclose(f);
    ASSERT_EQ(run_ticking(*n_, "ip netns exec " + a_->ns + " /usr/bin/python3 " + script), 0);
    remove(script.c_str());

    // The statistics display counts the flows added.
    std::string stats;
    EXPECT_TRUE(n_->until([&] {
        const auto all = nf::show_all(link(), 1, "udp300");
        stats.clear();
        for (const auto &x : all) stats += x.text;
        return stats.find("Flows added:                         300 ") != std::string::npos;
    }, 20)) << stats;

    // Every flow once, as sent.
    const auto pages = nf::show_all(link(), 2, "udp300");
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.back().c.more_data, 0u);
    struct Seen {
        std::string ports;
        uint64_t packets, bytes;
    };
    std::map<std::string, Seen> seen;   // by source address
    size_t lines = 0;
    for (const auto &p : pages) {
        std::istringstream text(p.text);
        for (std::string line; std::getline(text, line);) {
            std::istringstream w(line);
            std::string src, dst, prot, tos, sport, dport, flags, packets, bytes;
            if (!(w >> src >> dst) || src.rfind("10.215.", 0) != 0) continue;
            lines++;
            ASSERT_TRUE(w >> prot >> tos >> sport >> dport >> flags >> packets >> bytes) << line;
            EXPECT_EQ(dst, b_->ip) << line;
            EXPECT_EQ(prot, "17") << line;
            EXPECT_EQ(seen.count(src), 0u) << "flow " << src << " twice";
            seen[src] = {sport + " " + dport, std::stoull(packets), std::stoull(bytes)};
        }
    }
    EXPECT_EQ(lines, kFlows);
    ASSERT_EQ(seen.size(), kFlows);
    for (uint32_t i = 0; i < kFlows; i++) {
        SCOPED_TRACE(src_of(i));
        ASSERT_EQ(seen.count(src_of(i)), 1u);
        const Seen &got = seen[src_of(i)];
        EXPECT_EQ(got.ports, std::to_string(kSport0 + i) + " " + std::to_string(kDport));
        EXPECT_EQ(got.packets, packets_of(i));
        EXPECT_EQ(got.bytes, packets_of(i) * (20 + 8 + kPayload));
    }
}

}  // namespace
