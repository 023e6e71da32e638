/*
 * Checks the platform layer's failure reporting, spinlock state and agent clock. The statements
 * that end the process run in a death-test child, so the panic switch set there does not reach
 * later tests. The clock source is shared by the whole process, which is why the virtual-time test
 * returns to real time before it ends.
 */
#include <gtest/gtest.h>

#include "kr_platform.h"

TEST(Assert, ReportsAndReturnsWithoutPanic)
{
    int p = 0;
    EXPECT_TRUE(KR_ASSERT_FAILS(p == 1));
    EXPECT_FALSE(KR_ASSERT_FAILS(p == 0));
}

TEST(Assert, PanicEndsProcessWithStatusOne)
{
    EXPECT_EXIT({ kr_assert_panic = 1; kr_assert_bad("x != NULL", "f.cpp", 7); },
                ::testing::ExitedWithCode(1), "");
}

TEST(Spinlock, ReportsWhetherHeld)
{
    kr_spinlock_t l;
    ASSERT_EQ(kr_spin_init(&l, "t"), 0);
    EXPECT_FALSE(kr_spin_is_locked(&l));
    kr_spin_lock(&l);
    EXPECT_TRUE(kr_spin_is_locked(&l));
    kr_spin_unlock(&l);
    EXPECT_FALSE(kr_spin_is_locked(&l));
    kr_spin_destroy(&l);
}

TEST(AgentClock, WallClockForAnyClockIdWithoutReplacingTheCLibrary)
{
    for (clockid_t id : {CLOCK_REALTIME, CLOCK_MONOTONIC, (clockid_t)12345}) {
        SCOPED_TRACE(id);
        struct timespec ts = {0, 1};
        EXPECT_EQ(kr_agent_clock_gettime(id, &ts), 0);
        // Readings are whole microseconds; the starting value of 1 ns would fail here if the call
        // wrote nothing.
        EXPECT_EQ(ts.tv_nsec % 1000, 0);
        EXPECT_GT(ts.tv_sec, 1600000000) << "time of day";
    }
    struct timespec mono;
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &mono), 0);
    EXPECT_LT(mono.tv_sec, 1600000000) << "the C library's monotonic clock is untouched";
}

TEST(AgentClock, VirtualTimeDrivesEveryReading)
{
    kr_agent_clock_set_virtual(1700000000, 999999);
    // 999999 + 2 microseconds carries into the seconds, giving 1700000001 s and 1 us, or 1000 ns
    // in the timespec.
    kr_agent_clock_advance_us(2);
    uint32_t sec, usec;
    kr_platform_current_time(&sec, &usec);
    EXPECT_EQ(sec, 1700000001u);
    EXPECT_EQ(usec, 1u);
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_MONOTONIC, &ts);
    EXPECT_EQ(ts.tv_sec, 1700000001);
    EXPECT_EQ(ts.tv_nsec, 1000);
    kr_agent_clock_use_real();
    kr_platform_current_time(&sec, &usec);
    EXPECT_GT(sec, 1700000001u);
}

TEST(Panic, PrintsToStandardErrorAndExitsWith255)
{
    EXPECT_EXIT(Panic("bad %d", 7), ::testing::ExitedWithCode(255), "bad 7");
}
