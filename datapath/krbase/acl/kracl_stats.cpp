// ACL statistics: the statistics locks, the entries, the collect and clear
// of operation 225 and the hand-over of operation 226.
#include "kracl_stats.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"   // kr_dp_lock_class
#include "krheap.h"
#include "krlog.h"

#define ACL_ERR(...) KR_LOG(kr_debug_print_kracl, KR_LVL_LOG, __VA_ARGS__)
#define ACL_DEBUG(...) KR_LOG(kr_debug_print_kracl, KR_LVL_DEBUG, __VA_ARGS__)

kr_acl_stats_handle_t kr_acl_stats_handle;

namespace {

// An id is a direct index into the statistics tables, so the largest usable one is one less than
// their size. An id equal to KR_ACL_MAX_IDS is already out of range.
constexpr uint32_t kLastId = KR_ACL_MAX_IDS - 1;
// The counters follow the fixed header directly, so an entry with n counters takes 20 + 4 * n
// bytes; with 3 counters that is 32. The assertion stops the build if a header field changes this
// sum.
constexpr uint32_t kEntryHdr = offsetof(kr_acl_stats_ent_t, rules);
static_assert(kEntryHdr == 20, "five header words");

// One lock for each statistics id. A null slot means that no lock exists, and then both
// kr_acl_stats_lock and kr_acl_stats_unlock do nothing for that id.
vmk_Lock stats_locks[KR_ACL_MAX_IDS];

// A rule counter by position; positions beyond the entry's counters have none.
uint32_t counter(const kr_acl_stats_ent_t *ent, uint32_t pos) { return pos < ent->count ? ent->rules[pos] : 0; }
void reset(kr_acl_stats_ent_t *ent, uint32_t pos)
{
    if (pos < ent->count) ent->rules[pos] = 0;
}

// The local id a root node id maps to, or false.
bool mapped(uint32_t root, uint32_t *local)
{
    g2l_id_map_ent e{};
    // A missing map and an unknown id look the same to the caller. In both cases *local stays
    // untouched, so it may be used only after a true result.
    if (g2l_id_map == nullptr || kr_int32hash_tbl_read(g2l_id_map, root, &e) != 0) return false;
    *local = e.local_id;
    return true;
}

// There is no bounds check here: k must be below the count stored in the request.
// kr_acl_send_stats_req makes sure that the buffer holds that many ids before it is copied.
uint32_t req_id(const uint8_t *req, uint32_t k) { return kr_get_le32(req + KR_ACL_STATS_REQ_IDS + 4 * k); }

// The sum is built in 64 bits because a 32-bit counter number times the counter size may not fit
// in 32. Callers compare it with their limit before narrowing it.
uint64_t block_size(uint32_t c) { return KR_ACL_STATS_BLOCK_HDR_SIZE + (uint64_t)KR_ACL_STATS_COUNTER_SIZE * c; }

// The clear of operation 225: 0, or 1 at the first list that exists but
// cannot be cleared.
uint32_t clear_req(const uint8_t *req)
{
    const char *fn = "kr_acl_stats_clear_req";
    ACL_DEBUG("%s: entered\n", fn);
    const uint32_t n = kr_get_le32(req + KR_ACL_STATS_REQ_COUNT);
    for (uint32_t k = 0; k < n; k++) {
        uint32_t local = 0;
        // An id without a mapping is logged and skipped, so a request may name lists that this
        // host does not have and still succeed.
        if (!mapped(req_id(req, k), &local)) {
            ACL_ERR("ACL_POLICY_GET_ERROR kracl: root node id %d not present in this server (DP)\n", (int)req_id(req, k));
            continue;
        }
        uint64_t flags;
        const acl_struct *rec = local <= kLastId ? kr_read_lock_acl(local, &flags) : nullptr;
        // Starting from an error covers the missing list, where the clear is not reached and rc
        // keeps this value.
        uint32_t rc = KR_ACL_EINVAL;
        if (rec == nullptr)
            ACL_ERR("ACL_STRUCT_GET_ERROR kracl: ACL entry is Null for this acl id \n");
        else if ((rc = kr_acl_clear_acl_stats(rec->stat_id)) != 0)
            ACL_ERR("ACL_CLEANUP_ERROR kracl: clearing rule_stats failed\n");
        // The condition repeats that of the lock call and does not look at rec, because an
        // in-range id was locked even when its slot turned out to be empty.
        if (local <= kLastId) kr_read_unlock_acl(local, flags);
        // Lists cleared in earlier rounds stay cleared. A list without a statistics entry also
        // ends the request here, since kr_acl_clear_acl_stats reports it as an error.
        if (rc != 0) return KR_ACL_FAIL;
    }
    ACL_DEBUG("%s: exiting\n", fn);
    return KR_ACL_OK;
}

}  // namespace

// ---- Locks and state -----------------------------------------------------------------------------

int kr_acl_init_stats_locks(void)
{
    for (vmk_Lock &lock : stats_locks) {
        vmk_SpinlockCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
        char name[30];
        // The prefix takes 4 characters and the precision allows at most 25 more, which with the
        // terminator fills the 30 bytes exactly. The present function name has 23 characters and
        // is not cut.
        snprintf(name, sizeof name, "rix_%.25s", __func__);
        vmk_NameInitialize(&props.name, name);
        props.type = VMK_SPINLOCK;
        props.domain = kr_dp_lock_class;
        // The rank places these locks in the order of their domain. kr_acl_stats_req takes one
        // while it holds the read lock of an access list, so the nesting is list first, statistics
        // second.
        props.rank = KR_ACL_STATS_LOCK_RANK;
        if (vmk_SpinlockCreate(&props, &lock) != VMK_OK) {
            // The failed slot is nulled first, so that the rollback destroys just the locks that
            // were really created and skips this one.
            lock = nullptr;
            kr_acl_destroy_stats_locks();
            return -1;
        }
    }
    return 0;
}

void kr_acl_destroy_stats_locks(void)
{
    for (vmk_Lock &lock : stats_locks) {
        if (lock != nullptr) vmk_SpinlockDestroy(lock);
        // Nulling each slot makes a second call harmless and turns later lock calls for the id
        // into no-ops.
        lock = nullptr;
    }
}

void kr_acl_stats_lock(uint32_t stat_id)
{
    if (stat_id < KR_ACL_MAX_IDS && stats_locks[stat_id] != nullptr) vmk_SpinlockLock(stats_locks[stat_id]);
}

void kr_acl_stats_unlock(uint32_t stat_id)
{
    if (stat_id < KR_ACL_MAX_IDS && stats_locks[stat_id] != nullptr) vmk_SpinlockUnlock(stats_locks[stat_id]);
}

// This only forgets the two pointers. Buffers they still own must be released through
// kr_acl_stats_free_handle first, or nothing refers to them any longer.
void kr_acl_stats_clear_handle(void) { kr_acl_stats_handle = {}; }

void kr_acl_stats_free_handle(void)
{
    // Request and response are separate allocations with the same treatment. Each pointer is
    // nulled after the free, so calling this again does not free a buffer twice.
    for (uint8_t **p : {&kr_acl_stats_handle.stats_req, &kr_acl_stats_handle.stats_resp}) {
        if (*p != nullptr && kr_acl_heap != KR_HEAP_NULL) kr_heap_free(kr_acl_heap, *p);
        *p = nullptr;
    }
}

// ---- Entries ------------------------------------------------------------------------------------------

kr_acl_stats_ent_t *kr_acl_stats_entry(uint32_t stat_id)
{
    if (stat_id > kLastId) return nullptr;
    // The acquire load pairs with the exchange in kr_acl_stats_swap: whoever sees a new entry also
    // sees the count and the zeroed counters written before it was published.
    return std::atomic_ref<kr_acl_stats_ent_t *>(stats_table[stat_id]).load(std::memory_order_acquire);
}

// Publishes ent, which may be null, and hands back the entry that was there, so the caller becomes
// responsible for it. An id out of range stores nothing and returns null as well.
kr_acl_stats_ent_t *kr_acl_stats_swap(uint32_t stat_id, kr_acl_stats_ent_t *ent)
{
    if (stat_id > kLastId) return nullptr;
    return std::atomic_ref<kr_acl_stats_ent_t *>(stats_table[stat_id]).exchange(ent, std::memory_order_acq_rel);
}

uint32_t kr_acl_add_stat_ent(uint32_t n, kr_acl_stats_ent_t **out)
{
    *out = nullptr;
    ACL_DEBUG("%s: Allocating stats ent\n", __func__);
    // The 64-bit sum keeps a huge n from wrapping. With n = 0x40000000, 32 bits would give 20
    // bytes, whereas here the size exceeds UINT32_MAX and the allocation is refused. With n = 0
    // the entry is a bare header.
    const uint64_t size = kEntryHdr + 4ull * n;
    void *p = size <= UINT32_MAX && kr_acl_heap != KR_HEAP_NULL ? kr_heap_alloc(kr_acl_heap, (uint32_t)size) : nullptr;
    if (p == nullptr) {
        ACL_ERR("ACL_MALLOC_ERROR %s failed cannot alloc stat_ent\n", __func__);
        return KR_ACL_EINVAL;
    }
    // Zeroing covers the totals as well as the counters, so a new entry starts counting from
    // nothing; only count is set afterwards.
    memset(p, 0, (size_t)size);
    auto *ent = static_cast<kr_acl_stats_ent_t *>(p);
    ent->count = n;
    *out = ent;
    return KR_ACL_OK;
}

uint32_t kr_acl_clear_acl_stats(uint32_t stat_id)
{
    if (stat_id > kLastId) {
        ACL_ERR("ACL_STAT_ID_GET_ERROR kracl: Invalid stats id %s\n", __func__);
        return KR_ACL_BAD_ARG;
    }
    kr_acl_stats_lock(stat_id);
    kr_acl_stats_ent_t *ent = kr_acl_stats_entry(stat_id);
    // The lock keeps an increment from kr_acl_update_stats from falling into the middle of the
    // clear. Only the counters of the rules are zeroed; the permit, deny and no_match totals keep
    // their values.
    if (ent != nullptr) memset(ent->rules, 0, (size_t)ent->count * sizeof(uint32_t));
    kr_acl_stats_unlock(stat_id);
    if (ent == nullptr) {
        ACL_DEBUG("%s: Stats not enabled for this entry\n", __func__);
        return KR_ACL_EINVAL;
    }
    return KR_ACL_OK;
}

// Adds one packet to an entry the caller has already looked up; stat_id serves only to pick the
// lock and must belong to ent. A null entry means that statistics are off and is not an error.
uint32_t kr_acl_update_stats(uint32_t stat_id, kr_acl_stats_ent_t *ent, uint32_t position, uint32_t action)
{
    if (ent == nullptr) return KR_ACL_OK;
    kr_acl_stats_lock(stat_id);
    switch (action) {
    case KR_ACL_ACTION_PERMIT:
        ent->permit++;
        // A position beyond the counters still adds to the total above but to no rule. With count
        // 4, position 3 is the last one that has a counter.
        if (position < ent->count) ent->rules[position]++;
        break;
    case KR_ACL_ACTION_DENY:
        ent->deny++;
        if (position < ent->count) ent->rules[position]++;
        break;
    // Without a matching rule there is no position to count, so only the total moves.
    case KR_ACL_ACTION_NO_MATCH:
        ent->no_match++;
        break;
    default:
        break;
    }
    kr_acl_stats_unlock(stat_id);
    return KR_ACL_OK;
}

// Writes the block of one list and zeroes the counters it reports, so each collect shows what was
// counted since the last one or the last clear. The caller holds the list's read lock, which keeps
// the trie in place, and provides block_size(orig_numrules) bytes.
uint32_t kr_acl_fill_acl_stats(uint8_t *block, uint32_t id, uint32_t stat_id)
{
    const char *fn = __func__;
    const acl_struct *rec = id <= kLastId ? kr_acl_slot(id) : nullptr;
    const hcuts_trie_t *trie = rec != nullptr ? rec->trie : nullptr;
    if (trie == nullptr) {
        ACL_ERR("ACL_TRIE_GET_ERROR kracl: %s Trie is null! \n", fn);
        return KR_ACL_EINVAL;
    }
    if (stat_id > kLastId) {
        ACL_ERR("ACL_STAT_ID_GET_ERROR kracl: Invalid stats id %s\n", fn);
        return KR_ACL_EINVAL;
    }
    // The block is sized by the number of rules before splitting, while the loop below walks the
    // trie's rules after it, in which one rule may take two positions.
    const uint32_t c = trie->orig_numrules;
    kr_put_le32(block, rec->root_node_id);
    kr_put_le32(block + 4, c);
    kr_put_le32(block + 8, (uint32_t)block_size(c));
    kr_acl_stats_ent_t *ent = kr_acl_stats_entry(stat_id);
    if (ent == nullptr) {
        ACL_DEBUG("%s: stats not enabled for this entry\n", fn);
        return KR_ACL_EINVAL;
    }
    kr_acl_stats_lock(stat_id);
    const uint32_t num_rules = trie->num_rules;
    ACL_DEBUG("%s: numrules %d orig numrules %d\n", fn, (int)num_rules, (int)c);
    uint8_t *out = block + KR_ACL_STATS_BLOCK_HDR_SIZE;
    // i counts reported rules and r positions in the trie. With rule ids 7, 7, 9, the first one
    // split, counters 3, 4, 5 and c = 2, the loop writes 7 with 3 + 4 = 7, jumps to r = 2 and
    // writes 9 with 5. The bound on i keeps the output inside the block.
    for (uint32_t r = 0, i = 0; c != 0 && i < c && r < num_rules; i++) {
        const hcuts_rule_entry_t &rule = trie->rules[r];
        uint32_t count = counter(ent, r);
        uint32_t consumed = r;
        // The look at the next rule needs r + 1 to exist. A split rule in the last position is
        // reported with its own counter alone.
        if (rule.is_split_rule != 0 && r + 1 < num_rules) {
            if (trie->rules[r + 1].rule_id == rule.rule_id) {
                // Both halves of a split rule report as the one rule they were.
                count += counter(ent, r + 1);
                reset(ent, r);
                consumed = r + 1;
            } else {
                ACL_ERR("ACL_STAT_ID_GET_ERROR kracl: Error in getting stats - Rule id mismatch\n");
            }
        }
        uint8_t *slot = out + (size_t)i * KR_ACL_STATS_COUNTER_SIZE;
        kr_put_le32(slot, rule.rule_id);
        kr_put_le32(slot + 4, 0);
        kr_put_le32(slot + 8, count);
        // This zeroes the last position that was used: the second half of a joined pair, whose
        // first half was reset above, or else the rule itself.
        reset(ent, consumed);
        ACL_DEBUG("%s: node id %d hi %d lo %d\n", fn, (int)rule.rule_id, 0, (int)count);
        r = consumed + 1;
    }
    kr_acl_stats_unlock(stat_id);
    return KR_ACL_OK;
}

// ---- Collect ---------------------------------------------------------------------------------------------

uint32_t kr_acl_stats_req(uint32_t *size)
{
    const char *fn = __func__;
    const uint8_t *req = kr_acl_stats_handle.stats_req;
    const uint32_t n = kr_get_le32(req + KR_ACL_STATS_REQ_COUNT);
    // The size pass counts a response header for each id although the fill pass writes one at the
    // start. The minimum below keeps room for that header when the request holds no ids.
    uint64_t total = (uint64_t)KR_ACL_STATS_RESP_HDR_SIZE * n;
    if (total < KR_ACL_STATS_RESP_HDR_SIZE) total = KR_ACL_STATS_RESP_HDR_SIZE;
    // Stopping once the limit is passed also keeps the 64-bit total from growing without bound
    // over a long request.
    for (uint32_t k = 0; k < n && total <= KR_ACL_STATS_RESP_MAX; k++) {
        uint32_t local = 0;
        if (!mapped(req_id(req, k), &local)) {
            ACL_DEBUG("%s: root node id %d not present in this server (DP)\n", fn, (int)req_id(req, k));
            continue;
        }
        uint64_t flags;
        const acl_struct *rec = local <= kLastId ? kr_read_lock_acl(local, &flags) : nullptr;
        const bool listed = rec != nullptr, has_trie = listed && rec->trie != nullptr;
        const uint32_t c = has_trie ? rec->trie->orig_numrules : 0;
        // The lock is given up between sizing and filling, so only copies of the facts are used
        // from here on. The fill pass reads the list again and checks the room again.
        if (local <= kLastId) kr_read_unlock_acl(local, flags);
        if (!listed) {
            ACL_ERR("ACL_POLICY_GET_ERROR kracl: ACL entry is Null for this acl id \n");
            return KR_ACL_EINVAL;
        }
        if (!has_trie) {
            kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "kracl:trie is Null for this acl id \n\n");
            return KR_ACL_EINVAL;
        }
        total += KR_ACL_STATS_ENTRY_HDR_SIZE + block_size(c);
    }
    if (total > KR_ACL_STATS_RESP_MAX) {
        *size = 0;
        return KR_ACL_FAIL;
    }
    const uint32_t sz = (uint32_t)total;
    auto *resp = static_cast<uint8_t *>(kr_heap_alloc(kr_acl_heap, sz));
    if (resp == nullptr) {
        ACL_ERR("ACL_MALLOC_ERROR kracl: Malloc failed for kr_acl_stats_handle.stats_resp \n");
        return KR_ACL_EINVAL;
    }
    ACL_DEBUG("%s: setting resp size as %d\n", fn, (int)sz);
    // Zeroing gives defined contents to what the fill pass leaves out: counter slots beyond the
    // trie's rules and the unused tail.
    memset(resp, 0, sz);
    // A response nobody fetched gives way to the new one.
    if (kr_acl_stats_handle.stats_resp != nullptr) kr_heap_free(kr_acl_heap, kr_acl_stats_handle.stats_resp);
    kr_acl_stats_handle.stats_resp = resp;
    // The count starts with the requested ids and drops by one for each unmapped one: 5 ids of
    // which 2 are unknown here give 3 entries.
    uint32_t entries = n;
    uint64_t off = KR_ACL_STATS_RESP_HDR_SIZE;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t root = req_id(req, k);
        uint32_t local = 0;
        if (!mapped(root, &local)) {
            entries--;
            continue;
        }
        uint64_t flags;
        const acl_struct *rec = local <= kLastId ? kr_read_lock_acl(local, &flags) : nullptr;
        uint32_t rc = KR_ACL_EINVAL;
        uint64_t bsize = 0;
        // The list may have changed since the size pass: its block must still fit.
        if (rec != nullptr && rec->trie != nullptr) {
            bsize = block_size(rec->trie->orig_numrules);
            if (off + KR_ACL_STATS_ENTRY_HDR_SIZE + bsize <= sz) {
                uint8_t *entry = resp + off;
                kr_put_le32(entry, root);
                kr_put_le32(entry + 4, 1);
                // The entry first claims only its own header and gets its full length once the
                // block has been filled.
                kr_put_le32(entry + 8, KR_ACL_STATS_ENTRY_HDR_SIZE);
                rc = kr_acl_fill_acl_stats(entry + KR_ACL_STATS_ENTRY_HDR_SIZE, local, rec->stat_id);
                if (rc == 0) kr_put_le32(entry + 8, (uint32_t)(KR_ACL_STATS_ENTRY_HDR_SIZE + bsize));
            }
        }
        if (local <= kLastId) kr_read_unlock_acl(local, flags);
        if (rc != 0) {
            ACL_ERR("ACL_STAT_ERROR kracl: copying rule_stats failed\n");
            // The header is completed on failure too, because the response remains in the handle
            // and kr_acl_get_stats takes the number of bytes to copy from its second word.
            kr_put_le32(resp, entries);
            kr_put_le32(resp + 4, sz);
            return KR_ACL_EINVAL;
        }
        off += KR_ACL_STATS_ENTRY_HDR_SIZE + bsize;
    }
    kr_put_le32(resp, entries);
    kr_put_le32(resp + 4, sz);
    *size = sz;
    return KR_ACL_OK;
}

// ---- Operations ---------------------------------------------------------------------------------------------

uint32_t kr_acl_send_stats_req(uint32_t, uint8_t *buf, uint32_t *len)
{
    const char *fn = __func__;
    if (buf == nullptr || len == nullptr) {
        ACL_ERR("ACL_DPA_ERROR kracl: req_data from dpa is NULL!!!\n");
        return KR_ACL_FAIL;
    }
    // The length covers the bytes behind the fixed part, since that many are copied from payload.
    // The comparison below uses 64 bits, so a count of 0x40000000 cannot wrap to zero and pass as
    // fitting.
    const uint32_t l = *len;
    const uint8_t *payload = buf + KR_ACL_STATS_REQ_FIXED_SIZE;
    // The ids are read for their count whatever the length: it must hold them.
    if (l < KR_ACL_STATS_REQ_IDS ||
        l < KR_ACL_STATS_REQ_IDS + 4ull * kr_get_le32(payload + KR_ACL_STATS_REQ_COUNT)) {
        ACL_ERR("ACL_DPA_ERROR kracl: stats request of %u bytes is shorter than its ids\n", l);
        return KR_ACL_FAIL;
    }
    auto *req = static_cast<uint8_t *>(kr_acl_heap != KR_HEAP_NULL ? kr_heap_alloc(kr_acl_heap, l) : nullptr);
    if (req == nullptr) {
        ACL_ERR("ACL_MALLOC_ERROR kracl: Malloc failed for stats_req\n");
        return KR_ACL_FAIL;
    }
    memcpy(req, payload, l);
    kr_acl_stats_handle.stats_req = req;
    // Failure is the starting value, so each case that breaks out early still reaches the common
    // release of the request below.
    uint32_t status = KR_ACL_FAIL;
    switch (req[KR_ACL_STATS_REQ_TYPE]) {
    case KR_ACL_STATS_COLLECT: {
        uint32_t size = 0;
        if (kr_acl_stats_req(&size) != 0) {
            ACL_ERR("ACL_STAT_ERROR kracl: getting stats failed\n");
            break;
        }
        kr_put_le32(buf + KR_ACL_STATS_REQ_RESP_SIZE, size);
        ACL_DEBUG("%s: setting resp size %d\n", fn, (int)size);
        status = KR_ACL_OK;
        break;
    }
    case KR_ACL_STATS_CLEAR:
        if (clear_req(req) != 0) {
            ACL_ERR("ACL_STAT_ERROR kracl: getting stats failed\n");
            break;
        }
        status = KR_ACL_OK;
        break;
    default:
        ACL_ERR("ACL_STAT_ERROR kracl: unknown stats ses type\n");
        break;
    }
    kr_heap_free(kr_acl_heap, req);
    // The handle must not keep the freed request, or kr_acl_stats_free_handle would free it a
    // second time. The response stays until it is fetched or replaced.
    kr_acl_stats_handle.stats_req = nullptr;
    return status;
}

// Hands over the response left by an earlier collect, once: a successful copy frees it, and
// another call fails until the next collect.
uint32_t kr_acl_get_stats(uint32_t, uint8_t *buf, uint32_t *len)
{
    const char *fn = __func__;
    uint8_t *resp = kr_acl_stats_handle.stats_resp;
    if (resp == nullptr) return KR_ACL_FAIL;
    const uint32_t total = kr_get_le32(resp + 4);
    // A shorter buffer would take part of it: the response stays for a proper one.
    if (buf == nullptr || len == nullptr || *len < total) {
        ACL_ERR("ACL_DPA_ERROR kracl: stats response of %u bytes does not fit %u\n", total, len != nullptr ? *len : 0);
        return KR_ACL_FAIL;
    }
    ACL_DEBUG("%s: number of resp %d\n", fn, (int)kr_get_le32(resp));
    memcpy(buf, resp, total);
    kr_heap_free(kr_acl_heap, resp);
    kr_acl_stats_handle.stats_resp = nullptr;
    ACL_DEBUG("%s: size passed to dpa %d\n", fn, (int)*len);
    return KR_ACL_OK;
}
