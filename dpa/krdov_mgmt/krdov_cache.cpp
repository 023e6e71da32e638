// The configuration cache as the supervisor tracking drives it: apply at
// insertion end, the end of a replay and the feature notification of a
// supervisor event. No cache table is
// built yet, so applying a cache programs nothing and only moves the
// configuration owner.
#include <cstring>

#include "krdov_internal.h"
#include "krdov_cache.h"
#include "krlog.h"
#include "krpfmagent.h"

#define CACHE_INFO(...) KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_INFO, __VA_ARGS__)
#define CACHE_ERR(...) KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_LOG, __VA_ARGS__)

int kr_dov_cache_temp_cleanup(kr_dov_cache_t *cache, uint32_t update)
{
    if (!kr_is_cache_enabled()) return 0;
    CACHE_INFO("Cleaning up temp cache, update_cache = %s\n", update ? "Yes" : "No");
    return cache == nullptr ? -1 : 0;
}

int kr_feature_notify_op(dov_info *info, uint32_t op, uint32_t vpc_switch)
{
    KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, "in kr_feature_notify_op and op is %d\n", (int)op);
    if (info == nullptr) return -1;
    kr_tableagent_notify(kr_get_mac_hash(kr_mac(info->mac)), op, vpc_switch);
    if (op == 3) kr_ccheck_reset_info(0);
    return 0;
}

int kr_dov_cache_apply(dov_info *info, uint32_t vpc_switch)
{
    if (!kr_is_cache_enabled()) return 0;
    if (info == nullptr) return -1;
    char s[18];
    if (vpc_switch == 0 && kr_upgrade_config_check(kr_mac(info->mac))) {
        CACHE_INFO("Not apply DOV Cache for %s, upgrade check failed\n", kr_dov_mac_str(info->mac, s));
        if (info->state == KR_DOV_STATE_MODINS_START) kr_dov_cache_temp_cleanup(&info->cache, 1);
        kr_feature_notify_op(info, 4, vpc_switch);
        return 0;
    }
    if (!kr_dov_config_owner_change_needed(info->mac)) {
        CACHE_INFO("Applying cache for %s\n", kr_dov_mac_str(info->mac, s));
        kr_feature_notify_op(info, 1, vpc_switch);
        memcpy(kr_rix_rt_info.cfg_owner_mac, info->mac, 6);
        return 0;
    }
    if (kr_dov_is_config_owner_change_allowed(kr_mac(info->mac), vpc_switch)) {
        CACHE_INFO("Config owner needs to be changed. Switching caches\n");
        return kr_dov_switchover_cache(info, vpc_switch);
    }
    CACHE_ERR("DPADOV_INTERNAL_WARN Not applying cache for DOV (MAC = %s)\n", kr_dov_mac_str(info->mac, s));
    if (info->state == KR_DOV_STATE_MODINS_START) kr_dov_cache_temp_cleanup(&info->cache, 1);
    kr_feature_notify_op(info, 4, vpc_switch);
    return 0;
}

int kr_dov_cache_init(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    memset(cache, 0, sizeof *cache);
    kr_pc_cfg_delete_cache(cache);
    kr_vsim_tbl_init(cache->vsim_cfg);
    kr_vsim_tbl_init(cache->temp_vsim_cfg);
    cache->l2aging.cached = 300;
    return 0;
}

int kr_dov_cache_delete(kr_dov_cache_t *cache)
{
    return cache == nullptr ? -1 : 0;
}

// With no cache contents to program, switching caches is the change of owner.
int kr_dov_switchover_cache(dov_info *info, uint32_t)
{
    if (info == nullptr) return -1;
    char s[18];
    if (kr_is_mac_zero(kr_rix_rt_info.cfg_owner_mac) || kr_dov_is_current_config_owner(info->mac)) {
        KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_DEBUG, "No cache switch needed for DOV (MAC = %s)\n",
               kr_dov_mac_str(info->mac, s));
        return 0;
    }
    memcpy(kr_rix_rt_info.cfg_owner_mac, info->mac, 6);
    KR_LOG(kr_debug_print_krdovinfo_api, KR_LVL_INFO, "Switched configuration to DOV (MAC = %s)\n",
           kr_dov_mac_str(info->mac, s));
    return 0;
}

template <typename F> static void each_record(F &&f)
{
    for (uint32_t key = kr_int32_list_find_next(&dov_list, 0); key != 0; key = kr_int32_list_find_next(&dov_list, key)) {
        dov_info *info = kr_dov_info_by_key(key);
        if (info != nullptr) f(info);
    }
}

void kr_dov_cache_delete_all(void)
{
    each_record([](dov_info *i) { kr_dov_cache_delete(&i->cache); });
}

void kr_dov_cache_init_all(void)
{
    each_record([](dov_info *i) { kr_dov_cache_init(&i->cache); });
}
