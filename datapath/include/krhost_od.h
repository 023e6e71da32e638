// The host's opaque data: host-wide feature settings kept in the host
// configuration property, so that they are there again after the module or
// the host restarts. The property text is the base64 form (no prefix) of a
// blob {0, L, feature records, {0xFFFFFFFF, P}, P zero bytes}; each feature
// record is followed by its own end marker {0xFFFFFFFF, 0}. Features: 1 the
// infrastructure (format version), 2 the uplinks' port-channel settings.
//
// Concurrency: kr_host_od_lock serialises every build and parse (the build
// and decode areas are shared); features take their own locks inside it.
#pragma once

#include <cstdint>

#include "krpod.h"
#include "vmkapi.h"

using kr_host_od_tlv_t = krpod_tlv_t;

enum : uint32_t {
    KR_HOST_OD_TYPE_GLOBAL = 0,
    HOST_OD_TYPE_FEATURE_INFRA = 1,
    KR_HOST_OD_TYPE_FEATURE_LACP = 2,
    KR_HOST_OD_TYPE_VERSION = 1024,
};
constexpr uint32_t KR_HOST_OD_PROP_CONFIG = 0;
constexpr uint32_t KR_HOST_OD_AREA_SIZE = 33792;
constexpr uint32_t KR_HOST_OD_FEATURE_MAX = 3072;
constexpr uint32_t KR_HOST_OD_FEATURES = 2;
constexpr uint32_t KR_HOST_OD_INFRA_SIZE = 28;

extern uint32_t kr_debug_print_krhostdata;
extern uint32_t kr_debug_print_krlacp_hostdata;
extern vmk_Lock kr_host_od_lock;

struct kr_host_od_prop_reg_t {
    int (*set)(const kr_host_od_tlv_t *rec, uint32_t len);
    int (*get)(void *out, uint32_t max);
};

int kr_host_od_lock_init(void);
void kr_host_od_lock_exit(void);
// The 33,792-byte build area (null withdraws it; every build then fails).
void kr_host_od_set_prop_buf_ptrs(void *area);
int kr_host_od_register_features(void);
int kr_host_od_register_feature(uint32_t feature, const kr_host_od_prop_reg_t *reg);

// Property code 0 only: kr_host_od_config_set. 0, or -1.
int kr_process_host_data(uint32_t prop, const char *data, uint32_t datalen);
// Parses a stored host text of datalen bytes (at most 33,792). 0, or -1.
int kr_host_od_config_set(const char *data, uint32_t datalen);
// Builds the host text into data, zero bytes after it up to datalen. 0, or -1.
int kr_host_od_config_get(char *data, uint32_t datalen);
// One record of 'expected_type' with at most 'max' value bytes and the end
// marker after it; the caller makes sure max + 16 bytes are readable.
int kr_host_od_validate_data(const kr_host_od_tlv_t *rec, uint32_t expected_type, uint32_t max);

int kr_host_od_infra_config_get(void *out, uint32_t max);
int kr_host_od_infra_config_set(const kr_host_od_tlv_t *rec, uint32_t len);
extern const kr_host_od_prop_reg_t kr_host_od_infra_config_prop;

// ---- The uplinks' port-channel settings (feature 2) ----
int kr_host_od_lacp_config_get(void *out, uint32_t max);
int kr_host_od_lacp_config_set(const kr_host_od_tlv_t *rec, uint32_t len);
// One LTL entry of at most 'room' bytes: its size, or -1 when malformed.
int kr_lacp_host_data_parse_notify_entry(const void *entry, uint32_t room, int check_port_id);
extern const kr_host_od_prop_reg_t kr_host_od_lacp_config_prop;
