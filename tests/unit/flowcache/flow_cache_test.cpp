// The flow cache: its sizing by type and size, the entry blocks, FNV-1,
// lookup-or-add per processor with its hash depth and fullness, the free
// list under a walk's holds, walks and deletion during one, and clean
// failures of the creation at every allocation.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kr_bytes.h"
#include "nf_env.h"
#include "unit/dp_notify_tap.h"

namespace {

using namespace nf_test;

class Cache : public NfTest {
protected:
    Cache() : NfTest(4) {}

    // Takes a free entry of the current processor with key 'k' and looks it
    // up: the lookup's result, with the entry in *out; the scratch entry is
    // given back unless it went into the hash.
    static uint32_t insert(xty_cache_t *c, uint32_t k, xty_cache_entry_t **out = nullptr)
    {
        xty_cache_lock(c);
        xty_cache_entry_t *e = xty_cache_get_free_entry(c);
        // 99 is the helper's own mark, not a cache result: it comes back when no free entry could
        // be had and the lookup was not reached.
        uint32_t rc = 99;
        xty_cache_entry_t *r = nullptr;
        if (e != nullptr) {
            set_key(e, k, (uint32_t)c->key_entry_size);
            rc = xty_cache_lookup_add_entry(c, e, &r);
            // True both when an equal flow was found, where r is that older entry, and when the
            // lookup failed, where r is null. An immediate cache hands back the candidate itself
            // without hashing it, so there the entry is not returned either.
            if (r != e) {
                EXPECT_EQ(xty_cache_return_free_entry(c, e), 0u);
            }
        }
        xty_cache_unlock(c);
        if (out != nullptr) *out = r;
        return rc;
    }
    // Counts by following the links, so that the free_flows counter can be checked against the
    // list itself. Hash chains run through the same link field, so the count holds only for
    // entries that are on the free list.
    static uint32_t free_count(const xty_cpu_cache_t &cpu)
    {
        uint32_t n = 0;
        for (const xty_cache_entry_t *e = cpu.free_head; e != nullptr; e = e->link) n++;
        return n;
    }
    // Works out a key's bucket apart from the cache, so that a test can pick keys that collide.
    // The key is k followed by zero bytes up to the cache's key length, which must not exceed the
    // 64-byte buffer.
    static uint32_t bucket_of(const xty_cache_t *c, uint32_t k)
    {
        uint8_t key[64] = {};
        memcpy(key, &k, 4);
        const uint32_t h = fnv_32_buf(key, (size_t)c->key_entry_size, FNV1_32_INIT);
        // With 65536 buckets the upper half of the hash is folded into the lower: 0x12345678 gives
        // 0x5678 ^ 0x1234 = 0x444C. Smaller tables take the plain remainder.
        return c->hash_mask_bits == 16 ? (h & c->hash_mask) ^ (h >> 16) : h % c->hash_size;
    }
};

// The string form stops at the terminator and the buffer form at the given length; both must give
// the same hash for the same bytes and starting value.
TEST(Fnv1, PublishedTestVectors)
{
    struct Case {
        const char *text;
        uint32_t hash;
    };
    const Case cases[] = {{"", 0x811c9dc5}, {"a", 0x050c5d7e}, {"foobar", 0x31f0b262}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fnv_32_str(c.text, FNV1_32_INIT), c.hash);
        EXPECT_EQ(fnv_32_buf(c.text, strlen(c.text), FNV1_32_INIT), c.hash);
    }
}

TEST_F(Cache, SizingByTypeAndSize)
{
    // Types are given by number here: 1 normal, 2 permanent, 3 immediate, 4 workspace. The fields
    // from on_demand onward are compared only for a cache that is made.
    struct Case {
        const char *name;
        uint32_t type, size, record;
        bool made;
        uint32_t on_demand, buckets, size_max, entries, per_age, mark, per_block, block_bytes, blocks_max;
    };
    // Buckets are the largest power of two within the size: 1000 gives 512. An emergency age takes
    // a tenth of the entries, at most 10, and the free mark is a twentieth, at most 64: 50 entries
    // give 5 and 2. Records are rounded up to 8 bytes before they fill a block of at most 65536:
    // 201 becomes 208, 65536 / 208 gives 315 entries, 315 * 208 = 65520 bytes, and 1000 entries
    // need 4 blocks.
    const Case cases[] = {
        {"size 0 normal", 1, 0, 64, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"size 0 immediate", 3, 0, 64, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"size 0 permanent", 2, 0, 64, true, 1, 4096, 4096, 1024, 10, 51, 1024, 65536, 4},
        {"size 0 workspace", 4, 0, 64, true, 1, 4096, 4096, 1024, 10, 51, 1024, 65536, 4},
        {"1000 normal", 1, 1000, 64, true, 0, 512, 1000, 1000, 10, 50, 1024, 65536, 1},
        {"50 normal", 1, 50, 64, true, 0, 32, 50, 50, 5, 2, 1024, 65536, 1},
        {"100 permanent", 2, 100, 64, true, 0, 64, 101, 101, 10, 5, 1024, 65536, 1},
        {"100 workspace", 4, 100, 64, true, 0, 64, 100, 100, 10, 5, 1024, 65536, 1},
        {"10 immediate", 3, 10, 64, true, 0, 8, 10, 10, 1, 0, 1024, 65536, 1},
        {"200-byte entries", 1, 1000, 200, true, 0, 512, 1000, 1000, 10, 50, 327, 65400, 4},
        {"201-byte entries", 1, 1000, 201, true, 0, 512, 1000, 1000, 10, 50, 315, 65520, 4},
        {"70000 normal", 1, 70000, 64, true, 0, 65536, 70000, 70000, 10, 64, 1024, 65536, 69},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log gathers across cases, and the counts below expect exactly one message, so each
        // case starts with an empty log.
        dp_test::log_clear();
        Monitor mon(c.type, c.size, make_def(c.record, 8));
        if (!c.made) {
            // Creation answers 3 for success and 0 for failure. The xty_cache_ calls run the other
            // way: 0 is success and 3 a null argument.
            EXPECT_EQ(kr_nf_cache_create(&mon.m), 0u);
            EXPECT_EQ(mon.m.cache, nullptr);
            EXPECT_EQ(mon.m.fd, nullptr) << "the definition went with the partial cache";
            EXPECT_EQ(dp_test::log_count("NFCACHE_INTERNAL_ERR xty_cache_setup_on_demand: Cache type not permanent or "
                                         "workspace"),
                      1);
            EXPECT_EQ(dp_test::log_count("NFCACHE_INTERNAL_ERR kr_nf_cache_create: Error 0 creating cache data"), 1);
            // blocks_ is the heap's object count with no monitor's definition or cache alive, so
            // equality means that the failed creation gave back both.
            EXPECT_EQ(kr_netflow_heap->objects, blocks_);
            continue;
        }
        ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
        const xty_cache_t *k = mon.m.cache;
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->processors, kr_platform_cpus());
        EXPECT_EQ(k->on_demand, c.on_demand);
        EXPECT_EQ(k->hash_size, c.buckets);
        // The mask works as a remainder only because the bucket count is a power of two: 512
        // buckets give 511.
        EXPECT_EQ(k->hash_mask, c.buckets - 1);
        EXPECT_EQ(k->cache_size_max, c.size_max);
        EXPECT_EQ(k->cache_size_cur, c.entries);
        EXPECT_EQ(k->flows_per_emergency_age, c.per_age);
        EXPECT_EQ(k->free_flows_mark, c.mark);
        EXPECT_EQ(k->entries_per_block, c.per_block);
        EXPECT_EQ(k->block_size, c.block_bytes);
        EXPECT_EQ(k->block_count_max, c.blocks_max);
        EXPECT_EQ(k->permanent_flows_per_export, 64u);
        // Room for one full emergency age: 10 entries of 64 bytes make 640.
        EXPECT_EQ(k->emergency_export_size, c.per_age * k->total_entry_size);
        // Keys are also measured in 4-byte words, so the 8-byte key makes 2.
        EXPECT_EQ(k->key_ulongs, 2u);
        EXPECT_EQ(k->ager_context, &mon.m);
        // The monitor's timeouts, in range, replaced the defaults.
        EXPECT_EQ(k->active_timeout, 60u);
        EXPECT_EQ(k->inactive_timeout, 15u);
        EXPECT_EQ(k->permanent_timeout, 1800u);
        for (uint32_t i = 0; i < k->processors; i++) {
            // The sizes are per processor: every sub-cache starts with the full number of entries,
            // all of them free, and the counter must agree with the list. On demand that is the
            // first block's 1024, not the maximum of 4096.
            EXPECT_EQ(k->cpu_caches[i].free_flows, c.entries);
            EXPECT_EQ(free_count(k->cpu_caches[i]), c.entries);
            EXPECT_NE(k->cpu_caches[i].emergency_export, nullptr);
        }
    }
}

// A block holds 65536 / 200 = 327 entries. Three full blocks make 981, which leaves 1000 - 981 =
// 19 for the fourth. Spare room in the last block must not be turned into entries, or the free
// list would exceed the configured size.
TEST_F(Cache, TwoHundredByteEntriesFillFourBlocksTheLastWithNineteen)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 1000, make_def(200, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    const xty_cache_t *k = mon.m.cache;
    EXPECT_EQ(k->total_entry_size, 200u);
    EXPECT_EQ(k->block_count, 4u);
    for (uint32_t i = 0; i < k->processors; i++) {
        const xty_cpu_cache_t &cpu = k->cpu_caches[i];
        ASSERT_EQ(cpu.block_count, 4u);
        uint32_t in_block[4] = {};
        for (const xty_cache_entry_t *e = cpu.free_head; e != nullptr; e = e->link) {
            // An entry does not name its block, so the address decides: each block spans 327 * 200
            // = 65400 bytes from its start.
            const auto *p = reinterpret_cast<const uint8_t *>(e);
            for (uint32_t b = 0; b < 4; b++)
                if (p >= cpu.blocks[b] && p < cpu.blocks[b] + 65400) in_block[b]++;
        }
        EXPECT_EQ(in_block[0], 327u);
        EXPECT_EQ(in_block[2], 327u);
        EXPECT_EQ(in_block[3], 19u);
    }
}

TEST_F(Cache, TimeFieldsAndDefinitionsTheCacheRefuses)
{
    {
        Monitor mon(XTY_CACHE_TYPE_NORMAL, 10, make_def(64, 8, 36, 40));
        ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
        EXPECT_EQ(mon.m.cache->create_time_offset, 36u);
        EXPECT_EQ(mon.m.cache->update_time_offset, 40u);
    }
    {
        // A time field whose four bytes pass the record's end is left out.
        Monitor mon(XTY_CACHE_TYPE_NORMAL, 10, make_def(64, 8, 36, 62));
        ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
        // The field would end at 62 + 4 = 66, past byte 64. Offset 0 stands for no such field, and
        // the creation still succeeds, so an unusable time field costs only itself.
        EXPECT_EQ(mon.m.cache->update_time_offset, 0u);
        EXPECT_EQ(dp_test::log_count("field 175 at offset 62 lies outside the 64-byte record"), 1);
    }
    struct Case {
        const char *name;
        uint32_t record, key;
        const char *message;
        // Tells on which side of the takeover the creation failed. Before it the definition is
        // still the monitor's; after it the definition is freed with the partial cache and the
        // monitor's pointer is cleared.
        bool fd_kept;
    };
    // The first three are refused by the record check, before the takeover. A 65537-byte record
    // passes that check but cannot fit even once into a block of 65536 bytes, so it fails later,
    // while the blocks are set up.
    const Case cases[] = {
        {"key past the record", 35, 8, "Record size 35 too small for key size 8", true},
        {"key words past the record", 37, 9, "Record size 37 too small for key size 9", true},
        {"record of 0 bytes", 0, 0, "Record size 0 too small for key size 0", true},
        {"entries above 64 KiB", 65537, 8, "block array setup failed", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        Monitor mon(XTY_CACHE_TYPE_NORMAL, 10, make_def(c.record, c.key));
        EXPECT_EQ(kr_nf_cache_create(&mon.m), 0u);
        EXPECT_EQ(dp_test::log_count(c.message), 1);
        EXPECT_EQ(mon.m.fd != nullptr, c.fd_kept);
    }
    Monitor none(XTY_CACHE_TYPE_NORMAL, 10, nullptr);
    EXPECT_EQ(kr_nf_cache_create(&none.m), 0u);
    EXPECT_EQ(dp_test::log_count("NFCACHE_INV_ARGS kr_nf_create_cache_memory: invalid parameter"), 1);
}

// The agent's cache size is a u32: tables or blocks the heap cannot hold fail
// the creation with nothing left, instead of wrapping their byte counts.
TEST_F(Cache, SizesTheHeapCannotHoldFailCleanly)
{
    struct Case {
        const char *name;
        uint32_t size;
        const char *message;
    };
    // 2^31 buckets of 8 bytes are 17179869184 bytes, which in 32 bits would wrap to 0 and look
    // like a tiny table. 600000 entries of 64 bytes fill 586 blocks per processor; on four
    // processors that is about 153.6 million bytes, more than the 134217728 of 128 MiB.
    const Case cases[] = {
        {"2^31 buckets", 0x80000000u, "hash table setup failed: hash_size[17179869184] buckets[2147483648]"},
        {"blocks past 128 MiB", 600000, "NFCACHE_NO_MEM xty_cache_malloc_cache_entry_block: cache alloc failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        Monitor mon(XTY_CACHE_TYPE_NORMAL, c.size, make_def(64, 8));
        EXPECT_EQ(kr_nf_cache_create(&mon.m), 0u);
        EXPECT_EQ(dp_test::log_count(c.message), 1);
        EXPECT_EQ(mon.m.fd, nullptr);
        EXPECT_EQ(kr_netflow_heap->objects, blocks_);
        EXPECT_EQ(vmksim_LocksLive("rix_kr_nf_create_cache_memory"), 0u);
    }
}

// The upper bound is inclusive: 604800 is taken and 604801 refused. A refused timeout is logged
// with the monitor's name and does not fail the creation; the cache keeps its own default for that
// timer alone.
TEST_F(Cache, MonitorTimeoutsOutOfRangeKeepTheDefaults)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 10, make_def(64, 8));
    mon.m.inactive_timeout = 0;
    mon.m.active_timeout = 604801;
    mon.m.permanent_timeout = 604800;
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    EXPECT_EQ(mon.m.cache->inactive_timeout, 15000u);
    EXPECT_EQ(mon.m.cache->active_timeout, 1800000u);
    EXPECT_EQ(mon.m.cache->permanent_timeout, 604800u);
    EXPECT_EQ(dp_test::log_count("'mon1' could not set cache inactive timer 0"), 1);
    EXPECT_EQ(dp_test::log_count("'mon1' could not set cache active timer 604801"), 1);
    // The setters tell the two refusals apart: 3 for a missing cache, 5 for a value out of range.
    EXPECT_EQ(xty_cache_set_active_timer(nullptr, 5), 3u);
    EXPECT_EQ(xty_cache_set_permanent_timer(mon.m.cache, 0), 5u);
}

// Every allocation of the creation failing in turn (lock objects included)
// leaves nothing: no block, no lock, no cache; the definition stays the
// monitor's until the cache has taken it over.
TEST_F(Cache, CreationFailingAtEachAllocationLeavesNothing)
{
    for (uint32_t type : {XTY_CACHE_TYPE_NORMAL, XTY_CACHE_TYPE_PERMANENT}) {
        // Lets 'skip' allocations succeed and fails the next, one further each round. Once skip
        // passes the number of allocations a creation makes, nothing fails, the creation answers 3
        // and the loop moves on to the next type.
        for (uint32_t skip = 0;; skip++) {
            SCOPED_TRACE("type " + std::to_string(type) + " allocation " + std::to_string(skip));
            // 2000 entries need two blocks of 1024 per processor, so some failures strike when a
            // processor already owns a block. Size 0 takes the permanent type through the
            // on-demand setup.
            Monitor mon(type, type == XTY_CACHE_TYPE_NORMAL ? 2000 : 0, make_def(64, 8));
            const uint32_t with_def = kr_netflow_heap->objects;
            // Armed only now, since the monitor's definition comes from the same heap and must not
            // be the allocation that fails. It is cleared right after the creation, before
            // anything else can allocate.
            vmksim_FailAfter("vmk_HeapAlloc", skip, VMK_NO_MEMORY);
            const uint32_t rc = kr_nf_cache_create(&mon.m);
            vmksim_FailClear();
            if (rc == 3) break;
            ASSERT_EQ(rc, 0u);
            EXPECT_EQ(mon.m.cache, nullptr);
            EXPECT_EQ(vmksim_LocksLive("rix_kr_nf_create_cache_memory"), 0u);
            // Which count is right depends on how far the creation came: if the monitor still has
            // its definition, that stays allocated; otherwise it has been freed with the cache.
            EXPECT_EQ(kr_netflow_heap->objects, mon.m.fd != nullptr ? with_def : blocks_);
            // Ends the test if creation keeps failing for a reason other than the injected one;
            // the loop has no other limit.
            ASSERT_LT(skip, 100u);
        }
    }
    EXPECT_EQ(vmksim_LocksLive("rix_kr_nf_create_cache_memory"), 0u);
}

// A lookup searches only the hash of the processor it runs on, so one flow seen on two processors
// has two entries with separate counts.
TEST_F(Cache, EqualKeysOnTwoProcessorsAreTwoEntries)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 100, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *c = mon.m.cache;
    xty_cache_entry_t *first = nullptr, *second = nullptr, *again = nullptr;
    ASSERT_TRUE(vmksim_PCPUBindThread(0));
    ASSERT_EQ(insert(c, 7, &first), 0u);
    ASSERT_TRUE(vmksim_PCPUBindThread(1));
    ASSERT_EQ(insert(c, 7, &second), 0u);
    ASSERT_EQ(insert(c, 7, &again), 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(again, second) << "found in processor 1's own hash";
    EXPECT_EQ(c->cpu_caches[0].active_flows, 1u);
    EXPECT_EQ(c->cpu_caches[1].active_flows, 1u);
    EXPECT_EQ(c->cpu_caches[2].active_flows, 0u);
    EXPECT_EQ(c->flows_added, 2u);
    // Packets count lookups and flows count new entries: three inserts, of which the third found
    // its flow.
    EXPECT_EQ(c->packets_added, 3u);
    EXPECT_EQ(c->cpu_caches[0].anchor.list_link, first);
    EXPECT_EQ(c->cpu_caches[1].anchor.list_link, second);
    // Two lookups ran here but one entry is used: the second lookup's scratch entry went back,
    // leaving 100 - 1 = 99.
    EXPECT_EQ(c->cpu_caches[1].free_flows, 99u);
    EXPECT_EQ(xty_cache_is_empty(c), 0u);
}

TEST_F(Cache, HashDepthCountsTheEntriesALookupExamines)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 8, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *c = mon.m.cache;
    // Three keys of one bucket and one of another.
    std::vector<uint32_t> same;
    uint32_t other = 0;
    // Key 1 falls into its own bucket, so it is the first of the three. The search goes on until
    // both the three colliding keys and the odd one are found, whichever is complete first.
    for (uint32_t k = 1; same.size() < 3 || other == 0; k++) {
        if (bucket_of(c, k) == bucket_of(c, 1)) {
            if (same.size() < 3) same.push_back(k);
        } else if (other == 0) {
            other = k;
        }
    }
    for (uint32_t k : same) ASSERT_EQ(insert(c, k), 0u);
    // A collision is an insertion into a bucket that already holds something: the first key finds
    // it empty, the second and third do not.
    EXPECT_EQ(c->hash_collision, 2u);
    c->max_hash_depth = 0;
    // The chain holds the last key first: the first key is found after two.
    ASSERT_EQ(insert(c, same[0]), 0u);
    EXPECT_EQ(c->max_hash_depth, 3u);
    c->max_hash_depth = 7;
    ASSERT_EQ(insert(c, other), 0u);
    EXPECT_EQ(c->max_hash_depth, 7u) << "an empty bucket leaves the maximum";
    // The lookup alone: the last key heads its chain.
    alignas(8) uint8_t buf[64] = {};
    // The search only compares keys, so a zeroed buffer on the stack can stand in for an entry and
    // no free entry has to be taken and returned.
    auto *probe = reinterpret_cast<xty_cache_entry_t *>(buf);
    xty_cache_entry_t *found = nullptr;
    set_key(probe, same[2], 8);
    c->max_hash_depth = 0;
    EXPECT_EQ(xty_cache_search_hash_bucket(c, probe, &found), 1u);
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(c->max_hash_depth, 1u);
    set_key(probe, 0xFFFF0000, 8);
    // A miss answers 0 and also clears 'found', which still pointed at the entry of the search
    // before.
    EXPECT_EQ(xty_cache_search_hash_bucket(c, probe, &found), 0u);
    EXPECT_EQ(found, nullptr);
}

// The extra entry is what keeps a full cache usable. With 100 flows stored, the 101st entry still
// serves as the scratch that a lookup needs, so known flows are found while a new one is refused
// with 20.
TEST_F(Cache, APermanentCacheFullRefusesNewFlows)
{
    Monitor mon(XTY_CACHE_TYPE_PERMANENT, 100, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *c = mon.m.cache;
    EXPECT_EQ(c->cache_size_cur, 101u);
    for (uint32_t k = 1; k <= 100; k++) ASSERT_EQ(insert(c, k), 0u) << k;
    xty_cache_entry_t *r = reinterpret_cast<xty_cache_entry_t *>(0x1);
    EXPECT_EQ(insert(c, 1000, &r), 20u);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(c->no_flows_created, 1u);
    EXPECT_EQ(c->flows_added, 100u) << "no creation counted";
    EXPECT_EQ(c->packets_added, 101u);
    // A known flow is still found.
    EXPECT_EQ(insert(c, 50), 0u);
}

// On demand: the first block for every processor, then one more block at a
// time for the processor that runs short, up to 4096 entries.
TEST_F(Cache, AnOnDemandCacheGrowsOnlyTheProcessorThatNeedsIt)
{
    Monitor mon(XTY_CACHE_TYPE_PERMANENT, 0, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *c = mon.m.cache;
    // Taken after the creation, so that the difference at the end counts only the blocks added by
    // growth.
    const uint32_t made = kr_netflow_heap->objects;
    ASSERT_TRUE(vmksim_PCPUBindThread(2));
    uint32_t k = 1;
    for (; k <= 4096; k++)
        if (insert(c, k) != 0) break;
    // The 4096th insert still gets the last free entry, but the lookup refuses to use it up, so
    // the loop stops with k at 4096 and not past it.
    EXPECT_EQ(k, 4096u) << "4095 flows and the scratch entry";
    EXPECT_EQ(insert(c, 5000), 20u);
    EXPECT_EQ(c->cpu_caches[2].block_count, 4u);
    EXPECT_EQ(c->cpu_caches[2].size_cur, 4096u);
    // Growth is charged to processor 2 alone: it goes from one block to four, 4 * 1024 = 4096
    // entries, which are the three new heap objects, while processor 1 keeps its first 1024.
    EXPECT_EQ(c->cpu_caches[1].block_count, 1u);
    EXPECT_EQ(c->cpu_caches[1].free_flows, 1024u);
    EXPECT_EQ(c->cache_size_cur, 4096u);
    EXPECT_EQ(kr_netflow_heap->objects, made + 3);
    EXPECT_EQ(c->per_sec_high_mark, 4095u);
}

TEST_F(Cache, AFreeEntryAWalkHoldsIsSkipped)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 10, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *c = mon.m.cache;
    xty_cpu_cache_t *cpu = xty_cache_current_cpu(c);
    xty_cache_entry_t *held = cpu->free_head;
    xty_cache_entry_t *next = held->link;
    // Sets by hand the hold that a walk puts on an entry. A held entry must not be handed out,
    // because the walk still depends on its links.
    held->walker_holds = 1;
    xty_cache_lock(c);
    EXPECT_EQ(xty_cache_get_free_entry(c), next);
    xty_cache_unlock(c);
    EXPECT_EQ(cpu->free_head, held) << "the held entry stays";
    EXPECT_EQ(cpu->free_flows, 9u);
    held->walker_holds = 0;
    EXPECT_EQ(xty_cache_return_free_entry(c, next), 0u);
    // Entries are taken from the front and given back at the tail, so a returned entry is the last
    // to be used again.
    EXPECT_EQ(cpu->free_tail, next);
    EXPECT_EQ(cpu->free_flows, 10u);

    // Every entry held: none is handed out, and the shortage is counted.
    for (xty_cache_entry_t *e = cpu->free_head; e != nullptr; e = e->link) e->walker_holds = 1;
    // The session counters are global and outlive a cache, so the test compares with a value read
    // beforehand. The cache's own no_flows_free starts at zero.
    const uint64_t no_free = kr_nf_session_stats.counter[KR_NF_STAT_NO_FREE_ENTRY];
    EXPECT_EQ(xty_cache_get_free_entry(c), nullptr);
    EXPECT_EQ(kr_nf_session_stats.counter[KR_NF_STAT_NO_FREE_ENTRY], no_free + 1);
    EXPECT_EQ(c->no_flows_free, 1u);
    for (xty_cache_entry_t *e = cpu->free_head; e != nullptr; e = e->link) e->walker_holds = 0;
}

// A normal cache has no spare entry: two flows use up both. The third insert finds the free list
// empty and asks for an emergency age, but a tenth of two is 0 entries, so the age fails and no
// entry is handed out.
TEST_F(Cache, ANormalCacheOutOfEntriesAsksTheEmergencyAge)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 2, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *c = mon.m.cache;
    ASSERT_EQ(insert(c, 1), 0u);
    ASSERT_EQ(insert(c, 2), 0u);
    const uint64_t failures = kr_nf_session_stats.counter[KR_NF_STAT_EMERGENCY_AGE_FAILURE];
    // Two entries make an emergency age of none: nothing is freed.
    EXPECT_EQ(c->flows_per_emergency_age, 0u);
    EXPECT_EQ(insert(c, 3), 99u) << "no free entry";
    EXPECT_EQ(kr_nf_session_stats.counter[KR_NF_STAT_EMERGENCY_AGE_FAILURE], failures + 1);
}

// ---- Walks --------------------------------------------------------------------------------------------

struct WalkLog {
    std::vector<uint32_t> keys;
    uint32_t answer_at = 0;     // the visit (from 1) that answers 'answer'
    // Bit 1 stops the walk, bit 2 removes the visited entry, and 3 does both; 4 stops as well. 0
    // goes on.
    uint32_t answer = 0;
    xty_cache_t *del = nullptr; // deleted from the callback at visit answer_at
    // The results of the calls made from inside the callback are kept here and checked after the
    // walk has returned.
    uint32_t delete_rc = 0;
    uint32_t lookup_rc = 0;
    bool free_null = false;
    xty_cache_entry_t *pred_held = nullptr;
};

uint32_t walk_cb(void *context, xty_cache_entry_t *e)
{
    auto *w = static_cast<WalkLog *>(context);
    uint32_t k;
    memcpy(&k, xty_entry_key(e), 4);
    w->keys.push_back(k);
    EXPECT_EQ(e->walker_holds, 1);
    // The visit is already counted, so the first one is 1 and an answer_at of 0 matches none: the
    // walk then runs to its end.
    if (w->keys.size() != w->answer_at) return 0;
    if (w->del != nullptr) {
        // The delete gets the address of a copy, so the monitor's pointer is not touched here. If
        // it is null after the walk, the walk itself cleared it.
        xty_cache_t *alias = w->del;
        w->delete_rc = xty_cache_delete(&alias);
        uint8_t buf[64] = {};
        xty_cache_entry_t *r = nullptr;
        w->lookup_rc = xty_cache_lookup_add_entry(w->del, reinterpret_cast<xty_cache_entry_t *>(buf), &r);
        w->free_null = xty_cache_get_free_entry(w->del) == nullptr;
    }
    return w->answer;
}

TEST_F(Cache, WalksVisitEveryProcessorAndDoAsTheCallbackSays)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 10, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *c = mon.m.cache;
    // Removals leave in notification 5, as the agent gets them.
    dp_test::notify_tap_start();
    for (uint32_t cpu = 0; cpu < 3; cpu++) {
        ASSERT_TRUE(vmksim_PCPUBindThread(cpu));
        // The tens of a key name its processor, so the expected lists also show the order of the
        // walk: processor by processor, and within each in order of insertion.
        for (uint32_t k = 1; k <= 2; k++) ASSERT_EQ(insert(c, 10 * cpu + k), 0u);
    }
    ASSERT_TRUE(vmksim_PCPUBindThread(0));
    struct Case {
        const char *name;
        uint32_t answer_at, answer;
        uint32_t expect;
        std::vector<uint32_t> keys;
        uint32_t removed;
    };
    // The cases share one cache and build on each other. The fourth removes 12, so the fifth,
    // which removes 11, leaves processor 1 without flows, and the last walk sees only 1, 2, 21 and
    // 22. A walk stopped by its callback answers 18, a complete one 0.
    const Case cases[] = {
        {"whole", 0, 0, 0, {1, 2, 11, 12, 21, 22}, 0},
        {"stop at the third", 3, 1, 18, {1, 2, 11}, 0},
        {"stop (4) at the first", 1, 4, 18, {1}, 0},
        {"remove the fourth and go on", 4, 2, 0, {1, 2, 11, 12, 21, 22}, 1},
        {"the removed entry is passed over, remove and stop", 3, 3, 18, {1, 2, 11}, 1},
        {"what is left", 0, 0, 0, {1, 2, 21, 22}, 0},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        // Throws away the notifications of the case before, so that the sum below belongs to this
        // walk.
        dp_test::notify_take();
        const uint64_t removed = c->aged[XTY_AGED_REMOVED];
        WalkLog w;
        w.answer_at = cs.answer_at;
        w.answer = cs.answer;
        EXPECT_EQ(xty_cache_walk(&mon.m.cache, &w, walk_cb), cs.expect);
        EXPECT_EQ(w.keys, cs.keys);
        EXPECT_EQ(c->aged[XTY_AGED_REMOVED] - removed, cs.removed);
        uint32_t exported = 0;
        for (const dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == 5) exported += kr_get_le32(&n.data[12]);   // the section's record count
        EXPECT_EQ(exported, cs.removed) << "each removal is exported";
        EXPECT_EQ(c->walker_locked, 0u);
    }
    EXPECT_EQ(c->cpu_caches[1].active_flows, 0u);
    // No hold is left on any entry or anchor.
    for (uint32_t i = 0; i < c->processors; i++) {
        const xty_cpu_cache_t &cpu = c->cpu_caches[i];
        EXPECT_EQ(cpu.anchor.walker_holds, 0);
        for (const xty_cache_entry_t *e = cpu.anchor.list_link; e != nullptr; e = e->list_link)
            EXPECT_EQ(e->walker_holds, 0);
    }
    WalkLog w;
    EXPECT_EQ(xty_cache_walk(nullptr, &w, walk_cb), 3u);
    EXPECT_EQ(xty_cache_walk(&mon.m.cache, &w, nullptr), 3u);
}

// A delete cannot free the entries under a running walk. It marks the cache and answers 21, the
// walk stops at the next chance, frees the cache through the pointer it was given and answers 26.
// Key 6 on processor 1 is therefore not visited.
TEST_F(Cache, DeletingDuringAWalkIsFinishedByTheWalk)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 10, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    for (uint32_t cpu = 0; cpu < 2; cpu++) {
        ASSERT_TRUE(vmksim_PCPUBindThread(cpu));
        ASSERT_EQ(insert(mon.m.cache, 5 + cpu), 0u);
    }
    ASSERT_TRUE(vmksim_PCPUBindThread(0));
    const uint64_t being_deleted = kr_nf_session_stats.counter[KR_NF_STAT_BEING_DELETED];
    WalkLog w;
    w.answer_at = 1;
    w.del = mon.m.cache;
    EXPECT_EQ(xty_cache_walk(&mon.m.cache, &w, walk_cb), 26u);
    EXPECT_EQ(w.delete_rc, 21u);
    EXPECT_EQ(w.lookup_rc, 25u) << "a cache being deleted refuses lookups";
    EXPECT_TRUE(w.free_null);
    // The refused lookup and the refused request for a free entry each count once.
    EXPECT_EQ(kr_nf_session_stats.counter[KR_NF_STAT_BEING_DELETED], being_deleted + 2);
    EXPECT_EQ(w.keys, std::vector<uint32_t>{5}) << "the walk goes no further";
    EXPECT_EQ(mon.m.cache, nullptr) << "the walk deleted it";
    // The definition was freed with the cache, so the monitor's pointer is stale and must be
    // cleared before the monitor goes out of scope.
    mon.m.fd = nullptr;   // deleted with the cache
    EXPECT_EQ(kr_netflow_heap->objects, blocks_);
    EXPECT_EQ(vmksim_LocksLive("rix_kr_nf_create_cache_memory"), 0u);
}

TEST_F(Cache, ACacheBeingDeletedIsNotWalked)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 10, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    // Sets the mark without a walk being under way. A new walk is turned away with 25 before its
    // first callback, while a delete finds no walk to wait for and completes with 0.
    mon.m.cache->being_deleted = 1;
    WalkLog w;
    EXPECT_EQ(xty_cache_walk(&mon.m.cache, &w, walk_cb), 25u);
    EXPECT_TRUE(w.keys.empty());
    EXPECT_EQ(xty_cache_is_being_deleted(mon.m.cache), 1u);
    EXPECT_EQ(xty_cache_is_being_deleted(nullptr), 0u);
    EXPECT_EQ(xty_cache_delete(&mon.m.cache), 0u);
    mon.m.fd = nullptr;
    xty_cache_t *none = nullptr;
    EXPECT_EQ(xty_cache_delete(&none), 3u);
    EXPECT_EQ(xty_cache_delete(nullptr), 3u);
}

TEST_F(Cache, RemovalHonoursHoldsAndTheHash)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 10, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *c = mon.m.cache;
    xty_cache_entry_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(insert(c, 1, &a), 0u);
    ASSERT_EQ(insert(c, 2, &b), 0u);
    xty_cpu_cache_t *cpu = xty_cache_current_cpu(c);
    dp_test::notify_tap_start();
    xty_cache_lock_user_entry(a);
    // A user's hold makes the removal answer 21 and change nothing: the entry stays in the hash,
    // which is why the next call cannot put it on the free list. The hold must be dropped first.
    EXPECT_EQ(xty_cache_remove_cache_entry(c, cpu, a), 21u);
    xty_cache_unlock_user_entry(a);
    EXPECT_EQ(xty_cache_return_free_entry(c, a), 13u) << "still in a hash";
    EXPECT_EQ(xty_cache_remove_cache_entry(c, cpu, a), 0u);
    // Removal works once. With the entry out of the hash a second try answers 23 and neither
    // exports it again nor lowers active_flows again.
    EXPECT_EQ(xty_cache_remove_cache_entry(c, cpu, a), 23u);
    EXPECT_EQ(cpu->active_flows, 1u);
    EXPECT_EQ(a->flags & XTY_ENTRY_IN_HASH, 0);
    // Exported once, alone in its notification 5.
    const std::vector<dp_test::notice_t> n = dp_test::notify_take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].type, 5u);
    // A 20-byte header and one whole entry: 20 + 64 = 84 bytes.
    EXPECT_EQ(n[0].data.size(), 20 + c->total_entry_size);
    // The other entry is still found; the removed one stays on the in-use list.
    xty_cache_entry_t *again = nullptr;
    EXPECT_EQ(insert(c, 2, &again), 0u);
    EXPECT_EQ(again, b);
    // Leaving the hash does not free an entry. It keeps its place at the front of the in-use list
    // and is not counted as free.
    EXPECT_EQ(cpu->anchor.list_link, a);
    EXPECT_EQ(xty_cache_return_free_entry(nullptr, a), 3u);
}

// An immediate cache puts nothing in a hash: every lookup takes the
// candidate as it is.
TEST_F(Cache, AnImmediateCacheTakesEveryCandidate)
{
    Monitor mon(XTY_CACHE_TYPE_IMMEDIATE, 10, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *c = mon.m.cache;
    xty_cache_entry_t *r1 = nullptr, *r2 = nullptr;
    EXPECT_EQ(insert(c, 9, &r1), 0u);
    EXPECT_EQ(insert(c, 9, &r2), 0u);
    EXPECT_EQ(c->flows_added, 2u);
    // active_flows counts hashed entries, so it stays 0 although two flows were added, and the
    // cache reports itself empty while both entries are in use.
    EXPECT_EQ(xty_cache_current_cpu(c)->active_flows, 0u);
    EXPECT_EQ(xty_cache_is_empty(c), 1u);
}

TEST_F(Cache, SizesThatLeaveNoHashBucketAreRefused)
{
    struct Case {
        uint32_t type, size;
        bool made;
    };
    // A workspace cache keeps one of its entries out of the bucket count; a
    // permanent one is given one extra entry first.
    const Case cases[] = {{XTY_CACHE_TYPE_WORKSPACE, 1, false},
                          {XTY_CACHE_TYPE_WORKSPACE, 2, true},
                          {XTY_CACHE_TYPE_PERMANENT, 1, true},
                          {XTY_CACHE_TYPE_NORMAL, 1, true}};
    // One workspace entry leaves 1 - 1 = 0 for the hash and is refused; two leave 1, enough for
    // one bucket. A permanent size of 1 becomes 2 entries and passes.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.size);
        dp_test::log_clear();
        Monitor mon(c.type, c.size, make_def(64, 8));
        if (!c.made) {
            EXPECT_EQ(kr_nf_cache_create(&mon.m), 0u);
            EXPECT_EQ(mon.m.cache, nullptr);
            EXPECT_EQ(dp_test::log_count("NFCACHE_INV_ARGS xty_cache_allocate_entries: cache of 1 entries of type 4 "
                                         "has no hash bucket"),
                      1);
            EXPECT_EQ(kr_netflow_heap->objects, blocks_);
            continue;
        }
        ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
        EXPECT_GE(mon.m.cache->hash_size, 1u);
        xty_cache_entry_t *r = nullptr;
        EXPECT_EQ(insert(mon.m.cache, 7, &r), 0u);
        // In a normal cache of one entry the flow has taken that entry, so another insert would
        // end at the helper's 99 without testing the lookup.
        if (mon.m.cache->cache_size_cur < 2) continue;   // no spare for a second lookup
        xty_cache_entry_t *again = nullptr;
        EXPECT_EQ(insert(mon.m.cache, 7, &again), 0u);
        EXPECT_EQ(again, r);
    }
}

TEST_F(Cache, KeysOfOddLengthCompareOnlyTheirOwnBytes)
{
    // A 5-byte key: the three bytes after it are the record's, not the key's.
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 64, make_def(64, 5));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    xty_cache_t *c = mon.m.cache;
    xty_cache_entry_t *first = nullptr;
    ASSERT_EQ(insert(c, 0x01020304, &first), 0u);
    ASSERT_NE(first, nullptr);
    // These three bytes share the key's second 4-byte word. A comparison by whole words would now
    // miss the flow and add it a second time.
    memset(xty_entry_key(first) + 5, 0xAB, 3);
    xty_cache_entry_t *second = nullptr;
    EXPECT_EQ(insert(c, 0x01020304, &second), 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(xty_cache_current_cpu(c)->active_flows, 1u);
    // The fifth byte is the key's.
    xty_cache_lock(c);
    xty_cache_entry_t *e = xty_cache_get_free_entry(c);
    ASSERT_NE(e, nullptr);
    set_key(e, 0x01020304, 5);
    // The first four bytes equal those of the stored flow, so this byte alone must make a new one.
    // insert cannot set it, which is why the steps are written out here under the lock.
    xty_entry_key(e)[4] = 1;
    xty_cache_entry_t *third = nullptr;
    EXPECT_EQ(xty_cache_lookup_add_entry(c, e, &third), 0u);
    xty_cache_unlock(c);
    EXPECT_EQ(third, e);
    EXPECT_EQ(xty_cache_current_cpu(c)->active_flows, 2u);
}

// The policy entry's lock (rank 4) comes before a processor's cache lock
// (rank 5), never after it: the case breaks the order on purpose.
class CacheRanks : public Cache {
protected:
    CacheRanks() { check_clean_ = false; }
};

TEST_F(CacheRanks, PolicyLocksRankBeforeCacheLocks)
{
    Monitor mon(XTY_CACHE_TYPE_NORMAL, 10, make_def(64, 8));
    ASSERT_EQ(kr_nf_cache_create(&mon.m), 3u);
    vmk_Lock policy = kr_nf_policy_entry(0, 49)->lock;
    // Violations are counted, not fatal, so each half of the test compares with this starting
    // value: policy lock then cache lock adds none, the reverse order adds one.
    const uint64_t before = vmksim_LockViolations();
    vmk_SpinlockReadLock(policy);
    xty_cache_lock(mon.m.cache);
    xty_cache_unlock(mon.m.cache);
    vmk_SpinlockReadUnlock(policy);
    EXPECT_EQ(vmksim_LockViolations(), before);
    xty_cache_lock(mon.m.cache);
    vmk_SpinlockWriteLock(policy);
    vmk_SpinlockWriteUnlock(policy);
    xty_cache_unlock(mon.m.cache);
    EXPECT_EQ(vmksim_LockViolations(), before + 1);
}

}  // namespace
