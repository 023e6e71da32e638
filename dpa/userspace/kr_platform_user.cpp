// The platform interface over the C library, for the agent and the tools.
#include "kr_platform.h"

#include <sys/time.h>
#include <syslog.h>
#include <x86intrin.h>

#include <cstdio>
#include <cstdlib>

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

void kr_platform_current_time(uint32_t *sec, uint32_t *usec)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    *sec = (uint32_t)tv.tv_sec;
    *usec = (uint32_t)tv.tv_usec;
}

uint32_t kr_platform_uptime(void) { return 0; }
uint64_t kr_platform_cycle_counter(void) { return __rdtsc(); }
uint64_t kr_platform_cycles_per_second(void) { return 3000000000ULL; }

uint64_t kr_platform_cycles_to_us(uint64_t cycles)
{
    return cycles / (kr_platform_cycles_per_second() / 1000000ULL);
}
