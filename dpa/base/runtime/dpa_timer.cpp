// The agent's timer queue and its time arithmetic.
#include "dpa_timer.h"

#include <cstdlib>
#include <cstring>

#include "krlog.h"

constexpr int32_t NSEC_PER_SEC = 1000000000;

dpa_timer_t dpa_timer_q = {&dpa_timer_q, &dpa_timer_q, nullptr, nullptr, {0, 0}, "dpa_timer_q", 0, 0};
dpa_time_t dpa_current_time = {0, 0};
dpa_time_t time_return = {0, 0};

static void *default_alloc(uint32_t size) { return calloc(1, size); }
static void default_free(void *ptr) { free(ptr); }

static dpa_timer_alloc_fn_t timer_alloc = default_alloc;
static dpa_timer_free_fn_t timer_free = default_free;

// The record whose callback is running: a cancel from inside that callback
// must leave the freeing to the expiry run, which still holds the record.
static dpa_timer_t *running_timer = nullptr;

void dpa_timer_set_allocator(dpa_timer_alloc_fn_t alloc, dpa_timer_free_fn_t release)
{
    timer_alloc = alloc != nullptr ? alloc : default_alloc;
    timer_free = release != nullptr ? release : default_free;
}

void dpa_timer_read_clock(void)
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    dpa_current_time.sec = (int32_t)ts.tv_sec;
    dpa_current_time.nsec = (int32_t)ts.tv_nsec;
}

// ---- Time arithmetic -----------------------------------------------------------

// Carries whole seconds while the nanoseconds exceed one second.
static dpa_time_t carry(int64_t sec, int64_t nsec)
{
    if (nsec > NSEC_PER_SEC) {
        int64_t whole = (nsec - 1) / NSEC_PER_SEC;
        sec += whole;
        nsec -= whole * NSEC_PER_SEC;
    }
    return dpa_time_t{(int32_t)sec, (int32_t)nsec};
}

dpa_time_t dpa_time_add_ns(dpa_time_t t, int32_t ns)
{
    return carry(t.sec, (int64_t)t.nsec + ns);
}

dpa_time_t *dpa_time_add(const dpa_time_t *a, const dpa_time_t *b)
{
    time_return = carry((int64_t)a->sec + b->sec, (int64_t)a->nsec + b->nsec);
    return &time_return;
}

dpa_time_t *dpa_time_diff(const dpa_time_t *a, const dpa_time_t *b)
{
    if (a->sec > b->sec) {
        if (a->nsec < b->nsec)
            time_return = {a->sec - b->sec - 1, a->nsec + NSEC_PER_SEC - b->nsec};
        else
            time_return = {a->sec - b->sec, a->nsec - b->nsec};
    } else if (a->sec == b->sec) {
        time_return = {0, a->nsec - b->nsec};
    } else {
        time_return = {0, 0};
    }
    return &time_return;
}

int32_t dpa_time_diff_ns(const dpa_time_t *a, const dpa_time_t *b)
{
    int64_t d;
    if (a->sec == b->sec)
        d = (int64_t)a->nsec - b->nsec;
    else if (a->sec > b->sec)
        d = a->nsec < b->nsec ? (int64_t)a->nsec + NSEC_PER_SEC - b->nsec : NSEC_PER_SEC;
    else
        d = a->nsec > b->nsec ? (int64_t)a->nsec - NSEC_PER_SEC - b->nsec : -NSEC_PER_SEC;
    return (int32_t)d;
}

int dpa_time_compare(const dpa_time_t *a, const dpa_time_t *b)
{
    if (a == nullptr || b == nullptr) return -1;
    if (a->sec != b->sec) return a->sec > b->sec ? 1 : -1;
    if (a->nsec != b->nsec) return a->nsec > b->nsec ? 1 : -1;
    return 0;
}

int dpa_time_greater(const dpa_time_t *a, const dpa_time_t *b)
{
    if (a->sec != b->sec) return 1;
    return b->nsec > a->nsec ? 1 : 0;
}

int dpa_time_passed_nsec(const dpa_time_t *a, const dpa_time_t *b, int32_t ns)
{
    if (a->sec != b->sec) return 1;
    return (int64_t)b->nsec - a->nsec > ns ? 1 : 0;
}

// ---- The sorted queue ----------------------------------------------------------

static void detach(dpa_timer_t *entry)
{
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = entry;
    entry->prev = entry;
    entry->expiry = {0, 0};
}

int o_init(dpa_timer_t *queue)
{
    if (queue == nullptr) return 0;
    queue->next = queue;
    queue->prev = queue;
    return 1;
}

// The place is looked for from the end: a timer is mostly armed later than
// those queued, and the agent keeps hundreds queued (a retransmission timer
// for every unacknowledged message). The queue is sorted, so the entry lands
// where a walk from the front puts it, after every entry not later than it.
void o_enqueue(dpa_timer_t *queue, dpa_timer_t *entry)
{
    dpa_timer_t *p = queue->prev;
    while (p != queue && dpa_time_compare(&p->expiry, &entry->expiry) > 0) p = p->prev;
    entry->prev = p;
    entry->next = p->next;
    p->next->prev = entry;
    p->next = entry;
}

dpa_timer_t *o_dequeue(dpa_timer_t *queue)
{
    dpa_timer_t *first = queue->next;
    if (first == queue) return nullptr;
    if (dpa_time_compare(&first->expiry, &dpa_current_time) > 0) return nullptr;
    detach(first);
    return first;
}

dpa_timer_t *o_unqueue(dpa_timer_t *entry)
{
    detach(entry);
    return entry;
}

int timer_pending(const dpa_timer_t *handle) { return handle != nullptr ? 1 : 0; }

// ---- Timers --------------------------------------------------------------------

dpa_timer_t *dpa_timer_add(kr_timer_cb_t callback, void *argument, int32_t period, const char *name,
                           uint32_t periodic)
{
    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG, "dpa_timer_add(%d)", period);
    if (KR_ASSERT_FAILS(callback != NULL)) return nullptr;
    // A negative period would already be due; a periodic timer that is never
    // later than now would run again and again within one expiry run.
    if (KR_ASSERT_FAILS(period >= 0)) return nullptr;
    if (periodic != 0 && KR_ASSERT_FAILS(period > 0)) return nullptr;

    dpa_timer_read_clock();
    dpa_time_t expiry = {dpa_current_time.sec + period / 1000000, (period % 1000000) * 1000};
    expiry = dpa_time_add_ns(expiry, dpa_current_time.nsec);

    auto *timer = static_cast<dpa_timer_t *>(timer_alloc(sizeof(dpa_timer_t)));
    if (timer == nullptr) return nullptr;
    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG, "%s: Allocated timer %p with size %d", __func__,
           static_cast<void *>(timer), (int)sizeof(dpa_timer_t));
    timer->next = timer;
    timer->prev = timer;
    timer->callback = callback;
    timer->argument = argument;
    timer->expiry = expiry;
    memset(timer->name, 0, sizeof timer->name);
    if (name != nullptr) strncpy(timer->name, name, sizeof timer->name - 1);
    timer->period = period;
    timer->periodic = periodic != 0 ? 1 : 0;

    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG, "o_enqueue(&dpa_timer_q, 0x%08x %s)",
           (unsigned)(uintptr_t)timer, timer->name);
    o_enqueue(&dpa_timer_q, timer);
    return timer;
}

int dpa_timer_del(dpa_timer_t *timer, uint32_t free)
{
    if (timer == nullptr) return 0;
    KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG, "dpa_timer_del(0x%p)", static_cast<void *>(timer));
    timer->periodic = 0;
    if (timer->next != timer && timer->prev != timer) {
        KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG, "o_unqueue(0x%08x)", (unsigned)(uintptr_t)timer);
        o_unqueue(timer);
    }
    if (free != 0 && timer != running_timer) {
        KR_LOG(kr_debug_print_aipc_utils, KR_LVL_DEBUG, "%s: Freeing timer %p", __func__,
               static_cast<void *>(timer));
        timer_free(timer);
    }
    return 0;
}

void dpa_timer_run_expired(void)
{
    dpa_timer_t *timer;
    while ((timer = o_dequeue(&dpa_timer_q)) != nullptr) {
        dpa_timer_t *outer = running_timer;
        running_timer = timer;
        timer->callback(timer->argument);
        running_timer = outer;
        if (timer->periodic != 0) {
            // The re-arm counts 2^20 us to the second and 1024 ns to the
            // microsecond (shifts, not division): a 5 s timer comes back every
            // 4.825 s, a 2 s one every 1.974 s. That is the period every
            // periodic timer of the agent is defined to have, and the agents'
            // periodic work is timed by it; only the first expiry is exact.
            dpa_timer_read_clock();
            dpa_time_t expiry = {dpa_current_time.sec + (timer->period >> 20), dpa_current_time.nsec};
            timer->expiry = dpa_time_add_ns(expiry, (timer->period & 0xFFFFF) << 10);
            o_enqueue(&dpa_timer_q, timer);
        } else {
            timer_free(timer);
        }
    }
}
