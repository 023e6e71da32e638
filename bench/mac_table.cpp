// The MAC table on its own: lookups and learning at 1,000, 10,000 and 30,000
// entries, over the real table, bridge domains and port table. The entries
// are spread over ten VLAN domains (a domain holds at most 4096), each with
// consecutive addresses as virtual machines get them, and are looked up in a
// shuffled order.
//
// Reported per case: ns of thread CPU time per operation and the ratio to the
// same case at 1,000 entries measured in the same run (the table's cost should
// not grow with the number of entries). Figures are reported, never enforced:
// the program fails only when the table answers wrongly. On a loaded machine
// the times say little; bench/mac_table_ir.sh counts instructions and first-
// level cache misses per operation instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_dp_env.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "krl2table.h"
#include "krpixmtable.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kPort = 50;       // the virtual port every address is learned on
constexpr uint32_t kDomains = 10;
constexpr uint16_t kFirstVlan = 100;

uint16_t g_bd[kDomains];
bool g_wrong = false;   // the table answered wrongly in some case

void fail(const char *what)
{
    fprintf(stderr, "mac_table_bench: %s failed\n", what);
    exit(1);
}

uint64_t ns_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

struct Key {
    uint16_t bd;
    uint8_t mac[6];
};

// Address 'n' of domain 'd': 00:50:56 and n in the three low bytes.
Key key_of(uint32_t d, uint32_t n)
{
    Key k{g_bd[d], {0x00, 0x50, 0x56, (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n}};
    return k;
}

int learn(const Key &k) { return bridge_rtupdate(&ft, k.mac, 0, 0, kPort, nullptr, 0, k.bd); }

void start_data_path()
{
    bench::dp_start({.program = "mac_table_bench", .lock_domain = "mac table bench", .heap_limit = 40960000,
                     .ltl_maps = true, .macs = true});
    for (uint32_t d = 0; d < kDomains; d++) {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = kFirstVlan + d;
        r.vlan = (uint16_t)(kFirstVlan + d);
        r.bd_type = KR_BD_TYPE_VLAN;
        if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0 || r.hwbd == 0) fail("kr_create_bd_info");
        g_bd[d] = (uint16_t)r.hwbd;
    }
    uint8_t buf[4];
    kr_put_le32(buf, KR_PORT_TYPE_VIRT);
    if (kr_create_port(kPort, buf) != 0) fail("kr_create_port");
}

// The table holds exactly 'entries' addresses (entries / 10 per domain),
// learned on kPort; 'present' and 'absent' hold keys in and not in the table,
// in shuffled order.
uint32_t g_entries = 0;
std::vector<Key> g_present, g_absent;

void fill(uint32_t entries)
{
    static bool started = false;
    if (!started) {
        start_data_path();
        started = true;
    }
    if (g_entries == entries) return;
    for (uint32_t d = 0; d < kDomains; d++) bridge_rtflush(&ft, 0xFF, g_bd[d]);
    g_present.clear();
    g_absent.clear();
    const uint32_t per_domain = entries / kDomains;
    for (uint32_t d = 0; d < kDomains; d++) {
        for (uint32_t n = 0; n < per_domain; n++) {
            Key k = key_of(d, n);
            if (learn(k) != 0) fail("learning an address");
            g_present.push_back(k);
            g_absent.push_back(key_of(d, per_domain + n));
        }
    }
    if (kr_ft_total_l2_entries(&ft) != entries) fail("filling the table");
    std::mt19937 rng(entries);
    std::shuffle(g_present.begin(), g_present.end(), rng);
    std::shuffle(g_absent.begin(), g_absent.end(), rng);
    g_entries = entries;
}

enum class Op { lookup_hit, lookup_miss, learn_known, learn_new };

// ns per operation of each case at 1,000 entries, for the ratios.
std::map<Op, double> g_at_1k;

void run(benchmark::State &state, Op op)
{
    const uint32_t entries = (uint32_t)state.range(0);
    fill(entries);
    const std::vector<Key> &keys = op == Op::lookup_miss || op == Op::learn_new ? g_absent : g_present;
    const size_t n_keys = keys.size();
    size_t i = 0;
    uint64_t wrong = 0;
    const uint64_t ns0 = ns_now();
    for (auto _ : state) {
        const Key &k = keys[i];
        if (++i == n_keys) i = 0;
        switch (op) {
        case Op::lookup_hit:
            wrong += bridge_rtlookup(&ft, k.mac, k.bd) != kPort;
            break;
        case Op::lookup_miss:
            wrong += bridge_rtlookup(&ft, k.mac, k.bd) != KR_BD_FLOOD_LTL(k.bd);
            break;
        case Op::learn_known:
            wrong += learn(k) != 0;
            break;
        case Op::learn_new:
            wrong += learn(k) != 0;
            wrong += bridge_rtdaddr(&ft, k.mac, 0, k.bd) != 0;
            break;
        }
    }
    const uint64_t ns = ns_now() - ns0;
    const double per_op = state.iterations() > 0 ? (double)ns / (double)state.iterations() : 0;
    state.counters["ns_per_op"] = per_op;
    if (entries == 1000) g_at_1k[op] = per_op;
    auto base = g_at_1k.find(op);
    if (base != g_at_1k.end() && base->second > 0) state.counters["vs_1k"] = per_op / base->second;
    if (wrong != 0 || kr_ft_total_l2_entries(&ft) != entries) {
        g_wrong = true;
        state.SkipWithError("the table answered wrongly");
    }
}

void BM_LookupPresent(benchmark::State &state) { run(state, Op::lookup_hit); }
void BM_LookupAbsent(benchmark::State &state) { run(state, Op::lookup_miss); }
void BM_LearnKnown(benchmark::State &state) { run(state, Op::learn_known); }
// A new address learned and removed again, so that the table keeps its size.
void BM_LearnNewAndRemove(benchmark::State &state) { run(state, Op::learn_new); }

// The three sizes; MAC_TABLE_ITERATIONS fixes the iterations of every case
// (bench/mac_table_ir.sh counts instructions that way).
void sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1000)->Arg(10000)->Arg(30000);
    if (const char *n = getenv("MAC_TABLE_ITERATIONS")) b->Iterations(atoll(n));
}

BENCHMARK(BM_LookupPresent)->Apply(sizes);
BENCHMARK(BM_LookupAbsent)->Apply(sizes);
BENCHMARK(BM_LearnKnown)->Apply(sizes);
BENCHMARK(BM_LearnNewAndRemove)->Apply(sizes);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::dp_stop();
    if (g_wrong) {
        fprintf(stderr, "mac_table_bench: the table answered wrongly (see the errors above)\n");
        return 1;
    }
    return 0;
}
