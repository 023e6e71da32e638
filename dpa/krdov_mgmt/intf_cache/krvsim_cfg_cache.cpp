// The virtual-zone row of the cache: up to eight zones per supervisor, merged
// by zone id, a port a member of one zone at most, zones without ports or
// members purged; every zone sent again (op 338) when the sorted tables
// differ at apply or switchover.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krtbl_caches.h"

#define VSIM_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krvsim_cfg_cache, __VA_ARGS__)
#define VSIM_DEBUG(...) KR_LOG(kr_debug_print_krvsim_cfg_cache, KR_LVL_DEBUG, __VA_ARGS__)
#define VSIM_LOG(...) KR_LOG(kr_debug_print_krvsim_cfg_cache, KR_LVL_LOG, __VA_ARGS__)
#define VSIM_NULL(...) KR_LOG(kr_debug_print_krvsim_cfg_cache, KR_LVL_WARNING, __VA_ARGS__)
#define VSIM_ARG(...) KR_LOG(kr_debug_print_krvsim_cfg_cache, KR_LVL_ERROR, __VA_ARGS__)

namespace {

constexpr int kBits = 512;

bitset_t *bits(kr_vsim_zone_t &z)
{
    (void)KR_ASSERT_FAILS(z.members.size == kBits / 8);
    return kr_bmp_one(&z.members);
}
const bitset_t *bits(const kr_vsim_zone_t &z)
{
    (void)KR_ASSERT_FAILS(z.members.size == kBits / 8);
    return kr_bmp_one(&z.members);
}

bool is_free(const kr_vsim_zone_t &z) { return z.zone_id == KR_VSIM_ZONE_FREE; }

void free_slot(kr_vsim_zone_t &z)
{
    z.zone_id = KR_VSIM_ZONE_FREE;
    kr_bmp_init(&z.members);
}

// The member set as bit ranges: under bit 0x80 after a merge, else as a trace.
void print_members(bool merged, const kr_vsim_zone_t &z)
{
    if ((kr_debug_print_krvsim_cfg_cache & (merged ? KR_LVL_LOG : KR_LVL_DEBUG)) == 0) return;
    char text[512];
    int done = 0;
    bitset_snprintf(text, sizeof text, bits(z), 0, &done);
    if (merged)
        VSIM_LOG("DPADOV_INTERNAL_WARN krvsimagent: Member LTL %s \n", text);
    else
        VSIM_DEBUG("krvsimagent: Member LTL %s \n", text);
}

bool same_zone(const kr_vsim_zone_t &a, const kr_vsim_zone_t &b)
{
    return a.zone_id == b.zone_id && bitset_equal(bits(a), bits(b)) != 0 && a.inside_ltl == b.inside_ltl &&
           a.outside_ltl == b.outside_ltl && a.enabled == b.enabled && a.default_action == b.default_action;
}

}  // namespace

kr_vsim_zone_t *kr_get_vsim_table(kr_dov_cache_t *cache, uint32_t replay)
{
    if (cache == nullptr) return nullptr;
    if (replay != 0) {
        VSIM_TRACE("krvsimcfg_cache: Retrieving vsim_tmp_cfg \n");
        return cache->temp_vsim_cfg;
    }
    VSIM_TRACE("krvsimcfg_cache: Retrieving vsim_cfg \n");
    return cache->vsim_cfg;
}

int add_retrieve_valid_idx(kr_vsim_zone_t *table, const kr_vsim_zone_t *value)
{
    if (table == nullptr || value == nullptr) return -1;
    VSIM_TRACE("krvsim_cfg_cache:Updating using add_retrieve_valid_idx now\n");
    // A zone id is held in one slot only: the whole table is searched for it
    // before a free slot is taken, since a free slot walked past first would
    // hold the zone twice.
    kr_vsim_zone_t *slot = nullptr, *free = nullptr;
    for (uint32_t i = 0; i < KR_VSIM_ZONES && slot == nullptr; i++) {
        if (table[i].zone_id == value->zone_id && !is_free(table[i]))
            slot = &table[i];
        else if (is_free(table[i]) && free == nullptr)
            free = &table[i];
        else
            KR_LOG(kr_debug_print_krvsim_cfg_cache, KR_LVL_DEBUG,
                   "krvsim_cfg_cache: Checking for pre-existing entries..\n");
    }
    if (slot == nullptr && free == nullptr) {
        VSIM_TRACE("\n Cannot find or create index!\n");
        return -1;
    }
    // op 338 counts members in one byte: a zone that would pass 255 is refused whole.
    kr_vsim_zone_t merged = slot != nullptr ? *slot : *value;
    if (slot != nullptr) bitset_union(bits(merged), bits(*value));
    const uint32_t members = bitset_bitcount(bits(merged));
    if (members > KR_VSIM_MAX_MEMBERS) {
        VSIM_LOG("DPADOV_INVALID_ARG krvsim_cfg_cache: vzone_id %d would have %u members, at most %u\n",
                 (int)value->zone_id, (unsigned)members, (unsigned)KR_VSIM_MAX_MEMBERS);
        return -1;
    }
    if (slot == nullptr) {
        slot = free;
        VSIM_TRACE("krvsim_cfg_cache: allocating vzone_id %d\n", (int)value->zone_id);
        *slot = *value;
        kr_bmp_init(&slot->members);
        bitset_copy(bits(*slot), bits(*value));
    } else {
        if (value->inside_ltl != 0) {
            VSIM_LOG("DPADOV_INTERNAL_WARN  krvsim_cfg_cache:Updating inside_ltl..%d for vzone_id %d\n",
                     (int)value->inside_ltl, (int)value->zone_id);
            slot->inside_ltl = value->inside_ltl;
            slot->default_action = value->default_action;
        }
        if (value->outside_ltl != 0) {
            VSIM_LOG("DPADOV_INTERNAL_WARN  krvsim_cfg_cache:Updating outside_ltl..%d for vzone_id %d\n",
                     (int)value->outside_ltl, (int)value->zone_id);
            slot->outside_ltl = value->outside_ltl;
            slot->default_action = value->default_action;
        }
        if (slot->inside_ltl != 0 && slot->outside_ltl != 0) slot->enabled = value->enabled;
        for (int b = bitset_first_bit(bits(*value)); b >= 0; b = bitset_next_bit(bits(*value), b)) {
            VSIM_LOG("DPADOV_INTERNAL_WARN  krvsim_cfg_cache:Setting bit entry..%dfor vzone_id %d\n", b,
                     (int)value->zone_id);
            bitset_set_bit(bits(*slot), b);
        }
        print_members(true, *slot);
    }
    // A port is a member of the zone that received it last.
    for (int b = bitset_first_bit(bits(*slot)); b >= 0; b = bitset_next_bit(bits(*slot), b)) {
        for (uint32_t i = 0; i < KR_VSIM_ZONES; i++) {
            kr_vsim_zone_t &z = table[i];
            if (&z == slot || is_free(z) || bitset_is_bit_set(bits(z), b) == 0) continue;
            KR_LOG(kr_debug_print_krvsim_cfg_cache, KR_LVL_DEBUG,
                   " krvsim_cfg_cache:Clearing bit entry..%d for vzone_id %d\n", b, (int)z.zone_id);
            bitset_clear_bit(bits(z), b);
        }
    }
    return 0;
}

int kr_vsim_zone_remove(kr_vsim_zone_t *table, uint16_t zone_id)
{
    if (table == nullptr) return -1;
    for (uint32_t i = 0; i < KR_VSIM_ZONES; i++) {
        if (is_free(table[i]) || table[i].zone_id != zone_id) continue;
        VSIM_TRACE("krvsim_cfg_cache: removing vzone_id %d\n", (int)zone_id);
        free_slot(table[i]);
        return 0;
    }
    return -1;
}

void krvsim_dpa_check_cache(kr_vsim_zone_t *table)
{
    if (table == nullptr) return;
    for (uint32_t i = 0; i < KR_VSIM_ZONES; i++) {
        kr_vsim_zone_t &z = table[i];
        if (is_free(z)) continue;
        VSIM_TRACE("krvsimcache: krvsim_dpa_check_cache vzone_id %d\n", (int)z.zone_id);
        if (z.inside_ltl != 0 || z.outside_ltl != 0 || bitset_bitcount(bits(z)) != 0) continue;
        VSIM_TRACE("krvsimcache: krvsim_dpa_check_cache Purging vzone_id %d\n", (int)z.zone_id);
        free_slot(z);
    }
}

void kr_vsim_tbl_updt_cache(kr_vsim_zone_t *dst, kr_vsim_zone_t *src)
{
    if (dst == nullptr || src == nullptr) return;
    memcpy(static_cast<void *>(dst), src, sizeof(kr_vsim_zone_t) * KR_VSIM_ZONES);
    kr_vsim_tbl_init(src);
}

int kr_comp_vsim_cfg_entry(const void *a, const void *b)
{
    const uint16_t x = static_cast<const kr_vsim_zone_t *>(a)->zone_id;
    const uint16_t y = static_cast<const kr_vsim_zone_t *>(b)->zone_id;
    return x < y ? -1 : x == y ? 0 : 1;
}

void kr_vsim_zone_record(const kr_vsim_zone_t *z, uint8_t *rec)
{
    memset(rec, 0, KR_VSIM_VZONE_REC_SIZE);
    kr_put_le16(rec + KR_VZR_ZONE_ID, z->zone_id);
    kr_put_le32(rec + KR_VZR_INSIDE, z->inside_ltl);
    kr_put_le32(rec + KR_VZR_OUTSIDE, z->outside_ltl);
    rec[KR_VZR_ACTION] = z->default_action;
    rec[KR_VZR_ENABLED] = z->enabled;
    uint32_t n = 0;
    for (int b = bitset_first_bit(bits(*z)); b >= 0 && n < KR_VZR_MAX_MEMBERS; b = bitset_next_bit(bits(*z), b)) {
        VSIM_TRACE("krvsimagent:Programming %d LTL  for vzone %d \n", b + (int)KR_VSIM_FIRST_LTL, (int)z->zone_id);
        kr_put_le32(rec + KR_VZR_MEMBERS + 4 * n, (uint32_t)b + KR_VSIM_FIRST_LTL);
        n++;
    }
    rec[KR_VZR_COUNT] = (uint8_t)(n & 0xFF);
}

int kr_prog_vsim_updates_cache(kr_vsim_zone_t *old_tbl, kr_vsim_zone_t *new_tbl, uint32_t *equal)
{
    if (old_tbl == nullptr || new_tbl == nullptr || equal == nullptr) {
        VSIM_NULL("NULL Arg\n");
        return -1;
    }
    *equal = 0;
    VSIM_TRACE("krvsimagent: Sorting the table for comparison\n");
    kr_vsim_zone_t a[KR_VSIM_ZONES], b[KR_VSIM_ZONES];
    memcpy(static_cast<void *>(a), old_tbl, sizeof a);
    memcpy(static_cast<void *>(b), new_tbl, sizeof b);
    auto less = [](const kr_vsim_zone_t &x, const kr_vsim_zone_t &y) { return kr_comp_vsim_cfg_entry(&x, &y) < 0; };
    std::stable_sort(a, a + KR_VSIM_ZONES, less);
    std::stable_sort(b, b + KR_VSIM_ZONES, less);
    bool same = true;
    for (uint32_t i = 0; i < KR_VSIM_ZONES && same; i++) same = same_zone(a[i], b[i]);
    if (same) {
        VSIM_TRACE("Cache and Temp VSIM Cache are equal\n");
        *equal = 1;
        return 0;
    }
    VSIM_TRACE("krvsimagent: programming the DP from scratch\n");
    // A zone the new table does not hold would stay in the data path with
    // the old supervisor's ports: it goes first.
    for (uint32_t i = 0; i < KR_VSIM_ZONES; i++) {
        const kr_vsim_zone_t &z = old_tbl[i];
        if (is_free(z)) continue;
        bool kept = false;
        for (uint32_t j = 0; j < KR_VSIM_ZONES && !kept; j++)
            kept = !is_free(new_tbl[j]) && new_tbl[j].zone_id == z.zone_id;
        if (kept) continue;
        uint8_t id[2];
        kr_put_le16(id, z.zone_id);
        const int rc = kr_dov_dpa(KR_OP_VSIM_DELETE_VZONE_ENTRY, 0, KR_DOV_DPA_IN, id, sizeof id);
        VSIM_TRACE("krvsimagent: Removing vzone %d no longer configured: %d\n", (int)z.zone_id, rc);
    }
    VSIM_TRACE("krvsimagent: Entering kr_prog_vsim_cache_tbl\n ");
    static uint8_t rec[KR_VSIM_VZONE_REC_SIZE];
    for (uint32_t i = 0; i < KR_VSIM_ZONES; i++) {
        const kr_vsim_zone_t &z = new_tbl[i];
        if (is_free(z)) continue;
        VSIM_TRACE("krvsimagent:Programming %d entry  vzone %d\n", (int)i, (int)z.zone_id);
        VSIM_TRACE("krvsimcache: Vzone vzone_id %d inside_ltl %d  outside_ltl %d default_action %d enabled %d, "
                   "number_ltls %d\n",
                   (int)z.zone_id, (int)z.inside_ltl, (int)z.outside_ltl, (int)z.default_action, (int)z.enabled,
                   (int)bitset_bitcount(bits(z)));
        print_members(false, z);
        kr_vsim_zone_record(&z, rec);
        int rc = kr_dov_dpa(KR_OP_VSIM_INSERT_VZONE_ENTRY, 0, KR_DOV_DPA_INOUT, rec, sizeof rec);
        if (rc != 0)
            VSIM_TRACE("krvsimagent: Programming Temp cache failed %d\n", rc);
        else
            VSIM_TRACE("krvsimagent: Programming Temp cache succeeded %d\n", rc);
    }
    return 0;
}

// ---- The row ----------------------------------------------------------------------------------

int kr_vsim_cfg_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    if (cache == nullptr || item == nullptr || item->value == nullptr) {
        VSIM_ARG("%s:Invalid input argument\n", __func__);
        return 1;
    }
    char s[18];
    kr_dov_mac_str(item->mac, s);
    const uint32_t replay = kr_dov_in_reconn_mode(kr_mac(item->mac)) != 0 ? 1 : 0;
    VSIM_TRACE("krvsim_cache:Reconn mode = %d for DOV %s\n", (int)replay, s);
    kr_vsim_zone_t *table = kr_get_vsim_table(cache, replay);
    if (table == nullptr) {
        VSIM_LOG("DPADOV_INVALID_ARG Failed to get VSIM Config table from cache\n");
        return -1;
    }
    const auto *value = static_cast<const kr_vsim_zone_t *>(item->value);
    if (item->sub_type == KR_VSIM_SUB_DELETE) {
        // A zone the table does not hold is deleted all the same: the data path may.
        (void)kr_vsim_zone_remove(table, value->zone_id);
    } else {
        int rc = add_retrieve_valid_idx(table, value);
        krvsim_dpa_check_cache(table);
        if (rc != 0) return rc;
    }
    VSIM_TRACE("krvsim_cache: Retrieved or added vzone_id \n ");
    if (replay != 0) {
        VSIM_TRACE("krvsim_cache: Reconnect mode is HR not applying \n  ");
        return 1;
    }
    if (kr_dov_config_allowed(kr_mac(item->mac)) != 0) {
        VSIM_TRACE("Config allowed from DOV %s\n", s);
        return 0;
    }
    VSIM_TRACE("Config not allowed from DOV %s\n", s);
    return 1;
}

int kr_vsim_cfg_apply_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        VSIM_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    uint32_t equal = 0;
    kr_prog_vsim_updates_cache(cache->vsim_cfg, cache->temp_vsim_cfg, &equal);
    if (equal != 0) {
        VSIM_TRACE(" krvsimagent: Config equal  clean out the temp  cache for VSIM\n ");
        kr_vsim_tbl_init(cache->temp_vsim_cfg);
    } else {
        VSIM_TRACE(" krvsimagent: Config not equal the cache for VSIM \n");
        kr_vsim_tbl_updt_cache(cache->vsim_cfg, cache->temp_vsim_cfg);
    }
    return 0;
}

int kr_vsim_cfg_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    if (from == nullptr || to == nullptr) {
        VSIM_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    uint32_t equal = 0;
    kr_prog_vsim_updates_cache(from->vsim_cfg, to->vsim_cfg, &equal);
    return 0;
}

int kr_vsim_cfg_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t update)
{
    if (cache == nullptr) {
        VSIM_LOG("DPADOV_INVALID_ARG VSIM Config table(T) is NULL\n");
        return -1;
    }
    VSIM_TRACE(" krvsimagent: Cleaning up  the temp cache for VSIM \n");
    if (update != 0) memcpy(static_cast<void *>(cache->vsim_cfg), cache->temp_vsim_cfg, sizeof cache->vsim_cfg);
    kr_vsim_tbl_init(cache->temp_vsim_cfg);
    return 0;
}

int kr_vsim_cfg_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        VSIM_LOG("DPADOV_INVALID_ARG SIM Config table(C) is NULL\n");
        return -1;
    }
    kr_vsim_tbl_init(cache->vsim_cfg);
    kr_vsim_tbl_init(cache->temp_vsim_cfg);
    return 0;
}
