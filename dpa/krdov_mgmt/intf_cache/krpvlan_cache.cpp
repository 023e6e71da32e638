// The private-VLAN row of a supervisor's cache: per VLAN its private-VLAN
// type and, for a secondary VLAN, its primary, cached and temporary. Apply
// and switch program the data path's private-VLAN table by differences; a
// node that holds only defaults is freed. Also the primary lookup of the
// layer-2 agent.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krvlan_caches.h"
#include "mts.h"


// Each change goes into the cached pair (type and primary) of a VLAN's node, or into its temporary
// pair while the sender replays its configuration. Apply programs the differences between the two
// pairs and folds the temporary one in; cleanup commits or drops it without a data path call.
// Switch compares the cached pairs of two supervisors instead. A missing node stands for type 0
// and the VLAN as its own primary, so nodes that fall back to these values can be freed, and every
// reader has to expect an empty slot. The primary lookup reads the same nodes and asks the data
// path when it finds none.
#define PV_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krpvlan_cache, __VA_ARGS__)
#define PV_FAIL(...) kr_vlan_cache_msg(kr_debug_print_krpvlan_cache, KR_LVL_WARNING, __func__, __LINE__, __VA_ARGS__)
#define PV_ARG(...) KR_LOG(kr_debug_print_krpvlan_cache, KR_LVL_ERROR, __VA_ARGS__)
#define PV_DEBUG(...) KR_LOG(kr_debug_print_krpvlan_cache, KR_LVL_DEBUG, __VA_ARGS__)
#define PV_DETAIL(...) KR_LOG(kr_debug_print_krpvlan_cache, KR_LVL_INFO, __VA_ARGS__)

namespace {

// The first sub type carries a one-byte type, the second a two-byte primary VLAN.
constexpr uint32_t kSubType = 1, kSubAssoc = 2;
// Apply and switch stop at 4101, cleanup and delete also take slot 4102, and the bad-VLAN walk
// ends at 4095, the last bit of a 4096-bit map.
constexpr uint32_t kWalkLast = 4101, kSlotLast = 4102, kBadVlanLast = 4095;

// The 8-byte record of operations 360, 149 and 148.
int pvlan_call(uint32_t op, uint32_t arg, uint32_t flags, uint16_t a, uint16_t b, uint32_t c, uint8_t *out = nullptr)
{
    uint8_t rec[8];
    // The fields sit little-endian at offsets 0, 2 and 4. 360 sends the VLAN twice and then the
    // type, 149 the primary and then the VLAN, and 148 gets the primary back at offset 0.
    kr_put_le16(rec, a);
    kr_put_le16(rec + 2, b);
    kr_put_le32(rec + 4, c);
    int st = kr_agent_dpa_call(op, arg, flags, rec, sizeof rec, nullptr);
    // Copied whatever the status, so the caller must look at the return value before using the
    // bytes.
    if (out != nullptr) memcpy(out, rec, sizeof rec);
    return st;
}

// Gives the table entry itself by reference, so that a caller can put a node in or have the slot
// cleared. The index is not checked here; callers must keep it inside the table.
kr_pvlan_cache_node_t *&slot_of(kr_dov_cache_t *cache, uint32_t vlan) { return cache->vlan_cache.pvlan[vlan]; }

kr_pvlan_cache_node_t *node_of(kr_dov_cache_t *cache, uint32_t vlan)
{
    return static_cast<kr_pvlan_cache_node_t *>(kr_get_vlan_cache_node(&cache->vlan_cache, KR_CFG_TYPE_PVLAN, vlan));
}

}  // namespace

// Returns 0 only when the cached value was written and the sender's configuration is allowed. A
// temporary store, a missing node or value, no sender, or a sender that is not allowed gives 1, so
// 1 does not tell whether anything was stored. An unknown sub type gives -1 and changes nothing.
int kr_pvlan_update(uint32_t temporary, kr_pvlan_cache_node_t *node, uint32_t sub_type, uint32_t vlan,
                    const void *value, const uint8_t *sender_mac)
{
    const char *name = sub_type == kSubType ? "pvlan type" : sub_type == kSubAssoc ? "pvlan association"
                                                                                   : "unknown pvlan cfg";
    PV_TRACE("VLAN (%d) : CFG (%s)\n", (int)vlan, name);
    if (node == nullptr || value == nullptr) return 1;
    if (sub_type == kSubType) {
        uint8_t t;
        // Reads one byte here and two for an association, in host byte order; memcpy puts no
        // alignment demand on the caller's buffer.
        memcpy(&t, value, 1);
        PV_TRACE("pvlan type = %d\n", (int)t);
        if (temporary) {
            node->temp_type = t;
            return 1;
        }
        node->type = t;
    } else if (sub_type == kSubAssoc) {
        uint16_t p;
        memcpy(&p, value, 2);
        PV_TRACE("pri_vlan = %d\n", (int)p);
        if (temporary) {
            node->temp_primary = p;
            return 1;
        }
        node->primary = p;
    } else {
        return -1;
    }
    // By now the cached value is written, so a sender that is not allowed still has it kept; only
    // the result differs.
    if (sender_mac == nullptr || !kr_dov_config_allowed(kr_mac(sender_mac))) return 1;
    char s[18];
    PV_TRACE("Config allowed from DOV %s\n", kr_dov_mac_str(sender_mac, s));
    return 0;
}

// Frees the node and clears the slot when the cached pair says no more than a missing node would.
// For VLAN 20 that is type 0 with primary 0 or 20; primary 10 keeps the node. A nonzero
// 'temporary' keeps it too, because replayed values may be waiting in the temporary pair, which is
// not looked at here.
int kr_pvlan_remove_default_pvlan_node(uint32_t vlan, kr_pvlan_cache_node_t **slot, uint32_t temporary)
{
    if (slot == nullptr) {
        PV_FAIL("Node_ret arg NULL\n");
        return -1;
    }
    kr_pvlan_cache_node_t *n = *slot;
    if (n != nullptr && temporary == 0 && (n->primary == 0 || n->primary == vlan) && n->type == 0) {
        PV_DEBUG("Destroying PVLAN Node for VLAN %d\n", (int)vlan);
        kr_heap_free(kr_dov_info_heap, n);
        *slot = nullptr;
    }
    return 0;
}

// Frees without looking at the contents. Clearing the slot makes a second call on it do nothing.
void kr_delete_pvlan_cache_node(kr_pvlan_cache_node_t **slot)
{
    if (slot == nullptr || *slot == nullptr) return;
    kr_heap_free(kr_dov_info_heap, *slot);
    *slot = nullptr;
}

int kr_pvlan_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    if (item == nullptr || cache == nullptr || item->value == nullptr) {
        PV_ARG("%s:Invalid input argument\n", __func__);
        return 1;
    }
    uint32_t vlan = item->ltl_or_vlan;
    // The node table ends at 4102 and no walk reaches past 4101.
    if (vlan > KR_VLAN_CACHE_MAX_INDEX) {
        PV_FAIL("Private VLAN item for VLAN %u refused: VLANs above %u are not kept\n", vlan,
                KR_VLAN_CACHE_MAX_INDEX);
        return 1;
    }
    kr_pvlan_cache_node_t *node = node_of(cache, vlan);
    if (node == nullptr) {
        void *mem = kr_heap_alloc_internal(kr_dov_info_heap, sizeof(kr_pvlan_cache_node_t),
                                           "kr_alloc_pvlan_cache_node", __LINE__);
        if (mem == nullptr) {
            PV_FAIL("Could not allocate a PVLAN cache node for VLAN : %d\n", (int)vlan);
            return KR_CACHE_REFUSED;
        }
        // A new node starts with both types 0 and the VLAN as its own primary in both pairs, so a
        // change to one field leaves the other at its default.
        node = static_cast<kr_pvlan_cache_node_t *>(mem);
        *node = kr_pvlan_cache_node_t{0, 0, (uint16_t)vlan, (uint16_t)vlan};
        PV_DEBUG("kr_alloc_pvlan_cache_node pri_vlan is %d\n", (int)node->primary);
        PV_TRACE("Successfully allocated a pvlan cache node for vlan %d\n", (int)vlan);
        slot_of(cache, vlan) = node;
    }
    int reconn = kr_dov_in_reconn_mode(kr_mac(item->mac));
    char s[18];
    PV_TRACE("Reconn mode = %d for DOV %s\n", reconn, kr_dov_mac_str(item->mac, s));
    // The result is taken before the next call, which may free the node; 'node' must not be used
    // after that.
    int result = kr_pvlan_update((uint32_t)reconn, node, item->sub_type, vlan, item->value, item->mac);
    kr_pvlan_remove_default_pvlan_node(vlan, &slot_of(cache, vlan), (uint32_t)reconn);
    return result;
}

// Calls the data path only for a real change. A failed call is logged and the return stays 0, so a
// walk goes on with the next VLAN.
int kr_prog_pvlan_type_diff(uint32_t vlan, uint32_t old_type, uint32_t new_type)
{
    if (old_type == new_type) return 0;
    PV_TRACE("Diff (pvlan type) : vlan(%d) ==> old(%d), new (%d)\n", (int)vlan, (int)old_type, (int)new_type);
    if (pvlan_call(360, 0, KR_DPA_COPY_IN, (uint16_t)vlan, (uint16_t)vlan, new_type) != 0)
        PV_FAIL("Set pvlan type(%d) failed for vlan(%d)\n", (int)new_type, (int)vlan);
    return 0;
}

// Compares the primaries as stored, so 0 and the VLAN's own number count as different. For VLAN
// 20, going from 10 to 0 sends 20 as the primary.
int kr_prog_pvlan_assoc_diff(uint32_t vlan, uint32_t old_primary, uint32_t new_primary)
{
    if (old_primary == new_primary) return 0;
    PV_TRACE("Diff (pvlan assoc) : vlan(%d) ==> old(%d), new (%d)\n", (int)vlan, (int)old_primary,
             (int)new_primary);
    // Without a primary the VLAN becomes its own.
    uint32_t sent = new_primary == 0 ? vlan : new_primary;
    if (pvlan_call(149, 0, KR_DPA_COPY_IN, (uint16_t)sent, (uint16_t)vlan, 0) != 0)
        PV_FAIL("Set pvlan assoc(%d) failed for vlan(%d)\n", (int)new_primary, (int)vlan);
    return 0;
}

// Makes the temporary pair the cached one. The differences must be sent before the copy, since
// afterwards the old values are gone. A VLAN that was not replayed has zeros in its temporary
// pair, so its type goes back to 0 and it becomes its own primary.
int kr_pvlan_apply_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        PV_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    for (uint32_t vlan = 1; vlan <= kWalkLast; vlan++) {
        kr_pvlan_cache_node_t *n = node_of(cache, vlan);
        if (n == nullptr) continue;
        kr_prog_pvlan_type_diff(vlan, n->type, n->temp_type);
        kr_prog_pvlan_assoc_diff(vlan, n->primary, n->temp_primary);
        n->type = n->temp_type;
        n->temp_type = 0;
        n->primary = n->temp_primary;
        n->temp_primary = 0;
        // Runs after the temporary pair has been folded in and cleared, so freeing the node loses
        // nothing.
        kr_pvlan_remove_default_pvlan_node(vlan, &slot_of(cache, vlan), 0);
    }
    return 0;
}

// Moves the data path from the cached state of 'from' to that of 'to'; the temporary pairs play no
// part. If VLAN 20 has primary 10 in 'from' and no node in 'to', the association call sends 20.
int kr_pvlan_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    if (from == nullptr || to == nullptr) {
        PV_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    for (uint32_t vlan = 1; vlan <= kWalkLast; vlan++) {
        kr_pvlan_cache_node_t *o = node_of(from, vlan), *n = node_of(to, vlan);
        if (o == nullptr && n == nullptr) continue;
        kr_prog_pvlan_type_diff(vlan, o != nullptr ? o->type : 0, n != nullptr ? n->type : 0);
        kr_prog_pvlan_assoc_diff(vlan, o != nullptr ? o->primary : vlan, n != nullptr ? n->primary : vlan);
        kr_pvlan_remove_default_pvlan_node(vlan, &slot_of(from, vlan), 0);
        kr_pvlan_remove_default_pvlan_node(vlan, &slot_of(to, vlan), 0);
    }
    return 0;
}

// With 'commit' the temporary values replace the cached ones, zeros included; without it they are
// dropped. Either way the temporary pair ends up zero.
void kr_pvlan_temp_cleanup(kr_pvlan_cache_node_t *node, uint32_t commit)
{
    if (node == nullptr) return;
    if (commit != 0) {
        node->type = node->temp_type;
        node->primary = node->temp_primary;
    }
    node->temp_type = 0;
    node->temp_primary = 0;
}

int kr_pvlan_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t commit)
{
    if (cache == nullptr) {
        PV_FAIL("NULL Cache pointer\n");
        return -1;
    }
    for (uint32_t vlan = 1; vlan <= kSlotLast; vlan++) {
        kr_pvlan_temp_cleanup(slot_of(cache, vlan), commit);
        kr_pvlan_remove_default_pvlan_node(vlan, &slot_of(cache, vlan), 0);
    }
    return 0;
}

int kr_pvlan_delete_cache(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        PV_FAIL("NULL Cache pointer\n");
        return -1;
    }
    // Slot 0 too: no walk visits it, and the context must not keep a node past its delete.
    for (uint32_t vlan = 0; vlan <= kSlotLast; vlan++) kr_delete_pvlan_cache_node(&slot_of(cache, vlan));
    return 0;
}

// Puts the listed VLANs back to type 0 and their own primary, in the pair that 'temporary'
// selects. It creates no nodes, frees none and calls no data path operation.
void kr_pvlan_cache_remove_bad_vlans(kr_dov_cache_t *cache, const bmp4096_t *vlans, uint32_t temporary)
{
    if (cache == nullptr || vlans == nullptr) return;
    const uint8_t normal = 0;
    for (uint32_t vlan = 1; vlan <= kBadVlanLast; vlan++) {
        if (!bmp4096_is_bit_set(vlans, (int)vlan)) continue;
        kr_pvlan_cache_node_t *n = node_of(cache, vlan);
        if (n == nullptr) continue;
        const uint16_t self = (uint16_t)vlan;
        // Without a sender the update returns 1 even when it stores, so the results are not looked
        // at.
        kr_pvlan_update(temporary, n, kSubType, vlan, &normal, nullptr);
        kr_pvlan_update(temporary, n, kSubAssoc, vlan, &self, nullptr);
    }
}

void kr_get_primary_vlan_info_cache(mts_msg_t *msg, uint32_t vlan, uint32_t *primary, uint8_t *secondary)
{
    KR_LOG(kr_debug_print_krpvlan_cache, KR_LVL_INFO, "%s(%d)\n", __func__, (int)vlan);
    if (primary == nullptr || msg == nullptr) {
        PV_FAIL("NULL Args\n");
        return;
    }
    if (secondary != nullptr) *secondary = 0;
    // The bound keeps the table index below in range; a larger VLAN goes straight to the data
    // path.
    if (kr_is_cache_enabled() && vlan <= KR_VLAN_CACHE_MAX_INDEX) {
        uint8_t mac[6] = {};
        if (mts_mac_saddr_get(msg, mac) != 0 || !kr_is_valid_mac(kr_mac(mac))) {
            PV_FAIL("mts_mac_saddr_get() failed\n");
        } else {
            // The whole MAC: a supervisor whose MAC hashes alike is someone else.
            dov_info *info = kr_dov_info_lookup(mac);
            char s[18];
            if (info == nullptr) {
                PV_FAIL("DOV Info NULL for %s\n", kr_dov_mac_str(mac, s));
            } else if (kr_pvlan_cache_node_t *n = info->cache.vlan_cache.pvlan[vlan]; n == nullptr) {
                PV_FAIL("pvlan cache NULL for vlan %d\n", (int)vlan);
            } else {
                PV_DETAIL("temp_pri_vlan %d pri_vlan %d\n", (int)n->temp_primary, (int)n->primary);
                // During a replay the answer comes from the temporary pair. For VLAN 20 a stored
                // primary of 10 gives 10 and secondary 1, while 0 or 20 gives 20 and leaves
                // secondary at 0.
                uint32_t p = kr_dov_in_reconn_mode(kr_mac(mac)) ? n->temp_primary : n->primary;
                *primary = p;
                if (p == 0)
                    *primary = vlan;
                else if (p != vlan && secondary != nullptr)
                    *secondary = 1;
                return;
            }
        }
    }
    uint8_t rec[8];
    int st = pvlan_call(148, vlan, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, 0, (uint16_t)vlan, 0, rec);
    uint32_t got = kr_get_le16(rec);
    if (st == 0 && got != vlan) {
        *primary = got;
        if (secondary != nullptr) *secondary = 1;
    } else if (secondary != nullptr) {
        *secondary = 0;
    }
}
