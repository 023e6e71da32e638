// The LACP agent's port configuration from the supervisor (channel
// configuration and protocol up), the protocol-up answer, the host
// configuration in the data path, the offload switch and the link-state hook.
#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "kr_lacp_utils.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krlacpagent.h"
#include "krlog.h"
#include "krportagent.h"
#include "krlacpagent_msg.h"
#include "rix_agents_lacp_codecs.h"

#define AG_ERR(...) KR_LOG(kr_debug_print_krlacpagent, KR_LVL_LOG, __VA_ARGS__)
#define AG_KEEP(...) KR_LOG(kr_debug_print_krlacpagent, KR_LVL_INFO, __VA_ARGS__)
#define AG_TRACE(...) KR_LOG(kr_debug_print_krlacpagent, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t MSG_MODE_ACTIVE = 5, MSG_MODE_PASSIVE = 6;
// Flags word of the channel configuration.
enum : uint32_t {
    CC_OFFLOAD = 0x01,
    CC_CHANNEL = 0x02,
    CC_PRIORITY = 0x04,
    CC_MODE = 0x08,
    CC_COMPAT = 0x10,
    CC_STATE = 0x20,
    CC_UPGRADE_NOTIFY = 0x40,
    CC_LACP_FLAG = 0x80,
};
constexpr uint32_t KR_LACP_DEFAULT_PRIORITY = 32768;

bool mode_ok(uint32_t mode) { return mode == KR_LACP_MODE_ACTIVE || mode == KR_LACP_MODE_PASSIVE; }

uint32_t mode_of(uint32_t msg_mode)
{
    return msg_mode == MSG_MODE_ACTIVE ? KR_LACP_MODE_ACTIVE : msg_mode == MSG_MODE_PASSIVE ? KR_LACP_MODE_PASSIVE : 0;
}

uint32_t channel_type_of(uint32_t mode)
{
    return mode == KR_LACP_MODE_ACTIVE ? MSG_MODE_ACTIVE : mode == KR_LACP_MODE_PASSIVE ? MSG_MODE_PASSIVE : 0;
}

uint32_t channel_of_pc(uint32_t pc_ifindex)
{
    uint16_t ch = 0;
    return if_index_port_channel_get_channel(pc_ifindex, &ch) == 0 ? ch : KR_LACP_NO_CHANNEL;
}

int trigger(uint32_t ltl, uint16_t event, uint32_t flags, kr_fsm_txn_id_t *txn)
{
    return kr_lacp_trigger_event(kr_debug_print_krlacpagent, ltl, event, flags, txn);
}

void reset_port(kr_lacp_port_t *p)
{
    kr_fsm_purge_all_txns(&p->fsm_info, KR_LACP_TXN_PURGED_FOR_DOWN);
}

int done(int rc)
{
    AG_TRACE("Done processing Channel config with retval = %x\n", rc);
    return rc;
}

// Keeps the request until its port-up transaction ends. 1, or -1.
int keep_request(mts_msg_t *handle, void *request, const kr_lacp_chann_cfg_t *config, const kr_fsm_txn_id_t &txn,
                 uint32_t is_protocol_up)
{
    const char *fn = "kr_lacp_add_pending_mts_resp";
    auto *cb = static_cast<kr_lacp_pending_rsp_cb_t *>(
        kr_heap_alloc_internal(kr_lacp_heap, sizeof(kr_lacp_pending_rsp_cb_t), fn, __LINE__));
    if (cb == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to allocate Pending rsp cb data\n", fn);
        return -1;
    }
    cb->txn_id = txn;
    cb->ltl = config->ltl;
    cb->reply = config->reply;
    const int32_t token = handle != nullptr ? (int32_t)(mts_rrtoken_get(handle) & ~MTS_RR_RESPONSE) : 0;
    kr_lacp_pending_rsp_t *r =
        kr_lacp_create_pending_rsp_entry(handle, token, request, cb, is_protocol_up != 0 ? 1 : 0);
    if (r == nullptr) {
        kr_heap_free(kr_lacp_heap, cb);
        return -1;
    }
    kr_lacp_pending_rsp_start_timer(r);
    kr_lacp_add_pending_rsp_entry(r, config->ltl);
    return 1;
}

}  // namespace

// ---- The two messages ----

int kr_lacp_agent_channel_config(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = __func__;
    AG_TRACE("%s(opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    if (opcode != KR_LACP_OPC_CHANNEL_CONFIG) return -1;
    mts_addr_t src{};
    if (handle != nullptr && mts_saddr_get(handle, &src) == 0)
        AG_TRACE("R'cvd Channel Config from SRC SAP %d\n", (int)src.sap);
    else
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to get SRC ADDR for Opcode %d\n", fn, (int)opcode);
    rix_agents_channel_config_notif_t *req = nullptr;
    if (payload == nullptr || length > INT32_MAX ||
        rix_agents_channel_config_notif_to_struct(&req, payload, (int32_t)length, 0) != 0 || req == nullptr) {
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to parse Channel config Request \n", fn);
        return -1;
    }
    if (!kr_lacp_sender_may_configure(handle, fn, opcode)) {
        kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    const uint32_t ltl = kr_ifindex_to_lltl(req->if_index);
    if (!kr_lacp_is_uplink(ltl)) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s/%d: IF INDX %08x is an invalid phy port on this RIX\n", fn, __LINE__,
               req->if_index);
        kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    AG_TRACE("%s: LTL %d, CONFIG FLAGS (%x), OFFLOAD(%d), CHANN(%d), MODE(%d), PRI(%d), COMPAT CHK(%d), PORT "
             "STATE(%d)\n",
             fn, (int)ltl, req->flags, (int)req->offload, (int)req->channel, (int)req->mode, (int)req->port_priority,
             (int)req->compat, (int)req->port_state);
    kr_lacp_chann_cfg_t cfg{};
    cfg.ltl = ltl;
    if (req->flags & CC_OFFLOAD) {
        cfg.present |= 1u << KR_LACP_CFG_OFFLOAD;
        cfg.offload = req->offload;
    }
    if (req->flags & CC_CHANNEL) {
        cfg.present |= 1u << KR_LACP_CFG_CHANNEL;
        cfg.channel_no = req->channel;
    }
    if (req->flags & CC_PRIORITY) {
        cfg.present |= 1u << KR_LACP_CFG_PRIORITY;
        cfg.priority = req->port_priority;
    }
    if (req->flags & CC_MODE) {
        cfg.present |= 1u << KR_LACP_CFG_MODE;
        cfg.mode = mode_of(req->mode);
    }
    if (req->flags & CC_COMPAT) {
        cfg.present |= 1u << KR_LACP_CFG_COMPAT;
        cfg.compat_chk = req->compat;
    }
    if (req->flags & CC_STATE) {
        cfg.present |= 1u << KR_LACP_CFG_STATE;
        cfg.state = req->port_state;
    }
    if ((req->flags & CC_UPGRADE_NOTIFY) && kr_rix_in_av_mode() != 0) cfg.upgrade_notify = 1;
    cfg.reply = 0;
    AG_TRACE("LTL %d: Got channel type %d\n", (int)ltl, (int)req->value_145);
    dpa_kr_set_port_channel_type(ltl, req->value_145 >= 1 && req->value_145 <= 6 ? req->value_145 : 0);
    const uint32_t lacp_flag = (req->flags & CC_LACP_FLAG) != 0 ? 1 : 0;
    AG_TRACE("%s LACP Flag for LTL %d\n", lacp_flag != 0 ? "Setting" : "Clearing", (int)ltl);
    kr_lacp_dp_set_u32(KR_OP_SET_PORT_IS_LACP, ltl, lacp_flag);
    if (kr_lacp_agent_process_channel_config(handle, req, &cfg, 0) == 1) {
        AG_KEEP("%s: Processing Channel config , Not dropping MTS Msg\n", fn);
        return 0;
    }
    kr_heap_free(kr_agent_heap, req);
    return 0;
}

int kr_lacp_agent_protocol_up(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = __func__;
    AG_TRACE("%s(opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    if (opcode != KR_LACP_OPC_PROTO_UP) return -1;
    rix_agents_lacp_proto_up_req_t *req = nullptr;
    if (payload == nullptr || length > INT32_MAX ||
        rix_agents_lacp_proto_up_req_to_struct(&req, payload, (int32_t)length, 0) != 0 || req == nullptr) {
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to parse PROTOCOL UP Request \n", fn);
        return -1;
    }
    uint32_t result = KR_LACP_RSP_FAILED;
    const uint32_t ltl = kr_ifindex_to_lltl(req->if_index);
    if (!kr_lacp_sender_may_configure(handle, fn, opcode)) {
        // Answered as a failure below, the uplink left as it is.
    } else if (!kr_lacp_is_uplink(ltl)) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s/%d: IF INDX %08x is an invalid phy port on this RIX\n", fn, __LINE__,
               req->if_index);
    } else {
        AG_TRACE("Received PROTO_UP :: LTL(%d), CFG PC IFDX(%08x), PRI(%d) Mode(%d), COMPAT CHK RESULT(%d)\n",
                 (int)ltl, req->cfg_pc_index, (int)req->port_priority, (int)req->mode, (int)req->compat);
        AG_TRACE("Setting LACP Flag for LTL %d\n", (int)ltl);
        kr_lacp_dp_set_u32(KR_OP_SET_PORT_IS_LACP, ltl, 1);
        kr_lacp_chann_cfg_t cfg{};
        cfg.ltl = ltl;
        cfg.present = (1u << KR_LACP_CFG_OFFLOAD) | (1u << KR_LACP_CFG_CHANNEL) | (1u << KR_LACP_CFG_MODE) |
                      (1u << KR_LACP_CFG_PRIORITY) | (1u << KR_LACP_CFG_STATE) | (1u << KR_LACP_CFG_COMPAT);
        cfg.offload = 1;
        cfg.channel_no = channel_of_pc(req->cfg_pc_index);
        cfg.mode = mode_of(req->mode);
        cfg.priority = req->port_priority;
        cfg.state = KR_LACP_PORT_STATE_UP;
        cfg.compat_chk = req->compat;
        cfg.reply = 1;
        dpa_kr_set_port_channel_type(ltl, channel_type_of(cfg.mode));
        int rc = kr_lacp_agent_process_channel_config(handle, req, &cfg, 1);
        if (rc == 1) {
            AG_KEEP("%s: Processing LACP PROTO UP , Not dropping MTS Msg\n", fn);
            return 0;
        }
        result = rc == 0 ? KR_LACP_RSP_OK : KR_LACP_RSP_FAILED;
    }
    if (kr_lacp_agent_send_proto_up_resp(handle, req, result) != 0)
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Send for LACP PROTO UP Response failed\n", fn);
    kr_heap_free(kr_agent_heap, req);
    return 0;
}

// ---- Applying a configuration ----

int kr_lacp_agent_process_channel_config(mts_msg_t *handle, void *request, kr_lacp_chann_cfg_t *config,
                                         uint32_t is_protocol_up)
{
    if (config == nullptr) return done(-1);
    const uint32_t ltl = config->ltl;
    kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    bool create = false, changed = false;

    if (kr_lacp_cfg_has(config, KR_LACP_CFG_OFFLOAD)) {
        const char *fn = "kr_lacp_agent_process_offload_knob";
        AG_TRACE("%s: LTL %d :: Offload new(%d)\n", fn, (int)ltl, (int)config->offload);
        if (config->offload == 0) {
            AG_TRACE("%s: Offload disabled, Deleting all LACP Offload Port objs\n", fn);
            kr_lacp_handle_offload_disable();
            if (config->upgrade_notify != 0) {
                AG_TRACE("%s: Upgrade notify set for LTL %d\n", fn, (int)ltl);
                kr_lacp_dp_set_u32(KR_OP_SET_LACP_UPGRADE_NOTIFY, ltl, 1);
            }
            return done(0);
        }
        if (p == nullptr) {
            AG_TRACE("%s: Offload enabled, Creating LACP Port obj for LTL %d\n", fn, (int)ltl);
            create = true;
        }
        kr_lacp_handle_offload_enable();
        kr_lacp_dp_set_u32(KR_OP_SET_LACP_UPGRADE_NOTIFY, ltl, 0);
    }
    if (kr_lacp_cfg_has(config, KR_LACP_CFG_CHANNEL)) {
        AG_TRACE("%s: LTL %d :: Channel new/old(%d/%d)\n", "kr_lacp_agent_process_channel_no", (int)ltl,
                 (int)config->channel_no, p != nullptr ? (int)p->config.channel_no : (int)KR_LACP_NO_CHANNEL);
        if (config->channel_no == KR_LACP_NO_CHANNEL) {
            kr_lacp_db_port_delete(ltl, 1);
            return done(0);
        }
        if (p == nullptr) create = true;
        else if (config->channel_no != p->config.channel_no) changed = true;
    }
    if (kr_lacp_cfg_has(config, KR_LACP_CFG_MODE)) {
        AG_TRACE("%s: LTL %d :: mode new/old(%d/%d)\n", "kr_lacp_agent_process_channel_mode", (int)ltl,
                 (int)config->mode, p != nullptr ? (int)p->config.mode : 0);
        if (!mode_ok(config->mode)) {
            kr_lacp_db_port_delete(ltl, 1);
            return done(0);
        }
        if (p == nullptr) create = true;
        else if (config->mode != p->config.mode) changed = true;
    }
    if (kr_lacp_cfg_has(config, KR_LACP_CFG_PRIORITY)) {
        AG_TRACE("%s: LTL %d :: priority new/old(%d/%d)\n", "kr_lacp_agent_process_port_priority", (int)ltl,
                 (int)config->priority, p != nullptr ? (int)p->config.priority : (int)KR_LACP_DEFAULT_PRIORITY);
        if (p == nullptr) create = true;
        else if (config->priority != p->config.priority) changed = true;
    }
    if (kr_lacp_cfg_has(config, KR_LACP_CFG_STATE)) {
        AG_TRACE("%s: LTL %d :: state new/old(%d/%d)\n", "kr_lacp_agent_process_port_state", (int)ltl,
                 (int)config->state, p != nullptr ? (int)p->config.state : (int)KR_LACP_PORT_STATE_DOWN);
        if (config->state == KR_LACP_PORT_STATE_DOWN) {
            kr_lacp_db_port_delete(ltl, 1);
            return done(0);
        }
        if (p == nullptr) create = true;
        else if (config->state != p->config.state) changed = true;
    }
    if (kr_lacp_cfg_has(config, KR_LACP_CFG_COMPAT)) {
        AG_TRACE("%s: LTL %d :: cmpt chk new/old(%d/%d)\n", "kr_lacp_agent_process_compat_chk", (int)ltl,
                 (int)config->compat_chk, p != nullptr ? (int)p->config.compat_chk_failed : 0);
        if (p == nullptr) create = true;
        else if (config->compat_chk != p->config.compat_chk_failed) changed = true;
    }

    const char *fn = "kr_lacp_trigger_event";
    if (create) {
        p = kr_lacp_db_port_create(ltl);
        if (p == nullptr) {
            AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to create LACP Port for LTL %d\n", __func__, (int)ltl);
            return done(-1);
        }
    } else if (p == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to get LACP Port for LTL %d\n", __func__, (int)ltl);
        return done(-1);
    }
    if (changed) {
        AG_TRACE("%s: INIT LACP FSM for LTL %d\n", fn, (int)ltl);
        reset_port(p);
        if (int rc = trigger(ltl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr); rc != 0) return done(rc);
    }
    // A field the message does not carry is the entry's own: a partial
    // update must not read as a channel or mode of 0.
    const uint32_t channel =
        kr_lacp_cfg_has(config, KR_LACP_CFG_CHANNEL) ? config->channel_no : p->config.channel_no;
    const uint32_t mode = kr_lacp_cfg_has(config, KR_LACP_CFG_MODE) ? config->mode : p->config.mode;
    if (!kr_lacp_is_uplink(ltl) || channel >= KR_LACP_MAX_CHANNELS || !mode_ok(mode)) {
        AG_TRACE("%s: LACP CONFIG invalid for LTL %d : Channel(%d), Mode (%d)\n", fn, (int)ltl, (int)channel,
                 (int)mode);
        kr_lacp_db_port_delete(ltl, 1);
        return done(0);
    }
    const bool state_up = kr_lacp_cfg_has(config, KR_LACP_CFG_STATE) && config->state == KR_LACP_PORT_STATE_UP;
    if (p->fsm.cur_state == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING) {
        if (changed || state_up) {
            AG_TRACE("%s: No Events to trigger for LTL %d. Copy config\n", fn, (int)ltl);
            kr_lacp_update_port_config(config, p);
            return done(0);
        }
        AG_TRACE("%s:Trigerring LACP_PORT_DOWN Event for LTL %d\n", fn, (int)ltl);
        reset_port(p);
        int rc = trigger(ltl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
        kr_lacp_update_port_config(config, p);
        return done(rc);
    }
    if (!state_up) {
        AG_TRACE("%s: No Events to trigger for LTL %d. Copy config\n", fn, (int)ltl);
        kr_lacp_update_port_config(config, p);
        return done(0);
    }
    if (!changed) {
        AG_TRACE("%s: Re Initializing FSM for LTL %d\n", fn, (int)ltl);
        reset_port(p);
        trigger(ltl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
    }
    kr_lacp_update_port_config(config, p);
    AG_TRACE("%s:Trigerring LACP_PORT_UP Event for LTL %d\n", fn, (int)ltl);
    kr_fsm_txn_id_t txn{};
    int rc = trigger(ltl, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_FSM_EV_START_TXN, &txn);
    if (rc != 1) return done(rc);
    AG_TRACE("%s: Event queued\n", fn);
    return done(keep_request(handle, request, config, txn, is_protocol_up));
}

// ---- The protocol-up answer ----

int kr_lacp_agent_send_proto_up_resp(mts_msg_t *handle, const void *request, uint32_t result)
{
    const char *fn = __func__;
    if (handle == nullptr || request == nullptr) {
        AG_ERR("LACP_AGENT_INV_ARGS %s: NULL Args !! \n", fn);
        return -1;
    }
    const auto *req = static_cast<const rix_agents_lacp_proto_up_req_t *>(request);
    const uint32_t ltl = kr_ifindex_to_lltl(req->if_index);
    if (!kr_lacp_is_uplink(ltl)) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s/%d: IF INDX %08x is an invalid phy port on this RIX\n", fn, __LINE__,
               req->if_index);
        return 0;
    }
    rix_agents_lacp_proto_up_rsp_t rsp{};
    rsp.result = result;
    rsp.if_index = req->if_index;
    rsp.proto_type = 2;
    if (const kr_lacp_port_t *p = kr_lacp_db_get_port(ltl)) {
        if_index_t pc = 0;
        if (p->config.channel_no < KR_LACP_MAX_CHANNELS) if_index_eth_port_channel_init(&pc, p->config.channel_no);
        rsp.oper_pc_index = pc;
        uint32_t flags = 0;
        kr_lacp_proto_set_flags(p, &flags);
        rsp.flags = flags;
        snprintf(reinterpret_cast<char *>(rsp.lag_id), sizeof rsp.lag_id, "%s", kr_lacp_get_lag_id_str(&p->lag_id));
        rsp.proto_type = 0;
    }
    uint8_t *tlv = nullptr;
    uint32_t len = 0;
    if (kr_lacp_encode(rix_agents_lacp_proto_up_rsp_to_tlv, &rsp, &tlv, &len) != 0 || tlv == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to prepare response for LACP PROTO UP\n", fn);
        return 0;
    }
    AG_TRACE("LACP Proto UP Rsp:rcode(%x), flags(%x), LTL(%d), oper pc ifdx(%x), lag id(%s), proto type(%d)\n",
             rsp.result, rsp.flags, (int)ltl, rsp.oper_pc_index, reinterpret_cast<const char *>(rsp.lag_id),
             (int)rsp.proto_type);
    if (kr_agent_send_response(handle, tlv, len) < 0) AG_ERR("LACP_AGENT_INTERNAL_ERR %s: send failed\n", fn);
    kr_heap_free(kr_agent_heap, tlv);
    return 0;
}

void kr_lacp_update_port_config(const kr_lacp_chann_cfg_t *config, kr_lacp_port_t *port)
{
    const char *fn = __func__;
    if (config == nullptr || port == nullptr) {
        AG_ERR("LACP_AGENT_INV_ARGS %s: NULL Arg !! \n", fn);
        return;
    }
    bool host_cfg = false;
    const uint32_t ltl = port->ltl;
    if (kr_lacp_cfg_has(config, KR_LACP_CFG_CHANNEL) && config->channel_no != port->config.channel_no) {
        port->config.channel_no = config->channel_no;
        AG_TRACE("%s: LTL  %d :: Channel no changed \n", fn, (int)ltl);
        host_cfg = true;
    }
    if (kr_lacp_cfg_has(config, KR_LACP_CFG_MODE) && config->mode != port->config.mode) {
        port->config.mode = (uint16_t)config->mode;
        AG_TRACE("%s: LTL  %d :: Channel mode changed \n", fn, (int)ltl);
        host_cfg = true;
    }
    if (kr_lacp_cfg_has(config, KR_LACP_CFG_PRIORITY) && config->priority != port->config.priority) {
        port->config.priority = (uint16_t)config->priority;
        AG_TRACE("%s: LTL  %d :: priority changed \n", fn, (int)ltl);
        host_cfg = true;
    }
    if (kr_lacp_cfg_has(config, KR_LACP_CFG_STATE) && config->state != port->config.state) {
        port->config.state = (uint16_t)config->state;
        AG_TRACE("%s: LTL  %d :: state changed \n", fn, (int)ltl);
    }
    if (kr_lacp_cfg_has(config, KR_LACP_CFG_COMPAT) && config->compat_chk != port->config.compat_chk_failed) {
        port->config.compat_chk_failed = (uint16_t)config->compat_chk;
        AG_TRACE("%s: LTL  %d :: compat check failed changed \n", fn, (int)ltl);
    }
    if (host_cfg) kr_lacp_agent_set_config(0, port);
}

int kr_lacp_agent_set_config(uint32_t clear, kr_lacp_port_t *port)
{
    const char *fn = __func__;
    if (port == nullptr) return -1;
    uint8_t rec[KR_LACP_HOST_CFG_SIZE] = {};
    if (clear == 0) {
        kr_put_le32(rec + KR_LACP_HOST_CFG_CHANNEL, port->config.channel_no + 1);
        kr_put_le32(rec + KR_LACP_HOST_CFG_MODE, port->config.mode);
        kr_put_le32(rec + KR_LACP_HOST_CFG_PRIORITY, port->config.priority);
    }
    int rc = kr_agent_dpa_call(KR_OP_LACP_SET_HOST_CONFIG, port->ltl, KR_DPA_COPY_IN, rec, sizeof rec, nullptr);
    if (rc != 0)
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to set LACP Host Config for LTL %d, retval %d\n", fn,
               (int)port->ltl, rc);
    else
        AG_TRACE("%s: Successfully programmed DP with LACP config for LTL %d\n", fn, (int)port->ltl);
    return rc;
}

int dpa_kr_set_port_channel_type(uint32_t ltl, uint32_t type) { return kr_lacp_dp_set_u32(KR_OP_SET_PORT_CHANNEL_TYPE, ltl, type); }

// ---- The offload switch and the link-state hook ----

int kr_lacp_handle_offload_enable(void)
{
    AG_TRACE("Turning ON LACP offload knob\n");
    int rc = kr_lacp_dp_set_u32(KR_OP_SET_LACP_OFFLOAD_STATE, 0, 1);
    if (rc != 0) AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to enable LACP Offload knob\n", __func__);
    return rc;
}

void kr_lacp_handle_offload_disable(void)
{
    AG_TRACE("Turning OFF LACP offload knob\n");
    if (kr_lacp_dp_set_u32(KR_OP_SET_LACP_OFFLOAD_STATE, 0, 0) != 0)
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to disable LACP Offload knob\n", __func__);
    kr_lacp_db_exit(1);
}

void kr_lacp_process_link_state_chg(uint32_t ltl, uint32_t link_up)
{
    const char *fn = __func__;
    kr_lacp_port_t *p = kr_lacp_db_get_port(ltl);
    if (p == nullptr) {
        AG_TRACE("%s:No LACP Port Entry for LTL %d\n", fn, (int)ltl);
        return;
    }
    if (!kr_lacp_is_uplink(p->ltl) || p->config.channel_no >= KR_LACP_MAX_CHANNELS || !mode_ok(p->config.mode)) {
        AG_TRACE("%s:LACP Config for LTL %d not valid \n", fn, (int)ltl);
        return;
    }
    if (link_up != 0 && !kr_lacp_utils_headless(kr_lacp_unreadable_hb::headless)) {
        AG_TRACE("RIX in headfull mode, ignoring link state change for LTL %d\n", (int)ltl);
        return;
    }
    reset_port(p);
    trigger(ltl, KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN, 0, nullptr);
    if (link_up == 0) {
        AG_TRACE("%s: Link Down for LTL %d, not bringing up LACP\n", fn, (int)ltl);
        return;
    }
    uint32_t system = 0;
    if (kr_lacp_dp_get_u32(KR_OP_IS_PRIV_PORT, ltl, &system) != 0 || system == 0) return;
    AG_TRACE("RIX in headless mode, Bringup LACP on system LTL %d\n", (int)ltl);
    const uint16_t mode = p->config.mode;
    if (trigger(ltl, KR_LACP_EV_LACP_ENABLED_AND_PORT_UP, KR_FSM_EV_START_TXN, nullptr) == -1) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to trigger Port UP event for LTL %d\n", fn, (int)ltl);
        return;
    }
    dpa_kr_set_port_channel_type(ltl, channel_type_of(mode));
}
