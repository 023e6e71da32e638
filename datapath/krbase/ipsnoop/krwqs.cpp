// Security-group tags of the ports and the global SXP switches.
#include "krwqs.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "kripdb.h"
#include "krlog.h"
#include "krporttable.h"

uint32_t kr_debug_print_krwqs_config = KR_DEBUG_DEFAULT;

#define WQS_ERR(...) KR_LOG(kr_debug_print_krwqs_config, KR_LVL_LOG, __VA_ARGS__)
#define WQS_TRACE(...) KR_LOG(kr_debug_print_krwqs_config, KR_LVL_DEBUG, __VA_ARGS__)
#define WQS_SKIP(...) KR_LOG(kr_debug_print_krwqs_config, KR_LVL_INFO, __VA_ARGS__)

namespace {

vmk_Lock wqs_lock = nullptr;
uint8_t wqs_global[KR_WQS_GLOBAL_SIZE];

// The frame path reads a port's tag without the lock.
void tag_set(kr_port_entry_t *e, uint16_t sgt) { std::atomic_ref<uint16_t>(e->sgt).store(sgt, std::memory_order_relaxed); }

}  // namespace

int kr_wqs_init(void)
{
    WQS_TRACE("%s: Entered \n", __func__);
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    char name[32];
    snprintf(name, sizeof name, "rix_%s", "kr_wqs_init");
    vmk_NameInitialize(&props.name, name);
    props.type = VMK_SPINLOCK_RW;
    props.domain = kr_dp_lock_class;
    props.rank = KR_WQS_LOCK_RANK;
    // Every operation takes the lock: without it the feature cannot start.
    if (vmk_SpinlockCreate(&props, &wqs_lock) != VMK_OK) {
        wqs_lock = nullptr;
        WQS_ERR("WQSCONFIG_NO_MEM %s: lock creation failed\n", __func__);
        return -1;
    }
    memset(wqs_global, 0, sizeof wqs_global);
    WQS_TRACE("%s: Exiting \n", __func__);
    return 0;
}

int kr_wqs_exit(void)
{
    if (wqs_lock == nullptr) return 0;
    vmk_SpinlockWriteLock(wqs_lock);
    uint8_t word[4];
    for (uint32_t prev = 0xFFFFFFFF; kr_get_next_valid_port(prev, word) == 0; prev = kr_get_le32(word)) {
        const uint32_t ltl = kr_get_le32(word);
        if (ltl > KR_MAX_LTL) continue;
        WQS_TRACE("%s: Cleaning up the port entry for ltl %d \n", __func__, (int)ltl);
        if (kr_port_entry_t *e = kr_get_valid_port_entry(ltl)) tag_set(e, 0);
    }
    vmk_SpinlockWriteUnlock(wqs_lock);
    vmk_SpinlockDestroy(wqs_lock);
    wqs_lock = nullptr;
    return 0;
}

int kr_wqs_sxp_set_sgt(uint32_t, const void *request, uint32_t *length)
{
    if (request == nullptr || length == nullptr) {
        WQS_ERR("WQSCONFIG_INV_ARGS %s: Null pointer(s) passed\n", __func__);
        return 2;
    }
    // Not started (no lock): nothing can be set.
    if (wqs_lock == nullptr) return 1;
    const uint8_t *req = static_cast<const uint8_t *>(request);
    const uint64_t count = *length >= KR_WQS_SGT_CFG_HDR ? kr_get_le32(req + KR_WQS_CFG_COUNT) : 0;
    if (*length < KR_WQS_SGT_CFG_HDR || *length != KR_WQS_SGT_CFG_HDR + 4 * count) {
        WQS_ERR("WQSCONFIG_INV_ARGS %s: Insufficient size of struct ptr passed\n", __func__);
        return 1;
    }
    const uint16_t sgt = kr_get_le16(req + KR_WQS_CFG_SGT);
    const uint32_t action = kr_get_le32(req + KR_WQS_CFG_ACTION);
    WQS_TRACE("%s: Received: Action <%d> num_entries <%d> sgt <%d>\n", __func__, (int)action, (int)count, (int)sgt);
    for (uint64_t i = 0; i < count; i++) {
        const uint32_t ltl = kr_get_le32(req + KR_WQS_CFG_LTLS + 4 * i);
        WQS_TRACE("%s: Received: ifindex <%d>\n", __func__, (int)ltl);
        vmk_SpinlockWriteLock(wqs_lock);
        kr_port_entry_t *e = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
        if (e == nullptr) {
            vmk_SpinlockWriteUnlock(wqs_lock);
            WQS_SKIP("%s: No Port Entry Found for LTL\n", __func__);
            continue;
        }
        if (action == KR_WQS_ACTION_OVERWRITE) {
            WQS_TRACE("%s: overwriting the sgt %d for ltl %d\n", __func__, (int)sgt, (int)ltl);
            tag_set(e, sgt);
        } else if (action == KR_WQS_ACTION_SET) {
            WQS_TRACE("%s: setting the sgt %d for ltl %d\n", __func__, (int)sgt, (int)ltl);
            tag_set(e, sgt);
        } else {
            WQS_TRACE("%s: Deleting the sgt config in port entry \n", __func__);
            WQS_TRACE("%s: the current sgt is %d \n", __func__, (int)e->sgt);
            tag_set(e, 0);
        }
        vmk_SpinlockWriteUnlock(wqs_lock);
        kr_ipdb_renotify(KR_IPDB_FEATURE_DPA, ltl);
    }
    return 0;
}

int kr_wqs_sxp_get_sgt(uint32_t ltl, void *out)
{
    if (out == nullptr) return 2;
    if (ltl > KR_MAX_LTL || wqs_lock == nullptr) return 1;
    vmk_SpinlockReadLock(wqs_lock);
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e != nullptr) kr_put_le16(static_cast<uint8_t *>(out), e->sgt);
    vmk_SpinlockReadUnlock(wqs_lock);
    return e != nullptr ? 0 : 1;
}

int kr_wqs_sxp_reset_sgt(uint32_t)
{
    if (wqs_lock == nullptr) return 0;
    vmk_SpinlockWriteLock(wqs_lock);
    for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
        if (kr_port_entry_t *e = kr_get_valid_port_entry(ltl)) tag_set(e, 0);
    vmk_SpinlockWriteUnlock(wqs_lock);
    return 0;
}

int kr_wqs_sxp_get_config_state(uint32_t, void *out)
{
    if (out == nullptr) return 2;
    if (wqs_lock == nullptr) {
        memset(out, 0, sizeof wqs_global);
        return 0;
    }
    vmk_SpinlockReadLock(wqs_lock);
    memcpy(out, wqs_global, sizeof wqs_global);
    vmk_SpinlockReadUnlock(wqs_lock);
    return 0;
}

int kr_wqs_sxp_set_config_state(uint32_t, const void *in)
{
    if (in == nullptr) {
        WQS_ERR("WQSCONFIG_INV_ARGS %s: Null pointer passed\n", __func__);
        return -1;
    }
    if (wqs_lock == nullptr) return -1;
    vmk_SpinlockWriteLock(wqs_lock);
    memcpy(wqs_global, in, sizeof wqs_global);
    vmk_SpinlockWriteUnlock(wqs_lock);
    return 0;
}
