// Native and trunk VLANs: the native VLAN of a port in each view with the
// bridge-domain identity that follows the applied one, the trunk VLANs a port
// is a member of (bridge domain and, on an uplink, the NIC's VLAN filter), and
// the bulk removals used by whole-port configuration and port channels.
#include "krportvlan_util.h"
#include "vmkapi.h"

// The VLAN word of operations 43, 97 and 98.
static uint32_t read_u32(const void *buf) { return kr_get_le32(static_cast<const uint8_t *>(buf)); }

// ---- The native VLAN -------------------------------------------------------------------------------

int kr_get_port_native_vlan(uint32_t arg, void *buf)
{
    // The buffer is checked before the port, so a null buffer gives KR_DPA_STATUS_BAD_ARG even
    // when the port does not exist either.
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(arg & KR_LTL_MASK);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint16_t vlan;
    // KR_LTL_PRIV_FLAG is tested first and wins if KR_LTL_ACTUAL_FLAG is also set. With neither
    // flag the caller reads the cp_info view, which can differ from the VLAN in force while a
    // private one overrides it.
    if (arg & KR_LTL_PRIV_FLAG)
        vlan = kr_word_get(entry->priv_info.native_vlan);
    else if (arg & KR_LTL_ACTUAL_FLAG)
        vlan = kr_word_get(entry->native_vlan);
    else
        vlan = kr_word_get(entry->cp_info.native_vlan);
    // A view that was never set or was cleared holds KR_BAD_VLAN. Callers get VLAN 1 instead, so
    // they cannot tell an unset view from one set to 1.
    if (vlan == KR_BAD_VLAN) {
        PV_TRACE("%s: Reporting native VLAN as default rather than KR_BAD_VLAN.", "kr_resolve_get_port_native_vlan");
        vlan = 1;
    }
    kr_put_le32(static_cast<uint8_t *>(buf), vlan);
    return KR_DPA_STATUS_OK;
}

// Records the request in its own view and leaves in '*native' the VLAN that should be applied. A
// private value always stands as given. Otherwise the cp_info view is updated, but a private value
// already present takes its place: with 100 held privately, a request for 20 stores 20 and hands
// back 100.
int kr_resolve_set_port_native_vlan(uint32_t arg, uint32_t *native, kr_port_entry_t *entry)
{
    int priv = (arg & KR_LTL_PRIV_FLAG) ? 1 : 0;
    PV_TRACE("%s: ltl[%d] native[%d] flag[%d]", __func__, arg & KR_LTL_MASK, *native, priv);
    if (priv) {
        kr_word_set(entry->priv_info.native_vlan, *native);
        return KR_RESOLVE_DONE;
    }
    kr_word_set(entry->cp_info.native_vlan, *native);
    uint16_t priv_vlan = kr_word_get(entry->priv_info.native_vlan);
    if (priv_vlan != KR_BAD_VLAN) *native = priv_vlan;
    return KR_RESOLVE_DONE;
}

// Stores the value in the view chosen by 'arg', then brings the applied VLAN, the bridge-domain
// fields and the learned MAC into line with the resolved result. VLANs 1 to 4095 pass the range
// check. A LISP port reports success with nothing stored in either view.
int kr_set_port_native_vlan(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t value = read_u32(buf);
    if (value == 0 || value > 4095) return KR_DPA_STATUS_BAD_ARG;
    kr_ltl_t ltl = arg & KR_LTL_MASK;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    if (entry->is_lisp) {
        PV_TRACE("%s: LISP is enabled, ignoring native VLAN value %d for ltl %d", __func__, value, ltl);
        return KR_DPA_STATUS_OK;
    }
    // In and out parameter of the resolve step: it goes in as the requested VLAN and comes back as
    // the one to apply.
    uint32_t apply = value;
    if (kr_resolve_set_port_native_vlan(arg, &apply, entry) != KR_RESOLVE_DONE) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Resolve failed for ltl %d", __func__, ltl);
        return KR_DPA_STATUS_FAIL;
    }
    uint32_t old = entry->native_vlan;
    // Nothing is relearned when the applied VLAN stays the same, for example when a private value
    // hides the new request.
    if (apply != old) {
        PV_TRACE("%s: MAC un/learn ltl=%d old vlan %d new %d", __func__, ltl, old, apply);
        // The unlearn has to come first, while the MAC is still known under the old VLAN. The
        // matching learn waits until the VLAN and the bridge-domain fields are all updated.
        kr_port_mac_unlearn(arg, entry->mac, old);
        kr_word_set(entry->native_vlan, apply);
        uint32_t hwbd = kr_vlan_primary_to_hwbd(apply);
        kr_word_set(entry->hw_bd, hwbd);
        // Hardware bridge domain 0 means the VLAN maps to none. Both bounds are tested before the
        // table is indexed.
        const kr_bd_t *bd = hwbd != 0 && hwbd < KR_MAX_HWBDS ? &kr_bd_table[hwbd] : nullptr;
        if (bd != nullptr && kr_bd_is_live(bd)) {
            kr_word_set(entry->seg_id, bd->segment_id);
            kr_word_set(entry->sw_bd, bd->swbd);
        } else {
            PV_ERR("PORTTABLE_BDP_NULL_FOR_HWBD %s: BD not found for hwbd %d", __func__, hwbd);
            // Without a live bridge domain the port still takes the VLAN: the segment becomes 0
            // and sw_bd falls back to the VLAN number, so VLAN 30 gives sw_bd 30. The call goes on
            // to succeed.
            kr_word_set(entry->seg_id, 0);
            PV_TRACE("Set the sw_bd to native vlan %d", apply);
            kr_word_set(entry->sw_bd, apply);
        }
        PV_TRACE("%s: ltl %d sw_bd %d hw_bd %d seg_id %d vlan %d", __func__, ltl, entry->sw_bd, entry->hw_bd,
                 entry->seg_id, apply);
        kr_port_mac_move_and_learn(arg, entry->mac, apply, 0, entry->hw_vlan_cap);
    }
    PV_TRACE("%s: Setting native VLAN to %d for ltl %d", __func__, apply, ltl);
    return KR_DPA_STATUS_OK;
}

// Drops only the private view, by storing KR_BAD_VLAN there. The applied VLAN is left alone, and
// the next set through the cp_info view is no longer overridden.
void kr_clear_system_native_vlan(kr_ltl_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl & KR_LTL_MASK);
    if (entry == nullptr) {
        PV_ERR("PORTTABLE_NO_PORT_ENTRY %s: No port entry found for ltl %d", __func__, ltl);
        return;
    }
    uint32_t unset = KR_BAD_VLAN;
    kr_resolve_set_port_native_vlan((ltl & KR_LTL_MASK) | KR_LTL_PRIV_FLAG, &unset, entry);
}

// Resets both views to unset and the applied VLAN to 1, the same value the getter reports for an
// unset view. Only these three fields change, and no MAC is unlearned or learned here.
int kr_resolve_clear_port_native_vlan(kr_ltl_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl & KR_LTL_MASK);
    if (entry == nullptr) {
        PV_ERR("PORTTABLE_INV_ARGS %s: ltl %d is invalid.", __func__, ltl);
        return -1;
    }
    kr_word_set(entry->priv_info.native_vlan, KR_BAD_VLAN);
    kr_word_set(entry->cp_info.native_vlan, KR_BAD_VLAN);
    kr_word_set(entry->native_vlan, 1);
    return 0;
}

// Writes the applied VLAN directly, past both views and the MAC relearning of
// kr_set_port_native_vlan. Unlike that operation it accepts 0.
int kr_set_vsi_port_vdp_vlan(kr_ltl_t ltl, uint32_t vlan)
{
    if (vlan > 4095) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl & KR_LTL_MASK);
    if (entry == nullptr) {
        KR_LOG(kr_debug_print_krporttable, 0x01, "%s : Error finding the LTL %d Port Entry", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    kr_word_set(entry->native_vlan, vlan);
    PV_TRACE("%s: Set native VLAN to %d for ltl %d", __func__, vlan, ltl);
    return KR_DPA_STATUS_OK;
}

int kr_set_bd_trunk_port(uint32_t ltl, uint32_t enable)
{
    kr_ltl_t port = ltl & KR_LTL_MASK;
    kr_port_entry_t *entry = kr_get_valid_port_entry(port);
    if (entry == nullptr) {
        PV_ERR("PORTTABLE_NO_PORT_ENTRY %s: Port entry NULL, ltl(%d)", __func__, port);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    kr_word_set(entry->bd_trunk, (uint8_t)enable);
    PV_TRACE("%s: LTL %d BD Trunk %sable", __func__, port, enable ? "en" : "dis");
    return KR_DPA_STATUS_OK;
}

// ---- Trunk VLANs -----------------------------------------------------------------------------------------

// The VLAN's own bridge domain (no private-VLAN mapping) for VLANs 1 to 4094, else 0.
static uint32_t trunk_vlan_hwbd(uint32_t vlan) { return vlan >= 1 && vlan <= 4094 ? kr_vlan_to_hwbd(vlan) : 0; }

// Makes a trunk port a member of the VLAN's bridge domain, then finishes by port kind: an uplink
// also gets the VLAN in its NIC filter, while another port has its MAC learned in the VLAN.
int kr_add_trunk_vlan(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    // Only the low 16 bits carry the VLAN, so a word of 0x10005 means VLAN 5.
    uint32_t vlan = read_u32(buf) & 0xFFFF;
    PV_TRACE("%s: ltl=%d vlan=%d", __func__, ltl, vlan);
    if (entry->port_mode != KR_PORT_MODE_TRUNK) return KR_DPA_STATUS_BAD_ARG;
    uint32_t hwbd = trunk_vlan_hwbd(vlan);
    if (hwbd == 0) {
        PV_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: Can't get HWBD for VLAN %d", __func__, vlan);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (pv_add_bd_port(hwbd, ltl) != 0) {
        PV_ERR("PORTTABLE_NO_PORT_ADD_BD Unable to add trunk port ltl %d to bd for vlan %d", ltl, vlan);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (kr_ltl_is_phys(ltl)) {
        PV_TRACE("%s: vlan %d phys ltl %d", __func__, vlan, ltl);
        if (kr_platform_add_vlan_to_nic(entry->platform_device, vlan, entry->nic_vlan_mode) != 0) {
            PV_ERR("PORTTABLE_INTERNAL_ERR %s: Could not add vlan id %d to the nic ltl %d", __func__, vlan, ltl);
            // Undoes the membership added above, so a NIC failure does not leave the uplink in a
            // bridge domain whose VLAN its filter lacks.
            pv_remove_bd_port(hwbd, ltl);
            return KR_DPA_STATUS_BAD_ARG;
        }
    } else {
        PV_TRACE("%s: vlan %d virtual ltl %d", __func__, vlan, ltl);
        kr_port_mac_move_and_learn(ltl, entry->mac, vlan, 1, entry->hw_vlan_cap);
    }
    return KR_DPA_STATUS_OK;
}

// 'headroom_port' non-null: a walk's removal (kr_remove_bd_port_walk).
static int remove_trunk_vlan(uint32_t ltl, const void *buf, kr_port_entry_t **headroom_port)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint32_t vlan = read_u32(buf) & 0xFFFF;
    PV_TRACE("%s: ltl=%d vlan=%d", "kr_remove_trunk_vlan", ltl, vlan);
    if (entry->port_mode != KR_PORT_MODE_TRUNK) return KR_DPA_STATUS_BAD_ARG;
    PV_TRACE("MAC trunk unlearn vlan %d", vlan);
    // The MAC is unlearned before the bridge domain is looked up, so this has happened even when a
    // later step refuses the removal.
    kr_port_mac_unlearn(ltl, entry->mac, vlan);
    uint32_t hwbd = trunk_vlan_hwbd(vlan);
    if (hwbd == 0) {
        PV_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: Can't get HWBD for VLAN %d", "kr_remove_trunk_vlan", vlan);
        return KR_DPA_STATUS_BAD_ARG;
    }
    // Both variants take the port out of the bridge domain. The walk variant also passes the
    // caller's headroom pointer, which the caller settles once after its last removal.
    if ((headroom_port != nullptr ? kr_remove_bd_port_walk(hwbd, ltl, headroom_port) : pv_remove_bd_port(hwbd, ltl)) !=
        0) {
        PV_TRACE("Unable to remove trunk port ltl %d from bd %d", ltl, hwbd);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (kr_ltl_is_phys(ltl)) {
        // The port has already left the bridge domain at this point. A privileged VLAN only keeps
        // its place in the NIC filter, and the call counts as a success.
        if (kr_is_port_vlan_privileged(ltl, vlan)) {
            // Said to the host log whatever the debug word.
            vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "Not removing sys vlan %d from the ltl %d\n", vlan, ltl);
            return KR_DPA_STATUS_OK;
        }
        if (entry->platform_device != nullptr &&
            kr_platform_remove_vlan_from_nic(entry->platform_device, vlan, entry->nic_vlan_mode) != 0) {
            PV_ERR("PORTTABLE_INTERNAL_ERR %s: Could not remove vlan id %d from the nic ltl %d",
                   "kr_remove_trunk_vlan", vlan, ltl);
            return KR_DPA_STATUS_BAD_ARG;
        }
    }
    return KR_DPA_STATUS_OK;
}

int kr_remove_trunk_vlan(uint32_t ltl, const void *buf) { return remove_trunk_vlan(ltl, buf, nullptr); }

// Walks the bridge domains and removes the port from each live one that has a VLAN and no segment,
// passing over privileged VLANs entirely. A failed removal does not stop the walk. The status
// returned is that of the last removal tried, or 0 if there was none.
int kr_remove_trunk_ltl_from_all_vlans(kr_ltl_t ltl)
{
    int status = 0;
    kr_port_entry_t *headroom_port = nullptr;
    uint8_t word[KR_PORT_U32_REC_SIZE];
    for (uint32_t hwbd = 0; kr_get_next_hwbd(hwbd, word) == 0;) {
        uint32_t next = kr_get_le32(word);
        // The walk must move upwards. An index that does not grow ends it, which rules out an
        // endless loop.
        if (next <= hwbd) break;
        // The cursor is kept in 'hwbd' because 'word' is reused below to pass the VLAN to the
        // removal.
        hwbd = next;
        if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS)) continue;
        const kr_bd_t *bd = &kr_bd_table[hwbd];
        uint32_t vlan = kr_word_get(bd->vlan);
        if (!kr_bd_is_live(bd) || bd->segment_id != 0 || vlan == 0) continue;
        if (kr_is_port_vlan_privileged(ltl, vlan)) continue;
        PV_TRACE("removing ltl %d from HWBD %d", ltl, hwbd);
        kr_put_le32(word, vlan);
        status = remove_trunk_vlan(ltl, word, &headroom_port);
    }
    // Runs once, after the last removal, for the port the walk's removals recorded; it stays null
    // if none did.
    kr_bd_clear_port_headroom(headroom_port);
    return status;
}

// Removes the VLANs that are forwarding on a trunk port, except the applied native one. A VLAN
// that fails at some step is passed over and the walk continues, so KR_DPA_STATUS_OK does not
// prove that all of them are gone. The second argument is unused.
int kr_remove_all_trunk_vlans_except_native(uint32_t ltl, const void *)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    PV_TRACE("kr_remove_all_trunk_vlans_except_native: %d ", ltl);
    if (entry->port_mode != KR_PORT_MODE_TRUNK) return KR_DPA_STATUS_BAD_ARG;
    uint8_t word[KR_PORT_U32_REC_SIZE];
    uint8_t info[KR_BD_INFO_SIZE];
    for (uint32_t hwbd = 0; kr_get_next_hwbd(hwbd, word) == 0;) {
        uint32_t next = kr_get_le32(word);
        if (next <= hwbd) break;
        hwbd = next;
        if (kr_get_bd_info(hwbd, info) != 0) {
            PV_TRACE("%s:GET BD INFO Failed for vlan %d ", __func__, hwbd);
            continue;
        }
        // Segment bridge domains are not trunk VLANs and are left to other operations.
        if (kr_get_le16(info + KR_BDI_BD_TYPE) == KR_BD_TYPE_SEGMENT) continue;
        uint16_t vlan = kr_get_le16(info + KR_BDI_VLAN);
        if (vlan == entry->native_vlan) {
            PV_TRACE("%s:Not removing native vlan %d ", __func__, vlan);
            continue;
        }
        uint8_t state = 0;
        if (pv_get_cbl(ltl, vlan, &state) != KR_DPA_STATUS_OK) continue;
        PV_TRACE("%s: CURR CBL STATE(ltl %d, vlan %d) :: %s", __func__, ltl, vlan, state == KR_CBL_FWD ? "FWD" : "BLK");
        // The forwarding state selects the work: a VLAN that is not forwarding on this port is
        // left as it is.
        if (state != KR_CBL_FWD) continue;
        // The VLAN is blocked before membership is taken away. If blocking fails, the membership
        // stays.
        if (pv_set_cbl(ltl, vlan, KR_CBL_BLK) != KR_DPA_STATUS_OK) {
            PV_ERR("PORTTABLE_SET_CBL_FAIL Failed to set cbl state ltl %d ", ltl);
            continue;
        }
        kr_put_le32(word, vlan);
        kr_remove_trunk_vlan(ltl, word);
    }
    return KR_DPA_STATUS_OK;
}
