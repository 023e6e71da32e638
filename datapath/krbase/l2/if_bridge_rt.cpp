// The MAC table: slots, entries, limits, insertion, lookup, removal, walks
// and listings; learning from frames, secure learning, aging and the secure-MAC
// notifications.
#include <bit>
#include <cstddef>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krheap.h"
#include "krl2_lookup.h"
#include "krl2_neighbours.h"
#include "krl2table.h"
#include "krl2table_walk.h"
#include "krlog.h"
#include "krsched.h"

using namespace kr_ft_walk;

// Maps a domain number and a MAC address to the port (LTL) the address was seen or configured on.
// A hash of the pair picks a slot, which is an ordered, doubly linked list behind a sentinel, with
// its own read-write lock. Learning, configuration and aging change entries under the slot's write
// lock, while copies and listings read them under its read lock. Nodes come from one pool, and the
// table and domain counts are atomic words outside the locks, so no table-wide lock is needed.
// kr_rtnode_init and bridge_rtable_init have to succeed before entries can be added.
uint32_t kr_debug_print_if_bridge_rt = KR_DEBUG_DEFAULT;

// The table that bridge_rtupdate_frame and kr_send_batched_smac_new_learn_notif work on directly;
// the functions with a table parameter work on whatever they are given.
kr_bridge_rtable_t ft;
// Null before kr_rtnode_init and after kr_rtnode_exit. Allocation treats null as out of memory,
// and kr_rtnode_free does nothing then.
kr_mempool_t *rtnode_mempool = nullptr;
// In the unit of the uptime, as it is added to brt_seen. A pass reads it once at its start, so a
// change made meanwhile applies from the next pass. With a value of 300, an entry last seen at
// 1000 is kept at 1300 and goes at 1301.
uint32_t kr_global_aging_counter = KR_FT_DEFAULT_AGING_TIME;
// Put back to 0 by kr_send_batched_smac_new_learn_notif when it ends, also when it got no buffer,
// so that a listing that failed does not leave the word set.
uint32_t kr_request_dynamic_secured_entries = 0;
// How many PVLAN warnings of the learning path may still go to the syslog. ft_learn_pvlan_warning
// counts it down, so that frames arriving one after another for a bad entry cannot flood the
// syslog; the module's own log still gets each warning.
int32_t kr_pvlan_syslog_mac_error = 10;

// Updated with atomic word operations and no lock, so a reader can see counters from slightly
// different moments. A successful bridge_rtable_init clears it.
static kr_ft_aging_stats_t kr_ft_aging_stats;

// FT_ERR logs at KR_LVL_LOG and FT_DETAIL at KR_LVL_ERROR: pick a macro for a new message by its
// level, not by its name.
#define FT_ERR(...) KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_LOG, __VA_ARGS__)
#define FT_TRACE(...) KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_DEBUG, __VA_ARGS__)
#define FT_INFO(...) KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_INFO, __VA_ARGS__)
#define FT_DETAIL(...) KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_ERROR, __VA_ARGS__)

#define MAC_FMT "%02x:%02x:%02x:%02x:%02x:%02x"
// Prints the bytes in pairs, as in 0011:2233:4455, where MAC_FMT separates each byte. Both take
// MAC_ARGS, which evaluates its argument six times, so the argument must have no side effects.
#define MAC_FMT2 "%02x%02x:%02x%02x:%02x%02x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

static constexpr const char *FT_LOCK_FN = "bridge_rtable_init";
// All slot locks share this one rank. The code here holds one slot lock at a time, and a walk
// releases a slot before it locks the next; keep it so when adding a walk.
static constexpr uint32_t FT_SLOT_RANK = 4;
static constexpr uint32_t FT_NOTIFY_SMAC_AGED = 6;

// LTL 0 is not local: in an entry it means that no port is set. LTLs 1 to 16 count as local
// without being virtual ports, so this test is wider than kr_ltl_is_virt.
static bool ft_is_local(uint32_t ltl) { return (ltl >= 1 && ltl <= 16) || kr_ltl_is_virt(ltl); }
static bool ft_is_uplink_or_pc(uint32_t ltl) { return kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl); }

static bool ft_is_macdistr_segment(const kr_bd_t *rec)
{
    // Both conditions are needed: the feature bit has no effect on a domain of another type.
    return rec->bd_type == KR_BD_TYPE_SEGMENT && (kr_word_get(rec->segment_feature) & KR_SEG_FEATURE_MACDISTR) != 0;
}

static uint32_t ft_now(void) { return kr_platform_uptime(); }

// The uptime for a learned frame: read once per list call, as a tick count
// would be, since the host's clock read costs more than the rest of a learn.
// A list is handled in microseconds, and the stamp is never later than a
// fresh read. Outside a list call the clock is read each time.
static uint32_t ft_learn_now(void)
{
    struct memo_t {
        uint64_t call;
        uint32_t now;
    };
    // Each thread has its own memo, so no lock is needed. The constant initialisation and the
    // initial-exec model spare the frame path an initialisation check and a call to find the
    // thread's storage.
    [[gnu::tls_model("initial-exec")]] static constinit thread_local memo_t memo{0, 0};
    const uint64_t call = kr_sched_list_call;
    // This has to come before the comparison: the memo starts with call 0 and time 0, so a first
    // learn outside a list call would otherwise match it and stamp its entry with time 0.
    if (call == 0) return ft_now();
    // The call number is the key. If call 7 reads 5000 for its first frame, its later frames get
    // 5000 too, and the first frame of call 8 reads the clock again.
    if (memo.call != call) memo = {call, ft_now()};
    return memo.now;
}

// The head is a zeroed node that holds no address, so the first entry is the one behind it. Thanks
// to it each linked entry has a predecessor, and unlinking the first entry needs no special case.
// The head must not be null, which holds once bridge_rtable_init has returned 0.
static kr_bridge_rtnode_t *ft_first(kr_bridge_rtslot_t *slot) { return slot->head->brt_next; }

// ---- Pool ------------------------------------------------------------------------------

int kr_rtnode_init(void)
{
    // Only entries come from this pool. The sentinels of the slots are heap blocks, so a slot's
    // head must not be given to kr_rtnode_free.
    rtnode_mempool = kr_mempool_create("l2ft", sizeof(kr_bridge_rtnode_t));
    if (rtnode_mempool == nullptr) return -1;
    kr_mempool_set_max(rtnode_mempool, KR_RTNODE_POOL_MAX);
    kr_mempool_prealloc(rtnode_mempool, KR_RTNODE_POOL_PREALLOC);
    return 0;
}

// Call this after bridge_rtable_fini, which gives its entries back through kr_rtnode_free; once
// the pool pointer is null, that function returns nothing to the pool.
int kr_rtnode_exit(void)
{
    if (KR_ASSERT_FAILS(rtnode_mempool != NULL)) return -1;
    kr_mempool_destroy(rtnode_mempool);
    rtnode_mempool = nullptr;
    return 0;
}

// Inline for the learn of a frame; the message names kr_rtnode_alloc wherever it runs.
static inline kr_bridge_rtnode_t *ft_node_alloc(void)
{
    void *obj = rtnode_mempool != nullptr ? kr_mempool_alloc(rtnode_mempool) : nullptr;
    if (obj == nullptr) [[unlikely]] {
        FT_ERR("IFBRIDGE_NO_MEM %s: out of memory", "kr_rtnode_alloc");
        return nullptr;
    }
    // A pool object may have held an earlier entry. Callers rely on the zeroes: they set flags
    // with an OR, treat LTL 0 as not placed yet, and expect no secondary VLAN and no remote IP.
    memset(obj, 0, sizeof(kr_bridge_rtnode_t));
    return static_cast<kr_bridge_rtnode_t *>(obj);
}

kr_bridge_rtnode_t *kr_rtnode_alloc(void) { return ft_node_alloc(); }

void kr_rtnode_free(kr_bridge_rtnode_t *node)
{
    if (node != nullptr && rtnode_mempool != nullptr) kr_mempool_free(rtnode_mempool, node);
}

// ---- Locks and counters -------------------------------------------------------------------

// The two counts are relaxed words, not locked: every learned frame passes
// here, and the limit check never held the count across the insertion anyway.
void kr_ft_incr_total_l2_entries(kr_bridge_rtable_t *table) { kr_word_add(table->rt_total, 1); }

// The decrement stops at 0. A count that wrapped below it would read as a huge total, and
// ft_space_left would refuse each new entry from then on.
void kr_ft_decr_total_l2_entries(kr_bridge_rtable_t *table) { kr_word_dec_floor(table->rt_total); }

void kr_ft_incr_vnic_l2_entries(kr_bridge_rtable_t *table) { kr_word_add(table->rt_vnic, 1); }

void kr_ft_decr_vnic_l2_entries(kr_bridge_rtable_t *table) { kr_word_dec_floor(table->rt_vnic); }

uint64_t kr_ft_total_l2_entries(kr_bridge_rtable_t *table) { return kr_word_get(table->rt_total); }

uint32_t kr_ft_vnic_l2_entries(kr_bridge_rtable_t *table) { return kr_word_get(table->rt_vnic); }

// The table-wide limits, inline for the learning path; the refusals go out of line.
[[gnu::noinline, gnu::cold]] static int ft_no_space_total(kr_bridge_rtable_t *table, uint64_t total)
{
    kr_word_add(kr_ft_aging_stats.no_space_refusals, 1);
    FT_TRACE("IFBRIDGE_MAX_L2_ENTRIES %s: No space in MAC table, having %lu total entries,%u vnic entries",
             "kr_ft_is_space_left_for_l2_entry", (unsigned long)total, kr_word_get(table->rt_vnic));
    return 0;
}

[[gnu::noinline, gnu::cold]] static int ft_no_space_dynamic(uint64_t total, uint32_t vnic)
{
    kr_word_add(kr_ft_aging_stats.no_space_refusals, 1);
    FT_TRACE("IFBRIDGE_MAX_L2_ENTRIES %s: No space in MAC table for dynamic MACs, having %lu total "
             "entries,%u vnic entries",
             "kr_ft_is_space_left_for_l2_entry", (unsigned long)total, vnic);
    return 0;
}

static inline int ft_space_left(kr_bridge_rtable_t *table, const kr_bridge_rtnode_t *entry)
{
    // Two limits apply. The total is capped for every entry, and the entries without IFBMF_VNIC
    // have a lower cap of their own, so learned addresses cannot use up the room for the ports'
    // own ones. Were the second cap 100, a total of 129 with 30 VNIC entries would leave 99 others
    // and admit one more; at 130 the other entries make 100 and the next is refused. The caller
    // must set IFBMF_VNIC before it asks.
    uint64_t total = kr_word_get(table->rt_total);
    if (total >= KR_FT_MAX_ENTRIES) [[unlikely]]
        return ft_no_space_total(table, total);
    if ((entry->brt_macflags & IFBMF_VNIC) == 0) {
        uint32_t vnic = kr_word_get(table->rt_vnic);
        if (total - vnic > KR_FT_MAX_NON_VNIC - 1) [[unlikely]]
            return ft_no_space_dynamic(total, vnic);
    }
    return 1;
}

int kr_ft_is_space_left_for_l2_entry(kr_bridge_rtable_t *table, kr_bridge_rtnode_t *entry, uint16_t)
{
    return ft_space_left(table, entry);
}

kr_ft_aging_stats_t *kr_get_emergency_aging_stats(void) { return &kr_ft_aging_stats; }

// ---- Hash ---------------------------------------------------------------------------------

// polyhash itself is the infrastructure library's (kr_polyhash.h), shared with the agent.

uint32_t bridge_rthash(uint16_t bd, const uint8_t *mac)
{
    // Bad input is logged and answered with 0, which is also the number of a real slot. A caller
    // that has to tell the two apart must check the address and the domain itself.
    if (mac == nullptr || KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) {
        FT_ERR("IFBRIDGE_INV_PARAM %s: addr NULL or bd %d", __func__, bd);
        return 0;
    }
    return ft_rthash(bd, mac);
}

// The sign follows the first byte that differs, compared as unsigned: an address ending in 05
// against the same one ending in 03 gives 2. The order inside a slot and the walks that resume by
// address depend on this sign.
int bridge_rtnode_addr_cmp(const uint8_t *a, const uint8_t *b)
{
    for (int i = 0; i < 6; i++) {
        if (a[i] != b[i]) return (int)a[i] - (int)b[i];
    }
    return 0;
}

// The slot of (bd, mac), or null when the table has no slot array.
static inline kr_bridge_rtslot_t *ft_slot(kr_bridge_rtable_t *table, uint16_t bd, const uint8_t *mac)
{
    if (table->rt_slots == nullptr) return nullptr;
    // Bad input takes the reporting path.
    uint32_t s = mac != nullptr && bd < KR_MAX_HWBDS ? ft_rthash(bd, mac) : bridge_rthash(bd, mac);
    // The hash knows nothing of the table's size, so a table made with fewer slots than the hash
    // can produce must not be indexed beyond its end.
    if (s >= table->rt_nslots) return nullptr;
    return &table->rt_slots[s];
}

// ---- Table life cycle ----------------------------------------------------------------------

int bridge_rtable_init(kr_bridge_rtable_t *table, uint32_t, uint32_t nslots)
{
    // The fields are set before the first failure return. bridge_rtable_fini can then run on a
    // table whose init failed early: it finds a null slot array and has nothing to free.
    table->rt_nslots = nslots;
    table->rt_cursor = 0;
    table->rt_total = 0;
    table->rt_slots = nullptr;
    table->rt_vnic = 0;
    if (KR_ASSERT_FAILS(kr_datapath_heap != KR_HEAP_NULL)) return 12;
    auto *slots = static_cast<kr_bridge_rtslot_t *>(kr_heap_alloc_internal(
        kr_datapath_heap, (uint32_t)(nslots * sizeof(kr_bridge_rtslot_t)), "kr_table_alloc", __LINE__));
    if (slots == nullptr) {
        FT_ERR("IFBRIDGE_NO_MEM %s: out of memory", __func__);
        return 12;
    }
    // The zeroes let bridge_rtable_fini see which locks and sentinels were made, as it tests each
    // pointer before using it.
    memset(slots, 0, nslots * sizeof(kr_bridge_rtslot_t));
    // Stored before the loop, so that a table built only in part is reachable for
    // bridge_rtable_fini, which releases what exists.
    table->rt_slots = slots;
    int rc = 0;
    for (uint32_t i = 0; i < nslots; i++) {
        slots[i].count = 0;
        kr_bd_lock_create(&slots[i].lock, FT_LOCK_FN, VMK_SPINLOCK_RW, FT_SLOT_RANK);
        slots[i].head = static_cast<kr_bridge_rtnode_t *>(
            kr_heap_alloc_internal(kr_datapath_heap, sizeof(kr_bridge_rtnode_t), "kr_table_alloc", __LINE__));
        if (slots[i].head == nullptr) {
            FT_ERR("IFBRIDGE_NO_MEM %s: out of memory", __func__);
            rc = 12;
            // The loop goes on so that the remaining slots still get their locks and heads. The
            // function returns 12 in the end, and the table is then fit only for
            // bridge_rtable_fini: the walks read the head without testing it.
            continue;
        }
        memset(slots[i].head, 0, sizeof(kr_bridge_rtnode_t));
    }
    if (rc != 0) {
        FT_ERR("IFBRIDGE_NO_MEM %s: Cannot allocate memory for l2 tablefailing DP initialisation", __func__);
        return rc;
    }
    memset(&kr_ft_aging_stats, 0, sizeof kr_ft_aging_stats);
    return 0;
}

void bridge_rtable_fini(kr_bridge_rtable_t *table)
{
    if (table->rt_slots != nullptr) {
        for (uint32_t i = 0; i < table->rt_nslots; i++) {
            kr_bridge_rtslot_t *slot = &table->rt_slots[i];
            if (slot->lock != nullptr) vmk_SpinlockWriteLock(slot->lock);
            if (slot->head != nullptr) {
                kr_bridge_rtnode_t *n = ft_first(slot);
                while (n != nullptr) {
                    // Read before the destruction, which frees the node. The other walks that
                    // remove entries do the same.
                    kr_bridge_rtnode_t *next = n->brt_next;
                    // This also lowers the domain's count and may send an aged notification, so
                    // the domain table and the notification path must still be up when the table
                    // is torn down.
                    bridge_rtnode_destroy(table, n);
                    n = next;
                }
            }
            if (slot->lock != nullptr) {
                // The lock is released before it is destroyed. After this no other thread may come
                // to the slot, so learning, lookups and aging have to be stopped before
                // bridge_rtable_fini is called.
                vmk_SpinlockWriteUnlock(slot->lock);
                vmk_SpinlockDestroy(slot->lock);
                slot->lock = nullptr;
            }
            // The sentinel was never counted and did not come from the pool, so it goes straight
            // back to the heap and not through bridge_rtnode_destroy.
            if (slot->head != nullptr && kr_datapath_heap != KR_HEAP_NULL) kr_heap_free(kr_datapath_heap, slot->head);
            slot->head = nullptr;
        }
    }
    if (table->rt_slots != nullptr) {
        if (!KR_ASSERT_FAILS(kr_datapath_heap != KR_HEAP_NULL)) kr_heap_free(kr_datapath_heap, table->rt_slots);
    }
    // With a null slot array later walks end at once and learns are refused, and a second
    // bridge_rtable_fini finds nothing to free. rt_nslots keeps its value, which is why code must
    // test rt_slots and not the number of slots.
    table->rt_slots = nullptr;
    table->rt_total = 0;
    table->rt_vnic = 0;
}

// ---- Insertion, lookup and destruction -------------------------------------------------------

// Links 'entry' after 'prev' (the sentinel for the first place) and counts
// it. The caller holds the slot's write lock and chose the place.
[[gnu::always_inline]] static inline void ft_link_at_locked(kr_bridge_rtable_t *table, kr_bridge_rtslot_t *slot,
                                                          kr_bridge_rtnode_t *entry, uint16_t bd,
                                                          kr_bridge_rtnode_t *prev)
{
    // The slot's number is for the traces only.
    const auto s = [&] { return (uint32_t)(slot - table->rt_slots); };
    kr_bridge_rtnode_t *n = prev->brt_next;
    if (n == nullptr) {
        if (prev == slot->head) FT_TRACE("Inserting first node of slot %d", s());
        else FT_TRACE("Inserting at end of slot %d", s());
    }
    entry->brt_prev = prev;
    entry->brt_next = n;
    prev->brt_next = entry;
    if (n != nullptr) n->brt_prev = entry;
    // The slot's count is a plain field because the slot's write lock covers it. The domain's
    // count is shared by entries in many slots, so it needs the atomic add below.
    slot->count++;
    kr_bd_t *rec = &kr_bd_table[bd];
    // The add answers the value before it, hence the 1 for the trace: a domain that held 4 entries
    // reports 5.
    uint32_t cnt = kr_word_add(rec->ft_entry_count, 1) + 1;
    kr_ft_incr_total_l2_entries(table);
    // IFBMF_VNIC must be on the entry before it is linked. bridge_rtnode_destroy lowers the VNIC
    // count by the same mark, so code that sets or clears it on a linked entry must change the
    // count as well.
    if ((entry->brt_macflags & IFBMF_VNIC) != 0) kr_ft_incr_vnic_l2_entries(table);
    FT_TRACE("Node cnt for slot %d is %d", s(), slot->count);
    FT_TRACE("Node cnt for bd %d is %d", bd, cnt);
}

// Links 'entry' into its place in 'slot' and counts it. The caller holds the
// slot's write lock. 0, or 17 when the address is there already.
static int ft_link_locked(kr_bridge_rtable_t *table, kr_bridge_rtslot_t *slot, kr_bridge_rtnode_t *entry,
                          uint16_t bd)
{
    kr_bridge_rtnode_t *prev = nullptr;
    if (ft_find_pos_locked(slot, entry->brt_addr, bd, &prev) != nullptr) return 17;
    ft_link_at_locked(table, slot, entry, bd, prev);
    return 0;
}

[[gnu::noinline, gnu::cold]] static int ft_refuse_no_space(void)
{
    FT_ERR("IFBRIDGE_MAX_L2_ENTRIES %s: Cannot insert. No space left ft table ", "ft_insert_checks");
    return 28;
}

[[gnu::noinline, gnu::cold]] static int ft_refuse_domain_full(const kr_bd_t *rec)
{
    // A domain of another type is refused with the same 28 but without a message.
    if (rec->bd_type == KR_BD_TYPE_VLAN) {
        FT_TRACE("IFBRIDGE_MAX_MAC_VLAN %s: Cannot insert. Macs per vlan (%u)exceeded ", "ft_insert_checks",
                 rec->vlan);
    } else if (rec->bd_type == KR_BD_TYPE_SEGMENT) {
        FT_TRACE("IFBRIDGE_MAX_MAC_VLAN %s: Cannot insert.Macs per bridge-domain (%s)exceeded ", "ft_insert_checks",
                 rec->name);
    }
    return 28;
}

// The checks of an insertion that come before the slot: limits and domain.
static inline int ft_insert_checks(kr_bridge_rtable_t *table, kr_bridge_rtnode_t *entry, uint16_t bd)
{
    if (!ft_space_left(table, entry)) [[unlikely]]
        return ft_refuse_no_space();
    // The domain is checked before it is used as an index into kr_bd_table.
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) {
        FT_ERR("IFBRIDGE_INTERNAL_ERR %s: bd pointer NULL for bd %d", "ft_insert_checks", bd);
        return -1;
    }
    kr_bd_t *rec = &kr_bd_table[bd];
    // The comparison is made before the entry is counted: with a maximum of 2 the third address is
    // refused, and a maximum of 0 admits none.
    if (kr_word_get(rec->ft_entry_count) >= kr_word_get(rec->ft_entry_max)) [[unlikely]]
        return ft_refuse_domain_full(rec);
    return 0;
}

// Insertion with the slot's write lock already held by the caller.
static int ft_insert_locked(kr_bridge_rtable_t *table, kr_bridge_rtslot_t *slot, kr_bridge_rtnode_t *entry,
                            uint16_t bd)
{
    int rc = ft_insert_checks(table, entry, bd);
    if (rc != 0) return rc;
    FT_TRACE("Adding rtnode MAC " MAC_FMT " bd %d", MAC_ARGS(entry->brt_addr), bd);
    // The callers here searched the slot under the same lock and found nothing, so the second
    // search serves to find the place, not to meet a duplicate.
    return ft_link_locked(table, slot, entry, bd);
}

// The same for an address the caller looked up under the same write lock
// and did not find: it goes after 'prev', where the lookup stopped.
static inline int ft_insert_at_locked(kr_bridge_rtable_t *table, kr_bridge_rtslot_t *slot,
                                      kr_bridge_rtnode_t *entry, uint16_t bd, kr_bridge_rtnode_t *prev)
{
    int rc = ft_insert_checks(table, entry, bd);
    if (rc != 0) return rc;
    FT_TRACE("Adding rtnode MAC " MAC_FMT " bd %d", MAC_ARGS(entry->brt_addr), bd);
    ft_link_at_locked(table, slot, entry, bd, prev);
    return 0;
}

// The table owns 'entry' after a 0; after any other answer it was not linked and the caller still
// has to free it. The caller fills in the address and the entry's own bd field, which must equal
// 'bd', because the removal later finds the slot and the domain's count from the entry's fields.
int bridge_rtnode_insert(kr_bridge_rtable_t *table, kr_bridge_rtnode_t *entry, uint16_t bd)
{
    int rc = ft_insert_checks(table, entry, bd);
    if (rc != 0) return rc;
    kr_bridge_rtslot_t *slot = ft_slot(table, bd, entry->brt_addr);
    if (slot == nullptr) {
        FT_ERR("IFBRIDGE_INTERNAL_ERR %s: No memory assigned for slot no. %d", __func__, 0);
        return -1;
    }
    FT_TRACE("Adding rtnode MAC " MAC_FMT " bd %d", MAC_ARGS(entry->brt_addr), bd);
    kr_ft_slot_write_lock(slot);
    rc = ft_link_locked(table, slot, entry, bd);
    kr_ft_slot_write_unlock(slot);
    return rc;
}

kr_bridge_rtnode_t *bridge_rtnode_lookup(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd)
{
    if (mac == nullptr) return nullptr;
    kr_bridge_rtslot_t *slot = ft_slot(table, bd, mac);
    if (slot == nullptr) {
        FT_ERR("IFBRIDGE_INTERNAL_ERR %s: No memory assigned for slot no. %d", __func__, 0);
        return nullptr;
    }
    kr_ft_slot_read_lock(slot);
    kr_bridge_rtnode_t *n = ft_find_locked(slot, mac, bd);
    kr_ft_slot_read_unlock(slot);
    if (n == nullptr) FT_TRACE("Lookup Failed  " MAC_FMT " bd %d", MAC_ARGS(mac), bd);
    return n;
}

int bridge_rtexist(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd)
{
    return bridge_rtnode_lookup(table, mac, bd) != nullptr ? 1 : 0;
}

// The copy is made under the read lock, so its values belong together and outlive the entry. The
// list pointers are copied as well and must not be followed, since the neighbours may be gone by
// then. With a null 'out' it only tells whether the address is there.
int kr_ft_copy_entry(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd, kr_bridge_rtnode_t *out)
{
    if (mac == nullptr) return 0;
    kr_bridge_rtslot_t *slot = ft_slot(table, bd, mac);
    if (slot == nullptr) return 0;
    kr_ft_slot_read_lock(slot);
    kr_bridge_rtnode_t *n = ft_find_locked(slot, mac, bd);
    if (n != nullptr && out != nullptr) *out = *n;
    kr_ft_slot_read_unlock(slot);
    return n != nullptr ? 1 : 0;
}

uint32_t bridge_rtlookup(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd)
{
    // The domain's flood LTL is the answer for a null address or a missing slot and is handed to
    // the lookup as its fallback, so a caller always has an LTL to send to and needs no error
    // path.
    uint32_t flood = KR_BD_FLOOD_LTL(bd);
    kr_bridge_rtslot_t *slot = mac != nullptr ? ft_slot(table, bd, mac) : nullptr;
    if (slot == nullptr) return flood;
    return ft_lookup_ltl(slot, mac, bd, flood);
}

uint32_t kr_bd_mac_lookup(uint32_t hwbd, const uint8_t *mac) { return ft_bd_mac_lookup(hwbd, mac); }

// Runs 'fn' on the entry under the slot's write lock. 'fn' must therefore not call anything that
// locks a slot, or it could wait for the lock its own caller holds. When it returns true the entry
// is destroyed and must not be kept. The answer is 1 whenever the entry was found, whether it
// stayed or went.
int kr_ft_update_entry(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd, kr_ft_entry_fn_t fn, void *arg)
{
    if (mac == nullptr || fn == nullptr) return 0;
    kr_bridge_rtslot_t *slot = ft_slot(table, bd, mac);
    if (slot == nullptr) return 0;
    kr_ft_slot_write_lock(slot);
    kr_bridge_rtnode_t *e = ft_find_locked(slot, mac, bd);
    if (e != nullptr && fn(e, arg)) bridge_rtnode_destroy(table, e);
    kr_ft_slot_write_unlock(slot);
    return e != nullptr ? 1 : 0;
}

// Unlinks, uncounts and frees one linked entry. The caller holds the write lock of the entry's
// slot and must not use the pointer afterwards. An entry that was never linked goes to
// kr_rtnode_free instead, as the counts would otherwise drop for something that was never added.
void bridge_rtnode_destroy(kr_bridge_rtable_t *table, kr_bridge_rtnode_t *entry)
{
    if (entry == nullptr) return;
    if (entry->brt_next != nullptr) entry->brt_next->brt_prev = entry->brt_prev;
    if (entry->brt_prev != nullptr) entry->brt_prev->brt_next = entry->brt_next;
    uint16_t bd = entry->bd;
    kr_bd_t *rec = nullptr;
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) {
        FT_ERR("IFBRIDGE_NULL_PTR %s: bd pointer NULL for bd %d", __func__, bd);
    } else {
        rec = &kr_bd_table[bd];
        kr_word_dec_floor(rec->ft_entry_count);
    }
    if (table->rt_slots != nullptr) {
        // The slot is found again from the entry's domain and address, so neither of them may
        // change while the entry is linked.
        kr_bridge_rtslot_t &slot = table->rt_slots[bridge_rthash(bd, entry->brt_addr)];
        if (slot.count > 0) slot.count--;
    }
    kr_ft_decr_total_l2_entries(table);
    if ((entry->brt_macflags & IFBMF_VNIC) != 0) kr_ft_decr_vnic_l2_entries(table);
    // The notification reads the entry, so it has to come before the free. It concerns addresses
    // on local virtual ports; an entry whose LTL was cleared to 0 or which was installed by
    // software sends nothing.
    if (rec != nullptr && kr_ltl_is_virt(entry->brt_ltl) && ft_is_macdistr_segment(rec) &&
        (entry->brt_flags & IFBAF_SWINSTALL) == 0) {
        kr_send_vxlan_mac_aged_notfn(entry, bd);
    }
    kr_rtnode_free(entry);
}

// ---- Notifications ------------------------------------------------------------------------

void kr_mac_aged_notif_encode(const kr_mac_aged_notif_t *n, uint8_t out[KR_MAC_AGED_NOTIF_SIZE])
{
    // Written field by field in little-endian order, so the message depends neither on the padding
    // of the struct nor on the host's byte order. The fields fill 4, 4, 2 and 6 bytes, 16 in all;
    // an LTL of 0x31 starts the message with 31 00 00 00.
    kr_put_le32(out + 0, n->ltl);
    kr_put_le32(out + 4, n->if_index);
    kr_put_le16(out + 8, n->vlan);
    memcpy(out + 10, n->mac, 6);
}

void kr_mac_aged_notif_decode(const uint8_t in[KR_MAC_AGED_NOTIF_SIZE], kr_mac_aged_notif_t *n)
{
    // Reads the offsets that the encoder writes; a change to one has to be made in the other.
    n->ltl = kr_get_le32(in + 0);
    n->if_index = kr_get_le32(in + 4);
    n->vlan = kr_get_le16(in + 8);
    memcpy(n->mac, in + 10, 6);
}

void kr_smac_learn_rec_encode(const kr_smac_learn_rec_t *r, uint8_t out[KR_SMAC_LEARN_REC_SIZE])
{
    // Like the aged message but with the port mode after the interface index, which moves the VLAN
    // to offset 12 and the address to 14. The fields end at byte 20, and kr_smac_learn_rec_decode
    // reads the same offsets.
    kr_put_le32(out + 0, r->ltl);
    kr_put_le32(out + 4, r->if_index);
    kr_put_le32(out + 8, r->port_mode);
    kr_put_le16(out + 12, r->vlan);
    memcpy(out + 14, r->mac, 6);
}

void kr_smac_learn_rec_decode(const uint8_t in[KR_SMAC_LEARN_REC_SIZE], kr_smac_learn_rec_t *r)
{
    r->ltl = kr_get_le32(in + 0);
    r->if_index = kr_get_le32(in + 4);
    r->port_mode = kr_get_le32(in + 8);
    r->vlan = kr_get_le16(in + 12);
    memcpy(r->mac, in + 14, 6);
}

// A zeroed block of the data-path heap for a notification payload, or null (logged).
static uint8_t *ft_notify_buffer(const char *fn, uint32_t size)
{
    auto *buf = kr_datapath_heap != KR_HEAP_NULL
                    ? static_cast<uint8_t *>(kr_heap_alloc_internal(kr_datapath_heap, size, fn, __LINE__))
                    : nullptr;
    if (buf == nullptr) {
        FT_ERR("IFBRIDGE_NO_MEM %s: Datapath heap alloc failed, size %d", fn, size);
        return nullptr;
    }
    memset(buf, 0, size);
    return buf;
}

void kr_send_vxlan_mac_aged_notfn(const kr_bridge_rtnode_t *entry, uint16_t bd)
{
    FT_TRACE("%s: Informing L2 BD [%d] entry delete to DPA", __func__, bd);
    if (entry == nullptr) return;
    uint32_t if_index = 0;
    // A port without an interface index has no name the receiver could use, so nothing is sent.
    if (kr_l2_port_if_index(entry->brt_ltl, &if_index) != 0) return;
    kr_bd_t *rec = kr_hwbd_to_bd(bd);
    if (rec == nullptr) {
        FT_ERR("IFBRIDGE_INTERNAL_ERR %s: Failed to get BD Ref for BD %d", __func__, bd);
        return;
    }
    // bridge_rtnode_destroy has tested this already; the test here covers callers that come
    // directly.
    if (!ft_is_macdistr_segment(rec)) return;
    uint8_t *buf = ft_notify_buffer(__func__, KR_MAC_AGED_NOTIF_SIZE);
    if (buf == nullptr) return;
    kr_mac_aged_notif_t n{};
    n.ltl = entry->brt_ltl;
    n.if_index = if_index;
    n.vlan = (uint16_t)rec->swbd;
    memcpy(n.mac, entry->brt_addr, 6);
    kr_mac_aged_notif_encode(&n, buf);
    kr_datapath_vxlan_mac_aged_notfn(buf);
    FT_TRACE("%s: ltl [%d] if_index [%d] BD [%d] entry del notif to DPA", __func__, n.ltl, if_index, bd);
    // The block is freed as soon as the call returns, so the receiver must not keep the pointer.
    // The same holds for the secure-MAC message below.
    kr_heap_free(kr_datapath_heap, buf);
}

void kr_send_smac_aged_notfn(const kr_bridge_rtnode_t *entry, uint16_t bd)
{
    if (entry == nullptr) return;
    uint32_t ltl = entry->brt_ltl;
    if (!kr_l2_port_is_secure(ltl)) return;
    uint8_t flags = 0;
    kr_l2_portsec_flags(ltl, &flags);
    // Entries of a port that does not age, or that keeps its addresses as sticky, are not reported
    // as aged. The flags start at 0, so if the call writes nothing, nothing is held back here.
    if ((flags & (KR_L2_PSEC_AGE_NONE | KR_L2_PSEC_STICKY)) != 0) return;
    uint32_t if_index = 0;
    if (kr_l2_port_if_index(ltl, &if_index) != 0) return;
    kr_bd_t *rec = kr_hwbd_to_bd(bd);
    if (rec == nullptr) {
        FT_ERR("IFBRIDGE_INTERNAL_ERR %s: Failed to get BD Ref for BD %d", __func__, bd);
        return;
    }
    uint8_t *buf = ft_notify_buffer(__func__, KR_MAC_AGED_NOTIF_SIZE);
    if (buf == nullptr) return;
    kr_mac_aged_notif_t n{};
    n.ltl = ltl;
    n.if_index = if_index;
    // The entry's secondary VLAN goes out when it has one. An entry with secondary VLAN 200 in a
    // domain whose number is 100 reports 200, and with a secondary VLAN of 0 it reports 100.
    n.vlan = (uint16_t)(entry->brt_svlan != 0 ? entry->brt_svlan : rec->swbd);
    memcpy(n.mac, entry->brt_addr, 6);
    kr_mac_aged_notif_encode(&n, buf);
    kr_datapath_smac_aged_notfn(buf);
    kr_heap_free(kr_datapath_heap, buf);
}

void kr_send_batched_smac_new_learn_notif(void)
{
    kr_bridge_rtable_t *table = &ft;
    uint8_t *buf = ft_notify_buffer(__func__, KR_SMAC_LEARN_BATCH_SIZE);
    if (buf == nullptr) {
        kr_word_set(kr_request_dynamic_secured_entries, 0);
        return;
    }
    uint32_t n = 0;
    for (uint32_t s = 0; table->rt_slots != nullptr && s < table->rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[s];
        kr_ft_slot_read_lock(slot);
        for (kr_bridge_rtnode_t *e = ft_first(slot); e != nullptr; e = e->brt_next) {
            // An address that is only pending has no IFBAF_SECURE yet and is left out of the
            // listing.
            if ((e->brt_flags & IFBAF_SECURE) == 0) continue;
            kr_bd_t *rec = e->bd < KR_MAX_HWBDS ? kr_hwbd_to_bd(e->bd) : nullptr;
            if (rec == nullptr) {
                FT_ERR("IFBRIDGE_INTERNAL_ERR %s: Failed to get BD ref for BD %d", __func__, e->bd);
                continue;
            }
            if (!kr_l2_port_is_secure(e->brt_ltl)) continue;
            kr_smac_learn_rec_t r{};
            if (kr_l2_port_if_index(e->brt_ltl, &r.if_index) != 0) continue;
            if (kr_l2_port_mode(e->brt_ltl, &r.port_mode) != 0) continue;
            r.ltl = e->brt_ltl;
            r.vlan = (uint16_t)rec->swbd;
            // On a PVLAN host port the domain's number is that of the primary VLAN, so the port's
            // secondary VLAN replaces it. Without one the entry is left out, as it would be listed
            // under the wrong VLAN.
            if (r.port_mode == KR_L2_PORT_MODE_PVLAN_HOST) {
                uint16_t secondary = 0;
                if (kr_l2_port_pvlan_secondary(e->brt_ltl, &secondary) != 0) {
                    FT_ERR("IFBRIDGE_PVLAN_WARN %s: Unable to get PVLAN HOST Info for ltl %d", __func__, e->brt_ltl);
                    continue;
                }
                FT_TRACE("Converting Pri VLAN (%d) to Sec VLAN (%d) for ltl %d", r.vlan, secondary, e->brt_ltl);
                r.vlan = secondary;
            }
            memcpy(r.mac, e->brt_addr, 6);
            // The count takes the first four bytes and the records follow without gaps: with
            // records of 20 bytes the third, where n is 2, starts at 44.
            kr_smac_learn_rec_encode(&r, buf + 4 + n * KR_SMAC_LEARN_REC_SIZE);
            n++;
            // The count is rewritten after each record, so the buffer can be sent at any point, be
            // it full or at the end of the walk.
            kr_put_le32(buf, n);
            if (n == KR_SMAC_LEARN_BATCH_RECS) {
                // This runs with the slot's read lock held, so the receiver must not lock a slot.
                // Sending from inside the walk keeps one buffer enough for a table of any size.
                kr_datapath_batched_smac_new_learn_notif(buf);
                FT_TRACE("Sent Batched SMAC New Learn notif, num_entries = %d", n);
                // Cleared so that a shorter last batch does not carry records of the one before
                // behind its own.
                memset(buf, 0, KR_SMAC_LEARN_BATCH_SIZE);
                n = 0;
            }
        }
        kr_ft_slot_read_unlock(slot);
    }
    if (n > 0) {
        kr_datapath_batched_smac_new_learn_notif(buf);
        FT_TRACE("Sent Batched SMAC New Learn notif, num_entries = %d", n);
    }
    kr_heap_free(kr_datapath_heap, buf);
    kr_word_set(kr_request_dynamic_secured_entries, 0);
}

// ---- Predicates -------------------------------------------------------------------------------

void kr_pvlan_brt_sanity_check(kr_bridge_rtnode_t *entry, uint8_t flags, const char *tag)
{
    if (entry == nullptr) return;
    uint8_t f = entry->brt_flags;
    // A PVLAN entry is expected to be static, secure or installed by software. One with none of
    // these is made static here, after which aging leaves it alone, and the case is reported under
    // the caller's tag.
    if ((f & IFBAF_PVLAN) == 0 || (f & (IFBAF_SECURE | IFBAF_STATIC | IFBAF_SWINSTALL)) != 0) return;
    if ((flags & IFBAF_PVLAN) == 0) return;
    entry->brt_flags |= IFBAF_STATIC;
    FT_ERR("IFBRIDGE_PVLAN_ERR %s: %s Non-Static PVLAN MAC entry -- " MAC_FMT2, __func__, tag,
           MAC_ARGS(entry->brt_addr));
    kr_datapath_syslog_print(4, "PVLAN-RIX", "%s Non-Static PVLAN MAC entry -- " MAC_FMT2 "\n", tag,
                             MAC_ARGS(entry->brt_addr));
}

// The port's own address on a port with port security, whether it is secured yet or still pending.
// ft_update treats such an entry like a static one when it decides whether to mark the address for
// export.
int kr_is_psec_nailed_veth_mac(const kr_bridge_rtnode_t *entry)
{
    if (entry == nullptr) return 0;
    if ((entry->brt_macflags & IFBMF_VNIC) != 0 && (entry->brt_flags & (IFBAF_SECURE | IFBAF_PENDING)) != 0) {
        FT_TRACE("MAC entry " MAC_FMT2 " is Port-sec Veth burnt in MAC ", MAC_ARGS(entry->brt_addr));
        return 1;
    }
    return 0;
}

// ---- Configured insertions and removals --------------------------------------------------------

// Whether the virtual port 'ltl' has 'mac' as its own address.
static bool ft_is_port_own_mac(uint32_t ltl, const uint8_t *mac)
{
    uint8_t own[6];
    // The order matters: 'own' is compared only after the call has succeeded, since it is not
    // initialised.
    return kr_l2_port_own_mac(ltl, own) == 0 && memcmp(own, mac, 6) == 0;
}

// Takes a new node for 'mac' in 'bd', within the domain's entry limit; the
// caller holds the slot's write lock and names itself in the messages.
// Returns 0 with the node, 28 at the limit, 12 without memory.
static int ft_new_node_locked(const char *fn, uint16_t bd, const uint8_t *mac, uint32_t ltl,
                              kr_bridge_rtnode_t **node)
{
    // 'bd' is used as an index here, so the caller must have checked it against KR_MAX_HWBDS. The
    // node returned is not linked yet and belongs to the caller, who frees it when the insertion
    // fails.
    kr_bd_t *rec = &kr_bd_table[bd];
    if (kr_word_get(rec->ft_entry_count) >= kr_word_get(rec->ft_entry_max)) {
        FT_ERR("IFBRIDGE_MAX_MAC_VLAN %s: cnt per vlan exceeded bd = %d ,cnt = %d", fn, bd,
               kr_word_get(rec->ft_entry_count));
        return 28;
    }
    kr_bridge_rtnode_t *e = kr_rtnode_alloc();
    if (e == nullptr) {
        FT_ERR("IFBRIDGE_NO_MEM %s: Unable to assign memory for new node", fn);
        return 12;
    }
    memcpy(e->brt_addr, mac, 6);
    e->bd = bd;
    e->brt_ltl = ltl;
    *node = e;
    return 0;
}

// Finds or makes the entry and then merges the request into it: flags are added, secure entries
// are brought in line with their port, and the LTL is settled last. The whole sequence runs under
// one hold of the slot's write lock, so that no other thread sees an entry that is linked but not
// finished.
int bridge_rtinsert(kr_bridge_rtable_t *table, const uint8_t *mac, uint8_t flags, uint32_t ltl, uint32_t *svlan,
                    uint16_t bd)
{
    if (mac == nullptr) return 2;
    FT_TRACE("Inserting  " MAC_FMT " bd %d", MAC_ARGS(mac), bd);
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) {
        FT_ERR("IFBRIDGE_NULL_PTR %s: bd pointer NULL for bd %d", __func__, bd);
        return 0;
    }
    kr_bridge_rtslot_t *slot = ft_slot(table, bd, mac);
    if (slot == nullptr) return 12;
    kr_ft_slot_write_lock(slot);
    kr_bridge_rtnode_t *e = ft_find_locked(slot, mac, bd);
    if (e == nullptr) {
        int rc = ft_new_node_locked(__func__, bd, mac, ltl, &e);
        if (rc != 0) {
            kr_ft_slot_write_unlock(slot);
            return rc;
        }
        if (kr_ltl_is_virt(ltl) && (flags & IFBAF_STATIC) != 0 && ft_is_port_own_mac(ltl, mac)) {
            // Marked before the insertion, which uses the mark to choose the limit and to raise
            // the VNIC count.
            e->brt_macflags |= IFBMF_VNIC;
            uint32_t disabled = 0;
            if (kr_l2_port_automac_disabled(ltl, &disabled) != 0) {
                FT_ERR("IFBRIDGE_INTERNAL_ERR %s: kr_get_port_automac_learning_disable call failed for ltl %u",
                       __func__, ltl);
            } else if (disabled != 0) {
                // A port may be set not to learn its own address. The node is not linked yet, so
                // it is simply freed, and the call answers 0 although the table holds no entry.
                FT_TRACE("vnic static mac learning skipped for ltl %u", ltl);
                kr_rtnode_free(e);
                kr_ft_slot_write_unlock(slot);
                return 0;
            }
        }
        rc = ft_insert_locked(table, slot, e, bd);
        if (rc != 0) {
            kr_rtnode_free(e);
            kr_ft_slot_write_unlock(slot);
            return rc;
        }
    }
    // An OR, so an entry keeps what it had: a dynamic entry inserted again as static becomes
    // static, and a static one inserted again with flags 0 stays static.
    e->brt_flags |= flags;
    kr_pvlan_brt_sanity_check(e, flags, "L2 UPDATE");
    if (svlan != nullptr && (e->brt_flags & IFBAF_PVLAN) != 0) {
        e->brt_svlan = *svlan;
        FT_TRACE("Assign MAC PVLAN svlan " MAC_FMT " bd %d", MAC_ARGS(mac), bd);
    }
    if ((e->brt_flags & IFBAF_SECURE) != 0) {
        if (e->brt_ltl != ltl) {
            FT_TRACE("Correcting Secure MAC " MAC_FMT " LTL [%d --> %d] ", MAC_ARGS(mac), e->brt_ltl, ltl);
            e->brt_ltl = ltl;
        }
        if (kr_l2_port_is_secure(ltl)) {
            uint8_t psec = 0;
            kr_l2_portsec_flags(ltl, &psec);
            // A configured secure address is no longer waiting for an answer. If IFBAF_PENDING
            // stayed, aging would judge the entry by the short pending time.
            e->brt_flags &= (uint8_t)~IFBAF_PENDING;
            // IFBAF_STATIC stays only when this call asks for it or the port is sticky. A request
            // with just IFBAF_SECURE thus ends as secure on an ordinary port and as secure and
            // static on a sticky one.
            if ((flags & IFBAF_STATIC) == 0) e->brt_flags &= (uint8_t)~IFBAF_STATIC;
            if ((psec & KR_L2_PSEC_STICKY) != 0) e->brt_flags |= IFBAF_STATIC;
            uint32_t timeout = 0;
            kr_l2_secure_port_timeout(ltl, &timeout);
            // The port's timeout counts from here. An entry configured as static, or on a port
            // without a timeout, gets 0, as its time is not going to be compared.
            e->brt_seen = (timeout != 0 && (flags & IFBAF_STATIC) == 0) ? ft_now() : 0;
        } else {
            FT_TRACE("Trying to insert Secure MAC " MAC_FMT " on a Non-Secure LTL %d", MAC_ARGS(mac), ltl);
        }
    }
    // A drop entry belongs to no port, so it gets LTL 0. A plain entry follows the request, a
    // secure one was corrected above, and a PVLAN entry that is not secure keeps the LTL it had,
    // which for a new node is the one it was made with.
    if ((e->brt_flags & IFBAF_DROP) != 0) e->brt_ltl = 0;
    else if ((e->brt_flags & (IFBAF_PVLAN | IFBAF_SECURE)) == 0) e->brt_ltl = ltl;
    kr_ft_slot_write_unlock(slot);
    return 0;
}

int bridge_rtinsert_test(kr_bridge_rtable_t *table, const uint8_t *mac, uint8_t flags, uint32_t ltl,
                         uint32_t svlan, uint16_t bd)
{
    if (mac == nullptr) return 2;
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) {
        FT_ERR("IFBRIDGE_NULL_PTR %s: bd pointer NULL for bd %d", __func__, bd);
        return 0;
    }
    kr_bridge_rtslot_t *slot = ft_slot(table, bd, mac);
    if (slot == nullptr) return 12;
    kr_ft_slot_write_lock(slot);
    kr_bridge_rtnode_t *e = ft_find_locked(slot, mac, bd);
    if (e == nullptr) {
        int rc = ft_new_node_locked(__func__, bd, mac, ltl, &e);
        if (rc != 0) {
            kr_ft_slot_write_unlock(slot);
            return rc;
        }
        rc = ft_insert_locked(table, slot, e, bd);
        if (rc != 0) {
            kr_rtnode_free(e);
            kr_ft_slot_write_unlock(slot);
            return rc;
        }
    }
    // Here the fields are overwritten and not merged as in bridge_rtinsert: flags that the entry
    // had and the call does not name are lost.
    e->brt_flags = flags;
    e->brt_svlan = svlan;
    e->bd = bd;
    e->brt_ltl = ltl;
    FT_INFO("bridge_rtinsert_test:MAC " MAC_FMT "brt->brt_ltl %d, brt->bd %d, brt->brt_flags %d, brt->brt_svlan %d",
            MAC_ARGS(mac), e->brt_ltl, e->bd, e->brt_flags, e->brt_svlan);
    kr_ft_slot_write_unlock(slot);
    return 0;
}

// Removes one address; 2 means there was none. With 'unlearn' set it only takes back what a port
// claimed: a static or secure entry goes, while a dynamic one loses its IFBMF_OWN_ADDR mark and
// stays until aging or a flush removes it.
int bridge_rtdaddr(kr_bridge_rtable_t *table, const uint8_t *mac, uint32_t unlearn, uint16_t bd)
{
    if (mac == nullptr) return 2;
    kr_bridge_rtslot_t *slot = ft_slot(table, bd, mac);
    if (slot == nullptr) return 2;
    kr_ft_slot_write_lock(slot);
    kr_bridge_rtnode_t *e = ft_find_locked(slot, mac, bd);
    if (e == nullptr) {
        kr_ft_slot_write_unlock(slot);
        return 2;
    }
    if (unlearn != 0) {
        e->brt_macflags &= (uint8_t)~IFBMF_OWN_ADDR;
        if ((e->brt_flags & (IFBAF_STATIC | IFBAF_SECURE)) == 0) {
            kr_ft_slot_write_unlock(slot);
            return 0;
        }
    }
    FT_TRACE("Calling rtnode_destroy rtdaddr");
    bridge_rtnode_destroy(table, e);
    kr_ft_slot_write_unlock(slot);
    return 0;
}

void bridge_rtdelete(kr_bridge_rtable_t *table, uint32_t ltl, uint16_t bd, uint32_t all)
{
    // A domain that holds no entry has nothing to delete: a port leaving a
    // domain would otherwise lock every slot for nothing. An entry being
    // added meanwhile counts once its slot lock is released, as it would
    // when added behind the walk.
    if (bd < KR_MAX_HWBDS && kr_word_get(kr_bd_table[bd].ft_entry_count) == 0) return;
    for (uint32_t s = 0; table->rt_slots != nullptr && s < table->rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[s];
        kr_ft_slot_write_lock(slot);
        kr_bridge_rtnode_t *e = ft_first(slot);
        while (e != nullptr) {
            kr_bridge_rtnode_t *next = e->brt_next;
            if (e->bd == bd && e->brt_ltl == ltl) {
                // Three outcomes when 'all' is 0: static and software-installed entries stay as
                // they are, PVLAN and secure entries on an uplink or port channel lose only their
                // port, and the others are removed. When 'all' is set each entry of the port in
                // this domain is removed.
                if (all == 0 && (e->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL)) != 0) {
                    // kept
                } else if (all == 0 && (e->brt_flags & (IFBAF_PVLAN | IFBAF_SECURE)) != 0 && ft_is_uplink_or_pc(ltl)) {
                    FT_TRACE("Clear LTL to 0 for PVLAN/SECURE MAC entry " MAC_FMT2 "ltl %d flags 0x%04x svlan %d",
                             MAC_ARGS(e->brt_addr), e->brt_ltl, e->brt_flags, e->brt_svlan);
                    // The entry remains with its flags and secondary VLAN but points to no port. A
                    // later learn from an uplink fills in the LTL again, so the configuration is
                    // not lost when the uplink goes.
                    e->brt_ltl = 0;
                } else {
                    FT_TRACE("Deleting MAC entry " MAC_FMT2 " ltl %d flags 0x%04x macflags 0x%04x svlan %d",
                             MAC_ARGS(e->brt_addr), e->brt_ltl, e->brt_flags, e->brt_macflags, e->brt_svlan);
                    bridge_rtnode_destroy(table, e);
                }
            }
            e = next;
        }
        kr_ft_slot_write_unlock(slot);
    }
}

static bool ft_is_plain_dynamic(uint8_t flags)
{
    // IFBAF_PENDING and IFBAF_DROP are not tested, so an entry that carries only those counts as
    // plain and goes with a flush.
    return (flags & (IFBAF_STATIC | IFBAF_SWINSTALL | IFBAF_PVLAN | IFBAF_SECURE)) == 0;
}

// Removes the domain's plain dynamic entries in any case and, in addition, those with a flag in
// 'mask'. A mask of 0 leaves static, software-installed, PVLAN and secure entries in place; with
// IFBAF_SECURE the secure ones go too.
void bridge_rtflush(kr_bridge_rtable_t *table, uint32_t mask, uint16_t bd)
{
    for (uint32_t s = 0; table->rt_slots != nullptr && s < table->rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[s];
        kr_ft_slot_write_lock(slot);
        kr_bridge_rtnode_t *e = ft_first(slot);
        while (e != nullptr) {
            kr_bridge_rtnode_t *next = e->brt_next;
            if (e->bd == bd && ((e->brt_flags & mask) != 0 || ft_is_plain_dynamic(e->brt_flags))) {
                bridge_rtnode_destroy(table, e);
            }
            e = next;
        }
        kr_ft_slot_write_unlock(slot);
    }
}

// Flushes several domains in one walk. 'dying' has one byte for each domain number below 'n', and
// a non-zero byte selects the domain; ten domains cost one pass over the slots and not ten.
void bridge_rtflush_domains(kr_bridge_rtable_t *table, uint32_t mask, const uint8_t *dying, uint32_t n)
{
    for (uint32_t s = 0; table->rt_slots != nullptr && s < table->rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[s];
        kr_ft_slot_write_lock(slot);
        kr_bridge_rtnode_t *e = ft_first(slot);
        while (e != nullptr) {
            kr_bridge_rtnode_t *next = e->brt_next;
            // The range test has to come first, as it protects the read of 'dying'.
            if (e->bd < n && dying[e->bd] != 0 && ((e->brt_flags & mask) != 0 || ft_is_plain_dynamic(e->brt_flags)))
                bridge_rtnode_destroy(table, e);
            e = next;
        }
        kr_ft_slot_write_unlock(slot);
    }
}

// ---- Iteration ---------------------------------------------------------------------------------

// The first entry of 'bd' in slots from 'from' on, copied; 1 when found.
static int ft_first_of_bd_from(kr_bridge_rtable_t *table, uint32_t from, uint16_t bd, kr_bridge_rtnode_t *out)
{
    for (uint32_t s = from; table->rt_slots != nullptr && s < table->rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[s];
        kr_ft_slot_read_lock(slot);
        for (kr_bridge_rtnode_t *e = ft_first(slot); e != nullptr; e = e->brt_next) {
            // The copy is made before the unlock, so the caller never holds a pointer into the
            // list.
            if (e->bd == bd) {
                *out = *e;
                kr_ft_slot_read_unlock(slot);
                return 1;
            }
        }
        kr_ft_slot_read_unlock(slot);
    }
    return 0;
}

int bridge_rtnode_first(kr_bridge_rtable_t *table, uint16_t bd, kr_bridge_rtnode_t *out)
{
    return out != nullptr ? ft_first_of_bd_from(table, 0, bd, out) : 0;
}

// Continues from an address, not from a node, so the walk goes on even if the entry given last has
// been removed meanwhile. Addresses descend within a domain: in a slot with addresses ending in
// 09, 05 and 03, the call after 05 gives 03.
int bridge_rtnode_next(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd, kr_bridge_rtnode_t *out)
{
    if (mac == nullptr || out == nullptr || table->rt_slots == nullptr) return 0;
    uint32_t s = bridge_rthash(bd, mac);
    kr_bridge_rtslot_t *slot = &table->rt_slots[s];
    kr_ft_slot_read_lock(slot);
    for (kr_bridge_rtnode_t *e = ft_first(slot); e != nullptr; e = e->brt_next) {
        if (e->bd == bd && bridge_rtnode_addr_cmp(e->brt_addr, mac) < 0) {
            *out = *e;
            kr_ft_slot_read_unlock(slot);
            return 1;
        }
    }
    kr_ft_slot_read_unlock(slot);
    // The rest of the slot held no more of the domain. The slot's lock is released by now, and the
    // search goes on with the next one.
    return ft_first_of_bd_from(table, s + 1, bd, out);
}

// The first entry of the first non-empty slot from 'from' on, copied with its slot.
static int ft_first_slotwise_from(kr_bridge_rtable_t *table, uint32_t from, uint32_t *slot_out,
                                  kr_bridge_rtnode_t *out)
{
    if (table->rt_slots == nullptr) {
        FT_ERR("IFBRIDGE_INTERNAL_ERR %s: slot %d is NULL", __func__, from);
        return 0;
    }
    for (uint32_t s = from; s < table->rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[s];
        kr_ft_slot_read_lock(slot);
        kr_bridge_rtnode_t *e = ft_first(slot);
        if (e != nullptr) {
            *out = *e;
            *slot_out = s;
            kr_ft_slot_read_unlock(slot);
            return 1;
        }
        kr_ft_slot_read_unlock(slot);
    }
    return 0;
}

// Starts a walk over the entries of all domains. The slot number is returned beside the copy, so
// that the caller can report where the entry lies.
int bridge_rtnode_first_slotwise(kr_bridge_rtable_t *table, uint32_t *slot, kr_bridge_rtnode_t *out)
{
    if (slot == nullptr || out == nullptr) return 0;
    return ft_first_slotwise_from(table, 0, slot, out);
}

int bridge_rtnode_next_slotwise(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd, uint32_t *slot_out,
                                kr_bridge_rtnode_t *out)
{
    if (mac == nullptr || slot_out == nullptr || out == nullptr) return 0;
    if (table->rt_slots == nullptr) {
        FT_ERR("IFBRIDGE_INTERNAL_ERR %s: slot %d is NULL", __func__, 0);
        return 0;
    }
    uint32_t s = bridge_rthash(bd, mac);
    kr_bridge_rtslot_t *slot = &table->rt_slots[s];
    kr_ft_slot_read_lock(slot);
    // Looks for the exact entry, unlike bridge_rtnode_next, which compares positions. When the
    // entry is the last of its slot or is not there, the walk continues in the next slot.
    kr_bridge_rtnode_t *e = ft_find_locked(slot, mac, bd);
    if (e != nullptr && e->brt_next != nullptr) {
        *out = *e->brt_next;
        *slot_out = s;
        kr_ft_slot_read_unlock(slot);
        return 1;
    }
    kr_ft_slot_read_unlock(slot);
    return ft_first_slotwise_from(table, s + 1, slot_out, out);
}

// Whether the list position of 'e' comes at or after the position (bd, mac)
// in a slot's order (domain ascending, then MAC descending).
static bool ft_at_or_after(const kr_bridge_rtnode_t *e, uint32_t bd, const uint8_t *mac)
{
    // From position (2, address ending in 05), an entry of domain 3 comes after, one of domain 2
    // ending in 03 comes after, and one of domain 2 ending in 09 comes before. The position itself
    // counts as reached, since a cookie names an entry that is still to be read.
    if (e->bd != bd) return e->bd > bd;
    return bridge_rtnode_addr_cmp(e->brt_addr, mac) <= 0;
}

// Sets the cookie to the first entry of domain 1 or above from 'e' on. The
// caller holds the read lock of the slot of 'e'. false when none is there.
static bool ft_list_cookie_in_slot(const kr_bridge_rtnode_t *e, uint32_t *cookie_bd, uint8_t *cookie_mac)
{
    for (; e != nullptr; e = e->brt_next) {
        if (e->bd != 0) {
            *cookie_bd = e->bd;
            memcpy(cookie_mac, e->brt_addr, 6);
            return true;
        }
    }
    return false;
}

// The same in the slots after 's', each under its own read lock; the caller
// holds no slot lock. false when none is left.
static bool ft_list_cookie_after(kr_bridge_rtable_t *table, uint32_t s, uint32_t *cookie_bd, uint8_t *cookie_mac)
{
    // Only the slot walk is left here, so each slot can be released before the next is locked.
    // Entries may come and go between the stop and the next call; the cookie is a position and
    // stays usable either way.
    for (uint32_t t = s + 1; t < table->rt_nslots; t++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[t];
        kr_ft_slot_read_lock(slot);
        bool found = ft_list_cookie_in_slot(ft_first(slot), cookie_bd, cookie_mac);
        kr_ft_slot_read_unlock(slot);
        if (found) return true;
    }
    return false;
}

// Ends a listing call that stopped in slot 's' before 'e' (null: after the
// slot's last entry): the cookie names the next entry to read. Releases the
// slot's read lock before it looks further, so that one slot lock is held at
// a time. false when the table holds no entry after the stop.
static bool ft_list_stop(kr_bridge_rtable_t *table, kr_bridge_rtslot_t *slot, uint32_t s,
                         const kr_bridge_rtnode_t *e, uint32_t *cookie_bd, uint8_t *cookie_mac)
{
    bool found = ft_list_cookie_in_slot(e, cookie_bd, cookie_mac);
    kr_ft_slot_read_unlock(slot);
    return found || ft_list_cookie_after(table, s, cookie_bd, cookie_mac);
}

// Lists one domain in portions. On entry 'count' is the room in records, on return the number
// written, and 'entries' must hold that room times 'stride' bytes. The first call passes a cookie
// of domain 0 and a zero address; the caller hands the updated cookie back until 'done' is 1. A
// portion may come back with no records and 'done' still 0, when the budget ran out among entries
// of other domains. Missing arguments give 2.
int bridge_rtnode_list(kr_bridge_rtable_t *table, uint16_t bd, uint32_t *cookie_bd, uint8_t *cookie_mac,
                       uint32_t *count, uint8_t *entries, uint32_t stride, uint8_t *done)
{
    if (cookie_bd == nullptr || cookie_mac == nullptr || count == nullptr || entries == nullptr ||
        done == nullptr || table->rt_slots == nullptr) {
        return 2;
    }
    *done = 0;
    uint32_t room = *count;
    uint32_t n = 0;
    if (room == 0) return 0;
    static const uint8_t zero[6] = {0, 0, 0, 0, 0, 0};
    bool empty = *cookie_bd == 0 && memcmp(cookie_mac, zero, 6) == 0;
    // A cookie with a domain out of range is hashed as domain 0, because bridge_rthash would raise
    // an assertion on it.
    uint32_t start = empty ? 0 : bridge_rthash((uint16_t)(*cookie_bd < KR_MAX_HWBDS ? *cookie_bd : 0), cookie_mac);
    FT_TRACE("HWBD: %d Cookie MAC: " MAC_FMT2 " Cookie hwbd: %d ", bd, MAC_ARGS(cookie_mac), *cookie_bd);
    uint32_t visited = 0;
    uint32_t pos_bd = *cookie_bd;
    uint8_t pos_mac[6];
    memcpy(pos_mac, cookie_mac, 6);
    for (uint32_t s = start; s < table->rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[s];
        kr_ft_slot_read_lock(slot);
        for (kr_bridge_rtnode_t *e = ft_first(slot); e != nullptr; e = e->brt_next) {
            // Entries before the cookie's position were read by an earlier call. This concerns the
            // first slot alone, and as it compares positions it also works when the entry named by
            // the cookie has been removed.
            if (s == start && !empty && !ft_at_or_after(e, pos_bd, pos_mac)) continue;
            // The test comes before the entry is read. With room for 2 and matching entries A, B
            // and C, A and B are written and the cookie names C, so the next call begins there and
            // nothing is listed twice.
            if (n == room) {
                // Full: the cookie names this entry, the next to read.
                bool more = ft_list_stop(table, slot, s, e, cookie_bd, cookie_mac);
                *count = n;
                if (!more) *done = 1;
                return 0;
            }
            if (e->bd == bd) {
                // The product is formed as size_t, so a large stride does not overflow 32 bits.
                kr_copy_rtnode_to_fte_rec(entries + (size_t)n * stride, e);
                n++;
            }
            // Entries of the first slot are not counted, because the left side of the condition
            // ends the test. A call therefore gets through its first slot even when that slot
            // holds more than the budget, and each call moves the listing forward.
            if (s != start && ++visited > KR_FT_LIST_BUDGET) {
                FT_TRACE("%s Reached Max processed per cycle[%d]", __func__, visited);
                // This entry has been handled already, so the cookie is taken from the one behind
                // it.
                bool more = ft_list_stop(table, slot, s, e->brt_next, cookie_bd, cookie_mac);
                FT_TRACE("Cookie MAC: " MAC_FMT2 " Cookie hwbd: %d ", MAC_ARGS(cookie_mac), *cookie_bd);
                *count = n;
                if (!more) *done = 1;
                return 0;
            }
        }
        kr_ft_slot_read_unlock(slot);
    }
    FT_TRACE("Complete walk of the L2 table for hwbd %d is done ", bd);
    *done = 1;
    *count = n;
    return 0;
}

// ---- Learning ------------------------------------------------------------------------------------

// Whether the domain of a new address learned from a frame is no longer in
// use. The frame path checks the domain before it learns, but the domain can
// be destroyed between that check and the learn. The destruction clears
// in_use first and then flushes the domain slot by slot under each slot's
// write lock, so a learner that looks at in_use under the slot's write lock
// either runs before the flush reaches its slot (the flush then removes what
// it made) or sees in_use 0 and makes nothing. Without this a domain made
// later with the same number would inherit the entry. The caller holds the
// slot's write lock.
static bool ft_domain_gone_locked(const kr_bd_t *rec) { return !kr_bd_is_live(rec); }

// Marks the slot of (bd, mac) for the export of local addresses.
static void ft_mark_macd_slot(uint16_t bd, const uint8_t *mac)
{
    uint32_t s = bridge_rthash(bd, mac);
    if (bridge_vxlan_macd_flags != nullptr && s < KR_BD_MACD_FLAGS_SIZE) {
        // One flag stands for a whole slot, so addresses with the same hash share it. The word is
        // only ever set here, and setting it again does no harm.
        kr_word_set(bridge_vxlan_macd_flags[s], 1);
        FT_TRACE("%s, Setting the VXLAN MAC Hash %d flag to inform DPA", __func__, s);
    }
}

// The rare turns of a learn, out of line so that the common one (a known
// address refreshed, or a new one linked) keeps its values in registers.
// Each names the learn in its messages as the learn itself does.
static constexpr const char *FT_LEARN_FN = "bridge_rtupdate_with_ip";

// A software-installed entry learned on a virtual port becomes a local one;
// true when the port's own address is not to be learned and the entry went.
[[gnu::noinline, gnu::cold]] static bool ft_learn_over_swinstall(kr_bridge_rtable_t *table, kr_bridge_rtnode_t *e,
                                                                const uint8_t *mac, uint32_t ltl, uint32_t own,
                                                                uint16_t bd)
{
    FT_TRACE("Updating SWMAC entry " MAC_FMT2 " ltl %d flags 0x%04x macflags 0x%04x bd %d\n for  LOCAL Mac",
             MAC_ARGS(mac), e->brt_ltl, e->brt_flags, e->brt_macflags, bd);
    // What the software installed no longer applies, so the entry goes on as a plain one and the
    // rest of the learn sets its port and flags anew.
    e->brt_flags = 0;
    if (own != 0) {
        if ((e->brt_macflags & IFBMF_VNIC) == 0) {
            e->brt_macflags |= IFBMF_VNIC;
            kr_ft_incr_vnic_l2_entries(table);   // the mark and the count go together
        }
        uint32_t disabled = 0;
        if (kr_l2_port_automac_disabled(ltl, &disabled) != 0) {
            FT_DETAIL("kr_get_port_automac_learning_disable call failed for ltl %u", ltl);
        } else if (disabled != 0) {
            FT_TRACE("vnic static mac learning skipped for ltl %u", ltl);
            FT_TRACE("Deleting the old sw install entry");
            // The entry is freed here, so after a true the caller must leave without touching it.
            bridge_rtnode_destroy(table, e);
            return true;
        }
    }
    return false;
}

[[gnu::noinline, gnu::cold]] static int ft_learn_no_space(const uint8_t *mac, uint16_t bd)
{
    FT_TRACE("No space for MAC  " MAC_FMT " bd %d", MAC_ARGS(mac), bd);
    kr_sched_count(KR_STAT_UPD_NO_SPACE);
    return 28;
}

[[gnu::noinline, gnu::cold]] static int ft_learn_no_node(const uint8_t *mac, uint16_t bd)
{
    FT_TRACE("Node Alloc failed for MAC " MAC_FMT " bd %d", MAC_ARGS(mac), bd);
    kr_sched_count(KR_STAT_UPD_NO_ALLOC);
    return 12;
}

// A virtual port's own address is marked; true when the port does not learn
// it (the node is then freed).
[[gnu::noinline, gnu::cold]] static bool ft_learn_own_skipped(kr_bridge_rtnode_t *e, uint32_t ltl)
{
    // Set before the entry is linked, because the space check and the VNIC count in
    // ft_link_at_locked look at it. The entry is not counted yet, so the counter needs no change
    // here, unlike in ft_learn_over_swinstall.
    e->brt_macflags |= IFBMF_VNIC;
    uint32_t disabled = 0;
    if (kr_l2_port_automac_disabled(ltl, &disabled) != 0) {
        FT_ERR("IFBRIDGE_INTERNAL_ERR %s: kr_get_port_automac_learning_disable call failed for ltl %u", FT_LEARN_FN,
               ltl);
    } else if (disabled != 0) {
        FT_TRACE("vnic static mac learning skipped for ltl %u", ltl);
        kr_rtnode_free(e);
        return true;
    }
    return false;
}

[[gnu::noinline, gnu::cold]] static void ft_learn_macdistr_note(const uint8_t *mac, uint32_t ltl, const kr_bd_t *rec)
{
    char port[16];
    uint32_t gltl = 0;
    kr_l2_port_gltl(ltl, &gltl);
    // The port's number is in bits 4 to 23, counted from 0, while the names count from 1: a value
    // of 0x40 holds 4 and prints Veth5.
    snprintf(port, sizeof port, "Veth%d", (int)(((gltl >> 4) & 0xFFFFF) + 1));
    kr_datapath_syslog_print(1, "MAC_DISTRIBUTION",
                             "Dynamic MAC " MAC_FMT2 " learnt on %s for  BD %s. Mac distribution is not "
                             "supported for dynamic MACs.\n",
                             MAC_ARGS(mac), port, rec->name);
    FT_ERR("VXLAN_INFO_MSG Dynamic MAC " MAC_FMT2 " learnt on %s for BD %s. Mac distribution is not "
           "supported for dynamic MACs.",
           MAC_ARGS(mac), port, rec->name);
}

[[gnu::noinline, gnu::cold]] static int ft_learn_not_inserted(kr_bridge_rtnode_t *e, const uint8_t *mac, uint16_t bd,
                                                             int rc)
{
    FT_TRACE("Insert failed for MAC " MAC_FMT " bd %d", MAC_ARGS(mac), bd);
    // The node was never linked, so it goes back to the pool directly and no count changes.
    kr_rtnode_free(e);
    kr_sched_count(KR_STAT_UPD_NO_INSERT);
    return rc;
}

// A secure entry moves only between uplinks and port channels, or from none
// to one: 1 when the learn is refused, else 0 (the entry on 'ltl' when it
// came from the network).
[[gnu::noinline, gnu::cold]] static int ft_learn_secure(kr_bridge_rtnode_t *e, const uint8_t *mac, uint32_t ltl,
                                                       uint32_t E)
{
    if (ft_is_uplink_or_pc(ltl)) {
        // An address secured on a local port and heard from the network is refused: following it
        // would send the port's traffic out of the host.
        if (kr_ltl_is_virt(E)) {
            FT_TRACE("Local Secure MAC " MAC_FMT " LTL(%d) not being learnt on Uplink LTL (%d)", MAC_ARGS(mac), E, ltl);
            return 1;
        }
        e->brt_ltl = ltl;
    } else if (kr_ltl_is_virt(ltl)) {
        if (E == 0 || ft_is_uplink_or_pc(E)) {
            FT_TRACE("Remote Secure MAC " MAC_FMT " LTL(%d) not being learnt on local Virtual LTL (%d)", MAC_ARGS(mac),
                     E, ltl);
            return 1;
        }
        if (kr_ltl_is_virt(E)) {
            FT_TRACE("Local Secure MAC " MAC_FMT " LTL(%d) not being learnt on another local virtual LTL (%d)",
                     MAC_ARGS(mac), E, ltl);
            return 1;
        }
    }
    return 0;
}

// The virtual port whose own address 'mac' is (the MAC its VM's vNIC was
// attached with), 0 when none.
static uint32_t ft_mac_owner(const uint8_t *mac)
{
    // Goes through the virtual ports one by one. Only addresses of service nodes get this far, so
    // ordinary frames do not pay for it.
    for (uint32_t l = KR_LTL_VIRT_FIRST; l <= KR_LTL_VIRT_LAST; l++) {
        const kr_port_entry_t *p = kr_get_valid_port_entry(l);
        if (p != nullptr && memcmp(p->mac, mac, 6) == 0) return l;
    }
    return 0;
}

// A service node's MAC (a layer-3 node's next hop's too), while the node is
// up, is not learnt on a virtual port that is not the node's: the node's
// control frames are told by the port its MAC is on, and one frame from a
// spoofer would move it there. The node's port is the one whose own address
// the MAC is (its vNIC's); it learns the MAC, and no other virtual port
// takes it, whether an entry holds it or not (aged, flushed). The MAC of a
// node that no port owns (one behind the uplink) stays where its entry is.
// Moves between network ports (a failover upstream) are left as they were.
// The caller learns on virtual port 'ltl' without 'own'; E is the entry's
// LTL (0: none), not 'ltl'.
[[gnu::noinline, gnu::cold]] static bool ft_learn_node_mac_refused(const uint8_t *mac, uint32_t E, uint32_t ltl,
                                                                  uint16_t bd)
{
    if (!kr_l2_is_service_node_mac(bd, mac)) return false;
    const uint32_t owner = ft_mac_owner(mac);
    // Two cases may learn: the frame came in on the owner's port, or the address has neither an
    // entry nor an owner. An entry on an uplink without an owner, for example, is refused to a
    // virtual port and stays where it is.
    if (owner == ltl || (E == 0 && owner == 0)) return false;
    FT_TRACE("Service node MAC " MAC_FMT " LTL(%d) not being learnt on virtual LTL (%d)", MAC_ARGS(mac),
             E != 0 ? E : owner, ltl);
    return true;
}

[[gnu::noinline, gnu::cold]] static void ft_learn_pvlan_warning(const uint8_t *mac)
{
    FT_ERR("IFBRIDGE_PVLAN_ERR %s: Non-Static PVLAN MAC entry -- " MAC_FMT2, FT_LEARN_FN, MAC_ARGS(mac));
    if (kr_word_dec_floor(kr_pvlan_syslog_mac_error) > 0) {
        kr_datapath_syslog_print(3, "PVLAN-RIX", "Non-Static PVLAN MAC entry -- " MAC_FMT2 ", please shut/no shut the Veth",
                                 MAC_ARGS(mac));
    }
}

[[gnu::noinline, gnu::cold]] static void ft_learn_trace(const uint8_t *mac, const kr_bridge_rtnode_t *e)
{
    FT_TRACE("MAC entry " MAC_FMT2 " ltl %d flags 0x%08x svlan %d remote IP 0x%x", MAC_ARGS(mac), e->brt_ltl,
             e->brt_flags, e->brt_svlan, e->brt_remote_ip);
}

// The learn itself. 'port' is the valid entry of 'ltl' when the caller has
// it (the frame path), null to read it here.
[[gnu::always_inline]] static inline int ft_update(kr_bridge_rtable_t *table, const uint8_t *mac, uint32_t set,
                                                   uint8_t flags, uint32_t ltl, uint32_t *svlan, uint32_t own,
                                                   uint16_t bd, uint32_t ip, const kr_port_entry_t *port)
{
    if (mac == nullptr) return 0;
    if (table->rt_slots == nullptr) {
        FT_ERR("IFBRIDGE_INTERNAL_ERR %s: No memory assigned for slot no. %d", FT_LEARN_FN, 0);
        return 0;
    }
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) {
        FT_DETAIL("bd pointer NULL for bd %d", bd);
        return 0;
    }
    // The address and the domain have been checked above, so the hash is taken without the checks
    // of ft_slot.
    kr_bridge_rtslot_t *slot = &table->rt_slots[ft_rthash(bd, mac)];
    // The write lock is taken even for a plain refresh, since the time stamp is written. Holding
    // it from the search to the link also keeps 'place' valid, so a new entry needs no second
    // search.
    kr_ft_slot_write_lock(slot);
    kr_bridge_rtnode_t *place = nullptr;   // where a new entry goes
    kr_bridge_rtnode_t *e = ft_find_pos_locked(slot, mac, bd, &place);
    // Tells whether this learn altered the entry. A plain refresh leaves it false, and so the slot
    // is not marked for export with each frame.
    bool changed = false;
    kr_bd_t *rec = &kr_bd_table[bd];
    int rc = 0;
    if (e != nullptr) {
        if ((e->brt_flags & IFBAF_SWINSTALL) != 0 && kr_ltl_is_virt(ltl)) [[unlikely]] {
            changed = true;
            if (ft_learn_over_swinstall(table, e, mac, ltl, own, bd)) goto out;
        }
    } else {
        if (ft_domain_gone_locked(rec)) [[unlikely]]
            goto out;
        if (set == 0 && own == 0 && kr_ltl_is_virt(ltl) && ft_learn_node_mac_refused(mac, 0, ltl, bd)) [[unlikely]] {
            // 1 says that the address was refused on this port, as further down; nothing was
            // allocated yet.
            rc = 1;
            goto out;
        }
        if (kr_word_get(rec->ft_entry_count) >= kr_word_get(rec->ft_entry_max)) [[unlikely]] {
            rc = ft_learn_no_space(mac, bd);
            goto out;
        }
        FT_TRACE("Lookup failed Inserting new node");
        e = ft_node_alloc();
        if (e == nullptr) [[unlikely]] {
            rc = ft_learn_no_node(mac, bd);
            goto out;
        }
        memcpy(e->brt_addr, mac, 6);
        e->bd = bd;
        if (kr_ltl_is_virt(ltl)) {
            if (own != 0) {
                // The own-address mark decides which limit applies, so this comes before the space
                // check. When it answers true the node is freed already, and the learn ends with
                // 0.
                if (ft_learn_own_skipped(e, ltl)) goto out;
            } else if (ft_is_macdistr_segment(rec)) [[unlikely]] {
                ft_learn_macdistr_note(mac, ltl, rec);
            }
        }
        // The domain and its count were checked above under this slot's lock.
        if (!ft_space_left(table, e)) [[unlikely]] {
            rc = ft_learn_not_inserted(e, mac, bd, ft_refuse_no_space());
            goto out;
        }
        FT_TRACE("Adding rtnode MAC " MAC_FMT " bd %d", MAC_ARGS(e->brt_addr), bd);
        // The new entry still has LTL 0. The code below gives it its port as it does for a known
        // entry, before the lock is released.
        ft_link_at_locked(table, slot, e, bd, place);
        changed = true;
    }
    {
        // The variables live in a block of their own because C++ does not allow a goto to jump
        // over an initialisation into the same scope, and the jumps above to 'out' would do that.
        // A new initialised variable belongs in here or before the first jump.
        uint32_t mode = 0;
        if (port != nullptr) {
            // The frame path hands over the port entry it already holds, which spares a second
            // search for the port. Others pass null, and the mode is read by LTL.
            mode = kr_port_mode_view(ltl, port);
        } else {
            rc = kr_l2_port_mode(ltl, &mode);
            if (rc != 0) [[unlikely]] {
                FT_TRACE("%s: Failed getting port_mode for ltl %d", FT_LEARN_FN, ltl);
                goto out;
            }
        }
        if (kr_ltl_is_virt(ltl) && mode == KR_L2_PORT_MODE_ACCESS) {
            // An address on a local access port is reached directly, so a remote IP left from the
            // time it was behind a tunnel must go.
            if (e->brt_remote_ip != 0) {
                FT_TRACE("%s: Setting remote IP to 0 for local access port LTL %d", FT_LEARN_FN, ltl);
                e->brt_remote_ip = 0;
                changed = true;
            }
        } else if (ip != 0 && (e->brt_macflags & IFBMF_OWN_ADDR) == 0 && e->brt_remote_ip != ip) {
            FT_TRACE("%s: Setting remote IP to 0x%x", FT_LEARN_FN, ip);
            e->brt_remote_ip = ip;
            changed = true;
        }
        // An own address never keeps a remote IP, whatever the port's mode. IFBMF_OWN_ADDR covers
        // entries marked by an earlier learn, and 'own' covers this one, whose mark is set further
        // down.
        if (((e->brt_macflags & IFBMF_OWN_ADDR) != 0 || own != 0) && e->brt_remote_ip != 0) {
            FT_TRACE("%s: Set remote IP to 0.0.0.0 for local learns!", FT_LEARN_FN);
            e->brt_remote_ip = 0;
            changed = true;
        }
        // The port before this learn. The decisions below compare against it while e->brt_ltl may
        // already change.
        uint32_t E = e->brt_ltl;
        // Compared for equality: only an entry that is exactly static and drop with no port is
        // left alone, so that traffic cannot give a configured drop entry a port.
        if (E == 0 && e->brt_flags == (IFBAF_STATIC | IFBAF_DROP)) {
            rc = 1;
            goto out;
        }
        if (E != ltl && set == 0 && own == 0 && kr_ltl_is_virt(ltl) && ft_learn_node_mac_refused(mac, E, ltl, bd))
            [[unlikely]] {
            rc = 1;
            goto out;
        }
        // The clock is read only for an entry whose time is compared or stamped.
        uint32_t now = 0;
        bool have_now = false;
        if ((e->brt_flags & IFBAF_SECURE) != 0) [[unlikely]] {
            rc = ft_learn_secure(e, mac, ltl, E);
            if (rc != 0) goto out;
        } else if (ft_is_uplink_or_pc(ltl) && E != 0 && ft_is_local(E)) {
            // The address is known on a local port but came in from the network, as a frame of our
            // own does when it is sent back to us. Without IFBAF_MOVE the entry stays where it is
            // and the learn answers 1.
            if ((flags & IFBAF_MOVE) == 0) {
                rc = 1;
                goto out;
            }
            now = ft_learn_now();
            have_now = true;
            // Even a permitted move waits until the clock differs from the entry's last stamp. An
            // address seen locally at 500 stays local for a frame from the uplink at 500 and moves
            // for one at 501.
            if (e->brt_seen != now) e->brt_ltl = ltl;
        } else if (E != ltl) {
            e->brt_ltl = ltl;
            changed = true;
        }
        // Static and software-installed learns are not stamped, as aging passes over such entries.
        // The time read above is used again, so one learn works with one time.
        if ((flags & (IFBAF_STATIC | IFBAF_SWINSTALL)) == 0) e->brt_seen = have_now ? now : ft_learn_now();
        // Three ways with the flags: an own address adds them to what is there, 'set' replaces
        // them, and a plain learn leaves them alone, so that ordinary traffic cannot strip
        // IFBAF_STATIC or IFBAF_SECURE from a configured entry.
        if (own != 0) {
            e->brt_macflags |= IFBMF_OWN_ADDR;
            e->brt_flags |= flags;
            // The check looks only at PVLAN learns: skip the call for the others.
            if ((flags & IFBAF_PVLAN) != 0) kr_pvlan_brt_sanity_check(e, flags, "L2");
        } else if (set != 0) {
            e->brt_flags = flags;
            if ((flags & IFBAF_PVLAN) != 0) kr_pvlan_brt_sanity_check(e, flags, "L2 SET");
        }
        uint8_t f = e->brt_flags;
        if ((f & IFBAF_PVLAN) != 0 && (f & (IFBAF_STATIC | IFBAF_SWINSTALL | IFBAF_SECURE)) == 0) [[unlikely]]
            ft_learn_pvlan_warning(mac);
        // 'svlan' works in both directions. With 'set' and IFBAF_PVLAN the caller's value is
        // stored in the entry; otherwise the entry's value is handed back to the caller. The
        // caller must therefore pass a variable that may be overwritten.
        if (set != 0 && (flags & IFBAF_PVLAN) != 0) {
            if (svlan != nullptr) {
                e->brt_svlan = *svlan;
                FT_TRACE("Update brt_svlan to %d", e->brt_svlan);
            } else {
                FT_ERR("IFBRIDGE_PVLAN_WARN %s: IFBAF_PVLAN svlan == NULL", FT_LEARN_FN);
            }
        } else {
            uint32_t cur = e->brt_ltl;
            // An entry without a port or on a network port takes the learned port. One on a local
            // port keeps what was decided above, which includes a move that was put off.
            if (cur == 0 || kr_ltl_is_phys(cur) || cur >= KR_LTL_PC_FIRST) e->brt_ltl = ltl;
            if (svlan != nullptr) {
                *svlan = e->brt_svlan;
                if ((e->brt_flags & IFBAF_PVLAN) != 0 && e->brt_svlan == 0) {
                    FT_ERR("IFBRIDGE_INTERNAL_ERR %s: IFBAF_PVLAN but brt_svlan == 0", FT_LEARN_FN);
                }
            }
        }
        if ((kr_debug_print_if_bridge_rt & KR_LVL_DEBUG) != 0) [[unlikely]]
            ft_learn_trace(mac, e);
        // Exported are local addresses that are meant to last: static ones, and a port's own
        // address under port security. A dynamic address in such a domain is not exported, and an
        // address installed by software did not originate here.
        if (changed && kr_ltl_is_virt(e->brt_ltl) && ft_is_macdistr_segment(rec) &&
            (e->brt_flags & IFBAF_SWINSTALL) == 0 &&
            ((e->brt_flags & IFBAF_STATIC) != 0 || kr_is_psec_nailed_veth_mac(e))) {
            ft_mark_macd_slot(bd, mac);
        }
    }
out:
    // The one way out after the lock is taken. Any new early end of the learn has to set rc and
    // jump here and not return, or the slot would stay locked.
    kr_ft_slot_write_unlock(slot);
    return rc;
}

// The general form, which reads the port's mode by LTL. 'set' replaces the entry's flags, 'own'
// marks the address as the port's own, and an 'ip' of 0 leaves a remote IP as it is.
int bridge_rtupdate_with_ip(kr_bridge_rtable_t *table, const uint8_t *mac, uint32_t set, uint8_t flags,
                            uint32_t ltl, uint32_t *svlan, uint32_t own, uint16_t bd, uint32_t ip)
{
    return ft_update(table, mac, set, flags, ltl, svlan, own, bd, ip, nullptr);
}

// The form for the frame path, on the one table 'ft'. 'port' must be the valid entry of 'ltl', as
// its mode is taken from there. IFBAF_STATIC in the flags is what tells that the source address is
// the port's own.
int bridge_rtupdate_frame(const uint8_t *mac, uint8_t flags, uint32_t ltl, const kr_port_entry_t *port,
                          uint32_t *svlan, uint16_t bd)
{
    return ft_update(&ft, mac, 0, flags, ltl, svlan, (flags & IFBAF_STATIC) != 0 ? 1 : 0, bd, 0, port);
}

// Learning on a port with port security. 0 means that the address is secured on this port and the
// frame fits; 2 asks the caller to report it, as a new address or one that turned up on another
// port; 1 refuses it without a report. A failed insertion passes on its own code, for instance 28.
int kr_secure_mac_update(kr_bridge_rtable_t *table, const uint8_t *mac, uint32_t ltl, uint32_t *svlan, uint16_t bd)
{
    if (mac == nullptr || table->rt_slots == nullptr) return 1;
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) {
        FT_ERR("IFBRIDGE_NULL_PTR bd pointer NULL for bd %d", bd);
        return 1;
    }
    // The clock and the port's settings are read before the slot is locked, which keeps those
    // calls out of the time the lock is held.
    uint32_t now = ft_learn_now();
    uint8_t psec = 0;
    kr_l2_portsec_flags(ltl, &psec);
    uint32_t timeout = 0;
    kr_l2_secure_port_timeout(ltl, &timeout);
    bool stopped = (psec & KR_L2_PSEC_STOP_LEARN) != 0;
    kr_bridge_rtslot_t *slot = &table->rt_slots[ft_rthash(bd, mac)];
    kr_ft_slot_write_lock(slot);
    kr_bridge_rtnode_t *e = ft_find_locked(slot, mac, bd);
    int rc;
    if (e != nullptr) {
        uint8_t f = e->brt_flags;
        // The port takes no further addresses, so an entry that never became secure is removed,
        // also one that was waiting for an answer.
        if (stopped && (f & IFBAF_SECURE) == 0) {
            bridge_rtnode_destroy(table, e);
            rc = 1;
        } else if ((f & IFBAF_PENDING) != 0) {
            // Limits the reports for an address that is waiting: frames within KR_FT_PENDING_AGE
            // of the last report get 1, and the first one after it reports again and restarts the
            // time. With an age of 5 and a report at 100, a frame at 105 is held back and one at
            // 106 is reported.
            if (now > e->brt_seen + KR_FT_PENDING_AGE) {
                e->brt_seen = now;
                rc = 2;
            } else {
                rc = 1;
            }
        } else if ((f & IFBAF_DROP) != 0) {
            rc = 1;
        } else if ((f & IFBAF_SECURE) != 0 && e->brt_ltl != ltl) {
            if (stopped) {
                rc = 1;
            } else {
                FT_TRACE(" MAC Move : ");
                FT_TRACE("MAC (" MAC_FMT ") coming in LTL %d, but already secured on LTL %d", MAC_ARGS(mac), ltl,
                         e->brt_ltl);
                // The entry is not changed. The address stays secured on its old port, and the
                // caller has to decide what the move means.
                rc = 2;
            }
        } else if ((f & IFBAF_SECURE) != 0) {
            // Only inactivity aging restarts with traffic. Under absolute aging the stamp stays at
            // the time of securing, so the address expires even while it is in use.
            if ((f & (IFBAF_STATIC | IFBAF_SWINSTALL)) == 0 && timeout != 0 &&
                (psec & KR_L2_PSEC_AGE_INACTIVITY) != 0) {
                e->brt_seen = now;
            }
            if ((f & IFBAF_PVLAN) != 0 && svlan != nullptr) {
                *svlan = e->brt_svlan;
                if (*svlan == 0) FT_ERR("IFBRIDGE_PVLAN_WARN %s: PVLAN MAC with no svlan", __func__);
            }
            rc = 0;
        } else {
            if ((f & IFBAF_PVLAN) != 0) e->brt_ltl = ltl;
            // An entry that is just static loses that flag when it starts to wait. Aging looks at
            // IFBAF_STATIC first and would otherwise never remove the entry if no answer came.
            // Other entries keep their flags beside IFBAF_PENDING.
            if (f == IFBAF_STATIC) e->brt_flags = IFBAF_PENDING;
            else e->brt_flags |= IFBAF_PENDING;
            e->brt_seen = now;
            rc = 2;
        }
        kr_ft_slot_write_unlock(slot);
        return rc;
    }
    kr_bd_t *rec = &kr_bd_table[bd];
    // The caller found the domain in use before it came here; a destruction
    // since then has flushed this slot or will, so a new entry must not be
    // made (see ft_domain_gone_locked).
    if (ft_domain_gone_locked(rec)) {
        kr_ft_slot_write_unlock(slot);
        return 1;
    }
    if (kr_word_get(rec->ft_entry_count) >= kr_word_get(rec->ft_entry_max)) {
        kr_sched_count(KR_STAT_UPD_NO_SPACE);
        kr_ft_slot_write_unlock(slot);
        return 1;
    }
    if (stopped) {
        kr_ft_slot_write_unlock(slot);
        return 1;
    }
    e = kr_rtnode_alloc();
    if (e == nullptr) {
        kr_ft_slot_write_unlock(slot);
        return 1;
    }
    memcpy(e->brt_addr, mac, 6);
    e->brt_ltl = ltl;
    e->bd = bd;
    rc = ft_insert_locked(table, slot, e, bd);
    if (rc != 0) {
        kr_rtnode_free(e);
        kr_ft_slot_write_unlock(slot);
        return rc;
    }
    // Still under the lock under which the entry was linked, so nobody can see it without the
    // pending mark and take it for an ordinary one. The stamp is the start of the pending time.
    e->brt_flags |= IFBAF_PENDING;
    e->brt_seen = now;
    kr_ft_slot_write_unlock(slot);
    return 2;
}

// ---- Aging -----------------------------------------------------------------------------------------

// The judgement of one entry by an aging pass: true when it goes. 'psec' and
// 'timeout' receive the port's values of a secure entry.
static bool ft_age_entry(kr_bridge_rtnode_t *e, uint32_t now, uint32_t aging, bool full, uint8_t *psec,
                         uint32_t *timeout)
{
    // The order of the tests matters: static and software-installed entries stay whatever else
    // they carry, and a pending entry is judged by the short pending time before its other flags
    // count.
    uint8_t f = e->brt_flags;
    if ((f & (IFBAF_STATIC | IFBAF_SWINSTALL)) != 0) return false;
    if ((f & IFBAF_PENDING) != 0) return now > e->brt_seen + KR_FT_PENDING_AGE;
    if ((f & IFBAF_SECURE) != 0) {
        // A port whose values cannot be read keeps its entries: nothing says
        // they have expired.
        *timeout = 0;
        *psec = 0;
        kr_l2_secure_port_timeout(e->brt_ltl, timeout);
        kr_l2_portsec_flags(e->brt_ltl, psec);
        uint32_t t = *timeout;
        uint8_t p = *psec;
        // A secure entry stays when its port has no timeout, does not age or has no aging type
        // set. Otherwise it expires as soon as the timeout is reached: with a stamp of 100 and a
        // timeout of 60 it is kept at 159 and due at 160.
        if (t == 0 || (p & KR_L2_PSEC_AGE_NONE) != 0 ||
            (p & (KR_L2_PSEC_AGE_ABSOLUTE | KR_L2_PSEC_AGE_INACTIVITY)) == 0 || now < e->brt_seen + t) {
            return false;
        }
        if (full) return true;
        // An ordinary pass does not remove an expired secure entry itself but reports it and
        // leaves it in the table. Until something removes it or renews its stamp, later passes
        // report it again. Full and emergency passes remove it without a report.
        kr_send_smac_aged_notfn(e, e->bd);
        return false;
    }
    return now > e->brt_seen + aging;
}

// One aging pass. A full pass covers the whole table; an ordinary one looks at about
// KR_FT_AGE_BUDGET entries and leaves the place in rt_cursor, so that the time spent in one call
// stays bounded and the table is covered over several calls.
void bridge_rtage(kr_bridge_rtable_t *table, uint16_t full)
{
    if (table->rt_slots == nullptr) return;
    uint32_t aging = kr_word_get(kr_global_aging_counter);
    uint32_t now = ft_now();
    uint32_t cursor = kr_word_get(table->rt_cursor);
    // The cursor names the last slot a pass came to. At the last slot of the table the walk was
    // complete, so the next pass starts over at 0.
    if (full != 0 || cursor >= table->rt_nslots - 1) cursor = 0;
    kr_word_set(table->rt_cursor, cursor);
    FT_TRACE("Starting aging with slot %d", cursor);
    uint32_t start = cursor;
    uint32_t visited = 0;
    uint32_t removed = 0;
    uint8_t psec = 0;
    uint32_t timeout = 0;
    bool stopped = false;
    for (uint32_t s = start; s < table->rt_nslots && !stopped; s++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[s];
        kr_ft_slot_write_lock(slot);
        kr_bridge_rtnode_t *e = ft_first(slot);
        while (e != nullptr) {
            kr_bridge_rtnode_t *next = e->brt_next;
            visited++;
            // A pass always finishes its first slot, so that a slot holding
            // more than the budget cannot stop aging for good.
            if (full == 0 && visited > KR_FT_AGE_BUDGET && s != start) {
                // The entry that goes over the budget has not been judged. Its slot becomes the
                // cursor, and the next pass starts with that slot and finishes it.
                stopped = true;
                break;
            }
            if (ft_age_entry(e, now, aging, full != 0, &psec, &timeout)) {
                bridge_rtnode_destroy(table, e);
                removed++;
            }
            e = next;
        }
        // Written for the slot where the walk broke off as well. If a pass stops in slot 400, the
        // next begins at 400 and goes through it completely, including the entries that were
        // judged already.
        kr_word_set(table->rt_cursor, s);
        kr_ft_slot_write_unlock(slot);
    }
    FT_TRACE("Entries Aged = %d,last slot = %d", removed, kr_word_get(table->rt_cursor));
    if (removed > 0) kr_word_add(kr_ft_aging_stats.entries_aged, removed);
    else FT_TRACE("Unable to age any entry");
}

// Restarts the aging of the secure, non-static entries of one port in one domain. A changed
// timeout then counts from now and not from the old stamps, which could make the addresses expire
// at once. A null 'ltl' changes nothing.
int kr_bridge_change_expiration_time(kr_bridge_rtable_t *table, uint16_t bd, const uint32_t *ltl)
{
    if (ltl == nullptr || table->rt_slots == nullptr) return 0;
    uint32_t now = ft_now();
    for (uint32_t s = 0; s < table->rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[s];
        kr_ft_slot_write_lock(slot);
        for (kr_bridge_rtnode_t *e = ft_first(slot); e != nullptr; e = e->brt_next) {
            if (e->bd == bd && e->brt_ltl == *ltl && (e->brt_flags & IFBAF_SECURE) != 0 &&
                (e->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL)) == 0) {
                e->brt_seen = now;
            }
        }
        kr_ft_slot_write_unlock(slot);
    }
    return 0;
}

// One pass of emergency aging with 'now' as the time; the entries removed.
static uint32_t ft_emergency_pass(kr_bridge_rtable_t *table, uint32_t now, uint32_t aging)
{
    // Takes the whole table without a budget, one slot lock at a time. Passing true for 'full'
    // means that expired secure entries are removed here and not just reported.
    uint32_t removed = 0;
    uint8_t psec = 0;
    uint32_t timeout = 0;
    for (uint32_t s = 0; s < table->rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &table->rt_slots[s];
        kr_ft_slot_write_lock(slot);
        kr_bridge_rtnode_t *e = ft_first(slot);
        while (e != nullptr) {
            kr_bridge_rtnode_t *next = e->brt_next;
            if (ft_age_entry(e, now, aging, true, &psec, &timeout)) {
                bridge_rtnode_destroy(table, e);
                removed++;
            }
            e = next;
        }
        kr_ft_slot_write_unlock(slot);
    }
    return removed;
}

// Called to win room at once, outside the ordinary aging passes. 0 means that at least one entry
// was removed, so another try at an insertion may succeed; 1 means that nothing was won.
int kr_emergency_aging(kr_bridge_rtable_t *table)
{
    if (table->rt_slots == nullptr) return 1;
    kr_word_add(kr_ft_aging_stats.emergency_runs, 1);
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    kr_word_set(kr_ft_aging_stats.last_emergency_sec, sec);
    // The platform gives the fraction of the second in microseconds: 250000 is stored as 250.
    kr_word_set(kr_ft_aging_stats.last_emergency_msec, usec / 1000);
    uint32_t aging = kr_word_get(kr_global_aging_counter);
    uint32_t now = ft_now();
    uint32_t removed = ft_emergency_pass(table, now, aging);
    if (removed == 0) {
        now /= 2;
        if (now != 0) removed = ft_emergency_pass(table, now, aging);
    }
    if (removed > 0) {
        // Counted in the same total as the ordinary passes; emergency_runs and emergency_failures
        // tell how often this path ran and how often it gained nothing.
        kr_word_add(kr_ft_aging_stats.entries_aged, removed);
        return 0;
    }
    FT_ERR("IFBRIDGE_AGING_ERR %s: Unable to age any entry. Emergency aging failed", __func__);
    kr_datapath_syslog_print(1, "if_bridge_rt", "%s: ALERT : Emergency aging failed. Possible DOS attack ",
                             __func__);
    kr_word_add(kr_ft_aging_stats.emergency_failures, 1);
    return 1;
}
