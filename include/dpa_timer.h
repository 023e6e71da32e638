// The agent's timers: one queue of timer records sorted by expiry, run by the
// select loop on the main thread. Times are {seconds, nanoseconds} pairs read
// from the agent's clock (kr_agent_clock_gettime).
//
// Locking: none. Every timer call and every callback runs on the agent's main
// thread.
#pragma once

#include <cstdint>

#include "kr_platform.h"

struct dpa_time_t {
    int32_t sec;
    int32_t nsec;
};

constexpr uint32_t DPA_TIMER_NAME_SIZE = 64;   // 63 characters and the NUL

// A timer; its handle is the record's address. Not queued: next and prev
// point at the record itself.
struct dpa_timer_t {
    dpa_timer_t *next;
    dpa_timer_t *prev;
    kr_timer_cb_t callback;
    void *argument;
    dpa_time_t expiry;    // absolute; cleared when the record leaves the queue
    char name[DPA_TIMER_NAME_SIZE];
    int32_t period;       // microseconds, as given
    uint32_t periodic;    // 1: re-armed after each run; cleared by dpa_timer_del
};

// The queue head (empty when its next points at itself), the last clock
// reading against which expiry is judged, and the result of dpa_time_add and
// dpa_time_diff.
extern dpa_timer_t dpa_timer_q;
extern dpa_time_t dpa_current_time;
extern dpa_time_t time_return;

// Where timer records come from. The transport points this at its heap; the
// default is the C library's allocator.
typedef void *(*dpa_timer_alloc_fn_t)(uint32_t size);
typedef void (*dpa_timer_free_fn_t)(void *ptr);
void dpa_timer_set_allocator(dpa_timer_alloc_fn_t alloc, dpa_timer_free_fn_t release);

// Reads the clock into dpa_current_time and queues a timer that expires
// 'period' microseconds from now and calls callback(argument); periodic 1
// re-arms it after each run. Returns the record, or null (no timer) when the
// record cannot be allocated, the callback is null, the period is negative,
// or a periodic timer's period is not positive.
dpa_timer_t *dpa_timer_add(kr_timer_cb_t callback, void *argument, int32_t period, const char *name,
                           uint32_t periodic);

// Stops 'timer' for good: clears its periodic flag and takes it off the
// queue; with 'free' non-zero also frees it. Null does nothing. From inside
// the timer's own callback the record is never freed here: the expiry run
// frees it once the callback has returned. The handle must not be used after
// it has been freed (a one-shot timer is freed once it has run). Returns 0.
int dpa_timer_del(dpa_timer_t *timer, uint32_t free);

// The expiry run of the select loop: runs, in expiry order, every timer whose
// expiry is not later than dpa_current_time (the caller reads the clock into
// it first); re-arms periodic timers from the time their callback returned,
// frees the others. Timers added by a callback with a period of 0 run in the
// same run.
void dpa_timer_run_expired(void);

// Reads the agent's clock into dpa_current_time.
void dpa_timer_read_clock(void);

// The sorted queue. o_init: empties 'queue'; 1, or 0 for null. o_enqueue:
// inserts after every entry with an expiry not later than the entry's.
// o_dequeue: removes and returns the first entry when it is due against
// dpa_current_time, else null. o_unqueue: removes 'entry' wherever it is and
// returns it. A removed entry points at itself and has its expiry cleared.
int o_init(dpa_timer_t *queue);
void o_enqueue(dpa_timer_t *queue, dpa_timer_t *entry);
dpa_timer_t *o_dequeue(dpa_timer_t *queue);
dpa_timer_t *o_unqueue(dpa_timer_t *entry);

// 1 for any timer handle that is not null.
int timer_pending(const dpa_timer_t *handle);

// Time arithmetic.
// t + ns, carrying whole seconds while the nanoseconds exceed 1,000,000,000
// (a sum of exactly 1,000,000,000 stays as it is).
dpa_time_t dpa_time_add_ns(dpa_time_t t, int32_t ns);
// a + b with the same carry, into time_return; returns &time_return.
dpa_time_t *dpa_time_add(const dpa_time_t *a, const dpa_time_t *b);
// a - b, {0, a.ns - b.ns} for equal seconds, {0, 0} when a's seconds are
// smaller; into time_return; returns &time_return.
dpa_time_t *dpa_time_diff(const dpa_time_t *a, const dpa_time_t *b);
// a - b in nanoseconds, limited to one second either way.
int32_t dpa_time_diff_ns(const dpa_time_t *a, const dpa_time_t *b);
// 1 when a is later, -1 when earlier or either is null, 0 when equal.
int dpa_time_compare(const dpa_time_t *a, const dpa_time_t *b);
// For b read after a: 1 when the seconds differ or b's nanoseconds are larger.
int dpa_time_greater(const dpa_time_t *a, const dpa_time_t *b);
// For b read after a: 1 when the seconds differ or b's nanoseconds exceed
// a's by more than 'ns'.
int dpa_time_passed_nsec(const dpa_time_t *a, const dpa_time_t *b, int32_t ns);
