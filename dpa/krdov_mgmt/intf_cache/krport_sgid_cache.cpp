// The sub-group id item (an uplink's port-channel sub-group, 32 none) and the
// pinned sub-group ids item (a port's preferred sub-groups, 32 entries of
// which the first eight count). Both rest at 32, not 0:
// sub-group 0 is a sub-group.
#include <cstring>

#include "krlog.h"
#include "krport_link_cache.h"

namespace {

// Keeps a port's list of preferred sub-groups in a cached and a temporary copy and programs it
// into the port record, and gives the single sub-group id its starting value. During a replay an
// update goes to the temporary list and marks the item re-sent; otherwise it goes straight to the
// cached list. Apply then weighs the two lists, programs one of them or the default, and puts the
// temporary list back to rest. Temporary cleanup with update set adopts the temporary list
// instead, so it must not follow an apply, which has already reset that list to 32s.
constexpr uint32_t kPinnedSubType = 24;
constexpr uint32_t kPinned = KR_PORT_CFG_PINNED_SGIDS;
constexpr uint32_t kCompared = 8;   // entries that carry preferences

// ---- Pinned lists: only entries 0 to 7 are compared ---------------------------------

bool pinned_differ(const uint32_t *a, const uint32_t *b)
{
    // Lists that differ in entry 9 alone count as equal, so such a change does not by itself cause
    // programming, although copies carry all entries.
    for (uint32_t i = 0; i < kCompared; i++)
        if (a[i] != b[i]) return true;
    return false;
}

bool pinned_is_default(const uint32_t *ids)
{
    // One entry other than 32 among the first eight makes the list configured. An entry of 0 does
    // so too, as it names a real sub-group.
    for (uint32_t i = 0; i < kCompared; i++)
        if (ids[i] != KR_SGID_NONE) return false;
    return true;
}

void pinned_rest(uint32_t *ids)
{
    // Fills the whole array and not just the compared part, because the full list is copied into
    // the node and handed to the record.
    for (uint32_t i = 0; i < kPinned; i++) ids[i] = KR_SGID_NONE;
}

void pinned_trace(const char *fn, const char *fmt, const uint32_t *ids)
{
    // The caller's name is passed in, so the lines show the operation and not this helper. The
    // format must take two unsigned values, the index and the id.
    for (uint32_t i = 0; i < kCompared; i++) kr_cache_trace(kr_debug_print_krportpinnedsgid_cache, fn, __LINE__, fmt, i, ids[i]);
}

void pinned_program(intf_cache *node, kr_port_config_t *rec, uint8_t *changed, const uint32_t *ids)
{
    // A null node means the record alone is filled, as switch needs. The pointer test keeps memcpy
    // from being given the same array as source and target, which it does not allow.
    if (node != nullptr && ids != node->pinned_sgid) memcpy(node->pinned_sgid, ids, sizeof node->pinned_sgid);
    // List and flag are written together, and the changed byte is only ever set here, never
    // cleared. One byte can thus gather the changes of several items, and clearing it is left to
    // the caller.
    kr_pcfg_put_pinned_sgids(rec, ids);
    kr_pcfg_set_flag(rec, KR_PCFG_F_PINNED_SGIDS);
    *changed = 1;
}

}  // namespace

// ---- Sub-group id ------------------------------------------------------------------------

int kr_port_sgid_cache_node_init(intf_cache *node)
{
    // A null node is not an error for the init functions of this item and the pinned list, unlike
    // for the other operations below. Cached and temporary id start equal, so no difference is
    // pending.
    if (node == nullptr) return 0;
    node->sgid = node->temp_sgid = (int32_t)KR_SGID_NONE;
    return 0;
}

// ---- Pinned sub-group ids -------------------------------------------------------------------

int kr_port_pinned_sgid_cache_node_init(intf_cache *node)
{
    if (node == nullptr) return 0;
    pinned_rest(node->pinned_sgid);
    pinned_rest(node->temp_pinned_sgid);
    return 0;
}

int kr_port_pinned_sgid_update_cache(intf_cache *node, kr_cfg_spec_t *item)
{
    uint32_t debug = kr_debug_print_krportpinnedsgid_cache;
    if (node == nullptr || item == nullptr || item->value == nullptr) {
        kr_port_bad_args(debug, __func__);
        return 1;
    }
    uint32_t ids[kPinned];
    // The whole array is read, so the sender must supply all 32 words even though eight carry
    // preferences.
    memcpy(ids, item->value, sizeof ids);
    // The comparison has to come before either copy is written, since it sets the new list against
    // the old cached one.
    int replay = kr_port_update_begin(debug, __func__, pinned_differ(node->pinned_sgid, ids), item);
    pinned_trace(__func__, "Cache pinned sgid %u = %u\n", node->pinned_sgid);
    pinned_trace(__func__, "New cfg pinned sgid %u = %u\n", ids);
    // A replayed update returns this 1 unchanged; the other path replaces it with the result of
    // kr_port_update_result.
    int result = 1;
    if (replay) {
        memcpy(node->temp_pinned_sgid, ids, sizeof ids);
        KR_CACHE_TRACE(debug, "temp port pinned SGID for ltl %d in cache updated\n", (int)node->ltl);
        // The mark is what tells a re-sent list of 32s from a temporary list that is merely at
        // rest.
        kr_port_mark_resent(node, kPinnedSubType);
    } else {
        memcpy(node->pinned_sgid, ids, sizeof ids);
        result = kr_port_update_result(debug, __func__, item);
        KR_CACHE_TRACE(debug, "port pinned SGID for ltl %d in cache updated\n", (int)node->ltl);
        pinned_trace(__func__, "Updated Cache pinned sgid %u = %u\n", node->pinned_sgid);
    }
    kr_port_update_end(debug, __func__, node);
    return result;
}

int kr_port_pinned_sgid_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed)
{
    uint32_t debug = kr_debug_print_krportpinnedsgid_cache;
    uint32_t dflt[kPinned];
    pinned_rest(dflt);
    if (node == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(debug, __func__);
        return -1;
    }
    bool proc = kr_port_processed(node, kPinnedSubType);
    // Without a re-send the temporary list is all 32s, so a configured cached list differs from it
    // here as well.
    bool differ = pinned_differ(node->pinned_sgid, node->temp_pinned_sgid);
    KR_CACHE_TRACE(debug, "Proc = %d, updt = %d\n", proc ? 1 : 0, differ ? 1 : 0);
    pinned_trace(__func__, "Cache pinned sgid %u = %u\n", node->pinned_sgid);
    pinned_trace(__func__, "Temp pinned sgid %u = %u\n", node->temp_pinned_sgid);
    bool reprog = node->reprog != 0;
    switch (kr_port_apply_choose(reprog, proc, pinned_is_default(node->pinned_sgid), differ)) {
    case KR_PORT_APPLY_TEMP:
        if (reprog) {
            KR_CACHE_TRACE(debug, "Reprog port pinned sgid\n");
        } else {
            KR_CACHE_TRACE(debug, "Pushing port pinned SGIDs:\n");
            pinned_trace(__func__, "pinned sgid %u = %u\n", node->temp_pinned_sgid);
        }
        // The temporary list is passed by pointer, so this must run before the reset at the end of
        // the function. It also becomes the cached list.
        pinned_program(node, rec, changed, node->temp_pinned_sgid);
        break;
    case KR_PORT_APPLY_DEFAULT:
        KR_CACHE_TRACE(debug, reprog ? "Reprog port pinned sgid\n" : "Pushing default port pinned SGID\n");
        // The default list is stored in the node too, so the cache matches what went into the
        // record.
        pinned_program(node, rec, changed, dflt);
        break;
    case KR_PORT_APPLY_NOTHING:
        break;
    }
    // Runs also when nothing was programmed, so the next replay starts from an empty list. The
    // re-sent mark stays set until temporary cleanup or delete clears it.
    pinned_rest(node->temp_pinned_sgid);
    return 0;
}

int kr_port_pinned_sgid_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed)
{
    uint32_t debug = kr_debug_print_krportpinnedsgid_cache;
    if (to == nullptr || rec == nullptr || changed == nullptr) {
        kr_port_bad_args(debug, __func__);
        return -1;
    }
    // A missing old owner forces programming, and it also keeps the block below from reading
    // through a null pointer.
    bool reprog = to->reprog != 0 || from == nullptr;
    bool both_default = false, differ = false;
    if (!reprog) {
        both_default = pinned_is_default(from->pinned_sgid) && pinned_is_default(to->pinned_sgid);
        // Two unconfigured owners end here, before any trace. If the old owner has 3 in entry 0
        // and the new one has all 32s, the lists differ and the function goes on.
        if (both_default) return 0;
        differ = pinned_differ(from->pinned_sgid, to->pinned_sgid);
        KR_CACHE_TRACE(debug, "updt = %d\n", differ ? 1 : 0);
        pinned_trace(__func__, "From pinned sgid %u = %u\n", from->pinned_sgid);
        pinned_trace(__func__, "To pinned sgid %u = %u\n", to->pinned_sgid);
    }
    if (!kr_port_switch_programs(reprog, both_default, differ)) return 0;
    KR_CACHE_TRACE(debug, "Pushing port pinned SGIDs:\n");
    // The node is null because the list already comes from the new owner's cache and there is
    // nothing to store back.
    pinned_program(nullptr, rec, changed, to->pinned_sgid);
    return 0;
}

int kr_port_pinned_sgid_temp_cleanup_cache(intf_cache *node, uint32_t update)
{
    if (node == nullptr) return -1;
    // The copy must precede the reset below, or the cached list would become all 32s.
    if (update != 0) memcpy(node->pinned_sgid, node->temp_pinned_sgid, sizeof node->pinned_sgid);
    pinned_rest(node->temp_pinned_sgid);
    kr_port_clear_processed(node, kPinnedSubType);
    return 0;
}

int kr_port_pinned_sgid_delete_cache(intf_cache *node)
{
    if (node == nullptr) return -1;
    memset(node->pinned_sgid, 0, sizeof node->pinned_sgid);
    memset(node->temp_pinned_sgid, 0, sizeof node->temp_pinned_sgid);
    kr_port_clear_processed(node, kPinnedSubType);
    return 0;
}
