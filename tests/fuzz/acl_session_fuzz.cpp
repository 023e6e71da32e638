// libFuzzer target for the ACL download operations over the real data path
// and its ACL engine: each input is a sequence of calls, each a selector
// byte, an argument byte, a u16 length (little-endian) and that many bytes,
// run through the operation table's rows as the dispatcher runs them, each
// buffer a block of exactly the size the call gives, so that a read past it
// is a finding. The selector picks the operation: the session's open, the
// access-list queues, the classifier pieces, the instance queues, the VLAN
// access lists' queues (their entries in the buffer), verify, commit and
// abort, the statistics request and its hand-over, the table's emptying,
// the switch, the queries, and the flow table's operations with the
// agent's requests and cookies (flows made by the stages' logging path
// from an input's own keys). After every input the engine is emptied
// (operation 212, the VLAN access lists, the switch back to table 0, a held
// response taken, the flows flushed) and the "acl" heap, the statistics
// ids, the removal pool and the flow counts hold what they held before.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dp_fuzz_start.h"
#include "kr_bytes.h"
#include "kracl.h"
#include "kracl_flow.h"
#include "kracl_vacl.h"
#include "kracl_pinst.h"
#include "kracl_stats.h"
#include "krdpa_call.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krporttable.h"

namespace {

uint32_t g_blocks = 0, g_pool = 0;

void start()
{
    dp_fuzz_start("acl_session_fuzz", "aclses");
    if (kr_acl_init() != 0) dp_fuzz_fail("the ACL engine did not start");
    if (kr_aclflow_init() != 0) dp_fuzz_fail("the flow table did not start");
    // Ports for the instances of the table in force to change.
    for (uint32_t ltl = 48; ltl < 64; ltl++) {
        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_VIRT);
        if (kr_create_port(ltl, type) != 0) dp_fuzz_fail("no port");
    }
    kr_debug_print_kracl |= KR_LVL_DEBUG;
    g_blocks = kr_acl_heap->objects;
    g_pool = kr_acl_pinst_pool->avail_objects;
}

// A block of exactly 'n' bytes (at least one), filled from the input.
struct Buf {
    std::unique_ptr<uint8_t[]> p;
    explicit Buf(const uint8_t *data, uint32_t n, uint32_t size) : p(new uint8_t[size ? size : 1]())
    {
        memcpy(p.get(), data, n < size ? n : size);
    }
    uint8_t *get() { return p.get(); }
};

uint32_t row(uint16_t number, uint32_t ident, void *buf1, void *arg3)
{
    const kr_dpa_op_t *op = kr_dpa_op_table_lookup(number);
    if (op == nullptr) dp_fuzz_fail("an operation lost its row");
    return op->handler(ident, buf1, arg3);
}

// A call with a fixed part of 'fixed' bytes and the rest counted.
void counted(uint16_t number, uint32_t ident, const uint8_t *data, uint32_t len, uint32_t fixed)
{
    if (len < fixed) return;
    Buf b(data, len, len);
    uint32_t count = len - fixed;
    row(number, ident, b.get(), &count);
}

// A call with one record of exactly 'size' bytes.
void record(uint16_t number, uint32_t ident, const uint8_t *data, uint32_t len, uint32_t size)
{
    Buf b(data, len, size);
    row(number, ident, b.get(), nullptr);
}

// A flow of the input's own key, made as the logging path makes one: the
// table's own hash, chain and new-flow list.
void make_flow(const uint8_t *data, uint32_t len, uint8_t arg)
{
    uint8_t k[KR_ACLFLOW_KEY_SIZE] = {};
    memcpy(k, data, len < sizeof k ? len : sizeof k);
    kr_aclflow_ctx_t key;
    kr_aclflow_ctx_decode(k, &key);
    uint16_t hash = 0;
    if (kr_aclflow_compute_hash(&key, &hash) != 0 || key.action > KR_ACLFLOW_DENY) return;
    kr_aclfe_t *fe = nullptr;
    kr_aclflow_setup(&key, hash & KR_ACLFLOW_BUCKET_MASK, arg, 0, &fe);
}

// A request of exactly 'req' bytes and a reply of exactly 'reply' bytes.
void two(uint16_t number, const uint8_t *data, uint32_t len, uint32_t req, uint32_t reply)
{
    Buf in(data, len, req), out(data, 0, reply);
    row(number, 0, in.get(), out.get());
}

void one_call(uint8_t selector, uint8_t arg, const uint8_t *data, uint32_t len)
{
    const uint32_t ses = arg % 11;   // slot 10 is never open
    switch (selector % 30) {
    case 0: {
        uint8_t rec[KR_ACL_OPEN_REC_SIZE] = {0, 0, 0, 0, (uint8_t)(arg % 5)};
        row(KR_OP_OPEN_ACL_SES, 0, rec, nullptr);
        break;
    }
    case 1: counted(KR_OP_ADD_ACL, ses, data, len, KR_ACL_PLCY_FIXED_SIZE); break;
    case 2: record(KR_OP_DEL_ACL, ses, data, len, KR_ACL_ID_REC_SIZE); break;
    case 3: counted(KR_OP_REPLACE_ACL, ses, data, len, KR_ACL_PLCY_FIXED_SIZE); break;
    case 4: record(KR_OP_ADD_ACL_PINST, ses, data, len, KR_ACL_PINST_REC_SIZE); break;
    case 5: record(KR_OP_DEL_ACL_PINST, ses, data, len, KR_ACL_PINST_REC_SIZE); break;
    case 6:
    case 7: counted(KR_OP_ADD_ACL_NODE, ses, data, len, KR_ACL_NODE_REQ_FIXED_SIZE); break;
    case 8: counted(KR_OP_REPLACE_ACL_NODE, ses, data, len, KR_ACL_NODE_REQ_FIXED_SIZE); break;
    case 9: counted(KR_OP_DEL_ACL_NODE, ses, data, len, KR_ACL_NODE_REQ_FIXED_SIZE); break;
    case 10:
    case 11:
    case 12: {
        static const uint16_t ops[] = {KR_OP_SES_VERIFY, KR_OP_SES_COMMIT, KR_OP_SES_ABORT};
        uint8_t resp[KR_PDL_RESP_SIZE];
        row(ops[selector % 30 - 10], ses, resp, nullptr);
        break;
    }
    case 13: record(KR_OP_ADD_VACL_PINST, ses, data, len, KR_ACL_VPINST_REC_SIZE); break;
    case 14: record(KR_OP_DEL_VACL_PINST, ses, data, len, KR_ACL_VPINST_REC_SIZE); break;
    case 15: counted(KR_OP_ACL_SEND_STATS_REQ, 0, data, len, KR_ACL_STATS_REQ_FIXED_SIZE); break;
    case 16: {
        // A buffer of the length the input names.
        const uint32_t n = len >= 4 ? kr_get_le32(data) % 0x20000 : 0;
        if (n == 0) break;
        Buf b(data, 0, n);
        uint32_t count = n;
        row(KR_OP_ACL_GET_STATS, 0, b.get(), &count);
        break;
    }
    case 17: row(KR_OP_CLEANUP_PACL_TABLE, arg % 5, nullptr, nullptr); break;
    case 18: record(KR_OP_ACL_SWITCH_PINST_TABLE, arg % 4 == 3 ? 255 : arg % 5, data, len, KR_ACL_SWITCH_REC_SIZE); break;
    case 19: {
        Buf id(data, len, KR_ACL_ID_REC_SIZE);
        uint8_t out[KR_ACL_HCUTS_ANSWER_SIZE];
        row(arg % 2 ? KR_OP_HCUTS_GET_NUMRULES : KR_OP_HCUTS_GET_MAXDIM, ses, id.get(), out);
        const uint32_t n = kr_acl_num_pinsts[arg % 4] * KR_ACL_PINST_REC_SIZE;
        Buf info(data, 0, n);
        uint32_t l = n;
        row(KR_OP_ACL_GET_PINST_INFO, arg % 4, info.get(), &l);
        break;
    }
    case 20: counted(KR_OP_ADD_VACL, ses, data, len, 0); break;
    case 21: counted(KR_OP_REPLACE_VACL, ses, data, len, 0); break;
    case 22: record(KR_OP_DEL_VACL, ses, data, len, KR_ACL_ID_REC_SIZE); break;
    case 23: make_flow(data, len, arg); break;
    case 24: two(KR_OP_GET_ACLFLOWS_ACTIVE, data, len, KR_ACLFLOW_PROBE_REQ_SIZE, KR_ACLFLOW_UPDMSG_SIZE); break;
    case 25: two(KR_OP_GET_ACLFLOWS_DETAIL, data, len, KR_ACLFLOW_DETAIL_REQ_SIZE, KR_ACLFLOW_UPDMSG_SIZE); break;
    case 26: two(KR_OP_GET_ACLFLOWS_NEW, data, len, KR_ACLFLOW_NEW_REQ_SIZE, KR_ACLFLOW_RESP_NEW_SIZE); break;
    case 27: record(KR_OP_SET_ACLLOG_CONFIG, 0, data, len, KR_ACLLOG_CONFIG_SIZE); break;
    case 28: record(KR_OP_UPDATE_ACLLOG_DBGSTATS, 0, data, len, KR_ACLLOG_DBGSTATS_SIZE); break;
    case 29: {
        uint8_t out[KR_ACLFLOW_DBGSTATS_SIZE];
        row(KR_OP_GET_ACLFLOW_DBGSTATS, 0, out, nullptr);
        row(arg % 2 ? KR_OP_FLUSH_ACLFLOWS : KR_OP_CLEAR_ACLFLOW_DBGSTATS, 0, nullptr, nullptr);
        break;
    }
    }
}

// Back to the empty engine, as each input found it.
void empty()
{
    if (kr_acl_cleanup(0) != 0) dp_fuzz_fail("the clean-up left an instance");
    kr_vacl_exit();
    kr_flush_aclflows(0);
    uint8_t cfg[KR_ACLLOG_CONFIG_SIZE] = {};
    kr_put_le16(cfg + KR_ACLLOG_CFG_MAX_ALLOW, KR_ACLFLOW_DEFAULT_LIMIT);
    kr_put_le16(cfg + KR_ACLLOG_CFG_MAX_DENY, KR_ACLFLOW_DEFAULT_LIMIT);
    kr_set_acllog_config(0, cfg);
    uint8_t counts[KR_ACLFLOW_STATS_SIZE];
    kr_get_aclflow_stats(0, counts);
    if (kr_get_le16(counts) != 0 || kr_get_le16(counts + 2) != 0 || kr_get_le32(counts + 4) != 0)
        dp_fuzz_fail("the flush left a flow");
    uint8_t old[4];
    kr_put_le32(old, kr_acl_lookup_table_id());
    row(KR_OP_ACL_SWITCH_PINST_TABLE, 0, old, nullptr);
    kr_acl_stats_free_handle();
    for (uint32_t t = 0; t < KR_ACL_PINST_TABLES; t++)
        if (kr_acl_num_pinsts[t] != 0) dp_fuzz_fail("a table still counts instances");
    if (num_stats_ent != 0) dp_fuzz_fail("a statistics id was not given back");
    if (kr_acl_heap->objects != g_blocks) dp_fuzz_fail("a block was left in the acl heap");
    if (kr_acl_pinst_pool->avail_objects != g_pool) dp_fuzz_fail("a removal copy was not given back");
    for (uint32_t ltl = 48; ltl < 64; ltl++) {
        const kr_port_entry_t *p = kr_get_ltl_port_entry(ltl);
        if ((p->ingress_stages & KR_ACL_INGRESS_STAGE_BIT) != 0 || (p->egress_stages & KR_ACL_EGRESS_STAGE_BIT) != 0)
            dp_fuzz_fail("a port kept an ACL stage without instances");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    size_t off = 0;
    for (int calls = 0; calls < 64 && off + 4 <= size; calls++) {
        const uint8_t selector = data[off], arg = data[off + 1];
        uint32_t len = kr_get_le16(data + off + 2);
        off += 4;
        if (len > size - off) len = (uint32_t)(size - off);
        one_call(selector, arg, data + off, len);
        off += len;
    }
    empty();
    return 0;
}
