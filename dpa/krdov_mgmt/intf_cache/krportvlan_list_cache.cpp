// The VLAN list (sub type 11) and the private-VLAN list (sub type 12) of a
// port in the interface cache: bitmaps changed by set and clear operations,
// the temporary one collecting what a replaying supervisor re-sends. Apply
// and switch write the whole list into the port's record when it changed or
// when an earlier row of the same record (mode, native VLAN, and for the
// private-VLAN list the VLAN list) was programmed.
#include <cstring>

#include "krheap.h"
#include "krlog.h"
#include "krport_cfg_rec.h"
#include "krport_item.h"
#include "krportvlan_cache.h"

namespace {

// What tells the two lists apart.
struct list_item {
    uint32_t sub_type;
    uint32_t *mask;
    uint32_t field, flag;         // the record's list and its flag
    const char *name;             // "vlan" or "pvlan", in the texts
    const char *cached_failure;   // the cached copy of apply not allocated
};

const list_item kVlanList = {11,
                             &kr_debug_print_krportvlan_cache,
                             KR_PCFG_VLAN_LIST,
                             KR_PCFG_F_VLAN_LIST,
                             "vlan",
                             "Could not allocate Port VLAN bitmap(cached)\n"};
const list_item kPvlanList = {12,
                              &kr_debug_print_krportpvlan_cache,
                              KR_PCFG_PVLAN_LIST,
                              KR_PCFG_F_PVLAN_LIST,
                              "pvlan",
                              "Could not allocate Port PVLAN bitmap(cached)\n"};

#define LI_TRACE(li, ...) KR_CACHE_TRACE(*(li).mask, __VA_ARGS__)
#define LI_FAIL(li, ...) KR_LOG(*(li).mask, KR_LVL_WARNING, __VA_ARGS__)

bool empty(const bmp4096_t *b) { return b == nullptr || bmp4096_bitcount(b) == 0; }

bool differ(const bmp4096_t *a, const bmp4096_t *b)
{
    uint32_t changed = 0;
    kr_is_vlan_bmp_changed(a, b, &changed);
    return changed != 0;
}

void free_bmp(bmp4096_t *&b)
{
    if (b != nullptr) kr_heap_free(kr_dov_info_heap, b);
    b = nullptr;
}

// 'dst' := a copy of 'src', allocated when missing; false when it cannot be.
bool copy_into(bmp4096_t *&dst, const bmp4096_t *src)
{
    if (dst == nullptr && kr_alloc_bmp(KR_BMP4096_SIZE, &dst) != 0) return false;
    bmp4096_copy(dst, src);
    return true;
}

void program(const list_item &li, kr_port_config_t *rec, uint8_t *changed, const bmp4096_t *vlans)
{
    kr_pcfg_put_vlans(rec, li.field, vlans);
    kr_pcfg_set_flag(rec, li.flag);
    *changed = 1;
}

// The earlier rows of this record that make the list go with them.
bool pulled_by_record(const list_item &li, const kr_port_config_t *rec)
{
    bool pulled = kr_pcfg_flag(rec, KR_PCFG_F_PORT_VLAN) != 0 || kr_pcfg_flag(rec, KR_PCFG_F_PORT_MODE) != 0;
    if (li.sub_type == kPvlanList.sub_type) pulled = pulled || kr_pcfg_flag(rec, KR_PCFG_F_VLAN_LIST) != 0;
    return pulled;
}

// The VLAN list also goes along when the private-VLAN list changed.
bool pulled_by_pvlans(const list_item &li, const bmp4096_t *from, const bmp4096_t *to)
{
    if (li.sub_type != kVlanList.sub_type) return false;
    LI_TRACE(li, "Check PVLAN Bitmap\n");
    uint32_t updt_pvlan_list = 0;
    kr_is_vlan_bmp_changed(from, to, &updt_pvlan_list);
    LI_TRACE(li, "updt_pvlan_list %d\n", (int)updt_pvlan_list);
    return updt_pvlan_list != 0;
}

int update(const list_item &li, intf_cache *node, kr_cfg_spec_t *item, const char *fn)
{
    if (node == nullptr || item == nullptr || item->value == nullptr) {
        kr_port_bad_args(*li.mask, fn);
        return 1;
    }
    kr_bmp_cache_t *pair = kr_get_port_vlan_cache_node(node, li.sub_type);
    // Only the low byte of the operation counts: 1 adds, anything else removes.
    uint32_t op = (item->bitmap_op & 0xFF) == 1 ? 1 : 2;
    kr_cache_trace(*li.mask, fn, __LINE__, li.sub_type == kVlanList.sub_type ? "Port VLAN BMP OP : %d for ltl %d\n"
                                                                             : "Port PVLAN BMP OP : %d for ltl %d\n",
                   (int)item->bitmap_op, (int)node->ltl);
    int replay = kr_dov_in_reconn_mode(kr_mac(item->mac));
    bmp4096_t *&target = replay != 0 ? pair->temp : pair->cached;
    if (target == nullptr && kr_alloc_bmp(KR_BMP4096_SIZE, &target) != 0) {
        LI_FAIL(li, "Could not allocate port %s bitmap (%s) for ltl %d\n", li.name, replay != 0 ? "temp" : "cached",
                (int)node->ltl);
        return KR_CACHE_REFUSED;
    }
    kr_or_clear_bmp(target, static_cast<const bmp4096_t *>(item->value), KR_BMP4096_SIZE, op);
    int result = replay != 0 ? 1 : kr_port_update_result(*li.mask, fn, item);
    // A channel's list is its members' too, in replay and whoever sent it.
    if (node->ltl >= 561 && node->ltl <= KR_INTF_CACHE_MAX_LTL) kr_updt_pc_mem_vlan_list(node->ltl, item);
    if (replay != 0) kr_port_mark_resent(node, item->sub_type);
    kr_port_update_end(*li.mask, fn, node);
    return result;
}

int apply(const list_item &li, intf_cache *node, kr_port_config_t *rec, uint8_t *changed, const char *fn)
{
    if (node == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(*li.mask, fn);
        return -1;
    }
    kr_bmp_cache_t *pair = kr_get_port_vlan_cache_node(node, li.sub_type);
    bool proc = kr_port_processed(node, li.sub_type);
    bool pulled = pulled_by_pvlans(li, node->pvlan_list.cached, node->pvlan_list.temp) ||
                  pulled_by_record(li, rec) || node->reprog != 0;
    int result = 0;
    if (!pulled && !differ(pair->cached, pair->temp)) {
        // Re-sent as cached, or neither ever held anything: nothing to write.
    } else if (!proc || empty(pair->temp)) {
        // Not re-sent, or re-sent empty: the port's list becomes empty.
        program(li, rec, changed, nullptr);
        free_bmp(pair->cached);
    } else {
        program(li, rec, changed, pair->temp);
        if (!copy_into(pair->cached, pair->temp)) {
            LI_FAIL(li, "%s", li.cached_failure);
            result = 2;   // no record for this LTL
        }
    }
    free_bmp(pair->temp);
    return result;
}

int switch_lists(const list_item &li, intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed,
                 const char *fn)
{
    if (to == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(*li.mask, fn);
        return -1;
    }
    kr_bmp_cache_t *pair = kr_get_port_vlan_cache_node(to, li.sub_type);
    // Without the old owner's node there is nothing to compare: program.
    if (to->reprog == 0 && from != nullptr) {
        bool pulled = pulled_by_pvlans(li, from->pvlan_list.cached, to->pvlan_list.cached) || pulled_by_record(li, rec);
        if (!pulled && !differ(kr_get_port_vlan_cache_node(from, li.sub_type)->cached, pair->cached)) return 0;
    }
    program(li, rec, changed, pair->cached);
    return 0;
}

int temp_cleanup(const list_item &li, intf_cache *node, uint32_t update_flag, const char *fn)
{
    if (node == nullptr) return -1;
    kr_bmp_cache_t *pair = kr_get_port_vlan_cache_node(node, li.sub_type);
    if (update_flag != 0) {
        kr_cache_trace(*li.mask, fn, __LINE__,
                       li.sub_type == kVlanList.sub_type ? "Updating vlan list cache for ltl %d\n"
                                                         : "Updating pvlan list cache for ltl %d\n",
                       (int)node->ltl);
        if (pair->temp != nullptr)
            copy_into(pair->cached, pair->temp);   // on failure the cached list stays missing
        else if (pair->cached != nullptr)
            bmp4096_clear(pair->cached);
    }
    free_bmp(pair->temp);
    kr_port_clear_processed(node, li.sub_type);
    return 0;
}

int delete_lists(const list_item &li, intf_cache *node)
{
    if (node == nullptr) return -1;
    kr_delete_bmp(kr_get_port_vlan_cache_node(node, li.sub_type));
    kr_port_clear_processed(node, li.sub_type);
    return 0;
}

// The list of 'pair' (temporary or cached) cut to 'native'; false when the
// list is missing.
bool keep_native(kr_bmp_cache_t *pair, uint32_t temp, uint16_t native)
{
    bmp4096_t *b = temp != 0 ? pair->temp : pair->cached;
    if (b == nullptr) return false;
    kr_bmp_msg_print("vlan_bmp before removal", b, KR_BMP4096_SIZE);
    // A software bridge domain is never in a list.
    bool had = native < KR_PORT_FIRST_SWBD && bmp4096_is_bit_set(b, native) != 0;
    bmp4096_clear(b);
    if (had) bmp4096_set_bit(b, native);
    kr_bmp_msg_print("vlan_bmp after removal", b, KR_BMP4096_SIZE);
    return true;
}

}  // namespace

void kr_is_vlan_bmp_changed(const bmp4096_t *a, const bmp4096_t *b, uint32_t *changed)
{
    if (changed == nullptr) return;
    if (a == nullptr || b == nullptr)
        *changed = empty(a) && empty(b) ? 0 : 1;
    else
        *changed = bmp4096_equal(a, b) ? 0 : 1;
}

kr_bmp_cache_t *kr_get_port_vlan_cache_node(intf_cache *node, uint32_t sub_type)
{
    if (node == nullptr) return nullptr;
    if (sub_type == kVlanList.sub_type) return &node->vlan_list;
    if (sub_type == kPvlanList.sub_type) return &node->pvlan_list;
    return nullptr;
}

int kr_remove_intf_all_vlans_except_native(intf_cache *node, uint32_t temp)
{
    if (node == nullptr) {
        LI_FAIL(kVlanList, "NULL Args\n");
        return -1;
    }
    if (!keep_native(&node->vlan_list, temp, temp != 0 ? node->temp_native_vlan : node->native_vlan)) {
        LI_TRACE(kVlanList, "vlan bmp NULL\n");
        return 0;
    }
    if (temp != 0) kr_port_mark_resent(node, kVlanList.sub_type);
    return 0;
}

int kr_remove_intf_all_pvlans_except_native(intf_cache *node, uint32_t temp)
{
    if (node == nullptr) return -1;
    kr_bmp_cache_t *pair = kr_get_port_vlan_cache_node(node, kPvlanList.sub_type);
    if (!keep_native(pair, temp, temp != 0 ? node->temp_native_vlan : node->native_vlan)) return 0;
    if (temp != 0) kr_port_mark_resent(node, kPvlanList.sub_type);
    return 0;
}

// ---- The two rows -----------------------------------------------------------------------

int kr_vlan_list_update_cache(intf_cache *node, kr_cfg_spec_t *item) { return update(kVlanList, node, item, __func__); }
int kr_vlan_list_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)
{
    return apply(kVlanList, node, rec, changed, __func__);
}
int kr_vlan_list_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed)
{
    return switch_lists(kVlanList, from, to, rec, changed, __func__);
}
int kr_vlan_list_temp_cleanup_cache(intf_cache *node, uint32_t update_flag)
{
    return temp_cleanup(kVlanList, node, update_flag, __func__);
}
int kr_vlan_list_delete_cache(intf_cache *node) { return delete_lists(kVlanList, node); }

int kr_pvlan_list_update_cache(intf_cache *node, kr_cfg_spec_t *item) { return update(kPvlanList, node, item, __func__); }
int kr_pvlan_list_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)
{
    return apply(kPvlanList, node, rec, changed, __func__);
}
int kr_pvlan_list_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed)
{
    return switch_lists(kPvlanList, from, to, rec, changed, __func__);
}
int kr_pvlan_list_temp_cleanup_cache(intf_cache *node, uint32_t update_flag)
{
    return temp_cleanup(kPvlanList, node, update_flag, __func__);
}
int kr_pvlan_list_delete_cache(intf_cache *node) { return delete_lists(kPvlanList, node); }
