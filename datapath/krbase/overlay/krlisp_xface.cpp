// The overlay encapsulation interfaces: the list of host kernel interfaces
// the agent marked for overlay traffic and the table of at most four active
// ones (up, with an address), operations 612, 613, 614, 626 and 637, the
// 30-second address queries and the readers of the frame path.
#include <cstring>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_hash_value.h"
#include "kr_host_ports.h"
#include "kr_platform.h"
#include "kr_platform_nic.h"
#include "krbd.h"
#include "krbd_segment.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krlisp.h"
#include "krlisp_neighbours.h"
#include "krlog.h"
#include "krpc_pinning.h"
#include "krport_info.h"
#include "krport_macmove.h"
#include "krport_sec.h"
#include "krporttable.h"

kr_l2lisp_act_xface_t kr_l2lisp_act_xfaces[KR_L2LISP_MAX_ACT_XFACES];
uint8_t l2lisp_num_act_xfaces = 0;
kr_l2lisp_xface_t *kr_l2lisp_xfaces = nullptr;
uint32_t kr_l2lisp_num_xfaces = 0;
vmk_Lock kr_l2lisp_xface_lock = nullptr;
vmk_Lock kr_l2lisp_act_xface_lock = nullptr;

#define XF_ERR(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_LOG, __VA_ARGS__)
#define XF_TRACE(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_L2LISP_NO_SGID = 32;

void list_wlock(void)
{
    if (kr_l2lisp_xface_lock != nullptr) vmk_SpinlockWriteLock(kr_l2lisp_xface_lock);
}
void list_wunlock(void)
{
    if (kr_l2lisp_xface_lock != nullptr) vmk_SpinlockWriteUnlock(kr_l2lisp_xface_lock);
}
void act_rlock(void)
{
    if (kr_l2lisp_act_xface_lock != nullptr) vmk_SpinlockReadLock(kr_l2lisp_act_xface_lock);
}
void act_runlock(void)
{
    if (kr_l2lisp_act_xface_lock != nullptr) vmk_SpinlockReadUnlock(kr_l2lisp_act_xface_lock);
}

// The count as the frame path reads it: once, without the lock.
uint32_t active_count(void)
{
    const uint32_t n = kr_word_get(l2lisp_num_act_xfaces);
    return n < KR_L2LISP_MAX_ACT_XFACES ? n : KR_L2LISP_MAX_ACT_XFACES;
}

void unlink(kr_l2lisp_xface_t *x)
{
    if (x->prev != nullptr) x->prev->next = x->next;
    else kr_l2lisp_xfaces = x->next;
    if (x->next != nullptr) x->next->prev = x->prev;
    x->prev = x->next = nullptr;
    if (kr_l2lisp_num_xfaces > 0) kr_l2lisp_num_xfaces--;
}

void announce_mac(uint32_t ltl, const kr_port_entry_t *e)
{
    if (e->automac_learning_disable != 0) return;
    dravik_send_mac_move_ltl(ltl, e->mac, 0, e->hw_vlan_cap);
    kr_port_mac_move_start(ltl, 0);
}

void repin(kr_port_entry_t *e) { kr_update_pinned_sub_group_id(e, KR_L2LISP_NO_SGID, 1); }

// The port's overlay role, with new uplink pinning and MAC moves.
void kr_set_port_l2lisp(uint32_t ltl, kr_port_entry_t *e, uint32_t enable)
{
    repin(e);
    if (enable == 1) {
        kr_word_set(e->l2lisp_if, 1);
        announce_mac(ltl, e);
        return;
    }
    kr_word_set(e->l2lisp_if, 0);
    for (uint32_t v = 49; v <= 560; v++) {
        kr_port_entry_t *p = kr_get_valid_port_entry(v);
        if (p == nullptr || kr_word_get(p->l2lisp_if) == 0) continue;
        repin(p);
        announce_mac(v, p);
    }
    for (uint32_t v = 49; v <= 560; v++) {
        kr_port_entry_t *p = kr_get_valid_port_entry(v);
        if (p != nullptr && kr_word_get(p->seg_id) != 0) announce_mac(v, p);
    }
}

void set_slot(uint32_t i, uint32_t ltl, uint32_t ip)
{
    kr_word_set(kr_l2lisp_act_xfaces[i].ltl, ltl);
    kr_word_set(kr_l2lisp_act_xfaces[i].ip, ip);
}

}  // namespace

// ---- The list and the table --------------------------------------------------------------------

void kr_l2lisp_init_xfaces(void)
{
    kr_l2lisp_xfaces = nullptr;
    kr_l2lisp_num_xfaces = 0;
}

void kr_l2lisp_init_act_xfaces(void)
{
    memset(kr_l2lisp_act_xfaces, 0, sizeof kr_l2lisp_act_xfaces);
    kr_word_set(l2lisp_num_act_xfaces, 0);
}

void kr_l2lisp_clear_xfaces(void)
{
    list_wlock();
    kr_l2lisp_xface_t *x = kr_l2lisp_xfaces;
    while (x != nullptr) {
        kr_l2lisp_xface_t *next = x->next;
        kr_heap_free(kr_datapath_heap, x);
        x = next;
    }
    kr_l2lisp_init_xfaces();
    list_wunlock();
    kr_l2lisp_init_act_xfaces();
}

int kr_l2lisp_lookup_interface_nolock(uint32_t ltl, kr_l2lisp_xface_t **xface)
{
    for (kr_l2lisp_xface_t *x = kr_l2lisp_xfaces; x != nullptr; x = x->next)
        if (x->ltl == ltl) {
            if (xface != nullptr) *xface = x;
            return 1;
        }
    return 0;
}

int kr_l2lisp_lookup_active_xface_nolock(uint32_t ltl, uint32_t *index)
{
    const uint32_t n = active_count();
    for (uint32_t i = 0; i < n; i++)
        if (kr_word_get(kr_l2lisp_act_xfaces[i].ltl) == ltl) {
            if (index != nullptr) *index = i;
            return 1;
        }
    return 0;
}

void kr_l2lisp_redo_active_xfaces(kr_l2lisp_xface_t *xface, uint32_t event, uint32_t locked)
{
    const char *fn = "kr_l2lisp_redo_active_xfaces";
    if (xface == nullptr) return;
    if (!locked) list_wlock();
    if (kr_l2lisp_act_xface_lock != nullptr) vmk_SpinlockWriteLock(kr_l2lisp_act_xface_lock);
    bool mark[KR_L2LISP_MAX_ACT_XFACES] = {};
    uint32_t old_ip0 = 0;
    uint32_t n = kr_word_get(l2lisp_num_act_xfaces);
    XF_TRACE("%s: Adjusting active xface list %d count, for LTL %d %s event", fn, (int)n, (int)xface->ltl,
             event == KR_L2LISP_EVENT_ADD ? "Add" : "Del");
    uint32_t i = 0;
    const bool found = kr_l2lisp_lookup_active_xface_nolock(xface->ltl, &i) != 0;
    bool changed = true;
    if (event == KR_L2LISP_EVENT_ADD) {
        if (found) {
            XF_TRACE("%s: LTL %d oldIP 0x%x newIP 0x%x", fn, (int)xface->ltl, kr_l2lisp_act_xfaces[i].ip, xface->ip);
            if (i == 0) {
                old_ip0 = kr_l2lisp_act_xfaces[0].ip;
                mark[0] = true;
            }
            kr_word_set(kr_l2lisp_act_xfaces[i].ip, xface->ip);
        } else if (n < KR_L2LISP_MAX_ACT_XFACES) {
            kr_l2lisp_act_xface_t &s = kr_l2lisp_act_xfaces[n];
            set_slot(n, xface->ltl, xface->ip);
            kr_word_set(s.query_time, 0);
            kr_word_set(s.flood_mtu_time, 0);
            kr_word_set(s.flood_mtu, 0);
            // Every slot an add fills gets its zeroed counter block, not only slot 0.
            mark[n] = true;
            kr_word_set(l2lisp_num_act_xfaces, n + 1);
            XF_TRACE("%s: Added LTL %d IP 0x%x. Total is %d", fn, (int)xface->ltl, xface->ip, (int)(n + 1));
        } else {
            changed = false;
        }
    } else if (!found) {
        XF_TRACE("%s: LTL %d was not active anyway - nothing to do", fn, (int)xface->ltl);
        changed = false;
    } else {
        XF_TRACE("%s: Need to replace LTL %d IP 0x%x index %d", fn, (int)xface->ltl, kr_l2lisp_act_xfaces[i].ip,
                 (int)i);
        if (i == 0) old_ip0 = kr_l2lisp_act_xfaces[0].ip;
        set_slot(i, 0, 0);
        mark[i] = true;
        kr_l2lisp_xface_t *repl = nullptr;
        for (kr_l2lisp_xface_t *x = kr_l2lisp_xfaces; x != nullptr; x = x->next) {
            XF_TRACE("%s: Processing LTL %d", fn, (int)x->ltl);
            if (x->ip != 0 && x->state == 1 && kr_l2lisp_lookup_active_xface_nolock(x->ltl, nullptr) == 0) {
                repl = x;
                break;
            }
        }
        if (repl != nullptr) {
            XF_TRACE("%s: Changed LTL %d IP 0x%x to nLTL %d nIP 0x%x", fn, (int)xface->ltl, xface->ip,
                     (int)repl->ltl, repl->ip);
            set_slot(i, repl->ltl, repl->ip);
        } else {
            for (uint32_t k = i; k + 1 < n; k++) {
                set_slot(k, kr_l2lisp_act_xfaces[k + 1].ltl, kr_l2lisp_act_xfaces[k + 1].ip);
                mark[k] = true;
            }
            set_slot(n - 1, 0, 0);
            mark[n - 1] = true;
            kr_word_set(l2lisp_num_act_xfaces, n - 1);
            XF_TRACE("%s: Couldn't find a replacement. Total now %d.", fn, (int)(n - 1));
        }
    }
    n = kr_word_get(l2lisp_num_act_xfaces);
    const uint32_t new_ip0 = n > 0 ? kr_l2lisp_act_xfaces[0].ip : 0;
    if (kr_l2lisp_act_xface_lock != nullptr) vmk_SpinlockWriteUnlock(kr_l2lisp_act_xface_lock);
    if (!locked) list_wunlock();
    if (!changed) return;
    if (mark[0]) kr_segbd_rejoin_mcast_groups(old_ip0, new_ip0);
    kr_send_vtep_list_notif();
    for (uint32_t k = 0; k < KR_L2LISP_MAX_ACT_XFACES; k++) {
        kr_l2lisp_stats_t *&block = kr_l2lisp_perbd_xface_stats[k];
        if (k >= n) {
            kr_l2lisp_stats_t *gone = block;
            std::atomic_ref<kr_l2lisp_stats_t *>(block).store(nullptr, std::memory_order_release);
            if (gone != nullptr) kr_heap_free(kr_datapath_heap, gone);
            continue;
        }
        if (!mark[k]) continue;
        if (block == nullptr) {
            auto *fresh = static_cast<kr_l2lisp_stats_t *>(
                kr_heap_alloc(kr_datapath_heap, KR_MAX_HWBDS * (uint32_t)sizeof(kr_l2lisp_stats_t)));
            if (fresh == nullptr) continue;
            memset(fresh, 0, KR_MAX_HWBDS * sizeof(kr_l2lisp_stats_t));
            std::atomic_ref<kr_l2lisp_stats_t *>(block).store(fresh, std::memory_order_release);
        } else {
            memset(block, 0, KR_MAX_HWBDS * sizeof(kr_l2lisp_stats_t));
        }
    }
}

// ---- Operations ---------------------------------------------------------------------------------

int kr_l2lisp_set_interface(uint32_t ltl, const void *request)
{
    const char *fn = "kr_l2lisp_set_interface";
    void *device = kr_get_port_platform_device(ltl);
    if (device == nullptr) {
        XF_ERR("VXLAN_PORTID %s: Failure in getting port id from ltl %d", fn, (int)ltl);
        return 2;
    }
    if (request == nullptr) return 2;
    const uint32_t value = kr_get_le32(static_cast<const uint8_t *>(request));
    uint32_t type = 0;
    if (value == 1 && (kr_platform_get_port_type(device, &type) != 0 || type != 2)) {
        XF_ERR("VXLAN_CAP_VMKNIC %s: LISP can't be enabled on non VMKNIC ltl %d", fn, (int)ltl);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr) {
            XF_ERR("VXLAN_NO_PORT %s: Cannot Find the port entry for ltl %d", fn, (int)ltl);
            return 2;
        }
        krportblock_enable(e, KR_L2LISP_PORTBLOCK_REASON);
        auto *info = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_PORT_INFO_SIZE));
        if (info == nullptr) {
            XF_ERR("VXLAN_NO_MEM %s: Error in alloc from datapath heap", fn);
            return 1;
        }
        if (kr_get_port_info(ltl, info) == 0) {
            const uint32_t if_index = kr_get_le32(info + 4);
            if (if_index != 0)
                kr_datapath_syslog_print(1, "krvxlan", "Blocking Non VMKNIC port Veth%d with capability vxlan ",
                                         (int)(((if_index >> 4) & 0xFFFFF) + 1));
        }
        kr_heap_free(kr_datapath_heap, info);
        return 2;
    }
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        XF_ERR("VXLAN_NO_PORT %s: Could not get port entry for ltl %d", fn, (int)ltl);
        return 2;
    }
    krportblock_disable(e, KR_L2LISP_PORTBLOCK_REASON);
    if (value == 1) {
        char name[KR_L2LISP_XFACE_NAME] = {};
        if (kr_platform_get_dev_name(device, name, sizeof name) != 0) {
            XF_ERR("VXLAN_NO_PORT_NAME %s: Couldn't get intf name for ltl %d", fn, (int)ltl);
            return 2;
        }
        name[sizeof name - 1] = 0;
        list_wlock();
        if (kr_l2lisp_lookup_interface_nolock(ltl, nullptr)) {
            list_wunlock();
            return 0;
        }
        auto *x = static_cast<kr_l2lisp_xface_t *>(kr_heap_alloc(kr_datapath_heap, sizeof(kr_l2lisp_xface_t)));
        if (x == nullptr) {
            XF_ERR("VXLAN_NO_MEM %s: Couldn't alloc memory for L2 LISP Intf", fn);
            list_wunlock();
            return 2;
        }
        memset(x, 0, sizeof *x);
        x->ltl = ltl;
        kr_get_port_admin_state_internal(ltl, &x->state);
        memcpy(x->name, name, sizeof name);
        x->next = kr_l2lisp_xfaces;
        if (x->next != nullptr) x->next->prev = x;
        kr_l2lisp_xfaces = x;
        kr_l2lisp_num_xfaces++;
        kr_platform_get_ip(ltl, x->name);
        list_wunlock();
        kr_set_port_l2lisp(ltl, e, 1);
        kr_platform_rss_apply(ltl, 1);
        return 0;
    }
    list_wlock();
    kr_l2lisp_xface_t *x = nullptr;
    if (kr_l2lisp_lookup_interface_nolock(ltl, &x)) {
        unlink(x);
        kr_l2lisp_redo_active_xfaces(x, KR_L2LISP_EVENT_DEL, 1);
        kr_heap_free(kr_datapath_heap, x);
    }
    list_wunlock();
    kr_set_port_l2lisp(ltl, e, 0);
    kr_platform_rss_apply(ltl, value);
    return 0;
}

uint32_t kr_l2lisp_set_xface_ip(uint32_t ltl, const void *rec)
{
    if (rec == nullptr) return 2;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        XF_ERR("VXLAN_NO_PORT %s: Entry not found for LTL %d", "kr_l2lisp_set_xface_ip", (int)ltl);
        return 0;
    }
    const uint8_t *r = static_cast<const uint8_t *>(rec);
    const uint32_t ip = kr_get_le32(r);
    // The record's "lock held" byte comes from the caller of the operation,
    // which cannot hold the data path's lock: the list lock is always taken.
    const bool held = false;
    if (!held) list_wlock();
    kr_l2lisp_xface_t *x = nullptr;
    bool redone = false;
    if (kr_l2lisp_lookup_interface_nolock(ltl, &x) && x->ip != ip) {
        x->ip = ip;
        if (x->state == 1) {
            kr_l2lisp_redo_active_xfaces(x, ip != 0 ? KR_L2LISP_EVENT_ADD : KR_L2LISP_EVENT_DEL, 1);
            redone = true;
        }
    }
    if (!held) list_wunlock();
    if (redone) kr_set_port_l2lisp(ltl, e, ip != 0 ? 1 : 0);
    return 0;
}

uint32_t kr_get_next_l2lisp_xface(uint32_t prev, void *out)
{
    if (out == nullptr) return 2;
    act_rlock();
    const uint32_t n = active_count();
    uint32_t rc = 3, next = 0, i = 0;
    if (n > 0) {
        if (prev == 0xFFFFFFFF) {
            next = kr_l2lisp_act_xfaces[0].ltl;
            rc = 0;
        } else if (kr_l2lisp_lookup_active_xface_nolock(prev, &i) && i + 1 < n) {
            next = kr_l2lisp_act_xfaces[i + 1].ltl;
            rc = 0;
        }
    }
    act_runlock();
    if (rc == 0) kr_put_le32(static_cast<uint8_t *>(out), next);
    return rc;
}

uint32_t kr_get_l2lisp_xface_info(uint32_t ltl, void *out)
{
    if (out == nullptr) return 2;
    uint8_t *o = static_cast<uint8_t *>(out);
    memset(o, 0, KR_L2LISP_XFACE_INFO_SIZE);
    act_rlock();
    uint32_t i = 0;
    const bool found = kr_l2lisp_lookup_active_xface_nolock(ltl, &i) != 0;
    if (found) {
        const kr_l2lisp_act_xface_t &s = kr_l2lisp_act_xfaces[i];
        kr_put_le32(o, s.ltl);
        kr_put_le32(o + 4, s.ip);
        // The frame path stamps these without the lock.
        kr_put_le32(o + 8, kr_platform_uptime() - kr_word_get(s.query_time));
        kr_put_le32(o + 12, kr_word_get(s.flood_mtu_time));
        kr_put_le32(o + 16, kr_word_get(s.flood_mtu));
    }
    act_runlock();
    return found ? 0 : 3;
}

uint32_t kr_l2lisp_get_encap_info(uint32_t, void *rec)
{
    if (rec == nullptr) return 2;
    uint8_t *r = static_cast<uint8_t *>(rec);
    uint32_t ltl = 0, ip = 0;
    kr_l2lisp_get_encap_xface(r, &ltl, &ip);
    if (const kr_port_entry_t *e = kr_get_valid_port_entry(ltl); e != nullptr && ltl != 0) memcpy(r, e->mac, 6);
    kr_put_le32(r + 8, ltl);
    kr_put_le32(r + 12, ip);
    return 0;
}

// ---- Readers ------------------------------------------------------------------------------------

void kr_l2lisp_get_encap_xface(const uint8_t *mac, uint32_t *ltl, uint32_t *ip)
{
    // One read of the count serves the test and the modulo: a delete between
    // the two must not leave a divisor of 0.
    const uint32_t n = active_count();
    if (n == 0 || mac == nullptr) {
        XF_TRACE("VXLAN_NO_ENCAP_XFACE %s: No active L2 LISP interfaces", "kr_l2lisp_get_encap_xface");
        *ltl = 0;
        *ip = 0;
        return;
    }
    const uint8_t raw[8] = {0, 0, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]};
    const uint64_t key = kr_get_le64(raw);
    const uint32_t slot = kr_hash_value_of(key) % n;
    *ltl = kr_word_get(kr_l2lisp_act_xfaces[slot].ltl);
    *ip = kr_word_get(kr_l2lisp_act_xfaces[slot].ip);
}

void kr_l2lisp_get_mcast_xface(uint32_t *ip, uint32_t *ltl)
{
    if (active_count() == 0) {
        XF_ERR("VXLAN_NO_ENCAP_XFACE %s: No L2 LISP intf to join multicast groups on", "kr_l2lisp_get_mcast_xface");
        *ip = 0;
        *ltl = 0;
        return;
    }
    *ip = kr_word_get(kr_l2lisp_act_xfaces[0].ip);
    *ltl = kr_word_get(kr_l2lisp_act_xfaces[0].ltl);
}

int kr_l2lisp_is_mcast_xface(uint32_t ltl)
{
    return active_count() > 0 && kr_word_get(kr_l2lisp_act_xfaces[0].ltl) == ltl ? 1 : 0;
}

int kr_l2lisp_is_our_ip(uint32_t ip)
{
    const uint32_t n = active_count();
    for (uint32_t i = 0; i < n; i++)
        if (kr_word_get(kr_l2lisp_act_xfaces[i].ip) == ip) return 1;
    return 0;
}

int kr_l2lisp_get_encap_xface_ip(uint32_t ltl, uint32_t *ip)
{
    uint32_t i = 0;
    if (kr_l2lisp_lookup_active_xface_nolock(ltl, &i)) {
        *ip = kr_word_get(kr_l2lisp_act_xfaces[i].ip);
        return 1;
    }
    *ip = 0;
    return 0;
}

int kr_l2lisp_is_mcast_vlan(uint32_t vlan)
{
    if (active_count() == 0) return 0;
    uint8_t out[4];
    if (kr_get_port_native_vlan(kr_word_get(kr_l2lisp_act_xfaces[0].ltl), out) != 0) return 0;
    return kr_get_le32(out) == vlan ? 1 : 0;
}

namespace {
// Whether 'vlan' is the native VLAN kept in the entry of an active interface's port.
template <typename F>
void for_active_on_vlan(uint32_t vlan, F f)
{
    const uint32_t n = active_count();
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t ltl = kr_word_get(kr_l2lisp_act_xfaces[i].ltl);
        const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e != nullptr && kr_word_get(e->native_vlan) == vlan && f(i, ltl)) return;
    }
}
}  // namespace

int kr_l2lisp_match_arp(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr || ctx->vlan == 0) return 0;
    int hit = 0;
    for_active_on_vlan(ctx->vlan, [&](uint32_t, uint32_t) { return (hit = 1) != 0; });
    return hit;
}

void kr_l2lisp_update_ts_if_query(kr_packet_ctx_t *ctx)
{
    if (kr_packet_request_headers(ctx, 0x2080) == 0) return;
    if (ctx->ip_proto != 2 || ctx->icmp_type != 0x11 || active_count() == 0) return;
    const uint32_t now = kr_platform_uptime();
    for_active_on_vlan(ctx->vlan, [&](uint32_t i, uint32_t ltl) {
        kr_word_set(kr_l2lisp_act_xfaces[i].query_time, now);
        XF_TRACE("%s: Updated Query Time for VXLAN Interface LTL %d", "kr_l2lisp_update_ts_if_query", (int)ltl);
        return false;
    });
}

int kr_get_l2lisp_vteps(uint32_t *ips, uint32_t *count)
{
    if (ips == nullptr || count == nullptr) return 2;
    act_rlock();
    const uint32_t n = active_count();
    for (uint32_t i = 0; i < n; i++) ips[i] = kr_l2lisp_act_xfaces[i].ip;
    *count = n;
    act_runlock();
    return 0;
}

// ---- Port state, detach and the timer ----------------------------------------------------------------

void kr_l2lisp_port_state_handler(uint32_t ltl, uint32_t state)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        XF_ERR("VXLAN_NO_PORT %s: Entry not found LTL %d", "kr_l2lisp_port_state_handler", (int)ltl);
        return;
    }
    list_wlock();
    kr_l2lisp_xface_t *x = nullptr;
    if (!kr_l2lisp_lookup_interface_nolock(ltl, &x) || x->state == state) {
        list_wunlock();
        return;
    }
    x->state = state;
    if (state != 1) {
        kr_l2lisp_redo_active_xfaces(x, KR_L2LISP_EVENT_DEL, 1);
        list_wunlock();
        kr_set_port_l2lisp(ltl, e, 0);
        return;
    }
    if (x->ip != 0) kr_l2lisp_redo_active_xfaces(x, KR_L2LISP_EVENT_ADD, 1);
    list_wunlock();
    kr_set_port_l2lisp(ltl, e, 1);
}

void kr_l2lisp_detach_notify(uint32_t ltl)
{
    if (ltl > KR_MAX_LTL) return;
    list_wlock();
    kr_l2lisp_xface_t *x = nullptr;
    if (kr_l2lisp_lookup_interface_nolock(ltl, &x)) {
        unlink(x);
        kr_l2lisp_redo_active_xfaces(x, KR_L2LISP_EVENT_DEL, 1);
        kr_heap_free(kr_datapath_heap, x);
    }
    list_wunlock();
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e != nullptr) kr_set_port_l2lisp(ltl, e, 0);
    else XF_ERR("VXLAN_NO_PORT %s: Entry not found LTL %d", "kr_l2lisp_detach_notify", (int)ltl);
}

void kr_l2lisp_xface_timer_handler(void *)
{
    list_wlock();
    for (kr_l2lisp_xface_t *x = kr_l2lisp_xfaces; x != nullptr; x = x->next) kr_platform_get_ip(x->ltl, x->name);
    list_wunlock();
}
