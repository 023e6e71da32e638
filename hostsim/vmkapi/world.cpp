// Worlds (threads with a world id), event waits and wakeups, sleeps, and helper
// worlds that run deferred requests one after another.
#include <deque>
#include <map>
#include <thread>
#include <unordered_set>

#include "vmk_internal.h"

namespace {

// On reaching this many remembered wakeups, vmk_WorldWakeup empties the whole set before it adds
// the next one.
constexpr size_t kPendingWakeupsMax = 65536;

// Filled in by vmk_WorldCreate, then owned by the world's own thread, which unlinks it from
// g_worlds and deletes it when the start function returns.
struct World {
    vmk_WorldID id;
    std::string name;
    vmk_ModuleID module;
    vmk_WorldStartFunc fn;
    void *data;
    uint32_t cpu_min = 0;
    uint32_t cpu_max = 0;
};

// Under g_world_mutex.
std::mutex g_world_mutex;
std::map<vmk_WorldID, World *> &g_worlds = *new std::map<vmk_WorldID, World *>();
vmk_WorldID g_next_world = 1000;

// With the initial-exec model the variable is read at a fixed offset from the thread pointer,
// without a call into the loader's TLS lookup.
[[gnu::tls_model("initial-exec")]] thread_local vmk_WorldID t_world = VMK_INVALID_WORLD_ID;

void world_main(World *w)
{
    vmksim::owe_at_start();
    t_world = w->id;
    vmk_ModulePushId(w->module);
    w->fn(w->data);
    vmk_ModulePopId();
    // Settled before g_world_mutex is taken, so the scheduler lock is never held while waiting for
    // that mutex.
    vmksim::settle();
    {
        // Unlinked under the mutex before the delete, so that worlds_running and
        // vmk_WorldSetCPUMinMax cannot reach a freed record.
        std::lock_guard<std::mutex> g(g_world_mutex);
        g_worlds.erase(w->id);
    }
    delete w;
}

}  // namespace

namespace vmksim {

// Counts a world until its start function has returned and its thread has unlinked it.
int worlds_running(vmk_ModuleID module)
{
    std::lock_guard<std::mutex> g(g_world_mutex);
    int n = 0;
    for (auto &e : g_worlds)
        if (e.second->module == module) n++;
    return n;
}

}  // namespace vmksim

VMK_API VMK_ReturnStatus vmk_WorldCreate(const vmk_WorldProps *props, vmk_WorldID *world)
{
    VMK_ReturnStatus st;
    if (props == nullptr || props->startFunction == nullptr || world == nullptr) return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_WorldCreate", &st)) return st;
    // Held until the thread is started. A short-lived world must take this mutex to unlink itself,
    // so it cannot finish its cleanup before this call is done.
    std::lock_guard<std::mutex> g(g_world_mutex);
    auto *w = new World();
    w->id = g_next_world++;
    w->name = props->name != nullptr ? props->name : "";
    w->module = props->moduleID;
    w->fn = props->startFunction;
    w->data = props->data;
    g_worlds[w->id] = w;
    *world = w->id;
    {
        // Lock order: g_world_mutex first, then the scheduler lock. Taking them the other way
        // round elsewhere could deadlock.
        std::lock_guard<std::mutex> sg(vmksim::sched().m);
        vmksim::count_new_context_locked();
    }
    // Worlds are never joined: one ends when its function returns.
    std::thread(world_main, w).detach();
    return VMK_OK;
}

VMK_API vmk_WorldID vmk_WorldGetID(void)
{
    // A thread not started by vmk_WorldCreate gets its id on first use, from the same counter, so
    // it cannot clash with a world's id. It is not entered in g_worlds.
    if (t_world == VMK_INVALID_WORLD_ID) {
        std::lock_guard<std::mutex> g(g_world_mutex);
        t_world = g_next_world++;
    }
    return t_world;
}

VMK_API VMK_ReturnStatus vmk_WorldWait(vmk_WorldEventID event, vmk_Lock lock, uint64_t timeoutUS,
                                       vmk_WorldWaitReason)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_WorldWait", &st)) {
        // Each way out of this function releases 'lock', the injected failure included.
        if (lock != nullptr) vmksim::unlock_for_wait(lock);
        return st;
    }
    vmksim::report_sleep_with_locks("vmk_WorldWait", lock);
    vmksim::Sched &s = vmksim::sched();
    std::unique_lock<std::mutex> lk(s.m);
    // A wakeup that came before the wait is used up here and the call returns without blocking.
    // The set holds an event once, so two early wakeups let only one wait through.
    auto pending = s.pending.find(event);
    if (pending != s.pending.end()) {
        s.pending.erase(pending);
        if (lock != nullptr) vmksim::unlock_for_wait(lock);
        return VMK_OK;
    }
    vmksim::Waiter w;
    w.event = event;
    // Timeouts from VMK_TIMEOUT_UNLIMITED_US upwards wait without a deadline; smaller ones become
    // an absolute uptime.
    w.deadline = timeoutUS >= VMK_TIMEOUT_UNLIMITED_US ? vmksim::NO_DEADLINE : vmksim::now_us() + timeoutUS;
    // The lock goes only once the wait is visible to wakers, so a wakeup issued
    // under that lock cannot slip in between.
    if (lock != nullptr) vmksim::unlock_for_wait(lock);
    bool woken = vmksim::block(lk, w);
    return woken ? VMK_OK : VMK_TIMEOUT;
}

VMK_API VMK_ReturnStatus vmk_WorldWakeup(vmk_WorldEventID event)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_WorldWakeup", &st)) return st;
    vmksim::Sched &s = vmksim::sched();
    std::lock_guard<std::mutex> g(s.m);
    // With nobody waiting, the wakeup is remembered for the next vmk_WorldWait on the same event.
    // The scheduler lock covers both steps, so a waiter cannot slip in between them.
    if (vmksim::wake_event(event) == 0) {
        if (s.pending.size() >= kPendingWakeupsMax) s.pending.clear();
        s.pending.insert(event);
    }
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_WorldSleep(uint64_t usec)
{
    vmksim::report_sleep_with_locks("vmk_WorldSleep", nullptr);
    vmksim::Sched &s = vmksim::sched();
    std::unique_lock<std::mutex> lk(s.m);
    vmksim::Waiter w;
    // The event stays 0, so this wait has only its deadline to end it.
    w.deadline = vmksim::now_us() + usec;
    vmksim::block(lk, w);
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_WorldYield(void)
{
    std::this_thread::yield();
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_WorldSetCPUMinMax(vmk_WorldID world, uint32_t min, uint32_t max)
{
    VMK_ReturnStatus st;
    if (vmksim::should_fail("vmk_WorldSetCPUMinMax", &st)) return st;
    // Resolved before the lock is taken, because vmk_WorldGetID may take the same non-recursive
    // mutex.
    if (world == 0) world = vmk_WorldGetID();
    std::lock_guard<std::mutex> g(g_world_mutex);
    auto it = g_worlds.find(world);
    // The limits are only recorded, and an id that is not in g_worlds is ignored with VMK_OK.
    if (it != g_worlds.end()) {
        it->second->cpu_min = min;
        it->second->cpu_max = max;
    }
    return VMK_OK;
}

// ---- Helper worlds ----

namespace {

struct Request {
    vmk_HelperRequestFunc fn;
    void *data;
    vmk_HelperRequestTag tag;
};

}  // namespace

// One thread works through 'queue' in order, so requests of one helper never overlap.
struct vmk_HelperInternal {
    std::string name;
    vmk_ModuleID module;
    uint32_t max;
    vmk_HelperRequestTagCompare compare;
    // Under the scheduler lock.
    std::deque<Request> queue;
    // Covers the request that has left 'queue' but not yet returned; the limit and the request
    // count include it.
    bool running = false;
    // While set, submitted requests pile up in 'queue' and none is started.
    bool stalled = false;
    bool stop = false;
    bool waiting = false;
    vmksim::Waiter waiter;
    std::thread thread;
};

namespace {

std::unordered_set<vmk_HelperInternal *> &g_helpers = *new std::unordered_set<vmk_HelperInternal *>();  // under the scheduler lock

void helper_main(vmk_HelperInternal *h)
{
    vmksim::owe_at_start();
    vmksim::Sched &s = vmksim::sched();
    std::unique_lock<std::mutex> lk(s.m);
    for (;;) {
        if (h->stop) break;
        // Also the path of a stalled helper with work queued; the loop checks everything again
        // after each wakeup.
        if (h->queue.empty() || h->stalled) {
            h->waiter.event = reinterpret_cast<uintptr_t>(h);
            h->waiter.deadline = vmksim::NO_DEADLINE;
            h->waiting = true;
            vmksim::block(lk, h->waiter);
            h->waiting = false;
            continue;
        }
        // Copied out, since the entry is popped and the queue may change while the lock is
        // dropped.
        Request r = h->queue.front();
        h->queue.pop_front();
        h->running = true;
        // Dropped so that a request can submit to or cancel on its own helper.
        lk.unlock();
        vmk_ModulePushId(h->module);
        r.fn(r.data);
        vmk_ModulePopId();
        lk.lock();
        h->running = false;
    }
    vmksim::settle_locked();
}

bool helper_valid_locked(vmk_Helper h)
{
    return h != nullptr && g_helpers.count(h) != 0;
}

}  // namespace

VMK_API VMK_ReturnStatus vmk_HelperCreate(const vmk_HelperProps *props, vmk_Helper *helper)
{
    VMK_ReturnStatus st;
    if (props == nullptr || helper == nullptr) return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_HelperCreate", &st)) return st;
    auto *h = new vmk_HelperInternal();
    h->name = props->name.string;
    // The owner is the module the calling thread runs as, not a field of 'props'.
    h->module = vmksim::current_context_module();
    h->max = props->maxRequests;
    h->compare = props->tagCompare;
    {
        std::lock_guard<std::mutex> g(vmksim::sched().m);
        g_helpers.insert(h);
        vmksim::count_new_context_locked();
    }
    h->thread = std::thread(helper_main, h);
    *helper = h;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_HelperDestroy(vmk_Helper helper)
{
    {
        std::lock_guard<std::mutex> g(vmksim::sched().m);
        if (!helper_valid_locked(helper)) return VMK_INVALID_HANDLE;
        // Refusing while work remains means that no queued request is lost. It also answers a
        // request that destroys its own helper, which would otherwise join its own thread.
        if (!helper->queue.empty() || helper->running) return VMK_BUSY;
        g_helpers.erase(helper);
        helper->stop = true;
        if (helper->waiting) vmksim::wake(helper->waiter);
    }
    helper->thread.join();
    delete helper;
    return VMK_OK;
}

VMK_API void vmk_HelperRequestPropsInit(vmk_HelperRequestProps *props)
{
    if (props == nullptr) return;
    props->tag = 0;
    props->requestMayBlock = VMK_FALSE;
}

VMK_API VMK_ReturnStatus vmk_HelperSubmitRequest(vmk_Helper helper, vmk_HelperRequestFunc func,
                                                 void *data, const vmk_HelperRequestProps *props)
{
    VMK_ReturnStatus st;
    if (func == nullptr) return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_HelperSubmitRequest", &st)) return st;
    std::lock_guard<std::mutex> g(vmksim::sched().m);
    if (!helper_valid_locked(helper) || helper->stop) return VMK_INVALID_HANDLE;
    // The running request counts towards the limit: with a maximum of 4, three queued and one
    // running refuse the next. A maximum of 0 means no limit.
    uint32_t count = static_cast<uint32_t>(helper->queue.size()) + (helper->running ? 1 : 0);
    if (helper->max != 0 && count >= helper->max) return VMK_LIMIT_EXCEEDED;
    helper->queue.push_back(Request{func, data, props != nullptr ? props->tag : 0});
    // A stalled helper is left asleep; vmksim_HelperStall wakes it when the stall ends.
    if (helper->waiting && !helper->stalled) vmksim::wake(helper->waiter);
    return VMK_OK;
}

VMK_API uint32_t vmk_HelperCurrentRequestCount(vmk_Helper helper)
{
    std::lock_guard<std::mutex> g(vmksim::sched().m);
    if (!helper_valid_locked(helper)) return 0;
    return static_cast<uint32_t>(helper->queue.size()) + (helper->running ? 1 : 0);
}

// Removes queued requests only; one that is already running goes on. A non-zero result from the
// helper's compare function means a match, and without such a function the tags must be equal.
VMK_API uint32_t vmk_HelperCancelRequest(vmk_Helper helper, vmk_HelperRequestTag tag)
{
    std::lock_guard<std::mutex> g(vmksim::sched().m);
    if (!helper_valid_locked(helper)) return 0;
    uint32_t n = 0;
    for (auto it = helper->queue.begin(); it != helper->queue.end();) {
        bool match = helper->compare != nullptr ? helper->compare(it->tag, tag) != 0 : it->tag == tag;
        if (match) {
            it = helper->queue.erase(it);
            n++;
        } else {
            ++it;
        }
    }
    return n;
}

void vmksim_HelperStall(vmk_Helper helper, bool stall)
{
    std::lock_guard<std::mutex> g(vmksim::sched().m);
    if (!helper_valid_locked(helper)) return;
    helper->stalled = stall;
    if (!stall && helper->waiting) vmksim::wake(helper->waiter);
}
