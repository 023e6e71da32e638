// DHCP snooping's DHCP and ARP rate limits on the driven clock: the rate and
// burst bounds, the policers charged as stage 3 charges a group, their
// refills and retuning, a refill timer that cannot start, the stop of every
// policer; and the DHCP and per-VLAN ARP inspection counters read, paged and
// cleared.
#include <string>
#include <vector>

#include "ipsnoop_test_util.h"
#include "krdpa_call.h"
#include "krdpa_indirect.h"
#include "krplatform_vmk.h"
#include "krpacket.h"
#include "krpolicer.h"

namespace {

using namespace snoop_test;

constexpr uint32_t P1 = 60, P2 = 61;
// The driven clock is advanced in these units, and one such step brings each running policer one
// refill.
constexpr uint64_t kSecond = 1000000;

// Runs operation n through its row in the dispatch table, so that the row's form picks the call:
// argument only, counted buffer or fixed record. Only an argument-only operation may leave buf
// null, since the other two forms dereference it. A missing row returns 0xDEAD, which also fails
// the caller's status check.
uint32_t op(uint32_t n, uint32_t ident, Bytes *buf = nullptr)
{
    const kr_dpa_op_t *row = kr_dpa_op_table_lookup(n);
    EXPECT_NE(row, nullptr) << "op " << n << " has no handler";
    if (row == nullptr) return 0xDEAD;
    if ((row->form & KR_DPA_ARG_ONLY) != 0) return row->handler(ident, nullptr, nullptr);
    if ((row->form & KR_DPA_COUNTED) != 0) {
        // The count is the buffer's length in bytes. It is a local copy, so whatever a handler
        // writes back to it is dropped.
        uint32_t count = (uint32_t)buf->size();
        return row->handler(ident, buf->data(), &count);
    }
    // This form passes no length to the handler, so the buffer must hold at least the row's rec1
    // bytes.
    EXPECT_GE(buf->size(), row->sizes.rec1) << "op " << n;
    return row->handler(ident, buf->data(), nullptr);
}

// Packs words low byte first whatever the host's byte order, as the operations' buffers are laid
// out: words({10}) gives 0A 00 00 00.
Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; i++) b.push_back((uint8_t)(w >> (8 * i)));
    return b;
}

// Sets limits through the operations, then looks at the port policy rows directly and charges
// their policers by hand, with no frames involved.
class Rates : public Snoop {
protected:
    void SetUp() override
    {
        Snoop::SetUp();
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        // Refill timers are scheduled on this queue, so it has to exist before a test sets the
        // first rate.
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        port(P1);
        port(P2);
    }
    void TearDown() override
    {
        // A failure armed by vmksim_FailNext and not used up would otherwise strike during the
        // teardown or in a later test.
        vmksim_FailClear();
        Snoop::TearDown();   // the stop stops the policers before their queue goes
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
    }
    // The request is the rate, the number of LTLs, then the LTLs, four bytes each: dhcp_rate(10,
    // {P1, P2}) sends 16 bytes.
    static uint32_t dhcp_rate(uint32_t rate, std::initializer_list<uint32_t> ltls = {P1})
    {
        Bytes b = words({rate, (uint32_t)ltls.size()});
        for (uint32_t l : ltls) b.insert(b.end(), {(uint8_t)l, (uint8_t)(l >> 8), (uint8_t)(l >> 16), (uint8_t)(l >> 24)});
        return op(322, 0, &b);
    }
    // Unlike the DHCP request, this one carries a burst between the rate and the LTL count, which
    // is fixed at 1 here.
    static uint32_t dai_rate(uint32_t rate, uint32_t burst, uint32_t ltl = P1)
    {
        Bytes b = words({rate, burst, 1, ltl});
        return op(326, 0, &b);
    }
    // The buffer starts as 0xEEEEEEEE, so a get that succeeds without writing can be told from one
    // that returns 0.
    static uint32_t get(uint32_t n, uint32_t ltl)
    {
        Bytes b = words({0xEEEEEEEE});
        EXPECT_EQ(op(n, ltl, &b), 0u);
        return kr_get_le32(b.data());
    }
    static kr_dhcps_port_dhcp_policy_t &dhcp_row(uint32_t ltl) { return kr_dhcps_port_policy_table_ptr->dhcp[ltl]; }
    static kr_dhcps_port_dai_policy_t &dai_row(uint32_t ltl) { return kr_dhcps_port_policy_table_ptr->dai[ltl]; }
    // A group of k packets charged as stage 3 charges it.
    static uint32_t charge(kr_police_bucket_t *p, uint32_t k)
    {
        // Tokens are spent by packets, not bytes: in the retuning test a group of 5 takes 100
        // tokens to 95, although its list_bytes is 1710.
        kr_packet_ctx_t head{};
        head.list_pkts = k;
        head.list_bytes = 342ull * k;
        return kr_police_list(&head, p);
    }
    // Each started policer holds one live lock of this name and gives it up when stopped, so the
    // count is the number of running policers.
    static uint64_t policer_locks() { return vmksim_LocksLive("rix_kr_police_bucket_start"); }
};

TEST_F(Rates, RateAndBurstBounds)
{
    struct Case {
        const char *name;
        uint32_t rate, burst;   // burst 0xFFFFFFFF: the DHCP limit
        uint32_t stored_rate, stored_burst;
        bool on;
    };
    // Rates run from 1 to 2048 and bursts from 1 to 15. A value above its bound is stored as 0,
    // while the other value of the request is kept: ARP rate 2049 with burst 3 leaves 0 and 3. The
    // policer runs only if both stored values are nonzero.
    const Case cases[] = {
        {"DHCP rate 2048", 2048, ~0u, 2048, 0, true},
        {"DHCP rate 2049", 2049, ~0u, 0, 0, false},
        {"DHCP rate 1", 1, ~0u, 1, 0, true},
        {"DHCP rate 0", 0, ~0u, 0, 0, false},
        {"ARP burst 15", 100, 15, 100, 15, true},
        {"ARP burst 16", 100, 16, 100, 0, false},
        {"ARP burst 1", 2048, 1, 2048, 1, true},
        {"ARP burst 0", 100, 0, 100, 0, false},
        {"ARP rate 2049", 2049, 3, 0, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool dhcp = c.burst == ~0u;
        // From a started policer, so that a refusal also stops it.
        ASSERT_EQ(dhcp ? dhcp_rate(5) : dai_rate(5, 2), 0u);
        // A value out of bounds still returns 0; the refusal shows only in the stored values and
        // the stopped policer.
        EXPECT_EQ(dhcp ? dhcp_rate(c.rate) : dai_rate(c.rate, c.burst), 0u);
        if (dhcp) {
            EXPECT_EQ(get(333, P1), c.stored_rate);
            EXPECT_EQ(dhcp_row(P1).dhcp_policer_on, c.on ? 1 : 0);
            // A refusal stops the policer but leaves its caps alone, so max1 still shows the 5 of
            // the starting rate.
            EXPECT_EQ(dhcp_row(P1).dhcp_policer.max1, c.on ? c.rate : 5u);
        } else {
            EXPECT_EQ(get(334, P1), c.stored_rate);
            EXPECT_EQ(get(347, P1), c.stored_burst);
            EXPECT_EQ(dai_row(P1).dai_policer_on, c.on ? 1 : 0);
            // The ARP cap is rate times burst: 100 with burst 15 gives 1500. After a refusal the 5
            // x 2 = 10 of the start remains.
            EXPECT_EQ(dai_row(P1).dai_policer.max2, c.on ? (uint64_t)c.rate * c.burst : 10u);
        }
        EXPECT_EQ(policer_locks(), c.on ? 1u : 0u);
        // Both limits go back to off, so that the next case's lock count sees its own policer
        // alone.
        dhcp_rate(0);
        dai_rate(0, 0);
    }
    EXPECT_EQ(get(333, 569), 0xEEEEEEEEu) << "out of range: nothing written";
    EXPECT_EQ(get(347, 569), 0xEEEEEEEEu);
    Bytes bad = words({10, 2, P1});
    EXPECT_EQ(op(322, 0, &bad), 0xFFFFFFFFu) << "n 2 with one LTL";
    Bytes big = words({10, 2, 569, P2});
    EXPECT_EQ(op(322, 0, &big), 0u) << "an LTL out of range is skipped";
    EXPECT_EQ(get(333, P2), 10u);
    EXPECT_EQ(dhcp_row(P2).dhcp_policer_on, 1);
}

TEST_F(Rates, DhcpRateTenASecond)
{
    ASSERT_EQ(dhcp_rate(10), 0u);
    kr_police_bucket_t *p = &dhcp_row(P1).dhcp_policer;
    EXPECT_EQ(charge(p, 4), KR_POLICE_CONFORM);
    // 4 and 6 use up exactly the ten tokens the policer started with, which leaves nothing for the
    // next packet.
    EXPECT_EQ(charge(p, 6), KR_POLICE_CONFORM) << "ten in the second";
    EXPECT_EQ(charge(p, 1), KR_POLICE_VIOLATE) << "the eleventh";
    ASSERT_TRUE(vmksim_ClockAdvance(kSecond));
    // The bucket is full again with 10, but a group is judged whole: 11 packets do not conform in
    // part.
    EXPECT_EQ(charge(p, 11), KR_POLICE_VIOLATE) << "a group of 11";
    ASSERT_TRUE(vmksim_ClockAdvance(3 * kSecond));
    EXPECT_EQ(p->tokens2, 10u) << "quiet seconds are not saved up";
    EXPECT_EQ(charge(p, 11), KR_POLICE_VIOLATE);
    ASSERT_TRUE(vmksim_ClockAdvance(kSecond));
    EXPECT_EQ(charge(p, 10), KR_POLICE_CONFORM);
}

TEST_F(Rates, ArpBurstSavesUpItsSeconds)
{
    ASSERT_EQ(dai_rate(15, 3), 0u);
    kr_police_bucket_t *p = &dai_row(P1).dai_policer;
    EXPECT_EQ(charge(p, 46), KR_POLICE_VIOLATE) << "a fresh policer holds 45";
    // At 15 a second, three seconds are just enough to fill the bucket to 45, even from empty.
    ASSERT_TRUE(vmksim_ClockAdvance(3 * kSecond));
    EXPECT_EQ(charge(p, 45), KR_POLICE_CONFORM);
    ASSERT_TRUE(vmksim_ClockAdvance(5 * kSecond));
    // Five seconds would bring 75 tokens; the cap of 15 x 3 holds them at 45.
    EXPECT_EQ(p->tokens1, 45u) << "capped at three seconds' worth";
    EXPECT_EQ(charge(p, 46), KR_POLICE_VIOLATE);
}

TEST_F(Rates, RetuningKeepsTokensUntilTheNextRefill)
{
    ASSERT_EQ(dhcp_rate(100), 0u);
    kr_police_bucket_t *p = &dhcp_row(P1).dhcp_policer;
    const kr_timer_handle_t timer = p->timer;
    ASSERT_EQ(charge(p, 5), KR_POLICE_CONFORM);
    // The policer is already running, so this set changes its fills and caps in place. The tokens
    // stay at 100 - 5 = 95 and may exceed the new cap for a while.
    ASSERT_EQ(dhcp_rate(10), 0u);
    EXPECT_EQ(p->timer, timer) << "the same timer runs on";
    EXPECT_EQ(p->tokens1, 95u);
    EXPECT_EQ(p->tokens2, 95u);
    EXPECT_EQ(p->max1, 10u);
    // 50 packets pass although the rate is now 10, because the old tokens still count. The 45 left
    // over are cut to 10 by the next refill.
    EXPECT_EQ(charge(p, 50), KR_POLICE_CONFORM);
    ASSERT_TRUE(vmksim_ClockAdvance(kSecond));
    EXPECT_EQ(p->tokens1, 10u) << "capped at the new rate";
    EXPECT_EQ(charge(p, 11), KR_POLICE_VIOLATE);
}

TEST_F(Rates, PolicerWithoutRefillTimerIsNotStarted)
{
    // Only the next schedule call fails. P1 comes first in the list and takes the failure, so P2's
    // timer starts normally.
    vmksim_FailNext("vmk_TimerSchedule", VMK_NO_RESOURCES);
    dp_test::log_clear();
    EXPECT_EQ(dhcp_rate(10, {P1, P2}), 0xFFFFFFFFu);
    EXPECT_EQ(dp_test::log_count("DHCPS_TIMER_FAIL"), 1);
    EXPECT_EQ(dhcp_row(P1).dhcp_policer_on, 0) << "stage 3 never charges it";
    EXPECT_EQ(dhcp_row(P2).dhcp_policer_on, 1) << "the rest of the list goes on";
    EXPECT_EQ(policer_locks(), 1u) << "the failed one's lock is gone";
    // The rate is stored even though its policer could not start, so a stored rate does not prove
    // that a limit is in force; dhcp_policer_on does.
    EXPECT_EQ(get(333, P1), 10u);

    vmksim_FailNext("vmk_TimerSchedule", VMK_NO_RESOURCES);
    EXPECT_EQ(dai_rate(15, 3), 0xFFFFFFFFu);
    EXPECT_EQ(dai_row(P1).dai_policer_on, 0);

    EXPECT_EQ(dhcp_rate(10), 0u) << "the next set starts it";
    EXPECT_EQ(dhcp_row(P1).dhcp_policer_on, 1);
    ASSERT_EQ(charge(&dhcp_row(P1).dhcp_policer, 10), KR_POLICE_CONFORM);
    ASSERT_TRUE(vmksim_ClockAdvance(kSecond));
    EXPECT_EQ(charge(&dhcp_row(P1).dhcp_policer, 10), KR_POLICE_CONFORM) << "it refills";
}

TEST_F(Rates, CleanupStopsEveryPolicerAndKeepsTheRates)
{
    ASSERT_EQ(dhcp_rate(10, {P1, P2}), 0u);
    ASSERT_EQ(dai_rate(15, 3, P2), 0u);
    // Two DHCP policers and one ARP policer are running.
    ASSERT_EQ(policer_locks(), 3u);
    kr_dhcps_cleanup_config();
    EXPECT_EQ(policer_locks(), 0u);
    for (uint32_t l : {P1, P2}) {
        EXPECT_EQ(dhcp_row(l).dhcp_policer_on, 0);
        EXPECT_EQ(dai_row(l).dai_policer_on, 0);
        EXPECT_EQ(get(333, l), 10u);
    }
    EXPECT_EQ(get(334, P2), 15u);
    EXPECT_EQ(get(347, P2), 3u);
    ASSERT_TRUE(vmksim_ClockAdvance(2 * kSecond));   // no refill runs on a stopped policer
}

// Sets up VLANs 5, 7 and 9 with ARP inspection on, and VLAN 3 with counters but no inspection, so
// that tests can tell a choice by enable from a choice by counter value.
class Counters : public Rates {
protected:
    void SetUp() override
    {
        Rates::SetUp();
        for (uint16_t v : {5, 7, 9}) vlan_bd(v);
        Bytes on = bitmap({5, 7, 9});
        // Operation 425 takes four more bytes after the bitmap.
        on.insert(on.end(), {0, 0, 0, 0});
        ASSERT_EQ(op(425, 0, &on), 0u);
        // Each counter gets its own value, so a mixed-up VLAN or index shows: counter 2 of VLAN 5
        // holds 5002 plus 2 to the 40th. That high part would be lost if a value were cut to 32
        // bits.
        for (uint32_t v : {3u, 5u, 7u, 9u})
            for (uint32_t c = 0; c < KR_DHCPS_DAI_COUNTERS; c++)
                kr_dhcps_vlan_policy_table_ptr->dai_vlan[v].dai_counters[c] = 1000ull * v + c + (1ull << 40);
    }
    // A four-byte length of 512, then one bit for each of 4096 VLANs, highest bit first: VLAN 9 is
    // bit 0x40 of byte 5, the second byte after the length.
    static Bytes bitmap(const std::vector<uint32_t> &vlans)
    {
        Bytes b = words({512});
        b.resize(516, 0);
        for (uint32_t v : vlans) b[4 + v / 8] |= (uint8_t)(0x80 >> (v % 8));
        return b;
    }
    static uint64_t counter(uint32_t vlan, uint32_t c) { return kr_dhcps_vlan_policy_table_ptr->dai_vlan[vlan].dai_counters[c]; }
    struct page {
        uint32_t status, n, start;
        std::vector<uint32_t> vlans;
        bool counters_ok = true;   // each row's fifteen counters are its VLAN's, little-endian
    };
    // Reads one page with operation 344. The request is n and start, followed by room for n rows
    // of 124 bytes: fifteen 8-byte counters, then the VLAN at offset 120. The handler overwrites n
    // with the number of rows returned and start with the VLAN to resume from.
    static page read_page(uint32_t arg, uint32_t n, uint32_t start)
    {
        Bytes b = words({n, start});
        b.resize(8 + 124 * n, 0);
        // The empty braces zero the numbers but keep counters_ok true through its own initializer,
        // so a page without rows counts as correct.
        page p{};
        p.status = op(344, arg, &b);
        p.n = kr_get_le32(&b[0]);
        p.start = kr_get_le32(&b[4]);
        // The returned count is also held to the n asked for, so a wrong one cannot lead the loop
        // past the buffer.
        for (uint32_t i = 0; i < p.n && i < n; i++) {
            const uint8_t *row = &b[8 + 124 * i];
            const uint32_t v = kr_get_le32(row + 120);
            p.vlans.push_back(v);
            for (uint32_t c = 0; c < 15; c++) p.counters_ok &= kr_get_le64(row + 8 * c) == 1000ull * v + c + (1ull << 40);
        }
        return p;
    }
};

TEST_F(Counters, ArpPagesWalkTheInspectedVlans)
{
    // The walk from 0 passes over VLAN 3, fills its two rows with 5 and 7, and stops with start at
    // 8, just after the last VLAN returned.
    page p = read_page(1, 2, 0);
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(p.vlans, (std::vector<uint32_t>{5, 7}));
    EXPECT_EQ(p.n, 2u);
    EXPECT_EQ(p.start, 8u);
    EXPECT_TRUE(p.counters_ok);
    EXPECT_EQ(counter(5, 0) + counter(5, 14) + counter(7, 3), 0u) << "argument 1 zeroes the VLANs returned";
    EXPECT_NE(counter(9, 0), 0u) << "and only those";
    EXPECT_NE(counter(3, 0), 0u);
    p = read_page(0, 2, p.start);
    EXPECT_EQ(p.vlans, (std::vector<uint32_t>{9}));
    EXPECT_EQ(p.n, 1u);
    EXPECT_EQ(p.start, 4097u) << "the walk ran past 4095";
    EXPECT_TRUE(p.counters_ok);
    EXPECT_NE(counter(9, 0), 0u) << "argument 0 keeps them";

    // A start already past the last VLAN succeeds with no rows and comes back unchanged.
    p = read_page(0, 2, 4096);
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(p.n, 0u);
    EXPECT_EQ(p.start, 4096u);
    p = read_page(0, 0, 3);
    EXPECT_EQ(p.n, 0u);
    EXPECT_EQ(p.start, 3u) << "n 0 copies nothing";

    struct Bad {
        uint32_t length, n, line;
    };
    // The lengths are a buffer shorter than the 8-byte header, one row's room for two rows, and
    // one byte too little for a single row. The number expected in the log message tells which
    // check refused the request.
    for (const Bad &c : {Bad{4, 1, 1275}, Bad{8 + 124, 2, 1283}, Bad{8 + 123, 1, 1283}}) {
        SCOPED_TRACE(c.length);
        Bytes b = words({c.n, 0});
        b.resize(c.length, 0);
        dp_test::log_clear();
        EXPECT_EQ(op(344, 0, &b), 0xFFFFFFFFu);
        EXPECT_EQ(dp_test::log_count("(" + std::to_string(c.line) + "): Invalid param passed"), 1);
    }
}

TEST_F(Counters, ClearingCounters)
{
    // The bitmap alone chooses what is cleared: VLAN 3 is not inspected, VLAN 9 is, and VLAN 5 is
    // left out to show that its counters survive.
    Bytes off = bitmap({3, 9});
    EXPECT_EQ(op(342, 0, &off), 0u);
    EXPECT_EQ(counter(3, 7), 0u) << "inspection off: zeroed all the same";
    EXPECT_EQ(counter(9, 14), 0u);
    EXPECT_NE(counter(5, 0), 0u);
    EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dai_vlan[9].dai_enable, 1) << "the enable stays";
    Bytes empty = bitmap({});
    dp_test::log_clear();
    // The message is logged at debug level, so that level is switched on for this one call.
    kr_debug_print_krdhcps_config |= KR_LVL_DEBUG;
    EXPECT_EQ(op(342, 0, &empty), 0u);
    kr_debug_print_krdhcps_config &= ~KR_LVL_DEBUG;
    EXPECT_EQ(dp_test::log_count("Nothing to clear"), 1);

    // The four bytes of each value differ, so a wrong byte order would show in the little-endian
    // reads below.
    for (uint32_t i = 0; i < 8; i++) kr_dhcps_vlan_policy_table_ptr->dhcp_stats[i] = 0x01020300 + i;
    Bytes stats(32, 0xEE);
    EXPECT_EQ(op(343, 0, &stats), 0u);
    EXPECT_EQ(kr_get_le32(&stats[28]), 0x01020307u);
    EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dhcp_stats[7], 0x01020307u) << "argument 0 keeps them";
    // The filler is put back so that the second read cannot pass on what the first one left in the
    // buffer.
    stats.assign(32, 0xEE);
    EXPECT_EQ(op(343, 1, &stats), 0u);
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(kr_get_le32(&stats[4 * i]), 0x01020300u + i) << i;
        EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dhcp_stats[i], 0u) << i;
    }
    kr_dhcps_vlan_policy_table_ptr->dhcp_stats[2] = 4;
    // Operation 345 takes only an argument and clears the statistics without returning them.
    EXPECT_EQ(op(345, 0), 0u);
    EXPECT_EQ(kr_dhcps_vlan_policy_table_ptr->dhcp_stats[2], 0u);
}

}  // namespace
