// The flow field catalogue: every flow field by id with its group, names,
// description, key and non-key eligibility, data type, parameter kind and
// size, built from the constant table (flow_field_table.h) into records of
// the agent heap, and the registry of fields derived from another field.
//
// Life: flow_field_init builds it at the flow agent's start and
// flow_field_exit frees it at its stop; in between it is only read. While
// it is empty every accessor answers as for an absent id.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "flow_field_table.h"
#include "flow_status.h"
#include "krlist.h"

extern uint32_t kr_debug_print_krflowfield;

constexpr uint32_t FLOW_FIELD_NAME_MAX = 100;   // characters of a built name

struct flow_field_info {
    uint32_t group;
    uint32_t id;
    const char *cli_name;                      // the table's constant
    char long_name[FLOW_FIELD_NAME_MAX + 1];   // "Layer 2 Source VLAN ID"
    char short_name[FLOW_FIELD_NAME_MAX + 1];  // "l2 src vlan id"
    const char *desc;                          // the table's constant
    uint32_t key;
    uint32_t non_key;
    uint32_t type;                             // flow_field_type_en
    uint32_t param;                            // flow_field_param_en
    uint32_t size;                             // 0: variable
};

struct flow_field_group_info_st {
    uint32_t id;
    char cli_name[FLOW_FIELD_NAME_MAX + 1];    // "icmp-ipv4"
    const char *desc;
};

// The records by id; a slot is null while its id has no record.
extern flow_field_info *flow_field_info_list[FLOW_FIELD_MAX + 1];
extern flow_field_group_info_st *flow_field_group_info_list[FLOW_FIELD_GROUP_MAX + 1];

// A derivation: reads one byte of the source value, writes one byte of the
// destination value.
typedef void (*flow_field_convert_func_t)(const uint8_t *src, uint8_t *dst);

// One entry of the derivation registry "Flow Field Convert List".
struct flow_field_convert_st {
    kr_list_element_t element;   // first: the entry is its own element
    uint32_t src_field;
    uint32_t dst_field;
    flow_field_convert_func_t function;
};

// ---- Life -------------------------------------------------------------------

// Registers the 19 groups, the 176 fields and the six derivations (IPv4 TOS,
// IPv6 traffic class and IP TOS to their DSCP and precedence). A record that
// cannot be allocated leaves its id absent; an occupied slot is never
// overwritten. Needs the agent heap and the generic lists.
void flow_field_init(void);

// Frees every record and the derivation registry.
void flow_field_exit(void);

// ---- Accessors: 0 or the empty string for an absent id ----------------------

uint32_t flow_field_get_group(uint32_t id);
uint32_t flow_field_get_size(uint32_t id);
uint32_t flow_field_get_param(uint32_t id);
uint32_t flow_field_get_type(uint32_t id);
uint32_t flow_field_is_key(uint32_t id);
uint32_t flow_field_is_non_key(uint32_t id);
const char *flow_field_get_cli_name(uint32_t id);
const char *flow_field_get_long_name(uint32_t id);
const char *flow_field_get_short_name(uint32_t id);
const char *flow_field_get_desc(uint32_t id);

// For a group id 1 to 19 with a record; else the empty string.
const char *flow_field_group_get_cli_name(uint32_t group);
const char *flow_field_group_get_desc(uint32_t group);

// The parameter kind's name; "None" for 0 and outside 1 to 6.
const char *flow_field_param_to_string(uint32_t kind);

// ---- Derivations --------------------------------------------------------------

// The first entry, or null while the registry has never been created.
flow_field_convert_st *flow_field_get_first_convert(void);
// The entry after 'entry', or null.
flow_field_convert_st *flow_field_get_next_convert(flow_field_convert_st *entry);
// The entry's parts; 0 (null) for no entry.
uint32_t flow_field_convert_get_src_field(const flow_field_convert_st *entry);
uint32_t flow_field_convert_get_dst_field(const flow_field_convert_st *entry);
flow_field_convert_func_t flow_field_convert_get_function(const flow_field_convert_st *entry);

// Registers the derivation of 'dst' from 'src'. Returns 0; 2 for an id
// outside 1 to 176; 6 when the pair is registered (whatever its function);
// 1 without memory or when the list refuses the entry; 8 when the registry
// cannot be created. A failure leaves the registry as it was.
flow_status flow_field_add_convert(uint32_t src, uint32_t dst, flow_field_convert_func_t function);

// The two derivations: DSCP (TOS >> 2) and precedence (TOS >> 5).
void flow_field_tos_to_dscp(const uint8_t *src, uint8_t *dst);
void flow_field_tos_to_prec(const uint8_t *src, uint8_t *dst);

// ---- Show ---------------------------------------------------------------------

// Prints the field's record to standard output; nothing for an absent id.
// The internal form adds the display type.
void flow_field_show(uint32_t id);
void flow_field_show_internal(uint32_t id);
