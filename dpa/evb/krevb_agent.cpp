// The EVB agent: edge virtual bridging switched on and off by the
// supervisor, its parameters and show commands, and the uplinks the port
// agent marked as relay candidates.
#include "krevb_agent.h"

#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krecp_api.h"
#include "krlog.h"
#include "krportagent.h"
#include "krvdp_api.h"
#include "tlv_utils.h"

// Turns the supervisor's messages into EVB actions: a status message starts or stops ECP and VDP,
// a parameter message sets their timers and destination address, and a show command is answered
// with a TLV. kr_evb_agent_init installs the handlers, and each handler checks the sender before
// acting. evb_global.state is the shared switch: parameters and show commands take effect only
// while it is on, and VDP's entry points consult it too. The relay candidates are cached apart
// from that switch and handed to VDP when EVB starts.
#define EVB_ERR(...) KR_LOG(kr_debug_print_krevb_agent, KR_LVL_ERROR, __VA_ARGS__)
#define EVB_TRACE(...) KR_LOG(kr_debug_print_krevb_agent, KR_LVL_DEBUG, __VA_ARGS__)

// One mark per LTL, used directly as the index. Marks can be set while EVB is off; enable() then
// passes the non-zero ones on.
uint8_t evb_urp_config_cache[KR_EVB_URP_CACHE_SIZE];
int (*kr_evb_send_response)(mts_msg_t *msg, const void *payload, uint32_t length) = kr_agent_send_response;

namespace {

// The sender's MAC, when the message carries one.
bool sender(mts_msg_t *msg, uint8_t mac[6]) { return msg != nullptr && mts_mac_saddr_get(msg, mac) == 0; }

// Switching EVB and its parameters are configuration: only the supervisor
// allowed to configure the host may; a show command any known supervisor.
bool sender_may(mts_msg_t *msg, uint32_t opcode)
{
    uint8_t mac[6];
    // A message without a source MAC is refused, as there is nothing to look the supervisor up by.
    if (!sender(msg, mac)) return false;
    if (opcode == MTS_OPC_EVB_CMD) {
        dov_info *info = nullptr;
        return kr_dov_info_get(mac, &info) == 0 && info != nullptr;
    }
    return kr_dov_config_allowed(kr_mac(mac)) == 1;
}

void refused(uint32_t opcode) { EVB_ERR("EVB message %#x from a supervisor that may not send it: dropped", (unsigned)opcode); }

// Encodes a record, sends it and frees the encoding, whether or not the send succeeded. fmt_fail
// must take a string and then an integer, since it is given fn and the status.
template <typename R, typename F>
int send_reply(mts_msg_t *msg, const R *record, F to_tlv, const char *what, const char *fmt_fail)
{
    static const char *const fn = "kr_evb_params_set";
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (to_tlv(record, &tlv, &allocated, 0, &used, 0) != 0 || tlv == nullptr) {
        EVB_ERR("%s : Failed to build TLV from struct\n", fn);
        // An encoder that fails may already have allocated its buffer, so it is freed on this path
        // too.
        if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
        return 1;
    }
    const int rc = kr_evb_send_response(msg, tlv, used);
    kr_heap_free(kr_agent_heap, tlv);
    // Only a negative status is a failure; zero and positive values count as sent.
    if (rc < 0) {
        EVB_ERR(fmt_fail, fn, rc);
        return 1;
    }
    EVB_TRACE("%s : send %s response OK.\n", fn, what);
    return 0;
}

int enable(void)
{
    if (evb_global.state == KR_EVB_STATE_ON) {
        EVB_TRACE("Duplicate Notification, may be DOV started in a different Mode\n");
        return 0;
    }
    // ECP starts before VDP because kr_vdp_agent_init registers VDP as a protocol on top of it. If
    // VDP then fails, ECP is stopped again and the state remains off.
    if (kr_ecp_agent_init() != 0) return 1;
    if (kr_vdp_agent_init() != 0) {
        kr_ecp_agent_exit(0);
        return 1;
    }
    // The state changes before the calls below, because VDP entry points such as
    // kr_vdp_veth_comingup return at once while EVB is off and the ports would be skipped.
    evb_global.state = KR_EVB_STATE_ON;
    // Replays the marks cached before the start. A refusal for one LTL is logged and does not undo
    // the start.
    for (uint32_t ltl = 17; ltl <= 48; ltl++)
        if (evb_urp_config_cache[ltl] != 0 && kr_vdp_URP_enabled(ltl) != 0)
            EVB_ERR("Error Setting URP Status to enabled: LTL %d", (int)ltl);
    kr_port_start_vdp_on_eligible_veths();
    return 0;
}

int disable(void)
{
    if (evb_global.state != KR_EVB_STATE_ON) {
        EVB_TRACE("Duplicate Disable Notification, may be DOV started in a different Mode\n");
        return 0;
    }
    // Switched off before the teardown, so port and address events arriving from here on no longer
    // reach the VDP store.
    evb_global.state = KR_EVB_STATE_OFF;
    // The reverse of the start: VDP, which uses ECP, goes first, and ECP is stopped only once VDP
    // has ended.
    if (kr_vdp_agent_exit(0) != 0) return 1;
    kr_ecp_agent_exit(0);
    return 0;
}

}  // namespace

int kr_evb_status_is_enabled(void) { return evb_global.state == KR_EVB_STATE_ON ? 1 : 0; }

// Records the mark only; VDP is not told here. LTLs 0 to 48 are accepted, and 49 or more are
// rejected before the array is touched.
int kr_evb_urp_cache_set(uint32_t ltl, uint32_t eligible)
{
    if (ltl >= KR_EVB_URP_CACHE_SIZE) {
        EVB_ERR("Invalid Ltl %d for setting URP config cache\n", (int)ltl);
        return 1;
    }
    evb_urp_config_cache[ltl] = (uint8_t)eligible;
    return 0;
}

int kr_evb_agent_init(void)
{
    evb_global.vdp_store = nullptr;
    memset(evb_urp_config_cache, 0, sizeof evb_urp_config_cache);
    // State, store and cache are set before the handlers are installed, so the first message finds
    // EVB off.
    evb_global.state = KR_EVB_STATE_OFF;
    if (kr_install_agent_handler(MTS_OPC_EVB_STATUS, kr_evb_handle_evb_status_notification) != 0) {
        EVB_ERR("Error Installing Agent Handler for EVB Status\n");
        return 1;
    }
    if (kr_install_agent_handler(MTS_OPC_EVB_PARAMS, kr_evb_params_set) != 0 ||
        kr_install_agent_handler(MTS_OPC_EVB_CMD, kr_evb_params_set) != 0) {
        EVB_ERR("Error Installing Agent handler for EVB Config Message\n");
        return 1;
    }
    return 0;
}

int kr_evb_agent_exit(void)
{
    kr_uninstall_agent_handler(MTS_OPC_EVB_STATUS);
    kr_uninstall_agent_handler(MTS_OPC_EVB_PARAMS);
    kr_uninstall_agent_handler(MTS_OPC_EVB_CMD);
    return 0;
}

int kr_evb_handle_evb_status_notification(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    // The status is a 32-bit word, so shorter payloads are rejected before it is read.
    if (payload == nullptr || length < 4) {
        EVB_ERR("Received EVB Status notification without status info\n");
        return 1;
    }
    if (!sender_may(msg, opcode)) {
        refused(opcode);
        return 1;
    }
    const uint32_t status = kr_get_be32(payload);
    EVB_TRACE("Received EVB Status Notification, Current State %d\n", (int)status);
    // Any non-zero status switches EVB on: bytes 00 00 00 01 call enable(), four zero bytes call
    // disable(). A repeat of the current state succeeds without effect.
    if ((status != 0 ? enable() : disable()) != 0) return 1;
    EVB_TRACE("EVB Status notification is processed \n");
    return 0;
}

// Serves both the parameter and the command opcode. Messages are checked for payload, opcode,
// sender and state, in that order, before anything is decoded.
int kr_evb_params_set(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    static const char *const fn = "kr_evb_params_set";
    EVB_TRACE("%s Received MTS Message with Opcode %d from DOV\n", fn, (int)opcode);
    if (payload == nullptr) {
        EVB_ERR("%s : Invalid MTS data from DOV for MTS opcode %d\n", fn, (int)opcode);
        return 1;
    }
    if (opcode != MTS_OPC_EVB_PARAMS && opcode != MTS_OPC_EVB_CMD) return 0;
    if (!sender_may(msg, opcode)) {
        refused(opcode);
        return 1;
    }
    if (evb_global.state != KR_EVB_STATE_ON) {
        EVB_ERR("Received EVB Parameters from DOV while EVB is disabled\n");
        // Reported as handled, yet nothing is stored: parameters sent while EVB is off have to be
        // sent again after it is switched on.
        return 0;
    }
    if (opcode == MTS_OPC_EVB_PARAMS) {
        rix_agents_evb_stn_config_params_data_t p = {};
        rix_agents_evb_stn_config_params_data_t *pp = &p;
        // pp already points at the local record, and TLVU_CALLER_RECORD has the decoder fill that
        // one, so there is nothing to free afterwards.
        if (rix_agents_evb_stn_config_params_data_to_struct(&pp, payload, (int32_t)length, TLVU_CALLER_RECORD) != 0) {
            EVB_ERR("%s : Failed to get struct from TLV\n", fn);
            return 1;
        }
        const uint8_t *m = p.dst_mac;
        EVB_TRACE("%s Received new EVB Parameters RWD %d RKA %d RKA %d Retry %d VDP DMAC %02x%02x.%02x%02x.%02x%02x\n",
                  fn, (int)p.param_1, (int)p.param_2, (int)p.ack_timeout, (int)p.max_retries, m[0], m[1], m[2], m[3],
                  m[4], m[5]);
        // The exponents are stored as sent; the timers made of them are bounded where they are made.
        ecp_set_oper_max_retries(p.max_retries);
        ecp_set_oper_ack_timeout_val(p.ack_timeout);
        kr_vdp_set_evb_parameter(p.param_1, p.param_2);
        kr_vdp_set_ecp_destmac(p.dst_mac);
        return 0;
    }
    rix_agents_evb_stn_cmd_data_t c = {};
    rix_agents_evb_stn_cmd_data_t *cp = &c;
    if (rix_agents_evb_stn_cmd_data_to_struct(&cp, payload, (int32_t)length, TLVU_CALLER_RECORD) != 0) {
        EVB_ERR("%s : Failed to get struct from TLV\n", fn);
        return 1;
    }
    if (c.cmd == 0) {
        EVB_TRACE("%s Received show evb vsi Cmd - ifindex=0x%x\n", fn, (unsigned)c.if_index);
        const uint32_t ltl = kr_ifindex_to_lltl(c.if_index);
        if (ltl == 0) EVB_ERR("%s : Invaid IFINDEX 0x%x\n", fn, (unsigned)c.if_index);
        rix_agents_evb_stn_vsi_info_data_t r;
        // A failure here does not stop the reply. kr_vdp_prepare_vsi_info clears the record first,
        // so an LTL without a VSI is answered with zeros, not stack contents.
        if (kr_vdp_prepare_vsi_info(ltl, &r) != 0) EVB_ERR("%s : kr_evb_prepare_vdp_info failed.\n", fn);
        return send_reply(msg, &r, rix_agents_evb_stn_vsi_info_data_to_tlv, "vsi_info",
                          "%s : Failed to send vsi_info response, status=%d\n");
    }
    if (c.cmd == 1) {
        EVB_TRACE("%s Received show ecp Cmd - slot=%d\n", fn, (int)c.slot);
        rix_agents_evb_stn_ecp_sess_data_t r;
        memset(&r, 0, sizeof r);
        kr_ecp_prepare_ecp_sess(&r);
        return send_reply(msg, &r, rix_agents_evb_stn_ecp_sess_data_to_tlv, "ecp_sess",
                          "%s : Failed to send ecp_sess response, status=0x%x\n");
    }
    EVB_ERR("%s : Unsupported EVB Command [cmd=0x%x]\n", fn, (unsigned)c.cmd);
    // An unknown command is logged and gets no reply, but still counts as handled.
    return 0;
}

void kr_evb_show_urp_info(void)
{
    kr_log_file_printf("EVB URP Information\n");
    const bool on = evb_global.state == KR_EVB_STATE_ON;
    for (uint32_t ltl = 17; ltl <= 48; ltl++) {
        if (evb_urp_config_cache[ltl] == 1) kr_log_file_printf("\tLTL %d is enabled as URP in EVB Cache\n", (int)ltl);
        if (on) kr_vdp_show_urp_info(ltl);
    }
    // These LTLs lie beyond the 49 cache entries, so only VDP is asked about them.
    if (on)
        for (uint32_t ltl = 561; ltl <= 568; ltl++) kr_vdp_show_urp_info(ltl);
}
