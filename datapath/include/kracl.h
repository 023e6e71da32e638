// The ACL engine's database and packet match: installed access lists under
// local ids 1 to 3071 with their reader-writer locks, references, statistics
// ids and generations; the map from a list's root node id to its local id;
// the engine's heap and pools, its start and stop; the query and reference
// operations; and the match of one packet against one list.
//
// Locking: the lock of an id in kr_acl_rwlocks (reader-writer, rank 6 in
// kr_dp_lock_class) guards its kr_acls slot and the record it points to. The
// packet path holds the read lock for a whole match; replacement, release,
// clear and cleanup empty or swap a slot under the write lock, and a record
// is freed only after its slot was emptied, so no reader still holds it. A
// new record is published into its empty slot by a release store. No path
// holds two access-list locks at once; an instance row's lock (rank 5) comes
// before, a statistics lock (rank 7) inside.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kracl_hcuts.h"
#include "krdpa_contract.h"
#include "krint32list.h"
#include "krmempool.h"
#include "krpacket.h"
#include "vmkapi.h"

// Debug word of the engine: 0x80 error tags, 0x10 debug messages.
extern uint32_t kr_debug_print_kracl;

// ---- Limits and codes ------------------------------------------------------------------------------

constexpr uint32_t KR_ACL_MAX_IDS = 3072;          // slots; local ids 1 to 3071
constexpr uint32_t KR_ACL_MAX_SES = 10;            // download-session slots
constexpr uint32_t KR_ACL_PINST_TABLES = 4;        // port-ACL instance tables
constexpr uint32_t KR_ACL_ALGO_TYPES = 2;
constexpr uint32_t KR_ACL_LOCK_RANK = 6;
constexpr uint32_t KR_ACL_HEAP_MIN = 20480;
constexpr uint32_t KR_ACL_HEAP_MAX = 10485760;
constexpr uint32_t KR_ACL_PTRS_OBJ_SIZE = 32;
// Entries of every engine list and of g2l_id_map: a pool's default 3,072
// would not hold the map of 3,071 lists beside the tables' 4 x 1,024
// instances, nor one session of 1,000 lists with statistics.
constexpr uint32_t KR_ACL_PTRS_POOL_MAX = 65536;
constexpr uint32_t KR_ACL_PINST_OBJ_SIZE = 13;   // copies of instance records
constexpr uint32_t KR_ACL_PINST_POOL_MAX = 2048;
constexpr uint32_t KR_ACL_PINST_POOL_PREALLOC = 512;
constexpr uint32_t KR_ACL_G2L_BUCKETS = 64;
constexpr uint32_t KR_ACL_INGRESS_STAGE = 4;
constexpr uint32_t KR_ACL_EGRESS_STAGE = 26;

// Action codes, shared by the classifier, the match and the stages.
enum : uint32_t {
    KR_ACL_ACTION_NA = 0,        // this list does not judge this packet
    KR_ACL_ACTION_PERMIT = 1,
    KR_ACL_ACTION_DENY = 2,
    KR_ACL_ACTION_NO_MATCH = 3,
};
// Packet families of an access list.
enum : uint8_t {
    KR_ACL_KIND_IPV4 = 0,
    KR_ACL_KIND_MAC = 2,
};
// Algorithm types: only 0 has an operation table.
constexpr uint32_t KR_ACL_ALGO_HCUTS = 0;   // "ACLCLIB_STATIC_ACL"

// Data-path statuses of the engine's operations.
enum : uint32_t {
    KR_ACL_OK = 0,
    KR_ACL_FAIL = 1,
    KR_ACL_BAD_ARG = 2,
    KR_ACL_NOT_FOUND = 4,
    KR_ACL_EINVAL = 0xFFFFFFEA,   // -22
};

// The records that cross the call interface are in the call contract.

// ---- Records ---------------------------------------------------------------------------------------

typedef uint32_t (*kr_acl_lookup_fn_t)(hcuts_trie_t *trie, const uint32_t *key, uint32_t *action,
                                       uint32_t *position, uint8_t *log);

struct acl_struct {
    uint32_t ref_cnt;           // one per instance and per operation 247
    uint32_t algo_type;
    uint8_t kind;               // KR_ACL_KIND_*
    kr_acl_lookup_fn_t lookup;  // slot 5 of the algorithm's table, copied at creation
    hcuts_trie_t *trie;         // null until the trie header arrives
    uint32_t numrules;          // announced by the policy record
    uint32_t root_node_id;      // key of g2l_id_map
    uint32_t stat_id;           // 1 to 3071
    uint32_t pacl_cnt;          // removals queued in the open session; as wide as ref_cnt
    uint16_t rules_loaded;
    uint8_t gen;                // a replacement has the replaced record's plus 1
};

// The classifier algorithm's operations, in slot order.
struct kr_acl_algo_ops_t {
    uint32_t (*add_node)(uint32_t ses_id, const uint8_t *req, uint32_t len);
    uint32_t (*del_node)(uint32_t ses_id, const uint8_t *req, uint32_t len);
    uint32_t (*replace_node)(uint32_t ses_id, const uint8_t *req, uint32_t len);
    uint32_t (*verify_acl)(acl_struct *acl, uint8_t *resp);
    uint32_t (*free_acl)(acl_struct *acl);
    kr_acl_lookup_fn_t lookup;
};
// The HyperCuts operations (slot 0 of kr_acl_algo_table).
extern const kr_acl_algo_ops_t kr_hcuts_algo_ops;
// Releases the record's classifier; 0. The trie pointer is left as it was.
uint32_t kr_dp_hcuts_free_acl(acl_struct *acl);

// Data of a g2l_id_map entry.
struct g2l_id_map_ent {
    uint32_t local_id;
    uint8_t root_node_type;   // always 0
};
static_assert(sizeof(g2l_id_map_ent) == 8);
static_assert(KR_ACL_PINST_REC_SIZE == KR_ACL_PINST_OBJ_SIZE);

struct acl_ses;               // a download session (kracl_ses.h)
struct kr_acl_stats_ent_t;    // a statistics entry, from kr_acl_heap (kracl_stats.h)

// ---- Engine state ------------------------------------------------------------------------------------

extern kr_heap_t *kr_acl_heap;
extern kr_mempool_t *kr_ptrs;
extern kr_mempool_t *kr_acl_pinst_pool;
extern acl_struct *kr_acls[KR_ACL_MAX_IDS];
extern vmk_Lock kr_acl_rwlocks[KR_ACL_MAX_IDS];
extern kr_acl_stats_ent_t *stats_table[KR_ACL_MAX_IDS];
extern uint32_t num_stats_ent;
extern uint32_t next_stat_id;
extern kr_int32hash_tbl_t *g2l_id_map;
extern const kr_acl_algo_ops_t *kr_acl_algo_table[KR_ACL_ALGO_TYPES];
extern uint32_t kr_acl_lookup_tbl_id;
extern acl_ses *kr_acl_ses[KR_ACL_MAX_SES];
extern kr_int32_list_t kr_acl_installed_pinsts[KR_ACL_PINST_TABLES];
extern uint32_t kr_acl_num_pinsts[KR_ACL_PINST_TABLES];
extern kr_int32_list_t kr_vacl_installed_pinsts;

// The slot of 'id' (below 3072) as a reader outside its lock sees it.
acl_struct *kr_acl_slot(uint32_t id);

// ---- Start and stop ------------------------------------------------------------------------------------

// Builds the engine: pools, heap, algorithm table, instance lists, statistics
// state, g2l_id_map, session slots, instance rows, locks, and the stages 4 and
// 26. 0, or -1 (0xFFFFFFFF) with what was made undone.
int kr_acl_init(void);
// Aborts the sessions, removes the instances and every list, and undoes the
// start. Always 0.
int kr_acl_exit(void);

// ---- Locks ------------------------------------------------------------------------------------------------

// Takes the read (write) lock of 'id', sets 'flags' to 1 and returns the
// slot, which may be null: the lock is held either way. 'id' below 3072.
acl_struct *kr_read_lock_acl(uint32_t id, uint64_t *flags);
void kr_read_unlock_acl(uint32_t id, uint64_t flags);
acl_struct *kr_write_lock_acl(uint32_t id, uint64_t *flags);
void kr_write_unlock_acl(uint32_t id, uint64_t flags);
// The 3072 locks, named "rix_kr_acl_init_locks". 0, or -1 (none kept).
int kr_acl_init_locks(void);
void kr_acl_destroy_locks(void);

// ---- Records -------------------------------------------------------------------------------------------------

// A new record from a policy record of 'len' bytes, in no table: -22 with
// "ACL_MALLOC_ERROR" when memory runs out, -22 with "ACL_POLICY_GET_ERROR"
// for a record shorter than 18 bytes or an algorithm type without operation
// table (nothing made). 0 with *out set.
uint32_t kr_add_acl_guts(uint32_t ses_id, const uint8_t *plcy, uint32_t len, acl_struct **out, acl_ses *ses);
// Publishes a complete record into the empty slot of 'id' (1 to 3071). 0, or
// -22 (nothing changes) for a bad id or a slot in use.
uint32_t kr_acl_install_in_db(uint32_t id, acl_struct *rec);
// Drops one reference of the list of 'id' and destroys it when none is left
// (also when it had none). 0, or -22 for an id above 3071 or an empty slot.
uint32_t kr_free_acl(uint32_t ses_id, uint32_t id);
// Installs 'rec' in place of the list of 'id' under its write lock: it takes
// over ref_cnt and stat_id, its gen is one above the old record's, and its
// statistics entry is the session's replacement entry for that id (none when
// the session queued none), which leaves the session's queue. The old
// record, classifier and entry are freed. 0; 1 when the session is not open;
// -22 (nothing changes, the entry taken is freed) when no list is installed.
uint32_t kr_replace_acl_in_db(uint32_t ses_id, uint32_t id, acl_struct *rec);

// How kr_acl_destroy treats a record's g2l_id_map entry and statistics.
enum : uint32_t {
    KR_ACL_DESTROY_MAP_ANY = 0x1,     // remove the root node id's entry whoever it names
    KR_ACL_DESTROY_KEEP_STATS = 0x2,  // a replacement: the installed list keeps the id and entry
    KR_ACL_DESTROY_KEEP_MAP = 0x4,    // another list still maps the root node id to 'id'
};
// Destroys a record that no reader can reach (its slot emptied, or never
// published): its g2l_id_map entry (only when it names 'id', unless
// MAP_ANY; never with KEEP_MAP), its statistics entry and id, its
// classifier, the record.
void kr_acl_destroy(acl_struct *rec, uint32_t id, uint32_t how);

// A free statistics id (1 to 3071, searched from next_stat_id, wrapping from
// 3071 to 1), or 0 with "ACL_STAT_ID_GET_ERROR" when none is left. An id stays
// taken until its list is destroyed, whether or not it has an entry.
uint32_t kr_acl_get_stat_id(void);
// Gives an id back: its entry (if any) is freed and num_stats_ent falls.
void kr_acl_release_stat_id(uint32_t stat_id);

// ---- Operations ----------------------------------------------------------------------------------------------

uint32_t kr_get_num_acls(uint32_t arg, void *buf);                    // 306: u32 out
uint32_t kr_acl_get_id_info(uint32_t arg, void *buf, uint32_t *len);  // 307: id records, length in bytes
uint32_t kr_acl_get_lookup_table(uint32_t arg, void *buf);            // 366: u32 out
uint32_t kr_acl_inc_ref_cnt(uint32_t arg, const void *id, void *resp);   // 247: u32 in, 16-byte response
uint32_t kr_acl_dec_ref_cnt(uint32_t ses_id, const void *id, void *answer);   // 248: u32 in, u8 answer
uint32_t kr_clear_acl(uint32_t id);                                   // 369
uint32_t kr_acl_cleanup(uint32_t arg);                                // 212

// ---- Packet match -------------------------------------------------------------------------------------------

// The key of the list of 'acl_id' for the packet: its dimensions' fields in
// dim_map order, parsed on demand (used and parsed masks updated); room for
// 15 values. 0 built; 1 for a bad id, no list, no classifier, more than 15
// dimensions or no dimension map; the MAC builder 0xFFFFFFFF and the IPv4
// builder 1 for a field id beyond their last.
uint32_t kr_dp_get_mac_lookup_key(kr_packet_ctx_t *ctx, uint32_t *key, uint32_t acl_id);
uint32_t kr_dp_get_ipv4_lookup_key(kr_packet_ctx_t *ctx, uint32_t *key, uint32_t acl_id);
// Judges the packet by the list of 'acl_id' under its read lock: 0 with the
// action (0 to 3), match id, log flag and, when 'gen' is not null, the list's
// generation; the builders' failure or -22 otherwise, with action 0 and match
// id 0xFFFFFFFF, except for an id that is itself refused (-22, outputs
// untouched). 'exempt' 1 lets control traffic through (the port stages).
uint32_t kr_dp_acl_lookup_guts(kr_packet_ctx_t *ctx, uint32_t acl_id, uint32_t *match_id, uint32_t *action,
                               uint8_t *gen, uint8_t *log, uint8_t exempt);
// 1 when a permit or a deny rule of the list matches the packet, else 0.
uint32_t kr_dp_acl_qos_match(kr_packet_ctx_t *ctx, uint32_t acl_id);
// Entry points no stage calls; each does nothing and gives 0.
uint32_t kr_dp_action_capture_forwarded_packet(kr_packet_ctx_t *ctx);
uint32_t kr_dp_action_redirect_packet(kr_packet_ctx_t *ctx);
uint32_t kr_dp_action_log_dropped_packet(kr_packet_ctx_t *ctx);
