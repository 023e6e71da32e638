// The configuration cache as the supervisor tracking drives it: apply at
// insertion end, the end of a replay and the feature notification of a
// supervisor event. No cache table is
// built yet, so applying a cache programs nothing and only moves the
// configuration owner.
#include <cstring>

#include "krdov_internal.h"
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
