// The hand-written parts of the QoS policy codecs (kr_qos.tbl): the union
// and single-member converters, the packed filter list of a class map, the
// policy node's codec set, the statistics records written by hand, and the
// decoders and size walks of the older message layout (opcode 9060).
//
// Every value a converter writes or reads is a run of inner TLVs (16-bit
// type and length, big-endian, no count word); a 64-bit number is one
// big-endian 64-bit value.
//
// Bounds: every walk and decoder reads nothing past the length it is given,
// and writes nothing past the record it decodes into. A record sized by a
// size walk (the policy node, a class map's filters, a range list) is filled
// only within that size: the node decoders note the record's end for the
// converters below them; without such a note a converter keeps to the fixed
// part of the record it writes.
//
// Concurrency: as every codec, on one thread (the agent's main thread); the
// record's end is noted per thread.
#pragma once

#include <cstdint>

#include "kr_codec_set.h"
#include "krbmp_template.h"
#include "tlv_array.h"
#include "tlv_utils.h"

struct kr_qos_policy_node_t;
struct kr_qos_pinst_t;
struct kr_qos_classmap_t;
struct kr_qos_filter_t;
struct kr_qos_policy_t;
struct kr_qos_action_group_t;
struct kr_qos_set_action_t;
struct kr_match_access_group_t;
struct kr_match_classmap_t;
struct kr_match_int_mrange_t;
struct kr_qos_stats_req_list_t;
struct kr_qos_stats_req_pinst_t;

// Failures of the filter list and the older decoders.
constexpr uint32_t KR_QOS_E_PART = 0x41980010;    // a part failed to decode or encode
constexpr uint32_t KR_QOS_E_NOMEM = 0x4198000F;   // the older decoders could not allocate

// ---- Bitmap sizes ----------------------------------------------------------------------------------------

uint32_t bmp32_get_sz(void);    // 4
uint32_t bmp64_get_sz(void);    // 8
uint32_t bmp128_get_sz(void);   // 16

// ---- Converters ------------------------------------------------------------------------------------------
// For each prefix: P_build(record, &len, out) builds into 'out' (null: adds
// up the length only) and returns 0, or 73 with the length all ones for a
// selector out of range or a member that fails to encode; P_get_tlv_sz
// gives the value's length (0 when the build fails); P_to_tlv allocates the
// value from the agent heap (1 when it cannot, 73 for null arguments or a
// failed build); P_to_struct sets the member from the inner TLVs (73 for a
// null argument or an inner TLV that runs past the value; a value shorter
// than 5 bytes sets nothing).

#define KR_QOS_CONVERTER(P)                                                                                  \
    uint32_t P##_build(const void *record, uint32_t *len, uint8_t *out);                                    \
    uint32_t P##_get_tlv_sz(const void *record);                                                             \
    uint32_t P##_to_tlv(const void *record, uint32_t numeric, void **data, uint32_t *len, uint32_t *must_free); \
    uint32_t P##_to_struct(void *record, const void *value, uint32_t length, uint32_t numeric);

KR_QOS_CONVERTER(kr_qos_pinst_u)              // TLV 33 at 15: inner 33, the u32 target
KR_QOS_CONVERTER(kr_qos_action_group_u)       // TLV 23 at 0: inner 105, u64
KR_QOS_CONVERTER(kr_qos_action_group_p)       // TLV 107 at 8: inner 108, u64
KR_QOS_CONVERTER(kr_qos_action_group_q)       // TLV 109 at 16: inner 110, u64
KR_QOS_CONVERTER(kr_match_access_group_u)     // TLV 34 at 0: inner 106, u64
KR_QOS_CONVERTER(kr_match_classmap_u)         // TLV 14 at 0: inner 79, u64
KR_QOS_CONVERTER(kr_qos_set_action_u)         // TLV 22 at 4, by the type at 0: 90, 91, 92
KR_QOS_CONVERTER(kr_qos_policy_node_p)        // TLV 20 at 4, by the type at 0: 69, 70, 71
KR_QOS_CONVERTER(kr_qos_filter_match_params)  // TLV 7 at 6, by the match type at 5
#undef KR_QOS_CONVERTER

// The class map's filter count (TLV 17): sent as its byte; on decode the
// filter list sets it to the filters it placed, and the TLV itself is read
// for nothing.
uint32_t kr_qos_classmap_count_get_tlv_sz(const void *classmap);
uint32_t kr_qos_classmap_count_to_tlv(const void *classmap, uint32_t numeric, void **data, uint32_t *len,
                                      uint32_t *must_free);
uint32_t kr_qos_classmap_count_to_struct(void *classmap, const void *value, uint32_t length, uint32_t numeric);

// The node type (TLV 19): sent as its byte; on decode the node union sets
// it to the content it placed (the node decoders refuse a TLV 19 that
// disagrees), and the TLV itself is read for nothing.
uint32_t kr_qos_policy_node_type_get_tlv_sz(const void *node);
uint32_t kr_qos_policy_node_type_to_tlv(const void *node, uint32_t numeric, void **data, uint32_t *len,
                                        uint32_t *must_free);
uint32_t kr_qos_policy_node_type_to_struct(void *node, const void *value, uint32_t length, uint32_t numeric);

// The filter list (TLV 115 of a class map): a u32 count, then one inner TLV
// 18 per filter holding the filter's TLV array. A class map holding a filter
// that cannot be encoded fails with KR_QOS_E_PART.
uint32_t kr_qos_filter_dynamic_array_get_tlv_sz(const void *classmap);
uint32_t kr_qos_filter_dynamic_array_to_tlv(const void *classmap, uint32_t numeric, void **data, uint32_t *len,
                                            uint32_t *must_free);
uint32_t kr_qos_filter_dynamic_array_to_struct(void *classmap, const void *value, uint32_t length, uint32_t numeric);

// Bytes a filter in memory occupies: 26, or 26 + 8 x ranges for types 8 and 9.
uint32_t kr_qos_filter_mem_size(const uint8_t *filter);

// ---- The policy node's codec set ------------------------------------------------------------------------------
// The standard set; a decode keeps the content within the size the current
// layout's size walk gives (the caller's record with flag 1, which it sized
// so; an allocated one without).

uint32_t kr_qos_policy_node_get_tlv_sz(const kr_qos_policy_node_t *record);
uint32_t kr_qos_policy_node_to_tlv(const kr_qos_policy_node_t *record, uint8_t **p_tlv_array,
                                   uint32_t *allocated_length, uint32_t headroom, uint32_t *used_length, uint32_t flags);
uint32_t kr_qos_policy_node_to_struct(kr_qos_policy_node_t **p_record, const tlv_array_t *tlv_array, int32_t tlv_len,
                                      uint32_t flags);
int32_t kr_qos_policy_node_get_struct_sz(const tlv_array_t *tlv_array, int32_t tlv_len);
uint32_t kr_qos_policy_node_get_field(void *field, const tlv_array_t *tlv_array, int32_t tlv_len, uint16_t tlv_type,
                                      uint32_t flags);
uint32_t kr_qos_policy_node_field_itr_init(tlvu_field_itr_t *itr, const tlv_array_t *tlv_array, int32_t tlv_len,
                                           uint32_t flags, uint16_t tlv_type);
uint32_t kr_qos_policy_node_field_get_next(void *element, tlvu_field_itr_t *itr);

// ---- Size walks, current layout (opcode 148511) -------------------------------------------------------------
// The bytes the record needs, or -1; each within 'len' bytes of its array.

int32_t kr_qos_policy_node_get_struct_sz_sup1sf(const tlv_array_t *array, int32_t len);
int32_t kr_qos_classmap_get_struct_sz_sup1sf(const tlv_array_t *array, int32_t len);
// Over the filter list's value (count word first).
int32_t kr_qos_filter_array_get_struct_sz(const uint8_t *value, int32_t len);
int32_t kr_qos_filter_get_struct_sz_sup1sf(const tlv_array_t *array, int32_t len);

// ---- Statistics records written by hand --------------------------------------------------------------------------

// An entry of the statistics answer: a 12-byte head as stored (its third
// u32 the counter count), then the u64 counters.
struct __attribute__((packed)) kr_qos_stats_resp_ent_t {
    uint8_t head[12];   // TLV 97
    uint64_t counters[];   // TLV 98, the count at byte 8
};
static_assert(sizeof(kr_qos_stats_resp_ent_t) == 12);
struct __attribute__((packed)) kr_qos_stats_resp_t {
    uint32_t num;   // TLV 99
    kr_qos_stats_resp_ent_t entries[];   // TLV 100, 12 bytes each
};
static_assert(sizeof(kr_qos_stats_resp_t) == 4);
extern tlvu_table_t kr_qos_stats_resp_ent_tbl[];
extern tlvu_table_t kr_qos_stats_resp_tbl[];

#define KR_QOS_CODEC_SET(P, T)                                                                                    \
    uint32_t P##_get_tlv_sz(const T *record);                                                                     \
    uint32_t P##_to_tlv(const T *record, uint8_t **p_tlv_array, uint32_t *allocated_length, uint32_t headroom,    \
                        uint32_t *used_length, uint32_t flags);                                                   \
    uint32_t P##_to_struct(T **p_record, const tlv_array_t *tlv_array, int32_t tlv_len, uint32_t flags);          \
    int32_t P##_get_struct_sz(const tlv_array_t *tlv_array, int32_t tlv_len);                                     \
    uint32_t P##_get_field(void *field, const tlv_array_t *tlv_array, int32_t tlv_len, uint16_t tlv_type,          \
                           uint32_t flags);                                                                       \
    uint32_t P##_field_itr_init(tlvu_field_itr_t *itr, const tlv_array_t *tlv_array, int32_t tlv_len,            \
                                uint32_t flags, uint16_t tlv_type);                                               \
    uint32_t P##_field_get_next(void *element, tlvu_field_itr_t *itr);                                            \
    uint32_t P##_default_init(void *record, uint32_t size);                                                       \
    uint32_t P##_get_num_entries(const void *record);
KR_QOS_CODEC_SET(kr_qos_stats_resp_ent, kr_qos_stats_resp_ent_t)
KR_QOS_CODEC_SET(kr_qos_stats_resp, kr_qos_stats_resp_t)
#undef KR_QOS_CODEC_SET

// The statistics request: its kind, its identifier list and its instance
// list, the two lists behind the record, the instance list directly behind
// the identifier list. Its array holds TLVs 61 (the kind), 111 (the list's
// array) and 112 (the instance list's array), in this order.
struct kr_qos_stats_req_t {
    uint8_t kind;
    kr_qos_stats_req_list_t *list;
    kr_qos_stats_req_pinst_t *pinst;
};
constexpr uint32_t KR_QOS_STATS_REQ_HDR = (uint32_t)sizeof(kr_qos_stats_req_t);
// The record's size with its lists (-1 on failure; 0 for a null array).
int32_t kr_qos_stats_req_get_struct_sz(const tlv_array_t *array, int32_t len);
// A TLV 112 before the TLV 111 is refused (73): the instance list's place
// behind the identifier list is not known yet.
uint32_t kr_qos_stats_req_to_struct(kr_qos_stats_req_t **p_record, const tlv_array_t *array, int32_t len,
                                    uint32_t flags);
uint32_t kr_qos_stats_req_get_tlv_sz(const kr_qos_stats_req_t *record);
uint32_t kr_qos_stats_req_to_tlv(const kr_qos_stats_req_t *record, uint8_t **p_tlv_array, uint32_t *allocated_length,
                                 uint32_t headroom, uint32_t *used_length, uint32_t flags);

// ---- Older layout (opcode 9060) ----------------------------------------------------------------------------------
// Each decoder takes the address of the record pointer, the array and its
// length, and flag 1 to decode into the caller's record (without it the
// record is allocated from the agent heap and released again on failure).
// 0, KR_QOS_E_PART, KR_QOS_E_NOMEM, 73 for null arguments, or (policy)
// all ones for a second-form group list that does not fill its TLV 75. The
// node and policy decoders set the caller's pointer to null when they fail.

uint32_t kr_qos_policy_node_to_struct_av(kr_qos_policy_node_t **p, const tlv_array_t *a, int32_t len, uint32_t flags);
uint32_t kr_qos_pinst_to_struct_av(kr_qos_pinst_t **p, const tlv_array_t *a, int32_t len, uint32_t flags);
uint32_t kr_qos_classmap_to_struct_av(kr_qos_classmap_t **p, const tlv_array_t *a, int32_t len, uint32_t flags);
uint32_t kr_qos_filter_to_struct_av(kr_qos_filter_t **p, const tlv_array_t *a, int32_t len, uint32_t flags);
uint32_t kr_qos_policy_to_struct_av(kr_qos_policy_t **p, const tlv_array_t *a, int32_t len, uint32_t flags);
uint32_t kr_qos_action_group_to_struct_av(kr_qos_action_group_t **p, const tlv_array_t *a, int32_t len,
                                          uint32_t flags);
uint32_t kr_qos_action_group2_to_struct_av(kr_qos_action_group_t **p, const tlv_array_t *a, int32_t len,
                                           uint32_t flags);
uint32_t kr_qos_set_action_to_struct_av(kr_qos_set_action_t **p, const tlv_array_t *a, int32_t len, uint32_t flags);
uint32_t kr_match_access_group_to_struct_av(kr_match_access_group_t **p, const tlv_array_t *a, int32_t len,
                                            uint32_t flags);
uint32_t kr_match_classmap_to_struct_av(kr_match_classmap_t **p, const tlv_array_t *a, int32_t len, uint32_t flags);
uint32_t kr_match_int_mrange_to_struct_av(kr_match_int_mrange_t **p, const tlv_array_t *a, int32_t len,
                                          uint32_t flags);

// Size walks (-1 on failure), each within 'len' bytes of its array. A node
// that meets a TLV other than 19, 65, 69, 70, 71 is refused unless it is a
// policer.
int32_t kr_qos_policy_node_get_struct_sz_av(const tlv_array_t *a, int32_t len);
int32_t kr_qos_classmap_get_struct_sz_av(const tlv_array_t *a, int32_t len);
int32_t kr_qos_filter_get_struct_sz_av(const tlv_array_t *a, int32_t len);
int32_t kr_match_int_mrange_get_struct_sz_av(const tlv_array_t *a, int32_t len);
int32_t kr_qos_policy_get_struct_sz_av(const tlv_array_t *a, int32_t len);

// Fixed encoding sizes of the older layout.
uint32_t kr_qos_set_action_get_tlv_sz_av(void);          // 20
uint32_t kr_qos_action_group_get_tlv_sz_av(void);        // 68
uint32_t kr_qos_action_group2_get_tlv_sz_av(const kr_qos_action_group_t *group);   // 36 + 24 x set actions
