// The multicast-snooping agent against a running host's data path: a
// snooping configuration of 4,094 VLANs (148494) and a group update of 1,000
// groups of 8 members (148495) from the supervisor peer, the agent on its
// transport: time and data-path calls per VLAN and per group, and the
// longest gap between the heartbeats the peer received meanwhile. Figures
// are reported, never enforced; the "target" lines say whether the work took
// one operation 157 per VLAN and one operation 356 per group besides the
// members' conversions, and no heartbeat gap above 1.5 s. --quick: 400 VLANs
// and 100 groups.
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "aipc.h"
#include "bench_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krl2mcastagent.h"
#include "mts.h"
#include "peer_answer.h"
#include "sup_link.h"
#include "sup_msgs_agents.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t kCard = 5, kAgentNode = 0x0602, kSupNode = 0x0301, kHeartbeat = 148504;
constexpr uint32_t kVnics = 8, kMembers = 8;
const sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t kAgentMac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

// Send times of the heartbeats, added by agent_write() and emptied by timed() right before the
// handler starts.
std::vector<clk::time_point> heartbeats;
// Data-path calls counted by operation, so that timed() can tell the one operation expected per
// item from everything else.
std::map<uint32_t, size_t> calls;

// The transport's write hook. It looks at a copy of each outgoing frame and passes the original on
// unchanged, returning what the system call returned.
ssize_t agent_write(int fd, const void *b, size_t n)
{
    sup_link::frame f;
    sup_link::mts_hdr h;
    sup_link::bytes payload;
    const auto *p = static_cast<const uint8_t *>(b);
    // Only the frame at offset 0 starts with the message header, so later fragments are skipped
    // before the header is parsed, and a message in several frames counts once.
    if (sup_link::parse_frame(sup_link::bytes(p, p + n), &f) && f.h.offset == 0 &&
        sup_link::parse_mts(f.data, &h, &payload) && h.opcode == kHeartbeat)
        heartbeats.push_back(clk::now());
    return ::write(fd, b, n);
}

// Frames written while a handler runs stay in the socket until the peer reads them after the run,
// so both ends ask for 8 MiB in each direction. The system may grant less, and the result is not
// checked.
void socket_buffers(const int sv[2])
{
    int size = 8 << 20;
    for (int i = 0; i < 2; i++) {
        setsockopt(sv[i], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(sv[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls[op]++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}

// A poll with a timeout of zero never waits: the loop takes in what has already arrived and ends
// once nothing is readable.
void drain_agent()
{
    for (;;) {
        pollfd p = {bench::agent_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
}

// The defaults describe a run that never happened: when the short message does not arrive, timed()
// returns them, and main() recognises this by the time of 0.
struct run {
    double ms = 0, max_gap_ms = 0;
    size_t heartbeats = 0, items_done = 0, other_calls = 0;
    bool answered = false;
};

// The transport carries at most 116,660 bytes a message: a short message of
// the same opcode brings the supervisor's handle, and the handler is given
// the whole request with it.
run timed(sup_link::peer &peer, uint32_t opcode, const std::vector<uint8_t> &shortm, const std::vector<uint8_t> &full,
          kr_agent_handler_t handler, uint32_t item_op)
{
    run r;
    peer.send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1234, opcode, shortm, 0x77);
    drain_agent();
    // The short message is taken off the queue here and never given to a handler, so its single
    // item does not add to the counts.
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) return r;
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    // The handler takes a mutable buffer, so it gets a copy and the caller's request stays as
    // built.
    std::vector<uint8_t> payload = full;
    // Emptied only after the short message has come in, so that its heartbeats and calls are not
    // charged to the handler.
    heartbeats.clear();
    calls.clear();
    auto t0 = clk::now();
    handler(&handle, opcode, payload.data(), (uint32_t)payload.size());
    auto t1 = clk::now();
    // The packet has to stay until the handler has returned, because the handle points to it;
    // dropping it falls outside the timed stretch.
    mts_drop(agent_mts_queue, &handle);
    r.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    r.heartbeats = heartbeats.size();
    r.max_gap_ms = bench::longest_gap_ms(t0, heartbeats, t1);
    // Indexing the map adds a zero entry if the operation was never called; the loop below skips
    // that key, so the other calls stay right.
    r.items_done = calls[item_op];
    for (auto [op, n] : calls)
        if (op != item_op) r.other_calls += n;
    // The answer is read after the clock has stopped and the counts are taken, so the peer's work
    // is in none of the figures.
    r.answered = bench::peer_reads_answer(peer, opcode);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t vlans = quick ? 400 : 4094, groups = quick ? 100 : 1000;
    if (!bench::host_start({.program = "l2_snoop_bench", .root = "l2snoop-bench", .card = kCard, .switch_domain = 42,
                            .dp_primary = kSup.data(), .vnics = kVnics, .dpa_call = counting_call,
                            .transport = {.on = true, .write = agent_write, .sockets_made = socket_buffers,
                                          .sups = {{kSupNode, kSup.data()}}},
                            .rix = true, .sup = kSup.data(), .sup_state = KR_DOV_STATE_MODINS_END,
                            .sup_node = kSupNode}))
        return 1;
    kr_rix_rt_info.cache_on = 1;
    kr_debug_print_krl2mcastagent = 0;
    bool ok = true;
    for (uint32_t v = 1; v <= vlans; v++) {
        uint8_t bd[KR_BD_INFO_SIZE] = {};
        kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)v);
        kr_put_le16(bd + KR_BDI_VDC, 1);
        kr_put_le32(bd + KR_BDI_SWBD, v);
        if (kr_dpa_call_indirect1(KR_OP_CREATE_BD, 0, 3, bd, sizeof bd, nullptr) != 0 && v == 1) ok = false;
    }
    sup_link::peer_cfg cfg;
    cfg.mac = kSup;
    cfg.node = kSupNode;
    // A frame counts as sent only if the socket took all of it; a short write is reported to the
    // peer as a failure.
    sup_link::peer peer(cfg, [](const sup_link::bytes &f) {
        return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size();
    });

    std::vector<sup_peer::snoop_vlan> v;
    for (uint32_t i = 1; i <= vlans; i++) v.push_back({1, (uint16_t)i});
    // The short request names just the first VLAN and the full one names them all. Only the full
    // one reaches the handler, so the expected count is exactly the number of VLANs.
    run c = timed(peer, MTS_OPC_RIX_MGR_SNOOP_CONFIG, sup_peer::build_snoop_config(1, {v[0]}),
                  sup_peer::build_snoop_config(2, v), kr_l2mcast_config_update, KR_OP_L2MCAST_CONFIG);
    // The time is turned from milliseconds per run into microseconds per VLAN: 81.88 ms over 4,094
    // VLANs would print as 20.00 us.
    std::printf("snooping configuration: %u VLANs: %.1f ms, %.2f us and %.2f operations 157 per VLAN, %zu other "
                "calls, %zu heartbeats, longest gap %.0f ms, answer %s\n",
                vlans, c.ms, c.ms * 1000 / vlans, (double)c.items_done / vlans, c.other_calls, c.heartbeats,
                c.max_gap_ms, c.answered ? "received" : "missing");

    std::vector<sup_peer::snoop_group> g;
    for (uint32_t i = 0; i < groups; i++) {
        sup_peer::snoop_group x{0xE1000000 + i, 0, (uint16_t)(1 + i % vlans), {}};
        // The member count equals the number of virtual NICs the host was started with, so indexes
        // 0 to 7 each name a different one. Raising kMembers means raising kVnics too.
        for (uint32_t m = 0; m < kMembers; m++) {
            if_index_t idx = 0;
            if_index_lveth_init(&idx, kCard, m, 0);
            x.members.push_back(idx);
        }
        g.push_back(x);
    }
    run s = timed(peer, MTS_OPC_RIX_MGR_SNOOP_GROUP, sup_peer::build_snoop_groups(1, {g[0]}),
                  sup_peer::build_snoop_groups(2, g), kr_l2mcast_group_update, KR_OP_L2MCAST_SET_GROUP);
    // The other calls are spread over all members: 1,000 groups of 8 make 8,000, so 8,000 such
    // calls would print as 1.00 per member.
    std::printf("group update: %u groups of %u members: %.1f ms, %.2f us and %.2f operations 356 per group, %zu other "
                "calls (%.2f per member), %zu heartbeats, longest gap %.0f ms, answer %s\n",
                groups, kMembers, s.ms, s.ms * 1000 / groups, (double)s.items_done / groups, s.other_calls,
                (double)s.other_calls / (groups * kMembers), s.heartbeats, s.max_gap_ms,
                s.answered ? "received" : "missing");
    // Tested for equality, so an operation issued twice for an item misses the target just as a
    // skipped one does.
    const bool one_each = c.items_done == vlans && s.items_done == groups;
    std::printf("target one operation 157 per VLAN and one operation 356 per group: %s\n", one_each ? "met" : "missed");
    std::printf("target no heartbeat gap above 1.5 s: %s\n",
                c.max_gap_ms <= 1500 && s.max_gap_ms <= 1500 ? "met" : "missed");
    // Success needs a handler that ran and an answer that reached the peer in both runs. The two
    // targets above are left out, so missing them does not change the exit status.
    ok = ok && c.ms > 0 && s.ms > 0 && c.answered && s.answered;
    bench::host_stop();
    if (!ok) std::fprintf(stderr, "l2_snoop_bench: a run did not complete\n");
    return ok ? 0 : 1;
}
