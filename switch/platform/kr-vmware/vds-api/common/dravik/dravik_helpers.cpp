// Small operations through which the module reaches the host or answers it:
// the syslog hook, the zero-MAC timer's expiry and the timers' stops, an
// uplink's link state, the offload tests, the world wait and wake-up, the
// switch name, the resource file's path and the opaque-data change notice.
#include <cstdio>
#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "rq9v.h"
#include "krcard.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "vmkapi_port.h"

#define HELP_ERR(...) KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, __VA_ARGS__)
#define HELP_WARN(...) KR_LOG(kr_debug_print_dravik, KR_LVL_WARNING, __VA_ARGS__)
#define HELP_INFO(...) KR_LOG(kr_debug_print_dravik, KR_LVL_INFO, __VA_ARGS__)
#define HELP_TRACE(...) KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, __VA_ARGS__)
#define HELP_INTERNAL(...) KR_LOG(kr_debug_print_dravik, KR_LVL_LOG, __VA_ARGS__)

void dravik_send_syslog(uint32_t severity, const char *tag, const char *text)
{
    if (tag == nullptr || text == nullptr) {
        HELP_ERR("%s: Error sending syslog\n", __func__);
        return;
    }
    kr_datapath_syslog_print(severity, tag, "%s", text);
}

// ---- Timers -----------------------------------------------------------------------------------------------

uint32_t kr_process_zero_mac_veth_timer(void)
{
    kr_zero_mac_veth_timer_running = 0;
    kr_zero_mac_veth_timer_handle = nullptr;
    HELP_TRACE("%s: Zero mac timer expires. Checking for zero mac\n", __func__);
    uint8_t beat[4] = {};
    bool agent_alive = kr_get_dpa_heartbeat(0, beat) == 0 && kr_get_le32(beat) != 0;
    bool any = false;
    for (int32_t i = 0; i < kr_max_veth_ports && i < (int32_t)KR_VETH_PORTS; i++) {
        kr_veth_port_entry_t &e = kr_veth_port_table[i];
        if (e.zero_mac != 1) continue;
        any = true;
        HELP_INFO("%s: VM on veth %d with clientName - %s has zero mac\n", __func__, (int)i, e.client_name);
        if (!agent_alive) continue;
        e.zero_mac = 0;
        kr_datapath_syslog_print(1, "dravik", "%s: 0 Mac provided by VM on Veth%d with clientName %s", __func__,
                                 (int)i, e.client_name);
    }
    if (any && !agent_alive) HELP_INTERNAL("PLFMESX_ZEROMAC_MSG %s: Not sending Zero mac syslog\n", __func__);
    return 0;
}

void kr_zero_mac_veth_timer_stop(void)
{
    HELP_TRACE("%s: \n", __func__);
    // Cancelled whatever the flag says; without a handle no timer exists.
    void *timer = kr_zero_mac_veth_timer_handle;
    if (timer == nullptr) return;
    if (kr_platform_timer_cancel(timer) != -1) {
        kr_zero_mac_veth_timer_running = 0;
        kr_zero_mac_veth_timer_handle = nullptr;
    }
}

void kr_uplink_timer_stop(void)
{
    if (kr_uplink_timer_running == 0) return;
    if (kr_platform_timer_cancel(kr_uplink_timer_handle) != -1) {
        kr_uplink_timer_running = 0;
        kr_uplink_timer_handle = nullptr;
    }
}

// ---- Uplinks ----------------------------------------------------------------------------------------------

uint32_t kr_get_uplink_link_state(uint32_t ltl)
{
    if (ltl < KR_LTL_PHYS_FIRST || ltl > KR_LTL_PHYS_LAST) {
        HELP_TRACE("%s: ltl %d is not an uplink.\n", __func__, (int)ltl);
        return 1;
    }
    uint32_t slot = ltl - KR_PHYS_LTL_BASE;
    const kr_phys_port_entry_t &e = kr_phys_port_table[slot];
    if (e.in_use != 1) {
        HELP_ERR("Phys LTL %d invalid, Link_State (Down)\n", (int)ltl);
        return 2;
    }
    if (KR_ASSERT_FAILS(kr_phys_port_table[slot].ltl == ltl)) {
        HELP_WARN("%s: Phys_port[%d] doesn't have ltl %d\n", __func__, (int)slot, (int)ltl);
        return 2;
    }
    const uint32_t state = kr_word_get(e.link_state);
    return state != 0 ? state : 2;
}

namespace {

uint32_t offload_supported(uint32_t ltl, uint32_t bit, const char *fn)
{
    if (ltl >= KR_LTL_PC_FIRST && ltl <= KR_LTL_PC_LAST) {
        HELP_TRACE("%s: LTL is a Port Channel. Now scanning all phys-ports on this channel\n", fn);
        kr_port_entry_t *pc = kr_get_valid_port_entry(ltl);
        if (pc == nullptr || pc->pc_entry_index >= KR_MAX_PC) return 1;
        uint8_t members[KR_CHANNEL_MEMBERS_SIZE];
        if (kr_get_channel_members(pc->pc_entry_index, members) != 0) return 1;
        for (uint32_t g = 0; g < KR_PC_MAX_SUB_GROUPS; g++) {
            uint32_t n = kr_get_le32(members + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * g);
            if (n > KR_PC_MAX_MEMBERS) n = KR_PC_MAX_MEMBERS;
            for (uint32_t k = 0; k < n; k++) {
                uint32_t member =
                    kr_get_le32(members + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (g * KR_PC_MAX_MEMBERS + k));
                kr_port_entry_t *e = member <= KR_MAX_LTL ? kr_get_valid_port_entry(member) : nullptr;
                if (e == nullptr || (e->uplink_offload_flags & bit) == 0) return 0;
            }
        }
        return 1;
    }
    if (ltl >= KR_LTL_PHYS_FIRST && ltl <= KR_LTL_PHYS_LAST) {
        HELP_TRACE("%s: LTL is a Phys Port, checking for VXLAN offload\n", fn);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        return e != nullptr && (e->uplink_offload_flags & bit) != 0 ? 1 : 0;
    }
    return 0;
}

}  // namespace

uint32_t krplatform_vxlan_offload_supported(uint32_t ltl) { return offload_supported(ltl, 0x1, __func__); }
uint32_t krplatform_rss_offload_supported(uint32_t ltl) { return offload_supported(ltl, 0x2, __func__); }

// ---- Worlds ------------------------------------------------------------------------------------------------

uint32_t kr_platform_thread_wait(vmk_WorldEventID event, uint32_t timeout_ms, vmk_Lock lock)
{
    wyr_platform_incr_rq9_lock_count(-1, __func__, __LINE__);
    VMK_ReturnStatus st = vmk_WorldWait(event, lock, (uint64_t)timeout_ms * 1000, VMK_WORLD_WAIT_MISC);
    // The host's wait leaves the lock released; the caller goes on holding it.
    if (lock != nullptr) {
        vmk_SpinlockLock(lock);
        wyr_platform_incr_rq9_lock_count(1, __func__, __LINE__);
    }
    if (st != VMK_OK && st != VMK_TIMEOUT) {
        HELP_TRACE("Status value is %s\n", vmk_StatusToString(st));
        return KR_HOST_FAIL;
    }
    return 0;
}

uint32_t kr_platform_thread_wakeup(vmk_WorldEventID event)
{
    VMK_ReturnStatus st = vmk_WorldWakeup(event);
    if (st != VMK_OK) {
        HELP_TRACE("Status value is %s\n", vmk_StatusToString(st));
        return KR_HOST_FAIL;
    }
    return 0;
}

// ---- Names and paths ---------------------------------------------------------------------------------------

uint32_t kr_platform_get_switch_name(char *buf, uint32_t size)
{
    uint32_t len = size;
    if (buf == nullptr || size == 0 || kr_get_card_switch_alias(0, buf, &len) != 0) {
        HELP_INTERNAL("PLFMESX_INTERNAL_ERR %s: Failed to get card switchalias\n", __func__);
        return KR_HOST_FAIL;
    }
    buf[size - 1] = 0;
    return 0;
}

int kr_platform_get_srg_path(char *buf, uint32_t *len)
{
    if (buf == nullptr || len == nullptr) {
        HELP_TRACE("%s: Invalid input parameters\n", __func__);
        return -1;
    }
    constexpr uint32_t kPathMax = 100;
    int n = snprintf(buf, kPathMax, "/opt/velmora/%s/orvane/rix-%s/srg/srg-slc.sro", "r164", "r164");
    buf[kPathMax - 1] = 0;
    uint32_t text = n < 0 ? 0 : ((uint32_t)n < kPathMax ? (uint32_t)n : kPathMax - 1);
    *len = text + 1;
    return 0;
}

// ---- Opaque-data change notice --------------------------------------------------------------------------------

uint32_t wyr_pod_notify_helper(uint32_t port_id)
{
    vmk_Portset *ps = nullptr;
    uint32_t st = wyr_acquire_pslock(port_id, VMK_PORTSET_MUTABLE, &ps);
    if (st != 0) {
        HELP_ERR("%s: Failed to acquire Mutable lock for port %x %d\n", __func__, port_id, (int)st);
        return KR_HOST_FAIL;
    }
    VMK_ReturnStatus nst = vmk_PortNotifyChange(port_id, 4);
    uint32_t rc = 0;
    if (nst == VMK_OK) {
        HELP_TRACE("%s: notified the POD change for %x\n", __func__, port_id);
    } else {
        HELP_ERR("%s: Couldn't notify the POD change for %x %d\n", __func__, port_id, (int)nst);
        rc = KR_HOST_FAIL;
    }
    wyr_release_pslock(&ps);
    return rc;
}

// ---- Constant answers -------------------------------------------------------------------------------------------

int kr_physical_linecard_init(void) { return 0; }
int kr_module_heap_init(void) { return 0; }
int dravik_vlantag_needed(void) { return 0; }
