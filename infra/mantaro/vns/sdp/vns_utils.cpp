// The heap, the timer wheel and the free list of identifiers (vns_utils.h).
#include "vns_utils.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kr_platform_dp.h"
#include "krdebug.h"
#include "krlog.h"
#include "rq9v.h"

uint32_t kr_debug_print_lanyxutils = KR_DEBUG_DEFAULT;

#define UTILS_DEBUG(...) KR_LOG(kr_debug_print_lanyxutils, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// ---- Heap helpers ----

// Every element begins with its position.
inline int32_t &pos_of(void *element) { return *static_cast<int32_t *>(element); }

inline void put(aid_heap_t *h, int32_t slot, void *element)
{
    h->element[slot] = element;
    pos_of(element) = slot;
}

inline void swap_slots(aid_heap_t *h, int32_t a, int32_t b)
{
    void *ea = h->element[a];
    put(h, a, h->element[b]);
    put(h, b, ea);
}

void sift_down(aid_heap_t *h, int32_t p)
{
    for (;;) {
        int32_t best = p;
        const int32_t left = 2 * p, right = 2 * p + 1;
        if (left <= h->last && h->compare(h->element[left], h->element[p]) > 0) best = left;
        if (right <= h->last && h->compare(h->element[right], h->element[best]) > 0) best = right;
        if (best == p) return;
        swap_slots(h, p, best);
        p = best;
    }
}

// ---- Wheel helpers ----

// Written only by the firing; read by arming without a lock.
inline uint32_t tick_of(const aid_timer_t *w)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(w->tick)).load(std::memory_order_relaxed);
}

// The armed bit is tested before a spoke lock is taken and changed under it.
inline uint16_t flags_of(const aid_timer_entry_t *e)
{
    return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(e->flags)).load(std::memory_order_acquire);
}
inline void flags_set(aid_timer_entry_t *e, uint16_t bits)
{
    std::atomic_ref<uint16_t>(e->flags).fetch_or(bits, std::memory_order_relaxed);
}
inline void flags_clear(aid_timer_entry_t *e, uint16_t bits)
{
    std::atomic_ref<uint16_t>(e->flags).fetch_and((uint16_t)~bits, std::memory_order_release);
}

void spoke_lock(aid_timer_spoke_t *s)
{
    vmk_SpinlockLock(s->lock);
    wyr_platform_incr_rq9_lock_count(1, "vns_spin_lock", __LINE__);
}

void spoke_unlock(aid_timer_spoke_t *s)
{
    wyr_platform_incr_rq9_lock_count(-1, "vns_spin_unlock", __LINE__);
    vmk_SpinlockUnlock(s->lock);
}

int make_spoke_lock(vmk_Lock *lock)
{
    *lock = nullptr;
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    vmk_NameInitialize(&props.name, "rix_vns_spin_lock_init");
    props.type = VMK_SPINLOCK;
    props.domain = kr_dp_lock_class;
    props.rank = 8;
    return vmk_SpinlockCreate(&props, lock) == VMK_OK ? 0 : -1;
}

void wheel_fired(void *wheel) { (void)aid_timer_handler(static_cast<aid_timer_t *>(wheel)); }

bool timer_started(kr_timer_handle_t t) { return t != nullptr && t != KR_TIMER_FAILED; }

}  // namespace

// ---- Heap ----------------------------------------------------------------------------------------

int aid_heap_init(aid_heap_t *heap, uint32_t maxelems, uint32_t, aid_compare_fn_t compare, aid_dump_fn_t dump,
                  const char *name, aid_alloc_fn_t alloc, void *alloc_ctx, aid_free_fn_t free, void *free_ctx)
{
    if (name == nullptr || heap == nullptr || compare == nullptr || maxelems == 0 || free == nullptr ||
        alloc == nullptr)
        return AID_BAD_ARG;
    const uint32_t bytes = maxelems * (uint32_t)sizeof(void *);
    void **array = static_cast<void **>(alloc(alloc_ctx, bytes));
    if (array == nullptr) return AID_NO_MEMORY;
    memset(array, 0, bytes);
    heap->element = array;
    heap->maxelems = maxelems;
    heap->last = 0;
    heap->flags = AID_HEAP_OWNS_ARRAY | AID_HEAP_EQUAL_KEYS;
    heap->compare = compare;
    heap->dump = dump;
    heap->alloc = alloc;
    heap->alloc_ctx = alloc_ctx;
    heap->free = free;
    heap->free_ctx = free_ctx;
    UTILS_DEBUG("h: %p, maxelems %u, last %d, flags 0x%x, iarraysz %d,element %p\n", (void *)heap, maxelems, 0,
                heap->flags, (int)bytes, (void *)array);
    return AID_OK;
}

int aid_heap_insert(aid_heap_t *heap, void *element)
{
    if (heap->last >= (int32_t)heap->maxelems - 1) return AID_FULL;
    if (element == nullptr) return AID_BAD_ARG;
    int32_t p = ++heap->last;
    put(heap, p, element);
    while (p > 1) {
        const int32_t parent = p / 2;
        if (heap->compare(heap->element[parent], element) >= 0) break;
        swap_slots(heap, parent, p);
        p = parent;
    }
    return AID_OK;
}

int aid_heap_delete(aid_heap_t *heap, void *element)
{
    if (heap->last == 0) return AID_EMPTY;
    const int32_t p = element != nullptr ? pos_of(element) : 0;
    // A stale position must not take another element's slot.
    if (p < 1 || p > heap->last || heap->element[p] != element) return AID_BAD_ARG;
    const int32_t last = heap->last;
    void *moved = heap->element[last];
    put(heap, p, moved);
    heap->element[last] = nullptr;
    heap->last--;
    pos_of(element) = 0;
    if (p == last) return AID_OK;
    int32_t q = p;
    while (q > 1 && heap->compare(heap->element[q / 2], moved) <= 0) {
        swap_slots(heap, q / 2, q);
        q /= 2;
    }
    if (q == p) sift_down(heap, p);
    return AID_OK;
}

void *aid_heap_extract(aid_heap_t *heap)
{
    if (heap->last == 0) return nullptr;
    void *top = heap->element[1];
    const int32_t last = heap->last;
    put(heap, 1, heap->element[last]);
    heap->element[last] = nullptr;
    heap->last--;
    if (heap->last > 1) sift_down(heap, 1);
    pos_of(top) = 0;
    return top;
}

void *aid_heap_get(const aid_heap_t *heap) { return heap->last > 0 ? heap->element[1] : nullptr; }

int32_t aid_heap_occupancy(const aid_heap_t *heap) { return heap != nullptr ? heap->last : 0; }

void aid_heap_destroy(aid_heap_t *heap)
{
    if ((heap->flags & AID_HEAP_OWNS_ARRAY) != 0 && heap->element != nullptr) {
        heap->free(heap->free_ctx, heap->element);
        heap->element = nullptr;
    }
}

void aid_heap_dump(const aid_heap_t *heap)
{
    for (int32_t p = 1; p <= heap->last; p++) {
        UTILS_DEBUG("%06d : ", (int)p);
        if (heap->dump != nullptr) heap->dump(heap->element[p], 0);
        UTILS_DEBUG("^%06d\n", (int)(p / 2));
    }
}

// ---- Timer wheel -------------------------------------------------------------------------------

int aid_timer_compareticks(const void *a, const void *b)
{
    if (a == nullptr || b == nullptr) return 0;
    const uint32_t ea = static_cast<const aid_timer_entry_t *>(a)->expiry;
    const uint32_t eb = static_cast<const aid_timer_entry_t *>(b)->expiry;
    return ea > eb ? -1 : ea < eb ? 1 : 0;
}

void aid_timer_entry_dump(const void *entry, int)
{
    UTILS_DEBUG(" %06d ", (int)static_cast<const aid_timer_entry_t *>(entry)->expiry);
}

aid_timer_t *aid_timer_create(uint32_t owner, const char *name, uint32_t max, uint32_t spokes,
                              aid_timer_handler_t handler, aid_alloc_fn_t alloc, void *alloc_ctx,
                              aid_free_fn_t free, void *free_ctx)
{
    if (name == nullptr || alloc == nullptr || free == nullptr) return nullptr;
    uint32_t num = 1, shift = 0;
    for (uint32_t s = spokes % 16; num * 2 <= s; num *= 2) shift++;
    const uint32_t bytes = (uint32_t)(sizeof(aid_timer_t) + num * sizeof(aid_timer_spoke_t));
    auto *w = static_cast<aid_timer_t *>(alloc(alloc_ctx, bytes));
    if (w == nullptr) return nullptr;
    memset(w, 0, bytes);
    w->owner = owner;
    w->num_spokes = num;
    w->spokemask = num - 1;
    w->max = max >> shift;
    w->alloc = alloc;
    w->alloc_ctx = alloc_ctx;
    w->free = free;
    w->free_ctx = free_ctx;
    w->handler = handler;
    w->spokes = reinterpret_cast<aid_timer_spoke_t *>(w + 1);
    UTILS_DEBUG("tmr: num_spokes %d, spokemask 0x%x, max %d, handler %p\n", (int)num, w->spokemask, (int)w->max,
                reinterpret_cast<void *>(handler));
    for (uint32_t i = 0; i < num; i++) {
        aid_timer_spoke_t *s = &w->spokes[i];
        char heap_name[80];
        snprintf(heap_name, sizeof heap_name, "%s-spoke-%d", name, (int)i);
        int rc = aid_heap_init(&s->heap, w->max, 0, aid_timer_compareticks, aid_timer_entry_dump, heap_name, alloc,
                               alloc_ctx, free, free_ctx);
        if (rc != AID_OK) {
            UTILS_DEBUG("%s TW Heap init failed %d\n", heap_name, rc);
            aid_timer_destroy(w);
            return nullptr;
        }
        // A spoke without its lock cannot be used: the wheel goes as for a heap.
        if (make_spoke_lock(&s->lock) != 0) {
            UTILS_DEBUG("%s TW Heap init failed %d\n", heap_name, AID_NO_MEMORY);
            aid_heap_destroy(&s->heap);
            aid_timer_destroy(w);
            return nullptr;
        }
        s->initialised = 1;
    }
    w->timer = kr_platform_timer_start_periodic(wheel_fired, w, 1000000 / num, name);
    return w;
}

int aid_timer_add(aid_timer_t *wheel, aid_timer_entry_t *entry, uint32_t delta, void *arg)
{
    if (wheel == nullptr || entry == nullptr) return AID_BAD_ARG;
    if ((flags_of(entry) & AID_TIMER_ARMED) != 0) return AID_WRONG_STATE;
    entry->arg = arg;
    entry->expiry = tick_of(wheel) + delta;
    uint32_t s = entry->expiry & wheel->spokemask;
    for (uint32_t tries = 0; tries < wheel->num_spokes; tries++) {
        aid_timer_spoke_t *spoke = &wheel->spokes[s];
        spoke_lock(spoke);
        if (aid_heap_occupancy(&spoke->heap) < (int32_t)wheel->max - 1) {
            int rc = aid_heap_insert(&spoke->heap, entry);
            if (rc == AID_OK) flags_set(entry, AID_TIMER_ARMED);
            spoke_unlock(spoke);
            return rc;
        }
        spoke_unlock(spoke);
        entry->expiry++;
        s = (s + 1) & wheel->spokemask;
    }
    return AID_FULL;
}

int aid_timer_del(aid_timer_t *wheel, aid_timer_entry_t *entry)
{
    if (wheel == nullptr || entry == nullptr) return AID_BAD_ARG;
    if ((flags_of(entry) & AID_TIMER_ARMED) == 0) return AID_WRONG_STATE;
    aid_timer_spoke_t *spoke = &wheel->spokes[entry->expiry & wheel->spokemask];
    spoke_lock(spoke);
    int rc = aid_heap_delete(&spoke->heap, entry);
    if (rc == AID_OK) flags_clear(entry, AID_TIMER_ARMED);
    spoke_unlock(spoke);
    return rc;
}

int aid_timer_handler(aid_timer_t *tmr)
{
    if (KR_ASSERT_FAILS(tmr)) return 0;
    const uint32_t tick = tick_of(tmr) + 1;
    std::atomic_ref<uint32_t>(tmr->tick).store(tick, std::memory_order_relaxed);
    aid_timer_spoke_t *spoke = &tmr->spokes[tick & tmr->spokemask];
    for (;;) {
        spoke_lock(spoke);
        auto *te = static_cast<aid_timer_entry_t *>(aid_heap_get(&spoke->heap));
        if (te == nullptr || te->expiry > tick) {
            spoke_unlock(spoke);
            return 0;
        }
        auto *te_extracted = static_cast<aid_timer_entry_t *>(aid_heap_extract(&spoke->heap));
        (void)KR_ASSERT_FAILS(te == te_extracted);
        // Its argument is read while it is still armed: once unarmed, its owner
        // may arm it again at once, writing 'arg' outside the spoke's lock.
        void *arg = te->arg;
        flags_clear(te, AID_TIMER_ARMED | AID_TIMER_FLAG1);
        spoke_unlock(spoke);
        if (tmr->handler != nullptr) tmr->handler(te, arg);
    }
}

int aid_timer_destroy(aid_timer_t *wheel)
{
    if (wheel == nullptr) return AID_BAD_ARG;
    if (timer_started(wheel->timer)) kr_platform_timer_cancel(wheel->timer);
    wheel->timer = nullptr;
    for (uint32_t i = 0; i < wheel->num_spokes; i++) {
        aid_timer_spoke_t *s = &wheel->spokes[i];
        if (s->initialised == 0) continue;
        aid_heap_destroy(&s->heap);
        vmk_SpinlockDestroy(s->lock);
        s->initialised = 0;
    }
    wheel->free(wheel->free_ctx, wheel);
    return AID_OK;
}

// ---- Free list ---------------------------------------------------------------------------------------

aid_fl_t *aid_fl_create(int32_t n, const char *name, int32_t mode, aid_alloc_fn_t alloc, void *alloc_ctx,
                        aid_free_fn_t free, void *free_ctx)
{
    if (n < 2 || alloc == nullptr) return nullptr;
    const uint32_t bytes = (uint32_t)(sizeof(aid_fl_t) + (size_t)n * sizeof(int32_t));
    auto *fl = static_cast<aid_fl_t *>(alloc(alloc_ctx, bytes));
    if (fl == nullptr) return nullptr;
    memset(fl, 0, bytes);
    fl->next = reinterpret_cast<int32_t *>(fl + 1);
    for (int32_t id = 1; id < n - 1; id++) fl->next[id] = id + 1;
    fl->next[0] = -1;
    fl->next[n - 1] = -1;
    fl->head = 1;
    fl->tail = n - 1;
    fl->size = n;
    fl->mode = mode;
    snprintf(fl->name, sizeof fl->name, "%s", name != nullptr ? name : "");
    fl->alloc = alloc;
    fl->alloc_ctx = alloc_ctx;
    fl->free = free;
    fl->free_ctx = free_ctx;
    return fl;
}

uint32_t aid_fl_alloc(aid_fl_t *list)
{
    if (list->head == -1) return 0xFFFFFFFFu;
    const int32_t id = list->head;
    list->head = list->next[id];
    list->next[id] = -1;
    if (list->head == -1) list->tail = -1;
    return (uint32_t)id;
}

int aid_fl_free(aid_fl_t *list, int32_t id)
{
    if (id <= 0 || id >= list->size) return -1;
    if (list->next[id] != -1 || id == list->tail) return -2;
    if (list->head == -1) {
        list->head = list->tail = id;
    } else if (list->mode == AID_FL_STACK) {
        list->next[id] = list->head;
        list->head = id;
    } else {
        list->next[list->tail] = id;
        list->tail = id;
    }
    return 0;
}
