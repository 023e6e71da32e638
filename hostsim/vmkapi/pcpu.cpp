// Emulated processors and per-processor storage. Each thread is given a
// processor on first use and keeps it for its life; a processor goes to the
// thread with the fewest sharers, so live threads stay on distinct processors
// while there are enough of them.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vmk_internal.h"

namespace {

constexpr uint32_t kMaxPCPUs = 1024;

uint32_t default_count()
{
    const char *env = getenv("VMKSIM_PCPUS");
    unsigned long n = env != nullptr ? strtoul(env, nullptr, 10) : std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    if (n > kMaxPCPUs) n = kMaxPCPUs;
    return static_cast<uint32_t>(n);
}

struct PcpuState {
    std::mutex m;
    uint32_t count = default_count();
    std::vector<int> sharers = std::vector<int>(count, 0);
    std::atomic<uint64_t> gen{1};
    int storages = 0;
};

PcpuState &state()
{
    static PcpuState *s = new PcpuState();  // outlives every thread
    return *s;
}

// Plain data, so that reaching it costs no call; giving the processor back at
// thread exit is a separate object, made at the first binding.
struct ThreadPcpu {
    int id = -1;
    uint64_t gen = 0;
    int take_depth = 0;
};

[[gnu::tls_model("initial-exec")]] thread_local ThreadPcpu t_pcpu;

struct ThreadPcpuRelease {
    ~ThreadPcpuRelease()
    {
        PcpuState &s = state();
        std::lock_guard<std::mutex> g(s.m);
        int id = t_pcpu.id;
        if (id >= 0 && t_pcpu.gen == s.gen.load() && static_cast<size_t>(id) < s.sharers.size()) s.sharers[static_cast<size_t>(id)]--;
        t_pcpu.id = -1;
    }
};

thread_local ThreadPcpuRelease t_pcpu_release;

void bind_locked(PcpuState &s, int id)
{
    static_cast<void>(&t_pcpu_release);   // odr-use: registers the release at thread exit
    if (t_pcpu.id >= 0 && t_pcpu.gen == s.gen.load() && static_cast<size_t>(t_pcpu.id) < s.sharers.size())
        s.sharers[static_cast<size_t>(t_pcpu.id)]--;
    s.sharers[static_cast<size_t>(id)]++;
    t_pcpu.id = id;
    t_pcpu.gen = s.gen.load();
}

constexpr uint64_t kStorageMagic = 0x6b72706370755354ull;

}  // namespace

struct vmk_PCPUStorageInternal {
    uint64_t magic = kStorageMagic;
    std::string name;
    vmk_ModuleID module;
    vmk_ByteCount size;
    vmk_PCPUStorageDestructor dtor;
    void *arg;
    std::vector<void *> records;
};

namespace {

std::mutex g_storage_mutex;
std::unordered_set<vmk_PCPUStorageInternal *> &g_storage = *new std::unordered_set<vmk_PCPUStorageInternal *>();
[[gnu::tls_model("initial-exec")]] thread_local std::unordered_map<vmk_PCPUStorageInternal *, int> t_lookups;
// Every create and destroy moves the generation on: a handle this thread
// found valid at the current one is valid still, without the mutex (a
// processor's scheduler call looks its record up every time).
std::atomic<uint64_t> g_storage_gen{1};
[[gnu::tls_model("initial-exec")]] constinit thread_local vmk_PCPUStorageInternal *t_valid = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local uint64_t t_valid_gen = 0;
// The thread's count of lookups of the handle it used last (a node of
// t_lookups, which keeps its entries).
[[gnu::tls_model("initial-exec")]] constinit thread_local vmk_PCPUStorageInternal *t_counted = nullptr;
[[gnu::tls_model("initial-exec")]] constinit thread_local int *t_count = nullptr;

bool storage_valid(vmk_PCPUStorageHandle h)
{
    const uint64_t gen = g_storage_gen.load(std::memory_order_acquire);
    if (h != nullptr && h == t_valid && gen == t_valid_gen) return true;
    std::lock_guard<std::mutex> g(g_storage_mutex);
    if (g_storage.count(h) == 0) return false;
    t_valid = h;
    t_valid_gen = g_storage_gen.load(std::memory_order_relaxed);
    return true;
}

int &lookups_of(vmk_PCPUStorageHandle h)
{
    if (h != t_counted || t_count == nullptr) {
        t_count = &t_lookups[h];
        t_counted = h;
    }
    return *t_count;
}

}  // namespace

namespace vmksim {

vmk_PCPUID current_pcpu()
{
    PcpuState &s = state();
    if (t_pcpu.id >= 0 && t_pcpu.gen == s.gen.load()) return static_cast<vmk_PCPUID>(t_pcpu.id);
    std::lock_guard<std::mutex> g(s.m);
    size_t best = 0;
    for (size_t i = 1; i < s.sharers.size(); i++)
        if (s.sharers[i] < s.sharers[best]) best = i;
    bind_locked(s, static_cast<int>(best));
    return static_cast<vmk_PCPUID>(best);
}

}  // namespace vmksim

VMK_API uint32_t vmk_NumPCPUs(void)
{
    PcpuState &s = state();
    std::lock_guard<std::mutex> g(s.m);
    return s.count;
}

VMK_API vmk_PCPUID vmk_PCPUGetCurrent(void)
{
    return vmksim::current_pcpu();
}

VMK_API VMK_ReturnStatus vmk_PCPUTakeCurrent(vmk_PCPUID *pcpu)
{
    t_pcpu.take_depth++;
    vmk_PCPUID id = vmksim::current_pcpu();
    if (pcpu != nullptr) *pcpu = id;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PCPUReleaseCurrent(void)
{
    if (t_pcpu.take_depth == 0) return VMK_FAILURE;
    t_pcpu.take_depth--;
    return VMK_OK;
}

bool vmksim_SetPCPUCount(uint32_t count)
{
    if (count == 0 || count > kMaxPCPUs) return false;
    PcpuState &s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (s.storages != 0) return false;
    s.count = count;
    s.sharers.assign(count, 0);
    s.gen.fetch_add(1);
    return true;
}

bool vmksim_PCPUBindThread(vmk_PCPUID pcpu)
{
    PcpuState &s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (pcpu >= s.count) return false;
    bind_locked(s, static_cast<int>(pcpu));
    return true;
}

VMK_API VMK_ReturnStatus vmk_PCPUStorageCreate(const vmk_PCPUStorageCreateProps *props,
                                               vmk_PCPUStorageHandle *handle)
{
    VMK_ReturnStatus st;
    if (props == nullptr || handle == nullptr || props->size == 0) return VMK_BAD_PARAM;
    vmk_ByteCount align = props->align == 0 ? 8 : props->align;
    if ((align & (align - 1)) != 0) return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_PCPUStorageCreate", &st)) return st;
    PcpuState &s = state();
    uint32_t n;
    {
        std::lock_guard<std::mutex> g(s.m);
        s.storages++;
        n = s.count;
    }
    auto *ps = new vmk_PCPUStorageInternal();
    ps->name = std::string(props->name.string, strnlen(props->name.string, VMK_MISC_NAME_MAX));
    ps->module = props->moduleID;
    ps->size = props->size;
    ps->dtor = props->destructor;
    ps->arg = props->constructorArg;
    size_t bytes = (props->size + align - 1) & ~(align - 1);
    for (uint32_t i = 0; i < n; i++) {
        void *rec = aligned_alloc(align < sizeof(void *) ? sizeof(void *) : align, bytes);
        memset(rec, 0, bytes);
        ps->records.push_back(rec);
        if (props->constructor != nullptr) props->constructor(i, rec, props->size, props->constructorArg);
    }
    {
        std::lock_guard<std::mutex> g(g_storage_mutex);
        g_storage.insert(ps);
        g_storage_gen.fetch_add(1, std::memory_order_release);
    }
    *handle = ps;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PCPUStorageDestroy(vmk_PCPUStorageHandle handle)
{
    {
        std::lock_guard<std::mutex> g(g_storage_mutex);
        if (g_storage.erase(handle) == 0) return VMK_INVALID_HANDLE;
        g_storage_gen.fetch_add(1, std::memory_order_release);
    }
    for (size_t i = 0; i < handle->records.size(); i++) {
        if (handle->dtor != nullptr) handle->dtor(static_cast<vmk_PCPUID>(i), handle->records[i], handle->size, handle->arg);
        free(handle->records[i]);
    }
    delete handle;
    PcpuState &s = state();
    std::lock_guard<std::mutex> g(s.m);
    s.storages--;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PCPUStorageLookUp(vmk_PCPUStorageHandle handle, vmk_PCPUID pcpu,
                                               void **object)
{
    VMK_ReturnStatus st;
    if (object == nullptr) return VMK_BAD_PARAM;
    if (!storage_valid(handle)) return VMK_INVALID_HANDLE;
    if (pcpu >= handle->records.size()) return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_PCPUStorageLookUp", &st)) return st;
    *object = handle->records[pcpu];
    lookups_of(handle)++;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_PCPUStorageRelease(vmk_PCPUStorageHandle handle, vmk_PCPUID)
{
    if (handle == nullptr) return VMK_FAILURE;
    // An entry stays at 0: erasing it would free a node that the next
    // lookup allocates again, a heap call per lookup on the frame path.
    int &n = lookups_of(handle);
    if (n == 0) return VMK_FAILURE;
    --n;
    return VMK_OK;
}
