// The QoS agent downloading a supervisor's policies into a running host's
// data path: the supervisor peer's session driver sends 100 policies of 10
// classes each (half of the class maps match an access list) and 500
// instances, some on a port channel, in one session (open, each policy's
// class maps and contents, the instances, verify, commit), handed to the
// policy-download framework as the agent's loop hands them over, the answers
// read back by the peer; the items are encoded before the clock starts. Reported: the time from open to commit and the
// data-path calls per step, with one bare data-path call measured in the same
// run as the unit; the commit's scans over 384 policies and 3072 nodes; a
// statistics request for the 500 instances, its time and reply size. Figures
// are reported, never enforced; the "target" lines say whether the agent adds
// at most 50 % to the calls it makes and whether the scans stay under 1 ms.
// --quick: 10 policies and 50 instances.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aipc.h"
#include "bench_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kraclagent.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krpdlagent.h"
#include "krqosagent.h"
#include "krtableagent.h"
#include "mts.h"
#include "peer_answer.h"
#include "sup_link.h"
#include "sup_pdl_qos.h"
#include "sup_pdl_session.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t kCard = 5, kAgentNode = 0x0602, kSupNode = 0x0301, kVnics = 125;
const sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t kAgentMac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

size_t dp_calls = 0;
double dp_us = 0;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    dp_calls++;
    auto t = clk::now();
    const int rc = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    dp_us += bench::us_since(t);
    return rc;
}

int counting_call2(uint32_t op, uint32_t arg, uint32_t flags, void *b1, uint32_t s1, uint32_t *c1, void *b2,
                   uint32_t s2, uint32_t *c2)
{
    dp_calls++;
    auto t = clk::now();
    const int rc = kr_dpa_call_indirect2(op, arg, flags, b1, s1, c1, b2, s2, c2);
    dp_us += bench::us_since(t);
    return rc;
}

void drain_agent()
{
    for (;;) {
        pollfd p = {bench::agent_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
}

uint32_t vnic_if(uint32_t n)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, kCard, n, 0);
    return i;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t policies = quick ? 10 : 100, classes = 10, instances = quick ? 50 : 500;
    if (!bench::host_start({.program = "qos_agent_download_bench", .root = "qosagent-bench", .card = kCard,
                            .switch_domain = 42, .dp_primary = kSup.data(), .vnics = kVnics,
                            .dpa_call = counting_call, .transport = {.on = true, .sups = {{kSupNode, kSup.data()}}},
                            .sup = kSup.data(), .sup_state = KR_DOV_STATE_MODINS_END, .sup_node = kSupNode}))
        return 1;
    kr_agent_dpa_call2 = counting_call2;
    kr_debug_print_krqosagent = 0;
    kr_debug_print_kraclagent = 0;
    kr_debug_print_krpdlagent = 0;
    kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
    kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
    uint32_t tbl = 0;
    const uint32_t key = kr_get_mac_hash(kr_mac(kSup.data()));
    bool ok = kr_pdl_agent_init() == 0 && kr_tableagent_init() == 0 && kr_tableagent_alloc_tbl_id(key, &tbl) == 0 &&
              kr_acl_agent_init() == 0 && kr_qos_agent_init() == 0;
    // Five access lists the class maps name, known to the ACL agent.
    for (uint32_t a = 0; ok && a < 5; a++) {
        uint32_t lid = 0;
        ok = kr_map_alloc_lacl_id(tbl, 700 + a, &lid) == 0;
    }
    if (!ok) {
        std::fprintf(stderr, "qos_agent_download_bench: the agent did not start\n");
        bench::host_stop();
        return 1;
    }

    sup_link::peer_cfg cfg;
    cfg.mac = kSup;
    cfg.node = kSupNode;
    sup_link::peer peer(cfg, [](const sup_link::bytes &f) {
        return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size();
    });
    peer.send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1300, MTS_OPC_PDL32, {0}, 0x77);
    drain_agent();
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) {
        std::fprintf(stderr, "qos_agent_download_bench: the transport brought nothing\n");
        bench::host_stop();
        return 1;
    }
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    sup_pdl::driver::link link;
    link.send = [&](uint32_t opc, const sup_pdl::bytes &msg) {
        std::vector<uint8_t> copy = msg;
        kr_pdl_handler(&handle, opc, copy.data(), (uint32_t)copy.size());
    };
    link.answer = [&](uint32_t opc) -> std::optional<sup_pdl::bytes> {
        const size_t before = peer.messages.size();
        if (!bench::peer_reads_answer(peer, opc)) return std::nullopt;
        for (size_t i = peer.messages.size(); i-- > before;)
            if (peer.messages[i].h.opcode == opc) return peer.messages[i].payload;
        return std::nullopt;
    };
    sup_pdl::driver d(link, sup_pdl_qos::kQosUser, 32);

    // Policies of ten classes, every other class map matching an access list;
    // the instances spread over the virtual ports' four uses and, one in
    // twenty-five, port channel 561 (a target the agent keeps as sent).
    std::vector<sup_pdl_qos::policy> ps(policies);
    for (uint32_t p = 0; p < policies; p++) {
        ps[p].gid = 1000 + p;
        for (uint32_t c = 0; c < classes; c++) {
            sup_pdl_qos::qos_class k;
            k.classmap = 100000 + p * classes + c;
            if (c % 2 == 0) {
                sup_qos::filter f;
                f.type = 1;
                f.id = 700 + (c / 2);
                k.filters = {f};
            } else {
                k.filters = {sup_qos::cos(1u << (c % 8))};
            }
            ps[p].classes.push_back(k);
        }
    }
    const uint8_t uses[4] = {1, 2, 4, 5};
    uint32_t on_channel = 0;
    for (uint32_t i = 0; i < instances; i++) {
        sup_pdl_qos::qos_instance in{10000 + i, uses[(i / kVnics) % 4], vnic_if(i % kVnics), 0, 0};
        if (i % 25 == 24) {
            in = {10000 + i, 1, 561, 0, 1};
            on_channel++;
        }
        ps[i % policies].instances.push_back(in);
    }

    // The supervisor encodes its items before the clock starts: a real one
    // does so on its own processor, and the peer's encoder is no part of the
    // host's time.
    std::vector<std::pair<uint32_t, sup_pdl::bytes>> items;
    sup_pdl::driver::link record;
    record.send = [&](uint32_t opc, const sup_pdl::bytes &msg) { items.emplace_back(opc, msg); };
    record.answer = [](uint32_t) -> std::optional<sup_pdl::bytes> { return std::nullopt; };
    sup_pdl::driver encoder(record, sup_pdl_qos::kQosUser, 32);
    auto te = clk::now();
    for (const auto &p : ps) sup_pdl_qos::send_policy(encoder, p);
    const double encode_us = bench::us_since(te);

    dp_calls = 0;
    dp_us = 0;
    auto t0 = clk::now();
    auto open = d.open();
    for (const auto &[opc, msg] : items) link.send(opc, msg);
    auto verify = d.verify();
    auto commit = d.commit();
    const double us = bench::us_since(t0);
    const size_t calls = dp_calls;
    const double in_dp_us = dp_us;
    const double bare = bench::bare_call_us(2000);
    uint32_t installed = 0;
    for (const kr_qos_policy_map_t &e : policy_id_map)
        for (kr_qos_pinst_node_t *n = e.active; n != nullptr; n = n->next) installed++;
    ok = open && open->opcode == sup_pdl::OPEN_OK && verify && verify->opcode == sup_pdl::VERIFY_OK && commit &&
         commit->opcode == sup_pdl::COMMIT_OK;
    const size_t steps = d.sent() + items.size();
    std::printf("download: %u policies of %u classes and %u instances (%u on a port channel) in one session, %zu "
                "steps: %.1f ms open to commit, %u instances installed, %s; the peer encoded the items beforehand "
                "in %.1f ms\n",
                policies, classes, instances, on_channel, steps, us / 1000, installed,
                ok ? "committed" : "not committed", encode_us / 1000);
    const double per_step = us / steps, calls_per_step = (double)calls / steps;
    std::printf("per step: %.1f us, %.2f data-path calls taking %.1f us; one bare data-path call %.2f us\n", per_step,
                calls_per_step, in_dp_us / steps, bare);
    std::printf("target time per step at most 1.5 x its data-path calls x one bare call (%.1f us): %s\n",
                1.5 * calls_per_step * bare, per_step <= 1.5 * calls_per_step * bare ? "met" : "missed");

    // A statistics request for every instance, with the per-class detail,
    // from the table in force.
    kr_qosagent_switch_lookup_tbl(tbl, 0, 0);
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    for (const auto &p : ps)
        for (const auto &in : p.instances)
            if (in.type == 0) asked.push_back({in.id, in.ifindex});
    // The counters of all, then the per-class detail of as many as one reply
    // of at most 102,200 bytes holds (about 730 bytes each here).
    bool stats_ok = true;
    for (const auto &[type, n] : {std::pair<uint8_t, size_t>{4, asked.size()}, {3, std::min<size_t>(asked.size(), 120)}}) {
        std::vector<std::pair<uint32_t, uint32_t>> some(asked.begin(), asked.begin() + (long)n);
        dp_calls = 0;
        auto ts = clk::now();
        auto stats = d.stats(sup_pdl_qos::stats_request(type, some));
        const double stats_us = bench::us_since(ts);
        std::vector<sup_pdl_qos::stats_entry> entries;
        const bool read = stats && sup_pdl_qos::parse_stats_reply(stats->payload, &entries) && entries.size() == n;
        stats_ok &= read;
        std::printf("statistics of type %u: %zu instances asked, %zu reported, reply %zu bytes, %.1f ms, %zu data-path "
                    "calls%s\n",
                    type, n, entries.size(), stats ? stats->payload.size() : 0, stats_us / 1000, dp_calls,
                    read ? "" : " (not all reported)");
    }

    // The commit's scans over full maps: 384 policies (128 in each of three
    // tables), each with an instance, and 3072 referenced nodes; one empty
    // session's commit walks them all and makes one data-path call.
    kr_qos_cleanup();
    static kr_qos_pinst_node_t keep[KR_QOSAGENT_MAX_POLICIES];
    for (uint32_t p = 0; p < KR_QOSAGENT_MAX_POLICIES; p++) {
        policy_id_map[p] = {5000 + p, 1 + p / 128, KR_QOS_PLCY_ALLOCATED, &keep[p]};
        keep[p] = {};
    }
    for (uint32_t n = 0; n < KR_QOSAGENT_MAX_NODES; n++) {
        pnode_id_map[n].gnode_id = 90000 + n;
        pnode_id_map[n].tbl_id = 1 + n / 1024;
        bmp384_init(&pnode_id_map[n].refs);
        bmp384_set_bit(&pnode_id_map[n].refs, (int)(n % KR_QOSAGENT_MAX_POLICIES));
    }
    double scan_us = 0;
    const int rounds = quick ? 5 : 50;
    for (int r = 0; r < rounds; r++) {
        void *resp = nullptr;
        uint32_t resp_len = 0;
        kr_qosagent_open(key, &handle, 1, 0, 0, nullptr, 0, nullptr, &resp_len);
        auto tc = clk::now();
        kr_qosagent_commit(key, &handle, 1, 0, 0, nullptr, 0, &resp, &resp_len);
        scan_us += bench::us_since(tc);
        kr_heap_free(kr_agent_heap, resp);
    }
    scan_us = scan_us / rounds - bare;
    std::printf("commit scans over %u policies and %u nodes: %.1f us (one commit less its data-path call)\n",
                KR_QOSAGENT_MAX_POLICIES, KR_QOSAGENT_MAX_NODES, scan_us);
    std::printf("target commit scans under 1 ms: %s\n", scan_us < 1000 ? "met" : "missed");
    for (kr_qos_policy_map_t &e : policy_id_map) e.active = nullptr;

    mts_drop(agent_mts_queue, &handle);
    kr_qos_cleanup();
    kr_qos_agent_exit();
    kr_aclagent_cleanup_datapath();
    kr_acl_agent_exit();
    kr_tableagent_exit();
    kr_pdl_agent_exit();
    bench::host_stop();
    if (!ok)
        std::fprintf(stderr, "qos_agent_download_bench: the session did not commit (open %u, verify %u code %u, commit %u "
                     "code %u)\n",
                     open ? open->opcode : 0, verify ? verify->opcode : 0, verify ? verify->code : 0,
                     commit ? commit->opcode : 0, commit ? commit->code : 0);
    return ok && stats_ok ? 0 : 1;
}
