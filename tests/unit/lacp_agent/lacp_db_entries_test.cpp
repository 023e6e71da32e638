// The LACP database's entries: creation that fails at the state machine or
// at any of the five timers leaves nothing behind, as does a channel whose
// timer cannot be made; deleting a channel's last member frees the channel;
// the lookups and the count of offloaded ports. The failures are made by
// wrapping the two creations at link time.
#include <gtest/gtest.h>

#include <cstring>

#include "kr_bytes.h"
#include "kr_lacp_db.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_utils.h"
#include "krdebug.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlacpagent.h"
#include "lacp_env.h"

// Which call of each creation fails (1 the next one), 0 none.
static int g_fail_fsm = 0, g_fail_timer = 0;

// The wrapped symbols are the functions' C++ names.
extern "C" {
// The linker's --wrap option binds calls to the wrapped name to __wrap_ and leaves the true
// function reachable as __real_. The mangled name encodes the parameter types, so changing either
// signature means changing these names and the linker options together.
int __real__Z20kr_fsm_create_staticP13kr_fsm_info_tPK17kr_fsm_init_arg_t(kr_fsm_info_t *, const kr_fsm_init_arg_t *);
int __real__Z20kr_lacp_timer_createP20kr_lacp_timer_info_tjPv(kr_lacp_timer_info_t *, uint32_t, void *);

int __wrap__Z20kr_fsm_create_staticP13kr_fsm_info_tPK17kr_fsm_init_arg_t(kr_fsm_info_t *info, const kr_fsm_init_arg_t *arg)
{
    // Counts down to the chosen call: with 2 the first call leaves 1 and goes through, the second
    // reaches 0 and fails. The counter then stays at 0, so later calls succeed until a test arms
    // it again.
    if (g_fail_fsm > 0 && --g_fail_fsm == 0) return -1;
    return __real__Z20kr_fsm_create_staticP13kr_fsm_info_tPK17kr_fsm_init_arg_t(info, arg);
}

int __wrap__Z20kr_lacp_timer_createP20kr_lacp_timer_info_tjPv(kr_lacp_timer_info_t *t, uint32_t type, void *owner)
{
    if (g_fail_timer > 0 && --g_fail_timer == 0) return -1;
    return __real__Z20kr_lacp_timer_createP20kr_lacp_timer_info_tjPv(t, type, owner);
}
}

namespace {

class LacpDbEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside a helper returns only from that helper; the wrapper makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(lacp_env::start());
        saved_ = kr_debug_print_kr_lacp_db;
        kr_debug_print_kr_lacp_db |= KR_LVL_DEBUG | KR_LVL_INFO;
    }
    void TearDown() override
    {
        // The counters are globals that outlive the fixture, so a test ended early by an ASSERT
        // would otherwise pass an armed failure on to the next one.
        g_fail_fsm = g_fail_timer = 0;
        kr_debug_print_kr_lacp_db = saved_;
        lacp_env::stop();
        lacp_env::release_log();
    }
    // Port and channel entries both count here, so a block leaked by either kind of creation shows
    // up.
    static uint64_t live_blocks() { return kr_lacp_heap->objects; }
    uint32_t saved_ = 0;
};

TEST_F(LacpDbEntries, ACreationThatFailsLeavesNoPartialEntry)
{
    // A timer number of N lets N-1 timers succeed first. The row with 3 therefore fails with the
    // state machine and two timers already made, all of which has to be undone.
    const struct {
        int fsm, timer;
        const char *message;
    } cases[] = {
        {1, 0, "Failed to initialize LACP FSM for LTL 25"},
        {0, 1, "Failed to create periodic tx timer for ltl 25"},
        {0, 2, "Failed to create partner rx timer for ltl 25"},
        {0, 3, "Failed to create partner in sync timer for ltl 25"},
        {0, 4, "Failed to create partner hw wait timer for ltl 25"},
        {0, 5, "Failed to create hw prog timer for ltl 25"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        lacp_env::clear();
        g_fail_fsm = c.fsm;
        g_fail_timer = c.timer;
        EXPECT_EQ(kr_lacp_db_port_create(25), nullptr);
        EXPECT_EQ(lacp_env::logged(std::string("LACP_AGENT_INTERNAL_ERR kr_lacp_db_port_create: ") + c.message), 1u);
        EXPECT_EQ(kr_lacp_db_get_port(25), nullptr);
        EXPECT_EQ(live_blocks(), 0u) << "the entry was freed";
    }
    // Disarms a count that a failed case may have left unused, since the creation below must
    // succeed.
    g_fail_fsm = g_fail_timer = 0;
    kr_lacp_port_t *p = kr_lacp_db_port_create(25);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->config.channel_no, KR_LACP_NO_CHANNEL);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
    // The entry points into itself: fsm_info refers to the state machine beside it and each timer
    // checked here names its entry as owner. A byte copy would still refer to the original.
    EXPECT_EQ(p->fsm_info.fsm_ptr, &p->fsm);
    EXPECT_STREQ(p->fsm.name, "LACP FSM - LTL 25\n");
    EXPECT_EQ(p->hw_prog_timer.owner, p);
    EXPECT_EQ(kr_lacp_db_port_create(25), p) << "the existing entry";
    EXPECT_EQ(lacp_env::logged("LTL(25): Entry Not NULL during LACP Port Create"), 1u);
    for (uint32_t bad : {16u, 49u}) {
        EXPECT_EQ(kr_lacp_db_port_create(bad), nullptr);
        EXPECT_EQ(kr_lacp_db_port_delete(bad, 0), -1);
    }

    // The port's timers already exist, so the next timer creation is the channel's own.
    g_fail_timer = 1;
    EXPECT_EQ(kr_lacp_db_pc_create(9), nullptr);
    // A marker that is never dereferenced. It shows that looking up an absent but valid channel
    // returns 0 and writes null, rather than leaving the caller's pointer alone.
    kr_lacp_channel_t *none = reinterpret_cast<kr_lacp_channel_t *>(1);
    EXPECT_EQ(kr_lacp_db_get_pc(9, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(live_blocks(), 1u) << "only the port entry";
}

TEST_F(LacpDbEntries, TheLastMemberTakesItsChannelWithIt)
{
    kr_lacp_channel_t *c = kr_lacp_db_pc_create(40);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pc_sel_timer.type, 6u);
    EXPECT_EQ(c->pc_sel_timer.owner, c);
    EXPECT_EQ(kr_lacp_db_pc_create(40), c);
    EXPECT_EQ(lacp_env::logged("Channel(40): Entry Not NULL during Create"), 1u);
    // Two members linked at the head, as the port utilities link them.
    kr_lacp_port_t *a = lacp_env::port(17, 3, 40), *b = lacp_env::port(18, 3, 40);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // After the loop the list runs b, a: b is the head with no predecessor, and a is the tail with
    // chan_prev set to b. Deleting 17 thus unlinks the tail, and deleting 18 removes the head and
    // last member.
    for (kr_lacp_port_t *p : {a, b}) {
        p->chan_next = c->port_list;
        if (c->port_list != nullptr) c->port_list->chan_prev = p;
        c->port_list = p;
        p->channel_entry = c;
        c->num_ifs++;
    }
    // One running timer in the channel and one in a port put two in the queue. Both live inside
    // their entries, so a deletion that left one queued would leave the queue pointing at freed
    // memory.
    ASSERT_EQ(kr_lacp_timer_start(&c->pc_sel_timer), 0);
    ASSERT_EQ(kr_lacp_timer_start(&a->periodic_tx_timer), 0);
    ASSERT_EQ(kr_lacp_db_port_delete(17, 0), 0);
    EXPECT_EQ(lacp_env::logged("Destroyed LACP Port Entry for LTL 17"), 1u);
    kr_lacp_channel_t *found = nullptr;
    ASSERT_EQ(kr_lacp_db_get_pc(40, &found), 0);
    EXPECT_EQ(found, c) << "one member left";
    EXPECT_EQ(c->num_ifs, 1u);
    EXPECT_EQ(c->port_list, b);
    EXPECT_EQ(b->chan_prev, nullptr);
    EXPECT_EQ(lacp_env::queued_timers(), 1u) << "the deleted port's timer went with it";
    // From here on c and b are freed and may not be dereferenced; only the lookup tells what
    // became of them.
    ASSERT_EQ(kr_lacp_db_port_delete(18, 0), 0);
    ASSERT_EQ(kr_lacp_db_get_pc(40, &found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(lacp_env::logged("Destroyed LACP Channel Entry for Channel 40"), 1u);
    EXPECT_EQ(lacp_env::queued_timers(), 0u) << "and the channel's";
    EXPECT_EQ(kr_lacp_db_pc_delete(40), -1);
    EXPECT_EQ(lacp_env::logged("Channel(40): NULL during LACP Channel Delete"), 1u);
    EXPECT_EQ(kr_lacp_db_port_delete(18, 0), -1);
    EXPECT_EQ(lacp_env::logged("LACP Port Entry NULL for LTL 18 during Port Delete"), 1u);
    EXPECT_EQ(live_blocks(), 0u);
}

TEST_F(LacpDbEntries, LookupsAndTheOffloadCount)
{
    // Unlike an absent channel, a number out of range returns -1 and writes nothing, so a caller
    // must check the result before using the pointer.
    kr_lacp_channel_t *keep = reinterpret_cast<kr_lacp_channel_t *>(2);
    EXPECT_EQ(kr_lacp_db_get_pc(4096, &keep), -1);
    EXPECT_EQ(keep, reinterpret_cast<kr_lacp_channel_t *>(2)) << "left untouched";
    EXPECT_EQ(lacp_env::logged("Invalid Channel No (4096) for GET LACP PC"), 1u);
    EXPECT_EQ(kr_lacp_db_get_pc(3, nullptr), -1);
    EXPECT_EQ(kr_lacp_db_pc_create(4096), nullptr);
    EXPECT_EQ(kr_lacp_db_pc_delete(4096), -1);
    // The last two arguments are channel and mode. Channels 1 and 4095 with modes 1 and 2 count as
    // offloaded; channel 4096 and mode 3 each rule a port out, which gives 2 of 4.
    ASSERT_NE(lacp_env::port(17, 3, 1, 1), nullptr);
    ASSERT_NE(lacp_env::port(18, 3, 4095, 2), nullptr);
    ASSERT_NE(lacp_env::port(19, 3, 4096, 1), nullptr);   // no channel
    ASSERT_NE(lacp_env::port(20, 3, 5, 3), nullptr);      // no mode
    EXPECT_EQ(kr_lacp_get_num_offload(), 2u);
    // The exit deletes every entry; with the flag each clears its host configuration.
    lacp_env::clear();
    kr_lacp_db_exit(1);
    // Four, not two: the ports left out of the offload count are cleared as well. The count also
    // keeps the loop below from passing on an empty list.
    EXPECT_EQ(lacp_env::count("kr_lacp_agent_set_config"), 4u);
    for (const lacp_env::call_t &c : lacp_env::calls())
        if (c.fn == "kr_lacp_agent_set_config") {
            EXPECT_EQ(c.args[1], 1u) << "cleared, LTL " << c.args[0];
        }
    EXPECT_EQ(kr_lacp_get_num_offload(), 0u);
}

// The heartbeat indicator (operation 193) as the agent reads it: 1 is the
// supervisor link up, anything else headless, and one that cannot be read is
// what the caller says it stands for.
int g_hb_status = 0;
uint32_t g_hb_value = 0;
int heartbeat_call(uint32_t op, uint32_t, uint32_t, void *buf, uint32_t size, uint32_t *)
{
    if (op != KR_OP_GET_DPA_HEARTBEAT || size < 4) return KR_DPA_BAD_ARG;
    // The buffer is filled only on success, so the value in the unreadable case never reaches the
    // agent.
    if (g_hb_status == 0) kr_put_le32(static_cast<uint8_t *>(buf), g_hb_value);
    return g_hb_status;
}

TEST_F(LacpDbEntries, HeadlessByTheHeartbeatIndicator)
{
    // The two expectations differ only when the read fails, because only then does the caller's
    // fallback decide.
    struct Case {
        const char *name;
        int status;
        uint32_t value;
        bool headless_if_unreadable_is_headless, headless_if_unreadable_is_headfull;
    };
    const Case cases[] = {
        {"supervisor link up", 0, 1, false, false},
        {"supervisor link down", 0, 0, true, true},
        {"another value", 0, 2, true, true},
        {"cannot be read", 1, 1, true, false},
    };
    const kr_agent_dpa_call_fn_t saved = kr_agent_dpa_call;
    // The hook is a global pointer, so it has to be put back. The loop uses EXPECT because an
    // ASSERT would return before the restore.
    kr_agent_dpa_call = heartbeat_call;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_hb_status = c.status;
        g_hb_value = c.value;
        EXPECT_EQ(kr_lacp_utils_headless(kr_lacp_unreadable_hb::headless), c.headless_if_unreadable_is_headless);
        EXPECT_EQ(kr_lacp_utils_headless(kr_lacp_unreadable_hb::headfull), c.headless_if_unreadable_is_headfull);
    }
    kr_agent_dpa_call = saved;
}

}  // namespace
