// The flow field catalogue's constant table (flow_field_catalogue.def): the
// ids, groups, names, sizes, types and eligibility of the 176 flow fields
// shared by the supervisor, the agent and the data path. Plain data with no
// allocation, so that the agent's catalogue (flow_field.h) and the data path
// read the same rows.
#pragma once

#include <cstdint>

constexpr uint32_t FLOW_FIELD_MAX = 176;        // ids 1 to 176
constexpr uint32_t FLOW_FIELD_GROUP_MAX = 19;   // group ids 1 to 19
constexpr uint32_t FLOW_FIELD_ABBREV_COUNT = 45;

// Data types: what merge, match, compare and display do with a value.
enum flow_field_type_en : uint32_t {
    FLOW_FIELD_TYPE_NONE = 0,
    FLOW_FIELD_TYPE_COUNTER = 1,
    FLOW_FIELD_TYPE_UINT = 2,
    FLOW_FIELD_TYPE_UINT_MIN = 3,
    FLOW_FIELD_TYPE_UINT_MAX = 4,
    FLOW_FIELD_TYPE_UINT_X8 = 5,
    FLOW_FIELD_TYPE_HEX = 6,
    FLOW_FIELD_TYPE_CHUNK = 7,
    FLOW_FIELD_TYPE_BITMASK = 8,
    FLOW_FIELD_TYPE_MAC = 9,
    FLOW_FIELD_TYPE_MPLS_LABEL = 10,
    FLOW_FIELD_TYPE_IP_MASK = 11,
    FLOW_FIELD_TYPE_IPV4_ADDR = 12,
    FLOW_FIELD_TYPE_IPV6_ADDR = 13,
    FLOW_FIELD_TYPE_FWD_STATUS = 14,
    FLOW_FIELD_TYPE_INTERFACE = 15,
    FLOW_FIELD_TYPE_DIRECTION = 16,
    FLOW_FIELD_TYPE_BOOLEAN = 17,
    FLOW_FIELD_TYPE_TIME_EARLIEST = 18,
    FLOW_FIELD_TYPE_TIME_LATEST = 19,
    FLOW_FIELD_TYPE_STRING = 20,
};

// The kind of creation parameter a field takes in a flow definition.
enum flow_field_param_en : uint32_t {
    FLOW_FIELD_PARAM_NONE = 0,
    FLOW_FIELD_PARAM_SIZE_LONG = 1,
    FLOW_FIELD_PARAM_FIELD_SIZE = 2,
    FLOW_FIELD_PARAM_PAKSECT_SIZE = 3,
    FLOW_FIELD_PARAM_MIN_MASK_IPV4 = 4,
    FLOW_FIELD_PARAM_MIN_MASK_IPV6 = 5,
    FLOW_FIELD_PARAM_TCP_FLAGS = 6,
};

// Group ids by token: FLOW_FIELD_GROUP_L2 = 1 ... FLOW_FIELD_GROUP_TIME = 19.
enum flow_field_group_en : uint32_t {
#define FLOW_FIELD_GROUP(id, token, desc) FLOW_FIELD_GROUP_##token = id,
#include "flow_field_catalogue.def"
};

// Field ids by group and name token: FLOW_FIELD_L2_SRC_VLAN_ID = 2,
// FLOW_FIELD_CNT_BYTES_LONG = 158, ...
enum flow_field_id_en : uint32_t {
#define FLOW_FIELD(id, group, token, cli, size, type, param, key, non_key, desc) FLOW_FIELD_##group##_##token = id,
#include "flow_field_catalogue.def"
};

struct flow_field_row_t {
    uint32_t id;
    uint32_t group;          // flow_field_group_en
    const char *token;       // the name token, "SRC_VLAN_ID"
    const char *cli_name;    // "datalink source-vlan-id"; empty for field 176
    uint32_t size;           // bytes; 0 = variable, given with each use
    uint32_t type;           // flow_field_type_en
    uint32_t param;          // flow_field_param_en
    uint32_t key;            // 1: may be a key field
    uint32_t non_key;        // 1: may be a non-key field
    const char *desc;
};

struct flow_field_group_row_t {
    uint32_t id;
    const char *token;       // "ICMP_IPV4"
    const char *desc;
};

struct flow_field_abbrev_t {
    const char *abbrev;      // lower case, "addr"
    const char *expansion;   // "address"
};

// Rows by id, index id - 1.
extern const flow_field_row_t flow_field_rows[FLOW_FIELD_MAX];
// Rows by group id, index id - 1.
extern const flow_field_group_row_t flow_field_group_rows[FLOW_FIELD_GROUP_MAX];
extern const flow_field_abbrev_t flow_field_abbrevs[FLOW_FIELD_ABBREV_COUNT];

// The row of field 'id', null outside 1 to 176.
const flow_field_row_t *flow_field_row(uint32_t id);
// The row of group 'group', null outside 1 to 19.
const flow_field_group_row_t *flow_field_group_row(uint32_t group);
