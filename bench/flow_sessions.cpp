// The flow-monitoring agent on a running host's data path, the supervisor
// peer's session driver speaking policy user 5: one session that adds ten
// five-tuple monitors with their timers, masters, templates, definitions and
// builds and binds them to 512 virtual ports (open to commit), then the
// records display of one monitor's cache, filled by frames injected into its
// port, paged by the show request (MTS 9100) to its end. Reported: the time
// per change message and the data-path calls per change beside one bare
// data-path call measured in the same run, and the replies per second and
// data-path calls per reply of the paging (the display's own work: the
// transport's part of a reply is left out). Figures are reported, never
// enforced; the "target" lines say whether the agent adds at most 50 % to the
// calls it makes (time per change at most 1.5 x its calls x one bare call)
// and whether a reply takes at most 2 data-path calls. --quick: 64 ports and
// 2,000 flows instead of 300 and 100,000; --ports N and --flows N set them.
// A host has at most 300 virtual ports (kr_max_veth_ports), so a binding to
// a 301st port's LTL finds no port and the data path refuses the commit:
// the run binds 300, not 512. Every processor's share of a cache holds the
// cache's whole size, so the host runs on 4 processors: 125,000 entries of
// 80 bytes and their hash (10.5 MB) on each of this machine's 15 would
// outgrow the 128 MiB flow heap.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aipc.h"
#include "bench_env.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "if_index.h"
#include "kr_nf_codecs.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlist.h"
#include "krnfagent.h"
#include "krpdlagent.h"
#include "krtableagent.h"
#include "mts.h"
#include "peer_answer.h"
#include "running_host.h"
#include "sup_link.h"
#include "sup_pdl_nf.h"
#include "sup_pdl_session.h"

namespace {

using clk = std::chrono::steady_clock;
namespace nf = sup_pdl_nf;
constexpr uint32_t kCard = 5, kAgentNode = 0x0602, kSupNode = 0x0301, kLtl0 = 49, kMonitors = 10, kVlan = 10;
const sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t kAgentMac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

size_t dp_calls = 0;
double dp_us = 0;   // the time inside those calls, the data path's work included

int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    dp_calls++;
    const auto t = std::chrono::steady_clock::now();
    const int r = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    dp_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
    return r;
}

void drain_agent()
{
    for (;;) {
        pollfd p = {bench::agent_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
}

std::string hex(const std::vector<uint8_t> &b)
{
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// A UDP frame of flow 'n': its source address 11.x.y.z is n.
std::vector<uint8_t> udp_frame(uint32_t n)
{
    std::vector<uint8_t> f(60, 0);
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x02}, src[6] = {0x02, 0, 0, 0, 0, 0x01};
    memcpy(&f[0], dst, 6);
    memcpy(&f[6], src, 6);
    kr_put_be16(&f[12], 0x0800);
    f[14] = 0x45;
    kr_put_be16(&f[16], 28 + 18);
    f[22] = 64;
    f[23] = 17;
    kr_put_be32(&f[26], 0x0B000000u | n);
    kr_put_be32(&f[30], 0x0A010001u);
    kr_put_be16(&f[34], (uint16_t)(1024 + (n & 0x7FFF)));
    kr_put_be16(&f[36], 9999);
    kr_put_be16(&f[38], 8 + 18);
    uint32_t sum = 0;
    for (int i = 14; i < 34; i += 2) sum += kr_get_be16(&f[i]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(&f[24], (uint16_t)~sum);
    return f;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    uint32_t ports = quick ? 64 : 300, flows = quick ? 2000 : 100000;
    for (int i = 1; i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "--ports") == 0) ports = (uint32_t)std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--flows") == 0) flows = (uint32_t)std::atoi(argv[i + 1]);
    }
    if (!bench::host_start({.program = "flow_sessions_bench", .root = "nfagent-bench",
                            .host_args = {"--virtual-clock", "--pcpus", "4"}, .card = kCard,
                            .switch_domain = 42, .dp_primary = kSup.data(), .vnics = ports, .dpa_call = counting_call,
                            .transport = {.on = true, .sups = {{kSupNode, kSup.data()}}}, .sup = kSup.data(),
                            .sup_state = KR_DOV_STATE_MODINS_END, .sup_node = kSupNode}))
        return 1;
    kr_debug_print_krnfagent = 0;
    kr_debug_print_krpdlagent = 0;
    kr_debug_print_misc = 0;
    kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
    kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
    uint32_t tbl = 0;
    const uint32_t key = kr_get_mac_hash(kr_mac(kSup.data()));
    bool ok = kr_list_init() == 0 && kr_pdl_agent_init() == 0 && kr_tableagent_init() == 0 &&
              kr_tableagent_alloc_tbl_id(key, &tbl) == 0 && kr_nf_agent_init() == 0;
    if (!ok) {
        std::fprintf(stderr, "flow_sessions_bench: the agent did not start\n");
        bench::host_stop();
        return 1;
    }
    krtest::running_host &h = bench::host();
    h.ctl("port up vm0.eth0");
    std::vector<uint8_t> bd(KR_BD_INFO_SIZE, 0);
    kr_put_le16(&bd[KR_BDI_VLAN], kVlan);
    kr_put_le16(&bd[KR_BDI_VDC], 1);
    kr_put_le32(&bd[KR_BDI_SWBD], kVlan);
    kr_dpa_call_indirect1(KR_OP_CREATE_BD, 0, 3, bd.data(), (uint32_t)bd.size(), nullptr);
    const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + h.root() + " access 10 49 50 2>&1");
    if (said != "49 ltl 49\n50 ltl 50\n") std::fprintf(stderr, "flow_sessions_bench: the port agent said %s", said.c_str());
    // The measured port's interface index, as its configuration gives it: a
    // record of index 0 has no interface to show and ends its page.
    if_index_t veth = 0;
    if_index_veth_init(&veth, 1, 0);
    uint8_t ix[4];
    kr_put_le32(ix, veth);
    kr_dpa_call_indirect1(KR_OP_SET_PORT_IF_INDEX, kLtl0, KR_DPA_COPY_IN, ix, 4, nullptr);

    sup_link::peer_cfg cfg;
    cfg.mac = kSup;
    cfg.node = kSupNode;
    sup_link::peer peer(cfg, [](const sup_link::bytes &f) {
        return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size();
    });
    peer.send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1300, MTS_OPC_PDL, {0}, 0x77);
    drain_agent();
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) {
        std::fprintf(stderr, "flow_sessions_bench: the transport brought nothing\n");
        bench::host_stop();
        return 1;
    }
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    // And one of the show request's opcode, whose answers carry it.
    peer.send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1300, nf::MTS_SHOW, {0}, 0x78);
    drain_agent();
    kr_upacket_t *show_pak = kr_upacket_dequeue(&mts_recv_q);
    if (show_pak == nullptr) {
        std::fprintf(stderr, "flow_sessions_bench: the transport brought nothing\n");
        bench::host_stop();
        return 1;
    }
    mts_msg_t show_handle = {MTS_MSG_MAGIC, show_pak, 0, 0};
    double handler_us = 0;
    sup_pdl::driver::link link;
    link.send = [&](uint32_t opc, const sup_pdl::bytes &msg) {
        std::vector<uint8_t> copy = msg;
        auto t = clk::now();
        if (opc == nf::MTS_SHOW)
            kr_nf_handle_show_cli_request(&show_handle, opc, copy.data(), (uint32_t)copy.size());
        else
            kr_pdl_handler(&handle, opc, copy.data(), (uint32_t)copy.size());
        handler_us += bench::us_since(t);
    };
    link.answer = [&](uint32_t opc) -> std::optional<sup_pdl::bytes> {
        const size_t before = peer.messages.size();
        if (!bench::peer_reads_answer(peer, opc)) return std::nullopt;
        for (size_t i = peer.messages.size(); i-- > before;)
            if (peer.messages[i].h.opcode == opc) return peer.messages[i].payload;
        return std::nullopt;
    };
    sup_pdl::driver d(link, nf::kNfUser, 16);

    // Ten monitors, each bound to its share of the ports.
    std::vector<nf::monitor_setup> mons;
    for (uint32_t m = 0; m < kMonitors; m++) {
        std::vector<nf::binding> b;
        for (uint32_t p = m; p < ports; p += kMonitors) {
            nf::binding x;
            x.kind = 1;
            x.value = kLtl0 + p;
            b.push_back(x);
        }
        nf::monitor_setup s = nf::five_tuple_monitor(1 + m, "bench" + std::to_string(m), b);
        s.mon.cache_size = m == 0 ? flows + flows / 4 : 1024;
        mons.push_back(s);
    }
    const size_t changes = kMonitors * 6 + ports;
    auto t0 = clk::now();
    auto open = d.open();
    // The change messages alone: what the agent's handler takes for them and
    // the data-path calls it makes.
    dp_calls = 0;
    dp_us = 0;
    handler_us = 0;
    for (const nf::monitor_setup &s : mons) nf::send_monitor(d, s);
    const size_t calls = dp_calls;
    const double change_us = handler_us, in_calls_us = dp_us;
    auto verify = d.verify();
    auto commit = d.commit();
    const double us = bench::us_since(t0);
    const double bare = bench::bare_call_us(2000);
    ok = open && open->opcode == sup_pdl::OPEN_OK && verify && verify->opcode == sup_pdl::VERIFY_OK && commit &&
         commit->opcode == sup_pdl::COMMIT_OK;
    const double per_change = change_us / (double)changes, calls_per_change = (double)calls / (double)changes;
    std::printf("session: %u monitors with definitions and builds on %u virtual ports, %zu change messages: %.1f ms "
                "open to commit, %s\n",
                kMonitors, ports, changes, us / 1000, ok ? "committed" : "not committed");
    std::printf("per change message in the agent's handler: %.1f us, %.2f data-path calls; one bare data-path call "
                "%.2f us\n",
                per_change, calls_per_change, bare);
    // Where the time goes: the calls carry definitions and builds the data
    // path reads, heavier than the bare call, and the rest is the agent's.
    std::printf("of which inside the data-path calls: %.1f us per change (%.1f us a call), the agent's own: %.1f us\n",
                in_calls_us / (double)changes, calls != 0 ? in_calls_us / (double)calls : 0.0,
                (change_us - in_calls_us) / (double)changes);
    std::printf("target time per change at most 1.5 x its data-path calls x one bare call (%.1f us): %s\n",
                1.5 * calls_per_change * bare, per_change <= 1.5 * calls_per_change * bare ? "met" : "missed");

    // The supervisor's table is the one in force, as the table switch makes it,
    // which also has the ports parse what their monitors read.
    uint8_t tw[4];
    kr_put_le32(tw, tbl);
    kr_dpa_call_indirect1(KR_OP_NF_SWITCH_PINST_TABLE, tbl, KR_DPA_COPY_IN, tw, 4, nullptr);
    // The first monitor's cache: 'flows' distinct UDP flows into vm0.eth0,
    // one frame a list, each after the port's last context has gone (a port's
    // next list within 1/32 s joins it and runs no ingress stage).
    if (ok) {
        for (uint32_t n = 0; n < flows; n++) {
            h.ctl("advance 40000");
            h.ctl("port inject vm0.eth0 " + hex(udp_frame(n)));
        }
        // The statistics display's count of flows added.
        link.send(nf::MTS_SHOW, nf::show_request(1, "bench0", {}));
        if (auto a = link.answer(nf::MTS_SHOW); a) {
            nf::show_reply r;
            const size_t at = nf::parse_show_reply(*a, &r) ? r.text.find("Flows added:") : std::string::npos;
            if (at != std::string::npos) std::printf("%s\n", r.text.substr(at, r.text.find('\n', at) - at).c_str());
        }
        // Paged as the show request pages it, each reply's text rendered into
        // its 1000 characters (the transport's acknowledgements left out).
        size_t replies = 0, records = 0;
        dp_calls = 0;
        auto t1 = clk::now();
        kr_nf_show_msg_t req{};
        req.msg_type = 2;
        std::memcpy(req.monitor, "bench0", 6);
        char text[KR_NF_SHOW_TEXT];
        for (size_t guard = 0; guard < 4 * (size_t)flows + 100; guard++) {
            std::memset(text, 0, sizeof text);
            if (kr_nf_show_monitor_display(reinterpret_cast<uint8_t *>(&req), text, sizeof text, tbl) < 0) break;
            replies++;
            for (const char *at = std::strstr(text, " 10.1.0.1 "); at != nullptr; at = std::strstr(at + 1, " 10.1.0.1 "))
                records++;
            if (req.cookie.more_data == 0) break;
        }
        const double pus = bench::us_since(t1);
        const double calls_per_reply = replies != 0 ? (double)dp_calls / (double)replies : 0;
        std::printf("records display: %zu records of %u flows in %zu replies, %.0f replies/s, %.2f data-path calls "
                    "per reply\n",
                    records, flows, replies, replies / (pus / 1e6), calls_per_reply);
        std::printf("target at most 2 data-path calls per reply: %s\n", calls_per_reply <= 2.0 ? "met" : "missed");
        if (records == 0) {
            std::fprintf(stderr, "flow_sessions_bench: the records display showed no record\n");
            ok = false;
        }
    }

    mts_drop(agent_mts_queue, &handle);
    mts_drop(agent_mts_queue, &show_handle);
    kr_nf_agent_exit();
    for (uint32_t t = 0; t < KR_NF_CONF_TABLES; t++)
        kr_dpa_call_indirect1(KR_OP_NF_CLEANUP, t, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    kr_tableagent_exit();
    kr_pdl_agent_exit();
    bench::host_stop();
    if (!ok)
        std::fprintf(stderr, "flow_sessions_bench: the session did not commit (open %u, verify %u, commit %u)\n",
                     open ? open->opcode : 0, verify ? verify->opcode : 0, commit ? commit->opcode : 0);
    return ok ? 0 : 1;
}
