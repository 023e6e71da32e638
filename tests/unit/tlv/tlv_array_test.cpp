// TLV array primitives: byte layouts, capacity refusals, iteration and the
// aligned form's conversions.
#include "tlv_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Copies n bytes starting at p into a vector, so that a whole layout can be compared in one
// EXPECT_EQ and printed on failure. The caller must have n readable bytes there, as nothing checks
// it.
bytes prefix(const uint8_t *p, size_t n)
{
    return bytes(p, p + n);
}

TEST(TlvArray, SixteenBitLayoutInBothByteOrders)
{
    struct Case {
        const char *name;
        uint32_t netorder;
        bytes expect;
    };
    // Both rows describe one append. The count, type and length change byte order while the value
    // bytes stay as given. The host-order row is spelled for a little-endian host.
    const Case cases[] = {
        {"network order", 1, {0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00, 0x02, 0xAA, 0xBB}},
        {"host order", 0, {0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0xAA, 0xBB}},
    };
    const uint8_t value[] = {0xAA, 0xBB};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[16] = {};
        ASSERT_EQ(0u, tlv_array_add_tlv(buf, sizeof buf, 0x0102, 2, value, c.netorder));
        EXPECT_EQ(c.expect, prefix(buf, 10));
        EXPECT_EQ(10u, tlv_array_size_get(buf, c.netorder));
        EXPECT_EQ(1u, tlv_array_get_num_tlvs(buf, c.netorder));

        // A cursor of 0 asks for the first TLV. Afterwards it holds the address of the next one,
        // not an index or an offset.
        uintptr_t cursor = 0;
        uint16_t type = 0, length = 0;
        const uint8_t *v = nullptr;
        ASSERT_EQ(0u, tlv_array_get_next_tlv(buf, &type, &length, &v, c.netorder, &cursor));
        EXPECT_EQ(0x0102, type);
        EXPECT_EQ(2, length);
        // The value is handed back as a pointer into buf: 4 bytes of count and 4 of header put it
        // at offset 8, so it lives only as long as the array.
        EXPECT_EQ(buf + 8, v);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buf + 10), cursor);
    }
}

TEST(TlvArray, MissingAndEmptyArrays)
{
    uint16_t t16, l16;
    uint32_t t32, l32;
    const uint8_t *v;
    uintptr_t cursor = 0;
    uint8_t val = 1;
    uint32_t off = 0;

    // A null array holds no TLVs, but the size routines return TLV_E_ARRAY through the same
    // uint32_t as a size, so a caller must test for that code before using the result.
    EXPECT_EQ(0u, tlv_array_get_num_tlvs(nullptr, 1));
    EXPECT_EQ(0u, tlv32_array_get_num_tlvs(nullptr, 1));
    EXPECT_EQ(TLV_E_ARRAY, tlv_array_size_get(nullptr, 1));
    EXPECT_EQ(TLV_E_ARRAY, tlv32_array_size_get(nullptr, 1));
    EXPECT_EQ(TLV_E_ARRAY, tlv32_aligned_array_size_get(nullptr, 1));
    EXPECT_EQ(TLV_E_ARRAY, tlv_array_optim_get_offset(nullptr));
    EXPECT_EQ(TLV_E_ARRAY, tlv_array_get_next_tlv(nullptr, &t16, &l16, &v, 1, &cursor));
    EXPECT_EQ(TLV_E_ARRAY, tlv32_array_get_next_tlv(nullptr, &t32, &l32, &v, 1, &cursor));
    // A capacity of 100 would be ample for one byte, so the null pointer is the sole reason for
    // these refusals.
    EXPECT_EQ(TLV_E_ARRAY, tlv_array_add_tlv(nullptr, 100, 1, 1, &val, 1));
    EXPECT_EQ(TLV_E_ARRAY, tlv32_array_add_tlv(nullptr, 100, 1, 1, &val, 1));
    EXPECT_EQ(TLV_E_ARRAY, tlv32_array_add_tlv_with_offset(nullptr, 100, 1, 1, &val, 1, &off));
    EXPECT_EQ(TLV_E_ARRAY, tlv32_aligned_array_add_tlv(nullptr, 100, 1, 1, &val, 1));
    EXPECT_EQ(TLV_E_ARRAY, tlv_array_optim_add_tlv(nullptr, 100, 1, 1, &val, 1));

    uint8_t empty[4] = {};
    // An array whose count is 0 still occupies its 4-byte count word.
    EXPECT_EQ(4u, tlv_array_size_get(empty, 1));
    EXPECT_EQ(4u, tlv32_array_size_get(empty, 1));
    EXPECT_EQ(4u, tlv32_aligned_array_size_get(empty, 1));
    // The offset is measured from behind the count word, so it is 0 where the size is 4.
    EXPECT_EQ(0u, tlv32_array_get_offset(empty, 1));
    // This value is no address inside the array, so the calls below have to refuse because of the
    // count before they follow it, and must leave it as it was.
    cursor = 12345;
    EXPECT_EQ(TLV_E_ARRAY, tlv_array_get_next_tlv(empty, &t16, &l16, &v, 1, &cursor));
    EXPECT_EQ(TLV_E_ARRAY, tlv32_array_get_next_tlv(empty, &t32, &l32, &v, 1, &cursor));
    EXPECT_EQ(12345u, cursor);

    // A negative count is empty to the size routines and refused by iteration.
    uint8_t negative[4] = {0x80, 0, 0, 0};
    // 0x80000000 has its sign bit set when read as a signed 32-bit count. Taken as unsigned it
    // would announce over two billion TLVs.
    EXPECT_EQ(4u, tlv_array_size_get(negative, 1));
    EXPECT_EQ(TLV_E_ARRAY, tlv_array_get_next_tlv(negative, &t16, &l16, &v, 1, &cursor));
}

TEST(TlvArray, AppendFillsCapacityExactlyAndRefusesOneByteMore)
{
    // Each form: the capacity that one TLV with a 5-byte value fills exactly.
    struct Case {
        const char *name;
        uint32_t exact;
        uint32_t (*add)(uint8_t *, uint32_t, uint32_t);
    };
    // Static, so that the lambdas below can use it without a capture; a capturing lambda would not
    // convert to the plain function pointer in Case.
    static const uint8_t v[5] = {1, 2, 3, 4, 5};
    const uint8_t *value = v;
    // The sums are head, header and value. The optimised head is 8 bytes, a used word in front of
    // the count, and the aligned form rounds the 5-byte value up to 8.
    const Case cases[] = {
        {"16-bit", 4 + 4 + 5,
         [](uint8_t *a, uint32_t cap, uint32_t t) {
             return tlv_array_add_tlv(a, static_cast<int32_t>(cap), static_cast<uint16_t>(t), 5, v, 1);
         }},
        {"16-bit optimised", 8 + 4 + 5,
         [](uint8_t *a, uint32_t cap, uint32_t t) {
             return tlv_array_optim_add_tlv(a, cap, static_cast<uint16_t>(t), 5, v, 1);
         }},
        {"32-bit", 4 + 8 + 5, [](uint8_t *a, uint32_t cap, uint32_t t) { return tlv32_array_add_tlv(a, cap, t, 5, v, 1); }},
        {"32-bit aligned", 4 + 8 + 8,
         [](uint8_t *a, uint32_t cap, uint32_t t) { return tlv32_aligned_array_add_tlv(a, cap, t, 5, v, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A zeroed buffer is a valid empty array. It is longer than the largest capacity under
        // test, 20, so a write beyond the capacity would land where the check can see it.
        uint8_t buf[64] = {};
        EXPECT_EQ(TLV_E_ARRAY, c.add(buf, c.exact - 1, 7));
        // The optimised head may turn its used word 0 into 8; nothing else moves.
        EXPECT_EQ(bytes(60, 0), bytes(buf + 4, buf + 64));
        // This reuses the buffer of the refused append, which shows that the refusal left a usable
        // array.
        EXPECT_EQ(0u, c.add(buf, c.exact, 7));
    }

    // The same at the edge of the second TLV: one byte short, then exact.
    uint8_t buf[32] = {};
    ASSERT_EQ(0u, tlv_array_add_tlv(buf, 32, 1, 5, value, 1));
    // The capacity covers the whole array, not the room left: the first TLV ends at 4 + 4 + 5 = 13
    // and the second needs 9 more, so 21 is refused and 22 fits.
    EXPECT_EQ(TLV_E_ARRAY, tlv_array_add_tlv(buf, 13 + 9 - 1, 2, 5, value, 1));
    EXPECT_EQ(1u, tlv_array_get_num_tlvs(buf, 1));
    EXPECT_EQ(0u, tlv_array_add_tlv(buf, 13 + 9, 2, 5, value, 1));
    EXPECT_EQ(22u, tlv_array_size_get(buf, 1));
}

TEST(TlvArray, SixteenBitLengthsBeyondTheFormAreNeverWrapped)
{
    // A value longer than 65,531 bytes has no 16-bit wire size; refuse it.
    std::vector<uint8_t> big(70000), value(65535, 0x5A);
    // 65532 + 4 is 65536, which would become 0 in 16 bits. The buffer has room for it, so capacity
    // is not what refuses it.
    EXPECT_EQ(TLV_E_ARRAY, tlv_array_add_tlv(big.data(), 70000, 1, 65532, value.data(), 1));
    EXPECT_EQ(0u, tlv_array_get_num_tlvs(big.data(), 1));
    // 65531 + 4 = 65535 is the largest TLV size that 16 bits can hold.
    EXPECT_EQ(0u, tlv_array_add_tlv(big.data(), 70000, 1, 65531, value.data(), 1));
    EXPECT_EQ(4u + 65535, tlv_array_size_get(big.data(), 1));

    // A received header claiming 65,535 bytes moves the cursor by its true size.
    uint8_t hdr[8] = {0, 0, 0, 1, 0, 9, 0xFF, 0xFF};
    uintptr_t cursor = 0;
    uint16_t t, l;
    const uint8_t *v;
    // The call takes no array length, so it cannot tell that hdr ends after the header. A caller
    // with received data must compare the cursor with its own bound before it reads the value.
    ASSERT_EQ(0u, tlv_array_get_next_tlv(hdr, &t, &l, &v, 1, &cursor));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(hdr) + 4 + 4 + 65535, cursor);
    EXPECT_EQ(65539u, tlv_size_get(65535));
}

TEST(TlvArray, IterationAndFind)
{
    uint8_t buf[64] = {};
    const uint8_t a = 0x11, b[2] = {0x21, 0x22}, c = 0x31;
    // The four TLVs start at offsets 4, 9, 13 and 19, and the array ends at 24.
    ASSERT_EQ(0u, tlv_array_add_tlv(buf, 64, 5, 1, &a, 1));
    // A null value pointer is accepted together with length 0.
    ASSERT_EQ(0u, tlv_array_add_tlv(buf, 64, 6, 0, nullptr, 1));
    ASSERT_EQ(0u, tlv_array_add_tlv(buf, 64, 5, 2, b, 1));
    ASSERT_EQ(0u, tlv_array_add_tlv(buf, 64, 7, 1, &c, 1));

    uintptr_t cursor = 0;
    uint16_t t, l;
    const uint8_t *v;
    const uint16_t types[] = {5, 6, 5, 7};
    const uint16_t lengths[] = {1, 0, 2, 1};
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(0u, tlv_array_get_next_tlv(buf, &t, &l, &v, 1, &cursor));
        EXPECT_EQ(types[i], t);
        EXPECT_EQ(lengths[i], l);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buf + tlv_array_size_get(buf, 1)), cursor);

    // An empty value is the header alone; its value pointer is just past it.
    uint16_t len;
    const uint8_t *val;
    ASSERT_EQ(0u, tlv_array_find_tlv(buf, 6, &len, &val, 1));
    EXPECT_EQ(0, len);
    EXPECT_EQ(buf + 4 + 5 + 4, val);
    // The first of several of one type.
    ASSERT_EQ(0u, tlv_array_find_tlv(buf, 5, &len, &val, 1));
    EXPECT_EQ(1, len);
    EXPECT_EQ(0x11, *val);
    // A missing type also returns 0. The null value pointer tells it from a TLV that is present
    // but empty, since both report length 0.
    ASSERT_EQ(0u, tlv_array_find_tlv(buf, 99, &len, &val, 1));
    EXPECT_EQ(0, len);
    EXPECT_EQ(nullptr, val);
    uint8_t empty[4] = {};
    // Searching an empty array is a plain miss here, whereas tlv_array_get_next_tlv refuses one
    // with TLV_E_ARRAY.
    EXPECT_EQ(0u, tlv_array_find_tlv(empty, 5, &len, &val, 1));
    EXPECT_EQ(nullptr, val);
}

TEST(TlvArray, OptimisedFormKeepsItsEndInTheHead)
{
    uint8_t buf[32] = {};
    // A used word of 0 reads as 8, the size of the head, so a zeroed buffer needs no other set-up.
    EXPECT_EQ(8u, tlv_array_optim_get_offset(buf));
    const uint8_t v[3] = {1, 2, 3};
    ASSERT_EQ(0u, tlv_array_optim_add_tlv(buf, 32, 0x0A0B, 3, v, 1));
    uint32_t used;
    // The used word is in host order even though the append asked for network order, so it is read
    // back without a swap.
    std::memcpy(&used, buf, 4);
    EXPECT_EQ(8u + 4 + 3, used);
    EXPECT_EQ(15u, tlv_array_optim_get_offset(buf));
    // From byte 4 on the layout is that of the plain 16-bit array, which is why buf + 4 can be
    // passed to tlv_array_get_num_tlvs below.
    EXPECT_EQ((bytes{0, 0, 0, 1, 0x0A, 0x0B, 0, 3, 1, 2, 3}), prefix(buf + 4, 11));
    ASSERT_EQ(0u, tlv_array_optim_add_tlv(buf, 32, 2, 0, nullptr, 1));
    EXPECT_EQ(19u, tlv_array_optim_get_offset(buf));
    EXPECT_EQ(2u, tlv_array_get_num_tlvs(buf + 4, 1));
}

TEST(TlvArray, ThirtyTwoBitOffsetsAndAppendAtOffset)
{
    uint8_t buf[64] = {};
    const uint8_t v[3] = {7, 8, 9};
    uint32_t off = tlv32_array_get_offset(buf, 1);
    // The offset says where to write and is moved past the new TLV: 0 + 8 + 3 = 11.
    ASSERT_EQ(0u, tlv32_array_add_tlv_with_offset(buf, 64, 0x01020304, 3, v, 1, &off));
    EXPECT_EQ(11u, off);
    // The plain append finds the end itself, so both ways of appending can be mixed: 11 + 8 = 19.
    ASSERT_EQ(0u, tlv32_array_add_tlv(buf, 64, 2, 0, nullptr, 1));
    EXPECT_EQ(19u, tlv32_array_get_offset(buf, 1));
    EXPECT_EQ(23u, tlv32_array_size_get(buf, 1));
    EXPECT_EQ((bytes{0, 0, 0, 2, 1, 2, 3, 4, 0, 0, 0, 3, 7, 8, 9, 0, 0, 0, 2, 0, 0, 0, 0}), prefix(buf, 23));
    off = 19;
    // Needed are 34 bytes: count word 4, existing TLVs 19, header 8 and value 3. At 33 the append
    // is refused and the offset must stay at 19, so that the caller can retry with it.
    EXPECT_EQ(TLV_E_ARRAY, tlv32_array_add_tlv_with_offset(buf, 4 + 19 + 8 + 3 - 1, 3, 3, v, 1, &off));
    EXPECT_EQ(19u, off);
    EXPECT_EQ(0u, tlv32_array_add_tlv_with_offset(buf, 4 + 19 + 8 + 3, 3, 3, v, 1, &off));
    EXPECT_EQ(3u, tlv32_array_get_num_tlvs(buf, 1));
}

TEST(TlvArray, AlignedFormPadsWithoutWritingPad)
{
    uint8_t buf[64];
    // The 0xEE fill reveals which bytes get written; clearing the count word alone is enough to
    // make an empty array.
    std::memset(buf, 0xEE, sizeof buf);
    std::memset(buf, 0, 4);
    const uint8_t v[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(0u, tlv32_aligned_array_add_tlv(buf, 64, 3, 5, v, 1));
    ASSERT_EQ(0u, tlv32_aligned_array_add_tlv(buf, 64, 4, 1, v, 1));
    // The length field holds the true 5, not the padded 8, and the three pad bytes keep their old
    // content. A caller that cares what the pad holds must clear the buffer first.
    EXPECT_EQ((bytes{0, 0, 0, 3, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE, 0, 0, 0, 4, 0, 0, 0, 1, 1}),
              prefix(buf + 4, 25));
    EXPECT_EQ(16u, tlv32_aligned_data_size_get(5));
    // The second TLV takes 8 + 1, rounded up to 12.
    EXPECT_EQ(4u + 16 + 12, tlv32_aligned_array_size_get(buf, 1));

    uintptr_t cursor = 0;
    uint32_t t, l;
    const uint8_t *val;
    ASSERT_EQ(0u, tlv32_aligned_array_get_next_tlv(buf, &t, &l, &val, 1, &cursor));
    EXPECT_EQ(5u, l);
    // The cursor steps over the pad as well, 16 bytes rather than 13.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buf + 4 + 16), cursor);
    ASSERT_EQ(0u, tlv32_aligned_array_get_next_tlv(buf, &t, &l, &val, 1, &cursor));
    EXPECT_EQ(4u, t);
}

TEST(TlvArray, AlignedLegacyHeaders)
{
    struct Case {
        const char *name;
        uint32_t netorder;
        bytes header;
    };
    // In network order a legacy field carries its number in the first two bytes and zeros in the
    // last two: type 3 is 00 03 00 00, where the ordinary form has 00 00 00 03.
    const Case cases[] = {
        {"network order", 1, {0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00}},
        {"host order is unchanged", 0, {0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}},
    };
    const uint8_t v[5] = {};
    // The mode takes no array argument, so it applies to every aligned call until it is set back
    // at the end.
    tlv32_aligned_set_legacy_mode(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buf[64];
        std::memset(buf, 0xEE, sizeof buf);
        std::memset(buf, 0, 4);
        ASSERT_EQ(0u, tlv32_aligned_array_add_tlv(buf, 64, 3, 5, v, c.netorder));
        ASSERT_EQ(0u, tlv32_aligned_array_add_tlv(buf, 64, 9, 0, nullptr, c.netorder));
        EXPECT_EQ(c.header, prefix(buf + 4, 8));
        uintptr_t cursor = 0;
        uint32_t t, l;
        const uint8_t *val;
        ASSERT_EQ(0u, tlv32_aligned_array_get_next_tlv(buf, &t, &l, &val, c.netorder, &cursor));
        EXPECT_EQ(3u, t);
        EXPECT_EQ(5u, l);
        // Type 9 is found only if the legacy length 5 was read correctly and rounded up to 8.
        ASSERT_EQ(0u, tlv32_aligned_array_get_next_tlv(buf, &t, &l, &val, c.netorder, &cursor));
        EXPECT_EQ(9u, t);
    }
    tlv32_aligned_set_legacy_mode(0);
}

TEST(TlvArray, ConversionsRoundTripAndStopWhenFull)
{
    uint8_t packed[64] = {};
    const uint8_t v[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(0u, tlv32_array_add_tlv(packed, 64, 1, 5, v, 1));
    ASSERT_EQ(0u, tlv32_array_add_tlv(packed, 64, 2, 6, v, 1));
    ASSERT_EQ(0u, tlv32_array_add_tlv(packed, 64, 3, 0, nullptr, 1));
    const uint32_t packed_size = tlv32_array_size_get(packed, 1);   // 4 + 13 + 14 + 8

    uint8_t aligned[64] = {};
    ASSERT_EQ(0u, tlv32_convert_aligned(aligned, 64, packed, 1));
    // Values of 5 and 6 bytes both round up to 8, and the empty one stays a bare header.
    EXPECT_EQ(4u + 16 + 16 + 8, tlv32_aligned_array_size_get(aligned, 1));
    EXPECT_EQ(3u, tlv32_aligned_array_get_num_tlvs(aligned, 1));

    uint8_t back[64] = {};
    ASSERT_EQ(0u, tlv32_convert_unaligned(back, 64, aligned, 1));
    EXPECT_EQ(prefix(packed, packed_size), prefix(back, packed_size));

    // Room for the first two TLVs only: those are copied, the count is not.
    uint8_t small[64];
    std::memset(small, 0xEE, sizeof small);
    // One byte less than 39 leaves no room for the third TLV, a bare 8-byte header. The two before
    // it take 13 + 14 = 27 bytes.
    EXPECT_EQ(TLV_E_ARRAY, tlv32_convert_unaligned(small, packed_size - 1, aligned, 1));
    // The count is written after the TLVs, so after a failure the destination must not be read as
    // an array.
    EXPECT_EQ((bytes{0xEE, 0xEE, 0xEE, 0xEE}), prefix(small, 4));
    EXPECT_EQ(prefix(packed + 4, 27), prefix(small + 4, 27));
    EXPECT_EQ(TLV_E_ARRAY, tlv32_convert_aligned(small, 64, nullptr, 1));
}

}   // namespace
