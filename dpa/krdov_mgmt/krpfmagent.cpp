// The module-manager agent's start and stop: its handler table, the node-id
// timer, the data path's domain and switch-status notifications, and what the
// host's membership in the distributed switch asks of the module.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krcardchange.h"
#include "krheapagent.h"
#include "krdpanotify.h"
#include "krlog.h"
#include "krdov_internal.h"
#include "krpfmagent.h"
#include "kragent.h"

#define PFM_ERR(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_LOG, __VA_ARGS__)
#define PFM_TRACE(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_DEBUG, __VA_ARGS__)
#define PFM_INFO(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_INFO, __VA_ARGS__)

namespace {

constexpr uint32_t NOTIFY_DOMAIN_ID = 4, NOTIFY_DVS_STATUS = 12;

const kr_agent_handler_entry_t pfm_handlers[] = {
    {MTS_OPC_RIX_MGR_HEARTBEAT, kr_pfm_heartbeat_handler},
    {MTS_OPC_RIX_MGR_NODEID, kr_nodeid_resp_handler},
    {MTS_OPC_RIX_MGR_MODINS_START, kr_modins_start_handler},
    {MTS_OPC_RIX_MGR_MODINS_END, kr_modins_end_handler},
    {MTS_OPC_NF_SWITCH_TABLE, kr_nfm_switch_table_handler},
    {MTS_OPC_RIX_MGR_NF_SWITCH_TABLE, kr_nfm_switch_table_handler},
    {MTS_OPC_RIX_MGR_SUP_SWITCHED, kr_pfm_sup_switched_handler},
    {MTS_OPC_GCV_NOTIF, kr_pfm_gcv_notification_handler},
    {MTS_OPC_RIX_MGR_SRG, kr_pfm_install_issu_get_srg_handler},
    {MTS_OPC_RIX_MGR_BEACON_CFG, kr_beacon_cfg_handler},
    {MTS_OPC_RIX_MGR_BEACON_STATE, kr_beacon_get_state_handler},
    {MTS_OPC_RIX_MGR_SSH_KEY, kr_pfm_handle_ssh_key_exchg_msg},
};

// The run-time block keeps a 32-bit mark; the handle itself lives here.
kr_timer_handle_t nodeid_timer = nullptr;

int domain_id_change(void *payload) { return process_card_domain_id_change(payload); }


}  // namespace

bool kr_pfm_nodeid_timer_running(void) { return nodeid_timer != nullptr; }

int kr_pfm_gcv_notification_handler(mts_msg_t *, uint32_t, uint8_t *, uint32_t) { return 0; }

int kr_pfm_agent_timer_init(void)
{
    PFM_TRACE("%s\n", __func__);
    if (kr_rix_rt_info.nodeid_timer_handle != 0 && nodeid_timer != nullptr) return 0;
    nodeid_timer = kr_platform_timer_start_periodic(nodeid_timer_hdlr, nullptr, KR_NODEID_TIMER_PERIOD, "nodeid_timer");
    kr_rix_rt_info.nodeid_timer_handle = nodeid_timer != nullptr ? 1 : 0;
    return 0;
}

int kr_pfm_agent_init(void)
{
    PFM_TRACE("%s\n", __func__);
    for (const kr_agent_handler_entry_t &h : pfm_handlers)
        if (kr_install_agent_handler(h.opcode, h.handler) != 0) return -1;
    kr_pfm_agent_timer_init();
    if (kr_dpa_register_notification(NOTIFY_DOMAIN_ID, domain_id_change, 4) != 0) {
        PFM_TRACE("%s: ERROR: Registering card domain id change handler failed\n", __func__);
        return -1;
    }
    if (kr_dpa_register_notification(NOTIFY_DVS_STATUS, process_dvs_status_update, 4) != 0) {
        PFM_TRACE("%s: ERROR: Registering dvs status change handler failed\n", __func__);
        return -1;
    }
    return 0;
}

int kr_pfm_agent_exit(void)
{
    PFM_TRACE("%s\n", __func__);
    if (kr_dpa_unregister_notification(NOTIFY_DOMAIN_ID, domain_id_change) != 0) return 0;
    if (kr_dpa_unregister_notification(NOTIFY_DVS_STATUS, process_dvs_status_update) != 0) {
        PFM_TRACE("%s: ERROR: De-Registering dvs status change handler failed\n", __func__);
        return 0;
    }
    for (const kr_agent_handler_entry_t &h : pfm_handlers) kr_uninstall_agent_handler(h.opcode);
    if (kr_rix_rt_info.nodeid_timer_handle != 0) {
        kr_platform_timer_cancel(nodeid_timer);
        nodeid_timer = nullptr;
        kr_rix_rt_info.nodeid_timer_handle = 0;
    }
    if (kr_dov_set_dp_heartbeat(0) != 0) PFM_ERR("DPA_INTERNAL_ERR %s: Failed setting DP heartbeat indicator\n", __func__);
    return 0;
}

void kr_handle_dvs_added(void)
{
    PFM_INFO("Host added to DVS\n");
    kr_card_change_notify_userdpa();
    kr_rix_reset();
    kr_lacp_handle_dvs_add();
    kr_ccheck_reset_info(0);
}

int process_dvs_status_update(void *payload)
{
    uint32_t status = payload != nullptr ? kr_get_le32(static_cast<const uint8_t *>(payload)) : 0;
    PFM_INFO("%s: Updating DVS Status to %s\n", __func__, status != 0 ? "created" : "destroyed");
    if (status != 0) return 0;
    kr_dov_cache_delete_all();
    memset(kr_rix_rt_info.cfg_owner_mac, 0, sizeof kr_rix_rt_info.cfg_owner_mac);
    dvs_created = 0;
    kr_lacp_handle_dvs_remove();
    kr_qos_cleanup_queues();
    kr_ccheck_reset_info(0);
    return 0;
}
