// A port's link and interface settings, resolved between the views and pushed
// to the host's port.
#include "krport_link.h"

#include <cstdio>

#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krbd.h"
#include "krlog.h"
#include "krport_feat_neighbours.h"
#include "kr_platform_nic.h"
#include "krportchannel.h"
#include "krportvlan.h"

uint8_t dorsel_gw_mac_cfged = 0;
uint8_t dorsel_gw_mac_global[6] = {};

#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)

namespace {

uint32_t in_u32(const void *buf) { return kr_get_le32(static_cast<const uint8_t *>(buf)); }

int out_u32(void *buf, uint32_t value)
{
    kr_put_le32(static_cast<uint8_t *>(buf), value);
    return KR_DPA_STATUS_OK;
}

// The valid entry of a views argument.
kr_port_entry_t *view_entry(uint32_t arg) { return kr_get_valid_port_entry(arg & KR_LTL_MASK); }

bool is_private(uint32_t arg) { return (arg & KR_LTL_PRIV_FLAG) != 0; }

// The view 'arg' writes, and the other one.
kr_port_settings_t &own_view(uint32_t arg, kr_port_entry_t *e) { return is_private(arg) ? e->priv_info : e->cp_info; }
kr_port_settings_t &other_view(uint32_t arg, kr_port_entry_t *e) { return is_private(arg) ? e->cp_info : e->priv_info; }

// UP when the other view's administrative state is UP, else 'state'.
uint8_t resolved_admin(uint32_t arg, kr_port_entry_t *e, uint32_t state)
{
    return other_view(arg, e).admin_state == KR_PORT_STATE_UP ? (uint8_t)KR_PORT_STATE_UP : (uint8_t)state;
}

// The agent's layer-2 devices have no link of their own at the host.
bool pushes_link_to_host(kr_ltl_t ltl) { return ltl != KR_LTL_SDP && (ltl < KR_LTL_L2DEV_FIRST || ltl > KR_LTL_ARP); }

void push_link_state(kr_ltl_t ltl, kr_port_entry_t *e, uint32_t state)
{
    if (!pushes_link_to_host(ltl)) return;
    if (kr_platform_set_link_state(e->platform_device, state) != 0)
        PT_TRACE("Failed setting link state of port %d to %d", ltl, state);
}

bool takes_dmac_rewrite(kr_ltl_t ltl) { return kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl); }

void set_egress_stage(kr_port_entry_t *e, bool on)
{
    uint32_t w = kr_word_get(e->egress_stages);
    kr_word_set(e->egress_stages, on ? (w | KR_EGRESS_STAGE_DMAC_REWR) : (w & ~KR_EGRESS_STAGE_DMAC_REWR));
}

// Bit 29 on or off for every valid uplink and port channel.
void set_dmac_rewrite_all(bool on)
{
    for (kr_ltl_t ltl = KR_LTL_PHYS_FIRST; ltl <= KR_LTL_PC_LAST; ltl++) {
        if (!takes_dmac_rewrite(ltl)) continue;
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e != nullptr) set_egress_stage(e, on);
    }
}

// One of speed, duplex and auto-negotiation: its two views' fields, its
// unset value and its trace names.
struct nic_setting_t {
    uint32_t kr_port_settings_t::*view;
    uint32_t kr_port_entry_t::*actual;
    uint32_t unset;
    const char *resolve_trace;
};

// Steps 1 and 2 of a speed, duplex or auto-negotiation write: stores the
// value in its view. True when the control-plane value may take effect now.
bool store_nic_setting(uint32_t arg, kr_port_entry_t *e, const nic_setting_t &s, uint32_t value)
{
    PT_TRACE(s.resolve_trace, arg & KR_LTL_MASK, value, is_private(arg) ? 1 : 0);
    if (is_private(arg)) {
        e->priv_info.*s.view = value;
        return false;
    }
    e->cp_info.*s.view = value;
    return e->priv_info.*s.view == s.unset;
}

constexpr nic_setting_t kSpeed = {&kr_port_settings_t::port_speed, &kr_port_entry_t::port_speed,
                                  KR_PORT_SPEED_UNSET,
                                  "Resolve set port_speed: ltl[%d] port_speed[0x%x] flag[%d]"};
constexpr nic_setting_t kDuplex = {&kr_port_settings_t::port_duplex, &kr_port_entry_t::port_duplex,
                                   KR_PORT_DUPLEX_UNSET,
                                   "Resolve set port_duplex: ltl[%d] port_duplex[0x%x] flag[%d]"};
constexpr nic_setting_t kAutoNeg = {&kr_port_settings_t::port_auto_neg, &kr_port_entry_t::port_auto_neg,
                                    KR_PORT_AUTONEG_UNSET,
                                    "Resolve set port_auto_neg: ltl[%d] port_auto_neg[0x%x] flag[%d]"};

}  // namespace

// ---- Administrative and link state -------------------------------------------------------------

int kr_resolve_set_port_admin_state(uint32_t arg, uint32_t state, kr_port_entry_t *entry)
{
    PT_TRACE("Resolve set port_admin_state: ltl[%d] port_state[0x%x] flag[%d]", arg & KR_LTL_MASK, state,
             is_private(arg) ? 1 : 0);
    kr_port_settings_t &own = own_view(arg, entry);
    own.port_state = (uint8_t)state;
    own.admin_state = (uint8_t)state;
    uint8_t resolved = resolved_admin(arg, entry, state);
    kr_word_set(entry->admin_state, resolved);
    kr_word_set(entry->port_state, resolved);
    return 5;
}

int kr_set_port_admin_state(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = view_entry(arg);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const kr_ltl_t ltl = arg & KR_LTL_MASK;
    const uint32_t v = in_u32(buf);
    kr_resolve_set_port_admin_state(arg, v, entry);
    const uint32_t resolved = entry->admin_state;
    push_link_state(ltl, entry, resolved);
    kr_lisp_set_lisp_port_state(ltl, resolved);
    kr_vns_sdp_set_port_state(ltl, resolved);
    kr_pvlan_port_cleanup(arg, nullptr);
    if (kr_word_get(dorsel_gw_mac_cfged) != 0 && v == KR_PORT_STATE_UP && takes_dmac_rewrite(ltl))
        set_egress_stage(entry, true);
    return KR_DPA_STATUS_OK;
}

int kr_set_only_port_admin_state(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = view_entry(arg);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const kr_ltl_t ltl = arg & KR_LTL_MASK;
    const uint32_t v = in_u32(buf);
    PT_TRACE("Resolve set only_admin_state: ltl[%d] port_state[0x%x] flag[%d]", ltl, v, is_private(arg) ? 1 : 0);
    own_view(arg, entry).admin_state = (uint8_t)v;
    const uint8_t resolved = resolved_admin(arg, entry, v);
    kr_word_set(entry->admin_state, resolved);
    push_link_state(ltl, entry, resolved);
    // The overlay and service insertion look the port up: they get its LTL
    // without the view bits, as operation 30 gives it.
    kr_lisp_set_lisp_port_state(ltl, resolved);
    kr_vns_sdp_set_port_state(ltl, resolved);
    kr_pvlan_port_cleanup(arg, nullptr);
    return KR_DPA_STATUS_OK;
}

int kr_set_port_link_state(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = view_entry(arg);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const uint32_t v = in_u32(buf);
    PT_TRACE("%s: ltl=0x%x link_state=%d", __func__, arg, v);
    PT_TRACE("Resolve set only_port_state: ltl[%d] port_state[0x%x] flag[%d]", arg & KR_LTL_MASK, v,
             is_private(arg) ? 1 : 0);
    own_view(arg, entry).port_state = (uint8_t)v;
    kr_word_set(entry->port_state,
                other_view(arg, entry).port_state == KR_PORT_STATE_UP ? (uint8_t)KR_PORT_STATE_UP : (uint8_t)v);
    return KR_DPA_STATUS_OK;
}

int kr_resolve_get_port_link_state(uint32_t arg, uint32_t *state, kr_port_entry_t *entry)
{
    if (arg & KR_LTL_PRIV_FLAG) {
        *state = entry->priv_info.port_state;
        PT_TRACE("Returning priv link state %d", *state);
    } else if (arg & KR_LTL_ACTUAL_FLAG) {
        uint32_t live = kr_platform_get_link_state(entry->platform_device);
        if (live == 0) {
            *state = KR_PORT_STATE_DOWN;
            return KR_DPA_STATUS_FAIL;
        }
        *state = live;
        PT_TRACE("Returning actual link state %d", *state);
    } else {
        *state = entry->cp_info.port_state;
        PT_TRACE("Returning CP link state %d", *state);
    }
    return 5;
}

int kr_get_port_link_state(uint32_t arg, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const kr_ltl_t ltl = arg & KR_LTL_MASK;
    kr_port_entry_t *entry = view_entry(arg);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Cannot find ltl %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    uint32_t state = KR_PORT_STATE_DOWN;
    int rc = KR_DPA_STATUS_OK;
    if (kr_resolve_get_port_link_state(arg, &state, entry) != 5) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Resolve failed for ltl %d", __func__, ltl);
        rc = KR_DPA_STATUS_FAIL;
    }
    PT_TRACE("Returning link state %d for ltl %d", state, ltl);
    out_u32(buf, state);
    return rc;
}

// ---- MTU -------------------------------------------------------------------------------------------

int kr_get_port_mtu(uint32_t arg, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const kr_ltl_t ltl = arg & KR_LTL_MASK;
    kr_port_entry_t *entry = view_entry(arg);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint32_t mtu = (arg & KR_LTL_PRIV_FLAG)     ? entry->priv_info.mtu
                   : (arg & KR_LTL_ACTUAL_FLAG) ? entry->mtu
                                                : entry->cp_info.mtu;
    uint32_t flag = (arg & KR_LTL_PRIV_FLAG) ? 1 : (arg & KR_LTL_ACTUAL_FLAG) ? 2 : 0;
    PT_TRACE("%s: ltl[%d] mtu[%d] flag[%d]", "kr_resolve_get_port_mtu", ltl, mtu, flag);
    PT_TRACE("%s: Returning MTU %d for ltl %d", __func__, mtu, ltl);
    return out_u32(buf, mtu);
}

int kr_set_port_mtu(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint32_t m = in_u32(buf);
    if (m < KR_PORT_MTU_MIN || m > KR_PORT_MTU_MAX) return KR_DPA_STATUS_BAD_ARG;
    const kr_ltl_t ltl = arg & KR_LTL_MASK;
    kr_port_entry_t *entry = view_entry(arg);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (!kr_ltl_is_phys(ltl)) {
        PT_TRACE("%s: ltl %d is not a physical port.", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t resolved;
    if (is_private(arg)) {
        entry->priv_info.mtu = m;
        resolved = m;
    } else {
        entry->cp_info.mtu = m;
        resolved = entry->priv_info.mtu != 1 ? entry->priv_info.mtu : m;
    }
    PT_TRACE("%s: ltl[%d] mtu[0x%x] flag[%d]", "kr_resolve_set_port_mtu", ltl, m, is_private(arg) ? 1 : 0);
    if (entry->mtu == resolved) {
        PT_TRACE("%s: MTU %d matches on ltl %d", __func__, resolved, ltl);
        return KR_DPA_STATUS_OK;
    }
    kr_word_set(entry->mtu, resolved);
    kr_platform_set_mtu(entry->platform_device, resolved);
    kr_l2lisp_mtu_update_cache(ltl);
    return KR_DPA_STATUS_OK;
}

int kr_change_port_mtu(uint32_t ltl, const void *buf)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return -1;
    return kr_set_port_mtu(kr_check_if_any_sys_vlan(entry) ? (ltl | KR_LTL_PRIV_FLAG) : ltl, buf);
}

// ---- Speed, duplex, auto-negotiation ---------------------------------------------------------------

int kr_set_port_speed(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = view_entry(arg);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const uint32_t s = in_u32(buf);
    if (!store_nic_setting(arg, entry, kSpeed, s)) return KR_DPA_STATUS_FAIL;
    if (entry->port_speed == 0) entry->port_speed = kr_platform_get_speed(entry->platform_device);
    PT_TRACE("entry->port_speed %d nspeed %d", entry->port_speed, s);
    if (s == entry->port_speed) return KR_DPA_STATUS_OK;
    // A refusal leaves the port as it was: the value is stored, not applied.
    if (kr_platform_set_speed(entry->platform_device, s) != 0) return KR_DPA_STATUS_FAIL;
    entry->port_speed = kr_platform_get_speed(entry->platform_device);
    return KR_DPA_STATUS_OK;
}

int kr_set_port_duplex(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = view_entry(arg);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const uint32_t d = in_u32(buf);
    if (!store_nic_setting(arg, entry, kDuplex, d)) return KR_DPA_STATUS_FAIL;
    if (entry->port_duplex == 0) entry->port_duplex = (uint32_t)kr_platform_get_duplex(entry->platform_device);
    PT_TRACE("entry->port_duplex %d nduplex %d", entry->port_duplex, d);
    if (d == entry->port_duplex) return KR_DPA_STATUS_OK;
    if (kr_platform_set_duplex(entry->platform_device, d) != 0) return KR_DPA_STATUS_FAIL;
    entry->port_duplex = d;
    return KR_DPA_STATUS_OK;
}

int kr_set_port_auto_neg(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = view_entry(arg);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const uint32_t a = in_u32(buf);
    if (!store_nic_setting(arg, entry, kAutoNeg, a)) return KR_DPA_STATUS_FAIL;
    entry->port_auto_neg = a;
    kr_platform_set_autoneg(entry->platform_device, a);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_speed(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (entry->pc_entry_index > KR_PC_INDEX_NONE) return KR_DPA_STATUS_NO_ENTRY;
    if (entry->pc_entry_index == KR_PC_INDEX_NONE) return out_u32(buf, kr_platform_get_speed(entry->platform_device));
    // A port channel: the sum over the members of its sub-groups.
    const kr_portchannel_entry_t &pce = kr_portchannel_table[entry->pc_entry_index];
    uint32_t sum = 0;
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        uint32_t n = kr_word_get(pce.num_ports[sg]);
        if (n > KR_PC_MAX_MEMBERS) n = KR_PC_MAX_MEMBERS;
        for (uint32_t k = 0; k < n; k++) {
            // A member's operation 35 is its host's speed; a member without an entry adds 0.
            const kr_port_entry_t *member = kr_get_valid_port_entry(kr_word_get(pce.mem_lltl[sg][k]));
            if (member != nullptr) sum += kr_platform_get_speed(member->platform_device);
        }
    }
    return out_u32(buf, sum);
}

int kr_get_port_duplex(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    return out_u32(buf, (uint32_t)kr_platform_get_duplex(entry->platform_device));
}

int kr_get_port_auto_neg(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    return out_u32(buf, (uint32_t)kr_platform_get_autoneg(entry->platform_device));
}

// ---- NIC link parameters ---------------------------------------------------------------------------

int kr_set_nic_settings(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = view_entry(arg);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const uint8_t *rec = static_cast<const uint8_t *>(buf);
    kr_nic_settings_t settings{kr_get_le32(rec), kr_get_le32(rec + KR_NIC_DUPLEX_OFF),
                               kr_get_le32(rec + KR_NIC_SPEED_OFF)};
    if (kr_platform_set_nic_settings(entry->platform_device, &settings) != 0) return KR_DPA_STATUS_FAIL;
    entry->port_speed = settings.speed;
    entry->port_duplex = settings.duplex == 0 ? 1 : 2;
    return KR_DPA_STATUS_OK;
}

int kr_get_nic_link_params(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    if (!kr_ltl_is_phys(ltl)) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: LTL %d is not an uplink.", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (kr_get_valid_port_entry(ltl) == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    kr_nic_link_params_t params{};
    int rc = kr_platform_get_nic_link_params(kr_phys_ltl_to_port_dev(ltl), &params);
    PT_TRACE("%s: Got return value %d", __func__, rc);
    if (rc != 0) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *rec = static_cast<uint8_t *>(buf);
    kr_put_le32(rec, params.unused);
    kr_put_le32(rec + KR_NIC_DUPLEX_OFF, params.duplex);
    kr_put_le32(rec + KR_NIC_SPEED_OFF, params.speed);
    kr_put_le32(rec + KR_NIC_LINK_STATE_OFF, params.link_state);
    kr_put_le32(rec + KR_NIC_AUTONEG_OFF, params.autoneg);
    return KR_DPA_STATUS_OK;
}

// ---- Software VLAN tagging, native VLAN tagging ---------------------------------------------------

int kr_enable_sw_vlan(uint32_t) { return kr_platform_force_sw_vlan() != 0 ? KR_DPA_STATUS_FAIL : KR_DPA_STATUS_OK; }

int kr_disable_sw_vlan(uint32_t) { return kr_platform_clear_sw_vlan() != 0 ? KR_DPA_STATUS_FAIL : KR_DPA_STATUS_OK; }

int kr_status_sw_vlan(uint32_t, void *buf)
{
    if (buf == nullptr) {
        kr_assert_bad("swvlan", __FILE__, __LINE__);
        PT_ERR("PORTTABLE_INV_ARGS %s: Invalid arg", __func__);
        return KR_DPA_STATUS_FAIL;
    }
    return out_u32(buf, kr_platform_status_sw_vlan() != 0 ? 1 : 0);
}

int kr_set_tag_native(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const uint8_t tag = (uint8_t)in_u32(buf);
    PT_TRACE("Setting ltl %d tag_native to %d", ltl, tag);
    kr_word_set(entry->tag_native, tag);
    return KR_DPA_STATUS_OK;
}

// ---- Gateway MAC ---------------------------------------------------------------------------------

int kr_set_dorsel_gw_mac(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_OK;
    const uint8_t *mac = static_cast<const uint8_t *>(buf);
    char text[20];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    PT_TRACE("Gateway Mac configuration received MAC %s", text);
    for (int i = 0; i < 6; i++) kr_word_set(dorsel_gw_mac_global[i], mac[i]);
    if (kr_word_get(dorsel_gw_mac_cfged) == 0) {
        PT_TRACE("Gateway MAC configured first time, Set DMAC RWRT Stage");
        kr_word_set(dorsel_gw_mac_cfged, 1);
        set_dmac_rewrite_all(true);
    } else {
        PT_TRACE("Gateway MAC was configured earlier, Just an Update");
    }
    return KR_DPA_STATUS_OK;
}

int kr_clear_dorsel_gw_mac(uint32_t)
{
    kr_word_set(dorsel_gw_mac_cfged, 0);
    set_dmac_rewrite_all(false);
    return KR_DPA_STATUS_OK;
}
