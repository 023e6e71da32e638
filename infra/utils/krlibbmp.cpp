// Bitsets, and the data path's pool of VLAN bitsets.
#include <climits>
#include <cstdio>
#include <cstring>

#include "bitset.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krmempool.h"

// Keeps sets of small numbers as byte arrays in which bit 0 is the top bit of byte 0, and lends
// out zeroed sets of VLAN size from a memory pool. Bit, range and whole-set operations work on
// bytes, while searches read big-endian 32-bit words, so that counting leading zeros yields the
// lowest bit number. The first, next and run searches and both text listings rest on find_from,
// which can invert the bits to look for clear ones. Split listings share one file-wide position,
// and the pool must exist before a set is taken from it.
uint32_t kr_debug_print_krlibbmp = KR_DEBUG_DEFAULT;

// Reports 'text' when 'cond' fails, for conditions whose reported text is not
// valid code in a 64-bit build.
#define BITSET_ASSERT_FAILS(cond, text) (!(cond) && kr_assert_bad(text, __FILE__, __LINE__) != 0)

// Bit 10 lies in byte 10 / 8 = 1 and gives 0x80 >> 2 = 0x20 there.
static constexpr uint8_t bit_mask(uint32_t n) { return (uint8_t)(0x80u >> (n % 8)); }

// Mirrors a byte: 0x06 has bits 1 and 2 set, which become 0x40 and 0x20, so the result is 0x60.
// Mirroring twice gives the byte back, so both bitarray conversions can use it.
static constexpr uint8_t reverse_byte(uint8_t v)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; i++)
        if (v & (1u << i)) r |= (uint8_t)(0x80u >> i);
    return r;
}

// Word w of the bits read as a big-endian number: bit 0 of the set is the
// top bit of word 0.
static inline uint32_t word_at(const bitset_t *b, uint32_t w)
{
    // Put together from single bytes, so the value does not depend on the byte order of the host.
    const uint8_t *p = b->bits + 4 * w;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// ---- Single bits ---------------------------------------------------------------

void bitset_set_bit(bitset_t *b, int bNo)
{
    if (KR_ASSERT_FAILS(b)) return;
    // An index out of range is reported and the call changes nothing; the write below has no other
    // bound.
    if (KR_ASSERT_FAILS(bNo >= 0 && bNo < bitset_numbits( b ))) return;
    b->bits[bNo / 8] |= bit_mask(bNo);
}

void bitset_clear_bit(bitset_t *b, int bNo)
{
    if (KR_ASSERT_FAILS(b)) return;
    if (KR_ASSERT_FAILS(bNo >= 0 && bNo < bitset_numbits( b ))) return;
    b->bits[bNo / 8] &= (uint8_t)~bit_mask(bNo);
}

int bitset_is_bit_set(const bitset_t *b, int bNo)
{
    if (KR_ASSERT_FAILS(b)) return 0;
    if (KR_ASSERT_FAILS(bNo >= 0 && bNo < bitset_numbits( b ))) return 0;
    return (b->bits[bNo / 8] & bit_mask(bNo)) != 0;
}

// ---- Whole sets and ranges ---------------------------------------------------------

void bitset_clear(bitset_t *b)
{
    if (KR_ASSERT_FAILS(b)) return;
    memset(b->bits, 0, b->size);
}

void bitset_fill(bitset_t *b)
{
    if (KR_ASSERT_FAILS(b)) return;
    memset(b->bits, 0xFF, b->size);
}

void bitset_set_range_value(bitset_t *b, int start, int length, int value)
{
    if (KR_ASSERT_FAILS(b)) return;
    // An empty or negative length is a quiet no-op, decided before start is checked.
    if (length < 1) return;
    // 64-bit so that start + len cannot overflow.
    const int64_t bNo = start, len = length;
    if (KR_ASSERT_FAILS(bNo >= 0 && bNo+len <= bitset_numbits( b ))) return;

    uint32_t pos = (uint32_t)start;
    const uint32_t end = pos + (uint32_t)length;
    while (pos < end) {
        const uint32_t off = pos % 8;
        const uint32_t n = (8 - off < end - pos) ? 8 - off : end - pos;
        // The mask covers n bits from offset off within one byte. For start 5 and length 6, the
        // first pass has off 5 and n 3, giving 0x07 for bits 5-7, and the second has off 0 and n
        // 3, giving 0xE0 for bits 8-10.
        const uint8_t mask = (uint8_t)((0xFFu >> off) & ~(0xFFu >> (off + n)));
        if (value)
            b->bits[pos / 8] |= mask;
        else
            b->bits[pos / 8] &= (uint8_t)~mask;
        pos += n;
    }
}

void bitset_set_range(bitset_t *b, int start, int len) { bitset_set_range_value(b, start, len, 1); }
void bitset_clear_range(bitset_t *b, int start, int len) { bitset_set_range_value(b, start, len, 0); }

uint32_t bitset_size(const bitset_t *b)
{
    if (KR_ASSERT_FAILS(b)) return 0;
    // Bytes taken by the whole bitset, not by its bits alone; kr_vlan_bm_init sizes its pool
    // elements by the same sum.
    return b->size + 4;
}

uint32_t bitset_bitcount(const bitset_t *b)
{
    if (KR_ASSERT_FAILS(b)) return 0;
    uint32_t n = 0;
    // Goes by bytes, so bits past the last whole word are counted here although the searches do
    // not see them.
    for (uint32_t i = 0; i < b->size; i++) n += (uint32_t)__builtin_popcount(b->bits[i]);
    return n;
}

void bitset_copy(bitset_t *dst, const bitset_t *src)
{
    if (KR_ASSERT_FAILS(dst && src)) return;
    if (KR_ASSERT_FAILS(dst->size == src->size)) return;
    // The two sets may be the same one or overlap, which memmove allows.
    memmove(dst->bits, src->bits, dst->size);
}

// The checks shared by the two-operand operations.
static bool pair_fails(const bitset_t *b, const bitset_t *b1)
{
    // Returns true when the operation must be given up. Equal sizes let the callers run one index
    // over both sets.
    if (KR_ASSERT_FAILS(b && b1)) return true;
    if (KR_ASSERT_FAILS(b->size == b1->size)) return true;
    return false;
}

void bitset_union(bitset_t *b, const bitset_t *b1)
{
    if (pair_fails(b, b1)) return;
    for (uint32_t i = 0; i < b->size; i++) b->bits[i] |= b1->bits[i];
}

void bitset_intersection(bitset_t *b, const bitset_t *b1)
{
    if (pair_fails(b, b1)) return;
    for (uint32_t i = 0; i < b->size; i++) b->bits[i] &= b1->bits[i];
}

void bitset_subtract(bitset_t *b, const bitset_t *b1)
{
    if (pair_fails(b, b1)) return;
    for (uint32_t i = 0; i < b->size; i++) b->bits[i] &= (uint8_t)~b1->bits[i];
}

int bitset_equal(const bitset_t *b, const bitset_t *b1)
{
    if (pair_fails(b, b1)) return 0;
    return memcmp(b->bits, b1->bits, b->size) == 0;
}

// Unlike the other two-operand operations this accepts different sizes. Bytes that b1 lacks count
// as zero, so a longer b is a subset only if its extra bytes are clear, and extra bytes of b1 are
// not looked at. An empty b is a subset of any b1.
int bitset_subset(const bitset_t *b, const bitset_t *b1)
{
    if (KR_ASSERT_FAILS(b && b1)) return 0;
    for (uint32_t i = 0; i < b->size; i++) {
        const uint8_t other = i < b1->size ? b1->bits[i] : 0;
        if (b->bits[i] & ~other) return 0;
    }
    return 1;
}

static bool triple_fails(const bitset_t *b, const bitset_t *b1, const bitset_t *mask)
{
    if (KR_ASSERT_FAILS(b && b1 && mask)) return true;
    if (KR_ASSERT_FAILS(b->size == b1->size)) return true;
    if (KR_ASSERT_FAILS(b1->size == mask->size)) return true;
    return false;
}

// Takes the bits of b1 where mask is 1 and keeps those of b elsewhere. With b 0xF0, b1 0xAA and
// mask 0x3C, 0xC0 is kept and 0x28 is taken, giving 0xE8.
void bitset_maskcopy(bitset_t *b, const bitset_t *b1, const bitset_t *mask)
{
    if (triple_fails(b, b1, mask)) return;
    for (uint32_t i = 0; i < b->size; i++)
        b->bits[i] = (uint8_t)((b->bits[i] & ~mask->bits[i]) | (b1->bits[i] & mask->bits[i]));
}

// XOR marks the bits that differ and the mask keeps those that matter, so an all-zero mask makes
// any two sets of one size equal.
int bitset_maskequal(const bitset_t *b, const bitset_t *b1, const bitset_t *mask)
{
    if (triple_fails(b, b1, mask)) return 0;
    for (uint32_t i = 0; i < b->size; i++)
        if ((b->bits[i] ^ b1->bits[i]) & mask->bits[i]) return 0;
    return 1;
}

// Writes the form in which bit n is 1 << (n % 8) of byte n / 8: bit 10, held here as 0x20 in byte
// 1, comes out as 0x04. The length n is in bytes; a longer output is padded with zeros and a
// shorter one drops the highest bits.
void bitset_to_bitarray(const bitset_t *b, uint8_t *out, uint32_t n)
{
    if (KR_ASSERT_FAILS(b && out)) return;
    memset(out, 0, n);
    const uint32_t m = b->size < n ? b->size : n;
    for (uint32_t i = 0; i < m; i++) out[i] = reverse_byte(b->bits[i]);
}

void bitset_from_bitarray(bitset_t *b, const uint8_t *in, uint32_t n)
{
    if (KR_ASSERT_FAILS(b && in)) return;
    // Clearing first leaves the bytes beyond n empty, but it also means that in must not point
    // into the bits of b.
    memset(b->bits, 0, b->size);
    const uint32_t m = b->size < n ? b->size : n;
    for (uint32_t i = 0; i < m; i++) b->bits[i] = reverse_byte(in[i]);
}

// ---- Searches ------------------------------------------------------------------------

// The checks every word search makes: a bitset at an address that is a
// multiple of 4.
static bool search_fails(const bitset_t *b)
{
    if (KR_ASSERT_FAILS(b)) return true;
    const uintptr_t bp = (uintptr_t)b;
    if (KR_ASSERT_FAILS(!((uint32_t)bp & 0x3))) return true;
    return false;
}

// First bit >= bNo that is set in the bits XOR 'flip' (flip ~0: clear bits).
static int find_from(const bitset_t *b, int64_t bNo, uint32_t flip)
{
    if (search_fails(b)) return -1;
    if (KR_ASSERT_FAILS(bNo >= 0)) return -1;
    // Only whole words are searched: with a size that is not a multiple of 4, the last size % 4
    // bytes are left out.
    const uint32_t nwords = b->size / 4;
    // A start past the end is a normal "not found", not an error, so callers may ask for the bit
    // after the last one.
    if (bNo >= (int64_t)nwords * 32) return -1;
    uint32_t w = (uint32_t)(bNo / 32);
    // The flip comes before the mask, otherwise the bits below bNo would turn into false hits. For
    // bNo 35 the mask drops bits 32-34 of word 1; if bit 40 is the next one set, clz gives 8 and
    // the result is 32 + 8 = 40.
    uint32_t word = (word_at(b, w) ^ flip) & (0xFFFFFFFFu >> (bNo % 32));
    for (;;) {
        // Testing for zero is required, since __builtin_clz has no defined result for 0.
        if (word != 0) return (int)(w * 32 + (uint32_t)__builtin_clz(word));
        if (++w >= nwords) return -1;
        word = word_at(b, w) ^ flip;
    }
}

int bitset_find_bit(const bitset_t *b, int bNo) { return find_from(b, bNo, 0); }
int bitset_find_free_bit(const bitset_t *b, int bNo) { return find_from(b, bNo, ~0u); }
int bitset_first_bit(const bitset_t *b) { return find_from(b, 0, 0); }
int bitset_first_free_bit(const bitset_t *b) { return find_from(b, 0, ~0u); }
// Widened before the 1 is added, so INT_MAX cannot overflow. Passing -1 starts the search at bit
// 0.
int bitset_next_bit(const bitset_t *b, int bNo) { return find_from(b, (int64_t)bNo + 1, 0); }
int bitset_next_free_bit(const bitset_t *b, int bNo) { return find_from(b, (int64_t)bNo + 1, ~0u); }

// Finds hit number k, counted from 0, by skipping whole words on their bit count. With bits 3, 40
// and 41 set and k 2, word 0 uses up one and leaves 1; word 1 holds two, so the search ends there.
static int nth_from(const bitset_t *b, int k, uint32_t flip)
{
    if (k < 0) {
        (void)KR_ASSERT_FAILS(0);
        return -1;
    }
    if (search_fails(b)) return -1;
    const uint32_t nwords = b->size / 4;
    uint32_t left = (uint32_t)k;
    for (uint32_t w = 0; w < nwords; w++) {
        uint32_t word = word_at(b, w) ^ flip;
        const uint32_t pc = (uint32_t)__builtin_popcount(word);
        if (left >= pc) {
            left -= pc;
            continue;
        }
        // Strikes out the hits before the wanted one, lowest bit number first. As left is below
        // the word's count, at least one bit remains and clz does not see 0.
        for (; left > 0; left--) word &= ~(0x80000000u >> __builtin_clz(word));
        return (int)(w * 32 + (uint32_t)__builtin_clz(word));
    }
    return -1;
}

int bitset_nth_bit(const bitset_t *b, int k) { return nth_from(b, k, 0); }
int bitset_nth_free_bit(const bitset_t *b, int k) { return nth_from(b, k, ~0u); }

// Finds the highest set bit at or below n. In contrast to find_from, an n past the end is reported
// as a failed check.
int bitset_find_prev_bit(const bitset_t *b, int n)
{
    if (search_fails(b)) return -1;
    const int64_t bNo = n;
    if (KR_ASSERT_FAILS(bNo >= 0)) return -1;
    if (KR_ASSERT_FAILS(bNo < (b->size * 8))) return -1;
    const uint32_t nwords = b->size / 4;
    // Without a whole word, nwords - 1 below would wrap around.
    if (nwords == 0) return -1;
    uint32_t w = (uint32_t)(bNo / 32);
    uint32_t word;
    if (w >= nwords) {
        // bNo lies in the bytes past the last whole word, which are not searched.
        w = nwords - 1;
        word = word_at(b, w);
    } else {
        // Keeps the bits up to and including bNo: for 35 the shift is 28 and the mask 0xF0000000,
        // which is bits 32-35.
        word = word_at(b, w) & (0xFFFFFFFFu << (31 - bNo % 32));
    }
    for (;;) {
        if (word != 0) return (int)(w * 32 + 31 - (uint32_t)__builtin_ctz(word));
        if (w == 0) return -1;
        word = word_at(b, --w);
    }
}

// ---- Range walks ----------------------------------------------------------------------

// A run of bits set in the bits XOR 'flip' from bNo on: its first and last bit.
static bool next_run(const bitset_t *b, int64_t bNo, uint32_t flip, int *lower, int *upper)
{
    const int lo = find_from(b, bNo, flip);
    if (lo < 0) return false;
    // The inverted search finds the first bit that ends the run. If none follows, the run reaches
    // the last bit of the last whole word.
    const int end = find_from(b, (int64_t)lo + 1, ~flip);
    *lower = lo;
    *upper = end < 0 ? (int)((b->size / 4) * 32 - 1) : end - 1;
    return true;
}

static int next_range(const bitset_t *b, bitset_range_t *range, uint32_t flip)
{
    // The range is both cursor and result: BITSET_RANGE_START begins a walk, and passing the same
    // range back continues it. With bits 3-5 and 9 set, the calls give 3-5, then search from 7 and
    // give 9-9, then return -1 with lower set to -1.
    if (KR_ASSERT_FAILS(b && range)) return -1;
    int64_t from = 0;
    if (!(range->lower == BITSET_RANGE_START.lower && range->upper == BITSET_RANGE_START.upper)) {
        // The bit after the run held is clear (set, for free runs): skip it.
        if (range->upper >= bitset_numbits(b) - 2) {
            range->lower = -1;
            return -1;
        }
        from = (int64_t)range->upper + 2;
    }
    int lower, upper;
    if (!next_run(b, from, flip, &lower, &upper)) {
        range->lower = -1;
        return -1;
    }
    range->lower = lower;
    range->upper = upper;
    return 0;
}

int bitset_next_range(const bitset_t *b, bitset_range_t *range) { return next_range(b, range, 0); }
int bitset_next_free_range(const bitset_t *b, bitset_range_t *range) { return next_range(b, range, ~0u); }

int bitset_is_range_free(const bitset_t *b, const bitset_range_t *range)
{
    if (KR_ASSERT_FAILS(range)) return 0;
    if (KR_ASSERT_FAILS(range->lower <= range->upper)) return 0;
    if (KR_ASSERT_FAILS(b)) return 0;
    if (KR_ASSERT_FAILS(range->lower >= 0 && range->upper < bitset_numbits( b ))) return 0;
    for (int32_t n = range->lower; n <= range->upper; n++) {
        // A byte wholly inside the range is tested at once; the 7 added here and the loop's own
        // step make 8. For 6-17, bits 6 and 7 are tested singly, 8-15 as one byte, then 16 and 17
        // singly.
        if ((n % 8) == 0 && n + 7 <= range->upper) {
            if (b->bits[n / 8] != 0) return 0;
            n += 7;
        } else if (b->bits[n / 8] & bit_mask((uint32_t)n)) {
            return 0;
        }
    }
    return 1;
}

// ---- Text -------------------------------------------------------------------------------

// Last bit printed by an unfinished split listing; the next piece starts at
// the first set bit after it.
static int curr_idx = 0;

static int format_item(char *out, size_t size, bool comma, int lower, int upper)
{
    if (lower == upper) return snprintf(out, size, "%s%d", comma ? "," : "", lower);
    return snprintf(out, size, "%s%d-%d", comma ? "," : "", lower, upper);
}

// Lists the set in pieces when buf is too small. With bits 1-3, 7 and 10-12 and size 8, the first
// call gives "1-3,7" and leaves *done 0; a call with first 0 then gives "10-12" and sets *done. A
// piece starts without a comma, so a caller joining pieces adds it. The position is file-wide, so
// one split listing must end before another begins.
int bitset_snprintf(char *buf, size_t size, const bitset_t *b, int first, int *done)
{
    if (KR_ASSERT_FAILS(buf && done)) return 0;
    *done = 0;
    if (size > 0) buf[0] = '\0';
    if (first) curr_idx = 0;
    const int64_t from = first ? 0 : (int64_t)curr_idx + 1;

    int lower, upper;
    if (!next_run(b, from, 0, &lower, &upper)) {
        *done = 1;
        curr_idx = 0;
        return 0;
    }
    size_t len = 0;
    bool printed = false;
    do {
        char item[32];
        const int need = format_item(item, sizeof item, printed, lower, upper);
        // An item must fit together with its terminating NUL. A size of 0 also ends here, before
        // anything is written to buf.
        if ((size_t)need >= size - len) {
            // Nothing printed yet: the next piece starts at this item again.
            if (!printed) curr_idx = lower - 1;
            return (int)len;
        }
        memcpy(buf + len, item, (size_t)need + 1);
        len += (size_t)need;
        printed = true;
        curr_idx = upper;
    } while (next_run(b, (int64_t)upper + 1, 0, &lower, &upper));
    *done = 1;
    curr_idx = 0;
    return (int)len;
}

// Writes the whole list at once, so buf must have room for all of it. It leaves curr_idx alone and
// can be used between the pieces of a split listing.
int bitset_sprintf(char *buf, const bitset_t *b)
{
    if (KR_ASSERT_FAILS(buf)) return 0;
    buf[0] = '\0';
    int len = 0;
    int lower, upper;
    for (int64_t from = 0; next_run(b, from, 0, &lower, &upper); from = (int64_t)upper + 1)
        len += format_item(buf + len, 32, len > 0, lower, upper);
    return len;
}

// ---- VLAN bitset pool -------------------------------------------------------------------

static kr_mempool_t *kr_vlan_bm_pool = nullptr;

// Must succeed before kr_vlan_bm_alloc is used, which reports a missing pool and returns null.
int kr_vlan_bm_init(void)
{
    kr_vlan_bm_pool = kr_mempool_create("vlan-bm", 4 + KR_VLAN_BM_SIZE);
    if (kr_vlan_bm_pool == nullptr) {
        KR_LOG(kr_debug_print_krlibbmp, KR_LVL_ERROR, "Can't create VLAN BM pool\n");
        return -1;
    }
    kr_mempool_set_max(kr_vlan_bm_pool, 16);
    return 0;
}

bitset_t *kr_vlan_bm_alloc(void)
{
    if (KR_ASSERT_FAILS(kr_vlan_bm_pool != NULL)) return nullptr;
    bitset_t *b = static_cast<bitset_t *>(kr_mempool_alloc(kr_vlan_bm_pool));
    if (b == nullptr) return nullptr;
    // Both size and bits are set on each allocation, so the caller gets an empty set whatever the
    // pool's memory held. The size is also what kr_vlan_bm_free checks.
    b->size = KR_VLAN_BM_SIZE;
    memset(b->bits, 0, KR_VLAN_BM_SIZE);
    return b;
}

void kr_vlan_bm_free(bitset_t *b)
{
    if (KR_ASSERT_FAILS(b != NULL)) {
        KR_LOG(kr_debug_print_krlibbmp, KR_LVL_ERROR, "%s: NULL bitset!\n", "kr_vlan_bm_free");
        return;
    }
    // The size is the only mark of a VLAN bitset, so it must not be changed while the set is in
    // use. A set refused here does not go back to the pool.
    if (KR_ASSERT_FAILS(b->size == KR_VLAN_BM_SIZE)) {
        KR_LOG(kr_debug_print_krlibbmp, KR_LVL_ERROR, "Bitset 0x%p of size %d is not a VLAN bitset!\n", (void *)b,
               (int)b->size);
        return;
    }
    if (KR_ASSERT_FAILS(kr_vlan_bm_pool != NULL)) return;
    kr_mempool_free(kr_vlan_bm_pool, b);
}

void kr_vlan_bm_exit(void)
{
    if (kr_vlan_bm_pool == nullptr) return;
    kr_mempool_destroy(kr_vlan_bm_pool);
    // Cleared so that a second exit does nothing and a later alloc is refused until the next init.
    kr_vlan_bm_pool = nullptr;
}
