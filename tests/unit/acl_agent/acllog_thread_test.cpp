// The ACL-log helper thread's cycles on the test's own thread, its waits
// driving the agent's clock, against a running host's flow table: flows
// made by the fixtures' frames through a logging rule downloaded by the
// supervisor peer, reported to the tests' listener on 127.0.0.1.
#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <regex>

#include "acl_agent_env.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kracllog_int.h"
#include "kracllogagent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpa_thread.h"
#include "krheap.h"
#include "syslog_listener.h"

namespace {

using namespace acl_test;

constexpr uint32_t kGid = 31, kRoot = 4031;
const sl_ops_t kUdp = {sl_sock_open, sl_sock_close, sl_sock_send, sl_get_dov_timestamp};

sup_acl::Trie log_everything()
{
    sup_acl::RuleSet set;
    set.kind = sup_acl::KeyKind::ipv4;
    set.dims = {0, 1, 5, 6, 7};
    auto any = [&](uint16_t f) { return sup_acl::Range{0, sup_acl::field_max(set.kind, f)}; };
    sup_acl::Rule r;
    r.id = 1;
    r.log = 1;
    r.ranges = {any(0), any(1), any(5), any(6), any(7)};
    set.rules = {r};
    return sup_acl::compile(set);
}

// The driven waits: each records its length, moves the agent's clock on by
// it, runs the test's step for the cycle that just ended and, after the
// last cycle asked for, stops the helper.
struct drive {
    std::vector<uint32_t> sleeps;
    std::vector<size_t> marks;   // calls() at each wait
    int cycles = 0;
    std::function<void(int)> after;   // after cycle n (1 = the first)
};
drive *g_drive = nullptr;

void driven_wait(dpa_helper_t *, uint32_t ms)
{
    drive &d = *g_drive;
    int done = (int)d.sleeps.size();
    if (done > 0 && d.after) d.after(done);
    d.sleeps.push_back(ms);
    d.marks.push_back(agent_env::calls().size());
    kr_agent_clock_advance_us((uint64_t)ms * 1000);
    if (done >= d.cycles) kr_acllog_stop_requested.store(1);
}

class AcllogThread : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        ASSERT_TRUE(rx.ok());
        ASSERT_NO_FATAL_FAILURE(vlan10_ports());
        ASSERT_EQ(kr_aclagent_switch_lookup_tbl(kTblA, 0, 0), 0);
        ASSERT_NO_FATAL_FAILURE(download(kA, kGid, kRoot, log_everything(), {{vnic_if(0), 1}}));
        ASSERT_EQ(agent_env::dp(KR_OP_FLUSH_ACLFLOWS, 0, KR_DPA_ARG_ONLY, nullptr, 0), 0);
        ASSERT_EQ(krdpa_mutex_create(&mutex_acllog_conf), 0);
        ASSERT_EQ(krdpa_mutex_create(&mutex_aclflow_q), 0);
        memset(acllog_conf, 0, sizeof acllog_conf);
        init_acllog_conf();
        uint8_t *s = acllog_conf + KR_ACLLOG_C_SERVERS;
        kr_put_le32(s + KR_ACLLOG_IPADDR_TYPE, 1);
        kr_put_le32(s + KR_ACLLOG_IPADDR_ADDR, INADDR_LOOPBACK);
        kr_put_le16(s + KR_ACLLOG_SRVR_PORT, rx.port());
        kr_put_le16(s + KR_ACLLOG_SRVR_LOG_LEVEL, 7);
        ASSERT_EQ(agent_env::dp(KR_OP_SET_ACLLOG_CONFIG, 0, KR_DPA_COPY_IN, acllog_conf, KR_ACLLOG_C_SIZE), 0);
        char *dov = static_cast<char *>(kr_heap_alloc(kr_agent_heap, KR_ACLLOG_DOV_IP_SIZE));
        memset(dov, 0, KR_ACLLOG_DOV_IP_SIZE);
        strcpy(dov, "10.0.0.9");
        kr_acllog_set_dov_ip(dov);
        ASSERT_EQ(sl_open(nullptr, "rq9-acllog", nullptr, &kUdp, &acllog_sl_hdl), 0);
        ASSERT_EQ(krdpa_mutex_create(&row.mutex), 0);
        ASSERT_EQ(krdpa_cond_init(&row.cond), 0);
        kr_acllog_wait = driven_wait;
        kr_acllog_stop_requested.store(0);
        agent_env::clear_records();
    }
    void TearDown() override
    {
        kr_acllog_wait = kr_acllog_wait_real;
        kr_acllog_stop_requested.store(0);
        g_drive = nullptr;
        krdpa_cond_destroy(row.cond);
        krdpa_mutex_destroy(row.mutex);
        sl_close(acllog_sl_hdl);
        acllog_sl_hdl = nullptr;
        kr_acllog_set_dov_ip(nullptr);
        kr_acllog_drop_queue();
        krdpa_mutex_destroy(mutex_aclflow_q);
        krdpa_mutex_destroy(mutex_acllog_conf);
        mutex_aclflow_q = mutex_acllog_conf = nullptr;
        agent_env::dp(KR_OP_FLUSH_ACLFLOWS, 0, KR_DPA_ARG_ONLY, nullptr, 0);
        Env::TearDown();
    }
    // Runs the helper on this thread for 'cycles' cycles.
    void run(drive &d, int cycles)
    {
        d.cycles = cycles;
        g_drive = &d;
        kr_acllog_thread(&row.thread);
        d.marks.push_back(agent_env::calls().size());
    }
    // The operations of cycle n (1 = the first).
    static std::vector<uint32_t> ops_of(const drive &d, int n)
    {
        std::vector<uint32_t> ops;
        for (size_t i = d.marks[(size_t)n - 1]; i < d.marks[(size_t)n]; i++) ops.push_back(agent_env::calls()[i].op);
        return ops;
    }
    static size_t count_in(const std::vector<uint32_t> &ops, uint32_t op) { return (size_t)std::count(ops.begin(), ops.end(), op); }
    static uint64_t dp_counter(uint32_t at)
    {
        uint8_t c[KR_ACLLOG_DBGSTATS_SIZE] = {};
        EXPECT_EQ(agent_env::dp(KR_OP_GET_ACLLOG_DBGSTATS, 0, KR_DPA_COPY_OUT, c, sizeof c), 0);
        return kr_get_le64(c + at);
    }
    static void set_timeout(uint32_t s)
    {
        krdpa_mutex_lock(mutex_acllog_conf);
        kr_put_le32(acllog_conf + KR_ACLLOG_C_TIMEOUT, s);
        krdpa_mutex_unlock(mutex_acllog_conf);
    }
    // One list of one TCP frame to port 'dport' on vm0.eth0: one flow per port.
    static void flows(uint16_t first, uint32_t n)
    {
        for (uint32_t i = 0; i < n; i++) ASSERT_NO_FATAL_FAILURE(inject("vm0.eth0", fixture("ipv4_tcp", first + i)));
    }
    // What the listener took in since the last look.
    std::vector<std::string> fresh(size_t expect)
    {
        const auto &got = rx.wait(seen + expect, expect == 0 ? 50 : 3000);
        std::vector<std::string> out;
        for (; seen < got.size(); seen++) out.push_back(got[seen].text());
        return out;
    }

    syslog_rx::listener rx;
    size_t seen = 0;
    dpa_helper_t row{};
};

TEST_F(AcllogThread, IdleCyclesPollOncePerInterval)
{
    set_timeout(5);
    drive d;
    run(d, 12);
    for (int n = 1; n <= 12; n++) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> ops = ops_of(d, n);
        EXPECT_EQ(d.sleeps[(size_t)n - 1], 1000u);
        EXPECT_EQ(count_in(ops, KR_OP_GET_ACLFLOW_STATS), 1u);
        EXPECT_EQ(count_in(ops, KR_OP_GET_ACLFLOWS_NEW), 0u);
        EXPECT_EQ(count_in(ops, KR_OP_GET_ACLFLOWS_ACTIVE), n == 5 || n == 10 ? 1u : 0u);
    }
    EXPECT_TRUE(fresh(0).empty());
}

TEST_F(AcllogThread, NewFlowsInCyclesOfAThousand)
{
    rx.wait(0, 0);
    ASSERT_NO_FATAL_FAILURE(flows(1000, 2500));
    drive d;
    std::vector<uint64_t> reported;
    std::vector<std::string> got;
    d.after = [&](int) {
        reported.push_back(dp_counter(KR_ACLLOG_DBG_NEWFLOWS_RX));
        for (auto &s : fresh(0)) got.push_back(s);
    };
    run(d, 4);
    EXPECT_EQ(reported, (std::vector<uint64_t>{1000, 2000, 2500, 2500}));
    EXPECT_EQ(std::vector<uint32_t>(d.sleeps.begin(), d.sleeps.end()),
              (std::vector<uint32_t>{1000, 400, 400, 1000, 1000}));
    for (int n = 1; n <= 3; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(count_in(ops_of(d, n), KR_OP_GET_ACLFLOWS_NEW), 1u);
        EXPECT_EQ(count_in(ops_of(d, n), KR_OP_GET_ACLFLOWS_ACTIVE), 0u) << "a cycle of 1000 new flows polls nothing";
    }
    EXPECT_EQ(dp_counter(KR_ACLLOG_DBG_NEWFLOWS), 2500u) << "server 1's new-flow counter";
    EXPECT_EQ(dp_counter(KR_ACLLOG_DBG_FAILURES), 0u);
    // What came of them (a loopback socket may drop some of a burst).
    ASSERT_FALSE(got.empty());
    const std::regex create("<38>1 \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) 10\\.0\\.0\\.9 rq9-acllog - "
                            "ACLLOG-PERMIT-FLOW-CREATE - DOV ID: 10\\.0\\.0\\.9, RIX ID: [^\\n]*\\n"
                            "Source IP: 10\\.1\\.1\\.1, Destination IP: 10\\.2\\.2\\.2\\n"
                            "Source Port: \\d+, Destination Port: \\d+\\n"
                            "Source Interface: [^,]*, Protocol: \"TCP\"\\(6\\), Hit-count = 1\\n");
    for (const std::string &s : got) EXPECT_TRUE(std::regex_match(s, create)) << s;
}

TEST_F(AcllogThread, IntervalReportsAndAChangedInterval)
{
    ASSERT_NO_FATAL_FAILURE(flows(2000, 1500));
    drive d;
    std::vector<std::string> got;
    d.after = [&](int n) {
        for (auto &s : fresh(0)) got.push_back(s);
        if (n == 2) {
            // Reported as new, the flows count their packets afresh: one
            // more for each, three for port 2000.
            ASSERT_NO_FATAL_FAILURE(flows(2000, 1500));
            ASSERT_NO_FATAL_FAILURE(inject("vm0.eth0", fixture("ipv4_tcp", 2000), 2));
            set_timeout(5);   // cycle 3 polls at once
        }
        if (n == 3) set_timeout(7);   // in the middle of the pass
        if (n == 4) {
            ASSERT_NO_FATAL_FAILURE(inject("vm0.eth0", fixture("ipv4_tcp", 2000), 2));
        }
    };
    run(d, 12);
    // Cycles 1 and 2 take the new flows; 3 starts the pass (1000 of 1500);
    // 4, with the interval changed again, goes on from the saved cookie.
    EXPECT_EQ(count_in(ops_of(d, 2), KR_OP_GET_ACLFLOWS_ACTIVE), 0u);
    EXPECT_EQ(count_in(ops_of(d, 3), KR_OP_GET_ACLFLOWS_ACTIVE), 1u);
    EXPECT_EQ(count_in(ops_of(d, 4), KR_OP_GET_ACLFLOWS_ACTIVE), 1u);
    EXPECT_EQ(d.sleeps[3], 400u) << "the pass goes on 400 ms later";
    std::vector<bytes> probes;
    for (const auto &c : agent_env::calls())
        if (c.op == KR_OP_GET_ACLFLOWS_ACTIVE) probes.push_back(c.sent);
    ASSERT_EQ(probes.size(), 3u);
    ASSERT_EQ(probes[1].size(), KR_ACLFLOW_PROBE_REQ_SIZE);
    EXPECT_EQ(kr_get_le32(&probes[1][KR_ACLFLOW_PROBE_COOKIE + KR_ACLFLOW_COOKIE_VALID]), 1u)
        << "a changed interval keeps the pass's cookie";
    // After the pass (cycle 4) the next poll comes with the new interval, 7 s on.
    std::vector<int> polls;
    for (int n = 5; n <= 12; n++)
        if (count_in(ops_of(d, n), KR_OP_GET_ACLFLOWS_ACTIVE) != 0) polls.push_back(n);
    EXPECT_EQ(polls, (std::vector<int>{11}));
    EXPECT_EQ(kr_get_le32(&probes[2][KR_ACLFLOW_PROBE_COUNT]), 1000u);
    EXPECT_EQ(kr_get_le32(&probes.back()[KR_ACLFLOW_PROBE_COOKIE + KR_ACLFLOW_COOKIE_VALID]), 0u)
        << "an expired interval starts a new pass";
    for (auto &s : fresh(0)) got.push_back(s);
    // The flow of port 2000: three packets before the first probe, two before the last.
    std::vector<std::string> hits;
    for (const std::string &s : got)
        if (s.find("ACLLOG-PERMIT-FLOW-INTERVAL") != std::string::npos && s.find("Destination Port: 2000\n") != std::string::npos)
            hits.push_back(s.substr(s.find("Hit-count = ")));
    EXPECT_EQ(hits, (std::vector<std::string>{"Hit-count = 3\n", "Hit-count = 2\n"}));
    EXPECT_EQ(dp_counter(KR_ACLLOG_DBG_PERIODIC), dp_counter(KR_ACLLOG_DBG_UPDATES_RX));
    EXPECT_EQ(dp_counter(KR_ACLLOG_DBG_UPDATES_RX), 1501u);
}

// A flow whose text cannot be built is passed over; the others go, with the
// flow's time stamp and the supervisor's address as host name.
TEST_F(AcllogThread, AFlowWithoutTextIsSkipped)
{
    const uint64_t ms = 1700000000123ull;
    agent_env::script_fns()[KR_OP_GET_ACLFLOW_STATS] = [](uint32_t, uint8_t *buf, uint32_t) {
        memset(buf, 0, KR_ACLFLOW_STATS_SIZE);
        kr_put_le32(buf + KR_ACLFLOW_STATS_NEW, 3);
        return 0;
    };
    agent_env::script_fns()[KR_OP_GET_ACLFLOWS_NEW] = [ms](uint32_t, uint8_t *buf, uint32_t size) {
        if (size < KR_ACLFLOW_RESP_NEW_SIZE) return 2;
        kr_put_le32(buf + KR_ACLFLOW_NEW_COUNT, 3);
        for (uint32_t i = 0; i < 3; i++) {
            uint8_t *f = buf + KR_ACLFLOW_NEW_FLOWS + i * KR_ACLFLOW_DATA_SIZE;
            f[KR_ACLFLOW_KEY_TYPE] = i == 1 ? 9 : 1;
            f[KR_ACLFLOW_KEY_ACTION] = (uint8_t)(i == 2 ? 1 : 0);
            kr_put_le16(f + KR_ACLFLOW_KEY_DSTPORT, (uint16_t)(100 + i));
            kr_put_le64(f + KR_ACLFLOW_DATA_PACKETS, 1);
            kr_put_le64(f + KR_ACLFLOW_DATA_TIME, ms);
        }
        return 0;
    };
    drive d;
    run(d, 1);
    agent_env::script_fns().clear();
    std::vector<std::string> got = fresh(2);
    ASSERT_EQ(got.size(), 2u);
    char ts[40];
    sl_get_dov_timestamp(ts, sizeof ts, &ms);
    EXPECT_EQ(got[0].rfind(std::string("<38>1 ") + ts + " 10.0.0.9 rq9-acllog - ACLLOG-PERMIT-FLOW-CREATE - DOV ID:", 0), 0u)
        << got[0];
    EXPECT_NE(got[0].find("Destination Port: 100\n"), std::string::npos);
    EXPECT_NE(got[1].find(" ACLLOG-DENY-FLOW-CREATE "), std::string::npos) << got[1];
    EXPECT_NE(got[1].find("Destination Port: 102\n"), std::string::npos);
    EXPECT_TRUE(agent_env::logged("prepare flow - invalid flow type: 9"));
}

}  // namespace
