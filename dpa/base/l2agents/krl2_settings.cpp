// The host-wide layer-2 settings: the MAC aging time (148514) and the
// blocking of unknown-unicast floods (148537), both recorded in the sender's
// cache, programmed when the cache says so and answered; and the VFF gateway
// MAC (284674), programmed straight and not answered.
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krpfmagent.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_mac_codecs.h"

namespace {

constexpr uint32_t E_AGING = 0x4238000D;   // the data path refused the aging time
constexpr uint32_t E_UUFB = 0x4238000C;    // the data path refused the flood-blocking switch
constexpr uint32_t AGE_TYPE_DEFAULT = 2, AGE_TYPE_OFF = 4;
constexpr uint32_t VFF_CONFIGURE = 0x1;

int cache_global(mts_msg_t *msg, uint32_t type, const uint32_t *value)
{
    kr_cfg_spec_t item{};
    item.msg = msg;
    item.cfg_type = type;
    item.value = value;
    return kr_dov_cache_update(&item);
}

// Encodes and sends an answer. An answer that does not encode is not sent:
// whatever the encoder left is no answer the supervisor could read.
template <typename P, typename F>
void send_answer(mts_msg_t *msg, const P *p, F to_tlv)
{
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (to_tlv(p, &tlv, &allocated, 0, &used, 0) != 0 || tlv == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
    } else {
        L2_LOG(KR_LVL_DEBUG, "tlv_size %d num_bytes_filled %d\n", (int)allocated, (int)used);
        if (kr_l2_send_response(msg, tlv, used) < 0)
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR kr_l2_agent_handler: send failed\n");
    }
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
}

bool sender_may_configure(mts_msg_t *msg)
{
    uint8_t mac[6];
    return msg != nullptr && mts_mac_saddr_get(msg, mac) == 0 && kr_dov_config_allowed(kr_mac(mac)) != 0;
}

}  // namespace

// ---- MAC aging time (148514) --------------------------------------------------------------

int kr_l2_agent_aging_cfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent_aging_cfg(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_AGING_TIME_SET) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_AGING_TIME_SET %d\n", (int)opcode);
        return -1;
    }
    if (payload == nullptr || length < 20 || length > INT32_MAX) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRING_MSG_SIZE Error l2 DPA request, size %d\n", (int)length);
        return -1;
    }
    rix_agents_aging_req_msg_t *req = nullptr;
    if (rix_agents_aging_req_msg_to_struct(&req, payload, (int32_t)length, 0) != 0 || req == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    if (req->num_vlans != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_PARAMS Number of VLANs in Req should be 0 %d\n", (int)req->num_vlans);
        kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    auto *rsp = static_cast<rix_agents_aging_rsp_msg_t *>(kr_heap_alloc(kr_agent_heap, sizeof(rix_agents_aging_rsp_msg_t)));
    if (rsp == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_MEM krl2agent heap alloc failed, size %d\n", 12);
        kr_heap_free(kr_agent_heap, req);
        return -12;
    }
    memset(rsp, 0, sizeof *rsp);
    if (kr_hr_mode_is_reconnect() != 0) {
        L2_LOG(KR_LVL_DEBUG, "HR_MODE: %s: ignoring aging timer config\n", "kr_l2_agent_aging_cfg");
    } else {
        if (req->global == 0) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_INERNAL_ERR Global Flag not set in request \n");
            kr_heap_free(kr_agent_heap, rsp);
            kr_heap_free(kr_agent_heap, req);
            return -1;
        }
        L2_LOG(KR_LVL_DEBUG, " Global Age Received : %d \n", (int)req->aging_time);
        uint32_t aging = req->aging_time;
        if (req->value_87 == AGE_TYPE_DEFAULT) {
            aging = KR_L2_DEFAULT_BD_AGE;
        } else if (req->value_87 == AGE_TYPE_OFF) {
            aging = 0;
        }
        int cached = cache_global(msg, KR_CFG_TYPE_L2AGING, &aging);
        if (cached == KR_CACHE_REFUSED) {
            rsp->result = E_AGING;
        } else if (cached != 0) {
            L2_LOG(KR_LVL_DEBUG, "Not KR_APPLY_CONFIG\n");
        } else {
            if (kr_l2_dpa_set32(KR_OP_SET_BD_FT_TIMEOUT, 0, aging) != 0) {
                L2_LOG(KR_LVL_DEBUG, "Aging configuration failed \n");
                rsp->result = E_AGING;
            }
            // Off only once it is programmed: a request the cache kept or
            // refused leaves the ticks as the data path's aging time wants them.
            kr_l2_aging_programmed(aging);
        }
    }
    rsp->rr_token = req->rr_token;
    kr_heap_free(kr_agent_heap, req);
    send_answer(msg, rsp, rix_agents_aging_rsp_msg_to_tlv);
    kr_heap_free(kr_agent_heap, rsp);
    return 0;
}

// ---- Unknown-unicast flood blocking (148537) ------------------------------------------------

int kr_l2_agent_uufb_cfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent_uufb_cfg(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_UUFB_SET) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_UUFB_SET %d\n", (int)opcode);
        return -1;
    }
    if (payload == nullptr || length < 8 || length > INT32_MAX) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRING_MSG_SIZE Error l2 DPA request, size %d\n", (int)length);
        return -1;
    }
    rix_agents_uufb_req_msg_t *req = nullptr;
    if (rix_agents_uufb_req_msg_to_struct(&req, payload, (int32_t)length, 0) != 0 || req == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent_uufb_cfg(): set to %s \n", req->enable != 0 ? "ENABLED" : "DISABLED");
    auto *rsp = static_cast<rix_agents_uufb_rsp_msg_t *>(kr_heap_alloc(kr_agent_heap, sizeof(rix_agents_uufb_rsp_msg_t)));
    if (rsp == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_MEM krl2agent heap alloc failed, size %d\n", 8);
        kr_heap_free(kr_agent_heap, req);
        return -12;
    }
    memset(rsp, 0, sizeof *rsp);
    uint32_t enable = req->enable;
    int cached = cache_global(msg, KR_CFG_TYPE_L2_UUFB, &enable);
    if (cached == KR_CACHE_REFUSED) {
        rsp->result = E_UUFB;
    } else if (cached != 0) {
        L2_LOG(KR_LVL_DEBUG, "Not KR_APPLY_CONFIG\n");
    } else {
        uint8_t w[4];
        kr_put_le32(w, enable);
        if (kr_l2_dpa_call(KR_OP_CARD_SET_UUFB_ENABLED, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, w, sizeof w) != 0) {
            L2_LOG(KR_LVL_DEBUG, "UUFB configuration failed \n");
            rsp->result = E_UUFB;
        }
    }
    rsp->rr_token = req->rr_token;
    kr_heap_free(kr_agent_heap, req);
    send_answer(msg, rsp, rix_agents_uufb_rsp_msg_to_tlv);
    kr_heap_free(kr_agent_heap, rsp);
    return 0;
}

// ---- VFF gateway MAC (284674) -------------------------------------------------------------

int kr_l2_agent_set_vff_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_set_vff_config";
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent_set_vff_config(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_VFF_SET_CONFIG) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_VFF_SET_CONFIG %d\n", (int)opcode);
        return -1;
    }
    rix_agents_vff_config_data_t *cfg = nullptr;
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? rix_agents_vff_config_data_to_struct(&cfg, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        L2_LOG(KR_LVL_LOG, "VFF_SET_CONFIG_TLV_ERR %s Failed to get struct from TLV\n", fn);
        if (cfg != nullptr) kr_heap_free(kr_agent_heap, cfg);
        return 1;
    }
    if (cfg == nullptr) {
        L2_LOG(KR_LVL_LOG, "VFF_SET_CONFIG_TLV_ERR %s Failed to get struct from TLV, NUL req\n", fn);
        return 1;
    }
    // The gateway rewrites every routed frame's destination: only the
    // supervisor that configures the host may set it.
    if (!sender_may_configure(msg)) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NOT_ALLOWED %s: the sender may not configure this host\n", fn);
        kr_heap_free(kr_agent_heap, cfg);
        return 0;
    }
    const uint8_t *m = cfg->mac;
    const bool set = (cfg->flags & VFF_CONFIGURE) != 0;
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent_set_vff_config: mac %2x%2x.%2x%2x.%2x%2x is%sconfigured.\n", m[0], m[1], m[2],
           m[3], m[4], m[5], set ? " " : " De-");
    if (!set) {
        kr_l2_dpa_call(KR_OP_CLEAR_DORSEL_GW_MAC, 0, KR_DPA_ARG_ONLY, nullptr, 0);
    } else {
        // The decoded record as it was decoded, the MAC first.
        uint8_t rec[sizeof(rix_agents_vff_config_data_t)];
        memcpy(rec, cfg->mac, 6);
        kr_put_le32(rec + 6, cfg->flags);
        uint32_t count = sizeof rec;
        if (kr_agent_dpa_call != nullptr)
            kr_agent_dpa_call(KR_OP_SET_DORSEL_GW_MAC, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec, 0, &count);
    }
    kr_heap_free(kr_agent_heap, cfg);
    return 0;
}
