// The platform interface over the C library, for the agent and the tools.
#include "kr_platform.h"

#include <sys/time.h>
#include <syslog.h>
#include <x86intrin.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "dpa_timer.h"

uint32_t kr_assert_panic = 0;

int kr_assert_bad(const char *expr, const char *file, int line)
{
    if (kr_assert_panic != 0) {
        printf("panic ASSERT  %s  line %d:  %s\n", file, line, expr);
        fflush(stdout);
        exit(1);
    }
    syslog(LOG_ALERT, "ASSERT  %s  line %d:  %s\n", file, line, expr);
    return 1;
}

int kr_spin_init(kr_spinlock_t *lock, const char *)
{
    lock->held.store(0, std::memory_order_relaxed);
    return pthread_mutex_init(&lock->mutex, nullptr);
}

void kr_spin_destroy(kr_spinlock_t *lock)
{
    pthread_mutex_destroy(&lock->mutex);
}

void kr_spin_lock(kr_spinlock_t *lock)
{
    pthread_mutex_lock(&lock->mutex);
    lock->held.store(1, std::memory_order_relaxed);
}

void kr_spin_unlock(kr_spinlock_t *lock)
{
    lock->held.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&lock->mutex);
}

int kr_spin_is_locked(kr_spinlock_t *lock)
{
    return lock->held.load(std::memory_order_relaxed);
}

uint32_t kr_platform_page_size(void) { return 4096; }
void *kr_platform_alloc_page(void) { return malloc(4096); }
void *kr_platform_alloc_page_sleep(void) { return malloc(4096); }
void kr_platform_free_page(void *page) { free(page); }

// Each named heap gets a handle of its own that carries nothing: in user space
// every block comes from the C library's heap.
void *kr_platform_heap_create(const char *, uint32_t, uint32_t) { return malloc(4); }
void kr_platform_heap_destroy(void *heap) { free(heap); }
void *kr_platform_heap_alloc(void *, uint32_t size) { return malloc(size); }
void *kr_platform_heap_alloc_wait(void *, uint32_t size) { return malloc(size); }
void kr_platform_heap_free(void *, void *ptr) { free(ptr); }

// The process's one clock: the wall clock, or the virtual time a test set.
static std::atomic<bool> clock_virtual{false};
static std::atomic<uint64_t> clock_virtual_us{0};

static uint64_t clock_now_us(void)
{
    if (clock_virtual.load(std::memory_order_relaxed))
        return clock_virtual_us.load(std::memory_order_relaxed);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (uint64_t)tv.tv_sec * 1000000ULL + (uint64_t)tv.tv_usec;
}

void kr_agent_clock_set_virtual(uint32_t sec, uint32_t usec)
{
    clock_virtual_us.store((uint64_t)sec * 1000000ULL + usec, std::memory_order_relaxed);
    clock_virtual.store(true, std::memory_order_relaxed);
}

void kr_agent_clock_advance_us(uint64_t usec)
{
    clock_virtual_us.fetch_add(usec, std::memory_order_relaxed);
}

void kr_agent_clock_use_real(void) { clock_virtual.store(false, std::memory_order_relaxed); }

void kr_platform_current_time(uint32_t *sec, uint32_t *usec)
{
    uint64_t now = clock_now_us();
    *sec = (uint32_t)(now / 1000000ULL);
    *usec = (uint32_t)(now % 1000000ULL);
}

int kr_agent_clock_gettime(clockid_t, struct timespec *ts)
{
    uint64_t now = clock_now_us();
    ts->tv_sec = (time_t)(now / 1000000ULL);
    ts->tv_nsec = (long)(now % 1000000ULL) * 1000;
    return 0;
}

uint32_t kr_platform_uptime(void) { return 0; }
uint64_t kr_platform_cycle_counter(void) { return __rdtsc(); }
uint64_t kr_platform_cycles_per_second(void) { return 3000000000ULL; }

uint64_t kr_platform_cycles_to_us(uint64_t cycles)
{
    return cycles / (kr_platform_cycles_per_second() / 1000000ULL);
}

// Timers run on the agent's timer queue, from its select loop.
kr_timer_handle_t kr_platform_timer_start(kr_timer_cb_t cb, void *arg, uint32_t usec, const char *name)
{
    return dpa_timer_add(cb, arg, (int32_t)usec, name, 0);
}

kr_timer_handle_t kr_platform_timer_start_periodic(kr_timer_cb_t cb, void *arg, uint32_t usec, const char *name)
{
    return dpa_timer_add(cb, arg, (int32_t)usec, name, 1);
}

int kr_platform_timer_cancel(kr_timer_handle_t timer)
{
    if (timer == nullptr) return 0;
    return dpa_timer_del(static_cast<dpa_timer_t *>(timer), 1);
}

int kr_platform_timer_cancel_from_timeout(kr_timer_handle_t timer)
{
    if (timer == nullptr) return 0;
    return dpa_timer_del(static_cast<dpa_timer_t *>(timer), 0);
}

void Panic(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
    exit(-1);
}

void *VSI_Alloc(uint32_t size) { return malloc(size); }
void VSI_Free(void *ptr) { free(ptr); }
void Log(const char *, ...) {}
void Warning(const char *, ...) {}

int kr_platform_get_autoneg(void *) { return 0; }
int kr_platform_get_speed(void *) { return 0; }
int kr_platform_get_duplex(void *) { return 0; }
int kr_platform_get_link_state(void *) { return 0; }
int kr_platform_set_speed(void *, uint32_t) { return 0; }
int kr_platform_set_duplex(void *, uint32_t) { return 0; }
void kr_platform_set_autoneg(void *, uint32_t) {}
