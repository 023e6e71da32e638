// Channel-wide passes that pin, spread, re-pin and unpin the virtual ports
// of a port channel, and the test whether a port belongs to a channel at all.
#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"
#include "krpc_pinning.h"
#include "krport_macmove.h"
#include "krportvlan_util.h"

#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)

namespace {

// The agent's two layer-2 device ports that take part in pinning.
constexpr uint32_t kPinDevicePorts[] = {10, 12};

// The passes' candidates: 10, 12, then every virtual port.
template <typename Fn>
void for_each_candidate(Fn fn)
{
    for (uint32_t ltl : kPinDevicePorts) fn(ltl);
    for (uint32_t ltl = KR_LTL_VIRT_FIRST; ltl <= KR_LTL_VIRT_LAST; ltl++) fn(ltl);
}

// The channel of entry 'index' with its port in use, or false.
bool channel_of(uint32_t index, kr_portchannel_entry_t **pce, kr_port_entry_t **pc)
{
    if (index >= KR_MAX_PC) return false;
    *pce = &kr_portchannel_table[index];
    *pc = kr_get_valid_port_entry(kr_word_get((*pce)->pc_ltl));
    return *pc != nullptr;
}

bool veth_pinned_to_uplink(const kr_port_entry_t *e)
{
    return e->priv_info.veth_pinning != 0 || e->cp_info.veth_pinning != 0;
}

bool is_trunk(const kr_port_entry_t *e) { return e->port_mode == KR_PORT_MODE_TRUNK; }

// Whether the port forwards 'vlan' by its own per-VLAN store (uplink rows or
// the trunk set).
bool forwards(const kr_port_entry_t *e, uint32_t vlan)
{
    int found = 0;
    return kr_get_trunk_cbl_state(e->ltl, (uint16_t)vlan, &found) != 0;
}

uint32_t sub_group_of(const kr_port_entry_t *v) { return kr_word_get(v->pinned_sub_grp_id); }

// What a pass reads of the channel port once, before any candidate: its
// per-VLAN row (read lock-free) and, for a pass over one VLAN, that VLAN's
// primary and whether the row forwards it. Nothing a pass does to its
// candidates changes them.
struct channel_view {
    const bitset_t *row = nullptr;   // null when the channel has none
    uint32_t only = 0;               // the one VLAN looked at, 0 for all
    uint32_t primary = 0;            // of 'only'
    bool forwards_only = false;
};

channel_view view_of(kr_port_entry_t *p, uint32_t only)
{
    channel_view c;
    kr_vlan_set_t *row = kr_uplink_row(p->ltl);
    c.row = row != nullptr ? pv_row_set(row) : nullptr;
    c.only = only < KR_PVLAN_TABLE_ENTRIES ? only : 0;
    if (c.only != 0) {
        c.primary = kr_pvlan_primary(c.only);
        c.forwards_only = c.row != nullptr && pv_bit_get(c.row, c.primary) != 0;
    }
    return c;
}

// Whether 'v' and the channel port 'p' share a VLAN on which both forward;
// for two trunks, only the view's one VLAN is looked at when it has one.
int repin_required(kr_port_entry_t *v, kr_port_entry_t *p, const channel_view &c);

// Adopts the candidate 'v' for channel 'p' when it belongs there and pins it:
// to its preference, or by the least-loaded choice when it is unpinned or
// 'unsuitable' says its sub-group should be left. The view's one VLAN, when
// it has one, is the VLAN that changed on the channel: the only one two
// trunks can have come to share.
template <typename Unsuitable>
void adopt_and_pin(kr_port_entry_t *v, kr_port_entry_t *p, kr_portchannel_entry_t *pce, Unsuitable unsuitable,
                   const channel_view &c)
{
    if (!v->valid || v->native_vlan == 0 || veth_pinned_to_uplink(v) || v->admin_state != KR_PORT_STATE_UP) return;
    uint32_t used = kr_word_get(v->pc_ltl_used);
    if (used == 0) {
        if (repin_required(v, p, c) != 1) return;
        kr_word_set(v->pc_ltl_used, p->ltl);
    } else if (used != p->ltl) {
        return;
    }
    uint32_t current = sub_group_of(v);
    uint32_t pref = KR_NO_SUB_GROUP;
    if (kr_get_avail_pinned_dov_sgid(v, pce, &pref) == 0 && pref != current) {
        PT_TRACE("re-pinning ltl %d to dov sgid %d", v->ltl, pref);
        kr_update_pinned_sub_group_id(v, pref, 1);
        return;
    }
    if (current == KR_NO_SUB_GROUP || unsuitable(current)) {
        PT_TRACE("re-pinning ltl %d", v->ltl);
        kr_get_avail_sgid_and_update(kr_word_get(v->pc_ltl_used), v);
    }
}

bool has_members(const kr_portchannel_entry_t *pce, uint32_t sg)
{
    return sg < KR_PC_MAX_SUB_GROUPS && kr_word_get(pce->num_ports[sg]) != 0;
}

void unpin(kr_port_entry_t *v) { kr_update_pinned_sub_group_id(v, KR_NO_SUB_GROUP, 1); }

}  // namespace

int kr_is_repin_required(kr_port_entry_t *v, kr_port_entry_t *p)
{
    return v == nullptr || p == nullptr ? 0 : repin_required(v, p, view_of(p, 0));
}

namespace {

// Both trunks: the channel's row as the view read it, the port's set under
// its read lock. The primaries of VLANs 1 to 4095, or of the view's one VLAN
// alone: one the channel does not forward needs no look at the port.
bool trunks_share(kr_port_entry_t *v, const channel_view &c)
{
    if (c.row == nullptr || (c.only != 0 && !c.forwards_only)) return false;
    bool shared = false;
    kr_port_trunk_read_lock(v);
    const bitset_t *set = kr_ltl_has_trunk_set(v->ltl) ? v->cbl_trunk_state : nullptr;
    if (set != nullptr && !KR_ASSERT_FAILS(set->size == BITBYTES(BITSIZE))) {
        if (c.only != 0) {
            shared = pv_bit_get(set, c.primary) != 0;
            if (shared) PT_TRACE("Veth is trunk port, PC is trunk port, matched vlan %u", c.primary);
        }
        for (uint32_t vlan = 1; c.only == 0 && vlan < KR_PVLAN_TABLE_ENTRIES && !shared; vlan++) {
            uint32_t pv = kr_pvlan_primary(vlan);
            if (pv_bit_get(c.row, pv) != 0 && pv_bit_get(set, pv) != 0) {
                PT_TRACE("Veth is trunk port, PC is trunk port, matched vlan %u", pv);
                shared = true;
            }
        }
    }
    kr_port_trunk_read_unlock(v);
    return shared;
}

int repin_required(kr_port_entry_t *v, kr_port_entry_t *p, const channel_view &c)
{
    if (v == nullptr || p == nullptr || v->native_vlan == 0) return 0;
    uint32_t v_vlan = v->native_vlan < KR_PVLAN_TABLE_ENTRIES ? kr_pvlan_primary(v->native_vlan) : 0;
    uint32_t p_vlan =
        p->native_vlan >= 1 && p->native_vlan < KR_PVLAN_TABLE_ENTRIES ? kr_pvlan_primary(p->native_vlan) : 0;
    PT_TRACE("%s: veth ltl %d veth access vlan %u, pc ltl %u pc access vlan %u", "kr_is_repin_required", v->ltl,
             v_vlan, p->ltl, p_vlan);
    int required = 0;
    if (!is_trunk(v) && is_trunk(p)) {
        if (forwards(p, v_vlan)) {
            PT_TRACE("Veth is access port, PC is trunk port, matched vlan %u", v_vlan);
            required = 1;
        }
    } else if (!is_trunk(v) && !is_trunk(p)) {
        if (v_vlan == p_vlan && p->cbl_state == 1) {
            PT_TRACE("Veth is access port, PC is access port, matched vlan %u", v_vlan);
            required = 1;
        }
    } else if (!is_trunk(p)) {
        if (p->cbl_state == 1 && forwards(v, p_vlan)) {
            PT_TRACE("Veth is trunk port, PC is access port, matched vlan %u", p_vlan);
            required = 1;
        }
    } else if (trunks_share(v, c)) {
        required = 1;
    }
    if (required) PT_TRACE("%s: repin required ltl %d pc_ltl %d", "kr_is_repin_required", v->ltl, p->ltl);
    return required;
}

}  // namespace

void kr_pin_unpinned_virtual_ports(uint32_t pc_index) { kr_pin_unpinned_virtual_ports_for_vlan(pc_index, 0); }

void kr_pin_unpinned_virtual_ports_for_vlan(uint32_t pc_index, uint32_t vlan)
{
    PT_TRACE("%s: pc_entry_index %d ", "kr_pin_unpinned_virtual_ports", pc_index);
    kr_portchannel_entry_t *pce;
    kr_port_entry_t *p;
    if (!channel_of(pc_index, &pce, &p)) return;
    PT_TRACE("%s: pc_ltl %d ", "kr_pin_unpinned_virtual_ports", p->ltl);
    const channel_view c = view_of(p, vlan);
    for_each_candidate([&](uint32_t ltl) {
        kr_port_entry_t *v = kr_get_ltl_port_entry(ltl);
        if (v == nullptr) return;
        adopt_and_pin(v, p, pce, [&](uint32_t sg) { return !has_members(pce, sg); }, c);
    });
}

void kr_repin_veths_equally_across_sgs(uint32_t pc_index)
{
    kr_portchannel_entry_t *pce;
    kr_port_entry_t *p;
    if (!channel_of(pc_index, &pce, &p)) return;
    uint32_t num_veths = 0, num_valid_sgs = 0;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        if (!has_members(pce, sg)) continue;
        num_veths += kr_word_get(pce->num_pinned[sg]);
        if (kr_word_get(pce->sg_inactive[sg]) == 0) num_valid_sgs++;
    }
    if (num_valid_sgs == 0) return;
    uint32_t veths_per_sg = num_veths / num_valid_sgs;
    if (veths_per_sg == 0 && num_veths != 0) veths_per_sg = 1;
    PT_TRACE("%s: num_veths %d num_valid_sgs %d veths_per_sg %d", __func__, num_veths, num_valid_sgs, veths_per_sg);
    const channel_view c = view_of(p, 0);
    for_each_candidate([&](uint32_t ltl) {
        kr_port_entry_t *v = kr_get_ltl_port_entry(ltl);
        if (v == nullptr || !v->valid || v->native_vlan == 0) return;
        // Special ports take a fresh choice by kind, whichever channel they use.
        if (v->vmotion_if != 0 || v->l2lisp_if != 0 || v->l3_vnservice_if != 0) unpin(v);
        adopt_and_pin(
            v, p, pce,
            [&](uint32_t sg) { return !has_members(pce, sg) || kr_word_get(pce->num_pinned[sg]) > veths_per_sg; }, c);
    });
}

int kr_repin_virtual_ports(uint32_t pc_index, const void *)
{
    PT_TRACE("%s: pc_entry_index %d ", __func__, pc_index);
    if (pc_index >= KR_MAX_PC) return KR_DPA_STATUS_NO_ENTRY;
    kr_portchannel_entry_t *pce = &kr_portchannel_table[pc_index];
    uint32_t pc_ltl = kr_word_get(pce->pc_ltl);
    for_each_candidate([&](uint32_t ltl) {
        kr_port_entry_t *v = kr_get_valid_port_entry(ltl);
        if (v == nullptr || kr_word_get(v->pc_ltl_used) != pc_ltl || veth_pinned_to_uplink(v)) return;
        uint32_t sg = sub_group_of(v);
        if (sg == KR_NO_SUB_GROUP) return;
        if (has_members(pce, sg) && kr_word_get(pce->sg_inactive[sg]) == 0) {
            PT_TRACE("ltl %d pinned_sgID %d do not require re-pinning", ltl, sg);
            return;
        }
        PT_TRACE("ltl %d sg_id %d require re-pinning", ltl, sg);
        if (kr_get_avail_sgid_and_update(kr_word_get(v->pc_ltl_used), v) != 0)
            PT_ERR("PORTTABLE_INV_REPIN Error re-pinning LTL %u", ltl);
        else
            PT_TRACE("Repinned LTL %u to SG %u", ltl, sub_group_of(v));
    });
    return KR_DPA_STATUS_OK;
}

void kr_reset_pinning_for_access_virtual_ports(uint32_t vlan, uint32_t pc_index)
{
    PT_TRACE("%s: pc_entry_index %d ", __func__, pc_index);
    if (pc_index >= KR_MAX_PC) return;
    uint32_t pc_ltl = kr_word_get(kr_portchannel_table[pc_index].pc_ltl);
    PT_TRACE("%s: pc_ltl %d ", __func__, pc_ltl);
    uint32_t hwbd = vlan >= 1 && vlan < KR_PVLAN_TABLE_ENTRIES ? kr_vlan_primary_to_hwbd(vlan) : 0;
    if (hwbd == 0) return;
    uint8_t cursor[4];
    kr_put_le32(cursor, 0xFFFFFFFF);
    while (kr_get_next_bd_port(hwbd, cursor) == KR_DPA_STATUS_OK) {
        uint32_t ltl = kr_get_le32(cursor);
        if (!kr_ltl_is_virt(ltl)) continue;
        kr_port_entry_t *v = kr_get_valid_port_entry(ltl);
        if (v == nullptr || v->priv_info.veth_pinning == 1 || v->cp_info.veth_pinning == 1) continue;
        if (v->admin_state != KR_PORT_STATE_UP || v->port_mode != KR_PORT_MODE_ACCESS) continue;
        if (kr_word_get(v->pc_ltl_used) != pc_ltl) continue;
        PT_TRACE("Found virtual port ltl %u pinned to PC ltl %u vlan %u", ltl, pc_ltl, vlan);
        kr_unpin_from_channel(v);
    }
}

int kr_cleanup_pinning_for_pc(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS Null args");
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t pc_ltl = kr_get_le32(static_cast<const uint8_t *>(buf));
    PT_TRACE("Cleanup pinning for PC LTL %u", pc_ltl);
    // No port uses channel 0: the ports that use none keep their MAC moves.
    if (pc_ltl == 0) return KR_DPA_STATUS_OK;
    auto visit = [&](uint32_t ltl) {
        kr_port_entry_t *v = kr_get_valid_port_entry(ltl);
        if (v == nullptr || kr_word_get(v->pc_ltl_used) != pc_ltl) return;
        kr_port_mac_move_cancel(ltl);
        kr_unpin_from_channel(v);
        PT_TRACE("LTL %u unpinned", ltl);
    };
    for (uint32_t ltl = KR_LTL_VIRT_FIRST; ltl <= KR_LTL_VIRT_LAST; ltl++) visit(ltl);
    for (uint32_t ltl : kPinDevicePorts) visit(ltl);
    return KR_DPA_STATUS_OK;
}
