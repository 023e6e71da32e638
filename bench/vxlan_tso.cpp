// Software segmentation of large TCP packets inside VXLAN: a 64,000-byte
// payload (an encapsulated large TCP packet as a guest hands it over, MSS
// 1448) cut into 1500-byte VXLAN frames by the egress list stage's late
// cut, from the list to the released segments, in Gbit/s of payload on one
// core (processor time). The peer, in the same run, copies the same payload
// bytes into the same number of segment buffers with memcpy. Target,
// reported and never enforced: at least 10 Gbit/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_dp_env.h"
#include "bench_times.h"
#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krlisp.h"
#include "krlisp_tso.h"
#include "krpacket.h"
#include "krporttable.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kUplink = 17, kVm = 60;
constexpr uint32_t kPayload = 64000, kHdrs = 64 + 20 + 32, kSeg = 1384;

std::vector<uint8_t> large_frame()
{
    std::vector<uint8_t> f(kHdrs + kPayload, 0);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *o = &f[14];
    o[0] = 0x45;
    kr_put_be16(o + 2, (uint16_t)(f.size() - 14));
    o[8] = 64;
    o[9] = 17;
    kr_put_be16(&f[36], 8472);
    kr_put_be16(&f[38], (uint16_t)(f.size() - 34));
    f[42] = 0x08;
    kr_put_be16(&f[62], 0x0800);
    uint8_t *ip = &f[64];
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(20 + 32 + kPayload));
    ip[8] = 64;
    ip[9] = 6;
    kr_put_be32(ip + 12, 0xC0A80101);
    kr_put_be32(ip + 16, 0xC0A80102);
    uint8_t *tcp = ip + 20;
    tcp[12] = 8 << 4;
    tcp[13] = 0x10;
    for (uint32_t i = 0; i < kPayload; i++) f[kHdrs + i] = (uint8_t)(i * 7 + 3);
    return f;
}

void BM_VxlanLateTso(benchmark::State &state)
{
    const std::vector<uint8_t> f = large_frame();
    // Contexts with their large packet are made ahead, a batch at a time
    // outside the timing, so that the pauses stay few.
    constexpr uint32_t kBatch = 64;
    kr_packet_ctx_t *ctx[kBatch];
    for (kr_packet_ctx_t *&c : ctx) c = kr_alloc_packet_context();
    uint32_t ready = 0;
    uint64_t segs = 0;
    for (auto _ : state) {
        if (ready == 0) {
            state.PauseTiming();
            for (kr_packet_ctx_t *c : ctx) {
                vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 64);
                kr_platform_packet_set_large_tcp(p, 1448);
                kr_platform_packet_set_must_csum(p);
                kr_packet_setup_context(c, p, kVm);
                kr_platform_pktlist_enqueue(c->pktlist, p, nullptr);
                c->dest_ltl = kUplink;
                c->lisp_flags = LISP_ENCAPSULATED;
            }
            ready = kBatch;
            state.ResumeTiming();
        }
        kr_packet_ctx_t *c = ctx[--ready];
        vxlan_late_tso(c);
        segs += kr_platform_pktlist_size(c->pktlist);
        kr_platform_pktlist_free(c->pktlist);
    }
    for (uint32_t i = 0; i < ready; i++) kr_platform_pktlist_free(ctx[i]->pktlist);
    for (kr_packet_ctx_t *c : ctx) {
        c->platform_pkt = nullptr;
        kr_free_packet(c);
    }
    state.counters["segments"] = (double)segs / (double)state.iterations();
    state.SetBytesProcessed((int64_t)state.iterations() * kPayload);
}

void BM_MemcpyPeer(benchmark::State &state)
{
    const std::vector<uint8_t> f = large_frame();
    const uint32_t n = (kPayload + kSeg - 1) / kSeg;
    std::vector<std::vector<uint8_t>> out(n, std::vector<uint8_t>(kHdrs + kSeg));
    for (auto _ : state) {
        for (uint32_t k = 0; k < n; k++) {
            const uint32_t len = k + 1 < n ? kSeg : kPayload - k * kSeg;
            memcpy(out[k].data() + kHdrs, f.data() + kHdrs + k * kSeg, len);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kPayload);
}

BENCHMARK(BM_VxlanLateTso);
BENCHMARK(BM_MemcpyPeer);

}  // namespace

int main(int argc, char **argv)
{
    bench::dp_start({.program = "vxlan_tso", .packets = true});
    uint8_t t[4];
    kr_put_le32(t, KR_PORT_TYPE_PHYS);
    if (kr_create_port(kUplink, t) != 0) return 1;
    kr_get_ltl_port_entry(kUplink)->mtu = 1500;
    kr_put_le32(t, KR_PORT_TYPE_VIRT);
    if (kr_create_port(kVm, t) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    bench::timed_report report;
    benchmark::RunSpecifiedBenchmarks(&report);
    const double tso = report.cpu_ns("BM_VxlanLateTso"), peer = report.cpu_ns("BM_MemcpyPeer");
    if (tso > 0 && peer > 0) {
        const double gbit = kPayload * 8.0 / tso, peer_gbit = kPayload * 8.0 / peer;
        printf("64 KB TCP into 1500-byte VXLAN frames: %.1f Gbit/s of payload on one core (target at least 10: %s); "
               "memcpy of the same bytes %.1f Gbit/s, the cut at %.2f of it\n",
               gbit, gbit >= 10 ? "met" : "missed", peer_gbit, gbit / peer_gbit);
    }
    benchmark::Shutdown();
    kr_destroy_port(kUplink, nullptr);
    kr_destroy_port(kVm, nullptr);
    bench::dp_stop();
    return 0;
}
