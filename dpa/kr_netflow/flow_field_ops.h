// Operations on flow field values by the field's data type and size: merge
// of one record's value into another's, range-match objects, comparison,
// display text with its column width and justification, and alignment.
//
// Merge, match and compare read values of 1, 2, 4 and 8 bytes as unsigned
// integers in host order (multi-word values word by word); the display reads
// numbers in network order. The dispatch on type and size happens once: the
// merge function is fetched when a merge is built, the match function is
// stored in the match object; per record only that function runs.
// Locking: none; the agent's main thread only (match objects are counted
// without a lock).
#pragma once

#include <cstdint>

#include "flow_field.h"
#include "flow_status.h"

// ---- Merge ------------------------------------------------------------------

constexpr uint32_t FLOW_FIELD_MERGE_MODE_APPLY = 1;
constexpr uint32_t FLOW_FIELD_MERGE_MODE_CHECK = 2;   // answers only, changes nothing

// Merges 'src' into 'dst'. Returns 0, 2 for a mode other than 1 or 2, 7 when
// a counter overflows (apply: it holds all ones). 'size' is not read.
typedef flow_status (*flow_field_merge_func_t)(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);

flow_status flow_field_merge_uchar_count(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint16_count(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint32_count(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint64_count(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uchar_min(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint16_min(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint32_min(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint64_min(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uchar_max(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint16_max(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint32_max(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint64_max(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uchar_mask(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint16_mask(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint32_mask(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_uint64_mask(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
// 32-bit time stamps on a wrapping clock: a source up to 2^31 behind the
// destination is earlier. On a tie the earliest rule takes the source, the
// latest keeps the destination.
flow_status flow_field_merge_time_earlier(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);
flow_status flow_field_merge_time_later(uint32_t mode, uint32_t size, uint8_t *dst, const uint8_t *src);

// The merge function of a data type and size (counters, minimum, maximum and
// bit sets of 1, 2, 4 or 8 bytes; the times at any size), or null.
flow_field_merge_func_t flow_field_get_merge_func_from_type(uint32_t type, uint32_t size);
// The same for a catalogue field; null for an absent id.
flow_field_merge_func_t flow_field_get_merge_func(uint32_t id);

// Merges by the field's function. 2 for an absent id or a missing pointer, 8
// when the field has no merge function, else the function's result.
flow_status flow_field_merge(uint32_t id, uint32_t size, uint32_t mode, uint8_t *dst, const uint8_t *src);

// ---- Match objects ------------------------------------------------------------

struct flow_field_match_st;

// 1 when 'value' lies within the object's bounds, else 0.
typedef uint32_t (*flow_field_match_func_t)(const flow_field_match_st *match, const uint8_t *value);

// One allocation of the agent heap: this header, then the mask area (the
// value size S, or for a variable-size field the u32 value length L), the
// low value and the high value.
struct flow_field_match_st {
    uint32_t field;
    flow_field_match_func_t match;
    uint8_t *mask;       // null when the creator gave no mask
    uint8_t *low;
    uint8_t *high;
    uint32_t ref_count;
};

// Creates a match object for 'id' into *out. 'mask' points to S mask bytes,
// or for a variable-size field (where it is required) to the u32 length L of
// the values; 'high' null makes 'low' both bounds. Returns 0; 2 for an absent
// id, a missing out, low or (variable size) mask, or low above high; 1
// without memory.
flow_status flow_field_match_create(flow_field_match_st **out, uint32_t id, const void *mask, const uint8_t *low,
                                    const uint8_t *high);

// 1 when 'value' matches, 0 when not or without an object.
uint32_t flow_field_match(const flow_field_match_st *match, const uint8_t *value);

// Adds a reference. 0, or 2 without an object.
flow_status flow_field_match_lock(flow_field_match_st *match);

// The field the object tests, 0 without an object.
uint32_t flow_field_match_get_field(const flow_field_match_st *match);

// Drops a reference; the last frees the object and clears *holder. 0, or 2
// without an object.
flow_status flow_field_match_delete(flow_field_match_st **holder);

// The members, one per kind of value (null never matches).
uint32_t flow_field_match_uchar(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_uint16(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_uint32(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_uint64(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_uchar_mask(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_uint16_mask(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_uint32_mask(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_uint64_mask(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_chunk(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_mac(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_ipv6(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_mpls(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_string(const flow_field_match_st *m, const uint8_t *v);
uint32_t flow_field_match_null(const flow_field_match_st *m, const uint8_t *v);

// ---- Compare --------------------------------------------------------------------

// Orders two values of 'id': negative, 0 or positive; 0 for an absent id, a
// missing value or a type that has no order (hexadecimal, bit sets).
// 'length' is the size of variable-size values.
int flow_field_sort(uint32_t id, uint32_t length, const uint8_t *a, const uint8_t *b);

// ---- Display --------------------------------------------------------------------

// Writes the text of a value of 'size' bytes, cut to 'width' characters and
// to the buffer: at most min(width + 1, length) bytes with the NUL. Returns
// the length of the whole text plus 1, 0 when nothing was written. Byte
// sections write one or more NUL-terminated lines one after the other.
typedef uint32_t (*flow_field_display_func_t)(char *buf, uint32_t length, uint32_t width, const uint8_t *value,
                                              uint32_t size);

// The display function's result for the field's type; 0 for an absent id or
// a null or empty buffer, value or size.
uint32_t flow_field_value_to_string(uint32_t id, char *buf, uint32_t length, uint32_t width, const uint8_t *value,
                                    uint32_t size);

// Characters of the field's column for a value of 'size' bytes; 0 for an
// absent id, and for a hexadecimal, bit-set or section value of 0 bytes.
uint32_t flow_field_get_display_width(uint32_t id, uint32_t size);

// The printf flag of the column: "-" (left) or ""; null for an absent id.
const char *flow_field_get_display_justification(uint32_t id);

// 8, 4, 2 or 1 from the catalogue size, or for a variable-size field from
// 'size' (1 when that is 0); 0 for an absent id.
uint32_t flow_field_get_alignment(uint32_t id, uint32_t size);

// Prints the interface's full name into 'buf'; snprintf_if_index's result.
int flow_field_shim_interface_number_to_string(uint32_t ifindex, char *buf, uint32_t length);
