// Bitsets: bit arrays that carry their own size. Every operation takes the
// size from the object and checks bit numbers and operand sizes against it;
// a violation is reported through an assertion and the operation then does
// nothing (or returns the value its comment gives), so no bit outside the
// array is read or written.
//
// Layout (it crosses process boundaries inside messages and records): u32
// 'size', the number of bytes of bits, then the bytes. Bit n is in byte n / 8
// under the mask 0x80 >> (n % 8): bit 0 is the top bit of the first byte.
//
// The searches work on whole 32-bit words: they require the bitset's address
// to be a multiple of 4, and ignore the bytes beyond the last whole word.
//
// Locking: none; callers serialise access to their bitsets. The split listing
// of bitset_snprintf keeps one position for the whole process.
#pragma once

#include <cstddef>
#include <cstdint>

// may_alias: fixed bitmaps and records that embed bits are handled through
// this type. packed: a bitset inside a record may sit at any address (the
// searches refuse such a one, the other operations work on it).
struct __attribute__((packed, may_alias)) bitset_t {
    uint32_t size;
    uint8_t bits[];
};

// A run of bits, both ends inclusive. {1, 0} starts a range walk.
struct bitset_range_t {
    int32_t lower;
    int32_t upper;
};

constexpr bitset_range_t BITSET_RANGE_START = {1, 0};

// Number of bits of 'b'.
inline int64_t bitset_numbits(const bitset_t *b) { return (int64_t)b->size * 8; }

// ---- Single bits (out of range: reported, nothing changed, result 0) ---------

void bitset_set_bit(bitset_t *b, int bNo);
void bitset_clear_bit(bitset_t *b, int bNo);
int bitset_is_bit_set(const bitset_t *b, int bNo);   // 1 or 0

// ---- Whole sets and ranges -----------------------------------------------------

void bitset_clear(bitset_t *b);
void bitset_fill(bitset_t *b);

// Sets (value 1) or clears bits start .. start + len - 1; len < 1: nothing.
void bitset_set_range_value(bitset_t *b, int start, int len, int value);
void bitset_set_range(bitset_t *b, int start, int len);
void bitset_clear_range(bitset_t *b, int start, int len);

// Bytes of the whole object (size + 4); 0 for null.
uint32_t bitset_size(const bitset_t *b);

// Number of set bits.
uint32_t bitset_bitcount(const bitset_t *b);

// Copies the bits of 'src' to 'dst'; the sizes must be equal.
void bitset_copy(bitset_t *dst, const bitset_t *src);

// b := b | b1, b & b1, b & ~b1. The sizes must be equal.
void bitset_union(bitset_t *b, const bitset_t *b1);
void bitset_intersection(bitset_t *b, const bitset_t *b1);
void bitset_subtract(bitset_t *b, const bitset_t *b1);

// 1 when b and b1 (of equal size) hold the same bits, else 0.
int bitset_equal(const bitset_t *b, const bitset_t *b1);

// 1 when every bit of b is set in b1, else 0. An empty b gives 1; a bit of b
// beyond b1's size is not in b1.
int bitset_subset(const bitset_t *b, const bitset_t *b1);

// b := (b & ~mask) | (b1 & mask); all three of equal size.
void bitset_maskcopy(bitset_t *b, const bitset_t *b1, const bitset_t *mask);

// 1 when b and b1 agree on every bit of mask, else 0.
int bitset_maskequal(const bitset_t *b, const bitset_t *b1, const bitset_t *mask);

// Byte arrays hold bit n under 1 << (n % 8) of byte n / 8. to_bitarray clears
// n bytes of 'out' and writes the first min(size, n) bytes; from_bitarray
// clears 'b' and reads the first min(size, n) bytes of 'in'.
void bitset_to_bitarray(const bitset_t *b, uint8_t *out, uint32_t n);
void bitset_from_bitarray(bitset_t *b, const uint8_t *in, uint32_t n);

// ---- Searches: a bit number, or -1 when none ------------------------------------

int bitset_find_bit(const bitset_t *b, int bNo);        // first set bit >= bNo
int bitset_find_free_bit(const bitset_t *b, int bNo);   // first clear bit >= bNo
int bitset_first_bit(const bitset_t *b);
int bitset_first_free_bit(const bitset_t *b);
int bitset_next_bit(const bitset_t *b, int bNo);        // from bNo + 1
int bitset_next_free_bit(const bitset_t *b, int bNo);
int bitset_nth_bit(const bitset_t *b, int k);           // k-th set bit from 0
int bitset_nth_free_bit(const bitset_t *b, int k);
int bitset_find_prev_bit(const bitset_t *b, int bNo);   // last set bit <= bNo

// ---- Range walks -------------------------------------------------------------------

// Moves 'range' to the next run of set (clear) bits after the run it holds,
// or to the first run from the start state {1, 0}. Returns 0, or -1 at the
// end (range->lower is then -1).
int bitset_next_range(const bitset_t *b, bitset_range_t *range);
int bitset_next_free_range(const bitset_t *b, bitset_range_t *range);

// 1 when every bit from range->lower to range->upper is clear, else 0.
int bitset_is_range_free(const bitset_t *b, const bitset_range_t *range);

// ---- Text ----------------------------------------------------------------------------

// Prints the set bits as "1-3,5,7-8" into 'buf' of 'size' bytes, possibly
// over several calls: 'first' starts a listing, later calls go on after the
// last item printed. Items never split; a continued piece starts without a
// comma. Sets *done after the last item. Returns the characters written.
// Only one split listing may be in progress in the process at a time.
int bitset_snprintf(char *buf, size_t size, const bitset_t *b, int first, int *done);

// Prints the whole listing at once into a buffer the caller sizes for the
// worst case. Returns the characters written.
int bitset_sprintf(char *buf, const bitset_t *b);

// ---- The data path's pool of VLAN bitsets ("vlan-bm") ------------------------------

constexpr uint32_t KR_VLAN_BM_SIZE = 512;   // bytes of bits of a VLAN bitset

extern uint32_t kr_debug_print_krlibbmp;

// Creates the pool (16 bitsets). Returns 0, or -1 when it cannot be created.
int kr_vlan_bm_init(void);

// A cleared 4096-bit bitset from the pool, or null.
bitset_t *kr_vlan_bm_alloc(void);

// Returns a bitset taken with kr_vlan_bm_alloc.
void kr_vlan_bm_free(bitset_t *b);

// Destroys the pool; every bitset must have been returned.
void kr_vlan_bm_exit(void);
