// The flow cache on its own: lookup-or-add on one processor's sub-cache with
// the 64-byte keys of an IPv4 five-tuple monitor, for a flow already cached
// (a hit, its packet counter raised) and for a new flow (inserted and taken
// out again, so that the cache keeps its size), at 1,000, 10,000 and 100,000
// flows; and the inserts of an on-demand cache, which grows by a block at a
// time; and FNV-1 over one key alone, the floor under every lookup. The peer
// is std::unordered_map over the same keys with the same FNV-1 hash, reserved
// for the flows, in the same run.
//
// Reported per case: ns of thread CPU time per operation, the ratio to the
// same case at 1,000 flows (the cost should not grow with the flows: the
// bucket array is a power of two, folded at 65,536 buckets), the ratio to
// the peer, and heap allocations per operation (none, but the block growth of
// the on-demand cache). The program ends with a line per target, met or not;
// figures are never enforced: it fails only when the cache answers wrongly.
// The host's locks are made without their checks, as cheap as the
// platform's own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_dp_env.h"
#include "krdpa_contract.h"
#include "kr_bytes.h"
#include "krcard.h"
#include "krnf_ager.h"
#include "krnf_cache.h"
#include "krnf_flowapi.h"
#include "krnf_parser.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kKeySize = 64;
constexpr uint32_t kRecordSize = 120;                          // header, key, two counters, two times
constexpr uint32_t kPacketsAt = KR_NF_ENTRY_KEY + kKeySize;    // u64 packets
constexpr uint32_t kFirstAt = kPacketsAt + 16;                 // u32 first-packet time
constexpr uint32_t kLastAt = kFirstAt + 4;

using Key = std::array<uint8_t, kKeySize>;

bool g_wrong = false;

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "flow_cache_bench: %s failed\n", what);
    exit(1);
}

uint64_t ns_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The five-tuple at the head of the key, the rest of it zero.
Key key_of(uint32_t n)
{
    Key k{};
    const uint32_t src = 0x0A000000u | (n & 0xFFFFFF), dst = 0xC0A80001u + (n >> 24);
    const uint16_t sport = (uint16_t)(1024 + n % 50000), dport = 443;
    memcpy(&k[0], &src, 4);
    memcpy(&k[4], &dst, 4);
    memcpy(&k[8], &sport, 2);
    memcpy(&k[10], &dport, 2);
    k[12] = 6;
    return k;
}

struct Fnv1 {
    size_t operator()(const Key &k) const { return fnv_32_buf(k.data(), k.size(), FNV1_32_INIT); }
};

// The serialised definition of the monitor: the key at 28, the counters and
// times after it.
flow_def *make_def()
{
    uint8_t rec[40 + 22 + 3 * 24] = {};
    auto put = [&](size_t at, uint32_t v) { memcpy(rec + at, &v, 4); };
    const uint32_t words[9] = {KR_NF_ENTRY_KEY, 1, 2, 0, kKeySize, 24, 0, kRecordSize, 0};
    put(0, 7);
    for (uint32_t i = 0; i < 9; i++) put(4 + 4 * i, words[i]);
    put(40, 2);
    put(40 + 18, 3);
    const uint32_t fields[3][6] = {{1, 74, 1, kKeySize, KR_NF_ENTRY_KEY, 0},
                                   {1, 174, 2, 4, kFirstAt, 0},
                                   {1, 175, 2, 4, kLastAt, 0}};
    for (uint32_t f = 0; f < 3; f++)
        for (uint32_t w = 0; w < 6; w++) put(62 + 24 * f + 4 * w, fields[f][w]);
    flow_def *fd = nullptr;
    if (kr_nf_flow_def_deserialize(&fd, rec, sizeof rec) != 0) fail("reading the flow definition");
    return fd;
}

void start()
{
    static bool started = false;
    if (started) return;
    started = true;
    // One processor: the benchmark is one processor's sub-cache.
    vmksim_SetPCPUCount(1);
    vmksim_SetLockChecking(false);
    bench::dp_start({.program = "flow_cache_bench", .lock_domain = "flow cache bench", .heap_limit = 40960000});
    if (kr_netflow_init() != 0) fail("kr_netflow_init");
    vmksim_PCPUBindThread(0);
}

// A cache of 'type' and 'size' with exports switched off (the ager is not
// part of the measure).
struct Cache {
    Cache(uint32_t type, uint32_t size)
    {
        memset(static_cast<void *>(&mon), 0, sizeof mon);
        mon.cache_type = type;
        mon.cache_size = size;
        mon.fd = make_def();
        mon.active_timeout = mon.inactive_timeout = mon.permanent_timeout = 60;
        if (kr_nf_cache_create(&mon) != 3) fail("kr_nf_cache_create");
        xty_cache_set_ager_callback(mon.cache, nullptr, nullptr);
    }
    ~Cache() { xty_cache_delete(&mon.cache); }
    xty_cache_t *c() { return mon.cache; }
    kr_nf_mont_t mon;
};

// The lookup-or-add of one packet: the key into the scratch entry, the
// lookup, the packet counter of the flow raised. The scratch entry becomes
// the flow's when the flow is new.
xty_cache_entry_t *packet(xty_cache_t *c, xty_cache_entry_t *&scratch, const Key &k)
{
    if (scratch == nullptr && (scratch = xty_cache_get_free_entry(c)) == nullptr) return nullptr;
    memcpy(xty_entry_key(scratch), k.data(), kKeySize);
    xty_cache_entry_t *flow = nullptr;
    if (xty_cache_lookup_add_entry(c, scratch, &flow) != 0) return nullptr;
    if (flow == scratch) scratch = nullptr;
    uint64_t n;
    memcpy(&n, xty_entry_bytes(flow) + kPacketsAt, 8);
    n++;
    memcpy(xty_entry_bytes(flow) + kPacketsAt, &n, 8);
    return flow;
}

// Takes the newest flow out of the hash and its in-use list and gives its
// entry back, as the ager would.
void take_out(xty_cache_t *c, xty_cache_entry_t *flow, xty_cache_entry_t *prev_tail)
{
    xty_cpu_cache_t *cpu = xty_cache_current_cpu(c);
    if (xty_cache_remove_cache_entry(c, cpu, flow) != 0 || cpu->inuse_tail != flow) fail("taking a flow out");
    prev_tail->list_link = nullptr;
    cpu->inuse_tail = prev_tail;
    memset(xty_entry_bytes(flow) + kPacketsAt, 0, 8);
    xty_cache_add_to_free_list_of_cpu(c, cpu, flow);
}

enum class Op { hit, insert };

struct Figures {
    double ns = 0, peer_ns = 0;
};
std::map<std::pair<Op, uint32_t>, Figures> g_figures;

void run(benchmark::State &state, Op op)
{
    start();
    const uint32_t flows = (uint32_t)state.range(0);
    // Room for every flow, the flow being inserted and the scratch entry.
    Cache cache(XTY_CACHE_TYPE_NORMAL, flows + 2);
    xty_cache_t *c = cache.c();
    std::vector<Key> present, absent;
    for (uint32_t n = 0; n < flows; n++) {
        present.push_back(key_of(n));
        absent.push_back(key_of(flows + n));
    }
    std::mt19937 rng(flows);
    std::shuffle(present.begin(), present.end(), rng);
    std::shuffle(absent.begin(), absent.end(), rng);
    xty_cache_lock(c);
    xty_cache_entry_t *scratch = nullptr;
    for (const Key &k : present)
        if (packet(c, scratch, k) == nullptr) fail("filling the cache");
    xty_cpu_cache_t *cpu = xty_cache_current_cpu(c);
    const std::vector<Key> &keys = op == Op::hit ? present : absent;
    const size_t n_keys = keys.size();
    size_t i = 0;
    uint64_t wrong = 0;
    const uint32_t objects = kr_netflow_heap->objects;
    const uint64_t ns0 = ns_now();
    for (auto _ : state) {
        const Key &k = keys[i];
        if (++i == n_keys) i = 0;
        xty_cache_entry_t *tail = cpu->inuse_tail;
        xty_cache_entry_t *flow = packet(c, scratch, k);
        if (flow == nullptr) {
            wrong++;
            continue;
        }
        if (op == Op::insert) {
            wrong += flow->list_link != nullptr || cpu->inuse_tail != flow;
            take_out(c, flow, tail);
        }
    }
    const uint64_t ns = ns_now() - ns0;
    const uint32_t allocations = kr_netflow_heap->objects - objects;
    xty_cache_unlock(c);
    wrong += cpu->active_flows != flows;
    const double per_op = state.iterations() > 0 ? (double)ns / (double)state.iterations() : 0;

    // The peer, the same keys and operation.
    std::unordered_map<Key, uint64_t, Fnv1> peer;
    peer.reserve(flows + 1);
    for (const Key &k : present) peer[k] = 0;
    const int64_t reps = std::max<int64_t>(state.iterations(), 1);
    const uint64_t p0 = ns_now();
    for (int64_t r = 0; r < reps; r++) {
        const Key &k = keys[(size_t)r % n_keys];
        auto it = peer.try_emplace(k, 0).first;
        it->second++;
        if (op == Op::insert) peer.erase(it);
    }
    const double peer_ns = (double)(ns_now() - p0) / (double)reps;
    benchmark::DoNotOptimize(peer.size());

    state.counters["ns_per_op"] = per_op;
    state.counters["peer_ns"] = peer_ns;
    state.counters["vs_peer"] = peer_ns > 0 ? per_op / peer_ns : 0;
    state.counters["allocs_per_op"] = (double)allocations / (double)reps;
    g_figures[{op, flows}] = {per_op, peer_ns};
    auto base = g_figures.find({op, 1000});
    if (base != g_figures.end() && base->second.ns > 0) state.counters["vs_1k"] = per_op / base->second.ns;
    if (wrong != 0 || allocations != 0) {
        g_wrong = true;
        state.SkipWithError(allocations != 0 ? "heap allocations on the packet path" : "the cache answered wrongly");
    }
}

void BM_LookupAddHit(benchmark::State &state) { run(state, Op::hit); }
// A new flow inserted and taken out again, so that the cache keeps its size.
void BM_LookupAddInsertAndTakeOut(benchmark::State &state) { run(state, Op::insert); }

// An on-demand permanent cache from empty to full (4095 flows and the
// scratch entry), again and again: its only allocations are its blocks.
double g_on_demand_allocs = -1;

void BM_OnDemandInserts(benchmark::State &state)
{
    start();
    std::vector<Key> keys;
    for (uint32_t n = 0; n < XTY_CACHE_ON_DEMAND_ENTRIES - 1; n++) keys.push_back(key_of(n));
    Cache *cache = new Cache(XTY_CACHE_TYPE_PERMANENT, 0);
    xty_cache_entry_t *scratch = nullptr;
    size_t i = 0;
    uint64_t allocations = 0, ns = 0, wrong = 0;
    uint32_t objects = kr_netflow_heap->objects;
    uint64_t ns0 = ns_now();
    for (auto _ : state) {
        if (i == keys.size()) {
            ns += ns_now() - ns0;
            allocations += kr_netflow_heap->objects - objects;
            state.PauseTiming();
            delete cache;
            cache = new Cache(XTY_CACHE_TYPE_PERMANENT, 0);
            scratch = nullptr;
            i = 0;
            objects = kr_netflow_heap->objects;
            state.ResumeTiming();
            ns0 = ns_now();
        }
        xty_cache_t *c = cache->c();
        xty_cache_lock(c);
        wrong += packet(c, scratch, keys[i++]) == nullptr;
        xty_cache_unlock(c);
    }
    ns += ns_now() - ns0;
    allocations += kr_netflow_heap->objects - objects;
    const uint32_t blocks_per_fill = cache->c()->block_count_max - 1;
    delete cache;
    state.counters["ns_per_op"] = state.iterations() > 0 ? (double)ns / (double)state.iterations() : 0;
    g_on_demand_allocs = state.iterations() > 0 ? (double)allocations / (double)state.iterations() : 0;
    state.counters["allocs_per_op"] = g_on_demand_allocs;
    state.counters["growths_per_fill"] = blocks_per_fill;
    if (wrong != 0) {
        g_wrong = true;
        state.SkipWithError("the cache answered wrongly");
    }
}

// The hash alone over one key: a multiply and an exclusive or per byte, each
// waiting for the one before, the floor under every lookup.
double g_fnv_ns = -1;

void BM_Fnv1Of64Bytes(benchmark::State &state)
{
    Key k = key_of(7);
    uint32_t sum = 0;
    const uint64_t ns0 = ns_now();
    for (auto _ : state) {
        k[0]++;
        sum += fnv_32_buf(k.data(), k.size(), FNV1_32_INIT);
    }
    benchmark::DoNotOptimize(sum);
    g_fnv_ns = state.iterations() > 0 ? (double)(ns_now() - ns0) / (double)state.iterations() : 0;
    state.counters["ns_per_op"] = g_fnv_ns;
}

// ---- Aging ----------------------------------------------------------------------------------------------
// The ager over 100,000 flows on four processors, through operation 195's
// handler as the agent's poll calls it; the longest hold of one processor's
// cache lock by a pass while another thread runs packets on that processor;
// and the emergency age on the packet path.

constexpr uint32_t kAgingFlows = 100000, kAgingCpus = 4;

// A monitor of table 0 with a cache of 'type' and room for 'per_cpu' flows
// per processor, made on 'cpus' processors, exporting through the ager.
struct TableMonitor {
    TableMonitor(uint32_t per_cpu, uint32_t cpus)
    {
        memset(static_cast<void *>(&mon), 0, sizeof mon);
        mon.monitor_id = 1;
        mon.cache_type = XTY_CACHE_TYPE_NORMAL;
        mon.cache_size = per_cpu;
        mon.fd = make_def();
        mon.active_timeout = 600;
        mon.inactive_timeout = 15;
        mon.permanent_timeout = 60;
        vmksim_SetPCPUCount(cpus);
        if (kr_nf_cache_create(&mon) != 3) fail("kr_nf_cache_create");
        vmksim_SetPCPUCount(1);
        mon.link.data = &mon;
        kr_list_insert_element(&kr_nf_monitor_list[0], nullptr, &mon.link);
    }
    ~TableMonitor()
    {
        kr_list_remove_element(&kr_nf_monitor_list[0], &mon.link);
        xty_cache_delete(&mon.cache);
    }
    xty_cache_t *c() { return mon.cache; }
    kr_nf_mont_t mon;
};

uint32_t uptime_ms()
{
    uint8_t b[4] = {};
    kr_get_dov_uptime(0, b);
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}

// Fills each processor with flows/cpus flows; every 'due_every'-th has been
// idle past the inactive timeout (its first packet is recent for all).
void fill(TableMonitor &m, uint32_t flows, uint32_t cpus, uint32_t due_every)
{
    xty_cache_t *c = m.c();
    const uint32_t now = uptime_ms();
    for (uint32_t n = 0; n < flows; n++) {
        vmksim_PCPUBindThread(n % cpus);
        xty_cache_lock(c);
        xty_cache_entry_t *scratch = nullptr;
        xty_cache_entry_t *flow = packet(c, scratch, key_of(n));
        if (flow == nullptr || scratch != nullptr) fail("filling the aged cache");
        const uint32_t last = (n / cpus) % due_every == 0 ? now - 20000 : now;
        kr_put_be32(xty_entry_bytes(flow) + kFirstAt, now);
        kr_put_be32(xty_entry_bytes(flow) + kLastAt, last);
        xty_cache_unlock(c);
    }
    vmksim_PCPUBindThread(0);
}

// One operation 195 into the agent's buffer: the records it carried.
uint32_t poll_once(std::vector<uint8_t> &buf)
{
    uint32_t size = KR_NF_AGED_CACHE_SIZE;
    if (kr_nf_cache_age(0, buf.data(), &size) != 0) fail("operation 195");
    const uint32_t sections = kr_get_le32(&buf[4]);
    return sections == 0 ? 0 : kr_get_le32(&buf[12]);
}

struct AgingFigures {
    double per_examined = -1, per_exported = -1;
};
std::map<uint32_t, AgingFigures> g_aging;

// One poll at a time over a cache whose due flows are spread evenly, every
// 'due_every'-th of each processor's list: a pass examines due_every entries
// for each record it exports, until its quota is spent (processor 0 alone
// over these ten passes, which do not reach the end of its list).
void BM_AgingPass(benchmark::State &state)
{
    start();
    const uint32_t due_pct = (uint32_t)state.range(0), due_every = 100 / due_pct;
    std::vector<uint8_t> buf(KR_NF_AGED_CACHE_SIZE);
    auto *m = new TableMonitor(kAgingFlows / kAgingCpus + 64, kAgingCpus);
    fill(*m, kAgingFlows, kAgingCpus, due_every);
    const uint32_t quota = (KR_NF_AGED_CACHE_SIZE - KR_NF_AGED_FIRST - KR_NF_SECT_HDR_SIZE) / kRecordSize;
    uint64_t ns = 0, exported = 0;
    for (auto _ : state) {
        const uint64_t t0 = ns_now();
        const uint32_t got = poll_once(buf);
        ns += ns_now() - t0;
        exported += got;
        if (got != quota) {
            g_wrong = true;
            state.SkipWithError("a pass exported other than its quota");
            break;
        }
    }
    delete m;
    AgingFigures f;
    f.per_exported = exported != 0 ? (double)ns / (double)exported : 0;
    f.per_examined = f.per_exported / due_every;
    g_aging[due_pct] = f;
    state.counters["us_per_pass"] = (double)ns / 1000.0 / (double)std::max<int64_t>(state.iterations(), 1);
    state.counters["ns_per_examined"] = f.per_examined;
    state.counters["ns_per_exported"] = f.per_exported;
}

// The longest hold of processor 0's lock by the ager over a sweep, while a
// thread on processor 0 runs hits on its flows, each under that lock.
double g_max_hold_us = -1;

void BM_AgerLockHoldWithTraffic(benchmark::State &state)
{
    start();
    const uint32_t due_every = 100 / (uint32_t)state.range(0);
    std::vector<uint8_t> buf(KR_NF_AGED_CACHE_SIZE);
    uint64_t longest = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto *m = new TableMonitor(kAgingFlows / kAgingCpus + 64, kAgingCpus);
        fill(*m, kAgingFlows, kAgingCpus, due_every);
        xty_cache_t *c = m->c();
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> ran{0};
        std::thread traffic([&] {
            vmksim_PCPUBindThread(0);
            xty_cache_entry_t *scratch = nullptr;
            uint32_t n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                xty_cache_lock(c);
                packet(c, scratch, key_of((n++ % (kAgingFlows / kAgingCpus)) * kAgingCpus));
                xty_cache_unlock(c);
                ran.fetch_add(1, std::memory_order_relaxed);
            }
            if (scratch != nullptr) {
                xty_cache_lock(c);
                xty_cache_return_free_entry(c, scratch);
                xty_cache_unlock(c);
            }
        });
        state.ResumeTiming();
        // One processor's part of each pass, as the pass runs it, timed
        // from taking the lock to giving it back.
        xty_cpu_cache_t *cpu0 = &c->cpu_caches[0];
        for (int pass = 0; pass < 400; pass++) {
            uint32_t size = KR_NF_AGED_CACHE_SIZE;
            kr_nf_export = {};
            kr_nf_export.total = size;
            kr_nf_export.buffer = buf.data();
            kr_nf_export.space_left = size - KR_NF_AGED_FIRST;
            kr_nf_export.section = buf.data() + KR_NF_AGED_FIRST;
            kr_nf_export.write_pos = kr_nf_export.section + KR_NF_SECT_HDR_SIZE;
            uint32_t quota = (size - KR_NF_AGED_FIRST - KR_NF_SECT_HDR_SIZE) / (uint32_t)c->total_entry_size;
            kr_nf_export.space_left = quota * (uint32_t)c->total_entry_size;
            const auto t0 = std::chrono::steady_clock::now();
            xty_cache_lock_cpu_cache(cpu0);
            cpu0->export_ctx = &kr_nf_export;
            xty_cpu_cache_ager_inline(c, cpu0, &quota);
            cpu0->export_ctx = nullptr;
            xty_cache_unlock_cpu_cache(cpu0);
            const uint64_t held =
                (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                    .count();
            longest = std::max(longest, held);
        }
        kr_nf_export = {};
        state.PauseTiming();
        stop = true;
        traffic.join();
        frames += ran.load();
        delete m;
        state.ResumeTiming();
    }
    g_max_hold_us = std::max(g_max_hold_us, (double)longest / 1000.0);
    state.counters["max_hold_us"] = (double)longest / 1000.0;
    state.counters["frames_beside"] = (double)frames;
}

// A full normal cache of 1,000 flows on one processor taking new flows:
// every tenth finds no free entry and ages the ten oldest at once into a
// notification 5; the time of those frames alone.
double g_emergency_ns = -1;

void BM_EmergencyAgeOnThePacketPath(benchmark::State &state)
{
    start();
    Cache cache(XTY_CACHE_TYPE_NORMAL, 1000);
    xty_cache_t *c = cache.c();
    xty_cache_set_ager_callback(c, &cache.mon, xty_mon_sw_ager_callback_standard);
    xty_cache_entry_t *scratch = nullptr;
    xty_cache_lock(c);
    uint32_t n = 0;
    while (xty_cache_current_cpu(c)->free_flows > 0) packet(c, scratch, key_of(n++));
    xty_cpu_cache_t *cpu = xty_cache_current_cpu(c);
    uint64_t ns = 0, triggered = 0;
    for (auto _ : state) {
        const bool empty = cpu->free_flows == 0 && scratch == nullptr;
        const uint64_t t0 = empty ? ns_now() : 0;
        if (packet(c, scratch, key_of(n++)) == nullptr) {
            g_wrong = true;
            state.SkipWithError("a new flow was refused");
            break;
        }
        if (empty) {
            ns += ns_now() - t0;
            triggered++;
        }
    }
    xty_cache_unlock(c);
    g_emergency_ns = triggered != 0 ? (double)ns / (double)triggered : -1;
    state.counters["ns_per_triggering_frame"] = g_emergency_ns;
    state.counters["aged_by_emergency"] = (double)c->aged[XTY_AGED_EMERGENCY];
}

BENCHMARK(BM_AgingPass)->Arg(10)->Arg(100)->Iterations(10);
BENCHMARK(BM_AgerLockHoldWithTraffic)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmergencyAgeOnThePacketPath);

void sizes(benchmark::internal::Benchmark *b) { b->Arg(1000)->Arg(10000)->Arg(100000); }

BENCHMARK(BM_LookupAddHit)->Apply(sizes);
BENCHMARK(BM_LookupAddInsertAndTakeOut)->Apply(sizes);
BENCHMARK(BM_OnDemandInserts);
BENCHMARK(BM_Fnv1Of64Bytes);

void print_target(const char *what, double value, double limit, const char *unit)
{
    if (value < 0) {
        printf("target %-44s not measured\n", what);
        return;
    }
    printf("target %-44s %7.1f %s (at most %.1f): %s\n", what, value, unit, limit, value <= limit ? "met" : "not met");
}

double figure(Op op, uint32_t flows)
{
    auto it = g_figures.find({op, flows});
    return it == g_figures.end() ? -1 : it->second.ns;
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double hit1k = figure(Op::hit, 1000), ins1k = figure(Op::insert, 1000);
    const double hit100k = figure(Op::hit, 100000), ins100k = figure(Op::insert, 100000);
    print_target("hit at 1,000 flows", hit1k, 60, "ns");
    print_target("insert at 1,000 flows", ins1k, 150, "ns");
    print_target("hit at 100,000 flows, times the 1,000 figure", hit1k > 0 && hit100k >= 0 ? hit100k / hit1k : -1, 2,
                 "x ");
    print_target("insert at 100,000 flows, times the 1,000 figure",
                 ins1k > 0 && ins100k >= 0 ? ins100k / ins1k : -1, 2, "x ");
    print_target("longest hold of a processor's cache lock by the ager", g_max_hold_us, 100, "us");
    for (const auto &[pct, f] : g_aging)
        printf("aging pass over 100,000 flows on 4 processors, %u %% due: %.1f ns per entry examined, %.1f ns per "
               "record exported\n",
               pct, f.per_examined, f.per_exported);
    if (g_emergency_ns >= 0)
        printf("emergency age on the packet path: %.0f ns per frame that triggers it (ten flows out, one "
               "notification 5)\n",
               g_emergency_ns);
    if (g_fnv_ns >= 0) printf("FNV-1 over one 64-byte key alone: %.1f ns\n", g_fnv_ns);
    if (g_on_demand_allocs >= 0)
        printf("heap allocations per packet: none for a preallocated cache (checked in every case); %.5f for an "
               "on-demand one (its block growth)\n",
               g_on_demand_allocs);
    kr_netflow_exit();
    bench::dp_stop();
    if (g_wrong) {
        fprintf(stderr, "flow_cache_bench: the cache answered wrongly (see the errors above)\n");
        return 1;
    }
    return 0;
}
