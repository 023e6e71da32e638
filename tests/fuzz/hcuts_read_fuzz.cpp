// libFuzzer target for the readers of the classifier's pieces over the real
// data path and its ACL engine: each input is a kind byte and a TLV array of
// any length, in a block of exactly its size, so that a read past it is a
// finding. Kinds 1, 100 and 101 go to their readers for a trie of two
// dimensions; any other kind picks the reader (kind mod 3) and the number of
// dimensions (kind / 3 mod 16). A node that is read is then walked as the
// root of a trie of four rules with two keys, so that its child list and
// regions meet the lookup, and the trie is printed, as a header that is read
// is. After every input the "acl" heap holds what it held before.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dp_fuzz_start.h"
#include "kracl.h"
#include "krheap.h"

namespace {

uint32_t g_baseline = 0;

void start()
{
    dp_fuzz_start("hcuts_read_fuzz", "hcuts");
    if (kr_acl_init() != 0) dp_fuzz_fail("the ACL engine did not start");
    // Debug messages of the readers and the walk are formatted too.
    kr_debug_print_krhcuts |= KR_LVL_DEBUG;
    g_baseline = kr_acl_heap->objects;
}

void *zalloc(size_t n)
{
    void *p = kr_heap_alloc(kr_acl_heap, (uint32_t)n);
    if (p == nullptr) dp_fuzz_fail("the acl heap refused a small block");
    memset(p, 0, n);
    return p;
}

// The node as the root of a small trie, walked with two keys, then freed
// with it.
void walk(hcuts_node_t *node, uint16_t num_dims)
{
    auto *t = static_cast<hcuts_trie_t *>(zalloc(sizeof(hcuts_trie_t)));
    t->num_dims = num_dims;
    t->no_nodes = 4;
    t->max_depth = 4;   // a node that names itself goes round once: one node arrived
    t->num_rules = 4;
    t->root_node_id = 1;
    if (hcuts_trie_alloc_tables(t) != 0) dp_fuzz_fail("no tables");
    node->node_id = 1;
    if (hcuts_trie_put_node(t, node) != 0) dp_fuzz_fail("the node was refused");
    for (uint32_t r = 0; r < 4; r++) {
        t->rules[r].action = (uint8_t)(1 + r % 2);
        for (uint32_t d = 0; d < num_dims; d++) t->rule_dims[r * num_dims + d].range = {r * 0x1000, 0xFFFFFFFF - r};
    }
    t->rules_filled = 4;
    for (uint32_t v : {0x7FFFFFFFu, 0u}) {
        uint32_t key[KR_HCUTS_MAX_DIMS + 1];
        for (uint32_t &k : key) k = v;
        uint32_t action = 0, position = 0;
        uint8_t log = 0;
        if (kr_dp_hcuts_lookup(t, key, &action, &position, &log) != 0) dp_fuzz_fail("a trie was refused");
        if (position != KR_HCUTS_NO_MATCH && position >= 4) dp_fuzz_fail("a position outside the rule array");
    }
    trie_print(t);
    hcuts_free_trie(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size < 1 || size > 0x40000) return 0;
    const uint8_t kind = data[0];
    uint32_t reader = kind == KR_HCUTS_PIECE_TRIE ? 0 : kind == KR_HCUTS_PIECE_RULES ? 1 : kind == KR_HCUTS_PIECE_NODE ? 2 : kind % 3;
    uint16_t num_dims = kind == KR_HCUTS_PIECE_TRIE || kind == KR_HCUTS_PIECE_RULES || kind == KR_HCUTS_PIECE_NODE
                            ? 2
                            : (uint16_t)((kind / 3) % 16);
    const uint32_t len = (uint32_t)size - 1;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[len ? len : 1]);
    memcpy(exact.get(), data + 1, len);
    if (reader == 0) {
        hcuts_trie_t *t = nullptr;
        if (hcuts_trie_to_struct(exact.get(), len, &t) == 0) {
            if (t == nullptr) dp_fuzz_fail("success without a trie");
            trie_print(t);
            hcuts_free_trie(t);
        }
    } else if (reader == 1) {
        hcuts_rule_entry_t *rules = nullptr;
        uint16_t count = 0;
        if (hcuts_rules_to_struct(exact.get(), len, num_dims, &rules, &count) == 0) hcuts_free_rules(rules, count);
    } else {
        hcuts_node_t *node = nullptr;
        if (hcuts_node_to_struct(exact.get(), len, num_dims, &node) == 0) walk(node, num_dims);
    }
    if (kr_acl_heap->objects != g_baseline) dp_fuzz_fail("a block of a piece was left in the acl heap");
    return 0;
}
