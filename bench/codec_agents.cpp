// Encoding and decoding the agent messages with the most elements: the LACP
// port-information reply (280-byte elements nested three levels), a port
// command payload whose interfaces each carry a backup-pinning and a
// port-security command, a CBL request of list entries with two VLAN sets
// each, and a fabric view of port channels of 32 sub-groups: nanoseconds per
// element at two sizes. The supervisor peer's decoder of the same bytes is
// timed in the same run as the reference. Figures are reported, never
// enforced; the program fails only when a message does not decode back.
//   codec_agents_bench [--quick]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "krheap.h"
#include "rix_agents_varlist.h"
#include "sup_msgs_agents.h"

namespace {

using clk = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;

int rounds = 5;

double best_ns(const std::function<void()> &fn)
{
    double best = 1e300;
    for (int r = 0; r < rounds; r++) {
        auto t0 = clk::now();
        fn();
        double ns = std::chrono::duration<double, std::nano>(clk::now() - t0).count();
        if (ns < best) best = ns;
    }
    return best;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "codec_agents_bench: %s\n", what);
    std::exit(1);
}

template <class T>
T *heap_block(size_t n)
{
    void *p = kr_heap_alloc_internal(kr_agent_heap, uint32_t(n), "bench", __LINE__);
    if (p == nullptr) fail("out of agent heap");
    std::memset(p, 0, n);
    return static_cast<T *>(p);
}

struct scenario {
    const char *name;
    // Builds the record of n elements; returns it and its encoder, decoder and peer decoder.
    std::function<void *(uint32_t)> make;
    std::function<bytes(const void *)> encode;
    std::function<bool(const bytes &)> decode;   // decodes and frees
    std::function<bool(const bytes &)> peer;
};

template <class T>
bytes encode_by(uint32_t (*to_tlv)(const T *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t), const void *r)
{
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    if (to_tlv(static_cast<const T *>(r), &buf, &alloc, 0, &used, 0) != 0) return {};
    bytes out(buf, buf + used);
    kr_heap_free(kr_agent_heap, buf);
    return out;
}

template <class T>
bool decode_by(uint32_t (*to_struct)(T **, const uint8_t *, int32_t, uint32_t), const bytes &a)
{
    T *r = nullptr;
    if (to_struct(&r, a.data(), int32_t(a.size()), 0) != 0) return false;
    kr_heap_free(kr_agent_heap, r);
    return true;
}

void *make_lacp(uint32_t n)
{
    auto *r = heap_block<rix_agents_get_lacp_eth_info_rsp_t>(8 + 280 * size_t(n));
    r->rr_token = 1;
    r->num_ports = n;
    for (uint32_t i = 0; i < n; i++) {
        rix_agents_eth_lacp_info_t &p = r->ports[i];
        p.if_index = 0x1a000000 + i;
        p.stats.pdus_sent = i;
        std::snprintf(reinterpret_cast<char *>(p.lag_id), 128, "[(8000,0-0-0-0-0-%x,%u)]", i, i);
        p.actor.state.activity = 1;
    }
    return r;
}

void *make_pcmd(uint32_t n)
{
    const size_t entry = 12 + 2 * 528;
    auto *r = heap_block<rix_agents_port_cmd_payld_t>(8 + entry * n);
    r->data.num_intf = n;
    for (uint32_t i = 0; i < n; i++) {
        auto *e = reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(r->entries + entry * i);
        e->if_index = 0x1a000000 + i;
        e->num_cmds = 2;
        e->cmds[0].cmd = 24;
        rix_agents_bkup_pin_cfg_default_init(e->cmds[0].param, 31);
        e->cmds[1].cmd = 19;
        rix_agents_psec_aging_time_cfg_default_init(e->cmds[1].param, 520);
    }
    return r;
}

void *make_cbl(uint32_t n)
{
    size_t head = sizeof(rix_agents_set_cbl_req_payld_t);
    auto *r = heap_block<rix_agents_set_cbl_req_payld_t>(head + 4 + 4 + 1036 * size_t(n));
    uint8_t *b = reinterpret_cast<uint8_t *>(r);
    r->data.cbl = 1;
    r->solo = reinterpret_cast<rix_agents_cbl_solo_data_t *>(b + head);
    r->list = reinterpret_cast<rix_agents_cbl_list_data_t *>(b + head + 4);
    r->list->num_entries = uint16_t(n);
    for (uint32_t i = 0; i < n; i++) {
        rix_agents_cbl_list_info_default_init(&r->list->entries[i], 1036);
        r->list->entries[i].if_index = 0x1a000000 + i;
        r->list->entries[i].enable[4 + i % 512] = 0x80;
    }
    return r;
}

// n sub-groups in port channels of 32, one interface each.
void *make_fabv(uint32_t n)
{
    uint32_t pcs = n / 32;
    const size_t sg = 8 + 36;
    auto *r = heap_block<rix_agents_hulvey_fabv_pcinfo_t>(8 + pcs * (8 + 32 * sg));
    r->data.num_pcs = uint8_t(pcs);
    uint8_t *at = r->entries;
    for (uint32_t p = 0; p < pcs; p++) {
        auto *pc = reinterpret_cast<rix_agents_hulvey_fabv_pc_pinning_info_t *>(at);
        pc->data.pc_if_index = 0x16000000 + p;
        pc->data.num_sgids = 32;
        for (uint32_t s = 0; s < 32; s++) {
            auto *g = reinterpret_cast<rix_agents_hulvey_fabv_sgidinfo_t *>(pc->entries + s * sg);
            g->sgid = s;
            g->num_intf = 1;
            g->intfs[0].if_index = 0x1a000000 + p * 32 + s;
            std::snprintf(reinterpret_cast<char *>(g->intfs[0].name), 32, "Ethernet%u/%u", p, s);
        }
        at += 8 + 32 * sg;
    }
    return r;
}

}   // namespace

int main(int argc, char **argv)
{
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (quick) rounds = 1;
    // The agent's own heap stops at 1,024,000 bytes, below a 512-interface
    // port command record and its decoded copy held together.
    if (kr_heap_init() != 0) fail("no heap");
    kr_agent_heap = kr_heap_create("agent", 102400, 256u << 20);
    if (kr_agent_heap == KR_HEAP_NULL) fail("no heap");

    using namespace sup_peer;
    const scenario scenarios[] = {
        {"LACP port information (148527 reply)", make_lacp,
         [](const void *r) { return encode_by(rix_agents_get_lacp_eth_info_rsp_to_tlv, r); },
         [](const bytes &a) { return decode_by(rix_agents_get_lacp_eth_info_rsp_to_struct, a); },
         [](const bytes &a) {
             uint32_t tok;
             std::vector<lacp_port> p;
             return parse_lacp_eth_info(a, &tok, &p);
         }},
        {"port commands, backup pinning + port security", make_pcmd,
         [](const void *r) { return encode_by(rix_agents_port_cmd_payld_to_tlv, r); },
         [](const bytes &a) { return decode_by(rix_agents_port_cmd_payld_to_struct, a); },
         [](const bytes &a) {
             port_cmd_msg m;
             return parse_port_cmd(a, &m);
         }},
        {"CBL request, list entries of two VLAN sets", make_cbl,
         [](const void *r) { return encode_by(rix_agents_set_cbl_req_payld_to_tlv, r); },
         [](const bytes &a) { return decode_by(rix_agents_set_cbl_req_payld_to_struct, a); },
         [](const bytes &a) {
             uint32_t c;
             std::vector<cbl_solo> s;
             std::vector<cbl_list> l;
             return parse_cbl_req(a, &c, &s, &l);
         }},
        {"fabric view, port channels of 32 sub-groups", make_fabv,
         [](const void *r) { return encode_by(rix_agents_hulvey_fabv_pcinfo_to_tlv, r); },
         [](const bytes &a) { return decode_by(rix_agents_hulvey_fabv_pcinfo_to_struct, a); },
         [](const bytes &a) {
             std::vector<fabv_pc> v;
             return parse_fabric_view(a, &v);
         }},
    };
    std::printf("%-48s %6s %9s %10s %10s %10s %7s\n", "message", "elems", "bytes", "enc ns/el", "dec ns/el",
                "peer ns/el", "ratio");
    for (const scenario &s : scenarios) {
        // The CBL list part is one TLV of a 16-bit length: at most 62 entries fit.
        const bool cbl = s.make.target<void *(*)(uint32_t)>() != nullptr &&
                         *s.make.target<void *(*)(uint32_t)>() == make_cbl;
        const uint32_t sizes[2] = {cbl ? 16u : 64u, cbl ? 62u : 512u};
        for (uint32_t n : sizes) {
            void *rec = s.make(n);
            bytes a = s.encode(rec);
            if (a.empty()) fail(s.name);
            double enc = best_ns([&] { (void)s.encode(rec); });
            double dec = best_ns([&] {
                if (!s.decode(a)) fail("decode");
            });
            double peer = best_ns([&] {
                if (!s.peer(a)) fail("peer decode");
            });
            kr_heap_free(kr_agent_heap, rec);
            std::printf("%-48s %6u %9zu %10.0f %10.0f %10.0f %7.2f\n", s.name, n, a.size(), enc / n, dec / n,
                        peer / n, dec / peer);
        }
    }
    return 0;
}
