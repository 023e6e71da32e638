// The ACL database: the table of installed access lists with one
// reader-writer lock per id, references, statistics ids and generations, the
// root-node map, the engine's heap and pools, its start and stop, and the
// query and reference operations.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kracl.h"
#include "kracl_stage.h"
#include "kracl_vacl.h"
#include "kracl_pinst.h"
#include "kracl_ses.h"
#include "kracl_stats.h"
#include "krbd.h"
#include "krdebug.h"
#include "krheap.h"
#include "krlog.h"
#include "krporttable.h"
#include "krsched.h"

// Keeps the installed access lists from their creation to their release. A record is built by
// kr_add_acl_guts, put in its slot by kr_acl_install_in_db, swapped by kr_replace_acl_in_db and
// removed by a release, a clear or a cleanup, which empties the slot under the list's write lock
// and frees the record afterwards. Readers take the per-id lock, whose unlock is due even for an
// empty slot. The statistics id belongs to the list and survives a replacement. kr_acl_init builds
// the shared heap, pools, maps and locks, and undo_start takes them down both after a failed start
// and at stop.
uint32_t kr_debug_print_kracl = KR_DEBUG_DEFAULT;

kr_heap_t *kr_acl_heap = KR_HEAP_NULL;
kr_mempool_t *kr_ptrs = nullptr;
kr_mempool_t *kr_acl_pinst_pool = nullptr;
// Indexed by ACL id; a null slot means no list is installed. Go through kr_acl_slot and set_slot,
// which give the pointer its memory ordering.
acl_struct *kr_acls[KR_ACL_MAX_IDS];
vmk_Lock kr_acl_rwlocks[KR_ACL_MAX_IDS];
// Indexed by statistics id, not by ACL id. A null slot means no counters are kept under that id.
kr_acl_stats_ent_t *stats_table[KR_ACL_MAX_IDS];
// Counts the statistics ids taken, not the entries in stats_table: a list without counters still
// holds an id.
uint32_t num_stats_ent = 0;
uint32_t next_stat_id = 1;
// Keyed by a list's root node id; the entry's local_id names the ACL id it stands for.
kr_int32hash_tbl_t *g2l_id_map = nullptr;
const kr_acl_algo_ops_t *kr_acl_algo_table[KR_ACL_ALGO_TYPES];
uint32_t kr_acl_lookup_tbl_id = 0;
acl_ses *kr_acl_ses[KR_ACL_MAX_SES];
// One list per instance table, each key carrying a pointer to its heap-allocated instance record.
kr_int32_list_t kr_acl_installed_pinsts[KR_ACL_PINST_TABLES];
uint32_t kr_acl_num_pinsts[KR_ACL_PINST_TABLES];
kr_int32_list_t kr_vacl_installed_pinsts;

#define ACL_ERR(...) KR_LOG(kr_debug_print_kracl, KR_LVL_LOG, __VA_ARGS__)
#define ACL_DEBUG(...) KR_LOG(kr_debug_print_kracl, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kLastId = KR_ACL_MAX_IDS - 1;   // 3071

// Statistics ids handed out. An id is taken for every list, with or without
// statistics, so its entry slot alone cannot say whether it is free.
uint8_t stat_id_taken[KR_ACL_MAX_IDS];
// These flags record which parts exist, so that undo_start can run after a start that failed at
// any step.
bool lists_made = false;
uint32_t rows_made = 0;   // instance rows of LTL 0 to rows_made - 1
bool stats_locks_made = false;
bool stages_registered = false;

void set_slot(uint32_t id, acl_struct *rec)
{
    // The release store pairs with the acquire load in kr_acl_slot: whoever sees the pointer also
    // sees the fields written before it was stored.
    std::atomic_ref<acl_struct *>(kr_acls[id]).store(rec, std::memory_order_release);
}

const kr_acl_algo_ops_t *algo_ops(uint32_t type)
{
    // Null for a type out of range as well as for one without registered operations, so callers
    // need a single test.
    return type < KR_ACL_ALGO_TYPES ? kr_acl_algo_table[type] : nullptr;
}

void put_resp(void *resp, uint32_t code, uint32_t site, uint32_t flag)
{
    if (resp == nullptr) return;
    auto *r = static_cast<uint8_t *>(resp);
    kr_put_le32(r + KR_PDL_RESP_CODE, code);
    kr_put_le32(r + KR_PDL_RESP_SITE, site);
    kr_put_le32(r + KR_PDL_RESP_FLAG, flag);
}

// Cycles through 1 to 3071 and skips 0, which means "no id": 3070 gives 3071, and 3071 gives 1.
uint32_t next_candidate(uint32_t id) { return id >= kLastId ? 1 : id + 1; }

// Frees the classifier through the record's algorithm.
void free_classifier(acl_struct *rec)
{
    if (const kr_acl_algo_ops_t *ops = algo_ops(rec->algo_type); ops != nullptr && ops->free_acl != nullptr)
        ops->free_acl(rec);
}

// Empties the slot of 'id' under its write lock; the record that was there.
acl_struct *take_slot(uint32_t id)
{
    // Granting the write lock means earlier read-lock holders are done, and later ones find the
    // slot empty. Only the caller that gets the record back may destroy it, so two removals of one
    // id cannot both free it.
    uint64_t flags;
    acl_struct *rec = kr_write_lock_acl(id, &flags);
    if (rec != nullptr) set_slot(id, nullptr);
    kr_write_unlock_acl(id, flags);
    return rec;
}

// Every installed list destroyed (cleanup and stop).
void destroy_all_lists(uint32_t how)
{
    // The unlocked test spares the write lock on empty slots; take_slot looks again under the lock
    // and yields null if the list went meanwhile.
    for (uint32_t id = 0; id < KR_ACL_MAX_IDS; id++)
        if (kr_acl_slot(id) != nullptr)
            if (acl_struct *rec = take_slot(id)) kr_acl_destroy(rec, id, how);
}

void abort_sessions(void)
{
    for (uint32_t s = 0; s < KR_ACL_MAX_SES; s++) {
        if (kr_acl_ses[s] == nullptr) continue;
        // The abort needs a response buffer, but nobody here reads it.
        uint8_t resp[KR_PDL_RESP_SIZE] = {};
        kr_ses_abort(s, resp);
    }
}

// The installed instance record behind a key of table 't'.
uint8_t *installed_record(uint32_t t, uint32_t key)
{
    uint8_t *rec = nullptr;
    if (kr_int32_list_get_data(&kr_acl_installed_pinsts[t], key, &rec) != 0) return nullptr;
    return rec;
}

// A record whose uninstall failed: its list's reference goes, then the record.
void drop_instance(uint8_t *rec)
{
    // The id is read out of the record, so the reference must go before the record is freed.
    // Session id 0 serves only the trace in kr_free_acl.
    kr_free_acl(0, kr_get_le32(rec + KR_ACL_PINST_ACL_ID));
    kr_heap_free(kr_acl_heap, rec);
}

// Makes one reader-writer spinlock at the ACL rank. The name comes from the calling function, so
// all the locks of kr_acl_init_locks share one; snprintf keeps it within 30 bytes.
int make_lock(vmk_Lock *lock, const char *fn)
{
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    char name[30];
    snprintf(name, sizeof name, "rix_%s", fn);
    vmk_NameInitialize(&props.name, name);
    props.type = VMK_SPINLOCK_RW;
    props.domain = kr_dp_lock_class;
    props.rank = KR_ACL_LOCK_RANK;
    return vmk_SpinlockCreate(&props, lock) == VMK_OK ? 0 : -1;
}

void exit_rows(void)
{
    // Covers only rows that were made: if row 5 failed at start, rows_made is 5 and rows 0 to 4
    // are destroyed.
    for (uint32_t ltl = 0; ltl < rows_made; ltl++)
        if (kr_acl_destroy_pacl_tbl_entry(ltl) != 0) ACL_ERR("%s: Error in destroying the PACL Tables for ltl %d \n", "kr_exit_pacls", (int)ltl);
    rows_made = 0;
}

// What the start made, undone; each part only when it exists.
void undo_start(void)
{
    // The order below matters: the map and the lists were created with kr_ptrs, and the map also
    // on the ACL heap, so both must go before the heap and the pool. Each part is cleared or
    // unflagged once gone, which makes a second call harmless.
    if (stages_registered) {
        kr_sched_deregister_stage(KR_ACL_EGRESS_STAGE);
        kr_sched_deregister_stage(KR_ACL_INGRESS_STAGE);
        stages_registered = false;
    }
    if (g2l_id_map != nullptr) {
        kr_int32hash_tbl_destroy(g2l_id_map);
        g2l_id_map = nullptr;
    }
    kr_acl_destroy_locks();
    if (stats_locks_made) {
        kr_acl_destroy_stats_locks();
        stats_locks_made = false;
    }
    exit_rows();
    if (lists_made) {
        for (kr_int32_list_t &l : kr_acl_installed_pinsts) kr_int32_list_destroy(&l);
        kr_int32_list_destroy(&kr_vacl_installed_pinsts);
        lists_made = false;
    }
    // From here free_classifier finds no operations and frees nothing, so installed lists must be
    // destroyed before undo_start runs.
    kr_acl_algo_table[KR_ACL_ALGO_HCUTS] = nullptr;
    if (kr_acl_pinst_pool != nullptr) {
        kr_mempool_destroy(kr_acl_pinst_pool);
        kr_acl_pinst_pool = nullptr;
    }
    if (kr_acl_heap != KR_HEAP_NULL) {
        kr_heap_destroy(kr_acl_heap, 1);
        kr_acl_heap = KR_HEAP_NULL;
    }
    if (kr_ptrs != nullptr) {
        kr_mempool_destroy(kr_ptrs);
        kr_ptrs = nullptr;
    }
}

}  // namespace

// The id is not checked; the caller must keep it below KR_ACL_MAX_IDS. The pointer may be followed
// only while something, normally the list's lock, keeps the record alive.
acl_struct *kr_acl_slot(uint32_t id)
{
    return std::atomic_ref<acl_struct *>(kr_acls[id]).load(std::memory_order_acquire);
}

// ---- Locks ------------------------------------------------------------------------------------------

int kr_acl_init_locks(void)
{
    for (uint32_t id = 0; id < KR_ACL_MAX_IDS; id++) {
        if (make_lock(&kr_acl_rwlocks[id], __func__) != 0) {
            // Drops the locks already made, so a failure leaves none behind.
            kr_acl_destroy_locks();
            return -1;
        }
    }
    return 0;
}

void kr_acl_destroy_locks(void)
{
    for (vmk_Lock &lock : kr_acl_rwlocks) {
        if (lock != nullptr) vmk_SpinlockDestroy(lock);
        // Clearing the handle lets this run twice, as it does when kr_acl_init_locks fails and
        // undo_start follows, and makes the lock calls skip a lock that is gone.
        lock = nullptr;
    }
}

// Without the engine there are no locks and no lists to guard.
acl_struct *kr_read_lock_acl(uint32_t id, uint64_t *flags)
{
    *flags = 1;
    // An id out of range returns null with no lock taken, and the unlock ignores the same ids, so
    // callers may pair the two calls without a test.
    if (KR_ASSERT_FAILS(id < KR_ACL_MAX_IDS)) return nullptr;
    if (kr_acl_rwlocks[id] != nullptr) vmk_SpinlockReadLock(kr_acl_rwlocks[id]);
    // Read after the lock is taken, so the record cannot be swapped or removed by a writer until
    // the unlock. A null result for a valid id still leaves the lock held.
    return kr_acl_slot(id);
}

void kr_read_unlock_acl(uint32_t id, uint64_t)
{
    if (id < KR_ACL_MAX_IDS && kr_acl_rwlocks[id] != nullptr) vmk_SpinlockReadUnlock(kr_acl_rwlocks[id]);
}

acl_struct *kr_write_lock_acl(uint32_t id, uint64_t *flags)
{
    *flags = 1;
    if (KR_ASSERT_FAILS(id < KR_ACL_MAX_IDS)) return nullptr;
    if (kr_acl_rwlocks[id] != nullptr) vmk_SpinlockWriteLock(kr_acl_rwlocks[id]);
    return kr_acl_slot(id);
}

void kr_write_unlock_acl(uint32_t id, uint64_t)
{
    if (id < KR_ACL_MAX_IDS && kr_acl_rwlocks[id] != nullptr) vmk_SpinlockWriteUnlock(kr_acl_rwlocks[id]);
}

// ---- Statistics ids -----------------------------------------------------------------------------------

uint32_t kr_acl_get_stat_id(void)
{
    ACL_DEBUG("%s: num stats ent %d\n", __func__, (int)num_stats_ent);
    if (num_stats_ent >= KR_ACL_MAX_IDS) {
        ACL_ERR("ACL_STAT_ID_GET_ERROR %s: stat id map reached max number\n", __func__);
        return 0;
    }
    uint32_t c = next_stat_id >= 1 && next_stat_id <= kLastId ? next_stat_id : 1;
    // Exactly 3071 probes visit each usable id once from any starting point, so a full map ends
    // the loop.
    for (uint32_t probes = 0; probes < kLastId; probes++, c = next_candidate(c)) {
        // Both must be clear: a leftover entry under an unmarked id would otherwise be inherited
        // by the new list.
        if (stat_id_taken[c] != 0 || kr_acl_stats_entry(c) != nullptr) continue;
        stat_id_taken[c] = 1;
        num_stats_ent++;
        next_stat_id = next_candidate(c);
        return c;
    }
    ACL_ERR("ACL_STAT_ID_GET_ERROR Failed to get a free entry\n");
    return 0;
}

void kr_acl_release_stat_id(uint32_t stat_id)
{
    if (stat_id == 0 || stat_id > kLastId) return;
    // The entry leaves the table before it is freed, so the slot never points at freed memory.
    if (kr_acl_stats_ent_t *was = kr_acl_stats_swap(stat_id, nullptr)) {
        ACL_DEBUG("%s: freeing stats_table[%d]\n", __func__, (int)stat_id);
        kr_heap_free(kr_acl_heap, was);
    }
    // The mark keeps the count right when an id is released twice, as the sweep over all ids in
    // kr_acl_exit may do.
    if (stat_id_taken[stat_id] != 0) {
        stat_id_taken[stat_id] = 0;
        if (num_stats_ent > 0) num_stats_ent--;
        ACL_DEBUG("%s: num_stats_ent is decremented by 1, it is now %d\n", __func__, (int)num_stats_ent);
    }
}

// ---- Records -----------------------------------------------------------------------------------------------

uint32_t kr_add_acl_guts(uint32_t ses_id, const uint8_t *plcy, uint32_t len, acl_struct **out, acl_ses *)
{
    *out = nullptr;
    // The fields below are read at fixed offsets inside the header, so a shorter buffer has to be
    // refused first.
    if (plcy == nullptr || len < KR_ACL_PLCY_HDR_SIZE) {
        ACL_ERR("ACL_POLICY_GET_ERROR Add ACL guts ses_id %u policy record of %u bytes\n", ses_id, len);
        return KR_ACL_EINVAL;
    }
    const uint32_t algo = kr_get_le32(plcy + KR_ACL_PLCY_ALGO);
    const kr_acl_algo_ops_t *ops = algo_ops(algo);
    if (ops == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR Add ACL guts ses_id %u acl algo type %u has no operations\n", ses_id, algo);
        return KR_ACL_EINVAL;
    }
    auto *rec = static_cast<acl_struct *>(kr_acl_heap != KR_HEAP_NULL ? kr_heap_alloc(kr_acl_heap, sizeof(acl_struct))
                                                                       : nullptr);
    if (rec == nullptr) {
        ACL_ERR("ACL_MALLOC_ERROR Add ACL guts ses_id %u failed cannot alloc acl_struct\n", ses_id);
        return KR_ACL_EINVAL;
    }
    memset(rec, 0, sizeof *rec);
    rec->kind = plcy[KR_ACL_PLCY_KIND];
    rec->algo_type = algo;
    rec->lookup = ops->lookup;
    rec->numrules = kr_get_le32(plcy + KR_ACL_PLCY_NUMRULES);
    rec->root_node_id = kr_get_le32(plcy + KR_ACL_PLCY_ROOT);
    *out = rec;
    return KR_ACL_OK;
}

uint32_t kr_acl_install_in_db(uint32_t id, acl_struct *rec)
{
    // Id 0 and an occupied slot are refused, so a list is never overwritten here; changing one is
    // the job of kr_replace_acl_in_db. The table owns the record only on KR_ACL_OK; after a
    // refusal it is still the caller's.
    if (rec == nullptr || id == 0 || id > kLastId || kr_acl_slot(id) != nullptr) return KR_ACL_EINVAL;
    set_slot(id, rec);
    return KR_ACL_OK;
}

// Frees a record that is no longer in its slot, together with what hangs on it. 'how' tells which
// shared parts stay: the map entry, the statistics id, or neither.
void kr_acl_destroy(acl_struct *rec, uint32_t id, uint32_t how)
{
    if (rec == nullptr) return;
    uint8_t ent[sizeof(g2l_id_map_ent)];
    if (g2l_id_map != nullptr && kr_int32hash_tbl_read(g2l_id_map, rec->root_node_id, ent) == 0) {
        g2l_id_map_ent e;
        memcpy(&e, ent, sizeof e);
        // Normally the map entry goes only if it names this very id: if root node 40 has since
        // been mapped to list 7, destroying list 3 with the same root leaves it alone.
        // KR_ACL_DESTROY_MAP_ANY drops that condition.
        if ((how & KR_ACL_DESTROY_KEEP_MAP) == 0 && ((how & KR_ACL_DESTROY_MAP_ANY) != 0 || e.local_id == id))
            kr_int32hash_tbl_remove(g2l_id_map, rec->root_node_id);
    }
    if ((how & KR_ACL_DESTROY_KEEP_STATS) == 0) kr_acl_release_stat_id(rec->stat_id);
    // Must precede the free of the record, whose algorithm type and classifier it uses.
    free_classifier(rec);
    kr_heap_free(kr_acl_heap, rec);
    ACL_DEBUG("%s: after freeing ACL struct\n", "kr_free_acl");
}

// Drops one reference. From 2 the count goes to 1 and the list stays; from 1 or from 0 the slot is
// emptied and the list destroyed. The count and the slot change under one write lock, so only one
// caller can reach the destroy.
uint32_t kr_free_acl(uint32_t ses_id, uint32_t id)
{
    if (id > kLastId) {
        ACL_ERR("ACL_POLICY_GET_ERROR Invalid acl_id %u \n", id);
        return KR_ACL_EINVAL;
    }
    ACL_DEBUG("%s: Free ACL ses id %u acl id %u\n", __func__, ses_id, id);
    uint64_t flags;
    acl_struct *rec = kr_write_lock_acl(id, &flags);
    if (rec == nullptr) {
        kr_write_unlock_acl(id, flags);
        return KR_ACL_EINVAL;
    }
    // A release of a list nothing references destroys it, as the last one does.
    const uint32_t before = rec->ref_cnt;
    const uint32_t left = before > 0 ? before - 1 : 0;
    rec->ref_cnt = left;
    ACL_DEBUG("%s: acl id %u ref-count changed from %d to %d\n", __func__, id, (int)before, (int)left);
    if (left == 0) set_slot(id, nullptr);
    // After this unlock 'rec' may be used only when the count reached 0; otherwise another release
    // can free it at once.
    kr_write_unlock_acl(id, flags);
    if (left != 0) return KR_ACL_OK;
    kr_acl_destroy(rec, id, 0);
    return KR_ACL_OK;
}

// Swaps a new record into an occupied slot, keeping the list's references and statistics id. On
// KR_ACL_OK the table owns 'rec' and the old record is gone; on any other result 'rec' remains the
// caller's.
uint32_t kr_replace_acl_in_db(uint32_t ses_id, uint32_t id, acl_struct *rec)
{
    ACL_DEBUG("%s: Replace ACL in DB ses_id %u acl_id %u\n", __func__, ses_id, id);
    if (rec == nullptr || id > kLastId || kr_acl_slot(id) == nullptr) {
        ACL_ERR("ACL_GET_POLICY_ERROR replace_acl_in_db session-id %u,kr_acls[acl_id] is NULL for acl-id %u\n",
                ses_id, id);
        return KR_ACL_EINVAL;
    }
    if (ses_id >= KR_ACL_MAX_SES || kr_acl_ses[ses_id] == nullptr) {
        ACL_ERR("ACL_SES_ERROR acl_ses is NULL\n");
        return KR_ACL_FAIL;
    }
    // Read under the lock: another caller may release the list meanwhile.
    uint64_t flags;
    const acl_struct *cur = kr_read_lock_acl(id, &flags);
    const uint32_t stat_id = cur != nullptr ? cur->stat_id : 0;
    kr_read_unlock_acl(id, flags);
    ACL_DEBUG("%s: getting stat ent for stat id %d\n", __func__, (int)stat_id);
    // Takes the session's prepared counters for this statistics id. Null means the new list has
    // none, and the swap below then empties the slot.
    kr_acl_stats_ent_t *fresh = kr_acl_ses_replace_stats(kr_acl_ses[ses_id], stat_id);
    if (fresh == nullptr) ACL_DEBUG("%s: Stats disabled for this ACL\n", __func__);

    acl_struct *old = kr_write_lock_acl(id, &flags);
    // The list may have been released since the first look, as no lock was held in between.
    if (old == nullptr) {
        kr_write_unlock_acl(id, flags);
        // The entry left the session's queue: it goes with the refusal.
        if (fresh != nullptr) kr_heap_free(kr_acl_heap, fresh);
        ACL_ERR("ACL_GET_POLICY_ERROR replace_acl_in_db session-id %u,kr_acls[acl_id] is NULL for acl-id %u\n",
                ses_id, id);
        return KR_ACL_EINVAL;
    }
    // Taken over under the lock: the generation always moves on from the
    // record actually replaced, so a hit counted against it is told apart.
    rec->ref_cnt = old->ref_cnt;
    rec->stat_id = old->stat_id;
    // An 8-bit counter that wraps: 4 becomes 5, and 255 becomes 0.
    rec->gen = (uint8_t)(old->gen + 1);
    // Under the list's write lock, so that no list stage still counts into
    // the entry freed below; the ingress stage reads the slot without it.
    kr_acl_stats_ent_t *old_ent = nullptr;
    if (rec->stat_id >= 1 && rec->stat_id <= kLastId) old_ent = kr_acl_stats_swap(rec->stat_id, fresh);
    set_slot(id, rec);
    kr_write_unlock_acl(id, flags);

    // Freed piece by piece instead of through kr_acl_destroy, which with no flags would release
    // the statistics id that the new record has just taken over.
    free_classifier(old);
    if (old_ent != nullptr) {
        ACL_DEBUG("%s: freeing old stats entry\n", __func__);
        kr_heap_free(kr_acl_heap, old_ent);
    }
    kr_heap_free(kr_acl_heap, old);
    ACL_DEBUG("%s: exiting\n", __func__);
    return KR_ACL_OK;
}

// ---- Operations ----------------------------------------------------------------------------------------------

uint32_t kr_get_num_acls(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_ACL_BAD_ARG;
    uint32_t n = 0;
    // Counted without locks, so the number can be out of date as soon as lists come or go.
    for (uint32_t id = 0; id < KR_ACL_MAX_IDS; id++)
        if (kr_acl_slot(id) != nullptr) n++;
    kr_put_le32(static_cast<uint8_t *>(buf), n);
    return KR_ACL_OK;
}

uint32_t kr_acl_get_id_info(uint32_t, void *buf, uint32_t *len)
{
    if (buf == nullptr || len == nullptr) return KR_ACL_BAD_ARG;
    uint32_t n = 0;
    for (uint32_t id = 0; id < KR_ACL_MAX_IDS; id++)
        if (kr_acl_slot(id) != nullptr) n++;
    ACL_DEBUG("%s: sz %d\n", __func__, (int)*len);
    // The caller must pass exactly the size for the present number of lists: with 3 installed, 3 x
    // KR_ACL_ID_INFO_SIZE. Otherwise nothing is written and it has to ask for the number again.
    if (*len != n * KR_ACL_ID_INFO_SIZE) return KR_ACL_FAIL;
    auto *out = static_cast<uint8_t *>(buf);
    uint32_t written = 0;
    // Lists may come and go after the count. Stopping at n keeps a newly added one from running
    // past the buffer, and *len then reports what was really written.
    for (uint32_t id = 1; id < KR_ACL_MAX_IDS && written < n; id++) {
        uint64_t flags;
        const acl_struct *rec = kr_read_lock_acl(id, &flags);
        if (rec != nullptr) {
            uint8_t *r = out + written * KR_ACL_ID_INFO_SIZE;
            ACL_DEBUG("%s: Acl id %d ref cnt %d\n", __func__, (int)id, (int)rec->ref_cnt);
            kr_put_le32(r + KR_ACL_INFO_ID, id);
            kr_put_le32(r + KR_ACL_INFO_REF_CNT, rec->ref_cnt);
            // The count comes from the classifier, not from the record's own numrules, and is 0
            // while there is no classifier.
            kr_put_le32(r + KR_ACL_INFO_NUMRULES, rec->trie != nullptr ? rec->trie->orig_numrules : 0);
            r[KR_ACL_INFO_KIND] = rec->kind;
            r[KR_ACL_INFO_STATS] = kr_acl_stats_entry(rec->stat_id) != nullptr ? 1 : 0;
            kr_put_le16(r + KR_ACL_INFO_STAT_ID, (uint16_t)rec->stat_id);
            written++;
        }
        kr_read_unlock_acl(id, flags);
    }
    *len = written * KR_ACL_ID_INFO_SIZE;
    return KR_ACL_OK;
}

uint32_t kr_acl_get_lookup_table(uint32_t, void *buf)
{
    if (buf == nullptr) return KR_ACL_BAD_ARG;
    kr_put_le32(static_cast<uint8_t *>(buf), kr_acl_lookup_table_id());
    return KR_ACL_OK;
}

uint32_t kr_acl_inc_ref_cnt(uint32_t, const void *idbuf, void *resp)
{
    // Filled in before any check, so this is what a successful call leaves; the failure paths
    // overwrite it.
    put_resp(resp, 1000, 975, 0xFFFFFFFF);
    if (idbuf == nullptr) {
        put_resp(resp, 1167, 978, 0xFFFFFFFF);
        return KR_ACL_FAIL;
    }
    const uint32_t id = kr_get_le32(static_cast<const uint8_t *>(idbuf));
    // A cheap early refusal that also keeps the index in range; the slot is read again under the
    // lock, which decides.
    if (id > kLastId || kr_acl_slot(id) == nullptr) {
        put_resp(resp, 1173, 983, 0xFFFFFFFF);
        return KR_ACL_FAIL;
    }
    // Under the write lock: a release from another caller may run meanwhile.
    uint64_t flags;
    acl_struct *rec = kr_write_lock_acl(id, &flags);
    if (rec == nullptr) {
        kr_write_unlock_acl(id, flags);
        put_resp(resp, 1173, 983, 0xFFFFFFFF);
        return KR_ACL_FAIL;
    }
    ACL_DEBUG("%s: Increasing acl ref cnt - acl id %d old ref cnt %d\n", __func__, (int)id, (int)rec->ref_cnt);
    rec->ref_cnt++;
    kr_write_unlock_acl(id, flags);
    return KR_ACL_OK;
}

uint32_t kr_acl_dec_ref_cnt(uint32_t ses_id, const void *idbuf, void *answer)
{
    if (idbuf == nullptr || answer == nullptr) return KR_ACL_FAIL;
    const uint32_t id = kr_get_le32(static_cast<const uint8_t *>(idbuf));
    if (id > kLastId) return KR_ACL_FAIL;
    uint64_t flags;
    const acl_struct *rec = kr_read_lock_acl(id, &flags);
    const uint32_t refs = rec != nullptr ? rec->ref_cnt : 0;
    kr_read_unlock_acl(id, flags);
    // After the unlock the pointer is only compared with null; the count was copied while the lock
    // still protected the record.
    if (rec == nullptr) return KR_ACL_FAIL;
    // 1 when this release destroys the list.
    *static_cast<uint8_t *>(answer) = refs <= 1 ? 1 : 0;
    ACL_DEBUG("%s: Decreasing acl ref cnt - acl id %d old ref cnt %d\n", __func__, (int)id, (int)refs);
    kr_free_acl(ses_id, id);
    return KR_ACL_OK;
}

// Removes a list whatever its reference count, which is only traced. Use kr_free_acl to give up a
// single reference.
uint32_t kr_clear_acl(uint32_t id)
{
    if (id == 0 || id > kLastId) return KR_ACL_BAD_ARG;
    ACL_DEBUG("%s: acl id %u\n", __func__, id);
    if (kr_acl_slot(id) == nullptr) {
        ACL_DEBUG("%s: ACL not found\n", __func__);
        return KR_ACL_NOT_FOUND;
    }
    acl_struct *rec = take_slot(id);
    // Another caller emptied the slot between the test above and the write lock, so there is
    // nothing left to destroy here.
    if (rec == nullptr) return KR_ACL_FAIL;
    ACL_DEBUG("%s: ref cnt %d\n", __func__, (int)rec->ref_cnt);
    kr_acl_destroy(rec, id, 0);
    return KR_ACL_OK;
}

// Empties the database but leaves the engine running. Instances go before the lists because each
// names its list by id and holds a reference that has to be given back while the list is still
// there.
uint32_t kr_acl_cleanup(uint32_t)
{
    ACL_DEBUG("%s: Calling kr_acl_cleanup\n", __func__);
    ACL_DEBUG("%s: Doing ses_abort for all available sessions \n", __func__);
    abort_sessions();
    ACL_DEBUG("%s: Deleting installed pacls (if any)\n", __func__);
    if (lists_made) {
        for (uint32_t t = 0; t < KR_ACL_PINST_TABLES; t++) {
            kr_int32_list_t *list = &kr_acl_installed_pinsts[t];
            for (uint32_t key = kr_int32_list_find_next(list, 0); key != 0; key = kr_int32_list_next(list, key)) {
                uint8_t *rec = installed_record(t, key);
                if (rec == nullptr) continue;
                uint8_t err[KR_PDL_RESP_SIZE] = {};
                const uint32_t rc = kr_port_uninstall_pacl(t, kr_get_le32(rec + KR_ACL_PINST_LTL), rec, err);
                // With no such instance at the port, only the record and its reference remain to
                // be dropped. Any other failure ends the cleanup at once, with the access lists
                // still installed.
                if (rc == KR_ACL_NOT_FOUND)
                    drop_instance(rec);
                else if (rc != 0)
                    return KR_ACL_EINVAL;
            }
            // Made anew because the engine goes on using it; at stop the entries are only removed
            // here and undo_start destroys the list.
            kr_int32_list_destroy(list);
            kr_int32_list_create_data(list, sizeof(uint8_t *), kr_ptrs);
            kr_acl_num_pinsts[t] = 0;
            ACL_DEBUG("%s: Resetting number of installed pacls to 0\n", __func__);
        }
    }
    destroy_all_lists(0);
    return KR_ACL_OK;
}

// ---- Start and stop -------------------------------------------------------------------------------------------

int kr_acl_init(void)
{
    const char *fn = __func__;
    // Comes first because the instance lists and the root-node map below are created with this
    // pool.
    kr_ptrs = kr_mempool_create("ACL PTRS", KR_ACL_PTRS_OBJ_SIZE);
    if (kr_ptrs == nullptr || kr_mempool_set_max(kr_ptrs, KR_ACL_PTRS_POOL_MAX) != 0) {
        ACL_ERR("ACL_MALLOC_ERROR %s allocating kr_ptrs failed\n", fn);
        undo_start();
        return -1;
    }
    kr_acl_heap = kr_heap_create("acl", KR_ACL_HEAP_MIN, KR_ACL_HEAP_MAX);
    if (kr_acl_heap == KR_HEAP_NULL) {
        ACL_ERR("ACL_MALLOC_ERROR %s failed creating acl heap \n", fn);
        undo_start();
        return -1;
    }
    kr_acl_pinst_pool = kr_mempool_create("ACL pinst", KR_ACL_PINST_OBJ_SIZE);
    if (kr_acl_pinst_pool == nullptr || kr_mempool_set_max(kr_acl_pinst_pool, KR_ACL_PINST_POOL_MAX) != 0 ||
        kr_mempool_prealloc(kr_acl_pinst_pool, KR_ACL_PINST_POOL_PREALLOC) != 0) {
        ACL_ERR("ACL_MALLOC_ERROR %s: Init for kracl pinst mempool failed due to heap creation failure\n", fn);
        undo_start();
        return -1;
    }
    // Without this entry kr_add_acl_guts refuses policies of this type and free_classifier cannot
    // free their classifiers.
    kr_acl_algo_table[KR_ACL_ALGO_HCUTS] = &kr_hcuts_algo_ops;
    for (uint32_t t = 0; t < KR_ACL_PINST_TABLES; t++) {
        kr_int32_list_create_data(&kr_acl_installed_pinsts[t], sizeof(uint8_t *), kr_ptrs);
        kr_acl_num_pinsts[t] = 0;
    }
    kr_int32_list_create_data(&kr_vacl_installed_pinsts, sizeof(uint8_t *), kr_ptrs);
    lists_made = true;
    num_stats_ent = 0;
    next_stat_id = 1;
    kr_acl_stats_clear_handle();
    memset(stats_table, 0, sizeof stats_table);
    memset(stat_id_taken, 0, sizeof stat_id_taken);
    kr_acl_lookup_tbl_id = 0;
    g2l_id_map = kr_int32hash_tbl_create(kr_acl_heap, KR_ACL_G2L_BUCKETS, nullptr, sizeof(g2l_id_map_ent), kr_ptrs);
    if (g2l_id_map == nullptr) {
        ACL_ERR("ACL_MALLOC_ERROR %s failed creating g2l_id_map\n", fn);
        undo_start();
        return -1;
    }
    memset(kr_acl_ses, 0, sizeof kr_acl_ses);
    for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++) {
        if (kr_acl_init_pacl_tbl_entry(ltl) != 0) {
            ACL_ERR("%s: Error in initialzing the PACL Tables for ltl %d \n", "kr_init_pacls", (int)ltl);
            ACL_ERR("ACL_INIT_ERROR Failed to Initialize the PACL tables \n");
            undo_start();
            return -1;
        }
        // Raised only after the row succeeded, so undo_start never touches the row that failed.
        rows_made = ltl + 1;
    }
    if (kr_acl_init_locks() != 0) {
        ACL_ERR("ACL_INIT_ERROR %s: Failed to create the ACL locks\n", fn);
        undo_start();
        return -1;
    }
    if (kr_acl_init_stats_locks() != 0) {
        ACL_ERR("ACL_INIT_ERROR %s: Failed to create the statistics locks\n", fn);
        undo_start();
        return -1;
    }
    stats_locks_made = true;
    ACL_DEBUG("%s: succeeded\n", fn);
    // Registered last, so that a frame reaching either stage finds the locks, rows and tables in
    // place.
    kr_sched_register_stage(KR_ACL_INGRESS_STAGE, "Ingress ACL", kr_port_ingress_acl, kr_port_ingress_acl_list, nullptr);
    kr_sched_register_stage(KR_ACL_EGRESS_STAGE, "Egress ACL", kr_port_egress_acl, kr_port_egress_acl_list, nullptr);
    stages_registered = true;
    return 0;
}

// Takes everything down in dependency order: sessions, instances, lists, leftover statistics
// entries, then the heap, pools and locks they lived on. It never stops early, unlike
// kr_acl_cleanup.
int kr_acl_exit(void)
{
    const char *fn = __func__;
    abort_sessions();
    if (lists_made) {
        for (uint32_t t = 0; t < KR_ACL_PINST_TABLES; t++) {
            ACL_DEBUG("%s: Deleting installed pacls \n", fn);
            kr_int32_list_t *list = &kr_acl_installed_pinsts[t];
            for (uint32_t key = kr_int32_list_find_next(list, 0); key != 0; key = kr_int32_list_next(list, key)) {
                uint8_t *rec = installed_record(t, key);
                if (rec == nullptr) continue;
                uint8_t err[KR_PDL_RESP_SIZE] = {};
                // Any failure, not just a missing instance, leads to the record being dropped,
                // since nothing may keep a reference past the stop.
                if (kr_port_uninstall_pacl(t, kr_get_le32(rec + KR_ACL_PINST_LTL), rec, err) != 0) {
                    ACL_ERR("ACL_CLEANUP_ERROR kracl: Freeing pinst\n");
                    drop_instance(rec);
                }
            }
            kr_int32_list_remove_entries(list);
            kr_acl_num_pinsts[t] = 0;
        }
    }
    if (lists_made) kr_vacl_exit();
    // The map is about to be destroyed as well, so its entries may go whichever list they name.
    destroy_all_lists(KR_ACL_DESTROY_MAP_ANY);
    kr_acl_stats_free_handle();
    // Statistics entries whose lists are gone (none, unless a session left one).
    for (uint32_t id = 1; id <= kLastId; id++) kr_acl_release_stat_id(id);
    // Last, because the frees above still need the ACL heap, the algorithm table and the list
    // locks.
    undo_start();
    return 0;
}
