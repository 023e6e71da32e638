// The LACP timers on the agent's driven clock: the six defaults, a restart
// from the full time-out with one platform timer per record, a stop that has
// nothing to stop, a reset of the time-out under a running timer, and each
// expiry's event on its port, the partner-sync mark even where no row takes
// event 30.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kr_lacp_db.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_timer.h"
#include "krdebug.h"
#include "lacp_env.h"

namespace {

// The port each test works on. Log lines expected below spell it out as "LTL 30", so changing it
// means changing those strings too.
constexpr uint32_t kLtl = 30;
// In microseconds, the unit of advance_us and of a record's timeout.
constexpr uint64_t kSecond = 1000000;

// Each test gets a freshly started environment. If start() fails fatally, gtest skips the test
// body but still runs TearDown.
class LacpTimer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(lacp_env::start());
        // The tests count log lines such as "Stopped timer type(...)", so these levels are added
        // to the timer module's mask.
        kr_debug_print_kr_lacp_timer |= KR_LVL_DEBUG | KR_LVL_INFO;
    }
    void TearDown() override
    {
        // The mask is a global that outlives the fixture; without this the added levels would
        // carry over into the next test.
        kr_debug_print_kr_lacp_timer = KR_DEBUG_DEFAULT;
        lacp_env::stop();
        lacp_env::release_log();
    }
};

TEST_F(LacpTimer, TheSixKindsAndTheirDefaults)
{
    const struct {
        uint32_t type;
        const char *name;
        uint32_t us;
    } kinds[] = {
        {1, "Periodic TX Timer", 1000000},    {2, "Partner RX Timer", 3000000},
        {3, "Partner Sync Timer", 30000000},  {4, "Partner HW Prog Timer", 15000000},
        {5, "PCM Prog Timer", 100000000},     {6, "PC Selection Timer", 2000000},
    };
    // Only its address matters: the timers made here are never started, so no handler gets to use
    // it as a port or a channel.
    int owner;
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        kr_lacp_timer_info_t t;
        // Filled with a non-zero pattern so that the null handle checked below must have been
        // written by the create call; a zeroed record would pass either way.
        memset(&t, 0xA5, sizeof t);
        ASSERT_EQ(kr_lacp_timer_create(&t, k.type, &owner), 0);
        EXPECT_EQ(t.type, k.type);
        EXPECT_EQ(t.owner, &owner);
        EXPECT_EQ(t.timeout, k.us);
        EXPECT_NE(t.handler, nullptr);
        EXPECT_EQ(t.handle, nullptr);
        EXPECT_STREQ(kr_lacp_timer_name(k.type), k.name);
    }
    EXPECT_STREQ(kr_lacp_timer_name(7), "Unknown");
    // The values just outside the valid range 1 to 6.
    for (uint32_t bad : {0u, 7u}) {
        SCOPED_TRACE(bad);
        kr_lacp_timer_info_t t, before;
        memset(&t, 0xA5, sizeof t);
        // A copy taken before the call, so that the memcmp also catches a create that fills in
        // some fields and then fails.
        before = t;
        lacp_env::clear();
        EXPECT_EQ(kr_lacp_timer_create(&t, bad, &owner), -1);
        EXPECT_EQ(memcmp(&t, &before, sizeof t), 0) << "the record is unchanged";
        EXPECT_EQ(lacp_env::logged("LACP_AGENT_INV_ARGS kr_lacp_timer_create: Invalid Timer type(" +
                                   std::to_string(bad) + ")"),
                  1u);
    }
    EXPECT_EQ(kr_lacp_timer_create(nullptr, 1, &owner), -1);
    EXPECT_EQ(kr_lacp_timer_start(nullptr), -1);
    EXPECT_EQ(lacp_env::logged("LACP_AGENT_INV_ARGS kr_lacp_timer_start: Timer Info Arg NULL"), 1u);
}

TEST_F(LacpTimer, AStartOfARunningTimerRestartsItWithOnePlatformTimer)
{
    kr_lacp_port_t *p = lacp_env::port(kLtl, KR_LACP_ST_DETACHED_LAG_UNDETERMINED);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(kr_lacp_timer_start(&p->partner_rx_timer), 0);
    // On the 3 s default, the first start would expire at 3 s. The restart at 2 s moves that to 5
    // s, so the port must be unchanged at 4 s and timed out at 5 s.
    lacp_env::advance_us(2 * kSecond);
    ASSERT_EQ(kr_lacp_timer_start(&p->partner_rx_timer), 0);
    // One queued timer, not two: the restart has cancelled the platform timer of the first start.
    EXPECT_EQ(lacp_env::queued_timers(), 1u);
    lacp_env::advance_us(2 * kSecond);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_DETACHED_LAG_UNDETERMINED) << "4 s after the first start, 2 after the second";
    EXPECT_TRUE(kr_lacp_timer_running(&p->partner_rx_timer));
    lacp_env::advance_us(kSecond);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_INDIVIDUAL_OR_DEFAULT) << "partner timed out (17)";
    EXPECT_FALSE(kr_lacp_timer_running(&p->partner_rx_timer)) << "the one-shot timer has ended";
    EXPECT_EQ(lacp_env::queued_timers(), 0u);
}

TEST_F(LacpTimer, AStopOfAStoppedTimerDoesNothing)
{
    kr_lacp_port_t *p = lacp_env::port(kLtl);
    ASSERT_NE(p, nullptr);
    lacp_env::clear();
    // Nothing has started this timer, so the stop still returns 0 and, unlike the stop of a
    // running one below, logs nothing.
    EXPECT_EQ(kr_lacp_timer_stop(&p->hw_prog_timer), 0);
    EXPECT_TRUE(lacp_env::log().empty());
    ASSERT_EQ(kr_lacp_timer_start(&p->hw_prog_timer), 0);
    EXPECT_EQ(kr_lacp_timer_stop(&p->hw_prog_timer), 0);
    EXPECT_EQ(lacp_env::logged("Stopped timer type(PCM Prog Timer)"), 1u);
    EXPECT_EQ(lacp_env::queued_timers(), 0u);
    // Twice the 100 s default of this timer, so a platform timer left behind by the stop would
    // have expired and logged by now.
    lacp_env::advance_us(200 * kSecond);
    EXPECT_EQ(lacp_env::logged("PCM HW Prog Timer Expired"), 0u);
}

TEST_F(LacpTimer, AResetValueLeavesARunningTimerAndShortensTheNextStart)
{
    kr_lacp_port_t *p = lacp_env::port(kLtl, KR_LACP_ST_DETACHED_LAG_UNDETERMINED);
    ASSERT_NE(p, nullptr);
    // The changed time is stored in the record as well as used for this start, which is why the
    // reset has something to put back.
    ASSERT_EQ(kr_lacp_timer_start_w_chgd_time(&p->partner_rx_timer, 25 * kSecond), 0);
    EXPECT_EQ(lacp_env::logged("Changing timeout from 3000000 to 25000000 for type(Partner RX Timer)"), 1u);
    ASSERT_EQ(kr_lacp_timer_reset_value(&p->partner_rx_timer), 0);
    EXPECT_EQ(p->partner_rx_timer.timeout, KR_LACP_PARTNER_RX_US);
    // Far past the restored 3 s, yet short of 25 s: the queued timer keeps the time it was started
    // with.
    lacp_env::advance_us(24 * kSecond);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_DETACHED_LAG_UNDETERMINED);
    lacp_env::advance_us(kSecond);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_INDIVIDUAL_OR_DEFAULT) << "expired after 25 s";
    // The next start uses the default; in state 5 the expiry runs again.
    lacp_env::clear();
    ASSERT_EQ(kr_lacp_timer_start(&p->partner_rx_timer), 0);
    // Stops one microsecond short of the 3 s, so that the next step pins the expiry to the exact
    // time.
    lacp_env::advance_us(3 * kSecond - 1);
    EXPECT_EQ(lacp_env::count("kr_lacp_proto_record_expiry"), 0u);
    lacp_env::advance_us(1);
    EXPECT_EQ(lacp_env::count("kr_lacp_proto_record_expiry"), 1u);
}

// Each port timer's expiry raises its event on its port, from a state with a
// row for it; the channel timer runs the selection.
TEST_F(LacpTimer, EachExpiryRaisesItsEvent)
{
    const struct {
        // A pointer to member, so that one loop can pick a different timer of the port in each
        // case.
        kr_lacp_timer_info_t kr_lacp_port_t::*rec;
        uint16_t state, next;
        const char *call;   // what the row's action asks, or a log line
    } cases[] = {
        {&kr_lacp_port_t::periodic_tx_timer, KR_LACP_ST_DETACHED_LAG_UNDETERMINED, KR_LACP_ST_DETACHED_LAG_UNDETERMINED,
         "kr_lacp_proto_transmit_pdu"},
        {&kr_lacp_port_t::partner_rx_timer, KR_LACP_ST_WAIT_CHANNEL_SELECT, KR_LACP_ST_INDIVIDUAL_OR_DEFAULT,
         "kr_lacp_proto_record_expiry"},
        {&kr_lacp_port_t::partner_sync_timer, KR_LACP_ST_ATTACHED_TO_AGGREGATOR, KR_LACP_ST_SUSPENDED,
         "kr_lacp_proto_set_suspend_params"},
        {&kr_lacp_port_t::partner_hw_prog_timer, KR_LACP_ST_COLLECTING, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED,
         "kr_lacp_utils_reinit_port"},
        {&kr_lacp_port_t::hw_prog_timer, KR_LACP_ST_WAIT_HW_PROGRAMMING_TX, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED,
         "kr_lacp_utils_reinit_port"},
    };
    for (const auto &c : cases) {
        // The port is made anew for each case, so no state, flag or running timer carries over
        // from the case before.
        kr_lacp_db_port_delete(kLtl, 0);
        kr_lacp_port_t *p = lacp_env::port(kLtl, c.state);
        ASSERT_NE(p, nullptr);
        kr_lacp_timer_info_t &t = p->*c.rec;
        SCOPED_TRACE(kr_lacp_timer_name(t.type));
        ASSERT_EQ(kr_lacp_timer_start(&t), 0);
        lacp_env::clear();
        lacp_env::advance_us(t.timeout);
        EXPECT_EQ(p->fsm.cur_state, c.next);
        EXPECT_EQ(lacp_env::count(c.call), 1u);
        EXPECT_EQ(t.handle, nullptr);
    }
    // The log is cleared in each pass, so it now holds just the last case, that of hw_prog_timer.
    EXPECT_EQ(lacp_env::logged("PCM HW Prog Timer Expired for LTL 30"), 1u);

    kr_lacp_channel_t *ch = kr_lacp_db_pc_create(12);
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(kr_lacp_timer_start(&ch->pc_sel_timer), 0);
    lacp_env::clear();
    lacp_env::advance_us(KR_LACP_PC_SEL_US);
    // An ASSERT, since the next line indexes the first recorded call and needs it to exist.
    ASSERT_EQ(lacp_env::count("kr_lacp_proto_proc_sel"), 1u);
    EXPECT_EQ(lacp_env::calls()[0].args, (std::vector<uint32_t>{12}));
    EXPECT_EQ(ch->pc_sel_timer.handle, nullptr);
    EXPECT_EQ(kr_lacp_pc_selection_timer_hdl(nullptr), -1);
    EXPECT_EQ(lacp_env::logged("LACP_AGENT_INV_ARGS kr_lacp_pc_selection_timer_hdl: Timer Arg NULL !!"), 1u);
    EXPECT_EQ(kr_lacp_periodic_tx_timer_hdl(nullptr), -1);
}

TEST_F(LacpTimer, APartnerSyncExpiryMarksThePortWhereNoRowTakesIt)
{
    for (uint16_t s = 3; s < 14; s++) {
        SCOPED_TRACE(s);
        kr_lacp_db_port_delete(kLtl, 0);
        kr_lacp_port_t *p = lacp_env::port(kLtl, s);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(kr_lacp_timer_start(&p->partner_sync_timer), 0);
        lacp_env::clear();
        lacp_env::advance_us(KR_LACP_PARTNER_SYNC_US);
        // Checked in every state, the attached one included: the handler sets the mark whether or
        // not the machine accepts the event.
        EXPECT_NE(p->port_flags & KR_LACP_PF_PA_SYNC_TIMED_OUT, 0u);
        EXPECT_EQ(lacp_env::logged("Partner Sync Prog Timer Expired for LTL 30"), 1u);
        // Only the attached state has a row for event 30.
        const uint16_t want = s == KR_LACP_ST_ATTACHED_TO_AGGREGATOR ? (uint16_t)KR_LACP_ST_SUSPENDED : s;
        EXPECT_EQ(p->fsm.cur_state, want);
        // Without a row the machine answers -1, which is logged once while the state stays as it
        // was; in the attached state the event succeeds and nothing is logged.
        EXPECT_EQ(lacp_env::logged("LTL 30 : LACP FSM Event(30) failed(-1)"), s == KR_LACP_ST_ATTACHED_TO_AGGREGATOR ? 0u : 1u);
    }
}

}  // namespace
