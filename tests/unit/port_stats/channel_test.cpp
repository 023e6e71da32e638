// The port-channel counter model through message 9004, on a channel made in
// the data path: its totals are its base plus its members, the members'
// rates only, and survive clears of the channel and of its members.
#include <gtest/gtest.h>

#include "kr_bytes.h"
#include "krportagent.h"
#include "ps_env.h"
#include "sup_msgs.h"

using namespace ps_test;

namespace {

// The thirteen counters a channel's totals carry, by statistics TLV.
struct carried_field {
    uint16_t tlv;
    uint32_t counter;
};
constexpr carried_field kCarried[] = {
    {5, RX_PKTS},  {21, RX_UCAST}, {15, RX_BCAST}, {14, RX_MCAST}, {6, RX_BYTES},  {7, RX_DROPS},  {8, TX_PKTS},
    {20, TX_UCAST}, {13, TX_BCAST}, {12, TX_MCAST}, {9, TX_BYTES}, {10, TX_DROPS}, {11, TX_FLOOD},
};
struct rate_field {
    uint16_t tlv;
    uint32_t counter;
};
constexpr rate_field kRates[] = {{16, RX_BYTE_RATE}, {17, RX_PKT_RATE}, {18, TX_BYTE_RATE}, {19, TX_PKT_RATE}};

constexpr uint32_t kChannel = 7;

class ChannelStats : public Stats {
protected:
    void SetUp() override
    {
        Stats::SetUp();
        if (HasFatalFailure()) return;
        pc_ = make_channel(kChannel, pc_ifindex(kChannel), {{17}, {18}});
        ASSERT_NE(pc_, 0u);
        m1_ = distinct(1000);
        m1_[RX_BYTE_RATE] = 12345;
        m2_ = distinct(20000);
        m2_[RX_BYTE_RATE] = 678;
        base_ = distinct(300000);
        set_counters(17, m1_);
        set_counters(18, m2_);
        set_counters(pc_, base_);
        calls().clear();
    }

    sup_peer::counters channel_totals()
    {
        auto a = ask(9004, sup_peer::build_stats_req(0, pc_ifindex(kChannel)));
        sup_peer::counters got{};
        uint32_t ifindex = 0;
        EXPECT_TRUE(a.has_value() && sup_peer::parse_stats_rsp(*a, &ifindex, &got)) << "no channel answer";
        EXPECT_EQ(ifindex, pc_ifindex(kChannel));
        return got;
    }

    void clear(uint32_t ifindex)
    {
        auto a = ask(9004, sup_peer::build_stats_req(1, ifindex));
        ASSERT_TRUE(a.has_value());
        EXPECT_TRUE(a->empty());
    }

    uint32_t pc_ = 0;
    counters m1_{}, m2_{}, base_{};
};

TEST_F(ChannelStats, TotalsAreTheMembersPlusTheBaseButNotTheBasesRates)
{
    sup_peer::counters got = channel_totals();
    for (const carried_field &f : kCarried) {
        SCOPED_TRACE("TLV " + std::to_string(f.tlv));
        EXPECT_EQ(got[f.tlv], m1_[f.counter] + m2_[f.counter] + base_[f.counter]);
    }
    for (const rate_field &f : kRates) {
        SCOPED_TRACE("rate TLV " + std::to_string(f.tlv));
        EXPECT_EQ(got[f.tlv], m1_[f.counter] / 100 + m2_[f.counter] / 100);
    }
    EXPECT_EQ(got[16], 123u + 6u);
    EXPECT_EQ(count_calls(45, 17), 1u);
    EXPECT_EQ(count_calls(45, 18), 1u);
    EXPECT_EQ(count_calls(45, pc_), 1u);
}

TEST_F(ChannelStats, AChannelClearReadsZeroWhileTheMembersKeepTheirs)
{
    clear(pc_ifindex(kChannel));
    EXPECT_EQ(count_calls(47, 17) + count_calls(47, 18), 0u) << "a member was cleared";
    EXPECT_EQ(get_counters(17), m1_);
    EXPECT_EQ(get_counters(18), m2_);
    sup_peer::counters got = channel_totals();
    for (const carried_field &f : kCarried) {
        SCOPED_TRACE("TLV " + std::to_string(f.tlv));
        EXPECT_EQ(got[f.tlv], 0u);
    }
    for (const rate_field &f : kRates) EXPECT_EQ(got[f.tlv], m1_[f.counter] / 100 + m2_[f.counter] / 100);

    // Traffic after the clear counts from zero.
    counters more = m1_;
    more[RX_PKTS] += 40;
    more[TX_BYTES] += 6000;
    set_counters(17, more);
    got = channel_totals();
    EXPECT_EQ(got[5], 40u);
    EXPECT_EQ(got[9], 6000u);
}

TEST_F(ChannelStats, AMemberClearLeavesTheChannelsTotals)
{
    sup_peer::counters before = channel_totals();
    clear(uplink_ifindex(0));   // LTL 17
    counters m = get_counters(17);
    for (const carried_field &f : kCarried) EXPECT_EQ(m[f.counter], 0u) << "member counter " << f.counter;
    sup_peer::counters after = channel_totals();
    for (const carried_field &f : kCarried) {
        SCOPED_TRACE("TLV " + std::to_string(f.tlv));
        EXPECT_EQ(after[f.tlv], before[f.tlv]);
    }
    EXPECT_EQ(get_counters(18), m2_) << "the other member is untouched";
}

// Reads the data path refuses: a member is skipped, the channel's own
// counters make the whole answer zero.
TEST_F(ChannelStats, FailedReads)
{
    failing_at().insert({45, 18});
    sup_peer::counters got = channel_totals();
    EXPECT_EQ(got[5], m1_[RX_PKTS] + base_[RX_PKTS]) << "member 18 skipped";

    failing_at().clear();
    failing_at().insert({45, pc_});
    log_lines().clear();
    got = channel_totals();
    for (uint64_t v : got) EXPECT_EQ(v, 0u);
    char want[80];
    snprintf(want, sizeof want, "Getting PC stats failed pc_ltl %u", pc_);
    EXPECT_TRUE(logged(want)) << want;

    // A channel clear whose member read fails leaves that member's share in
    // the totals; the other reads 0.
    failing_at().clear();
    failing_at().insert({45, 18});
    clear(pc_ifindex(kChannel));
    failing_at().clear();
    got = channel_totals();
    EXPECT_EQ(got[5], m2_[RX_PKTS]);

    // A member clear whose channel base cannot be written is refused whole.
    failing_at().insert({136, pc_});
    log_lines().clear();
    clear(uplink_ifindex(0));
    EXPECT_EQ(get_counters(17), m1_) << "cleared although its counters were not handed over";
    EXPECT_TRUE(logged("Setting PC stats failed"));
}

TEST_F(ChannelStats, AChannelWithoutItsEntryAnswersZeros)
{
    sup_peer::counters got{};
    uint32_t ifindex = 0;
    auto a = ask(9004, sup_peer::build_stats_req(0, pc_ifindex(kChannel + 1)));   // no such channel
    ASSERT_TRUE(a.has_value() && sup_peer::parse_stats_rsp(*a, &ifindex, &got));
    for (uint64_t v : got) EXPECT_EQ(v, 0u);
    EXPECT_EQ(count_calls(45), 0u);
}

}  // namespace
