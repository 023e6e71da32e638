// The state property of 51 virtual ports (the IP database holds at most 512
// addresses), each with ten learned addresses, iSCSI pinning to an uplink
// and a VXLAN record of four endpoints: building every port's text as the
// host asks for it at a disconnect, and parsing every text into a port of
// another card as the new host does at the connect (restored addresses, the
// pinned uplink's name, the previous-host record). Reported per port: the
// time and the heap allocations made on the way (every malloc of the
// measuring thread is counted: the build makes none, the parse one per
// restored address, which the IP database keeps in its heap until the port
// attaches). Figures are reported, never enforced.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unit/dp_overlay.h"
#include "kr_bytes.h"
#include "kripdb.h"
#include "krbd_multimac.h"
#include "krcard.h"
#include "krpod.h"
#include "krpod_features.h"
#include "krpod_neighbours.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/host_env.h"

// ---- Counting allocations ----------------------------------------------------------------------

namespace {
thread_local bool t_counting = false;
std::atomic<uint64_t> g_allocs{0};
}  // namespace

extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_memalign(size_t, size_t);

extern "C" void *malloc(size_t n)
{
    if (t_counting) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m)
{
    if (t_counting) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n)
{
    if (t_counting) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
// The host's heaps take their blocks this way.
extern "C" void *aligned_alloc(size_t align, size_t n)
{
    if (t_counting) g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(align, n);
}
extern "C" int posix_memalign(void **out, size_t align, size_t n)
{
    if (t_counting) g_allocs.fetch_add(1, std::memory_order_relaxed);
    void *p = __libc_memalign(align, n);
    if (p == nullptr) return 12;   // ENOMEM
    *out = p;
    return 0;
}

namespace {

constexpr uint32_t kPorts = KR_IPDB_MAX_IPS / 10;
constexpr uint32_t kFirst = 49;   // LTL 49..99
constexpr uint32_t kUplink = 17;

std::vector<uint8_t> g_config(KRPOD_VIRT_AREA_BYTES), g_state(KRPOD_VIRT_AREA_BYTES), g_uplink(KRPOD_UPLINK_AREA_BYTES);
std::vector<int> g_devices(kPorts + 1);
std::vector<std::string> g_texts(kPorts);

void fail(const char *what)
{
    fprintf(stderr, "host_state_props_bench: %s\n", what);
    exit(1);
}

void set_card(uint32_t card)
{
    uint8_t b[4];
    kr_put_le32(b, card);
    if (kr_set_card_number(0, b) != 0) fail("card number");
}

uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// A connected host kernel NIC of the host (not brought up: only its name counts here).
vmk_PortID host_kernel_nic(const std::string &name, uint32_t i)
{
    vmksim_PortSpec desc;
    desc.kind = VMKSIM_PORT_VMKNIC;
    desc.clientName = name;
    desc.mac[0] = 0x02;
    desc.mac[4] = static_cast<uint8_t>(i >> 8);
    desc.mac[5] = static_cast<uint8_t>(i);
    vmk_PortID id = 0;
    if (vmksim_PortCreate("dvs0", desc, &id) != VMK_OK || vmksim_PortConnect(id) != VMK_OK) return 0;
    return id;
}

void setup()
{
    dp_test::dp_parts_t parts;
    parts.heap_limit = 409600000;
    parts.macs = parts.bds = parts.pvlans = true;
    parts.destroy_ports = true;
    parts.ipsnoop = true;
    parts.overlay = true;
    dp_test::dp_start(parts);
    dp_test::host_start();
    krpod_register_features();
    krpod_set_prop_buf_ptrs(g_config.data(), g_state.data(), g_uplink.data());
    set_card(3);
    uint8_t t[4];
    kr_put_le32(t, KR_PORT_TYPE_PHYS);
    if (kr_create_port(kUplink, t) != 0) fail("uplink");
    g_devices[kPorts] = static_cast<int>(dp_test::host_port(VMKSIM_PORT_UPLINK, "vmnic7"));
    if (g_devices[kPorts] == 0 || kr_set_port_platform_device(kUplink, &g_devices[kPorts]) != 0) fail("uplink device");
    dp_test::overlay_vteps({ip(10, 1, 0, 1), ip(10, 1, 0, 2), ip(10, 1, 0, 3), ip(10, 1, 0, 4)});
    kr_put_le32(t, KR_PORT_TYPE_VIRT);
    for (uint32_t i = 0; i < kPorts; i++) {
        uint32_t ltl = kFirst + i;
        if (kr_create_port(ltl, t) != 0) fail("virtual port");
        // rq9v takes at most 300 ports of a host: two LTLs share each host
        // kernel NIC, of which the records read only the name.
        if (i < kPorts / 2) g_devices[i] = static_cast<int>(host_kernel_nic("vmk" + std::to_string(i), i));
        int *dev = &g_devices[i % (kPorts / 2)];
        if (*dev == 0 || kr_set_port_platform_device(ltl, dev) != 0) fail("port device");
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        e->cp_info.veth_pinning = 1;
        e->pinned_phys_ltl = kUplink;
        e->multi_mac_capable = 1;
        e->seg_id = 7000 + i;
        for (uint32_t a = 0; a < 10; a++) {
            kr_ipdb_entry_t req{};
            req.ip_addr = ip(192, 168, a, i);
            req.ltl = ltl;
            req.bd = 4000 + a;
            kr_ipdb_learn_ip(&req);
        }
        if (kr_ipdb_port_table[ltl].count != 10) fail("learning");
    }
}

void BM_StatePropertyBuild(benchmark::State &state)
{
    char text[1024];
    uint64_t allocs = 0, ports = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < kPorts; i++) {
            g_allocs.store(0, std::memory_order_relaxed);
            t_counting = true;
            int rc = krpod_state_get(kFirst + i, text, sizeof text);
            t_counting = false;
            allocs += g_allocs.load(std::memory_order_relaxed);
            if (rc != 0) {
                state.SkipWithError("a port's state property was not built");
                return;
            }
            benchmark::DoNotOptimize(text);
        }
        ports += kPorts;
    }
    state.SetItemsProcessed(static_cast<int64_t>(ports));
    state.counters["time_per_port"] =
        benchmark::Counter(static_cast<double>(ports), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_port"] = static_cast<double>(allocs) / static_cast<double>(ports);
    state.counters["text_bytes"] = static_cast<double>(g_texts[0].size());
}

void BM_StatePropertyParse(benchmark::State &state)
{
    // The ports are on the host of card 5 now: the texts come from card 3.
    set_card(5);
    uint64_t allocs = 0, ports = 0;
    kr_ipdb_entry_t back[KR_IPDB_PORT_MAX_ADDRS];
    for (auto _ : state) {
        for (uint32_t i = 0; i < kPorts; i++) {
            const uint32_t ltl = kFirst + i;
            const std::string &text = g_texts[i];
            kr_ipdb_port_pod_table_cleanup(ltl);
            g_allocs.store(0, std::memory_order_relaxed);
            t_counting = true;
            int rc = krpod_state_set(ltl, text.c_str(), static_cast<uint32_t>(text.size() + 1));
            t_counting = false;
            allocs += g_allocs.load(std::memory_order_relaxed);
            const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
            const auto *prev = static_cast<const kr_multi_mac_vmotion_rec_t *>(e->multi_mac_clean);
            if (rc != 0 || kr_ipdb_port_pod_table_read(ltl, back, KR_IPDB_PORT_MAX_ADDRS) != 10 ||
                strcmp(e->stored_dev, "vmnic7") != 0 || prev == nullptr || prev->vtep_count != 4) {
                state.SkipWithError("a port's state property did not come back whole");
                return;
            }
        }
        ports += kPorts;
    }
    state.SetItemsProcessed(static_cast<int64_t>(ports));
    state.counters["time_per_port"] =
        benchmark::Counter(static_cast<double>(ports), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_port"] = ports != 0 ? static_cast<double>(allocs) / static_cast<double>(ports) : 0;
    set_card(3);
}

BENCHMARK(BM_StatePropertyBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatePropertyParse)->Unit(benchmark::kMicrosecond);

}  // namespace

// Every port's text, and their first parse on the host of card 5, which
// hangs each port's previous-host record (the one allocation the parse
// makes; later parses reuse the record): counted as a check of the counting.
void first_parse()
{
    char text[1024];
    for (uint32_t i = 0; i < kPorts; i++) {
        if (krpod_state_get(kFirst + i, text, sizeof text) != 0) fail("a state property was not built");
        g_texts[i] = text;
    }
    set_card(5);
    g_allocs.store(0);
    t_counting = true;
    for (uint32_t i = 0; i < kPorts; i++)
        if (krpod_state_set(kFirst + i, g_texts[i].c_str(), static_cast<uint32_t>(g_texts[i].size() + 1)) != 0)
            fail("a state property was not parsed");
    t_counting = false;
    printf("first parse of %u texts of %zu characters (previous-host records made): %.2f allocations per port\n", kPorts,
           g_texts[0].size(), static_cast<double>(g_allocs.load()) / kPorts);
    set_card(3);
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    setup();
    first_parse();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    dp_test::host_stop();
    dp_test::dp_stop();
    return 0;
}
