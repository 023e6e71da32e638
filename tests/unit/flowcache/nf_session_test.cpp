// Flow monitors and the agent's sessions, driven through the data path's
// device as the agent drives them: the monitors' edge cases, session
// scripts with the statuses and the state after each step, the checks of
// the records' lengths, and the table switch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nf_ops.h"

using namespace nf_test;

namespace {

::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new DeviceEnv);

constexpr uint32_t kA = 50, kB = 51;

// The counters run on from case to case, so tests take a value before the step and compare the
// difference. The status must be one that has a counter, which ends at 40.
uint32_t status_count(uint32_t s) { return (uint32_t)kr_nf_session_stats.counter[KR_NF_STAT_STATUS0 + s]; }

// The base set-up has to run before the ports are made. The cases then read the port's policy
// entry directly, next to the answers that come back through the device.
class NfMonitors : public NfOpsTest {
protected:
    void SetUp() override
    {
        NfOpsTest::SetUp();
        make_port(kA);
        make_port(kB);
    }
    // The entry's count and cfg arrays are indexed by direction first, 0 or 1, the same number
    // that stage_bit takes.
    static kr_nf_port_policy_t *entry(uint32_t ltl, uint32_t table = 0) { return kr_nf_policy_entry(table, ltl); }
};

// ---- Monitors ----------------------------------------------------------------------------------------------

TEST_F(NfMonitors, ASecondMonitorOnOneSlotIsRefusedWith17)
{
    // Monitor 1 takes direction 0 of port kA for the whole test. The later-session round collides
    // with it, while the same-session round uses the free port kB, so that there the two staged
    // monitors collide with each other.
    ASSERT_EQ(install(1, kA, 0), 0u);
    EXPECT_TRUE(stage_bit(kA, 0));
    EXPECT_EQ(entry(kA)->count[0][1], 1);
    struct Case {
        const char *name;
        bool same_session;   // both monitors staged in one session
    };
    for (const Case &c : {Case{"in a later session", false}, Case{"in the same session", true}}) {
        SCOPED_TRACE(c.name);
        const uint32_t ltl = c.same_session ? kB : kA;
        const uint32_t before = status_count(17);
        uint32_t s = 9;
        ASSERT_EQ(open(7, 0, &s), 0u);
        if (c.same_session) {
            stage_monitor(s, 3);
            EXPECT_EQ(add(s, conf(3, 12, if_cfg(ltl, 0))), 0u);
        }
        stage_monitor(s, 2);
        // Adding only stages the entry and does not look for a conflict, so it succeeds in both
        // rounds. The slot is first contested in verify.
        EXPECT_EQ(add(s, conf(2, 12, if_cfg(ltl, 0))), 0u);
        // The caller just sees 1 for a failure; the reason, 17, can be told only from the status
        // counters.
        EXPECT_EQ(verify(s), 1u);
        EXPECT_EQ(status_count(17), before + 1);
        EXPECT_EQ(abort(s), 0u);
        EXPECT_EQ(kr_get_nf_mon(0, 2), nullptr);
        // The abort must also take back what verify had counted for the first staged monitor, so
        // kB returns to 0, while kA keeps the 1 of the monitor applied earlier.
        EXPECT_EQ(entry(ltl)->count[0][1], c.same_session ? 0 : 1);
    }
}

TEST_F(NfMonitors, AnAddForAnAppliedMonitorOnlyFreesItsEntryAtCommit)
{
    ASSERT_EQ(install(1, kA, 0), 0u);
    // The array's address is kept to show that the commit leaves the applied configuration in
    // place and does not swap in a new array of equal content.
    kr_nf_applied_cfg_t *array = entry(kA)->cfg[0][1];
    const uint32_t blocks = kr_netflow_heap->objects;
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    ASSERT_EQ(add(s, conf(1, 12, if_cfg(kA, 0))), 0u);
    ASSERT_EQ(verify(s), 0u);
    // The instance has to be looked at between verify, which sets already_applied, and commit,
    // which frees it.
    auto *inst = static_cast<kr_nf_pol_inst_t *>(kr_nf_dp_ses[s].pol_instances.head->data);
    EXPECT_EQ(static_cast<kr_nf_pol_intf_t *>(inst->intf_list.head->data)->already_applied, 1u);
    ASSERT_EQ(commit(s), 0u);
    EXPECT_EQ(entry(kA)->cfg[0][1], array);
    EXPECT_EQ(entry(kA)->count[0][1], 1);
    EXPECT_EQ(kr_get_nf_mon(0, 1)->applied_cfgs.count, 1u);
    // An equal block count means that the session's instance and its interface entry were both
    // given back, and that nothing was added to the monitor.
    EXPECT_EQ(kr_netflow_heap->objects, blocks);
}

TEST_F(NfMonitors, OneMonitorOnTwoPortsInOneSession)
{
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    stage_monitor(s, 1);
    ASSERT_EQ(add(s, conf(1, 12, if_cfg(kA, 0))), 0u);
    ASSERT_EQ(add(s, conf(1, 12, if_cfg(kB, 1))), 0u);
    ASSERT_EQ(verify(s), 0u);
    ASSERT_EQ(commit(s), 0u);
    // Both entries name monitor 1, so there is one monitor in table 0 with two applied
    // configurations, one for each port, and each port has the stage bit of its own direction
    // only.
    EXPECT_EQ(kr_nf_monitor_list[0].count, 1u);
    EXPECT_EQ(kr_get_nf_mon(0, 1)->applied_cfgs.count, 2u);
    EXPECT_TRUE(stage_bit(kA, 0));
    EXPECT_TRUE(stage_bit(kB, 1));
}

// Unapplied through a session, a monitor waits for its cache to drain,
// whatever its type; only op 733 (or a forced delete) ends the wait here.
TEST_F(NfMonitors, UnappliedMonitorsStayFlaggedUntilOp733)
{
    for (uint32_t type : {XTY_CACHE_TYPE_NORMAL, XTY_CACHE_TYPE_PERMANENT, XTY_CACHE_TYPE_WORKSPACE}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(install(1, kA, 0, 0, 64, type), 0u);
        kr_nf_mont_t *m = kr_get_nf_mon(0, 1);
        // One flow in its cache.
        xty_cache_lock(m->cache);
        // The lock is held from taking the free entry until it has been added, so the cache does
        // not change between the two steps.
        xty_cache_entry_t *e = xty_cache_get_free_entry(m->cache), *found = nullptr;
        ASSERT_NE(e, nullptr);
        set_key(e, 0x01020304, rec::kKey);
        EXPECT_EQ(xty_cache_lookup_add_entry(m->cache, e, &found), 0u);
        xty_cache_unlock(m->cache);

        // While the monitor is applied to a port even op 733 is refused, and the monitor stays as
        // it was.
        EXPECT_EQ(immediate_delete(1), 1u);
        EXPECT_EQ(dp_test::log_count("NFCACHE_INTERNAL_ERR kr_nf_monitor_immediate_delete: Monitor mon1 is still in use"),
                  1);
        // The uninstall removes the application to the port at once, stage bit and array included,
        // but not the monitor: the same pointer is still found in the table, now flagged for a
        // delayed delete.
        ASSERT_EQ(uninstall(1, kA, 0), 0u);
        EXPECT_FALSE(stage_bit(kA, 0));
        EXPECT_EQ(entry(kA)->cfg[0][1], nullptr);
        ASSERT_EQ(kr_get_nf_mon(0, 1), m);
        EXPECT_EQ(m->delayed_delete, 1u);
        EXPECT_EQ(xty_mon_in_use(m), 0u);
        kr_nf_mont_t *p = m;
        // In use is already 0 here, so the 13 comes from the wait and not from an application to a
        // port. Both the delete and the cleanup have to respect it and leave the monitor alone.
        EXPECT_EQ(kr_nf_monitor_delete(0, &p), 13u);
        EXPECT_EQ(kr_nf_monitor_cleanup(m), 13u);
        // An unknown id gives 2, which keeps it apart from the 1 of a monitor still in use.
        EXPECT_EQ(immediate_delete(99), 2u);
        EXPECT_EQ(immediate_delete(1), 0u);
        EXPECT_EQ(kr_get_nf_mon(0, 1), nullptr);
        // Each round uses monitor 1 again and expects its "still in use" message exactly once.
        dp_test::log_clear();
    }
}

// The module's stop force-deletes every monitor: each applied configuration
// goes, the port's stage bit with the last one of its slot.
TEST_F(NfMonitors, ExitForceDeletesEveryMonitor)
{
    ASSERT_EQ(install(1, kA, 0), 0u);
    ASSERT_EQ(install(2, kA, 1), 0u);
    ASSERT_EQ(install(3, kB, 0, 2), 0u);   // another table
    // This leaves one monitor that no port refers to any more, so the exit has to find it through
    // the monitor list and not through a port's entry.
    ASSERT_EQ(uninstall(2, kA, 1), 0u);    // waiting for its delayed delete
    ASSERT_EQ(install(4, kB, 1), 0u);
    EXPECT_TRUE(stage_bit(kA, 0));
    EXPECT_TRUE(stage_bit(kB, 1));
    // Both the exit and the init below answer 3 when they succeed, not 0.
    EXPECT_EQ(kr_nf_cache_exit(), 3u);
    for (uint32_t ltl : {kA, kB})
        for (uint32_t d = 0; d < 2; d++) {
            EXPECT_FALSE(stage_bit(ltl, d)) << ltl << "/" << d;
            for (uint32_t t = 0; t < 4; t++) {
                EXPECT_EQ(entry(ltl, t)->count[d][1], 0);
                EXPECT_EQ(entry(ltl, t)->cfg[d][1], nullptr);
            }
        }
    EXPECT_EQ(kr_nf_mon_config_count[1][0], 0u);
    EXPECT_EQ(kr_nf_mon_config_count[1][1], 0u);
    EXPECT_EQ(kr_netflow_heap->objects, blocks_);
    // The device environment is set up once for the whole program, so the module is started again
    // for whatever runs after the exit.
    ASSERT_EQ(kr_nf_cache_init(), 3u);
}

TEST_F(NfMonitors, TheUninstallCheckRefusesTrafficType5)
{
    ASSERT_EQ(install(1, kA, 0), 0u);
    // The records are built by hand and the check is called directly, without a session, so that
    // the traffic type can be changed between two otherwise equal calls.
    kr_nf_pol_intf_t intf{};
    intf.ltl = kA;
    intf.intf_type = 1;
    intf.traffic = 5;
    kr_nf_ses_intf_t si{};
    si.ltl = kA;
    // This loads the port's present counts into the session's record. The check works on that
    // copy: the later valid call takes count_verify from 1 to 0, and the refused one must not have
    // changed it.
    ASSERT_EQ(kr_nf_set_intf_policy_count(0, &si), 0u);
    EXPECT_EQ(kr_nf_monitor_uninstall_check(0, &intf, kr_get_nf_mon(0, 1), &si), 3u);
    EXPECT_EQ(dp_test::log_count("NFCACHE_INTERNAL_ERR kr_nf_monitor_uninstall_check: Invalid traffic type [5] for mon "
                                 "[mon1]"),
              1);
    EXPECT_STREQ(xty_traffic_type_to_string(5), "Invalid");
    EXPECT_STREQ(xty_traffic_type_to_string(1), "ip");
    intf.traffic = 1;
    EXPECT_EQ(kr_nf_monitor_uninstall_check(0, &intf, kr_get_nf_mon(0, 1), &si), 0u);
    EXPECT_EQ(si.count_verify[0][1], 0);
    // With no configuration left in the slot there is nothing to hold, so no replacement array is
    // reserved.
    EXPECT_EQ(intf.rsvd_cfg, nullptr);
}

// ---- Sessions ------------------------------------------------------------------------------------------------

TEST_F(NfMonitors, OpeningTwiceGivesTheSameSessionAndMovesItsTable)
{
    uint32_t s1 = 9, s2 = 9;
    ASSERT_EQ(open(7, 1, &s1), 0u);
    EXPECT_EQ(s1, 0u);
    EXPECT_EQ(kr_nf_dp_ses[0].table_id, 1u);
    // The session is found by the supervisor's id, 7 both times, so slot 0 is used again with the
    // new table and slot 1 stays closed.
    ASSERT_EQ(open(7, 3, &s2), 0u);
    EXPECT_EQ(s2, 0u);
    EXPECT_EQ(kr_nf_dp_ses[0].table_id, 3u);
    EXPECT_EQ(kr_nf_dp_ses[1].state, 0u);
    // A bad table is refused.
    const uint64_t fails = stat(KR_NF_STAT_OPEN_FAIL);
    // Tables run from 0 to 3. Id 8 is new and slot 1 is free, so the table is the only reason for
    // this refusal.
    EXPECT_EQ(open(8, 4), 1u);
    EXPECT_EQ(stat(KR_NF_STAT_OPEN_FAIL), fails + 1);
}

TEST_F(NfMonitors, AThirdSupervisorWaitsForACommit)
{
    uint32_t s = 9;
    ASSERT_EQ(open(1, 0, &s), 0u);
    EXPECT_EQ(s, 0u);
    ASSERT_EQ(open(2, 0, &s), 0u);
    EXPECT_EQ(s, 1u);
    const uint32_t st3 = status_count(3);
    // There are two session slots and both are held, so a third id is turned away with status 3
    // and neither holder is disturbed.
    EXPECT_EQ(open(3, 0, &s), 1u);
    EXPECT_EQ(dp_test::log_count("NFCONFIG_INTERNAL_ERR kr_nf_ses_open: Could not get DP session for dov id 3"), 1);
    EXPECT_EQ(status_count(3), st3 + 1);
    // A commit closes its session even when nothing was staged, and that is what frees slot 1 for
    // id 3.
    EXPECT_EQ(commit(1), 0u);
    EXPECT_EQ(kr_nf_dp_ses[1].state, 0u);
    ASSERT_EQ(open(3, 0, &s), 0u);
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(kr_nf_dp_ses[1].dov_id, 3u);
}

// A commit whose first instance names no monitor fails, frees that instance
// and leaves the rest; the next open of the slot cleans them up.
TEST_F(NfMonitors, AFailedCommitLeavesTheRestForTheNextOpen)
{
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    // An add does not check that the monitor exists. No verify follows in this test, so the commit
    // is the first step to look for monitor 5.
    ASSERT_EQ(add(s, conf(5, 12, if_cfg(kA, 0))), 0u);   // monitor 5 exists nowhere
    stage_monitor(s, 6);
    ASSERT_EQ(add(s, conf(6, 12, if_cfg(kB, 0))), 0u);
    const uint32_t st9 = status_count(9);
    const uint64_t fails = stat(KR_NF_STAT_COMMIT_FAIL);
    EXPECT_EQ(commit(s), 1u);
    EXPECT_EQ(stat(KR_NF_STAT_COMMIT_FAIL), fails + 1);
    EXPECT_EQ(status_count(9), st9 + 1);
    // The slot counts as closed although the commit failed and one instance is still on its list.
    // Code that reads the state must therefore not take 0 to mean an empty list.
    EXPECT_EQ(kr_nf_dp_ses[s].state, 0u);
    EXPECT_EQ(kr_nf_dp_ses[s].pol_instances.count, 1u);
    EXPECT_EQ(dp_test::log_count("NFCONFIG_INTERNAL_ERR kr_nf_ses_commit: Commit Failed. Monitor [5] not found"), 1);

    ASSERT_EQ(open(7, 0, &s), 0u);
    EXPECT_EQ(dp_test::log_count("NFCONFIG_INTERNAL_ERR kr_nf_ses_open: Session not cleaned up."), 1);
    EXPECT_EQ(kr_nf_dp_ses[s].pol_instances.count, 0u);
    EXPECT_EQ(kr_nf_dp_ses[s].state, 1u);
    // Nothing of monitor 6 may be left: the clean-up in open has to free its instance with all the
    // records staged for it.
    EXPECT_EQ(kr_netflow_heap->objects, blocks_);
}

TEST_F(NfMonitors, RecordsThatStoreNothingOrAreRefused)
{
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    // Records of these types are accepted and dropped: the caller gets 0, but no instance is made
    // and no block is taken.
    for (uint32_t type : {8u, 9u, 6u, 14u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(add(s, conf(1, type, zeros(100))), 0u);
    }
    EXPECT_EQ(kr_nf_dp_ses[s].pol_instances.count, 0u);
    EXPECT_EQ(kr_netflow_heap->objects, blocks_);

    // Records shorter than their type's payload, or than the header.
    struct Case {
        const char *name;
        uint32_t op;
        Bytes rec;
    };
    // The last record holds two little-endian words, 1 and 11, and lacks the last byte of the
    // second, so it must be refused before its type is used.
    const Case cases[] = {
        {"monitor of 474 bytes", 188, conf(1, 11, zeros(474))},
        {"attributes of 75 bytes", 188, conf(1, 13, zeros(75))},
        {"interface of 79 bytes", 188, conf(1, 12, zeros(79))},
        {"removal of 79 bytes", 189, conf(2, 12, zeros(79))},
        {"header alone, short", 188, Bytes{1, 0, 0, 0, 11, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t st2 = status_count(2);
        EXPECT_EQ(c.op == 188 ? add(s, c.rec) : del(s, c.rec), 1u);
        EXPECT_EQ(status_count(2), st2 + 1);
        // The length is checked before an instance is made for the id, so a refused record leaves
        // the list empty.
        EXPECT_EQ(kr_nf_dp_ses[s].pol_instances.count, 0u);
        EXPECT_EQ(kr_netflow_heap->objects, blocks_);
    }
    // An unreadable definition or build.
    EXPECT_EQ(add(s, conf(1, 7, zeros(20))), 1u);
    EXPECT_EQ(add(s, conf(1, 10, zeros(20))), 1u);
    // These two refusals differ from the short records above: the instance for id 1 is already on
    // the list when its payload turns out unreadable. It stays there with null pointers, so later
    // steps must allow for an instance without a definition or build.
    auto *inst = static_cast<kr_nf_pol_inst_t *>(kr_nf_dp_ses[s].pol_instances.head->data);
    EXPECT_EQ(inst->fd, nullptr);
    EXPECT_EQ(inst->build, nullptr);
}

// A second record of a type replaces the first, which is freed.
TEST_F(NfMonitors, ASecondRecordOfATypeReplacesTheFirst)
{
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    stage_monitor(s, 1);
    // The count is taken after the first staging, so an equal count after the second means each
    // new record took the place of one that was freed.
    const uint32_t blocks = kr_netflow_heap->objects;
    stage_monitor(s, 1, 128);
    EXPECT_EQ(kr_netflow_heap->objects, blocks);
    auto *inst = static_cast<kr_nf_pol_inst_t *>(kr_nf_dp_ses[s].pol_instances.head->data);
    // The monitor record is kept as raw bytes. The cache size lies at byte 132 in little-endian
    // order, and 128 shows that the second record won.
    EXPECT_EQ(kr_get_le32(inst->nf_mon + 132), 128u);
    EXPECT_EQ(abort(s), 0u);
    EXPECT_EQ(kr_netflow_heap->objects, blocks_);
}

TEST_F(NfMonitors, OneMonitorIdCannotBothAddAndRemove)
{
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    // The first record for an id fixes whether its instance adds or removes, and each later record
    // for that id is held to it until the session ends.
    ASSERT_EQ(add(s, conf(1, 13, mon_attr())), 0u);
    const uint32_t st3 = status_count(3);
    EXPECT_EQ(del(s, conf(1, 12, if_cfg(kA, 0))), 1u);
    EXPECT_EQ(status_count(3), st3 + 1);
    EXPECT_EQ(dp_test::log_count("kr_nf_del_monitor_from_intf: Received multiple opcode for the same monitor[1]. "
                                 "Current opcode: 2"),
              1);
    // And the other way round; a removal takes interface records only.
    ASSERT_EQ(del(s, conf(2, 12, if_cfg(kA, 0))), 0u);
    EXPECT_EQ(add(s, conf(2, 13, mon_attr())), 1u);
    EXPECT_EQ(del(s, conf(2, 13, zeros(80))), 1u);
    // Three refusals make the three: a removal for an id being added, an add for an id being
    // removed, and a removal with a record of type 13.
    EXPECT_EQ(status_count(3), st3 + 3);
}

TEST_F(NfMonitors, VerifyStopsAtTheFirstBadEntry)
{
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    EXPECT_EQ(verify(s), 0u);   // nothing to verify

    struct Case {
        const char *name;
        Bytes cfg;
        const char *message;
    };
    // Each entry changes one value of an otherwise good configuration. For the traffic type both
    // sides of the range 1 to 4 are tried, with 0 and 5.
    const Case cases[] = {
        {"traffic type 0", if_cfg(kA, 0, 0), "Verify session: invalid traffic_type 0"},
        {"traffic type 5", if_cfg(kA, 0, 5), "Verify session: invalid traffic_type 5"},
        {"direction 2", if_cfg(kA, 2), "Verify session: invalid direction 2"},
        {"interface type 2", if_cfg(kA, 0, 1, 2), "Verify session: Invalid Interface Type 2 OR invalid LTL 50"},
        {"LTL 569", if_cfg(569, 0), "Verify session: Invalid Interface Type 1 OR invalid LTL 569"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        // The abort at the end of a round closes the session, so each round opens it anew.
        ASSERT_EQ(open(7, 0, &s), 0u);
        stage_monitor(s, 1);
        ASSERT_EQ(add(s, conf(1, 12, c.cfg)), 0u);
        stage_monitor(s, 2);   // a good entry after the bad one is never reached
        ASSERT_EQ(add(s, conf(2, 12, if_cfg(kB, 0))), 0u);
        const uint32_t st3 = status_count(3);
        const uint64_t fails = stat(KR_NF_STAT_VERIFY_FAIL);
        EXPECT_EQ(verify(s), 1u);
        EXPECT_EQ(status_count(3), st3 + 1);
        EXPECT_EQ(stat(KR_NF_STAT_VERIFY_FAIL), fails + 1);
        EXPECT_EQ(dp_test::log_count(std::string("NFCONFIG_INTERNAL_ERR kr_nf_ses_verify: ") + c.message), 1);
        // Monitor 2 was staged completely, so its absence from the table shows that verify ended
        // at the first entry and did not go on to build the second.
        EXPECT_EQ(kr_get_nf_mon(0, 2), nullptr);
        EXPECT_EQ(abort(s), 0u);
        EXPECT_EQ(kr_netflow_heap->objects, blocks_);
    }
}

// A normal monitor asking for cache size 0 is measured as 65,536 entries,
// and then its cache cannot be made: a normal cache has no on-demand form.
TEST_F(NfMonitors, CacheSizeZeroForANormalMonitor)
{
    // The line with the measured size is printed at debug level only. The mask is global, so it is
    // set back straight after the verify it is needed for.
    kr_debug_print_krnetflow_config |= KR_LVL_DEBUG;
    uint32_t s = 9;
    ASSERT_EQ(open(7, 0, &s), 0u);
    stage_monitor(s, 1, 0, XTY_CACHE_TYPE_NORMAL);
    ASSERT_EQ(add(s, conf(1, 12, if_cfg(kA, 0))), 0u);
    const uint32_t st2 = status_count(2);
    EXPECT_EQ(verify(s), 1u);
    kr_debug_print_krnetflow_config = KR_DEBUG_DEFAULT;
    // 65,536 entries at 80 bytes each make the 5,242,880 bytes, so the size of 0 was replaced
    // before the multiplication.
    EXPECT_EQ(dp_test::log_count("Verify Monitor[1]: cache of 65536 entries, 5242880 bytes"), 1);
    EXPECT_EQ(dp_test::log_count("Cache type not permanent or workspace"), 1);
    EXPECT_EQ(dp_test::log_count("kr_nf_verify_add_pol_inst: Verify failed. Error 0 creating cache data"), 1);
    EXPECT_EQ(status_count(2), st2 + 1);
    // The failure comes after the monitor was entered in the table, so for a moment it exists
    // without a cache. It is the abort that removes it, and code that runs in between must expect
    // the null pointer.
    EXPECT_EQ(kr_get_nf_mon(0, 1)->cache, nullptr);
    EXPECT_EQ(abort(s), 0u);
    EXPECT_EQ(kr_get_nf_mon(0, 1), nullptr);
    // A permanent one grows on demand.
    EXPECT_EQ(install(2, kA, 0, 0, 0, XTY_CACHE_TYPE_PERMANENT), 0u);
    EXPECT_EQ(kr_get_nf_mon(0, 2)->cache->on_demand, 1u);
}

TEST_F(NfMonitors, VerifyRefusesCachesThatCannotBeBuilt)
{
    struct Case {
        uint32_t type, size;
        const char *refusal;   // null: verified
    };
    // Cache types run from 1 to 4, so 0 and 5 lie just outside. The smallest size depends on the
    // type: a workspace cache needs 2 entries, while a permanent one can have 1.
    const Case cases[] = {
        {0, 64, "Verify Monitor[1]: invalid cache type 0"},
        {5, 64, "Verify Monitor[1]: invalid cache type 5"},
        {XTY_CACHE_TYPE_WORKSPACE, 1, "Verify Monitor[1]: invalid cache size 1 for cache type 4"},
        {XTY_CACHE_TYPE_NORMAL, 0x7FFFFFFF, "Verify Monitor[1]: invalid cache size 2147483647 for cache type 1"},
        {XTY_CACHE_TYPE_WORKSPACE, 2, nullptr},
        {XTY_CACHE_TYPE_PERMANENT, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
        dp_test::log_clear();
        uint32_t s = 9;
        ASSERT_EQ(open(7, 0, &s), 0u);
        stage_monitor(s, 1, c.size, c.type);
        ASSERT_EQ(add(s, conf(1, 12, if_cfg(kA, 0))), 0u);
        if (c.refusal != nullptr) {
            EXPECT_EQ(verify(s), 1u);
            EXPECT_EQ(dp_test::log_count(c.refusal), 1);
            // Type and size are refused before the monitor is entered in the table, so it is
            // missing even before the abort.
            EXPECT_EQ(kr_get_nf_mon(0, 1), nullptr);
            EXPECT_EQ(abort(s), 0u);
            continue;
        }
        EXPECT_EQ(verify(s), 0u);
        EXPECT_EQ(commit(s), 0u);
        ASSERT_NE(kr_get_nf_mon(0, 1), nullptr);
        EXPECT_NE(kr_get_nf_mon(0, 1)->cache, nullptr);
        // The next round stages monitor 1 again, so the committed one has to be unapplied first
        // and then deleted without the wait.
        ASSERT_EQ(uninstall(1, kA, 0), 0u);
        EXPECT_EQ(immediate_delete(1), 0u);
        EXPECT_EQ(kr_get_nf_mon(0, 1), nullptr);
    }
}

TEST_F(NfMonitors, SwitchingTheTableInForce)
{
    ASSERT_EQ(install(1, kA, 0, 1), 0u);
    EXPECT_FALSE(stage_bit(kA, 0));   // table 1 is not in force
    // Bit 27 is the egress stage, set by hand as if direction 1 had a monitor. Table 1 has none
    // there, so a real switch has to clear this bit as well as set the ingress one.
    kr_get_ltl_port_entry(kA)->egress_stages |= 1u << 27;
    struct Step {
        const char *name;
        uint32_t table, current;
        uint32_t lookup;
        bool in, out;
    };
    // The first three requests also answer 0 but must change nothing: the lookup table stays 0 and
    // both bits stay as they were. Only the last one moves to table 1, where ingress goes on and
    // egress goes off, so the return value does not tell whether a switch took place.
    const Step steps[] = {
        {"to the table in force", 0, 0, 0, false, true},
        {"to table 4", 4, 0, 0, false, true},
        {"from a table above 3", 1, 7, 0, false, true},
        {"to table 1", 1, 0, 1, true, false},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.name);
        EXPECT_EQ(switch_table(st.table, st.current), 0u);
        uint32_t t = 9;
        EXPECT_EQ(lookup_table(&t), 0u);
        EXPECT_EQ(t, st.lookup);
        EXPECT_EQ(stage_bit(kA, 0), st.in);
        EXPECT_EQ(stage_bit(kA, 1), st.out);
    }
    // The active pointer has to move along with the table number, to the first entry of table 1.
    EXPECT_EQ(kr_nf_port_policy_table_active, kr_nf_policy_entry(1, 0));
    EXPECT_EQ(kr_get_ltl_port_entry(kA)->ingress_parse & 7, 7u);
    EXPECT_EQ(kr_nf_get_lookup_table(0, nullptr), 2u);
    // Op 733 looks in the table in force.
    ASSERT_EQ(uninstall(1, kA, 0, 1), 0u);
    EXPECT_FALSE(stage_bit(kA, 0));
    EXPECT_EQ(immediate_delete(1), 0u);
    EXPECT_EQ(kr_get_nf_mon(1, 1), nullptr);
}

TEST_F(NfMonitors, CleanupOfATableAbortsOnlyItsSessions)
{
    uint32_t s2 = 9, s0 = 9;
    ASSERT_EQ(open(1, 2, &s2), 0u);
    stage_monitor(s2, 1);
    ASSERT_EQ(open(2, 0, &s0), 0u);
    stage_monitor(s0, 2);
    ASSERT_EQ(install(3, kA, 0, 2, 64, XTY_CACHE_TYPE_NORMAL, 1), 0u);   // commits session s2
    // The install above used supervisor id 1, so its commit closed s2. The session is opened again
    // to give the cleanup an open session on table 2 with something staged.
    ASSERT_EQ(open(1, 2, &s2), 0u);
    stage_monitor(s2, 4);
    const uint64_t cleanups = stat(KR_NF_STAT_MODULE_CLEANUP);
    EXPECT_EQ(cleanup(2), 0u);
    EXPECT_EQ(stat(KR_NF_STAT_MODULE_CLEANUP), cleanups + 1);
    EXPECT_EQ(kr_nf_dp_ses[s2].pol_instances.count, 0u);
    EXPECT_EQ(kr_nf_dp_ses[s2].state, 0u);
    // Session s0 belongs to table 0, so its staged monitor and its open state have to survive.
    EXPECT_EQ(kr_nf_dp_ses[s0].pol_instances.count, 1u);
    EXPECT_EQ(kr_nf_dp_ses[s0].state, 1u);
    EXPECT_EQ(kr_get_nf_mon(2, 3), nullptr);   // the table's monitors went with it
    EXPECT_EQ(kr_nf_policy_entry(2, kA)->count[0][1], 0);
    // A table above 3 gives 0xFFFFFFFF here, not the 1 with which open refuses it.
    EXPECT_EQ(cleanup(4), 0xFFFFFFFFu);
}

TEST(NfStatusCounters, StatusesAbove40CountOnlyAsFailures)
{
    struct Case {
        uint32_t status;
        bool counted;
    };
    // 40 is the last status with a counter of its own and 41 the first without; 0 is counted like
    // the others.
    for (const Case &c : {Case{0, true}, Case{40, true}, Case{41, false}, Case{255, false}}) {
        SCOPED_TRACE(c.status);
        kr_nf_session_stats_t before = kr_nf_session_stats;
        kr_nf_count_failure(KR_NF_STAT_VERIFY_FAIL, c.status);
        // All counters are compared, not just the two expected to move. With status 41 only the
        // verify failures may rise by one, so an increment that lands past the status counters
        // would show up in a neighbour.
        for (uint32_t k = 0; k < KR_NF_STATS_COUNTERS; k++) {
            uint64_t want = before.counter[k];
            if (k == KR_NF_STAT_VERIFY_FAIL || (c.counted && k == KR_NF_STAT_STATUS0 + c.status)) want++;
            EXPECT_EQ(kr_nf_session_stats.counter[k], want) << k;
        }
    }
}

}  // namespace
