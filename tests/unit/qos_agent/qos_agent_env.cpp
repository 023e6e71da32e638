/*
 * Brings the QoS agent up for each test, plays supervisors A and B against it and takes it down
 * again. SetUp starts the services beneath the agent one after another, and TearDown stops them in
 * the opposite order. A driver's message goes through deliver into the policy-download handler,
 * and its answer comes back through the link's answer function. Messages met while waiting for
 * another opcode go into a stash for each supervisor. syslog_texts and received empty that stash
 * together with whatever came later, so one look uses up everything, including what it does not
 * return.
 */
#include "qos_agent_env.h"

#include <cstring>

#include "kr_bytes.h"
#include "kraclagent.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krpdlagent.h"
#include "krtableagent.h"
#include "mts.h"

namespace qos_test {

namespace {

agent_env::host_cfg host()
{
    agent_env::host_cfg c;
    c.name = "qosagent";
    c.uplinks = 4;
    c.vnics = 4;
    c.handlers = true;
    // Time moves only when a test advances it, so timer expiries can be counted exactly.
    c.args = {"--virtual-clock"};
    return c;
}
::testing::Environment *const the_host = agent_env::use_host(host());

// An operation not listed here is silently left out of qos_ops, so a test expecting no calls would
// not notice it. The access-list reference counts are listed because QoS policies hold such
// references.
bool is_qos_op(uint32_t op)
{
    switch (op) {
    case KR_OP_QOS_ADD_POLICY: case KR_OP_QOS_DEL_POLICY: case KR_OP_QOS_ADD_PNODE: case KR_OP_QOS_DEL_PNODE:
    case KR_OP_QOS_ADD_INST: case KR_OP_QOS_DEL_INST: case KR_OP_QOS_COMMIT: case KR_OP_QOS_ABORT:
    case KR_OP_QOS_OPEN: case KR_OP_QOS_VERIFY: case KR_OP_QOS_GET_STATS_PREP: case KR_OP_QOS_GET_STATS_DATA:
    case KR_OP_QOS_CLEAR_TABLES: case KR_OP_QOS_SET_TMAP: case KR_OP_QOS_GET_PNODE: case KR_OP_QOS_GET_PNODE_SZ:
    case KR_OP_QOS_GET_MATCHANY_DATA: case KR_OP_QOS_UPDATE_POLICERS: case KR_OP_QOS_CLEANUP_TBL:
    case KR_OP_QOS_GET_LOOKUP_PINST_TBL_ID: case KR_OP_QOS_SWITCH_PINST_TABLE: case KR_OP_KRQOS_DQ_TIMER_HDL:
    case KR_OP_QOS_IS_QUEUE_SUPPORTED: case KR_OP_QOS_Q_CLEANUP: case KR_OP_QOS_Q_ADD_PC_MEMBER:
    case KR_OP_QOS_Q_DELETE_PC_MEMBER: case KR_OP_QOS_DEL_PLAT_RESPOOL: case KR_OP_QOS_DELETE_QUEUE_FROM_NODE:
    case KR_OP_QOS_REPROGRAM_Q: case KR_OP_PER_QRATE_UPDATE: case KR_OP_ACL_INC_REF_CNT: case KR_OP_ACL_DEC_REF_CNT:
        return true;
    default:
        return false;
    }
}

// The packet passes to the caller, which wraps it in a message and gives it up with mts_drop. Null
// means that nothing arrived.
kr_upacket_t *take_in(const mac6 &sup, uint32_t opcode, const bytes &payload)
{
    agent_env::send_from(sup, 1300, opcode, payload, 0x5d1);
    agent_env::drain_agent();
    return agent_env::next_received();
}

// A failed ASSERT leaves only this function: the test is marked as failed, but the driver that
// sent the message carries on.
void deliver(const mac6 &sup, uint32_t opcode, const bytes &payload)
{
    kr_upacket_t *pak = take_in(sup, opcode, payload);
    ASSERT_NE(pak, nullptr);
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    kr_pdl_handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
    // The handler works on a payload obtained from this message, so the packet is given up only
    // after it returns.
    mts_drop(0, &h);
}

// What the drivers took in while waiting for their answers, kept for the
// tests' own looks.
std::vector<agent_env::sent_msg> &stash(const mac6 &sup)
{
    // These statics outlive a test, which is why SetUp clears both.
    static std::vector<agent_env::sent_msg> a, b;
    return sup == kA ? a : b;
}

std::vector<agent_env::sent_msg> take_all(const mac6 &sup)
{
    // The stashed messages were taken in before those still waiting, so they go first and the
    // order of arrival is kept.
    std::vector<agent_env::sent_msg> out = std::move(stash(sup));
    // A moved-from vector has no guaranteed content; clearing makes it surely empty.
    stash(sup).clear();
    for (agent_env::sent_msg &m : agent_env::take(sup)) out.push_back(std::move(m));
    return out;
}

}  // namespace

uint32_t key_of(const mac6 &sup) { return kr_get_mac_hash(kr_mac(sup.data())); }

std::vector<uint32_t> qos_ops()
{
    std::vector<uint32_t> ops;
    for (const agent_env::dp_call &c : agent_env::calls())
        if (is_qos_op(c.op)) ops.push_back(c.op);
    return ops;
}

uint32_t uplink_if(uint32_t n) { return agent_env::uplink_ifindex(n); }
uint32_t vnic_if(uint32_t n) { return agent_env::lveth_ifindex(n); }

// A message with opcode 0 for SAP 52 counts as a syslog text. The others are taken and dropped, so
// a test that also wants a reply must not look for the texts first.
std::vector<std::string> syslog_texts(const mac6 &sup)
{
    std::vector<std::string> out;
    for (const agent_env::sent_msg &m : take_all(sup))
        if (m.opcode == 0 && m.dst_sap == 52) out.emplace_back(m.payload.begin(), m.payload.end());
    return out;
}

bool has_text(const std::vector<std::string> &texts, const std::string &needle)
{
    for (const std::string &t : texts)
        if (t.find(needle) != std::string::npos) return true;
    return false;
}

void deliver_to(const mac6 &sup, uint32_t opcode, const bytes &payload,
                int (*handler)(mts_msg_t *, uint32_t, uint8_t *, uint32_t))
{
    kr_upacket_t *pak = take_in(sup, opcode, payload);
    ASSERT_NE(pak, nullptr);
    mts_msg_t h = {MTS_MSG_MAGIC, pak, 0, 0};
    handler(&h, (uint32_t)mts_opc_get(&h), mts_payload_get(&h), mts_payload_size(&h));
    mts_drop(0, &h);
    // deliver has no such step. Here a test looks for replies straight after the call.
    agent_env::pump(4);
}

std::vector<bytes> received(const mac6 &sup, uint32_t opcode)
{
    std::vector<bytes> out;
    for (const agent_env::sent_msg &m : take_all(sup))
        if (m.opcode == opcode) out.push_back(m.payload);
    return out;
}

sup_pdl_qos::qos_class cos_class(uint64_t gid, uint32_t bits)
{
    sup_pdl_qos::qos_class c;
    c.classmap = gid;
    c.filters = {sup_qos::cos(bits)};
    return c;
}

kr_qos_pinst_node_t *installed_instance(uint32_t tbl, uint64_t gid, uint32_t id, uint8_t use, uint32_t ltl)
{
    // A policy already in the table keeps its local id, so several instances can share one active
    // list. Null is returned when no id can be had.
    int p = kr_get_lpolicy_id(tbl, gid);
    if (p < 0) p = kr_alloc_lpolicy_id(tbl, gid);
    if (p < 0) return nullptr;
    // Taken from the agent's heap because, once linked, the node is in the agent's hands and not
    // the test's.
    auto *n = static_cast<kr_qos_pinst_node_t *>(kr_heap_alloc(kr_agent_heap, sizeof(kr_qos_pinst_node_t)));
    memset(n, 0, sizeof *n);
    kr_put_le64(n->rec, uint64_t(p));
    kr_put_le32(n->rec + 8, id);
    n->rec[12] = use;
    n->rec[13] = 1;
    kr_put_le32(n->rec + 15, ltl);
    // Added at the head, so the newest instance comes first in any walk of the list.
    n->next = policy_id_map[p].active;
    policy_id_map[p].active = n;
    kr_int32_list_add_data(&pinst_list[tbl], id, &n);
    return n;
}

void Env::SetUp()
{
    ASSERT_TRUE(agent_env::host_ready()) << "vmkhost did not start";
    ASSERT_TRUE(agent_env::channel_open()) << "the data path's device did not open";
    agent_env::record_agent();
    // Turns on every bit of the agent's debug mask, since tests search the log for its lines.
    // TearDown restores the default.
    kr_debug_print_krqosagent = 0xFF;
    ASSERT_EQ(kr_dov_api_init(), 0);
    ASSERT_EQ(kr_rix_api_init(), 0);
    kr_dov_cache_control(1);
    dov_info *a = nullptr, *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(agent_env::supervisors(KR_DOV_STATE_MODINS_END, KR_DOV_STATE_MODINS_END, &a, &b));
    ASSERT_EQ(kr_pdl_agent_init(), 0);
    ASSERT_EQ(kr_tableagent_init(), 0);
    uint32_t t = 0;
    // A must ask before B: the tests use kTblA and kTblB as constants, and the checks on 't' stop
    // the test if the ids come out otherwise.
    ASSERT_EQ(kr_tableagent_alloc_tbl_id(key_of(kA), &t), 0);
    ASSERT_EQ(t, kTblA);
    ASSERT_EQ(kr_tableagent_alloc_tbl_id(key_of(kB), &t), 0);
    ASSERT_EQ(t, kTblB);
    ASSERT_EQ(kr_acl_agent_init(), 0);
    ASSERT_EQ(kr_qos_agent_init(), 0);
    agent_env::pump(4);
    // What start-up sent and called is dropped together with leftovers of the test before, so each
    // test begins with empty records.
    agent_env::drop_sent();
    stash(kA).clear();
    stash(kB).clear();
    agent_env::clear_records();
}

void Env::TearDown()
{
    // Scripted answers and refusals go first, so that they cannot disturb the shutdown calls
    // below.
    agent_env::clear_answers();
    // An entry with dov_id 0 is unused. The open ones are closed while the ACL agent is still
    // running.
    for (kr_acl_dpa_ses_t &s : acl_dpa_ses_map)
        if (s.dov_id != 0) kr_aclagent_close(s.dov_id);
    kr_qos_cleanup();
    kr_qosagent_cleanup_datapath();
    kr_qos_agent_exit();
    kr_aclagent_cleanup_datapath();
    kr_acl_agent_exit();
    kr_tableagent_exit();
    kr_pdl_agent_exit();
    kr_dov_cache_control(1);
    kr_rix_api_exit();
    kr_dov_api_exit();
    agent_env::pump(4);
    agent_env::drop_sent();
    agent_env::release_agent();
    kr_debug_print_krqosagent = KR_DEBUG_DEFAULT;
}

sup_pdl::driver Env::driver(const mac6 &sup, bool older, uint32_t user)
{
    sup_pdl::driver::link l;
    // 'sup' is captured by value, so the driver stays usable after the caller's reference is gone.
    l.send = [sup](uint32_t opc, const bytes &payload) { deliver(sup, opc, payload); };
    l.answer = [sup](uint32_t opc) -> std::optional<bytes> {
        // With several answers of the wanted opcode the last one counts and the earlier ones are
        // lost. No answer gives an empty optional.
        std::optional<bytes> last;
        for (agent_env::sent_msg &m : agent_env::take(sup)) {
            if (m.opcode == opc)
                last = m.payload;
            else
                stash(sup).push_back(std::move(m));
        }
        return last;
    };
    return sup_pdl::driver(l, user, older ? 16 : 32);
}

void Env::download(const mac6 &sup, const sup_pdl_qos::policy &p, bool older)
{
    sup_pdl::driver d = driver(sup, older);
    auto r = d.open();
    ASSERT_TRUE(r && r->opcode == sup_pdl::OPEN_OK);
    sup_pdl_qos::send_policy(d, p);
    r = d.verify();
    // The code is printed on failure, or 0 when no reply came at all. Each step must be confirmed
    // before the next is sent.
    ASSERT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK) << (r ? r->code : 0);
    r = d.commit();
    ASSERT_TRUE(r && r->opcode == sup_pdl::COMMIT_OK) << (r ? r->code : 0);
}

qos_agent_session *Env::ses_of(const mac6 &sup)
{
    // Stays null when the lookup finds no session, so callers that are not sure of one must check.
    qos_agent_session *s = nullptr;
    kr_qos_get_ses(key_of(sup), &s);
    return s;
}

}  // namespace qos_test
