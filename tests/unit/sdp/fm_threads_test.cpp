// The flow table under load from several threads: connections made, found
// and deleted in shared buckets and connection lock stripes while the flow
// wheel fires on the driven clock and ages flows out. No lock is taken
// against its rank, no race (ThreadSanitizer), every flow found matches its
// key, and once the load stops and everything has aged, every flow,
// connection and chain bucket identifier is back on its list.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fm_flow_pairs.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;
using fm_pairs::Frame;
using fm_pairs::Made;

constexpr uint64_t kFlowTickUs = 125000;   // "vns-flow-timer"
constexpr uint32_t kTcpOpenTicks = 960;
constexpr int kWorkers = 4;
constexpr uint32_t kConnsPerWorker = 1536;
constexpr uint16_t kNode = 1;

class FmThreads : public Sdp {};

// Armed entries over the wheel's spokes.
uint32_t armed_timers()
{
    uint32_t n = 0;
    for (uint32_t s = 0; s < vns_flowtimer->num_spokes; s++) {
        vmk_SpinlockLock(vns_flowtimer->spokes[s].lock);
        n += (uint32_t)aid_heap_occupancy(&vns_flowtimer->spokes[s].heap);
        vmk_SpinlockUnlock(vns_flowtimer->spokes[s].lock);
    }
    return n;
}

uint64_t node_counter(uint32_t c)
{
    vmk_SpinlockLock(vns_vsntable_lock[kNode & 7]);
    const uint64_t v = vns_flowstats_table.flowstatsblk[kNode]->counter[c];
    vmk_SpinlockUnlock(vns_vsntable_lock[kNode & 7]);
    return v;
}

TEST_F(FmThreads, MakeFindDeleteWhileTheWheelAges)
{
    ASSERT_NE(vns_flowtable, nullptr) << "the flow manager's start made no tables";
    ASSERT_NE(vns_flowtimer, nullptr);
    ASSERT_NE(vns_flowstats_table.flowstatsblk[kNode], nullptr);
    const uint32_t fids_free = fm_pairs::free_ids(vns_fid_fl);
    const uint32_t cids_free = fm_pairs::free_ids(vns_cid_fl);
    const uint32_t chains_free = fm_pairs::free_ids(vns_flowhashchaintable_fl);
    EXPECT_EQ(fids_free, VNS_FLOW_TABLE_SIZE - 2);   // id 1 is taken at start
    EXPECT_EQ(cids_free, VNS_CONN_TABLE_SIZE - 1);
    EXPECT_EQ(chains_free, VNS_CHAIN_TABLE_SIZE - 1);
    const uint64_t violations = vmksim_LockViolations();

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> made{0}, found{0}, deleted{0}, mismatched{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; w++) {
        threads.emplace_back([&, w] {
            Frame f;
            vns_flow_pktctx_t ctx;
            uint32_t r = 0x9E3779B9u * (uint32_t)(w + 1);
            while (!stop.load(std::memory_order_relaxed)) {
                r = r * 1103515245u + 12345u;
                const uint32_t op = (r >> 8) % 10;
                // A thread makes only its own connections (two makers of one
                // key would each find it missing); any thread finds and
                // deletes anyone's.
                const uint32_t owner = op < 5 ? (uint32_t)w : (r >> 4) % kWorkers;
                const uint32_t n = (r >> 12) % kConnsPerWorker;
                f.set(fm_pairs::tuple_of(10 + owner, n, n % 3 == 0 ? 6 : 17), kNode);
                fm_pairs::start_ctx(ctx, kNode);
                if (op < 5) {
                    made += fm_pairs::create_pair(f, ctx) == Made::pair;
                    continue;
                }
                vns_flow_key_t key;
                vns_build_flow_key(&f.ctx, &key);
                if (op < 8) {
                    const int direction = (int)(r >> 20) & 1;
                    uint32_t bucket = 0;
                    vns_flowentry_t *flow = vns_flow_lookup(&key, &ctx, &bucket, direction);
                    if (flow == nullptr) continue;
                    found++;
                    if (vns_flow_match_key(&key, flow, direction) != 0 || flow->in_use == 0 ||
                        flow->slot != (direction == 1 ? 1 : 0))
                        mismatched++;
                    flow->activity++;   // a packet seen: its expiry re-arms it
                    vns_flow_hashtable_unlock(bucket);
                    continue;
                }
                deleted += (uint64_t)fm_pairs::delete_pair(key, ctx);
            }
        });
    }
    // The wheel: ticks on the driven clock while the workers run, long
    // enough for UDP connections (64 ticks idle) to age many times over and
    // for TCP ones (960 ticks) to age too.
    const auto t_end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    uint32_t ticks = 0;
    bool clock_ok = true;
    while (clock_ok && ticks < 2 * kTcpOpenTicks && std::chrono::steady_clock::now() < t_end) {
        clock_ok = vmksim_ClockAdvance(kFlowTickUs);
        ticks++;
    }
    const uint64_t aged_under_load = node_counter(VNS_FS_TCP_TIMEOUT) + node_counter(VNS_FS_UDP_TIMEOUT);
    stop.store(true);
    for (std::thread &t : threads) t.join();
    ASSERT_TRUE(clock_ok) << "a firing did not settle";

    EXPECT_GT(made.load(), 1000u);
    EXPECT_GT(found.load(), 100u);
    EXPECT_GT(deleted.load(), 100u);
    EXPECT_EQ(mismatched.load(), 0u);
    EXPECT_GT(aged_under_load, 0u) << ticks << " ticks";

    // Everything left ages: an idle TCP flow whose last expiry found packets
    // is re-armed once more before it goes.
    ASSERT_TRUE(vmksim_ClockAdvance((2 * kTcpOpenTicks + 4 * VNS_FLOW_TIMER_SPOKES) * kFlowTickUs));
    EXPECT_EQ(armed_timers(), 0u);
    uint32_t flows_in_use = 0, conns_in_use = 0;
    for (uint32_t i = 1; i < VNS_FLOW_TABLE_SIZE; i++) flows_in_use += vns_flowtable[i] && vns_flowtable[i]->in_use;
    for (uint32_t i = 1; i < VNS_CONN_TABLE_SIZE; i++) conns_in_use += vns_conntable[i] && vns_conntable[i]->in_use;
    EXPECT_EQ(flows_in_use, 0u);
    EXPECT_EQ(conns_in_use, 0u);
    EXPECT_EQ(fm_pairs::free_ids(vns_fid_fl), fids_free);
    EXPECT_EQ(fm_pairs::free_ids(vns_cid_fl), cids_free);
    EXPECT_EQ(fm_pairs::free_ids(vns_flowhashchaintable_fl), chains_free);
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
}

}  // namespace
