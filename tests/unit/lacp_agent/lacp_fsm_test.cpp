// The LACP state machine on the library: every (state, event) pair raised on
// a port in that state, as an ordinary event and as a transaction queued
// behind another, against the machine's 136 rows copied here as data; the
// actions seen through the calls they make of the protocol's stand-ins;
// the edge cases of the suspended state, of a port without entry, and the
// transaction-complete callback.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kr_lacp_db.h"
#include "kr_lacp_fsm_ac.h"
#include "krdebug.h"
#include "krlacpagent.h"
#include "lacp_env.h"

namespace {

struct Row {
    // A next of 1 means the port stays where it is: {4, 18, 1} leaves state 4 in state 4, while
    // {4, 20, 7} moves it to 7. The tests translate it with next == 1 ? s : next.
    uint16_t state, event, next;
    // The key into kCalls, kPassFailure and kPurge. flag is compared with the flags of the
    // transition in the machine's table.
    const char *action;
    uint32_t flag;
};

// clang-format off
const Row kRows[] = {
    {3, 15, 4, "init_and_enable_port", 0},
    {3, 16, 1, "no_op", 0},
    {3, 29, 1, "no_op", 0},
    {4, 16, 3, "disable_and_cleanup_port", 0},
    {4, 17, 5, "process_partner_timed_out", 0},
    {4, 18, 1, "attempt_pdu_tx", 0},
    {4, 20, 7, "suspend_port", 0},
    {4, 21, 6, "process_first_pdu", 0},
    {4, 22, 6, "process_first_pdu", 0},
    {4, 23, 6, "process_first_pdu", 0},
    {4, 24, 6, "process_first_pdu", 0},
    {4, 25, 6, "process_first_pdu", 0},
    {5, 16, 3, "disable_and_cleanup_port", 0},
    {5, 17, 1, "process_partner_timed_out", 0},
    {5, 18, 1, "attempt_pdu_tx", 1},
    {5, 19, 3, "reinit_port_clear_pa_info", 0},
    {5, 20, 1, "rec_pdu_upd_ntt", 0},
    {5, 21, 3, "reinit_port_clear_pa_info", 0},
    {5, 22, 3, "reinit_port_clear_pa_info", 0},
    {5, 23, 3, "reinit_port_clear_pa_info", 0},
    {5, 24, 3, "reinit_port_clear_pa_info", 0},
    {5, 25, 3, "reinit_port_clear_pa_info", 0},
    {5, 29, 3, "reinit_port_and_cleanup", 0},
    {6, 16, 3, "disable_and_cleanup_port", 0},
    {6, 17, 5, "process_partner_timed_out", 0},
    {6, 18, 1, "attempt_pdu_tx", 0},
    {6, 19, 4, "reset_to_detached_state", 0},
    {6, 20, 7, "suspend_port", 0},
    {6, 21, 1, "rec_pdu_upd_ntt", 0},
    {6, 22, 1, "rec_pdu_upd_ntt", 0},
    {6, 23, 1, "rec_pdu_upd_ntt", 0},
    {6, 24, 1, "rec_pdu_upd_ntt", 0},
    {6, 25, 1, "rec_pdu_upd_ntt", 0},
    {6, 26, 7, "suspend_port", 0},
    {6, 27, 9, "select_port_for_aggregation", 0},
    {6, 28, 8, "hot_standby_port_for_aggregation", 0},
    {7, 16, 3, "disable_and_cleanup_port", 0},
    {7, 17, 1, "no_op", 0},
    {7, 18, 1, "attempt_pdu_tx", 0},
    {7, 19, 3, "reinit_port_and_cleanup", 0},
    {7, 20, 3, "reinit_port_and_cleanup", 0},
    {7, 21, 1, "proc_pdu_from_suspended", 1},
    {7, 22, 1, "proc_pdu_from_suspended", 0},
    {7, 23, 1, "proc_pdu_from_suspended", 0},
    {7, 24, 1, "proc_pdu_from_suspended", 0},
    {7, 25, 1, "proc_pdu_from_suspended", 0},
    {7, 27, 3, "reinit_port_and_cleanup", 0},
    {7, 28, 3, "reinit_port_and_cleanup", 0},
    {7, 29, 3, "reinit_port_and_cleanup", 0},
    {7, 33, 3, "reinit_port_and_cleanup", 0},
    {8, 16, 3, "disable_and_cleanup_port", 0},
    {8, 17, 3, "reinit_port_and_cleanup", 0},
    {8, 18, 1, "attempt_pdu_tx", 0},
    {8, 19, 3, "reinit_port_and_cleanup", 0},
    {8, 20, 3, "reinit_port_and_cleanup", 0},
    {8, 21, 1, "rec_pdu_upd_ntt", 1},
    {8, 22, 3, "reinit_port_and_cleanup", 0},
    {8, 23, 3, "reinit_port_and_cleanup", 0},
    {8, 24, 3, "reinit_port_and_cleanup", 0},
    {8, 25, 3, "reinit_port_and_cleanup", 0},
    {8, 27, 3, "reinit_port_and_cleanup", 0},
    {8, 29, 3, "reinit_port_and_cleanup", 0},
    {9, 16, 3, "disable_and_cleanup_port", 0},
    {9, 17, 5, "process_partner_timed_out", 0},
    {9, 18, 1, "attempt_pdu_tx", 0},
    {9, 19, 4, "reset_to_detached_state", 0},
    {9, 20, 7, "suspend_port", 0},
    {9, 21, 1, "rec_pdu_upd_ntt", 0},
    {9, 22, 11, "init_port_channel_member", 0},
    {9, 23, 11, "init_port_channel_member", 0},
    {9, 24, 11, "init_port_channel_member", 0},
    {9, 25, 11, "init_port_channel_member", 0},
    {9, 26, 7, "suspend_port", 0},
    {9, 27, 1, "no_op", 0},
    {9, 28, 8, "hot_standby_port_for_aggregation", 0},
    {9, 30, 7, "suspend_port", 0},
    {10, 16, 3, "disable_and_cleanup_port", 0},
    {10, 17, 3, "reinit_port_and_cleanup", 0},
    {10, 18, 1, "attempt_pdu_tx", 0},
    {10, 19, 3, "reinit_port_and_cleanup", 0},
    {10, 20, 3, "reinit_port_and_cleanup", 0},
    {10, 21, 3, "reinit_port_and_cleanup", 0},
    {10, 22, 3, "reinit_port_and_cleanup", 0},
    {10, 23, 1, "rec_pdu_upd_ntt", 0},
    {10, 24, 3, "reinit_port_and_cleanup", 0},
    {10, 25, 1, "rec_pdu_upd_ntt", 0},
    {10, 26, 3, "reinit_port_and_cleanup", 0},
    {10, 27, 1, "no_op", 0},
    {10, 28, 3, "reinit_port_and_cleanup", 0},
    {10, 29, 3, "reinit_port_and_cleanup", 0},
    {10, 34, 12, "rx_programming_done", 0},
    {10, 38, 3, "reinit_port_and_cleanup", 0},
    {11, 16, 3, "disable_and_cleanup_port", 0},
    {11, 17, 3, "reinit_port_and_cleanup", 0},
    {11, 18, 1, "attempt_pdu_tx", 0},
    {11, 19, 3, "reinit_port_and_cleanup", 0},
    {11, 20, 3, "reinit_port_and_cleanup", 0},
    {11, 21, 3, "reinit_port_and_cleanup", 0},
    {11, 22, 1, "rec_pdu_upd_ntt", 0},
    {11, 23, 10, "close_bringup_txn", 0},
    {11, 24, 1, "rec_pdu_upd_ntt", 0},
    {11, 25, 10, "close_bringup_txn", 0},
    {11, 26, 3, "reinit_port_and_cleanup", 0},
    {11, 27, 1, "no_op", 0},
    {11, 28, 3, "reinit_port_and_cleanup", 0},
    {11, 32, 3, "reinit_port_and_cleanup", 0},
    {12, 16, 3, "disable_and_cleanup_port", 0},
    {12, 17, 3, "reinit_port_and_cleanup", 0},
    {12, 18, 1, "attempt_pdu_tx", 0},
    {12, 19, 3, "reinit_port_and_cleanup", 0},
    {12, 20, 3, "reinit_port_and_cleanup", 0},
    {12, 21, 3, "reinit_port_and_cleanup", 0},
    {12, 22, 3, "reinit_port_and_cleanup", 0},
    {12, 23, 1, "rec_pdu_upd_ntt", 0},
    {12, 24, 3, "reinit_port_and_cleanup", 0},
    {12, 25, 1, "rec_pdu_upd_ntt", 0},
    {12, 26, 3, "reinit_port_and_cleanup", 0},
    {12, 27, 1, "no_op", 0},
    {12, 28, 3, "reinit_port_and_cleanup", 0},
    {12, 29, 3, "reinit_port_and_cleanup", 0},
    {12, 35, 13, "operate_as_port_channel_member", 0},
    {12, 38, 3, "reinit_port_and_cleanup", 0},
    {13, 16, 3, "disable_and_cleanup_port", 0},
    {13, 17, 3, "reinit_port_and_cleanup", 0},
    {13, 18, 1, "attempt_pdu_tx", 1},
    {13, 19, 3, "reinit_port_and_cleanup", 0},
    {13, 20, 3, "reinit_port_and_cleanup", 0},
    {13, 21, 3, "reinit_port_and_cleanup", 0},
    {13, 22, 3, "reinit_port_and_cleanup", 0},
    {13, 23, 1, "rec_pdu_upd_ntt", 0},
    {13, 24, 3, "reinit_port_and_cleanup", 0},
    {13, 25, 1, "rec_pdu_upd_ntt", 1},
    {13, 26, 3, "reinit_port_and_cleanup", 0},
    {13, 27, 1, "no_op", 0},
    {13, 28, 3, "reinit_port_and_cleanup", 0},
    {13, 29, 3, "reinit_port_and_cleanup", 0},
};
// clang-format on

const std::string P = "kr_lacp_proto_";
// What each action asks of the protocol and the port utilities, in order.
const std::map<std::string, std::vector<std::string>> kCalls = {
    {"no_op", {}},
    {"init_and_enable_port", {P + "set_sel", "kr_lacp_utils_init_port"}},
    {"disable_and_cleanup_port", {P + "proc_pdu", P + "bring_port_down"}},
    {"process_partner_timed_out", {P + "record_expiry"}},
    {"attempt_pdu_tx", {P + "transmit_pdu"}},
    {"suspend_port", {P + "set_suspend_params"}},
    {"process_first_pdu", {P + "proc_pdu", P + "init_pc_selection", P + "transmit_pdu"}},
    {"rec_pdu_upd_ntt", {P + "proc_pdu"}},
    {"reset_to_detached_state", {P + "proc_pdu", P + "set_detached_params"}},
    {"select_port_for_aggregation", {P + "set_attached_params"}},
    {"hot_standby_port_for_aggregation", {P + "set_standby_params"}},
    {"init_port_channel_member", {P + "proc_pdu", P + "set_collecting_params"}},
    {"close_bringup_txn", {P + "proc_pdu", P + "set_coll_and_dist_params", "kr_lacp_utils_simulate_hw_prog"}},
    {"rx_programming_done", {"kr_lacp_utils_simulate_hw_prog"}},
    {"operate_as_port_channel_member", {}},
    {"reinit_port_clear_pa_info", {P + "proc_pdu", P + "bring_port_down", "kr_lacp_utils_reinit_port"}},
    {"reinit_port_and_cleanup", {P + "proc_pdu", P + "bring_port_down", "kr_lacp_utils_reinit_port"}},
    {"proc_pdu_from_suspended", {P + "proc_pdu"}},
};
// The calls of an action when what it calls succeeds or fails: a failed
// selection start ends the first PDU's action before its transmission.
std::vector<std::string> calls_of(const std::string &action, bool failing)
{
    // The failing answers cover proc_pdu as well, yet the list still goes on to init_pc_selection:
    // a failed PDU step does not stop this action, a failed selection start does. The other
    // actions make the same calls whether these succeed or fail.
    if (failing && action == "process_first_pdu") return {P + "proc_pdu", P + "init_pc_selection"};
    // at() throws for a name that is not in the map, so a mistyped action in kRows cannot pass as
    // one that makes no calls.
    return kCalls.at(action);
}
// Actions that hand on a failure of what they call.
const std::set<std::string> kPassFailure = {"init_and_enable_port", "attempt_pdu_tx", "process_first_pdu"};
// Actions that end every open transaction.
const std::set<std::string> kPurge = {"reinit_port_clear_pa_info", "reinit_port_and_cleanup"};

// Whether the action closes the open transaction, by the state before it.
bool closes(const std::string &a, uint16_t s, uint16_t txn_event)
{
    // The same action closes or not depending on where the port was. Event 16 in state 4 ends the
    // transaction, whereas in state 5 or 13 it runs the same action and the transaction stays
    // open.
    if (a == "disable_and_cleanup_port") return s == 4 || s == 6 || s == 9 || s == 11;
    if (a == "process_partner_timed_out") return s == 4 || s == 6 || s == 9;
    if (a == "suspend_port" || a == "hot_standby_port_for_aggregation") return true;
    // This action ends a bring-up and nothing else. The rows that run it, events 23 and 25 in
    // state 11, are not the bring-up event, so a transaction queued with either of them is
    // expected to stay open.
    if (a == "close_bringup_txn") return txn_event == KR_LACP_EV_LACP_ENABLED_AND_PORT_UP;
    return false;
}

// Null means the machine has no transition for the pair, which the tests treat as an expected
// outcome and not as an error.
const Row *row_of(uint16_t s, uint16_t e)
{
    for (const Row &r : kRows)
        if (r.state == s && r.event == e) return &r;
    return nullptr;
}

constexpr uint32_t kLtl = 20;
// Negative, so it cannot be mistaken for a completion status; those checked here run from 0 to 6.
constexpr int kOpen = -1;   // the transaction is still open

class LacpFsm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(lacp_env::start());
        saved_db_ = kr_debug_print_kr_lacp_db;
        // Debug lines have to reach the captured log, because status_of() learns from the log
        // alone how a transaction ended.
        kr_debug_print_kr_lacp_db |= KR_LVL_DEBUG;
    }
    void TearDown() override
    {
        lacp_env::standin_hook = saved_hook_ != nullptr ? saved_hook_ : lacp_env::standin_hook;
        kr_debug_print_kr_lacp_db = saved_db_;
        lacp_env::stop();
        // Comes after stop(), so that the lines logged while the agent shuts down still go to the
        // capture.
        lacp_env::release_log();
    }
    // Gives a port with no past: the old entry is deleted, so a pointer from an earlier fresh() is
    // no longer valid. The clear comes last, which keeps the calls made by the deletion out of
    // what the test counts. Answers are not reset here; the loops do that themselves.
    static kr_lacp_port_t *fresh(uint16_t state)
    {
        kr_lacp_db_port_delete(kLtl, 0);
        kr_lacp_port_t *p = lacp_env::port(kLtl, state);
        lacp_env::clear();
        return p;
    }
    // The completion status the callback logged for 'event', or kOpen.
    static int status_of(uint16_t event)
    {
        // The line has to match event, user and LTL, so completions of other transactions are
        // passed over. stoi() reads the digits behind the head and stops at the closing bracket.
        // The first match counts, so the log has to be cleared of an earlier completion of the
        // same event.
        const std::string head = "TXN_Entry Completed: EVENTID(" + std::to_string(event) + "), USER(0), RID(" +
                                 std::to_string(kLtl) + "), Status (";
        for (const std::string &l : lacp_env::log())
            if (l.rfind(head, 0) == 0) return std::stoi(l.substr(head.size()));
        return kOpen;
    }
    uint32_t saved_db_ = 0;
    lacp_env::standin_hook_t saved_hook_ = nullptr;
};

TEST_F(LacpFsm, TheTableHoldsItsRows)
{
    const kr_fsm_state_table_t &t = kr_lacp_fsm_state_table;
    EXPECT_STREQ(t.name, "lacp");
    EXPECT_EQ(t.state_count, 14);
    EXPECT_EQ(t.event_count, 39);
    // State numbers index the table directly. The machine's own states begin at 3, and the three
    // slots before them hold no transition list.
    for (uint16_t s = 0; s < 3; s++) EXPECT_EQ(t.state_trans[s], nullptr);
    size_t total = 0;
    for (uint16_t s = 3; s < 14; s++) {
        SCOPED_TRACE(s);
        const kr_fsm_transition_list_t *l = t.state_trans[s];
        ASSERT_NE(l, nullptr);
        size_t want = 0;
        for (const Row &r : kRows) want += r.state == s;
        // An equal count here and a row found for each transition below together compare the list
        // in both directions. Actions are not compared in this test; the two tests over each pair
        // recognise them by the calls they make.
        EXPECT_EQ(l->count, want);
        for (uint16_t i = 0; i < l->count; i++) {
            const kr_fsm_transition_t &tr = l->transitions[i];
            const Row *r = row_of(s, tr.event);
            ASSERT_NE(r, nullptr) << "event " << tr.event;
            EXPECT_EQ(tr.next_state, r->next);
            EXPECT_EQ(tr.flags, r->flag);
            EXPECT_EQ(tr.dup_updt_ts, 0) << "every occurrence goes into the history";
        }
        total += l->count;
    }
    EXPECT_EQ(total, 136u);
    EXPECT_STREQ(kr_lacp_fsm_state_names[13], "KR_LACP_ST_COLLECTING_AND_DISTRIBUTING");
    EXPECT_STREQ(kr_lacp_fsm_event_names[38], "KR_LACP_EV_HW_PROGRAMMING_TIMER_EXPIRED");
    EXPECT_STREQ(kr_lacp_fsm_event_names[31], "");
}

// Each pair as an ordinary event: the next state, the action's calls, and the
// trigger's result (-1 for no row or a failed action); with the stand-ins
// answering 0 and then failing.
TEST_F(LacpFsm, EveryPairAsAnOrdinaryEvent)
{
    for (int fail : {0, -1}) {
        for (uint16_t s = 3; s < 14; s++) {
            // Eleven states times 39 events are 429 pairs, of which 136 have a row. The other 293
            // have to be refused without any effect, so they are run as well.
            for (uint16_t e = 0; e < 39; e++) {
                SCOPED_TRACE("state " + std::to_string(s) + " event " + std::to_string(e) + " answers " +
                             std::to_string(fail));
                kr_lacp_port_t *p = fresh(s);
                ASSERT_NE(p, nullptr);
                lacp_env::answers().clear();
                // Makes each function named in kCalls answer -1, not just those of the action
                // under test. This shows which actions hand a failure on and which carry on
                // regardless.
                if (fail != 0)
                    for (const auto &a : kCalls)
                        for (const std::string &fn : a.second) lacp_env::answers()[fn] = -1;
                const Row *r = row_of(s, e);
                // Without KR_FSM_EV_START_TXN the event is processed within the call, so state,
                // calls and result can be checked straight afterwards.
                int rc = kr_lacp_trigger_event(0, kLtl, e, 0, nullptr);
                if (r == nullptr) {
                    EXPECT_EQ(rc, -1);
                    EXPECT_EQ(p->fsm.cur_state, s) << "no row changes nothing";
                    EXPECT_TRUE(lacp_env::calls().empty());
                    continue;
                }
                // Traced for state 4, event 21 with failing answers: the row names
                // process_first_pdu, which is in kPassFailure, so -1 is expected; the state still
                // becomes 6, and the calls are proc_pdu and init_pc_selection without
                // transmit_pdu. For event 17 in the same state the failure is swallowed: the
                // result is 0 and the state 5.
                EXPECT_EQ(rc, fail != 0 && kPassFailure.count(r->action) ? -1 : 0);
                EXPECT_EQ(p->fsm.cur_state, r->next == 1 ? s : r->next) << "the state changes even when it fails";
                EXPECT_EQ(lacp_env::call_names(), calls_of(r->action, fail != 0)) << r->action;
            }
        }
    }
    lacp_env::answers().clear();
}

// Each pair as a transaction queued behind the port's open bring-up: the
// bring-up's end puts the port in the state under test, the library then
// processes the queued event there and reports its end: 2 for no row, 3 for
// a failed action, 4 when the action purges, 0 when it closes, none while it
// stays open.
TEST_F(LacpFsm, EveryPairAsAQueuedTransaction)
{
    // Static, because the hook is a plain function pointer: a lambda can convert to one only if it
    // captures nothing, and statics can be used without a capture. 0 means that no move is
    // pending.
    static uint16_t next_state = 0;
    static lacp_env::standin_hook_t recorder = lacp_env::standin_hook;
    saved_hook_ = recorder;
    // When the bring-up's transaction ends, the port moves to the state under
    // test before the library takes up the queued one.
    lacp_env::standin_hook = [](const char *fn, const uint32_t *args, uint32_t nargs, int answer) {
        if (next_state != 0 && strcmp(fn, "kr_lacp_agent_send_pending_response") == 0 && nargs == 2 &&
            args[1] == KR_LACP_EV_LACP_ENABLED_AND_PORT_UP) {
            // Setting next_state back to 0 makes the move happen once. That matters for event 15,
            // where the queued transaction carries the same event as the bring-up and its end
            // would match this condition again.
            kr_lacp_db_get_port(args[0])->fsm.cur_state = next_state;
            next_state = 0;
            // Drops what the bring-up logged and called up to here. Otherwise status_of(15) would
            // find the bring-up's completion instead of that of the queued transaction.
            lacp_env::clear();
        }
        // Passed on to the recorder after the clear, so the response for the bring-up is itself
        // recorded; the loop below filters that name out.
        return recorder(fn, args, nargs, answer);
    };
    for (int fail : {0, -1}) {
        for (uint16_t s = 3; s < 14; s++) {
            for (uint16_t e = 0; e < 39; e++) {
                SCOPED_TRACE("state " + std::to_string(s) + " event " + std::to_string(e) + " answers " +
                             std::to_string(fail));
                kr_lacp_port_t *p = fresh(KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED);
                ASSERT_NE(p, nullptr);
                lacp_env::answers().clear();
                // The result is 1 for a transaction where an ordinary event gives 0. This one runs
                // at once and takes the port from state 3 to 4, but stays open, which is what
                // holds back the next.
                ASSERT_EQ(kr_lacp_trigger_event(0, kLtl, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_FSM_EV_START_TXN,
                                                nullptr), 1);
                ASSERT_EQ(p->fsm.cur_state, KR_LACP_ST_DETACHED_LAG_UNDETERMINED);
                // The result is 1 even for an event without a row, because the event is looked up
                // only when its turn comes, in the state the port has by then.
                ASSERT_EQ(kr_lacp_trigger_event(0, kLtl, e, KR_FSM_EV_START_TXN, nullptr), 1) << "queued";
                // Set only after the bring-up has started: its action init_and_enable_port hands
                // on failures, so failing answers any earlier would spoil the setup. The port-down
                // event below is not disturbed, since disable_and_cleanup_port ignores them.
                if (fail != 0)
                    for (const auto &a : kCalls)
                        for (const std::string &fn : a.second) lacp_env::answers()[fn] = -1;
                next_state = s;
                // The port goes down from state 4, which closes the bring-up.
                kr_lacp_trigger_event(0, kLtl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
                // The hook zeroes next_state when it moves the port, so 0 proves that the queued
                // event was processed in state s and not in the state the port-down event leads
                // to.
                ASSERT_EQ(next_state, 0) << "the bring-up ended";
                const Row *r = row_of(s, e);
                // Examples: state 3 with event 21 has no row and ends with NO_TRANSITION; state 4
                // with event 21 fails its action when the answers fail, and otherwise stays open;
                // state 5 with event 21 is purged either way; state 4 with event 17 closes.
                int want;
                if (r == nullptr)
                    want = KR_FSM_TXN_NO_TRANSITION;
                else if (fail != 0 && kPassFailure.count(r->action))
                    want = KR_FSM_TXN_ACTION_FAILED;
                else if (kPurge.count(r->action))
                    want = KR_FSM_TXN_PURGED;
                else if (closes(r->action, s, e))
                    want = KR_FSM_TXN_CLOSED;
                else
                    want = kOpen;
                EXPECT_EQ(status_of(e), want);
                EXPECT_EQ(p->fsm.cur_state, r == nullptr || r->next == 1 ? s : r->next);
                std::vector<std::string> names = lacp_env::call_names();
                std::vector<std::string> action_calls;
                // Pending responses come from transactions ending, of the bring-up as well as of
                // the queued one, and not from the action, so they are left out before the
                // comparison with the action's calls.
                for (const std::string &n : names)
                    if (n != "kr_lacp_agent_send_pending_response") action_calls.push_back(n);
                EXPECT_EQ(action_calls, r != nullptr ? calls_of(r->action, fail != 0) : std::vector<std::string>{});
                // The port's list must agree with the log: it is empty exactly when the queued
                // transaction has ended.
                EXPECT_EQ(p->fsm.txn_head == nullptr, want != kOpen);
            }
        }
    }
    lacp_env::standin_hook = recorder;
    lacp_env::answers().clear();
}

// What the actions leave on the port beyond their calls.
TEST_F(LacpFsm, ActionsStartAndStopTheirTimers)
{
    // Walks one port through the whole bring-up after selection, states 6, 9, 11, 10, 12 and 13.
    // Each step depends on the state the previous one left, so the events cannot be reordered.
    kr_lacp_port_t *p = fresh(KR_LACP_ST_WAIT_CHANNEL_SELECT);
    ASSERT_EQ(kr_lacp_trigger_event(0, kLtl, KR_LACP_EV_PORT_SELECTED_MEMBER_FOR_AGGREGATION, 0, nullptr), 0);
    EXPECT_TRUE(kr_lacp_timer_running(&p->partner_sync_timer));
    EXPECT_EQ(p->partner_sync_timer.timeout, KR_LACP_PARTNER_SYNC_US);
    // The partner being in sync ends the wait the first timer guards and starts the next, for the
    // partner's hardware. Both checks are needed, as a timer left running would later raise its
    // event in a state it was not meant for.
    ASSERT_EQ(kr_lacp_trigger_event(0, kLtl, KR_LACP_EV_PARTNER_PDU_IN_SYNC, 0, nullptr), 0);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_COLLECTING);
    EXPECT_FALSE(kr_lacp_timer_running(&p->partner_sync_timer));
    EXPECT_TRUE(kr_lacp_timer_running(&p->partner_hw_prog_timer));
    ASSERT_EQ(kr_lacp_trigger_event(0, kLtl, KR_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_ENABLED, 0, nullptr), 0);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_WAIT_HW_PROGRAMMING_RX);
    EXPECT_FALSE(kr_lacp_timer_running(&p->partner_hw_prog_timer));
    ASSERT_EQ(lacp_env::count("kr_lacp_utils_simulate_hw_prog"), 1u);
    EXPECT_EQ(lacp_env::calls().back().args, (std::vector<uint32_t>{kLtl, KR_LACP_EV_HW_PROGRAMMING_RX_DONE}));
    ASSERT_EQ(kr_lacp_trigger_event(0, kLtl, KR_LACP_EV_HW_PROGRAMMING_RX_DONE, 0, nullptr), 0);
    EXPECT_EQ(lacp_env::calls().back().args, (std::vector<uint32_t>{kLtl, KR_LACP_EV_HW_PROGRAMMING_TX_DONE}));
    ASSERT_EQ(kr_lacp_trigger_event(0, kLtl, KR_LACP_EV_HW_PROGRAMMING_TX_DONE, 0, nullptr), 0);
    EXPECT_EQ(p->fsm.cur_state, KR_LACP_ST_COLLECTING_AND_DISTRIBUTING);
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    // Exact equality holds because the environment drives the clock and nothing in this test
    // advances it.
    EXPECT_EQ(p->aggr_time.sec, sec) << "aggregated now";
}

// Event 21 while the partner-sync time-out is marked keeps a suspended port
// suspended; event 22 clears the mark, and with no LAG set clears the
// misconfiguration (event 33), which re-initialises the port.
TEST_F(LacpFsm, SuspendedPortsAndThePartnerSyncTimeOut)
{
    struct Case {
        const char *name;
        uint16_t event;
        bool channel;
        uint16_t state;
        bool flag_left;
        const char *log;
    };
    const Case cases[] = {
        {"no channel", KR_LACP_EV_PARTNER_PDU_IN_SYNC, false, KR_LACP_ST_SUSPENDED, true,
         "LACP_AGENT_INTERNAL_ERR kr_lacp_ac_proc_pdu_from_suspended: LTL(20) does not have a valid PC bound"},
        {"out of sync with the mark", KR_LACP_EV_PARTNER_PDU_OUT_OF_SYNC, true, KR_LACP_ST_SUSPENDED, true, nullptr},
        {"in sync with the mark", KR_LACP_EV_PARTNER_PDU_IN_SYNC, true, KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED, false,
         nullptr},
    };
    kr_debug_print_kr_lacp_fsm_ac |= KR_LVL_DEBUG;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_lacp_port_t *p = fresh(KR_LACP_ST_SUSPENDED);
        // The mark is written directly, so no timer has to expire first. The cases differ in the
        // event raised and in whether a channel is bound to the port.
        p->port_flags |= KR_LACP_PF_PA_SYNC_TIMED_OUT;
        if (c.channel) {
            // Entry and channel are linked in both directions and the member count is set to
            // match. The deletion at the end of the loop relies on this to take the channel away
            // with its last member.
            kr_lacp_channel_t *ch = kr_lacp_db_pc_create(p->config.channel_no);
            ASSERT_NE(ch, nullptr);
            ch->port_list = p;
            ch->num_ifs = 1;
            p->channel_entry = ch;
        }
        EXPECT_EQ(kr_lacp_trigger_event(0, kLtl, c.event, 0, nullptr), 0);
        // Events 21 and 22 both have a row that stays in state 7. The last case still ends in
        // state 3, because its action clears the misconfiguration and so raises event 33, whose
        // row {7, 33, 3} re-initialises the port.
        EXPECT_EQ(p->fsm.cur_state, c.state);
        EXPECT_EQ((p->port_flags & KR_LACP_PF_PA_SYNC_TIMED_OUT) != 0, c.flag_left);
        if (c.log != nullptr) {
            EXPECT_EQ(lacp_env::logged(c.log), 1u);
        }
        if (c.state == KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED) {
            EXPECT_EQ(lacp_env::logged("LTL(20): LAG not set. Clearing Miscfg"), 1u);
            EXPECT_EQ(lacp_env::count("kr_lacp_utils_reinit_port"), 1u) << "event 33 ran";
        }
        if (c.event == KR_LACP_EV_PARTNER_PDU_OUT_OF_SYNC) {
            EXPECT_EQ(lacp_env::logged("LTL 20 has pa sync timeout set. Skipping re-init"), 1u);
        }
        kr_lacp_db_port_delete(kLtl, 0);
        kr_lacp_channel_t *left = nullptr;
        // An absent channel is no error for the lookup: it returns 0 and the pointer is null. 7 is
        // the channel lacp_env::port() gives by default.
        EXPECT_EQ(kr_lacp_db_get_pc(7, &left), 0);
        EXPECT_EQ(left, nullptr) << "the channel went with its last member";
    }
    kr_debug_print_kr_lacp_fsm_ac = KR_DEBUG_DEFAULT;
}

// An LTL without an entry: every action of the table fails at once, the
// callback reporting it; an event for it fails the same way.
TEST_F(LacpFsm, AnLtlWithoutEntryFailsEveryAction)
{
    // A set, since many transitions share an action: the 136 rows come down to 18 functions, as
    // many as kCalls has names. Collecting them from the machine's table lets each be called
    // directly, without the library in between.
    std::set<kr_fsm_action_t> actions;
    for (uint16_t s = 3; s < 14; s++) {
        const kr_fsm_transition_list_t *l = kr_lacp_fsm_state_table.state_trans[s];
        for (uint16_t i = 0; i < l->count; i++) actions.insert(l->transitions[i].action);
    }
    EXPECT_EQ(actions.size(), 18u);
    for (kr_fsm_action_t a : actions) {
        // no_op is the one action not held to this expectation.
        if (a == kr_lacp_ac_no_op) continue;
        lacp_env::clear();
        kr_fsm_event_t ev{};
        ev.rid = 21;
        ev.event = KR_LACP_EV_PARTNER_PDU_IN_SYNC;
        uint32_t flags = 0;
        kr_fsm_event_t next{};
        EXPECT_EQ(a(&ev, &flags, &next), -1);
        EXPECT_EQ(lacp_env::logged("Could not get LACP Entry for LTL 21"), 1u);
        // The failed action must leave both outputs untouched: no flags for the library to act on,
        // and no follow-up event to process.
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(next.event, 0);
        EXPECT_TRUE(lacp_env::calls().empty());
    }
    lacp_env::clear();
    // Asking for a transaction makes no difference: without an entry the result is -1 and not the
    // 1 of a transaction taken on.
    EXPECT_EQ(kr_lacp_trigger_event(KR_DEBUG_DEFAULT, 21, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_FSM_EV_START_TXN,
                                    nullptr), -1);
    EXPECT_EQ(lacp_env::logged("LACP_AGENT_INTERNAL_ERR kr_lacp_fsm_get_info: Could not get LACP Entry for LTL 21"), 1u);
    EXPECT_EQ(lacp_env::logged("LTL 21 : LACP FSM Event(15) failed(-1)"), 1u);
    for (uint32_t rid : {16u, 49u}) {
        // Starts as a pointer that is not null, so the check below proves that the function itself
        // writes null when it fails. It must not be dereferenced.
        kr_fsm_info_t *info = reinterpret_cast<kr_fsm_info_t *>(1);
        EXPECT_EQ(kr_lacp_fsm_get_info(rid, &info), -1);
        EXPECT_EQ(info, nullptr);
    }
    EXPECT_EQ(kr_lacp_fsm_get_info(20, nullptr), -1);
    EXPECT_EQ(lacp_env::logged("LACP_AGENT_INV_ARGS kr_lacp_fsm_get_info: INFO Arg NULL !!"), 1u);
}

// The callback hands every status but 6 to the pending responses and frees
// the user transaction info.
TEST_F(LacpFsm, TransactionCompleteHandsOnAllButStatusSixAndFreesTheInfo)
{
    for (uint32_t status = 0; status <= 6; status++) {
        SCOPED_TRACE(status);
        lacp_env::clear();
        // The transaction lives on the stack, so the callback may free what user_data points to
        // but not the transaction itself.
        kr_fsm_txn_t txn{};
        txn.event = KR_LACP_EV_LACP_ENABLED_AND_PORT_UP;
        txn.rid = kLtl;
        // Taken from the LACP heap, whose live blocks stop() counts: a block the callback failed
        // to free would show there as well as in the missing log line.
        void *info = kr_heap_alloc_internal(kr_lacp_heap, 24, __func__, __LINE__);
        ASSERT_NE(info, nullptr);
        txn.user_data = reinterpret_cast<uintptr_t>(info);
        kr_lacp_fsm_txn_complete(&txn, status);
        // Status 6 skips just the response. The info is freed and user_data zeroed for it too, so
        // no status leaves a block behind or a pointer that could be freed twice.
        EXPECT_EQ(lacp_env::count("kr_lacp_agent_send_pending_response"), status == 6 ? 0u : 1u);
        EXPECT_EQ(txn.user_data, 0u);
        EXPECT_EQ(lacp_env::logged("Freeing up user transaction info"), 1u);
        EXPECT_EQ(lacp_env::logged("TXN_Entry Completed: EVENTID(15), USER(0), RID(20), Status (" +
                                   std::to_string(status) + ")"),
                  1u);
    }
    // Without info nothing is freed.
    lacp_env::clear();
    kr_fsm_txn_t bare{};
    kr_lacp_fsm_txn_complete(&bare, 0);
    EXPECT_EQ(lacp_env::logged("Freeing up"), 0u);
    // The heap's destroy in TearDown finds no block left.
}

TEST_F(LacpFsm, RegistrationAsUserZero)
{
    // start() has already registered the agent, so a second registration is refused. The refusal
    // must leave the first one in place, since the exit that follows succeeds once and then fails.
    EXPECT_EQ(kr_lacp_fsm_init(), -1) << "already registered";
    EXPECT_EQ(lacp_env::logged("LACP_AGENT_INTERNAL_E3 kr_lacp_fsm_init: FSM User Registration failed for LACP Agent"),
              1u);
    EXPECT_EQ(kr_lacp_fsm_exit(), 0);
    EXPECT_EQ(kr_lacp_fsm_exit(), -1);
    // Registered again at the end, because TearDown expects the agent's exit to succeed, and that
    // needs the registration start() had made.
    EXPECT_EQ(kr_lacp_fsm_init(), 0);
}

}  // namespace
