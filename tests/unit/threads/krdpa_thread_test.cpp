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

class HelperTable : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Every test leaves the table empty.
        for (const dpa_helper_t &row : dpa_helper) {
            EXPECT_EQ(row.thread, nullptr);
            EXPECT_EQ(row.mutex, nullptr);
            EXPECT_EQ(row.cond, nullptr);
        }
    }
    const dpa_helper_t &row1() { return dpa_helper[0]; }
};

TEST_F(HelperTable, HoldsTheAcllogHelperOnly)
{
    EXPECT_EQ(row1().id, 1);
    EXPECT_STREQ(row1().name, "Acllog thread");
    EXPECT_EQ(row1().thread_fn, kr_acllog_thread);
    EXPECT_EQ(row1().notify_fn, kr_acllog_ntfy);
    EXPECT_EQ(dpa_helper[1].id, 0);
    EXPECT_EQ(kr_launch_helper(2), -1);
    EXPECT_EQ(kr_cleanup_helper(2), -1);
    EXPECT_EQ(kr_launch_helper(0), -1);
}

TEST_F(HelperTable, LaunchFillsTheRowAndCleanupStopsAWaitingHelper)
{
    ASSERT_EQ(kr_acllog_agent_init(), 0);
    EXPECT_NE(row1().thread, nullptr);
    EXPECT_NE(row1().mutex, nullptr);
    EXPECT_NE(row1().cond, nullptr);
    std::this_thread::sleep_for(50ms);   // the helper is now in its wait
    EXPECT_EQ(kr_acllog_agent_exit(), 0);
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
    uint32_t taken = kr_acllog_standin_taken();
    std::vector<uint8_t> m = helper_msg(1);
    EXPECT_EQ(kr_chk_and_ntfy_helper(m.data(), (uint32_t)m.size()), 1);
    EXPECT_TRUE(eventually([&] { return kr_acllog_standin_taken() - taken == 1; }));
    EXPECT_EQ(kr_cleanup_helper(1), 0);
    // Once cleaned up, it launches again.
    ASSERT_EQ(kr_launch_helper(1), 0);
    EXPECT_EQ(kr_cleanup_helper(1), 0);
}

TEST_F(HelperTable, HelperMessagesReachTheHelper)
{
    ASSERT_EQ(kr_acllog_agent_init(), 0);
    uint32_t before = kr_acllog_standin_taken();
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> m = helper_msg(1);
        EXPECT_EQ(kr_chk_and_ntfy_helper(m.data(), (uint32_t)m.size()), 1);
    }
    EXPECT_TRUE(eventually([&] { return kr_acllog_standin_taken() - before == 3; }));
    EXPECT_EQ(kr_acllog_agent_exit(), 0);
}

TEST_F(HelperTable, OtherFramesAreNotTaken)
{
    ASSERT_EQ(kr_acllog_agent_init(), 0);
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_chk_and_ntfy_helper(c.frame.data(), c.len), 0);
    }
    EXPECT_EQ(kr_chk_and_ntfy_helper(nullptr, 272), 0);
    std::vector<uint8_t> m = helper_msg(7);
    EXPECT_EQ(krdpa_thread_notify(7, m.data(), (uint32_t)m.size()), -1);
    EXPECT_EQ(kr_acllog_agent_exit(), 0);
    // A row whose helper does not run takes no frame either.
    uint32_t taken = kr_acllog_standin_taken();
    std::vector<uint8_t> one = helper_msg(1);
    EXPECT_EQ(krdpa_thread_notify(1, one.data(), (uint32_t)one.size()), -1);
    EXPECT_EQ(kr_chk_and_ntfy_helper(one.data(), (uint32_t)one.size()), 0);
    EXPECT_EQ(kr_acllog_standin_taken(), taken);
}

// The stand-in's queue holds what the helper has not taken yet, and no more:
// the helper takes it at least once a second, and a flood in between is
// dropped and counted.
TEST_F(HelperTable, AcllogQueueIsBounded)
{
    ASSERT_EQ(kr_acllog_agent_init(), 0);
    std::vector<uint8_t> m = helper_msg(1);
    uint32_t dropped = kr_acllog_standin_dropped(), refused = 0;
    for (uint32_t i = 0; i < 3 * KR_ACLLOG_STANDIN_QUEUE_MAX; i++) {
        if (kr_acllog_ntfy(m.data(), (uint32_t)m.size()) != 0) refused++;
        ASSERT_LE(kr_acllog_standin_queued(), KR_ACLLOG_STANDIN_QUEUE_MAX);
    }
    // The helper's once-a-second look may have emptied the queue once.
    EXPECT_GE(refused, KR_ACLLOG_STANDIN_QUEUE_MAX);
    EXPECT_EQ(kr_acllog_standin_dropped() - dropped, refused);
    EXPECT_EQ(kr_acllog_agent_exit(), 0);
    EXPECT_EQ(kr_acllog_standin_queued(), 0u);
}

TEST_F(HelperTable, AcllogNotifyChecksTheMessageLength)
{
    ASSERT_EQ(kr_acllog_agent_init(), 0);
    std::vector<uint8_t> bad_len = helper_msg(1);
    bad_len[2] = 79;
    std::vector<uint8_t> ok = helper_msg(1);
    EXPECT_EQ(kr_acllog_ntfy(nullptr, 0), -1);
    EXPECT_EQ(kr_acllog_ntfy(bad_len.data(), (uint32_t)bad_len.size()), -1);
    EXPECT_EQ(kr_acllog_ntfy(ok.data(), 95), -1);   // payload cut short
    EXPECT_EQ(kr_acllog_ntfy(ok.data(), 96), 0);
    EXPECT_EQ(kr_acllog_agent_exit(), 0);
    // Without a running helper there is no lock to queue under.
    EXPECT_EQ(kr_acllog_ntfy(ok.data(), 96), -1);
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
