// The five switch-wide settings of a supervisor's cache: port-channel load
// balancing, MAC aging, unknown-unicast flood blocking, global IGMP snooping
// and global DHCP snooping. Each is one value, cached and temporary, pushed
// through its own data-path operation (IGMP has none and only logs).
#include <cstring>

#include "kr_bytes.h"
#include "krdov_cache.h"
#include "krdov_internal.h"
#include "krlog.h"

uint32_t kr_debug_print_krdhcps_cache = KR_DEBUG_DEFAULT;

namespace {

// The enumerators double as indexes into k_members through of(), so both must keep the same order.
// A value inserted in only one of them would send a setting to another one's cache field and
// data-path operation.
enum class kind { pc_lb, l2aging, l2_uufb, igmp, dhcps };

// One row of constants per setting. The shared functions below reach the cached, temporary and
// flag values through the field pointer, so settings differ by their row and not by their own copy
// of the logic.
struct member {
    kind k;
    kr_glb_cache_t kr_dov_cache_t::*field;
    uint32_t *mask;
    uint32_t start;       // after init and delete
    uint32_t apply_dflt;  // pushed at apply when not re-sent
    uint32_t unsent;      // cached after a committed replay that did not re-send it
    // Load balancing needs this because its values disagree on purpose of the row: a replay
    // without the item pushes 2, while a committed clean-up caches 0. With alias 2, same() takes
    // the two as one value and a switchover does not push again.
    uint32_t alias;       // counts as equal to 0 at switch (0: none)
    uint32_t op;          // 0: no data-path operation
    uint32_t flags;
    const char *t_text, *c_text, *apply_text, *switch_text;
};

const member k_members[] = {
    {kind::pc_lb, &kr_dov_cache_t::pc_lb, &kr_debug_print_krpc_cache, 0, 2, 0, 2, 150, 2,
     "Temp PC Load balancing config in cache updated to %d\n", "PC Load balancing config in cache updated to %d\n",
     "Pushing PC Load balancing algo = %d\n", "Pushing PC Load balancing algo = %d\n"},
    {kind::l2aging, &kr_dov_cache_t::l2aging, &kr_debug_print_krl2_cache, 300, 300, 300, 0, 14, 2,
     "Temp L2 MAC Aging config in cache updated to %d\n", "L2 MAC Aging config in cache updated to %d\n",
     "Pushing L2 MAC Aging config = %d\n", "Pushing L2 MAC Aging timer = %d\n"},
    {kind::l2_uufb, &kr_dov_cache_t::l2_uufb, &kr_debug_print_krl2_cache, 0, 0, 0, 0, 641, 3,
     "Temp UUFB config in cache updated to %s\n", "UUFB config in cache updated to %s\n",
     "Pushing UUFB config = %d\n", "Pushing UUFB Config = %s\n"},
    {kind::igmp, &kr_dov_cache_t::igmp_glb, &kr_debug_print_krigmp_cache, 0, 0, 0, 0, 0, 0,
     "Temp Global IGMP Snooping updated to %d\n", "Global IGMP Snooping updated to %d\n",
     "Setting Global IGMP Snooping to %d\n", "Pushing IGMP Snooping = %d\n"},
    {kind::dhcps, &kr_dov_cache_t::dhcps_glb, &kr_debug_print_krdhcps_cache, 0, 0, 0, 0, 319, 2,
     "Temp Global DHCP Snooping updated to %d\n", "Global DHCP Snooping updated to %d\n",
     "Setting Global DHCP Snooping to %d\n", "Pushing DHCP Snooping = %d\n"},
};

const member &of(kind k) { return k_members[(int)k]; }

const char *onoff(uint32_t v) { return v != 0 ? "ENABLED" : "DISABLED"; }

// A trace line of a member text: flood blocking shows its value as a word.
void trace_value(const member &m, const char *fn, int line, const char *text, uint32_t v)
{
    // The flood-blocking texts are mixed: apply_text holds %d and the other three hold %s. Testing
    // the format as well as the kind keeps an integer from being read as a string pointer.
    if (m.k == kind::l2_uufb && strstr(text, "%s") != nullptr)
        kr_cache_trace(*m.mask, fn, line, text, onoff(v));
    else
        kr_cache_trace(*m.mask, fn, line, text, (int)v);
}

// The plain lines of MAC aging and flood blocking with the value in place and the new one.
void plain_lines(const member &m, uint32_t exist, uint32_t incoming)
{
    if (m.k == kind::l2aging) {
        KR_LOG(*m.mask, KR_LVL_DEBUG, "exist_cfg->mac_aging_time = %d \n", (int)exist);
        KR_LOG(*m.mask, KR_LVL_DEBUG, "new = %d \n", (int)incoming);
    } else if (m.k == kind::l2_uufb) {
        KR_LOG(*m.mask, KR_LVL_DEBUG, "exist_cfg->UUFB = %s \n", onoff(exist));
        KR_LOG(*m.mask, KR_LVL_DEBUG, "new = %s \n", onoff(incoming));
    }
}

// The value in a 4-byte buffer; the status is not looked at. The layer-2
// agent's aging ticks follow the aging time, as after its own programming.
void push_value(const member &m, uint32_t v)
{
    uint8_t buf[4];
    // The buffer is little-endian whatever the host order is: an aging time of 300 (0x12c) goes
    // out as 2c 01 00 00.
    kr_put_le32(buf, v);
    kr_dov_dpa(m.op, 0, m.flags, buf, sizeof buf);
    if (m.k == kind::l2aging) kr_l2_aging_programmed(v);
}

// Decides whether a switchover can skip the push. With alias 2, the pairs 0/2 and 2/0 are the same
// but 0/1 is not; with alias 0 only identical values match.
bool same(const member &m, uint32_t a, uint32_t b)
{
    if (a == b) return true;
    return m.alias != 0 && (a == 0 || a == m.alias) && (b == 0 || b == m.alias);
}

// Stores one incoming value, in temp while the supervisor is in reconnect mode and in cached
// otherwise. Nothing is pushed from here. The result is 0 only when the value went to cached and
// configuration is allowed from that supervisor; bad arguments, a value held for replay and a
// supervisor that is not allowed all give 1.
int update(kind k, const char *fn, kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    const member &m = of(k);
    if (item == nullptr || cache == nullptr || item->value == nullptr) {
        KR_LOG(*m.mask, KR_LVL_ERROR, "%s:Invalid input argument\n", fn);
        return 1;
    }
    kr_glb_cache_t &g = cache->*m.field;
    uint32_t v;
    // Copied byte-wise, so the item's value needs no uint32_t alignment, but it must hold at least
    // four bytes in host order.
    memcpy(&v, item->value, sizeof v);
    plain_lines(m, g.cached, v);
    char s[18];
    kr_dov_mac_str(item->mac, s);
    // This must run before the store below, which overwrites the old value. The comparison is only
    // traced: an unchanged value is stored again and takes the same path to its result.
    kr_cache_trace(*m.mask, fn, __LINE__, "Cfg changed = %d by DOV (%s) \n", g.cached != v ? 1 : 0, s);
    int reconn = kr_dov_in_reconn_mode(kr_mac(item->mac));
    kr_cache_trace(*m.mask, fn, __LINE__, "Reconn mode = %d for DOV %s\n", reconn, s);
    int result;
    // Used for the trace line alone; it shows which path was taken and is not the content of
    // g.flags.
    uint32_t flags_now;
    if (reconn) {
        // The cached value stays as it is, so that apply() can later compare the replayed value
        // with it. The flag tells a re-sent 0 from a setting that was not re-sent, since temp is 0
        // in both cases.
        g.temp = v;
        trace_value(m, fn, __LINE__, m.t_text, v);
        g.flags |= KR_CACHE_FLAG_RESENT;
        result = 1;
        flags_now = 1;
    } else {
        // Cached before the permission check, so the cache also keeps values from a supervisor
        // whose configuration is not allowed now; the check only picks the result.
        g.cached = v;
        if (kr_dov_config_allowed(kr_mac(item->mac))) {
            kr_cache_trace(*m.mask, fn, __LINE__, "Config allowed from DOV %s\n", s);
            result = 0;
        } else {
            kr_cache_trace(*m.mask, fn, __LINE__, "Config not allowed from DOV %s\n", s);
            result = 1;
        }
        trace_value(m, fn, __LINE__, m.c_text, v);
        flags_now = 0;
    }
    kr_cache_trace(*m.mask, fn, __LINE__, "Cache Flags = %08x\n", flags_now);
    return result;
}

// Ends a replay for one setting. A re-sent value that equals the cached one is not pushed, a
// different one becomes cached and is pushed, and a setting that was not re-sent gets apply_dflt.
// With MAC aging cached at 300, a re-sent 600 pushes 600, a re-sent 300 pushes nothing, and no
// item at all pushes 300.
int apply(kind k, const char *fn, kr_dov_cache_t *cache)
{
    const member &m = of(k);
    if (cache == nullptr) {
        KR_LOG(*m.mask, KR_LVL_ERROR, "%s:NULL Cache pointer\n", fn);
        return -1;
    }
    kr_glb_cache_t &g = cache->*m.field;
    kr_cache_trace(*m.mask, fn, __LINE__, "cache flags = %08x\n", (unsigned)g.flags);
    bool do_push = true;
    uint32_t v = m.apply_dflt;
    if ((g.flags & KR_CACHE_FLAG_RESENT) != 0) {
        plain_lines(m, g.cached, g.temp);
        if (g.temp == g.cached) {
            do_push = false;
        } else {
            g.cached = g.temp;
            v = g.temp;
        }
    }
    if (do_push) {
        kr_cache_trace(*m.mask, fn, __LINE__, m.apply_text, (int)v);
        if (m.op != 0)
            push_value(m, v);
        else
            kr_cache_trace(*m.mask, fn, __LINE__, " DP API Not implemented\n");
    }
    // The replay state is dropped on each path, pushed or not, so a later replay starts without an
    // old value or flag.
    g.temp = 0;
    g.flags &= (uint8_t)~KR_CACHE_FLAG_RESENT;
    kr_cache_trace(*m.mask, fn, __LINE__, "After cleaning up cache node, flags = %d\n", (int)g.flags);
    kr_cache_trace(*m.mask, fn, __LINE__, "retval = %d\n", 0);
    return 0;
}

// Moves the data path from one supervisor's cached value to the other's. Only cached values are
// compared, and neither cache is modified; a value still in temp has no effect here.
int switch_to(kind k, const char *fn, kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    const member &m = of(k);
    if (from == nullptr || to == nullptr) {
        KR_LOG(*m.mask, KR_LVL_ERROR, "%s:NULL Cache pointer\n", fn);
        return -1;
    }
    uint32_t a = (from->*m.field).cached, b = (to->*m.field).cached;
    plain_lines(m, a, b);
    if (!same(m, a, b)) {
        trace_value(m, fn, __LINE__, m.switch_text, b);
        if (m.op != 0)
            push_value(m, b);
        else
            kr_cache_trace(*m.mask, fn, __LINE__, "API Not implemented \n");
    }
    kr_cache_trace(*m.mask, fn, __LINE__, "retval = %d\n", 0);
    return 0;
}

// Ends a replay without touching the data path. A non-zero update_switch commits: cached takes
// temp if the item was re-sent, otherwise the row's unsent value. Zero discards the replay and
// leaves cached alone.
int temp_cleanup(kind k, kr_dov_cache_t *cache, uint32_t update_switch)
{
    if (cache == nullptr) return -1;
    kr_glb_cache_t &g = cache->*of(k).field;
    // Has to come before the two lines below, because it reads both the flag and temp that they
    // clear.
    if (update_switch != 0) g.cached = (g.flags & KR_CACHE_FLAG_RESENT) != 0 ? g.temp : of(k).unsent;
    g.flags &= (uint8_t)~KR_CACHE_FLAG_RESENT;
    g.temp = 0;
    return 0;
}

// Returns the setting to its start value, which is 300 for MAC aging and 0 for the others, without
// pushing anything.
int del(kind k, kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    kr_glb_cache_t &g = cache->*of(k).field;
    g.cached = of(k).start;
    g.temp = 0;
    g.flags = 0;
    return 0;
}

int print(kind k, kr_dov_cache_t *cache, const char *line)
{
    if (cache == nullptr) return -1;
    const kr_glb_cache_t &g = cache->*of(k).field;
    // The text passed in is the format itself and must take exactly two integers, cached first and
    // then temp.
    kr_log_file_printf(line, (int)g.cached, (int)g.temp);
    return 0;
}

}  // namespace

// Generates the five public entry points of one setting. Because __func__ is expanded inside the
// generated function, the log lines carry the public name and not that of the shared helper.
#define GLB_ROW(stem, k)                                                                                        \
    int kr_##stem##_update_cache(kr_dov_cache_t *c, kr_cfg_spec_t *s) { return update(k, __func__, c, s); }       \
    int kr_##stem##_apply_cache(kr_dov_cache_t *c) { return apply(k, __func__, c); }                             \
    int kr_##stem##_switch_cache(kr_dov_cache_t *f, kr_dov_cache_t *t) { return switch_to(k, __func__, f, t); }  \
    int kr_##stem##_delete_cache(kr_dov_cache_t *c) { return del(k, c); }                                        \
    int kr_##stem##_temp_cleanup_cache(kr_dov_cache_t *c, uint32_t u) { return temp_cleanup(k, c, u); }

GLB_ROW(pc_lb, kind::pc_lb)
GLB_ROW(l2aging, kind::l2aging)
GLB_ROW(l2_uufb, kind::l2_uufb)
GLB_ROW(igmp_glb, kind::igmp)
GLB_ROW(dhcps_glb, kind::dhcps)

int kr_pc_lb_print_cache(kr_dov_cache_t *c) { return print(kind::pc_lb, c, "PC LB Algo : Cache(%d), temp(%d)\n"); }
int kr_l2_aging_print_cache(kr_dov_cache_t *c) { return print(kind::l2aging, c, "L2 Aging : Cache(%d), temp(%d)\n"); }
int kr_igmp_glb_print_cache(kr_dov_cache_t *c)
{
    return print(kind::igmp, c, "Glb IGMP disabled : Cache(%d), temp(%d)\n");
}
int kr_dhcps_glb_print_cache(kr_dov_cache_t *c)
{
    return print(kind::dhcps, c, "Glb DHCPS enabled : Cache(%d), temp(%d)\n");
}

int kr_l2_aging_init(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    // Must agree with the start value in the MAC aging row, which del() restores. Only cached is
    // set; temp and flags are left as they were.
    cache->l2aging.cached = 300;
    KR_LOG(kr_debug_print_krl2_cache, KR_LVL_DEBUG, "Initialising mac_aging_timer to default value \n");
    return 0;
}

int kr_l2_uufb_init(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    cache->l2_uufb.cached = 0;
    KR_LOG(kr_debug_print_krl2_cache, KR_LVL_DEBUG, "Initializing UUFB to DISABLED \n");
    return 0;
}
