// The port command message: decoded, each interface entry applied in order,
// answered with the entries' statuses, then the enabled ports' link state
// reported to the supervisor that sent it.
#include <cstring>

#include "kragent.h"
#include "krheap.h"
#include "krpfmagent.h"
#include "krportagent.h"

int (*kr_port_send_response)(mts_msg_t *msg, const void *payload, uint32_t length) = kr_agent_send_response;

// A reply of the head alone: no entries, 'status' in the head.
static rix_agents_port_cmd_payld_t *head_only_reply(uint32_t status)
{
    auto *r = static_cast<rix_agents_port_cmd_payld_t *>(kr_heap_alloc(kr_agent_heap, sizeof(rix_agents_port_cmd_payld_t)));
    if (r == nullptr) return nullptr;
    r->data.num_intf = 0;
    r->data.status = status;
    return r;
}

static void apply_entries(mts_msg_t *msg, rix_agents_port_cmd_payld_t *rec, kr_port_entry_info_t *info)
{
    uint32_t n = rec->data.num_intf;
    rix_agents_port_cmd_intf_entry_t *e = kr_port_cmd_first_entry(rec);
    for (uint32_t i = 0; i < n; i++, e = kr_port_cmd_next_entry(e)) {
        uint32_t result = kr_port_cfg_interface(msg, e, info, i, n);
        e->status = result;
        if (result != 0) rec->data.status = result;
    }
}

int kr_port_cmd_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_port_cmd_handler";
    PORT_LOG(KR_LVL_DEBUG, "%s opcode %d, reqlen %d \n", fn, (int)opcode, (int)length);
    if (payload == nullptr || opcode != MTS_OPC_PORT_CMD) return -1;

    rix_agents_port_cmd_payld_t *rec = nullptr;
    uint32_t rc = rix_agents_port_cmd_payld_to_struct(&rec, payload, (int32_t)length, 0);
    if (rc != 0 || rec == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR payload to struct returned error \n");
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        rec = head_only_reply(rc != 0 ? rc : KR_PORT_E_INVALID_ARGS);
        if (rec == nullptr) return 0;
    } else if (kr_hr_mode_is_reconnect()) {
        PORT_LOG(KR_LVL_DEBUG, "HR_MODE: %s: Ignoring Port Client Config\n", fn);
        rec->data.status = 0;
    } else {
        rec->data.status = 0;
        uint32_t n = rec->data.num_intf;
        auto *info = n == 0 ? nullptr
                            : static_cast<kr_port_entry_info_t *>(kr_heap_alloc(kr_agent_heap, n * sizeof(kr_port_entry_info_t)));
        if (n != 0 && info == nullptr) {
            PORT_LOG(KR_LVL_LOG, "DPA_NO_MEMORY No memory for entry info array\n");
            kr_heap_free(kr_agent_heap, rec);
            rec = head_only_reply(0);
            if (rec == nullptr) return 0;
        } else {
            if (info != nullptr) memset(info, 0, n * sizeof(kr_port_entry_info_t));
            apply_entries(msg, rec, info);
            if (info != nullptr) kr_heap_free(kr_agent_heap, info);
        }
    }

    uint8_t *out = nullptr;
    uint32_t allocated = 0, used = 0;
    if (rix_agents_port_cmd_payld_to_tlv(rec, &out, &allocated, 0, &used, 0) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR ERROR: struct to payload returned error \n");
        if (out != nullptr) kr_heap_free(kr_agent_heap, out);
        kr_heap_free(kr_agent_heap, rec);
        return 0;
    }
    uint32_t node = kr_get_dest_dov_nodeid(msg, nullptr);
    if (out == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: ERROR: resp is NULL \n", fn);
    } else if (kr_port_send_response(msg, out, used) < 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed size %d\n", fn, (int)used);
    } else {
        PORT_LOG(KR_LVL_DEBUG, "%s: send SUCCESS size %d\n", fn, (int)used);
    }
    send_link_update_to_ethpm(node, rec);
    kr_heap_free(kr_agent_heap, rec);
    if (out != nullptr) kr_heap_free(kr_agent_heap, out);
    return 0;
}
