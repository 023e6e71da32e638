// The platform interface of the infrastructure library. The library is written
// once against these operations and built twice: over the C library for the
// agent and the tools (dpa/userspace/kr_platform_user.cpp), and over the
// kernel-API stand-in for the data path (KR_DATAPATH, supplied by the data
// path's platform layer).
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef KR_DATAPATH
#include "kr_platform_dp.h"
#else
#include <pthread.h>
#include <atomic>
#endif

// ---- Assertions -----------------------------------------------------------

// Set to make a failed assertion end the process; nothing in the system sets it.
extern uint32_t kr_assert_panic;

// Reports a failed condition. Returns 1 (the caller then takes its error exit)
// unless the panic switch is set, in which case it does not return.
int kr_assert_bad(const char *expr, const char *file, int line);

// The one pattern of the shared code: true when 'cond' failed and was
// reported, so that the caller takes its error exit.
//   if (KR_ASSERT_FAILS(cbuf != NULL)) return -1;
#define KR_ASSERT_FAILS(cond) (!(cond) && kr_assert_bad(#cond, __FILE__, __LINE__) != 0)

// ---- Locks ----------------------------------------------------------------

#ifndef KR_DATAPATH
// A lock that excludes other threads and can say whether it is held.
struct kr_spinlock_t {
    pthread_mutex_t mutex;
    std::atomic<int> held;
};
#endif

// 'name' labels the lock in the data-path build (lock class and rank); the
// user-space build ignores it.
int kr_spin_init(kr_spinlock_t *lock, const char *name);
void kr_spin_destroy(kr_spinlock_t *lock);
void kr_spin_lock(kr_spinlock_t *lock);
void kr_spin_unlock(kr_spinlock_t *lock);
int kr_spin_is_locked(kr_spinlock_t *lock);

// ---- Memory ---------------------------------------------------------------

uint32_t kr_platform_page_size(void);
void *kr_platform_alloc_page(void);
void *kr_platform_alloc_page_sleep(void);
void kr_platform_free_page(void *page);

// A platform heap behind one named heap. The data path creates a heap with the
// given sizes; user space ignores them.
void *kr_platform_heap_create(const char *name, uint32_t initial_bytes, uint32_t max_bytes);
void kr_platform_heap_destroy(void *heap);
void *kr_platform_heap_alloc(void *heap, uint32_t size);
void *kr_platform_heap_alloc_wait(void *heap, uint32_t size);
void kr_platform_heap_free(void *heap, void *ptr);

// ---- Time -----------------------------------------------------------------

void kr_platform_current_time(uint32_t *sec, uint32_t *usec);
uint32_t kr_platform_uptime(void);
uint64_t kr_platform_cycle_counter(void);
uint64_t kr_platform_cycles_per_second(void);
uint64_t kr_platform_cycles_to_us(uint64_t cycles);

// ---- Timers ---------------------------------------------------------------

typedef void (*kr_timer_cb_t)(void *arg);
typedef void *kr_timer_handle_t;   // null: no timer

kr_timer_handle_t kr_platform_timer_start(kr_timer_cb_t cb, void *arg, uint32_t usec, const char *name);
kr_timer_handle_t kr_platform_timer_start_periodic(kr_timer_cb_t cb, void *arg, uint32_t usec, const char *name);
int kr_platform_timer_cancel(kr_timer_handle_t timer);
// For use inside the timer's own callback; the timer queue frees the record.
int kr_platform_timer_cancel_from_timeout(kr_timer_handle_t timer);

#ifndef KR_DATAPATH
// ---- User space only: the agent's clock, link hooks, host hooks -------------

#include <ctime>

// The agent's clock, read by its timer queue: the wall-clock time of day
// (nanoseconds = microseconds x 1000) whatever 'clock' asks for; returns 0.
// It does not replace the C library's clock_gettime.
int kr_agent_clock_gettime(clockid_t clock, struct timespec *ts);

// Tests drive time: once set, this process's clock (kr_agent_clock_gettime
// and kr_platform_current_time) reads the virtual time instead of the wall
// clock until kr_agent_clock_use_real.
void kr_agent_clock_set_virtual(uint32_t sec, uint32_t usec);
void kr_agent_clock_advance_us(uint64_t usec);
void kr_agent_clock_use_real(void);

// Prints the formatted text to standard error and ends the process with
// status 255.
[[noreturn]] void Panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void *VSI_Alloc(uint32_t size);   // the C library's allocator
void VSI_Free(void *ptr);
// Host-log hooks: user space has no host log; they do nothing.
void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// User space has no link control: each returns 0 (set_autoneg nothing) and
// changes nothing.
int kr_platform_get_autoneg(void *device);
int kr_platform_get_speed(void *device);
int kr_platform_get_duplex(void *device);
int kr_platform_get_link_state(void *device);
int kr_platform_set_speed(void *device, uint32_t speed);
int kr_platform_set_duplex(void *device, uint32_t duplex);
void kr_platform_set_autoneg(void *device, uint32_t autoneg);
#endif
