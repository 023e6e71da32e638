// Classifier building: the pieces of a queued access list's classifier
// (trie header, rule batches, nodes) installed into its record, the check
// that a classifier is complete before commit, and the two queries.
#include <algorithm>
#include <cstring>
#include <utility>

#include "kr_bytes.h"
#include "kracl.h"
#include "kracl_ses.h"
#include "krheap.h"
#include "krlog.h"

#define ACL_ERR(...) KR_LOG(kr_debug_print_kracl, KR_LVL_LOG, __VA_ARGS__)
#define ACL_DEBUG(...) KR_LOG(kr_debug_print_kracl, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Site of the rules check: a node naming a position no batch filled.
constexpr uint32_t kSiteRulesMissing = 3441;
// Sites of the shape checks: a node reached again on one path, a node whose
// cuts give more children than its list holds, a path below max_depth.
constexpr uint32_t kSiteLoop = 3442;
constexpr uint32_t kSiteChildren = 3443;
constexpr uint32_t kSiteDepth = 3444;
constexpr uint32_t kSiteNoWalk = 3445;   // no memory for the walk

// What the walk knows of a node: not reached, on the path being walked, or
// done with the edges of its longest path below it.
constexpr uint32_t kUnseen = 0;
constexpr uint32_t kOnPath = 1;
constexpr uint32_t kDone = 2;   // plus the height

struct walk_frame {
    uint32_t id;
    uint32_t next;     // the next entry of its child list
    uint32_t depth;    // edges from the root
    uint32_t height;   // edges of its longest path below, so far
};

// A heap block of 'n' items of the ACL heap, freed with the walk.
template <typename T>
struct acl_block {
    T *p = nullptr;
    explicit acl_block(uint64_t n)
    {
        const uint64_t bytes = n * sizeof(T);
        if (kr_acl_heap != KR_HEAP_NULL && bytes <= UINT32_MAX)
            p = static_cast<T *>(kr_heap_alloc(kr_acl_heap, (uint32_t)bytes));
        if (p != nullptr) memset(static_cast<void *>(p), 0, bytes);
    }
    ~acl_block()
    {
        if (p != nullptr) kr_heap_free(kr_acl_heap, p);
    }
    acl_block(const acl_block &) = delete;
    acl_block &operator=(const acl_block &) = delete;
};

// Walks every path from the root once: a lookup then ends within max_depth
// steps, never goes round, and never reads past a child list. A node shared
// by two paths is walked once; its height answers for the second. Every
// node exists (checked before). 0, or the site of the failed check with the
// node in *at.
uint32_t check_shape(const hcuts_trie_t *trie, uint32_t *at, bool *no_memory)
{
    *no_memory = false;
    const uint32_t root = trie->root_node_id;
    if (root == 0 || root > trie->no_nodes) return 0;   // every lookup ends at once
    const uint32_t max_depth = trie->max_depth;
    acl_block<uint32_t> state(trie->no_nodes + 1ull);
    // A path holds each node at most once and at most max_depth + 1 nodes.
    const uint64_t frames = std::min<uint64_t>(trie->no_nodes, max_depth + 1ull);
    acl_block<walk_frame> stack(frames);
    if (state.p == nullptr || stack.p == nullptr) {
        *no_memory = true;
        return 0;
    }
    uint64_t top = 0;
    auto enter = [&](uint32_t id, uint32_t depth) -> uint32_t {
        const hcuts_node_t *n = trie->nodes[id];
        if (n->is_leaf != 1 && n->dim_info != nullptr) {
            const int want = hcuts_get_no_children(n->dim_info, trie->num_dims);
            const uint32_t listed = n->children != nullptr ? n->num_children : 0;
            if (want > 0 && (uint32_t)want > listed) {
                *at = id;
                return kSiteChildren;
            }
        }
        state.p[id] = kOnPath;
        stack.p[top++] = walk_frame{id, 0, depth, 0};
        return 0;
    };
    if (uint32_t site = enter(root, 0); site != 0) return site;
    while (top != 0) {
        walk_frame &f = stack.p[top - 1];
        const hcuts_node_t *n = trie->nodes[f.id];
        const uint32_t listed = n->is_leaf != 1 && n->children != nullptr ? n->num_children : 0;
        if (f.next >= listed) {
            state.p[f.id] = kDone + f.height;
            const uint32_t h = f.height;
            top--;
            if (top != 0) stack.p[top - 1].height = std::max(stack.p[top - 1].height, h + 1);
            continue;
        }
        const uint32_t child = n->children[f.next++];
        // An empty slot, or one the lookup refuses as it meets it.
        if (child == KR_HCUTS_NO_CHILD || child == 0 || child > trie->no_nodes) continue;
        const uint32_t depth = f.depth + 1;
        const uint32_t st = state.p[child];
        if (st == kOnPath) {
            *at = child;
            return kSiteLoop;
        }
        if (st >= kDone) {
            const uint32_t h = st - kDone;
            if ((uint64_t)depth + h > max_depth) {
                *at = child;
                return kSiteDepth;
            }
            f.height = std::max(f.height, h + 1);
            continue;
        }
        if (depth > max_depth || top >= frames) {
            *at = child;
            return kSiteDepth;
        }
        if (uint32_t site = enter(child, depth); site != 0) return site;
    }
    return 0;
}

uint32_t req_id(const uint8_t *req) { return kr_get_le32(req + KR_ACL_NODE_REQ_ID); }
const uint8_t *req_tlv(const uint8_t *req) { return req + KR_ACL_NODE_REQ_TLV; }
uint32_t req_tlv_len(uint32_t len) { return len - KR_ACL_NODE_REQ_TLV; }

acl_struct *find(uint32_t ses_id, const uint8_t *req)
{
    acl_struct *rec = nullptr;
    return kr_acl_ses_get_acl(ses_id, req_id(req), &rec) == 0 ? rec : nullptr;
}

// The trie header: a new classifier, with an empty rule array and node
// table, in place of any earlier one.
uint32_t add_trie(uint32_t ses_id, const uint8_t *req, uint32_t len)
{
    const char *fn = "kr_dp_hcuts_add_trie";
    if (req == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: node_data from dpa is NULL!!!\n");
        return KR_ACL_FAIL;
    }
    acl_struct *rec = find(ses_id, req);
    if (rec == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR Acl algo ses_id %u add tree failed: no acl struct for acl id %u\n", ses_id,
                req_id(req));
        return KR_ACL_EINVAL;
    }
    hcuts_trie_t *trie = nullptr;
    if (hcuts_trie_to_struct(req_tlv(req), req_tlv_len(len), &trie) != 0) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: Could not deserialize trie\n");
        return KR_ACL_FAIL;
    }
    if (hcuts_trie_alloc_tables(trie) != 0) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: ses_id %u acl id %u trie alloc failure \n", ses_id, req_id(req));
        hcuts_free_trie(trie);
        return KR_ACL_FAIL;
    }
    // The batches of the new header fill its rule array from position 0.
    hcuts_trie_t *old = rec->trie;
    rec->trie = trie;
    rec->rules_loaded = 0;
    hcuts_free_trie(old);
    ACL_DEBUG("%s: Add trie succeeded ses_id %u acl id %u \n", fn, ses_id, req_id(req));
    return KR_ACL_OK;
}

uint32_t add_rules(uint32_t ses_id, const uint8_t *req, uint32_t len)
{
    const char *fn = "kr_dp_hcuts_add_rules";
    if (req == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: node_data from dpa is NULL!!!\n");
        return KR_ACL_FAIL;
    }
    acl_struct *rec = find(ses_id, req);
    if (rec == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR hcuts add rules failed get acl struct\n");
        return KR_ACL_FAIL;
    }
    hcuts_trie_t *trie = rec->trie;
    if (trie == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR hcuts add rules failed tree is null\n");
        return KR_ACL_FAIL;
    }
    hcuts_rule_entry_t *batch = nullptr;
    uint16_t count = 0;
    if (hcuts_rules_to_struct(req_tlv(req), req_tlv_len(len), trie->num_dims, &batch, &count) != 0) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: Could not deserialize rules\n");
        return KR_ACL_FAIL;
    }
    if ((uint32_t)count + rec->rules_loaded > trie->num_rules) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: Error in deserializing rules \n");
        hcuts_free_rules(batch, count);
        return KR_ACL_FAIL;
    }
    if (hcuts_trie_put_rules(trie, rec->rules_loaded, batch, count) != 0) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: Error in deserializing rules \n");
        return KR_ACL_FAIL;
    }
    rec->rules_loaded = (uint16_t)(rec->rules_loaded + count);
    ACL_DEBUG("%s: Add rules succeeded ses_id %u acl id %u numrules %u\n", fn, ses_id, req_id(req),
              (uint32_t)trie->num_rules);
    return KR_ACL_OK;
}

uint32_t add_trie_node(uint32_t ses_id, const uint8_t *req, uint32_t len)
{
    const char *fn = "kr_dp_hcuts_add_trie_node";
    if (req == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: node_data from dpa is NULL!!!\n");
        return KR_ACL_FAIL;
    }
    acl_struct *rec = find(ses_id, req);
    if (rec == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR hcuts add tree node failed to get acl struct\n");
        return KR_ACL_FAIL;
    }
    hcuts_trie_t *trie = rec->trie;
    if (trie == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR hcuts add tree node failed tree is null\n");
        return KR_ACL_FAIL;
    }
    hcuts_node_t *node = nullptr;
    if (hcuts_node_to_struct(req_tlv(req), req_tlv_len(len), trie->num_dims, &node) != 0) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: Could not deserialize trie node\n");
        return KR_ACL_FAIL;
    }
    // The node table holds ids 1 to no_nodes and nothing else.
    const uint32_t id = node->node_id;
    if (hcuts_trie_put_node(trie, node) != 0) {
        ACL_ERR("ACL_POLICY_GET_ERROR kracl: trie node id %u outside 1 to %u\n", id, trie->no_nodes);
        return KR_ACL_FAIL;
    }
    ACL_DEBUG("%s: Add node succeeded\n", fn);
    return KR_ACL_OK;
}

// The node operations share their first steps: the record of the session
// and its algorithm type.
acl_struct *node_target(uint32_t ses_id, const uint8_t *req, const char *what, const char *type_text)
{
    acl_struct *rec = find(ses_id, req);
    if (rec == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR Acl algo ses_id %u add tree failed: no acl struct for acl id %u\n", ses_id,
                req_id(req));
        return nullptr;
    }
    if (rec->algo_type != KR_ACL_ALGO_HCUTS) {
        ACL_ERR("ACL_CONFIG_ERROR %s ses_id %u acl algo type is not %s for acl id %u\n", what, ses_id, type_text,
                req_id(req));
        return nullptr;
    }
    return rec;
}

// The whole length of a node request behind the dispatcher's counted part.
bool whole_length(const uint32_t *len, uint32_t *out)
{
    if (len == nullptr || *len > UINT32_MAX - KR_ACL_NODE_REQ_FIXED_SIZE) return false;
    *out = KR_ACL_NODE_REQ_FIXED_SIZE + *len;
    return true;
}

}  // namespace

// ---- Algorithm slots ---------------------------------------------------------------------------------

uint32_t kr_dp_hcuts_add_node(uint32_t ses_id, const uint8_t *req, uint32_t len)
{
    if (req == nullptr || len <= KR_ACL_NODE_REQ_KIND) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s: node request of %u bytes has no piece\n", __func__, len);
        return KR_ACL_EINVAL;
    }
    switch (req[KR_ACL_NODE_REQ_KIND]) {
    case KR_HCUTS_PIECE_TRIE:
        return add_trie(ses_id, req, len);
    case KR_HCUTS_PIECE_RULES:
        return add_rules(ses_id, req, len);
    case KR_HCUTS_PIECE_NODE:
        return add_trie_node(ses_id, req, len);
    default:
        ACL_ERR("ACL_POLICY_GET_ERROR %s: unknown piece kind %u\n", __func__, (uint32_t)req[KR_ACL_NODE_REQ_KIND]);
        return KR_ACL_EINVAL;
    }
}

uint32_t kr_dp_hcuts_del_node(uint32_t, const uint8_t *, uint32_t)
{
    ACL_DEBUG("%s: Acl algo del node not implemented \n", __func__);
    return KR_ACL_EINVAL;
}

// A replaced piece is installed as a new one is.
uint32_t kr_dp_hcuts_replace_node(uint32_t ses_id, const uint8_t *req, uint32_t len)
{
    return kr_dp_hcuts_add_node(ses_id, req, len);
}

uint32_t kr_dp_hcuts_verify_acl(acl_struct *acl, uint8_t *resp)
{
    const char *fn = __func__;
    ACL_DEBUG("%s: verifying reconstructed acl \n", fn);
    if (acl == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s: acl_struct is null \n", fn);
        kr_acl_put_resp(resp, KR_ACL_RESP_NO_ACL, 3408, 0);
        return KR_ACL_FAIL;
    }
    const hcuts_trie_t *trie = acl->trie;
    if (trie == nullptr) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s: acl_struct compiled acl is null \n", fn);
        kr_acl_put_resp(resp, KR_ACL_RESP_NO_TRIE, 3415, 0);
        return KR_ACL_FAIL;
    }
    ACL_DEBUG("%s: trie has %u nodes \n", fn, trie->no_nodes);
    if (trie->no_nodes == 0) return KR_ACL_OK;
    for (uint64_t id = 1; id <= trie->no_nodes; id++) {
        if (trie->nodes[id] == nullptr) {
            ACL_ERR("ACL_NODESET_GET_ERROR %s: Algorithm verify acl failed \n", fn);
            kr_acl_put_resp(resp, KR_ACL_RESP_NODE_MISSING, 3433, 0);
            return KR_ACL_FAIL;
        }
    }
    // A position no batch filled has no descriptors for a lookup to test.
    for (uint64_t id = 1; id <= trie->no_nodes; id++) {
        const hcuts_node_t *node = trie->nodes[id];
        for (const auto &[list, count] : {std::pair{node->internal_rules, node->num_internal_rules},
                                          std::pair{node->rule_ids, node->nrules}}) {
            for (uint32_t i = 0; list != nullptr && i < count; i++) {
                if (list[i] >= acl->rules_loaded) {
                    ACL_ERR("ACL_NODESET_GET_ERROR %s: node %u names rule %u of %u loaded \n", fn, (uint32_t)id,
                            (uint32_t)list[i], (uint32_t)acl->rules_loaded);
                    kr_acl_put_resp(resp, KR_ACL_RESP_RULES_MISSING, kSiteRulesMissing, 0);
                    return KR_ACL_FAIL;
                }
            }
        }
    }
    uint32_t at = 0;
    bool no_memory = false;
    const uint32_t site = check_shape(trie, &at, &no_memory);
    if (no_memory) {
        ACL_ERR("ACL_NODESET_GET_ERROR %s: no memory to walk the trie \n", fn);
        kr_acl_put_resp(resp, KR_ACL_RESP_NODE_MISSING, kSiteNoWalk, 0);
        return KR_ACL_FAIL;
    }
    if (site != 0) {
        ACL_ERR("ACL_NODESET_GET_ERROR %s: node %u %s \n", fn, at,
                site == kSiteLoop       ? "is reached again on one path"
                : site == kSiteChildren ? "has more children than its child list"
                                        : "lies deeper than the trie's max_depth");
        kr_acl_put_resp(resp, KR_ACL_RESP_NODE_MISSING, site, 0);
        return KR_ACL_FAIL;
    }
    return KR_ACL_OK;
}

// ---- Operations ----------------------------------------------------------------------------------------

uint32_t kr_add_acl_node(uint32_t ses_id, const uint8_t *req, uint32_t *len)
{
    uint32_t whole = 0;
    if (req == nullptr || !whole_length(len, &whole)) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s node data NULL\n", __func__);
        return KR_ACL_EINVAL;
    }
    if (node_target(ses_id, req, "Add-acl-node", "ACLIB_STATIC_ACL") == nullptr) return KR_ACL_EINVAL;
    return kr_acl_algo_table[KR_ACL_ALGO_HCUTS]->add_node(ses_id, req, whole);
}

uint32_t kr_replace_acl_node(uint32_t ses_id, const uint8_t *req, uint32_t *len)
{
    uint32_t whole = 0;
    if (req == nullptr || !whole_length(len, &whole)) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s node data NULL\n", __func__);
        return KR_ACL_EINVAL;
    }
    if (node_target(ses_id, req, "Replace-acl-node", "ACLCLIB_STATIC_ACL") == nullptr) return KR_ACL_EINVAL;
    return kr_acl_algo_table[KR_ACL_ALGO_HCUTS]->replace_node(ses_id, req, whole);
}

uint32_t kr_del_acl_node(uint32_t ses_id, const uint8_t *req, uint32_t *len)
{
    uint32_t whole = 0;
    if (req == nullptr || !whole_length(len, &whole)) {
        ACL_ERR("ACL_POLICY_GET_ERROR %s node data NULL\n", __func__);
        return KR_ACL_EINVAL;
    }
    acl_struct *rec = node_target(ses_id, req, "Del-acl-node", "ACLIB_STATIC_ACL");
    if (rec == nullptr) return KR_ACL_EINVAL;
    ACL_DEBUG("%s: Del ACL node ses_id %u acl_id %u node_id %u\n", __func__, ses_id, req_id(req),
              kr_get_le32(req + KR_ACL_NODE_REQ_NODE_ID));
    return kr_acl_algo_table[rec->algo_type]->del_node(ses_id, req, whole);
}

namespace {

uint32_t trie_word(uint32_t ses_id, const uint8_t *idbuf, uint8_t *out, bool dims)
{
    if (idbuf == nullptr || out == nullptr) return KR_ACL_EINVAL;
    acl_struct *rec = nullptr;
    if (kr_acl_ses_get_acl(ses_id, kr_get_le32(idbuf), &rec) != 0 || rec == nullptr) return KR_ACL_EINVAL;
    // Before its header a classifier has neither count.
    if (rec->trie == nullptr) return KR_ACL_EINVAL;
    kr_put_le16(out, dims ? rec->trie->num_dims : rec->trie->num_rules);
    return KR_ACL_OK;
}

}  // namespace

uint32_t kr_hcuts_get_numrules(uint32_t ses_id, const uint8_t *id, uint8_t *out) { return trie_word(ses_id, id, out, false); }

uint32_t kr_hcuts_get_maxdim(uint32_t ses_id, const uint8_t *id, uint8_t *out) { return trie_word(ses_id, id, out, true); }
