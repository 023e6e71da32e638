// The table-driven TLV engine: descriptor tables that say how a record lies
// in memory and how each field travels in a TLV array, and the encoder and
// decoder that follow them. One body serves two header widths: the tlvu_
// operations use 16-bit TLV headers (tlv_array_t), the tlvu32_ operations
// 32-bit headers (tlv32_array_t); both take the same tables.
//
// Memory: output buffers, decoded records and temporaries come from the agent
// heap (kr_agent_heap, which must exist); callers free what the engine hands
// them back into it with kr_heap_free(kr_agent_heap, ...).
//
// Concurrency: the engine keeps bookkeeping words ('decoded', 'merged_size')
// in the tables, so one table is encoded or decoded by one thread at a time.
#pragma once

#include <cstdint>

#include "tlv_array.h"

// Gates the engine's messages: bit 0x01 errors, bit 0x10 traces (16-bit
// instantiation; the 32-bit one prints its errors to the standard output).
extern uint32_t kr_debug_print_misc;

// ---- Result codes -----------------------------------------------------------

constexpr uint32_t TLVU_E_NOMEM = 1;          // the agent heap refused a buffer
// TLV_E_ARRAY (0x30, tlv_array.h): an array primitive refused
constexpr uint32_t TLVU_E_NOT_FOUND = 0x47;   // no entry or no TLV of the type
constexpr uint32_t TLVU_E_TRUNCATED = 0x48;   // the array runs past the given length
constexpr uint32_t TLVU_E_INVALID = 0x49;     // missing argument or wrong kind of entry
constexpr uint32_t TLVU_E_OVERFLOW = 0x4A;    // more elements than the field holds

// ---- Descriptor tables --------------------------------------------------------

// Head flag: the array's count, types and lengths are in host byte order.
constexpr uint32_t TLVU_HOST_ORDER = 0x01;

// Entry kind bits.
constexpr uint32_t TLVU_INT = 0x01;           // a number: 2, 4, 8 bytes go big-endian
constexpr uint32_t TLVU_FIXED_ARRAY = 0x02;   // array_bytes / width elements
constexpr uint32_t TLVU_VAR_ARRAY = 0x04;     // count(record) elements
constexpr uint32_t TLVU_USER = 0x08;          // encoded by the entry's functions
constexpr uint32_t TLVU_MERGED = 0x10;        // member of a merge group
constexpr uint32_t TLVU_MERGE_HEAD = 0x20;    // with TLVU_MERGED: the group's first entry

// Presets a record of 'size' bytes (record size plus room for an open-ended
// array) before anything is decoded into it. The result is ignored.
typedef uint32_t (*tlvu_default_init_fn)(void *record, uint32_t size);
// Element count of a variable array of 'record'.
typedef uint32_t (*tlvu_count_fn)(const void *record);
// Length of the value to_tlv will produce for 'source'.
typedef uint32_t (*tlvu_data_sz_fn)(const void *source);
// Produces the value of 'source'. Returns 0 and sets '*value' and '*length';
// with '*must_free' set the engine frees '*value' into the agent heap.
typedef uint32_t (*tlvu_to_tlv_fn)(const void *source, uint32_t convert, void **value,
                                   uint32_t *length, uint32_t *must_free);
// Decodes 'length' bytes of 'value' into 'dest'. Returns 0 or a status.
typedef uint32_t (*tlvu_to_struct_fn)(void *dest, const void *value, uint32_t length,
                                      uint32_t convert);

// For a user codec on a single field 'source' and 'dest' are the whole record;
// on an array field they are the element.

union tlvu_table_t;

struct tlvu_head_t {
    uint32_t record_size;            // fixed part of the record, in bytes
    const char *type_name;           // e.g. "l2fm_bpdu_recp_msg_t"
    tlvu_default_init_fn default_init;
    uint32_t flags;                  // TLVU_HOST_ORDER or 0
};

struct tlvu_field_t {
    uint32_t tlv_type;               // below 65,536 for tables used with 16-bit headers
    int32_t width;                   // one element's size; -1 only in the end entry
    uint32_t offset;                 // of the field in the record
    uint32_t flags;                  // kind bits
    tlvu_to_tlv_fn to_tlv;
    tlvu_to_struct_fn to_struct;
    tlvu_data_sz_fn data_sz;
    tlvu_count_fn count;
    uint32_t decoded;                // elements decoded so far; 0 in the static table
    uint32_t array_bytes;            // fixed array: total bytes; single value: width;
                                     // variable array: room reserved, 0 when open-ended
    uint32_t merged_size;            // cached merge-group length; -1 until computed
    tlvu_table_t *sub_table;         // the element is a record of this table
};

// A table is one writable array: element 0 is the head, then one field entry
// per field, then the end entry (width -1). Entry indexes below count from the
// start of that array, so the first field is entry 1.
union tlvu_table_t {
    tlvu_head_t head;
    tlvu_field_t field;
};

constexpr tlvu_table_t tlvu_table_head(uint32_t record_size, const char *type_name,
                                       tlvu_default_init_fn default_init = nullptr,
                                       uint32_t flags = 0)
{
    return tlvu_table_t{.head = {record_size, type_name, default_init, flags}};
}

// A number, a byte string, an array or a nested record. 'array_bytes' 0 for
// a single value stands for 'width'.
constexpr tlvu_table_t tlvu_table_field(uint32_t tlv_type, int32_t width, uint32_t offset,
                                        uint32_t flags, uint32_t array_bytes = 0,
                                        tlvu_count_fn count = nullptr,
                                        tlvu_table_t *sub_table = nullptr)
{
    if (array_bytes == 0 && (flags & (TLVU_FIXED_ARRAY | TLVU_VAR_ARRAY)) == 0)
        array_bytes = static_cast<uint32_t>(width);
    return tlvu_table_t{.field = {tlv_type, width, offset, flags, nullptr, nullptr, nullptr, count,
                                  0, array_bytes, 0xFFFFFFFFu, sub_table}};
}

// A field carried by user codecs (TLVU_USER is added to 'flags').
constexpr tlvu_table_t tlvu_table_user_field(uint32_t tlv_type, int32_t width, uint32_t offset,
                                             uint32_t flags, tlvu_to_tlv_fn to_tlv,
                                             tlvu_to_struct_fn to_struct, tlvu_data_sz_fn data_sz,
                                             uint32_t array_bytes = 0,
                                             tlvu_count_fn count = nullptr)
{
    tlvu_table_t t = tlvu_table_field(tlv_type, width, offset, flags | TLVU_USER, array_bytes, count);
    t.field.to_tlv = to_tlv;
    t.field.to_struct = to_struct;
    t.field.data_sz = data_sz;
    return t;
}

constexpr tlvu_table_t tlvu_table_end()
{
    return tlvu_table_t{.field = {0xFFFFFFFFu, -1, 0xFFFFFFFFu, 0, nullptr, nullptr, nullptr,
                                  nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr}};
}

// ---- Table operations ---------------------------------------------------------

// Finds the first entry of 'tlv_type' that is not a bare merge member. Returns
// 0 with its index, TLVU_E_NOT_FOUND for an empty table or no match, or
// TLVU_E_INVALID (asserted) for a missing table or output.
uint32_t tlvu_table_get_table_entry(tlvu_table_t *table, uint16_t tlv_type, uint32_t *entry);
uint32_t tlvu32_table_get_table_entry(tlvu_table_t *table, uint32_t tlv_type, uint32_t *entry);

// Byte length of the merge group headed by entry 'entry', computed once and
// cached in the head; 0 for an entry that is no merge head or a missing table.
uint32_t tlvu_get_n_set_sizeof_merge_fields(tlvu_table_t *table, uint32_t entry);
uint32_t tlvu32_get_n_set_sizeof_merge_fields(tlvu_table_t *table, uint32_t entry);

// ---- Encoding -------------------------------------------------------------------

// Encoder flag: the caller supplies the buffer.
constexpr uint32_t TLVU_CALLER_BUFFER = 0x01;

// The exact length of 'record's TLV array, count word included; 0 for a
// missing table.
uint32_t tlvu_table_size(tlvu_table_t *table, const void *record);
uint32_t tlvu32_table_size(tlvu_table_t *table, const void *record);

// Encodes 'record' into a TLV array at *p_tlv_array + headroom. With
// TLVU_CALLER_BUFFER the caller's buffer of *allocated_length bytes is filled;
// without it (*p_tlv_array null, *allocated_length 0) a buffer of the exact
// size plus headroom is taken from the agent heap and handed back, for the
// caller to free. Returns 0 with the array's length in *used_length, or a
// result code; a failure frees an allocated buffer (pointer null, length 0),
// while a caller's buffer keeps the TLVs that fitted, with matching count and
// used length.
uint32_t tlvu_table_convert_struct_to_tlv(uint8_t **p_tlv_array, uint32_t *allocated_length,
                                          tlvu_table_t *table, const void *record,
                                          uint32_t headroom, uint32_t *used_length,
                                          uint32_t flags);
uint32_t tlvu32_table_convert_struct_to_tlv(uint8_t **p_tlv_array, uint32_t *allocated_length,
                                            tlvu_table_t *table, const void *record,
                                            uint32_t headroom, uint32_t *used_length,
                                            uint32_t flags);

// ---- Decoding -------------------------------------------------------------------
//
// 'tlv_len' is the length of the array as received, count word included: the
// decoder reads nothing past it. 0 or less trusts the count alone (only for
// arrays the process built itself).

// Decoder flag: the caller supplies the record.
constexpr uint32_t TLVU_CALLER_RECORD = 0x01;

// The record size a decode of 'tlv_array' needs (record size plus room for
// open-ended arrays). Returns 0 or a result code.
uint32_t tlvu_table_get_struct_size_from_tlv(uint32_t *size, const tlv_array_t *tlv_array,
                                             int32_t tlv_len, tlvu_table_t *table);
uint32_t tlvu32_table_get_struct_size_from_tlv(uint32_t *size, const tlv32_array_t *tlv_array,
                                               int32_t tlv_len, tlvu_table_t *table);

// Decodes 'tlv_array' into *p_obj_ref. With TLVU_CALLER_RECORD the caller's
// record (at least the decoded size) is filled; without it (*p_obj_ref null) a
// zeroed record is taken from the agent heap and stored in *p_obj_ref. TLVs of
// types the table does not list are skipped. Returns 0 or a result code; on
// failure an allocated record stays in *p_obj_ref for the caller to free.
uint32_t tlvu_table_convert_tlv_to_struct(void **p_obj_ref, const tlv_array_t *tlv_array,
                                          int32_t tlv_len, tlvu_table_t *table, uint32_t flags);
uint32_t tlvu32_table_convert_tlv_to_struct(void **p_obj_ref, const tlv32_array_t *tlv_array,
                                            int32_t tlv_len, tlvu_table_t *table, uint32_t flags);

// Decodes the first TLV of 'tlv_type' into 'dest', which receives that field
// alone (the whole record for a user codec) and holds the field's width: a
// nested record whose open-ended array would pass it is refused with
// TLVU_E_OVERFLOW. Returns 0, TLVU_E_NOT_FOUND when the type is not in the
// table or not in the array, TLVU_E_INVALID for an array field, or the
// field's decode result.
uint32_t tlvu_get_field(void *dest, const tlv_array_t *tlv_array, int32_t tlv_len,
                        uint16_t tlv_type, uint32_t flags, tlvu_table_t *table);
uint32_t tlvu32_get_field(void *dest, const tlv32_array_t *tlv_array, int32_t tlv_len,
                          uint32_t tlv_type, uint32_t flags, tlvu_table_t *table);

// Iterator over the elements of one array field: the consecutive TLVs of its
// type, from the first one in the array.
struct tlvu_field_itr_t {
    const uint8_t *tlv_array;
    uintptr_t cursor;        // after the current element's TLV
    uint32_t length;         // of the current element's value
    const uint8_t *value;
    uint32_t consumed;       // bytes from the array's start to the current element's end
    int32_t tlv_len;         // 0 or less: no bound
    tlvu_table_t *table;
    uint32_t flags;
    int32_t index;           // -1 before the first element
    uint16_t tlv_type;
    uint32_t entry;
    uint32_t tlvs_left;      // TLVs of the count after the current one
};

struct tlvu32_field_itr_t {
    const uint8_t *tlv_array;
    uintptr_t cursor;
    uint32_t length;
    const uint8_t *value;
    uint32_t consumed;
    int32_t tlv_len;
    tlvu_table_t *table;
    uint32_t flags;
    int32_t index;
    uint32_t tlv_type;
    uint32_t entry;
    uint32_t tlvs_left;
};

// Prepares 'itr' for the array field of 'tlv_type'. Returns 0,
// TLVU_E_NOT_FOUND for a type the table lacks, TLVU_E_INVALID (asserted) for a
// missing argument, a negative length or a field that is no array.
uint32_t tlvu_field_itr_init(tlvu_field_itr_t *itr, const tlv_array_t *tlv_array, int32_t tlv_len,
                             tlvu_table_t *table, uint32_t flags, uint16_t tlv_type);
uint32_t tlvu32_field_itr_init(tlvu32_field_itr_t *itr, const tlv32_array_t *tlv_array,
                               int32_t tlv_len, tlvu_table_t *table, uint32_t flags,
                               uint32_t tlv_type);

// Decodes the next element into 'dest', which holds one element's width.
// Returns 0; TLVU_E_NOT_FOUND when the elements are over (no first element, a
// TLV of another type follows, or the count's TLVs are all read);
// TLVU_E_TRUNCATED at the end of a bounded array (fewer bytes left than a
// header) or when a TLV runs past it; TLVU_E_OVERFLOW for a nested element
// that does not fit its width (refused; the next call goes on after it); or
// another result code.
uint32_t tlvu_field_itr_get_next(void *dest, tlvu_field_itr_t *itr);
uint32_t tlvu32_field_itr_get_next(void *dest, tlvu32_field_itr_t *itr);

// Dumps the array (count, types and lengths read big-endian), reading nothing
// past 'allocated' bytes when it is positive: the 16-bit form to the agent log
// under bit 0x01 of kr_debug_print_misc, the 32-bit form to the standard output.
void tlvu_table_print(const tlv_array_t *tlv_array, int32_t allocated);
void tlvu32_table_print(const tlv32_array_t *tlv_array, int32_t allocated);
