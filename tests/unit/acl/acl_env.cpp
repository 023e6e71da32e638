// The ACL tests' shared helpers.
#include "acl_env.h"

#include <cstring>

#include "kr_bytes.h"
#include "krdpa_call.h"
#include "krheap.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"

namespace acl_test {

// The buffer starts zeroed, so bytes that no field below covers go out as 0. The multi-byte fields
// are little-endian. add_acl and replace_acl send the record as a fixed part and a counted rest,
// so its layout has to stay whole.
bytes policy_record(uint32_t id, uint8_t kind, uint32_t numrules, uint32_t root_node_id, uint32_t algo, uint8_t stats)
{
    bytes r(KR_ACL_PLCY_REC_SIZE, 0);
    kr_put_le32(&r[KR_ACL_PLCY_ID], id);
    kr_put_le32(&r[KR_ACL_PLCY_ALGO], algo);
    r[KR_ACL_PLCY_STATS] = stats;
    kr_put_le32(&r[KR_ACL_PLCY_NUMRULES], numrules);
    kr_put_le32(&r[KR_ACL_PLCY_ROOT], root_node_id);
    r[KR_ACL_PLCY_KIND] = kind;
    return r;
}

// The caller owns the returned trie. A refused piece frees whatever was built so far, so no
// partial trie gets out. A list with no pieces, or only empty ones, returns null without a test
// failure.
hcuts_trie_t *assemble(const std::vector<bytes> &pieces)
{
    hcuts_trie_t *trie = nullptr;
    uint32_t loaded = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        const bytes &p = pieces[i];
        // An empty piece has no kind byte to read, and its size less one would wrap.
        if (p.empty()) continue;
        const uint8_t *tlv = p.data() + 1;
        const uint32_t len = (uint32_t)p.size() - 1;
        bool ok = true;
        if (p[0] == KR_HCUTS_PIECE_TRIE) {
            // A header starts over: the earlier trie goes, and the pointer is cleared before the
            // reader runs so that a refusal cannot free it a second time below. Rules and nodes
            // need the header's num_dims, so either one arriving first is refused.
            hcuts_free_trie(trie);
            trie = nullptr;
            ok = hcuts_trie_to_struct(tlv, len, &trie) == 0 && hcuts_trie_alloc_tables(trie) == 0;
            loaded = 0;
        } else if (p[0] == KR_HCUTS_PIECE_RULES && trie != nullptr) {
            hcuts_rule_entry_t *batch = nullptr;
            uint16_t count = 0;
            // 'loaded' is the index at which the batch goes in: after a batch of 20 rules, the
            // next one starts at 20. It moves on only when the batch was accepted.
            ok = hcuts_rules_to_struct(tlv, len, trie->num_dims, &batch, &count) == 0 &&
                 hcuts_trie_put_rules(trie, loaded, batch, count) == 0;
            if (ok) loaded += count;
        } else if (p[0] == KR_HCUTS_PIECE_NODE && trie != nullptr) {
            hcuts_node_t *node = nullptr;
            ok = hcuts_node_to_struct(tlv, len, trie->num_dims, &node) == 0 && hcuts_trie_put_node(trie, node) == 0;
        } else {
            ok = false;
        }
        if (!ok) {
            ADD_FAILURE() << "piece " << i << " (kind " << (int)p[0] << ") refused";
            hcuts_free_trie(trie);
            return nullptr;
        }
    }
    return trie;
}

// Takes over 'trie' whatever the outcome, so the caller must not free it. No session is involved:
// the record is built and published directly.
acl_struct *install_trie(uint32_t id, uint8_t kind, hcuts_trie_t *trie, uint32_t root_node_id)
{
    const bytes plcy = policy_record(id, kind, trie != nullptr ? trie->num_rules : 0, root_node_id);
    acl_struct *rec = nullptr;
    EXPECT_EQ(kr_add_acl_guts(0, plcy.data(), (uint32_t)plcy.size(), &rec, nullptr), 0u);
    if (rec == nullptr) {
        hcuts_free_trie(trie);
        return nullptr;
    }
    // The statistics id and the trie are set before kr_acl_install_in_db, because the record can
    // be found under its id from then on.
    rec->stat_id = kr_acl_get_stat_id();
    rec->trie = trie;
    if (kr_acl_install_in_db(id, rec) != 0) {
        ADD_FAILURE() << "slot " << id << " refused";
        kr_acl_destroy(rec, id, 0);
        return nullptr;
    }
    return rec;
}

acl_struct *install(uint32_t id, uint8_t kind, const sup_acl::Trie &t, uint32_t root_node_id)
{
    hcuts_trie_t *trie = assemble(sup_acl::pieces(t));
    if (trie == nullptr) return nullptr;
    return install_trie(id, kind, trie, root_node_id);
}

// Reads as 0 while the heap does not exist.
uint32_t acl_blocks() { return kr_acl_heap != KR_HEAP_NULL ? kr_acl_heap->objects : 0; }

Resp resp_of(const uint8_t *r) { return {kr_get_le32(r), kr_get_le32(r + 4), kr_get_le32(r + 8)}; }

std::ostream &operator<<(std::ostream &os, const Resp &r)
{
    // The flag prints signed, so 0xFFFFFFFF shows as -1.
    return os << "{" << r.code << ", " << r.site << ", " << (int32_t)r.flag << "}";
}

// The handler is called directly and the row's record sizes are not checked here, so the buffers
// must be large enough. A missing row fails the test and returns ~0u.
uint32_t op(uint16_t number, uint32_t ident, void *buf1, void *arg3)
{
    const kr_dpa_op_t *row = kr_dpa_op_table_lookup(number);
    if (row == nullptr) {
        ADD_FAILURE() << "operation " << number << " has no handler";
        return ~0u;
    }
    return row->handler(ident, buf1, arg3);
}

uint32_t open_session(uint8_t table, uint32_t *slot)
{
    // The first word is filled with 0xEE so that a slot the handler did not write reads as
    // 0xEEEEEEEE, not as slot 0.
    uint8_t rec[KR_ACL_OPEN_REC_SIZE] = {0xEE, 0xEE, 0xEE, 0xEE, table};
    const uint32_t rc = op(KR_OP_OPEN_ACL_SES, 0, rec);
    if (slot != nullptr) *slot = kr_get_le32(rec);
    return rc;
}

namespace {

// A buffer of a fixed part and a counted rest, as the agent sends it.
uint32_t counted(uint16_t number, uint32_t ident, const bytes &all, uint32_t fixed)
{
    // The handler gets a writable copy, so the caller's bytes stay as they were.
    bytes b = all;
    // The count leaves out the fixed part. 'all' must be at least 'fixed' bytes long, or the
    // subtraction wraps.
    uint32_t count = (uint32_t)b.size() - fixed;
    return op(number, ident, b.data(), &count);
}

}  // namespace

uint32_t add_acl(uint32_t ses, const bytes &plcy) { return counted(KR_OP_ADD_ACL, ses, plcy, KR_ACL_PLCY_FIXED_SIZE); }

uint32_t replace_acl(uint32_t ses, const bytes &plcy)
{
    return counted(KR_OP_REPLACE_ACL, ses, plcy, KR_ACL_PLCY_FIXED_SIZE);
}

uint32_t del_acl(uint32_t ses, uint32_t id)
{
    uint8_t b[4];
    kr_put_le32(b, id);
    return op(KR_OP_DEL_ACL, ses, b);
}

// Puts the request head with the list's id in front of the piece; the count then covers the piece
// alone.
uint32_t piece(uint32_t ses, uint32_t id, const bytes &p, uint16_t number)
{
    bytes req(KR_ACL_NODE_REQ_FIXED_SIZE, 0);
    kr_put_le32(&req[KR_ACL_NODE_REQ_ID], id);
    req.insert(req.end(), p.begin(), p.end());
    return counted(number, ses, req, KR_ACL_NODE_REQ_FIXED_SIZE);
}

uint32_t send_pieces(uint32_t ses, uint32_t id, const std::vector<bytes> &pieces)
{
    // Stops at the first refusal, leaving the later pieces unsent.
    for (const bytes &p : pieces)
        if (uint32_t rc = piece(ses, id, p); rc != 0) return rc;
    return 0;
}

uint32_t session_op(uint16_t number, uint32_t ses, Resp *r)
{
    uint8_t rec[KR_PDL_RESP_SIZE];
    memset(rec, 0xEE, sizeof rec);
    const uint32_t rc = op(number, ses, rec);
    // Filled whatever the status, so a word the handler left alone shows as 0xEEEEEEEE.
    if (r != nullptr) *r = resp_of(rec);
    return rc;
}

bytes pinst(uint32_t ltl, uint8_t dir, uint32_t id)
{
    bytes r(KR_ACL_PINST_REC_SIZE, 0);
    kr_put_le32(&r[KR_ACL_PINST_LTL], ltl);
    r[KR_ACL_PINST_DIR] = dir;
    kr_put_le32(&r[KR_ACL_PINST_ACL_ID], id);
    return r;
}

uint32_t add_pinst(uint32_t ses, const bytes &rec)
{
    // Works on a copy, unlike del_pinst, whose caller sees the answer byte written into its own
    // record.
    bytes b = rec;
    return op(KR_OP_ADD_ACL_PINST, ses, b.data());
}

uint32_t del_pinst(uint32_t ses, bytes &rec) { return op(KR_OP_DEL_ACL_PINST, ses, rec.data()); }

// The new table travels as the ident and the old one in the buffer.
uint32_t switch_table(uint32_t table, uint32_t old)
{
    uint8_t b[4];
    kr_put_le32(b, old);
    return op(KR_OP_ACL_SWITCH_PINST_TABLE, table, b);
}

// Only a session that does not open ends this early, with ~0u. Later refusals are recorded as test
// failures and the sequence still runs through to the commit, whose status alone is returned.
uint32_t download(uint32_t id, uint8_t kind, const sup_acl::Trie &t, uint8_t table, const std::vector<bytes> &instances,
                  uint32_t root, uint8_t stats)
{
    uint32_t ses = 0;
    if (open_session(table, &ses) != 0) return ~0u;
    EXPECT_EQ(add_acl(ses, policy_record(id, kind, (uint32_t)t.rules.size(), root, 0, stats)), 0u);
    EXPECT_EQ(send_pieces(ses, id, sup_acl::pieces(t)), 0u);
    for (const bytes &i : instances) EXPECT_EQ(add_pinst(ses, i), 0u);
    EXPECT_EQ(session_op(KR_OP_SES_VERIFY, ses), 0u);
    return session_op(KR_OP_SES_COMMIT, ses);
}

void Engine::SetUp()
{
    // A fatal failure inside dp_start returns only from dp_start; the wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "acl tests", .heap_limit = 40960000, .packets = true,
                                              .acls = true, .destroy_ports = true, .check_clean = true}));
    dp_test::log_clear();
}

void Engine::TearDown()
{
    // The stop takes down what a case left installed, with no leak reported.
    dp_test::log_clear();
    // Runs before dp_stop and just after the log was cleared, so the "unfreed" count covers this
    // exit alone.
    EXPECT_EQ(kr_acl_exit(), 0);
    EXPECT_EQ(dp_test::log_count("unfreed"), 0);
    dp_test::dp_stop();
}

}  // namespace acl_test
