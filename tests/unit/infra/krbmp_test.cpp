#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitset.h"
#include "krbmp_template.h"
#include "krheap.h"
#include "krmempool.h"

namespace {

// A bitset of any byte size at an address of our choosing: 'offset' bytes
// past a 4-aligned start.
class AnyBitset {
public:
    AnyBitset(uint32_t size, uint32_t offset = 0) : store_((size + 4 + offset + 3) / 4 + 1, 0)
    {
        b_ = reinterpret_cast<bitset_t *>(reinterpret_cast<uint8_t *>(store_.data()) + offset);
        b_->size = size;
    }
    bitset_t *operator->() { return b_; }
    operator bitset_t *() { return b_; }

private:
    std::vector<uint32_t> store_;
    bitset_t *b_;
};

bitset_t *bs(bmp4096_t *b) { return reinterpret_cast<bitset_t *>(b); }

std::vector<int> set_bits(const bitset_t *b)
{
    std::vector<int> out;
    for (int n = 0; n < (int)(b->size * 8); n++)
        if (b->bits[n / 8] & (0x80 >> (n % 8))) out.push_back(n);
    return out;
}

TEST(Bitset, BitOrderAndByteArrays)
{
    bmp4096_t v;
    bmp4096_init(&v);
    bitset_set_bit(bs(&v), 0);
    bitset_set_bit(bs(&v), 9);
    EXPECT_EQ(v.bits[0], 0x80);
    EXPECT_EQ(v.bits[1], 0x40);
    EXPECT_EQ(bitset_is_bit_set(bs(&v), 9), 1);
    EXPECT_EQ(bitset_is_bit_set(bs(&v), 8), 0);

    uint8_t arr[4];
    memset(arr, 0xEE, sizeof arr);
    bitset_to_bitarray(bs(&v), arr, sizeof arr);
    EXPECT_EQ(arr[0], 0x01);
    EXPECT_EQ(arr[1], 0x02);
    EXPECT_EQ(arr[2], 0x00);

    // Shorter than the array: the rest of the array is cleared.
    bmp32_t small;
    bmp32_init(&small);
    bitset_set_bit(reinterpret_cast<bitset_t *>(&small), 31);
    uint8_t wide[6];
    memset(wide, 0xEE, sizeof wide);
    bitset_to_bitarray(reinterpret_cast<bitset_t *>(&small), wide, sizeof wide);
    EXPECT_EQ(std::vector<uint8_t>(wide, wide + 6), (std::vector<uint8_t>{0, 0, 0, 0x80, 0, 0}));

    const uint8_t in[2] = {0x01, 0x81};
    bitset_fill(bs(&v));
    bitset_from_bitarray(bs(&v), in, sizeof in);
    EXPECT_EQ(set_bits(bs(&v)), (std::vector<int>{0, 8, 15}));
}

TEST(Bitset, OutOfRangeBitsChangeNothing)
{
    bmp4096_t v;
    bmp4096_init(&v);
    bitset_set_bit(bs(&v), 4096);
    bitset_set_bit(bs(&v), -1);
    bitset_fill(bs(&v));
    bitset_clear_bit(bs(&v), 4096);
    EXPECT_EQ(bitset_bitcount(bs(&v)), 4096u);
    EXPECT_EQ(bitset_is_bit_set(bs(&v), 4096), 0);
    EXPECT_EQ(bitset_is_bit_set(bs(&v), 4095), 1);
    EXPECT_EQ(bitset_is_bit_set(nullptr, 0), 0);
    EXPECT_EQ(bitset_size(bs(&v)), 516u);
    EXPECT_EQ(bitset_size(nullptr), 0u);
}

TEST(Bitset, Ranges)
{
    struct Case {
        const char *name;
        int start, len;
        std::vector<int> bits;   // set afterwards, all others clear
    };
    const Case cases[] = {
        {"inside bytes", 5, 10, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"one bit", 7, 1, {7}},
        {"whole byte", 8, 8, {8, 9, 10, 11, 12, 13, 14, 15}},
        {"to the end", 28, 4, {28, 29, 30, 31}},
        {"empty", 3, 0, {}},
        {"negative length", 3, -2, {}},
        {"past the end", 30, 3, {}},
        {"negative start", -1, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AnyBitset b(4);
        bitset_set_range(b, c.start, c.len);
        EXPECT_EQ(set_bits(b), c.bits);
        // Clearing the same range from full leaves exactly the complement.
        bitset_fill(b);
        bitset_clear_range(b, c.start, c.len);
        EXPECT_EQ(bitset_bitcount(b), 32u - c.bits.size());
    }
}

TEST(Bitset, SetOperations)
{
    AnyBitset a(4), b(4), mask(4), wide(8);
    bitset_set_range(a, 0, 8);
    bitset_set_range(b, 4, 8);
    bitset_set_range(wide, 0, 64);

    AnyBitset u(4);
    bitset_copy(u, a);
    bitset_union(u, b);
    EXPECT_EQ(set_bits(u), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    bitset_copy(u, a);
    bitset_intersection(u, b);
    EXPECT_EQ(set_bits(u), (std::vector<int>{4, 5, 6, 7}));
    bitset_copy(u, a);
    bitset_subtract(u, b);
    EXPECT_EQ(set_bits(u), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(bitset_subset(u, a), 1);
    EXPECT_EQ(bitset_subset(a, u), 0);
    EXPECT_EQ(bitset_equal(u, a), 0);
    bitset_copy(u, a);
    EXPECT_EQ(bitset_equal(u, a), 1);

    // maskcopy takes b's bits where the mask is set.
    bitset_set_range(mask, 0, 6);
    bitset_maskcopy(u, b, mask);
    EXPECT_EQ(set_bits(u), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(bitset_maskequal(u, b, mask), 1);
    EXPECT_EQ(bitset_maskequal(u, a, mask), 0);

    // Operands of different sizes: reported, neither changed.
    bitset_copy(u, a);
    bitset_union(u, wide);
    bitset_union(wide, u);
    EXPECT_EQ(set_bits(u), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(bitset_bitcount(wide), 64u);
    bitset_copy(u, wide);
    EXPECT_EQ(bitset_bitcount(u), 8u);
    bitset_maskcopy(u, b, wide);
    EXPECT_EQ(bitset_bitcount(u), 8u);
    EXPECT_EQ(bitset_equal(u, wide), 0);
    bitset_union(u, nullptr);
    EXPECT_EQ(bitset_bitcount(u), 8u);

    // A subset against a shorter set never reads past it.
    AnyBitset empty(0);
    EXPECT_EQ(bitset_subset(empty, a), 1);
    EXPECT_EQ(bitset_subset(a, wide), 1);
    EXPECT_EQ(bitset_subset(wide, a), 0);
    bitset_clear(wide);
    bitset_set_bit(wide, 3);
    EXPECT_EQ(bitset_subset(wide, a), 1);
}

TEST(Bitset, SearchesOnAVlanSet)
{
    bmp4096_t v;
    bmp4096_init(&v);
    bitset_t *b = bs(&v);
    bitset_set_bit(b, 1);
    bitset_set_bit(b, 4094);
    struct Case {
        const char *name;
        int got, want;
    };
    const Case cases[] = {
        {"first", bitset_first_bit(b), 1},
        {"next after 1", bitset_next_bit(b, 1), 4094},
        {"next after 4094", bitset_next_bit(b, 4094), -1},
        {"next after 4095", bitset_next_bit(b, 4095), -1},
        {"find from 1", bitset_find_bit(b, 1), 1},
        {"find from 2", bitset_find_bit(b, 2), 4094},
        {"prev from 4093", bitset_find_prev_bit(b, 4093), 1},
        {"prev from 4095", bitset_find_prev_bit(b, 4095), 4094},
        {"prev from 0", bitset_find_prev_bit(b, 0), -1},
        {"prev past the end", bitset_find_prev_bit(b, 4096), -1},
        {"find from -1", bitset_find_bit(b, -1), -1},
        {"first free", bitset_first_free_bit(b), 0},
        {"free from 1", bitset_find_free_bit(b, 1), 2},
        {"next free after 4093", bitset_next_free_bit(b, 4093), 4095},
        {"nth 0", bitset_nth_bit(b, 0), 1},
        {"nth 1", bitset_nth_bit(b, 1), 4094},
        {"nth 2", bitset_nth_bit(b, 2), -1},
        {"nth -1", bitset_nth_bit(b, -1), -1},
        {"nth free 1", bitset_nth_free_bit(b, 1), 2},
        {"nth free 4093", bitset_nth_free_bit(b, 4093), 4095},
        {"bitcount", (int)bitset_bitcount(b), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    bitset_fill(b);
    EXPECT_EQ(bitset_first_free_bit(b), -1);
    EXPECT_EQ(bitset_find_prev_bit(b, 37), 37);
    EXPECT_EQ(bitset_nth_bit(b, 4095), 4095);
}

// Every bit position of a word boundary, both ways.
TEST(Bitset, SearchesAcrossWordBoundaries)
{
    for (int n : {0, 30, 31, 32, 33, 63, 64, 95}) {
        SCOPED_TRACE(n);
        AnyBitset b(12);
        bitset_set_bit(b, n);
        EXPECT_EQ(bitset_first_bit(b), n);
        EXPECT_EQ(bitset_find_bit(b, n), n);
        EXPECT_EQ(bitset_next_bit(b, n), -1);
        EXPECT_EQ(bitset_find_prev_bit(b, 95), n);
        EXPECT_EQ(bitset_find_prev_bit(b, n), n);
        EXPECT_EQ(n == 0 ? -1 : bitset_find_prev_bit(b, n - 1), -1);
        bitset_fill(b);
        bitset_clear_bit(b, n);
        EXPECT_EQ(bitset_first_free_bit(b), n);
        EXPECT_EQ(bitset_next_free_bit(b, n), -1);
        EXPECT_EQ(bitset_nth_free_bit(b, 0), n);
    }
}

TEST(Bitset, SearchesNeedAlignedWholeWords)
{
    struct Case {
        const char *name;
        uint32_t size, offset;
        int bit;       // set before searching
        int first;     // bitset_first_bit
        int prev;      // bitset_find_prev_bit from the last bit
    };
    const Case cases[] = {
        {"aligned, 4 bytes", 4, 0, 5, 5, 5},
        {"unaligned by 2", 8, 2, 5, -1, -1},
        {"unaligned by 1", 8, 1, 40, -1, -1},
        {"5 bytes, bit in the last byte", 5, 0, 35, -1, -1},
        {"5 bytes, bit in the word", 5, 0, 3, 3, 3},
        {"2 bytes", 2, 0, 3, -1, -1},
        {"empty", 0, 0, -1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AnyBitset b(c.size, c.offset);
        if (c.bit >= 0) bitset_set_bit(b, c.bit);
        EXPECT_EQ(bitset_first_bit(b), c.first);
        EXPECT_EQ(bitset_nth_bit(b, 0), c.first);
        if (c.size > 0) {
            EXPECT_EQ(bitset_find_prev_bit(b, (int)c.size * 8 - 1), c.prev);
        }
        if (c.bit >= 0) {
            EXPECT_EQ(bitset_is_bit_set(b, c.bit), 1);
        }
    }
}

TEST(Bitset, RangeWalks)
{
    bmp4096_t v;
    bmp4096_init(&v);
    bitset_t *b = bs(&v);
    bitset_set_range(b, 3, 3);
    bitset_set_bit(b, 9);
    bitset_set_range(b, 4090, 6);

    std::vector<std::pair<int, int>> runs;
    bitset_range_t r = BITSET_RANGE_START;
    while (bitset_next_range(b, &r) == 0) runs.emplace_back(r.lower, r.upper);
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{3, 5}, {9, 9}, {4090, 4095}}));

    runs.clear();
    r = BITSET_RANGE_START;
    while (bitset_next_free_range(b, &r) == 0) runs.emplace_back(r.lower, r.upper);
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{0, 2}, {6, 8}, {10, 4089}}));

    // A run ending at bit 4094 leaves one clear bit: the walk ends there.
    bitset_clear_bit(b, 4095);
    r = {4090, 4094};
    EXPECT_EQ(bitset_next_range(b, &r), -1);

    bitset_clear(b);
    r = BITSET_RANGE_START;
    EXPECT_EQ(bitset_next_range(b, &r), -1);
}

TEST(Bitset, IsRangeFree)
{
    AnyBitset b(4);
    bitset_set_bit(b, 10);
    struct Case {
        const char *name;
        bitset_range_t r;
        int want;
    };
    const Case cases[] = {
        {"holds the set bit at its start", {10, 20}, 0},
        {"ends on the set bit", {0, 10}, 0},
        {"just before", {0, 9}, 1},
        {"just after", {11, 31}, 1},
        {"whole bytes after", {16, 31}, 1},
        {"one bit", {10, 10}, 0},
        {"reversed", {20, 10}, 0},
        {"past the end", {11, 32}, 0},
        {"negative", {-1, 5}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bitset_is_range_free(b, &c.r), c.want);
    }
    const bitset_range_t r = {0, 1};
    EXPECT_EQ(bitset_is_range_free(nullptr, &r), 0);
}

void bits_of(const std::vector<int> &bits, bmp4096_t *v)
{
    bmp4096_init(v);
    for (int n : bits) bitset_set_bit(bs(v), n);
}

TEST(Bitset, SplitListing)
{
    struct Case {
        const char *name;
        std::vector<int> bits;
        size_t size;
        std::vector<std::string> pieces;   // one per call, done after the last
    };
    const Case cases[] = {
        {"a run in one piece", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, {"0-9"}},
        {"split after two items", {1, 3, 5}, 4, {"1,3", "5"}},
        {"empty set", {}, 4, {""}},
        {"runs and singles", {1, 2, 3, 5, 7, 8}, 64, {"1-3,5,7-8"}},
        {"exactly filling the buffer", {1, 3}, 4, {"1,3"}},
        {"an item as long as the space left", {1, 3}, 3, {"1", "3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bmp4096_t v;
        bits_of(c.bits, &v);
        int done = -1;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            char buf[80];
            memset(buf, 'X', sizeof buf);
            const int n = bitset_snprintf(buf, c.size, bs(&v), i == 0, &done);
            EXPECT_EQ(std::string(buf), c.pieces[i]);
            EXPECT_EQ(n, (int)c.pieces[i].size());
            EXPECT_EQ(done, i + 1 == c.pieces.size() ? 1 : 0);
            EXPECT_EQ(buf[c.size], 'X');
        }
    }
}

TEST(Bitset, SplitListingNeverSplitsAnItem)
{
    bmp4096_t v;
    bits_of({1, 4094, 4095}, &v);
    int done = -1;
    char buf[8];
    EXPECT_EQ(bitset_snprintf(buf, 7, bs(&v), 1, &done), 1);   // ",4094-4095" needs 10
    EXPECT_STREQ(buf, "1");
    EXPECT_EQ(done, 0);
    EXPECT_EQ(bitset_snprintf(buf, 8, bs(&v), 0, &done), 0);   // "4094-4095" needs 9
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(done, 0);
    char big[16];
    EXPECT_EQ(bitset_snprintf(big, sizeof big, bs(&v), 0, &done), 9);
    EXPECT_STREQ(big, "4094-4095");
    EXPECT_EQ(done, 1);
    // A new listing starts over.
    EXPECT_EQ(bitset_snprintf(big, sizeof big, bs(&v), 1, &done), 11);
    EXPECT_STREQ(big, "1,4094-4095");
}

TEST(Bitset, WholeListing)
{
    bmp4096_t v;
    bits_of({0, 2, 3, 4, 100, 4095}, &v);
    char buf[64];
    EXPECT_EQ(bitset_sprintf(buf, bs(&v)), 14);
    EXPECT_STREQ(buf, "0,2-4,100,4095");
    bmp4096_init(&v);
    EXPECT_EQ(bitset_sprintf(buf, bs(&v)), 0);
    EXPECT_STREQ(buf, "");
}

TEST(FixedBitmap, InitAndSizes)
{
    bmp4096_t v;
    memset(&v, 0xFF, sizeof v);
    EXPECT_EQ(bmp4096_init(&v), &v);
    EXPECT_EQ(v.size, 512u);
    EXPECT_EQ(bmp4096_bitcount(&v), 0u);
    EXPECT_EQ(bmp4096_init(nullptr), nullptr);
    bmp32_t a;
    bmp64_t b;
    bmp128_t c;
    EXPECT_EQ(bmp32_init(&a)->size, 4u);
    EXPECT_EQ(bmp64_init(&b)->size, 8u);
    EXPECT_EQ(bmp128_init(&c)->size, 16u);
    EXPECT_EQ(bmp128_size(&c), 20u);
    EXPECT_EQ(sizeof(vlan_bitset_t), 516u);
}

TEST(FixedBitmap, WrappersWorkOnTheObjectsOwnSizeWord)
{
    bmp4096_t v;
    bmp4096_init(&v);
    v.size = 4;   // damaged size word: only 32 bits may be touched
    bmp4096_set_bit(&v, 100);
    bmp4096_set_bit(&v, 5);
    bmp4096_set_range(&v, 30, 10);
    bmp4096_fill(&v);
    EXPECT_EQ(v.bits[0], 0xFF);
    EXPECT_EQ(v.bits[3], 0xFF);
    for (size_t i = 4; i < sizeof v.bits; i++) ASSERT_EQ(v.bits[i], 0) << i;
    EXPECT_EQ(bmp4096_bitcount(&v), 32u);
}

TEST(FixedBitmap, WrappersGiveTheBitsetResults)
{
    bmp4096_t a, b;
    bmp4096_init(&a);
    bmp4096_init(&b);
    bmp4096_set_bit(&a, 10);
    bmp4096_set_bit(&a, 4000);
    bmp4096_set_bit(&b, 4000);
    EXPECT_EQ(bmp4096_first_bit(&a), 10);
    EXPECT_EQ(bmp4096_next_bit(&a, 10), 4000);
    EXPECT_EQ(bmp4096_is_bit_set(&a, 4000), 1);
    EXPECT_EQ(bmp4096_subset(&b, &a), 1);
    bmp4096_subtract(&a, &b);
    EXPECT_EQ(bmp4096_bitcount(&a), 1u);
    bmp4096_copy(&b, &a);
    EXPECT_EQ(bmp4096_equal(&a, &b), 1);
    char buf[16];
    int done = 0;
    EXPECT_EQ(bmp4096_snprintf(buf, sizeof buf, &a, 1, &done), 2);
    EXPECT_STREQ(buf, "10");
    EXPECT_EQ(done, 1);

    bmp32_t s;
    bmp32_init(&s);
    bmp32_set_bit(&s, 31);
    bmp32_set_bit(&s, 32);
    EXPECT_EQ(bmp32_first_bit(&s), 31);
    EXPECT_EQ(bmp32_find_prev_bit(&s, 31), 31);
}

TEST(VlanBitsetPool, HandsOutClearedSetsAndTakesBackOnlyItsOwn)
{
    ASSERT_EQ(kr_heap_init(), 0);
    ASSERT_EQ(kr_mempool_init(), 0);
    ASSERT_EQ(kr_vlan_bm_init(), 0);
    kr_mempool_t *pool = kr_mempool_find("vlan-bm");
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->max, 16u);
    EXPECT_GE(pool->object_size, 516u);

    bitset_t *b = kr_vlan_bm_alloc();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, KR_VLAN_BM_SIZE);
    EXPECT_EQ(bitset_bitcount(b), 0u);
    bitset_fill(b);
    kr_vlan_bm_free(b);

    // Objects are reused oldest first: take them all to get the filled one back.
    std::vector<bitset_t *> all;
    while (bitset_t *x = kr_vlan_bm_alloc()) all.push_back(x);
    EXPECT_GE(all.size(), 16u);
    for (bitset_t *x : all) EXPECT_EQ(bitset_bitcount(x), 0u);

    const uint32_t avail = pool->avail_objects;
    all[0]->size = 4;   // not a VLAN bitset: refused
    kr_vlan_bm_free(all[0]);
    kr_vlan_bm_free(nullptr);
    EXPECT_EQ(pool->avail_objects, avail);
    all[0]->size = KR_VLAN_BM_SIZE;
    for (bitset_t *x : all) kr_vlan_bm_free(x);
    EXPECT_EQ(pool->avail_objects, pool->total_objects);

    kr_vlan_bm_exit();
    EXPECT_EQ(kr_vlan_bm_alloc(), nullptr);
    EXPECT_EQ(kr_mempool_exit(), 0);
    kr_heap_exit(1);
}

}  // namespace
