// Named heaps: a checked front end to a platform heap. Every block carries a
// header (magic word, size, owning heap, allocating caller) and is followed by
// a red-zone word; live blocks are kept in a list per heap, and every heap of
// the process sits in one heap list.
//
// Locking: each heap's lock covers its counters and its block list during
// allocation, free and dump; the heap list lock covers the heap list during
// creation, destruction, search and walks. The two are never held together.
// The dump cursor has a lock of its own, taken inside a heap's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kr_platform.h"

extern uint32_t kr_debug_print_krheap;

constexpr uint32_t KR_HEAP_BLOCKMAGIC = 0xAB1234CD;
constexpr uint32_t KR_HEAP_REDZONE = 0xFD0110DF;
constexpr uint32_t KR_HEAP_NAME_SIZE = 16;       // including the NUL
constexpr uint32_t KR_HEAP_CALLER_PC_SIZE = 64;  // including the NUL
constexpr uint32_t KR_HEAP_TRACE_DEPTH = 5;
constexpr uint32_t KR_HEAP_DUMP_BATCH = 25;
// The agent build records an allocation's call stack only while this bit of
// kr_debug_print_krheap is set (off by default): the walk costs microseconds
// on every allocation, most of a message's encoding. Blocks taken without it
// carry no stack, and the heap dump no caller texts for them.
constexpr uint32_t KR_HEAP_RECORD_STACKS = 0x40;

struct kr_heap_t;

// The header in front of every block's data.
struct kr_heap_block_t {
    kr_heap_block_t *next;
    kr_heap_block_t **prev;       // the link that points at this block
    uint32_t magic;
    uint32_t size;                // bytes asked for
    kr_heap_t *heap;              // owner
    uint32_t caller_line;
    char caller_pc[KR_HEAP_CALLER_PC_SIZE];
    void *trace[KR_HEAP_TRACE_DEPTH];  // innermost first; agent build only
    uint32_t trace_count;
};
static_assert(sizeof(kr_heap_block_t) % 4 == 0, "block data must follow the header aligned");

struct kr_heap_t {
    kr_heap_t *next;
    kr_heap_t **prev;             // the link that points at this heap
    uint32_t objects;
    uint32_t bytes;
    uint32_t denied;
    uint32_t denied_bytes;
    uint32_t max_obj;
    uint32_t max_bytes;
    uint32_t min_bytes;
    char name[KR_HEAP_NAME_SIZE];
    uint64_t null_frees;
    uint64_t bad_magic;
    uint64_t bad_redzone;
    uint64_t wrong_heap;
    kr_spinlock_t lock;
    void *platform_heap;
    kr_heap_block_t *blocks;      // newest first
};

constexpr kr_heap_t *KR_HEAP_NULL = nullptr;

// The library's own heap "infra", created by kr_heap_init.
extern kr_heap_t *kr_infra_heap;

// ---- Records that cross to the data path and the tools (little-endian) ----

// Heap statistics record: eleven u64 counters, then the 16-byte name.
constexpr size_t KR_HEAP_STATS_SIZE = 104;
constexpr size_t KR_HEAP_STATS_NAME_OFF = 88;

// Heap dump record: u32 count, three u32 the heap usage report fills itself,
// then 25 entries.
constexpr size_t KR_HEAP_DUMP_HDR_SIZE = 16;
constexpr size_t KR_HEAP_DUMP_ENTRY_SIZE = 348;
constexpr size_t KR_HEAP_DUMP_REC_SIZE = KR_HEAP_DUMP_HDR_SIZE + KR_HEAP_DUMP_BATCH * KR_HEAP_DUMP_ENTRY_SIZE;
// Offsets inside one dump entry.
constexpr size_t KR_HEAP_DUMP_E_SIZE = 0;
constexpr size_t KR_HEAP_DUMP_E_LINE = 4;
constexpr size_t KR_HEAP_DUMP_E_PC = 8;
constexpr size_t KR_HEAP_DUMP_E_SYM3 = 72;
constexpr size_t KR_HEAP_DUMP_E_SYM4 = 200;
constexpr size_t KR_HEAP_DUMP_E_HEAP = 328;
constexpr size_t KR_HEAP_DUMP_SYM_SIZE = 128;

static_assert(KR_HEAP_STATS_NAME_OFF + KR_HEAP_NAME_SIZE == KR_HEAP_STATS_SIZE);
static_assert(KR_HEAP_DUMP_E_HEAP + KR_HEAP_NAME_SIZE + 4 == KR_HEAP_DUMP_ENTRY_SIZE);
static_assert(KR_HEAP_DUMP_REC_SIZE == 8716);

// ---- Life of the heap layer -----------------------------------------------

// Creates "infra" into kr_infra_heap. Runs first among the library's
// initialisations; heaps made before it (the agent heap) are kept. Returns 0,
// or -1 when "infra" cannot be created (also when it exists already).
int kr_heap_init(void);

// Destroys "infra" with force, then reports the heaps left. Without force they
// are kept and -1 is returned; with force they are released (their blocks
// too) and 0 is returned.
int kr_heap_exit(int force);

// ---- Heaps ----------------------------------------------------------------

// Creates a heap named 'name' (at most 15 characters) that grants at most
// max_bytes - 1 bytes in total. Returns the heap, or null on a bad argument, a
// platform failure or a name already in use.
kr_heap_t *kr_heap_create(const char *name, uint32_t min_bytes, uint32_t max_bytes);

// Destroys 'heap'. With live blocks and force 0 it returns -1 and leaves the
// heap as it was; with force the live blocks are reported and released. The
// caller must not use the heap (or its blocks) once this returns 0.
int kr_heap_destroy(kr_heap_t *heap, int force);

// Allocates 'size' bytes from 'heap', recording the caller's function name and
// source line (and, in the agent build, the call stack while
// KR_HEAP_RECORD_STACKS is set in kr_debug_print_krheap). Returns the data
// address, or null when the limit is reached or the platform heap is
// exhausted (counted in denied and denied_bytes). Callers use kr_heap_alloc.
void *kr_heap_alloc_internal(kr_heap_t *heap, uint32_t size, const char *caller_pc, uint32_t caller_line);

#define kr_heap_alloc(heap, size) kr_heap_alloc_internal((heap), (size), __func__, __LINE__)

// As kr_heap_alloc through the platform's waiting allocation; records no caller.
void *kr_heap_alloc_wait(kr_heap_t *heap, uint32_t size);

// Frees a block of 'heap'. A null pointer, a damaged block or a block of
// another heap is counted in 'heap' and reported, and the block is kept.
void kr_heap_free(kr_heap_t *heap, void *ptr);

// The checks of kr_heap_free without freeing and without the heap lock: the
// caller must own the block. Returns 0 when the block is sound, 1 otherwise.
int kr_heap_pointer_check(kr_heap_t *heap, void *ptr);

// Finds the heap named 'name' (at most 16 bytes compared). Returns it or null.
kr_heap_t *kr_heap_find(const char *name);

// Returns the first heap for null, else the heap after 'heap'; null when
// 'heap' is the last or not in the list.
kr_heap_t *kr_heap_find_next(kr_heap_t *heap);

// Prints every heap, newest first, to the agent's log file.
void kr_heap_list_heaps(void);

// Fills the next batch of at most 25 live blocks of 'heap' into 'rec'
// (KR_HEAP_DUMP_REC_SIZE bytes). A count above 24 in 'rec' continues the
// previous batch from the process-wide cursor; any other count starts at the
// newest block. The count written back is the number of entries filled; below
// 25 the heap is done. One dump at a time per process: a continued batch on a
// heap other than the one the cursor walks gives 0 entries.
void kr_dump_heap_info(kr_heap_t *heap, uint8_t *rec);

// Writes the heap statistics record of 'heap' into 'rec' (KR_HEAP_STATS_SIZE
// bytes), name included.
void kr_heap_fill_stats(kr_heap_t *heap, uint8_t *rec);

// The heap statistics operation: reads the previous heap's name from 'rec'
// (empty for the first), fills the record for the heap after it. Returns 0, 2
// when 'rec' is null, 3 when there is no further heap. Holds the list lock
// throughout, so the heap cannot vanish while it is read.
int kr_heap_stats_next(uint8_t *rec);

// Internal, under the heap list lock: the search by name.
kr_heap_t *kr_heap_find_internal(const char *name);
// Internal: releases a heap already taken out of the heap list, with its blocks.
void kr_heap_destroy_internal(kr_heap_t *heap);

// ---- The agent's shared heap ----------------------------------------------

// Null before kr_agent_heap_init and after kr_agent_heap_exit. The TLV engine
// allocates its buffers and records from it.
extern kr_heap_t *kr_agent_heap;

// Creates "agent" (initial 102400, limit 1024000 bytes). Prints "Failed heap
// init" and returns -1 on failure (the agent then exits), else 0.
int kr_agent_heap_init(void);

// Destroys the agent heap with force. Returns 0, or -1 when there is none.
int kr_agent_heap_exit(void);
