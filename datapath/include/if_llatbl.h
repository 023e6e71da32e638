// The link-layer address table of a bridge domain: IPv4 addresses (host
// order) to MAC addresses in 32 buckets, each a doubly linked list, newest
// first. The table carries its own operations (new, free, lookup, next,
// resolve, age, stop sticky timer), which the ARP cache installs (krarp.h).
//
// Locking: the table's reader/writer spinlock (rank 5) guards the buckets
// and every entry; listing and the entry read of operation 442 take it for
// reading, everything else for writing, and the operations run inside it.
// A bridge domain's lock, where needed, is taken before it; the timer
// wheel's own lock is taken inside it. A table is freed only with its bridge
// domain's lock held.
#pragma once

#include <cstdint>

#include "vmkapi.h"
#include "vns_utils.h"

constexpr uint32_t LLTABLE_BUCKETS = 32;
constexpr uint32_t LLTABLE_LOCK_RANK = 5;

// Entry flags.
enum : uint16_t {
    LLE_DELETED = 0x0001,   // skipped by lookup and next (nothing sets it)
    LLE_STATIC = 0x0002,    // never aged, never overwritten by received ARP
    LLE_VALID = 0x0004,     // mac holds the resolved address
    LLE_STICKY = 0x0100,    // kept alive by its application's sticky timer
    LLE_REFRESH = 0x0200,   // a refresh request went out and is not answered yet
};
// Lookup flag: create the entry when missing; the other bits given with it
// become the new entry's flags.
constexpr uint32_t LLE_CREATE = 0x40;

struct lltable;

struct llentry {
    llentry *next;
    llentry *prev;
    uint32_t addr;             // IPv4, host order; beside the links, which a bucket walk reads with it
    lltable *table;
    llentry **bucket;          // the head the entry hangs on
    uint32_t expire;           // regular: uptime second of expiry; sticky: the timeout its timer was started with
    uint16_t flags;
    uint16_t asked;            // regular: requests while unresolved; sticky: refresh countdown
    uint16_t preempt;          // early renewals left
    uint32_t app;              // sticky application, 0 for none
    aid_timer_entry_t sticky_timer;
    uint64_t sticky_key;       // bridge domain << 32 | address while the timer runs, else 0
    uint64_t app_ctxt;
    uint8_t mac[6];
};

typedef llentry *(*lltable_new_fn)(uint32_t addr, uint32_t flags);
typedef void (*lltable_free_fn)(lltable *table, llentry *entry);
typedef llentry *(*lltable_lookup_fn)(lltable *table, uint32_t flags, uint32_t addr);
typedef llentry *(*lltable_next_fn)(lltable *table, uint32_t flags, uint32_t addr);
typedef int (*lltable_resolve_fn)(lltable *table, uint32_t addr, uint32_t ltl, uint32_t sip, uint32_t app,
                                  uint64_t ctxt, uint8_t *mac);
typedef void (*lltable_age_fn)(lltable *table);
typedef int (*lltable_stop_timer_fn)(llentry *entry);

struct lltable {
    llentry *buckets[LLTABLE_BUCKETS];
    uint32_t bd;
    vmk_Lock lock;
    lltable_new_fn new_entry;
    lltable_free_fn free_entry;
    lltable_lookup_fn lookup;
    lltable_next_fn next;
    lltable_resolve_fn resolve;
    lltable_age_fn age;
    lltable_stop_timer_fn stop_sticky_timer;
    uint64_t learn_refused;    // received ARPs of new addresses refused, their bucket full
};

// What a listing hands out: a copy made inside the read lock.
struct llentry_copy {
    uint32_t addr;
    uint16_t flags;
    uint8_t mac[6];
    uint32_t expire;
    uint32_t app;
};

// The bucket of an address.
constexpr uint32_t lltable_hash(uint32_t a)
{
    return ((((((a >> 8) ^ a) >> 8) ^ a) >> 8) ^ a) & (LLTABLE_BUCKETS - 1);
}

// A new table for 'bd' from the data-path heap, its lock made; no operation
// installed. Null when memory or the lock cannot be had.
lltable *lltable_init(uint32_t bd);
// Frees every entry (mode 0: notification 25 for each sticky one; mode 1,
// the data path's shutdown: none), destroys the lock and releases the table.
void lltable_free(lltable *table, uint32_t mode);
// A static entry (flags static and valid). 1 added, 0 not (it exists, no
// memory, a missing argument).
int lltable_add_entry(lltable *table, uint32_t addr, const uint8_t *mac);
// 1 deleted, 0 not. A sticky entry only for a non-zero app with the entry's
// exact context; a regular one whatever is given.
int lltable_del_entry(lltable *table, uint32_t addr, uint32_t app, uint64_t ctxt);
// The table's resolve operation under the write lock.
int lltable_resolve(lltable *table, uint32_t addr, uint32_t ltl, uint32_t sip, uint32_t app, uint64_t ctxt,
                    uint8_t *mac);
// The entry after 'addr' (0: the first) copied out: 1, or 0 when none.
int lltable_next_entry(lltable *table, uint32_t addr, llentry_copy *out);
// The entry of 'addr' copied out under the read lock: 1, or 0 when none.
int lltable_get_entry(lltable *table, uint32_t addr, llentry_copy *out);
// Runs the age operation under the write lock.
void lltable_age(lltable *table);
// Unlinks the entry and hands it to the table's free operation; the caller
// holds the write lock and has stopped a sticky timer. 1.
int llentry_free(llentry *entry);
