// QoS configuration in the data path: the policy store (policies, policy
// nodes, table maps) that the QoS agent downloads through three sessions, and
// the policy instances that bind installed policies to ports in four QoS
// tables, one of which (the lookup table) the packet path reads.
//
// Records from the agent (policies, nodes, table maps, instance descriptors)
// are little-endian byte images, stored as received and read field by field
// through the offsets below; a node is checked at its add so that every walk
// over its filters stays inside it.
//
// Locking: kr_qos_config_lock (reader/writer, rank 4, taken first) guards the
// installed policies and nodes, the table maps, the four QoS tables and the
// QoS stage bits of the port entries. The packet path holds it for reading
// across a lookup and adds to an instance's counters under the slot's lock
// (rank 5); everything that changes what it can reach holds it for writing,
// and records that leave a store are released only after it is dropped, so no
// reader can still hold them. The session lists are touched by the operations
// alone, one at a time (their caller, the QoS agent, serialises them).
#pragma once

#include <atomic>
#include <cstdint>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krint32list.h"
#include "krmempool.h"
#include "krpolicer.h"
#include "krporttable.h"
#include "vmkapi.h"

extern uint32_t kr_debug_print_krqostable;

// The limits, record layouts and result codes of the QoS operations are the
// call contract's (krdpa_contract.h).

// A table map as stored: the new DSCP of each DSCP, the two words.
struct kr_qos_tmap_t {
    uint8_t map[64];
    uint32_t word1;
    uint32_t word2;
};


// Result record (12 bytes): u32 code, u32 location, u32 all ones.
constexpr uint32_t KR_QOS_RESULT_SIZE = 12;
enum : uint32_t {
    KR_QOS_RC_OK = 1000,
    KR_QOS_RC_NO_DESCRIPTOR = 1051,
    KR_QOS_RC_NO_POLICY = 1052,
    KR_QOS_RC_NO_MEMORY = 1053,
    KR_QOS_RC_NO_CLASSMAP = 1054,
    KR_QOS_RC_NO_POLICER = 1055,
    KR_QOS_RC_BAD_POLICER = 1056,
    KR_QOS_RC_BANDWIDTH = 1057,
    KR_QOS_RC_QUEUE_NO_PORT = 1058,
    KR_QOS_RC_BAD_USE = 1059,
    KR_QOS_RC_POLICY_RANGE = 1060,
    KR_QOS_RC_BAD_INSTANCE = 1062,
    KR_QOS_RC_RESPOOL = 1064,
    KR_QOS_RC_BAD_SESSION = 1065,
};

// ---- Stores -------------------------------------------------------------------------------------------

struct kr_qos_policy_entry_t {
    uint8_t *policy;   // the installed record, null when none
    uint32_t len;      // 4 + 88 x class count, set at commit
};
extern kr_qos_policy_entry_t kr_qos_policy_config_table[KR_QOS_MAX_POLICIES];
extern uint8_t *kr_qos_pnode_table[KR_QOS_MAX_NODES_PER_LC];
extern kr_qos_tmap_t kr_qos_tmap[KR_QOS_TMAPS];
// The highest node id ever added (never lowered).
extern uint32_t kr_qos_max_classid;
extern uint8_t kr_queue_supported;
extern kr_heap_t *qos_heap;
extern vmk_Lock kr_qos_config_lock;

// One download session. A commit chains the instances it displaces through
// their free_next and releases them once the lock is dropped.
struct kr_qos_session_t {
    uint32_t table_id;
    kr_int32_list_t qos_add_policy;    // policy id -> record
    kr_int32_list_t qos_add_node;      // node id -> record
    kr_int32_list_t qos_add_respool;   // node id -> u32 host pool id of a queuing class map
    kr_int32_list_t qos_add_pinst;     // instance id -> kr_qos_dp_pinst_config_t
};
extern kr_qos_session_t qos_session[KR_QOS_SESSIONS];
// Class ids whose host pools a commit or switch still has to create (u32 pool id).
extern kr_int32_list_t qos_pending_respool;

// ---- Instances and the QoS tables -------------------------------------------------------------------------

struct kr_qos_filter_stats_t {
    uint64_t bytes;
    uint64_t packets;
};
struct kr_qos_class_stats_t {
    uint64_t bytes;
    uint64_t packets;
    kr_qos_filter_stats_t *filters;   // one per filter of an op_OR class map, else null
    uint32_t nfilters;                // how many 'filters' holds (the class map may change later)
};
// A class's policer: the bucket, then the id of its policer node.
struct kr_qos_dp_policer_t {
    kr_police_bucket_t bucket;
    uint32_t node_id;
};
struct kr_qos_dp_pinst_t {
    uint32_t policy_id;
    uint32_t classmap_cnt;
    kr_qos_class_stats_t *class_stats;   // null without statistics
    kr_qos_dp_policer_t **policers;      // classmap_cnt entries, null for a class without
    kr_qos_dp_pinst_t *free_next;        // the writer's chain of instances to release
};
// A staged descriptor: the 19 bytes, then the instance verify made (or null).
struct kr_qos_dp_pinst_config_t {
    uint8_t desc[KR_QOS_PINST_SIZE];
    kr_qos_dp_pinst_t *dp_pinst;
};

// Slots of a row, by use: ingress, egress, ingress queuing, egress queuing.
enum : uint32_t {
    KR_QOS_SLOT_INGRESS = 0,
    KR_QOS_SLOT_EGRESS = 1,
    KR_QOS_SLOT_INGRESS_Q = 2,
    KR_QOS_SLOT_EGRESS_Q = 3,
    KR_QOS_SLOTS = 4,
};
struct kr_qos_slot_t {
    vmk_Lock lock;              // rank 5: the instance's counters
    kr_qos_dp_pinst_t *pinst;   // under kr_qos_config_lock
};
struct kr_qos_port_t {
    kr_qos_slot_t slot[KR_QOS_SLOTS];
};
// The slot of 'ltl' in table 'tbl' (both in range).
inline kr_qos_slot_t *kr_qos_slot(uint32_t tbl, uint32_t ltl, uint32_t slot)
{
    return &kr_qos_port_table[tbl * KR_PORT_TABLE_SIZE + ltl].slot[slot];
}

// The port entry stage bits the QoS tables drive, and the parse flags each sets.
constexpr uint32_t KR_QOS_INGRESS_STAGE = 6;
constexpr uint32_t KR_QOS_EGRESS_STAGE = 25;
constexpr uint32_t KR_QOS_PARSE_FLAGS = 0x7;

// Pending queue record of one table and uplink or port channel: per class id
// the wanted bandwidth and depth, its state (0 nothing, 1 create or update,
// 2 delete), and the queuing policy installed there (all ones for none).
struct kr_qos_qinfo_entry_t {
    uint64_t bw;
    uint64_t queue_depth;
};
struct kr_qos_qinfo_t {
    kr_qos_qinfo_entry_t entry[KR_QOS_MAX_NODES_PER_LC];
    uint8_t state[KR_QOS_MAX_NODES_PER_LC];
    uint32_t policy_id;
};

// ---- Operations (the call interface) ------------------------------------------------------------------------

uint32_t kr_qos_open(uint32_t session, const void *buf);                       // 230
uint32_t kr_qos_add_policy(uint32_t session, const void *buf, uint32_t *count);   // 200
uint32_t kr_qos_add_pnode(uint32_t session, const void *buf, uint32_t *count);    // 203
uint32_t kr_qos_get_policy(uint32_t id, void *buf, uint32_t *count);              // 201
uint32_t kr_qos_get_policy_size(uint32_t id, void *buf);                          // 288
uint32_t kr_qos_get_pnode(uint32_t id, void *buf, uint32_t *count);               // 249
uint32_t kr_qos_get_pnode_sz(uint32_t id, void *buf);                             // 259
uint32_t kr_qos_del_policy(uint32_t id, void *result);                            // 202
uint32_t kr_qos_del_pnode(uint32_t id);                                           // 204
uint32_t kr_qos_abort(uint32_t session);                                          // 208
uint32_t kr_qos_clear_tables(uint32_t arg);                                       // 242
uint32_t kr_qos_set_tmap(uint32_t id, const void *buf);                           // 243
uint32_t kr_qos_enable_queue(uint32_t arg);                                       // 475
uint32_t kr_qos_add_inst(uint32_t session, const void *req, void *result);        // 205
uint32_t kr_qos_verify(uint32_t session, void *result);                           // 231
uint32_t kr_qos_commit(uint32_t session, void *result);                           // 207
uint32_t kr_qos_del_inst(uint32_t session, const void *pinst);                    // 206
uint32_t kr_qos_switch_pinst_table(uint32_t new_tbl, const void *buf);            // 374
uint32_t kr_qos_cleanup_tbl(uint32_t tbl);                                        // 372
uint32_t kr_qos_get_lookup_pinst_tbl_id(uint32_t arg, void *buf);                 // 373
uint32_t kr_qos_get_current_lookup_tbl_id(uint32_t arg);                          // 566
// 303: new fills and sizes of the LTL's policers for its speed; the port
// channel's after a member left. 1 above LTL 568, for a port not in use or
// before the tables started.
uint32_t kr_qos_update_policers(uint32_t ltl);

// ---- Functions for the other QoS code -----------------------------------------------------------------------

// Start and stop of the stores, sessions and tables (the data path's start).
int kr_qos_table_init(void);
int kr_qos_table_exit(void);
// Zeroed blocks of the QoS heap; qos_free frees *p and clears it.
void *qos_malloc(uint32_t size);
void qos_heap_free(void *block);
template <typename T>
inline void qos_free(T **p)
{
    if (*p == nullptr) return;
    qos_heap_free((void *)*p);
    *p = nullptr;
}

void kr_qos_config_read_lock(void);
void kr_qos_config_read_unlock(void);
void kr_qos_config_write_lock(void);
void kr_qos_config_write_unlock(void);
// Moves on at the end of every write hold and at the start of the stores: a
// reader that holds the lock for reading and finds it where it was when it
// derived something from the policies and nodes may use what it derived.
extern std::atomic<uint64_t> kr_qos_config_gen;

// The lookup table id (0..3) and whether a table switch is running.
uint32_t kr_qos_get_lookup_tbl_id(void);
uint32_t kr_qos_is_table_switch(void);
// The highest node id ever added, plus one.
uint32_t kr_qos_get_highest_classid(void);

// Bytes the filter at 'filter' occupies (26, or 26 + 8 x ranges for types 8
// and 9), 0 for a type that ends every walk (0, above 11). Inline: the
// classification's walks ask it of every filter they pass, per frame.
inline uint32_t kr_qos_filter_size(const uint8_t *filter)
{
    const uint8_t type = filter[KR_QOS_FLT_TYPE];
    if (type == KR_QOS_MATCH_ANY || type > KR_QOS_MATCH_PROTOCOL) return 0;
    if (type != KR_QOS_MATCH_PKTLEN && type != KR_QOS_MATCH_RTP) return KR_QOS_FILTER_SIZE;
    const uint64_t size = KR_QOS_FILTER_SIZE + (uint64_t)KR_QOS_RANGE_SIZE * kr_get_le32(filter + KR_QOS_FLT_NRANGES);
    return size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
}
// The bytes of the bitmap a filter of 'type' tests (its size word must say
// so), 0 for a type that holds no bitmap.
constexpr uint32_t kr_qos_filter_bitmap_bytes(uint8_t type)
{
    switch (type) {
    case KR_QOS_MATCH_COS:
    case KR_QOS_MATCH_PREC:
    case KR_QOS_MATCH_QUEUE:
        return 4;
    case KR_QOS_MATCH_DSCP:
    case KR_QOS_MATCH_DISCARD:
        return 8;
    case KR_QOS_MATCH_QOS_GROUP:
        return 16;
    default:
        return 0;
    }
}
// 1 when a filter the walk reaches has type 10 or 11. 'classmap' is the body.
int kr_qos_is_queue_type(const uint8_t *classmap);
// A node's size: a class map 7 + its filters (0 when the walk meets a type
// that ends it), a policer 76, anything else 0.
uint32_t kr_qos_pnode_size(const uint8_t *node);
// The staged (sessions 1 and 2 first) or installed policer body of 'node_id',
// or null.
const uint8_t *kr_qos_get_policer(uint32_t session, uint32_t node_id);
// Releases an instance: stops and frees its policers, frees its counters.
// Not under a spin lock (the stop waits for a running refill).
void free_dp_pinst(kr_qos_dp_pinst_t *pinst);

// Field readers of the stored records.
inline uint32_t kr_qos_policy_classes(const uint8_t *policy) { return kr_get_le32(policy); }
inline const uint8_t *kr_qos_policy_group(const uint8_t *policy, uint32_t i)
{
    return policy + KR_QOS_POLICY_HDR + i * KR_QOS_AG_SIZE;
}
inline uint32_t kr_qos_group_classmap(const uint8_t *group) { return (uint32_t)kr_get_le64(group + KR_QOS_AG_CLASSMAP); }
// The low word only: the agent writes the local id there and keeps the
// supervisor's high word.
inline uint32_t kr_qos_group_policer(const uint8_t *group) { return kr_get_le32(group + KR_QOS_AG_POLICER); }
// The set actions in use, at most the two the group holds.
inline uint32_t kr_qos_group_num_set(const uint8_t *group)
{
    uint32_t n = kr_get_le32(group + KR_QOS_AG_NUM_SET);
    return n < KR_QOS_AG_MAX_SET ? n : KR_QOS_AG_MAX_SET;
}
inline const uint8_t *kr_qos_group_set(const uint8_t *group, uint32_t i)
{
    return group + KR_QOS_AG_SET + i * KR_QOS_SA_SIZE;
}
