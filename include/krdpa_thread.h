// Thread wrappers and the agent's helper threads.
//
// The wrappers allocate POSIX mutexes, condition variables and thread handles,
// check their arguments and log every failure; they return 0 or the POSIX
// error number (22 invalid argument, 12 no memory, 3 no such thread) and leave
// an out pointer null on failure.
//
// Helper threads are rows of the fixed table dpa_helper. The main thread
// launches, notifies and cleans up helpers; only it writes the table. A helper
// is cancelled only where it waits (deferred cancellation), and a helper
// cancelled inside krdpa_cond_timedwait leaves its mutex unlocked.
//
// Agent only.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

extern uint32_t kr_debug_print_krdpa_thread;   // DPATHREAD messages
extern uint32_t kr_debug_print_krdpa_helper;   // DPAHELPER messages and the helper table

// ---- Wrappers ---------------------------------------------------------------

// Allocates and initialises a mutex into *mutex (null first, null on failure).
int krdpa_mutex_create(pthread_mutex_t **mutex);
// Destroys and frees a mutex; on a failed destroy the memory is kept.
int krdpa_mutex_destroy(pthread_mutex_t *mutex);
int krdpa_mutex_lock(pthread_mutex_t *mutex);
int krdpa_mutex_unlock(pthread_mutex_t *mutex);
// The try-lock result (0 when taken, 16 when held elsewhere), without message.
int krpda_mutex_trylock(pthread_mutex_t *mutex);

// Allocates and initialises a condition variable into *cond.
int krdpa_cond_init(pthread_cond_t **cond);
int krdpa_cond_destroy(pthread_cond_t *cond);
// Signals 'cond' under 'mutex' (taken and released here). 0, or 22 for a null
// argument; a failed signal is only logged.
int krdpa_cond_signal(pthread_cond_t *cond, pthread_mutex_t *mutex);
// Waits on 'cond'; the caller holds 'mutex'. 0, or 22 for a null argument.
int krdpa_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex);
// Takes 'mutex', waits until signalled or until the absolute CLOCK_REALTIME
// 'deadline', releases 'mutex'. 0 after a signal, a time-out or a failure
// alike (so a caller decides from its own state, checked under the mutex); 22
// for a null argument. A cancellation point: cancelled in the wait, the
// thread ends with 'mutex' released.
int krdpa_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex, const struct timespec *deadline);

typedef void *(*krdpa_thread_fn_t)(void *arg);

// Starts a joinable thread running fn(arg); its handle goes into *thread.
int krdpa_helper_thread_create(pthread_t **thread, krdpa_thread_fn_t fn, void *arg);
// Cancels the thread, waits for it to end and frees its handle. 0 also when
// the thread had already ended; on another join failure the error is returned
// and the handle kept.
int krdpa_helper_thread_cancel(pthread_t *thread);

// ---- Helper messages ----------------------------------------------------------

// kr_helper_ntfy_t: one byte of a helper message as read from the agent's
// layer-2 device. Byte 0 holds the helper id, bytes 14-15 the marker 0x2011 in
// host order (0x11, 0x20), where a supervisor frame has its LLC header.
typedef uint8_t kr_helper_ntfy_t;

constexpr uint32_t KR_HELPER_NTFY_ID_OFFSET = 0;
constexpr uint32_t KR_HELPER_NTFY_MARKER_OFFSET = 14;
constexpr uint8_t KR_HELPER_NTFY_MARKER_LO = 0x11;
constexpr uint8_t KR_HELPER_NTFY_MARKER_HI = 0x20;
constexpr uint32_t KR_HELPER_NTFY_HDR_LEN = 16;   // bytes a frame needs to be one
// The data path writes every helper message whole, 272 bytes, into the
// notification queue of device 0; bytes 4-13, where a frame from the switch
// has its source address, are zero. The switch drops frames without a source
// address, so a station cannot make a record that looks like one.
constexpr uint32_t KR_HELPER_NTFY_MSG_LEN = 272;
constexpr uint32_t KR_HELPER_NTFY_ZERO_FROM = 4;

// ---- Helper table -------------------------------------------------------------

// Runs on the main thread for each message of its helper, before the helper
// is woken; 'len' is the number of bytes of 'frame'. The caller keeps the frame.
typedef int (*krdpa_notify_fn_t)(const kr_helper_ntfy_t *frame, uint32_t len);

constexpr int KR_DPA_HELPER_ROWS = 10;

// One helper. A helper thread gets the address of its row's 'thread' field as
// argument; kr_helper_row_of() turns it back into the row, whose 'mutex' and
// 'cond' are set before the thread starts.
struct dpa_helper_t {
    uint16_t id;                 // 1 and up; 0 ends the table
    const char *name;
    krdpa_thread_fn_t thread_fn;
    krdpa_notify_fn_t notify_fn; // optional
    pthread_t *thread;           // null until launched
    pthread_mutex_t *mutex;
    pthread_cond_t *cond;
};

extern dpa_helper_t dpa_helper[KR_DPA_HELPER_ROWS];

// The row whose 'thread' field is at 'arg' (a helper thread's argument).
dpa_helper_t *kr_helper_row_of(void *arg);

// Creates the row's condition variable, mutex and thread. 0, -1 when no row
// has this id, EBUSY when the row still holds a helper (launched and not
// cleaned up), or the failing wrapper's error (what was created is undone).
int kr_launch_helper(uint16_t id);
// Cancels the row's thread, then destroys its mutex and condition variable,
// emptying the row. 0, -1 when no row has this id, or the first error met.
int kr_cleanup_helper(uint16_t id);
// The same for every row, ignoring failures; rows that hold a helper are left
// as they are.
void kr_launch_helpers(void);
void kr_cleanup_helpers(void);

// Runs the notify function of helper 'id' with the frame, then wakes the
// helper. 0, or -1 when no row has this id.
int krdpa_thread_notify(uint16_t id, const kr_helper_ntfy_t *frame, uint32_t len);
// 1 when 'frame' ('len' bytes) is a helper message of the data path (its
// marker, its length and its zero bytes 4-13) and its helper was notified,
// else 0. The caller keeps the frame in both cases.
int kr_chk_and_ntfy_helper(const kr_helper_ntfy_t *frame, uint32_t len);

// ---- The ACL-logging helper (helper 1) -----------------------------------------
// The ACL-logging agent (dpa/base/policy) puts these into row 1 when it starts.

// The helper's body; returns when the agent stops it or shuts down.
void *kr_acllog_thread(void *arg);
// Queues the message's payload for the helper. 0 when queued, -1 otherwise
// (also when 1024 wait already: counted and logged).
int kr_acllog_ntfy(const kr_helper_ntfy_t *frame, uint32_t len);
