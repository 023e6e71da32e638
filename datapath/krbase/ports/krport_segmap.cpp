// VLAN-to-segment mapping per port and the port's own software bridge domain.
#include "krport_segmap.h"

#include <cstdio>
#include <cstring>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krheap.h"
#include "krl2table.h"
#include "krlog.h"
#include "krpc_pinning.h"
#include "krport_macmove.h"
#include "krportvlan_util.h"
#include "krsched.h"

#define SM_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define SM_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define SM_INFO(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_INFO, __VA_ARGS__)
#define SM_DEBUG(...) KR_LOG(kr_debug_print_krporttable, 0x01, __VA_ARGS__)

namespace {

constexpr uint32_t kVxlanHeadroom = 66;

bool mac_zero(const uint8_t *mac)
{
    static const uint8_t zero[6] = {};
    return mac == nullptr || memcmp(mac, zero, 6) == 0;
}

// The hardware domain of software domain 'swbd', 0 when it does not resolve.
uint32_t resolve(uint32_t swbd) { return swbd != 0 ? kr_swbd_to_hwbd(swbd) & 0xFFFF : 0; }

// The record of a live segment domain, else null.
const kr_bd_t *segment_bd(uint32_t hwbd)
{
    if (hwbd >= KR_MAX_HWBDS) return nullptr;
    const kr_bd_t *bd = &kr_bd_table[hwbd];
    return kr_bd_is_live(bd) && bd->bd_type == KR_BD_TYPE_SEGMENT ? bd : nullptr;
}

// The VLAN map as the MAC-move tick reads it, against its unpublishing by a
// destruction (see kr_port_mac_move_wait_ticks).
const uint32_t *d2b_map(const kr_port_entry_t *e)
{
    return std::atomic_ref<uint32_t *>(const_cast<uint32_t *&>(e->d2b_table)).load();
}

uint32_t d2b_get(const kr_port_entry_t *e, uint32_t vlan)
{
    const uint32_t *map = d2b_map(e);
    return map != nullptr ? kr_word_get(map[vlan]) : 0;
}

void d2b_set(kr_port_entry_t *e, uint32_t vlan, uint32_t swbd) { kr_word_set(e->d2b_table[vlan], swbd); }

void dotted(uint32_t addr, char out[16])
{
    snprintf(out, 16, "%u.%u.%u.%u", addr >> 24, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF, addr & 0xFF);
}

uint32_t add_bd_port(uint32_t hwbd, uint32_t ltl)
{
    uint8_t b[4];
    kr_put_le32(b, ltl);
    return kr_add_bd_port(hwbd, b);
}

uint32_t remove_bd_port(uint32_t hwbd, uint32_t ltl)
{
    uint8_t b[4];
    kr_put_le32(b, ltl);
    return kr_remove_bd_port(hwbd, b);
}

// The port joins the domain of 'swbd' for 'vlan': its address learned and
// announced there, its membership, the segment's group.
void join_mapped_domain(kr_port_entry_t *e, uint32_t swbd, uint32_t vlan)
{
    uint32_t hwbd = resolve(swbd);
    if (hwbd != 0 && e->multi_mac_capable == 0) {
        SM_TRACE("%s: Sending mac_learn, for ltl %d vlan %d", __func__, e->ltl, vlan);
        kr_port_mac_move_and_learn_for_single_mapped_bd(e->ltl, e->mac, hwbd, vlan, 1);
        SM_TRACE("dpa_kr_add_bd_port(%d, %d)", hwbd, e->ltl);
        add_bd_port(hwbd, e->ltl);
    } else {
        SM_TRACE("%s: Mapping received for un-created swbd  or applied on a multi-mac port.  not sending mac_learn, "
                 "for ltl %d vlan %d",
                 __func__, e->ltl, vlan);
    }
    const kr_bd_t *bd = segment_bd(hwbd);
    if (bd == nullptr) {
        SM_TRACE("%s: Force mcast join on invalid BD", __func__);
        return;
    }
    if (bd->segment_feature != 0) return;
    kr_segbd_join_mcast_group(bd->group_ip);
    char text[16];
    dotted(bd->group_ip, text);
    SM_TRACE("%s: Joined Mcast Group %s on BD %d", __func__, text, hwbd);
}

// The port leaves the domain of 'swbd': its address, with 'membership' its
// membership too, and the segment's group when nothing else uses it.
void leave_mapped_domain(kr_port_entry_t *e, uint32_t swbd, uint32_t vlan, bool membership)
{
    uint32_t hwbd = resolve(swbd);
    if (hwbd != 0 && e->multi_mac_capable == 0) {
        SM_TRACE("%s: Sending mac_unlearn, for ltl %d vlan %d", __func__, e->ltl, vlan);
        kr_port_mac_unlearn_for_mapped_bd(e->ltl, e->mac, hwbd);
        if (membership) {
            SM_TRACE("removing ltl %d from HWBD %d", e->ltl, hwbd);
            remove_bd_port(hwbd, e->ltl);
        }
    }
    if (const kr_bd_t *bd = segment_bd(hwbd)) kr_segbd_leave_mcast_group(hwbd, bd->group_ip, 1);
}

// Both tables of the port, allocated when missing. 0, or 1 when memory ran out
// (the array then freed again).
int ensure_tables(kr_port_entry_t *e)
{
    if (e->d2b_table == nullptr) {
        SM_TRACE("%s: Mapping create first time for port %d", "kr_set_port_vlan_vxlan_mapping", e->ltl);
        uint32_t *d2b = static_cast<uint32_t *>(kr_heap_alloc(kr_datapath_heap, KR_SEGMAP_D2B_BYTES));
        if (d2b == nullptr) {
            SM_ERR("PORTTABLE_NO_MEM %s: Error in alloc from heap", "kr_set_port_vlan_vxlan_mapping");
            return KR_DPA_STATUS_FAIL;
        }
        memset(d2b, 0, KR_SEGMAP_D2B_BYTES);
        // Published once zeroed: the packet path reads it without a lock.
        std::atomic_ref<uint32_t *>(e->d2b_table).store(d2b, std::memory_order_release);
        SM_TRACE("%s: entry->d2b_table for ltl %d is %p", "kr_set_port_vlan_vxlan_mapping", e->ltl,
                 static_cast<void *>(d2b));
    } else {
        SM_TRACE("%s: entry->d2b_table for ltl %d is non-null %p", "kr_set_port_vlan_vxlan_mapping", e->ltl,
                 static_cast<void *>(e->d2b_table));
    }
    if (e->b2d_table == nullptr) {
        kr_int32hash_tbl_t *b2d =
            kr_int32hash_tbl_create(kr_datapath_heap, KR_SEGMAP_B2D_BUCKETS, nullptr, 4, nullptr);
        if (b2d == nullptr) {
            SM_DEBUG("%s: Error in alloc from datapath heap", "kr_set_port_vlan_vxlan_mapping");
            // Nothing maps through an array without its reverse table.
            if (e->vlan_vxlan_flag == 0) {
                uint32_t *d2b = e->d2b_table;
                std::atomic_ref<uint32_t *>(e->d2b_table).store(nullptr, std::memory_order_release);
                kr_heap_free(kr_datapath_heap, d2b);
            }
            return KR_DPA_STATUS_FAIL;
        }
        std::atomic_ref<kr_int32hash_tbl_t *>(e->b2d_table).store(b2d, std::memory_order_release);
        SM_TRACE("Allocated memory for b2d hashtable");
    }
    return KR_DPA_STATUS_OK;
}

}  // namespace

// ---- The reverse table -----------------------------------------------------------------------------------

uint32_t kr_port_vlan_vxlan_mapping_node_lookup(kr_int32hash_tbl_t *table, uint32_t swbd)
{
    if (table == nullptr) {
        SM_DEBUG("%s:Hash table is null! returning.", __func__);
        return 0;
    }
    uint32_t vlan = 0;
    if (kr_int32hash_tbl_read(table, swbd, &vlan) != 0) {
        SM_TRACE("%s:Did not find a match for swbd %d", __func__, swbd);
        return 0;
    }
    return vlan;
}

int kr_port_vxlan_vlan_mapping_entry_insert(kr_int32hash_tbl_t *table, uint32_t vlan, uint32_t swbd)
{
    if (table == nullptr) return -1;
    return kr_int32hash_tbl_add(table, swbd, &vlan);
}

int kr_port_vxlan_vlan_mapping_entry_remove(kr_int32hash_tbl_t *table, uint32_t swbd)
{
    if (table == nullptr) return -1;
    return kr_int32hash_tbl_remove(table, swbd);
}

// ---- Learning in the mapped domains --------------------------------------------------------------------------

void kr_port_mac_move_and_learn_for_single_mapped_bd(uint32_t ltl, const uint8_t *mac, uint32_t hwbd, uint32_t vlan,
                                                     uint32_t start)
{
    if (mac_zero(mac)) return;
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS)) return;
    uint32_t held = 0;
    if (!kr_bd_ft_lock(hwbd, &held)) return;
    SM_TRACE("%s: VNIC Static learn HWBD:%d VLAN:%d LTL:%d MAC: %02x:%02x:%02x:%02x:%02x:%02x", __func__, hwbd, vlan,
             ltl, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (bridge_rtupdate(&ft, mac, 0, 1, ltl, nullptr, 1, (uint16_t)hwbd) == 1)
        SM_ERR("PORTTABLE_MACLEARN_FAILED %s: Cannot Learn MAC from FRP update ", __func__);
    kr_bd_ft_unlock(hwbd, &held);
    dravik_send_mac_move_ltl(ltl, mac, vlan, 1);
    if (start != 0) kr_port_mac_move_start(ltl, 0);
}

void kr_port_mac_move_and_learn_for_mapped_bds_add_port(uint32_t ltl, uint32_t start_series)
{
    ltl &= KR_LTL_MASK;
    if (!kr_ltl_is_virt(ltl)) {
        SM_TRACE("%s: Attempted mac_move  on non-virtual ltl %d", __func__, ltl);
        return;
    }
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr || e->automac_learning_disable != 0) return;
    if (kr_sched_ctl(kr_sched_control.word8) == 0 || e->vlan_vxlan_flag == 0 || d2b_map(e) == nullptr) return;
    for (uint32_t vlan = 0; vlan < KR_SEGMAP_VLANS; vlan++) {
        uint32_t swbd = d2b_get(e, vlan);
        if (swbd == 0) continue;
        uint32_t hwbd = resolve(swbd);
        if (hwbd == 0) {
            SM_ERR("PORTTABLE_INTERNAL_ERR %s: Invalid BD. Dropping  mac_learn, for ltl %d swbd %d", __func__, ltl,
                   swbd);
            continue;
        }
        kr_port_mac_move_and_learn_for_single_mapped_bd(ltl, e->mac, hwbd, vlan, 0);
        SM_TRACE("dpa_kr_add_bd_port(%d, %d)", hwbd, ltl);
        add_bd_port(hwbd, ltl);
    }
    if (start_series != 0) {
        SM_TRACE("%s: Retry flag set. kr_port_mac_move_start for %d", __func__, ltl);
        kr_port_mac_move_start(ltl, 0);
    }
}

void kr_port_mac_unlearn_for_mapped_bd(uint32_t ltl, const uint8_t *mac, uint32_t hwbd)
{
    ltl &= KR_LTL_MASK;
    if (mac_zero(mac)) {
        SM_TRACE("Dropping mac_unlearn, mac for ltl %d not valid", ltl);
        return;
    }
    if (!kr_ltl_is_virt(ltl)) {
        SM_TRACE("Attempted mac_unlearn on non-virtual ltl %d", ltl);
        return;
    }
    if (kr_sched_ctl(kr_sched_control.word8) == 0) {
        kr_port_mac_move_cancel(ltl);
        return;
    }
    if (kr_get_valid_port_entry(ltl) == nullptr) {
        SM_TRACE("Dropping mac_unlearn, port_entry for ltl %d not valid", ltl);
        return;
    }
    uint32_t held = 0;
    if (hwbd >= KR_MAX_HWBDS || !kr_bd_ft_lock(hwbd, &held)) {
        SM_TRACE("Dropping mac_unlearn, hwbd %d can't lock", hwbd);
        return;
    }
    SM_TRACE("VNIC Static clear HWBD:%d LTL:%d MAC: %02x:%02x:%02x:%02x:%02x:%02x", hwbd, ltl, mac[0], mac[1], mac[2],
             mac[3], mac[4], mac[5]);
    if (kr_l2_unlearn_port_addr((uint16_t)hwbd, mac) == 1) SM_TRACE("Cannot clear MAC from L2 table");
    kr_bd_ft_unlock(hwbd, &held);
    kr_port_mac_move_cancel(ltl);
}

void kr_port_mac_unlearn_for_all_mapped_bds_remove_port(uint32_t ltl)
{
    ltl &= KR_LTL_MASK;
    if (!kr_ltl_is_virt(ltl)) {
        SM_TRACE("%s: Attempted mac_unlearn  on non-virtual ltl %d", __func__, ltl);
        return;
    }
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr || e->automac_learning_disable != 0) return;
    SM_TRACE("%s: Attempted mac_unlearn  on virtual ltl %d", __func__, ltl);
    if (kr_sched_ctl(kr_sched_control.word8) == 0 || e->vlan_vxlan_flag == 0 || e->d2b_table == nullptr) return;
    for (uint32_t vlan = 0; vlan < KR_SEGMAP_VLANS; vlan++) {
        uint32_t swbd = d2b_get(e, vlan);
        if (swbd == 0) continue;
        uint32_t hwbd = resolve(swbd);
        if (hwbd == 0) {
            SM_ERR("PORTTABLE_INTERNAL_ERR %s: Invalid BD. Dropping mac_learn, for ltl %d bd %d", __func__, ltl, swbd);
            continue;
        }
        SM_TRACE("%s: Attempted mac_unlearn  on virtual ltl %d swbd %d ", __func__, ltl, swbd);
        kr_port_mac_unlearn_for_mapped_bd(ltl, e->mac, hwbd);
        SM_TRACE("removing ltl %d from HWBD %d", ltl, hwbd);
        remove_bd_port(hwbd, ltl);
    }
}

// ---- Lists, whole maps and queries -------------------------------------------------------------------------------

int kr_set_port_vlan_vxlan_mapping_tables(kr_port_entry_t *e, const uint8_t *req)
{
    uint32_t n = kr_get_le32(req + KR_SEGMAP_REQ_NUM_ENTRIES_OFF);
    const bool add = req[KR_SEGMAP_REQ_ACTION_OFF] != 0;
    int rc = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *ent = req + KR_SEGMAP_REQ_ENTRIES_OFF + KR_SEGMAP_REQ_ENTRY_SIZE * i;
        uint32_t swbd = kr_get_le32(ent), vlan = kr_get_le32(ent + 4);
        uint32_t old = d2b_get(e, vlan);
        if (add) {
            // The count is the number of mapped VLANs; a VLAN maps to one domain.
            if (old == 0) {
                kr_word_set(e->vlan_vxlan_flag, e->vlan_vxlan_flag + 1);
            } else if (old != swbd) {
                kr_port_vxlan_vlan_mapping_entry_remove(e->b2d_table, old);
                leave_mapped_domain(e, old, vlan, false);
            }
            d2b_set(e, vlan, swbd);
            rc = kr_port_vxlan_vlan_mapping_entry_insert(e->b2d_table, vlan, swbd);
            SM_TRACE("%s: Add entry (sw_bd = %d <--> vlan = %d) into Mapping table.", __func__, swbd, vlan);
            join_mapped_domain(e, swbd, vlan);
            continue;
        }
        // A pair the port does not hold is not deleted: the port's other
        // mappings and memberships stay as they are.
        if (e->d2b_table == nullptr || old != swbd || swbd == 0) {
            SM_TRACE("%s: No mapping (sw_bd = %d <--> vlan = %d) to delete on ltl %d", __func__, swbd, vlan, e->ltl);
            continue;
        }
        kr_word_set(e->vlan_vxlan_flag, e->vlan_vxlan_flag - 1);
        d2b_set(e, vlan, 0);
        rc = kr_port_vxlan_vlan_mapping_entry_remove(e->b2d_table, swbd);
        leave_mapped_domain(e, swbd, vlan, true);
    }
    return rc;
}

int kr_set_port_vlan_vxlan_mapping(uint32_t, const void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr) {
        SM_DEBUG("%s: Null pointer(s) passed", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    const uint8_t *req = static_cast<const uint8_t *>(buf);
    uint64_t len = *count;
    uint64_t n = len >= KR_SEGMAP_REQ_HDR_SIZE ? kr_get_le32(req + KR_SEGMAP_REQ_NUM_ENTRIES_OFF) : 0;
    if (len < KR_SEGMAP_REQ_HDR_SIZE || len != KR_SEGMAP_REQ_HDR_SIZE + KR_SEGMAP_REQ_ENTRY_SIZE * n) {
        SM_DEBUG("%s: Insufficient size of struct ptr passed", __func__);
        return KR_DPA_STATUS_FAIL;
    }
    uint32_t k = kr_get_le32(req + KR_SEGMAP_REQ_NUM_PORTS_OFF);
    const bool add = req[KR_SEGMAP_REQ_ACTION_OFF] != 0;
    SM_TRACE("%s: Received: Action <%d> num_entries <%d> num_idx <%d>", __func__, add ? 1 : 0, (int)n, k);
    // Outside the request's format: refused before anything changes.
    if (k > KR_SEGMAP_REQ_MAX_PORTS) {
        SM_ERR("PORTTABLE_INV_ARGS %s: %u ports listed, at most %u", __func__, k, KR_SEGMAP_REQ_MAX_PORTS);
        return KR_DPA_STATUS_BAD_ARG;
    }
    for (uint64_t i = 0; i < n; i++) {
        uint32_t vlan = kr_get_le32(req + KR_SEGMAP_REQ_ENTRIES_OFF + KR_SEGMAP_REQ_ENTRY_SIZE * i + 4);
        if (vlan >= KR_SEGMAP_VLANS) {
            SM_ERR("PORTTABLE_INV_ARGS %s: VLAN %u outside the map", __func__, vlan);
            return KR_DPA_STATUS_BAD_ARG;
        }
    }
    for (uint32_t i = 0; i < k; i++) {
        uint32_t ltl = kr_get_le32(req + KR_SEGMAP_REQ_PORTS_OFF + 4 * i);
        SM_TRACE("%s: Received: ifindex <%d>", __func__, ltl);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr) {
            SM_INFO("%s: No Port Entry Found for LTL", __func__);
            continue;
        }
        if (!kr_ltl_is_virt(ltl)) {
            SM_INFO("%s: This is not a virtual port.. skip the config", __func__);
            continue;
        }
        if (add) {
            if (ensure_tables(e) != KR_DPA_STATUS_OK) return KR_DPA_STATUS_FAIL;
        } else {
            SM_TRACE("Mapping delete config received");
        }
        kr_set_port_vlan_vxlan_mapping_tables(e, req);
        SM_TRACE("Total Mappings %d", e->vlan_vxlan_flag);
    }
    return KR_DPA_STATUS_OK;
}

int kr_set_port_vlan_vxlan_map(uint32_t ltl, const uint8_t *map)
{
    if (map == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        SM_INFO("%s: No Port Entry Found for LTL", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (!kr_ltl_is_virt(ltl)) {
        SM_INFO("%s: This is not a virtual port.. skip the config", __func__);
        return KR_DPA_STATUS_OK;
    }
    uint32_t mapped = 0;
    for (uint32_t vlan = 0; vlan < KR_SEGMAP_VLANS; vlan++)
        if (kr_get_le16(map + 2 * vlan) != 0) mapped++;
    if (mapped != 0 && ensure_tables(e) != KR_DPA_STATUS_OK) return KR_DPA_STATUS_FAIL;
    if (e->d2b_table == nullptr || e->b2d_table == nullptr) return KR_DPA_STATUS_OK;
    for (uint32_t vlan = 0; vlan < KR_SEGMAP_VLANS; vlan++) {
        uint32_t now = kr_get_le16(map + 2 * vlan), old = d2b_get(e, vlan);
        if (now == old) continue;
        if (old != 0) {
            kr_port_vxlan_vlan_mapping_entry_remove(e->b2d_table, old);
            leave_mapped_domain(e, old, vlan, false);
        }
        d2b_set(e, vlan, now);
        if (now != 0) {
            kr_port_vxlan_vlan_mapping_entry_insert(e->b2d_table, vlan, now);
            join_mapped_domain(e, now, vlan);
        }
    }
    kr_word_set(e->vlan_vxlan_flag, mapped);
    return KR_DPA_STATUS_OK;
}

int kr_get_vlan_vxlan_mapping(uint32_t ltl, void *vlan_buf, void *reply)
{
    if (vlan_buf == nullptr || reply == nullptr || ltl > KR_MAX_LTL) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t vlan = kr_get_le32(static_cast<const uint8_t *>(vlan_buf));
    uint32_t swbd = vlan < KR_SEGMAP_VLANS ? d2b_get(e, vlan) : 0;
    if (swbd == 0) {
        SM_TRACE("no mapping present for vlan %d.", vlan);
        return KR_DPA_STATUS_BAD_ARG;
    }
    uint32_t hwbd = resolve(swbd);
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS) || !kr_bd_is_live(&kr_bd_table[hwbd])) {
        SM_TRACE("no valid bd pointer.");
        return KR_DPA_STATUS_NO_ENTRY;
    }
    const kr_bd_t *bd = &kr_bd_table[hwbd];
    uint8_t *out = static_cast<uint8_t *>(reply);
    kr_put_le32(out + KR_BDI_SEGMENT_ID, bd->segment_id);
    size_t n = strnlen(bd->name, KR_BD_NAME_SIZE - 2);   // at most 127 characters
    memcpy(out + KR_BDI_NAME, bd->name, n);
    out[KR_BDI_NAME + n] = 0;
    out[KR_SEGMAP_REPLY_ZERO_OFF] = 0;
    return KR_DPA_STATUS_OK;
}

int kr_set_port_sw_bd(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    ltl &= KR_LTL_MASK;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint32_t swbd = kr_get_le32(static_cast<const uint8_t *>(buf));
    SM_TRACE("%s: ltl %d sw_bd %d", __func__, ltl, swbd);
    uint32_t hwbd = resolve(swbd);
    if (hwbd == 0) {
        SM_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get HWBD for SWBD %d", __func__, swbd);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    if (hwbd >= KR_MAX_HWBDS || !kr_bd_is_live(&kr_bd_table[hwbd])) {
        SM_ERR("PORTTABLE_INTERNAL_ERR %s: BD pointer is NULL for HWBD %d", __func__, hwbd);
        return KR_DPA_STATUS_FAIL;
    }
    const kr_bd_t *bd = &kr_bd_table[hwbd];
    if (kr_word_get(e->pinned_sub_grp_id) != KR_NO_SUB_GROUP)
        kr_update_pinned_sub_group_id(e, KR_NO_SUB_GROUP, 1);
    if (e->sw_bd != swbd) kr_port_mac_unlearn(ltl, e->mac, e->sw_bd);
    e->sw_bd = swbd;
    e->hw_bd = hwbd;
    kr_word_set(e->seg_id, bd->segment_id);
    e->encap_mode = bd->encap_mode;
    e->vff_mode = bd->vff_mode;
    SM_TRACE("%s: Set headroom for ltl %d", __func__, ltl);
    kr_platform_set_headroom_on_veth(e->platform_device, kVxlanHeadroom);
    uint16_t vlan = kr_word_get(bd->vlan);
    kr_word_set(e->native_vlan, vlan);
    e->cp_info.native_vlan = vlan;
    SM_TRACE("%s: ltl %d sw_bd %d hw_bd %d seg_id %d vlan %d", __func__, ltl, swbd, hwbd, e->seg_id, vlan);
    return KR_DPA_STATUS_OK;
}
