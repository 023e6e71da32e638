// libFuzzer target for the SPAN agent's supervisor messages: the four
// handlers fed messages of the input's own making, from the supervisor that
// configures the host or from another one, through the configuration cache
// of each, mixed with the clean-up, the removal of a port from every session
// and data-path refusals. The data path is a stand-in that answers the card
// number and otherwise the status the input last chose. Steps, one after
// another until the input ends:
//   op < 0xF0   a message: op % 4 names the handler (interfaces, session,
//               VLAN filter, remote session), op bit 7 sends it from the other
//               supervisor; then a u16 big-endian length and that many payload
//               bytes (cut at the input's end)
//   0xF0        the clean-up, a byte's low bit its flag
//   0xF1        the removal of the LTL a byte names
//   0xF2        the status the data path answers from now on (a byte)
// After each input both caches are emptied; no agent heap block, no kept
// message may be left, and every reply must be one the codecs decode.
#include <cstdlib>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlist.h"
#include "krmempool.h"
#include "krspanagent.h"
#include "krtbl_caches.h"
#include "mts.h"
#include "rix_agents_span_codecs.h"

namespace {

const uint8_t kConfigurer[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const uint8_t kOther[6] = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t kOpcodes[4] = {MTS_OPC_SPAN_SSN_IF_HW_PRG, MTS_OPC_SPAN_SSN_HW_PRG, MTS_OPC_SPAN_SSN_FILTER_PRG,
                                  MTS_OPC_SPAN_ERSPAN_SRC_SSN_HW_PRG};
kr_agent_handler_t kHandlers[4] = {kr_span_handle_ssn_if_hw_prg, kr_span_handle_ssn_hw_prg,
                                   kr_span_handle_ssn_filter_prg, kr_span_handle_erspan_src_ssn_hw_prg};

int dp_status = 0;
dov_info *records[2] = {};

int dp_call(uint32_t op, uint32_t, uint32_t, void *buffer, uint32_t size, uint32_t *)
{
    uint8_t *b = static_cast<uint8_t *>(buffer);
    if (op == KR_OP_GET_CARD_NUMBER) {
        if (b == nullptr || size < 4) abort();
        kr_put_le32(b, 5);
        return 0;
    }
    return dp_status;
}

// A reply must be a TLV array of its record.
int check_reply(mts_msg_t *msg, const void *payload, uint32_t length)
{
    const uint32_t op = (uint32_t)mts_opc_get(msg);
    const auto *a = static_cast<const tlv_array_t *>(payload);
    uint32_t rc;
    if (op == MTS_OPC_SPAN_SSN_IF_HW_PRG) {
        rix_agents_span_if_hw_prg_resp_t *r = nullptr;
        rc = rix_agents_span_if_hw_prg_resp_to_struct(&r, a, (int32_t)length, 0);
        if (r != nullptr) kr_heap_free(kr_agent_heap, r);
    } else {
        rix_agents_span_ssn_hw_prg_resp_t *r = nullptr;
        rc = rix_agents_span_ssn_hw_prg_resp_to_struct(&r, a, (int32_t)length, 0);
        if (r != nullptr) kr_heap_free(kr_agent_heap, r);
    }
    if (rc != 0) abort();
    return 0;
}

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
    kr_agent_dpa_call = dp_call;
    kr_span_send_response = check_reply;
    if (kr_dov_api_init() != 0) abort();
    kr_rix_rt_info.cache_on = 1;
    memcpy(kr_rix_rt_info.cfg_owner_mac, kConfigurer, 6);
    const uint8_t *macs[2] = {kConfigurer, kOther};
    for (int i = 0; i < 2; i++) {
        if (kr_dov_info_create(kr_mac(macs[i]), &records[i]) != 0 || records[i] == nullptr) abort();
        records[i]->state = KR_DOV_STATE_MODINS_END;
        kr_set_dov_nodeid_info(records[i], KR_DOV_ROLE_STANDALONE, 0x0301 + 0x100 * i);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = start();
    (void)started;
    const uint32_t baseline = kr_agent_heap->objects;
    dp_status = 0;
    size_t at = 0;
    uint32_t token = 1;
    while (at < size) {
        const uint8_t op = data[at++];
        if (op < 0xF0) {
            if (at + 2 > size) break;
            size_t len = kr_get_be16(data + at);
            at += 2;
            if (len > size - at) len = size - at;
            const uint32_t which = (op & 0x7F) % 4;
            kr_upacket_t *pak = message((op & 0x80) != 0 ? kOther : kConfigurer, kOpcodes[which], token++, data + at,
                                        len);
            at += len;
            mts_msg_t handle = {MTS_MSG_MAGIC, pak, 0, 0};
            kHandlers[which](&handle, kOpcodes[which], mts_payload_get(&handle), mts_payload_size(&handle));
            if (handle.magic == KR_AGENT_KEEP_MSG) abort();   // every message is answered at once
            mts_drop(agent_mts_queue, &handle);
        } else if (op == 0xF0) {
            if (at >= size) break;
            kr_spanagent_cleanup(data[at++] & 1);
        } else if (op == 0xF1) {
            if (at >= size) break;
            kr_span_agent_explicit_src_dest_remove(data[at++]);
        } else {
            if (at >= size) break;
            dp_status = data[at++];
        }
    }
    for (dov_info *r : records)
        for (uint32_t s = 0; s < KR_SPAN_SESSIONS; s++) kr_span_ssn_clear(&r->cache.span_cfg[s]);
    if (kr_agent_heap->objects != baseline) abort();   // a block of a message or reply left
    return 0;
}
