// ACL download sessions: the data path's transaction for access-list
// changes. A session, one of ten slots, queues new, replaced and deleted
// lists, the pieces of their classifiers, port-ACL and VLAN-ACL instances
// and the lists' new statistics entries; verify checks the queued
// classifiers, commit applies the queues in a fixed order into the database
// and the session's instance table and frees the session, abort frees the
// session with everything it created.
//
// Ownership: a queued record, copy or entry belongs to its session. A commit
// step that applies an item takes it out of its queue's ownership (a data
// list's entry is left with a null pointer, an instance's key leaves its
// queues); the clean-up that ends every session frees what is left, so that
// a failed commit releases the items it never reached and a commit step of
// a later part (the VLAN-ACL steps) only has to detach what it applies.
//
// Locking: none of its own. The agent drives a session from one thread, one
// operation at a time, and nothing queued is reachable by the packet path
// before commit, which publishes under the access lists' and instance rows'
// write locks (kracl.h, kracl_pinst.h).
#pragma once

#include <cstdint>

#include "kracl.h"
#include "krint32list.h"

// The session record, from kr_acl_heap. Data lists carry an 8-byte pointer
// per key in entries from kr_ptrs; the lists without data take theirs from
// the shared int32 pool. Every queue is sorted by its u32 key.
struct acl_ses {
    kr_int32_list_t add_acls;          // local id -> new acl_struct
    kr_int32_list_t del_acls;          // local ids
    kr_int32_list_t replace_acls;      // local id -> replacement acl_struct
    kr_int32_list_t add_pinsts;        // instance key -> 13-byte copy from kr_acl_heap
    kr_int32_list_t add_pacls;         // instance key -> kr_pacl_entry_t prepared for it
    kr_int32_list_t del_pinsts;        // instance key -> 13-byte copy from kr_acl_pinst_pool
    kr_int32_list_t add_vacls;         // VLAN-ACL id -> new VLAN-ACL record
    kr_int32_list_t del_vacls;         // VLAN-ACL ids
    kr_int32_list_t replace_vacls;     // VLAN-ACL id -> replacement VLAN-ACL record
    kr_int32_list_t add_vacl_pinsts;   // VLAN-ACL instance key -> 11-byte copy from kr_acl_heap
    kr_int32_list_t del_vacl_pinsts;   // the same, for removal
    kr_int32_list_t add_stats;         // statistics id -> new statistics entry
    kr_int32_list_t replace_stats;     // statistics id of the replaced list -> new entry
    uint8_t pacl_tbl_num;              // the instance table the session changes, 0 to 3
    uint32_t pinst_cnt;                // instances queued minus removals queued, not below 0
};

// Site words of the result records of verify, commit and abort.
enum : uint32_t {
    KR_ACL_RESP_OK = 1000,
    KR_ACL_RESP_NO_SES = 1151,
    KR_ACL_RESP_NO_ACL = 1152,
    KR_ACL_RESP_NO_TRIE = 1153,
    KR_ACL_RESP_RULES_MISSING = 1154,
    KR_ACL_RESP_NODE_MISSING = 1155,
    KR_ACL_RESP_BAD_TABLE = 1157,
    KR_ACL_RESP_BAD_STAT_ID = 1170,
};

// Writes {code, site, flag} into the first three words of a result record
// (null: nothing).
void kr_acl_put_resp(uint8_t *resp, uint32_t code, uint32_t site, uint32_t flag);

// ---- Operations (the argument is the session slot, 0 to 9) ------------------------------------

// 85: the open record (KR_ACL_OPEN_REC_SIZE bytes, in and out).
uint32_t kr_open_acl_ses(uint32_t arg, uint8_t *rec);
// 86 and 88: the policy record, its first KR_ACL_PLCY_FIXED_SIZE bytes fixed
// and '*len' bytes counted behind them.
uint32_t kr_add_acl(uint32_t ses_id, const uint8_t *plcy, uint32_t *len);
uint32_t kr_replace_acl(uint32_t ses_id, const uint8_t *plcy, uint32_t *len);
// 87: the u32 local id.
uint32_t kr_del_acl(uint32_t ses_id, const uint8_t *id);
// 109, 110, 111: the result record (KR_PDL_RESP_SIZE bytes, out).
uint32_t kr_ses_verify(uint32_t ses_id, uint8_t *resp);
uint32_t kr_ses_commit(uint32_t ses_id, uint8_t *resp);
uint32_t kr_ses_abort(uint32_t ses_id, uint8_t *resp);

// ---- Classifier pieces (krhcuts_edit.cpp) ----------------------------------------------------

// 91, 92, 93: the node request, KR_ACL_NODE_REQ_FIXED_SIZE bytes fixed (local
// id, node id) and '*len' counted: the kind byte and the piece's TLV array.
uint32_t kr_add_acl_node(uint32_t ses_id, const uint8_t *req, uint32_t *len);
uint32_t kr_del_acl_node(uint32_t ses_id, const uint8_t *req, uint32_t *len);
uint32_t kr_replace_acl_node(uint32_t ses_id, const uint8_t *req, uint32_t *len);
// 166, 167: u32 local id in; u16 num_rules or num_dims out.
uint32_t kr_hcuts_get_numrules(uint32_t ses_id, const uint8_t *id, uint8_t *out);
uint32_t kr_hcuts_get_maxdim(uint32_t ses_id, const uint8_t *id, uint8_t *out);

// The HyperCuts slots 0 to 3: each piece's node request and its whole length
// (fixed part included); the classifier check of one record, writing its
// failure into 'resp' (may be null). A record built from no pieces fails it.
uint32_t kr_dp_hcuts_add_node(uint32_t ses_id, const uint8_t *req, uint32_t len);
uint32_t kr_dp_hcuts_del_node(uint32_t ses_id, const uint8_t *req, uint32_t len);
uint32_t kr_dp_hcuts_replace_node(uint32_t ses_id, const uint8_t *req, uint32_t len);
uint32_t kr_dp_hcuts_verify_acl(acl_struct *acl, uint8_t *resp);

// ---- For the other parts of the engine -----------------------------------------------------------

// The open session of a slot, or null (slot above 9 or empty).
acl_ses *kr_acl_ses_get(uint32_t ses_id);
// The record the session queued for 'id', in add_acls first, then in
// replace_acls: 0 with *out set, or -22 (slot above 9 or empty, id in neither).
uint32_t kr_acl_ses_get_acl(uint32_t ses_id, uint32_t id, acl_struct **out);
// The replacement statistics entry the session queued for 'stat_id' (null:
// none). The entry stays queued; the commit takes it over once installed.
kr_acl_stats_ent_t *kr_acl_ses_replace_stats(acl_ses *ses, uint32_t stat_id);
// Destroys a session record. 'release' non-zero also frees what is still
// queued: abort, and commit, whose applied items have left the queues by
// then; 0 frees only the removal copies and leaves the records to whoever
// holds them. The slot is the caller's to empty.
void kr_cleanup_ses(acl_ses *ses, uint32_t ses_id, uint32_t release);
