// The MAC table: hashed slots of entries keyed by hardware bridge domain and
// MAC address, learning and aging over it, and the operations that expose a
// bridge domain's entries to the agent.
//
// Locking: each slot has a reader/writer lock (rank 4) that covers its list
// and every field of its entries; the calls below take it inside for one walk
// or one update, and no call holds two slots at once. The entry count has its
// own lock (rank 5) and the virtual-port count another (rank 6), taken inside
// a slot lock, never the reverse. An operation that holds a bridge domain's
// record lock (rank 2) takes it before any slot lock. Entries are never handed
// out of a call unlocked except where a contract says so: callers that need
// an entry's fields get a copy made under the lock.
//
// Operation handlers take the operation's argument and the call's buffers as
// bytes: every record is little-endian, read and written field by field, with
// the size given beside the handler. They answer the operation status: 0
// success, 1 failure, 2 bad argument, 3 end of a list, 4 no such bridge
// domain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krmempool.h"
#include "vmkapi.h"
#include "krdpa_contract.h"
#include "kr_polyhash.h"

// Log classes of the MAC table, learning and aging (0x80 errors, 0x10 trace,
// 0x08 and 0x01 details).
extern uint32_t kr_debug_print_if_bridge_rt;

// ---- Sizes and limits -----------------------------------------------------------------

constexpr uint32_t KR_FT_NSLOTS = 4093;
constexpr uint64_t KR_FT_MAX_ENTRIES = 32000;       // the whole table
constexpr uint64_t KR_FT_MAX_NON_VNIC = 31000;      // entries that are not a port's own MAC
constexpr uint32_t KR_FT_BD_MAX_ENTRIES = 4096;     // per bridge domain
constexpr uint32_t KR_RTNODE_POOL_MAX = 0x40000;
constexpr uint32_t KR_RTNODE_POOL_PREALLOC = 1000;
constexpr uint32_t KR_FT_AGE_BUDGET = 4095;         // entries one incremental pass examines
constexpr uint32_t KR_FT_LIST_BUDGET = 4095;        // a listing stops after the next one
constexpr uint32_t KR_FT_DEFAULT_AGING_TIME = 300;  // seconds
constexpr uint32_t KR_FT_PENDING_AGE = 5;           // seconds a placeholder lives unanswered

// ---- Entry kinds and address marks ----------------------------------------------------

enum : uint8_t {
    IFBAF_STATIC = 0x01,
    IFBAF_SWINSTALL = 0x02,
    IFBAF_PVLAN = 0x04,
    IFBAF_SECURE = 0x08,
    IFBAF_MOVE = 0x10,      // a learning argument only
    IFBAF_PENDING = 0x20,
    IFBAF_DROP = 0x40,
    IFBAF_DIRTY = 0x80,
};

enum : uint8_t {
    IFBMF_OWN_ADDR = 0x01,
    IFBMF_VNIC = 0x02,
};

// Bits of a port's port-security flag byte, as the port table keeps it.
enum : uint8_t {
    KR_L2_PSEC_ON = 0x01,
    KR_L2_PSEC_STOP_LEARN = 0x02,
    KR_L2_PSEC_AGE_ABSOLUTE = 0x04,
    KR_L2_PSEC_AGE_INACTIVITY = 0x08,
    KR_L2_PSEC_AGE_NONE = 0x10,
    KR_L2_PSEC_STICKY = 0x20,
};

// ---- The table ------------------------------------------------------------------------

struct kr_bridge_rtnode_t {
    kr_bridge_rtnode_t *brt_next;
    kr_bridge_rtnode_t *brt_prev;   // the slot's sentinel for the first entry
    uint32_t brt_ltl;               // 0: none
    uint32_t brt_svlan;
    uint64_t brt_seen;              // seconds of module uptime
    uint8_t brt_flags;
    uint8_t brt_macflags;
    uint8_t brt_addr[6];
    uint16_t bd;                    // right after the address: the two are the lookup key, read as one word
    uint8_t brt_dsn;
    uint32_t brt_remote_ip;         // 0 for local addresses
};
static_assert(offsetof(kr_bridge_rtnode_t, bd) == offsetof(kr_bridge_rtnode_t, brt_addr) + 6);
static_assert(sizeof(kr_bridge_rtnode_t) == 48);

struct kr_bridge_rtslot_t {
    uint32_t count;
    vmk_Lock lock;
    kr_bridge_rtnode_t *head;       // sentinel; head->brt_next is the first entry
};

struct kr_bridge_rtable_t {
    uint32_t rt_cursor;             // next incremental aging pass starts here
    uint32_t rt_export_cursor;
    uint16_t rt_export_bd;          // with rt_export_mac: where an export stopped inside its slot
    uint8_t rt_export_mac[6];
    kr_bridge_rtslot_t *rt_slots;
    uint32_t rt_nslots;
    uint64_t rt_total;              // entries, and those marked vNIC: relaxed words
    uint32_t rt_vnic;
};

// The module's one MAC table, made by kr_bd_init and destroyed by kr_bd_exit.
// Read per frame, only by this module's own code: hidden, read without the GOT.
extern __attribute__((visibility("hidden"))) kr_bridge_rtable_t ft;
extern kr_mempool_t *rtnode_mempool;

// Aging statistics, six u32 in this order (op 574 copies them out).
struct kr_ft_aging_stats_t {
    uint32_t emergency_runs;
    uint32_t entries_aged;
    uint32_t emergency_failures;
    uint32_t last_emergency_sec;
    uint32_t last_emergency_msec;
    uint32_t no_space_refusals;
};
constexpr uint32_t KR_FT_AGING_STATS_SIZE = 24;

// Module-wide words shared without a lock (read and written as relaxed atomics).
extern uint32_t kr_global_aging_counter;             // seconds; 300 at bridge-domain start
extern uint32_t kr_request_dynamic_secured_entries;  // 1 while a report of secure MACs is due
extern int32_t kr_pvlan_syslog_mac_error;            // private-VLAN warnings left to send

// ---- Pool and table life cycle ------------------------------------------------------------

// Creates the entry pool "l2ft". 0, or -1 when it cannot be made.
int kr_rtnode_init(void);
// Destroys the pool. 0, or -1 (reported) when there is none.
int kr_rtnode_exit(void);
// A zeroed entry from the pool, or null (logged) when it is exhausted.
kr_bridge_rtnode_t *kr_rtnode_alloc(void);
void kr_rtnode_free(kr_bridge_rtnode_t *node);

// Makes 'table' with 'nslots' slots ('maximum' plays no part). 0, or 12 when
// memory or the data-path heap is missing (what was made stays for the fini).
int bridge_rtable_init(kr_bridge_rtable_t *table, uint32_t maximum, uint32_t nslots);
// Destroys every entry, the locks, the sentinels and the slot array. No other
// caller may use the table while it runs.
void bridge_rtable_fini(kr_bridge_rtable_t *table);

// ---- Hash and slot locks --------------------------------------------------------------------

// The slot of (bd, mac), 0 to 4092: the polyhash kept to a multiple of 4
// names a group of four slots and the low two bits of bd ^ mac[4] ^ mac[5]
// the slot in it (the last group is slot 4092 alone). 0 for a null MAC or a
// domain of 4102 or more (reported).
uint32_t bridge_rthash(uint16_t bd, const uint8_t *mac);

// Inline: every frame takes one.
inline int kr_ft_slot_read_lock(kr_bridge_rtslot_t *slot)
{
    vmk_SpinlockReadLock(slot->lock);
    return 0;
}
inline int kr_ft_slot_read_unlock(kr_bridge_rtslot_t *slot)
{
    vmk_SpinlockReadUnlock(slot->lock);
    return 0;
}
inline int kr_ft_slot_write_lock(kr_bridge_rtslot_t *slot)
{
    vmk_SpinlockWriteLock(slot->lock);
    return 0;
}
inline int kr_ft_slot_write_unlock(kr_bridge_rtslot_t *slot)
{
    vmk_SpinlockWriteUnlock(slot->lock);
    return 0;
}

// ---- Counters and limits -----------------------------------------------------------------------

void kr_ft_incr_total_l2_entries(kr_bridge_rtable_t *table);
void kr_ft_decr_total_l2_entries(kr_bridge_rtable_t *table);
void kr_ft_incr_vnic_l2_entries(kr_bridge_rtable_t *table);
void kr_ft_decr_vnic_l2_entries(kr_bridge_rtable_t *table);
// Reads both counters under their locks.
uint64_t kr_ft_total_l2_entries(kr_bridge_rtable_t *table);
uint32_t kr_ft_vnic_l2_entries(kr_bridge_rtable_t *table);
// 1 when the table-wide limits let 'entry' in, 0 when they refuse it (counted).
int kr_ft_is_space_left_for_l2_entry(kr_bridge_rtable_t *table, kr_bridge_rtnode_t *entry, uint16_t bd);

// ---- Entries ----------------------------------------------------------------------------------

// Inserts a filled entry (brt_addr, bd, brt_ltl, brt_flags, brt_macflags).
// 0 (the table owns it), 17 the address exists in the domain, 28 a limit
// refuses it, -1 bad domain; on failure the caller still owns the entry. Takes
// the slot's write lock: the caller holds no slot lock.
int bridge_rtnode_insert(kr_bridge_rtable_t *table, kr_bridge_rtnode_t *entry, uint16_t bd);
// The difference of the first differing bytes (a - b), 0 when equal.
int bridge_rtnode_addr_cmp(const uint8_t *a, const uint8_t *b);
// The entry of (bd, mac) or null. Takes the slot's read lock for the walk: the
// entry may be changed or freed as soon as this returns, so callers outside a
// slot lock use it only as a found/not-found answer.
kr_bridge_rtnode_t *bridge_rtnode_lookup(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd);
// 1 when (bd, mac) is in the table, else 0.
int bridge_rtexist(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd);
// The LTL a frame to (bd, mac) goes to: the entry's LTL, 0 for a static drop
// entry, the domain's flood LTL otherwise.
uint32_t bridge_rtlookup(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd);
// Copies the entry of (bd, mac) into 'out' under the slot's read lock. 1 when
// found, 0 when not.
int kr_ft_copy_entry(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd, kr_bridge_rtnode_t *out);
// Runs 'fn' on the entry of (bd, mac) under its slot's write lock; the entry
// is destroyed when 'fn' answers true. 1 when the entry was found, else 0.
typedef bool (*kr_ft_entry_fn_t)(kr_bridge_rtnode_t *entry, void *arg);
int kr_ft_update_entry(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd, kr_ft_entry_fn_t fn, void *arg);
// Unlinks, counts down and frees 'entry'. The caller holds its slot's write lock.
void bridge_rtnode_destroy(kr_bridge_rtable_t *table, kr_bridge_rtnode_t *entry);

// Configured insertion (op 17): inserts or updates (bd, mac) with 'flags'
// (entry form) on 'ltl'; 'svlan' in. 0, 12, 28 or the insertion's failure.
int bridge_rtinsert(kr_bridge_rtable_t *table, const uint8_t *mac, uint8_t flags, uint32_t ltl,
                    uint32_t *svlan, uint16_t bd);
// Test insertion (op 597): as above, replacing flags, svlan, bd and LTL outright.
int bridge_rtinsert_test(kr_bridge_rtable_t *table, const uint8_t *mac, uint8_t flags, uint32_t ltl,
                         uint32_t svlan, uint16_t bd);
// Removes (bd, mac); with 'unlearn' a dynamic entry only loses its own-address
// mark and stays to age. 0, or 2 when the address is not in the table.
int bridge_rtdaddr(kr_bridge_rtable_t *table, const uint8_t *mac, uint32_t unlearn, uint16_t bd);
// Removes the entries of (bd, ltl); with 'all' 0 static and software-installed
// ones stay, and secure or private-VLAN ones on uplinks and port channels stay
// with LTL 0.
void bridge_rtdelete(kr_bridge_rtable_t *table, uint32_t ltl, uint16_t bd, uint32_t all);
// Removes the entries of 'bd' with a flag of 'mask', and every plain dynamic one.
void bridge_rtflush(kr_bridge_rtable_t *table, uint32_t mask, uint16_t bd);
// The same flush for every domain b below 'n' with dying[b] non-zero, in one walk.
void bridge_rtflush_domains(kr_bridge_rtable_t *table, uint32_t mask, const uint8_t *dying, uint32_t n);

// ---- Iteration ---------------------------------------------------------------------------------
// Each returns a copy of the entry found (made under its slot's read lock) into
// 'out' and 1, or 0 at the end.

int bridge_rtnode_first(kr_bridge_rtable_t *table, uint16_t bd, kr_bridge_rtnode_t *out);
// The entry of 'bd' after 'mac' in the domain's order; 'mac' need not exist.
int bridge_rtnode_next(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd, kr_bridge_rtnode_t *out);
int bridge_rtnode_first_slotwise(kr_bridge_rtable_t *table, uint32_t *slot, kr_bridge_rtnode_t *out);
// The entry after (bd, mac) in slot order across domains; a cursor no longer
// in the table moves on to the next non-empty slot.
int bridge_rtnode_next_slotwise(kr_bridge_rtable_t *table, const uint8_t *mac, uint16_t bd, uint32_t *slot,
                                kr_bridge_rtnode_t *out);

// Bounded listing of domain 'bd' (op 759). The cookie (domain and MAC, both 0
// to start) names the next entry to read; 'count' in: room, out: records
// written as kr_bd_ft_entry_t (KR_BD_FT_ENTRY_SIZE bytes) every 'stride' bytes
// of 'entries'. A call stops when the room is full or after visiting 4096
// entries past its starting slot, with the cookie on the next unread entry and
// 'done' 0; 'done' 1 when the table is walked to its end. 0, or 2 for a null
// pointer. The caller holds the domain's record lock.
int bridge_rtnode_list(kr_bridge_rtable_t *table, uint16_t bd, uint32_t *cookie_bd, uint8_t *cookie_mac,
                       uint32_t *count, uint8_t *entries, uint32_t stride, uint8_t *done);

// ---- Predicates and statistics ------------------------------------------------------------------

// The private-VLAN rule: a non-static private-VLAN entry asked for with
// IFBAF_PVLAN is made static and reported. The caller holds the slot lock.
void kr_pvlan_brt_sanity_check(kr_bridge_rtnode_t *entry, uint8_t flags, const char *tag);
// 1 when the entry is a port-security virtual port's burnt-in address.
int kr_is_psec_nailed_veth_mac(const kr_bridge_rtnode_t *entry);
kr_ft_aging_stats_t *kr_get_emergency_aging_stats(void);

// ---- Notifications --------------------------------------------------------------------------------

// Payload of notifications 6 and 36 (16 bytes): u32 LTL, u32 interface index,
// u16 VLAN (domain's swbd or secondary VLAN), MAC.
struct kr_mac_aged_notif_t {
    uint32_t ltl;
    uint32_t if_index;
    uint16_t vlan;
    uint8_t mac[6];
};
void kr_mac_aged_notif_encode(const kr_mac_aged_notif_t *n, uint8_t out[KR_MAC_AGED_NOTIF_SIZE]);
void kr_mac_aged_notif_decode(const uint8_t in[KR_MAC_AGED_NOTIF_SIZE], kr_mac_aged_notif_t *n);

// Payload of notification 17: u32 n (1 to 10), then n records of 20 bytes:
// u32 LTL, u32 interface index, u32 port mode, u16 VLAN, MAC; zero to 204.
struct kr_smac_learn_rec_t {
    uint32_t ltl;
    uint32_t if_index;
    uint32_t port_mode;
    uint16_t vlan;
    uint8_t mac[6];
};
void kr_smac_learn_rec_encode(const kr_smac_learn_rec_t *r, uint8_t out[KR_SMAC_LEARN_REC_SIZE]);
void kr_smac_learn_rec_decode(const uint8_t in[KR_SMAC_LEARN_REC_SIZE], kr_smac_learn_rec_t *r);

// Notification 36 for an entry leaving a MAC-distribution segment domain.
void kr_send_vxlan_mac_aged_notfn(const kr_bridge_rtnode_t *entry, uint16_t bd);
// Notification 6 for an expired secure entry.
void kr_send_smac_aged_notfn(const kr_bridge_rtnode_t *entry, uint16_t bd);
// Notification 17 batches for every secure entry; clears the request flag.
void kr_send_batched_smac_new_learn_notif(void);

// ---- Learning and aging ------------------------------------------------------------------------------

// Learns 'mac' seen on 'ltl' in 'bd' (set: replace flags and take svlan; own:
// the port's own MAC; ip: the tunnel endpoint, 0 none). 0, 1 refused (drop),
// 12, 28, an insertion failure or the port-mode failure code. Holds the slot's
// write lock throughout: the caller holds no slot lock.
int bridge_rtupdate_with_ip(kr_bridge_rtable_t *table, const uint8_t *mac, uint32_t set, uint8_t flags,
                            uint32_t ltl, uint32_t *svlan, uint32_t own, uint16_t bd, uint32_t ip);
inline int bridge_rtupdate(kr_bridge_rtable_t *table, const uint8_t *mac, uint32_t set, uint8_t flags, uint32_t ltl,
                           uint32_t *svlan, uint32_t own, uint16_t bd)
{
    return bridge_rtupdate_with_ip(table, mac, set, flags, ltl, svlan, own, bd, 0);
}
// The layer-2 stage's learn: bridge_rtupdate into 'ft' with set and ip 0, own
// when 'flags' has IFBAF_STATIC, and 'port' the valid entry of 'ltl'.
struct kr_port_entry_t;
[[gnu::nonnull(1, 4, 5)]] int bridge_rtupdate_frame(const uint8_t *mac, uint8_t flags, uint32_t ltl, const kr_port_entry_t *port,
                          uint32_t *svlan, uint16_t bd);
// Learning on a secure port. 0 go on, 1 drop, 2 drop and report, or an
// insertion failure.
int kr_secure_mac_update(kr_bridge_rtable_t *table, const uint8_t *mac, uint32_t ltl, uint32_t *svlan,
                         uint16_t bd);
// One aging pass: incremental (full 0, at most 4095 entries from rt_cursor)
// or full over the whole table.
void bridge_rtage(kr_bridge_rtable_t *table, uint16_t full);
// Refreshes the secure entries of (bd, *ltl). 0.
int kr_bridge_change_expiration_time(kr_bridge_rtable_t *table, uint16_t bd, const uint32_t *ltl);
// 0 when it removed entries, 1 when it removed none (alerted).
int kr_emergency_aging(kr_bridge_rtable_t *table);

// ---- The copy-out entry and the operations' records ------------------------------------------------

// kr_bd_ft_entry_t, 32 bytes: u32 ltl, u32 sec_vlan, u32 last_seen, u32 now,
// u8 mac[6], u8 flags (exported), u8 mac_dsn, u32 remove_kind, u32 remote_vtep_ip.
struct kr_bd_ft_entry_t {
    uint32_t ltl;
    uint32_t sec_vlan;
    uint32_t last_seen;
    uint32_t now;
    uint8_t mac[6];
    uint8_t flags;
    uint8_t mac_dsn;
    uint32_t remove_kind;
    uint32_t remote_vtep_ip;
};
void kr_bd_ft_entry_encode(const kr_bd_ft_entry_t *e, uint8_t out[KR_BD_FT_ENTRY_SIZE]);
void kr_bd_ft_entry_decode(const uint8_t in[KR_BD_FT_ENTRY_SIZE], kr_bd_ft_entry_t *e);

uint8_t kr_fte_flags_from_entry(uint8_t brt_flags);
uint8_t kr_fte_flags_to_entry(uint8_t exported);
// Fills ltl, sec_vlan, last_seen, mac, flags, mac_dsn and remote_vtep_ip.
void kr_copy_rtnode_to_fte(kr_bd_ft_entry_t *out, const kr_bridge_rtnode_t *entry);
// The same into a 32-byte record: 'now' and 'remove_kind' keep their bytes.
void kr_copy_rtnode_to_fte_rec(uint8_t *rec, const kr_bridge_rtnode_t *entry);

// ---- Operations (handlers) ----------------------------------------------------------------------------
// Each names its argument, buffers and record sizes.

// 12 (arg ignored, buffer ignored): changes nothing. 0.
uint32_t kr_set_bd_ft_entry_max(uint32_t arg, const void *buf);
// 14 (domain, u32 seconds in): domain 0 sets the global aging time.
uint32_t kr_set_bd_ft_timeout(uint32_t bd, const void *buf);
// 15 (domain, 6-byte cookie MAC in, 32-byte entry out).
uint32_t kr_get_next_bd_ft_entry(uint32_t bd, void *mac, void *entry);
// 16 (domain, 6-byte MAC in, 32-byte entry out): 0 found, 1 not found. Also
// the in-module lookup.
uint32_t kr_lookup_bd_ft_entry(uint32_t bd, void *mac, void *entry);
// 17 (domain, 32-byte entry in): 1 when the insertion is refused.
uint32_t kr_add_bd_ft_entry(uint32_t bd, const void *buf);
// 18 (domain, 32-byte entry in with mac and remove_kind).
uint32_t kr_remove_bd_ft_entry(uint32_t bd, const void *buf);
// 19 (domain, u8 exported mask in).
uint32_t kr_flush_bd_ft(uint32_t bd, const void *buf);
// 20 (domain, 5-byte {u32 LTL, u8 kind} in).
uint32_t kr_remove_bd_ft_port(uint32_t bd, const void *buf);
// 21 (65535 for a bounded pass, any other value a full pass; buffer needed).
uint32_t kr_age_bd(uint32_t arg, const void *buf);
// 213 / 214 (domain, 32-byte entry in with mac): 1 not found.
uint32_t kr_convert_dynamic_to_static(uint32_t bd, const void *buf);
uint32_t kr_convert_static_to_dynamic(uint32_t bd, const void *buf);
// 379 (domain, u32 LTL in). 0.
uint32_t kr_change_expiration_time(uint32_t bd, const void *buf);
// 486 (argument only). 0.
uint32_t kr_request_secured_dynamic_macs(uint32_t arg);
// 573 (cookie domain, 6-byte cookie MAC in, 40-byte record out): 3 at the end.
uint32_t kr_get_next_bd_ft_entry_slotwise(uint32_t bd, void *mac, void *rec);
// 574 (arg ignored, 24 bytes out).
uint32_t kr_get_ft_emergency_aging_stats(uint32_t arg, void *buf);
// 582 (domain, 6-byte MAC, counted: the count must be 6): 0 exists, 4 absent.
uint32_t kr_bd_ft_entry_exists(uint32_t bd, void *buf, uint32_t *count);
// 597 (domain, 32-byte entry in).
uint32_t kr_add_bd_ft_entry_test(uint32_t bd, const void *buf);
// 598 (arg ignored, 12 bytes out).
uint32_t kr_get_num_ft_entries(uint32_t arg, void *buf);
// 677 (arg ignored, buffer ignored): drop entries of every live domain go. 0.
uint32_t kr_drop_init(uint32_t arg, const void *buf);
// 758 (LTL, u32 headroom out).
uint32_t kr_port_get_headroom(uint32_t ltl, void *buf);
// 759 (domain, batch buffer of 16 + count bytes, counted: the count word is
// 36 times the entries asked for in the buffer).
uint32_t kr_get_next_bd_ft_entries(uint32_t bd, void *buf, uint32_t *count);

// ---- In-module users -------------------------------------------------------------------------------------

// Flush the secure / drop entries of a live domain under its record lock.
void kr_clear_secure_macs(uint16_t bd);
void kr_clear_drop_macs(uint16_t bd);
// No caller: 2 for a null MAC or out, 3 for a live domain, 4 otherwise.
uint32_t kr_match_next_bd_ft(uint32_t bd, const uint8_t *mac, void *out);

// The thin layer for other data-path code. The caller holds the domain's
// record lock. A domain of 4102 or more is reported and nothing is done (1);
// a domain not in use is left alone (1).
int kr_l2_table_init(void);
int kr_l2_table_exit(void);
int kr_l2_table_create(uint16_t bd);
int kr_l2_table_destroy(uint16_t bd);
int kr_l2_remove_all(uint16_t bd);
int kr_l2_remove_dynamic(uint16_t bd);
int kr_l2_remove_ltl_all(uint16_t bd, uint32_t ltl);
int kr_l2_remove_ltl_dynamic(uint16_t bd, uint32_t ltl);
int kr_l2_unlearn_port_addr(uint16_t bd, const uint8_t *mac);
int kr_l2_remove_addr(uint16_t bd, const uint8_t *mac);
int kr_l2_age(uint16_t bd);
