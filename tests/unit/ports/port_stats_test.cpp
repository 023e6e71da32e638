// A port's traffic counters and rates: the 184-byte record, the overwrite and
// clear, and the rate decay across 32-bit wraps, clears and the walk over
// every port.
#include "port_settings_test_util.h"

namespace {

using namespace port_settings_test;

// A rate computation takes what a counter gained since its sample, divides it by the 5-second
// interval, blends the result into the old rate and moves the sample up to the counter. The tests
// write counters, samples and rates straight into the entry of one virtual port and call the
// computation themselves, so no time has to pass. A clear in between sets the old counter value
// aside, so that arrivals before it still count.
class PortStats : public DataPath {
protected:
    void SetUp() override
    {
        DataPath::SetUp();
        e_ = create(kPort, KR_PORT_TYPE_VIRT);
        ASSERT_NE(e_, nullptr);
    }
    static constexpr uint32_t kPort = 60;
    kr_port_entry_t *e_ = nullptr;
};

// The arguments are the sample, the old rate and the weight in percent. The sample enters
// multiplied by 100, so a steady sample s settles at a rate of 100 x s: with s = 10, a rate of
// 1000 becomes 980 + 20 and stays.
TEST_F(PortStats, DecayAverageMovesTwoPercentTowardEachSample)
{
    EXPECT_EQ(rate_calculation_decay_average(2, 0, 2), 4u);
    EXPECT_EQ(rate_calculation_decay_average(0, 10000, 2), 9800u);
    EXPECT_EQ(rate_calculation_decay_average(100, 1000, 2), 1180u);   // (98 x 1000 + 20000) / 100
    EXPECT_EQ(rate_calculation_decay_average(0, 49, 2), 48u);          // truncating
    // A rate written through operation 315 may be any u64: no overflow, and
    // the largest saturates.
    EXPECT_EQ(rate_calculation_decay_average(0, 200000000000000000ull, 2), 196000000000000000ull);
    // 98 times the old rate would not fit in 64 bits, so the expected value divides first and then
    // adds the share of the remainder.
    EXPECT_EQ(rate_calculation_decay_average(0, UINT64_MAX, 2), UINT64_MAX / 100 * 98 + 98 * (UINT64_MAX % 100) / 100);
    // 98 % of the largest value plus twice that value is beyond 64 bits: the result stops at the
    // maximum instead of wrapping.
    EXPECT_EQ(rate_calculation_decay_average(UINT64_MAX, UINT64_MAX, 2), UINT64_MAX);
    EXPECT_EQ(rate_calculation_decay_average(7, 1000, 250), 700u) << "a weight above 100 counts as 100";
}

// Each case: the counter and its sample before, then the counter at the next
// computation; the received-packet rate after it, from rate 0 or the rate given.
TEST_F(PortStats, RateOfOnePortAcrossWrapsAndClears)
{
    struct Case {
        const char *name;
        uint64_t sample;
        uint64_t counter;
        bool clear_first;      // operation 47 before the last arrivals
        uint64_t arrived;      // counted after the clear (or after 'counter')
        uint64_t rate_before;
        uint64_t rate;
        uint64_t sample_after;
    };
    // The gain is the counter minus the sample, plus, after a clear, what was counted before it.
    // In the second row that is 0x100000004 - 0xFFFFFFF6 = 14, 14 / 5 = 2 in whole numbers, and
    // the rate is 4. In the third, 10 before and 10 after make 20, so 4 per second and rate 8,
    // while the sample ends at the restarted counter's 10.
    const Case cases[] = {
        {"10 frames in 5 s: 2 per second, rate 4", 0, 10, false, 0, 0, 4, 10},
        {"the low 32 bits wrap", 0xFFFFFFF6ull, 0x100000004ull, false, 0, 0, 4, 0x100000004ull},
        {"10 before and 10 after a clear count 20", 0, 10, true, 10, 0, 8, 10},
        {"a clear with nothing new: delta 0, the rate decays", 10, 10, true, 0, 1000, 980, 0},
        // 2^33 + 10 bytes in 5 s (about 13.7 Gbit/s): the low 32 bits wrapped twice.
        {"more than 2^32 in one interval", 0, 0x20000000Aull, false, 0, 0, 2 * (0x20000000Aull / 5),
         0x20000000Aull},
        {"more than 2^32 in one interval after a clear", 0x100, 0x200, true, 0x20000000Aull, 0,
         2 * ((0x20000000Aull + 0x100) / 5), 0x20000000Aull},
    };
    // All rows use the same port. What a clear set aside must be used up by the computation of its
    // row, or it would be added to the gain of the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        e_->rx_packets_sample = c.sample;
        e_->rx_packets = c.counter;
        e_->rx_packet_rate = c.rate_before;
        if (c.clear_first) {
            EXPECT_EQ(kr_clear_port_stats(kPort, nullptr), 0);
        }
        // Added after the clear has zeroed the counter; the rows without a clear add 0.
        e_->rx_packets += c.arrived;
        EXPECT_EQ(kr_update_rate_eth_veth(kPort), 0);
        EXPECT_EQ(e_->rx_packet_rate, c.rate);
        EXPECT_EQ(e_->rx_packets_sample, c.sample_after);
    }
    EXPECT_EQ(kr_update_rate_eth_veth(61), 4);
}

TEST_F(PortStats, AllFourRatesMoveTogether)
{
    // Each counter gets its own amount, so a rate computed from the wrong counter shows: 5000
    // bytes are 1000 per second, and at weight 2 the rate is 2000.
    e_->rx_bytes = 5000;
    e_->tx_packets = 50;
    e_->tx_bytes = 500000;
    e_->rx_packets = 5;
    EXPECT_EQ(kr_update_rate_eth_veth(kPort), 0);
    EXPECT_EQ(e_->rx_packet_rate, 2u);     // 1 / s
    EXPECT_EQ(e_->rx_byte_rate, 2000u);    // 1000 / s
    EXPECT_EQ(e_->tx_packet_rate, 20u);
    EXPECT_EQ(e_->tx_byte_rate, 200000u);
    EXPECT_EQ(e_->tx_bytes_sample, 500000u);
}

TEST_F(PortStats, RecordOverwriteAndClear)
{
    uint8_t rec[KR_PORT_STATS_SIZE];
    // Slot i holds 1000 + i, so every expected number below names the slot it came from: 1011 is
    // slot 11.
    for (uint32_t i = 0; i < KR_PORT_STATS_FIELDS; i++) kr_put_le64(rec + 8 * i, 1000 + i);
    e_->rx_byte_rate = 77;
    EXPECT_EQ(kr_set_port_stats(kPort, rec), 0);
    EXPECT_EQ(e_->rx_packets, 1000u);
    EXPECT_EQ(e_->rx_bcast_bytes, 1007u);
    EXPECT_EQ(e_->rx_drops, 1008u);
    EXPECT_EQ(e_->tx_packets, 1011u);
    EXPECT_EQ(e_->tx_flood_packets, 1020u);
    EXPECT_EQ(e_->rx_byte_rate, 77u) << "rates are operation 315's";
    // The overwrite moves the samples along with the counters; otherwise the next computation
    // would take the new values for traffic.
    EXPECT_EQ(e_->rx_packets_sample, 1000u);
    EXPECT_EQ(e_->tx_bytes_sample, 1015u);
    // At once computed again: no jump, the rates decay by 2 %.
    e_->tx_packet_rate = 100;
    EXPECT_EQ(kr_update_rate_eth_veth(kPort), 0);
    EXPECT_EQ(e_->tx_packet_rate, 98u);

    // The same record again, but this operation takes only the four rate slots: 9, 10, 21 and 22.
    EXPECT_EQ(kr_set_port_rate_stats(kPort, rec), 0);
    EXPECT_EQ(e_->rx_byte_rate, 1009u);
    EXPECT_EQ(e_->rx_packet_rate, 1010u);
    EXPECT_EQ(e_->tx_byte_rate, 1021u);
    EXPECT_EQ(e_->tx_packet_rate, 1022u);

    uint8_t out[KR_PORT_STATS_SIZE];
    EXPECT_EQ(kr_get_port_stats(kPort, out), 0);
    // The two setters together have covered every slot, so the record must come back complete.
    for (uint32_t i = 0; i < KR_PORT_STATS_FIELDS; i++) EXPECT_EQ(kr_get_le64(out + 8 * i), 1000u + i) << i;

    e_->lisp.encap_pkts = 7;
    EXPECT_EQ(kr_clear_port_stats(kPort, nullptr), 0);
    EXPECT_EQ(kr_get_port_stats(kPort, out), 0);
    for (uint32_t i = 0; i < KR_PORT_STATS_FIELDS; i++) {
        const size_t off = 8 * i;
        // A clear zeroes the counters and leaves the four rates as they were.
        const bool rate = off == KR_PORT_STATS_RX_BYTE_RATE_OFF || off == KR_PORT_STATS_RX_PACKET_RATE_OFF ||
                          off == KR_PORT_STATS_TX_BYTE_RATE_OFF || off == KR_PORT_STATS_TX_PACKET_RATE_OFF;
        EXPECT_EQ(kr_get_le64(out + off), rate ? 1000u + i : 0u) << off;
    }
    EXPECT_EQ(e_->rx_packets_before_clear, 1000u);
    EXPECT_EQ(e_->lisp.encap_pkts, 0u) << "the overlay's counters of the port";
    // A clear of zero counters keeps what the last clear saw.
    EXPECT_EQ(kr_clear_port_stats(kPort, nullptr), 0);
    EXPECT_EQ(e_->rx_packets_before_clear, 1000u);

    EXPECT_EQ(kr_get_port_stats(kPort, nullptr), 2);
    EXPECT_EQ(kr_get_port_stats(569, out), 4);
    EXPECT_EQ(kr_set_port_stats(61, rec), 4);
    EXPECT_EQ(kr_clear_port_stats(61, nullptr), 4);
    EXPECT_EQ(kr_set_port_rate_stats(kPort, nullptr), 2);
}

TEST_F(PortStats, WalkComputesUpPortsOnly)
{
    struct Port {
        uint32_t ltl;
        uint32_t type;
        uint8_t link;
        bool computed;
    };
    // A port is computed when its link is up and it is physical or virtual; the channel is skipped
    // although it is up.
    const Port ports[] = {
        {17, KR_PORT_TYPE_PHYS, UP, true},
        {18, KR_PORT_TYPE_PHYS, DOWN, false},
        {kPort, KR_PORT_TYPE_VIRT, UP, true},
        {561, KR_PORT_TYPE_CHAN, UP, false},
    };
    for (const Port &p : ports) {
        kr_port_entry_t *e = p.ltl == kPort ? e_ : create(p.ltl, p.type);
        e->port_state = p.link;
        e->rx_packets = 10;
        // From a rate of 500 even a computation without traffic would show, as 490.
        e->rx_packet_rate = 500;
    }
    EXPECT_EQ(kr_update_rate_eth_veth_all(0), 0);
    for (const Port &p : ports) {
        SCOPED_TRACE(p.ltl);
        // 98 % of 500 is 490, and 10 packets in 5 seconds add 2 x 2.
        EXPECT_EQ(entry(p.ltl)->rx_packet_rate, p.computed ? 494u : 500u);   // 490 + 4
    }
}

}  // namespace
