// The ACL-logging agent's two messages from the supervisor peer's own code,
// answered over the agent's transport, against a running host's data path
// (its ACL-log configuration, 666 and 667, and its flow table, 650 and 651).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "agent_env.h"
#include "kr_bytes.h"
#include "kracllog_int.h"
#include "kracllogagent.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpa_thread.h"
#include "krheap.h"
#include "mts.h"
#include "sup_acllog.h"

namespace {

using agent_env::bytes;
using agent_env::kA;
using agent_env::kB;
using agent_env::mac6;

::testing::Environment *const the_host = agent_env::use_host([] {
    // This initialiser runs before main, so the host's description is registered before the first
    // test starts.
    agent_env::host_cfg c;
    c.name = "acllog";
    c.uplinks = 2;
    c.vnics = 2;
    c.handlers = true;
    return c;
}());

// These tests call the two message handlers directly on the test's own thread. SetUp prepares the
// lock and configuration that kr_acllog_agent_init would otherwise provide, and no helper thread
// runs. Requests and replies still pass through the agent's transport.
class AcllogMsgs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(agent_env::channel_open());
        ASSERT_EQ(krdpa_mutex_create(&mutex_acllog_conf), 0);
        // The block is global and outlives a test, so it is cleared before the defaults are
        // written. Nothing an earlier test configured can remain.
        memset(acllog_conf, 0, sizeof acllog_conf);
        init_acllog_conf();
        // This makes kA the configuring supervisor. Without it the handlers would not accept the
        // configurations and clears the tests send as kA.
        memcpy(kr_rix_rt_info.cfg_owner_mac, kA.data(), 6);
        agent_env::drop_sent();
        kr_debug_print_kracllogagent = 0xFF;
        // The data path's own configuration starts at its defaults.
        sup_acllog::config d;
        bytes blk = sup_acllog::config_block(d);
        // The host is shared by all tests, so its configuration and flow table are reset here too,
        // by direct calls that do not depend on the handlers under test.
        ASSERT_EQ(agent_env::dp(KR_OP_SET_ACLLOG_CONFIG, 0, KR_DPA_COPY_IN, blk.data(), (uint32_t)blk.size()), 0);
        ASSERT_EQ(agent_env::dp(KR_OP_FLUSH_ACLFLOWS, 0, KR_DPA_ARG_ONLY, nullptr, 0), 0);
    }
    void TearDown() override
    {
        kr_acllog_set_dov_ip(nullptr);
        krdpa_mutex_destroy(mutex_acllog_conf);
        // The pointer must go back to null: AcllogAgent::TearDown reads a non-null lock as an
        // agent still running and would stop one that was never started.
        mutex_acllog_conf = nullptr;
        memset(kr_rix_rt_info.cfg_owner_mac, 0, 6);
        kr_debug_print_kracllogagent = KR_DEBUG_DEFAULT;
    }

    // Hands one request from 'sup' to 'handler' as the agent's loop would and
    // returns the reply 'sup' got.
    static sup_acllog::reply ask(const mac6 &sup, kr_agent_handler_t handler, uint32_t opcode, const bytes &payload)
    {
        agent_env::send_from(sup, 1300, opcode, payload, 0x77);
        agent_env::drain_agent();
        kr_upacket_t *pak = agent_env::next_received();
        sup_acllog::reply r;
        // The status starts at a value no test expects, so a lost request or a missing reply
        // cannot pass for status 0, accepted.
        r.status = 0xFFFF;
        if (pak == nullptr) {
            ADD_FAILURE() << "the request did not arrive";
            return r;
        }
        mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
        // A handler returns 0 even when it refuses a request. The refusal is carried only in the
        // status of the reply.
        EXPECT_EQ(handler(&h, opcode, mts_payload_get(&h), mts_payload_size(&h)), 0);
        // The packet is dropped only after the handler is done, because the payload pointer it was
        // given comes from that message.
        mts_drop(0, &h);
        // Exactly one reply is required, so both a silent handler and one that answers twice are
        // caught.
        auto got = agent_env::take(sup);
        if (got.size() != 1) {
            ADD_FAILURE() << got.size() << " replies";
            return r;
        }
        EXPECT_TRUE(sup_acllog::parse_reply(got[0].payload, &r)) << "a 14-byte reply of six fields";
        return r;
    }
    // The request id is fixed at 0x1234, which accepted requests must echo. By default the sender
    // is kA and req_flags is 1, the value that lets the disable byte reach the data path.
    static sup_acllog::reply config(const sup_acllog::config &c, uint16_t req_flags = 1, const mac6 &sup = kA)
    {
        return ask(sup, kr_acllog_hdl_config, MTS_OPC_RIX_MGR_ACLLOG_CONFIG_RIX,
                   sup_acllog::build_config(req_flags, 0x1234, c));
    }
    // Flags 7 and id 0xabcd are what a successful command's reply must carry back.
    static sup_acllog::reply cmd(uint16_t code, const mac6 &sup = kA)
    {
        return ask(sup, kr_acllog_hdl_cmd, MTS_OPC_RIX_MGR_ACLLOG_CMD_RIX, sup_acllog::build_cmd(7, code, 0xabcd));
    }
    // Reads what the data path holds, as opposed to agent_copy(), which reads the agent's own
    // block. Comparing both shows whether a change reached the two places or neither.
    static bytes dp_config()
    {
        bytes b(KR_ACLLOG_CONFIG_SIZE, 0);
        EXPECT_EQ(agent_env::dp(KR_OP_GET_ACLLOG_CONFIG, 0, KR_DPA_COPY_OUT, b.data(), (uint32_t)b.size()), 0);
        return b;
    }
    static bytes agent_copy() { return bytes(acllog_conf, acllog_conf + KR_ACLLOG_C_SIZE); }
    static std::string dov_text()
    {
        char t[KR_ACLLOG_DOV_IP_SIZE];
        kr_acllog_copy_dov_ip(t);
        return t;
    }
};

TEST_F(AcllogMsgs, ValidationTable)
{
    // The cases sit on both sides of each limit: timeout 5 to 86400 (status 5), deny and permit
    // limits up to 5000 (3 and 4), facility up to 23 (7), severity up to 7 (8). With both flow
    // limits too high, the deny status wins, which fixes the order of the checks.
    struct Case {
        const char *what;
        void (*set)(sup_acllog::config &);
        uint16_t status;
    } cases[] = {
        {"timeout 4", [](sup_acllog::config &c) { c.timeout = 4; }, 5},
        {"timeout 5", [](sup_acllog::config &c) { c.timeout = 5; }, 0},
        {"timeout 86400", [](sup_acllog::config &c) { c.timeout = 86400; }, 0},
        {"timeout 86401", [](sup_acllog::config &c) { c.timeout = 86401; }, 5},
        {"timeout 0", [](sup_acllog::config &c) { c.timeout = 0; }, 5},
        {"deny 5001", [](sup_acllog::config &c) { c.max_deny = 5001; }, 3},
        {"permit 5001", [](sup_acllog::config &c) { c.max_allow = 5001; }, 4},
        {"both 5001: deny first", [](sup_acllog::config &c) { c.max_deny = c.max_allow = 5001; }, 3},
        {"limits 0", [](sup_acllog::config &c) { c.max_deny = c.max_allow = 0; }, 0},
        {"limits 5000", [](sup_acllog::config &c) { c.max_deny = c.max_allow = 5000; }, 0},
        {"facility 23", [](sup_acllog::config &c) { c.facility = 23; }, 0},
        {"facility 24", [](sup_acllog::config &c) { c.facility = 24; }, 7},
        {"severity 7", [](sup_acllog::config &c) { c.severity = 7; }, 0},
        {"severity 8", [](sup_acllog::config &c) { c.severity = 8; }, 8},
    };
    uint32_t stamp = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A known accepted configuration first, so that a refusal shows it
        // left everything as it was.
        sup_acllog::config base;
        base.timeout = ++stamp;
        base.dov_addr_type = 1;
        base.dov_ipv4 = 0x0a000000 | stamp;
        ASSERT_EQ(config(base).status, 0);
        bytes agent_before = agent_copy(), dp_before = dp_config();
        std::string text_before = dov_text();

        sup_acllog::config t = base;
        // The address changes in every trial, including the refused ones. A handler that stored
        // the address text before finishing its checks would be caught by the text comparison
        // below.
        t.dov_ipv4 = 0xc0a80101;
        c.set(t);
        sup_acllog::reply r = config(t);
        EXPECT_EQ(r.status, c.status);
        if (c.status != 0) {
            // A refusal does not echo the request: its flags and id are 0, while an accepted
            // request gets its own back.
            EXPECT_EQ(r.req_flags, 0);
            EXPECT_EQ(r.req_id, 0u);
            // The agent's block, the data path's block and the address text must all be untouched,
            // so a refused request is never applied in part.
            EXPECT_EQ(agent_copy(), agent_before);
            EXPECT_EQ(dp_config(), dp_before);
            EXPECT_EQ(dov_text(), text_before);
        } else {
            EXPECT_EQ(r.req_flags, 1);
            EXPECT_EQ(r.req_id, 0x1234u);
            EXPECT_EQ(r.cmd, 0);
            EXPECT_EQ(agent_copy(), sup_acllog::config_block(t));
            EXPECT_EQ(dp_config(), sup_acllog::config_block(t));
            EXPECT_EQ(dov_text(), "192.168.1.1");
        }
    }
}

TEST_F(AcllogMsgs, TheDisableByteAndTheSupervisorAddressText)
{
    sup_acllog::config c;
    c.disable = 0;
    ASSERT_EQ(config(c).status, 0);
    c.disable = 1;
    // req_flags 0: the agent keeps 1, the data path gets the previous 0.
    ASSERT_EQ(config(c, 0).status, 0);
    EXPECT_EQ(acllog_conf[0], 1);
    EXPECT_EQ(dp_config()[0], 0);
    // The same configuration is sent again with only req_flags changed to 1, so the data path's
    // new disable byte can come from nothing but that flag.
    ASSERT_EQ(config(c, 1).status, 0);
    EXPECT_EQ(dp_config()[0], 1);

    // Only address type 1 yields a dotted address, so type 2 gives "unknown" although an address
    // is present. Octets are printed from the high byte down: 0x0a000001 is 10.0.0.1.
    struct Case {
        uint32_t type, addr;
        const char *text;
    } cases[] = {{2, 0x0a000001, "unknown"}, {0, 0, "unknown"}, {1, 0x0a000001, "10.0.0.1"},
                 {1, 0xfffffffe, "255.255.255.254"}};
    for (const Case &k : cases) {
        c.dov_addr_type = k.type;
        c.dov_ipv4 = k.addr;
        ASSERT_EQ(config(c).status, 0);
        EXPECT_EQ(dov_text(), k.text);
    }
}

TEST_F(AcllogMsgs, CommandsAndForeignOpcodes)
{
    // Flows in the data path's table, as its logging stage counts them, are
    // what the summary reports; here the counts come from 650 itself.
    uint8_t st[KR_ACLFLOW_STATS_SIZE] = {};
    // The counts are read straight from the data path just before the query. They can be compared
    // because this test sends no traffic that could add flows in between.
    ASSERT_EQ(agent_env::dp(KR_OP_GET_ACLFLOW_STATS, 0, KR_DPA_COPY_OUT, st, sizeof st), 0);
    sup_acllog::reply q = cmd(KR_ACLLOG_CMD_FLOWS_QUERY_SUMMARY);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.req_flags, 7);
    EXPECT_EQ(q.cmd, 2);
    EXPECT_EQ(q.req_id, 0xabcdu);
    EXPECT_EQ(q.deny_flows, kr_get_le16(st + KR_ACLFLOW_STATS_DENY));
    EXPECT_EQ(q.allow_flows, kr_get_le16(st + KR_ACLFLOW_STATS_ALLOW));

    // Recording starts after SetUp's own flush, so the count of 1 below belongs to the clear
    // command alone.
    agent_env::record_agent();
    sup_acllog::reply cl = cmd(KR_ACLLOG_CMD_FLOWS_CLEAR);
    EXPECT_EQ(agent_env::count_calls(KR_OP_FLUSH_ACLFLOWS), 1u);
    agent_env::release_agent();
    EXPECT_EQ(cl.status, 0);
    EXPECT_EQ(cl.cmd, 1);
    EXPECT_EQ(cl.deny_flows, 0);
    EXPECT_EQ(cl.allow_flows, 0);

    // Command 3 is unknown. Its reply has status 2 and leaves even the command field at 0, so the
    // sender cannot match it by id.
    sup_acllog::reply u = cmd(3);
    EXPECT_EQ(u.status, 2);
    EXPECT_EQ(u.req_flags, 0);
    EXPECT_EQ(u.cmd, 0);
    EXPECT_EQ(u.req_id, 0u);

    // A well-formed command is sent to each handler under the other's opcode. Since kA is the
    // configuring supervisor, status 1 here comes from the opcode and not from the ownership check
    // that uses the same number.
    bytes c = sup_acllog::build_cmd(7, 2, 1);
    EXPECT_EQ(ask(kA, kr_acllog_hdl_cmd, MTS_OPC_RIX_MGR_ACLLOG_CONFIG_RIX, c).status, 1);
    EXPECT_EQ(ask(kA, kr_acllog_hdl_config, MTS_OPC_RIX_MGR_ACLLOG_CMD_RIX, c).status, 1);
    // Bytes that are no TLV array fail their sizing or their decode.
    bytes junk = {0x00, 0x05, 0x00};
    EXPECT_EQ(ask(kA, kr_acllog_hdl_cmd, MTS_OPC_RIX_MGR_ACLLOG_CMD_RIX, junk).status, 12);
}

TEST_F(AcllogMsgs, OnlyTheConfiguringSupervisorChangesOrClears)
{
    sup_acllog::config mine;
    mine.servers[0] = {1, 0x0a000063, 514, 7};
    ASSERT_EQ(config(mine).status, 0);
    bytes agent_before = agent_copy(), dp_before = dp_config();
    std::string text = dov_text();

    sup_acllog::config theirs;
    theirs.servers[0] = {1, 0xc6336401, 5514, 7};
    // Recording begins after the owner's configuration was accepted, so the zero counts below
    // cover the other supervisor's requests only.
    agent_env::record_agent();
    sup_acllog::reply r = config(theirs, 1, kB);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(cmd(KR_ACLLOG_CMD_FLOWS_CLEAR, kB).status, 1);
    // No call may be made at all: a refused request has to stop before the data path, not be
    // undone afterwards.
    EXPECT_EQ(agent_env::count_calls(KR_OP_SET_ACLLOG_CONFIG), 0u);
    EXPECT_EQ(agent_env::count_calls(KR_OP_FLUSH_ACLFLOWS), 0u);
    EXPECT_TRUE(agent_env::logged("00:50:56:0b:00:02")) << "the refused sender is named";
    // The summary stays open to every supervisor.
    EXPECT_EQ(cmd(KR_ACLLOG_CMD_FLOWS_QUERY_SUMMARY, kB).status, 0);
    agent_env::release_agent();
    EXPECT_EQ(agent_copy(), agent_before);
    EXPECT_EQ(dp_config(), dp_before);
    EXPECT_EQ(dov_text(), text);
}

// ---- The agent's start and stop, with its helper thread running --------------------------

class AcllogAgent : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(agent_env::channel_open()); }
    void TearDown() override
    {
        // A failed assertion leaves a test before its own stop, with the helper still running. A
        // completed stop sets the lock to null, so the agent is not stopped twice.
        if (mutex_acllog_conf != nullptr) kr_acllog_agent_exit();
    }
    // The ACL-log helper has the first row of the helper table, which the start fills with its
    // functions and thread.
    static dpa_helper_t &row1() { return dpa_helper[0]; }
    static bytes dp_dbgstats()
    {
        bytes c(KR_ACLLOG_DBGSTATS_SIZE, 0);
        EXPECT_EQ(agent_env::dp(KR_OP_GET_ACLLOG_DBGSTATS, 0, KR_DPA_COPY_OUT, c.data(), (uint32_t)c.size()), 0);
        return c;
    }
    // Builds a notification as the data path would send it: helper number, little-endian payload
    // length, two magic bytes, then the payload, whose first byte is the type. Type 2 clears the
    // counters.
    static bytes helper_frame(uint8_t type)
    {
        bytes m(KR_HELPER_NTFY_SIZE, 0);
        m[KR_HELPER_NTFY_HELPER] = KR_HELPER_ACLLOG;
        kr_put_le16(&m[KR_HELPER_NTFY_LEN], KR_HELPER_NTFY_PAYLOAD_SIZE);
        m[KR_HELPER_NTFY_MAGIC] = 0x11;
        m[KR_HELPER_NTFY_MAGIC + 1] = 0x20;
        m[KR_HELPER_NTFY_PAYLOAD] = type;
        return m;
    }
};

// Polls for up to about 4 seconds, 400 looks 10 ms apart, as the helper works on its own thread.
// The last look after the loop catches a condition met during the final sleep.
template <typename F>
bool eventually(F cond)
{
    for (int i = 0; i < 400; i++) {
        if (cond()) return true;
        usleep(10000);
    }
    return cond();
}

TEST_F(AcllogAgent, StartAndStop)
{
    ASSERT_EQ(kr_acllog_agent_init(), 0);
    EXPECT_NE(mutex_acllog_conf, nullptr);
    EXPECT_NE(mutex_aclflow_q, nullptr);
    EXPECT_NE(acllog_sl_hdl, nullptr);
    EXPECT_EQ(row1().thread_fn, kr_acllog_thread);
    EXPECT_EQ(row1().notify_fn, kr_acllog_ntfy);
    EXPECT_NE(row1().thread, nullptr);
    EXPECT_EQ(kr_acllog_get_curr_config_timeout(), 300u);
    // The start may return before the new thread has entered its cycle. Waiting for it here means
    // the stop below is tested against a helper that is really running.
    ASSERT_TRUE(eventually([] { return kr_acllog_thread_running() == 1; }));
    // The stop ends the helper's cycle before it destroys the locks: the
    // helper returns of its own accord, it is not cancelled in its wait.
    uint32_t exits = kr_acllog_thread_exits();
    EXPECT_EQ(kr_acllog_agent_exit(), 0);
    // The count rises by one only when the helper's function itself has finished.
    EXPECT_EQ(kr_acllog_thread_exits(), exits + 1);
    EXPECT_EQ(row1().thread, nullptr);
    EXPECT_EQ(mutex_acllog_conf, nullptr);
    EXPECT_EQ(mutex_aclflow_q, nullptr);
    EXPECT_EQ(acllog_sl_hdl, nullptr);

    // A syslog client the heap refuses: the start fails at that step, with
    // its locks released and no helper launched.
    agent_env::record_agent();
    uint32_t limit = kr_agent_heap->max_bytes;
    // With one byte of room left, any larger allocation from the agent's heap fails.
    kr_agent_heap->max_bytes = kr_agent_heap->bytes + 1;
    int rc = kr_acllog_agent_init();
    // The limit is restored before anything is checked, so the start at the end of the test has
    // its memory again.
    kr_agent_heap->max_bytes = limit;
    EXPECT_TRUE(agent_env::logged("DPAACL_SYSLOG_ERR kr_acllog_agent_init: error in opening syslog instance"));
    agent_env::release_agent();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(mutex_acllog_conf, nullptr);
    EXPECT_EQ(row1().thread, nullptr);
    // A start after a stop finds its handlers still installed.
    ASSERT_EQ(kr_acllog_agent_init(), 0);
    EXPECT_EQ(kr_acllog_agent_exit(), 0);
}

// A type-2 notification, as the agent's loop hands a helper frame of the
// data path over, zeroes the helper's counters and the data path's copy;
// the helper then pushes its count of one more notification only.
TEST_F(AcllogAgent, ClearingTheCountersByNotification)
{
    ASSERT_EQ(kr_acllog_agent_init(), 0);
    bytes zero = helper_frame(0), clear = helper_frame(2);
    // A return of 1 means the frame was recognised as a helper notification and handed over.
    ASSERT_EQ(kr_chk_and_ntfy_helper(zero.data(), (uint32_t)zero.size()), 1);
    // Waiting for the count at offset 24 to reach the data path proves that the first notification
    // is finished. Its push could otherwise land after the junk below and overwrite it.
    ASSERT_TRUE(eventually([&] { return kr_get_le64(&dp_dbgstats()[24]) == 1; }));
    // The data path's copy is filled with 0x11 bytes, so the zeros expected later can only come
    // from the clear.
    bytes junk(KR_ACLLOG_DBGSTATS_SIZE, 0x11);
    ASSERT_EQ(agent_env::dp(KR_OP_UPDATE_ACLLOG_DBGSTATS, 0, KR_DPA_COPY_IN, junk.data(), (uint32_t)junk.size()), 0);
    ASSERT_EQ(kr_chk_and_ntfy_helper(clear.data(), (uint32_t)clear.size()), 1);
    bytes want(KR_ACLLOG_DBGSTATS_SIZE, 0);
    // The counter is 64 bits, little-endian, so a 1 in its first byte is a count of 1. Had the
    // helper kept its old count, it would push 2 or more.
    want[24] = 1;
    EXPECT_TRUE(eventually([&] { return dp_dbgstats() == want; }));
    EXPECT_EQ(kr_acllog_agent_exit(), 0);
}

}  // namespace
