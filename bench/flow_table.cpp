// The service data path's flow table on its own, over the real tables the
// flow manager's start builds and its real wheel "vns-flow-timer", fired by
// the stand-in's driven clock (125 ms a tick). Connections are TCP; each one
// is made as its first packet makes it: the reverse flow with a new
// connection, then the forward flow (tests/unit/sdp/fm_flow_pairs.h).
//
// At 1,000, 10,000 and 100,000 live flows (500 to 50,000 connections):
// - ns per pair inserted (both lookups missing, both flows and the
//   connection made), per lookup hit and miss in the forward (1) and reverse
//   (0) direction, per flow deleted, and per flow aged (its 120 s timer
//   expiring idle on the wheel: the expiry handler's time on the wheel's
//   thread, and the firing's wall time less an empty firing's, per flow);
// - targets at 100,000 flows: a hit at most 150 ns and a pair at most 500 ns,
//   each within 2x of its 1,000-flow figure.
// 1,000,000 flows offered: 500,000 connections, 75 a tick, pass through the
// table while aging keeps it at its ceiling of 131,070 flows; the same costs
// measured in the stream (target: within 1.2x of the 100,000-flow figures),
// the refusals at the ceiling (counters 35 and 36) and the bytes allocated
// after the start (target: none).
// The start: ms per service data path start with the flow manager in it, ms
// per vns_flow_init alone, and the bytes per flow (131,071) the flow
// manager's heaps and pools hold and the process's resident growth at the
// first start.
//
// Figures are reported, never enforced: the program fails only when the
// table answers wrongly. FLOW_TABLE_CHECKED_LOCKS=1 keeps the host's lock
// checks on and reports the rank violations seen (which fail the program);
// the smoke run sets it and FLOW_TABLE_STREAM_CONNS=100000, which still
// fills the table to its ceiling before aging starts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "bench_dp_env.h"
#include "fm_flow_pairs.h"
#include "krdatapath.h"
#include "krheap.h"
#include "kr_platform.h"
#include "krmempool.h"
#include "krplatform_vmk.h"
#include "krsdp.h"
#include "krsdpfm.h"
#include "vmksim.h"

namespace {

using fm_pairs::Frame;
using fm_pairs::Made;

constexpr uint64_t kTickUs = 125000;            // "vns-flow-timer"
constexpr uint32_t kTcpOpenTicks = 960;         // a new TCP connection's idle period
constexpr uint32_t kFlowsTableCeiling = 131070; // flow ids 2 to 131071
constexpr uint32_t kBatch = 256;                // pairs per timed batch
constexpr uint16_t kNode = 1;

// Key families: the live set, pairs inserted and removed again, keys never made.
constexpr uint32_t kLive = 1, kFresh = 2, kAbsent = 3, kStream = 4, kStreamAbsent = 5;

bool g_wrong = false;
bool g_checked_locks = false;

void fail(const char *what)
{
    fprintf(stderr, "flow_table_bench: %s failed\n", what);
    exit(1);
}

uint64_t cpu_ns()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

uint64_t wall_ns()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Single operations in the stream are too short for the clock's own call:
// they are timed in processor cycles, turned into ns by the cycles a stretch
// of wall time takes.
uint64_t cycles_now()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return kr_platform_cycle_counter();
#endif
}

double g_ns_per_cycle = 1;
void calibrate_cycles()
{
    const uint64_t w0 = wall_ns(), c0 = cycles_now();
    while (wall_ns() - w0 < 20000000) {
    }
    const uint64_t c = cycles_now() - c0;
    g_ns_per_cycle = c > 0 ? (double)(wall_ns() - w0) / (double)c : 1;
}

// The wheel's expiry handler, timed: the flow manager's handler is wrapped
// once the wheel exists (the firing reads its handler for every entry).
std::atomic<uint64_t> g_handler_cycles{0}, g_handler_calls{0};
void timed_handler(aid_timer_entry_t *entry, void *arg)
{
    const uint64_t c0 = cycles_now();
    vns_timeout_handler(entry, arg);
    g_handler_cycles.fetch_add(cycles_now() - c0, std::memory_order_relaxed);
    g_handler_calls.fetch_add(1, std::memory_order_relaxed);
}
void wrap_handler()
{
    if (vns_flowtimer != nullptr) vns_flowtimer->handler = timed_handler;
}

uint64_t resident_bytes()
{
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long size = 0, resident = 0;
    const int n = fscanf(f, "%lu %lu", &size, &resident);
    fclose(f);
    return n == 2 ? (uint64_t)resident * 4096u : 0;
}

// Chain buckets taken (full head buckets continue in them).
uint32_t chains_taken()
{
    vmk_SpinlockLock(vns_flowhashchaintable_fl_spinlock);
    const uint32_t n = VNS_CHAIN_TABLE_SIZE - 1 - fm_pairs::free_ids(vns_flowhashchaintable_fl);
    vmk_SpinlockUnlock(vns_flowhashchaintable_fl_spinlock);
    return n;
}

bool tables_exist() { return vns_flowtable != nullptr && vns_flowtimer != nullptr && vns_fid_fl != nullptr; }

// ---- Memory --------------------------------------------------------------------------------------

uint64_t heap_bytes(const kr_heap_t *h)
{
    return h != nullptr ? vmksim_HeapBytesInUse(static_cast<vmk_HeapID>(h->platform_heap)) : 0;
}

uint64_t fm_heap_bytes()
{
    return heap_bytes(vns_flowhashtable_heap) + heap_bytes(vns_flowtable_heap) + heap_bytes(vns_conntable_heap) +
           heap_bytes(vns_flowtimer_heap) + heap_bytes(vns_flowhashtable_lock_heap) +
           heap_bytes(vns_flowconntable_lock_heap);
}

uint64_t pool_bytes(const kr_mempool_t *p) { return p != nullptr ? (uint64_t)p->total_pages * p->page_size : 0; }

uint64_t fm_pool_bytes()
{
    return pool_bytes(vns_flowhashbucket_mempool) + pool_bytes(vns_flowentry_mempool) +
           pool_bytes(vns_connentry_mempool) + pool_bytes(vns_fraglist_mempool) + pool_bytes(vns_flowstatsblk_mempool);
}

// Everything the packet path could allocate from: the flow manager's heaps
// and pools, the pools' page heap, the service data path's and the data
// path's heaps.
uint64_t all_bytes_in_use()
{
    return fm_heap_bytes() + fm_pool_bytes() + vmksim_HeapBytesInUse(kr_mempool_heap) + heap_bytes(kr_vns_sdp_heap) +
           heap_bytes(kr_datapath_heap);
}

struct StartFigures {
    double first_start_ms = 0;
    uint64_t heap_bytes = 0;
    uint64_t pool_bytes = 0;
    uint64_t resident_growth = 0;
} g_first;

// ---- The table's content ---------------------------------------------------------------------------

struct Conn {
    vns_flow_key_t key;
};

// Keys of family 'family', numbers [first, first + n), built from their frames.
std::vector<Conn> keys_of(uint32_t family, uint32_t first, uint32_t n)
{
    std::vector<Conn> out(n);
    Frame f;
    for (uint32_t i = 0; i < n; i++) {
        f.set(fm_pairs::tuple_of(family, first + i), kNode);
        vns_build_flow_key(&f.ctx, &out[i].key);
    }
    return out;
}

std::vector<Conn> g_live;      // the connections in the table, in shuffled order
uint32_t g_live_flows = 0;

// The node block's counter 'c' (the expiry handler adds its deltas there).
uint64_t node_counter(uint32_t c)
{
    const vns_flowstatsblk_t *b = vns_flowstats_table.flowstatsblk[kNode];
    if (b == nullptr) return 0;
    vmk_SpinlockLock(vns_vsntable_lock[kNode & 7]);
    const uint64_t v = b->counter[c];
    vmk_SpinlockUnlock(vns_vsntable_lock[kNode & 7]);
    return v;
}
uint64_t node_flows_destroyed() { return node_counter(VNS_FS_DESTROYED_SLOT0) + node_counter(VNS_FS_DESTROYED_SLOT1); }

Made insert(uint32_t family, uint32_t n, vns_flow_pktctx_t &ctx)
{
    Frame f;
    f.set(fm_pairs::tuple_of(family, n), kNode);
    fm_pairs::start_ctx(ctx, kNode);
    return fm_pairs::create_pair(f, ctx);
}

void clear_table()
{
    vns_flow_pktctx_t ctx;
    for (const Conn &c : g_live) {
        fm_pairs::start_ctx(ctx, kNode);
        if (fm_pairs::delete_pair(c.key, ctx) != 2) g_wrong = true;
    }
    g_live.clear();
    g_live_flows = 0;
}

// The table holds exactly 'flows' flows: pairs 0 to flows / 2 - 1 of the
// live family, made at the current tick.
bool fill(uint32_t flows)
{
    if (!tables_exist()) return false;
    if (g_live_flows == flows) return true;
    clear_table();
    vns_flow_pktctx_t ctx;
    for (uint32_t i = 0; i < flows / 2; i++)
        if (insert(kLive, i, ctx) != Made::pair) {
            g_wrong = true;
            return false;
        }
    g_live = keys_of(kLive, 0, flows / 2);
    std::mt19937 rng(flows);
    std::shuffle(g_live.begin(), g_live.end(), rng);
    g_live_flows = flows;
    return true;
}

// ---- Figures and targets ---------------------------------------------------------------------------

enum class Op { insert, hit_fwd, hit_rev, miss_fwd, miss_rev, del, age };
const char *const kOpNames[] = {"pair insert", "hit dir 1", "hit dir 0", "miss dir 1", "miss dir 0", "flow delete",
                                "flow aged"};

std::map<std::pair<Op, uint32_t>, double> g_ns;   // (op, flows) -> ns; flows 0 is the 1,000,000 stream

void report(benchmark::State &state, Op op, uint32_t flows, double ns, const char *unit)
{
    state.counters[unit] = ns;
    g_ns[{op, flows}] = ns;
    auto base = g_ns.find({op, 1000u});
    if (flows != 1000 && base != g_ns.end() && base->second > 0) state.counters["vs_1k"] = ns / base->second;
    state.counters["live_flows"] = g_live_flows;
    state.counters["chains"] = chains_taken();
    if (flows == 100000 && (op == Op::insert || op == Op::hit_fwd || op == Op::hit_rev)) {
        const double target = op == Op::insert ? 500 : 150;
        state.counters["target_ns"] = target;
        state.counters["target_met"] = ns <= target ? 1 : 0;
    }
}

void check_locks(benchmark::State &state)
{
    if (g_checked_locks) state.counters["lock_violations"] = (double)vmksim_LockViolations();
}

// Empty firings of the wheel: ns of wall time per tick with nothing due.
double g_empty_tick_ns = 0;
double empty_tick_ns()
{
    if (g_empty_tick_ns > 0) return g_empty_tick_ns;
    const uint64_t t0 = wall_ns();
    for (int i = 0; i < 64; i++) vmksim_ClockAdvance(kTickUs);
    g_empty_tick_ns = (double)(wall_ns() - t0) / 64;
    return g_empty_tick_ns;
}

// ---- The cases at a size ---------------------------------------------------------------------------

// New connections, a different batch every time (their buckets as cold as a
// new connection's are), taken out again untimed so that the table keeps
// its size.
void BM_Insert(benchmark::State &state)
{
    const uint32_t flows = (uint32_t)state.range(0);
    if (!fill(flows)) return state.SkipWithError("the flow tables do not exist");
    std::vector<std::unique_ptr<Frame>> frames;
    for (uint32_t i = 0; i < kBatch; i++) frames.push_back(std::make_unique<Frame>());
    std::vector<vns_flow_key_t> keys(kBatch);
    uint64_t ns = 0, pairs = 0;
    uint32_t base = 0;
    vns_flow_pktctx_t ctx;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; i++) {
            frames[i]->set(fm_pairs::tuple_of(kFresh, base + i), kNode);
            vns_build_flow_key(&frames[i]->ctx, &keys[i]);
        }
        base = (base + kBatch) & 0xFFFFF;
        uint32_t made = 0;
        const uint64_t t0 = cpu_ns();
        for (uint32_t i = 0; i < kBatch; i++) {
            fm_pairs::start_ctx(ctx, kNode);
            made += fm_pairs::create_pair(*frames[i], ctx) == Made::pair;
        }
        ns += cpu_ns() - t0;
        pairs += kBatch;
        if (made != kBatch) g_wrong = true;
        for (const vns_flow_key_t &k : keys) {
            fm_pairs::start_ctx(ctx, kNode);
            if (fm_pairs::delete_pair(k, ctx) != 2) g_wrong = true;
        }
    }
    report(state, Op::insert, flows, pairs ? (double)ns / (double)pairs : 0, "ns_per_pair");
    check_locks(state);
}

void lookups(benchmark::State &state, Op op)
{
    const uint32_t flows = (uint32_t)state.range(0);
    if (!fill(flows)) return state.SkipWithError("the flow tables do not exist");
    const bool hit = op == Op::hit_fwd || op == Op::hit_rev;
    const int direction = op == Op::hit_fwd || op == Op::miss_fwd ? 1 : 0;
    std::vector<Conn> absent;
    if (!hit) absent = keys_of(kAbsent, 0, std::max<uint32_t>(flows / 2, 1000));
    const std::vector<Conn> &keys = hit ? g_live : absent;
    const size_t n_keys = keys.size();
    size_t i = 0;
    uint64_t wrong = 0, n = 0;
    vns_flow_pktctx_t ctx;
    fm_pairs::start_ctx(ctx, kNode);
    const uint64_t t0 = cpu_ns();
    for (auto _ : state) {
        uint32_t bucket = 0;
        vns_flowentry_t *flow = vns_flow_lookup(&keys[i].key, &ctx, &bucket, direction);
        if (flow != nullptr) {
            wrong += !hit || flow->slot != (direction == 1 ? 1 : 0);
            vns_flow_hashtable_unlock(bucket);
        } else {
            wrong += hit;
        }
        if (++i == n_keys) i = 0;
        if ((++n & 63) == 0) memset(ctx.stats, 0, sizeof ctx.stats);   // the deltas are bytes
    }
    const uint64_t ns = cpu_ns() - t0;
    if (wrong != 0) {
        g_wrong = true;
        state.SkipWithError("a lookup answered wrongly");
    }
    report(state, op, flows, n ? (double)ns / (double)n : 0, "ns_per_lookup");
    check_locks(state);
}

void BM_HitForward(benchmark::State &state) { lookups(state, Op::hit_fwd); }
void BM_HitReverse(benchmark::State &state) { lookups(state, Op::hit_rev); }
void BM_MissForward(benchmark::State &state) { lookups(state, Op::miss_fwd); }
void BM_MissReverse(benchmark::State &state) { lookups(state, Op::miss_rev); }

// Live connections, taken in the shuffled order, deleted (both flows) and
// made again untimed, so that the table keeps its size.
void BM_Delete(benchmark::State &state)
{
    const uint32_t flows = (uint32_t)state.range(0);
    if (!fill(flows)) return state.SkipWithError("the flow tables do not exist");
    std::vector<std::unique_ptr<Frame>> frames;
    for (uint32_t i = 0; i < kBatch; i++) frames.push_back(std::make_unique<Frame>());
    uint64_t ns = 0, deleted = 0;
    size_t next = 0;
    vns_flow_pktctx_t ctx;
    for (auto _ : state) {
        const size_t first = next;
        uint32_t n = 0;
        const uint64_t t0 = cpu_ns();
        for (uint32_t i = 0; i < kBatch; i++) {
            fm_pairs::start_ctx(ctx, kNode);
            n += (uint32_t)fm_pairs::delete_pair(g_live[(first + i) % g_live.size()].key, ctx);
        }
        ns += cpu_ns() - t0;
        deleted += n;
        if (n != 2 * kBatch) g_wrong = true;
        for (uint32_t i = 0; i < kBatch; i++) {
            const vns_flow_key_t &k = g_live[(first + i) % g_live.size()].key;
            frames[i]->set({k.src_ip, k.dst_ip, k.src_port, k.dst_port, k.protocol}, kNode);
            fm_pairs::start_ctx(ctx, kNode);
            if (fm_pairs::create_pair(*frames[i], ctx) != Made::pair) g_wrong = true;
        }
        next = (first + kBatch) % g_live.size();
    }
    report(state, Op::del, flows, deleted ? (double)ns / (double)deleted : 0, "ns_per_flow");
    check_locks(state);
}

// The live set made at one tick, then the wheel driven to its expiry: the
// firings that age it are timed (wall time, the handler runs on the timer
// queue's thread), less as many empty firings.
void BM_Age(benchmark::State &state)
{
    const uint32_t flows = (uint32_t)state.range(0);
    if (!tables_exist()) return state.SkipWithError("the flow tables do not exist");
    const double empty = empty_tick_ns();
    double ns = 0;
    uint64_t aged = 0, ticks = 0;
    const uint64_t cycles0 = g_handler_cycles.load(), calls0 = g_handler_calls.load();
    for (auto _ : state) {
        g_live_flows = 0;   // made again at this tick
        if (!fill(flows)) return state.SkipWithError("the table could not be filled");
        const uint64_t destroyed0 = node_flows_destroyed();
        vmksim_ClockAdvance((kTcpOpenTicks - 1) * kTickUs);
        if (node_flows_destroyed() != destroyed0) g_wrong = true;   // none is due yet
        uint64_t got = 0;
        for (uint32_t t = 0; t < 2 * VNS_FLOW_TIMER_SPOKES && got < flows; t++) {
            const uint64_t t0 = wall_ns();
            vmksim_ClockAdvance(kTickUs);
            ns += (double)(wall_ns() - t0) - empty;
            ticks++;
            got = node_flows_destroyed() - destroyed0;
        }
        aged += got;
        if (got != flows) g_wrong = true;
        g_live.clear();
        g_live_flows = 0;
    }
    const uint64_t calls = g_handler_calls.load() - calls0;
    report(state, Op::age, flows,
           calls ? (double)(g_handler_cycles.load() - cycles0) * g_ns_per_cycle / (double)calls : 0, "ns_per_flow");
    state.counters["firing_ns_per_flow"] = aged ? ns / (double)aged : 0;
    state.counters["firings"] = (double)ticks;
    state.counters["empty_firing_ns"] = empty;
    check_locks(state);
}

// ---- 1,000,000 flows offered -------------------------------------------------------------------------

constexpr uint32_t kStreamConns = 500000;   // FLOW_TABLE_STREAM_CONNS shortens it (the smoke run)
constexpr uint32_t kPerTick = 75;          // above the 68 a tick that 65,535 connections aged over 960 ticks free
constexpr uint32_t kLookupsPerTick = 64;
constexpr uint32_t kDeletesPerTick = 4;

void BM_Offered(benchmark::State &state)
{
    if (!tables_exist()) return state.SkipWithError("the flow tables do not exist");
    const double empty = empty_tick_ns();
    for (auto _ : state) {
        clear_table();
        // Let every flow the earlier cases armed go first.
        vmksim_ClockAdvance((kTcpOpenTicks + 2 * VNS_FLOW_TIMER_SPOKES) * kTickUs);
        const uint64_t bytes0 = all_bytes_in_use();
        const uint64_t destroyed0 = node_flows_destroyed();
        const uint64_t cycles0 = g_handler_cycles.load(), calls0 = g_handler_calls.load();
        std::mt19937 rng(7);
        // The connections admitted at each tick, for lookups and deletions of
        // flows that are surely live (younger than their 960 ticks).
        const char *conns_env = getenv("FLOW_TABLE_STREAM_CONNS");
        const uint32_t conns = conns_env != nullptr ? (uint32_t)atoi(conns_env) : kStreamConns;
        const uint32_t ticks = std::max<uint32_t>(conns, kPerTick) / kPerTick;
        std::vector<std::vector<uint32_t>> admitted(ticks);
        std::vector<Conn> absent = keys_of(kStreamAbsent, 0, 4096);
        uint64_t ns_insert = 0, ns_refused = 0, ns_hit[2] = {}, ns_miss[2] = {}, ns_del = 0;
        double ns_age = 0;
        uint64_t pairs = 0, refused = 0, hits[2] = {}, misses[2] = {}, deleted = 0, refused35 = 0, refused36 = 0;
        uint64_t peak_live = 0, at_ceiling_ticks = 0, wrong = 0;
        uint64_t live = 0;   // flows in the table: made less deleted less aged
        std::vector<std::unique_ptr<Frame>> frames;
        for (uint32_t i = 0; i < kPerTick; i++) frames.push_back(std::make_unique<Frame>());
        vns_flow_pktctx_t ctx;
        uint32_t next = 0;
        for (uint32_t t = 0; t < ticks; t++) {
            for (uint32_t i = 0; i < kPerTick; i++) frames[i]->set(fm_pairs::tuple_of(kStream, next + i), kNode);
            for (uint32_t i = 0; i < kPerTick; i++, next++) {
                fm_pairs::start_ctx(ctx, kNode);
                const uint64_t t0 = cycles_now();
                const Made m = fm_pairs::create_pair(*frames[i], ctx);
                const uint64_t d = cycles_now() - t0;
                refused35 += ctx.stats[VNS_FS_NO_CID];
                refused36 += ctx.stats[VNS_FS_NO_FID];
                if (m == Made::pair) {
                    ns_insert += d;
                    pairs++;
                    live += 2;
                    admitted[t].push_back(next);
                } else {
                    ns_refused += d;
                    refused++;
                    if (m == Made::half) live++;
                    if (m == Made::exists) wrong++;
                }
            }
            peak_live = std::max(peak_live, live);
            at_ceiling_ticks += live >= kFlowsTableCeiling - 8;
            // Lookups of connections made 1 to 800 ticks ago, and of keys never made.
            if (t > 0) {
                for (uint32_t k = 0; k < kLookupsPerTick; k++) {
                    const uint32_t back = 1 + rng() % std::min<uint32_t>(t, 800);
                    const std::vector<uint32_t> &pool = admitted[t - back];
                    if (pool.empty()) continue;
                    Frame &f = *frames[k % kPerTick];
                    f.set(fm_pairs::tuple_of(kStream, pool[rng() % pool.size()]), kNode);
                    vns_flow_key_t key;
                    vns_build_flow_key(&f.ctx, &key);
                    for (int dir = 0; dir < 2; dir++) {
                        fm_pairs::start_ctx(ctx, kNode);
                        uint32_t bucket = 0;
                        const uint64_t t0 = cycles_now();
                        vns_flowentry_t *flow = vns_flow_lookup(&key, &ctx, &bucket, dir);
                        if (flow != nullptr) vns_flow_hashtable_unlock(bucket);
                        ns_hit[dir] += cycles_now() - t0;
                        hits[dir]++;
                        wrong += flow == nullptr;
                        const vns_flow_key_t &none = absent[rng() % absent.size()].key;
                        const uint64_t t1 = cycles_now();
                        flow = vns_flow_lookup(&none, &ctx, &bucket, dir);
                        if (flow != nullptr) vns_flow_hashtable_unlock(bucket);
                        ns_miss[dir] += cycles_now() - t1;
                        misses[dir]++;
                        wrong += flow != nullptr;
                    }
                }
            }
            // A few of the oldest live connections are deleted before they age.
            if (t >= 900) {
                std::vector<uint32_t> &pool = admitted[t - 900];
                for (uint32_t k = 0; k < kDeletesPerTick && !pool.empty(); k++) {
                    Frame &f = *frames[k];
                    f.set(fm_pairs::tuple_of(kStream, pool.back()), kNode);
                    pool.pop_back();
                    vns_flow_key_t key;
                    vns_build_flow_key(&f.ctx, &key);
                    fm_pairs::start_ctx(ctx, kNode);
                    const uint64_t t0 = cycles_now();
                    const int n = fm_pairs::delete_pair(key, ctx);
                    ns_del += cycles_now() - t0;
                    deleted += (uint64_t)n;
                    live -= (uint64_t)n;
                    wrong += n != 2;
                }
            }
            // One tick of the wheel: what falls due ages.
            const uint64_t before = node_flows_destroyed();
            const uint64_t t0 = wall_ns();
            vmksim_ClockAdvance(kTickUs);
            const double d = (double)(wall_ns() - t0) - empty;
            const uint64_t got = node_flows_destroyed() - before;
            if (got > 0) ns_age += d;
            live -= std::min(live, got);
        }
        const uint64_t aged = node_flows_destroyed() - destroyed0;
        state.counters["chains_at_end"] = chains_taken();
        const uint64_t bytes1 = all_bytes_in_use();

        // Cycles to ns, per operation.
        auto per = [](double cycles, uint64_t n) { return n ? cycles * g_ns_per_cycle / (double)n : 0; };
        const double f_insert = per((double)ns_insert, pairs);
        report(state, Op::insert, 0, f_insert, "ns_per_pair");
        state.counters["ns_per_refusal"] = per((double)ns_refused, refused);
        g_ns[{Op::hit_fwd, 0}] = per((double)ns_hit[1], hits[1]);
        g_ns[{Op::hit_rev, 0}] = per((double)ns_hit[0], hits[0]);
        g_ns[{Op::miss_fwd, 0}] = per((double)ns_miss[1], misses[1]);
        g_ns[{Op::miss_rev, 0}] = per((double)ns_miss[0], misses[0]);
        g_ns[{Op::del, 0}] = per((double)ns_del, deleted);
        const uint64_t calls = g_handler_calls.load() - calls0;
        g_ns[{Op::age, 0}] = per((double)(g_handler_cycles.load() - cycles0), calls);
        state.counters["firing_ns_per_aged"] = aged ? ns_age / (double)aged : 0;
        state.counters["hit_fwd_ns"] = g_ns[{Op::hit_fwd, 0}];
        state.counters["hit_rev_ns"] = g_ns[{Op::hit_rev, 0}];
        state.counters["miss_fwd_ns"] = g_ns[{Op::miss_fwd, 0}];
        state.counters["miss_rev_ns"] = g_ns[{Op::miss_rev, 0}];
        state.counters["delete_ns"] = g_ns[{Op::del, 0}];
        state.counters["aged_ns"] = g_ns[{Op::age, 0}];
        state.counters["offered_flows"] = 2.0 * kPerTick * ticks;
        state.counters["pairs_made"] = (double)pairs;
        state.counters["refused"] = (double)refused;
        state.counters["refused_35"] = (double)refused35;
        state.counters["refused_36"] = (double)refused36;
        state.counters["aged"] = (double)aged;
        state.counters["peak_live_flows"] = (double)peak_live;
        state.counters["ticks_at_ceiling"] = (double)at_ceiling_ticks;
        state.counters["bytes_allocated"] = (double)bytes1 - (double)bytes0;
        g_live_flows = 0;
        if (wrong != 0 || pairs == 0) {
            g_wrong = true;
            state.SkipWithError("the table answered wrongly");
        }
        // What is left ages out; what stays had no room on the wheel (it
        // holds 131,064 entries for the 131,070 flows) and waits for a packet.
        vmksim_ClockAdvance((kTcpOpenTicks + 2 * VNS_FLOW_TIMER_SPOKES) * kTickUs);
        uint32_t stuck = 0;
        for (uint32_t i = 1; i < VNS_FLOW_TABLE_SIZE; i++) stuck += vns_flowtable[i] != nullptr && vns_flowtable[i]->in_use;
        state.counters["flows_left_unarmed"] = stuck;
    }
    check_locks(state);
}

// ---- The start ----------------------------------------------------------------------------------------

// A service data path start, with the flow manager's tables in it, and its stop.
void BM_FlowManagerStart(benchmark::State &state)
{
    clear_table();
    uint64_t start_ns = 0, stop_ns = 0, n = 0;
    for (auto _ : state) {
        const uint64_t t0 = wall_ns();
        kr_vns_sdp_exit();
        const uint64_t t1 = wall_ns();
        if (kr_vns_sdp_init() != 0) fail("kr_vns_sdp_init");
        stop_ns += t1 - t0;
        start_ns += wall_ns() - t1;
        n++;
    }
    wrap_handler();
    state.counters["ms_per_start"] = n ? (double)start_ns / (double)n / 1e6 : 0;
    state.counters["ms_per_stop"] = n ? (double)stop_ns / (double)n / 1e6 : 0;
    state.counters["first_start_ms"] = g_first.first_start_ms;
    state.counters["tables"] = tables_exist() ? 1 : 0;
}

// vns_flow_init alone: the flow manager torn down and built again.
void BM_FlowInit(benchmark::State &state)
{
    if (!tables_exist()) return state.SkipWithError("the flow tables do not exist");
    clear_table();
    uint64_t ns = 0, n = 0;
    for (auto _ : state) {
        vns_flow_graceful_exit(VNS_FM_EXIT_ALL);
        const uint64_t t0 = wall_ns();
        if (vns_flow_init(nullptr) < 0) fail("vns_flow_init");
        ns += wall_ns() - t0;
        n++;
    }
    wrap_handler();
    state.counters["ms_per_init"] = n ? (double)ns / (double)n / 1e6 : 0;
}

void BM_Memory(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(g_first.heap_bytes);
    constexpr double kFlows = VNS_FLOW_TABLE_SIZE - 1;
    state.counters["heap_bytes_per_flow"] = (double)g_first.heap_bytes / kFlows;
    state.counters["pool_bytes_per_flow"] = (double)g_first.pool_bytes / kFlows;
    state.counters["held_bytes_per_flow"] = (double)(g_first.heap_bytes + g_first.pool_bytes) / kFlows;
    state.counters["resident_bytes_per_flow"] = (double)g_first.resident_growth / kFlows;
    state.counters["held_mib"] = (double)(g_first.heap_bytes + g_first.pool_bytes) / 1048576.0;
}

void start()
{
    if (!vmksim_ClockUseVirtual(1000 * 1000000ull)) fail("the driven clock");
    g_checked_locks = getenv("FLOW_TABLE_CHECKED_LOCKS") != nullptr && atoi(getenv("FLOW_TABLE_CHECKED_LOCKS")) != 0;
    vmksim_SetLockChecking(g_checked_locks);
    bench::dp_start({.program = "flow_table_bench", .lock_domain = "flow table bench", .heap_limit = 40960000,
                     .macs = true});
    vmk_TimerQueueCreateProps tq{};
    tq.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&tq.name, "kr_platform_timer_queue");
    if (vmk_TimerQueueCreate(&tq, &kr_timer_queue) != VMK_OK) fail("timer queue");
    // The first start, measured: what it makes the process hold.
    const uint64_t resident0 = resident_bytes();
    const uint64_t t0 = wall_ns();
    if (kr_vns_sdp_init() != 0) fail("kr_vns_sdp_init");
    g_first.first_start_ms = (double)(wall_ns() - t0) / 1e6;
    g_first.resident_growth = resident_bytes() - resident0;
    g_first.heap_bytes = fm_heap_bytes();
    g_first.pool_bytes = fm_pool_bytes();
    wrap_handler();
    calibrate_cycles();
}

void stop()
{
    clear_table();
    kr_vns_sdp_exit();
    vmk_TimerQueueDestroy(kr_timer_queue);
    kr_timer_queue = nullptr;
    bench::dp_stop();
}

void print_targets()
{
    auto get = [](Op op, uint32_t flows) {
        auto it = g_ns.find({op, flows});
        return it != g_ns.end() ? it->second : -1.0;
    };
    printf("\n%-12s %10s %10s %10s %10s\n", "ns", "1,000", "10,000", "100,000", "1,000,000");
    for (int o = 0; o <= (int)Op::age; o++) {
        const Op op = (Op)o;
        printf("%-12s %10.1f %10.1f %10.1f %10.1f\n", kOpNames[o], get(op, 1000), get(op, 10000), get(op, 100000),
               get(op, 0));
    }
    for (Op op : {Op::hit_fwd, Op::hit_rev, Op::insert}) {
        const double at100k = get(op, 100000), at1k = get(op, 1000), at1m = get(op, 0);
        const double limit = op == Op::insert ? 500 : 150;
        if (at100k < 0) continue;
        printf("target %-12s at 100,000 flows %7.1f ns (at most %.0f): %s; %.2fx of 1,000 (at most 2): %s",
               kOpNames[(int)op], at100k, limit, at100k <= limit ? "met" : "NOT met", at1k > 0 ? at100k / at1k : 0,
               at1k > 0 && at100k <= 2 * at1k ? "met" : "NOT met");
        if (at1m >= 0)
            printf("; 1,000,000 offered %.2fx of 100,000 (at most 1.2): %s", at100k > 0 ? at1m / at100k : 0,
                   at100k > 0 && at1m <= 1.2 * at100k ? "met" : "NOT met");
        printf("\n");
    }
    for (Op op : {Op::miss_fwd, Op::miss_rev, Op::del, Op::age}) {
        const double at100k = get(op, 100000), at1m = get(op, 0);
        if (at100k > 0 && at1m >= 0)
            printf("target %-12s 1,000,000 offered %.2fx of 100,000 (at most 1.2): %s\n", kOpNames[(int)op],
                   at1m / at100k, at1m <= 1.2 * at100k ? "met" : "NOT met");
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    start();
    benchmark::RegisterBenchmark("BM_FlowManagerStart", BM_FlowManagerStart)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FlowInit", BM_FlowInit)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Memory", BM_Memory)->Iterations(1);
    for (int64_t flows : {1000, 10000, 100000}) {
        benchmark::RegisterBenchmark("BM_Insert", BM_Insert)->Arg(flows);
        benchmark::RegisterBenchmark("BM_HitForward", BM_HitForward)->Arg(flows);
        benchmark::RegisterBenchmark("BM_HitReverse", BM_HitReverse)->Arg(flows);
        benchmark::RegisterBenchmark("BM_MissForward", BM_MissForward)->Arg(flows);
        benchmark::RegisterBenchmark("BM_MissReverse", BM_MissReverse)->Arg(flows);
        benchmark::RegisterBenchmark("BM_Delete", BM_Delete)->Arg(flows);
        benchmark::RegisterBenchmark("BM_Age", BM_Age)->Arg(flows)->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_Offered", BM_Offered)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_targets();
    const uint64_t violations = g_checked_locks ? vmksim_LockViolations() : 0;
    stop();
    if (violations != 0) {
        fprintf(stderr, "flow_table_bench: %llu lock violations, the last: %s\n", (unsigned long long)violations,
                vmksim_LastLockViolation().c_str());
        return 1;
    }
    if (g_wrong) {
        fprintf(stderr, "flow_table_bench: the table answered wrongly (see the errors above)\n");
        return 1;
    }
    return 0;
}
