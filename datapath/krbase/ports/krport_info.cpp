// The port information record (operations 44 and 268).
#include "krport_info.h"

#include <cstring>

#include "bitset.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "kr_platform.h"
#include "kr_platform_nic.h"
#include "krlog.h"
#include "krport_link.h"
#include "krporttable.h"

// Builds a flat snapshot of one port in a caller's buffer, with each value at its KR_PI_ offset
// and wider numbers in little-endian order. kr_get_port_info clears the record, looks up the entry
// and copies its fields, resolving link state, native VLAN, forwarding state and names through
// helpers. The flags in the argument are passed on where a value depends on the view, as for mode,
// admin state and native VLAN. kr_get_port_info_from_ifname runs the same builder over the valid
// ports until a device name matches.
#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)

namespace {

// The internal ports with names of their own; every other LTL takes the
// host's name of its device.
const char *internal_port_name(kr_ltl_t ltl)
{
    switch (ltl) {
    case KR_LTL_INBAND: return "inband";
    case KR_LTL_AIPC: return "aipc";
    case KR_LTL_SPAN: return "span";
    case KR_LTL_INBAND_PSEC: return "inband port security";
    case KR_LTL_SDP: return "vns";
    case KR_LTL_ARP: return "arp";
    default: return nullptr;
    }
}

uint8_t link_state(uint32_t arg, kr_ltl_t ltl, kr_port_entry_t *entry)
{
    // Port channels and LTLs up to KR_LTL_RESCHED report the stored port_state; the other ports
    // are resolved and reduced to up or down.
    if (kr_ltl_is_pc(ltl) || ltl <= KR_LTL_RESCHED) return entry->port_state;
    uint32_t state = KR_PORT_STATE_DOWN;
    int rc = kr_resolve_get_port_link_state(arg, &state, entry);
    return rc != KR_DPA_STATUS_FAIL && state == KR_PORT_STATE_UP ? KR_PORT_STATE_UP : KR_PORT_STATE_DOWN;
}

// The native VLAN's bit of a trunk's actual forwarding set.
uint8_t trunk_native_state(kr_ltl_t ltl, kr_port_entry_t *entry)
{
    uint16_t vlan = kr_word_get(entry->native_vlan);
    // An uplink with a row of its own is answered from that row, without the entry's trunk lock;
    // the other trunks go through cbl_trunk_state.
    if (kr_vlan_set_t *row = kr_uplink_row(ltl)) {
        const bitset_t *set = reinterpret_cast<const bitset_t *>(row);
        KR_ASSERT_FAILS(set->size == KR_VLAN_SET_BYTES - 4 && "b->size == BITBYTES(BITSIZE)");
        return (uint8_t)bitset_is_bit_set(set, vlan);
    }
    if (kr_ltl_has_trunk_set(ltl)) {
        uint8_t state = 0;
        bool found = false;
        kr_port_trunk_read_lock(entry);
        // The pointer is read and the bit tested under one hold of the lock. 'found' tells a clear
        // bit from a missing set: both leave state 0, but the missing set is logged, after the
        // lock is released.
        if (const bitset_t *set = entry->cbl_trunk_state) {
            KR_ASSERT_FAILS(set->size == KR_VLAN_SET_BYTES - 4 && "b->size == BITBYTES(BITSIZE)");
            state = (uint8_t)bitset_is_bit_set(set, vlan);
            found = true;
        }
        kr_port_trunk_read_unlock(entry);
        if (found) return state;
    }
    PT_ERR("PORTTABLE_NO_CBL cbl trunk state is NULL. ltl %d\n", ltl);
    return 0;
}

void put_name(uint8_t *rec, size_t off, uint32_t size, const char *name)
{
    // size counts the terminator and must be at least 1, since size - 1 would wrap at 0. With size
    // 8, a ten-character name keeps seven characters and the NUL lands at offset 7.
    size_t n = strnlen(name, size - 1);
    memcpy(rec + off, name, n);
    rec[off + n] = 0;
}

}  // namespace

int kr_get_port_info(uint32_t arg, void *info)
{
    if (info == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *rec = static_cast<uint8_t *>(info);
    // The record is cleared before the lookup, so a missing port leaves it all zero, and optional
    // parts that are skipped below read as zero.
    memset(rec, 0, KR_PORT_INFO_SIZE);
    kr_ltl_t ltl = arg & KR_LTL_MASK;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;

    kr_put_le32(rec + KR_PI_LTL, ltl);
    // Virtual ports report veth_if_index, the field that kr_update_per_port_data fills from the
    // host's store; the others report if_index.
    kr_put_le32(rec + KR_PI_IF_INDEX, kr_ltl_is_virt(ltl) ? entry->veth_if_index : entry->if_index);
    kr_put_le32(rec + KR_PI_MTU, entry->mtu);
    kr_put_le32(rec + KR_PI_PC_LTL, entry->pc_ltl);
    kr_put_le32(rec + KR_PI_PROFILE_ID, entry->profile_id);

    rec[KR_PI_PORT_MODE] = kr_port_mode_view(arg, entry);
    rec[KR_PI_PORT_TYPE] = entry->port_type;
    PT_TRACE("%s: ltl=%d portmode=%d porttype=%d retval=%d\n", __func__, ltl, rec[KR_PI_PORT_MODE],
             rec[KR_PI_PORT_TYPE], 0);
    rec[KR_PI_PORT_STATE] = link_state(arg, ltl, entry);
    rec[KR_PI_ADMIN_STATE] =
        kr_port_view_value(arg, entry->priv_info.admin_state, entry->admin_state, entry->cp_info.admin_state);

    // A failed read leaves the VLAN 0.
    uint8_t vlan[4] = {};
    kr_get_port_native_vlan(arg, vlan);
    kr_put_le16(rec + KR_PI_NATIVE_VLAN, (uint16_t)kr_get_le32(vlan));

    // Outside trunk mode one state covers the port; a trunk forwards per VLAN, so the byte answers
    // for its native VLAN.
    rec[KR_PI_CBL_STATE] =
        entry->port_mode != KR_PORT_MODE_TRUNK ? entry->cbl_state : trunk_native_state(ltl, entry);

    kr_put_le16(rec + KR_PI_PVLAN_SECONDARY, entry->pvlan_secondary);
    kr_put_le16(rec + KR_PI_PVLAN_PRIMARY, entry->pvlan_primary);
    kr_put_le32(rec + KR_PI_PVLAN_TYPE, entry->pvlan_type);
    kr_port_trunk_read_lock(entry);
    if (const bitset_t *bmp = entry->pvlan_bmp) {
        // The size field reports the bitmap's own length even when the copy is cut to
        // KR_PI_PVLAN_BMP_BYTES, so a reader must bound its access by the smaller of the two.
        kr_put_le32(rec + KR_PI_PVLAN_BMP_SIZE, bmp->size);
        memcpy(rec + KR_PI_PVLAN_BMP, bmp->bits, bmp->size < KR_PI_PVLAN_BMP_BYTES ? bmp->size : KR_PI_PVLAN_BMP_BYTES);
    }
    kr_port_trunk_read_unlock(entry);

    kr_put_le32(rec + KR_PI_SUB_GRP_ID, entry->sub_grp_id);
    // The frame path's pinning and the beacon tick's re-pinning move the
    // pinned sub-group and the channel used.
    kr_put_le32(rec + KR_PI_PINNED_SUB_GRP_ID, kr_word_get(entry->pinned_sub_grp_id));
    for (uint32_t i = 0; i < KR_PC_MAX_SUB_GROUPS; i++)
        kr_put_le32(rec + KR_PI_PINNED_SGIDS_DOV + 4 * i, entry->pinned_sgids_dov[i]);
    kr_put_le32(rec + KR_PI_SUB_GRP_ID_OTHER, entry->sub_grp_id_other);
    kr_put_le32(rec + KR_PI_PC_LTL_USED, kr_word_get(entry->pc_ltl_used));
    kr_put_le32(rec + KR_PI_SW_BD, entry->sw_bd);
    kr_put_le32(rec + KR_PI_HW_BD, entry->hw_bd);
    kr_put_le32(rec + KR_PI_SEG_ID, entry->seg_id);
    kr_put_le32(rec + KR_PI_L2LISP, entry->l2lisp_if);
    kr_put_le32(rec + KR_PI_VMOTION, entry->vmotion_if);
    kr_put_le32(rec + KR_PI_L3_VNSERVICE, entry->l3_vnservice_if);
    kr_put_le16(rec + KR_PI_VZONE_ID, entry->vzone_id);
    rec[KR_PI_HW_ISCSI] = entry->hw_iscsi;
    rec[KR_PI_VZONE_SIDE] = entry->vzone_side;
    rec[KR_PI_DHCPS_FLAGS] = entry->dhcps_flags;
    rec[KR_PI_BD_TRUNK] = entry->bd_trunk;
    kr_put_le16(rec + KR_PI_SERVICE_PATH, kr_word_get(entry->svc_path_index));
    rec[KR_PI_VNS_ORG] = kr_word_get(entry->vns_org);
    kr_put_le32(rec + KR_PI_AUTOMAC_DISABLE, entry->automac_learning_disable);
    kr_put_le32(rec + KR_PI_UUFB_OVERRIDE, entry->uufb_override);
    memcpy(rec + KR_PI_DIS_LOOP_CFG, entry->dis_loop_cfg, KR_PORT_DIS_LOOP_CFG_SIZE);
    kr_put_le16(rec + KR_PI_SGT, entry->sgt);
    memcpy(rec + KR_PI_RESERVED_1024, entry->vxlan_info_block, sizeof entry->vxlan_info_block);
    rec[KR_PI_MULTI_MAC] = entry->multi_mac_capable;

    // Internal ports get a fixed name and leave the device type empty, since the host is not asked
    // about them.
    if (const char *name = internal_port_name(ltl)) {
        put_name(rec, KR_PI_DEVICE_NAME, KR_PI_DEVICE_NAME_SIZE, name);
    } else {
        void *device = entry->platform_device;
        char text[KR_PI_DEVICE_NAME_SIZE] = {};
        if (kr_platform_get_dev_name(device, text, sizeof text) == 0) {
            text[sizeof text - 1] = 0;
            put_name(rec, KR_PI_DEVICE_NAME, KR_PI_DEVICE_NAME_SIZE, text);
        }
        char type[KR_PI_DEVICE_TYPE_SIZE] = {};
        if (kr_platform_get_port_device_type(device, type, sizeof type) == 0) {
            type[sizeof type - 1] = 0;
            put_name(rec, KR_PI_DEVICE_TYPE, KR_PI_DEVICE_TYPE_SIZE, type);
        }
    }

    kr_put_le32(rec + KR_PI_DV_PORT_ID, kr_get_dv_port_id(ltl));
    char pg[KR_PI_PG_NAME_SIZE] = {};
    kr_get_pg_name(ltl, pg, sizeof pg);
    memcpy(rec + KR_PI_PG_NAME, pg, sizeof pg);
    return KR_DPA_STATUS_OK;
}

int kr_get_port_info_from_ifname(uint32_t, void *info)
{
    if (info == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *rec = static_cast<uint8_t *>(info);
    char wanted[KR_PI_DEVICE_NAME_SIZE];
    // The wanted name is copied out first because kr_get_port_info clears the same record for each
    // port it tries. On a match the record is complete for that port; when the walk ends without
    // one, it holds what the last tried port left there.
    memcpy(wanted, rec + KR_PI_DEVICE_NAME, sizeof wanted);
    wanted[sizeof wanted - 1] = 0;

    uint8_t next[4];
    for (uint32_t prev = 0xFFFFFFFF; kr_get_next_valid_port(prev, next) == KR_DPA_STATUS_OK;) {
        kr_ltl_t ltl = kr_get_le32(next);
        // The position moves on before the continue below; otherwise a port whose record fails
        // would be visited without end.
        prev = ltl;
        PT_TRACE("Checking ltl %d\n", ltl);
        if (kr_get_port_info(ltl, rec) != KR_DPA_STATUS_OK) continue;
        const char *name = reinterpret_cast<const char *>(rec + KR_PI_DEVICE_NAME);
        PT_TRACE("Checking ltl %d name \"%.*s\"\n", ltl, (int)KR_PI_DEVICE_NAME_SIZE, name);
        if (strncmp(name, wanted, KR_PI_DEVICE_NAME_SIZE) == 0) {
            PT_TRACE("Found matching ltl %d\n", ltl);
            return KR_DPA_STATUS_OK;
        }
    }
    return KR_DPA_STATUS_END;
}
