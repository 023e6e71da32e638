// Flow transforms and flow merges. A transform turns a record of one flow
// definition (the source) into a record of another (the destination): it is
// compiled once, from the convert registry's answer for every destination
// field (flow_convert.h), into a table of instructions with adjacent copies
// and clears joined, and running it is a loop over that table. A merge
// combines two records of one definition with each non-key field's merge
// function (flow_field_ops.h).
//
// Every instruction reads inside the source record and writes inside the
// destination record: a compilation fails with 2 when a definition holds a
// field that runs past its record size, or an action would. Complex
// conversions get both records whole and are the library's own.
//
// Memory: transforms, their tables and merges come from the agent heap.
// Locking: none; the agent's main thread only. A transform locks both
// definitions (flow_def_lock) for its life, so their layouts cannot change
// under the table.
#pragma once

#include <cstdint>

#include "flow_convert.h"
#include "flow_def.h"
#include "flow_field_ops.h"
#include "flow_status.h"

// Opcodes 5 to 36: 5 + 8 w + 4 (no mask within the width) + 2 (right shift)
// + 1 (Or), w 0 to 3 for values of 1, 2, 4 and 8 bytes.
enum flow_transform_opcode_en : uint32_t {
    FLOW_TRANSFORM_NOP = 0,
    FLOW_TRANSFORM_ZERO = 1,
    FLOW_TRANSFORM_SIMPLE_FUNC = 2,
    FLOW_TRANSFORM_COMPLEX_FUNC = 3,
    FLOW_TRANSFORM_COPY = 4,
    FLOW_TRANSFORM_SHIFT_FIRST = 5,
    FLOW_TRANSFORM_SHIFT_LAST = 36,
};

constexpr uint32_t flow_transform_shift_opcode(uint32_t size, bool masked, bool right, bool or_mode)
{
    const uint32_t w = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
    return FLOW_TRANSFORM_SHIFT_FIRST + 8 * w + (masked ? 0 : 4) + (right ? 2 : 0) + (or_mode ? 1 : 0);
}

// One instruction; a field the opcode does not use is 0.
struct flow_transform_instr_t {
    uint32_t opcode;
    uint32_t src_offset;
    uint32_t dst_offset;
    uint64_t mask;          // 0: all bits
    uint32_t left_shift;    // takes precedence over the right shift
    uint32_t right_shift;
    uint32_t bitwise;       // flow_convert_bitwise_copy_en
    uint32_t size;          // bytes cleared or copied
    uint32_t complex_arg;
    flow_convert_simple_func_t simple_func;
    flow_convert_complex_func_t complex_func;
};

struct flow_transform_t {
    flow_def_st *src;       // locked while the transform exists
    flow_def_st *dst;
    uint8_t set_to_zero;    // 1: unfillable destination fields get a clear
    uint16_t count;
    flow_transform_instr_t *instr;
};

// ---- Transforms -------------------------------------------------------------------

// Compiles the transform from 'src' to 'dst' with set-to-zero 0 into the
// empty *out: 0; 2 without an argument, with a full *out or for a field
// past a record; 1 without memory; 4 when no destination field can be
// filled; a lock's or another compile step's status. Nothing is left behind
// on failure.
flow_status flow_transform_create(flow_transform_t **out, flow_def_st *src, flow_def_st *dst);

// Stores the flag and recompiles when it changes: 0 when unchanged, else the
// compile status (the old table kept on failure); 2 without a transform.
flow_status flow_transform_set_to_zero(flow_transform_t *transform, uint8_t flag);

// Runs the table on one record: 0; 2 when an argument is missing (nothing
// is written). The conversion functions' results are not used.
flow_status flow_transform(const flow_transform_t *transform, const uint8_t *src_rec, uint8_t *dst_rec);

// Clears *transform, releases both definitions (the first failure of the two
// is returned, both are released) and frees the table and the transform; 2
// without one.
flow_status flow_transform_delete(flow_transform_t **transform);

// Prints the table to standard output: 0, or 2 without a transform.
flow_status flow_transform_show_internal(const flow_transform_t *transform);

// Builds the table from the two definitions and installs it, freeing the one
// it replaces; after a failure the installed table stays. The status.
flow_status flow_transform_create_instructions(flow_transform_t *transform);

// 1 when the action's mask and both shifts are 0.
uint32_t flow_transform_action_is_simple_copy(const flow_convert_action_st *action);

// ---- Merges ---------------------------------------------------------------------------

constexpr uint32_t FLOW_MERGE_MODE_MERGE = 1;   // merge every field
constexpr uint32_t FLOW_MERGE_MODE_CHECK = 2;   // ask every field first, then merge

struct flow_merge_entry_t {
    flow_field_merge_func_t merge;
    uint32_t offset;
    uint32_t size;
};

// The definition is a plain reference: a merge must be rebuilt when the
// definition changes.
struct flow_merge_t {
    flow_def_st *def;
    uint16_t count;
    flow_merge_entry_t entries[];   // in field order
};

// One entry per non-key field that has a merge function, into the empty
// *out: 0; 2 without an argument, with a full *out or for a field past the
// record; 4 when no field merges; 8 when the temporary list cannot be made;
// 1 without memory.
flow_status flow_merge_create(flow_merge_t **out, flow_def_st *def);

// Merges record b into record a field by field. Mode 2 asks every field
// first and returns the first refusal (7 for an overflow) with nothing
// changed. Then every field merges: an overflow (7, the field saturated) is
// remembered and the others still merge; another failure is returned at once.
// 0, 7, or 2 for a bad mode or a missing argument.
flow_status flow_merge(const flow_merge_t *merge, uint8_t *a, const uint8_t *b, uint32_t mode);

// Prints the merge to standard output: 0, or 2 without one.
flow_status flow_merge_show(const flow_merge_t *merge);

// Frees the merge and clears *merge: 0; 2 without one.
flow_status flow_merge_delete(flow_merge_t **merge);
