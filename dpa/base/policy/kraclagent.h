// The ACL agent: installs the supervisors' access lists in the data path.
// It maps each supervisor's global ACL ids to the data path's local ids, one
// map per policy lookup table, keeps one download session per sending
// supervisor (two at most), drives the data path's download session from the
// policy-download callbacks (policy user 3, and 6 ahead of QoS) and answers
// the per-rule statistics requests.
//
// Locking: none; everything runs on the agent's main thread, one message at
// a time.
#pragma once

#include <cstdint>

#include "krint32list.h"
#include "krmempool.h"
#include "mts.h"

extern uint32_t kr_debug_print_kraclagent;

constexpr uint32_t KR_ACLAGENT_MAX_TBLS = 4;
constexpr uint32_t KR_ACLAGENT_MAX_ACLS = 3072;   // local ids 1 to 3071
constexpr uint32_t KR_ACLAGENT_MAP_BUCKETS = 64;
constexpr uint32_t KR_ACLAGENT_MAX_SES = 2;
constexpr uint32_t KR_ACLAGENT_NO_DP_SES = 0xFFFFFFFF;
constexpr uint32_t KR_ACLAGENT_CALLBACKS = 11;

// Session states.
enum : uint32_t { KR_ACL_SES_IDLE = 0, KR_ACL_SES_OPEN = 1, KR_ACL_SES_VERIFIED = 2, KR_ACL_SES_FAILED = 3 };

// Codes of the response record that the agent writes itself.
enum : uint32_t { KR_ACLAGENT_OK = 1000, KR_ACLAGENT_NO_SES = 1101, KR_ACLAGENT_BAD_STATE = 1102,
                  KR_ACLAGENT_NO_REF_ACL = 1103 };

// The table and global id holding a local id; gacl_id 0 marks it free.
struct kr_acl_map_ent_t {
    uint32_t tbl_id;
    uint32_t gacl_id;
};

struct kr_acl_map_t {
    kr_int32hash_tbl_t *tbl_hash[KR_ACLAGENT_MAX_TBLS];   // global id -> u32 local id
    kr_acl_map_ent_t ent[KR_ACLAGENT_MAX_ACLS];            // by local id
    uint32_t num_acls;
    uint32_t next_lacl_id;
};

// Made at start and gone at stop; nothing of this agent fills it.
struct kr_vacl_map_t {
    kr_int32hash_tbl_t *hash;
    uint32_t gvacl_id[KR_ACLAGENT_MAX_ACLS];
    uint32_t num_vacls;
    uint32_t next_lvacl_id;
};

// One supervisor's download session. dp_ses_id is KR_ACLAGENT_NO_DP_SES until
// the data path opened the session, and again after a commit the data path
// refused (it freed its slot then). dov_id 0 marks a free slot.
struct kr_acl_dpa_ses_t {
    uint32_t dp_ses_id;
    uint32_t tbl_id;
    uint32_t dov_id;
    uint32_t state;
    kr_int32_list_t added_acls;      // lists this session created
    kr_int32_list_t released_acls;   // lists whose last instance it removed: freed at commit
    kr_int32_list_t replaced_acls;
};

extern kr_acl_map_t acl_map;
extern kr_vacl_map_t vacl_map;
extern kr_acl_dpa_ses_t acl_dpa_ses_map[KR_ACLAGENT_MAX_SES];
extern kr_mempool_t *kr_acl_map_pool;
extern kr_mempool_t *kr_vacl_map_pool;

// ---- Start and stop -------------------------------------------------------------------

// Installs the callbacks as policy user 3 and makes the maps. 0; the
// installer's code; -1 when a pool or map cannot be made. A failure leaves
// what was made for kr_acl_agent_exit.
int kr_acl_agent_init(void);
// Destroys the maps and uninstalls the callbacks. 0.
int kr_acl_agent_exit(void);

// ---- Id maps --------------------------------------------------------------------------

// A local id for 'gid' in table 'tbl' from the ring search. 0 and the id; 2
// for a bad table, a full map or global id 0; -22 when no id is free. The
// caller looks first whether the global id has one.
int kr_map_alloc_lacl_id(uint32_t tbl, uint32_t gid, uint32_t *lid);
// The local id of 'gid' in 'tbl', 0 when none (or a bad table).
uint32_t kr_map_get_lacl_id(uint32_t tbl, uint32_t gid);
uint32_t kr_aclagent_get_local_id(uint32_t tbl, uint32_t gid);
// 0, or -22 for a bad table or an unknown id.
int kr_map_free_lacl_id(uint32_t tbl, uint32_t gid);

// ---- References for the QoS agent ------------------------------------------------------

// Operation 247's status; 'resp' (16 bytes) receives the data path's record.
int kr_aclagent_add_acl_ref(uint32_t lid, void *resp);
// Operation 248's status. When the data path destroyed the list, its id is
// released in the table its map entry records; on failure 'resp' (may be
// null) gets {1103, 641, -1}.
int kr_aclagent_del_acl_ref(uint32_t lid, void *resp);

// ---- Sessions -------------------------------------------------------------------------

// The session of owner key 'dov_id': 0 and the record, or -1 and null.
int kr_aclagent_get_ses(uint32_t dov_id, kr_acl_dpa_ses_t **ses);
// The owner's session, or a free slot made idle for it. 0, or -1 and null
// when both slots are taken.
int kr_aclagent_alloc_ses(uint32_t dov_id, kr_acl_dpa_ses_t **ses);
// Marks the session failed; 1 for a null record, else 0.
int kr_mark_session_failed(kr_acl_dpa_ses_t *ses);
// Frees the owner's slot and its lists; nothing else. 0, or -1.
int kr_aclagent_close(uint32_t dov_id);

// ---- Tables (the table agent and the debug commands) --------------------------------------

// Deletes every list of table 'tbl' in the data path (369) and its ids. 0.
int kr_aclagent_clear_acls(uint32_t tbl);
// 367 for the table, then its lists. 0.
int kr_aclagent_cleanup_pinst_table(uint32_t tbl);
// Every table, 212, and table 0 in force. 0.
int kr_aclagent_cleanup_datapath(void);
// Operation 370's status; with 'clean_old' the old table is cleaned whatever
// it answered.
int kr_aclagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t clean_old);
// The map of every table, to the agent's log file. 0.
int kr_aclagent_dump_gid(void);

// ---- Policy-download callbacks (kr_pdl_callback_t) ----------------------------------------

#define KR_ACLAGENT_CB(name)                                                                                     \
    int name(uint32_t dov_id, mts_msg_t *msg, uint64_t ses_id, uint64_t plcy_id, uint64_t node_id, uint8_t *data, \
             uint32_t len, void **resp, uint32_t *resp_len)
KR_ACLAGENT_CB(kr_aclagent_open);
KR_ACLAGENT_CB(kr_aclagent_add_plcy);
KR_ACLAGENT_CB(kr_aclagent_replace_plcy);
KR_ACLAGENT_CB(kr_aclagent_add_plcy_node);
KR_ACLAGENT_CB(kr_aclagent_replace_plcy_node);
KR_ACLAGENT_CB(kr_aclagent_verify);
KR_ACLAGENT_CB(kr_aclagent_commit);
KR_ACLAGENT_CB(kr_aclagent_abort);
KR_ACLAGENT_CB(kr_aclagent_add_pinst);
KR_ACLAGENT_CB(kr_aclagent_del_pinst);
KR_ACLAGENT_CB(kr_aclagent_stats_req);
#undef KR_ACLAGENT_CB

// The supervisor's instance record (13 bytes) in place: the u32 at 0, the u16
// at 4 and the u32 at 8 from network to host order. 'len' below 13: -1 and
// nothing read.
int kr_ntoh_pinst(uint8_t *rec, uint32_t len);
// The packed VLAN-ACL instance form (11 bytes): the u32 at 0, the u16 at 4 and
// the u32 at 7.
int kr_ntoh_vacl_pinst(uint8_t *rec, uint32_t len);

// Writes the network-order form of the statistics response 'src' (host
// order, 'size' bytes) into 'dst' (as large, zeroed). Walks only entries,
// blocks and counters that lie wholly within both the response's total size
// and 'size'. 0.
int kr_aclagent_hton_stats_resp(uint8_t *dst, const uint8_t *src, uint32_t size);
