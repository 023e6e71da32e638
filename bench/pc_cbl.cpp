// Per-VLAN forwarding states against a running host's data path (through its
// character device), sent by the supervisor peer over the agent's transport:
// 148491 with a list entry of 4094 VLANs for each of 32 uplinks and 8 port
// channels of 4 of them, and 148510 with 4094 VLANs on a port channel of 8
// members. For each: the time, the data-path calls per port, and the longest
// gap between the heartbeats the peer received meanwhile (from the request's
// arrival to the answer). Figures are reported, never enforced.
#include <sys/socket.h>
#include <unistd.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "aipc.h"
#include "bench_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlog.h"
#include "krmempool.h"
#include "krportagent.h"
#include "mts.h"
#include "peer_answer.h"
#include "sup_link.h"
#include "sup_msgs_agents.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t kUplinks = 32, kChannels = 8, kCard = 5, kVlans = 4094, kRounds = 20000;
constexpr uint32_t kAgentNode = 0x0602, kSupNode = 0x0301, kHeartbeat = 148504;
const sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t kAgentMac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

uint64_t calls;
std::map<uint32_t, uint64_t> calls_by_op;
std::vector<clk::time_point> heartbeats;   // when the agent wrote each one to the peer

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    calls_by_op[op]++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}

ssize_t agent_write(int fd, const void *b, size_t n)
{
    sup_link::frame f;
    sup_link::mts_hdr h;
    sup_link::bytes payload;
    const auto *p = static_cast<const uint8_t *>(b);
    if (sup_link::parse_frame(sup_link::bytes(p, p + n), &f) && f.h.offset == 0 &&
        sup_link::parse_mts(f.data, &h, &payload) && h.opcode == kHeartbeat)
        heartbeats.push_back(clk::now());
    return ::write(fd, b, n);
}

// The agent's end writes a whole walk's frames before the peer reads any.
void agent_send_buffer(const int sv[2])
{
    int sndbuf = 8 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
}

uint32_t dp_u32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return (uint32_t)kr_dpa_call_indirect1(op, arg, 2, w, 4, nullptr);
}

uint32_t dp_out(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    kr_dpa_call_indirect1(op, arg, 1, w, 4, nullptr);
    return kr_get_le32(w);
}

uint32_t uplink_if(uint32_t i)
{
    if_index_t x = 0;
    if_index_rix_eth_init(&x, kCard, i, 0);
    return x;
}

uint32_t pc_if(uint32_t n)
{
    if_index_t x = 0;
    if_index_eth_port_channel_init(&x, n);
    return x;
}

// Channel 'n' made as the port-index agent makes it, with 'members' in
// sub-group 0. Its LTL.
uint32_t make_channel(uint32_t n, const std::vector<uint32_t> &members)
{
    uint32_t pc = kr_port_channel_to_lltl(n);
    uint32_t index = dp_out(255, n);
    dp_u32(125, index, pc);
    dp_u32(94, pc, 3);
    dp_u32(30, pc, 1);
    dp_u32(123, pc, index);
    dp_u32(28, pc, pc_if(n));
    dp_u32(32, pc, 1);
    uint8_t rec[1280] = {};
    kr_put_le32(rec, (uint32_t)members.size());
    for (uint32_t k = 0; k < 8; k++) kr_put_le32(rec + 0x80 + 4 * k, members[k % members.size()]);
    kr_dpa_call_indirect1(121, index, 2, rec, sizeof rec, nullptr);
    uint8_t cnt[8] = {};
    kr_put_le32(cnt + 4, (uint32_t)members.size());
    kr_dpa_call_indirect1(135, index, 2, cnt, 8, nullptr);
    for (uint32_t m : members) dp_u32(127, m, pc);
    return pc;
}

void drain_agent()
{
    for (;;) {
        pollfd p = {bench::agent_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
}

struct run_result {
    double ms = 0, max_gap_ms = 0;
    uint64_t calls = 0;
    size_t heartbeats = 0;
    bool answered = false;
    std::map<uint32_t, uint64_t> by_op;
};

std::string ops_text(const std::map<uint32_t, uint64_t> &m)
{
    std::string out;
    for (const auto &[op, n] : m) out += " " + std::to_string(op) + ":" + std::to_string(n);
    return out;
}

// The peer's request, handled as the agent's loop would; the peer reads
// every frame and the answer.
run_result run(sup_link::peer &peer, uint32_t opcode, const sup_link::bytes &payload, kr_agent_handler_t handler)
{
    run_result r;
    peer.send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1234, opcode, payload, 0x99);
    drain_agent();
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) return r;
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    heartbeats.clear();
    calls = 0;
    calls_by_op.clear();
    auto t0 = clk::now();
    handler(&handle, opcode, mts_payload_get(&handle), mts_payload_size(&handle));
    auto t1 = clk::now();
    mts_drop(agent_mts_queue, &handle);
    r.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    r.calls = calls;
    r.by_op = calls_by_op;
    r.heartbeats = heartbeats.size();
    r.max_gap_ms = bench::longest_gap_ms(t0, heartbeats, t1);
    r.answered = bench::peer_reads_answer(peer, opcode);
    return r;
}

}  // namespace

int main()
{
    // The agent's transport to one supervisor peer over a socket pair.
    if (!bench::host_start({.program = "pc_cbl_bench", .root = "pccbl-bench", .card = kCard, .switch_domain = 42,
                            .dp_primary = kSup.data(), .uplinks = kUplinks, .uplink_trunks = true,
                            .dpa_call = counting_call,
                            .transport = {.on = true, .write = agent_write, .sockets_made = agent_send_buffer,
                                          .sups = {{kSupNode, kSup.data()}}},
                            .rix = true, .sup = kSup.data(), .sup_state = KR_DOV_STATE_MODINS_END,
                            .sup_node = kSupNode}))
        return 1;
    kr_rix_rt_info.cache_on = 1;
    // Every VLAN has its bridge domain, as the supervisor's VLAN configuration makes them.
    for (uint32_t v = 1; v <= kVlans; v++) {
        uint8_t bd[172] = {};
        kr_put_le16(bd + 4, (uint16_t)v);
        kr_put_le16(bd + 6, 1);
        kr_put_le32(bd + 32, v);
        kr_dpa_call_indirect1(4, 0, 3, bd, sizeof bd, nullptr);
    }
    sup_link::peer_cfg cfg;
    cfg.mac = kSup;
    cfg.node = kSupNode;
    sup_link::peer peer(cfg, [](const sup_link::bytes &f) { return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size(); });

    double bare = bench::bare_call_us(kRounds);

    std::vector<uint16_t> vlans;
    for (uint32_t v = 1; v <= kVlans; v++) vlans.push_back((uint16_t)v);

    // 148491: 8 channels of 4 uplinks each, then one list entry per uplink and channel.
    std::vector<sup_peer::cbl_list> entries;
    for (uint32_t c = 0; c < kChannels; c++) {
        std::vector<uint32_t> members;
        for (uint32_t k = 0; k < 4; k++) members.push_back(17 + 4 * c + k);
        make_channel(10 + c, members);
        entries.push_back({pc_if(10 + c), vlans, vlans});
    }
    for (uint32_t i = 0; i < kUplinks; i++) entries.insert(entries.begin() + i, {uplink_if(i), vlans, vlans});
    run_result a = run(peer, MTS_OPC_PIXM_SET_CBL, sup_peer::build_cbl_req(1, {}, entries), kr_pixm_set_cbl);
    const uint32_t ports_a = kUplinks + kChannels;

    // 148510: the first channel grows to 8 members (the second's uplinks
    // join it), 4094 VLANs one at a time.
    uint32_t pc = kr_ifindex_to_lltl(pc_if(10));
    uint8_t rec[1280] = {};
    kr_put_le32(rec, 8);
    for (uint32_t k = 0; k < 8; k++) kr_put_le32(rec + 0x80 + 4 * k, 17 + k);
    kr_dpa_call_indirect1(121, dp_out(122, pc), 2, rec, sizeof rec, nullptr);
    uint8_t cnt[8] = {};
    kr_put_le32(cnt + 4, 8);
    kr_dpa_call_indirect1(135, dp_out(122, pc), 2, cnt, 8, nullptr);
    for (uint32_t k = 0; k < 8; k++) dp_u32(127, 17 + k, pc);
    run_result b = run(peer, MTS_OPC_PVLAN_TRUNK_MAPPING, sup_peer::build_cbl_req(2, {}, {{pc_if(10), vlans, vlans}}),
                       kr_pvlan_trunk_mapping);

    printf("bare data-path call (op 54): %.2f us\n", bare);
    printf("148491, %u list entries of %u VLANs (32 uplinks, 8 channels of 4): %.1f ms, %.1f data-path calls per "
           "port, %zu heartbeats, longest gap %.0f ms, answered %s\n",
           ports_a, kVlans, a.ms, (double)a.calls / ports_a, a.heartbeats, a.max_gap_ms, a.answered ? "yes" : "no");
    printf("148510, %u VLANs on a channel of 8 members: %.1f ms, %.0f data-path calls (%.1f per VLAN), %zu "
           "heartbeats, longest gap %.0f ms, answered %s\n",
           kVlans, b.ms, (double)b.calls, (double)b.calls / kVlans, b.heartbeats, b.max_gap_ms, b.answered ? "yes" : "no");
    printf("  data-path calls by operation, 148491:%s\n", ops_text(a.by_op).c_str());
    printf("  data-path calls by operation, 148510:%s\n", ops_text(b.by_op).c_str());
    bench::host_stop();
    return 0;
}
