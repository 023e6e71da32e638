// The flow cache with one thread per stand-in processor inserting and
// updating its own flows (the cache grows block by block on the packet path)
// while a walker walks every processor and removes some entries: at the end
// each sub-cache's in-use, free and hash counts equal a recount.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "nf_env.h"

namespace {

using namespace nf_test;

constexpr uint32_t kCpus = 4;
constexpr uint32_t kFlows = 3000;   // per processor, within the 4096 an on-demand cache grows to
constexpr uint32_t kRounds = 3;
constexpr uint32_t kCounterAt = 44; // a packet count in each record

class Threads : public NfTest {
protected:
    Threads() : NfTest(kCpus) {}
};

struct Walker {
    std::atomic<bool> stop{false};
    uint64_t visits = 0;
    uint64_t walks = 0;
    // Removed entries stay on the in-use list (nothing ages them here): a
    // bounded number keeps every processor within its 4096 entries.
    uint32_t removals_left = 200;
};

uint32_t visit(void *context, xty_cache_entry_t *)
{
    auto *w = static_cast<Walker *>(context);
    // Every 97th visit takes its entry out of the hash.
    if (++w->visits % 97 != 0 || w->removals_left == 0) return 0;
    w->removals_left--;
    return 2;
}

TEST_F(Threads, ProcessorsAndAWalkerKeepEverySubCacheConsistent)
{
    ASSERT_TRUE(four_) << "the stand-in refused " << kCpus << " processors";
    Monitor mon(XTY_CACHE_TYPE_PERMANENT, 0, make_def(64, 8, 36, 40));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *cache = mon.m.cache;

    std::atomic<uint32_t> failures{0};
    auto packets = [&](uint32_t cpu) {
        if (!vmksim_PCPUBindThread(cpu)) {
            failures++;
            return;
        }
        xty_cache_entry_t *scratch = nullptr;
        for (uint32_t round = 0; round < kRounds; round++) {
            for (uint32_t f = 0; f < kFlows; f++) {
                xty_cache_lock(cache);
                if (scratch == nullptr) scratch = xty_cache_get_free_entry(cache);
                xty_cache_entry_t *r = nullptr;
                if (scratch == nullptr ||
                    (set_key(scratch, cpu << 24 | f, 8), xty_cache_lookup_add_entry(cache, scratch, &r)) != 0) {
                    xty_cache_unlock(cache);
                    failures++;
                    return;
                }
                if (r == scratch) scratch = nullptr;
                uint32_t n;
                memcpy(&n, xty_entry_bytes(r) + kCounterAt, 4);
                n++;
                memcpy(xty_entry_bytes(r) + kCounterAt, &n, 4);
                xty_cache_unlock(cache);
            }
        }
        xty_cache_lock(cache);
        if (scratch != nullptr && xty_cache_return_free_entry(cache, scratch) != 0) failures++;
        xty_cache_unlock(cache);
    };
    Walker walker;
    std::thread walking([&] {
        while (!walker.stop.load()) {
            if (xty_cache_walk(&cache, &walker, visit) != 0) failures++;
            walker.walks++;
        }
    });
    std::vector<std::thread> cpus;
    for (uint32_t cpu = 0; cpu < kCpus; cpu++) cpus.emplace_back(packets, cpu);
    for (std::thread &t : cpus) t.join();
    walker.stop = true;
    walking.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_GT(walker.walks, 0u);

    for (uint32_t i = 0; i < kCpus; i++) {
        SCOPED_TRACE("processor " + std::to_string(i));
        const xty_cpu_cache_t &cpu = cache->cpu_caches[i];
        // The hash chains, each entry's back link pointing at its link.
        uint32_t hashed = 0;
        std::set<uint32_t> keys;
        for (uint32_t b = 0; b < cache->hash_size; b++) {
            xty_cache_entry_t *const *link = &cpu.hash_table[b];
            for (xty_cache_entry_t *e = *link; e != nullptr; link = &e->link, e = e->link) {
                EXPECT_EQ(e->back_link, link);
                EXPECT_NE(e->flags & XTY_ENTRY_IN_HASH, 0);
                uint32_t key;
                memcpy(&key, xty_entry_key(e), 4);
                EXPECT_EQ(key >> 24, i) << "a flow of another processor";
                keys.insert(key);
                hashed++;
            }
        }
        // The in-use list from the anchor to its tail, and the free list.
        uint32_t in_use = 0, in_use_hashed = 0;
        const xty_cache_entry_t *last = &cpu.anchor;
        for (const xty_cache_entry_t *e = cpu.anchor.list_link; e != nullptr; e = e->list_link) {
            in_use++;
            in_use_hashed += (e->flags & XTY_ENTRY_IN_HASH) != 0 ? 1 : 0;
            EXPECT_EQ(e->walker_holds, 0);
            last = e;
        }
        EXPECT_EQ(cpu.inuse_tail, last);
        uint32_t free_entries = 0;
        const xty_cache_entry_t *free_last = nullptr;
        for (const xty_cache_entry_t *e = cpu.free_head; e != nullptr; e = e->link) {
            free_entries++;
            free_last = e;
        }
        EXPECT_EQ(cpu.free_tail, free_last);
        EXPECT_EQ(cpu.active_flows, hashed);
        EXPECT_EQ(in_use_hashed, hashed);
        EXPECT_EQ(cpu.free_flows, free_entries);
        EXPECT_EQ(in_use + free_entries, cpu.size_cur) << "every entry is in one list";
        EXPECT_EQ(keys.size(), hashed) << "a flow is in the hash at most once";
        EXPECT_LE(hashed, kFlows);
        EXPECT_LE(cpu.size_cur, XTY_CACHE_ON_DEMAND_ENTRIES);
    }
}

}  // namespace
