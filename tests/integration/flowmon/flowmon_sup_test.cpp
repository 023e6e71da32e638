// Flow monitoring configured by the supervisor on a running host (root;
// netns_ports.h): the supervisor peer's session driver installs a five-tuple
// monitor on the input of one virtual port through corvald, scapy sends 300
// distinct UDP flows from the namespace behind it, and the supervisor's show
// request pages the monitor's records display to its end: every flow once,
// with its addresses, ports, packets and bytes as sent, and the statistics
// display counting 300 flows added. With an exporter on the monitor, 200 UDP
// and TCP flows age out within a second of the host's clock and reach the
// supervisor as notifications 55299, whose flowsets the peer's export
// forwarder hands to nfcapd (read back by nfdump) and to tshark's cflow
// dissector.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "sup_nf_export.h"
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
    // The monitor committed in one session, and its table made the lookup
    // table: the peer sends no end of insertion for the table agent's switch,
    // so the switch is made here as the agent's would make it.
    void commit_monitor(const nf::monitor_setup &m)
    {
        sup_pdl::driver d(link(), nf::kNfUser, 16);
        auto r = d.open();
        ASSERT_TRUE(r && r->opcode == sup_pdl::OPEN_OK) << n_->host().agent_messages();
        nf::send_monitor(d, m);
        r = d.verify();
        ASSERT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK) << n_->host().agent_messages();
        r = d.commit();
        ASSERT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK) << n_->host().agent_messages();
        const uint32_t t = table_of((uint32_t)m.gid);
        ASSERT_LT(t, 4u);
        uint8_t tw[4];
        kr_put_le32(tw, t);
        ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_NF_SWITCH_PINST_TABLE, t, KR_DPA_COPY_IN, tw, 4, nullptr), 0);
    }
    // 'py' run by python3 in the first port's namespace, the exchange kept going.
    void run_python(const std::string &py)
    {
        const std::string script = "/tmp/nfsup_send_" + std::to_string(getpid()) + ".py";
        FILE *f = fopen(script.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(py.c_str(), f);
        fclose(f);
        ASSERT_EQ(run_ticking(*n_, "ip netns exec " + a_->ns + " /usr/bin/python3 " + script), 0);
        remove(script.c_str());
    }
    // Waits until the statistics display of 'monitor' counts 'flows' added.
    void until_added(const std::string &monitor, uint32_t flows)
    {
        std::string stats;
        const std::string want = "Flows added:                         " + std::to_string(flows) + " ";
        EXPECT_TRUE(n_->until([&] {
            const auto all = nf::show_all(link(), 1, monitor);
            stats.clear();
            for (const auto &x : all) stats += x.text;
            return stats.find(want) != std::string::npos;
        }, 20)) << stats;
    }
    std::unique_ptr<netns_ports> n_;
    ns_port *a_ = nullptr, *b_ = nullptr;
    std::optional<suptest::bytes> last_;
};

TEST_F(FlowMonSup, EveryFlowSentOnceInThePagedRecords)
{
    nf::binding in;
    in.kind = 1;
    in.value = a_->ltl;
    ASSERT_NO_FATAL_FAILURE(commit_monitor(nf::five_tuple_monitor(kGid, "udp300", {in})));

    std::ostringstream py;
    py << "from scapy.all import Ether, IP, UDP, Raw, sendp\n"
       << "ps = []\n"
       << "for i in range(" << kFlows << "):\n"
       << "    for k in range(1 + i % 3):\n"
       << "        ps.append(Ether(dst='" << b_->mac << "')/IP(src='10.215.%d.%d' % (i // 200, 1 + i % 200), dst='"
       << b_->ip << "')/UDP(sport=" << kSport0 << " + i, dport=" << kDport << ")/Raw(b'x' * " << kPayload << "))\n"
       << "sendp(ps, iface='eth0', verbose=False, inter=0.001)\n";
    ASSERT_NO_FATAL_FAILURE(run_python(py.str()));
    // The statistics display counts the flows added.
    until_added("udp300", kFlows);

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

// 200 flows, UDP and TCP, exported by the monitor's exporter: the records
// that age out reach the supervisor as notifications 55299, and collectors
// read their rewrapped flowsets as exactly the flows sent.
TEST_F(FlowMonSup, ExportedFlowsAsTheCollectorsReadThem)
{
    for (const char *tool : {"nfcapd", "nfdump", "tshark"})
        if (sup_nf_export::run(std::string("command -v ") + tool).empty())
            GTEST_SKIP() << "needs " << tool << " (apt-get install -y nfdump tshark)";
    constexpr uint32_t kExpFlows = 200, kExpGid = 8, kUdpPort = 9999, kTcpPort = 8080, kSport = 30000;
    nf::binding in;
    in.kind = 1;
    in.value = a_->ltl;
    nf::monitor_setup m = nf::five_tuple_monitor(kExpGid, "exp200", {in});
    m.mon.exporter = "exp-e2e";
    m.mon.template_id = 256;
    m.timers.active = 1;
    m.timers.inactive = 1;
    ASSERT_NO_FATAL_FAILURE(commit_monitor(m));

    // Even flows UDP, odd flows TCP SYNs, from sources the namespaces do not
    // answer; flow i of 1 + i % 3 packets.
    std::ostringstream py;
    py << "from scapy.all import Ether, IP, UDP, TCP, Raw, sendp\n"
       << "ps = []\n"
       << "for i in range(" << kExpFlows << "):\n"
       << "    l4 = UDP(sport=" << kSport << " + i, dport=" << kUdpPort << ") if i % 2 == 0 else TCP(sport=" << kSport
       << " + i, dport=" << kTcpPort << ", flags='S')\n"
       << "    for k in range(1 + i % 3):\n"
       << "        ps.append(Ether(dst='" << b_->mac << "')/IP(src='10.216.0.%d' % (1 + i), dst='" << b_->ip
       << "')/l4/Raw(b'x' * " << kPayload << "))\n"
       << "sendp(ps, iface='eth0', verbose=False, inter=0.001)\n";
    ASSERT_NO_FATAL_FAILURE(run_python(py.str()));
    until_added("exp200", kExpFlows);
    // Idle past both timeouts on the host's clock: the agent's next polls age them.
    ASSERT_TRUE(n_->advance(2'000'000));

    std::vector<suptest::bytes> got;
    uint32_t records = 0;
    const bool all = n_->until([&] {
        auto &ns = n_->sup().notifications;
        for (auto it = ns.begin(); it != ns.end();) {
            if (it->h.opcode != 55299) {
                ++it;
                continue;
            }
            sup_nf_export::message msg;
            if (sup_nf_export::parse(it->payload, &msg)) records += msg.records;
            got.push_back(it->payload);
            it = ns.erase(it);
        }
        return records >= kExpFlows;
    }, 60);
    EXPECT_TRUE(all) << records << " records in " << got.size() << " messages";
    ASSERT_FALSE(got.empty());

    // The peer's own reading: the monitor's handle, version 9, the card
    // number as source, and the counts as the flowsets hold them.
    uint8_t card[4] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_GET_CARD_NUMBER, 0, KR_DPA_COPY_OUT, card, 4, nullptr), 0);
    sup_nf_export::forwarder fwd({123456, (uint32_t)time(nullptr)});
    std::vector<std::string> set_lengths;   // each message's flowset lengths, as tshark lists them
    std::string fields, lengths;            // the template's, as tshark lists them
    for (const suptest::bytes &p : got) {
        sup_nf_export::message msg;
        ASSERT_TRUE(sup_nf_export::parse(p, &msg)) << "a message the peer cannot read";
        EXPECT_EQ(msg.handle, kExpGid);
        EXPECT_EQ(msg.handle_type, 0u);
        EXPECT_EQ(msg.version, 9);
        EXPECT_EQ(msg.source, kr_get_le32(card));
        const std::vector<sup_nf_export::template_record> ts = sup_nf_export::templates(msg);
        EXPECT_EQ(msg.templates, ts.size());
        std::string sl;
        for (const sup_nf_export::flowset &f : msg.sets) {
            EXPECT_TRUE(f.id == 0 || f.id == 256) << f.id;
            sl += (sl.empty() ? "" : ",") + std::to_string(f.body.size() + 4);
        }
        set_lengths.push_back(sl);
        for (const sup_nf_export::template_record &t : ts) {
            EXPECT_EQ(t.id, 256);
            std::string fs, ls;
            for (const sup_nf_export::template_field &x : t.fields) {
                fs += (fs.empty() ? "" : ",") + std::to_string(x.type);
                ls += (ls.empty() ? "" : ",") + std::to_string(x.length);
            }
            if (fields.empty()) {
                fields = fs;
                lengths = ls;
            }
            EXPECT_EQ(fs, fields);
            EXPECT_EQ(ls, lengths);
        }
        ASSERT_TRUE(fwd.take(p));
    }
    ASSERT_FALSE(fields.empty()) << "no template in any message";
    // The five-tuple and counters in the standard field types.
    for (const char *t : {"8", "12", "4", "7", "11", "2", "1"})
        EXPECT_NE(("," + fields + ",").find(std::string(",") + t + ","), std::string::npos) << "type " << t << ": " << fields;

    // nfdump: exactly the flows sent.
    std::vector<sup_nf_export::nf_flow> flows;
    std::string why;
    if (!sup_nf_export::nfdump_flows(fwd.datagrams(), &flows, &why)) {
        ADD_FAILURE() << why;
    } else {
        std::vector<std::string> seen, want;
        for (const sup_nf_export::nf_flow &f : flows)
            seen.push_back(f.src + " " + f.dst + " " + std::to_string(f.proto) + " " + std::to_string(f.sport) + " " +
                           std::to_string(f.dport) + " " + std::to_string(f.packets) + " " + std::to_string(f.bytes));
        for (uint32_t i = 0; i < kExpFlows; i++) {
            const bool udp = i % 2 == 0;
            want.push_back("10.216.0." + std::to_string(1 + i) + " " + b_->ip + " " + (udp ? "17 " : "6 ") +
                           std::to_string(kSport + i) + " " + std::to_string(udp ? kUdpPort : kTcpPort) + " " +
                           std::to_string(packets_of(i)) + " " +
                           std::to_string(packets_of(i) * (20 + (udp ? 8 : 20) + kPayload)));
        }
        std::sort(seen.begin(), seen.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(seen, want);
    }

    // tshark: every template field and flowset length as the peer reads
    // them, and nothing malformed.
    const std::string pcap = "/tmp/nfsup_export_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(fwd.write_pcap(pcap, 2055));
    const std::string tshark = "tshark -r " + pcap + " -d udp.port==2055,cflow ";
    EXPECT_EQ(sup_nf_export::run(tshark + "-Y _ws.malformed 2>/dev/null"), "");
    const auto lines_of = [](const std::string &text) {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        return v;
    };
    EXPECT_EQ(lines_of(sup_nf_export::run(tshark + "-T fields -e cflow.flowset_length 2>/dev/null")), set_lengths);
    const std::vector<std::string> ft =
        lines_of(sup_nf_export::run(tshark + "-Y cflow.template_id -T fields -e cflow.template_field_type 2>/dev/null"));
    const std::vector<std::string> fl =
        lines_of(sup_nf_export::run(tshark + "-Y cflow.template_id -T fields -e cflow.template_field_length 2>/dev/null"));
    ASSERT_FALSE(ft.empty());
    for (const std::string &l : ft) EXPECT_EQ(l, fields);
    for (const std::string &l : fl) EXPECT_EQ(l, lengths);
    remove(pcap.c_str());
}

}  // namespace
