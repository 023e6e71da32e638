// The classifier of an access list: a decision trie over up to 15 packet
// fields that the supervisor compiles and sends in three kinds of piece (the
// trie header, batches of rules, single nodes), the readers that turn the
// big-endian TLV form of a piece into the records below, and the lookup that
// walks a trie with a key and gives the lowest-positioned matching rule.
//
// Every record and array comes zero-filled from the ACL heap (kracl.h). A
// reader's record belongs to its caller until it is hung into an access
// list's trie; the trie and all it holds belong to that access list.
//
// Locking: none here. A trie is built where the packet path cannot see it
// and read-only once published, except the two access statistics, which
// lookups on every processor update as relaxed atomics (lost updates are
// accepted); the caller holds the access list's read lock for a lookup.
#pragma once

#include <cstddef>
#include <cstdint>

// Debug word of the readers, the lookup and the printer: 0x80 error tags,
// 0x10 debug messages.
extern uint32_t kr_debug_print_krhcuts;

constexpr uint32_t KR_HCUTS_MAX_DIMS = 15;        // dimensions a lookup accepts
constexpr uint32_t KR_HCUTS_NO_CHILD = 0xFFFFFFFF;   // an empty child slot
constexpr uint32_t KR_HCUTS_NO_MATCH = 0xFFFFFFFF;   // no rule position; also "no trie"

// Payload kinds: the byte in front of a piece's TLV array.
enum : uint8_t {
    KR_HCUTS_PIECE_TRIE = 1,
    KR_HCUTS_PIECE_RULES = 100,
    KR_HCUTS_PIECE_NODE = 101,
};

// ---- Records -----------------------------------------------------------------------------------

struct hcuts_crit_range_t {
    uint32_t low;    // closed interval
    uint32_t high;
};

struct hcuts_dim_desc_entry_t {
    hcuts_crit_range_t range;
    uint8_t flag;    // carried
};

struct hcuts_dim_default_t {
    uint16_t count;
    hcuts_dim_desc_entry_t *descs;   // 'count' descriptors, or null
};

// A rule is named everywhere else by its position in the trie's rule array.
struct hcuts_rule_entry_t {
    uint32_t rule_id;       // the supervisor's id (printed)
    uint8_t action;         // 1 permit, 2 deny
    uint8_t log;            // 1: matches are logged
    uint8_t is_split_rule;  // first half of a rule the compiler split
    uint8_t owns_dims;      // 'dims' starts a block (a batch's descriptors) freed with this rule
    hcuts_dim_desc_entry_t *dims;   // num_dims descriptors; null for none
};

struct hcuts_dim_info_entry_t {
    hcuts_crit_range_t range;   // the node's region along the dimension
    uint8_t is_cut;
    uint16_t num_cuts;          // 1: not cut
};

// The reader hands a node and its four lists over as one block.
struct hcuts_node_t {
    uint8_t is_leaf;
    uint8_t has_internal_rules;
    uint16_t num_internal_rules;
    uint16_t nrules;
    uint32_t node_id;
    uint16_t level;
    uint16_t *internal_rules;   // num_internal_rules positions, ascending
    uint16_t *rule_ids;         // nrules positions, ascending
    hcuts_dim_info_entry_t *dim_info;   // num_dims entries
    uint32_t *children;         // child ids by slot
    uint16_t num_children;      // entries the child list arrived with; no slot beyond is read
};

struct hcuts_trie_t {
    uint32_t max_nodes;
    uint32_t no_nodes;          // node ids run from 1 to no_nodes
    uint16_t max_depth;
    uint16_t rules_eliminated;
    uint16_t rules_stored;
    uint64_t total_accesses;    // statistic, relaxed atomic
    uint16_t rules_internal;
    uint64_t max_accesses;      // statistic, relaxed atomic
    uint8_t bucket_size;
    uint32_t spfac;
    uint8_t redun;
    uint8_t tlv9_byte;
    uint8_t push;
    uint16_t pushthres;
    uint16_t num_rules;         // size of 'rules'
    uint16_t orig_numrules;     // rules before the compiler split any
    uint16_t num_dims;
    uint16_t tlv15_word;
    uint32_t root_node_id;
    hcuts_dim_default_t dim_default;
    hcuts_rule_entry_t *rules;  // num_rules records, in priority order
    uint16_t *dim_map;          // field id of each dimension, num_dims items
    uint8_t *dim_present;       // kept
    uint16_t *rev_dim_map;      // kept
    hcuts_node_t **nodes;       // no_nodes + 1 slots, slot 0 empty
    // The descriptors of every rule in position order, num_dims each, where
    // the rules' 'dims' point: a rule tested costs one read of its ranges.
    hcuts_dim_desc_entry_t *rule_dims;
    uint16_t rules_filled;      // positions 0 to rules_filled - 1 hold rules; the others match nothing
    uint32_t nodes_held;        // slots of 'nodes' filled (hcuts_trie_put_node): no loop-free path is longer
};

// ---- Readers (each takes the TLV array behind the kind byte and its length) -------------------------

// Every read stays inside the 'len' bytes given: a count, a length or a
// nested array that reaches beyond them, and a piece that breaks the length
// rules of its records (a dimension map, a rule's descriptors or a node's
// dimension information shorter than num_dims, a node's rule lists shorter
// than their counts), is malformed ("HCUTS_BAD_TLV" under 0x80). A reader that
// fails frees all it had made for the piece. Unknown types are skipped.

// A new trie with the header's fields, the default descriptors and the three
// dimension tables; its rule array and node table are not made yet. 0, or 1.
int hcuts_trie_to_struct(const uint8_t *tlv, uint32_t len, hcuts_trie_t **out);
// A new array of 'count' rules (the payload's TLV count) for a trie of
// 'num_dims' dimensions, their descriptors in one block that the first rule
// owns (copy the records whole). 0, or 1.
int hcuts_rules_to_struct(const uint8_t *tlv, uint32_t len, uint16_t num_dims, hcuts_rule_entry_t **out,
                          uint16_t *count);
// A new node for a trie of 'num_dims' dimensions. 0, or 1.
int hcuts_node_to_struct(const uint8_t *tlv, uint32_t len, uint16_t num_dims, hcuts_node_t **out);

// ---- Ownership -------------------------------------------------------------------------------------

// The trie's empty node table (no_nodes + 1 slots), its zero-filled rule
// array (num_rules records) and its descriptor table. 0, or 1 (nothing made)
// when the heap refuses.
int hcuts_trie_alloc_tables(hcuts_trie_t *trie);
// Moves a batch of 'count' rules from the rules reader into positions 'at'
// onwards, their descriptors into the trie's table, and frees the batch. 0;
// 1 (the batch freed, the trie unchanged) when 'at' is not the next free
// position or the batch does not fit.
int hcuts_trie_put_rules(hcuts_trie_t *trie, uint32_t at, hcuts_rule_entry_t *batch, uint16_t count);
// Puts a node the reader made into its slot of the node table, freeing the
// node it replaces, and counts the slots filled. 0; 1 (the node freed) when
// its id is outside 1 to no_nodes or the table is not made.
int hcuts_trie_put_node(hcuts_trie_t *trie, hcuts_node_t *node);
// Frees 'count' rules' descriptor blocks and the array itself. Null: nothing.
void hcuts_free_rules(hcuts_rule_entry_t *rules, uint32_t count);
// Frees a node the reader made, with its lists (one block). Null: nothing.
void hcuts_free_node(hcuts_node_t *node);
// Frees a trie and everything hanging from it. Null: nothing.
void hcuts_free_trie(hcuts_trie_t *trie);

// ---- Lookup ----------------------------------------------------------------------------------------

// Walks 'trie' with 'key' (num_dims values in dimension order). 0xFFFFFFFF for
// a null trie (outputs untouched); otherwise 0 with 'action' the matching
// rule's action, 'position' its place in the rule array and 'log' its log
// byte, or action 3 and position 0xFFFFFFFF (log untouched) when none
// matches. Allocates nothing. A trie the walk cannot follow safely (more than
// 15 dimensions, a child slot beyond the node's child list, a child that is
// no node of the trie, a path longer than nodes arrived) gives no match.
uint32_t kr_dp_hcuts_lookup(hcuts_trie_t *trie, const uint32_t *key, uint32_t *action, uint32_t *position,
                            uint8_t *log);
// The walk alone: always 0, 'position' 0xFFFFFFFF when no rule matches.
uint32_t kr_dp_hcuts_lookup_guts(hcuts_trie_t *trie, const uint32_t *key, uint32_t *position);
// Tests the 'count' rule positions of 'list' in order against 'key': 1 at
// the first that matches (its position lowers 'best'), 0 when none does.
// Adds 5 to 'accesses' per position tested. Positions not filled yet match
// nothing.
int ismatch(hcuts_trie_t *trie, const uint32_t *key, const uint16_t *list, uint16_t count, int *best,
            uint32_t *accesses);
// The product of num_cuts (signed 16 bits) over the cut dimensions; 1 below
// one dimension.
int hcuts_get_no_children(const hcuts_dim_info_entry_t *dim_info, int num_dims);

// ---- Printing ---------------------------------------------------------------------------------------

// The classifier into the data path's log as debug messages of the
// classifier (bit 0x10 of kr_debug_print_krhcuts; the walk runs without it):
// its parameters, dimension map and rules, then every node reachable from
// the root in increasing id order under LEVEL headings. Reads stay inside
// the trie's tables and each node's child list; a node is printed once. The
// caller keeps the trie alive meanwhile. Null: nothing.
void trie_print(const hcuts_trie_t *trie);
void trie_print_dimmap(const hcuts_trie_t *trie);
// 'count' rule positions one per line, then a closing line; nothing below 1.
void trie_print_ruleids(const uint16_t *ids, int count);
