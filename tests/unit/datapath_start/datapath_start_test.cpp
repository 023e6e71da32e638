// The data path's start and stop: each step that runs failing in turn undoes
// exactly the steps before it in reverse, logs its code and stops the
// scheduler last; a clean start and stop leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_infra_module.h"
#include "krcard.h"
#include "krport_macmove.h"
#include "rq9v.h"
#include "krswitchdata.h"
#include "krlisp.h"
#include "kripdb.h"
#include "krwqs.h"
#include "kr_platform_dp.h"
#include "krbd.h"
#include "krdatapath.h"
#include "krhost_od.h"
#include "krl2mcasttable.h"
#include "krlacp.h"
#include "krnf_parser.h"
#include "krlog_ring.h"
#include "krpktlog.h"
#include "krpacket.h"
#include "krpod.h"
#include "krporttable.h"
#include "vmksim.h"

namespace {

using Names = std::vector<std::string>;

// The whole stop, in order, as the present features give it.
const Names kFullStop = {"kr_wqs_exit", "kr_rix_filter_exit", "kr_beacon_exit", "kr_vns_sdp_exit", "kr_l3_exit", "kr_lispdb_exit", "kr_vxlan_thread_exit", "kr_lisp_exit", "kr_ipdb_exit",
                         "kr_arp_exit_global_info", "kr_vsim_exit", "kr_dhcps_exit", "kr_netflow_exit", "kr_qos_table_exit", "kr_aclflow_exit", "kr_acl_exit", "kr_span_exit", "kr_attach_notify_exit", "kr_port_notify_exit", "kr_notify_exit", "kr_port_mac_move_exit", "kr_switch_data_exit", "kr_flood_exit", "kr_packet_exit",
                         "kr_inband_exit", "kr_aipcinit_exit", "kr_l2mcasttable_exit", "kr_pvlan_table_init", "kr_porttable_exit", "kr_pixmtable_exit", "kr_destroy_hwbd",
                         "kr_bd_exit",          "kr_layer2_exit",    "kr_card_exit",      "kr_table_exit",
                         "kr_datapath_heap_exit", "kr_scheduler_exit"};

// The stop from the named exit on.
Names stop_from(const std::string &first)
{
    // A failing step undoes a tail of the full stop, so the expected list is the suffix that
    // starts at the named exit. For "kr_card_exit" that gives kr_card_exit, kr_table_exit,
    // kr_datapath_heap_exit and kr_scheduler_exit.
    for (size_t i = 0; i < kFullStop.size(); i++)
        if (kFullStop[i] == first) return Names(kFullStop.begin() + (long)i, kFullStop.end());
    // A misspelt name marks the test failed but does not leave the function, so the empty list
    // below is still returned to the caller.
    ADD_FAILURE() << first << " is not an exit";
    return {};
}

// Shared with the two hooks below, which are plain functions and cannot reach the fixture's
// members. Zero means no step is told to fail, as the failing codes used here start at 1.
uint32_t g_fail_code = 0;
Names g_exits;
// Starts at -1 so that "the heap exit never ran" stays distinct from "it ran with no blocks left".
int64_t g_heap_objects_at_exit = -1;   // blocks still in "datapath" when its exit runs

// Installed as the fail hook: a nonzero result makes the step with that code fail, without the
// step's own work having to go wrong.
int fail_at(uint32_t code) { return code == g_fail_code ? 1 : 0; }
void record_exit(uint32_t, const char *name)
{
    // Names are appended in call order, so comparing the whole list catches a missing, repeated or
    // misplaced exit.
    g_exits.emplace_back(name);
    // The count has to be read while the heap still exists, so this relies on the hook being
    // called before the heap is destroyed.
    if (std::string(name) == "kr_datapath_heap_exit" && kr_datapath_heap != KR_HEAP_NULL)
        g_heap_objects_at_exit = kr_datapath_heap->objects;
}

// The suite sets up the log buffers, both modules and the lock domain once, since each start and
// stop needs them. The hooks, recorded exits and baselines are renewed for each test.
class Start : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        // Sized before its address is handed over, because assign may reallocate. The vector is
        // static so that the storage outlives each single test.
        log_buf_.assign(KR_KLOG_BUFFER_SIZE, 0);
        kr_log_set_buffer_ptr(log_buf_.data(), KR_KLOG_RING_SIZE);
        pktlog_buf_.assign(KR_PKTLOG_BUFFER_SIZE, 0);
        kr_pktlog_set_buffer_ptr(pktlog_buf_.data(), KR_PKTLOG_RING_SIZE);
        ASSERT_EQ(platform_module_init(), 0);
        ASSERT_EQ(infra_module_init(), 0);
        vmk_Name name;
        vmk_NameInitialize(&name, "start tests");
        // The lock class belongs to the suite, not to the data path, so it must exist before the
        // first start and outlast the last stop.
        ASSERT_EQ(vmk_LockDomainCreate(vmk_ModuleCurrentID, VMK_INVALID_HEAP_ID, &name, &kr_dp_lock_class), VMK_OK);
        // The snooping table's array, as the module's platform start hands it over.
        kr_l2mcasttable_set_group_ptr(mcast_table_);
    }
    static void TearDownTestSuite()
    {
        vmk_LockDomainDestroy(kr_dp_lock_class);
        kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
        infra_module_exit();
        platform_module_exit();
        kr_log_set_buffer_ptr(nullptr, 0);
    }

    void SetUp() override
    {
        // Also called by hand for each entry of the failure table, so everything a single start
        // depends on must be reset here.
        vmksim_FailClear();
        g_fail_code = 0;
        g_exits.clear();
        g_heap_objects_at_exit = -1;
        kr_datapath_fail_hook = fail_at;
        kr_datapath_exit_hook = record_exit;
        // Leaks and log lines are judged against these baselines, so what earlier tests left in
        // either does not count.
        leaks_ = vmksim_HeapLeaksReported();
        log_from_ = last_log_cursor() + 1;
    }
    void TearDown() override
    {
        kr_datapath_fail_hook = nullptr;
        kr_datapath_exit_hook = nullptr;
        vmksim_FailClear();
    }

    // Relies on the walk visiting entries in rising cursor order, as it keeps the last one seen.
    // An empty log gives 0.
    static uint64_t last_log_cursor()
    {
        uint64_t last = 0;
        for_each_log([&](uint64_t cursor, const std::string &) { last = cursor; });
        return last;
    }
    template <typename F> static void for_each_log(F f)
    {
        // The record is both request and reply: its cursor says where to continue, and each
        // decoded entry supplies the cursor for the next call. A nonzero result ends the walk.
        kr_log_entry_rec_t rec{};
        rec.cursor = ~0ull;
        uint8_t wire[KR_LOG_ENTRY_REC_SIZE];
        for (;;) {
            kr_log_entry_rec_encode(&rec, wire);
            if (kr_get_log_entry(0, wire) != 0) break;
            kr_log_entry_rec_decode(wire, &rec);
            f(rec.cursor, std::string(rec.text));
        }
    }
    // Lines logged since the case began that contain 'needle'.
    int log_count(const std::string &needle) const
    {
        int n = 0;
        for_each_log([&](uint64_t cursor, const std::string &line) {
            if (cursor >= log_from_ && line.find(needle) != std::string::npos) n++;
        });
        return n;
    }

    // Nothing of the start is left: no heap, no tables, no pool, no blocks.
    void expect_nothing_left()
    {
        EXPECT_EQ(kr_datapath_heap, KR_HEAP_NULL);
        EXPECT_EQ(kr_port_table_p, nullptr);
        EXPECT_EQ(kr_packet_pool, nullptr);
        EXPECT_EQ(kr_netflow_heap, KR_HEAP_NULL);
        EXPECT_EQ(vmksim_LocksLive("rix_kr_nf_lock_init"), 0u);
        // Compares with the count taken in SetUp, so one more reported leak since then fails the
        // check.
        EXPECT_EQ(vmksim_HeapLeaksReported(), leaks_);
    }

    static std::vector<uint8_t> log_buf_;
    static inline std::vector<uint8_t> pktlog_buf_;
    static inline kr_l2mcast_bd_t mcast_table_[KR_MAX_HWBDS];
    uint64_t leaks_ = 0;
    uint64_t log_from_ = 0;
};
std::vector<uint8_t> Start::log_buf_;

TEST_F(Start, EachFailingStepUndoesTheStepsBeforeItInReverse)
{
    struct Case {
        uint32_t code;
        Names exits;
    };
    // Codes fall as the start advances: 37 fails first with only the scheduler to stop, while 1
    // fails last and undoes nearly everything. Code 33, for instance, comes after the card step,
    // so its undo begins with kr_card_exit.
    const Case cases[] = {
        {37, {"kr_scheduler_exit"}},
        {36, {"kr_scheduler_exit"}},
        {35, stop_from("kr_datapath_heap_exit")},
        {34, stop_from("kr_table_exit")},
        {33, stop_from("kr_card_exit")},
        {32, stop_from("kr_layer2_exit")},
        {31, stop_from("kr_bd_exit")},
        {30, stop_from("kr_destroy_hwbd")},
        {29, stop_from("kr_pixmtable_exit")},
        {28, stop_from("kr_porttable_exit")},
        {27, stop_from("kr_pvlan_table_init")},
        {26, stop_from("kr_l2mcasttable_exit")},
        {25, stop_from("kr_aipcinit_exit")},
        {24, stop_from("kr_inband_exit")},
        {23, stop_from("kr_packet_exit")},
        {22, stop_from("kr_flood_exit")},
        {21, stop_from("kr_switch_data_exit")},
        {20, stop_from("kr_port_mac_move_exit")},
        {19, stop_from("kr_notify_exit")},
        {18, stop_from("kr_port_notify_exit")},
        {17, stop_from("kr_attach_notify_exit")},
        {16, stop_from("kr_span_exit")},
        {15, stop_from("kr_acl_exit")},
        {14, stop_from("kr_aclflow_exit")},
        {13, stop_from("kr_qos_table_exit")},
        {12, stop_from("kr_netflow_exit")},
        {11, stop_from("kr_dhcps_exit")},
        {10, stop_from("kr_vsim_exit")},
        {9, stop_from("kr_arp_exit_global_info")},
        {8, stop_from("kr_ipdb_exit")},
        {7, stop_from("kr_lisp_exit")},
        {6, stop_from("kr_vxlan_thread_exit")},
        {5, stop_from("kr_lispdb_exit")},
        {4, stop_from("kr_l3_exit")},
        {3, stop_from("kr_vns_sdp_exit")},
        {1, stop_from("kr_rix_filter_exit")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("failing code " + std::to_string(c.code));
        // Moves the log baseline past the previous cases. The search is by substring, so "failed
        // code 3" also matches the lines for 30 to 37, which ran earlier.
        SetUp();
        // Must follow SetUp, which puts the code back to 0.
        g_fail_code = c.code;
        EXPECT_EQ(kr_datapath_init(), 1);
        EXPECT_EQ(g_exits, c.exits);
        EXPECT_EQ(log_count("BASE_INTERNAL_ERR kr_datapath_do_exit: kr_datapath_init failed code " +
                            std::to_string(c.code)),
                  1);
        // Codes 36 and 37 fail before there is a heap to undo, so its exit is not run and the
        // count stays at -1.
        if (c.code < 36) {
            EXPECT_EQ(g_heap_objects_at_exit, 0) << "blocks left in the data-path heap";
        }
        expect_nothing_left();
    }
}

// The host refusing the heap fails the start through its own path.
TEST_F(Start, HeapTheHostRefusesFailsWithCode36)
{
    // With the hook removed, only the refused vmk_HeapCreate can produce the failure, so the real
    // error branch is tested rather than the injected one.
    kr_datapath_fail_hook = nullptr;
    vmksim_FailNext("vmk_HeapCreate", VMK_NO_MEMORY);
    EXPECT_EQ(kr_datapath_init(), 1);
    EXPECT_EQ(g_exits, Names{"kr_scheduler_exit"});
    EXPECT_EQ(log_count("kr_datapath_init failed code 36"), 1);
    expect_nothing_left();
}

TEST_F(Start, CleanStartMakesTheTablesAndStopUndoesAllOfThem)
{
    ASSERT_EQ(kr_datapath_init(), 0);
    EXPECT_TRUE(g_exits.empty());
    ASSERT_NE(kr_datapath_heap, KR_HEAP_NULL);
    ASSERT_NE(kr_port_table_p, nullptr);
    ASSERT_NE(kr_packet_pool, nullptr);
    // Both VLANs must be mapped by the start itself, each to its own nonzero hwbd.
    const uint32_t vlan1 = kr_vlan_to_hwbd(1);
    const uint32_t inject = kr_vlan_to_hwbd(3972);
    EXPECT_NE(vlan1, 0u);
    EXPECT_NE(inject, 0u);
    EXPECT_NE(vlan1, inject);

    kr_datapath_enable();
    EXPECT_EQ(kr_get_datapath_enabled(), 1u);
    // The stop is called with the data path still enabled, to show that it clears the flag itself.
    kr_datapath_exit();
    EXPECT_EQ(kr_get_datapath_enabled(), 0u);
    EXPECT_EQ(g_exits, kFullStop);
    EXPECT_EQ(g_heap_objects_at_exit, 0) << "blocks left in the data-path heap";
    // The text carries no code, so a failure line with any code would be counted.
    EXPECT_EQ(log_count("kr_datapath_init failed"), 0);
    expect_nothing_left();

    // And the start works again after a stop.
    g_exits.clear();
    ASSERT_EQ(kr_datapath_init(), 0);
    EXPECT_NE(kr_vlan_to_hwbd(1), 0u);
    kr_datapath_exit();
    EXPECT_EQ(g_exits, kFullStop);
    expect_nothing_left();
}

// The module's entry stops the data path once more after a failed start: the
// second stop finds nothing started and only stops the scheduler again.
TEST_F(Start, StopAfterAFailedStartUndoesNothingTwice)
{
    g_fail_code = 24;
    ASSERT_EQ(kr_datapath_init(), 1);
    // Drops the exits of the failed start, leaving only those of the second stop to compare.
    g_exits.clear();
    // The second stop must not touch locks the first one already destroyed; a rise in this count
    // would show it.
    const uint32_t violations = vmksim_LockViolations();
    kr_datapath_exit();
    EXPECT_EQ(g_exits, Names{"kr_scheduler_exit"});
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
    expect_nothing_left();
    // A start after that is whole again.
    g_fail_code = 0;
    g_exits.clear();
    ASSERT_EQ(kr_datapath_init(), 0);
    kr_datapath_exit();
    EXPECT_EQ(g_exits, kFullStop);
    expect_nothing_left();
}

TEST_F(Start, HeapExitWithoutAHeapReportsTheAssertion)
{
    // No start has run in this test, so the heap is null. The assertion is looked for in the
    // simulated host's log, and lines before this index belong to earlier tests.
    const size_t from = vmksim_LogLines("dravik").size();
    EXPECT_EQ(kr_datapath_heap_exit(), -1);
    int reported = 0;
    const std::vector<vmksim_LogLine> lines = vmksim_LogLines("dravik");
    for (size_t i = from; i < lines.size(); i++)
        if (lines[i].text.find("kr_datapath_heap != KR_HEAP_NULL") != std::string::npos) reported++;
    EXPECT_EQ(reported, 1);
}

}  // namespace
