// The DHCP snooping agent: policy-download user 7, which carries the
// supervisor's DHCP snooping, ARP inspection, source guard and relay settings
// into the data path at commit, ages the binding table on a timer, and
// reports bindings, port shutdowns, counters and syslog events back.
//
// Locking: none; everything runs on the agent's main thread.
#pragma once

#include <cstdint>

#include "kr_platform.h"
#include "krint32list.h"
#include "krmempool.h"
#include "krpdlagent.h"
#include "mts.h"

extern uint32_t kr_debug_print_krdhcpsagent;

constexpr uint32_t KR_DHCPS_SES_BUCKETS = 1024;
constexpr uint32_t KR_DHCPS_MAX_PLCY = 20;
constexpr uint32_t KR_DHCPS_AGE_DATA_SIZE = 42;   // one export header and one entry
constexpr uint32_t KR_DHCPS_PDL_CALLBACKS = 6;
// The data path's notification of a port it shut: kr_dhcps_err_disable_t's 8 bytes.
constexpr uint32_t KR_DHCPS_NOTIFY_PORT_SHUT = 10;

// One open download session. The slots hold the decoded policy nodes in
// arrival order; the record owns them.
struct kr_dhcps_ses_track_t {
    uint32_t state;   // 1 while open
    uint32_t session_id;
    pdl_usr_node_wrap_t *plcy_arr[KR_DHCPS_MAX_PLCY];
    uint32_t plcy_count;
};

// Open sessions by session id; each value is the session's record pointer
// (a native pointer, so the entries are pointer-sized).
extern kr_int32hash_tbl_t *session_info_table;
extern kr_mempool_t *dhcpsnoop_mempool;
extern uint8_t *kr_dhcps_age_data;
extern uint32_t dhcps_age;   // aging period in milliseconds
extern kr_timer_handle_t dhcps_age_timer;
extern const kr_pdl_callback_row_t kr_dhcp_snoop_pdl_callback_table_t[KR_DHCPS_PDL_CALLBACKS];

// ---- Start and stop -------------------------------------------------------------------------

int kr_dhcps_agent_init(void);
int kr_dhcps_agent_exit(void);
int kr_dhcps_agent_do_exit(uint32_t code);
int kr_dhcps_agent_timer_init(void);
int kr_dhcps_agent_timer_exit(void);
int kr_dhcps_aging_timer_handler(void);

// ---- Policy-download callbacks ---------------------------------------------------------------

int kr_dhcpsnoop_agent_open(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                            uint64_t node_id, uint8_t *payload, uint32_t length, void **out, uint32_t *out_length);
int kr_dhcpsnoop_agent_close(uint32_t session_id);
int kr_dhcpsnoop_agent_add_plcy(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                                uint64_t node_id, uint8_t *payload, uint32_t length, void **out,
                                uint32_t *out_length);
int kr_dhcpsnoop_agent_add_pinst(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                                 uint64_t node_id, uint8_t *payload, uint32_t length, void **out,
                                 uint32_t *out_length);
int kr_dhcpsnoop_agent_verify(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                              uint64_t node_id, uint8_t *payload, uint32_t length, void **out, uint32_t *out_length);
int kr_dhcpsnoop_agent_commit(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                              uint64_t node_id, uint8_t *payload, uint32_t length, void **out, uint32_t *out_length);
int kr_dhcpsnoop_agent_request_stats(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id,
                                     uint64_t node_id, uint8_t *payload, uint32_t length, void **out,
                                     uint32_t *out_length);

// The session's record, or null when the session is not open (or the table
// does not exist).
kr_dhcps_ses_track_t *kr_dhcps_find_session(uint32_t session_id);

// ---- Commit items ----------------------------------------------------------------------------
// Each gets the message that carried the commit (its sender is the supervisor
// the item came from), the item's TLV array and its length; 0 or a failure.

typedef int32_t (*kr_dhcps_item_handler_t)(mts_msg_t *msg, const uint8_t *payload, uint32_t length);

// True when the sender of 'msg' may program the data path.
bool kr_dhcps_sender_configures(mts_msg_t *msg);

int32_t kr_dhcps_clear_stats_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_relay_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_global_opt82_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_relay_opt82_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_relay_helper_addr_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);

// The configuration handlers (items 6 to 25, 31, 37).
int32_t kr_dhcps_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_cfg_vlan_new_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_trust_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_rate_limit_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dai_cfg_vlan_new_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dai_validate_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dai_trust_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dai_rate_limit_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dai_err_dis_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_ipsg_state_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_state_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_verify_mac_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_clear_bt_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dai_clear_stats_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcp_intf_cfg_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcp_stats_handler(void);
int32_t kr_dai_stats_handler(void);
int32_t kr_dhcps_log_level_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_disable_feature_handler(mts_msg_t *msg);
int32_t kr_dhcps_cfg_relay_opt82_str_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);
int32_t kr_dhcps_filter_mode_handler(mts_msg_t *msg, const uint8_t *payload, uint32_t length);

// ---- Binding export and syslog (the data path's notifications 9, 10, 11, 22) ----------------

int kr_dhcp_bt_bulk_export_handler(void);
int kr_dhcp_bt_dynamic_export_handler(void *data);
int kr_dhcps_port_shut_handler(void *data);
int kr_dhcps_syslog_notify_handler(void *data);
int kr_dhcp_clear_bt_bulk_export_handler(void *data);
