// The common body of every generated codec set: each record type's
// X_to_tlv, X_to_struct and X_get_struct_sz hand their descriptor table to the
// TLV engine through these, which report a failure under the wrapper's own
// name ("%s: ERR 0x%x\n" on the standard output, the agent's log).
//
// Memory: arrays and records come from kr_agent_heap, which must exist; the
// caller frees them with kr_heap_free(kr_agent_heap, ...).
// Concurrency: decoding writes the working counters of the shared tables, so
// one thread (the agent's main thread) runs the codecs.
#pragma once

#include <cstdint>

#include "tlv_array.h"
#include "tlv_utils.h"

// Encoder flag bit 0: the caller supplies the buffer (TLVU_CALLER_BUFFER);
// decoder flag bit 0: the caller supplies the record (TLVU_CALLER_RECORD).

// One record type of a family's catalogue.
struct kr_codec_desc_t {
    const char *type_name;      // "rix_mgr_dpa_heartbeat_resp_t"
    const char *prefix;         // of its codec set: "rix_mgr_dpa_heartbeat_resp"
    tlvu_table_t *table;
    uint32_t record_size;       // the fixed part
    uint32_t variant;           // 16 or 32: the TLV header width
    // The record's codec set, when it has one at this width (else null: a
    // record nested at another width than its own is reached by its table).
    uint32_t (*get_tlv_sz)(const void *record);
    uint32_t (*to_tlv)(const void *record, uint8_t **p_tlv_array, uint32_t *allocated_length,
                       uint32_t headroom, uint32_t *used_length, uint32_t flags);
    uint32_t (*to_struct)(void **p_record, const uint8_t *tlv_array, int32_t tlv_len, uint32_t flags);
    int32_t (*get_struct_sz)(const uint8_t *tlv_array, int32_t tlv_len);
};

// Encodes 'record' by 'table' with the header width 'variant'. Arguments and
// result as tlvu_table_convert_struct_to_tlv; a failure is reported as 'name'.
uint32_t kr_codec_to_tlv(const char *name, uint32_t variant, tlvu_table_t *table, const void *record,
                         uint8_t **p_tlv_array, uint32_t *allocated_length, uint32_t headroom,
                         uint32_t *used_length, uint32_t flags);

// The counted array of a record type and the record's own check, for the
// checks after a decode.
struct kr_codec_counted_t {
    uint32_t count_offset;            // of the count field (host order in memory)
    void (*release)(void *element);   // frees what one element owns, or null
    uint32_t count_width = 4;         // 1, 2 or 4 bytes
    int32_t second_offset = -1;       // a second count of that width added to the first
    // Run on a record that decoded whole, with the array it came from: a
    // non-zero result fails the decode with that code. Null for none.
    uint32_t (*check)(const void *record, const uint8_t *tlv_array, int32_t tlv_len) = nullptr;
};

// Decodes 'tlv_array' of 'tlv_len' bytes (0: trust the array's own lengths)
// into *p_obj_ref. Arguments and result as tlvu_table_convert_tlv_to_struct;
// in addition:
// - a record whose count field names more elements of its counted array than
//   the array carried is refused with TLVU_E_TRUNCATED; with 'counted' the
//   count field is lowered to the elements that are there, also after another
//   failure, so that whoever frees the record by its count stays inside it;
// - with 'counted' and a release operation, elements beyond a lower count are
//   released (what they own is freed), since nothing would walk to them;
// - a nested list of a pointer field that failed to decode fails the record
//   with that list's code (kr_codec_nested_failed);
// - with 'counted' and its check, a record that decoded fails with the
//   check's code.
// The record stays in *p_obj_ref for the caller to free.
uint32_t kr_codec_to_struct(const char *name, uint32_t variant, tlvu_table_t *table, void **p_obj_ref,
                            const uint8_t *tlv_array, int32_t tlv_len, uint32_t flags,
                            const kr_codec_counted_t *counted = nullptr);

// Called by a pointer field's to-record converter whose nested list failed to
// decode with 'rc': the record under decode then fails with it.
void kr_codec_nested_failed(uint32_t rc);

// The record size a decode of 'tlv_array' needs, or -1. With 'tlv_len' 0 the
// walk trusts the array's own lengths, so only arrays built in this process
// may be sized that way; a received payload is sized with its length.
int32_t kr_codec_get_struct_sz(const char *name, uint32_t variant, tlvu_table_t *table,
                               const uint8_t *tlv_array, int32_t tlv_len);
