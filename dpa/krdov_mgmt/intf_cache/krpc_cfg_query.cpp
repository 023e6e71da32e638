// The port-channel queries other agents make of the cache instead of the
// data path: the channel LTL of an interface index and a channel's entry,
// from the table of the supervisor whose message is being handled (its
// temporary table while it replays).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdovinfo_api.h"
#include "krlog.h"
#include "krpc_cfg_log.h"
#include "krpc_cfg_cache.h"


namespace {

// The table the sender's queries read; null when it has no cache.
kr_pc_cache_entry_t *sender_table(mts_msg_t *msg, bool *temp)
{
    kr_dov_cache_t *cache = nullptr;
    dov_info *info = nullptr;
    kr_get_cfg_cache(msg, &cache, &info);
    if (cache == nullptr || info == nullptr) return nullptr;
    *temp = info->state == KR_DOV_STATE_MODINS_START;
    return *temp ? cache->temp_pc_cfg : cache->pc_cfg;
}

}  // namespace

void kr_pc_cache_entry_encode(const kr_pc_cache_entry_t *e, uint8_t *rec)
{
    kr_put_le32(rec + 0, e->ifindex);
    kr_put_le32(rec + 4, e->global_ltl);
    kr_put_le32(rec + 8, e->ltl);
    kr_put_le32(rec + 12, e->channel);
    for (uint32_t g = 0; g < KR_PC_CACHE_SUB_GROUPS; g++) {
        uint8_t *p = rec + 16 + 8 * g;
        kr_put_le32(p, e->sg_members[g].size);
        memcpy(p + 4, e->sg_members[g].bits, sizeof e->sg_members[g].bits);
    }
}

uint32_t kr_get_pc_ifidx_to_lltl_cache(uint32_t ifindex)
{
    if (!kr_is_cache_enabled()) {
        uint8_t rec[4] = {};
        if (kr_dov_dpa(271, ifindex, KR_DOV_DPA_OUT, rec, sizeof rec) != 0) return 0;
        return kr_get_le32(rec);
    }
    bool temp = false;
    const kr_pc_cache_entry_t *t = sender_table(rix_mts_req, &temp);
    if (t == nullptr) {
        PC_ERR("Could not get cache\n");
        return 0;
    }
    uint32_t ltl = 0;
    for (uint32_t i = 0; i < KR_PC_CACHE_ENTRIES && ltl == 0; i++)
        if (t[i].channel != KR_PC_CACHE_FREE && t[i].ifindex == ifindex) ltl = t[i].ltl;
    PC_TRACE("PC LLTL(%d) resolved for PC ifdx (%08x)\n", (int)ltl, (unsigned)ifindex);
    return ltl;
}

int kr_get_pc_mbr_info_cache(mts_msg_t *msg, uint32_t pc_ltl, uint32_t pc_ifindex, uint8_t *info)
{
    if (info == nullptr || msg == nullptr) {
        PC_ERR("Invalid Args msg_ref(%p), pc_info(%p)\n", (void *)msg, (void *)info);
        return -1;
    }
    if (!kr_is_cache_enabled()) {
        PC_ERR("Cache Disabled, returning error\n");
        return -1;
    }
    bool temp = false;
    const kr_pc_cache_entry_t *t = sender_table(msg, &temp);
    if (t == nullptr) {
        PC_ERR("Could not get cache\n");
        return -1;
    }
    kr_pc_cache_entry_t none[KR_PC_CACHE_ENTRIES];
    kr_pc_tbl_init(none);
    kr_pc_cache_entry_encode(&none[0], info);
    for (uint32_t i = 0; i < KR_PC_CACHE_ENTRIES; i++) {
        const kr_pc_cache_entry_t &e = t[i];
        if (pc_ltl == 0 ? e.ifindex != pc_ifindex : e.ltl != pc_ltl) continue;
        if (pc_ltl == 0)
            PC_TRACE("Found PC IFDX %08x in %s cache at IDX %d\n", (unsigned)pc_ifindex, temp ? "[T]" : "[C]", (int)i);
        else
            PC_TRACE("Found PC LTL %d in %s cache at lltl %d\n", (int)pc_ltl, temp ? "[T]" : "[C]", (int)i);
        kr_pc_cache_entry_encode(&e, info);
        return 0;
    }
    PC_ERR("Failed to get PC Mbr info for PC ltl: %d\n", (int)pc_ltl);
    return -1;
}
