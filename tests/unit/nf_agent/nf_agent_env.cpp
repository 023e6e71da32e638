/*
 * Plays the supervisors towards the flow-monitoring agent and reads back what the agent and the
 * data path made of their messages. A driver's request goes through its link to deliver, which
 * passes it over the agent's transport and calls the handler in the same thread, so the answer can
 * be collected as soon as the send returns. nf_ops, conf_records and log_text depend on when the
 * records were last cleared, while the dp_ readers ask the data path for its present state. Env
 * starts the agent afresh for each test and empties the data path's tables afterwards, because the
 * host outlives the single test.
 */
#include "nf_agent_env.h"

#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "flow_def.h"
#include "krlist.h"
#include "krpdlagent.h"
#include "krtableagent.h"
#include "mts.h"

namespace nf_test {

namespace {

agent_env::host_cfg host()
{
    agent_env::host_cfg c;
    c.name = "nfagent";
    c.uplinks = 2;
    c.vnics = 6;
    c.handlers = true;
    c.args = {"--virtual-clock"};
    return c;
}
::testing::Environment *const the_host = agent_env::use_host(host());

bool is_nf_op(uint32_t op)
{
    // The first test takes in whatever lies between the two opcodes, so it depends on their
    // numeric order; the other three operations are named one by one.
    return (op >= KR_OP_NF_SES_VERIFY && op <= KR_OP_NF_DEL_MONITOR_FROM_INTF) || op == KR_OP_NF_SES_OPEN ||
           op == KR_OP_NF_GET_LOOKUP_TABLE || op == KR_OP_NF_MONITOR_IMMEDIATE_DELETE;
}

// Hands one request from 'sup' to its handler as the agent's loop would.
void deliver(const mac6 &sup, uint32_t opcode, const bytes &payload)
{
    agent_env::send_from(sup, 1300, opcode, payload, 0x5d1);
    agent_env::drain_agent();
    kr_upacket_t *pak = agent_env::next_received();
    // A fatal assertion leaves deliver alone: the driver's send returns as usual and the test goes
    // on, with the failure recorded.
    ASSERT_NE(pak, nullptr);
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    const uint32_t opc = (uint32_t)mts_opc_get(&h);
    // Show requests have a handler of their own; every other opcode goes through the
    // policy-download framework.
    if (opc == MTS_OPC_NF_SHOW)
        kr_nf_handle_show_cli_request(&h, opc, mts_payload_get(&h), mts_payload_size(&h));
    else
        kr_pdl_handler(&h, opc, mts_payload_get(&h), mts_payload_size(&h));
    // The handlers are given a payload pointer taken from this message, so it is dropped after
    // they return.
    mts_drop(0, &h);
}

void switch_table(uint32_t t)
{
    uint8_t b[4];
    // When the agent switches tables itself, the argument is the new table and these four bytes
    // are the old one; here both are t.
    kr_put_le32(b, t);
    agent_env::dp(KR_OP_NF_SWITCH_PINST_TABLE, t, KR_DPA_COPY_IN, b, sizeof b);
}

}  // namespace

uint32_t key_of(const mac6 &sup) { return kr_get_mac_hash(kr_mac(sup.data())); }

std::vector<uint32_t> nf_ops()
{
    std::vector<uint32_t> ops;
    for (const agent_env::dp_call &c : agent_env::calls())
        if (is_nf_op(c.op)) ops.push_back(c.op);
    return ops;
}

std::vector<bytes> conf_records()
{
    std::vector<bytes> out;
    for (const agent_env::dp_call &c : agent_env::calls())
        if (c.op == KR_OP_NF_ADD_MONITOR_CONFIG || c.op == KR_OP_NF_DEL_MONITOR_FROM_INTF) out.push_back(c.sent);
    return out;
}

uint32_t vnic_if(uint32_t n) { return agent_env::lveth_ifindex(n); }

std::string log_text()
{
    std::string s;
    for (const std::string &l : agent_env::log_lines()) s += l + "\n";
    return s;
}

std::vector<int64_t> dp_counters()
{
    bytes b(KR_NF_STATS_SIZE);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(agent_env::dp(KR_OP_NF_GET_SESSION_STATS, 0, KR_DPA_COPY_OUT, b.data(), (uint32_t)b.size()), 0);
    std::vector<int64_t> out;
    for (uint32_t i = 0; i < KR_NF_STATS_COUNTERS; i++) out.push_back((int64_t)kr_get_le64(&b[kr_nf_stats_counter_off(i)]));
    return out;
}
int64_t dp_counter(uint32_t index) { return dp_counters()[index]; }

std::vector<uint32_t> dp_monitors(uint32_t table)
{
    std::vector<uint32_t> ids;
    uint32_t id = KR_NF_FIRST_MONITOR;
    // Each call takes the last id in w and overwrites it with the next one; a non-zero status ends
    // the list. The limit of 64 ends the loop even if the data path keeps answering.
    for (int i = 0; i < 64; i++) {
        uint8_t w[4];
        kr_put_le32(w, id);
        if (agent_env::dp(KR_OP_NF_GET_NEXT_VALID_MONITOR_ID, table, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, w, 4) != 0) break;
        id = kr_get_le32(w);
        ids.push_back(id);
    }
    return ids;
}

bytes dp_monitor(uint32_t table, uint32_t id)
{
    bytes b(KR_NF_MONITOR_REPLY_SIZE);
    // The request and the reply share the buffer: the wanted id goes in at byte 4. A failed call
    // gives an empty result, which no successful one does.
    kr_put_le32(&b[4], id);
    if (agent_env::dp(KR_OP_NF_GET_MONITOR, table, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, b.data(), (uint32_t)b.size()) != 0)
        return {};
    return b;
}

dp_intf dp_interface(uint32_t ltl)
{
    bytes b(KR_NF_INTERFACE_REPLY_SIZE);
    dp_intf r;
    if (agent_env::dp(KR_OP_NF_GET_INTERFACE, ltl, KR_DPA_COPY_OUT, b.data(), (uint32_t)b.size()) != 0) return r;
    r.bound = kr_get_le32(&b[8]) == 1;
    // strnlen stops at 64 bytes, so a name that fills its field without a NUL is still read within
    // bounds.
    r.in = std::string(reinterpret_cast<const char *>(&b[16]), strnlen(reinterpret_cast<const char *>(&b[16]), 64));
    r.out = std::string(reinterpret_cast<const char *>(&b[84]), strnlen(reinterpret_cast<const char *>(&b[84]), 64));
    return r;
}

kr_nf_dpa_ses_t *ses_of(const mac6 &sup)
{
    kr_nf_dpa_ses_t *s = nullptr;
    kr_nfagent_get_ses(key_of(sup), &s);
    return s;
}

kr_nf_dpa_mon_t *agent_monitor(const std::string &name, uint32_t table)
{
    kr_nf_dpa_mon_t *m = nullptr;
    kr_nf_dpa_mon_lookup(&m, name.c_str(), table);
    return m;
}

sup_pdl_nf::binding on_ltl(uint32_t ltl, uint32_t direction)
{
    sup_pdl_nf::binding b;
    b.kind = 1;
    b.value = ltl;
    b.direction = direction;
    return b;
}

void Env::SetUp()
{
    ASSERT_TRUE(agent_env::host_ready()) << "vmkhost did not start";
    ASSERT_TRUE(agent_env::channel_open()) << "the data path's device did not open";
    agent_env::record_agent();
    kr_debug_print_krnfagent = 0xFF;
    ASSERT_EQ(kr_list_init(), 0);
    flow_def_init();
    ASSERT_EQ(kr_pdl_agent_init(), 0);
    ASSERT_EQ(kr_tableagent_init(), 0);
    uint32_t t = 0;
    // Ids are handed out in order of asking, so A must come before B for kTblA and kTblB to hold;
    // the assertions guard that.
    ASSERT_EQ(kr_tableagent_alloc_tbl_id(key_of(kA), &t), 0);
    ASSERT_EQ(t, kTblA);
    ASSERT_EQ(kr_tableagent_alloc_tbl_id(key_of(kB), &t), 0);
    ASSERT_EQ(t, kTblB);
    ASSERT_EQ(kr_nf_agent_init(), 0) << log_text();
    switch_table(kTblA);
    // Messages and records left by the start are discarded, so a test sees what it caused itself.
    agent_env::take(kA);
    agent_env::take(kB);
    agent_env::clear_records();
}

void Env::TearDown()
{
    // The test's own answers go first, so that they do not meet the calls made while stopping.
    agent_env::clear_answers();
    kr_nf_agent_exit();
    for (uint32_t t = 0; t < KR_NF_CONF_TABLES; t++)
        agent_env::dp(KR_OP_NF_CLEANUP, t, KR_DPA_ARG_ONLY, nullptr, 0);
    switch_table(0);
    kr_tableagent_exit();
    kr_pdl_agent_exit();
    flow_def_exit();
    EXPECT_EQ(kr_list_exit(), 0);
    agent_env::release_agent();
    kr_debug_print_krnfagent = KR_DEBUG_DEFAULT;
}

sup_pdl::driver Env::driver(const mac6 &sup, int width)
{
    return sup_pdl::driver(show_link(sup), sup_pdl_nf::kNfUser, width);
}

sup_pdl::driver::link Env::show_link(const mac6 &sup)
{
    sup_pdl::driver::link l;
    // The supervisor's address is captured by value because the link is used after this function
    // has returned.
    l.send = [sup](uint32_t opc, const bytes &payload) { deliver(sup, opc, payload); };
    l.answer = [sup](uint32_t opc) -> std::optional<bytes> {
        auto got = agent_env::take(sup, opc);
        if (got.empty()) return std::nullopt;
        // If several answers with this opcode are waiting, the latest is returned and the earlier
        // ones are gone.
        return got.back().payload;
    };
    return l;
}

void Env::install(const mac6 &sup, uint64_t gid, const std::string &name, const std::vector<sup_pdl_nf::binding> &b)
{
    sup_pdl::driver d = driver(sup);
    auto r = d.open();
    ASSERT_TRUE(r && r->opcode == sup_pdl::OPEN_OK);
    sup_pdl_nf::send_monitor(d, sup_pdl_nf::five_tuple_monitor(gid, name, b));
    r = d.verify();
    ASSERT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK) << name;
    r = d.commit();
    ASSERT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK) << name;
}

void Env::remove(const mac6 &sup, uint64_t gid, const std::string &name, const std::vector<sup_pdl_nf::binding> &b)
{
    sup_pdl::driver d = driver(sup);
    auto r = d.open();
    ASSERT_TRUE(r && r->opcode == sup_pdl::OPEN_OK);
    std::vector<sup_pdl_nf::binding> named = b;
    // Bindings from on_ltl carry no name, and a removal names its monitor in each binding, so a
    // copy is filled in.
    for (sup_pdl_nf::binding &x : named) x.name = name;
    sup_pdl_nf::send_bindings(d, gid, named, true);
    r = d.verify();
    ASSERT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK) << name;
    r = d.commit();
    ASSERT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK) << name;
}

}  // namespace nf_test
