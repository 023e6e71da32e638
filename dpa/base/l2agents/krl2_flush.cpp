// The MAC flush (148516): the learned entries of every bridge domain, or of
// the bridge domain of one VLAN or one name, go; static, secure,
// private-VLAN and software-installed entries stay. An action, not
// configuration: the data path is programmed at once, without the cache.
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "rix_agents_mac_codecs.h"

namespace {

constexpr uint32_t FLUSH_ONE_BD = 0x02;
// The flush's flag word: names no flagged entries, so only learned ones go.
constexpr uint32_t FLUSH_LEARNED = 2;
constexpr uint32_t BD_NAME_CHARS = 128;
constexpr uint16_t TLV_BD_NAME = 149;
// More bridge domains than the data path has: a walk that does not end is cut.
constexpr uint32_t BD_WALK_MAX = 8192;

void flush(uint32_t hwbd) { kr_l2_dpa_set32(KR_OP_FLUSH_BD_FT, hwbd, FLUSH_LEARNED); }

}  // namespace

int kr_l2_agent_flush_mac(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    L2_LOG(KR_LVL_INFO, "kr_l2_agent_flush_mac(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_L2FMC_FLUSH_BD_MULTI_PORT) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_FLUSH_MAC %d\n", (int)opcode);
        return -1;
    }
    rix_agents_flush_mac_req_msg_t *req = nullptr;
    uint32_t rc = TLVU_E_INVALID;
    // A name the supervisor left unterminated is not a name.
    if (payload != nullptr && length <= INT32_MAX &&
        kr_l2_names_terminated(payload, length, TLV_BD_NAME, sizeof req->bd_name))
        rc = rix_agents_flush_mac_req_msg_to_struct(&req, payload, (int32_t)length, 0);
    if (rc != 0 || req == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    L2_LOG(KR_LVL_DEBUG, "Received flush MAC msg. vlan:%d\n", (int)req->vlan);
    if ((req->flags & FLUSH_ONE_BD) == 0) {
        uint32_t hwbd = 0, next = 0;
        for (uint32_t n = 0; n < BD_WALK_MAX && kr_l2_dpa_get32(KR_OP_GET_NEXT_HWBD, hwbd, &next) == 0 && next > hwbd;
             n++) {
            hwbd = next;
            flush(hwbd);
        }
    } else if (req->vlan != 0) {
        uint32_t hwbd = 0;
        if (!kr_l2_hwbd_of_swbd(req->vlan, &hwbd)) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_BD Failed to get HWBD for SWBD %d\n", (int)req->vlan);
            kr_heap_free(kr_agent_heap, req);
            return -1;
        }
        flush(hwbd);
    } else if (req->bd_name[0] != 0) {
        uint8_t bd[KR_BD_INFO_SIZE] = {};
        memcpy(bd + KR_BDI_NAME, req->bd_name, strnlen(reinterpret_cast<const char *>(req->bd_name), BD_NAME_CHARS));
        if (kr_l2_dpa_call(KR_OP_GET_HWBD_FOR_BDNAME, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) != 0) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_BD Failed to get HWBD for BD %s\n",
                   reinterpret_cast<const char *>(req->bd_name));
            kr_heap_free(kr_agent_heap, req);
            return -1;
        }
        flush(kr_get_le32(bd + KR_BDI_HWBD));
    } else {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_PARAMS Request received for clearing macs of a particular vlan or bridge "
                           "domain but neither received \n");
    }
    rix_agents_flush_mac_rsp_msg_t rsp{};
    rsp.rr_token = req->rr_token;
    rsp.result = 0;
    kr_heap_free(kr_agent_heap, req);
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    // An answer that could not be encoded is not sent.
    if (rix_agents_flush_mac_rsp_msg_to_tlv(&rsp, &tlv, &allocated, 0, &used, 0) != 0 || tlv == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
    } else {
        L2_LOG(KR_LVL_DEBUG, "tlv_size %d num_bytes_filled %d\n", (int)allocated, (int)used);
        L2_LOG(KR_LVL_DEBUG, "kr_l2_agent send response %d\n", (int)used);
        if (kr_l2_send_response(msg, tlv, used) < 0)
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR kr_l2_agent_handler: send failed\n");
    }
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
    return 0;
}
