// Timers on the virtual clock: one-shot and periodic deadlines, order,
// re-arming and cancelling from callbacks, and cancel waiting for a running
// callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vmksim.h"

namespace {

// Shared by the fixture and the plain tests. A failed create is reported with EXPECT because
// gtest's ASSERT macros need a function that returns void.
vmk_TimerQueue make_queue()
{
    vmk_TimerQueueCreateProps p{};
    p.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&p.name, "kr_platform_timer_queue");
    vmk_TimerQueue q = nullptr;
    EXPECT_EQ(vmk_TimerQueueCreate(&p, &q), VMK_OK);
    return q;
}

// Switches to the virtual clock at 0 before the queue exists and back to real time only after the
// queue is destroyed, so a test's timers live wholly on virtual time and deadlines can be compared
// exactly.
class VirtualTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(0));
        queue_ = make_queue();
    }
    void TearDown() override
    {
        EXPECT_EQ(vmk_TimerQueueDestroy(queue_), VMK_OK);
        EXPECT_TRUE(vmksim_ClockUseReal());
    }
    // Expects the schedule to succeed, so tests of refusals call vmk_TimerSchedule themselves. For
    // a periodic timer 'us' is both the delay to the first run and the period.
    vmk_Timer start(vmk_TimerCallback cb, void *cookie, int64_t us, bool periodic = false)
    {
        vmk_Timer t = VMK_INVALID_TIMER;
        EXPECT_EQ(vmk_TimerSchedule(queue_, cb, cookie, us, VMK_TIMER_DEFAULT_TOLERANCE,
                                    periodic ? VMK_TIMER_ATTR_PERIODIC : VMK_TIMER_ATTR_NONE,
                                    VMK_LOCKDOMAIN_INVALID, VMK_SPINLOCK_UNRANKED, &t),
                  VMK_OK);
        return t;
    }
    vmk_TimerQueue queue_ = nullptr;
};

// Records the uptime at each run.
struct Record {
    std::vector<uint64_t> at;
    int id = 0;
    std::vector<int> *order = nullptr;
};

// The cookie is a Record on the test's stack, gone before TearDown destroys the queue, so no timer
// holding it may fire after the test body ends.
void record(void *cookie)
{
    auto *r = static_cast<Record *>(cookie);
    r->at.push_back(vmksim_ClockNowUS());
    if (r->order != nullptr) r->order->push_back(r->id);
}

TEST_F(VirtualTimers, OneShotRunsOnceAtItsDeadline)
{
    Record r;
    vmk_Timer t = start(record, &r, 1000);
    EXPECT_TRUE(vmk_TimerIsPending(t));
    // Stops one microsecond short of the deadline; the next step of 1 lands exactly on it, and the
    // callback has run by the time that advance returns.
    ASSERT_TRUE(vmksim_ClockAdvance(999));
    EXPECT_TRUE(r.at.empty());
    ASSERT_TRUE(vmksim_ClockAdvance(1));
    ASSERT_EQ(r.at.size(), 1u);
    EXPECT_EQ(r.at[0], 1000u);
    ASSERT_TRUE(vmksim_ClockAdvance(1000000));
    EXPECT_EQ(r.at.size(), 1u);
    EXPECT_FALSE(vmk_TimerIsPending(t));
    EXPECT_EQ(vmk_TimerCancel(t, VMK_TRUE), VMK_NOT_FOUND);  // already fired
}

TEST_F(VirtualTimers, PeriodicRunsEveryPeriodUntilCancelled)
{
    Record r;
    vmk_Timer t = start(record, &r, 100000, true);  // "thrd_wkup": 100 ms
    // A single advance crosses ten deadlines, the last equal to its end. Each callback must read
    // its own deadline (100000, 200000, ...) from the clock, not the time the advance ends at.
    ASSERT_TRUE(vmksim_ClockAdvance(1000000));
    ASSERT_EQ(r.at.size(), 10u);
    for (size_t i = 0; i < r.at.size(); i++) EXPECT_EQ(r.at[i], (i + 1) * 100000);
    EXPECT_EQ(vmk_TimerCancel(t, VMK_TRUE), VMK_OK);
    ASSERT_TRUE(vmksim_ClockAdvance(1000000));
    EXPECT_EQ(r.at.size(), 10u);
    EXPECT_EQ(vmk_TimerCancel(t, VMK_TRUE), VMK_NOT_FOUND);
}

TEST_F(VirtualTimers, DeadlineOrderWithTiesInScheduleOrder)
{
    std::vector<int> order;
    Record a, b, c, d;
    a.id = 1, b.id = 2, c.id = 3, d.id = 4;
    a.order = b.order = c.order = d.order = &order;
    start(record, &a, 300);
    start(record, &b, 100);
    start(record, &c, 200);
    start(record, &d, 100);
    ASSERT_TRUE(vmksim_ClockAdvance(1000));
    // b and d are both due at 100 and run in the order they were scheduled, then c at 200 and a at
    // 300.
    EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1}));
}

TEST_F(VirtualTimers, CancelledPendingTimerNeverRuns)
{
    Record r;
    vmk_Timer t = start(record, &r, 500);
    EXPECT_EQ(vmk_TimerCancel(t, VMK_TRUE), VMK_OK);
    EXPECT_FALSE(vmk_TimerIsPending(t));
    ASSERT_TRUE(vmksim_ClockAdvance(1000));
    EXPECT_TRUE(r.at.empty());
    EXPECT_EQ(vmk_TimerCancel(12345678, VMK_TRUE), VMK_NOT_FOUND);
}

// A callback that re-arms itself (the clean-frame retries: bursts at 0, 3, 6 s)
// and one that cancels its own periodic timer from inside.
struct Chain {
    VirtualTimers *fixture;
    vmk_TimerQueue queue;
    // Runs still to come, counted down at the start of each: 3 gives three runs and two re-arms.
    int left;
    std::vector<uint64_t> at;
    vmk_Timer self = VMK_INVALID_TIMER;
};

// Each new delay counts from the clock as the callback sees it, so a start at 0 leads to runs at
// 3000000 and 6000000.
void rearm(void *cookie)
{
    auto *c = static_cast<Chain *>(cookie);
    c->at.push_back(vmksim_ClockNowUS());
    if (--c->left > 0) {
        vmk_Timer t;
        vmk_TimerSchedule(c->queue, rearm, c, 3000000, -1, VMK_TIMER_ATTR_NONE, VMK_LOCKDOMAIN_INVALID,
                          VMK_SPINLOCK_UNRANKED, &t);
    }
}

void cancel_self(void *cookie)
{
    auto *c = static_cast<Chain *>(cookie);
    c->at.push_back(vmksim_ClockNowUS());
    if (--c->left == 0) {
        EXPECT_EQ(vmk_TimerCancel(c->self, VMK_TRUE), VMK_OK);  // must not wait for itself
    }
}

TEST_F(VirtualTimers, CallbacksRearmAndCancelThemselves)
{
    Chain chain{this, queue_, 3, {}};
    start(rearm, &chain, 0);
    // Reaches past 9 s, where a fourth run would fall if the chain did not stop.
    ASSERT_TRUE(vmksim_ClockAdvance(10000000));
    EXPECT_EQ(chain.at, (std::vector<uint64_t>{0, 3000000, 6000000}));

    Chain periodic{this, queue_, 4, {}};
    // The handle is stored after the schedule returns, which is early enough because the first run
    // waits for the advance below. The clock stands at 10 s, so the runs come at 12, 14, 16 and 18
    // s; without the cancel there would be ten by 30 s.
    periodic.self = start(cancel_self, &periodic, 2000000, true);  // "lbt": 2 s
    ASSERT_TRUE(vmksim_ClockAdvance(20000000));
    EXPECT_EQ(periodic.at.size(), 4u);
}

TEST_F(VirtualTimers, ClockReadingsFollowTheVirtualClock)
{
    ASSERT_TRUE(vmksim_ClockAdvance(1500000));
    vmk_TimeVal up, wall;
    vmk_GetUptime(&up);
    vmk_GetTimeOfDay(&wall);
    EXPECT_EQ(up.sec, 1);
    EXPECT_EQ(up.usec, 500000);
    // Wall time is 1600000000 s at uptime 0 and moves with the virtual clock.
    EXPECT_EQ(wall.sec, 1600000001);
    EXPECT_EQ(wall.usec, 500000);
    // One cycle is a nanosecond: 1500000 us times 1000.
    EXPECT_EQ(vmk_GetTimerCycles(), 1500000000u);
    EXPECT_EQ(vmk_TimerTCToUS(vmk_GetTimerCycles()), 1500000u);
    EXPECT_EQ(vmk_TimerCyclesPerSecond(), 1000000000u);
}

TEST_F(VirtualTimers, BadArgumentsAndInjectedRefusal)
{
    Record r;
    vmk_Timer t;
    // A zero period is refused, while a one-shot with delay 0 is valid, as the re-arming test
    // uses.
    EXPECT_EQ(vmk_TimerSchedule(queue_, record, &r, 0, -1, VMK_TIMER_ATTR_PERIODIC, -1, 0xFFFF, &t), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_TimerSchedule(queue_, record, &r, -1, -1, VMK_TIMER_ATTR_NONE, -1, 0xFFFF, &t), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_TimerSchedule(nullptr, record, &r, 10, -1, VMK_TIMER_ATTR_NONE, -1, 0xFFFF, &t), VMK_BAD_PARAM);
    vmksim_FailNext("vmk_TimerSchedule", VMK_NO_RESOURCES);
    // The arguments are good, so the status can come only from the injected failure.
    EXPECT_EQ(vmk_TimerSchedule(queue_, record, &r, 10, -1, VMK_TIMER_ATTR_NONE, -1, 0xFFFF, &t), VMK_NO_RESOURCES);
}

TEST(Timers, QueueDestroyDropsPendingTimers)
{
    vmk_TimerQueue q = make_queue();
    Record r;
    vmk_Timer t;
    ASSERT_EQ(vmk_TimerSchedule(q, record, &r, 50000, -1, VMK_TIMER_ATTR_NONE, -1, 0xFFFF, &t), VMK_OK);
    EXPECT_EQ(vmk_TimerQueueDestroy(q), VMK_OK);
    // Without the fixture this runs on real time: 80 ms is well past the 50 ms deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_TRUE(r.at.empty());
    EXPECT_EQ(vmk_TimerCancel(t, VMK_TRUE), VMK_NOT_FOUND);
}

// Atomic because the callback runs on another thread while the test polls 'started'.
struct Slow {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
};

void slow_callback(void *cookie)
{
    auto *s = static_cast<Slow *>(cookie);
    s->started = true;
    // Long against the test's 1 ms polling, so the cancel arrives while the callback is still
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s->finished = true;
}

TEST(Timers, CancelWithWaitWaitsForARunningCallback)
{
    vmk_TimerQueue q = make_queue();
    Slow s;
    vmk_Timer t;
    ASSERT_EQ(vmk_TimerSchedule(q, slow_callback, &s, 100000, -1, VMK_TIMER_ATTR_PERIODIC, -1, 0xFFFF, &t), VMK_OK);
    while (!s.started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait also protects 's', which is on this stack and is written at the callback's end.
    EXPECT_EQ(vmk_TimerCancel(t, VMK_TRUE), VMK_OK);
    EXPECT_TRUE(s.finished);  // returned only after the callback ended
    EXPECT_EQ(vmk_TimerQueueDestroy(q), VMK_OK);
}

}  // namespace
