// Fixed bitmaps: bitsets whose size is known at compile time (bmp32_t,
// bmp64_t, bmp128_t, bmp4096_t). A fixed bitmap is a bitset and may be passed
// to any bitset operation. The bmpN_ wrappers also check, on every access,
// that each operand's size word is the one its type promises; a mismatch is
// reported and the bitset operation then runs on the object's own size word,
// so its range checks still keep it inside the array that word describes.
#pragma once

#include <cstdint>
#include <cstring>

#include "bitset.h"
#include "kr_platform.h"

#define BITBYTES(bits) ((bits) / 8)

template <uint32_t BITSIZE>
struct kr_bmp_t {
    uint32_t size;   // BITBYTES(BITSIZE) once initialised
    uint8_t bits[BITBYTES(BITSIZE)];
};

// Sets the size word and clears the bits. Returns b (null: reported, null).
template <uint32_t BITSIZE>
inline kr_bmp_t<BITSIZE> *kr_bmp_init(kr_bmp_t<BITSIZE> *b)
{
    if (KR_ASSERT_FAILS(b)) return nullptr;
    b->size = BITBYTES(BITSIZE);
    memset(b->bits, 0, sizeof b->bits);
    return b;
}

template <uint32_t BITSIZE>
inline bitset_t *kr_bmp_one(kr_bmp_t<BITSIZE> *b)
{
    if (b != nullptr) (void)KR_ASSERT_FAILS(b->size == BITBYTES(BITSIZE));
    return reinterpret_cast<bitset_t *>(b);
}

template <uint32_t BITSIZE>
inline const bitset_t *kr_bmp_one(const kr_bmp_t<BITSIZE> *b)
{
    if (b != nullptr) (void)KR_ASSERT_FAILS(b->size == BITBYTES(BITSIZE));
    return reinterpret_cast<const bitset_t *>(b);
}

template <uint32_t BITSIZE>
inline void kr_bmp_two(const kr_bmp_t<BITSIZE> *b, const kr_bmp_t<BITSIZE> *b1)
{
    if (b != nullptr && b1 != nullptr)
        (void)KR_ASSERT_FAILS(b->size == BITBYTES(BITSIZE) && b1->size == BITBYTES(BITSIZE));
}

template <uint32_t BITSIZE>
inline void kr_bmp_three(const kr_bmp_t<BITSIZE> *b, const kr_bmp_t<BITSIZE> *b1, const kr_bmp_t<BITSIZE> *mask)
{
    kr_bmp_two(b, b1);
    if (mask != nullptr) (void)KR_ASSERT_FAILS(mask->size == BITBYTES(BITSIZE));
}

template <uint32_t BITSIZE>
inline void kr_bmp_copy(kr_bmp_t<BITSIZE> *dst, const kr_bmp_t<BITSIZE> *src)
{
    if (dst != nullptr && src != nullptr)
        (void)KR_ASSERT_FAILS((dst->size == BITBYTES(BITSIZE)) && (src->size == BITBYTES(BITSIZE)));
    bitset_copy(reinterpret_cast<bitset_t *>(dst), reinterpret_cast<const bitset_t *>(src));
}

#define KR_BMP_BS(p) reinterpret_cast<bitset_t *>(p)
#define KR_BMP_CBS(p) reinterpret_cast<const bitset_t *>(p)

// The wrappers of one size: bmpN_t and bmpN_<operation> for every bitset
// operation.
#define KR_BMP_DEFINE(N)                                                                                \
    typedef kr_bmp_t<N> bmp##N##_t;                                                                     \
    static_assert(sizeof(bmp##N##_t) == 4 + (N) / 8);                                                   \
    inline bmp##N##_t *bmp##N##_init(bmp##N##_t *b) { return kr_bmp_init(b); }                          \
    inline void bmp##N##_set_bit(bmp##N##_t *b, int n) { bitset_set_bit(kr_bmp_one(b), n); }           \
    inline void bmp##N##_clear_bit(bmp##N##_t *b, int n) { bitset_clear_bit(kr_bmp_one(b), n); }       \
    inline int bmp##N##_is_bit_set(const bmp##N##_t *b, int n) { return bitset_is_bit_set(kr_bmp_one(b), n); } \
    inline void bmp##N##_clear(bmp##N##_t *b) { bitset_clear(kr_bmp_one(b)); }                          \
    inline void bmp##N##_fill(bmp##N##_t *b) { bitset_fill(kr_bmp_one(b)); }                            \
    inline void bmp##N##_set_range(bmp##N##_t *b, int start, int len)                                   \
    { bitset_set_range(kr_bmp_one(b), start, len); }                                                    \
    inline void bmp##N##_clear_range(bmp##N##_t *b, int start, int len)                                 \
    { bitset_clear_range(kr_bmp_one(b), start, len); }                                                  \
    inline uint32_t bmp##N##_size(const bmp##N##_t *b) { return bitset_size(kr_bmp_one(b)); }           \
    inline uint32_t bmp##N##_bitcount(const bmp##N##_t *b) { return bitset_bitcount(kr_bmp_one(b)); }   \
    inline void bmp##N##_copy(bmp##N##_t *dst, const bmp##N##_t *src) { kr_bmp_copy(dst, src); }       \
    inline void bmp##N##_union(bmp##N##_t *b, const bmp##N##_t *b1)                                     \
    { kr_bmp_two(b, b1); bitset_union(KR_BMP_BS(b), KR_BMP_CBS(b1)); }                                          \
    inline void bmp##N##_intersection(bmp##N##_t *b, const bmp##N##_t *b1)                              \
    { kr_bmp_two(b, b1); bitset_intersection(KR_BMP_BS(b), KR_BMP_CBS(b1)); }                                   \
    inline void bmp##N##_subtract(bmp##N##_t *b, const bmp##N##_t *b1)                                  \
    { kr_bmp_two(b, b1); bitset_subtract(KR_BMP_BS(b), KR_BMP_CBS(b1)); }                                       \
    inline int bmp##N##_equal(const bmp##N##_t *b, const bmp##N##_t *b1)                                \
    { kr_bmp_two(b, b1); return bitset_equal(KR_BMP_CBS(b), KR_BMP_CBS(b1)); }                                  \
    inline int bmp##N##_subset(const bmp##N##_t *b, const bmp##N##_t *b1)                               \
    { kr_bmp_two(b, b1); return bitset_subset(KR_BMP_CBS(b), KR_BMP_CBS(b1)); }                                 \
    inline void bmp##N##_maskcopy(bmp##N##_t *b, const bmp##N##_t *b1, const bmp##N##_t *mask)          \
    { kr_bmp_three(b, b1, mask); bitset_maskcopy(KR_BMP_BS(b), KR_BMP_CBS(b1), KR_BMP_CBS(mask)); }                 \
    inline int bmp##N##_maskequal(const bmp##N##_t *b, const bmp##N##_t *b1, const bmp##N##_t *mask)    \
    { kr_bmp_three(b, b1, mask); return bitset_maskequal(KR_BMP_CBS(b), KR_BMP_CBS(b1), KR_BMP_CBS(mask)); }        \
    inline void bmp##N##_to_bitarray(const bmp##N##_t *b, uint8_t *out, uint32_t n)                     \
    { bitset_to_bitarray(kr_bmp_one(b), out, n); }                                                      \
    inline void bmp##N##_from_bitarray(bmp##N##_t *b, const uint8_t *in, uint32_t n)                    \
    { bitset_from_bitarray(kr_bmp_one(b), in, n); }                                                     \
    inline int bmp##N##_find_bit(const bmp##N##_t *b, int n) { return bitset_find_bit(kr_bmp_one(b), n); } \
    inline int bmp##N##_find_free_bit(const bmp##N##_t *b, int n)                                       \
    { return bitset_find_free_bit(kr_bmp_one(b), n); }                                                  \
    inline int bmp##N##_first_bit(const bmp##N##_t *b) { return bitset_first_bit(kr_bmp_one(b)); }      \
    inline int bmp##N##_first_free_bit(const bmp##N##_t *b) { return bitset_first_free_bit(kr_bmp_one(b)); } \
    inline int bmp##N##_next_bit(const bmp##N##_t *b, int n) { return bitset_next_bit(kr_bmp_one(b), n); } \
    inline int bmp##N##_next_free_bit(const bmp##N##_t *b, int n)                                       \
    { return bitset_next_free_bit(kr_bmp_one(b), n); }                                                  \
    inline int bmp##N##_nth_bit(const bmp##N##_t *b, int k) { return bitset_nth_bit(kr_bmp_one(b), k); } \
    inline int bmp##N##_nth_free_bit(const bmp##N##_t *b, int k)                                        \
    { return bitset_nth_free_bit(kr_bmp_one(b), k); }                                                   \
    inline int bmp##N##_find_prev_bit(const bmp##N##_t *b, int n)                                       \
    { return bitset_find_prev_bit(kr_bmp_one(b), n); }                                                  \
    inline int bmp##N##_next_range(const bmp##N##_t *b, bitset_range_t *r)                              \
    { return bitset_next_range(kr_bmp_one(b), r); }                                                     \
    inline int bmp##N##_next_free_range(const bmp##N##_t *b, bitset_range_t *r)                         \
    { return bitset_next_free_range(kr_bmp_one(b), r); }                                                \
    inline int bmp##N##_is_range_free(const bmp##N##_t *b, const bitset_range_t *r)                     \
    { return bitset_is_range_free(kr_bmp_one(b), r); }                                                  \
    inline int bmp##N##_snprintf(char *buf, size_t size, const bmp##N##_t *b, int first, int *done)     \
    { return bitset_snprintf(buf, size, kr_bmp_one(b), first, done); }                                  \
    inline int bmp##N##_sprintf(char *buf, const bmp##N##_t *b) { return bitset_sprintf(buf, kr_bmp_one(b)); }

KR_BMP_DEFINE(32)
KR_BMP_DEFINE(64)
KR_BMP_DEFINE(128)
KR_BMP_DEFINE(4096)

// The VLAN set carried in SPAN configuration messages.
typedef bmp4096_t vlan_bitset_t;

static_assert(sizeof(bmp32_t) == 8 && sizeof(bmp64_t) == 12 && sizeof(bmp128_t) == 20 && sizeof(bmp4096_t) == 516);
