// The classifier lookup on its own: tries of 1,000 and 10,000 IPv4
// five-tuple rules (random source and destination prefixes, protocols and
// port ranges) from the supervisor peer's compiler, read into the data path
// by its own readers, looked up with random keys and with keys that hit a
// rule; beside them the first-match scan over the same rules, timed in the
// same run.
//
// Reported per case: ns of thread CPU time per lookup, the ratio to the same
// case at 1,000 rules, the trie's max_accesses, and the blocks the data
// path's heaps gained during the timed loop (a lookup allocates nothing).
// Figures are reported, never enforced: the program fails only when a lookup
// disagrees with the scan on the keys checked before timing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <vector>

#include "bench_dp_env.h"
#include "kracl.h"
#include "krheap.h"
#include "sup_acl_compiler.h"

extern kr_heap_t *kr_datapath_heap;

namespace {

constexpr uint32_t kKeys = 1 << 14;
bool g_wrong = false;

void fail(const char *what)
{
    fprintf(stderr, "acl_lookup_bench: %s failed\n", what);
    exit(1);
}

uint64_t ns_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// A trie read from the compiler's pieces as the classifier operations will hang it together.
hcuts_trie_t *read_trie(const std::vector<sup_acl::bytes> &pieces)
{
    hcuts_trie_t *t = nullptr;
    uint32_t loaded = 0;
    for (const sup_acl::bytes &p : pieces) {
        const uint8_t *tlv = p.data() + 1;
        const uint32_t len = (uint32_t)p.size() - 1;
        if (p[0] == KR_HCUTS_PIECE_TRIE) {
            if (hcuts_trie_to_struct(tlv, len, &t) != 0 || hcuts_trie_alloc_tables(t) != 0) fail("the trie header");
        } else if (p[0] == KR_HCUTS_PIECE_RULES) {
            hcuts_rule_entry_t *batch = nullptr;
            uint16_t count = 0;
            if (hcuts_rules_to_struct(tlv, len, t->num_dims, &batch, &count) != 0 ||
                hcuts_trie_put_rules(t, loaded, batch, count) != 0)
                fail("a rule batch");
            loaded += count;
        } else {
            hcuts_node_t *node = nullptr;
            if (hcuts_node_to_struct(tlv, len, t->num_dims, &node) != 0 || hcuts_trie_put_node(t, node) != 0)
                fail("a node (the acl heap may be full)");
        }
    }
    return t;
}

struct Case {
    sup_acl::Trie compiled;
    hcuts_trie_t *trie = nullptr;
    std::vector<std::vector<uint32_t>> random_keys, hit_keys;
};

uint32_t pick(std::mt19937 &rng, uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }

std::map<uint32_t, Case> g_cases;

// One trie in the heap at a time: the engine's heap holds some megabytes.
void hold_only(Case &c)
{
    if (c.trie != nullptr) return;
    for (auto &[n, other] : g_cases) {
        hcuts_free_trie(other.trie);
        other.trie = nullptr;
    }
    c.trie = read_trie(sup_acl::pieces(c.compiled));
}

Case &prepared(uint32_t rules)
{
    std::map<uint32_t, Case> &cases = g_cases;
    static bool started = false;
    if (!started) {
        bench::dp_start({.program = "acl_lookup_bench", .lock_domain = "acl lookup bench"});
        if (kr_acl_init() != 0) fail("kr_acl_init");
        started = true;
    }
    auto it = cases.find(rules);
    if (it != cases.end()) return it->second;
    Case &c = cases[rules];
    std::mt19937 rng(rules);
    const sup_acl::RuleSet set = sup_acl::five_tuple_rules(rng, rules);
    c.compiled = sup_acl::compile(set, {.bucket = 8, .spfac = 4, .max_nodes = 30000});
    hold_only(c);
    for (uint32_t i = 0; i < kKeys; i++) {
        const uint32_t proto = pick(rng, 0, 9);
        c.random_keys.push_back({(uint32_t)rng(), (uint32_t)rng(), proto < 5 ? 6u : proto < 9 ? 17u : pick(rng, 0, 255),
                                 pick(rng, 0, 0xFFFF), pick(rng, 0, 0xFFFF)});
        const sup_acl::Rule &r = set.rules[pick(rng, 0, rules - 1)];
        std::vector<uint32_t> k;
        for (const sup_acl::Range &range : r.ranges) k.push_back(pick(rng, range.low, range.high));
        c.hit_keys.push_back(k);
    }
    // Checked before any timing.
    for (const auto *keys : {&c.random_keys, &c.hit_keys}) {
        for (uint32_t i = 0; i < 2000; i++) {
            const sup_acl::Verdict want = sup_acl::first_match(c.compiled, (*keys)[i].data());
            uint32_t action = 0, position = 0;
            uint8_t log = 0;
            if (kr_dp_hcuts_lookup(c.trie, (*keys)[i].data(), &action, &position, &log) != 0 ||
                position != want.position || action != want.action)
                g_wrong = true;
        }
    }
    return c;
}

enum class Kind { trie_random, trie_hit, scan_random };
std::map<Kind, double> g_at_1k;

void run(benchmark::State &state, Kind kind)
{
    const uint32_t rules = (uint32_t)state.range(0);
    Case &c = prepared(rules);
    hold_only(c);
    const std::vector<std::vector<uint32_t>> &keys = kind == Kind::trie_hit ? c.hit_keys : c.random_keys;
    c.trie->max_accesses = 0;
    size_t i = 0;
    uint64_t sink = 0;
    const uint32_t acl_blocks = kr_acl_heap->objects, dp_blocks = kr_datapath_heap->objects;
    const uint64_t ns0 = ns_now();
    for (auto _ : state) {
        const uint32_t *key = keys[i].data();
        if (++i == kKeys) i = 0;
        if (kind == Kind::scan_random) {
            sink += sup_acl::first_match(c.compiled, key).position;
        } else {
            uint32_t action = 0, position = 0;
            uint8_t log = 0;
            kr_dp_hcuts_lookup(c.trie, key, &action, &position, &log);
            sink += position;
        }
    }
    const uint64_t ns = ns_now() - ns0;
    benchmark::DoNotOptimize(sink);
    const double per = state.iterations() > 0 ? (double)ns / (double)state.iterations() : 0;
    state.counters["ns_per_lookup"] = per;
    if (rules == 1000) g_at_1k[kind] = per;
    auto base = g_at_1k.find(kind);
    if (base != g_at_1k.end() && base->second > 0) state.counters["vs_1k"] = per / base->second;
    state.counters["heap_blocks_gained"] =
        (double)(kr_acl_heap->objects - acl_blocks) + (double)(kr_datapath_heap->objects - dp_blocks);
    if (kind != Kind::scan_random) {
        state.counters["max_accesses"] = (double)c.trie->max_accesses;
        state.counters["nodes"] = (double)c.compiled.nodes.size();
    }
    if (g_wrong) state.SkipWithError("a lookup disagreed with the scan");
}

void BM_AclLookupRandomKeys(benchmark::State &state) { run(state, Kind::trie_random); }
void BM_AclLookupHitKeys(benchmark::State &state) { run(state, Kind::trie_hit); }
void BM_AclScanRandomKeys(benchmark::State &state) { run(state, Kind::scan_random); }

BENCHMARK(BM_AclLookupRandomKeys)->Arg(1000)->Arg(10000);
BENCHMARK(BM_AclLookupHitKeys)->Arg(1000)->Arg(10000);
BENCHMARK(BM_AclScanRandomKeys)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto &[n, c] : g_cases) hcuts_free_trie(c.trie);
    if (!g_cases.empty()) kr_acl_exit();
    bench::dp_stop();
    if (g_wrong) {
        fprintf(stderr, "acl_lookup_bench: a lookup disagreed with the first-match scan\n");
        return 1;
    }
    return 0;
}
