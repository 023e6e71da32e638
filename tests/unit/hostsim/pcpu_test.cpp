// Emulated processors: a configurable count, one stable processor per thread,
// distinct processors for live threads, and per-processor storage records.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include "vmksim.h"

namespace {

// Exercises the emulated processors through per-processor storage, thread assignment and explicit
// binding. The storage test passes its Seen as constructorArg, and the two callbacks append to it,
// so the order and number of calls can be checked afterwards. Each test sets the processor count
// first, because the count outlives a single test, and a storage handle must be destroyed before
// the count can change.
struct Seen {
    std::vector<vmk_PCPUID> ctor;
    std::vector<vmk_PCPUID> dtor;
    std::vector<void *> records;
};

// Stamps the record's first four bytes with pcpu + 100 once the zero check has read them, so a
// later lookup can prove which record it got: processor 2 must yield 102.
void ctor(vmk_PCPUID pcpu, void *object, vmk_ByteCount size, void *arg)
{
    auto *s = static_cast<Seen *>(arg);
    auto *bytes = static_cast<unsigned char *>(object);
    for (vmk_ByteCount i = 0; i < size; i++) EXPECT_EQ(bytes[i], 0) << "records start zeroed";
    *static_cast<uint32_t *>(object) = pcpu + 100;
    s->ctor.push_back(pcpu);
    s->records.push_back(object);
}

void dtor(vmk_PCPUID pcpu, void *, vmk_ByteCount, void *arg)
{
    static_cast<Seen *>(arg)->dtor.push_back(pcpu);
}

TEST(PCPU, StorageHasOneAlignedRecordPerProcessor)
{
    ASSERT_TRUE(vmksim_SetPCPUCount(4));
    EXPECT_EQ(vmk_NumPCPUs(), 4u);
    Seen seen;
    vmk_PCPUStorageCreateProps p{};
    p.type = VMK_PCPU_STORAGE_TYPE_WRITE_LOCAL;
    p.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&p.name, "RIX-CPU-INFO");
    p.size = 392;
    p.align = 64;
    p.constructor = ctor;
    p.destructor = dtor;
    // The destructor casts its argument to Seen as well, so this one pointer must stay valid until
    // the storage is destroyed.
    p.constructorArg = &seen;
    vmk_PCPUStorageHandle h = VMK_PCPU_STORAGE_HANDLE_INVALID;
    ASSERT_EQ(vmk_PCPUStorageCreate(&p, &h), VMK_OK);
    EXPECT_EQ(seen.ctor, (std::vector<vmk_PCPUID>{0, 1, 2, 3}));
    for (void *r : seen.records) EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 64, 0u);
    EXPECT_FALSE(vmksim_SetPCPUCount(8)) << "refused while storage exists";

    for (vmk_PCPUID i = 0; i < 4; i++) {
        void *rec = nullptr;
        ASSERT_EQ(vmk_PCPUStorageLookUp(h, i, &rec), VMK_OK);
        EXPECT_EQ(*static_cast<uint32_t *>(rec), i + 100);
        EXPECT_EQ(vmk_PCPUStorageRelease(h, i), VMK_OK);
    }
    EXPECT_EQ(vmk_PCPUStorageRelease(h, 0), VMK_FAILURE) << "no lookup open";
    void *rec = nullptr;
    // Four processors are numbered 0 to 3, so 4 is the first index out of range.
    EXPECT_EQ(vmk_PCPUStorageLookUp(h, 4, &rec), VMK_BAD_PARAM);
    EXPECT_EQ(vmk_PCPUStorageDestroy(h), VMK_OK);
    EXPECT_EQ(seen.dtor.size(), 4u);
    EXPECT_EQ(vmk_PCPUStorageLookUp(h, 0, &rec), VMK_INVALID_HANDLE);
}

TEST(PCPU, ThreadsKeepTheirProcessorAndLiveThreadsDiffer)
{
    ASSERT_TRUE(vmksim_SetPCPUCount(5));
    constexpr int kThreads = 4;
    std::barrier sync(kThreads);
    std::vector<vmk_PCPUID> first(kThreads), second(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            first[static_cast<size_t>(i)] = vmk_PCPUGetCurrent();
            sync.arrive_and_wait();  // all alive at once
            std::this_thread::yield();
            second[static_cast<size_t>(i)] = vmk_PCPUGetCurrent();
            // The barrier is used a second time so that no thread ends before all have taken their
            // second reading.
            sync.arrive_and_wait();
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(first, second);
    // The set drops duplicates, so a size of 4 means four different processors.
    EXPECT_EQ(std::set<vmk_PCPUID>(first.begin(), first.end()).size(), static_cast<size_t>(kThreads));
    for (vmk_PCPUID p : first) EXPECT_LT(p, 5u);
}

TEST(PCPU, TakeAndReleaseNestAndPinningIsHonoured)
{
    ASSERT_TRUE(vmksim_SetPCPUCount(4));
    ASSERT_TRUE(vmksim_PCPUBindThread(3));
    // 99 is no valid processor here, so an output left unwritten would fail the comparisons with
    // 3.
    vmk_PCPUID a = 99, b = 99;
    EXPECT_EQ(vmk_PCPUTakeCurrent(&a), VMK_OK);
    EXPECT_EQ(vmk_PCPUTakeCurrent(&b), VMK_OK);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 3u);
    EXPECT_EQ(vmk_PCPUReleaseCurrent(), VMK_OK);
    EXPECT_EQ(vmk_PCPUReleaseCurrent(), VMK_OK);
    EXPECT_EQ(vmk_PCPUReleaseCurrent(), VMK_FAILURE);
    EXPECT_FALSE(vmksim_PCPUBindThread(4));
    EXPECT_FALSE(vmksim_SetPCPUCount(0));
}

}  // namespace
