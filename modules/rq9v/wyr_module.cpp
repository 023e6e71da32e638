// rq9v's start and stop: its heap, host log, portset class, helper world,
// lock domain, per-processor records and port-map lock, unwound stage by
// stage when a step fails; the data path's logging registration; the
// processors' current portset.
#include <cstdio>
#include <cstring>

#include "rq9v_internal.h"

vmk_ModuleID mantaro_module_id = VMK_INVALID_MODULE_ID;
vmk_LockDomainID kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;

namespace rq9v {

vmk_HeapID heap = VMK_INVALID_HEAP_ID;
vmk_Helper helper = VMK_INVALID_HELPER;
vmk_LogComponent mantaro_log = VMK_INVALID_LOG_HANDLE;
vmk_PCPUStorageHandle cpuinfo_storage = VMK_PCPU_STORAGE_HANDLE_INVALID;
vmk_Lock wyr_cpuinfo_lock = nullptr;
vmk_Lock portmap_lock = nullptr;

uint32_t kr_debug_print_wyr_portset = 0x87;
uint32_t kr_debug_print_wyr_intf = 0x87;
uint32_t kr_debug_print_krdvsprop = 0x87;
uint32_t kr_debug_print_krrespool = 0x87;
uint32_t kr_debug_log_file = 0;

uint32_t cpu_index_stack[kCpuIndexes];
uint32_t cpu_index_top = 0;
uint32_t cpu_count = 0;

uint64_t helper_drain_us = 3000000;

namespace {

bool g_class_registered = false;

// Each processor's record, looked up once when the storage is made: the
// frame path reaches its record without a lookup per list.
constexpr uint32_t kCacheMax = 1024;
wyr_cpuinfo_t *g_records[kCacheMax];
uint32_t g_records_n = 0;

// The registration record. The data path may unload while another thread
// logs, so its fields are read and written whole (relaxed atomics); the
// rate-limit words fall back to the module's own once it deregisters.
logreg_t g_logreg{};
uint32_t g_own_sec = 0, g_own_usec = 0, g_own_count = 0;
constexpr uint32_t kEchoPerSecond = 25;
constexpr size_t kLineMax = 128;

template <typename T>
T load(const T &v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
template <typename T>
void store(T &v, T x)
{
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}

// At most 25 echoes a second to the host log, counted in the words shared
// with the data path while it is registered.
bool echo_allowed(void)
{
    uint32_t *sec = load(g_logreg.ts_sec);
    uint32_t *usec = load(g_logreg.ts_usec);
    uint32_t *count = load(g_logreg.count_in_interval);
    if (sec == nullptr || usec == nullptr || count == nullptr) {
        sec = &g_own_sec;
        usec = &g_own_usec;
        count = &g_own_count;
    }
    vmk_TimeVal now;
    vmk_GetTimeOfDay(&now);
    uint32_t s = static_cast<uint32_t>(now.sec);
    if (__atomic_load_n(sec, __ATOMIC_RELAXED) != s) {
        __atomic_store_n(sec, s, __ATOMIC_RELAXED);
        __atomic_store_n(usec, static_cast<uint32_t>(now.usec), __ATOMIC_RELAXED);
        __atomic_store_n(count, 0u, __ATOMIC_RELAXED);
    }
    return __atomic_fetch_add(count, 1u, __ATOMIC_RELAXED) < kEchoPerSecond;
}

void host_log(const char *text)
{
    vmk_LogComponent log = load(mantaro_log);
    if (log != VMK_INVALID_LOG_HANDLE) vmk_LogMessage(log, VMK_LOG_URGENCY_NORMAL, "%s", text);
}

void stack_reset(void)
{
    for (uint32_t i = 0; i < kCpuIndexes; i++) cpu_index_stack[i] = i;
    cpu_index_top = 0;
    cpu_count = 0;
}

void cpuinfo_clear(wyr_cpuinfo_t *rec)
{
    rec->lock_count = 0;
    __atomic_store_n(&rec->portset, static_cast<vmk_Portset *>(nullptr), __ATOMIC_RELAXED);
    __atomic_store_n(&rec->hdl_type, HDL_NONE, __ATOMIC_RELAXED);
    memset(rec->locks, 0, sizeof rec->locks);
}

void wyr_cpuinfo_ctor(vmk_PCPUID pcpu, void *object, vmk_ByteCount, void *)
{
    auto *rec = static_cast<wyr_cpuinfo_t *>(object);
    rec->processor = pcpu;
    vmk_SpinlockLock(wyr_cpuinfo_lock);
    cpu_count++;
    if (cpu_index_top < kCpuIndexes) {
        rec->index = cpu_index_stack[cpu_index_top];
        cpu_index_stack[cpu_index_top] = 0xFFFFFFFF;
        cpu_index_top++;
    } else {
        rec->index = 0xFFFFFFFF;
    }
    vmk_SpinlockUnlock(wyr_cpuinfo_lock);
    cpuinfo_clear(rec);
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s  PCPUID  %p cpuid %d cpucnt %d idindex %d\n", __func__,
             object, pcpu, cpu_count, rec->index);
}

void wyr_cpuinfo_dtor(vmk_PCPUID pcpu, void *object, vmk_ByteCount, void *)
{
    auto *rec = static_cast<wyr_cpuinfo_t *>(object);
    vmk_SpinlockLock(wyr_cpuinfo_lock);
    if (cpu_count > 0) cpu_count--;
    if (cpu_index_top > 0) {
        cpu_index_top--;
        cpu_index_stack[cpu_index_top] = rec->index;
    }
    vmk_SpinlockUnlock(wyr_cpuinfo_lock);
    cpuinfo_clear(rec);
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s  PCPUID  %p cpuid %d cpucnt %d idindex %d\n", __func__,
             object, pcpu, cpu_count, rec->index);
}

VMK_ReturnStatus create_spinlock(const char *name, uint32_t type, vmk_Lock *lock)
{
    vmk_SpinlockCreateProps props{};
    props.moduleID = mantaro_module_id;
    props.heapID = heap;
    vmk_NameInitialize(&props.name, name);
    props.type = type;
    props.domain = kr_dp_lock_class;
    props.rank = 2;
    return vmk_SpinlockCreate(&props, lock);
}

int wyr_alloc_cpuinfo(void)
{
    vmk_PCPUStorageCreateProps props{};
    props.type = VMK_PCPU_STORAGE_TYPE_WRITE_LOCAL;
    props.moduleID = mantaro_module_id;
    vmk_NameInitialize(&props.name, "RIX-CPU-INFO");
    props.size = sizeof(wyr_cpuinfo_t);
    props.align = 64;
    props.constructor = wyr_cpuinfo_ctor;
    props.destructor = wyr_cpuinfo_dtor;
    props.constructorArg = nullptr;
    vmk_PCPUStorageHandle h = VMK_PCPU_STORAGE_HANDLE_INVALID;
    VMK_ReturnStatus st = vmk_PCPUStorageCreate(&props, &h);
    if (st != VMK_OK || h == VMK_PCPU_STORAGE_HANDLE_INVALID) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_VMW_ERR %s: vmk_PCPUStorageCreate failed status = %x, handle = %p (%s)\n", __func__, st,
                 static_cast<void *>(h), vmk_StatusToString(st));
        h = VMK_PCPU_STORAGE_HANDLE_INVALID;
    }
    cpuinfo_storage = h;
    g_records_n = 0;
    if (h != VMK_PCPU_STORAGE_HANDLE_INVALID) {
        uint32_t n = vmk_NumPCPUs() < kCacheMax ? vmk_NumPCPUs() : kCacheMax;
        for (uint32_t p = 0; p < n; p++) {
            void *obj = nullptr;
            if (vmk_PCPUStorageLookUp(h, p, &obj) != VMK_OK) break;
            g_records[p] = static_cast<wyr_cpuinfo_t *>(obj);
            vmk_PCPUStorageRelease(h, p);
            g_records_n = p + 1;
        }
    }
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s returning with status %d\n", __func__, st);
    return st == VMK_OK ? 0 : -1;
}

// The current processor's record, looked up; release with release_cpuinfo.
wyr_cpuinfo_t *lookup_cpuinfo(vmk_PCPUID *pcpu)
{
    if (cpuinfo_storage == VMK_PCPU_STORAGE_HANDLE_INVALID) return nullptr;
    vmk_PCPUTakeCurrent(pcpu);
    void *obj = nullptr;
    VMK_ReturnStatus st = vmk_PCPUStorageLookUp(cpuinfo_storage, *pcpu, &obj);
    vmk_PCPUReleaseCurrent();
    return st == VMK_OK ? static_cast<wyr_cpuinfo_t *>(obj) : nullptr;
}

bool release_cpuinfo(vmk_PCPUID pcpu) { return vmk_PCPUStorageRelease(cpuinfo_storage, pcpu) == VMK_OK; }

bool helper_tag_match(vmk_HelperRequestTag a, vmk_HelperRequestTag b) { return a == b; }

vmk_Bool wyr_helper_request_match(vmk_HelperRequestTag a, vmk_HelperRequestTag b)
{
    return helper_tag_match(a, b) ? VMK_TRUE : VMK_FALSE;
}

}  // namespace

// ---- Log ------------------------------------------------------------------------------------

void log_emitv(uint32_t bit, const char *fmt, va_list ap)
{
    char text[kLineMax];
    vsnprintf(text, sizeof text, fmt, ap);
    wyr_log_print_fn_t print = load(g_logreg.print);
    uint32_t module = load(g_logreg.module);
    if (load(g_logreg.registered) == 1 && print != nullptr) {
        if (module != 1 && module != 2) return;
        if (print(module, bit, "%s", text) == nullptr) return;
        bool eligible = bit == DBG_ERR || __atomic_load_n(&kr_debug_log_file, __ATOMIC_RELAXED) != 0;
        if (eligible && echo_allowed()) host_log(text);
        return;
    }
    host_log(text);
}

void log_emit(uint32_t bit, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_emitv(bit, fmt, ap);
    va_end(ap);
}

// ---- Helper world -------------------------------------------------------------------------------

int wyr_create_helper_world(void)
{
    vmk_HelperProps props{};
    vmk_NameInitialize(&props.name, "RQ9V Helper");
    props.heap = heap;
    props.preallocRequests = VMK_TRUE;
    props.blockingSubmit = VMK_TRUE;
    props.useIrqSpinlocks = VMK_TRUE;
    props.maxRequests = kHelperMax;
    props.minWorlds = 1;
    props.maxWorlds = 16;
    props.maxIdleTime = 0;
    props.maxRequestBlockTime = 0;
    props.tagCompare = wyr_helper_request_match;
    props.constructorArg = nullptr;
    vmk_Helper h = VMK_INVALID_HELPER;
    VMK_ReturnStatus st = vmk_HelperCreate(&props, &h);
    if (st != VMK_OK) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Failed creating helper world\n", __func__);
        helper = VMK_INVALID_HELPER;
        return static_cast<int>(ST_FAILURE);
    }
    helper = h;
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Helper created ok\n", __func__);
    return 0;
}

int wyr_remove_helper_world(void)
{
    if (helper == VMK_INVALID_HELPER) return 0;
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Cancelling helper requests, current count %d\n", __func__,
             vmk_HelperCurrentRequestCount(helper));
    uint32_t n = vmk_HelperCancelRequest(helper, 0);
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Cancelled %d helper requests\n", __func__, n);
    bool drained = false;
    for (int round = 0; round < 11; round++) {
        uint32_t count = vmk_HelperCurrentRequestCount(helper);
        if (count == 0) {
            drained = true;
            break;
        }
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Pending helper requests, current count %d\n", __func__,
                 count);
        vmk_HelperCancelRequest(helper, 0);
        vmk_WorldSleep(100000);
    }
    if (!drained && vmk_HelperCurrentRequestCount(helper) != 0)
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Failed to Cancel Heler Request\n",
                 __func__);
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Wait for 3 seconds for all helper pending request\n",
             __func__);
    // The wait lets a running request finish; it ends as soon as none runs.
    for (uint64_t waited = 0; waited < helper_drain_us && vmk_HelperCurrentRequestCount(helper) != 0;
         waited += 100000)
        vmk_WorldSleep(100000);
    if (vmk_HelperDestroy(helper) != VMK_OK) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Failed destroying helper world\n",
                 __func__);
        return static_cast<int>(ST_FAILURE);
    }
    helper = VMK_INVALID_HELPER;
    return 0;
}

uint32_t helper_count(void) { return helper != VMK_INVALID_HELPER ? vmk_HelperCurrentRequestCount(helper) : 0; }

VMK_ReturnStatus helper_submit(vmk_HelperRequestFunc fn, void *data)
{
    if (helper == VMK_INVALID_HELPER) return VMK_INVALID_HANDLE;
    vmk_HelperRequestProps props;
    vmk_HelperRequestPropsInit(&props);
    props.tag = 0;
    return vmk_HelperSubmitRequest(helper, fn, data, &props);
}

// ---- Unwinding ------------------------------------------------------------------------------------

int wyr_module_exit(int stage)
{
    if (stage < 0 || stage > 6) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_INTERNAL_ERR %s: Invalid failure code %d given to infra_module_do_exit()\n", __func__, stage);
        return -1;
    }
    int result = 0;
    // Each stage does its own steps, then those of the stage the table names
    // next: 0 and 4 go on to 1, 1 to 2, 2 to 3; 5 and 6 stand alone.
    if (stage == 0) {
        if (cpuinfo_storage != VMK_PCPU_STORAGE_HANDLE_INVALID) {
            VMK_ReturnStatus st = vmk_PCPUStorageDestroy(cpuinfo_storage);
            if (st != VMK_OK)
                RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                         "PLFMESX_VMW_ERR %s vmk_PCPUStorageDestroy failed.status = %d,handle = %p (%s)\n", __func__,
                         st, static_cast<void *>(cpuinfo_storage), vmk_StatusToString(st));
            RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s vmk_PCPUStorageDestroy success \n", __func__);
            cpuinfo_storage = VMK_PCPU_STORAGE_HANDLE_INVALID;
            g_records_n = 0;
        }
    }
    if (stage == 0 || stage == 4) {
        if (wyr_cpuinfo_lock != nullptr) vmk_SpinlockDestroy(wyr_cpuinfo_lock);
        wyr_cpuinfo_lock = nullptr;
    }
    if (stage == 0) {
        portmap_reset(true);
        if (portmap_lock != nullptr) vmk_SpinlockDestroy(portmap_lock);
        portmap_lock = nullptr;
    }
    if (stage == 0 || stage == 4) {
        if (kr_dp_lock_class != VMK_LOCKDOMAIN_INVALID) vmk_LockDomainDestroy(kr_dp_lock_class);
        kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
    }
    bool from1 = stage == 0 || stage == 4 || stage == 1;
    if (from1 && wyr_remove_helper_world() != 0) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Failed destroying helper world\n",
                 __func__);
        result = -1;
    }
    if (from1 || stage == 2) {
        if (g_class_registered) vmk_PortsetClassUnregister(RQ9V_PORTSET_CLASS);
        g_class_registered = false;
    }
    if (from1 || stage == 2 || stage == 3) {
        if (mantaro_log != VMK_INVALID_LOG_HANDLE) vmk_LogUnregister(mantaro_log);
        store(mantaro_log, VMK_INVALID_LOG_HANDLE);
        store(g_logreg.log, VMK_INVALID_LOG_HANDLE);
    }
    // A helper world that could not be destroyed still runs on the heap.
    if ((from1 || stage == 2 || stage == 3 || stage == 5) && heap != VMK_INVALID_HEAP_ID &&
        helper == VMK_INVALID_HELPER) {
        vmk_HeapDestroy(heap);
        heap = VMK_INVALID_HEAP_ID;
    }
    return stage == 0 ? result : -1;
}

}  // namespace rq9v

using namespace rq9v;

// ---- Start and stop ---------------------------------------------------------------------------------

int rq9v_module_start(void)
{
    mantaro_module_id = vmk_ModuleCurrentID;
    portset_reset();
    intf_reset();
    dvsprop_reset();
    respool_reset();
    vmk_HeapCreateProps hp{};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    vmk_NameInitialize(&hp.name, "rq9v");
    hp.module = mantaro_module_id;
    hp.initial = 0x100000;
    hp.max = 0x4800000;
    if (vmk_HeapCreate(&hp, &heap) != VMK_OK) {
        heap = VMK_INVALID_HEAP_ID;
        return wyr_module_exit(6);
    }
    vmk_LogProperties lp{};
    lp.module = mantaro_module_id;
    lp.heap = heap;
    vmk_NameInitialize(&lp.name, "rq9v");
    lp.defaultLevel = 0;
    vmk_LogComponent log = VMK_INVALID_LOG_HANDLE;
    if (vmk_LogRegister(&lp, &log) != VMK_OK) return wyr_module_exit(5);
    store(mantaro_log, log);
    store(g_logreg.log, log);
    VMK_ReturnStatus st = vmk_PortsetClassRegister(RQ9V_PORTSET_CLASS, mantaro_module_id, kr_netif_init);
    if (st != VMK_OK) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Failed to register portset ops: %s\n",
                 __func__, vmk_StatusToString(st));
        return wyr_module_exit(3);
    }
    g_class_registered = true;
    if (wyr_create_helper_world() != 0) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Failed creating helper world: %s \n",
                 __func__, vmk_StatusToString(VMK_FAILURE));
        return wyr_module_exit(2);
    }
    vmk_Name domain;
    vmk_NameInitialize(&domain, "RQ9V Lock");
    st = vmk_LockDomainCreate(mantaro_module_id, heap, &domain, &kr_dp_lock_class);
    if (st != VMK_OK) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Failed to create spinlock class: %s\n",
                 __func__, vmk_StatusToString(st));
        kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
        return wyr_module_exit(1);
    }
    // The two spinlocks have no stage of their own: a failure unwinds as the
    // per-processor storage's does (which destroys what was made).
    if (create_spinlock("RQ9V-CPUINFO-LOCK", VMK_SPINLOCK, &wyr_cpuinfo_lock) != VMK_OK) {
        wyr_cpuinfo_lock = nullptr;
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Failed to create %s\n", __func__,
                 "RQ9V-CPUINFO-LOCK");
        return wyr_module_exit(4);
    }
    stack_reset();
    if (wyr_alloc_cpuinfo() != 0) return wyr_module_exit(4);
    if (create_spinlock("RQ9V-PORTMAP-LOCK", VMK_SPINLOCK_RW, &portmap_lock) != VMK_OK) {
        portmap_lock = nullptr;
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Failed to create %s\n", __func__,
                 "RQ9V-PORTMAP-LOCK");
        wyr_module_exit(0);
        return -1;
    }
    portmap_reset(false);
    for (l2_device_t &d : l2_device_map) d = l2_device_t{};
    return 0;
}

int rq9v_module_stop(void)
{
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_INFO, "%s: Exiting rq9v module for version (%s)\n", __func__,
             RQ9V_BUILD_VERSION);
    return wyr_module_exit(0);
}

// ---- Logging registration ---------------------------------------------------------------------------

void wyr_rq9v_log_registration(const wyr_logreg_t *record)
{
    if (record == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_INV_PARAMS %s: Registering NULL logging call\n",
                 __func__);
        return;
    }
    if (record->ts_sec == nullptr || record->ts_usec == nullptr || record->count_in_interval == nullptr ||
        record->log_print == nullptr || record->debug_add_entry == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_INV_PARAMS %s: NULL values in registration\n",
                 __func__);
        return;
    }
    const struct {
        const char *name;
        uint32_t *word;
    } sources[] = {{"wyr_portset", &kr_debug_print_wyr_portset},
                   {"wyr_intf", &kr_debug_print_wyr_intf},
                   {"krdvsprop", &kr_debug_print_krdvsprop},
                   {"krrespool", &kr_debug_print_krrespool}};
    for (const auto &src : sources) {
        krdebug_entry_t entry{src.name, 223, src.word};
        record->debug_add_entry(&entry);
    }
    store(g_logreg.ts_sec, record->ts_sec);
    store(g_logreg.ts_usec, record->ts_usec);
    store(g_logreg.count_in_interval, record->count_in_interval);
    store(g_logreg.module, record->module);
    store(g_logreg.debug_add, record->debug_add_entry);
    store(g_logreg.print, record->log_print);
    store(g_logreg.registered, 1u);
}

void wyr_rq9v_log_deregistration(void)
{
    store(g_logreg.registered, 0u);
    store(g_logreg.print, static_cast<wyr_log_print_fn_t>(nullptr));
    // The counters are the data path's: not touched again once it is gone.
    store(g_logreg.ts_sec, static_cast<uint32_t *>(nullptr));
    store(g_logreg.ts_usec, static_cast<uint32_t *>(nullptr));
    store(g_logreg.count_in_interval, static_cast<uint32_t *>(nullptr));
    store(g_logreg.debug_add, static_cast<wyr_debug_add_fn_t>(nullptr));
}

uint32_t wyr_rq9v_log_check(void) { return load(g_logreg.registered) == 1 ? 1 : 0; }

uint32_t wyr_set_rq9v_logging(uint32_t on)
{
    store(g_logreg.registered, on != 0 ? 1u : 0u);
    return load(g_logreg.registered);
}

// ---- Helper requests -----------------------------------------------------------------------------------

int wyr_submit_helper_request(void (*fn)(void *), void *data, const char *caller)
{
    const char *who = caller != nullptr ? caller : "";
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: caller=%s\n", __func__, who);
    uint32_t count = helper_count();
    if (count >= kHelperMax) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Too many helpers running (%d). Caller=%s\n",
                 __func__, count, who);
        return -1;
    }
    if (fn == nullptr || helper_submit(fn, data) != VMK_OK) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_VMW_ERR %s: Failed submitting input helper request for caller %s\n", __func__, who);
        return -1;
    }
    return 0;
}

// ---- Processors' current portset ----------------------------------------------------------------------

namespace rq9v {

vmk_Portset *wyr_get_pcpu_pshandle(uint32_t *type, const char *caller)
{
    vmk_PCPUID pcpu = 0;
    wyr_cpuinfo_t *rec = lookup_cpuinfo(&pcpu);
    if (rec == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_INTERNAL_WARN %s:Couldn't get velmora_ps, failed to acquire PCPU storage\n", caller);
        if (type != nullptr) *type = HDL_NONE;
        return nullptr;
    }
    vmk_Portset *ps = __atomic_load_n(&rec->portset, __ATOMIC_RELAXED);
    uint32_t t = __atomic_load_n(&rec->hdl_type, __ATOMIC_RELAXED);
    if (type != nullptr) *type = t;
    if (!release_cpuinfo(pcpu))
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_VMW_ERR %s: wyr_get_pcpu_pshandle failed to release PCPU storage\n", caller);
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: velmora_ps is %p hdl_type %d\n", caller,
             static_cast<void *>(ps), t);
    if (ps == nullptr)
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE,
                 "PLFMESX_INTERNAL_WARN %s: wyr_get_pcpu_pshandle: velmora_ps is NULL\n", caller);
    return ps;
}

void wyr_set_pcpu_pshandle(vmk_Portset *ps, uint32_t type, const char *caller)
{
    vmk_PCPUID cur = vmk_PCPUGetCurrent();
    if (cur < g_records_n) {
        __atomic_store_n(&g_records[cur]->portset, ps, __ATOMIC_RELAXED);
        __atomic_store_n(&g_records[cur]->hdl_type, type, __ATOMIC_RELAXED);
        return;
    }
    vmk_PCPUID pcpu = 0;
    wyr_cpuinfo_t *rec = lookup_cpuinfo(&pcpu);
    if (rec == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_VMW_ERR %s:Couldn't set velmora_ps, failed to acquire PCPU storage\n", caller);
        return;
    }
    __atomic_store_n(&rec->portset, ps, __ATOMIC_RELAXED);
    __atomic_store_n(&rec->hdl_type, type, __ATOMIC_RELAXED);
    if (!release_cpuinfo(pcpu))
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_VMW_ERR %s: wyr_set_pcpu_pshandle failed to release PCPU storage\n", caller);
}

void wyr_log_rq9_locks(void)
{
    vmk_PCPUID pcpu = 0;
    wyr_cpuinfo_t *rec = lookup_cpuinfo(&pcpu);
    if (rec == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s[%d]: Failed to acquire PCPU storage.\n", __func__,
                 __LINE__);
        return;
    }
    uint32_t n = rec->lock_count < kLockRecords ? rec->lock_count : kLockRecords;
    for (uint32_t i = 0; i < n; i++)
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_INTERNAL_WARN Lock[%d] acquired by %s at line %d\n", i,
                 rec->locks[i].function, rec->locks[i].line);
    release_cpuinfo(pcpu);
}

}  // namespace rq9v
