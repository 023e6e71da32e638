// Flow notes appended on four threads to the nodes of two paths while the
// node timer flushes them on the driven clock and operation 697 configures
// the nodes again: every note leaves exactly once, in its node's frames and
// in the order its thread made it; no lock is taken against its rank, with
// the control-packet pool's lock ranked above the node locks for the case;
// no race (ThreadSanitizer).
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "krmempool.h"
#include "krsdp_internal.h"
#include "krsdpfm.h"
#include "krsdptun.h"
#include "lanyx_ctrl_util.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;
using lanyx_ctrl::Sent;

constexpr uint16_t kA = 1, kB = 2, kC = 3;
constexpr uint16_t kForward = 10, kReverse = 11;
constexpr uint32_t kWriters = 4, kNotesEach = 4000;
const Mac kMacs[4] = {{}, mac_of(0xD1), mac_of(0xD2), mac_of(0xD3)};

// A note's identity: its writer in the source address, its number in nxt.
vns_tcp_note_t tcp_note(uint32_t writer, uint32_t number)
{
    vns_tcp_note_t t{};
    t.protocol = 6;
    t.context = 100;
    t.src_ip = ip4(10, 1, 0, 0) + writer;
    t.dst_ip = ip4(10, 2, 0, 1);
    t.src_port = 1000;
    t.dst_port = 80;
    t.flags = 0x10;
    t.nxt = number;
    t.src_path = kForward;
    t.dst_path = kReverse;
    return t;
}

class CtrlThreads : public Sdp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        ASSERT_NO_FATAL_FAILURE(capture_.start());
        arp_knows(10, ip4(10, 9, 0, 99), mac_of(0x99));   // bridge domain 10 in use
        for (uint16_t n : {kA, kB, kC}) {
            ASSERT_EQ(cfg(node(n, 0)), 0u);
            ASSERT_EQ(vsn_mac(n, kMacs[n]), 0u);
        }
        ASSERT_EQ(define({.index = kForward, .svcs = {{kA}, {kB}}}), 0u);
        ASSERT_EQ(define({.index = kReverse, .svcs = {{kC}}}), 0u);
        rank_pool_lock();
    }
    void TearDown() override
    {
        capture_.stop();
        Sdp::TearDown();
    }
    // A version-1 node in bridge domain 10 reached by its configured MAC.
    static vsn_cfg node(uint16_t n, uint8_t tcp) { return {.index = n, .ip = ip4(10, 9, 0, n), .type = 1, .tcp = tcp, .bd = 10}; }
    // The pool's lock joins the node locks' domain one rank above them, so
    // that taking a node lock while holding it is a rank violation.
    static void rank_pool_lock()
    {
        kr_spinlock_t &l = lanyx_ctrlpkt_mempool->lock;
        vmk_SpinlockDestroy(l.lock);
        l.lock = nullptr;
        vmk_SpinlockCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        props.heapID = VMK_INVALID_HEAP_ID;
        vmk_NameInitialize(&props.name, "vns-ctrlpkt pool");
        props.type = VMK_SPINLOCK;
        props.domain = kr_dp_lock_class;
        props.rank = KR_VNS_LOCK_RANK + 1;
        ASSERT_EQ(vmk_SpinlockCreate(&props, &l.lock), VMK_OK);
    }

    lanyx_ctrl::Capture capture_;
};

TEST_F(CtrlThreads, NotesFromSeveralProcessorsLeaveOnceAndInOrder)
{
    // The pool's lock in the node locks' domain above their rank: the order
    // node lock, then pool lock is checked wherever it is taken.
    vmksim_LockInfo pool{}, node_lock{};
    ASSERT_TRUE(vmksim_LockDescribe(lanyx_ctrlpkt_mempool->lock.lock, &pool));
    ASSERT_TRUE(vmksim_LockDescribe(vns_vsntable_lock[kA & 7], &node_lock));
    ASSERT_EQ(pool.domain, node_lock.domain);
    ASSERT_GT(pool.rank, node_lock.rank);
    const uint64_t violations = vmksim_LockViolations();

    std::atomic<uint32_t> writing{kWriters};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < kWriters; w++) {
        threads.emplace_back([&, w] {
            for (uint32_t i = 0; i < kNotesEach; i++) {
                // Every third packet carries both notes: note 1, then note 0.
                vns_tcp_note_t notes[2] = {{}, tcp_note(w, 2 * i)};
                if (i % 3 == 0) notes[0] = tcp_note(w, 2 * i + 1);
                vns_notify_app(notes);
                if ((i & 63) == 0) std::this_thread::yield();
            }
            writing.fetch_sub(1);
        });
    }
    threads.emplace_back([&] {
        for (uint32_t round = 0; !stop.load(std::memory_order_relaxed); round++)
            (void)cfg(node((uint16_t)(kA + round % 3), (uint8_t)(round & 1)));
    });
    // The node timer flushes while the notes are made, and once more after.
    while (writing.load() != 0) ASSERT_TRUE(vmksim_ClockAdvance(kNodePeriodTicks * kTickUs / 4));
    stop.store(true);
    for (std::thread &t : threads) t.join();
    for (int k = 0; k < 2; k++) ticks(kNodePeriodTicks);

    // What each node received, per writer, in order.
    uint32_t per_node = 0;
    for (uint32_t i = 0; i < kNotesEach; i++) per_node += i % 3 == 0 ? 2 : 1;
    per_node *= kWriters;
    std::map<uint16_t, std::map<uint32_t, std::vector<uint32_t>>> got;
    uint32_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (total < 3 * per_node && std::chrono::steady_clock::now() < deadline) {
        for (const Sent &f : capture_.take(1)) {
            ASSERT_EQ(f.type(), KR_LANYX_FLOW_NOTES);
            ASSERT_EQ(f.version(), 1);
            uint16_t n = 0;
            for (uint16_t k : {kA, kB, kC})
                if (f.dmac() == kMacs[k]) n = k;
            ASSERT_NE(n, 0) << "a frame to no node";
            const uint32_t end = 14u + kr_get_be16(&f.wire[12]);
            ASSERT_LE(end, f.wire.size());
            for (uint32_t at = f.at + 28; at + 32 <= end; at += 32) {
                const uint32_t writer = kr_get_be32(&f.wire[at + 4]) - ip4(10, 1, 0, 0);
                got[n][writer].push_back(kr_get_be32(&f.wire[at + 24]));
                total++;
            }
        }
    }
    for (uint16_t n : {kA, kB, kC}) {
        SCOPED_TRACE("node " + std::to_string(n));
        for (uint32_t w = 0; w < kWriters; w++) {
            SCOPED_TRACE("writer " + std::to_string(w));
            std::vector<uint32_t> want;
            for (uint32_t i = 0; i < kNotesEach; i++) {
                want.push_back(2 * i);
                if (i % 3 == 0) want.push_back(2 * i + 1);
            }
            EXPECT_EQ(got[n][w], want) << "each note once, in the order made";
        }
        EXPECT_EQ(got[n].size(), kWriters);
    }
    EXPECT_EQ(total, 3 * per_node);
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
    for (uint16_t n : {kA, kB, kC}) ASSERT_EQ(cfg({.index = n, .valid = 0}), 0u);
    EXPECT_EQ(lanyx_ctrlpkt_mempool->avail_objects, lanyx_ctrlpkt_mempool->total_objects);
}

}  // namespace
