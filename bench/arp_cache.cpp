// The ARP cache on the packet path: kr_arp_resolve of a valid entry, the
// per-packet call of the overlay and the DHCP relay, with the bridge domain's
// table holding 100 and 1,000 entries (32 buckets), from one and from eight
// threads at once. A resolve takes the bridge domain's lock and the table's
// write lock even for a valid entry, so eight threads contend: the report
// gives ns per call at each thread count and the slowdown of eight against
// one. The peer is an std::unordered_map of the same addresses behind one
// std::mutex, asked in the same run. Then stage 1 itself: an ARP frame of an
// ordinary VLAN (nothing learnt) against an IPv4 frame, in ns per frame.
// Targets, reported and never enforced: at most 100 ns per resolve from one
// thread at 1,000 entries; under 2 ns of stage 1 for a frame that is not ARP.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_dp_env.h"
#include "bench_times.h"
#include "kr_bytes.h"
#include "krarp.h"
#include "krbd.h"
#include "krpacket.h"
#include "kr_platform_pkt.h"
#include "krparse.h"
#include "krporttable.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kVm = 49;
constexpr uint16_t kVlan = 10;
uint32_t g_bd = 0;

uint32_t address(uint32_t i) { return 0x0a000000u + i * 2654435761u % 0x00FFFFFF + 1; }

void fill_to(uint32_t n)
{
    uint8_t prev[4] = {}, rec[KR_ARP_ENTRY_INFO_SIZE];
    // Empty the table, then learn 'n' addresses.
    while (kr_arp_get_next_entry(g_bd, prev, rec) == 0) (void)kr_arp_del_entry(kVlan, rec);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t mac[6] = {0x00, 0x50, 0x56, (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i};
        kr_arp_in_learn(g_bd, address(i), mac);
    }
}

std::mutex g_peer_lock;
std::unordered_map<uint32_t, std::array<uint8_t, 6>> g_peer;

void BM_Resolve(benchmark::State &state)
{
    const uint32_t n = (uint32_t)state.range(0);
    if (state.thread_index() == 0) fill_to(n);
    uint8_t mac[6];
    uint32_t i = (uint32_t)state.thread_index() * 7919u, misses = 0;
    for (auto _ : state) {
        misses += kr_arp_resolve(kVm, 0, kVlan, address(i++ % n), mac) != 0;
        benchmark::DoNotOptimize(mac);
    }
    state.counters["misses"] = misses;
    state.counters["ns_per_call"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate |
                                                                                       benchmark::Counter::kInvert);
}

void BM_PeerMap(benchmark::State &state)
{
    const uint32_t n = (uint32_t)state.range(0);
    if (state.thread_index() == 0) {
        std::lock_guard g(g_peer_lock);
        g_peer.clear();
        for (uint32_t i = 0; i < n; i++) g_peer[address(i)] = {0x00, 0x50, 0x56, (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i};
    }
    uint8_t mac[6];
    uint32_t i = (uint32_t)state.thread_index() * 7919u;
    for (auto _ : state) {
        std::lock_guard g(g_peer_lock);
        auto it = g_peer.find(address(i++ % n));
        if (it != g_peer.end()) memcpy(mac, it->second.data(), 6);
        benchmark::DoNotOptimize(mac);
    }
}

// Stage 1 on one parsed context, called again and again: the frame stays
// where it is, the stage's work is all that is timed.
std::vector<uint8_t> frame_of(bool arp)
{
    std::vector<uint8_t> f(64, 0);
    const uint8_t dst[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, src[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x05};
    memcpy(&f[0], dst, 6);
    memcpy(&f[6], src, 6);
    if (arp) {
        kr_put_be16(&f[12], 0x0806);
        const uint8_t body[28] = {0, 1, 8, 0, 6, 4, 0, 2, 0x00, 0x50, 0x56, 0, 0, 5, 10, 0, 0, 5,
                                  0, 0,  0, 0, 0, 0, 10, 0, 0, 1};
        memcpy(&f[14], body, sizeof body);
    } else {
        kr_put_be16(&f[12], 0x0800);
        const uint8_t ip[20] = {0x45, 0, 0, 46, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 5, 10, 0, 0, 1};
        memcpy(&f[14], ip, sizeof ip);
    }
    return f;
}

void BM_Stage1(benchmark::State &state)
{
    const bool arp = state.range(0) != 0;
    const std::vector<uint8_t> f = frame_of(arp);
    vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    kr_packet_setup_context(ctx, pkt, kVm);
    kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(kVm), 0, -1);
    kr_packet_request_headers(ctx, KR_HDR_L2 | KR_HDR_L3);
    ctx->bd = (uint16_t)g_bd;
    ctx->vlan = kVlan;
    for (auto _ : state) benchmark::DoNotOptimize(kr_arp_input(ctx));
    state.counters["ns_per_frame"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

BENCHMARK(BM_Resolve)->Arg(100)->Arg(1000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PeerMap)->Arg(100)->Arg(1000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Stage1)->Arg(1)->Arg(0);

}  // namespace

int main(int argc, char **argv)
{
    bench::dp_start({.program = "arp_cache", .lock_domain = "arp bench", .heap_limit = 40960000, .macs = true,
                     .packets = true});
    kr_bd_info_t info{};
    info.vdc = 1;
    info.vlan = kVlan;
    info.swbd = kVlan;
    info.bd_type = KR_BD_TYPE_VLAN;
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &info) != 0 || kr_create_port(kVm, type) != 0) {
        fprintf(stderr, "arp_cache: setup failed\n");
        return 1;
    }
    g_bd = info.hwbd;
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x49};
    memcpy(kr_get_valid_port_entry(kVm)->mac, mac, 6);
    benchmark::Initialize(&argc, argv);
    bench::timed_report report;
    benchmark::RunSpecifiedBenchmarks(&report);
    // Per thread-call for the threaded runs.
    const double one = report.ns("BM_Resolve/1000/real_time/threads:1");
    const double eight = report.ns("BM_Resolve/1000/real_time/threads:8");
    const double peer1 = report.ns("BM_PeerMap/1000/real_time/threads:1");
    if (one > 0) {
        printf("resolve at 1,000 entries, one thread: %.1f ns per call (target at most 100: %s); %.2f x the peer map\n",
               one, one <= 100 ? "met" : "missed", peer1 > 0 ? one / peer1 : 0.0);
        if (eight > 0)
            printf("eight threads at once: %.1f ns per call of each thread, %.2f x one thread (the locks' contention)\n",
                   eight, eight / one);
    }
    const double arp = report.ns("BM_Stage1/1"), other = report.ns("BM_Stage1/0");
    if (other > 0)
        printf("stage 1: %.2f ns for a frame that is not ARP (target under 2: %s), %.1f ns for an ARP frame of an "
               "ordinary VLAN\n",
               other, other < 2 ? "met" : "missed", arp);
    benchmark::Shutdown();
    uint32_t destroyer = KR_BD_CREATOR_AGENT;
    kr_bd_destroy(g_bd, &destroyer, 0);
    kr_destroy_port(kVm, nullptr);
    bench::dp_stop();
    return 0;
}
