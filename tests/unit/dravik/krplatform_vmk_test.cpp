// The data path's kernel services over the kernel-API stand-in: heap sizing,
// pages, uptime, timers on the module's queue, counters, host status, helper
// requests, the netqueue filter helper, the version text and assertions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "kr_host_ports.h"
#include "krplatform_vmk.h"
#include "vmkapi_extra_dravik.h"
#include "vmksim.h"
#include "vmksim_dvs.h"
#include "unit/host_env.h"
#include "dravik_test_util.h"

namespace {

using dravik_test::HostLog;
using dravik_test::ring_has;

// Each test drives the platform services directly and checks three things: the return value, what
// the simulated host then holds, and the text left in the host log or the module's ring. Three
// fixtures share this base. Clocked adds a virtual clock, so timers expire just when a test
// advances it. Netqueue adds the heap that filter requests come from. Failures are injected by
// naming a host call shortly before the service that makes it. The heap handles, the timer queue
// and the port tables are globals, so tests and fixtures put them back for whatever runs next in
// the process.
class Platform : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An injected failure that no call has used up would hit an unrelated host call in the
        // next test, so pending ones are dropped both before and after each test.
        vmksim_FailClear();
    }
    void TearDown() override
    {
        vmksim_FailClear();
    }
    dravik_test::OwnRing ring_;   // the services' own lines go into it
};

// The host caps each heap at its maximum: fill it to find the maximum asked for.
uint64_t largest_block(void *heap)
{
    // Binary search over sizes: lo is the largest size known to fit (0 at first) and hi is taken
    // not to fit, so it ends after 32 halvings with lo as the answer. The heap must be empty on
    // entry, or the result is only the room that is left.
    uint64_t lo = 0, hi = 1ull << 32;
    while (lo + 1 < hi) {
        uint64_t mid = (lo + hi) / 2;
        void *p = vmk_HeapAlloc(static_cast<vmk_HeapID>(heap), mid);
        if (p != nullptr) {
            // Freed before the next probe, otherwise the block would use up the room being
            // measured.
            vmk_HeapFree(static_cast<vmk_HeapID>(heap), p);
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

TEST_F(Platform, HeapMaximumIsTwiceTheLargerSize)
{
    struct Case {
        const char *name;
        uint32_t initial;
        uint32_t max;
        uint64_t expect_max;
    };
    // The expected maximum is twice the larger of the two sizes, after sizes below a page are
    // raised to 4096. For example, 0x5000 and 0x1000 give 2 * 0x5000 = 0xA000, and 100 and 100
    // give 2 * 4096 = 8192.
    const Case cases[] = {
        {"small initial is raised to a page", 1024, 8192, 16384},
        {"initial above the maximum", 0x5000, 0x1000, 0xA000},
        {"maximum below a page", 100, 100, 8192},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *heap = kr_platform_heap_create("sizing", c.initial, c.max);
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(largest_block(heap), c.expect_max);
        kr_platform_heap_destroy(heap);
    }
    vmksim_FailNext("vmk_HeapCreate", VMK_NO_MEMORY);
    EXPECT_EQ(kr_platform_heap_create("refused", 4096, 4096), nullptr);
}

TEST_F(Platform, StartMakesThePageHeapOnceAndStopTakesItDown)
{
    HostLog log;
    ASSERT_EQ(platform_module_init(), 0);
    EXPECT_NE(kr_mempool_heap, VMK_INVALID_HEAP_ID);
    EXPECT_EQ(kr_platform_page_size(), 4096u);
    void *page = kr_platform_alloc_page();
    ASSERT_NE(page, nullptr);
    // Exactly one page is in use, which also shows that the start itself leaves nothing allocated
    // in this heap.
    EXPECT_EQ(vmksim_HeapBytesInUse(kr_mempool_heap), 4096u);
    kr_platform_free_page(page);

    EXPECT_EQ(platform_module_init(), 1);   // the heap exists already
    EXPECT_TRUE(log.has("ASSERT  krplatform-vmk  line 273:  kr_mempool_heap == NULL\n\n"));
    EXPECT_NE(kr_mempool_heap, VMK_INVALID_HEAP_ID);   // the first start's heap stays

    EXPECT_EQ(platform_module_exit(), 0);
    EXPECT_EQ(kr_mempool_heap, VMK_INVALID_HEAP_ID);
    // With the heap already gone, a further exit answers 1 and logs an assertion instead of
    // destroying an invalid handle.
    EXPECT_EQ(kr_platform_vmk_exit(), 1);
    EXPECT_TRUE(log.has("ASSERT  krplatform-vmk  line 293:  kr_mempool_heap != NULL\n\n"));
    // Both codes answer 1, but 7 is also reported as invalid in the log.
    EXPECT_EQ(platform_module_do_exit(1), 1);
    EXPECT_EQ(platform_module_do_exit(7), 1);
    EXPECT_TRUE(log.has("Invalid failure code 7 given to platform_module_do_exit()\n\n"));
    EXPECT_TRUE(log.has("platform_module_init\n\n"));
    EXPECT_TRUE(log.has("platform_module_exit\n\n"));

    // A start that cannot create the heap must leave the handle invalid, so there is nothing to
    // take down afterwards.
    vmksim_FailNext("vmk_HeapCreate", VMK_NO_MEMORY);
    EXPECT_EQ(platform_module_init(), 1);
    EXPECT_EQ(kr_mempool_heap, VMK_INVALID_HEAP_ID);
}

// Callbacks of the timer tests count here.
std::atomic<int> fired{0};
void count_fire(void *) { fired.fetch_add(1); }

class Clocked : public Platform {
protected:
    void SetUp() override
    {
        Platform::SetUp();
        // Host uptime starts at 10.25 s, in microseconds. The fraction is deliberate: it lets the
        // uptime test tell whole-second counting from elapsed time.
        ASSERT_TRUE(vmksim_ClockUseVirtual(10 * 1000000ull + 250000));
    }
    void TearDown() override
    {
        // The queue is destroyed while the virtual clock is still in force, and the global is
        // cleared because the timer test relies on finding no queue at its start.
        if (kr_timer_queue != nullptr) {
            vmk_TimerQueueDestroy(kr_timer_queue);
            kr_timer_queue = nullptr;
        }
        vmksim_ClockUseReal();
        Platform::TearDown();
    }
    // Not part of SetUp, because the timer test first checks what happens without a queue.
    void make_queue()
    {
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
    }
};

TEST_F(Clocked, UptimeCountsWholeSecondsFromPlatformStart)
{
    ASSERT_EQ(kr_platform_vmk_init(), 0);
    EXPECT_EQ(kr_platform_uptime(), 0u);
    ASSERT_TRUE(vmksim_ClockAdvance(700000));   // 10.95 s of host uptime
    EXPECT_EQ(kr_platform_uptime(), 0u);
    ASSERT_TRUE(vmksim_ClockAdvance(2100000));
    // Uptime is the difference of whole host seconds, not rounded elapsed time. The host is now at
    // 13.05 s and the start was at 10.25 s, so 13 - 10 = 3 although only 2.8 s have passed.
    EXPECT_EQ(kr_platform_uptime(), 3u);
    uint32_t sec = 0, usec = 0;
    // The detailed form is not relative to the platform start: it gives the host's own 13 s and
    // 50000 us.
    kr_platform_uptime_detail(&sec, &usec);
    EXPECT_EQ(sec, 13u);
    EXPECT_EQ(usec, 50000u);
    EXPECT_EQ(kr_platform_cycles_to_us(kr_platform_cycles_per_second()), 1000000u);
    EXPECT_EQ(kr_platform_vmk_exit(), 0);
}

TEST_F(Clocked, TimersRunOnTheModuleQueue)
{
    // Without the module's queue both kinds of start are refused with KR_TIMER_FAILED.
    EXPECT_EQ(kr_platform_timer_start(count_fire, nullptr, 1000, "early"), KR_TIMER_FAILED);
    EXPECT_EQ(kr_platform_timer_start_periodic(count_fire, nullptr, 1000, "early"), KR_TIMER_FAILED);
    make_queue();

    fired = 0;
    kr_timer_handle_t once = kr_platform_timer_start(count_fire, nullptr, 100000, "once");
    ASSERT_NE(once, KR_TIMER_FAILED);
    // One microsecond short of the delay, to prove that the timer does not fire early; the next
    // step of 1 reaches it exactly.
    ASSERT_TRUE(vmksim_ClockAdvance(99999));
    EXPECT_EQ(fired.load(), 0);
    ASSERT_TRUE(vmksim_ClockAdvance(1));
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(kr_platform_timer_cancel(once), -1);   // it has fired
    EXPECT_TRUE(ring_has("PLFMESX_VMW_ERR kr_platform_timer_cancel: Error Not found\n"));

    fired = 0;
    kr_timer_handle_t every = kr_platform_timer_start_periodic(count_fire, nullptr, 100000, "every");
    ASSERT_NE(every, KR_TIMER_FAILED);
    // Covers the expiries at 100000, 200000 and 300000, hence three calls.
    ASSERT_TRUE(vmksim_ClockAdvance(350000));
    EXPECT_EQ(fired.load(), 3);
    // A successful cancel answers the handle cut down to an int, so the expectation makes the same
    // conversion. Failure is -1.
    EXPECT_EQ(kr_platform_timer_cancel(every), (int)reinterpret_cast<uintptr_t>(every));
    // Long enough for five more periods, so an unchanged count shows that the cancel took effect.
    ASSERT_TRUE(vmksim_ClockAdvance(500000));
    EXPECT_EQ(fired.load(), 3);

    EXPECT_EQ(kr_platform_timer_cancel(nullptr), -1);
    EXPECT_TRUE(ring_has("PLFMESX_INV_PARAMS kr_platform_timer_cancel: Invalid timer\n"));
    EXPECT_EQ(kr_platform_timer_cancel_from_timeout(nullptr), -1);
    EXPECT_TRUE(ring_has("PLFSMESX_INV_PARAMS kr_platform_timer_cancel_from_timeout: Invalid timer\n"));

    vmksim_FailNext("vmk_TimerSchedule", VMK_NO_RESOURCES);
    EXPECT_EQ(kr_platform_timer_start(count_fire, nullptr, 1000, "refused"), KR_TIMER_FAILED);
    EXPECT_TRUE(ring_has("PLFMESX_INTERNAL_ERR kr_platform_timer_start: Can't schedule timer (status=" +
                         std::to_string((int)VMK_NO_RESOURCES) + ", No resources)\n"));
}

// A periodic timer that cancels itself from its own callback must not wait for
// itself.
kr_timer_handle_t self_timer;
// Keeps the answer given inside the callback, so that the test body can check it after the clock
// has moved.
std::atomic<int> self_result{0};
void cancel_self(void *)
{
    fired.fetch_add(1);
    self_result = kr_platform_timer_cancel_from_timeout(self_timer);
}

TEST_F(Clocked, ATimerCancelsItselfWithoutWaitingForItself)
{
    make_queue();
    fired = 0;
    // The callback reads self_timer, so the handle has to be stored before the first expiry. The
    // virtual clock guarantees this, as nothing expires until the advance below.
    self_timer = kr_platform_timer_start_periodic(cancel_self, nullptr, 1000, "self");
    ASSERT_NE(self_timer, KR_TIMER_FAILED);
    // Five periods pass, but the first callback cancels the timer, so only one call is counted.
    ASSERT_TRUE(vmksim_ClockAdvance(5000));
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(self_result.load(), (int)reinterpret_cast<uintptr_t>(self_timer));
}

TEST_F(Platform, CountersAndConstants)
{
    // The upper half starts non-zero so that a write of only 32 bits would show. The steps after
    // it carry into the upper half (0xFFFFFFFF + 1) and borrow back out of it.
    uint64_t counter = 0xAAAAAAAAAAAAAAAAull;
    kr_AtomicWrite64(&counter, 0xFFFFFFFF);
    EXPECT_EQ(counter, 0x00000000FFFFFFFFull);
    kr_AtomicInc64(&counter);
    EXPECT_EQ(kr_AtomicRead64(&counter), 0x100000000ull);
    kr_AtomicDec64(&counter);
    kr_AtomicDec64(&counter);
    EXPECT_EQ(counter, 0xFFFFFFFEull);

    EXPECT_EQ(kr_platform_cpus(), vmk_NumPCPUs());
    EXPECT_EQ(kr_platform_cpu_cores(), kr_platform_cpus());
    EXPECT_EQ(kr_platform_cpu_sockets(), 1u);
    EXPECT_EQ(kr_platform_physical_memory(), 0u);
    EXPECT_EQ(kr_platform_proc_entry_size(), 0u);
    EXPECT_EQ(kr_platform_check_user_pointer(0x1000, 4), 0);
    EXPECT_NE(kr_platform_copy_from_user(&counter, 0x1000, 8), 0u);   // outside a device call
    EXPECT_EQ(kr_platform_copy_to_user(0x1000, &counter, -1), (uint32_t)VMK_BAD_PARAM);
}

// The headless flag reaches the switch as the host status, each time it is
// set, and is kept when the host refuses it.
TEST_F(Platform, TheHeadlessFlagIsTheSwitchsHostStatus)
{
    EXPECT_EQ(kr_platform_set_host_headless(1), -1) << "no switch yet";
    ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
    // The destructor stops the host on every way out of the test, including the early return of a
    // failed ASSERT.
    struct HostStop {
        ~HostStop() { dp_test::host_stop(); }
    } host_stop;
    auto reported = [] {
        uint32_t status = 0;
        std::string message;
        if (!vmksim_DVSHostStatus("dvs0", &status, &message)) return std::string("none");
        return std::to_string(status) + " " + message;
    };
    EXPECT_EQ(kr_platform_set_host_headless(1), 0);
    EXPECT_EQ(reported(), "1 Unable to communicate with DOV");
    // The flag is already 1, so the injected failure can only surface as -1 if the service calls
    // the host again rather than skipping an unchanged value.
    vmksim_FailNext("vmk_DVSSetHostStatus", VMK_FAILURE);
    EXPECT_EQ(kr_platform_set_host_headless(1), -1) << "an unchanged flag is reported again";
    EXPECT_EQ(kr_platform_set_host_headless(0), 0);
    EXPECT_EQ(reported(), "0 Up");
    vmksim_FailNext("vmk_DVSSetHostStatus", VMK_FAILURE);
    EXPECT_EQ(kr_platform_set_host_headless(1), -1);
    EXPECT_EQ(reported(), "0 Up");
    // Sends the stored flag again without setting it. The host still showed "0 Up" after the
    // refusal, so the change to 1 proves that the refused value was kept.
    EXPECT_EQ(kr_platform_set_host_status(), 0);   // the flag kept its new value
    EXPECT_EQ(reported(), "1 Unable to communicate with DOV");
    // The flag is kept between calls, so it is put back to 0 for later tests.
    EXPECT_EQ(kr_platform_set_host_headless(0), 0);
}

TEST_F(Platform, VersionText)
{
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // A size of 0 must leave the buffer untouched, without even a terminator; the null buffer
    // below must simply be tolerated.
    kr_platform_get_version(buf, 0);
    EXPECT_EQ(buf[0], 'x');
    kr_platform_get_version(nullptr, 8);

    vmk_SystemVersionInfo info;
    ASSERT_EQ(vmk_SystemGetVersionInfo(&info), VMK_OK);
    std::string full = std::string(info.productName) + " " + info.productVersion + " " + info.buildVersion;
    // One extra byte for the terminator makes this an exact fit, which must not be cut short.
    std::vector<char> big(full.size() + 1);
    kr_platform_get_version(big.data(), (int)big.size());
    EXPECT_EQ(std::string(big.data()), full);
    kr_platform_get_version(buf, sizeof buf);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(std::string(buf), full.substr(0, 7));

    vmksim_FailNext("vmk_SystemGetVersionInfo", VMK_FAILURE);
    kr_platform_get_version(buf, sizeof buf);
    // The buffer still held the seven characters from before, so an empty string shows that the
    // failure path overwrites it.
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(Platform, AssertionGoesToTheHostLogAndAnswersOne)
{
    HostLog log;
    EXPECT_EQ(kr_assert_bad("cbuf != NULL", "krcbuf", 42), 1);
    EXPECT_TRUE(log.has("ASSERT  krcbuf  line 42:  cbuf != NULL\n\n"));
}

class Netqueue : public Platform {
protected:
    void SetUp() override
    {
        Platform::SetUp();
        void *heap = kr_platform_heap_create("dravik_default_heap", 1024, 0x10000);
        ASSERT_NE(heap, nullptr);
        dravik_default_heap = static_cast<vmk_HeapID>(heap);
    }
    void TearDown() override
    {
        // Must run before the heap is destroyed. It covers each Netqueue test, so a path that
        // forgets to free its request fails here even if the test body passes.
        EXPECT_EQ(vmksim_HeapBytesInUse(dravik_default_heap), 0u);   // every request is freed
        kr_platform_heap_destroy(dravik_default_heap);
        dravik_default_heap = VMK_INVALID_HEAP_ID;
        Platform::TearDown();
    }
    // Builds a request on the same heap the service uses, because the helper takes ownership and
    // frees it; the caller must not touch it afterwards.
    kr_netqueue_filter_req_t *request(uint32_t uplink_ltl, uint32_t veth_ltl, uint32_t set)
    {
        auto *req = static_cast<kr_netqueue_filter_req_t *>(vmk_HeapAlloc(dravik_default_heap, sizeof(kr_netqueue_filter_req_t)));
        req->uplink_ltl = uplink_ltl;
        req->veth_ltl = veth_ltl;
        req->set = set;
        return req;
    }
};

TEST_F(Netqueue, RequestThatCannotBeQueuedIsFreed)
{
    const uint8_t mac[6] = {0, 1, 2, 3, 4, 5};
    // Here the request is allocated but cannot be queued; in the second call the allocation itself
    // fails. Both answer -1, and the log line tells them apart.
    EXPECT_EQ(kr_platform_set_or_clear_netqueue_filter(17, 49, mac, 1), -1);   // rq9v has no helper world here
    EXPECT_TRUE(ring_has("PLFMESX_VMW_ERR kr_platform_set_or_clear_netqueue_filter: Returning failure code -1.\n"));
    vmksim_FailNext("vmk_HeapAlloc", VMK_NO_MEMORY);
    EXPECT_EQ(kr_platform_set_or_clear_netqueue_filter(17, 49, mac, 1), -1);
    EXPECT_TRUE(ring_has("PLFMESX_VMW_ERR kr_platform_set_or_clear_netqueue_filter: Failed to alloc memory. "
                         "uplink 17 veth 49 set-flag 1\n"));
}

TEST_F(Netqueue, HelperAppliesAndRemovesTheFilter)
{
    struct Case {
        const char *name;
        int64_t uplink_port;
        int64_t veth_port;
        uint32_t veth_ltl;
        uint32_t set;
        uint32_t expect_filters;
        uint32_t expect_port_id;
        const char *expect_line;
    };
    // A null expect_line means that no log line is checked, and for a removal also that a filter
    // is put in place first. In the port 10 case the veth table holds only LTL 49, so the filter
    // is still applied, with port ID 0.
    const Case cases[] = {
        {"apply", 5000, 7000, 49, 1, 1, 7000, nullptr},
        {"remove", 5000, 7000, 49, 0, 0, 0, nullptr},
        {"remove what is not there", 5000, 7000, 49, 0, 0, 0,
         "PLFMESX_VMW_ERR kr_netqueue_filter_helper: Failed to clear filter on uplink ltl 17 veth ltl 49 ret=195887107\n"},
        {"device port 10 has no host port", 5000, 0, 10, 1, 1, 0, nullptr},
        {"no uplink", 0, 7000, 49, 1, 0, 0, "PLFMESX_INTERNAL_WARN kr_netqueue_filter_helper: Cannot find uplink LTL 17\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise a line logged by an earlier case could satisfy the check of this one.
        kr_log_clear();
        // The host ports behind the two LTLs, as the host port tables hold them.
        kr_phys_port_table[0] = {};
        kr_phys_port_table[0].port_id = (uint32_t)c.uplink_port;
        kr_phys_port_table[0].ltl = 17;
        // For "no uplink" the entry keeps LTL 17 but is not in use, so a lookup that matched on
        // the LTL alone would wrongly find it.
        kr_phys_port_table[0].in_use = c.uplink_port != 0 ? 1 : 0;
        kr_veth_port_table[0] = {};
        kr_veth_port_table[0].port_id = (uint32_t)c.veth_port;
        kr_veth_port_table[0].ltl = 49;
        kr_veth_port_table[0].in_use = c.veth_port != 0 ? 1 : 0;
        // Filters on the simulated port outlive a case: the one left by "apply" would be counted
        // in the next.
        for (uint32_t n = 0; n < vmksim_PortFilterCount(5000); n++) {
            vmk_PortFilter f;
            ASSERT_TRUE(vmksim_PortFilterGet(5000, n, &f));
            vmk_PortRemovePortFilter(5000, &f);
        }
        if (c.set == 0 && c.expect_line == nullptr) {
            // The same values the helper applies for veth LTL 49, so that its removal finds a
            // match.
            vmk_PortFilter f{7000, 1, 1};
            ASSERT_EQ(vmk_PortApplyPortFilter(5000, &f), VMK_OK);
        }
        // Called directly, so the result can be checked as soon as it returns.
        kr_netqueue_filter_helper(request(17, c.veth_ltl, c.set));
        ASSERT_EQ(vmksim_PortFilterCount(5000), c.expect_filters);
        if (c.expect_filters == 1) {
            vmk_PortFilter f;
            ASSERT_TRUE(vmksim_PortFilterGet(5000, 0, &f));
            EXPECT_EQ(f.portID, c.expect_port_id);
            EXPECT_EQ(f.filterClass, 1u);
            EXPECT_EQ(f.flags, 1u);
        }
        if (c.expect_line != nullptr) {
            EXPECT_TRUE(ring_has(c.expect_line));
        }
        // Holds for every case: a veth LTL without a host port must not be reported as missing.
        for (const std::string &l : dravik_test::ring_texts())
            EXPECT_EQ(l.find("Cannot find veth"), std::string::npos) << l;
    }
    // A null request must be tolerated.
    kr_netqueue_filter_helper(nullptr);
}

}  // namespace
