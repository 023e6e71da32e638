// The map of a virtual port's VLANs to software bridge domains: 4096
// entries, 0 where a VLAN is not mapped. A request maps or unmaps the VLANs
// it lists and leaves the others; apply and switch program the whole map.
// A request entry for a VLAN of 4096 or above names no entry of the map
// and is skipped.
#include <cstring>

#include "krlog.h"
#include "krport_sec_cache.h"

uint32_t kr_debug_print_krportvlanvxlanmap_cache = KR_DEBUG_DEFAULT;

namespace {

constexpr uint32_t kSubType = 22;
constexpr uint32_t kVlans = KR_PORT_CFG_VLANS;
using map_t = uint16_t[kVlans];

#define MAP_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krportvlanvxlanmap_cache, __VA_ARGS__)

void trace_entries(const char *fn, const char *fmt, const uint16_t *map)
{
    if ((kr_debug_print_krportvlanvxlanmap_cache & (KR_LVL_INFO | KR_LVL_DEBUG)) == 0) return;
    for (uint32_t v = 0; v < kVlans; v++)
        if (map[v] != 0) kr_cache_trace(kr_debug_print_krportvlanvxlanmap_cache, fn, __LINE__, fmt, v, map[v]);
}

bool is_default(const uint16_t *map)
{
    for (uint32_t v = 0; v < kVlans; v++)
        if (map[v] != 0) return false;
    return true;
}

bool maps_differ(const uint16_t *a, const uint16_t *b) { return memcmp(a, b, sizeof(map_t)) != 0; }

// Writes the request's entries into 'map', in order, so a later entry for
// a VLAN wins.
void write_request(uint16_t *map, const uint8_t *req)
{
    bool create = req[KR_VXLAN_MAP_REQ_CREATE] != 0;
    uint32_t n = kr_get_le32(req + KR_VXLAN_MAP_REQ_COUNT);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *e = req + KR_VXLAN_MAP_REQ_ENTRIES + (size_t)KR_VXLAN_MAP_REQ_ENTRY_SIZE * i;
        uint32_t vlan = kr_get_le32(e + 4);
        if (vlan >= kVlans) continue;
        map[vlan] = create ? (uint16_t)kr_get_le32(e) : 0;
    }
}

// Whether the map that the request alone makes differs from 'cached'.
bool request_differs(const uint16_t *cached, const uint8_t *req)
{
    map_t alone = {};
    if (req[KR_VXLAN_MAP_REQ_CREATE] != 0) write_request(alone, req);
    return maps_differ(cached, alone);
}

// The map into the record, and into the cached map at apply.
void program(intf_cache *node, kr_port_config_t *rec, uint8_t *changed, const uint16_t *map)
{
    if (node != nullptr && node->vlan_vxlan_map != map) memcpy(node->vlan_vxlan_map, map, sizeof(map_t));
    for (uint32_t v = 0; v < kVlans; v++) kr_pcfg_put_u16(rec, KR_PCFG_VLAN_VXLAN_MAP + 2 * v, map[v]);
    kr_pcfg_set_flag(rec, KR_PCFG_F_VLAN_VXLAN_MAP);
    *changed = 1;
}

}  // namespace

int kr_port_vlan_vxlan_map_cache_node_init(intf_cache *node)
{
    if (node == nullptr) return -1;
    memset(node->vlan_vxlan_map, 0, sizeof node->vlan_vxlan_map);
    memset(node->temp_vlan_vxlan_map, 0, sizeof node->temp_vlan_vxlan_map);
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
    bool differs = request_differs(node->vlan_vxlan_map, req);
    trace_entries(__func__, "Cache vlan vxlan map %u = %u\n", node->vlan_vxlan_map);
    int result = 1;
    if (kr_port_update_begin(debug, __func__, differs, item)) {
        write_request(node->temp_vlan_vxlan_map, req);
        MAP_TRACE("temp vlan vxlan map for ltl %d in cache updated\n", (int)node->ltl);
        trace_entries(__func__, "Updated temp vlan vxlan map %u = %u \n", node->temp_vlan_vxlan_map);
        kr_port_mark_resent(node, kSubType);
    } else {
        write_request(node->vlan_vxlan_map, req);
        result = kr_port_update_result(debug, __func__, item);
        MAP_TRACE("vlan vxlan map for ltl %d in cache updated\n", (int)node->ltl);
        trace_entries(__func__, "Updated Cache vlan vxlan map %u = %u\n", node->vlan_vxlan_map);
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
    bool updt = maps_differ(node->vlan_vxlan_map, node->temp_vlan_vxlan_map);
    MAP_TRACE("Proc = %d, updt = %d\n", proc ? 1 : 0, updt ? 1 : 0);
    trace_entries(__func__, "Cache vlan vxlan map %u = %u \n", node->vlan_vxlan_map);
    trace_entries(__func__, "Temp vlan vxlan map %u = %u \n", node->temp_vlan_vxlan_map);
    bool reprog = node->reprog != 0;
    switch (kr_port_apply_choose_unsent(reprog, proc, is_default(node->vlan_vxlan_map), updt)) {
    case KR_PORT_APPLY_TEMP:
        if (reprog) {
            MAP_TRACE("Reprog vlan vxlan map\n");
        } else {
            MAP_TRACE("Pushing port vlan vxlan map:\n");
            trace_entries(__func__, "Apply vlan vxlan map %u = %u\n", node->temp_vlan_vxlan_map);
        }
        program(node, rec, changed, node->temp_vlan_vxlan_map);
        break;
    case KR_PORT_APPLY_DEFAULT: {
        MAP_TRACE(reprog ? "Reprog vlan vxlan map\n" : "Pushing default vlan vxlan map\n");
        static const map_t none = {};
        program(node, rec, changed, none);
        break;
    }
    case KR_PORT_APPLY_NOTHING:
        break;
    }
    memset(node->temp_vlan_vxlan_map, 0, sizeof node->temp_vlan_vxlan_map);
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
        both_default = is_default(from->vlan_vxlan_map) && is_default(to->vlan_vxlan_map);
        if (both_default) return 0;
        updt = maps_differ(from->vlan_vxlan_map, to->vlan_vxlan_map);
        MAP_TRACE("updt = %d\n", updt ? 1 : 0);
        trace_entries(__func__, "FROM Cache vlan vxlan map %u = %u \n", from->vlan_vxlan_map);
        trace_entries(__func__, "TO Cache vlan vxlan map %u = %u \n", to->vlan_vxlan_map);
    }
    if (!kr_port_switch_programs(reprog, both_default, updt)) return 0;
    MAP_TRACE("Pushing vlan vxlan map:\n");
    trace_entries(__func__, "Apply vlan vxlan map %u = %u\n", to->vlan_vxlan_map);
    program(nullptr, rec, changed, to->vlan_vxlan_map);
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
        memcpy(node->vlan_vxlan_map, node->temp_vlan_vxlan_map, sizeof node->vlan_vxlan_map);
    }
    memset(node->temp_vlan_vxlan_map, 0, sizeof node->temp_vlan_vxlan_map);
    kr_port_clear_processed(node, kSubType);
    return 0;
}

int kr_port_vlan_vxlan_map_delete_cache(intf_cache *node)
{
    if (node == nullptr) return -1;
    MAP_TRACE("inside %s for lltl %u\n", __func__, node->ltl);
    kr_port_vlan_vxlan_map_cache_node_init(node);
    kr_port_clear_processed(node, kSubType);
    return 0;
}
