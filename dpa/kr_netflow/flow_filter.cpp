// Flow filters over the records of one definition.
#include "flow_filter.h"

#include <cstring>

#include "flow_checks.h"

namespace {

// A zeroed entry array of 'count', or null (also for 0).
flow_filter_entry_st *alloc_entries(uint32_t count)
{
    if (count == 0) return nullptr;
    const uint64_t bytes = (uint64_t)count * sizeof(flow_filter_entry_st);
    if (bytes > UINT32_MAX) return nullptr;
    auto *e = static_cast<flow_filter_entry_st *>(kr_heap_alloc(kr_agent_heap, (uint32_t)bytes));
    if (e != nullptr) memset(e, 0, (size_t)bytes);
    return e;
}

void free_entries(flow_filter_entry_st *entries)
{
    if (entries != nullptr) kr_heap_free(kr_agent_heap, entries);
}

}  // namespace

flow_status flow_filter_create(flow_filter_st **out, flow_def_st *def, const char *name)
{
    if (out == nullptr || *out != nullptr || def == nullptr || !flow_name_is_valid(name))
        return FLOW_STATUS_INVALID_ARGS;
    auto *f = static_cast<flow_filter_st *>(kr_heap_alloc(kr_agent_heap, sizeof(flow_filter_st)));
    if (f == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    memset(f, 0, sizeof *f);
    const flow_status st = flow_def_lock(def);
    if (st != FLOW_STATUS_SUCCESS) {
        kr_heap_free(kr_agent_heap, f);
        return st;
    }
    f->def = def;
    const uint32_t n = flow_strnlen(name, FLOW_NAME_MAX);
    memcpy(f->name, name, n);
    *out = f;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_filter_delete(flow_filter_st **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_filter_st *f = *holder;
    if (f->users > 0) return FLOW_STATUS_IN_USE;
    // The matches still held go with the filter, so that nothing is lost.
    for (uint32_t i = 0; i < f->count; i++) flow_field_match_delete(&f->entries[i].match);
    free_entries(f->entries);
    const flow_status st = flow_def_delete(&f->def);
    kr_heap_free(kr_agent_heap, f);
    *holder = nullptr;
    return st;
}

flow_status flow_filter_add_match(flow_filter_st *filter, flow_field_match_st *match)
{
    if (filter == nullptr || match == nullptr) return FLOW_STATUS_INVALID_ARGS;
    const uint32_t field = flow_field_match_get_field(match);
    if (flow_def_get_field(filter->def, field) == nullptr) return FLOW_STATUS_FAILURE;
    for (uint32_t i = 0; i < filter->count; i++)
        if (flow_field_match_get_field(filter->entries[i].match) == field) return FLOW_STATUS_FAILURE;
    flow_status st = flow_field_match_lock(match);
    if (st != FLOW_STATUS_SUCCESS) return st;

    flow_filter_entry_st *grown = alloc_entries(filter->count + 1);
    if (grown == nullptr) {
        flow_field_match_st *held = match;
        flow_field_match_delete(&held);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    if (filter->count != 0) memcpy(grown, filter->entries, filter->count * sizeof *grown);
    free_entries(filter->entries);
    filter->entries = grown;
    flow_filter_entry_st &entry = filter->entries[filter->count++];
    entry.match = match;
    st = flow_def_get_field_offset(filter->def, field, &entry.offset);
    if (st == FLOW_STATUS_SUCCESS) st = flow_def_get_field_size(filter->def, field, &entry.size);
    return st;
}

flow_status flow_filter_remove_match(flow_filter_st *filter, flow_field_match_st *match)
{
    if (filter == nullptr || match == nullptr) return FLOW_STATUS_INVALID_ARGS;
    uint32_t i = 0;
    while (i < filter->count && filter->entries[i].match != match) i++;
    if (i == filter->count) return FLOW_STATUS_FAILURE;
    const uint32_t left = filter->count - 1;
    flow_filter_entry_st *shrunk = nullptr;
    if (left != 0) {
        shrunk = alloc_entries(left);
        if (shrunk == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
        filter->entries[i] = filter->entries[left];
        memcpy(shrunk, filter->entries, left * sizeof *shrunk);
    }
    free_entries(filter->entries);
    filter->entries = shrunk;
    filter->count = left;
    flow_field_match_st *held = match;
    flow_field_match_delete(&held);
    return FLOW_STATUS_SUCCESS;
}

uint32_t flow_filter_matches(const flow_filter_st *filter, const uint8_t *record)
{
    if (filter == nullptr || record == nullptr) return 0;
    for (uint32_t i = 0; i < filter->count; i++) {
        const flow_filter_entry_st &e = filter->entries[i];
        if (!flow_field_match(e.match, record + e.offset)) return 0;
    }
    return 1;
}
