// The security-group agent switching device tracking on ({0, 1}) against a
// running host's data path holding 512 learnt addresses on 64 tagged virtual
// ports: the global configuration from the supervisor peer, handled as the
// agent's loop hands it over, exports one binding (0x24445) per address.
// Reported: the time until the peer has read the last binding, the data-path
// calls per exported binding and their time against one bare data-path call
// measured in the same run, and the longest stretch without a heartbeat to
// the supervisor meanwhile. Figures are reported, never enforced.
// --quick: 128 addresses on 16 ports.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "aipc.h"
#include "bench_env.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krportagent.h"
#include "krwqsagent.h"
#include "mts.h"
#include "peer_answer.h"
#include "sup_link.h"
#include "sup_wqs_vsim.h"

namespace {

using clk = std::chrono::steady_clock;
namespace sv = sup_wqs_vsim;
// kFirstVeth is the port number the first virtual port is expected to get. make_ports numbers its
// tag list upward from it, so the ports must be handed out consecutively in the order they are
// added.
constexpr uint32_t kCard = 5, kAgentNode = 0x0602, kSupNode = 0x0301, kHeartbeat = 148504, kFirstVeth = 49;
constexpr uint32_t kDvport = 1000, kPerPort = 8;
const sup_link::mac_t kSup = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t kAgentMac = {0x02, 0xc4, 0x19, 0x10, 0x2a, 0x05};

// The counters and the heartbeat list are filled by the two hooks below and cleared by main right
// before the timed handler, so the setup leaves no trace in the figures.
std::map<uint32_t, size_t> calls_by_op;
size_t dp_calls = 0;
double dp_us = 0;
std::vector<clk::time_point> heartbeats;

// Handed to host_start as the agent's way into the data path. The helpers below call
// kr_dpa_call_indirect1 directly and so pass it by.
int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    dp_calls++;
    calls_by_op[op]++;
    auto t = clk::now();
    const int rc = kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
    dp_us += bench::us_since(t);
    return rc;
}

// Stands in for the transport's write. Each outgoing frame is parsed first and a heartbeat is
// stamped before it is written. Only a frame at offset 0 is looked at, because the message header
// is in the first fragment; a frame that does not parse is still written unchanged.
ssize_t agent_write(int fd, const void *b, size_t n)
{
    sup_link::frame f;
    sup_link::mts_hdr h;
    sup_link::bytes payload;
    const auto *p = static_cast<const uint8_t *>(b);
    if (sup_link::parse_frame(sup_link::bytes(p, p + n), &f) && f.h.offset == 0 &&
        sup_link::parse_mts(f.data, &h, &payload) && h.opcode == kHeartbeat)
        heartbeats.push_back(clk::now());
    return ::write(fd, b, n);
}

// Every binding is written before the peer reads any.
void big_buffers(const int sv[2])
{
    for (int i = 0; i < 2; i++) {
        int size = 32 << 20;
        // The FORCE options pass the system's buffer limit but need a privilege. Without it the
        // plain option is used, which the kernel caps at that limit.
        if (setsockopt(sv[i], SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
            setsockopt(sv[i], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        if (setsockopt(sv[i], SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(sv[i], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
}

void drain_agent()
{
    for (;;) {
        pollfd p = {bench::agent_fd(), POLLIN, 0};
        // A zero timeout makes this a check and not a wait: the loop ends as soon as nothing is
        // queued, or on a poll error.
        if (poll(&p, 1, 0) <= 0) break;
        aipc_process_recv_queue();
    }
}

std::string by_op()
{
    std::string s;
    for (const auto &[op, n] : calls_by_op) s += " op " + std::to_string(op) + " x" + std::to_string(n);
    return s;
}

// Ports vm0.eth0.. with dvports 1000.., connected and up, each tagged, each
// with 'per' addresses learnt through operation 501 as device tracking does.
bool make_ports(uint32_t ports, uint32_t per)
{
    // One request tags all ports: a header, then a 4-byte port number for each. With 64 ports that
    // is the header plus 256 bytes.
    std::vector<uint8_t> tags(KR_WQS_SGT_CFG_HDR + 4 * ports, 0);
    kr_put_le16(&tags[KR_WQS_CFG_SGT], 0x120);
    kr_put_le32(&tags[KR_WQS_CFG_ACTION], KR_WQS_ACTION_OVERWRITE);
    kr_put_le32(&tags[KR_WQS_CFG_COUNT], ports);
    for (uint32_t i = 0; i < ports; i++) {
        const std::string n = "vm" + std::to_string(i) + ".eth0";
        char mac[24];
        std::snprintf(mac, sizeof mac, "00:50:56:bb:%02x:%02x", i >> 8, i & 0xFF);
        bench::host().ctl("port add dvs0 vnic " + n + " mac " + mac + " dvport " + std::to_string(kDvport + i));
        bench::host().ctl("port connect " + n);
        bench::host().ctl("port up " + n);
        kr_put_le32(&tags[KR_WQS_CFG_LTLS + 4 * i], kFirstVeth + i);
    }
    // The length goes in through the count pointer while the size argument stays 0, for this call
    // and for the learning call below.
    uint32_t n = (uint32_t)tags.size();
    if (kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_SGT, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, tags.data(), 0, &n) != 0)
        return false;
    std::vector<uint8_t> learn;
    for (uint32_t i = 0; i < ports; i++)
        for (uint32_t k = 0; k < per; k++) {
            uint8_t el[KR_IPDB_PORT_INFO_SIZE];
            kr_put_le32(el + KR_IPDBP_DVPORT, kDvport + i);
            // The port index fills the third byte and the address index, from 1, the last: port 3
            // with k = 0 gives 0x0A400301, or 10.64.3.1. The addresses stay distinct as long as
            // there are at most 256 ports and 255 addresses each.
            kr_put_le32(el + KR_IPDBP_IP, 0x0A400000 | i << 8 | (k + 1));
            learn.insert(learn.end(), el, el + sizeof el);
        }
    n = (uint32_t)learn.size();
    return kr_dpa_call_indirect1(KR_OP_IPDB_DOV_RESP_PORT_INFO, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, learn.data(), 0,
                                 &n) == 0;
}

size_t entries()
{
    uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
    size_t n = 0;
    // rec is both cursor and result: it starts at zero and each call is given the record the last
    // one left. A zero first word ends the walk, and the bound of 100,000 stops one that never
    // ends.
    while (kr_dpa_call_indirect1(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, 3, rec, sizeof rec, nullptr) == 0 &&
           kr_get_le32(rec) != 0 && n < 100000)
        n++;
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t ports = quick ? 16 : 64, addresses = ports * kPerPort;
    if (!bench::host_start({.program = "wqs_export_bench", .root = "wqsexport-bench", .card = kCard,
                            .switch_domain = 42, .dp_primary = kSup.data(), .dpa_call = counting_call,
                            .transport = {.on = true, .write = agent_write, .sockets_made = big_buffers,
                                          .sups = {{kSupNode, kSup.data()}}},
                            .rix = true, .sup = kSup.data(), .sup_state = KR_DOV_STATE_MODINS_END,
                            .sup_node = kSupNode}))
        return 1;
    kr_debug_print_krwqsagent = 0;
    kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
    kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
    kr_dov_cache_control(1);
    std::memcpy(kr_rix_rt_info.cfg_owner_mac, kSup.data(), 6);
    kr_rix_rt_info.cache_on = 1;
    // The addresses are learnt before the configuration message is handled, so the handler finds
    // the whole table waiting for export.
    bool ok = kr_wqs_agent_init() == 0 && make_ports(ports, kPerPort);
    const size_t held = entries();
    // The later figures divide by addresses and the reading loop waits for that many bindings, so
    // a table of another size ends the run here.
    if (!ok || held != addresses) {
        std::fprintf(stderr, "wqs_export_bench: the data path holds %zu of %u addresses\n", held, addresses);
        bench::host_stop();
        return 1;
    }

    sup_link::peer_cfg cfg;
    cfg.mac = kSup;
    cfg.node = kSupNode;
    sup_link::peer peer(cfg, [](const sup_link::bytes &f) {
        return ::write(bench::peer_fd(), f.data(), f.size()) == (ssize_t)f.size();
    });
    peer.send_msg(kAgentMac, kAgentNode, KR_AGENT_SAP, 0x1300, sv::OPC_SXP_CONFIG, sv::sxp_config(1, 7, 0, 1), 0x77);
    drain_agent();
    // The message is taken off the queue here so that the handler can be called directly and timed
    // alone.
    kr_upacket_t *pak = kr_upacket_dequeue(&mts_recv_q);
    if (pak == nullptr) {
        std::fprintf(stderr, "wqs_export_bench: the transport brought nothing\n");
        bench::host_stop();
        return 1;
    }
    mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
    // Measured before the counters are cleared, so these calls do not count towards the export.
    const double bare = bench::bare_call_us(2000);
    bench::peer_reads_answer(peer, 0);
    // Messages already held by the peer lie below this index and are left out of the count.
    const size_t before = peer.messages.size();
    dp_calls = 0;
    dp_us = 0;
    calls_by_op.clear();
    heartbeats.clear();
    auto t0 = clk::now();
    kr_wqs_sxp_hdl_global_config(&handle, mts_opc_get(&handle), mts_payload_get(&handle), mts_payload_size(&handle));
    auto t1 = clk::now();
    // The peer reads until the last binding is in.
    size_t got = 0;
    bool parsed = true;
    for (int round = 0; got < addresses && round < 2000; round++) {
        bench::peer_reads_answer(peer, sv::OPC_IPSGT);
        // Counted afresh each round, since the scan starts again at 'before'; adding to the old
        // sum would count earlier bindings twice. The limit of 2,000 rounds ends the loop if
        // bindings are missing.
        got = 0;
        for (size_t i = before; i < peer.messages.size(); i++) {
            if (peer.messages[i].h.opcode != sv::OPC_IPSGT) continue;
            std::vector<sv::binding> one;
            parsed &= sv::parse_bindings(peer.messages[i].payload, &one);
            got += one.size();
        }
    }
    auto t2 = clk::now();
    // The payload passed to the handler comes from this handle, so it is dropped only after the
    // handler has returned.
    mts_drop(agent_mts_queue, &handle);
    const double handler_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double total_ms = std::chrono::duration<double, std::milli>(t2 - t0).count();
    // Covers the handler only, t0 to t1; the peer's reading up to t2 is not part of it.
    const double gap_ms = bench::longest_gap_ms(t0, heartbeats, t1);
    std::printf("device tracking on: %u addresses on %u tagged ports: the peer read %zu bindings%s in %.2f ms (the "
                "handler %.2f ms)\n",
                addresses, ports, got, parsed ? "" : " (one did not parse)", total_ms, handler_ms);
    // The time per binding is the handler's, not the total: 51.2 ms for 512 addresses is 100 us
    // each, or 50 bare calls if one takes 2 us.
    std::printf("per binding: %.1f us, %.2f data-path calls taking %.1f us (%s); one bare data-path call %.2f us; "
                "%.1f bare calls' time per binding\n",
                handler_ms * 1000 / addresses, (double)dp_calls / addresses, dp_us / addresses, by_op().c_str(), bare,
                handler_ms * 1000 / addresses / bare);
    std::printf("%zu heartbeats meanwhile, longest stretch without one %.0f ms\n", heartbeats.size(), gap_ms);
    std::printf("target whole export within 2 s: %s\n", total_ms <= 2000 && got == addresses ? "met" : "missed");
    std::printf("target no heartbeat gap above 1 s: %s\n", gap_ms <= 1000 ? "met" : "missed");
    // The exit status depends on every binding arriving and parsing; a missed target does not
    // change it.
    ok = got == addresses && parsed;
    kr_wqs_agent_exit();
    bench::host_stop();
    if (!ok) std::fprintf(stderr, "wqs_export_bench: the export did not complete\n");
    return ok ? 0 : 1;
}
