// The data path's kernel log ring, the host-log echo of its lines and the
// module's debug-control table (KR_DATAPATH builds).
//
// Every log line of the module is one 144-byte entry (kr_log_entry_t, krlog.h)
// in a ring of 152-byte slots inside a 4 MiB buffer framed by marker words.
// Writers on any processor each claim a slot of their own under a short
// spinlock of the ring; formatting happens outside it. Readers (the device's
// operations) walk the ring with 64-bit cursors and are told when the writer
// has overtaken them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "krcbuf.h"
#include "krdebug.h"
#include "krlog.h"
#include "vmkapi.h"

constexpr uint64_t KR_KLOG_HEAD_MARKER = 0x9007BB41EF442AD8ull;
constexpr uint64_t KR_KLOG_TAIL_MARKER = 0x4A55F7F8A62E9A31ull;
constexpr uint64_t KR_KLOG_BUF_HEAD_MARKER = 0x9BADC75E101055FFull;
constexpr uint64_t KR_KLOG_BUF_TAIL_MARKER = 0x05071218C8440708ull;
constexpr uint32_t KR_KLOG_RING_SIZE = 0x400000;           // bytes of slots
constexpr uint32_t KR_KLOG_BUFFER_SIZE = KR_KLOG_RING_SIZE + 16;   // with the two markers
constexpr uint32_t KR_KLOG_SLOT_SIZE = KR_LOG_ENTRY_SIZE + KR_CBUF_SLOT_HEADER_SIZE;
constexpr uint32_t KR_KLOG_SLOTS = KR_KLOG_RING_SIZE / KR_KLOG_SLOT_SIZE;   // 27594
constexpr uint32_t KR_LOG_MOD_AGENT = 99;   // module of the entries the agent adds

// The ring's control record (120 bytes, as it lies in a memory image).
struct kr_klog_t {
    uint64_t head_marker;
    uint32_t initialised;
    uint16_t version[2];   // 1 and 1
    kr_cbuf_t ring;
    uint64_t tail_marker;
    uint8_t *storage;      // buffer + 8
};
static_assert(offsetof(kr_klog_t, initialised) == 8 && offsetof(kr_klog_t, ring) == 16 &&
                  offsetof(kr_klog_t, tail_marker) == 104 && offsetof(kr_klog_t, storage) == 112 &&
                  sizeof(kr_klog_t) == 120,
              "log control record layout");

extern kr_klog_t kr_log;

// ---- Writing -----------------------------------------------------------------------

// The slot claim of the data path's rings (this one and the capture log):
// the entries written counted, the write position advanced and wrapped, a
// position beyond the ring counted as refused, the slot header zeroed, and
// the ring stopped once entries written reaches the stop-at count (that
// entry is still written). Where the caller writes the entry, or null when
// nothing is to be written (a stopped ring counts the drop). The caller
// serialises the claims of one ring.
uint8_t *kr_log_ring_claim_slot(kr_cbuf_t *ring);

// Writes one entry: time of day, processor, 'level', 'module' and the text cut
// at 127 characters. Returns the entry, or null when nothing was written (ring
// not initialised, not running, or no slot). Any processor, any context.
kr_log_entry_t *kr_log_print(uint32_t module, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
kr_log_entry_t *kr_log_vprint(uint32_t module, uint32_t level, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

// ---- Life and control ------------------------------------------------------------------

// Writes the buffer's two markers and records buffer + 8 as the ring storage.
// 'buffer' holds size + 16 bytes (the standard size is KR_KLOG_RING_SIZE).
void kr_log_set_buffer_ptr(void *buffer, uint32_t size);

// Makes and starts the ring over the recorded storage, once. 0 (also when
// already made), or -1 after "Failed to initialize log" to the host log.
int kr_log_init(void);
// Marks the ring not initialised; 'force' is ignored. 0.
int kr_log_exit(int force);

// Control. Each but the noprint pair writes its control line (module 0,
// level 0) into the ring itself.
void kr_log_start(uint32_t count);       // 0 or all ones: no stop; else stop after count + 1 more
int kr_log_stop_after(uint32_t count);   // 1 when running (stop marked), else 0
int kr_log_suspend(void);                // 1 when it was running, else 0
void kr_log_resume(void);
int kr_log_suspend_noprint(void);
void kr_log_resume_noprint(void);
void kr_log_clear(void);                 // forgets entries and counters; state and stop mark stay
void kr_log_dump(void);                  // does nothing

// ---- Host-log echo ---------------------------------------------------------------------------

// The echo window, shared with stun and (through the log registration record)
// with plessor and rq9v: start second, its microseconds, lines of the window.
extern uint32_t log_ts_sec;
extern uint32_t log_ts_usec;
extern uint32_t log_count_in_interval;
// The module's host log "dravik"; lines go to the module's host log without a
// name while it is not registered.
extern vmk_LogComponent dravik_log_handle;

// Echoes a line the ring took to the host log (urgency 1, one more "\n"), under
// the shared window: at most 26 lines per window; trace lines never.
void kr_log_echo_v(uint32_t level, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// ---- Debug-control table ------------------------------------------------------------------------

constexpr uint32_t KRDEBUG_DRAVIK_SLOTS = 117;   // with the empty one that ends it
constexpr uint32_t KRDEBUG_DRAVIK_BUILT = 106;   // entries filled when the module is built
constexpr uint32_t KRDEBUG_DRAVIK_MASK = 0xdf;

extern krdebug_entry_t krdebug_control_dravik[KRDEBUG_DRAVIK_SLOTS];
// Debug word of the table's "all" entry.
extern uint32_t kr_debug_print_all;

// Copies 'entry' into the first empty slot of the table. 0, or -1 for a null
// entry or when only the ending slot is left. Load and unload context.
int krdebug_add_entry(const krdebug_entry_t *entry);

// ---- Data-path operations (little-endian records, krlog.h layouts) ----------------------------
// Results: 0 success, 2 bad argument, 4 nothing there.

int kr_get_log_info(uint32_t ident, uint8_t *record);      // 233, 48-byte record out
int kr_get_log_entry(uint32_t ident, uint8_t *record);     // 234, 152-byte record in/out
int kr_get_log_entries(uint32_t ident, void *buffer, uint32_t *count);   // 235, always 2
// 236: 'arg' is the 8-byte count or null; command 2 writes its result back.
int kr_set_log(uint32_t command, uint8_t *arg);
int kr_get_log_module(uint32_t ident, uint8_t *record);    // 311, 48-byte record in/out
int kr_find_log_module(uint32_t ident, uint8_t *record);   // 312
int kr_set_log_module(uint32_t index, uint8_t *levels);    // 313, 4-byte word in
// 502: stores the agent's 144-byte entry with module 99. 0, or -1 when the ring
// is not initialised, not running or out of slots.
int kr_add_log_entry(uint32_t ident, uint8_t *entry);
