// ACL logging on a running host: the supervisor peer downloads a list whose
// rules log (TCP to port 80 denied, the rest permitted) and configures the
// ACL-logging agent with the tests' syslog listener as its server. The
// fixtures' frames injected into a virtual port make flows whose create and
// interval messages reach the listener; keltar and the peer's remote
// commands show them, the peer's summary counts them and its clear removes
// them, and keltar's clear of the debug counters reaches the agent's helper
// through the data path's helper notification.
// As root, a TCP connection between two namespaces runs through the list
// while the listener, rsyslogd and a live tshark in a third namespace, which
// the agent, in a namespace of its own, reaches over a veth pair, stand as
// the servers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "sup_acllog.h"
#include "sup_host.h"
#include "sup_msgs.h"
#include "sup_pdl_acl.h"
#include "sup_pdl_session.h"
#include "syslog_listener.h"
#include "unit/pcap_fixture.h"

namespace {

using suptest::bytes;
using suptest::sup_host;

const sup_link::mac_t SUP = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const char *const VNICS[] = {"vm0.eth0", "vm1.eth0"};
const char *const MACS[] = {"02:00:00:00:00:01", "02:00:00:00:00:02"};
constexpr uint32_t VLAN = 10, LIST = 300, REMOTE_CLI = 148485;
constexpr uint32_t DOV_ADDR = 0x0a000001;   // 10.0.0.1

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bytes fixture(const char *name, int dport)
{
    bytes f = dp_test::pcap_first_frame(std::string(KR_ACL_FIXTURE_DIR) + "/" + name + ".pcap", true);
    kr_put_be16(&f[36], (uint16_t)dport);
    return f;
}

uint32_t vnic_if(uint32_t n)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, suptest::CARD, n, 0);
    return i;
}

// Every rule logs: TCP to 'denied' is denied, the rest permitted.
sup_acl::Trie logging_list(uint32_t denied)
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = {0, 1, 5, 6, 7};
    auto any = [&](uint16_t f) { return sup_acl::Range{0, sup_acl::field_max(set.kind, f)}; };
    sup_acl::Rule deny{1, 2, 1, {any(0), any(1), {6, 6}, any(6), {denied, denied}}};
    sup_acl::Rule rest{2, 1, 1, {any(0), any(1), any(5), any(6), any(7)}};
    set.rules = {deny, rest};
    return sup_acl::compile(set);
}

void download(sup_pdl::driver &d, uint32_t ifindex, uint32_t denied)
{
    auto r = d.open();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->opcode, sup_pdl::OPEN_OK);
    sup_pdl_acl::send_list(d, LIST, 1300, logging_list(denied), {{ifindex, 1}});
    r = d.verify();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->opcode, sup_pdl::VERIFY_OK);
    r = d.commit();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->opcode, sup_pdl::COMMIT_OK);
}

// The configuration with 'servers' ({address, port}, level 7), interval 5 s.
sup_acllog::config logging_config(const std::vector<std::pair<uint32_t, uint16_t>> &servers)
{
    sup_acllog::config c;
    c.timeout = 5;
    c.dov_addr_type = 1;
    c.dov_ipv4 = DOV_ADDR;
    for (size_t i = 0; i < servers.size(); i++) c.servers[i] = {1, servers[i].first, servers[i].second, 7};
    return c;
}

struct Tool {
    int status = -1;
    std::string out;
};

Tool keltar(const std::string &root, const std::string &args)
{
    Tool t;
    const std::string cmd = "KR_HOST_ROOT='" + root + "' " KR_KELTAR " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return t;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) t.out.append(buf, n);
    const int st = pclose(p);
    t.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return t;
}

// A request of the ACL-logging family and its reply, within 10 s.
std::optional<sup_acllog::reply> ask(sup_link::sup_session &p, const std::function<bool(const std::function<bool()> &)> &until,
                                     uint32_t opcode, const bytes &payload)
{
    p.send_raw(opcode, payload, 0x4400);
    std::optional<sup_acllog::reply> out;
    until([&] {
        auto a = p.take_answer(opcode);
        if (!a) return false;
        sup_acllog::reply r;
        if (sup_acllog::parse_reply(a->payload, &r)) out = r;
        return true;
    });
    return out;
}

size_t lines(const std::string &s) { return (size_t)std::count(s.begin(), s.end(), '\n'); }

class AcllogHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rx_.ok());
        h_ = std::make_unique<sup_host>("acllog", std::vector<std::string>{"--virtual-clock"});
        ASSERT_TRUE(h_->ready());
        sup_ = &h_->add_peer(SUP);
        ASSERT_TRUE(h_->start_agent()) << h_->agent_log();
        ASSERT_TRUE(h_->join(*sup_)) << h_->agent_messages();
        ASSERT_TRUE(h_->insert(*sup_)) << h_->agent_messages();
        for (int i = 0; i < 2; i++) {
            ASSERT_EQ(ctl(std::string("port add dvs0 vnic ") + VNICS[i] + " mac " + MACS[i]).compare(0, 3, "ok\n"), 0);
            ASSERT_EQ(ctl(std::string("port connect ") + VNICS[i]), "ok\n");
            ASSERT_EQ(ctl(std::string("port up ") + VNICS[i]), "ok\n");
        }
        std::vector<uint8_t> bd(KR_BD_INFO_SIZE, 0);
        kr_put_le16(&bd[KR_BDI_VLAN], VLAN);
        kr_put_le16(&bd[KR_BDI_VDC], 1);
        kr_put_le32(&bd[KR_BDI_SWBD], VLAN);
        ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_CREATE_BD, 0, 3, bd.data(), (uint32_t)bd.size(), nullptr), 0);
        ASSERT_EQ(krtest::run(std::string(KR_PORT_AGENT) + " --root " + h_->root() + " access 10 49 50 2>&1"),
                  "49 ltl 49\n50 ltl 50\n");
        sup_pdl::driver d(sup_pdl::driver::over(*sup_, [&] { h_->pump(); }), sup_pdl_acl::kAclUser, 16);
        ASSERT_NO_FATAL_FAILURE(download(d, vnic_if(0), 80)) << h_->agent_messages();
        auto r = acllog(sup_acllog::kConfigOpcode,
                        sup_acllog::build_config(1, 7, logging_config({{0x7f000001, rx_.port()}})));
        ASSERT_TRUE(r) << h_->agent_messages();
        ASSERT_EQ(r->status, 0);
        // The changed interval probes the active flows at once; flows made
        // before that probe would go in it, reported as new with no packet since.
        ASSERT_TRUE(h_->until([] { return probes() != 0; }, 5)) << h_->agent_log();
    }
public:
    // The probes of active flows the data path answered (668).
    static uint64_t probes()
    {
        uint8_t c[KR_ACLFLOW_DBGSTATS_SIZE] = {};
        kr_dpa_call_indirect1(KR_OP_GET_ACLFLOW_DBGSTATS, 0, 1, c, sizeof c, nullptr);
        return kr_get_le64(c + 72);
    }

protected:
    std::string ctl(const std::string &line) { return h_->host().ctl(line); }
    void inject(int dport, int times = 1)
    {
        for (int i = 0; i < times; i++) {
            ASSERT_EQ(ctl("advance 40000"), "ok\n");
            ASSERT_EQ(ctl(std::string("port inject ") + VNICS[0] + " " + suptest::hex(fixture("ipv4_tcp", dport))), "ok\n");
        }
    }
    // The frames that left vnic 'n' since the last look.
    size_t collected(int n)
    {
        const std::string out = ctl(std::string("port collect ") + VNICS[n]);
        return (size_t)std::count(out.begin(), out.end(), '\n') - 1;
    }
    std::optional<sup_acllog::reply> acllog(uint32_t opcode, const bytes &payload)
    {
        return ask(*sup_, [&](const std::function<bool()> &f) { return h_->until(f, 10); }, opcode, payload);
    }
    std::optional<sup_peer::remote_cli_rsp> remote(const std::string &line)
    {
        sup_->send_raw(REMOTE_CLI, sup_peer::build_remote_cli_req(0, line), 0x4500);
        std::optional<sup_peer::remote_cli_rsp> out;
        h_->until([&] {
            auto a = sup_->take_answer(REMOTE_CLI);
            if (!a) return false;
            sup_peer::remote_cli_rsp rsp;
            if (sup_peer::parse_remote_cli_rsp(a->payload, &rsp)) out = rsp;
            return true;
        }, 10);
        return out;
    }
    // The texts of every datagram so far that holds 'what', waiting up to
    // 'ms' for 'want' of them.
    std::vector<std::string> datagrams(const std::string &what, size_t want, int ms)
    {
        std::vector<std::string> out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            out.clear();
            const auto &got = rx_.wait(rx_.got().size() + 1, 100);
            for (const auto &d : got)
                if (d.text().find(what) != std::string::npos) out.push_back(d.text());
            if (out.size() >= want || std::chrono::steady_clock::now() >= end) return out;
        }
    }
    std::string show(const std::string &args)
    {
        Tool t = keltar(h_->root(), args);
        EXPECT_EQ(t.status, 0) << args;
        return t.out;
    }

    syslog_rx::listener rx_;
    std::unique_ptr<sup_host> h_;
    sup_link::sup_session *sup_ = nullptr;
};

TEST_F(AcllogHost, FlowsReachTheServerTheViewsAndTheSupervisor)
{
    // Logged or not, the verdict stands: the permitted frame goes on to vm1.
    collected(1);
    ASSERT_NO_FATAL_FAILURE(inject(8080));
    EXPECT_EQ(collected(1), 1u);
    ASSERT_NO_FATAL_FAILURE(inject(80));
    EXPECT_EQ(collected(1), 0u);
    const auto permit = datagrams(" ACLLOG-PERMIT-FLOW-CREATE ", 1, 4000);
    ASSERT_EQ(permit.size(), 1u) << h_->agent_log();
    EXPECT_EQ(permit[0].rfind("<38>1 ", 0), 0u) << permit[0];
    EXPECT_NE(permit[0].find(" 10.0.0.1 rq9-acllog - ACLLOG-PERMIT-FLOW-CREATE - DOV ID: 10.0.0.1,"), std::string::npos)
        << permit[0];
    EXPECT_NE(permit[0].find("Source Port: 40000, Destination Port: 8080\n"), std::string::npos) << permit[0];
    ASSERT_EQ(datagrams(" ACLLOG-DENY-FLOW-CREATE ", 1, 4000).size(), 1u);
    // Packets after the report: the next interval's probe finds them, and
    // keeps the flows, which a probe without packets since removes.
    ASSERT_NO_FATAL_FAILURE(inject(80, 2));
    ASSERT_NO_FATAL_FAILURE(inject(8080));

    // keltar and, through the agent, the supervisor see the same flows.
    std::string stats = show("show aclflow stats");
    EXPECT_NE(stats.find("    Permit Flows:           1 \n    Deny Flows:             1 \n"), std::string::npos) << stats;
    const std::string flows = show("show aclflows");
    EXPECT_EQ(lines(flows), 3u) << flows;
    EXPECT_TRUE(std::regex_search(flows, std::regex("\n         10\\.1\\.1\\.1        10\\.2\\.2\\.2          40000    8080"
                                                    "     6 Ingress   permit   [01]\n")))
        << flows;
    const std::string denied = show("show aclflows deny");
    EXPECT_EQ(lines(denied), 2u) << denied;
    EXPECT_TRUE(std::regex_search(denied, std::regex("    80     6 Ingress   deny     [02]\n"))) << denied;
    auto r = remote("keltar show aclflows");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(lines(r->output), 3u) << r->output;
    EXPECT_EQ(r->output.substr(0, r->output.find('\n')), flows.substr(0, flows.find('\n')));
    EXPECT_EQ(r->more, 0u);
    const std::string config = show("show acllog config");
    EXPECT_EQ(config, read_file(std::string(KR_GOLDEN_DIR) + "/show_acllog_config_host.txt"));
    r = remote("keltar show acllog config");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, config);

    // The supervisor's summary counts them.
    auto s = acllog(sup_acllog::kCmdOpcode, sup_acllog::build_cmd(0, 2, 21));
    ASSERT_TRUE(s);
    EXPECT_EQ(std::vector<uint32_t>({s->status, s->allow_flows, s->deny_flows}), (std::vector<uint32_t>{0, 1, 1}));

    // The interval message of the denied flow counts the packets since the report.
    const auto interval = datagrams(" ACLLOG-DENY-FLOW-INTERVAL ", 1, 12000);
    ASSERT_EQ(interval.size(), 1u) << h_->agent_log();
    EXPECT_EQ(interval[0].rfind("<38>1 ", 0), 0u) << interval[0];
    EXPECT_NE(interval[0].find(" 10.0.0.1 rq9-acllog - ACLLOG-DENY-FLOW-INTERVAL - DOV ID: 10.0.0.1,"), std::string::npos)
        << interval[0];
    EXPECT_NE(interval[0].find("Destination Port: 80\n"), std::string::npos) << interval[0];
    EXPECT_NE(interval[0].find("Hit-count = 2\n"), std::string::npos) << interval[0];

    // The supervisor's clear empties the table.
    s = acllog(sup_acllog::kCmdOpcode, sup_acllog::build_cmd(0, 1, 22));
    ASSERT_TRUE(s);
    EXPECT_EQ(std::vector<uint32_t>({s->status, s->allow_flows, s->deny_flows}), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(lines(show("show aclflows")), 1u);
    stats = show("show aclflow stats");
    EXPECT_NE(stats.find("    Permit Flows:           0 \n    Deny Flows:             0 \n"), std::string::npos) << stats;
}

TEST_F(AcllogHost, ClearingTheDebugCountersReachesTheHelper)
{
    ASSERT_NO_FATAL_FAILURE(inject(8080));
    ASSERT_NO_FATAL_FAILURE(inject(80));
    ASSERT_EQ(datagrams("-FLOW-CREATE ", 2, 4000).size(), 2u) << h_->agent_log();
    // The helper's counters reach the data path at the end of its cycle.
    std::string dbg;
    ASSERT_TRUE(h_->until([&] {
        dbg = show("show aclflow dbgstats");
        return dbg.find("    NewFlows         :         2          0          0\n") != std::string::npos;
    }, 5)) << dbg;
    EXPECT_NE(dbg.find("    TotalAllowFlows     :  1 \n    TotalDenyFlows      :  1 \n"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("\nACLLog Helper Stats: \n    NewFlows             :  2\n"), std::string::npos) << dbg;

    // keltar's clear (669, then 684): the data path zeroes its counters and
    // tells the helper, which zeroes its own and counts the notification. Had
    // the helper kept its own, its next push would have brought back the 2.
    EXPECT_EQ(show("clear aclflow dbgstats"), "");
    ASSERT_TRUE(h_->until([&] {
        dbg = show("show aclflow dbgstats");
        return dbg.find("    NotifyMsgsProcessed  :  1\n") != std::string::npos;
    }, 5)) << dbg << h_->agent_log();
    EXPECT_NE(dbg.find("    TotalAllowFlows     :  0 \n    TotalDenyFlows      :  0 \n"), std::string::npos) << dbg;
    EXPECT_NE(dbg.find("\nACLLog Helper Stats: \n    NewFlows             :  0\n    FlowUpdates          :  0\n"),
              std::string::npos)
        << dbg;
    EXPECT_NE(dbg.find("    NewFlows         :         0          0          0\n"), std::string::npos) << dbg;
    ASSERT_NO_FATAL_FAILURE(inject(8081));
    ASSERT_EQ(datagrams("Destination Port: 8081\n", 1, 4000).size(), 1u);
    ASSERT_TRUE(h_->until([&] {
        dbg = show("show aclflow dbgstats");
        return dbg.find("    NewFlows         :         1          0          0\n") != std::string::npos;
    }, 5)) << dbg;
    EXPECT_NE(dbg.find("\nACLLog Helper Stats: \n    NewFlows             :  1\n"), std::string::npos) << dbg;
    // Not for the supervisor.
    auto r = remote("keltar clear aclflow dbgstats");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, "");
    EXPECT_NE(show("show aclflow dbgstats").find("    TotalAllowFlows     :  1 \n"), std::string::npos);
    // keltar's flush empties the table.
    ASSERT_NO_FATAL_FAILURE(inject(8082));
    auto flow_count = [] {
        uint8_t c[KR_ACLFLOW_STATS_SIZE] = {};
        kr_dpa_call_indirect1(KR_OP_GET_ACLFLOW_STATS, 0, 1, c, sizeof c, nullptr);
        return kr_get_le16(c + KR_ACLFLOW_STATS_ALLOW) + kr_get_le16(c + KR_ACLFLOW_STATS_DENY);
    };
    ASSERT_GE(flow_count(), 1);
    EXPECT_EQ(show("flush aclflows"), "");
    EXPECT_EQ(flow_count(), 0);
    EXPECT_EQ(lines(show("show aclflows")), 1u);
}

// ---- As root: namespaces behind the ports, the servers in a third --------------------------------

using krtest::netns_ports;
using krtest::ns_port;

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string netns_missing()
{
    if (std::string why = netns_ports::missing(); !why.empty()) return why;
    if (sh("command -v tshark") != 0) return "needs tshark (apt-get install -y tshark)";
    if (sh("command -v rsyslogd") != 0) return "needs rsyslogd (apt-get install -y rsyslog)";
    if (sh("command -v python3") != 0) return "needs python3";
    if (sh("command -v ethtool") != 0) return "needs ethtool (apt-get install -y ethtool)";
    return "";
}

// A child running 'argv' with its output to 'out'; killed with SIGINT, then
// SIGKILL, when the object goes.
class child {
public:
    child(const std::vector<std::string> &argv, const std::string &out)
    {
        fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~child() { stop(); }
    void stop()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        for (int i = 0; i < 50; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
};

// The agent's namespace and the servers' namespace, one veth pair between
// them: the agent's route to 10.216.79.2. Both are this process's own, so
// that runs of the test side by side, from other trees on the machine,
// neither remove each other's veth nor route to each other's servers.
class server_ns {
public:
    static constexpr uint32_t ADDR = 0x0ad84f02;   // 10.216.79.2
    explicit server_ns(const std::string &id)
        : agent_(id + "a" + std::to_string(getpid())), ns_(id + "s" + std::to_string(getpid()))
    {
        sh("ip netns del " + ns_);
        sh("ip netns del " + agent_);
        ok_ = sh("ip netns add " + agent_) == 0 && sh("ip netns add " + ns_) == 0 &&
              sh("ip -n " + agent_ + " link add sv type veth peer name eth0 netns " + ns_) == 0 &&
              sh("ip -n " + agent_ + " addr add 10.216.79.1/30 dev sv") == 0 &&
              sh("ip -n " + agent_ + " link set sv up") == 0 && sh("ip -n " + agent_ + " link set lo up") == 0 &&
              sh("ip -n " + ns_ + " addr add 10.216.79.2/30 dev eth0") == 0 &&
              sh("ip -n " + ns_ + " link set eth0 up") == 0 && sh("ip -n " + ns_ + " link set lo up") == 0;
    }
    // The pair goes with the namespaces.
    ~server_ns()
    {
        sh("ip netns del " + ns_);
        sh("ip netns del " + agent_);
    }
    bool ok() const { return ok_; }
    const std::string &name() const { return ns_; }
    // The namespace the agent runs in.
    const std::string &agent() const { return agent_; }
    // Runs 'fn' on a thread that has entered the namespace: what it opens
    // stays there.
    bool inside(const std::function<void()> &fn) const
    {
        bool entered = false;
        std::thread t([&] {
            const int fd = open(("/var/run/netns/" + ns_).c_str(), O_RDONLY);
            if (fd < 0) return;
            entered = setns(fd, CLONE_NEWNET) == 0;
            close(fd);
            if (entered) fn();
        });
        t.join();
        return entered;
    }

private:
    std::string agent_, ns_;
    bool ok_ = false;
};

// What a standard parser makes of each datagram: rsyslogd's imudp on
// 'port', one line per message with its PRI, the header fields and the
// structured data as it sees them. No imuxsock: the system log is left alone.
std::string rsyslog_conf(const std::string &dir, uint16_t port)
{
    return "global(workDirectory=\"" + dir + "\")\n"
           "module(load=\"imudp\")\n"
           "template(name=\"fields\" type=\"string\" string=\"pri=%PRI% fac=%syslogfacility% sev=%syslogseverity% "
           "host=%HOSTNAME% app=%APP-NAME% procid=%PROCID% msgid=%MSGID% sd=%STRUCTURED-DATA% msg=%msg:::drop-cc%\\n\")\n"
           "ruleset(name=\"in\") { action(type=\"omfile\" file=\"" + dir + "/messages\" template=\"fields\") }\n"
           "input(type=\"imudp\" address=\"10.216.79.2\" port=\"" + std::to_string(port) + "\" ruleset=\"in\")\n";
}

TEST(AcllogNetns, AConnectionsMessagesReachTheListenerRsyslogdAndTshark)
{
    if (std::string why = netns_missing(); !why.empty()) GTEST_SKIP() << why;
    const std::string dir = "/tmp/kracllog_" + std::to_string(getpid());
    ASSERT_EQ(sh("mkdir -p " + dir), 0);
    struct gone {
        std::string dir;
        ~gone() { sh("rm -rf " + dir); }
    } cleanup{dir};
    server_ns srv("aclln");
    ASSERT_TRUE(srv.ok());
    netns_ports n("aclln");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start(srv.agent())) << n.host().agent_messages();
    ns_port &a = n.add_vnic(), &b = n.add_vnic();
    for (ns_port *p : {&a, &b}) {
        ASSERT_TRUE(n.acknowledged(*p)) << p->name;
        ASSERT_TRUE(n.access(*p, netns_ports::VLAN_A)) << p->name;
    }
    ASSERT_TRUE(n.until_ping(a, b));
    sup_pdl::driver d(sup_pdl::driver::over(n.sup(), [&] { n.tick(); }), sup_pdl_acl::kAclUser, 16);
    ASSERT_NO_FATAL_FAILURE(download(d, a.ifindex, 81)) << n.host().agent_messages();

    std::unique_ptr<syslog_rx::listener> rx;
    ASSERT_TRUE(srv.inside([&] { rx = std::make_unique<syslog_rx::listener>(server_ns::ADDR, 0); }));
    ASSERT_TRUE(rx && rx->ok());
    const uint16_t rsyslog_port = (uint16_t)(rx->port() == 65535 ? 65534 : rx->port() + 1);
    {
        std::ofstream conf(dir + "/rsyslog.conf");
        conf << rsyslog_conf(dir, rsyslog_port);
    }
    child rsyslogd({"ip", "netns", "exec", srv.name(), "rsyslogd", "-n", "-f", dir + "/rsyslog.conf", "-i",
                    dir + "/rsyslogd.pid"},
                   dir + "/rsyslogd.out");
    const std::string port = std::to_string(rx->port());
    child tshark({"ip", "netns", "exec", srv.name(), "tshark", "-i", "eth0", "-l", "-n", "-f", "udp port " + port, "-d",
                  "udp.port==" + port + ",syslog", "-T", "fields", "-E", "separator=|", "-e", "syslog.facility", "-e",
                  "syslog.level", "-e", "syslog.msgid", "-e", "syslog.msg"},
                 dir + "/tshark.out");
    ASSERT_TRUE(n.until([&] { return read_file(dir + "/tshark.out").find("Capturing on") != std::string::npos; }, 20))
        << read_file(dir + "/tshark.out");
    ASSERT_TRUE(rsyslogd.running()) << read_file(dir + "/rsyslogd.out");

    auto reply = n.request(sup_acllog::kConfigOpcode,
                           sup_acllog::build_config(1, 9, logging_config({{server_ns::ADDR, rx->port()},
                                                                          {server_ns::ADDR, rsyslog_port}})));
    ASSERT_TRUE(reply);
    sup_acllog::reply r;
    ASSERT_TRUE(sup_acllog::parse_reply(*reply, &r));
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(n.until([] { return AcllogHost::probes() != 0; }, 5)) << "the changed interval's probe";

    // A TCP connection from a to b's port 8080 that sends twice a second
    // for 13 s, and connection attempts to the denied port 81.
    const std::string server = "import socket,sys\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                               "s.bind(('" + b.ip + "',8080))\ns.listen(1)\nc,_=s.accept()\n"
                               "while c.recv(100): pass\n";
    const std::string client = "import socket,time\nc=socket.create_connection(('" + b.ip + "',8080),5)\n"
                               "for i in range(26):\n  c.send(b'x'*10)\n  time.sleep(0.5)\nc.close()\n";
    const std::string denied = "import socket\nfor i in range(3):\n  try: socket.create_connection(('" + b.ip +
                               "',81),4)\n  except Exception: pass\n";
    child srv_proc({"ip", "netns", "exec", b.ns, "python3", "-c", server}, dir + "/server.out");
    ASSERT_TRUE(n.until([&] { return sh("ip netns exec " + b.ns + " ss -ltn | grep -q ':8080 '") == 0; }, 10));
    const auto start = std::chrono::steady_clock::now();
    child cli_proc({"ip", "netns", "exec", a.ns, "python3", "-c", client}, dir + "/client.out");
    std::unique_ptr<child> deny_proc;

    // The listener's datagrams as they come, with their arrival.
    struct arrival {
        std::string text;
        double at;   // seconds after the connection's start
    };
    std::vector<arrival> got;
    // The host's clock moves with the test's: a port's frames within 1/32 s
    // of host time share their first one's context.
    // It follows the wall clock, at least 20 ms a step: on a loaded machine
    // fixed steps let the host's time fall behind the connection's.
    auto stepped = std::chrono::steady_clock::now();
    auto take = [&] {
        const auto now = std::chrono::steady_clock::now();
        n.advance(std::max<uint64_t>(20000, std::chrono::duration_cast<std::chrono::microseconds>(now - stepped).count()));
        stepped = now;
        const auto &all = rx->wait(got.size() + 1, 50);
        for (size_t i = got.size(); i < all.size(); i++)
            got.push_back({all[i].text(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()});
    };
    const std::string conn = "Source IP: " + a.ip + ", Destination IP: " + b.ip + "\n";
    auto of = [&](const std::string &msgid, const std::string &port_text) {
        std::vector<arrival> out;
        for (const arrival &g : got)
            if (g.text.find(" " + msgid + " ") != std::string::npos && g.text.find(conn) != std::string::npos &&
                g.text.find(port_text) != std::string::npos)
                out.push_back(g);
        return out;
    };
    const std::string to_8080 = "Destination Port: 8080\n", to_81 = "Destination Port: 81\n";
    ASSERT_TRUE(n.until([&] {
        take();
        return !of("ACLLOG-PERMIT-FLOW-CREATE", to_8080).empty();
    }, 5));
    EXPECT_LE(of("ACLLOG-PERMIT-FLOW-CREATE", to_8080)[0].at, 2.0) << "the create message within two seconds";
    deny_proc = std::make_unique<child>(std::vector<std::string>{"ip", "netns", "exec", a.ns, "python3", "-c", denied},
                                        dir + "/denied.out");
    n.until([&] {
        take();
        return !cli_proc.running();
    }, 30);
    take();

    const auto created = of("ACLLOG-PERMIT-FLOW-CREATE", to_8080);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].text.rfind("<38>1 ", 0), 0u) << created[0].text;
    EXPECT_NE(created[0].text.find(" 10.0.0.1 rq9-acllog - ACLLOG-PERMIT-FLOW-CREATE "), std::string::npos);
    // An interval message each 5 s interval while the connection sends.
    const auto intervals = of("ACLLOG-PERMIT-FLOW-INTERVAL", to_8080);
    std::string seen;
    for (const arrival &g : got) seen += std::to_string(g.at) + " s: " + g.text.substr(0, g.text.find('\n')) + "\n";
    ASSERT_GE(intervals.size(), 2u) << seen << read_file(dir + "/client.out");
    for (size_t i = 1; i < intervals.size(); i++) {
        const double gap = intervals[i].at - intervals[i - 1].at;
        EXPECT_GT(gap, 3.5) << i;
        EXPECT_LT(gap, 7.0) << i;
    }
    for (const arrival &g : intervals) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(g.text, m, std::regex("Hit-count = (\\d+)\n"))) << g.text;
        EXPECT_GT(std::stoul(m[1]), 0u) << g.text;
    }
    // The denied connection attempts.
    EXPECT_GE(of("ACLLOG-DENY-FLOW-CREATE", to_81).size(), 1u) << "each attempt from a port of its own";
    EXPECT_GE(of("ACLLOG-DENY-FLOW-INTERVAL", to_81).size(), 1u);
    EXPECT_TRUE(of("ACLLOG-PERMIT-FLOW-CREATE", to_81).empty());

    // tshark reads facility and level from the PRI; its MSGID runs on past
    // the empty structured data into the text. rsyslogd's RFC 5424 parser,
    // which takes the time stamp only with its zone, reads the host,
    // APP-NAME, MSGID, no structured data and the message as sent.
    tshark.stop();
    const std::string fields = read_file(dir + "/tshark.out");
    EXPECT_NE(fields.find("\n4|6|ACLLOG-PERMIT-FLOW-CREATE - DOV ID: 10.0.0.1, RIX ID: "), std::string::npos) << fields;
    EXPECT_NE(fields.find("\n4|6|ACLLOG-PERMIT-FLOW-INTERVAL - DOV ID: 10.0.0.1, RIX ID: "), std::string::npos) << fields;
    EXPECT_NE(fields.find("\n4|6|ACLLOG-DENY-FLOW-CREATE - DOV ID: 10.0.0.1, RIX ID: "), std::string::npos) << fields;
    EXPECT_NE(fields.find("Destination Port: 8080\\nSource Interface: "), std::string::npos) << fields;
    n.until([&] { return read_file(dir + "/messages").find("msgid=ACLLOG-DENY-FLOW-INTERVAL ") != std::string::npos; }, 5);
    rsyslogd.stop();
    const std::string logged = read_file(dir + "/messages");
    for (const char *msgid : {"ACLLOG-PERMIT-FLOW-CREATE", "ACLLOG-PERMIT-FLOW-INTERVAL", "ACLLOG-DENY-FLOW-CREATE",
                              "ACLLOG-DENY-FLOW-INTERVAL"}) {
        const std::regex line(std::string("(^|\n)pri=38 fac=4 sev=6 host=10\\.0\\.0\\.1 app=rq9-acllog procid=- msgid=") +
                              msgid + " sd=- msg=DOV ID: 10\\.0\\.0\\.1, RIX ID: ");
        EXPECT_TRUE(std::regex_search(logged, line)) << msgid << "\n" << logged;
    }
    srv_proc.stop();
    deny_proc->stop();
}

}  // namespace
