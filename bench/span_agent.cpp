// The SPAN agent and the ACL view against a running host's data path. One
// interface message (34834) of 64 virtual ports as sources of a session, from
// the supervisor peer, the agent on its transport: time and data-path calls
// per item, and per round the time per call made against a batch of as many
// bare data-path calls timed beside it (before it in one round, after it in
// the next), so that both meet the same machine load; the median of the
// rounds' ratios against the target of at most 1.5. Then "show acl" with
// 3,071 lists installed through the data path's device: time and output
// size; target: under 100 ms. Figures are reported, never enforced.
// --quick: 3 rounds and 300 lists.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "acl_download.h"
#include "aipc.h"
#include "bench_env.h"
#include "if_index.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krspanagent.h"
#include "mts.h"
#include "rix_cmd_handlers.h"
#include "sup_link.h"
#include "sup_msgs_agents.h"

namespace {

using clk = std::chrono::steady_clock;
constexpr uint32_t kCard = 5, kAgentNode = 0x0602, kSupNode = 0x0301, kItems = 64, kSsn = 1;
const sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t kAgentMac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

size_t calls = 0;

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}

int no_answer(mts_msg_t *, const void *, uint32_t) { return 0; }

void drain_agent()
{
    for (;;) {
        pollfd p = {bench::agent_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
}

// The handler on 'payload' with the handle of a message the peer sent: its
// time in us and the data-path calls it made.
bool timed(sup_link::peer &peer, uint32_t opcode, const std::vector<uint8_t> &payload, kr_agent_handler_t handler,
           double *us, size_t *made)
{
    peer.send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1234, opcode, payload, 0x77);
    drain_agent();
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) return false;
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    std::vector<uint8_t> copy = payload;
    calls = 0;
    const auto t0 = clk::now();
    handler(&handle, opcode, copy.data(), (uint32_t)copy.size());
    *us = bench::us_since(t0);
    *made = calls;
    mts_drop(agent_mts_queue, &handle);
    return true;
}

// The ACL view's run with its output in a file: time in ms and bytes written.
bool show_acl(double *ms, long *bytes)
{
    char path[] = "/tmp/span_agent_bench.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    fflush(stdout);
    const int saved = dup(1);
    dup2(fd, 1);
    const auto t0 = clk::now();
    kr_show_acl(nullptr);
    fflush(stdout);
    *ms = bench::us_since(t0) / 1000;
    dup2(saved, 1);
    close(saved);
    struct stat st {};
    fstat(fd, &st);
    *bytes = (long)st.st_size;
    close(fd);
    unlink(path);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t rounds = quick ? 3 : 50, lists = quick ? 300 : 3071;
    if (!bench::host_start({.program = "span_agent_bench", .root = "span-bench", .card = kCard, .switch_domain = 42,
                            .dp_primary = kSup.data(), .vnics = kItems, .dpa_call = counting_call,
                            .transport = {.on = true, .sups = {{kSupNode, kSup.data()}}},
                            .rix = true, .sup = kSup.data(), .sup_state = KR_DOV_STATE_MODINS_END,
                            .sup_node = kSupNode}))
        return 1;
    kr_rix_rt_info.cache_on = 1;
    kr_debug_print_krspanagent = 0;
    kr_span_send_response = no_answer;
    sup_link::peer_cfg cfg;
    cfg.mac = kSup;
    cfg.node = kSupNode;
    sup_link::peer peer(cfg, [](const sup_link::bytes &f) {
        return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size();
    });

    bool ok = true;
    double us = 0;
    size_t made = 0;
    ok = timed(peer, MTS_OPC_SPAN_SSN_HW_PRG, sup_peer::build_span_ssn(0, kSsn, 0), kr_span_handle_ssn_hw_prg, &us,
               &made);
    ok = ok && made >= 1;
    std::vector<uint32_t> ifs;
    for (uint32_t n = 0; n < kItems; n++) {
        if_index_t i = 0;
        if_index_lveth_init(&i, kCard, n, 0);
        ifs.push_back(i);
    }
    const auto add = sup_peer::build_span_if(0, 1, 1, kSsn, ifs), remove = sup_peer::build_span_if(1, 1, 1, kSsn, ifs);
    double total_us = 0;
    size_t total_calls = 0;
    std::vector<double> ratios, bares;
    uint32_t batch = kItems * 3;   // the calls of one message, as the round before counted them
    for (uint32_t r = 0; ok && r < rounds; r++) {
        double bare = 0;
        if (r % 2 == 0) bare = bench::bare_call_us(batch);
        ok = timed(peer, MTS_OPC_SPAN_SSN_IF_HW_PRG, add, kr_span_handle_ssn_if_hw_prg, &us, &made);
        if (r % 2 != 0) bare = bench::bare_call_us(batch);
        total_us += us;
        total_calls += made;
        if (made != 0 && bare > 0) {
            ratios.push_back(us / (double)made / bare);
            bares.push_back(bare);
            batch = (uint32_t)made;
        }
        ok = ok && timed(peer, MTS_OPC_SPAN_SSN_IF_HW_PRG, remove, kr_span_handle_ssn_if_hw_prg, &us, &made);
    }
    uint8_t rx[512] = {};
    uint32_t count = sizeof rx;
    const bool listed = kr_dpa_call_indirect1(KR_OP_GET_SPAN_SSN_RX_SOURCES, kSsn, 5, rx, 0, &count) == 0;
    auto median_of = [](std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    };
    std::string each;
    for (double x : ratios) {
        char f[16];
        std::snprintf(f, sizeof f, " %.2f", x);
        each += f;
    }
    const double median = median_of(ratios), bare = median_of(bares);
    const double per_item = total_us / (rounds * kItems), calls_per_item = (double)total_calls / (rounds * kItems);
    const double per_call = total_calls != 0 ? total_us / (double)total_calls : 0;
    std::printf("interfaces: %u items x %u rounds: %.2f us and %.2f data-path calls per item, %.2f us per call, "
                "bare call %.2f us (median of the rounds)\n",
                kItems, rounds, per_item, calls_per_item, per_call, bare);
    if (!ratios.empty())
        std::printf("bare calls per call made, each round against its own bare batch: median %.2f "
                    "(lowest %.2f, highest %.2f); per round:%s\n",
                    median, ratios.front(), ratios.back(), each.c_str());
    std::printf("target at most 1.5 bare calls' time per data-path call made: %s\n",
                !ratios.empty() && median <= 1.5 ? "met" : "missed");

    const sup_acl::Trie t = [] {
        sup_acl::RuleSet set;
        set.kind = sup_acl::KeyKind::ipv4;
        set.dims = {0, 1};
        set.rules = {{1, 2, 0, {{0x0a000000, 0x0affffff}, {0, 0xffffffff}}}, {2, 1, 0, {{0, 0xffffffff}, {0, 0xffffffff}}}};
        return sup_acl::compile(set);
    }();
    const int dl = sup_acl::download_lists(1, lists, t);
    double ms = 0;
    long out = 0;
    const bool shown = dl == 0 && show_acl(&ms, &out);
    std::printf("show acl: %u lists: %.2f ms, %ld bytes of output (%s)\n", lists, ms, out,
                dl == 0 ? "downloaded" : "download failed");
    std::printf("target show acl under 100 ms: %s\n", shown && ms < 100 ? "met" : "missed");
    ok = ok && listed && shown && out > 0;
    bench::host_stop();
    if (!ok) std::fprintf(stderr, "span_agent_bench: a run did not complete\n");
    return ok ? 0 : 1;
}
