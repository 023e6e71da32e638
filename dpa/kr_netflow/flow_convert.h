// Convert actions and the convert registry: how to fill each field of a
// destination flow record from a source record. An action zeroes a range,
// copies a range (with an optional mask, shift and And/Or mode), or calls a
// simple or a complex function; actions are kept in ordered lists; checks
// registered by destination field know how to fill a field the source
// lacks. flow_convert_check produces the actions of one destination field.
//
// Life: the module initialises on its first registration and is torn down
// by flow_convert_exit; a later registration initialises it again. An action
// on a list belongs to the list and cannot be deleted; a list holding
// actions cannot be deleted.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "flow_def.h"
#include "flow_field.h"
#include "flow_status.h"
#include "krlist.h"

enum flow_convert_action_type_en : uint32_t {
    FLOW_CONVERT_ACTION_TYPE_INVALID = 0,   // a fresh action
    FLOW_CONVERT_ACTION_TYPE_ZERO = 1,
    FLOW_CONVERT_ACTION_TYPE_SIMPLE_FUNC = 2,
    FLOW_CONVERT_ACTION_TYPE_COMPLEX_FUNC = 3,
    FLOW_CONVERT_ACTION_TYPE_COPY = 4,
    FLOW_CONVERT_ACTION_TYPE_MAX = 5,
};

enum flow_convert_bitwise_copy_en : uint32_t {
    FLOW_CONVERT_BITWISE_COPY_AND = 0,   // the value is stored
    FLOW_CONVERT_BITWISE_COPY_OR = 1,    // the value is ORed into the destination
    FLOW_CONVERT_BITWISE_COPY_MAX = 2,
};

// Called with the source value's and the destination value's addresses.
typedef flow_field_convert_func_t flow_convert_simple_func_t;
// Called with both definitions, both records and the action's argument; its
// result is not used.
typedef flow_status (*flow_convert_complex_func_t)(flow_def_st *src_def, flow_def_st *dst_def, const uint8_t *src_rec,
                                                   uint8_t *dst_rec, uint32_t arg);

struct flow_convert_action_st {
    kr_list_element_t element;   // first: the action is its own element
    uint32_t type;               // flow_convert_action_type_en
    uint32_t src_offset;
    uint32_t dst_offset;
    uint32_t size;
    uint32_t left_shift;
    uint32_t right_shift;
    uint64_t mask;               // 0: no mask
    uint32_t bitwise;            // flow_convert_bitwise_copy_en
    uint32_t complex_arg;
    flow_convert_simple_func_t simple_func;
    flow_convert_complex_func_t complex_func;
};

// "Flow Convert Action List": the actions in the order of appending.
struct flow_convert_action_list_st {
    kr_list_t list;
};

// A check: appends the actions that fill 'field' and returns 0, or returns
// another status (4 by convention for a field it does not handle).
typedef flow_status (*flow_convert_check_func_t)(uint32_t field, flow_convert_action_list_st *list,
                                                 flow_def_st *src_def, flow_def_st *dst_def);

// One registered check.
struct flow_convert_list_entry_st {
    kr_list_element_t element;
    uint32_t field;
    flow_convert_check_func_t check;
};

// ---- Registry -------------------------------------------------------------------

// Appends a check for destination field 'field' (the same pair may be
// registered twice). 0; 1 without memory; 8 when the registry list cannot be
// made.
flow_status flow_convert_register(uint32_t field, flow_convert_check_func_t check);

// Removes the first entry of that field and function: 0, or 4 when none.
flow_status flow_convert_unregister(uint32_t field, flow_convert_check_func_t check);

// Drops the registry and its chunks, with any entry still registered. 0.
flow_status flow_convert_exit(void);

// Appends to 'list' the actions that fill destination field 'field': one
// Copy of the destination's size when the source has the field, else those
// of the first registered check that accepts it. 0; 2 without a list or a
// definition; 4 when nothing fills the field; a failing step's status. The
// list is as it was after a failure.
flow_status flow_convert_check(uint32_t field, flow_convert_action_list_st *list, flow_def_st *src_def,
                               flow_def_st *dst_def);

// ---- Actions ----------------------------------------------------------------------

// A zeroed action into the empty *holder: 0; 2 without a holder or with a
// full one; 1 without memory.
flow_status flow_convert_action_create(flow_convert_action_st **holder);
// Frees the action and clears *holder: 0; 2 without one; 3 while it is on a list.
flow_status flow_convert_action_delete(flow_convert_action_st **holder);

// The setters make the action of one type with every parameter cleared
// first; 2 without an action (or function).
flow_status flow_convert_action_set_zero(flow_convert_action_st *action, uint32_t dst_offset, uint32_t size);
flow_status flow_convert_action_set_copy(flow_convert_action_st *action, uint32_t src_offset, uint32_t dst_offset,
                                         uint32_t size);
flow_status flow_convert_action_set_simple_func(flow_convert_action_st *action, flow_convert_simple_func_t function,
                                                uint32_t src_offset, uint32_t dst_offset);
flow_status flow_convert_action_set_complex_func(flow_convert_action_st *action, flow_convert_complex_func_t function,
                                                 uint32_t arg);
// On a Copy of at most 8 bytes only, else 2 and nothing changes. A shift
// clears the other one.
flow_status flow_convert_action_set_copy_mask(flow_convert_action_st *action, uint64_t mask);
flow_status flow_convert_action_set_copy_left_shift(flow_convert_action_st *action, uint32_t bits);
flow_status flow_convert_action_set_copy_right_shift(flow_convert_action_st *action, uint32_t bits);
// On a Copy of any size, else 2.
flow_status flow_convert_action_set_copy_bitwise(flow_convert_action_st *action, uint32_t mode);

// The type, 0 without an action.
uint32_t flow_convert_action_get_action(const flow_convert_action_st *action);
// The getters copy the stored parameters out whatever the type: 0, or 2
// when a pointer is missing.
flow_status flow_convert_action_get_copy(const flow_convert_action_st *action, uint32_t *src_offset,
                                         uint32_t *dst_offset, uint32_t *size);
flow_status flow_convert_action_get_copy_mask(const flow_convert_action_st *action, uint64_t *mask);
flow_status flow_convert_action_get_copy_left_shift(const flow_convert_action_st *action, uint32_t *bits);
flow_status flow_convert_action_get_copy_right_shift(const flow_convert_action_st *action, uint32_t *bits);
flow_status flow_convert_action_get_copy_bitwise(const flow_convert_action_st *action, uint32_t *mode);
flow_status flow_convert_action_get_zero(const flow_convert_action_st *action, uint32_t *dst_offset, uint32_t *size);
flow_status flow_convert_action_get_simple_func(const flow_convert_action_st *action,
                                                flow_convert_simple_func_t *function, uint32_t *src_offset,
                                                uint32_t *dst_offset);
flow_status flow_convert_action_get_complex_func(const flow_convert_action_st *action,
                                                 flow_convert_complex_func_t *function, uint32_t *arg);

// ---- Action lists -------------------------------------------------------------------

// An empty list into the empty *holder: 0; 2 without a holder or with a full
// one; 1 on failure.
flow_status flow_convert_action_list_create(flow_convert_action_list_st **holder);
// Destroys the list and clears *holder: 0; 2 without one; 3 while it holds
// actions (remove and delete them first).
flow_status flow_convert_action_list_delete(flow_convert_action_list_st **holder);
// Appends: 0; 2 without list or action; 1 when the list refuses it (invalid,
// full, or the action is on a list already).
flow_status flow_convert_action_list_add_action(flow_convert_action_list_st *list, flow_convert_action_st *action);
// 0 when removed; 2 without list or action; 4 when it was not on this list.
flow_status flow_convert_action_list_remove_action(flow_convert_action_list_st *list, flow_convert_action_st *action);
// The action after 'action', the first for null; null at the end or without a list.
flow_convert_action_st *flow_convert_action_list_walk(flow_convert_action_list_st *list,
                                                      flow_convert_action_st *action);

// ---- Show -----------------------------------------------------------------------------

// Print to standard output.
void flow_convert_action_show(const flow_convert_action_st *action);
void flow_convert_action_list_show(flow_convert_action_list_st *list);

// The value's name; out of range "?N?" in a buffer shared by both, valid
// until the next such call.
const char *flow_convert_action_type_en_get_string_short(uint32_t value);
const char *flow_convert_bitwise_copy_en_get_string_short(uint32_t value);
