// The timer wheel with the flow manager's shape (131072 slots over 8 spokes)
// holding 1,000 and 131,000 armed entries due over the next 960 ticks (the
// flow manager's longest TCP period), each re-armed 960 ticks ahead once it
// expired, while batches of 8 more are armed and disarmed and 8 are armed
// to fall due at the next tick, whose firing is timed. Reported per entry:
// ns per add, delete and expiry (a firing's time over the entries it
// expired), and the wheel's allocations after its creation, which must be
// none. Targets at 131,000 entries: at most 100 ns per add or delete and
// 150 ns per expiry, each within 2x of its 1,000-entry figure. Figures are
// reported, never enforced. The firings are called directly: without the
// host's timer queue the wheel has no platform timer of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "bench_dp_env.h"
#include "kr_platform.h"
#include "vmksim.h"
#include "vns_utils.h"

namespace {

constexpr uint32_t kSize = 131072;
constexpr uint32_t kSpokes = 8;
constexpr uint32_t kBatch = 8;
constexpr uint32_t kPeriod = 960;

// Batches of eight are too short for the clock's own call: they are timed
// in processor cycles, turned into ns by the run's cycles over its wall time.
uint64_t cycles_now()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return kr_platform_cycle_counter();
#endif
}

// The wheel's memory, counted.
uint64_t g_allocs = 0;
void *wheel_alloc(void *, uint32_t size)
{
    g_allocs++;
    return malloc(size);
}
void wheel_free(void *, void *p) { free(p); }

// What each firing expired, to be armed again after it.
std::vector<aid_timer_entry_t *> g_expired;
void on_expiry(aid_timer_entry_t *e, void *) { g_expired.push_back(e); }

struct Figures {
    double add = 0, del = 0, expiry = 0;
};
std::map<uint32_t, Figures> g_figures;

void BM_Wheel(benchmark::State &state)
{
    const uint32_t armed = (uint32_t)state.range(0);
    aid_timer_t *w = aid_timer_create(0, "bench-wheel", kSize, kSpokes, on_expiry, wheel_alloc, nullptr, wheel_free,
                                      nullptr);
    if (w == nullptr) {
        state.SkipWithError("aid_timer_create");
        return;
    }
    // Due evenly over the next period.
    std::vector<aid_timer_entry_t> background(armed), batch(kBatch), soon(kBatch);
    for (uint32_t i = 0; i < armed; i++) {
        memset(&background[i], 0, sizeof background[i]);
        if (aid_timer_add(w, &background[i], 1 + i % kPeriod, nullptr) != 0) {
            state.SkipWithError("the background does not fit");
            aid_timer_destroy(w);
            return;
        }
    }
    for (aid_timer_entry_t &e : batch) memset(&e, 0, sizeof e);
    for (aid_timer_entry_t &e : soon) memset(&e, 0, sizeof e);
    g_expired.clear();
    g_expired.reserve(armed + 2 * kBatch);
    const uint64_t allocs_before = g_allocs;
    uint64_t t_add = 0, t_del = 0, t_fire = 0, adds = 0, dels = 0, expired = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    const uint64_t cycles0 = cycles_now();
    uint32_t seed = 94;
    bool refused = false;
    for (auto _ : state) {
        const uint64_t t0 = cycles_now();
        for (aid_timer_entry_t &e : batch) {
            seed = seed * 1103515245u + 12345u;
            refused |= aid_timer_add(w, &e, 1 + (seed >> 8) % kPeriod, nullptr) != 0;
        }
        const uint64_t t1 = cycles_now();
        for (aid_timer_entry_t &e : batch) refused |= aid_timer_del(w, &e) != 0;
        const uint64_t t2 = cycles_now();
        t_add += t1 - t0;
        t_del += t2 - t1;
        adds += kBatch;
        dels += kBatch;
        for (aid_timer_entry_t &e : soon)
            if ((e.flags & AID_TIMER_ARMED) == 0) refused |= aid_timer_add(w, &e, 1, nullptr) != 0;
        g_expired.clear();
        const uint64_t t3 = cycles_now();
        aid_timer_handler(w);
        t_fire += cycles_now() - t3;
        expired += g_expired.size();
        // The background back to its size, due a period from now.
        for (aid_timer_entry_t *e : g_expired)
            if (e < soon.data() || e >= soon.data() + kBatch) refused |= aid_timer_add(w, e, kPeriod, nullptr) != 0;
    }
    const double wall_ns =
        (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall0).count();
    const double ns_per_cycle = wall_ns / (double)(cycles_now() - cycles0);
    const uint64_t allocs_after = g_allocs - allocs_before;
    Figures f;
    f.add = adds != 0 ? (double)t_add * ns_per_cycle / (double)adds : 0;
    f.del = dels != 0 ? (double)t_del * ns_per_cycle / (double)dels : 0;
    f.expiry = expired != 0 ? (double)t_fire * ns_per_cycle / (double)expired : 0;
    state.counters["ns_per_add"] = f.add;
    state.counters["ns_per_delete"] = f.del;
    state.counters["ns_per_expiry"] = f.expiry;
    state.counters["expired_per_firing"] = state.iterations() != 0 ? (double)expired / (double)state.iterations() : 0;
    state.counters["allocs_after_creation"] = (double)allocs_after;
    if (refused)
        state.SkipWithError("an entry was refused");
    else if (allocs_after != 0)
        state.SkipWithError("the wheel allocated after its creation");
    else
        g_figures[armed] = f;
    aid_timer_destroy(w);
}

}  // namespace

int main(int argc, char **argv)
{
    vmksim_SetLockChecking(false);
    bench::dp_start({.program = "timer_wheel", .lock_domain = "timer wheel bench", .ports = false});
    benchmark::RegisterBenchmark("BM_Wheel", BM_Wheel)->Arg(1000)->Arg(131000);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    const auto small = g_figures.find(1000), large = g_figures.find(131000);
    if (small != g_figures.end() && large != g_figures.end()) {
        struct Row {
            const char *what;
            double at_1000, at_131000, target;
        };
        const Row rows[] = {{"add", small->second.add, large->second.add, 100},
                            {"delete", small->second.del, large->second.del, 100},
                            {"expiry", small->second.expiry, large->second.expiry, 150}};
        for (const Row &r : rows) {
            const double ratio = r.at_1000 > 0 ? r.at_131000 / r.at_1000 : 0;
            printf("target %-7s %6.1f ns per entry at 131000 armed (at most %.0f): %s; %6.1f ns at 1000, ratio %.2f "
                   "(within 2: %s)\n",
                   r.what, r.at_131000, r.target, r.at_131000 <= r.target ? "met" : "NOT MET", r.at_1000, ratio,
                   ratio <= 2 ? "yes" : "NO");
        }
    }
    benchmark::Shutdown();
    bench::dp_stop();
    return 0;
}
