// A change of the active supervisor, the flow-table switch, the cleanup of the
// data path's port-channel table and the reset of the whole module state.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "dpa_timer.h"
#include "krdovinfo_api.h"
#include "mts.h"

constexpr uint32_t MTS_OPC_RIX_MGR_SUP_SWITCHED = 148508;
constexpr uint32_t MTS_OPC_NFM_SWITCH_TABLE = 148517;
constexpr uint32_t MTS_OPC_NFM_SWITCH_TABLE_RSP = 55302;

// When the last switchover that changed the supervisor MAC happened.
extern dpa_time_t sup_switched_last_time;
// When the module last answered a heartbeat (heartbeat handling keeps it).
extern dpa_time_t heartbeat_last_time;

// How the module-manager handlers answer a message; the agent's response
// send unless a test looks at the answers instead.
typedef int (*kr_pfm_send_response_fn_t)(mts_msg_t *msg, const void *payload, uint32_t length);
extern kr_pfm_send_response_fn_t kr_pfm_send_response;

int kr_pfm_sup_switched_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_nfm_switch_table_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
void kr_pfm_cleanup_pc(uint32_t full, kr_mac_t mac);
int kr_rix_reset(void);

// ---- What these call in other agents ----------------------------------------------------

void kr_send_linkup_if_required(void);
int kr_nfagent_get_tblswitch_status(void);
int kr_cleanup_port_channel(uint32_t pc_ltl);
int kr_intf_cache_set_reprog(kr_dov_cache_t *cache);
int kr_lacp_disaggregate_upstream(void);
int kr_pixm_rix_reset(void);
void kr_port_agent_cleanup(void);
void kr_spanagent_cleanup(uint32_t full);
void kr_pvlan_cleanup(uint32_t full);
void kr_psec_cleanup(uint32_t full);
void kr_vsim_cleanup(uint32_t full);
void kr_drop_cleanup(uint32_t full);
void kr_bd_cleanup(uint32_t full);
void kr_l2mcast_cleanup(void);
void kr_lisp_cleanup(void);
int vxlan_clear_mac_distribution_mode(void);
int vxlan_set_mac_distribution_mode(void);
