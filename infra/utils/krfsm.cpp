// The state-machine engine: transitions, transactions and the history.
#include "krfsm.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kr_platform.h"
#include "krlog.h"

// Runs table-driven state machines for registered users: an event is looked up against an
// instance's current state, logged in its history, handed to the transition's action, and then the
// state moves. kr_fsm_init has to make the engine heap and clear the user table before users
// register, and a user has to be registered before its events are accepted. kr_fsm_trigger_event
// loops over the caller's event, events chained by actions and events of transactions that were
// waiting. The head of an instance's queue is its open transaction; entries appended behind it
// wait with their events unprocessed. No lock is taken here over the user table or an instance, so
// callers must keep calls on them from overlapping.
uint32_t kr_debug_print_krfsm = KR_DEBUG_DEFAULT;

namespace {

// One entry per user number, which is the index into fsm_users. Both callbacks may be null:
// without get_fsm_info no instance can be found for the user, and without txn_complete its
// transactions end unannounced.
struct fsm_user_slot_t {
    uint32_t in_use;
    char name[KR_FSM_NAME_SIZE];
    kr_fsm_get_fsm_info_t get_fsm_info;
    kr_fsm_txn_complete_t txn_complete;
};

fsm_user_slot_t fsm_users[KR_FSM_MAX_USERS];
// Holds transaction entries and event copies. Instances made by kr_fsm_create come from the heap
// named in their init argument instead.
kr_heap_t *kr_fsm_heap = KR_HEAP_NULL;

constexpr size_t KR_FSM_MSG_SIZE = 500;

}  // namespace

// Messages about one instance carry its name in front.
static void fsm_log(const kr_fsm_t *fsm, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

static void fsm_log(const kr_fsm_t *fsm, uint32_t level, const char *fmt, ...)
{
    // Tested before formatting, so a message that is switched off costs no vsnprintf.
    if ((kr_debug_print_krfsm & level) == 0) return;
    char text[KR_FSM_MSG_SIZE];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 499 characters is cut off. The result is passed on as a %s argument, so a
    // percent sign in it is not read as a format again.
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    KR_LOG(kr_debug_print_krfsm, level, "%s :: %s", fsm->name, text);
}

static void copy_name(char *dst, const char *src)
{
    // At most KR_FSM_NAME_SIZE - 1 characters are taken, which leaves room for the terminator; a
    // longer name is shortened without an error. The source must not be null.
    size_t n = strnlen(src, KR_FSM_NAME_SIZE - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

static bool user_valid(uint16_t user)
{
    // The range test comes first because it guards the array access.
    return user < KR_FSM_MAX_USERS && fsm_users[user].in_use != 0;
}

// ---- Engine and users -----------------------------------------------------

int kr_fsm_init(void)
{
    // A second start fails on the heap's name and keeps the engine heap it has.
    kr_heap_t *heap = kr_heap_create("FSM Infra", 51200, 512000);
    if (heap == KR_HEAP_NULL) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "Failed to create Heap for FSM Infra\n");
        return -1;
    }
    // The global and the user table change after the heap exists, so a failed start leaves earlier
    // registrations as they were.
    kr_fsm_heap = heap;
    memset(fsm_users, 0, sizeof fsm_users);
    return 0;
}

int kr_fsm_exit(void)
{
    if (KR_ASSERT_FAILS(kr_fsm_heap != NULL)) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "FSM Infra Heap NULL during Module Exit\n");
        return -1;
    }
    // Destroyed without force: while a transaction or event is still allocated the call fails, and
    // the pointer is kept so that those blocks can still be freed and the exit tried again.
    int rc = kr_heap_destroy(kr_fsm_heap, 0);
    if (rc == 0) kr_fsm_heap = KR_HEAP_NULL;
    return rc;
}

int kr_fsm_register_user(const kr_fsm_user_t *user)
{
    if (user == nullptr) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "NULL Argument for FSM User Registration\n");
        return -1;
    }
    if (user->user >= KR_FSM_MAX_USERS) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "Invalid FSM User %d for registration\n", user->user);
        return -1;
    }
    // The slot takes its own copy of the name and the callback pointers, so the caller's structure
    // need not outlive the call. A taken slot is refused rather than overwritten; to change
    // callbacks, deregister first.
    fsm_user_slot_t *slot = &fsm_users[user->user];
    if (slot->in_use != 0) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "FSM User %d already registered\n", user->user);
        return -1;
    }
    slot->in_use = 1;
    copy_name(slot->name, user->name);
    slot->get_fsm_info = user->get_fsm_info;
    slot->txn_complete = user->txn_complete;
    KR_LOG(kr_debug_print_krfsm, KR_LVL_DEBUG, "%s successfully registered as FSM User\n", slot->name);
    return 0;
}

int kr_fsm_deregister_user(uint16_t user)
{
    if (user >= KR_FSM_MAX_USERS) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "Invalid FSM User %d for de-registration\n", user);
        return -1;
    }
    fsm_user_slot_t *slot = &fsm_users[user];
    if (slot->in_use == 0) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "FSM User %d not registered\n", user);
        return -1;
    }
    // The name is saved because the slot is cleared before the closing message prints it.
    char name[KR_FSM_NAME_SIZE];
    copy_name(name, slot->name);
    // Clearing the slot also drops the callbacks. Transactions this user still has queued stay
    // there and are later freed without a completion call.
    memset(slot, 0, sizeof *slot);
    KR_LOG(kr_debug_print_krfsm, KR_LVL_DEBUG, "%s successfully de-registered as FSM User \n", name);
    return 0;
}

// Step 2 of a trigger or purge: the user's instance of resource 'rid'.
static kr_fsm_t *fsm_lookup(uint16_t user, uint32_t rid)
{
    kr_fsm_info_t *info = nullptr;
    // The index is not checked here: callers run user_valid first.
    kr_fsm_get_fsm_info_t get = fsm_users[user].get_fsm_info;
    // The callback reports through 'info', which starts as null, so a callback that finds nothing
    // can simply leave it alone.
    if (get != nullptr) get(rid, &info);
    if (info == nullptr) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "Failed to get FSM Info for RID %d, User %d\n", rid, user);
        return nullptr;
    }
    if (info->fsm_ptr == nullptr) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "FSM Not Created for RID %d, User %d\n", rid, user);
        return nullptr;
    }
    return info->fsm_ptr;
}

// ---- Instances ------------------------------------------------------------

static void fsm_init_instance(kr_fsm_t *fsm, const kr_fsm_init_arg_t *arg)
{
    // Clears the queue head and the history position too, so an instance set up again forgets what
    // it held. It must therefore have no queued transactions at this point, or their entries would
    // be lost.
    memset(fsm, 0, sizeof *fsm);
    fsm->heap = arg->heap;
    fsm->rid = arg->rid;
    copy_name(fsm->name, arg->name);
    fsm->table = arg->table;
    fsm->txn_cookie = 0;
    // Both states start equal, so the previous state is valid before the first transition.
    fsm->prev_state = (uint16_t)arg->init_state;
    fsm->cur_state = (uint16_t)arg->init_state;
}

// Shared by both create calls. The heap is required for a static instance as well, although its
// storage is not allocated from it.
static bool create_args_valid(const kr_fsm_info_t *info, const kr_fsm_init_arg_t *arg)
{
    if (info != nullptr && arg != nullptr && arg->heap != KR_HEAP_NULL) return true;
    KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "Invalid Args (fsm_info (%p), init_arg(%p), heap(%p))\n",
           (const void *)info, (const void *)arg, arg != nullptr ? (void *)arg->heap : nullptr);
    return false;
}

int kr_fsm_create(kr_fsm_info_t *fsm_info, const kr_fsm_init_arg_t *arg)
{
    if (!create_args_valid(fsm_info, arg)) return -1;
    // The holder must be empty: overwriting the pointer would lose the instance already there.
    if (KR_ASSERT_FAILS(fsm_info->fsm_ptr == NULL)) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "FSM Ptr already created for RID %d\n", arg->rid);
        return -1;
    }
    kr_fsm_t *fsm = (kr_fsm_t *)kr_heap_alloc_internal(arg->heap, sizeof(kr_fsm_t), __func__, __LINE__);
    if (fsm == nullptr) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_ERROR, "Failed to allocate FSM for RID %d\n", arg->rid);
        return -1;
    }
    fsm_init_instance(fsm, arg);
    // Published after the instance is filled in, and not touched if the allocation fails.
    fsm_info->fsm_ptr = fsm;
    KR_LOG(kr_debug_print_krfsm, KR_LVL_DEBUG, "Successfully created FSM for RID %d\n", arg->rid);
    return 0;
}

// Sets up storage that the caller has already placed in fsm_ptr, where kr_fsm_create demands that
// pointer be null. Such an instance is to be destroyed with free_fsm 0, since its memory was not
// allocated here.
int kr_fsm_create_static(kr_fsm_info_t *fsm_info, const kr_fsm_init_arg_t *arg)
{
    if (!create_args_valid(fsm_info, arg)) return -1;
    if (KR_ASSERT_FAILS(fsm_info->fsm_ptr != NULL)) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "FSM Ptr not set for RID %d\n", arg->rid);
        return -1;
    }
    fsm_init_instance(fsm_info->fsm_ptr, arg);
    KR_LOG(kr_debug_print_krfsm, KR_LVL_DEBUG, "Successfully initialized FSM for %s\n", fsm_info->fsm_ptr->name);
    return 0;
}

// The caller's buffer must suit the field asked for: four bytes for the cookie, the size of the
// state field for a state. memcpy is used, so the buffer need not be aligned.
int kr_fsm_get_info(kr_fsm_info_t *fsm_info, uint32_t field, void *out)
{
    if (fsm_info == nullptr || out == nullptr) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "NULL Args : FSM Info(%p), ret_data(%p)\n",
               (void *)fsm_info, out);
        return -1;
    }
    const kr_fsm_t *fsm = fsm_info->fsm_ptr;
    if (fsm == nullptr) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "FSM Not Created\n");
        return -1;
    }
    switch (field) {
    case KR_FSM_INFO_TXN_COOKIE: {
        // This is the cookie the next transaction will get, not that of the open one: after two
        // transactions, numbered 0 and 1, it reads 2. It is cut to 32 bits.
        uint32_t v = (uint32_t)fsm->txn_cookie;
        memcpy(out, &v, sizeof v);
        return 0;
    }
    case KR_FSM_INFO_CUR_STATE:
        memcpy(out, &fsm->cur_state, sizeof fsm->cur_state);
        return 0;
    case KR_FSM_INFO_PREV_STATE:
        memcpy(out, &fsm->prev_state, sizeof fsm->prev_state);
        return 0;
    default:
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "%s:Invalid FSM field input \n", "kr_fsm_get_info");
        return -1;
    }
}

// ---- Transaction queue ----------------------------------------------------

static void txn_unlink(kr_fsm_txn_t *txn)
{
    *txn->prev = txn->next;
    // 'prev' points at the link that leads to this entry, either txn_head or the 'next' of the
    // entry before, so the head needs no special case. The follower must take over that link
    // before the entry's own fields are cleared.
    if (txn->next != nullptr) txn->next->prev = txn->prev;
    txn->next = nullptr;
    txn->prev = nullptr;
}

// Makes the entry the open transaction, ahead of any that wait.
static void txn_push_head(kr_fsm_t *fsm, kr_fsm_txn_t *txn)
{
    txn->next = fsm->txn_head;
    txn->prev = &fsm->txn_head;
    if (fsm->txn_head != nullptr) fsm->txn_head->prev = &txn->next;
    fsm->txn_head = txn;
}

// Walks to the null link at the end, so waiting transactions are served in order of arrival. On an
// empty queue that link is txn_head itself.
static void txn_append(kr_fsm_t *fsm, kr_fsm_txn_t *txn)
{
    kr_fsm_txn_t **link = &fsm->txn_head;
    while (*link != nullptr) link = &(*link)->next;
    txn->next = nullptr;
    txn->prev = link;
    *link = txn;
}

// Ends one transaction already unlinked: the owner is told, then it is freed.
static void txn_complete_and_free(kr_fsm_txn_t *txn, uint32_t status)
{
    // The owner may have deregistered since the entry was opened, so the slot is checked again.
    // The callback runs before the free and can read the entry, but must not keep the pointer.
    if (user_valid(txn->user) && fsm_users[txn->user].txn_complete != nullptr)
        fsm_users[txn->user].txn_complete(txn, status);
    kr_heap_free(kr_fsm_heap, txn);
}

// Discards the entry of a trigger that never reached the queue. The owner gets no completion call
// for it.
static void txn_free_unqueued(kr_fsm_t *fsm, kr_fsm_txn_t **pending)
{
    if (*pending == nullptr) return;
    fsm_log(fsm, KR_LVL_DEBUG, "Transaction Entry not added to Queue. Freeing now\n");
    kr_heap_free(kr_fsm_heap, *pending);
    *pending = nullptr;
}

// Opens a transaction entry for 'ev' and writes its id into the event record
// and into *out_id.
static kr_fsm_txn_t *kr_fsm_create_txn_entry(kr_fsm_t *fsm, kr_fsm_event_t *ev, kr_fsm_txn_id_t *out_id)
{
    // The engine heap has a byte limit, so a long enough queue makes this fail; callers have to
    // handle null.
    kr_fsm_txn_t *txn = (kr_fsm_txn_t *)kr_heap_alloc_internal(kr_fsm_heap, sizeof(kr_fsm_txn_t), __func__, __LINE__);
    if (txn == nullptr) {
        fsm_log(fsm, KR_LVL_WARNING, "Failed to allocate TXN Entry\n");
        return nullptr;
    }
    memset(txn, 0, sizeof *txn);
    txn->user = ev->user;
    txn->event = ev->event;
    txn->rid = ev->rid;
    txn->user_data = ev->user_data;
    // The cookie is used up even if the entry is later freed without being queued. It restarts at
    // 0 with a new instance; the time in the id helps tell such transactions apart.
    txn->txn_id.cookie = fsm->txn_cookie++;
    kr_platform_current_time(&txn->txn_id.sec, &txn->txn_id.usec);
    ev->txn_id = txn->txn_id;
    if (out_id != nullptr) *out_id = txn->txn_id;
    fsm_log(fsm, KR_LVL_DEBUG, "Created TXN Entry(%p) : s(%d).u(%d), user info(%p) \n", (void *)txn,
            txn->txn_id.sec, txn->txn_id.usec, (void *)txn->user_data);
    return txn;
}

// The passes of a trigger overwrite their event in place, so they work on this heap copy, which
// drop_event finally frees.
static kr_fsm_event_t *kr_fsm_create_event(const kr_fsm_event_t *ev)
{
    kr_fsm_event_t *copy = (kr_fsm_event_t *)kr_heap_alloc_internal(kr_fsm_heap, sizeof(kr_fsm_event_t), __func__, __LINE__);
    if (copy != nullptr) *copy = *ev;
    return copy;
}

// Ends the transactions queued when the call starts; an owner's callback that
// queues more leaves them, and the call then fails.
static int fsm_purge_all(kr_fsm_t *fsm, uint32_t status)
{
    unsigned n = 0;
    for (kr_fsm_txn_t *t = fsm->txn_head; t != nullptr; t = t->next) n++;
    while (n-- > 0 && fsm->txn_head != nullptr) {
        // The head is read afresh each round, and the entry is unlinked before its owner is
        // called, so the callback sees a queue that no longer holds it.
        kr_fsm_txn_t *txn = fsm->txn_head;
        txn_unlink(txn);
        txn_complete_and_free(txn, status);
    }
    if (fsm->txn_head != nullptr) {
        fsm_log(fsm, KR_LVL_WARNING, "Failed to purge all txns\n");
        return -1;
    }
    fsm_log(fsm, KR_LVL_DEBUG, "Purged all pending txns\n");
    return 0;
}

int kr_fsm_purge_all_txns(kr_fsm_info_t *fsm_info, uint32_t status)
{
    if (fsm_info == nullptr || fsm_info->fsm_ptr == nullptr) return -1;
    return fsm_purge_all(fsm_info->fsm_ptr, status);
}

int kr_fsm_purge_txn_entry(const kr_fsm_txn_id_t *txn_id, uint16_t user, uint32_t rid, uint32_t status)
{
    if (txn_id == nullptr) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "Purge TXN Entry : NULL Arg !!\n");
        return -1;
    }
    if (!user_valid(user)) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "Purge TXN failed: Invalid user %d\n", user);
        return -1;
    }
    kr_fsm_t *fsm = fsm_lookup(user, rid);
    if (fsm == nullptr) return -1;
    for (kr_fsm_txn_t *txn = fsm->txn_head; txn != nullptr; txn = txn->next) {
        // The whole id must match byte for byte, cookie and time alike. Pass back the id that the
        // trigger wrote, not one built from the cookie alone.
        if (memcmp(&txn->txn_id, txn_id, sizeof *txn_id) != 0) continue;
        fsm_log(fsm, KR_LVL_DEBUG, "Found TXN, purging now\n");
        // The loop returns straight after this, so it does not step on from an entry that has been
        // freed.
        txn_unlink(txn);
        txn_complete_and_free(txn, status);
        return 0;
    }
    return -1;
}

int kr_fsm_destroy(kr_fsm_info_t *fsm_info, int free_fsm)
{
    if (fsm_info == nullptr) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "Destroy FSM : NULL Argument\n");
        return -1;
    }
    kr_fsm_t *fsm = fsm_info->fsm_ptr;
    if (fsm == nullptr) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_DEBUG, "FSM Not created, nothing to do\n");
        return 0;
    }
    // If callbacks queued more work the instance is kept and the call fails; the caller may try
    // again.
    if (fsm_purge_all(fsm, KR_FSM_TXN_DESTROYED) != 0) return -1;
    // Read now because the instance may be gone when the message is logged.
    uint32_t rid = fsm->rid;
    if (free_fsm != 0) kr_heap_free(fsm->heap, fsm);
    // Cleared even when the storage is kept, so later triggers through this holder are refused.
    fsm_info->fsm_ptr = nullptr;
    KR_LOG(kr_debug_print_krfsm, KR_LVL_DEBUG, "Successfully destroyed FSM for RID %d\n", rid);
    return 0;
}

// ---- Transitions and history ----------------------------------------------

static const char *name_of(const char *const *names, uint16_t count, uint16_t index)
{
    // Special state values can lie outside the name table, so the index is checked here rather
    // than by callers.
    if (names == nullptr || index >= count || names[index] == nullptr) return "Unknown";
    return names[index];
}

static const kr_fsm_transition_t *find_in_list(const kr_fsm_transition_list_t *list, uint16_t event)
{
    if (list == nullptr || list->transitions == nullptr) return nullptr;
    // The first match wins; a second entry for the same event in one list is never reached.
    for (uint16_t i = 0; i < list->count; i++)
        if (list->transitions[i].event == event) return &list->transitions[i];
    return nullptr;
}

static const kr_fsm_transition_t *fsm_lookup_transition(const kr_fsm_t *fsm, uint16_t event)
{
    const kr_fsm_state_table_t *tbl = fsm->table;
    uint16_t s = fsm->cur_state;
    const kr_fsm_transition_t *tr = nullptr;
    // NO_CHANGE and ANY are markers, not states to be in, so an instance holding either finds no
    // transition.
    if (tbl != nullptr && tbl->state_trans != nullptr && event < tbl->event_count && s < tbl->state_count &&
        s != KR_FSM_ST_NO_CHANGE && s != KR_FSM_ST_ANY) {
        // The state's own list comes first and the ANY list is a fallback, so a state can override
        // a general rule for one event.
        tr = find_in_list(tbl->state_trans[s], event);
        if (tr == nullptr && KR_FSM_ST_ANY < tbl->state_count)
            tr = find_in_list(tbl->state_trans[KR_FSM_ST_ANY], event);
    }
    if (tr == nullptr) {
        fsm_log(fsm, KR_LVL_WARNING, "No Transition found for Cur State %d, Event %d\n", s, event);
        return nullptr;
    }
    fsm_log(fsm, KR_LVL_DEBUG, "State[%s] <- Event[%s] -> New_State[%s]\n",
            name_of(tbl->state_names, tbl->state_count, s), name_of(tbl->event_names, tbl->event_count, event),
            name_of(tbl->state_names, tbl->state_count, tr->next_state));
    return tr;
}

static void fsm_history_add(kr_fsm_t *fsm, uint16_t event, const kr_fsm_transition_t *tr)
{
    // Called before the state moves: cur_state is still the state the event arrived in.
    uint16_t state = fsm->cur_state;
    uint16_t next = tr != nullptr ? tr->next_state : KR_FSM_ST_NO_TRANSITION;
    // Finds the newest entry of the ring. With a next slot of 3 it is 2; with a next slot of 0 it
    // is the last slot if the ring has wrapped, and otherwise there is none, shown as -1.
    int prev = -1;
    if (fsm->hist_next > 0)
        prev = fsm->hist_next - 1;
    else if (fsm->hist_wrapped != 0)
        prev = KR_FSM_HIST_SIZE - 1;
    bool dup = false;
    if (prev >= 0) {
        const kr_fsm_hist_t *h = &fsm->history[prev];
        dup = h->prev_state == state && h->event == event && h->next_state == next;
    }
    uint8_t dup_updt_ts = tr != nullptr ? tr->dup_updt_ts : 0;
    fsm_log(fsm, KR_LVL_DEBUG,
            "ADD LOG = curr_entry(%d), prev_entry(%d), dup_log(%d), dup_updt_ts(%d), has rolled(%d)\n",
            fsm->hist_next, prev, dup ? 1 : 0, dup_updt_ts, fsm->hist_wrapped);
    // A repeat of the newest entry is left out if the transition sets dup_updt_ts, and the older
    // entry keeps its time. Events without a transition count as 0 here, so each of them is
    // recorded.
    if (dup && dup_updt_ts != 0) return;
    kr_fsm_hist_t *h = &fsm->history[fsm->hist_next];
    kr_platform_current_time(&h->sec, &h->usec);
    h->repeat = 0;
    h->prev_state = state;
    h->event = event;
    h->next_state = next;
    // After the last slot writing resumes at 0 and overwrites the oldest entry. The wrapped flag
    // then stays set, which tells a full ring from an empty one.
    if (++fsm->hist_next >= KR_FSM_HIST_SIZE) {
        fsm->hist_next = 0;
        fsm->hist_wrapped = 1;
    }
}

// ---- Trigger --------------------------------------------------------------

// Frees the event of the pass and returns null: nothing further to process.
static kr_fsm_event_t *drop_event(kr_fsm_event_t *ev)
{
    kr_heap_free(kr_fsm_heap, ev);
    return nullptr;
}

// Ends the open transaction with 'status' and returns the event to process
// next: that of the transaction queued behind it, or null.
static kr_fsm_event_t *fsm_close_txn(kr_fsm_t *fsm, kr_fsm_event_t *ev, uint32_t status)
{
    fsm_log(fsm, KR_LVL_DEBUG, "TXN Status(%d), Event Flags(%x)\n", status, ev->flags);
    // A failing ordinary event leaves an open transaction alone.
    if (status != KR_FSM_TXN_CLOSED && (ev->flags & KR_FSM_EV_START_TXN) == 0) return drop_event(ev);
    // The head is the open transaction. It is empty when the caller's own new entry is still
    // pending, and then there is nothing to end here.
    kr_fsm_txn_t *open = fsm->txn_head;
    if (open == nullptr) return drop_event(ev);
    fsm_log(fsm, KR_LVL_DEBUG, "Purging Transaction Entry %p\n", (void *)open);
    txn_unlink(open);
    txn_complete_and_free(open, status);
    kr_fsm_txn_t *next = fsm->txn_head;
    if (next == nullptr) return drop_event(ev);
    // The waiting entry stays at the head and is now the open transaction; its event is rebuilt
    // from what was saved in it. With A, B and C queued, closing A runs B's event.
    ev->rid = next->rid;
    ev->event = next->event;
    ev->user = next->user;
    // Marks the event as the opener, so if it fails its own transaction is ended and the next one
    // gets its turn.
    ev->flags = KR_FSM_EV_START_TXN;
    ev->user_data = next->user_data;
    ev->txn_id = next->txn_id;
    return ev;
}

// Puts a transaction entry for a chained transaction-opening event at the head
// of the queue. Without an entry the chained event is dropped.
static bool chain_open_txn(kr_fsm_t *fsm, kr_fsm_event_t *chained)
{
    if ((chained->flags & KR_FSM_EV_START_TXN) == 0) return true;
    kr_fsm_txn_t *txn = kr_fsm_create_txn_entry(fsm, chained, nullptr);
    if (txn == nullptr) {
        fsm_log(fsm, KR_LVL_WARNING, "Failed to create TXN Entry\n");
        return false;
    }
    // Placed ahead of waiting transactions, because the chained event runs next and its entry must
    // be the open one.
    txn_push_head(fsm, txn);
    return true;
}

// Returns 1 when the caller's transaction was queued or is left open, 0 when the event was handled
// with nothing left open for it, and -1 on failure. The callbacks and actions run inside this
// call.
int kr_fsm_trigger_event(uint16_t user, uint32_t rid, uint16_t event, uint32_t flags, uintptr_t user_data,
                         kr_fsm_txn_id_t *txn_id)
{
    if (!user_valid(user)) {
        KR_LOG(kr_debug_print_krfsm, KR_LVL_WARNING, "Trigger Event failed: Invalid user %d\n", user);
        return -1;
    }
    kr_fsm_t *fsm = fsm_lookup(user, rid);
    if (fsm == nullptr) return -1;

    kr_fsm_event_t first = {rid, event, user, flags, user_data, {0, 0, 0}};
    // The caller's entry while it is outside the queue. It becomes the head once a pass succeeds
    // without chaining, closing or purging.
    kr_fsm_txn_t *pending = nullptr;
    if ((flags & KR_FSM_EV_START_TXN) != 0) {
        pending = kr_fsm_create_txn_entry(fsm, &first, txn_id);
        if (pending == nullptr) return -1;
        // Another transaction is open, so this event is not run now; it gets its turn when those
        // ahead of it have closed.
        if (fsm->txn_head != nullptr) {
            txn_append(fsm, pending);
            fsm_log(fsm, KR_LVL_DEBUG, "Added TXN at end of TXN Q\n");
            return 1;
        }
    }
    kr_fsm_event_t *ev = kr_fsm_create_event(&first);
    if (ev == nullptr) {
        fsm_log(fsm, KR_LVL_WARNING, "Alloc Event failed\n");
        if (pending != nullptr) kr_heap_free(kr_fsm_heap, pending);
        return -1;
    }

    int result = 0;
    // Later passes belong to chained or waiting events, and their failures do not change what the
    // caller is told.
    bool callers = true;   // the pass runs the caller's own event
    while (ev != nullptr) {
        const kr_fsm_transition_t *tr = fsm_lookup_transition(fsm, ev->event);
        fsm_history_add(fsm, ev->event, tr);
        if (tr == nullptr) {
            if (callers) result = -1;
            ev = fsm_close_txn(fsm, ev, KR_FSM_TXN_NO_TRANSITION);
            callers = false;
            continue;
        }

        uint32_t ac_flags = 0;
        kr_fsm_event_t chained;
        // Cleared on every pass, so fields an action leaves unset are zero and not remnants of the
        // pass before.
        memset(&chained, 0, sizeof chained);
        int rc = tr->action != nullptr ? tr->action(ev, &ac_flags, &chained) : 0;
        // The state moves before the action's result is examined, so a failed action also leaves
        // the instance in next_state. NO_CHANGE keeps both states as they are.
        if (tr->next_state != KR_FSM_ST_NO_CHANGE) {
            fsm->prev_state = fsm->cur_state;
            fsm->cur_state = tr->next_state;
        }
        if (rc != 0) {
            if (callers) result = -1;
            ev = fsm_close_txn(fsm, ev, KR_FSM_TXN_ACTION_FAILED);
            callers = false;
            continue;
        }
        if (callers) result = 0;
        callers = false;

        // A chained event runs on this same instance.
        bool has_chain = chained.event != KR_FSM_EV_NONE;
        // Whatever the action wrote for resource and user is replaced; its event, flags and user
        // data are used as given.
        chained.rid = ev->rid;
        chained.user = ev->user;

        // Tested before the close flag, so purging takes precedence if an action sets both.
        if ((ac_flags & KR_FSM_AC_PURGE_ALL) != 0) {
            if (pending != nullptr) kr_heap_free(kr_fsm_heap, pending);
            pending = nullptr;
            fsm_purge_all(fsm, KR_FSM_TXN_PURGED);
            if (!has_chain || !chain_open_txn(fsm, &chained)) {
                ev = drop_event(ev);
                continue;
            }
            *ev = chained;
            continue;
        }

        if ((ac_flags & KR_FSM_AC_CLOSE_TXN) != 0) {
            if (!has_chain) {
                ev = fsm_close_txn(fsm, ev, KR_FSM_TXN_CLOSED);
                continue;
            }
            // Closes the open transaction without starting the one behind it, since the chained
            // event goes first. fsm_close_txn would load the waiting event instead.
            fsm_log(fsm, KR_LVL_DEBUG, "TXN Status(%d), Event Flags(%x)\n", KR_FSM_TXN_CLOSED, ev->flags);
            if (pending != nullptr) kr_heap_free(kr_fsm_heap, pending);
            pending = nullptr;
            kr_fsm_txn_t *open = fsm->txn_head;
            if (open != nullptr) {
                fsm_log(fsm, KR_LVL_DEBUG, "Purging Transaction Entry %p\n", (void *)open);
                txn_unlink(open);
                txn_complete_and_free(open, KR_FSM_TXN_CLOSED);
            }
            if (!chain_open_txn(fsm, &chained)) {
                ev = drop_event(ev);
                continue;
            }
            *ev = chained;
            continue;
        }

        // While events are still being chained the entry stays pending; the first successful pass
        // that chains nothing puts it in the queue.
        if (pending != nullptr && !has_chain) {
            txn_push_head(fsm, pending);
            fsm_log(fsm, KR_LVL_DEBUG, "Added TXN as Head of TXN Q\n");
            pending = nullptr;
            result = 1;
        }
        // A chained event may open a transaction only along with a purge or close, handled above.
        // Here one might still be open, so such an event is dropped.
        if (!has_chain) {
            ev = drop_event(ev);
        } else if ((chained.flags & KR_FSM_EV_START_TXN) != 0) {
            fsm_log(fsm, KR_LVL_WARNING, "Action Function not allowed to start transaction.\n");
            ev = drop_event(ev);
        } else {
            fsm_log(fsm, KR_LVL_DEBUG, "AC FN Returned Event %d\n", chained.event);
            *ev = chained;
        }
    }
    // Still set if, for example, the caller's event found no transition or its action closed the
    // transaction at once; in the latter case the result is 0, not 1.
    txn_free_unqueued(fsm, &pending);
    return result;
}
