// The ACL database: the engine's start and stop, the query and reference
// operations, statistics ids, replacement in place, the root-node map, the
// clean-up, and the releases and policy records the engine refuses.
#include <cstring>

#include "acl_env.h"
#include "kracl_ses.h"
#include "krbd.h"
#include "kr_bytes.h"
#include "krdpa_call.h"
#include "krheap.h"
#include "krlog.h"
#include "krlog_ring.h"
#include "krsched.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"

namespace {

using acl_test::bytes;

// A one-rule IPv4 list under 'id' from the compiler, with 'refs' references.
acl_struct *list(uint32_t id, uint32_t refs = 0, uint32_t root = 0)
{
    sup_acl::RuleSet set{sup_acl::KeyKind::ipv4, {0}, {{}}};
    set.rules[0].ranges = {{0, 0xFFFFFFFF}};
    acl_struct *rec = acl_test::install(id, KR_ACL_KIND_IPV4, sup_acl::compile(set), root);
    if (rec != nullptr) rec->ref_cnt = refs;
    return rec;
}

// A statistics entry as a download would hang it in stats_table.
kr_acl_stats_ent_t *stats_entry(uint32_t stat_id)
{
    auto *e = static_cast<kr_acl_stats_ent_t *>(kr_heap_alloc(kr_acl_heap, 32));
    stats_table[stat_id] = e;
    return e;
}

uint32_t num_acls()
{
    uint8_t buf[4];
    EXPECT_EQ(kr_get_num_acls(0, buf), 0u);
    return kr_get_le32(buf);
}

// The root-node map's local id for 'root', 0 when absent.
uint32_t mapped(uint32_t root)
{
    g2l_id_map_ent e{};
    return kr_int32hash_tbl_read(g2l_id_map, root, &e) == 0 ? e.local_id : 0;
}
void map(uint32_t root, uint32_t local)
{
    g2l_id_map_ent e{local, 0};
    ASSERT_EQ(kr_int32hash_tbl_add(g2l_id_map, root, &e), 0);
}

struct Resp {
    uint32_t code, site, flag;
};
Resp resp(const uint8_t *r) { return {kr_get_le32(r), kr_get_le32(r + 4), kr_get_le32(r + 8)}; }

// ---- Start and stop --------------------------------------------------------------------------------------

class StartStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "acl start", .packets = true, .check_clean = true}));
    }
    void TearDown() override { dp_test::dp_stop(); }
};

TEST_F(StartStop, StartMakesTheEngineAndStopTakesItAllDown)
{
    const uint64_t leaks = vmksim_HeapLeaksReported();
    ASSERT_EQ(kr_acl_init(), 0);
    ASSERT_NE(kr_acl_heap, KR_HEAP_NULL);
    EXPECT_STREQ(kr_acl_heap->name, "acl");
    EXPECT_EQ(kr_acl_heap->min_bytes, 20480u);
    EXPECT_EQ(kr_acl_heap->max_bytes, 10485760u);
    kr_mempool_t *ptrs = kr_mempool_find("ACL PTRS");
    kr_mempool_t *pinst = kr_mempool_find("ACL pinst");
    ASSERT_NE(ptrs, nullptr);
    ASSERT_NE(pinst, nullptr);
    EXPECT_GE(ptrs->object_size, 32u);
    EXPECT_GE(pinst->object_size, 13u);
    EXPECT_EQ(pinst->max, 2048u);
    EXPECT_GE(pinst->avail_objects, 512u);
    uint32_t checked = 0;
    for (vmk_Lock lock : kr_acl_rwlocks) {
        vmksim_LockInfo info;
        ASSERT_TRUE(vmksim_LockDescribe(lock, &info));
        if (info.type != VMK_SPINLOCK_RW || info.domain != kr_dp_lock_class || info.rank != 6 ||
            info.name != "rix_kr_acl_init_locks")
            break;
        checked++;
    }
    EXPECT_EQ(checked, 3072u) << "reader-writer locks of rank 6 in kr_dp_lock_class";
    EXPECT_EQ(kr_acl_algo_table[0], &kr_hcuts_algo_ops);
    EXPECT_EQ(kr_acl_algo_table[1], nullptr);
    EXPECT_EQ(next_stat_id, 1u);

    // The stages as the scheduler's stage view shows them: a per-packet and a
    // list function, no middle one.
    for (auto [stage, name] : {std::pair<uint32_t, const char *>{4, "Ingress ACL"}, {26, "Egress ACL"}}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> rec(KR_SCHED_STAGE_REC_SIZE, 0);
        ASSERT_EQ(kr_get_sched_stage(stage, rec.data()), 0);
        EXPECT_EQ(std::vector<uint8_t>(rec.begin(), rec.begin() + 4), (std::vector<uint8_t>{(uint8_t)stage, 1, 0, 1}));
        EXPECT_STREQ(reinterpret_cast<const char *>(&rec[72]), name);
    }

    // Lists left installed are taken down with the rest.
    ASSERT_NE(list(5, 2), nullptr);
    ASSERT_NE(list(6), nullptr);
    stats_entry(kr_acl_slot(5)->stat_id);
    dp_test::log_clear();
    EXPECT_EQ(kr_acl_exit(), 0);
    EXPECT_EQ(dp_test::log_count("unfreed"), 0);
    EXPECT_EQ(vmksim_HeapLeaksReported(), leaks);
    EXPECT_EQ(kr_acl_heap, KR_HEAP_NULL);
    EXPECT_EQ(kr_mempool_find("ACL PTRS"), nullptr);
    EXPECT_EQ(kr_mempool_find("ACL pinst"), nullptr);
    EXPECT_EQ(kr_acl_slot(5), nullptr);
    EXPECT_EQ(kr_acl_rwlocks[0], nullptr);
    EXPECT_EQ(kr_acl_rwlocks[3071], nullptr);
    std::vector<uint8_t> rec(KR_SCHED_STAGE_REC_SIZE, 0);
    ASSERT_EQ(kr_get_sched_stage(4, rec.data()), 0);
    EXPECT_EQ(rec[1] | rec[3], 0) << "stage 4 gone";

    // A start after a stop starts afresh.
    ASSERT_EQ(kr_acl_init(), 0);
    EXPECT_EQ(num_stats_ent, 0u);
    EXPECT_EQ(kr_acl_exit(), 0);
}

TEST_F(StartStop, AFailedStartUndoesWhatItMade)
{
    // The start makes its locks in this order: some for its lists, 4,552 for
    // the instance rows, 3,072 for the lists, 3,072 for the statistics. A
    // failure in any of the three leaves nothing of the engine behind.
    for (uint32_t skip : {2000u, 6000u, 9000u}) {
        SCOPED_TRACE(skip);
        dp_test::log_clear();
        vmksim_FailAfter("vmk_SpinlockCreate", skip, VMK_NO_MEMORY);
        EXPECT_EQ(kr_acl_init(), -1);
        vmksim_FailClear();
        EXPECT_EQ(kr_acl_heap, KR_HEAP_NULL);
        EXPECT_EQ(kr_mempool_find("ACL PTRS"), nullptr);
        EXPECT_EQ(kr_mempool_find("ACL pinst"), nullptr);
        EXPECT_EQ(kr_acl_rwlocks[0], nullptr);
        EXPECT_EQ(vmksim_LocksLive("rix_kr_acl"), 0u) << "the locks made are destroyed";
        EXPECT_EQ(dp_test::log_count("unfreed"), 0);
    }
    EXPECT_EQ(dp_test::log_count("ACL_INIT_ERROR Failed to Initialize the PACL tables"), 0) << "the last case failed later";
    EXPECT_EQ(kr_acl_init(), 0) << "a start after the failures";
    EXPECT_EQ(kr_acl_exit(), 0);
}

// ---- Operations -------------------------------------------------------------------------------------

class Database : public acl_test::Engine {};

TEST_F(Database, CountsAndIdInformation)
{
    EXPECT_EQ(kr_get_num_acls(0, nullptr), 2u);
    EXPECT_EQ(num_acls(), 0u);
    std::vector<uint8_t> buf(64, 0xEE);
    uint32_t len = 0;
    EXPECT_EQ(kr_acl_get_id_info(0, buf.data(), &len), 0u) << "no list, length 0";
    EXPECT_EQ(len, 0u);

    acl_struct *five = list(5, 3);
    ASSERT_NE(five, nullptr);
    five->trie->orig_numrules = 4;
    acl_struct *nine = list(9);
    ASSERT_NE(nine, nullptr);
    nine->kind = KR_ACL_KIND_MAC;
    stats_entry(nine->stat_id);
    EXPECT_EQ(num_acls(), 2u);

    struct Case {
        uint32_t len;
        uint32_t status;
    };
    for (const Case &c : {Case{16, 1}, Case{48, 1}, Case{0, 1}}) {
        SCOPED_TRACE(c.len);
        std::fill(buf.begin(), buf.end(), 0xEE);
        len = c.len;
        EXPECT_EQ(kr_acl_get_id_info(0, buf.data(), &len), c.status);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(buf, std::vector<uint8_t>(64, 0xEE)) << "nothing written";
    }
    len = 32;
    ASSERT_EQ(kr_acl_get_id_info(0, buf.data(), &len), 0u);
    EXPECT_EQ(len, 32u);
    const uint8_t *r = buf.data();
    EXPECT_EQ(kr_get_le32(r), 5u);
    EXPECT_EQ(kr_get_le32(r + 4), 3u);
    EXPECT_EQ(kr_get_le32(r + 8), 4u);
    EXPECT_EQ(r[12], KR_ACL_KIND_IPV4);
    EXPECT_EQ(r[13], 0) << "no statistics entry";
    EXPECT_EQ(kr_get_le16(r + 14), five->stat_id);
    r += 16;
    EXPECT_EQ(kr_get_le32(r), 9u);
    EXPECT_EQ(r[12], KR_ACL_KIND_MAC);
    EXPECT_EQ(r[13], 1);
    EXPECT_EQ(kr_get_le16(r + 14), nine->stat_id);
    EXPECT_EQ(buf[32], 0xEE);

    kr_acl_lookup_tbl_id = 2;
    uint8_t word[4] = {};
    EXPECT_EQ(kr_acl_get_lookup_table(0, word), 0u);
    EXPECT_EQ(kr_get_le32(word), 2u);
    EXPECT_EQ(kr_acl_get_lookup_table(0, nullptr), 2u);
}

TEST_F(Database, References)
{
    ASSERT_NE(list(5, 0), nullptr);
    uint8_t id[4];

    // 247: the record is written first, its fourth word never.
    struct Inc {
        const char *name;
        bool id_given;
        uint32_t acl_id;
        uint32_t status;
        Resp r;
    };
    const Inc incs[] = {
        {"no id", false, 0, 1, {1167, 978, 0xFFFFFFFF}},
        {"id 3072", true, 3072, 1, {1173, 983, 0xFFFFFFFF}},
        {"an empty slot", true, 7, 1, {1173, 983, 0xFFFFFFFF}},
        {"a list", true, 5, 0, {1000, 975, 0xFFFFFFFF}},
        {"again", true, 5, 0, {1000, 975, 0xFFFFFFFF}},
    };
    for (const Inc &c : incs) {
        SCOPED_TRACE(c.name);
        uint8_t out[KR_PDL_RESP_SIZE];
        memset(out, 0xEE, sizeof out);
        kr_put_le32(id, c.acl_id);
        EXPECT_EQ(kr_acl_inc_ref_cnt(0, c.id_given ? id : nullptr, out), c.status);
        const Resp got = resp(out);
        EXPECT_EQ(got.code, c.r.code);
        EXPECT_EQ(got.site, c.r.site);
        EXPECT_EQ(got.flag, c.r.flag);
        EXPECT_EQ(kr_get_le32(out + 12), 0xEEEEEEEEu);
    }
    EXPECT_EQ(kr_acl_slot(5)->ref_cnt, 2u);

    // 248: the answer says whether this release destroys the list.
    uint8_t answer = 0xEE;
    kr_put_le32(id, 5);
    EXPECT_EQ(kr_acl_dec_ref_cnt(0, id, &answer), 0u);
    EXPECT_EQ(answer, 0) << "ref_cnt 2";
    EXPECT_EQ(num_acls(), 1u);
    EXPECT_EQ(kr_acl_dec_ref_cnt(0, id, &answer), 0u);
    EXPECT_EQ(answer, 1) << "ref_cnt 1";
    EXPECT_EQ(num_acls(), 0u) << "the list is gone";
    EXPECT_EQ(kr_acl_dec_ref_cnt(0, id, &answer), 1u) << "an empty slot";
    EXPECT_EQ(kr_acl_dec_ref_cnt(0, nullptr, &answer), 1u);
    EXPECT_EQ(kr_acl_dec_ref_cnt(0, id, nullptr), 1u);
    kr_put_le32(id, 3072);
    EXPECT_EQ(kr_acl_dec_ref_cnt(0, id, &answer), 1u);

    // A release of a list nothing references destroys it: the count does not
    // wrap to keep it for ever.
    ASSERT_NE(list(6, 0), nullptr);
    kr_put_le32(id, 6);
    answer = 0xEE;
    EXPECT_EQ(kr_acl_dec_ref_cnt(0, id, &answer), 0u);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(kr_acl_slot(6), nullptr);
    ASSERT_NE(list(6, 0), nullptr);
    EXPECT_EQ(kr_free_acl(0, 6), 0u);
    EXPECT_EQ(kr_acl_slot(6), nullptr);
    EXPECT_EQ(num_stats_ent, 0u) << "the statistics ids came back";

    dp_test::log_clear();
    EXPECT_EQ(kr_free_acl(0, 3072), KR_ACL_EINVAL);
    EXPECT_EQ(dp_test::log_count("ACL_POLICY_GET_ERROR Invalid acl_id 3072"), 1);
    EXPECT_EQ(kr_free_acl(0, 6), KR_ACL_EINVAL) << "an empty slot";
}

TEST_F(Database, Clear)
{
    ASSERT_NE(list(5, 3), nullptr);
    const uint32_t blocks = acl_test::acl_blocks();
    struct Case {
        uint32_t id;
        uint32_t status;
    };
    for (const Case &c : {Case{0, 2}, Case{3072, 2}, Case{7, 4}, Case{5, 0}, Case{5, 4}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(kr_clear_acl(c.id), c.status);
    }
    EXPECT_EQ(kr_acl_slot(5), nullptr) << "deleted with references";
    EXPECT_LT(acl_test::acl_blocks(), blocks);
    EXPECT_EQ(num_stats_ent, 0u);
}

TEST_F(Database, StatisticsIds)
{
    next_stat_id = 3071;
    EXPECT_EQ(kr_acl_get_stat_id(), 3071u);
    EXPECT_EQ(kr_acl_get_stat_id(), 1u) << "3071 wraps to 1";
    EXPECT_EQ(kr_acl_get_stat_id(), 2u);
    // An id stays taken without a statistics entry.
    kr_acl_release_stat_id(2);
    EXPECT_EQ(num_stats_ent, 2u);
    for (uint32_t i = 3; i <= 3071; i++) ASSERT_NE(kr_acl_get_stat_id(), 0u) << i;
    EXPECT_EQ(num_stats_ent, 3071u);
    dp_test::log_clear();
    EXPECT_EQ(kr_acl_get_stat_id(), 0u);
    EXPECT_EQ(dp_test::log_count("ACL_STAT_ID_GET_ERROR Failed to get a free entry"), 1);
    kr_acl_release_stat_id(1500);
    EXPECT_EQ(kr_acl_get_stat_id(), 1500u);
    for (uint32_t i = 1; i <= 3071; i++) kr_acl_release_stat_id(i);
    EXPECT_EQ(num_stats_ent, 0u);
}

TEST_F(Database, ReplacementInPlace)
{
    acl_struct *old = list(5, 3);
    ASSERT_NE(old, nullptr);
    const uint32_t stat_id = old->stat_id;
    stats_entry(stat_id);

    auto fresh = [&]() {
        const bytes plcy = acl_test::policy_record(5, KR_ACL_KIND_MAC, 1, 0);
        acl_struct *rec = nullptr;
        EXPECT_EQ(kr_add_acl_guts(0, plcy.data(), (uint32_t)plcy.size(), &rec, nullptr), 0u);
        return rec;
    };
    acl_struct *rec = fresh();
    dp_test::log_clear();
    EXPECT_EQ(kr_replace_acl_in_db(0, 5, rec), 1u) << "no session is open";
    EXPECT_EQ(dp_test::log_count("ACL_SES_ERROR acl_ses is NULL"), 1);
    EXPECT_EQ(kr_replace_acl_in_db(0, 6, rec), KR_ACL_EINVAL) << "no list under 6";
    EXPECT_EQ(dp_test::log_count("ACL_GET_POLICY_ERROR replace_acl_in_db session-id 0,kr_acls[acl_id] is NULL for acl-id 6"),
              1);
    EXPECT_EQ(kr_acl_slot(5), old);

    // An open session, as a commit runs in one.
    uint8_t open[KR_ACL_OPEN_REC_SIZE] = {};
    ASSERT_EQ(kr_open_acl_ses(0, open), 0u);
    ASSERT_EQ(kr_get_le32(open), 0u);
    struct Case {
        uint8_t gen, next;
    };
    for (const Case &c : {Case{255, 0}, Case{7, 8}}) {
        SCOPED_TRACE(c.gen);
        kr_acl_slot(5)->gen = c.gen;
        if (rec == nullptr) rec = fresh();
        const uint32_t blocks = acl_test::acl_blocks();
        ASSERT_EQ(kr_replace_acl_in_db(0, 5, rec), 0u);
        EXPECT_EQ(kr_acl_slot(5), rec);
        EXPECT_EQ(rec->ref_cnt, 3u);
        EXPECT_EQ(rec->stat_id, stat_id);
        EXPECT_EQ(rec->gen, c.next);
        EXPECT_EQ(stats_table[stat_id], nullptr) << "the session queued no entry for it";
        EXPECT_LT(acl_test::acl_blocks(), blocks) << "the old record and what it held are freed";
        rec = nullptr;
    }
    EXPECT_EQ(kr_ses_abort(0, nullptr), 0u);
    EXPECT_EQ(num_stats_ent, 1u);
}

TEST_F(Database, RootNodeMapAndCleanup)
{
    ASSERT_NE(list(5, 1, 77), nullptr);
    ASSERT_NE(list(6, 1, 88), nullptr);
    ASSERT_NE(list(7, 1, 99), nullptr);
    ASSERT_NE(list(8, 1, 66), nullptr);
    map(77, 5);
    map(88, 9);   // names another list
    map(99, 7);
    map(66, 3);
    EXPECT_EQ(kr_clear_acl(5), 0u);
    EXPECT_EQ(mapped(77), 0u) << "the entry named the list";
    EXPECT_EQ(kr_clear_acl(6), 0u);
    EXPECT_EQ(mapped(88), 9u) << "the entry names another id";
    EXPECT_EQ(kr_free_acl(0, 7), 0u);
    EXPECT_EQ(mapped(99), 0u);

    EXPECT_EQ(kr_acl_cleanup(0), 0u);
    EXPECT_EQ(num_acls(), 0u);
    for (uint32_t t = 0; t < KR_ACL_PINST_TABLES; t++) EXPECT_EQ(kr_acl_num_pinsts[t], 0u);
    EXPECT_EQ(mapped(66), 3u) << "the cleanup compares the local id";
    EXPECT_EQ(num_stats_ent, 0u);
}

TEST_F(Database, RecordsFromPolicyRecords)
{
    struct Case {
        const char *name;
        uint32_t algo;
        uint32_t len;
        uint32_t status;
    };
    const Case cases[] = {
        {"HyperCuts", 0, KR_ACL_PLCY_REC_SIZE, 0},
        {"the header alone", 0, KR_ACL_PLCY_HDR_SIZE, 0},
        {"type 1 has no operations", 1, KR_ACL_PLCY_REC_SIZE, KR_ACL_EINVAL},
        {"type 2", 2, KR_ACL_PLCY_REC_SIZE, KR_ACL_EINVAL},
        {"a record cut short", 0, KR_ACL_PLCY_HDR_SIZE - 1, KR_ACL_EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes plcy = acl_test::policy_record(5, KR_ACL_KIND_MAC, 12, 0x1234, c.algo);
        const uint32_t blocks = acl_test::acl_blocks();
        acl_struct *rec = reinterpret_cast<acl_struct *>(1);
        dp_test::log_clear();
        EXPECT_EQ(kr_add_acl_guts(3, plcy.data(), c.len, &rec, nullptr), c.status);
        if (c.status != 0) {
            EXPECT_EQ(rec, nullptr);
            EXPECT_EQ(acl_test::acl_blocks(), blocks) << "no record made";
            EXPECT_EQ(dp_test::log_count("ACL_POLICY_GET_ERROR"), 1);
            continue;
        }
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->kind, KR_ACL_KIND_MAC);
        EXPECT_EQ(rec->algo_type, 0u);
        EXPECT_EQ(rec->lookup, &kr_dp_hcuts_lookup);
        EXPECT_EQ(rec->numrules, 12u);
        EXPECT_EQ(rec->root_node_id, 0x1234u);
        EXPECT_EQ(rec->ref_cnt | rec->stat_id | rec->gen | rec->rules_loaded, 0u);
        EXPECT_EQ(rec->trie, nullptr);
        EXPECT_EQ(kr_acl_install_in_db(0, rec), KR_ACL_EINVAL) << "id 0 is never installed";
        ASSERT_EQ(kr_acl_install_in_db(5, rec), 0u);
        acl_struct *other = nullptr;
        ASSERT_EQ(kr_add_acl_guts(3, plcy.data(), c.len, &other, nullptr), 0u);
        EXPECT_EQ(kr_acl_install_in_db(5, other), KR_ACL_EINVAL) << "a slot in use";
        kr_acl_destroy(other, 5, 0);
        EXPECT_EQ(kr_clear_acl(5), 0u);
    }
}

// The debug-control rows "kracl" and "krhcuts" read and set the engine's words.
TEST_F(Database, DebugControlRows)
{
    for (auto [name, word] : {std::pair<const char *, uint32_t *>{"kracl", &kr_debug_print_kracl},
                              {"krhcuts", &kr_debug_print_krhcuts}}) {
        SCOPED_TRACE(name);
        const uint32_t saved = *word;
        uint8_t wire[KR_LOG_MODULE_REC_SIZE] = {};
        memcpy(wire + KR_LOG_MODULE_NAME_OFFSET, name, strlen(name));
        ASSERT_EQ(kr_find_log_module(0, wire), 0);
        kr_log_module_rec_t r;
        kr_log_module_rec_decode(wire, &r);
        EXPECT_EQ(r.available, 0xdfu);
        EXPECT_EQ(r.current, 0x87u);
        uint8_t levels[4];
        kr_put_le32(levels, 0x97);
        ASSERT_EQ(kr_set_log_module(r.index, levels), 0);
        EXPECT_EQ(*word, 0x97u);
        *word = saved;
    }
}

// The operations through the call interface's rows: what the agent sends.
TEST_F(Database, OperationRows)
{
    struct Row {
        uint32_t op;
        const char *name;
    };
    for (const Row &r : {Row{212, "kr_acl_cleanup"}, Row{247, "kr_acl_inc_ref_cnt"}, Row{248, "kr_acl_dec_ref_cnt"},
                         Row{306, "kr_get_num_acls"}, Row{307, "kr_acl_get_id_info"},
                         Row{366, "kr_acl_get_lookup_table"}, Row{369, "kr_clear_acl"}}) {
        SCOPED_TRACE(r.name);
        const kr_dpa_op_t *op = kr_dpa_op_table_lookup(r.op);
        ASSERT_NE(op, nullptr);
        EXPECT_STREQ(op->name, r.name);
    }
    ASSERT_NE(list(5, 1), nullptr);
    const kr_dpa_op_t *clear = kr_dpa_op_table_lookup(369);
    EXPECT_EQ(clear->handler(5, nullptr, nullptr), 0u);
    EXPECT_EQ(num_acls(), 0u);
}

}  // namespace
