// The MAC-distribution ("VXLAN") agent: in segment bridge domains that
// distribute MACs, every host reports its local MACs with the tunnel endpoint
// that reaches them to the supervisor, which hands them to the other hosts.
// Its state: the VXLAN MAC table of local and supervisor-listed MACs (128
// buckets of sorted nodes, bucketed by the data path's polyhash), the version
// table of per-bridge-domain VTEP and MAC list versions, the report list of
// nodes waiting to be sent, and the 100 ms update and 5 s retry timers.
//
// krvxlan_table.cpp: pools, start and stop, the mode, the MAC table, the dump.
// krvxlan_version.cpp: the version table, publish, requests, clear-stale, timers.
// krvxlan_report.cpp: the report list, walks, update messages and answers.
// krvxlan_sync.cpp: the update tick, the data path's exports and deletions.
// krvxlan_vtep.cpp: the host's VTEP interfaces, a MAC's VTEP, VTEP list versions.
// krvxlan_install.cpp: the supervisor's MAC pushes into the data path.
// krvxlan_vmip.cpp: the virtual machines' addresses behind local MACs.
//
// Locking: none. Everything runs on the agent's main thread: handlers,
// notification callbacks, timers and debug commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kr_platform.h"
#include "krdebug.h"
#include "krint32list.h"
#include "krlog.h"
#include "mts.h"

#define VXLAN_LOG(level, ...) KR_LOG(kr_debug_print_krvxlanagent, level, __VA_ARGS__)

struct kr_mempool_t;

// ---- Messages --------------------------------------------------------------------------------

constexpr uint32_t MTS_OPC_RIX_MGR_DOV_MAC_UPDATE = 148557;
constexpr uint32_t MTS_OPC_RIX_MGR_RIX_MAC_UPDATE = 148558;
constexpr uint32_t MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD = 148559;
constexpr uint32_t MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE = 148560;
constexpr uint32_t MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE = 148563;
constexpr uint32_t MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC = 148564;
constexpr uint32_t MTS_OPC_RIX_MGR_GET_SWBD_VTEP_INFO_UPDATE = 148565;
constexpr uint32_t MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP = 148566;
// Where reports and requests go, on every active supervisor.
constexpr uint32_t VXLAN_DOV_SAP = 602;

// Request types of the information request.
constexpr uint32_t VXLAN_GET_BD_VTEPS = 2, VXLAN_GET_ALL_VTEPS = 3, VXLAN_GET_BD_MACS = 4, VXLAN_GET_ALL_MACS = 5;
// Clear-stale flag: delete the stale entries.
constexpr uint32_t VXLAN_CLEAR_STALE_DELETE = 2;
// Cookie types and length of the update message.
constexpr uint8_t VXLAN_COOKIE_DOV = 1, VXLAN_COOKIE_RIX = 2;
constexpr uint16_t VXLAN_COOKIE_LEN = 16;
constexpr uint32_t VXLAN_MAC_OP_INSERT = 1, VXLAN_MAC_OP_DELETE = 2;

// ---- Data-path notifications ---------------------------------------------------------------

constexpr uint32_t KR_NOTIFY_VXLAN_MAC_DELETE = 36;   // 16 bytes: LTL, ifindex, u16 swbd, MAC
constexpr uint32_t KR_NOTIFY_VXLAN_BD_DELETE = 37;    // 4 bytes: swbd
constexpr uint32_t KR_NOTIFY_MACDISTR_CANCEL = 38;    // 4 bytes, not read
constexpr uint32_t KR_NOTIFY_VXLAN_MAC_DELETE_LEN = 16, KR_NOTIFY_VXLAN_BD_DELETE_LEN = 4,
                   KR_NOTIFY_MACDISTR_CANCEL_LEN = 4;

// ---- The MAC table ---------------------------------------------------------------------------

enum : uint16_t {
    VXLAN_NODE_LOCAL = 0x1,      // in the local data path: reported as an insertion
    VXLAN_NODE_REPORT = 0x2,     // waits to be reported
    VXLAN_NODE_WITHDRAW = 0x4,   // its VTEP went away: reported as a withdrawal
    VXLAN_NODE_DOV_ONLY = 0x8,   // listed by the supervisor, not in the data path
};

constexpr uint32_t VXLAN_BUCKETS = 128;
constexpr uint32_t VXLAN_NODE_MAX = 5120, VXLAN_IP_MAX = 5120, VXLAN_LIST_MAX = 4094, VXLAN_MAC_LIST_MAX = 300,
                   VXLAN_VERSION_MAX = 4094;
// A non-local node is deleted instead of being sent at this many retries.
constexpr uint8_t VXLAN_MAX_RETRIES = 5;

// One IPv4 address of the virtual machine behind a MAC.
struct vxlan_ip_entry_t {
    vxlan_ip_entry_t *next;
    uint32_t ip;
};

struct vxlan_mac_node_t {
    vxlan_mac_node_t *next;
    uint32_t ifindex;        // global virtual-port index; 0 when not on a local virtual port
    uint32_t swbd;
    uint32_t vtep_af;        // 1 once a VTEP address is chosen
    uint32_t vtep_addr[4];   // the IPv4 address in word 0, first octet most significant; 0 = none
    uint32_t report_tick;    // the update tick it was last sent at; 0 = not sent since flagged
    uint16_t flags;
    uint8_t mac[6];
    uint16_t num_ips;
    uint8_t retry_count;
    vxlan_ip_entry_t *ip_list;
};

struct vxlan_bucket_t {
    uint32_t node_count;
    uint32_t report_count;   // nodes of the chain with VXLAN_NODE_REPORT
    vxlan_mac_node_t *head;  // by swbd, then MAC
};

struct vxlan_table_t {
    uint32_t last_retry_slot;
    uint8_t last_retry_mac[6];
    uint32_t last_delete_slot;
    uint8_t last_delete_mac[6];
    vxlan_bucket_t *buckets;   // null before the first mode on
    uint32_t bucket_count;
    uint32_t mask;
    uint32_t type;             // the table's first argument, only stored
};

// ---- The version table -----------------------------------------------------------------------

struct vxlan_version_node_t {
    vxlan_version_node_t *next;
    uint32_t swbd;
    uint32_t vtep_version;
    uint32_t mac_version;
};
struct vxlan_version_bucket_t {
    uint32_t node_count;
    vxlan_version_node_t *head;   // by swbd
};
struct vxlan_version_table_t {
    vxlan_version_bucket_t *buckets;
    uint32_t bucket_count;
    uint32_t mask;
};

// ---- The report list -------------------------------------------------------------------------

// One bridge domain's nodes to report, keyed by MAC key.
struct vxlan_swbd_report_t {
    kr_int32_list_t mac_list;   // data: the node's address
    uint32_t mac_count;
    uint32_t swbd;
};

// A walk's position: the same layout as the module cookie. Slot 0 with a
// zero MAC is the start of the table.
struct vxlan_cursor_t {
    uint32_t tick;
    uint32_t slot;
    uint8_t mac[6];
    uint8_t spare[2];
};
constexpr uint32_t VXLAN_WALK_RETRY = 2, VXLAN_WALK_DELETE = 3;
constexpr uint32_t VXLAN_WALK_VISITS = 500;        // nodes one walk looks at
constexpr uint32_t VXLAN_REPORT_MAX = 300;         // MACs one message carries, and fetched a tick
constexpr uint32_t VXLAN_EXPORT_BATCH = 50;        // entries one export call delivers
constexpr uint32_t VXLAN_EXPORT_ENTRY_SIZE = 16;
constexpr uint32_t VXLAN_EXPORT_BUF_SIZE = 4 + VXLAN_EXPORT_BATCH * VXLAN_EXPORT_ENTRY_SIZE;
constexpr uint32_t VXLAN_DSN_BATCH = 100;

// ---- Globals ---------------------------------------------------------------------------------

extern vxlan_table_t dov_report_tbl;
extern vxlan_version_table_t vtep_mac_version_tbl;
extern kr_int32_list_t vxlan_report_list;   // swbd -> its vxlan_swbd_report_t
extern kr_mempool_t *vxlan_mempool, *vxlan_ip_mempool, *vxlan_list_mempool, *vxlan_mac_mempool,
    *vxlan_version_mempool;

extern uint32_t total_report_dov_count;   // nodes with VXLAN_NODE_REPORT in the whole table
extern uint32_t num_swbds;                // bridge domains in the report list
extern uint32_t num_act_vtep_xfaces;      // the host's active VTEP interfaces
constexpr uint32_t VXLAN_MAX_VTEPS = 4;
struct vxlan_vtep_entry_t {
    uint32_t ltl;
    uint32_t ip;
};
extern vxlan_vtep_entry_t vtep_entry[VXLAN_MAX_VTEPS];   // the first num_act_vtep_xfaces in use
extern uint32_t num_update_timer_interval;
extern uint32_t vxlan_retry_intvl;        // update ticks, 600 by default
extern uint32_t get_vtep_txnid, get_mac_txnid;
extern uint32_t get_vtep_sent, get_mac_sent;
extern uint32_t vtep_mismatch_syslog_sent, mac_mismatch_syslog_sent;
extern uint32_t reconnect_complete_counter;
extern uint32_t delete_notif_rx;          // 1 while local deletions wait for the delete walk
extern uint32_t num_intv_no_delete;
extern uint32_t vxlan_export_refused;     // exported local MACs refused for want of a node, since start
extern uint32_t vxlan_reexport_pending;   // 1: the data path is to export its local MACs again once a node is free
extern kr_timer_handle_t vxlan_update_timer, vxlan_retry_timer;

constexpr uint32_t VXLAN_RETRY_INTVL_DEFAULT = 600;
constexpr uint32_t VXLAN_UPDATE_PERIOD_US = 100000, VXLAN_RETRY_PERIOD_US = 5000000;

// ---- Start, stop and mode (krvxlan_table.cpp) ------------------------------------------------

// 0; 1 when a pool cannot be created (none is left); -1 when a notification
// cannot be registered (pools and handlers stay).
int kr_vxlan_init(void);
int kr_vxlan_exit(void);
// 0, -12 when a table cannot be allocated, 1 when a data-path operation
// fails, or the timers' start.
int vxlan_set_mac_distribution_mode(void);
// Has the data path export its local MACs of distributing segments again
// (operation 732 over the whole table); 0, or 1 after a failed step (logged
// with 'fn').
int vxlan_request_dp_macs(const char *fn);
int vxlan_clear_mac_distribution_mode(void);
int vxlan_table_init(uint32_t type, uint32_t bucket_count);
void vxlan_table_fini(void);
void vxlan_table_free(void *block);
void vxlan_destroy_list(void);

uint32_t vxlan_hash(uint32_t swbd16, const uint8_t *mac);
// 0 inserted; 17 when (swbd, mac) is held (the node stays the caller's); 1
// without buckets.
int vxlan_node_insert(vxlan_mac_node_t *node, uint32_t swbd);
vxlan_mac_node_t *vxlan_node_lookup(const uint8_t *mac, uint32_t swbd);
void vxlan_node_delete(const uint8_t *mac, uint32_t swbd);
// Unlinks a node from its chain without touching the counts and frees it
// with its IP entries.
void vxlan_node_destroy(vxlan_mac_node_t *node);
void vxlan_node_free(vxlan_mac_node_t *node);
// A zeroed node from pool "vxlan tbl", or null (logged).
vxlan_mac_node_t *vxlan_node_alloc(void);
void vxlan_set_report_dov_flag(vxlan_mac_node_t *node);
void vxlan_delete_all_dov_macs(void);
void vxlan_update_dov_all_macs(void);

int vxlan_is_module_connected(void);
int vxlan_node_addr_cmp(const uint8_t *a, const uint8_t *b);
uint32_t vxlan_get_interval(uint32_t now, uint32_t then);
void vxlan_increment_txn_id(uint32_t *id);
uint32_t vxlan_version_hash(uint32_t swbd);
void vxlan_dump_global_var(void);

// ---- Versions, requests and timers (krvxlan_version.cpp) -------------------------------------

int vxlan_version_table_init(uint32_t type, uint32_t bucket_count);
vxlan_version_node_t *vxlan_version_node_alloc(void);
int vxlan_version_node_insert(vxlan_version_node_t *node);
vxlan_version_node_t *vxlan_version_node_lookup(uint32_t swbd);
int vxlan_add_bd_version_table(uint32_t swbd);
void vxlan_remove_bd_version_table(uint32_t swbd);
int vxlan_bd_feature_change(uint32_t swbd, uint32_t seg_mode, uint32_t features);

int vxlan_handle_swbd_version_publish_pld_msg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int vxlan_handle_stale_swbd_vtep(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int vxlan_handle_stale_swbd_mac(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_process_macdistr_timers_cancel_notif(void *payload);

struct rix_agents_get_swbd_info_req_t;
int vxlan_send_dov_version_mismatch_msg(const rix_agents_get_swbd_info_req_t *request, uint32_t opcode);
int vxlan_increment_bd_dsn(const rix_agents_get_swbd_info_req_t *request, uint32_t kind);
int vxlan_send_dov_get_request(uint32_t what);
int kr_vxlan_handle_reconnect_complete(void);

int vxlan_start_macdistr_timers(void);
void vxlan_stop_macdistr_timers(void);
int is_macdistr_timers_running(void);
int vxlan_set_retry_timer_interval(uint32_t seconds);

// ---- Reporting (krvxlan_report.cpp) ----------------------------------------------------------

// The report list's key of a MAC: lookup2 over its six bytes, in 1 to 2^31 - 1.
uint32_t vxlan_mac_key(const uint8_t *mac);
// The key of a lookup2 value: its absolute value as a signed number, kept in
// 1 to 2^31 - 1.
uint32_t vxlan_mac_key_of(uint32_t hash);
// lookup2 (Bob Jenkins) of 'length' bytes with 'initval'.
uint32_t vxlan_lookup2(const uint8_t *key, uint32_t length, uint32_t initval);

int vxlan_add_node_report_list(vxlan_mac_node_t *node);
// Takes a node that goes away off the report list.
void vxlan_report_list_forget(const vxlan_mac_node_t *node);
int vxlan_get_macs(uint32_t max, vxlan_cursor_t *cursor, uint32_t *count, uint32_t mode);
struct rix_agents_mac_entry_t;
struct rix_agents_mac_update_t;
int vxlan_copy_mac_node(rix_agents_mac_entry_t *entry, const vxlan_mac_node_t *node);
int vxlan_copy_list_request(rix_agents_mac_update_t **message);
int vxlan_inform_mac_dov(void);
int vxlan_handle_mac_update_resp(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int vxlan_retry_timer_handler(void);

// ---- Data-path synchronisation (krvxlan_sync.cpp) --------------------------------------------

int vxlan_update_timer_handler(void);
// 'batch': the export buffer (u32 count, then 16-byte entries). The whole
// batch is taken; -12 when some MACs found no node (counted, and exported
// again once a node is free).
int vxlan_update_dp_mac(const uint8_t *batch);
int kr_process_vxlan_mac_delete_notif(void *payload);
int kr_process_vxlan_delete_bd_mac_notif(void *payload);
// check 1: only when the data path shows 'swbd' as a segment with MAC distribution.
void vxlan_delete_bd_macs(uint32_t swbd, uint32_t check);

// ---- Messages (krvxlan_msgs.cpp) ------------------------------------------------------------

struct rix_agents_mac_update_rsp_t;
// Elements of 'width' bytes from 'offset' that the agent-heap block of
// 'record' holds: the bound on a count read from outside.
uint32_t vxlan_held(const void *record, size_t offset, size_t width);
void vxlan_free_block(void *block);
// 0 with an agent-heap array in *tlv and its length, else the failure.
uint32_t vxlan_encode_mac_update(const rix_agents_mac_update_t *m, uint8_t **tlv, uint32_t *length);
uint32_t vxlan_encode_info_req(const rix_agents_get_swbd_info_req_t *r, uint8_t **tlv, uint32_t *length);
// The cookie, the MAC lists with their IP lists, then the record.
void vxlan_free_mac_update(rix_agents_mac_update_t *m);
void vxlan_free_mac_update_rsp(rix_agents_mac_update_rsp_t *r);

// ---- VTEPs (krvxlan_vtep.cpp) -----------------------------------------------------------------

// The local VTEP address chosen for 'mac' into *address (0: no active VTEP interface).
void vxlan_get_vtep_ip(const uint8_t *mac, uint32_t *address);
// The host's active VTEP interfaces from the 36-byte raw list of
// notification 35 (u32 count, then {LTL, IPv4 address} four times); a
// change re-maps every node. 0.
int vxlan_vtep_ip_update(const void *list);
void vxlan_update_mac_vtep_mapping(void);
// A VTEP list version from the supervisor (148553 incremental, 148561 download).
void vxlan_vtep_version_update(uint32_t swbd, uint32_t version, uint32_t opcode);

// ---- Supervisor-installed MACs (krvxlan_install.cpp) -----------------------------------------

// The handler of 148557 and 148560: 0, 1 for a wrong opcode or an undecodable
// push, -12, or the first error of the checks, the data-path calls or the report.
int vxlan_update_sw_installed_macs(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
struct rix_agents_mac_entry_t;
// Whether pushed entry 'e' of 'swbd' is this host's (*native); a native MAC
// the host does not hold on that port becomes a node reported as a delete
// (*deletes counts them). 0, operation 145's status, -12, or the error of the
// node's insertion (17: held on another port) or of the report list.
int vxlan_check_local_mac(uint32_t swbd, const rix_agents_mac_entry_t *e, uint32_t card, uint32_t *deletes,
                          uint32_t *native);

// ---- VM addresses of distributed MACs (krvxlan_vmip.cpp) -------------------------------------

// An IP-database notice (26 bytes: u32 IPv4 address, u32 LTL, u32 previous
// LTL, u32 hardware bridge domain, u16, u8 opcode (1 or 3 add), u8, MAC)
// applied to its MAC's node and reported. The IP database agent hands its
// notices to the service-node and security-group agents only, so nothing
// calls it outside tests and the reports carry no VM addresses.
int vxlan_ipdbagent_notify_handler(const void *notice);
// 0 or -12; *report set to 1 when the node was marked pending.
int vxlan_add_vm_ip(vxlan_mac_node_t *node, uint32_t ip, uint32_t *report);
void vxlan_remove_vm_ip(vxlan_mac_node_t *node, uint32_t ip);

// How the agent's messages leave (kr_agent_send_notification); tests and
// benchmarks put their own here.
extern int (*kr_vxlan_send_notification)(uint32_t opcode, uint32_t dsap, const void *payload, uint32_t length,
                                         uint32_t dest_node);
