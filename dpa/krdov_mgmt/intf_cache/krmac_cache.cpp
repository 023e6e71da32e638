// The static-MAC row of a supervisor's cache: per index (VLAN, primary VLAN or
// 4040) the static MACs that supervisor configured, in a cached and a
// temporary list from a pool of the cache's own. Apply and switch add and
// remove the data path's entries by differences, then run the delayed VLAN
// and segment deletions.
//
// A list is keyed by the MAC's hash; a MAC whose hash another MAC of the list
// already holds takes the next free key, and every lookup compares the whole
// MAC, so two colliding MACs are both kept.
#include <cstdio>
#include <cstring>
#include <vector>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdov_internal.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"
#include "krvlan_caches.h"

// Records static MACs per index and brings the data path in line with them. kr_mac_update_cache
// files an item through kr_mac_cfg_set, in the temporary list while its sender replays and in the
// cached one otherwise. Apply takes the cached list as what is programmed and the temporary one as
// what is wanted; switchover runs the same comparison on the cached lists of two supervisors and
// leaves both unchanged. kr_vlan_mac_cache_init sets up the pool before lists are made, and
// kr_mac_delete_cache gives it back after they are gone.
uint32_t kr_vlan_mac_pool_counter = 0;
kr_smac_dpa_call2_fn_t kr_smac_dpa_call2 = kr_dpa_call_indirect2;

#define VM_TRACE(...) KR_CACHE_TRACE(kr_debug_print_krvlanmac_cache, __VA_ARGS__)
#define VM_FORM(...) kr_vlan_cache_msg(kr_debug_print_krvlanmac_cache, KR_LVL_WARNING, __func__, __LINE__, __VA_ARGS__)
#define VM_ARG(...) KR_LOG(kr_debug_print_krvlanmac_cache, KR_LVL_ERROR, __VA_ARGS__)
#define VM_WARN(...) KR_LOG(kr_debug_print_krvlanmac_cache, KR_LVL_WARNING, __VA_ARGS__)
#define VM_DEBUG(...) KR_LOG(kr_debug_print_krvlanmac_cache, KR_LVL_DEBUG, __VA_ARGS__)
#define VM_ERR(...) KR_LOG(kr_debug_print_krvlanmac_cache, KR_LVL_LOG, __VA_ARGS__)

namespace {

// Inclusive end of the walks over the index slots.
constexpr uint32_t kLastIndex = 4102;
// Keeps the pool's number to six digits: "vlanmac_999999" is 14 characters and a terminator, which
// fits the 16-byte name.
constexpr uint32_t kPoolNames = 1000000;

// One list entry as raw bytes, read through fixed little-endian offsets so that struct padding
// cannot shift a field. The first KR_SMAC_REC_SIZE bytes are what the data path receives.
struct entry {
    uint8_t b[KR_SMAC_ENTRY_SIZE];
    uint32_t ltl() const { return kr_get_le32(b + KR_SMAC_OFF_LTL); }
    uint32_t svlan() const { return kr_get_le32(b + KR_SMAC_OFF_SVLAN); }
    const uint8_t *mac() const { return b + KR_SMAC_OFF_MAC; }
    uint8_t flags() const { return b[KR_SMAC_OFF_FLAGS]; }
    uint32_t swbd() const { return kr_get_le32(b + KR_SMAC_OFF_SWBD); }
    uint32_t cache_flags() const { return kr_get_le32(b + KR_SMAC_OFF_CACHE_FLAGS); }
    void set_cache_flags(uint32_t v) { kr_put_le32(b + KR_SMAC_OFF_CACHE_FLAGS, v); }
};

bool same_config(const entry &a, const entry &b)
{
    // Callers have matched the MAC already, so it is not compared again.
    return a.ltl() == b.ltl() && a.flags() == b.flags() && a.swbd() == b.swbd();
}

// A list's first key for 'mac' (0 ends a walk, so it is never a key).
uint32_t home_key(const uint8_t *mac)
{
    // A MAC hashing to 0 starts at key 1 and may meet one that hashes to 1; whichever comes second
    // moves on to key 2.
    uint32_t h = kr_get_mac_hash(kr_mac(mac));
    return h == 0 ? 1 : h;
}

// Copies the entry out, so a change to 'e' reaches the list only through kr_int32_list_set_data.
bool get(kr_int32_list_t *list, uint32_t key, entry &e) { return kr_int32_list_get_data(list, key, e.b) == 0; }

// The pool's pages may hold more objects than its maximum: the cap of one
// cache's MACs is counted here.
bool pool_full(const kr_int32_list_t *list)
{
    // Total minus available is what is in use, counted over the cached and temporary lists of
    // every index, since they share the pool. A list without a pool, or on the common
    // kr_int32_pool, is not capped.
    const kr_mempool_t *mp = list->pool;
    return mp != nullptr && mp != kr_int32_pool && mp->total_objects - mp->avail_objects >= KR_SMAC_POOL_MAX;
}

// Inserts under the first free key from the MAC's own; 0 or -1 (pool full).
int insert(kr_int32_list_t *list, const entry &e)
{
    if (pool_full(list)) return -1;
    uint32_t key = home_key(e.mac());
    // With home key 7 and keys 7 and 8 taken, the entry goes in under 9. The step from the highest
    // key skips 0, which would end a walk.
    for (uint32_t n = 0; n < KR_SMAC_POOL_MAX && kr_int32_list_find(list, key); n++) key = key + 1 == 0 ? 1 : key + 1;
    // The loop also stops when its steps run out, so the key it ended on may still be taken.
    if (kr_int32_list_find(list, key)) return -1;
    return kr_int32_list_add_data(list, key, e.b);
}

void mac_text(const uint8_t *m, char out[18])
{
    snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The HWBD of 'swbd' (operation 623), or false.
bool map_swbd(uint32_t swbd, uint32_t &hwbd)
{
    // The SWBD goes in at byte 32 and the HWBD comes back at byte 0 of the same buffer. On failure
    // 'hwbd' is left as it was, so callers must not use it.
    uint8_t rec[172] = {};
    kr_put_le32(rec + 32, swbd);
    if (kr_agent_dpa_call(623, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec, nullptr) != 0) return false;
    hwbd = kr_get_le32(rec);
    VM_DEBUG("Mapped SWBD[%d] -> HWBD[%d]\n", (int)swbd, (int)hwbd);
    return true;
}

void dp_add(uint32_t hwbd, const entry &e)
{
    uint8_t rec[KR_SMAC_REC_SIZE];
    memcpy(rec, e.b, sizeof rec);
    kr_agent_dpa_call(17, hwbd, KR_DPA_COPY_IN, rec, sizeof rec, nullptr);
}

// Operation 18 with the record as it is ('unconfigure': removal kind 2).
void dp_remove(uint32_t hwbd, const entry &e, bool unconfigure)
{
    uint8_t rec[KR_SMAC_REC_SIZE];
    memcpy(rec, e.b, sizeof rec);
    // The kind is written into the local copy only; the list's entry keeps its own bytes.
    if (unconfigure) kr_put_le32(rec + KR_SMAC_OFF_REMOVE_KIND, 2);
    kr_agent_dpa_call(18, hwbd, KR_DPA_COPY_IN, rec, sizeof rec, nullptr);
}

kr_vlan_mac_node_t *node_of(kr_dov_cache_t *cache, uint32_t index)
{
    // Null for an index that has no node; callers have to check.
    return static_cast<kr_vlan_mac_node_t *>(kr_get_vlan_cache_node(&cache->vlan_cache, KR_CFG_TYPE_MAC, index));
}

// A null list counts as empty, which lets switchover handle an index that only one supervisor has.
bool list_empty(kr_int32_list_t *l) { return l == nullptr || kr_int32_list_count(l) == 0; }

template <typename F> void each(kr_int32_list_t *list, F &&f)
{
    // Keys first: the callback may change the list.
    std::vector<uint32_t> keys;
    for (uint32_t k = kr_int32_list_find_next(list, 0); k != 0; k = kr_int32_list_next(list, k)) keys.push_back(k);
    for (uint32_t k : keys) {
        entry e;
        // Read again by key at its turn, so an entry removed by an earlier callback is passed
        // over. The callback works on a copy and needs the key to change the list.
        if (get(list, k, e)) f(k, e);
    }
}

}  // namespace

uint32_t kr_mac_list_find(kr_int32_list_t *list, const uint8_t *mac)
{
    if (list == nullptr || mac == nullptr) return 0;
    uint32_t home = home_key(mac);
    // A colliding MAC sits at most a pool's worth of keys past its own.
    for (uint32_t k = kr_int32_list_find_next(list, home - 1); k != 0 && k - home < KR_SMAC_POOL_MAX;
         k = kr_int32_list_next(list, k)) {
        // The whole window is searched and a missing key does not end it. With entries at 7, 8 and
        // 9 that share home key 7, removing 8 still leaves 9 within reach, at distance 2.
        entry e;
        if (get(list, k, e) && memcmp(e.mac(), mac, 6) == 0) return k;
    }
    return 0;
}

int kr_vlan_mac_cache_init(kr_dov_cache_t *cache)
{
    if (cache == nullptr) {
        VM_ERR("DPAVLAN_NULL_ARG %s: NULL params passed.\n", __func__);
        return -1;
    }
    kr_vlan_cache_t &vc = cache->vlan_cache;
    // A second call keeps the existing pool and its entries and only sets the maximum again.
    if (vc.mac_pool == nullptr) {
        char name[16];
        snprintf(name, sizeof name, "vlanmac_%u", kr_vlan_mac_pool_counter);
        kr_vlan_mac_pool_counter = kr_vlan_mac_pool_counter + 1 >= kPoolNames ? 0 : kr_vlan_mac_pool_counter + 1;
        VM_DEBUG("%s: Creating vlan mac cache mempool: %s\n", __func__, name);
        // One pool object holds the list's own header and the entry behind it, so the size has to
        // cover both.
        vc.mac_pool = kr_mempool_create(name, KR_INT32_ENTRY_HDR_SIZE + KR_SMAC_ENTRY_SIZE);
        if (vc.mac_pool == nullptr) {
            VM_ERR("DPAVLAN_MEM_ERR %s: Vlan mac cache mempool creation failed because of heap failure \n",
                   __func__);
            return -1;
        }
    }
    kr_mempool_set_max(vc.mac_pool, KR_SMAC_POOL_MAX);
    VM_DEBUG("Vlan mac cache mempool allocated\n");
    return 0;
}

// Adds, changes or removes one MAC in the list that 'list_sel' picks: 2 is the temporary list, any
// other value the cached one. Returns 0 also when there was nothing to do, and nonzero when the
// list did not take the entry. The data path is not touched.
int kr_mac_cfg_set(kr_vlan_mac_node_t *node, const uint8_t *record, uint32_t list_sel, uint32_t sub_type)
{
    if (node == nullptr || record == nullptr) return -1;
    const bool temp = list_sel == 2;
    kr_int32_list_t *list = temp ? &node->temp : &node->cached;
    VM_DEBUG(temp ? "Update the mac in temp list \n" : "Update the mac in cache list \n");
    entry in{};
    // Only the record part is copied; the rest of the entry stays zero until the cache flags are
    // set.
    memcpy(in.b, record, KR_SMAC_REC_SIZE);
    uint32_t key = kr_mac_list_find(list, in.mac());
    if (key != 0) {
        VM_DEBUG("Mac-address is already in the list \n");
        if (sub_type == KR_SMAC_SUB_REMOVE) {
            VM_DEBUG("Request to deleted the mac from the list \n");
            kr_int32_list_remove(list, key);
            return 0;
        }
        entry stored;
        get(list, key, stored);
        // Nothing to write, so the stored entry stays, cache flags included.
        if (same_config(stored, in)) return 0;
        VM_DEBUG("Change in the flags for the mac \n");
        // The new record carries no cache flags of its own, so the stored ones are brought over;
        // in the temporary list bit 0 is set as well.
        in.set_cache_flags(stored.cache_flags() | (temp ? 1u : 0u));
        int rc = kr_int32_list_set_data(list, key, in.b);
        if (rc == 0) VM_DEBUG("mac-address flags have been changed in %s list \n", temp ? "TEMP" : "CACHE");
        return rc;
    }
    // Removing a MAC that is not in the list counts as done.
    if (sub_type != KR_SMAC_SUB_ADD) return 0;
    VM_DEBUG("Insert the new mac in the list \n");
    in.set_cache_flags(temp ? 1u : 0u);
    int rc = insert(list, in);
    if (rc == 0) VM_DEBUG("New mac-address has been added to the %s list \n", temp ? "TEMP" : "CACHE");
    return rc;
}

// Returns 0 to program now, 1 when the item was only stored or its input was invalid, and
// KR_CACHE_REFUSED when it could not be recorded.
int kr_mac_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item)
{
    VM_DEBUG("Mac update request \n");
    if (item == nullptr || cache == nullptr || item->value == nullptr) {
        VM_ARG("%s:Invalid input argument\n", __func__);
        return 1;
    }
    uint32_t index = item->ltl_or_vlan;
    // Must come before the index is used on the slot array below.
    if (index > KR_VLAN_CACHE_MAX_INDEX) {
        VM_FORM("Static MAC item for index %u refused: indexes above %u are not kept\n", index,
                KR_VLAN_CACHE_MAX_INDEX);
        return 1;
    }
    kr_vlan_mac_node_t *node = node_of(cache, index);
    if (node == nullptr) {
        void *mem = kr_heap_alloc_internal(kr_dov_info_heap, sizeof(kr_vlan_mac_node_t), "kr_mac_update_cache",
                                           __LINE__);
        if (mem == nullptr) {
            VM_FORM("Vlan mac node could not be allocated\n");
            return KR_CACHE_REFUSED;
        }
        // The heap block is zeroed first, so neither list holds stray pointers when it is set up.
        memset(mem, 0, sizeof(kr_vlan_mac_node_t));
        node = static_cast<kr_vlan_mac_node_t *>(mem);
        cache->vlan_cache.mac[index] = node;
        VM_TRACE("Allocated vlan mac node for vlan %d\n", (int)index);
        // Both lists draw on the cache's own pool, so a MAC held in the cached and the temporary
        // list counts twice against the maximum.
        kr_int32_list_create_data(&node->cached, KR_SMAC_ENTRY_SIZE, cache->vlan_cache.mac_pool);
        kr_int32_list_create_data(&node->temp, KR_SMAC_ENTRY_SIZE, cache->vlan_cache.mac_pool);
    }
    char s[18];
    kr_dov_mac_str(item->mac, s);
    int reconn = kr_dov_in_reconn_mode(kr_mac(item->mac));
    VM_TRACE("Reconn mode = %d for DOV %s\n", reconn, s);
    const auto *record = static_cast<const uint8_t *>(item->value);
    // Recorded before the permission check: a supervisor that may not configure still needs its
    // MACs in the cache for a later switchover.
    int rc = kr_mac_cfg_set(node, record, reconn ? 2 : 1, item->sub_type);
    if (rc != 0) {
        // Not recorded: programmed anyway, no replay or switchover would remove it.
        char m[18];
        mac_text(record + KR_SMAC_OFF_MAC, m);
        VM_FORM("Static MAC %s for index %d not recorded: the cache holds %u MACs\n", m, (int)index,
                KR_SMAC_POOL_MAX);
        return KR_CACHE_REFUSED;
    }
    VM_DEBUG("Updated the %s mac list \n", reconn ? "temp" : "cached");
    if (reconn) return 1;
    if (kr_dov_config_allowed(kr_mac(item->mac))) {
        VM_TRACE("Config allowed from DOV %s\n", s);
        return 0;
    }
    VM_TRACE("Config not allowed from DOV %s\n", s);
    return 1;
}

void kr_clean_cache_config(kr_int32_list_t *list)
{
    VM_DEBUG("Deleting the entries in the list \n");
    // Only the entries go; the list can be filled again afterwards.
    if (list != nullptr) kr_int32_list_remove_entries(list);
}

void kr_apply_mac_config(kr_int32_list_t *source, kr_int32_list_t *destination, uint32_t copy)
{
    VM_DEBUG("kr_apply_mac_config()\n");
    if (source == nullptr) return;
    each(source, [&](uint32_t, const entry &e) {
        uint32_t hwbd = 0;
        // An entry whose SWBD has no HWBD is neither programmed nor copied.
        if (!map_swbd(e.swbd(), hwbd)) return;
        const uint8_t *m = e.mac();
        VM_DEBUG("kr_apply_mac_config: insert MAC flags 0x%08x MAC %02x:%02x:%02x:%02x:%02x:%02x LTL %d SWBD %d HWBD "
                 "%d svlan %d\n",
                 (unsigned)e.flags(), m[0], m[1], m[2], m[3], m[4], m[5], (int)e.ltl(), (int)e.swbd(), (int)hwbd,
                 (int)e.svlan());
        dp_add(hwbd, e);
        // Apply passes the cached list and copy 1; switchover passes null and 0, because the MACs
        // are already in the cache that takes over.
        if (copy != 0 && destination != nullptr) insert(destination, e);
    });
}

void kr_remove_mac_config(uint32_t, kr_int32_list_t *list)
{
    if (list == nullptr) return;
    // Takes the MACs out of the data path but leaves the list alone. Apply empties it afterwards,
    // while switchover keeps it as the old supervisor's record.
    each(list, [&](uint32_t, const entry &e) {
        uint32_t hwbd = 0;
        if (map_swbd(e.swbd(), hwbd)) dp_remove(hwbd, e, true);
    });
}

// Turns what 'cached' describes into what 'temporary' describes. With A and B cached and B and C
// temporary, the first walk adds C and checks B, and the second removes A. A nonzero 'copy'
// updates 'cached' along the way, here to B and C; at switchover 'copy' is 0 and both lists stay
// unchanged.
void kr_find_apply_mac_config(uint32_t index, kr_int32_list_t *cached, kr_int32_list_t *temporary, uint32_t copy)
{
    VM_DEBUG("Entered kr_find_apply_mac_config\n");
    if (cached == nullptr || temporary == nullptr) return;
    each(temporary, [&](uint32_t, const entry &t) {
        uint32_t hwbd = 0;
        if (!map_swbd(t.swbd(), hwbd)) {
            VM_ERR("DPADOV_SWBD_HWBD %s:Failed to map SWBD %d to HWBD\n", "kr_find_apply_mac_config", (int)t.swbd());
            return;
        }
        // Looked up by MAC and not by the temporary list's key, because a collision can give the
        // same MAC different keys in the two lists.
        uint32_t ckey = kr_mac_list_find(cached, t.mac());
        if (ckey == 0) {
            VM_DEBUG("Configure the mac-address in the DPand add the MAC to the cache list \n");
            dp_add(hwbd, t);
            if (copy != 0) {
                entry c = t;
                // The temporary mark in bit 0 must not travel into the cached list.
                c.set_cache_flags(0);
                insert(cached, c);
            }
            return;
        }
        entry c;
        get(cached, ckey, c);
        uint8_t mac[6];
        memcpy(mac, t.mac(), 6);
        entry d{};
        uint8_t *dp = d.b;
        // Operation 16 takes the MAC in one buffer and returns the programmed entry in the other.
        // A failed read counts as a mismatch, so a MAC missing from the data path is programmed
        // again even when both lists agree.
        bool dp_match = kr_smac_dpa_call2(16, index, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_TWO_BUFFERS, mac,
                                          sizeof mac, nullptr, dp, KR_SMAC_REC_SIZE, nullptr) == 0 &&
                        d.ltl() == t.ltl() && d.svlan() == t.svlan() && d.flags() == t.flags();
        if (dp_match)
            VM_DEBUG("mac: %02x:%02x:%02x:%02x:%02x:%02x dp_fte: flags(%x) svlan(%d) ltl (%d) temp_fte: flags(%x) "
                     "svlan(%d) ltl (%d)\n ",
                     mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], (unsigned)d.flags(), (int)d.svlan(),
                     (int)d.ltl(), (unsigned)t.flags(), (int)t.svlan(), (int)t.ltl());
        // The MAC moved to another bridge domain: its old entry is removed there before the new
        // one is added, or it would stay under the old HWBD.
        if (c.swbd() != t.swbd()) {
            uint32_t old_hwbd = 0;
            if (map_swbd(c.swbd(), old_hwbd)) dp_remove(old_hwbd, c, false);
        }
        // Both conditions are needed. If the lists agree on LTL 20 but the data path holds 21, the
        // entry is still programmed.
        if (same_config(c, t) && dp_match) return;
        dp_add(hwbd, t);
        if (copy != 0) {
            entry n = t;
            n.set_cache_flags(0);
            if (kr_int32_list_set_data(cached, ckey, n.b) == 0)
                VM_DEBUG("mac-address flags have been changed in cache list or mac absent in DP \n");
        }
    });
    VM_DEBUG("Check the macs in the cache list\n");
    // Runs after the additions. The MACs the first walk put into 'cached' are also in 'temporary',
    // so they are not removed here.
    each(cached, [&](uint32_t key, const entry &c) {
        VM_DEBUG("key = %d\n", (int)key);
        if (kr_mac_list_find(temporary, c.mac()) != 0) {
            VM_DEBUG("key is in the temp list\n");
            return;
        }
        VM_DEBUG("key is not in the temp list.Hence the mac should be removed");
        uint32_t hwbd = 0;
        if (!map_swbd(c.swbd(), hwbd)) return;
        dp_remove(hwbd, c, true);
        // Allowed in the middle of the walk because the keys were gathered beforehand.
        if (copy != 0) kr_int32_list_remove(cached, key);
    });
}

int kr_mac_apply_cache(kr_dov_cache_t *cache)
{
    VM_DEBUG("Apply the cached config \n");
    if (cache == nullptr) {
        VM_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    // Index 0 is left out of apply, switchover and the clean-up.
    for (uint32_t index = 1; index <= kLastIndex; index++) {
        kr_vlan_mac_node_t *n = node_of(cache, index);
        if (n == nullptr || (list_empty(&n->cached) && list_empty(&n->temp))) continue;
        // The row runs after the interface row, where the framework checks
        // no more: 8,192 MACs took a supervisor past its heartbeat.
        kr_dov_cache_heartbeat_check();
        VM_FORM("Either or both Cached and temp static mac lists are not NULL for vlan %d\n", (int)index);
        // The three tests run one after another on the lists as they are at that moment. Each
        // branch leaves the temporary list empty, so at most one of them acts on an index.
        if (!list_empty(&n->cached) && list_empty(&n->temp)) {
            VM_DEBUG("Temp mac list NULL & cached mac list not NULL.\n");
            VM_DEBUG("Have to remove static macs present for vlan %d\n", (int)index);
            kr_remove_mac_config(0, &n->cached);
            VM_DEBUG("Clean the Cached static mac list \n");
            kr_clean_cache_config(&n->cached);
        }
        if (list_empty(&n->cached) && !list_empty(&n->temp)) {
            VM_DEBUG("Cached mac list NULL and temp mac list not NULL.\n");
            VM_DEBUG("Have to add static macs for vlan %d.\n", (int)index);
            kr_apply_mac_config(&n->temp, &n->cached, 1);
            VM_DEBUG("Clean the temp static mac list \n");
            // Without this the next test would find both lists filled and compare them all over
            // again.
            kr_clean_cache_config(&n->temp);
        }
        if (!list_empty(&n->cached) && !list_empty(&n->temp)) {
            VM_DEBUG("Cached and temp static mac list are not empty.");
            kr_find_apply_mac_config(index, &n->cached, &n->temp, 1);
            VM_DEBUG("Clean the temp static mac list \n");
            kr_clean_cache_config(&n->temp);
        }
    }
    // Comes after the MAC walk, which still asks the data path for the HWBD of each SWBD. A
    // failure here is only logged; the segment step alone decides the return value.
    if (kr_vlan_post_apply_switchover_processing(cache) != 0)
        VM_ERR("DPADOV_DELETE_VLAN_ERR Deletion of vlans as part of post_apply_switchover_processing failed \n");
    int rc = kr_segment_post_apply_switchover_processing(cache, 1);
    if (rc != 0)
        VM_ERR("DPADOV_INTERNAL_ER Deletion of segments as part of post_apply_switchover_processing failed \n");
    return rc;
}

// Moves the data path from the MACs of 'from' to those of 'to', using their cached lists only and
// changing neither.
int kr_mac_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to)
{
    VM_DEBUG("Switch the config \n");
    if (from == nullptr || to == nullptr) {
        VM_ARG("%s:NULL Cache pointer\n", __func__);
        return -1;
    }
    for (uint32_t index = 1; index <= kLastIndex; index++) {
        kr_vlan_mac_node_t *o = node_of(from, index), *n = node_of(to, index);
        kr_int32_list_t *fl = o != nullptr ? &o->cached : nullptr;
        kr_int32_list_t *tl = n != nullptr ? &n->cached : nullptr;
        if (list_empty(fl) && list_empty(tl)) continue;
        kr_dov_cache_heartbeat_check();
        if (list_empty(tl)) {
            VM_DEBUG("To static mac list is NULL and From list is not NULL.");
            VM_DEBUG("Have to unconfigure static macs present in the system.");
            kr_remove_mac_config(0, fl);
        } else if (list_empty(fl)) {
            VM_DEBUG("From static mac list is NULL and to list is not NULL.");
            VM_DEBUG("Have to configure static macs in the system.");
            kr_apply_mac_config(tl, nullptr, 0);
        } else {
            VM_DEBUG("From and To static mac lists are not NULL.\n");
            // Here 'from' stands for what is programmed and 'to' for what is wanted; copy 0 keeps
            // both lists intact.
            kr_find_apply_mac_config(index, fl, tl, 0);
        }
    }
    // The VLAN step works on the cache taking over, the segment step on the one being left.
    if (kr_vlan_post_apply_switchover_processing(to) != 0)
        VM_ERR("DPADOV_DELETE_VLAN_ERR Deletion of vlans as part of post_apply_switchover_processing failed \n");
    int rc = kr_segment_post_apply_switchover_processing(from, 0);
    if (rc != 0)
        VM_ERR("DPADOV_INTERNAL_ERR Deletion of segments as part of post_apply_switchover_processing failed \n");
    return rc;
}

int kr_mac_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t commit)
{
    VM_DEBUG("Temp cleanup of the cache \n");
    if (cache == nullptr) return -1;
    // Commits the replay in the lists alone: the same merge as kr_find_apply_mac_config, but
    // without a data-path call. An index with an empty temporary list therefore loses its cached
    // MACs.
    if (commit != 0) {
        VM_DEBUG("Entered kr_update_cached_list_config\n");
        for (uint32_t index = 1; index <= kLastIndex; index++) {
            kr_vlan_mac_node_t *n = node_of(cache, index);
            if (n == nullptr) continue;
            each(&n->temp, [&](uint32_t, const entry &t) {
                uint32_t ckey = kr_mac_list_find(&n->cached, t.mac());
                entry c = t;
                c.set_cache_flags(0);
                if (ckey != 0) {
                    entry stored;
                    get(&n->cached, ckey, stored);
                    if (!same_config(stored, t) && kr_int32_list_set_data(&n->cached, ckey, c.b) == 0)
                        VM_DEBUG("mac-address flags have been changed in cache list \n");
                } else {
                    VM_DEBUG("Add the MAC to the cache list \n");
                    insert(&n->cached, c);
                }
            });
            VM_DEBUG("Check the macs in the cache list\n");
            each(&n->cached, [&](uint32_t key, const entry &c) {
                VM_DEBUG("key = %d\n", (int)key);
                if (kr_mac_list_find(&n->temp, c.mac()) != 0) {
                    VM_DEBUG("key is in the temp list\n");
                } else {
                    VM_DEBUG("key is not in the temp list. Hence remove it from cached list");
                    kr_int32_list_remove(&n->cached, key);
                }
            });
        }
    }
    // The temporary lists are emptied in both cases; without 'commit' the replay is simply
    // dropped.
    for (uint32_t index = 1; index <= kLastIndex; index++)
        if (kr_vlan_mac_node_t *n = node_of(cache, index); n != nullptr) kr_clean_cache_config(&n->temp);
    return 0;
}

int kr_mac_delete_cache(kr_dov_cache_t *cache)
{
    VM_DEBUG("Entered kr_mac_delete_cache \n");
    if (cache == nullptr) return -1;
    // Slot 0 too: its entries come from the pool destroyed below.
    for (uint32_t index = 0; index <= kLastIndex; index++) {
        // A reference to the slot, so that setting it to null below clears the cache's own
        // pointer.
        kr_vlan_mac_node_t *&slot = cache->vlan_cache.mac[index];
        if (slot == nullptr) continue;
        kr_int32_list_destroy(&slot->cached);
        kr_int32_list_destroy(&slot->temp);
        kr_heap_free(kr_dov_info_heap, slot);
        slot = nullptr;
    }
    // Only after every list has returned its entries to it. The null pointer lets
    // kr_vlan_mac_cache_init create a new pool later.
    if (cache->vlan_cache.mac_pool != nullptr) kr_mempool_destroy(cache->vlan_cache.mac_pool);
    cache->vlan_cache.mac_pool = nullptr;
    return 0;
}
