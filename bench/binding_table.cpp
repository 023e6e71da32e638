// The DHCP binding table: lookups and insertions with the table holding 100,
// 1,000 and 2,048 (full) bindings, by 10,000 and 100,000 distinct client
// keys (MAC and VLAN) cycled through, so that most keys miss; each call
// takes the binding-table lock as the snooping stages do. The peer is an
// std::unordered_map of the same keys, looked up in the same run. An
// insertion of a key the table holds renews it; of a new key it adds one
// (taken out again after the batch, untimed) or, at 2,048, is refused.
// Reported per call: ns, the share of hits, and at the end the cost at
// 2,048 bindings against 100 (flat: within 1.5 times). Figures are
// reported, never enforced.
#include <benchmark/benchmark.h>

#include <array>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>
#include <vector>

#include "bench_dp_env.h"
#include "kr_bytes.h"
#include "krdhcps.h"
#include "krdhcps_binding_table.h"
#include "vmksim.h"

namespace {

constexpr uint16_t kVlan = 10;
constexpr uint32_t kBatch = 256;

uint64_t ns_now()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// Key i: a MAC of the VMware range spread by a multiplier, as clients' MACs are.
void mac_of(uint32_t i, uint8_t mac[6])
{
    const uint32_t x = i * 2654435761u;
    const uint8_t m[6] = {0x00, 0x50, 0x56, (uint8_t)(x >> 16), (uint8_t)(x >> 8), (uint8_t)x};
    memcpy(mac, m, 6);
}

kr_dhcps_be_t binding(uint32_t i)
{
    kr_dhcps_be_t be{};
    be.ip_addr = 0x0000000A + (i << 8);
    be.vlan = kVlan;
    mac_of(i, be.mac);
    be.lltl = 50 + i % 500;
    be.lease = 3600;
    be.type = KR_DHCPS_BE_DYNAMIC;
    return be;
}

// The table holding keys 0 to fill - 1, nothing else.
void fill_to(uint32_t fill)
{
    kr_dhcps_binding_table_flush(&kr_dhcp_bt);
    vmk_SpinlockLock(dhcps_bt_lock);
    for (uint32_t i = 0; i < fill; i++) {
        kr_dhcps_be_t be = binding(i);
        if (kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr) != 0) {
            fprintf(stderr, "binding_table: fill failed at %u\n", i);
            exit(1);
        }
    }
    vmk_SpinlockUnlock(dhcps_bt_lock);
}

std::map<std::string, double> g_ns;   // ns per call of each case

void BM_Lookup(benchmark::State &state)
{
    const uint32_t fill = (uint32_t)state.range(0), keys = (uint32_t)state.range(1);
    fill_to(fill);
    std::vector<std::array<uint8_t, 6>> macs(keys);
    for (uint32_t i = 0; i < keys; i++) mac_of(i, macs[i].data());
    uint32_t k = 0;
    uint64_t hits = 0, calls = 0;
    const uint64_t t0 = ns_now();
    for (auto _ : state) {
        vmk_SpinlockLock(dhcps_bt_lock);
        const kr_dhcps_bind_entry_t *e = kr_dhcps_binding_node_lookup(&kr_dhcp_bt, macs[k].data(), kVlan);
        vmk_SpinlockUnlock(dhcps_bt_lock);
        hits += e != nullptr;
        benchmark::DoNotOptimize(e);
        calls++;
        if (++k == keys) k = 0;
    }
    const double ns = calls != 0 ? (double)(ns_now() - t0) / (double)calls : 0;
    state.counters["ns_per_lookup"] = ns;
    state.counters["hits"] = calls != 0 ? (double)hits / (double)calls : 0;
    // The chains a lookup walks: the longest, and the buckets that hold any.
    uint32_t longest = 0, used = 0;
    for (uint32_t b = 0; b < kr_dhcp_bt.num_buckets; b++) {
        uint32_t n = 0;
        for (const kr_dhcps_bind_entry_t *e = kr_dhcp_bt.buckets[b]; e != nullptr; e = e->hash_next) n++;
        longest = n > longest ? n : longest;
        used += n != 0;
    }
    state.counters["longest_chain"] = longest;
    state.counters["buckets_used"] = used;
    g_ns["lookup/" + std::to_string(fill) + "/" + std::to_string(keys)] = ns;
}

void BM_PeerUnorderedMap(benchmark::State &state)
{
    const uint32_t fill = (uint32_t)state.range(0), keys = (uint32_t)state.range(1);
    auto key_of = [](uint32_t i) {
        uint8_t m[6];
        mac_of(i, m);
        uint64_t v = kVlan;
        for (uint8_t b : m) v = v << 8 | b;
        return v;
    };
    std::unordered_map<uint64_t, kr_dhcps_be_t> map;
    for (uint32_t i = 0; i < fill; i++) map.emplace(key_of(i), binding(i));
    std::vector<uint64_t> probe(keys);
    for (uint32_t i = 0; i < keys; i++) probe[i] = key_of(i);
    uint32_t k = 0;
    uint64_t calls = 0;
    const uint64_t t0 = ns_now();
    for (auto _ : state) {
        auto it = map.find(probe[k]);
        benchmark::DoNotOptimize(it);
        calls++;
        if (++k == keys) k = 0;
    }
    const double ns = calls != 0 ? (double)(ns_now() - t0) / (double)calls : 0;
    state.counters["ns_per_lookup"] = ns;
    g_ns["peer/" + std::to_string(fill) + "/" + std::to_string(keys)] = ns;
}

void BM_Insert(benchmark::State &state)
{
    const uint32_t fill = (uint32_t)state.range(0), keys = (uint32_t)state.range(1);
    fill_to(fill);
    uint32_t k = 0;
    uint64_t renewed = 0, added = 0, refused = 0, calls = 0, timed = 0;
    std::vector<kr_dhcps_be_t> batch(kBatch), taken_out;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; i++) {
            batch[i] = binding(k);
            if (++k == keys) k = 0;
        }
        const uint64_t t0 = ns_now();
        vmk_SpinlockLock(dhcps_bt_lock);
        for (const kr_dhcps_be_t &be : batch) {
            const uint32_t before = kr_dhcp_bt.cur_cnt;
            const uint32_t rc = kr_dhcps_binding_entry_insert(&kr_dhcp_bt, &be, 0, nullptr);
            if (rc != 0) {
                refused++;
            } else if (kr_dhcp_bt.cur_cnt > before) {
                added++;
                taken_out.push_back(be);
            } else {
                renewed++;
            }
        }
        vmk_SpinlockUnlock(dhcps_bt_lock);
        timed += ns_now() - t0;
        calls += kBatch;
        // Back to the fill, untimed.
        state.PauseTiming();
        vmk_SpinlockLock(dhcps_bt_lock);
        for (const kr_dhcps_be_t &be : taken_out)
            kr_dhcps_binding_entry_remove(&kr_dhcp_bt, be.mac, be.vlan, be.type, 0);
        vmk_SpinlockUnlock(dhcps_bt_lock);
        taken_out.clear();
        state.ResumeTiming();
    }
    const double ns = calls != 0 ? (double)timed / (double)calls : 0;
    state.SetItemsProcessed((int64_t)calls);
    state.counters["ns_per_insert"] = ns;
    state.counters["renewed"] = calls != 0 ? (double)renewed / (double)calls : 0;
    state.counters["added"] = calls != 0 ? (double)added / (double)calls : 0;
    state.counters["refused"] = calls != 0 ? (double)refused / (double)calls : 0;
    g_ns["insert/" + std::to_string(fill) + "/" + std::to_string(keys)] = ns;
}

void register_cases()
{
    for (auto [name, fn] : {std::make_pair("BM_Lookup", BM_Lookup), std::make_pair("BM_PeerUnorderedMap", BM_PeerUnorderedMap),
                            std::make_pair("BM_Insert", BM_Insert)}) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(name, fn);
        for (int64_t fill : {100, 1000, 2048})
            for (int64_t keys : {10000, 100000}) b->Args({fill, keys});
    }
}

}  // namespace

int main(int argc, char **argv)
{
    vmksim_SetLockChecking(false);
    bench::dp_start({.program = "binding_table", .lock_domain = "binding table bench", .ipdb = true, .dhcps = true});
    register_cases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const char *op : {"lookup", "insert"}) {
        for (const char *keys : {"10000", "100000"}) {
            const auto small = g_ns.find(std::string(op) + "/100/" + keys);
            const auto full = g_ns.find(std::string(op) + "/2048/" + keys);
            if (small == g_ns.end() || full == g_ns.end() || small->second <= 0) continue;
            const double ratio = full->second / small->second;
            printf("%-6s by %6s keys: %6.1f ns at 100 bindings, %6.1f ns at 2048, ratio %.2f (flat within 1.5: %s)\n",
                   op, keys, small->second, full->second, ratio, ratio <= 1.5 ? "yes" : "NO");
        }
    }
    for (const char *keys : {"10000", "100000"}) {
        const auto ours = g_ns.find(std::string("lookup/2048/") + keys);
        const auto peer = g_ns.find(std::string("peer/2048/") + keys);
        if (ours != g_ns.end() && peer != g_ns.end() && peer->second > 0)
            printf("lookup at 2048 bindings by %6s keys against std::unordered_map: %.2f times\n", keys,
                   ours->second / peer->second);
    }
    benchmark::Shutdown();
    bench::dp_stop();
    return 0;
}
