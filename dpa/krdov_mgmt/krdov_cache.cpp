// The configuration cache framework: the table of rows, recording an item in
// its sender's cache, applying a replayed cache, switching the data path to a
// new owner's cache, ending a replay, the feature notification, the admin
// state read from the cache, and a context's init and delete.
#include "krdov_cache.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krccheck.h"
#include "krdemux_api.h"
#include "krdov_internal.h"
#include "krlog.h"
#include "krpfmagent.h"

#define CACHE_LOG(level, ...) KR_LOG(kr_debug_print_krdovcache_api, (level), __VA_ARGS__)
#define CACHE_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krdovcache_api, __VA_ARGS__)
#define CACHE_DISABLED() CACHE_LOG(KR_LVL_DEBUG, "%s:Cache disabled, nothing to do\n", __func__)

// The layer-2 agents learn of every supervisor event.
int kr_l2mcast_notify(uint32_t key, uint32_t api_version, uint32_t op);

#define ROW(type, stem)                                                                                 \
    {type, kr_##stem##_update_cache, kr_##stem##_delete_cache, kr_##stem##_apply_cache,                 \
     kr_##stem##_switch_cache, kr_##stem##_temp_cleanup_cache}

const kr_cfg_row_t kr_cfg_table[KR_CFG_TABLE_ROWS] = {
    ROW(KR_CFG_TYPE_PC_LB, pc_lb),
    ROW(KR_CFG_TYPE_L2AGING, l2aging),
    ROW(KR_CFG_TYPE_L2_UUFB, l2_uufb),
    ROW(KR_CFG_TYPE_IGMP_GLB, igmp_glb),
    ROW(KR_CFG_TYPE_DHCPS_GLB, dhcps_glb),
    ROW(KR_CFG_TYPE_LISP_GLB, lisp_glb),
    ROW(KR_CFG_TYPE_VLAN, vlan),
    ROW(KR_CFG_TYPE_SEGMENT, segment),
    ROW(KR_CFG_TYPE_PVLAN, pvlan),
    ROW(KR_CFG_TYPE_IGMP_VLAN, igmp_vlan),
    ROW(KR_CFG_TYPE_DHCPS_VLAN, dhcps_vlan),
    ROW(KR_CFG_TYPE_DAI_VLAN, dai_vlan),
    ROW(KR_CFG_TYPE_PC_CFG, pc_cfg),
    ROW(KR_CFG_TYPE_VSIM_CFG, vsim_cfg),
    ROW(KR_CFG_TYPE_SPAN_CFG, span_cfg),
    ROW(KR_CFG_TYPE_VNS_VSN_CFG, vns_vsn_cfg),
    ROW(KR_CFG_TYPE_VNS_SVCPATH_CFG, vns_svcpath_cfg),
    ROW(KR_CFG_TYPE_INTF, intf),
    ROW(KR_CFG_TYPE_MAC, mac),
    ROW(KR_CFG_TYPE_BEACON, beacon),
};

static char dbg_msg_buf[1024];

void kr_cache_trace(uint32_t mask, const char *fn, int line, const char *fmt, ...)
{
    uint32_t level = kr_rix_rt_info.cache_debug != 0 ? KR_LVL_INFO : KR_LVL_DEBUG;
    if ((mask & level) == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dbg_msg_buf, sizeof dbg_msg_buf, fmt, ap);
    va_end(ap);
    kr_log_emit(KR_LOG_MOD_DEFAULT, level, "%s(%d) : %s", fn, line, dbg_msg_buf);
}

static int find_row(uint32_t type)
{
    for (uint32_t r = 0; r < KR_CFG_TABLE_ROWS; r++)
        if (kr_cfg_table[r].type == type) return (int)r;
    return -1;
}

// ---- Heartbeats of a long walk -------------------------------------------------

static uint32_t hb_ref;

static uint32_t now_sec(void)
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    return (uint32_t)ts.tv_sec;
}

int (*kr_dov_cache_hb_check)(uint32_t *last) = kr_demux_check_n_send_dov_heartbeat;

void kr_dov_cache_heartbeat_check(void) { kr_dov_cache_hb_check(&hb_ref); }

// ---- Recording an item ------------------------------------------------------------

void kr_get_cfg_cache(mts_msg_t *msg, kr_dov_cache_t **cache_out, dov_info **record_out)
{
    if (msg == nullptr || cache_out == nullptr || record_out == nullptr) return;
    uint8_t mac[6] = {};
    if (mts_mac_saddr_get(msg, mac) != 0) CACHE_LOG(KR_LVL_WARNING, "Could not get MAC from MTS msg\n");
    char s[18];
    CACHE_TRACE("Got MAC %s from MTS req\n", kr_dov_mac_str(mac, s));
    // The whole MAC: a MAC whose hash collides with another supervisor's
    // must not reach that supervisor's cache.
    dov_info *info = kr_dov_info_lookup(mac);
    if (info == nullptr || info->state == KR_DOV_STATE_UNREACHABLE) return;
    *record_out = info;
    *cache_out = &info->cache;
}

// 'info' programs the data path while another supervisor is the owner (it is
// the one left, or the master): it takes the configuration over first, as a
// switchover, so that the data path is its cache and it is the owner. Left
// as it was, the owner's copy would no longer be what the data path holds,
// and the owner's next apply, comparing against that copy, would leave these
// values in place.
static void take_over(dov_info *info)
{
    char s[18];
    kr_dov_mac_str(info->mac, s);
    CACHE_LOG(KR_LVL_INFO, "%s configures without being the owner: switching caches\n", s);
    if (kr_dov_info_lookup(kr_rix_rt_info.cfg_owner_mac) == nullptr) {
        // No owner's cache to move from: the data path is this one's from now.
        memcpy(kr_rix_rt_info.cfg_owner_mac, info->mac, 6);
        return;
    }
    kr_dov_switchover_cache(info, 0);
}

uint32_t kr_dov_cache_refused = 0;

int kr_dov_cache_update(kr_cfg_spec_t *item)
{
    if (!kr_is_cache_enabled()) {
        CACHE_DISABLED();
        // Nothing is stored, but the right to configure is still the sender's.
        if (item == nullptr) return 1;
        kr_dov_cache_t *cache = nullptr;
        dov_info *info = nullptr;
        kr_get_cfg_cache(item->msg, &cache, &info);
        return info != nullptr && kr_dov_config_allowed(kr_mac(info->mac)) ? 0 : 1;
    }
    if (item == nullptr) return 1;
    int row = find_row(item->cfg_type);
    CACHE_TRACE("Index for cfg type %d = %d\n", (int)item->cfg_type, row);
    if (row < 0) return 1;
    kr_dov_cache_t *cache = nullptr;
    dov_info *info = nullptr;
    kr_get_cfg_cache(item->msg, &cache, &info);
    if (info == nullptr || cache == nullptr) {
        if ((kr_debug_print_krdovcache_api & KR_LVL_WARNING) != 0)
            kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_WARNING, "%s(%d) : %s", "kr_update_cfg_spec", __LINE__,
                        "Could not get cache \n");
        return 1;
    }
    memcpy(item->mac, info->mac, 6);
    CACHE_TRACE("Successfully got config cache pointer\n");
    int answer = kr_cfg_table[row].update(cache, item);
    if (answer == KR_CACHE_REFUSED) {
        kr_dov_cache_refused++;
        char s[18];
        CACHE_LOG(KR_LVL_LOG,
                  "DPADOV_CACHE_FULL Item of cfg type %u sub type %u key %u from %s not cached: no room (%u refused)\n",
                  (unsigned)item->cfg_type, (unsigned)item->sub_type, (unsigned)item->ltl_or_vlan,
                  kr_dov_mac_str(info->mac, s), (unsigned)kr_dov_cache_refused);
        return answer;
    }
    if (answer == 0 && !kr_is_mac_zero(kr_rix_rt_info.cfg_owner_mac) && !kr_dov_is_current_config_owner(info->mac))
        take_over(info);
    return answer;
}

// ---- Apply, switchover, end of a replay ---------------------------------------------

static void run_rows(int from, int to, bool heartbeat, dov_info *info, dov_info *old_owner)
{
    for (int r = from; r < to; r++) {
        if (heartbeat) kr_dov_cache_heartbeat_check();
        const kr_cfg_row_t &row = kr_cfg_table[r];
        if (old_owner == nullptr) {
            if (row.apply != nullptr) row.apply(&info->cache);
        } else if (row.sw != nullptr) {
            row.sw(&old_owner->cache, &info->cache);
        }
    }
}

int kr_dov_cache_apply(dov_info *info, uint32_t vpc_switch)
{
    int pivot = find_row(KR_CFG_TYPE_INTF);
    if (!kr_is_cache_enabled()) {
        CACHE_DISABLED();
        return 0;
    }
    if (info == nullptr) return -1;
    char s[18];
    kr_dov_mac_str(info->mac, s);
    if (vpc_switch == 0 && kr_upgrade_config_check(kr_mac(info->mac))) {
        CACHE_LOG(KR_LVL_INFO, "Not apply DOV Cache for %s, upgrade check failed\n", s);
        if (info->state == KR_DOV_STATE_MODINS_START) kr_dov_cache_temp_cleanup(&info->cache, 1);
        kr_feature_notify_op(info, 4, vpc_switch);
        return 0;
    }
    if (!kr_dov_config_owner_change_needed(info->mac)) {
        CACHE_LOG(KR_LVL_INFO, "Applying cache for %s\n", s);
        hb_ref = now_sec();
        run_rows(0, pivot, true, info, nullptr);
        kr_feature_notify_op(info, 1, vpc_switch);
        run_rows(pivot, (int)KR_CFG_TABLE_ROWS, false, info, nullptr);
        memcpy(kr_rix_rt_info.cfg_owner_mac, info->mac, 6);
        return 0;
    }
    if (kr_dov_is_config_owner_change_allowed(kr_mac(info->mac), vpc_switch)) {
        CACHE_LOG(KR_LVL_INFO, "Config owner needs to be changed. Switching caches\n");
        return kr_dov_switchover_cache(info, vpc_switch);
    }
    CACHE_LOG(KR_LVL_LOG, "DPADOV_INTERNAL_WARN Not applying cache for DOV (MAC = %s)\n", s);
    if (info->state == KR_DOV_STATE_MODINS_START) kr_dov_cache_temp_cleanup(&info->cache, 1);
    kr_feature_notify_op(info, 4, vpc_switch);
    return 0;
}

int kr_dov_switchover_cache(dov_info *info, uint32_t vpc_switch)
{
    int pivot = find_row(KR_CFG_TYPE_INTF);
    if (!kr_is_cache_enabled()) {
        CACHE_DISABLED();
        return 0;
    }
    if (info == nullptr) return -1;
    if (kr_is_mac_zero(kr_rix_rt_info.cfg_owner_mac)) {
        CACHE_LOG(KR_LVL_LOG,
                  "DPADOV_INVALID_SWO No previous config owner.Cache switchover is not a valid operation\n");
        return -1;
    }
    dov_info *owner = kr_dov_info_lookup(kr_rix_rt_info.cfg_owner_mac);
    if (owner == nullptr) {
        CACHE_LOG(KR_LVL_LOG, "DPADOV_INVALID_ARG Could not get DOV Info for currentconfig owner. Aborting "
                              "Cache switchover operation\n");
        return -1;
    }
    if (memcmp(info->mac, owner->mac, 6) == 0) {
        CACHE_LOG(KR_LVL_LOG,
                  "DPADOV_INVALID_SWO No change in config owner. Cache Switchover is not a valid operation\n");
        return -1;
    }
    if (info->state == KR_DOV_STATE_MODINS_START) kr_dov_cache_temp_cleanup(&info->cache, 1);
    hb_ref = now_sec();
    run_rows(0, pivot, true, info, owner);
    kr_feature_notify_op(info, 2, vpc_switch);
    run_rows(pivot, (int)KR_CFG_TABLE_ROWS, false, info, owner);
    memcpy(kr_rix_rt_info.cfg_owner_mac, info->mac, 6);
    return 0;
}

int kr_dov_cache_temp_cleanup(kr_dov_cache_t *cache, uint32_t update)
{
    if (!kr_is_cache_enabled()) {
        CACHE_DISABLED();
        return 0;
    }
    CACHE_LOG(KR_LVL_INFO, "Cleaning up temp cache, update_cache = %s\n", update ? "Yes" : "No");
    if (cache == nullptr) return -1;
    for (const kr_cfg_row_t &row : kr_cfg_table)
        if (row.temp_cleanup != nullptr) row.temp_cleanup(cache, update);
    return 0;
}

// Re-reads the port channels and the uplink and channel nodes of 'info's cache.
static void seed_from_dp(dov_info *info)
{
    kr_pc_cfg_cache_modins_start(&info->cache, kr_get_dov_api_version(kr_mac(info->mac)));
    kr_intf_cache_modins_start(&info->cache);
}

int kr_feature_notify_op(dov_info *info, uint32_t op, uint32_t vpc_switch)
{
    CACHE_LOG(KR_LVL_DEBUG, "in kr_feature_notify_op and op is %d\n", (int)op);
    if (info == nullptr) return -1;
    kr_mac_t mac = kr_mac(info->mac);
    uint32_t key = kr_get_mac_hash(mac);
    kr_tableagent_notify(key, op, vpc_switch);
    kr_l2mcast_notify(key, kr_get_dov_api_version(mac), op);
    switch (op) {
    case 2:
    case 5:
        break;
    case 3: {
        seed_from_dp(info);
        kr_ccheck_reset_info(0);
        if (!kr_dov_config_owner_change_needed(info->mac)) break;
        dov_info *owner = kr_dov_info_lookup(kr_rix_rt_info.cfg_owner_mac);
        if (owner == nullptr || owner == info) break;
        char s[18];
        CACHE_LOG(KR_LVL_INFO, "Need to sync current config owner's [%s] config\n", kr_dov_mac_str(owner->mac, s));
        seed_from_dp(owner);
        break;
    }
    default:
        // The data path sends every secured dynamic MAC to the agent again.
        kr_dov_dpa(486, 0, 16, nullptr, 0);
        break;
    }
    return 0;
}

// ---- The admin state read from the cache --------------------------------------------

int kr_get_admin_value_from_cache(uint32_t ltl, dov_info *info, uint16_t *value_out)
{
    if (info == nullptr) {
        CACHE_LOG(KR_LVL_WARNING, "dov_info is NULL for ltl %d\n", (int)ltl);
        return -1;
    }
    // Callers pass LTLs of ports, but the node array ends at 568.
    intf_cache *node = ltl <= KR_INTF_CACHE_MAX_LTL ? info->cache.intf[ltl] : nullptr;
    if (node == nullptr || value_out == nullptr) {
        CACHE_LOG(KR_LVL_WARNING, "Interface cache is NULL for LTL %d\n", (int)ltl);
        return -1;
    }
    *value_out = kr_dov_in_reconn_mode(kr_mac(info->mac)) ? node->temp_port_state : node->port_state;
    CACHE_TRACE("Reading admin state[%d] for ltl[%d] from cached value\n", (int)*value_out, (int)ltl);
    return 0;
}

int kr_get_admin_state_from_cache(uint32_t node_id, uint8_t *port_info)
{
    if (!kr_is_cache_enabled()) {
        CACHE_DISABLED();
        return 0;
    }
    if (port_info == nullptr) return -1;
    dov_info *info = nullptr;
    kr_get_dov_info_by_nodeid(node_id, &info);
    if (info == nullptr) {
        CACHE_LOG(KR_LVL_WARNING, "Could not get cache for nodeid %x\n", node_id);
        return -1;
    }
    uint32_t ltl = kr_get_le32(port_info);
    uint16_t value = 0;
    if (kr_get_admin_value_from_cache(ltl, info, &value) != 0) {
        CACHE_LOG(KR_LVL_WARNING, "Couldn't get admin valud for ltl[%d] nodeid[%d]\n", (int)ltl, (int)node_id);
        return -1;
    }
    port_info[27] = (uint8_t)(value & 0xFF);
    CACHE_TRACE("LTL %d has admin state = %d\n", (int)ltl, (int)port_info[27]);
    return 0;
}

// ---- Life of a context -------------------------------------------------------------------

int kr_dov_cache_init(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    memset(static_cast<void *>(cache), 0, sizeof *cache);
    kr_pc_cfg_delete_cache(cache);
    kr_l2_aging_init(cache);
    kr_l2_uufb_init(cache);
    kr_vlan_mac_cache_init(cache);
    // Zero-filled, the zone tables would hold eight zones of id 0.
    kr_vsim_tbl_init(cache->vsim_cfg);
    kr_vsim_tbl_init(cache->temp_vsim_cfg);
    kr_segment_cache_init(cache);
    kr_span_cache_init(cache);
    kr_vns_vsn_cache_init(cache);
    kr_vns_svcpath_cache_init(cache);
    return 0;
}

int kr_dov_cache_delete(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    for (const kr_cfg_row_t &row : kr_cfg_table)
        if (row.del != nullptr) row.del(cache);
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
    each_record([](dov_info *i) {
        char s[18];
        CACHE_LOG(KR_LVL_INFO, "Deleting Cache for %s\n", kr_dov_mac_str(i->mac, s));
        kr_dov_cache_delete(&i->cache);
    });
}

void kr_dov_cache_init_all(void)
{
    each_record([](dov_info *i) {
        char s[18];
        CACHE_LOG(KR_LVL_INFO, "Initializing Cache for %s\n", kr_dov_mac_str(i->mac, s));
        kr_dov_cache_init(&i->cache);
    });
}

// ---- Switches ------------------------------------------------------------------------------

int kr_dov_cache_control(uint32_t on)
{
    kr_rix_rt_info.cache_on = on;
    kr_log_file_printf("%s cache\n", on ? "Enabled" : "Disabled");
    return 0;
}

int kr_cache_detail_debug_control(uint32_t on)
{
    kr_rix_rt_info.cache_debug = on;
    kr_log_file_printf("%s Cache debug detail \n", on ? "Enabled" : "Disabled");
    return 0;
}
