// Module insertion and the reconnect window: the insertion start that cleans
// up what the supervisor is about to replay, the insertion end that makes its
// configuration the module's own, and the decision, at every insertion start,
// whether the module may keep its data-path state.
#include <cstring>
#include <ctime>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdov_internal.h"
#include "krheap.h"
#include "krlog.h"
#include "krpfmagent.h"
#include "kragent.h"
#include "rix_mgr_codecs.h"

#define PFM_ERR(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_LOG, __VA_ARGS__)
#define PFM_TRACE(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_DEBUG, __VA_ARGS__)
#define PFM_INFO(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_INFO, __VA_ARGS__)

kr_hr_state_t kr_hr;

void kr_hr_reset_state(void)
{
    memset(&kr_hr, 0, sizeof kr_hr);
    kr_hr.gcv_rix = ~0ull;
    kr_hr.async_config = 1;
    kr_hr.ignore_gcv_notif = 1;
}

static struct hr_init_t {
    hr_init_t() { kr_hr_reset_state(); }
} hr_init;

namespace {

constexpr uint32_t OUT = 1, IN = 2, NO_BUF = 16;
constexpr uint32_t BEACON_APPLIED = 0x20, BEACON_FAILED = 0x40;



int hr_exit(uint32_t reason)
{
    kr_hr.last_reconnect = reason;
    return kr_hr_mode_exit_reconnect();
}

// Sends an insertion answer; false when it could not be sent.
bool send_modins_resp(mts_msg_t *msg, const rix_mgr_dpa_modins_resp_t *rsp, bool empty_on_encode_failure,
                      const char *fn)
{
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    if (rix_mgr_dpa_modins_resp_to_tlv(rsp, &buf, &alloc, 0, &used, 0) != 0 || buf == nullptr) {
        if (!empty_on_encode_failure) {
            PFM_ERR("DPA_INTERNAL_ERR %s: payload to tlv returned error \n", fn);
            return false;
        }
        PFM_ERR("DPA_INTERNAL_WARN payload to tlv  returned error \n");
        buf = nullptr;
        used = 0;
    }
    int rc = kr_pfm_send_response(msg, buf, used);
    if (buf != nullptr) kr_heap_free(kr_agent_heap, buf);
    if (rc < 0) {
        PFM_ERR("DPA_MTS_ERR %s: send failed\n", fn);
        return false;
    }
    return true;
}

}  // namespace

// ---- The reconnect window ---------------------------------------------------------------

int kr_hr_mode_enter_reconnect(void)
{
    kr_hr.last_reconnect = 0;
    kr_hr.reconnect = 1;
    int rc = kr_dov_set_dp_heartbeat(0);
    if (rc != 0) PFM_ERR("DPA_INTERNAL_WARN %s: Failed setting DP heartbeat indicator\n", __func__);
    return rc;
}

int kr_hr_mode_exit_reconnect(void)
{
    kr_hr.reconnect = 0;
    kr_hr.async_config = 0;
    int rc = kr_dov_set_dp_heartbeat(1);
    if (rc != 0) {
        PFM_ERR("DPA_INTERNAL_WARN %s: Failed setting DP heartbeat indicator\n", __func__);
        return rc;
    }
    uint8_t w[4] = {};
    rc = kr_dov_dpa(154, 2, OUT, w, sizeof w);
    if (rc != 0) PFM_ERR("DPA_INTERNAL_WARN %s:Cannot notify for connected ports\n", __func__);
    return rc;
}

int kr_hr_mode_update(void)
{
    if (kr_rix_rt_info.hr_enabled == 0) {
        kr_hr.gcv_last_time = kr_dov_time_now();
        return hr_exit(1);
    }
    if (kr_hr.modins_end_pending != 0) {
        PFM_ERR("DPA_INTERNAL_WARN HR Exit Forced, MODINS_END not seen\n");
        return hr_exit(2);
    }
    if (kr_hr.dov_reload != 0) {
        kr_hr.dov_reload = 0;
        PFM_ERR("DPA_INTERNAL_WARN HR Exit Forced, DOV is forcing a reprogram\n");
        return hr_exit(3);
    }
    struct forced_t {
        uint32_t *flag;
        uint32_t reason;
        const char *text;
    };
    const forced_t forced[] = {
        {&kr_hr.config_fail, 8, "DPA_INTERNAL_WARN HR Exit Forced, There was a Config Failure\n"},
        {&kr_hr.qos_lacp_config, 9, "DPA_INTERNAL_WARN HR Exit Forced, There was a QoS Config on lacp port-channel\n"},
        {&kr_hr.vsim_config, 10, "DPA_INTERNAL_WARN HR Exit Forced. There was a VSD config\n"},
        {&kr_hr.detach_fail, 11, "DPA_INTERNAL_WARN HR Exit Forced, There was a Port Detach Failure\n"},
    };
    for (const forced_t &f : forced) {
        if (*f.flag == 0) continue;
        *f.flag = 0;
        PFM_ERR("%s", f.text);
        return hr_exit(f.reason);
    }
    if (kr_hr.gcv_rix != kr_hr.gcv_dov) {
        kr_hr.gcv_last_time = kr_dov_time_now();
        PFM_ERR("DPA_INTERNAL_WARN %s: GCV version mismatch, exit reconnect window\n", __func__);
        return hr_exit(6);
    }
    if (kr_hr.async_config != 0) {
        kr_hr.gcv_last_time = kr_dov_time_now();
        PFM_ERR("DPA_INTERNAL_WARN %s: Async config pending, exit reconnect window\n", __func__);
        return hr_exit(7);
    }
    return kr_hr_mode_enter_reconnect();
}

int kr_hr_mode_is_reconnect(void) { return (int)kr_hr.reconnect; }
int kr_hr_enable(void)
{
    kr_rix_rt_info.hr_enabled = 1;
    return 0;
}
int kr_hr_disable(void)
{
    kr_rix_rt_info.hr_enabled = 0;
    return 0;
}
int kr_hr_set_config_fail(void)
{
    kr_hr.config_fail = 1;
    return 0;
}
int kr_hr_set_qos_lacp_config(void)
{
    kr_hr.qos_lacp_config = 1;
    return 0;
}
int kr_hr_set_vsim_config(void)
{
    kr_hr.vsim_config = 1;
    return 0;
}
int kr_hr_set_detach_fail(void)
{
    kr_hr.detach_fail = 1;
    return 0;
}

void kr_hr_check_async_config(void)
{
    PFM_TRACE("%s: No config received from DOV ever\n", __func__);
    kr_hr.async_config = 0;
}

void kr_hr_debug_dump(uint32_t record[KR_HR_DUMP_WORDS])
{
    dpa_time_t now = kr_dov_time_now();
    int64_t since = dpa_time_diff(&now, &kr_hr.gcv_last_time)->sec;
    const uint32_t words[KR_HR_DUMP_WORDS] = {
        kr_rix_rt_info.hr_enabled != 0 ? 1u : 0u,
        0,
        (uint32_t)kr_hr.gcv_rix,
        (uint32_t)(kr_hr.gcv_rix >> 32),
        (uint32_t)kr_hr.gcv_dov,
        (uint32_t)(kr_hr.gcv_dov >> 32),
        kr_hr.last_reconnect,
        kr_hr.async_config,
        kr_hr.ignore_gcv_notif,
        0,
        (uint32_t)(uint64_t)since,
        (uint32_t)((uint64_t)since >> 32),
        kr_hr.dov_reload,
        kr_hr.config_fail,
        kr_hr.qos_lacp_config,
        kr_hr.vsim_config,
        kr_hr.detach_fail,
    };
    memcpy(record, words, sizeof words);
}

// ---- Insertion start ------------------------------------------------------------------------

int kr_modins_start_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    uint32_t full = kr_is_cache_enabled() ? 0 : 1;
    PFM_INFO("%s(opcode %d, reqlen %d)\n", __func__, (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_MODINS_START) return -1;
    rix_mgr_dpa_modins_start_req_t *req = nullptr;
    if (payload == nullptr ||
        rix_mgr_dpa_modins_start_req_to_struct(&req, (const tlv_array_t *)payload, (int32_t)length, 0) != 0) {
        PFM_ERR("DPA_INTERNAL_ERR %s: payload to struct returned error \n", __func__);
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    if (req == nullptr) return -1;
    PFM_TRACE("%s: value of dov_uptime received from DOV = %u  \n", __func__, req->sup_uptime);
    if (req->flap_count != 0) {
        PFM_INFO("Module has flapped %d times\n", (int)req->flap_count);
    } else {
        PFM_INFO("Module is attaching for the first time\n");
        PFM_TRACE("Inform all the VXLAN 2.0 MAC dist MACS to DOV \n");
        vxlan_update_dov_all_macs();
    }
    uint8_t src[6] = {};
    if (mts_mac_saddr_get(msg, src) != 0) memset(src, 0, sizeof src);
    char s[18];
    PFM_INFO("rcv'd MOD INS start from %s\n", kr_dov_mac_str(src, s));
    dov_info *info = kr_dov_info_lookup(src);
    if (info == nullptr || info->state == KR_DOV_STATE_UNREACHABLE) {
        PFM_ERR("DPA_INTERNAL_WARN Unexpected mod ins start from %s\n", s);
        kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    kr_update_dov_nodeid_info(info, info->role, 1, info->orig_slot_id);
    kr_hr.gcv_dov = req->cfg_version;
    kr_hr.ignore_gcv_notif = 0;
    kr_hr.dov_reload = req->sup_reload;
    if (req->lacp_offload == 0) kr_lacp_handle_offload_disable();
    uint8_t w[8];
    kr_put_le32(w, req->sup_uptime);
    kr_dov_dpa(380, 0, IN, w, 4);
    kr_put_le64(w, req->sup_start_time);
    kr_dov_dpa(673, 0, IN, w, 8);

    kr_hr_mode_update();
    kr_hr.gcv_rix = kr_hr.gcv_dov;

    kr_mac_t mac = kr_mac(src);
    if (!kr_hr_mode_is_reconnect()) {
        PFM_TRACE("Not in HR_MODE : %s: Doing only basic cleanup\n", __func__);
        kr_pixm_cleanup();
        kr_port_cleanup(mac);
        kr_spanagent_cleanup(full);
        kr_pfm_cleanup_pc(full, mac);
        kr_pvlan_cleanup(full);
        kr_psec_cleanup(full);
        kr_vsim_cleanup(full);
        kr_dov_dpa(351, 0, NO_BUF, nullptr, 0);
        kr_bd_cleanup(full);
    } else {
        PFM_TRACE("HR_MODE: %s: Skipping cleanup\n", __func__);
        kr_pfm_cleanup_pc(full, mac);
        kr_pixm_cleanup();
        kr_port_cleanup(mac);
        kr_spanagent_cleanup(full);
    }
    if (req->lacp_offload != 0) kr_lacp_handle_offload_enable();
    kr_heap_free(kr_agent_heap, req);

    rix_mgr_dpa_modins_resp_t rsp;
    memset(&rsp, 0, sizeof rsp);
    rsp.slot = __builtin_bswap32(kr_rix_rt_info.slot_id_assigned);
    kr_hr.modins_end_pending = 1;
    if (!send_modins_resp(msg, &rsp, true, __func__)) return -1;

    kr_pfm_agent_timer_init();
    rix_state = KR_RIX_STATE_MODINS_START;
    kr_dov_cache_temp_cleanup(&info->cache, 0);
    info->state = KR_DOV_STATE_MODINS_START;
    kr_feature_notify_op(info, 3, 0);
    kr_dov_info_print("processed MOD_INS_START", info);
    return 0;
}

// ---- Insertion end --------------------------------------------------------------------------

int kr_modins_end_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    PFM_INFO("%s(opcode %d, reqlen %d)\n", __func__, (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_MODINS_END) return -1;
    rix_mgr_dpa_modins_end_req_t *req = nullptr;
    if (payload == nullptr ||
        rix_mgr_dpa_modins_end_req_to_struct(&req, (const tlv_array_t *)payload, (int32_t)length, 0) != 0 ||
        req == nullptr) {
        PFM_ERR("DPA_INTERNAL_ERR %s: payload to struct returned error \n", __func__);
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    rix_mgr_dpa_modins_resp_t rsp;
    memset(&rsp, 0, sizeof rsp);
    rsp.slot = __builtin_bswap32(kr_rix_rt_info.slot_id_assigned);
    uint8_t src[6] = {};
    mts_mac_saddr_get(msg, src);
    char s[18];
    dov_info *info = kr_dov_info_lookup(src);
    if (info == nullptr) {
        PFM_ERR("DPA_DOV_ERR Failed to get DOV INFO for %s during MOD_INS_END processing\n", kr_dov_mac_str(src, s));
        kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    {
        char type[20];
        snprintf(type, sizeof type, "%s", kr_get_dov_type_string(info->type));
        PFM_INFO("rcv'd MOD INS end from %s, (type = %s, role = %s)\n", kr_dov_mac_str(src, s), type,
                 kr_get_dov_role_string(info->role));
    }
    kr_hr.modins_end_pending = 0;
    bool timed_out = req->timed_out != 0;
    bool applied = false;
    if (timed_out) {
        PFM_ERR("DPA_INTERNAL_ERR RIX MGR timedout modins event, cleaning up cache \n");
        kr_rix_rt_info.hb_answered = 0;
    } else if (info->state != KR_DOV_STATE_MODINS_START) {
        PFM_ERR("DPA_INTERNAL_WARN ignoring bad MOD INS END :: current state %d\n", (int)info->state);
        rsp.beacon_status.flags |= BEACON_APPLIED;
    }
    if (timed_out || info->state == KR_DOV_STATE_MODINS_START) {
        applied = true;
        if (kr_beacon_cfg_update_req(msg, MTS_OPC_RIX_MGR_MODINS_END, &req->beacon_cfg) != 0)
            rsp.beacon_status.flags |= BEACON_FAILED;
        else
            rsp.beacon_status.flags |= BEACON_APPLIED;
        if (timed_out) {
            kr_dov_cache_temp_cleanup(&info->cache, 0);
            info->state = KR_DOV_STATE_HB;
        } else {
            if (kr_dov_switchover_upgrade(info) == 1) {
                PFM_INFO("Upgrade SWITCHOVER skipped\n");
                kr_dov_cache_apply(info, 0);
            }
            info->state = KR_DOV_STATE_MODINS_END;
            kr_cleanup_unused_dovs();
        }
        kr_dov_dpa(352, 0, NO_BUF, nullptr, 0);
        int rc = kr_dhcp_bt_bulk_export_handler();
        if (rc < 0) PFM_ERR("DPA_INTERNAL_ERR %s: Bulktransfer of DHCP snoop binding table Failed %d\n", __func__, rc);
        kr_lisp_agent_register_local_eids();
        kr_vxlan_handle_reconnect_complete();
        kr_port_start_vdp_on_eligible_veths();
    }
    if (send_modins_resp(msg, &rsp, false, __func__) && applied) rix_state = KR_RIX_STATE_MODINS_END;
    kr_heap_free(kr_agent_heap, req);
    return 0;
}
