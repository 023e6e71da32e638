// The heap and pool usage operations: the walks over the data path's own
// heaps and pools, and the relay of the agent's heap usage, with requesters
// and the agent's answers on threads of their own and the host's clock driven
// by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "unit/dp_notify_tap.h"
#include "kr_infra_module.h"
#include "kr_platform.h"
#include "krheap.h"
#include "krlog_ring.h"
#include "krpktlog.h"
#include "krmem_api.h"
#include "krmempool.h"
#include "unit/dravik/dravik_test_util.h"
#include "vmksim.h"

namespace {

// The notifications the relay sent, as the agent would read them from the
// layer-2 device module's device 0.
struct Notes {
    std::mutex m;
    std::vector<std::vector<uint8_t>> sent;
};
Notes notes;

// Moves what device 0 queued into 'sent' (notes.m held).
void collect_locked()
{
    for (dp_test::notice_t &n : dp_test::notify_take()) {
        EXPECT_EQ(n.type, KR_HEAP_USAGE_NOTIFY_TYPE);
        notes.sent.push_back(std::move(n.data));
    }
}

class MemEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual());
        vmksim_ModuleSetName(vmk_ModuleCurrentID, dravik_test::kModule);
        ASSERT_EQ(platform_module_init(), 0);
        log_buf_.assign(KR_KLOG_BUFFER_SIZE, 0);
        kr_log_set_buffer_ptr(log_buf_.data(), KR_KLOG_RING_SIZE);
        static std::vector<uint8_t> pktlog_buf(KR_PKTLOG_BUFFER_SIZE);
        kr_pktlog_set_buffer_ptr(pktlog_buf.data(), KR_PKTLOG_RING_SIZE);
        ASSERT_EQ(infra_module_init(), 0);
        dp_test::notify_tap_start();
    }
    void TearDown() override
    {
        infra_module_exit();
        kr_log_set_buffer_ptr(nullptr, 0);
        platform_module_exit();
    }

private:
    std::vector<uint8_t> log_buf_;
};
const auto *const env = ::testing::AddGlobalTestEnvironment(new MemEnv);

// ---- Heaps and pools ----------------------------------------------------------------------

// Walks a statistics operation from an empty name, passing each returned name
// back, and gives the names; 'last' is the result that ended the walk.
template <typename Op>
std::vector<std::string> walk(Op op, size_t size, size_t name_off, int *last)
{
    std::vector<std::string> names;
    std::vector<uint8_t> rec(size, 0);
    while ((*last = op(0, rec.data())) == 0 && names.size() < 1000)
        names.emplace_back(reinterpret_cast<const char *>(&rec[name_off]));
    return names;
}

TEST(Usage, HeapAndPoolWalksListEveryOneThenEnd)
{
    kr_heap_t *heap = kr_heap_create("usage-heap", 4096, 65536);
    kr_mempool_t *pool = kr_mempool_create("usage-pool", 32);
    ASSERT_NE(heap, nullptr);
    ASSERT_NE(pool, nullptr);
    int last = 0;
    std::vector<std::string> heaps = walk(kr_get_heap_info, KR_HEAP_STATS_SIZE, KR_HEAP_STATS_NAME_OFF, &last);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(std::set<std::string>(heaps.begin(), heaps.end()).size(), heaps.size());
    EXPECT_EQ(std::count(heaps.begin(), heaps.end(), "usage-heap"), 1);
    std::vector<std::string> pools = walk(kr_get_mempool_info, KR_MEMPOOL_STATS_SIZE, KR_MEMPOOL_STATS_NAME_OFF, &last);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(std::count(pools.begin(), pools.end(), "usage-pool"), 1);
    EXPECT_EQ(kr_get_heap_info(0, nullptr), 2);
    EXPECT_EQ(kr_get_mempool_info(0, nullptr), 2);
    kr_mempool_destroy(pool);
    kr_heap_destroy(heap, 1);
}

// ---- The relay ------------------------------------------------------------------------------

// A heap usage record: count, done, instance and name; entry i's first word is
// 0x1000 + i.
std::vector<uint8_t> usage(uint32_t count, uint32_t done, uint64_t instance, const char *name)
{
    std::vector<uint8_t> rec(KR_HEAP_USAGE_REC_SIZE, 0);
    kr_put_le32(&rec[KR_HEAP_USAGE_COUNT_OFF], count);
    kr_put_le32(&rec[KR_HEAP_USAGE_DONE_OFF], done);
    kr_put_le64(&rec[KR_HEAP_USAGE_INSTANCE_OFF], instance);
    for (uint32_t i = 0; i < KR_HEAP_DUMP_BATCH; i++)
        kr_put_le32(&rec[KR_HEAP_USAGE_ENTRIES_OFF + i * KR_HEAP_DUMP_ENTRY_SIZE], 0x1000 + i);
    kr_put_text(&rec[KR_HEAP_USAGE_NAME_OFF], KR_HEAP_USAGE_NAME_SIZE, name);
    return rec;
}

class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_test::notify_tap_start();
        std::lock_guard<std::mutex> g(notes.m);
        notes.sent.clear();
    }
    void TearDown() override
    {
        // Nobody is left waiting, and no collection is left in progress: an
        // empty-name request is answered by a new collection.
        EXPECT_EQ(vmksim_ClockWaiters(), 0u);
    }

    // A tool's request on a world of its own (the host's clock waits for
    // what it wakes to settle, which a world does when it ends).
    struct Request {
        std::vector<uint8_t> rec;
        std::promise<int> done;
        std::future<int> result;
    };
    static VMK_ReturnStatus run_request(void *data)
    {
        auto *r = static_cast<Request *>(data);
        r->done.set_value(kr_get_dpa_heap_usage(0, r->rec.data()));
        return VMK_OK;
    }
    std::unique_ptr<Request> request(std::vector<uint8_t> rec)
    {
        auto r = std::make_unique<Request>();
        r->rec = std::move(rec);
        r->result = r->done.get_future();
        vmk_WorldProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        props.name = "heap usage request";
        props.startFunction = run_request;
        props.data = r.get();
        vmk_WorldID world;
        EXPECT_EQ(vmk_WorldCreate(&props, &world), VMK_OK);
        return r;
    }
    // Waits until 'n' notifications went out and a requester sleeps.
    static void wait_for_request(size_t n)
    {
        for (int i = 0; i < 5000; i++) {
            {
                std::lock_guard<std::mutex> g(notes.m);
                collect_locked();
                if (notes.sent.size() >= n && vmksim_ClockWaiters() >= 1) return;
            }
            usleep(1000);
        }
        FAIL() << "no request is waiting";
    }
    static std::vector<uint8_t> note(size_t i)
    {
        std::lock_guard<std::mutex> g(notes.m);
        collect_locked();
        return notes.sent.at(i);
    }
    static uint64_t instance_of(const std::vector<uint8_t> &rec)
    {
        return kr_get_le64(&rec[KR_HEAP_USAGE_INSTANCE_OFF]);
    }
    // Runs a whole collection of one page, returning its number.
    uint64_t finish_one_collection(size_t notes_before)
    {
        auto r = request(usage(0, 0, 0, ""));
        wait_for_request(notes_before + 1);
        uint64_t instance = kr_get_le64(&note(notes_before)[8]);
        EXPECT_EQ(kr_set_dpa_heap_usage(0, usage(1, 1, instance, "last").data()), 0);
        EXPECT_EQ(r->result.get(), 0);
        return instance;
    }
};

TEST_F(Relay, ToolGetsTheAgentsPagesAndOthersAreToldToWait)
{
    // A tool starts a collection: notification 30 carries its number.
    auto first = request(usage(0, 0, 0, ""));
    wait_for_request(1);
    std::vector<uint8_t> n0 = note(0);
    ASSERT_EQ(n0.size(), KR_HEAP_USAGE_NOTIFY_SIZE);
    const uint64_t instance = kr_get_le64(&n0[8]);
    std::vector<uint8_t> expect(KR_HEAP_USAGE_NOTIFY_SIZE, 0);
    kr_put_le64(&expect[8], instance);
    EXPECT_EQ(n0, expect);

    // The agent answers a page of 25 entries of heap "agent".
    std::vector<uint8_t> answer = usage(25, 0, instance, "agent");
    EXPECT_EQ(kr_set_dpa_heap_usage(0, answer.data()), 0);
    EXPECT_EQ(first->result.get(), 0);
    EXPECT_EQ(kr_get_le32(&first->rec[KR_HEAP_USAGE_COUNT_OFF]), 25u);
    EXPECT_EQ(kr_get_le32(&first->rec[KR_HEAP_USAGE_DONE_OFF]), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&first->rec[KR_HEAP_USAGE_NAME_OFF])), "agent");
    EXPECT_EQ(std::vector<uint8_t>(first->rec.begin() + KR_HEAP_USAGE_ENTRIES_OFF, first->rec.begin() + KR_HEAP_USAGE_NAME_OFF),
              std::vector<uint8_t>(answer.begin() + KR_HEAP_USAGE_ENTRIES_OFF, answer.begin() + KR_HEAP_USAGE_NAME_OFF));

    // A second tool meanwhile: instance 0 learns the offset, a lower instance
    // is refused; neither reaches the agent.
    std::vector<uint8_t> other = usage(0, 0, 0, "");
    EXPECT_EQ(kr_get_dpa_heap_usage(0, other.data()), 3);
    EXPECT_EQ(instance_of(other), 25u);
    other = usage(0, 0, 10, "");
    EXPECT_EQ(kr_get_dpa_heap_usage(0, other.data()), 1);

    // The first tool goes on with heap "agent"; the last page ends the
    // collection.
    auto second = request(usage(25, 0, 0, "agent"));
    wait_for_request(2);
    std::vector<uint8_t> n1 = note(1);
    EXPECT_EQ(kr_get_le32(&n1[0]), 25u);
    EXPECT_EQ(kr_get_le64(&n1[8]), instance);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&n1[16])), "agent");
    EXPECT_EQ(kr_set_dpa_heap_usage(0, usage(30, 1, instance, "agent").data()), 0);
    EXPECT_EQ(second->result.get(), 0);
    EXPECT_EQ(kr_get_le32(&second->rec[KR_HEAP_USAGE_COUNT_OFF]), 25u);   // a record holds 25

    // Over: the next request starts the next collection.
    EXPECT_EQ(finish_one_collection(2), instance + 1);
}

TEST_F(Relay, AStaleCollectorIsTakenOver)
{
    auto first = request(usage(0, 0, 0, ""));
    wait_for_request(1);
    uint64_t instance = kr_get_le64(&note(0)[8]);
    EXPECT_EQ(kr_set_dpa_heap_usage(0, usage(25, 0, instance, "agent").data()), 0);
    EXPECT_EQ(first->result.get(), 0);
    // The first tool never comes back; one whose instance is at or above the
    // offset takes the collection over.
    auto taker = request(usage(0, 0, 25, ""));
    wait_for_request(2);
    EXPECT_EQ(kr_get_le64(&note(1)[8]), instance);
    EXPECT_EQ(kr_set_dpa_heap_usage(0, usage(2, 1, instance, "agent").data()), 0);
    EXPECT_EQ(taker->result.get(), 0);
}

TEST_F(Relay, WithoutAnAnswerTheRequestGivesUpAfter10Seconds)
{
    auto r = request(usage(0, 0, 0, ""));
    wait_for_request(1);
    uint64_t instance = kr_get_le64(&note(0)[8]);
    ASSERT_TRUE(vmksim_ClockAdvance(KR_HEAP_USAGE_WAIT_US - 1));
    EXPECT_EQ(r->result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_TRUE(vmksim_ClockAdvance(1));
    EXPECT_EQ(r->result.get(), 1);
    // The answer that comes too late finds nobody.
    EXPECT_EQ(kr_set_dpa_heap_usage(0, usage(1, 1, instance, "late").data()), 1);
    EXPECT_EQ(finish_one_collection(1), instance + 1);
}

TEST_F(Relay, AnotherCollectionsAnswerEndsTheCollection)
{
    auto r = request(usage(0, 0, 0, ""));
    wait_for_request(1);
    uint64_t instance = kr_get_le64(&note(0)[8]);
    EXPECT_EQ(kr_set_dpa_heap_usage(0, usage(1, 0, instance + 1, "agent").data()), 2);
    // The requester was not answered and times out.
    ASSERT_TRUE(vmksim_ClockAdvance(KR_HEAP_USAGE_WAIT_US));
    EXPECT_EQ(r->result.get(), 1);
    EXPECT_EQ(finish_one_collection(1), instance + 1);
}

// Device 0 takes no notification (its queue is full): the request fails at
// once and leaves no collection behind; the failed one used up its number.
TEST_F(Relay, AFailedNotificationEndsTheCollection)
{
    const uint64_t before = finish_one_collection(0);
    dp_test::notify_refuse(true);
    std::vector<uint8_t> rec = usage(0, 0, 0, "");
    EXPECT_EQ(kr_get_dpa_heap_usage(0, rec.data()), 1);
    dp_test::notify_refuse(false);
    EXPECT_TRUE(dp_test::notify_take().empty());
    EXPECT_EQ(finish_one_collection(1), before + 2);
}

TEST_F(Relay, AnAnswerCarriesAtMost25Entries)
{
    auto r = request(usage(0, 0, 0, ""));
    wait_for_request(1);
    uint64_t instance = kr_get_le64(&note(0)[8]);
    std::vector<uint8_t> answer = usage(1000, 1, instance, "agent");
    EXPECT_EQ(kr_set_dpa_heap_usage(0, answer.data()), 0);
    EXPECT_EQ(r->result.get(), 0);
    EXPECT_EQ(kr_get_le32(&r->rec[KR_HEAP_USAGE_COUNT_OFF]), 25u);
    EXPECT_EQ(std::vector<uint8_t>(r->rec.begin() + KR_HEAP_USAGE_ENTRIES_OFF, r->rec.begin() + KR_HEAP_USAGE_NAME_OFF),
              std::vector<uint8_t>(answer.begin() + KR_HEAP_USAGE_ENTRIES_OFF, answer.begin() + KR_HEAP_USAGE_NAME_OFF));
    EXPECT_EQ(kr_get_dpa_heap_usage(0, nullptr), 2);
    EXPECT_EQ(kr_set_dpa_heap_usage(0, nullptr), 2);
}

}  // namespace
