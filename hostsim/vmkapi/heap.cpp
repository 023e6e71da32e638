// Heaps: byte-capped allocators over the C library that know their live blocks,
// so that a free of a foreign block is refused and destroy reports leaks.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "vmk_internal.h"

namespace {

constexpr uint64_t kBlockMagic = 0x6b72686561704231ull;
constexpr int kLeakLinesMax = 20;

struct BlockHdr {
    uint64_t magic;
    vmk_HeapInternal *heap;
    size_t size;
    void *ra;
    void *raw;
    uint64_t pad;
};
static_assert(sizeof(BlockHdr) % 16 == 0, "payload alignment");

std::atomic<uint64_t> g_leaks{0};

}  // namespace

struct vmk_HeapInternal {
    std::mutex m;
    std::string name;
    vmk_ModuleID module;
    size_t initial;
    size_t max;
    size_t used = 0;
    std::unordered_set<void *> live;
};

namespace {

std::mutex g_heaps_mutex;
std::unordered_set<vmk_HeapInternal *> &g_heaps = *new std::unordered_set<vmk_HeapInternal *>();

bool heap_valid(vmk_HeapID heap)
{
    std::lock_guard<std::mutex> g(g_heaps_mutex);
    return heap != nullptr && g_heaps.count(heap) != 0;
}

void *heap_alloc(vmk_HeapID heap, vmk_ByteCount size, vmk_ByteCount align, void *ra)
{
    VMK_ReturnStatus st;
    if (!heap_valid(heap)) return nullptr;
    if (vmksim::should_fail("vmk_HeapAlloc", &st)) return nullptr;
    if (align < 16) align = 16;
    if ((align & (align - 1)) != 0 || size > (1ull << 40)) return nullptr;
    size_t hdr = (sizeof(BlockHdr) + align - 1) & ~(align - 1);
    size_t total = (hdr + size + align - 1) & ~(align - 1);
    std::lock_guard<std::mutex> g(heap->m);
    if (heap->used + size > heap->max) return nullptr;
    void *raw = aligned_alloc(align, total);
    if (raw == nullptr) return nullptr;
    char *payload = static_cast<char *>(raw) + hdr;
    auto *h = reinterpret_cast<BlockHdr *>(payload - sizeof(BlockHdr));
    h->magic = kBlockMagic;
    h->heap = heap;
    h->size = size;
    h->ra = ra;
    h->raw = raw;
    heap->used += size;
    heap->live.insert(payload);
    return payload;
}

}  // namespace

namespace vmksim {

int heaps_alive(vmk_ModuleID module)
{
    std::lock_guard<std::mutex> g(g_heaps_mutex);
    int n = 0;
    for (vmk_HeapInternal *h : g_heaps)
        if (h->module == module) n++;
    return n;
}

}  // namespace vmksim

VMK_API VMK_ReturnStatus vmk_HeapCreate(const vmk_HeapCreateProps *props, vmk_HeapID *heap)
{
    VMK_ReturnStatus st;
    if (props == nullptr || heap == nullptr) return VMK_BAD_PARAM;
    if (vmksim::should_fail("vmk_HeapCreate", &st)) return st;
    if (props->type != VMK_HEAP_TYPE_SIMPLE || props->max == 0 || props->max < props->initial)
        return VMK_BAD_PARAM;
    auto *h = new vmk_HeapInternal();
    h->name = std::string(props->name.string, strnlen(props->name.string, VMK_MISC_NAME_MAX));
    h->module = props->module;
    h->initial = props->initial;
    h->max = props->max;
    std::lock_guard<std::mutex> g(g_heaps_mutex);
    g_heaps.insert(h);
    *heap = h;
    return VMK_OK;
}

VMK_API VMK_ReturnStatus vmk_HeapDestroy(vmk_HeapID heap)
{
    {
        std::lock_guard<std::mutex> g(g_heaps_mutex);
        if (heap == nullptr || g_heaps.erase(heap) == 0) return VMK_INVALID_HANDLE;
    }
    int lines = 0;
    size_t leaked = 0;
    std::unique_lock<std::mutex> hl(heap->m);
    for (void *p : heap->live) {
        auto *h = reinterpret_cast<BlockHdr *>(static_cast<char *>(p) - sizeof(BlockHdr));
        if (lines++ < kLeakLinesMax)
            vmksim::report(heap->module, "heap %s: leak of %zu bytes at %p allocated from %p",
                           heap->name.c_str(), h->size, p, h->ra);
        leaked++;
        free(h->raw);
    }
    if (lines > kLeakLinesMax)
        vmksim::report(heap->module, "heap %s: %d more leaks", heap->name.c_str(), lines - kLeakLinesMax);
    g_leaks.fetch_add(leaked);
    heap->live.clear();
    hl.unlock();
    delete heap;
    return VMK_OK;
}

VMK_API void *vmk_HeapAlloc(vmk_HeapID heap, vmk_ByteCount size)
{
    return heap_alloc(heap, size, 16, __builtin_return_address(0));
}

VMK_API void *vmk_HeapAllocWithRA(vmk_HeapID heap, vmk_ByteCount size, void *ra)
{
    return heap_alloc(heap, size, 16, ra);
}

VMK_API void *vmk_HeapAlign(vmk_HeapID heap, vmk_ByteCount size, vmk_ByteCount align)
{
    return heap_alloc(heap, size, align, __builtin_return_address(0));
}

VMK_API VMK_ReturnStatus vmk_HeapFree(vmk_HeapID heap, void *block)
{
    if (block == nullptr) return VMK_OK;
    if (!heap_valid(heap)) {
        vmksim::report(VMK_INVALID_MODULE_ID, "vmk_HeapFree of %p on an invalid heap", block);
        return VMK_INVALID_HANDLE;
    }
    void *raw = nullptr;
    {
        std::lock_guard<std::mutex> g(heap->m);
        auto it = heap->live.find(block);
        if (it != heap->live.end()) {
            auto *h = reinterpret_cast<BlockHdr *>(static_cast<char *>(block) - sizeof(BlockHdr));
            heap->used -= h->size;
            raw = h->raw;
            heap->live.erase(it);
        }
    }
    if (raw == nullptr) {
        vmksim::report(heap->module, "heap %s: free of %p, not a live block of this heap",
                       heap->name.c_str(), block);
        return VMK_BAD_PARAM;
    }
    free(raw);
    return VMK_OK;
}

uint64_t vmksim_HeapLeaksReported()
{
    return g_leaks.load();
}

std::vector<std::string> vmksim_HeapNames()
{
    std::vector<std::string> names;
    std::lock_guard<std::mutex> g(g_heaps_mutex);
    for (vmk_HeapInternal *h : g_heaps) names.push_back(h->name);
    return names;
}

uint64_t vmksim_HeapBytesInUse(vmk_HeapID heap)
{
    if (!heap_valid(heap)) return 0;
    std::lock_guard<std::mutex> g(heap->m);
    return heap->used;
}
