// Flow definitions, and the field records and lists in the agent heap.
#include "flow_def.h"

#include <cstring>

#include "flow_def_alternate.h"
#include "flow_def_master.h"
#include "flow_field_table.h"

// ---- Fields and field lists in the agent heap ----------------------------------

flow_status flow_def_field_create(flow_def_field_st **field) { return kr_nf_flow_def_field_create(field, kr_agent_heap); }

flow_status flow_def_field_delete(flow_def_field_st **field) { return kr_nf_flow_def_field_delete(field, kr_agent_heap); }

flow_status flow_def_field_clone(const flow_def_field_st *field, flow_def_field_st **out)
{
    return kr_nf_flow_def_field_clone(field, out, kr_agent_heap);
}

flow_status flow_def_field_list_create(flow_def_field_list_st **list)
{
    return kr_nf_flow_def_field_list_create(list, kr_agent_heap);
}

void flow_def_field_list_clear_destroy(flow_def_field_list_st *list)
{
    kr_nf_flow_def_field_list_clear_destroy(list, kr_agent_heap);
}

flow_status flow_def_field_list_delete(flow_def_field_list_st **list)
{
    if (list == nullptr || *list == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def_field_list_st *l = *list;
    *list = nullptr;
    flow_def_field_list_clear_destroy(l);
    return FLOW_STATUS_SUCCESS;
}

namespace {

// Clones 'field' onto 'list' in 'mode'; a refused clone is freed again.
flow_status add_clone(flow_def_field_list_st *list, const flow_def_field_st *field, uint32_t mode)
{
    flow_def_field_st *clone = nullptr;
    flow_status st = flow_def_field_clone(field, &clone);
    if (st != FLOW_STATUS_SUCCESS) return st;
    st = flow_def_field_list_add(list, clone, mode);
    if (st != FLOW_STATUS_SUCCESS) flow_def_field_delete(&clone);
    return st;
}

}  // namespace

flow_status flow_def_field_list_merge(flow_def_field_list_st **out, const flow_def_field_list_st *first,
                                      const flow_def_field_list_st *second, uint32_t mode)
{
    if (out == nullptr || *out != nullptr || first == nullptr || second == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def_field_list_st *merged = nullptr;
    flow_status st = flow_def_field_list_create(&merged);
    if (st != FLOW_STATUS_SUCCESS) return st;
    for (const flow_def_field_st *f = flow_def_field_list_walk(first, nullptr, 0); f != nullptr && st == 0;
         f = flow_def_field_list_walk(first, f, 0))
        st = add_clone(merged, f, mode);
    for (const flow_def_field_st *f = flow_def_field_list_walk(second, nullptr, 0); f != nullptr && st == 0;
         f = flow_def_field_list_walk(second, f, 0))
        if (flow_def_field_list_lookup(first, f->field, 0) == nullptr) st = add_clone(merged, f, mode);
    if (st != FLOW_STATUS_SUCCESS) {
        flow_def_field_list_clear_destroy(merged);
        return st;
    }
    *out = merged;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_field_list_copy(flow_def_field_list_st **out, const flow_def_field_list_st *list)
{
    if (out == nullptr || *out != nullptr || list == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def_field_list_st *copy = nullptr;
    flow_status st = flow_def_field_list_create(&copy);
    if (st != FLOW_STATUS_SUCCESS) return st;
    for (const flow_def_field_st *f = flow_def_field_list_walk(list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(list, f, 0)) {
        flow_def_field_st *c = nullptr;
        st = flow_def_field_create(&c);
        if (st == FLOW_STATUS_SUCCESS) {
            *c = *f;
            c->element = kr_list_element_t{};
            st = flow_def_field_list_add(copy, c, FLOW_DEF_FIELD_LIST_APPEND);
            if (st != FLOW_STATUS_SUCCESS) flow_def_field_delete(&c);
        }
        if (st != FLOW_STATUS_SUCCESS) {
            flow_def_field_list_clear_destroy(copy);
            return st;
        }
    }
    *out = copy;
    return FLOW_STATUS_SUCCESS;
}

// ---- Definitions ------------------------------------------------------------------------

namespace {

bool id_in_range(uint32_t id) { return id >= 1 && id <= FLOW_FIELD_MAX; }

void free_def(flow_def_st *def)
{
    flow_def_field_list_clear_destroy(def->field_list);
    kr_heap_free(kr_agent_heap, def);
}

// The totals of the field list by type; 8 for a field of no valid type.
flow_status count_fields(flow_def_st *def)
{
    for (const flow_def_field_st *f = flow_def_field_list_walk(def->field_list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(def->field_list, f, 0)) {
        switch (f->type) {
        case FLOW_DEF_FIELD_TYPE_KEY:
            def->num_key_fields++;
            def->key_size += f->size;
            break;
        case FLOW_DEF_FIELD_TYPE_NON_KEY:
            def->num_non_key_fields++;
            def->non_key_size += f->size;
            break;
        case FLOW_DEF_FIELD_TYPE_INTERNAL:
            def->num_internal_fields++;
            def->internal_size += f->size;
            break;
        default:
            return FLOW_STATUS_FAILURE;
        }
    }
    return FLOW_STATUS_SUCCESS;
}

}  // namespace

flow_status flow_def_create(flow_def_st **out, flow_def_master_st *master, flow_def_template_st *templ)
{
    if (out == nullptr || *out != nullptr || master == nullptr || templ == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (flow_def_st *shared = flow_def_master_fdef_list_lookup(master, templ)) {
        shared->users++;
        *out = shared;
        return FLOW_STATUS_SUCCESS;
    }
    auto *def = static_cast<flow_def_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_def_st)));
    if (def == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    memset(def, 0, sizeof *def);
    def->templ = templ;

    if (master->field_list == nullptr || templ->internal == nullptr) {
        free_def(def);
        return FLOW_STATUS_INVALID_ARGS;
    }
    flow_status st =
        flow_def_field_list_merge(&def->field_list, master->field_list, templ->internal, FLOW_DEF_FIELD_LIST_APPEND);
    if (st == FLOW_STATUS_SUCCESS && templ->alts != nullptr) {
        st = flow_def_alternate_group_apply(templ->alts, def->field_list);
        if (st != FLOW_STATUS_SUCCESS) def->field_list = nullptr;   // destroyed by the failed application
    }
    if (st == FLOW_STATUS_SUCCESS && templ->propagated_alts != nullptr) {
        st = flow_def_alternate_group_apply(templ->propagated_alts, def->field_list);
        if (st != FLOW_STATUS_SUCCESS)
            def->field_list = nullptr;
        else
            def->alts = templ->propagated_alts;
    }
    if (st == FLOW_STATUS_SUCCESS) st = count_fields(def);
    if (st == FLOW_STATUS_SUCCESS) {
        flow_def_format_func_t format =
            templ->format_function != nullptr ? templ->format_function : flow_def_default_formatter;
        st = format(def);
    }
    if (st == FLOW_STATUS_SUCCESS) st = flow_def_master_fdef_list_add(master, def);
    if (st != FLOW_STATUS_SUCCESS) {
        free_def(def);
        return st;
    }
    templ->users++;
    def->users = 1;
    *out = def;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_delete(flow_def_st **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def_st *def = *holder;
    *holder = nullptr;
    if (def->users > 0) def->users--;
    if (def->users > 0) return FLOW_STATUS_SUCCESS;
    if (def->master != nullptr) {
        const flow_status st = flow_def_master_fdef_list_remove(def->master, def);
        if (st != FLOW_STATUS_SUCCESS) return st;
    }
    // Definitions decoded from the supervisor took no template use.
    if (def->templ != nullptr && def->templ->users > 0) def->templ->users--;
    free_def(def);
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_lock(flow_def_st *def)
{
    if (def == nullptr) return FLOW_STATUS_INVALID_ARGS;
    def->users++;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_lookup(flow_def_st **def, flow_def_master_st *master, flow_def_template_st *templ)
{
    if (def == nullptr || master == nullptr || templ == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *def = flow_def_master_fdef_list_lookup(master, templ);
    return *def != nullptr ? FLOW_STATUS_SUCCESS : FLOW_STATUS_NOT_FOUND;
}

flow_status flow_def_find_field(flow_def_field_st **field, const flow_def_st *def, uint32_t id)
{
    if (field == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *field = nullptr;
    if (def == nullptr || !id_in_range(id)) return FLOW_STATUS_INVALID_ARGS;
    *field = flow_def_field_list_lookup(def->field_list, id, 0);
    return *field != nullptr ? FLOW_STATUS_SUCCESS : FLOW_STATUS_NOT_FOUND;
}

flow_def_field_st *flow_def_get_field(const flow_def_st *def, uint32_t id)
{
    flow_def_field_st *f = nullptr;
    return flow_def_find_field(&f, def, id) == FLOW_STATUS_SUCCESS ? f : nullptr;
}

namespace {

flow_status get_field_value(const flow_def_st *def, uint32_t id, uint32_t flow_def_field_st::*member, uint32_t *value)
{
    if (value == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def_field_st *f = nullptr;
    const flow_status st = flow_def_find_field(&f, def, id);
    if (st != FLOW_STATUS_SUCCESS) return st;
    *value = f->*member;
    return FLOW_STATUS_SUCCESS;
}

template <class T>
flow_status get_value(const flow_def_st *def, T flow_def_st::*member, T *value)
{
    if (def == nullptr || value == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *value = def->*member;
    return FLOW_STATUS_SUCCESS;
}

}  // namespace

flow_status flow_def_get_field_param(const flow_def_st *def, uint32_t id, uint32_t *value)
{
    return get_field_value(def, id, &flow_def_field_st::param, value);
}

flow_status flow_def_get_field_offset(const flow_def_st *def, uint32_t id, uint32_t *value)
{
    return get_field_value(def, id, &flow_def_field_st::offset, value);
}

flow_status flow_def_get_field_size(const flow_def_st *def, uint32_t id, uint32_t *value)
{
    return get_field_value(def, id, &flow_def_field_st::size, value);
}

flow_def_field_st *flow_def_get_field_from_offset(const flow_def_st *def, uint32_t offset)
{
    if (def == nullptr) return nullptr;
    for (flow_def_field_st *f = flow_def_field_list_walk(def->field_list, nullptr, 0); f != nullptr;
         f = flow_def_field_list_walk(def->field_list, f, 0))
        if (f->offset == offset) return f;
    return nullptr;
}

flow_status flow_def_set_record_size(flow_def_st *def, uint32_t size)
{
    if (def == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (def->users != 0) return FLOW_STATUS_IN_USE;
    const uint64_t sum = (uint64_t)def->key_size + def->non_key_size + def->internal_size;
    if (size < sum) return FLOW_STATUS_INVALID_ARGS;
    def->record_size = size;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_def_get_record_size(const flow_def_st *def, uint32_t *value)
{
    return get_value(def, &flow_def_st::record_size, value);
}

flow_status flow_def_get_key_offset(const flow_def_st *def, uint32_t *value)
{
    return get_value(def, &flow_def_st::key_offset, value);
}

flow_status flow_def_get_key_size(const flow_def_st *def, uint32_t *value)
{
    return get_value(def, &flow_def_st::key_size, value);
}

flow_status flow_def_get_non_key_size(const flow_def_st *def, uint32_t *value)
{
    return get_value(def, &flow_def_st::non_key_size, value);
}

flow_status flow_def_get_num_of_key_fields(const flow_def_st *def, uint32_t *value)
{
    return get_value(def, &flow_def_st::num_key_fields, value);
}

flow_status flow_def_get_num_of_non_key_fields(const flow_def_st *def, uint32_t *value)
{
    return get_value(def, &flow_def_st::num_non_key_fields, value);
}

flow_status flow_def_get_num_of_internal_fields(const flow_def_st *def, uint32_t *value)
{
    return get_value(def, &flow_def_st::num_internal_fields, value);
}

flow_status flow_def_get_alts(const flow_def_st *def, flow_def_alternate_group_st **value)
{
    return get_value(def, &flow_def_st::alts, value);
}

flow_def_template_st *flow_def_get_template(const flow_def_st *def) { return def == nullptr ? nullptr : def->templ; }

flow_def_master_st *flow_def_get_master(const flow_def_st *def) { return def == nullptr ? nullptr : def->master; }

flow_def_field_list_st *flow_def_get_field_list(const flow_def_st *def)
{
    return def == nullptr ? nullptr : def->field_list;
}

uint32_t *flow_def_get_platform_space(flow_def_st *def) { return def == nullptr ? nullptr : &def->platform_space; }
