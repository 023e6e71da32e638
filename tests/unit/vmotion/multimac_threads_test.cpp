// Clean requests and the L2 walker on the driven clock: the deletion of only
// the learned entries behind the listed tunnel endpoints in the request's
// domain, the deduplication while a request is unprocessed or processed less
// than 10 seconds ago, the expiry, domains kept apart, the stop with requests
// pending or processed, and producers racing the walker, the expiries and the
// stop; a multi-MAC port's own entries in its mapped domains.
#include <thread>

#include "kr_bytes.h"
#include "krbd_multimac.h"
#include "krdebug.h"
#include "krplatform_vmk.h"
#include "unit/dp_host_tables.h"

namespace {

using namespace dp_host_test;

static ::testing::Environment *const clock_env = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

constexpr uint32_t kModule = 7;
constexpr uint32_t kA = 0x0A000001, kB = 0x0A000002, kC = 0x0A000003;   // as the entries hold them

class MultiMac : public DataPath {
protected:
    void SetUp() override
    {
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        // The walker reads the level without a lock: set before it starts.
        saved_ = kr_debug_print_kr_dp_threads;
        kr_debug_print_kr_dp_threads |= KR_LVL_NOTICE;
        DataPath::SetUp();
        if (HasFatalFailure()) return;
        d1_ = make_segment_bd(5000, 9000, 0, "one");
        d2_ = make_segment_bd(6000, 9100, 0, "two");
    }
    void TearDown() override
    {
        DataPath::TearDown();   // the stop: every request and copy freed, no lock order broken
        kr_debug_print_kr_dp_threads = saved_;
        if (kr_timer_queue != nullptr) {
            vmk_TimerQueueDestroy(kr_timer_queue);
            kr_timer_queue = nullptr;
        }
    }
    static kr_multi_mac_vmotion_cache_node_t key(uint32_t hwbd, std::vector<uint32_t> vteps, uint32_t module = kModule)
    {
        kr_multi_mac_vmotion_cache_node_t k{};
        k.hwbd = hwbd;
        k.module = module;
        k.vtep_count = (uint32_t)vteps.size();
        // As a clean frame carries them: in network order.
        for (size_t i = 0; i < vteps.size() && i < 4; i++) kr_put_be32(reinterpret_cast<uint8_t *>(&k.vtep_ip[i]), vteps[i]);
        return k;
    }
    static uint32_t request(uint32_t hwbd, std::vector<uint32_t> vteps, uint32_t module = kModule)
    {
        kr_multi_mac_vmotion_cache_node_t *r = kr_multi_mac_vmotion_cache_node_alloc();
        EXPECT_NE(r, nullptr);
        *r = key(hwbd, vteps, module);
        r->state = KR_MM_UNPROCESSED;
        return kr_multi_mac_vmotion_cache_node_process(r);
    }
    static uint32_t state(uint32_t hwbd, std::vector<uint32_t> vteps, uint32_t module = kModule)
    {
        kr_multi_mac_vmotion_cache_node_t k = key(hwbd, vteps, module);
        return kr_get_multi_mac_vmotion_cache_node_state(&k);
    }
    // Waits (real time: the walker is a world of its own) until the request is processed.
    static bool processed(uint32_t hwbd, std::vector<uint32_t> vteps, uint32_t module = kModule)
    {
        for (int i = 0; i < 500; i++) {
            if (state(hwbd, vteps, module) == KR_MM_PROCESSED) return true;
            usleep(2000);
        }
        return false;
    }
    // A MAC entry of 'hwbd' on 'ltl' learned behind 'vtep' (0: local) with 'flags'.
    static void entry_(uint32_t hwbd, uint8_t last, uint32_t vtep, uint8_t flags = 0, uint32_t ltl = 17)
    {
        kr_bridge_rtnode_t *n = kr_rtnode_alloc();
        ASSERT_NE(n, nullptr);
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, (uint8_t)hwbd, last};
        memcpy(n->brt_addr, mac, 6);
        n->brt_ltl = ltl;
        n->brt_flags = flags;
        n->brt_remote_ip = vtep;
        n->bd = (uint16_t)hwbd;
        ASSERT_EQ(bridge_rtnode_insert(&ft, n, (uint16_t)hwbd), 0);
    }
    static bool has(uint32_t hwbd, uint8_t last)
    {
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, (uint8_t)hwbd, last};
        return bridge_rtexist(&ft, mac, (uint16_t)hwbd) != 0;
    }
    static void advance(uint64_t us) { vmksim_ClockAdvance(us); }

    uint32_t d1_ = 0, d2_ = 0;
    uint32_t saved_ = 0;
};

TEST_F(MultiMac, OnlyLearnedEntriesBehindTheListedVtepsOfTheDomainGo)
{
    struct Entry {
        const char *name;
        uint32_t hwbd_is_d2;
        uint8_t last;
        uint32_t vtep;
        uint8_t flags;
        bool stays;
    };
    const Entry entries[] = {
        {"learned behind A", 0, 1, kA, 0, false},
        {"learned behind B", 0, 2, kB, 0, false},
        {"learned behind C, not listed", 0, 3, kC, 0, true},
        {"local", 0, 4, 0, 0, true},
        {"static behind A", 0, 5, kA, IFBAF_STATIC, true},
        {"secure behind A", 0, 6, kA, IFBAF_SECURE, true},
        {"software-installed behind A", 0, 7, kA, IFBAF_SWINSTALL, true},
        {"learned behind A in the other domain", 1, 8, kA, 0, true},
    };
    for (const Entry &e : entries) entry_(e.hwbd_is_d2 ? d2_ : d1_, e.last, e.vtep, e.flags);
    // A zero address beside the listed ones names no endpoint (local entries hold 0).
    EXPECT_EQ(request(d1_, {kA, 0, kB}), 0u);
    ASSERT_TRUE(processed(d1_, {kA, 0, kB}));
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(has(e.hwbd_is_d2 ? d2_ : d1_, e.last), e.stays);
    }
    EXPECT_EQ(kr_bd_table[d1_].ft_entry_count, 5u);
}

TEST_F(MultiMac, RepeatsAreDroppedUntilTenSecondsAfterProcessing)
{
    entry_(d1_, 1, kA);
    ASSERT_EQ(request(d1_, {kA}), 0u);
    ASSERT_TRUE(processed(d1_, {kA}));
    EXPECT_FALSE(has(d1_, 1));
    // Another move to the same endpoints, learned again meanwhile: dropped.
    entry_(d1_, 1, kA);
    EXPECT_EQ(request(d1_, {kA}), KR_MM_PROCESSED);
    EXPECT_TRUE(has(d1_, 1));
    // The same endpoints for another module, or in the other domain, are requests of their own.
    EXPECT_EQ(request(d2_, {kA}), 0u);
    ASSERT_TRUE(processed(d2_, {kA}));
    EXPECT_EQ(request(d1_, {kA}, kModule + 1), 0u);
    ASSERT_TRUE(processed(d1_, {kA}, kModule + 1));
    EXPECT_FALSE(has(d1_, 1));
    entry_(d1_, 1, kA);
    advance(9999999);
    EXPECT_EQ(state(d1_, {kA}), KR_MM_PROCESSED);
    EXPECT_EQ(request(d1_, {kA}), KR_MM_PROCESSED);
    advance(1);
    EXPECT_EQ(state(d1_, {kA}), 0u) << "expired";
    EXPECT_EQ(state(d2_, {kA}), 0u);
    EXPECT_TRUE(has(d1_, 1));
    EXPECT_EQ(request(d1_, {kA}), 0u);
    ASSERT_TRUE(processed(d1_, {kA}));
    EXPECT_FALSE(has(d1_, 1));
}

TEST_F(MultiMac, UnprocessedRequestsAreDroppedToo)
{
    // A stopped walker leaves requests unprocessed: the cache's own insert,
    // as the walker's pass has not run on it yet.
    kr_multi_mac_vmotion_cache_node_t *r = kr_multi_mac_vmotion_cache_node_alloc();
    *r = key(d1_, {kB});
    kr_multi_mac_vmotion_cache_node_t k = *r;
    // Hold the walker off: it needs the cache lock as reader for its pass.
    vmk_SpinlockWriteLock(multi_mac_vmotion_cache.lock);
    r->state = KR_MM_UNPROCESSED;
    r->next = multi_mac_vmotion_cache.heads[d1_];
    multi_mac_vmotion_cache.heads[d1_] = r;
    vmk_SpinlockWriteUnlock(multi_mac_vmotion_cache.lock);
    EXPECT_EQ(kr_get_multi_mac_vmotion_cache_node_state(&k), KR_MM_UNPROCESSED);
    EXPECT_EQ(request(d1_, {kB}), KR_MM_UNPROCESSED);
    // Not counted pending, so the walker leaves it: the stop frees it.
}

TEST_F(MultiMac, NoVtepsOrNoMatchStillProcessAndExpire)
{
    entry_(d1_, 1, kA);
    entry_(d1_, 2, 0);
    ASSERT_EQ(request(d1_, {}), 0u);
    ASSERT_EQ(request(d1_, {kC}), 0u);
    ASSERT_TRUE(processed(d1_, {}));
    ASSERT_TRUE(processed(d1_, {kC}));
    EXPECT_TRUE(has(d1_, 1));
    EXPECT_TRUE(has(d1_, 2));
    advance(KR_MM_EXPIRY_USEC);
    EXPECT_EQ(state(d1_, {}), 0u);
    EXPECT_EQ(state(d1_, {kC}), 0u);
    // A request naming a domain beyond the lists is refused and freed.
    EXPECT_EQ(request(KR_MM_CACHE_LISTS, {kA}), 0u);
    EXPECT_EQ(kr_multi_mac_vmotion_cache_node_process(nullptr), 0u);
}

TEST_F(MultiMac, StopWithRequestsPendingAndProcessedReleasesEverything)
{
    // Processed ones with their expiry armed, then pending ones the walker may
    // or may not reach before the stop: the data path's stop (TearDown)
    // checks that the heap is empty and no lock order was broken.
    for (uint32_t v = 1; v <= 5; v++) ASSERT_EQ(request(d1_, {v}), 0u);
    for (uint32_t v = 1; v <= 5; v++) ASSERT_TRUE(processed(d1_, {v}));
    for (uint32_t i = 0; i < 200; i++) entry_(d2_, (uint8_t)i, kA);
    for (uint32_t v = 1; v <= 300; v++) request(v % 2 ? d1_ : d2_, {kA, v});
    dp_test::log_clear();
    EXPECT_EQ(kr_multi_mac_vmotion_l2walker_thread_exit(), 0);
    bool said = false;
    for (const std::string &l : dp_test::log_lines()) said |= l.find("MULTI_MAC_L2WALKER: Thread exiting") != std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_EQ(multi_mac_vmotion_cache.lock, nullptr);
    // A request after the stop is refused; the expiry timers are gone.
    EXPECT_EQ(request(d1_, {kA}), 0u);
    advance(2 * KR_MM_EXPIRY_USEC);
    // The bridge-domain layer's own stop finds the cache stopped.
}

TEST_F(MultiMac, ProducersRaceTheWalkerTheExpiriesAndTheStop)
{
    for (uint32_t i = 0; i < 100; i++) entry_(d1_, (uint8_t)i, kA + i % 4);
    std::atomic<bool> go{true};
    std::vector<std::thread> producers;
    for (uint32_t t = 0; t < 4; t++) {
        producers.emplace_back([&, t] {
            for (uint32_t i = 0; go.load(); i++) {
                request(i % 2 ? d1_ : d2_, {kA + (i + t) % 8});
                if (i % 16 == 0) usleep(100);
            }
        });
    }
    std::thread clock([&] {
        for (int i = 0; i < 60 && go.load(); i++) {
            advance(1000000);
            usleep(1000);
        }
    });
    usleep(150000);
    // The stop while producers still send and expiries run: it must wait for
    // the walker and leave nothing behind.
    EXPECT_EQ(kr_multi_mac_vmotion_l2walker_thread_exit(), 0);
    go = false;
    clock.join();
    for (std::thread &p : producers) p.join();
    advance(2 * KR_MM_EXPIRY_USEC);
}

TEST_F(MultiMac, PortLeavingForwardingLosesItsDynamicEntriesInMappedDomains)
{
    uint32_t map[4096] = {};
    map[100] = 5000;
    map[200] = 6000;
    map[300] = 7777;   // no domain
    entry_(d1_, 1, 0, 0, 60);
    entry_(d1_, 2, 0, IFBAF_STATIC, 60);
    entry_(d1_, 3, 0, IFBAF_SWINSTALL, 60);
    entry_(d1_, 4, 0, IFBAF_SECURE, 60);   // secure, not static: dynamic here
    entry_(d2_, 5, 0, 0, 60);
    entry_(d2_, 6, 0, 0, 61);              // another port
    const uint32_t d3 = make_segment_bd(8000, 9200, 0, "three");
    entry_(d3, 7, 0, 0, 60);               // an unmapped domain
    kr_multimac_l2bridge_delete(map, 60);
    EXPECT_FALSE(has(d1_, 1));
    EXPECT_TRUE(has(d1_, 2));
    EXPECT_TRUE(has(d1_, 3));
    EXPECT_FALSE(has(d1_, 4));
    EXPECT_FALSE(has(d2_, 5));
    EXPECT_TRUE(has(d2_, 6));
    EXPECT_TRUE(has(d3, 7));
    kr_multimac_l2bridge_delete(nullptr, 60);
}

}  // namespace
