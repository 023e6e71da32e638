// Flow filters: a named set of value matches (flow_field_ops.h) on fields of
// one flow definition. A record passes when every match accepts the value at
// its field's offset; a filter without matches passes every record.
//
// A filter holds one use of its definition and one of each match it holds;
// deleting it releases them all.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "flow_def.h"
#include "flow_def_master.h"
#include "flow_field_ops.h"

struct flow_filter_entry_st {
    flow_field_match_st *match;
    uint32_t offset;             // of the match's field in the definition
    uint32_t size;
};

struct flow_filter_st {
    flow_filter_entry_st *entries;   // in order of addition
    uint32_t count;
    char name[FLOW_DEF_NAME_SIZE];
    flow_def_st *def;
    uint32_t users;              // deletion is refused while above 0
};

// A filter on 'def' into the empty *filter, taking a use of it. 0; 2
// without a holder or definition, with a full holder or for an invalid name;
// 1 without memory.
flow_status flow_filter_create(flow_filter_st **filter, flow_def_st *def, const char *name);

// Releases every match, the definition's use and the filter, and clears
// *filter. The definition's release status; 2 without a holder or filter;
// 3 while the filter has users.
flow_status flow_filter_delete(flow_filter_st **filter);

// Adds a match on a field of the definition, taking a use of it. 0; 2
// without an argument; 8 for a field the definition lacks or one matched
// already; 1 without memory (nothing changes).
flow_status flow_filter_add_match(flow_filter_st *filter, flow_field_match_st *match);

// Removes that very match, the last entry moving into its place, and
// releases its use. 0; 2 without an argument; 8 when the filter lacks it; 1
// without memory (nothing changes).
flow_status flow_filter_remove_match(flow_filter_st *filter, flow_field_match_st *match);

// 1 when every match accepts the record; 0 otherwise or without an argument.
uint32_t flow_filter_matches(const flow_filter_st *filter, const uint8_t *record);
