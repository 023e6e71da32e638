// The token-bucket policer on the driven clock: tokens from rates and
// bursts, the verdict on a packet and on a list, the frames it never
// charges (scapy's, tests/fixtures/qos), and a QoS policer's first fill.
#include <gtest/gtest.h>

#include <cstring>

#include "krpacket.h"
#include "krpolicer.h"
#include "qos_env.h"
#include "unit/dp_log_reader.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

using namespace qos_test;
using namespace qos_driver;

// Token conversions are called directly, hand-made buckets are refilled or charged by one call at
// a time, and the last case installs a whole policy and moves the clock. In a bucket, tokens2 is
// the peak side and tokens1 the committed side. The fixture starts each hand-made bucket and stops
// it in TearDown, while the installed policer's bucket is reached through its policy instance. The
// clock is moved only in that last case, so elsewhere the tokens change by the direct calls alone.
const auto *const env = add_environment();

class Policer : public QosTest {
protected:
    // A started bucket holding 'tokens2' peak and 'tokens1' committed tokens.
    kr_police_bucket_t *bucket(uint64_t tokens2, uint64_t tokens1, bool byte_mode = true)
    {
        buckets_.emplace_back(new kr_police_bucket_t{});
        kr_police_bucket_t *b = buckets_.back().get();
        b->flags = byte_mode ? KR_POLICE_BYTE_MODE : 0;
        EXPECT_EQ(kr_police_bucket_start(b, KR_QOS_POLICER_TICK_US, "qos_bucket"), 0);
        // Set after the start, so a case begins from these counts whatever the start leaves in the
        // bucket.
        b->tokens1 = tokens1;
        b->tokens2 = tokens2;
        return b;
    }
    void TearDown() override
    {
        // A started bucket has a tick tied to it, so each is stopped before clear() frees its
        // memory.
        for (auto &b : buckets_) kr_police_bucket_stop(b.get());
        buckets_.clear();
        QosTest::TearDown();
    }
    // Adds bytes and packets of all three verdicts: one counted packet of 500 bytes gives 501, and
    // 0 means that nothing was counted.
    static uint64_t totals(const kr_police_bucket_t *b)
    {
        return b->conform_bytes + b->conform_pkts + b->exceed_bytes + b->exceed_pkts + b->violate_bytes +
               b->violate_pkts;
    }

private:
    // Held by pointer so that a bucket keeps its address when the vector grows; some cases use two
    // at once.
    std::vector<std::unique_ptr<kr_police_bucket_t>> buckets_;
};

TEST_F(Policer, TokensFromRatesAndBursts)
{
    struct Rate {
        const char *name;
        uint32_t speed;
        uint64_t rate;
        uint32_t unit;
        uint64_t tokens;
    };
    // Tokens are per tick, 50 ticks to the second: 10 percent of 1000 Mbps is 12,500,000 bytes/s,
    // so 250,000 a tick. In the last row 500000 * 10000 wraps at 32 bits to 705,032,704, which
    // gives 1,762,581 tokens instead of 12,500,000.
    const Rate rates[] = {
        {"10 percent of 1000 Mbps", 1000, 10, KR_QOS_RATE_PERCENT, 250000},
        {"1,000,000 bit/s", 1000, 1000000, KR_QOS_RATE_BPS, 2500},
        {"1,000 packets/s", 1000, 1000, KR_QOS_RATE_PPS, 20},
        {"a time specification", 1000, 5, KR_QOS_RATE_TIME, 0},
        {"an unknown unit", 1000, 5, 9, 0},
        {"percent of a port of speed 0", 0, 10, KR_QOS_RATE_PERCENT, 0},
        {"the percent base stays 32 bits", 500000, 1, KR_QOS_RATE_PERCENT, ((500000u * 10000u) / 8) / 50},
    };
    for (const Rate &r : rates) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(kr_qos_rate_to_tokens(r.speed, r.rate, r.unit), r.tokens);
    }
    // The unknown unit is also given a rate of 5, so a count of 1 shows that it does not log this
    // line too.
    EXPECT_EQ(dp_test::log_count("Policer being configured with TIME spec - not supported 5"), 1);
    struct Burst {
        const char *name;
        uint64_t burst;
        uint32_t unit;
        uint64_t size;
    };
    // Microseconds become whole ticks of 20,000 us, rounded down but at least one, times the 2500
    // tokens of a tick: 10,000 us still gives 2500, and 50,000 us, two and a half ticks, gives
    // 5000.
    const Burst bursts[] = {
        {"10,000 us is one tick's worth", 10000, KR_QOS_BURST_USEC, 2500},
        {"50,000 us is two", 50000, KR_QOS_BURST_USEC, 5000},
        {"bytes as given", 1234, KR_QOS_BURST_BYTES, 1234},
        {"packets as given", 77, KR_QOS_BURST_PACKETS, 77},
        {"unit 0", 1234, KR_QOS_BURST_NONE, 0},
        {"unit 4 by the percent formula", 10, KR_QOS_BURST_PERCENT, 250000},
    };
    for (const Burst &b : bursts) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(kr_qos_size_to_tokens(1000, b.burst, b.unit, 2500), b.size);
    }
}

TEST_F(Policer, ARefillStopsAtTheBucketsSizeEvenWhereTheSumWraps)
{
    constexpr uint64_t kTop = ~0ull;
    struct Case {
        const char *name;
        uint64_t tokens, fill, max, after;
    };
    // In the fourth row the plain sum wraps to 99, which is below the size, so capping after the
    // addition would all but empty a full bucket. In the last row the tokens already exceed the
    // size, so size minus tokens would wrap as well.
    const Case cases[] = {
        {"room for the fill", 100, 50, 1000, 150},
        {"the fill reaches the size", 950, 50, 1000, 1000},
        {"a full bucket near 2^64", kTop - 10, 100, kTop - 10, kTop - 10},
        {"a sum past 2^64", kTop - 100, 200, kTop - 10, kTop - 10},
        {"a fill of 2^64 - 1 on an empty bucket", 0, kTop, kTop, kTop},
        {"tokens above a size lowered by a speed change", 5000, 10, 1000, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_police_bucket_t *b = bucket(0, 0);
        b->fill1 = b->fill2 = c.fill;
        b->max1 = b->max2 = c.max;
        b->tokens1 = b->tokens2 = c.tokens;
        // One refill by direct call, with no clock involved.
        kr_bucket_to(b);
        EXPECT_EQ(b->tokens1, c.after);
        EXPECT_EQ(b->tokens2, c.after);
    }
}

// Each bucket pays the full cost or drops to 0, whatever the verdict. With peak 100, committed
// 1000 and a length of 500, the peak side is short and decides on violate, yet the committed side
// still falls to 500. Only a bucket holding less than the cost is short, so 500 against 500
// conforms.
TEST_F(Policer, VerdictsChargeBothBucketsPeakFirst)
{
    struct Case {
        const char *name;
        bool byte_mode;
        uint64_t tokens2, tokens1;
        uint32_t length;
        uint32_t verdict;
        uint64_t after2, after1;
    };
    const Case cases[] = {
        {"an equal length conforms and empties", true, 500, 500, 500, KR_POLICE_CONFORM, 0, 0},
        {"peak short: violate", true, 100, 1000, 500, KR_POLICE_VIOLATE, 0, 500},
        {"committed short: exceed", true, 1000, 100, 500, KR_POLICE_EXCEED, 500, 0},
        {"both short: violate", true, 10, 10, 500, KR_POLICE_VIOLATE, 0, 0},
        {"packet mode, empty buckets, any length", false, 0, 0, 60, KR_POLICE_VIOLATE, 0, 0},
        {"packet mode costs one token", false, 2, 1, 9000, KR_POLICE_CONFORM, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_police_bucket_t *b = bucket(c.tokens2, c.tokens1, c.byte_mode);
        kr_packet_ctx_t ctx{};
        ctx.length = c.length;
        EXPECT_EQ(kr_police(&ctx, b), c.verdict);
        EXPECT_EQ(b->tokens2, c.after2);
        EXPECT_EQ(b->tokens1, c.after1);
        const std::pair<uint64_t, uint64_t> counted = c.verdict == KR_POLICE_CONFORM ? std::pair{b->conform_bytes, b->conform_pkts}
                                                      : c.verdict == KR_POLICE_EXCEED    ? std::pair{b->exceed_bytes, b->exceed_pkts}
                                                                                         : std::pair{b->violate_bytes, b->violate_pkts};
        // The byte counter takes the real length in packet mode too: the 9000-byte packet costs
        // one token but counts 9000 bytes.
        EXPECT_EQ(counted, (std::pair<uint64_t, uint64_t>{c.length, 1}));
        EXPECT_EQ(totals(b), (uint64_t)c.length + 1) << "nothing else counted";
    }
}

TEST_F(Policer, AListIsJudgedAsAWhole)
{
    // The peak side holds 4000 against a list of 5000 bytes, so all ten packets violate, though
    // eight of 500 bytes would have fitted one by one.
    kr_police_bucket_t *b = bucket(4000, 100000);
    kr_packet_ctx_t head{};
    head.length = 500;
    head.list_bytes = 5000;
    head.list_pkts = 10;
    EXPECT_EQ(kr_police_list(&head, b), KR_POLICE_VIOLATE);
    EXPECT_EQ(b->violate_bytes, 5000u);
    EXPECT_EQ(b->violate_pkts, 10u);
    EXPECT_EQ(b->tokens2, 0u);
    EXPECT_EQ(b->tokens1, 95000u);
    // Ten packets cost ten tokens: the peak side just covers them, the committed side is one
    // short, hence exceed.
    kr_police_bucket_t *p = bucket(10, 9, false);
    EXPECT_EQ(kr_police_list(&head, p), KR_POLICE_EXCEED) << "packet mode: the list's packet count";
    EXPECT_EQ(p->tokens2, 0u);
    EXPECT_EQ(p->exceed_pkts, 10u);
}

TEST_F(Policer, ControlFramesAreNeverCharged)
{
    struct Case {
        const char *frame;
        bool exempt;
    };
    // Each frame that is charged differs from an exempt one in a single respect: protocol, OUI or
    // destination port. The last has 4785 as its source port, which must not exempt it.
    const Case cases[] = {
        {"aipc", true},           // SNAP 02-A7-C3, protocol 0x0120
        {"beacon", true},         // protocol 0x0132
        {"ctrl_udp", true},       // IPv4 UDP to 4785
        {"other_snap", false},    // protocol 0x0121
        {"zero_oui_snap", false}, // 0x0120 under another OUI
        {"other_udp", false},     // UDP to 4786 (from 4785)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        const bytes frame = pcap_frame(c.frame);
        ASSERT_FALSE(frame.empty());
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        kr_packet_setup_context(ctx, pkt, 50);
        ASSERT_EQ(kr_packet_parse_header(ctx, KR_HDR_L2), 1u);
        // Makes the list a list of one, so that both calls below must charge the same amount.
        ctx->list_bytes = ctx->length;
        ctx->list_pkts = 1;
        kr_police_bucket_t *one = bucket(1000, 1000);
        kr_police_bucket_t *list = bucket(1000, 1000);
        EXPECT_EQ(kr_police(ctx, one), KR_POLICE_CONFORM);
        EXPECT_EQ(kr_police_list(ctx, list), KR_POLICE_CONFORM);
        for (kr_police_bucket_t *b : {one, list}) {
            // An exempt frame conforms without paying and without being counted; the others must
            // be shorter than 1000 bytes to conform here.
            EXPECT_EQ(b->tokens1, c.exempt ? 1000u : 1000u - frame.size());
            EXPECT_EQ(b->tokens2, c.exempt ? 1000u : 1000u - frame.size());
            EXPECT_EQ(totals(b), c.exempt ? 0u : frame.size() + 1);
        }
        // The packet is reached through the context, so it is freed first.
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
    }
}

TEST_F(Policer, AQosPolicerStartsEmptyAndFillsAtTheFirstTick)
{
    make_port(50);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));   // 10 % of 1000 Mbps, bursts of a tick
    ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, 50), 0u);
    kr_qos_dp_pinst_t *p = slot(0, 50, KR_QOS_SLOT_INGRESS);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->policers[0], nullptr);
    kr_police_bucket_t &b = p->policers[0]->bucket;
    EXPECT_EQ(p->policers[0]->node_id, 101u);
    EXPECT_EQ(b.flags, KR_POLICE_BYTE_MODE);
    EXPECT_EQ(b.fill1, 250000u);
    EXPECT_EQ(b.max1, 250000u);
    EXPECT_EQ(b.tokens1, 0u);
    EXPECT_EQ(b.tokens2, 0u);
    // One microsecond short of the tick nothing has been added; the next step completes the tick
    // and brings the whole fill at once.
    ASSERT_TRUE(vmksim_ClockAdvance(KR_QOS_POLICER_TICK_US - 1));
    EXPECT_EQ(b.tokens1, 0u);
    ASSERT_TRUE(vmksim_ClockAdvance(1));
    EXPECT_EQ(b.tokens1, 250000u);
    EXPECT_EQ(b.tokens2, 250000u);
    // Without the cap a second fill would make 500,000.
    ASSERT_TRUE(vmksim_ClockAdvance(KR_QOS_POLICER_TICK_US));
    EXPECT_EQ(b.tokens1, 250000u) << "capped at the bucket's size";
}

}  // namespace
