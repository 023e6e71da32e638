// Timer queues: one thread per queue runs due callbacks in deadline order.
// All timer state lives under the scheduler lock, so that a virtual-clock
// advance sees a consistent picture of what is due.
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "vmk_internal.h"

namespace {

// A record is made by vmk_TimerSchedule and stays in g_timers until it is deleted. Whenever the
// lock is free it is either in its queue's 'order' or is the queue's 'running' record, and that
// decides who frees it: vmk_TimerCancel or vmk_TimerQueueDestroy free a pending one, the queue
// thread frees a running one after its callback.
struct TimerRec {
    vmk_Timer id;
    vmk_TimerQueueInternal *queue;
    vmk_TimerCallback cb;
    void *cookie;
    uint64_t deadline;
    uint64_t period;  // 0: one-shot
    bool cancelled = false;
    bool fired = false;  // a one-shot whose callback has started
};

using OrderKey = std::pair<uint64_t, uint64_t>;  // deadline, sequence

}  // namespace

struct vmk_TimerQueueInternal {
    std::string name;
    vmk_ModuleID module;
    std::map<OrderKey, TimerRec *> order;
    std::thread thread;
    std::thread::id thread_id;
    vmksim::Waiter waiter;
    // Set around block() only; other threads may wake 'waiter' only while this is true.
    bool waiting = false;
    bool stop = false;
    TimerRec *running = nullptr;
    std::condition_variable done;
};

namespace {

// All under vmksim::sched().m.
std::unordered_set<vmk_TimerQueueInternal *> &g_queues = *new std::unordered_set<vmk_TimerQueueInternal *>();
std::unordered_map<vmk_Timer, TimerRec *> &g_timers = *new std::unordered_map<vmk_Timer, TimerRec *>();
vmk_Timer g_next_timer = 1;
uint64_t g_next_seq = 1;

// The sequence number breaks ties, so timers with equal deadlines run in insertion order. The
// sleeping thread is woken only when the new record comes first, because only then would it sleep
// too long.
void insert_locked(vmk_TimerQueueInternal *q, TimerRec *t)
{
    q->order.emplace(OrderKey{t->deadline, g_next_seq++}, t);
    vmksim::sched().timers_pending++;
    if (q->waiting && q->order.begin()->second == t) vmksim::wake(q->waiter);
}

// Scans the map because a record does not keep its sequence number, so its key cannot be rebuilt.
bool remove_pending_locked(vmk_TimerQueueInternal *q, TimerRec *t)
{
    for (auto it = q->order.begin(); it != q->order.end(); ++it) {
        if (it->second == t) {
            q->order.erase(it);
            vmksim::sched().timers_pending--;
            return true;
        }
    }
    return false;
}

void queue_thread(vmk_TimerQueueInternal *q)
{
    vmksim::owe_at_start();
    vmksim::Sched &s = vmksim::sched();
    std::unique_lock<std::mutex> lk(s.m);
    q->thread_id = std::this_thread::get_id();
    while (!q->stop) {
        if (q->order.empty() || q->order.begin()->second->deadline > vmksim::now_us()) {
            q->waiter.event = reinterpret_cast<uintptr_t>(q);
            q->waiter.deadline = q->order.empty() ? vmksim::NO_DEADLINE : q->order.begin()->second->deadline;
            q->waiting = true;
            vmksim::block(lk, q->waiter);
            q->waiting = false;
            // The reason for waking does not matter: the loop reads 'stop', the order and the
            // clock again, which also covers a timer cancelled during the sleep.
            continue;
        }
        TimerRec *t = q->order.begin()->second;
        q->order.erase(q->order.begin());
        s.timers_pending--;
        // Set before the lock drops, so that a one-shot already counts as gone while its callback
        // runs.
        if (t->period == 0) t->fired = true;
        q->running = t;
        // The callback may schedule or cancel timers itself, and those calls take this
        // non-recursive mutex.
        lk.unlock();
        vmk_ModulePushId(q->module);
        t->cb(t->cookie);
        vmk_ModulePopId();
        lk.lock();
        q->running = nullptr;
        if (t->period != 0 && !t->cancelled && !q->stop) {
            // The next deadline follows from the last one, not from the present time, so lateness
            // does not add up. With deadline 1000, period 500 and a callback ending at 1700, the
            // next deadline is 1500 and runs at once, then 2000.
            t->deadline += t->period;
            insert_locked(q, t);
        } else {
            // A periodic timer also ends here when it was cancelled, or its queue destroyed,
            // during the callback.
            g_timers.erase(t->id);
            delete t;
        }
        q->done.notify_all();
    }
    vmksim::settle_locked();
}

}  // namespace

VMK_API VMK_ReturnStatus vmk_TimerQueueCreate(const vmk_TimerQueueCreateProps *props,
                                              vmk_TimerQueue *queue)
{
    VMK_ReturnStatus st;
    if (props == nullptr || queue == nullptr) return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_TimerQueueCreate", &st)) return st;
    auto *q = new vmk_TimerQueueInternal();
    q->name = props->name.string;
    q->module = props->moduleID;
    {
        std::lock_guard<std::mutex> g(vmksim::sched().m);
        g_queues.insert(q);
        // Counted before the thread exists, so the scheduler is never unaware of it.
        vmksim::count_new_context_locked();
    }
    q->thread = std::thread(queue_thread, q);
    *queue = q;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_TimerQueueDestroy(vmk_TimerQueue queue)
{
    vmksim::Sched &s = vmksim::sched();
    {
        std::lock_guard<std::mutex> g(s.m);
        if (g_queues.count(queue) == 0) return VMK_INVALID_HANDLE;
        // A callback that destroys its own queue would make the thread join itself.
        if (queue->thread_id == std::this_thread::get_id()) return VMK_BUSY;
        g_queues.erase(queue);
        queue->stop = true;
        // A running record is not in 'order', so this loop passes it by and the queue thread
        // deletes it.
        for (auto &e : queue->order) {
            g_timers.erase(e.second->id);
            delete e.second;
            s.timers_pending--;
        }
        queue->order.clear();
        if (queue->waiting) vmksim::wake(queue->waiter);
    }
    // Joined without the lock, which the thread needs in order to leave its loop.
    queue->thread.join();
    delete queue;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_TimerSchedule(vmk_TimerQueue queue, vmk_TimerCallback callback,
                                           void *cookie, int64_t timeoutUS, int64_t, uint32_t attributes,
                                           vmk_LockDomainID, vmk_LockRank, vmk_Timer *timer)
{
    VMK_ReturnStatus st;
    if (queue == nullptr || callback == nullptr || timer == nullptr || timeoutUS < 0) return VMK_BAD_PARAM;
    bool periodic = (attributes & VMK_TIMER_ATTR_PERIODIC) != 0;
    // A period of 0 would be stored as a one-shot.
    if (periodic && timeoutUS == 0) return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_TimerSchedule", &st)) return st;
    std::lock_guard<std::mutex> g(vmksim::sched().m);
    if (g_queues.count(queue) == 0 || queue->stop) return VMK_INVALID_HANDLE;
    auto *t = new TimerRec{g_next_timer++, queue, callback, cookie,
                           vmksim::now_us() + static_cast<uint64_t>(timeoutUS),
                           periodic ? static_cast<uint64_t>(timeoutUS) : 0};
    g_timers[t->id] = t;
    // The lock is held until '*timer' is written, so the callback cannot start before the caller
    // has the id.
    insert_locked(queue, t);
    *timer = t->id;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_TimerCancel(vmk_Timer timer, vmk_Bool wait)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_TimerCancel", &st)) return st;
    std::unique_lock<std::mutex> lk(vmksim::sched().m);
    auto it = g_timers.find(timer);
    if (it == g_timers.end()) return VMK_NOT_FOUND;
    TimerRec *t = it->second;
    vmk_TimerQueueInternal *q = t->queue;
    bool own = q->thread_id == std::this_thread::get_id();
    if (q->running != t) {
        // Pending: it will never run.
        remove_pending_locked(q, t);
        g_timers.erase(it);
        delete t;
        return VMK_OK;
    }
    // Read before the wait below, after which 't' may be deleted; the wait loop compares only its
    // address. A callback cancelling its own timer skips the wait, which could never end.
    VMK_ReturnStatus result = t->fired ? VMK_NOT_FOUND : VMK_OK;
    t->cancelled = true;
    if (wait && !own) {
        while (q->running == t) q->done.wait(lk);
    }
    return result;
}

VMK_API vmk_Bool vmk_TimerIsPending(vmk_Timer timer)
{
    std::lock_guard<std::mutex> g(vmksim::sched().m);
    auto it = g_timers.find(timer);
    if (it == g_timers.end()) return VMK_FALSE;
    // A periodic timer stays pending during its callback, since 'fired' is set for one-shots only.
    return (it->second->fired || it->second->cancelled) ? VMK_FALSE : VMK_TRUE;
}
