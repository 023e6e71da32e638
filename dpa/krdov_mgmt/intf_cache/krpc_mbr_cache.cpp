// The member side of the port-channel tables: which cached channel holds an
// uplink, in which sub-group, and moving it between sub-groups. The sender's
// table while its configuration is replayed, else its current one.
#include "krpc_mbr_cache.h"

#include <cstring>

#include "aipc.h"
#include "krdovinfo_api.h"

namespace {

constexpr uint32_t kFirstUplink = 17, kLastUplink = 48, kSubGroups = 32, kNoSubGroup = 32;

kr_pc_cache_entry_t *sender_table(mts_msg_t *msg)
{
    // With the cache off nothing in it is current.
    if (!kr_is_cache_enabled()) return nullptr;
    kr_dov_cache_t *cache = nullptr;
    dov_info *info = nullptr;
    kr_get_cfg_cache(msg, &cache, &info);
    if (cache == nullptr || info == nullptr) return nullptr;
    return info->state == KR_DOV_STATE_MODINS_START ? cache->temp_pc_cfg : cache->pc_cfg;
}

bool is_uplink(uint32_t ltl) { return ltl >= kFirstUplink && ltl <= kLastUplink; }

int sgid_of(const kr_pc_cache_entry_t *e, uint32_t ltl)
{
    for (uint32_t g = 0; g < kSubGroups; g++)
        if (e->sg_members[g].size == BITBYTES(32) && bmp32_is_bit_set(&e->sg_members[g], (int)(ltl - kFirstUplink)))
            return (int)g;
    return -1;
}

kr_pc_cache_entry_t *entry_of(kr_pc_cache_entry_t *table, uint32_t ltl)
{
    for (uint32_t i = 0; i < KR_PC_CACHE_ENTRIES; i++)
        if (table[i].channel != KR_PC_CACHE_FREE && sgid_of(&table[i], ltl) >= 0) return &table[i];
    return nullptr;
}

}  // namespace

int kr_get_pc_info_for_mbr_cache(mts_msg_t *msg, uint32_t ltl, kr_pc_cache_entry_t *record)
{
    if (record == nullptr || !is_uplink(ltl)) return -1;
    kr_pc_cache_entry_t *table = sender_table(msg);
    const kr_pc_cache_entry_t *e = table != nullptr ? entry_of(table, ltl) : nullptr;
    if (e == nullptr) return -1;
    memcpy(record, e, sizeof *record);
    return 0;
}

int kr_pc_cache_get_mbr_sgid(const kr_pc_cache_entry_t *record, uint32_t ltl, uint32_t *sgid)
{
    if (sgid == nullptr) return -1;
    *sgid = kNoSubGroup;
    if (record == nullptr || !is_uplink(ltl)) return -1;
    int g = sgid_of(record, ltl);
    if (g < 0) return -1;
    *sgid = (uint32_t)g;
    return 0;
}

int kr_pc_cfg_cache_update_sub_grp_mbrs(mts_msg_t *msg, uint32_t ltl, uint32_t old_sgid, uint32_t new_sgid)
{
    if (msg == nullptr || old_sgid > kNoSubGroup || new_sgid > kNoSubGroup) return -1;
    // To or from no sub-group: the membership itself changes elsewhere.
    if (old_sgid == kNoSubGroup || new_sgid == kNoSubGroup) return 0;
    if (!is_uplink(ltl)) return -1;
    kr_pc_cache_entry_t *table = sender_table(msg);
    kr_pc_cache_entry_t *e = table != nullptr ? entry_of(table, ltl) : nullptr;
    if (e == nullptr || sgid_of(e, ltl) != (int)old_sgid) return -1;
    bmp32_clear_bit(&e->sg_members[old_sgid], (int)(ltl - kFirstUplink));
    if (e->sg_members[new_sgid].size != BITBYTES(32)) bmp32_init(&e->sg_members[new_sgid]);
    bmp32_set_bit(&e->sg_members[new_sgid], (int)(ltl - kFirstUplink));
    return 0;
}
