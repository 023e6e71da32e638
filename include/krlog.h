// The log statement used by all shared code. Each build supplies kr_log_emit:
// the agent formats a log entry, forwards it to the data path and may print it
// to its log file; the data path appends to its log ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "krdebug.h"

// Module numbers carried in log entries.
enum : uint32_t {
    KR_LOG_MOD_CONTROL = 0,   // the log's own control messages
    KR_LOG_MOD_DEFAULT = 1,   // ordinary messages
    KR_LOG_MOD_DUMP = 2,      // dump routines
};

// Emits one message at 'level' without testing any debug word.
void kr_log_emit(uint32_t module, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The log statement: runs only when 'word' has the 'level' bit.
#define KR_LOG(word, level, ...)                                            \
    do {                                                                    \
        if (((word) & (level)) != 0) kr_log_emit(KR_LOG_MOD_DEFAULT, (level), __VA_ARGS__); \
    } while (0)

// ---- Log entries -----------------------------------------------------------

constexpr uint32_t KR_LOG_ENTRY_SIZE = 144;   // on the wire to the data path
constexpr uint32_t KR_LOG_TEXT_SIZE = 128;    // text with its NUL

// One message. On the wire (little-endian, in this order): u32 sec, u32 usec,
// u16 cpu, u16 level, u32 module, char text[128].
struct kr_log_entry_t {
    uint32_t sec;
    uint32_t usec;
    uint16_t cpu;      // always 0 in the agent
    uint16_t level;    // one level bit
    uint32_t module;   // KR_LOG_MOD_*
    char text[KR_LOG_TEXT_SIZE];   // NUL-terminated, cut at 127 characters
};

// Write and read the 144-byte wire form; the text is cut at 127 characters and
// NUL-filled.
void kr_log_entry_encode(const kr_log_entry_t *entry, uint8_t out[KR_LOG_ENTRY_SIZE]);
void kr_log_entry_decode(const uint8_t in[KR_LOG_ENTRY_SIZE], kr_log_entry_t *entry);

// ---- Records of the log's read and control operations ------------------------
// The same little-endian layouts as the data path's log operations. The
// functions below take and fill them as bytes; these types and their encoders
// are for the code that builds or reads them.

constexpr uint32_t KR_LOG_INFO_SIZE = 48;
constexpr uint32_t KR_LOG_ENTRY_REC_SIZE = 152;
constexpr uint32_t KR_LOG_MODULE_REC_SIZE = 48;
constexpr uint32_t KR_LOG_CMD_ARG_SIZE = 8;       // u64 count, in and out
constexpr uint32_t KR_LOG_MODULE_NAME_SIZE = 32;
constexpr uint32_t KR_LOG_MODULE_NAME_OFFSET = 16;
constexpr uint32_t KR_LOG_MODULE_DEFAULT_LEVELS = 135;

// Log information: the ring header's values.
struct kr_log_info_t {
    uint32_t total_elements;
    uint32_t running;
    uint64_t write_count;
    uint64_t wrap_base;
    uint64_t overflows;
    uint64_t suspended_drops;
    uint64_t stop_at;
};

// Log entry as read: u32 sec, u32 usec, u64 cursor, u32 module, u16 level,
// u16 cpu, char text[128].
struct kr_log_entry_rec_t {
    uint32_t sec;
    uint32_t usec;
    uint64_t cursor;   // in: the reader's cursor; out: the entry's number
    uint32_t module;
    uint16_t level;
    uint16_t cpu;
    char text[KR_LOG_TEXT_SIZE];
};

// Log module: u32 index, u32 available, u32 current, u32 default, char name[32].
struct kr_log_module_rec_t {
    uint32_t index;
    uint32_t available;
    uint32_t current;
    uint32_t default_levels;
    char name[KR_LOG_MODULE_NAME_SIZE];
};

void kr_log_info_encode(const kr_log_info_t *info, uint8_t out[KR_LOG_INFO_SIZE]);
void kr_log_info_decode(const uint8_t in[KR_LOG_INFO_SIZE], kr_log_info_t *info);
void kr_log_entry_rec_encode(const kr_log_entry_rec_t *rec, uint8_t out[KR_LOG_ENTRY_REC_SIZE]);
void kr_log_entry_rec_decode(const uint8_t in[KR_LOG_ENTRY_REC_SIZE], kr_log_entry_rec_t *rec);
void kr_log_module_rec_encode(const kr_log_module_rec_t *rec, uint8_t out[KR_LOG_MODULE_REC_SIZE]);
void kr_log_module_rec_decode(const uint8_t in[KR_LOG_MODULE_REC_SIZE], kr_log_module_rec_t *rec);

#ifndef KR_DATAPATH
// ---- The agent's and the tools' log -----------------------------------------

#include "krcbuf.h"

// Debug word of the log (no row in the debug-control table).
extern uint32_t kr_debug_print_krlog;

// When set, log lines are also printed, with the time prefix, to the log
// output (the agent's standard output, which its start-up points at its log
// file). 0 at start.
extern uint32_t kr_debug_log_file;

// Set by the tools: the log statement only prints (always, with the time
// prefix) and forwards nothing. 0 at start.
extern uint32_t kr_log_print_only;

// Once the agent's log file (an output set with kr_log_set_output) passes this
// many bytes after a line, it is rewound to its start; standard output, where
// the tools print, never is. Default 10,485,760 (10 MiB).
extern long kr_log_rewind_bytes;
constexpr long KR_LOG_REWIND_BYTES_DEFAULT = 10485760;

// Where log lines are printed: the agent's log file (rewound past
// kr_log_rewind_bytes; the agent passes stdout once it points it at the file),
// or, when null, standard output, which is never rewound.
void kr_log_set_output(FILE *out);

// Writes the time prefix "%s.%06d: " (ctime's month to seconds, then the
// microseconds) into 'buf'; returns its length (it needs 24 bytes).
int kr_log_time_prefix(char *buf, size_t size);

// Prints the time prefix and the formatted text to the log output, whatever
// the switches, then applies the rewind rule.
void kr_log_file_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The form of the log statement for dump and show code: prints to the log
// output when kr_debug_log_file is set, and forwards to the data path only
// when it is not.
void kr_log_emit_show(uint32_t module, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#define KR_LOG_SHOW(word, module, level, ...)                               \
    do {                                                                    \
        if (((word) & (level)) != 0) kr_log_emit_show((module), (level), __VA_ARGS__); \
    } while (0)

// The log ring object: markers around the ring and the block it lives in.
struct kr_log_t {
    uint32_t marker1;   // 0xEF442AD8
    uint32_t marker2;   // 0x9007BB41
    uint32_t enabled;
    uint32_t version;   // 0x00010001
    kr_cbuf_t ring;
    uint32_t marker3;   // 0xA62E9A31
    uint32_t marker4;   // 0x4A55F7F8
    uint8_t *block;
};

constexpr uint32_t KR_LOG_BLOCK_SIZE = 1048576;

extern kr_log_t kr_log;
extern kr_log_entry_t dpa_log_entry;   // the entry kr_log_print fills

// When the ring is enabled, fills dpa_log_entry (time now, cpu 0, the text
// cut at 127 characters) and returns it; otherwise returns null. Does not
// append to the ring. The entry is shared: callers serialise.
kr_log_entry_t *kr_log_print(uint32_t module, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Forwards 'entry' to the data path's log (operation 502, copy in, 144 bytes);
// with a null entry builds one of its own from the format. Returns the
// status of the call.
int kr_log_print_to_dp(kr_log_entry_t *entry, uint32_t module, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The forwarding call, the data-path call channel unless a test replaces it.
typedef int (*kr_log_forward_fn_t)(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer,
                                   uint32_t size, uint32_t *count);
extern kr_log_forward_fn_t kr_log_forward;
constexpr uint32_t KR_LOG_OP_ADD_ENTRY = 502;

// Appends a copy of 'entry' to the agent's ring. Returns 0, or -1 when the
// ring is not enabled, not running (counted as dropped) or out of slots. The
// log statement appends every message this way while the ring is enabled;
// the agent's start-up leaves it disabled.
int kr_log_ring_append(const kr_log_entry_t *entry);

// Records the ring's memory block (KR_LOG_BLOCK_SIZE bytes, owned by the caller).
void kr_log_set_buffer_ptr(void *block);

// Creates and starts the ring over the recorded block. 0 (also when already
// enabled), or -1 after printing the failure line.
int kr_log_init(void);
int kr_log_exit(void);   // disables the ring; 0

// Ring control. Each logs its control line into the ring (module 0, level 0).
void kr_log_start(uint32_t n);      // n = 0: no stop; else stop after n + 1 more
int kr_log_stop_after(uint32_t n);  // 1 when running (and marked), else 0
int kr_log_suspend(void);           // 1 when it was running, else 0
void kr_log_resume(void);
int kr_log_suspend_noprint(void);
void kr_log_resume_noprint(void);
void kr_log_clear(void);
void kr_log_dump(void);             // does nothing

// The log command: 1 start, 2 suspend or stop after, 3 resume, 4 clear,
// 5 suspend without line, 6 resume without line. 'arg' is the 8-byte count or
// null; command 2 writes its result back into it. 0, or 2 for another command.
int kr_set_log(uint32_t command, uint8_t *arg);

// Fills the 48-byte log information record. 0, or 2 for a null record.
int kr_get_log_info(uint32_t ident, uint8_t *record);

// Bulk reading is not offered: 2.
int kr_get_log_entries(uint32_t ident, void *buffer, uint32_t *count);

// Fills the 152-byte record with the entry after its cursor and advances the
// cursor. 0, 2 for a null record, 4 when there is no further entry.
int kr_get_log_entry(uint32_t ident, uint8_t *record);

// Log modules are the rows of krdebug_control_pekdpa, 48-byte records.
// kr_get_log_module: the row after the record's index (all ones: row 0).
// kr_find_log_module: the first row named as the record's name; an unknown
// name leaves the record alone. kr_set_log_module: stores the 4-byte levels
// into the word of the row at 'index' (row 0 only into its own word).
// Each returns 0, 2 for a null record and 4 past the end of the table.
int kr_get_log_module(uint32_t ident, uint8_t *record);
int kr_find_log_module(uint32_t ident, uint8_t *record);
int kr_set_log_module(uint32_t index, uint8_t *levels);
#endif
