// The LISP agent on the agent's driven clock: the aging ticks and full
// sweeps, the statistics walk of the data path's map cache (answers
// scripted for the counters, and the data path's own walk of the mappings
// the agent's cache operations installed), the overlay
// notification forwarded to the supervisors' SAP 401, and the records the
// supervisor's requests become. Requests are built and messages read by the
// supervisor peer's own code.
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpanotify.h"
#include "krlispagent.h"
#include "l2_env.h"
#include "sup_msgs_lisp.h"

namespace {

using namespace l2_test;

class Lisp : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        kr_debug_print_krlispagent = 0xFF;
        lisp_age = KR_LISP_AGE_DEFAULT_S;
        lisp_age_sweep_count = 1;
        ASSERT_EQ(kr_lisp_agent_init(), 0);
        agent_env::clear_records();
    }
    void TearDown() override
    {
        kr_lisp_agent_exit();
        agent_env::clear_answers();
        kr_dpa_notify_data_len = UINT32_MAX;
        Env::TearDown();
    }
    // The aging value of each tick of 'ticks', and whether it walked the map cache.
    std::vector<std::pair<uint8_t, bool>> run_ticks(int ticks)
    {
        std::vector<std::pair<uint8_t, bool>> out;
        for (int t = 0; t < ticks; t++) {
            agent_env::clear_records();
            advance_us(KR_LISP_TICK_US);
            auto age = calls_of(KR_OP_AGE_LISP_MAPCACHE);
            EXPECT_EQ(age.size(), 1u) << "tick " << t + 1;
            EXPECT_EQ(count_calls(KR_OP_LISPDB_RL_AGER), 1u);
            out.push_back({age.empty() || age[0].sent.empty() ? 0 : age[0].sent[0],
                           count_calls(KR_OP_GET_LISP_MAPCACHE) != 0});
        }
        return out;
    }
    // A map cache of 'n' mappings; mapping i's counters (i + 1, 2 i) unless 'zero'.
    static void script_map_cache(uint32_t n, bool zero = false)
    {
        agent_env::script_fns()[KR_OP_GET_LISP_MAPCACHE] = [n, zero](uint32_t, uint8_t *q, uint32_t size) -> int {
            if (q == nullptr || size < KR_LISP_MCQ_SIZE) return 2;
            const uint32_t i = kr_get_le32(q + KR_LISP_MCQ_CURSOR_VALID) != 0 ? kr_get_le32(q + KR_LISP_MCQ_CURSOR_PREFIX) : 0;
            kr_put_le32(q + KR_LISP_MCQ_EXISTS, 1);
            if (i >= n) {
                kr_put_le32(q + KR_LISP_MCQ_COUNT, n);
                return KR_LISP_MCQ_END;
            }
            kr_put_le32(q + KR_LISP_MCQ_COUNT, n);
            kr_put_le32(q + KR_LISP_MCQ_EID, 0x0A000000 + i);
            kr_put_le32(q + KR_LISP_MCQ_ADDRESS, 0xC0A80000 + i);
            kr_put_le32(q + KR_LISP_MCQ_COUNTER_1, zero ? 0 : i + 1);
            kr_put_le32(q + KR_LISP_MCQ_COUNTER_2, zero ? 0 : 2 * i);
            kr_put_le32(q + KR_LISP_MCQ_NEXT_PREFIX, i + 1);
            kr_put_le32(q + KR_LISP_MCQ_NEXT_LEN, 32);
            return 0;
        };
    }
    // The statistics messages supervisor A received, parsed.
    std::vector<std::vector<sup_peer::lisp_eid_stats>> stats_received()
    {
        agent_env::pump(200);
        std::vector<std::vector<sup_peer::lisp_eid_stats>> out;
        for (const auto &m : take(kA, MTS_OPC_LISP_EID_STATS)) {
            EXPECT_EQ(m.dst_sap, KR_LISP_SAP);
            std::vector<sup_peer::lisp_eid_stats> s;
            EXPECT_TRUE(sup_peer::parse_lisp_eid_stats(m.payload, &s));
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(Lisp, EveryFortiethTickIsAFullSweepAndTheIntervalCanChange)
{
    script_map_cache(0);
    auto ticks = run_ticks(40);
    for (int t = 0; t < 39; t++) EXPECT_EQ(ticks[t], std::make_pair(uint8_t(1), false)) << "tick " << t + 1;
    EXPECT_EQ(ticks[39], std::make_pair(uint8_t(3), true));

    struct Case {
        uint32_t seconds;
        std::vector<uint8_t> values;
    } cases[] = {{30, {1, 3, 1, 3}}, {10, {3, 3, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        ASSERT_EQ(kr_restart_lisp_timer(c.seconds), 0);
        EXPECT_EQ(lisp_age, c.seconds);
        std::vector<uint8_t> got;
        for (auto [v, walked] : run_ticks((int)c.values.size())) {
            got.push_back(v);
            EXPECT_EQ(walked, v == 3);
        }
        EXPECT_EQ(got, c.values);
    }
}

TEST_F(Lisp, StatisticsGoToTheSupervisorsInMessagesOfAtMost2000)
{
    script_map_cache(2500);
    take(kA);
    kr_report_eid_stats();
    auto msgs = stats_received();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].size(), 2000u);
    EXPECT_EQ(msgs[1].size(), 500u);
    EXPECT_EQ(msgs[1][499], (sup_peer::lisp_eid_stats{0x0A000000 + 2499, 32, 0xC0A80000 + 2499, 2500, 4998}));
    EXPECT_EQ(count_calls(KR_OP_GET_LISP_MAPCACHE), 2501u);
    // The first call starts the walk, each later one from the last answer's cursor.
    auto q = calls_of(KR_OP_GET_LISP_MAPCACHE);
    EXPECT_EQ(kr_get_le32(q[0].sent.data() + KR_LISP_MCQ_SELECT), 2u);
    EXPECT_EQ(kr_get_le32(q[0].sent.data() + KR_LISP_MCQ_CURSOR_VALID), 0u);
    EXPECT_EQ(kr_get_le32(q[0].sent.data() + KR_LISP_MCQ_FLAGS), 3u);
    EXPECT_EQ(kr_get_le32(q[7].sent.data() + KR_LISP_MCQ_CURSOR_VALID), 1u);
    EXPECT_EQ(kr_get_le32(q[7].sent.data() + KR_LISP_MCQ_CURSOR_PREFIX), 7u);
}

TEST_F(Lisp, MappingsWithoutTrafficAndAnEmptyMapCacheSendNothing)
{
    struct Case {
        const char *what;
        std::function<void()> script;
    } cases[] = {
        {"counters 0", [] { script_map_cache(30, true); }},
        {"no map cache",
         [] {
             agent_env::script_fns()[KR_OP_GET_LISP_MAPCACHE] = [](uint32_t, uint8_t *, uint32_t) { return 0; };
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        agent_env::clear_answers();
        c.script();
        take(kA);
        kr_report_eid_stats();
        EXPECT_TRUE(stats_received().empty());
    }
    EXPECT_TRUE(logged("mapcache is empty"));

    // The data path's own map cache, filled by the agent's cache operations
    // (op 441) and walked by op 460 itself: its mappings have seen no
    // traffic, so nothing is sent, and the walk takes each once and its end.
    agent_env::clear_answers();
    for (uint32_t i = 0; i < 30; i++)
        call(kr_lisp_ipv4_cache_op_handler, MTS_OPC_LISP_IPV4_CACHE_OP,
             sup_peer::build_lisp_cache_op(1, 0x0A400000 + (i << 8), i % 2 == 0 ? 24 : 23, 1, 0xC0A80001));
    agent_env::clear_records();
    take(kA);
    kr_report_eid_stats();
    EXPECT_TRUE(stats_received().empty());
    EXPECT_EQ(count_calls(KR_OP_GET_LISP_MAPCACHE), 31u);
    call(kr_lisp_ipv4_cache_op_handler, MTS_OPC_LISP_IPV4_CACHE_OP, sup_peer::build_lisp_cache_op(3, 0, 0, 0, 0));
    agent_env::clear_records();
    kr_report_eid_stats();
    EXPECT_EQ(count_calls(KR_OP_GET_LISP_MAPCACHE), 1u) << "op 3 emptied it";
}

TEST_F(Lisp, TheDataPathsNotificationReachesTheSupervisorsUnchanged)
{
    uint8_t n[20 + 2 * 20] = {};
    const uint32_t words[] = {3, kCard, 0x0A010101, 24, 2, 0x0A020202, 32, 0xC0A80101, 7, 8, 0x0A030303, 16, 0xC0A80202, 9, 10};
    for (size_t i = 0; i < 15; i++) kr_put_le32(n + 4 * i, words[i]);
    take(kA);
    kr_dpa_notify_data_len = sizeof n;
    EXPECT_EQ(kr_lisp_notify_msg_handler(n), 0);
    agent_env::pump(20);
    auto got = take(kA, MTS_OPC_LISP_NOTIFY);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dst_sap, KR_LISP_SAP);
    sup_peer::lisp_notify m;
    ASSERT_TRUE(sup_peer::parse_lisp_notify(got[0].payload, &m));
    EXPECT_EQ(m, (sup_peer::lisp_notify{3, kCard, 0x0A010101, 24,
                                        {{0x0A020202, 32, 0xC0A80101, 7, 8}, {0x0A030303, 16, 0xC0A80202, 9, 10}}}));
    // A head that counts more records than arrived is not forwarded.
    kr_put_le32(n + 16, 3);
    EXPECT_EQ(kr_lisp_notify_msg_handler(n), 1);
    agent_env::pump(20);
    EXPECT_TRUE(take(kA, MTS_OPC_LISP_NOTIFY).empty());
}

TEST_F(Lisp, RequestsBecomeTheDataPathsRecords)
{
    // A port set's settings: 16 bytes and an LTL per interface, that total as the count.
    EXPECT_NE(call(kr_lisp_port_ipv4_config_handler, MTS_OPC_LISP_PORT_IPV4_CONFIG,
                   sup_peer::build_lisp_port_ipv4(1, 0x0A000001, 0xFFFFFF00, {lveth_if(49), lveth_if(50)})),
              -1);
    auto port = calls_of(KR_OP_LISP_SET_IPV4_PORT_CONFIG);
    ASSERT_EQ(port.size(), 1u);
    bytes want(24, 0);
    const uint32_t pw[] = {1, 0x0A000001, 0xFFFFFF00, 2, 49, 50};
    for (size_t i = 0; i < 6; i++) kr_put_le32(want.data() + 4 * i, pw[i]);
    EXPECT_EQ(port[0].sent, want);
    agent_env::clear_records();
    EXPECT_EQ(call(kr_lisp_port_ipv4_config_handler, MTS_OPC_LISP_PORT_IPV4_CONFIG,
                   sup_peer::build_lisp_port_ipv4(1, 0x0A000001, 0xFFFFFF00, {})),
              0);
    EXPECT_EQ(count_calls(KR_OP_LISP_SET_IPV4_PORT_CONFIG), 0u);

    // Locator pool: 28 bytes, the addresses most significant byte first.
    const std::array<uint8_t, 6> mac{0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    struct Case {
        uint8_t op;
        uint32_t dp_op;   // 0: none
    } cases[] = {{0, KR_OP_LISP_SET_RLOC_IP_POOL_CFG}, {1, KR_OP_LISP_DEL_RLOC_IP_POOL_CFG}, {2, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.op));
        agent_env::clear_records();
        call(kr_lisp_rloc_handler, MTS_OPC_LISP_RLOC_POOL,
             sup_peer::build_lisp_rloc_pool(c.op, 300, 0x0A0B0C0D, 0xFFFF0000, 0x0A0B0001, uplink_if(17), mac));
        size_t pool_calls = count_calls(KR_OP_LISP_SET_RLOC_IP_POOL_CFG) + count_calls(KR_OP_LISP_DEL_RLOC_IP_POOL_CFG);
        if (c.dp_op == 0) {
            EXPECT_EQ(pool_calls, 0u);
            continue;
        }
        auto r = calls_of(c.dp_op);
        ASSERT_EQ(r.size(), 1u);
        const bytes expect = {c.op, 0,    0x2C, 0x01, 0x0A, 0x0B, 0x0C, 0x0D, 0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x0B,
                              0x00, 0x01, 17,   0,    0,    0,    0x00, 0x50, 0x56, 0x01, 0x02, 0x03, 0,    0};
        EXPECT_EQ(r[0].sent, expect);
    }

    // Global settings: roles then proxy router for 1, nothing for 4.
    agent_env::clear_records();
    call(kr_lisp_global_config_handler, MTS_OPC_LISP_GLOBAL_CONFIG, sup_peer::build_lisp_global(1, 1, 0x0A000009));
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (const auto &c : calls())
        if (c.op == KR_OP_LISP_SET_ITR_ETR_ENABLED || c.op == KR_OP_LISP_SET_IPV4_PETR) seen.push_back({c.op, c.arg});
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{KR_OP_LISP_SET_ITR_ETR_ENABLED, 1},
                                                                {KR_OP_LISP_SET_IPV4_PETR, 0x0A000009}}));
    agent_env::clear_records();
    EXPECT_EQ(call(kr_lisp_global_config_handler, MTS_OPC_LISP_GLOBAL_CONFIG, sup_peer::build_lisp_global(4, 1, 9)), 0);
    EXPECT_TRUE(calls().empty());

    // A map-cache entry: its 20 bytes; from supervisor B (which does not
    // configure this host) nothing, and neither a pool notice.
    agent_env::clear_records();
    call(kr_lisp_ipv4_cache_op_handler, MTS_OPC_LISP_IPV4_CACHE_OP,
         sup_peer::build_lisp_cache_op(1, 0x0A640000, 16, 1, 0xC0A80001));
    auto op = calls_of(KR_OP_LISP_PROCESS_CACHE_OP);
    ASSERT_EQ(op.size(), 1u);
    bytes cw(20);
    const uint32_t ow[] = {1, 0x0A640000, 16, 1, 0xC0A80001};
    for (size_t i = 0; i < 5; i++) kr_put_le32(cw.data() + 4 * i, ow[i]);
    EXPECT_EQ(op[0].sent, cw);
    agent_env::clear_records();
    EXPECT_EQ(call(kr_lisp_ipv4_cache_op_handler, MTS_OPC_LISP_IPV4_CACHE_OP,
                   sup_peer::build_lisp_cache_op(1, 0x0A640000, 16, 1, 0xC0A80001), kB),
              1);
    EXPECT_EQ(call(kr_lisp_rloc_handler, MTS_OPC_LISP_RLOC_POOL,
                   sup_peer::build_lisp_rloc_pool(0, 300, 1, 2, 3, uplink_if(17), mac), kB),
              1);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(log_count("DPALISP_NOT_ALLOWED"), 2u);
    EXPECT_TRUE(replies().empty()) << "nothing of the LISP agent is answered";
}

}  // namespace
