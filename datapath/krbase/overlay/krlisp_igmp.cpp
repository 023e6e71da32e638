// The host's membership of the segments' multicast groups: the join and leave
// requests the agent acts on (notification 28), the repeated group-specific
// queries after a group is taken into use with their timer, and the two
// questions the bridge-domain and layer-2 code ask about overlay groups.
#include <atomic>
#include <thread>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_platform.h"
#include "kr_platform_dp.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krint32list.h"
#include "krl2_lookup_neighbours.h"
#include "krl2mcasttable.h"
#include "krlisp.h"
#include "krlisp_neighbours.h"
#include "krlog.h"
#include "krpacket.h"
#include "krporttable.h"

#define IGMP_ERR(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_LOG, __VA_ARGS__)
#define IGMP_TRACE(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)

kr_timer_handle_t kr_vxlan_igmp_join_timer = nullptr;
uint8_t kr_vxlan_igmp_join_timer_running = 0;
std::atomic<uint8_t> kr_vxlan_igmp_join_timer_stopping{0};

namespace {

constexpr uint32_t KR_IGMP_JOINS = 6;
constexpr uint32_t KR_IGMP_FIRST_WAIT = 2;
constexpr uint32_t KR_IGMP_JOIN_TIMER_US = 1000000;

// Per domain, joins left in the high half and ticks before the next in the
// low half: one word, so that a stop between a tick's read and its write
// makes the tick read again instead of bringing the joins back.
std::atomic<uint64_t> g_joins[KR_MAX_HWBDS];

// Ticks past the gate; the stop waits for them. Each start of the overlay
// has its own generation, carried as the timer's argument, so that a tick
// queued by an earlier start does nothing.
std::atomic<uint32_t> g_ticks_running{0};
std::atomic<uintptr_t> g_generation{0};

constexpr uint64_t pack(uint32_t left, uint32_t time_left) { return (uint64_t)left << 32 | time_left; }
constexpr uint32_t joins_left(uint64_t w) { return (uint32_t)(w >> 32); }
constexpr uint32_t joins_time_left(uint64_t w) { return (uint32_t)w; }

kr_bd_t *live_bd(uint32_t hwbd)
{
    if (hwbd >= KR_MAX_HWBDS) return nullptr;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    return kr_bd_is_live(bd) ? bd : nullptr;
}

bool list_exists() { return kr_word_get(kr_vxlan_igmp_join_timer_initialized) != 0; }

// The domain's join, a group-specific query from the multicast interface.
void send_join(uint32_t hwbd, const kr_bd_t *bd)
{
    IGMP_TRACE("Sending IGMP Join for bd %d", (int)hwbd);
    uint32_t ip = 0, ltl = 0;
    kr_l2lisp_get_mcast_xface(&ip, &ltl);
    if (ltl == 0) return;
    uint8_t out[4];
    if (kr_get_port_native_vlan(ltl, out) != 0) return;
    (void)kr_l2mcast_send_gen_or_gs_query(kr_get_le32(out), ltl, kr_word_get(bd->group_ip), ip);
}

void tick_domain(uint32_t hwbd)
{
    kr_bd_t *bd = live_bd(hwbd);
    if (bd == nullptr) return;
    uint64_t old = g_joins[hwbd].load();
    uint64_t now = 0;
    bool due = false;
    do {
        uint32_t left = joins_left(old), time_left = joins_time_left(old);
        due = false;
        if (left != 0 && time_left != 0) {
            time_left--;
        } else if (left != 0) {
            left--;
            time_left = 1;
            due = true;
        }
        if (left == 0) time_left = 0;
        now = pack(left, time_left);
    } while (!g_joins[hwbd].compare_exchange_weak(old, now));
    if (joins_left(now) == 0) {
        IGMP_TRACE("Done with sending the IGMP Joins,removing bd %d", (int)hwbd);
        kr_int32_list_remove(&kr_vxlan_igmp_join_bd_list, hwbd);
        // A start between the read and the removal listed it again before we took it off.
        if (joins_left(g_joins[hwbd].load()) != 0) kr_int32_list_add(&kr_vxlan_igmp_join_bd_list, hwbd);
    }
    if (due) send_join(hwbd, bd);
}

}  // namespace

void kr_vxlan_igmp_join_reset(void)
{
    for (auto &w : g_joins) w.store(0);
    kr_vxlan_igmp_join_timer_stopping.store(0);
    g_generation.fetch_add(1);
}

void kr_lisp_igmp_operation(uint32_t op, uint32_t group, uint32_t source)
{
    static const char fn[] = "kr_lisp_igmp_operation";
    if (source == 0) {
        uint32_t ltl = 0;
        kr_l2lisp_get_mcast_xface(&source, &ltl);
        if (source == 0) {
            IGMP_ERR("VXLAN_MCAST_XFACE %s: Couldnt join Mcast GrpIP %s.No L2 LISP xface.", fn,
                     ip_print_addr(group));
            return;
        }
    }
    uint8_t rec[KR_LISP_IGMP_NOTIFY_SIZE];
    kr_put_le32(rec, op & 0xFF);
    kr_put_le32(rec + 4, group);
    kr_put_le32(rec + 8, source);
    const char *what = (op & 0xFF) == 0 ? "Join" : "Leave";
    if (kr_dp_send_notify(KR_DP_NOTIFY_LISP_IGMP, rec, sizeof rec) != 0) {
        IGMP_ERR("VXLAN_NOTIFY_FAIL %s: Couldnt send IGMP %s for Group %s on Interface IP %s", fn, what,
                 ip_print_addr(group), ip_print_addr(source));
        return;
    }
    IGMP_TRACE("%s: Sent IGMP %s for Group %s on Interface IP %s", fn, what, ip_print_addr(group),
               ip_print_addr(source));
}

void kr_lisp_igmp_join_start(uint32_t hwbd)
{
    if (live_bd(hwbd) == nullptr) {
        IGMP_ERR("VXLAN_IGMP_JOIN_FAIL NULL BDP(%d)", (int)hwbd);
        return;
    }
    uint64_t idle = 0;
    if (!g_joins[hwbd].compare_exchange_strong(idle, pack(KR_IGMP_JOINS, KR_IGMP_FIRST_WAIT))) return;
    if (list_exists()) kr_int32_list_add(&kr_vxlan_igmp_join_bd_list, hwbd);
    kr_start_vxlan_igmp_join_timer_if_needed();
}

void kr_lisp_igmp_join_stop(uint32_t hwbd)
{
    if (list_exists()) kr_int32_list_remove(&kr_vxlan_igmp_join_bd_list, hwbd);
    if (live_bd(hwbd) == nullptr) {
        IGMP_ERR("VXLAN_JOIN_TIMER NULL BDP(%d)", (int)hwbd);
        return;
    }
    g_joins[hwbd].store(0);
}

uint32_t kr_vxlan_igmp_joins_left(uint32_t hwbd) { return hwbd < KR_MAX_HWBDS ? joins_left(g_joins[hwbd].load()) : 0; }

void kr_start_vxlan_igmp_join_timer_if_needed(void)
{
    if (kr_vxlan_igmp_join_lock == nullptr) return;   // the overlay is not running
    bool start = false;
    vmk_SpinlockLock(kr_vxlan_igmp_join_lock);
    if (kr_vxlan_igmp_join_timer_running == 0 && kr_vxlan_igmp_join_timer_stopping.load() == 0) {
        kr_vxlan_igmp_join_timer_running = 1;
        start = true;
    }
    vmk_SpinlockUnlock(kr_vxlan_igmp_join_lock);
    if (!start) return;
    kr_timer_handle_t t = kr_platform_timer_start_periodic(kr_vxlan_igmp_join_timer_func,
                                                           reinterpret_cast<void *>(g_generation.load()),
                                                           KR_IGMP_JOIN_TIMER_US, "IGMP Join Timer");
    if (t == nullptr || t == KR_TIMER_FAILED) {
        IGMP_ERR("VXLAN_TIMER_START_ERR: %s", "kr_start_vxlan_igmp_join_timer_if_needed");
        vmk_SpinlockLock(kr_vxlan_igmp_join_lock);
        kr_vxlan_igmp_join_timer = nullptr;
        kr_vxlan_igmp_join_timer_running = 0;
        vmk_SpinlockUnlock(kr_vxlan_igmp_join_lock);
        return;
    }
    vmk_SpinlockLock(kr_vxlan_igmp_join_lock);
    kr_vxlan_igmp_join_timer = t;
    vmk_SpinlockUnlock(kr_vxlan_igmp_join_lock);
    IGMP_TRACE("VXLAN IGMP Join timer started");
}

void kr_stop_vxlan_igmp_join_timer_if_needed(void)
{
    kr_vxlan_igmp_join_timer_stopping.store(1);
    kr_timer_handle_t t = nullptr;
    vmk_SpinlockLock(kr_vxlan_igmp_join_lock);
    if (kr_vxlan_igmp_join_timer_running != 0) {
        kr_vxlan_igmp_join_timer_running = 0;
        t = kr_vxlan_igmp_join_timer;
    }
    vmk_SpinlockUnlock(kr_vxlan_igmp_join_lock);
    if (t != nullptr) {
        if (kr_platform_timer_cancel(t) == -1) {
            IGMP_ERR("VXLAN_TIMER_STOP_ERR %s", "kr_stop_vxlan_igmp_join_timer_if_needed");
            vmk_SpinlockLock(kr_vxlan_igmp_join_lock);
            kr_vxlan_igmp_join_timer_running = 1;
            vmk_SpinlockUnlock(kr_vxlan_igmp_join_lock);
        } else {
            vmk_SpinlockLock(kr_vxlan_igmp_join_lock);
            kr_vxlan_igmp_join_timer = nullptr;
            vmk_SpinlockUnlock(kr_vxlan_igmp_join_lock);
            IGMP_TRACE("VXLAN IGMP Join timer stopped");
        }
    }
    // The join list goes after this: no tick may still be walking it.
    while (g_ticks_running.load() != 0) std::this_thread::yield();
}

void kr_vxlan_igmp_join_timer_func(void *arg)
{
    int rc = kr_platform_submit_helper_request(kr_vxlan_igmp_join_timer_helper, arg, "IGMP Join Timer");
    if (rc != 0) IGMP_ERR("VXLAN_HELPER_FAIL %s Failure code %d", "kr_vxlan_igmp_join_timer_func", rc);
}

void kr_vxlan_igmp_join_timer_helper(void *arg)
{
    if (arg == nullptr) {
        IGMP_ERR("VXLAN_NO_DATA %s: Invalid data", "kr_vxlan_igmp_join_timer_helper");
        return;
    }
    g_ticks_running.fetch_add(1);
    if (kr_vxlan_igmp_join_timer_stopping.load() != 0 || reinterpret_cast<uintptr_t>(arg) != g_generation.load() ||
        !list_exists()) {
        g_ticks_running.fetch_sub(1);
        IGMP_TRACE("Timer is shutting down");
        return;
    }
    uint32_t keys[64];
    uint32_t from = 0, n = 0;
    do {
        n = kr_int32_list_next_keys(&kr_vxlan_igmp_join_bd_list, from, keys, 64);
        for (uint32_t i = 0; i < n; i++) tick_domain(keys[i]);
        if (n != 0) from = keys[n - 1];
    } while (n == 64);
    g_ticks_running.fetch_sub(1);
}

int kr_l2lisp_is_l2lisp_group_ip(uint32_t group)
{
    uint8_t out[4];
    uint32_t h = 0;
    while (kr_get_next_hwbd(h, out) == 0) {
        h = kr_get_le32(out);
        const kr_bd_t *bd = live_bd(h);
        if (bd != nullptr && kr_word_get(bd->bd_type) == KR_BD_TYPE_SEGMENT && kr_word_get(bd->group_ip) == group) {
            IGMP_TRACE("0x%x is a LISP group IP on HWBD#%d", group, (int)h);
            return 1;
        }
    }
    return 0;
}

int kr_l2lisp_is_igmp_rep_for_l2lisp_group(kr_packet_ctx_t *ctx)
{
    if (kr_l2lisp_is_mcast_vlan(ctx->vlan) == 0) return 0;
    if (kr_packet_request_headers(ctx, 0x7FE0) == 0) return 0;
    if (ctx->ip_proto != 2 || ctx->l4_valid != KR_L4_VALID_IGMP || ctx->h.raw == nullptr) return 0;
    if (ctx->icmp_type != 0x16 && ctx->icmp_type != 0x17) return 0;
    // The decoder marks IGMP valid only with its 8 bytes mapped.
    return kr_l2lisp_is_l2lisp_group_ip(kr_get_be32(ctx->h.raw + 4));
}
