// Encoding and decoding distributed MAC updates (with and without a one-address
// VM list per MAC, in one bridge domain and spread over 1,000), one message of
// the largest size the transport carries, a static MAC list and a
// bridge-domain configuration of 4,094 elements: nanoseconds and agent-heap
// allocations per entry. The supervisor peer's hand-written decoder of the
// same bytes is timed in the same run as the reference (for the static MAC
// list its encoder). A last line gives the encoding at 10,000 entries
// against its target of 0.5 us per entry and its growth from 1,000 (linear
// below 2). Figures are reported, never enforced; the program fails only
// when a message does not decode back.
//   codec_dist_bench [--quick]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "krheap.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_mac_codecs.h"
#include "sup_msgs_l2.h"

// Counts every block taken from a heap (the link wraps the allocator).
static uint64_t allocations;
extern "C" void *__real__Z22kr_heap_alloc_internalP9kr_heap_tjPKcj(kr_heap_t *, uint32_t, const char *, uint32_t);
extern "C" void *__wrap__Z22kr_heap_alloc_internalP9kr_heap_tjPKcj(kr_heap_t *h, uint32_t n, const char *who,
                                                                     uint32_t line)
{
    allocations++;
    return __real__Z22kr_heap_alloc_internalP9kr_heap_tjPKcj(h, n, who, line);
}

namespace {

using clk = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;

void release_update(rix_agents_mac_update_t *u)
{
    for (uint32_t b = 0; b < u->swbd_count; b++) {
        rix_agents_mac_list_t *l = u->swbd_mac_list[b].mac_list;
        if (l == nullptr) continue;
        for (uint32_t i = 0; i < l->mac_count; i++)
            if (l->mac_entry[i].vm_ip_list != nullptr) kr_heap_free(kr_agent_heap, l->mac_entry[i].vm_ip_list);
        kr_heap_free(kr_agent_heap, l);
    }
    if (u->cookie != nullptr) kr_heap_free(kr_agent_heap, u->cookie);
    kr_heap_free(kr_agent_heap, u);
}

template <class T>
T *heap_block(size_t n)
{
    void *p = kr_heap_alloc_internal(kr_agent_heap, uint32_t(n), "bench", __LINE__);
    std::memset(p, 0, n);
    return static_cast<T *>(p);
}

// An update of 'macs' MACs over 'bds' bridge domains.
rix_agents_mac_update_t *make_update(uint32_t macs, uint32_t bds, bool vm_ips)
{
    auto *u = heap_block<rix_agents_mac_update_t>(sizeof(rix_agents_mac_update_t) + bds * sizeof(rix_agents_swbd_mac_list_t));
    u->msg_type = 1;
    u->rr_token = 7;
    u->swbd_count = bds;
    uint32_t given = 0;
    for (uint32_t b = 0; b < bds; b++) {
        uint32_t n = macs / bds + (b < macs % bds ? 1 : 0);
        rix_agents_swbd_mac_list_t &s = u->swbd_mac_list[b];
        s.swbd = 4096 + b;
        s.mac_version = 1;
        auto *l = heap_block<rix_agents_mac_list_t>(sizeof(rix_agents_mac_list_t) + n * sizeof(rix_agents_mac_entry_t));
        l->mac_count = n;
        for (uint32_t i = 0; i < n; i++, given++) {
            rix_agents_mac_entry_t &e = l->mac_entry[i];
            e.op = 1;
            e.if_index = 0x1000 + given;
            uint8_t mac[6] = {0x02, 0, uint8_t(given >> 24), uint8_t(given >> 16), uint8_t(given >> 8), uint8_t(given)};
            std::memcpy(e.mac, mac, 6);
            e.vtep_addr.af = 1;
            uint32_t ip = 0x0A000000 + b;
            std::memcpy(e.vtep_addr.a, &ip, 4);
            e.module = 3;
            if (vm_ips) {
                auto *ipl = heap_block<rix_agents_ip_list_t>(sizeof(rix_agents_ip_list_t) + sizeof(inet_addr_t));
                ipl->ip_count = 1;
                ipl->ip[0].af = 1;
                uint32_t vm = 0xC0A80000 + given;
                std::memcpy(ipl->ip[0].a, &vm, 4);
                e.vm_ip_list = ipl;
            }
        }
        s.mac_list = l;
    }
    return u;
}

struct figures {
    double enc_ns = 0, dec_ns = 0, peer_ns = 0, enc_allocs = 0, dec_allocs = 0;
    size_t size = 0;
};

// Best of 'runs' of 'fn', in ns; the allocations of one run.
double best(int runs, const std::function<void()> &fn, double *allocs)
{
    double b = 1e30;
    for (int r = 0; r < runs; r++) {
        uint64_t a0 = allocations;
        auto t0 = clk::now();
        fn();
        double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count());
        if (allocs != nullptr) *allocs = double(allocations - a0);
        if (ns < b) b = ns;
    }
    return b;
}

figures measure_update(uint32_t macs, uint32_t bds, bool vm_ips, int runs)
{
    figures f;
    rix_agents_mac_update_t *u = make_update(macs, bds, vm_ips);
    bytes wire;
    f.enc_ns = best(runs, [&] {
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        if (rix_agents_mac_update_to_tlv(u, &buf, &alloc, 0, &used, 0) != 0) std::abort();
        wire.assign(buf, buf + used);
        kr_heap_free(kr_agent_heap, buf);
    }, &f.enc_allocs) / macs;
    f.size = wire.size();
    f.dec_ns = best(runs, [&] {
        rix_agents_mac_update_t *d = nullptr;
        if (rix_agents_mac_update_to_struct(&d, wire.data(), int32_t(wire.size()), 0) != 0 || d->swbd_count != bds) {
            std::fprintf(stderr, "an update of %u MACs did not decode back\n", macs);
            std::exit(1);
        }
        release_update(d);
    }, &f.dec_allocs) / macs;
    f.peer_ns = best(runs, [&] {
        sup_peer::mac_update p;
        if (!sup_peer::parse_mac_update(wire, &p)) {
            std::fprintf(stderr, "the peer did not read an update of %u MACs\n", macs);
            std::exit(1);
        }
    }, nullptr) / macs;
    f.enc_allocs /= macs;
    f.dec_allocs /= macs;   // the releases allocate nothing
    release_update(u);
    return f;
}

figures measure_bd_config(uint32_t n, int runs)
{
    figures f;
    bytes block(sizeof(rix_agents_bd_config_payld_t) + n * sizeof(rix_agents_bd_info_t), 0);
    auto *c = reinterpret_cast<rix_agents_bd_config_payld_t *>(block.data());
    c->num_bds = n;
    c->is_create = 1;
    for (uint32_t i = 0; i < n; i++) {
        c->bd_list[i].swbd = 4096 + i;
        c->bd_list[i].vlan = uint16_t(1 + i);
        std::snprintf(reinterpret_cast<char *>(c->bd_list[i].bd_name), 129, "segment-%u", i);
    }
    bytes wire;
    f.enc_ns = best(runs, [&] {
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        if (rix_agents_bd_config_payld_to_tlv(c, &buf, &alloc, 0, &used, 0) != 0) std::abort();
        wire.assign(buf, buf + used);
        kr_heap_free(kr_agent_heap, buf);
    }, &f.enc_allocs) / n;
    f.size = wire.size();
    f.dec_ns = best(runs, [&] {
        rix_agents_bd_config_payld_t *d = nullptr;
        if (rix_agents_bd_config_payld_to_struct(&d, wire.data(), int32_t(wire.size()), 0) != 0 || d->num_bds != n) {
            std::fprintf(stderr, "a configuration of %u bridge domains did not decode back\n", n);
            std::exit(1);
        }
        kr_heap_free(kr_agent_heap, d);
    }, &f.dec_allocs) / n;
    f.peer_ns = best(runs, [&] {
        sup_peer::bd_config p;
        if (!sup_peer::parse_bd_config(wire, &p)) std::exit(1);
    }, nullptr) / n;
    f.enc_allocs /= n;
    f.dec_allocs /= n;
    return f;
}

// A static MAC list of 'n' entries, with the peer's encoder of the same list
// as the reference (its column holds the peer's encoding).
figures measure_static_macs(uint32_t n, int runs)
{
    figures f;
    bytes block(sizeof(rix_agents_static_mac_req_payld_t) + n * sizeof(rix_agents_l2_entry_t), 0);
    auto *r = reinterpret_cast<rix_agents_static_mac_req_payld_t *>(block.data());
    r->req_type = 1;
    r->rr_token = 7;
    r->list_cnt = n;
    std::vector<sup_peer::l2_entry> peer(n);
    for (uint32_t i = 0; i < n; i++) {
        rix_agents_l2_entry_t &e = r->entries[i];
        uint8_t mac[6] = {0x02, 0, uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        std::memcpy(e.mac, mac, 6);
        e.vlan = uint16_t(1 + i % 4094);
        e.swbd = 4096 + i % 1000;
        e.if_index = 0x1000 + i;
        e.flags = 1;
        std::memcpy(peer[i].mac.data(), mac, 6);
        peer[i].vlan = e.vlan;
        peer[i].swbd = e.swbd;
        peer[i].if_index = e.if_index;
        peer[i].flags = e.flags;
    }
    bytes wire;
    f.enc_ns = best(runs, [&] {
        uint8_t *buf = nullptr;
        uint32_t alloc = 0, used = 0;
        if (rix_agents_static_mac_req_payld_to_tlv(r, &buf, &alloc, 0, &used, 0) != 0) std::abort();
        wire.assign(buf, buf + used);
        kr_heap_free(kr_agent_heap, buf);
    }, &f.enc_allocs) / n;
    f.size = wire.size();
    f.dec_ns = best(runs, [&] {
        rix_agents_static_mac_req_payld_t *d = nullptr;
        if (rix_agents_static_mac_req_payld_to_struct(&d, wire.data(), int32_t(wire.size()), 0) != 0 ||
            d->list_cnt != n || std::memcmp(d, block.data(), block.size()) != 0) {
            std::fprintf(stderr, "a static MAC list of %u entries did not decode back\n", n);
            std::exit(1);
        }
        kr_heap_free(kr_agent_heap, d);
    }, &f.dec_allocs) / n;
    f.peer_ns = best(runs, [&] { wire = sup_peer::build_static_mac_req(1, 7, peer); }, nullptr) / n;
    f.enc_allocs /= n;
    f.dec_allocs /= n;
    return f;
}

void row(const char *what, uint32_t entries, const figures &f)
{
    std::printf("%-40s %7u %9zu %8.1f %8.1f %8.1f %6.2f %6.2f %6.2f\n", what, entries, f.size, f.enc_ns, f.dec_ns,
                f.peer_ns, f.dec_ns / f.peer_ns, f.enc_allocs, f.dec_allocs);
}

}   // namespace

int main(int argc, char **argv)
{
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    // The agent's own heap stops at 1,024,000 bytes, below the largest
    // updates measured here (which no single transport message carries).
    if (kr_heap_init() != 0) return 1;
    kr_agent_heap = kr_heap_create("agent", 102400, 256u << 20);
    if (kr_agent_heap == KR_HEAP_NULL) return 1;
    // The codecs log their errors on the standard output; there are none here.
    int runs = quick ? 1 : 5;
    std::printf("per entry: ns (best of %d) and agent-heap allocations; ratio = decode / peer decode\n", runs);
    std::printf("%-40s %7s %9s %8s %8s %8s %6s %6s %6s\n", "message", "entries", "bytes", "encode", "decode",
                "peer", "ratio", "allocE", "allocD");
    const uint32_t sizes[] = {1000, 10000, 32000};
    double update_at[2] = {}, static_at[2] = {};
    for (bool ips : {false, true})
        for (uint32_t bds : {1u, 1000u})
            for (uint32_t n : sizes) {
                if (quick && n > 1000) continue;
                std::string what = std::string("MAC update, ") + (bds == 1 ? "1 BD" : "1,000 BDs") +
                                   (ips ? ", VM list" : "");
                figures f = measure_update(n, bds, ips, runs);
                row(what.c_str(), n, f);
                if (!ips && bds == 1 && n <= 10000) update_at[n == 1000 ? 0 : 1] = f.enc_ns;
            }
    // The largest message the transport carries: 116,660 bytes.
    row("MAC update of the largest message", 1099, measure_update(1099, 1, false, runs));
    for (uint32_t n : {1000u, 10000u}) {
        if (quick && n > 1000) continue;
        figures f = measure_static_macs(n, runs);
        row("static MAC list (peer column: its encode)", n, f);
        static_at[n == 1000 ? 0 : 1] = f.enc_ns;
    }
    row("bridge-domain configuration", 4094, measure_bd_config(quick ? 200 : 4094, runs));
    if (!quick) {
        std::printf("\nencode at 10,000 entries (target 500 ns): MAC update %.1f ns, static MAC list %.1f ns\n",
                    update_at[1], static_at[1]);
        std::printf("growth 10,000 / 1,000: MAC update %.2f, static MAC list %.2f (linear below 2)\n",
                    update_at[1] / update_at[0], static_at[1] / static_at[0]);
    }
    return 0;
}
