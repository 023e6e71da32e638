// The LACP protocol's steady state: 32 uplinks in 8 channels of 4, brought to
// collecting and distributing against the scripted partner behind a running
// host's uplinks, then the partner's PDUs as the data path handed them on
// (notification 19, one per uplink, recorded in the same run) replayed once a
// second on each uplink while the agent's own periodic timers send its PDUs
// through the data path at the fast rate the partner asks for. Reported: the
// agent's processor time (its thread's) per second and per PDU each way, and
// per sent PDU in bare data-path calls measured in the same run. The target
// (under 1 % of one processor at 32 PDUs a second each way) is reported, never
// enforced.
//
//   lacp_protocol_bench [--quick] [--seconds N]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_env.h"
#include "dpa_platform.h"
#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kr_lacp_db.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "kr_lacp_utils.h"
#include "kr_platform.h"
#include "krdpa_indirect.h"
#include "krfsm.h"
#include "krheap.h"
#include "krlacpagent.h"
#include "lacp_link.h"

namespace {

constexpr uint32_t kUplinks = 32, kPerChannel = 4, kFirstLtl = 17;
constexpr uint32_t OP_SET_OFFLOAD = 530, OP_SET_SYS_VLAN = 426, OP_SET_HEARTBEAT = 194;

uint64_t sent = 0;

lacp_link::link *g_link = nullptr;   // told of every PDU sent while it runs the exchange

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    int rc = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    if (op == KR_OP_LACP_TX_PDU && rc == 0) {
        sent++;
        if (g_link != nullptr && buf != nullptr && count != nullptr) g_link->host_sent(static_cast<uint8_t *>(buf), *count);
    }
    return rc;
}

double thread_cpu_us()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

void advance(uint64_t us)
{
    kr_agent_clock_advance_us(us);
    dpa_timer_read_clock();
    dpa_timer_run_expired();
}

int set32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return kr_dpa_call_indirect1(op, arg, KR_DPA_COPY_IN, w, sizeof w, nullptr);
}

bool all_aggregated()
{
    for (uint32_t ltl = kFirstLtl; ltl < kFirstLtl + kUplinks; ltl++) {
        kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
        if (p == nullptr || p->fsm.cur_state != KR_LACP_ST_COLLECTING_AND_DISTRIBUTING) return false;
    }
    return true;
}

int fail(const std::string &why)
{
    fprintf(stderr, "lacp_protocol_bench: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t seconds = 60;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--quick") == 0) seconds = 3;
        else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = (uint32_t)strtoul(argv[++i], nullptr, 10);
        else {
            fprintf(stderr, "usage: lacp_protocol_bench [--quick] [--seconds N]\n");
            return 2;
        }
    }
    lacp_link::partner_proc partner;
    std::string why;
    if (!partner.start(KR_LACP_PARTNER, &why)) {
        printf("lacp_protocol_bench: skipped: %s (needs python3-scapy)\n", why.c_str());
        return 0;
    }

    bench::host_parts_t parts;
    parts.program = "lacp_protocol_bench";
    parts.root = "lacp_bench";
    parts.uplinks = kUplinks;
    parts.uplinks_up = true;
    parts.dpa_call = counting_call;
    parts.virtual_clock_s = 1800000000;
    parts.dov = false;
    if (!bench::host_start(parts)) return 1;
    krtest::running_host &h = bench::host();
    // The agent's ARP/LACP port, each uplink's own MAC and system VLAN 1.
    h.ctl("port add dvs0 vnic _$none$L2ARP mac 02:00:00:00:00:10");
    h.ctl("port connect _$none$L2ARP");
    h.ctl("port up _$none$L2ARP");
    for (uint32_t ltl = kFirstLtl; ltl < kFirstLtl + kUplinks; ltl++) {
        uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x01, (uint8_t)ltl};
        kr_dpa_call_indirect1(KR_OP_SET_PORT_MAC_ADDR, ltl, KR_DPA_COPY_IN, mac, sizeof mac, nullptr);
        uint8_t rec[8];
        kr_put_le32(rec, 1);
        kr_put_le32(rec + 4, ltl);
        if (kr_dpa_call_indirect1(OP_SET_SYS_VLAN, 1, KR_DPA_COPY_IN, rec, sizeof rec, nullptr) != 0)
            return fail("no system VLAN on LTL " + std::to_string(ltl));
    }
    set32(OP_SET_OFFLOAD, 0, 1);
    set32(OP_SET_HEARTBEAT, 0, 0);

    // The LACP agent's parts as its start makes them.
    if (kr_fsm_init() != 0) return fail("no state-machine library");
    kr_lacp_heap = kr_heap_create("LACP Agent", 102400, 1024000);
    if (kr_lacp_heap == KR_HEAP_NULL || kr_lacp_fsm_init() != 0 || kr_lacp_db_init() != 0) return fail("no LACP agent");

    lacp_link::host_io io;
    io.ctl = [&h](const std::string &line) { return h.ctl(line); };
    io.now_ms = kr_lacp_utils_get_cur_time;
    io.advance = advance;
    io.deliver = [](uint8_t *n) { kr_lacp_proto_rx_pdu(n); };
    io.device0 = KR_AIPC_DEVICE;
    io.first_ltl = kFirstLtl;
    io.uplinks = kUplinks;
    lacp_link::link link(partner, io);
    g_link = &link;
    link.reset();
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < kUplinks; i++) {
        const uint32_t ltl = kFirstLtl + i, channel = 1 + i / kPerChannel;
        kr_lacp_port_t *p = kr_lacp_db_port_create(ltl);
        if (p == nullptr) return fail("no port entry");
        p->config.channel_no = channel;
        p->config.mode = KR_LACP_MODE_ACTIVE;
        p->config.priority = 0x80;
        kr_lacp_trigger_event(0, ltl, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_FSM_EV_START_TXN, nullptr);
        if (!link.partner("port " + lacp_link::uplink_name(kFirstLtl, ltl) + " key=" + std::to_string(100 + channel),
                          &lines, &why))
            return fail(why);
    }
    for (int step = 0; step < 200 && !all_aggregated(); step++)
        if (!link.run(100, 100, &why)) return fail(why);
    if (!all_aggregated()) return fail("the 32 uplinks did not all aggregate in 20 s");
    if (!link.run(2000, 100, &why)) return fail(why);

    // The partner's PDUs as the data path hands them on, one per uplink.
    link.record_notifications = true;
    for (uint32_t ltl = kFirstLtl; ltl < kFirstLtl + kUplinks; ltl++) {
        if (!link.partner("pdu " + lacp_link::uplink_name(kFirstLtl, ltl), &lines, &why) || lines.size() != 1)
            return fail("no PDU from the partner: " + why);
        if (!link.inject(ltl, lacp_link::unhex(lines[0].substr(6)), true, &why)) return fail(why);
    }
    if (!link.pump(&why)) return fail(why);
    std::vector<lacp_link::bytes> recorded = link.notifications;
    if (recorded.size() != kUplinks) return fail("recorded " + std::to_string(recorded.size()) + " PDUs");
    g_link = nullptr;
    if ((kr_lacp_db_get_port(kFirstLtl)->partner_oper.state & KR_LACP_STATE_TIMEOUT) == 0)
        return fail("the partner does not ask for the fast rate");

    // The steady state, measured.
    const uint64_t sent_before = sent;
    double tx_us = 0, rx_us = 0;
    for (uint32_t s = 0; s < seconds; s++) {
        double t0 = thread_cpu_us();
        advance(1000000);
        double t1 = thread_cpu_us();
        for (lacp_link::bytes n : recorded) kr_lacp_proto_rx_pdu(n.data());
        double t2 = thread_cpu_us();
        tx_us += t1 - t0;
        rx_us += t2 - t1;
    }
    const uint64_t tx = sent - sent_before, rx = (uint64_t)kUplinks * seconds;
    if (!all_aggregated()) return fail("an uplink left collecting and distributing while measured");
    if (tx != rx) return fail(std::to_string(tx) + " PDUs sent in " + std::to_string(seconds) + " s, not one a second each");
    const double bare = bench::bare_call_us(2000);
    const double per_s = (tx_us + rx_us) / seconds;
    printf("lacp_protocol: %u uplinks in %u channels of %u aggregated; %u s at %u PDUs a second each way\n", kUplinks,
           kUplinks / kPerChannel, kPerChannel, seconds, kUplinks);
    printf("  agent processor time     %9.1f us per second = %.3f %% of one processor (target: under 1 %%: %s)\n", per_s,
           per_s / 1e4, per_s < 1e4 ? "met" : "not met");
    printf("  per PDU received         %9.2f us\n", rx_us / (double)rx);
    printf("  per PDU sent             %9.2f us (its timer, the PDU built, operation 529)\n", tx_us / (double)tx);
    printf("  one bare data-path call  %9.2f us; a sent PDU costs %.1f of them, a received one %.1f\n", bare,
           tx_us / (double)tx / bare, rx_us / (double)rx / bare);

    kr_lacp_db_exit(0);
    kr_lacp_fsm_exit();
    kr_heap_destroy(kr_lacp_heap, 1);
    kr_fsm_exit();
    bench::host_stop();
    return 0;
}
