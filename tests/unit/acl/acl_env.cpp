// The ACL tests' shared helpers.
#include "acl_env.h"

#include <cstring>

#include "kr_bytes.h"
#include "kr_placeholders.h"
#include "krheap.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"

namespace acl_test {

bytes policy_record(uint32_t id, uint8_t kind, uint32_t numrules, uint32_t root_node_id, uint32_t algo, uint8_t stats)
{
    bytes r(KR_ACL_PLCY_REC_SIZE, 0);
    kr_put_le32(&r[KR_ACL_PLCY_ID], id);
    kr_put_le32(&r[KR_ACL_PLCY_ALGO], algo);
    r[KR_ACL_PLCY_STATS] = stats;
    kr_put_le32(&r[KR_ACL_PLCY_NUMRULES], numrules);
    kr_put_le32(&r[KR_ACL_PLCY_ROOT], root_node_id);
    r[KR_ACL_PLCY_KIND] = kind;
    return r;
}

hcuts_trie_t *assemble(const std::vector<bytes> &pieces)
{
    hcuts_trie_t *trie = nullptr;
    uint32_t loaded = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        const bytes &p = pieces[i];
        if (p.empty()) continue;
        const uint8_t *tlv = p.data() + 1;
        const uint32_t len = (uint32_t)p.size() - 1;
        bool ok = true;
        if (p[0] == KR_HCUTS_PIECE_TRIE) {
            hcuts_free_trie(trie);
            trie = nullptr;
            ok = hcuts_trie_to_struct(tlv, len, &trie) == 0 && hcuts_trie_alloc_tables(trie) == 0;
            loaded = 0;
        } else if (p[0] == KR_HCUTS_PIECE_RULES && trie != nullptr) {
            hcuts_rule_entry_t *batch = nullptr;
            uint16_t count = 0;
            ok = hcuts_rules_to_struct(tlv, len, trie->num_dims, &batch, &count) == 0 &&
                 hcuts_trie_put_rules(trie, loaded, batch, count) == 0;
            if (ok) loaded += count;
        } else if (p[0] == KR_HCUTS_PIECE_NODE && trie != nullptr) {
            hcuts_node_t *node = nullptr;
            ok = hcuts_node_to_struct(tlv, len, trie->num_dims, &node) == 0;
            if (ok && (node->node_id == 0 || node->node_id > trie->no_nodes)) {
                hcuts_free_node(node);
                ok = false;
            } else if (ok) {
                hcuts_free_node(trie->nodes[node->node_id]);
                trie->nodes[node->node_id] = node;
            }
        } else {
            ok = false;
        }
        if (!ok) {
            ADD_FAILURE() << "piece " << i << " (kind " << (int)p[0] << ") refused";
            hcuts_free_trie(trie);
            return nullptr;
        }
    }
    return trie;
}

acl_struct *install_trie(uint32_t id, uint8_t kind, hcuts_trie_t *trie, uint32_t root_node_id)
{
    const bytes plcy = policy_record(id, kind, trie != nullptr ? trie->num_rules : 0, root_node_id);
    acl_struct *rec = nullptr;
    EXPECT_EQ(kr_add_acl_guts(0, plcy.data(), (uint32_t)plcy.size(), &rec, nullptr), 0u);
    if (rec == nullptr) {
        hcuts_free_trie(trie);
        return nullptr;
    }
    rec->stat_id = kr_acl_get_stat_id();
    rec->trie = trie;
    if (kr_acl_install_in_db(id, rec) != 0) {
        ADD_FAILURE() << "slot " << id << " refused";
        kr_acl_destroy(rec, id, 0);
        return nullptr;
    }
    return rec;
}

acl_struct *install(uint32_t id, uint8_t kind, const sup_acl::Trie &t, uint32_t root_node_id)
{
    hcuts_trie_t *trie = assemble(sup_acl::pieces(t));
    if (trie == nullptr) return nullptr;
    return install_trie(id, kind, trie, root_node_id);
}

uint32_t acl_blocks() { return kr_acl_heap != KR_HEAP_NULL ? kr_acl_heap->objects : 0; }

void Engine::SetUp()
{
    kr_placeholder_reset();
    ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "acl tests", .heap_limit = 40960000, .packets = true,
                                              .acls = true, .destroy_ports = true, .check_clean = true}));
    dp_test::log_clear();
}

void Engine::TearDown()
{
    // The stop takes down what a case left installed, with no leak reported.
    dp_test::log_clear();
    EXPECT_EQ(kr_acl_exit(), 0);
    EXPECT_EQ(dp_test::log_count("unfreed"), 0);
    dp_test::dp_stop();
    kr_placeholder_reset();
}

}  // namespace acl_test
