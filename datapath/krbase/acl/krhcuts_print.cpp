// The classifier printer: a trie's parameters, dimension map, rules and every
// node reachable from the root, level by level, as debug messages of the
// classifier (bit 0x10 of kr_debug_print_krhcuts) in the data path's log.
#include <cstring>

#include "kracl.h"
#include "krdebug.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"

// Each line of the dump goes out under this one flag and level. The functions below do not test
// the flag themselves, so their loops run whatever it is set to.
#define HCUTS_PRINT(...) KR_LOG(kr_debug_print_krhcuts, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Reads num_dims consecutive entries, so the array must hold at least that many. A null array, as
// in a rule slot that was zeroed and not filled yet, prints nothing.
void print_ranges(const hcuts_dim_desc_entry_t *dims, uint16_t num_dims)
{
    if (dims == nullptr) return;
    for (uint16_t d = 0; d < num_dims; d++)
        HCUTS_PRINT("krhcuts: dim index %d low %u high %u", (int)d, (unsigned)dims[d].range.low,
                    (unsigned)dims[d].range.high);
}

// The nodes from the root in increasing id order. A trie from outside may
// name ids beyond its node table or a node twice (an edge back up the
// trie): the first prints as an empty slot, the second only once.
void print_nodes(const hcuts_trie_t *trie)
{
    HCUTS_PRINT("krhcuts: -------------- Hypercut trie nodes---------------");
    kr_int32_list_t set;
    kr_int32_list_create_data(&set, 0, kr_ptrs);
    // Ids index the table directly and start at 1, hence the extra slot: no_nodes 5 gives 6 slots
    // for ids 0 to 5. Without a table there are 0 slots, and the root prints as null.
    const uint32_t slots = trie->nodes != nullptr ? trie->no_nodes + 1 : 0;
    // One byte per id records which nodes were printed. The walk also works without this record if
    // the allocation fails, but then follows fewer edges.
    auto *seen = slots != 0 && kr_acl_heap != nullptr ? static_cast<uint8_t *>(kr_heap_alloc(kr_acl_heap, slots))
                                                      : nullptr;
    if (seen != nullptr) memset(seen, 0, slots);
    if (trie->root_node_id != 0) kr_int32_list_add(&set, trie->root_node_id);
    int level = -1;
    // The set holds ids still to be printed, and 0 means it is empty, which is why neither a root
    // nor a child of 0 is added. The search restarts from 0 each turn, so the lowest waiting id
    // comes next.
    for (uint32_t id = kr_int32_list_find_next(&set, 0); id != 0; id = kr_int32_list_find_next(&set, 0)) {
        kr_int32_list_remove(&set, id);
        const hcuts_node_t *node = id < slots ? trie->nodes[id] : nullptr;
        if (node == nullptr) {
            HCUTS_PRINT("krhcuts: Node id %d null! Error ", (int)id);
            continue;
        }
        // Marked before the children are read, so that a node naming itself as a child is not
        // queued again.
        if (seen != nullptr) seen[id] = 1;
        // The heading appears only when the level rises above the highest so far. Starting from -1
        // lets a root at level 0 get its heading.
        if ((int)node->level > level) {
            level = node->level;
            HCUTS_PRINT("krhcuts: ================= LEVEL %d ===============", level);
        }
        HCUTS_PRINT("krhcuts: %s node addr %p", "trie_print", static_cast<const void *>(node));
        HCUTS_PRINT("krhcuts: Node id %d %s level %d nrules %d", (int)node->node_id, node->is_leaf != 0 ? "LEAF" : "NODE",
                    (int)node->level, (int)node->nrules);
        if (node->nrules != 0 && node->rule_ids != nullptr) {
            HCUTS_PRINT("krhcuts: Rule ids ----");
            for (uint16_t i = 0; i < node->nrules; i++) HCUTS_PRINT("krhcuts: %u ", (unsigned)node->rule_ids[i]);
            HCUTS_PRINT("krhcuts: ");
        }
        if (node->has_internal_rules != 0) {
            HCUTS_PRINT("krhcuts: Internal Rule ids ----");
            for (uint16_t i = 0; node->internal_rules != nullptr && i < node->num_internal_rules; i++)
                HCUTS_PRINT("krhcuts: %u", (unsigned)node->internal_rules[i]);
            HCUTS_PRINT("krhcuts: ");
        }
        HCUTS_PRINT("krhcuts: Node region --------------");
        for (uint16_t d = 0; node->dim_info != nullptr && d < trie->num_dims; d++)
            HCUTS_PRINT("krhcuts: dim index %d low %u high %u", (int)d, (unsigned)node->dim_info[d].range.low,
                        (unsigned)node->dim_info[d].range.high);
        if (node->is_leaf != 0) continue;
        const int n = node->dim_info != nullptr ? hcuts_get_no_children(node->dim_info, trie->num_dims) : 0;
        HCUTS_PRINT("krhcuts: Number of children %d", n);
        HCUTS_PRINT("krhcuts: Child id s");
        // The cut flags may count more children than the list arrived with.
        const uint32_t listed = node->children != nullptr ? node->num_children : 0;
        // The smaller of the two counts, or 0 when the cuts give none: 16 computed children with 9
        // listed walks 9, and 4 computed with 9 listed walks 4.
        const uint32_t walk = n > 0 && (uint32_t)n < listed ? (uint32_t)n : (n > 0 ? listed : 0);
        for (uint32_t c = 0; c < walk; c++) {
            const uint32_t child = node->children[c];
            if (child == KR_HCUTS_NO_CHILD) continue;
            HCUTS_PRINT("krhcuts: %d\t", (int)child);
            if (child == 0 || (seen != nullptr && child < slots && seen[child] != 0)) continue;
            // Ids then strictly increase along each path, so the walk ends even on a loop. A node
            // reachable only through an edge to a lower id is left out.
            if (seen == nullptr && child <= id) continue;   // without the record, only forward edges
            kr_int32_list_add(&set, child);
        }
        HCUTS_PRINT("krhcuts: ");
    }
    kr_int32_list_destroy(&set);
    if (seen != nullptr) kr_heap_free(kr_acl_heap, seen);
}

}  // namespace

// The trie must not be null here, while a missing map prints just the heading.
// hcuts_trie_to_struct refuses a map shorter than num_dims, which keeps this loop inside it.
void trie_print_dimmap(const hcuts_trie_t *trie)
{
    HCUTS_PRINT("krhcuts: -------------- Dimension Map-------------- ");
    for (uint16_t d = 0; trie->dim_map != nullptr && d < trie->num_dims; d++)
        HCUTS_PRINT("krhcuts: %d => %d", (int)d, (int)trie->dim_map[d]);
}

void trie_print_ruleids(const uint16_t *ids, int count)
{
    if (ids == nullptr || count < 1) return;
    for (int i = 0; i < count; i++) HCUTS_PRINT("krhcuts: %u", (unsigned)ids[i]);
    HCUTS_PRINT("krhcuts: ");
}

void trie_print(const hcuts_trie_t *trie)
{
    if (trie == nullptr) return;
    HCUTS_PRINT("krhcuts:  ============= Hypercut Trie info =============== ");
    HCUTS_PRINT("krhcuts: max_nodes %d no_nodes %d max_depth %d", (int)trie->max_nodes, (int)trie->no_nodes,
                (int)trie->max_depth);
    HCUTS_PRINT("krhcuts: rules stored %d internal %d eliminated %d", (int)trie->rules_stored, (int)trie->rules_internal,
                (int)trie->rules_eliminated);
    // Only the value 1 reads as ON; any other non-zero byte prints OFF.
    HCUTS_PRINT("krhcuts: spfac %u redun %s push %s pushthres %d", (unsigned)trie->spfac, trie->redun == 1 ? "ON" : "OFF",
                trie->push == 1 ? "ON" : "OFF", (int)trie->pushthres);
    HCUTS_PRINT("krhcuts: Number of rules %d bucket size %d", (int)trie->num_rules, (int)trie->bucket_size);
    trie_print_dimmap(trie);
    HCUTS_PRINT("krhcuts: -------------- Hypercut rules -----------------");
    // Before hcuts_trie_alloc_tables has run, rules is null and the loop is skipped. After it,
    // slots without a rule yet print as id 0 with no ranges.
    for (uint16_t p = 0; trie->rules != nullptr && p < trie->num_rules; p++) {
        HCUTS_PRINT("krhcuts: Rule %d -----------", (int)p);
        HCUTS_PRINT("krhcuts: Rule id %d", (int)trie->rules[p].rule_id);
        print_ranges(trie->rules[p].dims, trie->num_dims);
    }
    print_nodes(trie);
}
