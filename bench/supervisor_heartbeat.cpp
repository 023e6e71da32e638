// The agent's cost of its supervisors' heartbeats: corvald on a running host
// with one and then two test supervisors behind the uplink (the pair's master
// and slave). Reported, never enforced.
//
// Per case: the agent's resident memory (VmRSS) once the supervisors joined,
// and its processor time (user + system, /proc/PID/stat) per heartbeat, for
// heartbeats spaced 0.55 s apart (each answered) and for bursts (after the
// first, only the credit is refreshed). The peer in the same run is the
// agent's sample request (opcode 9001, two words summed and answered), the
// least a message costs to take, dispatch and answer: each heartbeat figure
// is also given as a ratio to it. The spaced figure has the agent's own
// processor time over an idle stretch of the same length deducted.
//
//   supervisor_heartbeat_bench [SPACED_COUNT] [BURST_COUNT]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "sup_host.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;

const sup_link::mac_t MASTER = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SLAVE = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};

// The agent's processor time in seconds (the scheduler's nanosecond count),
// and its resident kilobytes.
double cpu_seconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(f >> ns)) return -1;
    return double(ns) / 1e9;
}

long rss_kb(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Processor microseconds of the agent per message while 'send' runs 'n' times.
template <class F>
double per_message_us(sup_host &h, int n, F send)
{
    double before = cpu_seconds(h.agent_pid());
    for (int i = 0; i < n; i++) send(i);
    h.until([] { return false; }, 1);   // the last ones taken
    return (cpu_seconds(h.agent_pid()) - before) * 1e6 / n;
}

double sample_requests_us(sup_host &h, sup_session &s, int n)
{
    return per_message_us(h, n, [&](int) { s.send_sample(3, 4); h.pump(); });
}

}  // namespace

int main(int argc, char **argv)
{
    int spaced = argc > 1 ? atoi(argv[1]) : 20;
    int burst = argc > 2 ? atoi(argv[2]) : 400;
    printf("supervisor heartbeats: %d spaced 0.55 s, %d in bursts, per case\n", spaced, burst);
    printf("%-16s %10s %14s %14s %14s %10s %10s\n", "supervisors", "RSS kB", "spaced us/hb", "burst us/hb",
           "sample us/msg", "spaced/smp", "burst/smp");
    for (int n : {1, 2}) {
        sup_host h("suphbbench");
        if (!h.ready()) {
            fprintf(stderr, "supervisor_heartbeat_bench: the host did not come up\n");
            return 1;
        }
        sup_session &m = h.add_peer(MASTER, 0x0601, n == 2 ? 1 : 0);
        sup_session *s = n == 2 ? &h.add_peer(SLAVE, 0x0701, 2) : nullptr;
        if (n == 2) {
            m.set_peer_link(1);
            s->set_peer_link(1);
        }
        if (!h.start_agent({}) || !h.join(m) || (s != nullptr && !h.join(*s)) || !h.insert(m) ||
            (s != nullptr && !h.insert(*s))) {
            fprintf(stderr, "supervisor_heartbeat_bench: the host did not join %d supervisor(s)\n", n);
            return 1;
        }
        // What the agent spends meanwhile on its own (its select loop and
        // timers, the node-id tick with the consistency check), deducted.
        double idle_us = per_message_us(h, spaced, [&](int) { std::this_thread::sleep_for(std::chrono::milliseconds(550)); });
        double spaced_us = per_message_us(h, spaced, [&](int i) {
            sup_session &who = (s != nullptr && i % 2 == 1) ? *s : m;
            std::this_thread::sleep_for(std::chrono::milliseconds(550));
            h.heartbeat(who, suptest::CARD, 2);
        });
        double burst_us = per_message_us(h, burst, [&](int i) {
            sup_session &who = (s != nullptr && i % 2 == 1) ? *s : m;
            who.send_heartbeat({int(suptest::CARD)});
            if (i % 20 == 19) h.pump();
        });
        spaced_us -= idle_us;
        double sample_us = sample_requests_us(h, m, burst);
        long rss = rss_kb(h.agent_pid());
        printf("%-16d %10ld %14.1f %14.1f %14.1f %10.2f %10.2f\n", n, rss, spaced_us, burst_us, sample_us,
               spaced_us / sample_us, burst_us / sample_us);
    }
    return 0;
}
