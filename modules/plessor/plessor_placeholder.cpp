// PLACEHOLDER until the layer-2 device module is built: it loads, keeps the
// heap and the layer-3 address that the other modules import, and says in its
// log that its devices do not exist. It registers no device.
#include "vmkapi.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

VMK_MODULE_EXPORT vmk_HeapID plessorHeap;
VMK_MODULE_EXPORT uint32_t kr_stun_l3_ip;
vmk_HeapID plessorHeap = VMK_INVALID_HEAP_ID;
uint32_t kr_stun_l3_ip = 0;

namespace {
vmk_ModuleID g_id = VMK_INVALID_MODULE_ID;
vmk_LogComponent g_log = VMK_INVALID_LOG_HANDLE;
}

VMK_MODULE_EXPORT int init_module(void)
{
    if (vmk_ModuleRegister(&g_id, VMK_API_VERSION_2_2) != VMK_OK) return static_cast<int>(VMK_FAILURE);
    vmk_HeapCreateProps hp{};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    vmk_NameInitialize(&hp.name, "plessor");
    hp.module = g_id;
    hp.initial = 0x100000;
    hp.max = 0x4800000;
    if (vmk_HeapCreate(&hp, &plessorHeap) != VMK_OK) {
        vmk_ModuleUnregister(g_id);
        return static_cast<int>(VMK_FAILURE);
    }
    vmk_ModuleSetHeapID(g_id, plessorHeap);
    vmk_LogProperties lp{};
    lp.module = g_id;
    lp.heap = plessorHeap;
    vmk_NameInitialize(&lp.name, "_$none$l2");
    if (vmk_LogRegister(&lp, &g_log) != VMK_OK) {
        vmk_HeapDestroy(plessorHeap);
        plessorHeap = VMK_INVALID_HEAP_ID;
        vmk_ModuleUnregister(g_id);
        return static_cast<int>(VMK_FAILURE);
    }
    vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL,
                   "plessor: placeholder loaded; the layer-2 devices are not built\n");
    return 0;
}

VMK_MODULE_EXPORT int cleanup_module(void)
{
    vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL, "plessor: placeholder unloading\n");
    vmk_LogUnregister(g_log);
    g_log = VMK_INVALID_LOG_HANDLE;
    vmk_HeapDestroy(plessorHeap);
    plessorHeap = VMK_INVALID_HEAP_ID;
    vmk_ModuleUnregister(g_id);
    return 0;
}
