// Alternates, alternate groups and their application to field lists.
#include "flow_def_alternate.h"

#include <cstring>

#include "flow_checks.h"
#include "flow_def_master.h"
#include "flow_field_table.h"

namespace {

// Replaces fields of a field list by others, following alternates that name a source and a
// destination side by id. Callers fill an alternate field by field, hand it to a group and apply
// the group to a list, one alternate after the other on the same list. Adding an alternate to a
// group passes ownership to the group, so it has to be removed before it can be deleted alone, and
// merging works on copies. An apply that fails takes the list with it. Lookups compare whole
// alternates or match one side against an array of ids.
flow_def_alternate_st *alt_of(const kr_list_element_t *e)
{
    return e == nullptr ? nullptr : static_cast<flow_def_alternate_st *>(e->data);
}

void free_alt(flow_def_alternate_st *alt)
{
    // Group membership is not checked here, so this is for an alternate that is on no list or has
    // just been dequeued. After a half-finished create a side may still be null from the memset.
    flow_def_field_list_clear_destroy(alt->source);
    flow_def_field_list_clear_destroy(alt->destination);
    kr_heap_free(kr_agent_heap, alt);
}

flow_status flow_def_alternate_add_to_list(flow_def_alternate_st *alt, flow_def_field_list_st *list, uint32_t id)
{
    // A null alternate is caught before the list, which is null in that case too, is looked at. Id
    // 0 has to stay out because the walks by id use it as start and end mark.
    if (alt == nullptr || id < 1 || id > FLOW_FIELD_MAX) return FLOW_STATUS_INVALID_ARGS;
    // Keeps ids unique on a side, which the walk by id needs to find its place again.
    if (flow_def_field_list_lookup(list, id, 0) != nullptr) return FLOW_STATUS_ALREADY_EXISTS;
    flow_def_field_st *f = nullptr;
    flow_status st = flow_def_field_create(&f);
    if (st != FLOW_STATUS_SUCCESS) return st;
    f->field = id;
    st = flow_def_field_list_add(list, f, FLOW_DEF_FIELD_LIST_APPEND);
    if (st != FLOW_STATUS_SUCCESS) flow_def_field_delete(&f);
    return st;
}

uint32_t flow_def_alternate_walk_fields_internal(const flow_def_field_list_st *list, uint32_t id)
{
    // The position is an id, looked up again at each step, and the field after it is the answer.
    // On a side holding 8 and 12, id 0 gives 8, 8 gives 12 and 12 gives 0. An id no longer on the
    // side gives 0 as well, so a loop that removed the current id would end early.
    const flow_def_field_st *f = nullptr;
    if (id != 0) {
        f = flow_def_field_list_lookup(list, id, 0);
        if (f == nullptr) return 0;
    }
    const flow_def_field_st *next = flow_def_field_list_walk(list, f, 0);
    return next == nullptr ? 0 : next->field;
}

// Equal alternates: each side a sub-list of the other's.
bool alternates_equal(const flow_def_alternate_st *a, const flow_def_alternate_st *b)
{
    // One direction alone would let a source of {8} pass against {8, 12}; asking both ways on both
    // sides leaves only alternates with the same ids.
    return flow_def_field_list_is_sub_list(a->source, b->source) && flow_def_field_list_is_sub_list(b->source, a->source) &&
           flow_def_field_list_is_sub_list(a->destination, b->destination) &&
           flow_def_field_list_is_sub_list(b->destination, a->destination);
}

// One alternate on 'list'. Any failure but a skip has destroyed the list.
flow_status apply_one(flow_def_alternate_st *alt, flow_def_field_list_st *list)
{
    // A source field is missing from the list, so the alternate does not apply. That counts as
    // success and lets the group go on.
    if (!flow_def_field_list_is_sub_list(list, alt->source)) return FLOW_STATUS_SUCCESS;
    flow_status st = FLOW_STATUS_SUCCESS;
    // Source fields leave the list before destination fields join it, so an id on both sides is
    // taken out and comes back as a new field at the end.
    for (const flow_def_field_st *s = flow_def_field_list_walk(alt->source, nullptr, 0); s != nullptr;
         s = flow_def_field_list_walk(alt->source, s, 0)) {
        flow_def_field_st *found = flow_def_field_list_lookup(list, s->field, 0);
        if (found == nullptr) continue;
        // Type and param go into the alternate's own destination fields, from which the clones are
        // made below. Each source field overwrites what the one before wrote: with sources A then
        // B, all destination fields end up with those of B. It has to happen before the found
        // field is freed.
        for (flow_def_field_st *d = flow_def_field_list_walk(alt->destination, nullptr, 0); d != nullptr;
             d = flow_def_field_list_walk(alt->destination, d, 0)) {
            d->type = found->type;
            d->param = found->param;
        }
        st = flow_def_field_list_remove(list, found);
        if (st != FLOW_STATUS_SUCCESS) break;
        flow_def_field_delete(&found);
    }
    for (const flow_def_field_st *d = flow_def_field_list_walk(alt->destination, nullptr, 0);
         d != nullptr && st == FLOW_STATUS_SUCCESS; d = flow_def_field_list_walk(alt->destination, d, 0)) {
        // A field that already has the destination id stays as it is, with its own type and param;
        // a clone would put the id there twice.
        if (flow_def_field_list_lookup(list, d->field, 0) != nullptr) continue;
        flow_def_field_st *clone = nullptr;
        // The list gets a clone because the alternate keeps its own fields for the next list it is
        // applied to.
        st = flow_def_field_clone(d, &clone);
        if (st != FLOW_STATUS_SUCCESS) break;
        if (flow_def_field_list_add(list, clone, FLOW_DEF_FIELD_LIST_APPEND) != FLOW_STATUS_SUCCESS) {
            st = FLOW_STATUS_FAILURE;
            const flow_status freed = flow_def_field_delete(&clone);
            if (freed != FLOW_STATUS_SUCCESS)
                flow_def_print(flow_def_debug_global_mask(), FLOW_DEF_MSG_FAILURE,
                               "\nFlow record: Failed to delete field: %s", flow_status_to_string(freed));
        }
    }
    // Source fields may be gone by now without a replacement, and that is not undone, so the list
    // is given up whole.
    if (st != FLOW_STATUS_SUCCESS) flow_def_field_list_clear_destroy(list);
    return st;
}

}  // namespace

// ---- Alternates ----------------------------------------------------------------------

flow_status flow_def_alternate_create(flow_def_alternate_st **out)
{
    if (out == nullptr || *out != nullptr) return FLOW_STATUS_INVALID_ARGS;
    auto *alt = static_cast<flow_def_alternate_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_alternate_st)));
    if (alt == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    // Zeroing leaves element.list null, by which flow_def_alternate_delete knows an alternate
    // outside any group, and leaves both sides null for free_alt if a list cannot be made.
    memset(alt, 0, sizeof *alt);
    flow_status st = flow_def_field_list_create(&alt->source);
    if (st == FLOW_STATUS_SUCCESS) st = flow_def_field_list_create(&alt->destination);
    if (st != FLOW_STATUS_SUCCESS) {
        free_alt(alt);
        return st;
    }
    *out = alt;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_alternate_delete(flow_def_alternate_st **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // Freed on its group, it would leave the group pointing at nothing.
    if ((*holder)->element.list != nullptr) return FLOW_STATUS_IN_USE;
    free_alt(*holder);
    *holder = nullptr;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_alternate_add_src_field(flow_def_alternate_st *alt, uint32_t id)
{
    return flow_def_alternate_add_to_list(alt, alt == nullptr ? nullptr : alt->source, id);
}

flow_status flow_def_alternate_add_dest_field(flow_def_alternate_st *alt, uint32_t id)
{
    return flow_def_alternate_add_to_list(alt, alt == nullptr ? nullptr : alt->destination, id);
}

uint32_t flow_def_alternate_walk_src_fields(const flow_def_alternate_st *alt, uint32_t id)
{
    return alt == nullptr ? 0 : flow_def_alternate_walk_fields_internal(alt->source, id);
}

uint32_t flow_def_alternate_walk_dest_fields(const flow_def_alternate_st *alt, uint32_t id)
{
    return alt == nullptr ? 0 : flow_def_alternate_walk_fields_internal(alt->destination, id);
}

flow_status flow_def_alternate_copy(flow_def_alternate_st **out, const flow_def_alternate_st *alt)
{
    if (out == nullptr || *out != nullptr || alt == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // Built in a local and handed out only when complete, so *out stays null on failure. The copy
    // joins no group, so flow_def_alternate_delete does not refuse a half-filled one.
    flow_def_alternate_st *copy = nullptr;
    flow_status st = flow_def_alternate_create(&copy);
    if (st != FLOW_STATUS_SUCCESS) return st;
    for (uint32_t id = flow_def_alternate_walk_src_fields(alt, 0); id != 0 && st == FLOW_STATUS_SUCCESS;
         id = flow_def_alternate_walk_src_fields(alt, id))
        st = flow_def_alternate_add_src_field(copy, id);
    for (uint32_t id = flow_def_alternate_walk_dest_fields(alt, 0); id != 0 && st == FLOW_STATUS_SUCCESS;
         id = flow_def_alternate_walk_dest_fields(alt, id))
        st = flow_def_alternate_add_dest_field(copy, id);
    if (st != FLOW_STATUS_SUCCESS) {
        flow_def_alternate_delete(&copy);
        return st;
    }
    *out = copy;
    return FLOW_STATUS_SUCCESS;
}

// ---- Groups ------------------------------------------------------------------------------

flow_status flow_def_alternate_group_create(flow_def_alternate_group_st **out, const char *name)
{
    if (out == nullptr || *out != nullptr) return FLOW_STATUS_INVALID_ARGS;
    auto *g = static_cast<flow_def_alternate_group_st *>(
        kr_heap_alloc(kr_agent_heap, sizeof(flow_def_alternate_group_st)));
    if (g == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    memset(g, 0, sizeof *g);
    // At most 40 characters are taken, so the last byte of the name stays zero from the memset.
    // With n at 0 the copy is skipped and the list gets no name.
    const uint32_t n = flow_strnlen(name, FLOW_DEF_ALT_GROUP_NAME_SIZE - 1);
    if (n != 0) memcpy(g->name, name, n);
    if (kr_list_create(&g->list, 0, n != 0 ? g->name : nullptr, 0) == nullptr) {
        kr_heap_free(kr_agent_heap, g);
        return FLOW_STATUS_FAILURE;
    }
    *out = g;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_alternate_group_delete(flow_def_alternate_group_st **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // Alternates are dequeued and freed directly, without the membership test of
    // flow_def_alternate_delete. Pointers got earlier from the lookups are dead after this.
    flow_def_alternate_group_st *g = *holder;
    while (void *alt = g->list.actions->dequeue(&g->list)) free_alt(static_cast<flow_def_alternate_st *>(alt));
    kr_list_destroy(&g->list);
    kr_heap_free(kr_agent_heap, g);
    *holder = nullptr;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_alternate_group_add(flow_def_alternate_group_st *group, flow_def_alternate_st *alt)
{
    if (group == nullptr || alt == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // The link is the alternate's own element, which is why it can be in one group only. Once
    // added, the group frees it; after a failure it is still the caller's.
    return group->list.actions->enqueue(&group->list, &alt->element, alt) != 0 ? FLOW_STATUS_SUCCESS
                                                                               : FLOW_STATUS_FAILURE;
}

flow_status flow_def_alternate_group_remove(flow_def_alternate_group_st *group, flow_def_alternate_st *alt)
{
    if (group == nullptr || alt == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // The element names the list it is on. Comparing that first turns away an alternate of another
    // group before this list is asked to unlink it.
    if (alt->element.list != &group->list || group->list.actions->remove(&group->list, &alt->element, nullptr) == nullptr)
        return FLOW_STATUS_FAILURE;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_alternate_group_lookup_alt(const flow_def_alternate_group_st *group,
                                                const flow_def_alternate_st *alt, flow_def_alternate_st **found)
{
    if (group == nullptr || alt == nullptr || found == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *found = nullptr;
    for (const kr_list_element_t *e = group->list.head; e != nullptr; e = e->next)
        if (alternates_equal(alt_of(e), alt)) {
            *found = alt_of(e);
            return FLOW_STATUS_SUCCESS;
        }
    return FLOW_STATUS_NOT_FOUND;
}

flow_status flow_def_alternate_group_merge(flow_def_alternate_group_st *group,
                                           const flow_def_alternate_group_st *other)
{
    if (group == nullptr || other == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // Copies already added take part in the lookup, so equal alternates inside 'other' arrive
    // once. Merging a group into itself finds each one present and adds nothing, so the list does
    // not grow under the walk.
    for (const kr_list_element_t *e = other->list.head; e != nullptr; e = e->next) {
        flow_def_alternate_st *found = nullptr;
        flow_status st = flow_def_alternate_group_lookup_alt(group, alt_of(e), &found);
        if (st == FLOW_STATUS_SUCCESS) continue;
        if (st != FLOW_STATUS_NOT_FOUND) return st;
        flow_def_alternate_st *copy = nullptr;
        st = flow_def_alternate_copy(&copy, alt_of(e));
        if (st != FLOW_STATUS_SUCCESS) return st;
        st = flow_def_alternate_group_add(group, copy);
        if (st != FLOW_STATUS_SUCCESS) {
            flow_def_alternate_delete(&copy);
            return st;
        }
    }
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_alternate_group_split(flow_def_alternate_group_st *group,
                                           const flow_def_alternate_group_st *other)
{
    if (group == nullptr || other == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // Split off itself, a group loses each alternate as it is walked (no
    // earlier one is left to be found first): step before removing.
    for (const kr_list_element_t *e = other->list.head, *next = nullptr; e != nullptr; e = next) {
        next = e->next;
        flow_def_alternate_st *found = nullptr;
        flow_status st = flow_def_alternate_group_lookup_alt(group, alt_of(e), &found);
        if (st == FLOW_STATUS_NOT_FOUND) continue;
        if (st != FLOW_STATUS_SUCCESS) return st;
        st = flow_def_alternate_group_remove(group, found);
        // The removal has to come first: while the alternate is on a list, the delete answers
        // FLOW_STATUS_IN_USE.
        if (st == FLOW_STATUS_SUCCESS) st = flow_def_alternate_delete(&found);
        if (st != FLOW_STATUS_SUCCESS) return st;
    }
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_alternate_group_apply(flow_def_alternate_group_st *group, flow_def_field_list_st *list)
{
    if (group == nullptr || list == nullptr) return FLOW_STATUS_INVALID_ARGS;
    // The order decides the result. With A replaced by B first and B by C second, a list holding A
    // ends with C; the other way round it ends with B.
    for (const kr_list_element_t *e = group->list.head; e != nullptr; e = e->next) {
        const flow_status st = apply_one(alt_of(e), list);
        if (st != FLOW_STATUS_SUCCESS) return st;
    }
    return FLOW_STATUS_SUCCESS;
}

flow_def_alternate_st *flow_def_alternate_src_lookup(const flow_def_alternate_group_st *group, const uint32_t *ids)
{
    if (group == nullptr) return nullptr;
    for (const kr_list_element_t *e = group->list.head; e != nullptr; e = e->next)
        if (flow_def_field_list_matches_array(alt_of(e)->source, ids)) return alt_of(e);
    return nullptr;
}

flow_def_alternate_st *flow_def_alternate_dst_lookup_walk(const flow_def_alternate_group_st *group,
                                                          const flow_def_alternate_st *alt, const uint32_t *ids)
{
    if (group == nullptr) return nullptr;
    // The walk goes on from the link in 'alt' and does not check whose it is, so 'alt' must still
    // be a member of this group. Passing the last answer gives the next match.
    const kr_list_element_t *e = alt == nullptr ? group->list.head : alt->element.next;
    for (; e != nullptr; e = e->next)
        if (flow_def_field_list_matches_array(alt_of(e)->destination, ids)) return alt_of(e);
    return nullptr;
}
