// An ACL download as the agent makes it: one session of 1,000 lists of 100
// IPv4 five-tuple rules each (tries from the supervisor peer's compiler, all
// their pieces) and 1,024 instances on 512 virtual ports, opened, filled,
// verified and committed through the rows of the data path's operation
// table, as its dispatcher calls them; then the table switch (operation
// 370) across all 569 LTLs, with 10 and with 1,024 instances in the tables
// switched between.
//
// Reported, in thread CPU time: µs per list (its operation 86 and every piece), µs per
// instance, the verify's and the commit's ms, the "acl" heap's peak during
// the session, and µs per switch with the ratio of 1,024 instances to 10.
// Targets (reported beside the figures, never enforced): 100 µs per list, 10
// µs per instance, a commit under 20 ms, a switch under 1 ms and at most 1.2
// times its time with 10 instances. The program fails only when an
// operation does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_dp_env.h"
#include "kr_bytes.h"
#include "kracl.h"
#include "kracl_pinst.h"
#include "kracl_ses.h"
#include "krdpa_call.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krporttable.h"
#include "sup_acl_compiler.h"
#include "vmksim.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t kLists = 1000, kRules = 100, kInstances = 1024, kTries = 8;
constexpr uint32_t kFirstVeth = 49, kVeths = 512;

void fail(const char *what, uint32_t rc)
{
    fprintf(stderr, "acl_download_bench: %s failed (%u)\n", what, rc);
    exit(1);
}

// Thread CPU time: what the operations cost, less what the machine's load adds.
double now_us()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}
double us_since(double t0) { return now_us() - t0; }

uint32_t op(uint16_t number, uint32_t ident, void *buf1 = nullptr, void *arg3 = nullptr)
{
    const kr_dpa_op_t *row = kr_dpa_op_table_lookup(number);
    if (row == nullptr) fail("an operation's row", number);
    return row->handler(ident, buf1, arg3);
}

void call(const char *what, uint16_t number, uint32_t ident, void *buf1 = nullptr, void *arg3 = nullptr)
{
    if (uint32_t rc = op(number, ident, buf1, arg3); rc != 0) fail(what, rc);
}

// The pieces of 'kTries' compiled lists of one shape, as node requests.
struct Shape {
    std::vector<std::vector<bytes>> node_reqs;
    std::vector<uint32_t> rules;
};

struct Env {
    Shape leaf, cuts;
    uint32_t ports = 0;

    Env()
    {
        // The host's locks as cheap as the platform's, unless asked to check them.
        const char *checked = getenv("ACL_DOWNLOAD_CHECKED_LOCKS");
        vmksim_SetLockChecking(checked != nullptr && checked[0] == '1');
        bench::dp_start({.program = "acl_download_bench", .lock_domain = "acl download bench"});
        if (kr_acl_init() != 0) fail("kr_acl_init", 1);
        // Every LTL a port of its kind, so that a switch has all 569 to follow.
        for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++) {
            uint8_t type[4];
            kr_put_le32(type, ltl >= 17 && ltl <= 48 ? KR_PORT_TYPE_PHYS : KR_PORT_TYPE_VIRT);
            if (kr_create_port(ltl, type) == 0) ports++;
        }
        std::mt19937 rng(76);
        for (auto [shape, bucket] : {std::pair{&leaf, kRules}, std::pair{&cuts, 16u}}) {
            for (uint32_t i = 0; i < kTries; i++) {
                const sup_acl::Trie t = sup_acl::compile(sup_acl::five_tuple_rules(rng, kRules), {.bucket = bucket});
                shape->rules.push_back((uint32_t)t.rules.size());
                std::vector<bytes> reqs;
                for (const bytes &p : sup_acl::pieces(t)) {
                    bytes req(KR_ACL_NODE_REQ_FIXED_SIZE, 0);
                    req.insert(req.end(), p.begin(), p.end());
                    reqs.push_back(req);
                }
                shape->node_reqs.push_back(reqs);
            }
        }
    }
};
Env *env()
{
    static Env *e = new Env();
    return e;
}

uint32_t open_session(uint8_t table)
{
    uint8_t rec[KR_ACL_OPEN_REC_SIZE] = {0, 0, 0, 0, table};
    call("open", KR_OP_OPEN_ACL_SES, 0, rec);
    return kr_get_le32(rec);
}

void session_end(const char *what, uint16_t number, uint32_t ses)
{
    uint8_t resp[KR_PDL_RESP_SIZE] = {};
    call(what, number, ses, resp);
}

void add_list(uint32_t ses, uint32_t id, Shape &shape)
{
    const uint32_t t = id % kTries;
    bytes plcy(KR_ACL_PLCY_REC_SIZE, 0);
    kr_put_le32(&plcy[KR_ACL_PLCY_ID], id);
    plcy[KR_ACL_PLCY_STATS] = 1;
    kr_put_le32(&plcy[KR_ACL_PLCY_NUMRULES], shape.rules[t]);
    kr_put_le32(&plcy[KR_ACL_PLCY_ROOT], 100000 + id);
    uint32_t count = KR_ACL_PLCY_REC_SIZE - KR_ACL_PLCY_FIXED_SIZE;
    call("operation 86", KR_OP_ADD_ACL, ses, plcy.data(), &count);
    for (bytes &req : shape.node_reqs[t]) {
        kr_put_le32(&req[KR_ACL_NODE_REQ_ID], id);
        count = (uint32_t)req.size() - KR_ACL_NODE_REQ_FIXED_SIZE;
        if (uint32_t rc = op(KR_OP_ADD_ACL_NODE, ses, req.data(), &count); rc != 0) {
            fprintf(stderr, "acl_download_bench: list %u: a piece of kind %u refused (\"acl\" heap at %u bytes)\n", id,
                    (uint32_t)req[KR_ACL_NODE_REQ_KIND], kr_acl_heap->bytes);
            exit(1);
        }
    }
}

void add_instance(uint32_t ses, uint32_t i, uint32_t list)
{
    uint8_t rec[KR_ACL_PINST_REC_SIZE] = {};
    kr_put_le32(rec + KR_ACL_PINST_LTL, kFirstVeth + i % kVeths);
    rec[KR_ACL_PINST_DIR] = (uint8_t)(1 + (i / kVeths) % 2);
    kr_put_le32(rec + KR_ACL_PINST_ACL_ID, list);
    if (uint32_t rc = op(KR_OP_ADD_ACL_PINST, ses, rec); rc != 0) {
        fprintf(stderr, "acl_download_bench: instance %u refused (%u; %u installed, \"acl\" heap at %u bytes)\n", i, rc,
                kr_acl_num_pinsts[1], kr_acl_heap->bytes);
        exit(1);
    }
}

// Back to an empty engine: every session, instance and list gone.
void reset()
{
    if (kr_acl_cleanup(0) != 0) fail("operation 212", 1);
    uint8_t old[4] = {};
    kr_put_le32(old, kr_acl_lookup_table_id());
    call("the switch to table 0", KR_OP_ACL_SWITCH_PINST_TABLE, 0, old);
}

// One session of state.range(0) lists: one-leaf tries (range(1) 0) or tries
// cut down to leaves of 16 rules (1), whose nodes take more of the "acl"
// heap, so that fewer lists fit its 10 MiB.
void BM_AclDownload(benchmark::State &state)
{
    Env *e = env();
    const uint32_t lists = (uint32_t)state.range(0);
    Shape &shape = state.range(1) == 0 ? e->leaf : e->cuts;
    double lists_us = 0, instances_us = 0, verify_us = 0, commit_us = 0;
    uint32_t peak = 0;
    for (auto _ : state) {
        reset();
        const uint32_t base = kr_acl_heap->bytes;
        const auto t0 = now_us();
        const uint32_t ses = open_session(1);
        auto t = now_us();
        for (uint32_t id = 1; id <= lists; id++) {
            add_list(ses, id, shape);
            if (kr_acl_heap->bytes > base + peak) peak = kr_acl_heap->bytes - base;
        }
        lists_us += us_since(t);
        t = now_us();
        for (uint32_t i = 0; i < kInstances; i++) add_instance(ses, i, 1 + i % lists);
        instances_us += us_since(t);
        if (kr_acl_heap->bytes > base + peak) peak = kr_acl_heap->bytes - base;
        t = now_us();
        session_end("verify", KR_OP_SES_VERIFY, ses);
        verify_us += us_since(t);
        t = now_us();
        session_end("commit", KR_OP_SES_COMMIT, ses);
        commit_us += us_since(t);
        state.SetIterationTime(us_since(t0) / 1e6);
        if (kr_acl_num_pinsts[1] != kInstances) fail("the commit's instances", kr_acl_num_pinsts[1]);
    }
    const double n = (double)state.iterations();
    state.counters["us_per_list"] = lists_us / n / lists;
    state.counters["us_per_instance"] = instances_us / n / kInstances;
    state.counters["verify_ms"] = verify_us / n / 1000;
    state.counters["commit_ms"] = commit_us / n / 1000;
    state.counters["acl_heap_peak_kib"] = peak / 1024.0;
    state.counters["acl_heap_kib_per_list"] = peak / 1024.0 / lists;
    state.counters["target_us_per_list"] = 100;
    state.counters["target_us_per_instance"] = 10;
    state.counters["target_commit_ms"] = 20;
}
BENCHMARK(BM_AclDownload)->Args({kLists, 0})->Args({800, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

double g_switch_us_10 = 0;

// Switches between table 0 and table 1 holding 'instances' instances.
void BM_AclSwitch(benchmark::State &state)
{
    env();
    const uint32_t instances = (uint32_t)state.range(0);
    reset();
    const uint32_t ses = open_session(1);
    for (uint32_t id = 1; id <= 10; id++) add_list(ses, id, env()->leaf);
    for (uint32_t i = 0; i < instances; i++) add_instance(ses, i, 1 + i % 10);
    session_end("commit", KR_OP_SES_COMMIT, ses);
    uint32_t from = 0;
    double total_us = 0;
    for (auto _ : state) {
        uint8_t old[4];
        kr_put_le32(old, from);
        const uint32_t to = from == 0 ? 1 : 0;
        const auto t = now_us();
        call("operation 370", KR_OP_ACL_SWITCH_PINST_TABLE, to, old);
        const double us = us_since(t);
        total_us += us;
        state.SetIterationTime(us / 1e6);
        from = to;
    }
    const double per = total_us / (double)state.iterations();
    state.counters["us_per_switch"] = per;
    state.counters["ports_in_use"] = env()->ports;
    state.counters["target_us"] = 1000;
    if (instances == 10) g_switch_us_10 = per;
    if (instances != 10 && g_switch_us_10 > 0) {
        state.counters["ratio_to_10"] = per / g_switch_us_10;
        state.counters["target_ratio"] = 1.2;
    }
}
BENCHMARK(BM_AclSwitch)->Arg(10)->Arg(kInstances)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The verify of one list whose trie has state.range(0) nodes: a binary trie
// (each inner node cuts the source address in two), every node on a path
// of its own, as verify walks it once from the root.
void BM_AclVerifyLarge(benchmark::State &state)
{
    env();
    reset();
    const uint32_t nodes = (uint32_t)state.range(0);
    sup_acl::Trie t{};
    t.kind = sup_acl::KeyKind::ipv4;
    t.dim_map = {0};
    t.rules.push_back({100, 1, 0, 0, {{0, 0xFFFFFFFF}}});
    t.orig_numrules = 1;
    t.root = 1;
    for (uint32_t id = 1, level = 0; id <= nodes; id++) {
        while ((2ull << level) <= id) level++;
        if (2ull * id + 1 <= nodes)
            t.nodes.push_back({id, (uint16_t)level, false, {}, {}, {{{0, 0xFFFFFFFF}, 1, 2}}, {2 * id, 2 * id + 1}});
        else
            t.nodes.push_back({id, (uint16_t)level, true, {}, {0}, {{{0, 0xFFFFFFFF}, 0, 1}}, {}});
        t.max_depth = std::max<uint16_t>(t.max_depth, (uint16_t)level);
    }
    const uint32_t ses = open_session(1);
    Shape one;
    one.rules = {1};
    one.node_reqs.resize(kTries);
    for (const bytes &p : sup_acl::pieces(t)) {
        bytes req(KR_ACL_NODE_REQ_FIXED_SIZE, 0);
        req.insert(req.end(), p.begin(), p.end());
        one.node_reqs[1 % kTries].push_back(req);
    }
    add_list(ses, 1, one);
    acl_struct *rec = nullptr;
    if (kr_acl_ses_get_acl(ses, 1, &rec) != 0 || rec == nullptr || rec->trie == nullptr) fail("the large list", 1);
    if (rec->trie->no_nodes != nodes) fail("the large list's nodes", rec->trie->no_nodes);
    double total_us = 0;
    for (auto _ : state) {
        uint8_t resp[KR_PDL_RESP_SIZE] = {};
        const auto t0 = now_us();
        if (uint32_t rc = kr_dp_hcuts_verify_acl(rec, resp); rc != 0) fail("the large list's verify", rc);
        const double us = us_since(t0);
        total_us += us;
        state.SetIterationTime(us / 1e6);
    }
    state.counters["verify_ms"] = total_us / (double)state.iterations() / 1000;
    session_end("abort", KR_OP_SES_ABORT, ses);
}
BENCHMARK(BM_AclVerifyLarge)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
