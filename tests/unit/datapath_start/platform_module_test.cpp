// The platform module's start and stop, run as the load runs them: after the
// platform layer and before the infrastructure start that makes the log
// ring. Each failing step's text must reach the module's host log, the only
// log there is yet, and the steps before it must be released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kr_platform_dp.h"
#include "krdatapath.h"
#include "krl2mcasttable.h"
#include "krlog_ring.h"
#include "vmksim.h"

namespace {

// The start's five heaps by name. Live heaps are counted against this list, so a heap the start
// makes under another name goes unnoticed until it is added here.
const std::vector<std::string> kPlatformHeaps = {"dravik_log_heap", "dravik_pktlog", "dravik_pod_heap",
                                                 "dravik_hod_heap", "dravik_table_heap"};

// Heaps with other names count nothing, and a listed name that is live twice counts twice, so a
// second heap of the same name cannot hide behind the first.
size_t platform_heaps_live()
{
    size_t n = 0;
    for (const std::string &h : vmksim_HeapNames())
        n += (size_t)std::count(kPlatformHeaps.begin(), kPlatformHeaps.end(), h);
    return n;
}

// Compares raw bytes, padding included, so the record has to be cleared as a whole to pass. The
// static object is zeroed in full before its initialiser runs.
bool record_is_empty()
{
    static const kr_platform_modules_t zero{};
    return memcmp(kr_get_platform_modules(), &zero, sizeof zero) == 0;
}

// The platform layer is started once for the suite. The module itself is started by each case,
// which must leave it stopped for the next.
class PlatformModule : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The name comes before the layer's start because the cases read the host log back under
        // it.
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_EQ(platform_module_init(), 0);
    }
    static void TearDownTestSuite() { platform_module_exit(); }

    void SetUp() override
    {
        ASSERT_EQ(kr_log.initialised, 0u) << "the ring comes with the load's next step";
        vmksim_FailClear();
        // The simulator's leak count and log run on through the process, so cases compare with
        // these marks and not with zero.
        leaks_ = vmksim_HeapLeaksReported();
        from_ = vmksim_LogLines("dravik").size();
    }
    void TearDown() override { vmksim_FailClear(); }

    // The module's host-log lines since the case began that contain 'needle'.
    int host_log_count(const std::string &needle) const
    {
        // Counts lines, not occurrences. The index from_ stays valid because log lines are only
        // expected to be appended.
        const std::vector<vmksim_LogLine> lines = vmksim_LogLines("dravik");
        int n = 0;
        for (size_t i = from_; i < lines.size(); i++)
            if (lines[i].text.find(needle) != std::string::npos) n++;
        return n;
    }

    uint64_t leaks_ = 0;
    size_t from_ = 0;
};

// Each step failing in turn: its text in the host log, the heaps and the
// lock made before it released (a heap destroyed with a block in it would
// report a leak), and the record empty again.
TEST_F(PlatformModule, EachFailingStepIsReportedAndReleasesWhatCameBefore)
{
    struct Case {
        // 'skip' is how many calls of this function succeed before one fails. With vmk_HeapAlloc
        // and 2, the log and pktlog buffers are allocated and the config prop buffer fails.
        const char *function;
        uint32_t skip;
        const char *text;
    };
    // Rows follow the order of the start's steps, with a separate skip count per function: five
    // heap creations, eight allocations and one lock. An allocation added in the middle of the
    // start shifts the skip of each later vmk_HeapAlloc row.
    const Case cases[] = {
        {"vmk_HeapCreate", 0, "BASE_NO_MEM kr_platform_module_init: Failed to create dravik log heap"},
        {"vmk_HeapCreate", 1, "BASE_NO_MEM kr_platform_module_init: Failed to create dravik log heap"},
        {"vmk_HeapAlloc", 0, "BASE_NO_MEM kr_platform_module_init: Failed to allocate log buffer"},
        {"vmk_HeapAlloc", 1, "BASE_NO_MEM kr_platform_module_init: Failed to allocate pktlog buffer"},
        {"vmk_HeapCreate", 2, "BASE_NO_MEM kr_platform_module_init: Failed to create dravik pod heap"},
        {"vmk_HeapAlloc", 2, "BASE_NO_MEM kr_platform_module_init: Failed to allocate config prop buf"},
        {"vmk_HeapAlloc", 3, "BASE_NO_MEM kr_platform_module_init: Failed to allocate config prop buf"},
        {"vmk_HeapAlloc", 4, "BASE_NO_MEM kr_platform_module_init: Failed to allocate state prop buf"},
        {"vmk_HeapCreate", 3, "BASE_NO_MEM kr_platform_module_init: Failed to create dravik host od heap"},
        {"vmk_SpinlockCreate", 0, "BASE_INTERNAL_ERR kr_platform_module_init: Failed to create Host Data buffer Lock"},
        {"vmk_HeapAlloc", 5, "BASE_NO_MEM kr_platform_module_init: Failed to allocate host prop buf"},
        {"vmk_HeapCreate", 4, "BASE_INTERNAL_ERR kr_platform_module_init: Failed to create dravik table heap"},
        {"vmk_HeapAlloc", 6, "BASE_NO_MEM kr_platform_module_init: Failed to allocate multicast table"},
        {"vmk_HeapAlloc", 7, "BASE_NO_MEM kr_platform_module_init: Failed to allocate LACP table"},
    };
    const uint64_t locks = vmksim_LocksLive();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + std::string(" / ") + c.function + " after " + std::to_string(c.skip));
        // Moved up for each row, since neighbouring rows can share a text: without this the second
        // log heap row would count two lines.
        from_ = vmksim_LogLines("dravik").size();
        // The injected status is the same for all rows, yet two texts say BASE_INTERNAL_ERR: the
        // code in the text is chosen by the step, not taken from the status.
        vmksim_FailAfter(c.function, c.skip, VMK_NO_MEMORY);
        EXPECT_EQ(kr_platform_module_init(), -1);
        vmksim_FailClear();
        // The first count shows that a single failure was reported, the second that it was the
        // expected one.
        EXPECT_EQ(host_log_count("kr_platform_module_init: Failed"), 1);
        EXPECT_EQ(host_log_count(c.text), 1);
        EXPECT_TRUE(record_is_empty());
        EXPECT_EQ(platform_heaps_live(), 0u);
        EXPECT_EQ(vmksim_LocksLive(), locks);
        EXPECT_EQ(vmksim_HeapLeaksReported(), leaks_);
    }
}

TEST_F(PlatformModule, MakesEverySlotAndTheExitReleasesThem)
{
    const uint64_t locks = vmksim_LocksLive();
    ASSERT_EQ(kr_platform_module_init(), 0);
    kr_platform_modules_t *pm = kr_get_platform_modules();
    EXPECT_EQ(platform_heaps_live(), kPlatformHeaps.size());
    for (void *slot : {pm->log_heap, pm->pktlog_heap, pm->table_heap, pm->pod_heap, pm->hod_heap, pm->log_buf,
                       pm->pktlog_buf, pm->mcast_table, pm->lacp_table, pm->pod_config_buf, pm->pod_state_buf,
                       pm->pod_aux_buf, pm->hod_buf})
        EXPECT_NE(slot, nullptr);
    EXPECT_EQ(pm->hod_lock_created, 1u);
    // The host data buffer lock is the one lock a whole start adds.
    EXPECT_EQ(vmksim_LocksLive(), locks + 1);
    EXPECT_GE(vmksim_HeapBytesInUse(static_cast<vmk_HeapID>(pm->table_heap)), KR_L2MCAST_TABLE_BYTES + 2688u);
    EXPECT_EQ(host_log_count("kr_platform_module_init"), 0) << "a whole start reports nothing";
    kr_platform_module_exit();
    EXPECT_TRUE(record_is_empty());
    EXPECT_EQ(platform_heaps_live(), 0u);
    EXPECT_EQ(vmksim_LocksLive(), locks);
    EXPECT_EQ(vmksim_HeapLeaksReported(), leaks_);
}

}  // namespace
