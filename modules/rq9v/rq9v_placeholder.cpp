// PLACEHOLDER until the distributed-switch integration module is built: it
// loads, creates the lock domain that the data path imports, and says in its
// log that no portset class is registered.
#include "vmkapi.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

VMK_MODULE_EXPORT vmk_ModuleID mantaro_module_id;
VMK_MODULE_EXPORT vmk_LockDomainID kr_dp_lock_class;
vmk_ModuleID mantaro_module_id = VMK_INVALID_MODULE_ID;
vmk_LockDomainID kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;

namespace {
vmk_HeapID g_heap = VMK_INVALID_HEAP_ID;
vmk_LogComponent g_log = VMK_INVALID_LOG_HANDLE;
}

VMK_MODULE_EXPORT int init_module(void)
{
    mantaro_module_id = vmk_ModuleCurrentID;
    vmk_HeapCreateProps hp{};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    vmk_NameInitialize(&hp.name, "rq9v");
    hp.module = mantaro_module_id;
    hp.initial = 0x100000;
    hp.max = 0x4800000;
    if (vmk_HeapCreate(&hp, &g_heap) != VMK_OK) return -1;
    vmk_LogProperties lp{};
    lp.module = mantaro_module_id;
    lp.heap = g_heap;
    vmk_NameInitialize(&lp.name, "rq9v");
    vmk_Name domain;
    vmk_NameInitialize(&domain, "RQ9V Lock");
    if (vmk_LogRegister(&lp, &g_log) != VMK_OK) {
        vmk_HeapDestroy(g_heap);
        return -1;
    }
    if (vmk_LockDomainCreate(mantaro_module_id, g_heap, &domain, &kr_dp_lock_class) != VMK_OK) {
        vmk_LogUnregister(g_log);
        vmk_HeapDestroy(g_heap);
        return -1;
    }
    vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL,
                   "rq9v: placeholder loaded; no portset class is registered\n");
    return 0;
}

VMK_MODULE_EXPORT int cleanup_module(void)
{
    vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL, "rq9v: placeholder unloading\n");
    vmk_LockDomainDestroy(kr_dp_lock_class);
    kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
    vmk_LogUnregister(g_log);
    vmk_HeapDestroy(g_heap);
    return 0;
}
