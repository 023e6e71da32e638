// The kernel infrastructure's start and stop, its text-command entries and
// the bounded case-insensitive comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitset.h"
#include "dravik_test_util.h"
#include "kr_infra_module.h"
#include "krheap.h"
#include "krlog_ring.h"
#include "krmempool.h"
#include "krpktlog.h"
#include "krplatform_vmk.h"

namespace {

using dravik_test::HostLog;

// The platform started and the rings' buffers placed, as the module's load
// has them when it starts the infrastructure.
class Infra : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(platform_module_init(), 0);
        buf_.assign(KR_KLOG_BUFFER_SIZE, 0);
        kr_log_set_buffer_ptr(buf_.data(), KR_KLOG_RING_SIZE);
        pktlog_buf_.assign(KR_PKTLOG_BUFFER_SIZE, 0);
        kr_pktlog_set_buffer_ptr(pktlog_buf_.data(), KR_PKTLOG_RING_SIZE);
    }
    void TearDown() override
    {
        kr_log_set_buffer_ptr(nullptr, 0);
        kr_pktlog_set_buffer_ptr(nullptr, 0);
        platform_module_exit();
    }

    static bool nothing_left()
    {
        return kr_log.initialised == 0 && kr_pktlog.initialised == 0 && kr_infra_heap == KR_HEAP_NULL && kr_heap_find_next(nullptr) == KR_HEAP_NULL &&
               kr_mempool_find_next(nullptr) == nullptr;
    }

    std::vector<uint8_t> buf_;
    std::vector<uint8_t> pktlog_buf_;
};

TEST_F(Infra, StartsEveryLayerAndStopsThemAll)
{
    HostLog log;
    ASSERT_EQ(infra_module_init(), 0);
    EXPECT_EQ(kr_log.initialised, 1u);
    EXPECT_NE(kr_infra_heap, KR_HEAP_NULL);
    EXPECT_NE(kr_mempool_find("vlan-bm"), nullptr);
    EXPECT_NE(kr_heap_find("FSM Infra"), KR_HEAP_NULL);
    EXPECT_EQ(kr_pktlog.initialised, 1u);
    EXPECT_EQ(kr_pktlog.ring.running, 1u);
    EXPECT_EQ(kr_pktlog.capture_size, KR_PKTLOG_CAPTURE_SIZE);
    std::vector<std::string> ring = dravik_test::ring_texts();
    ASSERT_GE(ring.size(), 2u);
    EXPECT_EQ(ring[0], "Initialized log\n");
    EXPECT_EQ(ring[1], "Started log\n");

    bitset_t *b = kr_vlan_bm_alloc();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, KR_VLAN_BM_SIZE);
    kr_vlan_bm_free(b);

    EXPECT_EQ(infra_module_exit(), 0);
    EXPECT_TRUE(log.has("infra_module_exit\n\n"));
    EXPECT_TRUE(nothing_left());
    EXPECT_EQ(kr_pktlog.ring.running, 0u);
    EXPECT_EQ(dravik_test::ring_memory_texts().back(), "Suspending log\n");
}

TEST_F(Infra, AFailedStepLeavesNothingBehind)
{
    kr_heap_t *own_heap = KR_HEAP_NULL;
    struct Case {
        const char *name;
        void (*inject)(kr_heap_t **own);
        uint32_t code;
        const char *forced_line;   // the exit that found something left, or null
    };
    const Case cases[] = {
        {"log ring without a buffer", [](kr_heap_t **) { kr_log_set_buffer_ptr(nullptr, 0); }, 2, nullptr},
        {"packet capture log without a buffer", [](kr_heap_t **) { kr_pktlog_set_buffer_ptr(nullptr, 0); }, 3,
         nullptr},
        {"heaps: the infra heap exists", [](kr_heap_t **own) { *own = kr_heap_create("infra", 4096, 8192); }, 4,
         nullptr},
        {"int32 lists: their pool exists", [](kr_heap_t **) { kr_mempool_create("int32", 16); }, 6,
         "kr_mempool_exit() failed\n\n"},
        {"VLAN bitmaps: their pool exists", [](kr_heap_t **) { kr_mempool_create("vlan-bm", 16); }, 7,
         "kr_mempool_exit() failed\n\n"},
        {"lists: their pool exists", [](kr_heap_t **) { kr_mempool_create("krlist_elements", 16); }, 8,
         "kr_mempool_exit() failed\n\n"},
        {"state machines: their heap exists", [](kr_heap_t **) { kr_heap_create("FSM Infra", 4096, 8192); }, 12,
         "kr_heap_exit() failed\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HostLog log;
        kr_log_set_buffer_ptr(buf_.data(), KR_KLOG_RING_SIZE);
        kr_pktlog_set_buffer_ptr(pktlog_buf_.data(), KR_PKTLOG_RING_SIZE);
        c.inject(&own_heap);
        EXPECT_EQ(infra_module_init(), 1);
        if (own_heap != KR_HEAP_NULL) {
            EXPECT_EQ(kr_heap_find_next(nullptr), own_heap);   // only what the test made is left
            kr_heap_destroy(own_heap, 1);
            own_heap = KR_HEAP_NULL;
        }
        EXPECT_TRUE(nothing_left());
        if (c.forced_line != nullptr) {
            EXPECT_TRUE(log.has(c.forced_line));
        }

        kr_log_set_buffer_ptr(buf_.data(), KR_KLOG_RING_SIZE);
        kr_pktlog_set_buffer_ptr(pktlog_buf_.data(), KR_PKTLOG_RING_SIZE);
        ASSERT_EQ(infra_module_init(), 0);   // the unwinding left a clean slate
        infra_module_exit();
        ASSERT_TRUE(nothing_left());
    }
}

TEST_F(Infra, UnwindingFromACodeUndoesOnlyTheStepsBeforeIt)
{
    ASSERT_EQ(infra_module_init(), 0);

    EXPECT_EQ(infra_module_do_exit(13), 1);   // invalid: nothing undone
    EXPECT_EQ(kr_log.initialised, 1u);
    EXPECT_TRUE(dravik_test::ring_has("PLFMESX_INTERNAL_ERR Invalid failure code 13 given to infra_module_do_exit()\n"));

    EXPECT_EQ(infra_module_do_exit(4), 1);   // capture log, log ring, circular buffers
    EXPECT_EQ(kr_pktlog.initialised, 0u);
    EXPECT_EQ(kr_log.initialised, 0u);
    EXPECT_EQ(dravik_test::ring_memory_texts().back(), "Suspending log\n");
    EXPECT_NE(kr_infra_heap, KR_HEAP_NULL);
    EXPECT_NE(kr_mempool_find("vlan-bm"), nullptr);
    EXPECT_NE(kr_heap_find("FSM Infra"), KR_HEAP_NULL);

    EXPECT_EQ(infra_module_do_exit(1), 1);   // nothing before the first step
    EXPECT_NE(kr_infra_heap, KR_HEAP_NULL);
    EXPECT_EQ(infra_module_do_exit(0), 0);
    EXPECT_TRUE(nothing_left());
}

TEST_F(Infra, TextCommandEntries)
{
    ASSERT_EQ(infra_module_init(), 0);
    const std::string name63(63, 'n');
    kr_proc_entry_t *dir = kr_create_proc_dir(nullptr, "dravik");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->is_dir, 1u);
    EXPECT_EQ(dir->read, nullptr);

    int data = 5;
    auto reader = [](kr_proc_entry_t *, char *, int, void *) { return 0; };
    kr_proc_entry_t *leaf = kr_create_proc(dir, name63.c_str(), &data, reader, nullptr);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(std::string(leaf->name), name63);
    EXPECT_EQ(leaf->parent, dir);
    EXPECT_EQ(leaf->data, &data);
    EXPECT_EQ(leaf->is_dir, 0u);
    EXPECT_NE(leaf->read, nullptr);

    EXPECT_EQ(kr_create_proc(dir, std::string(64, 'n').c_str(), nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(kr_create_proc(leaf, "child", nullptr, nullptr, nullptr), nullptr);   // not a directory
    EXPECT_EQ(kr_create_proc(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);

    EXPECT_EQ(kr_destroy_proc(leaf), 0);
    EXPECT_EQ(kr_destroy_proc_dir(dir), 0);
    EXPECT_EQ(kr_destroy_proc(nullptr), -1);
    infra_module_exit();
}

TEST(Strncasecmp, FoldsOnlyLetters)
{
    struct Case {
        const char *a;
        const char *b;
        uint32_t n;
        int expect;
    };
    const Case cases[] = {
        {"Vlan10", "VLAN10", 6, 0}, {"ab", "ab", 10, 0}, {"a[", "A{", 2, 1},  {"abc", "abd", 2, 0},
        {"abc", "abd", 3, 1},       {"ab", "abc", 3, 1}, {"x", "y", 0, 0},    {"Z", "z", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b + " / " + std::to_string(c.n));
        EXPECT_EQ(kr_strncasecmp(c.a, c.b, c.n), c.expect);
    }
}

}  // namespace
