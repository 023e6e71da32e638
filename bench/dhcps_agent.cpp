// The DHCP snooping agent against a running host's data path: one session of
// 20 policies from the supervisor peer's session driver, each listing the
// host's 512 virtual ports (DHCP trust, DHCP rate, ARP trust, ARP rate and
// source guard in turn), handed to the policy-download framework as the
// agent's loop hands it over and committed; then the bulk export of 2,048
// dynamic bindings that module insertion's end sends, read back by the peer.
// Reported: the commit's time and data-path calls per policy, the export's
// time and calls per page, each against one bare data-path call measured in
// the same run. Figures are reported, never enforced.
// --quick: 4 policies of 64 ports and 256 bindings.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include "aipc.h"
#include "bench_env.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdhcpsagent.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krpdlagent.h"
#include "mts.h"
#include "peer_answer.h"
#include "sup_link.h"
#include "sup_pdl_dhcps.h"
#include "sup_pdl_session.h"

namespace {

using clk = std::chrono::steady_clock;
namespace dh = sup_pdl_dhcps;
// Virtual port n of the host, counted from 0, has local index kFirstVeth + n: 512 ports take 49 to
// 560, and the quick run's 64 take 49 to 112.
constexpr uint32_t kCard = 5, kAgentNode = 0x0602, kSupNode = 0x0301, kVlan = 10, kFirstVeth = 49;
const sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t kAgentMac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

// These three counters are shared by both timed phases. reset_counts clears them before each
// phase, and main copies them out after it, before the next reset.
std::map<uint32_t, size_t> calls_by_op;
size_t dp_calls = 0;
double dp_us = 0;

// Installed through host_start as the agent's data-path call. The map is updated before the clock
// is read, so its cost is in a phase's elapsed time but not in dp_us. Calls main makes straight to
// kr_dpa_call_indirect1 bypass the counters.
int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    dp_calls++;
    calls_by_op[op]++;
    auto t = clk::now();
    const int rc = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    dp_us += bench::us_since(t);
    return rc;
}

// The export's pages are all written before the peer reads any.
void big_buffers(const int sv[2])
{
    for (int i = 0; i < 2; i++) {
        int size = 32 << 20;
        // The FORCE option may exceed the system's buffer limit but needs privilege. Without it
        // the plain option is used, which the kernel caps at that limit, so the buffer may end up
        // smaller than the 32 MiB asked for.
        if (setsockopt(sv[i], SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
            setsockopt(sv[i], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        if (setsockopt(sv[i], SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(sv[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

// Runs the agent's receive side until its socket has nothing left. The zero timeout means it never
// waits, so a frame must already be written when this is called.
void drain_agent()
{
    for (;;) {
        pollfd p = {bench::agent_fd(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
}

// Interface index of the virtual port with zero-based number n on this card. This is how the
// policies name a port, while the bindings and the rate query use the local index from kFirstVeth.
uint32_t vnic_if(uint32_t n)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, kCard, n, 0);
    return i;
}

void reset_counts()
{
    dp_calls = 0;
    dp_us = 0;
    calls_by_op.clear();
}

// The map is ordered, so operations are listed by ascending number, each with a leading space:
// three calls of op 54 give " op 54 x3".
std::string by_op()
{
    std::string s;
    for (const auto &[op, n] : calls_by_op) s += " op " + std::to_string(op) + " x" + std::to_string(n);
    return s;
}

// 'n' dynamic bindings on VLAN 10, spread over the virtual ports, added
// through operation 328 sixty-four at a time.
bool add_bindings(uint32_t n, uint32_t ports)
{
    // Each record is a 4-byte entry count followed by the entries. 2,048 bindings make 32 full
    // records; a total that is not a multiple of 64 ends with a shorter one. The first refused
    // record ends the function, and those already taken are not undone.
    for (uint32_t first = 0; first < n; first += 64) {
        const uint32_t k = n - first < 64 ? n - first : 64;
        std::vector<uint8_t> rec(4 + KR_DHCPS_BE_SIZE * k, 0);
        kr_put_le32(&rec[0], k);
        for (uint32_t j = 0; j < k; j++) {
            const uint32_t i = first + j;
            uint8_t *e = &rec[4 + KR_DHCPS_BE_SIZE * j];
            const uint8_t ip[4] = {10, 1, uint8_t(i >> 8), uint8_t(i)};
            std::memcpy(e + KR_DHCPS_BE_IP, ip, 4);
            kr_put_le16(e + KR_DHCPS_BE_VLAN, kVlan);
            const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x01, uint8_t(i >> 8), uint8_t(i)};
            std::memcpy(e + KR_DHCPS_BE_MAC, mac, 6);
            // The ports are reused in turn: with 512 ports, binding 512 is back on port 49, so
            // 2,048 bindings put four on each.
            kr_put_le32(e + KR_DHCPS_BE_LTL, kFirstVeth + i % ports);
            kr_put_le32(e + KR_DHCPS_BE_LEASE, 3600);
            e[KR_DHCPS_BE_TYPE] = 1;
            kr_put_le32(e + KR_DHCPS_BE_STATE, 1);
        }
        // The record's length travels in count, as the call is flagged KR_DPA_COUNTED; the size
        // argument stays 0.
        uint32_t count = (uint32_t)rec.size();
        if (kr_dpa_call_indirect1(KR_OP_DHCPS_UPDATE_BIND_ENTRY, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec.data(), 0,
                                  &count) != 0)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t policies = quick ? 4 : 20, ports = quick ? 64 : 512, bindings = quick ? 256 : 2048;
    if (!bench::host_start({.program = "dhcps_agent_bench", .root = "dhcpsagent-bench", .card = kCard,
                            .switch_domain = 42, .dp_primary = kSup.data(), .vnics = ports,
                            .dpa_call = counting_call,
                            .transport = {.on = true, .sockets_made = big_buffers, .sups = {{kSupNode, kSup.data()}}},
                            .rix = true, .sup = kSup.data(), .sup_state = KR_DOV_STATE_MODINS_END,
                            .sup_node = kSupNode}))
        return 1;
    kr_debug_print_krdhcpsagent = 0;
    kr_debug_print_krpdlagent = 0;
    kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
    kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
    // The supervisor configures the host: the cache programs what it sends.
    kr_dov_cache_control(1);
    std::memcpy(kr_rix_rt_info.cfg_owner_mac, kSup.data(), 6);
    kr_rix_rt_info.cache_on = 1;
    uint8_t on[4];
    kr_put_le32(on, 1);
    // The chain stops at the first failure, so snooping is switched on only once both agents are
    // initialised. The exits at the end run in the opposite order.
    bool ok = kr_pdl_agent_init() == 0 && kr_dhcps_agent_init() == 0 &&
              kr_dpa_call_indirect1(KR_OP_DHCPS_ENABLE_DHCP_SNOOP, 0, KR_DPA_COPY_IN, on, 4, nullptr) == 0;
    if (!ok) {
        std::fprintf(stderr, "dhcps_agent_bench: the agent did not start\n");
        bench::host_stop();
        return 1;
    }

    sup_link::peer_cfg cfg;
    cfg.mac = kSup;
    cfg.node = kSupNode;
    sup_link::peer peer(cfg, [](const sup_link::bytes &f) {
        return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size();
    });
    // This message is sent only to obtain a received packet. Its payload never reaches the
    // handler; the packet goes into the handle that accompanies every later call of
    // kr_pdl_handler.
    peer.send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1300, sup_pdl::MTS_PDL16, {0}, 0x77);
    drain_agent();
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) {
        std::fprintf(stderr, "dhcps_agent_bench: the transport brought nothing\n");
        bench::host_stop();
        return 1;
    }
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    sup_pdl::driver::link link;
    // Sending is a direct call on this thread, so the handler has returned before the driver goes
    // on. The copy is needed because the handler takes a writable buffer and the driver's message
    // is const.
    link.send = [&](uint32_t opc, const sup_pdl::bytes &msg) {
        std::vector<uint8_t> copy = msg;
        kr_pdl_handler(&handle, opc, copy.data(), (uint32_t)copy.size());
    };
    // Reads without waiting, so the answer must have been written by the time the send returned.
    // The backward scan covers only messages decoded by this read and picks the newest match; with
    // 3 messages before and 5 after, it looks at 4, then 3.
    link.answer = [&](uint32_t opc) -> std::optional<sup_pdl::bytes> {
        const size_t before = peer.messages.size();
        if (!bench::peer_reads_answer(peer, opc)) return std::nullopt;
        for (size_t i = peer.messages.size(); i-- > before;)
            if (peer.messages[i].h.opcode == opc) return peer.messages[i].payload;
        return std::nullopt;
    };
    sup_pdl::driver d(link, dh::kUser, 16);

    // The supervisor encodes its items before the clock starts.
    std::vector<uint32_t> all;
    for (uint32_t p = 0; p < ports; p++) all.push_back(vnic_if(p));
    const uint32_t kinds[5] = {dh::TRUST, dh::RATE, dh::DAI_TRUST, dh::DAI_RATE, dh::IPSG};
    std::vector<std::pair<uint32_t, sup_pdl::bytes>> items;
    sup_pdl::driver::link record;
    record.send = [&](uint32_t opc, const sup_pdl::bytes &msg) { items.emplace_back(opc, msg); };
    record.answer = [](uint32_t) -> std::optional<sup_pdl::bytes> { return std::nullopt; };
    // This driver talks to no agent: its link stores every message in items and never answers. It
    // takes the same user and last argument as d, whose session the stored messages are replayed
    // into.
    sup_pdl::driver encoder(record, dh::kUser, 16);
    for (uint32_t p = 0; p < policies; p++) {
        // The kinds rotate, so 20 policies give four of each, while the quick run's four leave out
        // source guard.
        const uint32_t kind = kinds[p % 5];
        // Rates vary with the policy: policy index 1 sets a DHCP rate of 31 and index 3 an ARP
        // rate of 23. The other kinds carry the setting 1.
        const dh::bytes payload = kind == dh::DAI_RATE ? dh::dai_rate(20 + p, 2, all)
                                  : kind == dh::RATE   ? dh::port_setting(30 + p, all)
                                                       : dh::port_setting(1, all);
        encoder.item(sup_pdl::ADD_POLICY, p + 1, 0, dh::node(kind, payload));
    }

    auto open = d.open();
    auto t0 = clk::now();
    for (const auto &[opc, msg] : items) link.send(opc, msg);
    const double adds_us = bench::us_since(t0);
    // Cleared after the adds, so the counts cover the commit alone.
    reset_counts();
    auto tc = clk::now();
    auto commit = d.commit();
    const double commit_us = bench::us_since(tc);
    const size_t commit_calls = dp_calls;
    const double commit_dp_us = dp_us;
    const std::string commit_ops = by_op();
    const double bare = bench::bare_call_us(2000);
    // What the commit put in force: the last port's DHCP rate.
    uint8_t rate[4] = {};
    // The buffer starts as zeros and the DHCP rates sent are 31 or more, so a query that writes
    // nothing leaves 0 and fails the check below.
    kr_dpa_call_indirect1(KR_OP_DHCPS_GET_DHCP_INTF_RATE, kFirstVeth + ports - 1, 1, rate, 4, nullptr);
    const bool committed = open && open->opcode == sup_pdl::OPEN_OK && commit && commit->opcode == sup_pdl::COMMIT_OK;
    ok = committed && kr_get_le32(rate) != 0;
    std::printf("commit: %u policies of %u ports each in one session: %.2f ms to commit (the %u adds before it %.2f "
                "ms), %s; last port's DHCP rate %u\n",
                policies, ports, commit_us / 1000, policies, adds_us / 1000, committed ? "committed" : "not committed",
                kr_get_le32(rate));
    std::printf("per policy: %.1f us, %.1f data-path calls taking %.1f us (%s); one bare data-path call %.2f us; "
                "%.1f bare calls' time per policy\n",
                commit_us / policies, (double)commit_calls / policies, commit_dp_us / policies, commit_ops.c_str(), bare,
                commit_us / policies / bare);

    // The bulk export of module insertion's end.
    if (!add_bindings(bindings, ports)) {
        std::fprintf(stderr, "dhcps_agent_bench: the data path did not take the bindings\n");
        ok = false;
    }
    // Only empties the transport; the result is not used. Whatever the agent sent earlier is
    // decoded before the message count is taken, so the export's pages are counted from there on.
    bench::peer_reads_answer(peer, 0);
    const size_t before = peer.messages.size();
    reset_counts();
    auto te = clk::now();
    // The clock covers the agent's side only, as the peer reads the pages after it has stopped.
    const int rc = kr_dhcp_bt_bulk_export_handler();
    const double export_us = bench::us_since(te);
    const size_t export_calls = dp_calls;
    const double export_dp_us = dp_us;
    const std::string export_ops = by_op();
    bench::peer_reads_answer(peer, dh::OPC_BINDINGS);
    size_t pages = 0, entries = 0;
    bool parsed = true;
    for (size_t i = before; i < peer.messages.size(); i++) {
        if (peer.messages[i].h.opcode != dh::OPC_BINDINGS) continue;
        std::vector<dh::binding> list;
        // One page that does not parse keeps this false for the rest of the loop.
        parsed &= dh::parse_bindings(peer.messages[i].payload, &list);
        pages++;
        entries += list.size();
    }
    // The total must match exactly, so lost or repeated bindings fail the run, as does an export
    // that sent no page.
    ok &= rc == 0 && parsed && entries == bindings;
    std::printf("bulk export: %u dynamic bindings: %.2f ms, result %d; the peer read %zu pages holding %zu bindings%s\n",
                bindings, export_us / 1000, rc, pages, entries, parsed ? "" : " (a page did not parse)");
    // Without a page there is nothing to divide by.
    if (pages != 0)
        std::printf("per page: %.1f us, %.2f data-path calls taking %.1f us (%s); one bare data-path call %.2f us; "
                    "%.1f bare calls' time per page\n",
                    export_us / pages, (double)export_calls / pages, export_dp_us / pages, export_ops.c_str(), bare,
                    export_us / pages / bare);

    // The handle has served every handler call by now, and its packet is given up while the agents
    // and the host are still running.
    mts_drop(agent_mts_queue, &handle);
    kr_dhcps_agent_exit();
    kr_pdl_agent_exit();
    bench::host_stop();
    if (!ok) std::fprintf(stderr, "dhcps_agent_bench: the commit or the export did not complete\n");
    return ok ? 0 : 1;
}
