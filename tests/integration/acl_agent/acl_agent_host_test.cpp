// The ACL agent on a running host: the supervisor peer joins the agent
// behind the uplink and takes the host, then downloads an IPv4 and a MAC list
// with three port instances through its session driver; frames built with
// python3-scapy are then permitted and denied as the lists say, and
// operations 306 to 309 show the lists and the instances in the supervisor's
// table. A master and a slave supervisor each download into a table of
// their own; when the slave takes the host over after the master failed,
// the frames follow its list, the master's table is emptied, and a
// restarted corvald leaves no list, no instance and table 0 in force.
// Without root the fixtures' frames are injected into the virtual
// ports through the host's control socket; as root namespaces behind the
// ports send them (netns_ports.h) and tcpdump catches what arrives.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "ns_capture.h"
#include "sup_host.h"
#include "sup_pdl_acl.h"
#include "sup_pdl_session.h"
#include "unit/pcap_fixture.h"

namespace {

using suptest::bytes;
using suptest::sup_host;

const sup_link::mac_t SUP = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SUP2 = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
// The fixtures' frames go from ...:01 to ...:02.
const char *const VNICS[] = {"vm0.eth0", "vm1.eth0", "vm2.eth0"};
const char *const MACS[] = {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"};
constexpr uint32_t LTL0 = 49, VLAN = 10, IPV4_LIST = 100, MAC_LIST = 200;

bytes fixture(const char *name, int dport = -1, uint8_t src_last = 0)
{
    bytes f = dp_test::pcap_first_frame(std::string(KR_ACL_FIXTURE_DIR) + "/" + name + ".pcap", true);
    if (dport >= 0 && f.size() > 37) kr_put_be16(&f[36], (uint16_t)dport);
    if (src_last != 0) f[11] = src_last;
    return f;
}

uint32_t vnic_if(uint32_t n)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, suptest::CARD, n, 0);
    return i;
}

// Denies TCP to port 80 and permits the rest.
sup_acl::Trie ipv4_list()
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = {0, 1, 5, 6, 7};
    auto any = [&](uint16_t f) { return sup_acl::Range{0, sup_acl::field_max(set.kind, f)}; };
    sup_acl::Rule deny{1, 2, 0, {any(0), any(1), {6, 6}, any(6), {80, 80}}};
    sup_acl::Rule rest{2, 1, 0, {any(0), any(1), any(5), any(6), any(7)}};
    set.rules = {deny, rest};
    return sup_acl::compile(set);
}

// Denies ARP and permits every other frame that is not IPv4.
sup_acl::Trie mac_list()
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::mac;
    set.dims = {4};
    sup_acl::Rule deny{1, 2, 0, {{0x0806, 0x0806}}};
    sup_acl::Rule rest{2, 1, 0, {{0, 0xFFFF}}};
    set.rules = {deny, rest};
    return sup_acl::compile(set);
}

// What operations 306 to 309 show after the download: the two lists (local
// ids 1 and 2) and three instances in the supervisor's table 1, on the ports
// of 'ltls' (the IPv4 list at the first's ingress and the second's egress,
// the MAC list at the third's ingress), none in table 0.
void expect_tables(const std::vector<uint32_t> &ltls)
{
    uint8_t w[4] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_GET_NUM_ACLS, 0, 1, w, 4, nullptr), 0);
    ASSERT_EQ(kr_get_le32(w), 2u);
    bytes info(2 * KR_ACL_ID_INFO_SIZE);
    uint32_t n = (uint32_t)info.size();
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_ACL_GET_ID_INFO, 0, 5, info.data(), 0, &n), 0);
    for (uint32_t i = 0; i < 2; i++) {
        const uint8_t *rec = &info[i * KR_ACL_ID_INFO_SIZE];
        EXPECT_EQ(kr_get_le32(rec + KR_ACL_INFO_ID), i + 1);
        EXPECT_EQ(rec[KR_ACL_INFO_KIND], i == 0 ? 0 : 2);
        EXPECT_EQ(kr_get_le32(rec + KR_ACL_INFO_NUMRULES), 2u);
        EXPECT_EQ(rec[KR_ACL_INFO_STATS], 1);
    }
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_GET_NUM_ACL_PINSTS, 1, 1, w, 4, nullptr), 0);
    ASSERT_EQ(kr_get_le32(w), 3u);
    bytes inst(3 * KR_ACL_PINST_REC_SIZE);
    n = (uint32_t)inst.size();
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_ACL_GET_PINST_INFO, 1, 5, inst.data(), 0, &n), 0);
    std::vector<std::vector<uint32_t>> seen;
    for (uint32_t i = 0; i < 3; i++) {
        const uint8_t *rec = &inst[i * KR_ACL_PINST_REC_SIZE];
        seen.push_back({kr_get_le32(rec + KR_ACL_PINST_LTL), rec[KR_ACL_PINST_DIR], kr_get_le32(rec + KR_ACL_PINST_ACL_ID)});
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::vector<uint32_t>> want = {{ltls[0], 1, 1}, {ltls[1], 2, 1}, {ltls[2], 1, 2}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_GET_NUM_ACL_PINSTS, 0, 1, w, 4, nullptr), 0);
    EXPECT_EQ(kr_get_le32(w), 0u) << "nothing in table 0";
}

// The download of both lists, each reply as the supervisor reads it.
void download(sup_pdl::driver &d, uint32_t if_a, uint32_t if_b, uint32_t if_c)
{
    auto r = d.open();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::OPEN_OK);
    sup_pdl_acl::send_list(d, IPV4_LIST, 1100, ipv4_list(), {{if_a, 1}, {if_b, 2}});
    sup_pdl_acl::send_list(d, MAC_LIST, 1200, mac_list(), {{if_c, 1}});
    r = d.verify();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::VERIFY_OK);
    EXPECT_EQ(std::vector<uint32_t>({r->code, r->site, r->flag}), (std::vector<uint32_t>{1000, 2390, 0xFFFFFFFF}));
    r = d.commit();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::COMMIT_OK);
    EXPECT_EQ(std::vector<uint32_t>({r->code, r->site, r->flag}), (std::vector<uint32_t>{1000, 2825, 0xFFFFFFFF}));
}

class AclAgentHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        h_ = std::make_unique<sup_host>("aclagent", std::vector<std::string>{"--virtual-clock"});
        ASSERT_TRUE(h_->ready());
        if (!pair_) {
            sup_ = &h_->add_peer(SUP);
        } else {
            sup_ = &h_->add_peer(SUP, 0x0601, 1);
            sup2_ = &h_->add_peer(SUP2, 0x0701, 2);
            sup_->set_peer_link(1);
            sup2_->set_peer_link(1);
        }
        ASSERT_TRUE(h_->start_agent()) << h_->agent_log();
        ASSERT_TRUE(h_->join(*sup_)) << h_->agent_messages();
        if (pair_) {
            ASSERT_TRUE(h_->join(*sup2_)) << h_->agent_messages();
        }
        ASSERT_TRUE(h_->insert(*sup_)) << h_->agent_messages();
        if (pair_) {
            ASSERT_TRUE(h_->insert(*sup2_)) << h_->agent_messages();
        }
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(ctl(std::string("port add dvs0 vnic ") + VNICS[i] + " mac " + MACS[i]).compare(0, 3, "ok\n"), 0);
            ASSERT_EQ(ctl(std::string("port connect ") + VNICS[i]), "ok\n");
            ASSERT_EQ(ctl(std::string("port up ") + VNICS[i]), "ok\n");
        }
        std::vector<uint8_t> bd(KR_BD_INFO_SIZE, 0);
        kr_put_le16(&bd[KR_BDI_VLAN], VLAN);
        kr_put_le16(&bd[KR_BDI_VDC], 1);
        kr_put_le32(&bd[KR_BDI_SWBD], VLAN);
        ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_CREATE_BD, 0, 3, bd.data(), (uint32_t)bd.size(), nullptr), 0);
        ASSERT_EQ(krtest::run(std::string(KR_PORT_AGENT) + " --root " + h_->root() + " access 10 49 50 51 2>&1"),
                  "49 ltl 49\n50 ltl 50\n51 ltl 51\n");
    }
    std::string ctl(const std::string &line) { return h_->host().ctl(line); }
    // The answer to one remote command line of the supervisor.
    std::string remote(const std::string &line)
    {
        constexpr uint32_t kRemoteCli = 148485;
        const uint32_t token = ++token_;
        sup_->send_raw(kRemoteCli, sup_peer::build_remote_cli_req(0, line), token);
        std::string out = "(no answer)";
        h_->until([&] {
            for (size_t i = 0; i < sup_->answers.size(); i++) {
                if (sup_->answers[i].opcode != kRemoteCli) continue;
                sup_peer::remote_cli_rsp rsp;
                EXPECT_TRUE(sup_peer::parse_remote_cli_rsp(sup_->answers[i].payload, &rsp));
                sup_->answers.erase(sup_->answers.begin() + long(i));
                out = rsp.output;
                return true;
            }
            return false;
        });
        return out;
    }
    uint32_t token_ = 0x500;
    // Injects 'f' into vnic 'from' on its own list (a port's next list
    // joins its last one's context for 1/32 s without the ingress stage).
    void inject(int from, const bytes &f)
    {
        ASSERT_EQ(ctl("advance 40000"), "ok\n");
        ASSERT_EQ(ctl(std::string("port inject ") + VNICS[from] + " " + suptest::hex(f)), "ok\n");
    }
    // The frames that left vnic 'n' since the last look.
    size_t got(int n)
    {
        const std::string out = ctl(std::string("port collect ") + VNICS[n]);
        return (size_t)std::count(out.begin(), out.end(), '\n') - 1;
    }
    // Whether 'f' from vnic 'from' reached vnic 'to'.
    bool reaches(int from, int to, const bytes &f)
    {
        for (int n = 0; n < 3; n++) got(n);
        inject(from, f);
        return got(to) == 1;
    }
    std::unique_ptr<sup_host> h_;
    sup_link::sup_session *sup_ = nullptr, *sup2_ = nullptr;
    bool pair_ = false;
};

TEST_F(AclAgentHost, ListsFromTheSupervisorJudgeTheFramesAndShowInItsTable)
{
    ASSERT_TRUE(reaches(0, 1, fixture("ipv4_tcp", 80))) << "no list yet";
    sup_pdl::driver d(sup_pdl::driver::over(*sup_, [&] { h_->pump(); }), sup_pdl_acl::kAclUser, 16);
    ASSERT_NO_FATAL_FAILURE(download(d, vnic_if(0), vnic_if(1), vnic_if(2))) << h_->agent_messages();

    // The IPv4 list at vm0's ingress and vm1's egress, the MAC list at vm2's ingress.
    EXPECT_FALSE(reaches(0, 1, fixture("ipv4_tcp", 80)));
    EXPECT_TRUE(reaches(0, 1, fixture("ipv4_tcp", 8080)));
    EXPECT_TRUE(reaches(0, 1, fixture("ipv4_udp")));
    EXPECT_FALSE(reaches(2, 1, fixture("ipv4_tcp", 80, 0x03))) << "vm1's egress";
    EXPECT_TRUE(reaches(2, 1, fixture("ipv4_tcp", 8080, 0x03)));
    EXPECT_FALSE(reaches(2, 0, fixture("arp", -1, 0x03))) << "ARP from vm2";
    EXPECT_TRUE(reaches(0, 2, fixture("arp"))) << "ARP into vm2";

    expect_tables({LTL0, LTL0 + 1, LTL0 + 2});

    // keltar's views and the same lines asked remotely by the supervisor.
    const std::string lists = "Acl-id Ref-cnt  Type  Numrules\tStats    Stat-id\n"
                              "    1      2    IPv4      2     enabled      1\n"
                              "    2      1     MAC      2     enabled      2\n";
    const std::string heading = "--------------\nLTL   Acl-id\tDir\n";
    const std::string instances = " 49       1  ingress\n 50       1   egress\n 51       2  ingress\n";
    const std::string tables = "Table 1\n" + heading + instances + "Table 2\n" + heading + "Table 3\n" + heading;
    const std::string pinst = "Number of installed pinsts         : 3\nLTL   Acl-id\tDir\n" + instances;
    for (auto [line, want] : {std::pair<std::string, std::string>{"show acl", lists}, {"show acl pinst tables", tables},
                              {"show acl pinst", pinst}}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(krtest::run("KR_HOST_ROOT=" + h_->root() + " " + KR_KELTAR + " " + line + " 2>&1"), want);
        EXPECT_EQ(remote("keltar " + line), want);
    }
}

// ---- Two supervisors of the host ------------------------------------------------------------------

// Denies TCP to 'port' and permits the rest.
sup_acl::Trie deny_port(uint32_t port)
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = {0, 1, 5, 6, 7};
    auto any = [&](uint16_t f) { return sup_acl::Range{0, sup_acl::field_max(set.kind, f)}; };
    sup_acl::Rule deny{1, 2, 0, {any(0), any(1), {6, 6}, any(6), {port, port}}};
    sup_acl::Rule rest{2, 1, 0, {any(0), any(1), any(5), any(6), any(7)}};
    set.rules = {deny, rest};
    return sup_acl::compile(set);
}

uint32_t dp_word(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    EXPECT_EQ(kr_dpa_call_indirect1(op, arg, 1, w, 4, nullptr), 0) << op;
    return kr_get_le32(w);
}

// The local ids of the lists the data path holds (306, 307).
std::vector<uint32_t> dp_lists()
{
    const uint32_t n = dp_word(KR_OP_GET_NUM_ACLS, 0);
    if (n == 0) return {};
    bytes info(n * KR_ACL_ID_INFO_SIZE);
    uint32_t len = (uint32_t)info.size();
    EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_ACL_GET_ID_INFO, 0, 5, info.data(), 0, &len), 0);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < n; i++) ids.push_back(kr_get_le32(&info[i * KR_ACL_ID_INFO_SIZE + KR_ACL_INFO_ID]));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The local ids that table 'tbl's instances name (308, 309).
std::vector<uint32_t> dp_instance_lists(uint32_t tbl)
{
    const uint32_t n = dp_word(KR_OP_GET_NUM_ACL_PINSTS, tbl);
    if (n == 0) return {};
    bytes inst(n * KR_ACL_PINST_REC_SIZE);
    uint32_t len = (uint32_t)inst.size();
    EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_ACL_GET_PINST_INFO, tbl, 5, inst.data(), 0, &len), 0);
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < n; i++) ids.push_back(kr_get_le32(&inst[i * KR_ACL_PINST_REC_SIZE + KR_ACL_PINST_ACL_ID]));
    return ids;
}

// A master and a slave with the peer link up, both inserted: the master
// configures the host, the slave's configuration waits in its own table.
class AclAgentPair : public AclAgentHost {
protected:
    void SetUp() override
    {
        pair_ = true;
        AclAgentHost::SetUp();
    }
    // Lets frames move, with a heartbeat from the beating supervisors in
    // turn every 0.6 s: one that falls silent is declared failed.
    void tick()
    {
        h_->pump();
        const auto now = std::chrono::steady_clock::now();
        if (!beating_.empty() && now - last_beat_ > std::chrono::milliseconds(600)) {
            beating_[next_beat_++ % beating_.size()]->send_heartbeat({int(suptest::CARD)});
            last_beat_ = now;
        }
    }
    bool until(const std::function<bool()> &f, int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            tick();
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return f();
    }
    // One session of 'sup' over its own link: the list 7 denying TCP to
    // 'port' at vm0's ingress, committed.
    void download(sup_link::sup_session &sup, uint32_t port)
    {
        sup_pdl::driver d(sup_pdl::driver::over(sup, [&] { tick(); }), sup_pdl_acl::kAclUser, 16);
        auto r = d.open();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->opcode, sup_pdl::OPEN_OK);
        sup_pdl_acl::send_list(d, 7, 907, deny_port(port), {{vnic_if(0), 1}});
        r = d.verify();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->opcode, sup_pdl::VERIFY_OK);
        r = d.commit();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->opcode, sup_pdl::COMMIT_OK);
    }
    std::vector<sup_link::sup_session *> beating_;
    size_t next_beat_ = 0;
    std::chrono::steady_clock::time_point last_beat_{};
};

TEST_F(AclAgentPair, TheTrafficFollowsTheSupervisorThatTakesOverAndACleanUpLeavesNothing)
{
    beating_ = {sup_, sup2_};
    const uint32_t first = dp_word(KR_OP_ACL_GET_LOOKUP_TABLE, 0) & 0xFF;
    ASSERT_NE(first, 0u) << "the master's insertion put its table in force";
    ASSERT_NO_FATAL_FAILURE(download(*sup_, 80)) << h_->agent_messages();
    ASSERT_NO_FATAL_FAILURE(download(*sup2_, 8080)) << h_->agent_messages();
    ASSERT_EQ(dp_lists().size(), 2u) << "the same global id, a local id in each table";
    ASSERT_EQ(dp_instance_lists(first).size(), 1u);
    uint32_t second = 0;
    for (uint32_t t = 1; t < 4; t++)
        if (t != first && dp_instance_lists(t).size() == 1) second = t;
    ASSERT_NE(second, 0u) << "the slave's list in a table of its own";
    EXPECT_FALSE(reaches(0, 1, fixture("ipv4_tcp", 80))) << "the master's list";
    EXPECT_TRUE(reaches(0, 1, fixture("ipv4_tcp", 8080)));

    // The master falls silent and is declared failed; the slave, left alone,
    // inserts the module again and downloads its list anew, while the
    // master's list still judges the frames.
    beating_ = {sup2_};
    sup_->nodeid_requests.clear();
    ASSERT_TRUE(until([&] { return !sup_->nodeid_requests.empty(); }, 60)) << h_->agent_messages();
    sup2_->send_modins_start();
    ASSERT_TRUE(until([&] { return sup2_->take_modins_resp(sup_link::OPC_MODINS_START).has_value(); }, 10));
    ASSERT_NO_FATAL_FAILURE(download(*sup2_, 8080)) << h_->agent_messages();
    ASSERT_EQ(dp_instance_lists(second).size(), 1u);
    const uint32_t theirs = dp_instance_lists(second)[0];
    EXPECT_FALSE(reaches(0, 1, fixture("ipv4_tcp", 80)));
    EXPECT_TRUE(reaches(0, 1, fixture("ipv4_tcp", 8080)));

    // Its insertion's end makes it the configuring supervisor: the traffic
    // follows its list at once, and the master's table is emptied.
    sup2_->send_modins_end(0);
    ASSERT_TRUE(until([&] { return sup2_->take_modins_resp(sup_link::OPC_MODINS_END).has_value(); }, 10));
    EXPECT_EQ(dp_word(KR_OP_ACL_GET_LOOKUP_TABLE, 0) & 0xFF, second) << h_->agent_messages();
    EXPECT_TRUE(reaches(0, 1, fixture("ipv4_tcp", 80)));
    EXPECT_FALSE(reaches(0, 1, fixture("ipv4_tcp", 8080)));
    EXPECT_TRUE(dp_instance_lists(first).empty());
    EXPECT_EQ(dp_lists(), std::vector<uint32_t>{theirs});

    // corvald dies and is started again: its start on the switch drops
    // every table the one before left.
    ASSERT_TRUE(h_->kill_agent());
    ASSERT_TRUE(h_->start_agent()) << h_->agent_log();
    // The lists go first, then the switch to table 0.
    ASSERT_TRUE(until([&] { return dp_lists().empty() && (dp_word(KR_OP_ACL_GET_LOOKUP_TABLE, 0) & 0xFF) == 0; }, 20))
        << h_->agent_messages();
    for (uint32_t t = 0; t < 4; t++) EXPECT_TRUE(dp_instance_lists(t).empty()) << t;
    EXPECT_EQ(dp_word(KR_OP_ACL_GET_LOOKUP_TABLE, 0) & 0xFF, 0u);
}

// ---- As root: namespaces behind the ports ---------------------------------------------------------

using krtest::netns_ports;
using krtest::ns_port;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string netns_missing()
{
    if (std::string why = netns_ports::missing(); !why.empty()) return why;
    if (sh("command -v tcpdump") != 0) return "needs tcpdump (apt-get install -y tcpdump)";
    if (sh("/usr/bin/python3 -c 'import scapy.all'") != 0)
        return "needs scapy for /usr/bin/python3 (apt-get install -y python3-scapy)";
    return "";
}

// Runs 'cmd' while the supervisor keeps heartbeating; its exit status.
int run_ticking(netns_ports &n, const std::string &cmd)
{
    fflush(stdout);
    pid_t pid = fork();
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

// scapy's sendp of 'frames' (a Python expression) out of the namespace's eth0.
bool scapy(netns_ports &n, const ns_port &p, const std::string &frames)
{
    const std::string file = "/tmp/kracl_send_" + std::to_string(getpid()) + ".py";
    FILE *f = fopen(file.c_str(), "w");
    if (f == nullptr) return false;
    fprintf(f, "from scapy.all import *\nsendp(%s, iface='eth0', verbose=False)\n", frames.c_str());
    fclose(f);
    const int rc = run_ticking(n, "ip netns exec " + p.ns + " /usr/bin/python3 " + file);
    unlink(file.c_str());
    return rc == 0;
}

// tcpdump on a namespace's eth0 for TCP, ARP and the marker's UDP port 9,
// its lines read once a frame to port 9 came.
class capture : public krtest::ns_capture {
public:
    capture(netns_ports &n, const ns_port &p) : ns_capture(n, p, "tcp or arp or udp port 9") {}
    std::string text() const { return krtest::run("tcpdump -r " + file() + " -n 2>/dev/null"); }
    bool until_marker() { return n_.until([&] { return text().find(".9: UDP") != std::string::npos; }, 20); }
};

TEST(AclAgentNetns, ScapyFramesFromNamespacesFollowTheLists)
{
    if (std::string why = netns_missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("aclns");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &a = n.add_vnic(), &b = n.add_vnic(), &c = n.add_vnic();
    for (ns_port *p : {&a, &b, &c}) {
        ASSERT_TRUE(n.acknowledged(*p)) << p->name;
        ASSERT_TRUE(n.access(*p, netns_ports::VLAN_A)) << p->name;
    }
    ASSERT_TRUE(n.until_ping(a, b));
    ASSERT_TRUE(n.until_ping(c, b));
    sup_pdl::driver d(sup_pdl::driver::over(n.sup(), [&] { n.tick(); }), sup_pdl_acl::kAclUser, 16);
    ASSERT_NO_FATAL_FAILURE(download(d, a.ifindex, b.ifindex, c.ifindex)) << n.host().agent_messages();

    capture cap(n, b);
    ASSERT_TRUE(cap.listening());
    auto to_b = [&](const ns_port &from, const std::string &l4) {
        return "Ether(src='" + from.mac + "', dst='" + b.mac + "')/IP(src='" + from.ip + "', dst='" + b.ip + "')/" + l4;
    };
    ASSERT_TRUE(scapy(n, a, "[" + to_b(a, "TCP(sport=1111, dport=80)") + ", " + to_b(a, "TCP(sport=1112, dport=8080)") +
                                "]"));
    ASSERT_TRUE(scapy(n, c, "[" + to_b(c, "TCP(sport=1113, dport=80)") + ", " + to_b(c, "TCP(sport=1114, dport=8080)") +
                                ", Ether(src='" + c.mac + "', dst='ff:ff:ff:ff:ff:ff')/ARP(psrc='" + c.ip + "', pdst='" +
                                b.ip + "', hwsrc='" + c.mac + "')]"));
    ASSERT_TRUE(scapy(n, a, to_b(a, "UDP(sport=1115, dport=9)")));
    ASSERT_TRUE(cap.until_marker());
    const std::string seen = cap.text();
    EXPECT_EQ(seen.find(a.ip + ".1111 > " + b.ip + ".80:"), std::string::npos) << "a's ingress\n" << seen;
    EXPECT_NE(seen.find(a.ip + ".1112 > " + b.ip + ".8080:"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(c.ip + ".1113 > " + b.ip + ".80:"), std::string::npos) << "b's egress\n" << seen;
    EXPECT_NE(seen.find(c.ip + ".1114 > " + b.ip + ".8080:"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("tell " + c.ip), std::string::npos) << "ARP from c\n" << seen;
    expect_tables({a.ltl, b.ltl, c.ltl});
}

}  // namespace
