// ACL download sessions: open, the access-list queue operations, verify,
// commit in its fixed order, abort and the clean-up of a session.
#include "kracl_ses.h"

#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kracl_lists.h"
#include "kracl_stage.h"
#include "kracl_vacl.h"
#include "kracl_pinst.h"
#include "kracl_stats.h"
#include "krheap.h"
#include "krlog.h"

// Collects access-list changes in a session's queues and applies them together. The list functions
// build records aside, keyed by list id, and queue statistics entries by statistics id. The
// root-node map is the exception: it is written while queuing, so refusals and clean-up must put
// it right. Commit moves queued items into the installed tables and nulls the queue pointer of
// what it handed over, so the clean-up after a commit or an abort frees what the session still
// owns. A session is found through its slot in kr_acl_ses, which commit and abort both empty.
#define ACL_ERR(...) KR_LOG(kr_debug_print_kracl, KR_LVL_LOG, __VA_ARGS__)
#define ACL_DEBUG(...) KR_LOG(kr_debug_print_kracl, KR_LVL_DEBUG, __VA_ARGS__)
#define ACL_SYSLOG(...) kr_datapath_syslog_print(3, "kracl", __VA_ARGS__)

namespace {

// Highest index for both list ids and statistics ids. Id 0 is refused for new lists, and a
// statistics id of 0 means that none was given out.
constexpr uint32_t kLastId = KR_ACL_MAX_IDS - 1;   // 3071
constexpr uint32_t kNoFlag = 0xFFFFFFFF;
// Sites of the commit's failures that only this code reports: a new list
// whose slot is taken, a replacement whose list is gone.
constexpr uint32_t kSiteSlotTaken = 2935;
constexpr uint32_t kSiteReplaceGone = 2960;

// Reads a field that may lie beyond the end of a short policy; such a field counts as 0. With off
// 8 the size must be at least 12, so a size of 11 gives 0.
uint32_t plcy_u32(const uint8_t *plcy, uint32_t size, uint32_t off)
{
    return size >= off + 4 ? kr_get_le32(plcy + off) : 0;
}

// Queues that carry an object store one pointer per key, while the two deletion queues store bare
// ids. A queue added to the session has to appear both here and in destroy_queues.
void init_queues(acl_ses *s)
{
    for (kr_int32_list_t *l : {&s->add_acls, &s->replace_acls, &s->add_pinsts, &s->add_pacls, &s->del_pinsts,
                               &s->add_vacls, &s->replace_vacls, &s->add_vacl_pinsts, &s->del_vacl_pinsts,
                               &s->add_stats, &s->replace_stats})
        kr_int32_list_create_data(l, sizeof(void *), kr_ptrs);
    kr_int32_list_create_data(&s->del_acls, 0, nullptr);
    kr_int32_list_create_data(&s->del_vacls, 0, nullptr);
}

// Drops the keys and pointers, after which the objects they named can no longer be found through
// the session. kr_cleanup_ses therefore frees those objects first.
void destroy_queues(acl_ses *s)
{
    for (kr_int32_list_t *l : {&s->add_acls, &s->del_acls, &s->replace_acls, &s->add_pinsts, &s->add_pacls,
                               &s->del_pinsts, &s->add_vacls, &s->del_vacls, &s->replace_vacls, &s->add_vacl_pinsts,
                               &s->del_vacl_pinsts, &s->add_stats, &s->replace_stats})
        kr_int32_list_destroy(l);
}

// A record that never got a statistics id or a map entry.
void free_record(acl_struct *rec)
{
    // The trie goes first because its pointer is read out of the record.
    if (rec->trie != nullptr) hcuts_free_trie(rec->trie);
    kr_heap_free(kr_acl_heap, rec);
}

// ---- The root-node map -----------------------------------------------------------------------------

// What a queue operation found under a root node id before it wrote its own
// entry, so that a refusal puts it back.
struct map_before {
    uint32_t root;
    bool had;
    // Meaningful only when 'had' is true; otherwise it stays zeroed and map_restore removes the
    // key instead.
    g2l_id_map_ent ent;
};

// Reads the old entry before overwriting it, since the map holds one entry per root node id. If
// root 500 belonged to list 7 and list 9 is queued under it, the result keeps 7 while the map now
// says 9.
map_before map_id(uint32_t root, uint32_t id)
{
    map_before b{root, false, {}};
    b.had = kr_int32hash_tbl_read(g2l_id_map, root, &b.ent) == 0;
    const g2l_id_map_ent e{id, 0};
    kr_int32hash_tbl_add(g2l_id_map, root, &e);
    return b;
}

// Must be given the result of the map_id call it undoes. In the example of root 500 it writes list
// 7 back; had the root been new, the key would be removed.
void map_restore(const map_before &b)
{
    if (b.had)
        kr_int32hash_tbl_add(g2l_id_map, b.root, &b.ent);
    else
        kr_int32hash_tbl_remove(g2l_id_map, b.root);
}

// Whether the installed list of 'id' maps 'root' itself: a queued record's
// entry under the same root node id is then the installed list's too.
bool installed_maps(uint32_t id, uint32_t root)
{
    // An id beyond the table has no slot and no lock, so it must be turned away before the lock
    // call.
    if (id > kLastId) return false;
    uint64_t flags;
    const acl_struct *inst = kr_read_lock_acl(id, &flags);
    // The statistics entry is part of the test because the list functions write a map entry only
    // for policies with statistics on. An installed list without one has no claim to the entry.
    const bool same = inst != nullptr && inst->root_node_id == root && kr_acl_stats_entry(inst->stat_id) != nullptr;
    // The lock is taken for the slot, not the list, so it is released for an empty slot too.
    kr_read_unlock_acl(id, flags);
    return same;
}

// Destroys a record the session queued and never published. 'own_stat_id'
// for new lists (a replacement uses the installed list's); 'newer' is the
// record that takes its place in the queue, if any, with whether it wrote
// its own map entry.
void destroy_queued(acl_struct *rec, uint32_t id, bool own_stat_id, const acl_struct *newer, bool newer_mapped)
{
    // The map entry outlives the record if somebody else relies on it. When list 7 is queued twice
    // with root 500, the second record has already rewritten that entry, and removing it with the
    // first would leave the second unmapped. If the second has statistics off and the installed
    // list does not map 500, the entry goes.
    const bool keep_map = (newer != nullptr && newer_mapped && newer->root_node_id == rec->root_node_id) ||
                          installed_maps(id, rec->root_node_id);
    // The two flags are independent: dropping a queued replacement whose root the installed list
    // also maps sets both.
    const uint32_t how = (keep_map ? (uint32_t)KR_ACL_DESTROY_KEEP_MAP : 0u) |
                        (own_stat_id ? 0u : (uint32_t)KR_ACL_DESTROY_KEEP_STATS);
    kr_acl_destroy(rec, id, how);
}

// The new statistics entry queued under 'stat_id' in 'list', detached.
kr_acl_stats_ent_t *take_ptr(kr_int32_list_t *list, uint32_t key)
{
    // Ownership passes to the caller. The key stays in the queue with a null pointer, so a caller
    // that wants the key gone removes it itself, as kr_add_acl does. Null comes back both for an
    // unknown key and for an entry already taken.
    void *p = kracl::get_ptr(list, key);
    if (p != nullptr) {
        void *none = nullptr;
        kr_int32_list_set_data(list, key, &none);
    }
    return static_cast<kr_acl_stats_ent_t *>(p);
}

// ---- Commit steps ------------------------------------------------------------------------------------

// Step 1: the queued removals of instances installed in table 't'.
uint32_t commit_removals(acl_ses *ses, uint32_t t, uint8_t *resp)
{
    // The walk runs over the session's queue while entries leave the installed table, so the list
    // being walked is not changed under it.
    kr_int32_list_t *installed = &kr_acl_installed_pinsts[t];
    uint32_t status = KR_ACL_OK;
    kracl::walk(&ses->del_pinsts, [&](kr_int32_entry_t *e) {
        auto *inst = static_cast<uint8_t *>(kracl::get_ptr(installed, e->key));
        if (inst == nullptr) return true;   // not installed: nothing to remove
        // A zeroed local buffer lets the failure code be examined even if the caller passed no
        // response. If the uninstall writes nothing, the code reads as 0.
        uint8_t err[KR_PDL_RESP_SIZE] = {};
        const uint32_t rc = kr_port_uninstall_pacl(t, kr_get_le32(inst + KR_ACL_PINST_LTL), inst, err);
        if (rc != 0) {
            ACL_ERR("ACL_TABLE_ERROR COMMIT_ERROR: Uninstalling port ACL failed! [%s]:%d \n", "kr_ses_commit", 2865);
            // Copies the response up to and including its flag word, the last of the three words
            // that kr_acl_put_resp writes.
            if (resp != nullptr) memcpy(resp, err, KR_PDL_RESP_FLAG + 4);
            // Out of the row already, its port gone: kept as installed, no
            // later removal or clean-up could find it again.
            if (kr_get_le32(err + KR_PDL_RESP_CODE) == 1164) {
                // The list id is read from the instance here, so this has to come before the
                // instance is freed. Key and counter follow, which keeps the count in step with
                // the installed table.
                kr_free_acl(0, kr_get_le32(inst + KR_ACL_PINST_ACL_ID));
                kr_heap_free(kr_acl_heap, inst);
                kr_int32_list_remove(installed, e->key);
                if (kr_acl_num_pinsts[t] > 0) kr_acl_num_pinsts[t]--;
            }
            status = rc;
            // Ends the walk at the first failure; removals done before it stay done.
            return false;
        }
        kr_int32_list_remove(installed, e->key);
        // The test keeps the count from dropping below zero.
        if (kr_acl_num_pinsts[t] > 0) kr_acl_num_pinsts[t]--;
        ACL_DEBUG("%s: Freeing acl pinst, key 0x%x\n", "kr_ses_commit", e->key);
        return true;
    });
    return status;
}

// Step 5: new lists into their empty slots.
uint32_t commit_new_lists(acl_ses *ses, uint8_t *resp)
{
    uint32_t status = KR_ACL_OK;
    kracl::walk(&ses->add_acls, [&](kr_int32_entry_t *e) {
        auto *rec = static_cast<acl_struct *>(kracl::entry_ptr(e));
        // A null pointer marks an entry with nothing left to install.
        if (rec == nullptr) return true;
        ACL_DEBUG("%s: Install new ACL %u\n", "kr_ses_commit", e->key);
        if (kr_acl_install_in_db(e->key, rec) != 0) {
            // Its slot still holds a list the session's deletion did not destroy.
            ACL_ERR("ACL_POLICY_GET_ERROR COMMIT_ERROR: Install ACL failed, acl id %u in use [%s]:%d \n", e->key,
                    "kr_ses_commit", kSiteSlotTaken);
            // Reached when a new list reuses an id whose old list is still in place. The record
            // stays in the queue, and the clean-up destroys it.
            kr_acl_put_resp(resp, KR_ACL_RESP_NO_ACL, kSiteSlotTaken, kNoFlag);
            status = KR_ACL_FAIL;
            return false;
        }
        // The installed table owns the record from here on. With the pointer left in the queue,
        // kr_cleanup_ses would destroy a list in use.
        kracl::set_entry_ptr(e, nullptr);
        return true;
    });
    return status;
}

// Step 6: replacements in place; each takes its queued statistics entry.
uint32_t commit_replacements(uint32_t ses_id, acl_ses *ses, uint8_t *resp)
{
    uint32_t status = KR_ACL_OK;
    kracl::walk(&ses->replace_acls, [&](kr_int32_entry_t *e) {
        auto *rec = static_cast<acl_struct *>(kracl::entry_ptr(e));
        if (rec == nullptr) return true;
        // The session id is passed along so that the replacement's statistics entry can be claimed
        // from this session's queue through kr_acl_ses_replace_stats.
        const uint32_t rc = kr_replace_acl_in_db(ses_id, e->key, rec);
        if (rc != 0) {
            ACL_ERR("ACL_POLICY_GET_ERROR COMMIT_ERROR: Replace ACL failed, acl id %u [%s]:%d \n", e->key,
                    "kr_ses_commit", kSiteReplaceGone);
            kr_acl_put_resp(resp, KR_ACL_RESP_NO_ACL, kSiteReplaceGone, kNoFlag);
            // The refusal code is passed on unchanged, unlike the slot failure in
            // commit_new_lists, which turns into KR_ACL_FAIL.
            status = rc;
            return false;
        }
        // As with new lists, the queue lets go of the record once it is installed.
        kracl::set_entry_ptr(e, nullptr);
        return true;
    });
    return status;
}

// Step 7: the new lists' statistics entries.
uint32_t commit_stats(acl_ses *ses, uint8_t *resp)
{
    uint32_t status = KR_ACL_OK;
    kracl::walk(&ses->add_stats, [&](kr_int32_entry_t *e) {
        ACL_DEBUG("%s: Install new stats ent for stat id %u\n", "kr_ses_commit", e->key);
        // The key is about to index the table of statistics slots, so it is checked before the
        // swap. An entry refused here remains queued and is freed by the clean-up.
        if (e->key > kLastId) {
            ACL_ERR("ACL_STAT_ID_GET_ERROR invalid stats id - aborting \n");
            kr_acl_put_resp(resp, KR_ACL_RESP_BAD_STAT_ID, 2981, kNoFlag);
            status = KR_ACL_FAIL;
            return false;
        }
        auto *ent = static_cast<kr_acl_stats_ent_t *>(kracl::entry_ptr(e));
        if (ent == nullptr) return true;
        // A stage that already reaches the list reads the slot with acquire.
        kr_acl_stats_ent_t *was = kr_acl_stats_swap(e->key, ent);
        if (was != nullptr) kr_heap_free(kr_acl_heap, was);
        // Without this the clean-up of add_stats would free counters that the installed list is
        // using.
        kracl::set_entry_ptr(e, nullptr);
        return true;
    });
    return status;
}

// Step 8: new instances into table 't', each with its prepared entry.
uint32_t commit_instances(acl_ses *ses, uint32_t t, uint8_t *resp)
{
    kr_int32_list_t *installed = &kr_acl_installed_pinsts[t];
    uint32_t status = KR_ACL_OK;
    // add_pacls holds the same keys in the same order: walked alongside.
    kr_spin_lock(&ses->add_pacls.busy);
    // This cursor is moved by hand, outside kracl::walk, so the queue's own lock is held for the
    // whole walk of add_pinsts. The callback must leave by returning, or the unlock at the end is
    // missed.
    kr_int32_entry_t *pe = ses->add_pacls.first;
    kracl::walk(&ses->add_pinsts, [&](kr_int32_entry_t *e) {
        while (pe != nullptr && pe->key < e->key) pe = pe->next;
        auto *copy = static_cast<uint8_t *>(kracl::entry_ptr(e));
        // Pairs the two queues by key, in one pass. With instances 5 and 9 but a prepared entry
        // for 9 alone, the cursor waits at 9: instance 5 finds no pair and is passed over, then 9
        // matches. This depends on both queues being in ascending key order.
        kr_int32_entry_t *pair = pe != nullptr && pe->key == e->key ? pe : nullptr;
        auto *entry = pair != nullptr ? static_cast<kr_pacl_entry_t *>(kracl::entry_ptr(pair)) : nullptr;
        if (copy == nullptr || entry == nullptr) return true;
        // Installed already: a second entry would be counted and never removed.
        if (kr_int32_list_find(installed, e->key)) {
            ACL_DEBUG("%s: pinst key 0x%x is installed already\n", "kr_ses_commit", e->key);
            // Copy and entry both stay in their queues, so the session's clean-up frees them.
            return true;
        }
        // The table records it first: an instance installed must be findable.
        if (kr_int32_list_add_data(installed, e->key, &copy) != 0) {
            ACL_ERR("ACL_POLICY_GET_ERROR COMMIT_ERROR: Install port ACL failed![%s]:%d \n", "kr_ses_commit", 3007);
            kr_acl_put_resp(resp, 1172, 3957, kNoFlag);
            status = KR_ACL_FAIL;
            return false;
        }
        // Cleared before the call so that an entry the install has consumed cannot be freed a
        // second time by the clean-up.
        kracl::set_entry_ptr(pair, nullptr);   // the install takes it, or frees it on a late failure
        // Tells who owns the entry after a failure: true means it came back unused, false means
        // the install has already disposed of it.
        bool kept = false;
        const uint32_t rc =
            kr_acl_install_pacl_entry(t, kr_get_le32(copy + KR_ACL_PINST_LTL), copy, entry, resp, &kept);
        if (rc != 0) {
            // Takes back the key recorded in advance; the copy itself is still in add_pinsts and
            // is freed with the session.
            kr_int32_list_remove(installed, e->key);
            if (kept) kracl::set_entry_ptr(pair, entry);
            ACL_ERR("ACL_POLICY_GET_ERROR COMMIT_ERROR: Install port ACL failed![%s]:%d \n", "kr_ses_commit", 3007);
            status = KR_ACL_FAIL;
            return false;
        }
        // The installed table now holds this same copy, not a duplicate, so the queue must give it
        // up.
        kracl::set_entry_ptr(e, nullptr);
        kr_acl_num_pinsts[t]++;
        ACL_DEBUG("%s: No of installed pacl:%d\n", "kr_ses_commit", (int)kr_acl_num_pinsts[t]);
        return true;
    });
    kr_spin_unlock(&ses->add_pacls.busy);
    return status;
}

uint32_t commit_steps(uint32_t ses_id, acl_ses *ses, uint8_t *resp)
{
    // The number picks the installed table and its counter for steps 1 and 8, so it is checked
    // before anything is changed.
    const uint32_t t = ses->pacl_tbl_num;
    if (t >= KR_ACL_PINST_TABLES) {
        ACL_ERR("ACL_TABLE_ERROR COMMIT_ERROR: Invalid table ! [%s]:%d \n", "kr_ses_commit", 2848);
        kr_acl_put_resp(resp, KR_ACL_RESP_BAD_TABLE, 2850, kNoFlag);
        return KR_ACL_FAIL;
    }
    // The order carries the dependencies. Instances are removed before the lists they refer to,
    // and deletions precede additions so that a slot is empty when it is needed: a session that
    // deletes list 7 and adds a new list 7 would otherwise fail as slot taken. New instances come
    // after the lists and statistics they use. Steps completed before a failure are not rolled
    // back.
    uint32_t rc = commit_removals(ses, t, resp);
    if (rc == 0) rc = kr_vacl_ses_commit_release(ses_id, ses, resp);
    if (rc != 0) return rc;
    kracl::walk(&ses->del_acls, [&](kr_int32_entry_t *e) {
        // The outcome is not examined here. If the list survives, the failure shows up in
        // commit_new_lists, and only if the session also adds that id.
        kr_free_acl(ses_id, e->key);
        return true;
    });
    rc = commit_new_lists(ses, resp);
    // From here on the first failing step leaves its code in rc, and the steps after it are
    // skipped.
    if (rc == 0) rc = commit_replacements(ses_id, ses, resp);
    if (rc == 0) rc = commit_stats(ses, resp);
    if (rc == 0) rc = commit_instances(ses, t, resp);
    if (rc == 0) rc = kr_vacl_ses_commit_install(ses_id, ses, resp);
    if (rc != 0) return rc;
    ACL_DEBUG("%s: Returing DPA status OK in kr_ses_commit\n", "kr_ses_commit");
    return KR_ACL_OK;
}

// The classifier check of every record of one queue.
uint32_t verify_queue(uint32_t ses_id, kr_int32_list_t *list, bool replace, uint8_t *resp)
{
    uint32_t status = KR_ACL_OK;
    kracl::walk(list, [&](kr_int32_entry_t *e) {
        auto *rec = static_cast<acl_struct *>(kracl::entry_ptr(e));
        if (replace)
            ACL_DEBUG("%s: Verify replace acl_id  %u\n", "kr_ses_verify", e->key);
        else
            ACL_DEBUG("%s: Verify add acl_id %u\n", "kr_ses_verify", e->key);
        // Verification refuses an entry without a record, whereas the commit steps pass over one,
        // because there a null means the record was already handed over.
        if (rec == nullptr) {
            ACL_ERR("ACL_POLICY_GET_ERROR Verify session-id %u,%s,acl_struct is NULL for acl-id %u\n", ses_id,
                    replace ? "replace_acls_list" : "add_acls_list", e->key);
            kr_acl_put_resp(resp, KR_ACL_RESP_NO_ACL, replace ? 2443 : 2417, 0);
            status = KR_ACL_EINVAL;
            return false;
        }
        // The record's type indexes the table of classifiers, so it is checked against the table
        // size; an empty table position is refused as well.
        const kr_acl_algo_ops_t *ops = rec->algo_type < KR_ACL_ALGO_TYPES ? kr_acl_algo_table[rec->algo_type] : nullptr;
        if (ops == nullptr || ops->verify_acl(rec, resp) != 0) {
            ACL_DEBUG("%s: Returning invalid value in %s acl \n", "kr_ses_verify", replace ? "replace" : "add");
            status = KR_ACL_EINVAL;
            return false;
        }
        return true;
    });
    return status;
}

}  // namespace

// Writes the three response words in little-endian order, and accepts a null response so callers
// need not test for one. Entry points of the session write an OK response first, and a later
// failure overwrites it.
void kr_acl_put_resp(uint8_t *resp, uint32_t code, uint32_t site, uint32_t flag)
{
    if (resp == nullptr) return;
    kr_put_le32(resp + KR_PDL_RESP_CODE, code);
    kr_put_le32(resp + KR_PDL_RESP_SITE, site);
    kr_put_le32(resp + KR_PDL_RESP_FLAG, flag);
}

// Null stands for both an id out of range and a slot with no open session.
acl_ses *kr_acl_ses_get(uint32_t ses_id) { return ses_id < KR_ACL_MAX_SES ? kr_acl_ses[ses_id] : nullptr; }

uint32_t kr_acl_ses_get_acl(uint32_t ses_id, uint32_t id, acl_struct **out)
{
    *out = nullptr;
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) return KR_ACL_EINVAL;
    // New lists are searched before replacements. The record found still belongs to the session
    // and must not be freed by the caller.
    if (kr_int32_list_get_data(&ses->add_acls, id, out) == 0) return KR_ACL_OK;
    if (kr_int32_list_get_data(&ses->replace_acls, id, out) == 0) return KR_ACL_OK;
    *out = nullptr;
    return KR_ACL_EINVAL;
}

kr_acl_stats_ent_t *kr_acl_ses_replace_stats(acl_ses *ses, uint32_t stat_id)
{
    // The caller becomes owner of the entry, and the clean-up will then find a null pointer under
    // its key.
    return ses != nullptr ? take_ptr(&ses->replace_stats, stat_id) : nullptr;
}

// ---- Open -------------------------------------------------------------------------------------------

uint32_t kr_open_acl_ses(uint32_t, uint8_t *rec)
{
    const char *fn = __func__;
    if (rec == nullptr) return KR_ACL_BAD_ARG;
    // The index of the first empty slot becomes the session id.
    uint32_t slot = 0;
    while (slot < KR_ACL_MAX_SES && kr_acl_ses[slot] != nullptr) slot++;
    if (slot == KR_ACL_MAX_SES) {
        ACL_ERR("ACL_SES_ERROR Open ACL session failed reached maximum number\n");
        return KR_ACL_FAIL;
    }
    auto *ses = static_cast<acl_ses *>(kr_acl_heap != KR_HEAP_NULL ? kr_heap_alloc(kr_acl_heap, sizeof(acl_ses))
                                                                    : nullptr);
    if (ses == nullptr) {
        ACL_ERR("ACL_MALLOC_ERROR %s failed allocating ACL ses structure\n", fn);
        return KR_ACL_FAIL;
    }
    // A zeroed session gives the counters and fields not set below a known start.
    memset(static_cast<void *>(ses), 0, sizeof *ses);   // the queues are made below
    ACL_DEBUG("%s: Open ACL session id %u\n", fn, slot);
    const uint8_t table = rec[KR_ACL_OPEN_TBL];
    if (table >= KR_ACL_PINST_TABLES) {
        kr_heap_free(kr_acl_heap, ses);
        return KR_ACL_BAD_ARG;
    }
    // The id reaches the caller's record before the last check, so it is valid only if the
    // function returns KR_ACL_OK.
    kr_put_le32(rec + KR_ACL_OPEN_SES_ID, slot);
    ses->pacl_tbl_num = table;
    ACL_DEBUG("%s: Setting pacl tbl num to %d\n", fn, (int)table);
    // init_queues hands kr_ptrs to the pointer queues, so it has to exist before they are made.
    if (kr_ptrs == nullptr) {
        ACL_ERR("ACL_MALLOC_ERROR %s kr_ptrs null failed allocating ACL ses structure \n", fn);
        kr_heap_free(kr_acl_heap, ses);
        return KR_ACL_FAIL;
    }
    ACL_DEBUG("%s: Initialising pacl cnt to 0 for session id %u\n", fn, slot);
    for (uint32_t id = 1; id <= kLastId; id++) {
        // A cheap test without the lock. The list may vanish before the lock is taken, hence the
        // second null test on the next lines.
        if (kr_acl_slot(id) == nullptr) continue;
        uint64_t flags;
        if (acl_struct *acl = kr_write_lock_acl(id, &flags)) acl->pacl_cnt = 0;
        kr_write_unlock_acl(id, flags);
    }
    ses->pinst_cnt = 0;
    init_queues(ses);
    // Published last, so that a session found by kr_acl_ses_get already has its table number and
    // queues.
    kr_acl_ses[slot] = ses;
    return KR_ACL_OK;
}

// ---- Access lists --------------------------------------------------------------------------------------

uint32_t kr_add_acl(uint32_t ses_id, const uint8_t *plcy, uint32_t *len)
{
    const char *fn = __func__;
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR("ACL_SES_ERROR kracl: Add ACL invalid ses_id %u\n", ses_id);
        return KR_ACL_BAD_ARG;
    }
    // The upper limit keeps the sum below from wrapping. A length of UINT32_MAX would otherwise
    // give a size one less than the fixed part.
    if (plcy == nullptr || len == nullptr || *len == 0 || *len > UINT32_MAX - KR_ACL_PLCY_FIXED_SIZE) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: %s plcy data or size is NULL\n", fn);
        return KR_ACL_BAD_ARG;
    }
    const uint32_t size = KR_ACL_PLCY_FIXED_SIZE + *len;
    const uint32_t id = kr_get_le32(plcy + KR_ACL_PLCY_ID);
    // Used just for the messages of a refusal, when there may be no record to take the number
    // from; later messages use the record's own count.
    const uint32_t numrules = plcy_u32(plcy, size, KR_ACL_PLCY_NUMRULES);
    // Keys outside 1 to 3071 would be installed outside the table, or never.
    if (id == 0 || id > kLastId) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: Add ACL invalid acl id %u\n", id);
        return KR_ACL_EINVAL;
    }
    acl_struct *rec = nullptr;
    const uint32_t made = kr_add_acl_guts(ses_id, plcy, size, &rec, ses);
    if (made != 0) {
        ACL_DEBUG("kracl: Unable to add ACL policy id %d number of rules %d\n", (int)id, (int)numrules);
        ACL_SYSLOG("Unable to add ACL policy id %d number of rules %d\n", (int)id, (int)numrules);
        return made;
    }
    const bool stats = plcy[KR_ACL_PLCY_STATS] != 0;
    ACL_DEBUG("%s: Received Add acl with sesid %u plcy id %u acl-type %u stats %u numrules %u acl-size %u\n", fn, ses_id,
              id, rec->algo_type, (uint32_t)stats, rec->numrules, 18u);
    // An id is taken even with statistics off, so that refusals after this point have to release
    // it in both cases.
    const uint32_t stat_id = kr_acl_get_stat_id();
    if (stat_id == 0) {
        ACL_DEBUG("kracl: Error in getting stat id for acl id %d\n", (int)id);
        ACL_SYSLOG("Error in getting stat id for acl id %d\n", (int)id);
        // No id, map entry or queue key is held yet, so freeing the record is enough.
        free_record(rec);
        return KR_ACL_EINVAL;
    }
    rec->stat_id = stat_id;
    ACL_DEBUG("%s: stats id %d\n", fn, (int)stat_id);

    kr_acl_stats_ent_t *ent = nullptr;
    map_before before{};
    // Undoes what this call did so far: the map entry, the statistics id, the record.
    auto refuse = [&](uint32_t rc) {
        // Valid only while no queue holds the entry; a caller that has already queued it must
        // remove the key first.
        if (ent != nullptr) kr_heap_free(kr_acl_heap, ent);
        // 'before' is filled in only when statistics are on, and restoring an empty one would act
        // on root 0.
        if (stats) map_restore(before);
        kr_acl_release_stat_id(stat_id);
        free_record(rec);
        return rc;
    };
    if (stats) {
        before = map_id(rec->root_node_id, id);
        ACL_DEBUG("%s: acl_struct->root_node_id %d &g2l_id_map_ent %p\n", fn, (int)rec->root_node_id,
                  static_cast<void *>(g2l_id_map));
        // The entry gets its size from the record's rule count, since the list stage counts hits
        // per rule.
        const uint32_t rc = kr_acl_add_stat_ent(rec->numrules, &ent);
        if (rc != 0) {
            ACL_DEBUG("kracl: Unable to add statistics entry stats id %d global stats id %d ACL id %d\n", (int)stat_id,
                      (int)rec->root_node_id, (int)id);
            ACL_SYSLOG("Unable to add statistics entry stats id %d global stats id %d ACL id %d\n", (int)stat_id,
                       (int)rec->root_node_id, (int)id);
            return refuse(rc);
        }
        if (kr_int32_list_add_data(&ses->add_stats, stat_id, &ent) != 0) return refuse(KR_ACL_EINVAL);
    }
    // Fetched before the add below, which replaces the pointer stored under the same id and would
    // leave the earlier record unreachable.
    auto *old = static_cast<acl_struct *>(kracl::get_ptr(&ses->add_acls, id));
    if (kr_int32_list_add_data(&ses->add_acls, id, &rec) != 0) {
        // The key leaves the queue before refuse frees the entry; left in place, it would make the
        // session's clean-up free the entry again.
        if (stats) kr_int32_list_remove(&ses->add_stats, stat_id);
        return refuse(KR_ACL_EINVAL);
    }
    // The earlier record queued under the id gives way, with its statistics.
    if (old != nullptr) {
        // The earlier record has its own statistics id, so its entry lies under another key. If
        // list 7 was first queued with statistics id 12 and now with 13, key 12 is removed here
        // and 13 remains.
        if (kr_acl_stats_ent_t *was = take_ptr(&ses->add_stats, old->stat_id)) {
            kr_int32_list_remove(&ses->add_stats, old->stat_id);
            kr_heap_free(kr_acl_heap, was);
        }
        // Runs last because old->stat_id is still needed above, and because a refusal must leave
        // the earlier record untouched.
        destroy_queued(old, id, true, rec, stats);
    }
    return KR_ACL_OK;
}

// Only queues the id; the installed list keeps working until commit. A list that is merely queued
// in the session cannot be deleted this way, since its slot is still empty.
uint32_t kr_del_acl(uint32_t ses_id, const uint8_t *idbuf)
{
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR("ACL_SES_ERROR Del ACL invalid ses_id %u\n", ses_id);
        return KR_ACL_EINVAL;
    }
    const uint32_t id = idbuf != nullptr ? kr_get_le32(idbuf) : 0;
    if (idbuf == nullptr || id > kLastId || kr_acl_slot(id) == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR Del ACL invalid acl-id %u\n", id);
        return KR_ACL_EINVAL;
    }
    uint64_t flags;
    const acl_struct *rec = kr_read_lock_acl(id, &flags);
    // Copied under the lock for the message below. A list still in use by instances is accepted
    // for deletion, as the same session may remove those instances at commit.
    const uint32_t refs = rec != nullptr ? rec->ref_cnt : 0;
    kr_read_unlock_acl(id, flags);
    if (refs != 0) ACL_DEBUG("%s: deleted ACL invoked with pinsts using it %u\n", __func__, refs);
    if (kr_int32_list_add(&ses->del_acls, id) != 0) return KR_ACL_EINVAL;
    return KR_ACL_OK;
}

// Queues a new version of a list that must already be installed. It takes no statistics id: the
// new entry is queued under the id of the installed list, where kr_acl_ses_replace_stats looks for
// it.
uint32_t kr_replace_acl(uint32_t ses_id, const uint8_t *plcy, uint32_t *len)
{
    const char *fn = __func__;
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR("ACL_SES_ERROR Replace ACL invalid ses_id %u\n", ses_id);
        return KR_ACL_EINVAL;
    }
    if (plcy == nullptr || len == nullptr || *len == 0 || *len > UINT32_MAX - KR_ACL_PLCY_FIXED_SIZE) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s plcy data NULL\n", fn);
        return KR_ACL_EINVAL;
    }
    const uint32_t size = KR_ACL_PLCY_FIXED_SIZE + *len;
    const uint32_t id = kr_get_le32(plcy + KR_ACL_PLCY_ID);
    ACL_DEBUG("%s: Replace ACL acl id %u\n", fn, id);
    acl_struct *rec = nullptr;
    if (kr_add_acl_guts(ses_id, plcy, size, &rec, ses) != 0) return KR_ACL_EINVAL;

    uint64_t flags;
    // An id beyond the table skips both lock and unlock, which leaves 'flags' unused. Generation
    // and statistics id are copied out because the installed list may not be touched once the lock
    // is released.
    const acl_struct *inst = id <= kLastId ? kr_read_lock_acl(id, &flags) : nullptr;
    const bool installed = inst != nullptr;
    const uint8_t gen = installed ? inst->gen : 0;
    const uint32_t inst_stat_id = installed ? inst->stat_id : 0;
    if (id <= kLastId) kr_read_unlock_acl(id, flags);
    if (!installed) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s For ACL id = %d kr_acls struct is null\n", fn, (int)id);
        free_record(rec);
        return KR_ACL_EINVAL;
    }
    // The new generation lets acl_list_stage discard hits recorded against the old rules. It is
    // derived from the installed list, so two replacements queued over generation 4 both carry 5;
    // after 255 it wraps to 0.
    rec->gen = (uint8_t)(gen + 1);
    const bool stats = plcy[KR_ACL_PLCY_STATS] != 0;
    ACL_DEBUG("%s: stats enabled bit %d\n", fn, (int)stats);

    kr_acl_stats_ent_t *ent = nullptr;
    map_before before{};
    // Unlike the one in kr_add_acl, this has no statistics id to release.
    auto refuse = [&]() {
        if (ent != nullptr) kr_heap_free(kr_acl_heap, ent);
        if (stats) map_restore(before);
        free_record(rec);
        return KR_ACL_EINVAL;
    };
    if (stats) {
        before = map_id(rec->root_node_id, id);
        if (kr_acl_add_stat_ent(rec->numrules, &ent) != 0) return refuse();
        ACL_DEBUG("%s: stat id %d acl id %d\n", fn, (int)inst_stat_id, (int)id);
    }
    auto *old = static_cast<acl_struct *>(kracl::get_ptr(&ses->replace_acls, id));
    // Asked separately from the pointer, because a key may be present with a null pointer.
    const bool had_ent_key = kr_int32_list_find(&ses->replace_stats, inst_stat_id) != 0;
    auto *old_ent = static_cast<kr_acl_stats_ent_t *>(kracl::get_ptr(&ses->replace_stats, inst_stat_id));
    if (kr_int32_list_add_data(&ses->replace_acls, id, &rec) != 0) return refuse();
    if (ent != nullptr) {
        if (kr_int32_list_add_data(&ses->replace_stats, inst_stat_id, &ent) != 0) {
            // Only a new key can fail: the queue goes back to what it was.
            if (old != nullptr)
                kr_int32_list_set_data(&ses->replace_acls, id, &old);
            else
                kr_int32_list_remove(&ses->replace_acls, id);
            return refuse();
        }
    } else if (had_ent_key) {
        // The latest replacement has statistics off, so an entry queued for an earlier one must
        // not be applied with it.
        kr_int32_list_remove(&ses->replace_stats, inst_stat_id);
    }
    // An earlier replacement of the id gives way, with its statistics entry.
    if (old_ent != nullptr) kr_heap_free(kr_acl_heap, old_ent);
    // The false keeps the statistics id, which the installed list is still using.
    if (old != nullptr) destroy_queued(old, id, false, rec, stats);
    ACL_DEBUG("%s: Replace ACL calling replace_acl id %u\n", fn, id);
    ACL_DEBUG("%s: Received replace acl with sesid %u plcy id %u acl-type %u stats %u numrules %u acl-size %u\n", fn,
              ses_id, id, rec->algo_type, (uint32_t)stats, rec->numrules, 18u);
    return KR_ACL_OK;
}

// ---- Verify, commit, abort ------------------------------------------------------------------------------

uint32_t kr_ses_verify(uint32_t ses_id, uint8_t *resp)
{
    // The queues are only read here and the session stays open whatever the result. kr_ses_commit
    // does not repeat these checks.
    kr_acl_put_resp(resp, KR_ACL_RESP_OK, 2390, kNoFlag);
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR("ACL_SES_ERROR Verify session invalid ses_id %u\n", ses_id);
        kr_acl_put_resp(resp, KR_ACL_RESP_NO_SES, 2394, 0);
        return KR_ACL_EINVAL;
    }
    ACL_DEBUG("%s: Verify Session datapath \n", __func__);
    if (verify_queue(ses_id, &ses->add_acls, false, resp) != 0) return KR_ACL_EINVAL;
    if (verify_queue(ses_id, &ses->replace_acls, true, resp) != 0) return KR_ACL_EINVAL;
    if (kr_vacl_ses_verify(ses_id, ses, resp) != 0) return KR_ACL_EINVAL;
    ACL_DEBUG("%s: Returning DPA status OK in kr_ses_verify\n", __func__);
    return KR_ACL_OK;
}

// Closes the session whether or not the steps succeed, so a failed commit cannot be retried under
// the same id. What was applied stays; what remains queued is destroyed.
uint32_t kr_ses_commit(uint32_t ses_id, uint8_t *resp)
{
    const char *fn = __func__;
    kr_acl_put_resp(resp, KR_ACL_RESP_OK, 2825, kNoFlag);
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_ERR("ACL_SES_ERROR Commit session invalid ses_id %u\n", ses_id);
        kr_acl_put_resp(resp, KR_ACL_RESP_NO_SES, 2832, kNoFlag);
        return KR_ACL_EINVAL;
    }
    ACL_DEBUG("%s: Commit session id %u started \n", fn, ses_id);
    const uint32_t status = commit_steps(ses_id, ses, resp);
    // Applied items have left the queues: what is left was never reached.
    ACL_DEBUG("%s: Freeing ses id %d\n", fn, (int)ses_id);
    // The slot is emptied first, so that lookups by id no longer find a session whose queues are
    // being torn down.
    kr_acl_ses[ses_id] = nullptr;
    kr_cleanup_ses(ses, ses_id, 1);
    return status;
}

// Drops the session without running a commit step. Map entries written while queuing are dealt
// with as the queued records are destroyed.
uint32_t kr_ses_abort(uint32_t ses_id, uint8_t *resp)
{
    kr_acl_put_resp(resp, KR_ACL_RESP_OK, 3096, kNoFlag);
    ACL_DEBUG("%s: entered\n", __func__);
    acl_ses *ses = kr_acl_ses_get(ses_id);
    if (ses == nullptr) {
        ACL_DEBUG("%s: Abort ses ud %u Session object is Null!!\n", __func__, ses_id);
        kr_acl_put_resp(resp, KR_ACL_RESP_NO_SES, 3104, kNoFlag);
        return KR_ACL_EINVAL;
    }
    kr_acl_ses[ses_id] = nullptr;
    kr_cleanup_ses(ses, ses_id, 1);
    return KR_ACL_OK;
}

// With 'release' zero, just the removal requests, the queues and the session itself are freed, and
// the objects in the other queues are left to the caller. Commit and abort both pass 1.
void kr_cleanup_ses(acl_ses *ses, uint32_t ses_id, uint32_t release)
{
    const char *fn = "kr_cleanup_ses";
    if (ses == nullptr) return;
    ACL_DEBUG("%s: Cleaning up session \n", fn);
    // These requests come from the instance pool, not the heap, so they need their own free call.
    kracl::walk(&ses->del_pinsts, [](kr_int32_entry_t *e) {
        if (void *p = kracl::entry_ptr(e)) kr_mempool_free(kr_acl_pinst_pool, p);
        return true;
    });
    if (release != 0) {
        ACL_DEBUG("%s Cleaning add data\n", fn);
        // For queues whose objects are plain heap blocks. Records with a trie, a statistics id or
        // a map entry go through destroy_queued instead.
        auto free_all = [](kr_int32_list_t *l) {
            kracl::walk(l, [](kr_int32_entry_t *e) {
                if (void *p = kracl::entry_ptr(e)) kr_heap_free(kr_acl_heap, p);
                return true;
            });
        };
        kracl::walk(&ses->add_stats, [fn](kr_int32_entry_t *e) {
            if (void *p = kracl::entry_ptr(e)) {
                ACL_DEBUG("%s: Cleaning stats:: stat id %u\n", fn, e->key);
                kr_heap_free(kr_acl_heap, p);
            }
            return true;
        });
        free_all(&ses->replace_stats);
        free_all(&ses->add_pacls);
        free_all(&ses->add_pinsts);
        kracl::walk(&ses->add_acls, [](kr_int32_entry_t *e) {
            // There is no newer record at this point, so the root-node entry is kept only if the
            // installed list of this id maps it too.
            if (auto *rec = static_cast<acl_struct *>(kracl::entry_ptr(e))) destroy_queued(rec, e->key, true, nullptr, false);
            return true;
        });
        kracl::walk(&ses->replace_acls, [](kr_int32_entry_t *e) {
            if (auto *rec = static_cast<acl_struct *>(kracl::entry_ptr(e)))
                destroy_queued(rec, e->key, false, nullptr, false);
            return true;
        });
        kr_vacl_ses_cleanup(ses);
        free_all(&ses->add_vacl_pinsts);
        free_all(&ses->del_vacl_pinsts);
    }
    (void)ses_id;
    // The queues are part of the session's own memory and must be taken down before it is freed.
    destroy_queues(ses);
    kr_heap_free(kr_acl_heap, ses);
}
