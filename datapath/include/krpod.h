// A port's opaque data: the records the data path keeps in the host's
// per-port properties (the config and state properties of a virtual port,
// the config property of an uplink), so that they come back when the port
// connects again, also on another host.
//
// A property holds one blob of records behind the text "len=%7d;" and its
// base64 form. A record is {u32 type, u32 len, len value bytes}, every word
// little-endian. A blob is the outer record of type 0 whose value is the
// features' records, then an end marker {0xFFFFFFFF, pad count} and 0 to 2
// zero bytes, so that its length is a multiple of 3.
//
// Features take part through a pair of handlers per property, registered at
// the module's start and never removed.
//
// Concurrency: no lock. Builds use the port's slot of a work area and every
// parse the one shared parse area, so the caller (the port-data hook, which
// the host calls with the portset held) makes one call at a time.
#pragma once

#include <cstdint>

#include "kr_bytes.h"

// ---- Records ------------------------------------------------------------------------------

enum : uint32_t {
    KRPOD_TYPE_GLOBAL = 0,
    KRPOD_TYPE_FEATURE_INFRA = 1,
    KRPOD_TYPE_FEATURE_IP_DB = 2,
    KRPOD_TYPE_FEATURE_ISCSI = 4,
    KRPOD_TYPE_FEATURE_VXLAN = 5,
    KRPOD_TYPE_POD_VERSION = 6,
    KRPOD_TYPE_END_MARKER = 0xFFFFFFFF,
};

// Feature numbers are the record types 1 to 5 (3 has no handlers).
constexpr uint32_t KRPOD_FEATURE_FIRST = 1;
constexpr uint32_t KRPOD_FEATURE_LAST = 5;
constexpr bool krpod_is_feature(uint32_t type) { return type >= KRPOD_FEATURE_FIRST && type <= KRPOD_FEATURE_LAST; }

// A record header as it stands in a blob; the value follows it. Read through
// the accessors only.
struct krpod_tlv_t {
    uint8_t type_le[4];
    uint8_t len_le[4];
};
static_assert(sizeof(krpod_tlv_t) == 8, "8-byte record header");
constexpr uint32_t KRPOD_TLV_HDR = 8;

inline uint32_t krpod_tlv_type(const krpod_tlv_t *rec) { return kr_get_le32(rec->type_le); }
inline uint32_t krpod_tlv_len(const krpod_tlv_t *rec) { return kr_get_le32(rec->len_le); }
inline const uint8_t *krpod_tlv_value(const krpod_tlv_t *rec) { return reinterpret_cast<const uint8_t *>(rec) + 8; }

// The infrastructure record: {1, 12, {6, 4, 1}, {0xFFFFFFFF, 0}}.
constexpr uint32_t KRPOD_INFRA_REC_SIZE = 28;
constexpr uint32_t KRPOD_INFRA_VALUE_LEN = 12;
constexpr uint32_t KRPOD_FORMAT_VERSION = 1;

// ---- Properties and areas ---------------------------------------------------------------------

enum : uint32_t {
    KRPOD_PROP_CONFIG = 1,   // config property of a virtual port
    KRPOD_PROP_STATE = 2,    // state property of a virtual port
    KRPOD_PROP_UPLINK = 3,   // config property of an uplink
};

constexpr uint32_t KRPOD_SLOT_SIZE = 1024;        // one port's build slot
constexpr uint32_t KRPOD_VIRT_SLOTS = 512;        // LTL 49 to 560
constexpr uint32_t KRPOD_UPLINK_SLOTS = 32;       // LTL 17 to 48
constexpr uint32_t KRPOD_PARSE_AREA_SIZE = 1024;
constexpr uint32_t KRPOD_FEATURE_MAX = 512;       // offered to a feature, and a record's most value bytes
constexpr uint32_t KRPOD_TEXT_PREFIX = 12;        // "len=%7d;"
constexpr uint32_t KRPOD_VIRT_AREA_BYTES = KRPOD_VIRT_SLOTS * KRPOD_SLOT_SIZE;
constexpr uint32_t KRPOD_UPLINK_AREA_BYTES = KRPOD_UPLINK_SLOTS * KRPOD_SLOT_SIZE;
static_assert(KRPOD_VIRT_AREA_BYTES == 524288 && KRPOD_UPLINK_AREA_BYTES == 32768);

// ---- Registry -----------------------------------------------------------------------------------

// A feature's pair for one property. set applies the feature's record of a
// stored property (rec at its header, len its len field): 0, or a failure.
// get writes the feature's record, header included, at most max bytes: the
// count written (0: nothing to keep for the port; a multiple of 4), or a
// negative value on failure.
struct krpod_prop_reg_t {
    int (*set)(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len);
    int (*get)(uint32_t ltl, void *out, uint32_t max);
};

extern uint32_t kr_debug_print_krpod;

// Records the three work areas (config and state: 512 slots, uplink: 32
// slots, of 1024 bytes each); null forgets them, and every build then fails.
void krpod_set_prop_buf_ptrs(void *config, void *state, void *uplink);

// Registers the module's features (infrastructure on all three properties;
// the IP database, iSCSI and VXLAN records on the state property). The
// result of the last registration.
int krpod_register_features(void);
// Copies *reg into the registry of 'prop' (1 to 3) at 'feature' (1 to 5). -1
// for bad arguments or a feature already registered there (it stays).
int krpod_register_feature(uint32_t feature, uint32_t prop, const krpod_prop_reg_t *reg);

// The port-data hook's four entries. LTL 49 to 560 is a virtual port, 17 to
// 48 an uplink (config only). The gets write the property text into 'data'
// (at most datalen bytes, zero-terminated); the sets parse a stored text of
// datalen bytes and hand its records to the features. 0, or -1.
int krpod_config_get(uint32_t ltl, char *data, uint32_t datalen);
int krpod_state_get(uint32_t ltl, char *data, uint32_t datalen);
int krpod_config_set(uint32_t ltl, const char *data, uint32_t datalen);
int krpod_state_set(uint32_t ltl, const char *data, uint32_t datalen);

// Checks one record of type 'expected_type' with at most 'max' value bytes
// and the end marker behind it (pad 0 to 2 for a blob, 0 for a feature). The
// caller makes sure that max + 16 bytes from rec are readable. 0, or -1.
int krpod_validate_data(uint32_t ltl, uint32_t prop, const krpod_tlv_t *rec, uint32_t expected_type, uint32_t max);

// The infrastructure feature's handlers.
int krpod_infra_config_get(uint32_t ltl, void *out, uint32_t max);
int krpod_infra_state_get(uint32_t ltl, void *out, uint32_t max);
int krpod_infra_config_set(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len);
int krpod_infra_state_set(uint32_t ltl, const krpod_tlv_t *rec, uint32_t len);
extern const krpod_prop_reg_t krpod_infra_config_prop;
extern const krpod_prop_reg_t krpod_infra_state_prop;
