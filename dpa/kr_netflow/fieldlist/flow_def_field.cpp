// Flow definition fields and field lists, for the agent and the data path.
#include "flow_def_field.h"

#include <cstring>

#include "flow_field_table.h"

namespace {

// flow_def_field_list_add hands the list the field as both element and data, so data leads back to
// the whole record. A null element, such as the head of an empty list, gives a null field.
flow_def_field_st *field_of(const kr_list_element_t *e)
{
    return e == nullptr ? nullptr : static_cast<flow_def_field_st *>(e->data);
}

// Type 0 is a wildcard here, although a field may itself hold type 0. A search for type 0
// therefore returns the first field with the id, whatever its type.
bool type_matches(const flow_def_field_st *f, uint32_t type) { return type == 0 || f->type == type; }

}  // namespace

uint32_t flow_def_field_type_is_valid(uint32_t type)
{
    // FLOW_DEF_FIELD_TYPE_NONE is a value a field may hold, yet it counts as not valid here: 0 and
    // 4 give 0, 3 gives 1.
    return type >= FLOW_DEF_FIELD_TYPE_KEY && type <= FLOW_DEF_FIELD_TYPE_INTERNAL ? 1 : 0;
}

uint32_t flow_def_field_size_of(uint32_t id, uint32_t param)
{
    const flow_field_row_t *row = flow_field_row(id);
    // An id without a catalogue row is treated like one of variable size. With param 32, a row of
    // size 4 gives 4, while a row of size 0 or no row gives 32.
    return row != nullptr && row->size != 0 ? row->size : param;
}

// ---- Records in a given heap ---------------------------------------------------

flow_status kr_nf_flow_def_field_create(flow_def_field_st **out, kr_heap_t *heap)
{
    // The holder must be empty on entry, so that a record it still points to is not overwritten
    // and lost.
    if (out == nullptr || *out != nullptr || heap == nullptr) return FLOW_STATUS_INVALID_ARGS;
    auto *f = static_cast<flow_def_field_st *>(kr_heap_alloc(heap, sizeof(flow_def_field_st)));
    if (f == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    // Zeroing leaves element.list null, so flow_def_field_list_remove refuses a field that was not
    // added to a list yet.
    memset(f, 0, sizeof *f);
    *out = f;
    return FLOW_STATUS_SUCCESS;
}

flow_status kr_nf_flow_def_field_delete(flow_def_field_st **field, kr_heap_t *heap)
{
    // The field must be off its list by now. Its list element lies inside the record, so a list
    // that still linked it would point into freed memory.
    if (field == nullptr || *field == nullptr || heap == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def_field_st *f = *field;
    *field = nullptr;
    kr_heap_free(heap, f);
    return FLOW_STATUS_SUCCESS;
}

flow_status kr_nf_flow_def_field_clone(const flow_def_field_st *field, flow_def_field_st **out, kr_heap_t *heap)
{
    // The heap is not tested here because kr_nf_flow_def_field_create refuses a null one with the
    // same status.
    if (field == nullptr || field->field == 0 || out == nullptr || *out != nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def_field_st *f = nullptr;
    const flow_status st = kr_nf_flow_def_field_create(&f, heap);
    if (st != FLOW_STATUS_SUCCESS) return st;
    f->field = field->field;
    f->type = field->type;
    f->param = field->param;
    // The size is worked out again instead of copied, so a size that was set by other means does
    // not carry over. The offset and the list element stay zero from the create call, which leaves
    // the clone free to join another list.
    f->size = flow_def_field_size_of(field->field, field->param);
    *out = f;
    return FLOW_STATUS_SUCCESS;
}

flow_status kr_nf_flow_def_field_list_create(flow_def_field_list_st **out, kr_heap_t *heap)
{
    if (out == nullptr || *out != nullptr || heap == nullptr) return FLOW_STATUS_INVALID_ARGS;
    auto *l = static_cast<flow_def_field_list_st *>(kr_heap_alloc(heap, sizeof(flow_def_field_list_st)));
    if (l == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    memset(l, 0, sizeof *l);
    if (kr_list_create(&l->list, 0, nullptr, 0) == nullptr) {
        // The holder is written only after the inner list exists, so giving the block back here
        // leaves nothing pointing to it.
        kr_heap_free(heap, l);
        return FLOW_STATUS_FAILURE;
    }
    *out = l;
    return FLOW_STATUS_SUCCESS;
}

// The fields are freed into 'heap' as well, so they must come from the same heap as the list. The
// count is not lowered on the way, since the record that holds it is freed at the end.
void kr_nf_flow_def_field_list_clear_destroy(flow_def_field_list_st *list, kr_heap_t *heap)
{
    if (list == nullptr) return;
    // A field taken off the list is never null, so its free cannot fail.
    while (void *f = list->list.actions != nullptr ? list->list.actions->dequeue(&list->list) : nullptr)
        kr_heap_free(heap, f);
    // The generic list is embedded in the record, so it has to be destroyed before the record is
    // freed.
    kr_list_destroy(&list->list);
    kr_heap_free(heap, list);
}

flow_status kr_nf_flow_def_field_list_add(flow_def_field_list_st *list, flow_def_field_st *field, uint32_t mode)
{
    return flow_def_field_list_add(list, field, mode);
}

uint32_t kr_nf_flow_def_field_serialized_len(void) { return 24; }

// ---- Fields -------------------------------------------------------------------------

flow_status flow_def_field_set_size(flow_def_field_st *field)
{
    if (field == nullptr || field->field == 0) return FLOW_STATUS_INVALID_ARGS;
    // The size depends on param for a field of variable size, so a change of param shows in the
    // size only after this call.
    field->size = flow_def_field_size_of(field->field, field->param);
    return FLOW_STATUS_SUCCESS;
}

namespace {

// The member pointer selects which u32 to read, so the four getters share one null check. On
// failure *value keeps what it had.
flow_status get(const flow_def_field_st *field, uint32_t flow_def_field_st::*member, uint32_t *value)
{
    if (field == nullptr || value == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *value = field->*member;
    return FLOW_STATUS_SUCCESS;
}

}  // namespace

flow_status flow_def_field_get_field(const flow_def_field_st *field, uint32_t *value)
{
    return get(field, &flow_def_field_st::field, value);
}

flow_status flow_def_field_get_size(const flow_def_field_st *field, uint32_t *value)
{
    return get(field, &flow_def_field_st::size, value);
}

flow_status flow_def_field_get_param(const flow_def_field_st *field, uint32_t *value)
{
    return get(field, &flow_def_field_st::param, value);
}

flow_status flow_def_field_get_offset(const flow_def_field_st *field, uint32_t *value)
{
    return get(field, &flow_def_field_st::offset, value);
}

flow_status flow_def_field_set_offset(flow_def_field_st *field, uint32_t offset)
{
    if (field == nullptr) return FLOW_STATUS_INVALID_ARGS;
    field->offset = offset;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_field_set_as_key(flow_def_field_st *field)
{
    if (field == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // Only the type changes. The field keeps its place in a list, because lists are ordered by
    // arrival or by id, not by type.
    field->type = FLOW_DEF_FIELD_TYPE_KEY;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_field_set_as_non_key(flow_def_field_st *field)
{
    if (field == nullptr) return FLOW_STATUS_INVALID_ARGS;
    field->type = FLOW_DEF_FIELD_TYPE_NON_KEY;
    return FLOW_STATUS_SUCCESS;
}

uint32_t flow_def_field_is_key(const flow_def_field_st *field)
{
    // A 0 does not mean the opposite kind: a field of type 0 or a null field gives 0 from all
    // three of these tests.
    return field != nullptr && field->type == FLOW_DEF_FIELD_TYPE_KEY ? 1 : 0;
}

uint32_t flow_def_field_is_non_key(const flow_def_field_st *field)
{
    return field != nullptr && field->type == FLOW_DEF_FIELD_TYPE_NON_KEY ? 1 : 0;
}

uint32_t flow_def_field_is_internal(const flow_def_field_st *field)
{
    return field != nullptr && field->type == FLOW_DEF_FIELD_TYPE_INTERNAL ? 1 : 0;
}

int flow_def_field_sort(void *existing, void *added)
{
    const uint32_t a = static_cast<flow_def_field_st *>(existing)->field;
    const uint32_t b = static_cast<flow_def_field_st *>(added)->field;
    // Compares instead of subtracting, since the ids are unsigned and a difference such as 3 - 5
    // would wrap. Ids 3 and 5 give -1.
    return a < b ? -1 : a > b ? 1 : 0;
}

// ---- Lists ------------------------------------------------------------------------------

flow_status flow_def_field_list_add(flow_def_field_list_st *list, flow_def_field_st *field, uint32_t mode)
{
    if (list == nullptr || field == nullptr) return FLOW_STATUS_INVALID_ARGS;
    kr_list_t *l = &list->list;
    // A list without its action table gets a failure status instead of a call through a null
    // pointer.
    if (l->actions == nullptr) return FLOW_STATUS_FAILURE;
    // Stays 0 for a mode that is neither append nor id order, so an unknown mode and a refused
    // field end in the same failure.
    int done = 0;
    if (mode == FLOW_DEF_FIELD_LIST_APPEND)
        done = l->actions->enqueue(l, &field->element, field);
    else if (mode == FLOW_DEF_FIELD_LIST_ID_ORDER)
        done = l->actions->insert(l, &field->element, field, flow_def_field_sort);
    if (done == 0) return FLOW_STATUS_FAILURE;
    // Raised only once the list has taken the field. flow_def_field_list_is_sub_list relies on
    // this count, while flow_def_field_list_get_size reads the generic list's own, so fields must
    // come and go through add and remove for the two to agree.
    list->count++;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_field_list_remove(flow_def_field_list_st *list, flow_def_field_st *field)
{
    if (list == nullptr || field == nullptr) return FLOW_STATUS_INVALID_ARGS;
    kr_list_t *l = &list->list;
    // The element records which list it is on. Without this test a field of another list could be
    // taken out through this one, and the wrong count lowered.
    if (field->element.list != l || l->actions == nullptr) return FLOW_STATUS_FAILURE;
    if (l->actions->remove(l, &field->element, nullptr) == nullptr) return FLOW_STATUS_FAILURE;
    list->count--;
    return FLOW_STATUS_SUCCESS;
}

flow_def_field_st *flow_def_field_list_lookup(const flow_def_field_list_st *list, uint32_t id, uint32_t type)
{
    if (list == nullptr) return nullptr;
    for (const kr_list_element_t *e = list->list.head; e != nullptr; e = e->next) {
        flow_def_field_st *f = field_of(e);
        if (f->field == id && type_matches(f, type)) return f;
    }
    return nullptr;
}

// Made for loops: start with null and pass back the field last returned, until null comes. The
// element of that field is read to find the next one, so fetch the next field before freeing the
// current one.
flow_def_field_st *flow_def_field_list_walk(const flow_def_field_list_st *list, const flow_def_field_st *field,
                                            uint32_t type)
{
    if (type > FLOW_DEF_FIELD_TYPE_INTERNAL) return nullptr;
    const kr_list_element_t *e;
    if (field == nullptr) {
        if (list == nullptr) return nullptr;
        e = list->list.head;
    } else {
        // From here on 'list' is not looked at; the walk follows whichever list the field is on.
        e = field->element.next;
    }
    for (; e != nullptr; e = e->next) {
        flow_def_field_st *f = field_of(e);
        if (type_matches(f, type)) return f;
    }
    return nullptr;
}

uint32_t flow_def_field_list_get_size(const flow_def_field_list_st *list)
{
    return list == nullptr ? 0 : list->list.count;
}

// Compares by presence and number. For a list of ids 4 and 8, the array 8, 4, 0 finds two and
// matches, while 4, 0 finds one and does not. Each array entry counts as one, so its ids must be
// distinct. An empty array matches an empty or null list.
uint32_t flow_def_field_list_matches_array(const flow_def_field_list_st *list, const uint32_t *ids)
{
    if (ids == nullptr) return 0;
    uint32_t found = 0;
    for (const uint32_t *id = ids; *id != 0; id++) {
        // An id the list lacks makes the array differ, wherever it stands.
        if (flow_def_field_list_lookup(list, *id, 0) == nullptr) return 0;
        found++;
    }
    return found == flow_def_field_list_get_size(list) ? 1 : 0;
}

uint32_t flow_def_field_list_is_sub_list(const flow_def_field_list_st *list, const flow_def_field_list_st *sub)
{
    if (list == nullptr || sub == nullptr) return 0;
    const flow_def_field_st *first = field_of(sub->list.head);
    if (first == nullptr) return sub->count == 0 ? 1 : 0;
    const flow_def_field_st *hit = flow_def_field_list_lookup(list, first->field, 0);
    if (hit == nullptr) return 0;
    // The first hit in 'list' sets the type for the rest; the types stored in 'sub' are not
    // consulted. If the first id is found as a key, a later id that 'list' holds only as a non-key
    // gives 0.
    const uint32_t type = hit->type;
    uint32_t found = 1;
    for (const kr_list_element_t *e = sub->list.head->next; e != nullptr; e = e->next) {
        if (flow_def_field_list_lookup(list, field_of(e)->field, type) == nullptr) return 0;
        found++;
    }
    // Counting starts at 1 for the head, so a sub-list of three fields that are all found ends at
    // 3 and equals its count.
    return found == sub->count ? 1 : 0;
}
