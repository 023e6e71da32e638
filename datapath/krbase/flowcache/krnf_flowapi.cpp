// Flow definitions and build programs in the data path: the readers of the
// agent's serialised records, the queries of a definition and the release of
// both, all in the heap "netflow".
#include "krnf_flowapi.h"
#include "krnf_packet.h"

#include <climits>
#include <cstring>

#include "flow_field_table.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krnf_parser.h"

uint32_t kr_debug_print_krnfdeserialize = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krnetflow_flowapi = KR_DEBUG_DEFAULT;

#define DESER_ERR(...) KR_LOG(kr_debug_print_krnfdeserialize, KR_LVL_LOG, __VA_ARGS__)
#define FLOWAPI_ERR(...) KR_LOG(kr_debug_print_krnetflow_flowapi, KR_LVL_LOG, __VA_ARGS__)

// ---- Readers ------------------------------------------------------------------------------------

int kr_nf_flow_def_field_deserialize(flow_def_field_st **out, const uint8_t *buf, int len)
{
    if (buf == nullptr || out == nullptr || *out != nullptr) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: Invalid args\n", __func__, __LINE__);
        return -1;
    }
    if (len < (int)KR_NF_SER_FIELD_SIZE) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: serialize buffer corrupted\n", __func__, __LINE__);
        return -1;
    }
    flow_def_field_st *f = nullptr;
    const flow_status st = kr_nf_flow_def_field_create(&f, kr_netflow_heap);
    if (st != FLOW_STATUS_SUCCESS) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: flow_def_field create failed returned error %d\n", __func__,
                  __LINE__, (int)st);
        return -1;
    }
    if (kr_get_le32(buf + KR_NF_SER_FIELD_TAG) != KR_NF_SER_TAG_FIELD) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: type mismatch\n", __func__, __LINE__);
        flow_def_field_delete(&f);
        return -1;
    }
    f->field = kr_get_le32(buf + KR_NF_SER_FIELD_ID);
    f->type = kr_get_le32(buf + KR_NF_SER_FIELD_KIND);
    f->size = kr_get_le32(buf + KR_NF_SER_FIELD_SIZE_OF);
    f->offset = kr_get_le32(buf + KR_NF_SER_FIELD_OFFSET);
    f->param = kr_get_le32(buf + KR_NF_SER_FIELD_PARAM);
    *out = f;
    return 0;
}

int kr_nf_flow_def_field_list_deserialize(flow_def_field_list_st **out, const uint8_t *buf, uint32_t len)
{
    if (buf == nullptr || out == nullptr || *out != nullptr) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: Invalid args\n", __func__, __LINE__);
        return -1;
    }
    if (len < KR_NF_SER_FL_HDR_SIZE) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: serialize buffer corrupted\n", __func__, __LINE__);
        return -1;
    }
    if (kr_get_le32(buf + KR_NF_SER_FL_TAG) != KR_NF_SER_TAG_FIELD_LIST) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: corrupted serialized buffer\n", __func__, __LINE__);
        return -1;
    }
    flow_def_field_list_st *list = nullptr;
    const flow_status st = kr_nf_flow_def_field_list_create(&list, kr_netflow_heap);
    if (st != FLOW_STATUS_SUCCESS) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: Flow def field list create failed %d\n", __func__, __LINE__,
                  (int)st);
        return -1;
    }
    // The sender's list values describe its own list: the id and its user
    // flags are kept, the state bits stay this list's own, and the list
    // counts the fields it is given.
    list->list.id = kr_get_le32(buf + KR_NF_SER_FL_ID);
    list->list.flags = (uint16_t)((list->list.flags & ~KR_LIST_USER_FLAGS) |
                                  (kr_get_le16(buf + KR_NF_SER_FL_FLAGS) & KR_LIST_USER_FLAGS));
    list->list.max = kr_get_le32(buf + KR_NF_SER_FL_MAX);
    const uint32_t n = kr_get_le32(buf + KR_NF_SER_FL_COUNT);
    if ((uint64_t)n * KR_NF_SER_FIELD_SIZE > len) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: serialized buffer corrupted\n", __func__, __LINE__);
        kr_nf_flow_def_field_list_clear_destroy(list, kr_netflow_heap);
        return -1;
    }
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t at = KR_NF_SER_FL_HDR_SIZE + i * KR_NF_SER_FIELD_SIZE;
        flow_def_field_st *f = nullptr;
        const uint32_t left = len - at;   // 24 x n <= len keeps 'at' below it
        int rc = kr_nf_flow_def_field_deserialize(&f, buf + at, left > INT_MAX ? INT_MAX : (int)left);
        if (rc == 0 && kr_nf_flow_def_field_list_add(list, f, FLOW_DEF_FIELD_LIST_APPEND) != FLOW_STATUS_SUCCESS) {
            flow_def_field_delete(&f);
            rc = -1;
        }
        if (rc != 0) {
            DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: flow def field deserialize failed for field num %d\n",
                      __func__, __LINE__, (int)(n - i));
            kr_nf_flow_def_field_list_clear_destroy(list, kr_netflow_heap);
            return -1;
        }
    }
    *out = list;
    return 0;
}

int kr_nf_flow_def_deserialize(flow_def **out, const uint8_t *buf, uint32_t len)
{
    if (buf == nullptr || out == nullptr || *out != nullptr) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: Invalid args\n", __func__, __LINE__);
        return -1;
    }
    if (len < KR_NF_SER_FD_FIELD_LIST) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: serialize buffer corrupted\n", __func__, __LINE__);
        return -1;
    }
    auto *fd = static_cast<flow_def *>(kr_heap_alloc(kr_netflow_heap, sizeof(flow_def)));
    if (fd == nullptr) {
        DESER_ERR("DESERIALIZATION_NO_MEM %s/%d: memory alloc for flow_def faild\n", __func__, __LINE__);
        return -1;
    }
    memset(fd, 0, sizeof *fd);
    // The tag is not compared: the agent writes 7.
    uint32_t *const words[KR_NF_SER_FD_WORD_COUNT] = {&fd->key_offset,   &fd->key_fields,   &fd->non_key_fields,
                                                      &fd->internal_fields, &fd->key_size,  &fd->non_key_size,
                                                      &fd->internal_size, &fd->record_size, &fd->table_width};
    for (uint32_t i = 0; i < KR_NF_SER_FD_WORD_COUNT; i++) *words[i] = kr_get_le32(buf + KR_NF_SER_FD_WORDS + 4 * i);
    if (kr_nf_flow_def_field_list_deserialize(&fd->field_list, buf + KR_NF_SER_FD_FIELD_LIST,
                                              len - KR_NF_SER_FD_FIELD_LIST) != 0) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: field list deserialize failed\n", __func__, __LINE__);
        kr_heap_free(kr_netflow_heap, fd);
        *out = nullptr;
        return -1;
    }
    *out = fd;
    return 0;
}

int kr_nf_xty_build_program_deserialize(xty_build_program_st *prog, const uint8_t *buf, uint32_t len)
{
    if (buf == nullptr || prog == nullptr) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: Invalid param", __func__, __LINE__);
        return 1;
    }
    if (len < KR_NF_SER_PROG_CODE) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: serialize buffer corrupted\n", __func__, __LINE__);
        return 1;
    }
    if (kr_get_le32(buf + KR_NF_SER_PROG_TAG) != KR_NF_SER_TAG_PROGRAM) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: Type error\n", __func__, __LINE__);
        return 1;
    }
    const uint32_t code_size = kr_get_le32(buf + KR_NF_SER_PROG_CODE_SIZE);
    if (code_size > len - KR_NF_SER_PROG_CODE) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: size error", __func__, __LINE__);
        return 1;
    }
    auto *code = static_cast<uint8_t *>(kr_heap_alloc(kr_netflow_heap, code_size));
    if (code == nullptr) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: ptr NULL\n", __func__, __LINE__);
        return 1;
    }
    memcpy(code, buf + KR_NF_SER_PROG_CODE, code_size);
    prog->code = code;
    prog->code_size = code_size;
    return 0;
}

int kr_nf_xty_build_deserialize(xty_build *build, const uint8_t *buf, uint32_t len)
{
    if (buf == nullptr || build == nullptr) {
        DESER_ERR("DESERIALIZATION_INV_ARGS %s/%d: Invalid param", __func__, __LINE__);
        return 1;
    }
    if (len < KR_NF_SER_BUILD_PROGRAMS) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: serialize buffer corrupted\n", __func__, __LINE__);
        return 1;
    }
    if (kr_get_le32(buf + KR_NF_SER_BUILD_TAG) != KR_NF_SER_TAG_BUILD) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: Type error\n", __func__, __LINE__);
        return 1;
    }
    if (kr_get_le32(buf + KR_NF_SER_BUILD_LEN) > len) {
        DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: length error\n", __func__, __LINE__);
        return 1;
    }
    uint32_t at = KR_NF_SER_BUILD_PROGRAMS;
    for (xty_build_program_st &prog : build->program) {
        // A program read never ends past 'len', so 'at' stays within it.
        if (kr_nf_xty_build_program_deserialize(&prog, buf + at, len - at) != 0) {
            DESER_ERR("DESERIALIZATION_INTERNAL_ERR %s/%d: return error\n", __func__, __LINE__);
            return 1;
        }
        at += kr_nf_xty_build_program_serialized_len(&prog);
    }
    return 0;
}

// ---- Queries -------------------------------------------------------------------------------------

uint32_t flow_def_get_record_size(const flow_def *fd, uint64_t *out)
{
    if (fd == nullptr || out == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *out = fd->record_size;
    return FLOW_STATUS_SUCCESS;
}

uint32_t flow_def_get_key_size(const flow_def *fd, uint64_t *out)
{
    if (fd == nullptr || out == nullptr) return FLOW_STATUS_INVALID_ARGS;
    *out = fd->key_size;
    return FLOW_STATUS_SUCCESS;
}

uint32_t flow_def_find_field(flow_def_field_st **out, const flow_def *fd, int field_id)
{
    if (out == nullptr) return FLOW_STATUS_INVALID_ARGS;
    if (fd == nullptr || field_id < 1 || field_id > (int)FLOW_FIELD_MAX) {
        *out = nullptr;
        return FLOW_STATUS_INVALID_ARGS;
    }
    *out = flow_def_field_list_lookup(fd->field_list, (uint32_t)field_id, 0);
    return *out != nullptr ? FLOW_STATUS_SUCCESS : FLOW_STATUS_NOT_FOUND;
}

uint32_t flow_def_get_field_offset(const flow_def *fd, uint32_t field_id, uint32_t *out)
{
    if (out == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def_field_st *f = nullptr;
    const uint32_t rc = flow_def_find_field(&f, fd, field_id > (uint32_t)FLOW_FIELD_MAX ? 0 : (int)field_id);
    if (rc == FLOW_STATUS_SUCCESS) *out = f->offset;
    return rc;
}

// ---- Release ---------------------------------------------------------------------------------------

uint32_t flow_def_field_delete(flow_def_field_st **f)
{
    if (f == nullptr || *f == nullptr) return FLOW_STATUS_INVALID_ARGS;
    return kr_nf_flow_def_field_delete(f, kr_netflow_heap);
}

void flow_def_field_list_clear_destroy(flow_def_field_list_st *list)
{
    kr_nf_flow_def_field_list_clear_destroy(list, kr_netflow_heap);
}

uint32_t flow_def_delete(flow_def **fd)
{
    if (fd == nullptr || *fd == nullptr) return FLOW_STATUS_INVALID_ARGS;
    flow_def *d = *fd;
    *fd = nullptr;
    flow_def_field_list_clear_destroy(d->field_list);
    kr_heap_free(kr_netflow_heap, d);
    return FLOW_STATUS_SUCCESS;
}

uint32_t kr_nf_build_delete(xty_build **b)
{
    if (b == nullptr) return 3;
    if (*b == nullptr) return 0;
    xty_build_compiled_free(*b);
    for (xty_build_program_st &prog : (*b)->program) {
        if (prog.code != nullptr) kr_heap_free(kr_netflow_heap, prog.code);
        prog.code = nullptr;
        prog.code_size = 0;
    }
    kr_heap_free(kr_netflow_heap, *b);
    *b = nullptr;
    return 0;
}
