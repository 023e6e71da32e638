#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"

namespace {

class Int32List : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kr_heap_init(), 0);
        ASSERT_EQ(kr_mempool_init(), 0);
        ASSERT_EQ(kr_int32_list_init(), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(kr_int32_list_exit(), 0);
        EXPECT_EQ(kr_mempool_exit(), 0);
        kr_heap_exit(1);
    }

    // The keys of a walk, as a caller does one.
    static std::vector<uint32_t> walk(kr_int32_list_t *list)
    {
        std::vector<uint32_t> keys;
        for (uint32_t k = kr_int32_list_find_next(list, 0); k != 0; k = kr_int32_list_next(list, k))
            keys.push_back(k);
        return keys;
    }
};

using Keys = std::vector<uint32_t>;

TEST_F(Int32List, SharedPoolHoldsHeaderAndFourBytesUpToAMillion)
{
    ASSERT_NE(kr_int32_pool, nullptr);
    EXPECT_STREQ(kr_int32_pool->name, "int32");
    EXPECT_EQ(kr_int32_pool->max, 1000000u);
    EXPECT_GE(kr_int32_pool->object_size, KR_INT32_ENTRY_HDR_SIZE + 4);
}

TEST_F(Int32List, KeepsKeysSortedAndOverwritesData)
{
    kr_int32_list_t list;
    kr_int32_list_create_data(&list, 4, nullptr);
    const uint32_t d30 = 300, d10 = 100, d20 = 200, d20b = 222;
    ASSERT_EQ(kr_int32_list_add_data(&list, 30, &d30), 0);
    ASSERT_EQ(kr_int32_list_add_data(&list, 10, &d10), 0);
    ASSERT_EQ(kr_int32_list_add_data(&list, 20, &d20), 0);
    EXPECT_EQ(walk(&list), (Keys{10, 20, 30}));

    ASSERT_EQ(kr_int32_list_add_data(&list, 20, &d20b), 0);
    EXPECT_EQ(kr_int32_list_count(&list), 3u);
    uint32_t out = 0;
    EXPECT_EQ(kr_int32_list_get_data(&list, 20, &out), 0);
    EXPECT_EQ(out, 222u);

    // An overwrite without data keeps the data.
    ASSERT_EQ(kr_int32_list_add(&list, 20), 0);
    EXPECT_EQ(kr_int32_list_get_data(&list, 20, &out), 0);
    EXPECT_EQ(out, 222u);

    const uint32_t d10b = 111;
    EXPECT_EQ(kr_int32_list_set_data(&list, 10, &d10b), 0);
    EXPECT_EQ(kr_int32_list_get_data(&list, 10, &out), 0);
    EXPECT_EQ(out, 111u);
    EXPECT_NE(kr_int32_list_set_data(&list, 15, &d10b), 0);
    EXPECT_EQ(kr_int32_list_find(&list, 15), 0);
    EXPECT_EQ(kr_int32_list_find(&list, 30), 1);
    EXPECT_EQ(kr_int32_list_count(&list), 3u);
    kr_int32_list_destroy(&list);
}

// An add searches from the entry added last when its key is larger; the keys
// stay in order whatever was added or removed in between.
TEST_F(Int32List, AddsInOrderAfterAnyAddsAndRemovals)
{
    kr_int32_list_t list;
    kr_int32_list_create_data(&list, 0, nullptr);
    struct Step {
        const char *name;
        bool add;
        uint32_t key;
        Keys after;
    };
    const Step steps[] = {
        {"ascending adds", true, 10, {10}},
        {"ascending adds", true, 20, {10, 20}},
        {"ascending adds", true, 30, {10, 20, 30}},
        {"the last key again", true, 30, {10, 20, 30}},
        {"below the last added", true, 15, {10, 15, 20, 30}},
        {"just above it", true, 16, {10, 15, 16, 20, 30}},
        {"the last added removed", false, 16, {10, 15, 20, 30}},
        {"an earlier one removed", false, 15, {10, 20, 30}},
        {"a key in the middle", true, 25, {10, 20, 25, 30}},
        {"the last removed", false, 30, {10, 20, 25}},
        {"after the new end", true, 27, {10, 20, 25, 27}},
        {"between the old ends", true, 26, {10, 20, 25, 26, 27}},
        {"the last again", false, 27, {10, 20, 25, 26}},
        {"the last again", false, 26, {10, 20, 25}},
        {"the first removed", false, 10, {20, 25}},
        {"all but one", false, 25, {20}},
        {"the only one", false, 20, {}},
        {"into the empty list", true, 5, {5}},
        {"below it", true, 4, {4, 5}},
        {"above it", true, 6, {4, 5, 6}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.add ? kr_int32_list_add(&list, s.key) : kr_int32_list_remove(&list, s.key), 0);
        EXPECT_EQ(walk(&list), s.after);
        EXPECT_EQ(kr_int32_list_count(&list), (uint32_t)s.after.size());
        // Lookups start from the hint too: every key around it is found or not.
        for (uint32_t k = 1; k <= 35; k++) {
            EXPECT_EQ(kr_int32_list_find(&list, k), std::count(s.after.begin(), s.after.end(), k) ? 1 : 0) << k;
            auto above = std::upper_bound(s.after.begin(), s.after.end(), k);
            EXPECT_EQ(kr_int32_list_find_next(&list, k), above != s.after.end() ? *above : 0u) << k;
        }
    }
    kr_int32_list_remove_entries(&list);
    ASSERT_EQ(kr_int32_list_add(&list, 3), 0);
    ASSERT_EQ(kr_int32_list_add(&list, 1), 0);
    ASSERT_EQ(kr_int32_list_add(&list, 2), 0);
    ASSERT_EQ(kr_int32_list_add(&list, 9), 0);
    EXPECT_EQ(walk(&list), (Keys{1, 2, 3, 9}));
    kr_int32_list_destroy(&list);
}

// A search starts from the entry found last when its key is not above the
// one asked; that entry never outlives its removal, and every lookup around
// it answers as the list holds.
TEST_F(Int32List, SearchesFromTheEntryFoundLast)
{
    kr_int32_list_t list;
    kr_int32_list_create_data(&list, 0, nullptr);
    enum Op { ADD, REMOVE, CLEAR };
    struct Step {
        const char *name;
        uint32_t found;   // searched for first (0: none)
        Op op;
        uint32_t key;
        Keys after;
    };
    const Step steps[] = {
        {"filled out of order", 0, ADD, 30, {30}},
        {"filled out of order", 0, ADD, 10, {10, 30}},
        {"filled out of order", 0, ADD, 20, {10, 20, 30}},
        {"filled out of order", 0, ADD, 5, {5, 10, 20, 30}},
        {"the found entry removed", 20, REMOVE, 20, {5, 10, 30}},
        {"its key again after a larger one was found", 30, ADD, 20, {5, 10, 20, 30}},
        {"below the found one", 30, ADD, 25, {5, 10, 20, 25, 30}},
        {"the first removed when found", 5, REMOVE, 5, {10, 20, 25, 30}},
        {"the last removed when found", 30, REMOVE, 30, {10, 20, 25}},
        {"all removed while one is found", 25, CLEAR, 0, {}},
        {"into the empty list", 0, ADD, 7, {7}},
    };
    auto in_list = [&](const kr_int32_entry_t *f) {
        for (const kr_int32_entry_t *e = list.first; e != nullptr; e = e->next)
            if (e == f) return true;
        return false;
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.found != 0) {
            ASSERT_EQ(kr_int32_list_find(&list, s.found), 1);
            ASSERT_NE(list.finger, nullptr);
            EXPECT_EQ(list.finger->key, s.found);
        }
        switch (s.op) {
        case ADD: ASSERT_EQ(kr_int32_list_add(&list, s.key), 0); break;
        case REMOVE: ASSERT_EQ(kr_int32_list_remove(&list, s.key), 0); break;
        case CLEAR: kr_int32_list_remove_entries(&list); break;
        }
        EXPECT_TRUE(list.finger == nullptr || in_list(list.finger));
        EXPECT_EQ(walk(&list), s.after);
        // Descending and then ascending, so that each lookup starts from a
        // different finger.
        for (int k = 35; k >= 0; k--)
            EXPECT_EQ(kr_int32_list_find(&list, (uint32_t)k), std::count(s.after.begin(), s.after.end(), k) ? 1 : 0)
                << k;
        for (uint32_t k = 0; k <= 35; k++) {
            EXPECT_EQ(kr_int32_list_find(&list, k), std::count(s.after.begin(), s.after.end(), k) ? 1 : 0) << k;
            auto above = std::upper_bound(s.after.begin(), s.after.end(), k);
            EXPECT_EQ(kr_int32_list_find_next(&list, k), above != s.after.end() ? *above : 0u) << k;
        }
    }
    kr_int32_list_destroy(&list);
}

TEST_F(Int32List, ComparesKeysUnsignedAndNeverWalksKeyZero)
{
    kr_int32_list_t list;
    kr_int32_list_create_data(&list, 0, nullptr);
    for (uint32_t k : {0x80000000u, 1u, 0u, 0xFFFFFFFFu, 7u}) ASSERT_EQ(kr_int32_list_add(&list, k), 0);
    EXPECT_EQ(walk(&list), (Keys{1, 7, 0x80000000u, 0xFFFFFFFFu}));
    EXPECT_EQ(kr_int32_list_find(&list, 0), 1);
    EXPECT_EQ(kr_int32_list_count(&list), 5u);
    EXPECT_EQ(kr_int32_list_find_next(&list, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(list.cursor, nullptr);
    kr_int32_list_destroy(&list);
}

TEST_F(Int32List, RemoveOfAbsentKeyChangesNothing)
{
    kr_int32_list_t list;
    kr_int32_list_create_data(&list, 0, nullptr);
    for (uint32_t k : {5u, 15u, 25u}) kr_int32_list_add(&list, k);
    const uint32_t avail = kr_int32_pool->avail_objects;
    EXPECT_EQ(kr_int32_list_find_next(&list, 0), 5u);
    kr_int32_entry_t *cursor = list.cursor;

    EXPECT_EQ(kr_int32_list_remove(&list, 10), -1);
    EXPECT_EQ(kr_int32_list_count(&list), 3u);
    EXPECT_EQ(kr_int32_pool->avail_objects, avail);
    EXPECT_EQ(list.cursor, cursor);

    EXPECT_EQ(kr_int32_list_remove(&list, 15), 0);
    EXPECT_EQ(kr_int32_pool->avail_objects, avail + 1);
    EXPECT_EQ(walk(&list), (Keys{5, 25}));
    kr_int32_list_destroy(&list);
    EXPECT_EQ(kr_int32_pool->avail_objects, kr_int32_pool->total_objects);
}

// Changes made between two steps of a walk: the walk goes on from the next
// larger key than the one it returned last, never through a freed entry.
TEST_F(Int32List, WalkSurvivesChangesBetweenSteps)
{
    struct Case {
        const char *name;
        int remove;   // key removed after the walk returned 20, 0 for none
        int add;      // key added then, 0 for none
        Keys rest;    // what the walk returns after 20
    };
    const Case cases[] = {
        {"entry under the cursor removed", 20, 0, {30, 40}},
        {"the entry after the cursor removed", 30, 0, {40}},
        {"an earlier entry removed", 10, 0, {30, 40}},
        {"the last entry removed", 40, 0, {30}},
        {"a key added right after the cursor", 0, 25, {25, 30, 40}},
        {"a key added before the cursor", 0, 15, {30, 40}},
        {"nothing changed", 0, 0, {30, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_int32_list_t list;
        kr_int32_list_create_data(&list, 0, nullptr);
        for (uint32_t k : {10u, 20u, 30u, 40u}) kr_int32_list_add(&list, k);
        ASSERT_EQ(kr_int32_list_find_next(&list, 0), 10u);
        ASSERT_EQ(kr_int32_list_next(&list, 10), 20u);
        ASSERT_NE(list.cursor, nullptr);
        if (c.remove) {
            EXPECT_EQ(kr_int32_list_remove(&list, (uint32_t)c.remove), 0);
        }
        if (c.add) {
            EXPECT_EQ(kr_int32_list_add(&list, (uint32_t)c.add), 0);
        }
        if (c.remove || c.add) {
            EXPECT_EQ(list.cursor, nullptr);
        }
        Keys rest;
        for (uint32_t k = kr_int32_list_next(&list, 20); k != 0; k = kr_int32_list_next(&list, k)) {
            rest.push_back(k);
            // Every step after the first lands on the cursor again.
            ASSERT_NE(list.cursor, nullptr);
            EXPECT_EQ(list.cursor->key, k);
        }
        EXPECT_EQ(rest, c.rest);
        kr_int32_list_destroy(&list);
    }
}

TEST_F(Int32List, BatchedWalkGivesTheKeysOfAStepwiseWalk)
{
    struct Case {
        const char *name;
        uint32_t after;   // start key
        uint32_t max;
        int remove;       // key removed between the two batches, 0 for none
        Keys first;       // the first batch
        Keys second;      // the batch after the last key of the first
    };
    // The list holds 10, 20, 30, 40, 50.
    const Case cases[] = {
        {"batches of two", 0, 2, 0, {10, 20}, {30, 40}},
        {"a batch larger than the list", 0, 8, 0, {10, 20, 30, 40, 50}, {}},
        {"exactly the list", 0, 5, 0, {10, 20, 30, 40, 50}, {}},
        {"from a key between entries", 25, 2, 0, {30, 40}, {50}},
        {"the rest from a key between entries, room for the list", 25, 5, 0, {30, 40, 50}, {}},
        {"from past the end", 50, 3, 0, {}, {}},
        {"no room", 0, 0, 0, {}, {}},
        {"last key copied removed between batches", 0, 2, 20, {10, 20}, {30, 40}},
        {"key after the batch removed between batches", 0, 2, 30, {10, 20}, {40, 50}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_int32_list_t list;
        kr_int32_list_create_data(&list, 0, nullptr);
        for (uint32_t k : {10u, 20u, 30u, 40u, 50u}) kr_int32_list_add(&list, k);
        uint32_t out[8] = {};
        uint32_t n = kr_int32_list_next_keys(&list, c.after, out, c.max);
        EXPECT_EQ(Keys(out, out + n), c.first);
        // The cursor stands on the last key copied, for a cheap continuation.
        if (n != 0) {
            ASSERT_NE(list.cursor, nullptr);
            EXPECT_EQ(list.cursor->key, out[n - 1]);
        }
        if (c.remove) {
            EXPECT_EQ(kr_int32_list_remove(&list, (uint32_t)c.remove), 0);
        }
        uint32_t from = n != 0 ? out[n - 1] : c.after;
        n = kr_int32_list_next_keys(&list, from, out, c.max);
        EXPECT_EQ(Keys(out, out + n), c.second);
        kr_int32_list_destroy(&list);
    }
}

TEST_F(Int32List, AddWithoutDataLeavesWhatThePoolObjectHeld)
{
    kr_mempool_t *pool = kr_int32hash_mempool_create("i32d8", 8);
    ASSERT_NE(pool, nullptr);
    // Fill every object of the pool's first page with a pattern and free them.
    std::vector<void *> objs;
    do objs.push_back(kr_mempool_alloc(pool));
    while (pool->avail_objects > 0);
    for (void *o : objs) memset(o, 0xA5, pool->object_size);
    for (void *o : objs) kr_mempool_free(pool, o);

    kr_int32_list_t list;
    kr_int32_list_create_data(&list, 8, pool);
    ASSERT_EQ(kr_int32_list_add(&list, 5), 0);
    uint8_t out[8] = {};
    ASSERT_EQ(kr_int32_list_get_data(&list, 5, out), 0);
    for (uint8_t v : out) EXPECT_EQ(v, 0xA5);

    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(kr_int32_list_add_data(&list, 6, data), 0);
    ASSERT_EQ(kr_int32_list_get_data(&list, 6, out), 0);
    EXPECT_EQ(memcmp(out, data, 8), 0);
    kr_int32_list_destroy(&list);
    kr_mempool_destroy(pool);
}

TEST_F(Int32List, ExhaustedPoolRefusesInsertAndLeavesListAlone)
{
    kr_mempool_t *pool = kr_int32hash_mempool_create("i32small", 4);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(kr_mempool_set_max(pool, 1), 0);   // grows by one page, then no more
    kr_int32_list_t list;
    kr_int32_list_create_data(&list, 4, pool);
    uint32_t k = 1;
    while (kr_int32_list_add_data(&list, k, &k) == 0) k++;
    const uint32_t held = k - 1;
    EXPECT_EQ(held, pool->total_objects);
    EXPECT_EQ(pool->total_pages, 1u);
    EXPECT_EQ(kr_int32_list_count(&list), held);
    EXPECT_EQ(kr_int32_list_find(&list, k), 0);
    // Overwriting a present key needs no entry and still works.
    const uint32_t v = 77;
    EXPECT_EQ(kr_int32_list_add_data(&list, 1, &v), 0);
    EXPECT_EQ(kr_int32_list_add(&list, 0xFFFFFFFFu), -1);
    EXPECT_EQ(walk(&list).size(), held);
    kr_int32_list_destroy(&list);
    kr_mempool_destroy(pool);
}

TEST_F(Int32List, PoolTooSmallForTheDataIsRefused)
{
    kr_mempool_t *pool = kr_int32hash_mempool_create("i32d4", 4);
    ASSERT_NE(pool, nullptr);
    kr_int32_list_t list;
    const uint32_t too_big = pool->object_size - KR_INT32_ENTRY_HDR_SIZE + 1;
    kr_int32_list_create_data(&list, too_big, pool);
    EXPECT_EQ(kr_int32_list_add(&list, 1), -1);
    EXPECT_EQ(kr_int32_list_count(&list), 0u);
    kr_int32_list_destroy(&list);
    kr_mempool_destroy(pool);
}

// Collects the texts of the log entries forwarded to the data path.
std::vector<std::string> *log_lines;

int capture_forward(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (log_lines != nullptr && size == KR_LOG_ENTRY_SIZE) {
        kr_log_entry_t e;
        kr_log_entry_decode(static_cast<const uint8_t *>(buffer), &e);
        log_lines->push_back(e.text);
    }
    return 0;
}

TEST_F(Int32List, RemoveEntriesOfNullListDoesNothing)
{
    // A list in use beside it, whose entries must stay where they are.
    kr_int32_list_t list;
    kr_int32_list_create_data(&list, 0, nullptr);
    ASSERT_EQ(kr_int32_list_add(&list, 7), 0);
    ASSERT_EQ(kr_int32_list_add(&list, 9), 0);
    const uint32_t avail = kr_int32_pool->avail_objects;

    std::vector<std::string> lines;
    kr_log_forward_fn_t saved = kr_log_forward;
    log_lines = &lines;
    kr_log_forward = capture_forward;
    kr_int32_list_remove_entries(nullptr);
    kr_int32_list_destroy(nullptr);
    kr_log_forward = saved;
    log_lines = nullptr;

    // Each call reports the null list, and nothing else happened.
    EXPECT_EQ(lines, (std::vector<std::string>(2, "kr_int32_list_remove_entries: int32 list passed is NULL\n")));
    EXPECT_EQ(kr_int32_pool->avail_objects, avail);
    EXPECT_EQ(kr_int32_list_count(&list), 2u);
    EXPECT_EQ(walk(&list), (Keys{7, 9}));
    kr_int32_list_destroy(&list);
}

TEST_F(Int32List, ConcurrentInsertsAreAllKept)
{
    kr_int32_list_t list;
    kr_int32_list_create_data(&list, 0, nullptr);
    constexpr uint32_t kThreads = 4, kPer = 500;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; t++)
        threads.emplace_back([&list, t] {
            for (uint32_t i = 1; i <= kPer; i++) kr_int32_list_add(&list, i * kThreads + t);
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(kr_int32_list_count(&list), kThreads * kPer);
    Keys keys = walk(&list);
    ASSERT_EQ(keys.size(), kThreads * kPer);
    for (size_t i = 1; i < keys.size(); i++) EXPECT_LT(keys[i - 1], keys[i]);
    kr_int32_list_destroy(&list);
}

// ---- Hash tables ------------------------------------------------------------------

TEST_F(Int32List, DefaultHashPlacesKeyModBuckets)
{
    kr_int32hash_tbl_t *table = kr_int32hash_tbl_create(kr_infra_heap, 33, nullptr, 4, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->hash, kr_int32_hash);
    EXPECT_EQ(table->heap, kr_infra_heap);
    struct Case { uint32_t key; uint32_t bucket; };
    const Case cases[] = {{66, 0}, {34, 1}, {0, 0}, {32, 32}, {33, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu % 33}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(kr_int32hash_tbl_add(table, c.key, &c.key), 0);
        EXPECT_EQ(kr_int32_list_find(&table->buckets[c.bucket], c.key), 1);
        uint32_t out = 0;
        EXPECT_EQ(kr_int32hash_tbl_read(table, c.key, &out), 0);
        EXPECT_EQ(out, c.key);
    }
    EXPECT_EQ(kr_int32_list_count(&table->buckets[0]), 3u);   // 66, 0 and 33
    EXPECT_EQ(kr_int32hash_tbl_remove(table, 66), 0);
    EXPECT_EQ(kr_int32hash_tbl_remove(table, 66), -1);
    EXPECT_EQ(kr_int32_list_count(&table->buckets[0]), 2u);

    const uint32_t objects = kr_infra_heap->objects;
    kr_int32hash_tbl_destroy(table);
    EXPECT_EQ(kr_infra_heap->objects, objects - 1);
    EXPECT_EQ(kr_int32_pool->avail_objects, kr_int32_pool->total_objects);
}

static uint32_t hash_high_byte(kr_int32hash_tbl_t *, uint32_t key) { return key >> 24; }

TEST_F(Int32List, StaticTableWithOwnHash)
{
    alignas(kr_int32hash_tbl_t) static uint8_t storage[kr_int32hash_tbl_size(256)];
    auto *table = reinterpret_cast<kr_int32hash_tbl_t *>(storage);
    ASSERT_EQ(kr_int32hash_tbl_create_static(table, 256, hash_high_byte, 4, nullptr), table);
    EXPECT_EQ(table->heap, nullptr);
    EXPECT_EQ(kr_int32hash_tbl_create_static(nullptr, 256, nullptr, 4, nullptr), nullptr);

    for (uint32_t k : {0x01000005u, 0x01000001u, 0x7F000000u}) kr_int32hash_tbl_add(table, k, &k);
    EXPECT_EQ(kr_int32_list_count(&table->buckets[1]), 2u);
    EXPECT_EQ(kr_int32_list_find_next(&table->buckets[1], 0), 0x01000001u);

    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(kr_int32hash_tbl_read(table, 0x01000002u, &out), 1);
    EXPECT_EQ(out, 0xDEADBEEFu);

    kr_int32hash_tbl_remove_entries(table);
    EXPECT_EQ(kr_int32_list_count(&table->buckets[1]), 0u);
    kr_int32hash_tbl_add(table, 0x10u, nullptr);

    const uint32_t heap_objects = kr_infra_heap->objects;
    kr_int32hash_tbl_destroy(table);
    EXPECT_EQ(kr_infra_heap->objects, heap_objects);
    for (uint32_t i = 0; i < 256; i++) EXPECT_EQ(table->buckets[i].count, 0u);
    EXPECT_EQ(kr_int32_pool->avail_objects, kr_int32_pool->total_objects);
    kr_int32hash_tbl_destroy(nullptr);
}

static uint32_t hash_out_of_range(kr_int32hash_tbl_t *table, uint32_t) { return table->nbuckets; }

TEST_F(Int32List, TableRefusals)
{
    kr_heap_t *heap = kr_heap_create("i32tiny", 0, 64);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(kr_int32hash_tbl_create(heap, 64, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(heap->denied, 1u);
    EXPECT_EQ(kr_int32hash_tbl_create(kr_infra_heap, 0, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(kr_heap_destroy(heap, 0), 0);

    // A hash that points past the table is refused rather than followed.
    kr_int32hash_tbl_t *table = kr_int32hash_tbl_create(kr_infra_heap, 4, hash_out_of_range, 0, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(kr_int32hash_tbl_add(table, 1, nullptr), -1);
    EXPECT_EQ(kr_int32hash_tbl_read(table, 1, nullptr), 1);
    EXPECT_EQ(kr_int32hash_tbl_remove(table, 1), -1);
    kr_int32hash_tbl_destroy(table);
}

}  // namespace
