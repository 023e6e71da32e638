// The common bodies of the agent family's parse and build operations
// (generated from tables/rix_agents_msgs.tbl into rix_agents_msgs_codecs.h)
// and the hand-written free operations of its records.
//
// Memory: records and arrays come from kr_agent_heap. Agent's main thread only.
#pragma once

#include <cstdint>

#include "rix_agents_dist_codecs.h"

struct mts_msg_t;

// A parse refused: a foreign opcode, or a payload that sizes to no record
// (empty, or with TLVs that run past its length).
constexpr uint32_t RIX_AGENTS_PARSE_REFUSED = 0x42380003;

struct rix_agents_parse_ops_t {
    const char *name;
    const uint32_t *opcodes;   // accepted; none: any
    uint32_t num_opcodes;
    bool trace;                // prints "Inside <name>"
    int32_t (*get_struct_sz)(const uint8_t *tlv_array, int32_t tlv_len);
    uint32_t (*to_struct)(void **p_record, const uint8_t *tlv_array, int32_t tlv_len);
    void (*release)(void *record);   // frees a record with what it owns
};

// One parse operation of a family's catalogue.
struct rix_agents_parse_desc_t {
    const char *name;
    const uint32_t *opcodes;   // accepted; none: any
    uint32_t num_opcodes;
    // The operation with the record's type left open (*p_record in and out).
    uint32_t (*parse)(mts_msg_t *msg, uint32_t *p_size, void **p_record);
    void (*release)(void *record);   // the record's free operation
};

// The parse of one message by 'ops'. Returns 1 when the outputs are to be
// stored (the payload was decoded: *p_record then holds the record, or null
// after a failed decode, which released what it had built) and 0 when they
// stay untouched; *rc gets the result: 0, RIX_AGENTS_PARSE_REFUSED or the
// decoder's code.
int rix_agents_parse_msg(const rix_agents_parse_ops_t *ops, const mts_msg_t *msg, uint32_t *p_size,
                         void **p_record, uint32_t *rc);

// Encodes 'record' into a new array from kr_agent_heap: *p_tlv_array and
// *p_length get it and its length (null and 0 after a failure). Returns the
// encoder's result.
uint32_t rix_agents_build_msg(uint32_t (*to_tlv)(const void *record, uint8_t **p_tlv_array,
                                                 uint32_t *allocated_length, uint32_t *used_length),
                              const void *record, uint8_t **p_tlv_array, uint32_t *p_length);

// ---- Free operations ----
// Each takes a record of kr_agent_heap, or null (nothing happens), and frees
// it with the blocks it owns. Lists are walked by their count fields, but
// never past the elements their blocks hold, so that a record whose counts
// claim more than was decoded is freed without a stray read.

// One codec block (an encoded array or a record without pointers); callers
// pass a non-null block.
void rix_agents_free_msg_data(void *block);
void rix_agents_free_swbd_version_plublish_pld(rix_agents_swbd_version_publish_pld_t *record);
void rix_agents_free_get_swbd_info_req(rix_agents_get_swbd_info_req_t *record);
void rix_agents_free_swbd_clear_stale_entries_notify_pld(rix_agents_swbd_clear_stale_entries_notify_t *record);
// The cookie, every element's MAC list with each entry's VM IP list (each
// pointer nulled once freed), then the record.
void rix_agents_free_mac_update(rix_agents_mac_update_t *record);
// The cookie, every element's MAC list (pointer nulled), then the record.
void rix_agents_free_mac_update_rsp(rix_agents_mac_update_rsp_t *record);
// Every element's VTEP list (pointer nulled), then the record.
void rix_agents_free_swbd_vtep_update_req_payld(rix_agents_swbd_vtep_update_req_t *record);
