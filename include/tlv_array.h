// TLV arrays: a 32-bit count followed by that many type-length-value items,
// with 16-bit headers (tlv_array_t) or 32-bit headers (tlv32_array_t), and the
// 4-byte-aligned variant of the 32-bit form.
//
// Every routine takes 'netorder': non-zero stores the count, types and lengths
// big-endian, zero in host order. Values are copied byte for byte as given.
// The routines never allocate and keep no state, except the process-wide
// legacy switch of the aligned form. Iteration does not check the end of the
// buffer: the caller makes at most count calls of get_next per array and
// rejects lengths that point past what it received.
//
// Layouts (offsets from the start of the array):
//   16-bit packed:    u32 count | u16 type, u16 L, L value bytes | ...
//   16-bit optimised: u32 used (host order, 0 counts as 8) | u32 count | TLVs
//   32-bit packed:    u32 count | u32 type, u32 L, L value bytes | ...
//   32-bit aligned:   as packed, each value followed by pad to a multiple of 4
#pragma once

#include <cstdint>

// The arrays are byte buffers; the names say which layout a routine expects.
typedef uint8_t tlv_array_t;
typedef uint8_t tlv32_array_t;

// The one failure code of these routines.
constexpr uint32_t TLV_E_ARRAY = 0x30;

constexpr uint32_t TLV_HDR_SIZE = 4;
constexpr uint32_t TLV32_HDR_SIZE = 8;
constexpr uint32_t TLV_OPTIM_HDR_SIZE = 8;
// The longest value a 16-bit TLV carries: its wire size L + 4 must fit 16 bits.
constexpr uint32_t TLV_MAX_VALUE_LEN = 65531;

// ---- 16-bit headers ---------------------------------------------------------

// Wire size of a TLV with a value of 'length' bytes: length + 4, no 16-bit wrap.
uint32_t tlv_size_get(uint16_t length);

// The array's count; 0 for a missing array.
uint32_t tlv_array_get_num_tlvs(const tlv_array_t *array, uint32_t netorder);

// Reads the TLV at '*cursor' (the first TLV when '*cursor' is 0) and moves the
// cursor past it. Returns 0, or TLV_E_ARRAY for a missing argument or a count
// that is zero or negative (the cursor is then left as it was). The value
// pointer points into the array; nothing is checked against its end.
uint32_t tlv_array_get_next_tlv(const tlv_array_t *array, uint16_t *type, uint16_t *length,
                                const uint8_t **value, uint32_t netorder, uintptr_t *cursor);

// Finds the first of at most count TLVs of 'type'. Returns 0 whether found or
// not (not found: '*length' 0 and '*value' null), or the iteration's error.
uint32_t tlv_array_find_tlv(const tlv_array_t *array, uint16_t type, uint16_t *length,
                            const uint8_t **value, uint32_t netorder);

// Bytes the array occupies, count word included; TLV_E_ARRAY for a missing array.
uint32_t tlv_array_size_get(const tlv_array_t *array, uint32_t netorder);

// Appends one TLV if it fits within 'capacity' bytes from the array's start,
// then stores count + 1. Returns 0, or TLV_E_ARRAY (array unchanged) for a
// missing array, a missing value of non-zero length, a value longer than
// TLV_MAX_VALUE_LEN, or no room.
uint32_t tlv_array_add_tlv(tlv_array_t *array, int32_t capacity, uint16_t type, uint16_t length,
                           const void *value, uint32_t netorder);

// End offset of an optimised array (head included): 8 for a fresh all-zero head.
uint32_t tlv_array_optim_get_offset(const tlv_array_t *array);

// Appends to an optimised array without walking it; same refusals as
// tlv_array_add_tlv. A used word of 0 becomes 8 even when the append is refused.
uint32_t tlv_array_optim_add_tlv(tlv_array_t *array, uint32_t capacity, uint16_t type,
                                 uint16_t length, const void *value, uint32_t netorder);

// ---- 32-bit headers ---------------------------------------------------------

// Wire size of a TLV with a value of 'length' bytes: length + 8.
uint32_t tlv32_size_get(uint32_t length);

// The array's count; 0 for a missing array.
uint32_t tlv32_array_get_num_tlvs(const tlv32_array_t *array, uint32_t netorder);

// End of the last TLV counted from the first TLV (count word excluded); 0 for
// a missing array or a count that is zero or negative.
uint32_t tlv32_array_get_offset(const tlv32_array_t *array, uint32_t netorder);

// As tlv_array_get_next_tlv, with 32-bit type and length; refuses a count of 0.
uint32_t tlv32_array_get_next_tlv(const tlv32_array_t *array, uint32_t *type, uint32_t *length,
                                  const uint8_t **value, uint32_t netorder, uintptr_t *cursor);

// Bytes the array occupies, count word included; TLV_E_ARRAY for a missing array.
uint32_t tlv32_array_size_get(const tlv32_array_t *array, uint32_t netorder);

// As tlv_array_add_tlv with 32-bit headers.
uint32_t tlv32_array_add_tlv(tlv32_array_t *array, uint32_t capacity, uint32_t type,
                             uint32_t length, const void *value, uint32_t netorder);

// Appends at '*offset' (the end of the TLVs counted from the first TLV, as
// tlv32_array_get_offset gives it) without walking, and advances '*offset'.
uint32_t tlv32_array_add_tlv_with_offset(tlv32_array_t *array, uint32_t capacity, uint32_t type,
                                         uint32_t length, const void *value, uint32_t netorder,
                                         uint32_t *offset);

// ---- 32-bit aligned form ----------------------------------------------------

// Legacy mode (off at start): with netorder set, type and length are each a
// big-endian u16 in the first half of their 4-byte slot. Honoured by the
// aligned add and get_next only.
void tlv32_aligned_set_legacy_mode(uint32_t on);

// Wire size of an aligned TLV: length rounded up to a multiple of 4, plus 8.
uint32_t tlv32_aligned_data_size_get(uint32_t length);

uint32_t tlv32_aligned_array_get_num_tlvs(const tlv32_array_t *array, uint32_t netorder);

// As tlv32_array_get_next_tlv; returns the unpadded length and advances by the
// aligned size.
uint32_t tlv32_aligned_array_get_next_tlv(const tlv32_array_t *array, uint32_t *type,
                                          uint32_t *length, const uint8_t **value,
                                          uint32_t netorder, uintptr_t *cursor);

uint32_t tlv32_aligned_array_size_get(const tlv32_array_t *array, uint32_t netorder);

// Appends one TLV; pad bytes after the value are left as the buffer held them.
uint32_t tlv32_aligned_array_add_tlv(tlv32_array_t *array, uint32_t capacity, uint32_t type,
                                     uint32_t length, const void *value, uint32_t netorder);

// Copy an aligned source into a packed destination, or the reverse, headers
// byte for byte (the byte order stays the source's). TLV_E_ARRAY for a missing
// argument or when the destination runs out; the TLVs that fitted are then
// copied but the destination's count is not written.
uint32_t tlv32_convert_unaligned(tlv32_array_t *dst, uint32_t dst_capacity,
                                 const tlv32_array_t *src, uint32_t netorder);
uint32_t tlv32_convert_aligned(tlv32_array_t *dst, uint32_t dst_capacity,
                               const tlv32_array_t *src, uint32_t netorder);
