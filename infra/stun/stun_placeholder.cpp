// PLACEHOLDER until the supervisor tunnel module is built: it loads, reaches
// its imports of dravik, plessor and libcrypto once, and says in its log that
// the tunnel does not exist. It registers no device and starts no thread.
#include <openssl/sha.h>

#include "vmkapi.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

// Imports from dravik and plessor.
void kr_platform_current_time(uint32_t *sec, uint32_t *usec);   // as the data path declares it
extern "C" uint32_t kr_stun_l3_ip;

namespace {
vmk_LogComponent g_log = VMK_INVALID_LOG_HANDLE;
}

VMK_MODULE_EXPORT int init_module(void)
{
    vmk_LogProperties lp{};
    lp.module = vmk_ModuleCurrentID;
    vmk_NameInitialize(&lp.name, "stun");
    if (vmk_LogRegister(&lp, &g_log) != VMK_OK) return static_cast<int>(VMK_FAILURE);
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    unsigned char digest[SHA_DIGEST_LENGTH];
    static const unsigned char probe[] = "stun";
    SHA1(probe, sizeof probe - 1, digest);
    vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL,
                   "stun: placeholder loaded; the supervisor tunnel is not built (layer-3 address "
                   "0x%x, crypto %s)\n",
                   kr_stun_l3_ip, digest[0] == 0xfe ? "ok" : "unexpected");
    return 0;
}

VMK_MODULE_EXPORT int cleanup_module(void)
{
    vmk_LogMessage(g_log, VMK_LOG_URGENCY_NORMAL, "stun: placeholder unloading\n");
    vmk_LogUnregister(g_log);
    return 0;
}
