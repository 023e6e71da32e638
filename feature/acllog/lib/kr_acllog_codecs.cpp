// The ACL-logging message family: descriptor tables, codec sets and the
// address union's codec.
#include "kr_acllog_codecs.h"

#include <algorithm>
#include <cstring>

#include "kr_bytes.h"
#include "kr_codec_set.h"
#include "kr_platform.h"
#include "krheap.h"

namespace {

constexpr uint32_t E_INVALID = TLVU_E_INVALID;   // 73
constexpr uint32_t UNION_HDR = 4;
constexpr uint16_t UNION_V4 = 9;
constexpr uint16_t UNION_V6 = 10;

uint32_t zero_init(void *record, uint32_t size)
{
    if (record != nullptr) std::memset(record, 0, size);
    return 0;
}

}  // namespace

uint32_t kr_acllog_cmd_msg_default_init(void *record, uint32_t) { return zero_init(record, 8); }
uint32_t kr_acllog_resp_msg_default_init(void *record, uint32_t) { return zero_init(record, 14); }
uint32_t kr_acllog_ipaddr_default_init(void *record, uint32_t) { return zero_init(record, KR_ACLLOG_IPADDR_SIZE); }
uint32_t kr_acllog_srvr_default_init(void *record, uint32_t) { return zero_init(record, KR_ACLLOG_SRVR_SIZE); }

uint32_t kr_acllog_config_default_init(void *record, uint32_t)
{
    if (record == nullptr) return 0;
    auto *c = static_cast<uint8_t *>(record);
    std::memset(c, 0, KR_ACLLOG_C_SIZE);
    kr_put_le16(c + KR_ACLLOG_C_MAX_DENY, 5000);
    kr_put_le16(c + KR_ACLLOG_C_MAX_ALLOW, 5000);
    kr_put_le32(c + KR_ACLLOG_C_TIMEOUT, 300);
    c[KR_ACLLOG_C_FACILITY] = 4;
    c[KR_ACLLOG_C_SEVERITY] = 6;
    for (uint32_t s = 0; s < KR_ACLLOG_NUM_SERVERS; s++)
        kr_put_le16(c + KR_ACLLOG_C_SERVERS + s * KR_ACLLOG_SRVR_SIZE + KR_ACLLOG_SRVR_PORT, 514);
    return 0;
}

uint32_t kr_acllog_config_msg_default_init(void *record, uint32_t size)
{
    if (record == nullptr) return 0;
    std::memset(record, 0, sizeof(kr_acllog_config_msg_t));
    return kr_acllog_config_default_init(static_cast<uint8_t *>(record) + 6, size);
}

// ---- Descriptor tables ----------------------------------------------------------

tlvu_table_t kr_acllog_cmd_msg_tbl[] = {
    tlvu_table_head(8, "kr_acllog_cmd_msg_t", kr_acllog_cmd_msg_default_init),
    tlvu_table_field(24, 2, 0, TLVU_INT),   // req_flags
    tlvu_table_field(25, 2, 2, TLVU_INT),   // cmd
    tlvu_table_field(26, 4, 4, TLVU_INT),   // req_id
    tlvu_table_end(),
};

tlvu_table_t kr_acllog_resp_msg_tbl[] = {
    tlvu_table_head(14, "kr_acllog_resp_msg_t", kr_acllog_resp_msg_default_init),
    tlvu_table_field(18, 2, 0, TLVU_INT),    // req_flags
    tlvu_table_field(19, 2, 2, TLVU_INT),    // cmd
    tlvu_table_field(20, 4, 4, TLVU_INT),    // req_id
    tlvu_table_field(21, 2, 8, TLVU_INT),    // status
    tlvu_table_field(22, 2, 10, TLVU_INT),   // deny_flows
    tlvu_table_field(23, 2, 12, TLVU_INT),   // allow_flows
    tlvu_table_end(),
};

tlvu_table_t kr_acllog_config_msg_tbl[] = {
    tlvu_table_head(110, "kr_acllog_config_msg_t", kr_acllog_config_msg_default_init),
    tlvu_table_field(15, 2, 0, TLVU_INT),               // req_flags
    tlvu_table_field(16, 4, 2, TLVU_INT),               // req_id
    tlvu_table_field(17, KR_ACLLOG_C_SIZE, 6, 0),       // config, its own bytes
    tlvu_table_end(),
};

tlvu_table_t kr_acllog_config_tbl[] = {
    tlvu_table_head(KR_ACLLOG_C_SIZE, "kr_acllog_config_t", kr_acllog_config_default_init),
    tlvu_table_field(1, 1, KR_ACLLOG_C_DISABLE, TLVU_INT),
    tlvu_table_field(2, 1, KR_ACLLOG_C_IMPLICIT_DENY, TLVU_INT),
    tlvu_table_field(3, 2, KR_ACLLOG_C_MAX_DENY, TLVU_INT),
    tlvu_table_field(4, 2, KR_ACLLOG_C_MAX_ALLOW, TLVU_INT),
    tlvu_table_field(11, 4, KR_ACLLOG_C_TIMEOUT, TLVU_INT),
    tlvu_table_field(12, 1, KR_ACLLOG_C_FACILITY, TLVU_INT),
    tlvu_table_field(13, 1, KR_ACLLOG_C_SEVERITY, TLVU_INT),
    tlvu_table_field(14, KR_ACLLOG_IPADDR_SIZE, KR_ACLLOG_C_DOV_ADDR, 0),
    tlvu_table_field(27, KR_ACLLOG_SRVR_SIZE, KR_ACLLOG_C_SERVERS, TLVU_FIXED_ARRAY,
                     KR_ACLLOG_SRVR_SIZE * KR_ACLLOG_NUM_SERVERS),
    tlvu_table_end(),
};

tlvu_table_t kr_acllog_srvr_tbl[] = {
    tlvu_table_head(KR_ACLLOG_SRVR_SIZE, "kr_acllog_srvr_t", kr_acllog_srvr_default_init),
    tlvu_table_field(6, KR_ACLLOG_IPADDR_SIZE, KR_ACLLOG_SRVR_ADDR, 0),
    tlvu_table_field(5, 2, KR_ACLLOG_SRVR_PORT, TLVU_INT),
    tlvu_table_field(28, 2, KR_ACLLOG_SRVR_LOG_LEVEL, TLVU_INT),
    tlvu_table_end(),
};

tlvu_table_t kr_acllog_ipaddr_tbl[] = {
    tlvu_table_head(KR_ACLLOG_IPADDR_SIZE, "kr_acllog_ipaddr_t", kr_acllog_ipaddr_default_init),
    tlvu_table_field(7, 4, KR_ACLLOG_IPADDR_TYPE, TLVU_INT),
    tlvu_table_user_field(8, 16, KR_ACLLOG_IPADDR_ADDR, 0, kr_acllog_ipaddr_u_to_tlv,
                          kr_acllog_ipaddr_u_to_struct, kr_acllog_ipaddr_u_get_tlv_sz),
    tlvu_table_end(),
};

// ---- Codec sets -------------------------------------------------------------------

#define KR_ACLLOG_CODEC_BODY(P, T)                                                                          \
    uint32_t P##_get_tlv_sz(const T *record) { return tlvu_table_size(P##_tbl, record); }                   \
    uint32_t P##_to_tlv(const T *record, uint8_t **p_tlv_array, uint32_t *allocated_length,                \
                        uint32_t headroom, uint32_t *used_length, uint32_t flags)                           \
    {                                                                                                       \
        return kr_codec_to_tlv(#P "_to_tlv", 16, P##_tbl, record, p_tlv_array, allocated_length, headroom, \
                               used_length, flags);                                                         \
    }                                                                                                       \
    uint32_t P##_to_struct(T **p_record, const tlv_array_t *tlv_array, int32_t tlv_len, uint32_t flags)     \
    {                                                                                                       \
        void *obj = *p_record;                                                                              \
        uint32_t rc = kr_codec_to_struct(#P "_to_struct", 16, P##_tbl, &obj,                                \
                                         reinterpret_cast<const uint8_t *>(tlv_array), tlv_len, flags);     \
        *p_record = static_cast<T *>(obj);                                                                  \
        return rc;                                                                                          \
    }                                                                                                       \
    int32_t P##_get_struct_sz(const tlv_array_t *tlv_array, int32_t tlv_len)                                \
    {                                                                                                       \
        return kr_codec_get_struct_sz(#P "_get_struct_sz", 16, P##_tbl,                                     \
                                      reinterpret_cast<const uint8_t *>(tlv_array), tlv_len);               \
    }                                                                                                       \
    uint32_t P##_get_field(void *field, const tlv_array_t *tlv_array, int32_t tlv_len, uint16_t tlv_type,   \
                           uint32_t flags)                                                                  \
    {                                                                                                       \
        return tlvu_get_field(field, tlv_array, tlv_len, tlv_type, flags, P##_tbl);                         \
    }                                                                                                       \
    uint32_t P##_field_itr_init(tlvu_field_itr_t *itr, const tlv_array_t *tlv_array, int32_t tlv_len,      \
                                uint32_t flags, uint16_t tlv_type)                                          \
    {                                                                                                       \
        return tlvu_field_itr_init(itr, tlv_array, tlv_len, P##_tbl, flags, tlv_type);                      \
    }                                                                                                       \
    uint32_t P##_field_get_next(void *element, tlvu_field_itr_t *itr) { return tlvu_field_itr_get_next(element, itr); }

KR_ACLLOG_CODEC_BODY(kr_acllog_cmd_msg, kr_acllog_cmd_msg_t)
KR_ACLLOG_CODEC_BODY(kr_acllog_resp_msg, kr_acllog_resp_msg_t)
KR_ACLLOG_CODEC_BODY(kr_acllog_config_msg, kr_acllog_config_msg_t)
KR_ACLLOG_CODEC_BODY(kr_acllog_config, kr_acllog_config_t)
KR_ACLLOG_CODEC_BODY(kr_acllog_srvr, kr_acllog_srvr_t)
KR_ACLLOG_CODEC_BODY(kr_acllog_ipaddr, kr_acllog_ipaddr_t)

#define KR_ACLLOG_DESC(P, T)                                                                                 \
    {#T, #P, P##_tbl, sizeof(T), 16, [](const void *r) { return P##_get_tlv_sz(static_cast<const T *>(r)); },      \
     [](const void *r, uint8_t **a, uint32_t *al, uint32_t h, uint32_t *u, uint32_t f) {                          \
         return P##_to_tlv(static_cast<const T *>(r), a, al, h, u, f);                                           \
     },                                                                                                          \
     [](void **r, const uint8_t *a, int32_t l, uint32_t f) {                                                     \
         T *rec = static_cast<T *>(*r);                                                                          \
         uint32_t rc = P##_to_struct(&rec, reinterpret_cast<const tlv_array_t *>(a), l, f);                      \
         *r = rec;                                                                                               \
         return rc;                                                                                              \
     },                                                                                                          \
     [](const uint8_t *a, int32_t l) { return P##_get_struct_sz(reinterpret_cast<const tlv_array_t *>(a), l); }}

const kr_codec_desc_t kr_acllog_codec_catalogue[] = {
    KR_ACLLOG_DESC(kr_acllog_cmd_msg, kr_acllog_cmd_msg_t),
    KR_ACLLOG_DESC(kr_acllog_resp_msg, kr_acllog_resp_msg_t),
    KR_ACLLOG_DESC(kr_acllog_config_msg, kr_acllog_config_msg_t),
    KR_ACLLOG_DESC(kr_acllog_config, kr_acllog_config_t),
    KR_ACLLOG_DESC(kr_acllog_srvr, kr_acllog_srvr_t),
    KR_ACLLOG_DESC(kr_acllog_ipaddr, kr_acllog_ipaddr_t),
};
const uint32_t kr_acllog_codec_catalogue_len = sizeof kr_acllog_codec_catalogue / sizeof kr_acllog_codec_catalogue[0];

// ---- The address union --------------------------------------------------------------

uint32_t kr_acllog_ipaddr_u_build(const void *record, int32_t *size, uint8_t *buf)
{
    if (KR_ASSERT_FAILS(size != NULL)) return E_INVALID;
    if (KR_ASSERT_FAILS(record != NULL)) {
        *size = -1;
        return E_INVALID;
    }
    const auto *rec = static_cast<const uint8_t *>(record);
    uint32_t type = kr_get_le32(rec + KR_ACLLOG_IPADDR_TYPE);
    const uint8_t *u = rec + KR_ACLLOG_IPADDR_ADDR;
    if (type <= 1) {
        if (buf != nullptr) {
            kr_put_be16(buf, UNION_V4);
            kr_put_be16(buf + 2, 4);
            kr_put_be32(buf + UNION_HDR, kr_get_le32(u));
        }
        *size = UNION_HDR + 4;
        return 0;
    }
    if (type == 2) {
        if (buf != nullptr) {
            kr_put_be16(buf, UNION_V6);
            kr_put_be16(buf + 2, 16);
            std::memcpy(buf + UNION_HDR, u, 16);
        }
        *size = UNION_HDR + 16;
        return 0;
    }
    (void)KR_ASSERT_FAILS(type <= 2);
    *size = -1;
    return E_INVALID;
}

uint32_t kr_acllog_ipaddr_u_get_tlv_sz(const void *record)
{
    int32_t size = -1;
    (void)kr_acllog_ipaddr_u_build(record, &size, nullptr);
    return static_cast<uint32_t>(size);
}

uint32_t kr_acllog_ipaddr_u_to_tlv(const void *record, uint32_t, void **value, uint32_t *length,
                                   uint32_t *must_free)
{
    if (KR_ASSERT_FAILS(value != NULL && length != NULL)) return E_INVALID;
    int32_t size = -1;
    uint32_t rc = kr_acllog_ipaddr_u_build(record, &size, nullptr);
    if (rc != 0) return rc;
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, static_cast<uint32_t>(size)));
    if (buf == nullptr) return TLVU_E_NOMEM;
    std::memset(buf, 0, static_cast<size_t>(size));
    (void)kr_acllog_ipaddr_u_build(record, &size, buf);
    *value = buf;
    *length = static_cast<uint32_t>(size);
    if (must_free != nullptr) *must_free = 1;
    return 0;
}

uint32_t kr_acllog_ipaddr_u_to_struct(void *record, const void *value, uint32_t length, uint32_t)
{
    if (KR_ASSERT_FAILS(record != NULL && value != NULL)) return E_INVALID;
    const auto *v = static_cast<const uint8_t *>(value);
    uint8_t *u = static_cast<uint8_t *>(record) + KR_ACLLOG_IPADDR_ADDR;
    uint32_t left = length;
    while (left > UNION_HDR) {
        uint16_t type = kr_get_be16(v);
        uint32_t inner = kr_get_be16(v + 2);
        if (inner + UNION_HDR > left) return E_INVALID;
        const uint8_t *iv = v + UNION_HDR;
        if (type == UNION_V4) {
            // A shorter value fills only its low bytes.
            uint8_t word[4] = {0, 0, 0, 0};
            uint32_t n = std::min<uint32_t>(inner, 4);
            std::memcpy(word + 4 - n, iv, n);
            kr_put_le32(u, kr_get_be32(word));
        } else if (type == UNION_V6) {
            std::memcpy(u, iv, std::min<uint32_t>(inner, 16));
        } else {
            return E_INVALID;
        }
        v += UNION_HDR + inner;
        left -= UNION_HDR + inner;
    }
    return 0;
}
