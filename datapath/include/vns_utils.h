// Three small utilities of the data path, made for the service data path and
// used by the ARP cache too: a min-heap of caller-owned elements (aid_heap_),
// a timer wheel of one such heap per spoke driven by one periodic platform
// timer (aid_timer_), and a fixed-size free list of integer identifiers
// (aid_fl_). None allocates after it was created: timer entries live in their
// owners' records, identifiers index the owners' own tables.
//
// Locking: each spoke of a wheel has its own spinlock (rank 8 in
// kr_dp_lock_class), held for every heap operation on that spoke; no call
// holds two. The expiry handler runs on the module's timer queue, one firing
// at a time, with no spoke lock held; it may arm and disarm entries of its own
// wheel. Arming or disarming one entry from two threads at once is the
// owner's to prevent (the service nodes take the node's lock around it). The
// heap and the free list have no lock: their callers serialise.
#pragma once

#include <cstdint>

#include "kr_platform.h"
#include "vmkapi.h"

extern uint32_t kr_debug_print_lanyxutils;

// Result codes of the heap and the wheel.
enum : int {
    AID_OK = 0,
    AID_EMPTY = 3,       // the heap holds nothing
    AID_NO_MEMORY = 7,
    AID_BAD_ARG = 8,
    AID_WRONG_STATE = 9, // armed twice, or disarmed while not armed
    AID_FULL = 10,
};

// Allocation pair of every utility: memory from the owner's heap (the
// context is the owner's; null in every present user).
typedef void *(*aid_alloc_fn_t)(void *ctx, uint32_t size);
typedef void (*aid_free_fn_t)(void *ctx, void *mem);

// ---- Heap --------------------------------------------------------------------------------------

// Positive when 'a' must lie above 'b' (is due earlier), 0 when equal,
// negative otherwise. Every element's first field is its i32 position.
typedef int (*aid_compare_fn_t)(const void *a, const void *b);
typedef void (*aid_dump_fn_t)(const void *element, int arg);

constexpr uint32_t AID_HEAP_OWNS_ARRAY = 0x1;   // aid_heap_destroy releases the element array
constexpr uint32_t AID_HEAP_EQUAL_KEYS = 0x2;

// Elements occupy slots 1 to 'last'; slot 0 is never used, so a heap holds
// at most maxelems - 1.
struct aid_heap_t {
    int32_t last;
    uint32_t maxelems;
    uint32_t flags;
    aid_alloc_fn_t alloc;
    void *alloc_ctx;
    aid_free_fn_t free;
    void *free_ctx;
    aid_compare_fn_t compare;
    aid_dump_fn_t dump;
    void **element;
};

// Allocates and clears the array of 'maxelems' element pointers. 8 when the
// name, the heap, 'compare', 'maxelems', 'free' or 'alloc' is missing, 7 when
// the array cannot be had, else 0. 'flags' is not used; the name is not kept.
int aid_heap_init(aid_heap_t *heap, uint32_t maxelems, uint32_t flags, aid_compare_fn_t compare,
                  aid_dump_fn_t dump, const char *name, aid_alloc_fn_t alloc, void *alloc_ctx, aid_free_fn_t free,
                  void *free_ctx);
// 10 when full, 8 for a null element, else 0.
int aid_heap_insert(aid_heap_t *heap, void *element);
// 3 when empty, 8 when the element's position is not one of its slots, else
// 0 (its position becomes 0).
int aid_heap_delete(aid_heap_t *heap, void *element);
// The element due first, taken out (position 0), or null when empty.
void *aid_heap_extract(aid_heap_t *heap);
// The element due first, left in place, or null.
void *aid_heap_get(const aid_heap_t *heap);
// Elements held; 0 for a null heap.
int32_t aid_heap_occupancy(const aid_heap_t *heap);
// Releases the element array when the heap owns it; the elements are not touched.
void aid_heap_destroy(aid_heap_t *heap);
// Prints every slot with its parent's position; the dump callback is called
// in any case.
void aid_heap_dump(const aid_heap_t *heap);

// ---- Timer wheel -----------------------------------------------------------------------------

constexpr uint16_t AID_TIMER_ARMED = 0x1;
constexpr uint16_t AID_TIMER_FLAG1 = 0x2;   // cleared at expiry with the armed bit

// Embedded in its owner's record, which must outlive its arming.
struct aid_timer_entry_t {
    int32_t position;    // the slot in its spoke's heap, 0 in none (the heap's)
    uint16_t flags;      // AID_TIMER_ARMED; the wheel touches no other bit but bit 1
    uint32_t expiry;     // the absolute tick it is due at
    void *arg;           // handed back to the handler
};

typedef void (*aid_timer_handler_t)(aid_timer_entry_t *entry, void *arg);

struct aid_timer_spoke_t {
    uint32_t initialised;   // 1 once its heap and lock exist
    vmk_Lock lock;
    aid_heap_t heap;        // entries ordered by expiry
};

// One allocation: this record followed by its spokes.
struct aid_timer_t {
    uint32_t owner;        // kept only: 0 flows, 1 service data path, 2 ARP cache
    uint32_t tick;         // advanced by one at every firing; read without a lock
    uint32_t num_spokes;   // 1, 2, 4 or 8
    uint32_t spokemask;    // an entry lives in spoke expiry & spokemask
    uint32_t max;          // slots per spoke heap (a spoke holds max - 1)
    kr_timer_handle_t timer;
    aid_alloc_fn_t alloc;
    void *alloc_ctx;
    aid_free_fn_t free;
    void *free_ctx;
    aid_timer_handler_t handler;
    aid_timer_spoke_t *spokes;
};

// A wheel of the largest power of two not above (spokes mod 16) spokes (1
// when that is 0), each a heap of 'max' >> log2(spokes) slots, ticking every
// 1 s / spokes. Null for a null name, when the block or a spoke's heap or
// lock cannot be had (nothing is left behind then). A platform timer that
// cannot be started is reported by the platform layer; the wheel is still
// returned and never ticks.
aid_timer_t *aid_timer_create(uint32_t owner, const char *name, uint32_t max, uint32_t spokes,
                              aid_timer_handler_t handler, aid_alloc_fn_t alloc, void *alloc_ctx,
                              aid_free_fn_t free, void *free_ctx);
// Arms 'entry' to fire 'delta' ticks after the current tick; a full spoke
// moves it on to the next, one tick later. 8 for a null argument, 9 when it
// is armed already, 10 when every spoke is full (it stays unarmed), else the
// heap's result.
int aid_timer_add(aid_timer_t *wheel, aid_timer_entry_t *entry, uint32_t delta, void *arg);
// Disarms an armed entry. 8 for a null argument, 9 when not armed, else the
// heap's result.
int aid_timer_del(aid_timer_t *wheel, aid_timer_entry_t *entry);
// One firing (the platform timer's callback): the next tick's spoke gives
// up its due entries, earliest first, each unarmed before its handler runs.
int aid_timer_handler(aid_timer_t *wheel);
// The spokes' order: 1 when a is due before b, -1 after, 0 equal or either null.
int aid_timer_compareticks(const void *a, const void *b);
void aid_timer_entry_dump(const void *entry, int arg);
// Cancels the platform timer, destroys every spoke that was made and releases
// the wheel. Armed entries are neither called nor touched. 8 for null, else 0.
int aid_timer_destroy(aid_timer_t *wheel);

// ---- Free list of identifiers -----------------------------------------------------------------

constexpr int32_t AID_FL_STACK = 2;   // a freed identifier is handed out first; other modes queue it
constexpr uint32_t AID_FL_NAME_SIZE = 64;

// One allocation: this record followed by its links. Identifiers are 1 to
// size - 1.
struct aid_fl_t {
    int32_t head;    // the next to hand out, -1 when none is free
    int32_t tail;    // the last free one, -1 when none
    int32_t size;
    int32_t mode;
    char name[AID_FL_NAME_SIZE];
    aid_alloc_fn_t alloc;
    void *alloc_ctx;
    aid_free_fn_t free;
    void *free_ctx;
    int32_t *next;   // a free identifier's successor (-1 at the tail); -1 for one in use
};

// A list of identifiers 1 to n - 1, all free (n at least 2), or null when the
// allocation fails. Its owner releases it with its own release callback.
aid_fl_t *aid_fl_create(int32_t n, const char *name, int32_t mode, aid_alloc_fn_t alloc, void *alloc_ctx,
                        aid_free_fn_t free, void *free_ctx);
// The next free identifier, or 0xFFFFFFFF when none is left.
uint32_t aid_fl_alloc(aid_fl_t *list);
// 0 when it is free again, -1 outside 1 to n - 1, -2 when it is free already.
int aid_fl_free(aid_fl_t *list, int32_t id);
