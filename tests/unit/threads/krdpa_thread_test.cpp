#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "krdpa_thread.h"

namespace {

using namespace std::chrono_literals;

struct timespec from_now(long ms)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec++;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Polls 'cond' for up to five seconds.
template <typename F>
bool eventually(F cond)
{
    for (int i = 0; i < 500; i++) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

// A mutex and condition variable made by the wrappers, destroyed at the end.
struct SyncPair {
    pthread_mutex_t *mutex = nullptr;
    pthread_cond_t *cond = nullptr;
    SyncPair()
    {
        EXPECT_EQ(krdpa_mutex_create(&mutex), 0);
        EXPECT_EQ(krdpa_cond_init(&cond), 0);
    }
    ~SyncPair()
    {
        if (mutex) {
            EXPECT_EQ(krdpa_mutex_destroy(mutex), 0);
        }
        if (cond) {
            EXPECT_EQ(krdpa_cond_destroy(cond), 0);
        }
    }
};

TEST(KrdpaWrappers, NullArgumentsGiveEinval)
{
    SyncPair s;
    pthread_t *t = reinterpret_cast<pthread_t *>(0x1);
    struct timespec ts = from_now(0);
    struct Case { const char *name; int rc; };
    const Case cases[] = {
        {"mutex create", krdpa_mutex_create(nullptr)},
        {"mutex destroy", krdpa_mutex_destroy(nullptr)},
        {"mutex lock", krdpa_mutex_lock(nullptr)},
        {"cond init", krdpa_cond_init(nullptr)},
        {"cond destroy", krdpa_cond_destroy(nullptr)},
        {"signal without mutex", krdpa_cond_signal(s.cond, nullptr)},
        {"signal without cond", krdpa_cond_signal(nullptr, s.mutex)},
        {"wait without mutex", krdpa_cond_wait(s.cond, nullptr)},
        {"timedwait without deadline", krdpa_cond_timedwait(s.cond, s.mutex, nullptr)},
        {"timedwait without cond", krdpa_cond_timedwait(nullptr, s.mutex, &ts)},
        {"thread without out pointer", krdpa_helper_thread_create(nullptr, [](void *) -> void * { return nullptr; }, nullptr)},
        {"thread without function", krdpa_helper_thread_create(&t, nullptr, nullptr)},
        {"cancel", krdpa_helper_thread_cancel(nullptr)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, EINVAL);
    }
}

TEST(KrdpaWrappers, DestroyOfAHeldMutexFailsAndKeepsIt)
{
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer reports the destroy of a held mutex this test makes on purpose";
#endif
    pthread_mutex_t *m = nullptr;
    ASSERT_EQ(krdpa_mutex_create(&m), 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(krdpa_mutex_lock(m), 0);
    EXPECT_EQ(krpda_mutex_trylock(m), EBUSY);
    EXPECT_EQ(krdpa_mutex_destroy(m), EBUSY);
    // Still usable: the failed destroy kept its memory.
    EXPECT_EQ(krdpa_mutex_unlock(m), 0);
    EXPECT_EQ(krpda_mutex_trylock(m), 0);
    EXPECT_EQ(krdpa_mutex_unlock(m), 0);
    EXPECT_EQ(krdpa_mutex_destroy(m), 0);
}

TEST(KrdpaWrappers, TimedWaitReturnsZeroAndReleasesTheMutex)
{
    SyncPair s;
    struct timespec past = from_now(-1000);
    EXPECT_EQ(krdpa_cond_timedwait(s.cond, s.mutex, &past), 0);
    struct timespec soon = from_now(20);
    EXPECT_EQ(krdpa_cond_timedwait(s.cond, s.mutex, &soon), 0);
    EXPECT_EQ(krpda_mutex_trylock(s.mutex), 0);
    EXPECT_EQ(krdpa_mutex_unlock(s.mutex), 0);
    EXPECT_EQ(krdpa_cond_signal(s.cond, s.mutex), 0);   // nobody waits: lost, still 0
}

struct Waiter {
    SyncPair *sync;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
};

void *wait_long(void *arg)
{
    Waiter *w = static_cast<Waiter *>(arg);
    w->started = true;
    struct timespec far = from_now(60000);
    krdpa_cond_timedwait(w->sync->cond, w->sync->mutex, &far);
    w->done = true;
    return nullptr;
}

TEST(KrdpaWrappers, SignalWakesAWaiter)
{
    SyncPair s;
    Waiter w{&s};
    pthread_t *t = nullptr;
    ASSERT_EQ(krdpa_helper_thread_create(&t, wait_long, &w), 0);
    ASSERT_NE(t, nullptr);
    // A signal sent before the waiter waits is lost: keep signalling.
    EXPECT_TRUE(eventually([&] {
        krdpa_cond_signal(s.cond, s.mutex);
        return w.done.load();
    }));
    EXPECT_EQ(krdpa_helper_thread_cancel(t), 0);   // already ended: reaped, handle freed
}

TEST(KrdpaWrappers, CancelInTheWaitLeavesTheMutexFree)
{
    SyncPair s;
    Waiter w{&s};
    pthread_t *t = nullptr;
    ASSERT_EQ(krdpa_helper_thread_create(&t, wait_long, &w), 0);
    ASSERT_TRUE(eventually([&] { return w.started.load(); }));
    std::this_thread::sleep_for(20ms);   // let it reach the wait
    // Whenever the request lands, the waiter's first cancellation point is
    // the wait, where the mutex is taken back before the thread ends.
    EXPECT_EQ(krdpa_helper_thread_cancel(t), 0);
    EXPECT_FALSE(w.done.load());
    EXPECT_EQ(krpda_mutex_trylock(s.mutex), 0);
    EXPECT_EQ(krdpa_mutex_unlock(s.mutex), 0);
    // ~SyncPair checks that both destroys succeed.
}

TEST(KrdpaWrappers, CancelRightAfterCreateLeavesTheMutexFree)
{
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        SyncPair s;
        Waiter w{&s};
        pthread_t *t = nullptr;
        ASSERT_EQ(krdpa_helper_thread_create(&t, wait_long, &w), 0);
        EXPECT_EQ(krdpa_helper_thread_cancel(t), 0);
    }
}

// ---- Helper table ----------------------------------------------------------------

// A helper message for helper 'id' with an 80-byte payload, 272 bytes long.
std::vector<uint8_t> helper_msg(uint8_t id, uint8_t opcode = 2)
{
    std::vector<uint8_t> m(272, 0);
    m[0] = id;
    m[2] = 80;   // payload length, little-endian
    m[14] = 0x11;
    m[15] = 0x20;
    m[16] = opcode;
    return m;
}

// A helper of the test's own in row 1 (the agent puts the ACL-log helper
// there when it starts): it waits on its row's condition, as a helper does,
// and counts the frames its notify function took and the wake-ups it saw.
std::atomic<uint32_t> frames_taken{0};
std::atomic<uint32_t> wakeups{0};

void *test_helper(void *arg)
{
    dpa_helper_t *row = kr_helper_row_of(arg);
    for (;;) {
        struct timespec deadline = from_now(1000);
        if (krdpa_cond_timedwait(row->cond, row->mutex, &deadline) != 0) return nullptr;
        wakeups++;
    }
}

int test_notify(const kr_helper_ntfy_t *, uint32_t)
{
    frames_taken++;
    return 0;
}

class HelperTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        dpa_helper[0].thread_fn = test_helper;
        dpa_helper[0].notify_fn = test_notify;
    }
    void TearDown() override
    {
        dpa_helper[0].thread_fn = nullptr;
        dpa_helper[0].notify_fn = nullptr;
        // Every test leaves the table empty.
        for (const dpa_helper_t &row : dpa_helper) {
            EXPECT_EQ(row.thread, nullptr);
            EXPECT_EQ(row.mutex, nullptr);
            EXPECT_EQ(row.cond, nullptr);
        }
    }
    const dpa_helper_t &row1() { return dpa_helper[0]; }
};

TEST_F(HelperTable, HoldsTheAcllogRowOnly)
{
    EXPECT_EQ(row1().id, 1);
    EXPECT_STREQ(row1().name, "Acllog thread");
    EXPECT_EQ(dpa_helper[1].id, 0);
    EXPECT_EQ(kr_launch_helper(2), -1);
    EXPECT_EQ(kr_cleanup_helper(2), -1);
    EXPECT_EQ(kr_launch_helper(0), -1);
    // Until its agent puts its functions there the row cannot launch.
    dpa_helper[0].thread_fn = nullptr;
    EXPECT_EQ(kr_launch_helper(1), EINVAL);
}

TEST_F(HelperTable, LaunchFillsTheRowAndCleanupStopsAWaitingHelper)
{
    ASSERT_EQ(kr_launch_helper(1), 0);
    EXPECT_NE(row1().thread, nullptr);
    EXPECT_NE(row1().mutex, nullptr);
    EXPECT_NE(row1().cond, nullptr);
    std::this_thread::sleep_for(50ms);   // the helper is now in its wait
    EXPECT_EQ(kr_cleanup_helper(1), 0);
    // Cleaning up a helper that is not running fails at the cancel.
    EXPECT_EQ(kr_cleanup_helper(1), EINVAL);
}

TEST_F(HelperTable, CleanupRightAfterLaunchSucceeds)
{
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(kr_launch_helper(1), 0);
        ASSERT_EQ(kr_cleanup_helper(1), 0);
    }
}

// A second launch of a running helper is refused and leaves the running one
// as it was: no second thread, and its objects are still the ones cleanup frees.
TEST_F(HelperTable, LaunchOfARunningHelperIsRefused)
{
    ASSERT_EQ(kr_launch_helper(1), 0);
    const dpa_helper_t before = row1();
    EXPECT_EQ(kr_launch_helper(1), EBUSY);
    kr_launch_helpers();
    EXPECT_EQ(row1().thread, before.thread);
    EXPECT_EQ(row1().mutex, before.mutex);
    EXPECT_EQ(row1().cond, before.cond);
    // The helper still takes its messages.
    uint32_t taken = frames_taken, woken = wakeups;
    std::vector<uint8_t> m = helper_msg(1);
    EXPECT_EQ(kr_chk_and_ntfy_helper(m.data(), (uint32_t)m.size()), 1);
    EXPECT_EQ(frames_taken - taken, 1u);
    EXPECT_TRUE(eventually([&] { return wakeups != woken; }));
    EXPECT_EQ(kr_cleanup_helper(1), 0);
    // Once cleaned up, it launches again.
    ASSERT_EQ(kr_launch_helper(1), 0);
    EXPECT_EQ(kr_cleanup_helper(1), 0);
}

TEST_F(HelperTable, OtherFramesAreNotTaken)
{
    ASSERT_EQ(kr_launch_helper(1), 0);
    struct Case { const char *name; std::vector<uint8_t> frame; uint32_t len; };
    std::vector<uint8_t> llc = helper_msg(1);
    llc[14] = 0xAA;
    llc[15] = 0xAA;
    std::vector<uint8_t> swapped = helper_msg(1);
    swapped[14] = 0x20;
    swapped[15] = 0x11;
    // What a station on the wire could make the switch deliver: the marker,
    // but a source address, as every frame from the switch has.
    std::vector<uint8_t> from_station = helper_msg(1);
    const uint8_t station[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    memcpy(&from_station[6], station, 6);
    std::vector<uint8_t> longer = helper_msg(1);
    longer.resize(300);
    const Case cases[] = {
        {"a station's frame with the marker", from_station, 272},
        {"longer than the data path's record", longer, 300},
        {"shorter than the data path's record", helper_msg(1), 271},
        {"unknown helper 7", helper_msg(7), 272},
        {"helper id 0", helper_msg(0), 272},
        {"helper id beyond the table", helper_msg(200), 272},
        {"supervisor frame", llc, 272},
        {"marker in the other byte order", swapped, 272},
        {"shorter than the marker", helper_msg(1), 15},
    };
    uint32_t taken = frames_taken;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_chk_and_ntfy_helper(c.frame.data(), c.len), 0);
    }
    EXPECT_EQ(kr_chk_and_ntfy_helper(nullptr, 272), 0);
    std::vector<uint8_t> m = helper_msg(7);
    EXPECT_EQ(krdpa_thread_notify(7, m.data(), (uint32_t)m.size()), -1);
    EXPECT_EQ(frames_taken, taken);
    EXPECT_EQ(kr_cleanup_helper(1), 0);
    // A row whose helper does not run takes no frame either.
    std::vector<uint8_t> one = helper_msg(1);
    EXPECT_EQ(krdpa_thread_notify(1, one.data(), (uint32_t)one.size()), -1);
    EXPECT_EQ(kr_chk_and_ntfy_helper(one.data(), (uint32_t)one.size()), 0);
    EXPECT_EQ(frames_taken, taken);
}

TEST_F(HelperTable, LaunchAndCleanupOfAllRows)
{
    kr_launch_helpers();
    EXPECT_NE(row1().thread, nullptr);
    std::vector<uint8_t> m = helper_msg(1);
    EXPECT_EQ(kr_chk_and_ntfy_helper(m.data(), (uint32_t)m.size()), 1);
    kr_cleanup_helpers();
}

}   // namespace
