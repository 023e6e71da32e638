// A path-compressed bitwise (Patricia) trie of bit-string prefixes of keys of
// one fixed length (1 to 64 bytes), each stored prefix holding one opaque
// data pointer. Bits run from the most significant bit of byte 0 onward.
//
// Locking: none inside. Readers (lookups, walks, iterations) may run
// together; pt_add, pt_delete, pt_walk_with_delete and pt_clear must exclude
// every other caller of the same trie. Nodes come from the trie's own memory
// pool; insertions and deletions move prefixes between node records, so
// callers keep keys and data pointers, never node addresses, across a change.
#pragma once

#include <cstdint>

#include "krmempool.h"

// Log classes: 0x80 the corruption guard's errors.
extern uint32_t kr_debug_print_krpt;

constexpr uint32_t PT_MAX_KEY_LEN = 64;
constexpr uint32_t PT_MAX_DEPTH = 512;       // recursion guard and the parent stack's size

struct pt_attr {
    kr_mempool_t *pool;
    uint32_t max;
    uint32_t keylen;
};

// One node; its key (keylen bytes, every bit after bitlen zero) follows the
// header in the same pool object.
struct pt_node {
    pt_node *child[2];
    pt_node *parent;     // set by insertion, never navigated by
    void *data;          // null: a glue node, which always has two children
    uint32_t bitlen;
    uint8_t keylen;
};
inline uint8_t *pt_node_key(pt_node *n) { return reinterpret_cast<uint8_t *>(n + 1); }
inline const uint8_t *pt_node_key(const pt_node *n) { return reinterpret_cast<const uint8_t *>(n + 1); }

// Iteration state a caller keeps in its own frame; valid while the trie is
// not changed. count 0: not started.
struct pt_parent_stack {
    uint32_t count;
    pt_node *current;
    pt_node *parents[PT_MAX_DEPTH];
};

struct pt_stats {
    uint32_t nodes;
    uint32_t leaves;
    uint32_t inner;
    uint32_t data_nodes;
    uint32_t data_leaves;
};

typedef int (*pt_callback_t)(pt_node *node, void *arg);

// Clears 'attr', creates its pool 'name' of node objects for 'keylen'-byte
// keys with at most 'max' objects and preallocates 'prealloc'. 'attr', or
// null (nothing made) for a key length outside 1 to 64 or a failed pool.
pt_attr *pt_attr_create(pt_attr *attr, const char *name, uint8_t keylen, uint32_t max, uint32_t prealloc);
// 0xFFFFFFFF without a record; else destroys the pool and returns 0. Every
// node must be back in the pool.
int pt_attr_destroy(pt_attr *attr);

// 0 added or data replaced; 1 null key, root or data; 2 empty trie and a key
// length over 64; 3 bit length over 8 x key length; 4 key length not the
// trie's; 5 no node (the trie unchanged). Masks the caller's key in place.
int pt_add(pt_attr *attr, pt_node **root, uint32_t keylen, uint8_t *key, uint32_t bitlen, void *data);
// 0 removed (also a glue-only prefix, left as it is); 1 null key or root; 2
// empty trie; 3 bit length over 8 x key length; 4 no such prefix.
int pt_delete(pt_attr *attr, pt_node **root, const uint8_t *key, uint32_t bitlen);

// exact: the data node of exactly key/bitlen; else the longest covering data node.
pt_node *pt_lookup(pt_node *root, const uint8_t *key, uint32_t bitlen, int exact);
// Every covering data node, shortest first, into 'out' (room for bitlen + 1).
void pt_lookup_return_leafs(pt_node *root, const uint8_t *key, uint8_t bitlen, pt_node **out, uint32_t *count);
// The first data node in pre-order inside key/bitlen.
pt_node *pt_lookup_more_specific(pt_node *root, const uint8_t *key, uint32_t bitlen);
// The node, glue or data, of exactly key/bitlen.
pt_node *pt_find_pt_node(pt_node *root, const uint8_t *key, uint32_t bitlen);
int pt_compare_keys(const pt_node *node, const uint8_t *key, uint32_t bitlen);
int pt_compare_specific_keys(const pt_node *node, const uint8_t *key, uint32_t bits);
void pt_get_key(pt_node *node, uint8_t **key, uint32_t *bitlen);
void pt_maskkey(uint32_t keylen, uint8_t *key, uint32_t bitlen);
// Bit n - 1 (n counts from 1): the masked byte, non-zero when set.
uint8_t pt_testbit(const uint8_t *key, uint32_t n);

// The first data node inside key/*bitlen, its key and bit length copied out
// (key-length bytes); with a stack, the path to it recorded.
pt_node *pt_get_first_node(pt_node *root, uint8_t *key, uint32_t *bitlen, pt_parent_stack *stack);
// The data node after key/*bitlen in pre-order, copied out as above; null at
// the end. With a started stack, resumes from its current node.
pt_node *pt_get_next_node(pt_node *root, uint8_t *key, uint32_t *bitlen, pt_parent_stack *stack);

// Calls 'cb' on every data node in pre-order until it answers non-zero
// (the result then).
int pt_walk(pt_node *root, pt_callback_t cb, void *arg);
int pt_walk_after_match(pt_node *root, const uint8_t *key, uint32_t bitlen, pt_callback_t cb, void *arg);
// Deletes every data node of the subtree at '*slot' for which 'cb' answers
// non-zero. 1 done, 0 stopped by the depth guard.
int pt_walk_with_delete(pt_attr *attr, pt_node **slot, pt_callback_t cb, void *arg, uint32_t depth);
// Clears the data pointer of every data node for which 'cb' answers non-zero.
void pt_destroy(pt_node *root, pt_callback_t cb, void *arg);
// Frees every node and empties the trie.
void pt_clear(pt_attr *attr, pt_node **root);
void pt_get_stats(pt_node *root, pt_stats *stats);
