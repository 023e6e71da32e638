// The packet capture log: frames recorded at chosen capture points into a
// ring of fixed-size entries (the frame's first bytes and what its packet
// context says of it), framed by marker words so that it can be found in a
// memory image; its control and the reading of its entries by the capture
// tool (KR_DATAPATH builds).
//
// Writers on any processor claim and fill their slot under a short spinlock
// of the ring (an entry is at most the capture size + 194 bytes), so that a
// slow writer is never lapped into sharing its slot. The steering functions
// that rebuild or empty the ring (capture size, buffer size, clear, exit)
// suspend it first and wait until no writer is left inside. The steering
// functions and the readers hold the log's control lock (never the writers),
// so that a read never meets a resize, a rebuild or a restart.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "krcbuf.h"

// Trace lines (0x10) and errors (0x1) of the capture log.
extern uint32_t kr_debug_print_krpktlog;

constexpr uint64_t KR_PKTLOG_HEAD_MARKER = 0xC73F39A5C51DD4CDull;
constexpr uint64_t KR_PKTLOG_TAIL_MARKER = 0x2175273695649A70ull;
constexpr uint64_t KR_PKTLOG_BUF_HEAD_MARKER = 0xF00DBA77F3375510ull;
constexpr uint64_t KR_PKTLOG_BUF_TAIL_MARKER = 0x1976D00DCA457791ull;

constexpr uint32_t KR_PKTLOG_CAPTURE_SIZE = 88;          // at start
constexpr uint32_t KR_PKTLOG_RING_SIZE = 0x400000;       // bytes of slots at start; the smallest to grow to
constexpr uint32_t KR_PKTLOG_BUFFER_SIZE = KR_PKTLOG_RING_SIZE + 16;   // with the two markers
constexpr uint32_t KR_PKTLOG_HEAP_SIZE = 0x2400010;      // the heap "dravik_pktlog"
// The largest capture size: a whole frame of the largest length a packet
// context holds. Bounded so that an entry always fits its slot.
constexpr uint32_t KR_PKTLOG_MAX_CAPTURE_SIZE = 65535;

// An entry: a 194-byte header, then the frame bytes.
constexpr uint32_t KR_PKTLOG_ENTRY_HEADER = 194;
constexpr uint32_t KR_PKTLOG_ENTRY_EXTRA = 200;          // entry size = capture size + 200
constexpr uint32_t KR_PKTLOG_HDR_DATA_SIZE = 32;
constexpr uint32_t KR_PKTLOG_DEBUG_MSG_SIZE = 64;

// The control record (128 bytes, as it lies in a memory image).
struct kr_pktlog_t {
    uint64_t head_marker;
    std::atomic<uint32_t> initialised;
    std::atomic<uint32_t> print;          // text switch: recorded packets are also printed to the log ring
    std::atomic<uint32_t> capture_size;   // frame bytes kept per entry
    uint16_t version[2];                  // 1 and 1
    kr_cbuf_t ring;                       // "packet log"
    uint64_t tail_marker;
    uint8_t *storage;                     // buffer + 8
};
static_assert(offsetof(kr_pktlog_t, initialised) == 8 && offsetof(kr_pktlog_t, print) == 12 &&
                  offsetof(kr_pktlog_t, capture_size) == 16 && offsetof(kr_pktlog_t, ring) == 24 &&
                  offsetof(kr_pktlog_t, tail_marker) == 112 && offsetof(kr_pktlog_t, storage) == 120 &&
                  sizeof(kr_pktlog_t) == 128,
              "capture log control record layout");

extern kr_pktlog_t kr_pktlog;

// ---- Entry layout (offsets from the entry's start; little-endian words) ---------------------

enum : uint32_t {
    KR_PLE_SEC = 0,
    KR_PLE_USEC = 4,
    KR_PLE_CPU = 16,            // u16
    KR_PLE_SUBTYPE = 18,        // u16, 1 from the packet printing
    KR_PLE_TYPE = 20,           // u32, 2 from the packet printing
    KR_PLE_LENGTH = 24,
    KR_PLE_CAPTURED = 28,
    KR_PLE_BUFLEN = 32,
    KR_PLE_MAPPED = 36,
    KR_PLE_HDR_DATA = 40,       // 32 bytes
    KR_PLE_ORIG_SRC_LTL = 72,
    KR_PLE_SRC_LTL = 76,
    KR_PLE_PC_LTL = 80,
    KR_PLE_DEST_LTL = 84,
    KR_PLE_DEST_SEC_VLAN = 88,  // u16
    KR_PLE_BD = 90,             // u16
    KR_PLE_VLAN_SEG = 92,
    KR_PLE_OLD_INGRESS = 96,    // u16
    KR_PLE_COS = 98,            // u8
    KR_PLE_SMAC = 100,
    KR_PLE_DMAC = 106,
    KR_PLE_ETHERTYPE = 112,     // u16
    KR_PLE_POINT = 114,         // u16
    KR_PLE_FLAGS = 116,         // u16
    KR_PLE_PRINT_FLAGS = 118,   // u16
    KR_PLE_IP_SA = 120,         // the address as a number (host order)
    KR_PLE_IP_DA = 124,
    KR_PLE_IP_PROTO = 128,      // u8
    KR_PLE_RX_TYPE = 129,       // u8
    KR_PLE_DEBUG_MSG = 130,     // 64 bytes
    KR_PLE_FRAME = 194,
};
static_assert(KR_PLE_FRAME == KR_PKTLOG_ENTRY_HEADER);

// ---- Life and control ----------------------------------------------------------------------------

// Writes the buffer's markers (at buffer and buffer + size + 8) and records
// buffer + 8 as the ring storage and 'size' as the buffer size; a null
// buffer forgets both.
void kr_pktlog_set_buffer_ptr(void *buffer, uint32_t size);
// Overwrites both markers of 'buffer' (size + 16 bytes) with 0.
void kr_pktlog_clear_magic_nos(void *buffer, uint32_t size);

// Makes the ring over the recorded storage with entries of capture size +
// 200 bytes and starts it with no stop count, once (0 when already made). -1
// (not initialised) without storage, for a capture size above the bound, or
// when the ring cannot be made.
int kr_pktlog_init(uint32_t capture_size, uint32_t buffer_size);
// Marks the ring not initialised once no writer is inside; 'force' is
// ignored. 0.
int kr_pktlog_exit(int force);

void kr_pktlog_start(uint32_t count);       // 0 or all ones: no stop; else stop after count + 1 more
int kr_pktlog_stop_after(uint32_t count);   // 1 when running (stop marked), else 0
int kr_pktlog_suspend(void);                // 1 when it was running, else 0
void kr_pktlog_resume(void);
void kr_pktlog_clear(void);                 // forgets entries and counters; state and stop mark stay
void kr_pktlog_dump(void);                  // does nothing
// Makes the ring anew with another capture size and starts it. 0; -1 for a
// size above the bound (nothing changed) or when the ring cannot be made
// with it (the ring is made again with the old size, and runs).
int kr_pktlog_set_capture_size(uint32_t capture_size);
// Gives the ring a buffer of 'size' bytes (rounded up to a power of two):
// the same buffer when not larger, else a new one of at least 4 MiB from the
// capture heap, halved while it cannot be had. The new size, or -1 with the
// old buffer and its entries kept and the ring suspended.
int64_t kr_pktlog_set_buf_size(uint64_t size);

// ---- Reading -------------------------------------------------------------------------------------

// Calls 'copy' with the entry after '*cursor' (advanced to it) while the ring
// is stopped, under the control lock once no writer is left inside: 0; 1
// while the ring runs; 4 when it is not made or holds nothing new.
int kr_pktlog_read_next(uint64_t *cursor, void (*copy)(const uint8_t *entry, void *arg), void *arg);

// The ring's counters and capture size, read under the control lock.
struct kr_pktlog_info_t {
    uint32_t entries, capture_size, running;
    uint64_t written, wrap_base, overflows, suspended_drops, stop_at;
};
void kr_pktlog_read_info(kr_pktlog_info_t *info);

// ---- Recording -----------------------------------------------------------------------------------

struct kr_packet_ctx_t;
// Records one entry: 'type' and 'subtype' (2 and 1 from the packet
// printing), at most the capture size of 'captured' frame bytes, the
// packet's first-buffer and mapped lengths, the capture point, the print
// flags, 32 bytes of the caller's data (or null), what the context says of
// the frame and 63 characters of 'debug_msg' (or null). Any processor.
void kr_pktlog_print(uint32_t type, uint16_t subtype, uint32_t captured, uint32_t buflen, uint32_t mapped,
                     uint16_t point, uint8_t print_flags, const uint8_t *hdr_data, kr_packet_ctx_t *ctx,
                     const uint8_t *frame, const char *debug_msg);
