// The flow manager's start and teardown: what the start makes and with
// which sizes, names and ranks, the identifiers it leaves ready, each failing
// step handing its stage code to the teardown and leaving nothing behind,
// and the teardown's codes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "krheap.h"
#include "krmempool.h"
#include "krsdpfm.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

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

// The stage code of the start's failure message, or -1 when none was logged.
int logged_stage()
{
    for (const std::string &l : dp_test::log_lines()) {
        const size_t at = l.find(" failed 0x");
        if (at != std::string::npos && l.find("VNS-SDP: ") != std::string::npos)
            return (int)std::stoul(l.substr(at + 10), nullptr, 16);
        if (l.find("VNS-SDP: Timer creation failed") != std::string::npos) return 15;
    }
    return -1;
}

// The name a lock of a creating step gets: "rix_" and the step, cut to a
// 30-byte buffer.
std::string lock_name(const std::string &step) { return ("rix_" + step).substr(0, 29); }

// The service data path started and its flow manager taken down again: the
// cases start it themselves (the state machines' lookups come from the
// service data path's heap).
class FmStart : public Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        vns_flow_graceful_exit(VNS_FM_EXIT_ALL);
        heaps_ = heap_names();
        pools_ = pool_names();
        locks_ = vmksim_LocksLive();
    }
    void TearDown() override
    {
        vns_flow_fail_hook = nullptr;
        vmksim_FailClear();
        if (fm_started_) vns_flow_graceful_exit(VNS_FM_EXIT_ALL);
        fm_started_ = false;
        Sdp::TearDown();
    }
    int fm_start(const vns_flow_cbinfo_t *cb = nullptr)
    {
        dp_test::log_clear();
        const int rc = vns_flow_init(cb);
        fm_started_ = rc >= 0;
        return rc;
    }
    void fm_stop()
    {
        vns_flow_graceful_exit(VNS_FM_EXIT_ALL);
        fm_started_ = false;
    }
    // No heap, pool or lock of the flow manager, and every global null again.
    void expect_nothing_left()
    {
        EXPECT_EQ(heap_names(), heaps_);
        EXPECT_EQ(pool_names(), pools_);
        EXPECT_EQ(vmksim_LocksLive(), locks_);
        const void *globals[] = {
            vns_flowhashtable_heap, vns_flowtable_heap, vns_conntable_heap, vns_flowtimer_heap,
            vns_flowhashtable_lock_heap, vns_flowconntable_lock_heap, vns_flowhashtable, vns_flowhashchaintable,
            vns_flowhashchaintable_fl, vns_flowhashbucket_mempool, vns_flowtable, vns_flowentry_mempool,
            vns_flow_incid, vns_fid_fl, vns_conntable, vns_connentry_mempool, vns_cid_fl, vns_conn_incid,
            vns_fraglist_mempool, vns_flowstatsblk_mempool, vns_flowhashtable_spinlock, vns_flowconntable_spinlock,
            vns_flowhashchaintable_fl_spinlock, vns_fid_fl_spinlock, vns_cid_fl_spinlock, vns_flowtimer,
        };
        for (size_t i = 0; i < std::size(globals); i++) EXPECT_EQ(globals[i], nullptr) << "global " << i;
        for (vns_flowstatsblk_t *b : vns_flowstats_table.flowstatsblk) ASSERT_EQ(b, nullptr);
    }

    Texts heaps_, pools_;
    uint64_t locks_ = 0;
    bool fm_started_ = false;
};

TEST_F(FmStart, WhatTheStartMakes)
{
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(fm_start(), 0);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    printf("vns_flow_init took %lld us\n", (long long)us.count());

    struct HeapCase {
        const char *name;
        kr_heap_t *global;
        uint32_t initial, max;
    };
    const HeapCase heaps[] = {
        {"vns-ht", vns_flowhashtable_heap, 2297976, 2297976},
        {"vns-ft", vns_flowtable_heap, 1708152, 1708152},
        {"vns-ct", vns_conntable_heap, 856184, 856184},
        {"vns-tmr", vns_flowtimer_heap, 4880, 1082128},
        {"vns-htlocks", vns_flowhashtable_lock_heap, 20480, 20480},
        {"vns-ctlocks", vns_flowconntable_lock_heap, 8192, 8192},
    };
    for (const HeapCase &h : heaps) {
        SCOPED_TRACE(h.name);
        kr_heap_t *found = kr_heap_find(h.name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, h.global);
        EXPECT_EQ(found->min_bytes, h.initial);
        EXPECT_EQ(found->max_bytes, h.max);
    }
    struct PoolCase {
        const char *name;
        kr_mempool_t *global;
        uint32_t size, max, prealloc;
    };
    const PoolCase pools[] = {
        {"vns-hashbucket", vns_flowhashbucket_mempool, 32, 278528, 278528},
        {"vns-flowentry", vns_flowentry_mempool, (uint32_t)sizeof(vns_flowentry_t), 131072, 131072},
        {"vns-connentry", vns_connentry_mempool, (uint32_t)sizeof(vns_connentry_t), 65536, 65536},
        {"vns-frag", vns_fraglist_mempool, 80, 262144, 131072},
        {"vns-fmstats", vns_flowstatsblk_mempool, 488, 256, 256},
    };
    for (const PoolCase &p : pools) {
        SCOPED_TRACE(p.name);
        kr_mempool_t *found = kr_mempool_find(p.name);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, p.global);
        EXPECT_GE(found->object_size, p.size);
        EXPECT_EQ(found->max, p.max);
        EXPECT_GE(found->total_objects, p.prealloc);
    }

    // Every slot holds its own zeroed record.
    struct TableCase {
        const char *name;
        void *const *slots;
        uint32_t count, size;
    };
    const TableCase tables[] = {
        {"hash", reinterpret_cast<void *const *>(vns_flowhashtable), 262144, 32},
        {"chain", reinterpret_cast<void *const *>(vns_flowhashchaintable), 16384, 32},
        {"flows", reinterpret_cast<void *const *>(vns_flowtable), 131072, (uint32_t)sizeof(vns_flowentry_t)},
        {"connections", reinterpret_cast<void *const *>(vns_conntable), 65536, (uint32_t)sizeof(vns_connentry_t)},
        {"statistics", reinterpret_cast<void *const *>(vns_flowstats_table.flowstatsblk), 256, 488},
    };
    for (const TableCase &t : tables) {
        SCOPED_TRACE(t.name);
        std::vector<const void *> seen(t.slots, t.slots + t.count);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a record in two slots";
        ASSERT_NE(seen.front(), nullptr);
        for (uint32_t i = 0; i < t.count; i += 997) {
            const auto *b = static_cast<const uint8_t *>(t.slots[i]);
            EXPECT_TRUE(std::all_of(b, b + t.size, [](uint8_t x) { return x == 0; })) << "slot " << i;
        }
    }
    EXPECT_EQ(vns_flowhashbucket_mempool->avail_objects, vns_flowhashbucket_mempool->total_objects - 278528);

    // The free lists, in queue order: chain ids from 1, flow ids from 2.
    EXPECT_EQ(vns_flowhashchaintable_fl->size, 16384);
    EXPECT_EQ(vns_flowhashchaintable_fl->head, 1);
    EXPECT_EQ(vns_fid_fl->size, 131072);
    EXPECT_EQ(vns_fid_fl->head, 2) << "id 1 was taken at the start";
    EXPECT_EQ(vns_cid_fl->size, 65536);
    EXPECT_EQ(vns_cid_fl->head, 1);

    struct LockCase {
        const char *step;
        uint64_t live;
        vmk_Lock sample;
        uint32_t rank;
    };
    const LockCase locks[] = {
        {"vns_flowhashtable_lock_create", 2048, vns_flowhashtable_spinlock[2047], 5},
        {"vns_conntable_lock_create", 512, vns_flowconntable_spinlock[511], 6},
        {"vns_flowhashchaintable_fl_lock_create", 1, vns_flowhashchaintable_fl_spinlock, 7},
        {"vns_fid_fl_lock_create", 1, vns_fid_fl_spinlock, 7},
        {"vns_cid_fl_lock_create", 1, vns_cid_fl_spinlock, 7},
    };
    for (const LockCase &l : locks) {
        SCOPED_TRACE(l.step);
        EXPECT_EQ(vmksim_LocksLive(lock_name(l.step)), l.live);
        vmksim_LockInfo info;
        ASSERT_TRUE(vmksim_LockDescribe(l.sample, &info));
        EXPECT_EQ(info.name, lock_name(l.step));
        EXPECT_EQ(info.type, (uint32_t)VMK_SPINLOCK);
        EXPECT_EQ(info.rank, l.rank);
        EXPECT_EQ(info.domain, kr_dp_lock_class);
    }
    // "vns-flow-timer": 8 spokes of 16,385 slots, one of each kept free:
    // room for all 131,071 flow ids.
    ASSERT_NE(vns_flowtimer, nullptr);
    EXPECT_EQ(vns_flowtimer->owner, 0u);
    EXPECT_EQ(vns_flowtimer->num_spokes, 8u);
    EXPECT_EQ(vns_flowtimer->max, 16385u);
    EXPECT_EQ(vns_flowtimer->handler, vns_timeout_handler);

    // The first flow gets id 2, the first connection id 1, both incarnation 1.
    vns_flow_pktctx_t ctx{};
    EXPECT_EQ(vns_alloc_flowid(&ctx), vns_id_value(2, 1));
    EXPECT_EQ(vns_alloc_connid(&ctx, ctx.stats), vns_id_value(1, 1));
    EXPECT_EQ(ctx.stats[VNS_FS_FID_ALLOC], 1);
    EXPECT_EQ(ctx.stats[VNS_FS_CID_ALLOC], 1);
}

TEST_F(FmStart, TheCallbacksAreCopiedOrNull)
{
    static int context;
    auto release = [](void *, const vns_conn_release_t *) {};
    const vns_flow_cbinfo_t given{&context, &context + 1, release};
    vns_flow_cbinfo = given;
    ASSERT_EQ(fm_start(nullptr), 0);
    EXPECT_EQ(vns_flow_cbinfo.context, nullptr);
    EXPECT_EQ(vns_flow_cbinfo.second, nullptr);
    EXPECT_EQ(vns_flow_cbinfo.conn_release, nullptr);
    fm_stop();
    ASSERT_EQ(fm_start(&given), 0);
    EXPECT_EQ(vns_flow_cbinfo.context, given.context);
    EXPECT_EQ(vns_flow_cbinfo.second, given.second);
    EXPECT_EQ(vns_flow_cbinfo.conn_release, given.conn_release);
}

// The whole teardown after a complete start leaves nothing; a code that
// names no point of it does nothing.
TEST_F(FmStart, TheTeardownCodes)
{
    ASSERT_EQ(fm_start(), 0);
    const Texts heaps = heap_names(), pools = pool_names();
    for (uint32_t code : {0u, 1u, 2u, 25u, 133u, 135u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        vns_flow_graceful_exit(code);
        EXPECT_EQ(heap_names(), heaps);
        EXPECT_EQ(pool_names(), pools);
        EXPECT_NE(vns_flowtable, nullptr);
        EXPECT_NE(vns_flowtimer, nullptr);
    }
    fm_stop();
    expect_nothing_left();
    vns_flow_graceful_exit(VNS_FM_EXIT_ALL);   // a second time finds nothing to release
    expect_nothing_left();
}

// The host refusing each heap in turn: its stage code, and nothing left.
TEST_F(FmStart, EachRefusedHeapUnwinds)
{
    const int stages[] = {2, 3, 4, 5, 22, 23};
    for (uint32_t k = 0; k <= std::size(stages); k++) {
        SCOPED_TRACE("heap " + std::to_string(k));
        vmksim_FailAfter("vmk_HeapCreate", k, VMK_NO_MEMORY);
        const int rc = fm_start();
        vmksim_FailClear();
        if (k == std::size(stages)) {
            EXPECT_EQ(rc, 0) << "past the last heap";
            fm_stop();
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(logged_stage(), stages[k]);
        }
        expect_nothing_left();
    }
}

// The host refusing every block from the k-th on: whichever step that
// lands in fails with its own stage code and leaves nothing. The steps are
// found by halving the range of k between two that give different codes.
TEST_F(FmStart, EachRefusedTableAndPoolUnwinds)
{
    std::map<uint32_t, int> stage_at;   // k -> stage code, 0 for a start that succeeded
    auto probe = [&](uint32_t k) {
        SCOPED_TRACE("blocks refused from " + std::to_string(k));
        vmksim_FailAfter("vmk_HeapAlloc", k, VMK_NO_MEMORY, 0xFFFFFFFFu);
        const int rc = fm_start();
        vmksim_FailClear();
        // The state machines failing to start have no message of their own:
        // everything made goes again (24).
        const int logged = logged_stage();
        const int stage = rc == 0 ? 0 : logged == -1 ? 24 : logged;
        if (rc == 0) fm_stop();
        EXPECT_TRUE(rc == 0 || rc == -1);
        expect_nothing_left();
        stage_at[k] = stage;
        return stage;
    };
    std::function<void(uint32_t, int, uint32_t, int)> split = [&](uint32_t lo, int s_lo, uint32_t hi, int s_hi) {
        if (s_lo == s_hi || hi - lo < 2) return;
        const uint32_t mid = lo + (hi - lo) / 2;
        const int s = probe(mid);
        split(lo, s_lo, mid, s);
        split(mid, s, hi, s_hi);
    };
    const uint32_t past = 1u << 16;
    ASSERT_EQ(probe(past), 0) << "the start asks for fewer blocks";
    split(0, probe(0), past, 0);
    std::vector<int> order;
    for (const auto &[k, stage] : stage_at)
        if (order.empty() || order.back() != stage) order.push_back(stage);
    // A missing entry only leaves its slot empty: the flow and connection
    // fills never fail, and a refused page of a pool's preallocation shows
    // only when an object is then missing. The chain buckets come from the
    // buckets' pool preallocated already (19: MissingRecords).
    const std::vector<int> expected = {2,  3,  4,  5,  6,   18, 7,  8,  9,  20, 10, 11,
                                       12, 21, 13, 134, 16, 17, 22, 23, 14, 15, 24, 0};
    EXPECT_EQ(order, expected);
}

// The host refusing one lock of each kind: the flow manager's own locks
// follow the locks of its four heaps, five pools and the lock heap.
TEST_F(FmStart, EachRefusedLockUnwinds)
{
    struct Case {
        const char *name;
        uint32_t skip;
        int stage;
    };
    const uint32_t hash = 10, conn = hash + 2048 + 1, lists = conn + 512, wheel = lists + 3;
    const Case cases[] = {
        {"the first hash lock", hash, 23},       {"the last hash lock", hash + 2047, 23},
        {"the first connection lock", conn, 14}, {"the last connection lock", conn + 511, 14},
        {"the chain list's lock", lists, 15},    {"the connection list's lock", lists + 2, 15},
        {"a spoke of the wheel", wheel, 15},     {"past the last", wheel + 8, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vmksim_FailAfter("vmk_SpinlockCreate", c.skip, VMK_NO_MEMORY);
        const int rc = fm_start();
        vmksim_FailClear();
        EXPECT_EQ(rc, c.stage == 0 ? 0 : -1);
        if (rc == 0) {
            fm_stop();
        } else {
            EXPECT_EQ(logged_stage(), c.stage);
        }
        expect_nothing_left();
    }
}

// Buckets, entries and statistics blocks that cannot be had, one at a time.
TEST_F(FmStart, MissingRecords)
{
    struct Case {
        const char *name;
        uint32_t stage, slot;
        int rc;   // 0: the start goes on
        int logged;
        const char *message;
    };
    const Case cases[] = {
        {"the 10th hash bucket", 18, 9, -1, 18, "Flow-hash-bucket mem alloc error 9"},
        {"the first hash bucket", 18, 0, -1, 18, "Flow-hash-bucket mem alloc error 0"},
        {"the last chain bucket", 19, 16383, -1, 19, "Flow-hash-bucket mem alloc error 16383"},
        {"a statistics block", 17, 200, -1, 17, "vns_flowstats_table.flowstatsblk[ii] != NULL"},
        {"a flow entry", 20, 77, 0, -1, "Flow-entry mem alloc error 77"},
        {"a connection entry", 21, 65535, 0, -1, "Conn-entry mem alloc error 65535"},
    };
    static const Case *now;
    vns_flow_fail_hook = [](uint32_t stage, uint32_t slot) { return stage == now->stage && slot == now->slot ? 1 : 0; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        now = &c;
        const size_t host_mark = vmksim_LogText("dravik").size();
        const int rc = fm_start();
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(logged_stage(), c.logged);
        // The assertion goes to the host's log, the rest to the data path's.
        const bool said = dp_test::log_count(c.message) == 1 ||
                          vmksim_LogText("dravik").find(c.message, host_mark) != std::string::npos;
        EXPECT_TRUE(said) << c.message;
        if (rc == 0) {
            // Exactly that slot stays empty.
            const uint32_t count = c.stage == 20 ? VNS_FLOW_TABLE_SIZE : VNS_CONN_TABLE_SIZE;
            uint32_t empty = 0;
            for (uint32_t i = 0; i < count; i++) {
                const void *slot = c.stage == 20 ? (const void *)vns_flowtable[i] : (const void *)vns_conntable[i];
                if (slot == nullptr) {
                    empty++;
                    EXPECT_EQ(i, c.slot);
                }
            }
            EXPECT_EQ(empty, 1u);
            fm_stop();
        }
        expect_nothing_left();
    }
}

// The state machines not starting (their lookups do not fit in the service
// data path's heap): everything made goes again.
TEST_F(FmStart, TheStateMachinesFailing)
{
    std::vector<void *> filler;
    for (void *b; (b = kr_heap_alloc(kr_vns_sdp_heap, 256)) != nullptr;) filler.push_back(b);
    EXPECT_EQ(fm_start(), -1);
    expect_nothing_left();
    for (void *b : filler) kr_heap_free(kr_vns_sdp_heap, b);
    EXPECT_EQ(fm_start(), 0);
}

}  // namespace
