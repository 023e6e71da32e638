// The LACP protocol's handler of the data path's host-data notification (20).
// The rest of the protocol is not built yet (placeholders_lacp.cpp).
#include "kr_lacp_proto.h"

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_lacp_fsm_ac.h"
#include "krlacpagent.h"
#include "krlog.h"

#define PROTO_ERR(...) KR_LOG(kr_debug_print_kr_lacp_proto, KR_LVL_LOG, __VA_ARGS__)
#define PROTO_TRACE(...) KR_LOG(kr_debug_print_kr_lacp_proto, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_LTL_ACTUAL_VIEW = 1u << 25;

int dp_get_u32(uint32_t op, uint32_t arg, uint32_t *value)
{
    uint8_t w[4] = {};
    int rc = kr_agent_dpa_call(op, arg, 1, w, sizeof w, nullptr);
    if (rc == 0) *value = kr_get_le32(w);
    return rc;
}

int dp_set_u32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    kr_put_le32(w, value);
    return kr_agent_dpa_call(op, arg, 2, w, sizeof w, nullptr);
}

// The supervisor link is up unless the heartbeat indicator reads otherwise.
bool headfull(void)
{
    uint32_t hb = 0;
    return dp_get_u32(KR_OP_GET_DPA_HEARTBEAT, 0, &hb) != 0 || hb == 1;
}

uint32_t channel_type(uint16_t mode) { return mode == KR_LACP_MODE_ACTIVE ? 5 : mode == KR_LACP_MODE_PASSIVE ? 6 : 0; }

void host_data_entry(const uint8_t *e)
{
    const char *fn = "kr_lacp_proc_host_data_update";
    const uint8_t *cfg = e + KR_LACP_HOST_DATA_ENTRY_CFG;
    const uint32_t ltl = kr_get_le32(e + KR_LACP_HOST_DATA_ENTRY_LTL);
    const uint32_t channel = kr_get_le32(cfg + KR_LACP_HOST_CFG_CHANNEL);
    const uint16_t mode = (uint16_t)kr_get_le32(cfg + KR_LACP_HOST_CFG_MODE);
    const uint16_t priority = (uint16_t)kr_get_le32(cfg + KR_LACP_HOST_CFG_PRIORITY);
    if (ltl < KR_LACP_FIRST_LTL || ltl > KR_LACP_LAST_LTL) {
        PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: Rcvd Host data update for non-phy LTL %d\n", fn, (int)ltl);
        return;
    }
    if (channel == 0) {
        PROTO_TRACE("%s: LTL %d with invalid channel no\n", fn, (int)ltl);
        kr_lacp_db_port_delete(ltl, 1);
        return;
    }
    kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    if (p == nullptr) {
        p = kr_lacp_db_port_create(ltl);
        if (p == nullptr) {
            PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to create LACP Port(DPA) for LTL %d\n", fn, (int)ltl);
            return;
        }
    } else {
        const uint32_t no = channel - 1;
        if (no == p->config.channel_no && mode == p->config.mode && priority == p->config.priority) {
            PROTO_TRACE("%s:No change in LACP Config for LTL %d\n", fn, (int)ltl);
            return;
        }
        if (no != p->config.channel_no)
            PROTO_TRACE("%s:LTL(%d) :: Channel changed (%d --> %d)\n", fn, (int)ltl, (int)p->config.channel_no, (int)no);
        else if (mode != p->config.mode)
            PROTO_TRACE("%s:LTL(%d) :: Mode changed (%d --> %d)\n", fn, (int)ltl, p->config.mode, mode);
        else
            PROTO_TRACE("%s:LTL(%d) :: Priority changed (%d --> %d)\n", fn, (int)ltl, p->config.priority, priority);
        PROTO_TRACE("%s: Re initializing protocol on LTL %d\n", fn, (int)ltl);
        kr_lacp_trigger_event(kr_debug_print_kr_lacp_proto, ltl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
    }
    p->config.channel_no = channel - 1;
    p->config.mode = mode;
    p->config.priority = priority;
    if (headfull()) {
        PROTO_TRACE("%s:RIX in headfull mode, Not proceeding with LACP proto bringup for LTL %d\n", fn, (int)ltl);
        return;
    }
    uint32_t link = 0;
    if (dp_get_u32(KR_OP_GET_PORT_LINK_STATE, ltl | KR_LTL_ACTUAL_VIEW, &link) != 0 || link != 1) {
        PROTO_TRACE("%s:Link not UP for LTL %d\n", fn, (int)ltl);
        return;
    }
    uint32_t priv = 0;
    if (dp_get_u32(KR_OP_IS_PRIV_PORT, ltl, &priv) != 0 || priv == 0) {
        PROTO_TRACE("%s:LTL %d not System Port\n", fn, (int)ltl);
        return;
    }
    kr_lacp_handle_offload_enable();
    p->config.state = KR_LACP_PORT_STATE_UP;
    if (kr_lacp_trigger_event(kr_debug_print_kr_lacp_proto, ltl, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP,
                              KR_FSM_EV_START_TXN, nullptr) == -1) {
        PROTO_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to start protocol for LTL %d\n", fn, (int)ltl);
        return;
    }
    PROTO_TRACE("%s:Started protocol for LTL %d\n", fn, (int)ltl);
    dp_set_u32(KR_OP_SET_PORT_IS_LACP, ltl, 1);
    dp_set_u32(KR_OP_SET_PORT_CHANNEL_TYPE, ltl, channel_type(mode));
}

}  // namespace

int kr_lacp_proc_host_data_update(void *data)
{
    const char *fn = __func__;
    if (data == nullptr) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: NULL Arg !!\n", fn);
        return -1;
    }
    const uint8_t *b = static_cast<const uint8_t *>(data);
    uint32_t count = kr_get_le32(b + KR_LACP_HOST_DATA_COUNT);
    // The payload holds 32 entries; a larger count is the sender's fault.
    if (count > KR_LACP_HOST_DATA_ENTRIES) {
        PROTO_ERR("LACP_AGENT_INV_ARGS %s: Host data count %u above %u, taking %u\n", fn, count,
                  KR_LACP_HOST_DATA_ENTRIES, KR_LACP_HOST_DATA_ENTRIES);
        count = KR_LACP_HOST_DATA_ENTRIES;
    }
    for (uint32_t i = 0; i < count; i++) host_data_entry(b + KR_LACP_HOST_DATA_FIRST + i * KR_LACP_HOST_DATA_ENTRY_SIZE);
    return 0;
}
