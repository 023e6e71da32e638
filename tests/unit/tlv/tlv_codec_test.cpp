// The table-driven TLV engine in both header widths: encoding checked against
// hand-written byte vectors, decoding of those vectors, the engine's error
// codes, and hostile lengths that must never lead a read past the input.
#include "krheap.h"
#include "tlv_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// ---- Tables -------------------------------------------------------------------

uint32_t zero_init(void *record, uint32_t size)
{
    // Clearing the record makes a field that the sender left out read as 0.
    std::memset(record, 0, size);
    return 0;
}

// vdc_vlan_id_t: u16 at 0 (type 1), u32 at 2 (type 2), 6 bytes.
tlvu_table_t vdc_vlan_id_tbl[] = {
    tlvu_table_head(6, "vdc_vlan_id_t", zero_init),
    tlvu_table_field(1, 2, 0, TLVU_INT),
    tlvu_table_field(2, 4, 2, TLVU_INT),
    tlvu_table_end(),
};

// Encoding asks this how many elements follow the fixed part. It reads the same word that the
// table sends as type 3, so the number sent and the number of elements written agree.
uint32_t bpdu_vdc_vlan_count(const void *record)
{
    uint32_t n;
    // The record is a byte image with no promise of alignment, so numbers are copied out rather
    // than read through a cast pointer.
    std::memcpy(&n, static_cast<const uint8_t *>(record) + 8, 4);
    return n;
}

// l2fm_bpdu_recp_msg_t: u32 (13), u32 (14), u32 count (3), then the
// open-ended vdc_vlan_id_t array (4).
tlvu_table_t l2fm_bpdu_recp_msg_tbl[] = {
    tlvu_table_head(12, "l2fm_bpdu_recp_msg_t", zero_init),
    tlvu_table_field(13, 4, 0, TLVU_INT),
    tlvu_table_field(14, 4, 4, TLVU_INT),
    tlvu_table_field(3, 4, 8, TLVU_INT),
    tlvu_table_field(4, 6, 12, TLVU_VAR_ARRAY, 0, bpdu_vdc_vlan_count, vdc_vlan_id_tbl),
    tlvu_table_end(),
};

// Record helpers: records are byte images read and written at their offsets.
void put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
// Numbers are stored in host order, as a C struct would hold them, which leaves any byte swapping
// to the engine under test.
void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t get16(const uint8_t *p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t get32(const uint8_t *p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

// Builds 24 bytes: a fixed part of 12, then two 6-byte elements at offsets 12 and 18. Each element
// is a u16 directly followed by a u32, without padding.
bytes worked_record()
{
    bytes r(24);
    put32(&r[0], 0x11223344);
    put32(&r[4], 0x55667788);
    // This must equal the number of elements stored below, because bpdu_vdc_vlan_count makes the
    // encoder read that many.
    put32(&r[8], 2);
    put16(&r[12], 5);
    put32(&r[14], 7);
    put16(&r[18], 0x0102);
    put32(&r[20], 0x03040506);
    return r;
}

// The worked example written out by hand, byte for byte.
const bytes worked16 = {
    0x00, 0x00, 0x00, 0x05,                                   // count 5
    0x00, 0x0D, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44,           // 13
    0x00, 0x0E, 0x00, 0x04, 0x55, 0x66, 0x77, 0x88,           // 14
    0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02,           // 3: two elements
    0x00, 0x04, 0x00, 0x12,                                   // 4, 18 bytes
    0x00, 0x00, 0x00, 0x02,
    0x00, 0x01, 0x00, 0x02, 0x00, 0x05,
    0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07,
    0x00, 0x04, 0x00, 0x12,                                   // 4, 18 bytes
    0x00, 0x00, 0x00, 0x02,
    0x00, 0x01, 0x00, 0x02, 0x01, 0x02,
    0x00, 0x02, 0x00, 0x04, 0x03, 0x04, 0x05, 0x06,
};

// Holds the same record as worked16 with headers of 8 bytes. The nested length grows from 18 to 26
// because each nested array contains two headers, each 4 bytes wider. The outer count stays 5,
// since each array element travels as a TLV of its own.
const bytes worked32 = {
    0x00, 0x00, 0x00, 0x05,
    0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44,
    0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x04, 0x55, 0x66, 0x77, 0x88,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x1A,           // 4, 26 bytes
    0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x05,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07,
    0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x1A,
    0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x03, 0x04, 0x05, 0x06,
};

// ---- Both widths behind one face --------------------------------------------------

struct Codec {
    const char *name;
    // Size of a TLV header: 4 for 16-bit type and length, 8 for 32-bit. The tests derive the width
    // of one header field from it as hdr / 2.
    uint32_t hdr;
    const bytes *worked;
    uint32_t (*size)(tlvu_table_t *, const void *);
    // Takes the buffer and its size, both in and out, then the table, the record, the headroom,
    // the bytes used and the flags. A null buffer with flags 0 makes the engine allocate, and the
    // caller then owns the block.
    uint32_t (*encode)(uint8_t **, uint32_t *, tlvu_table_t *, const void *, uint32_t, uint32_t *, uint32_t);
    // Reports the record size that an array would decode to, without decoding it.
    uint32_t (*struct_size)(uint32_t *, const uint8_t *, int32_t, tlvu_table_t *);
    // The record pointer is filled in by the engine, or supplied by the caller with
    // TLVU_CALLER_RECORD. A length of 0 means that no bound is known.
    uint32_t (*decode)(void **, const uint8_t *, int32_t, tlvu_table_t *, uint32_t);
    uint32_t (*get_field)(void *, const uint8_t *, int32_t, uint32_t, uint32_t, tlvu_table_t *);
    // Writes the index of the matching entry; index 0 is the table head, so fields start at 1.
    uint32_t (*lookup)(tlvu_table_t *, uint32_t, uint32_t *);
};

// The 16-bit functions that take a uint16_t type need a lambda to match the shared signature,
// while the 32-bit ones fit directly. Keep the order, since several tests pick codecs[0] as the
// 16-bit form and codecs[1] as the 32-bit one.
const Codec codecs[] = {
    {"16-bit", 4, &worked16, tlvu_table_size, tlvu_table_convert_struct_to_tlv,
     tlvu_table_get_struct_size_from_tlv, tlvu_table_convert_tlv_to_struct,
     [](void *d, const uint8_t *a, int32_t l, uint32_t t, uint32_t f, tlvu_table_t *tb) {
         return tlvu_get_field(d, a, l, static_cast<uint16_t>(t), f, tb);
     },
     [](tlvu_table_t *tb, uint32_t t, uint32_t *e) {
         return tlvu_table_get_table_entry(tb, static_cast<uint16_t>(t), e);
     }},
    {"32-bit", 8, &worked32, tlvu32_table_size, tlvu32_table_convert_struct_to_tlv,
     tlvu32_table_get_struct_size_from_tlv, tlvu32_table_convert_tlv_to_struct, tlvu32_get_field,
     tlvu32_table_get_table_entry},
};

// Writes arrays by hand in network order, for either header width.
struct Wire {
    uint32_t hdr;
    bytes b;

    // The count word is 4 bytes in both widths. It is not checked against the TLVs added later, so
    // a test can announce more than it writes.
    explicit Wire(uint32_t header, uint32_t count) : hdr(header) { be(count, 4); }
    // Emits the low n bytes of v, highest first: be(0x0102, 2) gives 01 then 02. The 64-bit
    // parameter lets claimed lengths just below 2^32 pass through intact.
    void be(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // A TLV whose length field may lie about the value that follows.
    Wire &tlv(uint32_t type, const bytes &value, int64_t claimed = -1)
    {
        int n = hdr == 4 ? 2 : 4;
        be(type, n);
        // A negative claim means the true size, which leaves 0 usable as a claimed length.
        be(claimed >= 0 ? static_cast<uint64_t>(claimed) : value.size(), n);
        b.insert(b.end(), value.begin(), value.end());
        return *this;
    }
    // Appends bytes without a header and without touching the count, for headers cut short and for
    // stray bytes behind the last TLV.
    Wire &raw(const bytes &v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

// Gives the four value bytes of a number as they travel: 0x11223344 becomes 11 22 33 44.
bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// A nested vdc_vlan_id_t array of either width.
bytes vdc_vlan(uint32_t hdr, uint16_t vdc, uint32_t vlan)
{
    // The nested array has a count word of its own, so its size is 4 + 6 + 8 = 18 bytes with short
    // headers and 4 + 10 + 12 = 26 with long ones.
    return Wire(hdr, 2).tlv(1, {static_cast<uint8_t>(vdc >> 8), static_cast<uint8_t>(vdc)}).tlv(2, be32(vlan)).b;
}

// Gives each test fresh heaps and afterwards checks that no block is left in the agent heap, from
// which the engine allocates. A test that receives a block from the engine must therefore free it
// before its body ends, normally through Held.
class TlvCodec : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, kr_heap_init());
        ASSERT_EQ(0, kr_agent_heap_init());
    }

    void TearDown() override
    {
        // The locals of the test body are gone by now, so blocks owned by a Held are already freed
        // and what remains counts as a leak.
        EXPECT_EQ(0u, kr_agent_heap->objects) << "the engine left blocks in the agent heap";
        kr_agent_heap_exit();
        kr_heap_exit(1);
    }

    // Blocks the engine handed out, freed before the heap check.
    struct Held {
        void *p = nullptr;
        // Freeing in the destructor also covers a failed ASSERT, which returns from the middle of
        // a test.
        ~Held() { release(); }
        void release()
        {
            // The heap is looked up at the time of release, so a test that swaps kr_agent_heap
            // must put it back before a Held lets go of its block.
            if (p != nullptr) kr_heap_free(kr_agent_heap, p);
            // Clearing the pointer lets a test release early without the destructor freeing the
            // block again.
            p = nullptr;
        }
    };

    // Encodes with a buffer allocated by the engine and no headroom, and returns a copy of the
    // bytes used. On failure it returns an empty vector and leaves the status in rc, which the
    // caller has to check.
    static bytes encode_alloc(const Codec &c, tlvu_table_t *table, const void *record, uint32_t *rc)
    {
        Held out;
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        *rc = c.encode(&buf, &alloc, table, record, 0, &used, 0);
        // Ownership is taken before the status is looked at, so a returned block is freed on both
        // paths.
        out.p = buf;
        if (*rc != 0) return {};
        // Without headroom the engine allocates exactly what it uses, so the size computed
        // beforehand must agree with what is written.
        EXPECT_EQ(alloc, used);
        return bytes(buf, buf + used);
    }
};

// ---- The worked example -----------------------------------------------------------

TEST_F(TlvCodec, WorkedExampleEncodesByteExact)
{
    const bytes record = worked_record();
    for (const Codec &c : codecs) {
        SCOPED_TRACE(c.name);
        // The size function has to predict the encoded length from the record alone, including
        // nested arrays.
        EXPECT_EQ(c.worked->size(), c.size(l2fm_bpdu_recp_msg_tbl, record.data()));
        uint32_t rc;
        EXPECT_EQ(*c.worked, encode_alloc(c, l2fm_bpdu_recp_msg_tbl, record.data(), &rc));
        EXPECT_EQ(0u, rc);

        // With headroom the array starts behind it and the length counts it.
        Held out;
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        ASSERT_EQ(0u, c.encode(&buf, &alloc, l2fm_bpdu_recp_msg_tbl, record.data(), 16, &used, 0));
        out.p = buf;
        // The allocation includes the headroom and the used length does not: 88 against 72 in the
        // 16-bit form.
        EXPECT_EQ(c.worked->size() + 16, alloc);
        EXPECT_EQ(c.worked->size(), used);
        EXPECT_EQ(*c.worked, bytes(buf + 16, buf + 16 + used));

        // Into a caller's buffer of the exact size.
        bytes mine(c.worked->size(), 0xEE);
        uint8_t *p = mine.data();
        alloc = static_cast<uint32_t>(mine.size());
        // With TLVU_CALLER_BUFFER, alloc is an input, the capacity. The 0xEE fill shows that the
        // engine sets the count word itself and does not rely on a cleared buffer.
        ASSERT_EQ(0u, c.encode(&p, &alloc, l2fm_bpdu_recp_msg_tbl, record.data(), 0, &used,
                               TLVU_CALLER_BUFFER));
        // The pointer must come back unchanged, since the caller still owns this memory.
        EXPECT_EQ(mine.data(), p);
        EXPECT_EQ(*c.worked, mine);
    }
    // Pins the sizes of the hand-written vectors: 4 + 3 x 8 + 2 x 22 = 72 here, and 4 + 3 x 12 + 2
    // x 34 = 108 below.
    EXPECT_EQ(72u, worked16.size());
    EXPECT_EQ(108u, worked32.size());
}

TEST_F(TlvCodec, WorkedExampleDecodesFromHandWrittenBytes)
{
    const bytes record = worked_record();
    for (const Codec &c : codecs) {
        SCOPED_TRACE(c.name);
        const bytes &wire = *c.worked;
        const int32_t len = static_cast<int32_t>(wire.size());
        uint32_t size = 0;
        // The size comes from the received array: 12 bytes from the table head plus 6 for each of
        // the two type 4 TLVs.
        ASSERT_EQ(0u, c.struct_size(&size, wire.data(), len, l2fm_bpdu_recp_msg_tbl));
        EXPECT_EQ(24u, size);

        Held rec;
        ASSERT_EQ(0u, c.decode(&rec.p, wire.data(), len, l2fm_bpdu_recp_msg_tbl, 0));
        ASSERT_NE(nullptr, rec.p);
        // The heap's byte count shows that decoding allocates the record and leaves no working
        // storage behind.
        EXPECT_EQ(24u, kr_agent_heap->bytes) << "12 + 2 x 6 bytes";
        EXPECT_EQ(record, bytes(static_cast<uint8_t *>(rec.p), static_cast<uint8_t *>(rec.p) + 24));
        rec.release();

        // Into the caller's record, with no bound: the count alone is trusted.
        bytes mine(24, 0xEE);
        void *p = mine.data();
        // With TLVU_CALLER_RECORD nothing states how large the record is, so the caller must
        // supply enough room for what the array decodes to, here 24 bytes.
        ASSERT_EQ(0u, c.decode(&p, wire.data(), 0, l2fm_bpdu_recp_msg_tbl, TLVU_CALLER_RECORD));
        EXPECT_EQ(record, mine);
    }
}

TEST_F(TlvCodec, DecodedSizeIgnoresMissingAndUnknownFields)
{
    const bytes record = worked_record();
    for (const Codec &c : codecs) {
        SCOPED_TRACE(c.name);
        // No count field, and an unknown type between the known ones.
        Wire w(c.hdr, 5);
        // The five announced TLVs include the unknown type 77, which is counted like the others
        // but has no place in the record.
        w.tlv(13, be32(0x11223344)).tlv(77, {9, 9, 9}).tlv(14, be32(0x55667788));
        w.tlv(4, vdc_vlan(c.hdr, 5, 7)).tlv(4, vdc_vlan(c.hdr, 0x0102, 0x03040506));
        uint32_t size = 0;
        ASSERT_EQ(0u, c.struct_size(&size, w.b.data(), static_cast<int32_t>(w.b.size()), l2fm_bpdu_recp_msg_tbl));
        // The array part is sized by counting type 4 TLVs, so the missing count field does not
        // matter and type 77 adds nothing.
        EXPECT_EQ(24u, size);

        Held rec;
        ASSERT_EQ(0u, c.decode(&rec.p, w.b.data(), static_cast<int32_t>(w.b.size()), l2fm_bpdu_recp_msg_tbl, 0));
        bytes expect = record;
        // The decoder does not derive the field from the elements it found. Code that walks the
        // record by its count field would see none of them.
        put32(&expect[8], 0);   // the count field was not sent
        EXPECT_EQ(expect, bytes(static_cast<uint8_t *>(rec.p), static_cast<uint8_t *>(rec.p) + 24));
    }
}

// ---- Entry kinds ----------------------------------------------------------------

uint32_t count_is_zero(const void *) { return 0; }

// Same layout as vdc_vlan_id_tbl but without an init function, so the round trips below also cover
// a table that has none.
tlvu_table_t vlan_int_tbl[] = {
    tlvu_table_head(6, "vdc_vlan_id_t"),
    tlvu_table_field(1, 2, 0, TLVU_INT),
    tlvu_table_field(2, 4, 2, TLVU_INT),
    tlvu_table_end(),
};
// Kind 0 marks plain bytes: the widths and offsets match the table above, but nothing is swapped.
tlvu_table_t vlan_bytes_tbl[] = {
    tlvu_table_head(6, "vdc_vlan_id_t"),
    tlvu_table_field(1, 2, 0, 0),
    tlvu_table_field(2, 4, 2, 0),
    tlvu_table_end(),
};
// A width of 3 has no number type to swap, so the bytes travel in record order in spite of
// TLVU_INT.
tlvu_table_t three_tbl[] = {
    tlvu_table_head(3, "three_t"),
    tlvu_table_field(1, 3, 0, TLVU_INT),
    tlvu_table_end(),
};
// The width 1 is that of one element and the 6 is the number of elements; each is sent as its own
// TLV of type 8.
tlvu_table_t mac_tbl[] = {
    tlvu_table_head(6, "mac_t"),
    tlvu_table_field(8, 1, 0, TLVU_FIXED_ARRAY, 6),
    tlvu_table_end(),
};
// The count function reports no elements, so the 4 bytes at offset 4 are left out although the
// record contains them.
tlvu_table_t none_sent_tbl[] = {
    tlvu_table_head(8, "none_sent_t"),
    tlvu_table_field(1, 4, 0, TLVU_INT),
    tlvu_table_field(2, 4, 4, TLVU_VAR_ARRAY, 0, count_is_zero),
    tlvu_table_end(),
};
tlvu_table_t empty_tbl[] = {
    tlvu_table_head(0, "empty_t"),
    tlvu_table_end(),
};
// Two fields share type 9 and travel in one value of 2 + 4 = 6 bytes, each swapped on its own. The
// table gives no total; the engine stores it in merged_size, so the table cannot be const.
tlvu_table_t merge_tbl[] = {
    tlvu_table_head(6, "merged_t"),
    tlvu_table_field(9, 2, 0, TLVU_INT | TLVU_MERGED | TLVU_MERGE_HEAD),
    tlvu_table_field(9, 4, 2, TLVU_INT | TLVU_MERGED),
    tlvu_table_end(),
};

TEST_F(TlvCodec, EntryKindsOnTheWire)
{
    struct Case {
        const char *name;
        tlvu_table_t *table;
        // A little-endian host image of the record: 05 00 is the number 5, which TLVU_INT sends as
        // 00 05.
        bytes record;
        bytes wire16;
        // False for the empty table, because its encoding is an array with count 0 and the decoder
        // refuses that.
        bool round_trip;
    };
    // In the merge row the record holds 0x1234 and 0x12345678, giving 12 34 12 34 56 78 on the
    // wire. The unsent bytes in the variable array row are zero because the round trip compares
    // them too, and the decoder has nothing to fill them from.
    const Case cases[] = {
        {"numbers go big-endian", vlan_int_tbl, {0x05, 0x00, 0x07, 0x00, 0x00, 0x00},
         {0, 0, 0, 2, 0, 1, 0, 2, 0x00, 0x05, 0, 2, 0, 4, 0x00, 0x00, 0x00, 0x07}, true},
        {"kind 0 goes in host order", vlan_bytes_tbl, {0x05, 0x00, 0x07, 0x00, 0x00, 0x00},
         {0, 0, 0, 2, 0, 1, 0, 2, 0x05, 0x00, 0, 2, 0, 4, 0x07, 0x00, 0x00, 0x00}, true},
        {"a 3-byte number is copied unchanged", three_tbl, {1, 2, 3}, {0, 0, 0, 1, 0, 1, 0, 3, 1, 2, 3}, true},
        {"a fixed array sends every element", mac_tbl, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5},
         {0, 0, 0, 6, 0, 8, 0, 1, 0xA0, 0, 8, 0, 1, 0xA1, 0, 8, 0, 1, 0xA2,
          0, 8, 0, 1, 0xA3, 0, 8, 0, 1, 0xA4, 0, 8, 0, 1, 0xA5}, true},
        {"a variable array of none sends nothing", none_sent_tbl, {0, 0, 0, 9, 0, 0, 0, 0},
         {0, 0, 0, 1, 0, 1, 0, 4, 9, 0, 0, 0}, true},
        {"an empty table is the count alone", empty_tbl, {}, {0, 0, 0, 0}, false},
        {"a merge group is one TLV", merge_tbl, {0x34, 0x12, 0x78, 0x56, 0x34, 0x12},
         {0, 0, 0, 1, 0, 9, 0, 6, 0x12, 0x34, 0x12, 0x34, 0x56, 0x78}, true},
    };
    // The expected bytes are spelled with 4-byte headers, so this test covers the 16-bit form.
    const Codec &c = codecs[0];
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        uint32_t rc;
        EXPECT_EQ(k.wire16, encode_alloc(c, k.table, k.record.data(), &rc));
        EXPECT_EQ(0u, rc);
        EXPECT_EQ(k.wire16.size(), c.size(k.table, k.record.data()));
        if (!k.round_trip) continue;
        Held rec;
        ASSERT_EQ(0u, c.decode(&rec.p, k.wire16.data(), static_cast<int32_t>(k.wire16.size()), k.table, 0));
        const uint8_t *r = static_cast<uint8_t *>(rec.p);
        EXPECT_EQ(k.record, bytes(r, r + k.record.size()));
    }
    // Entry 0 is the table head, so index 1 is the merge head, whose total covers both members.
    EXPECT_EQ(6u, merge_tbl[1].field.merged_size);

    // The empty table: nothing to look up, and an empty array never decodes.
    uint32_t entry;
    EXPECT_EQ(TLVU_E_NOT_FOUND, tlvu_table_get_table_entry(empty_tbl, 1, &entry));
    Held rec;
    const uint8_t zero[4] = {};
    // The refusal comes before any allocation, so the record pointer stays null.
    EXPECT_EQ(TLVU_E_INVALID, c.decode(&rec.p, zero, 4, empty_tbl, 0));
    EXPECT_EQ(nullptr, rec.p);

    // A member's type finds its group's head.
    ASSERT_EQ(0u, tlvu_table_get_table_entry(merge_tbl, 9, &entry));
    EXPECT_EQ(1u, entry);
}

// ---- User codecs --------------------------------------------------------------------

// A record holding a NUL-terminated name of up to 15 characters travels as
// the name's bytes.
uint32_t name_size(const void *src) { return static_cast<uint32_t>(strnlen(static_cast<const char *>(src), 16)); }
// Copies the name into a new block and passes it to the engine by setting must_free. The block has
// to come from kr_agent_heap, where the fixture checks that the engine gave it back.
uint32_t name_to_tlv(const void *src, uint32_t, void **value, uint32_t *length, uint32_t *must_free)
{
    uint32_t n = name_size(src);
    // The extra byte keeps the request above zero for an empty name.
    void *v = kr_heap_alloc(kr_agent_heap, n + 1);
    if (v == nullptr) return 1;
    std::memcpy(v, src, n);
    *value = v;
    *length = n;
    *must_free = 1;
    return 0;
}
// Writes the whole 16-byte field, so a shorter name leaves no trace of an older one and ends in a
// NUL.
uint32_t name_to_struct(void *dest, const void *value, uint32_t length, uint32_t)
{
    // 15 characters leave one byte for the NUL. A longer value is refused before dest is touched,
    // and the 5 is the status that the get_field check below expects to see.
    if (length > 15) return 5;
    std::memset(dest, 0, 16);
    std::memcpy(dest, value, length);
    return 0;
}
// Returns a status unlike the engine's usual results here, so the test can tell that it was passed
// through unchanged.
uint32_t refuse_to_tlv(const void *, uint32_t, void **, uint32_t *, uint32_t *) { return 0x77; }

// Table order decides wire order: the number at offset 16 is sent before the name at offset 0. The
// width 16 is the room in the record, while the wire carries the name's own length.
tlvu_table_t name_tbl[] = {
    tlvu_table_head(20, "named_t"),
    tlvu_table_field(1, 4, 16, TLVU_INT),
    tlvu_table_user_field(2, 16, 0, 0, name_to_tlv, name_to_struct, name_size),
    tlvu_table_end(),
};
// The number comes first, so the refusal happens when the engine has already written part of its
// buffer.
tlvu_table_t refusing_tbl[] = {
    tlvu_table_head(4, "refusing_t"),
    tlvu_table_field(1, 4, 0, TLVU_INT),
    tlvu_table_user_field(2, 4, 0, 0, refuse_to_tlv, nullptr, nullptr),
    tlvu_table_end(),
};

TEST_F(TlvCodec, UserCodecs)
{
    for (const Codec &c : codecs) {
        SCOPED_TRACE(c.name);
        bytes record(20, 0);
        std::memcpy(record.data(), "uplink7", 7);
        put32(&record[16], 42);
        Wire w(c.hdr, 2);
        // The seven letters travel without a NUL, so the value length is 7 and not 16.
        w.tlv(1, be32(42)).tlv(2, {'u', 'p', 'l', 'i', 'n', 'k', '7'});
        uint32_t rc;
        EXPECT_EQ(w.b, encode_alloc(c, name_tbl, record.data(), &rc));
        EXPECT_EQ(0u, rc);

        Held rec;
        ASSERT_EQ(0u, c.decode(&rec.p, w.b.data(), static_cast<int32_t>(w.b.size()), name_tbl, 0));
        EXPECT_EQ(record, bytes(static_cast<uint8_t *>(rec.p), static_cast<uint8_t *>(rec.p) + 20));

        // get_field hands a user codec the whole record and returns its status.
        Wire longer(c.hdr, 1);
        // 16 characters are one more than name_to_struct accepts.
        longer.tlv(2, bytes(16, 'x'));
        bytes dest(20, 0);
        // The destination is 20 bytes, the size of the record, because a user codec is handed the
        // record rather than the field.
        EXPECT_EQ(5u, c.get_field(dest.data(), longer.b.data(), static_cast<int32_t>(longer.b.size()), 2, 0, name_tbl));

        // A refusing codec's status ends the encoding and frees its buffer.
        EXPECT_EQ(bytes{}, encode_alloc(c, refusing_tbl, record.data(), &rc));
        EXPECT_EQ(0x77u, rc);
    }
}

// ---- Long arrays -----------------------------------------------------------------------

uint32_t count_at_0(const void *record) { return get32(static_cast<const uint8_t *>(record)); }

// The leading number doubles as the element count through count_at_0, and the elements start right
// behind it at offset 4.
tlvu_table_t u32_list_tbl[] = {
    tlvu_table_head(4, "u32_list_t"),
    tlvu_table_field(1, 4, 0, TLVU_INT),
    tlvu_table_field(2, 4, 4, TLVU_INT | TLVU_VAR_ARRAY, 0, count_at_0),
    tlvu_table_end(),
};

// Each append lands at the end of the TLVs before it, past 64 KiB too (the
// 16-bit form limits a value, not the array), and the result reads back.
TEST_F(TlvCodec, LongArrayRoundTrips)
{
    // Large enough to take the array past 65,535 bytes: 4 + 20001 x 8 = 160,012 in the 16-bit form
    // and 240,016 in the 32-bit one.
    constexpr uint32_t n = 20000;
    bytes record(4 + 4 * n);
    put32(&record[0], n);
    // Multiplying by an odd constant modulo 2^32 gives each index a different value, so an element
    // that was swapped, lost or repeated would show.
    for (uint32_t i = 0; i < n; i++) put32(&record[4 + 4 * i], i * 2654435761u);
    for (const Codec &c : codecs) {
        SCOPED_TRACE(c.name);
        uint32_t rc;
        const bytes wire = encode_alloc(c, u32_list_tbl, record.data(), &rc);
        ASSERT_EQ(0u, rc);
        // One TLV for the count field and one for each element, each a header plus 4 value bytes.
        ASSERT_EQ(4 + (n + 1) * (c.hdr + 4), wire.size());
        EXPECT_EQ(be32(n + 1), bytes(wire.begin(), wire.begin() + 4));
        // The last element, by hand.
        const size_t last = wire.size() - (c.hdr + 4);
        // The type field is hdr / 2 bytes wide and big-endian, so its low byte is at last + 1 in
        // the 16-bit form and at last + 3 in the 32-bit form.
        EXPECT_EQ(2u, wire[last + c.hdr / 2 - 1]);
        EXPECT_EQ(be32((n - 1) * 2654435761u), bytes(wire.begin() + last + c.hdr, wire.end()));
        Held rec;
        ASSERT_EQ(0u, c.decode(&rec.p, wire.data(), static_cast<int32_t>(wire.size()), u32_list_tbl, 0));
        EXPECT_EQ(record, bytes(static_cast<uint8_t *>(rec.p), static_cast<uint8_t *>(rec.p) + record.size()));
    }
}

// ---- Failures -------------------------------------------------------------------------

TEST_F(TlvCodec, CallerBufferTooSmallKeepsWhatFitted)
{
    const bytes record = worked_record();
    struct Case {
        const Codec *codec;
        uint32_t fitted;   // three numbers and the first element
    };
    // The count word, three numbers and one element make 4 + 24 + 22 = 50 bytes and 4 + 36 + 34 =
    // 74.
    const Case cases[] = {{&codecs[0], 4 + 3 * 8 + 22}, {&codecs[1], 4 + 3 * 12 + 34}};
    for (const Case &k : cases) {
        const Codec &c = *k.codec;
        SCOPED_TRACE(c.name);
        // One byte short of the full size, so the last element is the one that does not fit.
        bytes mine(c.worked->size() - 1, 0);
        uint8_t *p = mine.data();
        uint32_t alloc = static_cast<uint32_t>(mine.size()), used = 0;
        EXPECT_EQ(TLV_E_ARRAY, c.encode(&p, &alloc, l2fm_bpdu_recp_msg_tbl, record.data(), 0, &used,
                                        TLVU_CALLER_BUFFER));
        EXPECT_EQ(mine.data(), p);
        // The used length is reported in spite of the error, and no part of the refused element is
        // included in it.
        EXPECT_EQ(k.fitted, used);
        // The count says 4 rather than 5, so what is in the buffer is a complete shorter array.
        EXPECT_EQ((bytes{0, 0, 0, 4}), bytes(mine.begin(), mine.begin() + 4));
        EXPECT_EQ(bytes(c.worked->begin() + 4, c.worked->begin() + k.fitted),
                  bytes(mine.begin() + 4, mine.begin() + k.fitted));
    }
}

TEST_F(TlvCodec, HeapRefusalLeavesNoBuffer)
{
    kr_heap_t *agent = kr_agent_heap;
    // The heap is too small for either request: encoding needs 72 or 108 bytes and the decoded
    // record 24.
    kr_heap_t *tiny = kr_heap_create("tiny", 0, 16);
    ASSERT_NE(nullptr, tiny);
    // The engine allocates through this global, so swapping the pointer is enough to make it run
    // out of memory.
    kr_agent_heap = tiny;
    const bytes record = worked_record();
    for (const Codec &c : codecs) {
        SCOPED_TRACE(c.name);
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        EXPECT_EQ(TLVU_E_NOMEM, c.encode(&buf, &alloc, l2fm_bpdu_recp_msg_tbl, record.data(), 0, &used, 0));
        // Pointer and size both stay empty, so a caller that frees what it got has nothing to
        // free.
        EXPECT_EQ(nullptr, buf);
        EXPECT_EQ(0u, alloc);
        void *rec = nullptr;
        EXPECT_EQ(TLVU_E_NOMEM, c.decode(&rec, c.worked->data(), static_cast<int32_t>(c.worked->size()),
                                         l2fm_bpdu_recp_msg_tbl, 0));
        EXPECT_EQ(nullptr, rec);
    }
    // Must be restored before TearDown, which checks and closes the agent heap through this same
    // pointer.
    kr_agent_heap = agent;
    EXPECT_EQ(0, kr_heap_destroy(tiny, 0));
}

// A value the 16-bit form cannot carry (L + 4 above 65,535) is refused there,
// never sent with a wrapped length; the 32-bit form carries it.
tlvu_table_t long_tbl[] = {
    tlvu_table_head(65532, "long_t"),
    tlvu_table_field(1, 65532, 0, 0),
    tlvu_table_end(),
};

TEST_F(TlvCodec, SixteenBitFormRefusesValuesItCannotCarry)
{
    const bytes record(65532, 0x5A);
    uint32_t rc;
    // 65532 + 4 = 65536 is one more than 16 bits can hold. The refusal comes from the array layer,
    // and its TLV_E_ARRAY reaches the caller unchanged.
    EXPECT_EQ(bytes{}, encode_alloc(codecs[0], long_tbl, record.data(), &rc));
    EXPECT_EQ(TLV_E_ARRAY, rc);
    const bytes wire = encode_alloc(codecs[1], long_tbl, record.data(), &rc);
    EXPECT_EQ(0u, rc);
    EXPECT_EQ(4u + 8 + 65532, wire.size());
}

// The six one-byte elements occupy offsets 4 to 9 and end exactly at the record size of 10, so a
// seventh has no place.
tlvu_table_t mac_rec_tbl[] = {
    tlvu_table_head(10, "mac_rec_t"),
    tlvu_table_field(1, 4, 0, TLVU_INT),
    tlvu_table_field(8, 1, 4, TLVU_FIXED_ARRAY, 6),
    tlvu_table_end(),
};

// Hostile arrays: each must fail with its code and read nothing past the
// bytes given (the buffers are exactly that long, so ASan sees any overread).
TEST_F(TlvCodec, DecoderRefusals)
{
    for (const Codec &c : codecs) {
        SCOPED_TRACE(c.name);
        struct Case {
            std::string name;
            bytes wire;
            tlvu_table_t *table;
            // Result expected from the decode itself; expect_size is that of the separate size
            // walk, which may succeed on the same bytes.
            uint32_t expect;
            uint32_t expect_size;   // of the decoded-size walk, which skips bad nested values
            int32_t len_cut;        // bytes of the wire withheld from the given length
        };
        // In the cut count row, taking hdr + 5 bytes off an array of hdr + 8 leaves 3. In the last
        // row the nested value claims 9 bytes and has 2, but the TLV of type 13 behind it supplies
        // enough bytes in the outer array, so only the bound of the enclosing TLV can catch it.
        std::vector<Case> cases = {
            {"count 0", Wire(c.hdr, 0).b, l2fm_bpdu_recp_msg_tbl, TLVU_E_INVALID, 0, 0},
            {"value claims 8, has 4", Wire(c.hdr, 1).tlv(13, be32(1), 8).b, l2fm_bpdu_recp_msg_tbl,
             TLVU_E_TRUNCATED, TLVU_E_TRUNCATED, 0},
            {"length shorter than the count word", Wire(c.hdr, 1).tlv(13, be32(1)).b, l2fm_bpdu_recp_msg_tbl,
             TLVU_E_TRUNCATED, TLVU_E_TRUNCATED, static_cast<int32_t>(c.hdr + 4 + 1)},
            {"header cut short", Wire(c.hdr, 2).tlv(13, be32(1)).raw({0, 14}).b, l2fm_bpdu_recp_msg_tbl,
             TLVU_E_TRUNCATED, TLVU_E_TRUNCATED, 0},
            {"count larger than the TLVs", Wire(c.hdr, 3).tlv(13, be32(1)).b, l2fm_bpdu_recp_msg_tbl,
             TLVU_E_TRUNCATED, TLVU_E_TRUNCATED, 0},
            {"nested array without its count word", Wire(c.hdr, 1).tlv(4, {0, 0}).b, l2fm_bpdu_recp_msg_tbl,
             TLVU_E_TRUNCATED, 0, 0},
            {"nested value runs past its TLV",
             Wire(c.hdr, 2).tlv(4, Wire(c.hdr, 1).tlv(1, {0, 5}, 9).b).tlv(13, bytes(12, 0)).b,
             l2fm_bpdu_recp_msg_tbl, TLVU_E_TRUNCATED, 0, 0},
        };
        // Lengths whose wire size wraps in the header's own width.
        const uint64_t wrap = c.hdr == 4 ? 0x10000 : 0x100000000ull;
        // With these lengths, header plus value passes the field's range: in the 16-bit form 65532
        // + 4 would become 0 and 65535 + 4 would become 3. A walk using the wrapped size would
        // stand still or resume inside the same header.
        for (uint64_t back = 1; back <= c.hdr; back++) {
            uint64_t l = wrap - back;
            cases.push_back({"length " + std::to_string(l) + " wraps", Wire(c.hdr, 2).tlv(13, {1, 2, 3, 4}, static_cast<int64_t>(l)).tlv(14, be32(2)).b,
                             l2fm_bpdu_recp_msg_tbl, TLVU_E_TRUNCATED, TLVU_E_TRUNCATED, 0});
        }
        // Seven elements for a six-element array.
        Wire seven(c.hdr, 8);
        seven.tlv(1, be32(0x0A0B0C0D));
        for (uint8_t i = 0; i < 7; i++) seven.tlv(8, {static_cast<uint8_t>(0xA0 + i)});
        // The size walk succeeds because a fixed array is already part of the head's 10 bytes; the
        // surplus element shows up when it is to be stored.
        cases.push_back({"seven elements for six", seven.b, mac_rec_tbl, TLVU_E_OVERFLOW, 0, 0});

        for (const Case &k : cases) {
            SCOPED_TRACE(k.name);
            int32_t len = static_cast<int32_t>(k.wire.size()) - k.len_cut;
            // The copy also drops the withheld bytes, so they do not exist behind the buffer the
            // decoder sees.
            bytes exact(k.wire.begin(), k.wire.begin() + len);
            Held rec;
            EXPECT_EQ(k.expect, c.decode(&rec.p, exact.data(), len, k.table, 0));
            uint32_t size;
            EXPECT_EQ(k.expect_size, c.struct_size(&size, exact.data(), len, k.table));
            if (k.expect == TLVU_E_INVALID) {
                EXPECT_EQ(nullptr, rec.p) << "an empty array allocates nothing";
            }
            // The record is handed out even though the decode failed, so the caller still has to
            // free it; here Held does.
            if (k.expect == TLVU_E_OVERFLOW) {
                // What was decoded before the seventh stays in the record.
                const uint8_t *r = static_cast<uint8_t *>(rec.p);
                EXPECT_EQ(0x0A0B0C0Du, get32(r));
                EXPECT_EQ((bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}), bytes(r + 4, r + 10));
            }
        }
    }
}

// A record whose own open-ended array cannot grow inside an array element.
tlvu_table_t inner_tbl[] = {
    tlvu_table_head(4, "inner_t", zero_init),
    tlvu_table_field(1, 4, 0, TLVU_INT),
    tlvu_table_field(2, 4, 4, TLVU_VAR_ARRAY | TLVU_INT),
    tlvu_table_end(),
};
// Each element is 4 bytes wide, the fixed size of inner_t. The open-ended part of an inner record
// starts at its offset 4, which is already the next element or the end of the outer record.
tlvu_table_t outer_tbl[] = {
    tlvu_table_head(4, "outer_t", zero_init),
    tlvu_table_field(6, 4, 0, TLVU_INT),
    tlvu_table_field(5, 4, 4, TLVU_VAR_ARRAY, 0, nullptr, inner_tbl),
    tlvu_table_end(),
};

// An inner_t with 'extra' elements in its open-ended array.
bytes inner_with(uint32_t hdr, uint32_t extra)
{
    // The count covers the fixed field plus the extras, so the array is well formed and any
    // refusal comes from lack of room, not from its syntax.
    Wire w(hdr, 1 + extra);
    w.tlv(1, be32(2));
    for (uint32_t i = 0; i < extra; i++) w.tlv(2, be32(0x51 + i));
    return w.b;
}

TEST_F(TlvCodec, NestedRecordCannotOutgrowItsPlace)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> extras;   // per element of the outer array
        uint32_t expect;
    };
    // Two extras in a lone element would run past the end of the record. With {1, 0} the extra
    // would stay within the record's 8 bytes but land on the second element, so checking against
    // the whole record is not enough.
    const Case cases[] = {
        {"the last element", {2}, TLVU_E_OVERFLOW},
        {"into the next element", {1, 0}, TLVU_E_OVERFLOW},
        {"elements that fit", {0, 0}, 0},
    };
    for (const Codec &c : codecs) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.name);
            Wire w(c.hdr, static_cast<uint32_t>(k.extras.size()));
            for (uint32_t extra : k.extras) w.tlv(5, inner_with(c.hdr, extra));
            Held rec;
            EXPECT_EQ(k.expect, c.decode(&rec.p, w.b.data(), static_cast<int32_t>(w.b.size()), outer_tbl, 0));
        }
    }
}

// The same inner record as a single field at the end of its parent.
tlvu_table_t holder_tbl[] = {
    tlvu_table_head(8, "holder_t", zero_init),
    tlvu_table_field(6, 4, 0, TLVU_INT),
    tlvu_table_field(7, 4, 4, 0, 0, nullptr, inner_tbl),
    tlvu_table_end(),
};

// get_field and the iterator hand back the field alone, into a place of the
// field's size: a nested record whose open-ended array the sender made longer
// is refused there, and nothing is written past the place.
TEST_F(TlvCodec, OneFieldStaysInsideTheFieldsSize)
{
    // The places below are this long plus 32 guard bytes of 0xEE, which show any write beyond the
    // field.
    constexpr size_t kPlace = 4;   // the nested field's width
    struct Case {
        const char *name;
        uint32_t extra;
        uint32_t expect;
    };
    const Case cases[] = {{"no extra element", 0, 0}, {"two extra elements", 2, TLVU_E_OVERFLOW}};
    for (const Codec &c : codecs) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.name);
            Wire w(c.hdr, 2);
            w.tlv(6, be32(9)).tlv(7, inner_with(c.hdr, k.extra));
            bytes place(kPlace + 32, 0xEE);
            // The destination receives the field at its start, not at the field's offset in
            // holder_t, so 4 bytes are enough room.
            EXPECT_EQ(k.expect, c.get_field(place.data(), w.b.data(), static_cast<int32_t>(w.b.size()), 7, 0,
                                            holder_tbl));
            if (k.expect == 0) {
                EXPECT_EQ(2u, get32(place.data()));
            }
            // Checked for both cases, since a refused field must leave the guard bytes alone just
            // as an accepted one does.
            EXPECT_EQ(bytes(32, 0xEE), bytes(place.begin() + kPlace, place.end())) << "written past the field";
        }
    }
    struct ItrCase {
        const char *name;
        uint32_t hdr;
        // Wraps the two iterator types, which share no common type, so one loop can drive both.
        // The return value is the status of init; those of the get_next calls go into the vector.
        std::function<uint32_t(const bytes &, uint8_t *, std::vector<uint32_t> *)> run;
    };
    // Iterates over type 5 of outer_tbl, collecting each call's result.
    auto drain16 = [](const bytes &wire, uint8_t *dest, std::vector<uint32_t> *rcs) {
        tlvu_field_itr_t itr;
        uint32_t rc = tlvu_field_itr_init(&itr, wire.data(), static_cast<int32_t>(wire.size()), outer_tbl, 0, 5);
        // Keeps calling after a failed element, since the test wants to see whether the iteration
        // goes on. The 3 matches the number of elements written below.
        for (int i = 0; rc == 0 && i < 3; i++) rcs->push_back(tlvu_field_itr_get_next(dest, &itr));
        return rc;
    };
    auto drain32 = [](const bytes &wire, uint8_t *dest, std::vector<uint32_t> *rcs) {
        tlvu32_field_itr_t itr;
        uint32_t rc = tlvu32_field_itr_init(&itr, wire.data(), static_cast<int32_t>(wire.size()), outer_tbl, 0, 5);
        for (int i = 0; rc == 0 && i < 3; i++) rcs->push_back(tlvu32_field_itr_get_next(dest, &itr));
        return rc;
    };
    const ItrCase itr_cases[] = {{"16-bit iterator", 4, drain16}, {"32-bit iterator", 8, drain32}};
    for (const ItrCase &k : itr_cases) {
        SCOPED_TRACE(k.name);
        // An element that fits, one that would not, then the next one that fits.
        Wire w(k.hdr, 3);
        w.tlv(5, inner_with(k.hdr, 0)).tlv(5, inner_with(k.hdr, 3)).tlv(5, inner_with(k.hdr, 0));
        bytes place(kPlace + 32, 0xEE);
        std::vector<uint32_t> rcs;
        ASSERT_EQ(0u, k.run(w.b, place.data(), &rcs));
        // The element that was refused has still been stepped over, so the next call returns the
        // third one rather than the same error again.
        EXPECT_EQ((std::vector<uint32_t>{0, TLVU_E_OVERFLOW, 0}), rcs);
        EXPECT_EQ(2u, get32(place.data()));
        EXPECT_EQ(bytes(32, 0xEE), bytes(place.begin() + kPlace, place.end())) << "written past the element";
    }
}

// ---- One field and the iterator --------------------------------------------------------

uint32_t preset_ff(void *record, uint32_t size)
{
    // Presets the record to a value other than zero, so bytes the decoder leaves alone can be told
    // from zeros it wrote.
    std::memset(record, 0xFF, size);
    return 0;
}

// Offsets 1 to 3 belong to no field and must keep the preset 0xFF.
tlvu_table_t widths_tbl[] = {
    tlvu_table_head(8, "widths_t", preset_ff),
    tlvu_table_field(1, 1, 0, TLVU_INT),
    tlvu_table_field(2, 4, 4, TLVU_INT),
    tlvu_table_end(),
};

TEST_F(TlvCodec, ValuesOfAnotherWidthAreCutOrPadded)
{
    struct Case {
        const char *name;
        uint32_t type;
        bytes value;
        bytes expect;   // the record after the decode
    };
    // 0x12345678 stored in one byte leaves 0x78. 0x1234 stored in four gives 34 12 in the low
    // half, while the upper half keeps what the init function put there, so a table that wants
    // widened numbers needs an init that clears the record.
    const Case cases[] = {
        {"4-byte number into 1 byte keeps the lowest", 1, {0x12, 0x34, 0x56, 0x78},
         {0x78, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"2-byte number into 4 bytes fills the low half", 2, {0x12, 0x34},
         {0xFF, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 0xFF, 0xFF}},
        {"empty value copies nothing", 2, {}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Codec &c : codecs) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.name);
            Wire w(c.hdr, 1);
            w.tlv(k.type, k.value);
            Held rec;
            ASSERT_EQ(0u, c.decode(&rec.p, w.b.data(), static_cast<int32_t>(w.b.size()), widths_tbl, 0));
            EXPECT_EQ(k.expect, bytes(static_cast<uint8_t *>(rec.p), static_cast<uint8_t *>(rec.p) + 8));
        }
    }
}

TEST_F(TlvCodec, GetField)
{
    for (const Codec &c : codecs) {
        SCOPED_TRACE(c.name);
        Wire w(c.hdr, 3);
        w.tlv(13, be32(0x11223344)).tlv(4, vdc_vlan(c.hdr, 5, 7)).tlv(14, be32(0x55667788));
        const int32_t len = static_cast<int32_t>(w.b.size());
        uint32_t v = 0;
        EXPECT_EQ(0u, c.get_field(&v, w.b.data(), len, 14, 0, l2fm_bpdu_recp_msg_tbl));
        EXPECT_EQ(0x55667788u, v);
        // Type 3 is in the table but not in this array, and type 99 on the next line is not in the
        // table; the caller gets the same code for both.
        EXPECT_EQ(TLVU_E_NOT_FOUND, c.get_field(&v, w.b.data(), len, 3, 0, l2fm_bpdu_recp_msg_tbl));
        EXPECT_EQ(TLVU_E_NOT_FOUND, c.get_field(&v, w.b.data(), len, 99, 0, l2fm_bpdu_recp_msg_tbl));
        // A variable array is refused even though one element is present; its elements are fetched
        // with the field iterator.
        EXPECT_EQ(TLVU_E_INVALID, c.get_field(&v, w.b.data(), len, 4, 0, l2fm_bpdu_recp_msg_tbl));
        // A truncated array finds nothing.
        EXPECT_EQ(TLVU_E_NOT_FOUND, c.get_field(&v, w.b.data(), len - 1, 14, 0, l2fm_bpdu_recp_msg_tbl));

        // A nested record as a field of its own.
        tlvu_table_t *sub = vdc_vlan_id_tbl;
        Wire n(c.hdr, 1);
        n.tlv(5, vdc_vlan(c.hdr, 0x0102, 0x03040506));
        // Describes the whole nested record as one field of width 6, with no count function, since
        // it is not an array.
        tlvu_table_t rsp_tbl[] = {
            tlvu_table_head(6, "l2fm_bpdu_recp_rsp_t"),
            tlvu_table_field(5, 6, 0, 0, 0, nullptr, sub),
            tlvu_table_end(),
        };
        uint8_t pair[6] = {};
        EXPECT_EQ(0u, c.get_field(pair, n.b.data(), static_cast<int32_t>(n.b.size()), 5, 0, rsp_tbl));
        EXPECT_EQ(0x0102, get16(pair));
        EXPECT_EQ(0x03040506u, get32(pair + 2));
    }
}

// Runs the same checks for either iterator type. The type parameter of init is taken from the
// iterator's own tlv_type, as its width differs between the two forms, and hdr must be the header
// size that belongs to Itr.
template <class Itr>
void check_iterator(uint32_t hdr, uint32_t (*init)(Itr *, const uint8_t *, int32_t, tlvu_table_t *, uint32_t,
                                                    decltype(Itr::tlv_type)),
                    uint32_t (*next)(void *, Itr *))
{
    struct Case {
        const char *name;
        bool trailer;     // a TLV of another type after the elements
        bytes tail;       // bytes after the last TLV of the count
        bool bounded;     // the length given is the array's; else 0
        uint32_t expect;  // after the two elements
    };
    // How the end is reported depends on what follows. When the bound leaves no room for another
    // header the result is TLVU_E_TRUNCATED, even if the count is used up; otherwise it is
    // TLVU_E_NOT_FOUND. A caller has to accept both as the end.
    const Case cases[] = {
        {"followed by another type", true, {}, true, TLVU_E_NOT_FOUND},
        {"at the end of a bounded array", false, {}, true, TLVU_E_TRUNCATED},
        {"two stray bytes after the last TLV", false, {0, 4}, true, TLVU_E_TRUNCATED},
        // Bytes past the count are no TLVs, however many there are.
        {"a stray header after the last TLV", false, bytes(hdr + 4, 0), true, TLVU_E_NOT_FOUND},
        {"at the end of the count, no bound", false, {}, false, TLVU_E_NOT_FOUND},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The count includes the trailer but not the stray tail, which is added without a header
        // of its own making.
        Wire w(hdr, k.trailer ? 4 : 3);
        w.tlv(13, be32(1)).tlv(4, vdc_vlan(hdr, 5, 7)).tlv(4, vdc_vlan(hdr, 6, 8));
        if (k.trailer) w.tlv(14, be32(2));
        w.raw(k.tail);
        Itr itr;
        // Passing 0 leaves the count as the one thing that ends the walk.
        const int32_t len = k.bounded ? static_cast<int32_t>(w.b.size()) : 0;
        ASSERT_EQ(0u, init(&itr, w.b.data(), len, l2fm_bpdu_recp_msg_tbl, 0, 4));
        // The index stands before the first element until get_next has been called.
        EXPECT_EQ(-1, itr.index);
        // Each call writes one decoded element, so 6 bytes, the width in the table entry, are
        // enough.
        uint8_t elem[6];
        ASSERT_EQ(0u, next(elem, &itr));
        EXPECT_EQ(5, get16(elem));
        EXPECT_EQ(7u, get32(elem + 2));
        ASSERT_EQ(0u, next(elem, &itr));
        EXPECT_EQ(6, get16(elem));
        EXPECT_EQ(8u, get32(elem + 2));
        EXPECT_EQ(k.expect, next(elem, &itr));
    }
    Itr itr;
    Wire none(hdr, 1);
    none.tlv(13, be32(1));
    // Starting succeeds although the array has no TLV of type 4; init checks the type against the
    // table, and the absence shows at the first get_next.
    ASSERT_EQ(0u, init(&itr, none.b.data(), static_cast<int32_t>(none.b.size()), l2fm_bpdu_recp_msg_tbl, 0, 4));
    uint8_t elem[6];
    EXPECT_EQ(TLVU_E_NOT_FOUND, next(elem, &itr));
    EXPECT_EQ(TLVU_E_INVALID, init(&itr, none.b.data(), 8, l2fm_bpdu_recp_msg_tbl, 0, 13)) << "not an array";
    // A negative length is an error, unlike 0, which stands for no bound.
    EXPECT_EQ(TLVU_E_INVALID, init(&itr, none.b.data(), -1, l2fm_bpdu_recp_msg_tbl, 0, 4));
    EXPECT_EQ(TLVU_E_NOT_FOUND, init(&itr, none.b.data(), 8, l2fm_bpdu_recp_msg_tbl, 0, 99));
}

TEST_F(TlvCodec, FieldIterator)
{
    {
        SCOPED_TRACE("16-bit");
        // The 4 is the header size of this iterator's form; check_iterator builds its arrays with
        // it, so the two must match.
        check_iterator<tlvu_field_itr_t>(4, tlvu_field_itr_init, tlvu_field_itr_get_next);
    }
    {
        SCOPED_TRACE("32-bit");
        check_iterator<tlvu32_field_itr_t>(8, tlvu32_field_itr_init, tlvu32_field_itr_get_next);
    }
}

// ---- Dump ---------------------------------------------------------------------------------

TEST_F(TlvCodec, DumpOfThirtyTwoBitArray)
{
    uint8_t arr[128] = {};
    const uint8_t v[4] = {0xAB, 0x01, 0x02, 0x03};
    // The five lengths 1, 2, 3, 0 and 4 each take a different path in how the value is printed.
    ASSERT_EQ(0u, tlv32_array_add_tlv(arr, 128, 1, 1, v, 1));
    ASSERT_EQ(0u, tlv32_array_add_tlv(arr, 128, 2, 2, v + 1, 1));
    ASSERT_EQ(0u, tlv32_array_add_tlv(arr, 128, 3, 3, v + 1, 1));
    ASSERT_EQ(0u, tlv32_array_add_tlv(arr, 128, 4, 0, nullptr, 1));
    ASSERT_EQ(0u, tlv32_array_add_tlv(arr, 128, 5, 4, v, 1));
    // The dump goes to standard output, so it has to be captured before the call and collected
    // afterwards.
    testing::internal::CaptureStdout();
    tlvu32_table_print(arr, 128);
    // Addresses change from run to run, so each is replaced by a fixed letter before the
    // comparison.
    std::string out = std::regex_replace(testing::internal::GetCapturedStdout(), std::regex("ptr [^;]*;"), "ptr P;");
    // Offsets advance by 8 plus the length: 4, 13, 23, 34, 42, ending at 54. Values of 1, 2 and 4
    // bytes print as one number in little-endian host order, so 01 02 shows as 0x0201; the 3-byte
    // value prints byte by byte, and an empty one as zero.
    EXPECT_EQ("TLV_PRINT: allocated 128; num_tlvs 5\n"
              "\tptr P; offset 4; type 1; len 1; val: 0xab\n"
              "\tptr P; offset 13; type 2; len 2; val: 0x0201\n"
              "\tptr P; offset 23; type 3; len 3; val: 01 02 03\n"
              "\tptr P; offset 34; type 4; len 0; val: 0x00000000\n"
              "\tptr P; offset 42; type 5; len 4; val: 0x030201ab\n"
              "\tTotal size: 54\n",
              out);

    // A dump given fewer bytes than the array claims stops at them.
    bytes cut(arr, arr + 20);
    testing::internal::CaptureStdout();
    // The first TLV ends at 13. The 7 bytes behind it are one short of a header, so the second TLV
    // is not read and the total stays at 13.
    tlvu32_table_print(cut.data(), 20);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Total size: 13\n")) << out;
}

}   // namespace
