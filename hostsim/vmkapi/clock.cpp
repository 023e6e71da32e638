// The host clock (real or virtual), the one wait primitive every blocking call
// of the stand-in uses, and the quiescence count that lets a virtual-clock
// advance wait until what it woke has run.
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <type_traits>

#include "vmk_internal.h"

namespace vmksim {

namespace {
// True while this thread is counted in `Sched::busy`. block() or owe_at_start() sets it and
// settle_locked() clears it, so a thread pays back one count at most.
[[gnu::tls_model("initial-exec")]] thread_local bool t_owes = false;
}

Sched &sched()
{
    static Sched *s = new Sched();  // never destroyed: threads may outlive main
    return *s;
}

// Nanoseconds of the real clock since it started: the steady clock's own
// source, without the library call around it.
static uint64_t real_ns(const Sched &s)
{
    // real_start is subtracted below as a raw tick count, which is only right while a steady_clock
    // tick is one nanosecond.
    static_assert(std::is_same_v<std::chrono::steady_clock::duration, std::chrono::nanoseconds>);
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return static_cast<uint64_t>(ns - s.real_start.time_since_epoch().count());
}

// Takes no lock. The acquire load of virt pairs with the release store in vmksim_ClockUseVirtual,
// so a reader that sees the virtual clock on also sees its start time.
uint64_t now_us()
{
    Sched &s = sched();
    if (__atomic_load_n(&s.virt, __ATOMIC_ACQUIRE)) return __atomic_load_n(&s.vnow, __ATOMIC_ACQUIRE);
    return real_ns(s) / 1000;
}

static void link(Sched &s, Waiter &w)
{
    w.prev = nullptr;
    w.next = s.head;
    if (s.head != nullptr) s.head->prev = &w;
    s.head = &w;
}

static void unlink(Sched &s, Waiter &w)
{
    if (w.prev != nullptr) w.prev->next = w.next;
    else s.head = w.next;
    if (w.next != nullptr) w.next->prev = w.prev;
    w.prev = w.next = nullptr;
}

// Pays back this thread's count with the lock held; a second call does nothing. The payment that
// brings busy to zero wakes wait_quiet().
void settle_locked()
{
    if (!t_owes) return;
    t_owes = false;
    Sched &s = sched();
    s.busy--;
    if (s.busy <= 0) s.quiet.notify_all();
}

// The flag is thread-local, so it can be tested before locking, and a thread that owes nothing
// skips the mutex.
void settle()
{
    if (!t_owes) return;
    std::lock_guard<std::mutex> g(sched().m);
    settle_locked();
}

// Only raises the count. The new context has to call owe_at_start() to take the debt over, or busy
// would never fall again.
void count_new_context_locked()
{
    sched().busy++;
}

void owe_at_start()
{
    t_owes = true;
}

// Sleeps until wake() or the deadline: true when woken, false on timeout. The flags are reset on
// entry, so a wake sent earlier is lost; the caller must test its condition under the same lock.
// It settles first, because a sleeping thread must not hold up an advance.
bool block(std::unique_lock<std::mutex> &lk, Waiter &w)
{
    Sched &s = sched();
    settle_locked();
    w.woken = w.fired = w.owes = false;
    link(s, w);
    while (!w.woken) {
        if (w.deadline != NO_DEADLINE && now_us() >= w.deadline) break;
        // On the virtual clock the sleep has no timeout of its own: vmksim_ClockAdvance moves the
        // time and notifies, then the loop tests the deadline again.
        if (s.virt || w.deadline == NO_DEADLINE) {
            w.cv.wait(lk);
        } else {
            auto until = s.real_start + std::chrono::microseconds(w.deadline);
            w.cv.wait_until(lk, until);
        }
    }
    unlink(s, w);
    // Takes over the count that wake() or the advance raised for this waiter; the thread's next
    // block() or settle() pays it.
    if (w.owes) t_owes = true;
    return w.woken;
}

// Needs the lock. busy rises here, before the sleeper runs, so no advance can see quiet in
// between. A waiter whose deadline already fired was counted then and is not counted twice.
void wake(Waiter &w)
{
    Sched &s = sched();
    if (w.woken) return;
    w.woken = true;
    if (!w.owes && !w.fired) {
        w.owes = true;
        s.busy++;
    }
    w.cv.notify_one();
}

// Woken waiters stay linked until their own threads unlink them, so the walk can go on, and the
// woken test keeps them out of the count.
int wake_event(uintptr_t event)
{
    int n = 0;
    for (Waiter *w = sched().head; w != nullptr; w = w->next) {
        if (w->event == event && !w->woken) {
            wake(*w);
            n++;
        }
    }
    return n;
}

// Waits (lock held) until everything woken has settled; false after 5 s.
static bool wait_quiet(std::unique_lock<std::mutex> &lk)
{
    Sched &s = sched();
    return s.quiet.wait_for(lk, std::chrono::seconds(5), [&] { return s.busy <= 0; });
}

// Deadlines are times on the current clock, so the clock cannot be switched while one is pending.
static bool has_timed_waits(Sched &s)
{
    if (s.timers_pending != 0) return true;
    for (Waiter *w = s.head; w != nullptr; w = w->next)
        if (w->deadline != NO_DEADLINE) return true;
    return false;
}

}  // namespace vmksim

using namespace vmksim;

bool vmksim_ClockUseVirtual(uint64_t uptime_us, int64_t wall_sec)
{
    Sched &s = sched();
    std::lock_guard<std::mutex> g(s.m);
    if (has_timed_waits(s)) return false;
    __atomic_store_n(&s.vnow, uptime_us, __ATOMIC_RELEASE);
    // Wall time at uptime zero. With wall_sec 1000 and uptime 5000000 the base is 995000000, and
    // adding the uptime gives 1000 s again.
    __atomic_store_n(&s.vwall_base_us, wall_sec * 1000000 - static_cast<int64_t>(uptime_us), __ATOMIC_RELEASE);
    __atomic_store_n(&s.virt, true, __ATOMIC_RELEASE);
    return true;
}

bool vmksim_ClockUseReal()
{
    Sched &s = sched();
    std::lock_guard<std::mutex> g(s.m);
    if (has_timed_waits(s)) return false;
    __atomic_store_n(&s.virt, false, __ATOMIC_RELEASE);
    return true;
}

bool vmksim_ClockIsVirtual()
{
    return __atomic_load_n(&sched().virt, __ATOMIC_ACQUIRE);
}

uint64_t vmksim_ClockNowUS()
{
    return now_us();
}

uint32_t vmksim_ClockWaiters()
{
    Sched &s = sched();
    std::lock_guard<std::mutex> g(s.m);
    uint32_t n = 0;
    for (Waiter *w = s.head; w != nullptr; w = w->next)
        if (w->deadline != NO_DEADLINE) n++;
    return n;
}

// Moves time from deadline to deadline, letting woken threads run in between. From 100 by 50, with
// deadlines 120 and 140, it stops at 120, 140 and 150. False means a real clock or a wait for
// quiet that timed out.
bool vmksim_ClockAdvance(uint64_t us)
{
    Sched &s = sched();
    std::unique_lock<std::mutex> lk(s.m);
    if (!s.virt) return false;
    // The caller's own debt goes first, or it would wait for itself.
    settle_locked();
    bool settled = wait_quiet(lk);
    const uint64_t target = s.vnow + us;
    for (;;) {
        uint64_t next = target;
        for (Waiter *w = s.head; w != nullptr; w = w->next)
            if (!w->woken && !w->fired && w->deadline <= target) next = std::min(next, w->deadline);
        // A deadline already past must not turn the clock back.
        next = std::max(next, s.vnow);
        __atomic_store_n(&s.vnow, next, __ATOMIC_RELEASE);
        int fired = 0;
        for (Waiter *w = s.head; w != nullptr; w = w->next) {
            if (!w->woken && !w->fired && w->deadline <= next) {
                w->fired = true;
                w->owes = true;
                s.busy++;
                fired++;
                w->cv.notify_one();
            }
        }
        if (fired > 0 && !wait_quiet(lk)) settled = false;
        // A turn that fired something is followed by another, even at the target, since the
        // threads it ran may have added waits that are due.
        if (fired == 0 && next == target) break;
    }
    return settled;
}

VMK_API void vmk_GetUptime(vmk_TimeVal *tv)
{
    if (tv == nullptr) return;
    uint64_t t = now_us();
    tv->sec = static_cast<int64_t>(t / 1000000);
    tv->usec = static_cast<int64_t>(t % 1000000);
}

VMK_API void vmk_GetTimeOfDay(vmk_TimeVal *tv)
{
    if (tv == nullptr) return;
    Sched &s = sched();
    int64_t wall;
    if (vmksim_ClockIsVirtual()) {
        wall = __atomic_load_n(&s.vwall_base_us, __ATOMIC_ACQUIRE) + static_cast<int64_t>(now_us());
    } else {
        struct timeval now;
        gettimeofday(&now, nullptr);
        wall = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
    }
    tv->sec = wall / 1000000;
    tv->usec = wall % 1000000;
}

// One cycle is one nanosecond on both clocks, which the conversions below rely on.
VMK_API uint64_t vmk_GetTimerCycles(void)
{
    Sched &s = sched();
    if (__atomic_load_n(&s.virt, __ATOMIC_ACQUIRE)) return __atomic_load_n(&s.vnow, __ATOMIC_ACQUIRE) * 1000;
    return real_ns(s);
}

VMK_API uint64_t vmk_TimerCyclesPerSecond(void)
{
    return 1000000000ull;
}

VMK_API uint64_t vmk_TimerTCToUS(uint64_t cycles)
{
    return cycles / 1000;
}

VMK_API uint64_t vmk_TimerUSToTC(uint64_t usec)
{
    return usec * 1000;
}

VMK_API uint64_t vmk_TimerTCToMS(uint64_t cycles)
{
    return cycles / 1000000;
}

vmk_Bool vmk_AtomicUseFence = VMK_TRUE;
