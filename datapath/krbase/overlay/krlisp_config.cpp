// The LISP tunnel router's configuration: the global record with the local
// locator and its usability, the per-port LISP settings, their operations
// and what a change of them does to the map cache and the IP database.
//
// The record's lock is held only for the field accesses; the map cache and
// the IP database are called after it is released, on what was seen under it.
#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "kripdb.h"
#include "krlisp.h"
#include "krlisp_mapcache.h"
#include "krlog.h"
#include "krport_link.h"
#include "krporttable.h"
#include "krportvlan.h"

uint32_t kr_debug_print_krlisp_config = KR_DEBUG_DEFAULT;
uint16_t lisp_int_vlan = KR_LISP_VLAN;

#define CFG_TRACE(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)
#define PCFG_ERR(...) KR_LOG(kr_debug_print_krlisp_config, KR_LVL_LOG, __VA_ARGS__)
#define PCFG_TRACE(...) KR_LOG(kr_debug_print_krlisp_config, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_LISP_PORT_MAX = 569;

// The lock exists from the overlay's start; before it the record is only read.
void rlock()
{
    if (kr_lisp_cfg_lock != nullptr) vmk_SpinlockReadLock(kr_lisp_cfg_lock);
}
void runlock()
{
    if (kr_lisp_cfg_lock != nullptr) vmk_SpinlockReadUnlock(kr_lisp_cfg_lock);
}
void wlock()
{
    if (kr_lisp_cfg_lock != nullptr) vmk_SpinlockWriteLock(kr_lisp_cfg_lock);
}
void wunlock()
{
    if (kr_lisp_cfg_lock != nullptr) vmk_SpinlockWriteUnlock(kr_lisp_cfg_lock);
}

// Under the lock.
bool enabled_nolock() { return kr_lisp_cfg.lisp_is_on != 0 || kr_lisp_cfg.itr_etr_enabled != 0; }
bool usable_nolock()
{
    const kr_lisp_cfg_t &c = kr_lisp_cfg;
    return c.rloc_link_state == KR_PORT_STATE_UP && c.rloc_admin_state == KR_PORT_STATE_UP && c.rloc_ltl != 0 &&
           c.rloc_ip != 0;
}

void delete_all() { lisp_delete_all_mappings(lisp_mapcache, 1); }
void replay_all() { kr_ipdb_renotify(KR_IPDB_FEATURE_LISP, 0); }

const char *up_down(uint32_t state) { return state == KR_PORT_STATE_UP ? "UP" : "DOWN"; }
const char *up_down_lc(uint32_t state) { return state == KR_PORT_STATE_UP ? "Up" : "Down"; }

const char *mac_text(const uint8_t *m)
{
    static thread_local char b[18];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// The port's actual admin and link states, down when they cannot be read.
void port_states(uint32_t ltl, uint32_t *admin, uint32_t *link)
{
    uint8_t b[4];
    *admin = kr_get_port_admin_state(ltl | KR_LTL_ACTUAL_FLAG, b) == 0 && kr_get_le32(b) == KR_PORT_STATE_UP
                 ? KR_PORT_STATE_UP
                 : KR_PORT_STATE_DOWN;
    *link = kr_get_port_link_state(ltl | KR_LTL_ACTUAL_FLAG, b) == 0 && kr_get_le32(b) == KR_PORT_STATE_UP
                ? KR_PORT_STATE_UP
                : KR_PORT_STATE_DOWN;
}

// The state-change rule of ops 434 and 495.
void state_change(uint8_t *field, uint8_t value, const char *fn)
{
    wlock();
    const bool old_state = enabled_nolock();
    std::atomic_ref<uint8_t>(*field).store(value, std::memory_order_relaxed);
    const bool new_state = enabled_nolock();
    const bool usable = usable_nolock();
    wunlock();
    CFG_TRACE("%s: old_state %d new_state %d rloc_usable %d\n", fn, (int)old_state, (int)new_state, (int)usable);
    if (old_state == new_state) return;
    if (usable && new_state) replay_all();
    else delete_all();
}

// The usability-change rule after a handler's update; 'deleted' when it
// already deleted every mapping.
void usability_change(bool old_usable, bool new_usable, bool enabled, bool deleted)
{
    if (old_usable == new_usable) return;
    if (new_usable && enabled) replay_all();
    else if (!deleted) delete_all();
}

bool port_is_lisp(uint32_t ltl)
{
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    return e != nullptr && kr_word_get(e->is_lisp) != 0;
}

uint32_t lisp_bd(void)
{
    kr_bd_info_t info{};
    info.vlan = KR_LISP_VLAN;
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_bd_info_encode(&info, rec);
    kr_vlan_lookup_hwbd(1, rec);
    return kr_get_le32(rec + KR_BDI_HWBD);
}

void enable_port(uint32_t ltl, kr_port_entry_t *e, uint32_t gateway, uint32_t mask, const char *fn)
{
    PCFG_TRACE("%s: Disabled -> Enabled: ltl %u\n", fn, ltl);
    if (kr_set_port_default_config(ltl) != 0) PCFG_TRACE("%s: Unable to remove VLANs from ltl %d\n", fn, (int)ltl);
    uint8_t w[4];
    kr_put_le32(w, KR_LISP_VLAN);
    if (kr_set_port_native_vlan(ltl, w) != 0)
        PCFG_TRACE("%s: Unable to set VLAN to LISP internal, port ltl %d \n", fn, (int)ltl);
    kr_put_le32(w, 0);
    if (kr_set_port_mode(ltl, w) != 0) PCFG_TRACE("%s: Unable to set Port Mode to Access, port ltl %d \n", fn, (int)ltl);
    kr_port_cbl_state_t cbl{};
    cbl.vlan = KR_LISP_VLAN;
    cbl.state = 1;
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    kr_port_cbl_state_encode(&cbl, rec);
    if (kr_set_port_cbl_state(ltl, rec) != 0)
        PCFG_TRACE("%s: Unable to set Port CBL state to Forwarding, port ltl %d \n", fn, (int)ltl);
    const uint32_t hwbd = lisp_bd();
    if (hwbd == 0) PCFG_TRACE("%s: Can't find BD for LISP vlan\n", fn);
    kr_put_le32(w, ltl);
    kr_add_bd_port(hwbd, w);
    kr_word_set(e->lisp_info[0], gateway);
    kr_word_set(e->lisp_info[1], mask);
    kr_word_set(e->is_lisp, 1);
    kr_ipdb_renotify(KR_IPDB_FEATURE_LISP, ltl);
}

}  // namespace

// ---- Getters -----------------------------------------------------------------------------------

// Asked for every frame of a virtual port: two byte reads, each switch
// written whole under the lock, instead of the lock's shared line.
int kr_lisp_get_enable(void)
{
    const uint8_t on = std::atomic_ref<uint8_t>(kr_lisp_cfg.lisp_is_on).load(std::memory_order_relaxed);
    const uint8_t roles = std::atomic_ref<uint8_t>(kr_lisp_cfg.itr_etr_enabled).load(std::memory_order_relaxed);
    return on != 0 || roles != 0 ? 1 : 0;
}

int kr_lisp_get_rloc_usability(void)
{
    rlock();
    const bool usable = usable_nolock();
    runlock();
    return usable ? 1 : 0;
}

int kr_lisp_get_rloc_usability_nolock(void) { return usable_nolock() ? 1 : 0; }

uint32_t kr_lisp_get_rloc_ip(void)
{
    rlock();
    const uint32_t ip = kr_lisp_cfg.rloc_ip;
    runlock();
    return ip;
}

uint16_t kr_lisp_get_rloc_vlan(void)
{
    rlock();
    const uint16_t vlan = kr_lisp_cfg.rloc_vlan;
    runlock();
    return vlan;
}

int kr_lisp_get_rloc_int_mac(uint8_t *mac)
{
    if (mac == nullptr) return 0;
    rlock();
    memcpy(mac, kr_lisp_cfg.int_mac, 6);
    runlock();
    return 1;
}

void kr_lisp_cfg_encode(const kr_lisp_cfg_t *c, uint8_t out[KR_LISP_CFG_SIZE])
{
    memset(out, 0, KR_LISP_CFG_SIZE);
    out[KR_LISP_CFG_IS_ON] = c->lisp_is_on;
    out[KR_LISP_CFG_ITR_ETR] = c->itr_etr_enabled;
    out[KR_LISP_CFG_GLEAN] = c->glean_mapping;
    memcpy(out + KR_LISP_CFG_INT_MAC, c->int_mac, 6);
    memcpy(out + KR_LISP_CFG_RLOC_MAC, c->rloc_mac, 6);
    kr_put_le16(out + KR_LISP_CFG_RLOC_VLAN, c->rloc_vlan);
    kr_put_le32(out + KR_LISP_CFG_RLOC_IP, c->rloc_ip);
    kr_put_le32(out + KR_LISP_CFG_RLOC_NETMASK, c->rloc_netmask);
    kr_put_le32(out + KR_LISP_CFG_RLOC_DEFGW, c->rloc_defgw);
    kr_put_le32(out + KR_LISP_CFG_RLOC_LTL, c->rloc_ltl);
    kr_put_le32(out + KR_LISP_CFG_LINK_STATE, c->rloc_link_state);
    kr_put_le32(out + KR_LISP_CFG_ADMIN_STATE, c->rloc_admin_state);
    kr_put_le32(out + KR_LISP_CFG_PETR, c->petr_ip);
}

uint32_t kr_lisp_get_config(uint32_t, void *out)
{
    if (out == nullptr) return 2;
    rlock();
    const kr_lisp_cfg_t copy = kr_lisp_cfg;
    runlock();
    kr_lisp_cfg_encode(&copy, static_cast<uint8_t *>(out));
    return 0;
}

uint32_t kr_lisp_get_stats(uint32_t, void *out)
{
    if (out == nullptr) return 2;
    uint8_t *o = static_cast<uint8_t *>(out);
    memset(o, 0, KR_LISP_DPSTATS_COUNT * 8);
    if (kr_lisp_dpstats != nullptr) {
        if (kr_lisp_dpstats_lock != nullptr) vmk_SpinlockReadLock(kr_lisp_dpstats_lock);
        for (uint32_t i = 0; i < KR_LISP_DPSTATS_COUNT; i++) kr_put_le64(o + 8 * i, kr_word_get(kr_lisp_dpstats[i]));
        if (kr_lisp_dpstats_lock != nullptr) vmk_SpinlockReadUnlock(kr_lisp_dpstats_lock);
    }
    kr_put_le64(o + 8 * KR_LISP_DPSTAT_NOENCAP, lisp_noencap_pkts_cntr.load(std::memory_order_relaxed));
    return 0;
}

uint32_t kr_lisp_clear_stats(uint32_t)
{
    if (kr_lisp_dpstats == nullptr) return 0;
    if (kr_lisp_dpstats_lock != nullptr) vmk_SpinlockWriteLock(kr_lisp_dpstats_lock);
    for (uint32_t i = 0; i < KR_LISP_DPSTATS_COUNT; i++) kr_word_set(kr_lisp_dpstats[i], 0);
    if (kr_lisp_dpstats_lock != nullptr) vmk_SpinlockWriteUnlock(kr_lisp_dpstats_lock);
    return 0;
}

// ---- Switches and the locator ------------------------------------------------------------------

uint32_t kr_lisp_set_enable(uint32_t enable)
{
    const char *fn = "kr_lisp_set_enable";
    CFG_TRACE("%s: kr_lisp_cfg.lisp_is_on = %d\n", fn, (int)(uint8_t)enable);
    state_change(&kr_lisp_cfg.lisp_is_on, (uint8_t)enable, fn);
    return 0;
}

uint32_t kr_lisp_set_itr_etr_enabled(uint32_t flag)
{
    const char *fn = "kr_lisp_set_itr_etr_enabled";
    CFG_TRACE("%s: ITR/ETR enabled: %d\n", fn, (int)(uint8_t)flag);
    state_change(&kr_lisp_cfg.itr_etr_enabled, (uint8_t)flag, fn);
    return 0;
}

uint32_t kr_lisp_set_rloc_ip_mac(uint32_t ip, void *mac, uint32_t *length)
{
    const char *fn = "kr_lisp_set_rloc_ip_mac";
    if (mac == nullptr || length == nullptr) return 2;
    const bool deleted = ip == 0;
    if (deleted) delete_all();
    CFG_TRACE("%s: Set RLOC IP %s\n", fn, ip_print_addr(ip));
    CFG_TRACE("%s: Set RLOC MAC %s\n", fn, mac_text(static_cast<const uint8_t *>(mac)));
    wlock();
    const bool old_usable = usable_nolock();
    kr_lisp_cfg.rloc_ip = ip;
    memcpy(kr_lisp_cfg.rloc_mac, mac, 6);
    const bool new_usable = usable_nolock(), enabled = enabled_nolock();
    wunlock();
    CFG_TRACE("%s: oldusable %d newusable %d enabled %d\n", fn, (int)old_usable, (int)new_usable, (int)enabled);
    usability_change(old_usable, new_usable, enabled, deleted);
    return 0;
}

namespace {
template <typename T>
void store(T &field, T value)
{
    wlock();
    field = value;
    wunlock();
}
}  // namespace

uint32_t kr_lisp_set_rloc_vlan(uint32_t vlan)
{
    CFG_TRACE("%s: Set RLOC VLAN %d\n", "kr_lisp_set_rloc_vlan", (int)(uint16_t)vlan);
    store(kr_lisp_cfg.rloc_vlan, (uint16_t)vlan);
    return 0;
}

uint32_t kr_lisp_set_rloc_defgw(uint32_t ip)
{
    CFG_TRACE("%s: Set RLOC Default Gateway %s\n", "kr_lisp_set_rloc_defgw", ip_print_addr(ip));
    store(kr_lisp_cfg.rloc_defgw, ip);
    return 0;
}

uint32_t kr_lisp_set_rloc_netmask(uint32_t mask)
{
    CFG_TRACE("%s: Set RLOC Netmask %s\n", "kr_lisp_set_rloc_netmask", ip_print_addr(mask));
    store(kr_lisp_cfg.rloc_netmask, mask);
    return 0;
}

uint32_t kr_lisp_set_ipv4_petr(uint32_t ip)
{
    CFG_TRACE("%s: Set IPv4 PETR Addr: %s\n", "kr_lisp_set_ipv4_petr", ip_print_addr(ip));
    store(kr_lisp_cfg.petr_ip, ip);
    return 0;
}

uint32_t kr_lisp_set_lisp_int_vlan(uint32_t vlan)
{
    CFG_TRACE("%s: Set LISP INT VLAN %d\n", "kr_lisp_set_lisp_int_vlan", (int)(uint16_t)vlan);
    kr_word_set(lisp_int_vlan, (uint16_t)vlan);
    return 0;
}

uint32_t kr_lisp_set_rloc_ltl(uint32_t ltl)
{
    const char *fn = "kr_lisp_set_rloc_ltl";
    uint32_t admin, link;
    port_states(ltl & KR_LTL_MASK, &admin, &link);
    CFG_TRACE("%s: Set RLOC vmknic ltl to 0x%x. link_state %s admin_state %s\n", fn, ltl, up_down(link),
              up_down(admin));
    wlock();
    const bool old_usable = usable_nolock();
    kr_lisp_cfg.rloc_ltl = ltl;
    kr_lisp_cfg.rloc_link_state = link;
    kr_lisp_cfg.rloc_admin_state = admin;
    const bool new_usable = usable_nolock(), enabled = enabled_nolock();
    wunlock();
    CFG_TRACE("%s: oldusable %d newusable %d enabled %d\n", fn, (int)old_usable, (int)new_usable, (int)enabled);
    usability_change(old_usable, new_usable, enabled, false);
    return 0;
}

uint32_t kr_lisp_set_rloc_ip_pool_cfg(uint32_t, const void *buf)
{
    const char *fn = "kr_lisp_set_rloc_ip_pool_cfg";
    if (buf == nullptr) return 1;
    const uint8_t *r = static_cast<const uint8_t *>(buf);
    const uint16_t vlan = kr_get_le16(r + KR_LISP_RLOC_VLAN);
    const uint32_t ip = kr_get_le32(r + KR_LISP_RLOC_ADDR), mask = kr_get_le32(r + KR_LISP_RLOC_NETMASK),
                   gw = kr_get_le32(r + KR_LISP_RLOC_GATEWAY), ltl = kr_get_le32(r + KR_LISP_RLOC_LTL);
    const uint8_t *mac = r + KR_LISP_RLOC_MAC;
    rlock();
    const kr_lisp_cfg_t &c = kr_lisp_cfg;
    const bool ip_changed = ip != c.rloc_ip;
    const bool same = !ip_changed && mask == c.rloc_netmask && vlan == c.rloc_vlan && gw == c.rloc_defgw &&
                      ltl == c.rloc_ltl && memcmp(mac, c.rloc_mac, 6) == 0;
    runlock();
    if (same) return 0;
    if (ip_changed) {
        CFG_TRACE("%s: IP Changed: Delete all mappings\n", fn);
        delete_all();
    }
    uint32_t admin, link;
    port_states(ltl & KR_LTL_MASK, &admin, &link);
    wlock();
    const bool old_usable = usable_nolock();
    kr_lisp_cfg.rloc_ip = ip;
    memcpy(kr_lisp_cfg.rloc_mac, mac, 6);
    kr_lisp_cfg.rloc_netmask = mask;
    kr_lisp_cfg.rloc_vlan = vlan;
    kr_lisp_cfg.rloc_defgw = gw;
    kr_lisp_cfg.rloc_ltl = ltl;
    kr_lisp_cfg.rloc_link_state = link;
    kr_lisp_cfg.rloc_admin_state = admin;
    const bool new_usable = usable_nolock(), enabled = enabled_nolock();
    wunlock();
    CFG_TRACE("%s: Set RLOC IP %s\n", fn, ip_print_addr(ip));
    CFG_TRACE("%s: Set RLOC MAC %s\n", fn, mac_text(mac));
    CFG_TRACE("%s: Set RLOC Netmask %s\n", fn, ip_print_addr(mask));
    CFG_TRACE("%s: Set RLOC VLAN %d\n", fn, (int)vlan);
    CFG_TRACE("%s: Set RLOC Default Gateway %s\n", fn, ip_print_addr(gw));
    CFG_TRACE("%s: Set RLOC LTL %d\n", fn, (int)ltl);
    CFG_TRACE("%s: Set RLOC Port State %s\n", fn, up_down_lc(link == KR_PORT_STATE_UP && admin == KR_PORT_STATE_UP
                                                                ? KR_PORT_STATE_UP
                                                                : KR_PORT_STATE_DOWN));
    CFG_TRACE("%s: oldusable %d newusable %d enabled %d ip_changed %d\n", fn, (int)old_usable, (int)new_usable,
              (int)enabled, (int)ip_changed);
    if (old_usable == new_usable && !ip_changed) return 0;
    if (new_usable && enabled) replay_all();
    else if (!ip_changed) delete_all();
    return 0;
}

uint32_t kr_lisp_del_rloc_ip_pool_cfg(uint32_t, const void *buf)
{
    if (buf == nullptr) return 1;
    CFG_TRACE("%s: Wipe out all RLOC config\n", "kr_lisp_del_rloc_ip_pool_cfg");
    delete_all();
    wlock();
    kr_lisp_cfg_t &c = kr_lisp_cfg;
    c.rloc_ip = c.rloc_netmask = c.rloc_defgw = c.rloc_ltl = 0;
    c.rloc_vlan = 0;
    memset(c.rloc_mac, 0, 6);
    c.rloc_link_state = c.rloc_admin_state = KR_PORT_STATE_DOWN;
    wunlock();
    return 0;
}

uint32_t kr_lisp_set_global_config(uint32_t, const void *buf)
{
    const char *fn = "kr_lisp_set_global_config";
    if (buf == nullptr) {
        PCFG_ERR("LISPCONFIG_INV_ARGS %s: Null pointer passed\n", fn);
        return 0xFFFFFFFF;
    }
    const uint8_t *r = static_cast<const uint8_t *>(buf);
    const uint32_t which = kr_get_le32(r), itr_etr = kr_get_le32(r + 4), petr = kr_get_le32(r + 8),
                   glean = kr_get_le32(r + 12);
    PCFG_TRACE("%s: Reached OK\n", fn);
    if (which == 1 || which == 2) {
        PCFG_TRACE("%s: ITR/ETR Enabled: %d\n", fn, (int)itr_etr);
        kr_lisp_set_itr_etr_enabled(itr_etr);
    }
    if (which == 1 || which == 3) {
        PCFG_TRACE("%s: PETR: %d.%d.%d.%d\n", fn, (int)(petr >> 24), (int)(petr >> 16 & 0xFF), (int)(petr >> 8 & 0xFF),
                   (int)(petr & 0xFF));
        kr_lisp_set_ipv4_petr(petr);
    }
    if (which == 1 || which == 4) {
        PCFG_TRACE("%s: Glean Mapping Enabled: %d\n", fn, (int)glean);
        CFG_TRACE("%s: Glean Mapping enabled: %d\n", fn, (int)(uint8_t)glean);
        store(kr_lisp_cfg.glean_mapping, (uint8_t)glean);
    }
    return 0;
}

// ---- Ports -------------------------------------------------------------------------------------

int kr_lisp_set_ipv4_port_config(uint32_t, const void *request, uint32_t *length)
{
    const char *fn = "kr_lisp_set_ipv4_port_config";
    if (request == nullptr || length == nullptr) {
        PCFG_ERR("LISPCONFIG_INV_ARGS %s: Null pointer(s) passed\n", fn);
        return -1;
    }
    const uint8_t *r = static_cast<const uint8_t *>(request);
    if (*length < KR_LISP_PORT_CFG_HEAD) {
        PCFG_ERR("LISPCONFIG_INV_ARGS %s: Insufficient size of struct ptr passed\n", fn);
        return -1;
    }
    const uint32_t enable = kr_get_le32(r + KR_LISP_PORT_CFG_ENABLED), gateway = kr_get_le32(r + KR_LISP_PORT_CFG_GATEWAY),
                   mask = kr_get_le32(r + KR_LISP_PORT_CFG_MASK), count = kr_get_le32(r + KR_LISP_PORT_CFG_COUNT);
    if ((uint64_t)*length != KR_LISP_PORT_CFG_HEAD + 4ull * count) {
        PCFG_ERR("LISPCONFIG_INV_ARGS %s: Insufficient size of struct ptr passed\n", fn);
        return -1;
    }
    if (count > KR_LISP_PORT_MAX) {
        PCFG_ERR("LISPCONFIG_INV_ARGS %s: num_entries passed is more than num ports\n", fn);
        return -1;
    }
    PCFG_TRACE("%s: Reached OK\n", fn);
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t ltl = kr_get_le32(r + KR_LISP_PORT_CFG_LTLS + 4 * i);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr) {
            PCFG_TRACE("%s : Local ltl %u doesnt have valid port entry as the LVETH may not exist on this RIX\n", fn,
                       ltl);
            continue;
        }
        if (e->port_type != KR_PORT_TYPE_VIRT) {
            PCFG_TRACE("%s: Cannot enable LISP on a non virtual port, ignoring\n", fn);
            continue;
        }
        PCFG_TRACE("%s: setting for lltl %u\n", fn, ltl);
        PCFG_TRACE("    LISP enabled as %u\n", enable);
        PCFG_TRACE("    IPv4 Gateway as %s\n", ip_print_addr(gateway));
        PCFG_TRACE("    IPv4 Subnet mask as %s\n", ip_print_addr(mask));
        const bool is_lisp = kr_word_get(e->is_lisp) != 0;
        if (enable != 0 && !is_lisp) {
            enable_port(ltl, e, gateway, mask, fn);
        } else if (enable != 0) {
            PCFG_TRACE("%s: Already Enabled for lltl %u\n", fn, ltl);
            if (kr_word_get(e->lisp_info[0]) == gateway && kr_word_get(e->lisp_info[1]) == mask) continue;
            PCFG_TRACE("%s: Delete local mappings that don't match new gateway's subnet\n", fn);
            kr_lisp_del_local_mismatch_mappings(lisp_mapcache, 1, gateway, mask);
            kr_word_set(e->lisp_info[0], gateway);
            kr_word_set(e->lisp_info[1], mask);
            kr_ipdb_renotify(KR_IPDB_FEATURE_LISP, ltl);
        } else if (is_lisp) {
            PCFG_TRACE("%s: Enabled -> Disabled: ltl %u\n", fn, ltl);
            kr_word_set(e->is_lisp, 0);
            lisp_delete_local_mappings(ltl);
            if (kr_set_port_default_config(ltl) != 0)
                PCFG_TRACE("%s: Unable to set default config for ltl %d\n", fn, (int)ltl);
        }
    }
    return 0;
}

void kr_lisp_set_lisp_port_state(uint32_t ltl, uint32_t state)
{
    const char *fn = "kr_lisp_set_lisp_port_state";
    if (kr_word_get(lisp_stage_is_up) == 0) return;
    kr_l2lisp_port_state_handler(ltl, state);
    rlock();
    const bool rloc = ltl == kr_lisp_cfg.rloc_ltl;
    runlock();
    if (rloc) {
        CFG_TRACE("%s: Set RLOC port states to %s\n", "kr_lisp_set_rloc_port_state", up_down_lc(state));
        wlock();
        const bool old_usable = usable_nolock();
        kr_lisp_cfg.rloc_link_state = state;
        kr_lisp_cfg.rloc_admin_state = state;
        const bool new_usable = usable_nolock(), enabled = enabled_nolock();
        wunlock();
        CFG_TRACE("%s: oldusable %d newusable %d enabled %d\n", "kr_lisp_set_rloc_port_state", (int)old_usable,
                  (int)new_usable, (int)enabled);
        usability_change(old_usable, new_usable, enabled, false);
        return;
    }
    if (!port_is_lisp(ltl)) return;
    if (state == KR_PORT_STATE_UP) {
        CFG_TRACE("%s: LTL %d going Up. Ask IPDB to renotify us of local IPs.\n", fn, (int)ltl);
        kr_ipdb_renotify(KR_IPDB_FEATURE_LISP, ltl);
    } else {
        CFG_TRACE("%s: LTL %d going Down. Delete all local map-cache entries.\n", fn, (int)ltl);
        lisp_delete_local_mappings(ltl);
    }
}
