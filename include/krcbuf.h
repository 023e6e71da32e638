// Circular buffers: fixed-size entries recorded into a caller-supplied block,
// the oldest overwritten when full, read by any number of readers with
// cursors of their own. Entries are numbered by a 64-bit write count, so a
// reader can tell whether the entry it wants still exists.
//
// Locking: none. The header's counters are relaxed atomics so that readers may
// run beside the writer; a ring with several writers must serialise them (the
// writer's steps are not one atomic claim). A reader may see an entry that the
// writer is overwriting at that moment; the sequence numbers tell it only
// whether the slot was already reused when it looked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr uint32_t KR_CBUF_NAME_SIZE = 16;
constexpr uint32_t KR_CBUF_MIN_ELEMENT_SIZE = 4;
constexpr uint32_t KR_CBUF_MIN_BUFFER_SIZE = 8192;
constexpr uint32_t KR_CBUF_MAX_BUFFER_SIZE = 67108864;   // 64 MiB
constexpr uint32_t KR_CBUF_SLOT_HEADER_SIZE = 8;
constexpr uint64_t KR_CBUF_NO_STOP = ~0ULL;          // stop_at: never
constexpr uint64_t KR_CBUF_CURSOR_START = ~0ULL;     // a reader that has read nothing

// The buffer header. The caller owns it and the memory block. Field order and
// widths are the same in every build; the block's address takes 64 bits.
struct kr_cbuf_t {
    uint32_t total_elements;   // number of slots
    uint32_t element_size;     // bytes of caller data per entry
    uint32_t entry_size;       // bytes per slot: 8-byte slot header + data, 4-aligned
    uint32_t buffer_size;      // bytes of the memory block
    char name[KR_CBUF_NAME_SIZE];
    uint8_t *buffer;
    std::atomic<uint32_t> running;          // 1 while entries are recorded
    std::atomic<uint32_t> write_index;      // slot of the next entry
    std::atomic<uint64_t> write_count;      // entries written; the newest is write_count - 1
    std::atomic<uint64_t> wrap_base;        // number of the entry in slot 0 of this lap
    std::atomic<uint64_t> overflows;        // entries lost to an out-of-range write index
    std::atomic<uint64_t> suspended_drops;  // entries offered while not running
    std::atomic<uint64_t> stop_at;          // recording stops once write_count passes it
};
static_assert(sizeof(void *) == 8, "the header keeps the block address in 64 bits");
static_assert(offsetof(kr_cbuf_t, buffer) == 32 && offsetof(kr_cbuf_t, running) == 40 &&
                  offsetof(kr_cbuf_t, write_count) == 48 && sizeof(kr_cbuf_t) == 88,
              "circular-buffer header layout");

// Debug word of the circular buffers (no row in the debug-control table).
extern uint32_t kr_debug_print_krcbuf;

// Bytes of block needed for 'count' entries of 'element_size' bytes: count
// times the slot size (12 for sizes below 4, else 8 + the size rounded up to a
// multiple of 4). Saturates at UINT32_MAX instead of wrapping.
uint32_t kr_cbuf_size_needed(uint32_t count, uint32_t element_size);

// Sets up 'cbuf' over 'buffer' (buffer_size bytes, 8 KiB to 64 MiB) for
// entries of element_size bytes (at least 4); 'name' has at most 15
// characters. The slot count is what fits, lowered to max_entries when that is
// not 0. The buffer is created stopped (see kr_cbuf_start). Returns 0, or -1
// after an assertion report with the header untouched.
int kr_cbuf_create(kr_cbuf_t *cbuf, const char *name, uint32_t max_entries, uint32_t element_size,
                   void *buffer, uint32_t buffer_size);

// Does nothing (the caller owns header and block); 0, or -1 for a null buffer.
int kr_cbuf_destroy(kr_cbuf_t *cbuf);

// Starts recording. n = 0: no stop mark; else recording stops after n + 1
// more entries (stop_at = write_count + n, passed by the (n + 1)th).
void kr_cbuf_start(kr_cbuf_t *cbuf, uint64_t n);

// When running, sets the stop mark n entries ahead and returns 1; otherwise
// changes nothing and returns 0. -1 for a null buffer.
int kr_cbuf_stop_after(kr_cbuf_t *cbuf, uint64_t n);

// Stops recording. Returns 1 when it was running, 0 when not, -1 for null.
int kr_cbuf_suspend(kr_cbuf_t *cbuf);

// Records again (the stop mark stays).
void kr_cbuf_resume(kr_cbuf_t *cbuf);

// Forgets every entry and counter (the stop mark stays); the buffer runs
// afterwards only if it ran before.
void kr_cbuf_clear(kr_cbuf_t *cbuf);

// The writer's append rule, shared by every recording facility. Returns where
// the caller writes the entry's element_size bytes (the slot's 8-byte header,
// already cleared, lies just before), or null when nothing is to be written:
// not running (counted in suspended_drops) or write index out of range
// (counted in overflows). The write that takes write_count past stop_at still
// returns its slot and clears running. One writer at a time.
uint8_t *kr_cbuf_next_slot(kr_cbuf_t *cbuf);

// The slot (its 8-byte header first) of the entry after '*cursor', advancing
// the cursor to that entry's number. Null when there is nothing new, or when
// the reader has been overtaken (cursor left as it was; the reader starts
// again with KR_CBUF_CURSOR_START). A cursor of KR_CBUF_CURSOR_START takes the
// oldest entry offered.
uint8_t *kr_cbuf_get_next_entry_ptr(kr_cbuf_t *cbuf, uint64_t *cursor);

// As kr_cbuf_get_next_entry_ptr, then copies element_size + 8 bytes (slot
// header and entry) to 'dest'. Returns 0, or -1 when there is no entry.
int kr_cbuf_get_next_entry(kr_cbuf_t *cbuf, uint64_t *cursor, void *dest);

// Bulk reading is not offered: does nothing and returns 0.
int kr_cbuf_get_multiple_entries(kr_cbuf_t *cbuf, uint64_t *cursor, void *dest, uint32_t max);

// Module start and stop: nothing to do; both return 0.
int kr_cbuf_init(void);
int kr_cbuf_exit(int force);
