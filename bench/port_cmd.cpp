// The port agent's port command message against a running host's data path
// (through its character device): 512 entries, one per virtual port, of five
// commands each (enable, MTU, speed, duplex, auto-negotiation), applied and
// answered, with the data-path calls each entry makes; one bare data-path
// call measured in the same run is the unit. The entries go as one message
// of all 512 (decoded an entry at a time, within the agent heap's limit of
// 1,024,000 bytes) and as eight messages of 64. Figures are reported, never
// enforced.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aipc.h"
#include "bench_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krportagent.h"

namespace {

constexpr uint32_t kPorts = 512, kUplinks = 32, kCard = 5, kRounds = 20000, kCmds = 5;
uint64_t calls;
uint32_t answered;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}
int keep_answer(mts_msg_t *, const void *, uint32_t length)
{
    answered = length;
    return (int)length;
}

}  // namespace

int main()
{
    const uint8_t sup[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
    if (!bench::host_start({.program = "port_cmd_bench", .root = "portcmd-bench", .card = kCard, .uplinks = kUplinks,
                            .vnics = kPorts, .dpa_call = counting_call, .port_answers = keep_answer, .sup = sup,
                            .sup_state = KR_DOV_STATE_HB, .veth_map = true}))
        return 1;
    // The supervisor's global indexes of the virtual ports, as their attach
    // acknowledgements install them.
    std::vector<uint32_t> global(kPorts);
    for (uint32_t p = 0; p < kPorts; p++) {
        if_index_t l = 0, g = 0;
        if_index_lveth_init(&l, kCard, p, 0);
        if_index_veth_init(&g, 0x100 + p, 0);
        kr_attach_veth(l, g);
        global[p] = g;
    }

    // The unit: one bare data-path call (the card number).
    double bare = bench::bare_call_us(kRounds);

    uint8_t frame[64] = {};
    memcpy(frame + 6, sup, 6);
    kr_upacket_t pak{};
    pak.mac_start = frame;
    pak.network_start = frame + 14;
    mts_msg_t m{};
    m.pak = &pak;
    const uint32_t entry_size = sizeof(rix_agents_port_cmd_intf_entry_t) + kCmds * sizeof(rix_agents_port_cmd_t);
    const uint32_t codes[kCmds] = {1, 6, 3, 4, 5}, values[kCmds] = {0, 1500, 10000, 2, 1};
    // One message of 'n' entries from port 'first' on, encoded as a supervisor
    // sends it, handled; its time in us and data-path calls.
    auto run = [&](uint32_t first, uint32_t n, uint32_t *bytes_out) {
        std::vector<uint8_t> block(sizeof(rix_agents_port_cmd_payld_t) + n * entry_size, 0);
        auto *rec = reinterpret_cast<rix_agents_port_cmd_payld_t *>(block.data());
        rec->data.num_intf = n;
        for (uint32_t i = 0; i < n; i++) {
            auto *e = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(rec->entries + i * entry_size);
            e->if_index = global[first + i];
            e->num_cmds = kCmds;
            for (uint32_t c = 0; c < kCmds; c++) {
                e->cmds[c].cmd = codes[c];
                memcpy(e->cmds[c].param, &values[c], 4);
            }
        }
        uint8_t *payload = nullptr;
        uint32_t allocated = 0, used = 0;
        if (rix_agents_port_cmd_payld_to_tlv(rec, &payload, &allocated, 0, &used, 0) != 0) return -1.0;
        *bytes_out += used;
        auto t0 = std::chrono::steady_clock::now();
        kr_port_cmd_handler(&m, 148501, payload, used);
        double us = bench::us_since(t0);
        kr_heap_free(kr_agent_heap, payload);
        return us;
    };

    uint32_t one_bytes = 0;
    calls = 0;
    // The first message pays for every port's first use: it warms up and is not counted.
    run(0, kPorts, &one_bytes);
    calls = 0;
    one_bytes = 0;
    double one_us = run(0, kPorts, &one_bytes);
    uint64_t one_calls = calls;
    uint32_t one_answer = answered;

    uint32_t split_bytes = 0;
    double split_us = 0;
    calls = 0;
    for (uint32_t first = 0; first < kPorts; first += 64) split_us += run(first, 64, &split_bytes);
    uint64_t split_calls = calls;

    printf("bare data-path call (op 54): %.2f us\n", bare);
    printf("one message of %u entries x %u commands (%u bytes): %.1f ms, %.1f us and %.2f data-path calls per entry "
           "(%.1f bare calls), answer %u bytes\n",
           kPorts, kCmds, one_bytes, one_us / 1000, one_us / kPorts, (double)one_calls / kPorts, one_us / kPorts / bare,
           one_answer);
    printf("8 messages of 64 entries x %u commands (%u bytes): %.1f ms, %.1f us and %.2f data-path calls per entry "
           "(%.1f bare calls)\n",
           kCmds, split_bytes, split_us / 1000, split_us / kPorts, (double)split_calls / kPorts,
           split_us / kPorts / bare);

    bench::host_stop();
    return 0;
}
