// Thread wrappers over POSIX threads and the agent's helper-thread table.
#include "krdpa_thread.h"

#include <cerrno>
#include <cstdlib>

#include "krlog.h"

// Wraps POSIX mutexes, condition variables and threads as heap objects, and builds on them a table
// of helper threads. Launching a row creates its condition variable, its mutex and then its
// thread; cleanup ends the thread first and then frees the other two. A frame from the data path
// passes kr_chk_and_ntfy_helper, is matched to a row by its id, goes to the row's notify function
// and then wakes the helper. A non-null pointer in a row marks it as in use, so the pointers are
// cleared as their objects go. The code takes no lock on the table itself, so callers must not
// overlap launch, cleanup and notify for a row.
uint32_t kr_debug_print_krdpa_thread = KR_DEBUG_DEFAULT;
// Separate from the word above, so the helper table can be traced without the wrappers.
uint32_t kr_debug_print_krdpa_helper = KR_DEBUG_DEFAULT;

#define THR_LOG(level, ...) KR_LOG(kr_debug_print_krdpa_thread, level, __VA_ARGS__)
#define HLP_LOG(level, ...) KR_LOG(kr_debug_print_krdpa_helper, level, __VA_ARGS__)

// ---- Mutexes -------------------------------------------------------------------

int krdpa_mutex_create(pthread_mutex_t **mutex)
{
    if (mutex == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_INV_PARAM %s: Invalid Arg\n", __func__);
        return EINVAL;
    }
    *mutex = nullptr;
    // The caller owns the object and gives it back through krdpa_mutex_destroy. The out pointer is
    // set only after a successful init, so after a failure it is null and there is nothing to
    // free.
    pthread_mutex_t *m = static_cast<pthread_mutex_t *>(malloc(sizeof(*m)));
    if (m == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_MALLOC_ERR %s: Failed to alloc mutex\n", __func__);
        return ENOMEM;
    }
    int rc = pthread_mutex_init(m, nullptr);
    if (rc != 0) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_API_ERR %s: Failed to init mutex. Err %d \n", __func__, rc);
        free(m);
        return rc;
    }
    *mutex = m;
    return 0;
}

// The memory is freed only if the destroy succeeded. On an error the pointer stays valid and still
// belongs to the caller.
int krdpa_mutex_destroy(pthread_mutex_t *mutex)
{
    if (mutex == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_INV_PARAM %s: Invalid Arg \n", __func__);
        return EINVAL;
    }
    int rc = pthread_mutex_destroy(mutex);
    if (rc != 0) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_API_ERR %s: Failed to destroy mutex. Err %d \n", __func__, rc);
        return rc;
    }
    free(mutex);
    return 0;
}

int krdpa_mutex_lock(pthread_mutex_t *mutex)
{
    int rc = mutex == nullptr ? EINVAL : pthread_mutex_lock(mutex);
    if (rc != 0) THR_LOG(KR_LVL_DEBUG, "%s: Failed to lock mutex. Err %d \n", __func__, rc);
    return rc;
}

int krdpa_mutex_unlock(pthread_mutex_t *mutex)
{
    int rc = mutex == nullptr ? EINVAL : pthread_mutex_unlock(mutex);
    if (rc != 0) THR_LOG(KR_LVL_DEBUG, "%s: Failed to Unlock mutex. Err %d \n", __func__, rc);
    return rc;
}

// A mutex that is already held gives EBUSY, and unlike in lock and unlock no failure is logged.
int krpda_mutex_trylock(pthread_mutex_t *mutex)
{
    return mutex == nullptr ? EINVAL : pthread_mutex_trylock(mutex);
}

// ---- Condition variables ----------------------------------------------------------

int krdpa_cond_init(pthread_cond_t **cond)
{
    if (cond == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_INV_PARAM %s: Invalig Arg\n", __func__);
        return EINVAL;
    }
    *cond = nullptr;
    // Default attributes are used, so the deadlines of krdpa_cond_timedwait are measured on the
    // realtime clock.
    pthread_cond_t *c = static_cast<pthread_cond_t *>(malloc(sizeof(*c)));
    if (c == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_MALLOC_ERR %s: Failed to alloc condvar\n", __func__);
        return ENOMEM;
    }
    int rc = pthread_cond_init(c, nullptr);
    if (rc != 0) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_API_ERR %s: Failed to initialize. CondVar %p Err %d \n", __func__,
                (void *)c, rc);
        free(c);
        return rc;
    }
    *cond = c;
    return 0;
}

int krdpa_cond_destroy(pthread_cond_t *cond)
{
    if (cond == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_INV_PARAM %s: Invalid Arg \n", __func__);
        return EINVAL;
    }
    int rc = pthread_cond_destroy(cond);
    if (rc != 0) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_API_ERR %s: Failed to Destroy. condvar %p Err %d \n", __func__,
                (void *)cond, rc);
        return rc;
    }
    free(cond);
    return 0;
}

// Takes the mutex itself, so the caller must not hold it: a default mutex locked twice by one
// thread deadlocks. Only null arguments give an error; a failed lock or signal still returns 0.
int krdpa_cond_signal(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    if (cond == nullptr || mutex == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_INV_PARAM %s: Invalid Args condvar %p mutex %p\n", __func__, (void *)cond,
                (void *)mutex);
        return EINVAL;
    }
    if (krdpa_mutex_lock(mutex) != 0) return 0;
    int rc = pthread_cond_signal(cond);
    krdpa_mutex_unlock(mutex);
    if (rc != 0) THR_LOG(KR_LVL_DEBUG, "%s: retval %d \n", __func__, rc);
    return 0;
}

// Here the caller must already hold the mutex, unlike in the signal and timed wait functions, and
// holds it again on return. A wake can be spurious, so the caller has to test its own condition
// afterwards.
int krdpa_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex)
{
    if (cond == nullptr || mutex == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_INV_PARAM %s: Invalid Args condvar %p mutex %p\n", __func__, (void *)cond,
                (void *)mutex);
        return EINVAL;
    }
    int rc = pthread_cond_wait(cond, mutex);
    if (rc != 0) THR_LOG(KR_LVL_DEBUG, "%s: retval %d \n", __func__, rc);
    return 0;
}

// A thread cancelled in a condition wait gets the mutex back before it ends;
// without this the helper's mutex would stay locked and could not be destroyed.
static void unlock_on_cancel(void *mutex)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(mutex));
}

// The deadline is an absolute time, not a duration. A signal, a timeout and a spurious wake all
// return 0, with ETIMEDOUT going only to the log, so the caller must look at its own state to
// learn why it woke.
int krdpa_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex, const struct timespec *deadline)
{
    if (cond == nullptr || mutex == nullptr || deadline == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_INV_PARAM %s: Invalid Args condvar %p mutex %p tspec %p\n", __func__,
                (void *)cond, (void *)mutex, (const void *)deadline);
        return EINVAL;
    }
    if (krdpa_mutex_lock(mutex) != 0) return 0;
    int rc;
    // The push and pop macros may open and close a block, so rc is declared before them and no
    // return may stand between them. The 0 in the pop removes the handler without running it,
    // because the normal path unlocks just below.
    pthread_cleanup_push(unlock_on_cancel, mutex);
    rc = pthread_cond_timedwait(cond, mutex, deadline);
    pthread_cleanup_pop(0);
    krdpa_mutex_unlock(mutex);
    if (rc != 0) THR_LOG(KR_LVL_DEBUG, "%s: retval %d \n", __func__, rc);
    return 0;
}

// ---- Threads ----------------------------------------------------------------------

int krdpa_helper_thread_create(pthread_t **thread, krdpa_thread_fn_t fn, void *arg)
{
    if (thread == nullptr || fn == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_INV_PARAM %s: Invalid args:thread %p func %p \n", __func__, (void *)thread,
                (void *)fn);
        return EINVAL;
    }
    *thread = nullptr;
    pthread_t *t = static_cast<pthread_t *>(malloc(sizeof(*t)));
    if (t == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_MALLOC_ERR %s: Failed to alloc thread struct.\n", __func__);
        return ENOMEM;
    }
    // The new thread may be running before the handle is stored in *thread, so it must not count
    // on finding the handle there at its start.
    int rc = pthread_create(t, nullptr, fn, arg);
    if (rc != 0) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_API_ERR %s: Failed to create thread. Err %d \n", __func__, rc);
        free(t);
        return rc;
    }
    *thread = t;
    return 0;
}

// Blocks until the thread has ended. Cancellation is deferred by default, so a thread function has
// to reach a cancellation point such as a condition wait, or the join does not return. After a 0
// the handle is freed and must not be used again.
int krdpa_helper_thread_cancel(pthread_t *thread)
{
    if (thread == nullptr) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_INV_PARAM %s: Invalid Arg \n", __func__);
        return EINVAL;
    }
    int rc = pthread_cancel(*thread);
    if (rc != 0) {
        // The thread has already ended. It was never joined (this handle is
        // freed by its first join), so reap it instead of leaking it.
        THR_LOG(KR_LVL_DEBUG, "%s: Failed to cancel thread %d\n", __func__, rc);
        pthread_join(*thread, nullptr);
        free(thread);
        return 0;
    }
    // The join must come before the free: only then is it certain that the thread no longer runs
    // on objects the caller is about to destroy.
    rc = pthread_join(*thread, nullptr);
    if (rc != 0 && rc != ESRCH) {
        THR_LOG(KR_LVL_LOG, "DPATHREAD_API_ERR %s: Failed to wait on helper thread terminate ret %d \n", __func__,
                rc);
        return rc;
    }
    free(thread);
    return 0;
}

// ---- Helper table ------------------------------------------------------------------

dpa_helper_t dpa_helper[KR_DPA_HELPER_ROWS] = {
    // The ACL-logging agent puts its thread and notify functions here when it starts.
    {1, "Acllog thread", nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Works only for the argument that the launch functions pass to a thread, the address of the row's
// thread field. Taking the field's offset from that address gives the start of the row, from which
// the helper reaches its mutex and condition variable.
dpa_helper_t *kr_helper_row_of(void *arg)
{
    return reinterpret_cast<dpa_helper_t *>(static_cast<char *>(arg) - offsetof(dpa_helper_t, thread));
}

// The row of helper 'id' among the rows before the first of id 0.
static dpa_helper_t *find_helper(uint16_t id)
{
    for (int i = 0; i < KR_DPA_HELPER_ROWS && dpa_helper[i].id != 0; i++)
        if (dpa_helper[i].id == id) return &dpa_helper[i];
    return nullptr;
}

// A row holds a helper from its launch until a cleanup has emptied it.
static bool row_in_use(const dpa_helper_t *row)
{
    // One pointer left over is enough, so a row whose cleanup stopped halfway is not launched over
    // its remaining objects.
    return row->thread != nullptr || row->mutex != nullptr || row->cond != nullptr;
}

// Returns 0, -1 for an unknown id, EBUSY for a row in use, or the error of the step that failed. A
// failure undoes the earlier steps and leaves the row empty, so it can be tried again.
int kr_launch_helper(uint16_t id)
{
    dpa_helper_t *row = find_helper(id);
    if (row == nullptr) return -1;
    // A second thread would overwrite the first one's objects and leave it
    // running where no cleanup reaches it.
    if (row_in_use(row)) {
        HLP_LOG(KR_LVL_LOG, "DPAHELPER_INTERNAL_ERR %s: helper %d already launched\n", "launch_helper", id);
        return EBUSY;
    }
    int rc = krdpa_cond_init(&row->cond);
    if (rc != 0) {
        HLP_LOG(KR_LVL_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to init the condvar\n", "launch_helper");
        return rc;
    }
    rc = krdpa_mutex_create(&row->mutex);
    if (rc != 0) {
        HLP_LOG(KR_LVL_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to create the thread mutex\n", "launch_helper");
        krdpa_cond_destroy(row->cond);
        row->cond = nullptr;
        return rc;
    }
    // The thread comes last because it may use the mutex and the condition variable at once. A row
    // whose thread_fn is still null gets EINVAL here and is undone like any other failure.
    rc = krdpa_helper_thread_create(&row->thread, row->thread_fn, &row->thread);
    if (rc != 0) {
        HLP_LOG(KR_LVL_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to create the helper thread\n", "launch_helper");
        krdpa_mutex_destroy(row->mutex);
        krdpa_cond_destroy(row->cond);
        row->mutex = nullptr;
        row->cond = nullptr;
        return rc;
    }
    return 0;
}

// The thread must go first, as it may be waiting on the condition variable or holding the mutex. A
// helper that has no thread gives EINVAL from the cancel.
int kr_cleanup_helper(uint16_t id)
{
    dpa_helper_t *row = find_helper(id);
    if (row == nullptr) return -1;
    int rc = krdpa_helper_thread_cancel(row->thread);
    if (rc != 0) {
        HLP_LOG(KR_LVL_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to cancle helper thread\n", "cleanup_helper");
        return rc;
    }
    row->thread = nullptr;
    rc = krdpa_mutex_destroy(row->mutex);
    if (rc != 0) {
        HLP_LOG(KR_LVL_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to destroy thread mutex\n", "cleanup_helper");
        return rc;
    }
    row->mutex = nullptr;
    rc = krdpa_cond_destroy(row->cond);
    if (rc != 0) {
        HLP_LOG(KR_LVL_LOG, "DPAHELPER_INTERNAL_ERR %s: failed to destroy condvar\n", "cleanup_helper");
        return rc;
    }
    row->cond = nullptr;
    return 0;
}

void kr_launch_helpers(void)
{
    int rows = 0;
    for (int i = 0; i < KR_DPA_HELPER_ROWS && dpa_helper[i].id != 0; i++, rows++) {
        dpa_helper_t *row = &dpa_helper[i];
        // Helpers that already run are passed over, so a repeated call does not start them twice.
        if (row_in_use(row)) continue;
        int rc_cond = krdpa_cond_init(&row->cond);
        int rc_mutex = krdpa_mutex_create(&row->mutex);
        // A helper without its mutex and condition variable could not wait.
        if (rc_cond == 0 && rc_mutex == 0) {
            krdpa_helper_thread_create(&row->thread, row->thread_fn, &row->thread);
            continue;
        }
        // Both creations were tried, so either one may have succeeded alone; only what exists is
        // destroyed. Clearing the pointers makes the row count as free for a later launch.
        if (rc_cond == 0) krdpa_cond_destroy(row->cond);
        if (rc_mutex == 0) krdpa_mutex_destroy(row->mutex);
        row->cond = nullptr;
        row->mutex = nullptr;
    }
    HLP_LOG(KR_LVL_INFO, "%s: Launched %d threads \n", __func__, rows);
}

void kr_cleanup_helpers(void)
{
    int rows = 0, done = 0;
    for (int i = 0; i < KR_DPA_HELPER_ROWS && dpa_helper[i].id != 0; i++, rows++) {
        dpa_helper_t *row = &dpa_helper[i];
        // An error in one row does not keep the others from being cleaned up. If the thread may
        // still run, its mutex and condition variable are left alone.
        if (krdpa_helper_thread_cancel(row->thread) != 0) {
            HLP_LOG(KR_LVL_LOG, "DPAHELPER_INTERNAL_ERR %s: Err in thread cancel %d \n", __func__, i);
            continue;
        }
        row->thread = nullptr;
        if (krdpa_mutex_destroy(row->mutex) == 0) row->mutex = nullptr;
        if (krdpa_cond_destroy(row->cond) == 0) row->cond = nullptr;
        done++;
    }
    HLP_LOG(KR_LVL_INFO, "%s: Cleanup success for %d of %d threads \n", __func__, done, rows);
}

int krdpa_thread_notify(uint16_t id, const kr_helper_ntfy_t *frame, uint32_t len)
{
    HLP_LOG(KR_LVL_DEBUG, "%s: Helper id %d \n", __func__, id);
    // The id comes from a frame's first byte: only ids of the table's rows,
    // and only a helper that runs, may be handed a frame.
    dpa_helper_t *row = id == 0 || id > KR_DPA_HELPER_ROWS ? nullptr : find_helper(id);
    // A row that is only partly set up is treated like an unknown id, so no frame reaches a helper
    // that could not be woken.
    if (row != nullptr && (row->thread == nullptr || row->mutex == nullptr || row->cond == nullptr)) row = nullptr;
    if (row == nullptr) {
        HLP_LOG(KR_LVL_LOG, "DPAHELPER_INTERNAL_ERR %s: Helper Thread Info not found for id %d \n", __func__, id);
        return -1;
    }
    // Runs on the caller's thread and before the signal, so what it stores is in place when the
    // helper wakes. The row's mutex is not held here, and the signal below takes it only
    // afterwards. The function is optional.
    if (row->notify_fn != nullptr) row->notify_fn(frame, len);
    krdpa_cond_signal(row->cond, row->mutex);
    return 0;
}

// Only the data path's own records: a station's frame that carries the
// marker has a source address where a helper message has zeros.
static bool from_data_path(const kr_helper_ntfy_t *frame, uint32_t len)
{
    // The exact length is required, and testing it first also bounds the loop below.
    if (len != KR_HELPER_NTFY_MSG_LEN) return false;
    for (uint32_t i = KR_HELPER_NTFY_ZERO_FROM; i < KR_HELPER_NTFY_MARKER_OFFSET; i++)
        if (frame[i] != 0) return false;
    return true;
}

// Returns 1 only if the frame was recognised and handed to a running helper. A well-formed message
// for an unknown id gives 0 and the warning, just like an ordinary frame.
int kr_chk_and_ntfy_helper(const kr_helper_ntfy_t *frame, uint32_t len)
{
    // The order matters: null and length are tested before any byte is read, and the notify call
    // stands last because it acts on the helper and may run only when all other tests have passed.
    // The marker is stored with its low byte first.
    if (frame != nullptr && len >= KR_HELPER_NTFY_HDR_LEN && from_data_path(frame, len) &&
        frame[KR_HELPER_NTFY_MARKER_OFFSET] == KR_HELPER_NTFY_MARKER_LO &&
        frame[KR_HELPER_NTFY_MARKER_OFFSET + 1] == KR_HELPER_NTFY_MARKER_HI &&
        krdpa_thread_notify(frame[KR_HELPER_NTFY_ID_OFFSET], frame, len) == 0)
        return 1;
    HLP_LOG(KR_LVL_LOG, "DPAHELPER_INTERNAL_WARN %s: Not a helper ntfy \n", __func__);
    return 0;
}
