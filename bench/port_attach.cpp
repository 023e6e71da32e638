// The port agent's attach notifications in one burst against a running
// host's data path (through its character device): 512 virtual ports
// attached and detached, with the data-path calls each makes, and the cost
// of kr_ifindex_to_lltl, which asks the data path for the card every time;
// one bare data-path call measured in the same run is the unit. Figures are
// reported, never enforced.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "aipc.h"
#include "bench_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krport_attach.h"
#include "krportagent.h"

namespace {

constexpr uint32_t kPorts = 512, kCard = 5, kRounds = 20000;
uint64_t calls;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}
using bench::us_since;

void record(uint8_t *b, uint8_t op, uint32_t ls)
{
    memset(b, 0, KR_ATTACH_NOTIFY_LEN);
    b[KR_ATT_OFF_OP] = op;
    b[KR_ATT_OFF_UUID_TYPE] = 1;
    b[KR_ATT_OFF_PORT_KIND] = KR_PORT_KIND_VM;
    b[KR_ATT_OFF_NIC_NUM] = 255;
    kr_put_le32(b + KR_ATT_OFF_LS_PORT, ls);
    snprintf(reinterpret_cast<char *>(b + KR_ATT_OFF_VM_UUID), KR_ATT_UUID_LEN, "4211-%04u", ls);
    snprintf(reinterpret_cast<char *>(b + KR_ATT_OFF_VM_NAME), KR_ATT_VM_NAME_LEN, "vm%u", ls);
    b[KR_ATT_OFF_MAC + 4] = (uint8_t)(ls >> 8);
    b[KR_ATT_OFF_MAC + 5] = (uint8_t)ls;
}

}  // namespace

int main()
{
    if (!bench::host_start({.program = "port_attach_bench", .root = "portattach-bench", .card = kCard, .vnics = kPorts,
                            .dpa_call = counting_call, .attach_table = true}))
        return 1;
    kr_port_setup = {0, KR_IFTYPE_LVETH, KR_IFTYPE_RIX_ETH};

    // The unit: one bare data-path call (the card number).
    double bare = bench::bare_call_us(kRounds);

    uint8_t rec[KR_ATTACH_NOTIFY_LEN];
    calls = 0;
    auto t = std::chrono::steady_clock::now();
    for (uint32_t ls = 0; ls < kPorts; ls++) {
        record(rec, KR_ATTACH_OP_ATTACH, ls);
        kr_port_process_attach_notify(rec);
    }
    double attach_us = us_since(t);
    uint64_t attach_calls = calls;

    calls = 0;
    t = std::chrono::steady_clock::now();
    for (uint32_t ls = 0; ls < kPorts; ls++) {
        record(rec, KR_ATTACH_OP_DETACH, ls);
        kr_port_process_attach_notify(rec);
    }
    double detach_us = us_since(t);
    uint64_t detach_calls = calls;

    if_index_t idx = 0;
    if_index_lveth_init(&idx, kCard, 7, 0);
    calls = 0;
    t = std::chrono::steady_clock::now();
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kRounds; i++) sum += kr_ifindex_to_lltl(idx);
    double lltl = us_since(t) / kRounds;

    printf("bare data-path call (op 54): %.2f us\n", bare);
    printf("512 attach notifications: %.1f ms, %.1f us and %.2f data-path calls per attach (%.1f bare calls)\n",
           attach_us / 1000, attach_us / kPorts, (double)attach_calls / kPorts, attach_us / kPorts / bare);
    printf("512 detach notifications: %.1f ms, %.1f us and %.2f data-path calls per detach (%.1f bare calls)\n",
           detach_us / 1000, detach_us / kPorts, (double)detach_calls / kPorts, detach_us / kPorts / bare);
    printf("kr_ifindex_to_lltl of a virtual port: %.2f us, %.2f data-path calls (%.2f bare calls)%s\n", lltl,
           (double)calls / kRounds, lltl / bare, sum == 56u * kRounds ? "" : " (wrong LTL)");
    printf("records left: %u\n", attach_list_num);

    bench::host_stop();
    return 0;
}
