// The beacon settings of a supervisor's cache: the network-split tracking
// record, cached and temporary. The data path applies only the fields a
// record marks, so only those are compared.
#include <cstring>

#include "kr_bytes.h"
#include "krdov_cache.h"
#include "krdov_internal.h"
#include "krlog.h"

// Stores a supervisor's beacon record, compares it with the one it replaces and sends it to the
// data path. During reconnection a new record waits in the temporary copy, with bit 0 of the cache
// flags marking it as pending; otherwise it goes straight to the cached copy. Applying the cache
// promotes a pending record and sends it if a marked field differs, while a switch between two
// supervisors compares their cached copies and sends the new one's. Storing a record never sends
// it from here.
#define BCN_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krtracking_cache, __VA_ARGS__)
#define BCN_TRACE_AS(fn, ...) kr_cache_trace(kr_debug_print_krtracking_cache, (fn), __LINE__, __VA_ARGS__)

// Packs the record into an 8-byte message: flags little-endian in bytes 0-3, then one byte for
// each field. The flags must travel along, since they tell the data path which of the four bytes
// to apply.
static void set_cfg(const rix_mgr_beacon_cfg_t *cfg)
{
    uint8_t buf[8];
    kr_put_le32(buf, cfg->flags);
    buf[4] = cfg->enabled;
    buf[5] = cfg->interval;
    buf[6] = cfg->miss_threshold;
    buf[7] = cfg->split_action;
    kr_dov_dpa(521, 0, 2, buf, sizeof buf);
}

int kr_beacon_print_cfg(const rix_mgr_beacon_cfg_t *cfg)
{
    if (cfg == nullptr) {
        BCN_TRACE("Error: Invalid argument passed");
        return -1;
    }
    BCN_TRACE(" %s\n", __func__);
    BCN_TRACE("  Beacon cfg flags: %x\n", (unsigned)cfg->flags);
    BCN_TRACE("  Enabled                                  : %s\n", cfg->enabled == 1 ? "Yes" : "No");
    BCN_TRACE("  Beaconing interval                       : %d sec\n", (int)cfg->interval);
    BCN_TRACE("  Max threshold value for beacon miss count: %d\n", (int)cfg->miss_threshold);
    BCN_TRACE("  Split network action mode                : %s\n", cfg->split_action == 1 ? "repin" : "no repin");
    BCN_TRACE("\n");
    return 0;
}

// Bit b of the new record's flags stands for entry b of the arrays below: 0 enabled, 1 interval, 2
// miss threshold, 3 split action. With flags 0x2, an interval going from 1 to 3 gives 1, while a
// differing enabled byte is ignored. Flags of 0, or a null record, give 0.
int kr_is_beacon_cfg_changed(const rix_mgr_beacon_cfg_t *old_cfg, const rix_mgr_beacon_cfg_t *new_cfg)
{
    if (old_cfg == nullptr || new_cfg == nullptr) return 0;
    BCN_TRACE(" %s\n", __func__);
    BCN_TRACE("Printing the cache cfg\n");
    kr_beacon_print_cfg(old_cfg);
    BCN_TRACE("Printing the new cfg\n");
    kr_beacon_print_cfg(new_cfg);
    const uint8_t o[4] = {old_cfg->enabled, old_cfg->interval, old_cfg->miss_threshold, old_cfg->split_action};
    const uint8_t n[4] = {new_cfg->enabled, new_cfg->interval, new_cfg->miss_threshold, new_cfg->split_action};
    int changed = 0;
    for (int b = 0; b < 4; b++)
        if ((new_cfg->flags & (1u << b)) != 0 && o[b] != n[b]) changed = 1;
    BCN_TRACE("  Beacon cfg flags: %x, change_flag: %d\n", (unsigned)new_cfg->flags, changed);
    return changed;
}

// Returns 0 only when the record was cached outside reconnection and configuration from this
// supervisor is allowed; a pending record, a disallowed one and a null argument all give 1.
int kr_beacon_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    if (item == nullptr || cache == nullptr || item->value == nullptr) {
        KR_LOG(kr_debug_print_krtracking_cache, KR_LVL_ERROR, "%s:Invalid input argument\n", __func__);
        return 1;
    }
    kr_beacon_cache_t &b = cache->beacon;
    rix_mgr_beacon_cfg_t cfg;
    // The value must hold at least a whole record; copying it out avoids relying on its alignment.
    memcpy(&cfg, item->value, sizeof cfg);
    BCN_TRACE(" %s\n", __func__);
    char s[18];
    kr_dov_mac_str(item->mac, s);
    // The comparison feeds the trace only; an unchanged record is stored all the same.
    BCN_TRACE("Cfg changed = %d by DOV (%s) \n", kr_is_beacon_cfg_changed(&b.cached, &cfg), s);
    int reconn = kr_dov_in_reconn_mode(kr_mac(item->mac));
    BCN_TRACE("Reconn mode = %d for DOV %s\n", reconn, s);
    int result;
    if (reconn) {
        BCN_TRACE_AS("kr_temp_beacon_cfg_set", " %s\n", "kr_temp_beacon_cfg_set");
        b.temp = cfg;
        kr_beacon_print_cfg(&b.temp);
        b.flags |= 1u;
        result = 1;
    } else {
        BCN_TRACE_AS("kr_beacon_cfg_set", " %s\n", "kr_beacon_cfg_set");
        b.cached = cfg;
        if (kr_dov_config_allowed(kr_mac(item->mac))) {
            BCN_TRACE("Config allowed from DOV %s\n", s);
            result = 0;
        } else {
            BCN_TRACE("Config not allowed from DOV %s\n", s);
            result = 1;
        }
        kr_beacon_print_cfg(&b.cached);
    }
    BCN_TRACE("Cache Flags = %08x\n", reconn ? 1u : 0u);
    return result;
}

int kr_beacon_apply_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        KR_LOG(kr_debug_print_krtracking_cache, KR_LVL_ERROR, "%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    kr_beacon_cache_t &b = cache->beacon;
    BCN_TRACE(" %s\n", __func__);
    BCN_TRACE("cache flags = %08x\n", b.flags);
    // Without bit 0 the temporary copy holds nothing pending, so neither the cached copy nor the
    // data path is touched.
    if ((b.flags & 1u) != 0) {
        if (kr_is_beacon_cfg_changed(&b.cached, &b.temp)) {
            BCN_TRACE_AS("kr_beacon_cfg_set", " %s\n", "kr_beacon_cfg_set");
            // Must follow the comparison, which needs the old cached values.
            b.cached = b.temp;
            BCN_TRACE("Setting Beacon config %d\n", 0);
            set_cfg(&b.temp);
        } else {
            BCN_TRACE("Beacon config not changed. hence skipping\n");
        }
    }
    // Runs whether or not a record was pending, and after the send, which reads the temporary
    // copy. A second call then finds bit 0 clear and sends nothing.
    memset(&b.temp, 0, sizeof b.temp);
    b.flags &= ~1u;
    BCN_TRACE("After cleaning up cache node, flags = %d\n", (int)b.flags);
    BCN_TRACE("retval = %d\n", 0);
    return 0;
}

int kr_beacon_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    if (from == nullptr || to == nullptr) {
        KR_LOG(kr_debug_print_krtracking_cache, KR_LVL_ERROR, "%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    BCN_TRACE(" %s\n", __func__);
    // The flags of the new supervisor's record choose the fields compared. Neither cache is
    // modified.
    if (kr_is_beacon_cfg_changed(&from->beacon.cached, &to->beacon.cached)) {
        BCN_TRACE("Pushing the new beaconing config\n");
        kr_beacon_print_cfg(&to->beacon.cached);
        set_cfg(&to->beacon.cached);
    }
    BCN_TRACE("retval = %d\n", 0);
    return 0;
}

// Drops the temporary record, first keeping it as the cached one when commit is nonzero. Unlike
// kr_beacon_apply_cache it sends nothing to the data path.
int kr_beacon_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t commit)
{
    if (cache == nullptr) return -1;
    kr_beacon_cache_t &b = cache->beacon;
    BCN_TRACE(" %s\n", __func__);
    if (commit != 0) {
        BCN_TRACE_AS("kr_beacon_cfg_set", " %s\n", "kr_beacon_cfg_set");
        b.cached = b.temp;
    }
    memset(&b.temp, 0, sizeof b.temp);
    b.flags &= ~1u;
    return 0;
}

int kr_beacon_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    BCN_TRACE(" %s\n", __func__);
    memset(&cache->beacon, 0, sizeof cache->beacon);
    return 0;
}
