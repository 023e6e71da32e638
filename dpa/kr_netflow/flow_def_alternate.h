// Alternates and alternate groups: where a field list holds every source
// field of an alternate, its destination fields take their place, with the
// type and param of the source fields they replace. A group applies its
// alternates in order, each to the list the earlier ones left. The fields of
// an alternate carry only their id, each id at most once per side.
//
// A group owns its alternates, and an alternate belongs to one group at a
// time; a template's groups go with the template.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "flow_def.h"
#include "krlist.h"

constexpr uint32_t FLOW_DEF_ALT_GROUP_NAME_SIZE = 41;

struct flow_def_alternate_st {
    flow_def_field_list_st *source;        // the fields replaced
    flow_def_field_list_st *destination;   // the fields put in their place
    kr_list_element_t element;             // on its group
};

struct flow_def_alternate_group_st {
    kr_list_t list;                        // the alternates in order of addition
    char name[FLOW_DEF_ALT_GROUP_NAME_SIZE];   // empty when none was given
};

// ---- Alternates ----------------------------------------------------------------------

// An alternate with two empty lists into the empty *alt: 0; 2 without a
// holder or with a full one; 1 without memory; a list's failure.
flow_status flow_def_alternate_create(flow_def_alternate_st **alt);

// Frees the alternate with its fields and clears *alt: 0; 2 without a holder
// or alternate; 3 while it is in a group (remove it first).
flow_status flow_def_alternate_delete(flow_def_alternate_st **alt);

// Appends a field of that id to the source (destination) side: 0; 2 without
// an alternate or for an id outside 1 to 176; 6 when that side has the id.
flow_status flow_def_alternate_add_src_field(flow_def_alternate_st *alt, uint32_t id);
flow_status flow_def_alternate_add_dest_field(flow_def_alternate_st *alt, uint32_t id);

// The id after 'id' on that side, the first for 0; 0 at the end, for an id
// not there or without an alternate.
uint32_t flow_def_alternate_walk_src_fields(const flow_def_alternate_st *alt, uint32_t id);
uint32_t flow_def_alternate_walk_dest_fields(const flow_def_alternate_st *alt, uint32_t id);

// A new alternate of the same ids, in order, into the empty *out: 0; 2
// without an argument or with a full *out; a failing step's status, nothing
// left behind.
flow_status flow_def_alternate_copy(flow_def_alternate_st **out, const flow_def_alternate_st *alt);

// ---- Groups ------------------------------------------------------------------------------

// An empty group, its name copied (null for none): 0; 2 without a holder or
// with a full one; 1 without memory; 8 when the list cannot be made.
flow_status flow_def_alternate_group_create(flow_def_alternate_group_st **group, const char *name);

// Deletes every alternate from the head, then the group; clears *group. 0;
// 2 without a holder or group.
flow_status flow_def_alternate_group_delete(flow_def_alternate_group_st **group);

// Appends: 0; 2 without an argument; 8 when the list refuses it (the
// alternate is in a group).
flow_status flow_def_alternate_group_add(flow_def_alternate_group_st *group, flow_def_alternate_st *alt);

// Takes the alternate out without freeing it: 0; 2 without an argument; 8
// when it is not in this group.
flow_status flow_def_alternate_group_remove(flow_def_alternate_group_st *group, flow_def_alternate_st *alt);

// The first alternate of the group equal to 'alt' (the same source ids and
// the same destination ids): 0 with *found; 4 none (*found null); 2 without
// an argument.
flow_status flow_def_alternate_group_lookup_alt(const flow_def_alternate_group_st *group,
                                                const flow_def_alternate_st *alt, flow_def_alternate_st **found);

// Appends a copy of each alternate of 'other' that 'group' lacks: 0; 2
// without an argument; a failure at once, the copies made so far kept.
flow_status flow_def_alternate_group_merge(flow_def_alternate_group_st *group,
                                           const flow_def_alternate_group_st *other);

// Removes and deletes each alternate of 'group' equal to one of 'other': 0;
// 2 without an argument; a failure at once.
flow_status flow_def_alternate_group_split(flow_def_alternate_group_st *group,
                                           const flow_def_alternate_group_st *other);

// Applies the group to a field list: 0, also for an empty group; 2 without
// an argument. Any other failure has destroyed the list, which the caller
// must then neither use nor destroy. The destination fields of the
// alternates applied keep the type and param they were given.
flow_status flow_def_alternate_group_apply(flow_def_alternate_group_st *group, flow_def_field_list_st *list);

// The first alternate whose source holds exactly the ids of the
// zero-terminated array; null when none.
flow_def_alternate_st *flow_def_alternate_src_lookup(const flow_def_alternate_group_st *group, const uint32_t *ids);

// The first alternate after 'alt' (the head for null) whose destination
// holds exactly those ids; null when none.
flow_def_alternate_st *flow_def_alternate_dst_lookup_walk(const flow_def_alternate_group_st *group,
                                                          const flow_def_alternate_st *alt, const uint32_t *ids);
