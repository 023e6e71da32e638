// The entry of the supervisor cache display with its section table and
// paging, the switch-wide and VLAN-set sections, and the display of the
// supervisor records.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "krcache_show.h"
#include "krdov_switchover.h"
#include "krdov_internal.h"
#include "krdovinfo_api.h"
#include "rix_cli.h"

namespace {
// Displays one supervisor's cache or the records of all supervisors. A local cache display runs
// the whole section table at once; a remote one prints the single section named by the cookie,
// then has next_cookie work out the following page from the resume words that section left. The
// returned cookie goes into rix_rcli_more_output, where 0 ends the paging. The record display is
// not paged: it prints the global state first and then walks dov_list.
constexpr int W = 30;
}

// ---- Switch-wide and VLAN-set sections --------------------------------------------

int kr_pc_lb_cfg_print_cache(kr_dov_cache_t *c, uint32_t)
{
    kr_rcli_print("RIX Global Config\n");
    kr_rcli_print("-----------------\n");
    kr_rcli_print("\n");
    kr_rcli_print("%*s:\t%d\n", W, "Load Balance algorithm(C)", (int)c->pc_lb.cached);
    kr_rcli_print("%*s:\t%d\n", W, "Load Balance algorithm(T)", (int)c->pc_lb.temp);
    return 0;
}

int kr_mac_age_print_cache(kr_dov_cache_t *c, uint32_t)
{
    kr_rcli_print("\n");
    kr_rcli_print("%*s:\t%d\n", W, "MAC Aging Timer(C)", (int)c->l2aging.cached);
    kr_rcli_print("%*s:\t%d\n", W, "MAC Aging Timer(T)", (int)c->l2aging.temp);
    return 0;
}

int kr_uufb_print_cache(kr_dov_cache_t *c, uint32_t)
{
    kr_rcli_print("\n");
    kr_rcli_print("%*s:\t%s\n", W, "UUFB(C)", c->l2_uufb.cached != 0 ? "ENABLED" : "DISABLED");
    kr_rcli_print("%*s:\t%s\n", W, "UUFB(T)", c->l2_uufb.temp != 0 ? "ENABLED" : "DISABLED");
    return 0;
}

// A nonzero global IGMP value means snooping is disabled.
int kr_igmp_global_print_cache(kr_dov_cache_t *c, uint32_t)
{
    kr_rcli_print("\n");
    kr_rcli_print("%*s:\t%s\n", W, "Global IGMP Snooping (C)", c->igmp_glb.cached != 0 ? "No" : "Yes");
    kr_rcli_print("%*s:\t%s\n", W, "Global IGMP Snooping (T)", c->igmp_glb.temp != 0 ? "No" : "Yes");
    return 0;
}

// The bitmap pointers may still be null when nothing was allocated; they then print as "None".
int kr_vlan_list_print_cache(kr_dov_cache_t *c, uint32_t)
{
    kr_rcli_print("\nVLAN Configuration\n");
    kr_rcli_print("-------------------\n");
    kr_rcli_print("\n");
    kr_cache_print_bmp("VLAN List(C)", c->vlan_cache.vlan.cached);
    kr_cache_print_bmp("VLAN List(T)", c->vlan_cache.vlan.temp);
    return 0;
}

// These sets hold the VLANs where the feature is off, so "None" means that no VLAN is excluded.
int kr_igmp_vlan_print_cache(kr_dov_cache_t *c, uint32_t)
{
    kr_rcli_print("\n");
    kr_cache_print_bmp("IGMP VLAN Disabled(C)", c->vlan_cache.igmp_vlan.cached);
    kr_cache_print_bmp("IGMP VLAN Disabled(T)", c->vlan_cache.igmp_vlan.temp);
    return 0;
}

// Table order is the order of the local display. A remote display searches by type and stops at
// the first match, so a type must appear only once.
const kr_cache_print_row_t kr_cache_print_table[KR_CACHE_PRINT_ROWS] = {
    {KR_CFG_TYPE_PC_LB, kr_pc_lb_cfg_print_cache},     {KR_CFG_TYPE_L2AGING, kr_mac_age_print_cache},
    {KR_CFG_TYPE_L2_UUFB, kr_uufb_print_cache},        {KR_CFG_TYPE_IGMP_GLB, kr_igmp_global_print_cache},
    {KR_CFG_TYPE_VLAN, kr_vlan_list_print_cache},      {KR_CFG_TYPE_IGMP_VLAN, kr_igmp_vlan_print_cache},
    {KR_CFG_TYPE_PVLAN, kr_pvlan_cfg_print_cache},     {KR_CFG_TYPE_MAC, kr_vlan_mac_print_cache},
    {KR_CFG_TYPE_SEGMENT, kr_segment_print_cache},     {KR_CFG_TYPE_PC_CFG, kr_pc_print_cache},
    {KR_CFG_TYPE_VSIM_CFG, kr_vsim_print_cache},       {KR_CFG_TYPE_SPAN_CFG, kr_span_print_cache},
    {KR_CFG_TYPE_INTF, kr_intf_cfg_print_cache},
};

// ---- The cache display -----------------------------------------------------------------

namespace {

// Equals 1 << 24, the step between configuration types and the inverse of the shift in
// kr_cookie_type.
constexpr uint32_t KR_COOKIE_TYPE_UNIT = 16777216;
// Types run from 0 to 20; for types handled by the default case below, reaching this limit ends
// the paging.
constexpr uint32_t KR_CFG_TYPES = 21;

// Stays in a section while its resume index is within that section's limit, otherwise goes to
// index 0 of the next type. Moving on from type 3 gives 4 * 16777216 = 67108864. For a type that
// stays with resume index 300 and list 0, the result is its own type base plus 300.
uint32_t next_cookie(uint32_t t)
{
    bool stay = false;
    switch (t) {
    case KR_CFG_TYPE_PVLAN: stay = cfg_rid_next <= 4102; break;
    case KR_CFG_TYPE_PC_CFG: stay = cfg_rid_next <= 7; break;
    case KR_CFG_TYPE_INTF: stay = cfg_rid_next <= KR_INTF_CACHE_MAX_LTL; break;
    // Segments mark their end with 0, not with an index past a limit as the other paged types do.
    case KR_CFG_TYPE_SEGMENT: stay = cfg_rid_next != 0; break;
    default:
        if (t + 1 >= KR_CFG_TYPES) return 0;
        break;
    }
    // The resume index has 16 bits and the list 8, so the sum cannot carry from one cookie field
    // into another.
    if (stay) return cfg_rid_next + (uint32_t)cfg_subtype_next * 65536u + t * KR_COOKIE_TYPE_UNIT;
    return (t + 1) * KR_COOKIE_TYPE_UNIT;
}

}  // namespace

// A missing record is reported before the cache switch is checked, so an unknown MAC gives -1 even
// with the cache off.
int kr_dov_cache_display(const uint8_t *mac, uint32_t cookie)
{
    if (mac == nullptr) {
        kr_rcli_print("Invalid input for corvald show dov cache\n");
        return -1;
    }
    // The whole MAC is compared: a record holding only the same key is not this one.
    dov_info *rec = kr_dov_info_lookup(mac);
    if (rec == nullptr) {
        char text[18];
        kr_rcli_print("No DOV cache found for %s\n", kr_dov_mac_str(mac, text));
        return -1;
    }
    if (!kr_is_cache_enabled()) {
        kr_rcli_print("Cache Disabled\n");
        return 0;
    }
    kr_dov_cache_t *cache = &rec->cache;
    // Without a remote request there is no paging. The cookie still reaches the sections, and the
    // port section prints all ports only if it is 0.
    if (rix_rcli_fromdpa == 0) {
        kr_rcli_print("Legend : (C) - Cached, (T) - Temp\n");
        for (const kr_cache_print_row_t &row : kr_cache_print_table) row.print(cache, cookie);
        return 0;
    }
    // Printed on the first page only, so the joined pages show the legend once.
    if (cookie == 0) kr_rcli_print("Legend : (C) - Cached, (T) - Temp\n");
    const uint32_t t = kr_cookie_type(cookie);
    // A type without a row prints nothing, yet the next cookie is still set, so paging passes over
    // gaps in the type numbers.
    for (const kr_cache_print_row_t &row : kr_cache_print_table) {
        if (row.type != t) continue;
        row.print(cache, cookie);
        break;
    }
    // Has to follow the section's printer, which updates the resume words read here.
    rix_rcli_more_output = next_cookie(t);
    return 0;
}

// ---- The record display ------------------------------------------------------------------

namespace {

// Returns a static buffer that the next call overwrites, so the text must be used before then.
// role_name and state_name work the same way with buffers of their own.
const char *type_name(uint32_t type)
{
    static char text[20];
    snprintf(text, sizeof text, "%s", type == 1 ? "RQ9" : type == 2 ? "HXR" : "Unsupported Type");
    return text;
}

const char *role_name(uint32_t role)
{
    static char text[20];
    static const char *const names[] = {"Standalone", "VPC Master", "VPC Slave"};
    snprintf(text, sizeof text, "%s", role < 3 ? names[role] : "Unsupported Role");
    return text;
}

const char *state_name(uint32_t state)
{
    static char text[50];
    static const char *const names[] = {"Unreachable", "NODEID Response received", "Responding to Heartbeats",
                                        "MOD Bringup Initiated", "MOD Bringup Completed"};
    snprintf(text, sizeof text, "%s", state < 5 ? names[state] : "Unknown state");
    return text;
}

// asctime form with its newline, in local time.
const char *time_text(uint32_t seconds, char out[64])
{
    const time_t t = (time_t)seconds;
    struct tm tm;
    // If the conversion fails, the raw seconds are printed with a newline, so callers can rely on
    // the line being ended either way.
    if (localtime_r(&t, &tm) == nullptr || asctime_r(&tm, out) == nullptr) snprintf(out, 64, "%u\n", seconds);
    return out;
}

}  // namespace

const char *kr_get_dov_api_str(const uint8_t *mac)
{
    static char text[20];
    // A null or all-zero MAC stands for no supervisor and is answered before a version is looked
    // up.
    if (mac == nullptr || kr_is_mac_zero(mac)) {
        snprintf(text, sizeof text, "None");
        return text;
    }
    const uint32_t v = kr_get_dov_api_version(kr_mac(mac));
    snprintf(text, sizeof text, "%s", v == 0 ? "Default" : v == 1 ? "AV" : "Unknown");
    return text;
}

int kr_dov_info_display_all(void)
{
    // Start as zero, so an address left unset by the calls below shows its API as "None".
    uint8_t pri[6] = {}, sec[6] = {};
    kr_get_pri_dov_mac(pri);
    kr_get_sec_dov_mac(sec);
    const int dov_type = kr_get_dov_type();
    constexpr int G = 29, R = 21;
    // Both buffers are reused from line to line; a print must not need two texts from the same
    // buffer.
    char mac_text[18], t[64];

    kr_rcli_print("Global information\n");
    kr_rcli_print("------------------\n");
    kr_rcli_print("%*s:\t%s\n", G, "MCT State", kr_rix_rt_info.mct_state != 0 ? "UP" : "DOWN");
    kr_rcli_print("%*s:\t%s\n", G, "Curr Cfg owner", kr_dov_mac_str(kr_rix_rt_info.cfg_owner_mac, mac_text));
    kr_rcli_print("%*s:\t0x%x\n", G, "Slot ID Assigned", kr_rix_rt_info.slot_id_assigned);
    kr_rcli_print("%*s:\t%s\n", G, "Cache ON", kr_rix_rt_info.cache_on != 0 ? "YES" : "NO");
    kr_rcli_print("%*s:\t%s\n", G, "Debug ON", kr_rix_rt_info.cache_debug != 0 ? "YES" : "NO");
    kr_rcli_print("%*s:\t%s\n", G, "DOV Type", type_name((uint32_t)dov_type));
    // The primary and secondary texts share one static buffer, so they need separate print calls.
    kr_rcli_print("%*s:\t%s\n", G, "Pri DOV API", kr_get_dov_api_str(pri));
    kr_rcli_print("%*s:\t%s\n", G, "Sec DOV API", kr_get_dov_api_str(sec));

    // The heartbeat times are kept on the agent's clock; the difference is taken on it too.
    const uint32_t now = kr_dov_now();
    int shown = 0;
    // Key 0 both starts the walk and signals its end.
    for (uint32_t key = kr_int32_list_next(&dov_list, 0); key != 0; key = kr_int32_list_next(&dov_list, key)) {
        dov_info *d = nullptr;
        // A key without data is skipped before the counter moves, so the displayed numbers stay
        // consecutive.
        if (kr_int32_list_get_data(&dov_list, key, &d) != 0 || d == nullptr) continue;
        kr_rcli_print("\nDOV %2d Information\n", ++shown);
        kr_rcli_print("-------------------\n");
        kr_rcli_print("%*s:\t%s\n", R, "Type", type_name(d->type));
        kr_rcli_print("%*s:\t%s\n", R, "Role", role_name(d->role));
        kr_rcli_print("%*s:\t%s\n", R, "State", state_name(d->state));
        kr_rcli_print("%*s:\t%s\n", R, "MAC", kr_dov_mac_str(d->mac, mac_text));
        kr_rcli_print("%*s:\t0x%x\n", R, "Slotid", d->slot_id);
        kr_rcli_print("%*s:\t0x%x\n", R, "Orig Slotid", d->orig_slot_id);
        kr_rcli_print("%*s:\t0x%08x\n", R, "Flags", (unsigned)d->flags);
        kr_rcli_print("%*s:\t%d\n", R, "Heartbeat received", (int)d->hb_credit);
        // No newline in the format, because time_text already supplies it; the same holds for the
        // other time lines.
        kr_rcli_print("%*s:\t%s", R, "Last hb rcvd", time_text(d->last_hb_rcvd, t));
        // Seconds since the last heartbeat: 130 now and 100 stored gives 30. The cast to int shows
        // a stamp slightly ahead of the clock as a small negative number.
        kr_rcli_print("%*s:\t%d\n", R, "Last hb rcvd diff", (int)(now - d->last_hb_rcvd));
        kr_rcli_print("%*s:\t%s", R, "Last hb sent", time_text(d->last_hb_sent, t));
        kr_rcli_print("%*s:\t%s", R, "Last nodeid resp rcvd", time_text(d->last_nodeid_rsp, t));
        // Comes from a global, not from the record, so it is the same for all supervisors listed.
        kr_rcli_print("%*s:\t%s", R, "Last switchover", time_text((uint32_t)sup_switched_last_time.sec, t));
    }
    return 0;
}
