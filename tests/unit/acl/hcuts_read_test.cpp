// The readers of the classifier's pieces: the format's own examples, the
// rules for counts, widths, repeated and misplaced types, and hostile pieces
// that reach past their bytes or break the length rules, refused without a
// read past the end and without keeping anything of the piece. Each piece
// lies in a heap block of exactly its size, so AddressSanitizer sees a read
// beyond it.
#include <cstring>
#include <memory>

#include "acl_env.h"
#include "unit/dp_log_reader.h"

namespace {

using acl_test::bytes;

// ---- A piece written by hand: big-endian TLVs --------------------------------------------------------

bytes be(uint64_t v, int width)
{
    // The most significant byte goes first, and bits above 'width' bytes are dropped: be(0x10003,
    // 4) gives 00 01 00 03, be(0x10003, 2) only 00 03.
    bytes b;
    for (int i = width - 1; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The length field counts the value alone, not the four header bytes: tlv(12, be(5, 2)) gives 00
// 0C 00 02 00 05.
bytes tlv(uint16_t type, const bytes &value, int len = -1)
{
    return cat({be(type, 2), be(len < 0 ? value.size() : (size_t)len, 2), value});
}
// A TLV array; 'count' other than -1 replaces the true count.
bytes arr(std::initializer_list<bytes> members, int64_t count = -1)
{
    // A replaced count changes only the four count bytes, while the members stay as given:
    // arr({u16(12, 1)}, 2) announces two members and carries one.
    bytes body = cat(members);
    return cat({be(count < 0 ? members.size() : (uint64_t)count, 4), body});
}
bytes u8(uint16_t t, uint8_t v) { return tlv(t, be(v, 1)); }
bytes u16(uint16_t t, uint16_t v) { return tlv(t, be(v, 2)); }
bytes u32(uint16_t t, uint32_t v) { return tlv(t, be(v, 4)); }
bytes range(uint32_t lo, uint32_t hi) { return tlv(21, arr({u32(23, lo), u32(24, hi)})); }
bytes desc(uint32_t lo, uint32_t hi) { return tlv(20, arr({range(lo, hi), u8(22, 0)})); }

// The bytes in a block of exactly their size.
struct Exact {
    // An empty piece still gets a block of one byte, but 'len' stays 0, so the reader is told of
    // no byte at all.
    explicit Exact(const bytes &b) : len((uint32_t)b.size()), p(new uint8_t[b.size() ? b.size() : 1])
    {
        memcpy(p.get(), b.data(), b.size());
    }
    uint32_t len;
    std::unique_ptr<uint8_t[]> p;
};

// The block is freed when 'e' goes out of scope, before the caller looks at the result. A result
// that still pointed into the piece would therefore be caught as a use after free. The two readers
// below work the same way.
int read_trie(const bytes &b, hcuts_trie_t **out)
{
    Exact e(b);
    return hcuts_trie_to_struct(e.p.get(), e.len, out);
}
int read_rules(const bytes &b, uint16_t dims, hcuts_rule_entry_t **out, uint16_t *count)
{
    Exact e(b);
    return hcuts_rules_to_struct(e.p.get(), e.len, dims, out, count);
}
int read_node(const bytes &b, uint16_t dims, hcuts_node_t **out)
{
    Exact e(b);
    return hcuts_node_to_struct(e.p.get(), e.len, dims, out);
}

bool all_zero(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i] != 0) return false;
    return true;
}

class Readers : public acl_test::Engine {};

// ---- The format's own examples and rules ----------------------------------------------------------

TEST_F(Readers, TrieHeaders)
{
    // An empty 'dim_map' expects a null pointer in the record; otherwise its size says how many
    // entries are compared.
    struct Case {
        const char *name;
        bytes piece;   // behind the kind byte
        uint16_t num_rules, num_dims;
        uint32_t root;
        std::vector<uint16_t> dim_map;
    };
    // With the count 0x10003 only the low 16 bits matter: three members are read and the fourth,
    // 12 = 99, is not, so num_rules stays 7. A longer scalar is read from its first bytes, 00 05
    // giving 5. A member of another type in the map still uses up its index, which stays 0: {4, 0,
    // 6}. Of a repeated type the last one wins, for the map too, whose earlier array must then be
    // released.
    const Case cases[] = {
        // 01 00 00 00 01 00 0C 00 02 00 05
        {"one TLV of type 12", {0x00, 0x00, 0x00, 0x01, 0x00, 0x0C, 0x00, 0x02, 0x00, 0x05}, 5, 0, 0, {}},
        {"count 0", arr({}), 0, 0, 0, {}},
        {"count 2^16 + 3 reads 3", arr({u16(12, 7), u16(14, 0), u32(16, 9), u16(12, 99)}, 0x10003), 7, 0, 9, {}},
        {"a scalar longer than its width", arr({tlv(12, {0x00, 0x05, 0xFF, 0xFF}), u32(16, 0x01020304)}), 5, 0,
         0x01020304, {}},
        {"a map member of another type", arr({u16(14, 3), tlv(25, arr({u16(26, 4), u16(27, 5), u16(26, 6)}))}), 0, 3, 0,
         {4, 0, 6}},
        {"a type twice", arr({u16(12, 1), u32(16, 2), u16(12, 3)}), 3, 0, 2, {}},
        {"the map twice", arr({tlv(25, arr({u16(26, 1)})), u16(14, 1), tlv(25, arr({u16(26, 2)}))}), 0, 1, 0, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hcuts_trie_t *t = nullptr;
        ASSERT_EQ(read_trie(c.piece, &t), 0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->num_rules, c.num_rules);
        EXPECT_EQ(t->num_dims, c.num_dims);
        EXPECT_EQ(t->root_node_id, c.root);
        for (size_t d = 0; d < c.dim_map.size(); d++) EXPECT_EQ(t->dim_map[d], c.dim_map[d]) << d;
        if (c.dim_map.empty()) {
            EXPECT_EQ(t->dim_map, nullptr);
        }
        // Nothing else was filled.
        hcuts_trie_t rest = *t;
        // Only the shallow copy is cleared, so 't' keeps its pointer to the map for the free
        // below.
        rest.num_rules = rest.num_dims = 0;
        rest.root_node_id = 0;
        rest.dim_map = nullptr;
        EXPECT_TRUE(all_zero(&rest, sizeof rest));
        hcuts_free_trie(t);
    }
    // The count is taken after all cases, so it also shows a first array left over from "the map
    // twice".
    EXPECT_EQ(acl_test::acl_blocks(), 1u) << "only the root-node map's block is left";
}

TEST_F(Readers, RuleBatches)
{
    // 64 00 00 00 01 00 1F 00 11 00 00 00 02 00 20 00 04 00 00 00 07 00 21 00 01 01
    const bytes example = {0x00, 0x00, 0x00, 0x01, 0x00, 0x1F, 0x00, 0x11, 0x00, 0x00, 0x00, 0x02, 0x00,
                           0x20, 0x00, 0x04, 0x00, 0x00, 0x00, 0x07, 0x00, 0x21, 0x00, 0x01, 0x01};
    hcuts_rule_entry_t *rules = nullptr;
    uint16_t count = 0;
    // The rule's length 0x11 is 17: 4 bytes of count, 8 for the 32-bit TLV and 5 for the 8-bit
    // one. With num_dims 0 a rule needs no descriptors, hence the null 'dims' below.
    ASSERT_EQ(read_rules(example, 0, &rules, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rules[0].rule_id, 7u);
    EXPECT_EQ(rules[0].action, 1);
    EXPECT_EQ(rules[0].log, 0);
    EXPECT_EQ(rules[0].dims, nullptr);
    hcuts_free_rules(rules, count);

    // 'rules' still holds the pointer freed above, so the null check shows that the reader writes
    // its output for an empty batch too.
    ASSERT_EQ(read_rules(arr({}), 3, &rules, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(rules, nullptr);

    // A type 22 directly inside a rule is passed over, without a word even with debugging on.
    const uint32_t saved = kr_debug_print_krhcuts;
    kr_debug_print_krhcuts |= KR_LVL_DEBUG;
    dp_test::log_clear();
    // The members set rule_id (32), action (33), is_split_rule (51) and log (34). The two
    // descriptors under type 19 match the num_dims of 2 passed to the reader; with fewer the batch
    // would be refused.
    const bytes rule = arr({tlv(31, arr({u32(32, 9), u8(22, 1), u8(33, 2), u8(51, 1), u8(34, 1),
                                         tlv(19, arr({desc(1, 2), desc(3, 4)}))}))});
    ASSERT_EQ(read_rules(rule, 2, &rules, &count), 0);
    kr_debug_print_krhcuts = saved;
    EXPECT_EQ(dp_test::log_count("Skipping unknown TLV type"), 0);
    EXPECT_EQ(dp_test::log_count("krhcuts: num tlvs 1"), 1);
    EXPECT_EQ(dp_test::log_count("krhcuts: rule entry"), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rules[0].rule_id, 9u);
    EXPECT_EQ(rules[0].action, 2);
    EXPECT_EQ(rules[0].log, 1);
    EXPECT_EQ(rules[0].is_split_rule, 1);
    ASSERT_NE(rules[0].dims, nullptr);
    // The second descriptor is the one checked, which shows that the array is filled beyond its
    // first entry and in the order sent.
    EXPECT_EQ(rules[0].dims[1].range.low, 3u);
    EXPECT_EQ(rules[0].dims[1].range.high, 4u);
    hcuts_free_rules(rules, count);
}

TEST_F(Readers, NodesAndTheSkipMessage)
{
    hcuts_node_t *n = nullptr;
    // Unlike an empty rule batch, an empty node yields a record, all zero, which the caller has to
    // free.
    ASSERT_EQ(read_node(arr({}), 0, &n), 0);
    EXPECT_TRUE(all_zero(n, sizeof *n));
    hcuts_free_node(n);

    // The counts agree with the lists: type 37 announces one internal rule and type 41 carries
    // one, type 38 is 0 and no list 42 is sent. No member states the number of children, so
    // num_children 5 comes from the array under type 47. The child 0xFFFFFFFF is kept like any
    // other value.
    const bytes node = arr({u8(35, 0), u8(36, 1), u16(37, 1), u16(38, 0), u32(39, 4), u16(40, 2),
                            tlv(41, arr({u16(48, 3)})), u16(12, 77),   // 12 is no node type
                            tlv(43, arr({tlv(44, arr({range(0, 9), u8(45, 1), u16(46, 4)}))})),
                            tlv(47, arr({u32(50, 5), u32(50, 0xFFFFFFFF), u32(50, 6), u32(50, 7), u32(50, 8)}))});
    const uint32_t saved = kr_debug_print_krhcuts;
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "bit 0x10 on" : "bit 0x10 off");
        // The bit is forced both ways, so the result doesn't depend on the level the test started
        // with. It may change only the message: the node read must be the same in both passes.
        kr_debug_print_krhcuts = debug ? (saved | KR_LVL_DEBUG) : (saved & ~KR_LVL_DEBUG);
        dp_test::log_clear();
        ASSERT_EQ(read_node(node, 1, &n), 0);
        EXPECT_EQ(dp_test::log_count("krhcuts: Skipping unknown TLV type"), debug ? 1 : 0);
        EXPECT_EQ(n->node_id, 4u);
        EXPECT_EQ(n->level, 2);
        EXPECT_EQ(n->internal_rules[0], 3);
        EXPECT_EQ(n->dim_info[0].range.high, 9u);
        EXPECT_EQ(n->dim_info[0].num_cuts, 4);
        EXPECT_EQ(n->num_children, 5);
        EXPECT_EQ(n->children[1], 0xFFFFFFFFu);
        hcuts_free_node(n);
    }
    kr_debug_print_krhcuts = saved;
}

// ---- Hostile pieces -------------------------------------------------------------------------------------

TEST_F(Readers, HostilePiecesAreRefusedWhole)
{
    // Selects the read function for a case; 'num_dims' has no use for the trie reader, which takes
    // none.
    enum Reader { trie, rules, node };
    struct Case {
        const char *name;
        Reader reader;
        uint16_t num_dims;
        bytes piece;
    };
    // Put in front of a fault, the valid map gives the reader something to have allocated by the
    // time it refuses, so the block count below tests the release as well.
    const bytes good_map = tlv(25, arr({u16(26, 1), u16(26, 2)}));
    // One complete dimension, enough for num_dims 1, so that the node cases using it with that
    // number fail for their other member alone.
    const bytes info1 = tlv(43, arr({tlv(44, arr({range(0, 9), u8(45, 0), u16(46, 1)}))}));
    // Some faults show only when two members are compared: a map of 2 entries is followed by
    // num_dims 3, and nrules 3 stands against a list of 2 ids. In the batch with num_dims 2 the
    // first rule is complete and the second has one descriptor, so what the first rule holds must
    // be released too.
    const Case cases[] = {
        {"no count", trie, 0, {0x00, 0x00}},
        {"a count past the bytes", trie, 0, arr({u16(12, 1)}, 2)},
        {"a len past the bytes", trie, 0, cat({be(1, 4), be(12, 2), be(100, 2), be(5, 2)})},
        {"a header cut inside a TLV header", trie, 0, cat({be(1, 4), be(12, 2)})},
        {"a nested count past its value", trie, 0, arr({good_map, tlv(27, arr({u8(28, 1)}, 5))})},
        {"a nested len past its value", trie, 0, arr({u16(14, 1), tlv(25, cat({be(1, 4), be(26, 2), be(9, 2)}))})},
        {"a scalar shorter than its width", trie, 0, arr({good_map, tlv(16, be(1, 2))})},
        {"a map shorter than num_dims", trie, 0, arr({good_map, u16(14, 3)})},
        {"more default descriptors counted than sent", trie, 0,
         arr({tlv(17, arr({u16(18, 2), tlv(19, arr({desc(0, 1)}))}))})},
        {"a rule count past the bytes", rules, 1, arr({tlv(31, arr({u32(32, 1), tlv(19, arr({desc(0, 1)}))}))}, 2)},
        {"a rule with fewer descriptors than num_dims", rules, 2,
         arr({tlv(31, arr({u32(32, 1), tlv(19, arr({desc(0, 1), desc(0, 1)}))})),
              tlv(31, arr({u32(32, 2), tlv(19, arr({desc(0, 1)}))}))})},
        {"a rule without descriptors", rules, 1, arr({tlv(31, arr({u32(32, 1)}))})},
        {"a descriptor's range past its value", rules, 1,
         arr({tlv(31, arr({tlv(19, arr({tlv(20, arr({tlv(21, arr({u32(23, 0)}, 2))}))}))}))})},
        {"a node count past the bytes", node, 0, arr({u8(35, 1)}, 9)},
        {"a rule id list shorter than nrules", node, 1,
         arr({u8(35, 1), u16(38, 3), tlv(42, arr({u16(49, 0), u16(49, 1)})), info1})},
        {"an internal list shorter than its count", node, 1,
         arr({u8(36, 1), u16(37, 2), tlv(41, arr({u16(48, 0)})), info1})},
        {"no internal list for its count", node, 0, arr({u8(36, 1), u16(37, 1)})},
        {"dimension information shorter than num_dims", node, 2, arr({u8(35, 1), info1})},
        {"a child list past its value", node, 1, arr({info1, tlv(47, arr({u32(50, 2)}, 3))})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t before = acl_test::acl_blocks();
        dp_test::log_clear();
        int rc = -1;
        if (c.reader == trie) {
            // A non-null mark that is never dereferenced: the null check after the call proves
            // that the reader itself cleared the output. The other two branches do the same.
            hcuts_trie_t *t = reinterpret_cast<hcuts_trie_t *>(1);
            rc = read_trie(c.piece, &t);
            EXPECT_EQ(t, nullptr);
        } else if (c.reader == rules) {
            hcuts_rule_entry_t *r = reinterpret_cast<hcuts_rule_entry_t *>(1);
            uint16_t count = 0;
            rc = read_rules(c.piece, c.num_dims, &r, &count);
            EXPECT_EQ(r, nullptr);
        } else {
            hcuts_node_t *n = reinterpret_cast<hcuts_node_t *>(1);
            rc = read_node(c.piece, c.num_dims, &n);
            EXPECT_EQ(n, nullptr);
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(acl_test::acl_blocks(), before) << "blocks of the refused piece kept";
        // Exactly one message per piece, also when the fault lies several arrays deep.
        EXPECT_EQ(dp_test::log_count("HCUTS_BAD_TLV"), 1);
    }
}

// A piece that the heap cannot hold fails with nothing kept.
TEST_F(Readers, NoMemoryKeepsNothing)
{
    const bytes piece = arr({u16(14, 2), tlv(25, arr({u16(26, 1), u16(26, 2)})),
                             tlv(27, arr({u8(28, 1), u8(28, 1)})), tlv(29, arr({u16(30, 0), u16(30, 1)}))});
    kr_heap_t *heap = kr_acl_heap;
    const uint32_t before = heap->objects;
    // Room for none, the trie record alone, or it and some of its three arrays
    // (4, 2 and 4 bytes): each limit fails at a later step.
    uint32_t refused = 0;
    // In the piece's order the arrays need 4, 6 and then 10 bytes in total. So 0 stops at the
    // record, 1 and 2 at the first array, 5 at the second, 7 at the third, and 12 holds
    // everything.
    for (uint32_t extra : {0u, 1u, 2u, 5u, 7u, 12u}) {
        SCOPED_TRACE(extra);
        const uint32_t saved = heap->max_bytes;
        // The limit is set relative to what the heap holds already, so blocks from the fixture
        // don't shift the step that fails. For 0 a single byte is left, too little for the record.
        heap->max_bytes = heap->bytes + (extra == 0 ? 1 : (uint32_t)sizeof(hcuts_trie_t) + extra);
        hcuts_trie_t *t = nullptr;
        const int rc = read_trie(piece, &t);
        // Restored before any check, so that a failing check cannot leave the heap limited.
        heap->max_bytes = saved;
        EXPECT_EQ(rc, extra < 12 ? 1 : 0);
        if (rc == 0) {
            hcuts_free_trie(t);
            continue;
        }
        refused++;
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(heap->objects, before);
    }
    // Every limit but 12 must have been refused; this guards against a loop that passes without
    // testing a failure.
    EXPECT_EQ(refused, 5u);
}

}  // namespace
