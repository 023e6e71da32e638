// Flow monitoring's start and stop: the 4 x 569 policy locks, the heap
// "netflow" and the two stages; a start failing at any step leaves none of
// them; the restart of one table; the policy entries' accessors.
#include <gtest/gtest.h>

#include <string>

#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "krdatapath.h"
#include "krporttable.h"
#include "krheap.h"
#include "krnf_packet.h"
#include "krnf_parser.h"
#include "krsched.h"
#include "vmksim.h"

namespace {

// One lock per table and LTL, 2276 in all. The failure cases below count on the order of creation:
// lock number table * 569 + LTL, so the last one, 2275, is table 3, LTL 568.
constexpr uint64_t kAllLocks = 4 * 569;
// vmksim_LocksLive counts by this name, so a lock made under another name would escape the totals;
// the restart case checks one such name separately.
const char *const kLockName = "rix_kr_nf_lock_init";

// Counts the lock pointers held in a table's entries, where vmksim_LocksLive counts the locks
// themselves. Checking both after a stop catches a lock destroyed while its entry still points at
// it. The entries stay readable when flow monitoring is stopped, so this may be called then too.
uint32_t locks_made(uint32_t table)
{
    uint32_t n = 0;
    for (uint32_t ltl = 0; ltl < 569; ltl++) n += kr_nf_policy_entry(table, ltl)->lock != nullptr ? 1 : 0;
    return n;
}

// The data path's tables and scheduler, without flow monitoring: each case
// starts and stops it itself.
class NetflowStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside dp_start ends SetUp here, before kr_datapath_heap is read below.
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "netflow start tests", .packets = true,
                                                   .check_clean = true}));
        // Cleared after the data path's start, so that the message counts in a case cover only
        // what the case itself does.
        dp_test::log_clear();
        dp_blocks_ = kr_datapath_heap->objects;
    }
    void TearDown() override
    {
        // A case cut short by a failed ASSERT can leave an injected failure armed or flow
        // monitoring running. Both are undone before the data path goes; a non-null heap pointer
        // is the sign that there is something to stop.
        vmksim_FailClear();
        if (kr_netflow_heap != nullptr) kr_netflow_exit();
        dp_test::dp_stop();
    }

    // Nothing of a start is left, and the data path's own heap is as before.
    void expect_stopped()
    {
        EXPECT_EQ(kr_netflow_heap, nullptr);
        // Looked up by name as well, since a cleared pointer alone would not show that the heap
        // itself is gone.
        EXPECT_EQ(kr_heap_find("netflow"), nullptr);
        EXPECT_EQ(vmksim_LocksLive(kLockName), 0u);
        EXPECT_EQ(kr_stages[9].func, nullptr);
        EXPECT_EQ(kr_stages[27].func, nullptr);
        EXPECT_EQ(kr_datapath_heap->objects, dp_blocks_);
    }

    // Objects in the data path's heap after dp_start and before any kr_netflow_init: the level
    // that each stop and each failed start must return to.
    uint32_t dp_blocks_ = 0;
};

TEST_F(NetflowStart, StartMakesLocksHeapAndStagesAndStopLeavesNone)
{
    ASSERT_EQ(kr_netflow_init(), 0);
    EXPECT_EQ(vmksim_LocksLive(kLockName), kAllLocks);
    for (uint32_t t = 0; t < 4; t++) EXPECT_EQ(locks_made(t), 569u) << "table " << t;
    ASSERT_NE(kr_netflow_heap, nullptr);
    EXPECT_EQ(kr_heap_find("netflow"), kr_netflow_heap);
    // 20 KB at the least and 128 MB at the most.
    EXPECT_EQ(kr_netflow_heap->min_bytes, 20480u);
    EXPECT_EQ(kr_netflow_heap->max_bytes, 134217728u);
    EXPECT_EQ(kr_stages[9].func, kr_port_ingress_netflow);
    EXPECT_STREQ(kr_stages[9].name, "Ingress Netflow");
    EXPECT_EQ(kr_stages[27].func, kr_port_egress_netflow);
    EXPECT_STREQ(kr_stages[27].name, "Egress Netflow");
    EXPECT_EQ(kr_nf_port_policy_table_active, kr_nf_port_policy_table) << "table 0 is in force";
    EXPECT_EQ(dp_test::log_count("succeeded"), 0) << "traces are off by default";

    EXPECT_EQ(kr_netflow_exit(), 0);
    expect_stopped();
    for (uint32_t t = 0; t < 4; t++) EXPECT_EQ(locks_made(t), 0u);
}

// Each step that can fail, failing: the locks (the first, the first of the
// second table, the last) and the heap.
TEST_F(NetflowStart, AStartFailingAtAnyStepLeavesNothing)
{
    struct Case {
        const char *name;
        const char *inject;   // a stand-in function
        // How many calls succeed before the failing one: 569 lets all of table 0's locks be made,
        // so the next, table 1 LTL 0, fails.
        uint32_t skip;
        const char *message;
    };
    const Case cases[] = {
        {"first lock", "vmk_SpinlockCreate", 0, "failed creating lock of table_id 0 LTL 0"},
        {"second lock", "vmk_SpinlockCreate", 1, "failed creating lock of table_id 0 LTL 1"},
        {"first lock of table 1", "vmk_SpinlockCreate", 569, "failed creating lock of table_id 1 LTL 0"},
        {"last lock", "vmk_SpinlockCreate", kAllLocks - 1, "failed creating lock of table_id 3 LTL 568"},
        {"heap", "vmk_HeapCreate", 0, "NFPARSER_INTERNAL_ERR kr_netflow_init: failed creating netflow heap"},
    };
    // No case calls kr_netflow_exit: the failed start has to undo its own work, and the next round
    // starts from whatever it left.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        vmksim_FailAfter(c.inject, c.skip, VMK_NO_MEMORY);
        EXPECT_EQ(kr_netflow_init(), -1);
        vmksim_FailClear();
        // Exactly one line, so the start gives up at the failing lock and does not go on to report
        // others.
        EXPECT_EQ(dp_test::log_count(c.message), 1);
        expect_stopped();
        for (uint32_t t = 0; t < 4; t++) EXPECT_EQ(locks_made(t), 0u);
        // Not covered by expect_stopped: a failed start must not leave a table in force either.
        EXPECT_EQ(kr_nf_port_policy_table_active, nullptr);
    }
    // Then a start is whole.
    ASSERT_EQ(kr_netflow_init(), 0);
    EXPECT_EQ(vmksim_LocksLive(kLockName), kAllLocks);
}

TEST_F(NetflowStart, TableRestartKeepsItsLocks)
{
    ASSERT_EQ(kr_netflow_init(), 0);
    // The first number past the last table, and one that would be -1 if the check were made on a
    // signed value and so slip under an upper bound.
    for (uint32_t bad : {4u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(kr_netflow_exit_table(bad), -1);
        EXPECT_EQ(kr_netflow_init_table(bad), -1);
        EXPECT_EQ(vmksim_LocksLive(kLockName), kAllLocks);
    }
    EXPECT_EQ(dp_test::log_count("NFPARSER_INV_ARGS kr_netflow_exit_table: Invalid table_id 4"), 1);
    EXPECT_EQ(dp_test::log_count("NFPARSER_INV_ARGS kr_netflow_init_table: Invalid table_id 4"), 1);

    // The table in force and another: a stage may hold either's locks.
    for (uint32_t t : {0u, 2u}) {
        SCOPED_TRACE(t);
        // LTL 100 stands for the whole table. The same handle must come back after the restart,
        // because a lock made anew would leave the totals right while a stage still held the old
        // one.
        const vmk_Lock lock = kr_nf_policy_entry(t, 100)->lock;
        EXPECT_EQ(kr_netflow_exit_table(t), 0);
        EXPECT_EQ(locks_made(t), 569u);
        EXPECT_EQ(kr_netflow_init_table(t), 0);
        EXPECT_EQ(kr_nf_policy_entry(t, 100)->lock, lock);
        EXPECT_EQ(vmksim_LocksLive(kLockName), kAllLocks);
        // The restart must not make locks of its own under the longer name, which the count above
        // would not see.
        EXPECT_EQ(vmksim_LocksLive("rix_kr_nf_lock_init_table"), 0u);
    }
    // The table in force and the stages stay.
    EXPECT_EQ(kr_nf_port_policy_table_active, kr_nf_port_policy_table);
    EXPECT_EQ(kr_stages[9].func, kr_port_ingress_netflow);
    // A full stop after the restarts still has to find and destroy all the locks.
    EXPECT_EQ(kr_netflow_exit(), 0);
    expect_stopped();
}

TEST_F(NetflowStart, PolicyCountsAndListsOfAnEntry)
{
    ASSERT_EQ(kr_netflow_init(), 0);
    kr_nf_port_policy_t *e = kr_nf_policy_entry(1, 568);
    ASSERT_NE(e, nullptr);
    // Tables lie one after another in a single array, so table 1, LTL 568 is element 1137, the
    // last of its table.
    EXPECT_EQ(e, &kr_nf_port_policy_table[569 + 568]);
    EXPECT_EQ(kr_nf_policy_entry(1, 569), nullptr);
    EXPECT_EQ(kr_nf_policy_entry(4, 0), nullptr);
    // Ten different values, 1 at [0][0] up to 10 at [1][4], so a copy with rows and columns
    // swapped or shifted would show.
    for (uint32_t d = 0; d < 2; d++)
        for (uint32_t t = 0; t < 5; t++) e->count[d][t] = (uint8_t)(1 + 5 * d + t);

    kr_nf_ses_intf_t intf{};
    // 0xEE is none of the values 1 to 10, so a refused call that wrote anything would be seen.
    memset(intf.count_verify, 0xEE, sizeof intf.count_verify);
    // One past the last LTL: status 3 and no byte of the copy changed. Below, a good LTL with a
    // bad table gets the same.
    intf.ltl = 569;
    EXPECT_EQ(kr_nf_set_intf_policy_count(1, &intf), 3u);
    for (auto &row : intf.count_verify)
        for (uint8_t v : row) EXPECT_EQ(v, 0xEE);
    intf.ltl = 568;
    EXPECT_EQ(kr_nf_set_intf_policy_count(4, &intf), 3u);
    EXPECT_EQ(dp_test::log_count("NFPARSER_INV_ARGS kr_nf_set_intf_policy_count: Invalid table_id 4"), 1);
    EXPECT_EQ(intf.count_verify[0][0], 0xEE);
    EXPECT_EQ(kr_nf_set_intf_policy_count(1, &intf), 0u);
    EXPECT_EQ(memcmp(intf.count_verify, e->count, 10), 0);
    EXPECT_EQ(intf.count_verify[1][4], 10);

    struct Case {
        uint32_t direction, traffic;
        bool found;
    };
    // The valid ranges are direction 0 to 1 and traffic 0 to 4. Both ends are tried, then the
    // first value past each, and all three accessors must agree.
    const Case cases[] = {{0, 1, true}, {1, 1, true}, {1, 4, true}, {0, 0, true},
                          {2, 1, false}, {0xFFFFFFFF, 1, false}, {1, 5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.direction) + "/" + std::to_string(c.traffic));
        if (!c.found) {
            EXPECT_EQ(kr_nf_get_policy_cfg(e, c.direction, c.traffic), nullptr);
            EXPECT_EQ(kr_nf_get_policy_count(e, c.direction, c.traffic), nullptr);
            EXPECT_EQ(kr_nf_get_policy_count_verify(&intf, c.direction, c.traffic), nullptr);
            continue;
        }
        // The accessors return addresses inside the entry, not copies, so a caller's write through
        // them changes the entry itself.
        EXPECT_EQ(kr_nf_get_policy_cfg(e, c.direction, c.traffic), &e->cfg[c.direction][c.traffic]);
        EXPECT_EQ(kr_nf_get_policy_count(e, c.direction, c.traffic), &e->count[c.direction][c.traffic]);
        EXPECT_EQ(kr_nf_get_policy_count_verify(&intf, c.direction, c.traffic),
                  &intf.count_verify[c.direction][c.traffic]);
    }
    EXPECT_EQ(kr_nf_get_policy_cfg(nullptr, 0, 1), nullptr);
    // The counts were made up and have no policies behind them, so they return to zero before
    // TearDown stops flow monitoring.
    memset(e->count, 0, sizeof e->count);
}

// The traces name each function when bit 0x10 is on.
TEST_F(NetflowStart, TracesOfStartStopAndRestart)
{
    // Set before the start, or the start's own trace would be missed.
    kr_debug_print_krnetflow = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
    ASSERT_EQ(kr_netflow_init(), 0);
    EXPECT_EQ(kr_netflow_exit_table(3), 0);
    EXPECT_EQ(kr_netflow_init_table(3), 0);
    EXPECT_EQ(kr_netflow_exit(), 0);
    // The level is a global and would otherwise carry over into later cases.
    kr_debug_print_krnetflow = KR_DEBUG_DEFAULT;
    // The space after the name matters: "kr_netflow_init succeeded" does not match the line of
    // kr_netflow_init_table, so each count stays at one.
    EXPECT_EQ(dp_test::log_count("kr_netflow_init succeeded"), 1);
    EXPECT_EQ(dp_test::log_count("kr_netflow_exit_table succeeded for table_id 3"), 1);
    EXPECT_EQ(dp_test::log_count("kr_netflow_init_table succeeded"), 1);
    EXPECT_EQ(dp_test::log_count("kr_netflow_exit succeeded"), 1);
}

}  // namespace
