// TLV array primitives for 16-bit, 32-bit and aligned 32-bit headers.
#include "tlv_array.h"

#include <cstring>

#include "tlv_array_internal.h"

namespace {

// Host order is the machine's own; network order is big-endian.
uint16_t rd16(const uint8_t *p, uint32_t netorder)
{
    // Building the value from shifted bytes gives the same result on either kind of machine: bytes
    // 01 02 read as 0x0102.
    if (netorder != 0) return static_cast<uint16_t>((p[0] << 8) | p[1]);
    uint16_t v;
    // memcpy instead of a pointer cast, because a TLV that follows an odd-length value starts at
    // an odd address and p may be misaligned.
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t rd32(const uint8_t *p, uint32_t netorder)
{
    // The first byte is widened to unsigned before the shift; left as an int, a byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    if (netorder != 0)
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void wr16(uint8_t *p, uint16_t v, uint32_t netorder)
{
    if (netorder != 0) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
        return;
    }
    std::memcpy(p, &v, sizeof v);
}

void wr32(uint8_t *p, uint32_t v, uint32_t netorder)
{
    if (netorder != 0) {
        p[0] = static_cast<uint8_t>(v >> 24);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[2] = static_cast<uint8_t>(v >> 8);
        p[3] = static_cast<uint8_t>(v);
        return;
    }
    std::memcpy(p, &v, sizeof v);
}

// Value copy that tolerates a null source for an empty value, and a value
// already written in its place (a nested array encoded there).
void copy_value(uint8_t *dst, const void *src, uint64_t length)
{
    // memcpy needs valid pointers even for zero bytes and does not allow overlap, so both cases
    // are tested first. A source that overlaps the destination only in part is not covered by this
    // test.
    if (length != 0 && dst != src) std::memcpy(dst, src, length);
}

// Process-wide switch read by both aligned field helpers below. An array written under one setting
// has to be read under the same one, because the two layouts keep the number in different bytes of
// the field.
uint32_t legacy_mode = 0;

// Aligned wire size without 32-bit wrap.
uint64_t aligned_size(uint32_t length)
{
    // Adding 3 and clearing the low two bits rounds up to a multiple of 4: a length of 5 becomes
    // 8, and 8 stays 8. A length of 0xFFFFFFFD shows why the sum is 64-bit, since in 32 bits it
    // would round to 0.
    return ((static_cast<uint64_t>(length) + 3) & ~static_cast<uint64_t>(3)) + TLV32_HDR_SIZE;
}

// Header fields of the aligned form as legacy mode lays them out.
uint32_t rd_aligned_field(const uint8_t *p, uint32_t netorder)
{
    // Legacy mode changes network order only; host-order arrays read the same with the switch on
    // or off.
    if (legacy_mode != 0 && netorder != 0) return rd16(p, 1);
    return rd32(p, netorder);
}

void wr_aligned_field(uint8_t *p, uint32_t v, uint32_t netorder)
{
    // In legacy mode the number sits in the first two bytes and the other two are zero: 5 is
    // written as 00 05 00 00 instead of 00 00 00 05. The field then carries only the low 16 bits
    // of v.
    if (legacy_mode != 0 && netorder != 0) {
        wr16(p, static_cast<uint16_t>(v), 1);
        p[2] = 0;
        p[3] = 0;
        return;
    }
    wr32(p, v, netorder);
}

}   // namespace

// ---- 16-bit headers ---------------------------------------------------------

uint32_t tlv_size_get(uint16_t length)
{
    // The sum is widened first, so the largest 16-bit length still gives its true size.
    return static_cast<uint32_t>(length) + TLV_HDR_SIZE;
}

uint32_t tlv_array_get_num_tlvs(const tlv_array_t *array, uint32_t netorder)
{
    if (array == nullptr) return 0;
    return rd32(array, netorder);
}

// Steps through the array one TLV per call. A zero cursor starts behind the count word, and
// afterwards the cursor holds the address of the next header. The count is not tracked here, so
// the caller must stop after that many calls. The returned value points into the array and lives
// as long as it does.
uint32_t tlv_array_get_next_tlv(const tlv_array_t *array, uint16_t *type, uint16_t *length,
                                const uint8_t **value, uint32_t netorder, uintptr_t *cursor)
{
    if (array == nullptr || type == nullptr || length == nullptr || value == nullptr ||
        cursor == nullptr)
        return TLV_E_ARRAY;
    // The count is taken as signed, so one with the top bit set is refused like an empty array.
    if (static_cast<int32_t>(rd32(array, netorder)) <= 0) return TLV_E_ARRAY;
    const uint8_t *p = *cursor != 0 ? reinterpret_cast<const uint8_t *>(*cursor) : array + 4;
    *type = rd16(p, netorder);
    *length = rd16(p + 2, netorder);
    *value = p + TLV_HDR_SIZE;
    // The true wire size: a 16-bit sum would wrap for lengths above 65,531 and
    // leave the cursor inside the value.
    *cursor = reinterpret_cast<uintptr_t>(p + tlv_size_get(*length));
    return 0;
}

// Finds the first TLV of a type; later duplicates are not reached. The outputs are cleared before
// the search, so they are defined on every return after the pointer check.
uint32_t tlv_array_find_tlv(const tlv_array_t *array, uint16_t type, uint16_t *length,
                            const uint8_t **value, uint32_t netorder)
{
    if (length == nullptr || value == nullptr) return TLV_E_ARRAY;
    *length = 0;
    *value = nullptr;
    if (array == nullptr) return TLV_E_ARRAY;
    int32_t count = static_cast<int32_t>(rd32(array, netorder));
    if (count < 0) return TLV_E_ARRAY;   // what the first get_next would answer
    uintptr_t cursor = 0;
    for (int32_t i = 0; i < count; i++) {
        uint16_t t, l;
        const uint8_t *v;
        uint32_t rc = tlv_array_get_next_tlv(array, &t, &l, &v, netorder, &cursor);
        if (rc != 0) return rc;
        if (t == type) {
            *length = l;
            *value = v;
            return 0;
        }
    }
    // A type that is absent also answers 0. The null value tells it apart from a found TLV with an
    // empty value, whose pointer is set.
    return 0;
}

uint32_t tlv_array_size_get(const tlv_array_t *array, uint32_t netorder)
{
    if (array == nullptr) return TLV_E_ARRAY;
    int32_t count = static_cast<int32_t>(rd32(array, netorder));
    uint32_t size = 4;
    // The running size is also the offset of the next header, and its length field lies 2 bytes
    // in. One TLV of length 3 gives 4 + 4 + 3 = 11. No buffer size is known here, so the array
    // must already be complete and well formed.
    for (int32_t i = 0; i < count; i++) size += tlv_size_get(rd16(array + size + 2, netorder));
    return size;
}

uint32_t tlv_array_add_tlv_at(tlv_array_t *array, uint32_t capacity, uint32_t end, uint16_t type,
                              uint16_t length, const void *value, uint32_t netorder)
{
    // The first 4 bytes are the count word, so a smaller end would write the TLV over it.
    if (array == nullptr || end < 4) return TLV_E_ARRAY;
    if ((length != 0 && value == nullptr) || length > TLV_MAX_VALUE_LEN) return TLV_E_ARRAY;
    // Compared in 64 bits, because an end near the top of the 32-bit range would wrap and seem to
    // fit. The refusals all come before the first write, so a refused append leaves the array as
    // it was.
    if (static_cast<uint64_t>(end) + tlv_size_get(length) > capacity) return TLV_E_ARRAY;
    uint8_t *p = array + end;
    wr16(p, type, netorder);
    wr16(p + 2, length, netorder);
    copy_value(p + TLV_HDR_SIZE, value, length);
    // The count is raised last, once the TLV it announces is complete.
    wr32(array, rd32(array, netorder) + 1, netorder);
    return 0;
}

// Appends without being told where the array ends: it walks the existing TLVs to find out, so each
// call costs time in proportion to the count. tlv_array_add_tlv_at does the writing and repeats
// the check on the new TLV's size.
uint32_t tlv_array_add_tlv(tlv_array_t *array, int32_t capacity, uint16_t type, uint16_t length,
                           const void *value, uint32_t netorder)
{
    if (array == nullptr) return TLV_E_ARRAY;
    if ((length != 0 && value == nullptr) || length > TLV_MAX_VALUE_LEN) return TLV_E_ARRAY;
    if (capacity < 0) return TLV_E_ARRAY;
    uint32_t count = rd32(array, netorder);
    int64_t end = 4;
    for (uint32_t i = 0; i < count; i++) {
        // A count or length that leads out of the buffer is no array to add to.
        if (end + TLV_HDR_SIZE > capacity) return TLV_E_ARRAY;
        // The end is kept in 64 bits so that many long TLVs cannot wrap it. With one TLV of length
        // 3 the walk stops at 11, where the next header goes.
        end += tlv_size_get(rd16(array + end + 2, netorder));
    }
    // The last step may have moved past the buffer, which the check at the top of the loop does
    // not see.
    if (end > capacity) return TLV_E_ARRAY;
    return tlv_array_add_tlv_at(array, static_cast<uint32_t>(capacity), static_cast<uint32_t>(end), type,
                                length, value, netorder);
}

uint32_t tlv_array_optim_get_offset(const tlv_array_t *array)
{
    if (array == nullptr) return TLV_E_ARRAY;
    uint32_t used = rd32(array, 0);
    // A zero used word stands for a buffer nothing was added to yet, so the first TLV goes right
    // behind the head.
    return used == 0 ? TLV_OPTIM_HDR_SIZE : used;
}

// Appends without a walk, because the head stores the end of the array. The first word is the used
// size in host order whatever netorder says; the word at offset 4 is the TLV count in the
// requested order. A fresh buffer must be zeroed in both words, as the count is read and then
// raised.
uint32_t tlv_array_optim_add_tlv(tlv_array_t *array, uint32_t capacity, uint16_t type,
                                 uint16_t length, const void *value, uint32_t netorder)
{
    if (array == nullptr) return TLV_E_ARRAY;
    uint32_t used = rd32(array, 0);
    if (used == 0) {
        used = TLV_OPTIM_HDR_SIZE;
        wr32(array, used, 0);
    }
    if ((length != 0 && value == nullptr) || length > TLV_MAX_VALUE_LEN) return TLV_E_ARRAY;
    // A used word inside the head would write the TLV over it.
    if (used < TLV_OPTIM_HDR_SIZE) return TLV_E_ARRAY;
    if (static_cast<uint64_t>(used) + tlv_size_get(length) > capacity) return TLV_E_ARRAY;
    uint8_t *p = array + used;
    wr16(p, type, netorder);
    wr16(p + 2, length, netorder);
    copy_value(p + TLV_HDR_SIZE, value, length);
    wr32(array + 4, rd32(array + 4, netorder) + 1, netorder);
    // Stored after the TLV and the count, so the next call starts behind what was just written.
    wr32(array, used + tlv_size_get(length), 0);
    return 0;
}

// ---- 32-bit headers ---------------------------------------------------------

uint32_t tlv32_size_get(uint32_t length)
{
    // This sum is 32 bits wide; the bounds checks below make their own in 64 bits.
    return length + TLV32_HDR_SIZE;
}

uint32_t tlv32_array_get_num_tlvs(const tlv32_array_t *array, uint32_t netorder)
{
    if (array == nullptr) return 0;
    return rd32(array, netorder);
}

// Gives the bytes taken by the TLVs alone, without the count word. That is the form
// tlv32_array_add_tlv_with_offset expects in its offset.
uint32_t tlv32_array_get_offset(const tlv32_array_t *array, uint32_t netorder)
{
    if (array == nullptr) return 0;
    int32_t count = static_cast<int32_t>(rd32(array, netorder));
    uint32_t offset = 0;
    for (int32_t i = 0; i < count; i++)
        offset += tlv32_size_get(rd32(array + 4 + offset + 4, netorder));
    return offset;
}

uint32_t tlv32_array_get_next_tlv(const tlv32_array_t *array, uint32_t *type, uint32_t *length,
                                  const uint8_t **value, uint32_t netorder, uintptr_t *cursor)
{
    if (array == nullptr || type == nullptr || length == nullptr || value == nullptr ||
        cursor == nullptr)
        return TLV_E_ARRAY;
    // Only a zero count is refused here, while the 16-bit form also refuses one with the top bit
    // set.
    if (rd32(array, netorder) == 0) return TLV_E_ARRAY;
    const uint8_t *p = *cursor != 0 ? reinterpret_cast<const uint8_t *>(*cursor) : array + 4;
    *type = rd32(p, netorder);
    *length = rd32(p + 4, netorder);
    *value = p + TLV32_HDR_SIZE;
    *cursor = reinterpret_cast<uintptr_t>(p) + TLV32_HDR_SIZE + *length;
    return 0;
}

uint32_t tlv32_array_size_get(const tlv32_array_t *array, uint32_t netorder)
{
    if (array == nullptr) return TLV_E_ARRAY;
    // A count of zero or with the top bit set leaves just the count word.
    if (static_cast<int32_t>(rd32(array, netorder)) <= 0) return 4;
    return 4 + tlv32_array_get_offset(array, netorder);
}

uint32_t tlv32_array_add_tlv(tlv32_array_t *array, uint32_t capacity, uint32_t type,
                             uint32_t length, const void *value, uint32_t netorder)
{
    if (array == nullptr) return TLV_E_ARRAY;
    if (length != 0 && value == nullptr) return TLV_E_ARRAY;
    uint32_t count = rd32(array, netorder);
    uint64_t end = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (end + TLV32_HDR_SIZE > capacity) return TLV_E_ARRAY;
        // Widened before adding, since a stored length close to 4 GiB would wrap a 32-bit end back
        // into the buffer and pass the next check.
        end += TLV32_HDR_SIZE + static_cast<uint64_t>(rd32(array + end + 4, netorder));
    }
    if (end + TLV32_HDR_SIZE + length > capacity) return TLV_E_ARRAY;
    uint8_t *p = array + end;
    wr32(p, type, netorder);
    wr32(p + 4, length, netorder);
    copy_value(p + TLV32_HDR_SIZE, value, length);
    wr32(array, count + 1, netorder);
    return 0;
}

// Appends without a walk for a caller that keeps the offset between calls. The offset counts from
// behind the count word, starts at 0 for an empty array, and moves forward only when the TLV was
// written.
uint32_t tlv32_array_add_tlv_with_offset(tlv32_array_t *array, uint32_t capacity, uint32_t type,
                                         uint32_t length, const void *value, uint32_t netorder,
                                         uint32_t *offset)
{
    if (array == nullptr || offset == nullptr) return TLV_E_ARRAY;
    if (length != 0 && value == nullptr) return TLV_E_ARRAY;
    // The count word, the offset, the header and the value are summed in 64 bits before anything
    // is written.
    if (4 + static_cast<uint64_t>(*offset) + TLV32_HDR_SIZE + length > capacity) return TLV_E_ARRAY;
    uint8_t *p = array + 4 + *offset;
    wr32(p, type, netorder);
    wr32(p + 4, length, netorder);
    copy_value(p + TLV32_HDR_SIZE, value, length);
    *offset += TLV32_HDR_SIZE + length;
    wr32(array, rd32(array, netorder) + 1, netorder);
    return 0;
}

// ---- 32-bit aligned form ----------------------------------------------------

void tlv32_aligned_set_legacy_mode(uint32_t on)
{
    legacy_mode = on != 0 ? 1 : 0;
}

uint32_t tlv32_aligned_data_size_get(uint32_t length)
{
    // Narrowed to 32 bits for callers; the walks in this section use aligned_size directly.
    return static_cast<uint32_t>(aligned_size(length));
}

uint32_t tlv32_aligned_array_get_num_tlvs(const tlv32_array_t *array, uint32_t netorder)
{
    return tlv32_array_get_num_tlvs(array, netorder);
}

uint32_t tlv32_aligned_array_get_next_tlv(const tlv32_array_t *array, uint32_t *type,
                                          uint32_t *length, const uint8_t **value,
                                          uint32_t netorder, uintptr_t *cursor)
{
    if (array == nullptr || type == nullptr || length == nullptr || value == nullptr ||
        cursor == nullptr)
        return TLV_E_ARRAY;
    if (rd32(array, netorder) == 0) return TLV_E_ARRAY;
    // The header is read in the aligned form's own layout, but the step to the next TLV includes
    // the padding, so *length stays the unpadded size of the value.
    const uint8_t *p = *cursor != 0 ? reinterpret_cast<const uint8_t *>(*cursor) : array + 4;
    *type = rd_aligned_field(p, netorder);
    *length = rd_aligned_field(p + 4, netorder);
    *value = p + TLV32_HDR_SIZE;
    *cursor = reinterpret_cast<uintptr_t>(p) + aligned_size(*length);
    return 0;
}

uint32_t tlv32_aligned_array_size_get(const tlv32_array_t *array, uint32_t netorder)
{
    if (array == nullptr) return TLV_E_ARRAY;
    int32_t count = static_cast<int32_t>(rd32(array, netorder));
    uint32_t size = 4;
    for (int32_t i = 0; i < count; i++)
        size += static_cast<uint32_t>(aligned_size(rd32(array + size + 4, netorder)));
    return size;
}

uint32_t tlv32_aligned_array_add_tlv(tlv32_array_t *array, uint32_t capacity, uint32_t type,
                                     uint32_t length, const void *value, uint32_t netorder)
{
    if (array == nullptr) return TLV_E_ARRAY;
    if (length != 0 && value == nullptr) return TLV_E_ARRAY;
    uint32_t count = rd32(array, netorder);
    uint64_t end = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (end + TLV32_HDR_SIZE > capacity) return TLV_E_ARRAY;
        // The length goes through rd_aligned_field so that the walk follows the layout the TLVs
        // were written in. The count word is the same in both modes and is read with rd32.
        end += aligned_size(rd_aligned_field(array + end + 4, netorder));
    }
    // The padding must fit as well, because the next append starts behind it.
    if (end + aligned_size(length) > capacity) return TLV_E_ARRAY;
    uint8_t *p = array + end;
    wr_aligned_field(p, type, netorder);
    wr_aligned_field(p + 4, length, netorder);
    copy_value(p + TLV32_HDR_SIZE, value, length);
    wr32(array, count + 1, netorder);
    return 0;
}

namespace {

// One conversion loop for both directions: 'src_size' and 'dst_size' give the
// wire size of a TLV on each side.
uint32_t convert(tlv32_array_t *dst, uint32_t dst_capacity, const tlv32_array_t *src,
                 uint32_t netorder, uint64_t (*src_size)(uint32_t), uint64_t (*dst_size)(uint32_t))
{
    // The regions must not overlap, as memcpy does the copying. Converting an array in place is
    // therefore not possible.
    if (dst == nullptr || src == nullptr) return TLV_E_ARRAY;
    uint32_t count = rd32(src, netorder);
    uint64_t total = 4;
    if (total > dst_capacity) return TLV_E_ARRAY;
    const uint8_t *s = src + 4;
    uint8_t *d = dst + 4;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t length = rd32(s + 4, netorder);
        total += dst_size(length);
        // Checked before the copy: either size function gives at least the header plus the value,
        // so what fits here covers the bytes copied next.
        if (total > dst_capacity) return TLV_E_ARRAY;
        std::memcpy(d, s, TLV32_HDR_SIZE + static_cast<uint64_t>(length));
        s += src_size(length);
        d += dst_size(length);
    }
    // The count word is copied last, so a conversion that stops early leaves the destination's old
    // count in place.
    std::memcpy(dst, src, 4);
    return 0;
}

uint64_t packed_size(uint32_t length)
{
    return TLV32_HDR_SIZE + static_cast<uint64_t>(length);
}

}   // namespace

uint32_t tlv32_convert_unaligned(tlv32_array_t *dst, uint32_t dst_capacity,
                                 const tlv32_array_t *src, uint32_t netorder)
{
    // Source steps are padded and destination steps are not: for a value of 5 bytes the source
    // moves 8 past the header and the destination 5.
    return convert(dst, dst_capacity, src, netorder, aligned_size, packed_size);
}

uint32_t tlv32_convert_aligned(tlv32_array_t *dst, uint32_t dst_capacity,
                               const tlv32_array_t *src, uint32_t netorder)
{
    return convert(dst, dst_capacity, src, netorder, packed_size, aligned_size);
}
