// Policy download: records and codecs, the users' registry, the MTS handler
// and the operator's instrumentation.
#include "krpdlagent.h"

#include <cinttypes>
#include <cstring>

#include "kragent.h"
#include "krheap.h"
#include "krlog.h"

kr_mempool_t *kr_pdl_agent_pool = nullptr;
kr_int32hash_tbl_t *kr_pdl_agent_hash = nullptr;
uint32_t instrumented_user = 0;
int32_t instrumented_status[4] = {};
uint32_t instrumented_retry_count = 0;

static const char *const HND = "kr_pdl_handler";

#define PDL_ERR(...) KR_LOG(kr_debug_print_krpdlagent, KR_LVL_LOG, __VA_ARGS__)
#define PDL_TRACE(...) KR_LOG(kr_debug_print_krpdlagent, KR_LVL_DEBUG, __VA_ARGS__)

// ---- Initial values -------------------------------------------------------------

uint32_t pdl_msg_hdr_init(void *record, uint32_t size)
{
    if (record == nullptr || size != sizeof(pdl_msg_header_t)) {
        PDL_ERR("%s(%d): Invalid argument passed for initialization", __func__, __LINE__);
        return PDL_E_INVALID_ARG;
    }
    auto *h = static_cast<pdl_msg_header_t *>(record);
    memset(h, 0, sizeof *h);
    h->version = PDL_VERSION;
    return 0;
}

uint32_t pdl_msg_init(void *record, uint32_t size)
{
    if (record == nullptr || size != sizeof(pdl_msg_t)) {
        PDL_ERR("%s(%d): Invalid argument passed for initialization", __func__, __LINE__);
        return PDL_E_INVALID_ARG;
    }
    auto *m = static_cast<pdl_msg_t *>(record);
    memset(m, 0, sizeof *m);
    m->hdr.version = PDL_VERSION;
    return 0;
}

uint32_t pdl_usr_node_wrap_init(void *record, uint32_t size)
{
    if (record == nullptr || size != sizeof(pdl_usr_node_wrap_t)) {
        PDL_ERR("%s(%d): Invalid argument passed for initialization", __func__, __LINE__);
        return PDL_E_INVALID_ARG;
    }
    memset(record, 0, sizeof(pdl_usr_node_wrap_t));
    return 0;
}

// ---- Variable fields ----------------------------------------------------------------

// A variable field's bytes into its buffer. Without a buffer one of 'length'
// bytes is taken from the agent heap; a buffer already there (an earlier TLV
// of the type, or the caller's, 'held' bytes long) takes the bytes only when
// they fit, and 'held' always tells how many bytes of it are the field's.
static uint32_t var_to_struct(const char *fn, uint8_t **buf, uint32_t *held, const void *bytes, uint32_t length)
{
    if (length == 0) return 0;
    if (*buf == nullptr) {
        *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, length));
        if (*buf == nullptr) {
            PDL_ERR("%s(%d): Couldn't allocate memory for payload", fn, __LINE__);
            *held = 0;
            return 1;
        }
    } else if (length > *held) {
        PDL_ERR("%s(%d): payload of %u bytes does not fit its buffer of %u", fn, __LINE__, length, *held);
        *held = 0;
        return 1;
    }
    memcpy(*buf, bytes, length);
    *held = length;
    return 0;
}

uint32_t pdl_msg_payload_tlv_data_sz(const void *record)
{
    if (record == nullptr) {
        PDL_ERR("%s(%d): Invalid argument passed for calculating length", __func__, __LINE__);
        return 0;
    }
    const auto *m = static_cast<const pdl_msg_t *>(record);
    return m->payload != nullptr ? m->payload_len : 0;
}

uint32_t pdl_msg_payload_struct_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                       uint32_t *must_free)
{
    if (record == nullptr || value == nullptr || length == nullptr || must_free == nullptr) {
        PDL_ERR("%s(%d): Invalid argument passed during conversion", __func__, __LINE__);
        return PDL_E_INVALID_ARG;
    }
    const auto *m = static_cast<const pdl_msg_t *>(record);
    *value = m->payload;
    *length = m->payload != nullptr ? m->payload_len : 0;
    *must_free = 0;
    return 0;
}

uint32_t pdl_msg_payload_tlv_to_struct(void *record, const void *bytes, uint32_t length, uint32_t)
{
    if (record == nullptr || (bytes == nullptr && length != 0)) {
        PDL_ERR("%s(%d): Invalid argument passed during conversion", __func__, __LINE__);
        return PDL_E_INVALID_ARG;
    }
    auto *m = static_cast<pdl_msg_t *>(record);
    return var_to_struct(__func__, &m->payload, &m->payload_held, bytes, length);
}

uint32_t pdl_usr_node_tlv_data_sz(const void *record)
{
    if (record == nullptr) {
        PDL_ERR("%s(%d): Invalid argument passed for calculating length", __func__, __LINE__);
        return 0;
    }
    const auto *n = static_cast<const pdl_usr_node_wrap_t *>(record);
    return n->data != nullptr ? n->data_len : 0;
}

uint32_t pdl_usr_node_struct_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                    uint32_t *must_free)
{
    if (record == nullptr || value == nullptr || length == nullptr || must_free == nullptr) {
        PDL_ERR("%s(%d): Invalid argument passed during conversion", __func__, __LINE__);
        return PDL_E_INVALID_ARG;
    }
    const auto *n = static_cast<const pdl_usr_node_wrap_t *>(record);
    *value = nullptr;
    *length = 0;
    *must_free = 0;
    if (n->data == nullptr || n->data_len == 0) return 0;
    void *copy = kr_heap_alloc(kr_agent_heap, n->data_len);
    if (copy == nullptr) {
        PDL_ERR("%s(%d): Couldn't allocate memory for payload", __func__, __LINE__);
        return 1;
    }
    memcpy(copy, n->data, n->data_len);
    *value = copy;
    *length = n->data_len;
    *must_free = 1;
    return 0;
}

uint32_t pdl_usr_node_tlv_to_struct(void *record, const void *bytes, uint32_t length, uint32_t)
{
    if (record == nullptr || (bytes == nullptr && length != 0)) {
        PDL_ERR("%s(%d): Invalid argument passed during conversion", __func__, __LINE__);
        return PDL_E_INVALID_ARG;
    }
    auto *n = static_cast<pdl_usr_node_wrap_t *>(record);
    return var_to_struct(__func__, &n->data, &n->data_held, bytes, length);
}

// ---- Descriptor tables ----------------------------------------------------------------

tlvu_table_t pdl_msg_hdr_tbl[] = {
    tlvu_table_head(sizeof(pdl_msg_header_t), "pdl_msg_header_t", pdl_msg_hdr_init),
    tlvu_table_field(1, 4, offsetof(pdl_msg_header_t, version), TLVU_INT),
    tlvu_table_field(2, 4, offsetof(pdl_msg_header_t, word2), TLVU_INT),
    tlvu_table_field(3, 4, offsetof(pdl_msg_header_t, opcode), TLVU_INT),
    tlvu_table_field(4, 4, offsetof(pdl_msg_header_t, user), TLVU_INT),
    tlvu_table_field(5, 8, offsetof(pdl_msg_header_t, session_id), TLVU_INT),
    tlvu_table_field(6, 8, offsetof(pdl_msg_header_t, policy_id), TLVU_INT),
    tlvu_table_field(7, 8, offsetof(pdl_msg_header_t, node_id), TLVU_INT),
    tlvu_table_end(),
};

tlvu_table_t pdl_msg_tbl[] = {
    tlvu_table_head(sizeof(pdl_msg_t), "pdl_msg_t", pdl_msg_init),
    tlvu_table_field(1, sizeof(pdl_msg_header_t), offsetof(pdl_msg_t, hdr), 0, 0, nullptr, pdl_msg_hdr_tbl),
    tlvu_table_field(2, 4, offsetof(pdl_msg_t, payload_len), TLVU_INT),
    tlvu_table_user_field(3, sizeof(uint8_t *), offsetof(pdl_msg_t, payload), 0, pdl_msg_payload_struct_to_tlv,
                          pdl_msg_payload_tlv_to_struct, pdl_msg_payload_tlv_data_sz),
    tlvu_table_end(),
};

tlvu_table_t pdl_usr_node_tbl[] = {
    tlvu_table_head(sizeof(pdl_usr_node_wrap_t), "pdl_usr_node_wrap_t", pdl_usr_node_wrap_init),
    tlvu_table_field(1, 4, offsetof(pdl_usr_node_wrap_t, word), TLVU_INT),
    tlvu_table_field(2, 4, offsetof(pdl_usr_node_wrap_t, data_len), TLVU_INT),
    tlvu_table_user_field(3, sizeof(uint8_t *), offsetof(pdl_usr_node_wrap_t, data), 0, pdl_usr_node_struct_to_tlv,
                          pdl_usr_node_tlv_to_struct, pdl_usr_node_tlv_data_sz),
    tlvu_table_end(),
};

// ---- Codec sets ---------------------------------------------------------------------

// The seven wrappers of one record at one header width. E is the engine's
// prefix (tlvu or tlvu32).
#define PDL_CODEC_SET(P, T, TBL, E, ITR, TYPE)                                                                  \
    uint32_t P##_to_tlv(const T *record, uint8_t **p_tlv_array, uint32_t *allocated_length, uint32_t headroom, \
                        uint32_t *used_length, uint32_t flags)                                                  \
    {                                                                                                           \
        if (record == nullptr || p_tlv_array == nullptr || allocated_length == nullptr || used_length == nullptr) { \
            PDL_ERR("%s(%d): Invalid argument passed during conversion", __func__, __LINE__);                   \
            return PDL_E_INVALID_ARG;                                                                           \
        }                                                                                                       \
        uint32_t rc = E##_table_convert_struct_to_tlv(p_tlv_array, allocated_length, TBL, record, headroom,    \
                                                      used_length, flags);                                      \
        if (rc != 0) PDL_ERR("%s: ERR 0x%x", __func__, rc);                                                    \
        return rc;                                                                                              \
    }                                                                                                           \
    uint32_t P##_to_struct(T **p_record, const uint8_t *tlv_array, int32_t tlv_len, uint32_t flags)            \
    {                                                                                                           \
        if (p_record == nullptr || tlv_array == nullptr) {                                                      \
            PDL_ERR("%s(%d): Invalid argument passed during conversion", __func__, __LINE__);                   \
            return PDL_E_INVALID_ARG;                                                                           \
        }                                                                                                       \
        void *obj = *p_record;                                                                                  \
        uint32_t rc = E##_table_convert_tlv_to_struct(&obj, tlv_array, tlv_len, TBL, flags);                   \
        *p_record = static_cast<T *>(obj);                                                                      \
        if (rc != 0) PDL_ERR("%s: ERR 0x%x", __func__, rc);                                                    \
        return rc;                                                                                              \
    }                                                                                                           \
    uint32_t P##_get_tlv_sz(const T *record) { return E##_table_size(TBL, record); }                           \
    int32_t P##_get_struct_sz(const uint8_t *tlv_array, int32_t tlv_len)                                       \
    {                                                                                                           \
        uint32_t size = 0;                                                                                      \
        uint32_t rc = E##_table_get_struct_size_from_tlv(&size, tlv_array, tlv_len, TBL);                      \
        if (rc != 0) {                                                                                          \
            PDL_ERR("%s: ERR 0x%x", __func__, rc);                                                             \
            return -1;                                                                                          \
        }                                                                                                       \
        return (int32_t)size;                                                                                   \
    }                                                                                                           \
    uint32_t P##_get_field(void *field, const uint8_t *tlv_array, int32_t tlv_len, TYPE tlv_type, uint32_t flags) \
    {                                                                                                           \
        return E##_get_field(field, tlv_array, tlv_len, tlv_type, flags, TBL);                                  \
    }                                                                                                           \
    uint32_t P##_field_itr_init(ITR *itr, const uint8_t *tlv_array, int32_t tlv_len, uint32_t flags, TYPE tlv_type) \
    {                                                                                                           \
        return E##_field_itr_init(itr, tlv_array, tlv_len, TBL, flags, tlv_type);                               \
    }                                                                                                           \
    uint32_t P##_field_get_next(void *element, ITR *itr) { return E##_field_itr_get_next(element, itr); }

PDL_CODEC_SET(pdl_msg, pdl_msg_t, pdl_msg_tbl, tlvu, tlvu_field_itr_t, uint16_t)
PDL_CODEC_SET(pdl_msg32, pdl_msg_t, pdl_msg_tbl, tlvu32, tlvu32_field_itr_t, uint32_t)
PDL_CODEC_SET(pdl_msg_hdr, pdl_msg_header_t, pdl_msg_hdr_tbl, tlvu, tlvu_field_itr_t, uint16_t)
PDL_CODEC_SET(pdl_msg_hdr32, pdl_msg_header_t, pdl_msg_hdr_tbl, tlvu32, tlvu32_field_itr_t, uint32_t)
PDL_CODEC_SET(pdl_usr_node, pdl_usr_node_wrap_t, pdl_usr_node_tbl, tlvu, tlvu_field_itr_t, uint16_t)
PDL_CODEC_SET(pdl_usr_node32, pdl_usr_node_wrap_t, pdl_usr_node_tbl, tlvu32, tlvu32_field_itr_t, uint32_t)
#undef PDL_CODEC_SET

// ---- Start and stop -------------------------------------------------------------------

int kr_pdl_agent_pool_init(void)
{
    kr_pdl_agent_pool = kr_int32hash_mempool_create("kr_pdl_agent", sizeof(kr_pdl_registration_t *));
    if (kr_pdl_agent_pool == nullptr) {
        PDL_ERR("PDL_INIT_FAILURE kr_pdl_agent_pool init failed");
        PDL_ERR("PDL_INIT_FAILURE Failed to initialize pdl_agent_pool");
        return -1;
    }
    return 0;
}

int kr_pdl_agent_hash_init(void)
{
    kr_pdl_agent_hash =
        kr_int32hash_tbl_create(kr_agent_heap, 9, nullptr, sizeof(kr_pdl_registration_t *), kr_pdl_agent_pool);
    if (kr_pdl_agent_hash == nullptr) {
        PDL_ERR("PDL_INIT_FAILURE kr_pdl_agent_hash init failed");
        return -1;
    }
    return 0;
}

// The registration of a user that never removed its table goes with the hash.
static void free_registrations(void)
{
    for (uint32_t b = 0; b < kr_pdl_agent_hash->nbuckets; b++) {
        kr_int32_list_t *list = &kr_pdl_agent_hash->buckets[b];
        bool first = kr_int32_list_find(list, 0) != 0;
        for (uint32_t key = first ? 0 : kr_int32_list_find_next(list, 0); first || key != 0;
             key = kr_int32_list_find_next(list, key)) {
            first = false;
            kr_pdl_registration_t *reg = nullptr;
            if (kr_int32_list_get_data(list, key, &reg) == 0 && reg != nullptr) kr_heap_free(kr_agent_heap, reg);
        }
    }
}

int kr_pdl_agent_hash_destroy(void)
{
    if (KR_ASSERT_FAILS(kr_pdl_agent_hash != NULL)) return -1;
    free_registrations();
    kr_int32hash_tbl_destroy(kr_pdl_agent_hash);
    kr_pdl_agent_hash = nullptr;
    return 0;
}

int kr_pdl_agent_pool_destroy(void)
{
    if (KR_ASSERT_FAILS(kr_pdl_agent_pool != NULL)) return -1;
    kr_mempool_destroy(kr_pdl_agent_pool);
    kr_pdl_agent_pool = nullptr;
    return 0;
}

int kr_pdl_agent_init(void)
{
    if (kr_pdl_agent_pool_init() != 0) return kr_pdl_agent_do_exit(3);
    if (kr_pdl_agent_hash_init() != 0) return kr_pdl_agent_do_exit(2);
    if (kr_install_agent_handler(MTS_OPC_PDL, kr_pdl_handler) != 0 ||
        kr_install_agent_handler(MTS_OPC_PDL32, kr_pdl_handler) != 0)
        return kr_pdl_agent_do_exit(1);
    instrumented_user = 0;
    memset(instrumented_status, 0, sizeof instrumented_status);
    instrumented_retry_count = 0;
    return 0;
}

int kr_pdl_agent_exit(void)
{
    kr_uninstall_agent_handler(MTS_OPC_PDL);
    kr_uninstall_agent_handler(MTS_OPC_PDL32);
    return kr_pdl_agent_do_exit(0);
}

int kr_pdl_agent_do_exit(int code)
{
    switch (code) {
    case 0:
    case 1:
        kr_pdl_agent_hash_destroy();
        [[fallthrough]];
    case 2:
        kr_pdl_agent_pool_destroy();
        [[fallthrough]];
    case 3:
        break;
    default:
        PDL_ERR("PDL_CLEAN_UP_FAILURE Invalid failure code %d in %s", code, "kr_pdl_agent_do_exit");
        return 1;
    }
    if (code != 0) {
        PDL_ERR("PDL_INIT_FAILURE kr_pdl_agent_init fail code %d", code);
        return 1;
    }
    return 0;
}

// ---- Registry ---------------------------------------------------------------------------

static void print_table(const char *fn, const kr_pdl_registration_t *reg)
{
    if (reg->table == nullptr) {
        PDL_TRACE("%s Table registered was NULL", fn);
        return;
    }
    PDL_TRACE("%s Table registered:", fn);
    for (uint32_t i = 0; i < reg->rows; i++) PDL_TRACE("PDL opcode: %d", (int)reg->table[i].pdl_opcode);
}

// The registration of 'user': 0 with it (maybe null), -1 when the key is absent.
static int read_registration(uint32_t user, kr_pdl_registration_t **out)
{
    *out = nullptr;
    if (kr_pdl_agent_hash == nullptr) return -1;
    return kr_int32hash_tbl_read(kr_pdl_agent_hash, user, out) == 0 ? 0 : -1;
}

int kr_install_pdl_callback_table(uint32_t user, uint32_t row_count, const kr_pdl_callback_row_t *table)
{
    const char *fn = __func__;
    auto *reg = static_cast<kr_pdl_registration_t *>(kr_heap_alloc(kr_agent_heap, sizeof(kr_pdl_registration_t)));
    if (reg == nullptr) {
        PDL_ERR("PDL_MEMORY_ALLOCATION_FAILURE %s failed to allocate memory for callback table", fn);
        return -12;
    }
    reg->rows = row_count;
    reg->table = table;
    // The table's add would overwrite a user's registration and lose it: a
    // user registers once.
    kr_pdl_registration_t *old = nullptr;
    if (kr_pdl_agent_hash == nullptr || read_registration(user, &old) == 0 ||
        kr_int32hash_tbl_add(kr_pdl_agent_hash, user, &reg) != 0) {
        PDL_ERR("PDL_HASH_ADD_FAILURE %s failed for user %d", fn, (int)user);
        kr_heap_free(kr_agent_heap, reg);
        return -1;
    }
    kr_pdl_registration_t *back = nullptr;
    if (read_registration(user, &back) != 0) {
        PDL_ERR("PDL_INTERNAL_ERROR %s retrieve failed for user %d", fn, (int)user);
        return -1;
    }
    if (back != reg || back->table != table) {
        PDL_ERR("PDL_INTERNAL_ERROR %s retrieve doesn't match for user %d", fn, (int)user);
        return -1;
    }
    if ((kr_debug_print_krpdlagent & KR_LVL_DEBUG) != 0) print_table(fn, reg);
    return 0;
}

int kr_uninstall_pdl_callback_table(uint32_t user)
{
    kr_pdl_registration_t *reg = nullptr;
    if (read_registration(user, &reg) != 0) {
        PDL_ERR("PDL_INTERNAL_ERROR %s retrieve failed for user %d", __func__, (int)user);
        return -1;
    }
    if (kr_int32hash_tbl_remove(kr_pdl_agent_hash, user) != 0) {
        PDL_ERR("PDL_INTERNAL_ERROR kr_uninstall_pdl_callback_table failed for user %d", (int)user);
        return -1;
    }
    if (reg != nullptr) kr_heap_free(kr_agent_heap, reg);
    return 0;
}

int kr_debug_callback_table(uint32_t user)
{
    PDL_TRACE("Calling debug_callback_table() for user %d", (int)user);
    kr_pdl_registration_t *reg = nullptr;
    if (read_registration(user, &reg) != 0 || reg == nullptr) return -1;
    print_table(__func__, reg);
    return 0;
}

// ---- Instrumentation ----------------------------------------------------------------------

int kr_pdl_instrument_code(uint32_t opcode, int32_t status, uint32_t user)
{
    if (status != 0 && (user == 0 || opcode == 0)) {
        PDL_ERR("DPA_INTERNAL_WARN kr_pdl_instrument code received invalid param combination: opcode: %d status: %d",
                (int)opcode, (int)status);
        return 0;
    }
    instrumented_user = user;
    const char *what = nullptr;
    int slot = -1;
    switch (opcode) {
    case PDL_OPC_VERIFY: slot = 0; what = "verify"; break;
    case PDL_OPC_COMMIT: slot = 1; what = "commit"; break;
    case PDL_OPC_ABORT: slot = 2; what = "abort"; break;
    case PDL_OPC_PROGRAM: slot = 3; what = "program"; break;
    default: break;
    }
    if (slot < 0) {
        memset(instrumented_status, 0, sizeof instrumented_status);
        PDL_ERR("PDL_INSTR_IN_EFFECT %s setting back to default", __func__);
        return 0;
    }
    instrumented_status[slot] = status;
    PDL_ERR("PDL_INSTR_IN_EFFECT %s setting %s response status: %d", __func__, what, (int)status);
    return 0;
}

// ---- Messages -----------------------------------------------------------------------------

int kr_pdl_get_message(uint32_t mts_opcode, const uint8_t *payload, uint32_t length, pdl_msg_t *record)
{
    uint32_t rc;
    if (mts_opcode == MTS_OPC_PDL) {
        rc = pdl_msg_to_struct(&record, payload, (int32_t)length, TLVU_CALLER_RECORD);
    } else if (mts_opcode == MTS_OPC_PDL32) {
        rc = pdl_msg32_to_struct(&record, payload, (int32_t)length, TLVU_CALLER_RECORD);
    } else {
        PDL_ERR("PDL_INVLAID_OPCODE krpdlagent: received invalid MTS opcode");
        return -1;
    }
    if (rc != 0) return (int)rc;
    // The callbacks read payload_len bytes: a length that promises more (or
    // less) than the payload that came is refused, as is a payload that could
    // not be stored.
    if (record->payload_len != record->payload_held || (record->payload_len != 0 && record->payload == nullptr)) {
        PDL_ERR("PDL_TLV_CONVERSION_FAILURE %s: payload length %u but %u payload bytes", __func__,
                record->payload_len, record->payload_held);
        return (int)TLVU_E_TRUNCATED;
    }
    return 0;
}

int pdl_generate_and_send_response(mts_msg_t *msg, uint32_t mts_opcode, const pdl_msg_t *response)
{
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    uint32_t rc;
    if (mts_opcode == MTS_OPC_PDL) {
        PDL_TRACE("kr_pdl_handler convert response to 16 bit TLV");
        rc = pdl_msg_to_tlv(response, &buf, &alloc, 0, &used, 0);
    } else if (mts_opcode == MTS_OPC_PDL32) {
        PDL_TRACE("kr_pdl_handler convert response to 32 bit TLV");
        rc = pdl_msg32_to_tlv(response, &buf, &alloc, 0, &used, 0);
    } else {
        PDL_ERR("PDL_INVALID_OPCODE krpdlagent: can't send response to invalid MTS opcode");
        return -1;
    }
    if (rc != 0) {
        PDL_ERR("PDL_TLV_CONVERSION_FAILURE kr_pdl_handler failed to convert response to TLV %d", (int)rc);
        if (buf != nullptr) kr_heap_free(kr_agent_heap, buf);
        return (int)rc;
    }
    int sent = kr_agent_send_response(msg, buf, used);
    kr_heap_free(kr_agent_heap, buf);
    return sent;
}

static const kr_pdl_callback_row_t *find_row(const kr_pdl_registration_t *reg, uint32_t opcode)
{
    if (reg->table == nullptr) return nullptr;
    for (uint32_t i = 0; i < reg->rows; i++)
        if (reg->table[i].pdl_opcode == opcode) return &reg->table[i];
    return nullptr;
}

// Reads a user's registration for a dispatch; logs and answers false when
// there is none.
static bool registration_for(uint32_t user, kr_pdl_registration_t **reg)
{
    if (read_registration(user, reg) != 0) {
        PDL_ERR("PDL_INTERNAL_ERROR %s retrieve failed for user %d", HND, (int)user);
        return false;
    }
    if (*reg == nullptr) {
        PDL_ERR("PDL_INTERNAL_ERROR %s user not registered for user %d", HND, (int)user);
        return false;
    }
    return true;
}

// Runs the user's callback (users 3 then 4 for user 6). False when the
// message is dropped without a response.
static bool dispatch(uint32_t dov_id, mts_msg_t *msg, const pdl_msg_t *req, int *status, void **out, uint32_t *out_len)
{
    const pdl_msg_header_t &h = req->hdr;
    if (h.user != PDL_USER_ACLQOS) {
        kr_pdl_registration_t *reg;
        if (!registration_for(h.user, &reg)) return false;
        const kr_pdl_callback_row_t *row = find_row(reg, h.opcode);
        if (row == nullptr) {
            PDL_ERR("PDL_MISSING_CALLBACK No handler exists for PDL opcode %d", (int)h.opcode);
            return false;
        }
        if (row->callback == nullptr) {
            PDL_ERR("PDL_INTERNAL_ERROR %scallback not registered for user %d,opcode %d", HND, (int)h.user,
                    (int)h.opcode);
            return false;
        }
        *status = row->callback(dov_id, msg, h.session_id, h.policy_id, h.node_id, req->payload, req->payload_len,
                                out, out_len);
        PDL_TRACE("%s(%d): Callback for pdl opcode %d returned %d", HND, __LINE__, (int)h.opcode, *status);
        return true;
    }

    kr_pdl_registration_t *acl, *qos;
    if (!registration_for(PDL_USER_ACL, &acl) || !registration_for(PDL_USER_QOS, &qos)) return false;
    const kr_pdl_callback_row_t *acl_row = find_row(acl, h.opcode);
    const kr_pdl_callback_row_t *qos_row = acl_row != nullptr ? find_row(qos, h.opcode) : nullptr;
    if (acl_row == nullptr || qos_row == nullptr) {
        PDL_ERR("PDL_MISSING_CALLBACK No handler exists for PDL opcode %d", (int)h.opcode);
        return false;
    }
    if (acl_row->callback == nullptr) {
        PDL_ERR("PDL_INTERNAL_ERROR %s callback not registered for user %d,opcode %d", HND, (int)PDL_USER_ACL,
                (int)h.opcode);
        return false;
    }
    int rc = acl_row->callback(dov_id, msg, h.session_id, h.policy_id, h.node_id, req->payload, req->payload_len,
                               out, out_len);
    PDL_TRACE("%s(%d): Callback for pdl opcode %d returned %d", HND, __LINE__, (int)h.opcode, rc);
    if (rc == 0) {
        if (qos_row->callback == nullptr) {
            PDL_ERR("PDL_INTERNAL_ERROR %s callback not registered for user %d, opcode %d", HND, (int)PDL_USER_QOS,
                    (int)h.opcode);
            if (*out != nullptr) kr_heap_free(kr_agent_heap, *out);
            *out = nullptr;
            *out_len = 0;
            return false;
        }
        if (*out != nullptr) kr_heap_free(kr_agent_heap, *out);
        *out = nullptr;
        *out_len = 0;
        rc = qos_row->callback(dov_id, msg, h.session_id, h.policy_id, h.node_id, req->payload, req->payload_len,
                               out, out_len);
        PDL_TRACE("%s(%d): Callback for pdl opcode %d returned %d", HND, __LINE__, (int)h.opcode, rc);
    }
    *status = rc == 0 ? 0 : -1;
    return true;
}

// The verify answer without a forced status.
static uint32_t verify_answer(int status, const void *out, uint32_t out_len)
{
    if (out != nullptr && out_len >= 12) {
        uint32_t w[3];
        memcpy(w, out, sizeof w);
        if (w[0] != PDL_VERIFY_NO_ERROR && w[2] == 0) {
            PDL_ERR("%s Recoverable error %u line number %u", HND, w[0], w[1]);
            return PDL_OPC_VERIFY_RECOVERABLE;
        }
    }
    if (status == 0) return PDL_OPC_VERIFY_OK;
    if (status == PDL_STATUS_RECOVERABLE) return PDL_OPC_VERIFY_RECOVERABLE;
    kr_hr_set_config_fail();
    return PDL_OPC_VERIFY_FAIL;
}

// The response value of a step, or false for the steps that get none.
static bool response_value(const pdl_msg_header_t &h, int status, const void *out, uint32_t out_len, uint32_t *value)
{
    const bool instr = h.user == instrumented_user;
    switch (h.opcode) {
    case PDL_OPC_OPEN:
        if (status == 0) {
            *value = PDL_OPC_OPEN_OK;
        } else {
            *value = PDL_OPC_OPEN_FAIL;
            kr_hr_set_config_fail();
        }
        return true;
    case PDL_OPC_VERIFY:
        if (instr && instrumented_status[0] != 0) {
            int32_t forced = instrumented_status[0];
            PDL_ERR("PDL_INSTR_IN_EFFECT %s(%d): Returning status %d for verify based on instru", HND, __LINE__,
                    (int)forced);
            if (forced == PDL_STATUS_RECOVERABLE) {
                if ((++instrumented_retry_count & 1) != 0) {
                    *value = PDL_OPC_VERIFY_RECOVERABLE;
                } else {
                    instrumented_retry_count = 0;
                    if (status == 0) {
                        *value = PDL_OPC_VERIFY_OK;
                    } else if (status == PDL_STATUS_RECOVERABLE) {
                        *value = PDL_OPC_VERIFY_RECOVERABLE;
                    } else {
                        *value = PDL_OPC_VERIFY_FAIL;
                        kr_hr_set_config_fail();
                    }
                }
            } else {
                *value = PDL_OPC_VERIFY_FAIL;
                kr_hr_set_config_fail();
            }
            return true;
        }
        *value = verify_answer(status, out, out_len);
        return true;
    case PDL_OPC_COMMIT:
        if (instr && instrumented_status[1] != 0) {
            PDL_ERR("PDL_INSTR_IN_EFFECT %s(%d): Returning status %d for commit based on instrumentation", HND,
                    __LINE__, (int)instrumented_status[1]);
            status = instrumented_status[1];
        }
        if (status != 0) {
            *value = PDL_OPC_COMMIT_FAIL;
            kr_hr_set_config_fail();
        } else {
            *value = PDL_OPC_COMMIT_OK;
        }
        return true;
    case PDL_OPC_ABORT:
        kr_hr_set_config_fail();
        if (instr && instrumented_status[2] != 0) {
            PDL_ERR("PDL_INSTR_IN_EFFECT %s(%d): Returning status %d for abort based on instru", HND, __LINE__,
                    (int)instrumented_status[2]);
            status = instrumented_status[2];
        }
        *value = status != 0 ? PDL_OPC_ABORT_FAIL : PDL_OPC_ABORT_OK;
        return true;
    case PDL_OPC_STATS:
        *value = PDL_OPC_STATS_RSP;
        return true;
    case PDL_OPC_PROGRAM:
        if (instr && instrumented_status[3] != 0) {
            PDL_ERR("PDL_INSTR_IN_EFFECT %s(%d): Returning status %d for program based on instru", HND, __LINE__,
                    (int)instrumented_status[3]);
            status = instrumented_status[3];
        }
        if (status != 0) {
            *value = PDL_OPC_PROGRAM_FAIL;
            kr_hr_set_config_fail();
        } else {
            *value = PDL_OPC_PROGRAM_OK;
        }
        return true;
    case PDL_OPC_ADD_NODE: case PDL_OPC_DEL_NODE: case PDL_OPC_REPLACE_NODE:
    case PDL_OPC_ADD_POLICY: case PDL_OPC_DEL_POLICY: case PDL_OPC_REPLACE_POLICY:
    case PDL_OPC_ADD_INST: case PDL_OPC_DEL_INST: case PDL_OPC_REPLACE_INST:
    case PDL_OPC_RESERVED_25:
        return false;
    default:
        PDL_ERR("PDL_INTERNAL_ERROR %s received invalid pdl_opcode: %d", HND, (int)h.opcode);
        *value = 0;
        return true;
    }
}

static void respond(mts_msg_t *msg, uint32_t mts_opcode, const pdl_msg_t &req, uint32_t value, void *out,
                    uint32_t out_len)
{
    pdl_msg_t rsp;
    pdl_msg_init(&rsp, sizeof rsp);
    rsp.hdr.opcode = value;
    rsp.hdr.user = req.hdr.user;
    rsp.hdr.session_id = req.hdr.session_id;
    rsp.hdr.policy_id = req.hdr.policy_id;
    rsp.payload = static_cast<uint8_t *>(out);
    rsp.payload_len = out != nullptr ? out_len : 0;
    int rc = pdl_generate_and_send_response(msg, mts_opcode, &rsp);
    if (rc < 0) PDL_ERR("PDL_INTERNAL_ERROR %s failed to send response %d", HND, rc);
}

int kr_pdl_handler(mts_msg_t *msg, uint32_t mts_opcode, uint8_t *payload, uint32_t length)
{
    pdl_msg_t req;
    pdl_msg_init(&req, sizeof req);
    PDL_TRACE("krpdlagent: opcode %d, reqlen %d", (int)mts_opcode, (int)length);
    if (length == 0 || payload == nullptr) {
        PDL_ERR("PDL_EMPTY_MESSAGE %s: Ignoring opcode %d as reqlen = %d", HND, (int)mts_opcode, (int)length);
        return 0;
    }
    uint32_t dov_id = 0;
    if (kr_get_dov_mac_hash(msg, &dov_id) != 0) {
        PDL_ERR("PDL_INTERNAL_ERROR krpdlagent: Unable to get dov id");
        return 0;
    }
    int rc = kr_pdl_get_message(mts_opcode, payload, length, &req);
    if (rc != 0) {
        PDL_ERR("PDL_TLV_CONVERSION_FAILURE %s: Failed to convert TLV to struct %d", HND, rc);
        if (req.payload != nullptr) kr_heap_free(kr_agent_heap, req.payload);
        return 0;
    }

    int status = 0;
    void *out = nullptr;
    uint32_t out_len = 0;
    bool answer = true;
    uint32_t value = 0;
    const pdl_msg_header_t &h = req.hdr;
    if (kr_hr_mode_is_reconnect() != 0) {
        PDL_TRACE("HR_MODE: %s: Ignoring PDL message", HND);
        answer = response_value(h, 0, nullptr, 0, &value);
    } else {
        PDL_TRACE("krpdlagent: PDL version: %d", (int)h.version);
        PDL_TRACE("krpdlagent: PDL opcode: %d", (int)h.opcode);
        PDL_TRACE("krpdlagent: PDL user: %d", (int)h.user);
        PDL_TRACE("krpdlagent: PDL session id: %" PRIu64, h.session_id);
        PDL_TRACE("krpdlagent: PDL policy id: %" PRIu64, h.policy_id);
        PDL_TRACE("krpdlagent: PDL node id: %" PRIu64, h.node_id);
        PDL_TRACE("krpdlagent: Payload size: %d", (int)req.payload_len);
        if (h.version != PDL_VERSION) {
            PDL_ERR("PDL_VERSION_MISMATCH %s(%d): Recd PDL msg with incorrect version %d", HND, __LINE__,
                    (int)h.version);
            PDL_TRACE("krpdlagent: Current version: %d", (int)PDL_VERSION);
            PDL_TRACE("krpdlagent: Rcvd version: %d", (int)h.version);
            value = PDL_OPC_VERSION_MISMATCH;
        } else if (dispatch(dov_id, msg, &req, &status, &out, &out_len)) {
            answer = response_value(h, status, out, out_len, &value);
        } else {
            answer = false;
        }
    }
    if (answer) respond(msg, mts_opcode, req, value, out, out_len);
    if (req.payload != nullptr) kr_heap_free(kr_agent_heap, req.payload);
    if (out != nullptr) kr_heap_free(kr_agent_heap, out);
    return 0;
}
