// Option 82 per frame on the packet path: the insertion (the copy with room
// for the option, the move, the option and both checksums) and the removal
// (the move of the later options and the UDP checksum) on DHCP messages of
// a 300-byte and a 1,400-byte UDP payload, against one kr_platform_copy_packet
// of the same frame measured in the same run. Each rewrite needs a fresh
// frame in a parsed context, so that setup is measured alone too and taken
// off. Target, reported and never enforced: the insertion at most 2 x the copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_dp_env.h"
#include "bench_times.h"
#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krcard.h"
#include "krdhcps_pkt.h"
#include "krip_cksum.h"
#include "krpacket.h"
#include "krporttable.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kClient = 60;

// A DHCP message of 'payload' UDP bytes, from the client: DISCOVER with the
// end behind option 53, or OFFER with option 82 between 53 and 54.
std::vector<uint8_t> frame(uint32_t payload, bool offer)
{
    std::vector<uint8_t> f(42 + payload, 0);
    const uint8_t eth[14] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    memcpy(f.data(), eth, 14);
    uint8_t *ip = &f[14];
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(28 + payload));
    ip[8] = 64;
    ip[9] = 17;
    memset(ip + 16, 0xff, 4);
    kr_ip_hdr_checksum(ip);
    uint8_t *udp = &f[34];
    kr_put_be16(udp, offer ? 67 : 68);
    kr_put_be16(udp + 2, offer ? 68 : 67);
    kr_put_be16(udp + 4, (uint16_t)(8 + payload));
    uint8_t *m = &f[42];
    m[0] = offer ? 2 : 1;
    m[1] = 1;
    m[2] = 6;
    memcpy(m + 28, eth + 6, 6);
    const uint8_t cookie[4] = {99, 130, 83, 99};
    memcpy(m + 236, cookie, 4);
    size_t at = 240;
    m[at++] = 53;
    m[at++] = 1;
    m[at++] = offer ? 2 : 1;
    if (offer) {
        const uint8_t agent[] = {82, 8, 1, 2, 'p', '1', 2, 2, 'r', '1', 54, 4, 10, 0, 0, 1};
        memcpy(m + at, agent, sizeof agent);
        at += sizeof agent;
    }
    m[at] = 255;
    return f;
}

kr_packet_ctx_t *parsed(const std::vector<uint8_t> &f)
{
    vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    kr_packet_setup_context(ctx, pkt, kClient);
    kr_packet_parse_header(ctx, KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4 | KR_HDR_DHCP);
    return ctx;
}

void release(kr_packet_ctx_t *ctx)
{
    if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    kr_free_packet(ctx);
}

enum Work { kSetup, kInsert, kRemove };

void BM_Rewrite(benchmark::State &state)
{
    const Work work = (Work)state.range(0);
    const std::vector<uint8_t> f = frame((uint32_t)state.range(1), work == kRemove);
    for (auto _ : state) {
        kr_packet_ctx_t *ctx = parsed(f);
        if (work == kInsert) kr_dhcps_add_opt82_one_pkt(ctx);
        if (work == kRemove) kr_dhcps_remove_opt82_one_pkt(ctx);
        benchmark::DoNotOptimize(ctx->platform_pkt);
        release(ctx);
    }
}

void BM_Copy(benchmark::State &state)
{
    const std::vector<uint8_t> f = frame((uint32_t)state.range(0), false);
    vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
    for (auto _ : state) {
        vmk_PktHandle *copy = kr_platform_copy_packet(pkt, 106);
        benchmark::DoNotOptimize(copy);
        kr_platform_free_packet(copy);
    }
    kr_platform_free_packet(pkt);
}

BENCHMARK(BM_Rewrite)->ArgsProduct({{kSetup, kInsert, kRemove}, {300, 1400}});
BENCHMARK(BM_Copy)->Arg(300)->Arg(1400);

}  // namespace

int main(int argc, char **argv)
{
    bench::dp_start({.program = "dhcp_opt82", .lock_domain = "dhcp bench", .heap_limit = 40960000, .macs = true,
                     .packets = true, .dhcps = true});
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    uint8_t sup[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    if (kr_create_port(kClient, type) != 0 || kr_set_card_pri_dov_mac(0, sup) != 0) {
        fprintf(stderr, "dhcp_opt82: setup failed\n");
        return 1;
    }
    kr_get_valid_port_entry(kClient)->veth_if_index = 0x1c000040;
    benchmark::Initialize(&argc, argv);
    bench::timed_report report;
    benchmark::RunSpecifiedBenchmarks(&report);
    for (int size : {300, 1400}) {
        const std::string n = std::to_string(size);
        const double setup = report.ns("BM_Rewrite/0/" + n), copy = report.ns("BM_Copy/" + n);
        const double insert = report.ns("BM_Rewrite/1/" + n) - setup, remove = report.ns("BM_Rewrite/2/" + n) - setup;
        if (copy > 0)
            printf("%d-byte payload: insertion %.1f ns (%.2f x one copy of %.1f ns, target at most 2: %s), "
                   "removal %.1f ns\n",
                   size, insert, insert / copy, copy, insert <= 2 * copy ? "met" : "missed", remove);
    }
    benchmark::Shutdown();
    kr_destroy_port(kClient, nullptr);
    bench::dp_stop();
    return 0;
}
