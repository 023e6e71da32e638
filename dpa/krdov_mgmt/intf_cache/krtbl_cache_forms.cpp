// The empty forms of the port-channel and virtual-zone tables of a cache
// context, which every new context starts from.
#include <cstring>

#include "krdov_cache.h"
#include "krpc_cfg_cache.h"

void kr_pc_tbl_init(kr_pc_cache_entry_t *tbl)
{
    if (tbl == nullptr) return;
    for (uint32_t i = 0; i < KR_PC_CACHE_ENTRIES; i++) {
        memset(&tbl[i], 0, sizeof tbl[i]);
        tbl[i].channel = KR_PC_CACHE_FREE;
        for (auto &sg : tbl[i].sg_members) bmp32_init(&sg);
    }
}

int kr_pc_cfg_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    kr_pc_tbl_init(cache->pc_cfg);
    kr_pc_tbl_init(cache->temp_pc_cfg);
    return 0;
}

void kr_vsim_tbl_init(kr_vsim_zone_t table[KR_VSIM_ZONES])
{
    if (table == nullptr) return;
    for (uint32_t i = 0; i < KR_VSIM_ZONES; i++) {
        memset(&table[i], 0, sizeof table[i]);
        table[i].zone_id = KR_VSIM_ZONE_FREE;
        kr_bmp_init(&table[i].members);
    }
}
