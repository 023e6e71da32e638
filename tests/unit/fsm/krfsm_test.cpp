/*
 * Drives the kr_fsm engine with a small table-based machine and checks what it reports and what it
 * leaves in its instance. The action callback logs each event it runs in g_actions, and the
 * completion callback logs ended transactions in g_done and g_done_entries, so a test triggers
 * events and then compares those logs with the states, queue and history. The engine finds an
 * instance through g_holders, which maps a resource id to its holder. These logs and the engine
 * itself are global, so the fixture clears the logs and starts and stops the engine around each
 * test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "krdebug.h"
#include "krfsm.h"
#include "krheap.h"

namespace {

// States and events of the test machine.
constexpr uint16_t IDLE = 3, BUSY = 4, DONE = 5, NSTATES = 6;
// Values run on from 1, so E_DUP is 12, E_NONE is 13 and NEVENTS is 14. They index event_names,
// which has a slot for 0 as well; a new event needs a name at the same position.
enum : uint16_t {
    E_GO = 1,            // IDLE -> BUSY -> IDLE
    E_STAY,              // to KR_FSM_ST_NO_CHANGE
    E_FAIL,              // action fails, IDLE -> DONE
    E_CLOSE,             // closes the open transaction
    E_CLOSE_CHAIN,       // closes and chains E_CHAINED
    E_PURGE,             // ends all transactions
    E_CHAIN,             // chains E_CHAINED
    E_CHAINED,           // valid in every state
    E_CHAIN_TXN,         // chains E_CHAINED opening a transaction (refused)
    E_PURGE_CHAIN_TXN,   // purges and chains E_CHAINED opening a transaction
    E_CLOSE_CHAIN_TXN,   // closes and chains E_CHAINED opening a transaction
    E_DUP,               // valid in every state, repeats not recorded
    E_NONE,              // no transition anywhere
    NEVENTS
};

std::vector<uint16_t> g_actions;   // events whose action ran, in order

// One action serves every transition and picks its behaviour from the event. It tells the engine
// what to do next through *flags (close or purge) and *chained (a follow-up event), and a nonzero
// return marks the action as failed.
int act(kr_fsm_event_t *ev, uint32_t *flags, kr_fsm_event_t *chained)
{
    // Recorded before the switch, so an action that goes on to fail still appears in g_actions.
    g_actions.push_back(ev->event);
    switch (ev->event) {
    case E_FAIL: return 1;
    case E_CLOSE: *flags = KR_FSM_AC_CLOSE_TXN; break;
    case E_CLOSE_CHAIN: *flags = KR_FSM_AC_CLOSE_TXN; chained->event = E_CHAINED; break;
    case E_PURGE: *flags = KR_FSM_AC_PURGE_ALL; break;
    case E_CHAIN: chained->event = E_CHAINED; break;
    case E_CHAIN_TXN: chained->event = E_CHAINED; chained->flags = KR_FSM_EV_START_TXN; break;
    case E_PURGE_CHAIN_TXN:
        *flags = KR_FSM_AC_PURGE_ALL;
        chained->event = E_CHAINED;
        chained->flags = KR_FSM_EV_START_TXN;
        break;
    case E_CLOSE_CHAIN_TXN:
        *flags = KR_FSM_AC_CLOSE_TXN;
        chained->event = E_CHAINED;
        chained->flags = KR_FSM_EV_START_TXN;
        break;
    default: break;
    }
    return 0;
}

// Columns used here are event, next state, action and, last, the flag that keeps repeats out of
// the history. E_NONE is left out of all three transition lists, which is what makes it the event
// without a transition.
constexpr kr_fsm_transition_t idle_tr[] = {
    {E_GO, BUSY, act, 0, 0},
    {E_STAY, KR_FSM_ST_NO_CHANGE, act, 0, 0},
    {E_FAIL, DONE, act, 0, 0},
    {E_CLOSE, KR_FSM_ST_NO_CHANGE, act, 0, 0},
    {E_CLOSE_CHAIN, KR_FSM_ST_NO_CHANGE, act, 0, 0},
    {E_PURGE, KR_FSM_ST_NO_CHANGE, act, 0, 0},
    {E_CHAIN, KR_FSM_ST_NO_CHANGE, act, 0, 0},
    {E_CHAIN_TXN, KR_FSM_ST_NO_CHANGE, act, 0, 0},
    {E_PURGE_CHAIN_TXN, KR_FSM_ST_NO_CHANGE, act, 0, 0},
    {E_CLOSE_CHAIN_TXN, KR_FSM_ST_NO_CHANGE, act, 0, 0},
};
// E_CLOSE moves BUSY to IDLE here but keeps the state in idle_tr. An event queued behind a
// transaction closed in BUSY therefore starts from IDLE.
constexpr kr_fsm_transition_t busy_tr[] = {
    {E_GO, IDLE, act, 0, 0},
    {E_STAY, KR_FSM_ST_NO_CHANGE, act, 0, 0},
    {E_CLOSE, IDLE, act, 0, 0},
};
// Of all transitions only E_DUP sets the last field, so the history test can compare it with
// E_STAY, where the field is 0.
constexpr kr_fsm_transition_t any_tr[] = {
    {E_CHAINED, KR_FSM_ST_NO_CHANGE, act, 0, 0},
    {E_DUP, KR_FSM_ST_NO_CHANGE, act, 0, 1},
};
constexpr kr_fsm_transition_list_t idle_list = {sizeof idle_tr / sizeof idle_tr[0], idle_tr};
constexpr kr_fsm_transition_list_t busy_list = {sizeof busy_tr / sizeof busy_tr[0], busy_tr};
constexpr kr_fsm_transition_list_t any_list = {sizeof any_tr / sizeof any_tr[0], any_tr};
// Indexed by state number, so position matters: slot 2 is KR_FSM_ST_ANY, slots 3 and 4 are IDLE
// and BUSY. DONE has a null entry and so no transitions of its own.
constexpr const kr_fsm_transition_list_t *lists[NSTATES] = {nullptr, nullptr, &any_list, &idle_list, &busy_list, nullptr};
constexpr const char *state_names[NSTATES] = {"No transition", "KR_FSM_ST_NO_CHANGE", "KR_FSM_ST_ANY", "idle", "busy", "done"};
constexpr const char *event_names[NEVENTS] = {"none", "go", "stay", "fail", "close", "close-chain", "purge", "chain",
                                              "chained", "chain-txn", "purge-chain-txn", "close-chain-txn", "dup", "unknown"};
constexpr kr_fsm_state_table_t test_table = {"test", event_names, state_names, NSTATES, NEVENTS, lists};

constexpr uint16_t USER = 1;
constexpr uint32_t RID = 77;

struct Completion {
    uint16_t event;
    uint32_t status;
    // Needed by EXPECT_EQ on whole vectors of completions, which compares length, order and each
    // pair.
    bool operator==(const Completion &o) const { return event == o.event && status == o.status; }
};
std::vector<Completion> g_done;
// Holds full copies of the ended entries, for tests that check the id, user, rid or user data and
// not just event and status.
std::vector<kr_fsm_txn_t> g_done_entries;
std::map<uint32_t, kr_fsm_info_t *> g_holders;   // resource id -> holder

// Lookup callback of USER. An unknown rid also returns 0 and leaves *out as the caller set it, so
// the engine has to notice the absent holder itself; the trigger on rid 999 in UsersAndLookups
// covers that.
int get_info(uint32_t rid, kr_fsm_info_t **out)
{
    auto it = g_holders.find(rid);
    if (it != g_holders.end()) *out = it->second;
    return 0;
}

// Completion callback of USER. The entry is copied by value because tests read it after the engine
// has taken it off the queue.
void txn_done(kr_fsm_txn_t *txn, uint32_t status)
{
    g_done.push_back({txn->event, status});
    g_done_entries.push_back(*txn);
}

class FsmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The trace level is a global of the engine, so it is saved here and put back at the end
        // of TearDown.
        saved_debug = kr_debug_print_krfsm;
        kr_debug_print_krfsm = KR_DEBUG_ALL;   // every trace formats its arguments
        g_actions.clear();
        g_done.clear();
        g_done_entries.clear();
        g_holders.clear();
        ASSERT_EQ(kr_fsm_init(), 0);
        heap = kr_heap_create("fsm test", 4096, 65536);
        ASSERT_NE(heap, nullptr);
        // Zeroed first, so fields not set below are zero or null when the user is registered.
        kr_fsm_user_t u = {};
        u.user = USER;
        strcpy(u.name, "Test User");
        u.get_fsm_info = get_info;
        u.txn_complete = txn_done;
        ASSERT_EQ(kr_fsm_register_user(&u), 0);
        // Comes after registration and heap creation: the instance is allocated from heap, and
        // later triggers reach it through USER's get_info.
        ASSERT_EQ(create(&holder, RID), 0);
    }

    void TearDown() override
    {
        // Order matters: the instance goes first, while its heap and its user still exist, then
        // the user, the heap and finally the engine. Destroying a holder that a test has already
        // emptied returns 0 too, so tests may destroy it themselves.
        EXPECT_EQ(kr_fsm_destroy(&holder, 1), 0);
        kr_fsm_deregister_user(USER);
        EXPECT_EQ(kr_heap_destroy(heap, 0), 0) << "instance leaked";
        // Fails while an event or a transaction entry is still live.
        EXPECT_EQ(kr_fsm_exit(), 0) << "engine heap has live blocks";
        kr_debug_print_krfsm = saved_debug;
    }

    // Creates an instance in IDLE and enters its holder under rid. The map keeps the address of
    // the holder, not of the instance, so h has to outlive any trigger on that rid.
    int create(kr_fsm_info_t *h, uint32_t rid)
    {
        kr_fsm_init_arg_t arg = {};
        arg.heap = heap;
        arg.rid = rid;
        strcpy(arg.name, "test fsm");
        arg.table = &test_table;
        arg.init_state = IDLE;
        g_holders[rid] = h;
        return kr_fsm_create(h, &arg);
    }

    // Reads the pointer anew on each call, because Scenarios replaces the instance for every case.
    // It is null once the holder has been destroyed.
    kr_fsm_t *fsm() { return holder.fsm_ptr; }

    // Counts by walking the next links from the head, so it includes the open transaction as well
    // as the waiting ones.
    size_t queued()
    {
        size_t n = 0;
        for (kr_fsm_txn_t *t = fsm()->txn_head; t != nullptr; t = t->next) n++;
        return n;
    }

    // Passes on the engine's result. As the scenarios show, -1 means no transition or a failed
    // action, 0 means the event is finished, and 1 means its transaction is still in the queue,
    // either open or waiting its turn.
    int trigger(uint16_t ev, uint32_t flags = 0, kr_fsm_txn_id_t *id = nullptr, uintptr_t data = 0)
    {
        return kr_fsm_trigger_event(USER, RID, ev, flags, data, id);
    }

    uint32_t saved_debug = 0;
    kr_heap_t *heap = nullptr;
    kr_fsm_info_t holder = {nullptr};
};

constexpr uint32_t TXN = KR_FSM_EV_START_TXN;

// One trigger call and the result it should return; flags is 0 for an ordinary event or TXN for
// one that starts a transaction.
struct Step {
    uint16_t event;
    uint32_t flags;
    int expect;
};

// The state, log and queue fields are compared once, after the last step, while each step's return
// value is checked as it runs.
struct Scenario {
    const char *name;
    std::vector<Step> steps;
    uint16_t cur_state;
    uint16_t prev_state;
    std::vector<uint16_t> actions;        // events whose action ran, in order
    std::vector<Completion> completions;
    size_t queued;                        // transactions left in the queue
};

// Each case runs on a fresh instance that starts in IDLE, so cases don't depend on one another or
// on their order.
TEST_F(FsmTest, Scenarios)
{
    // Take "second transaction waits": the first E_GO moves IDLE to BUSY and stays open, and the
    // second returns 1 without running. E_CLOSE moves BUSY to IDLE and completes the first, then
    // the waiting E_GO runs and moves IDLE to BUSY. That leaves cur_state BUSY, prev_state IDLE,
    // three actions, one completion and one queued entry. With E_CLOSE_CHAIN instead, the chained
    // event runs in place of the waiting one, which stays at the head without its action having
    // run.
    const Scenario cases[] = {
        {"no transition anywhere", {{E_NONE, 0, -1}}, IDLE, IDLE, {}, {}, 0},
        {"transition from the any list", {{E_CHAINED, 0, 0}}, IDLE, IDLE, {E_CHAINED}, {}, 0},
        {"state change", {{E_GO, 0, 0}}, BUSY, IDLE, {E_GO}, {}, 0},
        {"no change keeps both states", {{E_GO, 0, 0}, {E_STAY, 0, 0}}, BUSY, IDLE, {E_GO, E_STAY}, {}, 0},
        {"failed action still moves", {{E_FAIL, 0, -1}}, DONE, IDLE, {E_FAIL}, {}, 0},
        {"transaction left open", {{E_GO, TXN, 1}}, BUSY, IDLE, {E_GO}, {}, 1},
        {"transaction closed by its own action", {{E_CLOSE, TXN, 0}}, IDLE, IDLE, {E_CLOSE}, {}, 0},
        {"failing transaction event on idle instance", {{E_FAIL, TXN, -1}}, DONE, IDLE, {E_FAIL}, {}, 0},
        {"unknown transaction event on idle instance", {{E_NONE, TXN, -1}}, IDLE, IDLE, {}, {}, 0},
        {"failing ordinary event leaves the transaction open",
         {{E_STAY, TXN, 1}, {E_FAIL, 0, -1}}, DONE, IDLE, {E_STAY, E_FAIL}, {}, 1},
        {"second transaction waits and runs once the first closes",
         {{E_GO, TXN, 1}, {E_GO, TXN, 1}, {E_CLOSE, 0, 0}},
         BUSY, IDLE, {E_GO, E_CLOSE, E_GO}, {{E_GO, KR_FSM_TXN_CLOSED}}, 1},
        {"queued transaction without transition ends with 2",
         {{E_STAY, TXN, 1}, {E_NONE, TXN, 1}, {E_CLOSE, 0, 0}},
         IDLE, IDLE, {E_STAY, E_CLOSE}, {{E_STAY, KR_FSM_TXN_CLOSED}, {E_NONE, KR_FSM_TXN_NO_TRANSITION}}, 0},
        {"queued transaction whose action fails ends with 3",
         {{E_STAY, TXN, 1}, {E_FAIL, TXN, 1}, {E_CLOSE, 0, 0}},
         DONE, IDLE, {E_STAY, E_CLOSE, E_FAIL}, {{E_STAY, KR_FSM_TXN_CLOSED}, {E_FAIL, KR_FSM_TXN_ACTION_FAILED}}, 0},
        {"close with chained event does not start the next transaction",
         {{E_STAY, TXN, 1}, {E_GO, TXN, 1}, {E_CLOSE_CHAIN, 0, 0}},
         IDLE, IDLE, {E_STAY, E_CLOSE_CHAIN, E_CHAINED}, {{E_STAY, KR_FSM_TXN_CLOSED}}, 1},
        {"transaction left at the head is closed by a later close",
         {{E_STAY, TXN, 1}, {E_GO, TXN, 1}, {E_CLOSE_CHAIN, 0, 0}, {E_CLOSE, 0, 0}},
         IDLE, IDLE, {E_STAY, E_CLOSE_CHAIN, E_CHAINED, E_CLOSE},
         {{E_STAY, KR_FSM_TXN_CLOSED}, {E_GO, KR_FSM_TXN_CLOSED}}, 0},
        {"close chaining a transaction opens it at the head",
         {{E_STAY, TXN, 1}, {E_GO, TXN, 1}, {E_CLOSE_CHAIN_TXN, 0, 0}},
         IDLE, IDLE, {E_STAY, E_CLOSE_CHAIN_TXN, E_CHAINED}, {{E_STAY, KR_FSM_TXN_CLOSED}}, 2},
        {"purge ends every transaction with 4",
         {{E_STAY, TXN, 1}, {E_GO, TXN, 1}, {E_PURGE, 0, 0}},
         IDLE, IDLE, {E_STAY, E_PURGE}, {{E_STAY, KR_FSM_TXN_PURGED}, {E_GO, KR_FSM_TXN_PURGED}}, 0},
        {"purge of the caller's own transaction calls no completion", {{E_PURGE, TXN, 0}}, IDLE, IDLE, {E_PURGE}, {}, 0},
        {"purge chaining a transaction leaves it open",
         {{E_STAY, TXN, 1}, {E_PURGE_CHAIN_TXN, 0, 0}},
         IDLE, IDLE, {E_STAY, E_PURGE_CHAIN_TXN, E_CHAINED}, {{E_STAY, KR_FSM_TXN_PURGED}}, 1},
        {"chained event runs", {{E_CHAIN, 0, 0}}, IDLE, IDLE, {E_CHAIN, E_CHAINED}, {}, 0},
        {"chained event may not open a transaction", {{E_CHAIN_TXN, 0, 0}}, IDLE, IDLE, {E_CHAIN_TXN}, {}, 0},
        {"transaction enters the queue after its chained event", {{E_CHAIN, TXN, 1}}, IDLE, IDLE, {E_CHAIN, E_CHAINED}, {}, 1},
    };
    for (const Scenario &c : cases) {
        SCOPED_TRACE(c.name);
        g_actions.clear();
        g_done.clear();
        ASSERT_EQ(kr_fsm_destroy(&holder, 1), 0);
        // Destroying the previous instance completes whatever transactions that case left queued.
        // Those completions must be dropped here or they would show up in this case's g_done.
        g_done.clear();
        ASSERT_EQ(create(&holder, RID), 0);
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE("step " + std::to_string(i));
            // A non-fatal check, so the remaining steps still run and the final state is reported
            // as well.
            EXPECT_EQ(trigger(c.steps[i].event, c.steps[i].flags), c.steps[i].expect);
        }
        EXPECT_EQ(fsm()->cur_state, c.cur_state);
        EXPECT_EQ(fsm()->prev_state, c.prev_state);
        EXPECT_EQ(g_actions, c.actions);
        EXPECT_EQ(g_done, c.completions);
        EXPECT_EQ(queued(), c.queued);
    }
}

// Follows two transactions from trigger to completion: E_STAY opens, E_GO waits behind it, the
// first is purged by id and the second is ended by destroying the instance.
TEST_F(FsmTest, TransactionIdsNameEntriesAndCarryUserData)
{
    kr_fsm_txn_id_t first = {}, second = {};
    ASSERT_EQ(trigger(E_STAY, TXN, &first, 0x1111), 1);
    ASSERT_EQ(trigger(E_GO, TXN, &second, 0x2222), 1);
    EXPECT_EQ(first.cookie, 0u);
    EXPECT_EQ(second.cookie, 1u);
    uint32_t cookie = 0;
    ASSERT_EQ(kr_fsm_get_info(&holder, KR_FSM_INFO_TXN_COOKIE, &cookie), 0);
    // The counter holds the next cookie to hand out: after 0 and 1 it reads 2.
    EXPECT_EQ(cookie, 2u);

    // The cookie still matches and only usec differs, so this shows that an entry is matched on
    // more than its cookie. A failed match must leave the queue alone and call no completion.
    kr_fsm_txn_id_t other = second;
    other.usec ^= 1;
    EXPECT_EQ(kr_fsm_purge_txn_entry(&other, USER, RID, 6), -1);
    EXPECT_EQ(queued(), 2u);
    EXPECT_TRUE(g_done.empty());

    // Purging the open transaction leaves the next one at the head unstarted.
    ASSERT_EQ(kr_fsm_purge_txn_entry(&first, USER, RID, 5), 0);
    ASSERT_EQ(g_done_entries.size(), 1u);
    EXPECT_EQ(g_done_entries[0].user_data, 0x1111u);
    EXPECT_EQ(g_done_entries[0].rid, RID);
    EXPECT_EQ(g_done_entries[0].user, USER);
    EXPECT_EQ(memcmp(&g_done_entries[0].txn_id, &first, sizeof first), 0);
    // The status given to the purge call, 5 here, arrives unchanged in the completion callback.
    EXPECT_EQ(g_done, (std::vector<Completion>{{E_STAY, 5}}));
    // E_GO is missing from the log: removing the open transaction by id does not run the one
    // behind it, unlike a close.
    EXPECT_EQ(g_actions, (std::vector<uint16_t>{E_STAY}));
    ASSERT_EQ(queued(), 1u);
    EXPECT_EQ(memcmp(&fsm()->txn_head->txn_id, &second, sizeof second), 0);
    // prev holds the address of the pointer that refers to the entry, not the address of the
    // previous entry. For the new head that pointer is txn_head itself, so unlinking must update
    // it.
    EXPECT_EQ(fsm()->txn_head->prev, &fsm()->txn_head);

    // Destroy ends what is left with status 1.
    ASSERT_EQ(kr_fsm_destroy(&holder, 1), 0);
    EXPECT_EQ(holder.fsm_ptr, nullptr);
    ASSERT_EQ(g_done_entries.size(), 2u);
    EXPECT_EQ(g_done_entries[1].user_data, 0x2222u);
    EXPECT_EQ(g_done[1], (Completion{E_GO, KR_FSM_TXN_DESTROYED}));
    EXPECT_EQ(kr_fsm_destroy(&holder, 1), 0);   // nothing to do
}

// Only E_STAY runs; E_GO and E_CLOSE wait behind it. Removing E_GO must join its two neighbours in
// both directions.
TEST_F(FsmTest, PurgeTxnEntryUnlinksFromTheMiddle)
{
    kr_fsm_txn_id_t ids[3];
    ASSERT_EQ(trigger(E_STAY, TXN, &ids[0]), 1);
    ASSERT_EQ(trigger(E_GO, TXN, &ids[1]), 1);
    ASSERT_EQ(trigger(E_CLOSE, TXN, &ids[2]), 1);
    ASSERT_EQ(kr_fsm_purge_txn_entry(&ids[1], USER, RID, 6), 0);
    ASSERT_EQ(queued(), 2u);
    EXPECT_EQ(fsm()->txn_head->next->event, E_CLOSE);
    // After the removal the last entry's prev must point at the next field of the head, where it
    // used to point into the removed entry.
    EXPECT_EQ(fsm()->txn_head->next->prev, &fsm()->txn_head->next);
    ASSERT_EQ(kr_fsm_purge_all_txns(&holder, 6), 0);
    // The entry removed by id comes first, then the rest from head to tail.
    EXPECT_EQ(g_done, (std::vector<Completion>{{E_GO, 6}, {E_STAY, 6}, {E_CLOSE, 6}}));
    EXPECT_EQ(kr_fsm_purge_all_txns(&holder, 6), 0);   // empty queue
    // Three refusals: an id whose entry has already ended, a null id, and user number 2, which the
    // engine does not accept for registration either.
    EXPECT_EQ(kr_fsm_purge_txn_entry(&ids[0], USER, RID, 6), -1);
    EXPECT_EQ(kr_fsm_purge_txn_entry(nullptr, USER, RID, 6), -1);
    EXPECT_EQ(kr_fsm_purge_txn_entry(&ids[0], 2, RID, 6), -1);
}

// The history is a ring in which hist_next is the slot to write next and hist_wrapped tells that
// old entries are being overwritten.
TEST_F(FsmTest, HistoryWrapsAtSixtyFour)
{
    // 64 passes fill slots 0..63 alternating idle->busy and busy->idle.
    for (int i = 0; i < 64; i++) ASSERT_EQ(trigger(E_GO), 0);
    EXPECT_EQ(fsm()->hist_next, 0);
    EXPECT_EQ(fsm()->hist_wrapped, 1);
    EXPECT_EQ(fsm()->history[63].prev_state, BUSY);
    EXPECT_EQ(fsm()->history[63].next_state, IDLE);

    // An event without a transition is recorded too, with KR_FSM_ST_NO_TRANSITION as its next
    // state.
    ASSERT_EQ(trigger(E_NONE), -1);   // the 65th overwrites slot 0
    EXPECT_EQ(fsm()->hist_next, 1);
    const kr_fsm_hist_t &h0 = fsm()->history[0];
    EXPECT_EQ(h0.prev_state, IDLE);
    EXPECT_EQ(h0.event, E_NONE);
    EXPECT_EQ(h0.next_state, KR_FSM_ST_NO_TRANSITION);
    EXPECT_EQ(h0.repeat, 0u);
    EXPECT_NE(h0.sec, 0u);

    // Oldest first: slots 1..63, then 0.
    std::vector<uint16_t> order;
    // With hist_next at 1 the first loop reads slots 1 to 63 and the second reads slot 0, which
    // gives 64 entries in order of age.
    for (int i = fsm()->hist_next; i < KR_FSM_HIST_SIZE; i++) order.push_back(fsm()->history[i].prev_state);
    for (int i = 0; i < fsm()->hist_next; i++) order.push_back(fsm()->history[i].prev_state);
    ASSERT_EQ(order.size(), 64u);
    EXPECT_EQ(order.front(), BUSY);   // the second pass
    EXPECT_EQ(order.back(), IDLE);    // the unknown event
}

// A repeat counts only against the entry written last. Two E_DUP add one entry, two E_STAY add
// two, and the next E_DUP adds one again because E_STAY lies between, so hist_next goes 1, 3, 4.
TEST_F(FsmTest, HistoryFlagSuppressesRepeats)
{
    ASSERT_EQ(trigger(E_DUP), 0);
    ASSERT_EQ(trigger(E_DUP), 0);
    EXPECT_EQ(fsm()->hist_next, 1);
    ASSERT_EQ(trigger(E_STAY), 0);   // flag clear: every pass recorded
    ASSERT_EQ(trigger(E_STAY), 0);
    EXPECT_EQ(fsm()->hist_next, 3);
    ASSERT_EQ(trigger(E_DUP), 0);    // not a repeat of the last entry
    EXPECT_EQ(fsm()->hist_next, 4);
    EXPECT_EQ(g_actions.size(), 5u);  // suppressed passes still run

    // The previous entry of slot 0 after a wrap is slot 63.
    for (int i = 4; i < 63; i++) ASSERT_EQ(trigger(E_STAY), 0);
    ASSERT_EQ(trigger(E_DUP), 0);
    ASSERT_EQ(fsm()->hist_next, 0);
    ASSERT_EQ(trigger(E_DUP), 0);
    EXPECT_EQ(fsm()->hist_next, 0);
    EXPECT_EQ(fsm()->history[0].event, E_DUP);   // still the first pass
    EXPECT_EQ(fsm()->history[0].prev_state, IDLE);
}

// Swaps the table and current state straight into the live instance, to reach lookups that the
// normal calls would not set up. Each must return -1, run no action and leave the state as it was.
TEST_F(FsmTest, BadTablesFindNoTransition)
{
    const kr_fsm_transition_list_t *const no_lists[NSTATES] = {};
    const kr_fsm_state_table_t empty = {"empty", event_names, state_names, NSTATES, NEVENTS, no_lists};
    // Both name arrays are null as well, while SetUp has switched on all traces.
    const kr_fsm_state_table_t none = {"none", nullptr, nullptr, NSTATES, NEVENTS, nullptr};
    // The event count is E_GO, which is 1, so event 1 is just out of range although lists does
    // contain a transition for it.
    const kr_fsm_state_table_t few_events = {"few", event_names, state_names, NSTATES, E_GO, lists};
    struct Case {
        const char *name;
        const kr_fsm_state_table_t *table;
        uint16_t state;
    } cases[] = {
        {"no lists for the state", &empty, IDLE},
        {"no per-state lists", &none, IDLE},
        {"event not below the count", &few_events, IDLE},
        {"state not below the count", &test_table, 9},
        {"current state KR_FSM_ST_ANY", &test_table, KR_FSM_ST_ANY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fsm()->table = c.table;
        fsm()->cur_state = c.state;
        EXPECT_EQ(trigger(E_GO), -1);
        EXPECT_EQ(fsm()->cur_state, c.state);
    }
    EXPECT_TRUE(g_actions.empty());
}

// The type behind the output pointer depends on the index: 16 bits for the two states, 32 bits for
// the transaction cookie read in another test.
TEST_F(FsmTest, GetInfo)
{
    ASSERT_EQ(trigger(E_GO), 0);
    uint16_t cur = 0, prev = 0;
    ASSERT_EQ(kr_fsm_get_info(&holder, KR_FSM_INFO_CUR_STATE, &cur), 0);
    ASSERT_EQ(kr_fsm_get_info(&holder, KR_FSM_INFO_PREV_STATE, &prev), 0);
    EXPECT_EQ(cur, BUSY);
    EXPECT_EQ(prev, IDLE);
    uint32_t out = 0;
    // Refused in turn: an index with no value behind it, a null output pointer, and a holder
    // without an instance.
    EXPECT_EQ(kr_fsm_get_info(&holder, 3, &out), -1);
    EXPECT_EQ(kr_fsm_get_info(&holder, 0, nullptr), -1);
    kr_fsm_info_t empty = {nullptr};
    EXPECT_EQ(kr_fsm_get_info(&empty, 0, &out), -1);
}

// Each way a trigger can fail before it reaches an instance is tried here, and g_actions must be
// empty at the end.
TEST_F(FsmTest, UsersAndLookups)
{
    kr_fsm_user_t u = {};
    u.user = 2;
    EXPECT_EQ(kr_fsm_register_user(&u), -1);
    u.user = USER;
    EXPECT_EQ(kr_fsm_register_user(&u), -1);   // taken
    EXPECT_EQ(kr_fsm_register_user(nullptr), -1);
    u.user = 0;
    EXPECT_EQ(kr_fsm_register_user(&u), 0);    // no callbacks
    // User 0 is registered but has no get_fsm_info callback, so no instance can be looked up for
    // it.
    EXPECT_EQ(kr_fsm_trigger_event(0, RID, E_GO, 0, 0, nullptr), -1);
    EXPECT_EQ(kr_fsm_deregister_user(0), 0);
    EXPECT_EQ(kr_fsm_deregister_user(0), -1);
    EXPECT_EQ(kr_fsm_deregister_user(2), -1);

    EXPECT_EQ(kr_fsm_trigger_event(0, RID, E_GO, 0, 0, nullptr), -1);   // not registered
    EXPECT_EQ(kr_fsm_trigger_event(2, RID, E_GO, 0, 0, nullptr), -1);
    EXPECT_EQ(kr_fsm_trigger_event(USER, 999, E_GO, 0, 0, nullptr), -1);   // no holder
    kr_fsm_info_t empty = {nullptr};
    g_holders[5] = &empty;
    EXPECT_EQ(kr_fsm_trigger_event(USER, 5, E_GO, TXN, 0, nullptr), -1);   // holder without instance
    EXPECT_TRUE(g_actions.empty());
}

// Covers the two ways to make an instance: kr_fsm_create allocates it from arg.heap,
// kr_fsm_create_static uses memory that the holder already points to. The holder must therefore be
// empty for the first and set for the second.
TEST_F(FsmTest, CreateAndDestroy)
{
    kr_fsm_init_arg_t arg = {};
    arg.heap = heap;
    arg.rid = 8;
    memset(arg.name, 'n', sizeof arg.name);   // unterminated: 31 characters kept
    arg.table = &test_table;
    arg.init_state = BUSY;

    EXPECT_EQ(kr_fsm_create(nullptr, &arg), -1);
    kr_fsm_info_t h = {nullptr};
    EXPECT_EQ(kr_fsm_create(&h, nullptr), -1);
    kr_fsm_init_arg_t no_heap = arg;
    no_heap.heap = nullptr;
    EXPECT_EQ(kr_fsm_create(&h, &no_heap), -1);
    EXPECT_EQ(kr_fsm_create(&holder, &arg), -1);   // holder already set

    // A static instance is initialised in place, whatever it held before.
    kr_fsm_t mem;
    // Filled with a nonzero pattern so that a field the engine failed to initialise would show up
    // in the checks below.
    memset(&mem, 0xAB, sizeof mem);
    EXPECT_EQ(kr_fsm_create_static(&h, &arg), -1);   // no memory given
    h.fsm_ptr = &mem;
    ASSERT_EQ(kr_fsm_create_static(&h, &arg), 0);
    EXPECT_EQ(mem.cur_state, BUSY);
    EXPECT_EQ(mem.prev_state, BUSY);
    EXPECT_EQ(mem.txn_head, nullptr);
    EXPECT_EQ(mem.txn_cookie, 0u);
    EXPECT_EQ(mem.hist_next, 0);
    EXPECT_EQ(strlen(mem.name), 31u);
    EXPECT_EQ(mem.rid, 8u);
    // The second argument is 0 here and 1 for instances made with kr_fsm_create: mem is a local
    // variable and must not be handed back to a heap. The holder is cleared either way.
    EXPECT_EQ(kr_fsm_destroy(&h, 0), 0);
    EXPECT_EQ(h.fsm_ptr, nullptr);
    EXPECT_EQ(kr_fsm_destroy(nullptr, 1), -1);

    // A heap that cannot hold an instance.
    kr_heap_t *small = kr_heap_create("fsm small", 0, sizeof(kr_fsm_t));
    ASSERT_NE(small, nullptr);
    arg.heap = small;
    EXPECT_EQ(kr_fsm_create(&h, &arg), -1);
    // A failed create must leave the holder empty, and the heap check after it shows that nothing
    // stayed allocated.
    EXPECT_EQ(h.fsm_ptr, nullptr);
    EXPECT_EQ(kr_heap_destroy(small, 0), 0);
}

// A plain TEST, because the fixture's SetUp has already called kr_fsm_init and the first call here
// must succeed. That also relies on every earlier test having shut the engine down.
TEST(FsmEngine, InitAndExit)
{
    ASSERT_EQ(kr_fsm_init(), 0);
    EXPECT_EQ(kr_fsm_init(), -1);   // the heap exists already
    EXPECT_EQ(kr_fsm_exit(), 0);
    EXPECT_EQ(kr_fsm_exit(), -1);   // no heap
}

}  // namespace
