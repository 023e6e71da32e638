// What other parts of the agent ask the link, port-channel LTL and
// sub-group items outside the row operations: the mode, sub-group and
// pinned sub-group queries (answered from the asking supervisor's cache, else
// from the data path), and the resets the port-channel cache makes.
#include <cstring>

#include "aipc.h"
#include "krdov_internal.h"
#include "krlog.h"
#include "krport_link_cache.h"

namespace {

constexpr uint32_t kOpGetPortMode = 31, kOpGetPortSgid = 250, kOpGetPortPinnedSgids = 601;
constexpr uint32_t kPinned = KR_PORT_CFG_PINNED_SGIDS;

const kr_port_query_texts_t k_mode_query_texts = {
    KR_LVL_LOG,
    "PORT_MODE_INTERNAL_ERR mts_mac_saddr_get() failed or mac addr not valid\n",
    "PORT_MODE_INTERNAL_ERR mts_saddr_get() failed \n",
    "Got nodeid %d\n",
    "PORT_MODE_NULL_ARG DOV Info NULL for nodeid %d\n",
    "PORT_MODE_NULL_ARG DOV Info NULL for %s\n",
    "PORT_MODE_NULL_ARG intf cache NULL for ltl %d\n",
};

int dpa_counted(uint32_t op, uint32_t ltl, void *buf, uint32_t count)
{
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, ltl, KR_DOV_DPA_OUT | 0x04, buf, 0, &count);
}

}  // namespace

// ---- Port mode --------------------------------------------------------------------------

int kr_get_port_mode_cache(mts_msg_t *msg, uint32_t ltl, uint16_t *mode)
{
    uint32_t debug = kr_debug_print_krportmode_cache;
    if (ltl > KR_INTF_CACHE_MAX_LTL) {
        KR_LOG(debug, KR_LVL_WARNING, "%s(%d) : Invalid Interface RID : %d\n", __func__, __LINE__, (int)ltl);
        return -1;
    }
    if (msg == nullptr || mode == nullptr) {
        KR_LOG(debug, KR_LVL_LOG, "PORT_MODE_NULL_ARG %s:Rcvd NULL arg\n", __func__);
        return -1;
    }
    if (kr_is_cache_enabled()) {
        KR_CACHE_TRACE(debug, "%s:LLTL = %d\n", __func__, (int)ltl);
        *mode = 0;
        bool replay = false;
        intf_cache *node = kr_port_query_node(msg, ltl, debug, &k_mode_query_texts, &replay);
        if (node != nullptr) {
            *mode = replay ? node->temp_port_mode : node->port_mode;
            return 0;
        }
    }
    // The callers fail their own request on a non-zero answer: a mode the
    // data path could not give is not reported as access.
    uint8_t w[4] = {};
    int st = kr_dov_dpa(kOpGetPortMode, ltl, KR_DOV_DPA_OUT, w, sizeof w);
    if (st != 0) {
        KR_LOG(debug, KR_LVL_LOG, "PORT_MODE_INTERNAL_ERR kr_get_port_mode failed (%d) for ltl %d\n", st, (int)ltl);
        return -1;
    }
    *mode = (uint16_t)kr_get_le32(w);
    return 0;
}

// ---- Port-channel LTL --------------------------------------------------------------------

int kr_intf_reset_pc_ltl_cache(intf_cache *node, uint32_t replay)
{
    if (node == nullptr) {
        KR_LOG(kr_debug_print_krportpc_cache, KR_LVL_WARNING, "Cache Arg NULL\n");
        return -1;
    }
    kr_port_item_reset(&kr_port_pc_ltl_item, node, replay, 0);
    KR_CACHE_TRACE(kr_debug_print_krportpc_cache, "temp_pc_ltl(%d), pc_ltl(%d)\n", (int)node->temp_pc_ltl,
                   (int)node->pc_ltl);
    return 0;
}

uint32_t kr_port_pc_ltl_cache_force_reprog(kr_dov_cache_t *cache)
{
    return kr_port_item_force_reprog(&kr_port_pc_ltl_item, cache, 0, __func__, "LTL %u: temp_pc_ltl(%d), pc_ltl(%d)\n");
}

// ---- Sub-group ids -------------------------------------------------------------------------

uint32_t kr_port_sgid_cache_set_default(intf_cache *node, uint32_t replay)
{
    if (node == nullptr) {
        KR_LOG(kr_debug_print_krportsgid_cache, KR_LVL_WARNING, "Cache Arg NULL\n");
        return (uint32_t)-1;
    }
    int result = kr_port_item_reset(&kr_port_sgid_item, node, replay, KR_SGID_NONE);
    KR_CACHE_TRACE(kr_debug_print_krportsgid_cache, "LTL %u: temp_port_sgid(%d), port_sgid(%d)\n", node->ltl,
                   (int)node->temp_sgid, (int)node->sgid);
    return (uint32_t)result;
}

uint32_t kr_port_sgid_cache_force_reprog(kr_dov_cache_t *cache)
{
    return kr_port_item_force_reprog(&kr_port_sgid_item, cache, KR_SGID_NONE, "kr_port_sgid_cache_force_reprog_solo",
                                     "LTL %u: temp_port_sgid(%d), port_sgid(%d)\n");
}

int kr_get_port_sub_grp_id_cache(mts_msg_t *msg, uint32_t ltl, uint32_t *sgid)
{
    uint32_t debug = kr_debug_print_krportsgid_cache;
    if (!kr_port_query_args_ok(msg, sgid, ltl, debug, __func__)) return -1;
    *sgid = KR_SGID_NONE;
    KR_CACHE_TRACE(debug, "SGID req for LLTL(%d)\n", (int)ltl);
    bool replay = false;
    intf_cache *node = kr_port_query_node(msg, ltl, debug, &kr_port_query_texts, &replay);
    if (node != nullptr) {
        *sgid = (uint32_t)(replay ? node->temp_sgid : node->sgid);
    } else {
        KR_CACHE_TRACE(debug, "Cache Read bypassed, reading from DP\n");
        uint8_t w[4];
        kr_put_le32(w, KR_SGID_NONE);
        if (kr_dov_dpa(kOpGetPortSgid, ltl, KR_DOV_DPA_OUT, w, sizeof w) == 0) *sgid = kr_get_le32(w);
    }
    KR_CACHE_TRACE(debug, "LLTL(%d), SGID(%d)\n", (int)ltl, (int)*sgid);
    return 0;
}

int kr_get_port_pinned_sub_grp_id_cache(mts_msg_t *msg, uint32_t ltl, uint32_t ids[KR_PORT_CFG_PINNED_SGIDS])
{
    uint32_t debug = kr_debug_print_krportpinnedsgid_cache;
    if (!kr_port_query_args_ok(msg, ids, ltl, debug, __func__)) return -1;
    for (uint32_t i = 0; i < kPinned; i++) ids[i] = KR_SGID_NONE;
    KR_CACHE_TRACE(debug, "SGID req for LLTL(%d)\n", (int)ltl);
    bool replay = false;
    intf_cache *node = kr_port_query_node(msg, ltl, debug, &kr_port_query_texts, &replay);
    if (node != nullptr) {
        memcpy(ids, replay ? node->temp_pinned_sgid : node->pinned_sgid, kPinned * sizeof ids[0]);
    } else {
        KR_CACHE_TRACE(debug, "Cache Read bypassed, reading from DP\n");
        uint8_t w[kPinned * 4];
        for (uint32_t i = 0; i < kPinned; i++) kr_put_le32(w + 4 * i, KR_SGID_NONE);
        if (dpa_counted(kOpGetPortPinnedSgids, ltl, w, sizeof w) == 0)
            for (uint32_t i = 0; i < kPinned; i++) ids[i] = kr_get_le32(w + 4 * i);
    }
    KR_CACHE_TRACE(debug, "LLTL(%d), pinned SGID(%d)\n", (int)ltl, (int)ids[0]);
    return 0;
}
