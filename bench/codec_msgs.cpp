// The agent family's message operations on the largest records: the parse
// of a 32,000-MAC update (rix_agents_parse_mac_update on a received message)
// followed by rix_agents_free_mac_update, against the direct decode and a
// hand-written release of the same bytes in the same run; and the LISP
// statistics record of 2,000 entries, encoded and decoded, against the
// supervisor peer's reader of the same bytes. Nanoseconds per entry, best of
// several runs. Figures are reported, never enforced; the program fails only
// when a message does not decode back.
//   codec_msgs_bench [--quick]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_lisp_codecs.h"
#include "krheap.h"
#include "mts.h"
#include "rix_agents_msgs_codecs.h"
#include "sup_tlv.h"

namespace {

using clk = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;

template <class T>
T *heap_block(size_t n)
{
    void *p = kr_heap_alloc_internal(kr_agent_heap, uint32_t(n), "bench", __LINE__);
    if (p == nullptr) std::abort();
    std::memset(p, 0, n);
    return static_cast<T *>(p);
}

// An update of 'macs' MACs over 'bds' bridge domains, each MAC with a
// one-address VM list.
rix_agents_mac_update_t *make_update(uint32_t macs, uint32_t bds)
{
    auto *u = heap_block<rix_agents_mac_update_t>(sizeof(rix_agents_mac_update_t) +
                                                  bds * sizeof(rix_agents_swbd_mac_list_t));
    u->msg_type = 1;
    u->rr_token = 7;
    u->swbd_count = bds;
    uint32_t given = 0;
    for (uint32_t b = 0; b < bds; b++) {
        uint32_t n = macs / bds + (b < macs % bds ? 1 : 0);
        rix_agents_swbd_mac_list_t &s = u->swbd_mac_list[b];
        s.swbd = 4096 + b;
        auto *l = heap_block<rix_agents_mac_list_t>(sizeof(rix_agents_mac_list_t) + n * sizeof(rix_agents_mac_entry_t));
        l->mac_count = n;
        for (uint32_t i = 0; i < n; i++, given++) {
            rix_agents_mac_entry_t &e = l->mac_entry[i];
            e.op = 1;
            e.if_index = 0x1000 + given;
            uint8_t mac[6] = {0x02, 0, uint8_t(given >> 24), uint8_t(given >> 16), uint8_t(given >> 8), uint8_t(given)};
            std::memcpy(e.mac, mac, 6);
            e.vtep_addr.af = 1;
            auto *ipl = heap_block<rix_agents_ip_list_t>(sizeof(rix_agents_ip_list_t) + sizeof(inet_addr_t));
            ipl->ip_count = 1;
            ipl->ip[0].af = 1;
            e.vm_ip_list = ipl;
        }
        s.mac_list = l;
    }
    return u;
}

// The release a caller writes without the free operation.
void release_by_hand(rix_agents_mac_update_t *u)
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

double best(int runs, const std::function<void()> &fn)
{
    double b = 1e30;
    for (int r = 0; r < runs; r++) {
        auto t0 = clk::now();
        fn();
        double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now() - t0).count());
        if (ns < b) b = ns;
    }
    return b;
}

void fail(const char *what)
{
    std::fprintf(stderr, "%s did not decode back\n", what);
    std::exit(1);
}

void mac_update_row(uint32_t macs, uint32_t bds, int runs)
{
    rix_agents_mac_update_t *u = make_update(macs, bds);
    uint8_t *a = nullptr;
    uint32_t len = 0;
    if (rix_agents_build_mac_update(u, &a, &len) != 0) std::abort();
    bytes frame(MTS_HDR_LEN, 0);
    kr_put_be32(frame.data() + MTS_OFF_OPCODE, 0x2444D);
    frame.insert(frame.end(), a, a + len);
    rix_agents_free_msg_data(a);
    rix_agents_free_mac_update(u);
    kr_upacket_t pak{};
    pak.data_start = pak.network_start = frame.data();
    pak.length = uint32_t(frame.size());
    mts_msg_t msg{MTS_MSG_MAGIC, &pak, 0, 0};
    const uint8_t *payload = frame.data() + MTS_HDR_LEN;

    double parse = best(runs, [&] {
        uint32_t size = 0;
        rix_agents_mac_update_t *d = nullptr;
        if (rix_agents_parse_mac_update(&msg, &size, &d) != 0 || d->swbd_count != bds) fail("the parsed update");
        rix_agents_free_mac_update(d);
    });
    double direct = best(runs, [&] {
        rix_agents_mac_update_t *d = nullptr;
        if (rix_agents_mac_update_to_struct(&d, payload, int32_t(len), 0) != 0 || d->swbd_count != bds)
            fail("the decoded update");
        release_by_hand(d);
    });
    std::printf("%-44s %7u %9u %10.1f %10.1f %6.2f\n", bds == 1 ? "MAC update, 1 BD, parse + free" : "MAC update, 1,000 BDs, parse + free",
                macs, len, parse / macs, direct / macs, parse / direct);
}

void lisp_stats_row(int runs)
{
    constexpr uint32_t n = 2000;
    bytes rec(4 + n * sizeof(kr_lisp_eid_stats_t));
    auto *m = reinterpret_cast<kr_lisp_eid_stats_msg_t *>(rec.data());
    m->num_entries = n;
    for (uint32_t i = 0; i < n; i++) {
        kr_lisp_eid_stats_t e{0x0A000000 + i, 24, i, i + 1, i + 2};
        std::memcpy(rec.data() + 4 + i * sizeof e, &e, sizeof e);
    }
    bytes wire;
    double enc = best(runs, [&] {
        uint8_t *a = nullptr;
        uint32_t alloc = 0, used = 0;
        if (kr_lisp_eid_stats_msg_to_tlv(m, &a, &alloc, 0, &used, 0) != 0) std::abort();
        wire.assign(a, a + used);
        kr_heap_free(kr_agent_heap, a);
    });
    double dec = best(runs, [&] {
        kr_lisp_eid_stats_msg_t *d = nullptr;
        if (kr_lisp_eid_stats_msg_to_struct(&d, wire.data(), int32_t(wire.size()), 0) != 0 ||
            std::memcmp(d, rec.data(), rec.size()) != 0)
            fail("the LISP statistics record");
        kr_heap_free(kr_agent_heap, d);
    });
    double peer = best(runs, [&] {
        std::vector<sup_peer::tlv> items;
        if (!sup_peer::tlv_parse(wire, &items) || items.size() != n + 1) fail("the peer's LISP statistics");
        for (size_t i = 1; i < items.size(); i++) {
            std::vector<sup_peer::tlv> inner;
            if (!sup_peer::tlv_parse(items[i].value, &inner) || inner.size() != 5) fail("a statistics entry");
        }
    });
    std::printf("%-44s %7u %9zu %10.1f %10.1f %6.2f   (encode %.1f ns/entry)\n", "LISP statistics, decode vs peer reader",
                n, wire.size(), dec / n, peer / n, dec / peer, enc / n);
}

}   // namespace

int main(int argc, char **argv)
{
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (kr_heap_init() != 0) return 1;
    // Larger than the agent's own heap: the 32,000-MAC update is no single
    // transport message.
    kr_agent_heap = kr_heap_create("agent", 102400, 256u << 20);
    if (kr_agent_heap == KR_HEAP_NULL) return 1;
    int runs = quick ? 1 : 7;
    std::printf("ns per entry (best of %d); ratio = measured / reference of the same bytes in this run\n", runs);
    std::printf("%-44s %7s %9s %10s %10s %6s\n", "message", "entries", "bytes", "measured", "reference", "ratio");
    uint32_t macs = quick ? 1000 : 32000;
    mac_update_row(macs, 1, runs);
    mac_update_row(macs, 1000, runs);
    lisp_stats_row(runs);
    return 0;
}
