// Typed field operations: merge by type and size, match objects, compare,
// display texts, widths, justification and alignment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flow_field_ops.h"
#include "if_index.h"
#include "netflow_env.h"

namespace {

using netflow_test::bytes;
using netflow_test::FlowLib;

// Brackets the tests below with flow_field_init and flow_field_exit. The base fixture comes up
// first and goes down last, so the field code is initialised and shut down while the environment
// FlowLib provides is still there.
class Ops : public FlowLib {
protected:
    void SetUp() override
    {
        FlowLib::SetUp();
        flow_field_init();
    }
    void TearDown() override
    {
        flow_field_exit();
        FlowLib::TearDown();
    }
};

// Gives the bytes of v in the machine's own order. Merge, match and compare are fed such values,
// while the display tests spell theirs out high byte first, as {0, 0, 1, 0} for 256. Mixing the
// two forms would test the wrong number.
template <class T>
bytes host(T v)
{
    bytes b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    return b;
}

// The reverse of host. It copies instead of casting the pointer, so the vector's storage needs no
// particular alignment for T. The vector must hold at least sizeof(T) bytes.
template <class T>
T as(const bytes &b)
{
    T v;
    memcpy(&v, b.data(), sizeof v);
    return v;
}

// ---- Merge ------------------------------------------------------------------

TEST_F(Ops, MergeByTypeAndSize)
{
    // One merge call: dst and src go in, want is the destination afterwards. Mode 1 stores the
    // result and mode 2 reports the status mode 1 would give but leaves the destination alone. The
    // rows with modes 0, 3 and 7 expect a refusal and an unchanged destination.
    struct Case {
        const char *name;
        uint32_t type, size, mode;
        uint64_t dst, src, want;
        flow_status status;
    };
    const uint64_t u32max = 0xFFFFFFFFull;
    // Counters clamp at the top of their size: 65000 + 600 = 65600 does not fit 16 bits, so 65535
    // is stored with the overflow status, while 250 + 5 = 255 still fits 8 bits and succeeds.
    // Times (types 18 and 19) are ordered by wrapped 32-bit distance: from u32max - 15 to 5 is 21
    // ticks, so the large number is the earlier one. At a distance of exactly 2^31 neither is
    // earlier, and both merges then settle on 0x80000000 or 0 as the tie rows state.
    const Case cases[] = {
        {"8-bit counter saturates", 1, 1, 1, 250, 10, 255, FLOW_STATUS_OVERFLOW},
        {"8-bit counter check", 1, 1, 2, 250, 10, 250, FLOW_STATUS_OVERFLOW},
        {"8-bit counter to the top", 1, 1, 1, 250, 5, 255, FLOW_STATUS_SUCCESS},
        {"8-bit counter check fits", 1, 1, 2, 250, 5, 250, FLOW_STATUS_SUCCESS},
        {"16-bit counter", 1, 2, 1, 65000, 600, 65535, FLOW_STATUS_OVERFLOW},
        {"32-bit counter", 1, 4, 1, 7, 9, 16, FLOW_STATUS_SUCCESS},
        {"32-bit counter saturates", 1, 4, 1, u32max - 1, 2, u32max, FLOW_STATUS_OVERFLOW},
        {"64-bit counter saturates", 1, 8, 1, ~0ull - 3, 4, ~0ull, FLOW_STATUS_OVERFLOW},
        {"64-bit counter past 32 bits", 1, 8, 1, u32max, 1, u32max + 1, FLOW_STATUS_SUCCESS},
        {"bad mode", 1, 4, 3, 7, 9, 7, FLOW_STATUS_INVALID_ARGS},
        {"minimum", 3, 2, 1, 9, 4, 4, FLOW_STATUS_SUCCESS},
        {"minimum keeps", 3, 8, 1, 4, 9, 4, FLOW_STATUS_SUCCESS},
        {"maximum", 4, 1, 1, 4, 9, 9, FLOW_STATUS_SUCCESS},
        {"maximum check changes nothing", 4, 4, 2, 4, 9, 4, FLOW_STATUS_SUCCESS},
        {"bit set", 8, 1, 1, 0x12, 0x03, 0x13, FLOW_STATUS_SUCCESS},
        {"bit set of 8 bytes", 8, 8, 1, 0x8000000000000001ull, 0x0100000000000002ull, 0x8100000000000003ull,
         FLOW_STATUS_SUCCESS},
        {"bit set bad mode", 8, 2, 0, 1, 2, 1, FLOW_STATUS_INVALID_ARGS},
        {"earlier takes a source 21 ticks before", 18, 4, 1, 5, u32max - 15, u32max - 15, FLOW_STATUS_SUCCESS},
        {"earlier keeps an earlier destination", 18, 4, 1, 5, 100, 5, FLOW_STATUS_SUCCESS},
        {"earlier on a tie takes the source", 18, 4, 1, 0, 0x80000000, 0x80000000, FLOW_STATUS_SUCCESS},
        {"earlier check changes nothing", 18, 4, 2, 100, 5, 100, FLOW_STATUS_SUCCESS},
        {"later takes a later source", 19, 4, 1, 5, 100, 100, FLOW_STATUS_SUCCESS},
        {"later keeps across the wrap", 19, 4, 1, 5, u32max - 15, 5, FLOW_STATUS_SUCCESS},
        {"later on a tie keeps the destination", 19, 4, 1, 0, 0x80000000, 0, FLOW_STATUS_SUCCESS},
        {"later bad mode", 19, 4, 7, 5, 100, 5, FLOW_STATUS_INVALID_ARGS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup needs the size as well as the type, because a counter or bit set has a
        // separate function for 1, 2, 4 and 8 bytes.
        flow_field_merge_func_t fn = flow_field_get_merge_func_from_type(c.type, c.size);
        ASSERT_NE(fn, nullptr);
        // Both values are widened to 8 bytes whatever the case's size. The function works on the
        // first c.size of them, which are the low bytes on a little-endian machine, so 250 at size
        // 1 is the single byte 0xFA.
        bytes d = host(c.dst), s = host(c.src);
        // Keeps the destination's bytes beyond the value, seven of them at size 1 and none at size
        // 8, to show later that the merge wrote no wider than its size.
        const bytes guard(d.begin() + c.size, d.end());
        EXPECT_EQ(fn(c.mode, c.size, d.data(), s.data()), c.status);
        uint64_t got = 0;
        memcpy(&got, d.data(), c.size);
        // Cuts the expected value to the case's size, for example to 0xFF for one byte. Eight
        // bytes are handled apart because shifting a 64-bit number by 64 is undefined.
        EXPECT_EQ(got, c.want & (c.size == 8 ? ~0ull : ((1ull << (8 * c.size)) - 1)));
        EXPECT_EQ(bytes(d.begin() + c.size, d.end()), guard) << "bytes past the value";
    }
}

TEST_F(Ops, MergeFunctionTable)
{
    // Both arrays run parallel to sizes, so index i stands for the same width in all three.
    const flow_field_merge_func_t count[] = {flow_field_merge_uchar_count, flow_field_merge_uint16_count,
                                             flow_field_merge_uint32_count, flow_field_merge_uint64_count};
    const flow_field_merge_func_t mask[] = {flow_field_merge_uchar_mask, flow_field_merge_uint16_mask,
                                            flow_field_merge_uint32_mask, flow_field_merge_uint64_mask};
    const uint32_t sizes[] = {1, 2, 4, 8};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(flow_field_get_merge_func_from_type(1, sizes[i]), count[i]);
        EXPECT_EQ(flow_field_get_merge_func_from_type(8, sizes[i]), mask[i]);
    }
    // Sizes with no counter function give null, but the two time merges are returned for these
    // sizes too: their lookup goes by type alone.
    for (uint32_t size : {0u, 3u, 6u, 16u}) {
        EXPECT_EQ(flow_field_get_merge_func_from_type(1, size), nullptr) << size;
        EXPECT_EQ(flow_field_get_merge_func_from_type(18, size), flow_field_merge_time_earlier) << size;
        EXPECT_EQ(flow_field_get_merge_func_from_type(19, size), flow_field_merge_time_later) << size;
    }
    for (uint32_t type : {0u, 2u, 5u, 6u, 12u, 20u, 21u}) EXPECT_EQ(flow_field_get_merge_func_from_type(type, 4), nullptr);
    // By catalogue field.
    EXPECT_EQ(flow_field_get_merge_func(156), flow_field_merge_uint32_count);
    EXPECT_EQ(flow_field_get_merge_func(158), flow_field_merge_uint64_count);
    EXPECT_EQ(flow_field_get_merge_func(125), flow_field_merge_uchar_mask);
    EXPECT_EQ(flow_field_get_merge_func(174), flow_field_merge_time_earlier);
    EXPECT_EQ(flow_field_get_merge_func(74), nullptr);
    EXPECT_EQ(flow_field_get_merge_func(177), nullptr);

    // A successful merge first, 1 + 2 = 3, then the refusals. A known field whose type has no
    // merge gives FAILURE, whereas field 0 or a null value pointer gives INVALID_ARGS, so a caller
    // can tell the two apart.
    bytes d = host<uint64_t>(1), s = host<uint64_t>(2);
    EXPECT_EQ(flow_field_merge(158, 8, 1, d.data(), s.data()), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(as<uint64_t>(d), 3u);
    EXPECT_EQ(flow_field_merge(74, 4, 1, d.data(), s.data()), FLOW_STATUS_FAILURE) << "no merge for an address";
    EXPECT_EQ(flow_field_merge(0, 8, 1, d.data(), s.data()), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_field_merge(158, 8, 1, nullptr, s.data()), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_field_merge(158, 8, 1, d.data(), nullptr), FLOW_STATUS_INVALID_ARGS);
}

// ---- Match --------------------------------------------------------------------

struct Match {
    // Owns a match object for the length of a test. Delete drops one reference and clears the
    // pointer only with the last one, hence the loop: it releases whatever references are left,
    // and does nothing if creation was refused and m stayed null.
    flow_field_match_st *m = nullptr;
    ~Match()
    {
        while (m != nullptr) flow_field_match_delete(&m);
    }
};

TEST_F(Ops, MatchWithoutAHighBoundIsExact)
{
    // A null high bound makes the low bound the single accepted value. The neighbours 79 and 81
    // show that the match is open in neither direction.
    Match o;
    const bytes low = host<uint16_t>(80);
    ASSERT_EQ(flow_field_match_create(&o.m, 111, nullptr, low.data(), nullptr), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(flow_field_match_get_field(o.m), 111u);
    for (uint16_t v : {79, 80, 81})
        EXPECT_EQ(flow_field_match(o.m, host<uint16_t>(v).data()), v == 80 ? 1u : 0u) << v;
}

TEST_F(Ops, MatchRangesByKind)
{
    // For the variable-size fields in this table (10, 130 and 137) the mask argument of
    // flow_field_match_create points to a 32-bit length instead of a bit mask. These are the
    // lengths passed that way.
    const uint32_t len3 = 3, len4 = 4, len0 = 0;
    // Lays out a 16-byte value as four host-order words, the unit in which the IPv6 rows are
    // compared, with the first word the most significant.
    auto u32 = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        bytes v;
        for (uint32_t w : {a, b, c, d}) {
            bytes x = host(w);
            v.insert(v.end(), x.begin(), x.end());
        }
        return v;
    };
    // The same for a 6-byte MAC as three 16-bit words.
    auto u16x3 = [](uint16_t a, uint16_t b, uint16_t c) {
        bytes v;
        for (uint16_t w : {a, b, c}) {
            bytes x = host(w);
            v.insert(v.end(), x.begin(), x.end());
        }
        return v;
    };
    // A mask that keeps all bits, long enough for the widest fixed-size value here, 16 bytes.
    const bytes ones(16, 0xFF);
    struct Case {
        const char *name;
        uint32_t id;
        const void *mask;
        bytes low, high;
        std::vector<std::pair<bytes, uint32_t>> values;
    };
    // Multi-part values are compared like words in a dictionary, not part by part: MAC (1, 4,
    // 0xFFFF) lies between (1, 2, 3) and (1, 5, 0) because 4 < 5 already decides, while (1, 5, 1)
    // ties on 5 and then fails on 1 > 0. With a bit-set mask the value is masked before the range
    // test: 0x2F & 0xF0 = 0x20 is within 0x10 to 0x30, but 0x4F gives 0x40 and is not. Bit sets,
    // MACs, IPv6 and 3-byte values can be created without a mask, yet then match nothing, even an
    // equal value.
    const Case cases[] = {
        {"IPv4 range, host order", 74, nullptr, host<uint32_t>(1000), host<uint32_t>(2000),
         {{host<uint32_t>(999), 0}, {host<uint32_t>(1000), 1}, {host<uint32_t>(2000), 1}, {host<uint32_t>(2001), 0}}},
        {"64-bit counter", 158, nullptr, host<uint64_t>(1ull << 40), host<uint64_t>(~0ull),
         {{host<uint64_t>(1ull << 39), 0}, {host<uint64_t>(~0ull), 1}}},
        {"bit set without a mask never matches", 125, nullptr, bytes{0x02}, bytes{0x02}, {{bytes{0x02}, 0}}},
        {"bit set with a mask", 125, "\x02", bytes{0x02}, bytes{0x02},
         {{bytes{0x12}, 1}, {bytes{0x10}, 0}, {bytes{0x02}, 1}}},
        {"4-byte bit set with a mask", 80, "\xF0\x00\x00\x00", host<uint32_t>(0x10), host<uint32_t>(0x30),
         {{host<uint32_t>(0x2F), 1}, {host<uint32_t>(0x4F), 0}}},
        {"MAC without a mask never matches", 20, nullptr, u16x3(1, 2, 3), u16x3(1, 2, 3), {{u16x3(1, 2, 3), 0}}},
        {"MAC by words", 20, ones.data(), u16x3(1, 2, 3), u16x3(1, 5, 0),
         {{u16x3(1, 2, 3), 1}, {u16x3(1, 4, 0xFFFF), 1}, {u16x3(1, 2, 2), 0}, {u16x3(1, 5, 1), 0}}},
        {"IPv6 without a mask never matches", 100, nullptr, u32(1, 0, 0, 0), u32(1, 0, 0, 0), {{u32(1, 0, 0, 0), 0}}},
        {"IPv6 words unsigned across 2^31", 100, ones.data(), u32(1, 0, 0, 0), u32(0x90000000, 0, 0, 0),
         {{u32(0x80000000, 0, 0, 0), 1}, {u32(0x90000000, 0, 0, 1), 0}, {u32(0, 0xFFFFFFFF, 0, 0), 0}}},
        {"3-byte value without a mask never matches", 87, nullptr, bytes{1, 0, 5}, bytes{1, 0, 5},
         {{bytes{1, 0, 5}, 0}}},
        {"3-byte value by word then byte", 87, ones.data(), bytes{1, 0, 5}, bytes{1, 0, 9},
         {{bytes{1, 0, 5}, 1}, {bytes{1, 0, 9}, 1}, {bytes{1, 0, 4}, 0}, {bytes{2, 0, 0}, 0}}},
        {"section by bytes", 10, &len3, bytes{1, 2, 3}, bytes{1, 5, 0},
         {{bytes{1, 2, 3}, 1}, {bytes{1, 4, 0xFF}, 1}, {bytes{1, 2, 2}, 0}, {bytes{1, 5, 1}, 0}}},
        {"empty section matches anything", 10, &len0, bytes{7}, bytes{7}, {{bytes{9}, 1}}},
        {"string", 137, &len4, bytes{'e', 't', 'h', '0'}, bytes{'e', 't', 'h', '9'},
         {{bytes{'e', 't', 'h', '5'}, 1}, {bytes{'w', 'l', 'a', 'n'}, 0}}},
        {"interface name field of variable size has no match", 130, &len4, bytes{0, 0, 0, 1}, bytes{0, 0, 0, 1},
         {{bytes{0, 0, 0, 1}, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that one case's object is released before the next is
        // created.
        Match o;
        ASSERT_EQ(flow_field_match_create(&o.m, c.id, c.mask, c.low.data(), c.high.data()), FLOW_STATUS_SUCCESS);
        for (const auto &[v, want] : c.values) EXPECT_EQ(flow_field_match(o.m, v.data()), want);
    }
}

TEST_F(Ops, MatchCreateRefusals)
{
    // One holder serves all the refused calls. The check that o.m is still null after them proves
    // that a refusal hands out no object, and it also sets up the last delete, which gets a valid
    // address holding a null pointer.
    Match o;
    const bytes lo = host<uint32_t>(10), hi = host<uint32_t>(9);
    EXPECT_EQ(flow_field_match_create(&o.m, 74, nullptr, lo.data(), hi.data()), FLOW_STATUS_INVALID_ARGS) << "low above high";
    EXPECT_EQ(flow_field_match_create(&o.m, 0, nullptr, lo.data(), nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_field_match_create(nullptr, 74, nullptr, lo.data(), nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_field_match_create(&o.m, 74, nullptr, nullptr, nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_field_match_create(&o.m, 10, nullptr, lo.data(), nullptr), FLOW_STATUS_INVALID_ARGS)
        << "a variable-size field needs its length";
    EXPECT_EQ(o.m, nullptr);
    EXPECT_EQ(flow_field_match(nullptr, lo.data()), 0u);
    EXPECT_EQ(flow_field_match_get_field(nullptr), 0u);
    EXPECT_EQ(flow_field_match_lock(nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_field_match_delete(nullptr), FLOW_STATUS_INVALID_ARGS);
    EXPECT_EQ(flow_field_match_delete(&o.m), FLOW_STATUS_INVALID_ARGS);
}

TEST_F(Ops, MatchReferences)
{
    // The baseline for the leak check: one object more after create, and back to this number after
    // the last delete.
    const uint32_t objects = heap_objects();
    // A plain pointer and not the Match holder, since the test counts the references itself and a
    // holder would release them a second time.
    flow_field_match_st *m = nullptr;
    const bytes v = host<uint16_t>(5);
    ASSERT_EQ(flow_field_match_create(&m, 111, nullptr, v.data(), nullptr), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(heap_objects(), objects + 1) << "one allocation";
    EXPECT_EQ(flow_field_match_lock(m), FLOW_STATUS_SUCCESS);
    // Delete clears the pointer it is given, so it works on a copy. m keeps the address for the
    // comparison and for the match made after the first delete; after the second delete it must
    // not be used.
    flow_field_match_st *held = m;
    EXPECT_EQ(flow_field_match_delete(&held), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(held, m) << "a reference remains";
    EXPECT_EQ(flow_field_match(m, v.data()), 1u);
    EXPECT_EQ(flow_field_match_delete(&held), FLOW_STATUS_SUCCESS);
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(heap_objects(), objects);
}

// ---- Compare --------------------------------------------------------------------

TEST_F(Ops, Sort)
{
    // Only the first word is set, so that word alone decides the order. 0x90000000 would be
    // negative as a signed number and sort below 1.
    auto u32x4 = [](uint32_t w0) {
        bytes v(16, 0);
        memcpy(v.data(), &w0, 4);
        return v;
    };
    const bytes lo6 = u32x4(1), hi6 = u32x4(0x90000000);
    EXPECT_LT(flow_field_sort(100, 0, lo6.data(), hi6.data()), 0) << "unsigned words";
    EXPECT_GT(flow_field_sort(100, 0, hi6.data(), lo6.data()), 0);
    EXPECT_EQ(flow_field_sort(100, 0, hi6.data(), hi6.data()), 0);
    // Values chosen so that a signed comparison would reverse the result, as would ~0 against 1 in
    // the next check. The 4-byte and 8-byte numbers report exactly -1 or 1, whereas 3-byte values
    // and sections can return a byte difference, so callers should rely on the sign.
    EXPECT_EQ(flow_field_sort(74, 0, host<uint32_t>(1).data(), host<uint32_t>(0x80000000).data()), -1);
    EXPECT_EQ(flow_field_sort(158, 0, host<uint64_t>(~0ull).data(), host<uint64_t>(1).data()), 1);
    EXPECT_EQ(flow_field_sort(87, 0, bytes{1, 0, 9}.data(), bytes{1, 0, 5}.data()), 4) << "the byte's difference";
    // The second argument is the number of bytes compared for a section. With 2, the differing
    // third byte is not reached; with 3 it gives 9 - 0 = 9; with 0 any two sections are equal.
    EXPECT_EQ(flow_field_sort(10, 2, bytes{1, 2, 9}.data(), bytes{1, 2, 0}.data()), 0) << "only the length";
    EXPECT_EQ(flow_field_sort(10, 3, bytes{1, 2, 9}.data(), bytes{1, 2, 0}.data()), 9);
    EXPECT_EQ(flow_field_sort(10, 0, bytes{1}.data(), bytes{2}.data()), 0);
    EXPECT_LT(flow_field_sort(137, 3, (const uint8_t *)"abc", (const uint8_t *)"abd"), 0);
    // From here on 0 does not mean equal: it is also the answer for types without an order, for
    // field 0 and for a null value.
    EXPECT_EQ(flow_field_sort(125, 0, bytes{9}.data(), bytes{1}.data()), 0) << "bit sets have no order";
    EXPECT_EQ(flow_field_sort(176, 0, bytes{9}.data(), bytes{1}.data()), 0) << "nor hexadecimal values";
    EXPECT_EQ(flow_field_sort(0, 0, bytes{9}.data(), bytes{1}.data()), 0);
    EXPECT_EQ(flow_field_sort(74, 0, nullptr, bytes{1, 2, 3, 4}.data()), 0);
}

// ---- Display --------------------------------------------------------------------

// The text of 'value' for field 'id' in a buffer of 'length' bytes and
// the display's result. The value lies in a block of exactly its size.
struct shown {
    std::string text;
    // For a text on one line this is the full length with its terminator, even when the buffer or
    // width cut the text: "12345" cut to "12" still gives 6. It is 0 when nothing can be shown.
    uint32_t result;
};
shown show(uint32_t id, const bytes &value, uint32_t width = 80, uint32_t length = 128)
{
    // A heap block without spare room, unlike a vector's storage, puts any read past the value
    // outside the allocation, where a memory checker can see it.
    std::unique_ptr<uint8_t[]> v(new uint8_t[value.size() == 0 ? 1 : value.size()]);
    if (!value.empty()) memcpy(v.get(), value.data(), value.size());
    // The filler makes a missing terminator visible: with no NUL written, the whole buffer of '#'
    // signs comes back as the text. The text is taken up to the first NUL, so a section broken
    // into several lines would show just its first.
    std::string buf(length, '#');
    const uint32_t r = flow_field_value_to_string(id, buf.data(), length, width, v.get(), (uint32_t)value.size());
    const size_t nul = buf.find('\0');
    return {nul == std::string::npos ? buf : buf.substr(0, nul), r};
}

TEST_F(Ops, DisplayTexts)
{
    struct Case {
        uint32_t id;
        bytes value;
        const char *text;
    };
    // Field 48 packs two parts into a byte. The top two bits pick Unknown, Forward, Drop or
    // Consume and the low six a reason: 0x8F is binary 10 001111, Drop with reason 15, while
    // reason 16 in 0x90 is not recognised. Reason 0 adds no suffix, and Unknown shows none even
    // for 0x3F. Field 38 is shown times 8, so 3 reads "24". A string ends at its first NUL or at
    // its size, whichever comes first.
    const Case cases[] = {
        {176, {0, 0, 0, 1, 0, 0, 0, 2}, "0x0000000100000002"},
        {148, {0xAB}, "0xAB"},
        {147, {0x0A, 0xBC}, "0x0ABC"},
        {80, {0xDE, 0xAD, 0xBE, 0xEF}, "0xDEADBEEF"},
        {48, {0x80}, "Drop"},
        {48, {0x91}, "Drop: Unrecognised info"},
        {48, {0x00}, "Unknown"},
        {48, {0x3F}, "Unknown"},
        {48, {0x40}, "Forward"},
        {48, {0x42}, "Forward: not fragmented"},
        {48, {0x43}, "Forward: Unrecognised info"},
        {48, {0x8F}, "Drop: Hardware"},
        {48, {0x90}, "Drop: Unrecognised info"},
        {48, {0xC3}, "Consume: Local destination"},
        {48, {0xC4}, "Consume: Unrecognised info"},
        {156, {0, 0, 1, 0}, "256"},
        {158, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "18446744073709551615"},
        {87, {1, 0, 0}, "65536"},
        {38, {0, 3}, "24"},
        {76, {24}, "/24"},
        {139, {0}, "Input"},
        {139, {1}, "Output"},
        {139, {2}, "Invalid"},
        {49, {0}, "No"},
        {49, {7}, "Yes"},
        {137, {'e', 't', 'h', '0', 0, 'x'}, "eth0"},
        {137, {'e', 't', 'h', '0'}, "eth0"},
        {131, {0x01, 0x02}, "258"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const shown s = show(c.id, c.value);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.result, strlen(c.text) + 1);
    }
}

// Addresses as Python's ipaddress module prints them (IPv6 in the mixed
// form with the last 32 bits dotted, which ipaddress reads back as the same
// address) and MACs as a plain formatter prints them.
std::string hex_of(const bytes &b)
{
    std::string h;
    // Two digits and the terminator snprintf adds.
    char x[3];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02x", c);
        h += x;
    }
    return h;
}

TEST_F(Ops, AddressesAsPythonPrintsThem)
{
    // Probes for the interpreter and the module first, so a machine without them skips the test
    // instead of failing on empty output.
    if (system("/usr/bin/python3 -c 'import ipaddress' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed under /usr/bin/python3";
    const std::pair<uint32_t, bytes> values[] = {
        {74, {192, 168, 1, 20}},
        {77, {0, 0, 0, 0}},
        {50, {255, 255, 255, 255}},
        {151, {10, 0, 200, 7}},
        {100, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {103, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 33}},
        {52, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x50, 0x56, 0xff, 0xfe, 0xaa, 0x00, 0x01}},
        {53, bytes(16, 0xff)},
        {20, {0x00, 0x50, 0x56, 0xaa, 0x0b, 0xcd}},
        {21, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {23, {0x01, 0x00, 0x5e, 0x7f, 0x00, 0x01}},
    };
    // The script takes the values as hex arguments and picks the format by length. Six bytes
    // become three dotted groups, 00 50 56 aa 0b cd giving 0050.56AA.0BCD; sixteen become six full
    // upper-case groups followed by the last four bytes dotted. If the mixed form does not read
    // back as the same address, the assert ends the script early and its lines run short.
    std::string cmd =
        "/usr/bin/python3 -c \"import ipaddress,sys\n"
        "for a in sys.argv[1:]:\n"
        "  b=bytes.fromhex(a)\n"
        "  if len(b)==4: print(ipaddress.IPv4Address(b))\n"
        "  elif len(b)==6: print('.'.join(b[i:i+2].hex().upper() for i in (0,2,4)))\n"
        "  else:\n"
        "    t=':'.join(ipaddress.IPv6Address(b).exploded.upper().split(':')[:6])+':'+str(ipaddress.IPv4Address(b[12:]))\n"
        "    assert ipaddress.IPv6Address(t)==ipaddress.IPv6Address(b)\n"
        "    print(t)\n\"";
    // Hex digits need no shell quoting, and the order of the arguments fixes the order of the
    // output lines.
    for (const auto &[id, v] : values) cmd += " " + hex_of(v);
    std::vector<std::string> want;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[128];
        while (fgets(line, sizeof line, p) != nullptr) want.emplace_back(line, strcspn(line, "\n"));
        pclose(p);
    }
    // Must hold before the loop, which pairs line i with value i. A failed popen or a script that
    // stopped early ends here.
    ASSERT_EQ(want.size(), sizeof values / sizeof values[0]);
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(want[i]);
        const shown s = show(values[i].first, values[i].second);
        EXPECT_EQ(s.text, want[i]);
        // The column width reported for a field has to hold its longest text, or tables would cut
        // addresses.
        EXPECT_LE(s.text.size(), flow_field_get_display_width(values[i].first, (uint32_t)values[i].second.size()));
    }
}

TEST_F(Ops, DisplayCutsToTheWidthAndTheBuffer)
{
    // 0x3039 is 12345. Width 2 keeps two characters, and the 3-byte buffer in the next call also
    // leaves two, since one byte goes to the terminator.
    shown s = show(156, {0, 0, 0x30, 0x39}, 2);
    EXPECT_EQ(s.text, "12");
    EXPECT_EQ(s.result, 6u) << "the whole text's length";
    s = show(156, {0, 0, 0x30, 0x39}, 80, 3);
    EXPECT_EQ(s.text, "12");
    // The full text is "Drop: Policing"-like in length at 14 characters, which with the terminator
    // makes the 15 returned although four are shown.
    s = show(48, {0x81}, 4);
    EXPECT_EQ(s.text, "Drop");
    EXPECT_EQ(s.result, 15u);
    s = show(137, {'a', 'b', 'c', 'd', 'e'}, 3);
    EXPECT_EQ(s.text, "abc");
    EXPECT_EQ(s.result, 6u);
}

TEST_F(Ops, SectionBreaksIntoLines)
{
    bytes v;
    for (uint8_t i = 0; i < 12; i++) v.push_back(i);
    std::string buf(64, '#');
    // Two words take 10 + 1 + 10 = 21 characters and fit the width of 23; a third would need 32,
    // so it starts a new line. Lines are separated by a NUL, and the result counts them all: 22 +
    // 11 = 33.
    const uint32_t r = flow_field_value_to_string(10, buf.data(), 64, 23, v.data(), 12);
    // The explicit length keeps the NULs inside the expected text. The literal is split after the
    // first \0 because the 0 that follows would otherwise be read as part of the octal escape.
    EXPECT_EQ(buf.substr(0, r), std::string("0x00010203 0x04050607\0" "0x08090A0B\0", 33));
    EXPECT_EQ(r, 33u);
    // A wide column keeps one line; a short buffer stops at a whole byte.
    buf.assign(64, '#');
    // Also 33, because the space that joins the last word takes the place of the NUL that broke
    // the line.
    EXPECT_EQ(flow_field_value_to_string(10, buf.data(), 64, 80, v.data(), 12), 33u);
    EXPECT_EQ(buf.substr(0, 33), std::string("0x00010203 0x04050607 0x08090A0B\0", 33));
    buf.assign(64, '#');
    // Here the result is what was written, not the full length: eight characters and the
    // terminator fill the 9 bytes.
    EXPECT_EQ(flow_field_value_to_string(10, buf.data(), 9, 80, v.data(), 12), 9u);
    EXPECT_EQ(buf.substr(0, 9), std::string("0x000102\0", 9));
    EXPECT_EQ(buf[9], '#') << "nothing past the buffer";
}

TEST_F(Ops, NothingShownOfNothing)
{
    // The '#' must survive all the calls below, which shows that a refused display does not even
    // write an empty string.
    char buf[16] = "#";
    const uint8_t v[8] = {1};
    EXPECT_EQ(flow_field_value_to_string(0, buf, 16, 10, v, 4), 0u);
    EXPECT_EQ(flow_field_value_to_string(74, nullptr, 16, 10, v, 4), 0u);
    EXPECT_EQ(flow_field_value_to_string(74, buf, 0, 10, v, 4), 0u);
    EXPECT_EQ(flow_field_value_to_string(74, buf, 16, 10, nullptr, 4), 0u);
    EXPECT_EQ(flow_field_value_to_string(74, buf, 16, 10, v, 0), 0u);
    EXPECT_EQ(flow_field_value_to_string(176, buf, 16, 10, v, 3), 0u) << "a hexadecimal value of 3 bytes";
    EXPECT_EQ(buf[0], '#');
}

// The interface fields whose size is not the 4 bytes of an index read only
// what they hold (each value sits in a block of exactly its size).
TEST_F(Ops, InterfaceFieldsReadOnlyTheirValue)
{
    EXPECT_EQ(show(131, {0, 7}).text, "7");
    EXPECT_EQ(show(132, {0xFF, 0xFF}).text, "65535");
    // Field 130 needs a full 4-byte index, so 1 or 3 bytes show nothing, while fields 131 and 132
    // print a 2-byte value as a number.
    EXPECT_EQ(show(130, {0x1A}).result, 0u);
    EXPECT_EQ(show(130, {0, 0, 0}).result, 0u);
    if_index_t eth = 0;
    ASSERT_EQ(if_index_phy_ethernet_init(&eth, 3, 5, 0), 0);
    // The display reads the index high byte first, so it is taken apart by shifts, which give the
    // same bytes on any machine.
    const bytes be = {(uint8_t)(eth >> 24), (uint8_t)(eth >> 16), (uint8_t)(eth >> 8), (uint8_t)eth};
    char name[32];
    // The expected name comes from the interface library itself. The test therefore checks that
    // the index is decoded and passed on correctly, not how names are spelled.
    snprintf_if_index_short(name, sizeof name, eth);
    EXPECT_EQ(show(130, be).text, name);
    EXPECT_EQ(show(133, be).text, name);
    EXPECT_EQ(show(133, {0, 0, 0, 0}).result, 0u) << "an index without a type";
}

TEST_F(Ops, LocalVirtualPortsByTheirGlobalIndex)
{
    if_index_t lveth = 0, veth = 0;
    ASSERT_EQ(if_index_lveth_init(&lveth, 3, 4, 0), 0);
    ASSERT_EQ(if_index_veth_init(&veth, 42, 0), 0);
    const bytes be = {(uint8_t)(lveth >> 24), (uint8_t)(lveth >> 16), (uint8_t)(lveth >> 8), (uint8_t)lveth};
    netflow_test::lveth_standin = {lveth, veth, false};
    char want[32];
    snprintf(want, sizeof want, "IFIX%d", (int)lveth);
    EXPECT_EQ(show(134, be).text, want);
    netflow_test::lveth_standin.acked = true;
    snprintf_if_index_short(want, sizeof want, veth);
    EXPECT_EQ(show(134, be).text, want);
    netflow_test::lveth_standin = {};
}

TEST_F(Ops, WidthsJustificationAndAlignment)
{
    // Rows give field, size and width. Numbers get room for their largest value: 10 digits for 4
    // bytes, 20 for 8, and 6 for field 38, whose 65535 * 8 is 524280. Fixed words get their
    // longest, such as 7 for "Invalid". Field 156 with 5 or 9 bytes has no column.
    const std::tuple<uint32_t, uint32_t, uint32_t> widths[] = {
        {80, 6, 17},  {87, 3, 8},   {156, 4, 10}, {158, 8, 20}, {38, 2, 6},   {176, 8, 19}, {148, 1, 4},
        {10, 12, 32}, {10, 1, 4},   {20, 6, 14},  {76, 1, 4},   {74, 4, 15},  {100, 16, 75}, {48, 1, 40},
        {133, 4, 20}, {139, 1, 7},  {49, 1, 3},   {137, 9, 9},  {174, 4, 10}, {156, 5, 0},  {156, 9, 0},
        // A hexadecimal, bit-set or section value of no bytes has no column.
        {176, 0, 0},  {80, 0, 0},   {10, 0, 0},   {0, 4, 0},
    };
    for (auto [id, size, w] : widths) EXPECT_EQ(flow_field_get_display_width(id, size), w) << id << " size " << size;

    // "-" is the printf flag for left justification. Other known fields give an empty string,
    // which can go into a format unchanged, but field 0 gives null and has to be checked first.
    for (uint32_t id : {156u, 38u, 76u, 174u, 175u, 2u}) EXPECT_STREQ(flow_field_get_display_justification(id), "-") << id;
    for (uint32_t id : {74u, 20u, 125u, 10u, 48u, 137u}) EXPECT_STREQ(flow_field_get_display_justification(id), "") << id;
    EXPECT_EQ(flow_field_get_display_justification(0), nullptr);

    // Rows give field, size and alignment. For the section field the size decides: 12 is divisible
    // by 4 but not 8 and gives 4, 24 gives 8, and 0 gives 1. Fixed-size fields ignore the size
    // passed, as field 2 does with 99.
    const std::tuple<uint32_t, uint32_t, uint32_t> aligns[] = {
        {20, 0, 2}, {10, 12, 4}, {10, 0, 1}, {10, 1, 1}, {10, 24, 8}, {158, 0, 8},
        {74, 0, 4}, {5, 0, 1},   {87, 0, 1}, {2, 99, 2}, {177, 4, 0},
    };
    for (auto [id, size, a] : aligns) EXPECT_EQ(flow_field_get_alignment(id, size), a) << id << " size " << size;
}

}  // namespace
