// The ACL-log helper thread with 5,000 active flows and three syslog servers
// on 127.0.0.1: the thread runs its cycles on this program's thread, its
// waits driving the agent's clock, against a flow table that answers the
// counts (650), the new flows (654) and the pages of active flows (653) as
// the data path's operations do (pages of at most 1,000 after the last flow
// returned, the reply's last word set while a page came back full). Reported:
// the datagrams per second, the thread's CPU time per cycle of 1,000 flows,
// the cycles of one pass over all flows, and one sl_send beside a bare
// sendto of the same datagram on a socket of its own, in batches paired in
// the same run.
// Targets (reported, never enforced): at most 50 ms of CPU per cycle of 1,000
// flows, at most 6 cycles per pass, sl_send at most 1.5 times the sendto.
//
//   acllog_bench [--quick] [--passes N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kr_syslog.h"
#include "kracllog_int.h"
#include "kracllogagent.h"
#include "kr_acllog_codecs.h"
#include "aipc.h"
#include "krdpa_contract.h"
#include "krdpa_thread.h"
#include "krheap.h"

namespace {

constexpr uint32_t kFlows = 5000, kServers = 3, kPage = 1000;

int fail(const std::string &why)
{
    fprintf(stderr, "acllog_bench: %s\n", why.c_str());
    return 1;
}

// ---- The flow table -------------------------------------------------------------------------

std::vector<std::vector<uint8_t>> g_flows;

void make_flows()
{
    g_flows.assign(kFlows, std::vector<uint8_t>(KR_ACLFLOW_DATA_SIZE, 0));
    for (uint32_t i = 0; i < kFlows; i++) {
        uint8_t *f = g_flows[i].data();
        kr_put_le32(f + KR_ACLFLOW_KEY_SRCIP, 0x0a010000 | (i >> 8));
        kr_put_le32(f + KR_ACLFLOW_KEY_DSTIP, 0x0a020000 | (i & 0xff));
        kr_put_le16(f + KR_ACLFLOW_KEY_SRCPORT, (uint16_t)(1024 + i));
        kr_put_le16(f + KR_ACLFLOW_KEY_DSTPORT, i % 2 == 0 ? 80 : 443);
        kr_put_le16(f + KR_ACLFLOW_KEY_PROTO, i % 7 == 0 ? 17 : 6);
        f[KR_ACLFLOW_KEY_ACTION] = (uint8_t)(i % 5 == 0 ? 1 : 0);
        f[KR_ACLFLOW_KEY_TYPE] = 1;
        kr_put_le64(f + KR_ACLFLOW_DATA_PACKETS, 10 + i % 90);
        kr_put_le64(f + KR_ACLFLOW_DATA_TIME, 1767000000000ull + i);
    }
}

int one_call(uint32_t op, uint32_t, uint32_t, void *buf, uint32_t size, uint32_t *)
{
    if (op == KR_OP_GET_ACLFLOW_STATS && size >= KR_ACLFLOW_STATS_SIZE) {
        auto *s = static_cast<uint8_t *>(buf);
        memset(s, 0, KR_ACLFLOW_STATS_SIZE);
        kr_put_le16(s + KR_ACLFLOW_STATS_ALLOW, (uint16_t)(kFlows - kFlows / 5));
        kr_put_le16(s + KR_ACLFLOW_STATS_DENY, (uint16_t)(kFlows / 5));
        return 0;
    }
    // The counters' push and the rest: taken as the data path takes them.
    return 0;
}

std::atomic<uint64_t> g_pages{0};
uint32_t g_last_page = 0;

// A page of active flows after the cookie's flow (the flow's index is in
// its source port, as the key holds it).
int two_call(uint32_t op, uint32_t, uint32_t, void *in, uint32_t in_size, uint32_t *, void *out, uint32_t out_size,
             uint32_t *)
{
    if (op == KR_OP_GET_ACLFLOWS_NEW) {
        if (out_size < KR_ACLFLOW_RESP_NEW_SIZE) return 2;
        memset(out, 0, 8);
        return 0;
    }
    if (op != KR_OP_GET_ACLFLOWS_ACTIVE || in_size < KR_ACLFLOW_PROBE_REQ_SIZE || out_size < KR_ACLFLOW_UPDMSG_SIZE)
        return 2;
    const auto *req = static_cast<const uint8_t *>(in);
    auto *reply = static_cast<uint8_t *>(out);
    const uint32_t limit = std::min(kr_get_le32(req + KR_ACLFLOW_PROBE_COUNT), KR_ACLFLOW_REPLY_MAX);
    const uint8_t *cookie = req + KR_ACLFLOW_PROBE_COOKIE;
    uint32_t first = 0;
    if (kr_get_le32(cookie + KR_ACLFLOW_COOKIE_VALID) == 1) first = kr_get_le16(cookie + KR_ACLFLOW_KEY_SRCPORT) - 1024u + 1;
    uint32_t n = 0;
    memset(reply + KR_ACLFLOW_UPD_COOKIE, 0, KR_ACLFLOW_COOKIE_SIZE);
    for (uint32_t i = first; i < kFlows && n < limit; i++, n++) {
        memcpy(reply + KR_ACLFLOW_UPD_FLOWS + n * KR_ACLFLOW_DATA_SIZE, g_flows[i].data(), KR_ACLFLOW_DATA_SIZE);
        if (n + 1 == limit) {
            memcpy(reply + KR_ACLFLOW_UPD_COOKIE, g_flows[i].data(), KR_ACLFLOW_KEY_SIZE);
            kr_put_le32(reply + KR_ACLFLOW_UPD_COOKIE + KR_ACLFLOW_COOKIE_VALID, 1);
        }
    }
    kr_put_le32(reply + KR_ACLFLOW_UPD_COUNT, n);
    g_pages++;
    g_last_page = n;
    return 0;
}

// ---- The servers ------------------------------------------------------------------------------

struct server {
    int fd = -1;
    uint16_t port = 0;
};

server open_server()
{
    server s;
    s.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int big = 8 << 20;
    setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return s;
    socklen_t len = sizeof a;
    getsockname(s.fd, reinterpret_cast<sockaddr *>(&a), &len);
    s.port = ntohs(a.sin_port);
    return s;
}

uint64_t drain(const server &s)
{
    uint8_t buf[SL_MAX_DATAGRAM];
    uint64_t n = 0;
    while (recv(s.fd, buf, sizeof buf, 0) > 0) n++;
    return n;
}

// ---- The driven waits -----------------------------------------------------------------------

struct cycle_t {
    double cpu_ms = 0;
    uint64_t pages = 0;   // the active pages it asked for
    uint32_t flows = 0;   // the flows of its page
};

std::vector<cycle_t> g_cycles;
int g_passes_wanted = 1, g_passes_done = 0;
bool g_started = false;
timespec g_cpu0{};
uint64_t g_pages0 = 0;
std::vector<server> *g_servers = nullptr;
uint64_t g_received = 0;

double cpu_ms_since(const timespec &t0)
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)(t.tv_sec - t0.tv_sec) * 1e3 + (double)(t.tv_nsec - t0.tv_nsec) / 1e6;
}

// Ends the cycle before it (its CPU time and pages), then moves the clock on.
void driven_wait(dpa_helper_t *, uint32_t ms)
{
    if (g_started) {
        const uint64_t pages = g_pages.load() - g_pages0;
        g_cycles.push_back({cpu_ms_since(g_cpu0), pages, pages != 0 ? g_last_page : 0});
        if (pages != 0 && g_last_page < kPage) g_passes_done++;
    }
    g_started = true;
    // The servers' datagrams, outside the thread's timed cycle.
    for (const server &s : *g_servers) g_received += drain(s);
    kr_agent_clock_advance_us((uint64_t)ms * 1000);
    if (g_passes_done >= g_passes_wanted) kr_acllog_stop_requested.store(1);
    g_pages0 = g_pages.load();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &g_cpu0);
}

// ---- sl_send against sendto -------------------------------------------------------------------

const sl_ops_t kUdp = {sl_sock_open, sl_sock_close, sl_sock_send, sl_get_dov_timestamp};

struct capture_t {
    std::vector<uint8_t> datagram;
};
capture_t g_capture;

int capture_send(void *, const void *, const uint8_t *buf, uint32_t len)
{
    g_capture.datagram.assign(buf, buf + len);
    return 0;
}
int capture_open(void **data)
{
    *data = nullptr;
    return 0;
}
void capture_close(void *) {}

// ns per call of 'fn', the best of 'rounds' rounds of 'n' calls.
template <typename F>
double best_ns(int rounds, int n, F fn)
{
    double best = 1e18;
    for (int r = 0; r < rounds; r++) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; i++) fn();
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / n;
        best = std::min(best, ns);
    }
    return best;
}

// Sorts 'v' and gives its middle value.
double median(std::vector<double> &v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    int passes = 3;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
            passes = 1;
        } else if (strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passes = std::max(1, atoi(argv[++i]));
        } else {
            return fail(std::string("unknown argument ") + argv[i]);
        }
    }
    kr_agent_heap_init();
    kr_agent_clock_set_virtual(1767000000, 0);
    make_flows();
    kr_agent_dpa_call = one_call;
    kr_agent_dpa_call2 = two_call;

    std::vector<server> servers;
    for (uint32_t i = 0; i < kServers; i++) {
        servers.push_back(open_server());
        if (servers.back().port == 0) return fail("no server socket");
    }
    g_servers = &servers;
    if (krdpa_mutex_create(&mutex_acllog_conf) != 0 || krdpa_mutex_create(&mutex_aclflow_q) != 0)
        return fail("no locks");
    memset(acllog_conf, 0, sizeof acllog_conf);
    init_acllog_conf();
    kr_put_le32(acllog_conf + KR_ACLLOG_C_TIMEOUT, 5);
    for (uint32_t i = 0; i < kServers; i++) {
        uint8_t *s = acllog_conf + KR_ACLLOG_C_SERVERS + i * KR_ACLLOG_SRVR_SIZE;
        kr_put_le32(s + KR_ACLLOG_IPADDR_TYPE, 1);
        kr_put_le32(s + KR_ACLLOG_IPADDR_ADDR, INADDR_LOOPBACK);
        kr_put_le16(s + KR_ACLLOG_SRVR_PORT, servers[i].port);
        kr_put_le16(s + KR_ACLLOG_SRVR_LOG_LEVEL, 7);
    }
    char *dov = static_cast<char *>(kr_heap_alloc(kr_agent_heap, KR_ACLLOG_DOV_IP_SIZE));
    if (dov == nullptr) return fail("no heap");
    memset(dov, 0, KR_ACLLOG_DOV_IP_SIZE);
    strcpy(dov, "10.0.0.1");
    kr_acllog_set_dov_ip(dov);
    if (sl_open(nullptr, "rq9-acllog", nullptr, &kUdp, &acllog_sl_hdl) != 0) return fail("sl_open failed");
    dpa_helper_t row{};
    if (krdpa_mutex_create(&row.mutex) != 0 || krdpa_cond_init(&row.cond) != 0) return fail("no helper row");

    // Passes over the 5,000 flows: one every 5 s interval, the first at
    // once (the interval is new), each page 400 ms after the one before.
    kr_acllog_wait = driven_wait;
    g_passes_wanted = passes;
    const auto wall0 = std::chrono::steady_clock::now();
    kr_acllog_thread(&row.thread);
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    for (const server &s : servers) g_received += drain(s);
    kr_acllog_wait = kr_acllog_wait_real;

    uint8_t dbg[KR_ACLLOG_DBGSTATS_SIZE];
    kr_acllog_dbgstats_copy(dbg);
    uint64_t sent = 0, failed = 0;
    for (uint32_t i = 0; i < kServers; i++) {
        sent += kr_get_le64(dbg + KR_ACLLOG_DBG_PERIODIC + 8 * i);
        failed += kr_get_le64(dbg + KR_ACLLOG_DBG_FAILURES + 8 * i);
    }
    // Cycles with a full page, and the cycles from a pass's first page to
    // the page that ended it.
    double cpu_full = 0, cpu_idle = 0;
    int full = 0, idle = 0, pass_cycles = 0, pass_count = 0, in_pass = 0;
    for (const cycle_t &c : g_cycles) {
        if (c.pages != 0) {
            in_pass++;
            if (c.flows == kPage) {
                cpu_full += c.cpu_ms;
                full++;
            }
            if (c.flows < kPage) {
                pass_cycles = std::max(pass_cycles, in_pass);
                pass_count++;
                in_pass = 0;
            }
        } else {
            cpu_idle += c.cpu_ms;
            idle++;
        }
    }
    if (full == 0 || pass_count == 0) return fail("no pass over the flows was seen");
    const double per_cycle = cpu_full / full;
    const double dps = (double)sent / wall_s;

    // One datagram as the client builds it, then sl_send and sendto of it.
    const sl_ops_t kCapture = {capture_open, capture_close, capture_send, sl_get_dov_timestamp};
    sl_obj *cap = nullptr;
    if (sl_open(nullptr, "rq9-acllog", nullptr, &kCapture, &cap) != 0) return fail("sl_open of the capture failed");
    char text[KR_ACLLOG_TEXT_SIZE];
    if (prepare_flow_message(g_flows[1].data(), text) != 0) return fail("no flow text");
    const uint64_t ts = kr_get_le64(g_flows[1].data() + KR_ACLFLOW_DATA_TIME);
    sl_dest_t dest = {INADDR_LOOPBACK, servers[0].port};
    sl_send(cap, &dest, 4, 6, "10.0.0.1", "ACLLOG-PERMIT-FLOW-INTERVAL", text, &ts);
    sl_close(cap);
    const std::vector<uint8_t> datagram = g_capture.datagram;
    const int bare = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(servers[0].port);
    // Pairs of batches, the order alternating, each drained after so that
    // both meet the same socket state: the figure is the median of the
    // pairs' ratios, which a load swing between the two sides cannot move.
    const int pairs = quick ? 5 : 41, n = quick ? 200 : 1000;
    std::vector<double> ratios, sl_all, raw_all;
    for (int r = 0; r < pairs; r++) {
        double sl_ns = 0, raw_ns = 0;
        for (int side = 0; side < 2; side++) {
            if ((side == 0) == (r % 2 == 0)) {
                sl_ns = best_ns(1, n, [&] {
                    sl_send(acllog_sl_hdl, &dest, 4, 6, "10.0.0.1", "ACLLOG-PERMIT-FLOW-INTERVAL", text, &ts);
                });
            } else {
                raw_ns = best_ns(1, n, [&] {
                    sendto(bare, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
                });
            }
            drain(servers[0]);
        }
        ratios.push_back(sl_ns / raw_ns);
        sl_all.push_back(sl_ns);
        raw_all.push_back(raw_ns);
    }
    close(bare);
    std::string each;
    for (double x : ratios) {
        char f[16];
        snprintf(f, sizeof f, " %.2f", x);
        each += f;
    }
    const double ratio = median(ratios), sl_ns = median(sl_all), raw_ns = median(raw_all);

    printf("acllog_bench: %u active flows, %u servers on 127.0.0.1, %d cycles (%d passes)\n", kFlows, kServers,
           (int)g_cycles.size(), pass_count);
    printf("  datagrams sent             %llu (%llu failed, %llu received)\n", (unsigned long long)sent,
           (unsigned long long)failed, (unsigned long long)g_received);
    printf("  datagrams per second       %.0f\n", dps);
    printf("  CPU per cycle of %u flows  %.2f ms (target <= 50 ms)%s\n", kPage, per_cycle,
           per_cycle <= 50 ? "" : "  ** above target");
    printf("  CPU per idle cycle         %.3f ms\n", idle != 0 ? cpu_idle / idle : 0.0);
    printf("  cycles per pass            %d (target <= 6)%s\n", pass_cycles, pass_cycles <= 6 ? "" : "  ** above target");
    printf("  sl_send                    %.0f ns (median of %d batches of %d)\n", sl_ns, pairs, n);
    printf("  bare sendto, same %zu bytes %.0f ns\n", datagram.size(), raw_ns);
    printf("  ratio, median of the pairs %.2f (lowest %.2f, highest %.2f; target <= 1.5)%s\n", ratio, ratios.front(),
           ratios.back(), ratio <= 1.5 ? "" : "  ** above target");
    printf("  ratio per pair            %s\n", each.c_str());

    sl_close(acllog_sl_hdl);
    acllog_sl_hdl = nullptr;
    kr_acllog_set_dov_ip(nullptr);
    krdpa_cond_destroy(row.cond);
    krdpa_mutex_destroy(row.mutex);
    krdpa_mutex_destroy(mutex_aclflow_q);
    krdpa_mutex_destroy(mutex_acllog_conf);
    for (const server &s : servers) close(s.fd);
    return 0;
}
