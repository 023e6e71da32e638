// Masters and templates, the two halves of a flow definition (flow_def.h).
// A master is a client's named choice of key and non-key fields; a template
// adds the internal fields a consumer needs, the alternates that replace
// fields (flow_def_alternate.h) and the layout function. Both live on global
// lists made at their first use.
//
// A master's fields change only while it is not locked; a deleted master
// leaves the list at once and is freed when its last definition and lock
// are gone. A template changes only while no definition uses it.
//
// Debug selection: levels 0 standard, 1 error and 2 detailed set the bits 2,
// 1 and 4, globally and per master; the message mask they give enables the
// library's "Flow record:" lines on standard output (bit 1 successes, 2
// failures, 4 lifecycle). A master's operations print under its own mask,
// everything else under the global one.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "flow_def.h"
#include "krlist.h"

constexpr uint32_t FLOW_DEF_NAME_SIZE = 41;   // 40 characters and the NUL
constexpr uint32_t FLOW_DEF_DESC_SIZE = 81;

// Message mask bits.
constexpr uint32_t FLOW_DEF_MSG_SUCCESS = 0x1;
constexpr uint32_t FLOW_DEF_MSG_FAILURE = 0x2;
constexpr uint32_t FLOW_DEF_MSG_LIFECYCLE = 0x4;

struct flow_def_master_st {
    kr_list_element_t element;   // on flow_def_master_list
    uint32_t id;
    uint32_t refcount;           // locks
    uint32_t deleted;            // off the list, freed when unused
    char client_name[FLOW_DEF_NAME_SIZE];
    char name[FLOW_DEF_NAME_SIZE];
    char desc[FLOW_DEF_DESC_SIZE];
    uint32_t properties;         // the callers'
    uint32_t record_size;        // the fields' sizes added up
    uint32_t debug_config;
    uint32_t debug_mask;
    uint32_t config;             // the callers'
    kr_list_t fdef_list;         // "FDEF Master Flow Def list": its definitions
    flow_def_field_list_st *field_list;   // keys and non-keys, in the order added
};

struct flow_def_template_st {
    kr_list_element_t element;   // on flow_def_template_list
    char name[FLOW_DEF_NAME_SIZE];   // empty for an unnamed template
    uint32_t users;              // definitions built from it
    flow_def_format_func_t format_function;
    flow_def_field_list_st *internal;
    flow_def_alternate_group_st *propagated_alts;   // null until the first addition
    flow_def_alternate_group_st *alts;
};

// The last master id handed out; the next search starts after it.
extern uint32_t flow_def_master_current_id;

// ---- Masters ---------------------------------------------------------------------

// A new master of that client and name on the master list, with the next
// free id, the description "User defined" and the global debug selection.
// Clears *master first. 0; 2 without a holder, for an invalid name or a pair
// that exists; 1 without memory; 8 when a list cannot be made or refuses it.
flow_status flow_def_master_create(flow_def_master_st **master, const char *client_name, const char *name);

// Takes the master off the list, marks it deleted and clears *master; it is
// freed now or with its last definition. 0; 2 without a holder or master; 3
// while locked; 8 when it is not on the list.
flow_status flow_def_master_delete(flow_def_master_st **master);

// The master of that pair into *master: 0; 4 none; 2 without a holder or for
// an invalid name (*master null in both).
flow_status flow_def_master_lookup(flow_def_master_st **master, const char *client_name, const char *name);

// The listed master of that id; null for 0 or none.
flow_def_master_st *flow_def_master_lookup_id(uint32_t id);

// The first master after 'master' (the head for null) of that client; null
// at the end.
flow_def_master_st *flow_def_master_list_walk(flow_def_master_st *master, const char *client_name);
// The master (template) after 'master' ('templ') in creation order, whatever
// its client; the first for null, null at the end.
flow_def_master_st *flow_def_master_next(const flow_def_master_st *master);
flow_def_template_st *flow_def_template_next(const flow_def_template_st *templ);

// Makes 'id' a key field: an existing field of that id (any type) becomes
// the key, else one is appended. 0; 2 without a master or for an id outside
// 1 to 176; 3 while locked; the list's failure.
flow_status flow_def_master_add_key(flow_def_master_st *master, uint32_t id, uint32_t param);

// Makes 'id' a non-key field; an existing non-key field of that id is kept,
// and adding one counter of the pairs 157/158 and 159/160 removes the
// other. Field 1 may be added any number of times. 0; 2 and 3 as for keys;
// 6 when 'id' is a key field; the list's failure.
flow_status flow_def_master_add_non_key(flow_def_master_st *master, uint32_t id, uint32_t param);

// Removes and frees the key (non-key) field of that id; for a counter of a
// pair missing as a non-key, its partner. 0; 2 and 3 as above; 4 none.
flow_status flow_def_master_remove_key(flow_def_master_st *master, uint32_t id);
flow_status flow_def_master_remove_non_key(flow_def_master_st *master, uint32_t id);

// Replaces every field by the keys and non-keys of 'list', in its order. 0;
// 2 without master or list, or for the master's own list; 3 while locked
// (nothing changes); an addition's failure, the master then left without a
// field list.
flow_status flow_def_master_update_fields(flow_def_master_st *master, const flow_def_field_list_st *list);

// One lock more, or one less while above 0: 0; 2 without a master.
flow_status flow_def_master_lock(flow_def_master_st *master);
flow_status flow_def_master_unlock(flow_def_master_st *master);

// The master's definitions: append (setting its master; 8 refused), the one
// built from 'templ' (or null), and removal (clearing its master; 8 not on
// the list), after which a deleted master without definitions and locks is
// freed.
flow_status flow_def_master_fdef_list_add(flow_def_master_st *master, flow_def_st *def);
flow_def_st *flow_def_master_fdef_list_lookup(flow_def_master_st *master, const flow_def_template_st *templ);
flow_status flow_def_master_fdef_list_remove(flow_def_master_st *master, flow_def_st *def);

// 0; 2 without a master or for an invalid description (at most 80 copied).
flow_status flow_def_master_set_desc(flow_def_master_st *master, const char *desc);
// 0; 2 without a master or for bits (word) 0.
flow_status flow_def_master_set_properties(flow_def_master_st *master, uint32_t bits);
flow_status flow_def_master_remove_properties(flow_def_master_st *master, uint32_t bits);
flow_status flow_def_master_set_config(flow_def_master_st *master, uint32_t word);

// The value; 0 or null without a master.
uint32_t flow_def_master_get_id(const flow_def_master_st *master);
const char *flow_def_master_get_name(const flow_def_master_st *master);
const char *flow_def_master_get_client_name(const flow_def_master_st *master);
const char *flow_def_master_get_desc(const flow_def_master_st *master);
uint32_t flow_def_master_get_properties(const flow_def_master_st *master);
uint32_t flow_def_master_get_refcount(const flow_def_master_st *master);
uint32_t flow_def_master_get_record_size(const flow_def_master_st *master);
flow_def_field_list_st *flow_def_master_get_field_list(const flow_def_master_st *master);

// ---- Templates ---------------------------------------------------------------------

// A new template on the template list with the default layout; a null name
// makes an unnamed one, which no look-up finds. 0; 2 without a holder, with a
// full one or for an invalid name; 3 when the name exists; 1 without memory;
// 8 when the list cannot be made or refuses it.
flow_status flow_def_template_create(flow_def_template_st **templ, const char *name);

// Frees the template with its internal fields and both alternate groups and
// clears *templ. 0; 2 without a holder or template; 3 while in use; 8 when
// it is not on the list.
flow_status flow_def_template_delete(flow_def_template_st **templ);

// The named template into *templ: 0; 4 none; 2 without a holder or for an
// invalid name (*templ null in both).
flow_status flow_def_template_lookup(flow_def_template_st **templ, const char *name);

// Appends an internal field (size by the size rule). 0; 2 without a template
// or for an id outside 1 to 176; 3 in use; 6 the id is an internal field
// already (id 1 may repeat); 1 without memory.
flow_status flow_def_template_add_internal(flow_def_template_st *templ, uint32_t id, uint32_t param);
// 0; 2 and 3 as above; 4 no internal field of that id.
flow_status flow_def_template_remove_internal(flow_def_template_st *templ, uint32_t id);

// Merges 'group' into the template's group ("Template alts", made when
// missing). 0; 2 without an argument; 3 in use; the merge's failure.
flow_status flow_def_template_add_alts(flow_def_template_st *templ, const flow_def_alternate_group_st *group);
flow_status flow_def_template_add_propagated_alts(flow_def_template_st *templ,
                                                  const flow_def_alternate_group_st *group);
// Splits the alternates of 'group' off the template's group. 0; 2 without an
// argument or without a group yet; 3 in use.
flow_status flow_def_template_remove_alts(flow_def_template_st *templ, const flow_def_alternate_group_st *group);
flow_status flow_def_template_remove_propagated_alts(flow_def_template_st *templ,
                                                     const flow_def_alternate_group_st *group);

// Installs the layout function, the default one for null. 0; 2 without a
// template; 3 in use.
flow_status flow_def_template_set_format_function(flow_def_template_st *templ, flow_def_format_func_t function);

// The template's parts: 0; 2 without an argument; 4 for a group not made yet.
flow_status flow_def_template_get_internal(const flow_def_template_st *templ, flow_def_field_list_st **list);
flow_status flow_def_template_get_alts(const flow_def_template_st *templ, flow_def_alternate_group_st **group);
flow_status flow_def_template_get_propagated_alts(const flow_def_template_st *templ,
                                                  flow_def_alternate_group_st **group);

// ---- Debug selection ------------------------------------------------------------------

constexpr uint32_t FLOW_DEF_DEBUG_STANDARD = 0;
constexpr uint32_t FLOW_DEF_DEBUG_ERROR = 1;
constexpr uint32_t FLOW_DEF_DEBUG_DETAILED = 2;

// 1 for the levels 0 to 2.
uint32_t flow_def_debug_is_valid(uint32_t level);

// Sets or clears the level's bit globally and in every listed master: 0; 2
// for a level above 2.
flow_status flow_def_debug_enable(uint32_t level);
flow_status flow_def_debug_disable(uint32_t level);

// The same for one master: 0; 2 without a master or for a level above 2.
flow_status flow_def_master_debug_enable(flow_def_master_st *master, uint32_t level);
flow_status flow_def_master_debug_disable(flow_def_master_st *master, uint32_t level);

// Prints the global selection and every master's difference from it.
void flow_def_debug_show(void);

// The global message mask, and a "Flow record:" line printed when 'mask'
// has 'bit' ('fmt' begins with its newline).
uint32_t flow_def_debug_global_mask(void);
void flow_def_print(uint32_t mask, uint32_t bit, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
