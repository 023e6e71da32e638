// Lock domains and spinlocks. A spinlock is a reader/writer spinlock; each thread
// keeps the set of locks it holds, so that rank order inside a domain,
// re-acquisition and sleeping with a lock held are caught where they happen.
// A lock made while checking is off (vmksim_SetLockChecking) is a bare
// spinlock for its whole life, as cheap as a release build's: benchmarks
// measure the module, not the checks.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <sched.h>

#include "vmk_internal.h"

namespace {

constexpr uint64_t kLockMagic = 0x6b727370696e4c6bull;

std::mutex g_domain_mutex;
std::map<vmk_LockDomainID, std::string> &g_domains = *new std::map<vmk_LockDomainID, std::string>();
vmk_LockDomainID g_next_domain = 1;

std::atomic<uint64_t> g_violations{0};
std::atomic<bool> g_checking{true};   // for locks made from now on
std::mutex g_last_mutex;
std::string &g_last_violation = *new std::string();

// Every lock made and not yet destroyed, for vmksim_LocksLive.
std::mutex g_live_mutex;
std::set<const vmk_SpinlockInternal *> &g_live = *new std::set<const vmk_SpinlockInternal *>();

// A reader/writer spinlock: the writer bit, or the count of readers. Readers
// get in while no writer holds it, as with the default pthread rwlock.
class RwSpin {
public:
    void lock()
    {
        uint32_t v = 0;
        if (!word_.compare_exchange_strong(v, kWriter, std::memory_order_acquire, std::memory_order_relaxed)) [[unlikely]]
            lock_contended();
    }
    void unlock() { word_.store(0, std::memory_order_release); }
    void lock_shared()
    {
        uint32_t v = word_.load(std::memory_order_relaxed);
        if ((v & kWriter) != 0 ||
            !word_.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) [[unlikely]]
            lock_shared_contended();
    }
    void unlock_shared() { word_.fetch_sub(1, std::memory_order_release); }
    // Whichever side the caller holds: readers never set the writer bit.
    void unlock_held()
    {
        if ((word_.load(std::memory_order_relaxed) & kWriter) != 0)
            unlock();
        else
            unlock_shared();
    }
    bool held() const { return word_.load(std::memory_order_relaxed) != 0; }
    bool try_lock()
    {
        uint32_t v = 0;
        return word_.compare_exchange_strong(v, kWriter, std::memory_order_acquire, std::memory_order_relaxed);
    }
    bool try_lock_shared()
    {
        uint32_t v = word_.load(std::memory_order_relaxed);
        return (v & kWriter) == 0 &&
               word_.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

private:
    static constexpr uint32_t kWriter = 0x80000000u;
    // The holder may be descheduled: give the processor up after a while.
    static void wait(unsigned spins)
    {
        if (spins >= 64) {
            sched_yield();
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    [[gnu::noinline]] void lock_contended()
    {
        for (unsigned spins = 0;; spins++) {
            wait(spins);
            uint32_t v = 0;
            if (word_.load(std::memory_order_relaxed) == 0 &&
                word_.compare_exchange_weak(v, kWriter, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
    }
    [[gnu::noinline]] void lock_shared_contended()
    {
        uint32_t v = word_.load(std::memory_order_relaxed);
        for (unsigned spins = 0;; spins++) {
            if ((v & kWriter) == 0) {
                if (word_.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
                continue;
            }
            wait(spins);
            v = word_.load(std::memory_order_relaxed);
        }
    }
    std::atomic<uint32_t> word_{0};
};

}  // namespace

struct vmk_SpinlockInternal {
    uint64_t magic = kLockMagic;
    RwSpin mu;
    bool light = false;       // made with checking off: no checks, no held set
    uint32_t type;
    vmk_LockDomainID domain;
    vmk_LockRank rank;
    vmk_LockRank order_rank;  // 'rank' when it is checked, else 0
    char name[VMK_MISC_NAME_MAX];
    vmk_ModuleID module;
    vmk_HeapID heap;
    std::atomic<int> holders{0};
};

namespace {

struct Held {
    vmk_SpinlockInternal *lock;
    // The highest rank among this entry and those below it (0: none ranked),
    // so that taking a lock in order needs no walk of the set.
    vmk_LockRank max_rank;
    bool shared;
};

// The locks the calling thread holds, in the order taken. Plain data, so that
// reaching it costs no call: the first few inline, more in a heap block.
constexpr uint32_t kHeldInline = 16;

struct HeldSet {
    Held inl[kHeldInline];
    Held *ext;      // when set, every entry lives here
    uint32_t n;
    uint32_t cap;

    Held *items() { return ext != nullptr ? ext : inl; }
    Held *begin() { return items(); }
    Held *end() { return items() + n; }

    void erase(uint32_t i)
    {
        Held *it = items();
        n--;
        if (i != n) [[unlikely]]
            erase_inside(it, i);
        else if (n == 0 && ext != nullptr) [[unlikely]]
            drop_ext();
    }
    [[gnu::noinline]] void erase_inside(Held *it, uint32_t i)
    {
        vmk_LockRank below = i != 0 ? it[i - 1].max_rank : 0;
        for (uint32_t j = i; j < n; j++) {
            it[j] = it[j + 1];
            vmk_LockRank own = it[j].lock->order_rank;
            below = own > below ? own : below;
            it[j].max_rank = below;
        }
    }
    [[gnu::noinline]] void drop_ext()
    {
        free(ext);
        ext = nullptr;
    }
    [[gnu::noinline]] void push_slow(Held h)
    {
        if (n == (ext != nullptr ? cap : kHeldInline)) {
            uint32_t ncap = ext != nullptr ? 2 * cap : 2 * kHeldInline;
            auto *m = static_cast<Held *>(malloc(ncap * sizeof(Held)));
            if (m == nullptr) {
                fprintf(stderr, "vmkapi: out of memory for the held-lock set, stopping\n");
                abort();
            }
            memcpy(m, items(), n * sizeof(Held));
            free(ext);
            ext = m;
            cap = ncap;
        }
        items()[n++] = h;
    }
};

[[gnu::tls_model("initial-exec")]] thread_local HeldSet t_held;

void violation(vmk_ModuleID module, const std::string &text)
{
    g_violations.fetch_add(1);
    {
        std::lock_guard<std::mutex> g(g_last_mutex);
        g_last_violation = text;
    }
    vmksim::report(module, "%s", text.c_str());
}

std::string domain_name(vmk_LockDomainID id)
{
    std::lock_guard<std::mutex> g(g_domain_mutex);
    auto it = g_domains.find(id);
    return it != g_domains.end() ? it->second : std::string("?");
}

bool ranked(const vmk_SpinlockInternal *l)
{
    return l->domain != VMK_LOCKDOMAIN_INVALID && l->rank != VMK_SPINLOCK_UNRANKED;
}

// Counts a holder in or out. Readers count together; a writer is alone
// inside, so a plain update of its own does.
inline void hold_count(vmk_Lock lock, bool shared, int delta)
{
    if (shared)
        lock->holders.fetch_add(delta, std::memory_order_relaxed);
    else
        lock->holders.store(lock->holders.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

[[gnu::cold, gnu::noinline]] void invalid_lock(vmk_Lock lock)
{
    violation(VMK_INVALID_MODULE_ID, vmksim::format("lock of an invalid lock %p", static_cast<void *>(lock)));
}

[[gnu::cold, gnu::noinline, noreturn]] void taken_again(vmk_Lock lock)
{
    std::string text = vmksim::format("lock %s taken again by the thread that holds it", lock->name);
    violation(lock->module, text);
    fprintf(stderr, "vmkapi: %s: self-deadlock, stopping\n", text.c_str());
    abort();
}

[[gnu::noinline]] void check_rank(vmk_Lock lock)
{
    for (const Held &h : t_held) {
        if (ranked(h.lock) && h.lock->domain == lock->domain && h.lock->rank > lock->rank) {
            violation(lock->module,
                      vmksim::format("lock rank violation in domain %s: taking %s (rank %u) while "
                                     "holding %s (rank %u)",
                                     domain_name(lock->domain).c_str(), lock->name, lock->rank,
                                     h.lock->name, h.lock->rank));
            break;
        }
    }
}

[[gnu::noinline]] void acquire_slow(vmk_Lock lock, bool shared)
{
    if (lock == nullptr || lock->magic != kLockMagic) [[unlikely]] {
        invalid_lock(lock);
        return;
    }
    HeldSet &set = t_held;
    const Held *held = set.items();
    uint32_t n = set.n;
    // The caller's own holds are counted in before its next call, so a lock
    // nobody holds cannot be in its set.
    if (lock->holders.load(std::memory_order_relaxed) != 0)
        for (uint32_t i = 0; i < n; i++)
            if (held[i].lock == lock) [[unlikely]]
                taken_again(lock);
    vmk_LockRank top = n != 0 ? held[n - 1].max_rank : 0;
    vmk_LockRank own = lock->order_rank;
    // Only a lock ranked below one already held can break the order.
    if (own < top && ranked(lock)) [[unlikely]]
        check_rank(lock);
    // Only this thread touches its set: pick the slot before the lock's
    // atomics make the compiler read the set again.
    Held *slot = set.ext == nullptr && n < kHeldInline ? &set.inl[n] : nullptr;
    if (shared && lock->type == VMK_SPINLOCK_RW) {
        lock->mu.lock_shared();
    } else {
        lock->mu.lock();
        shared = false;
    }
    hold_count(lock, shared, 1);
    Held h{lock, own > top ? own : top, shared};
    if (slot != nullptr) [[likely]] {
        *slot = h;
        set.n = n + 1;
    } else {
        set.push_slow(h);
    }
}

// The common case in one pass, with no call to save registers for: a valid
// lock that nobody holds, taken in rank order, room in the set and no wait.
// Anything else goes the whole way, checks first.
[[gnu::always_inline]] inline void acquire(vmk_Lock lock, bool shared)
{
    if (lock != nullptr && lock->light) [[likely]] {
        if (shared && lock->type == VMK_SPINLOCK_RW)
            lock->mu.lock_shared();
        else
            lock->mu.lock();
        return;
    }
    if (lock != nullptr && lock->magic == kLockMagic && lock->holders.load(std::memory_order_relaxed) == 0) [[likely]] {
        HeldSet &set = t_held;
        uint32_t n = set.n;
        if (set.ext == nullptr && n < kHeldInline) [[likely]] {
            vmk_LockRank top = n != 0 ? set.inl[n - 1].max_rank : 0;
            vmk_LockRank own = lock->order_rank;
            if (own >= top || !ranked(lock)) [[likely]] {
                bool rw = shared && lock->type == VMK_SPINLOCK_RW;
                if (rw ? lock->mu.try_lock_shared() : lock->mu.try_lock()) [[likely]] {
                    hold_count(lock, rw, 1);
                    set.inl[n] = Held{lock, own > top ? own : top, rw};
                    set.n = n + 1;
                    return;
                }
            }
        }
    }
    acquire_slow(lock, shared);
}

[[gnu::cold, gnu::noinline]] void not_held(vmk_Lock lock)
{
    bool valid = lock != nullptr && lock->magic == kLockMagic;
    violation(valid ? lock->module : VMK_INVALID_MODULE_ID,
              vmksim::format("unlock of %s, which the calling thread does not hold", valid ? lock->name : "an invalid lock"));
}

// Drops 'lock' from wherever it sits in the caller's set; false when the
// caller does not hold it.
[[gnu::noinline]] bool drop_held(vmk_Lock lock, bool *shared)
{
    HeldSet &set = t_held;
    Held *held = set.items();
    for (uint32_t i = set.n; i-- > 0;) {
        if (held[i].lock == lock) {
            *shared = held[i].shared;
            set.erase(i);
            return true;
        }
    }
    return false;
}

[[gnu::noinline]] void release_slow(vmk_Lock lock)
{
    bool shared;
    if (!drop_held(lock, &shared)) [[unlikely]] {
        not_held(lock);
        return;
    }
    hold_count(lock, shared, -1);
    if (shared) lock->mu.unlock_shared();
    else lock->mu.unlock();
}

[[gnu::always_inline]] inline void release(vmk_Lock lock)
{
    if (lock != nullptr && lock->light) [[likely]] {
        lock->mu.unlock_held();
        return;
    }
    HeldSet &set = t_held;
    uint32_t n = set.n;
    if (set.ext == nullptr && n != 0 && set.inl[n - 1].lock == lock) [[likely]] {   // the last one taken
        bool shared = set.inl[n - 1].shared;
        set.n = n - 1;
        hold_count(lock, shared, -1);
        if (shared) lock->mu.unlock_shared();
        else lock->mu.unlock();
        return;
    }
    release_slow(lock);
}

}  // namespace

namespace vmksim {

int locks_held_except(vmk_Lock except)
{
    int n = 0;
    for (const Held &h : t_held)
        if (h.lock != except) n++;
    return n;
}

[[gnu::noinline]] void unlock_for_wait(vmk_Lock lock)
{
    release(lock);
}

void report_sleep_with_locks(const char *what, vmk_Lock except)
{
    for (const Held &h : t_held) {
        if (h.lock != except) {
            violation(h.lock->module, vmksim::format("%s while holding lock %s", what, h.lock->name));
            return;
        }
    }
}

}  // namespace vmksim

VMK_API VMK_ReturnStatus vmk_LockDomainCreate(vmk_ModuleID module, vmk_HeapID, const vmk_Name *name,
                                              vmk_LockDomainID *domain)
{
    VMK_ReturnStatus st;
    if (name == nullptr || domain == nullptr) return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_LockDomainCreate", &st)) return st;
    if (!vmksim::module_exists(module)) return VMK_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(g_domain_mutex);
    vmk_LockDomainID id = g_next_domain++;
    g_domains[id] = std::string(name->string, strnlen(name->string, VMK_MISC_NAME_MAX));
    *domain = id;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_LockDomainDestroy(vmk_LockDomainID domain)
{
    std::lock_guard<std::mutex> g(g_domain_mutex);
    return g_domains.erase(domain) != 0 ? VMK_OK : VMK_INVALID_HANDLE;
}

VMK_API VMK_ReturnStatus vmk_SpinlockCreate(const vmk_SpinlockCreateProps *props, vmk_Lock *lock)
{
    VMK_ReturnStatus st;
    if (props == nullptr || lock == nullptr) return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_SpinlockCreate", &st)) return st;
    if (props->domain != VMK_LOCKDOMAIN_INVALID) {
        std::lock_guard<std::mutex> g(g_domain_mutex);
        if (g_domains.count(props->domain) == 0) return VMK_INVALID_HANDLE;
    }
    void *mem;
    if (props->heapID != VMK_INVALID_HEAP_ID) {
        mem = vmk_HeapAlign(props->heapID, sizeof(vmk_SpinlockInternal), alignof(vmk_SpinlockInternal));
        if (mem == nullptr) return VMK_NO_MEMORY;
    } else {
        mem = ::operator new(sizeof(vmk_SpinlockInternal));
    }
    auto *l = new (mem) vmk_SpinlockInternal();
    l->light = !g_checking.load(std::memory_order_relaxed);
    l->type = props->type;
    l->domain = props->domain;
    l->rank = props->rank;
    l->order_rank = ranked(l) ? l->rank : 0;
    memcpy(l->name, props->name.string, sizeof l->name);
    l->name[sizeof l->name - 1] = '\0';
    l->module = props->moduleID;
    l->heap = props->heapID;
    {
        std::lock_guard<std::mutex> g(g_live_mutex);
        g_live.insert(l);
    }
    *lock = l;
    return VMK_OK;
}

bool vmksim_LockDescribe(vmk_Lock lock, vmksim_LockInfo *info)
{
    if (lock == nullptr || lock->magic != kLockMagic || info == nullptr) return false;
    *info = vmksim_LockInfo{lock->type, lock->domain, lock->rank, lock->name};
    return true;
}

VMK_API void vmk_SpinlockDestroy(vmk_Lock lock)
{
    if (lock == nullptr || lock->magic != kLockMagic) {
        violation(VMK_INVALID_MODULE_ID, vmksim::format("destroy of an invalid lock %p", static_cast<void *>(lock)));
        return;
    }
    if (lock->holders.load() != 0 || (lock->light && lock->mu.held())) {
        violation(lock->module, vmksim::format("destroy of lock %s while it is held", lock->name));
        return;
    }
    vmk_HeapID heap = lock->heap;
    {
        std::lock_guard<std::mutex> g(g_live_mutex);
        g_live.erase(lock);
    }
    lock->magic = 0;
    lock->light = false;   // a use after this goes the checked way and is reported
    lock->~vmk_SpinlockInternal();
    if (heap != VMK_INVALID_HEAP_ID) vmk_HeapFree(heap, lock);
    else ::operator delete(lock);
}

VMK_API void vmk_SpinlockLock(vmk_Lock lock)
{
    acquire(lock, false);
}

VMK_API void vmk_SpinlockUnlock(vmk_Lock lock)
{
    release(lock);
}

VMK_API void vmk_SpinlockReadLock(vmk_Lock lock)
{
    acquire(lock, true);
}

VMK_API void vmk_SpinlockReadUnlock(vmk_Lock lock)
{
    release(lock);
}

VMK_API void vmk_SpinlockWriteLock(vmk_Lock lock)
{
    acquire(lock, false);
}

VMK_API void vmk_SpinlockWriteUnlock(vmk_Lock lock)
{
    release(lock);
}

bool vmksim_SetLockChecking(bool on)
{
    return g_checking.exchange(on);
}

uint64_t vmksim_LockViolations()
{
    return g_violations.load();
}

std::string vmksim_LastLockViolation()
{
    std::lock_guard<std::mutex> g(g_last_mutex);
    return g_last_violation;
}

uint64_t vmksim_LocksLive(const std::string &prefix)
{
    std::lock_guard<std::mutex> g(g_live_mutex);
    uint64_t n = 0;
    for (const vmk_SpinlockInternal *l : g_live)
        if (strncmp(l->name, prefix.c_str(), prefix.size()) == 0) n++;
    return n;
}
