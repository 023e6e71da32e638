// The data path's worker threads: a ring of 64 packet-list slots per worker,
// filled by LTL 7's list-transmit function and drained by the worker in
// merged batches under the switch's portset, the wake-ups (one per queued
// list, and every 100 ms), the stop and clean-up, the operations that show
// the counters and set the limits, and the host's world and portset calls
// the loop uses.
#include <cstdio>
#include <cstring>
#include <new>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_dp_threads.h"
#include "kr_platform_pkt.h"
#include "krlog.h"
#include "krplatform_vmk.h"
#include "krporttable.h"
#include "krsched.h"
#include "rq9v.h"
#include "vmkapi_port.h"

uint32_t kr_debug_print_kr_dp_threads = KR_DEBUG_DEFAULT;

#define THR_ERR(...) KR_LOG(kr_debug_print_kr_dp_threads, KR_LVL_LOG, __VA_ARGS__)
#define THR_TRACE(...) KR_LOG(kr_debug_print_kr_dp_threads, KR_LVL_DEBUG, __VA_ARGS__)

kr_dp_thread_t *thr_pltfm_info = nullptr;
uint32_t kr_dp_thread_count = 0;
std::atomic<uint32_t> kr_dp_thread_throttle_limit{KR_DP_THREAD_LIMIT_LOAD};
std::atomic<uint32_t> kr_dp_thread_yield_limit{KR_DP_THREAD_LIMIT_LOAD};
std::mutex kr_dp_lb_timer_lock;
void *kr_dp_lb_timer_handle = nullptr;
uint32_t kr_dp_lb_timer_running = 0;

namespace {

void *g_wakeup_timer = nullptr;

vmk_PktList slot_list(kr_dp_thread_t *t, uint32_t s) { return reinterpret_cast<vmk_PktList>(t->slot_list[s]); }
vmk_PktList batch_list(kr_dp_thread_t *t) { return reinterpret_cast<vmk_PktList>(t->batch); }
vmk_WorldEventID wait_event(kr_dp_thread_t *t) { return reinterpret_cast<vmk_WorldEventID>(&t->world_id); }

uint32_t queued(uint32_t head, uint32_t tail) { return tail >= head ? tail - head : tail + KR_DP_RING_SLOTS - head; }

// Whether a list for a full ring may join the last one queued (under the
// worker's lock): the same source, VLAN word and source stage, and that list
// not above the throttle limit, so that the worker's batch is the one it
// would have merged.
bool joins_last(kr_dp_thread_t *t, uint32_t tail, const kr_dp_queue_desc_t *desc)
{
    const uint32_t last = (tail + KR_DP_RING_SLOTS - 1) % KR_DP_RING_SLOTS;
    return t->slot_src_ltl[last] == desc->src_ltl && t->slot_vlan[last] == desc->vlan_tci &&
           t->slot_stage[last] == desc->src_stage &&
           kr_platform_pktlist_size(slot_list(t, last)) <= kr_dp_thread_throttle_limit.load(std::memory_order_relaxed);
}

void lock(kr_dp_thread_t *t, int line)
{
    vmk_SpinlockWriteLock(t->lock);
    wyr_platform_incr_rq9_lock_count(1, "kr_dp_threads", line);
}

void unlock(kr_dp_thread_t *t, int line)
{
    vmk_SpinlockWriteUnlock(t->lock);
    wyr_platform_incr_rq9_lock_count(-1, "kr_dp_threads", line);
}

int make_lock(kr_dp_thread_t *t, const char *fn)
{
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    // At most 30 bytes with the NUL.
    char name[31] = {};
    snprintf(name, sizeof name, "rix_%s", fn);
    name[29] = 0;
    vmk_NameInitialize(&props.name, name);
    props.type = VMK_SPINLOCK_RW;
    props.domain = kr_dp_lock_class;
    props.rank = 2;
    return vmk_SpinlockCreate(&props, &t->lock) == VMK_OK ? 0 : -1;
}

void release_list(vmk_PktList list)
{
    if (kr_platform_pktlist_size(list) != 0) kr_platform_pktlist_free(list);
}

// A worker that ends wakes this event (never its record, which may be gone
// by then), so that a wait for the workers ends as soon as they have.
uint32_t g_worker_ended = 0;
vmk_WorldEventID ended_event() { return reinterpret_cast<vmk_WorldEventID>(&g_worker_ended); }

// Waits for the workers of the table below 'count' to end: 60 waits of up to
// 50 ms at most for all of them. True when every one ended.
bool await_workers(uint32_t count)
{
    uint32_t waits = 0;
    for (uint32_t i = 0; i < count; i++) {
        while (thr_pltfm_info[i].state.load(std::memory_order_acquire) != KR_DP_THREAD_ENDED && waits < 60) {
            vmk_WorldWait(ended_event(), nullptr, 50000, VMK_WORLD_WAIT_MISC);
            waits++;
        }
    }
    for (uint32_t i = 0; i < count; i++)
        if (thr_pltfm_info[i].state.load(std::memory_order_acquire) != KR_DP_THREAD_ENDED) return false;
    return true;
}

void free_table(void)
{
    for (uint32_t i = 0; i < kr_dp_thread_count; i++) thr_pltfm_info[i].~kr_dp_thread_t();
    kr_heap_free(kr_datapath_heap, thr_pltfm_info);
    thr_pltfm_info = nullptr;
}

// A worker could not be made: the ones already running end first, so that
// none runs on a released record. A worker that does not end keeps the
// table (and its lock) allocated.
void unwind_init(uint32_t made, uint32_t locks)
{
    for (uint32_t i = 0; i < made; i++) {
        thr_pltfm_info[i].state.store(KR_DP_THREAD_STOPPING, std::memory_order_release);
        kr_platform_dp_thread_wakeup((uint8_t)i);
    }
    if (!await_workers(made)) {
        THR_ERR("PLFMESX_INTERNAL_ERR %s Exiting without freeing memory\n", "kr_platform_dp_thread_init");
        return;
    }
    for (uint32_t i = 0; i < locks; i++) vmk_SpinlockDestroy(thr_pltfm_info[i].lock);
    free_table();
}

// Moves consecutive slots of one source LTL, VLAN word and source stage
// into the batch (while it is not above the throttle limit) and hands it to
// the scheduler with that stage.
// The slots are taken under the worker's lock: a producer that finds the
// ring full may add to the last slot still queued. The packets handed on,
// from the worker's turn.
uint32_t drain(kr_dp_thread_t *t, vmk_Portset **ps)
{
    const char *fn = "thr_process_message_q";
    uint32_t n = 0;
    for (;;) {
        lock(t, __LINE__);
        uint32_t tail = t->tail.load(std::memory_order_relaxed);
        uint32_t head = t->head.load(std::memory_order_relaxed);
        if (head == tail) {
            unlock(t, __LINE__);
            break;
        }
        uint32_t a = t->slot_src_ltl[head], b = t->slot_vlan[head], stage = t->slot_stage[head];
        vmk_PktList batch = batch_list(t);
        kr_platform_pktlist_clear(batch);
        uint32_t s = head, size = 0;
        uint32_t limit = kr_dp_thread_throttle_limit.load(std::memory_order_relaxed);
        do {
            kr_platform_pktlist_append(batch, slot_list(t, s));
            s = (s + 1) % KR_DP_RING_SLOTS;
            size = kr_platform_pktlist_size(batch);
        } while (s != tail && t->slot_src_ltl[s] == a && t->slot_vlan[s] == b && t->slot_stage[s] == stage &&
                 size <= limit);
        t->head.store(s, std::memory_order_release);
        unlock(t, __LINE__);
        n += size;
        if (n == 0) continue;
        kr_sched_packet_list(a, batch, stage, (int32_t)b);
        t->lists_out.fetch_add(1, std::memory_order_relaxed);
        if (n > kr_dp_thread_yield_limit.load(std::memory_order_relaxed)) {
            kr_platform_release_portset_lock(*ps);
            *ps = nullptr;
            kr_platform_world_yield();
            if (kr_platform_get_portset_lock(ps) != 0) {
                THR_ERR("PLFMESX_INTERNAL_ERR:%s Error getting ps lock\n", fn);
                return n;
            }
            n = 0;
        }
    }
    return n;
}

// One turn: the ring drained under the switch's portset.
void turn(kr_dp_thread_t *t)
{
    uint64_t start = kr_platform_cycle_counter();
    vmk_Portset *ps = nullptr;
    if (kr_platform_get_portset_lock(&ps) != 0) {
        THR_ERR("PLFMESX_INTERNAL_ERR %s Error in acquiring lock \n", "thr_process_message_q");
        return;
    }
    drain(t, &ps);
    if (ps == nullptr) return;   // lost after a yield: no busy time this turn
    kr_platform_release_portset_lock(ps);
    uint64_t end = kr_platform_cycle_counter();
    if (end > start) t->busy_cycles.fetch_add(end - start, std::memory_order_relaxed);
}

}  // namespace

// ---- Host wrappers ----------------------------------------------------------------------------------

int kr_platform_get_portset_lock(vmk_Portset **handle)
{
    const char *name = wyr_get_portset_id();
    if (name == nullptr) {
        THR_ERR("PLFMESX_INTERNAL_ERR Can't acquire ps lock\n");
        return -1;
    }
    if (vmk_PortsetAcquireByName(name, VMK_PORTSET_IMMUTABLE, handle) != VMK_OK) {
        THR_ERR("PLFMESX_VMW_ERR %s: Unable to get the Portset handle", __func__);
        return -1;
    }
    return 0;
}

void kr_platform_release_portset_lock(vmk_Portset *handle)
{
    if (handle != nullptr) vmk_PortsetRelease(handle);
}

int kr_WorldCreate(uint32_t module_id, const char *name, vmk_WorldStartFunc entry, void *arg, vmk_WorldID *world)
{
    vmk_WorldProps props{};
    props.moduleID = module_id;
    props.name = name;
    props.startFunction = entry;
    props.data = arg;
    props.schedClass = 1;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    return vmk_WorldCreate(&props, world) == VMK_OK ? 0 : -1;
}

int kr_platform_world_wait(vmk_WorldEventID event)
{
    return vmk_WorldWait(event, nullptr, VMK_TIMEOUT_UNLIMITED_US, VMK_WORLD_WAIT_MISC) == VMK_OK ? 0 : -1;
}

void kr_platform_world_yield(void) { vmk_WorldYield(); }

uint32_t kr_platform_get_module_id(void) { return (uint32_t)vmk_ModuleCurrentID; }

// ---- The pool --------------------------------------------------------------------------------------

int kr_platform_dp_thread_init(uint32_t count)
{
    const char *fn = "kr_platform_dp_thread_init";
    uint32_t size = kr_platform_pktlist_struct_size();
    if (KR_ASSERT_FAILS(KR_DP_LIST_BYTES >= size)) {
        THR_ERR("PLFMESX_INTERNAL_ERR Bad size for list structure\n");
        return -1;
    }
    if (count == 0 || count > KR_DP_THREAD_MAX) return -1;
    void *mem = kr_heap_alloc(kr_datapath_heap, count * sizeof(kr_dp_thread_t));
    if (mem == nullptr) {
        THR_ERR("PLFMESX_NO_MEMORY Could not alloc memory for threads\n");
        return -1;
    }
    thr_pltfm_info = static_cast<kr_dp_thread_t *>(mem);
    kr_dp_thread_count = count;
    for (uint32_t i = 0; i < count; i++) new (&thr_pltfm_info[i]) kr_dp_thread_t{};
    for (uint32_t i = 0; i < count; i++) {
        kr_dp_thread_t *t = &thr_pltfm_info[i];
        t->module_id = kr_platform_get_module_id();
        if (make_lock(t, fn) != 0) {
            THR_ERR("PLFMESX_INTERNAL_ERR DP : Could not initialize lock\n");
            unwind_init(i, i);
            return -1;
        }
        for (uint32_t s = 0; s < KR_DP_RING_SLOTS; s++) kr_platform_pktlist_clear(slot_list(t, s));
        kr_platform_pktlist_clear(batch_list(t));
        t->state.store(KR_DP_THREAD_RUNNING, std::memory_order_relaxed);
        t->number = (int16_t)i;
        t->magic = KR_DP_THREAD_MAGIC;
        char name[20];
        snprintf(name, sizeof name, "SegThread%d", (int)i);
        vmk_WorldID world = 0;
        // The world starts at once: the record is complete before it is named.
        if (kr_WorldCreate(t->module_id, name, dp_thread_entry, t, &world) != 0) {
            THR_ERR("PLFMESX_INTERNAL_ERR DP : Could not create World\n");
            t->state.store(KR_DP_THREAD_ENDED, std::memory_order_relaxed);
            unwind_init(i, i + 1);
            return -1;
        }
        THR_ERR("PLFMESX_INTERNAL_WARN DP : World created,name = %s ID = (%d)\n", name, (int)world);
    }
    g_wakeup_timer = kr_platform_timer_start_periodic(kr_platform_dp_thread_wakeup_all, nullptr,
                                                      KR_DP_THREAD_WAKEUP_USEC, "thrd_wkup");
    if (g_wakeup_timer == KR_TIMER_FAILED || g_wakeup_timer == nullptr) {
        THR_ERR("PLFMESX_INTERNAL_ERR %s: Wakeup timer couldn't not start\n", fn);
        g_wakeup_timer = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(kr_dp_lb_timer_lock);
        kr_dp_lb_timer_running = 0;
    }
    return 0;
}

uint32_t kr_platform_queue_packet_list(uint32_t ltl, void *arg, vmk_PktList list)
{
    const kr_dp_queue_desc_t *desc = static_cast<const kr_dp_queue_desc_t *>(arg);
    kr_dp_thread_t *t = nullptr;
    if (ltl != KR_LTL_RESCHED) {
        THR_ERR("PLFMESX_INV_PARAMS thread called for non-segment ltl: %d\n", (int)ltl);
    } else if (desc == nullptr || thr_pltfm_info == nullptr || (int32_t)desc->thread_index < 0 ||
               desc->thread_index >= kr_dp_thread_count) {
        THR_ERR("PLFMESX_INTERNAL_ERR Bad thread id: %d\n", desc != nullptr ? (int)desc->thread_index : -1);
    } else if (thr_pltfm_info[desc->thread_index].state.load(std::memory_order_acquire) == KR_DP_THREAD_RUNNING) {
        t = &thr_pltfm_info[desc->thread_index];
    }
    if (t != nullptr) {
        THR_TRACE("tx_pkt_list thread: %d\n", (int)desc->thread_index);
        lock(t, __LINE__);
        uint32_t tail = t->tail.load(std::memory_order_relaxed);
        uint32_t head = t->head.load(std::memory_order_acquire);
        if (t->closed) {
            unlock(t, __LINE__);
        } else if (queued(head, tail) < KR_DP_RING_SLOTS - 1) {
            vmk_PktList slot = slot_list(t, tail);
            kr_platform_pktlist_clear(slot);
            kr_platform_pktlist_append(slot, list);
            t->slot_src_ltl[tail] = desc->src_ltl;
            t->slot_vlan[tail] = desc->vlan_tci;
            t->slot_stage[tail] = desc->src_stage;
            t->lists_in.fetch_add(1, std::memory_order_relaxed);
            t->tail.store((tail + 1) % KR_DP_RING_SLOTS, std::memory_order_release);
            unlock(t, __LINE__);
            kr_platform_dp_thread_wakeup((uint8_t)desc->thread_index);
            return 0;
        } else if (joins_last(t, tail, desc)) {
            // Full: the list joins the last one queued, as the worker's batch
            // would take them together. A host that hands over a frame a list
            // would otherwise find room for 63 frames.
            kr_platform_pktlist_append(slot_list(t, (tail + KR_DP_RING_SLOTS - 1) % KR_DP_RING_SLOTS), list);
            t->lists_in.fetch_add(1, std::memory_order_relaxed);
            unlock(t, __LINE__);
            kr_platform_dp_thread_wakeup((uint8_t)desc->thread_index);
            return 0;
        } else {
            t->queue_full.fetch_add(1, std::memory_order_relaxed);
            unlock(t, __LINE__);
        }
    }
    uint32_t n = list != nullptr ? kr_platform_pktlist_size(list) : 0;
    if (n != 0) kr_platform_pktlist_free(list);
    return n;
}

VMK_ReturnStatus dp_thread_entry(void *record)
{
    kr_dp_thread_t *t = static_cast<kr_dp_thread_t *>(record);
    if (t->magic != KR_DP_THREAD_MAGIC) {
        THR_ERR("PLFMESX_INTERNAL_ERR Corrupted thread data. Bailing\n");
        return VMK_OK;
    }
    if (t->state.load(std::memory_order_acquire) == KR_DP_THREAD_ENDED) return VMK_OK;
    if (vmk_WorldSetCPUMinMax(0, 50, 0xFFFFFFFF) != VMK_OK)
        THR_ERR("PLFMESX_VMW_ERR %s: Failed setting CPU shares for world ID (%d)\n", "thr_reserve_cpu",
                (int)vmk_WorldGetID());
    t->active.store(1, std::memory_order_relaxed);
    THR_TRACE("Segment: Thread Going to Sleep ThreadNumber %d\n", (int)t->number);
    while (t->state.load(std::memory_order_acquire) == KR_DP_THREAD_RUNNING) {
        if (kr_platform_world_wait(wait_event(t)) != 0) {
            THR_ERR("PLFMESX_INTERNAL_ERR %s Error in putting thread %d to sleep\n", "dp_thread_entry",
                    (int)t->number);
            break;
        }
        if (t->state.load(std::memory_order_acquire) != KR_DP_THREAD_RUNNING) {
            THR_TRACE("DP: Thread exiting Thread Number %d\n", (int)t->number);
            break;
        }
        if (t->head.load(std::memory_order_relaxed) == t->tail.load(std::memory_order_acquire)) continue;
        turn(t);
    }
    if (t->magic != KR_DP_THREAD_MAGIC) {
        THR_ERR("PLFMESX_INTERNAL_ERR Corrupted thread data. Bailing\n");
        return VMK_OK;
    }
    int number = t->number;
    lock(t, __LINE__);
    // From here on no producer adds a list: every one queued is released below.
    t->closed = true;
    uint32_t head = t->head.load(std::memory_order_relaxed), tail = t->tail.load(std::memory_order_relaxed);
    t->active.store(0, std::memory_order_relaxed);
    t->world_id.store(0, std::memory_order_relaxed);
    THR_TRACE("Thread_%d acquired final lock(%d)\n", number, (int)queued(head, tail));
    while (head != tail) {
        release_list(slot_list(t, head));
        head = (head + 1) % KR_DP_RING_SLOTS;
    }
    t->head.store(head, std::memory_order_relaxed);
    unlock(t, __LINE__);
    t->head.store(0, std::memory_order_relaxed);
    t->tail.store(0, std::memory_order_relaxed);
    THR_TRACE("Thread_%d bye!\n", number);
    t->state.store(KR_DP_THREAD_ENDED, std::memory_order_release);
    vmk_WorldWakeup(ended_event());
    return VMK_OK;
}

int kr_platform_dp_thread_wakeup(uint8_t index)
{
    if (thr_pltfm_info == nullptr || index >= kr_dp_thread_count) return -1;
    kr_dp_thread_t *t = &thr_pltfm_info[index];
    if (kr_platform_thread_wakeup(wait_event(t)) != 0) {
        THR_TRACE("%s Wakeup of world %d failed\n", __func__, (int)t->world_id.load(std::memory_order_relaxed));
        return -1;
    }
    return 0;
}

void kr_platform_dp_thread_wakeup_all(void *)
{
    for (uint32_t i = 0; i < kr_dp_thread_count && thr_pltfm_info != nullptr; i++)
        kr_platform_dp_thread_wakeup((uint8_t)i);
}

void kr_platform_dp_thread_stop(void)
{
    if (thr_pltfm_info == nullptr) return;
    {
        std::lock_guard<std::mutex> g(kr_dp_lb_timer_lock);
        if (kr_dp_lb_timer_handle != nullptr) {
            if (kr_platform_timer_cancel(kr_dp_lb_timer_handle) == -1)
                THR_ERR("PLFMESX_INTERNAL_ERR %s: Thread timer could not stop\n", __func__);
            kr_dp_lb_timer_handle = nullptr;
            kr_dp_lb_timer_running = 0;
        }
    }
    for (uint32_t i = 0; i < kr_dp_thread_count; i++) {
        kr_dp_thread_t *t = &thr_pltfm_info[i];
        uint32_t running = KR_DP_THREAD_RUNNING;
        if (t->state.compare_exchange_strong(running, KR_DP_THREAD_STOPPING, std::memory_order_acq_rel))
            kr_platform_dp_thread_wakeup((uint8_t)i);
    }
}

void kr_platform_dp_thread_cleanup(void)
{
    const char *fn = "kr_platform_dp_thread_cleanup";
    if (thr_pltfm_info == nullptr) return;
    await_workers(kr_dp_thread_count);
    if (g_wakeup_timer != nullptr) {
        // The cancel waits for a callback in progress: none runs on the table after it.
        if (kr_platform_timer_cancel(g_wakeup_timer) == -1)
            THR_ERR("PLFMESX_INTERNAL_ERR %s: Wake up timer still running\n", fn);
        g_wakeup_timer = nullptr;
    }
    bool failed = false;
    for (uint32_t i = 0; i < kr_dp_thread_count; i++) {
        kr_dp_thread_t *t = &thr_pltfm_info[i];
        if (t->state.load(std::memory_order_acquire) == KR_DP_THREAD_ENDED) {
            if (t->lock != nullptr) vmk_SpinlockDestroy(t->lock);
            t->lock = nullptr;
        } else {
            THR_ERR("PLFMESX_INTERNAL_ERR Thread_%d is still active\n", (int)i);
            failed = true;
        }
    }
    if (failed) {
        THR_ERR("PLFMESX_INTERNAL_ERR %s Exiting without freeing memory\n", fn);
        return;
    }
    free_table();
    kr_dp_thread_count = 0;
}

void kr_platform_dp_thread_exit(void)
{
    if (KR_ASSERT_FAILS(thr_pltfm_info)) return;
    kr_platform_dp_thread_stop();
    kr_platform_dp_thread_cleanup();
}

// ---- Operations --------------------------------------------------------------------------------------------

int kr_vxlan_thread_info(uint32_t arg, void *buf)
{
    if (buf == nullptr) return 0;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    if (thr_pltfm_info == nullptr) {
        kr_put_le32(rec, 0);
        return 0;
    }
    kr_put_le32(rec, kr_dp_thread_count);
    kr_put_le32(rec + 4, kr_dp_thread_throttle_limit.load(std::memory_order_relaxed));
    for (uint32_t i = 0; i < kr_dp_thread_count; i++) {
        kr_dp_thread_t *t = &thr_pltfm_info[i];
        if (arg != 0) {
            t->lists_in.store(0, std::memory_order_relaxed);
            t->lists_out.store(0, std::memory_order_relaxed);
            t->queue_full.store(0, std::memory_order_relaxed);
            continue;
        }
        kr_put_le32(rec + 8 + 12 * i, t->lists_in.load(std::memory_order_relaxed));
        kr_put_le32(rec + 12 + 12 * i, t->lists_out.load(std::memory_order_relaxed));
        kr_put_le32(rec + 16 + 12 * i, t->queue_full.load(std::memory_order_relaxed));
    }
    return 0;
}

int kr_vxlan_thr_set_throttle_limit(uint32_t limit)
{
    THR_TRACE("%s, Setting thread throttle limit:%d\r\n", __func__, (int)limit);
    if (limit < KR_DP_THREAD_LIMIT_MIN || limit > KR_DP_THREAD_LIMIT_MAX) return KR_DPA_STATUS_BAD_ARG;
    kr_dp_thread_throttle_limit.store(limit, std::memory_order_relaxed);
    kr_dp_thread_yield_limit.store(limit, std::memory_order_relaxed);
    return 0;
}
