// The map of a virtual port's VLANs to software bridge domains: 4096
// entries, 0 where a VLAN is not mapped. A request maps or unmaps the VLANs
// it lists and leaves the others; apply and switch program the whole map.
// A request entry for a VLAN of 4096 or above names no entry of the map
// and is skipped.
#include <cstring>

#include "krdovinfo_api.h"
#include "krheap.h"
#include "krlog.h"
#include "krport_sec_cache.h"

uint32_t kr_debug_print_krportvlanvxlanmap_cache = KR_DEBUG_DEFAULT;

namespace {

constexpr uint32_t kSubType = 22;
constexpr uint32_t kVlans = KR_PORT_CFG_VLANS;
static_assert(kVlans == KR_VXLAN_MAP_BLOCK * KR_VXLAN_MAP_BLOCKS);
constexpr uint32_t kBlockBytes = KR_VXLAN_MAP_BLOCK * sizeof(uint16_t);
using map_t = uint16_t[kVlans];

#define MAP_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krportvlanvxlanmap_cache, __VA_ARGS__)

uint16_t entry(const kr_vxlan_map_t *map, uint32_t v)
{
    const uint16_t *b = map->block[v / KR_VXLAN_MAP_BLOCK];
    return b != nullptr ? b[v % KR_VXLAN_MAP_BLOCK] : 0;
}

void trace_entries(const char *fn, const char *fmt, const kr_vxlan_map_t *map)
{
    if ((kr_debug_print_krportvlanvxlanmap_cache & (KR_LVL_INFO | KR_LVL_DEBUG)) == 0) return;
    for (uint32_t v = 0; v < kVlans; v++)
        if (entry(map, v) != 0) kr_cache_trace(kr_debug_print_krportvlanvxlanmap_cache, fn, __LINE__, fmt, v, entry(map, v));
}

bool is_default(const kr_vxlan_map_t *map)
{
    for (uint32_t v = 0; v < kVlans; v++)
        if (entry(map, v) != 0) return false;
    return true;
}

bool maps_differ(const kr_vxlan_map_t *a, const kr_vxlan_map_t *b)
{
    for (uint32_t v = 0; v < kVlans; v++)
        if (entry(a, v) != entry(b, v)) return true;
    return false;
}

// 'to' takes the entries of 'from', which is left empty.
void move_map(kr_vxlan_map_t *to, kr_vxlan_map_t *from)
{
    if (to == from) return;
    kr_vxlan_map_clear(to);
    *to = *from;
    *from = kr_vxlan_map_t{};
}

// The request's entries for VLANs of the map, in order.
template <typename F>
void each_request_entry(const uint8_t *req, F &&fn)
{
    uint32_t n = kr_get_le32(req + KR_VXLAN_MAP_REQ_COUNT);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *e = req + KR_VXLAN_MAP_REQ_ENTRIES + (size_t)KR_VXLAN_MAP_REQ_ENTRY_SIZE * i;
        uint32_t vlan = kr_get_le32(e + 4);
        if (vlan >= kVlans) continue;
        fn(vlan, (uint16_t)kr_get_le32(e));
    }
}

// The block of 'vlan', made all zero when there is none; null when the heap
// has no room for it.
uint16_t *block_of(kr_vxlan_map_t *map, uint32_t vlan)
{
    uint16_t *&b = map->block[vlan / KR_VXLAN_MAP_BLOCK];
    if (b != nullptr) return b;
    b = static_cast<uint16_t *>(
        kr_heap_alloc_internal(kr_dov_info_heap, kBlockBytes, "kr_port_vlan_vxlan_map_update_cache", __LINE__));
    if (b != nullptr) memset(b, 0, kBlockBytes);
    return b;
}

// Makes the blocks the request maps into, so that writing it cannot fail
// half-way; false when the heap has no room for one (the blocks made stay,
// all zero, which is the map as it was).
bool reserve(kr_vxlan_map_t *map, const uint8_t *req, uint32_t ltl)
{
    if (req[KR_VXLAN_MAP_REQ_CREATE] == 0) return true;
    bool ok = true;
    each_request_entry(req, [&](uint32_t vlan, uint16_t bd) {
        if (ok && bd != 0 && block_of(map, vlan) == nullptr) ok = false;
    });
    if (!ok)
        KR_LOG(kr_debug_print_krportvlanvxlanmap_cache, KR_LVL_LOG,
               "DPAINTF_NO_MEM Could not allocate the vlan vxlan map of LTL %d: the request is not cached\n",
               (int)ltl);
    return ok;
}

// Writes the request's entries into a map reserved for it, in order, so a
// later entry for a VLAN wins.
void write_request(kr_vxlan_map_t *map, const uint8_t *req)
{
    bool create = req[KR_VXLAN_MAP_REQ_CREATE] != 0;
    each_request_entry(req, [&](uint32_t vlan, uint16_t bd) {
        uint16_t *b = map->block[vlan / KR_VXLAN_MAP_BLOCK];
        if (b != nullptr) b[vlan % KR_VXLAN_MAP_BLOCK] = create ? bd : 0;
    });
}

// Whether the map that the request alone makes differs from 'cached'.
bool request_differs(const kr_vxlan_map_t *cached, const uint8_t *req)
{
    map_t alone = {};
    if (req[KR_VXLAN_MAP_REQ_CREATE] != 0) each_request_entry(req, [&](uint32_t vlan, uint16_t bd) { alone[vlan] = bd; });
    for (uint32_t v = 0; v < kVlans; v++)
        if (entry(cached, v) != alone[v]) return true;
    return false;
}

// The map into the record.
void program(kr_port_config_t *rec, uint8_t *changed, const kr_vxlan_map_t *map)
{
    for (uint32_t v = 0; v < kVlans; v++) kr_pcfg_put_u16(rec, KR_PCFG_VLAN_VXLAN_MAP + 2 * v, entry(map, v));
    kr_pcfg_set_flag(rec, KR_PCFG_F_VLAN_VXLAN_MAP);
    *changed = 1;
}

}  // namespace

uint16_t kr_vxlan_map_get(const kr_vxlan_map_t *map, uint32_t vlan)
{
    return map != nullptr && vlan < kVlans ? entry(map, vlan) : 0;
}

int kr_vxlan_map_set(kr_vxlan_map_t *map, uint32_t vlan, uint16_t bd)
{
    if (map == nullptr || vlan >= kVlans) return -1;
    if (bd == 0 && map->block[vlan / KR_VXLAN_MAP_BLOCK] == nullptr) return 0;
    uint16_t *b = block_of(map, vlan);
    if (b == nullptr) return -1;
    b[vlan % KR_VXLAN_MAP_BLOCK] = bd;
    return 0;
}

void kr_vxlan_map_clear(kr_vxlan_map_t *map)
{
    for (uint16_t *&b : map->block) {
        if (b != nullptr) kr_heap_free(kr_dov_info_heap, b);
        b = nullptr;
    }
}

int kr_port_vlan_vxlan_map_cache_node_init(intf_cache *node)
{
    if (node == nullptr) return -1;
    node->vlan_vxlan_map = kr_vxlan_map_t{};
    node->temp_vlan_vxlan_map = kr_vxlan_map_t{};
    return 0;
}

int kr_port_vlan_vxlan_map_update_cache(intf_cache *node, kr_cfg_spec_t *item)
{
    const uint32_t debug = kr_debug_print_krportvlanvxlanmap_cache;
    MAP_TRACE("inside %s\n", __func__);
    if (node == nullptr || item == nullptr || item->value == nullptr) {
        kr_port_bad_args(debug, __func__);
        return 1;
    }
    const auto *req = static_cast<const uint8_t *>(item->value);
    bool differs = request_differs(&node->vlan_vxlan_map, req);
    trace_entries(__func__, "Cache vlan vxlan map %u = %u\n", &node->vlan_vxlan_map);
    int result = 1;
    if (kr_port_update_begin(debug, __func__, differs, item)) {
        if (!reserve(&node->temp_vlan_vxlan_map, req, node->ltl)) return KR_CACHE_REFUSED;
        write_request(&node->temp_vlan_vxlan_map, req);
        MAP_TRACE("temp vlan vxlan map for ltl %d in cache updated\n", (int)node->ltl);
        trace_entries(__func__, "Updated temp vlan vxlan map %u = %u \n", &node->temp_vlan_vxlan_map);
        kr_port_mark_resent(node, kSubType);
    } else {
        // Not cached, not programmed: what the cache cannot hold, no replay
        // or switchover would give back.
        if (!reserve(&node->vlan_vxlan_map, req, node->ltl)) return KR_CACHE_REFUSED;
        write_request(&node->vlan_vxlan_map, req);
        result = kr_port_update_result(debug, __func__, item);
        MAP_TRACE("vlan vxlan map for ltl %d in cache updated\n", (int)node->ltl);
        trace_entries(__func__, "Updated Cache vlan vxlan map %u = %u\n", &node->vlan_vxlan_map);
    }
    kr_port_update_end(debug, __func__, node);
    return result;
}

int kr_port_vlan_vxlan_map_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)
{
    MAP_TRACE("inside %s\n", __func__);
    if (node == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(kr_debug_print_krportvlanvxlanmap_cache, __func__);
        return -1;
    }
    bool proc = kr_port_processed(node, kSubType);
    bool updt = maps_differ(&node->vlan_vxlan_map, &node->temp_vlan_vxlan_map);
    MAP_TRACE("Proc = %d, updt = %d\n", proc ? 1 : 0, updt ? 1 : 0);
    trace_entries(__func__, "Cache vlan vxlan map %u = %u \n", &node->vlan_vxlan_map);
    trace_entries(__func__, "Temp vlan vxlan map %u = %u \n", &node->temp_vlan_vxlan_map);
    bool reprog = node->reprog != 0;
    switch (kr_port_apply_choose_unsent(reprog, proc, is_default(&node->vlan_vxlan_map), updt)) {
    case KR_PORT_APPLY_TEMP:
        if (reprog) {
            MAP_TRACE("Reprog vlan vxlan map\n");
        } else {
            MAP_TRACE("Pushing port vlan vxlan map:\n");
            trace_entries(__func__, "Apply vlan vxlan map %u = %u\n", &node->temp_vlan_vxlan_map);
        }
        program(rec, changed, &node->temp_vlan_vxlan_map);
        // The temporary map is emptied below: the cached one takes its blocks.
        move_map(&node->vlan_vxlan_map, &node->temp_vlan_vxlan_map);
        break;
    case KR_PORT_APPLY_DEFAULT: {
        MAP_TRACE(reprog ? "Reprog vlan vxlan map\n" : "Pushing default vlan vxlan map\n");
        static const kr_vxlan_map_t none = {};
        program(rec, changed, &none);
        kr_vxlan_map_clear(&node->vlan_vxlan_map);
        break;
    }
    case KR_PORT_APPLY_NOTHING:
        break;
    }
    kr_vxlan_map_clear(&node->temp_vlan_vxlan_map);
    return 0;
}

int kr_port_vlan_vxlan_map_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed)
{
    MAP_TRACE("inside %s\n", __func__);
    if (to == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(kr_debug_print_krportvlanvxlanmap_cache, __func__);
        return -1;
    }
    // Without the old owner's node the new owner's map is pushed whole.
    bool reprog = to->reprog != 0 || from == nullptr;
    bool both_default = false, updt = false;
    if (!reprog) {
        both_default = is_default(&from->vlan_vxlan_map) && is_default(&to->vlan_vxlan_map);
        if (both_default) return 0;
        updt = maps_differ(&from->vlan_vxlan_map, &to->vlan_vxlan_map);
        MAP_TRACE("updt = %d\n", updt ? 1 : 0);
        trace_entries(__func__, "FROM Cache vlan vxlan map %u = %u \n", &from->vlan_vxlan_map);
        trace_entries(__func__, "TO Cache vlan vxlan map %u = %u \n", &to->vlan_vxlan_map);
    }
    if (!kr_port_switch_programs(reprog, both_default, updt)) return 0;
    MAP_TRACE("Pushing vlan vxlan map:\n");
    trace_entries(__func__, "Apply vlan vxlan map %u = %u\n", &to->vlan_vxlan_map);
    program(rec, changed, &to->vlan_vxlan_map);
    return 0;
}

int kr_port_vlan_vxlan_map_temp_cleanup_cache(intf_cache *node, uint32_t update)
{
    MAP_TRACE("inside %s\n", __func__);
    if (node == nullptr) {
        MAP_TRACE("1 Null Cache\n");
        return -1;
    }
    if (update != 0) {
        MAP_TRACE("2 updating cache\n");
        move_map(&node->vlan_vxlan_map, &node->temp_vlan_vxlan_map);
    }
    kr_vxlan_map_clear(&node->temp_vlan_vxlan_map);
    kr_port_clear_processed(node, kSubType);
    return 0;
}

int kr_port_vlan_vxlan_map_delete_cache(intf_cache *node)
{
    if (node == nullptr) return -1;
    MAP_TRACE("inside %s for lltl %u\n", __func__, node->ltl);
    kr_vxlan_map_clear(&node->vlan_vxlan_map);
    kr_vxlan_map_clear(&node->temp_vlan_vxlan_map);
    kr_port_clear_processed(node, kSubType);
    return 0;
}
