// The data path's side of the call channel: the device "dravik", the
// dispatcher that serves one call record, and the operation table.
//
// The dispatcher keeps no state between calls and takes no lock; calls from
// several processes run at the same time, each handler taking the locks of the
// data it touches. Buffers of up to 64 bytes live on the dispatcher's stack,
// longer ones come from the data-path heap for the length of one call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "krdpa_indirect.h"
#include "vmkapi.h"

// Log classes of the dispatcher: 0x80 its internal errors, 0x10 everything
// else and the record dump.
extern uint32_t kr_debug_print_krdp_indirect;

// ---- Handlers ------------------------------------------------------------------------

// Every handler is called through this one form: the record's ident, buffer 1
// and the third argument, which is the count word (counted and plain calls)
// or buffer 2 (two-buffer calls). Unused arguments are null.
typedef uint32_t (*kr_dpa_handler_t)(uint32_t ident, void *buf1, void *arg3);

// What a handler takes besides ident.
enum : uint32_t {
    KR_DPA_TAKES_BUF1 = 0x1,    // buffer 1
    KR_DPA_TAKES_COUNT = 0x2,   // the count word (a u32 *)
    KR_DPA_TAKES_BUF2 = 0x4,    // buffer 2
};

// The bytes of the caller's buffers that a handler reads or writes, so that
// the dispatcher can refuse a call whose buffers are shorter: buffer 1 needs
// rec1 + elements1 x elem1 bytes (elem1 is 0 unless the operation keeps a
// counted part in buffer 1), buffer 2 needs rec2 bytes. A handler whose
// record is optional takes a buffer 1 of length 0 as null.
struct kr_dpa_sizes_t {
    uint32_t rec1;
    uint32_t elem1;
    uint32_t rec2;
    bool known;       // false: a number without an operation, whose records nobody gave
    bool optional1;   // buffer 1 holds the record or nothing at all
};

constexpr kr_dpa_sizes_t KR_DPA_SIZES_UNKNOWN = {0, 0, 0, false, false};
// Argument only: no buffer is touched.
constexpr kr_dpa_sizes_t KR_DPA_NO_BUF = {0, 0, 0, true, false};
// A fixed record of n bytes in buffer 1 (in, out or both).
constexpr kr_dpa_sizes_t KR_DPA_REC(uint32_t n) { return {n, 0, 0, true, false}; }
// A record of n bytes in buffer 1, or no buffer (null).
constexpr kr_dpa_sizes_t KR_DPA_OPT(uint32_t n) { return {n, 0, 0, true, true}; }
// A fixed part of n bytes and a counted part of e bytes per element.
constexpr kr_dpa_sizes_t KR_DPA_LIST(uint32_t n, uint32_t e) { return {n, e, 0, true, false}; }
// A key of n1 bytes in buffer 1 and an answer of n2 bytes in buffer 2.
constexpr kr_dpa_sizes_t KR_DPA_REC2(uint32_t n1, uint32_t n2) { return {n1, 0, n2, true, false}; }

// Turns a handler of any of the shapes the data path's code uses, (), (ident),
// (ident, buffer), (ident, buffer, count) or (ident, buffer, buffer 2), with an
// int or u32 result, into the one form above, and says what it takes.
template <auto Fn>
struct kr_dpa_adapt;

// A handler of no argument ignores the request's.
template <typename R, R (*Fn)()>
struct kr_dpa_adapt<Fn> {
    static constexpr uint32_t takes = 0;
    static uint32_t call(uint32_t, void *, void *) { return (uint32_t)Fn(); }
};

template <typename R, typename A0, R (*Fn)(A0)>
struct kr_dpa_adapt<Fn> {
    static constexpr uint32_t takes = 0;
    static uint32_t call(uint32_t ident, void *, void *) { return (uint32_t)Fn((A0)ident); }
};

template <typename R, typename A0, typename A1, R (*Fn)(A0, A1)>
struct kr_dpa_adapt<Fn> {
    static_assert(std::is_pointer_v<A1>, "buffer 1 is a pointer");
    static constexpr uint32_t takes = KR_DPA_TAKES_BUF1;
    static uint32_t call(uint32_t ident, void *buf1, void *) { return (uint32_t)Fn((A0)ident, static_cast<A1>(buf1)); }
};

template <typename R, typename A0, typename A1, typename A2, R (*Fn)(A0, A1, A2)>
struct kr_dpa_adapt<Fn> {
    static_assert(std::is_pointer_v<A1> && std::is_pointer_v<A2>, "buffers are pointers");
    static constexpr bool count = std::is_same_v<std::remove_cv_t<std::remove_pointer_t<A2>>, uint32_t>;
    static constexpr uint32_t takes = KR_DPA_TAKES_BUF1 | (count ? KR_DPA_TAKES_COUNT : KR_DPA_TAKES_BUF2);
    static uint32_t call(uint32_t ident, void *buf1, void *arg3)
    {
        return (uint32_t)Fn((A0)ident, static_cast<A1>(buf1), static_cast<A2>(arg3));
    }
};

// ---- The operation table ---------------------------------------------------------------

// One row: the handler (null for a number the table lists no operation
// for), its name (the lookup's message names it), the call form callers put
// in the record's flags, what the handler takes and the sizes of its records.
struct kr_dpa_op_t {
    kr_dpa_handler_t handler;
    const char *name;
    uint32_t form;
    uint32_t takes;
    kr_dpa_sizes_t sizes;
};

constexpr uint32_t KR_DPA_OP_ROWS = 773;
constexpr uint32_t KR_DPA_MAX_OPCODE = 771;   // row 772 is never reached

// Indexed by operation number; built when the module is built, never changed.
extern const std::array<kr_dpa_op_t, KR_DPA_OP_ROWS> kr_dpa_op_table;

// The row of 'opcode', or null (logged to the host log) for a number above
// 771 or one without an operation.
const kr_dpa_op_t *kr_dpa_op_table_lookup(uint32_t opcode);

// ---- The dispatcher ---------------------------------------------------------------------

// Serves the call record at user address 'record': reads it, runs the
// operation, copies its results back and writes the record back with its
// status. A handler never finds stale bytes: a kernel buffer holds what was
// copied in and zeros behind it, and an optional record not sent is null. Returns the status (2 for any refusal, 6 for a version mismatch,
// else the handler's result). Must run inside the device call that shipped
// the record.
uint32_t kr_handle_dpa_call(uint32_t record);

// kr_handle_dpa_call over another table of KR_DPA_OP_ROWS rows (tests).
uint32_t kr_dpa_dispatch(const kr_dpa_op_t *table, uint32_t record);

// The operations of the device "dravik": open and close hold and drop a use
// count on the module; ioctl 0 runs one call, any other command returns 0.
extern const vmk_CharDevOps kr_dpa_chardev_ops;

// The data path's heap "datapath": buffers longer than 64 bytes come from it.
struct kr_heap_t;
extern kr_heap_t *kr_datapath_heap;
