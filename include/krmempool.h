// Memory pools: objects of one fixed size carved from whole pages that the
// pool keeps until it is destroyed. Freed objects are reused oldest first; a
// pool grows one page at a time up to a maximum number of objects (which it
// may pass by less than one page's worth).
//
// Locking: each pool's lock covers its free list, counters and page list; the
// pool list lock covers the pool list. The sleeping page allocation runs with
// neither held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kr_platform.h"

extern uint32_t kr_debug_print_krmempool;

constexpr uint32_t KR_MEMPOOL_NAME_SIZE = 16;     // including the NUL
constexpr uint32_t KR_MEMPOOL_MIN_OBJECT = 16;
constexpr uint32_t KR_MEMPOOL_DEFAULT_MAX = 3072;
constexpr uint32_t KR_MEMPOOL_DEFAULT_LWM = 8;

struct kr_mempool_t;

// Called by nobody in the pool code; kept for the one who registers it.
typedef void (*kr_mempool_notify_t)(kr_mempool_t *mp, void *notify_data);

// The header at the start of every page; the objects follow it.
struct kr_mempool_page_t {
    kr_mempool_page_t *next;
    kr_mempool_page_t **prev;     // the link that points at this page
    uint32_t count;               // objects carved from this page
    void *first;                  // first object
};

// Bytes of a page taken by its header: objects start here, 16-aligned.
constexpr uint32_t KR_MEMPOOL_PAGE_HDR_SIZE = (sizeof(kr_mempool_page_t) + 15u) & ~15u;

struct kr_mempool_t {
    kr_mempool_t *next;
    kr_mempool_t **prev;          // the link that points at this pool
    uint32_t object_size;         // after adjustment
    uint32_t page_size;
    uint32_t objects_per_page;    // page_size / object_size: the waiting growth step
    uint32_t total_pages;
    uint32_t min;
    uint32_t max;
    uint32_t total_objects;
    uint32_t avail_objects;
    uint32_t lwm;
    uint32_t hwm;
    char name[KR_MEMPOOL_NAME_SIZE];
    kr_mempool_notify_t notify;
    void *notify_data;
    kr_spinlock_t lock;
    void *free_head;              // oldest free object
    void **free_tail;             // link field of the newest free object, or &free_head
    kr_mempool_page_t *pages;     // newest first
};

// Objects that one page of 'page_size' bytes yields for an adjusted object size.
constexpr uint32_t kr_mempool_objects_in_page(uint32_t page_size, uint32_t object_size)
{
    return page_size <= KR_MEMPOOL_PAGE_HDR_SIZE ? 0 : (page_size - KR_MEMPOOL_PAGE_HDR_SIZE - 1) / object_size;
}

// Pool statistics record (little-endian): ten u64 values, then the 16-byte name.
constexpr size_t KR_MEMPOOL_STATS_SIZE = 96;
constexpr size_t KR_MEMPOOL_STATS_NAME_OFF = 80;
static_assert(KR_MEMPOOL_STATS_NAME_OFF + KR_MEMPOOL_NAME_SIZE == KR_MEMPOOL_STATS_SIZE);

// ---- Life of the pool layer -----------------------------------------------

// Readies the pool list (pools made before it are kept). Returns 0, or -1 when
// a pool header does not fit in a page. Runs after kr_heap_init.
int kr_mempool_init(void);

// Returns 0 when no pool is left, else reports the pools left and returns -1
// without destroying any: each layer destroys its own pools first.
int kr_mempool_exit(void);

// ---- Pools ----------------------------------------------------------------

// Creates an empty pool named 'name' (at most 15 characters) of objects of at
// least 'object_size' bytes; its first allocation adds its first page. Returns
// null on a bad argument, when no page is left or the name is in use.
kr_mempool_t *kr_mempool_create(const char *name, uint32_t object_size);

// Destroys 'mp' and returns its pages; objects still held become invalid (this
// is reported). Returns 0.
int kr_mempool_destroy(kr_mempool_t *mp);

// Returns an object, adding a page when none is free; null when the pool is at
// its maximum or no page is left. Takes the pool lock.
void *kr_mempool_alloc(kr_mempool_t *mp);

// As kr_mempool_alloc, but first grows the pool by up to a page's worth of
// objects (with the sleeping page allocation) when fewer than lwm are free.
// The caller must be allowed to sleep and hold no pool lock.
void *kr_mempool_alloc_wait(kr_mempool_t *mp);

// Returns 'obj' to the tail of the free list. Checks nothing: 'obj' must come
// from 'mp' and not be free already.
void kr_mempool_free(kr_mempool_t *mp, void *obj);

// Up to 'n' objects under one take of the pool lock, as n calls of
// kr_mempool_alloc would give them (adding pages as needed), into 'out'.
// Returns how many (0 when the pool is at its maximum or no page is left).
uint32_t kr_mempool_alloc_n(kr_mempool_t *mp, void **out, uint32_t n);

// Returns the 'n' objects of 'objs' to the tail of the free list in their
// order under one take of the pool lock, as n calls of kr_mempool_free.
void kr_mempool_free_n(kr_mempool_t *mp, void *const *objs, uint32_t n);

// Grows the pool until 'count' objects are free or max is reached. Returns 0.
int kr_mempool_prealloc(kr_mempool_t *mp, uint32_t count);

// Grows the pool with sleeping page allocations, taking the lock per page,
// until 'target' objects are free (0: lwm), max is reached or no page is left.
// The caller holds no pool lock. Returns 0.
int kr_mempool_alloc_add_pages(kr_mempool_t *mp, uint32_t target);

// Adds one page unless max is reached. The caller holds the pool lock.
void kr_mempool_alloc_add_one_page(kr_mempool_t *mp);

// Carves 'page' into objects and appends them to the free list. The caller
// holds the pool lock. Returns 0; -1 when the page yields no object, in which
// case the page is not kept and the caller still owns it.
int kr_mempool_add_page(kr_mempool_t *mp, void *page);

// Limits. Each returns 0, or -1 (the value kept) when it would put min, lwm,
// hwm and max out of order.
int kr_mempool_set_max(kr_mempool_t *mp, uint32_t v);
int kr_mempool_set_min(kr_mempool_t *mp, uint32_t v);
int kr_mempool_set_hwm(kr_mempool_t *mp, uint32_t v);
int kr_mempool_set_lwm(kr_mempool_t *mp, uint32_t v);

// Registers one callback; -1 when 'notify' is null or one is registered.
int kr_mempool_register_notify(kr_mempool_t *mp, kr_mempool_notify_t notify, void *notify_data);
// Clears the callback; -1 when 'notify' or 'notify_data' is not the registered one.
int kr_mempool_unregister_notify(kr_mempool_t *mp, kr_mempool_notify_t notify, void *notify_data);

// Does nothing but say so. Returns 0.
int kr_mempool_maint(kr_mempool_t *mp);

// Finds the pool named 'name' (at most 16 bytes compared). Returns it or null.
kr_mempool_t *kr_mempool_find(const char *name);
// Returns the first pool for null, else the pool after 'mp'; null at the end
// or when 'mp' is not in the list.
kr_mempool_t *kr_mempool_find_next(kr_mempool_t *mp);
// Internal, under the pool list lock: the search by name.
kr_mempool_t *kr_mempool_find_internal(const char *name);

// Returns the object size a pool uses for a requested 'size'.
uint32_t kr_mempool_adjust_object_size(uint32_t size);

// Prints every pool, newest first, to the agent's log file.
void kr_mempool_list_pools(void);

// Writes the pool statistics record of 'mp' into 'rec' (KR_MEMPOOL_STATS_SIZE bytes).
void kr_mempool_fill_stats(kr_mempool_t *mp, uint8_t *rec);

// The pool statistics operation: reads the previous pool's name from 'rec'
// (empty for the first) and fills the record for the pool after it. Returns 0,
// 2 when 'rec' is null, 3 when there is no further pool. Holds the list lock
// throughout.
int kr_mempool_stats_next(uint8_t *rec);
