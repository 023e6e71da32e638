// The EVB station's cost in the agent, in one process over a stand-in of the
// data path whose adjacent bridge answers at once: every request PDU handed
// to operation 761 is acknowledged and each of its VSI TLVs answered clean
// with VID 100, delivered back as notification 34 pieces once the call has
// returned. 512 virtual ports on segments (LTL 49 on) and uplinks 17 and 18
// as relay candidates.
//
// 1. EVB enabled by the supervisor's status message, then the 512 ports
//    handed to the station as the port agent's walk of its attached ports
//    does: the agent's processor time and the wall time until every VSI waits
//    in WAIT_SYS_CMD. ECP carries one PDU at a time, so the cost per
//    association is set against one ECP round trip (a PDU sent and its
//    acknowledgement taken) measured in the same run: target at most 3 round
//    trips per association.
// 2. The relay port change with 512 associated VSIs: uplink 17 withdrawn,
//    18 elected, the keep-alive run at once and the refresh: the agent's
//    processor time and the PDUs it sent (target at most 10 ms beside them).
//
// With --wire (root) the same figures against the scripted bridge of
// tests/peers/evb_bridge behind the uplink of a running host, over real
// frames: the station in this program on the host's data path (uplink 17 the
// relay port; the 512 ports' records, which the data path does not hold, and
// their VLAN provisioning answered by a stand-in), the bridge answering each
// VSI clean with VID 100. The round trip is one request PDU out of the uplink
// and its acknowledgement back through notification 34; the relay port
// change is uplink 17 withdrawn (no candidate left: the keep-alive run goes
// nowhere) and offered again (elected, the VSIs refreshed through it).
//
// Figures are reported, never enforced.
//
//   evb_bench [ROUNDS]          (ROUNDS of each, default 5; the median is reported)
//   evb_bench --wire [ROUNDS]   (default 1; a round takes a minute or two)
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "aipc.h"
#include "ecp_host.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krecp_api.h"
#include "krevb_agent.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlist.h"
#include "krlog.h"
#include "krmempool.h"
#include "krvdp_api.h"
#include "mts.h"

namespace {

using bytes = std::vector<uint8_t>;
using clk = std::chrono::steady_clock;

constexpr uint32_t kPorts = 512, kFirstVeth = 49, kUplinkA = 17, kUplinkB = 18;
const uint8_t kStation[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x08};
const uint8_t kBridge[6] = {0x02, 0xbb, 0x00, 0x00, 0x00, 0x01};
const uint8_t kSupervisor[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};

double thread_us()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

std::deque<std::pair<uint32_t, bytes>> to_station;   // (ingress LTL, frame as the data path lays it out)
uint16_t bridge_seq = 1;
uint64_t requests = 0;
bool answer_vsis = true;

// A received frame: addresses, no EtherType, the header in network order,
// the sequence in host order, the payload.
bytes rx_frame(uint16_t hdr, uint16_t seq, const uint8_t *payload, size_t n)
{
    bytes f(KR_ECP_FRAME_HDR + n, 0);
    memcpy(&f[0], kStation, 6);
    memcpy(&f[6], kBridge, 6);
    kr_put_be16(&f[14], hdr);
    kr_put_le16(&f[16], seq);
    if (n != 0) memcpy(&f[18], payload, n);
    return f;
}

void bridge_answers(const uint8_t *rec, uint32_t count)
{
    const uint32_t ltl = kr_get_le32(rec + KR_ECP_REC_LTL);
    const uint16_t hdr = kr_get_be16(rec + KR_ECP_REC_HDR);
    if (kr_ecp_hdr_op(hdr) != KR_ECP_OP_REQUEST) return;
    requests++;
    const uint16_t seq = kr_get_be16(rec + KR_ECP_REC_SEQ);
    const uint32_t frame = kr_get_le16(rec + KR_ECP_REC_LEN) >> 1;
    const uint32_t n = std::min(frame - KR_ECP_FRAME_HDR - KR_ECP_TRAILER, count - KR_ECP_REC_PAYLOAD);
    bytes zero(KR_ECP_ACK_PAYLOAD, 0);
    to_station.push_back({ltl, rx_frame(0x1401, seq, zero.data(), zero.size())});
    if (!answer_vsis || n <= VDP_MGR_ID_TLV_SIZE) return;
    // Every VSI TLV answered clean with VID 100, the manager ID kept.
    bytes rsp(rec + KR_ECP_REC_PAYLOAD, rec + KR_ECP_REC_PAYLOAD + n);
    for (size_t at = VDP_MGR_ID_TLV_SIZE; at + 2 <= rsp.size();) {
        const uint32_t size = vdp_tlv_size(&rsp[at]);
        const uint8_t type = vdp_tlv_type(&rsp[at]);
        if (at + size > rsp.size()) break;
        if (type >= VDP_TLV_PREASSOC && type <= VDP_TLV_DEASSOC && size >= VDP_VSI_VID + 2) {
            rsp[at + VDP_VSI_STATUS] = VDP_STATUS_RESPONSE;
            kr_put_be16(&rsp[at + VDP_VSI_VID], type == VDP_TLV_DEASSOC ? 0 : 100);
        }
        at += size;
    }
    to_station.push_back({ltl, rx_frame(0x1001, bridge_seq++, rsp.data(), rsp.size())});
}

int stand_in(uint32_t op, uint32_t ident, uint32_t flags, void *buffer, uint32_t size, uint32_t *count)
{
    auto *b = static_cast<uint8_t *>(buffer);
    const uint32_t n = size + ((flags & 4) != 0 && count != nullptr ? *count : 0);
    switch (op) {
    case KR_OP_ECP_TX_PDU:
        if (b != nullptr) bridge_answers(b, n);
        return 0;
    case KR_OP_GET_PORT_MAC_ADDR:
        if (b == nullptr || n < 6) return 2;
        if (ident == KR_ECP_STATION_LTL) {
            memcpy(b, kStation, 6);
            return 0;
        }
        if (ident < kFirstVeth || ident >= kFirstVeth + kPorts) return 4;
        memcpy(b, "\x00\x50\x56\xcc", 4);
        kr_put_be16(b + 4, (uint16_t)ident);
        return 0;
    case KR_OP_GET_PORT_INFO:
        if (b == nullptr || n < KR_PORT_INFO_SIZE) return 2;
        memset(b, 0, KR_PORT_INFO_SIZE);
        if (ident == kUplinkA || ident == kUplinkB) {
            b[KR_PI_PORT_MODE] = 1;
            b[KR_PI_ADMIN_STATE] = b[KR_PI_PORT_STATE] = 1;
            return 0;
        }
        if (ident < kFirstVeth || ident >= kFirstVeth + kPorts) return 4;
        kr_put_le32(b + KR_PI_SEG_ID, 5000 + ident);
        kr_put_le32(b + KR_PI_SW_BD, 10);
        return 0;
    case KR_OP_IPDB_GET_IP_TABLE_INFO:
    case KR_OP_GET_PORT_PC_ENTRY_INDEX:
        return 4;
    default:
        return 0;
    }
}

int quiet_log(uint32_t, uint32_t, uint32_t, void *, uint32_t, uint32_t *) { return 0; }

// Hands the bridge's frames to the station until none is left.
void deliver()
{
    while (!to_station.empty()) {
        auto [ltl, f] = to_station.front();
        to_station.pop_front();
        for (size_t at = 0; at < f.size();) {
            const size_t n = std::min<size_t>(1015, f.size() - at);
            const bool last = at + n == f.size();
            bytes p(KR_ECP_REC_HEAD + n + (last ? 1 : 0), 0);
            kr_put_le32(&p[0], ltl);
            kr_put_le16(&p[6], (uint16_t)((n << 1) | (last ? 1 : 0)));
            memcpy(&p[8], &f[at], n);
            kr_ecp_rx_piece(p.data(), (uint32_t)p.size());
            at += n;
        }
    }
}

struct msg_from {
    explicit msg_from(const uint8_t *mac)
    {
        memcpy(frame + 6, mac, 6);
        pak.mac_start = frame;
        pak.network_start = frame + 14;
        msg = {MTS_MSG_MAGIC, &pak, 0, 0};
    }
    uint8_t frame[64] = {};
    kr_upacket_t pak{};
    mts_msg_t msg{};
};

int status(uint32_t word)
{
    msg_from m(kSupervisor);
    uint8_t p[4];
    kr_put_be32(p, word);
    return kr_evb_handle_evb_status_notification(&m.msg, MTS_OPC_EVB_STATUS, p, sizeof p);
}

uint32_t waiting_vsis()
{
    uint32_t n = 0;
    if (evb_global.vdp_store == nullptr) return 0;
    for (vdp_vsi_t *head : evb_global.vdp_store->vsi_table)
        for (vdp_vsi_t *v = head; v != nullptr; v = v->next) n += v->state == VDP_STATION_WAIT_SYS_CMD ? 1 : 0;
    return n;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// ---- Over real frames ----------------------------------------------------------------------

kr_agent_dpa_call_fn_t host_call = nullptr;

// The host's data path, but for the 512 ports it does not hold: their
// records and MACs as the stand-in above gives them, their VLANs taken.
int wire_call(uint32_t op, uint32_t ident, uint32_t flags, void *buffer, uint32_t size, uint32_t *count)
{
    const bool veth = (ident & 0xFFFF) >= kFirstVeth && (ident & 0xFFFF) < kFirstVeth + kPorts;
    if ((op == KR_OP_GET_PORT_INFO || op == KR_OP_GET_PORT_MAC_ADDR) && veth)
        return stand_in(op, ident, flags, buffer, size, count);
    if (op == KR_OP_VDP_PROVISION_RESOURCES || op == KR_OP_IPDB_GET_IP_TABLE_INFO) return op == KR_OP_IPDB_GET_IP_TABLE_INFO ? 4 : 0;
    return host_call(op, ident, flags, buffer, size, count);
}

uint32_t queued_pdus() { return ecp_global.tx_queue != nullptr ? ecp_global.tx_queue->count : 0; }

// Runs the agent's receive path until 'f' holds or 'ms' pass; the agent's
// time is added to 'cpu' only while it reads and handles frames, not while
// it waits for them (the host hands a frame over some 100 ms after it left).
bool wire_until(ecp_host::host &h, const std::function<bool()> &f, int ms, double *cpu)
{
    const auto end = clk::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (clk::now() >= end) return false;
        pollfd p = {aipc_socket, POLLIN, 0};
        poll(&p, 1, 10);
        const double c = thread_us();
        while (h.read_one() != 0) {
        }
        *cpu += thread_us() - c;
        h.pump_now();   // the bridge's events, lest its pipe fill
    }
    return true;
}

int wire_main(int rounds)
{
    if (std::string why = ecp_host::missing(); !why.empty()) {
        printf("evb_bench --wire: skipped, %s\n", why.c_str());
        return 0;
    }
    using ecp_host::host;
    host h("evbbench");
    if (!h.ready()) {
        fprintf(stderr, "evb_bench: %s\n", h.why().c_str());
        return 1;
    }
    // The uplink administratively up, as the supervisor's port command leaves it.
    uint8_t up[4];
    kr_put_le32(up, 1);
    if (kr_dpa_call_indirect1(KR_OP_SET_PORT_ADMIN_STATE, host::UPLINK, 2, up, sizeof up, nullptr) != 0 ||
        !h.bridge("ack auto") || !h.bridge("vdp clean 100")) {
        fprintf(stderr, "evb_bench: the uplink or the bridge is not ready\n");
        return 1;
    }
    // The EVB agent starts ECP itself; the host's log kept out of the figures.
    kr_ecp_agent_exit(0);
    kr_debug_print_krecp = kr_debug_print_krecp_sess = kr_debug_print_krecp_pkt = kr_debug_print_krecp_plugin =
        KR_DEBUG_DEFAULT;
    kr_log_forward = quiet_log;
    ecp_host::sup_behind_uplink sup(h);
    host_call = kr_agent_dpa_call;
    kr_agent_dpa_call = wire_call;
    if (!sup.ready() || kr_evb_agent_init() != 0) {
        fprintf(stderr, "evb_bench: the EVB agent did not start\n");
        return 1;
    }
    kr_evb_urp_cache_set(host::UPLINK, 1);
    auto from_sup = [](uint32_t word) {
        msg_from m(ecp_host::sup_behind_uplink::MAC.data());
        uint8_t p[4];
        kr_put_be32(p, word);
        return kr_evb_handle_evb_status_notification(&m.msg, MTS_OPC_EVB_STATUS, p, sizeof p);
    };

    std::vector<double> assoc_cpu, assoc_wall, rtt_cpu, rtt_wall, change_cpu, change_wall, change_pdus;
    for (int r = 0; r < rounds; r++) {
        h.bridge("forget");
        double cpu = 0, c0 = thread_us();
        auto t0 = clk::now();
        if (from_sup(1) != 0 || evb_global.vdp_store == nullptr || evb_global.vdp_store->active_urp != host::UPLINK) {
            fprintf(stderr, "evb_bench: EVB did not start with uplink %u the relay port\n", host::UPLINK);
            return 1;
        }
        for (uint32_t i = 0; i < kPorts; i++) kr_vdp_veth_comingup(kFirstVeth + i, "4201a3b4-56c7-8d9e", "vm");
        cpu = thread_us() - c0;
        if (!wire_until(h, [] { return waiting_vsis() == kPorts && queued_pdus() == 0; }, 300000, &cpu)) {
            fprintf(stderr, "evb_bench: %u of %u VSIs associated over the wire\n", waiting_vsis(), kPorts);
            return 1;
        }
        assoc_cpu.push_back(cpu);
        assoc_wall.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());

        // One ECP round trip alone: a PDU of 100 bytes (no VSI in it) and its acknowledgement.
        uint8_t payload[100] = {};
        const double c1 = thread_us();
        auto t1 = clk::now();
        ecp_send_ulp_payload(KR_ECP_SUBTYPE_VDP, payload, sizeof payload, host::UPLINK);
        cpu = thread_us() - c1;
        if (!wire_until(h, [] { return queued_pdus() == 0; }, 10000, &cpu)) {
            fprintf(stderr, "evb_bench: the round trip's PDU was not acknowledged\n");
            return 1;
        }
        rtt_cpu.push_back(cpu);
        rtt_wall.push_back(std::chrono::duration<double, std::micro>(clk::now() - t1).count());

        // The relay port withdrawn and offered again.
        h.settle(50);
        const size_t before = h.count("rx op=0");
        const double c2 = thread_us();
        auto t2 = clk::now();
        kr_vdp_URP_disabled(host::UPLINK);
        kr_vdp_URP_enabled(host::UPLINK);
        cpu = thread_us() - c2;
        if (!wire_until(h, [] { return queued_pdus() == 0 && waiting_vsis() == kPorts; }, 300000, &cpu)) {
            fprintf(stderr, "evb_bench: the refresh did not settle\n");
            return 1;
        }
        change_cpu.push_back(cpu);
        change_wall.push_back(std::chrono::duration<double, std::micro>(clk::now() - t2).count());
        h.settle(300);
        change_pdus.push_back((double)(h.count("rx op=0") - before));
        from_sup(0);
        h.settle(200);
    }
    kr_evb_agent_exit();
    kr_agent_dpa_call = host_call;
    const double per = median(assoc_cpu) / kPorts, rtt = median(rtt_cpu);
    printf("evb_bench --wire: %u segment ports against the scripted bridge over the uplink, %d rounds (medians)\n",
           kPorts, rounds);
    printf("  enable to all in WAIT_SYS_CMD: agent cpu %.0f us, wall %.0f us\n", median(assoc_cpu), median(assoc_wall));
    printf("  per association: %.2f us cpu; one ECP round trip %.2f us cpu (%.0f us wall); %.2f round trips per "
           "association (target <= 3)\n",
           per, rtt, median(rtt_wall), rtt > 0 ? per / rtt : -1);
    // Each refreshed VSI is sent and answered as an association is: what the
    // change costs beside its PDUs is what is left of its time after them.
    const double change = median(change_cpu), pdus = median(change_pdus);
    printf("  relay port withdrawn and offered again: agent cpu %.0f us, wall %.0f us, %.0f PDUs at the bridge; "
           "%.0f us beside them at %.2f us each (target <= 10000 us)\n",
           change, median(change_wall), pdus, change - pdus * per, per);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--wire") == 0) return wire_main(argc > 2 ? std::max(1, atoi(argv[2])) : 1);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    kr_list_init();
    kr_agent_heap_init();
    kr_agent_clock_set_virtual(1800000000, 0);
    kr_agent_dpa_call = stand_in;
    kr_log_forward = quiet_log;
    kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
    kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
    dov_info *sup = nullptr;
    if (kr_agent_hash == nullptr || kr_dov_api_init() != 0 || kr_dov_info_create(kr_mac(kSupervisor), &sup) != 0 ||
        kr_evb_agent_init() != 0) {
        fprintf(stderr, "evb_bench: the agent did not start\n");
        return 1;
    }
    sup->state = KR_DOV_STATE_MODINS_END;
    kr_evb_urp_cache_set(kUplinkA, 1);
    kr_evb_urp_cache_set(kUplinkB, 1);

    std::vector<double> assoc_cpu, assoc_wall, rtt_cpu, change_cpu, change_pdus;
    for (int r = 0; r < rounds; r++) {
        double c0 = thread_us();
        auto t0 = clk::now();
        if (status(1) != 0) {
            fprintf(stderr, "evb_bench: EVB did not start\n");
            return 1;
        }
        for (uint32_t i = 0; i < kPorts; i++) {
            kr_vdp_veth_comingup(kFirstVeth + i, "4201a3b4-56c7-8d9e", "vm");
            deliver();
        }
        assoc_cpu.push_back(thread_us() - c0);
        assoc_wall.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
        if (waiting_vsis() != kPorts) {
            fprintf(stderr, "evb_bench: %u of %u VSIs associated\n", waiting_vsis(), kPorts);
            return 1;
        }
        // One ECP round trip alone: a PDU of 100 bytes and its acknowledgement.
        answer_vsis = false;
        uint8_t payload[100] = {};
        double c1 = thread_us();
        ecp_send_ulp_payload(KR_ECP_SUBTYPE_VDP, payload, sizeof payload, evb_global.vdp_store->active_urp);
        deliver();
        rtt_cpu.push_back(thread_us() - c1);
        answer_vsis = true;

        // The relay port change.
        const uint64_t before = requests;
        double c2 = thread_us();
        kr_vdp_URP_disabled(evb_global.vdp_store->active_urp);
        deliver();
        change_cpu.push_back(thread_us() - c2);
        change_pdus.push_back((double)(requests - before));
        kr_vdp_URP_enabled(kUplinkA);
        status(0);
        deliver();
    }
    const double per = median(assoc_cpu) / kPorts, rtt = median(rtt_cpu);
    printf("evb_bench: %u segment ports, %d rounds (medians)\n", kPorts, rounds);
    printf("  enable to all in WAIT_SYS_CMD: agent cpu %.0f us, wall %.0f us\n", median(assoc_cpu), median(assoc_wall));
    printf("  per association: %.2f us cpu; one ECP round trip %.2f us cpu; %.2f round trips per association "
           "(target <= 3)\n",
           per, rtt, rtt > 0 ? per / rtt : -1);
    printf("  relay port change: agent cpu %.0f us with %.0f PDUs sent (target <= 10000 us beside them)\n",
           median(change_cpu), median(change_pdus));
    kr_evb_agent_exit();
    return 0;
}
