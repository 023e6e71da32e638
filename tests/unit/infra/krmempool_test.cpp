// Memory pools: page arithmetic of this build, growth, reuse order, limits
// and the pool list.
#include "krmempool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "krlog.h"

namespace {

uint64_t le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

// Objects one page yields, counted the way a page is carved: from the end of
// the page header, one object at a time while more than an object's size is
// left. The header size is this build's, not a 32-bit figure.
uint32_t carve_count(uint32_t object_size)
{
    const uint32_t page = kr_platform_page_size();
    const uint32_t hdr = (sizeof(kr_mempool_page_t) + 15) & ~15u;
    uint32_t n = 0;
    for (uint32_t left = page - hdr; left > object_size; left -= object_size) n++;
    return n;
}

std::mutex log_mutex;
std::vector<std::string> *log_lines;

int capture_forward(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    std::lock_guard<std::mutex> g(log_mutex);
    if (log_lines != nullptr && size == KR_LOG_ENTRY_SIZE) {
        kr_log_entry_t e;
        kr_log_entry_decode(static_cast<const uint8_t *>(buffer), &e);
        log_lines->push_back(e.text);
    }
    return 0;
}

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = kr_log_forward;
        log_lines = &lines_;
        kr_log_forward = capture_forward;
        ASSERT_EQ(kr_mempool_init(), 0);
    }
    void TearDown() override
    {
        for (kr_mempool_t *mp : pools_) kr_mempool_destroy(mp);
        EXPECT_EQ(kr_mempool_exit(), 0);
        std::lock_guard<std::mutex> g(log_mutex);
        kr_log_forward = saved_;
        log_lines = nullptr;
    }

    kr_mempool_t *make(const char *name, uint32_t size)
    {
        kr_mempool_t *mp = kr_mempool_create(name, size);
        if (mp != nullptr) pools_.push_back(mp);
        return mp;
    }
    void destroy(kr_mempool_t *mp)
    {
        std::erase(pools_, mp);
        kr_mempool_destroy(mp);
    }
    bool logged(const std::string &text)
    {
        std::lock_guard<std::mutex> g(log_mutex);
        for (const std::string &l : lines_) {
            if (l == text) return true;
        }
        return false;
    }

    std::vector<kr_mempool_t *> pools_;

private:
    kr_log_forward_fn_t saved_ = nullptr;
    std::vector<std::string> lines_;
};

TEST_F(PoolTest, FirstAllocationCarvesOnePage)
{
    struct Case {
        uint32_t requested;
        uint32_t adjusted;
    };
    const Case cases[] = {{1, 16}, {7, 16}, {12, 16}, {16, 16}, {17, 32}, {48, 48}, {260, 272}, {2032, 2032},
                          {2048, 2048}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        kr_mempool_t *mp = make("carve", c.requested);
        ASSERT_NE(mp, nullptr);
        EXPECT_EQ(mp->object_size, c.adjusted);
        EXPECT_EQ(mp->objects_per_page, kr_platform_page_size() / c.adjusted);
        EXPECT_EQ(mp->total_pages, 0u);   // empty until used
        const uint32_t per_page = carve_count(c.adjusted);
        ASSERT_GT(per_page, 0u);
        EXPECT_EQ(kr_mempool_objects_in_page(kr_platform_page_size(), c.adjusted), per_page);

        auto *first = static_cast<uint8_t *>(kr_mempool_alloc(mp));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(mp->total_pages, 1u);
        EXPECT_EQ(mp->total_objects, per_page);
        EXPECT_EQ(mp->avail_objects, per_page - 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);

        // The rest of the page follows in order, each object inside the page.
        auto *page = reinterpret_cast<uint8_t *>(mp->pages);
        EXPECT_EQ(first, page + KR_MEMPOOL_PAGE_HDR_SIZE);
        EXPECT_EQ(mp->pages->count, per_page);
        std::vector<uint8_t *> objs{first};
        for (uint32_t i = 1; i < per_page; i++) objs.push_back(static_cast<uint8_t *>(kr_mempool_alloc(mp)));
        for (uint32_t i = 0; i < per_page; i++) {
            ASSERT_EQ(objs[i], first + i * c.adjusted) << i;
            memset(objs[i], 0xA5, c.adjusted);   // the whole object is the user's
        }
        EXPECT_LE(objs.back() + c.adjusted, page + kr_platform_page_size());
        EXPECT_EQ(mp->avail_objects, 0u);
        EXPECT_EQ(mp->total_pages, 1u);
        for (uint8_t *o : objs) kr_mempool_free(mp, o);
        destroy(mp);
    }
}

// An object that leaves no room in a page gets no page at all: the page is
// not kept, and the waiting allocation does not loop taking pages.
TEST_F(PoolTest, ObjectTooLargeForAPageIsNeverServed)
{
    const uint32_t page = kr_platform_page_size();
    for (uint32_t size : {4080u, 4096u, 5000u}) {
        SCOPED_TRACE(size);
        kr_mempool_t *mp = make("huge", size);
        ASSERT_NE(mp, nullptr);
        ASSERT_EQ(carve_count(mp->object_size), 0u);
        EXPECT_EQ(kr_mempool_alloc(mp), nullptr);
        EXPECT_EQ(kr_mempool_alloc_wait(mp), nullptr);
        EXPECT_EQ(kr_mempool_prealloc(mp, 10), 0);
        EXPECT_EQ(mp->total_pages, 0u);
        EXPECT_EQ(mp->total_objects, 0u);
        destroy(mp);
    }
    // The largest size that still fits one object.
    uint32_t largest = ((page - KR_MEMPOOL_PAGE_HDR_SIZE - 1) / 16) * 16;
    kr_mempool_t *mp = make("largest", largest);
    ASSERT_NE(mp, nullptr);
    ASSERT_EQ(carve_count(largest), 1u);
    void *o = kr_mempool_alloc(mp);
    EXPECT_NE(o, nullptr);
    kr_mempool_free(mp, o);
}

TEST_F(PoolTest, GrowthStopsAtMaxPassingItByLessThanAPage)
{
    for (uint32_t max : {300u, 1u, 3072u}) {
        SCOPED_TRACE(max);
        kr_mempool_t *mp = make("grow", 16);
        ASSERT_NE(mp, nullptr);
        ASSERT_EQ(kr_mempool_set_max(mp, max), 0);
        const uint32_t per_page = carve_count(16);
        const uint32_t pages = (max + per_page - 1) / per_page;
        std::vector<void *> objs;
        while (void *o = kr_mempool_alloc(mp)) objs.push_back(o);
        EXPECT_EQ(objs.size(), pages * per_page);
        EXPECT_EQ(mp->total_pages, pages);
        EXPECT_GE(mp->total_objects, max);
        EXPECT_LT(mp->total_objects - max, per_page);
        std::set<void *> distinct(objs.begin(), objs.end());
        EXPECT_EQ(distinct.size(), objs.size());
        for (void *o : objs) kr_mempool_free(mp, o);
        EXPECT_EQ(mp->avail_objects, mp->total_objects);
        destroy(mp);
    }
}

TEST_F(PoolTest, WaitingAllocationTopsUpBelowTheLowWaterMark)
{
    const uint32_t per_page = carve_count(16);
    struct Case {
        const char *name;
        uint32_t max;
        uint32_t expect_pages;   // after the waiting allocation
    };
    // The growth target is page_size / object_size objects available.
    const uint32_t target = kr_platform_page_size() / 16;
    const uint32_t pages_needed = 1 + (target - 5 + per_page - 1) / per_page;
    const Case cases[] = {
        {"room to grow", KR_MEMPOOL_DEFAULT_MAX, pages_needed},
        {"at max already", per_page, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_mempool_t *mp = make("wait", 16);
        ASSERT_NE(mp, nullptr);
        ASSERT_EQ(kr_mempool_set_max(mp, c.max), 0);
        std::vector<void *> held;
        for (uint32_t i = 0; i < per_page - 5; i++) held.push_back(kr_mempool_alloc(mp));
        ASSERT_EQ(mp->avail_objects, 5u);
        ASSERT_EQ(mp->lwm, KR_MEMPOOL_DEFAULT_LWM);

        held.push_back(kr_mempool_alloc_wait(mp));
        EXPECT_NE(held.back(), nullptr);
        EXPECT_EQ(mp->total_pages, c.expect_pages);
        EXPECT_EQ(mp->avail_objects, mp->total_objects - held.size());
        if (c.expect_pages > 1) {
            EXPECT_GE(mp->avail_objects + 1, target);
        }

        // With lwm or more available it takes no page.
        uint32_t pages = mp->total_pages;
        if (mp->avail_objects >= mp->lwm) {
            held.push_back(kr_mempool_alloc_wait(mp));
            EXPECT_EQ(mp->total_pages, pages);
        }
        for (void *o : held) kr_mempool_free(mp, o);
        destroy(mp);
    }
}

TEST_F(PoolTest, PreallocGrowsToTheCountAsked)
{
    kr_mempool_t *mp = make("pre", 48);
    ASSERT_NE(mp, nullptr);
    const uint32_t per_page = carve_count(48);
    EXPECT_EQ(kr_mempool_prealloc(mp, 600), 0);
    EXPECT_EQ(mp->total_pages, (600 + per_page - 1) / per_page);
    EXPECT_GE(mp->avail_objects, 600u);
    EXPECT_EQ(kr_mempool_alloc_add_pages(mp, 0), 0);   // 0: up to lwm, already there
    EXPECT_EQ(mp->total_pages, (600 + per_page - 1) / per_page);
}

TEST_F(PoolTest, FreedObjectsAreReusedOldestFirst)
{
    kr_mempool_t *mp = make("fifo", 32);
    ASSERT_NE(mp, nullptr);
    std::vector<void *> all;
    while (void *o = kr_mempool_alloc(mp)) {
        all.push_back(o);
        if (mp->avail_objects == 0) break;   // one page is enough
    }
    ASSERT_GE(all.size(), 3u);
    void *a = all[2], *b = all[0], *c = all[1];
    kr_mempool_free(mp, a);
    kr_mempool_free(mp, b);
    EXPECT_EQ(mp->avail_objects, 2u);
    EXPECT_EQ(kr_mempool_alloc(mp), a);
    kr_mempool_free(mp, c);   // behind b
    EXPECT_EQ(kr_mempool_alloc(mp), b);
    EXPECT_EQ(kr_mempool_alloc(mp), c);
    EXPECT_EQ(mp->avail_objects, 0u);
    EXPECT_EQ(mp->total_pages, 1u);   // reuse, not growth
    for (void *o : all) kr_mempool_free(mp, o);
}

// The batch calls give and take what as many single calls would: as many
// objects, pages added as needed, the maximum kept, the counts right and the
// free list's order.
TEST_F(PoolTest, BatchesActAsThatManySingleCalls)
{
    const uint32_t per_page = carve_count(16);
    struct Case {
        const char *name;
        uint32_t max;    // 0: the default
        uint32_t first;  // singles taken before the batch
        uint32_t asked;
    } cases[] = {
        {"inside one page", 0, 0, 5},
        {"across a page boundary", 0, per_page - 2, 5},
        {"stopped by the maximum", per_page, 0, per_page + 7},
        {"none asked", 0, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_mempool_t *single = make("single", 16), *batch = make("batch", 16);
        ASSERT_NE(single, nullptr);
        ASSERT_NE(batch, nullptr);
        if (c.max != 0) {
            ASSERT_EQ(kr_mempool_set_max(single, c.max), 0);
            ASSERT_EQ(kr_mempool_set_max(batch, c.max), 0);
        }
        std::vector<void *> s, b(c.asked + 1, nullptr);
        for (uint32_t i = 0; i < c.first; i++) {
            ASSERT_NE(kr_mempool_alloc(single), nullptr);
            ASSERT_NE(kr_mempool_alloc(batch), nullptr);
        }
        for (uint32_t i = 0; i < c.asked; i++)
            if (void *o = kr_mempool_alloc(single)) s.push_back(o);
        uint32_t got = kr_mempool_alloc_n(batch, b.data(), c.asked);
        ASSERT_EQ(got, s.size());
        EXPECT_EQ(b[got], nullptr);   // nothing written past what it gave
        EXPECT_EQ(batch->avail_objects, single->avail_objects);
        EXPECT_EQ(batch->total_pages, single->total_pages);
        std::set<void *> distinct(b.begin(), b.begin() + got);
        EXPECT_EQ(distinct.size(), got);

        // Given back in a batch, they come out again oldest first behind what was free.
        const uint32_t free_before = batch->avail_objects;
        std::reverse(b.begin(), b.begin() + got);
        kr_mempool_free_n(batch, b.data(), got);
        EXPECT_EQ(batch->avail_objects, free_before + got);
        for (uint32_t i = 0; i < free_before; i++) ASSERT_NE(kr_mempool_alloc(batch), nullptr);
        for (uint32_t i = 0; i < got; i++) EXPECT_EQ(kr_mempool_alloc(batch), b[i]);
        for (void *o : s) kr_mempool_free(single, o);
        destroy(single);
        destroy(batch);
    }
}

TEST_F(PoolTest, LimitsKeepTheirOrder)
{
    struct Step {
        const char *name;
        int (*set)(kr_mempool_t *, uint32_t);
        uint32_t value;
        int expect;
        const char *refusal;
    };
    const Step steps[] = {
        {"lwm above hwm 0", kr_mempool_set_lwm, 4, -1, "kr_mempool_set_lwm(4) hwm 0 max 3072\n"},
        {"hwm 100", kr_mempool_set_hwm, 100, 0, nullptr},
        {"lwm 4 under hwm", kr_mempool_set_lwm, 4, 0, nullptr},
        {"lwm above hwm", kr_mempool_set_lwm, 101, -1, "kr_mempool_set_lwm(101) hwm 100 max 3072\n"},
        {"hwm below lwm", kr_mempool_set_hwm, 3, -1, "kr_mempool_set_hwm(3) lwm 4 max 3072\n"},
        {"hwm above max", kr_mempool_set_hwm, 3073, -1, "kr_mempool_set_hwm(3073) lwm 4 max 3072\n"},
        {"min above max", kr_mempool_set_min, 4000, -1, "kr_mempool_set_min(4000) max 3072\n"},
        {"min 10", kr_mempool_set_min, 10, 0, nullptr},
        {"max below min", kr_mempool_set_max, 5, -1, "kr_mempool_set_max(5) min 10\n"},
        {"max equal min", kr_mempool_set_max, 10, 0, nullptr},
        {"min equal max", kr_mempool_set_min, 10, 0, nullptr},
    };
    kr_mempool_t *mp = make("limits", 16);
    ASSERT_NE(mp, nullptr);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        const uint32_t before[] = {mp->min, mp->max, mp->lwm, mp->hwm};
        EXPECT_EQ(s.set(mp, s.value), s.expect);
        if (s.expect != 0) {
            const uint32_t after[] = {mp->min, mp->max, mp->lwm, mp->hwm};
            EXPECT_TRUE(std::equal(std::begin(before), std::end(before), after));
            EXPECT_TRUE(logged(s.refusal)) << s.refusal;
        }
    }
    EXPECT_EQ(mp->min, 10u);
    EXPECT_EQ(mp->max, 10u);
    EXPECT_EQ(mp->lwm, 4u);
    EXPECT_EQ(mp->hwm, 100u);
}

TEST_F(PoolTest, CreateRefusesBadArgumentsAndDuplicates)
{
    kr_mempool_t *mp = make("fifteen-chars-x", 24);
    ASSERT_NE(mp, nullptr);
    EXPECT_STREQ(mp->name, "fifteen-chars-x");
    EXPECT_EQ(mp->max, KR_MEMPOOL_DEFAULT_MAX);
    EXPECT_EQ(mp->min, 0u);
    EXPECT_EQ(mp->hwm, 0u);
    EXPECT_EQ(make("fifteen-chars-x", 24), nullptr);
    EXPECT_TRUE(logged("Memory pool fifteen-chars-x already exists; can't create\n"));
    EXPECT_EQ(make("sixteen-chars-xx", 24), nullptr);
    EXPECT_EQ(make(nullptr, 24), nullptr);
    EXPECT_EQ(make("zero", 0), nullptr);
    EXPECT_EQ(kr_mempool_find("zero"), nullptr);
    EXPECT_EQ(kr_mempool_find("fifteen-chars-x"), mp);
    EXPECT_EQ(kr_mempool_find(nullptr), nullptr);
}

TEST_F(PoolTest, ListWalkAndStatisticsRecord)
{
    kr_mempool_t *a = make("older", 16);
    kr_mempool_t *b = make("newer", 100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(kr_mempool_find_next(nullptr), b);
    EXPECT_EQ(kr_mempool_find_next(b), a);
    EXPECT_EQ(kr_mempool_find_next(a), nullptr);
    kr_mempool_t stranger{};
    EXPECT_EQ(kr_mempool_find_next(&stranger), nullptr);

    void *o = kr_mempool_alloc(b);
    ASSERT_EQ(kr_mempool_set_hwm(b, 50), 0);
    std::vector<uint8_t> r(KR_MEMPOOL_STATS_SIZE, 0xEE);
    kr_mempool_fill_stats(b, r.data());
    const uint32_t per_page = carve_count(112);
    const uint64_t expect[] = {112, kr_platform_page_size(), kr_platform_page_size() / 112, 1, 0,
                               3072, per_page, per_page - 1, 8, 50};
    for (size_t i = 0; i < std::size(expect); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(le64(&r[8 * i]), expect[i]);
    }
    EXPECT_STREQ((const char *)&r[80], "newer");
    for (size_t i = 80 + 5; i < 96; i++) EXPECT_EQ(r[i], 0) << i;

    std::vector<uint8_t> walk(KR_MEMPOOL_STATS_SIZE, 0);
    std::vector<std::string> names;
    int rc;
    while ((rc = kr_mempool_stats_next(walk.data())) == 0) names.push_back((const char *)&walk[80]);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(names, (std::vector<std::string>{"newer", "older"}));
    EXPECT_EQ(kr_mempool_stats_next(nullptr), 2);
    memset(&walk[80], 'x', 16);   // no NUL: must not run off the record
    EXPECT_EQ(kr_mempool_stats_next(walk.data()), 0);
    EXPECT_STREQ((const char *)&walk[80], "newer");

    ::testing::internal::CaptureStdout();
    kr_mempool_list_pools();
    std::string out = ::testing::internal::GetCapturedStdout();
    const std::string prefix = "[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6}: ";
    char row[128];
    snprintf(row, sizeof row, "          newer    112      1      0   3072      8     50 %6u %6u\n", per_page,
             per_page - 1);
    const std::regex expected(prefix + "      Pool Name  OSize  Pages    Min    Max    LWM    HWM  Total  Avail\n" +
                              prefix + row + prefix +
                              "          older     16      0      0   3072      8      0      0      0\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
    kr_mempool_free(b, o);
}

TEST_F(PoolTest, DestroyWithObjectsOutIsReportedAndDone)
{
    kr_mempool_t *mp = make("leaky", 64);
    ASSERT_NE(mp, nullptr);
    for (int i = 0; i < 3; i++) ASSERT_NE(kr_mempool_alloc(mp), nullptr);
    const uint32_t total = mp->total_objects;
    destroy(mp);
    EXPECT_TRUE(logged("Memory pool " + std::to_string(total) + " has 3 unfreed objects\n"));
    EXPECT_TRUE(logged("Memory pool name leaky\n"));
    EXPECT_EQ(kr_mempool_find("leaky"), nullptr);
}

TEST_F(PoolTest, ExitKeepsPoolsThatRemain)
{
    kr_mempool_t *mp = make("remains", 16);
    ASSERT_NE(mp, nullptr);
    kr_mempool_free(mp, kr_mempool_alloc(mp));
    EXPECT_EQ(kr_mempool_exit(), -1);
    EXPECT_TRUE(logged("mempool_exit: Memory pools still exist!\n"));
    EXPECT_TRUE(logged("Memory pool remains, pages 1, objects " + std::to_string(carve_count(16)) + "\n"));
    EXPECT_EQ(kr_mempool_find("remains"), mp);
}

TEST_F(PoolTest, NotifyRegistration)
{
    kr_mempool_t *mp = make("notify", 16);
    ASSERT_NE(mp, nullptr);
    auto cb = [](kr_mempool_t *, void *) {};
    auto other = [](kr_mempool_t *, void *) {};
    int ctx = 0, ctx2 = 0;
    EXPECT_EQ(kr_mempool_register_notify(mp, nullptr, &ctx), -1);
    EXPECT_EQ(kr_mempool_register_notify(mp, cb, &ctx), 0);
    EXPECT_EQ(kr_mempool_register_notify(mp, other, &ctx), -1);
    EXPECT_EQ(mp->notify, (kr_mempool_notify_t)cb);
    EXPECT_EQ(kr_mempool_unregister_notify(mp, cb, &ctx2), -1);   // cleared all the same
    EXPECT_EQ(mp->notify, nullptr);
    EXPECT_EQ(mp->notify_data, nullptr);
    EXPECT_EQ(kr_mempool_register_notify(mp, cb, &ctx), 0);
    EXPECT_EQ(kr_mempool_unregister_notify(mp, cb, &ctx), 0);
    EXPECT_EQ(kr_mempool_maint(mp), 0);
}

TEST_F(PoolTest, ThreadsShareAPool)
{
    kr_mempool_t *mp = make("shared", 40);
    ASSERT_NE(mp, nullptr);
    auto work = [mp] {
        for (int i = 0; i < 5000; i++) {
            void *o = kr_mempool_alloc(mp);
            if (o != nullptr) kr_mempool_free(mp, o);
            if (i % 1000 == 0) kr_mempool_free(mp, kr_mempool_alloc_wait(mp));
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(mp->avail_objects, mp->total_objects);
    EXPECT_LE(mp->total_objects, mp->max + carve_count(48));
}

}  // namespace
