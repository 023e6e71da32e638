// The QoS agent: installs the supervisors' quality-of-service policies in the
// data path. It maps each supervisor's 64-bit policy and node ids to the data
// path's local ids per lookup table, keeps one download session per sending
// supervisor (two at most) mirrored into a data-path QoS session (policy user
// 4, and 6 after the ACL agent), installs policy instances on ports and port
// channels, follows channel membership, runs the rate and fair-queuing
// timers, programs the table maps and answers statistics requests.
//
// Locking: none; everything runs on the agent's main thread, one message at
// a time.
#pragma once

#include <cstdint>

#include "krbmp_template.h"
#include "krint32list.h"
#include "krmempool.h"
#include "mts.h"

KR_BMP_DEFINE(384)

extern uint32_t kr_debug_print_krqosagent;

constexpr uint32_t KR_QOSAGENT_MAX_POLICIES = 384;
constexpr uint32_t KR_QOSAGENT_MAX_NODES = 3072;
constexpr uint32_t KR_QOSAGENT_TBL_POLICIES = 128;   // per lookup table
constexpr uint32_t KR_QOSAGENT_TBL_NODES = 1024;
constexpr uint32_t KR_QOSAGENT_MAX_TBLS = 4;
constexpr uint32_t KR_QOSAGENT_SESSIONS = 3;         // slots 1 and 2 are used
constexpr uint32_t KR_QOSAGENT_CALLBACKS = 14;
constexpr uint64_t KR_QOSAGENT_FREE_ID = ~0ull;
constexpr uint32_t KR_QOSAGENT_NO_TBL = 0xFFFFFFFF;   // an entry no table has held since the reset
constexpr uint32_t KR_QOSAGENT_STATS_MAX = 102200;   // largest statistics reply

// Opcodes of the agent's messages and its notification to the supervisors.
constexpr uint32_t MTS_OPC_QOSMGR_SEND_GLOBAL_INFO = 56322;
constexpr uint32_t MTS_OPC_QOSMGR_GLOBAL_INFO_REQ = 56323;
constexpr uint32_t MTS_OPC_QOSMGR_DFQ = 56329;
constexpr uint32_t KR_QOSAGENT_NOTIFY_SAP = 377;
constexpr uint32_t KR_QOSAGENT_GINFO_HDR = 16;      // header before the TLVs
constexpr uint32_t KR_QOSAGENT_GINFO_REPLY = 32;
constexpr uint32_t KR_QOSAGENT_TMAP_TLV = 72;       // a table map's value
constexpr uint32_t KR_QOSAGENT_TMAP_FAIL = 0x415E0002;
constexpr uint32_t KR_DP_NOTIFY_PORT_UP = 24;
constexpr uint32_t KR_QOSAGENT_QRATE_US = 8000000;
constexpr uint32_t KR_QOSAGENT_DQ_US = 3000000;

// Policy kinds.
enum : uint8_t { KR_QOS_PLCY_ALLOCATED = 1, KR_QOS_PLCY_QUEUING = 2 };

// Session states.
enum : uint32_t { KR_QOS_SES_OPEN = 0, KR_QOS_SES_IDLE = 1, KR_QOS_SES_FAILED = 2 };

// Response codes the agent writes.
enum : uint32_t {
    KR_QOSAGENT_OK = 1000, KR_QOSAGENT_NO_SES = 1001, KR_QOSAGENT_BAD_STATE = 1002,
    KR_QOSAGENT_PINST_BAD_TBL = 1005, KR_QOSAGENT_PINST_DEL_FAIL = 1006, KR_QOSAGENT_PINST_NOT_FOUND = 1007,
    KR_QOSAGENT_PLCY_IN_USE = 1008, KR_QOSAGENT_NO_NODE_SZ = 1009, KR_QOSAGENT_NO_MEM = 1010,
    KR_QOSAGENT_NO_NODE = 1011, KR_QOSAGENT_NOT_CLASSMAP = 1012,
};

// An installed or queued instance: the 19-byte instance record (local policy
// id and LTL once kept), owned by exactly one list.
struct kr_qos_pinst_node_t {
    kr_qos_pinst_node_t *next;
    uint8_t stats_reported;
    uint8_t rec[19];
};

struct kr_qos_policy_map_t {
    uint64_t gpolicy_id;   // KR_QOSAGENT_FREE_ID: free
    uint32_t tbl_id;
    uint8_t kind;
    kr_qos_pinst_node_t *active;
};

struct kr_qos_pnode_map_t {
    uint64_t gnode_id;     // KR_QOSAGENT_FREE_ID: free
    uint32_t tbl_id;
    uint8_t type;
    bmp384_t refs;
    bmp384_t added_by;
    bmp384_t deleted_by;
};

// A bounded list of a session; an append past its capacity fails.
template <typename T, uint32_t N> struct kr_qos_ses_list_t {
    uint32_t count;
    T ids[N];
};

// One supervisor's download session; dov_id 0 marks a free slot. The policy
// lists keep the whole 64-bit global id, the node and access-list lists local
// ids.
struct qos_agent_session {
    uint32_t ses_id;
    uint32_t dov_id;
    uint32_t tbl_id;
    uint32_t state;
    kr_qos_ses_list_t<uint64_t, KR_QOSAGENT_MAX_POLICIES> added_plcys;
    kr_qos_ses_list_t<uint32_t, KR_QOSAGENT_MAX_NODES> added_lnodes;
    kr_qos_ses_list_t<uint64_t, KR_QOSAGENT_MAX_POLICIES> deleted_plcys;
    kr_qos_ses_list_t<uint32_t, KR_QOSAGENT_MAX_NODES> deleted_lnodes;
    kr_qos_ses_list_t<uint32_t, KR_QOSAGENT_MAX_NODES> added_aclrefs;
    kr_qos_ses_list_t<uint32_t, KR_QOSAGENT_MAX_NODES> deleted_aclrefs;
    kr_qos_pinst_node_t *added_pinsts;
    kr_qos_pinst_node_t *deleted_pinsts;
    mts_msg_t *msg;   // the message of the step being run (channel members are read from its sender's cache)
};

extern kr_qos_policy_map_t policy_id_map[KR_QOSAGENT_MAX_POLICIES];
extern kr_qos_pnode_map_t pnode_id_map[KR_QOSAGENT_MAX_NODES];
extern qos_agent_session session_map[KR_QOSAGENT_SESSIONS];
extern kr_int32_list_t pinst_list[KR_QOSAGENT_MAX_TBLS];
extern kr_mempool_t *pinst_mempool;
extern uint32_t kr_qos_map_tables_downloaded;
extern uint32_t qos_debug_stats[2];   // [0] instance not found, [1] on another LTL
extern uint32_t dfq_status_flag;
extern void *qrate_timer;
extern void *dq_timer;

// ---- Start and stop --------------------------------------------------------------------------------

// 0, the callback installer's code, or -1.
int kr_qos_agent_init(void);
int kr_qos_agent_exit(void);

// ---- Id maps -----------------------------------------------------------------------------------------

int kr_get_lpolicy_id(uint32_t tbl, uint64_t gid);
int kr_get_lnode_id(uint32_t tbl, uint64_t gid);   // -1 for gid 0
int kr_qos_local_id(uint32_t tbl, uint32_t gid);
// A local policy id for (tbl, gid) by the lowest free index; -1 at the table's
// or the map's limit (logged and sent to the supervisors).
int kr_alloc_lpolicy_id(uint32_t tbl, uint64_t gid);
int kr_alloc_lnode_id(uint32_t tbl, uint64_t gid);
// Frees the node of (tbl, gid) when nothing references it.
void kr_free_lnode_id(uint32_t tbl, uint64_t gid);
uint32_t kr_qos_pnodeid_ref_cnt(uint32_t lnode);
// Frees the entry of (tbl, gid) when it has no installed instance.
void kr_free_lpolicy_id(uint32_t tbl, uint64_t gid);
int kr_qos_localize_classids(qos_agent_session *ses, uint8_t *policy, uint32_t len);
int kr_qos_parse_cmap_acl_refs(qos_agent_session *ses, uint8_t *classmap, uint32_t len, uint64_t gpolicy);
int kr_qos_del_cmap_acl_ref(qos_agent_session *ses, uint32_t lnode, void *resp);
int kr_qosagent_dump_pid(void);
int kr_qosagent_dump_pnode_id(void);
void kr_qosagent_print_debug_stats(void);

// ---- Sessions and tables -----------------------------------------------------------------------------

int kr_qos_get_ses(uint32_t dov_id, qos_agent_session **ses);
int kr_qos_alloc_ses(uint32_t dov_id, qos_agent_session **ses);
void kr_qos_cleanup_session(qos_agent_session *ses);
void kr_qos_mark_failed(qos_agent_session *ses);
int kr_qosagent_cleanup_tbl(uint32_t tbl);
int kr_qosagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t clean_old);
int kr_qosagent_cleanup_datapath(void);
void kr_qos_cleanup(void);

// ---- Policy-download callbacks (kr_pdl_callback_t) ------------------------------------------------------

#define KR_QOSAGENT_CB(name)                                                                                     \
    int name(uint32_t dov_id, mts_msg_t *msg, uint64_t ses_id, uint64_t plcy_id, uint64_t node_id, uint8_t *data, \
             uint32_t len, void **resp, uint32_t *resp_len)
KR_QOSAGENT_CB(kr_qosagent_open);
KR_QOSAGENT_CB(kr_qosagent_add_plcy);
KR_QOSAGENT_CB(kr_qosagent_del_plcy);
KR_QOSAGENT_CB(kr_qosagent_replace_plcy);
KR_QOSAGENT_CB(kr_qosagent_add_plcy_node);
KR_QOSAGENT_CB(kr_qosagent_del_plcy_node);
KR_QOSAGENT_CB(kr_qosagent_replace_plcy_node);
KR_QOSAGENT_CB(kr_qosagent_verify);
KR_QOSAGENT_CB(kr_qosagent_commit);
KR_QOSAGENT_CB(kr_qosagent_abort);
KR_QOSAGENT_CB(kr_qosagent_add_pinst);
KR_QOSAGENT_CB(kr_qosagent_del_pinst);
KR_QOSAGENT_CB(kr_qosagent_replace_pinst);
KR_QOSAGENT_CB(kr_qosagent_stats_req);
#undef KR_QOSAGENT_CB

// ---- Instances -------------------------------------------------------------------------------------------

kr_qos_pinst_node_t *kr_qos_init_pinst(qos_agent_session *ses, uint64_t gpolicy, const uint8_t rec[19]);
// The first installed instance of (ltl, use) in 'tbl': its local policy id and
// node, or -1.
int find_installed_pinst(uint32_t ltl, uint8_t use, uint32_t tbl, kr_qos_pinst_node_t **node);
void kr_qos_remove_pinst(uint32_t ses_id, const uint8_t rec[19], void *resp);
int kr_qos_reinstall_pinst(mts_msg_t *msg, uint32_t ses_id, int lpolicy);
// Fills the member count and the eight member slots of a 59-byte request.
int kr_qos_get_channel_members(mts_msg_t *msg, uint32_t ltl, uint8_t *req);
void kr_qos_remove_pc(uint32_t pc_ltl);
int kr_qos_pc_member_add_notify_handler(mts_msg_t *msg, uint32_t pc_ifindex, uint32_t member_ltl);
int kr_qos_pc_member_delete_notify_handler(mts_msg_t *msg, uint32_t pc_ltl, uint32_t member_ltl);

// ---- Runtime ---------------------------------------------------------------------------------------------

int kr_qos_process_global_info(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t len);
int kr_qos_process_dfq_flag(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t len);
// The table maps of a message of 'len' bytes (at least its 16-byte header)
// into the data path: the first failure's status (0 when none) and the type
// of the last map read.
uint32_t kr_qos_apply_global_info(const uint8_t *payload, uint32_t len, uint32_t *last_type);
// The fair-queuing switch as the supervisor sets it.
void kr_qos_set_dfq(uint32_t flag);
int krqosagent_dfq_timer_handler(void *data);
int krqosagent_port_event_hndl(void *data);
int krqosagent_qrate_timer_hdl(void);
int krqosagent_dq_timer_hdl(void);
int kr_qos_cleanup_queues(void);
void kr_qos_interface_state_chg(uint32_t ltl);
// 'text' in upper case in a static buffer of 100 bytes.
const char *syslog_convert_to_upper(const char *text);
// Sends a QoS failure text to the supervisors' syslog.
void kr_qos_syslog(const char *text);

// ---- Statistics ------------------------------------------------------------------------------------------

uint32_t kr_stats_resp_size(uint32_t r, uint32_t c, uint32_t m, uint32_t p, uint32_t type);
void kr_stats_encode(uint8_t *dst, uint32_t low, uint32_t high);
