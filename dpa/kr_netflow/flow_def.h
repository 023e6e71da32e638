// Flow definitions: what a flow record holds and where. A definition is an
// ordered field list (keys, non-keys and internal fields, each with its
// size and offset) with the totals by type and the record size. The agent
// builds one from a master and a template (flow_def_master.h) with
// flow_def_create; a master and a template give at most one definition,
// shared by use count. Definitions decoded from the supervisor have neither
// and are held with flow_def_lock.
//
// Every record here comes zeroed from the agent heap. Objects are created
// into an empty holder passed by address and deleted through it, which
// clears it; a use count above 0 refuses deletion with 3.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "flow_def_field.h"
#include "flow_status.h"
#include "krlist.h"

struct flow_def_master_st;
struct flow_def_template_st;
struct flow_def_alternate_group_st;

struct flow_def_st {
    kr_list_element_t element;   // on its master's fdef_list
    uint32_t users;              // freed when it drops to 0
    flow_def_template_st *templ;
    flow_def_master_st *master;  // set while on the master's list
    flow_def_alternate_group_st *alts;   // the template's propagated alternates, when applied
    // What the supervisor sends and the data path receives, in this order.
    uint32_t key_offset;
    uint32_t num_key_fields;
    uint32_t num_non_key_fields;
    uint32_t num_internal_fields;
    uint32_t key_size;
    uint32_t non_key_size;
    uint32_t internal_size;
    uint32_t record_size;
    uint32_t table_width;
    flow_def_field_list_st *field_list;
    uint32_t platform_space;     // the platform's; never read here
};

// A layout function: sets every field's offset, then the record size.
typedef flow_status (*flow_def_format_func_t)(flow_def_st *def);

// ---- Fields and field lists in the agent heap ----------------------------------

flow_status flow_def_field_create(flow_def_field_st **field);
// 2 without a holder or field.
flow_status flow_def_field_delete(flow_def_field_st **field);
flow_status flow_def_field_clone(const flow_def_field_st *field, flow_def_field_st **out);
flow_status flow_def_field_list_create(flow_def_field_list_st **list);
void flow_def_field_list_clear_destroy(flow_def_field_list_st *list);
// As clear_destroy, then clears *list: 0; 2 without a holder or list.
flow_status flow_def_field_list_delete(flow_def_field_list_st **list);

// A new list of clones of 'first', then clones of the fields of 'second'
// whose id 'first' lacks, added in 'mode'. 0 with *out set; 2 without a
// list or with a full *out; a failing clone's or add's status, with nothing
// left behind.
flow_status flow_def_field_list_merge(flow_def_field_list_st **out, const flow_def_field_list_st *first,
                                      const flow_def_field_list_st *second, uint32_t mode);

// A new list of copies of every field, offsets included. 0; 2 without a list
// or with a full *out; 1 without memory or the add's status, *out cleared.
flow_status flow_def_field_list_copy(flow_def_field_list_st **out, const flow_def_field_list_st *list);

// ---- Definitions ------------------------------------------------------------------------

// The definition of master and template: the existing one with one use more,
// else a new one (merged fields, alternates applied, counted, laid out by the
// template's layout function) with users 1 that the template counts and the
// master lists. 0; 2 without holder, master or template, with a full holder,
// or when master or template lack a field list; 1 without memory; 8 for a
// field of no valid type or when the master's list refuses it; a failing
// alternate's or layout's status.
flow_status flow_def_create(flow_def_st **def, flow_def_master_st *master, flow_def_template_st *templ);

// Drops one use and clears *def; the last frees the definition, drops its
// template's use and takes it off its master's list (which may free a
// deleted master). 0; 2 without a holder or definition; the master list's
// failure, the definition then kept.
flow_status flow_def_delete(flow_def_st **def);

// One use more: 0; 2 without a definition.
flow_status flow_def_lock(flow_def_st *def);

// The master's definition built from 'templ' into *def: 0; 4 none (*def
// null); 2 without holder, master or template.
flow_status flow_def_lookup(flow_def_st **def, flow_def_master_st *master, flow_def_template_st *templ);

// The first field with that id, any type: 0; 2 without a holder (untouched),
// or without a definition or for an id outside 1 to 176 (*field null); 4 none.
flow_status flow_def_find_field(flow_def_field_st **field, const flow_def_st *def, uint32_t id);

// The first field with that id; null without a definition or outside 1 to 176.
flow_def_field_st *flow_def_get_field(const flow_def_st *def, uint32_t id);

// The value of field 'id': 0; 2 without a definition or value, or for an id
// outside 1 to 176; 4 when the definition lacks it.
flow_status flow_def_get_field_param(const flow_def_st *def, uint32_t id, uint32_t *value);
flow_status flow_def_get_field_offset(const flow_def_st *def, uint32_t id, uint32_t *value);
flow_status flow_def_get_field_size(const flow_def_st *def, uint32_t id, uint32_t *value);

// The first field in list order at 'offset', or null.
flow_def_field_st *flow_def_get_field_from_offset(const flow_def_st *def, uint32_t offset);

// 0; 2 without a definition or for a size below the three sizes' sum; 3
// while the definition has users (its layout is fixed).
flow_status flow_def_set_record_size(flow_def_st *def, uint32_t size);

// The value into *value: 0; 2 when either pointer is null.
flow_status flow_def_get_record_size(const flow_def_st *def, uint32_t *value);
flow_status flow_def_get_key_offset(const flow_def_st *def, uint32_t *value);
flow_status flow_def_get_key_size(const flow_def_st *def, uint32_t *value);
flow_status flow_def_get_non_key_size(const flow_def_st *def, uint32_t *value);
flow_status flow_def_get_num_of_key_fields(const flow_def_st *def, uint32_t *value);
flow_status flow_def_get_num_of_non_key_fields(const flow_def_st *def, uint32_t *value);
flow_status flow_def_get_num_of_internal_fields(const flow_def_st *def, uint32_t *value);
flow_status flow_def_get_alts(const flow_def_st *def, flow_def_alternate_group_st **value);

// Null without a definition.
flow_def_template_st *flow_def_get_template(const flow_def_st *def);
flow_def_master_st *flow_def_get_master(const flow_def_st *def);
flow_def_field_list_st *flow_def_get_field_list(const flow_def_st *def);
uint32_t *flow_def_get_platform_space(flow_def_st *def);

// The library's start and stop. The stop releases the master and template
// lists when nothing is left on them; a later use makes them again.
void flow_def_init(void);
void flow_def_exit(void);

// ---- Layouts ------------------------------------------------------------------------------

// Aligned records: reserved fields (id 1) at 0, keys largest alignment first,
// the non-key block ending aligned to its widest field, internal fields in
// the gap below it or after it, the size rounded to the record's alignment.
flow_status flow_def_default_formatter(flow_def_st *def);
// No padding: reserved fields, keys largest first, non-keys smallest first,
// then internal fields smallest first.
flow_status flow_def_packed_formatter(flow_def_st *def);
// Every field aligned in list order, after space as large as the internal
// fields.
flow_status flow_def_in_order_formatter(flow_def_st *def);
