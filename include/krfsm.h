// The state-machine engine: table-driven machines for a few registered users.
// A user owns one instance per resource (named by the user's number and a
// 32-bit resource id) and supplies a static transition table; feeding an event
// runs the transition's action, moves the instance to the next state and
// follows any event the action chains. Events may open transactions: a second
// transaction waits in the instance's queue until the open one ends, and the
// user is told of every end through its txn_complete callback.
// Locking: none. The engine runs on the agent's main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krheap.h"

extern uint32_t kr_debug_print_krfsm;

constexpr uint16_t KR_FSM_MAX_USERS = 2;
constexpr size_t KR_FSM_NAME_SIZE = 32;     // names hold 31 characters and the NUL
constexpr uint16_t KR_FSM_HIST_SIZE = 64;

// Reserved states. A user's own states are numbered from KR_FSM_ST_FIRST.
constexpr uint16_t KR_FSM_ST_NO_TRANSITION = 0;   // only in history entries: no transition found
constexpr uint16_t KR_FSM_ST_NO_CHANGE = 1;       // a transition to it leaves the state as it is
constexpr uint16_t KR_FSM_ST_ANY = 2;             // its list holds the transitions valid in every state
constexpr uint16_t KR_FSM_ST_FIRST = 3;

constexpr uint16_t KR_FSM_EV_NONE = 0;

// Event flags.
constexpr uint32_t KR_FSM_EV_START_TXN = 0x1;   // the event opens a transaction

// Action flags, set by an action through its out argument.
constexpr uint32_t KR_FSM_AC_CLOSE_TXN = 0x1;   // closes the open transaction
constexpr uint32_t KR_FSM_AC_PURGE_ALL = 0x2;   // ends every transaction of the instance

// Completion statuses handed to txn_complete. Users may pass statuses of their
// own (above these) to the purge operations.
constexpr uint32_t KR_FSM_TXN_CLOSED = 0;          // an action closed it
constexpr uint32_t KR_FSM_TXN_DESTROYED = 1;       // the instance was destroyed with it pending
constexpr uint32_t KR_FSM_TXN_NO_TRANSITION = 2;   // its own event found no transition
constexpr uint32_t KR_FSM_TXN_ACTION_FAILED = 3;   // the action of its own event failed
constexpr uint32_t KR_FSM_TXN_PURGED = 4;          // an action ended all transactions

// Fields of kr_fsm_get_info.
constexpr uint32_t KR_FSM_INFO_TXN_COOKIE = 0;     // low 32 bits of txn_cookie, u32 out
constexpr uint32_t KR_FSM_INFO_CUR_STATE = 1;      // u16 out
constexpr uint32_t KR_FSM_INFO_PREV_STATE = 2;     // u16 out

// Names one transaction.
struct kr_fsm_txn_id_t {
    uint64_t cookie;
    uint32_t sec;
    uint32_t usec;
};
static_assert(sizeof(kr_fsm_txn_id_t) == 16, "transaction ids are compared whole");

// User data is held at pointer width: txn_complete frees what it points to.
struct kr_fsm_event_t {
    uint32_t rid;
    uint16_t event;
    uint16_t user;
    uint32_t flags;
    uintptr_t user_data;
    kr_fsm_txn_id_t txn_id;
};

struct kr_fsm_txn_t {
    kr_fsm_txn_t *next;
    kr_fsm_txn_t **prev;           // the pointer that points to this entry
    uint16_t user;
    uint16_t event;
    uint32_t rid;
    uintptr_t user_data;
    kr_fsm_txn_id_t txn_id;
};

// An action gets the event, zeroed action flags and a zeroed chained-event
// record; it sets flags and, to chain an event, a non-zero event number (the
// chained event always names the same instance). Returns 0 for success.
typedef int (*kr_fsm_action_t)(kr_fsm_event_t *event, uint32_t *ac_flags, kr_fsm_event_t *chained);

struct kr_fsm_transition_t {
    uint16_t event;
    uint16_t next_state;
    kr_fsm_action_t action;        // null: nothing to do
    uint32_t flags;                // the user's own; the engine does not read it
    uint8_t dup_updt_ts;           // set: a repeat of the last history entry is not recorded
};

struct kr_fsm_transition_list_t {
    uint16_t count;
    const kr_fsm_transition_t *transitions;
};

// A user's static table. state_trans is indexed by state; a null list means no
// transitions from that state.
struct kr_fsm_state_table_t {
    const char *name;
    const char *const *event_names;
    const char *const *state_names;
    uint16_t state_count;
    uint16_t event_count;
    const kr_fsm_transition_list_t *const *state_trans;
};

struct kr_fsm_hist_t {
    uint32_t sec;
    uint32_t usec;
    uint32_t repeat;               // kept at 0
    uint16_t prev_state;
    uint16_t event;
    uint16_t next_state;           // 0 when no transition was found
};

struct kr_fsm_t {
    kr_fsm_txn_t *txn_head;        // the open transaction, then those waiting
    kr_heap_t *heap;
    uint64_t txn_cookie;           // next transaction cookie
    uint32_t rid;
    char name[KR_FSM_NAME_SIZE];
    const kr_fsm_state_table_t *table;
    uint16_t prev_state;
    uint16_t cur_state;
    uint16_t hist_next;            // slot of the next history entry
    uint16_t hist_wrapped;         // 1 once the history has wrapped
    kr_fsm_hist_t history[KR_FSM_HIST_SIZE];
};

// The user-owned holder of one resource's instance; users put it first in
// their own per-resource record.
struct kr_fsm_info_t {
    kr_fsm_t *fsm_ptr;             // null when the resource has none
};

// Stores the address of the resource's holder in *info, or leaves it null.
// Its return value is not used.
typedef int (*kr_fsm_get_fsm_info_t)(uint32_t rid, kr_fsm_info_t **info);
// Told that a transaction has ended; frees whatever the entry's user data
// points to. The engine frees the entry itself after the call.
typedef void (*kr_fsm_txn_complete_t)(kr_fsm_txn_t *txn, uint32_t status);

struct kr_fsm_user_t {
    uint16_t user;
    char name[KR_FSM_NAME_SIZE];
    kr_fsm_get_fsm_info_t get_fsm_info;
    kr_fsm_txn_complete_t txn_complete;
};

struct kr_fsm_init_arg_t {
    kr_heap_t *heap;               // kr_fsm_create allocates the instance here
    uint32_t rid;
    char name[KR_FSM_NAME_SIZE];
    const kr_fsm_state_table_t *table;
    uint32_t init_state;
};

// Creates the engine heap "FSM Infra" and clears the user slots. 0 or -1.
int kr_fsm_init(void);

// Destroys the engine heap; returns the destroy's result (-1 while events or
// transaction entries are still live, the heap then stays), -1 without heap.
int kr_fsm_exit(void);

// Fills the slot of user->user (0 or 1). -1 for a null record, a number above
// 1 or a slot already taken.
int kr_fsm_register_user(const kr_fsm_user_t *user);

// Clears the user's slot. -1 for a number above 1 or a free slot.
int kr_fsm_deregister_user(uint16_t user);

// Allocates an instance from arg->heap, initialises it in the initial state
// and stores it in info->fsm_ptr, which must be null. 0 or -1.
int kr_fsm_create(kr_fsm_info_t *info, const kr_fsm_init_arg_t *arg);

// Initialises in place the instance that info->fsm_ptr already points to
// (the caller's memory, at least sizeof(kr_fsm_t)). 0 or -1.
int kr_fsm_create_static(kr_fsm_info_t *info, const kr_fsm_init_arg_t *arg);

// Ends the instance's pending transactions with status 1, frees the instance
// into its heap when 'free_fsm' is non-zero and clears info->fsm_ptr. A holder
// without instance gives 0; a null holder or a failed purge -1.
int kr_fsm_destroy(kr_fsm_info_t *info, int free_fsm);

// Reads one field (KR_FSM_INFO_*) of the instance into 'out', whose width the
// field gives. -1 for null arguments, no instance or an unknown field.
int kr_fsm_get_info(kr_fsm_info_t *info, uint32_t field, void *out);

// Feeds event 'event' to the instance of resource 'rid' of 'user'. With flags
// KR_FSM_EV_START_TXN the event opens a transaction whose id goes to *txn_id
// (when txn_id is not null). Returns -1 when the call failed or the event
// found no transition or its action failed; 1 when the event was queued
// behind an open transaction or its transaction was left open; 0 otherwise.
int kr_fsm_trigger_event(uint16_t user, uint32_t rid, uint16_t event, uint32_t flags,
                         uintptr_t user_data, kr_fsm_txn_id_t *txn_id);

// Ends every queued transaction of the instance with 'status', calling the
// owners' txn_complete. 0, or -1 when the queue is not empty afterwards.
int kr_fsm_purge_all_txns(kr_fsm_info_t *info, uint32_t status);

// Ends the one transaction named by 'txn_id' with 'status'. Purging the open
// transaction does not start the one behind it. 0, or -1 when none matches.
int kr_fsm_purge_txn_entry(const kr_fsm_txn_id_t *txn_id, uint16_t user, uint32_t rid, uint32_t status);
