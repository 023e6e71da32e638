// The ACL-logging messages of the supervisor (148540 the configuration,
// 148542 the commands) and their common reply: six packed records, each with
// its descriptor table of the TLV engine (16-bit headers) and its codec set.
// Plain fields of width 2 and 4 travel in network order; the 104-byte
// configuration, the 20-byte addresses and the 24-byte server entries inside
// it travel as the record's own bytes, whose integers are little-endian
// (read them with kr_bytes.h at the KR_ACLLOG_* offsets below).
//
// Memory: arrays and records come from kr_agent_heap, which must exist.
// Concurrency: decoding writes the working counters of the shared tables, so
// one thread (the agent's main thread) runs the codecs.
#pragma once

#include <cstdint>

#include "kr_codec_set.h"
#include "tlv_array.h"
#include "tlv_utils.h"

// ---- Byte layouts of the configuration (kr_acllog_config_t, 104 bytes) ----
constexpr uint32_t KR_ACLLOG_IPADDR_TYPE = 0;      // u32: 0 none, 1 IPv4, 2 IPv6
constexpr uint32_t KR_ACLLOG_IPADDR_ADDR = 4;      // IPv4 u32 (first octet high) or 16 bytes
constexpr uint32_t KR_ACLLOG_IPADDR_SIZE = 20;
constexpr uint32_t KR_ACLLOG_SRVR_ADDR = 0;
constexpr uint32_t KR_ACLLOG_SRVR_PORT = 20;       // u16
constexpr uint32_t KR_ACLLOG_SRVR_LOG_LEVEL = 22;  // u16
constexpr uint32_t KR_ACLLOG_SRVR_SIZE = 24;
constexpr uint32_t KR_ACLLOG_NUM_SERVERS = 3;
constexpr uint32_t KR_ACLLOG_C_DISABLE = 0;        // u8
constexpr uint32_t KR_ACLLOG_C_IMPLICIT_DENY = 1;  // u8
constexpr uint32_t KR_ACLLOG_C_MAX_DENY = 2;       // u16
constexpr uint32_t KR_ACLLOG_C_MAX_ALLOW = 4;      // u16
constexpr uint32_t KR_ACLLOG_C_TIMEOUT = 6;        // u32 seconds
constexpr uint32_t KR_ACLLOG_C_FACILITY = 10;      // u8
constexpr uint32_t KR_ACLLOG_C_SEVERITY = 11;      // u8
constexpr uint32_t KR_ACLLOG_C_DOV_ADDR = 12;      // kr_acllog_ipaddr_t
constexpr uint32_t KR_ACLLOG_C_SERVERS = 32;       // 3 kr_acllog_srvr_t
constexpr uint32_t KR_ACLLOG_C_SIZE = 104;

constexpr uint16_t KR_ACLLOG_CMD_FLOWS_CLEAR = 1;
constexpr uint16_t KR_ACLLOG_CMD_FLOWS_QUERY_SUMMARY = 2;

#pragma pack(push, 1)
struct kr_acllog_ipaddr_t {
    uint32_t addr_type;
    uint8_t addr[16];
};
struct kr_acllog_srvr_t {
    kr_acllog_ipaddr_t addr;
    uint16_t port;
    uint16_t log_level;
};
struct kr_acllog_config_t {
    uint8_t acllog_disable;
    uint8_t implicit_deny;
    uint16_t max_deny_flows;
    uint16_t max_allow_flows;
    uint32_t timeout;
    uint8_t syslog_facility;
    uint8_t syslog_severity;
    kr_acllog_ipaddr_t dov_addr;
    kr_acllog_srvr_t servers[KR_ACLLOG_NUM_SERVERS];
};
struct kr_acllog_config_msg_t {
    uint16_t req_flags;
    uint32_t req_id;
    kr_acllog_config_t config;
};
struct kr_acllog_cmd_msg_t {
    uint16_t req_flags;
    uint16_t cmd;
    uint32_t req_id;
};
struct kr_acllog_resp_msg_t {
    uint16_t req_flags;
    uint16_t cmd;
    uint32_t req_id;
    uint16_t status;
    uint16_t deny_flows;
    uint16_t allow_flows;
};
#pragma pack(pop)
static_assert(sizeof(kr_acllog_ipaddr_t) == KR_ACLLOG_IPADDR_SIZE && sizeof(kr_acllog_srvr_t) == KR_ACLLOG_SRVR_SIZE);
static_assert(sizeof(kr_acllog_config_t) == KR_ACLLOG_C_SIZE && sizeof(kr_acllog_config_msg_t) == 110);
static_assert(sizeof(kr_acllog_cmd_msg_t) == 8 && sizeof(kr_acllog_resp_msg_t) == 14);

extern tlvu_table_t kr_acllog_cmd_msg_tbl[];
extern tlvu_table_t kr_acllog_resp_msg_tbl[];
extern tlvu_table_t kr_acllog_config_msg_tbl[];
extern tlvu_table_t kr_acllog_config_tbl[];
extern tlvu_table_t kr_acllog_srvr_tbl[];
extern tlvu_table_t kr_acllog_ipaddr_tbl[];

// The codec set of one record: each passes its table to the engine operation
// of the same role; the sizing, encoding and decoding ones print
// "NAME: ERR 0x%x" on failure (sizing then answers -1).
#define KR_ACLLOG_CODEC_SET(P, T)                                                                           \
    uint32_t P##_get_tlv_sz(const T *record);                                                               \
    uint32_t P##_to_tlv(const T *record, uint8_t **p_tlv_array, uint32_t *allocated_length,                \
                        uint32_t headroom, uint32_t *used_length, uint32_t flags);                          \
    uint32_t P##_to_struct(T **p_record, const tlv_array_t *tlv_array, int32_t tlv_len, uint32_t flags);    \
    int32_t P##_get_struct_sz(const tlv_array_t *tlv_array, int32_t tlv_len);                               \
    uint32_t P##_get_field(void *field, const tlv_array_t *tlv_array, int32_t tlv_len, uint16_t tlv_type,   \
                           uint32_t flags);                                                                 \
    uint32_t P##_field_itr_init(tlvu_field_itr_t *itr, const tlv_array_t *tlv_array, int32_t tlv_len,      \
                                uint32_t flags, uint16_t tlv_type);                                         \
    uint32_t P##_field_get_next(void *element, tlvu_field_itr_t *itr);                                      \
    uint32_t P##_default_init(void *record, uint32_t size);

KR_ACLLOG_CODEC_SET(kr_acllog_cmd_msg, kr_acllog_cmd_msg_t)
KR_ACLLOG_CODEC_SET(kr_acllog_resp_msg, kr_acllog_resp_msg_t)
KR_ACLLOG_CODEC_SET(kr_acllog_config_msg, kr_acllog_config_msg_t)
KR_ACLLOG_CODEC_SET(kr_acllog_config, kr_acllog_config_t)
KR_ACLLOG_CODEC_SET(kr_acllog_srvr, kr_acllog_srvr_t)
KR_ACLLOG_CODEC_SET(kr_acllog_ipaddr, kr_acllog_ipaddr_t)

// The family's records for the tools that walk every record type.
extern const kr_codec_desc_t kr_acllog_codec_catalogue[];
extern const uint32_t kr_acllog_codec_catalogue_len;

// The address union (field 8 of kr_acllog_ipaddr_t) as one TLV: type 9 with
// the IPv4 address in network order for address types 0 and 1, type 10 with
// the 16 bytes for type 2. 'record' is the whole kr_acllog_ipaddr_t.
// build writes header and value into 'buf' (null: only the size) and sets
// '*size' (8 or 20; -1 on failure); 73 for a type above 2 or a missing argument.
uint32_t kr_acllog_ipaddr_u_build(const void *record, int32_t *size, uint8_t *buf);
uint32_t kr_acllog_ipaddr_u_get_tlv_sz(const void *record);
uint32_t kr_acllog_ipaddr_u_to_tlv(const void *record, uint32_t convert, void **value, uint32_t *length,
                                   uint32_t *must_free);
uint32_t kr_acllog_ipaddr_u_to_struct(void *record, const void *value, uint32_t length, uint32_t convert);
