// The MAC-distribution agent against a running host's data path: the update
// tick with a table of 5,120 nodes, 300 of them new local MACs fetched from
// a distributing segment and reported, as the agent's processor time against
// its 100 ms period; a retry walk over 5,120 pending nodes; and a 4,000-entry
// segment message (148538) of the supervisor peer, the agent on its
// transport, with the longest gap between the heartbeats the peer received
// meanwhile. Figures are reported, never enforced; the "target" lines say
// whether a tick stays under 10 ms, a walk under 20 ms and no heartbeat gap
// above 1.5 s. --quick: 1,000 nodes and a 400-entry message.
#include <sys/socket.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aipc.h"
#include "bench_env.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krl2agent.h"
#include "krvxlanagent.h"
#include "mts.h"
#include "peer_answer.h"
#include "sup_link.h"
#include "sup_msgs_l2.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t kCard = 5, kAgentNode = 0x0602, kSupNode = 0x0301, kHeartbeat = 148504;
constexpr uint32_t kVnics = 64, kSwbd = 4090, kVtep = 0x0A000001, kVtepLtl = 49;
const sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t kAgentMac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

std::vector<clk::time_point> heartbeats;
size_t reports_sent;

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

// Both ends hold a whole long message: the peer writes it before the agent reads.
void socket_buffers(const int sv[2])
{
    int size = 8 << 20;
    for (int i = 0; i < 2; i++) {
        setsockopt(sv[i], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(sv[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

int count_reports(uint32_t opcode, uint32_t, const void *, uint32_t, uint32_t)
{
    if (opcode == MTS_OPC_RIX_MGR_RIX_MAC_UPDATE) reports_sent++;
    return 0;
}

int no_answer(mts_msg_t *, const void *, uint32_t) { return 0; }

int dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, nullptr);
}

double cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

uint32_t make_segment(uint32_t swbd, uint32_t segid, uint8_t features)
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SEGMENT_ID, segid);
    kr_put_le32(bd + KR_BDI_SWBD, swbd);
    kr_put_le16(bd + KR_BDI_BD_TYPE, 1);
    bd[KR_BDI_SEGMENT_MODE] = 1;
    bd[KR_BDI_SEGMENT_FEATURE] = features;
    if (dp(KR_OP_CREATE_BD, 0, 3, bd, sizeof bd) != 0) return 0;
    return kr_get_le32(bd);
}

std::array<uint8_t, 6> mac_of(uint32_t i, uint8_t tag)
{
    return {0x02, tag, (uint8_t)(i >> 16), (uint8_t)(i >> 8), (uint8_t)i, (uint8_t)(i * 7)};
}

// 'n' nodes of the table that the data path does not show, pending or not.
bool fill_table(uint32_t n, bool pending, uint32_t tick)
{
    for (uint32_t i = 0; i < n; i++) {
        vxlan_mac_node_t *node = vxlan_node_alloc();
        if (node == nullptr) return false;
        auto m = mac_of(i, 0x60);
        memcpy(node->mac, m.data(), 6);
        node->flags = VXLAN_NODE_LOCAL;
        node->vtep_af = 1;
        node->vtep_addr[0] = kVtep;
        if (vxlan_node_insert(node, 100 + i % 64) != 0) return false;
        if (pending) {
            vxlan_set_report_dov_flag(node);
            node->report_tick = tick;
        }
    }
    return true;
}

void drain_agent()
{
    for (;;) {
        pollfd p = {bench::agent_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
}

struct seg_run {
    double ms = 0, max_gap_ms = 0;
    size_t heartbeats = 0;
    bool answered = false;
};

// The transport carries at most 116,660 bytes a message, less than 4,000
// entries take: a one-entry message from the peer brings the supervisor's
// handle, and the handler is given the whole list with it.
seg_run segment_message(sup_link::peer &peer, uint32_t entries)
{
    sup_peer::seg_bd_config c;
    c.oper = 4;
    c.token = 9;
    for (uint32_t i = 0; i < entries; i++) {
        sup_peer::seg_bd s;
        s.vdc = 1;
        s.swbd = 5000 + i;
        s.segid = 20000 + i;
        s.mcast = 0xEF000001 + i;
        s.cfg_flags = 0x1;
        c.bds.push_back(s);
    }
    sup_peer::seg_bd_config one = c;
    one.bds.resize(1);
    seg_run r;
    peer.send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1234, MTS_OPC_RIX_MGR_SEG_BD_CONFIG,
                  sup_peer::build_seg_bd_config(one), 0x77);
    drain_agent();
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) return r;
    std::vector<uint8_t> payload = sup_peer::build_seg_bd_config(c);
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    heartbeats.clear();
    kr_l2_send_response = kr_agent_send_response;
    auto t0 = clk::now();
    kr_l2_agent_seg_bd_config(&handle, MTS_OPC_RIX_MGR_SEG_BD_CONFIG, payload.data(), (uint32_t)payload.size());
    auto t1 = clk::now();
    mts_drop(agent_mts_queue, &handle);
    r.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    r.heartbeats = heartbeats.size();
    r.max_gap_ms = bench::longest_gap_ms(t0, heartbeats, t1);
    r.answered = bench::peer_reads_answer(peer, MTS_OPC_RIX_MGR_SEG_BD_CONFIG);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t nodes = quick ? 1000 : VXLAN_NODE_MAX, entries = quick ? 400 : 4000;
    if (!bench::host_start({.program = "vxlan_agent_bench", .root = "vxlan-bench", .card = kCard, .switch_domain = 42,
                            .dp_primary = kSup.data(), .vnics = kVnics,
                            .transport = {.on = true, .write = agent_write, .sockets_made = socket_buffers,
                                          .sups = {{kSupNode, kSup.data()}}},
                            .rix = true, .sup = kSup.data(), .sup_state = KR_DOV_STATE_MODINS_END,
                            .sup_node = kSupNode}))
        return 1;
    kr_rix_rt_info.cache_on = 1;
    kr_debug_print_krvxlanagent = 0;
    kr_debug_print_krl2agent = 0;
    rix_state = 5;
    kr_vxlan_send_notification = count_reports;
    kr_l2_send_response = no_answer;
    if (kr_vxlan_init() > 0 || vxlan_set_mac_distribution_mode() != 0) {
        std::fprintf(stderr, "vxlan_agent_bench: the agent did not start\n");
        return 1;
    }
    // One VTEP interface: every MAC leaves from it.
    vtep_entry[0] = {kVtepLtl, kVtep};
    num_act_vtep_xfaces = 1;
    vxlan_stop_macdistr_timers();
    bool ok = true;

    // The update tick: the table short of 300 of its nodes, the data path
    // exporting 300 local MACs of a distributing segment.
    const uint32_t hwbd = make_segment(kSwbd, 30000, 1);
    ok = ok && hwbd != 0 && fill_table(nodes - VXLAN_REPORT_MAX, false, 0);
    for (uint32_t i = 0; ok && i < VXLAN_REPORT_MAX; i++) {
        uint8_t e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
        kr_put_le32(e + KR_FTE_LTL, 49 + i % kVnics);
        auto m = mac_of(i, 0x61);
        memcpy(e + KR_FTE_MAC, m.data(), 6);
        e[KR_FTE_FLAGS] = KR_FTE_F_STATIC;
        ok = dp(KR_OP_ADD_BD_FT_ENTRY, hwbd, 2, e, sizeof e) == 0;
    }
    uint8_t cursor[4] = {};
    do {
        if (dp(KR_OP_INFORM_DPA_VXLAN_MACS, 0, 3, cursor, 4) != 0) break;
    } while (kr_get_le32(cursor) != 0);
    reports_sent = 0;
    const double c0 = cpu_ms();
    auto w0 = clk::now();
    int rc = vxlan_update_timer_handler();
    const double tick_ms = cpu_ms() - c0;
    const double tick_wall = std::chrono::duration<double, std::milli>(clk::now() - w0).count();
    uint32_t in_table = 0;
    for (uint32_t b = 0; b < dov_report_tbl.bucket_count; b++) in_table += dov_report_tbl.buckets[b].node_count;
    std::printf("update tick: %u nodes, 300 fetched: %.2f ms processor (%.2f ms wall) of the 100 ms period, "
                "%.1f%%, %zu report(s), result %d\n",
                in_table, tick_ms, tick_wall, tick_ms, reports_sent, rc);
    std::printf("target update tick under 10 ms: %s\n", tick_ms < 10 ? "met" : "missed");
    ok = ok && rc == 0 && in_table == nodes && reports_sent == 1;

    // A retry walk over every node pending and due.
    vxlan_clear_mac_distribution_mode();
    vxlan_set_mac_distribution_mode();
    vxlan_stop_macdistr_timers();
    num_update_timer_interval = 1000;
    ok = ok && fill_table(nodes, true, 1);
    reports_sent = 0;
    const double r0 = cpu_ms();
    rc = vxlan_retry_timer_handler();
    const double walk_ms = cpu_ms() - r0;
    std::printf("retry walk: %u pending nodes: %.2f ms processor, %zu report(s), result %d\n", nodes, walk_ms,
                reports_sent, rc);
    std::printf("target retry walk under 20 ms: %s\n", walk_ms < 20 ? "met" : "missed");
    ok = ok && rc == 0 && reports_sent == 1;

    // A long segment message from the supervisor peer.
    for (uint32_t i = 0; i < entries; i++) make_segment(5000 + i, 20000 + i, 0);
    sup_link::peer_cfg cfg;
    cfg.mac = kSup;
    cfg.node = kSupNode;
    sup_link::peer peer(cfg, [](const sup_link::bytes &f) {
        return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size();
    });
    seg_run s = segment_message(peer, entries);
    std::printf("segment message: %u entries: %.0f ms, %zu heartbeats, longest gap %.0f ms, answer %s\n", entries,
                s.ms, s.heartbeats, s.max_gap_ms, s.answered ? "received" : "too long for the transport");
    std::printf("target no heartbeat gap above 1.5 s: %s\n", s.max_gap_ms <= 1500 ? "met" : "missed");
    ok = ok && s.ms > 0;

    kr_vxlan_exit();
    bench::host_stop();
    if (!ok) std::fprintf(stderr, "vxlan_agent_bench: a run did not complete\n");
    return ok ? 0 : 1;
}
