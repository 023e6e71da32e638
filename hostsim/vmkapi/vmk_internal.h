// Internals shared by the sources of the kernel-API stand-in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

#include "vmkapi.h"
#include "vmksim.h"

namespace vmksim {

// ---- Failure injection (status.cpp) ----

// Set while any failure is armed; the slow path below takes the lock.
extern std::atomic<bool> fail_armed;
bool should_fail_armed(const char *function, VMK_ReturnStatus *status);

// True when a failure was injected for the next call of 'function'; '*status'
// then holds the status to return.
inline bool should_fail(const char *function, VMK_ReturnStatus *status)
{
    return fail_armed.load(std::memory_order_relaxed) && should_fail_armed(function, status);
}

// ---- Logs (module.cpp) ----

// Appends 'text' to the log of 'module' (VMK_INVALID_MODULE_ID: the host's own
// log "vmkernel").
void log_write(vmk_ModuleID module, const char *log_name, uint32_t urgency, const std::string &text);
// The stand-in's own reports about a module's misuse: to its log and to stderr.
void report(vmk_ModuleID module, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
std::string vformat(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool module_exists(vmk_ModuleID module);
std::string module_name(vmk_ModuleID module);
// The module the calling thread runs as: the top of its push stack, else
// VMK_INVALID_MODULE_ID.
vmk_ModuleID current_context_module();

// ---- Module parameters (modparam.cpp) ----
// Writes the values given for module 'name' into the parameters module 'id'
// registered; false (with 'error') for an unknown parameter or a bad value.
bool modparams_apply(vmk_ModuleID id, const std::string &name, std::string &error);

// ---- Scheduling: one lock for every wait, the clock and quiescence (clock.cpp) ----

constexpr uint64_t NO_DEADLINE = ~static_cast<uint64_t>(0);

// One blocked thread. Lives on the blocked thread's stack; linked into the
// scheduler while it waits.
struct Waiter {
    uintptr_t event = 0;           // 0: not waiting on an event
    uint64_t deadline = NO_DEADLINE;  // uptime in microseconds
    bool woken = false;
    bool fired = false;            // the virtual clock reached the deadline
    bool owes = false;             // counted busy by whoever woke it
    std::condition_variable cv;
    Waiter *prev = nullptr;
    Waiter *next = nullptr;
};

struct Sched {
    std::mutex m;
    bool virt = false;
    uint64_t vnow = 0;               // virtual uptime, microseconds
    int64_t vwall_base_us = 0;       // wall clock at virtual uptime 0
    std::chrono::steady_clock::time_point real_start = std::chrono::steady_clock::now();
    int64_t busy = 0;                // woken contexts that have not settled yet
    std::condition_variable quiet;   // signalled when busy drops
    Waiter *head = nullptr;
    std::unordered_set<uintptr_t> pending;  // wakeups nobody waited for
    uint64_t timers_pending = 0;     // scheduled timers across all queues
};

Sched &sched();
// Uptime in microseconds (any thread, with or without the lock).
uint64_t now_us();
// Blocks the caller (holding sched().m through 'lk') until woken or the
// deadline passes. True when woken. The caller settles first: whatever woke it
// before has its answer now.
bool block(std::unique_lock<std::mutex> &lk, Waiter &w);
// Wakes one linked waiter (sched().m held); it counts as busy until it settles.
void wake(Waiter &w);
// Wakes every waiter on 'event'; returns how many (sched().m held).
int wake_event(uintptr_t event);
// The calling thread reached a resting point: settles what it owed.
void settle();
void settle_locked();
// A thread about to start is counted busy until it first blocks or ends
// (sched().m held); the thread calls owe_at_start() first thing.
void count_new_context_locked();
void owe_at_start();

// ---- Processors (pcpu.cpp) ----
vmk_PCPUID current_pcpu();

// ---- Locks (lock.cpp) ----
// Number of spinlocks the calling thread holds, not counting 'except'.
int locks_held_except(vmk_Lock except);
// Drops 'lock' from the caller's held set and unlocks it (vmk_WorldWait).
void unlock_for_wait(vmk_Lock lock);
void report_sleep_with_locks(const char *what, vmk_Lock except);

// ---- Character devices (chardev.cpp) ----
std::string device_path(const std::string &name);
// Unregisters the devices a module left behind; returns how many.
int chardev_unregister_module(vmk_ModuleID module);
// The module's unload begins: its devices refuse opens and hold other calls
// back; returns once no call of the module's devices runs any more.
void chardev_unload_begin(vmk_ModuleID module);
// The unload ended (done or refused): held calls go on.
void chardev_unload_end(vmk_ModuleID module);

// ---- What a module may leave behind, checked when it is unloaded ----
int worlds_running(vmk_ModuleID module);   // world.cpp
int heaps_alive(vmk_ModuleID module);      // heap.cpp

// Creates 'path' and its missing parents with mode 0700; false on failure.
bool make_dirs(const std::string &path);

}  // namespace vmksim
