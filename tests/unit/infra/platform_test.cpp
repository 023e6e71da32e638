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
