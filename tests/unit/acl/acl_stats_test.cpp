// ACL statistics: the per-rule counters collected by operation 225 into a
// held response and handed over by 226, compared with hand-written bytes;
// the reset of what a collect reports, the merge of a split rule, the size
// limit, the clear, and the requests and buffers the operations refuse.
#include <cstring>

#include "acl_env.h"
#include "kr_bytes.h"
#include "kracl_ses.h"
#include "kracl_stats.h"

namespace {

using acl_test::bytes;
using sup_acl::Trie;

constexpr uint32_t kRoot = 77;

bytes words(std::initializer_list<uint32_t> ws)
{
    bytes b;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; i++) b.push_back((uint8_t)(w >> (8 * i)));
    return b;
}

// Four rules in one leaf: rule ids 11, 12 (split in two halves) and 13, so
// three counters before the split. 'orig' overrides that count.
Trie split_rules(uint16_t orig = 3)
{
    Trie t{};
    t.kind = sup_acl::KeyKind::ipv4;
    t.dim_map = {0};
    t.rules = {{11, 1, 0, 0, {{0, 9}}}, {12, 2, 0, 1, {{10, 19}}}, {12, 2, 0, 0, {{20, 29}}}, {13, 1, 0, 0, {{30, 39}}}};
    t.orig_numrules = orig;
    t.nodes = {{1, 0, true, {}, {0, 1, 2, 3}, {{{0, 0xFFFFFFFF}, 0, 1}}, {}}};
    t.root = 1;
    return t;
}

// The request of operation 225 behind its fixed word.
bytes request(uint8_t type, std::initializer_list<uint32_t> ids)
{
    bytes b = words({(uint32_t)ids.size()});
    b.push_back(type);
    for (uint32_t id : ids) {
        const bytes w = words({id});
        b.insert(b.end(), w.begin(), w.end());
    }
    return b;
}

uint32_t send(const bytes &req, uint32_t *size = nullptr, uint32_t len = ~0u)
{
    bytes b = words({0xEEEEEEEE});
    b.insert(b.end(), req.begin(), req.end());
    uint32_t count = len != ~0u ? len : (uint32_t)req.size();
    const uint32_t rc = acl_test::op(KR_OP_ACL_SEND_STATS_REQ, 0, b.data(), &count);
    if (size != nullptr) *size = kr_get_le32(b.data());
    return rc;
}

uint32_t fetch(uint32_t len, bytes *out)
{
    out->assign(len, 0xEE);
    uint32_t count = len;
    return acl_test::op(KR_OP_ACL_GET_STATS, 0, out->data(), &count);
}

// A collect of 'req' fetched whole: its bytes, or empty with a failure.
bytes collect(const bytes &req)
{
    uint32_t size = 0;
    if (send(req, &size) != 0) return {};
    bytes out;
    EXPECT_EQ(fetch(size, &out), 0u);
    return out;
}

class Stats : public acl_test::Engine {
protected:
    void SetUp() override
    {
        acl_test::Engine::SetUp();
        ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, split_rules(), 1, {}, kRoot), 0u);
        ent = stats_table[kr_acl_slot(5)->stat_id];
        ASSERT_NE(ent, nullptr);
        ASSERT_EQ(ent->count, 4u);
    }
    void hit(std::initializer_list<uint32_t> counts)
    {
        uint32_t r = 0;
        for (uint32_t c : counts) ent->rules[r++] = c;
    }
    kr_acl_stats_ent_t *ent = nullptr;
};

TEST_F(Stats, ACollectReportsEachRuleOnceAndResetsIt)
{
    hit({5, 2, 3, 7});
    ent->deny = 9;
    ent->permit = 8;
    ent->no_match = 6;
    uint32_t size = 0;
    ASSERT_EQ(send(request(1, {kRoot}), &size), 0u);
    EXPECT_EQ(size, 32u + 12 * 3);
    bytes out;
    ASSERT_EQ(fetch(size, &out), 0u);
    EXPECT_EQ(out, words({1, 68, kRoot, 1, 60, kRoot, 3, 48, 11, 0, 5, 12, 0, 2 + 3, 13, 0, 7}));
    for (uint32_t r = 0; r < 4; r++) EXPECT_EQ(ent->rules[r], 0u) << "rule " << r;
    EXPECT_EQ(ent->deny, 9u) << "the totals are not reported and not reset";
    EXPECT_EQ(ent->permit, 8u);
    EXPECT_EQ(ent->no_match, 6u);

    // The next collect sees only what was hit since.
    hit({0, 0, 0, 4});
    EXPECT_EQ(collect(request(1, {kRoot})), words({1, 68, kRoot, 1, 60, kRoot, 3, 48, 11, 0, 0, 12, 0, 0, 13, 0, 4}));
}

TEST_F(Stats, UnmappedIdsAreSkippedWithTheirRoomLeftZero)
{
    EXPECT_EQ(collect(request(1, {500, 501})), words({0, 16, 0, 0}));
    EXPECT_EQ(collect(request(1, {})), words({0, 8}));
    hit({1, 0, 0, 0});
    EXPECT_EQ(collect(request(1, {500, kRoot})),
              words({1, 76, kRoot, 1, 60, kRoot, 3, 48, 11, 0, 1, 12, 0, 0, 13, 0, 0, 0, 0}));
}

TEST_F(Stats, ListsWithoutEntryOrClassifierFailTheCollect)
{
    // Replaced without statistics: the root node id still maps it.
    ASSERT_EQ(acl_test::open_session(1), 0u);
    ASSERT_EQ(acl_test::replace_acl(0, acl_test::policy_record(5, KR_ACL_KIND_IPV4, 4, kRoot, 0, 0)), 0u);
    ASSERT_EQ(acl_test::send_pieces(0, 5, sup_acl::pieces(split_rules())), 0u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    ASSERT_EQ(stats_table[kr_acl_slot(5)->stat_id], nullptr);
    EXPECT_EQ(send(request(1, {kRoot})), 1u);
    bytes out;
    EXPECT_EQ(fetch(68, &out), 0u) << "a collect that failed in its fill pass holds its response";
    EXPECT_EQ(fetch(68, &out), 1u);

    // Mapped to a list without classifier, or to no list at all.
    ASSERT_EQ(acl_test::open_session(1), 0u);
    ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(6, KR_ACL_KIND_IPV4, 4, 66)), 0u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    EXPECT_EQ(send(request(1, {66})), 1u);
    const g2l_id_map_ent nowhere{9, 0};
    ASSERT_EQ(kr_int32hash_tbl_add(g2l_id_map, 99, &nowhere), 0);
    EXPECT_EQ(send(request(1, {99})), 1u);
}

TEST_F(Stats, TheResponseIsHeldUntilABufferTakesIt)
{
    bytes out;
    EXPECT_EQ(fetch(100, &out), 1u) << "none held";
    uint32_t size = 0;
    ASSERT_EQ(send(request(1, {kRoot}), &size), 0u);
    EXPECT_EQ(fetch(size - 1, &out), 1u) << "a buffer too short";
    EXPECT_EQ(out, bytes(size - 1, 0xEE)) << "nothing copied";
    EXPECT_EQ(fetch(size + 8, &out), 0u) << "still held";
    EXPECT_EQ(kr_get_le32(&out[4]), size);
    EXPECT_EQ(fetch(size, &out), 1u) << "handed over once";

    // A new collect replaces a response nobody took; the stop frees one left.
    const uint32_t blocks = acl_test::acl_blocks();
    ASSERT_EQ(send(request(1, {kRoot})), 0u);
    ASSERT_EQ(send(request(1, {kRoot})), 0u);
    EXPECT_EQ(acl_test::acl_blocks(), blocks + 1);
}

TEST_F(Stats, TheSizeLimitAndRequestsShorterThanTheirIds)
{
    // A list announcing more rules than it has: its room is reserved, its
    // counters beyond the rules stay zero, and the entry is never read past.
    for (const auto &[orig, status] : {std::pair<uint16_t, uint32_t>{8514, 0}, {8515, 1}}) {
        SCOPED_TRACE(orig);
        ASSERT_EQ(acl_test::download(6, KR_ACL_KIND_IPV4, split_rules(orig), 1, {}, 66), 0u);
        stats_table[kr_acl_slot(6)->stat_id]->rules[3] = 2;
        uint32_t size = 0;
        EXPECT_EQ(send(request(1, {66}), &size), status);
        if (status == 0) {
            EXPECT_EQ(size, 102200u);
            bytes out;
            ASSERT_EQ(fetch(size, &out), 0u);
            EXPECT_EQ(bytes(out.begin(), out.begin() + 68), words({1, 102200, 66, 1, 102192, 66, 8514, 102180, 11, 0, 0,
                                                                  12, 0, 0, 13, 0, 2}));
            EXPECT_EQ(bytes(out.begin() + 68, out.end()), bytes(102200 - 68, 0));
        }
        ASSERT_EQ(kr_clear_acl(6), 0u);
    }
    // A policy announcing fewer rules than the classifier has: two counters.
    ASSERT_EQ(acl_test::open_session(1), 0u);
    ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(7, KR_ACL_KIND_IPV4, 2, 88)), 0u);
    ASSERT_EQ(acl_test::send_pieces(0, 7, sup_acl::pieces(split_rules())), 0u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    const uint32_t sid = kr_acl_slot(7)->stat_id;
    kr_acl_stats_ent_t *small = stats_table[sid];
    ASSERT_EQ(small->count, 2u);
    small->rules[0] = 4;
    small->rules[1] = 1;
    EXPECT_EQ(kr_acl_update_stats(sid, small, 3, KR_ACL_ACTION_PERMIT), 0u);
    EXPECT_EQ(small->permit, 1u);
    EXPECT_EQ(collect(request(1, {88})), words({1, 68, 88, 1, 60, 88, 3, 48, 11, 0, 4, 12, 0, 1, 13, 0, 0}));

    // Five bytes and four per id, whatever the length says.
    EXPECT_EQ(send(request(1, {kRoot, kRoot}), nullptr, 9), 1u);
    EXPECT_EQ(send(bytes{1, 0, 0}), 1u);
    EXPECT_EQ(send(request(3, {kRoot})), 1u) << "an unknown type";
    uint32_t none = 0;
    EXPECT_EQ(acl_test::op(KR_OP_ACL_SEND_STATS_REQ, 0, nullptr, &none), 1u);
}

TEST_F(Stats, AClearResetsTheRuleCountersOfMappedLists)
{
    hit({5, 2, 3, 7});
    ent->permit = 8;
    uint32_t size = 0xABCD;
    EXPECT_EQ(send(request(2, {500, kRoot}), &size), 0u) << "the unmapped id is skipped";
    EXPECT_EQ(size, 0xEEEEEEEEu) << "a clear writes no size";
    for (uint32_t r = 0; r < 4; r++) EXPECT_EQ(ent->rules[r], 0u);
    EXPECT_EQ(ent->permit, 8u);
    bytes out;
    EXPECT_EQ(fetch(8, &out), 1u) << "a clear holds no response";

    const g2l_id_map_ent nowhere{9, 0};
    ASSERT_EQ(kr_int32hash_tbl_add(g2l_id_map, 99, &nowhere), 0);
    hit({1, 1, 1, 1});
    EXPECT_EQ(send(request(2, {99, kRoot})), 1u) << "mapped to an empty slot";
    EXPECT_EQ(ent->rules[0], 1u) << "the clear stopped there";
    EXPECT_EQ(kr_acl_clear_acl_stats(3072), 2u);
    EXPECT_EQ(kr_acl_clear_acl_stats(3000), KR_ACL_EINVAL);
}

}  // namespace
