// Port MAC addresses and MAC moves: the series list and its one-second timer,
// the announcements, learning and unlearning of a port's own address, the
// operations that change it, and the supervisor-link ports' addresses.
#include "krport_macmove.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_platform_dp.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krcard.h"
#include "kregress_neighbours.h"
#include "krl2_neighbours.h"
#include "krl2table.h"
#include "krlog.h"
#include "krport_sec.h"
#include "krport_segmap.h"
#include "krportvlan_util.h"
#include "krsched.h"

#define MM_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define MM_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define MM_INFO(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_INFO, __VA_ARGS__)

kr_int32_list_t kr_mac_move_port_list;
vmk_Lock kr_mac_move_lock;
kr_timer_handle_t kr_mac_move_timer;
uint32_t kr_mac_move_timer_initialized;
uint32_t kr_mac_move_timer_running;
uint32_t kr_mac_move_timer_stopping;
uint32_t kr_mac_move_max_count = 12;
uint32_t kr_mac_move_interval = 5;

namespace {

constexpr uint32_t kControlLtl = 10;   // the agent's control port: host MAC 4, control VLAN
constexpr uint32_t kPacketLtl = 12;    // the in-band packet port: host MAC 2, packet VLAN
constexpr uint32_t kSecureAgedSize = 16;

bool mac_zero(const uint8_t *mac)
{
    static const uint8_t zero[6] = {};
    return mac == nullptr || memcmp(mac, zero, 6) == 0;
}

uint8_t byte_get(const uint8_t &b) { return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(b)).load(std::memory_order_relaxed); }
void byte_set(uint8_t &b, uint32_t v) { std::atomic_ref<uint8_t>(b).store((uint8_t)v, std::memory_order_relaxed); }

// The three flags are read by the helper world's tick and the packet path
// without the lock.
uint32_t flag(const uint32_t &f) { return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(f)).load(); }
void set_flag(uint32_t &f, uint32_t v) { std::atomic_ref<uint32_t>(f).store(v); }

// Ticks running on the helper world, and port destructions running. A tick
// reads the ports of its list without their locks: a destruction waits for a
// running tick and a tick waits for a running destruction. The exit waits for
// the ticks too before it destroys the list.
std::atomic<uint32_t> g_ticks_running{0};
std::atomic<uint32_t> g_destructions{0};
void mac_move_tick(void);

void flags_lock(void)
{
    vmk_SpinlockLock(kr_mac_move_lock);
    wyr_platform_incr_rq9_lock_count(1, "kr_mac_move_lock", __LINE__);
}

void flags_unlock(void)
{
    vmk_SpinlockUnlock(kr_mac_move_lock);
    wyr_platform_incr_rq9_lock_count(-1, "kr_mac_move_unlock", __LINE__);
}

void timer_trampoline(void *cookie) { kr_port_mac_move_timer(cookie); }

// Starts the periodic timer unless it runs or teardown has begun. A start
// that fails leaves it not running, so the next series tries again.
void kr_start_mac_move_timer_if_needed(void)
{
    if (kr_mac_move_lock == nullptr) return;
    flags_lock();
    if (flag(kr_mac_move_timer_running) != 0 || flag(kr_mac_move_timer_stopping) != 0) {
        flags_unlock();
        return;
    }
    set_flag(kr_mac_move_timer_running, 1);
    flags_unlock();
    kr_timer_handle_t t = kr_platform_timer_start_periodic(timer_trampoline, nullptr, 1000000, "MAC move timer");
    if (t == nullptr || t == KR_TIMER_FAILED) {
        MM_ERR("PORTTABLE_INTERNAL_ERR %s: Couldn't start timer", __func__);
        kr_mac_move_timer = nullptr;
        flags_lock();
        set_flag(kr_mac_move_timer_running, 0);
        flags_unlock();
        return;
    }
    kr_mac_move_timer = t;
    MM_TRACE("mac_move timer started");
}

void kr_stop_mac_move_timer_if_needed(void)
{
    if (kr_mac_move_lock == nullptr) return;
    flags_lock();
    if (flag(kr_mac_move_timer_running) == 0) {
        flags_unlock();
        return;
    }
    set_flag(kr_mac_move_timer_running, 0);
    flags_unlock();
    if (kr_mac_move_timer == nullptr) return;
    if (kr_platform_timer_cancel(kr_mac_move_timer) == -1)
        MM_ERR("PORTTABLE_INTERNAL_ERR: %s: Couldn't not stop timer", __func__);
    else
        MM_TRACE("mac_move timer stopped");
    kr_mac_move_timer = nullptr;
}

// The address this code announces for the port: the host MACs for the
// supervisor-link ports, else the entry's own.
void announced_mac(const kr_port_entry_t *e, uint8_t mac[6])
{
    if (e->ltl == kControlLtl)
        kr_card_build_mac(4, mac);
    else if (e->ltl == kPacketLtl)
        kr_card_build_mac(2, mac);
    else
        memcpy(mac, e->mac, 6);
}

// The forwarding test of a port for 'vlan'; '*made' says whether the port has
// a per-VLAN store the test could read.
bool forwards(uint32_t ltl, uint32_t vlan, bool *made = nullptr)
{
    int found = 0;
    bool on = kr_get_trunk_cbl_state(ltl, (uint16_t)vlan, &found) != 0;
    if (made != nullptr) *made = found != 0;
    return on;
}

// The domain a port's own address is learned in for 'vlan': its segment's,
// else the VLAN's primary's; 0 when none.
uint32_t learning_domain(uint32_t ltl, uint32_t vlan)
{
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e != nullptr && e->seg_id != 0) return kr_segment_to_hwbd(e->seg_id);
    if (vlan < 1 || vlan > 4094) return 0;
    return kr_vlan_primary_to_hwbd(vlan);
}

bool learnable_ltl(uint32_t ltl) { return ltl <= KR_LTL_ARP || kr_ltl_is_virt(ltl); }

// Walks the live domains in ascending order: fn(hwbd, VLAN) until it answers false.
template <typename Fn>
void for_each_live_domain(Fn fn)
{
    uint8_t next[4];
    uint32_t hwbd = 0;
    while (kr_get_next_hwbd(hwbd, next) == KR_DPA_STATUS_OK) {
        uint32_t n = kr_get_le32(next);
        if (n <= hwbd || n >= KR_MAX_HWBDS) break;
        hwbd = n;
        if (!kr_bd_is_live(&kr_bd_table[hwbd])) continue;
        if (!fn(hwbd, (uint32_t)kr_word_get(kr_bd_table[hwbd].vlan))) break;
    }
}

// While an in-band uplink runs LACP without an in-band channel, the in-band
// port's address is announced without end.
void kr_inb_ltl_mac_move_needed(uint32_t inb_ltl)
{
    if (kr_inb_phys_port_table.pc_ltl != 0) return;
    for (uint32_t l : kr_inb_phys_port_table.ltl) {
        if (l == 0) continue;
        if (kr_get_uplink_link_state(l) != 1 || kr_get_port_platform_device(l) == nullptr) continue;
        const kr_port_entry_t *e = kr_get_valid_port_entry(l);
        if (e == nullptr || e->is_lacp == 0) continue;
        MM_INFO("%s: Need to send mac move for INBAND port", __func__);
        kr_port_mac_move_start(inb_ltl, 0);
        return;
    }
}

}  // namespace

// ---- Life ------------------------------------------------------------------------------------------------------

int kr_port_mac_move_init(void)
{
    set_flag(kr_mac_move_timer_running, 0);
    set_flag(kr_mac_move_timer_stopping, 0);
    kr_mac_move_timer = nullptr;
    if (kr_bd_lock_create(&kr_mac_move_lock, __func__, VMK_SPINLOCK, 4) != 0) kr_mac_move_lock = nullptr;
    kr_int32_list_create_data(&kr_mac_move_port_list, 0, nullptr);
    kr_start_mac_move_timer_if_needed();
    set_flag(kr_mac_move_timer_initialized, 1);
    return 0;
}

int kr_port_mac_move_exit(void)
{
    set_flag(kr_mac_move_timer_stopping, 1);
    kr_stop_mac_move_timer_if_needed();
    // A tick already past its stopping test finishes before the list goes.
    kr_port_mac_move_wait_ticks();
    if (flag(kr_mac_move_timer_initialized) != 0) {
        kr_int32_list_remove_entries(&kr_mac_move_port_list);
        kr_int32_list_destroy(&kr_mac_move_port_list);
    }
    if (kr_mac_move_lock != nullptr) {
        vmk_SpinlockDestroy(kr_mac_move_lock);
        kr_mac_move_lock = nullptr;
    }
    set_flag(kr_mac_move_timer_initialized, 0);
    return 0;
}

// ---- Series ------------------------------------------------------------------------------------------------

void kr_port_mac_move_start(uint32_t ltl, uint32_t immediate)
{
    if (flag(kr_mac_move_timer_initialized) == 0) {
        MM_TRACE("mac_move timer not yet initialized - LTL %d", ltl);
        return;
    }
    ltl &= KR_LTL_MASK;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return;
    if (immediate != 0) {
        byte_set(e->mac_move_ticks, 0);
        byte_set(e->mac_move_left, kr_mac_move_max_count + 1);
    } else {
        byte_set(e->mac_move_ticks, kr_mac_move_interval);
        byte_set(e->mac_move_left, kr_mac_move_max_count);
    }
    MM_TRACE("Adding LTL %d to mac_move list", ltl);
    kr_int32_list_add(&kr_mac_move_port_list, ltl);
    kr_start_mac_move_timer_if_needed();
}

void kr_port_mac_move_cancel(uint32_t ltl)
{
    MM_TRACE("Removing LTL %d from mac_move list", ltl);
    if (flag(kr_mac_move_timer_initialized) != 0) kr_int32_list_remove(&kr_mac_move_port_list, ltl);
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return;
    byte_set(e->mac_move_left, 0);
    byte_set(e->mac_move_ticks, 0);
}

int kr_port_mac_move_timer(void *)
{
    // The helper's data must not be null; the timer's own handle serves.
    int rc = kr_platform_submit_helper_request(kr_port_mac_move_timer_helper, &kr_mac_move_timer,
                                               "kr_port_mac_move_timer");
    if (rc != 0) MM_ERR("PORTTABLE_INTERNAL_ERR %s: Returning failure code %d.", __func__, rc);
    return rc;
}

void kr_port_mac_move_timer_helper(void *data)
{
    if (data == nullptr) {
        MM_ERR("PORTTABLE_INV_ARGS Invalid Data");
        return;
    }
    for (;;) {
        g_ticks_running.fetch_add(1);
        if (g_destructions.load() == 0) break;
        g_ticks_running.fetch_sub(1);
        while (g_destructions.load() != 0) std::this_thread::yield();
    }
    if (flag(kr_mac_move_timer_stopping) != 0 || flag(kr_mac_move_timer_initialized) == 0) {
        g_ticks_running.fetch_sub(1);
        return;
    }
    mac_move_tick();
    g_ticks_running.fetch_sub(1);
}

void kr_port_mac_move_wait_ticks(void)
{
    while (g_ticks_running.load() != 0) std::this_thread::yield();
}

void kr_port_mac_move_destruction_begin(void)
{
    g_destructions.fetch_add(1);
    kr_port_mac_move_wait_ticks();
}

void kr_port_mac_move_destruction_end(void) { g_destructions.fetch_sub(1); }

namespace {

// One tick of the series; the stopping test is the caller's.
void mac_move_tick(void)
{
    uint32_t inb = kr_get_l2_or_l3_inb_ltl();
    bool inb_pending = false;

    kr_int32_list_t *list = &kr_mac_move_port_list;
    for (uint32_t l = kr_int32_list_find_next(list, 0); l != 0; l = kr_int32_list_next(list, l)) {
        kr_port_entry_t *e = kr_get_valid_port_entry(l);
        if (e == nullptr) {
            MM_TRACE("mac_move timer: removing NULL LTL %d", l);
            kr_int32_list_remove(list, l);
            continue;
        }
        if (inb != 0 && l == inb && !inb_pending) {
            MM_TRACE("%s: Inband LTL %d present in MAC MOVE list", __func__, l);
            inb_pending = true;
        }
        bool send = false;
        uint8_t left = byte_get(e->mac_move_left);
        if (left != 0) {
            if (byte_get(e->mac_move_ticks) == 0) {
                byte_set(e->mac_move_ticks, kr_mac_move_interval);
                left = (uint8_t)(left - 1);
                byte_set(e->mac_move_left, left);
                send = true;
            }
            byte_set(e->mac_move_ticks, (uint8_t)(byte_get(e->mac_move_ticks) - 1));
        }
        if (left == 0) {
            MM_TRACE("mac_move timer: removing expired LTL %d", l);
            kr_int32_list_remove(list, l);
            if (inb_pending && l == inb) {
                MM_TRACE("%s: Inband LTL %d removed from MAC MOVE list", __func__, l);
                inb_pending = false;
            }
        }
        if (send) {
            MM_TRACE("mac_move timer: sending for LTL %d", l);
            kr_port_mac_move_send_all_vlans(e);
        }
    }
    if (inb != 0 && !inb_pending) kr_inb_ltl_mac_move_needed(inb);
    if (kr_word_get(kr_request_dynamic_secured_entries) != 0) kr_send_batched_smac_new_learn_notif();
}

}  // namespace

// ---- Announcements ---------------------------------------------------------------------------------------------

int kr_port_mac_move_send_all_vlans(kr_port_entry_t *entry)
{
    if (entry == nullptr || entry->automac_learning_disable != 0) return 0;
    uint8_t mac[6];
    announced_mac(entry, mac);
    if (entry->port_mode != KR_PORT_MODE_TRUNK) {
        MM_TRACE("kr_port_mac_move_send_all_vlans: sending for LTL %d on native VLAN.", entry->ltl);
        dravik_send_mac_move_ltl(entry->ltl, mac, 0, entry->hw_vlan_cap);
        if (entry->vlan_vxlan_flag != 0) {
            MM_TRACE("%s: vlan-vxlan mappings present!  sending for LTL %d on all mapped BDs.", __func__, entry->ltl);
            kr_port_mac_move_and_learn_for_mapped_bds_add_port(entry->ltl, 0);
        }
        return 0;
    }
    for (uint32_t vlan = 1; vlan <= 4095; vlan++) {
        if (!forwards(entry->ltl, vlan)) continue;
        MM_TRACE("kr_port_mac_move_send_all_vlans: sendingfor LTL %d on VLAN %d", entry->ltl, vlan);
        dravik_send_mac_move_ltl(entry->ltl, mac, vlan, entry->hw_vlan_cap);
    }
    return 0;
}

int kr_send_post_sgid_chg_mac_move(kr_port_entry_t *entry, kr_port_entry_t *pc)
{
    if (entry == nullptr || pc == nullptr) {
        MM_ERR("PORTTABLE_INV_ARGS %s: NULL arg", __func__);
        return -1;
    }
    uint8_t mac[6];
    announced_mac(entry, mac);
    const bool announce = entry->automac_learning_disable == 0;
    if (entry->port_mode == KR_PORT_MODE_TRUNK) {
        for (uint32_t vlan = 1; vlan <= 4095; vlan++) {
            if (!forwards(entry->ltl, vlan) || !forwards(pc->ltl, vlan)) continue;
            MM_TRACE("mac_move ltl %d vlan %d nvlan %d", entry->ltl, vlan, entry->native_vlan);
            if (announce)
                dravik_send_mac_move_ltl(entry->ltl, mac, vlan == entry->native_vlan ? 0 : vlan, entry->hw_vlan_cap);
            kr_l2mcast_send_query(vlan, entry->ltl);
        }
    } else {
        MM_TRACE("Access mac_move ltl %d nvlan %d", entry->ltl, entry->native_vlan);
        if (announce) dravik_send_mac_move_ltl(entry->ltl, mac, 0, entry->hw_vlan_cap);
        bool pvlan = entry->port_mode == KR_PORT_MODE_PVLAN_PROM || entry->port_mode == KR_PORT_MODE_PVLAN_HOST;
        kr_l2mcast_send_query(pvlan ? entry->pvlan_primary : entry->native_vlan, entry->ltl);
    }
    kr_port_mac_move_start(entry->ltl, 0);
    return 0;
}

// ---- Learning and unlearning -----------------------------------------------------------------------------------

uint32_t kr_l2_learn_port_addr(uint32_t hwbd, const uint8_t *mac, uint32_t ltl, uint32_t vlan)
{
    if (hwbd >= KR_MAX_HWBDS || !kr_bd_is_live(&kr_bd_table[hwbd])) return 0xFFFFFFFF;
    uint32_t svlan = vlan;
    return (uint32_t)bridge_rtupdate(&ft, mac, 0, 1, ltl, &svlan, 1, (uint16_t)hwbd);
}

void kr_port_mac_move_and_learn(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t tagged, uint32_t hw)
{
    if (mac_zero(mac)) return;
    ltl &= KR_LTL_MASK;
    if (!learnable_ltl(ltl)) {
        MM_TRACE("Attempted mac_move %02x:%02x:%02x:%02x:%02x:%02x on non-virtual ltl %d", mac[0], mac[1], mac[2],
                 mac[3], mac[4], mac[5], ltl);
        return;
    }
    if (const kr_port_entry_t *e = kr_get_valid_port_entry(ltl)) {
        if (e->automac_learning_disable != 0) return;
        if (e->vzone_side == 0 || e->vzone_side == 1) {
            MM_TRACE("%s: Preventing learn of SVM port ltl %d in vzone", __func__, ltl);
            return;
        }
    }
    if (kr_sched_ctl(kr_sched_control.word8) != 0) {
        uint32_t hwbd = learning_domain(ltl, vlan);
        uint32_t held = 0;
        if (hwbd == 0) {
            MM_ERR("PORTTABLE_INTERNAL_ERR %s: Dropping mac_learn, for ltl %d vlan %d", __func__, ltl, vlan);
        } else if (kr_bd_ft_lock(hwbd, &held)) {
            MM_TRACE("VNIC Static learn BD:%d VLAN:%d LTL:%d tag:%d hw:%d MAC: %02x:%02x:%02x:%02x:%02x:%02x", hwbd,
                     vlan, ltl, tagged, hw, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
            if (kr_l2_learn_port_addr(hwbd, mac, ltl, vlan) == 1)
                MM_ERR("PORTTABLE_MACLEARN_FAILED %s: Cannot Learn MAC from FRP update ", __func__);
            kr_bd_ft_unlock(hwbd, &held);
        }
    }
    dravik_send_mac_move_ltl(ltl, mac, tagged != 0 ? vlan : 0, hw);
    if (kr_ltl_is_virt(ltl)) kr_port_mac_move_start(ltl, 0);
}

void kr_port_mac_unlearn(uint32_t ltl, const uint8_t *mac, uint32_t vlan)
{
    if (mac_zero(mac)) return;
    ltl &= KR_LTL_MASK;
    if (!learnable_ltl(ltl)) {
        MM_TRACE("Attempted mac_unlearn on non-virtual ltl %d", ltl);
        return;
    }
    if (kr_sched_ctl(kr_sched_control.word8) == 0) {
        if (kr_ltl_is_virt(ltl)) kr_port_mac_move_cancel(ltl);
        return;
    }
    uint32_t hwbd = learning_domain(ltl, vlan);
    if (hwbd == 0) {
        MM_TRACE("Dropping mac_unlearn, bd %d not valid", 0);
        return;
    }
    uint32_t held = 0;
    if (!kr_bd_ft_lock(hwbd, &held)) {
        MM_TRACE("Dropping mac_unlearn, bd %d can't lock", hwbd);
        return;
    }
    MM_TRACE("VNIC Static clear BD:%d VLAN:%d LTL:%d MAC: %02x:%02x:%02x:%02x:%02x:%02x", hwbd, vlan, ltl, mac[0],
             mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (kr_l2_unlearn_port_addr((uint16_t)hwbd, mac) == 1) MM_TRACE("Cannot clear MAC from L2 table");
    kr_bd_ft_unlock(hwbd, &held);
    if (kr_ltl_is_virt(ltl)) kr_port_mac_move_cancel(ltl);
}

int kr_port_mac_clear_all(uint32_t ltl)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const bool secure = (e->portsec_flags & KR_PSEC_ENABLED) != 0;
    uint8_t rec[kSecureAgedSize] = {};
    kr_put_le32(rec, ltl);
    kr_put_le32(rec + 4, e->if_index);
    memcpy(rec + 10, e->mac, 6);
    auto report = [&](uint32_t vlan) {
        MM_TRACE("send notification to remove secured mac.");
        kr_put_le16(rec + 8, (uint16_t)vlan);
        kr_datapath_smac_aged_notfn(rec);
    };
    if (e->port_mode == KR_PORT_MODE_ACCESS) {
        MM_TRACE("%s: unlearn ltl=%d vlan=%d", __func__, ltl, e->native_vlan);
        kr_port_mac_unlearn(ltl, e->mac, e->native_vlan);
        if (e->vlan_vxlan_flag != 0) {
            MM_TRACE("%s: ltl %d has mappings. Unlearn on mapped BDs", __func__, ltl);
            kr_port_mac_unlearn_for_all_mapped_bds_remove_port(ltl);
        }
        if (e->valid && (e->portsec_flags & KR_PSEC_ENABLED) != 0) report(e->native_vlan);
    } else if (e->port_mode == KR_PORT_MODE_TRUNK) {
        for_each_live_domain([&](uint32_t hwbd, uint32_t) {
            uint8_t info[KR_BD_INFO_SIZE];
            if (kr_get_bd_info(hwbd, info) != 0) {
                MM_TRACE("%s:GET BD INFO Failed for vlan %d ", __func__, hwbd);
                return true;
            }
            uint32_t vlan = kr_get_le16(info + KR_BDI_VLAN);
            bool made = false;
            bool on = forwards(ltl, vlan, &made);
            if (!made) {
                kr_assert_bad("valid != 0", __FILE__, __LINE__);
                return false;
            }
            if (on) kr_port_mac_unlearn(ltl, e->mac, vlan);
            if (secure) report(vlan);
            return true;
        });
    }
    return KR_DPA_STATUS_OK;
}

// ---- Operations ------------------------------------------------------------------------------------------------

int kr_set_port_mac_addr(uint32_t ltl, const void *buf, uint32_t *)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const uint8_t *mac = static_cast<const uint8_t *>(buf);
    if (memcmp(mac, e->mac, 6) == 0) return KR_DPA_STATUS_OK;

    MM_TRACE("%s: unlearn ltl=%d vlan=%d", __func__, ltl, e->native_vlan);
    kr_port_mac_unlearn(ltl, e->mac, e->native_vlan);
    if (e->vlan_vxlan_flag != 0) {
        MM_TRACE("%s: ltl %d has mappings. Unlearn on mapped BDs", __func__, ltl);
        kr_port_mac_unlearn_for_all_mapped_bds_remove_port(ltl);
    }
    uint8_t old[6];
    memcpy(old, e->mac, 6);
    memcpy(e->mac, mac, 6);
    MM_TRACE("%s: learn ltl=%d vlan=%d", __func__, ltl, e->native_vlan);
    kr_port_mac_move_and_learn(ltl, e->mac, e->native_vlan, 0, e->hw_vlan_cap);
    if (e->vlan_vxlan_flag != 0) kr_port_mac_move_and_learn_for_mapped_bds_add_port(ltl, 1);
    if (e->port_mode == KR_PORT_MODE_TRUNK) {
        for_each_live_domain([&](uint32_t, uint32_t vlan) {
            if (vlan == 0) return true;
            bool made = false;
            bool on = forwards(ltl, vlan, &made);
            if (!made) {
                kr_assert_bad("valid != 0", __FILE__, __LINE__);
                return false;
            }
            if (on) {
                kr_port_mac_unlearn(ltl, old, vlan);
                kr_port_mac_move_and_learn(ltl, e->mac, vlan, 1, e->hw_vlan_cap);
            }
            return true;
        });
    }
    return KR_DPA_STATUS_OK;
}

int kr_set_port_automac_learning_disable(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) {
        MM_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for static mac learning disable state ", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (!kr_ltl_has_trunk_set(ltl)) {
        MM_ERR("PORTTABLE_INV_ARGS %s: auto static mac learning disable not allowed on phy ltl %d", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        MM_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    e->automac_learning_disable = (uint8_t)kr_get_le32(static_cast<const uint8_t *>(buf));
    check_n_syslog_feature_conflict(e);
    if (e->automac_learning_disable != 0 && kr_port_mac_clear_all(ltl) != 0)
        MM_TRACE("kr_port_mac_clear_all failed");
    return KR_DPA_STATUS_OK;
}

// ---- The supervisor-link ports ---------------------------------------------------------------------------------

void kr_update_one_stun_ltl_mac_addr(uint32_t ltl, int32_t old)
{
    uint8_t mac[6];
    uint32_t vlan;
    if (ltl == kControlLtl) {
        kr_card_build_mac(4, mac);
        vlan = kr_card.control_vlan;
        if (vlan == 1) {
            MM_TRACE("%s: Deleting DPA MAC addr from VLAN 1.", __func__);
            uint32_t held = 0;
            if (kr_bd_ft_lock(1, &held)) {
                if (kr_l2_unlearn_port_addr(1, mac) == 1)
                    MM_TRACE("%s: Cannot clear MAC %02x:%02x:%02x:%02x:%02x:%02x from VLAN 1.", __func__, mac[0],
                             mac[1], mac[2], mac[3], mac[4], mac[5]);
                kr_bd_ft_unlock(1, &held);
            }
        }
    } else if (ltl == kPacketLtl) {
        kr_card_build_mac(2, mac);
        vlan = kr_card.packet_vlan;
    } else {
        MM_ERR("PORTTABLE_INTERNAL_ERR %s: Unknown ltl %d", __func__, ltl);
        return;
    }
    MM_TRACE("%s: LTL %d, VLAN %d: Setting MAC %02x:%02x:%02x:%02x:%02x:%02x", __func__, ltl, vlan, mac[0], mac[1],
             mac[2], mac[3], mac[4], mac[5]);
    kr_port_mac_move_and_learn(ltl, mac, vlan, 1, 0);
    if (old < 0) return;
    mac[5] = (uint8_t)old;
    MM_TRACE("%s: Unlearning MAC %02x:%02x:%02x:%02x:%02x:%02x on LTL %d VLAN %d", __func__, mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5], ltl, vlan);
    kr_port_mac_unlearn(ltl, mac, vlan);
}

void kr_update_stun_ltl_mac_addr(uint32_t old_card_number)
{
    kr_update_one_stun_ltl_mac_addr(kControlLtl, (int32_t)old_card_number);
    kr_update_one_stun_ltl_mac_addr(kPacketLtl, (int32_t)old_card_number);
}

void kr_unlearn_one_stun_ltl_mac_addr(uint32_t ltl)
{
    uint8_t mac[6];
    uint32_t vlan;
    if (ltl == kControlLtl) {
        kr_card_build_mac(4, mac);
        vlan = kr_card.control_vlan;
    } else if (ltl == kPacketLtl) {
        kr_card_build_mac(2, mac);
        vlan = kr_card.packet_vlan;
    } else {
        MM_ERR("PORTTABLE_INTERNAL_ERR %s: Unknown ltl %d", __func__, ltl);
        return;
    }
    MM_TRACE("%s: Domaind id changed, Unlearning MAC %02x:%02x:%02x:%02x:%02x:%02x on LTL %d VLAN %d", __func__,
             mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], ltl, vlan);
    kr_port_mac_unlearn(ltl, mac, vlan);
}

void kr_unlearn_stun_ltl_mac_addr(void)
{
    kr_unlearn_one_stun_ltl_mac_addr(kControlLtl);
    kr_unlearn_one_stun_ltl_mac_addr(kPacketLtl);
}
