// Port-channel load balancing from the supervisor: the hash that spreads
// flows over a channel's members, chosen for a set of modules (68614), and
// the member that a described flow would leave on (68620). The hash itself
// runs in the data path.
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "pc_cfg_codecs.h"

namespace {

// Both handlers turn away a payload shorter than this before it is decoded.
constexpr uint32_t LB_REQ_MIN = 40;
// FWD_FOUND is 0, the same as a zeroed answer, so each branch that builds the answer sets its
// status explicitly.
constexpr uint32_t FWD_FOUND = 0, FWD_NO_MEMBER = 1, FWD_DP_FAILED = 2;
// The module set: a byte count, then bits 0 to 255.
constexpr uint32_t MODULE_BITS_OFF = 4, MODULE_BITS = 256;

// Bits count from the top of each byte. Card 10 is looked up in byte 4 + 10 / 8 = 5 with mask 0x80
// >> 2 = 0x20, and card 0 is the 0x80 bit of byte 4.
bool module_selected(const pc_set_eth_portch_lb_cfg_req_t &req, uint32_t card)
{
    // A card number of 256 or more would index past the 32 bytes of bits, so it counts as not
    // selected.
    if (card >= MODULE_BITS) return false;
    return (req.module_bmp[MODULE_BITS_OFF + card / 8] & (0x80u >> (card % 8))) != 0;
}

// Encodes an answer with the encoder passed in, sends it and frees the buffer. Failures are only
// logged: the handlers return 0 whether or not the answer went out.
template <typename P, typename F>
void send_answer(mts_msg_t *msg, const P *p, F to_tlv)
{
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (to_tlv(p, &tlv, &allocated, 0, &used, 0) != 0 || tlv == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
        // The encoder may have set the buffer before it reported an error, so this path has to
        // release it too.
        if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
        return;
    }
    L2_LOG(KR_LVL_DEBUG, "tlv_size %d num_bytes_filled %d\n", (int)allocated, (int)used);
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent send response %d\n", (int)used);
    if (kr_l2_send_response(msg, tlv, used) < 0)
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR kr_l2_agent_handler: send failed\n");
    // Freed whether or not the send succeeded. The buffer stays this function's own throughout.
    kr_heap_free(kr_agent_heap, tlv);
}

}  // namespace

// ---- The algorithm (68614) -----------------------------------------------------------------

int kr_l2_agent_pc_set_load_balance(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_pc_set_load_balance";
    L2_LOG(KR_LVL_INFO, "kr_l2_agent_pc_set_load_balance(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_PFMCFG_PORTCH_LDSHR_CFG) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_PFMCFG_PORTCH_LDSHR_CFG %d\n", (int)opcode);
        return -1;
    }
    // The decoder takes a signed 32-bit length. A length above INT32_MAX would turn negative in
    // the cast below, so it is refused here.
    if (payload == nullptr || length < LB_REQ_MIN || length > INT32_MAX) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR Error l2 DPA request, size %d\n", (int)length);
        return -1;
    }
    // A zeroed answer means success. It goes out unchanged on a reconnect, for a module outside
    // the set, and when the cache does not ask for programming. Only a failing data path call puts
    // another value in it.
    pc_set_eth_portch_lb_cfg_rsp_t rsp{};
    pc_set_eth_portch_lb_cfg_req_t *req = nullptr;
    // During a reconnect the payload is not decoded at all and req stays null, which is why the
    // release at the end tests it first.
    if (kr_hr_mode_is_reconnect() != 0) {
        L2_LOG(KR_LVL_DEBUG, "HR_MODE: %s: Ignoring PC rebalance\n", fn);
    } else {
        if (pc_set_eth_portch_lb_cfg_req_to_struct(&req, payload, (int32_t)length, 0) != 0 || req == nullptr) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
            if (req != nullptr) kr_heap_free(kr_agent_heap, req);
            return -1;
        }
        uint32_t card = 0;
        // If the call fails, card may still be 0, which is also a valid card number. card_known
        // keeps the two cases apart, so a failed lookup is not taken for card 0.
        const bool card_known = kr_l2_dpa_get32(KR_OP_GET_CARD_NUMBER, 0, &card) == 0;
        if (!card_known) L2_LOG(KR_LVL_LOG, "L2INFRA_AG_CALL_FAILED ERROR: Cannot get local card number\n");
        L2_LOG(KR_LVL_DEBUG, "Slot Num: %d\n", (int)card);
        // Without its card number the module has no bit of its own in the set.
        if (!card_known || !module_selected(*req, card)) {
            L2_LOG(KR_LVL_DEBUG, "%s: Not setting algo change for this module %d\n", fn, (int)card);
        } else {
            L2_LOG(KR_LVL_DEBUG, "%s: Setting algo for this module %d\n", fn, (int)card);
            kr_cfg_spec_t item{};
            item.msg = msg;
            item.cfg_type = KR_CFG_TYPE_PC_LB;
            // The cache gets the whole decoded request, not just the algorithm, so req must not be
            // freed before the update returns.
            item.value = req;
            int cached = kr_dov_cache_update(&item);
            if (cached != 0) {
                L2_LOG(KR_LVL_DEBUG, "Not KR_APPLY_CONFIG\n");
            } else {
                // A refusal is the supervisor's to know: the channel keeps its old hash.
                int rc = kr_l2_dpa_set32(KR_OP_SET_PORT_PC_LOAD_BALANCE_ALGO, 0, req->algo);
                // The data path's code is passed on as an unsigned number: a result of -1 reaches
                // the supervisor as 0xFFFFFFFF.
                if (rc != 0) rsp.status = (uint32_t)rc;
                L2_LOG(KR_LVL_DEBUG, "algorithm set to %d\n", (int)req->algo);
            }
        }
    }
    // The answer holds nothing that points into the request, so the request can go before the
    // answer is encoded.
    if (req != nullptr) kr_heap_free(kr_agent_heap, req);
    send_answer(msg, &rsp, pc_set_eth_portch_lb_cfg_rsp_to_tlv);
    return 0;
}

// ---- The member of a flow (68620) ------------------------------------------------------------

int kr_l2_agent_show_pc_ldbal_fwd(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_show_pc_ldbal_fwd";
    L2_LOG(KR_LVL_DEBUG, "%s(opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    // One record serves both directions: the flow goes in with it and the chosen member comes back
    // in it. It starts zeroed, so on a reconnect, when no call is made, its output port reads 0
    // and the answer is FWD_NO_MEMBER.
    uint8_t rec[KR_PC_RBH_FWD_SIZE] = {};
    if (opcode != MTS_OPC_PFMCFG_PORTCH_LDBAL_FWD) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_PFMCFG_PORTCH_LDBAL_FWD %d\n", (int)opcode);
        return -1;
    }
    if (payload == nullptr || length < LB_REQ_MIN || length > INT32_MAX) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_MSG_SIZE Error l2 DPA request, size %d\n", (int)length);
        return -1;
    }
    pc_get_eth_portch_lb_fwd_req_t *req = nullptr;
    int rc = 0;
    if (kr_hr_mode_is_reconnect() != 0) {
        L2_LOG(KR_LVL_DEBUG, "HR_MODE: %s: Ignoring PC rebalance\n", fn);
    } else {
        if (pc_get_eth_portch_lb_fwd_req_to_struct(&req, payload, (int32_t)length, 0) != 0 || req == nullptr) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
            if (req != nullptr) kr_heap_free(kr_agent_heap, req);
            return -1;
        }
        const uint32_t pc_ltl = kr_ifindex_to_lltl(req->pc_if_index);
        // The data path reads the flow description as the record holds it.
        static_assert(sizeof(pc_eth_portch_rbh_hash_params_t) == KR_PC_RBH_PARAMS_SIZE);
        // The flow parameters fill the start of the record. The size check above makes the build
        // fail if the decoded structure and the record's parameter area ever differ in length.
        memcpy(rec, &req->params[0], KR_PC_RBH_PARAMS_SIZE);
        // These two fields are written byte by byte in little-endian order at fixed offsets, so
        // they do not depend on the layout of a C++ structure.
        kr_put_le32(rec + KR_RBH_SG_ID_OFF, req->sgid);
        kr_put_le32(rec + KR_RBH_PC_LTL_OFF, pc_ltl);
        L2_LOG(KR_LVL_DEBUG, "%s: pc_ltl: %d, sg_id: %d\n", fn, (int)pc_ltl, (int)req->sgid);
        rc = kr_l2_dpa_call(KR_OP_PC_GET_RBH_FWD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec);
    }
    pc_get_eth_portch_lb_fwd_rsp_t rsp{};
    // The call's result is tested before the record is read, because after a failure its output
    // fields have no meaning.
    if (rc != 0) {
        rsp.status = FWD_DP_FAILED;
        L2_LOG(KR_LVL_DEBUG, "%s: rsp: DP returned %d\n", fn, rc);
    } else if (kr_get_le32(rec + KR_RBH_OUT_LTL_OFF) != 0) {
        // req cannot be null here. The output port is nonzero only after the data path call, and
        // that call is made only with a decoded request.
        rsp.pc_if_index = req->pc_if_index;
        rsp.mem_if_index = kr_get_le32(rec + KR_RBH_OUT_MEM_INT_OFF);
        rsp.rbh = kr_get_le32(rec + KR_RBH_RBH_OFF);
        rsp.status = FWD_FOUND;
        L2_LOG(KR_LVL_DEBUG, "%s: rsp: out_mem_int: %d, rbh: %d\n", fn, (int)rsp.mem_if_index, (int)rsp.rbh);
    } else {
        rsp.status = FWD_NO_MEMBER;
        // On a reconnect there is no request to take the group from, so 0 is logged.
        L2_LOG(KR_LVL_DEBUG, "%s: rsp: no mem in sg: %d\n", fn, req != nullptr ? (int)req->sgid : 0);
    }
    if (req != nullptr) kr_heap_free(kr_agent_heap, req);
    send_answer(msg, &rsp, pc_get_eth_portch_lb_fwd_rsp_to_tlv);
    return 0;
}
