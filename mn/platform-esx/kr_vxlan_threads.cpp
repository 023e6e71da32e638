// Which frames leave the receiving processor for the worker threads, how
// many workers there are and which one a list goes to. Only overlay frames
// (UDP to port 8472) that arrive on a port other than a virtual machine's
// while an overlay interface is active are queued; the worker is a weighted
// hash of the outer IPv4 source and UDP source port modulo a prime worker
// count. The weights start from the count and the clock and are reshuffled
// on request or when a load-balancing timer finds the workers out of balance.
#include <atomic>

#include "kr_bytes.h"
#include "kr_dp_threads.h"
#include "kr_platform_dp.h"
#include "krlog.h"
#include "krporttable.h"

uint32_t kr_debug_print_kr_vxlan_threads = KR_DEBUG_DEFAULT;

#define VX_ERR(...) KR_LOG(kr_debug_print_kr_vxlan_threads, KR_LVL_LOG, __VA_ARGS__)
#define VX_INFO(...) KR_LOG(kr_debug_print_kr_vxlan_threads, KR_LVL_INFO, __VA_ARGS__)
#define VX_TRACE(...) KR_LOG(kr_debug_print_kr_vxlan_threads, KR_LVL_DEBUG, __VA_ARGS__)
#define LB_ERR(...) KR_LOG(kr_debug_print_kr_dp_threads, KR_LVL_LOG, __VA_ARGS__)

std::atomic<uint32_t> kr_vxlan_weights[8];
std::atomic<uint32_t> kr_vxlan_modulus{0};
uint32_t kr_vxlan_rehash_count = 0;
std::atomic<uint32_t> kr_vxlan_queueing{0};
uint32_t kr_vxlan_threads_created = 0;

namespace {

enum : uint32_t { P0, P1, P2, P3, A0, A1, A2, A3 };

bool is_prime(uint32_t n)
{
    if (n < 2) return false;
    for (uint32_t d = 2; d * d <= n; d++)
        if (n % d == 0) return false;
    return true;
}

// The largest prime not above n; n itself below 3.
uint32_t prime_floor(uint32_t n)
{
    if (n < 3) return n;
    while (!is_prime(n)) n--;
    return n;
}

uint32_t at_least_1(uint32_t v) { return v != 0 ? v : 1; }

uint32_t weight(uint32_t i) { return kr_vxlan_weights[i].load(std::memory_order_relaxed); }
void set_weight(uint32_t i, uint32_t v) { kr_vxlan_weights[i].store(v, std::memory_order_relaxed); }

// The modulus the weights are taken from: never 0, so no rule divides by it.
uint32_t modulus_for_weights() { return at_least_1(kr_vxlan_modulus.load(std::memory_order_relaxed)); }

}  // namespace

uint32_t kr_vxlan_thread_modulus(uint32_t cpus)
{
    uint32_t n = cpus < KR_DP_THREAD_MAX ? cpus : KR_DP_THREAD_MAX;
    return at_least_1(prime_floor(n));
}

void kr_vxlan_thread_weights(uint32_t m, uint32_t sec, uint32_t usec, uint32_t w[8])
{
    m = at_least_1(m);
    if (m == 1) {
        for (uint32_t i = 0; i < 8; i++) w[i] = 1;
        return;
    }
    w[P0] = prime_floor(m - 1);
    w[P1] = usec % m;
    w[P2] = m - 1;
    w[P3] = m / 2;
    w[A0] = prime_floor(m / 2);
    w[A1] = sec % m;
    w[A2] = (sec + usec) % m;
    w[A3] = m / 4;
    for (uint32_t i = 0; i < 8; i++) w[i] = at_least_1(w[i]);
}

int kr_vxlan_thread_init(void)
{
    const char *fn = "kr_vxlan_thread_init";
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    uint32_t cpus = kr_platform_cpus();
    VX_INFO("num cpus: %d\n", (int)cpus);
    uint32_t m = kr_vxlan_thread_modulus(cpus);
    kr_vxlan_modulus.store(m, std::memory_order_relaxed);
    uint32_t w[8];
    kr_vxlan_thread_weights(m, sec, usec, w);
    for (uint32_t i = 0; i < 8; i++) set_weight(i, w[i]);
    if (m == 1) {
        VX_ERR("VXLAN_INTERNAL_MSG %s: Not enough cores for queueing %d\n", fn, (int)cpus);
        return 0;
    }
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    if (kr_create_port(KR_LTL_RESCHED | KR_LTL_PRIV_FLAG, type) != 0) {
        VX_ERR("VXLAN_INTERNAL_MSG %s: Could not create vnresched port\n", fn);
        return 0;
    }
    if (kr_platform_dp_thread_init(m) != 0) {
        VX_ERR("VXLAN_INTERNAL_ERR %s: Thread creation failed.\n", fn);
        return 0;
    }
    kr_vxlan_threads_created = 1;
    kr_vxlan_queueing.store(1, std::memory_order_relaxed);
    return 0;
}

int kr_vxlan_thread_exit(void)
{
    kr_vxlan_queueing.store(0, std::memory_order_relaxed);
    if (kr_vxlan_threads_created != 0 && thr_pltfm_info != nullptr) kr_platform_dp_thread_exit();
    return 0;
}

uint32_t kr_vxlan_get_thread(kr_packet_ctx_t *ctx)
{
    uint32_t m = kr_vxlan_modulus.load(std::memory_order_relaxed);
    if (m == 0) return 0;
    uint32_t a = ctx->ip_sa;
    uint32_t p = ctx->l4_sport;
    uint32_t sum = weight(A0) * (a & 0xff) + weight(A1) * ((a >> 8) & 0xff) + weight(A2) * ((a >> 16) & 0xff) +
                   weight(A3) * (a >> 24) + weight(P0) * (p & 0xf) + weight(P1) * ((p >> 4) & 0xf) +
                   weight(P2) * ((p >> 8) & 0xf) + weight(P3) * ((p >> 12) & 0xf);
    uint32_t worker = sum % m;
    VX_TRACE("Hash value is %d\n", (int)worker);
    return worker;
}

void vxlan_thread_rehash(void)
{
    uint32_t old[8];
    for (uint32_t i = 0; i < 8; i++) old[i] = weight(i);
    for (uint32_t i = 0; i < 8; i++) set_weight(i, old[(i + 1) % 8]);
    kr_vxlan_rehash_count++;
    if (kr_vxlan_rehash_count % 8 == 0) {
        uint32_t p1 = weight(P1);
        set_weight(P1, weight(P2));
        set_weight(P2, p1);
    }
    if (kr_vxlan_rehash_count % 64 == 0) {
        uint32_t sec = 0, usec = 0;
        kr_platform_current_time(&sec, &usec);
        uint32_t m = modulus_for_weights();
        set_weight(P0, at_least_1(usec % m));
        set_weight(A0, at_least_1(sec % m));
    }
}

uint32_t kr_vxlan_first_pass_rest(kr_packet_ctx_t *ctx)
{
    if (ctx->src_ltl >= KR_LTL_VIRT_FIRST && ctx->src_ltl <= KR_LTL_VIRT_LAST) return 0;
    if (kr_packet_request_headers(ctx, 0x80) == 0 || ctx->ip_proto != 17) return 0;
    if (kr_packet_request_headers(ctx, 0x400) == 0 || ctx->l4_dport != KR_VXLAN_UDP_PORT) return 0;
    VX_TRACE("%s set up for queue\n", "kr_vxlan_first_pass");
    kr_packet_request_headers(ctx, 0x800);
    ctx->dest_ltl = KR_LTL_RESCHED;
    ctx->src_stage = 1;
    ctx->list_stage_mask = 0x40000000;   // the egress list stage alone
    ctx->stage_mask = 0;
    return 1;
}

// ---- Load balancing --------------------------------------------------------------------------------

void kr_platform_dp_thread_config(uint32_t start)
{
    const char *fn = "kr_platform_dp_thread_config";
    std::lock_guard<std::mutex> g(kr_dp_lb_timer_lock);
    if (start == 1) {
        if (kr_dp_lb_timer_running != 0) return;
        for (uint32_t i = 0; i < kr_dp_thread_count && thr_pltfm_info != nullptr; i++) thr_pltfm_info[i].busy_sample = 0;
        void *timer = kr_platform_timer_start_periodic(kr_platform_dp_thread_lb_timer, nullptr, KR_DP_LB_TIMER_USEC, "lbt");
        if (timer == KR_TIMER_FAILED || timer == nullptr) {
            LB_ERR("PLFMESX_INTERNAL_ERR %s: Timer couldn't start\n", fn);
            kr_dp_lb_timer_handle = nullptr;
            return;
        }
        kr_dp_lb_timer_handle = timer;
        kr_dp_lb_timer_running = 1;
        LB_ERR("PLFMESX_INTERNAL_WARN vxlan thread load balancing enabled\n");
    } else if (start == 0) {
        if (kr_dp_lb_timer_running == 0) return;
        if (kr_platform_timer_cancel(kr_dp_lb_timer_handle) == -1)
            LB_ERR("PLFMESX_INTERNAL_ERR %s: Thread timer couldn't stop\n", fn);
        kr_dp_lb_timer_handle = nullptr;
        kr_dp_lb_timer_running = 0;
        LB_ERR("PLFMESX_INTERNAL_WARN vxlan thread load balance disabled\n");
    }
}

void kr_platform_dp_thread_lb_timer(void *)
{
    uint64_t max = 0, min = (1ull << 52) - 1;
    for (uint32_t i = 0; i < kr_dp_thread_count && thr_pltfm_info != nullptr; i++) {
        kr_dp_thread_t &t = thr_pltfm_info[i];
        uint64_t b = t.busy_cycles.load(std::memory_order_relaxed);
        if (t.busy_sample == 0) {
            t.busy_sample = b;
        } else if (b > t.busy_sample) {
            uint64_t d = b - t.busy_sample;
            if (d > max) max = d;
            if (d < min) min = d;
            t.busy_sample = b;
        }
    }
    // One unit is 20 ms of busy time: a percentage of the 2-second period.
    uint64_t unit = kr_platform_cycles_per_second() / 50;
    if (unit == 0) return;
    int64_t max_cpu = (int64_t)(max / unit);
    if (max_cpu < 60) return;
    int64_t min_cpu = (int64_t)(min / unit);
    if (max_cpu - min_cpu <= 30) return;
    LB_ERR("PLFMESX_INTERNAL_WARN Rehashing load balance max_cpu: %d min_cpu: %d\n", (int)max_cpu, (int)min_cpu);
    vxlan_thread_rehash();
}

int kr_vxlan_thr_set(uint32_t code)
{
    const char *fn = "kr_vxlan_thr_set";
    switch (code) {
    case 0:
        kr_platform_dp_thread_config(0);
        break;
    case 1:
        if (kr_vxlan_queueing.load(std::memory_order_relaxed) != 0) kr_platform_dp_thread_config(1);
        break;
    case 2:
        VX_INFO("Forcing lb rehash\n");
        vxlan_thread_rehash();
        VX_INFO("p0: %d, p1: %d, p2: %d, p3: %d mod: %d\n", (int)weight(P0), (int)weight(P1), (int)weight(P2),
                (int)weight(P3), (int)kr_vxlan_modulus.load(std::memory_order_relaxed));
        VX_INFO("a0: %d, a1: %d, a2: %d, a3: %d\n", (int)weight(A0), (int)weight(A1), (int)weight(A2),
                (int)weight(A3));
        break;
    case 3:
        VX_INFO("Disabling threads \n");
        kr_vxlan_queueing.store(0, std::memory_order_relaxed);
        break;
    case 4:
        if (kr_vxlan_threads_created != 0)
            kr_vxlan_queueing.store(1, std::memory_order_relaxed);
        else
            VX_ERR("VXLAN_INTERNAL_MSG %s: Threads not initialized - request ignored\n", fn);
        break;
    default:
        break;
    }
    return 0;
}
