// The supervisor's ACL compiler, as the test peer has it: a list of rules
// over the fields of the IPv4 or MAC lookup key becomes a decision trie
// (equal-slice cuts per node down to a bucket size, rules that cover a whole
// node pushed into its internal list), written as the three kinds of piece
// the data path receives (trie header, rule batches, nodes), big-endian TLVs
// from the format's own type table. Beside it a first-match scan over the
// same rules is the oracle, and random rule sets for tests and benchmarks.
// Nothing here shares code with the data path's readers.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace sup_acl {

using bytes = std::vector<uint8_t>;

enum class KeyKind { ipv4, mac };
// Fields per kind: IPv4 0 to 15, MAC 0 to 6.
uint32_t field_count(KeyKind kind);
// The largest value of a field (its width).
uint32_t field_max(KeyKind kind, uint16_t field);

struct Range {
    uint32_t low;
    uint32_t high;
};

struct Rule {
    uint32_t id = 0;
    uint8_t action = 1;          // 1 permit, 2 deny
    uint8_t log = 0;
    std::vector<Range> ranges;   // one per dimension, in dimension order
    bool split = false;          // sent as two rules, the first flagged
};

struct RuleSet {
    KeyKind kind = KeyKind::ipv4;
    std::vector<uint16_t> dims;   // the field id of each dimension
    std::vector<Rule> rules;      // in priority order
};

enum class Shape {
    single_leaf,   // the root holds every rule
    cuts,          // power-of-two cuts on regions that divide evenly
    uneven,        // cut counts that leave a remainder slot, regions shrunk to their rules
};

struct Options {
    Shape shape = Shape::cuts;
    uint32_t bucket = 16;       // rules a leaf may hold
    bool push = true;
    uint32_t spfac = 4;         // children per node at most spfac x sqrt(rules)
    uint32_t max_depth = 24;
    uint32_t max_nodes = 4000;   // the data path's 10 MiB heap holds some thousands
};

// The trie as written.
struct CRule {
    uint32_t rule_id;
    uint8_t action, log, split;
    std::vector<Range> ranges;
};
struct CDim {
    Range region;
    uint8_t is_cut;
    uint16_t num_cuts;
};
struct CNode {
    uint32_t id;
    uint16_t level;
    bool leaf;
    std::vector<uint16_t> internal;   // pushed rules, ascending
    std::vector<uint16_t> rules;      // a leaf's rules, ascending
    std::vector<CDim> dims;
    std::vector<uint32_t> children;   // by slot, 0xFFFFFFFF empty
};
struct Trie {
    KeyKind kind;
    std::vector<uint16_t> dim_map;
    std::vector<CRule> rules;
    std::vector<CNode> nodes;         // node id i is nodes[i - 1]
    uint16_t orig_numrules = 0;
    uint32_t root = 1;
    uint16_t max_depth = 0;
    uint8_t bucket = 0;
    uint8_t push = 0;
    uint32_t spfac = 0;
    uint32_t max_nodes = 0;
};

Trie compile(const RuleSet &set, const Options &opt = Options{});

// The pieces in sending order: the header, the rules in batches of 'batch',
// the nodes by id. Each piece is its kind byte and one TLV array.
std::vector<bytes> pieces(const Trie &t, uint32_t batch = 64);
bytes header_piece(const Trie &t);
bytes rules_piece(const Trie &t, uint32_t first, uint32_t count);
bytes node_piece(const Trie &t, const CNode &n);

// The oracle: the lowest position of the trie's rule array whose ranges hold
// 'key', with its action and log byte; position 0xFFFFFFFF and action 3 when
// none does.
struct Verdict {
    uint32_t position;
    uint32_t action;
    uint8_t log;
};
Verdict first_match(const Trie &t, const uint32_t *key);

// Random rules over random field ranges (exact values, prefixes, spans and
// wildcards), some split, some logged.
RuleSet random_rules(std::mt19937 &rng, KeyKind kind, const std::vector<uint16_t> &dims, uint32_t count);
// IPv4 five-tuple rules: source and destination prefixes, protocol, source
// and destination port ranges (fields 0, 1, 5, 6, 7).
RuleSet five_tuple_rules(std::mt19937 &rng, uint32_t count);
// Keys at every edge of every rule's ranges (low, high and one beyond each,
// the other fields inside the rule), then 'random_keys' random ones.
std::vector<std::vector<uint32_t>> edge_keys(std::mt19937 &rng, const RuleSet &set, uint32_t random_keys);

}  // namespace sup_acl
