// Convert actions, action lists and the registry of convert checks.
#include "flow_convert.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "flow_chunk.h"
#include "krlog.h"
#include "tlv_utils.h"   // kr_debug_print_misc

namespace {

bool initialised = false;
chunk_st *flow_convert_chunk = nullptr;
chunk_st *flow_convert_action_chunk = nullptr;
chunk_st *flow_convert_action_list_chunk = nullptr;
kr_list_t *flow_convert_list = nullptr;

#define CONVERT_ERR(...) KR_LOG(kr_debug_print_misc, KR_LVL_ERROR, __VA_ARGS__)
#define CONVERT_DBG(...) KR_LOG(kr_debug_print_misc, KR_LVL_DEBUG, __VA_ARGS__)

void destroy_chunks()
{
    chunk_destroy(flow_convert_chunk);
    chunk_destroy(flow_convert_action_chunk);
    chunk_destroy(flow_convert_action_list_chunk);
    flow_convert_chunk = flow_convert_action_chunk = flow_convert_action_list_chunk = nullptr;
}

flow_status flow_convert_init()
{
    static const char fn[] = "flow_convert_init";
    flow_convert_chunk = chunk_create(0, sizeof(flow_convert_list_entry_st), 10, 1, 0, "Flow Convert Chunk");
    if (flow_convert_chunk == nullptr) {
        CONVERT_ERR("%s: chunk create failed for flow_convert_list_entry_st, returning\n", fn);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    flow_convert_action_chunk = chunk_create(0, sizeof(flow_convert_action_st), 10, 1, 0, "Flow Convert Action Chunk");
    if (flow_convert_action_chunk == nullptr) {
        CONVERT_ERR("%s: chunk create failed for flow_convert_action_st, returning\n", fn);
        destroy_chunks();
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    flow_convert_action_list_chunk =
        chunk_create(0, sizeof(flow_convert_action_list_st), 10, 1, 0, "Flow Convert Action List Chunk");
    if (flow_convert_action_list_chunk == nullptr) {
        CONVERT_ERR("%s: chunk create failed for flow_convert_action_list_st, returning\n", fn);
        destroy_chunks();
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    flow_convert_list = kr_list_create(nullptr, 0, "Flow Convert List", 0);
    if (flow_convert_list == nullptr) {
        CONVERT_ERR("%s: kr_list_create failed for flow_convert_list, returning\n", fn);
        destroy_chunks();
        return FLOW_STATUS_FAILURE;
    }
    initialised = true;
    return FLOW_STATUS_SUCCESS;
}

// Every parameter of the action but its list element.
void clear_parameters(flow_convert_action_st *a)
{
    a->type = FLOW_CONVERT_ACTION_TYPE_INVALID;
    a->src_offset = a->dst_offset = a->size = 0;
    a->left_shift = a->right_shift = 0;
    a->mask = 0;
    a->bitwise = FLOW_CONVERT_BITWISE_COPY_AND;
    a->complex_arg = 0;
    a->simple_func = nullptr;
    a->complex_func = nullptr;
}

bool is_small_copy(const flow_convert_action_st *a)
{
    return a != nullptr && a->type == FLOW_CONVERT_ACTION_TYPE_COPY && a->size <= 8;
}

// The direct copy of a field that both definitions hold.
flow_status direct_copy(uint32_t field, flow_convert_action_list_st *list, flow_def_st *dst_def, uint32_t src_offset)
{
    static const char fn[] = "flow_convert_check";
    uint32_t dst_offset = 0, size = 0;
    flow_status st = flow_def_get_field_offset(dst_def, field, &dst_offset);
    if (st != FLOW_STATUS_SUCCESS) {
        CONVERT_ERR("%s(%d): flow_def_get_field_offset failed %d: returning\n", fn, __LINE__, (int)st);
        return st;
    }
    st = flow_def_get_field_size(dst_def, field, &size);
    if (st != FLOW_STATUS_SUCCESS) {
        CONVERT_ERR("%s(%d): flow_def_get_field_size failed %d: returning\n", fn, __LINE__, (int)st);
        return st;
    }
    flow_convert_action_st *action = nullptr;
    st = flow_convert_action_create(&action);
    if (st != FLOW_STATUS_SUCCESS) {
        CONVERT_ERR("%s(%d): flow_convert_action_create failed %d: returning\n", fn, __LINE__, (int)st);
        return st;
    }
    st = flow_convert_action_set_copy(action, src_offset, dst_offset, size);
    if (st != FLOW_STATUS_SUCCESS) {
        CONVERT_ERR("%s(%d): flow_convert_action_set_copy failed %d: returning\n", fn, __LINE__, (int)st);
        flow_convert_action_delete(&action);
        return st;
    }
    st = flow_convert_action_list_add_action(list, action);
    if (st != FLOW_STATUS_SUCCESS) {
        CONVERT_ERR("%s(%d): flow_convert_action_list_add_action failed %d: returning\n", fn, __LINE__, (int)st);
        flow_convert_action_delete(&action);
        return st;
    }
    return FLOW_STATUS_SUCCESS;
}

flow_convert_list_entry_st *entry_of(kr_list_element_t *e)
{
    return e != nullptr ? static_cast<flow_convert_list_entry_st *>(e->data) : nullptr;
}

}  // namespace

// ---- Registry -------------------------------------------------------------------

flow_status flow_convert_register(uint32_t field, flow_convert_check_func_t check)
{
    if (!initialised) {
        const flow_status st = flow_convert_init();
        if (st != FLOW_STATUS_SUCCESS) return st;
    }
    auto *entry = static_cast<flow_convert_list_entry_st *>(chunk_malloc(flow_convert_chunk));
    if (entry == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    entry->field = field;
    entry->check = check;
    if (flow_convert_list->actions->enqueue(flow_convert_list, &entry->element, entry) == 0) {
        chunk_free(flow_convert_chunk, entry);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_unregister(uint32_t field, flow_convert_check_func_t check)
{
    if (!initialised) return FLOW_STATUS_NOT_FOUND;
    for (flow_convert_list_entry_st *e = entry_of(flow_convert_list->head); e != nullptr; e = entry_of(e->element.next)) {
        if (e->field != field || e->check != check) continue;
        flow_convert_list->actions->remove(flow_convert_list, &e->element, nullptr);
        chunk_free(flow_convert_chunk, e);
        return FLOW_STATUS_SUCCESS;
    }
    return FLOW_STATUS_NOT_FOUND;
}

flow_status flow_convert_exit(void)
{
    if (!initialised) return FLOW_STATUS_SUCCESS;
    while (void *e = flow_convert_list->actions->dequeue(flow_convert_list)) chunk_free(flow_convert_chunk, e);
    kr_list_destroy(flow_convert_list);
    flow_convert_list = nullptr;
    destroy_chunks();
    initialised = false;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_check(uint32_t field, flow_convert_action_list_st *list, flow_def_st *src_def,
                               flow_def_st *dst_def)
{
    static const char fn[] = "flow_convert_check";
    if (list == nullptr || src_def == nullptr || dst_def == nullptr) {
        CONVERT_ERR("%s: Invalid arg returning\n", fn);
        return FLOW_STATUS_INVALID_ARGS;
    }
    uint32_t src_offset = 0;
    if (flow_def_get_field_offset(src_def, field, &src_offset) == FLOW_STATUS_SUCCESS)
        return direct_copy(field, list, dst_def, src_offset);
    if (initialised) {
        for (flow_convert_list_entry_st *e = entry_of(flow_convert_list->head); e != nullptr;
             e = entry_of(e->element.next)) {
            if (e->field == field && e->check(field, list, src_def, dst_def) == FLOW_STATUS_SUCCESS)
                return FLOW_STATUS_SUCCESS;
        }
    }
    CONVERT_DBG("%s(%d): dest field not found: returning\n", fn, __LINE__);
    return FLOW_STATUS_NOT_FOUND;
}

// ---- Actions ----------------------------------------------------------------------

flow_status flow_convert_action_create(flow_convert_action_st **holder)
{
    if (holder == nullptr || *holder != nullptr) return FLOW_STATUS_INVALID_ARGS;
    auto *a = static_cast<flow_convert_action_st *>(chunk_malloc(flow_convert_action_chunk));
    if (a == nullptr) return FLOW_STATUS_MEM_ALLOC_FAILURE;
    *holder = a;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_delete(flow_convert_action_st **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if ((*holder)->element.list != nullptr) return FLOW_STATUS_IN_USE;
    chunk_free(flow_convert_action_chunk, *holder);
    *holder = nullptr;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_set_zero(flow_convert_action_st *action, uint32_t dst_offset, uint32_t size)
{
    if (action == nullptr) return FLOW_STATUS_INVALID_ARGS;
    clear_parameters(action);
    action->type = FLOW_CONVERT_ACTION_TYPE_ZERO;
    action->dst_offset = dst_offset;
    action->size = size;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_set_copy(flow_convert_action_st *action, uint32_t src_offset, uint32_t dst_offset,
                                         uint32_t size)
{
    if (action == nullptr) return FLOW_STATUS_INVALID_ARGS;
    clear_parameters(action);
    action->type = FLOW_CONVERT_ACTION_TYPE_COPY;
    action->src_offset = src_offset;
    action->dst_offset = dst_offset;
    action->size = size;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_set_simple_func(flow_convert_action_st *action, flow_convert_simple_func_t function,
                                                uint32_t src_offset, uint32_t dst_offset)
{
    if (action == nullptr || function == nullptr) return FLOW_STATUS_INVALID_ARGS;
    clear_parameters(action);
    action->type = FLOW_CONVERT_ACTION_TYPE_SIMPLE_FUNC;
    action->simple_func = function;
    action->src_offset = src_offset;
    action->dst_offset = dst_offset;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_set_complex_func(flow_convert_action_st *action, flow_convert_complex_func_t function,
                                                 uint32_t arg)
{
    if (action == nullptr || function == nullptr) return FLOW_STATUS_INVALID_ARGS;
    clear_parameters(action);
    action->type = FLOW_CONVERT_ACTION_TYPE_COMPLEX_FUNC;
    action->complex_func = function;
    action->complex_arg = arg;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_set_copy_mask(flow_convert_action_st *action, uint64_t mask)
{
    if (!is_small_copy(action)) return FLOW_STATUS_INVALID_ARGS;
    action->mask = mask;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_set_copy_left_shift(flow_convert_action_st *action, uint32_t bits)
{
    if (!is_small_copy(action)) return FLOW_STATUS_INVALID_ARGS;
    action->left_shift = bits;
    action->right_shift = 0;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_set_copy_right_shift(flow_convert_action_st *action, uint32_t bits)
{
    if (!is_small_copy(action)) return FLOW_STATUS_INVALID_ARGS;
    action->right_shift = bits;
    action->left_shift = 0;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_set_copy_bitwise(flow_convert_action_st *action, uint32_t mode)
{
    if (action == nullptr || action->type != FLOW_CONVERT_ACTION_TYPE_COPY) return FLOW_STATUS_INVALID_ARGS;
    action->bitwise = mode;
    return FLOW_STATUS_SUCCESS;
}

uint32_t flow_convert_action_get_action(const flow_convert_action_st *action)
{
    return action != nullptr ? action->type : FLOW_CONVERT_ACTION_TYPE_INVALID;
}

flow_status flow_convert_action_get_copy(const flow_convert_action_st *action, uint32_t *src_offset,
                                         uint32_t *dst_offset, uint32_t *size)
{
    if (action == nullptr || src_offset == nullptr || dst_offset == nullptr || size == nullptr)
        return FLOW_STATUS_INVALID_ARGS;
    *src_offset = action->src_offset;
    *dst_offset = action->dst_offset;
    *size = action->size;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_get_copy_mask(const flow_convert_action_st *action, uint64_t *mask)
{
    if (action == nullptr || mask == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *mask = action->mask;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_get_copy_left_shift(const flow_convert_action_st *action, uint32_t *bits)
{
    if (action == nullptr || bits == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *bits = action->left_shift;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_get_copy_right_shift(const flow_convert_action_st *action, uint32_t *bits)
{
    if (action == nullptr || bits == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *bits = action->right_shift;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_get_copy_bitwise(const flow_convert_action_st *action, uint32_t *mode)
{
    if (action == nullptr || mode == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *mode = action->bitwise;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_get_zero(const flow_convert_action_st *action, uint32_t *dst_offset, uint32_t *size)
{
    if (action == nullptr || dst_offset == nullptr || size == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *dst_offset = action->dst_offset;
    *size = action->size;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_get_simple_func(const flow_convert_action_st *action,
                                                flow_convert_simple_func_t *function, uint32_t *src_offset,
                                                uint32_t *dst_offset)
{
    if (action == nullptr || function == nullptr || src_offset == nullptr || dst_offset == nullptr)
        return FLOW_STATUS_INVALID_ARGS;
    *function = action->simple_func;
    *src_offset = action->src_offset;
    *dst_offset = action->dst_offset;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_get_complex_func(const flow_convert_action_st *action,
                                                 flow_convert_complex_func_t *function, uint32_t *arg)
{
    if (action == nullptr || function == nullptr || arg == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *function = action->complex_func;
    *arg = action->complex_arg;
    return FLOW_STATUS_SUCCESS;
}

// ---- Action lists -------------------------------------------------------------------

flow_status flow_convert_action_list_create(flow_convert_action_list_st **holder)
{
    static const char fn[] = "flow_convert_action_list_create";
    if (holder == nullptr || *holder != nullptr) return FLOW_STATUS_INVALID_ARGS;
    auto *l = static_cast<flow_convert_action_list_st *>(chunk_malloc(flow_convert_action_list_chunk));
    if (l == nullptr) {
        CONVERT_ERR("%s: chunk malloc failed\n", fn);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    if (kr_list_create(&l->list, 0, "Flow Convert Action List", 0) == nullptr) {
        CONVERT_ERR("%s: kr_list_create failed\n", fn);
        chunk_free(flow_convert_action_list_chunk, l);
        return FLOW_STATUS_MEM_ALLOC_FAILURE;
    }
    *holder = l;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_list_delete(flow_convert_action_list_st **holder)
{
    if (holder == nullptr || *holder == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if ((*holder)->list.count != 0) return FLOW_STATUS_IN_USE;
    kr_list_destroy(&(*holder)->list);
    chunk_free(flow_convert_action_list_chunk, *holder);
    *holder = nullptr;
    return FLOW_STATUS_SUCCESS;
}

flow_status flow_convert_action_list_add_action(flow_convert_action_list_st *list, flow_convert_action_st *action)
{
    static const char fn[] = "flow_convert_action_list_add_action";
    if (list == nullptr || action == nullptr) return FLOW_STATUS_INVALID_ARGS;
    kr_list_t *l = &list->list;
    if (l->actions->enqueue(l, &action->element, action) != 0) return FLOW_STATUS_SUCCESS;
    if ((l->flags & KR_LIST_VALID) == 0) CONVERT_ERR("%s(%d): list not valid\n", fn, __LINE__);
    if (l->max != 0 && l->count >= l->max) CONVERT_ERR("%s(%d): list full\n", fn, __LINE__);
    if (action->element.list != nullptr) CONVERT_ERR("%s(%d): element list not existent\n", fn, __LINE__);
    return FLOW_STATUS_MEM_ALLOC_FAILURE;
}

flow_status flow_convert_action_list_remove_action(flow_convert_action_list_st *list, flow_convert_action_st *action)
{
    if (list == nullptr || action == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (action->element.list != &list->list) return FLOW_STATUS_NOT_FOUND;
    list->list.actions->remove(&list->list, &action->element, nullptr);
    return FLOW_STATUS_SUCCESS;
}

flow_convert_action_st *flow_convert_action_list_walk(flow_convert_action_list_st *list,
                                                      flow_convert_action_st *action)
{
    if (list == nullptr) return nullptr;
    kr_list_element_t *e = action == nullptr ? list->list.head : action->element.next;
    return e != nullptr ? static_cast<flow_convert_action_st *>(e->data) : nullptr;
}

// ---- Show -----------------------------------------------------------------------------

namespace {

char out_of_range[16];   // shared by both name functions; room for any u32

const char *unknown_value(uint32_t value)
{
    snprintf(out_of_range, sizeof out_of_range, "?%u?", value);
    return out_of_range;
}

}  // namespace

const char *flow_convert_action_type_en_get_string_short(uint32_t value)
{
    static const char *const names[FLOW_CONVERT_ACTION_TYPE_MAX] = {"Invalid", "Zero", "Simple Function",
                                                                    "Complex Function", "Copy"};
    return value < FLOW_CONVERT_ACTION_TYPE_MAX ? names[value] : unknown_value(value);
}

const char *flow_convert_bitwise_copy_en_get_string_short(uint32_t value)
{
    static const char *const names[FLOW_CONVERT_BITWISE_COPY_MAX] = {"And", "Or"};
    return value < FLOW_CONVERT_BITWISE_COPY_MAX ? names[value] : unknown_value(value);
}

void flow_convert_action_show(const flow_convert_action_st *a)
{
    if (a == nullptr) return;
    printf("Action type: %s\n", flow_convert_action_type_en_get_string_short(a->type));
    printf("Copy src: %u\n", a->src_offset);
    printf("Copy dst: %u\n", a->dst_offset);
    printf("Copy size: %u\n", a->size);
    printf("Copy mask: %llx\n", (unsigned long long)a->mask);
    printf("Copy left shift: %u\n", a->left_shift);
    printf("Copy right shift: %u\n", a->right_shift);
    printf("Copy bitwise: %s\n", flow_convert_bitwise_copy_en_get_string_short(a->bitwise));
    printf("Simple func: %sset\n", a->simple_func != nullptr ? "" : "not ");
    printf("Complex func: %sset\n", a->complex_func != nullptr ? "" : "not ");
}

void flow_convert_action_list_show(flow_convert_action_list_st *list)
{
    if (list == nullptr) return;
    printf("Action list has %u actions.\n\n", list->list.count);
    for (flow_convert_action_st *a = flow_convert_action_list_walk(list, nullptr); a != nullptr;
         a = flow_convert_action_list_walk(list, a))
        flow_convert_action_show(a);
}
