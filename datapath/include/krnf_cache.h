// The flow cache: one per monitor, holding the monitor's flow records keyed
// by the key fields of its flow definition, split into one sub-cache per
// processor. A packet is accounted in the sub-cache of the processor that
// runs it. Entries are carved from 64 KiB blocks and move between a
// processor's free list, its hash (FNV-1, a power-of-two bucket array) and
// its in-use list; they are never freed one by one. Also the per-table
// monitor lists and the start and stop of this layer.
//
// Locking: each sub-cache has its own spinlock (rank 5, after the policy
// entry's rank 4 lock). The packet path touches only the current processor's
// sub-cache, under xty_cache_lock; the ager, walks and flushes visit the
// processors one after another, each under its lock, never two at once. The
// cache record's counters are bumped without a lock by whoever holds a
// sub-cache (relaxed words: statistics, not exact). Creation and deletion
// run on the control path while no packet can reach the cache. Hold counts
// in the entry keep the ager's resume point and a walk's position from being
// removed or handed out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krdpa_contract.h"
#include "krlist.h"
#include "krnf_flowapi.h"
#include "krnf_parser.h"
#include "vmkapi.h"
#include "xty_status.h"

// Bit 0x80: the cache's error messages.
extern uint32_t kr_debug_print_krnetflow_cache;

// Cache types, the monitor's configured type. Anything but 2, 3 and 4 is
// aged as normal.
enum xty_cache_type_en : uint32_t {
    XTY_CACHE_TYPE_INVALID = 0,
    XTY_CACHE_TYPE_NORMAL = 1,
    XTY_CACHE_TYPE_PERMANENT = 2,
    XTY_CACHE_TYPE_IMMEDIATE = 3,
    XTY_CACHE_TYPE_WORKSPACE = 4,
    XTY_CACHE_TYPE_MAX = 5,
};

constexpr uint32_t XTY_CACHE_BLOCK_BYTES = 65536;          // at most this many bytes of entries per block
constexpr uint32_t XTY_CACHE_ON_DEMAND_ENTRIES = 4096;     // an on-demand cache grows to this per processor
constexpr uint32_t XTY_CACHE_ON_DEMAND_BUCKETS = 4096;
constexpr uint32_t XTY_CACHE_LOCK_RANK = 5;
constexpr uint32_t XTY_CACHE_TIMEOUT_MAX = 604800;         // seconds
constexpr uint32_t XTY_CACHE_INACTIVE_DEFAULT = 15000;
constexpr uint32_t XTY_CACHE_ACTIVE_DEFAULT = 1800000;
constexpr uint32_t XTY_CACHE_PERMANENT_DEFAULT = 1800000;
constexpr uint32_t XTY_CACHE_PERM_FLOWS_PER_EXPORT = 64;
constexpr uint32_t XTY_EXPORT_HDR_SIZE = 20;               // aged-record buffer header and one section header

constexpr uint32_t FNV1_32_INIT = 0x811c9dc5;
constexpr uint32_t FNV_32_PRIME = 0x01000193;

// The entry's flags.
constexpr uint16_t XTY_ENTRY_IN_HASH = 0x0001;

// The header of every cache entry (its layout crosses in exported records:
// krdpa_contract.h). The flow key follows at byte 28, then the rest of the
// record up to the cache's total entry size.
struct xty_cache_entry_t {
    xty_cache_entry_t *link;         // next in the hash chain, or on the free list
    xty_cache_entry_t **back_link;   // the link that points at this entry in its chain
    xty_cache_entry_t *list_link;    // next in the processor's in-use list
    uint8_t user_holds;              // the ager's saved cursor
    uint8_t walker_holds;            // a walk
    uint16_t flags;
};
static_assert(offsetof(xty_cache_entry_t, link) == KR_NF_ENTRY_LINK);
static_assert(offsetof(xty_cache_entry_t, back_link) == KR_NF_ENTRY_BACK_LINK);
static_assert(offsetof(xty_cache_entry_t, list_link) == KR_NF_ENTRY_LIST_LINK);
static_assert(offsetof(xty_cache_entry_t, user_holds) == KR_NF_ENTRY_USER_HOLDS);
static_assert(offsetof(xty_cache_entry_t, walker_holds) == KR_NF_ENTRY_WALKER_HOLDS);
static_assert(offsetof(xty_cache_entry_t, flags) == KR_NF_ENTRY_FLAGS);
static_assert(offsetof(xty_cache_entry_t, flags) + 2 == KR_NF_ENTRY_KEY);

// The entry's bytes from its first one, and its key.
inline uint8_t *xty_entry_bytes(xty_cache_entry_t *e) { return reinterpret_cast<uint8_t *>(e); }
inline uint8_t *xty_entry_key(xty_cache_entry_t *e) { return xty_entry_bytes(e) + KR_NF_ENTRY_KEY; }

// Where the ager callback copies records (the ager's record).
struct xty_export_ctx_t {
    uint32_t total;         // bytes of the buffer
    uint32_t space_left;    // bytes still free for records and section headers
    uint8_t *write_pos;
    uint8_t *buffer;
    uint8_t *section;       // the header of the section being filled
    uint32_t notify;        // 1: a processor's emergency buffer, sent as notification 5
};

// One processor's sub-cache.
struct xty_cpu_cache_t {
    xty_cache_entry_t **hash_table;     // hash-size bucket heads
    xty_cache_entry_t *free_head;
    xty_cache_entry_t *free_tail;
    xty_cache_entry_t anchor;           // anchor.list_link heads the in-use list
    xty_cache_entry_t *inuse_tail;      // the anchor when the list is empty
    uint8_t **blocks;                   // block-count-max block pointers
    xty_cache_entry_t *resume_entry;    // where the ager stopped
    xty_cache_entry_t *resume_pred;
    uint32_t active_flows;              // entries in this processor's hash
    uint32_t free_flows;                // entries on its free list
    vmk_Lock lock;
    xty_export_ctx_t *export_ctx;
    xty_export_ctx_t *emergency_export; // with its buffer of emergency export size + 20 bytes
    // A processor that grows an on-demand cache grows its own sub-cache only.
    uint32_t block_count;               // blocks allocated for this processor
    uint32_t size_cur;                  // entries allocated for this processor
    uint32_t unlinks;                   // entries taken off the in-use list so far
    // Where the records display (op 196) stopped: the next entry, its index
    // and the unlinks then. Good while no entry has left the list since.
    uint32_t show_index;
    uint32_t show_unlinks;
    xty_cache_entry_t *show_next;
    uint8_t pad[40];                    // a multiple of 64 bytes, so that processors share fewer lines
};
static_assert(sizeof(xty_cpu_cache_t) % 64 == 0);

// (context, processor cache, entry): an entry left the hash.
typedef void (*xty_ager_callback_t)(void *context, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry);

// The eight export counters, in the order they are reported.
enum xty_aged_counter_en : uint32_t {
    XTY_AGED_ACTIVE, XTY_AGED_INACTIVE, XTY_AGED_REMOVED, XTY_AGED_OVER_LIMIT,
    XTY_AGED_EMERGENCY, XTY_AGED_RESERVED5, XTY_AGED_IMMEDIATE, XTY_AGED_RESERVED7,
    XTY_AGED_COUNTERS
};

struct xty_cache_t {
    uint32_t hash_size;             // buckets per processor, a power of two
    uint32_t hash_mask;
    uint32_t hash_mask_bits;        // log2 of hash size, 0 below 2
    uint64_t cache_mem_size;        // bytes of hash tables, block arrays and blocks, all processors
    uint32_t block_count;           // blocks per processor made at creation (the most any processor has since)
    uint32_t block_count_max;
    uint32_t entries_per_block;
    uint32_t block_size;            // entries per block x total entry size
    xty_cpu_cache_t *cpu_caches;    // by processor
    flow_def *fd;                   // owned: deleted with the cache
    uint32_t processors;
    uint32_t cache_type;
    xty_ager_callback_t ager_callback;
    void *ager_context;             // the monitor
    uint32_t emergency_export_size;
    uint32_t on_demand;
    uint32_t cache_size_max;        // entries per processor that may be allocated
    uint32_t cache_size_cur;        // entries per processor made at creation (the most any processor has since)
    uint64_t key_entry_size;
    uint64_t total_entry_size;      // the definition's record size, up to a multiple of 8
    uint32_t flows_per_emergency_age;
    uint32_t free_flows_mark;
    uint32_t permanent_flows_per_export;
    uint32_t being_deleted;
    uint32_t entries_deleted;
    uint32_t delayed_delete;
    uint32_t active_timeout;        // seconds
    uint32_t inactive_timeout;
    uint32_t permanent_timeout;
    uint32_t key_ulongs;            // the key compared as this many 32-bit words
    uint32_t create_time_offset;    // of flow field 174, 0 when none
    uint32_t update_time_offset;    // of flow field 175, 0 when none
    uint32_t active_flows;
    uint32_t last_cleared;
    uint32_t perm_upd_last_sent;
    uint32_t walker_locked;         // walks in progress
    uint64_t flows_added;
    uint64_t packets_added;
    uint64_t ager_polls;
    uint64_t no_flows_created;
    uint64_t no_flows_free;
    uint64_t records_lost;          // exported records device 0 could not take
    uint64_t aged[XTY_AGED_COUNTERS];
    uint32_t per_sec_high_mark;     // most entries ever in one processor's hash
    uint32_t high_watermark;
    uint32_t hash_collision;
    uint32_t max_hash_depth;        // most entries one lookup examined
    uint32_t seconds;
    uint32_t minutes;
    uint32_t hours;
};

// ---- Monitors (the monitors' record) ------------------------------------------------------------

constexpr uint32_t KR_NF_MON_NAME_SIZE = 64;
constexpr uint16_t KR_NF_MONITOR_LIST_MAX = 16;

struct kr_nf_mont_t {
    kr_list_element_t link;         // in its table's monitor list
    char name[KR_NF_MON_NAME_SIZE];
    char description[KR_NF_MON_NAME_SIZE];
    uint32_t monitor_id;
    xty_cache_t *cache;             // null until made
    uint32_t cache_size;            // entries per processor, 0 on demand
    uint32_t cache_type;
    uint32_t active_timeout;        // seconds
    uint32_t inactive_timeout;
    uint32_t permanent_timeout;
    uint32_t delayed_delete;
    flow_def *fd;                   // handed to the cache when it is made
    xty_build *build;
    kr_list_t applied_cfgs;         // "Applied cfg list"
};

// "KR Monitor List" of each table. Its maximum of 16 is not enforced: a
// monitor is linked in directly.
extern kr_list_t kr_nf_monitor_list[KR_NF_TABLES];

// One monitor applied to one LTL, direction and traffic type: the element of
// a policy slot's array and of the monitor's applied list.
struct kr_nf_applied_cfg_t {
    uint32_t state;                 // 1 in use
    uint32_t ltl;
    kr_list_element_t link;         // in the monitor's applied list
    uint32_t traffic;
    uint32_t direction;
    kr_nf_mont_t *monitor;
};

struct kr_nf_pol_inst_t;
struct kr_nf_pol_intf_t;

// Applied configurations of all tables by traffic type and direction.
extern uint32_t kr_nf_mon_config_count[KR_NF_TRAFFIC_TYPES][KR_NF_DIRECTIONS];

// The monitor results.
enum : uint32_t {
    KR_NF_MON_OK = 0,
    KR_NF_MON_FAIL = 1,
    KR_NF_MON_NO_MEM = 2,
    KR_NF_MON_INV_ARG = 3,
    KR_NF_MON_FOUND = 8,
    KR_NF_MON_NOT_FOUND = 9,
    KR_NF_MON_IN_USE = 13,
    KR_NF_MON_SLOT_TAKEN = 17,
};

// ---- Monitors -------------------------------------------------------------------------------------
// Configuration calls run one at a time on the control path. Install and
// uninstall swap a slot's array under its LTL's write lock; the packet
// stages read it under the read lock.

// The first monitor of the table with that id, or null.
kr_nf_mont_t *kr_get_nf_mon(uint32_t table_id, uint32_t monitor_id);
// A new monitor from a 475-byte FLOW_MON record, appended to the table's
// list: 3 with it in *out, 1 with nothing made.
uint32_t kr_nf_monitor_create(uint32_t table_id, kr_nf_mont_t **out, const uint8_t *rec);
// Verify-time checks; they count against the session interface's snapshot.
uint32_t xty_mon_check_interface_config(uint32_t table_id, kr_nf_pol_inst_t *inst, kr_nf_pol_intf_t *intf,
                                        kr_nf_ses_intf_t *ses_intf);
uint32_t kr_nf_monitor_install_check(uint32_t table_id, kr_nf_pol_intf_t *intf, kr_nf_mont_t *monitor,
                                     kr_nf_ses_intf_t *ses_intf);
uint32_t kr_nf_monitor_uninstall_check(uint32_t table_id, kr_nf_pol_intf_t *intf, kr_nf_mont_t *monitor,
                                       kr_nf_ses_intf_t *ses_intf);
// Commit-time changes, consuming what the checks reserved in the entry. An
// uninstall that leaves the monitor applied nowhere deletes it, or flags it
// for delayed delete (unless the entry is immediate); *monitor may be gone.
uint32_t kr_nf_monitor_install(uint32_t table_id, kr_nf_pol_intf_t *intf, kr_nf_mont_t *monitor);
uint32_t kr_nf_monitor_uninstall(uint32_t table_id, kr_nf_pol_intf_t *intf, kr_nf_mont_t *monitor);
// Frees the build and the cache (or, without a cache, the definition) of a
// monitor applied nowhere: the cache deletion's result; 13 while in use or
// flagged.
uint32_t kr_nf_monitor_cleanup(kr_nf_mont_t *monitor);
// Unlinks and frees the monitor and clears *monitor: 0; 3 null; 13 in use or
// flagged.
uint32_t kr_nf_monitor_delete(uint32_t table_id, kr_nf_mont_t **monitor);
// Uninstalls the monitor from every LTL it is applied to in the table and
// deletes it, whatever delayed delete it waited for: 0; 3 null.
uint32_t kr_nf_monitor_delete_forced(uint32_t table_id, kr_nf_mont_t *monitor);
// Operation 733: 0 deleted; 2 no lookup table or no such monitor; 1 still
// applied or its cache being deleted.
uint32_t kr_nf_monitor_immediate_delete(uint32_t monitor_id);
// The applied list: 1 done (add: also when already there), 0 refused.
uint32_t xty_mon_add_applied_config_entry(kr_nf_mont_t *monitor, kr_nf_applied_cfg_t *entry);
uint32_t xty_mon_remove_applied_config_entry(kr_nf_mont_t *monitor, kr_nf_applied_cfg_t *entry);
// 8 with the match (by monitor, traffic type, direction and LTL) in *found, 9.
uint32_t kr_nf_mon_config_lookup(kr_nf_mont_t *monitor, const kr_nf_applied_cfg_t *entry,
                                 kr_nf_applied_cfg_t **found);
// The first of 'count' entries of 'array' applying 'monitor': 8 (its state
// set to 1, in *match), 9 none, 3 bad arguments.
uint32_t xty_mon_sb_search_configs(kr_nf_applied_cfg_t *array, kr_nf_applied_cfg_t **match, kr_nf_mont_t *monitor,
                                   uint32_t count);
// The LTL's lock: 1.
uint32_t kr_nf_read_lock(kr_nf_port_policy_t *entry);
uint32_t kr_nf_read_unlock(kr_nf_port_policy_t *entry);
uint32_t kr_nf_write_lock(kr_nf_port_policy_t *entry);
uint32_t kr_nf_write_unlock(kr_nf_port_policy_t *entry);
// Low 32 bits the LTL, the next byte the interface type: 1 when type 1 and
// LTL below 569.
uint32_t xty_interface_is_valid(uint64_t binding);
uint32_t xty_traffic_type_is_valid(uint32_t type);
uint32_t xty_direction_is_valid(uint32_t direction);
const char *xty_traffic_type_to_string(uint32_t type);
uint32_t xty_mon_in_use(const kr_nf_mont_t *monitor);

// ---- Start and stop of this layer -----------------------------------------------------------

// The four monitor lists: 3, or 0 when one cannot be made (none is left).
uint32_t kr_nf_cache_init(void);
// One table's list: 3, 0 when it cannot be made, -1 for a table above 3.
uint32_t kr_nf_cache_init_table(uint32_t table_id);
// Force-deletes every monitor of every table in list order and destroys the
// lists: 3.
uint32_t kr_nf_cache_exit(void);
// The same for one table: 3, -1 for a table above 3.
uint32_t kr_nf_cache_exit_table(uint32_t table_id);

// ---- Caches -------------------------------------------------------------------------------------------

// Builds the monitor's cache from its size, type, flow definition (which the
// cache takes over) and timeouts, and stores it in the monitor: 3, or 0 with
// nothing built (a definition the cache had taken over is deleted and the
// monitor's pointer to it cleared).
uint32_t kr_nf_cache_create(kr_nf_mont_t *monitor);
// Destroys the cache and clears *cache: 0; 3 for a null pointer or cache; 21
// while a walk runs (the last walk finishes it).
uint32_t xty_cache_delete(xty_cache_t **cache);

// A free entry of the current processor's sub-cache, or null. The caller
// holds xty_cache_lock.
xty_cache_entry_t *xty_cache_get_free_entry(xty_cache_t *cache);
// Looks the candidate's key up in the current processor's hash: 0 with the
// existing entry or, inserted, the candidate in *result; 20 (null) when a
// permanent or workspace cache is full; 25 while being deleted; 3 for a null
// argument. The caller holds xty_cache_lock.
uint32_t xty_cache_lookup_add_entry(xty_cache_t *cache, xty_cache_entry_t *candidate, xty_cache_entry_t **result);
// Gives back an entry that is in no hash to the current processor: 0; 3 for
// null arguments; 13 when it is in a hash.
uint32_t xty_cache_return_free_entry(xty_cache_t *cache, xty_cache_entry_t *entry);
// Takes the entry out of its hash and exports it through the ager callback:
// 0; 21 when held; 23 when it is in no hash. The caller holds cpu's lock.
uint32_t xty_cache_remove_cache_entry(xty_cache_t *cache, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry);

// A walk's callback: 0 go on, 1 or 4 stop, 2 remove the entry and go on, 3
// remove it and stop.
typedef uint32_t (*xty_cache_walk_cb_t)(void *context, xty_cache_entry_t *entry);
// Visits the entries of every processor, each processor under its lock: 0
// when complete, 18 when the callback stopped it, 3 for null arguments, 25
// while being deleted; a cache deleted during the walk is deleted by its
// last walk, which answers 26 (or the delete's failure) and clears *cache.
uint32_t xty_cache_walk(xty_cache_t **cache, void *context, xty_cache_walk_cb_t callback);

// The current processor's lock, and a given processor's.
void xty_cache_lock(xty_cache_t *cache);
void xty_cache_unlock(xty_cache_t *cache);
void xty_cache_lock_cpu_cache(xty_cpu_cache_t *cpu);
void xty_cache_unlock_cpu_cache(xty_cpu_cache_t *cpu);
// The current processor's sub-cache, null when the processor is not one the
// cache was made for.
xty_cpu_cache_t *xty_cache_current_cpu(xty_cache_t *cache);

// 1 when being deleted; 0 otherwise and for null.
uint32_t xty_cache_is_being_deleted(const xty_cache_t *cache);
// Always 0 (enough): verification asks before it makes a monitor.
uint32_t xty_cache_enough_memory_available(uint32_t default_size_taken, uint64_t bytes);

// FNV-1, 32 bits, over 'len' bytes or up to the string's terminating zero.
uint32_t fnv_32_buf(const void *buf, size_t len, uint32_t basis);
uint32_t fnv_32_str(const char *str, uint32_t basis);

// The lookup alone: 1 with the matching entry in *bucket_entry, else 0 (null);
// updates max hash depth. The caller holds the current processor's lock.
uint32_t xty_cache_search_hash_bucket(xty_cache_t *cache, xty_cache_entry_t *entry, xty_cache_entry_t **bucket_entry);
// 1 when every processor's in-use list is empty.
uint32_t xty_cache_is_empty(const xty_cache_t *cache);
// 0, 3 for a null cache.
uint32_t xty_cache_set_ager_callback(xty_cache_t *cache, void *context, xty_ager_callback_t callback);
void xty_cache_call_ager_callback(xty_cache_t *cache, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry);
void xty_cache_lock_user_entry(xty_cache_entry_t *entry);
void xty_cache_unlock_user_entry(xty_cache_entry_t *entry);
// 0; 3 for a null cache; 5 unless 1 <= seconds <= 604800. The permanent
// setter also sets permanent flows per export to 64.
uint32_t xty_cache_set_active_timer(xty_cache_t *cache, uint32_t seconds);
uint32_t xty_cache_set_inactive_timer(xty_cache_t *cache, uint32_t seconds);
uint32_t xty_cache_set_permanent_timer(xty_cache_t *cache, uint32_t seconds);
// Does nothing: 0.
uint32_t xty_cache_export_permanent_cache(xty_cache_t *cache);
// Appends the entry to the tail of that processor's free list. The caller
// holds cpu's lock.
void xty_cache_add_to_free_list_of_cpu(xty_cache_t *cache, xty_cpu_cache_t *cpu, xty_cache_entry_t *entry);
