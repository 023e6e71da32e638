// PLACEHOLDER until the data-path module is built: it loads with its heap, timer
// queue and log, takes a lock in rq9v's lock domain, exports the time of day
// that stun imports, and says in its log that the data path does not exist. It
// registers no character device.
#include "vmkapi.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

// Imports from rq9v and plessor.
extern "C" vmk_LockDomainID kr_dp_lock_class;
extern "C" vmk_HeapID plessorHeap;

namespace {
vmk_HeapID g_heap = VMK_INVALID_HEAP_ID;
vmk_TimerQueue g_timer_queue = nullptr;
vmk_LogComponent g_log = VMK_INVALID_LOG_HANDLE;
}

// Wall-clock time of day in seconds and microseconds.
VMK_MODULE_EXPORT void kr_platform_current_time(uint32_t *sec, uint32_t *usec)
{
    vmk_TimeVal tv;
    vmk_GetTimeOfDay(&tv);
    if (sec != nullptr) *sec = static_cast<uint32_t>(tv.sec);
    if (usec != nullptr) *usec = static_cast<uint32_t>(tv.usec);
}

VMK_MODULE_EXPORT int init_module(void)
{
    vmk_HeapCreateProps hp{};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    vmk_NameInitialize(&hp.name, "dravik_default_heap");
    hp.module = vmk_ModuleCurrentID;
    hp.initial = 4096;
    hp.max = 0x9000000;
    if (vmk_HeapCreate(&hp, &g_heap) != VMK_OK) return -1;
    vmk_ModuleSetHeapID(vmk_ModuleCurrentID, g_heap);
    vmk_TimerQueueCreateProps tp{};
    tp.moduleID = vmk_ModuleCurrentID;
    tp.heapID = g_heap;
    vmk_NameInitialize(&tp.name, "kr_platform_timer_queue");
    vmk_LogProperties lp{};
    lp.module = vmk_ModuleCurrentID;
    lp.heap = g_heap;
    vmk_NameInitialize(&lp.name, "dravik");
    if (vmk_TimerQueueCreate(&tp, &g_timer_queue) != VMK_OK) {
        vmk_HeapDestroy(g_heap);
        return -1;
    }
    if (vmk_LogRegister(&lp, &g_log) != VMK_OK) {
        vmk_TimerQueueDestroy(g_timer_queue);
        vmk_HeapDestroy(g_heap);
        return -1;
    }
    vmk_SpinlockCreateProps sp{};
    sp.moduleID = vmk_ModuleCurrentID;
    sp.heapID = g_heap;
    vmk_NameInitialize(&sp.name, "rix_dravik_placeholder");
    sp.type = VMK_SPINLOCK;
    sp.domain = kr_dp_lock_class;
    sp.rank = 2;
    vmk_Lock lock = nullptr;
    VMK_ReturnStatus st = vmk_SpinlockCreate(&sp, &lock);
    if (st == VMK_OK) vmk_SpinlockDestroy(lock);
    vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL,
                   "dravik: placeholder loaded; the data path is not built (rq9v lock domain: %s, "
                   "plessor heap: %s)\n",
                   vmk_StatusToString(st), plessorHeap != VMK_INVALID_HEAP_ID ? "present" : "missing");
    return 0;
}

VMK_MODULE_EXPORT int cleanup_module(void)
{
    vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL, "dravik: placeholder unloading\n");
    vmk_LogUnregister(g_log);
    vmk_TimerQueueDestroy(g_timer_queue);
    vmk_HeapDestroy(g_heap);
    return 0;
}
