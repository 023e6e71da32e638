// The shared bucket hash (kr_polyhash.h), by table: eight lookups a key.
#include "kr_polyhash.h"

uint32_t polyhash(uint32_t a, uint32_t b, uint32_t c)
{
    const auto &t = kr_polyhash_tables.t;
    uint64_t key = ((uint64_t)(a & 0x3FFF) << 48) | ((uint64_t)(b & 0xFFFF) << 32) | (uint64_t)c;
    return KR_POLYHASH_BASE ^ t[0][key & 0xFF] ^ t[1][(key >> 8) & 0xFF] ^ t[2][(key >> 16) & 0xFF] ^
           t[3][(key >> 24) & 0xFF] ^ t[4][(key >> 32) & 0xFF] ^ t[5][(key >> 40) & 0xFF] ^
           t[6][(key >> 48) & 0xFF] ^ t[7][key >> 56];
}
