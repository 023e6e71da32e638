// What other agents read of a port's VLANs: the native VLAN, the forwarding
// state of one VLAN and the two VLAN lists, as the asking supervisor
// configured them, or from the data path when the cache cannot say.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krlog.h"
#include "krport_item.h"
#include "krportvlan_cache.h"
#include "krvlan_wire.h"
#include "mts.h"

namespace {

constexpr uint32_t kOpGetPortCblState = 96, kOpGetPortVlanList = 595, kOpGetPortPvlanList = 533;
constexpr uint32_t kLastCblVlan = 4101;

#define Q_TRACE(mask, ...) KR_CACHE_TRACE((mask), __VA_ARGS__)
#define Q_FAIL(mask, ...) KR_LOG((mask), KR_LVL_WARNING, __VA_ARGS__)
#define Q_WARN(mask, ...) KR_LOG((mask), KR_LVL_LOG, __VA_ARGS__)

// The lists of the asking supervisor's view of a port.
struct view_t {
    const bmp4096_t *vlans;
    const bmp4096_t *pvlans;
};

// The lists of 'ltl' in the cache of the supervisor whose frame carried
// 'msg', in that supervisor's view; false (traced) when the data path is to
// answer.
bool cached_view(mts_msg_t *msg, uint32_t ltl, uint32_t mask, const char *fn, view_t *view)
{
    bool replay = false;
    const intf_cache *node = kr_port_query_node(msg, ltl, mask, &kr_port_query_texts, &replay);
    if (node == nullptr) {
        kr_cache_trace(mask, fn, __LINE__, "Cache Read bypassed, reading from DP\n");
        return false;
    }
    view->vlans = replay ? node->vlan_list.temp : node->vlan_list.cached;
    view->pvlans = replay ? node->pvlan_list.temp : node->pvlan_list.cached;
    return true;
}

// VLANs 4096 and up are in no list.
bool has(const bmp4096_t *b, uint32_t vlan)
{
    return b != nullptr && vlan < 4096 && bmp4096_is_bit_set(b, (int)vlan) != 0;
}

// The checks of the two list queries; false leaves 'vlans' as it was.
bool list_args(mts_msg_t *msg, uint32_t ltl, bmp4096_t *vlans, uint32_t mask, const char *fn)
{
    if (!kr_port_query_args_ok(msg, vlans, ltl, mask, fn)) return false;
    bmp4096_init(vlans);
    return true;
}

}  // namespace

int kr_get_interface_vlan_cache(kr_mac_t mac, uint32_t ltl, uint16_t *vlan)
{
    if (ltl > KR_INTF_CACHE_MAX_LTL) {
        Q_FAIL(kr_debug_print_krportvlan_cache, "%s(%d) : Invalid Interface RID : %d\n", __func__, __LINE__, (int)ltl);
        return -1;
    }
    if (vlan == nullptr) return -1;
    dov_info *info = kr_dov_info_lookup(mac.b);
    const intf_cache *node = info != nullptr ? info->cache.intf[ltl] : nullptr;
    if (node == nullptr) return -1;
    *vlan = kr_dov_in_reconn_mode(mac) != 0 ? node->temp_native_vlan : node->native_vlan;
    return 0;
}

int kr_get_port_cbl_state_cache(mts_msg_t *msg, uint32_t ltl, kr_port_cbl_state_rec_t *rec)
{
    const uint32_t mask = kr_debug_print_krportvlan_cache;
    if (!kr_port_query_args_ok(msg, rec, ltl, mask, __func__) || rec->vlan > kLastCblVlan) return -1;
    rec->state = 0;
    rec->flags = 0;
    Q_TRACE(mask, "LLTL = %d, vlan = %d\n", (int)ltl, (int)rec->vlan);
    view_t view{};
    if (cached_view(msg, ltl, mask, __func__, &view)) {
        if (has(view.vlans, rec->vlan)) {
            rec->state = 1;
        } else if (has(view.pvlans, rec->vlan)) {
            rec->state = 1;
            rec->flags = KR_PORT_CBL_PVLAN;
        }
    } else {
        uint8_t wire[KR_PORT_CBL_STATE_REC_SIZE] = {};
        kr_put_le16(wire, rec->vlan);
        int st = kr_agent_dpa_call(kOpGetPortCblState, ltl, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, wire, sizeof wire,
                                   nullptr);
        if (st != 0) {
            // Not "not forwarding": the caller must not take it for an answer.
            Q_WARN(mask, "PORT_CBL_STATE_ERR Failed (%d) to get LTL's (%d) state on vlan %d\n", st, (int)ltl,
                   (int)rec->vlan);
            return -1;
        }
        rec->state = wire[2];
        rec->flags = kr_get_le16(wire + 4);
    }
    Q_TRACE(mask, "LLTL(%d), vlan(%d), state(%d), flags(%d)\n", (int)ltl, (int)rec->vlan, (int)rec->state,
            (int)rec->flags);
    return 0;
}

int kr_get_port_cbl_state_list_cache(mts_msg_t *msg, uint32_t ltl, bmp4096_t *vlans)
{
    const uint32_t mask = kr_debug_print_krportvlan_cache;
    if (!list_args(msg, ltl, vlans, mask, __func__)) return -1;
    view_t view{};
    if (cached_view(msg, ltl, mask, __func__, &view)) {
        if (view.vlans != nullptr) bmp4096_copy(vlans, view.vlans);
    } else if (int st = kr_vlan_wire::bmp_call(kOpGetPortVlanList, ltl, vlans); st != 0) {
        bmp4096_init(vlans);
        // Not an empty list: the caller must not take it for an answer.
        Q_WARN(mask, "PORT_VLAN_LTL_ERROR Failed (%d) to get LTL's (%d) VLAN List\n", st, (int)ltl);
        return -1;
    }
    Q_TRACE(mask, "LTL (%d)'s ", (int)ltl);
    kr_bmp_msg_print("VLAN List :: ", vlans, KR_BMP4096_SIZE);
    return 0;
}

int kr_get_port_pvlan_promiscuous_list_cache(mts_msg_t *msg, uint32_t ltl, bmp4096_t *vlans)
{
    const uint32_t mask = kr_debug_print_krportpvlan_cache;
    if (!list_args(msg, ltl, vlans, mask, __func__)) return -1;
    Q_TRACE(mask, "LLTL = %d\n", (int)ltl);
    view_t view{};
    if (cached_view(msg, ltl, mask, __func__, &view)) {
        if (view.pvlans != nullptr) bmp4096_copy(vlans, view.pvlans);
        return 0;
    }
    if (int st = kr_vlan_wire::bmp_call(kOpGetPortPvlanList, ltl, vlans); st != 0) {
        Q_WARN(mask, "PORT_PVLAN_LTL_ERROR Failed (%d) to get LTL's (%d) PVLAN TRUNK PROM List\n", st, (int)ltl);
        bmp4096_init(vlans);
        return -1;
    }
    kr_bmp_msg_print_info("DP PVLAN List", vlans, KR_BMP4096_SIZE);
    return 0;
}
