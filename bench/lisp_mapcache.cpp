// The LISP map cache on the packet path: a longest match (lisp_find_mapping
// and lisp_unlock_cache_entry, under the family's read lock and the entry's
// lock) at 50 and at 5,000 mappings, and the trie alone (pt_lookup) at
// 100,000 prefixes; the peer is a table of 33 hash maps, one per prefix
// length, searched from /32 down, asked in the same run. Then the delete of
// every one of 5,000 mappings and the IP database's replay of its 512
// addresses (10 a port over 52 LISP ports) into the cache, each in time per
// mapping. Targets, reported and never enforced: at most 150 ns per lookup at
// 5,000 mappings, and within 2 x the figure at 50; the same 5,000 asked only
// 50 queries tells the trie's deeper walk from its cache misses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_dp_env.h"
#include "bench_times.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "kripdb.h"
#include "krlisp.h"
#include "krlisp_mapcache.h"
#include "krlisp_ptree.h"
#include "krporttable.h"

namespace {

constexpr uint32_t kFirstPort = 100, kPorts = 52, kAddrs = 512;
// Mapping i: a /24 for every fourth, else a /32, spread over 10.0.0.0/8.
lisp_prefix mapping(uint32_t i)
{
    const uint32_t a = 0x0A000000u + (i * 2654435761u & 0x00FFFFFF);
    const bool wide = i % 4 == 0;
    return {LISP_AF_IPV4, {wide ? a & 0xFFFFFF00 : a}, wide ? 24u : 32u};
}

std::vector<uint32_t> fill(uint32_t n)
{
    lisp_delete_all_mappings(lisp_mapcache, 1);
    const lisp_locator peer = {LISP_AF_IPV4, {0xC0A80214}};
    std::vector<uint32_t> queries;
    for (uint32_t i = 0; i < n; i++) {
        const lisp_prefix p = mapping(i);
        lisp_add_mapping_remote(lisp_mapcache, &p, &peer, LISP_STATE_COMPLETE, 0, 1, 1500, 0, 0);
        queries.push_back(p.length == 24 ? p.address.ip4 + 77 : p.address.ip4);
    }
    return queries;
}

void BM_MapCacheLongestMatch(benchmark::State &state)
{
    const std::vector<uint32_t> q = fill((uint32_t)state.range(0));
    uint32_t i = 0, misses = 0;
    for (auto _ : state) {
        const lisp_prefix p = {LISP_AF_IPV4, {q[i++ % q.size()]}, 32};
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 0);
        if (m != nullptr) lisp_unlock_cache_entry(m, 1);
        else misses++;
    }
    state.counters["misses"] = misses;
}

// 5,000 mappings asked only the first 50 queries: the trie's depth with its
// path kept in the caches, which tells the walk's work from its misses.
void BM_MapCacheLongestMatchHot(benchmark::State &state)
{
    const std::vector<uint32_t> all = fill((uint32_t)state.range(0));
    const std::vector<uint32_t> q(all.begin(), all.begin() + std::min<size_t>(50, all.size()));
    uint32_t i = 0;
    for (auto _ : state) {
        const lisp_prefix p = {LISP_AF_IPV4, {q[i++ % q.size()]}, 32};
        lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 0);
        if (m != nullptr) lisp_unlock_cache_entry(m, 1);
    }
}

// The peer: one hash map per prefix length, searched from the longest.
void BM_PeerLongestMatch(benchmark::State &state)
{
    const uint32_t n = (uint32_t)state.range(0);
    std::vector<std::unordered_map<uint32_t, uint32_t>> by_len(33);
    std::vector<uint32_t> q;
    for (uint32_t i = 0; i < n; i++) {
        const lisp_prefix p = mapping(i);
        by_len[p.length][p.address.ip4] = i;
        q.push_back(p.length == 24 ? p.address.ip4 + 77 : p.address.ip4);
    }
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t a = q[i++ % q.size()];
        for (int len = 32; len >= 0; len--) {
            const auto &t = by_len[(size_t)len];
            if (t.empty()) continue;
            auto it = t.find(len == 0 ? 0 : a & (0xFFFFFFFFu << (32 - len)));
            if (it != t.end()) {
                benchmark::DoNotOptimize(it->second);
                break;
            }
        }
    }
}

void BM_TrieLongestMatch(benchmark::State &state)
{
    const uint32_t n = (uint32_t)state.range(0);
    pt_attr attr;
    if (pt_attr_create(&attr, "BENCHPT", 4, 2 * n + 16, 0) == nullptr) {
        state.SkipWithError("no pool");
        return;
    }
    pt_node *root = nullptr;
    std::mt19937 rng(7);
    std::vector<uint32_t> q;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t a = rng(), len = 16 + rng() % 17;
        uint8_t key[4];
        kr_put_be32(key, a);
        pt_add(&attr, &root, 4, key, len, reinterpret_cast<void *>((uintptr_t)i + 1));
        q.push_back(a);
    }
    uint32_t i = 0;
    for (auto _ : state) {
        uint8_t key[4];
        kr_put_be32(key, q[i++ % q.size()]);
        benchmark::DoNotOptimize(pt_lookup(root, key, 32, 0));
    }
    pt_clear(&attr, &root);
    pt_attr_destroy(&attr);
}

BENCHMARK(BM_MapCacheLongestMatch)->Arg(50)->Arg(5000);
BENCHMARK(BM_MapCacheLongestMatchHot)->Arg(5000);
BENCHMARK(BM_PeerLongestMatch)->Arg(50)->Arg(5000);
BENCHMARK(BM_TrieLongestMatch)->Arg(100000);

using clk = std::chrono::steady_clock;
double ns_since(clk::time_point t0) { return std::chrono::duration<double, std::nano>(clk::now() - t0).count(); }

// The delete of everything and the IP database's replay, best of 'rounds'.
void bulk(uint32_t rounds)
{
    double del = 1e18, replay = 1e18;
    for (uint32_t r = 0; r < rounds; r++) {
        fill(LISP_MAPCACHE_SLOTS);
        auto t0 = clk::now();
        lisp_delete_all_mappings(lisp_mapcache, 1);
        del = std::min(del, ns_since(t0) / LISP_MAPCACHE_SLOTS);
        t0 = clk::now();
        kr_ipdb_renotify(KR_IPDB_FEATURE_LISP, 0);
        replay = std::min(replay, ns_since(t0) / kAddrs);
        if (lisp_mapcache->ipv4.count != kAddrs) {
            fprintf(stderr, "lisp_mapcache: the replay made %u mappings, not %u\n", lisp_mapcache->ipv4.count, kAddrs);
            exit(1);
        }
        lisp_delete_all_mappings(lisp_mapcache, 1);
    }
    printf("delete of all 5,000 mappings: %.0f ns per mapping; replay of %u addresses over %u ports: %.0f ns per "
           "mapping\n",
           del, kAddrs, kPorts, replay);
}

}  // namespace

int main(int argc, char **argv)
{
    bench::dp_start({.program = "lisp_mapcache", .lock_domain = "lisp bench", .heap_limit = 40960000, .macs = true,
                     .ipdb = true});
    if (kr_lisp_init() != 0) {
        fprintf(stderr, "lisp_mapcache: the overlay could not start\n");
        return 1;
    }
    const uint32_t bd = kr_vlan_primary_to_hwbd(KR_LISP_VLAN);
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    for (uint32_t p = 0; p < kPorts; p++) {
        if (kr_create_port(kFirstPort + p, type) != 0) {
            fprintf(stderr, "lisp_mapcache: a port could not be made\n");
            return 1;
        }
        kr_port_entry_t *e = kr_get_valid_port_entry(kFirstPort + p);
        e->is_lisp = 1;
        e->lisp_info[0] = 0x0B000000;
        e->lisp_info[1] = 0xFF000000;
    }
    kr_lisp_cfg.rloc_ip = 0xC0A8010A;
    kr_lisp_cfg.rloc_ltl = 30;
    kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = 1;
    for (uint32_t i = 0; i < kAddrs; i++) {
        kr_ipdb_entry_t r{};
        r.ip_addr = 0x0B000000 + i + 1;
        r.ltl = kFirstPort + i / 10;
        r.bd = bd;
        kr_ipdb_learn_ip(&r);
    }
    benchmark::Initialize(&argc, argv);
    bench::timed_report report;
    benchmark::RunSpecifiedBenchmarks(&report);
    const double small = report.ns("BM_MapCacheLongestMatch/50"), big = report.ns("BM_MapCacheLongestMatch/5000");
    const double peer = report.ns("BM_PeerLongestMatch/5000"), trie = report.ns("BM_TrieLongestMatch/100000");
    const double hot = report.ns("BM_MapCacheLongestMatchHot/5000");
    if (big > 0 && small > 0)
        printf("longest match: %.1f ns at 50 mappings, %.1f ns at 5,000 (target at most 150: %s; %.2f x the 50 figure, "
               "target at most 2: %s); %.2f x the peer's hash maps at 5,000; the trie alone at 100,000 prefixes %.1f ns\n",
               small, big, big <= 150 ? "met" : "missed", big / small, big / small <= 2 ? "met" : "missed",
               peer > 0 ? big / peer : 0.0, trie);
    if (hot > 0 && small > 0)
        printf("at 5,000 mappings with 50 queries' paths in the caches: %.1f ns (%.2f x the 50 figure)\n", hot,
               hot / small);
    bulk(argc > 1 && strstr(argv[1], "min_time=0.01") != nullptr ? 1 : 5);
    benchmark::Shutdown();
    lisp_delete_all_mappings(lisp_mapcache, 1);
    kr_lisp_exit();
    for (uint32_t p = 0; p < kPorts; p++) kr_destroy_port(kFirstPort + p, nullptr);
    bench::dp_stop();
    return 0;
}
