// The LTL maps: the supervisor's global LTLs to the module's local LTLs (a
// hash, and the 'gltl' field of each port entry for the way back), and the
// multi-destination LTLs 569 to 9604, each a member list of LTLs: the flood
// lists of the hardware bridge domains (569 + hwbd, used in place) and the
// pool range 4671 to 9604, allocated on demand.
//
// Locking: each member list and each hash bucket has its own lock, taken for
// every list step (a cursor step holds the list's lock for that step only).
// The row fields flags, stats, gltl and rid_cnt, the allocation scan and the
// two base values take no lock: the agent's operations come one at a time.
//
// Operation handlers take the argument and the call's buffers as bytes (u32
// and u64 little-endian) and answer 0, 2 for a bad argument (a
// multi-destination LTL outside 569 to 9604, a missing buffer) or 3 at the
// end of a list.
#pragma once

#include <cstdint>

#include "krint32list.h"
#include "krporttable.h"

// Debug word: 0x10 traces, 0x80 errors.
extern uint32_t kr_debug_print_krpixmtable;

// The rows run over the multi-destination LTLs KR_LTL_MD_FIRST to
// KR_LTL_MD_LAST (krporttable.h); the flood list of hwbd b is KR_BD_FLOOD_LTL(b),
// one for each of the KR_MAX_HWBDS domains (krbd.h).
constexpr kr_ltl_t KR_PIXM_POOL_FIRST = 4671;   // the pool range, allocated on demand
constexpr uint32_t KR_PIXM_MD_ROWS = KR_LTL_MD_LAST - KR_LTL_MD_FIRST + 1;
constexpr uint32_t KR_PIXM_HASH_BUCKETS = 1024;
constexpr uint32_t KR_PIXM_FLAG_IN_USE = 0x1;
constexpr uint32_t KR_PIXM_FLAG_DIRTY = 0x2;
static_assert(KR_PIXM_MD_ROWS == 9036);

struct kr_pixm_md_entry_t {
    kr_int32_list_t ltl_list;   // member LTLs, ascending, never 0
    uint32_t flags;             // KR_PIXM_FLAG_*
    uint64_t stats;             // lookups of the member list
    uint32_t gltl;              // the global LTL a pool row was allocated for, 0 none
    uint32_t rid_cnt;           // RIDs of the layer-2 multicast table that refer to the row
};

// Row i is local LTL 569 + i.
extern kr_pixm_md_entry_t pixm_md_ltl_table[KR_PIXM_MD_ROWS];
// Global LTL -> local LTL (4-byte data), entries from the pool "PIXM_UNI".
extern kr_int32hash_tbl_t *pixm_ltl_table;
extern kr_mempool_t *pixm_uni_pool;
extern uint32_t pixm_flood_base;      // first global LTL of the supervisor's flood range
extern uint32_t pixm_dyn_pool_base;   // recorded only

// ---- Start and stop ----------------------------------------------------------------------

// Creates the "PIXM_UNI" pool, the hash over it and the 9036 empty member
// lists. 0, or -1 with nothing left when the pool or the hash cannot be made.
int kr_pixmtable_init(void);
// Destroys the hash, the pool and every member list.
void kr_pixmtable_exit(void);

// ---- Conversions (0: no LTL) ----------------------------------------------------------------

// A global LTL with bits 24 to 31 clear is a plain index: 569 + its low 16
// bits; any other is looked up in the hash.
kr_ltl_t kr_gltl_to_lltl(uint32_t gltl);
// Inside the flood range [flood base, flood base + 4102): that flood list;
// otherwise the hash.
kr_ltl_t kr_gltl_to_lltl_upgrade_AV(uint32_t gltl);
// The port's gltl; 0 above 568, for an entry not valid, or none.
uint32_t kr_lltl_to_gltl(kr_ltl_t ltl);
// The local LTL of an interface index of this host, 0 otherwise.
kr_ltl_t kr_dp_ifindex_to_lltl(uint32_t ifindex);

// ---- Member lists --------------------------------------------------------------------------

// The row's member list, counting the lookup; null outside 569 to 9604.
kr_int32_list_t *kr_pixm_get_md_list(kr_ltl_t ltl);
// Adds / removes a member. 0, or -1 (0xFFFFFFFF) for a bad LTL, a member 0,
// no list entry to be had, or (removal) a member not in the list.
int kr_pixm_add_list_entry(kr_ltl_t ltl, kr_ltl_t member);
int kr_pixm_del_list_entry(kr_ltl_t ltl, kr_ltl_t member);
bool kr_pixm_has_list_entry(kr_ltl_t ltl, kr_ltl_t member);
void kr_pixm_clear_list_entry(kr_ltl_t ltl);
// Number of members, 0xFFFFFFFF for a bad LTL.
uint32_t kr_pixm_count_list_entry(kr_ltl_t ltl);
// The member after 'prev' (0: the first); 0 at the end or for a bad LTL.
kr_ltl_t kr_pixm_next_list_entry(kr_ltl_t ltl, kr_ltl_t prev);
// Dirty mark of a row; LTLs outside 569 to 9604 are ignored.
void kr_pixm_lltl_set_dirty_bit(kr_ltl_t ltl);
void kr_pixm_lltl_clear_dirty_bit(kr_ltl_t ltl);
// rid_cnt: the value, or the new value (a decrement stops at 0);
// 0xFFFFFFFF for an LTL outside 569 to 9604.
uint32_t kr_pixm_get_rid_cnt(kr_ltl_t ltl);
uint32_t kr_pixm_incr_rid_cnt(kr_ltl_t ltl);
uint32_t kr_pixm_decr_rid_cnt(kr_ltl_t ltl);
void kr_pixm_reset_rid_cnt(kr_ltl_t ltl);

// ---- Operations ------------------------------------------------------------------------------

int kr_pixm_list_get_stats(uint32_t ltl, void *buf);            // 143: u64 out
int kr_pixm_gltl_set_lltl(uint32_t gltl, const void *buf);      // 144: u32 in, local LTL or 0
int kr_pixm_gltl_get_lltl(uint32_t gltl, void *buf);            // 145: u32 out
int kr_pixm_list_ltl_alloc(uint32_t gltl, void *buf);           // 146: u32 out, 0 when full
int kr_pixm_list_add_lltl(uint32_t ltl, const void *buf);       // 147: u32 in, 0 empties
int kr_pixm_list_ltl_free(uint32_t ltl, const void *buf);       // 155: buffer ignored
int kr_pixm_lltl_get_gltl(uint32_t ltl, void *buf);             // 163: u32 out
int kr_pixm_clear_tables(uint32_t arg, const void *buf);        // 170: u32 in, reconnect flag
int kr_md_get_next_ltl(uint32_t ltl, void *buf);                // 245: u32 in and out
int kr_pixm_gltl_set_flood_base(uint32_t arg, const void *buf);      // 417: u32 in
int kr_pixm_gltl_set_dyn_pool_base(uint32_t arg, const void *buf);   // 418: u32 in
int kr_pixm_gltl_get_lltl_av(uint32_t gltl, void *buf);         // 479: u32 out
