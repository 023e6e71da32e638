// The cost of one data-path operation through the device as the tools and
// the agent call it, the program acting as the data-path module: a bare call
// (op 566, the QoS lookup table's id) and a tool's statistics read (op 240 on
// an installed instance of two classes), from 1, 2 and 4 connections at once,
// each connection on a thread of its own. Per connection: the median and the
// 99th percentile of a call's time; all together: the calls per second.
// Figures are reported, never judged.
//   dpa_ops_bench [--smoke | --calls N]
#include <stdlib.h>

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
#include "krdpa_contract.h"
#include "krplatform_vmk.h"
#include "krporttable.h"
#include "krqos_table.h"
#include "qos_driver.h"
#include "vmksim.h"

namespace {

using clk = std::chrono::steady_clock;
using qos_driver::bytes;

constexpr uint32_t kVeth = 50;

void fail(const char *what)
{
    fprintf(stderr, "dpa_ops_bench: %s failed\n", what);
    exit(1);
}

// One instance of a policy of two classes (one policed) on the virtual port.
void install(qos_driver::channel &ch)
{
    using namespace qos_driver;
    policer_cfg p;
    p.cir = p.pir = 10;
    p.rate_unit = KR_QOS_RATE_PERCENT;
    p.bc = p.be = 20000;
    p.burst_unit = KR_QOS_BURST_USEC;
    if (ch.open(1, 0) != 0 || ch.add_node(1, 100, 0, classmap(1, {cos_filter(1, 0x10)})) != 0 ||
        ch.add_node(1, 101, 0, policer(p)) != 0 ||
        ch.add_node(1, 102, 0, classmap(1, {cos_filter(2, 1), cos_filter(3, 2)})) != 0 ||
        ch.add_policy(1, 3, policy({{100, 101}, {102, kNoPolicer}})) != 0 ||
        ch.add_inst(1, inst_req(1, pinst(3, 1, KR_QOS_USE_INGRESS, 0, 0, kVeth))).status != 0 ||
        ch.verify(1).status != 0 || ch.commit(1).status != 0)
        fail("the QoS instance");
}

struct figures {
    double median_us, mean_us, p99_us, calls_per_s;
};

// 'calls' calls of 'one' from each of 'clients' connections at once.
template <typename Fn>
figures measure(uint32_t clients, uint32_t calls, Fn one)
{
    std::vector<std::vector<double>> times(clients);
    std::atomic<uint32_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (uint32_t c = 0; c < clients; c++)
        threads.emplace_back([&, c] {
            qos_driver::channel ch;
            if (!ch.ok()) fail("device open");
            times[c].reserve(calls);
            ready.fetch_add(1);
            while (!go.load()) {
            }
            for (uint32_t i = 0; i < calls; i++) {
                const clk::time_point t0 = clk::now();
                if (one(ch) == KR_DPA_BAD_ARG) fail("a call");
                times[c].push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
            }
        });
    while (ready.load() != clients) {
    }
    const clk::time_point t0 = clk::now();
    go.store(true);
    for (std::thread &t : threads) t.join();
    const double wall_s = std::chrono::duration<double>(clk::now() - t0).count();
    std::vector<double> all;
    for (const auto &v : times) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    double sum = 0;
    for (double t : all) sum += t;
    return {all[all.size() / 2], sum / (double)all.size(), all[all.size() * 99 / 100], (double)all.size() / wall_s};
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string a = argc > 1 ? argv[1] : "";
    const uint32_t calls = a == "--smoke" ? 200 : a == "--calls" && argc > 2 ? std::max(atoi(argv[2]), 100) : 20000;
    if (!a.empty() && calls == 20000 && a != "--calls") {
        fprintf(stderr, "usage: dpa_ops_bench [--smoke | --calls N]\n");
        return 2;
    }
    bench::dp_start({.program = "dpa_ops_bench", .lock_domain = "dpa ops bench"});
    bench::serve_dpa_device("dpa_ops_bench");
    if (kr_qos_table_init() != 0) fail("kr_qos_table_init");
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    if (kr_create_port(kVeth, type) != 0) fail("port");
    {
        qos_driver::channel ch;
        if (!ch.ok()) fail("device open");
        install(ch);
    }
    const bytes desc = qos_driver::pinst(3, 1, KR_QOS_USE_INGRESS, 0, 0, kVeth);
    auto bare = [](qos_driver::channel &ch) { return ch.call(566, 0, KR_DPA_ARG_ONLY, nullptr); };
    auto stats = [&desc](qos_driver::channel &ch) {
        bytes b = desc;
        b.resize(KR_QOS_PINST_SIZE + 2 * KR_QOS_CS_SIZE, 0);
        return ch.call(KR_OP_QOS_GET_STATS_DATA, 0, 7, &b, nullptr, nullptr, KR_QOS_PINST_SIZE);
    };
    printf("one data-path operation through the device, %u calls a connection\n", calls);
    printf("  %-34s %8s %10s %10s %10s %12s\n", "operation", "clients", "median us", "mean us", "p99 us", "calls/s");
    for (uint32_t clients : {1u, 2u, 4u}) {
        const figures b = measure(clients, calls, bare);
        printf("  %-34s %8u %10.2f %10.2f %10.2f %12.0f\n", "bare call (566)", clients, b.median_us, b.mean_us, b.p99_us,
               b.calls_per_s);
    }
    for (uint32_t clients : {1u, 2u, 4u}) {
        const figures s = measure(clients, calls, stats);
        printf("  %-34s %8u %10.2f %10.2f %10.2f %12.0f\n", "statistics read (240, 2 classes)", clients, s.median_us,
               s.mean_us, s.p99_us, s.calls_per_s);
    }
    kr_qos_table_exit();
    bench::serve_dpa_device_stop();
    bench::dp_stop();
    return 0;
}
