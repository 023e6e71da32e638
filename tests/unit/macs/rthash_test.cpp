// The table-driven MAC hash against the shift register it replaces: every
// value, hence every slot, must stay the same; and the slots it gives reach
// the whole table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "krbd.h"
#include "krl2table.h"

namespace {

// The register stepped one key bit at a time.
uint32_t reference_polyhash(uint32_t a, uint32_t b, uint32_t c)
{
    uint64_t key = ((uint64_t)(a & 0x3FFF) << 48) | ((uint64_t)(b & 0xFFFF) << 32) | (uint64_t)c;
    uint32_t s = 0xFFF;
    for (int i = 61; i >= 0; i--) {
        uint32_t k = (uint32_t)(key >> i) & 1u;
        uint32_t f = ((s >> 11) ^ (s >> 7) ^ (s >> 5) ^ (s >> 4) ^ k) & 1u;
        s = ((s << 1) & 0xFFF) | f;
    }
    return s;
}

struct Key {
    uint32_t a, b, c;
};

void expect_same(const Key &k)
{
    EXPECT_EQ(polyhash(k.a, k.b, k.c), reference_polyhash(k.a, k.b, k.c))
        << std::hex << "a=" << k.a << " b=" << k.b << " c=" << k.c;
}

}   // namespace

TEST(PolyhashTable, MatchesTheShiftRegister)
{
    const struct {
        const char *name;
        Key key;
    } cases[] = {
        {"all zero", {0, 0, 0}},
        {"all ones", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
        {"all ones inside the masks", {0x3FFF, 0xFFFF, 0xFFFFFFFF}},
        {"bits above the masks only", {0xFFFFC000, 0xFFFF0000, 0}},
        {"alternating", {0x2AAA, 0x5555, 0xAAAAAAAA}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_same(c.key);
    }
    // Every single key bit, alone and over an all-ones background, so each
    // table entry that a single bit selects is checked from both sides.
    for (int bit = 0; bit < 32; bit++) {
        SCOPED_TRACE(bit);
        expect_same({0, 0, 1u << bit});
        expect_same({1u << bit, 0, 0});
        expect_same({0, 1u << bit, 0});
        expect_same({0x3FFF, 0xFFFF, ~(1u << bit)});
        expect_same({0x3FFF & ~(1u << bit), 0xFFFF & ~(1u << bit), 0xFFFFFFFF});
    }
    std::mt19937 rng(12345);
    for (int i = 0; i < 200000; i++) expect_same({(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()});
}

TEST(PolyhashTable, SlotsOfAddressesMatchTheShiftRegister)
{
    std::mt19937 rng(777);
    for (int i = 0; i < 100000; i++) {
        uint16_t bd = (uint16_t)(rng() % KR_MAX_HWBDS);
        uint8_t mac[6];
        for (uint8_t &m : mac) m = (uint8_t)rng();
        uint32_t b = (uint32_t)mac[0] << 24 | (uint32_t)mac[1] << 16 | (uint32_t)mac[2] << 8 | mac[3];
        uint32_t c = (uint32_t)mac[4] << 8 | mac[5];
        uint32_t group = reference_polyhash(bd, b, c) & 0xFFC;
        uint32_t slot = group | ((bd ^ mac[4] ^ mac[5]) & 3);
        ASSERT_EQ(bridge_rthash(bd, mac), slot < KR_FT_NSLOTS ? slot : group) << "bd " << bd;
    }
}

// Consecutive addresses in a few domains, as virtual machines get them, reach
// every slot, and no slot holds many more than its share.
TEST(PolyhashTable, AddressesSpreadOverEverySlot)
{
    std::vector<uint32_t> per_slot(KR_FT_NSLOTS, 0);
    const uint32_t domains = 10, per_domain = 3000;
    for (uint16_t bd = 1; bd <= domains; bd++) {
        for (uint32_t n = 0; n < per_domain; n++) {
            const uint8_t mac[6] = {0x00, 0x50, 0x56, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
            per_slot[bridge_rthash(bd, mac)]++;
        }
    }
    uint32_t empty = 0, fullest = 0;
    for (uint32_t c : per_slot) {
        empty += c == 0;
        fullest = std::max(fullest, c);
    }
    EXPECT_EQ(empty, 0u);
    // 7.3 on average; the last slot takes a group of four.
    EXPECT_LE(fullest, 32u);
}
