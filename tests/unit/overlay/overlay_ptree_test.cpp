// The Patricia trie: the worked cases (pre-order, longest matches, the glue
// node and its collapse, deletes above two prefixes, the default prefix,
// masking, glue-only and absent deletes, iteration without a stack, covering
// prefixes /0 to /32), the refused key length and depth guard, and a
// fixed-seed property test against a brute-force prefix list on 4- and
// 16-byte keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "krlisp_ptree.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"

namespace {

// Runs the trie's calls against keys whose nodes can be worked out by hand, then against a list
// searched linearly. Each test takes its tries from the fixture, which keeps one root per
// attribute block and empties both at the end, so that a node still missing from the pool then
// shows up as a lost node. The small helpers turn dotted text into keys and nodes back into text,
// and the tests compare whole pre-order listings rather than single nodes. The data pointers are
// plain integers used as labels: they identify which add a returned node belongs to and are not
// dereferenced here.
class Trie : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.check_clean = true}));
        dp_test::log_clear();
    }
    void TearDown() override
    {
        // The order matters: the clear hands the nodes back, the pool counts are then compared
        // while the pool still exists, and only after that is the attribute block destroyed and
        // freed. All of it comes before dp_stop, which is started with check_clean.
        for (pt_attr *a : made_) {
            pt_clear(a, &roots_[a]);
            EXPECT_EQ(a->pool->avail_objects, a->pool->total_objects) << a->pool->name;
            pt_attr_destroy(a);
            delete a;
        }
        made_.clear();
        dp_test::dp_stop();
    }
    // Only a trie that was created is recorded for TearDown. On a refused key length or a failed
    // create the block is freed here and the caller gets null, so a test has to check the result
    // before it calls root().
    pt_attr *make(const char *name, uint8_t keylen, uint32_t max = 4096)
    {
        pt_attr *a = new pt_attr;
        if (pt_attr_create(a, name, keylen, max, 0) == nullptr) {
            delete a;
            return nullptr;
        }
        made_.push_back(a);
        roots_[a] = nullptr;
        return a;
    }
    // Hands out a reference because pt_add, pt_delete and pt_clear take the root's address and may
    // replace it. A std::map does not move its elements, so a reference held by a test stays valid
    // when a later make() adds another trie.
    pt_node *&root(pt_attr *a) { return roots_[a]; }

    std::vector<pt_attr *> made_;
    std::map<pt_attr *, pt_node *> roots_;
};

// "a.b.c.d/len" as a 4-byte key.
struct P4 {
    uint8_t key[4];
    uint32_t len;
};
P4 p4(const std::string &text)
{
    P4 p{};
    unsigned a = 0, b = 0, c = 0, d = 0, l = 32;
    sscanf(text.c_str(), "%u.%u.%u.%u/%u", &a, &b, &c, &d, &l);
    p.key[0] = (uint8_t)a, p.key[1] = (uint8_t)b, p.key[2] = (uint8_t)c, p.key[3] = (uint8_t)d;
    p.len = l;
    return p;
}
// Reads four key bytes whatever the trie's key length, so it suits the 4-byte tries only.
std::string text(const pt_node *n)
{
    if (n == nullptr) return "none";
    const uint8_t *k = pt_node_key(n);
    return std::to_string(k[0]) + "." + std::to_string(k[1]) + "." + std::to_string(k[2]) + "." + std::to_string(k[3]) +
           "/" + std::to_string(n->bitlen);
}

// Callers pass a number other than 0: null data is refused by pt_add with 1, and in a node it is
// what marks glue.
void *data(uintptr_t n) { return reinterpret_cast<void *>(n); }

// The key is a local copy, which pt_add may mask in place without touching the caller's text.
int add(pt_attr *a, pt_node **root, const std::string &prefix, uintptr_t d = 1)
{
    P4 p = p4(prefix);
    return pt_add(a, root, 4, p.key, p.len, data(d));
}
// The last argument 0 asks for the longest match; 1, used in the property test, asks for the exact
// prefix only.
std::string lpm(pt_node *root, const std::string &addr)
{
    P4 p = p4(addr);
    return text(pt_lookup(root, p.key, p.len, 0));
}
// Lists the nodes that carry data, in the order pt_walk visits them; glue nodes do not appear. The
// callback returns 0 each time, and the walk goes on to the end.
std::vector<std::string> preorder(pt_node *root)
{
    std::vector<std::string> out;
    pt_walk(
        root,
        [](pt_node *n, void *arg) {
            static_cast<std::vector<std::string> *>(arg)->push_back(text(n));
            return 0;
        },
        &out);
    return out;
}
using V = std::vector<std::string>;

TEST_F(Trie, WorkedCases)
{
    pt_attr *a = make("TESTPT4", 4);
    ASSERT_NE(a, nullptr);
    pt_node *&r = root(a);
    for (const char *p : {"10.0.0.0/8", "10.0.0.0/16", "10.128.0.0/9"}) ASSERT_EQ(add(a, &r, p), 0) << p;
    EXPECT_EQ(preorder(r), (V{"10.0.0.0/8", "10.0.0.0/16", "10.128.0.0/9"}));
    struct Case {
        const char *addr, *want;
    } cases[] = {{"10.0.5.1/32", "10.0.0.0/16"}, {"10.200.0.1/32", "10.128.0.0/9"}, {"11.0.0.1/32", "none"}};
    for (const Case &c : cases) EXPECT_EQ(lpm(r, c.addr), c.want) << c.addr;
    // The default prefix sits at the root and catches every miss.
    ASSERT_EQ(add(a, &r, "0.0.0.0/0"), 0);
    EXPECT_EQ(r->bitlen, 0u);
    EXPECT_EQ(lpm(r, "11.0.0.1/32"), "0.0.0.0/0");
    EXPECT_EQ(lpm(r, "10.0.5.1/32"), "10.0.0.0/16");
}

TEST_F(Trie, GlueNodeAndItsCollapse)
{
    pt_attr *a = make("TESTPT4", 4);
    // Both sides are tried, so the survivor is once the glue's child 1 and once its child 0. The
    // two rounds share one trie, hence the clear at the end of the loop body.
    for (const char *gone : {"10.1.0.0/16", "10.2.0.0/16"}) {
        SCOPED_TRACE(gone);
        pt_node *&r = root(a);
        ASSERT_EQ(add(a, &r, "10.1.0.0/16"), 0);
        ASSERT_EQ(add(a, &r, "10.2.0.0/16"), 0);
        EXPECT_EQ(r->data, nullptr) << "glue at the top";
        // 1 is 00000001 and 2 is 00000010, so the second bytes share six bits; with the eight of
        // the first byte that makes 14. The three nodes counted below are this glue and the two
        // leaves.
        EXPECT_EQ(r->bitlen, 14u);
        pt_stats s;
        pt_get_stats(r, &s);
        EXPECT_EQ(s.nodes, 3u);
        EXPECT_EQ(s.data_leaves, 2u);
        // Deleting the glue's prefix changes nothing; an absent one is 4.
        P4 glue = p4("10.0.0.0/14");
        // Returns 0 although no prefix was stored there: the node exists, and it has to stay
        // because both its children hang on it.
        EXPECT_EQ(pt_delete(a, &r, glue.key, glue.len), 0);
        pt_get_stats(r, &s);
        EXPECT_EQ(s.nodes, 3u);
        P4 absent = p4("10.3.0.0/16");
        EXPECT_EQ(pt_delete(a, &r, absent.key, absent.len), 4);
        P4 g = p4(gone);
        EXPECT_EQ(pt_delete(a, &r, g.key, g.len), 0);
        pt_get_stats(r, &s);
        EXPECT_EQ(s.nodes, 1u) << "no glue left";
        EXPECT_NE(r->data, nullptr);
        EXPECT_EQ(preorder(r), (V{strcmp(gone, "10.1.0.0/16") == 0 ? "10.2.0.0/16" : "10.1.0.0/16"}));
        pt_clear(a, &r);
    }
}

TEST_F(Trie, DeleteAboveTwoPrefixesKeepsBoth)
{
    pt_attr *a = make("TESTPT4", 4);
    pt_node *&r = root(a);
    for (const char *p : {"10.0.0.0/8", "10.128.0.0/9", "10.128.0.0/16"}) ASSERT_EQ(add(a, &r, p), 0);
    ASSERT_EQ(r->child[0], nullptr);
    ASSERT_NE(r->child[1], nullptr);
    P4 top = p4("10.0.0.0/8");
    EXPECT_EQ(pt_delete(a, &r, top.key, top.len), 0);
    EXPECT_EQ(preorder(r), (V{"10.128.0.0/9", "10.128.0.0/16"}));
    EXPECT_EQ(lpm(r, "10.128.3.4/32"), "10.128.0.0/16");
    EXPECT_EQ(lpm(r, "10.1.0.0/32"), "none");
}

TEST_F(Trie, ArgumentsAndMasking)
{
    pt_attr *a = make("TESTPT4", 4);
    pt_node *&r = root(a);
    uint8_t key[4] = {10, 1, 2, 3};
    ASSERT_EQ(pt_add(a, &r, 4, key, 16, data(7)), 0);
    EXPECT_EQ(key[2], 0) << "the caller's key is masked";
    EXPECT_EQ(key[3], 0);
    uint8_t *stored = nullptr;
    uint32_t len = 0;
    pt_get_key(r, &stored, &len);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(stored[2] | stored[3], 0);
    struct Case {
        const char *name;
        uint32_t keylen, bitlen;
        bool null_data;
        int want;
    } cases[] = {{"null data", 4, 8, true, 1}, {"bit length 33", 4, 33, false, 3}, {"key length 16", 16, 8, false, 4}};
    // The bit length limit is 8 times the key length, 32 here. The last case has a length that
    // suits a 16-byte key, so it is the mismatch with the trie's own key length that gives 4; the
    // buffer holds 16 bytes for that case.
    for (const Case &c : cases) {
        uint8_t k[16] = {10};
        EXPECT_EQ(pt_add(a, &r, c.keylen, k, c.bitlen, c.null_data ? nullptr : data(1)), c.want) << c.name;
    }
    P4 p = p4("10.1.0.0/16");
    // The refused deletes come first, while the prefix is still stored; the delete that then
    // returns 0 shows that they left it in place. The same call once more finds an empty trie and
    // returns 2, not the 4 of an absent prefix.
    EXPECT_EQ(pt_delete(a, &r, p.key, 33), 3);
    EXPECT_EQ(pt_delete(a, &r, nullptr, 16), 1);
    EXPECT_EQ(pt_delete(a, &r, p.key, 16), 0);
    EXPECT_EQ(pt_delete(a, &r, p.key, 16), 2) << "empty now";
    // Bits count from 1 at the top of the first byte, and the result is the masked byte, not 0 or
    // 1. In 10, binary 00001010, position 5 is the bit of value 8.
    EXPECT_EQ(pt_testbit(p.key, 5), 0x08) << "bit 4 of 10 is set";
    EXPECT_EQ(pt_testbit(p.key, 1), 0);
}

TEST_F(Trie, IterationWithoutStackAndCoveringPrefixes)
{
    pt_attr *a = make("TESTPT4", 4);
    pt_node *&r = root(a);
    V all;
    for (uint32_t len = 0; len <= 32; len++) {
        // Made afresh for every length, because pt_add masks the key it is given: the first add,
        // at length 0, would otherwise leave zeros for all later ones. The label is len + 1 so
        // that the /0 does not get null data.
        P4 p = p4("10.20.30.40/32");
        ASSERT_EQ(pt_add(a, &r, 4, p.key, len, data(len + 1)), 0);
    }
    pt_node *out[33];
    // Starts at a wrong value, so that the check shows the call sets the count rather than adding
    // to it.
    uint32_t count = 99;
    P4 host = p4("10.20.30.40/32");
    pt_lookup_return_leafs(r, host.key, 32, out, &count);
    ASSERT_EQ(count, 33u);
    for (uint32_t i = 0; i < count; i++) EXPECT_EQ(out[i]->bitlen, i) << "shortest first";
    for (const char *p : {"192.168.0.0/16", "10.21.0.0/16"}) ASSERT_EQ(add(a, &r, p), 0);
    const V order = preorder(r);
    ASSERT_EQ(order.size(), 35u);
    // Each call with the key and length it last returned gives the next one.
    uint8_t key[4] = {};
    uint32_t len = 0;
    V stepped;
    for (pt_node *n = pt_get_first_node(r, key, &len, nullptr); n != nullptr; n = pt_get_next_node(r, key, &len, nullptr))
        stepped.push_back(text(n));
    EXPECT_EQ(stepped, order);
    // And with a stack, from the same start.
    memset(key, 0, 4);
    len = 0;
    pt_parent_stack stack;
    stepped.clear();
    for (pt_node *n = pt_get_first_node(r, key, &len, &stack); n != nullptr; n = pt_get_next_node(r, key, &len, &stack))
        stepped.push_back(text(n));
    EXPECT_EQ(stepped, order);
    EXPECT_EQ(pt_get_next_node(r, key, &len, nullptr), nullptr) << "after the last";
}

TEST_F(Trie, KeyOf65BytesAndTheDepthGuardAreRefused)
{
    pt_attr big;
    EXPECT_EQ(pt_attr_create(&big, "TESTPT65", 65, 16, 0), nullptr);
    pt_attr *a = make("TESTPT64", 64, 1024);
    ASSERT_NE(a, nullptr);
    pt_node *&r = root(a);
    uint8_t k65[65] = {};
    pt_node *empty = nullptr;
    // 65 also differs from the 64 this trie was made with, so the answer 2, and not 4, shows that
    // the maximum is tested before the match with the trie.
    EXPECT_EQ(pt_add(a, &empty, 65, k65, 8, data(1)), 2);
    // A chain of the 513 prefixes of one 64-byte key is one node deeper than the guard.
    uint8_t all[64];
    memset(all, 0xA5, sizeof all);
    for (uint32_t len = 0; len <= 512; len++) {
        uint8_t k[64];
        memcpy(k, all, 64);
        ASSERT_EQ(pt_add(a, &r, 64, k, len, data(len + 1)), 0) << len;
    }
    // Leaves only the messages of the walk below to be counted.
    dp_test::log_clear();
    uint32_t visited = 0;
    pt_walk(
        r,
        [](pt_node *, void *arg) {
            ++*static_cast<uint32_t *>(arg);
            return 0;
        },
        &visited);
    EXPECT_EQ(visited, 512u);
    EXPECT_TRUE(dp_test::log_count("PT_INTERNAL_ERR pt_walk_recurse: Possible Patricia Tree corruption") >= 1);
    uint8_t key[64] = {};
    uint32_t len = 0;
    pt_parent_stack stack;
    uint32_t stepped = 0;
    // The bound of 1000 ends the loop even if the iteration went round in circles; the check after
    // it then fails instead of the test hanging.
    for (pt_node *n = pt_get_first_node(r, key, &len, &stack); n != nullptr && stepped < 1000;
         n = pt_get_next_node(r, key, &len, &stack))
        stepped++;
    EXPECT_LE(stepped, 513u);
    pt_node *covering[513];
    uint32_t count = 0;
    // The length is passed as a uint8_t, so 255 is the largest that can be asked for. The prefixes
    // of length 0 to 255 cover it, which makes 256 of the 513.
    pt_lookup_return_leafs(r, all, 255, covering, &count);
    EXPECT_EQ(count, 256u);
    // Emptied by deletes (iterative), not by the guarded clear.
    for (uint32_t l = 0; l <= 512; l++) ASSERT_EQ(pt_delete(a, &r, all, l), 0) << l;
    EXPECT_EQ(r, nullptr);
}

// ---- Against a brute-force list ----------------------------------------------------------------

struct Ref {
    // Kept masked to len, so that two equal prefixes have equal vectors and can be found with ==.
    std::vector<uint8_t> key;
    uint32_t len;
    uintptr_t data;
};

// Compares the first bits of two keys as memcmp would: whole bytes first, then the top bits of the
// next one. For 13 bits that is one byte and the mask 0xFF00 >> 5, cut to 0xF8, which keeps five
// bits. The early return at a multiple of 8 is needed as well as quick: at the full key length
// a[whole] would lie past the end.
int bits_cmp(const uint8_t *a, const uint8_t *b, uint32_t bits)
{
    const uint32_t whole = bits / 8;
    const int c = memcmp(a, b, whole);
    if (c != 0 || bits % 8 == 0) return c;
    const uint8_t m = (uint8_t)(0xFF00u >> (bits % 8));
    return (int)(a[whole] & m) - (int)(b[whole] & m);
}
bool bits_equal(const uint8_t *a, const uint8_t *b, uint32_t bits) { return bits_cmp(a, b, bits) == 0; }
bool ref_before(const Ref &x, const Ref &y)
{
    const int c = bits_cmp(x.key.data(), y.key.data(), std::min(x.len, y.len));
    return c != 0 ? c < 0 : x.len < y.len;
}

bool glue_branches(const pt_node *n);

// Applies each step to the trie and to the list and compares them after every step. It returns
// void because the ASSERT macros leave the function with a plain return; the caller carries on
// after such a failure.
void property_run(pt_attr *a, pt_node *&r, uint32_t keylen, uint32_t seed, uint32_t steps)
{
    std::mt19937 rng(seed);
    const uint32_t full = 8 * keylen;
    // A few base keys, a few flipped bits and a few lengths, so that prefixes
    // overlap, split and collapse often while the list stays small.
    std::vector<std::vector<uint8_t>> bases(8, std::vector<uint8_t>(keylen));
    for (auto &b : bases)
        for (uint8_t &x : b) x = (uint8_t)rng();
    const uint32_t lengths[] = {0, 3, 8, 13, 16, 21, 24, full - 1, full};
    std::vector<Ref> ref;
    auto random_prefix = [&](std::vector<uint8_t> &k, uint32_t &len) {
        k = bases[rng() % bases.size()];
        const uint32_t flip = rng() % 6;
        // Values 0 to 3 flip one bit; 4 and 5 keep the base key. With 4-byte keys the bytes hit
        // are 0, 1, 1 and 2, with 16-byte keys 0, 7, 1 and 8; odd values flip 0x20, even ones
        // 0x10.
        if (flip < 4) k[flip / 2 + (flip % 2) * (keylen - 1) / 2] ^= (uint8_t)(0x10u << (flip % 2));
        len = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
        pt_maskkey(keylen, k.data(), len);
    };
    for (uint32_t step = 0; step < steps; step++) {
        std::vector<uint8_t> k;
        uint32_t len;
        random_prefix(k, len);
        if (rng() % 10 < 3 && !ref.empty()) {
            // Deletes mostly hit what is there.
            const Ref &x = ref[rng() % ref.size()];
            k = x.key;
            len = x.len;
        }
        auto it = std::find_if(ref.begin(), ref.end(), [&](const Ref &x) { return x.len == len && x.key == k; });
        const uint32_t op = rng() % 10;
        if (op < 5) {
            // Different for every step and never 0, so comparing labels tells which add a node
            // holds, including an add that replaced the data of a prefix already present.
            const uintptr_t d = step + 1;
            std::vector<uint8_t> kk = k;
            ASSERT_EQ(pt_add(a, &r, keylen, kk.data(), len, data(d)), 0) << step;
            if (it != ref.end()) it->data = d;
            else ref.push_back({k, len, d});
        } else if (op < 8) {
            const int rc = pt_delete(a, &r, k.data(), len);
            if (it != ref.end()) {
                ASSERT_EQ(rc, 0) << step;
                ref.erase(it);
            } else {
                // A miss may answer in three ways: 4 for an absent prefix, 2 for an empty trie,
                // and 0 when the prefix happens to be that of a glue node, which must then still
                // be found afterwards.
                ASSERT_TRUE(rc == 4 || rc == 2 || (rc == 0 && pt_find_pt_node(r, k.data(), len) != nullptr)) << step;
            }
        }
        // Queries on a random key of full length and on the prefix itself.
        std::vector<uint8_t> q = bases[rng() % bases.size()];
        for (uint32_t ql : {full, len}) {
            const std::vector<uint8_t> &qk = ql == full ? q : k;
            const Ref *best = nullptr;
            std::vector<const Ref *> covering;
            for (const Ref &x : ref)
                if (x.len <= ql && bits_equal(x.key.data(), qk.data(), x.len)) {
                    covering.push_back(&x);
                    if (best == nullptr || x.len > best->len) best = &x;
                }
            pt_node *got = pt_lookup(r, qk.data(), ql, 0);
            ASSERT_EQ(got != nullptr ? reinterpret_cast<uintptr_t>(got->data) : 0, best != nullptr ? best->data : 0)
                << "longest match, step " << step;
            if (ql <= 255) {
                // At most one prefix of each length from 0 to ql can cover the key, so ql + 1
                // slots are enough.
                std::vector<pt_node *> out(ql + 1);
                uint32_t n = 0;
                pt_lookup_return_leafs(r, qk.data(), (uint8_t)ql, out.data(), &n);
                ASSERT_EQ(n, covering.size()) << "covering, step " << step;
                std::sort(covering.begin(), covering.end(), [](const Ref *x, const Ref *y) { return x->len < y->len; });
                for (uint32_t i = 0; i < n; i++) ASSERT_EQ(reinterpret_cast<uintptr_t>(out[i]->data), covering[i]->data);
            }
            const bool present = std::any_of(ref.begin(), ref.end(), [&](const Ref &x) {
                return x.len == ql && bits_equal(x.key.data(), qk.data(), ql);
            });
            ASSERT_EQ(pt_lookup(r, qk.data(), ql, 1) != nullptr, present) << "exact, step " << step;
            // The first more-specific prefix in pre-order.
            const Ref *first = nullptr;
            // The prefix asked for counts as its own first answer when it is stored, since the
            // length test is >=.
            for (const Ref &x : ref)
                if (x.len >= ql && bits_equal(x.key.data(), qk.data(), ql) && (first == nullptr || ref_before(x, *first)))
                    first = &x;
            pt_node *ms = pt_lookup_more_specific(r, qk.data(), ql);
            ASSERT_EQ(ms != nullptr ? reinterpret_cast<uintptr_t>(ms->data) : 0, first != nullptr ? first->data : 0)
                << "more specific, step " << step;
        }
        // The walk is the sorted list; every few steps also both iterations.
        std::vector<Ref> sorted = ref;
        std::sort(sorted.begin(), sorted.end(), ref_before);
        std::vector<uintptr_t> want, walked;
        for (const Ref &x : sorted) want.push_back(x.data);
        pt_walk(
            r,
            [](pt_node *n, void *arg) {
                static_cast<std::vector<uintptr_t> *>(arg)->push_back(reinterpret_cast<uintptr_t>(n->data));
                return 0;
            },
            &walked);
        ASSERT_EQ(walked, want) << "pre-order, step " << step;
        if (step % 64 == 0) {
            ASSERT_TRUE(glue_branches(r)) << "glue nodes branch, step " << step;
            for (bool with_stack : {false, true}) {
                std::vector<uint8_t> key(keylen, 0);
                uint32_t l = 0;
                pt_parent_stack stack;
                std::vector<uintptr_t> it_order;
                pt_parent_stack *s = with_stack ? &stack : nullptr;
                // Lets at most one entry more than the list holds be collected, so an iteration
                // that loops ends in a mismatch below.
                for (pt_node *n = pt_get_first_node(r, key.data(), &l, s); n != nullptr && it_order.size() <= ref.size();
                     n = pt_get_next_node(r, key.data(), &l, s))
                    it_order.push_back(reinterpret_cast<uintptr_t>(n->data));
                ASSERT_EQ(it_order, want) << (with_stack ? "stack" : "no stack") << ", step " << step;
            }
        }
    }
}

// Checks the shape that the deletes must keep: a node without data has both children, and each
// child is longer than its parent. The length test comes before the recursion, so the depth is
// bounded by the key's bit count. A null root is a valid, empty trie.
bool glue_branches(const pt_node *n)
{
    if (n == nullptr) return true;
    if (n->data == nullptr && (n->child[0] == nullptr || n->child[1] == nullptr)) return false;
    for (const pt_node *c : n->child)
        if (c != nullptr && c->bitlen <= n->bitlen) return false;
    return glue_branches(n->child[0]) && glue_branches(n->child[1]);
}

TEST_F(Trie, RandomOperationsAgreeWithABruteForceList)
{
    struct Case {
        const char *name;
        uint8_t keylen;
        uint32_t seed, steps;
    } cases[] = {{"TESTPT4", 4, 20240601, 50000}, {"TESTPT16", 16, 4242, 50000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pt_attr *a = make(c.name, c.keylen, 100000);
        ASSERT_NE(a, nullptr);
        property_run(a, root(a), c.keylen, c.seed, c.steps);
        // A filtered delete of every other prefix, then what is left.
        pt_walk_with_delete(
            a, &root(a), [](pt_node *n, void *) { return (int)(reinterpret_cast<uintptr_t>(n->data) & 1); }, nullptr,
            0);
        pt_stats s;
        pt_get_stats(root(a), &s);
        uint32_t odd = 0;
        pt_walk(
            root(a),
            [](pt_node *n, void *arg) {
                *static_cast<uint32_t *>(arg) += (uint32_t)(reinterpret_cast<uintptr_t>(n->data) & 1);
                return 0;
            },
            &odd);
        EXPECT_EQ(odd, 0u);
        EXPECT_TRUE(glue_branches(root(a))) << "every glue node has two children";
        // The node count includes glue, so every node taken from the pool must still be reachable
        // from the root after the filtered delete.
        EXPECT_EQ(a->pool->total_objects - a->pool->avail_objects, s.nodes) << "no node lost";
    }
}

}  // namespace
