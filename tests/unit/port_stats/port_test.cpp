// One port's statistics through messages 9004 and 141338/141339, and the
// rate timer, against the real data path.
#include <gtest/gtest.h>

#include "kr_bytes.h"
#include "kr_stats_codecs.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "ps_env.h"
#include "sup_msgs.h"
#include "sup_msgs_stats.h"

using namespace ps_test;

namespace {

// Each statistics TLV and the counter it is taken from (rates x 100 in the
// data path, whole in the answer).
struct from_counter {
    // The number doubles as the index into sup_peer::counters, so a parsed answer and the result
    // of expected() can be compared slot by slot.
    uint16_t tlv;
    uint32_t counter;
    bool rate;
};
// Covers seventeen of the record's 23 counters; the six byte counts split by unicast, multicast
// and broadcast have no row. The order of the rows means nothing here, as the wire order is
// checked against a list of its own.
constexpr from_counter kFields[] = {
    {5, RX_PKTS, false},      {14, RX_MCAST, false},    {15, RX_BCAST, false},   {6, RX_BYTES, false},
    {7, RX_DROPS, false},     {16, RX_BYTE_RATE, true}, {17, RX_PKT_RATE, true}, {8, TX_PKTS, false},
    {12, TX_MCAST, false},    {13, TX_BCAST, false},    {9, TX_BYTES, false},    {10, TX_DROPS, false},
    {11, TX_FLOOD, false},    {18, TX_BYTE_RATE, true}, {19, TX_PKT_RATE, true}, {21, RX_UCAST, false},
    {20, TX_UCAST, false},
};

sup_peer::counters expected(const counters &c)
{
    sup_peer::counters e{};
    // Integer division drops the fraction, so a rate of 250 becomes 2 and 99 becomes 0. Slots
    // without a row stay 0, which makes a comparison of whole arrays demand zero there too.
    for (const from_counter &f : kFields) e[f.tlv] = f.rate ? c[f.counter] / 100 : c[f.counter];
    return e;
}

bool all_zero(const sup_peer::counters &c)
{
    for (uint64_t v : c)
        if (v != 0) return false;
    return true;
}

// Looks only at the thirteen counters that a clear has to reset. The four rates are left out
// because they outlive a clear, and the six split byte counts are not looked at either.
bool carried_zero(const counters &c)
{
    for (uint32_t i : {RX_PKTS, RX_UCAST, RX_BCAST, RX_MCAST, RX_BYTES, RX_DROPS, TX_PKTS, TX_UCAST, TX_BCAST, TX_MCAST,
                       TX_BYTES, TX_DROPS, TX_FLOOD})
        if (c[i] != 0) return false;
    return true;
}

class StatsMessages : public Stats {};

TEST_F(StatsMessages, AGetConvertsEveryCounterInTheWireOrder)
{
    // Values of 1000 + index differ from field to field, so two swapped counters would show. The
    // four rates are then replaced by numbers picked for the division by 100.
    counters c = distinct(1000);
    c[RX_BYTE_RATE] = 12345;
    c[RX_PKT_RATE] = 99;        // below one per second
    // A hundredth of this is 10000000000, more than 32 bits hold, so a rate cut to 32 bits on its
    // way would be noticed.
    c[TX_BYTE_RATE] = 1000000000000ull;
    c[TX_PKT_RATE] = 250;
    // LTL 50 is the port behind lveth_ifindex(1), as the virtual ports start at LTL 49 with index
    // 0.
    set_counters(50, c);

    auto a = ask(9004, sup_peer::build_stats_req(0, lveth_ifindex(1)));
    ASSERT_TRUE(a.has_value()) << "no answer";
    uint32_t ifindex = 0;
    sup_peer::counters got{};
    ASSERT_TRUE(sup_peer::parse_stats_rsp(*a, &ifindex, &got));
    EXPECT_EQ(ifindex, lveth_ifindex(1));
    EXPECT_EQ(got[16], 123u) << "receive byte rate 12345 / 100";
    EXPECT_EQ(got[17], 0u);
    EXPECT_EQ(got[18], 10000000000ull);
    EXPECT_EQ(got[19], 2u);
    sup_peer::counters want = expected(c);
    for (const from_counter &f : kFields) {
        SCOPED_TRACE("TLV " + std::to_string(f.tlv));
        EXPECT_EQ(got[f.tlv], want[f.tlv]);
    }
    // The parsed array is indexed by TLV and no longer shows the order of arrival, so that is
    // taken from the raw answer.
    EXPECT_EQ(sup_peer::stats_rsp_counter_order(*a),
              (std::vector<uint16_t>{5, 21, 14, 15, 6, 7, 16, 17, 8, 20, 12, 13, 9, 10, 11, 18, 19}));
    EXPECT_EQ(count_calls(47), 0u) << "a get clears nothing";
}

TEST_F(StatsMessages, AGetOfAPortWithoutEntryAnswersZeros)
{
    // Only the virtual ports 0 to 2 are made, so index 300 has no port entry. The answer must
    // still echo the index asked for, with every counter 0.
    auto a = ask(9004, sup_peer::build_stats_req(0, lveth_ifindex(300)));
    ASSERT_TRUE(a.has_value());
    uint32_t ifindex = 0;
    sup_peer::counters got{};
    ASSERT_TRUE(sup_peer::parse_stats_rsp(*a, &ifindex, &got));
    EXPECT_EQ(ifindex, lveth_ifindex(300));
    EXPECT_TRUE(all_zero(got));
    EXPECT_TRUE(logged("port_entry not found for if_index 0x" + [] {
        char b[16];
        snprintf(b, sizeof b, "%x", lveth_ifindex(300));
        return std::string(b);
    }()));
}

TEST_F(StatsMessages, AClearEmptiesTheCountersAndAnswersEmpty)
{
    counters c = distinct(500);
    set_counters(18, c);
    // Uplinks count from LTL 17, so uplink 1 is LTL 18. The first argument selects the operation:
    // 1 clears, 0 gets.
    auto a = ask(9004, sup_peer::build_stats_req(1, uplink_ifindex(1)));
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->empty()) << "an empty payload";
    counters after = get_counters(18);
    EXPECT_TRUE(carried_zero(after));
    EXPECT_EQ(after[RX_BYTE_RATE], c[RX_BYTE_RATE]) << "the rates stay until the next computation";
    EXPECT_EQ(count_calls(47, 18), 1u);
}

// Requests answered with an empty payload, and what reaches the data path.
TEST_F(StatsMessages, RequestsAnsweredEmpty)
{
    struct item {
        const char *name;
        bytes payload;
        bool reconnect;
        bool counters_kept;
        const char *log;
    };
    const item items[] = {
        {"get in the reconnect window", sup_peer::build_stats_req(0, lveth_ifindex(0)), true, true,
         "HR_MODE: kr_port_stat_req_handler: Ignoring Port Client Config"},
        {"clear in the reconnect window", sup_peer::build_stats_req(1, lveth_ifindex(0)), true, true,
         "HR_MODE: kr_port_stat_req_handler: Ignoring Port Client Config"},
        {"unknown operation", sup_peer::build_stats_req(2, lveth_ifindex(0)), false, true,
         "DPA_INTERNAL_WARN kr_port_stat_req_handler: bad operation received 2"},
        {"undecodable payload", bytes{0, 0, 0, 9, 0, 2}, false, true, "DPA_INTERNAL_ERR payload to struct returned error"},
    };
    for (const item &it : items) {
        SCOPED_TRACE(it.name);
        // LTL 49 is the port that the three decodable requests name, so a clear that slipped
        // through would show when its counters are read back.
        set_counters(49, distinct(7));
        calls().clear();
        log_lines().clear();
        kr_hr.reconnect = it.reconnect ? 1 : 0;
        auto a = ask(9004, it.payload);
        // Lowered before the ASSERT below, which would otherwise leave the test with the flag
        // still raised.
        kr_hr.reconnect = 0;
        ASSERT_TRUE(a.has_value()) << "no answer";
        EXPECT_TRUE(a->empty());
        EXPECT_EQ(count_calls(45) + count_calls(47) + count_calls(136), 0u) << "the data path was asked";
        EXPECT_EQ(get_counters(49), distinct(7));
        EXPECT_TRUE(logged(it.log));
    }
}

TEST_F(StatsMessages, TheRateTimerRunsOperation314EveryFiveSeconds)
{
    advance_us(4999999);
    EXPECT_EQ(count_calls(314), 0u);
    // This microsecond completes 5000000, which pins the period from both sides: no run at
    // 4999999, one run here.
    advance_us(1);
    EXPECT_EQ(count_calls(314), 1u);
    // Each step is one whole period, so three more runs join the first and make four.
    for (int i = 0; i < 3; i++) advance_us(5000000);
    ASSERT_EQ(count_calls(314), 4u);
    for (const dp_call &d : calls()) {
        if (d.op != 314) continue;
        EXPECT_TRUE(d.arg == 0 && d.flags == 16) << "arg " << d.arg << " flags " << d.flags;
    }

    // A failing operation answers 1, and that is the number the expected line carries in brackets.
    failing().insert(314);
    log_lines().clear();
    advance_us(5000000);
    EXPECT_TRUE(logged("DPA_INTERNAL_WARN kr_update_rate_eth_veth_all : error[1]"));
}

// Message 141338 (collect) and 141339 (clear and collect), entry by entry.
TEST_F(StatsMessages, VirtualPortEntriesAnswerInOrder)
{
    attach_record(lveth_ifindex(0), veth_ifindex(7000));
    attach_record(lveth_ifindex(1), veth_ifindex(7001));
    attach_record(lveth_ifindex(300), veth_ifindex(7300));   // no port in the data path
    struct entry {
        const char *name;
        uint32_t global, local;
        uint32_t ltl;            // its port, 0 for none
        uint32_t status_collect, status_clear;
        bool cleared;            // by 141339
    };
    // Only a request whose supervisor index agrees with the attach record gets as far as the port.
    // The last row agrees but has no port, and it is the one row where the two messages differ in
    // their result: 0xFFFFFFFF for collect, 1 for clear.
    const entry entries[] = {
        {"matched", veth_ifindex(7000), lveth_ifindex(0), 49, 0, 0, true},
        {"maps to another supervisor index", veth_ifindex(7999), lveth_ifindex(1), 50, 1, 1, false},
        {"no attach record", veth_ifindex(7002), lveth_ifindex(2), 51, 1, 1, false},
        {"matched, no port", veth_ifindex(7300), lveth_ifindex(300), 0, 0xFFFFFFFF, 1, false},
    };
    for (uint32_t opcode : {141338u, 141339u}) {
        SCOPED_TRACE(opcode);
        std::vector<sup_peer::port_ref> req;
        for (const entry &e : entries) {
            // Filled again for each opcode, so the second round does not depend on what the first
            // one left behind.
            if (e.ltl != 0) set_counters(e.ltl, distinct(100 * e.ltl));
            req.push_back({e.global, e.local, 0});
        }
        log_lines().clear();
        auto a = ask(opcode, sup_peer::build_vport_stats_req(req));
        ASSERT_TRUE(a.has_value()) << "no answer";
        std::vector<sup_peer::vport_stats> got;
        ASSERT_TRUE(sup_peer::parse_vport_stats_rsp(*a, &got));
        // Fatal on purpose: the entries carry no other key and are matched with the table by
        // position below.
        ASSERT_EQ(got.size(), std::size(entries));
        for (size_t i = 0; i < got.size(); i++) {
            const entry &e = entries[i];
            SCOPED_TRACE(e.name);
            EXPECT_EQ(got[i].global_ifindex, e.global);
            EXPECT_EQ(got[i].local_ifindex, e.local);
            bool clear = opcode == 141339;
            EXPECT_EQ(got[i].result, clear ? e.status_clear : e.status_collect);
            if (got[i].result != 0) {
                EXPECT_TRUE(all_zero(got[i].stats));
            } else if (clear) {
                // A clear leaves the rates, so the answer is not all zero: LTL 49 was filled from
                // 4900, holds a receive byte rate of 4909 and reports 49.
                counters left = distinct(100 * e.ltl);
                for (uint32_t k : {RX_PKTS, RX_UCAST, RX_BCAST, RX_MCAST, RX_BYTES, RX_DROPS, TX_PKTS, TX_UCAST, TX_BCAST,
                                   TX_MCAST, TX_BYTES, TX_DROPS, TX_FLOOD})
                    left[k] = 0;
                EXPECT_EQ(got[i].stats, expected(left)) << "counted after the clear";
            } else {
                EXPECT_EQ(got[i].stats, expected(distinct(100 * e.ltl)));
            }
            if (e.ltl != 0) {
                counters now = get_counters(e.ltl);
                // A refused entry must keep its counters under 141339 as well, so zeros are
                // expected for the matched row alone.
                EXPECT_EQ(carried_zero(now), clear && e.cleared) << "cleared";
            }
        }
        for (const auto &o : sup_peer::vport_stats_counter_orders(*a))
            EXPECT_EQ(o, (std::vector<uint16_t>{5, 21, 14, 15, 6, 7, 16, 17, 8, 20, 12, 13, 9, 10, 11, 18, 19}));
        char want[96];
        // The index from the attach record comes first, the one from the request second.
        snprintf(want, sizeof want, "veth mismatch (%x, %x)", veth_ifindex(7001), veth_ifindex(7999));
        EXPECT_TRUE(logged(want)) << want;
        EXPECT_TRUE(logged("veth not found"));
    }
}

// Unlike message 9004, which answers an undecodable payload with an empty one, this message gets
// no answer at all.
TEST_F(StatsMessages, AnUndecodableVirtualPortRequestIsNotAnswered)
{
    auto a = ask(141338, bytes{0, 0, 0, 1, 0, 18, 0, 4, 0, 0, 0, 5});   // count 5, no entries
    EXPECT_FALSE(a.has_value());
    EXPECT_TRUE(logged("parsing veth stats collect request"));
    EXPECT_EQ(count_calls(45), 0u);
}

}  // namespace

namespace {

// The rates an attach acknowledgement hands back (whole per second) reach
// the data path x 100, and nothing else of the port changes.
TEST_F(StatsMessages, StoredRatesReachTheDataPathAlone)
{
    counters c = distinct(40);
    set_counters(51, c);
    kr_stats_port_t s{};
    s.rx_byte_rate = 123;
    s.rx_packet_rate = 4;
    s.tx_byte_rate = 5678;
    s.tx_packet_rate = 9;
    s.rx_packets = 777777;   // not a rate: not stored
    ASSERT_EQ(kr_port_set_rate_stats(lveth_ifindex(2), &s), 0);
    // The expectation starts from the full record, so a change to any counter other than the four
    // rates fails the comparison. A rate of 123 per second is stored as 12300.
    counters want = c;
    want[RX_BYTE_RATE] = 12300;
    want[RX_PKT_RATE] = 400;
    want[TX_BYTE_RATE] = 567800;
    want[TX_PKT_RATE] = 900;
    EXPECT_EQ(get_counters(51), want);
    EXPECT_EQ(kr_port_set_rate_stats(lveth_ifindex(300), &s), -1) << "a port without entry";
    // Operation 315 is the one that writes rates; its refusal has to come back from the setter as
    // -1.
    failing().insert(315);
    EXPECT_EQ(kr_port_set_rate_stats(lveth_ifindex(2), &s), -1) << "the data path refused";
}

}  // namespace
