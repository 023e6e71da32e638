// The ECP session's cost in the agent. First the round trip of one request
// PDU on a running host (root): from ecp_send_ulp_payload through operation
// 761, the data path and the uplink to a peer in a network namespace at the
// far end of the uplink's veth, which acknowledges it at once, and the
// acknowledgement back through notification 34 to the transmit machine. Per
// PDU the agent's processor time (its thread, counted while it sends and
// while it reads and handles the notification, not while it waits) and the
// latency, with one bare data-path call measured in the same run as the unit
// (target: at most 3 bare calls of agent time per acknowledged PDU). The
// notification queue wakes no reader, so the agent looks at its device
// without waiting, as a reader that knows the frame is there would; the
// select loop of corvald sees it at its next wake-up instead. Then the
// reassembly and delivery of a 1,514-byte frame in two pieces, with its
// acknowledgement built and handed to a data-path call that does nothing
// (target: at most 2 us per frame). Figures are reported, never enforced.
//
//   ecp_bench [--smoke]     (--smoke: a few rounds; the host part needs root)
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "aipc.h"
#include "ecp_acker.h"
#include "ecp_host.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlist.h"
#include "krlog.h"
#include "krmempool.h"

namespace {

using clk = std::chrono::steady_clock;

double thread_us()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}
double us_since(clk::time_point t) { return std::chrono::duration<double, std::micro>(clk::now() - t).count(); }

int quiet_log(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return 0; }

uint64_t delivered = 0;
void count_delivery(const ecp_ulp_ind_t *, const uint8_t *) { delivered++; }

// ---- The round trip on a running host ---------------------------------------------------------------

struct round_trip_t {
    double bare_cpu = 0, bare_wall = 0;   // us per bare call
    double cpu = 0;                       // agent us per PDU
    double median = 0, p99 = 0;           // latency, us
    double calls = 0;                     // data-path calls per PDU
    double other_frames = 0, other_us = 0;   // the host's other frames read meanwhile, per PDU
    uint64_t errors = 0, acks = 0;
};

uint64_t calls = 0;
int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}

bool round_trip(ecp_host::host &h, uint32_t rounds, round_trip_t *out)
{
    // The agent as corvald runs it: plain calls, the default debug switches.
    kr_agent_dpa_call = counting_call;
    kr_log_forward = quiet_log;
    kr_debug_print_krecp = kr_debug_print_krecp_sess = kr_debug_print_krecp_pkt = kr_debug_print_krecp_plugin =
        KR_DEBUG_DEFAULT;
    bench::ecp_acker peer;
    if (!peer.start(h.ns(), "eth0")) {
        fprintf(stderr, "ecp_bench: no peer in the namespace\n");
        return false;
    }
    uint8_t w[4] = {};
    double c0 = thread_us();
    auto t0 = clk::now();
    for (uint32_t i = 0; i < rounds; i++) kr_dpa_call_indirect1(54, 0, 1, w, 4, nullptr);
    out->bare_cpu = (thread_us() - c0) / rounds;
    out->bare_wall = us_since(t0) / rounds;

    std::vector<uint8_t> payload(100);
    for (size_t i = 0; i < payload.size(); i++) payload[i] = (uint8_t)i;
    std::vector<double> lat;
    double cpu = 0;
    uint64_t calls0 = 0;
    const uint32_t warm = rounds / 10 + 1;
    for (uint32_t i = 0; i < warm + rounds; i++) {
        if (i == warm) calls0 = calls;
        auto t = clk::now();
        double a = thread_us();
        if (ecp_send_ulp_payload(KR_ECP_SUBTYPE_VDP, payload.data(), (uint16_t)payload.size(), ecp_host::host::UPLINK) != 0)
            return false;
        double spent = thread_us() - a;
        // Until the transmit machine has freed the PDU. The host's other
        // frames to the agent's device are read and dropped as the select
        // loop drops them, counted apart.
        double other_us = 0;
        uint32_t others = 0;
        for (auto end = t + std::chrono::seconds(2); ecp_global.tx_queue->count != 0;) {
            pollfd p = {aipc_socket, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                double b = thread_us();
                int kind = h.read_one();
                double d = thread_us() - b;
                if (kind == 2) {
                    other_us += d;
                    others++;
                } else {
                    spent += d;
                }
            } else if (clk::now() > end) {
                fprintf(stderr, "ecp_bench: PDU %u was not acknowledged within 2 s\n", i);
                return false;
            }
        }
        if (i >= warm) {
            lat.push_back(us_since(t));
            cpu += spent;
            out->other_frames += others;
            out->other_us += other_us;
        }
    }
    peer.stop();
    std::sort(lat.begin(), lat.end());
    out->cpu = cpu / rounds;
    out->other_frames /= rounds;
    out->other_us /= rounds;
    out->median = lat[lat.size() / 2];
    out->p99 = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
    out->calls = (double)(calls - calls0) / rounds;
    out->errors = ecp_global.tx_errors;
    out->acks = peer.acks;
    return true;
}

// ---- Reassembly and delivery --------------------------------------------------------------------------

uint64_t stub_calls = 0;
int stub_call(uint32_t op, uint32_t ident, uint32_t, void *buffer, uint32_t, uint32_t *count)
{
    stub_calls++;
    static const uint8_t station[6] = {0x02, 0, 0, 0, 0, 0x08};
    if (op == KR_OP_GET_PORT_MAC_ADDR && ident == KR_ECP_STATION_LTL && count != nullptr && *count >= 6)
        memcpy(buffer, station, 6);
    return 0;
}

// The agent's parts the ECP agent needs, without a host.
void agent_alone()
{
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    kr_list_init();
    kr_agent_heap_init();
    kr_agent_clock_set_virtual(1000000, 0);
}

// us per frame, or -1 when a frame was not delivered.
double reassembly(uint32_t rounds, double *calls_per_frame)
{
    kr_agent_dpa_call = stub_call;
    kr_log_forward = quiet_log;
    evb_global.state = KR_EVB_STATE_ON;
    kr_debug_print_krecp = kr_debug_print_krecp_sess = kr_debug_print_krecp_pkt = kr_debug_print_krecp_plugin =
        KR_DEBUG_DEFAULT;
    kr_ecp_agent_exit(0);
    if (kr_ecp_agent_init() != 0 || ecp_register_ulp(1, 0x0180C200, 0, 0, count_delivery, KR_ECP_SUBTYPE_VDP) != 0)
        return -1;
    // The two pieces as the data path sends them: 1,015 data bytes, then 499
    // with the last-piece bit, in notifications of 1,024 and 508 bytes.
    std::vector<uint8_t> p1(1024, 0), p2(508, 0);
    for (std::vector<uint8_t> *p : {&p1, &p2}) {
        kr_put_le32(p->data(), 17);
        kr_put_le16(p->data() + 4, 1);
    }
    kr_put_le16(&p1[6], (uint16_t)(1015 << 1));
    kr_put_le16(&p2[6], (uint16_t)((499 << 1) | 1));
    const uint8_t station[6] = {0x02, 0, 0, 0, 0, 0x08}, bridge[6] = {0x02, 0xbb, 0, 0, 0, 1};
    memcpy(&p1[8], station, 6);
    memcpy(&p1[14], bridge, 6);
    kr_put_be16(&p1[22], 0x1001);
    for (size_t i = 26; i < p1.size(); i++) p1[i] = (uint8_t)i;
    for (size_t i = 8; i < p2.size(); i++) p2[i] = (uint8_t)(i * 3);
    uint64_t before = delivered, calls0 = stub_calls;
    double c0 = thread_us();
    for (uint32_t i = 0; i < rounds; i++) {
        kr_put_le16(&p1[24], (uint16_t)(i + 1));   // a new sequence each: each is delivered
        kr_ecp_rx_piece(p1.data(), (uint32_t)p1.size());
        kr_ecp_rx_piece(p2.data(), (uint32_t)p2.size());
    }
    double us = (thread_us() - c0) / rounds;
    *calls_per_frame = (double)(stub_calls - calls0) / rounds;
    bool all = delivered - before == rounds;
    kr_ecp_agent_exit(0);
    evb_global.state = 0;
    return all ? us : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    bool smoke = argc > 1 && strcmp(argv[1], "--smoke") == 0;
    const uint32_t pdus = smoke ? 50 : 2000, frames = smoke ? 2000 : 200000;
    int status = 0;
    bool host_ran = false;
    if (std::string why = ecp_host::missing(); !why.empty()) {
        printf("round trip on a running host: skipped, %s\n", why.c_str());
    } else {
        ecp_host::host h("ecpbench", ecp_host::far_end::none);
        round_trip_t r;
        if (!h.ready()) {
            fprintf(stderr, "ecp_bench: %s\n", h.why().c_str());
            status = 1;
        } else if (!round_trip(h, pdus, &r)) {
            status = 1;
        } else {
            printf("bare data-path call (op 54): %.2f us of the agent's time, %.2f us\n", r.bare_cpu, r.bare_wall);
            printf("request PDU of 100 bytes and its acknowledgement, %u rounds: agent %.2f us per PDU = %.2f bare calls "
                   "(target 3: %s), %.2f data-path calls; latency median %.1f us, 99th percentile %.1f us; "
                   "%llu acknowledged by the peer, %llu transmit errors\n",
                   pdus, r.cpu, r.cpu / r.bare_cpu, r.cpu / r.bare_cpu <= 3 ? "met" : "not met", r.calls, r.median,
                   r.p99, (unsigned long long)r.acks, (unsigned long long)r.errors);
            printf("other frames to the agent's device meanwhile: %.2f per PDU, read and dropped in %.2f us\n",
                   r.other_frames, r.other_us);
            host_ran = true;
        }
        // The host's runtime stays for the second part.
        if (status == 0) {
            double per_call = 0, us = reassembly(frames, &per_call);
            if (us < 0) status = 1;
            printf("reassembly and delivery of a 1,514-byte frame in two pieces, %u frames: %.3f us per frame "
                   "(target 2: %s), %.2f data-path calls (the acknowledgement)\n",
                   frames, us, us <= 2 ? "met" : "not met", per_call);
        }
    }
    if (!host_ran && status == 0) {
        agent_alone();
        double per_call = 0, us = reassembly(frames, &per_call);
        if (us < 0) status = 1;
        printf("reassembly and delivery of a 1,514-byte frame in two pieces, %u frames: %.3f us per frame "
               "(target 2: %s), %.2f data-path calls (the acknowledgement)\n",
               frames, us, us <= 2 ? "met" : "not met", per_call);
    }
    return status;
}
