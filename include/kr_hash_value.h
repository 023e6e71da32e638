// The 8-bit shift-register hash that the data path's port-channel load
// balancing and its choice of a MAC's VTEP interface use, and by which the
// agent predicts that choice. One definition for both, so that the two cannot
// drift: a 17-bit register that starts at 0x1FFFF is fed bits 62 down to 0 of
// the key (taps 16 and 3), and its low 8 bits are the hash.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint32_t kr_hash_value_lfsr(uint64_t key)
{
    uint32_t s = 0x1FFFF;
    for (int i = 62; i >= 0; i--) {
        uint32_t b = (uint32_t)((key >> i) & 1) ^ ((s >> 16) & 1) ^ ((s >> 3) & 1);
        s = ((s & 0xFFFF) << 1) | b;
    }
    return s & 0xFF;
}

// The register is linear in its input: the hash of a key is the hash of 0
// XORed with what each key byte adds, so eight lookups replace the 63 steps.
using kr_hash_value_tables_t = std::array<std::array<uint8_t, 256>, 8>;
inline constexpr uint32_t KR_HASH_VALUE_OF_ZERO = kr_hash_value_lfsr(0);
inline constexpr kr_hash_value_tables_t kr_hash_value_make_tables()
{
    kr_hash_value_tables_t t{};
    for (uint32_t j = 0; j < 8; j++)
        for (uint32_t b = 0; b < 256; b++)
            t[j][b] = (uint8_t)(kr_hash_value_lfsr((uint64_t)b << (8 * j)) ^ KR_HASH_VALUE_OF_ZERO);
    return t;
}
inline constexpr kr_hash_value_tables_t kr_hash_value_tables = kr_hash_value_make_tables();

inline constexpr uint32_t kr_hash_value_of(uint64_t key)
{
    uint32_t h = KR_HASH_VALUE_OF_ZERO;
    for (uint32_t j = 0; j < 8; j++) h ^= kr_hash_value_tables[j][(key >> (8 * j)) & 0xFF];
    return h;
}

static_assert(kr_hash_value_lfsr(1) == 0xB9 && kr_hash_value_lfsr(1ull << 32) == 0x29);
static_assert(kr_hash_value_lfsr(0x7FFFFFFFFFFFFFFFull) == 0xFF && kr_hash_value_lfsr(1ull << 63) == 0xB8);
static_assert(kr_hash_value_of(1) == 0xB9 && kr_hash_value_of(1ull << 63) == 0xB8 &&
              kr_hash_value_of(0x0123456789ABCDEFull) == kr_hash_value_lfsr(0x0123456789ABCDEFull));

// The hash of the 64-bit key at 'key' (bits 0 to 62), 0 to 255; 0 for no key.
uint32_t kr_compute_hash_value(const uint64_t *key);
