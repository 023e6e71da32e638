// The agent's parts that the runtime calls and that are not built yet. Each
// logs that it is not built and answers its failure code.
#include "kragent.h"
#include "krheapagent.h"
#include "dpa_module.h"
#include "dpa_platform.h"
#include "krinbagent.h"
#include "krpdlagent.h"
#include "krsyslogagent.h"
#include "krcardchange.h"
#include "krdemux_api.h"
#include "krtableagent.h"
#include "krdov_switchover.h"
#include "krlog.h"
#include "placeholders_agent.h"
#include "krpfmagent.h"

// Stands in for agent entry points that have no working body: each call logs its own function's
// name at KR_LVL_LOG and touches nothing else. The init functions go through a helper that logs
// and answers 0, and the exit functions log and answer 0 themselves, so start and stop both count
// as done. The remaining functions that return a value answer -1, and the void ones leave only the
// log line. The parameters are unnamed and unread and no state is kept, so the calls may come in
// any order and any number of times.
static void not_built(const char *fn) { kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn); }

// The start of a part that is not built: there is nothing of it to start, and
// failing it would stop the whole agent with it, so it reports success.
static int nothing_to_start(const char *fn)
{
    // The name has to come in as an argument: __func__ used here would log this helper, whereas
    // kr_port_agent_init passing its own gives "kr_port_agent_init: not built yet".
    not_built(fn);
    return 0;
}


// Feature agents of later parts.
int kr_port_agent_init(void) { return nothing_to_start(__func__); }
// Exit answers 0 because the matching init set nothing up, so there is nothing to undo. It doesn't
// check that init ran, and a second call just logs again.
int kr_port_agent_exit(void) { not_built(__func__); return 0; }
int kr_l2_agent_init(void) { return nothing_to_start(__func__); }
int kr_l2_agent_exit(void) { not_built(__func__); return 0; }
int kr_pixm_agent_init(void) { return nothing_to_start(__func__); }
int kr_pixm_agent_exit(void) { not_built(__func__); return 0; }
int kr_hulvey_agent_init(void) { return nothing_to_start(__func__); }
int kr_hulvey_agent_exit(void) { not_built(__func__); return 0; }
int kr_acl_agent_init(void) { return nothing_to_start(__func__); }
int kr_acl_agent_exit(void) { not_built(__func__); return 0; }
int kr_qos_agent_init(void) { return nothing_to_start(__func__); }
int kr_qos_agent_exit(void) { not_built(__func__); return 0; }
int kr_l2mcast_agent_init(void) { return nothing_to_start(__func__); }
int kr_l2mcast_agent_exit(void) { not_built(__func__); return 0; }
int kr_span_agent_init(void) { return nothing_to_start(__func__); }
int kr_span_agent_exit(void) { not_built(__func__); return 0; }
int kr_nf_agent_init(void) { return nothing_to_start(__func__); }
int kr_nf_agent_exit(void) { not_built(__func__); return 0; }
int kr_dhcps_agent_init(void) { return nothing_to_start(__func__); }
int kr_dhcps_agent_exit(void) { not_built(__func__); return 0; }
int kr_vsim_agent_init(void) { return nothing_to_start(__func__); }
int kr_vsim_agent_exit(void) { not_built(__func__); return 0; }
int kr_ipdb_agent_init(void) { return nothing_to_start(__func__); }
int kr_ipdb_agent_exit(void) { not_built(__func__); return 0; }
int kr_lisp_agent_init(void) { return nothing_to_start(__func__); }
int kr_lisp_agent_exit(void) { not_built(__func__); return 0; }
int kr_vns_sdp_agent_init(void) { return nothing_to_start(__func__); }
int kr_vns_sdp_agent_exit(void) { not_built(__func__); return 0; }
int kr_lacp_agent_init(void) { return nothing_to_start(__func__); }
int kr_lacp_agent_exit(void) { not_built(__func__); return 0; }
int kr_evb_agent_init(void) { return nothing_to_start(__func__); }
int kr_evb_agent_exit(void) { not_built(__func__); return 0; }
int kr_wqs_agent_init(void) { return nothing_to_start(__func__); }
int kr_wqs_agent_exit(void) { not_built(__func__); return 0; }
int kr_vxlan_init(void) { return nothing_to_start(__func__); }
int kr_vxlan_exit(void) { not_built(__func__); return 0; }

// Neighbours of the host glue and the select loop.
int kr_vmotion_event_notify(uint32_t, uint32_t, uint32_t, const char *, uint32_t) { not_built(__func__); return -1; }

// The senders of the current message set towards the supervisors, and the
// configuration cache's view of a port.
int32_t kr_send_attach_pending_notify(void *, uint32_t) { not_built(__func__); return -1; }
// The pointer is neither read, kept nor freed, so whatever it refers to stays the caller's. The -1
// keeps a caller that checks the result from taking the notification as sent.
int32_t kr_send_detach_pending_notify(void *, uint32_t) { not_built(__func__); return -1; }
// With no return value the caller can't learn that nothing was sent; the log line is the only
// sign.
void kr_send_vmotion_event_notify(uint32_t, uint32_t, uint8_t, const char *, uint8_t, uint32_t) { not_built(__func__); }
void kr_send_notif(uint32_t, void *, uint32_t, uint32_t) { not_built(__func__); }
void kr_send_smac_new_learn_notify(const void *, uint32_t) { not_built(__func__); }
void kr_send_smac_aged_notify(const void *, uint32_t) { not_built(__func__); }
void kr_cleanup_dov_attach_info(kr_mac_t) { not_built(__func__); }
void kr_lacp_process_db(void) { not_built(__func__); }
// Neither address is looked at, so attachment info is the same after the call as before it.
void kr_update_dov_att_info_switchover(kr_mac_t, kr_mac_t) { not_built(__func__); }
void kr_lacp_utils_update_port_num(uint32_t) { not_built(__func__); }
// The policy agents' tables.
int kr_aclagent_cleanup_pinst_table(uint32_t) { not_built(__func__); return -1; }
// Unlike the exit functions, a table cleanup answers -1: no table was touched, and 0 would claim
// that it had been emptied.
int kr_qosagent_cleanup_tbl(uint32_t) { not_built(__func__); return -1; }
int kr_nfagent_cleanup_table(uint32_t) { not_built(__func__); return -1; }
// No lookup table is switched here, and -1 stops a caller that checks it from going on as if the
// new one were in use.
int kr_aclagent_switch_lookup_tbl(uint32_t, uint32_t, uint32_t) { not_built(__func__); return -1; }
int kr_qosagent_switch_lookup_tbl(uint32_t, uint32_t, uint32_t) { not_built(__func__); return -1; }
// Takes four words where the acl and qos counterparts take three, so the three functions can't
// share one function pointer type.
int kr_nfagent_switch_lookup_tbl(uint32_t, uint32_t, uint32_t, uint32_t) { not_built(__func__); return -1; }
int kr_aclagent_cleanup_datapath(void) { not_built(__func__); return -1; }
int kr_nfagent_cleanup(void) { not_built(__func__); return -1; }
int kr_qosagent_cleanup_datapath(void) { not_built(__func__); return -1; }

// What a switchover, the port-channel cleanup and the module reset ask of the
// port, layer-2, policy, flow-monitor, LACP and cache agents.
void kr_send_linkup_if_required(void) { not_built(__func__); }
// Nothing records an earlier kr_nfagent_switch_lookup_tbl call, so the answer is -1 whether or not
// a switch was asked for.
int kr_nfagent_get_tblswitch_status(void) { not_built(__func__); return -1; }
// Returns normally with nothing cleaned up, so the caller's sequence carries on to its next step.
void kr_cleanup_port_channel(uint32_t) { not_built(__func__); }
void kr_lacp_disaggregate_upstream(void) { not_built(__func__); }
void kr_pixm_rix_reset(void) { not_built(__func__); }
void kr_port_agent_cleanup(void) { not_built(__func__); }
void kr_spanagent_cleanup(uint32_t) { not_built(__func__); }
void kr_pvlan_cleanup(uint32_t) { not_built(__func__); }
void kr_psec_cleanup(uint32_t) { not_built(__func__); }
void kr_vsim_cleanup(uint32_t) { not_built(__func__); }
void kr_drop_cleanup(uint32_t) { not_built(__func__); }
void kr_bd_cleanup(uint32_t) { not_built(__func__); }
void kr_l2mcast_cleanup(void) { not_built(__func__); }
void kr_lisp_cleanup(void) { not_built(__func__); }
void vxlan_clear_mac_distribution_mode(void) { not_built(__func__); }
// No mode is stored by this or by the clear function above, so a set followed by a clear amounts
// to two log lines.
void vxlan_set_mac_distribution_mode(void) { not_built(__func__); }

// What the module-manager agent calls of the feature agents.
void kr_lacp_handle_offload_disable(void) { not_built(__func__); }
void kr_lacp_handle_offload_enable(void) { not_built(__func__); }
void kr_lacp_handle_dvs_add(void) { not_built(__func__); }
void kr_lacp_handle_dvs_remove(void) { not_built(__func__); }
void kr_qos_cleanup_queues(void) { not_built(__func__); }
void kr_pixm_cleanup(void) { not_built(__func__); }
void kr_port_cleanup(kr_mac_t) { not_built(__func__); }
void vxlan_update_dov_all_macs(void) { not_built(__func__); }
// The one function of this group with a result: -1 says that no bulk export took place, while its
// void neighbours can only log.
int kr_dhcp_bt_bulk_export_handler(void) { not_built(__func__); return -1; }
void kr_lisp_agent_register_local_eids(void) { not_built(__func__); }
void kr_vxlan_handle_reconnect_complete(void) { not_built(__func__); }
// Returns at once without starting anything on a port, so a caller must not wait for a result of
// it.
void kr_port_start_vdp_on_eligible_veths(void) { not_built(__func__); }
