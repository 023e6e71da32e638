// The classifier lookup: from the root, each internal node's region is cut
// into equal slices per dimension and the key's slice picks the child; the
// rule lists met on the way are tested and the lowest matching position
// wins. Also the HyperCuts operation table and the release of a classifier.
#include <atomic>

#include "kracl.h"
#include "kracl_ses.h"
#include "krdebug.h"
#include "krlog.h"

uint32_t kr_debug_print_krhcuts = KR_DEBUG_DEFAULT;

#define HCUTS_DEBUG(...) KR_LOG(kr_debug_print_krhcuts, KR_LVL_DEBUG, __VA_ARGS__)
#define ACL_ERR(...) KR_LOG(kr_debug_print_kracl, KR_LVL_LOG, __VA_ARGS__)

namespace {

// Child slots past this count name no entry of any child list.
constexpr uint64_t kSlotCap = 1ull << 33;

// The statistics: relaxed, and a plain load and store, since a lost update
// is accepted and a read-modify-write would cost every lookup a locked bus cycle.
void add_total(hcuts_trie_t *trie, uint32_t accesses)
{
    std::atomic_ref<uint64_t> total(trie->total_accesses);
    total.store(total.load(std::memory_order_relaxed) + accesses, std::memory_order_relaxed);
}

void note_max(hcuts_trie_t *trie, uint32_t accesses)
{
    std::atomic_ref<uint64_t> max(trie->max_accesses);
    if (accesses > max.load(std::memory_order_relaxed)) max.store(accesses, std::memory_order_relaxed);
}

// How the search for the child slot ended.
enum class Slot { found, outside, broken };

// The child slot of 'key' at an internal node: outside when the key leaves
// the node's region along some dimension, broken for a cut count of 0.
Slot child_slot(const hcuts_node_t *node, const uint32_t *key, uint32_t num_dims, uint64_t *slot)
{
    uint64_t index = 0;
    uint64_t product = 1;   // s(0) x ... x s(d-1), held below kSlotCap
    for (uint32_t d = 0; d < num_dims; d++) {
        const hcuts_dim_info_entry_t &info = node->dim_info[d];
        const uint32_t v = key[d];
        const uint32_t low = info.range.low;
        const uint32_t high = info.range.high;
        if (v < low || v > high) return Slot::outside;
        const uint32_t n = info.num_cuts;
        if (n == 1) continue;
        if (n == 0) return Slot::broken;
        // The width as q + 1 keeps the full range 0 to 0xFFFFFFFF within 32 bits.
        const uint32_t span = high - n - low + 1;
        const uint32_t q = span / n;
        const uint32_t r = span % n;
        const uint64_t i = (uint64_t)((v - low) / (q + 1));
        const uint64_t s = (uint64_t)n + (r != 0 ? 1 : 0);
        index += i * product;
        if (index > kSlotCap) index = kSlotCap;
        product *= s;
        if (product > kSlotCap) product = kSlotCap;
    }
    *slot = index;
    return Slot::found;
}

}  // namespace

int ismatch(hcuts_trie_t *trie, const uint32_t *key, const uint16_t *list, uint16_t count, int *best,
            uint32_t *accesses)
{
    const uint32_t num_dims = trie->num_dims;
    const uint32_t filled = trie->rules_filled;
    // The ranges of a leaf's rules lie apart: ask for them all before the first test.
    if (num_dims != 0)
        for (uint32_t i = 1; i < count; i++)
            if (list[i] < filled) __builtin_prefetch(trie->rule_dims + (size_t)list[i] * num_dims);
    for (uint32_t i = 0; i < count; i++) {
        const uint16_t p = list[i];
        *accesses += 5;
        // A position whose rule never came is no rule at all.
        if (p >= filled) continue;
        const hcuts_dim_desc_entry_t *dims = trie->rule_dims + (size_t)p * num_dims;
        uint32_t d = 0;
        while (d < num_dims && key[d] >= dims[d].range.low && key[d] <= dims[d].range.high) d++;
        if (d == num_dims) {
            if ((int)p < *best) *best = p;
            HCUTS_DEBUG("krhcuts: isMatch() returning %d\n", 1);
            return 1;
        }
    }
    HCUTS_DEBUG("krhcuts: isMatch() returning %d\n", 0);
    return 0;
}

uint32_t kr_dp_hcuts_lookup_guts(hcuts_trie_t *trie, const uint32_t *key, uint32_t *position)
{
    *position = KR_HCUTS_NO_MATCH;
    int best = trie->num_rules;
    bool found = false;
    uint32_t accesses = 0;
    const uint32_t num_dims = trie->num_dims;
    const uint32_t no_nodes = trie->no_nodes;
    hcuts_node_t *const *nodes = trie->nodes;
    uint32_t id = trie->root_node_id;
    // The key builders refuse such tries; a lookup reached without them too.
    if (num_dims > KR_HCUTS_MAX_DIMS || nodes == nullptr) return 0;
    if (id == 0 || id > no_nodes || nodes[id] == nullptr) return 0;
    const hcuts_node_t *node = nodes[id];
    // Verify refused every path longer than max_depth, and every loop; a
    // list committed unverified still ends once a path could have held
    // every node that arrived, whatever count its header claimed.
    const uint32_t max_steps = trie->max_depth < trie->nodes_held ? trie->max_depth : trie->nodes_held;
    uint32_t steps = 0;
    for (;;) {
        if (node->is_leaf == 1) {
            if (node->has_internal_rules == 1 &&
                ismatch(trie, key, node->internal_rules, node->num_internal_rules, &best, &accesses))
                found = true;
            if (ismatch(trie, key, node->rule_ids, node->nrules, &best, &accesses)) found = true;
            break;
        }
        accesses += 4;
        if (node->has_internal_rules == 1 &&
            ismatch(trie, key, node->internal_rules, node->num_internal_rules, &best, &accesses))
            found = true;
        uint64_t slot = 0;
        const Slot s = num_dims == 0 ? Slot::found : child_slot(node, key, num_dims, &slot);
        if (s == Slot::outside) break;
        // A slot beyond the child list, or a child that is no node of this
        // trie, ends the lookup without a match.
        if (s == Slot::broken || node->children == nullptr || slot >= node->num_children) {
            add_total(trie, accesses);
            return 0;
        }
        id = node->children[slot];
        if (id == KR_HCUTS_NO_CHILD) break;
        if (id == 0 || id > no_nodes || nodes[id] == nullptr || ++steps > max_steps) {
            add_total(trie, accesses);
            return 0;
        }
        node = nodes[id];
    }
    add_total(trie, accesses);
    note_max(trie, accesses);
    if (found) *position = (uint32_t)best;
    return 0;
}

uint32_t kr_dp_hcuts_lookup(hcuts_trie_t *trie, const uint32_t *key, uint32_t *action, uint32_t *position,
                            uint8_t *log)
{
    if (trie == nullptr) {
        HCUTS_DEBUG("krhcuts: Trie is NULL\n");
        return 0xFFFFFFFF;
    }
    uint32_t pos;
    kr_dp_hcuts_lookup_guts(trie, key, &pos);
    *position = pos;
    if (pos == KR_HCUTS_NO_MATCH) {
        *action = KR_ACL_ACTION_NO_MATCH;
        return 0;
    }
    *action = trie->rules[pos].action;
    *log = trie->rules[pos].log;
    HCUTS_DEBUG("krhcuts: ACL algorithm lookup match id %u\n", pos);
    return 0;
}

int hcuts_get_no_children(const hcuts_dim_info_entry_t *dim_info, int num_dims)
{
    // Wrapping arithmetic: a product beyond int is the sender's nonsense, not ours.
    uint32_t n = 1;
    for (int d = 0; d < num_dims; d++)
        if (dim_info[d].is_cut == 1) n *= (uint32_t)(int32_t)(int16_t)dim_info[d].num_cuts;
    return (int)n;
}

uint32_t kr_dp_hcuts_free_acl(acl_struct *acl)
{
    if (acl == nullptr || acl->trie == nullptr) {
        ACL_ERR("ACL_TRIE_GET_ERROR %s: Algo free ACL tree is NULL\n", __func__);
        return 0;
    }
    hcuts_free_trie(acl->trie);
    return 0;
}

const kr_acl_algo_ops_t kr_hcuts_algo_ops = {
    kr_dp_hcuts_add_node, kr_dp_hcuts_del_node, kr_dp_hcuts_replace_node,
    kr_dp_hcuts_verify_acl, kr_dp_hcuts_free_acl, kr_dp_hcuts_lookup,
};
