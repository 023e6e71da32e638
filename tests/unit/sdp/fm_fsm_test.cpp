// The flow state machines against their own copy of the two transition
// tables, written out here again: every (state, event) pair of both machines
// gives the row's next state, timer period and mark for delete, and the
// pairs without a row of their own take the state's default row. Then the
// named sequences, the crank's refusals, the generic timeouts by layer, the
// lookup's allocation and the dumps. Each case runs on the heap "vns-sdp"
// and a flow timer wheel of its own on the driven clock, with flows and
// connections built field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "krheap.h"
#include "krplatform_vmk.h"
#include "krsdp.h"
#include "krsdpfm.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"

namespace {

// Google Test runs a registered environment before the first test and owns the object handed to
// it, so the driven clock is in place before a fixture builds its timer wheel.
class ClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(vmksim_ClockUseVirtual(1000 * 1000000ull)); }
};
::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

// ---- The tables, copied ----------------------------------------------------------------------------------

// A row: what a (state, event) gives. 'ticks' 0 arms nothing; 'deletes'
// marks the flow for delete and releases the machine.
struct Row {
    // In a deleting row 'next' is the state the lookup dump prints, not where the machine ends:
    // {1, 9, 0, 0, kDel} names CLOSED, yet a flow in OPEN that times out is released with its
    // state still OPEN.
    uint8_t state, event, next;
    uint32_t ticks;
    bool deletes;
};
constexpr bool kDel = true;
// The column of the default row. It is one past the last event a crank accepts, so loops over
// crankable events stop before it, while the dump and the lookup include it.
constexpr uint8_t kTcpDefault = 11, kGenDefault = 5;

// Periods are in wheel ticks, 8 to the second: 16 is 2 s, 32 is 4 s, 96 is 12 s and 960 is 120 s.
// The order of the rows within a state does not matter, because expected() scans them all before
// it falls back.
const Row kTcpRows[] = {
    {0, 1, 1, 960, false},   {0, 11, 0, 0, false},     {1, 2, 2, 32, false},     {1, 3, 3, 960, false},
    {1, 9, 0, 0, kDel},      {1, 8, 11, 32, false},    {1, 11, 1, 0, false},     {2, 4, 4, 960, false},
    {2, 3, 5, 960, false},   {2, 9, 11, 96, false},    {2, 8, 11, 32, false},    {2, 11, 2, 0, false},
    {3, 2, 5, 960, false},   {3, 9, 11, 96, false},    {3, 8, 11, 32, false},    {3, 11, 3, 0, false},
    {4, 3, 6, 960, false},   {4, 5, 7, 960, false},    {4, 9, 11, 96, false},    {4, 8, 11, 32, false},
    {4, 11, 4, 0, false},    {5, 4, 6, 960, false},    {5, 9, 11, 96, false},    {5, 8, 11, 32, false},
    {5, 11, 5, 0, false},    {6, 5, 7, 960, false},    {6, 6, 8, 960, false},    {6, 9, 11, 96, false},
    {6, 8, 11, 32, false},   {6, 11, 6, 0, false},     {7, 6, 10, 960, false},   {7, 7, 9, 960, false},
    {7, 8, 11, 32, false},   {7, 9, 11, 96, false},    {7, 11, 7, 0, false},     {8, 5, 10, 960, false},
    {8, 8, 11, 32, false},   {8, 9, 11, 96, false},    {8, 11, 8, 0, false},     {9, 6, 11, 16, false},
    {9, 8, 11, 32, false},   {9, 9, 11, 96, false},    {9, 11, 9, 0, false},     {10, 7, 11, 16, false},
    {10, 8, 11, 32, false},  {10, 9, 11, 96, false},   {10, 11, 10, 0, false},   {11, 9, 0, 0, kDel},
    {11, 11, 11, 0, false},  {12, 11, 12, 0, false},
};
// The count is repeated by hand in kTcp below, so a row added or dropped must change both numbers,
// or the scan would miss a row or run past the table.
static_assert(sizeof kTcpRows / sizeof kTcpRows[0] == 50);

// The generic periods of a layer-3 flow: 4 s, or 2 s on abort.
const Row kGenRows[] = {
    {0, 1, 1, 32, false}, {0, 5, 0, 0, false}, {1, 2, 2, 32, false}, {1, 3, 2, 16, false}, {1, 4, 2, 32, false},
    {1, 5, 1, 0, false},  {2, 4, 0, 0, kDel},  {2, 5, 2, 0, false},  {3, 5, 3, 0, false},
};
static_assert(sizeof kGenRows / sizeof kGenRows[0] == 9);

// Indexed by state number, so the position is the meaning: entry 6 is ESTABLISHED. The strings are
// compared with the traces and the dump letter for letter.
const char *const kTcpStates[] = {"CLOSED",   "OPEN",      "S_SEEN",     "OAS_SEEN", "S_AS_SEEN",
                                  "S_OAS_SEEN", "ESTABLISHED", "F_SEEN", "OAF_SEEN", "F_AF_SEEN",
                                  "F_OAF_SEEN", "TIMEWAIT",  "INVALID"};
// The padding is part of the expected text, because the traces print these names unchanged. The
// twelfth entry is the default event, which only the lookup dump shows.
const char *const kTcpEvents[] = {"invalid ---", "open ------", "syn -------", "oackforsyn ",
                                  "ackforsyn -", "fin -------", "oackforfin ", "ackforfin -",
                                  "rst -------", "timeout----", "close -----", "default ---"};
const char *const kGenStates[] = {"CLOSED", "OPEN", "CLOSING", "INVALID"};
const char *const kGenEvents[] = {"invalid ---", "open ------", "close -----", "abort -----", "timeout ---",
                                  "default ---"};

// All that differs between the two machines, so that one loop can test both. 'trace_word' is the
// debug word whose KR_LVL_DEBUG bit turns on that machine's traces.
struct Machine {
    const char *name;
    uint8_t type;
    const Row *rows;
    size_t count;
    uint8_t states, default_event;
    const char *const *state_names;
    const char *const *event_names;
    uint32_t *trace_word;
};
const Machine kTcp{"tcp", VNS_FSM_TCP, kTcpRows, 50, 13, kTcpDefault, kTcpStates, kTcpEvents,
                   &kr_debug_print_lanyxfsmtcp};
const Machine kGen{"generic", VNS_FSM_GEN, kGenRows, 9, 4, kGenDefault, kGenStates, kGenEvents,
                   &kr_debug_print_lanyxfsmgen};

// The row a pair takes: its own, else its state's default row.
const Row &expected(const Machine &m, uint8_t state, uint8_t event, bool *is_default)
{
    // The default row may stand before or after the wanted one, so it is only remembered until the
    // scan ends. For TCP state 1 and event 5 no row matches, and the result is {1, 11, 1, 0,
    // false}: stay in OPEN and arm nothing.
    const Row *fallback = nullptr;
    for (size_t i = 0; i < m.count; i++) {
        if (m.rows[i].state != state) continue;
        if (m.rows[i].event == event) {
            *is_default = event == m.default_event;
            return m.rows[i];
        }
        if (m.rows[i].event == m.default_event) fallback = &m.rows[i];
    }
    EXPECT_NE(fallback, nullptr) << "state " << (int)state << " has a default row";
    *is_default = true;
    return *fallback;
}

// ---- Fixture -------------------------------------------------------------------------------------------------

// One flow in a slot of its connection, with the slot's machine.
struct Flow {
    vns_flowentry_t fe{};
    vns_connentry_t ce{};
    // Points into 'ce', and the machine's owner is the address of 'fe', so a Flow must stay where
    // it was built and not be copied.
    vns_fsm_t *fsm = nullptr;
    // Builds a flow that passes the crank's consistency checks, so that a test can spoil one field
    // and know which check answered. Slot 1 is the forward flow's.
    Flow(uint8_t type, uint8_t layer, uint8_t protocol, uint8_t state, uint8_t slot = 1)
    {
        fe.in_use = 1;
        fe.layer = layer;
        fe.protocol = protocol;
        fe.slot = slot;
        // The first number sits above a low byte that holds the second: 7 and 2 make 0x0702, which
        // the byte dump shows as 02070000.
        fe.fid = vns_id_value(5, 1);
        fe.cid = vns_id_value(7, 2);
        ce.in_use = 1;
        ce.protocol = protocol;
        ce.cid = fe.cid;
        // The crank compares this slot's entry with the flow's own id, so a test that changes one
        // must change the other unless it wants the refusal.
        ce.fid[slot] = fe.fid;
        fsm = type == VNS_FSM_TCP ? &ce.fsm.tcp[slot].fsm : &ce.fsm.gen[slot];
        // Puts the machine straight into the wanted state without running the rows that lead
        // there, so no timer is armed yet. Out-of-range states such as 13 get in the same way.
        vns_fsm_init(fsm, &fe, state, type);
    }
    int crank(uint8_t event, const char *caller = "test")
    {
        // 'caller' only shows up in the log, in the "## caller ..." lines of a refused crank.
        return vns_fsm_crank_with_check(fsm, event, nullptr, &ce, &fe, caller);
    }
    bool armed() const { return (fe.timer.flags & AID_TIMER_ARMED) != 0; }
    // Ticks left, meaningful only while armed. Expiry is absolute, so the wheel's present tick is
    // taken off: expiry 1060 at tick 100 gives 960. The unsigned subtraction also holds when the
    // tick counter wraps.
    uint32_t ticks() const { return fe.timer.expiry - vns_flowtimer->tick; }
    bool marked() const { return (fe.flags & VNS_FLOW_DELETE) != 0; }
    // Takes the entry off the wheel before the flow's storage goes. The global wheel must
    // therefore be back in place when a Flow goes out of scope.
    ~Flow() { (void)aid_timer_del(vns_flowtimer, &fe.timer); }
};

// Hands the wheel zeroed memory from the C heap, so the wheel adds nothing to the object count of
// the "vns-sdp" heap that LookupAllocation checks.
void *wheel_alloc(void *, uint32_t size) { return calloc(1, size); }
void wheel_free(void *, void *p) { free(p); }

std::string flow_machine(const Machine &m) { return m.type == VNS_FSM_TCP ? "TCPFSM" : "GENFSM"; }

// Brings up the timer queue, the heap, the wheel and then the state machine module, and takes them
// down in reverse. The heap has to come before the module, whose start allocates its lookups there
// and fails without it.
class FmFsm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure inside a called function only leaves that function. The wrapper makes it
        // end SetUp as well.
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "fsm tests", .check_clean = true}));
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        kr_vns_sdp_heap = kr_heap_create("vns-sdp", KR_VNS_SDP_HEAP_INITIAL, KR_VNS_SDP_HEAP_MAX);
        ASSERT_NE(kr_vns_sdp_heap, nullptr);
        // A small wheel of the flow timer's spokes: the periods are what counts.
        vns_flowtimer = aid_timer_create(VNS_FLOW_TIMER_OWNER, "vns-flow-timer", 1024, VNS_FLOW_TIMER_SPOKES,
                                         nullptr, wheel_alloc, nullptr, wheel_free, nullptr);
        ASSERT_NE(vns_flowtimer, nullptr);
        // Tests switch tracing and dumps on and off through these global words, so the values are
        // kept here and put back even when a test stops at a failed assertion.
        saved_[0] = kr_debug_print_lanyxfsm;
        saved_[1] = kr_debug_print_lanyxfsmtcp;
        saved_[2] = kr_debug_print_lanyxfsmgen;
        ASSERT_EQ(vns_fsm_module_init(), 0);
        // Drops what the start-up logged, so that a test counts its own lines only.
        dp_test::log_clear();
    }
    void TearDown() override
    {
        // Runs while the heap still exists, because the lookups are freed to it. RefusedCranks has
        // already stopped the module by now, so a second stop must do no harm.
        vns_fsm_module_fini();
        kr_debug_print_lanyxfsm = saved_[0];
        kr_debug_print_lanyxfsmtcp = saved_[1];
        kr_debug_print_lanyxfsmgen = saved_[2];
        // A test that ended early may have left an injected allocation failure behind, which would
        // reach into the next test.
        vmksim_FailClear();
        aid_timer_destroy(vns_flowtimer);
        vns_flowtimer = nullptr;
        kr_heap_destroy(kr_vns_sdp_heap, 0);
        kr_vns_sdp_heap = nullptr;
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        dp_test::dp_stop();
    }
    uint32_t saved_[3] = {};
};

// ---- Cases -----------------------------------------------------------------------------------------------

TEST_F(FmFsm, EveryStateAndEventAgainstTheTables)
{
    for (const Machine *m : {&kTcp, &kGen}) {
        *m->trace_word |= KR_LVL_DEBUG;
        for (uint8_t s = 0; s < m->states; s++) {
            // Stops before the default event, which a crank refuses. That leaves 13 x 11 TCP pairs
            // and 4 x 5 generic ones, 163 cranks in all, each on a fresh flow.
            for (uint8_t e = 0; e < m->default_event; e++) {
                SCOPED_TRACE(std::string(m->name) + " " + m->state_names[s] + " + " + m->event_names[e]);
                bool is_default = false;
                const Row &r = expected(*m, s, e, &is_default);
                // A TCP flow for the TCP machine; a layer-3 flow for the generic one.
                Flow f(m->type, m->type == VNS_FSM_TCP ? VNS_FLOW_L4 : VNS_FLOW_L3,
                       m->type == VNS_FSM_TCP ? 6 : 1, s);
                // Cleared after the flow is built, so the counts below cover this one crank.
                dp_test::log_clear();
                EXPECT_EQ(f.crank(e), 0);
                EXPECT_EQ(f.fsm->last_event, e);
                EXPECT_EQ(f.marked(), r.deletes);
                // Releasing clears the valid flag and the owner and leaves the timer unarmed. The
                // state is not moved to the row's 'next'.
                if (r.deletes) {
                    EXPECT_EQ(f.fsm->state, s) << "a released machine keeps its state";
                    EXPECT_EQ(f.fsm->valid, 0);
                    EXPECT_EQ(f.fsm->owner, nullptr);
                    EXPECT_FALSE(f.armed());
                } else {
                    EXPECT_EQ(f.fsm->state, r.next);
                    EXPECT_EQ(f.fsm->valid, 1);
                    // The flow is new and was never armed, so an armed timer here can only be this
                    // row's doing.
                    EXPECT_EQ(f.armed(), r.ticks != 0);
                    if (r.ticks != 0) {
                        EXPECT_EQ(f.ticks(), r.ticks);
                        // The flow keeps the period itself beside the wheel's absolute expiry.
                        EXPECT_EQ(f.fe.timeout, r.ticks);
                        EXPECT_NE(f.fe.flags & VNS_FLOW_TIMER_ARMED, 0u);
                    }
                }
                // The TCP machine's default rows trace their error; the
                // generic machine's CLOSED and INVALID rows do nothing.
                const bool traces_error = is_default && (m->type == VNS_FSM_TCP ? s != 12 : s == 1 || s == 2);
                // Built the way the trace joins its parts: OPEN with a FIN gives "FSM ERROR: OPEN
                // -fin --------> OPEN", the name's own seven dashes running into the arrow.
                const std::string err = std::string("FSM ERROR: ") + m->state_names[s] + " -" +
                                        m->event_names[e] + "-> " + m->state_names[r.next];
                EXPECT_EQ(dp_test::log_count(err), traces_error ? 1 : 0) << err;
                // A transition line is expected only when the state really changes. OPEN with a
                // timeout lists CLOSED as its next state but deletes the flow, so it counts as no
                // move.
                const int moves = !r.deletes && r.next != s ? 1 : 0;
                EXPECT_EQ(dp_test::log_count(flow_machine(*m) + " |"), moves);
            }
        }
        *m->trace_word &= ~KR_LVL_DEBUG;
    }
}

TEST_F(FmFsm, NamedSequences)
{
    struct Step {
        // The state expected after the event. For a step that deletes the flow it is the state
        // before it, as a released machine does not move.
        uint8_t event, state;
    };
    struct Case {
        const char *name;
        uint8_t type, layer, protocol, start;
        std::vector<Step> steps;
        uint32_t ticks;   // armed after the last step, 0 none
        bool deleted;
    };
    // The FIN case walks 6 -> 7 -> 10 -> 11 and ends with 16 ticks, since only the last row's
    // period still counts. The layer-2 abort gets 32 ticks where the same event on a layer-3 flow
    // gets 16.
    const Case cases[] = {
        {"a new TCP flow opens", VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_CLOSED, {{1, VNS_TCP_OPEN}}, 960, false},
        {"an open TCP flow times out", VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_OPEN, {{9, VNS_TCP_OPEN}}, 0, true},
        {"a reset in ESTABLISHED", VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_ESTABLISHED, {{8, VNS_TCP_TIMEWAIT}}, 32,
         false},
        {"a reset in ESTABLISHED, then the timeout", VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_ESTABLISHED,
         {{8, VNS_TCP_TIMEWAIT}, {9, VNS_TCP_TIMEWAIT}}, 0, true},
        {"FIN, the other side's ACK, this side's ACK", VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_ESTABLISHED,
         {{5, VNS_TCP_F_SEEN}, {6, VNS_TCP_F_OAF_SEEN}, {7, VNS_TCP_TIMEWAIT}}, 16, false},
        {"the handshake", VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_CLOSED,
         {{1, VNS_TCP_OPEN}, {2, VNS_TCP_S_SEEN}, {4, VNS_TCP_S_AS_SEEN}, {3, VNS_TCP_ESTABLISHED}}, 960, false},
        {"close and abort reach the default row", VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_ESTABLISHED,
         {{10, VNS_TCP_ESTABLISHED}, {0, VNS_TCP_ESTABLISHED}}, 0, false},
        {"a layer-3 flow aborted while OPEN", VNS_FSM_GEN, VNS_FLOW_L3, 1, VNS_GEN_CLOSED,
         {{1, VNS_GEN_OPEN}, {3, VNS_GEN_CLOSING}}, 16, false},
        {"a layer-3 flow closed while OPEN", VNS_FSM_GEN, VNS_FLOW_L3, 1, VNS_GEN_CLOSED,
         {{1, VNS_GEN_OPEN}, {2, VNS_GEN_CLOSING}}, 32, false},
        {"a UDP flow idles out", VNS_FSM_GEN, VNS_FLOW_L4, 17, VNS_GEN_OPEN,
         {{4, VNS_GEN_CLOSING}, {4, VNS_GEN_CLOSING}}, 0, true},
        {"a layer-2 flow aborted gets the long period", VNS_FSM_GEN, VNS_FLOW_L2, 0, VNS_GEN_OPEN,
         {{3, VNS_GEN_CLOSING}}, 32, false},
    };
    kr_debug_print_lanyxfsmtcp |= KR_LVL_DEBUG;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One flow goes through all the steps of a case, so a step starts from the state and the
        // timer the step before it left.
        Flow f(c.type, c.layer, c.protocol, c.start);
        dp_test::log_clear();
        for (const Step &s : c.steps) {
            EXPECT_EQ(f.crank(s.event), 0) << "event " << (int)s.event;
            EXPECT_EQ(f.fsm->state, s.state) << "event " << (int)s.event;
        }
        EXPECT_EQ(f.marked(), c.deleted);
        EXPECT_EQ(f.fsm->valid, c.deleted ? 0 : 1);
        // Checked only after the last step. In the reset case that ends in a timeout, the reset
        // arms 32 ticks and the delete must cancel them again.
        EXPECT_EQ(f.armed(), c.ticks != 0);
        if (c.ticks != 0) {
            EXPECT_EQ(f.ticks(), c.ticks);
        }
    }
    // The opening step's trace names the flow, its connection and the row.
    Flow f(VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_CLOSED);
    dp_test::log_clear();
    ASSERT_EQ(f.crank(1), 0);
    EXPECT_EQ(dp_test::log_count("[0000000005.01] <0000000007.00> TCPFSM |CLOSED      | --open ------ -> |OPEN        | "),
              1);
    // The SYN in ESTABLISHED: its default row traces the error and keeps the state.
    Flow g(VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_ESTABLISHED);
    dp_test::log_clear();
    EXPECT_EQ(g.crank(VNS_TCPEV_SYN), 0);
    EXPECT_EQ(g.fsm->state, VNS_TCP_ESTABLISHED);
    EXPECT_EQ(dp_test::log_count("FSM ERROR: ESTABLISHED -syn --------> ESTABLISHED"), 1);
    // Off by default: nothing traced.
    kr_debug_print_lanyxfsmtcp &= ~KR_LVL_DEBUG;
    dp_test::log_clear();
    EXPECT_EQ(g.crank(VNS_TCPEV_SYN), 0);
    EXPECT_EQ(dp_test::log_count("FSM ERROR"), 0);
}

TEST_F(FmFsm, RefusedCranks)
{
    // Out of range: -1 and nothing changed, the flow left alone.
    struct Range {
        const char *name;
        uint8_t type, layer, protocol, state, event;
    };
    // Events 11 and 5 have a column in the lookup, but it is a fallback and not an event to crank,
    // so they are refused just like 200. States 13 and 4 are one past INVALID.
    const Range ranges[] = {
        {"the TCP default event", VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_ESTABLISHED, 11},
        {"the generic default event", VNS_FSM_GEN, VNS_FLOW_L3, 1, VNS_GEN_OPEN, 5},
        {"an event past the TCP events", VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_OPEN, 200},
        {"a state past INVALID", VNS_FSM_TCP, VNS_FLOW_L4, 6, 13, 1},
        {"a generic state past INVALID", VNS_FSM_GEN, VNS_FLOW_L4, 17, 4, 1},
    };
    for (const Range &c : ranges) {
        SCOPED_TRACE(c.name);
        Flow f(c.type, c.layer, c.protocol, c.state);
        dp_test::log_clear();
        EXPECT_EQ(f.crank(c.event), -1);
        EXPECT_EQ(f.fsm->state, c.state);
        EXPECT_EQ(f.fsm->valid, 1);
        EXPECT_FALSE(f.marked());
        EXPECT_FALSE(f.armed());
        // The refusal logs the event first and the state second: the first case gives "11  6 ".
        EXPECT_EQ(dp_test::log_count("vns_fsm_crank_with_check: " + std::to_string(c.event) + "  " +
                                     std::to_string(c.state) + " "),
                  1);
    }

    // An inconsistent machine, connection or flow: the flow is marked for
    // delete and counted, the flow dump written, -1.
    struct Mismatch {
        const char *name;
        const char *message;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // needs no heavier type.
        void (*spoil)(Flow &);
    };
    // One entry for each check the crank makes before it looks at the event. 0x7F fits in the low
    // byte of an id, so its index is 0, which no connection has.
    const Mismatch mismatches[] = {
        {"no connection index", "## caller invalid cid", [](Flow &f) { f.fe.cid = 0x7F; }},
        {"another flow in the slot", "## caller invalid fid", [](Flow &f) { f.ce.fid[1] = vns_id_value(9, 1); }},
        {"a slot beyond the two", "## caller invalid fid", [](Flow &f) { f.fe.slot = 2; }},
        {"another owner", "## caller invalid appctx", [](Flow &f) { f.fsm->owner = nullptr; }},
        {"a TCP flow on a generic machine", "## caller invalid fsm type tcp", [](Flow &f) { f.fsm->type = VNS_FSM_GEN; }},
        {"a UDP flow on a TCP machine", "## caller invalid fsm type udp",
         [](Flow &f) { f.fe.protocol = 17; f.fsm->type = VNS_FSM_TCP; }},
    };
    for (const Mismatch &c : mismatches) {
        SCOPED_TRACE(c.name);
        // Untouched, this flow would go to S_SEEN on the SYN and arm 32 ticks. Still being OPEN
        // and unarmed afterwards shows that the refusal came before the row's action.
        Flow f(VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_OPEN);
        c.spoil(f);
        dp_test::log_clear();
        EXPECT_EQ(f.crank(VNS_TCPEV_SYN, "caller"), -1);
        EXPECT_EQ(dp_test::log_count(c.message), 1);
        EXPECT_TRUE(f.marked());
        EXPECT_NE(f.fe.flags & VNS_FLOW_COUNT_32, 0u);
        EXPECT_EQ(f.fsm->state, VNS_TCP_OPEN);
        EXPECT_FALSE(f.armed());
        EXPECT_EQ(dp_test::log_count("======flow======"), 1);
        EXPECT_EQ(dp_test::log_count("======conn======"), 1);
    }

    // A machine that is not valid (released, or of no type): -1, the flow left alone.
    for (int released = 0; released < 2; released++) {
        // Unlike the mismatches above, a machine that is not valid says nothing against the flow,
        // so the flow is neither marked nor counted. Type 2 is one past the two known types.
        SCOPED_TRACE(released ? "released" : "type 2");
        Flow f(VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_OPEN);
        if (released) f.fsm->valid = 0;
        else f.fsm->type = 2;
        dp_test::log_clear();
        EXPECT_EQ(f.crank(VNS_TCPEV_SYN, "caller"), -1);
        EXPECT_EQ(dp_test::log_count("## caller invalid fsm"), 1);
        EXPECT_FALSE(f.marked());
        EXPECT_EQ(f.fe.flags & VNS_FLOW_COUNT_32, 0u);
    }

    // Without the dump switch, no dump.
    kr_debug_print_lanyxfsm &= ~KR_LVL_ERROR;
    Flow f(VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_OPEN);
    f.fe.cid = 0;
    dp_test::log_clear();
    EXPECT_EQ(f.crank(VNS_TCPEV_SYN), -1);
    EXPECT_EQ(dp_test::log_lines().size(), 0u);
    EXPECT_TRUE(f.marked());

    // No lookup (after the stop): -1.
    vns_fsm_module_fini();
    // Stopping the module must clear both pointers, because the crank tells a stopped module by
    // the missing lookup. The flow below is otherwise in order, so nothing else could refuse it.
    EXPECT_EQ(vns_fsm_info[0].lookup, nullptr);
    EXPECT_EQ(vns_fsm_info[1].lookup, nullptr);
    Flow g(VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_CLOSED);
    EXPECT_EQ(g.crank(VNS_TCPEV_OPEN), -1);
    EXPECT_EQ(g.fsm->state, VNS_TCP_CLOSED);
}

TEST_F(FmFsm, RefusedTimerStillMoves)
{
    // The wheel refusing the entry: the action's -1, the transition made.
    Flow f(VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_OPEN);
    // An id of its own makes this flow's log lines easy to match. The connection's slot has to
    // follow, or the crank would stop at the id check and never reach the timer.
    f.fe.fid = vns_id_value(300, 63);
    f.ce.fid[1] = f.fe.fid;
    aid_timer_t *wheel = vns_flowtimer;
    // Without a wheel the timer cannot be added, which stands in for a refusal. The pointer is put
    // back right after the crank, since the later steps and the Flow's destructor use it.
    vns_flowtimer = nullptr;
    dp_test::log_clear();
    EXPECT_EQ(f.crank(VNS_TCPEV_SYN), -1);
    vns_flowtimer = wheel;
    // A return of -1 therefore does not prove that nothing happened: here the state has moved on
    // although no timer runs.
    EXPECT_EQ(f.fsm->state, VNS_TCP_S_SEEN);
    EXPECT_FALSE(f.armed());
    EXPECT_EQ(f.fe.flags & VNS_FLOW_TIMER_ARMED, 0u);
    EXPECT_EQ(dp_test::log_count("[0000000300.63] Timer Add failed - err 8"), 1);
    // Re-arming an armed flow moves its one entry.
    ASSERT_EQ(f.crank(VNS_TCPEV_ACKFORSYN), 0);
    // Set to something other than zero so that the start below can be seen to clear it.
    f.fe.activity = 3;
    ASSERT_EQ(vns_flowtimer_start(&f.fe, 5), 0);
    EXPECT_EQ(f.ticks(), 5u);
    EXPECT_EQ(f.fe.timeout, 5);
    EXPECT_EQ(f.fe.activity, 0);
    // The low three bits of the expiry choose the spoke. Going from tick + 960 to tick + 5 changes
    // those bits, so the re-armed entry has to move to another spoke and not just change its time.
    EXPECT_EQ(aid_heap_occupancy(&vns_flowtimer->spokes[f.fe.timer.expiry & 7].heap), 1);
    EXPECT_EQ(vns_flowtimer_start(nullptr, 5), -1);
    EXPECT_EQ(dp_test::log_count("Timer-start: Bad flow-entry"), 1);
    // The mark stops the timer; a flow no longer in use keeps its entry.
    const uint32_t saved = kr_debug_print_lanyxfm;
    kr_debug_print_lanyxfm |= KR_LVL_DEBUG;
    EXPECT_EQ(vns_gen_destroy_flow(&f.fe, f.fe.cid), 0);
    EXPECT_EQ(dp_test::log_count("[0000000300.63] <0000000007.02> mark-flow-for-delete"), 1);
    EXPECT_FALSE(f.armed());
    EXPECT_TRUE(f.marked());
    // A flow marked for delete can still be armed, which gives the stop below an entry it could
    // remove.
    ASSERT_EQ(vns_flowtimer_start(&f.fe, 5), 0);
    f.fe.in_use = 0;
    vns_flowtimer_stop(&f.fe);
    EXPECT_TRUE(f.armed());
    // This one is given only the flow and traces the connection as zero, although fe.cid still
    // holds 7.02.
    EXPECT_EQ(vns_any_tout_destroy(&f.fe), 0);
    EXPECT_EQ(dp_test::log_count("[0000000300.63] <0000000000.00> mark-flow-for-delete"), 1);
    kr_debug_print_lanyxfm = saved;
}

TEST_F(FmFsm, FlowDumpBytes)
{
    Flow f(VNS_FSM_TCP, VNS_FLOW_L4, 6, VNS_TCP_OPEN);
    // Four different bytes, so the dump shows their order: it prints memory order, and 0x04030201
    // comes out as 01020304.
    f.fe.fid = 0x04030201;
    f.ce.fid[1] = 0x0A0B0C0D;   // the fid check fails
    dp_test::log_clear();
    EXPECT_EQ(f.crank(VNS_TCPEV_SYN), -1);
    const std::vector<std::string> lines = dp_test::log_lines();
    size_t at = 0;
    while (at < lines.size() && lines[at] != "======flow======") at++;
    // The last line read is at + 18, so at least 19 lines must follow from the header on. If the
    // header is missing, 'at' equals the size and the test ends here instead of reading past the
    // lines.
    ASSERT_LT(at + 19, lines.size() + 1);
    // in use, protocol, slot, layer; flags (0x80 and the mark were set after the dump); fid; cid.
    EXPECT_EQ(lines[at + 1], "01060104 00000000 01020304 02070000");
    EXPECT_EQ(lines[at + 9], "======conn======");
    // In use and protocol, the connection id, an empty slot 0, then slot 1 with the wrong id that
    // set off the dump.
    EXPECT_EQ(lines[at + 10], "01060000 02070000 00000000 0d0c0b0a");
    // Eight full lines of 16 bytes and this half line make a connection of 136 bytes. Two groups
    // of eight digits and a space are 17 characters.
    EXPECT_EQ(lines[at + 18].size(), 17u) << "the conn's last eight bytes";
}

TEST_F(FmFsm, GenericStateTimeouts)
{
    struct Case {
        const char *name;
        bool has_flow;
        uint8_t layer, state, abort;
        uint32_t ms;
    };
    // Abort shortens the period only in CLOSING, and only for layers 3 and 4. Those layers get 0
    // in CLOSED and INVALID, while layer 2 or a missing flow gets 4000 ms even in CLOSED. At 8
    // ticks a second, 4000 ms are the tables' 32 ticks.
    const Case cases[] = {
        {"layer 3 OPEN", true, 3, VNS_GEN_OPEN, 0, 4000},     {"layer 4 CLOSING", true, 4, VNS_GEN_CLOSING, 0, 4000},
        {"layer 3 CLOSING abort", true, 3, VNS_GEN_CLOSING, 1, 2000},
        {"layer 4 CLOSING abort", true, 4, VNS_GEN_CLOSING, 1, 2000},
        {"layer 4 OPEN abort", true, 4, VNS_GEN_OPEN, 1, 4000}, {"layer 3 CLOSED", true, 3, VNS_GEN_CLOSED, 0, 0},
        {"layer 4 INVALID", true, 4, VNS_GEN_INVALID, 0, 0},  {"layer 2 CLOSING abort", true, 2, VNS_GEN_CLOSING, 1, 4000},
        {"layer 2 CLOSED", true, 2, VNS_GEN_CLOSED, 0, 4000}, {"no flow OPEN", false, 0, VNS_GEN_OPEN, 0, 4000},
        {"no flow CLOSING abort", false, 0, VNS_GEN_CLOSING, 1, 4000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vns_flowentry_t fe{};
        fe.layer = c.layer;
        EXPECT_EQ(vns_gen_get_state_timeout(c.has_flow ? &fe : nullptr, c.state, c.abort), c.ms);
    }
    kr_debug_print_lanyxfsmgen |= KR_LVL_DEBUG;
    dp_test::log_clear();
    (void)vns_gen_get_state_timeout(nullptr, VNS_GEN_OPEN, 0);
    EXPECT_EQ(dp_test::log_count("vns_gen_get_state_timeout: ERROR: fe NULL"), 1);
}

TEST_F(FmFsm, LookupAllocation)
{
    // The two lookups' shape: a row of slot pointers per state, right behind the state pointers.
    for (const Machine *m : {&kTcp, &kGen}) {
        SCOPED_TRACE(m->name);
        const vns_fsm_info_t &info = vns_fsm_info[m->type];
        EXPECT_EQ(info.num_states, m->states);
        EXPECT_EQ(info.num_events, m->default_event + 1);
        EXPECT_EQ(info.invalid_state, m->states - 1);
        EXPECT_EQ(info.default_event, m->default_event);
        ASSERT_NE(info.lookup, nullptr);
        // State pointers and rows share one allocation: for TCP, state 2's row starts at pointer
        // 13 + 2 x 12 = 37, and the whole block is 13 + 13 x 12 = 169 pointers.
        for (uint32_t s = 0; s < info.num_states; s++)
            EXPECT_EQ((void *)info.lookup[s], (void *)((void **)info.lookup + info.num_states + s * info.num_events));
    }
    vns_fsm_module_fini();
    // The count with no lookup allocated, which a failed start has to return to.
    const uint64_t objects = kr_vns_sdp_heap->objects;
    // The heap refusing the first and then the second lookup: -1, and nothing kept.
    for (uint32_t skip = 0; skip < 2; skip++) {
        SCOPED_TRACE("refused after " + std::to_string(skip));
        // With skip 1 the first lookup is allocated and the second refused, so the start must give
        // the first one back to keep the object count level.
        vmksim_FailAfter("vmk_HeapAlloc", skip, VMK_NO_MEMORY);
        EXPECT_EQ(vns_fsm_module_init(), -1);
        vmksim_FailClear();
        EXPECT_EQ(vns_fsm_info[0].lookup, nullptr);
        EXPECT_EQ(vns_fsm_info[1].lookup, nullptr);
        EXPECT_EQ(kr_vns_sdp_heap->objects, objects);
    }
    kr_heap_t *heap = kr_vns_sdp_heap;
    kr_vns_sdp_heap = nullptr;
    EXPECT_EQ(vns_fsm_module_init(), -1);
    // Put back before anything else, since TearDown destroys the heap through this global.
    kr_vns_sdp_heap = heap;
    ASSERT_EQ(vns_fsm_module_init(), 0);
}

TEST_F(FmFsm, LookupDump)
{
    // The text expected from the copied table.
    std::string want;
    char line[128];
    for (uint8_t s = 0; s < 13; s++) {
        snprintf(line, sizeof line, "# %s:\n", kTcpStates[s]);
        want += line;
        // Runs through 11, unlike the crank loops, because the dump also prints the default event.
        // Pairs without a row of their own show the state their default row leads to.
        for (uint8_t e = 0; e < 12; e++) {
            bool is_default = false;
            const Row &r = expected(kTcp, s, e, &is_default);
            snprintf(line, sizeof line, "  %-16s : %-12s\n", kTcpEvents[e], kTcpStates[r.next]);
            want += line;
        }
    }
    // Room for 169 lines, 13 headings and 156 pairs, at up to 120 characters each. The 'X' filling
    // shows how far the dump wrote.
    std::vector<char> buf(13 * 13 * 120 + 1, 'X');
    vns_fsm_dump(0, buf.data());
    EXPECT_EQ(std::string(buf.data()), want);
    // The terminating zero sits at want.size(), so the byte after it is the first that must be
    // untouched.
    EXPECT_EQ(buf[want.size() + 1], 'X') << "nothing past the text";

    std::vector<char> untouched(64, 'X');
    // The generic machine has no dump: the buffer must come back unchanged, without even a
    // terminator. The call after it passes if it returns.
    vns_fsm_dump(1, untouched.data());
    EXPECT_EQ(std::string(untouched.begin(), untouched.end()), std::string(64, 'X'));
    vns_fsm_dump(0, nullptr);
}

}  // namespace
