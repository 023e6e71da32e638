// VLAN forwarding (CBL) states: the per-VLAN state of every port in its
// private and control-plane views, the merged actual state the data path
// applies, and the side effects of each change (learning, designated
// receiver, pinning, IGMP query, port block).
#include "krportvlan_util.h"
#include "krsched.h"

// Sets and reads the forwarding state of a VLAN on a port. A set decodes its record, stores the
// request in the view that the flag bits of the argument choose, merges the views, writes the
// result to the port's actual state and then acts on the step from old to new state. A read picks
// one view by the same flag bits and writes the record back. The actual trunk state is a bit per
// VLAN, held in a row for uplinks and in a lock-guarded set of the entry for other ports. Batches,
// VLAN lists and the uplink clean-up repeat the single get and set over many VLANs.
void kr_port_cbl_state_decode(const uint8_t in[KR_PORT_CBL_STATE_SIZE], kr_port_cbl_state_t *rec)
{
    rec->vlan = kr_get_le16(in + KR_CBL_REC_VLAN_OFF);
    rec->state = in[KR_CBL_REC_STATE_OFF];
    rec->spare = in[KR_CBL_REC_SPARE_OFF];
    rec->flags = kr_get_le16(in + KR_CBL_REC_FLAGS_OFF);
}

// Uses the same offsets and byte order as the decoding, so a read can write its answer over the
// request in the same buffer.
void kr_port_cbl_state_encode(const kr_port_cbl_state_t *rec, uint8_t out[KR_PORT_CBL_STATE_SIZE])
{
    kr_put_le16(out + KR_CBL_REC_VLAN_OFF, rec->vlan);
    out[KR_CBL_REC_STATE_OFF] = rec->state;
    out[KR_CBL_REC_SPARE_OFF] = rec->spare;
    kr_put_le16(out + KR_CBL_REC_FLAGS_OFF, rec->flags);
}

static bool is_uplink_or_pc(kr_ltl_t ltl) { return kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl); }

// ---- The actual per-VLAN store -------------------------------------------------------------------------

uint32_t kr_get_trunk_cbl_state(kr_ltl_t ltl, uint16_t vlan, int *found)
{
    // The return value alone cannot tell a blocked VLAN from a port without a set, since both are
    // 0; the caller needs found for that and is refused without it.
    if (found == nullptr) return 0;
    *found = 0;
    ltl &= KR_LTL_MASK;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return 0;
    // Uplink rows are never freed, only cleared, so they are read without the trunk lock that the
    // sets of other ports need.
    if (kr_vlan_set_t *row = kr_uplink_row(ltl)) {
        *found = 1;
        return pv_bit_get(pv_row_set(row), vlan);
    }
    if (!kr_ltl_has_trunk_set(ltl)) return 0;
    uint32_t state = 0;
    kr_port_trunk_read_lock(entry);
    // Tested under the lock, because kr_free_trunk_cbl_state may release the set until the lock is
    // held.
    if (entry->cbl_trunk_state != nullptr) {
        *found = 1;
        state = pv_bit_get(entry->cbl_trunk_state, vlan);
    }
    kr_port_trunk_read_unlock(entry);
    return state;
}

void kr_set_trunk_cbl_state(kr_ltl_t ltl, uint16_t vlan, uint8_t state)
{
    ltl &= KR_LTL_MASK;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return;
    if (kr_vlan_set_t *row = kr_uplink_row(ltl)) {
        // One bit can only say forwarding or not, so every state other than KR_CBL_FWD is stored
        // as a clear bit.
        pv_bit_put(pv_row_set(row), vlan, state == KR_CBL_FWD);
        return;
    }
    if (!kr_ltl_has_trunk_set(ltl)) return;
    kr_port_trunk_write_lock(entry);
    // With no set the state is dropped without a sign. kr_set_port_cbl_state therefore reads the
    // old state first and fails if none was found.
    if (entry->cbl_trunk_state != nullptr) pv_bit_put(entry->cbl_trunk_state, vlan, state == KR_CBL_FWD);
    kr_port_trunk_write_unlock(entry);
}

void kr_free_trunk_cbl_state(kr_ltl_t ltl)
{
    ltl &= KR_LTL_MASK;
    kr_port_entry_t *entry = kr_get_ltl_port_entry(ltl);
    if (entry == nullptr) return;
    if (kr_vlan_set_t *row = kr_uplink_row(ltl)) {
        // The row is fixed storage that stays with the uplink: it is reset to its full size with
        // all VLANs blocked instead of being released.
        row->size = KR_VLAN_BM_SIZE;
        pv_set_clear_all(pv_row_set(row));
        return;
    }
    if (!kr_ltl_has_trunk_set(ltl)) return;
    // The write lock waits out readers that are still using the set about to be released.
    kr_port_trunk_write_lock(entry);
    pv_set_free(&entry->cbl_trunk_state);
    kr_port_trunk_write_unlock(entry);
}

uint32_t kr_get_priv_trunk_cbl_state(kr_ltl_t ltl, uint16_t vlan, int *found)
{
    if (found == nullptr) return 0;
    *found = 0;
    // Flag bits in the argument are masked off and ignored: this reads the private set whatever
    // view they name.
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl & KR_LTL_MASK);
    if (entry == nullptr || entry->priv_info.cbl_trunk_state == nullptr) return 0;
    *found = 1;
    return pv_bit_get(entry->priv_info.cbl_trunk_state, vlan);
}

// ---- Resolution between the views --------------------------------------------------------------------

// Stores the state in one view: its per-VLAN set while the view is a trunk,
// else its single state. False when the trunk's set is missing.
static bool view_store(kr_port_settings_t *view, uint16_t vlan, uint8_t state)
{
    // The view's own mode decides here, not the port's actual mode, and the two can differ.
    if (view->port_mode == KR_PORT_MODE_TRUNK) {
        int valid = view->cbl_trunk_state != nullptr;
        if (KR_ASSERT_FAILS(valid != 0)) return false;
        pv_bit_put(view->cbl_trunk_state, vlan, state == KR_CBL_FWD);
    } else {
        kr_word_set(view->cbl_state, state);
    }
    return true;
}

// The record is both input and output: on return its state is the merged one to apply. Suppose an
// access port forwards in the private view and the control plane asks to block it. The
// control-plane view records the block, but the record comes back as KR_CBL_FWD and the port goes
// on forwarding.
int kr_resolve_set_port_cbl_state(uint32_t arg, kr_port_cbl_state_t *rec, kr_port_entry_t *entry)
{
    kr_ltl_t ltl = arg & KR_LTL_MASK;
    PV_TRACE("Resolve set cbl_state: ltl[%d] vlan[%d] cbl[0x%x] flag[%d]", ltl, rec->vlan, rec->state, arg >> 24);
    // A private request is final: its state is returned as given, without consulting the
    // control-plane view.
    if (arg & KR_LTL_PRIV_FLAG) {
        if (!view_store(&entry->priv_info, rec->vlan, rec->state)) return KR_DPA_STATUS_FAIL;
        return KR_RESOLVE_DONE;
    }
    // Stored before the merge, so this view remembers what was asked for and not what the private
    // view made of it.
    if (!view_store(&entry->cp_info, rec->vlan, rec->state)) return KR_DPA_STATUS_FAIL;
    // A VLAN forwarding in the private view (a system VLAN) keeps forwarding.
    const kr_port_settings_t &priv = entry->priv_info;
    if (priv.port_mode == KR_PORT_MODE_TRUNK) {
        if (priv.cbl_trunk_state != nullptr && pv_bit_get(priv.cbl_trunk_state, rec->vlan)) rec->state = KR_CBL_FWD;
    } else if (priv.port_mode == KR_PORT_MODE_ACCESS) {
        if (kr_word_get(priv.cbl_state) == KR_CBL_FWD) rec->state = KR_CBL_FWD;
    }
    return KR_RESOLVE_DONE;
}

int kr_resolve_get_port_cbl_state(uint32_t arg, kr_port_cbl_state_t *rec, kr_port_entry_t *entry)
{
    kr_ltl_t ltl = arg & KR_LTL_MASK;
    uint16_t vlan = rec->vlan;
    pv_pvlan_t pv = pv_lookup(vlan);
    // Stays 0 unless the VLAN is a secondary one; the native VLAN test further down reads 0 as no
    // primary.
    uint32_t primary = 0;
    if (kr_pvlan_type_is_secondary(pv.type)) {
        primary = pv.primary;
        PV_TRACE("kr_resolve_get_port_cbl_state: pri vlan %d sec %d type %d", pv.primary, vlan, pv.type);
    }
    uint8_t mode;
    uint8_t single;
    // The private flag wins if both flags are set, and no flag means the control-plane view. The
    // trunk branch below tests them in the same order, so mode and state come from one view.
    if (arg & KR_LTL_PRIV_FLAG) {
        mode = entry->priv_info.port_mode;
        single = kr_word_get(entry->priv_info.cbl_state);
    } else if (arg & KR_LTL_ACTUAL_FLAG) {
        mode = entry->port_mode;
        single = kr_word_get(entry->cbl_state);
    } else {
        mode = entry->cp_info.port_mode;
        single = kr_word_get(entry->cp_info.cbl_state);
    }
    if (mode == KR_PORT_MODE_TRUNK) {
        if (arg & KR_LTL_PRIV_FLAG) {
            // A trunk without its set is an error and not a blocked VLAN, so the caller's record
            // is left as it was.
            if (entry->priv_info.cbl_trunk_state == nullptr) {
                PV_ERR("PORTTABLE_INTERNAL_ERR %s: kr_resolve_get_port_cbl_state(ltl %d, vlan %d) failed priv trunk "
                       "state NULL",
                       __func__, ltl, vlan);
                return KR_DPA_STATUS_NO_ENTRY;
            }
            rec->state = (uint8_t)pv_bit_get(entry->priv_info.cbl_trunk_state, vlan);
        } else if (arg & KR_LTL_ACTUAL_FLAG) {
            int found = 0;
            // The actual state goes through the accessor because it may sit in an uplink row or in
            // a set that needs the lock.
            uint32_t state = kr_get_trunk_cbl_state(ltl, vlan, &found);
            if (!found) {
                PV_ERR("PORTTABLE_INTERNAL_ERR %s: kr_resolve_get_port_cbl_state(ltl %d, vlan %d) failed actual "
                       "trunk state NULL",
                       __func__, ltl, vlan);
                return KR_DPA_STATUS_NO_ENTRY;
            }
            rec->state = (uint8_t)state;
        } else {
            if (entry->cp_info.cbl_trunk_state == nullptr) {
                PV_ERR("PORTTABLE_INTERNAL_ERR %s: kr_resolve_get_port_cbl_state(ltl %d, vlan %d) failed cp trunk "
                       "state NULL",
                       __func__, ltl, vlan);
                return KR_DPA_STATUS_NO_ENTRY;
            }
            rec->state = (uint8_t)pv_bit_get(entry->cp_info.cbl_trunk_state, vlan);
        }
        return KR_DPA_STATUS_OK;
    }
    // A single state is that of the view's native VLAN (or of the primary of
    // a secondary VLAN equal to it), and on an access port that of its
    // software bridge domain, which a set stores it under: a port in a
    // segment's bridge domain has the segment's VLAN as its native one, and
    // its state would be unreadable, so never changed through the agent.
    uint8_t word[KR_PORT_U32_REC_SIZE];
    if (kr_get_port_native_vlan(arg, word) != KR_DPA_STATUS_OK) return KR_DPA_STATUS_NO_ENTRY;
    uint32_t native = kr_get_le32(word);
    const bool own_bd = mode == KR_PORT_MODE_ACCESS && vlan == entry->sw_bd;
    // With native VLAN 100, a read for 100 or for a secondary VLAN whose primary is 100 gives the
    // single state. A read for 200 gives no entry, unless this is an access port whose bridge
    // domain is 200.
    if (vlan != native && (primary == 0 || primary != native) && !own_bd) return KR_DPA_STATUS_NO_ENTRY;
    rec->state = single;
    return KR_DPA_STATUS_OK;
}

// ---- The static re-learn of a port still forwarding ------------------------------------------------------

static bool mac_is_zero(const uint8_t *mac)
{
    for (int i = 0; i < 6; i++)
        if (mac[i] != 0) return false;
    return true;
}

// Teaches the port's address again without any state change. Each test below is a reason to leave
// the table alone, and none is reported to the caller, whose set succeeds either way.
static void kr_port_mac_learn(uint32_t arg, kr_port_entry_t *entry, uint32_t vlan)
{
    kr_ltl_t ltl = arg & KR_LTL_MASK;
    const uint8_t *m = entry->mac;
    if (mac_is_zero(m)) return;
    if (is_uplink_or_pc(ltl)) {
        PV_TRACE("Attempted mac_move/learn %02x:%02x:%02x:%02x:%02x:%02x on non-virtual ltl %d", m[0], m[1], m[2], m[3],
                 m[4], m[5], ltl);
        return;
    }
    if (entry->vzone_side == 0 || entry->vzone_side == 1) {
        PV_TRACE("%s: Preventing learn of SVM port ltl %d in vzone", "kr_port_mac_learn", ltl);
        return;
    }
    if (kr_sched_ctl(kr_sched_control.word8) == 0) return;   // the static-learning switch
    // A port in a segment is learned in the segment's bridge domain, other ports in that of the
    // VLAN. A result of 0 means there is no table to learn into.
    uint32_t hwbd = entry->seg_id != 0 ? kr_segment_to_hwbd(entry->seg_id) : kr_vlan_primary_to_hwbd(vlan);
    if (hwbd == 0) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Dropping mac_learn, ltl %d vlan %d", "kr_port_mac_learn", ltl, vlan);
        return;
    }
    PV_TRACE("VNIC Static learn BD:%d VLAN:%d LTL:%d MAC: %02x:%02x:%02x:%02x:%02x:%02x", hwbd, vlan, ltl, m[0], m[1],
             m[2], m[3], m[4], m[5]);
    uint32_t held = 0;
    // The table is changed only under its lock; if the lock is not obtained the learning is
    // skipped. The held word carries the lock's state over to the unlock.
    if (!kr_bd_ft_lock(hwbd, &held)) return;
    if (kr_l2_learn_port_addr(hwbd, m, ltl, vlan) == 1)
        PV_ERR("PORTTABLE_MACLEARN_FAILED %s: Cannot Learn MAC from FRP update ", "kr_port_mac_learn");
    kr_bd_ft_unlock(hwbd, &held);
}

// Clears every reason of the port's block, keeping the VXLAN reason as reason 2.
static void portblock_refresh(kr_ltl_t ltl, kr_port_entry_t *entry)
{
    uint8_t word[KR_PORT_U32_REC_SIZE];
    // Read before the block is lifted, since lifting every reason also wipes the VXLAN one that
    // has to be put back. If it cannot be read, the block is left untouched.
    if (kr_portblock_get(ltl, word) != 0) {
        PV_ERR("PORTTABLE_NO_PORTBLOCK %s: Error fetching portblock configuration on ltl %d", "kr_set_port_cbl_state",
               ltl);
        return;
    }
    bool vxlan = (kr_get_le32(word) & KR_PORTBLOCK_VXLAN_BIT) != 0;
    if (vxlan) PV_TRACE("%s: VXLAN Portblock is enabled for ltl %d", "kr_set_port_cbl_state", ltl);
    PV_TRACE("krportblock_disable called for ltl %d", ltl);
    krportblock_disable(entry, KR_PORTBLOCK_ALL);
    if (vxlan) krportblock_enable(entry, 2);
}

// ---- Setting one state --------------------------------------------------------------------------------------

int kr_set_port_cbl_state(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_cbl_state_t req;
    kr_port_cbl_state_decode(static_cast<const uint8_t *>(buf), &req);
    // Only the masked LTL finds the port; the full argument is passed on below because its flag
    // bits still choose the view.
    kr_ltl_t ltl = arg & KR_LTL_MASK;
    PV_TRACE("kr_set_port_cbl_state(%d)", ltl);
    PV_TRACE("%s: ltl %d, vlan %d, state %d)", __func__, ltl, req.vlan, req.state);
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;

    // Runs ahead of the early returns, so a request whose state is skipped still has its private
    // VLAN part handled.
    kr_set_pvlan_config(arg, &req);

    // The actual mode decides where the merged state is stored, while each view was stored by its
    // own mode.
    uint8_t mode = entry->port_mode;
    if (mode == KR_PORT_MODE_TRUNK && (req.flags & KR_PIXM_CBL_PVLAN) != 0) {
        PV_TRACE("%s: KR_PORT_MODE_TRUNK && KR_PIXM_CBL_PVLAN, skip set cbl", __func__);
        return KR_DPA_STATUS_OK;
    }
    // These modes keep a single state for the whole port, which a request for a secondary VLAN
    // would otherwise overwrite.
    if ((mode == KR_PORT_MODE_PVLAN_PROM || mode == KR_PORT_MODE_PVLAN_HOST) && pv_is_secondary(req.vlan)) {
        PV_TRACE("%s: PVLAN mode & secondary vlan, skip set cbl", __func__);
        return KR_DPA_STATUS_OK;
    }

    // A copy, because the VLAN may be replaced and the merge may change the state. From here on
    // vlan and n are what is applied, and they can differ from the request.
    kr_port_cbl_state_t rec = req;
    if (entry->is_lisp) rec.vlan = KR_LISP_VLAN;
    const uint16_t vlan = rec.vlan;
    PV_TRACE("%s:%d  ltl %d, vlan %d, state %d)", __func__, __LINE__, ltl, vlan, rec.state);
    if (kr_resolve_set_port_cbl_state(arg, &rec, entry) != KR_RESOLVE_DONE) return KR_DPA_STATUS_FAIL;
    const uint8_t n = rec.state;
    PV_TRACE("kr_resolve_set_port_cbl_state ret'd state %d for vlan %d", n, vlan);

    // Store the merged state; O is the state before, L the VLAN the port's MAC
    // is learned in, T whether it is learned tagged.
    uint8_t o;
    uint32_t l;
    uint32_t tagged = 0;
    switch (mode) {
    case KR_PORT_MODE_TRUNK: {
        int valid = 0;
        // The old state has to be read before the new one is written, since the step between them
        // selects the effects below.
        o = (uint8_t)kr_get_trunk_cbl_state(ltl, vlan, &valid);
        if (KR_ASSERT_FAILS(valid != 0)) return KR_DPA_STATUS_FAIL;
        kr_set_trunk_cbl_state(ltl, vlan, n);
        l = vlan;
        tagged = 1;
        break;
    }
    case KR_PORT_MODE_ACCESS: {
        uint32_t current = entry->is_lisp ? KR_LISP_VLAN : entry->sw_bd;
        PV_TRACE("%s: ltl %d CP sw_bd %d current vlan %d", __func__, ltl, entry->sw_bd, current);
        // Old equal to new means no change, and that is the starting point: a request for a VLAN
        // that is not the port's current one stores nothing here. With bridge domain 100, a
        // request for VLAN 200 leaves the actual state as it is.
        o = n;
        l = 0;
        if (vlan == current) {
            o = kr_word_get(entry->cbl_state);
            kr_word_set(entry->cbl_state, n);
            PV_TRACE("Setting ltl %d to cbl %d sw_bd %d", ltl, n, entry->sw_bd);
            if (n == KR_CBL_FWD && entry->multi_mac_clean != nullptr) wyr_send_multi_mac_clean_pkt(arg);
            // The transition counts only when the bridge domain itself is the VLAN being set. A
            // LISP port outside that case has its state stored, but old is made equal to new
            // again.
            if (entry->sw_bd == vlan) {
                // The address is learned in the native VLAN, which need not equal the software
                // bridge domain that was compared above.
                l = entry->native_vlan;
            } else {
                o = n;
            }
        }
        break;
    }
    case KR_PORT_MODE_PVLAN_PROM:
    case KR_PORT_MODE_PVLAN_HOST:
        PV_TRACE("Setting ltl %d to cbl forwarding", ltl);
        // One state serves the whole port, so the request's VLAN plays no part in the store.
        o = kr_word_get(entry->cbl_state);
        kr_word_set(entry->cbl_state, n);
        l = entry->native_vlan;
        break;
    default:
        // Modes 4 and 5 mean nothing: no store, no change.
        o = n;
        l = 0;
        break;
    }

    // Any state but KR_CBL_FWD counts as not forwarding, so a change between two such states has
    // no learning, pinning or query effects.
    const bool was_fwd = o == KR_CBL_FWD;
    const bool now_fwd = n == KR_CBL_FWD;
    if (was_fwd && !now_fwd) {
        PV_TRACE("%s: CBL Change unlearn old %d new %d ltl %d vlan %d", __func__, o, n, ltl, vlan);
        // Addresses in the mapped bridge domains go first, in the way that suits the port: the
        // whole table of a multi-MAC port, or the single address on each mapped domain. The port's
        // own VLAN follows for both.
        if (entry->vlan_vxlan_flag != 0) {
            if (entry->multi_mac_capable) {
                PV_TRACE("%s: L2 Cleanup for multimac ltl%d", __func__, ltl);
                kr_multimac_l2bridge_delete(entry->d2b_table, arg);
            } else {
                PV_TRACE("%s: ltl %d has mappings. Unlearn on mapped BDs", __func__, ltl);
                kr_port_mac_unlearn_for_all_mapped_bds_remove_port(arg);
            }
        }
        kr_port_mac_unlearn(arg, entry->mac, l);
        // Undoes the filter that the step to forwarding sets for the same VLAN; the two calls must
        // stay paired.
        kr_set_or_clear_netqueue_filter(arg, vlan, 0);
    }

    // The designated receiver follows every set on an uplink or port channel.
    // A VLAN without a bridge domain has none to elect; the state is applied
    // all the same, so the request succeeds and its other effects follow.
    if (is_uplink_or_pc(ltl)) {
        uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
        if (hwbd == 0)
            PV_ERR("PORTTABLE_NO_BD_FOR_VLAN BD not found for VLAN %d", vlan);
        else
            kr_set_bd_dr_port(hwbd, n, ltl);
    }

    // A repeated forwarding request is not idle: it learns the address again, on the mapped bridge
    // domains as well.
    if (was_fwd && now_fwd) {
        kr_port_mac_learn(arg, entry, l);
        if (entry->vlan_vxlan_flag != 0) kr_port_mac_move_and_learn_for_mapped_bds_add_port(arg, 1);
    } else if (was_fwd) {
        if (kr_ltl_is_pc(ltl)) {
            PV_TRACE("CBL Change old %d new %d ltl %d vlan %d repin", o, n, ltl, vlan);
            kr_reset_pinning_for_access_virtual_ports(l, entry->pc_entry_index);
        }
        if (kr_ltl_is_virt(ltl) && entry->pc_ltl_used != 0) kr_update_pinned_sub_group_id(entry, KR_NO_SUB_GROUP, 1);
    } else if (now_fwd) {
        PV_TRACE("%s: CBL Change learn old %d new %d ltl %d vlan %d", __func__, o, n, ltl, vlan);
        kr_set_or_clear_netqueue_filter(arg, vlan, 1);
        kr_port_mac_move_and_learn(arg, entry->mac, l, tagged, entry->hw_vlan_cap);
        if (entry->vlan_vxlan_flag != 0) kr_port_mac_move_and_learn_for_mapped_bds_add_port(arg, 1);
        // The channel can now carry this VLAN, so virtual ports that had no uplink for it get
        // their chance to be pinned.
        if (kr_ltl_is_pc(ltl)) kr_pin_unpinned_virtual_ports_for_vlan(entry->pc_entry_index, vlan);
        if (kr_ltl_is_virt(ltl)) {
            bool pvlan_mode = mode == KR_PORT_MODE_PVLAN_PROM || mode == KR_PORT_MODE_PVLAN_HOST;
            // On a private VLAN port the query goes out in the primary VLAN: with native VLAN 101
            // and primary 100 it is sent in 100.
            kr_l2mcast_send_query(pvlan_mode ? entry->pvlan_primary : l, ltl);
            // Only logged; the state is already applied and the request still succeeds.
            if (entry->pod_link_state != 0 && entry->hw_bd == 0)
                PV_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: No HWBD for ltl[%d]", __func__, ltl);
        }
        portblock_refresh(ltl, entry);
        kr_l2lisp_mtu_update_cache(ltl);
    }
    // Failures of the side effects are not returned: OK means that the state itself was resolved
    // and handled.
    return KR_DPA_STATUS_OK;
}

// ---- Reading ---------------------------------------------------------------------------------------------------

int kr_get_port_cbl_state(uint32_t arg, void *buf)
{
    if (buf == nullptr) {
        PV_ERR("PORTTABLE_INV_ARGS %s: cmd is NULL", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_ltl_t ltl = arg & KR_LTL_MASK;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PV_ERR("PORTTABLE_INTERNAL_MSG %s: kr_get_ltl_port_entry_valid(ltl %d) return NULL", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    kr_port_cbl_state_t rec;
    // The buffer goes both ways: it brings the VLAN to look up and takes back the record with its
    // state.
    kr_port_cbl_state_decode(static_cast<const uint8_t *>(buf), &rec);
    int rc = kr_resolve_get_port_cbl_state(arg, &rec, entry);
    // Written only on success, so a failed read leaves the caller's buffer as it was.
    if (rc == KR_DPA_STATUS_OK) kr_port_cbl_state_encode(&rec, static_cast<uint8_t *>(buf));
    return rc;
}

// ---- Batches ------------------------------------------------------------------------------------------------------

// A port channel's members follow the channel's change of one VLAN.
static void batch_members(kr_ltl_t pc, uint16_t vlan, uint8_t state)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(pc);
    if (entry == nullptr) return;
    uint8_t members[KR_CHANNEL_MEMBERS_SIZE];
    // Without a readable member list nothing is changed, and the batch goes on with its next VLAN.
    if (kr_get_channel_members(entry->pc_entry_index, members) != 0) return;
    for (uint32_t g = 0; g < KR_PC_MAX_SUB_GROUPS; g++) {
        uint32_t n = kr_get_le32(members + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * g);
        // Slots beyond the count repeat the members.
        if (n > KR_PC_MAX_MEMBERS) n = KR_PC_MAX_MEMBERS;
        // Slots lie in one flat array, KR_PC_MAX_MEMBERS for each sub-group. Member 2 of sub-group
        // 1 is word KR_PC_MAX_MEMBERS + 2, that is 4 times as many bytes past the array's offset.
        for (uint32_t k = 0; k < n; k++) {
            uint32_t member =
                kr_get_le32(members + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (g * KR_PC_MAX_MEMBERS + k));
            if (member == 0) continue;
            uint8_t current = 0;
            // A member whose state for this VLAN cannot be read is passed over, with neither its
            // VLAN list nor its state changed.
            if (pv_get_cbl(member, vlan, &current) != 0) continue;
            uint8_t word[KR_PORT_U32_REC_SIZE];
            kr_put_le32(word, vlan);
            // Removal is asked for whatever the member's current state, but the VLAN is added only
            // where it was blocked. Either way the list is changed before the state is set.
            if (state == 0)
                kr_remove_trunk_vlan(member, word);
            else if (current == 0)
                kr_add_trunk_vlan(member, word);
            // One member's failure is logged and the others are still set, so members may end up
            // in different states.
            if (pv_set_cbl(member, vlan, state) != 0)
                PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to set mbr cbl state ltl %d ", "kr_batch_set_port_cbl_states",
                       member);
        }
    }
}

// Applies one state to many VLANs of a port: the record holds the LTL, the state and a byte per
// VLAN, nonzero where selected. The first failure ends the batch and nothing is rolled back. If
// VLANs 10, 20 and 30 are selected and 20 fails, 10 stays changed and 30 is not tried.
int kr_batch_set_port_cbl_states(uint32_t, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *batch = static_cast<const uint8_t *>(buf);
    kr_ltl_t ltl = kr_get_le32(batch + KR_CBL_BATCH_LTL_OFF);
    uint8_t state = batch[KR_CBL_BATCH_STATE_OFF];
    PV_TRACE("%s: ltl %d state %d", __func__, ltl, state);
    for (uint32_t v = 0; v < KR_VLAN_COUNT; v++) {
        if (batch[KR_CBL_BATCH_SELECTED_OFF + v] == 0) continue;
        uint16_t vlan = (uint16_t)v;
        PV_TRACE("%s(ltl %d, vlan %d, state %d)", __func__, ltl, vlan, state);
        uint8_t word[KR_PORT_U32_REC_SIZE];
        if (kr_get_port_mode(ltl, word) != KR_DPA_STATUS_OK) {
            PV_ERR("PORTTABLE_INTERNAL_ERR %s: pixm failed to get port mode ltl %d", __func__, ltl);
            return KR_DPA_STATUS_BAD_ARG;
        }
        uint32_t mode = kr_get_le32(word);
        uint8_t current = 0;
        // The state before the change is needed below to tell whether the trunk's VLAN list has to
        // change as well.
        if (pv_get_cbl(ltl, vlan, &current) != KR_DPA_STATUS_OK) {
            PV_ERR("PORTTABLE_INTERNAL_ERR %s: pixm failed to get cbl state ltl %d ", __func__, ltl);
            return KR_DPA_STATUS_BAD_ARG;
        }
        if (mode == KR_PORT_MODE_TRUNK) {
            PV_TRACE("KR_PORT_MODE_TRUNK curr %d new %d", current, state);
            kr_put_le32(word, vlan);
            // The VLAN list changes only on a real step: blocked to not blocked adds the VLAN, the
            // reverse removes it. Repeating a state leaves the list alone but still sets the state
            // again.
            if (current == 0 && state != 0) {
                PV_TRACE("kr_add_trunk_vlan(%d, %d)", ltl, vlan);
                kr_add_trunk_vlan(ltl, word);
            } else if (current != 0 && state == 0) {
                PV_TRACE("kr_remove_trunk_vlan(%d, %d)", ltl, vlan);
                kr_remove_trunk_vlan(ltl, word);
            }
        }
        PV_TRACE("%s(ltl %d, setting.vlan %d)", __func__, ltl, vlan);
        if (pv_set_cbl(ltl, vlan, state) != KR_DPA_STATUS_OK) {
            PV_ERR("PORTTABLE_INTERNAL_ERR %s pixm failed to set cbl state ltl %d ", __func__, ltl);
            return KR_DPA_STATUS_BAD_ARG;
        }
        // The members follow only after the channel's own state was set.
        if (kr_ltl_is_pc(ltl)) batch_members(ltl, vlan, state);
    }
    return KR_DPA_STATUS_OK;
}

// ---- VLAN list and uplink clean-up ----------------------------------------------------------------------------------

int kr_get_port_vlan_list(uint32_t arg, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) {
        PV_ERR("PORTTABLE_INV_ARGS %s : NULL Argument !! ", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    // The size must match exactly. It is a check on the caller's buffer and is not written back.
    if (*count != KR_VLAN_SET_BYTES) {
        PV_ERR("PORTTABLE_INV_ARGS %s: Invalid BMP Size %d", __func__, *count);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_ltl_t ltl = arg & KR_LTL_MASK;
    if (kr_get_valid_port_entry(ltl) == nullptr) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    uint8_t *bm = static_cast<uint8_t *>(buf);
    // Cleared before anything can return OK, so an early success means an empty list and not
    // leftover bits.
    pv_bitmap_reset(bm);
    uint8_t word[KR_PORT_U32_REC_SIZE];
    if (kr_get_port_mode(arg, word) != KR_DPA_STATUS_OK) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port mode for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t mode = kr_get_le32(word);
    // Relies on the private VLAN modes being numbered above trunk. Such ports succeed with an
    // empty list.
    if (mode > KR_PORT_MODE_TRUNK) {
        PV_TRACE("LTL %d: Mode != Access & Trunk, VLAN list = default", ltl);
        return KR_DPA_STATUS_OK;
    }
    uint8_t state = 0;
    if (mode == KR_PORT_MODE_ACCESS) {
        // Without a native VLAN there is nothing to list, which is a success with an empty bitmap.
        if (kr_get_port_native_vlan(arg, word) != KR_DPA_STATUS_OK) return KR_DPA_STATUS_OK;
        uint32_t native = kr_get_le32(word);
        // The argument keeps its flag bits here, so the list describes the view the caller chose.
        // A failed read counts as not forwarding.
        bool fwd = pv_get_cbl(arg, (uint16_t)native, &state) == KR_DPA_STATUS_OK && state == KR_CBL_FWD;
        if (fwd) pv_bitmap_set(bm, native);
        PV_TRACE("%s: LTL(%d), ACCESS(%d) :: %s ", __func__, ltl, native, fwd ? "FWD" : "BLK");
        return KR_DPA_STATUS_OK;
    }
    // Zero both starts and ends this walk, so VLAN 0 itself is never reported for a trunk.
    for (uint32_t vlan = pv_next_vlan(0); vlan != 0; vlan = pv_next_vlan(vlan)) {
        bool fwd = pv_get_cbl(arg, (uint16_t)vlan, &state) == KR_DPA_STATUS_OK && state == KR_CBL_FWD;
        if (fwd) pv_bitmap_set(bm, vlan);
        PV_TRACE("%s: LTL(%d), VLAN(%d), TRUNK() :: %s ", __func__, ltl, vlan, fwd ? "FWD" : "BLK");
    }
    return KR_DPA_STATUS_OK;
}

int kr_cleanup_cbl_for_uplink(kr_port_entry_t *entry)
{
    if (entry == nullptr) {
        PV_ERR("PORTTABLE_INV_ARGS %s : NULL Argument !! ", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_ltl_t ltl = entry->ltl;
    PV_TRACE("[%s] CBL cleanup for ltl %u", __func__, ltl);
    uint8_t bm[KR_VLAN_SET_BYTES];
    uint32_t count = KR_VLAN_SET_BYTES;
    // The list is taken in full before any state changes, so the loop below does not depend on
    // what it alters. The LTL carries no flag bits, which kr_resolve_get_port_cbl_state treats as
    // the control-plane view.
    int rc = kr_get_port_vlan_list(ltl, bm, &count);
    if (rc != KR_DPA_STATUS_OK) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed (%d) to get VLAN List for LTL %u", __func__, rc, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    for (uint32_t vlan = 0; vlan < KR_VLAN_COUNT; vlan++) {
        if (!pv_bitmap_has(bm, vlan)) continue;
        PV_TRACE("[%s] Disable CBL for VLAN %u LTL %u", __func__, vlan, ltl);
        // Unlike in a batch, a VLAN that cannot be blocked is logged and the rest are still tried,
        // and the function returns OK.
        rc = pv_set_cbl(ltl, (uint16_t)vlan, KR_CBL_BLK);
        if (rc != KR_DPA_STATUS_OK)
            PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed(%d) to clear cbl for LTL %u VLAN %u", __func__, rc, ltl, vlan);
    }
    // The bitmap and its size are used a second time, so the size is set again before the call
    // that receives it by address.
    count = KR_VLAN_SET_BYTES;
    rc = kr_get_port_cp_pvlan_list(ltl, bm, &count);
    if (rc != KR_DPA_STATUS_OK) {
        PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed (%d) to get PVLAN List for LTL %u", __func__, rc, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    for (uint32_t vlan = 0; vlan < KR_VLAN_COUNT; vlan++) {
        if (!pv_bitmap_has(bm, vlan)) continue;
        PV_TRACE("[%s] Disable CBL for PVLAN %u LTL %u", __func__, vlan, ltl);
        // The flag marks this as a private VLAN request. On a trunk, kr_set_port_cbl_state ends
        // such a request after the private VLAN step and leaves the forwarding state alone.
        rc = pv_set_cbl(ltl, (uint16_t)vlan, KR_CBL_BLK, KR_PIXM_CBL_PVLAN);
        if (rc != KR_DPA_STATUS_OK)
            PV_ERR("PORTTABLE_INTERNAL_ERR %s: Failed(%d) to clear cbl for LTL %u PVLAN %u", __func__, rc, ltl, vlan);
    }
    return KR_DPA_STATUS_OK;
}
