// The QoS tables and policers with several threads (run under
// ThreadSanitizer and AddressSanitizer in CI): a policer stopped while its
// refill runs, readers of the lookup table under the read lock while
// commits replace the instances they read and speed changes resize them,
// the stages on lists while policies, tables and pools change, and a tool's
// statistics reads on a connection of its own while the agent's commits and
// removals free what they read, and while refills and charges change a
// policer's counters and the stages count into a class's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kr_bytes.h"
#include "krpacket.h"
#include "krpolicer.h"
#include "krqos.h"
#include "qos_env.h"
#include "qos_queue_env.h"
#include "vmksim.h"

namespace {

using namespace qos_test;
using namespace qos_driver;

const auto *const env = add_environment();

// Advances the driven clock tick by tick until told to stop.
class Ticker {
public:
    Ticker()
        : thread_([this] {
              while (!stop_.load()) vmksim_ClockAdvance(KR_QOS_POLICER_TICK_US);
          })
    {
    }
    ~Ticker()
    {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using Threads = QosTest;

TEST_F(Threads, StoppingAPolicerWaitsForItsRefill)
{
    Ticker ticker;
    for (int i = 0; i < 400; i++) {
        auto *b = new kr_police_bucket_t{};
        b->fill1 = b->fill2 = 10;
        b->max1 = b->max2 = 1000;
        ASSERT_EQ(kr_police_bucket_start(b, KR_QOS_POLICER_TICK_US, "qos_bucket"), 0);
        if (i % 2 == 0) std::this_thread::yield();
        kr_police_bucket_stop(b);
        // Freed at once: a refill still running would touch freed memory.
        delete b;
    }
}

TEST_F(Threads, ReadersOfTheTableNeverHoldAReleasedInstance)
{
    make_port(50);
    make_port(17);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
    ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, 50), 0u);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> seen{0};
    auto reader = [&] {
        kr_packet_ctx_t ctx{};
        ctx.length = 100;
        while (!stop.load()) {
            kr_qos_config_read_lock();
            const kr_qos_dp_pinst_t *p = kr_qos_slot(kr_qos_get_lookup_tbl_id(), 50, KR_QOS_SLOT_INGRESS)->pinst;
            if (p != nullptr && p->classmap_cnt == 1 && p->policers[0] != nullptr) {
                const uint8_t *policy = kr_qos_policy_config_table[p->policy_id].policy;
                if (policy != nullptr && kr_qos_policy_classes(policy) == 1 && p->policers[0]->node_id == 101) {
                    kr_police(&ctx, &p->policers[0]->bucket);
                    seen.fetch_add(1);
                }
            }
            kr_qos_config_read_unlock();
        }
    };
    std::thread readers[3] = {std::thread(reader), std::thread(reader), std::thread(reader)};
    {
        Ticker ticker;
        for (uint32_t i = 0; i < 25; i++) {
            ASSERT_EQ(ch().open(1, 0), 0u);
            ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
            ASSERT_EQ(install(1, 10 + i, 3, KR_QOS_USE_INGRESS, 50), 0u);
            ASSERT_EQ(ch().call(303, 50, 16, nullptr), 0u);
        }
    }
    stop.store(true);
    for (std::thread &t : readers) t.join();
    EXPECT_GT(seen.load(), 0u);
}

// The stages on several processors while the control side replaces the
// policies they read, switches tables (holding and reusing the pools) and
// deletes and re-adds the pools that egress queuing tags with.
TEST_F(Threads, StagesRunWhilePoliciesAndPoolsChange)
{
    make_port(50);
    make_port(20);
    const bytes frame = pcap_frame("q_udp_tos01");
    auto stage = [&](uint32_t table) {
        ASSERT_EQ(ch().open(1, table), 0u);
        ASSERT_EQ(ch().add_node(1, 200, 1, classmap(0, {queue_filter(1)})), 0u);
        ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
        ASSERT_EQ(ch().add_policy(1, 4, policy({{200, kNoPolicer, {mark_action(0, 46), bw_action(100)}}})), 0u);
        ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, 50), 0u);
        ASSERT_EQ(install(1, 2, 4, KR_QOS_USE_EGRESS_Q, 20), 0u);
    };
    ASSERT_NO_FATAL_FAILURE(stage(0));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> lists{0};
    auto sender = [&] {
        while (!stop.load()) {
            kr_packet_ctx_t *ctx = list_ctx(frame, 50, 4);
            if (ctx == nullptr) continue;
            // The per-packet stages too: they read the policies' class maps.
            kr_port_ingress_qos(ctx);
            kr_port_ingress_qos_list(ctx);
            ctx->dest_ltl = 20;
            kr_port_egress_qos(ctx);
            kr_port_egress_qos_list(ctx);
            free_ctx(ctx);
            lists.fetch_add(1);
        }
    };
    std::thread senders[3] = {std::thread(sender), std::thread(sender), std::thread(sender)};
    {
        Ticker ticker;
        for (uint32_t i = 0; i < 12; i++) {
            const uint32_t next = (i + 1) % 2;
            ASSERT_NO_FATAL_FAILURE(stage(next));
            ASSERT_EQ(ch().switch_table(next, i % 2), 0u);
            ASSERT_EQ(ch().call(KR_OP_QOS_DEL_PLAT_RESPOOL, 200, 16, nullptr), 0u);
            bytes req(KR_QOS_TEST_REQ_SIZE, 0);
            kr_put_le32(&req[KR_QOS_TEST_REQ_CLASS], 200);
            ASSERT_EQ(ch().call(KR_OP_TEST_QOS_ADD_PLAT_RESPOOL, 0, 7, &req), 0u);
        }
    }
    stop.store(true);
    for (std::thread &t : senders) t.join();
    EXPECT_GT(lists.load(), 0u);
}

// A tool on a second connection: 'read' in a loop until the test ends it.
class Tool {
public:
    template <typename Fn>
    explicit Tool(Fn read)
        : thread_([this, read] {
              qos_driver::channel own;
              ok_.store(own.ok());
              while (own.ok() && !stop_.load()) {
                  read(own);
                  reads_.fetch_add(1);
              }
          })
    {
    }
    ~Tool() { stop(); }
    uint64_t stop()
    {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return reads_.load();
    }
    bool ok() const { return ok_.load(); }
    uint64_t reads() const { return reads_.load(); }

private:
    std::atomic<bool> stop_{false}, ok_{true};
    std::atomic<uint64_t> reads_{0};
    std::thread thread_;
};

// Operations 239, 240 and 260 read the instance in force and its policy
// while commits replace the instance and removals free it.
TEST_F(Threads, StatisticsReadsOfAToolBesideCommitsAndRemovals)
{
    make_port(50);
    const bytes desc = pinst(3, 1, KR_QOS_USE_INGRESS, 0, 0, 50);
    Tool tool([&](qos_driver::channel &c) {
        bytes in = desc, prep(KR_QOS_STATS_PREP_SIZE, 0);
        (void)c.call(KR_OP_QOS_GET_STATS_PREP, 0, 11, &in, nullptr, &prep);
        for (uint32_t op : {uint32_t(KR_OP_QOS_GET_STATS_DATA), uint32_t(KR_OP_QOS_GET_MATCHANY_DATA)}) {
            bytes b = desc;
            b.resize(KR_QOS_PINST_SIZE + 2 * KR_QOS_CS_SIZE, 0);
            (void)c.call(op, 0, 7, &b, nullptr, nullptr, KR_QOS_PINST_SIZE);
        }
    });
    // Rounds go on, within a bound, until the tool has read beside them: on a
    // loaded machine its thread may get no turn in the first.
    for (uint32_t round = 0; round == 0 || (tool.reads() < 4 && round < 100); round++) {
        for (uint32_t i = 0; i < 40; i++) {
            ASSERT_EQ(ch().open(1, 0), 0u);
            ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
            ASSERT_EQ(ch().add_node(1, 102, 0, classmap(1, {cos_filter(7, 1), cos_filter(8, 2)})), 0u);
            ASSERT_EQ(ch().add_policy(1, 3, policy({{100, 101}, {102, kNoPolicer}})), 0u);
            ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, 50), 0u);
            if (i % 2 == 1) {
                ASSERT_EQ(ch().del_inst(0, desc), 0u);
            }
        }
    }
    EXPECT_TRUE(tool.ok());
    EXPECT_GT(tool.stop(), 0u);
}

// A tool reads and clears a policer's counters while the refill tick and
// the data path's charges change them.
TEST_F(Threads, PolicerCountersReadAndClearedBesideRefillsAndCharges)
{
    make_port(50);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
    ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, 50), 0u);
    const bytes desc = pinst(3, 1, KR_QOS_USE_INGRESS, 0, 0, 50);
    std::atomic<uint32_t> read_fails{0};  // the last failed read's status
    Tool tool([&](qos_driver::channel &c) {
        for (uint32_t mode : {0u, KR_QOS_STATS_MODE_CLEAR}) {
            bytes b = desc;
            b.resize(KR_QOS_PINST_SIZE + KR_QOS_CS_SIZE, 0);  // its one class
            const uint32_t st = c.call(KR_OP_QOS_GET_STATS_DATA, mode, 7, &b, nullptr, nullptr, KR_QOS_PINST_SIZE);
            if (st != 0) read_fails.store(st);
        }
    });
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        kr_packet_ctx_t ctx{};
        ctx.length = 100;
        while (!stop.load()) {
            kr_qos_config_read_lock();
            const kr_qos_dp_pinst_t *p = kr_qos_slot(kr_qos_get_lookup_tbl_id(), 50, KR_QOS_SLOT_INGRESS)->pinst;
            if (p != nullptr && p->policers[0] != nullptr) kr_police(&ctx, &p->policers[0]->bucket);
            kr_qos_config_read_unlock();
        }
    });
    {
        Ticker ticker;
        for (uint32_t i = 0; i < 2000 && tool.reads() < 50; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true);
    sender.join();
    EXPECT_TRUE(tool.ok());
    EXPECT_GT(tool.stop(), 0u);
    EXPECT_EQ(read_fails.load(), 0u);
}

// A tool reads a class's counters and its match-any filters' counters
// while the stages count frames into them.
TEST_F(Threads, ClassCountersReadBesideTheStagesCounting)
{
    make_port(50);
    ASSERT_EQ(ch().open(1, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(stage_policy(1, 3, 100, 101));
    ASSERT_EQ(install(1, 1, 3, KR_QOS_USE_INGRESS, 50), 0u);
    const bytes desc = pinst(3, 1, KR_QOS_USE_INGRESS, 0, 0, 50);
    const bytes frame = pcap_frame("q_udp_tos01");
    constexpr int32_t kCos4 = (4 << 13) | 1;   // matches the class's filter
    constexpr uint32_t kCopies = 4;
    std::atomic<uint32_t> read_fails{0};  // the last failed read's status
    Tool tool([&](qos_driver::channel &c) {
        for (uint32_t op : {uint32_t(KR_OP_QOS_GET_STATS_DATA), uint32_t(KR_OP_QOS_GET_MATCHANY_DATA)}) {
            bytes b = desc;
            b.resize(KR_QOS_PINST_SIZE + KR_QOS_CS_SIZE, 0);
            const uint32_t st = c.call(op, 0, 7, &b, nullptr, nullptr, KR_QOS_PINST_SIZE);
            if (st != 0) read_fails.store(st);
        }
    });
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> lists{0};
    std::thread sender([&] {
        while (!stop.load()) {
            kr_packet_ctx_t *ctx = list_ctx(frame, 50, kCopies, kCos4);
            if (ctx == nullptr) continue;
            kr_port_ingress_qos_list(ctx);
            free_ctx(ctx);
            lists.fetch_add(1);
        }
    });
    for (uint32_t i = 0; i < 2000 && (tool.reads() < 50 || lists.load() < 50); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.store(true);
    sender.join();
    EXPECT_TRUE(tool.ok());
    EXPECT_GT(tool.stop(), 0u);
    EXPECT_EQ(read_fails.load(), 0u);
    // Every frame the stages saw is in both counts.
    bytes b = desc;
    b.resize(KR_QOS_PINST_SIZE + KR_QOS_CS_SIZE, 0);
    ASSERT_EQ(ch().call(KR_OP_QOS_GET_STATS_DATA, 0, 7, &b, nullptr, nullptr, KR_QOS_PINST_SIZE), 0u);
    EXPECT_EQ(kr_get_le64(&b[KR_QOS_PINST_SIZE + KR_QOS_CS_PKTS]), lists.load() * kCopies);
    b = desc;
    b.resize(KR_QOS_PINST_SIZE + KR_QOS_MA_SIZE, 0);
    ASSERT_EQ(ch().call(KR_OP_QOS_GET_MATCHANY_DATA, 0, 7, &b, nullptr, nullptr, KR_QOS_PINST_SIZE), 0u);
    EXPECT_EQ(kr_get_le64(&b[KR_QOS_PINST_SIZE + KR_QOS_MA_PKTS]), lists.load() * kCopies);
}

using QueueThreads = QueueTest;

// Operations 464 and 506 read an uplink's class queue while the agent's
// commits add it and its removal frees it.
TEST_F(QueueThreads, QueueStatisticsReadsOfAToolBesideQueueRemovals)
{
    pool(200);
    const bytes desc = pinst(4, 2, KR_QOS_USE_EGRESS_Q, 0, 0, 20);
    Tool tool([&](qos_driver::channel &c) {
        bytes q(KR_QOS_QSTATS_SIZE, 0), r(KR_QOS_QRATE_SIZE, 0);
        kr_put_le32(&q[0], 200);
        kr_put_le32(&r[0], 200);
        (void)c.call(KR_OP_QOS_GET_QSTATS, 20, 3, &q);
        (void)c.call(KR_OP_QOS_GET_QRATE, 20, 3, &r);
    });
    for (uint32_t round = 0; round == 0 || (tool.reads() < 4 && round < 100); round++) {
        for (uint32_t i = 0; i < 40; i++) {
            ASSERT_EQ(ch().open(1, 0), 0u);
            ASSERT_EQ(ch().add_node(1, 200, 0, classmap(0, {queue_filter(1)})), 0u);
            ASSERT_EQ(ch().add_policy(1, 4, policy({{200, kNoPolicer, {bw_action(100)}}})), 0u);
            ASSERT_EQ(install(1, 2, 4, KR_QOS_USE_EGRESS_Q, 20), 0u);
            ASSERT_NE(queue(20, 200), nullptr);
            const uint32_t removed =
                i % 2 == 0 ? ch().del_inst(0, desc) : ch().call(KR_OP_QOS_Q_CLEANUP, 1, 16, nullptr);
            ASSERT_EQ(removed, 0u);
            ASSERT_EQ(queue(20, 200), nullptr);
        }
    }
    EXPECT_TRUE(tool.ok());
    EXPECT_GT(tool.stop(), 0u);
}

}  // namespace
