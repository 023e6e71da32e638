// The module-manager agent: node identity and heartbeats with the
// supervisors, module insertion and the reconnect window, and the agent's
// start, stop and handler table.
//
// Locking: none; everything runs on the agent's main thread.
#pragma once
#include <cstdint>

#include "dpa_timer.h"
#include "krbeacon_cfg.h"
#include "krccheck.h"
#include "krdov_switchover.h"
#include "krdovinfo_api.h"
#include "mts.h"

extern uint32_t kr_debug_print_krpfmagent;

constexpr uint32_t MTS_OPC_RIX_MGR_HEARTBEAT = 148504;
constexpr uint32_t MTS_OPC_RIX_MGR_NODEID = 148505;
constexpr uint32_t MTS_OPC_RIX_MGR_MODINS_START = 148506;
constexpr uint32_t MTS_OPC_RIX_MGR_MODINS_END = 148507;
constexpr uint32_t MTS_OPC_RIX_MGR_NF_SWITCH_TABLE = 148517;
constexpr uint32_t MTS_OPC_RIX_MGR_SRG = 148518;
constexpr uint32_t MTS_OPC_RIX_MGR_BEACON_CFG = 148521;
constexpr uint32_t MTS_OPC_RIX_MGR_BEACON_STATE = 148529;
constexpr uint32_t MTS_OPC_RIX_MGR_SSH_KEY = 148551;
constexpr uint32_t MTS_OPC_NF_SWITCH_TABLE = 55302;
constexpr uint32_t MTS_OPC_GCV_NOTIF = 9014;
constexpr uint32_t KR_RIX_MGR_SAP = 744;

constexpr uint32_t KR_RIX_STATE_NODEID = 1, KR_RIX_STATE_MODINS_START = 3, KR_RIX_STATE_MODINS_END = 5;
constexpr uint32_t KR_DOV_HB_CREDIT = 3;
constexpr uint32_t KR_NODEID_TIMER_PERIOD = 5000000;
constexpr uint32_t KR_SLOT_UNASSIGNED = 255;

// The module state every heartbeat answer reports.
extern uint32_t rix_state;

struct pfm_stats_t {
    uint32_t nodeid_req_sent;
    uint32_t nodeid_rsp_rcvd;
    uint32_t nodeid_req_time;
    uint32_t nodeid_rsp_time;
    uint32_t conn_lost_time;
    uint32_t hb_rsp_time;
    uint32_t hb_req_time;
    uint64_t hb_rsp_sent;
    uint64_t hb_req_rcvd;
    uint64_t hb_req_id;   // the id of the last request taken
    uint64_t hb_dup;
    uint64_t hb_dropped;
};
extern pfm_stats_t pfm_stats;
extern uint32_t first_time;
// The uplinks' last link-up times (LTL 17 to 48), kept by the port agent.
constexpr uint32_t KR_LINKUP_ENTRIES = 32;
extern dpa_time_t linkup_last_time[KR_LINKUP_ENTRIES];

// ---- Heartbeat and node identity ----------------------------------------------------

void nodeid_timer_hdlr(void *arg);
void kr_send_nodeid_req(void);
int kr_nodeid_resp_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
struct rix_mgr_dpa_nodeid_resp_t;
struct rix_mgr_dpa_heartbeat_req_t;
void kr_proc_nodeid_rsp(uint32_t node, dov_info *info, const rix_mgr_dpa_nodeid_resp_t *rsp);
int kr_pfm_heartbeat_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// 'msg' is the request's message: only a heartbeat whose frame came from the
// supervisor it names, and a supervisor with a record, is looked at; the
// peer-link state is taken only from a live supervisor the module knows. The
// handler checks the sender before its duplicate rule, which keeps the last
// request id per supervisor.
int kr_check_heartbeat_req(mts_msg_t *msg, const rix_mgr_dpa_heartbeat_req_t *req);
void kr_send_dov_heartbeat(uint32_t node);
void kr_pfmagent_dump_stats(void);
const char *kr_get_dov_role_string(uint32_t role);
const char *kr_get_dov_type_string(uint32_t type);
void kr_dov_info_print(const char *title, const dov_info *info);

// ---- Module insertion and the reconnect window --------------------------------------

struct kr_hr_state_t {
    uint32_t reconnect;
    uint32_t last_reconnect;
    uint32_t modins_end_pending;
    uint32_t dov_reload;
    uint64_t gcv_dov;
    uint64_t gcv_rix;
    dpa_time_t gcv_last_time;
    uint32_t async_config;
    uint32_t ignore_gcv_notif;
    uint32_t config_fail;
    uint32_t qos_lacp_config;
    uint32_t vsim_config;
    uint32_t detach_fail;
};
extern kr_hr_state_t kr_hr;
// Back to the values of the agent's start.
void kr_hr_reset_state(void);

constexpr uint32_t KR_HR_DUMP_WORDS = 17;
int kr_modins_start_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_modins_end_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_hr_mode_update(void);
int kr_hr_mode_enter_reconnect(void);
int kr_hr_mode_exit_reconnect(void);
int kr_hr_mode_is_reconnect(void);
int kr_hr_enable(void);
int kr_hr_disable(void);
int kr_hr_set_config_fail(void);
int kr_hr_set_qos_lacp_config(void);
int kr_hr_set_vsim_config(void);
int kr_hr_set_detach_fail(void);
void kr_hr_check_async_config(void);
void kr_hr_debug_dump(uint32_t record[KR_HR_DUMP_WORDS]);

// ---- The agent ------------------------------------------------------------------------

extern uint32_t dvs_created;
int kr_pfm_agent_init(void);
int kr_pfm_agent_exit(void);
int kr_pfm_agent_timer_init(void);
int kr_verify_dvs_created(void);
void kr_handle_dvs_added(void);
int process_dvs_status_update(void *payload);
int kr_pfm_gcv_notification_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// Whether the node-id timer runs (its handle is kept beside the run-time block).
bool kr_pfm_nodeid_timer_running(void);

// ---- The configuration cache, as far as the supervisor tracking drives it --------

int kr_dov_cache_apply(dov_info *info, uint32_t vpc_switch);
int kr_dov_cache_temp_cleanup(kr_dov_cache_t *cache, uint32_t update);
int kr_feature_notify_op(dov_info *info, uint32_t op, uint32_t vpc_switch);

// ---- Neighbours the agent calls ----------------------------------------------------------

// The heartbeat ring and the headless report.
void kr_dpa_log_hb(const void *request);
void kr_dpa_log_headless(void);

void kr_process_vlan_overlap_info(void);
int kr_pfm_install_issu_get_srg_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_pfm_handle_ssh_key_exchg_msg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
void kr_lacp_handle_offload_disable(void);
int kr_lacp_handle_offload_enable(void);
void kr_lacp_handle_dvs_add(void);
void kr_lacp_handle_dvs_remove(void);
int kr_qos_cleanup_queues(void);
int kr_pixm_cleanup(void);
void kr_port_cleanup(kr_mac_t mac);
void vxlan_update_dov_all_macs(void);
int kr_dhcp_bt_bulk_export_handler(void);
void kr_lisp_agent_register_local_eids(void);
int kr_vxlan_handle_reconnect_complete(void);
void kr_port_start_vdp_on_eligible_veths(void);
