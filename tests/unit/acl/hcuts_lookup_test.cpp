// The classifier lookup: the walk's edge cases as one table of small tries
// written through the peer's piece writer and read back by the data path's
// readers, tries the walk must not follow, and the lookup against the
// first-match oracle on random rule sets compiled into every trie shape.
#include <memory>

#include "acl_env.h"

namespace {

using sup_acl::CDim;
using sup_acl::CNode;
using sup_acl::CRule;
using sup_acl::Range;
using sup_acl::Trie;

// Serves twice: as the position reported when no rule matches, and as the child id that marks an
// empty slot.
constexpr uint32_t kNone = 0xFFFFFFFF;
// Both ends are inclusive, so this range holds 2^32 values, one more than 32 bits can count. The
// cases that cut it check that the slot width is still computed correctly.
constexpr Range kAll = {0, 0xFFFFFFFF};

CRule rule(uint8_t action, std::vector<Range> ranges, uint8_t log = 0)
{
    // The counter runs on through the whole test program, so no two rules made here share an id.
    static uint32_t next_id = 100;
    return CRule{next_id++, action, log, 0, std::move(ranges)};
}
CNode leaf(uint32_t id, std::vector<uint16_t> rules, std::vector<Range> region, std::vector<uint16_t> internal = {})
{
    // A leaf carries its region as dimensions with a cut count of 1 and has no children.
    CNode n{id, 1, true, std::move(internal), std::move(rules), {}, {}};
    for (const Range &r : region) n.dims.push_back({r, 0, 1});
    return n;
}
// An inner node has no rule list of its own; rules that belong to it go in as internal ones and
// are tested on the way down.
CNode inner(uint32_t id, std::vector<CDim> dims, std::vector<uint32_t> children, std::vector<uint16_t> internal = {})
{
    return CNode{id, 0, false, std::move(internal), {}, std::move(dims), std::move(children)};
}
// The root id is a parameter, so that a case can point it at 0 or past the last node.
Trie trie(std::vector<uint16_t> dim_map, std::vector<CRule> rules, std::vector<CNode> nodes, uint32_t root = 1)
{
    Trie t;
    t.kind = sup_acl::KeyKind::ipv4;
    t.dim_map = std::move(dim_map);
    t.rules = std::move(rules);
    t.nodes = std::move(nodes);
    t.orig_numrules = (uint16_t)t.rules.size();
    t.root = root;
    t.max_depth = (uint16_t)t.nodes.size();   // no path of these is longer
    return t;
}
// Leaves 2 to n + 1, leaf i holding rule i - 2 over 'region'.
std::vector<CNode> leaves(uint32_t n, std::vector<Range> region)
{
    std::vector<CNode> out;
    // Ids start at 2 because the root takes 1. As leaf i holds just rule i - 2, the position found
    // tells which slot the walk took: position 3 means leaf 5.
    for (uint32_t i = 0; i < n; i++) out.push_back(leaf(i + 2, {(uint16_t)i}, region));
    return out;
}
// Every rule matches every key, so the position depends on the walk alone. The log flag alternates
// 0, 1, 0, 1, which makes a mix-up of neighbouring rules show in the log output too.
std::vector<CRule> matching_all(uint32_t n, size_t dims)
{
    std::vector<CRule> out;
    for (uint32_t i = 0; i < n; i++) out.push_back(rule(1, std::vector<Range>(dims, kAll), (uint8_t)(i & 1)));
    return out;
}
std::vector<CNode> with(CNode root, std::vector<CNode> rest)
{
    // The root goes in front, so nodes stand in the order of their ids; the removal of node pieces
    // below counts on that.
    rest.insert(rest.begin(), std::move(root));
    return rest;
}

class Lookup : public acl_test::Engine {};

TEST_F(Lookup, NullTrieLeavesTheOutputsAlone)
{
    // 77 is a value the lookup would not be expected to write, so an output that was touched shows
    // up.
    uint32_t action = 77, position = 77;
    uint8_t log = 77;
    const uint32_t key[1] = {0};
    EXPECT_EQ(kr_dp_hcuts_lookup(nullptr, key, &action, &position, &log), 0xFFFFFFFFu);
    EXPECT_EQ(action, 77u);
    EXPECT_EQ(position, 77u);
    EXPECT_EQ(log, 77);
}

TEST_F(Lookup, WalkEdgeCases)
{
    struct Case {
        const char *name;
        Trie t;
        std::vector<uint32_t> key;
        uint32_t position;   // kNone: action 3, log untouched
        std::vector<uint32_t> drop_nodes = {};   // node pieces not sent
    };
    const std::vector<Range> one = {{0, 9}};
    // Two kinds of dead end differ here. An empty slot or a key outside the region is a normal
    // end, and an internal match found above still counts. A child id of 0 or too high, a node
    // that never came, a short child list, a cut count of 0 or a cycle is a broken trie, and the
    // internal match is thrown away. For the slots: 0 to 9 in 4 cuts gives a width of 10 / 4 = 2,
    // so key 9 falls in slot 4 and key 7 in slot 3.
    const Case cases[] = {
        {"root id 0", trie({0}, matching_all(1, 1), {leaf(1, {0}, {kAll})}, 0), {5}, kNone},
        {"root id above no_nodes", trie({0}, matching_all(1, 1), {leaf(1, {0}, {kAll})}, 2), {5}, kNone},
        {"root slot empty", trie({0}, matching_all(1, 1), {leaf(1, {0}, {kAll})}), {5}, kNone, {1}},
        {"the leaf's lower rule beats the internal one",
         trie({0}, matching_all(2, 1), {inner(1, {{kAll, 0, 1}}, {2}, {1}), leaf(2, {0}, {kAll})}), {5}, 0},
        {"the internal lower rule beats the leaf's",
         trie({0}, matching_all(2, 1), {inner(1, {{kAll, 0, 1}}, {2}, {0}), leaf(2, {1}, {kAll})}), {5}, 0},
        {"a key outside the region: the rules above decide",
         trie({0}, matching_all(2, 1), {inner(1, {{{0, 9}, 1, 2}}, {2, 3}, {1}), leaf(2, {0}, one), leaf(3, {0}, one)}),
         {20}, 1},
        {"an empty child slot: the rules above decide",
         trie({0}, matching_all(2, 1), {inner(1, {{{0, 9}, 1, 2}}, {kNone, 2}, {1}), leaf(2, {0}, one)}), {3}, 1},
        {"a child above no_nodes: no match after an internal match",
         trie({0}, matching_all(2, 1), {inner(1, {{{0, 9}, 1, 2}}, {9, 2}, {1}), leaf(2, {0}, one)}), {3}, kNone},
        {"a child id 0: no match", trie({0}, matching_all(2, 1), {inner(1, {{{0, 9}, 1, 2}}, {0, 2}, {1}), leaf(2, {0}, one)}),
         {3}, kNone},
        {"a child slot whose node never came: no match",
         trie({0}, matching_all(2, 1), {inner(1, {{{0, 9}, 1, 2}}, {2, 3}, {1}), leaf(2, {0}, one), leaf(3, {0}, one)}),
         {3}, kNone, {2}},
        {"no dimensions: slot 0, the smaller first position wins",
         trie({}, matching_all(3, 0), {inner(1, {}, {2}, {2}), leaf(2, {1, 0}, {})}), {}, 1},
        {"0 to 0xFFFFFFFF in 4 cuts sends 0xC0000000 to slot 3",
         trie({0}, matching_all(4, 1), with(inner(1, {{kAll, 1, 4}}, {2, 3, 4, 5}), leaves(4, {kAll}))), {0xC0000000},
         3},
        {"0 to 0xFFFFFFFF in 4 cuts sends 0xBFFFFFFF to slot 2",
         trie({0}, matching_all(4, 1), with(inner(1, {{kAll, 1, 4}}, {2, 3, 4, 5}), leaves(4, {kAll}))), {0xBFFFFFFF},
         2},
        {"0 to 9 in 4 cuts has five slots and sends 9 to slot 4",
         trie({0}, matching_all(5, 1), with(inner(1, {{{0, 9}, 1, 4}}, {2, 3, 4, 5, 6}), leaves(5, one))), {9}, 4},
        {"0 to 9 in 4 cuts sends 7 to slot 3",
         trie({0}, matching_all(5, 1), with(inner(1, {{{0, 9}, 1, 4}}, {2, 3, 4, 5, 6}), leaves(5, one))), {7}, 3},
        {"indices (3, 1) with s(0) = 4 select child 7",
         trie({0, 1}, matching_all(8, 2),
              with(inner(1, {{{0, 7}, 1, 4}, {{0, 1}, 1, 2}}, {2, 3, 4, 5, 6, 7, 8, 9}), leaves(8, {{0, 7}, {0, 1}}))),
         {7, 1}, 7},
        {"num_cuts 1 adds nothing",
         trie({0, 1}, matching_all(4, 2),
              with(inner(1, {{{0, 99}, 0, 1}, {kAll, 1, 4}}, {2, 3, 4, 5}), leaves(4, {{0, 99}, kAll}))),
         {99, 0x40000000}, 1},
        {"a child list shorter than the slots: no match after an internal match",
         trie({0}, matching_all(4, 1), with(inner(1, {{kAll, 1, 4}}, {2, 3, 4}, {3}), leaves(2, {kAll}))), {0xC0000000},
         kNone},
        {"a cut count of 0: no match", trie({0}, matching_all(2, 1), with(inner(1, {{{0, 9}, 1, 0}}, {2}, {1}), leaves(1, one))),
         {3}, kNone},
        {"a cycle: no match", trie({0}, matching_all(1, 1), {inner(1, {{kAll, 0, 1}}, {2}), inner(2, {{kAll, 0, 1}}, {1})}),
         {3}, kNone},
        {"a position beyond the rule array matches nothing", trie({0}, matching_all(1, 1), {leaf(1, {4, 0}, {kAll})}), {3},
         0},
        {"a leaf's internal rules are tested", trie({0}, matching_all(3, 1), {leaf(1, {2}, {kAll}, {1})}), {3}, 1},
        {"no rule holds the key", trie({0}, {rule(2, {{5, 6}})}, {leaf(1, {0}, {kAll})}), {7}, kNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<acl_test::bytes> pieces = sup_acl::pieces(c.t);
        // The node pieces come last and in id order. With three nodes, id 2 is the second piece
        // from the end. Each erase shifts the result by one, so several ids would have to be given
        // in ascending order.
        for (uint32_t id : c.drop_nodes) pieces.erase(pieces.begin() + (long)(pieces.size() - c.t.nodes.size() + id - 1));
        hcuts_trie_t *t = acl_test::assemble(pieces);
        // Assembling succeeds even when a node piece was held back; it is the lookup that has to
        // cope with the gap.
        ASSERT_NE(t, nullptr);
        // The key in a block of exactly its size.
        std::unique_ptr<uint32_t[]> key(new uint32_t[c.key.empty() ? 1 : c.key.size()]);
        // A trie without dimensions gets a block of one element that is never filled, as its
        // lookup has no key field to read.
        for (size_t d = 0; d < c.key.size(); d++) key[d] = c.key[d];
        uint32_t action = 77, position = 77;
        uint8_t log = 0xEE;
        // The return value is 0 with or without a match; it is nonzero in the null trie test. No
        // match is told by the position and by action 3.
        EXPECT_EQ(kr_dp_hcuts_lookup(t, key.get(), &action, &position, &log), 0u);
        EXPECT_EQ(position, c.position);
        if (c.position == kNone) {
            EXPECT_EQ(action, 3u);
            EXPECT_EQ(log, 0xEE) << "the log flag is left as it was";
        } else {
            // The position is an index into the rule array, so the action and the log flag must be
            // those of that very rule.
            EXPECT_EQ(action, c.t.rules[c.position].action);
            EXPECT_EQ(log, c.t.rules[c.position].log);
        }
        hcuts_free_trie(t);
    }
}

// Neither the child list nor the key is read beyond its end: a trie of 16
// dimensions is no trie the walk takes.
TEST_F(Lookup, SixteenDimensionsReadNoKey)
{
    std::vector<uint16_t> dims(16);
    for (uint16_t f = 0; f < 16; f++) dims[f] = f;
    // The single leaf holds a rule that matches everything. A walk that took this trie would
    // report position 0, so kNone proves that it was turned away.
    const Trie wide = trie(dims, matching_all(1, 16), {leaf(1, {0}, std::vector<Range>(16, kAll))});
    hcuts_trie_t *t = acl_test::assemble(sup_acl::pieces(wide));
    ASSERT_NE(t, nullptr);
    // The key has one element against 16 dimensions, so reading a second field would already leave
    // the block.
    std::unique_ptr<uint32_t[]> key(new uint32_t[1]{0});
    uint32_t action = 0, position = 0;
    uint8_t log = 0;
    EXPECT_EQ(kr_dp_hcuts_lookup(t, key.get(), &action, &position, &log), 0u);
    EXPECT_EQ(action, 3u);
    EXPECT_EQ(position, kNone);
    hcuts_free_trie(t);
}

// A device client may commit a list it never verified: a loop in it costs a
// lookup no more steps than nodes arrived, whatever the header declared,
// nor more than its max_depth, counted by the lookup's accesses (4 per
// internal node).
TEST_F(Lookup, AnUnverifiedLoopAtCommitTakesFewSteps)
{
    struct Case {
        const char *name;
        uint32_t nodes;
        uint16_t max_depth;
        uint32_t declared;   // the header's node count
    };
    const Case cases[] = {
        {"two nodes, the largest max_depth", 2, 65535, 2},
        {"five nodes, max_depth 1", 5, 1, 5},
        {"two nodes of 65,535 declared, the largest max_depth", 2, 65535, 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CNode> ring;
        // Links the nodes in a ring without a leaf: with five nodes 1 leads to 2 and so on, and 5
        // % 5 + 1 = 1 leads back to the root. One cut over the full range lets any key pass.
        for (uint32_t i = 1; i <= c.nodes; i++) ring.push_back(inner(i, {{kAll, 0, 1}}, {i % c.nodes + 1}));
        Trie t = trie({0}, matching_all(1, 1), ring);
        t.max_depth = c.max_depth;
        uint32_t ses = 0;
        ASSERT_EQ(acl_test::open_session(0, &ses), 0u);
        ASSERT_EQ(acl_test::add_acl(ses, acl_test::policy_record(7, KR_ACL_KIND_IPV4, 1, 0)), 0u);
        std::vector<sup_acl::bytes> pieces = sup_acl::pieces(t);
        Trie declared = t;
        // This copy is used for its header alone. Padding it to the declared count makes the
        // header announce 65,535 nodes, while the pieces sent still hold the two of the ring.
        declared.nodes.resize(c.declared, ring.back());
        pieces[0] = sup_acl::header_piece(declared);
        ASSERT_EQ(acl_test::send_pieces(ses, 7, pieces), 0u);
        // Goes straight to the commit, as the commit helper of other tests would run a verify
        // first.
        ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, ses), 0u) << "committed without a verify";
        acl_struct *rec = kr_acl_slot(7);
        ASSERT_NE(rec, nullptr);
        ASSERT_NE(rec->trie, nullptr);
        const uint32_t key[1] = {3};
        uint32_t action = 0, position = 0;
        uint8_t log = 0;
        EXPECT_EQ(kr_dp_hcuts_lookup(rec->trie, key, &action, &position, &log), 0u);
        EXPECT_EQ(position, kNone);
        // The smaller limit governs: two nodes with max_depth 65535 give 2 steps, five nodes with
        // max_depth 1 give 1.
        const uint64_t steps = std::min<uint64_t>(c.nodes, c.max_depth);
        // One step beyond the limit is allowed for, so the bounds are 12, 8 and 12 accesses for
        // the three cases.
        EXPECT_LE(rec->trie->total_accesses, 4 * (steps + 1));
        // The trie belongs to the published record, so the list is cleared and the trie is not
        // freed directly. This also leaves id 7 free for the next case.
        ASSERT_EQ(kr_clear_acl(7), 0u);
    }
}

// 4 per internal node and 5 per rule tested; the largest single lookup is kept.
TEST_F(Lookup, AccessStatistics)
{
    // Two cuts over 0 to 9 give slots of width 5: keys 0 to 4 lead to the leaf, keys 5 to 9 to an
    // empty slot. Rule 3 sits at the root, rules 1 and 2 in the leaf.
    hcuts_trie_t *t = acl_test::assemble(sup_acl::pieces(
        trie({0}, matching_all(4, 1), {inner(1, {{{0, 9}, 1, 2}}, {2, kNone}, {3}), leaf(2, {1, 2}, {{0, 4}})})));
    ASSERT_NE(t, nullptr);
    uint32_t action, position;
    uint8_t log;
    uint32_t key[1] = {1};   // the root (4), its internal rule (5), the leaf's first rule (5)
    kr_dp_hcuts_lookup(t, key, &action, &position, &log);
    // Rule 1 beats the internal rule 3 because its position is lower. Rule 2 is not tested once
    // rule 1 has matched, or the count would be 19 and not 14.
    EXPECT_EQ(position, 1u);
    EXPECT_EQ(t->max_accesses, 14u);
    // 7 / 5 = 1 is the empty slot, so rule 3 stands and the lookup costs 4 + 5 = 9.
    key[0] = 7;   // the root and its internal rule: an empty slot
    kr_dp_hcuts_lookup(t, key, &action, &position, &log);
    EXPECT_EQ(position, 3u);
    // The total adds up over lookups, 14 + 9 = 23, while the maximum stays at the 14 of the first.
    EXPECT_EQ(t->total_accesses, 23u);
    EXPECT_EQ(t->max_accesses, 14u);
    hcuts_free_trie(t);
}

// ---- Against the oracle ---------------------------------------------------------------------------------

TEST_F(Lookup, AgreesWithTheFirstMatchOracle)
{
    struct Case {
        sup_acl::KeyKind kind;
        uint32_t rules, dims;
    };
    // The dimension counts reach up to 15, one below the 16 that the lookup turns away.
    const Case cases[] = {
        {sup_acl::KeyKind::ipv4, 1, 1},   {sup_acl::KeyKind::ipv4, 7, 3},   {sup_acl::KeyKind::ipv4, 60, 15},
        {sup_acl::KeyKind::ipv4, 400, 7}, {sup_acl::KeyKind::ipv4, 2000, 5}, {sup_acl::KeyKind::mac, 1, 7},
        {sup_acl::KeyKind::mac, 30, 4},   {sup_acl::KeyKind::mac, 500, 7},  {sup_acl::KeyKind::mac, 2000, 2},
    };
    const sup_acl::Shape shapes[] = {sup_acl::Shape::single_leaf, sup_acl::Shape::cuts, sup_acl::Shape::uneven};
    // A fixed seed gives the same rule sets and keys on each run, so a failure can be repeated.
    std::mt19937 rng(75);
    for (const Case &c : cases) {
        // Distinct field ids in a random order.
        std::vector<uint16_t> dims(sup_acl::field_count(c.kind));
        // Shuffling the full list of ids and then cutting it to length yields distinct fields in
        // an order that is not their natural one, so the mapping from dimension to field is tested
        // as well.
        for (uint16_t f = 0; f < dims.size(); f++) dims[f] = f;
        std::shuffle(dims.begin(), dims.end(), rng);
        dims.resize(c.dims);
        // Rules and keys are drawn once per case and shared by all shapes, so a shape that
        // disagrees does so on the same input.
        const sup_acl::RuleSet set = sup_acl::random_rules(rng, c.kind, dims, c.rules);
        const auto keys = sup_acl::edge_keys(rng, set, 2000);
        for (sup_acl::Shape shape : shapes) {
            SCOPED_TRACE(std::to_string(c.rules) + " rules over " + std::to_string(c.dims) + " dimensions, " +
                         (c.kind == sup_acl::KeyKind::ipv4 ? "IPv4" : "MAC") + ", shape " +
                         std::to_string((int)shape));
            const Trie compiled = sup_acl::compile(set, {.shape = shape, .bucket = c.rules < 100 ? 2u : 16u});
            hcuts_trie_t *t = acl_test::assemble(sup_acl::pieces(compiled));
            ASSERT_NE(t, nullptr);
            uint32_t wrong = 0;
            for (const std::vector<uint32_t> &key : keys) {
                // The oracle reads the rules of the compiled trie, so its positions number the
                // same array as those of the lookup.
                const sup_acl::Verdict want = sup_acl::first_match(compiled, key.data());
                uint32_t action = 0, position = 0;
                uint8_t log = 0;
                ASSERT_EQ(kr_dp_hcuts_lookup(t, key.data(), &action, &position, &log), 0u);
                // The log flag is compared on a match only, since the lookup leaves it untouched
                // otherwise. Each mismatch is counted but just the first three are printed, so a
                // broken walk does not flood the output.
                if (position != want.position || action != want.action || (want.position != kNone && log != want.log))
                    if (++wrong <= 3)
                        ADD_FAILURE() << "key " << key[0] << ": position " << position << " action " << action
                                      << ", the oracle " << want.position << " " << want.action;
            }
            EXPECT_EQ(wrong, 0u) << "of " << keys.size() << " keys";
            // Small sets may rightly end as one leaf, as a set of one rule has nothing to
            // separate. Above 100 rules a lone leaf would mean that the cutting shapes test no
            // walk at all.
            if (shape != sup_acl::Shape::single_leaf && c.rules > 100) {
                EXPECT_GT(compiled.nodes.size(), 1u) << "a trie with cuts";
            }
            hcuts_free_trie(t);
        }
    }
}

}  // namespace
