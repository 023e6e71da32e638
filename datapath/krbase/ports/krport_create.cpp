// Port creation, destruction and port mode.
#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "krbd_multimac.h"
#include "krlacp.h"
#include "krlog.h"
#include "krport_macmove.h"
#include "krport_sec.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krportvlan.h"

// The three log macros share the switch kr_debug_print_krporttable and differ only in level.
// Helpers that log on behalf of a caller pass that caller's name as a literal, since __func__
// would print the helper's own name.
#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define PT_INFO(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_INFO, __VA_ARGS__)

// ---- Helpers ---------------------------------------------------------------------------------

static bitset_t *vlan_set_alloc(void)
{
    bitset_t *set = static_cast<bitset_t *>(kr_heap_alloc(kr_datapath_heap, KR_VLAN_SET_BYTES));
    if (set != nullptr) {
        set->size = KR_VLAN_BM_SIZE;
        bitset_clear(set);
    }
    return set;
}

// Takes the address of the owner's pointer so that it can null it. A second call on the same field
// then does nothing, which the overlapping frees in destruction and creation rely on. It takes no
// lock: for the entry's own cbl_trunk_state the caller must hold the trunk write lock.
static void vlan_set_free(bitset_t **set)
{
    if (*set == nullptr) return;
    kr_heap_free(kr_datapath_heap, *set);
    *set = nullptr;
}

// The bit of 'vlan' in a view's set: 0 without a set or for a VLAN outside it.
static uint8_t view_trunk_state(const bitset_t *set, uint16_t vlan)
{
    // The range test matters for views without a native VLAN: views_reset gives them 4097, which
    // lies past the last bit, 4095, and so reads as 0.
    if (set == nullptr || vlan >= 4096) return 0;
    return (uint8_t)bitset_is_bit_set(set, vlan);
}

// Both views back to the defaults, native VLAN 4097, each keeping its type.
// Their forwarding sets must be freed already.
static void views_reset(kr_port_entry_t *entry)
{
    uint8_t priv_type = entry->priv_info.port_type;
    uint8_t cp_type = entry->cp_info.port_type;
    entry->priv_info = pg_port_init;
    entry->cp_info = pg_port_init;
    entry->priv_info.native_vlan = KR_BAD_VLAN;
    entry->cp_info.native_vlan = KR_BAD_VLAN;
    entry->priv_info.port_type = priv_type;
    entry->cp_info.port_type = cp_type;
}

// Called by creation and not by destruction, so the counts start from zero when the port is made
// again.
static void counters_clear(kr_port_entry_t *e)
{
    e->rx_packets = e->rx_ucast_packets = e->rx_bcast_packets = e->rx_mcast_packets = 0;
    e->rx_bytes = e->rx_ucast_bytes = e->rx_mcast_bytes = e->rx_bcast_bytes = 0;
    e->rx_drops = e->rx_bytes_sample = e->rx_packets_sample = 0;
    e->rx_byte_rate = e->rx_packet_rate = e->rx_packets_before_clear = 0;
    e->tx_packets = e->tx_ucast_packets = e->tx_bcast_packets = e->tx_mcast_packets = 0;
    e->tx_bytes = e->tx_ucast_bytes = e->tx_mcast_bytes = e->tx_bcast_bytes = 0;
    e->tx_drops = e->tx_flood_packets = e->tx_bytes_sample = e->tx_packets_sample = 0;
    e->tx_byte_rate = e->tx_packet_rate = 0;
}

static void pinning_block_clear(kr_port_entry_t *e)
{
    e->pinning_source = 0;
    e->stored_source = 0;
    memset(e->stored_dev, 0, sizeof(e->stored_dev));
}

// Drops the pinned mark in both views and undoes the pinning if there is one; pinned_phys_ltl 0
// means not pinned. It must run before creation_values zeroes pinned_phys_ltl, or the pinning
// would no longer be found and undone.
static void unpin_veth(kr_port_entry_t *entry, kr_ltl_t ltl)
{
    entry->priv_info.veth_pinning = 0;
    entry->cp_info.veth_pinning = 0;
    if (entry->pinned_phys_ltl != 0) {
        PT_TRACE("Unpin Veth %d from Phys Port %d, %s", ltl, entry->pinned_phys_ltl, __func__);
        kr_unpin_veth_to_phys_port(ltl);
    }
}

// Fills the six-byte request that kr_set_port_cbl_state takes: VLAN in bytes 0 and 1, state in
// byte 2, the rest zero. VLAN 100 with state 0 gives 64 00 00 00 00 00 in hex.
static void put_cbl_request(uint8_t rec[KR_PORT_CBL_STATE_SIZE], uint16_t vlan, uint8_t state)
{
    kr_put_le16(rec, vlan);
    rec[2] = state;
    rec[3] = 0;
    kr_put_le16(rec + 4, 0);
}

// Sets the VLAN's state to 0 through the private view, by adding KR_LTL_PRIV_FLAG to the ltl. The
// result is not looked at, so a teardown goes on to its next VLAN whatever this call returns.
static void block_vlan_private(kr_ltl_t ltl, uint16_t vlan)
{
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    put_cbl_request(rec, vlan, 0);
    kr_set_port_cbl_state(ltl | KR_LTL_PRIV_FLAG, rec);
}

static void remove_bd_port(uint32_t hwbd, kr_ltl_t ltl)
{
    uint8_t buf[KR_PORT_U32_REC_SIZE];
    kr_put_le32(buf, ltl);
    kr_remove_bd_port(hwbd, buf);
}

// ---- Destruction -------------------------------------------------------------------------------

// Empties and frees the VLAN-to-segment maps, stops the multi-MAC retry timer
// and frees the multi-MAC clean record: the side records a destruction
// releases.
static void release_segment_and_multi_mac(kr_port_entry_t *entry, const char *)
{
    // The clean-frame series reads the maps: it ends first.
    kr_multi_mac_clean_release(entry);
    // The entries are removed before the table itself goes, and only when vlan_vxlan_flag is set,
    // so the flag may be cleared only after this step. The pointers are nulled because both
    // destruction and creation_values call this function; the second call then finds nothing left
    // to free.
    if (entry->b2d_table != nullptr) {
        if (entry->vlan_vxlan_flag != 0) kr_int32hash_tbl_remove_entries(entry->b2d_table);
        kr_int32hash_tbl_destroy(entry->b2d_table);
        entry->b2d_table = nullptr;
    }
    if (entry->d2b_table != nullptr) {
        // The MAC-move tick reads the map without a lock: it is unpublished
        // first and freed once no tick that may have loaded it still runs (a
        // re-creation frees it too, outside a destruction's fence).
        uint32_t *d2b = entry->d2b_table;
        std::atomic_ref<uint32_t *>(entry->d2b_table).store(nullptr);
        kr_port_mac_move_wait_ticks();
        kr_heap_free(kr_datapath_heap, d2b);
    }
    entry->vlan_vxlan_flag = 0;
    entry->multi_mac_capable = 0;
}

// Takes the port out of the bridge domains it belongs to, blocking each VLAN first and then
// removing the port from the domain. What to leave is worked out from port_mode, sw_bd,
// native_vlan and the trunk set, so kr_destroy_port must call this before it resets or frees any
// of them.
static void leave_bridge_domains(kr_port_entry_t *entry, kr_ltl_t ltl)
{
    switch (entry->port_mode) {
    case KR_PORT_MODE_ACCESS: {
        block_vlan_private(ltl, (uint16_t)entry->sw_bd);
        remove_bd_port(kr_swbd_to_hwbd(entry->sw_bd), ltl);
        break;
    }
    case KR_PORT_MODE_PVLAN_PROM:
    case KR_PORT_MODE_PVLAN_HOST: {
        // A private-VLAN port leaves the domain of its native VLAN and, if the table knows that
        // VLAN, the domain of its primary too. With native VLAN 101 whose entry names primary 100,
        // it is removed from the domain of 101 and then from that of 100. The same record carries
        // the lookup key in and the answer out.
        uint16_t vlan = entry->native_vlan;
        block_vlan_private(ltl, vlan);
        remove_bd_port(kr_vlan_primary_to_hwbd(vlan), ltl);
        kr_pvlan_entry_t look{};
        look.vlan = vlan;
        uint8_t rec[KR_PVLAN_ENTRY_SIZE];
        kr_pvlan_entry_encode(&look, rec);
        if (kr_lookup_pvlan_table(0, rec) == 0) {
            kr_pvlan_entry_decode(rec, &look);
            remove_bd_port(kr_vlan_primary_to_hwbd(look.primary_vlan), ltl);
        }
        break;
    }
    default: {
        // The VLANs are copied out first: no lock is held across the calls below.
        kr_vlan_set_t carried{};
        carried.size = KR_VLAN_BM_SIZE;
        bool any = false;
        // An uplink has its set in a fixed row; other ports that can trunk have a heap set, which
        // may be absent and is read under the trunk read lock. The size is tested before the copy
        // because memcpy takes a full set's worth of bits.
        if (kr_vlan_set_t *row = kr_uplink_row(ltl)) {
            carried = *row;
            any = true;
        } else if (kr_ltl_has_trunk_set(ltl)) {
            kr_port_trunk_read_lock(entry);
            if (entry->cbl_trunk_state != nullptr && entry->cbl_trunk_state->size == KR_VLAN_BM_SIZE) {
                memcpy(carried.bits, entry->cbl_trunk_state->bits, sizeof(carried.bits));
                any = true;
            }
            kr_port_trunk_read_unlock(entry);
        }
        if (!any || carried.size != KR_VLAN_BM_SIZE) break;
        // The cast relies on kr_vlan_set_t having the same layout as bitset_t, the size followed
        // by the bits. Keep the two in step.
        const bitset_t *set = reinterpret_cast<const bitset_t *>(&carried);
        // The walk ends at the first result that is not in 1 to 4095, so VLAN 0 is never handled
        // even if its bit is set. With bits 10 and 20 set, VLAN 10 is blocked and left, then VLAN
        // 20, and then the loop stops.
        for (int vlan = bitset_next_bit(set, 0); vlan > 0 && vlan <= 4095; vlan = bitset_next_bit(set, vlan)) {
            block_vlan_private(ltl, (uint16_t)vlan);
            remove_bd_port(kr_vlan_primary_to_hwbd((uint32_t)vlan), ltl);
        }
        break;
    }
    }
}

// Tears a port down in a fixed order: channel and NIC state, bridge domains, VLAN sets, side
// records, pinning, then the views and the special interface roles. When kr_create_port calls it,
// present is nonzero, and the entry keeps its platform device, its valid mark and its lock. In a
// plain destruction all three go.
int kr_destroy_port(uint32_t ltl, const void *)
{
    PT_TRACE("%s: destroying port ltl(%d)", __func__, ltl);
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_TRACE("%s: Port entry NULL, ltl(%d)", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    // With connect_reuse set the call reports success but releases nothing. kr_create_port
    // therefore cannot count on a clean entry after calling this and frees the leftovers itself.
    if (entry->connect_reuse) {
        PT_TRACE("%s: Skipping destroy port for ltl(%d)", __func__, ltl);
        return KR_DPA_STATUS_OK;
    }
    // The MAC-move tick reads the port without its locks: none runs meanwhile.
    struct tick_fence {
        tick_fence() { kr_port_mac_move_destruction_begin(); }
        // Ending the fence in the destructor covers every way out below, so a new early return
        // needs no call of its own. The two returns above come before the fence begins and need
        // none.
        ~tick_fence() { kr_port_mac_move_destruction_end(); }
    } fence;
    // A port channel gives up its pinnings and its channel table entry here. This has to come
    // before pc_entry_index is overwritten with KR_PC_INDEX_NONE below, as the index is what finds
    // the table entry.
    if (kr_ltl_is_pc(ltl)) {
        uint8_t buf[KR_PORT_U32_REC_SIZE];
        kr_put_le32(buf, ltl);
        kr_cleanup_pinning_for_pc(0, buf);
        kr_pc_table_entry_init(entry->pc_entry_index);
        PT_TRACE("%s: Cleanup BD for PC Pord %d", __func__, ltl);
        kr_cleanup_bd_dr_port(ltl);
        entry->if_index = 0;
    }
    if (kr_inb_phys_port_table.pc_ltl == ltl) kr_inb_phys_port_table.pc_ltl = 0;
    entry->pc_entry_index = KR_PC_INDEX_NONE;
    // A nonzero nic_vlan_mode means the NIC was switched for trunking, so it is switched back
    // while platform_device is still in the entry. The field is zeroed whatever the call returns.
    if (entry->nic_vlan_mode != 0) {
        kr_set_nic_mode(entry, 0, &entry->nic_vlan_mode);
        entry->nic_vlan_mode = 0;
    }
    leave_bridge_domains(entry, ltl);
    if (!entry->present) entry->platform_device = nullptr;
    // The uplink row is not heap memory of this port, so it is emptied in place. The heap set is
    // freed under the write lock, because readers such as leave_bridge_domains use it under the
    // read lock.
    if (kr_vlan_set_t *row = kr_uplink_row(ltl)) {
        row->size = KR_VLAN_BM_SIZE;
        memset(row->bits, 0, sizeof(row->bits));
    } else if (kr_ltl_has_trunk_set(ltl)) {
        kr_port_trunk_write_lock(entry);
        vlan_set_free(&entry->cbl_trunk_state);
        kr_port_trunk_write_unlock(entry);
    }
    vlan_set_free(&entry->priv_info.cbl_trunk_state);
    vlan_set_free(&entry->cp_info.cbl_trunk_state);
    kr_free_port_pvlan_info(entry);
    kr_word_set(entry->port_mode, KR_PORT_MODE_ACCESS);
    entry->port_state = KR_PORT_STATE_DOWN;
    entry->admin_state = KR_PORT_STATE_DOWN;
    kr_word_set(entry->native_vlan, 1);
    kr_word_set(entry->cbl_state, 0);
    entry->tag_native = 0;
    entry->pod_link_state = 0;
    entry->l2lisp_if = 0;
    entry->vmotion_if = 0;
    entry->l3_vnservice_if = 0;
    entry->bd_trunk = 0;
    release_segment_and_multi_mac(entry, "kr_destroy_port");
    uint8_t zero[KR_PORT_U32_REC_SIZE] = {0, 0, 0, 0};
    kr_set_port_is_lacp(ltl, zero);
    unpin_veth(entry, ltl);
    if (!entry->present) entry->valid = 0;
    views_reset(entry);
    // The mark is used up here, which is why kr_create_port sets it once more after this call. The
    // lock outlives a re-creation's teardown, and creation then replaces it. port_lock_made keeps
    // a lock that was never made, or is already gone, from being destroyed.
    if (entry->present) {
        entry->present = 0;
        PT_TRACE("%s: Port creation coming, skipping destroy", __func__);
    } else if (entry->port_lock_made) {
        kr_port_rwlock_destroy(&entry->port_lock);
        entry->port_lock_made = 0;
    }
    // Only the port that kr_ltl_l3_ctrl names also clears that global and tells the STUN side. Any
    // other port with the flag loses just its flag, so the role of the current control port is not
    // disturbed.
    if (ltl == kr_ltl_l3_ctrl && entry->l3_ctrl_if == 1) {
        PT_TRACE("%s: Removing L3 control Interface ltl (%d)", __func__, ltl);
        dravik_stun_set_l3control_if(0);
        entry->l3_ctrl_if = 0;
        kr_ltl_l3_ctrl = 0;
    } else if (entry->l3_ctrl_if == 1) {
        PT_TRACE("%s: Removing L3 Capabilty for Interface ltl (%d)", __func__, ltl);
        entry->l3_ctrl_if = 0;
    }
    if (ltl == kr_ltl_veth && entry->feature_veth_if == 1) {
        PT_TRACE("%s: Removing veth Interface ltl (%d)", __func__, ltl);
        entry->feature_veth_if = 0;
        kr_ltl_veth = 0;
    }
    pinning_block_clear(entry);
    kr_clear_port_dis_loop_cfg(ltl);
    return KR_DPA_STATUS_OK;
}

// ---- Creation ----------------------------------------------------------------------------------

static void set_transmit(kr_port_entry_t *entry, kr_ltl_t ltl)
{
    if (ltl >= KR_LTL_STUN_FIRST && ltl <= KR_LTL_STUN_LAST) {
        PT_TRACE("Creating STUN Port ltl (%d)", ltl);
        entry->transmit = dravik_stun_transmit_packet;
        entry->transmit_list = dravik_stun_transmit_packet_list;
    } else if (ltl == KR_LTL_RESCHED) {
        entry->transmit = nullptr;
        entry->transmit_list = kr_platform_queue_packet_list;
    } else {
        entry->transmit = kr_platform_transmit_packet;
        entry->transmit_list = kr_platform_pktlist_transmit;
    }
}

// The starting values of the fields a creation sets (the views, the type,
// the lock and the counters are set by the caller).
static void creation_values(kr_port_entry_t *e, kr_ltl_t ltl)
{
    // The KR_PC_INDEX_NONE and KR_NO_SUB_GROUP values stand for "none" in these fields. They are
    // written explicitly because the entry may still hold the values of an earlier port.
    e->pc_entry_index = KR_PC_INDEX_NONE;
    e->bundle_port = KR_PC_INDEX_NONE;
    kr_word_set(e->native_vlan, 1);
    e->mtu = 1;
    e->sw_bd = 1;
    kr_word_set(e->port_mode, KR_PORT_MODE_ACCESS);
    kr_word_set(e->cbl_state, 0);
    // A set can still be here when connect_reuse made the destruction return early. It is freed
    // under the trunk write lock, as readers may hold the read lock.
    if (e->cbl_trunk_state != nullptr) {
        kr_port_trunk_write_lock(e);
        vlan_set_free(&e->cbl_trunk_state);
        kr_port_trunk_write_unlock(e);
    }
    e->sub_grp_id = KR_NO_SUB_GROUP;
    e->pinned_sub_grp_id = KR_NO_SUB_GROUP;
    e->sub_grp_id_other = KR_NO_SUB_GROUP;
    for (uint32_t &slot : e->pinned_sgids_dov) slot = KR_NO_SUB_GROUP;
    e->vzone_side = 2;
    e->portsec_flags = 0x14;
    e->ps_max_sec_addr = 1;
    e->ps_aging_time = 0;
    // Learning is off for ltls from KR_LTL_L2DEV_FIRST to KR_LTL_NOLEARN_LAST, both included, and
    // on for all others.
    e->no_mac_learning = ltl >= KR_LTL_L2DEV_FIRST && ltl <= KR_LTL_NOLEARN_LAST ? 1 : 0;
    if (e->no_mac_learning) PT_TRACE("%s: No MAC learning on LTL %d", "kr_create_port", ltl);
    set_transmit(e, ltl);
    e->ingress_stages = 0;
    e->egress_stages = 0;
    e->ingress_parse = 0;
    e->egress_parse = 0;
    kr_word_set(e->svc_path_index, 0);
    kr_word_set(e->vns_org, 0);
    e->ifname[0] = 0;
    e->veth_if_index = 0;
    e->pc_ltl = 0;
    e->pc_ltl_used = 0;
    e->pinned_phys_ltl = 0;
    e->profile_id = 0;
    e->nic_vlan_mode = 0;
    e->tag_native = 0;
    e->pod_link_state = 0;
    kr_word_set(e->seg_id, 0);
    e->hw_bd = 0;
    e->channel_type = 0;
    e->uufb_override = 0;
    e->automac_learning_disable = 0;
    e->is_lisp = 0;
    e->lisp_info[0] = e->lisp_info[1] = 0;
    e->sgt = 0;
    // A re-creation whose destruction connect_reuse skipped finds the side
    // records and the private-VLAN bitmap still there: they are released,
    // not forgotten (a forgotten timer would still fire for the port).
    release_segment_and_multi_mac(e, "kr_create_port");
    e->span_rx_cnt = 0;
    e->span_tx_cnt = 0;
    e->span_dest = 0;
    memset(e->span_ssn, 0, sizeof(e->span_ssn));
    memset(e->span_dir, 0, sizeof(e->span_dir));
    kr_word_set(e->pvlan_secondary, 0);
    kr_word_set(e->pvlan_primary, 0);
    kr_word_set(e->pvlan_type, 0);
    kr_port_pvlan_bmp_free(e);
    e->l2lisp_if = 0;
    e->vmotion_if = 0;
    e->l3_vnservice_if = 0;
    e->bd_trunk = 0;
    e->vzone_id = 0;
    e->dhcps_flags = 0;
    e->opt82_text[0] = 0;
    pinning_block_clear(e);
    memset(e->dis_loop_cfg, 0, sizeof(e->dis_loop_cfg));
    memset(e->vxlan_info_block, 0, sizeof(e->vxlan_info_block));
    // Or-ed onto the 0 stored above, so a new port starts with ingress_parse 3.
    e->ingress_parse |= 3;
}

// Creates the port, or makes it afresh if its entry is already valid. The argument carries the ltl
// and, in KR_LTL_PRIV_FLAG, which view the request is for; the buffer holds the port type as a
// 32-bit little-endian word. A valid entry is destroyed first, then all entries take the same path
// through leftovers, views, type, starting values and lock.
int kr_create_port(uint32_t arg, const void *buf)
{
    kr_ltl_t ltl = arg & KR_LTL_MASK;
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: ltl %d port_type NULL", __func__, ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t type = kr_get_le32(static_cast<const uint8_t *>(buf));
    PT_TRACE("%s(%d)", __func__, ltl);
    kr_port_entry_t *entry = kr_get_ltl_port_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: ltl %d type %d port_entry NULL", __func__, ltl, type);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    bool recreate = entry->valid != 0;
    if (recreate) {
        // present tells kr_destroy_port that a creation follows. The pinning is undone here as
        // well as there, since connect_reuse can make the destruction return before it reaches
        // that step.
        entry->present = 1;
        unpin_veth(entry, ltl);
        PT_TRACE("Reset CBL for LTL %d", ltl);
        kr_destroy_port(ltl, nullptr);
        // A completed destruction has cleared the mark, so it is set again; one skipped by
        // connect_reuse has left it at 1. Either way the entry comes out of this branch with
        // present 1.
        entry->present = 1;
        PT_TRACE("%s: ltl %d nltl %d type %d PRESENT priv type %d cp type %d pce %d", __func__, arg, ltl, type,
                 entry->priv_info.port_type, entry->cp_info.port_type, entry->pc_entry_index);
    } else {
        entry->present = 0;
        entry->if_index = 0;
        entry->ifname[0] = 0;
        // A free entry has no host port; a re-created one keeps the one the
        // host gave it (the host does not connect it again).
        entry->platform_device = nullptr;
    }
    // A destruction skipped by connect_reuse leaves the view sets in place.
    vlan_set_free(&entry->priv_info.cbl_trunk_state);
    vlan_set_free(&entry->cp_info.cbl_trunk_state);
    entry->ltl = ltl;
    // A re-creation keeps the type each view had, so that a view the other
    // side wrote still counts (the host's private type wins over the agent's).
    uint8_t priv_type = recreate ? entry->priv_info.port_type : (uint8_t)KR_PORT_TYPE_NONE;
    uint8_t cp_type = recreate ? entry->cp_info.port_type : (uint8_t)KR_PORT_TYPE_NONE;
    entry->priv_info = pg_port_init;
    entry->cp_info = pg_port_init;
    entry->priv_info.port_type = priv_type;
    entry->cp_info.port_type = cp_type;
    kr_word_set(entry->native_vlan, 1);
    PT_TRACE("Resolve set port_type: ltl[%d] port_type[0x%x] flag[%d]", ltl, type, (arg & KR_LTL_PRIV_FLAG) ? 1 : 0);
    // The private view's type wins whenever it has one. If a re-created port kept private type 3
    // and the request without the flag says 5, the cp view stores 5 but port_type becomes 3; with
    // private type KR_PORT_TYPE_NONE it becomes 5. A flagged request always decides port_type
    // itself.
    uint8_t resolved;
    if (arg & KR_LTL_PRIV_FLAG) {
        entry->priv_info.port_type = (uint8_t)type;
        resolved = (uint8_t)type;
    } else {
        entry->cp_info.port_type = (uint8_t)type;
        resolved = entry->priv_info.port_type != KR_PORT_TYPE_NONE ? entry->priv_info.port_type : (uint8_t)type;
    }
    entry->port_type = resolved;
    creation_values(entry, ltl);
    // A re-created port still has its old lock, which must be destroyed before the same storage is
    // set up again. If making the new one fails, port_lock_made is 0 and no later call destroys a
    // lock that does not exist.
    if (entry->port_lock_made) kr_port_rwlock_destroy(&entry->port_lock);
    entry->port_lock_made = kr_port_rwlock_create(&entry->port_lock, "kr_create_port", 2) == 0 ? 1 : 0;
    views_reset(entry);
    counters_clear(entry);
    kr_l2lisp_clear_port_stats(ltl);
    entry->rate_weight = 2;
    entry->channel_type = 0;
    entry->uufb_override = 0;
    memset(entry->dis_loop_cfg, 0, sizeof(entry->dis_loop_cfg));
    pinning_block_clear(entry);
    memset(entry->vxlan_info_block, 0, sizeof(entry->vxlan_info_block));
    // A fresh entry is marked valid only after all its fields have been set. A re-created one has
    // stayed valid throughout.
    entry->valid = 1;
    return KR_DPA_STATUS_OK;
}

// ---- Port mode ----------------------------------------------------------------------------------

void kr_check_hw_vlan_offload(kr_ltl_t ltl, kr_port_entry_t *entry)
{
    if (kr_ltl_is_virt(ltl)) {
        kr_word_set(entry->hw_vlan_cap, (uint8_t)(kr_platform_virtual_dev_supports_hw_vlan_rx() != 0));
        entry->hw_vlan_tx_cap = (uint8_t)(kr_platform_virtual_dev_supports_hw_vlan_tx() != 0);
        return;
    }
    void *dev = entry->platform_device;
    entry->hw_vlan_tx_cap = (uint8_t)(dev != nullptr && kr_platform_dev_supports_hw_vlan_tx(dev) != 0);
    if (entry->hw_vlan_tx_cap)
        PT_TRACE("VLAN hw tx supported on ltl %d", ltl);
    else
        PT_TRACE("VLAN hw tx not supported on ltl %d", ltl);
    kr_word_set(entry->hw_vlan_cap, (uint8_t)(dev != nullptr && kr_platform_dev_supports_hw_vlan_rx(dev) != 0));
    if (entry->hw_vlan_cap)
        PT_TRACE("VLAN hw rx supported on ltl %d", ltl);
    else
        PT_TRACE("VLAN hw rx not supported on ltl %d", ltl);
}

// Frees the private view's set only, and does nothing for an ltl without a valid entry or a set.
// The entry's own set and the cp view's are separate and are freed elsewhere.
void kr_free_priv_trunk_cbl_state(kr_ltl_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry != nullptr) vlan_set_free(&entry->priv_info.cbl_trunk_state);
}

// Makes sure the forwarding sets of a trunk exist. 0, or -1 with the sets
// made by this call freed again.
static int trunk_sets_alloc(kr_port_entry_t *entry, kr_ltl_t ltl)
{
    // These flags separate the sets made by this call from those that were already there. On
    // failure only the former may go, as the latter hold VLAN states in use. A port that already
    // has all its sets passes through with nothing changed.
    bool made_actual = false, made_priv = false;
    if (kr_ltl_has_trunk_set(ltl)) {
        kr_port_trunk_write_lock(entry);
        // Tested under the write lock, so two callers cannot both see null and each attach a set.
        if (entry->cbl_trunk_state == nullptr) {
            PT_TRACE("Allocating actual cbl_trunk_state ltl %d", ltl);
            entry->cbl_trunk_state = vlan_set_alloc();
            made_actual = entry->cbl_trunk_state != nullptr;
            if (KR_ASSERT_FAILS(entry->cbl_trunk_state != NULL)) {
                kr_port_trunk_write_unlock(entry);
                PT_ERR("PORTTABLE_ALLOC_CBL_FAIL Allocation of cbl_trunk_state failed %d", ltl);
                return -1;
            }
        }
        kr_port_trunk_write_unlock(entry);
    }
    if (entry->priv_info.cbl_trunk_state == nullptr) {
        PT_TRACE("Allocating priv cbl_trunk_state ltl %d", ltl);
        entry->priv_info.cbl_trunk_state = vlan_set_alloc();
        made_priv = entry->priv_info.cbl_trunk_state != nullptr;
        if (KR_ASSERT_FAILS(entry->priv_info.cbl_trunk_state != NULL)) goto undo;
    }
    if (entry->cp_info.cbl_trunk_state == nullptr) {
        PT_TRACE("Allocating cp cbl_trunk_state ltl %d", ltl);
        entry->cp_info.cbl_trunk_state = vlan_set_alloc();
        if (KR_ASSERT_FAILS(entry->cp_info.cbl_trunk_state != NULL)) goto undo;
    }
    return 0;

undo:
    // The cp set needs no flag, since nothing after it can fail. If the actual set existed, the
    // private one was made here and the cp one failed, only the private one is freed. The actual
    // set was visible to readers once its lock was dropped, so freeing it takes the lock again.
    if (made_priv) vlan_set_free(&entry->priv_info.cbl_trunk_state);
    if (made_actual) {
        kr_port_trunk_write_lock(entry);
        vlan_set_free(&entry->cbl_trunk_state);
        kr_port_trunk_write_unlock(entry);
    }
    return -1;
}

// Stores the requested mode in one view, resolves the two views into the mode that applies, then
// prepares the port for it. entry->port_mode is written near the end, so a failing NIC switch or
// set allocation returns -1 with the old mode still in force.
int kr_ltl_set_port_mode(uint32_t arg, uint16_t mode)
{
    kr_ltl_t ltl = arg & KR_LTL_MASK;
    if (mode > KR_PORT_MODE_MAX) {
        PT_ERR("PORTTABLE_INV_ARGS%s: Invalid mode %d for ltl %d", __func__, mode, ltl);
        return -1;
    }
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_NO_PORT_ENTRY %s: port_entry NULL for ltl %d", __func__, ltl);
        return -1;
    }
    if (entry->is_lisp) {
        mode = KR_PORT_MODE_ACCESS;
        PT_ERR("PORTTTABLE_LISP_ENABLE %s: LISP is enabled, force mode on LTL %d to %d", __func__, ltl, mode);
    }
    int priv = (arg & KR_LTL_PRIV_FLAG) ? 1 : 0;
    PT_TRACE("%s (entered): ltl[%d] port_mode[0x%x] flag[%d]", "kr_resolve_set_port_mode", ltl, mode, priv);
    uint8_t new_mode;
    if (priv) {
        entry->priv_info.port_mode = (uint8_t)mode;
        new_mode = (uint8_t)mode;
    } else {
        entry->cp_info.port_mode = (uint8_t)mode;
        // A request for the cp view counts only while the private view has both cbl_state and
        // port_mode at 0. With private port_mode 2, a cp request for 1 is stored but the result
        // stays 2. With private port_mode 0 and cbl_state 1 the result is 0, also the private
        // value.
        new_mode = entry->priv_info.cbl_state != 0 || entry->priv_info.port_mode != 0 ? entry->priv_info.port_mode
                                                                                       : (uint8_t)mode;
    }
    PT_TRACE("%s (exit): ltl[%d] port_mode[0x%x] flag[%d]", "kr_resolve_set_port_mode", ltl, new_mode, priv);
    PT_TRACE("kr_ltl_set_port_mode(%d, %d)", ltl, new_mode);
    uint8_t old_mode = entry->port_mode;

    // The NIC is switched when the port becomes a trunk or leaves a mode other than access; access
    // to access does not touch it. Only -1 counts as failure here.
    if (kr_ltl_is_phys(ltl)) {
        int rc = 0;
        if (new_mode == KR_PORT_MODE_TRUNK) {
            kr_check_hw_vlan_offload(ltl, entry);
            rc = kr_set_nic_mode(entry, 1, &entry->nic_vlan_mode);
            if (rc == -1) PT_ERR("PORTTABLE_SET_NIC_FAIL kr_set_nic_mode(%d, %d) failed", ltl, 1);
        } else if (old_mode != KR_PORT_MODE_ACCESS) {
            rc = kr_set_nic_mode(entry, 0, &entry->nic_vlan_mode);
            if (rc == -1) PT_ERR("PORTTABLE_SET_NIC_FAIL kr_set_nic_mode(%d, %d) failed", ltl, 0);
        }
        if (rc == -1) return -1;
    } else if (kr_ltl_is_virt(ltl)) {
        kr_check_hw_vlan_offload(ltl, entry);
    }

    // The sets are made before port_mode says trunk, so that the mode does not take effect without
    // them.
    if (new_mode == KR_PORT_MODE_TRUNK && trunk_sets_alloc(entry, ltl) != 0) return -1;

    // Only a private request clears the native VLAN on the way from access to trunk. A caller that
    // wants a native VLAN must therefore set it after the mode.
    if (old_mode == KR_PORT_MODE_ACCESS && new_mode == KR_PORT_MODE_TRUNK) {
        if (priv) {
            kr_resolve_clear_port_native_vlan(ltl);
            PT_TRACE("%s: ltl[%d] Reset native vlan on change from access to trunk", __func__, ltl);
        } else {
            PT_TRACE("%s: ltl[%d] Not resetting native vlan on change from access to non-system trunk", __func__, ltl);
        }
    }

    if (old_mode == KR_PORT_MODE_TRUNK && new_mode != KR_PORT_MODE_TRUNK) {
        bool has_set = kr_uplink_row(ltl) != nullptr || (kr_ltl_has_trunk_set(ltl) && entry->cbl_trunk_state != nullptr);
        if (has_set) {
            int found = 0;
            // Leaving trunk mode folds the per-VLAN states into one cbl_state, that of the native
            // VLAN, and this must be read before the sets are freed. With native VLAN 10 and bits
            // 10 and 20 set, cbl_state becomes 1 and the state of VLAN 20 is dropped. Each view
            // does the same with its own native VLAN, and 4097 gives 0.
            kr_word_set(entry->cbl_state, (uint8_t)kr_get_trunk_cbl_state(ltl, entry->native_vlan, &found));
            kr_free_trunk_cbl_state(ltl);
            entry->priv_info.cbl_state = view_trunk_state(entry->priv_info.cbl_trunk_state, entry->priv_info.native_vlan);
            kr_free_priv_trunk_cbl_state(ltl);
            entry->cp_info.cbl_state = view_trunk_state(entry->cp_info.cbl_trunk_state, entry->cp_info.native_vlan);
            vlan_set_free(&entry->cp_info.cbl_trunk_state);
            if (entry->pvlan_promis_trunk_table != nullptr) {
                PT_TRACE("kr_heap_free(pvlan_promis_trunk_table) ltl %d", ltl);
                kr_port_pvlan_promis_table_free(entry);
            }
        }
    }

    // The egress stage reads both while frames go out.
    if (new_mode == KR_PORT_MODE_ACCESS) kr_word_set(entry->pvlan_type, 0);
    kr_word_set(entry->port_mode, new_mode);
    check_n_syslog_feature_conflict(entry);
    return 0;
}

// Reads a 32-bit little-endian mode, of which only the low 16 bits are used, and passes the view
// flag through in arg. Every failure of kr_ltl_set_port_mode, be it a bad mode, a missing port,
// the NIC or the allocation, comes back as KR_DPA_STATUS_NO_ENTRY.
int kr_set_port_mode(uint32_t arg, const void *buf)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Null mode for ltl %d", __func__, arg & KR_LTL_MASK);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint16_t mode = (uint16_t)(kr_get_le32(static_cast<const uint8_t *>(buf)) & 0xFFFF);
    return kr_ltl_set_port_mode(arg, mode) == 0 ? KR_DPA_STATUS_OK : KR_DPA_STATUS_NO_ENTRY;
}

// Takes eight bytes, the mode and then the VLAN, both 32-bit little-endian, and applies them to
// the private view whatever flags the ltl has.
int kr_set_port_mode_and_native_vlan(uint32_t ltl, const void *buf)
{
    if (KR_ASSERT_FAILS(buf != NULL)) {
        PT_ERR("PORTTABLE_INV_ARGS %s: ltl %d: mv is NULL", __func__, ltl);
        return -1;
    }
    const uint8_t *mv = static_cast<const uint8_t *>(buf);
    uint32_t mode = kr_get_le32(mv);
    uint32_t vlan = kr_get_le32(mv + 4);
    PT_TRACE("%s: ltl=%d mode=%d vlan=%d", __func__, ltl, mode, vlan);
    kr_ltl_t port = ltl & KR_LTL_MASK;
    // A trunk with a VLAN above 4095 asks for no native VLAN. Trunk with 4096 takes that path,
    // while trunk with 4095 goes on to set it; in other modes the number makes no such difference.
    bool no_native = mode == KR_PORT_MODE_TRUNK && vlan > 4095;
    uint8_t word[KR_PORT_U32_REC_SIZE];
    // Done before the mode is changed, so a failure here leaves the port as it was.
    if (no_native && kr_get_port_native_vlan(port | KR_LTL_ACTUAL_FLAG, word) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: ltl %d: Could not get old native VLAN", __func__, ltl);
        return -1;
    }
    kr_put_le32(word, mode);
    // The mode goes first because a private change from access to trunk clears the native VLAN.
    // Setting the VLAN earlier would lose it again.
    if (kr_set_port_mode(port | KR_LTL_PRIV_FLAG, word) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: ltl %d: Failed to set port mode to %d", __func__, ltl, mode);
        return -1;
    }
    if (no_native) {
        kr_resolve_clear_port_native_vlan(port);
        return 0;
    }
    // The VLAN is registered as a system VLAN for this port before it becomes the native one. The
    // record holds the VLAN and then the port without its flags.
    uint8_t rec[KR_SYS_VLAN_REC_SIZE];
    kr_put_le32(rec, vlan);
    kr_put_le32(rec + 4, port);
    if (kr_set_sys_vlan(1, rec) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: ltl %d: Failed to set %d as system vlan", __func__, ltl, vlan);
        return -1;
    }
    kr_put_le32(word, vlan);
    if (kr_set_port_native_vlan(port | KR_LTL_PRIV_FLAG, word) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: ltl %d: Failed to set native vlan to %d", __func__, ltl, vlan);
        return -1;
    }
    return 0;
}

// Puts a port back to access mode on VLAN 1 with state 0. No private flag is added to the ltl, so
// a plain ltl changes the cp view and a private setting may still win. It stops at the first step
// that fails, with the earlier ones already applied.
int kr_set_port_default_config(kr_ltl_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    // Cleared before the mode is set, since kr_ltl_set_port_mode logs an error and forces the mode
    // while is_lisp is on.
    entry->is_lisp = 0;
    entry->lisp_info[0] = entry->lisp_info[1] = 0;
    entry->sw_bd = 1;
    entry->hw_bd = 0;
    kr_word_set(entry->seg_id, 0);
    uint8_t word[KR_PORT_U32_REC_SIZE];
    kr_put_le32(word, KR_PORT_MODE_ACCESS);
    if (kr_set_port_mode(ltl, word) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to set default port mode on ltl %d", __func__, ltl);
        return KR_DPA_STATUS_FAIL;
    }
    kr_put_le32(word, 1);
    if (kr_set_port_native_vlan(ltl, word) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to set default native vlan on ltl %d", __func__, ltl);
        return KR_DPA_STATUS_FAIL;
    }
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    put_cbl_request(rec, 1, 0);
    if (kr_set_port_cbl_state(ltl, rec) != 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to set default CBL state on ltl %d", __func__, ltl);
        return KR_DPA_STATUS_FAIL;
    }
    return KR_DPA_STATUS_OK;
}

int kr_port_eth_detach_notify_features(kr_ltl_t ltl)
{
    if (!kr_ltl_is_phys(ltl)) {
        PT_ERR("PORTTABLE_INV_ARGS %s called for Non physical LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    if (kr_get_valid_port_entry(ltl) == nullptr) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get port entry for LTL %d", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    PT_INFO("%s: ETH Port LTL %d detaching .. ", __func__, ltl);
    // A failure to clear the LACP settings is logged but not returned: the device is going away,
    // and the caller gets KR_DPA_STATUS_OK for any valid physical port.
    if (kr_lacp_clear_host_config(ltl) != 0)
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to clear LACP Config for LTL %d", __func__, ltl);
    return KR_DPA_STATUS_OK;
}
