// Heaps: the maximum is a hard cap, leaks are reported at destroy, and frees
// of blocks that are not live blocks of the heap are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vmksim.h"

namespace {

// Runs simulated heaps through creation, allocation, freeing and destruction, checking status
// codes, byte counts and the leak log. Tests get their working heaps from this helper, which
// starts them at zero initial bytes so that only the maximum varies. A failed create is recorded
// without stopping the test, and the returned handle must later go to vmk_HeapDestroy. Blocks
// still live at that point count as leaks in a running total, so the leak test compares against a
// value read beforehand.
vmk_HeapID make_heap(const char *name, vmk_ByteCount max)
{
    vmk_HeapCreateProps p{};
    p.type = VMK_HEAP_TYPE_SIMPLE;
    vmk_NameInitialize(&p.name, name);
    p.module = vmk_ModuleCurrentID;
    p.initial = 0;
    p.max = max;
    vmk_HeapID h = VMK_INVALID_HEAP_ID;
    EXPECT_EQ(vmk_HeapCreate(&p, &h), VMK_OK);
    return h;
}

TEST(Heap, MaximumIsEnforcedAndFreedBytesComeBack)
{
    struct Case {
        const char *name;
        std::vector<vmk_ByteCount> sizes;  // allocated in order
        // Only requested bytes count against the cap: nine blocks of 128 would need 1152, so eight
        // fit in 1024 and the ninth fails.
        size_t expect_ok;                  // how many succeed
    };
    const Case cases[] = {
        {"exactly the maximum", {512, 512}, 2},
        {"one byte over", {512, 513}, 1},
        {"a single block above the maximum", {1025}, 0},
        {"many small blocks", std::vector<vmk_ByteCount>(9, 128), 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmk_HeapID h = make_heap("capped", 1024);
        std::vector<void *> blocks;
        for (vmk_ByteCount s : c.sizes) {
            void *b = vmk_HeapAlloc(h, s);
            // A refused allocation doesn't end the loop; later sizes are still tried, and only
            // live blocks are kept for freeing.
            if (b != nullptr) blocks.push_back(b);
        }
        EXPECT_EQ(blocks.size(), c.expect_ok);
        for (void *b : blocks) EXPECT_EQ(vmk_HeapFree(h, b), VMK_OK);
        EXPECT_EQ(vmksim_HeapBytesInUse(h), 0u);
        // After the frees the whole maximum is available again.
        void *all = vmk_HeapAlloc(h, 1024);
        EXPECT_NE(all, nullptr);
        vmk_HeapFree(h, all);
        EXPECT_EQ(vmk_HeapDestroy(h), VMK_OK);
    }
}

TEST(Heap, DestroyReportsEachLeakWithItsCaller)
{
    vmk_HeapID h = make_heap("leaky", 4096);
    uint64_t before = vmksim_HeapLeaksReported();
    // Only the address matters: it is passed as the caller's address and looked up in the log
    // below.
    int marker;
    void *a = vmk_HeapAllocWithRA(h, 100, &marker);
    void *b = vmk_HeapAlloc(h, 200);
    void *c = vmk_HeapAlloc(h, 300);
    ASSERT_TRUE(a && b && c);
    vmk_HeapFree(h, b);
    EXPECT_EQ(vmk_HeapDestroy(h), VMK_OK);
    // Blocks a and c are still live and b was freed, hence two; destroy still returns VMK_OK.
    EXPECT_EQ(vmksim_HeapLeaksReported() - before, 2u);
    std::string log = vmksim_LogText("heap_test");
    EXPECT_NE(log.find("heap leaky: leak of 100 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("heap leaky: leak of 300 bytes"), std::string::npos) << log;
    char ra[32];
    snprintf(ra, sizeof ra, "from %p", static_cast<void *>(&marker));
    EXPECT_NE(log.find(ra), std::string::npos) << log;
}

TEST(Heap, FreeOfAForeignOrFreedBlockIsRefused)
{
    vmk_HeapID h1 = make_heap("one", 4096);
    vmk_HeapID h2 = make_heap("two", 4096);
    void *b = vmk_HeapAlloc(h1, 64);
    EXPECT_EQ(vmk_HeapFree(h2, b), VMK_BAD_PARAM);
    // The refused free through h2 left the block charged to h1, so its owner can still free it.
    EXPECT_EQ(vmksim_HeapBytesInUse(h1), 64u);
    EXPECT_EQ(vmk_HeapFree(h1, b), VMK_OK);
    EXPECT_EQ(vmk_HeapFree(h1, b), VMK_BAD_PARAM);
    int on_stack;
    EXPECT_EQ(vmk_HeapFree(h1, &on_stack), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_HeapDestroy(h1), VMK_OK);
    EXPECT_EQ(vmk_HeapDestroy(h2), VMK_OK);
    EXPECT_EQ(vmk_HeapDestroy(h1), VMK_INVALID_HANDLE);
}

TEST(Heap, AlignmentBadPropertiesAndInjectedFailures)
{
    vmk_HeapID h = make_heap("aligned", 1 << 20);
    void *a = vmk_HeapAlign(h, 100, 4096);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4096, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vmk_HeapAlloc(h, 1)) % 16, 0u);  // leaks one byte: reported below
    // The injected failure is used up by one call: the next allocation returns null and the one
    // after succeeds.
    vmksim_FailNext("vmk_HeapAlloc", VMK_NO_MEMORY);
    EXPECT_EQ(vmk_HeapAlloc(h, 8), nullptr);
    EXPECT_NE(vmk_HeapAlloc(h, 8), nullptr);
    vmk_HeapFree(h, a);
    vmk_HeapDestroy(h);

    vmk_HeapCreateProps p{};
    p.type = VMK_HEAP_TYPE_SIMPLE;
    p.module = vmk_ModuleCurrentID;
    p.initial = 8192;
    p.max = 4096;
    vmk_HeapID bad = VMK_INVALID_HEAP_ID;
    EXPECT_EQ(vmk_HeapCreate(&p, &bad), VMK_BAD_PARAM);
    // With initial no longer above max, the size check can't hide the injected status behind
    // VMK_BAD_PARAM.
    p.initial = 0;
    vmksim_FailNext("vmk_HeapCreate", VMK_NO_MEMORY);
    EXPECT_EQ(vmk_HeapCreate(&p, &bad), VMK_NO_MEMORY);
}

}  // namespace
