// Int32 lists and hash tables: ordered sets of 32-bit keys, each key with a
// fixed-size copy of the caller's data, in a doubly linked chain of entries
// taken from a memory pool; and tables of such lists picked by a hash.
//
// Locking: every list operation takes the list's own lock for its whole walk.
// A walk across several calls (find_next, then next, next, ...) is not
// protected as a whole; inserting a new key or removing any key clears the
// cursor, so the following step searches again from the head and never
// follows a removed entry.
//
// Keys are unique within a list and compared as unsigned numbers. A walk uses
// 0 both as its start and as its end, so a key of 0 is never returned by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kr_platform.h"
#include "krheap.h"
#include "krmempool.h"

extern uint32_t kr_debug_print_krint32list;

// One key and its data. 'prev' is the address of the link that points at this
// entry: the head's 'first' or the previous entry's 'next'.
struct kr_int32_entry_t {
    kr_int32_entry_t *next;
    kr_int32_entry_t **prev;
    uint32_t key;
    uint8_t data[];   // data_size bytes
};

// Bytes an entry takes in front of its data: a pool for entries carrying n
// bytes must hold objects of at least KR_INT32_ENTRY_HDR_SIZE + n bytes.
constexpr uint32_t KR_INT32_ENTRY_HDR_SIZE = offsetof(kr_int32_entry_t, data);

// The list head, in its owner's storage.
struct kr_int32_list_t {
    kr_int32_entry_t *first;    // smallest key, null when empty
    kr_int32_entry_t *cursor;   // entry returned by the last walk step
    kr_spinlock_t busy;
    uint32_t count;
    uint32_t data_size;         // 0 for keys only
    kr_mempool_t *pool;
    kr_int32_entry_t *hint;     // the entry added last (null once removed): an add of a larger key searches from it
    kr_int32_entry_t *finger;   // the entry a search found last (null once removed): a search of a larger key starts there
};

struct kr_int32hash_tbl_t;
typedef uint32_t (*kr_int32hash_fn_t)(kr_int32hash_tbl_t *table, uint32_t key);

// A table head and its buckets form one block.
struct kr_int32hash_tbl_t {
    uint32_t nbuckets;
    kr_int32hash_fn_t hash;
    kr_heap_t *heap;            // null for a table in caller storage
    kr_int32_list_t buckets[];  // nbuckets heads
};

// Bytes of a table of 'nbuckets' buckets, for callers that keep a table in
// their own storage (kr_int32hash_tbl_create_static).
constexpr size_t kr_int32hash_tbl_size(uint32_t nbuckets)
{
    return sizeof(kr_int32hash_tbl_t) + (size_t)nbuckets * sizeof(kr_int32_list_t);
}

// The shared entry pool "int32": entries with up to 4 bytes of data.
extern kr_mempool_t *kr_int32_pool;

// ---- Layer lifecycle --------------------------------------------------------

// Creates the shared entry pool, at most 1,000,000 entries. Runs after
// kr_mempool_init. Returns 0, or -1 when the pool cannot be created.
int kr_int32_list_init(void);

// Destroys the shared entry pool; every list using it must be destroyed
// first. Returns 0, or -1 when there is no pool.
int kr_int32_list_exit(void);

// ---- Lists --------------------------------------------------------------------

// Initialises a list head in caller storage: empty, carrying 'data_size' bytes
// per key, with entries from 'pool' (the shared pool when null; its objects
// must hold the entry header plus data_size). Allocates nothing.
void kr_int32_list_create_data(kr_int32_list_t *list, uint32_t data_size, kr_mempool_t *pool);

// Inserts 'key', or overwrites the data of the key already present. 'data'
// (data_size bytes) may be null: a new entry then keeps whatever its pool
// object held. Returns 0, or -1 when no entry can be had (list unchanged).
int kr_int32_list_add_data(kr_int32_list_t *list, uint32_t key, const void *data);

// kr_int32_list_add_data without data.
int kr_int32_list_add(kr_int32_list_t *list, uint32_t key);

// Removes 'key' and returns its entry to the pool. Returns 0, or -1 when the
// key is absent (nothing changes).
int kr_int32_list_remove(kr_int32_list_t *list, uint32_t key);

// Returns every entry to the pool; the list stays usable.
void kr_int32_list_remove_entries(kr_int32_list_t *list);

// Empties the list and releases its lock. The head belongs to the caller;
// create it again before reuse.
void kr_int32_list_destroy(kr_int32_list_t *list);

// Number of keys.
uint32_t kr_int32_list_count(kr_int32_list_t *list);

// 1 when 'key' is present, else 0.
int kr_int32_list_find(kr_int32_list_t *list, uint32_t key);

// Copies the data of 'key' to 'out' (data_size bytes). Returns 0, or 1 when
// the key is absent (out untouched).
int kr_int32_list_get_data(kr_int32_list_t *list, uint32_t key, void *out);

// Copies data_size bytes from 'data' over the data of 'key'. Returns 0, or 1
// when the key is absent (no entry is created).
int kr_int32_list_set_data(kr_int32_list_t *list, uint32_t key, const void *data);

// The smallest key greater than 'key', or 0 when none. Starts a walk: the
// entry found becomes the cursor.
uint32_t kr_int32_list_find_next(kr_int32_list_t *list, uint32_t key);

// The key after 'key' in a walk: constant time while the cursor still stands
// on 'key', otherwise a search as kr_int32_list_find_next. 0 at the end.
uint32_t kr_int32_list_next(kr_int32_list_t *list, uint32_t key);

// Up to 'max' keys greater than 'key', smallest first, copied into 'out' (room
// for 'max') under one hold of the lock: a walk of many steps for the price
// of one. Continues in constant time while the cursor stands on 'key', and
// leaves the cursor on the last key copied (cleared when none was). Returns
// the number copied; fewer than 'max' means the end was reached.
uint32_t kr_int32_list_next_keys(kr_int32_list_t *list, uint32_t key, uint32_t *out, uint32_t max);

// ---- Hash tables --------------------------------------------------------------

// The default hash: key mod nbuckets.
uint32_t kr_int32_hash(kr_int32hash_tbl_t *table, uint32_t key);

// Allocates a table of 'nbuckets' buckets from 'heap' and initialises every
// bucket as kr_int32_list_create_data(bucket, data_size, pool). 'hash' null
// selects kr_int32_hash. Returns the table, or null when the heap refuses or
// nbuckets is 0.
kr_int32hash_tbl_t *kr_int32hash_tbl_create(kr_heap_t *heap, uint32_t nbuckets, kr_int32hash_fn_t hash,
                                            uint32_t data_size, kr_mempool_t *pool);

// The same over caller storage of kr_int32hash_tbl_size(nbuckets) bytes.
// Returns the table, or null for a null table or nbuckets 0.
kr_int32hash_tbl_t *kr_int32hash_tbl_create_static(kr_int32hash_tbl_t *table, uint32_t nbuckets,
                                                   kr_int32hash_fn_t hash, uint32_t data_size,
                                                   kr_mempool_t *pool);

// Destroys every bucket and frees the table when it came from a heap. Null:
// nothing.
void kr_int32hash_tbl_destroy(kr_int32hash_tbl_t *table);

// kr_int32_list_add_data on the key's bucket: 0 or -1.
int kr_int32hash_tbl_add(kr_int32hash_tbl_t *table, uint32_t key, const void *data);

// kr_int32_list_remove on the key's bucket: 0, or -1 when absent.
int kr_int32hash_tbl_remove(kr_int32hash_tbl_t *table, uint32_t key);

// Empties every bucket.
void kr_int32hash_tbl_remove_entries(kr_int32hash_tbl_t *table);

// Copies the data of 'key' to 'out'. Returns 0, or 1 when absent.
int kr_int32hash_tbl_read(kr_int32hash_tbl_t *table, uint32_t key, void *out);

// Creates an entry pool named 'name' for lists and tables that carry
// 'data_size' bytes per key. Returns the pool or null.
kr_mempool_t *kr_int32hash_mempool_create(const char *name, uint32_t data_size);
