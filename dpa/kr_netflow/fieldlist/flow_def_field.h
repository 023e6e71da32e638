// Flow definition fields and field lists: one field of a flow record (its
// catalogue id, key kind, size, offset and parameter) and the ordered lists
// of them that definitions, masters, templates and alternates hold.
//
// Built twice from one source, like the infrastructure library: into the
// agent's flow library, where the agent heap holds every record
// (flow_def.h), and into the data path, which passes its own heap. Only the
// creating and freeing calls take the heap; the rest never allocates.
// A list owns its fields: destroying it frees them.
// Locking: none; one thread owns a list (the agent's main thread, or the
// data path's configuration path).
#pragma once

#include <cstdint>

#include "flow_status.h"
#include "krheap.h"
#include "krlist.h"

enum flow_def_field_type_en : uint32_t {
    FLOW_DEF_FIELD_TYPE_NONE = 0,       // the fields of an alternate
    FLOW_DEF_FIELD_TYPE_KEY = 1,
    FLOW_DEF_FIELD_TYPE_NON_KEY = 2,
    FLOW_DEF_FIELD_TYPE_INTERNAL = 3,
};

// Modes of flow_def_field_list_add.
constexpr uint32_t FLOW_DEF_FIELD_LIST_APPEND = 1;
constexpr uint32_t FLOW_DEF_FIELD_LIST_ID_ORDER = 2;

struct flow_def_field_st {
    kr_list_element_t element;   // first: the field is its own element
    uint32_t field;              // catalogue id, 1 to 176
    uint32_t type;               // flow_def_field_type_en
    uint32_t size;
    uint32_t offset;             // set by the layout
    uint32_t param;              // also the size of a variable-size field
};

struct flow_def_field_list_st {
    kr_list_t list;              // unnamed, unbounded
    uint32_t count;              // kept by add and remove
};

// 1 for the types 1 to 3.
uint32_t flow_def_field_type_is_valid(uint32_t type);

// The size rule: the catalogue size of 'id' when it is not 0, else 'param'.
uint32_t flow_def_field_size_of(uint32_t id, uint32_t param);

// ---- Records in a given heap ---------------------------------------------------

// A zeroed field into the empty *out: 0; 2 without a holder or heap, or with a
// full holder; 1 without memory (*out stays null).
flow_status kr_nf_flow_def_field_create(flow_def_field_st **out, kr_heap_t *heap);

// Frees the field and clears *field: 0; 2 without a holder or field.
flow_status kr_nf_flow_def_field_delete(flow_def_field_st **field, kr_heap_t *heap);

// A new field with the id, type and param of 'field', its size by the size
// rule and offset 0: 0; 2 without a field or for id 0, or with a full *out;
// 1 without memory.
flow_status kr_nf_flow_def_field_clone(const flow_def_field_st *field, flow_def_field_st **out, kr_heap_t *heap);

// An empty list into the empty *out: 0; 2 without a holder or heap, or with a
// full holder; 1 without memory (*out unchanged); 8 when the generic list
// refuses (*out null).
flow_status kr_nf_flow_def_field_list_create(flow_def_field_list_st **out, kr_heap_t *heap);

// Frees every field from the head, then the list. Nothing for a null list.
void kr_nf_flow_def_field_list_clear_destroy(flow_def_field_list_st *list, kr_heap_t *heap);

// flow_def_field_list_add under the data path's name.
flow_status kr_nf_flow_def_field_list_add(flow_def_field_list_st *list, flow_def_field_st *field, uint32_t mode);

// The length of a field's serialised record: 24.
uint32_t kr_nf_flow_def_field_serialized_len(void);

// ---- Fields -------------------------------------------------------------------------

// Sets the size by the size rule: 0; 2 without a field or for id 0.
flow_status flow_def_field_set_size(flow_def_field_st *field);

// The value into *value: 0; 2 when either pointer is null.
flow_status flow_def_field_get_field(const flow_def_field_st *field, uint32_t *value);
flow_status flow_def_field_get_size(const flow_def_field_st *field, uint32_t *value);
flow_status flow_def_field_get_param(const flow_def_field_st *field, uint32_t *value);
flow_status flow_def_field_get_offset(const flow_def_field_st *field, uint32_t *value);

// 0; 2 without a field.
flow_status flow_def_field_set_offset(flow_def_field_st *field, uint32_t offset);
flow_status flow_def_field_set_as_key(flow_def_field_st *field);
flow_status flow_def_field_set_as_non_key(flow_def_field_st *field);

// 1 for type 1, 2 or 3; 0 otherwise and without a field.
uint32_t flow_def_field_is_key(const flow_def_field_st *field);
uint32_t flow_def_field_is_non_key(const flow_def_field_st *field);
uint32_t flow_def_field_is_internal(const flow_def_field_st *field);

// The order of id-order lists: the two fields' ids compared.
int flow_def_field_sort(void *existing, void *added);

// ---- Lists ------------------------------------------------------------------------------

// Mode 1 appends, mode 2 inserts before the first field of a greater id. 0
// with the count raised; 2 without list or field; 8 for another mode, or when
// the list refuses the field (id-order mode: its id is present already; any
// mode: the field is on a list).
flow_status flow_def_field_list_add(flow_def_field_list_st *list, flow_def_field_st *field, uint32_t mode);

// Takes the field out without freeing it: 0 with the count lowered; 2
// without list or field; 8 when it is not on this list.
flow_status flow_def_field_list_remove(flow_def_field_list_st *list, flow_def_field_st *field);

// The first field in list order with that id and, unless 'type' is 0, that
// type; null when none or without a list.
flow_def_field_st *flow_def_field_list_lookup(const flow_def_field_list_st *list, uint32_t id, uint32_t type);

// The field after 'field' (the head for null) of type 'type', any type for 0;
// null at the end, for a type above 3, or without a list when 'field' is null.
flow_def_field_st *flow_def_field_list_walk(const flow_def_field_list_st *list, const flow_def_field_st *field,
                                            uint32_t type);

// The number of fields (the generic list's count); 0 without a list.
uint32_t flow_def_field_list_get_size(const flow_def_field_list_st *list);

// 1 when the list holds exactly the ids of the zero-terminated array 'ids'
// (in any order, any type).
uint32_t flow_def_field_list_matches_array(const flow_def_field_list_st *list, const uint32_t *ids);

// 1 when every id of 'sub' is in 'list' and the fields found all have one
// type; an empty 'sub' is a sub-list of anything.
uint32_t flow_def_field_list_is_sub_list(const flow_def_field_list_st *list, const flow_def_field_list_st *sub);
