// Kernel services of the data path: memory, time, processors, counters,
// timers, user copies, host state and deferred work, each a thin wrapper over
// the kernel API or rq9v with the module's fixed choices.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kr_host_ports.h"
#include "rq9v.h"
#include "plessor.h"
#include "krlog.h"
#include "krplatform_vmk.h"
#include "vmkapi_extra_dravik.h"

uint32_t kr_debug_print_krvmk = KR_DEBUG_DEFAULT;
uint32_t kr_assert_panic = 0;

vmk_HeapID dravik_default_heap = VMK_INVALID_HEAP_ID;
vmk_TimerQueue kr_timer_queue = nullptr;
vmk_HeapID kr_mempool_heap = VMK_INVALID_HEAP_ID;

// Host uptime in whole seconds when the platform started.
static uint32_t kr_platform_start_sec;
// Set while the host cannot reach its supervisor.
static std::atomic<uint32_t> kr_platform_host_headless{0};

// The assertion lines of the platform start and stop carry these fixed places.
static constexpr const char *KR_VMK_SOURCE = "krplatform-vmk";
static constexpr int KR_VMK_INIT_ASSERT_LINE = 273;
static constexpr int KR_VMK_EXIT_ASSERT_LINE = 293;

static constexpr uint32_t KR_HOST_STATUS_TEXT_SIZE = 81;

// ---- Assertions ------------------------------------------------------------

KR_DP_EXPORT int kr_assert_bad(const char *expr, const char *file, int line)
{
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "ASSERT  %s  line %d:  %s\n\n", file != nullptr ? file : "",
                   line, expr != nullptr ? expr : "");
    if (kr_assert_panic != 0) abort();
    return 1;
}

// ---- Locks -------------------------------------------------------------------

int kr_spin_init(kr_spinlock_t *lock, const char *name)
{
    if (lock == nullptr) return -1;
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    // Not from the module's heap: the library keeps some locks for the life
    // of the program, beyond any one heap.
    props.heapID = VMK_INVALID_HEAP_ID;
    vmk_NameInitialize(&props.name, name != nullptr ? name : "kr_spinlock");   // a long name is cut
    props.type = VMK_SPINLOCK;
    props.domain = VMK_LOCKDOMAIN_INVALID;
    props.rank = VMK_SPINLOCK_UNRANKED;
    lock->held.store(0, std::memory_order_relaxed);
    lock->lock = nullptr;
    return vmk_SpinlockCreate(&props, &lock->lock) == VMK_OK ? 0 : -1;
}

void kr_spin_destroy(kr_spinlock_t *lock)
{
    if (lock == nullptr || lock->lock == nullptr) return;
    vmk_SpinlockDestroy(lock->lock);
    lock->lock = nullptr;
}

void kr_spin_lock(kr_spinlock_t *lock)
{
    vmk_SpinlockLock(lock->lock);
    lock->held.store(1, std::memory_order_relaxed);
}

void kr_spin_unlock(kr_spinlock_t *lock)
{
    lock->held.store(0, std::memory_order_relaxed);
    vmk_SpinlockUnlock(lock->lock);
}

int kr_spin_is_locked(kr_spinlock_t *lock) { return lock->held.load(std::memory_order_relaxed); }

// ---- Memory --------------------------------------------------------------------

void *kr_platform_heap_create(const char *name, uint32_t initial_bytes, uint32_t max_bytes)
{
    vmk_HeapCreateProps props{};
    props.type = VMK_HEAP_TYPE_SIMPLE;
    vmk_NameInitialize(&props.name, name != nullptr ? name : "");
    props.module = vmk_ModuleCurrentID;
    vmk_ByteCount initial = initial_bytes > 4095 ? initial_bytes : 4096;
    vmk_ByteCount larger = max_bytes > initial ? max_bytes : initial;
    props.initial = initial;
    props.max = 2 * larger;
    vmk_HeapID heap = VMK_INVALID_HEAP_ID;
    if (vmk_HeapCreate(&props, &heap) != VMK_OK) return nullptr;
    return heap;
}

void kr_platform_heap_destroy(void *heap) { vmk_HeapDestroy(static_cast<vmk_HeapID>(heap)); }

// noinline: the return address recorded for leak reports is the caller's.
__attribute__((noinline)) void *kr_platform_heap_alloc(void *heap, uint32_t size)
{
    return vmk_HeapAllocWithRA(static_cast<vmk_HeapID>(heap), size, __builtin_return_address(0));
}

__attribute__((noinline)) void *kr_platform_heap_alloc_wait(void *heap, uint32_t size)
{
    return vmk_HeapAllocWithRA(static_cast<vmk_HeapID>(heap), size, __builtin_return_address(0));
}

void kr_platform_heap_free(void *heap, void *ptr) { vmk_HeapFree(static_cast<vmk_HeapID>(heap), ptr); }

uint32_t kr_platform_page_size(void) { return KR_PLATFORM_PAGE_SIZE; }

__attribute__((noinline)) void *kr_platform_alloc_page(void)
{
    return vmk_HeapAllocWithRA(kr_mempool_heap, KR_PLATFORM_PAGE_SIZE, __builtin_return_address(0));
}

__attribute__((noinline)) void *kr_platform_alloc_page_sleep(void)
{
    return vmk_HeapAllocWithRA(kr_mempool_heap, KR_PLATFORM_PAGE_SIZE, __builtin_return_address(0));
}

void kr_platform_free_page(void *page) { vmk_HeapFree(kr_mempool_heap, page); }

uint32_t kr_platform_copy_to_user(uint32_t user_addr, const void *src, int32_t len)
{
    if (len < 0) return VMK_BAD_PARAM;   // never a huge copy from a negative length
    return vmk_CopyToUser(user_addr, src, static_cast<vmk_ByteCount>(len));
}

uint32_t kr_platform_copy_from_user(void *dst, uint32_t user_addr, int32_t len)
{
    if (len < 0) return VMK_BAD_PARAM;
    return vmk_CopyFromUser(dst, user_addr, static_cast<vmk_ByteCount>(len));
}

// ---- Processors, time and cycles -------------------------------------------------

uint32_t kr_platform_cpus(void) { return wyr_get_cpucnt(); }
uint32_t kr_platform_cpu_cores(void) { return kr_platform_cpus(); }
uint32_t kr_platform_cpu_sockets(void) { return 1; }

uint32_t kr_platform_current_cpu(void)
{
    uint32_t cpu = 0;
    wyr_get_cpuid(&cpu);
    return cpu;
}

KR_DP_EXPORT void kr_platform_current_time(uint32_t *sec, uint32_t *usec)
{
    vmk_TimeVal tv;
    vmk_GetTimeOfDay(&tv);
    if (sec != nullptr) *sec = static_cast<uint32_t>(tv.sec);
    if (usec != nullptr) *usec = static_cast<uint32_t>(tv.usec);
}

uint32_t kr_platform_uptime(void)
{
    vmk_TimeVal tv;
    vmk_GetUptime(&tv);
    return static_cast<uint32_t>(tv.sec) - kr_platform_start_sec;
}

void kr_platform_uptime_detail(uint32_t *sec, uint32_t *usec)
{
    vmk_TimeVal tv;
    vmk_GetUptime(&tv);
    if (sec != nullptr) *sec = static_cast<uint32_t>(tv.sec);
    if (usec != nullptr) *usec = static_cast<uint32_t>(tv.usec);
}

uint64_t kr_platform_cycle_counter(void) { return vmk_GetTimerCycles(); }
uint64_t kr_platform_cycles_per_second(void) { return vmk_TimerCyclesPerSecond(); }
uint64_t kr_platform_cycles_to_us(uint64_t cycles) { return vmk_TimerTCToUS(cycles); }

// ---- 64-bit counters --------------------------------------------------------------

uint64_t kr_AtomicRead64(uint64_t *counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

void kr_AtomicWrite64(uint64_t *counter, uint32_t value)
{
    __atomic_store_n(counter, static_cast<uint64_t>(value), __ATOMIC_RELAXED);
}

// The host asks for a fence after an atomic update on some processors.
// ThreadSanitizer models no fences (and warns on them); the sequentially
// consistent update already orders what follows.
static inline void fence_if_asked(void)
{
#if !defined(__SANITIZE_THREAD__)
    if (vmk_AtomicUseFence) std::atomic_thread_fence(std::memory_order_acquire);
#endif
}

void kr_AtomicInc64(uint64_t *counter)
{
    __atomic_fetch_add(counter, 1, __ATOMIC_SEQ_CST);
    fence_if_asked();
}

void kr_AtomicDec64(uint64_t *counter)
{
    __atomic_fetch_sub(counter, 1, __ATOMIC_SEQ_CST);
    fence_if_asked();
}

// ---- Timers ---------------------------------------------------------------------------

static kr_timer_handle_t timer_schedule(const char *fn, kr_timer_cb_t cb, void *arg, uint32_t usec,
                                        uint32_t attributes)
{
    if (kr_timer_queue == nullptr) {
        KR_LOG(kr_debug_print_krvmk, KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: Timer queue is not created\n", fn);
        return KR_TIMER_FAILED;
    }
    vmk_Timer timer = VMK_INVALID_TIMER;
    VMK_ReturnStatus st = vmk_TimerSchedule(kr_timer_queue, cb, arg, usec, VMK_TIMER_DEFAULT_TOLERANCE,
                                            attributes, VMK_LOCKDOMAIN_INVALID, VMK_SPINLOCK_UNRANKED, &timer);
    if (st != VMK_OK) {
        KR_LOG(kr_debug_print_krvmk, KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: Can't schedule timer (status=%d, %s)\n",
               fn, (int)st, vmk_StatusToString(st));
        return KR_TIMER_FAILED;
    }
    return reinterpret_cast<kr_timer_handle_t>(static_cast<uintptr_t>(timer));
}

kr_timer_handle_t kr_platform_timer_start(kr_timer_cb_t cb, void *arg, uint32_t usec, const char *)
{
    return timer_schedule(__func__, cb, arg, usec, VMK_TIMER_ATTR_NONE);
}

KR_DP_EXPORT kr_timer_handle_t kr_platform_timer_start_periodic(kr_timer_cb_t cb, void *arg, uint32_t usec, const char *)
{
    return timer_schedule(__func__, cb, arg, usec, VMK_TIMER_ATTR_PERIODIC);
}

static int timer_cancel(const char *fn, const char *invalid_tag, kr_timer_handle_t timer)
{
    if (timer == nullptr) {
        KR_LOG(kr_debug_print_krvmk, KR_LVL_LOG, "%s %s: Invalid timer\n", invalid_tag, fn);
        return -1;
    }
    // The host never makes a callback wait for itself when it cancels its own timer.
    VMK_ReturnStatus st = vmk_TimerCancel(static_cast<vmk_Timer>(reinterpret_cast<uintptr_t>(timer)), VMK_TRUE);
    if (st != VMK_OK) {
        KR_LOG(kr_debug_print_krvmk, KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Error %s\n", fn, vmk_StatusToString(st));
        return -1;
    }
    return static_cast<int>(reinterpret_cast<uintptr_t>(timer));
}

KR_DP_EXPORT int kr_platform_timer_cancel(kr_timer_handle_t timer)
{
    return timer_cancel(__func__, "PLFMESX_INV_PARAMS", timer);
}

int kr_platform_timer_cancel_from_timeout(kr_timer_handle_t timer)
{
    return timer_cancel(__func__, "PLFSMESX_INV_PARAMS", timer);
}

// ---- Host state and deferred work -----------------------------------------------------

int kr_platform_set_host_status(void)
{
    uint32_t status = kr_platform_host_headless.load(std::memory_order_relaxed) != 0 ? 1 : 0;
    char text[KR_HOST_STATUS_TEXT_SIZE];
    snprintf(text, sizeof text, "%s", status != 0 ? "Unable to communicate with DOV" : "Up");
    KR_LOG(kr_debug_print_krvmk, KR_LVL_DEBUG, "%s: host_status: %x\n", __func__, status);
    if (wyr_set_dvs_host_status(status, text) != 0) {
        KR_LOG(kr_debug_print_krvmk, KR_LVL_DEBUG, "%s: Couldn't set platform dvs status[%d-%s]\n", __func__,
               (int)status, text);
        return -1;
    }
    return 0;
}

int kr_platform_set_host_headless(uint32_t flag)
{
    kr_platform_host_headless.store(flag != 0 ? 1 : 0, std::memory_order_relaxed);
    return kr_platform_set_host_status();
}

int kr_platform_submit_helper_request(kr_helper_fn_t fn, void *data, const char *name)
{
    int rc = wyr_submit_helper_request(fn, data, name);
    if (rc != 0) KR_LOG(kr_debug_print_krvmk, KR_LVL_DEBUG, "%s: Returning failure code %d.\n", __func__, rc);
    return rc;
}

// Only device 0, the agent's, has a notification queue.
int kr_platform_send_helper_notify(uint32_t, void *frame, uint32_t len)
{
    if (plessor_notify_write_packet(frame, len) != 0) {
        KR_LOG(kr_debug_print_krskb, KR_LVL_LOG,
               "PLFMESX_INTERNAL_WARN %s: Failed sending helper notification packet!!!!\n", __func__);
        return -1;
    }
    return 0;
}

void kr_netqueue_filter_helper(void *request)
{
    static constexpr const char *fn = "kr_netqueue_filter_helper";
    auto *req = static_cast<kr_netqueue_filter_req_t *>(request);
    if (req == nullptr) {
        KR_LOG(kr_debug_print_krvmk, KR_LVL_LOG, "PLFMESX_INV_PARAMS %s: NULL argument.\n", fn);
        return;
    }
    uint32_t uplink = kr_phys_ltl_to_port_dev(req->uplink_ltl);
    uint32_t veth = kr_veth_ltl_to_port_dev(req->veth_ltl);
    if (uplink == 0) {
        KR_LOG(kr_debug_print_krvmk, KR_LVL_LOG, "PLFMESX_INTERNAL_WARN %s: Cannot find uplink LTL %d\n", fn,
               (int)req->uplink_ltl);
        vmk_HeapFree(dravik_default_heap, req);
        return;
    }
    // Two layer-2 device ports have no host port of their own; their filter
    // goes on with port id 0.
    if (veth == 0 && req->veth_ltl != 10 && req->veth_ltl != 12)
        KR_LOG(kr_debug_print_krvmk, KR_LVL_LOG, "PLFMESX_INTERNAL_WARN %s: Cannot find veth LTL %d\n", fn,
               (int)req->veth_ltl);
    vmk_PortFilter filter{};
    filter.portID = veth;
    filter.filterClass = 1;
    filter.flags = 1;
    VMK_ReturnStatus st = req->set != 0 ? vmk_PortApplyPortFilter(uplink, &filter)
                                        : vmk_PortRemovePortFilter(uplink, &filter);
    if (st != VMK_OK)
        KR_LOG(kr_debug_print_krvmk, KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Failed to %s filter on uplink ltl %d veth ltl %d ret=%d\n",
               fn, req->set != 0 ? "set" : "clear", (int)req->uplink_ltl, (int)req->veth_ltl, (int)st);
    vmk_HeapFree(dravik_default_heap, req);
}

int kr_platform_set_or_clear_netqueue_filter(uint32_t uplink_ltl, uint32_t veth_ltl, const uint8_t *mac,
                                             uint32_t set)
{
    auto *req = static_cast<kr_netqueue_filter_req_t *>(vmk_HeapAlloc(dravik_default_heap, sizeof(kr_netqueue_filter_req_t)));
    if (req == nullptr) {
        KR_LOG(kr_debug_print_krvmk, KR_LVL_LOG,
               "PLFMESX_VMW_ERR %s: Failed to alloc memory. uplink %d veth %d set-flag %d\n", __func__,
               (int)uplink_ltl, (int)veth_ltl, (int)set);
        return -1;
    }
    req->uplink_ltl = uplink_ltl;
    req->veth_ltl = veth_ltl;
    if (mac != nullptr) memcpy(req->mac, mac, sizeof req->mac);
    else memset(req->mac, 0, sizeof req->mac);
    req->set = set;
    int rc = wyr_submit_helper_request(kr_netqueue_filter_helper, req, "kr_platform_set_or_clear_netqueue_filter");
    if (rc != 0) {
        vmk_HeapFree(dravik_default_heap, req);
        KR_LOG(kr_debug_print_krvmk, KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Returning failure code %d.\n", __func__, rc);
        return rc;
    }
    KR_LOG(kr_debug_print_krvmk, KR_LVL_DEBUG, "%s: Returning %d.\n", __func__, rc);
    return rc;
}

void kr_platform_get_version(char *buf, int size)
{
    if (buf == nullptr || size <= 0) return;
    vmk_SystemVersionInfo info;
    if (vmk_SystemGetVersionInfo(&info) != VMK_OK) {
        buf[0] = '\0';
        return;
    }
    snprintf(buf, static_cast<size_t>(size), "%.*s %.*s %.*s", (int)sizeof info.productName, info.productName,
             (int)sizeof info.productVersion, info.productVersion, (int)sizeof info.buildVersion, info.buildVersion);
}

// ---- Operations that answer a constant on this host ----------------------------------------

uint64_t kr_platform_physical_memory(void) { return 0; }
uint32_t kr_platform_proc_entry_size(void) { return 0; }
int kr_platform_create_proc(void *) { return 0; }
int kr_platform_destroy_proc(void *) { return 0; }
int kr_platform_start_kernel_thread(void *, void *) { return 0; }
int kr_platform_start_user_process(const char *) { return 0; }
int kr_platform_check_user_pointer(uint32_t, uint32_t) { return 0; }
int kr_platform_update_vnic_mac_addr(void *, const uint8_t *) { return 0; }

// ---- Platform start and stop -------------------------------------------------------------------

int kr_platform_vmk_init(void)
{
    vmk_TimeVal tv;
    vmk_GetUptime(&tv);
    kr_platform_start_sec = static_cast<uint32_t>(tv.sec);
    if (kr_mempool_heap != VMK_INVALID_HEAP_ID) {
        kr_assert_bad("kr_mempool_heap == NULL", KR_VMK_SOURCE, KR_VMK_INIT_ASSERT_LINE);
        return -1;
    }
    kr_mempool_heap = static_cast<vmk_HeapID>(
        kr_platform_heap_create("RIX_mempool", KR_MEMPOOL_HEAP_INITIAL, KR_MEMPOOL_HEAP_MAX));
    return kr_mempool_heap != VMK_INVALID_HEAP_ID ? 0 : -1;
}

int kr_platform_vmk_exit(void)
{
    if (kr_mempool_heap == VMK_INVALID_HEAP_ID) {
        kr_assert_bad("kr_mempool_heap != NULL", KR_VMK_SOURCE, KR_VMK_EXIT_ASSERT_LINE);
        return 1;
    }
    VMK_ReturnStatus st = vmk_HeapDestroy(kr_mempool_heap);
    kr_mempool_heap = VMK_INVALID_HEAP_ID;
    return static_cast<int>(st);
}

int platform_module_do_exit(uint32_t code)
{
    switch (code) {
    case 0:
        kr_platform_vmk_exit();
        return 0;
    case 1:
        return 1;   // the start failed before it made anything
    default:
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "Invalid failure code %d given to platform_module_do_exit()\n\n",
                       (int)code);
        return 1;
    }
}

int platform_module_init(void)
{
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "platform_module_init\n\n");
    if (kr_platform_vmk_init() != 0) {
        platform_module_do_exit(1);
        return 1;
    }
    return 0;
}

int platform_module_exit(void)
{
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "platform_module_exit\n\n");
    platform_module_do_exit(0);
    return 0;
}
