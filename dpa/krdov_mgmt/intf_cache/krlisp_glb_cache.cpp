// The LISP switch-wide settings of a supervisor's cache: the ITR/ETR switch
// and the proxy egress tunnel router's address, each cached and temporary,
// with one re-sent flag for both.
#include <arpa/inet.h>

#include <cstring>

#include "krdov_cache.h"
#include "krdov_internal.h"
#include "krlog.h"

// Keeps two switch-wide values in step with the data path, each held as a cached and a temporary
// copy in one supervisor's cache. An update lands in the temporary copy while its sender is in
// reconnect mode and in the cached copy otherwise. Apply makes the temporary copy current and
// programs what differs; the temporary clean-up can commit the same copy without touching the data
// path. Switchover compares the cached copies of two supervisors and changes neither cache.
#define LISP_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krlisp_cache, __VA_ARGS__)

static int itr_etr_changed(uint32_t cur, uint32_t incoming)
{
    kr_cache_trace(kr_debug_print_krlisp_cache, "kr_is_lisp_itr_etr_changed", __LINE__,
                   "Curr itr_etr = %d new itr_etr = %d\n", (int)cur, (int)incoming);
    return cur != incoming ? 1 : 0;
}

// Both data-path calls take the value as their argument, without a buffer.
static void set_itr_etr(uint32_t v) { kr_dov_dpa(495, v, 16, nullptr, 0); }
static void set_petr(uint32_t v) { kr_dov_dpa(496, v, 16, nullptr, 0); }

// Returns 0 when the caller may program the item now, and 1 when it was only stored or an argument
// was null. A kind other than 0 or 1 changes neither value.
int kr_lisp_glb_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    if (item == nullptr || cache == nullptr || item->value == nullptr) {
        KR_LOG(kr_debug_print_krlisp_cache, KR_LVL_ERROR, "%s:Invalid input argument\n", __func__);
        return 1;
    }
    kr_lisp_glb_cache_t &l = cache->lisp_glb;
    kr_lisp_glb_value_t v;
    // Copied out rather than cast, so the item's value needs no particular alignment.
    memcpy(&v, item->value, sizeof v);
    // Only traced: an unchanged value is stored and answered just like a changed one.
    int changed = 0;
    if (v.kind == 0)
        changed = itr_etr_changed(l.itr_etr, v.value);
    else if (v.kind == 1)
        changed = l.petr != v.value ? 1 : 0;
    char s[18];
    kr_dov_mac_str(item->mac, s);
    LISP_TRACE("Cfg changed = %d by DOV (%s) \n", changed, s);
    int reconn = kr_dov_in_reconn_mode(kr_mac(item->mac));
    LISP_TRACE("Reconn mode = %d for DOV %s\n", reconn, s);
    int result;
    if (reconn) {
        if (v.kind == 0) l.temp_itr_etr = v.value;
        if (v.kind == 1) l.temp_petr = v.value;
        LISP_TRACE("Temp Global LISP Config updated\n");
        l.flags |= KR_CACHE_FLAG_RESENT;
        result = 1;
    } else {
        // Stored even when the sender may not configure, because a later switchover programs from
        // the cached values.
        if (v.kind == 0) l.itr_etr = v.value;
        if (v.kind == 1) l.petr = v.value;
        if (kr_dov_config_allowed(kr_mac(item->mac))) {
            LISP_TRACE("Config allowed from DOV %s\n", s);
            result = 0;
        } else {
            LISP_TRACE("Config not allowed from DOV %s\n", s);
            result = 1;
        }
        LISP_TRACE("LISP Global Configs updated\n");
    }
    LISP_TRACE("Cache Flags = %08x\n", reconn ? 1u : 0u);
    return result;
}

int kr_lisp_glb_apply_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        KR_LOG(kr_debug_print_krlisp_cache, KR_LVL_ERROR, "%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    kr_lisp_glb_cache_t &l = cache->lisp_glb;
    LISP_TRACE("cache flags = %08x\n", (unsigned)l.flags);
    // Not the re-sent flag: an item not re-sent has T = 0 and goes back to 0.
    if (itr_etr_changed(l.itr_etr, l.temp_itr_etr)) {
        // For example, cached 1 and temporary 0 differ, so the switch is turned off here; with 1
        // and 1 the data path is not called.
        l.itr_etr = l.temp_itr_etr;
        LISP_TRACE("Setting Global LISP ITRETR config to %d\n", (int)l.temp_itr_etr);
        set_itr_etr(l.temp_itr_etr);
    }
    if (l.temp_petr != l.petr) {
        l.petr = l.temp_petr;
        LISP_TRACE("Setting Global LISP PETR config to 0x%x\n", l.temp_petr);
        set_petr(l.temp_petr);
    }
    // Back to 0, so that a value missing from the next replay reads as removed and not as this one
    // again.
    l.temp_itr_etr = 0;
    l.temp_petr = 0;
    l.flags &= (uint8_t)~KR_CACHE_FLAG_RESENT;
    LISP_TRACE("After cleaning up cache node, flags = %d\n", (int)l.flags);
    LISP_TRACE("retval = %d\n", 0);
    return 0;
}

int kr_lisp_glb_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    if (from == nullptr || to == nullptr) {
        KR_LOG(kr_debug_print_krlisp_cache, KR_LVL_ERROR, "%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    // The temporary copies play no part here, and a value equal in both caches is not sent again.
    const kr_lisp_glb_cache_t &a = from->lisp_glb, &b = to->lisp_glb;
    if (itr_etr_changed(a.itr_etr, b.itr_etr)) {
        LISP_TRACE("Setting Global LISP ITRETR config to %d\n", (int)b.itr_etr);
        set_itr_etr(b.itr_etr);
    }
    if (a.petr != b.petr) {
        LISP_TRACE("Setting Global LISP PETR config to 0x%x\n", b.petr);
        set_petr(b.petr);
    }
    LISP_TRACE("retval = %d\n", 0);
    return 0;
}

int kr_lisp_glb_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t update)
{
    if (cache == nullptr) return -1;
    kr_lisp_glb_cache_t &l = cache->lisp_glb;
    // A nonzero 'update' commits the replayed values, so one that was not re-sent becomes 0; with
    // 0 they are dropped and the cached ones stay.
    if (update != 0) {
        l.itr_etr = l.temp_itr_etr;
        l.petr = l.temp_petr;
    }
    l.flags &= (uint8_t)~KR_CACHE_FLAG_RESENT;
    l.temp_itr_etr = 0;
    l.temp_petr = 0;
    return 0;
}

int kr_lisp_glb_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    // Clears the temporary values and the flag along with the cached ones, without a call to the
    // data path.
    memset(&cache->lisp_glb, 0, sizeof cache->lisp_glb);
    return 0;
}

// The PETR is kept in network order: its bytes are the address's octets.
static const char *dotted(uint32_t petr, char buf[INET_ADDRSTRLEN])
{
    struct in_addr a;
    memcpy(&a, &petr, sizeof a);
    return inet_ntop(AF_INET, &a, buf, INET_ADDRSTRLEN);
}

int kr_lisp_glb_print_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    const kr_lisp_glb_cache_t &l = cache->lisp_glb;
    char c[INET_ADDRSTRLEN], t[INET_ADDRSTRLEN];
    kr_log_file_printf("LISP Config Element: Cache Val/Temp Val\n");
    kr_log_file_printf("LISP ITR/ETR is globally %s/%s\n", l.itr_etr ? "enabled" : "disabled",
                       l.temp_itr_etr ? "enabled" : "disabled");
    // Each address needs its own buffer, because both strings must be valid at once for this one
    // call.
    kr_log_file_printf("PETR IP: %s/%s\n", dotted(l.petr, c), dotted(l.temp_petr, t));
    return 0;
}
