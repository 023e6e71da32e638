// The port agent's statistics requests against a running host's data path
// (through its character device): message 141338 (collect) and 141339
// (clear and collect) of 512 entries, and message 9004 for a port channel of
// all 32 uplinks (four sub-groups of eight). The host makes at most 300
// virtual ports, so the 512 entries are its 300 ports and 212 indexes without
// a port (answered 0xFFFFFFFF or 1); the 300 alone are a row of their own.
// Per entry (a virtual port, a member) the time and the data-path calls; one
// bare data-path call measured in the same run is the unit. Figures are
// reported, never enforced.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aipc.h"
#include "bench_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_stats_codecs.h"
#include "kr_upacket.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "vim_rix_codecs.h"

namespace {

constexpr uint32_t kHostVeths = 300;   // the host's limit: entries beyond it have no port
constexpr uint32_t kPorts = 512, kUplinks = 32, kCard = 5, kBareRounds = 5000, kRounds = 20;
uint64_t calls;
uint32_t answered;
std::vector<uint8_t> last_answer;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}
int keep_answer(mts_msg_t *, const void *payload, uint32_t length)
{
    answered = length;
    const auto *b = static_cast<const uint8_t *>(payload);
    last_answer.assign(b, b + length);
    return (int)length;
}

using bench::us_since;

int set32(uint32_t op, uint32_t arg, uint32_t v)
{
    uint8_t w[4];
    kr_put_le32(w, v);
    return kr_dpa_call_indirect1(op, arg, 2, w, 4, nullptr);
}

// Channel 1 over uplinks 17..48, sub-groups of eight; its interface index.
uint32_t make_channel()
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(253, 1, 1, w, 4, nullptr) != 0) return 0;
    uint32_t pc = kr_get_le32(w), entry = pc - KR_LTL_PC_FIRST;
    if_index_t ifindex = 0;
    if_index_eth_port_channel_init(&ifindex, 1);
    if (set32(94, pc, 3) != 0 || set32(28, pc, ifindex) != 0 || set32(123, pc, entry) != 0 ||
        set32(125, entry, pc) != 0)
        return 0;
    uint8_t rec[1280] = {};
    for (uint32_t i = 0; i < kUplinks; i++) {
        kr_put_le32(rec + 0x80 + 4 * i, KR_LTL_UPLINK_FIRST + i);   // sub-group i / 8, slot i % 8
        set32(127, KR_LTL_UPLINK_FIRST + i, pc);
        set32(123, KR_LTL_UPLINK_FIRST + i, entry);
    }
    if (kr_dpa_call_indirect1(121, entry, 2, rec, sizeof rec, nullptr) != 0) return 0;
    for (uint32_t sg = 0; sg < kUplinks / 8; sg++) {
        uint8_t r[8];
        kr_put_le32(r, sg);
        kr_put_le32(r + 4, 8);
        if (kr_dpa_call_indirect1(135, entry, 2, r, sizeof r, nullptr) != 0) return 0;
    }
    return ifindex;
}

}  // namespace

int main()
{
    if (!bench::host_start({.program = "port_stats_bench", .root = "portstats-bench", .card = kCard,
                            .uplinks = kUplinks, .vnics = kPorts, .dpa_call = counting_call,
                            .port_answers = keep_answer, .attach_table = true}))
        return 1;
    uint32_t in_dp = 0, last = 0;
    for (uint32_t ltl = KR_LTL_VETH_FIRST; ltl <= KR_LTL_VETH_LAST; ltl++) {
        std::vector<uint8_t> rec(KR_PORT_INFO_REC_LEN);
        if (kr_dpa_call_indirect1(44, ltl, 1, rec.data(), (uint32_t)rec.size(), nullptr) == 0) in_dp++, last = ltl;
    }
    printf("virtual ports in the data path: %u (last LTL %u)\n", in_dp, last);
    // Every virtual port attached to the supervisor with its global index.
    const uint8_t sup[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
    std::vector<uint8_t> req_block(sizeof(vim_rix_stats_req_pld_t) + kPorts * sizeof(vim_rix_stats_req_info_t));
    auto *req = reinterpret_cast<vim_rix_stats_req_pld_t *>(req_block.data());
    req->num_entries = kPorts;
    for (uint32_t p = 0; p < kPorts; p++) {
        if_index_t l = 0, g = 0;
        if_index_lveth_init(&l, kCard, p, 0);
        if_index_veth_init(&g, 0x100 + p, 0);
        kr_attach_info *r = kr_create_attach_info(l, nullptr);
        if (r == nullptr || kr_add_attach_info(r) != 0) {
            fprintf(stderr, "port_stats_bench: attach record %u\n", p);
            return 1;
        }
        r->veth_ifindex = g;
        memcpy(r->slots[0].dov_mac, sup, 6);
        r->slots[0].in_use = 1;
        r->slots[0].current_state = KR_ATT_CS_ATTACHED;
        r->slots[0].attach = r;
        req->entries[p].global_ifindex = g;
        req->entries[p].local_ifindex = l;
    }
    uint8_t *veth_payload = nullptr, *veth300_payload = nullptr;
    uint32_t allocated = 0, veth_len = 0, veth300_len = 0;
    if (vim_rix_stats_req_pld_to_tlv(req, &veth_payload, &allocated, 0, &veth_len, 0) != 0) return 1;
    req->num_entries = kHostVeths;
    allocated = 0;
    if (vim_rix_stats_req_pld_to_tlv(req, &veth300_payload, &allocated, 0, &veth300_len, 0) != 0) return 1;

    uint32_t pc_ifindex = make_channel();
    if (pc_ifindex == 0) {
        fprintf(stderr, "port_stats_bench: the channel was not made\n");
        return 1;
    }
    kr_stats_port_req_t pc_req{};
    pc_req.operation = 0;
    pc_req.interface = pc_ifindex;
    uint8_t *pc_payload = nullptr;
    uint32_t pc_len = 0;
    allocated = 0;
    if (kr_stats_port_req_to_tlv(&pc_req, &pc_payload, &allocated, 0, &pc_len, 0) != 0) return 1;

    // The unit: one bare data-path call (the card number), measured again
    // right before each row, since the machine's load moves both alike.
    // Each figure is the least of its rounds: on a loaded machine that is
    // the one least disturbed.
    auto bare_call = [] {
        uint8_t w[4];
        double best = 1e30;
        for (uint32_t b = 0; b < kBareRounds / 100; b++) {
            auto t = std::chrono::steady_clock::now();
            for (uint32_t i = 0; i < 100; i++) kr_dpa_call_indirect1(54, 0, 1, w, 4, nullptr);
            best = std::min(best, us_since(t) / 100);
        }
        return best;
    };

    uint8_t frame[64] = {};
    memcpy(frame + 6, sup, 6);
    kr_upacket_t pak{};
    pak.mac_start = frame;
    pak.network_start = frame + 14;
    mts_msg_t m{};
    m.pak = &pak;

    struct row {
        const char *name;
        uint32_t opcode;
        uint8_t *payload;
        uint32_t length;
        uint32_t entries;
    };
    const row rows[] = {
        {"141338 collect, 512 entries", 141338, veth_payload, veth_len, kPorts},
        {"141339 clear and collect, 512 entries", 141339, veth_payload, veth_len, kPorts},
        {"141338 collect, the 300 ports", 141338, veth300_payload, veth300_len, kHostVeths},
        {"141339 clear and collect, the 300 ports", 141339, veth300_payload, veth300_len, kHostVeths},
        {"9004 get, a port channel of 32 uplinks", 9004, pc_payload, pc_len, kUplinks},
    };
    for (const row &r : rows) {
        double bare = bare_call();
        calls = 0;
        answered = 0;
        double us = 1e30;
        for (uint32_t i = 0; i < kRounds; i++) {
            auto t0 = std::chrono::steady_clock::now();
            if (r.opcode == 9004)
                kr_port_stat_req_handler(&m, r.opcode, r.payload, r.length);
            else
                kr_port_veth_stats_req_handler(&m, r.opcode, r.payload, r.length);
            us = std::min(us, us_since(t0));
        }
        // Entries answered with their counters (status 0).
        uint32_t served = r.entries;
        if (r.opcode != 9004) {
            vim_rix_stats_rsp_pld_t *back = nullptr;
            served = 0;
            if (vim_rix_stats_rsp_pld_to_struct(&back, last_answer.data(), (int32_t)last_answer.size(), 0) == 0)
                for (uint32_t i = 0; i < back->num_entries; i++) served += back->entries[i].result == 0;
            if (back != nullptr) kr_heap_free(kr_agent_heap, back);
        }
        double per_calls = (double)calls / kRounds / r.entries;
        printf("%s: %.1f us per message (answer %u bytes, %u entries with counters), %.2f us and %.2f data-path "
               "calls per entry; bare call %.2f us, an entry %.2f bare calls\n",
               r.name, us, answered, served, us / r.entries, per_calls, bare, us / r.entries / bare);
    }

    kr_heap_free(kr_agent_heap, veth_payload);
    kr_heap_free(kr_agent_heap, veth300_payload);
    kr_heap_free(kr_agent_heap, pc_payload);
    bench::host_stop();
    return 0;
}
