// Worlds: event waits and wakeups (none lost), time-outs and sleeps on the
// virtual clock, and helper worlds with their request limit and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "vmksim.h"

namespace {

vmk_WorldID start_world(const char *name, vmk_WorldStartFunc fn, void *data)
{
    vmk_WorldProps p{};
    p.moduleID = vmk_ModuleCurrentID;
    p.name = name;
    p.startFunction = fn;
    p.data = data;
    p.schedClass = 1;
    vmk_WorldID id = VMK_INVALID_WORLD_ID;
    EXPECT_EQ(vmk_WorldCreate(&p, &id), VMK_OK);
    return id;
}

template <typename F>
bool eventually(F f)
{
    for (int i = 0; i < 2000; i++) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(World, WakeupBeforeWaitIsKeptForTheNextWait)
{
    int ev;
    auto id = reinterpret_cast<vmk_WorldEventID>(&ev);
    EXPECT_EQ(vmk_WorldWakeup(id), VMK_OK);
    EXPECT_EQ(vmk_WorldWait(id, nullptr, VMK_TIMEOUT_UNLIMITED_US, VMK_WORLD_WAIT_MISC), VMK_OK);
    // Consumed: the next wait blocks until its time-out.
    EXPECT_EQ(vmk_WorldWait(id, nullptr, 1000, VMK_WORLD_WAIT_MISC), VMK_TIMEOUT);
}

// The walker pattern: test a counter, then sleep on the event without a lock.
// The producer raises the counter and wakes between the test and the sleep.
struct Walker {
    std::atomic<int> pending{0};
    std::atomic<bool> tested{false};
    std::atomic<bool> done{false};
    vmk_WorldID self = VMK_INVALID_WORLD_ID;
};

VMK_ReturnStatus walker_main(void *data)
{
    auto *w = static_cast<Walker *>(data);
    if (w->pending.load() == 0) {
        w->tested = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the window
        vmk_WorldWait(vmk_WorldGetID(), nullptr, VMK_TIMEOUT_UNLIMITED_US, VMK_WORLD_WAIT_MISC);
    }
    w->self = vmk_WorldGetID();
    w->done = true;
    return VMK_OK;
}

TEST(World, WakeupInTheWindowBeforeTheWaitIsNotLost)
{
    Walker w;
    vmk_WorldID id = start_world("walker", walker_main, &w);
    ASSERT_TRUE(eventually([&] { return w.tested.load(); }));
    w.pending = 1;
    EXPECT_EQ(vmk_WorldWakeup(id), VMK_OK);
    ASSERT_TRUE(eventually([&] { return w.done.load(); }));
    EXPECT_EQ(w.self, id);
    EXPECT_NE(id, vmk_WorldGetID());
}

struct Timed {
    uint64_t timeout_us;
    VMK_ReturnStatus result = VMK_FAILURE;
    uint64_t ended_at = 0;
    int sleeps = 0;
};

VMK_ReturnStatus timed_wait_main(void *data)
{
    auto *t = static_cast<Timed *>(data);
    int ev;
    t->result = vmk_WorldWait(reinterpret_cast<vmk_WorldEventID>(&ev), nullptr, t->timeout_us, VMK_WORLD_WAIT_MISC);
    t->ended_at = vmksim_ClockNowUS();
    return VMK_OK;
}

VMK_ReturnStatus sleeper_main(void *data)
{
    auto *t = static_cast<Timed *>(data);
    for (int i = 0; i < 60; i++) {  // the worker clean-up: 60 sleeps of 50 ms
        vmk_WorldSleep(50000);
        t->sleeps++;
    }
    t->ended_at = vmksim_ClockNowUS();
    return VMK_OK;
}

class VirtualWorlds : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vmksim_ClockUseVirtual(0)); }
    void TearDown() override { EXPECT_TRUE(eventually([] { return vmksim_ClockUseReal(); })); }
};

TEST_F(VirtualWorlds, WaitTimesOutExactlyOnTheVirtualClock)
{
    Timed t{5000000};
    start_world("timed", timed_wait_main, &t);
    ASSERT_TRUE(eventually([] { return vmksim_ClockWaiters() == 1; }));
    ASSERT_TRUE(vmksim_ClockAdvance(4999999));
    EXPECT_EQ(t.ended_at, 0u);
    ASSERT_TRUE(vmksim_ClockAdvance(1));
    EXPECT_EQ(t.result, VMK_TIMEOUT);
    EXPECT_EQ(t.ended_at, 5000000u);
}

TEST_F(VirtualWorlds, AdvanceLetsASleepingLoopRunToItsEnd)
{
    Timed t{0};
    start_world("sleeper", sleeper_main, &t);
    ASSERT_TRUE(eventually([] { return vmksim_ClockWaiters() == 1; }));  // it sleeps
    ASSERT_TRUE(vmksim_ClockAdvance(2999999));
    EXPECT_EQ(t.sleeps, 59);
    ASSERT_TRUE(vmksim_ClockAdvance(1));
    EXPECT_EQ(t.sleeps, 60);
    EXPECT_EQ(t.ended_at, 3000000u);
}

struct Jobs {
    std::mutex m;
    std::vector<int> ran;
    std::vector<vmk_WorldID> worlds;
};
Jobs g_jobs;
int g_job_ids[16];

void job(void *data)
{
    std::lock_guard<std::mutex> g(g_jobs.m);
    g_jobs.ran.push_back(*static_cast<int *>(data));
    g_jobs.worlds.push_back(vmk_WorldGetID());
}

vmk_Helper make_helper(uint32_t max)
{
    vmk_HelperProps p{};
    vmk_NameInitialize(&p.name, "RQ9V Helper");
    p.preallocRequests = p.blockingSubmit = p.useIrqSpinlocks = VMK_TRUE;
    p.maxRequests = max;
    p.minWorlds = 1;
    p.maxWorlds = 16;
    vmk_Helper h = VMK_INVALID_HELPER;
    EXPECT_EQ(vmk_HelperCreate(&p, &h), VMK_OK);
    return h;
}

VMK_ReturnStatus submit(vmk_Helper h, int i, vmk_HelperRequestTag tag = 0)
{
    vmk_HelperRequestProps rp;
    vmk_HelperRequestPropsInit(&rp);
    rp.tag = tag;
    g_job_ids[i] = i;
    return vmk_HelperSubmitRequest(h, job, &g_job_ids[i], &rp);
}

TEST(Helper, RequestsRunInOrderOnOneWorldWithinTheLimit)
{
    {
        std::lock_guard<std::mutex> g(g_jobs.m);
        g_jobs.ran.clear();
        g_jobs.worlds.clear();
    }
    vmk_Helper h = make_helper(4);
    vmksim_HelperStall(h, true);
    for (int i = 0; i < 4; i++) EXPECT_EQ(submit(h, i, i == 2 ? 7 : 0), VMK_OK);
    EXPECT_EQ(vmk_HelperCurrentRequestCount(h), 4u);
    EXPECT_EQ(submit(h, 4), VMK_LIMIT_EXCEEDED);  // 4 queued: the limit
    EXPECT_EQ(vmk_HelperCancelRequest(h, 7), 1u);
    EXPECT_EQ(vmk_HelperCurrentRequestCount(h), 3u);
    EXPECT_EQ(vmk_HelperDestroy(h), VMK_BUSY);
    vmksim_HelperStall(h, false);
    ASSERT_TRUE(eventually([&] { return vmk_HelperCurrentRequestCount(h) == 0; }));
    EXPECT_EQ(vmk_HelperDestroy(h), VMK_OK);
    std::lock_guard<std::mutex> g(g_jobs.m);
    EXPECT_EQ(g_jobs.ran, (std::vector<int>{0, 1, 3}));
    ASSERT_EQ(g_jobs.worlds.size(), 3u);
    EXPECT_EQ(g_jobs.worlds[0], g_jobs.worlds[2]);
}

}  // namespace
