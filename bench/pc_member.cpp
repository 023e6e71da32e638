// The member choice of frames leaving on a port channel: kr_pc_get_rbh on
// parsed contexts of 256 UDP flows (different source MACs and ports) for a
// sub-group of four members, then the member slot. Measured for the default
// algorithm (source MAC) and for source-and-destination IP and port (two
// keys), each against a peer in the same run: the same keys hashed by the
// shift register bit by bit, 63 steps a key, as the hash is defined.
// Reports ns (thread CPU time) per frame and the ratio peer / module; the
// program fails only when the two disagree on a member.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_dp_env.h"
#include "kr_bytes.h"
#include "kr_platform_dp.h"
#include "krpacket.h"
#include "krpc_loadbal.h"
#include "krporttable.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kFlows = 256;
constexpr uint32_t kMembers = 4;
const uint32_t kMemberLtl[8] = {17, 18, 19, 20, 17, 18, 19, 20};
std::vector<kr_packet_ctx_t *> g_ctx;
bool g_disagree = false;

void fail(const char *what)
{
    fprintf(stderr, "pc_member_bench: %s failed\n", what);
    exit(1);
}

// An Ethernet, IPv4 and UDP frame of flow 'i'.
std::vector<uint8_t> udp_frame(uint32_t i)
{
    std::vector<uint8_t> f(64, 0);
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x60};
    const uint8_t src[6] = {0x02, 0, 0, 0, (uint8_t)(i >> 8), (uint8_t)i};
    memcpy(&f[0], dst, 6);
    memcpy(&f[6], src, 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    kr_put_be16(ip + 2, 50);
    ip[8] = 64;
    ip[9] = 17;
    kr_put_be32(ip + 12, 0x0A010000 + i);
    kr_put_be32(ip + 16, 0x0A040506);
    uint32_t sum = 0;
    for (int k = 0; k < 20; k += 2) sum += kr_get_be16(ip + k);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
    uint8_t *udp = ip + 20;
    kr_put_be16(udp, (uint16_t)(20000 + i));
    kr_put_be16(udp + 2, 53);
    kr_put_be16(udp + 4, 30);
    return f;
}

void start_data_path()
{
    bench::dp_start({.program = "pc_member_bench", .packets = true});
    kr_init_bem_tbl();
    for (uint32_t i = 0; i < kFlows; i++) {
        std::vector<uint8_t> f = udp_frame(i);
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        if (pkt == nullptr || ctx == nullptr) fail("context");
        kr_packet_setup_context(ctx, pkt, 50);
        memcpy(ctx->dmac, f.data(), 6);
        memcpy(ctx->smac, f.data() + 6, 6);
        // Parsed as the egress setup leaves a frame for a port channel.
        kr_packet_parse_header(ctx, KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4);
        g_ctx.push_back(ctx);
    }
}

void set_algo(uint32_t algo)
{
    uint8_t b[4];
    kr_put_le32(b, algo);
    kr_set_port_pc_load_balance_algo(0, b);
}

// The peer: the shift register as defined, bit by bit.
uint32_t serial_hash(uint64_t key)
{
    if (key == 0) return 0;
    uint32_t s = 0x1FFFF;
    for (int i = 62; i >= 0; i--) {
        uint32_t b = (uint32_t)((key >> i) & 1) ^ ((s >> 16) & 1) ^ ((s >> 3) & 1);
        s = ((s & 0xFFFF) << 1) | b;
    }
    return s & 0xFF;
}

uint32_t module_member(kr_packet_ctx_t *ctx) { return kMemberLtl[kr_pc_get_rbh(ctx, kMembers)]; }

uint32_t peer_member(kr_packet_ctx_t *ctx)
{
    uint64_t S, D;
    kr_pc_build_frame_keys(ctx, &S, &D);
    return kMemberLtl[kr_rbh_bem_tbl[kMembers - 1][serial_hash(S) ^ serial_hash(D)]];
}

void run(benchmark::State &state, uint32_t algo, uint32_t (*choose)(kr_packet_ctx_t *))
{
    static bool started = false;
    if (!started) {
        start_data_path();
        started = true;
    }
    set_algo(algo);
    for (kr_packet_ctx_t *ctx : g_ctx)
        if (module_member(ctx) != peer_member(ctx)) g_disagree = true;
    uint64_t sum = 0;
    for (auto _ : state) {
        for (kr_packet_ctx_t *ctx : g_ctx) sum += choose(ctx);
        benchmark::DoNotOptimize(sum);
    }
    if (g_disagree) state.SkipWithError("the module and the peer chose different members");
    const double frames = (double)state.iterations() * kFlows;
    state.SetItemsProcessed((int64_t)frames);
    state.counters["ns_per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    set_algo(KR_LOAD_BAL_DEFAULT);
}

void BM_MemberDefault(benchmark::State &s) { run(s, KR_LOAD_BAL_DEFAULT, module_member); }
void BM_MemberDefaultPeer(benchmark::State &s) { run(s, KR_LOAD_BAL_DEFAULT, peer_member); }
void BM_MemberIpPort(benchmark::State &s) { run(s, 12, module_member); }
void BM_MemberIpPortPeer(benchmark::State &s) { run(s, 12, peer_member); }

// Collects each run's CPU time per frame for the closing lines.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // A single run, or the median of repetitions.
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            per_frame[r.run_name.function_name] = r.GetAdjustedCPUTime() / kFlows;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> per_frame;
};

}  // namespace

BENCHMARK(BM_MemberDefault);
BENCHMARK(BM_MemberDefaultPeer);
BENCHMARK(BM_MemberIpPort);
BENCHMARK(BM_MemberIpPortPeer);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto line = [&](const char *label, const char *module, const char *peer) {
        auto m = reporter.per_frame.find(module), p = reporter.per_frame.find(peer);
        if (m == reporter.per_frame.end() || p == reporter.per_frame.end()) return;
        printf("member choice, %-28s %6.1f ns per frame; bit-serial peer %6.1f ns; peer / module %.1f\n", label,
               m->second, p->second, p->second / m->second);
    };
    line("source MAC (default):", "BM_MemberDefault", "BM_MemberDefaultPeer");
    line("source and dest IP and port:", "BM_MemberIpPort", "BM_MemberIpPortPeer");
    benchmark::Shutdown();
    bench::dp_stop();
    if (g_disagree) {
        fprintf(stderr, "pc_member_bench: the module and the peer chose different members\n");
        return 1;
    }
    return 0;
}
