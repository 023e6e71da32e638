// The port-channel, virtual-zone, SPAN, segment, service-node and
// service-path rows of the cache, not built yet (the port-channel and zone
// tables' empty forms are). Each logs that it is not built; update stores
// nothing and answers 1 (the segment row: as with the cache off), the other
// operations answer -1.
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "aipc.h"
#include "kr_bytes.h"
#include "krlog.h"
#include "placeholders_hook.h"

static int not_built(const char *fn)
{
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_LOG, "%s: not built yet", fn);
    return -1;
}

#define PLACEHOLDER_UPDATE(stem) \
    int kr_##stem##_update_cache(kr_dov_cache_t *, kr_cfg_spec_t *) { not_built(__func__); return 1; }
#define PLACEHOLDER_OPS(stem)                                                                             \
    int kr_##stem##_apply_cache(kr_dov_cache_t *) { return not_built(__func__); }                           \
    int kr_##stem##_switch_cache(kr_dov_cache_t *, kr_dov_cache_t *) { return not_built(__func__); }        \
    int kr_##stem##_temp_cleanup_cache(kr_dov_cache_t *, uint32_t) { return not_built(__func__); }
#define PLACEHOLDER_ROW(stem) \
    PLACEHOLDER_UPDATE(stem)  \
    PLACEHOLDER_OPS(stem)     \
    int kr_##stem##_delete_cache(kr_dov_cache_t *) { return not_built(__func__); }

PLACEHOLDER_UPDATE(pc_cfg)
PLACEHOLDER_OPS(pc_cfg)
PLACEHOLDER_ROW(vsim_cfg)
PLACEHOLDER_ROW(span_cfg)
PLACEHOLDER_OPS(segment)
int kr_segment_delete_cache(kr_dov_cache_t *) { return not_built(__func__); }
// Until the row is built a segment is stored nowhere: answered as the cache
// core answers with the cache off, so that a sender allowed to configure
// still reaches the data path. Tests see the item's sub type and key.
int kr_segment_update_cache(kr_dov_cache_t *, kr_cfg_spec_t *item)
{
    if (item == nullptr) return kr_placeholder_call(__func__, 1);
    return kr_placeholder_call(__func__, kr_dov_config_allowed(kr_mac(item->mac)) ? 0 : 1, item->sub_type,
                               item->ltl_or_vlan);
}
PLACEHOLDER_ROW(vns_vsn_cfg)
PLACEHOLDER_ROW(vns_svcpath_cfg)

int kr_pc_cfg_cache_modins_start(kr_dov_cache_t *, uint32_t) { return not_built(__func__); }
void kr_updt_pc_mem_vlan_list(uint32_t, kr_cfg_spec_t *) { not_built(__func__); }
int kr_segment_cache_init(kr_dov_cache_t *) { return not_built(__func__); }
int kr_span_cache_init(kr_dov_cache_t *) { return not_built(__func__); }
int kr_vns_vsn_cache_init(kr_dov_cache_t *) { return not_built(__func__); }
int kr_vns_svcpath_cache_init(kr_dov_cache_t *) { return not_built(__func__); }
int kr_segment_post_apply_switchover_processing(kr_dov_cache_t *, uint32_t) { return not_built(__func__); }

// Until the port-channel rows are built there is no cached channel to answer
// from: the data path's own map answers, as with the cache off.
uint32_t kr_get_pc_ifidx_to_lltl_cache(uint32_t ifindex)
{
    not_built(__func__);
    uint8_t rec[4] = {};
    if (kr_agent_dpa_call == nullptr || kr_agent_dpa_call(271, ifindex, 1, rec, sizeof rec, nullptr) != 0) return 0;
    return kr_get_le32(rec);
}

// No port channel is cached yet, so no cache holds the member.
void kr_check_and_remove_from_pc_cache(uint32_t member_ltl, uint32_t flags)
{
    kr_placeholder_call(__func__, 0, member_ltl, flags);
}

// No port channel is cached yet: no entry to copy.
int kr_get_pc_mbr_info_cache(mts_msg_t *, uint32_t, uint32_t pc_ifindex, uint8_t *)
{
    return kr_placeholder_call(__func__, -1, pc_ifindex);
}
