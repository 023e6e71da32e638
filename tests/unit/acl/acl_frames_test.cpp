// The port-ACL stages on the real frame path: lists downloaded through the
// operations judge the fixtures' frames as the scheduler groups them; the
// verdict, the hits recorded per header group and the counters added once
// per packet list (read back with operations 225 and 226).
#include <gtest/gtest.h>

#include "acl_frames_env.h"
#include "kracl_pinst.h"
#include "krsched.h"
#include "krsched_cache.h"

using namespace acl_frames;

namespace {

const uint8_t kUnknown[6] = {0x02, 0, 0, 0, 0, 0x77};

class Stages : public Env {};

// One case: the lists on the ports, a list of frames from A, and what comes
// out: the ports it reached and every list's totals and rule counters.
struct Installed {
    uint32_t id;
    uint8_t kind;
    std::vector<R> rules;    // IPv4 rules; a MAC list has its one rule in rules[0]
    uint32_t port;
    uint8_t dir;
};
struct Expect {
    uint32_t id;
    Totals totals;
    std::map<uint32_t, uint32_t> rules;
};
struct Case {
    const char *name;
    std::vector<Installed> lists;
    const char *frame;
    int32_t dport;
    const uint8_t *dmac;
    uint32_t n;
    std::vector<uint32_t> reached;
    std::vector<Expect> expect;
};

sup_acl::Trie trie_of(const Installed &l)
{
    return l.kind == KR_ACL_KIND_MAC ? mac_list(l.rules[0].action) : ipv4_list(l.rules);
}

TEST_F(Stages, ListsJudgeFramesAndCountOncePerList)
{
    const R permit{1}, deny80{2, 6, 80};
    const std::vector<Case> cases = {
        {"a port without instances forwards", {}, "ipv4_tcp", -1, nullptr, 1, {kB}, {}},
        {"an IPv4 frame is judged by the IPv4 list alone",
         {{1, KR_ACL_KIND_MAC, {{2}}, kA, 1}, {2, KR_ACL_KIND_IPV4, {permit}, kA, 1}},
         "ipv4_tcp", -1, nullptr, 1, {kB},
         {{1, {0, 0, 0}, {}}, {2, {1, 0, 0}, {{1, 1}}}}},
        {"a permit then a deny drops, both counted",
         {{1, KR_ACL_KIND_IPV4, {permit}, kA, 1}, {2, KR_ACL_KIND_IPV4, {deny80, permit}, kA, 1}},
         "ipv4_tcp", 80, nullptr, 1, {},
         {{1, {1, 0, 0}, {{1, 1}}}, {2, {0, 1, 0}, {{1, 1}}}}},
        {"no match drops and counts a no-match alone",
         {{1, KR_ACL_KIND_IPV4, {deny80}, kA, 1}},
         "ipv4_tcp", 8080, nullptr, 1, {},
         {{1, {0, 0, 1}, {}}}},
        {"ten permitted frames count ten once",
         {{1, KR_ACL_KIND_IPV4, {deny80, permit}, kA, 1}},
         "ipv4_tcp", 8080, nullptr, 10, std::vector<uint32_t>(10, kB),
         {{1, {10, 0, 0}, {{2, 10}}}}},
        {"a flooded copy counts at egress on each port, once at ingress",
         {{1, KR_ACL_KIND_IPV4, {permit}, kA, 1}, {2, KR_ACL_KIND_IPV4, {permit}, kB, 2},
          {3, KR_ACL_KIND_IPV4, {permit}, kC, 2}},
         "ipv4_tcp", -1, kUnknown, 1, {kB, kC},
         {{1, {1, 0, 0}, {{1, 1}}}, {2, {1, 0, 0}, {{1, 1}}}, {3, {1, 0, 0}, {{1, 1}}}}},
        {"an egress deny on the known destination port",
         {{1, KR_ACL_KIND_IPV4, {deny80, permit}, kB, 2}},
         "ipv4_tcp", 80, nullptr, 1, {},
         {{1, {0, 1, 0}, {{1, 1}}}}},
        {"the egress list passes the rest",
         {{1, KR_ACL_KIND_IPV4, {deny80, permit}, kB, 2}},
         "ipv4_udp", -1, nullptr, 1, {kB},
         {{1, {1, 0, 0}, {{2, 1}}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        remove_all();
        mirror_test::sent().clear();
        for (const Installed &l : c.lists) ASSERT_NO_FATAL_FAILURE(install(l.id, l.kind, trie_of(l), {l.port}, l.dir));
        // The last list's decisions live on for a moment in the persistent context.
        kr_cache_cleanup();
        send_list(kA, frame(c.frame, -1, c.dport, c.dmac), c.n);
        std::vector<uint32_t> got = delivered();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.reached);
        for (const Expect &e : c.expect) {
            EXPECT_EQ(totals(e.id), e.totals) << "list " << e.id;
            EXPECT_EQ(rule_counts(e.id), e.rules) << "list " << e.id;
        }
    }
}

// The hits of one header group: recorded per judging list, none without
// statistics or logging, never more than four.
TEST_F(Stages, HitsAreRecordedOnlyWhereTheListStageHasWork)
{
    const R permit{1}, logged{1, -1, -1, 1};
    struct HitCase {
        const char *name;
        std::vector<std::pair<uint8_t, R>> lists;   // (statistics, rule) per list on A's ingress
        uint8_t logging_off;
        uint32_t verdict, hits;
        bool list_stage;
    };
    const std::vector<HitCase> cases = {
        {"no statistics, logging off", {{0, logged}}, 1, 0, 0, false},
        {"no statistics, no log rule", {{0, permit}}, 0, 0, 0, false},
        {"a log rule with logging on", {{0, logged}}, 0, 0, 1, true},
        {"statistics", {{1, permit}}, 1, 0, 1, true},
        {"five judging lists record four", {{1, permit}, {1, permit}, {1, permit}, {1, permit}, {1, permit}}, 0, 0, 4, true},
        {"five lists, the fifth denying", {{1, permit}, {1, permit}, {1, permit}, {1, permit}, {1, R{2}}}, 0, 1, 4, true},
    };
    for (const HitCase &c : cases) {
        SCOPED_TRACE(c.name);
        remove_all();
        config(c.logging_off, 5000, 5000);
        uint32_t id = 1;
        for (const auto &[stats, rule] : c.lists) ASSERT_NO_FATAL_FAILURE(install(id++, KR_ACL_KIND_IPV4, ipv4_list({rule}), {kA}, 1, stats));
        kr_packet_ctx_t *ctx = ctx_of(frame("ipv4_tcp"), kA);
        const uint32_t before = ctx->list_stage_mask;
        EXPECT_EQ(kr_port_ingress_acl(ctx), c.verdict);
        EXPECT_EQ(ctx->acl_count, c.hits);
        EXPECT_EQ((ctx->list_stage_mask & KR_ACL_INGRESS_STAGE_BIT) != 0, c.list_stage) << std::hex << before;
        frame_test::drop_ctx(ctx);
    }
}

// Three lists at ingress and two at egress on the same frame: the fifth
// hit finds no record and the verdict is the lists'.
TEST_F(Stages, IngressAndEgressShareFourHitRecords)
{
    const R permit{1}, deny80{2, 6, 80};
    for (uint32_t id = 1; id <= 3; id++) ASSERT_NO_FATAL_FAILURE(install(id, KR_ACL_KIND_IPV4, ipv4_list({permit}), {kA}, 1));
    ASSERT_NO_FATAL_FAILURE(install(4, KR_ACL_KIND_IPV4, ipv4_list({permit}), {kB}, 2));
    ASSERT_NO_FATAL_FAILURE(install(5, KR_ACL_KIND_IPV4, ipv4_list({deny80, permit}), {kB}, 2));
    for (int32_t dport : {80, 8080}) {
        SCOPED_TRACE(dport);
        kr_packet_ctx_t *ctx = ctx_of(frame("ipv4_tcp", -1, dport), kA);
        EXPECT_EQ(kr_port_ingress_acl(ctx), 0u);
        EXPECT_EQ(kr_port_egress_acl(ctx), dport == 80 ? 1u : 0u);
        EXPECT_EQ(ctx->acl_count, 4u);
        EXPECT_EQ(kr_acl_get_hit(ctx, 3).acl_id, 4u) << "the fourth record is the first egress list's";
        kr_port_ingress_acl_list(ctx);
        kr_port_egress_acl_list(ctx);
        frame_test::drop_ctx(ctx);
    }
    EXPECT_EQ(totals(4), (Totals{2, 0, 0}));
    EXPECT_EQ(totals(5), (Totals{0, 0, 0})) << "its hits had no record";
}

// A list replaced between the lookup and the list stage: the hit names the
// old generation, so nothing is counted or logged.
TEST_F(Stages, AReplacedListCountsAndLogsNothing)
{
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({{1, -1, -1, 1}}), {kA}, 1));
    kr_packet_ctx_t *ctx = ctx_of(frame("ipv4_tcp"), kA, kB, 10);
    ASSERT_EQ(kr_port_ingress_acl(ctx), 0u);
    ASSERT_EQ(ctx->acl_count, 1u);
    uint32_t ses = 0;
    ASSERT_EQ(acl_test::open_session(0, &ses), 0u);
    const sup_acl::Trie t = ipv4_list({{1, -1, -1, 1}});
    ASSERT_EQ(acl_test::replace_acl(ses, acl_test::policy_record(1, KR_ACL_KIND_IPV4, (uint32_t)t.rules.size(), 101)), 0u);
    ASSERT_EQ(acl_test::send_pieces(ses, 1, sup_acl::pieces(t)), 0u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_VERIFY, ses), 0u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, ses), 0u);
    kr_port_ingress_acl_list(ctx);
    frame_test::drop_ctx(ctx);
    EXPECT_EQ(totals(1), (Totals{0, 0, 0}));
    EXPECT_EQ(new_flows(10).flows.size(), 0u);
}

// The rule counter of a hit is added only below the entry's counter count,
// whatever match id the record carries.
TEST_F(Stages, ARuleCounterBeyondTheEntryIsNotWritten)
{
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({{1}}), {kA}, 1));
    kr_packet_ctx_t *ctx = ctx_of(frame("ipv4_tcp"), kA, kB, 3);
    ASSERT_EQ(kr_port_ingress_acl(ctx), 0u);
    kr_acl_hit_t h = kr_acl_get_hit(ctx, 0);
    h.match_id = 1000;
    kr_acl_put_hit(ctx, 0, h);
    kr_port_ingress_acl_list(ctx);
    frame_test::drop_ctx(ctx);
    EXPECT_EQ(totals(1), (Totals{3, 0, 0}));
    EXPECT_EQ(rule_counts(1), (std::map<uint32_t, uint32_t>{}));
}

}  // namespace
