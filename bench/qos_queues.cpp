// The uplink class queues' periodic work, the program acting as the module
// over the host stand-in's switch (its uplinks count what the scripted
// traffic adds):
//  - one fair-queuing tick (op 537's handler) and one 8-second rate pass
//    (op 695's) over 32 congested uplinks of one port group with 64 pooled
//    classes each; target: a tick under 10 ms;
//  - the fair-queuing pass of one congested uplink with 3,072 classes, the
//    worst case of its exchange sort;
//  - clearing one uplink's queue statistics as the tools do it, 3,072
//    operation-707 calls through the data path's device, against as many
//    bare calls measured in the same run.
// Figures are reported, never judged.
//   qos_queues_bench [--rounds N]
//   qos_queues_bench --smoke
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krdpa_call.h"
#include "krplatform_vmk.h"
#include "krporttable.h"
#include "krqos_queue.h"
#include "qos_driver.h"
#include "unit/dp_env.h"
#include "unit/host_env.h"
#include "vmkapi_dvs.h"
#include "vmksim.h"
#include "vmksim_dvs.h"

namespace {

using clk = std::chrono::steady_clock;

constexpr uint32_t kUplinks = 32;
constexpr uint32_t kClasses = 64;

double us_since(clk::time_point t0) { return std::chrono::duration<double, std::micro>(clk::now() - t0).count(); }

void fail(const char *what)
{
    fprintf(stderr, "qos_queues_bench: %s failed\n", what);
    exit(1);
}

// The median of 'rounds' timings of 'fn' after 'prepare' (not timed).
template <typename P, typename F>
double median_us(uint32_t rounds, P prepare, F fn)
{
    std::vector<double> t;
    for (uint32_t i = 0; i < rounds; i++) {
        prepare();
        const clk::time_point t0 = clk::now();
        fn();
        t.push_back(us_since(t0));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

std::string pool_name(uint32_t c) { return kr_qos_get_respool_name(c) != nullptr ? kr_qos_get_respool_name(c) : ""; }

// 32 uplinks of one port group, 64 classes of 1 % each: every uplink's
// classes send 2,500 or 1,000 KB/s in turn, 112,000 KB/s in all, above 85 %
// of its 128,000, half of them in surplus, half in deficit.
void build_uplinks()
{
    for (uint32_t c = 0; c < kClasses; c++)
        if (kr_qos_add_plat_respool(c, c + 1000, 0) != 0) fail("pool");
    kr_qos_max_classid = kClasses - 1;
    for (uint32_t i = 0; i < kUplinks; i++) {
        const uint32_t ltl = KR_QOS_UPLINK_FIRST + i;
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_PHYS);
        if (kr_create_port(ltl, t) != 0) fail("uplink");
        kr_phys_port_entry_t &e = kr_phys_port_table[i];
        e.port_id = dp_test::host_port(VMKSIM_PORT_UPLINK, "vmnic" + std::to_string(ltl));
        if (e.port_id == 0) fail("host uplink");
        e.ltl = ltl;
        e.in_use = 1;
        snprintf(e.pg_name, sizeof e.pg_name, "%s", "pg-bench");
        for (uint32_t c = 0; c < kClasses; c++)
            if (kr_qos_add_queue(c, ltl, 1, 0, 0xFFFFFFFFu, 1, 0) != 0) fail("queue");
    }
}

void traffic()
{
    for (uint32_t i = 0; i < kUplinks; i++)
        for (uint32_t c = 0; c < kClasses; c++) {
            const uint64_t kbps = c % 2 == 0 ? 2500 : 1000;
            const vmk_PortsetResPoolStats d{kbps, kbps * 3072, kbps, kbps * 3072, 0, 0};
            if (!vmksim_ResPoolAddStats(kr_phys_port_table[i].port_id, pool_name(c), d)) fail("traffic");
        }
}

// Uplink 48 as 3,072 classes: queue records without pools (the pass moves
// no share: every class is at or above its share, so the sort is all it
// does) and one global record per class, in descending order of value.
double worst_sort(uint32_t rounds)
{
    const uint32_t ltl = KR_QOS_UPLINK_LAST;
    kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    kr_qos_uplink_pg_t *pg = uplink_pg_table[up->pgid];
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
        if (up->queue[c] == nullptr) up->queue[c] = static_cast<kr_qos_queue_t *>(qos_malloc(sizeof(kr_qos_queue_t)));
        if (up->queue[c] == nullptr) fail("class records");
        krqos_dq_update_global_class_deficit(up->pgid, c, 0);
    }
    auto values = [&] {
        for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) pg->global[c]->value = (int32_t)(KR_QOS_MAX_NODES_PER_LC - c);
    };
    const double t = median_us(rounds, values, [&] {
        if (krqos_dq_perform_dfq(up->pgid, ltl) != 0) fail("fair-queuing pass");
    });
    if (pg->nclasses != KR_QOS_MAX_NODES_PER_LC) fail("sorted classes");
    return t;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t rounds = 21;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            rounds = 3;
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max<uint32_t>((uint32_t)strtoul(argv[++i], nullptr, 10), 1);
        } else {
            fprintf(stderr, "usage: qos_queues_bench [--smoke] [--rounds N]\n");
            return 2;
        }
    }
    char tmpl[] = "/tmp/qos_queues_bench.XXXXXX";
    const char *root = mkdtemp(tmpl);
    if (root == nullptr) fail("mkdtemp");
    vmksim_SetRoot(root);
    setenv("KR_HOST_ROOT", root, 1);
    vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
    dp_test::dp_parts_t parts;
    parts.lock_domain = "qos queues bench";
    parts.heap_limit = 40960000;
    parts.destroy_ports = true;
    dp_test::dp_start(parts);
    dp_test::host_start();
    vmk_TimerQueueCreateProps tq{};
    tq.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&tq.name, "kr_platform_timer_queue");
    if (vmk_TimerQueueCreate(&tq, &kr_timer_queue) != VMK_OK) fail("timer queue");
    if (kr_qos_table_init() != 0) fail("kr_qos_table_init");
    vmk_CharDevRegisterProps dev{};
    dev.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&dev.name, "dravik");
    dev.ops = &kr_dpa_chardev_ops;
    vmk_CharDev handle = VMK_INVALID_CHARDEV;
    if (vmk_CharDevRegister(&dev, &handle) != VMK_OK) fail("device");
    // Messages off: the passes' traces would be the measurement.
    kr_debug_print_krqosqueue = kr_debug_print_krqosdq = 0;

    build_uplinks();
    traffic();
    if (krqos_dq_timer_hdl() != 0) fail("first tick");
    bool congested = true;
    for (uint32_t i = 0; i < kUplinks; i++) congested = congested && kr_qos_q_is_uplink_congested(KR_QOS_UPLINK_FIRST + i);
    if (!congested) fail("congestion");
    const double tick = median_us(rounds, traffic, [] { krqos_dq_timer_hdl(); });
    const double pass = median_us(rounds, traffic, [] { kr_per_qrate_update(); });
    const double sort = worst_sort(rounds);

    double clear = 0, bare = 0;
    {
        qos_driver::channel ch;
        if (!ch.ok()) fail("device open");
        clear = median_us(rounds, [] {}, [&] {
            for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
                qos_driver::bytes rec(KR_QOS_QCLEAR_SIZE, 0);
                kr_put_le32(rec.data(), c);
                ch.call(KR_OP_QOS_CLEAR_QSTATS, KR_QOS_UPLINK_FIRST, KR_DPA_COPY_IN, &rec);
            }
        });
        // The unit: as many bare calls, timed the same way.
        bare = median_us(rounds, [] {}, [&] {
            for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++)
                ch.call(KR_OP_QOS_GET_CURRENT_LOOKUP_TBL_ID, 0, KR_DPA_ARG_ONLY, nullptr);
        });
    }

    printf("qos_queues_bench: %u uplinks x %u pooled classes, congested, one port group (median of %u)\n", kUplinks,
           kClasses, rounds);
    printf("  fair-queuing tick (op 537)           %10.1f us   target < 10000 us\n", tick);
    printf("  8-second rate pass (op 695)          %10.1f us\n", pass);
    printf("  fair-queuing pass, 3,072 classes     %10.1f us   (exchange sort of 3,072 records)\n", sort);
    printf("  clear qos queue-stats, one uplink    %10.1f us   (3,072 calls of op 707)\n", clear);
    printf("  3,072 bare data-path calls (op 566)  %10.1f us   clear / bare %.2f\n", bare, clear / bare);

    vmk_CharDevUnregister(handle);
    kr_qos_table_exit();
    vmk_TimerQueueDestroy(kr_timer_queue);
    kr_timer_queue = nullptr;
    kr_host_port_tables_reset();
    dp_test::host_stop();
    dp_test::dp_stop();
    (void)!system(("rm -rf '" + std::string(root) + "'").c_str());
    return 0;
}
