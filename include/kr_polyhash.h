// The 12-bit shift-register hash that the data path's MAC table and the
// agent's MAC-distribution table both bucket by. One definition for both, so
// that the two cannot drift: the key is (a & 0x3FFF)·2^48 + (b & 0xFFFF)·2^32
// + c, fed from bit 61 down into a register that starts at 0xFFF.
#pragma once

#include <cstdint>

// The register after 'key' from state 's'. It is linear over GF(2): its
// result is what the all-zero key leaves of the start state XOR what each key
// bit does from a zero start. The tables hold the latter for every value of
// each of the key's 8 bytes.
inline constexpr uint32_t kr_polyhash_lfsr(uint32_t s, uint64_t key)
{
    for (int i = 61; i >= 0; i--) {
        uint32_t k = (uint32_t)(key >> i) & 1u;
        uint32_t f = ((s >> 11) ^ (s >> 7) ^ (s >> 5) ^ (s >> 4) ^ k) & 1u;
        s = ((s << 1) & 0xFFF) | f;
    }
    return s;
}

struct kr_polyhash_tables_t {
    uint16_t t[8][256];
};

inline constexpr kr_polyhash_tables_t kr_polyhash_make_tables()
{
    kr_polyhash_tables_t h{};
    for (int byte = 0; byte < 8; byte++) {
        uint16_t bit[8] = {};
        for (int j = 0; j < 8; j++) {
            int pos = byte * 8 + j;
            bit[j] = pos < 62 ? (uint16_t)kr_polyhash_lfsr(0, 1ull << pos) : 0;
        }
        for (int v = 0; v < 256; v++) {
            uint16_t x = 0;
            for (int j = 0; j < 8; j++) {
                if ((v >> j) & 1) x ^= bit[j];
            }
            h.t[byte][v] = x;
        }
    }
    return h;
}

inline constexpr kr_polyhash_tables_t kr_polyhash_tables = kr_polyhash_make_tables();
inline constexpr uint32_t KR_POLYHASH_BASE = kr_polyhash_lfsr(0xFFF, 0);
static_assert(KR_POLYHASH_BASE == 0xCA0);
static_assert(kr_polyhash_tables.t[7][0x3F] == kr_polyhash_lfsr(0, 0x3Full << 56));

// 0 to 4095: a and b taken as 16 bits, c as 32.
uint32_t polyhash(uint32_t a, uint32_t b, uint32_t c);
