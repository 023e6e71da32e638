// The interface row of the configuration cache: nodes per LTL, the dispatch
// of per-port items to their rows, apply and switchover by port
// configuration records, the temporary clean-up of a replay and the seeding
// of uplink and port-channel nodes from the data path at insertion start.
#include "krintf_cache.h"

#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdov_internal.h"
#include "krdovinfo_api.h"
#include "krheap.h"
#include "krintf_log.h"
#include "krport_items.h"
#include "krvlan_overlap.h"

// The rows in the order of dispatch, apply and switch.
#define ROW(sub, mask, stem)                                                                                   \
    {sub, mask, kr_##stem##_update_cache, kr_##stem##_delete_cache, kr_##stem##_apply_cache,                  \
     kr_##stem##_switch_cache, kr_##stem##_temp_cleanup_cache}
// clang-format off
const kr_intf_cfg_row_t kr_intf_cfg_table[KR_INTF_CFG_ROWS] = {
    ROW(3, 7, port_mode),
    ROW(4, 2, port_mtu),
    ROW(5, 2, port_autoneg),
    ROW(6, 2, port_duplex),
    ROW(7, 2, port_speed),
    ROW(8, 7, port_state),
    ROW(9, 2, pc_ltl),
    ROW(10, 7, interface_vlan),
    ROW(11, 7, vlan_list),
    ROW(12, 7, pvlan_list),
    ROW(13, 1, ps_enable),
    ROW(14, 1, ps_learn),
    ROW(15, 1, ps_max_addr),
    ROW(16, 1, ps_age_time),
    ROW(17, 1, ps_age_type),
    ROW(18, 1, ps_sticky),
    ROW(19, 1, port_dhcps),
    ROW(20, 1, port_dai),
    ROW(21, 1, port_ipsg),
    ROW(22, 1, port_vlan_vxlan_map),
    ROW(23, 2, port_sgid),
    ROW(24, 9, port_pinned_sgid),
    // Served for virtual ports like the other per-port features, so that a
    // LISP setting re-sent during a replay is applied rather than dropped.
    ROW(35, 1, port_lisp),
    ROW(36, 1, port_iscsi_multipath_enable),
    ROW(37, 1, port_uufb_override),
    ROW(38, 1, port_l2lisp_enable),
    ROW(52, 1, port_l3vnservice_enable),
    ROW(50, 1, port_auto_smac_learning),
    ROW(51, 1, port_disable_loop_detect),
    ROW(57, 1, port_vns_org),
    ROW(58, 1, port_vns_svcbind),
    ROW(61, 1, port_sgt),
    ROW(64, 1, port_multi_mac_capable),
};
// clang-format on
#undef ROW

namespace {

constexpr uint32_t kOpGetPortVlanList = 595;
constexpr uint32_t kOpGetPortPvlanList = 533;
constexpr uint32_t kOpGetPortSubGrpId = 250;
constexpr uint32_t kOpGetPortPcLtl = 126;
constexpr uint32_t kOpGetPortNativeVlan = 42;
constexpr uint32_t kCopyOut = 1;
constexpr uint32_t kCountedInOut = 7;
// VLAN 100, for example, is bit 0x80 >> 4 = 0x08 of byte 4 + 12 = 16.
constexpr uint32_t kWireBitmapSize = 516;   // u32 512, then VLAN n at 0x80 >> (n % 8) of byte 4 + n / 8
constexpr uint32_t kVlanListSubType = 11, kPvlanListSubType = 12;
constexpr uint32_t kFirstUplink = 17, kLastUplink = 48, kFirstVeth = 49, kLastVeth = 560, kFirstPc = 561,
                   kLastPc = 568;

// A search and not an index, because sub types have gaps and are not in ascending order in the
// table (52 stands before 50). An unknown sub type gives null, which the caller must test.
const kr_intf_cfg_row_t *row_of(uint32_t sub_type)
{
    for (const kr_intf_cfg_row_t &row : kr_intf_cfg_table)
        if (row.sub_type == sub_type) return &row;
    return nullptr;
}

bmp4096_t *alloc_bmp(void)
{
    bmp4096_t *b = nullptr;
    return kr_alloc_bmp(KR_BMP4096_SIZE, &b) == 0 ? b : nullptr;
}

// Takes the address of the pointer so that it can null it; a second call on the same field then
// does nothing.
void free_bmp(bmp4096_t **b)
{
    if (*b == nullptr) return;
    kr_heap_free(kr_dov_info_heap, *b);
    *b = nullptr;
}

intf_cache *alloc_node(uint32_t ltl)
{
    auto *node = static_cast<intf_cache *>(
        kr_heap_alloc_internal(kr_dov_info_heap, sizeof(intf_cache), "kr_alloc_intf_cache_node", __LINE__));
    if (node == nullptr) return nullptr;
    // Zeroing must come before the init calls, which set up their own fields and would otherwise
    // be wiped. It also leaves the four list pointers null, which the code here reads as "no
    // bitmap allocated".
    memset(node, 0, sizeof *node);
    bmp4096_init(&node->processed);
    kr_port_sgid_cache_node_init(node);
    kr_port_pinned_sgid_cache_node_init(node);
    kr_port_psec_cache_node_init(node);
    kr_port_vlan_vxlan_map_cache_node_init(node);
    kr_port_vns_org_init_cache(node);
    kr_port_vns_svcbind_init_cache(node);
    node->ltl = ltl;
    return node;
}

int dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count = nullptr)
{
    // Without a registered data-path function the result is 2, a failure like any other: seeding
    // then sees empty lists and read_u32 returns its fallback.
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, count);
}

// Sends 'rec' for 'ltl' when a row changed it, and settles the node's
// reprogram flag: cleared once the data path took the record, kept (set) when
// it refused any of it. The rows have already made the record's values their
// cached ones, so a record refused in part would otherwise never be sent
// again: with the flag the next apply or switchover programs the whole port.
void send_if_changed(kr_port_config_t *rec, intf_cache *node, bool changed, const char *op, int *retval)
{
    uint32_t ltl = node->ltl;
    // Written before the test, so the record names its port whenever it is sent; the callers zero
    // the record for each LTL.
    kr_pcfg_put_u32(rec, KR_PCFG_LTL, ltl);
    if (!changed) {
        // The reprogram flag is left as it is here, because nothing was sent that could settle it.
        kr_cache_trace(kr_debug_print_krintf_cache, op, __LINE__, "Port Config for LTL %d has not changed\n", (int)ltl);
        return;
    }
    kr_debug_print_port_config(rec, ltl);
    int st = kr_send_port_config(rec, ltl);
    if (st != 0) {
        // The status is overwritten and never reset, so the caller's loop ends with the last
        // failure even if later ports succeed.
        INTF_WARN("DPAINTF_INTERNAL_WARN %s(%d): %s returned %d for LTL %d\n", op, __LINE__, "\"kr_set_port_config\"",
                  st, (int)ltl);
        *retval = st;
    }
    // Settled only after a real send.
    node->reprog = st != 0 ? 1 : 0;
}

// One list of the seeding: the data path's list of 'ltl' into the cached
// bitmap, which is freed when the data path's list is empty.
void seed_list(uint32_t ltl, uint32_t op, bmp4096_t **cached, const char *what, const char *label)
{
    uint8_t wire[kWireBitmapSize] = {};
    // The leading word holds the length of the bitmap alone, 516 - 4 = 512 bytes, while count
    // covers the whole buffer.
    kr_put_le32(wire, kWireBitmapSize - 4);
    uint32_t count = kWireBitmapSize;
    // Starts true and is cleared by a non-zero bitmap byte only when the call succeeded, so a
    // failed call takes the same path as an empty list. The scan starts at byte 4, since the
    // length word is never zero.
    bool empty = true;
    if (dpa(op, ltl, kCountedInOut, wire, 0, &count) == 0)
        for (uint32_t i = 4; i < kWireBitmapSize; i++) empty = empty && wire[i] == 0;
    if (empty) {
        INTF_DETAIL("%s: LTL %d :: %s List in DP Empty\n", "kr_intf_cache_modins_start", (int)ltl, what);
        free_bmp(cached);
        return;
    }
    // An existing bitmap is reused and overwritten below; one is allocated only for a port that
    // had no list. If that fails, the pointer stays null and the data path's list is not cached.
    if (*cached == nullptr) {
        INTF_DETAIL("%s: LTL %d :: %s List in Cache , allocating now\n", "kr_intf_cache_modins_start", (int)ltl, what);
        *cached = alloc_bmp();
        if (*cached == nullptr) {
            INTF_WARN("DPAINTF_INTERNAL_WARN Failed to allocate %s(C) bmp for LTL %d\n", what, (int)ltl);
            return;
        }
    }
    bmp4096_t dp;
    bmp4096_init(&dp);
    // The 512 bytes are taken over unchanged, which relies on bmp4096_t numbering its bits as the
    // wire format does.
    memcpy(dp.bits, wire + 4, sizeof dp.bits);
    kr_bmp_msg_print(label, &dp, KR_BMP4096_SIZE);
    bmp4096_copy(*cached, &dp);
}

// Reads one little-endian word for a port. The fallback is returned only when the call fails; a
// zero from the data path is returned as zero.
uint32_t read_u32(uint32_t op, uint32_t ltl, uint32_t fallback)
{
    uint8_t w[4] = {};
    if (dpa(op, ltl, kCopyOut, w, sizeof w) != 0) return fallback;
    return kr_get_le32(w);
}

}  // namespace

// Maps an LTL to the class bit that apply tests against a row's class_mask. The ranges do not
// overlap, so the order of the tests does not matter: 48 is an uplink, 49 a virtual port and 561 a
// port channel. An LTL outside them, such as 11, is logged and gets KR_INTF_CLASS_ALL.
uint8_t kr_intf_ltl_class(uint32_t ltl)
{
    if (ltl >= kFirstVeth && ltl <= kLastVeth) return KR_INTF_CLASS_VETH;
    if (ltl >= kFirstUplink && ltl <= kLastUplink) return KR_INTF_CLASS_UPLINK;
    if (ltl >= kFirstPc && ltl <= kLastPc) return KR_INTF_CLASS_PC;
    if (ltl == 10 || ltl == 12) return KR_INTF_CLASS_SPECIAL;
    INTF_WARN("DPAINTF_INTERNAL_WARN Unsupported LTL %d\n", (int)ltl);
    return KR_INTF_CLASS_ALL;
}

// ---- Nodes ---------------------------------------------------------------------------

void kr_cleanup_intf_cache_node(intf_cache *node)
{
    if (node == nullptr) return;
    free_bmp(&node->vlan_list.temp);
    free_bmp(&node->pvlan_list.temp);
    bmp4096_clear(&node->processed);
    node->flags = 0;
}

// Frees a node and nulls the caller's slot, so an empty slot means "no such port" in the loops
// below. An empty slot is accepted, which lets callers pass slots without testing them.
void kr_delete_intf_cache_node(intf_cache **slot)
{
    if (slot == nullptr || *slot == nullptr) return;
    intf_cache *node = *slot;
    // The rows' delete functions and the overlap clean-up take the node itself, so they must run
    // before it is freed.
    for (const kr_intf_cfg_row_t &row : kr_intf_cfg_table)
        if (row.del != nullptr) row.del(node);
    kr_cleanup_ltl_vlan_overlap_info(node);
    kr_delete_bmp(&node->vlan_list);
    kr_delete_bmp(&node->pvlan_list);
    kr_heap_free(kr_dov_info_heap, node);
    *slot = nullptr;
}

// Only marks the existing nodes; nothing is sent here. The mark takes effect at the next apply or
// switchover and is cleared by a successful send.
int kr_intf_cache_set_reprog(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        INTF_FAIL("Cache ARG NULL !!\n");
        return -1;
    }
    for (uint32_t ltl = 0; ltl < KR_INTF_CACHE_LTLS; ltl++) {
        if (cache->intf[ltl] == nullptr) continue;
        INTF_TRACE("Reprog for LTL %d\n", (int)ltl);
        cache->intf[ltl]->reprog = 1;
    }
    return 0;
}

int kr_delete_intf_cache_config(uint32_t ltl, const uint8_t *mac)
{
    if (ltl > KR_INTF_CACHE_MAX_LTL) {
        INTF_FAIL("%s(%d) : Invalid Interface RID : %d\n", __func__, __LINE__, (int)ltl);
        return -1;
    }
    // A null MAC or an unknown supervisor is not an error: nothing is deleted and the result is 0.
    // Only an LTL out of range gives -1.
    dov_info *info = mac != nullptr ? kr_dov_info_lookup(mac) : nullptr;
    if (info != nullptr) kr_delete_intf_cache_node(&info->cache.intf[ltl]);
    return 0;
}

void kr_delete_intf_cache_config_inactive(uint32_t ltl)
{
    if (ltl > KR_INTF_CACHE_MAX_LTL) {
        INTF_FAIL("%s(%d) : Invalid Interface RID : %d\n", __func__, __LINE__, (int)ltl);
        return;
    }
    // Key 0 both starts the walk and ends it, so it cannot stand for a supervisor. Deleting cache
    // nodes does not change dov_list, so the walk can go on from the same key.
    for (uint32_t key = kr_int32_list_find_next(&dov_list, 0); key != 0; key = kr_int32_list_find_next(&dov_list, key)) {
        dov_info *info = kr_dov_info_by_key(key);
        if (info == nullptr) continue;
        // Supervisors in other states keep their node for this LTL.
        if (info->state == KR_DOV_STATE_UNREACHABLE || info->state == KR_DOV_STATE_NODEID_RSP)
            kr_delete_intf_cache_node(&info->cache.intf[ltl]);
    }
}

// Takes the given VLANs out of the VLAN and private VLAN lists of each port, in either the
// temporary or the cached copies. Lists that were not allocated are skipped.
void kr_intf_cache_remove_bad_vlans(kr_dov_cache_t *cache, const bmp4096_t *vlans, uint32_t to_temporary)
{
    if (cache == nullptr || vlans == nullptr) return;
    for (intf_cache *node : cache->intf) {
        if (node == nullptr) continue;
        if (to_temporary != 0) {
            if (node->vlan_list.temp != nullptr) {
                bmp4096_subtract(node->vlan_list.temp, vlans);
                // The processed bit is numbered by the item's sub type, 11 for the VLAN list and
                // 12 for the private VLAN list, as in the configuration table.
                bmp4096_set_bit(&node->processed, kVlanListSubType);
            }
            if (node->pvlan_list.temp != nullptr) {
                bmp4096_subtract(node->pvlan_list.temp, vlans);
                bmp4096_set_bit(&node->processed, kPvlanListSubType);
            }
            // Without this flag, apply would destroy the port and a committing clean-up would
            // delete its node.
            node->flags |= KR_INTF_NODE_TOUCHED;
        } else {
            if (node->vlan_list.cached != nullptr) bmp4096_subtract(node->vlan_list.cached, vlans);
            if (node->pvlan_list.cached != nullptr) bmp4096_subtract(node->pvlan_list.cached, vlans);
        }
    }
}

// ---- The row's five operations -----------------------------------------------------------------

int kr_intf_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    if (cache == nullptr || item == nullptr || item->value == nullptr) {
        INTF_ARG("%s:Invalid input argument\n", __func__);
        return 1;
    }
    uint32_t ltl = item->ltl_or_vlan;
    // The LTL comes from the item and indexes the array below, so the range test must come first.
    if (ltl > KR_INTF_CACHE_MAX_LTL) {
        INTF_FAIL("%s(%d) : Invalid Interface RID : %d\n", __func__, __LINE__, (int)ltl);
        return 1;
    }
    // A port's node is created by the first item that arrives for it; later items find it in
    // place.
    if (cache->intf[ltl] == nullptr) {
        cache->intf[ltl] = alloc_node(ltl);
        if (cache->intf[ltl] == nullptr) {
            INTF_FAIL("Could not allocate an interface cache node for LTL : %d\n", (int)ltl);
            return KR_CACHE_REFUSED;
        }
        INTF_TRACE("Successfully allocated an intf cache node for ltl %d\n", (int)ltl);
    }
    const kr_intf_cfg_row_t *row = row_of(item->sub_type);
    if (row == nullptr) {
        INTF_FAIL("Could not get index into interface cfg table for cfg_sub_type = %d\n", (int)item->sub_type);
        return 1;
    }
    if (row->update == nullptr) return 1;
    return row->update(cache->intf[ltl], item);
}

int kr_intf_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    // The loop variable is a reference to the slot, so the deletion nulls the array entry and not
    // a copy.
    for (intf_cache *&slot : cache->intf) kr_delete_intf_cache_node(&slot);
    return 0;
}

// Ends a replay for the ports. Ports that were not touched are removed from the data path and the
// cache; for the others the rows fill one record, which is sent once if at least one row reports a
// change. A failing port does not stop the loop, and the result is the last failure seen.
int kr_intf_apply_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        INTF_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    int retval = 0;
    kr_port_config_t rec;
    for (uint32_t ltl = 0; ltl < KR_INTF_CACHE_LTLS; ltl++) {
        // Called for each LTL, empty slots included, so the check keeps its pace however many
        // ports take long to program.
        kr_dov_cache_heartbeat_check();
        intf_cache *node = cache->intf[ltl];
        if (node == nullptr) continue;
        if ((node->flags & KR_INTF_NODE_TOUCHED) == 0) {
            INTF_TRACE("LTL %d in cache not processed. Destroying port\n", (int)ltl);
            kr_cleanup_port_config(ltl);
            kr_delete_intf_cache_node(&cache->intf[ltl]);
            continue;
        }
        // One record serves the whole loop; without zeroing it, a port would inherit the fields of
        // the one before.
        kr_pcfg_zero(&rec);
        uint8_t cls = kr_intf_ltl_class(ltl);
        bool changed = false;
        int rc = 0;
        for (const kr_intf_cfg_row_t &row : kr_intf_cfg_table) {
            // Rows that do not apply to the port's class are passed over before they can write to
            // the record.
            if (row.apply == nullptr || (row.class_mask & cls) == 0) continue;
            // Reset for each row, so that a change reported by one row is not counted for the
            // next; changed gathers them for the port.
            uint8_t pushed = 0;
            rc = row.apply(node, &rec, &pushed);
            if (rc != 0) {
                INTF_WARN("DPAINTF_INTERNAL_WARN %s(%d): %s returned %d for LTL %d\n", __func__, __LINE__,
                          "\"kr_prepare_port_config\"", rc, (int)ltl);
                break;
            }
            changed = changed || pushed != 0;
        }
        if (rc != 0) {
            retval = rc;
            kr_cleanup_intf_cache_node(node);
            continue;
        }
        send_if_changed(&rec, node, changed, __func__, &retval);
        // Comes after the send, when the temporary lists are no longer needed. It leaves the
        // reprogram flag that send_if_changed has just settled.
        kr_cleanup_intf_cache_node(node);
    }
    if (retval != 0) INTF_ARG("%s:retval = %d during cache application\n", __func__, retval);
    return retval;
}

// Programs the ports from the old supervisor's cached values to the new one's. A port known only
// to the old cache is removed from the data path, and its node there is kept. Unlike apply, this
// loop makes no test of the port class.
int kr_intf_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    if (from == nullptr || to == nullptr) {
        INTF_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    int retval = 0;
    kr_port_config_t rec;
    for (uint32_t ltl = 0; ltl < KR_INTF_CACHE_LTLS; ltl++) {
        kr_dov_cache_heartbeat_check();
        intf_cache *old_node = from->intf[ltl];
        intf_cache *new_node = to->intf[ltl];
        if (old_node == nullptr && new_node == nullptr) continue;
        if (new_node == nullptr) {
            kr_cleanup_port_config(ltl);
            continue;
        }
        // With no old node there is nothing to compare with, so the port is marked to be
        // programmed whole; the rows then receive a null old node.
        if (old_node == nullptr) {
            INTF_FAIL("Interface cache existence for LTL %d inconsistentwhile switching caches. Reprogram using TO_ "
                      "Cache. \n",
                      (int)ltl);
            new_node->reprog = 1;
        } else if (old_node->reprog != 0) {
            // The old owner's copy is not what the data path holds (its last
            // record was refused): the new owner's values go whole.
            new_node->reprog = 1;
        }
        kr_pcfg_zero(&rec);
        bool changed = false;
        int rc = 0;
        for (const kr_intf_cfg_row_t &row : kr_intf_cfg_table) {
            if (row.sw == nullptr) continue;
            uint8_t pushed = 0;
            rc = row.sw(old_node, new_node, &rec, &pushed);
            if (rc != 0) {
                INTF_WARN("DPAINTF_INTERNAL_WARN %s(%d): %s returned %d for LTL %d\n", __func__, __LINE__,
                          "\"kr_prepare_switchover_port_config\"", rc, (int)ltl);
                break;
            }
            changed = changed || pushed != 0;
        }
        if (rc != 0) {
            retval = rc;
            continue;
        }
        // The new node is passed because it owns the values just sent, so the outcome is recorded
        // in its reprogram flag.
        send_if_changed(&rec, new_node, changed, __func__, &retval);
    }
    if (retval != 0) INTF_ARG("%s:retval = %d during cache switchover\n", __func__, retval);
    return retval;
}

// Ends a replay without programming the data path. A non-zero update commits it: nodes that were
// not touched are deleted and the rows are told to update. Zero keeps the nodes, tells the rows
// not to update and drops the overlap information.
int kr_intf_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t update)
{
    if (cache == nullptr) return -1;
    for (intf_cache *&slot : cache->intf) {
        if (slot == nullptr) continue;
        if (update != 0 && (slot->flags & KR_INTF_NODE_TOUCHED) == 0) {
            kr_delete_intf_cache_node(&slot);
            continue;
        }
        for (const kr_intf_cfg_row_t &row : kr_intf_cfg_table)
            if (row.temp_cleanup != nullptr) row.temp_cleanup(slot, update != 0 ? 1 : 0);
        if (update == 0) kr_cleanup_ltl_vlan_overlap_info(slot);
        // Cleared last, since the commit test above depends on the touched flag, and so that a
        // later replay starts with no port marked.
        slot->flags = 0;
    }
    return 0;
}

// ---- Seeding at insertion start ---------------------------------------------------------------

int kr_intf_cache_modins_start(kr_dov_cache_t *cache)
{
    if (cache == nullptr) return -1;
    for (uint32_t ltl = kFirstUplink; ltl <= kLastPc; ltl++) {
        // Jumps over the virtual ports: the loop runs 17 to 48, turns 49 into 561 and goes on to
        // 568.
        if (ltl == kFirstVeth) ltl = kFirstPc;
        intf_cache *node = cache->intf[ltl];
        if (node == nullptr) continue;
        seed_list(ltl, kOpGetPortVlanList, &node->vlan_list.cached, "VLAN", "DP VLAN List :: Copy to cache");
        seed_list(ltl, kOpGetPortPvlanList, &node->pvlan_list.cached, "PVLAN", "DP PVLAN List :: Copy to cache");
        // When a read fails, the field gets a neutral value instead of keeping its old one:
        // KR_SGID_NONE here, 0 for the port-channel LTL and 1 for the native VLAN.
        node->sgid = (int32_t)read_u32(kOpGetPortSubGrpId, ltl, KR_SGID_NONE);
        INTF_DETAIL("%s: LTL(%d) :: SGID = %d\n", __func__, (int)ltl, (int)node->sgid);
        node->pc_ltl = (uint16_t)read_u32(kOpGetPortPcLtl, ltl, 0);
        INTF_DETAIL("%s: LTL(%d) :: PCLLTL = %d\n", __func__, (int)ltl, (int)node->pc_ltl);
        node->native_vlan = (uint16_t)read_u32(kOpGetPortNativeVlan, ltl, 1);
        INTF_DETAIL("%s: LTL(%d) :: Native VLAN = %d\n", __func__, (int)ltl, (int)node->native_vlan);
    }
    return 0;
}
