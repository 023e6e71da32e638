#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dpa_timer.h"
#include "kr_platform.h"

TEST(DpaTime, Arithmetic)
{
    struct Case { const char *name; dpa_time_t a, b; int32_t diff_ns; int compare; };
    const Case cases[] = {
        {"borrow", {10, 500}, {9, 900}, 999999600, 1},
        {"two seconds later", {12, 0}, {10, 0}, 1000000000, 1},
        {"two seconds earlier", {10, 0}, {12, 0}, -1000000000, -1},
        {"earlier, larger ns", {10, 900}, {11, 100}, 900 - 1000000000 - 100, -1},
        {"same second", {7, 300}, {7, 100}, 200, 1},
        {"same second earlier", {7, 100}, {7, 300}, -200, -1},
        {"equal", {7, 100}, {7, 100}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dpa_time_diff_ns(&c.a, &c.b), c.diff_ns);
        EXPECT_EQ(dpa_time_compare(&c.a, &c.b), c.compare);
    }
    dpa_time_t t = {1, 0};
    EXPECT_EQ(dpa_time_compare(nullptr, &t), -1);
    EXPECT_EQ(dpa_time_compare(&t, nullptr), -1);

    struct AddCase { const char *name; dpa_time_t t; int32_t ns; dpa_time_t expect; };
    const AddCase adds[] = {
        {"exactly one second stays", {5, 999999000}, 1000, {5, 1000000000}},
        {"carry", {5, 999999000}, 1001, {6, 1}},
        {"no carry", {5, 1}, 2, {5, 3}},
        {"more than one second", {5, 999999999}, 1073740800, {7, 73740799}},
    };
    for (const AddCase &c : adds) {
        SCOPED_TRACE(c.name);
        dpa_time_t r = dpa_time_add_ns(c.t, c.ns);
        EXPECT_EQ(r.sec, c.expect.sec);
        EXPECT_EQ(r.nsec, c.expect.nsec);
    }

    dpa_time_t a = {3, 600000000}, b = {1, 700000000};
    EXPECT_EQ(dpa_time_add(&a, &b), &time_return);
    EXPECT_EQ(time_return.sec, 5);
    EXPECT_EQ(time_return.nsec, 300000000);
    dpa_time_diff(&a, &b);
    EXPECT_EQ(time_return.sec, 1);
    EXPECT_EQ(time_return.nsec, 900000000);
    dpa_time_diff(&b, &a);
    EXPECT_EQ(time_return.sec, 0);
    EXPECT_EQ(time_return.nsec, 0);
    dpa_time_t c = {3, 100};
    dpa_time_diff(&c, &a);
    EXPECT_EQ(time_return.nsec, 100 - 600000000) << "same second: negative when earlier";

    dpa_time_t x = {4, 100}, y = {4, 600}, z = {5, 0};
    EXPECT_EQ(dpa_time_greater(&x, &y), 1);
    EXPECT_EQ(dpa_time_greater(&y, &x), 0);
    EXPECT_EQ(dpa_time_greater(&y, &z), 1);
    EXPECT_EQ(dpa_time_passed_nsec(&x, &y, 499), 1);
    EXPECT_EQ(dpa_time_passed_nsec(&x, &y, 500), 0);
    EXPECT_EQ(dpa_time_passed_nsec(&y, &z, 1000000000), 1);
}

namespace {

std::vector<std::string> fired;
int allocs = 0, frees = 0;
bool refuse_alloc = false;

void *counting_alloc(uint32_t size)
{
    if (refuse_alloc) return nullptr;
    allocs++;
    return calloc(1, size);
}

void counting_free(void *p)
{
    frees++;
    free(p);
}

void note(void *arg) { fired.push_back(static_cast<const char *>(arg)); }

constexpr uint32_t T0 = 1000;

}   // namespace

// A virtual clock from T0 s and a counting allocator. Each test leaves the
// queue as it found it.
class Timers : public ::testing::Test {
protected:
    void SetUp() override
    {
        fired.clear();
        allocs = frees = 0;
        refuse_alloc = false;
        dpa_timer_set_allocator(counting_alloc, counting_free);
        kr_agent_clock_set_virtual(T0, 0);
    }

    void TearDown() override
    {
        while (dpa_timer_q.next != &dpa_timer_q) dpa_timer_del(dpa_timer_q.next, 1);
        EXPECT_EQ(allocs, frees) << "every record freed once";
        dpa_timer_set_allocator(nullptr, nullptr);
        kr_agent_clock_use_real();
    }

    // The select loop's turn: read the clock at T0 + us, then the expiry run.
    void run_at(uint64_t us)
    {
        kr_agent_clock_set_virtual(T0, 0);
        kr_agent_clock_advance_us(us);
        dpa_timer_read_clock();
        dpa_timer_run_expired();
    }
};

TEST_F(Timers, RunInExpiryOrderEqualOnesAsAdded)
{
    char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    kr_platform_timer_start(note, a, 2000, "a");
    kr_platform_timer_start(note, b, 2000, "b");
    kr_platform_timer_start(note, c, 1000, "c");
    kr_platform_timer_start(note, d, 2000, "d");
    run_at(999);
    EXPECT_TRUE(fired.empty());
    run_at(2000);
    EXPECT_EQ(fired, (std::vector<std::string>{"c", "a", "b", "d"}));
    EXPECT_EQ(frees, 4) << "one-shot records are freed by the run";
}

TEST_F(Timers, FirstExpiryIsExactThenReArmUsesShifts)
{
    struct Case { const char *name; uint32_t period_us; int32_t rearm_sec, rearm_nsec; };
    const Case cases[] = {
        {"5 s", 5000000, 4, 825032704},
        {"1 s", 1000000, 1, 24000000},
        {"2 s", 2000000, 1, 974258176},
        {"10 s", 10000000, 9, 576323584},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fired.clear();
        kr_agent_clock_set_virtual(T0, 0);
        char name[] = "p";
        auto *t = static_cast<dpa_timer_t *>(kr_platform_timer_start_periodic(note, name, c.period_us, "p"));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->expiry.sec, (int32_t)(T0 + c.period_us / 1000000));
        EXPECT_EQ(t->expiry.nsec, (int32_t)(c.period_us % 1000000) * 1000);
        run_at(c.period_us - 1);
        EXPECT_TRUE(fired.empty());
        run_at(c.period_us);
        EXPECT_EQ(fired.size(), 1u);
        dpa_time_t fire = {(int32_t)(T0 + c.period_us / 1000000), (int32_t)(c.period_us % 1000000) * 1000};
        dpa_time_t expect = dpa_time_add_ns({fire.sec + c.rearm_sec, fire.nsec}, c.rearm_nsec);
        EXPECT_EQ(t->expiry.sec, expect.sec);
        EXPECT_EQ(t->expiry.nsec, expect.nsec);
        EXPECT_EQ(kr_platform_timer_cancel(t), 0);
    }
}

TEST_F(Timers, FiveSecondPeriodicDrifts)
{
    char p[] = "p";
    kr_timer_handle_t t = kr_platform_timer_start_periodic(note, p, 5000000, "five");
    run_at(5000000);
    run_at(9825032);
    EXPECT_EQ(fired.size(), 1u) << "not yet at T + 9.825032 s";
    run_at(9825033);
    EXPECT_EQ(fired.size(), 2u);
    run_at(14650066);
    EXPECT_EQ(fired.size(), 3u) << "about T + 14.65 s";
    kr_platform_timer_cancel(t);
}

TEST_F(Timers, CancelBeforeExpiryFreesAndNeverRuns)
{
    char a[] = "a";
    kr_timer_handle_t t = kr_platform_timer_start(note, a, 1000, "a");
    EXPECT_EQ(kr_platform_timer_cancel(t), 0);
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(dpa_timer_q.next, &dpa_timer_q);
    run_at(5000);
    EXPECT_TRUE(fired.empty());
}

TEST_F(Timers, NullHandlesTouchNothing)
{
    EXPECT_EQ(kr_platform_timer_cancel(nullptr), 0);
    EXPECT_EQ(kr_platform_timer_cancel_from_timeout(nullptr), 0);
    EXPECT_EQ(dpa_timer_del(nullptr, 1), 0);
    EXPECT_EQ(o_init(nullptr), 0);
    EXPECT_EQ(timer_pending(nullptr), 0);
}

namespace {

struct SelfCancel {
    kr_timer_handle_t handle;
    int runs;
    bool with_free;
    int frees_in_callback;
};

void cancel_self(void *arg)
{
    auto *s = static_cast<SelfCancel *>(arg);
    s->runs++;
    if (s->with_free)
        kr_platform_timer_cancel(s->handle);
    else
        kr_platform_timer_cancel_from_timeout(s->handle);
    s->frees_in_callback = frees;
}

}   // namespace

TEST_F(Timers, PeriodicCancelledFromItsOwnCallback)
{
    for (bool with_free : {false, true}) {
        SCOPED_TRACE(with_free ? "cancel" : "cancel from timeout");
        kr_agent_clock_set_virtual(T0, 0);
        int frees_before = frees;
        SelfCancel s = {nullptr, 0, with_free, -1};
        s.handle = kr_platform_timer_start_periodic(cancel_self, &s, 1000, "self");
        ASSERT_NE(s.handle, nullptr);
        EXPECT_TRUE(timer_pending(static_cast<dpa_timer_t *>(s.handle)));
        run_at(1000);
        EXPECT_EQ(s.runs, 1);
        EXPECT_EQ(s.frees_in_callback, frees_before) << "not freed inside its callback";
        EXPECT_EQ(frees, frees_before + 1) << "freed once the callback returned";
        run_at(10000000);
        EXPECT_EQ(s.runs, 1);
    }
}

namespace {

void add_due_timer(void *arg)
{
    fired.push_back("outer");
    kr_platform_timer_start(note, arg, 0, "inner");
}

}   // namespace

TEST_F(Timers, TimerAddedWithPeriodZeroRunsInTheSameRun)
{
    char inner[] = "inner";
    kr_platform_timer_start(add_due_timer, inner, 100, "outer");
    run_at(100);
    EXPECT_EQ(fired, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(Timers, RefusedTimersHaveNoHandle)
{
    char a[] = "a";
    refuse_alloc = true;
    EXPECT_EQ(kr_platform_timer_start(note, a, 1000, "a"), nullptr);
    refuse_alloc = false;
    EXPECT_EQ(kr_platform_timer_start_periodic(note, a, 0, "zero"), nullptr) << "would run without end";
    EXPECT_EQ(kr_platform_timer_start(note, a, 0x80000000u, "huge"), nullptr) << "not a signed period";
    EXPECT_EQ(kr_platform_timer_start(nullptr, a, 10, "none"), nullptr);
    EXPECT_EQ(dpa_timer_q.next, &dpa_timer_q);
    EXPECT_EQ(allocs, 0);
}

TEST_F(Timers, NameKeepsSixtyThreeCharacters)
{
    std::string longname(80, 'n');
    char a[] = "a";
    auto *t = static_cast<dpa_timer_t *>(kr_platform_timer_start(note, a, 10, longname.c_str()));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->name), std::string(63, 'n'));
    EXPECT_EQ(t->period, 10);
    EXPECT_EQ(t->periodic, 0u);
    EXPECT_EQ(t->argument, a);
}
