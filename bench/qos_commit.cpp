// The QoS download's costs in the data path, the program acting as the module
// and serving its device to the download driver (tests/unit/qos/qos_driver.h):
//  - a commit of 500 instances of 4 policed classes over 3,000 policy nodes:
//    how long a reader of the QoS tables (the QoS stages) waits behind its
//    write lock, against one bare data-path call through the device;
//  - the processor time the refill timers of 2,000 and 10,000 policers take
//    (one 20 ms timer each), against as many timers that do nothing.
// Figures are reported, never judged.
//   qos_commit_bench [--instances N] [--nodes N] [--rounds N] [--window-ms N] [--policers N,N]
//   qos_commit_bench --smoke
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_dp_env.h"
#include "kr_bytes.h"
#include "krdpa_call.h"
#include "krplatform_vmk.h"
#include "krpolicer.h"
#include "krporttable.h"
#include "krqos_table.h"
#include "qos_driver.h"
#include "vmksim.h"

namespace {

using clk = std::chrono::steady_clock;
using qos_driver::bytes;

struct options {
    uint32_t instances = 500;
    uint32_t nodes = 3000;
    uint32_t rounds = 7;
    uint32_t window_ms = 3000;
    std::vector<uint32_t> policers = {2000, 10000};
};

double us_since(clk::time_point t0) { return std::chrono::duration<double, std::micro>(clk::now() - t0).count(); }

void fail(const char *what)
{
    fprintf(stderr, "qos_commit_bench: %s failed\n", what);
    exit(1);
}

double process_cpu_us()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_sec * 1e6 + ru.ru_stime.tv_usec;
}

// Processor time of the whole program over 'ms' of wall time while this
// thread sleeps, as a share of one processor.
double cpu_share(uint32_t ms)
{
    const double c0 = process_cpu_us();
    const clk::time_point t0 = clk::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return (process_cpu_us() - c0) / us_since(t0);
}

// ---- The commit -----------------------------------------------------------------------------------------

void stage(qos_driver::channel &ch, const options &o)
{
    using namespace qos_driver;
    const uint32_t policies = std::min<uint32_t>(std::max<uint32_t>(o.instances / 5, 1), KR_QOS_MAX_POLICIES);
    policer_cfg p;
    p.cir = p.pir = 10;
    p.rate_unit = KR_QOS_RATE_PERCENT;
    p.bc = p.be = 20000;
    p.burst_unit = KR_QOS_BURST_USEC;
    const bytes cm = classmap(KR_QOS_OP_OR, {cos_filter(1, 0x10), cos_filter(2, 0x20)});
    const bytes pol = policer(p);
    if (ch.open(1, 0) != 0) fail("open");
    // Class maps 0..4P-1 and their policers 4P..8P-1, then further class maps
    // up to the node count.
    const uint32_t used = 8 * policies;
    for (uint32_t id = 0; id < std::max(o.nodes, used); id++)
        if (ch.add_node(1, id, 0, id >= 4 * policies && id < used ? pol : cm) != 0) fail("add node");
    for (uint32_t k = 0; k < policies; k++) {
        std::vector<group> g;
        for (uint32_t c = 0; c < 4; c++) g.push_back({4 * k + c, 4 * policies + 4 * k + c});
        if (ch.add_policy(1, k, policy(g)) != 0) fail("add policy");
    }
    for (uint32_t i = 0; i < o.instances; i++) {
        const uint32_t ltl = KR_LTL_VIRT_FIRST + i;
        if (ch.add_inst(1, inst_req(i + 1, pinst(i % policies, i + 1, KR_QOS_USE_INGRESS, 0, 0, ltl))).status != 0)
            fail("add instance");
    }
    if (ch.verify(1).status != 0) fail("verify");
}

struct commit_figures {
    double commit_us;      // the operation through the device
    double longest_wait;   // a reader's longest wait for the read lock meanwhile
    double bare_call_us;   // one bare data-path call through the device
};

commit_figures measure_commit(qos_driver::channel &ch)
{
    commit_figures f{};
    std::atomic<bool> stop{false}, started{false};
    std::atomic<double> longest{0};
    // A reader every 10 us, as packet lists would come: one that took the
    // lock without a pause would keep the writer from taking it at all.
    std::thread reader([&] {
        started.store(true);
        while (!stop.load(std::memory_order_relaxed)) {
            for (const clk::time_point p = clk::now(); us_since(p) < 10;) {
            }
            const clk::time_point t0 = clk::now();
            kr_qos_config_read_lock();
            const double w = us_since(t0);
            kr_qos_config_read_unlock();
            if (w > longest.load(std::memory_order_relaxed)) longest.store(w, std::memory_order_relaxed);
        }
    });
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    longest.store(0);
    const clk::time_point t0 = clk::now();
    if (ch.commit(1).status != 0) fail("commit");
    f.commit_us = us_since(t0);
    f.longest_wait = longest.load();
    stop.store(true);
    reader.join();
    // The bare call: the lookup table's id (op 566), the best of many.
    double best = 1e12;
    for (int i = 0; i < 200; i++) {
        const clk::time_point c0 = clk::now();
        ch.call(566, 0, KR_DPA_ARG_ONLY, nullptr);
        best = std::min(best, us_since(c0));
    }
    f.bare_call_us = best;
    return f;
}

// ---- The refill timers ----------------------------------------------------------------------------------

void nothing(void *) {}

// 'n' periodic timers of one tick that do nothing, for as long as the object lives.
struct empty_timers {
    std::vector<kr_timer_handle_t> t;
    explicit empty_timers(uint32_t n)
    {
        for (uint32_t i = 0; i < n; i++)
            t.push_back(kr_platform_timer_start_periodic(nothing, nullptr, KR_QOS_POLICER_TICK_US, "empty"));
    }
    ~empty_timers()
    {
        for (kr_timer_handle_t h : t) kr_platform_timer_cancel(h);
    }
};

// Policers beyond those of the instances, each with its own timer.
struct extra_policers {
    std::vector<kr_police_bucket_t *> b;
    explicit extra_policers(uint32_t n)
    {
        for (uint32_t i = 0; i < n; i++) {
            auto *p = new kr_police_bucket_t{};
            p->flags = KR_POLICE_BYTE_MODE;
            p->fill1 = p->fill2 = 2500;
            p->max1 = p->max2 = 5000;
            if (kr_police_bucket_start(p, KR_QOS_POLICER_TICK_US, "qos_bucket") != 0) fail("policer start");
            b.push_back(p);
        }
    }
    ~extra_policers()
    {
        for (kr_police_bucket_t *p : b) {
            kr_police_bucket_stop(p);
            delete p;
        }
    }
};

options parse(int argc, char **argv)
{
    options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto next = [&]() -> uint32_t { return i + 1 < argc ? (uint32_t)strtoul(argv[++i], nullptr, 10) : 0; };
        if (a == "--smoke") {
            o.instances = 20;
            o.nodes = 200;
            o.rounds = 2;
            o.window_ms = 100;
            o.policers = {80, 200};
        } else if (a == "--instances") {
            o.instances = std::min<uint32_t>(next(), KR_LTL_VIRT_LAST - KR_LTL_VIRT_FIRST + 1);
        } else if (a == "--nodes") {
            o.nodes = std::min<uint32_t>(next(), KR_QOS_MAX_NODES_PER_LC);
        } else if (a == "--rounds") {
            o.rounds = std::max<uint32_t>(next(), 1);
        } else if (a == "--window-ms") {
            o.window_ms = next();
        } else if (a == "--policers" && i + 1 < argc) {
            o.policers.clear();
            for (char *s = argv[++i]; *s != '\0';) {
                o.policers.push_back((uint32_t)strtoul(s, &s, 10));
                if (*s == ',') s++;
            }
        } else {
            fprintf(stderr, "usage: qos_commit_bench [--smoke] [--instances N] [--nodes N] [--rounds N] [--window-ms N] "
                            "[--policers N,N]\n");
            exit(2);
        }
    }
    if (o.instances == 0 || o.nodes == 0) fail("arguments");
    return o;
}

}  // namespace

int main(int argc, char **argv)
{
    const options o = parse(argc, argv);
    bench::dp_start({.program = "qos_commit_bench", .lock_domain = "qos bench", .heap_limit = 40960000});
    bench::serve_dpa_device("qos_commit_bench");
    if (kr_qos_table_init() != 0) fail("kr_qos_table_init");
    for (uint32_t i = 0; i < o.instances; i++) {
        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_VIRT);
        if (kr_create_port(KR_LTL_VIRT_FIRST + i, type) != 0) fail("port");
    }

    int rc = 0;
    {
        qos_driver::channel ch;
        if (!ch.ok()) fail("device open");
        const double idle = cpu_share(o.window_ms);
        // Each round stages the whole download again and commits it over the
        // last one; a reader that the machine's load preempts sees a longer
        // wait, so the median round is the figure.
        std::vector<commit_figures> rounds;
        for (uint32_t r = 0; r < o.rounds; r++) {
            stage(ch, o);
            rounds.push_back(measure_commit(ch));
        }
        auto median = [&](double commit_figures::*f) {
            std::vector<double> v;
            for (const commit_figures &c : rounds) v.push_back(c.*f);
            std::sort(v.begin(), v.end());
            return std::make_pair(v[v.size() / 2], v.back());
        };
        const auto commit = median(&commit_figures::commit_us), wait = median(&commit_figures::longest_wait),
                   bare = median(&commit_figures::bare_call_us);
        printf("commit of %u instances of 4 policed classes over %u nodes, median of %u rounds (worst)\n", o.instances,
               o.nodes, o.rounds);
        printf("  %-44s %10.1f us (%.1f)\n", "commit through the device", commit.first, commit.second);
        printf("  %-44s %10.1f us (%.1f)   (target: under 1000 us)\n", "longest read-lock wait behind it",
               wait.first, wait.second);
        printf("  %-44s %10.1f us\n", "bare data-path call (op 566)", bare.first);
        printf("  %-44s %10.1f\n", "wait / bare call", wait.first / bare.first);
        printf("refill timers (one 20 ms timer each), over %u ms; the program idle: %.2f %% of a processor\n",
               o.window_ms, 100 * idle);
        // The instances' policers go; the same refill runs on policers of their own.
        if (ch.cleanup_table(0) != 0) rc = 1;
        for (uint32_t n : o.policers) {
            double policers = 0, empty = 0;
            {
                extra_policers running(n);
                policers = cpu_share(o.window_ms) - idle;
            }
            {
                empty_timers peer(n);
                empty = cpu_share(o.window_ms) - idle;
            }
            printf("  %6u policers %8.2f %% of a processor, %u timers doing nothing %8.2f %%, ratio %.2f%s\n", n,
                   100 * policers, n, 100 * empty, empty > 0 ? policers / empty : 0.0,
                   n == 2000 ? "   (target: under 2 %)" : "");
        }
        if (ch.clear_tables() != 0) rc = 1;
    }
    kr_qos_table_exit();
    bench::serve_dpa_device_stop();
    bench::dp_stop();
    return rc;
}
