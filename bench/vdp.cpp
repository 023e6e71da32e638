// VDP's cost in the agent. A keep-alive run over 512 VSIs (format-244 TLVs of
// 46 bytes, 32 to a PDU: 16 PDUs) on a running host (root): the run through
// the real ECP session, operation 761 and the data path out of the uplink to
// a peer at the far end of its veth that acknowledges each PDU at once, the
// acknowledgements read back through notification 34 until the session's
// queue is empty; the agent's processor time per run and per VSI, with one
// 1,490-byte PDU sent and acknowledged alone measured in the same run, so
// that the VSIs' own share is the run less 16 such PDUs (target: at most 2 us
// per VSI). Then the lookup of a VSI by segment and MAC among 512 VSIs in the
// 64 buckets (8 a chain; target: at most 100 ns). Figures are reported, never
// enforced.
//
//   vdp_bench [google-benchmark options]   (the keep-alive needs root; VDP_BENCH_RUNS
//   keep-alive runs, default 50)
#include <benchmark/benchmark.h>
#include <poll.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "aipc.h"
#include "ecp_acker.h"
#include "ecp_host.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlist.h"
#include "krlog.h"
#include "krmempool.h"
#include "krvdp_api.h"
#include "unit/vdp/vdp_make_vsi.h"

namespace {

constexpr uint32_t kVsis = 512;
constexpr uint32_t kPdus = 16;

double thread_us()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

int quiet_log(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return 0; }

std::unique_ptr<ecp_host::host> g_host;
std::unique_ptr<bench::ecp_acker> g_peer;
vdp_store_t *g_store = nullptr;
std::vector<vdp_vsi_t *> g_vsis;
std::string g_host_error;
bool g_runs_ok = true;
double g_run_us = -1, g_pdu_us = -1, g_lookup_ns = -1, g_stubbed_us = -1;

// The data path as a call that does nothing (the station's MAC for LTL 8).
int stub_call(uint32_t op, uint32_t ident, uint32_t, void *buffer, uint32_t, uint32_t *count)
{
    static const uint8_t station[6] = {0x02, 0, 0, 0, 0, 0x08};
    if (op == KR_OP_GET_PORT_MAC_ADDR && ident == KR_ECP_STATION_LTL && count != nullptr && *count >= 6)
        memcpy(buffer, station, 6);
    return 0;
}

// The VSIs as an association leaves them: WAIT_SYS_CMD, their operational
// command the format-244 associate with the VLAN the bridge gave.
void make_vsis(vdp_store_t *s, uint32_t relay)
{
    for (uint32_t i = 0; i < kVsis; i++) {
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x10, (uint8_t)(i >> 8), (uint8_t)i};
        vdp_vsi_t *v = vdp_test::make_vsi(s, 49 + i % 64, 5000 + i, mac, "vm.eth0");
        v->ipv4 = 0x0A000000 + i;
        v->vlan = 200;
        g_vsis.push_back(v);
    }
    // Their commands built as the station builds them, without sending.
    const uint32_t urp = s->active_urp;
    s->active_urp = 0;
    for (vdp_vsi_t *v : g_vsis) {
        vdp_vsi_build_and_schedule_associate(v);
        vdp_vsi_cancel_rwd_timer(v);
        v->oper_cmd = v->cur_cmd;
        v->cur_cmd = nullptr;
        v->cmd_pending = 0;
        v->state = VDP_STATION_WAIT_SYS_CMD;
        v->vsi_state = 3;
        v->relay_port = relay;
        v->waiting = 1;
    }
    s->active_urp = urp;
}

void back_to_wait(void)
{
    for (vdp_vsi_t *v : g_vsis) {
        vdp_vsi_cancel_rwd_timer(v);
        v->state = VDP_STATION_WAIT_SYS_CMD;
        v->waiting = 1;
    }
}

// Reads the agent's device until the session's queue is empty: the agent
// time it took, or -1 after 2 s.
double until_sent(void)
{
    double spent = 0;
    for (timespec end = {}, now = {}; ecp_global.tx_queue->count != 0;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (end.tv_sec == 0) end = {now.tv_sec + 2, now.tv_nsec};
        pollfd p = {aipc_socket, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            double a = thread_us();
            g_host->read_one();
            spent += thread_us() - a;
        } else if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec > end.tv_nsec)) {
            return -1;
        }
    }
    return spent;
}

bool host_up(void)
{
    if (g_host != nullptr) return g_host_error.empty();
    if (std::string why = ecp_host::missing(); !why.empty()) {
        g_host_error = why;
        return false;
    }
    g_host = std::make_unique<ecp_host::host>("vdpbench", ecp_host::far_end::none);
    if (!g_host->ready()) {
        g_host_error = g_host->why();
        return false;
    }
    g_peer = std::make_unique<bench::ecp_acker>();
    if (!g_peer->start(g_host->ns(), "eth0")) {
        g_host_error = "no peer in the namespace";
        return false;
    }
    // The agent as corvald runs it: plain calls, the default debug switches.
    kr_agent_dpa_call = kr_dpa_call_indirect1;
    kr_log_forward = quiet_log;
    kr_debug_print_krecp = kr_debug_print_krecp_sess = kr_debug_print_krecp_pkt = kr_debug_print_krecp_plugin =
        KR_DEBUG_DEFAULT;
    if (kr_vdp_register_with_ecp() != 0) {
        g_host_error = "VDP did not register with ECP";
        return false;
    }
    if (vdp_heap == nullptr) vdp_heap = kr_heap_create("VDP_Heap", 2097152, 4194304);
    g_store = vdp_heap != nullptr ? vdp_store_create() : nullptr;
    if (g_store == nullptr) {
        g_host_error = "no VDP store";
        return false;
    }
    vdp_store_init(g_store);
    vdp_store_cancel_rka_timer(g_store);
    g_store->active_urp = ecp_host::host::UPLINK;
    g_store->urp_rows[vdp_urp_row(ecp_host::host::UPLINK)] = {ecp_host::host::UPLINK, 1, 0, 0};
    make_vsis(g_store, ecp_host::host::UPLINK);
    return true;
}

void BM_KeepAliveRun(benchmark::State &state)
{
    if (!host_up()) {
        state.SkipWithError(("needs a running host: " + g_host_error).c_str());
        return;
    }
    double total = 0;
    uint64_t runs = 0;
    const uint64_t tx0 = g_store->urp_rows[vdp_urp_row(ecp_host::host::UPLINK)].tx_count;
    for (auto _ : state) {
        double a = thread_us();
        vdp_vsi_rka_timer_exp_hdlr(g_store);
        double spent = thread_us() - a;
        vdp_store_cancel_rka_timer(g_store);
        double reading = until_sent();
        if (reading < 0) {
            g_runs_ok = false;
            state.SkipWithError("a keep-alive PDU was not acknowledged within 2 s");
            return;
        }
        spent += reading;
        state.SetIterationTime(spent / 1e6);
        total += spent;
        runs++;
        back_to_wait();
    }
    const uint64_t pdus = g_store->urp_rows[vdp_urp_row(ecp_host::host::UPLINK)].tx_count - tx0;
    if (runs > 0 && pdus != runs * kPdus) {
        g_runs_ok = false;
        state.SkipWithError("a run did not send 16 PDUs");
        return;
    }
    g_run_us = runs > 0 ? total / (double)runs : -1;
    state.counters["pdus_per_run"] = runs > 0 ? (double)pdus / (double)runs : 0;
    state.counters["us_per_vsi"] = g_run_us / kVsis;
}

void BM_OnePduOf1490Bytes(benchmark::State &state)
{
    if (!host_up()) {
        state.SkipWithError(("needs a running host: " + g_host_error).c_str());
        return;
    }
    std::vector<uint8_t> pdu(1490);
    vdp_prepare_vsi_manager_id_tlv(g_vsis[0], pdu.data());
    for (size_t at = 18; at + 46 <= pdu.size(); at += 46) memcpy(&pdu[at], g_vsis[0]->oper_cmd, 46);
    double total = 0;
    uint64_t n = 0;
    for (auto _ : state) {
        double a = thread_us();
        if (vdp_transmit_pdu_to_bridge(g_store, pdu.data(), (uint16_t)pdu.size()) != 0) {
            state.SkipWithError("ECP refused the PDU");
            return;
        }
        double spent = thread_us() - a;
        double reading = until_sent();
        if (reading < 0) {
            g_runs_ok = false;
            state.SkipWithError("the PDU was not acknowledged within 2 s");
            return;
        }
        spent += reading;
        state.SetIterationTime(spent / 1e6);
        total += spent;
        n++;
    }
    g_pdu_us = n > 0 ? total / (double)n : -1;
}

// The run with the data path a call that does nothing: the walk, the
// packing, the 512 machines and their timers, and ECP taking the 16 PDUs
// (the first handed to the stub, the others queued), without the data path's
// share or the acknowledgements.
void BM_KeepAliveRunStubbedDataPath(benchmark::State &state)
{
    if (!host_up()) {
        state.SkipWithError(("needs a running host: " + g_host_error).c_str());
        return;
    }
    double total = 0;
    uint64_t runs = 0;
    for (auto _ : state) {
        kr_agent_dpa_call = stub_call;
        double a = thread_us();
        vdp_vsi_rka_timer_exp_hdlr(g_store);
        double spent = thread_us() - a;
        vdp_store_cancel_rka_timer(g_store);
        // The queued PDUs go with the session, to the stub.
        ecp_sess_teardown();
        ecp_sess_init();
        kr_agent_dpa_call = kr_dpa_call_indirect1;
        state.SetIterationTime(spent / 1e6);
        total += spent;
        runs++;
        back_to_wait();
    }
    g_stubbed_us = runs > 0 ? total / (double)runs : -1;
    state.counters["us_per_vsi"] = g_stubbed_us / kVsis;
}

// The lookup alone, on a store of its own.
void BM_LookupBySegmentAndMac(benchmark::State &state)
{
    if (vdp_heap == nullptr) vdp_heap = kr_heap_create("VDP_Heap", 2097152, 4194304);
    vdp_store_t *kept = evb_global.vdp_store;
    vdp_store_t *s = vdp_store_create();
    evb_global.vdp_store = kept;
    if (s == nullptr) {
        state.SkipWithError("no VDP store");
        return;
    }
    std::vector<std::array<uint8_t, 6>> macs;
    for (uint32_t i = 0; i < kVsis; i++) {
        macs.push_back({0x00, 0x50, 0x56, 0x20, (uint8_t)(i >> 8), (uint8_t)i});
        vdp_test::make_vsi(s, 49 + i % 64, 5000 + i, macs.back().data());
    }
    uint32_t k = 0;
    uint64_t found = 0;
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    for (auto _ : state) {
        vdp_vsi_t *v = vdp_get_vsi_from_seg_mac(s, 5000 + k, macs[k].data());
        benchmark::DoNotOptimize(v);
        found += v != nullptr;
        k = (k + 97) % kVsis;
    }
    clock_gettime(CLOCK_MONOTONIC, &b);
    const double ns = ((double)(b.tv_sec - a.tv_sec) * 1e9 + (double)(b.tv_nsec - a.tv_nsec)) / (double)state.iterations();
    vdp_store_destroy(&s);
    evb_global.vdp_store = kept;
    if (found != (uint64_t)state.iterations()) {
        state.SkipWithError("a VSI was not found");
        return;
    }
    g_lookup_ns = ns;
    state.counters["ns_per_lookup"] = ns;
}

void agent_alone(void)
{
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    kr_list_init();
    kr_agent_heap_init();
    kr_log_forward = quiet_log;
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!ecp_host::missing().empty()) agent_alone();
    // A run waits for 16 acknowledgements, far longer than the agent's time
    // it measures: fixed counts keep the wall time to seconds (VDP_BENCH_RUNS).
    const char *env = getenv("VDP_BENCH_RUNS");
    const long runs = env != nullptr && strtol(env, nullptr, 10) > 0 ? strtol(env, nullptr, 10) : 50;
    benchmark::RegisterBenchmark("BM_KeepAliveRun/512", BM_KeepAliveRun)
        ->UseManualTime()
        ->Iterations(runs)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_OnePduOf1490Bytes", BM_OnePduOf1490Bytes)
        ->UseManualTime()
        ->Iterations(runs * 4)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_KeepAliveRunStubbedDataPath/512", BM_KeepAliveRunStubbedDataPath)
        ->UseManualTime()
        ->Iterations(runs * 4)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_LookupBySegmentAndMac/512", BM_LookupBySegmentAndMac);
    benchmark::RunSpecifiedBenchmarks();
    if (g_run_us >= 0 && g_pdu_us >= 0) {
        const double per_vsi = (g_run_us - kPdus * g_pdu_us) / kVsis;
        printf("target keep-alive run over %u VSIs (%u PDUs): agent %.1f us per run, %.3f us per VSI; one 1,490-byte "
               "PDU %.1f us; beyond the %u PDUs %.3f us per VSI (at most 2): %s\n",
               kVsis, kPdus, g_run_us, g_run_us / kVsis, g_pdu_us, kPdus, per_vsi, per_vsi <= 2 ? "met" : "NOT MET");
        // The difference is within the noise of 16 data-path calls; the run
        // against a data path that does nothing shows the VSIs' share alone.
        if (g_stubbed_us >= 0)
            printf("keep-alive run over %u VSIs with a data path that does nothing: %.1f us per run, %.3f us per VSI "
                   "(at most 2): %s\n",
                   kVsis, g_stubbed_us, g_stubbed_us / kVsis, g_stubbed_us / kVsis <= 2 ? "met" : "NOT MET");
    } else {
        printf("target keep-alive run over %u VSIs: not measured: %s\n", kVsis,
               g_host_error.empty() ? "the run failed" : g_host_error.c_str());
    }
    if (g_lookup_ns >= 0)
        printf("target lookup by segment and MAC, %u VSIs in 64 buckets: %.1f ns (at most 100): %s\n", kVsis,
               g_lookup_ns, g_lookup_ns <= 100 ? "met" : "NOT MET");
    benchmark::Shutdown();
    // Before the host's client library goes with the program's statics.
    if (g_store != nullptr) vdp_store_destroy(&g_store);
    g_peer.reset();
    g_host.reset();
    // Timing never fails the program; PDUs that went astray do.
    return g_runs_ok && g_lookup_ns >= 0 ? 0 : 1;
}
