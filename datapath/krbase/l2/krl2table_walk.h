// The MAC table's hash and its slot walk, inline for the frame path: the
// learning code and the layer-2 stage share them. Internal to the data path.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kr_bytes.h"
#include "kr_polyhash.h"
#include "krl2_lookup.h"
#include "krl2table.h"

// Names of the MAC table's own files; they say "using namespace kr_ft_walk".
namespace kr_ft_walk {

// The bucket hash's tables, shared with the agent (kr_polyhash.h).
using ft_hash_tables_t = kr_polyhash_tables_t;
inline constexpr const kr_polyhash_tables_t &ft_hash = kr_polyhash_tables;
inline constexpr uint32_t FT_HASH_BASE = KR_POLYHASH_BASE;
inline constexpr uint32_t ft_lfsr(uint32_t s, uint64_t key) { return kr_polyhash_lfsr(s, key); }

// The slot of a checked (bd, mac). Only bd and MAC bytes 2 to 5 reach the key:
// bytes 0 and 1 fall outside the 16 bits kept of the second word, and the key
// bytes 2 and 3 are zero (their tables map 0 to 0).
//
// The polyhash kept to a multiple of 4 picks a group of four slots; the low
// two bits of bd ^ mac[4] ^ mac[5] pick the slot inside it, so that all 4093
// slots are used and not one in four. An entry stays in its group, so walks
// in slot order meet the groups in the same order, and the addresses that
// differ only in bytes 0 and 1 still share a slot. The table ends inside the
// last group: its first slot, 4092, takes the whole group.
inline constexpr uint32_t ft_slot_of(uint32_t group, uint16_t bd, uint8_t mac4, uint8_t mac5)
{
    uint32_t s = group | ((uint32_t)(bd ^ mac4 ^ mac5) & 3u);
    return s < KR_FT_NSLOTS ? s : group;
}
static_assert(ft_slot_of(0xFFC, 1, 0, 0) == 0xFFC && ft_slot_of(0xFF8, 3, 0, 0) == 0xFFB);

// The domain's part of the hash (its 14 bits that reach the key, with the
// start state) for every value, so that a lookup reads one word for it.
struct ft_bd_hash_t {
    uint16_t h[1u << 14];
};
inline constexpr ft_bd_hash_t ft_make_bd_hash()
{
    ft_bd_hash_t b{};
    for (uint32_t bd = 0; bd < (1u << 14); bd++)
        b.h[bd] = (uint16_t)(FT_HASH_BASE ^ ft_hash.t[6][bd & 0xFF] ^ ft_hash.t[7][(bd >> 8) & 0x3F]);
    return b;
}
inline constexpr ft_bd_hash_t ft_bd_hash = ft_make_bd_hash();

inline uint32_t ft_rthash(uint16_t bd, const uint8_t *mac)
{
    uint32_t group = (ft_bd_hash.h[bd & 0x3FFF] ^ ft_hash.t[0][mac[5]] ^ ft_hash.t[1][mac[4]] ^
                      ft_hash.t[4][mac[3]] ^ ft_hash.t[5][mac[2]]) &
                     0xFFC;
    return ft_slot_of(group, bd, mac[4], mac[5]);
}
static_assert(ft_hash.t[2][0] == 0 && ft_hash.t[3][0] == 0);

// The entry of (bd, mac) on the slot's list. The caller holds the slot's lock.
// The list runs by domain upwards and, within a domain, by MAC downwards
// (memcmp orders bytes as unsigned, as bridge_rtnode_addr_cmp does): the walk
// ends at the first entry past the key.
// The address as a number whose order is the bytes' unsigned order.
inline uint64_t mac_key(const uint8_t *m) { return (uint64_t)kr_get_be32(m) << 16 | kr_get_be16(m + 4); }

// An entry's address and domain as one word, in the entry's own byte order:
// equal words are equal keys, so the walk tests a match with one load.
inline uint64_t ft_node_word(const kr_bridge_rtnode_t *n)
{
    uint64_t w;
    memcpy(&w, reinterpret_cast<const unsigned char *>(n) + offsetof(kr_bridge_rtnode_t, brt_addr), sizeof w);
    return w;
}
inline uint64_t ft_key_word(const uint8_t *mac, uint16_t bd)
{
    if constexpr (std::endian::native == std::endian::little)
        return (uint64_t)kr_get_le32(mac) | (uint64_t)kr_get_le16(mac + 4) << 32 | (uint64_t)bd << 48;
    unsigned char b[8];
    memcpy(b, mac, 6);
    memcpy(b + 6, &bd, 2);
    uint64_t w;
    memcpy(&w, b, sizeof w);
    return w;
}
// Whether the entry of word 'have' (not the key's) comes before the key
// 'want' in the list's order: domain upwards, then MAC downwards. Entries of
// other domains take one compare.
inline bool ft_before(uint64_t have, uint64_t want)
{
    if constexpr (std::endian::native == std::endian::little) {
        // The domain is the word's top 16 bits.
        constexpr uint64_t mac_bits = 0xFFFFFFFFFFFFull;
        const uint64_t domain = want & ~mac_bits;
        if (have < domain) return true;
        if (have > (domain | mac_bits)) return false;
        return __builtin_bswap64(have << 16) > __builtin_bswap64(want << 16);
    } else {
        unsigned char h[8], w[8];
        memcpy(h, &have, 8);
        memcpy(w, &want, 8);
        uint16_t hbd, wbd;
        memcpy(&hbd, h + 6, 2);
        memcpy(&wbd, w + 6, 2);
        if (hbd != wbd) return hbd < wbd;
        return mac_key(h) > mac_key(w);
    }
}

// The entry of (bd, mac), or null with '*prev' (when given) on the entry
// after which it would be linked, the sentinel for the first place.
[[gnu::always_inline]] inline kr_bridge_rtnode_t *ft_find_pos_locked(kr_bridge_rtslot_t *slot,
                                                                           const uint8_t *mac, uint16_t bd,
                                                                           kr_bridge_rtnode_t **prev)
{
    const uint64_t want = ft_key_word(mac, bd);
    kr_bridge_rtnode_t *p = slot->head;
    kr_bridge_rtnode_t *n = p->brt_next;
    // Most slots hold one entry: the first is tested before the walk needs the key's order.
    if (n != nullptr) {
        uint64_t have = ft_node_word(n);
        if (have == want) return n;
        while (ft_before(have, want)) {
            p = n;
            n = n->brt_next;
            if (n == nullptr) break;
            have = ft_node_word(n);
            if (have == want) return n;
        }
    }
    if (prev != nullptr) *prev = p;
    return nullptr;
}

[[gnu::always_inline]] inline kr_bridge_rtnode_t *ft_find_locked(kr_bridge_rtslot_t *slot, const uint8_t *mac,
                                                                       uint16_t bd)
{
    return ft_find_pos_locked(slot, mac, bd, nullptr);
}

// The answer of a lookup in 'slot': the entry's LTL, 0 for a static drop
// entry, 'flood' when there is none.
[[gnu::always_inline]] inline uint32_t ft_lookup_ltl(kr_bridge_rtslot_t *slot, const uint8_t *mac,
                                                           uint16_t bd, uint32_t flood)
{
    uint32_t result = flood;
    kr_ft_slot_read_lock(slot);
    kr_bridge_rtnode_t *n = ft_find_locked(slot, mac, bd);
    if (n != nullptr) {
        if (n->brt_ltl != 0) result = n->brt_ltl;
        else if (n->brt_flags == (IFBAF_STATIC | IFBAF_DROP)) result = 0;
    }
    kr_ft_slot_read_unlock(slot);
    return result;
}

// kr_bd_mac_lookup's answer, inline for the layer-2 stage.
[[gnu::always_inline]] inline uint32_t ft_bd_mac_lookup(uint32_t hwbd, const uint8_t *mac)
{
    const uint32_t flood = KR_BD_FLOOD_LTL(hwbd);
    if (kr_bd_get_if_in_use(hwbd) == nullptr) return flood;
    // A domain in use is below KR_MAX_HWBDS: the slot needs no further check.
    kr_bridge_rtable_t *table = &ft;
    if (mac == nullptr || table->rt_slots == nullptr) return flood;
    uint32_t s = ft_rthash((uint16_t)hwbd, mac);
    if (s >= table->rt_nslots) return flood;
    return ft_lookup_ltl(&table->rt_slots[s], mac, (uint16_t)hwbd, flood);
}

}  // namespace kr_ft_walk
