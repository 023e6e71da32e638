// System VLANs: the VLANs forwarding in a port's private view, which keep
// forwarding whatever the supervisor configures; their marking and clearing,
// the end of those a port profile no longer holds, and the return of a port
// to non-system state.
#include "krportvlan_util.h"

int kr_is_port_vlan_privileged(uint32_t arg, uint32_t vlan)
{
    if (arg & KR_LTL_PRIV_FLAG) return 0;
    // Walks over every VLAN ask this of each: a private view that forwards in
    // none of them answers without the lookups of the whole state read.
    if (const kr_port_entry_t *entry = kr_get_valid_port_entry(arg & KR_LTL_MASK); entry != nullptr) {
        if (entry->priv_info.port_mode == KR_PORT_MODE_TRUNK) {
            const bitset_t *set = entry->priv_info.cbl_trunk_state;
            if (set != nullptr && (uint8_t)pv_bit_get(set, (uint16_t)vlan) != KR_CBL_FWD) return 0;
        } else if (kr_word_get(entry->priv_info.cbl_state) != KR_CBL_FWD) {
            return 0;
        }
    }
    uint8_t state = 0;
    if (pv_get_cbl(arg | KR_LTL_PRIV_FLAG, (uint16_t)vlan, &state) != KR_DPA_STATUS_OK) return 0;
    if (state != KR_CBL_FWD) return 0;
    PV_TRACE("%s: ltl 0x%X system vlan %d", __func__, arg, vlan);
    return 1;
}

int kr_check_if_any_sys_vlan(kr_port_entry_t *entry)
{
    int any = 0;
    if (entry != nullptr && entry->ltl <= KR_MAX_LTL && entry->valid) {
        if (entry->port_mode == KR_PORT_MODE_ACCESS) {
            any = kr_word_get(entry->priv_info.cbl_state) == KR_CBL_FWD ? 1 : 0;
        } else if (const bitset_t *set = entry->priv_info.cbl_trunk_state;
                   set != nullptr && !KR_ASSERT_FAILS(set->size == BITBYTES(BITSIZE))) {
            for (uint32_t vlan = 0; vlan < KR_VLAN_COUNT && !any; vlan++) any = (int)pv_bit_get(set, vlan);
        }
    }
    PV_TRACE("%s: Returning %d", __func__, any);
    return any;
}

int kr_is_priv_port(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    kr_put_le32(static_cast<uint8_t *>(buf), (uint32_t)kr_check_if_any_sys_vlan(entry));
    return KR_DPA_STATUS_OK;
}

// ---- Marking and clearing -----------------------------------------------------------------------------

static int mark_sys_vlan(kr_ltl_t ltl, uint32_t vlan, kr_port_entry_t *entry)
{
    uint8_t word[KR_PORT_U32_REC_SIZE];
    uint32_t cp_native = KR_BAD_VLAN;
    int native_rc = kr_get_port_native_vlan(ltl, word);
    if (native_rc == KR_DPA_STATUS_OK) cp_native = kr_get_le32(word);

    if (kr_add_port_to_vlan(ltl, vlan, entry->port_mode) != 0) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Can set sys vlan only on access/trunk modes.", "kr_set_sys_vlan");
        return -1;
    }
    if (pv_set_cbl(ltl | KR_LTL_PRIV_FLAG, (uint16_t)vlan, KR_CBL_FWD) != KR_DPA_STATUS_OK) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to make VLAN %d a system VLAN on ltl %d", "kr_set_sys_vlan", vlan,
               ltl);
        return -1;
    }
    kr_put_le32(word, KR_PORT_STATE_UP);
    if (kr_set_port_admin_state(ltl | KR_LTL_PRIV_FLAG, word) != KR_DPA_STATUS_OK) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to admin state UP on ltl %d", "kr_set_sys_vlan", ltl);
        return -1;
    }
    // An access port moves to the system VLAN: the private native VLAN wins.
    if (entry->port_mode == KR_PORT_MODE_ACCESS && native_rc == KR_DPA_STATUS_OK && cp_native != vlan) {
        uint32_t hwbd = kr_vlan_primary_to_hwbd(cp_native);
        if (hwbd == 0) {
            PV_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: BD not found for vlan %d", "kr_set_sys_vlan", cp_native);
            return -1;
        }
        pv_remove_bd_port(hwbd, ltl | KR_LTL_PRIV_FLAG);
        kr_put_le32(word, vlan);
        kr_set_port_native_vlan(ltl | KR_LTL_PRIV_FLAG, word);
    }
    return 0;
}

static int clear_sys_vlan(kr_ltl_t ltl, uint32_t vlan, kr_port_entry_t *entry)
{
    kr_port_cbl_state_t rec{(uint16_t)vlan, KR_CBL_BLK, 0, 0};
    if (kr_resolve_set_port_cbl_state(ltl | KR_LTL_PRIV_FLAG, &rec, entry) != KR_RESOLVE_DONE) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to make VLAN %d a non-sys VLAN on ltl %d", "kr_set_sys_vlan", vlan,
               ltl);
        return -1;
    }
    if (!kr_check_if_any_sys_vlan(entry))
        kr_resolve_set_port_admin_state(ltl | KR_LTL_PRIV_FLAG, KR_PORT_STATE_DOWN, entry);

    kr_port_cbl_state_t cp{(uint16_t)vlan, 0, 0, 0};
    if (kr_resolve_get_port_cbl_state(ltl, &cp, entry) != KR_DPA_STATUS_OK || cp.state == KR_CBL_FWD) return 0;
    // The control plane blocks it: apply that again, with its unlearn.
    pv_set_cbl(ltl | KR_LTL_ACTUAL_FLAG, (uint16_t)vlan, cp.state);
    uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
    if (hwbd == 0) {
        PV_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: BD not found for vlan %d", "kr_set_sys_vlan", vlan);
        return -1;
    }
    pv_remove_bd_port(hwbd, ltl);
    return 0;
}

int kr_set_sys_vlan(uint32_t set, const void *buf)
{
    if (buf == nullptr) {
        PV_ERR("PORTTABLE_INV_ARGS %s: NULL parameter.", __func__);
        return -1;
    }
    const uint8_t *rec = static_cast<const uint8_t *>(buf);
    uint32_t vlan = kr_get_le32(rec + KR_SYS_VLAN_VLAN_OFF);
    kr_ltl_t ltl = kr_get_le32(rec + KR_SYS_VLAN_LTL_OFF);
    PV_TRACE("%s: vlan=%d ltl=%d set_flag=%d", __func__, vlan, ltl, set);
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PV_ERR("PORTTABLE_INV_ARGS %s: NULL port entry for ltl %d", __func__, ltl);
        return -1;
    }
    // The requests below carry a 16-bit VLAN: a larger value would name another VLAN.
    if (vlan >= KR_VLAN_COUNT) {
        PV_ERR("PORTTABLE_INV_ARGS %s: Invalid vlan %d for ltl %d", __func__, vlan, ltl);
        return -1;
    }
    return set == 1 ? mark_sys_vlan(ltl, vlan, entry) : clear_sys_vlan(ltl, vlan, entry);
}

// ---- Ending system VLANs -----------------------------------------------------------------------------------

void kr_update_system_vlans(kr_ltl_t ltl, const bitset_t *sys_vlan_bm)
{
    if (KR_ASSERT_FAILS(sys_vlan_bm != NULL)) {
        PV_ERR("PORTTABLE_INV_ARGS %s: Got NULL bitmap for ltl %d.", __func__, ltl);
        return;
    }
    kr_port_entry_t *port_entry = kr_get_valid_port_entry(ltl);
    if (KR_ASSERT_FAILS(port_entry != NULL)) {
        PV_ERR("PORTTABLE_INV_ARGS %s: No valid port entry for ltl %d", __func__, ltl);
        return;
    }
    // A bitmap of another size would end every VLAN beyond it.
    if (KR_ASSERT_FAILS(sys_vlan_bm->size == BITBYTES(BITSIZE))) return;
    if (port_entry->port_mode == KR_PORT_MODE_ACCESS) {
        PV_TRACE("%s: No need to anything for access ports. ltl=%d", __func__, ltl);
        return;
    }
    if (port_entry->port_mode != KR_PORT_MODE_TRUNK) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Expected access/trunk mode but ltl %d has mode %d", __func__, ltl,
               port_entry->port_mode);
        return;
    }
    const bitset_t *priv_set = port_entry->priv_info.cbl_trunk_state;
    if (priv_set == nullptr || KR_ASSERT_FAILS(priv_set->size == BITBYTES(BITSIZE))) return;
    for (uint32_t vlan = 0; vlan < KR_VLAN_COUNT; vlan++) {
        if (!pv_bit_get(priv_set, vlan) || pv_bit_get(sys_vlan_bm, vlan)) continue;
        PV_TRACE("%s: Disabling system VLAN %d in ltl %d", __func__, vlan, ltl);
        kr_port_cbl_state_t rec{(uint16_t)vlan, KR_CBL_BLK, 0, 0};
        kr_resolve_set_port_cbl_state(ltl | KR_LTL_PRIV_FLAG, &rec, port_entry);
        kr_update_lacp_vlan_membership(ltl, vlan, 0);
        kr_port_cbl_state_t cp{(uint16_t)vlan, 0, 0, 0};
        if (kr_resolve_get_port_cbl_state(ltl, &cp, port_entry) != KR_DPA_STATUS_OK) {
            PV_ERR("PORTTABLE_INTERNAL_ERR %s: Could not get the CP CBL State for vlan %u on ltl %u ", __func__, vlan,
                   ltl);
            continue;
        }
        kr_port_cbl_state_t actual{(uint16_t)vlan, 0, 0, 0};
        if (kr_resolve_get_port_cbl_state(ltl | KR_LTL_ACTUAL_FLAG, &actual, port_entry) != KR_DPA_STATUS_OK) {
            PV_ERR("PORTTABLE_INTERNAL_ERR %s: Could not get the ACTUAL CBL State for vlan %u on ltl %u ", __func__,
                   vlan, ltl);
            continue;
        }
        if (cp.state == KR_CBL_FWD || actual.state != KR_CBL_FWD) continue;
        int rc = pv_set_cbl(ltl | KR_LTL_ACTUAL_FLAG, (uint16_t)vlan, KR_CBL_BLK);
        if (rc != KR_DPA_STATUS_OK)
            PV_ERR("PORTTABLE_ISCSI_ERR %s(%d): %s returned %d for LTL %d", __func__, __LINE__,
                   "\"kr_set_port_cbl_state\"", rc, ltl);
    }
}

void kr_make_non_system_port(kr_ltl_t ltl)
{
    kr_port_entry_t *entry = kr_get_ltl_port_entry(ltl);
    if (entry == nullptr) {
        PV_ERR("PORTTABLE_NO_PORT_ENTRY %s: NULL port_entry for ltl %d", __func__, ltl);
        return;
    }
    PV_TRACE("%s: ltl %d", __func__, ltl);
    kr_port_settings_t &priv = entry->priv_info;
    if (priv.admin_state != KR_PORT_STATE_UP) {
        PV_TRACE("%s: Not a system port. ltl %d", __func__, ltl);
        return;
    }
    kr_word_set(priv.native_vlan, KR_BAD_VLAN);
    kr_word_set(priv.cbl_state, 0);
    priv.port_mode = KR_PORT_MODE_ACCESS;
    priv.port_state = KR_PORT_STATE_DOWN;
    priv.admin_state = KR_PORT_STATE_DOWN;
    priv.veth_pinning = 0;
    priv.port_speed = 0xFFFF;
    priv.port_duplex = 0xFF;
    priv.port_auto_neg = 0xFF;
    priv.mtu = 1;
    // The set stays allocated for the next marking.
    if (priv.cbl_trunk_state != nullptr && entry->valid) pv_set_clear_all(priv.cbl_trunk_state);
    kr_inb_phys_remove_port(ltl);
}

int kr_pc_remove_priv_config(uint32_t ltl, const void *)
{
    if (!kr_ltl_is_pc(ltl)) {
        PV_ERR("PORTTABLE_INV_ARGS %s: Invalid Channel LTL (%d) ", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_make_non_system_port(ltl);
    return KR_DPA_STATUS_OK;
}
