// The layer-3 service interfaces: their table and lock, the registration
// with the layer-3 module, the address refresh and MAC announcement timers,
// the port-state and detach hooks, the ARP, address and ICMP checks of the
// frame path, and operations 681, 682, 691, 692 and 760.
#include "krsdp_l3.h"

#include <cstdio>
#include <cstring>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "kr_l3_module.h"
#include "kr_platform_dp.h"
#include "kr_platform_nic.h"
#include "krbd.h"
#include "krdpa_contract.h"
#include "krlog.h"
#include "krpc_pinning.h"
#include "krport_macmove.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_internal.h"
#include "krsdp_vsn.h"
#include "krsdptun.h"

// Keeps a small table of the ports that act as layer-3 service interfaces and keeps the layer-3
// module and the port entries in step with it. Operations, port events and the refresh timer use
// the table under its writer lock, while the frame-path checks scan it unlocked, one word at a
// time. An interface is offered to the module once it is both up and has an address, whichever
// comes last, and withdrawn when either goes. Port flags, uplink pinning and MAC announcements are
// handled after the table lock is released.
uint32_t kr_debug_print_lanyxl3 = KR_DEBUG_DEFAULT;

kr_vns_sdp_l3_xface_table_t *kr_vns_sdp_l3_xface_table = nullptr;
vmk_Lock kr_vns_sdp_l3_xface_lock = nullptr;
uint8_t vmknic_count = 0;
kr_timer_handle_t kr_vns_sdp_l3_refresh_timer = nullptr;
kr_timer_handle_t kr_vns_sdp_mac_move_timer = nullptr;

#define L3_EVENT(...) KR_LOG(kr_debug_print_lanyxl3, KR_LVL_DEBUG, __VA_ARGS__)
#define L3_ERR(...) KR_LOG(kr_debug_print_lanyxl3, KR_LVL_LOG, __VA_ARGS__)

namespace {

constexpr uint32_t kNoSubGroup = 32;
constexpr uint32_t kIcmpTooBigSlot = 40;
constexpr uint8_t kAnnouncingType = 6;
constexpr uint32_t kIntPortStage = 22;

// The id the start got from the layer-3 module (0 none); the stop gives back
// this one whatever kr_vns_sdp_l3_appid says by then.
int registered_id = 0;

// Before the start and after the stop there is no lock. Both helpers then do nothing, and a null
// table makes the lookups answer not found, so an early or late port event passes through
// harmlessly.
void table_lock()
{
    if (kr_vns_sdp_l3_xface_lock != nullptr) vmk_SpinlockWriteLock(kr_vns_sdp_l3_xface_lock);
}
void table_unlock()
{
    if (kr_vns_sdp_l3_xface_lock != nullptr) vmk_SpinlockWriteUnlock(kr_vns_sdp_l3_xface_lock);
}

// The range test comes first because numbers reach this from operations and port events unchecked.
kr_port_entry_t *port_of(uint32_t ltl) { return ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr; }

// Valid only for a pointer into the table's own array, since it is computed as a distance from the
// first entry.
uint32_t entry_index(const kr_vns_sdp_l3_xface_t *x) { return (uint32_t)(x - kr_vns_sdp_l3_xface_table->xface); }

// Registration with the layer-3 module; each success moves vmknic_count
// (under the table lock).
void l3_add(const char *fn, uint32_t ltl, uint32_t ip)
{
    const kr_l3_intf_t intf{ltl, ip, 0};
    // A refused registration leaves the count alone, so vmknic_count follows what the module
    // accepted and not what was asked for.
    if (kr_l3_add_intf(kr_vns_sdp_l3_appid, &intf) != 0) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: Failed to add intf %d", fn, (int)ltl);
        return;
    }
    kr_word_set(vmknic_count, (uint8_t)(vmknic_count + 1));
    L3_EVENT("%s: ltl %d added %d", fn, (int)ltl, (int)vmknic_count);
}
void l3_del(const char *fn, uint32_t ltl, uint32_t ip)
{
    const kr_l3_intf_t intf{ltl, ip, 0};
    // A refusal is ignored without a log. It can be an ordinary case, such as a port going down
    // before it was given an address.
    if (kr_l3_del_intf(kr_vns_sdp_l3_appid, &intf) != 0) return;
    // The test for zero keeps the 8-bit count from wrapping to 255.
    if (vmknic_count > 0) kr_word_set(vmknic_count, (uint8_t)(vmknic_count - 1));
    L3_EVENT("%s: ltl %d deleted %d", fn, (int)ltl, (int)vmknic_count);
}

void announce(kr_port_entry_t *e) { dravik_send_mac_move_ltl(e->ltl, e->mac, 0, e->hw_vlan_cap); }

void repin(kr_port_entry_t *e) { kr_update_pinned_sub_group_id(e, kNoSubGroup, 1); }

// True when a service of the port's path is a usable MAC-announcing node.
bool path_announces(const kr_port_entry_t *e)
{
    // Runs without a lock, so each field is loaded once into a local and range-checked before use.
    // Path index 0 counts as no path.
    const uint16_t index = kr_vsn_get(e->svc_path_index);
    if (index == 0 || index >= KR_VNS_MAX_SVCPATH || kr_vns_sdp_svcpath_table == nullptr) return false;
    const kr_vns_sdp_svcpath_t &p = kr_vns_sdp_svcpath_table[index];
    if (kr_vsn_get(p.valid) == 0) return false;
    const uint8_t n = kr_vsn_get(p.num_svcs);
    // The second bound keeps the walk inside the array even if num_svcs holds more than
    // KR_VNS_MAX_SVCS.
    for (uint32_t i = 0; i < n && i < KR_VNS_MAX_SVCS; i++) {
        const uint16_t node = kr_vsn_get(p.svcs[i].vsn_index);
        // The range test must come before the usable test and the table access below, which both
        // take the number as an index.
        if (node >= KR_VNS_MAX_VSN || !kr_vns_sdp_vsn_usable(node)) continue;
        if (kr_vsn_get(kr_vns_sdp_vsn_table->vsn[node].type) == kAnnouncingType) return true;
    }
    return false;
}

kr_timer_handle_t start_timer(const char *fn, kr_timer_cb_t cb, uint32_t usec, const char *name)
{
    kr_timer_handle_t t = kr_platform_timer_start_periodic(cb, nullptr, usec, name);
    // Both failure values become null, so the rest of the code needs only one test for a timer
    // that is not running.
    if (t == KR_TIMER_FAILED || t == nullptr) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: Couldn't start timer", fn);
        return nullptr;
    }
    return t;
}

// 0 with the handle cleared, or -1 with it kept.
int stop_timer(const char *fn, kr_timer_handle_t &t)
{
    if (t == nullptr) return 0;
    // When the cancel fails the handle is kept, because the timer may still fire and a later call
    // needs the handle to try again.
    if (kr_platform_timer_cancel(t) == -1) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: Couldn't stop timer", fn);
        return -1;
    }
    t = nullptr;
    return 0;
}

}  // namespace

// ---- Start and stop ---------------------------------------------------------------------------------

int kr_vns_sdp_l3_init(void)
{
    // On failure kr_vns_sdp_init calls cleanup step 15, which does not run kr_vns_sdp_l3_exit.
    // This function must therefore free what it made itself before it returns -1.
    const char *fn = "kr_vns_sdp_l3_init";
    kr_vns_sdp_l3_xface_table_t *t =
        kr_vns_sdp_fail_hook != nullptr && kr_vns_sdp_fail_hook(16, 0) != 0
            ? nullptr
            : static_cast<kr_vns_sdp_l3_xface_table_t *>(kr_heap_alloc(kr_vns_sdp_heap, sizeof(kr_vns_sdp_l3_xface_table_t)));
    if (t == nullptr) return -1;
    memset(t, 0, sizeof *t);
    // Without its lock the table would be changed by the timers and the
    // operations at once: the start fails instead.
    if (kr_vns_lock_create(&kr_vns_sdp_l3_xface_lock, fn, VMK_SPINLOCK_RW, KR_VNS_L3_LOCK_RANK) != 0) {
        kr_heap_free(kr_vns_sdp_heap, t);
        return -1;
    }
    kr_word_set(vmknic_count, 0);
    // Published only once the lock exists, so code that finds the table also finds its lock.
    kr_vns_sdp_l3_xface_table = t;
    // A failed registration or timer is logged and the start still returns 0; only the table and
    // its lock are required.
    registered_id = kr_l3_mod_init(kr_vns_sdp_l3_rcv, kr_vns_sdp_l3_port);
    if (registered_id > 0) kr_vns_sdp_l3_appid = (uint32_t)registered_id;
    else L3_ERR("L3MODULE_INTERNAL_ERR %s: Couldn't register with the L3 module (%d)", fn, registered_id);
    kr_vns_sdp_l3_refresh_timer = start_timer(fn, kr_l3vnservice_timer_handler, KR_VNS_L3_REFRESH_US, "l3vnservice_timer");
    kr_vns_sdp_mac_move_timer =
        start_timer(fn, krsdp_mac_move_timer_handler, KR_VNS_MAC_MOVE_US, "vnservice_mac_move_timer");
    return 0;
}

int kr_vns_sdp_l3_exit(void)
{
    const char *fn = "kr_vns_sdp_l3_exit";
    (void)stop_timer(fn, kr_vns_sdp_l3_refresh_timer);
    (void)stop_timer(fn, kr_vns_sdp_mac_move_timer);
    kr_vns_lock_destroy(&kr_vns_sdp_l3_xface_lock);
    kr_vns_sdp_l3_xface_table_t *t = kr_vns_sdp_l3_xface_table;
    // The pointer is cleared before the block is freed, so calls that begin later find no table
    // instead of freed memory.
    kr_vns_sdp_l3_xface_table = nullptr;
    if (t != nullptr) kr_heap_free(kr_vns_sdp_heap, t);
    // Uses the remembered id, and only if the start received one, so the module is never given
    // back an id it did not hand out here.
    if (registered_id > 0) kr_l3_mod_exit((uint32_t)registered_id);
    registered_id = 0;
    kr_word_set(vmknic_count, 0);
    return 0;
}

// ---- The table ----------------------------------------------------------------------------------------

int kr_vns_sdp_lookup_l3_xface_locked(uint32_t ltl, kr_vns_sdp_l3_xface_t **entry)
{
    // The caller holds the table lock, and the returned pointer may be used only as long as it
    // does. entry may be null when only the presence of the port matters, as in the add operation.
    if (entry != nullptr) *entry = nullptr;
    // A free entry has ltl 0, so looking up 0 is refused; otherwise it would return the first free
    // slot as a match.
    if (kr_vns_sdp_l3_xface_table == nullptr || ltl == 0) return 0;
    for (kr_vns_sdp_l3_xface_t &x : kr_vns_sdp_l3_xface_table->xface) {
        if (x.ltl != ltl) continue;
        if (entry != nullptr) *entry = &x;
        return 1;
    }
    return 0;
}

int kr_vns_sdp_alloc_l3_xface_locked(uint32_t ltl, kr_vns_sdp_l3_xface_t **entry)
{
    *entry = nullptr;
    // Finds the first free slot and counts it, but does not mark it taken.
    kr_vns_sdp_l3_xface_table_t *t = kr_vns_sdp_l3_xface_table;
    if (t == nullptr) return 0;
    for (kr_vns_sdp_l3_xface_t &x : t->xface) {
        if (x.ltl != 0) continue;
        // The caller must store the port number in the entry before it releases the lock. Until
        // then ltl is still 0, and another call would hand out the same slot and count it twice.
        t->count++;
        *entry = &x;
        L3_EVENT("%s: ltl %d index %d alloc count %d", "kr_vns_sdp_alloc_l3_xface_locked", (int)ltl,
                 (int)entry_index(&x), (int)t->count);
        return 1;
    }
    return 0;
}

void kr_vns_sdp_free_l3_xface_locked(kr_vns_sdp_l3_xface_t *x)
{
    const char *fn = "kr_vns_sdp_free_l3_xface_locked";
    kr_vns_sdp_l3_xface_table_t *t = kr_vns_sdp_l3_xface_table;
    if (t == nullptr || x == nullptr) return;
    if (t->count > 0) t->count--;
    L3_EVENT("%s: index %d count %d", fn, (int)entry_index(x), (int)t->count);
    // Withdrawn before the fields are cleared, because the module needs the port and address pair
    // that was registered. An interface that is down or has no address was not registered, so
    // there is nothing to withdraw.
    if (x->ip != 0 && x->state == KR_PORT_STATE_UP) l3_del(fn, x->ltl, x->ip);
    // The port number goes first, since it is what marks the entry as taken for readers that hold
    // no lock.
    kr_word_set(x->ltl, 0);
    kr_word_set(x->ip, 0);
    kr_word_set(x->state, 0);
    memset(x->name, 0, sizeof x->name);
}

void kr_vns_sdp_set_l3_interface_ip_locked(uint32_t ltl, uint32_t ip)
{
    const char *fn = "kr_vns_sdp_set_l3_interface_ip";
    kr_vns_sdp_l3_xface_t *x = nullptr;
    if (!kr_vns_sdp_lookup_l3_xface_locked(ltl, &x)) {
        SDPAPI_TRACE("%s: Entry not found for LTL %d", fn, (int)ltl);
        return;
    }
    // An unchanged address ends here, so repeated reports of the same address do not withdraw and
    // register the interface again.
    if (x->ip == ip) return;
    // While the port is down the address is only stored; the later up event registers it.
    const bool up = x->state == KR_PORT_STATE_UP;
    // The old pair goes first: the layer-3 module keeps one pair per
    // interface, and vmknic_count one per registered interface.
    if (up && x->ip != 0) l3_del(fn, ltl, x->ip);
    kr_word_set(x->ip, ip);
    SDPAPI_TRACE("%s: Successfully set IP %x for LTL %d", fn, ip, (int)ltl);
    // On a changed address the count dips and recovers: with two interfaces registered it goes
    // from 2 to 1 at the delete and back to 2 here. A new address of 0 only withdraws.
    if (up && ip != 0) l3_add(fn, ltl, ip);
}

// ---- The frame path's calls -------------------------------------------------------------------------

int kr_vns_sdp_l3_rcv(kr_packet_ctx_t *ctx)
{
    const kr_vns_sdp_l3_xface_table_t *t = kr_vns_sdp_l3_xface_table;
    // Destination 0 must be turned away, because it would equal the ltl of every free entry.
    if (ctx == nullptr || t == nullptr || ctx->dest_ltl == 0) return 0;
    for (const kr_vns_sdp_l3_xface_t &x : t->xface) {
        if (kr_word_get(x.ltl) != ctx->dest_ltl) continue;
        // Marks the frame for stage 22, which the stage table registers as EgressVNSInt. The
        // function returns 0 whether or not a port matched; the mask carries the result.
        ctx->stage_mask |= 1u << kIntPortStage;
        break;
    }
    return 0;
}

int kr_l3vnservice_match_arp(kr_packet_ctx_t *ctx)
{
    // Answers 1 when the frame's VLAN is the native VLAN of a service interface's port. VLAN 0
    // never matches.
    const kr_vns_sdp_l3_xface_table_t *t = kr_vns_sdp_l3_xface_table;
    if (ctx == nullptr || t == nullptr || ctx->vlan == 0) return 0;
    for (const kr_vns_sdp_l3_xface_t &x : t->xface) {
        // Loaded once into a local: another processor may free the entry between the test for 0
        // and the port lookup.
        const uint32_t ltl = kr_word_get(x.ltl);
        if (ltl == 0) continue;
        const kr_port_entry_t *e = port_of(ltl);
        if (e != nullptr && kr_word_get(e->native_vlan) == ctx->vlan) return 1;
    }
    return 0;
}

bool kr_l3vnservice_match_ip(uint32_t address)
{
    const kr_vns_sdp_l3_xface_table_t *t = kr_vns_sdp_l3_xface_table;
    // A free entry, or one whose address is not known yet, holds 0: no
    // address matches it.
    if (t == nullptr || address == 0) return false;
    for (const kr_vns_sdp_l3_xface_t &x : t->xface)
        if (kr_word_get(x.ltl) != 0 && kr_word_get(x.ip) == address) return true;
    return false;
}

bool kr_l3vnservice_match_xface(uint32_t ltl, uint32_t address)
{
    // The port and the address must match in the same entry; the address of another service
    // interface does not count.
    const kr_vns_sdp_l3_xface_table_t *t = kr_vns_sdp_l3_xface_table;
    if (t == nullptr || ltl == 0 || address == 0) return false;
    for (const kr_vns_sdp_l3_xface_t &x : t->xface)
        if (kr_word_get(x.ltl) == ltl && kr_word_get(x.ip) == address) return true;
    return false;
}

int kr_vns_sdp_l3_handle_icmp_too_big(kr_packet_ctx_t *ctx)
{
    // Eight bytes of ICMP header and the twenty of the IPv4 header quoted behind it. With the ICMP
    // header at offset 34 the frame must be mapped up to byte 62.
    constexpr uint32_t kNeeded = 8 + 20;
    if (ctx == nullptr) return -1;
    const uint32_t end = (uint32_t)ctx->l4_offset + kNeeded;
    if (end > ctx->mapped_len) kr_packet_map_len(ctx, end);
    // The data pointer is taken after the mapping call, and the mapped length is tested again
    // because the call may not have reached the wanted end.
    const uint8_t *frame = ctx->platform_pkt != nullptr ? kr_platform_packet_data_header(ctx->platform_pkt) : nullptr;
    if (frame == nullptr || end > ctx->mapped_len) return -1;
    const uint8_t *icmp = frame + ctx->l4_offset;
    // The quoted header belongs to the packet that was too big, so its destination address is the
    // node that packet was sent to.
    const uint8_t *inner = icmp + 8;
    const uint32_t sip = kr_get_be32(inner + 12), dip = kr_get_be32(inner + 16);
    // Bytes 6 and 7 hold the next hop's MTU. It is only logged here; nothing is resized.
    const uint32_t mtu = kr_get_be16(icmp + 6);
    L3_EVENT("{%05d-->%05d} Received ICMP too big sip %x dip %x MTU %d", (int)ctx->src_ltl, (int)ctx->dest_ltl, sip,
             dip, (int)mtu);
    // A node qualifies when it is configured, has the quoted destination address and has bridge
    // domain 0.
    auto layer3_node = [dip](const kr_vns_sdp_vsn_t &n) {
        return (kr_vsn_get(n.flags) & KR_VSN_CONFIGURED) != 0 && kr_vsn_get(n.ip) == dip && kr_vsn_get(n.bd) == 0;
    };
    for (uint32_t i = 1; i < KR_VNS_MAX_VSN; i++) {
        kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(i);
        if (n == nullptr) return -1;
        // A cheap test without the lock passes over most nodes; a hit is tested again under the
        // node's lock, since the node may have changed in between. If it no longer qualifies, the
        // search goes on with the next node.
        if (!layer3_node(*n)) continue;
        vns_spin_lock(i);
        const bool still = layer3_node(*n);
        if (still) {
            n->counters[kIcmpTooBigSlot]++;
            L3_EVENT("{%05d-->%05d} VSN#%d", (int)ctx->src_ltl, (int)ctx->dest_ltl, (int)i);
        }
        vns_spin_unlock(i);
        // The first matching node takes the count and ends the search; -1 at the end means that no
        // node matched.
        if (still) return 0;
    }
    return -1;
}

// ---- Timers -------------------------------------------------------------------------------------------

void kr_l3vnservice_timer_handler(void *)
{
    // Held for the whole walk, so no entry can be freed while its port number and name are being
    // passed to the platform.
    table_lock();
    if (kr_vns_sdp_l3_xface_table != nullptr)
        for (const kr_vns_sdp_l3_xface_t &x : kr_vns_sdp_l3_xface_table->xface)
            if (x.ltl != 0) kr_platform_get_ip(x.ltl, x.name);
    table_unlock();
}

void krsdp_mac_move_timer_handler(void *)
{
    L3_EVENT("%s", "krsdp_mac_move_timer_handler");
    // Walks the virtual ports themselves and not the interface table, so it needs no table lock. A
    // port is announced when its service path contains a usable announcing node.
    for (uint32_t ltl = KR_LTL_VIRT_FIRST; ltl <= KR_LTL_VIRT_LAST; ltl++) {
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e != nullptr && path_announces(e)) announce(e);
    }
}

// ---- Port events --------------------------------------------------------------------------------------

void kr_vns_sdp_set_port_state(uint32_t ltl, uint32_t state)
{
    const char *fn = "kr_vns_sdp_set_port_state";
    // Port events can arrive before the start has finished; they are dropped here.
    if (kr_vns_sdp_control.ready.load(std::memory_order_acquire) == 0) return;
    L3_EVENT("%s: Got port %s event for ltl %d", fn, state == KR_PORT_STATE_UP ? "Up" : "Down", (int)ltl);
    kr_port_entry_t *e = port_of(ltl);
    if (e == nullptr) {
        L3_ERR("L3MODULE_INTERNAL_ERR %s: Entry not found for LTL %d", fn, (int)ltl);
        return;
    }
    table_lock();
    kr_vns_sdp_l3_xface_t *x = nullptr;
    if (!kr_vns_sdp_lookup_l3_xface_locked(ltl, &x)) {
        L3_EVENT("%s: Entry not found for LTL %d", fn, (int)ltl);
        table_unlock();
        return;
    }
    // A repeated event stops here. Without this test a second up event would register the
    // interface again and could count it twice.
    if (x->state == state) {
        table_unlock();
        return;
    }
    kr_word_set(x->state, state);
    L3_EVENT("%s: Port state changed for LTL %d", fn, (int)ltl);
    const bool up = state == KR_PORT_STATE_UP;
    // Going down always asks for the withdrawal, and l3_del ignores a refusal if nothing was
    // registered. Coming up without an address registers nothing yet; setting the address does it
    // later.
    if (!up) l3_del(fn, ltl, x->ip);
    else if (x->ip != 0) l3_add(fn, ltl, x->ip);
    table_unlock();
    // Called after the unlock, as in the other callers, since it repins ports and sends
    // announcements and uses nothing in the table.
    kr_set_port_l3vnservice(e, up ? 1 : 0);
}

void kr_l3vnservice_detach_notify(uint32_t ltl)
{
    const char *fn = "kr_l3vnservice_detach_notify";
    if (ltl > KR_MAX_LTL) return;
    L3_EVENT("%s: LTL %d detached. Check if it is an L3VNSERVICE Interface.", fn, (int)ltl);
    table_lock();
    kr_vns_sdp_l3_xface_t *x = nullptr;
    // Most detached ports are not service interfaces, so finding no entry is normal and only
    // logged.
    if (kr_vns_sdp_lookup_l3_xface_locked(ltl, &x)) {
        kr_vns_sdp_free_l3_xface_locked(x);
        L3_EVENT("%s: Deleted ltl %d from the L3VNSERVICE Interface List.", fn, (int)ltl);
    } else {
        L3_EVENT("%s: ltl %d not found in L3VNSERVICE Interface List.", fn, (int)ltl);
    }
    table_unlock();
    kr_port_entry_t *e = port_of(ltl);
    // The port's flag is cleared whether or not the table had an entry for it.
    if (e != nullptr) kr_set_port_l3vnservice(e, 0);
    else L3_ERR("L3MODULE_INTERNAL_ERR %s: Entry not found for LTL %d", fn, (int)ltl);
}

void kr_set_port_l3vnservice(kr_port_entry_t *e, uint32_t enable)
{
    if (e == nullptr) return;
    L3_EVENT("%s: enable %d ", "kr_set_port_l3vnservice", (int)enable);
    // Done before the flag changes and for both directions, so the port gets a new pinning when it
    // becomes a service interface and when it stops being one.
    repin(e);
    // Only 1 enables; every other value takes the disabling path below.
    if (enable == 1) {
        kr_word_set(e->l3_vnservice_if, 1);
        // A port with automatic MAC learning disabled gets the flag and the new pinning but no
        // announcement.
        if (e->automac_learning_disable == 0) {
            announce(e);
            kr_port_mac_move_start(e->ltl, 0);
        }
        return;
    }
    // Cleared before the loop below, so this port is no longer among those pinned again there.
    kr_word_set(e->l3_vnservice_if, 0);
    // The interfaces left spread over the uplinks again.
    L3_EVENT("%s:", "kr_repin_l3vnservice_ports_equally");
    for (uint32_t ltl = KR_LTL_VIRT_FIRST; ltl <= KR_LTL_VIRT_LAST; ltl++) {
        kr_port_entry_t *p = kr_get_valid_port_entry(ltl);
        if (p != nullptr && kr_word_get(p->l3_vnservice_if) != 0) repin(p);
    }
}

// ---- Operations ---------------------------------------------------------------------------------------

int kr_vns_sdp_set_l3_interface(uint32_t ltl, const void *record)
{
    const char *fn = "kr_vns_sdp_set_l3_interface";
    if (record == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *e = port_of(ltl);
    if (e == nullptr) {
        SDPAPI_TRACE("%s: Could not get port entry for ltl %d", fn, (int)ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    // Only the value 1 adds; any other first word deletes.
    const bool add = kr_get_le32(static_cast<const uint8_t *>(record)) == 1;
    char name[KR_VNS_L3_NAME_SIZE] = {};
    // The name is fetched before the lock is taken and before a slot is used, so a failure here
    // leaves the table as it was.
    if (add) {
        if (kr_platform_get_dev_name(kr_get_port_platform_device(ltl), name, sizeof name) != 0) {
            SDPAPI_TRACE("%s: Could not get interface name for ltl %d", fn, (int)ltl);
            return KR_DPA_STATUS_BAD_ARG;
        }
        name[sizeof name - 1] = 0;
        SDPAPI_TRACE("%s: Interface name for ltl %d is %s", fn, (int)ltl, name);
    }
    table_lock();
    kr_vns_sdp_l3_xface_t *x = nullptr;
    if (!add) {
        SDPAPI_TRACE("%s: Deleting ltl %d as an L3VNSERVICE Interface", fn, (int)ltl);
        if (kr_vns_sdp_lookup_l3_xface_locked(ltl, &x)) {
            kr_vns_sdp_free_l3_xface_locked(x);
            SDPAPI_TRACE("%s: Deleted ltl %d from the L3VNSERVICE Interface List.", fn, (int)ltl);
        } else {
            SDPAPI_TRACE("%s: ltl %d not found in L3VNSERVICE Interface List.", fn, (int)ltl);
        }
        table_unlock();
        // Runs even when the port had no entry, so a delete also clears a flag left on the port.
        kr_set_port_l3vnservice(e, 0);
        return KR_DPA_STATUS_OK;
    }
    SDPAPI_TRACE("%s: Adding ltl %d as an L3VNSERVICE Interface", fn, (int)ltl);
    // Adding a port twice succeeds and changes nothing: its address, state and registration stay.
    if (kr_vns_sdp_lookup_l3_xface_locked(ltl, nullptr)) {
        table_unlock();
        SDPAPI_TRACE("%s: LTL %d already exists in list", fn, (int)ltl);
        return KR_DPA_STATUS_OK;
    }
    if (!kr_vns_sdp_alloc_l3_xface_locked(ltl, &x)) {
        table_unlock();
        SDPAPI_TRACE("%s: No more L3 interface allowed", fn);
        return KR_DPA_STATUS_FAIL;
    }
    // Down is the starting value, so the entry counts as down if the query stores nothing.
    uint32_t state = KR_PORT_STATE_DOWN;
    kr_get_port_admin_state_internal(ltl, &state);
    memcpy(x->name, name, sizeof x->name);
    kr_word_set(x->ip, 0);
    kr_word_set(x->state, state);
    // Written after the other fields because a nonzero ltl is what makes the entry count as taken
    // for the unlocked scans.
    kr_word_set(x->ltl, ltl);
    // Asked for once the entry is filled in, so an address that is reported for this port finds
    // its entry. If none is known yet, the refresh timer asks again.
    kr_platform_get_ip(ltl, x->name);
    table_unlock();
    kr_set_port_l3vnservice(e, 1);
    return KR_DPA_STATUS_OK;
}

int kr_vns_sdp_set_l3_interface_ip(uint32_t ltl, const void *record)
{
    if (record == nullptr) return KR_DPA_STATUS_OK;
    const uint8_t *r = static_cast<const uint8_t *>(record);
    // The address is read big-endian, unlike the little-endian words of the neighbouring
    // operations.
    const uint32_t ip = kr_get_be32(r + KR_VNSL_IP);
    SDPAPI_TRACE("%s: Call to set IP %x for LTL %d locked %d", "kr_vns_sdp_set_l3_interface_ip", ip, (int)ltl,
                 (int)r[KR_VNSL_LOCKED]);
    // The lock byte comes from outside the data path, which cannot hold its
    // lock: the lock is always taken here.
    table_lock();
    kr_vns_sdp_set_l3_interface_ip_locked(ltl, ip);
    table_unlock();
    return KR_DPA_STATUS_OK;
}

int kr_vns_sdp_get_next_l3_interface(uint32_t, void *record)
{
    if (record == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *r = static_cast<uint8_t *>(record);
    const kr_vns_sdp_l3_xface_table_t *t = kr_vns_sdp_l3_xface_table;
    // Read as signed: a negative index is as far out as one above 3.
    const int32_t index = (int32_t)kr_get_le32(r + KR_VNSN3_INDEX);
    // The index in the record is a cursor that each call moves on. With entries in slots 0 and 2,
    // a call with 0 returns slot 0 and leaves 1, the next returns slot 2 and leaves 3, and the
    // third finds nothing and ends the walk.
    if (t == nullptr || kr_word_get(t->count) == 0 || index < 0 || index >= (int32_t)KR_VNS_L3_XFACES)
        return KR_DPA_STATUS_NO_ENTRY;
    for (uint32_t i = (uint32_t)index; i < KR_VNS_L3_XFACES; i++) {
        const uint32_t ltl = kr_word_get(t->xface[i].ltl);
        // Free slots are stepped over, so callers see only interfaces in use; the table is read
        // without its lock and may change between calls.
        if (ltl == 0) continue;
        kr_put_le32(r + KR_VNSN3_INDEX, i + 1);
        kr_put_le32(r + KR_VNSN3_LTL, ltl);
        kr_put_le32(r + KR_VNSN3_IP, kr_word_get(t->xface[i].ip));
        return KR_DPA_STATUS_OK;
    }
    return KR_DPA_STATUS_NO_ENTRY;
}

int kr_vns_sdp_get_probe_interface(uint32_t, void *out)
{
    if (out == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_l3_intf_t first{};
    // Asks the layer-3 module and not the local table, so only an interface the module has
    // accepted can be returned. Just its port number goes into the reply.
    if (kr_l3_get_first_intf(kr_vns_sdp_l3_appid, &first) != 0) return KR_DPA_STATUS_NO_ENTRY;
    kr_put_le32(static_cast<uint8_t *>(out), first.ltl);
    return KR_DPA_STATUS_OK;
}

int kr_set_vns_mac_move_refresh_timer_interval(uint32_t, const void *record)
{
    const char *fn = "kr_set_vns_mac_move_refresh_timer_interval";
    if (record == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint32_t seconds = kr_get_le32(static_cast<const uint8_t *>(record));
    L3_EVENT(" %s New timer value: %d ", fn, (int)seconds);
    // The period is in microseconds in 32 bits; a period of 0 would never
    // let the timer queue rest.
    if (seconds == 0 || seconds > KR_VNS_MAC_MOVE_MAX_SECONDS) return KR_DPA_STATUS_BAD_ARG;
    // The old timer must be gone before a new one starts, or both would send announcements. If it
    // cannot be cancelled it keeps its period and the operation fails.
    if (stop_timer(fn, kr_vns_sdp_mac_move_timer) != 0) return KR_DPA_STATUS_FAIL;
    kr_vns_sdp_mac_move_timer =
        start_timer(fn, krsdp_mac_move_timer_handler, seconds * 1000000u, "vnservice_mac_move_timer");
    // If the new timer does not start, none is running and the handle is null. A later call can
    // still start one, because stop_timer accepts a null handle. For 30 seconds the period passed
    // is 30000000 microseconds; 4294 seconds is the most that 32 bits can hold.
    return kr_vns_sdp_mac_move_timer != nullptr ? KR_DPA_STATUS_OK : KR_DPA_STATUS_FAIL;
}
