// The Patricia trie of the LISP map cache (krlisp_ptree.h).
#include "krlisp_ptree.h"

#include <cstring>

#include "krdebug.h"
#include "krlog.h"

// Prefixes, each a key with a bit length, are kept in a binary trie that branches on the first bit
// after a node's own prefix. A node with data is an entry; one without is glue that joins two
// subtrees. Ordered iteration relies on a prefix coming before its more specifics and child 0
// before child 1. Records come from the pool of a pt_attr, which must therefore be created before
// its trees and outlive them. To tear a tree down, pt_destroy first offers the data to a callback,
// then pt_clear returns the records.
uint32_t kr_debug_print_krpt = KR_DEBUG_DEFAULT;

#define PT_ERR(...) KR_LOG(kr_debug_print_krpt, KR_LVL_LOG, __VA_ARGS__)

namespace {

// Bits count from 0 at the top bit of byte 0: i = 10 takes byte 1 shifted right by 5. There is no
// bounds check, so i must be below the key's length in bits.
inline uint32_t bit_of(const uint8_t *key, uint32_t i) { return (key[i >> 3] >> (7 - (i & 7))) & 1u; }

// The recursive functions pass their depth here, so a cycle made by a damaged link ends in a log
// line instead of an exhausted stack.
bool too_deep(uint32_t depth, const char *fn)
{
    if (depth < PT_MAX_DEPTH) return false;
    PT_ERR("PT_INTERNAL_ERR %s: Possible Patricia Tree corruption\n", fn);
    return true;
}

// Three-way comparison of the first 'bits' bits of a and b.
int compare_bits(const uint8_t *a, const uint8_t *b, uint32_t bits)
{
    const uint32_t whole = bits >> 3;
    const int c = memcmp(a, b, whole);
    // For 20 bits, two whole bytes are compared and then the third under mask 0xF0. A whole-byte
    // length must return here: at the full key length a[whole] would lie behind the key.
    if (c != 0 || (bits & 7) == 0) return c;
    const uint8_t mask = (uint8_t)(0xFF00u >> (bits & 7));
    return (int)(a[whole] & mask) - (int)(b[whole] & mask);
}

inline bool same_bits(const uint8_t *a, const uint8_t *b, uint32_t bits) { return compare_bits(a, b, bits) == 0; }

// The key is copied as given, so callers pass one already masked to bitlen. The parent link stays
// null until the caller links the node in.
pt_node *pt_malloc(pt_attr *attr, const uint8_t *key, uint32_t bitlen, void *data)
{
    pt_node *n = static_cast<pt_node *>(kr_mempool_alloc(attr->pool));
    if (n == nullptr) return nullptr;
    n->child[0] = n->child[1] = nullptr;
    n->parent = nullptr;
    n->data = data;
    n->bitlen = bitlen;
    n->keylen = (uint8_t)attr->keylen;
    memcpy(pt_node_key(n), key, attr->keylen);
    return n;
}

void pt_free(pt_attr *attr, pt_node *n) { kr_mempool_free(attr->pool, n); }

// Moves 'child' (the only child of 'n') into n's record, which keeps its
// parent link; the child's record goes back to the pool.
void pull_up(pt_attr *attr, pt_node *n, pt_node *child)
{
    // Copying into n keeps the pointer that leads to n valid, be it a parent's or the root. The
    // child's address dies instead, so a node pointer held across a delete may be stale.
    n->data = child->data;
    n->bitlen = child->bitlen;
    memcpy(pt_node_key(n), pt_node_key(child), n->keylen);
    n->child[0] = child->child[0];
    n->child[1] = child->child[1];
    for (pt_node *g : n->child)
        if (g != nullptr) g->parent = n;
    pt_free(attr, child);
}

pt_node *first_node_recurse(pt_node *n, uint32_t depth)
{
    if (n == nullptr || too_deep(depth, "pt_get_first_node_recurse")) return nullptr;
    // A node's own data comes before anything below it, which gives the order shortest prefix
    // first.
    if (n->data != nullptr) return n;
    if (pt_node *r = first_node_recurse(n->child[0], depth + 1)) return r;
    return first_node_recurse(n->child[1], depth + 1);
}

// The first data node of n's subtree, in pre-order, that is after key/L.
pt_node *walk_to_next(pt_node *n, const uint8_t *key, uint32_t L, uint32_t depth)
{
    if (n == nullptr || too_deep(depth, "pt_walk_to_next")) return nullptr;
    const uint32_t m = n->bitlen < L ? n->bitlen : L;
    const int c = compare_bits(pt_node_key(n), key, m);
    // The subtree shares n's first m bits: all of it is before, or all after.
    if (c < 0) return nullptr;
    if (c > 0 || n->bitlen > L) return first_node_recurse(n, depth);
    if (pt_node *r = walk_to_next(n->child[0], key, L, depth + 1)) return r;
    return walk_to_next(n->child[1], key, L, depth + 1);
}

// Follows the key down as far as it goes, then takes the first entry after it. The key need not be
// in the trie, so iteration by key still works after its entry was deleted.
pt_node *next_node_lookup(pt_node *n, const uint8_t *key, uint32_t L, uint32_t depth)
{
    if (n == nullptr || too_deep(depth, "pt_next_node_lookup")) return nullptr;
    const uint32_t nb = n->bitlen;
    if (L > nb) {
        const int c = compare_bits(pt_node_key(n), key, nb);
        if (c < 0) return nullptr;
        if (c > 0) return walk_to_next(n, key, L, depth);
        if (nb == 8u * n->keylen) return nullptr;
        // On the bit-1 side nothing in child 0 can be after the key. On the bit-0 side child 1 is
        // the fallback once child 0 has nothing left.
        if (bit_of(key, nb) == 1) return next_node_lookup(n->child[1], key, L, depth + 1);
        if (pt_node *r = next_node_lookup(n->child[0], key, L, depth + 1)) return r;
        return walk_to_next(n->child[1], key, L, depth + 1);
    }
    if (compare_bits(pt_node_key(n), key, L) < 0) return nullptr;
    return walk_to_next(n, key, L, depth);
}

bool push_parent(pt_parent_stack *s, pt_node *n)
{
    if (s->count >= PT_MAX_DEPTH) {
        PT_ERR("PT_INTERNAL_ERR %s: Possible Patricia Tree corruption\n", "pt_push_parent");
        return false;
    }
    s->parents[s->count++] = n;
    return true;
}

// Records the nodes from the root down to 'target' (its ancestors) and it as current.
void push_path(pt_node *root, pt_node *target, pt_parent_stack *s)
{
    s->count = 0;
    s->current = target;
    const uint8_t *key = pt_node_key(target);
    // The target's key steers the descent, because each ancestor's branch bit is a bit of that
    // key. If the stack overflows, current is null and the next resume ends the iteration.
    for (pt_node *n = root; n != nullptr && n != target; n = n->child[bit_of(key, n->bitlen)]) {
        if (!push_parent(s, n)) {
            s->current = nullptr;
            return;
        }
    }
}

// One non-recursive pre-order step from the stack's current node to the next data node.
pt_node *resume(pt_parent_stack *s)
{
    // The stack holds only the ancestors of n. A node popped on the way up must therefore be
    // pushed again before its child 1 is entered.
    pt_node *n = s->current;
    pt_node *from = nullptr;   // null: arrived from above
    while (n != nullptr) {
        if (from == nullptr) {
            pt_node *c = n->child[0] != nullptr ? n->child[0] : n->child[1];
            if (c != nullptr) {
                if (!push_parent(s, n)) break;
                n = c;
                if (n->data != nullptr) {
                    s->current = n;
                    return n;
                }
                continue;
            }
        } else if (from == n->child[0] && n->child[1] != nullptr) {
            if (!push_parent(s, n)) break;
            n = n->child[1];
            from = nullptr;
            if (n->data != nullptr) {
                s->current = n;
                return n;
            }
            continue;
        }
        // Both sides of n are done, or it is a leaf: climb one level and remember which child was
        // left, so that the parent can tell whether child 1 is still due.
        from = n;
        n = s->count != 0 ? s->parents[--s->count] : nullptr;
    }
    // An emptied stack makes the next pt_get_next_node search by key again.
    s->count = 0;
    s->current = nullptr;
    return nullptr;
}

// On a null node the caller's key and length stay untouched, so they still name the last entry
// found.
pt_node *copy_out(pt_node *n, uint8_t *key, uint32_t *bitlen)
{
    if (n != nullptr) {
        memcpy(key, pt_node_key(n), n->keylen);
        *bitlen = n->bitlen;
    }
    return n;
}

// Pre-order walk that stops at the first nonzero callback result and hands it back. The children
// are read after the callback, so the callback must not free n or change the trie's shape.
int walk_recurse(pt_node *n, pt_callback_t cb, void *arg, uint32_t depth)
{
    if (n == nullptr || too_deep(depth, "pt_walk_recurse")) return 0;
    if (n->data != nullptr) {
        if (int r = cb(n, arg)) return r;
    }
    if (int r = walk_recurse(n->child[0], cb, arg, depth + 1)) return r;
    return walk_recurse(n->child[1], cb, arg, depth + 1);
}

// Children go first, since their links are read from n's record. The data pointers are not
// released here.
void clear_recurse(pt_attr *attr, pt_node *n, uint32_t depth)
{
    if (n == nullptr || too_deep(depth, "pt_clear_recurse")) return;
    clear_recurse(attr, n->child[0], depth + 1);
    clear_recurse(attr, n->child[1], depth + 1);
    pt_free(attr, n);
}

// Glue counts as a node and an inner node but not as a data node, so nodes equals leaves plus
// inner.
void stats_recurse(const pt_node *n, pt_stats *s, uint32_t depth)
{
    if (n == nullptr || too_deep(depth, "pt_stats_walk_recurse")) return;
    const bool leaf = n->child[0] == nullptr && n->child[1] == nullptr;
    s->nodes++;
    if (leaf) s->leaves++;
    else s->inner++;
    if (n->data != nullptr) {
        s->data_nodes++;
        if (leaf) s->data_leaves++;
    }
    stats_recurse(n->child[0], s, depth + 1);
    stats_recurse(n->child[1], s, depth + 1);
}

}  // namespace

// ---- Attributes --------------------------------------------------------------------------------

pt_attr *pt_attr_create(pt_attr *attr, const char *name, uint8_t keylen, uint32_t max, uint32_t prealloc)
{
    if (attr == nullptr) return nullptr;
    // Cleared before the checks, so after a failed create the pool is null and pt_attr_destroy can
    // still be called.
    memset(attr, 0, sizeof *attr);
    if (keylen == 0 || keylen > PT_MAX_KEY_LEN) return nullptr;
    // Each record has room for the key behind the node, which ties a pool to a single key length.
    attr->pool = kr_mempool_create(name, (uint32_t)sizeof(pt_node) + keylen);
    if (attr->pool == nullptr) return nullptr;
    kr_mempool_set_max(attr->pool, max);
    if (prealloc != 0) kr_mempool_prealloc(attr->pool, prealloc);
    attr->max = max;
    attr->keylen = keylen;
    return attr;
}

int pt_attr_destroy(pt_attr *attr)
{
    if (attr == nullptr) return -1;
    if (attr->pool != nullptr) kr_mempool_destroy(attr->pool);
    // The null pool makes a second destroy harmless.
    attr->pool = nullptr;
    return 0;
}

// ---- Bits and keys -----------------------------------------------------------------------------

void pt_maskkey(uint32_t keylen, uint8_t *key, uint32_t bitlen)
{
    // A prefix of full length has no host bits to clear.
    if (key == nullptr || bitlen >= 8 * keylen) return;
    uint32_t byte = bitlen >> 3;
    if ((bitlen & 7) != 0) {
        // With keylen 4 and bitlen 20, byte 2 keeps its top four bits here and byte 3 is zeroed
        // below.
        key[byte] &= (uint8_t)(0xFF00u >> (bitlen & 7));
        byte++;
    }
    if (byte < keylen) memset(key + byte, 0, keylen - byte);
}

// Bits count from 1 here, unlike in bit_of, and the result is the bit in place, not 0 or 1: n = 1
// yields 0x80 or 0.
uint8_t pt_testbit(const uint8_t *key, uint32_t n)
{
    if (key == nullptr || n == 0) return 0;
    const uint32_t i = n - 1;
    return (uint8_t)(key[i >> 3] & (0x80u >> (i & 7)));
}

// Returns 1 for equal, whereas pt_compare_specific_keys returns 0 for equal and a sign for the
// order.
int pt_compare_keys(const pt_node *node, const uint8_t *key, uint32_t bitlen)
{
    return node != nullptr && key != nullptr && node->bitlen == bitlen && same_bits(pt_node_key(node), key, bitlen)
               ? 1
               : 0;
}

int pt_compare_specific_keys(const pt_node *node, const uint8_t *key, uint32_t bits)
{
    return compare_bits(pt_node_key(node), key, bits);
}

void pt_get_key(pt_node *node, uint8_t **key, uint32_t *bitlen)
{
    // The key handed out points into the node's record, so it is valid only as long as that node
    // is.
    if (node == nullptr || key == nullptr || bitlen == nullptr) return;
    *key = pt_node_key(node);
    *bitlen = node->bitlen;
}

// ---- Changes -----------------------------------------------------------------------------------

int pt_add(pt_attr *attr, pt_node **root, uint32_t keylen, uint8_t *key, uint32_t bitlen, void *data)
{
    // Null data is refused because it is the mark of a glue node. The codes from 1 to 5 tell the
    // failures apart, 5 being an empty-handed allocation.
    if (attr == nullptr || key == nullptr || root == nullptr || data == nullptr) return 1;
    if (*root == nullptr && keylen > PT_MAX_KEY_LEN) return 2;
    if (bitlen > 8 * keylen) return 3;
    if (keylen != attr->keylen) return 4;
    // This clears the host bits in the caller's own buffer. Stored keys must be masked so that
    // copies and comparisons see nothing beyond bitlen.
    pt_maskkey(keylen, key, bitlen);
    if (*root == nullptr) {
        *root = pt_malloc(attr, key, bitlen, data);
        return *root != nullptr ? 0 : 5;
    }
    pt_node **slot = root;
    pt_node *n = *root;
    uint32_t p = 0;
    for (;;) {
        const uint32_t nb = n->bitlen;
        const uint8_t *nk = pt_node_key(n);
        // The first p bits were matched at the parent, so the comparison resumes there.
        uint32_t i = p;
        const uint32_t stop = nb < bitlen ? nb : bitlen;
        while (i < stop && bit_of(nk, i) == bit_of(key, i)) i++;
        if (i < stop) {
            // Split at bit i: n becomes the glue over its old self and the new prefix.
            pt_node *x_old = pt_malloc(attr, nk, nb, n->data);
            // Both records are allocated before n is touched, so running out of memory leaves the
            // trie as it was.
            if (x_old == nullptr) return 5;
            pt_node *x_new = pt_malloc(attr, key, bitlen, data);
            if (x_new == nullptr) {
                pt_free(attr, x_old);
                return 5;
            }
            x_old->child[0] = n->child[0];
            x_old->child[1] = n->child[1];
            for (pt_node *g : x_old->child)
                if (g != nullptr) g->parent = x_old;
            n->data = nullptr;
            n->bitlen = i;
            pt_maskkey(attr->keylen, pt_node_key(n), i);
            const uint32_t b = bit_of(key, i);
            n->child[b] = x_new;
            n->child[b ^ 1] = x_old;
            x_new->parent = x_old->parent = n;
            return 0;
        }
        if (bitlen < nb) {
            // The new prefix lies above n.
            pt_node *x = pt_malloc(attr, key, bitlen, data);
            if (x == nullptr) return 5;
            x->child[bit_of(nk, bitlen)] = n;
            x->parent = n->parent;
            n->parent = x;
            *slot = x;
            return 0;
        }
        if (bitlen == nb) {
            // Glue turns into an entry here, and an existing entry has its data replaced. The old
            // pointer is not handed back, so a caller that owns it must look it up first.
            n->data = data;
            return 0;
        }
        const uint32_t b = bit_of(key, nb);
        if (n->child[b] == nullptr) {
            pt_node *leaf = pt_malloc(attr, key, bitlen, data);
            if (leaf == nullptr) return 5;
            leaf->parent = n;
            n->child[b] = leaf;
            return 0;
        }
        slot = &n->child[b];
        n = n->child[b];
        p = nb;
    }
}

// Drops the entry but not what its data points to. Returns 4 if no node has this prefix, and 0 for
// a glue node, which is left alone.
int pt_delete(pt_attr *attr, pt_node **root, const uint8_t *key, uint32_t bitlen)
{
    if (attr == nullptr || key == nullptr || root == nullptr) return 1;
    if (*root == nullptr) return 2;
    if (bitlen > 8 * attr->keylen) return 3;
    pt_node **slot = root;
    pt_node *parent = nullptr;
    pt_node *n = *root;
    while (n != nullptr && n->bitlen < bitlen) {
        parent = n;
        slot = &n->child[bit_of(key, n->bitlen)];
        n = *slot;
    }
    // The descent tested only the branch bits, so the whole prefix must be compared before the
    // node is accepted.
    if (n == nullptr || n->bitlen != bitlen || !same_bits(pt_node_key(n), key, bitlen)) return 4;
    if (n->data == nullptr) return 0;
    n->data = nullptr;
    pt_node *c0 = n->child[0], *c1 = n->child[1];
    // With two children the node is still needed as a branching point and stays as glue.
    if (c0 != nullptr && c1 != nullptr) return 0;
    if (c0 != nullptr || c1 != nullptr) {
        pull_up(attr, n, c0 != nullptr ? c0 : c1);
        return 0;
    }
    pt_free(attr, n);
    *slot = nullptr;
    // A glue parent has just lost one side and no longer branches, so its remaining child moves up
    // into it. The slot must be null by now, or the freed leaf could be picked as that child.
    if (parent != nullptr && parent->data == nullptr) {
        pt_node *rest = parent->child[0] != nullptr ? parent->child[0] : parent->child[1];
        if (rest != nullptr) pull_up(attr, parent, rest);
    }
    return 0;
}

// ---- Lookups -----------------------------------------------------------------------------------

pt_node *pt_lookup(pt_node *root, const uint8_t *key, uint32_t bitlen, int exact)
{
    if (root == nullptr || key == nullptr || bitlen > 8u * root->keylen) return nullptr;
    const uint32_t full = 8u * root->keylen;
    pt_node *best = nullptr;
    for (pt_node *n = root; n != nullptr;) {
        const uint32_t nb = n->bitlen;
        if (exact) {
            // Lengths only grow on the way down, so an exact match cannot lie below this node.
            if (nb > bitlen) return nullptr;
            if (nb == bitlen)
                return n->data != nullptr && same_bits(pt_node_key(n), key, bitlen) ? n : nullptr;
        } else if (n->data != nullptr) {
            if (nb > bitlen) return best;
            if (same_bits(pt_node_key(n), key, nb)) best = n;
        }
        if (nb >= bitlen || nb == full) break;
        n = n->child[bit_of(key, nb)];
    }
    return best;
}

// Collects every entry that covers the key, shortest first. Lengths strictly grow along the path,
// so out needs room for up to bitlen + 1 pointers; nothing here checks its size.
void pt_lookup_return_leafs(pt_node *root, const uint8_t *key, uint8_t bitlen, pt_node **out, uint32_t *count)
{
    if (count == nullptr) return;
    *count = 0;
    if (root == nullptr || key == nullptr || out == nullptr || bitlen > 8u * root->keylen) return;
    const uint32_t full = 8u * root->keylen;
    for (pt_node *n = root; n != nullptr;) {
        const uint32_t nb = n->bitlen;
        if (n->data != nullptr) {
            if (nb > bitlen) return;
            if (same_bits(pt_node_key(n), key, nb)) out[(*count)++] = n;
        }
        if (nb >= bitlen || nb == full) return;
        n = n->child[bit_of(key, nb)];
    }
}

namespace {
// The node at or below which every prefix inside key/L lies, else null.
pt_node *subtree_of(pt_node *root, const uint8_t *key, uint32_t L)
{
    if (root == nullptr || key == nullptr || L > 8u * root->keylen) return nullptr;
    const uint32_t full = 8u * root->keylen;
    pt_node *n = root;
    while (n->bitlen < L) {
        if (!same_bits(pt_node_key(n), key, n->bitlen) || n->bitlen == full) return nullptr;
        n = n->child[bit_of(key, n->bitlen)];
        if (n == nullptr) return nullptr;
    }
    return same_bits(pt_node_key(n), key, L) ? n : nullptr;
}
}  // namespace

pt_node *pt_lookup_more_specific(pt_node *root, const uint8_t *key, uint32_t bitlen)
{
    // An entry equal to key/bitlen counts as well and comes first.
    return first_node_recurse(subtree_of(root, key, bitlen), 0);
}

// Finds glue nodes too, unlike pt_lookup with exact set, so a caller must check data itself.
pt_node *pt_find_pt_node(pt_node *root, const uint8_t *key, uint32_t bitlen)
{
    if (root == nullptr || key == nullptr || bitlen > 8u * root->keylen) return nullptr;
    pt_node *n = root;
    while (n != nullptr && n->bitlen < bitlen) n = n->child[bit_of(key, n->bitlen)];
    return n != nullptr && n->bitlen == bitlen && same_bits(pt_node_key(n), key, bitlen) ? n : nullptr;
}

// ---- Iteration ---------------------------------------------------------------------------------

pt_node *pt_get_first_node(pt_node *root, uint8_t *key, uint32_t *bitlen, pt_parent_stack *stack)
{
    if (key == nullptr || bitlen == nullptr) return nullptr;
    // On entry key and bitlen give the covering prefix; on success they are overwritten with the
    // entry found. A length of 0 covers the whole trie.
    pt_node *n = pt_lookup_more_specific(root, key, *bitlen);
    if (stack != nullptr) {
        stack->count = 0;
        stack->current = nullptr;
        // The path starts at the root, so later steps run on beyond the covering prefix; a caller
        // that wants to stay inside it must compare the keys.
        if (n != nullptr) push_path(root, n, stack);
    }
    return copy_out(n, key, bitlen);
}

pt_node *pt_get_next_node(pt_node *root, uint8_t *key, uint32_t *bitlen, pt_parent_stack *stack)
{
    if (root == nullptr || key == nullptr || bitlen == nullptr) return nullptr;
    // A stack in use overrides key and bitlen as input. It holds raw node pointers, so the trie
    // must not change between such calls; without a stack each step searches from the key.
    if (stack != nullptr && (stack->count != 0 || stack->current != nullptr)) return copy_out(resume(stack), key, bitlen);
    if (*bitlen > 8u * root->keylen) return nullptr;
    pt_node *n = next_node_lookup(root, key, *bitlen, 0);
    if (stack != nullptr && n != nullptr) push_path(root, n, stack);
    return copy_out(n, key, bitlen);
}

// ---- Walks -------------------------------------------------------------------------------------

int pt_walk(pt_node *root, pt_callback_t cb, void *arg)
{
    return cb != nullptr ? walk_recurse(root, cb, arg, 0) : 0;
}

int pt_walk_after_match(pt_node *root, const uint8_t *key, uint32_t bitlen, pt_callback_t cb, void *arg)
{
    return cb != nullptr ? walk_recurse(subtree_of(root, key, bitlen), cb, arg, 0) : 0;
}

// Offers each entry to cb and deletes those for which it returns nonzero. Returns 1 when the
// subtree is done and 0 when the depth limit cut it short, which also stops the callers above.
int pt_walk_with_delete(pt_attr *attr, pt_node **slot, pt_callback_t cb, void *arg, uint32_t depth)
{
    if (attr == nullptr || slot == nullptr || cb == nullptr) return 1;
    if (too_deep(depth, "pt_walk_with_delete")) return 0;
    for (;;) {
        pt_node *n = *slot;
        if (n == nullptr) return 1;
        if (n->data != nullptr && cb(n, arg) != 0) {
            // The slot is the subtree's root: what takes n's place is visited next.
            uint8_t key[PT_MAX_KEY_LEN];
            memcpy(key, pt_node_key(n), n->keylen);
            // Passing slot as the root keeps pt_delete from collapsing the real parent, which the
            // calling level still holds. Afterwards the slot is null, holds the pulled-up child,
            // or holds n as glue.
            pt_delete(attr, slot, key, n->bitlen);
            continue;
        }
        if (pt_walk_with_delete(attr, &n->child[0], cb, arg, depth + 1) == 0) return 0;
        if (n->data == nullptr && n->child[0] == nullptr && n->child[1] != nullptr) {
            // A glue node that lost its bit-0 side: its other child takes the slot, not visited yet.
            pt_node *c = n->child[1];
            c->parent = n->parent;
            *slot = c;
            pt_free(attr, n);
            // Going round again visits the new occupant of the slot, whose entries cb has not
            // seen.
            continue;
        }
        if (pt_walk_with_delete(attr, &n->child[1], cb, arg, depth + 1) == 0) return 0;
        // Child 0 was visited already, so it takes the slot without another round. If both sides
        // are gone, c is null and the slot empties.
        if (n->data == nullptr && n->child[1] == nullptr) {
            pt_node *c = n->child[0];
            if (c != nullptr) c->parent = n->parent;
            *slot = c;
            pt_free(attr, n);
        }
        return 1;
    }
}

// Only the data is dealt with: a nonzero callback result clears the node's pointer, while the
// records stay until pt_clear.
void pt_destroy(pt_node *root, pt_callback_t cb, void *arg)
{
    struct ctx_t {
        pt_callback_t cb;
        void *arg;
    } ctx{cb, arg};
    if (cb == nullptr) return;
    walk_recurse(
        root,
        [](pt_node *n, void *a) {
            const ctx_t *c = static_cast<const ctx_t *>(a);
            if (c->cb(n, c->arg) != 0) n->data = nullptr;
            // Returning 0 whatever cb said keeps the walk going to the last entry.
            return 0;
        },
        &ctx, 0);
}

void pt_clear(pt_attr *attr, pt_node **root)
{
    if (attr == nullptr || root == nullptr || *root == nullptr) return;
    // Any data still attached is dropped without a callback, so pt_destroy has to come before this
    // call.
    clear_recurse(attr, *root, 0);
    *root = nullptr;
}

void pt_get_stats(pt_node *root, pt_stats *stats)
{
    if (stats == nullptr) return;
    // Zeroed first because the recursion only adds up; an empty trie reports all zeros.
    memset(stats, 0, sizeof *stats);
    stats_recurse(root, stats, 0);
}
