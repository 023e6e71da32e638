// Queue counters, rates and congestion with the host stand-in's counters
// scripted, dynamic fair queuing (operations 507 and 537), and the statistics
// of policy instances (operations 239, 240 and 260).
#include <gtest/gtest.h>

#include "krlog.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "krportchannel.h"
#include "qos_queue_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "vmksim.h"

namespace {

using namespace qos_test;
using namespace qos_driver;

const auto *const env = add_environment();

using Rates = QueueTest;

// Bytes out that make the 3-second pass measure 'kbps' kilobytes per second.
vmk_PortsetResPoolStats out_rate(uint32_t kbps) { return {0, 0, 0, (uint64_t)kbps * 3072, 0, 0}; }

TEST_F(Rates, CountersRatesAndCongestion)
{
    pool(1);
    pool(2);
    ASSERT_EQ(kr_qos_add_queue(1, 20, 30, 0, kAllOnes, 1, 0), 0);
    ASSERT_EQ(kr_qos_add_queue(2, 20, 40, 0, kAllOnes, 1, 0), 0);

    // Op 464 after op 707: only what came since the clear.
    traffic(20, 1, {10, 1000, 9, 900, 1, 100});
    ASSERT_EQ(op707(20, 1), 0u);
    traffic(20, 1, {3, 300, 2, 200, 1, 100});
    // The host counts the dropped frames among those that came in.
    const qstats q = op464(20, 1);
    EXPECT_EQ(q.status, 0u);
    EXPECT_EQ(std::vector<uint64_t>({q.pkts_in, q.pkts_out, q.bytes_in, q.bytes_out, q.pkts_drop, q.bytes_drop}),
              std::vector<uint64_t>({4, 2, 400, 200, 1, 100}));
    vmksim_ResPoolRefuse(port(20), VMKSIM_RP_STATS, VMK_FAILURE, 2);
    EXPECT_EQ(op464(20, 1).status, (uint32_t)-2);
    EXPECT_EQ(op707(20, 1), (uint32_t)-2);
    EXPECT_EQ(op464(20, 7).status, kAllOnes) << "no queue";
    EXPECT_EQ(op464(22, 1).status, kAllOnes) << "no uplink record";

    // Op 695: the first reading sets no rate, the second the difference / 8.
    EXPECT_EQ(ch().call(KR_OP_PER_QRATE_UPDATE, 0, 16, nullptr), 0u);
    EXPECT_EQ(op506(20, 1).second, std::vector<uint32_t>(6, 0));
    traffic(20, 1, {800, 80000, 792, 79200, 8, 800});
    vmksim_ClockAdvance(8000000);
    EXPECT_EQ(ch().call(KR_OP_PER_QRATE_UPDATE, 0, 16, nullptr), 0u);
    auto r = op506(20, 1);
    EXPECT_EQ(r.first, 0u);
    // Reply order: packets in, out, bytes in, out, dropped packets, bytes.
    EXPECT_EQ(r.second, std::vector<uint32_t>({101, 99, 10100, 9900, 1, 100}));
    EXPECT_EQ(op506(20, 7).first, kAllOnes) << "a class without a queue";

    // The 3-second pass keeps its own rates: op 506 still reports op 695's.
    ASSERT_EQ(kr_qos_q_calc_uplink_rate(20), 0);
    EXPECT_EQ(op506(20, 1).second[2], 10100u);

    // A counter that went down gives rate 0.
    ASSERT_TRUE(vmksim_ResPoolSetStats(port(20), pool_name(1), {1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(ch().call(KR_OP_PER_QRATE_UPDATE, 0, 16, nullptr), 0u);
    EXPECT_EQ(op506(20, 1).second, std::vector<uint32_t>(6, 0));
    ASSERT_EQ(kr_qos_q_calc_uplink_rate(20), 0);

    // Congestion: the classes' out rates above 85 % of the capacity, not at it.
    struct Case {
        uint32_t rate1, rate2;
        uint8_t congested;
    } cases[] = {{54400, 54400, 0}, {54400, 54401, 1}, {100, 100, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate1 + c.rate2);
        kr_qos_q_reset_dq_pie(0);
        traffic(20, 1, out_rate(c.rate1));
        traffic(20, 2, out_rate(c.rate2));
        ASSERT_EQ(kr_qos_q_calc_uplink_rate(20), 0);
        EXPECT_EQ(up(20)->rate_out, c.rate1 + c.rate2);
        EXPECT_EQ(kr_qos_q_is_uplink_congested(20), c.congested);
    }

    // A class sending exactly its configured rate: a 5 % margin.
    const uint32_t conf = kSpeedKBps * 30 / 100;
    traffic(20, 1, out_rate(conf));
    ASSERT_EQ(kr_qos_q_calc_uplink_rate(20), 0);
    EXPECT_EQ(kr_qos_q_get_local_deficit(20, 1), conf * 105 / 100 - conf);
    // A host that cannot be read stops the pass there.
    vmksim_ResPoolRefuse(port(20), VMKSIM_RP_STATS, VMK_FAILURE, 1);
    EXPECT_EQ(kr_qos_q_calc_rate(), -1);

    // Op 470 writes only traces: nothing with the trace bit off.
    const uint32_t word = kr_debug_print_krqosqueue;
    kr_debug_print_krqosqueue &= ~KR_LVL_DEBUG;
    dp_test::log_clear();
    EXPECT_EQ(ch().call(KR_OP_QOS_DUMP_QUEUE_INFO, 0, 16, nullptr), 0u);
    EXPECT_EQ(dp_test::log_count(""), 0);
    kr_debug_print_krqosqueue = word | KR_LVL_DEBUG;
    EXPECT_EQ(ch().call(KR_OP_QOS_DUMP_QUEUE_INFO, 0, 16, nullptr), 0u);
    EXPECT_EQ(dp_test::log_count("[1]: BW: 30, QDepth: 0"), 1);
    kr_debug_print_krqosqueue = word;
}

TEST_F(Rates, FairQueuingSwitchNotifiesTheAgent)
{
    dp_test::notify_tap_start();
    EXPECT_EQ(ch().call(KR_OP_QOS_DQ_START, 0, 16, nullptr), 1u);
    EXPECT_EQ(ch().call(KR_OP_QOS_DQ_START, 0, 16, nullptr), 0u);
    std::vector<std::vector<uint8_t>> got;
    for (const dp_test::notice_t &n : dp_test::notify_take())
        if (n.type == KR_DP_NOTIFY_QOS_DQ) got.push_back(n.data);
    EXPECT_EQ(got, (std::vector<std::vector<uint8_t>>{{10, 0, 0, 0, 0, 0, 0, 0}, {20, 0, 0, 0, 0, 0, 0, 0}}));
}

// One tick of op 537 over uplink 20 (capacity 1000 KB/s) and a second uplink
// in its port group. Each class: its share and the out rate that gives it the
// local deficit in the comment; the expected current shares after the tick.
TEST_F(Rates, OneFairQueuingTick)
{
    struct Cls {
        uint32_t share, rate;
    };
    struct Case {
        const char *name;
        std::vector<Cls> classes;
        std::vector<uint32_t> after;
        bool alone = false;   // uplink 20 the only member of its group
    } cases[] = {
        // -100 and +150: 100 moves; 700 - 100 = 600 bytes is 60 %, 30 % + 100 bytes 40 %.
        {"a deficit and a larger surplus", {{30, 191}, {70, 810}}, {40, 60}},
        {"the same, alone in its group", {{30, 191}, {70, 810}}, {30, 70}, true},
        // 0 and +150.
        {"no class in deficit", {{30, 286}, {70, 810}}, {30, 70}},
        // -100 and +151 over a byte share of 80: 56 moves (70 % of 80), then
        // the spent surplus ends the turns: 24 bytes is 2 %, 92 % + 56 bytes 97 %.
        {"a surplus class with a small share", {{92, 781}, {8, 220}}, {97, 2}},
        // -30, -20 and -10: the first takes 70 % of the last's 500 bytes
        // (20 % + 35 %), the last keeps 15 %, the middle its configured 30 %.
        {"every class in deficit", {{20, 162}, {30, 267}, {50, 467}}, {55, 30, 15}},
    };
    uint32_t base = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kr_qos_q_cleanup(1), 0);
        // The records first (a class 9 queue, then gone), with a capacity of 1000.
        pool(base + 9);
        snprintf(kr_phys_port_table[21 - 17].pg_name, KR_PG_NAME_SIZE, "%s", c.alone ? "pg-other" : "pg-up");
        for (uint32_t ltl : {20u, 21u}) {
            ASSERT_EQ(kr_qos_add_queue(base + 9, ltl, 10, 0, kAllOnes, 1, 0), 0);
            kr_qosq_uncond_remove(ltl, base + 9);
        }
        up(20)->speed = 1000;
        for (size_t i = 0; i < c.classes.size(); i++) {
            pool(base + (uint32_t)i);
            ASSERT_EQ(kr_qos_add_queue(base + (uint32_t)i, 20, c.classes[i].share, 0, kAllOnes, 1, 0), 0);
            traffic(20, base + (uint32_t)i, out_rate(c.classes[i].rate));
        }
        EXPECT_EQ(ch().call(KR_OP_KRQOS_DQ_TIMER_HDL, 0, 16, nullptr), 0u);
        EXPECT_EQ(kr_qos_q_is_uplink_congested(20), 1);
        for (size_t i = 0; i < c.after.size(); i++) {
            EXPECT_EQ(up(20)->dq_pie->shares[base + i], c.after[i]) << i;
            EXPECT_EQ(host_cfg(20, base + (uint32_t)i).first, c.after[i]) << i;
            EXPECT_EQ(up(20)->pie->shares[base + i], c.classes[i].share) << "the configured share stays";
        }
        for (size_t i = 0; i <= c.classes.size(); i++) ASSERT_EQ(kr_qos_del_plat_respool(base + (uint32_t)i), 0);
        ASSERT_EQ(kr_qos_del_plat_respool(base + 9), 0);
        base += 10;
    }
}

TEST_F(Rates, TheSeventeenthPortGroupFormsNone)
{
    pool(1);
    for (uint32_t ltl = 24; ltl <= 36; ltl++) uplink(ltl, ("pg" + std::to_string(ltl)).c_str());
    for (uint32_t ltl = 20; ltl <= 36; ltl++) {
        snprintf(kr_phys_port_table[ltl - 17].pg_name, KR_PG_NAME_SIZE, "pg%u", ltl);
        ASSERT_EQ(kr_qos_add_queue(1, ltl, 10, 0, kAllOnes, 1, 0), 0) << ltl;
    }
    for (uint32_t ltl = 20; ltl < 36; ltl++) EXPECT_EQ(up(ltl)->pgid, ltl - 20);
    EXPECT_EQ(up(36)->pgid, kAllOnes);
    EXPECT_EQ(krqos_dq_get_next_free_pgidx(), kAllOnes);
    EXPECT_EQ(ch().call(KR_OP_KRQOS_DQ_TIMER_HDL, 0, 16, nullptr), 0u);
    // A class's records move to another id: one record never sits in two
    // slots (the clean-up would free it twice).
    kr_qos_uplink_pg_t *pg = uplink_pg_table[0];
    ASSERT_NE(pg->global[1], nullptr);
    const kr_qos_dq_stats_t *rec = pg->global[1];
    EXPECT_EQ(krqos_dq_update_uplink_pg_entry(0, 9, 1), 0u);
    EXPECT_EQ(pg->global[9], rec);
    EXPECT_EQ(pg->global[1], nullptr);
    EXPECT_EQ(krqos_dq_delete_uplink_pg_entry(0, 9), 0u);
    EXPECT_EQ(pg->global[9], nullptr);
    EXPECT_EQ(krqos_dq_update_uplink_pg_entry(16, 9, 1), kAllOnes);
}

// ---- Statistics of instances --------------------------------------------------------------------------

class Stats : public QueueTest {
protected:
    static constexpr uint32_t kVeth = 50;
    // Policy 3 on the virtual port: class 100 policed by 101 (CoS), class 102
    // match-any of two filters, unpoliced.
    void SetUp() override
    {
        QueueTest::SetUp();
        make_port(kVeth);
        ASSERT_EQ(ch().open(1, 0), 0u);
        ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
        ASSERT_EQ(ch().add_node(1, 102, 0, classmap(1, {cos_filter(7, 1), cos_filter(8, 2)})), 0u);
        ASSERT_EQ(ch().add_policy(1, 3, policy({{100, 101}, {102, kNoPolicer}})), 0u);
        ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, kVeth), 0u);
        ASSERT_EQ(ch().open(1, 0), 0u);
        ASSERT_EQ(ch().add_inst(1, inst_req(2, pinst(3, 2, KR_QOS_USE_EGRESS, 0, KR_QOS_PI_NO_STATS, kVeth))).status,
                  0u);
        ASSERT_EQ(ch().verify(1).status, 0u);
        ASSERT_EQ(ch().commit(1).status, 0u);
    }
    uint32_t op239(const bytes &desc, uint32_t *classes, uint32_t *filters)
    {
        bytes b = desc, reply(8, 0);
        const uint32_t st = ch().call(KR_OP_QOS_GET_STATS_PREP, 0, 11, &b, nullptr, &reply);
        *classes = kr_get_le32(&reply[0]);
        *filters = kr_get_le32(&reply[4]);
        return st;
    }
    // Op 240 or 260 with 'room' bytes after the descriptor, all 0xEE.
    uint32_t op_entries(uint32_t op, uint32_t mode, const bytes &desc, uint32_t room, bytes *out)
    {
        *out = desc;
        out->resize(KR_QOS_PINST_SIZE + room, 0xEE);
        return ch().call(op, mode, 7, out, nullptr, nullptr, KR_QOS_PINST_SIZE);
    }
    static kr_qos_dp_pinst_t *inst() { return kr_qos_slot(0, kVeth, KR_QOS_SLOT_INGRESS)->pinst; }
};

TEST_F(Stats, ClassEntriesAndFilterEntries)
{
    const bytes desc = pinst(3, 1, KR_QOS_USE_INGRESS, 0, 0, kVeth);
    uint32_t n = 0, m = 0;
    ASSERT_EQ(op239(desc, &n, &m), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(m, 3u) << "class 100's one filter and class 102's two";
    EXPECT_EQ(op239(pinst(3, 1, KR_QOS_USE_EGRESS_Q, 0, 0, kVeth), &n, &m), 1u) << "no such instance";

    kr_qos_dp_pinst_t *p = inst();
    p->class_stats[0].bytes = 1000;
    p->class_stats[0].packets = 10;
    p->class_stats[1].bytes = 64;
    p->class_stats[1].packets = 1;
    p->class_stats[1].filters[0] = {40, 1};
    p->class_stats[1].filters[1] = {24, 2};
    kr_police_bucket_t &bk = p->policers[0]->bucket;
    bk.conform_bytes = 11, bk.conform_pkts = 12, bk.exceed_bytes = 13, bk.exceed_pkts = 14;
    bk.violate_bytes = 15, bk.violate_pkts = 16;

    bytes b;
    EXPECT_EQ(op_entries(KR_OP_QOS_GET_STATS_DATA, 0, desc, KR_QOS_CS_SIZE, &b), 1u) << "room for one class fewer";
    EXPECT_EQ(bytes(b.begin() + KR_QOS_PINST_SIZE, b.end()), bytes(KR_QOS_CS_SIZE, 0xEE)) << "nothing written";

    ASSERT_EQ(op_entries(KR_OP_QOS_GET_STATS_DATA, 0, desc, 2 * KR_QOS_CS_SIZE, &b), 0u);
    // The policed class, byte by byte against its bucket.
    bytes want(KR_QOS_CS_SIZE, 0xEE);
    auto put64 = [&](uint32_t off, uint64_t v) { kr_put_le64(&want[off], v); };
    kr_put_le32(&want[0], 100);
    kr_put_le32(&want[4], 1);
    put64(8, 1000);
    put64(16, 10);
    kr_put_le32(&want[56], 101);
    put64(60, bk.fill1);
    put64(68, bk.fill2);
    put64(76, bk.max1);
    put64(84, bk.max2);
    put64(92, bk.tokens1);
    put64(100, bk.tokens2);
    put64(108, 11);
    put64(116, 12);
    put64(124, 13);
    put64(132, 14);
    put64(144, 15);
    put64(152, 16);
    EXPECT_EQ(bytes(b.begin() + KR_QOS_PINST_SIZE, b.begin() + KR_QOS_PINST_SIZE + KR_QOS_CS_SIZE), want);
    // The unpoliced class: all ones at 56, bytes 60 to 159 as given.
    const uint8_t *e = &b[KR_QOS_PINST_SIZE + KR_QOS_CS_SIZE];
    EXPECT_EQ(kr_get_le32(e + 0), 102u);
    EXPECT_EQ(kr_get_le32(e + 4), 2u);
    EXPECT_EQ(kr_get_le64(e + 8), 64u);
    EXPECT_EQ(kr_get_le32(e + 56), kAllOnes);
    EXPECT_EQ(bytes(e + 60, e + 160), bytes(100, 0xEE));

    // The match-any filters: one entry each, while they fit.
    ASSERT_EQ(op_entries(KR_OP_QOS_GET_MATCHANY_DATA, 0, desc, 3 * KR_QOS_MA_SIZE, &b), 0u);
    EXPECT_EQ(kr_get_le32(&b[19]), 1u);
    EXPECT_EQ(kr_get_le32(&b[39]), 7u);
    EXPECT_EQ(kr_get_le64(&b[43]), 40u);
    EXPECT_EQ(kr_get_le32(&b[59]), 8u);
    EXPECT_EQ(kr_get_le64(&b[71]), 2u);
    ASSERT_EQ(op_entries(KR_OP_QOS_GET_MATCHANY_DATA, 0, desc, 2 * KR_QOS_MA_SIZE + 5, &b), 0u);
    EXPECT_EQ(bytes(b.begin() + 59, b.end()), bytes(5, 0xEE));

    // Mode 4 clears what it read; tokens and fills stay.
    const uint64_t tokens = bk.tokens1, fill = bk.fill1;
    ASSERT_EQ(op_entries(KR_OP_QOS_GET_STATS_DATA, KR_QOS_STATS_MODE_CLEAR, desc, 2 * KR_QOS_CS_SIZE, &b), 0u);
    ASSERT_EQ(op_entries(KR_OP_QOS_GET_MATCHANY_DATA, KR_QOS_STATS_MODE_CLEAR, desc, 3 * KR_QOS_MA_SIZE, &b), 0u);
    ASSERT_EQ(op_entries(KR_OP_QOS_GET_STATS_DATA, 0, desc, 2 * KR_QOS_CS_SIZE, &b), 0u);
    for (uint32_t off : {8u, 16u, 108u, 116u, 124u, 132u, 144u, 152u, 160u + 8u})
        EXPECT_EQ(kr_get_le64(&b[19 + off]), 0u) << off;
    EXPECT_EQ(kr_get_le64(&b[19 + 92]), tokens);
    EXPECT_EQ(kr_get_le64(&b[19 + 60]), fill);
    ASSERT_EQ(op_entries(KR_OP_QOS_GET_MATCHANY_DATA, 0, desc, 3 * KR_QOS_MA_SIZE, &b), 0u);
    EXPECT_EQ(kr_get_le64(&b[43]), 0u);

    // Class map 102 replaced by one of three filters: the instance keeps its
    // two counters, and the read stops there instead of writing past them.
    ASSERT_EQ(ch().open(2, 0), 0u);
    ASSERT_EQ(ch().add_node(2, 102, 0, classmap(1, {cos_filter(7, 1), cos_filter(8, 2), cos_filter(9, 4)})), 0u);
    ASSERT_EQ(ch().commit(2).status, 0u);
    ASSERT_EQ(op_entries(KR_OP_QOS_GET_MATCHANY_DATA, 0, desc, 4 * KR_QOS_MA_SIZE, &b), 0u);
    EXPECT_EQ(kr_get_le32(&b[59]), 8u);
    EXPECT_EQ(bytes(b.begin() + 79, b.end()), bytes(KR_QOS_MA_SIZE, 0xEE));

    // An instance without statistics.
    const bytes quiet = pinst(3, 2, KR_QOS_USE_EGRESS, 0, 0, kVeth);
    EXPECT_EQ(op_entries(KR_OP_QOS_GET_STATS_DATA, 0, quiet, 2 * KR_QOS_CS_SIZE, &b), 4u);
    EXPECT_EQ(op_entries(KR_OP_QOS_GET_MATCHANY_DATA, 0, quiet, 2 * KR_QOS_MA_SIZE, &b), 1u);
}

TEST_F(Stats, AQueuingClassOnAChannelReportsItsMembersSum)
{
    // Channel 561 of members 20 and 21, its queuing policy 12 with class 40.
    make_port(561);
    uint8_t idx[4] = {0, 0, 0, 0};
    ASSERT_EQ(kr_set_port_pc_entry_index(561, idx), 0);
    kr_portchannel_entry_t &pce = kr_portchannel_table[0];
    kr_word_set(pce.pc_ltl, 561u);
    kr_word_set(pce.channel_number, 1u);
    kr_word_set(pce.num_ports[0], 2u);
    kr_word_set(pce.mem_lltl[0][0], 20u);
    kr_word_set(pce.mem_lltl[0][1], 21u);
    ASSERT_EQ(ch().open(2, 0), 0u);
    ASSERT_EQ(ch().add_node(2, 40, 140, classmap(0, {queue_filter(1)})), 0u);
    ASSERT_EQ(ch().add_policy(2, 12, policy({{40, kNoPolicer, {bw_action(30)}}})), 0u);
    ASSERT_EQ(ch().add_inst(2, inst_req(5, pinst(12, 5, KR_QOS_USE_EGRESS_Q, 0, 0, 561), {20, 21})).status, 0u);
    ASSERT_EQ(ch().verify(2).status, 0u);
    ASSERT_EQ(ch().commit(2).status, 0u);
    ASSERT_NE(queue(20, 40), nullptr);
    ASSERT_NE(queue(21, 40), nullptr);
    traffic(20, 40, {5, 500, 5, 500, 0, 0});
    traffic(21, 40, {7, 700, 6, 600, 1, 100});
    const bytes desc = pinst(12, 5, KR_QOS_USE_EGRESS_Q, 0, 0, 561);
    bytes b;
    ASSERT_EQ(op_entries(KR_OP_QOS_GET_STATS_DATA, 0, desc, KR_QOS_CS_SIZE, &b), 0u);
    // "In" counts the drops: 500 + 700 + 100 bytes.
    EXPECT_EQ(kr_get_le64(&b[19 + 8]), 1300u);
    EXPECT_EQ(kr_get_le64(&b[19 + 16]), 13u);
    EXPECT_EQ(kr_get_le64(&b[19 + 24]), 100u);
    EXPECT_EQ(kr_get_le64(&b[19 + 32]), 1u);
    // A member whose counters cannot be read adds nothing.
    vmksim_ResPoolRefuse(port(21), VMKSIM_RP_STATS, VMK_FAILURE, 2);
    ASSERT_EQ(op_entries(KR_OP_QOS_GET_STATS_DATA, 0, desc, KR_QOS_CS_SIZE, &b), 0u);
    EXPECT_EQ(kr_get_le64(&b[19 + 8]), 500u);
    EXPECT_EQ(kr_get_le64(&b[19 + 16]), 5u);
    for (kr_portchannel_entry_t &e : kr_portchannel_table) e = kr_portchannel_entry_t{};
}

}  // namespace
