// The ACL agent downloading a supervisor's lists into a running host's data
// path: the supervisor peer's session driver sends 500 lists of 200 rules
// and 1,000 port instances in one session (open, each list's policy and
// classifier pieces, the instances, verify, commit), handed to the policy-
// download framework as the agent's loop hands them over, the answers read
// back by the peer. Reported: the time from open to commit, the data-path
// calls per list, one bare data-path call measured in the same run, and the
// agent heap's peak over the session beside the largest item. Figures are
// reported, never enforced; the "target" lines say whether the agent adds at
// most 50 % to the calls it makes (time per list at most 1.5 x its calls x
// one bare call) and whether the heap's peak stays below twice the largest
// item. --quick: 50 lists and 100 instances.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "aipc.h"
#include "bench_env.h"
#include "if_index.h"
#include "kr_upacket.h"
#include "kraclagent.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krpdlagent.h"
#include "krtableagent.h"
#include "mts.h"
#include "peer_answer.h"
#include "sup_acl_compiler.h"
#include "sup_link.h"
#include "sup_pdl_acl.h"
#include "sup_pdl_session.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t kCard = 5, kAgentNode = 0x0602, kSupNode = 0x0301;
const sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t kAgentMac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

size_t dp_calls = 0;
double dp_us = 0;          // inside the data path's calls
uint32_t heap_peak = 0;   // the agent heap's bytes at their most, sampled in each call
void sample_heap() { heap_peak = std::max(heap_peak, kr_agent_heap->bytes); }

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    dp_calls++;
    sample_heap();
    auto t = clk::now();
    const int rc = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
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

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    uint32_t lists = quick ? 50 : 500, rules = 200, instances = quick ? 100 : 1000;
    if (argc > 2 && std::strcmp(argv[1], "--lists") == 0) lists = (uint32_t)std::atoi(argv[2]);
    if (!bench::host_start({.program = "acl_agent_download_bench", .root = "aclagent-bench", .card = kCard,
                            .switch_domain = 42, .dp_primary = kSup.data(), .dpa_call = counting_call,
                            .transport = {.on = true, .sups = {{kSupNode, kSup.data()}}}, .sup = kSup.data(),
                            .sup_state = KR_DOV_STATE_MODINS_END, .sup_node = kSupNode}))
        return 1;
    kr_debug_print_kraclagent = 0;
    kr_debug_print_krpdlagent = 0;
    kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
    kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
    uint32_t tbl = 0;
    bool ok = kr_pdl_agent_init() == 0 && kr_tableagent_init() == 0 &&
              kr_tableagent_alloc_tbl_id(kr_get_mac_hash(kr_mac(kSup.data())), &tbl) == 0 && kr_acl_agent_init() == 0;
    if (!ok) {
        std::fprintf(stderr, "acl_agent_download_bench: the agent did not start\n");
        bench::host_stop();
        return 1;
    }

    // One message of the supervisor brings the handle every request is
    // handed over with, as the agent's loop hands over each it reads.
    sup_link::peer_cfg cfg;
    cfg.mac = kSup;
    cfg.node = kSupNode;
    sup_link::peer peer(cfg, [](const sup_link::bytes &f) {
        return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size();
    });
    peer.send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1300, MTS_OPC_PDL, {0}, 0x77);
    drain_agent();
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) {
        std::fprintf(stderr, "acl_agent_download_bench: the transport brought nothing\n");
        bench::host_stop();
        return 1;
    }
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    double handler_us = 0;
    size_t largest = 0;
    sup_pdl::driver::link link;
    link.send = [&](uint32_t opc, const sup_pdl::bytes &msg) {
        largest = std::max(largest, msg.size());
        std::vector<uint8_t> copy = msg;
        auto t = clk::now();
        kr_pdl_handler(&handle, opc, copy.data(), (uint32_t)copy.size());
        handler_us += bench::us_since(t);
        sample_heap();
    };
    link.answer = [&](uint32_t opc) -> std::optional<sup_pdl::bytes> {
        const size_t before = peer.messages.size();
        if (!bench::peer_reads_answer(peer, opc)) return std::nullopt;
        for (size_t i = peer.messages.size(); i-- > before;)
            if (peer.messages[i].h.opcode == opc) return peer.messages[i].payload;
        return std::nullopt;
    };
    sup_pdl::driver d(link, sup_pdl_acl::kAclUser, 16);

    std::mt19937 rng(11);
    // The rules in batches under one node: the data path holds about 496 lists
    // of the compiler's default tries of 200 rules (its node records run out
    // at the 497th), and 500 lists of this shape.
    sup_acl::Options opt;
    opt.shape = sup_acl::Shape::single_leaf;
    const sup_acl::Trie trie = sup_acl::compile(sup_acl::five_tuple_rules(rng, rules), opt);
    const size_t pieces = sup_acl::pieces(trie).size();
    std::vector<std::vector<sup_pdl_acl::port_instance>> inst(lists);
    for (uint32_t i = 0; i < instances; i++) {
        if_index_t idx = 0;
        if_index_lveth_init(&idx, kCard, i % 500, 0);
        inst[i % lists].push_back({idx, uint8_t(1 + (i / 500) % 2)});
    }

    const uint32_t base = kr_agent_heap->bytes;
    heap_peak = base;
    dp_calls = 0;
    dp_us = 0;
    auto t0 = clk::now();
    auto open = d.open();
    for (uint32_t l = 0; l < lists; l++) sup_pdl_acl::send_list(d, 1 + l, 5000 + l, trie, inst[l]);
    auto verify = d.verify();
    auto commit = d.commit();
    const double us = bench::us_since(t0);
    const size_t calls = dp_calls;
    const double in_dp_us = dp_us;
    const uint32_t peak = heap_peak - base;
    const double bare = bench::bare_call_us(2000);

    ok = open && open->opcode == sup_pdl::OPEN_OK && verify && verify->opcode == sup_pdl::VERIFY_OK && commit &&
         commit->opcode == sup_pdl::COMMIT_OK && acl_map.num_acls == lists;
    const double per_list_us = us / lists, calls_per_list = (double)calls / lists;
    std::printf("download: %u lists of %u rules (%zu pieces each) and %u instances in one session, %zu messages: "
                "%.1f ms open to commit (%.1f ms in the agent's handler), %s\n",
                lists, rules, pieces, instances, d.sent(), us / 1000, handler_us / 1000,
                ok ? "committed" : "not committed");
    std::printf("per list: %.1f us, %.2f data-path calls taking %.1f us, the agent's handler %.1f us; one bare "
                "data-path call %.2f us\n",
                per_list_us, calls_per_list, in_dp_us / lists, handler_us / lists, bare);
    std::printf("agent heap peak over the session (sampled at each data-path call): %u bytes above its start; largest "
                "item %zu bytes\n",
                peak, largest);
    std::printf("target time per list at most 1.5 x its data-path calls x one bare call (%.1f us): %s\n",
                1.5 * calls_per_list * bare, per_list_us <= 1.5 * calls_per_list * bare ? "met" : "missed");
    std::printf("the agent's handler at most 1.5 x the time of the data-path calls it makes (%.1f us): %s\n",
                1.5 * in_dp_us / lists, handler_us <= 1.5 * in_dp_us ? "yes" : "no");
    std::printf("target heap peak below twice the largest item: %s\n", peak < 2 * largest ? "met" : "missed");

    mts_drop(agent_mts_queue, &handle);
    kr_aclagent_cleanup_datapath();
    kr_acl_agent_exit();
    kr_tableagent_exit();
    kr_pdl_agent_exit();
    bench::host_stop();
    if (!ok)
        std::fprintf(stderr, "acl_agent_download_bench: the session did not commit (open %u, verify %u code %u site %u, "
                     "commit %u code %u site %u)\n",
                     open ? open->opcode : 0, verify ? verify->opcode : 0, verify ? verify->code : 0,
                     verify ? verify->site : 0, commit ? commit->opcode : 0, commit ? commit->code : 0,
                     commit ? commit->site : 0);
    return ok ? 0 : 1;
}
