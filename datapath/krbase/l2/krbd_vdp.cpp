// VDP resource provisioning (operation 765), the URP's VLAN with its
// port-channel members, and the clean-up of a domain's VDP VLAN when the
// domain is updated or remapped.
#include "krbd_vdp.h"

#include "kr_bytes.h"
#include "krbd.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krportvlan.h"

#define VDP_ERR(...) KR_LOG(kr_debug_print_krbd, KR_LVL_ERROR, __VA_ARGS__)
#define VDP_TRACE(...) KR_LOG(kr_debug_print_krbd, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t VDP_MODE_NATIVE = 1;

// The in-use entry of a URP candidate (an LTL up to 568), else null.
kr_port_entry_t *urp_entry(uint32_t ltl) { return ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr; }

int trunk_vlan(uint32_t ltl, uint32_t vlan, uint32_t del)
{
    uint8_t buf[4];
    kr_put_le32(buf, vlan);
    return del == 0 ? kr_add_trunk_vlan(ltl, buf) : kr_remove_trunk_vlan(ltl, buf);
}

int cbl_state(uint32_t ltl, uint32_t vlan, uint32_t del)
{
    uint8_t rec[KR_PORT_CBL_STATE_SIZE] = {};
    kr_put_le16(rec + KR_CBL_REC_VLAN_OFF, (uint16_t)vlan);
    rec[KR_CBL_REC_STATE_OFF] = del == 0 ? KR_CBL_FWD : 0;
    return kr_set_port_cbl_state(ltl, rec);
}

uint32_t bd_next_member(uint32_t hwbd, uint32_t prev) { return kr_pixm_next_list_entry(KR_BD_FLOOD_LTL(hwbd), prev); }

}  // namespace

int kr_vdp_upd_pcmember_urp_vlan(uint32_t, uint8_t pc_index, uint32_t vlan, uint32_t del)
{
    uint8_t m[KR_CHANNEL_MEMBERS_SIZE];
    if (kr_get_channel_members(pc_index, m) != 0) {
        VDP_ERR("%s: Error Fetching Members of PC %d", __func__, pc_index);
        return 1;
    }
    for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
        uint32_t n = kr_get_le32(m + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * sg);
        if (n > KR_PC_MAX_MEMBERS) n = KR_PC_MAX_MEMBERS;
        for (uint32_t k = 0; k < n; k++) {
            uint32_t ltl = kr_get_le32(m + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (KR_PC_MAX_MEMBERS * sg + k));
            if (trunk_vlan(ltl, vlan, del) == 0)
                VDP_TRACE(del == 0 ? "%s: Successfully added ltl %d to vlan %d"
                                   : "%s: Successfully removed ltl %d from vlan %d",
                          __func__, ltl, vlan);
            else
                VDP_ERR(del == 0 ? "%s: Failed to add ltl %d to vlan %d" : "%s: Failed to remove ltl %d from vlan %d",
                        __func__, ltl, vlan);
            if (cbl_state(ltl, vlan, del) != 0) VDP_ERR("Failed to set mbr cbl state ltl %d ", ltl);
        }
    }
    return 0;
}

int kr_vdp_update_urp_vlan(uint32_t urp, uint32_t vlan, uint32_t del)
{
    VDP_TRACE("%s : %s Vlan %d Uplink Relay Port %d", __func__, del == 0 ? "Add" : "Delete", vlan, urp);
    kr_port_entry_t *e = urp_entry(urp);
    if (e == nullptr) {
        VDP_ERR(" %s : Invalid Uplink relay POrt %d specified", __func__, urp);
        return 2;
    }
    if (vlan != 0 && e->port_mode != KR_PORT_MODE_TRUNK) {
        VDP_ERR(" %s : Non-Trunk Uplink relay Port %d specified", __func__, urp);
        return 2;
    }
    int rc = trunk_vlan(urp, vlan, del);
    if (del == 0) {
        if (rc != 0) {
            VDP_ERR("%sp Failed to add ltl %d to vlan %d", __func__, urp, vlan);
            return rc;
        }
        VDP_TRACE("%s: Successfully Added Vlan %d to LTL %d", __func__, vlan, urp);
    } else {
        if (rc != 0) {
            VDP_ERR("%s: Failed to remove ltl %d from vlan %d", __func__, urp, vlan);
            return rc;
        }
        VDP_TRACE("%s: Successfully removed ltl %d from vlan %d", __func__, urp, vlan);
    }
    rc = cbl_state(urp, vlan, del);
    if (rc != 0) {
        VDP_ERR("%s: Failed to set cbl state ltl %d vlan %d", __func__, urp, vlan);
        return rc;
    }
    VDP_TRACE("%s: Sucessfully set cbl state ltl %d vlan %d", __func__, urp, vlan);
    if (kr_ltl_is_pc(urp) && kr_vdp_upd_pcmember_urp_vlan(urp, e->pc_entry_index, vlan, del) != 0) {
        VDP_ERR("Error Updating PC URP %d,  Vlan %d, Delete_flag %d", urp, vlan, del);
        return 1;
    }
    return 0;
}

uint32_t kr_vdp_provision_resources(uint32_t, const void *req)
{
    if (req == nullptr) return 2;
    const uint8_t *r = static_cast<const uint8_t *>(req);
    const uint32_t vsi = kr_get_le32(r + KR_VDP_REQ_VSI_LTL);
    const uint32_t urp = kr_get_le32(r + KR_VDP_REQ_URP_LTL);
    const uint32_t segment = kr_get_le32(r + KR_VDP_REQ_SEGMENT_ID);
    const uint32_t vlan = kr_get_le32(r + KR_VDP_REQ_VLAN);
    VDP_TRACE("%s 1: Seg %d BD %d VLAN %d VSI LTL %d URP LTL %d", __func__, segment, 0, vlan, vsi, urp);
    // The VLAN map holds VLANs 0 to 4094 only.
    if (vlan >= KR_VLAN_HWBD_ENTRIES) {
        VDP_ERR(" %s : Invalid VLAN %d specified", __func__, vlan);
        return 2;
    }
    if (vlan != 0) {
        kr_port_entry_t *e = urp_entry(urp);
        if (e == nullptr) {
            VDP_ERR(" %s : Invalid Uplink relay Port %d specified", __func__, urp);
            return 2;
        }
        if (e->port_mode != KR_PORT_MODE_TRUNK) {
            VDP_ERR(" %s : Non-Trunk Uplink relay Port %d specified", __func__, urp);
            return 2;
        }
    }
    uint32_t hwbd = segment != 0 ? kr_segment_to_hwbd(segment) : 0;
    if (hwbd >= KR_MAX_HWBDS || !kr_bd_is_live(&kr_bd_table[hwbd])) hwbd = 0;
    VDP_TRACE("%s:HW BD for segment %d is %d", __func__, segment, hwbd);
    kr_bd_t *bd = &kr_bd_table[hwbd];

    vmk_SpinlockWriteLock(kr_bd_tables_lock);
    if (bd->segment_id != segment) {
        vmk_SpinlockWriteUnlock(kr_bd_tables_lock);
        VDP_TRACE(" %s : BD Segment %d Does not Match Parameter Segment %d", __func__, bd->segment_id, segment);
        return 2;
    }
    if (bd->bd_type != KR_BD_TYPE_SEGMENT || bd->encap_mode != VDP_MODE_NATIVE) {
        vmk_SpinlockWriteUnlock(kr_bd_tables_lock);
        VDP_TRACE("%s:Attempt to Provision SegID %d which is non-native", __func__, segment);
        return 2;
    }
    VDP_TRACE("%s : Seg %d BD %d VLAN %d VSI LTL %d URP LTL %d", __func__, segment, hwbd, vlan, vsi, urp);
    const uint32_t old = kr_word_get(bd->vlan);
    if (old == 0 && vlan == 0) {
        vmk_SpinlockWriteUnlock(kr_bd_tables_lock);
        VDP_TRACE("%s :: Seg %d Bd %d already have no VLANs", __func__, segment, hwbd);
        return 2;
    }
    if (old == 0) {
        kr_word_set(bd->vlan, vlan);
        kr_word_set(kr_vlan_hwbd_table[vlan], hwbd);
    } else if (vlan != 0 && vlan != old) {
        vmk_SpinlockWriteUnlock(kr_bd_tables_lock);
        VDP_ERR("%s : BD %d Already uses Vlan %d, Cannot use new Vlan %d", __func__, hwbd, old, vlan);
        return 1;
    }
    vmk_SpinlockWriteUnlock(kr_bd_tables_lock);
    VDP_TRACE("%s : HWBD %d SegID %d updated with vlan %d old_vlan %d", __func__, hwbd, segment, vlan, 0);

    if (vsi == KR_VDP_NO_VSI) {
        VDP_TRACE("%s:Invalid VSI LTL passed, update only the URP", __func__);
    } else {
        int rc = kr_set_vsi_port_vdp_vlan(vsi, vlan);
        if (rc != 0) {
            VDP_ERR("%s:Failure %d setting Native vlan on the VSI LTL %d", __func__, rc, vsi);
            return (uint32_t)rc;
        }
    }
    if (vlan != 0) {
        int rc = kr_vdp_update_urp_vlan(urp, vlan, 0);
        if (rc != 0) {
            VDP_ERR("%s :: vlan values are zero for Seg %d Bd %d", __func__, segment, hwbd);
            return (uint32_t)rc;
        }
        return 0;
    }
    if (old == 0) return 0;
    if (vsi == KR_VDP_NO_VSI) {
        kr_vdp_update_urp_vlan(urp, old, 1);
        return 0;
    }
    bool in_use = false;
    for (uint32_t m = bd_next_member(hwbd, 0); m != 0; m = bd_next_member(hwbd, m)) {
        if (!kr_ltl_is_virt(m) || m == vsi) continue;
        const kr_port_entry_t *e = kr_get_valid_port_entry(m);
        if (e == nullptr) continue;
        uint32_t native = kr_word_get(e->native_vlan);
        VDP_TRACE("%s : Veth %d Native Vlan %d, old_vlan %d", __func__, m, native, old);
        if (native == old) in_use = true;
    }
    if (!in_use) {
        kr_vdp_update_urp_vlan(urp, old, 1);
        vmk_SpinlockWriteLock(kr_bd_tables_lock);
        kr_word_set(bd->vlan, 0);
        kr_word_set(kr_vlan_hwbd_table[old], 0);
        vmk_SpinlockWriteUnlock(kr_bd_tables_lock);
    }
    return 0;
}

int kr_vdp_cleanup_provisioning(uint32_t hwbd)
{
    if (hwbd >= KR_MAX_HWBDS || !kr_bd_is_live(&kr_bd_table[hwbd])) return 1;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    const uint32_t vlan = kr_word_get(bd->vlan);
    if (vlan == 0) {
        VDP_TRACE("%s: No Associated VMs on this BD %d", __func__, hwbd);
        return 0;
    }
    for (uint32_t m = bd_next_member(hwbd, 0); m != 0; m = bd_next_member(hwbd, m)) {
        if (kr_ltl_is_virt(m)) {
            kr_set_vsi_port_vdp_vlan(m, 0);
        } else if (trunk_vlan(m, vlan, 1) != 0) {
            VDP_ERR("Error Cleaning from vlan %d from LTL %d, BD %d", vlan, m, hwbd);
        }
    }
    if (vlan < KR_VLAN_HWBD_ENTRIES) kr_word_set(kr_vlan_hwbd_table[vlan], 0);
    VDP_TRACE("%s: Cleaned up BD %d for VDP Vlan %d", __func__, hwbd, vlan);
    vmk_SpinlockWriteLock(kr_bd_tables_lock);
    kr_word_set(bd->vlan, 0);
    vmk_SpinlockWriteUnlock(kr_bd_tables_lock);
    return 0;
}
