// Lock domains and spinlocks. A spinlock is a reader/writer mutex; each thread
// keeps the set of locks it holds, so that rank order inside a domain,
// re-acquisition and sleeping with a lock held are caught where they happen.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <shared_mutex>
#include <vector>

#include "vmk_internal.h"

namespace {

constexpr uint64_t kLockMagic = 0x6b727370696e4c6bull;

std::mutex g_domain_mutex;
std::map<vmk_LockDomainID, std::string> &g_domains = *new std::map<vmk_LockDomainID, std::string>();
vmk_LockDomainID g_next_domain = 1;

std::atomic<uint64_t> g_violations{0};
std::mutex g_last_mutex;
std::string &g_last_violation = *new std::string();

}  // namespace

struct vmk_SpinlockInternal {
    uint64_t magic = kLockMagic;
    std::shared_mutex mu;
    uint32_t type;
    vmk_LockDomainID domain;
    vmk_LockRank rank;
    char name[VMK_MISC_NAME_MAX];
    vmk_ModuleID module;
    vmk_HeapID heap;
    std::atomic<int> holders{0};
};

namespace {

struct Held {
    vmk_SpinlockInternal *lock;
    bool shared;
};

thread_local std::vector<Held> t_held;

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

void acquire(vmk_Lock lock, bool shared)
{
    if (lock == nullptr || lock->magic != kLockMagic) {
        violation(VMK_INVALID_MODULE_ID, vmksim::format("lock of an invalid lock %p", static_cast<void *>(lock)));
        return;
    }
    for (const Held &h : t_held) {
        if (h.lock == lock) {
            std::string text = vmksim::format("lock %s taken again by the thread that holds it", lock->name);
            violation(lock->module, text);
            fprintf(stderr, "vmkapi: %s: self-deadlock, stopping\n", text.c_str());
            abort();
        }
    }
    if (ranked(lock)) {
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
    if (shared && lock->type == VMK_SPINLOCK_RW) {
        lock->mu.lock_shared();
    } else {
        lock->mu.lock();
        shared = false;
    }
    lock->holders.fetch_add(1);
    t_held.push_back(Held{lock, shared});
}

void release(vmk_Lock lock)
{
    for (size_t i = t_held.size(); i-- > 0;) {
        if (t_held[i].lock == lock) {
            bool shared = t_held[i].shared;
            t_held.erase(t_held.begin() + static_cast<std::ptrdiff_t>(i));
            lock->holders.fetch_sub(1);
            if (shared) lock->mu.unlock_shared();
            else lock->mu.unlock();
            return;
        }
    }
    bool valid = lock != nullptr && lock->magic == kLockMagic;
    violation(valid ? lock->module : VMK_INVALID_MODULE_ID,
              vmksim::format("unlock of %s, which the calling thread does not hold", valid ? lock->name : "an invalid lock"));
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

void unlock_for_wait(vmk_Lock lock)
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
    l->type = props->type;
    l->domain = props->domain;
    l->rank = props->rank;
    memcpy(l->name, props->name.string, sizeof l->name);
    l->name[sizeof l->name - 1] = '\0';
    l->module = props->moduleID;
    l->heap = props->heapID;
    *lock = l;
    return VMK_OK;
}

VMK_API void vmk_SpinlockDestroy(vmk_Lock lock)
{
    if (lock == nullptr || lock->magic != kLockMagic) {
        violation(VMK_INVALID_MODULE_ID, vmksim::format("destroy of an invalid lock %p", static_cast<void *>(lock)));
        return;
    }
    if (lock->holders.load() != 0) {
        violation(lock->module, vmksim::format("destroy of lock %s while it is held", lock->name));
        return;
    }
    vmk_HeapID heap = lock->heap;
    lock->magic = 0;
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

uint64_t vmksim_LockViolations()
{
    return g_violations.load();
}

std::string vmksim_LastLockViolation()
{
    std::lock_guard<std::mutex> g(g_last_mutex);
    return g_last_violation;
}
