// The module manager's handler of a supervisor's SSH key request: only the
// active supervisors known to the module are served; every request is
// answered, with the outcome and the host's public host key.
#include <cstring>

#include "kragent.h"
#include "krdebug.h"
#include "krdov_switchover.h"
#include "krdovinfo_api.h"
#include "krheap.h"
#include "krlog.h"
#include "krpfmagent.h"
#include "sm_ssh.h"
#include "tlv_utils.h"

#define SSH_ERR(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_LOG, __VA_ARGS__)
#define SSH_TRACE(...) KR_LOG(kr_debug_print_krpfmagent, KR_LVL_DEBUG, __VA_ARGS__)

int kr_pfm_handle_ssh_key_exchg_msg(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    static const char *fn = "kr_pfm_handle_ssh_key_exchg_msg";
    SSH_TRACE("%s\n", fn);
    sm_ssh_sync_rsp_t rsp;
    sm_ssh_sync_rsp_default_init(&rsp, sizeof rsp);
    mts_addr_t from = {};
    mts_saddr_get(msg, &from);
    // Slot 0's node address (byte 1 = 0) names slot 65535, as the files do.
    const uint16_t slot = (uint16_t)(((from.node >> 8) & 0xFF) - 1);
    int result = 0;
    if (kr_is_dov_active(msg, nullptr) != 1) {
        rsp.status = SM_SSH_E_INVALID;
        result = (int)SM_SSH_E_INVALID;
    } else {
        sm_ssh_sync_req_t req;
        sm_ssh_sync_req_default_init(&req, sizeof req);
        sm_ssh_sync_req_t *p = &req;
        uint32_t rc = payload == nullptr || length < 4
                          ? TLVU_E_INVALID
                          : sm_ssh_sync_req_to_struct(&p, payload, (int32_t)length, TLVU_CALLER_RECORD);
        if (rc != 0) {
            SSH_ERR("DPA_INTERNAL_ERR %s Failed in TLV to struct %d\n", fn, (int)rc);
            rsp.status = rc;
        } else if ((rc = sm_ssh_process_req_n_get_resp(slot, &req, &rsp)) != 0) {
            SSH_ERR("DPA_INTERNAL_ERR %s Failed to process req/prepare response 0x%x\n", fn, rc);
            rsp.status = rc;
        }
        result = (int)rc;
    }
    uint8_t *buf = nullptr;
    uint32_t alloc = 0, used = 0;
    if (sm_ssh_sync_rsp_to_tlv(&rsp, &buf, &alloc, 0, &used, 0) != 0) {
        SSH_ERR("DPA_INTERNAL_ERR %s Failed to TLV'ize sm_ssh_sync rsp payload\n", fn);
    } else if (kr_pfm_send_response(msg, buf, used) < 0) {
        SSH_ERR("DPA_MTS_ERR %s: send failed\n", fn);
    } else {
        SSH_TRACE("%s: Response successfully sent back\n", fn);
    }
    if (buf != nullptr) kr_heap_free(kr_agent_heap, buf);
    SSH_TRACE("%s: Finished\n", fn);
    return result;
}
