// The agent's supervisor records: one per supervisor MAC heard from, keyed by
// a hash of the MAC; the module's run-time block; the rules of the node ids,
// the in-band MACs, the message version and the configuring supervisor.
//
// Locking: none; everything runs on the agent's main thread.
#pragma once
#include <cstdint>

#include "krdov_cache.h"
#include "krint32list.h"
#include "mts.h"

struct kr_heap_t;
struct kr_mempool_t;

extern uint32_t kr_debug_print_krdovinfo_api;


enum : uint32_t {
    KR_DOV_STATE_UNREACHABLE = 0,
    KR_DOV_STATE_NODEID_RSP = 1,
    KR_DOV_STATE_HB = 2,
    KR_DOV_STATE_MODINS_START = 3,
    KR_DOV_STATE_MODINS_END = 4,
};
enum : uint32_t { KR_DOV_ROLE_STANDALONE = 0, KR_DOV_ROLE_MASTER = 1, KR_DOV_ROLE_SLAVE = 2 };
constexpr uint32_t KR_DOV_MASTER_NODEID = 0xE901;
constexpr uint32_t KR_DOV_SLAVE_NODEID = 0xEA01;

struct dov_info {
    uint8_t mac[6];
    uint8_t inband_mac[6];
    uint32_t role;
    uint32_t state;
    uint32_t type;
    uint32_t slot_id;        // node id in use; 0 for none
    uint32_t orig_slot_id;   // node id the supervisor sent
    uint32_t hb_credit;
    uint32_t last_hb_rcvd;
    uint32_t last_hb_sent;
    uint32_t last_nodeid_rsp;
    // The id of the last heartbeat request taken from this supervisor: a
    // repeat of it is a duplicate; another station's ids never count here.
    uint64_t last_hb_req_id;
    kr_dov_cache_t cache;
    uint8_t flags;
};

struct kr_rix_rt_info_t {
    uint8_t cfg_owner_mac[6];
    uint32_t hb_answered;
    uint32_t slot_id_assigned;
    uint32_t nodeid_timer_handle;
    uint32_t hr_enabled;
    uint32_t mct_state;
    uint32_t cache_on;
    uint32_t cache_debug;
    uint32_t upgrade_in_progress;
    uint8_t pri_dov_mac[6];
    uint8_t sec_dov_mac[6];
    uint32_t ccheck_enabled;
};

extern kr_rix_rt_info_t kr_rix_rt_info;
extern kr_int32_list_t dov_list;
extern kr_heap_t *kr_dov_info_heap;

struct kr_mac_t {
    uint8_t b[6];
};

uint32_t kr_get_mac_hash(kr_mac_t mac);
int kr_is_mac_zero(const uint8_t *mac);
int kr_is_valid_mac(kr_mac_t mac);
kr_mac_t kr_mac(const uint8_t *bytes);
const char *kr_dov_mac_str(const uint8_t *mac, char buf[18]);

int kr_dov_api_init(void);
int kr_dov_api_exit(void);

// The record of 'mac', or null. The whole MAC is compared: a MAC whose key
// another supervisor's record holds has no record.
dov_info *kr_dov_info_lookup(const uint8_t *mac);
// As kr_dov_info_lookup: 0 with the record, -1 without.
int kr_dov_info_get(const uint8_t *mac, dov_info **out);

int kr_dov_info_create(kr_mac_t mac, dov_info **out);
int kr_dov_info_init(dov_info *info, kr_mac_t mac);
int kr_dov_info_delete(dov_info *info);
void kr_dov_info_delete_all(void);
void kr_dov_info_update(dov_info *info, uint32_t type, uint32_t role, uint32_t state);
void kr_dov_info_hb_tstamp(dov_info *info);
void kr_dov_info_hb_sent_tstamp(dov_info *info);
void kr_dov_info_nodeid_rsp_tstamp(dov_info *info);

void kr_set_dov_nodeid_info(dov_info *info, uint32_t role, uint32_t nodeid);
void kr_cleanup_dov_nodeid_info(dov_info *info);
void kr_update_dov_nodeid_info(dov_info *info, uint32_t role, uint32_t force, uint32_t nodeid);

int kr_get_dov_mac_hash(mts_msg_t *msg, uint32_t *hash_out);

int kr_get_online_dov_connections(void);
int kr_get_online_dov_info(dov_info **out);
int kr_get_num_dov_conns_in_progress(void);
int kr_get_active_dov_connections(void);
int kr_get_active_dov_info(dov_info **out);
int kr_get_modins_start_dov_connections(void);
int kr_get_dov_mac_info_all(uint8_t (*macs)[6], uint32_t *count);
int kr_get_dov_mac_info(uint8_t (*macs)[6], uint32_t *count);
int kr_get_rq9_dov_info(dov_info **out);
int kr_dov_info_get_active_nodeid(uint32_t *node_out, uint32_t *cursor);
dov_info *kr_get_dov_info_by_nodeid(uint32_t nodeid, dov_info **out);

// ---- In-band MAC, message version, destination ------------------------------

uint32_t kr_get_dest_dov_nodeid(mts_msg_t *msg, const uint8_t *mac);
uint32_t kr_get_dov_api_version(kr_mac_t mac);
int kr_get_dov_type(void);
int kr_set_dov_inband_mac(dov_info *info);
int kr_program_dov_inband_mac(mts_msg_t *msg, const uint8_t *inband_mac);

// ---- Configuring supervisor and upgrade ---------------------------------------

int kr_get_pri_dov_api(void);
int kr_set_pri_dov_mac(const uint8_t *mac);
int kr_set_sec_dov_mac(const uint8_t *mac);
int kr_set_stby_dov_mac(const uint8_t *mac);
int kr_get_pri_dov_mac(uint8_t *mac);
int kr_get_sec_dov_mac(uint8_t *mac);
int kr_get_stby_dov_mac(uint8_t *mac);
int kr_dov_is_current_config_owner(const uint8_t *mac);
int kr_dov_config_owner_change_needed(const uint8_t *mac);
int kr_dov_is_config_owner_change_allowed(kr_mac_t mac, uint32_t force);
int kr_dov_config_allowed(kr_mac_t mac);
int kr_upgrade_config_check(kr_mac_t mac);
void kr_upgrade_start(void);
int kr_is_upgrade_in_progress(void);
void kr_upgrade_dov_mac(const uint8_t *mac);
void kr_upgrade_complete(void);
int kr_dov_switchover_upgrade(dov_info *info);
int kr_is_cache_enabled(void);
int kr_rix_in_av_mode(void);

// ---- Two supervisors ----------------------------------------------------------------

int kr_is_rix_in_vpc_mode(void);
void kr_exec_vpc_switchover_if_needed(void);
int kr_designate_vpc_master(dov_info *info);
void kr_declare_dov_conn_failure(dov_info *info);
int kr_is_dov_active(mts_msg_t *msg, const uint8_t *mac);
int kr_dov_in_reconn_mode(kr_mac_t mac);

// What a failed supervisor leaves behind in the port and uplink agents.
void kr_cleanup_dov_attach_info(kr_mac_t mac);
void kr_lacp_process_db(void);
void kr_cleanup_vlan_overlap_info(dov_info *info);

// ---- Cleanup and move --------------------------------------------------------------

void kr_cleanup_unused_dovs(void);
void kr_remove_dov_config(dov_info *info);
int kr_dov_info_move(dov_info *info, kr_mac_t mac, uint32_t nodeid);
void kr_dov_info_delete_test(void);
// The port agent's attach slots follow a supervisor to its new MAC.
void kr_update_dov_att_info_switchover(kr_mac_t old_mac, kr_mac_t new_mac);
