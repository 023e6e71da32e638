// libFuzzer target for the LACP agent's supervisor messages: the seven
// handlers fed messages of the input's own making, from the supervisor that
// configures the host or from another, mixed with the agent's clock moving
// on (the pending responses' time-outs, the protocol's timers), link changes
// and the offload switch. The data path is a stand-in that keeps each
// uplink's host configuration. Steps, one after another until the input ends:
//   op < 0xF0   a message: op % 7 names the handler (protocol up, receive and
//               transmit hardware enabled, channel configuration, uplink and
//               channel information, clear counters), op bit 7 sends it from
//               the other supervisor; then a u16 big-endian length and that
//               many payload bytes (cut at the input's end)
//   0xF0        the clock: a u16 of seconds
//   0xF1..0xF2  a link down or up: a byte naming the uplink (17 to 24)
//   0xF3..0xFF  the offload switch on (odd) or off
// After each input the agent stops; no LACP heap block, kept message,
// state-machine event or transaction, or timer may be left.
#include <cstdlib>
#include <cstring>
#include <string>

#include "aipc.h"
#include "dpa_timer.h"
#include "kr_bytes.h"
#include "kr_lacp_db.h"
#include "kr_upacket.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krfsm.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlacpagent.h"
#include "krlist.h"
#include "krlog.h"
#include "krmempool.h"
#include "mts.h"

namespace {

constexpr uint32_t kFirst = 17, kPorts = 8;
const uint8_t kConfigurer[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const uint8_t kOther[6] = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t kOpcodes[7] = {KR_LACP_OPC_PROTO_UP,       KR_LACP_OPC_RX_HW_EN,       KR_LACP_OPC_TX_HW_EN,
                                  KR_LACP_OPC_CHANNEL_CONFIG, KR_LACP_OPC_ETH_INFO,       KR_LACP_OPC_CHANNEL_INFO,
                                  KR_LACP_OPC_CLEAR_COUNTERS};
kr_agent_handler_t kHandlers[7] = {kr_lacp_agent_protocol_up,      kr_lacp_agent_rx_hw_en,
                                   kr_lacp_agent_tx_hw_en,         kr_lacp_agent_channel_config,
                                   kr_lacp_agent_get_eth_info,     kr_lacp_agent_get_channel_info,
                                   kr_lacp_agent_clear_counters};

uint8_t host_cfg[64][KR_LACP_HOST_CFG_SIZE];
uint32_t offload = 0;
bool leaked = false;

int dp_call(uint32_t op, uint32_t arg, uint32_t, void *buffer, uint32_t size, uint32_t *count)
{
    uint8_t *b = static_cast<uint8_t *>(buffer);
    auto put = [&](uint32_t v) {
        if (b == nullptr || size < 4) return 2;
        kr_put_le32(b, v);
        return 0;
    };
    switch (op) {
    case KR_OP_GET_CARD_NUMBER: return put(5);
    case KR_OP_GET_DPA_HEARTBEAT: return put(1);
    case KR_OP_SET_LACP_OFFLOAD_STATE: offload = b != nullptr && size >= 4 ? kr_get_le32(b) : 0; return 0;
    case KR_OP_LACP_SET_HOST_CONFIG:
        if (b == nullptr || size < KR_LACP_HOST_CFG_SIZE || arg >= 64) return 2;
        memcpy(host_cfg[arg], b, KR_LACP_HOST_CFG_SIZE);
        return 0;
    case KR_OP_GET_PORT_IF_INDEX: return put(0x25000000 | (5u << 14) | ((arg - kFirst) << 6));
    case KR_OP_GET_PORT_MAC_ADDR:
        if (b != nullptr && count != nullptr && *count >= 6) memcpy(b, "\x02\x00\x00\x00\x00\x10", 6);
        return 0;
    default:
        if (b != nullptr && size > 0 && size <= 4096) memset(b, 0, size);
        return 0;
    }
}

int watch_log(uint32_t, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    if (buffer != nullptr && size > 16 &&
        std::string(static_cast<const char *>(buffer) + 16, strnlen(static_cast<const char *>(buffer) + 16, size - 16))
                .find("still holds blocks") != std::string::npos)
        leaked = true;
    return 0;
}

size_t queued_timers()
{
    size_t n = 0;
    for (dpa_timer_t *t = dpa_timer_q.next; t != &dpa_timer_q; t = t->next) n++;
    return n;
}

// A received message from 'src' with 'payload', as the transport hands one on.
kr_upacket_t *message(const uint8_t *src, uint32_t opcode, uint32_t token, const uint8_t *payload, size_t len)
{
    kr_upacket_t *p = kr_alloc_upacket();
    if (p == nullptr) abort();
    const size_t total = 14 + MTS_HDR_LEN + len;
    p->pkt = kr_platform_alloc_packet((uint32_t)total);
    if (p->pkt == nullptr) abort();
    p->pkt_size = (uint32_t)total;
    memset(p->pkt, 0, 14 + MTS_HDR_LEN);
    memcpy(p->pkt + 6, src, 6);
    p->data_start = p->mac_start = p->pkt;
    p->network_start = p->pkt + 14;
    uint8_t *h = p->network_start;
    kr_put_be32(h + MTS_OFF_VERSION, MTS_VERSION);
    kr_put_be32(h + MTS_OFF_SRC_NODE, 0x0301);
    kr_put_be32(h + MTS_OFF_SRC_SAP, 100);
    kr_put_be32(h + MTS_OFF_DST_SAP, KR_AGENT_SAP);
    kr_put_be32(h + MTS_OFF_OPCODE, opcode);
    kr_put_be32(h + MTS_OFF_RR_TOKEN, token);
    kr_put_be32(h + MTS_OFF_TOTAL_LEN, (uint32_t)(MTS_HDR_LEN + len));
    if (len != 0) memcpy(h + MTS_HDR_LEN, payload, len);
    p->length = (uint32_t)total;
    return p;
}

bool start()
{
    kr_heap_init();
    kr_mempool_init();
    kr_int32_list_init();
    kr_list_init();
    kr_agent_heap_init();
    kr_platform_packet_heap_init();
    kr_upacket_pool_init();
    kr_agent_clock_set_virtual(1800000000, 0);
    kr_agent_dpa_call = dp_call;
    kr_log_forward = watch_log;
    kr_agent_pool = kr_int32hash_mempool_create("kr_agent", sizeof(kr_agent_handler_t));
    kr_agent_hash = kr_int32hash_tbl_create(kr_agent_heap, 33, nullptr, sizeof(kr_agent_handler_t), kr_agent_pool);
    if (kr_agent_hash == nullptr || kr_dov_api_init() != 0) abort();
    dov_info *info = nullptr;
    if (kr_dov_info_create(kr_mac(kConfigurer), &info) != 0 || info == nullptr) abort();
    info->state = KR_DOV_STATE_MODINS_END;
    kr_set_dov_nodeid_info(info, KR_DOV_ROLE_STANDALONE, 0x0301);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = start();
    (void)started;
    memset(host_cfg, 0, sizeof host_cfg);
    leaked = false;
    if (kr_fsm_init() != 0 || kr_lacp_agent_init() != 0) abort();
    size_t at = 0;
    uint32_t token = 1;
    while (at < size) {
        const uint8_t op = data[at++];
        if (op < 0xF0) {
            if (at + 2 > size) break;
            size_t len = kr_get_be16(data + at);
            at += 2;
            if (len > size - at) len = size - at;
            const uint32_t which = (op & 0x7F) % 7;
            kr_upacket_t *pak = message((op & 0x80) != 0 ? kOther : kConfigurer, kOpcodes[which], token++, data + at,
                                        len);
            at += len;
            mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
            kHandlers[which](&handle, kOpcodes[which], mts_payload_get(&handle), mts_payload_size(&handle));
            if (handle.magic != KR_AGENT_KEEP_MSG) mts_drop(agent_mts_queue, &handle);
        } else if (op == 0xF0) {
            if (at + 2 > size) break;
            kr_agent_clock_advance_us((uint64_t)kr_get_be16(data + at) * 1000000);
            at += 2;
            dpa_timer_read_clock();
            dpa_timer_run_expired();
        } else if (op <= 0xF2) {
            if (at >= size) break;
            kr_lacp_process_link_state_chg(kFirst + data[at++] % kPorts, op == 0xF2 ? 1 : 0);
        } else if ((op & 1) != 0) {
            kr_lacp_handle_offload_enable();
        } else {
            kr_lacp_handle_offload_disable();
        }
    }
    kr_lacp_agent_exit();
    if (leaked) abort();                        // a block of the LACP heap left
    if (kr_lacp_heap != KR_HEAP_NULL) abort();
    if (queued_timers() != 0) abort();          // a timer outlived its owner
    if (kr_fsm_exit() != 0) abort();            // an event or transaction left
    return 0;
}
