// The service data path's start and stop: what the start makes (heap, pool,
// locks, wheel, registrations, stages), every failing step unwinding to
// nothing, the stop's order, the service-port MAC test, and operations 454,
// 457 and 458.
#include <algorithm>
#include <functional>
#include <set>

#include "fm_flow_pairs.h"
#include "kr_l3_module.h"
#include "krheap.h"
#include "krmempool.h"
#include "krsched.h"
#include "krsdp_internal.h"
#include "krsdp_l3.h"
#include "krsdpfm.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

// The heaps and pools as keltar's listings read them: every name in list order.
Texts heap_names()
{
    Texts out;
    for (kr_heap_t *h = kr_heap_find_next(nullptr); h != nullptr; h = kr_heap_find_next(h)) out.emplace_back(h->name);
    return out;
}
Texts pool_names()
{
    Texts out;
    for (kr_mempool_t *p = kr_mempool_find_next(nullptr); p != nullptr; p = kr_mempool_find_next(p))
        out.emplace_back(p->name);
    return out;
}

// The flow manager's heaps, which its start makes and its stop takes down.
bool flow_heaps_exist()
{
    for (const char *name : {"vns-ht", "vns-ft", "vns-ct", "vns-tmr", "vns-htlocks", "vns-ctlocks"})
        if (kr_heap_find(name) == nullptr) return false;
    return true;
}

bool has_handler(uint32_t type, kr_notify_handler_t h)
{
    const kr_notify_reg_t &row = kr_notify_table[type];
    for (uint32_t i = 0; i < row.count; i++)
        if (row.handlers[i] == h) return true;
    return false;
}

void dummy_handler(void *) {}

// Cases that start the service data path themselves.
class SdpStart : public Sdp {
protected:
    SdpStart() { start_ = false; }
    // The ARP cache's wheel shares the wheels' lock name: the cases count
    // the service data path's own.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        kr_arp_exit_global_info();
    }
    void TearDown() override
    {
        kr_vns_sdp_fail_hook = nullptr;
        vmksim_FailClear();
        Sdp::TearDown();
    }
    int start()
    {
        int rc = kr_vns_sdp_init();
        started_ = rc == 0;
        return rc;
    }
    void stop()
    {
        kr_vns_sdp_exit();
        started_ = false;
    }
    // Nothing of the service data path is left: heap, pool, locks,
    // registrations, the ARP settings back as they were.
    void expect_nothing_left(const Texts &heaps, const Texts &pools)
    {
        EXPECT_EQ(heap_names(), heaps);
        EXPECT_EQ(pool_names(), pools);
        const Texts host_heaps = vmksim_HeapNames();
        EXPECT_EQ(std::count(host_heaps.begin(), host_heaps.end(), "vns-sdp"), 0);
        EXPECT_EQ(vmksim_LocksLive("rix_vns"), 0u);
        EXPECT_EQ(vmksim_LocksLive("rix_kr_vsn"), 0u);
        EXPECT_FALSE(has_handler(KR_DP_NOTIFY_ARP_RESOLVED, kr_vns_sdp_arp_entry_resolved));
        EXPECT_FALSE(has_handler(KR_DP_NOTIFY_ARP_DELETED, kr_vns_sdp_arp_entry_deleted));
        EXPECT_EQ(kr_vns_sdp_heap, nullptr);
        EXPECT_EQ(lanyx_ctrlpkt_mempool, nullptr);
        EXPECT_EQ(kr_vns_sdp_vsn_table, nullptr);
        EXPECT_EQ(kr_vns_sdp_svcpath_table, nullptr);
        EXPECT_EQ(kr_vns_sdp_timer, nullptr);
        EXPECT_EQ(kr_vns_sdp_l3_xface_table, nullptr);
        EXPECT_EQ(vmksim_LocksLive("rix_kr_vns_sdp_l3"), 0u);
        EXPECT_EQ(kr_vns_sdp_l3_refresh_timer, nullptr);
        EXPECT_EQ(kr_vns_sdp_mac_move_timer, nullptr);
        EXPECT_EQ(kr_current_users, 0u) << "no client left at the layer-3 module";
        // What was set at the ARP cache is set back.
        EXPECT_EQ(kr_arp_sticky_age[1], 60u) << "the sticky age back to a minute";
        EXPECT_EQ(kr_arp_sticky_alive_cb[1], nullptr);
    }
};

TEST_F(SdpStart, WhatTheStartMakes)
{
    ASSERT_EQ(start(), 0);
    kr_heap_t *heap = kr_heap_find("vns-sdp");
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->min_bytes, 115720u);
    EXPECT_EQ(heap->max_bytes, 246792u);
    kr_mempool_t *pool = kr_mempool_find("vns-ctrlpkt");
    ASSERT_NE(pool, nullptr);
    EXPECT_GE(pool->object_size, 2048u);
    EXPECT_EQ(pool->max, 512u);
    EXPECT_GE(pool->total_objects, 256u);
    struct LockCase {
        const char *name;
        uint64_t live;
        vmk_Lock sample;
        uint32_t type, rank;
    };
    const LockCase locks[] = {
        {"rix_vns_vsn_lock_init", 8, vns_vsntable_lock[0], VMK_SPINLOCK, 7},
        {"rix_kr_vsn_hashtable_init", 64, kr_vns_sdp_vsn_hash_table[63].lock, VMK_SPINLOCK_RW, 7},
        // The four spokes of "vns-sdp-timer" and the eight of the flow manager's wheel.
        {"rix_vns_spin_lock_init", 12, kr_vns_sdp_timer->spokes[3].lock, VMK_SPINLOCK, 8},
        {"rix_kr_vns_sdp_l3_init", 1, kr_vns_sdp_l3_xface_lock, VMK_SPINLOCK_RW, 4},
    };
    for (const LockCase &l : locks) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(vmksim_LocksLive(l.name), l.live);
        vmksim_LockInfo info;
        ASSERT_TRUE(vmksim_LockDescribe(l.sample, &info));
        EXPECT_EQ(info.name, l.name);
        EXPECT_EQ(info.type, l.type);
        EXPECT_EQ(info.rank, l.rank);
        EXPECT_EQ(info.domain, kr_dp_lock_class);
    }
    // Room for every node: four spokes of 256 slots, ticking every 250 ms.
    EXPECT_EQ(kr_vns_sdp_timer->owner, 1u);
    EXPECT_EQ(kr_vns_sdp_timer->num_spokes, 4u);
    EXPECT_EQ(kr_vns_sdp_timer->max, 256u);
    const kr_vns_sdp_control_t &c = kr_vns_sdp_control;
    EXPECT_EQ(c.ready.load(), 1);
    EXPECT_EQ(c.exiting.load(), 0);
    EXPECT_EQ(c.default_version.load(), 2);
    EXPECT_EQ(c.version_bitmap.load(), 6);
    EXPECT_TRUE(has_handler(KR_DP_NOTIFY_ARP_RESOLVED, kr_vns_sdp_arp_entry_resolved));
    EXPECT_TRUE(has_handler(KR_DP_NOTIFY_ARP_DELETED, kr_vns_sdp_arp_entry_deleted));
    EXPECT_TRUE(flow_heaps_exist());
    EXPECT_EQ(kr_arp_sticky_age[1], 6u);
    EXPECT_EQ(kr_arp_sticky_alive_cb[1], kr_vns_sdp_vsn_is_alive);
    EXPECT_EQ(kr_vns_sdp_vsn_table->active_count, 0);
    for (uint32_t bd : {0u, 10u, 4101u}) EXPECT_EQ(kr_vns_sdp_vsnbd(bd), 0);
}

// The stages in their order with their functions and the list routine's labels.
TEST_F(SdpStart, StagesRegisteredAndRemoved)
{
    struct Row {
        uint32_t stage;
        const char *name;
        kr_stage_func_t func;
        const char *label;   // null: no list function
    };
    const Row rows[] = {
        {2, "IngressVNS", kr_vns_sdp_ingress_stage, "INGRESS"},
        {28, "EgressVNSTerm", kr_vns_sdp_term_egress_stage, "TERM-EGRESS"},
        {22, "EgressVNSInt", kr_vns_sdp_intport_egress_stage, nullptr},
        {23, "EgressVNSTransp", kr_vns_sdp_transp_egress_stage, "TRANS-EGRESS"},
        {12, "EncapVNSList", nullptr, "ENCAP"},
    };
    ASSERT_EQ(start(), 0);
    kr_packet_ctx_t ctx{};
    for (size_t i = 0; i < KR_VNS_SDP_STAGES; i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(kr_vns_sdp_stage_rows[i].stage, r.stage) << "registration order";
        EXPECT_STREQ(kr_stages[r.stage].name, r.name);
        EXPECT_EQ(kr_stages[r.stage].func, r.func);
        EXPECT_EQ(kr_stages[r.stage].midfunc, nullptr);
        ASSERT_EQ(kr_stages[r.stage].listfunc != nullptr, r.label != nullptr);
        if (r.label != nullptr) {
            // A context without its one packet is left alone; the label names the trace.
            const uint32_t saved = kr_debug_print_lanyx;
            kr_debug_print_lanyx |= KR_LVL_DEBUG;
            dp_test::log_clear();
            EXPECT_EQ(kr_stages[r.stage].listfunc(&ctx), 1u);
            kr_debug_print_lanyx = saved;
            EXPECT_EQ(dp_test::log_count(std::string(r.label) + "-LIST numpkts 0"), 1);
        }
    }
    stop();
    for (const Row &r : rows) {
        EXPECT_EQ(kr_stages[r.stage].func, nullptr) << r.stage;
        EXPECT_EQ(kr_stages[r.stage].listfunc, nullptr) << r.stage;
    }
    EXPECT_EQ(kr_heap_find("vns-ht"), nullptr) << "the flow manager's whole teardown";
    EXPECT_EQ(kr_arp_sticky_age[1], 60u);
    EXPECT_EQ(kr_vns_sdp_control.exiting.load(), 1) << "set first, never cleared";
    EXPECT_TRUE(kr_vns_sdp_vsn_is_alive(nullptr)) << "while exiting every entry is alive";
    expect_nothing_left(heap_names(), pool_names());
}

// Every step that can fail, by the hook, full notification rows and the
// host's own refusals: the start answers 1 and leaves nothing.
TEST_F(SdpStart, EachFailingStepUnwinds)
{
    const Texts heaps = heap_names(), pools = pool_names();
    const uint32_t blocks = kr_datapath_heap->objects;
    const uint8_t handlers[2] = {kr_notify_table[25].count, kr_notify_table[26].count};
    struct Case {
        const char *name;
        void (*arrange)();
    };
    static uint32_t fail_step, fail_item;
    auto hook = [](uint32_t step, uint32_t item) { return step == fail_step && item == fail_item ? 1 : 0; };
    const Case cases[] = {
        {"the pool", [] { fail_step = 2, fail_item = 0; }},
        {"the pool's buffers", [] { fail_step = 2, fail_item = 1; }},
        {"the heap", [] { fail_step = 3, fail_item = 0; }},
        {"the node table", [] { fail_step = 4, fail_item = 0; }},
        {"the path table", [] { fail_step = 6, fail_item = 0; }},
        {"the bucket array", [] { fail_step = 7, fail_item = 64; }},
        {"the head of bucket 0", [] { fail_step = 7, fail_item = 0; }},
        {"the head of bucket 63", [] { fail_step = 7, fail_item = 63; }},
        {"notification 26", [] { for (int i = 0; i < 16; i++) kr_dp_register_notification(26, dummy_handler, 32); }},
        {"notification 25", [] { for (int i = 0; i < 16; i++) kr_dp_register_notification(25, dummy_handler, 32); }},
        {"the wheel", [] { fail_step = 13, fail_item = 0; }},
        // The service data path's own heap comes first, then the flow manager's "vns-ht".
        {"the flow manager", [] { vmksim_FailAfter("vmk_HeapCreate", 1, VMK_NO_MEMORY); }},
        {"the layer-3 interface table", [] { fail_step = 16, fail_item = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fail_step = fail_item = 0xFFFF;
        c.arrange();
        kr_vns_sdp_fail_hook = hook;
        EXPECT_EQ(start(), 1);
        kr_vns_sdp_fail_hook = nullptr;
        vmksim_FailClear();
        for (uint32_t type : {25u, 26u})
            while (kr_notify_table[type].count > handlers[type - 25]) kr_dp_unregister_notification(type, dummy_handler);
        expect_nothing_left(heaps, pools);
        EXPECT_EQ(kr_datapath_heap->objects, blocks);
    }

    // The host refusing each block, heap and lock in turn, past the last
    // the start asks for itself, until the flow manager's start is the one
    // refused (its own refusals are its tests'). A refused node lock is not
    // a failure. The locks begin after the pool's and the heap's own, which
    // the infrastructure makes without looking at the answer, and end with
    // the service data path's own: those that stay when the flow manager
    // alone is taken down but the layer-3 interfaces' lock, made after the
    // flow manager (the flow manager's first are again the infrastructure's).
    const uint64_t locks_before = vmksim_LocksLive();
    ASSERT_EQ(start(), 0);
    vns_flow_graceful_exit(VNS_FM_EXIT_ALL);
    const uint32_t own_locks = (uint32_t)(vmksim_LocksLive() - locks_before) - 1;
    stop();
    EXPECT_GE(own_locks, 78u) << "eight node locks, 64 bucket locks, four spokes, the pool's and the heap's";
    struct Sweep {
        const char *fn;
        uint32_t first, cap;
        bool to_the_flow_manager;
    };
    for (const Sweep &w : {Sweep{"vmk_HeapAlloc", 0, 400, true}, Sweep{"vmk_HeapCreate", 0, 8, true},
                           Sweep{"vmk_SpinlockCreate", 2, own_locks, false}}) {
        uint32_t failed = 0;
        bool reached = false;
        for (uint32_t k = w.first; k < w.cap && !reached; k++) {
            SCOPED_TRACE(std::string(w.fn) + " refused after " + std::to_string(k));
            dp_test::log_clear();
            vmksim_FailAfter(w.fn, k, VMK_NO_MEMORY);
            const int rc = start();
            vmksim_FailClear();
            if (rc == 0) stop();
            failed += rc != 0;
            reached = dp_test::log_count("VNS-SDP: ") > 0;
            expect_nothing_left(heaps, pools);
            EXPECT_EQ(kr_datapath_heap->objects, blocks);
        }
        EXPECT_GT(failed, 0u) << w.fn << " never failed the start";
        EXPECT_EQ(reached, w.to_the_flow_manager) << w.fn << ": the sweep did not reach past the start's own requests";
    }
    ASSERT_EQ(start(), 0);
}

// A failure of bucket 10's head: the locks of buckets 0 to 10 exist then and
// go with everything else.
TEST_F(SdpStart, TheHeadOfBucketTenFails)
{
    static uint64_t bucket_locks_then = 0;
    kr_vns_sdp_fail_hook = [](uint32_t step, uint32_t item) {
        if (step != 7 || item != 10) return 0;
        bucket_locks_then = vmksim_LocksLive("rix_kr_vsn_hashtable_init");
        return 1;
    };
    const Texts heaps = heap_names(), pools = pool_names();
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(bucket_locks_then, 11u);
    expect_nothing_left(heaps, pools);
}

// A node lock that cannot be made is left out; the start goes on.
TEST_F(SdpStart, ANodeLockFailureIsIgnored)
{
    // The locks the pool and the heap make come first.
    bool found = false;
    for (uint32_t k = 2; k < 8 && !found; k++) {
        vmksim_FailAfter("vmk_SpinlockCreate", k, VMK_NO_MEMORY);
        const int rc = start();
        vmksim_FailClear();
        found = rc == 0 && vns_vsntable_lock[0] == nullptr;
        if (rc == 0 && !found) stop();
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(vmksim_LocksLive("rix_vns_vsn_lock_init"), 7u);
    EXPECT_EQ(vns_clear_pktstats(8), 0) << "the node goes on without its lock";
}

TEST_F(SdpStart, TheServicePortMacIsFetchedOnceAfterTheStart)
{
    const uint8_t mac[6] = {0x02, 0x00, 0x0c, 0x00, 0x00, 0x06}, other[6] = {0x02, 0x00, 0x0c, 0x00, 0x00, 0x07};
    ASSERT_EQ(start(), 0);
    memset(kr_vns_sdp_internal_mac, 0, 6);
    kr_port_entry_t *e = port(KR_LTL_SDP);
    ASSERT_NE(e, nullptr);
    memcpy(e->mac, mac, 6);
    // Before the start completed: false, the port table not asked.
    kr_vns_sdp_control.ready.store(0);
    EXPECT_EQ(mac_addr_is_lanyx_internal_mac(mac), 0);
    EXPECT_EQ(kr_get_le32(kr_vns_sdp_internal_mac) | kr_get_le16(kr_vns_sdp_internal_mac + 4), 0u);
    kr_vns_sdp_control.ready.store(1);
    EXPECT_EQ(mac_addr_is_lanyx_internal_mac(mac), 1);
    EXPECT_EQ(memcmp(kr_vns_sdp_internal_mac, mac, 6), 0);
    EXPECT_EQ(mac_addr_is_lanyx_internal_mac(other), 0);
    // Fetched once: a later change of the port's MAC is not seen.
    memcpy(e->mac, other, 6);
    EXPECT_EQ(mac_addr_is_lanyx_internal_mac(mac), 1);
    EXPECT_EQ(mac_addr_is_lanyx_internal_mac(other), 0);
    // Without the port there is nothing to compare with.
    memset(kr_vns_sdp_internal_mac, 0, 6);
    kr_destroy_port(KR_LTL_SDP, nullptr);
    EXPECT_EQ(mac_addr_is_lanyx_internal_mac(other), 0);
    memset(kr_vns_sdp_internal_mac, 0, 6);
}

// ---- Operations 454, 457, 458 ------------------------------------------------------------------------------

class SdpSettings : public Sdp {
protected:
    static uint32_t set(uint32_t operation, uint32_t first, uint32_t second = 0)
    {
        uint8_t rec[8];
        kr_put_le32(rec, first);
        kr_put_le32(rec + 4, second);
        return kr_vns_sdp_set(operation, rec);
    }
    static Bytes get_info(uint32_t index, uint32_t *rc = nullptr)
    {
        Bytes b(8, 0xEE);
        const uint32_t r = kr_vns_sdp_get_info(index, b.data());
        if (rc != nullptr) *rc = r;
        return b;
    }
    // Everything the three operations can change.
    static std::string state()
    {
        std::string s;
        const kr_vns_sdp_control_t &c = kr_vns_sdp_control;
        for (uint32_t i = 0; i < 7; i++)
            s += std::to_string(c.enable[i].load()) + ":" + std::to_string(c.value[i].load()) + " ";
        s += std::to_string(c.global_value.load()) + " " + std::to_string(bd_count(10)) + " " +
             std::to_string(bd_count(4101));
        for (const auto &st : kr_vns_sdp_stats) s += " " + std::to_string(st.load());
        return s;
    }
};

TEST_F(SdpSettings, OperationsOf454)
{
    struct Case {
        const char *name;
        uint32_t operation, first, second, rc;
        std::function<void()> check;
    };
    const kr_vns_sdp_control_t &c = kr_vns_sdp_control;
    vsn(7).counters[5] = 9;
    kr_vns_sdp_stats[3].store(4);
    ASSERT_NE(vns_flowstats_table.flowstatsblk[7], nullptr);
    vns_flowstats_table.flowstatsblk[7]->counter[VNS_FS_LOOKUP_HIT] = 5;
    fm_pairs::Frame f;
    f.set(fm_pairs::tuple_of(1, 1), 7);
    vns_flow_pktctx_t fc;
    fm_pairs::start_ctx(fc, 7);
    uint32_t fid = 0;
    ASSERT_EQ(fm_pairs::create_pair(f, fc, &fid), fm_pairs::Made::pair);
    const Case cases[] = {
        {"0 enables", 0, 3, 0, 0, [&] { EXPECT_EQ(c.enable[3].load(), 1); }},
        {"1 disables", 1, 3, 0, 0, [&] { EXPECT_EQ(c.enable[3].load(), 0); }},
        {"2 sets a value", 2, 0x12345678, 5, 0, [&] { EXPECT_EQ(c.value[5].load(), 0x12345678u); }},
        {"3 sets the global value", 3, 0x1ABCD, 0, 0, [&] { EXPECT_EQ(c.global_value.load(), 0xABCD); }},
        {"4 counts a node in a bridge domain", 4, 10, 0, 0, [&] { EXPECT_EQ(bd_count(10), 1); }},
        {"4 at the last bridge domain", 4, 4101, 0, 0, [&] { EXPECT_EQ(bd_count(4101), 1); }},
        {"5 takes it back", 5, 10, 0, 0, [&] { EXPECT_EQ(bd_count(10), 0); }},
        {"9 clears the counters", 9, 0, 0, 0, [&] { EXPECT_EQ(kr_vns_sdp_stats[3].load(), 0u); }},
        {"12 clears a node's flow counters", 12, 7, 0, 0,
         [&] { EXPECT_EQ(vns_flowstats_table.flowstatsblk[7]->counter[VNS_FS_LOOKUP_HIT], 0u); }},
        {"13 clears a node's packet counters", 13, 7, 0, 0, [&] { EXPECT_EQ(vsn(7).counters[5], 0u); }},
        {"14 clears the flow table", 14, 0, 0, 0,
         [&] { EXPECT_EQ(vns_flowtable[vns_id_index(fid)]->in_use, 0); }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(set(k.operation, k.first, k.second), k.rc);
        k.check();
    }
    // Refused, nothing changed: the operations without effect, past the
    // table, and indexes and bridge domains past their arrays.
    struct Refused {
        uint32_t operation, first, second;
    };
    const Refused refused[] = {{6, 1, 0}, {7, 1, 0},    {8, 1, 0},    {10, 1, 0},    {11, 1, 0}, {15, 1, 0},
                               {0, 7, 0}, {1, 0xFFFFFFFF, 0}, {2, 1, 7}, {4, 4102, 0}, {5, 4102, 0}};
    set(4, 4101);
    const std::string before = state();
    for (const Refused &r : refused) {
        SCOPED_TRACE("operation " + std::to_string(r.operation) + " with " + std::to_string(r.first) + ", " +
                     std::to_string(r.second));
        EXPECT_EQ(set(r.operation, r.first, r.second), 2u);
        EXPECT_EQ(state(), before);
    }
    EXPECT_EQ(kr_vns_sdp_set(0, nullptr), 2u) << "no record";
}

TEST_F(SdpSettings, CountersAndSettingsRead)
{
    Bytes stats(264, 0xEE);
    ASSERT_EQ(kr_vns_sdp_get_stats(0, stats.data()), 0u);
    EXPECT_EQ(stats, Bytes(264, 0)) << "a fresh module's counters";
    EXPECT_EQ(kr_vns_sdp_get_stats(0, nullptr), 2u);

    set(0, 3);
    set(2, 0xCAFE1234, 3);
    set(3, 0x0777);
    Bytes reply = get_info(3);
    EXPECT_EQ(reply, (Bytes{0x01, 0xEE, 0xEE, 0xEE, 0x34, 0x12, 0x77, 0x07})) << "bytes 1 to 3 untouched";
    reply = get_info(1);
    EXPECT_EQ(reply, (Bytes{0x00, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0x77, 0x07}));
    uint32_t rc = 0;
    reply = get_info(7, &rc);
    EXPECT_EQ(rc, 2u);
    EXPECT_EQ(reply, Bytes(8, 0xEE));
    EXPECT_EQ(kr_vns_sdp_get_info(0, nullptr), 2u);
}

}  // namespace
