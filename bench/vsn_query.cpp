// The service-node agent's two largest query answers against a running
// host's data path (through its character device):
//
// 1. The handlers in this program, the query handed over as the agent's loop
//    hands it, the answer sent to the supervisor peer on the agent's
//    transport: the full information (0x2781d) with 255 nodes, 255 paths of
//    four services and 512 bound virtual ports, and the node information
//    (0x27814) with 64 nodes of 8 ports each. Per answer the time, the
//    data-path calls and their time; one bare data-path call measured in the
//    same run is the unit. The agent's main thread answers nothing else
//    while a handler runs, so the handler's time is the gap a heartbeat
//    meets.
// 2. corvald on a running host with the supervisor peer behind its uplink:
//    the same two queries, the time until the peer has the answer and the
//    longest gap between the heartbeat answers it got meanwhile (it sends
//    one every 20 ms), against the same loop with no query. Skipped, and
//    said so, while corvald does not answer the queries.
// Target: each answer within 500 ms, no heartbeat gap above 1 s. Figures
// are reported, never enforced.
#include <poll.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "aipc.h"
#include "bench_env.h"
#include "bench_times.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krvnsagent.h"
#include "peer_answer.h"
#include "sup_host.h"
#include "sup_link.h"
#include "vns_agent_codecs.h"

namespace {

using clk = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;
constexpr uint32_t kCard = 5, kAgentNode = 0x0602, kSupNode = 0x0301, kPorts = 512, kFirstVnic = 49;
constexpr uint32_t kOpcInfo = 0x27814, kOpcVsvc = 0x2781d;
const sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t kAgentMac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

uint64_t dp_calls = 0;
double dp_us = 0;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    dp_calls++;
    auto t = clk::now();
    const int rc = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    dp_us += bench::us_since(t);
    return rc;
}

void big_buffers(const int sv[2])
{
    for (int i = 0; i < 2; i++) {
        int size = 8 << 20;
        if (setsockopt(sv[i], SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
            setsockopt(sv[i], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        if (setsockopt(sv[i], SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(sv[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

void drain_agent()
{
    for (;;) {
        pollfd p = {bench::agent_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
}

// ---- The data path's nodes, paths and bindings, through the device.

int dp_in(uint32_t op, uint32_t arg, bytes rec)
{
    return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, rec.data(), (uint32_t)rec.size(), nullptr);
}

std::vector<uint16_t> hw_bds;   // four bridge domains for the layer-2 nodes

bool make_bds()
{
    for (uint16_t vlan = 200; vlan < 204; vlan++) {
        uint8_t bd[KR_BD_INFO_SIZE] = {};
        kr_put_le16(bd + KR_BDI_VLAN, vlan);
        kr_put_le16(bd + KR_BDI_VDC, 1);
        kr_put_le32(bd + KR_BDI_SWBD, 5000u + vlan);
        if (kr_dpa_call_indirect1(KR_OP_CREATE_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd, nullptr) != 0)
            return false;
        hw_bds.push_back((uint16_t)kr_get_le32(bd + KR_BDI_HWBD));
    }
    return true;
}

// Node 'i': odd ones at layer 2 in one of the bridge domains, even ones at layer 3.
int node(uint16_t i, bool valid)
{
    bytes r(KR_VNS_VSN_CFG_SIZE, 0);
    kr_put_le16(&r[KR_VSNC_INDEX], i);
    r[KR_VSNC_VALID] = valid;
    if (valid) {
        const bool l3 = i % 2 == 0;
        r[KR_VSNC_L3] = l3;
        kr_put_be32(&r[KR_VSNC_IP], 0x0a640000u + i);
        r[KR_VSNC_TYPE] = 2;
        r[KR_VSNC_FAILMODE] = 1;
        if (!l3) kr_put_le16(&r[KR_VSNC_BD], hw_bds[i % hw_bds.size()]);
    }
    return dp_in(KR_OP_VNS_SDP_VSN_CFG, 0, r);
}

// Path 'i' through 'nodes' (none: cleared).
int path(uint16_t i, const std::vector<uint16_t> &nodes)
{
    bytes r(KR_VNS_SVCPATH_CFG_SIZE, 0);
    kr_put_le16(&r[KR_SPC_INDEX], i);
    r[KR_SPC_VALID] = !nodes.empty();
    kr_put_le32(&r[KR_SPC_PROFILE_ID], 0x10000u + i);
    r[KR_SPC_SINGLE_NODE] = 1;
    r[KR_SPC_NUM_SVCS] = (uint8_t)nodes.size();
    for (size_t s = 0; s < nodes.size(); s++) {
        uint8_t *e = &r[KR_SPC_SVCS + s * KR_SPC_SVC_SIZE];
        kr_put_le16(e + KR_SPC_SVC_VSN, nodes[s]);
        kr_put_le32(e + KR_SPC_SVC_PROFILE_TYPE, 0x100u + (uint32_t)s);
        kr_put_le32(e + KR_SPC_SVC_PROFILE_ID, 0x2000u + i);
    }
    return dp_in(KR_OP_VNS_SDP_SVCPATH_CFG, 0, r);
}

int bind(uint32_t ltl, uint16_t p)
{
    bytes r(KR_VNS_PPCFG_SIZE, 0);
    kr_put_le16(&r[KR_VNSB_SVCPATH], p);
    kr_put_le32(&r[KR_VNSB_LTL], ltl);
    return dp_in(KR_OP_VNS_SDP_PPCFG, p != 0 ? KR_VNS_PPCFG_BIND : KR_VNS_PPCFG_UNBIND, r);
}

std::vector<uint32_t> ports;   // the LTLs of the virtual ports the host made

// 255 nodes, paths 1 to 255 of four services each, every port on a path.
bool full_setup()
{
    bool ok = true;
    for (uint16_t i = 1; i <= 255; i++) ok = ok && node(i, true) == 0;
    for (uint16_t i = 1; i <= 255; i++)
        ok = ok && path(i, {i, (uint16_t)(i % 255 + 1), (uint16_t)((i + 1) % 255 + 1), (uint16_t)((i + 2) % 255 + 1)}) == 0;
    for (size_t k = 0; k < ports.size(); k++) ok = ok && bind(ports[k], (uint16_t)(k % 255 + 1)) == 0;
    return ok;
}

// Nodes 1 to 64; paths 1 to 16 through four of them each, 8 ports on each
// path: every node serves 8 ports, and the other ports have no path.
bool info_setup()
{
    bool ok = true;
    for (uint16_t i = 65; i <= 255; i++) {
        node(i, false);
        path(i, {});
    }
    for (uint16_t i = 1; i <= 64; i++) ok = ok && node(i, true) == 0;
    for (uint16_t g = 17; g <= 64; g++) path(g, {});
    for (uint16_t g = 1; g <= 16; g++)
        ok = ok && path(g, {(uint16_t)(4 * g - 3), (uint16_t)(4 * g - 2), (uint16_t)(4 * g - 1), (uint16_t)(4 * g)}) == 0;
    for (size_t k = 0; k < ports.size(); k++)
        if (k < 128)
            ok = ok && bind(ports[k], (uint16_t)(k / 8 + 1)) == 0;
        else
            bind(ports[k], 0);
    return ok;
}

template <class R>
bytes encode(const R &rec, uint32_t (*to_tlv)(const R *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t))
{
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    if (to_tlv(&rec, &arr, &alloc, 0, &used, 0) != 0) return {};
    bytes out(arr, arr + used);
    kr_heap_free(kr_agent_heap, arr);
    return out;
}

// ---- 1. The handlers in this program.

struct query_t {
    const char *name;
    uint32_t opcode;
    kr_agent_handler_t handler;
    bytes payload;
    bool (*setup)();
};
query_t queries[2];

// The supervisor's two requests, encoded before any clock starts.
void make_queries()
{
    vns_agent_dpa_vsvc_info_req_t vreq{};
    vns_agent_dpa_sdp_vsn_info_req_t ireq{};
    queries[0] = {"full information (0x2781d), 255 nodes, 255 paths", kOpcVsvc, kr_vns_sdp_agent_vsvc_info,
                  encode(vreq, vns_agent_dpa_vsvc_info_req_to_tlv), full_setup};
    queries[1] = {"node information (0x27814), 64 nodes of 8 ports each", kOpcInfo, kr_vns_sdp_agent_vsninfo,
                  encode(ireq, vns_agent_dpa_sdp_vsn_info_req_to_tlv), info_setup};
}

sup_link::peer *the_peer = nullptr;
double bare_us = 0;
struct answer_figures {
    double us = 0, longest_us = 0, calls = 0, dp_us = 0;
    size_t bytes = 0;
    bool answered = false;
} figures[2];

void BM_Answer(benchmark::State &state)
{
    query_t &q = queries[state.range(0)];
    if (!q.setup()) {
        state.SkipWithError("the data path refused the nodes, paths or bindings");
        return;
    }
    the_peer->send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1234, q.opcode, q.payload, 0x99);
    drain_agent();
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) {
        state.SkipWithError("the transport brought nothing");
        return;
    }
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    answer_figures &f = figures[state.range(0)];
    f = {};
    uint64_t n = 0, calls = 0;
    double total = 0, in_dp = 0;
    for (auto _ : state) {
        dp_calls = 0;
        dp_us = 0;
        const auto t0 = clk::now();
        q.handler(&handle, q.opcode, mts_payload_get(&handle), mts_payload_size(&handle));
        const double us = bench::us_since(t0);
        state.PauseTiming();
        n++;
        total += us;
        f.longest_us = std::max(f.longest_us, us);
        calls += dp_calls;
        in_dp += dp_us;
        const size_t before = the_peer->messages.size();
        f.answered = bench::peer_reads_answer(*the_peer, q.opcode);
        if (the_peer->messages.size() > before) f.bytes = the_peer->messages.back().payload.size();
        the_peer->messages.clear();
        state.ResumeTiming();
    }
    mts_drop(agent_mts_queue, &handle);
    f.us = total / (double)n;
    f.calls = (double)calls / (double)n;
    f.dp_us = in_dp / (double)n;
    state.counters["dp_calls"] = f.calls;
    state.counters["bare_calls"] = f.us / bare_us;
    state.counters["answer_bytes"] = (double)f.bytes;
}
BENCHMARK(BM_Answer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 2. corvald and the supervisor peer.

using sup_link::sup_session;

struct hb_window {
    double longest_ms = 0, answer_ms = -1;
    uint32_t heartbeats = 0;
    size_t answer_bytes = 0;
};

// Heartbeats every 20 ms for 'ms' (or until the answer to 'token' is in,
// at most 10 s, when one is given), the longest gap between their answers.
hb_window heartbeats(suptest::sup_host &h, sup_session &p, double ms, uint32_t opcode, uint32_t token)
{
    hb_window w;
    auto start = clk::now(), last = start, next_send = start;
    std::vector<uint64_t> pending;
    auto elapsed = [&] { return std::chrono::duration<double, std::milli>(clk::now() - start).count(); };
    while (elapsed() < ms || (token != 0 && w.answer_ms < 0 && elapsed() < 10000)) {
        auto now = clk::now();
        if (now >= next_send) {
            pending.push_back(p.send_heartbeat({int(suptest::CARD)}));
            next_send = now + std::chrono::milliseconds(20);
        }
        h.pump();
        for (auto it = pending.begin(); it != pending.end();) {
            if (p.take_heartbeat_resp(*it).has_value()) {
                auto at = clk::now();
                w.longest_ms = std::max(w.longest_ms, std::chrono::duration<double, std::milli>(at - last).count());
                last = at;
                w.heartbeats++;
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        if (token != 0 && w.answer_ms < 0)
            if (auto a = p.take_answer(opcode); a.has_value()) {
                w.answer_ms = elapsed();
                w.answer_bytes = a->payload.size();
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return w;
}

int with_agent(bool quick)
{
    suptest::sup_host h("vsnquery-agent");
    if (!h.ready()) {
        fprintf(stderr, "vsn_query_bench: the agent's host did not start\n");
        return 1;
    }
    sup_session &p = h.add_peer(kSup);
    if (!h.start_agent({"-d", "agent", "0"}) || !h.join(p) || !h.insert(p)) {
        fprintf(stderr, "vsn_query_bench: the agent did not join\n%s\n", h.agent_log().c_str());
        return 1;
    }
    const uint32_t n = quick ? 64 : kPorts;
    for (uint32_t i = 0; i < n; i++) {
        const std::string name = "vm" + std::to_string(i) + ".eth0";
        h.host().ctl("port add dvs0 vnic " + name);
        h.host().ctl("port connect " + name);
    }
    ports.clear();
    for (uint32_t ltl = kFirstVnic; ltl < kFirstVnic + kPorts; ltl++) {
        uint8_t rec[KR_PORT_INFO_SIZE];
        if (kr_dpa_call_indirect1(KR_OP_GET_PORT_INFO, ltl, KR_DPA_COPY_OUT, rec, sizeof rec, nullptr) == 0)
            ports.push_back(ltl);
    }
    hw_bds.clear();
    if (!make_bds()) {
        fprintf(stderr, "vsn_query_bench: the agent's host refused the bridge domains\n");
        return 1;
    }
    // The agent's work for the new ports settles first.
    heartbeats(h, p, quick ? 1000 : 3000, 0, 0);
    hb_window idle = heartbeats(h, p, quick ? 500 : 2000, 0, 0);
    printf("corvald and the supervisor peer (%zu virtual ports): no query: longest heartbeat gap %.1f ms (%u heartbeats)\n",
           ports.size(), idle.longest_ms, idle.heartbeats);
    uint32_t token = 0x4001;
    bool answered_all = true;
    for (const query_t &q : queries) {
        if (!q.setup()) {
            fprintf(stderr, "vsn_query_bench: the data path refused the nodes, paths or bindings\n");
            return 1;
        }
        p.send_raw(q.opcode, q.payload, token);
        hb_window w = heartbeats(h, p, quick ? 300 : 2000, q.opcode, token++);
        if (w.answer_ms < 0) {
            printf("  %s: corvald gave no answer in 10 s (is its handler installed?)\n", q.name);
            answered_all = false;
            continue;
        }
        printf("  %s: answer (%zu bytes) after %.1f ms, longest heartbeat gap %.1f ms (%u heartbeats)%s\n", q.name,
               w.answer_bytes, w.answer_ms, w.longest_ms, w.heartbeats,
               w.answer_ms <= 500 && w.longest_ms <= 1000 ? "" : "  ** above the target **");
    }
    return answered_all ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    bool quick = false, agent_only = false;
    for (int i = 1; i < argc; i++) {
        quick = quick || strncmp(argv[i], "--benchmark_min_time", 20) == 0;
        agent_only = agent_only || strcmp(argv[i], "--agent-only") == 0;
    }
    if (agent_only) {
        kr_agent_heap_init();
        make_queries();
        return with_agent(quick);
    }
    if (!bench::host_start({.program = "vsn_query_bench", .root = "vsnquery-bench", .card = kCard,
                            .switch_domain = 42, .dp_primary = kSup.data(), .vnics = kPorts,
                            .dpa_call = counting_call,
                            .transport = {.on = true, .sockets_made = big_buffers, .sups = {{kSupNode, kSup.data()}}},
                            .rix = true, .sup = kSup.data(), .sup_state = KR_DOV_STATE_HB, .sup_node = kSupNode}))
        return 1;
    kr_debug_print_krsdpagent = 0;
    for (uint32_t ltl = kFirstVnic; ltl < kFirstVnic + kPorts; ltl++) {
        uint8_t rec[KR_PORT_INFO_SIZE];
        if (kr_dpa_call_indirect1(KR_OP_GET_PORT_INFO, ltl, KR_DPA_COPY_OUT, rec, sizeof rec, nullptr) == 0)
            ports.push_back(ltl);
    }
    if (!make_bds()) {
        fprintf(stderr, "vsn_query_bench: the data path refused the bridge domains\n");
        bench::host_stop();
        return 1;
    }
    make_queries();
    sup_link::peer_cfg cfg;
    cfg.mac = kSup;
    cfg.node = kSupNode;
    sup_link::peer peer(cfg, [](const sup_link::bytes &f) {
        return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size();
    });
    the_peer = &peer;
    bare_us = bench::bare_call_us(5000);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printf("virtual ports bound: %zu; one bare data-path call (op 54): %.2f us\n", ports.size(), bare_us);
    for (int i = 0; i < 2; i++) {
        const answer_figures &f = figures[i];
        printf("%s: %.2f ms per answer (longest %.2f ms), %.0f data-path calls taking %.2f ms (%.1f us each), "
               "%.0f bare calls' time; answer %zu bytes%s%s\n",
               queries[i].name, f.us / 1000, f.longest_us / 1000, f.calls, f.dp_us / 1000,
               f.calls > 0 ? f.dp_us / f.calls : 0, f.us / bare_us, f.bytes, f.answered ? "" : ", NOT answered",
               f.longest_us <= 500000 ? "" : "  ** above the 500 ms target **");
    }
    bench::host_stop();
    // A run whose queries got no answer measured nothing: it fails rather than print empty figures.
    const int agent_rc = with_agent(quick);
    return figures[0].answered && figures[1].answered ? agent_rc : 1;
}
