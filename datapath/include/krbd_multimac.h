// Multi-MAC vMotion tracking and clean frames. When a virtual machine that
// sends with many MAC addresses moves to this host, the host sends clean
// frames naming the old host's module and tunnel endpoints (VTEPs); every
// host that gets one, the sender included, enters a clean request for the
// bridge domain concerned. The L2 walker world takes each new request,
// deletes the domain's learned entries behind those VTEPs and keeps the
// request 10 seconds longer, so that repeats of the same move are dropped.
//
// Locking: the cache lock (reader/writer, rank 4) guards the list heads and
// the records' state, next, copy and timer fields; the walker never holds it
// while it deletes MAC entries, so the MAC table's slot locks are never taken
// under it. The walker sleeps and is woken under the wait lock (rank 5),
// which also covers pending's transition to 1 and the stop request, so that
// no wake-up is lost. The stop waits until the walker has left before it
// empties the cache. A port's clean-frame series (its record, retry count
// and retry timer) is guarded by the clean lock (rank 1); a forwarding
// transition while a series runs does not start a second one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kr_platform.h"
#include "vmkapi.h"

// Log classes of the walker, its start and stop and the entering of
// requests (0x80 errors, 0x02 the walker's exit, 0x10 trace).
extern uint32_t kr_debug_print_kr_dp_threads;

constexpr uint32_t KR_MM_MAX_VTEPS = 4;
constexpr uint32_t KR_MM_EXPIRY_USEC = 10000000;
constexpr uint32_t KR_MM_RETRY_USEC = 3000000;
constexpr uint32_t KR_MM_BURSTS = 3;

enum : uint32_t {
    KR_MM_UNPROCESSED = 1,
    KR_MM_PROCESSED = 2,
    KR_MM_WALK_COPY = 3,
};

// A clean request, or a walk copy of one (module-internal).
struct kr_multi_mac_vmotion_cache_node_t {
    uint32_t hwbd;
    uint32_t state;
    uint32_t module;
    uint32_t vtep_count;                  // 0 to 4
    uint32_t vtep_ip[KR_MM_MAX_VTEPS];    // network byte order; 0 beyond vtep_count
    kr_timer_handle_t timer;              // walk copy: its expiry timer
    kr_multi_mac_vmotion_cache_node_t *copy;   // cached record: its walk copy
    kr_multi_mac_vmotion_cache_node_t *next;
};

constexpr uint32_t KR_MM_CACHE_LISTS = 4102;
struct kr_multi_mac_vmotion_cache_t {
    uint32_t initialised;   // 1 while usable; 0 asks the walker to stop (relaxed atomic)
    kr_multi_mac_vmotion_cache_node_t *heads[KR_MM_CACHE_LISTS];
    uint64_t pending;       // records in state 1
    vmk_Lock lock;
};
extern kr_multi_mac_vmotion_cache_t multi_mac_vmotion_cache;
// The walker's world id; its address is the event the walker sleeps on.
extern vmk_WorldID mm_l2walker_thread_worldId;

// ---- Start and stop (the bridge-domain layer's) ------------------------------------------

// Creates the cache and starts the walker. 0, or 1 (nothing left behind).
int kr_multi_mac_vmotion_l2walker_thread_init(void);
// Stops the walker, waits until it has left, and empties the cache. 0.
int kr_multi_mac_vmotion_l2walker_thread_exit(void);
// The cache and its locks. 1, or 0 when a lock cannot be made.
int kr_multi_mac_vmotion_cache_list_init(void);
void kr_multi_mac_vmotion_cache_list_exit(void);

// ---- Records ------------------------------------------------------------------------------

// A zeroed record from the data-path heap, or null.
kr_multi_mac_vmotion_cache_node_t *kr_multi_mac_vmotion_cache_node_alloc(void);
void kr_multi_mac_vmotion_cache_node_free(kr_multi_mac_vmotion_cache_node_t *node);
// Enters a filled request (the caller gives it up in every case): 0 inserted
// (or refused: null, bad domain, cache stopped), else the state of the
// matching cached request (the new one is freed).
uint32_t kr_multi_mac_vmotion_cache_node_process(kr_multi_mac_vmotion_cache_node_t *node);
// Puts the record at the head of its domain's list in state 1 and counts it
// pending (waking the walker on the transition to 1).
void kr_multi_mac_vmotion_cache_node_insert(kr_multi_mac_vmotion_cache_node_t *node);
// The state of the cached request matching 'key', 0 when none.
uint32_t kr_get_multi_mac_vmotion_cache_node_state(const kr_multi_mac_vmotion_cache_node_t *key);
// Sets the matching cached request's state; returns 'state'.
uint32_t kr_set_multi_mac_vmotion_cache_node_state(const kr_multi_mac_vmotion_cache_node_t *key, uint32_t state);
// The matching cached request, or null. Only a found/not-found answer once
// the lock is released.
kr_multi_mac_vmotion_cache_node_t *kr_is_multi_mac_vmotion_cache_node_exists(
    const kr_multi_mac_vmotion_cache_node_t *key);
// 1 when module and the four addresses are equal.
int kr_multi_mac_vmotion_cache_node_compare(const kr_multi_mac_vmotion_cache_node_t *a,
                                            const kr_multi_mac_vmotion_cache_node_t *b);
// A walk copy (state 3) linked from the record; null when memory is short.
// The caller holds the cache lock.
kr_multi_mac_vmotion_cache_node_t *kr_multi_mac_vmotion_cache_node_clone(kr_multi_mac_vmotion_cache_node_t *node);
// The expiry: removes and frees the request matching the walk copy, then the copy.
void kr_multi_mac_vmotion_cache_node_delete(kr_multi_mac_vmotion_cache_node_t *copy);
// The expiry timer's callback. 0, or -1 for a null cookie.
int kr_multi_mac_vmotion_cache_node_del_hdlr(void *copy);

// ---- The walker --------------------------------------------------------------------------------

// Deletes the learned entries of the copy's domain behind its VTEPs (static,
// secure and software-installed ones stay), marks the request processed and
// starts its expiry timer.
void kr_multi_mac_clean_macs(kr_multi_mac_vmotion_cache_node_t *copy);
// One pass over all lists.
void kr_process_multi_mac_vmotion_cache(void);
VMK_ReturnStatus kr_multi_mac_vmotion_l2walker_run(void *unused);
// Empties all lists: detached under the writer lock, the expiry timers
// stopped after it. One list (the caller holds the writer lock): a record
// whose expiry is armed leaves its walk copy to that expiry.
void kr_multi_mac_vmotion_cache_list_clean(void);
void kr_multi_mac_vmotion_cache_list_clean_no_lock(uint32_t hwbd);

// Deletes the dynamic (neither static nor software-installed) entries learned
// on 'ltl' in every domain the port's VLAN-to-software-domain array (4096
// u32) maps.
void kr_multimac_l2bridge_delete(uint32_t *d2b_table, uint32_t ltl);

// ---- Clean frames ------------------------------------------------------------------------------

// The port's vMotion record (24 bytes, from the data-path heap; module-internal).
struct kr_multi_mac_vmotion_rec_t {
    uint32_t module;
    uint32_t vtep_ip[KR_MM_MAX_VTEPS];    // host byte order
    uint32_t vtep_count;                  // at most 4 are used
};
static_assert(sizeof(kr_multi_mac_vmotion_rec_t) == 24);

constexpr uint32_t KR_MM_CLEAN_FRAME_SIZE = 64;
constexpr size_t KR_MM_CLEAN_SRC_LTL = 22;    // u32 LE
constexpr size_t KR_MM_CLEAN_MODULE = 26;     // u32 LE
constexpr size_t KR_MM_CLEAN_VTEP_COUNT = 30; // u16 LE
constexpr size_t KR_MM_CLEAN_VTEPS = 34;      // 4 x n, network byte order
static_assert(KR_MM_CLEAN_VTEPS + 4 * KR_MM_MAX_VTEPS <= KR_MM_CLEAN_FRAME_SIZE);

// Writes the 64-byte clean frame of a port's move.
void kr_multi_mac_build_clean_frame(uint8_t frame[KR_MM_CLEAN_FRAME_SIZE], uint32_t src_ltl,
                                    const kr_multi_mac_vmotion_rec_t *rec);
// One burst of clean frames for the moved port 'ltl' (low 24 bits), from a
// forwarding transition.
void wyr_send_multi_mac_clean_pkt(uint32_t ltl);
// The retry timer's callback (cookie: the port entry). 0, or -1 for null.
int kr_multi_mac_vmotion_retry_hdlr(void *entry);
// The clean lock, made and destroyed with the request cache; the stop first
// stops every armed retry. 0, or -1.
int kr_multi_mac_clean_init(void);
void kr_multi_mac_clean_exit(void);
// Ends the port's clean-frame series: stops its retry timer and frees its
// record (port destruction).
void kr_multi_mac_clean_release(struct kr_port_entry_t *entry);
