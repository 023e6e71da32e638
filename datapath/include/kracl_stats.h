// ACL statistics: an access list created with statistics has an entry in
// stats_table under its stat_id, with three totals and one hit counter per
// rule position of its classifier. The ACL stages add to the counters;
// operation 225 collects the requested lists' rule counters into a response
// held in the data path, resetting what it reads, or clears them, and
// operation 226 hands the response over.
//
// Locking: the counters of an entry change only under its statistics id's
// spinlock (rank 7 in kr_dp_lock_class, taken inside an access list's read
// lock). The request state is one global pair for one caller at a time (the
// agent's main thread). Every access to a rule counter stays below the
// entry's counter count, whatever the classifier's rule array holds.
#pragma once

#include <cstdint>

#include "kracl.h"

constexpr uint32_t KR_ACL_STATS_LOCK_RANK = 7;
constexpr uint32_t KR_ACL_STATS_RESP_MAX = 102200;   // bytes of a response at most
// Request types of operation 225.
enum : uint8_t {
    KR_ACL_STATS_COLLECT = 1,
    KR_ACL_STATS_CLEAR = 2,
};

// The entry: five header words, then 'count' rule counters by rule position.
struct kr_acl_stats_ent_t {
    uint32_t reserved;
    uint32_t deny;
    uint32_t permit;
    uint32_t no_match;
    uint32_t count;
    uint32_t rules[];
};

// The request state: the copy of the operation 225 request in progress, and
// the response of the last successful collect until 226 takes it.
struct kr_acl_stats_handle_t {
    uint8_t *stats_req;
    uint8_t *stats_resp;
};
extern kr_acl_stats_handle_t kr_acl_stats_handle;

// The 3072 locks, "rix_kr_acl_init_stats_locks" (0, or -1 with none kept).
int kr_acl_init_stats_locks(void);
void kr_acl_destroy_stats_locks(void);
// The lock of a statistics id (below 3072); nothing for another id.
void kr_acl_stats_lock(uint32_t stat_id);
void kr_acl_stats_unlock(uint32_t stat_id);
// Forgets the request state (start); frees a held response (stop).
void kr_acl_stats_clear_handle(void);
void kr_acl_stats_free_handle(void);

// The entry of a statistics id (null: none, or an id above 3071), as a
// reader holding the list's read lock sees it: commit publishes new entries
// without that lock.
kr_acl_stats_ent_t *kr_acl_stats_entry(uint32_t stat_id);
// Puts 'ent' (may be null) in the slot of 'stat_id' as the ingress stage,
// which holds no list lock, reads it: the entry it replaces, for the caller
// to free once no reader under the list's lock can hold it (null above 3071).
kr_acl_stats_ent_t *kr_acl_stats_swap(uint32_t stat_id, kr_acl_stats_ent_t *ent);
// A zeroed entry of 'n' rule counters: 0 with *out set, or -22 without memory.
uint32_t kr_acl_add_stat_ent(uint32_t n, kr_acl_stats_ent_t **out);
// Resets the rule counters of 'stat_id's entry: 0; 2 above 3071; -22 without entry.
uint32_t kr_acl_clear_acl_stats(uint32_t stat_id);
// Writes the response block of list 'id' at 'block' and resets the counters
// it reports: 0, or -22 (no list, classifier or entry). The caller holds the
// list's read lock.
uint32_t kr_acl_fill_acl_stats(uint8_t *block, uint32_t id, uint32_t stat_id);
// The collect of operation 225 over the request in kr_acl_stats_handle: 0
// with the response held and its size; 1 above the size limit; -22.
uint32_t kr_acl_stats_req(uint32_t *size);
// Adds one hit of 'action' (1 permit, 2 deny, with the rule at 'position'; 3
// no match) under the id's lock; other actions change nothing. 0.
uint32_t kr_acl_update_stats(uint32_t stat_id, kr_acl_stats_ent_t *ent, uint32_t position, uint32_t action);

// ---- Operations --------------------------------------------------------------------------------

// 225: KR_ACL_STATS_REQ_FIXED_SIZE bytes (the response size, written back)
// and '*len' bytes of request counted behind them.
uint32_t kr_acl_send_stats_req(uint32_t arg, uint8_t *buf, uint32_t *len);
// 226: the held response into a buffer of '*len' bytes.
uint32_t kr_acl_get_stats(uint32_t arg, uint8_t *buf, uint32_t *len);
