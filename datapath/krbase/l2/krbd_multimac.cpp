// Multi-MAC vMotion tracking: the cache of clean requests, the L2 walker world
// that deletes the MAC entries behind a moved machine's old tunnel endpoints,
// the 10-second expiry of processed requests, and the deletion of a multi-MAC
// port's own dynamic entries in its mapped domains.
#include "krbd_multimac.h"

#include <atomic>
#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_dp_threads.h"
#include "kr_platform_dp.h"
#include "krbd.h"
#include "krheap.h"
#include "krint32list.h"
#include "krl2table.h"
#include "krlog.h"
#include "krporttable.h"

#define MM_ERR(...) KR_LOG(kr_debug_print_krbd, KR_LVL_LOG, __VA_ARGS__)
#define MM_TRACE(...) KR_LOG(kr_debug_print_krbd, KR_LVL_DEBUG, __VA_ARGS__)
#define FT_ERR(...) KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_LOG, __VA_ARGS__)
#define FT_TRACE(...) KR_LOG(kr_debug_print_if_bridge_rt, KR_LVL_DEBUG, __VA_ARGS__)
#define WK_ERR(...) KR_LOG(kr_debug_print_kr_dp_threads, KR_LVL_LOG, __VA_ARGS__)
#define WK_INFO(...) KR_LOG(kr_debug_print_kr_dp_threads, KR_LVL_NOTICE, __VA_ARGS__)
#define WK_TRACE(...) KR_LOG(kr_debug_print_kr_dp_threads, KR_LVL_DEBUG, __VA_ARGS__)

#define MAC_FMT2 "%02x%02x:%02x%02x:%02x%02x"
#define MAC_ARGS(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

kr_multi_mac_vmotion_cache_t multi_mac_vmotion_cache;
vmk_WorldID mm_l2walker_thread_worldId;

namespace {

constexpr uint32_t MM_CACHE_RANK = 4;
constexpr uint32_t MM_WAIT_RANK = 5;
// A wait longer than the host's limit waits without one.
constexpr uint32_t MM_WAIT_FOREVER_MS = 0xFFFFFFFFu / 1000 + 1;
constexpr uint8_t MM_KEPT_FLAGS = IFBAF_STATIC | IFBAF_SWINSTALL | IFBAF_SECURE;

kr_multi_mac_vmotion_cache_t &cache = multi_mac_vmotion_cache;

// The walker's sleep, its wake-up and the stop, under one lock.
vmk_Lock wait_lock = nullptr;
bool walker_running = false;   // a walker world was made and has not signed off
uint32_t walker_done = 0;      // its address: the event the stop waits on

// Producers (the packet path, the clean-frame bursts) that are inside the
// cache: the stop waits for them before the locks go. A producer counts
// itself before it looks at initialised, the stop clears initialised before
// it looks at the count (both sequentially consistent), so one of the two
// sees the other.
uint32_t producers = 0;

bool producer_enter()
{
    __atomic_add_fetch(&producers, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&cache.initialised, __ATOMIC_SEQ_CST) == 1) return true;
    __atomic_sub_fetch(&producers, 1, __ATOMIC_SEQ_CST);
    return false;
}
void producer_leave() { __atomic_sub_fetch(&producers, 1, __ATOMIC_SEQ_CST); }

uint32_t initialised() { return std::atomic_ref<uint32_t>(cache.initialised).load(std::memory_order_acquire); }
void set_initialised(uint32_t v) { __atomic_store_n(&cache.initialised, v, __ATOMIC_SEQ_CST); }
uint64_t pending() { return kr_AtomicRead64(&cache.pending); }

vmk_WorldEventID walker_event() { return reinterpret_cast<vmk_WorldEventID>(&mm_l2walker_thread_worldId); }
vmk_WorldEventID done_event() { return reinterpret_cast<vmk_WorldEventID>(&walker_done); }

uint32_t count_of(const kr_multi_mac_vmotion_cache_node_t *n)
{
    return n->vtep_count < KR_MM_MAX_VTEPS ? n->vtep_count : KR_MM_MAX_VTEPS;
}

// The record of list 'hwbd' matching 'key'. The caller holds the lock.
kr_multi_mac_vmotion_cache_node_t *find_locked(uint32_t hwbd, const kr_multi_mac_vmotion_cache_node_t *key)
{
    for (kr_multi_mac_vmotion_cache_node_t *n = cache.heads[hwbd]; n != nullptr; n = n->next)
        if (kr_multi_mac_vmotion_cache_node_compare(n, key)) return n;
    return nullptr;
}

kr_multi_mac_vmotion_cache_node_t *first_unprocessed_locked(uint32_t hwbd)
{
    for (kr_multi_mac_vmotion_cache_node_t *n = cache.heads[hwbd]; n != nullptr; n = n->next)
        if (n->state == KR_MM_UNPROCESSED) return n;
    return nullptr;
}

bool timer_armed(kr_timer_handle_t t) { return t != nullptr && t != KR_TIMER_FAILED; }

// Unlinks every record of every list into one chain, each record's walk
// copy's timer handle kept in the record's own timer field. The caller holds
// the lock as writer.
kr_multi_mac_vmotion_cache_node_t *detach_all_locked()
{
    kr_multi_mac_vmotion_cache_node_t *chain = nullptr;
    for (uint32_t h = 0; h < KR_MM_CACHE_LISTS; h++) {
        while (kr_multi_mac_vmotion_cache_node_t *n = cache.heads[h]) {
            cache.heads[h] = n->next;
            n->timer = n->copy != nullptr ? n->copy->timer : nullptr;
            n->next = chain;
            chain = n;
        }
    }
    return chain;
}

// Frees detached records. A walk copy whose expiry was stopped before it ran
// goes with its record; one whose expiry has run or is running belongs to
// that expiry, which frees it (the cancel waits for it to end).
void free_detached(kr_multi_mac_vmotion_cache_node_t *chain)
{
    while (kr_multi_mac_vmotion_cache_node_t *n = chain) {
        chain = n->next;
        MM_TRACE("%s: Upon Mod exit, cache node [state:%x, module:%x] frm cache list DELETED",
                 "kr_multi_mac_vmotion_cache_list_exit", n->state, n->module);
        if (n->copy != nullptr) {
            if (!timer_armed(n->timer) || kr_platform_timer_cancel(n->timer) != -1)
                kr_multi_mac_vmotion_cache_node_free(n->copy);
        }
        kr_multi_mac_vmotion_cache_node_free(n);
    }
}

VMK_ReturnStatus walker_entry(void *arg) { return kr_multi_mac_vmotion_l2walker_run(arg); }

}  // namespace

// ---- Records ------------------------------------------------------------------------------------

kr_multi_mac_vmotion_cache_node_t *kr_multi_mac_vmotion_cache_node_alloc(void)
{
    if (kr_datapath_heap == KR_HEAP_NULL) return nullptr;
    auto *n = static_cast<kr_multi_mac_vmotion_cache_node_t *>(
        kr_heap_alloc(kr_datapath_heap, sizeof(kr_multi_mac_vmotion_cache_node_t)));
    if (n != nullptr) memset(n, 0, sizeof *n);
    return n;
}

void kr_multi_mac_vmotion_cache_node_free(kr_multi_mac_vmotion_cache_node_t *node)
{
    if (node != nullptr) kr_heap_free(kr_datapath_heap, node);
}

int kr_multi_mac_vmotion_cache_node_compare(const kr_multi_mac_vmotion_cache_node_t *a,
                                            const kr_multi_mac_vmotion_cache_node_t *b)
{
    if (a->module != b->module) return 0;
    for (uint32_t i = 0; i < KR_MM_MAX_VTEPS; i++)
        if (a->vtep_ip[i] != b->vtep_ip[i]) return 0;
    return 1;
}

kr_multi_mac_vmotion_cache_node_t *kr_is_multi_mac_vmotion_cache_node_exists(
    const kr_multi_mac_vmotion_cache_node_t *key)
{
    if (key == nullptr || key->hwbd >= KR_MM_CACHE_LISTS || cache.lock == nullptr) return nullptr;
    vmk_SpinlockReadLock(cache.lock);
    kr_multi_mac_vmotion_cache_node_t *n = find_locked(key->hwbd, key);
    if (n != nullptr)
        MM_TRACE("%s: Found entry [bd:%x,module:%x] in cache list ", __func__, n->hwbd, n->module);
    vmk_SpinlockReadUnlock(cache.lock);
    return n;
}

uint32_t kr_get_multi_mac_vmotion_cache_node_state(const kr_multi_mac_vmotion_cache_node_t *key)
{
    if (key == nullptr || key->hwbd >= KR_MM_CACHE_LISTS || cache.lock == nullptr) return 0;
    vmk_SpinlockReadLock(cache.lock);
    kr_multi_mac_vmotion_cache_node_t *n = find_locked(key->hwbd, key);
    uint32_t state = n != nullptr ? n->state : 0;
    vmk_SpinlockReadUnlock(cache.lock);
    return state;
}

uint32_t kr_set_multi_mac_vmotion_cache_node_state(const kr_multi_mac_vmotion_cache_node_t *key, uint32_t state)
{
    if (key == nullptr || key->hwbd >= KR_MM_CACHE_LISTS || cache.lock == nullptr) return state;
    vmk_SpinlockWriteLock(cache.lock);
    if (kr_multi_mac_vmotion_cache_node_t *n = find_locked(key->hwbd, key)) {
        MM_TRACE("%s: Found entry [bd:%d, state:%x,module:%x] in cache list ", __func__, n->hwbd, n->state,
                 n->module);
        n->state = state;
    }
    vmk_SpinlockWriteUnlock(cache.lock);
    return state;
}

void kr_multi_mac_vmotion_cache_node_insert(kr_multi_mac_vmotion_cache_node_t *node)
{
    vmk_SpinlockWriteLock(cache.lock);
    node->state = KR_MM_UNPROCESSED;
    node->next = cache.heads[node->hwbd];
    cache.heads[node->hwbd] = node;
    vmk_SpinlockWriteUnlock(cache.lock);
    // Counted and woken under the wait lock: the walker looks at pending
    // under it before it sleeps, so the wake-up of the transition to 1 is
    // never lost.
    vmk_SpinlockLock(wait_lock);
    uint64_t now = __atomic_add_fetch(&cache.pending, 1, __ATOMIC_SEQ_CST);
    if (now == 1 && kr_platform_thread_wakeup(walker_event()) != 0)
        WK_TRACE("%s Wakeup of mml2walker world %d failed", "kr_multi_mac_vmotion_cache_node_process",
                 mm_l2walker_thread_worldId);
    vmk_SpinlockUnlock(wait_lock);
}

uint32_t kr_multi_mac_vmotion_cache_node_process(kr_multi_mac_vmotion_cache_node_t *node)
{
    if (node == nullptr) {
        WK_ERR("INVALID_ARGS %s: VMOTION CACHE List null", __func__);
        return 0;
    }
    // A request from a frame names any domain and count: keep both in range.
    if (node->hwbd >= KR_MM_CACHE_LISTS || !producer_enter()) {
        kr_multi_mac_vmotion_cache_node_free(node);
        return 0;
    }
    for (uint32_t i = count_of(node); i < KR_MM_MAX_VTEPS; i++) node->vtep_ip[i] = 0;
    node->vtep_count = count_of(node);
    vmk_SpinlockReadLock(cache.lock);
    kr_multi_mac_vmotion_cache_node_t *found = find_locked(node->hwbd, node);
    uint32_t state = found != nullptr ? found->state : 0;
    vmk_SpinlockReadUnlock(cache.lock);
    if (state == 0) {
        WK_TRACE("%s: Cache Node not found, Inserting ", __func__);
        vmk_SpinlockWriteLock(cache.lock);
        // Two senders of the same request may both have found none.
        found = find_locked(node->hwbd, node);
        state = found != nullptr ? found->state : 0;
        vmk_SpinlockWriteUnlock(cache.lock);
    }
    if (state != 0) {
        WK_TRACE("%s:Existing entry in hwbd list:%d with state:%x found, Exiting ", __func__, node->hwbd, state);
        kr_multi_mac_vmotion_cache_node_free(node);
        producer_leave();
        return state;
    }
    uint32_t hwbd = node->hwbd;
    kr_multi_mac_vmotion_cache_node_insert(node);
    WK_TRACE("%s: Cache Node Inserted First in list of hwbd:%d  and now state Unprocessed ", __func__, hwbd);
    producer_leave();
    return 0;
}

kr_multi_mac_vmotion_cache_node_t *kr_multi_mac_vmotion_cache_node_clone(kr_multi_mac_vmotion_cache_node_t *node)
{
    kr_multi_mac_vmotion_cache_node_t *w = kr_multi_mac_vmotion_cache_node_alloc();
    if (w == nullptr) return nullptr;
    w->hwbd = node->hwbd;
    w->module = node->module;
    w->vtep_count = count_of(node);
    for (uint32_t i = 0; i < w->vtep_count; i++) w->vtep_ip[i] = node->vtep_ip[i];
    w->state = KR_MM_WALK_COPY;
    node->copy = w;
    MM_TRACE("%s: Cache Node cloned for walking l2 table", __func__);
    return w;
}

void kr_multi_mac_vmotion_cache_node_delete(kr_multi_mac_vmotion_cache_node_t *w)
{
    if (kr_is_multi_mac_vmotion_cache_node_exists(w) == nullptr) {
        FT_TRACE("%s: list node not present for cloned_node!", __func__);
        kr_multi_mac_vmotion_cache_node_free(w);
        return;
    }
    vmk_SpinlockWriteLock(cache.lock);
    kr_multi_mac_vmotion_cache_node_t **link = &cache.heads[w->hwbd];
    kr_multi_mac_vmotion_cache_node_t *r = nullptr;
    for (; *link != nullptr; link = &(*link)->next) {
        if (kr_multi_mac_vmotion_cache_node_compare(*link, w)) {
            r = *link;
            break;
        }
    }
    if (r == nullptr) {
        // The stop took it meanwhile: the stop frees the record.
        FT_TRACE("%s: No Processed cache node [state:%x, module:%x] frm cache list in hwbd:%d DELETED", __func__,
                 w->state, w->module, w->hwbd);
    } else {
        FT_TRACE(link == &cache.heads[w->hwbd] ? "%s: 1st cache node [state:%x, module:%x] frm cache list in hwbd:%d DELETED"
                                               : "%s: cache node [state:%x, module:%x] frm cache list in hwbd:%d DELETED",
                 __func__, r->state, r->module, w->hwbd);
        *link = r->next;
        kr_multi_mac_vmotion_cache_node_free(r);
    }
    kr_multi_mac_vmotion_cache_node_free(w);
    vmk_SpinlockWriteUnlock(cache.lock);
}

int kr_multi_mac_vmotion_cache_node_del_hdlr(void *cookie)
{
    if (cookie == nullptr) {
        FT_TRACE("%s: NULL Argument in retry handler! Exiting!!", __func__);
        return -1;
    }
    kr_multi_mac_vmotion_cache_node_delete(static_cast<kr_multi_mac_vmotion_cache_node_t *>(cookie));
    return 0;
}

// ---- MAC deletion ---------------------------------------------------------------------------------

namespace {

void expiry_trampoline(void *cookie) { kr_multi_mac_vmotion_cache_node_del_hdlr(cookie); }

}  // namespace

void kr_multi_mac_clean_macs(kr_multi_mac_vmotion_cache_node_t *w)
{
    FT_TRACE("Entered %s ", __func__);
    if (w == nullptr) {
        FT_ERR("%s: Invalid Args! MultiMac node is NULL", __func__);
        return;
    }
    const uint32_t n = count_of(w);
    for (uint32_t s = 0; ft.rt_slots != nullptr && s < ft.rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &ft.rt_slots[s];
        kr_ft_slot_write_lock(slot);
        kr_bridge_rtnode_t *e = slot->head != nullptr ? slot->head->brt_next : nullptr;
        while (e != nullptr) {
            kr_bridge_rtnode_t *next = e->brt_next;
            bool behind = false;
            // A zero address names no tunnel endpoint: local entries have 0.
            // The request holds the frame's bytes, the entry a host-order number.
            for (uint32_t i = 0; i < n && !behind; i++)
                behind = w->vtep_ip[i] != 0 &&
                         e->brt_remote_ip == kr_get_be32(reinterpret_cast<const uint8_t *>(&w->vtep_ip[i]));
            // A clean frame may come from any peer of the segment: only
            // learned entries go, configured and secured ones stay.
            if (e->bd == w->hwbd && behind && (e->brt_flags & MM_KEPT_FLAGS) == 0) {
                FT_TRACE("Deleting Multi-mac port MAC entry " MAC_FMT2 " ltl %d remote_vtep_ip %x bd %d",
                         MAC_ARGS(e->brt_addr), e->brt_ltl, e->brt_remote_ip, e->bd);
                bridge_rtnode_destroy(&ft, e);
            }
            e = next;
        }
        kr_ft_slot_write_unlock(slot);
    }
    // Processed, with its expiry armed before the lock is let go: the expiry
    // looks the request up under the same lock, so it cannot free the copy
    // before its handle is stored.
    vmk_SpinlockWriteLock(cache.lock);
    if (kr_multi_mac_vmotion_cache_node_t *r = find_locked(w->hwbd, w)) {
        MM_TRACE("%s: Found entry [bd:%d, state:%x,module:%x] in cache list ",
                 "kr_set_multi_mac_vmotion_cache_node_state", r->hwbd, r->state, r->module);
        r->state = KR_MM_PROCESSED;
    }
    w->timer = kr_platform_timer_start(expiry_trampoline, w, KR_MM_EXPIRY_USEC, "kr_multi_mac_vmotion_cache_hdlr");
    vmk_SpinlockWriteUnlock(cache.lock);
    kr_AtomicDec64(&cache.pending);
}

// ---- The walker -------------------------------------------------------------------------------------

void kr_process_multi_mac_vmotion_cache(void)
{
    uint32_t processed = 0;
    for (uint32_t h = 0; h < KR_MM_CACHE_LISTS; h++) {
        vmk_SpinlockReadLock(cache.lock);
        kr_multi_mac_vmotion_cache_node_t *r = first_unprocessed_locked(h);
        while (r != nullptr) {
            WK_TRACE("%s: Processing entry [state:%x,module:%x] in cache list ", __func__, r->state, r->module);
            kr_multi_mac_vmotion_cache_node_t *w = kr_multi_mac_vmotion_cache_node_clone(r);
            vmk_SpinlockReadUnlock(cache.lock);
            kr_multi_mac_clean_macs(w);
            if (w == nullptr) {   // left pending for a later pass
                vmk_WorldYield();
                break;
            }
            if (++processed % 3 == 0) vmk_WorldYield();
            if (initialised() != 1 || pending() == 0) return;
            // The record just processed may expire while the lock is let
            // go: the list is looked at again from its head.
            vmk_SpinlockReadLock(cache.lock);
            r = first_unprocessed_locked(h);
        }
        if (r == nullptr) vmk_SpinlockReadUnlock(cache.lock);
    }
}

VMK_ReturnStatus kr_multi_mac_vmotion_l2walker_run(void *)
{
    for (;;) {
        vmk_SpinlockLock(wait_lock);
        bool failed = false;
        while (initialised() == 1 && pending() == 0 && !failed)
            failed = kr_platform_thread_wait(walker_event(), MM_WAIT_FOREVER_MS, wait_lock) != 0;
        bool stop = initialised() != 1 || failed;
        vmk_SpinlockUnlock(wait_lock);
        if (failed)
            WK_ERR("PLFMESX_INTERNAL_ERR %s Error in mm_l2walker_threadstate change to sleep mode", __func__);
        if (stop) break;
        kr_process_multi_mac_vmotion_cache();
    }
    WK_INFO("MULTI_MAC_L2WALKER: Thread exiting");
    vmk_SpinlockLock(wait_lock);
    walker_done = 1;
    kr_platform_thread_wakeup(done_event());
    vmk_SpinlockUnlock(wait_lock);
    return VMK_OK;
}

// ---- Start and stop ------------------------------------------------------------------------------------

int kr_multi_mac_vmotion_cache_list_init(void)
{
    memset(&cache, 0, sizeof cache);
    if (kr_bd_lock_create(&cache.lock, __func__, VMK_SPINLOCK_RW, MM_CACHE_RANK) != 0 ||
        kr_bd_lock_create(&wait_lock, "kr_multi_mac_vmotion_l2walker", VMK_SPINLOCK, MM_WAIT_RANK) != 0) {
        if (cache.lock != nullptr) vmk_SpinlockDestroy(cache.lock);
        cache.lock = nullptr;
        wait_lock = nullptr;
        return 0;
    }
    set_initialised(1);
    MM_TRACE("%s: Created Multi_Mac Vmotion cache and its RW Lock", __func__);
    return 1;
}

void kr_multi_mac_vmotion_cache_list_clean_no_lock(uint32_t hwbd)
{
    if (hwbd >= KR_MM_CACHE_LISTS) return;
    while (kr_multi_mac_vmotion_cache_node_t *n = cache.heads[hwbd]) {
        cache.heads[hwbd] = n->next;
        // An armed expiry keeps its copy and finds no record when it runs.
        if (n->copy != nullptr && !timer_armed(n->copy->timer)) kr_multi_mac_vmotion_cache_node_free(n->copy);
        kr_multi_mac_vmotion_cache_node_free(n);
    }
}

void kr_multi_mac_vmotion_cache_list_clean(void)
{
    if (cache.lock == nullptr) return;
    vmk_SpinlockWriteLock(cache.lock);
    kr_multi_mac_vmotion_cache_node_t *chain = detach_all_locked();
    vmk_SpinlockWriteUnlock(cache.lock);
    // The timers are stopped outside the lock: an expiry that is running
    // waits for it, and the cancel waits for that expiry.
    free_detached(chain);
}

void kr_multi_mac_vmotion_cache_list_exit(void)
{
    if (cache.lock == nullptr) return;
    kr_multi_mac_vmotion_cache_list_clean();
    vmk_SpinlockDestroy(cache.lock);
    cache.lock = nullptr;
    __atomic_store_n(&cache.pending, 0, __ATOMIC_RELAXED);
    MM_TRACE("%s: Deleted Multi_Mac Vmotion cache and its RW Lock", __func__);
}

int kr_multi_mac_vmotion_l2walker_thread_init(void)
{
    if (kr_multi_mac_clean_init() != 0 || kr_multi_mac_vmotion_cache_list_init() != 1) {
        kr_multi_mac_clean_exit();
        WK_ERR("PLFMESX_INTERNAL_ERR DP : MulMacVmotionCache creation fail");
        return 1;
    }
    walker_done = 0;
    vmk_WorldProps props{};
    props.moduleID = 0;
    props.name = "MulMac_L2Walker_Thread";
    props.startFunction = walker_entry;
    props.data = nullptr;
    props.schedClass = 1;
    props.heapID = VMK_INVALID_HEAP_ID;
    vmk_WorldID id = VMK_INVALID_WORLD_ID;
    // Set before the world runs: the walker's exit reads it.
    walker_running = true;
    if (vmk_WorldCreate(&props, &id) != VMK_OK) {
        walker_running = false;
        WK_ERR("PLFMESX_INTERNAL_ERR DP : MulMacL2Walker World creation fail");
        set_initialised(0);
        kr_multi_mac_vmotion_cache_list_exit();
        vmk_SpinlockDestroy(wait_lock);
        wait_lock = nullptr;
        kr_multi_mac_clean_exit();
        return 1;
    }
    std::atomic_ref<vmk_WorldID>(mm_l2walker_thread_worldId).store(id, std::memory_order_relaxed);
    return 0;
}

int kr_multi_mac_vmotion_l2walker_thread_exit(void)
{
    // No clean-frame retry enters a request once the cache stops.
    kr_multi_mac_clean_exit();
    if (wait_lock == nullptr) return 0;
    vmk_SpinlockLock(wait_lock);
    set_initialised(0);
    kr_platform_thread_wakeup(walker_event());
    vmk_SpinlockUnlock(wait_lock);
    // Nothing of the cache goes before the producers and the walker have left it.
    while (__atomic_load_n(&producers, __ATOMIC_SEQ_CST) != 0) vmk_WorldYield();
    vmk_SpinlockLock(wait_lock);
    while (walker_running && walker_done == 0)
        if (kr_platform_thread_wait(done_event(), MM_WAIT_FOREVER_MS, wait_lock) != 0) break;
    walker_running = false;
    vmk_SpinlockUnlock(wait_lock);
    kr_multi_mac_vmotion_cache_list_exit();
    vmk_SpinlockDestroy(wait_lock);
    wait_lock = nullptr;
    std::atomic_ref<vmk_WorldID>(mm_l2walker_thread_worldId).store(0, std::memory_order_relaxed);
    return 0;
}

// ---- A multi-MAC port's own entries in its mapped domains ----------------------------------------------

void kr_multimac_l2bridge_delete(uint32_t *map, uint32_t ltl)
{
    FT_TRACE("In %s for ltl:%d ", __func__, ltl);
    if (map == nullptr) {
        FT_ERR("%s: vlan_vxlan_mapping table null ptr!!", __func__);
        return;
    }
    // The mapped domains once, then one pass over the table.
    static_assert(KR_MAX_HWBDS <= 4102);
    bool mapped[KR_MAX_HWBDS] = {};
    bool any = false;
    for (uint32_t v = 0; v < 4096; v++) {
        uint32_t swbd = std::atomic_ref<uint32_t>(map[v]).load(std::memory_order_relaxed);
        if (swbd == 0) continue;
        uint32_t hwbd = kr_swbd_to_hwbd(swbd);
        if (hwbd == 0 || hwbd >= KR_MAX_HWBDS || mapped[hwbd]) continue;
        FT_TRACE("%s, Attempting mm_multimac_l2_cleanup of bd:%d", __func__, hwbd);
        mapped[hwbd] = any = true;
    }
    if (!any) return;
    for (uint32_t s = 0; ft.rt_slots != nullptr && s < ft.rt_nslots; s++) {
        kr_bridge_rtslot_t *slot = &ft.rt_slots[s];
        if (slot->head == nullptr) {
            FT_ERR("%s: l2 table has slot:%d null ptr!!", __func__, s);
            continue;
        }
        kr_ft_slot_write_lock(slot);
        kr_bridge_rtnode_t *e = slot->head->brt_next;
        while (e != nullptr) {
            kr_bridge_rtnode_t *next = e->brt_next;
            if (e->brt_ltl == ltl && e->bd < KR_MAX_HWBDS && mapped[e->bd] &&
                (e->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL)) == 0) {
                FT_TRACE("Deleting MAC entry " MAC_FMT2 " ltl %d flags 0x%04x macflags 0x%04x svlan %d",
                         MAC_ARGS(e->brt_addr), e->brt_ltl, e->brt_flags, e->brt_macflags, e->brt_svlan);
                bridge_rtnode_destroy(&ft, e);
            }
            e = next;
        }
        kr_ft_slot_write_unlock(slot);
    }
}
