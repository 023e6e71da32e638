// The in-band agent.
#include "krinbagent.h"

#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krlog.h"

#define INB_ERR(...) KR_LOG(kr_debug_print_krinbagent, KR_LVL_LOG, __VA_ARGS__)
#define INB_TRACE(...) KR_LOG(kr_debug_print_krinbagent, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// The data path's call forms used here.
constexpr uint32_t OUT = 1, IN = 2, INOUT = 3, LIST_OUT = 5;
constexpr uint32_t BD_REC_SIZE = 172, BD_REC_VLAN = 4, BD_REC_VDC = 6, BD_REC_SWBD = 32;
constexpr uint32_t FT_REC_SIZE = 36, FT_REC_LTL = 0, FT_REC_MAC = 16, FT_REC_KIND = 22;

const kr_agent_handler_entry_t inb_handlers[] = {
    {MTS_OPC_INB_MAC_NOTIFY, kr_inb_handle_mac_notify},
    {MTS_OPC_INB_MAC_NOTIFY2, kr_inb_handle_mac_notify},
    {MTS_OPC_INB_BEGIN_MONITOR, kr_inb_handle_begin_monitor},
    {MTS_OPC_INB_END_MONITOR, kr_inb_handle_end_monitor},
};

int dp_u32_in(uint32_t op, uint32_t ident, uint32_t value)
{
    uint8_t rec[4];
    kr_put_le32(rec, value);
    return kr_agent_dpa_call(op, ident, IN, rec, sizeof rec, nullptr);
}

int dp_u32_out(uint32_t op, uint32_t ident, uint32_t *value)
{
    uint8_t rec[4] = {};
    int rc = kr_agent_dpa_call(op, ident, OUT, rec, sizeof rec, nullptr);
    if (rc == 0) *value = kr_get_le32(rec);
    return rc;
}

void bd_record(uint8_t rec[BD_REC_SIZE], uint32_t vlan)
{
    memset(rec, 0, BD_REC_SIZE);
    kr_put_le16(rec + BD_REC_VLAN, (uint16_t)vlan);
    kr_put_le16(rec + BD_REC_VDC, 1);
}

// The host MAC 'index' becomes the MAC of 'ltl' and an entry of the VLAN's
// bridge domain. 0, or the teardown code of the step that failed.
int inb_port_mac(uint32_t ltl, uint32_t index, uint32_t vlan, int mac_fail, int port_fail, const char *what)
{
    uint8_t mac[8] = {};
    if (kr_agent_dpa_call(75, index, OUT, mac, sizeof mac, nullptr) != 0) return mac_fail;
    if (kr_agent_dpa_call(67, ltl, IN, mac, 6, nullptr) != 0) return port_fail;
    uint8_t fte[FT_REC_SIZE] = {};
    kr_put_le32(fte + FT_REC_LTL, ltl);
    memcpy(fte + FT_REC_MAC, mac, 6);
    fte[FT_REC_KIND] = 1;
    if (kr_agent_dpa_call(17, vlan, IN, fte, sizeof fte, nullptr) != 0)
        INB_TRACE("WARNING: Can't set BD entry for %s", what);
    return 0;
}

void inb_teardown_bd(void)
{
    uint32_t vlan = 0;
    if (dp_u32_out(80, 0, &vlan) != 0) {
        INB_ERR("DPA_VLAN_ERR %s: Error getting Inband VLAN", __func__);
        return;
    }
    uint8_t rec[BD_REC_SIZE];
    bd_record(rec, vlan);
    if (kr_agent_dpa_call(621, 0, INOUT, rec, sizeof rec, nullptr) != 0) return;
    uint32_t hwbd = kr_get_le32(rec);
    // Bridge domain 0 is "none": there is nothing of ours to destroy.
    if (hwbd == 0) return;
    dp_u32_in(5, hwbd, 0);
}

int send_reply(mts_msg_t *msg, const uint8_t *reply, uint32_t size, const char *fn)
{
    if (kr_agent_send_response(msg, reply, size) < 0) INB_ERR("DPA_MTS_ERR %s: send failed", fn);
    return 0;
}

int monitor(mts_msg_t *msg, const uint8_t *payload, uint32_t length, uint32_t flag, const char *what,
            const char *fn)
{
    uint32_t word = 0;
    if (payload != nullptr && length >= KR_INB_MON_WORD + 4) word = kr_get_le32(payload + KR_INB_MON_WORD);
    INB_TRACE("Received %s request: %d", what, (int)word);
    dp_u32_in(76, 0, flag);
    uint8_t reply[KR_INB_MON_SIZE] = {};
    return send_reply(msg, reply, sizeof reply, fn);
}

}  // namespace

int kr_inb_agent_init(void)
{
    const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t mac[6];
    memcpy(mac, bcast, 6);
    if (kr_agent_dpa_call(66, 0, IN, mac, sizeof mac, nullptr) != 0) return kr_inb_agent_do_exit(7);

    // Without an answer the in-band port is taken to be on the default VLAN,
    // as the data path answers for a port without a native VLAN.
    uint32_t vlan = 1;
    if (dp_u32_out(42, KR_INB_LTL, &vlan) != 0) {
        INB_ERR("DPA_VLAN_ERR %s: Error getting Inband port native VLAN", __func__);
        vlan = 1;
    }
    if (vlan != 1) {
        if (dp_u32_in(79, 0, vlan) != 0) {
            INB_ERR("DPA_VLAN_ERR %s: Cannot set Inband VLAN to %d", __func__, (int)vlan);
            return kr_inb_agent_do_exit(7);
        }
    } else {
        INB_ERR("DPA_VLAN_ERR %s: Cannot set Inband VLAN to default VLAN %d", __func__, (int)vlan);
    }

    uint8_t bd[BD_REC_SIZE];
    bd_record(bd, vlan);
    kr_put_le32(bd + BD_REC_SWBD, vlan);
    if (kr_agent_dpa_call(4, 0, INOUT, bd, sizeof bd, nullptr) != 0) return kr_inb_agent_do_exit(6);

    if (kr_pixm_set_cbl_state(0, KR_INB_LTL, vlan, 1, 0) != 0) {
        INB_ERR("DPA_CBL_ERR Cannot set CBL state for Inband LTL");
        return kr_inb_agent_do_exit(6);
    }
    if (kr_pixm_set_cbl_state(0, KR_INB_PS_LTL, vlan, 1, 0) != 0) {
        INB_ERR("DPA_CBL_ERR %s: Cannot set CBL state for Inband PS LTL", __func__);
        return kr_inb_agent_do_exit(6);
    }

    uint32_t card = 0;
    if (dp_u32_out(54, 0, &card) != 0) {
        INB_ERR("DPA_INTERNAL_ERR Cannot get card number");
        return kr_inb_agent_do_exit(4);
    }
    if (dp_u32_in(28, KR_INB_LTL, kr_inb_if_index(card, 0x10)) != 0) return kr_inb_agent_do_exit(4);
    if (dp_u32_in(28, KR_INB_PS_LTL, kr_inb_if_index(card, 0x40)) != 0) return kr_inb_agent_do_exit(4);

    int code = inb_port_mac(KR_INB_LTL, 2, vlan, 3, 2, "Inband port");
    if (code != 0) return kr_inb_agent_do_exit(code);
    code = inb_port_mac(KR_INB_PS_LTL, 6, vlan, 3, 3, "Inband PS port");
    if (code != 0) return kr_inb_agent_do_exit(code);

    for (const kr_agent_handler_entry_t &h : inb_handlers)
        if (kr_install_agent_handler(h.opcode, h.handler) != 0) return kr_inb_agent_do_exit(1);
    return 0;
}

int kr_inb_agent_exit(void) { return kr_inb_agent_do_exit(0); }

int kr_inb_agent_do_exit(int code)
{
    switch (code) {
    case 0:
        for (const kr_agent_handler_entry_t &h : inb_handlers) kr_uninstall_agent_handler(h.opcode);
        [[fallthrough]];
    case 1: case 2: case 3: case 4: case 5:
        inb_teardown_bd();
        break;
    case 6: case 7:
        break;
    default:
        INB_ERR("DPA_INTERNAL_WARN Invalid failure code %d given to kr_inb_agent_do_exit()", code);
        break;
    }
    return code != 0 ? 1 : 0;
}

int kr_inb_handle_mac_notify(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    INB_TRACE("%s(opcode %d, reqlen %d)", __func__, (int)opcode, (int)length);
    if (payload == nullptr || length < KR_INB_MAC_REQ_MIN ||
        (opcode != MTS_OPC_INB_MAC_NOTIFY && opcode != MTS_OPC_INB_MAC_NOTIFY2))
        return -1;
    const uint8_t *m = payload;
    INB_TRACE("Setting DOV[%d] inband mac to %x:%x:%x:%x:%x:%x", 0, m[0], m[1], m[2], m[3], m[4], m[5]);

    uint8_t reply[KR_INB_MAC_RSP_SIZE] = {};
    int32_t status = -1;
    static const uint8_t zero[6] = {};
    if (memcmp(m, zero, 6) != 0 && kr_program_dov_inband_mac(msg, m) != 0) {
        INB_ERR("DPA_MTS_ERR Failed setting DOV Inband MAC");
    } else {
        uint8_t local[6] = {};
        if (kr_agent_dpa_call(65, 0, OUT, local, sizeof local, nullptr) != 0) {
            INB_ERR("DPA_MAC_ERR Failed getting local Inband MAC");
        } else {
            INB_TRACE("Sending RIX inband mac as %x:%x:%x:%x:%x:%x", local[0], local[1], local[2], local[3], local[4],
                      local[5]);
            memcpy(reply + KR_INB_MAC_RSP_MAC, local, 6);
            status = 0;
            uint8_t name[KR_INB_HOSTNAME_SIZE] = {};
            uint32_t count = sizeof name;
            if (kr_agent_dpa_call(52, 0, LIST_OUT, name, 0, &count) != 0)
                INB_ERR("DPA_INTERNAL_WARN No hostname available");
            else
                memcpy(reply + KR_INB_MAC_RSP_HOSTNAME, name, sizeof name);
        }
    }
    kr_put_le32(reply + KR_INB_MAC_RSP_STATUS, (uint32_t)status);
    memcpy(reply + KR_INB_MAC_RSP_COOKIE, payload + 8, 4);
    return send_reply(msg, reply, sizeof reply, __func__);
}

int kr_inb_handle_begin_monitor(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    return monitor(msg, payload, length, 1, "begin_monitor", __func__);
}

int kr_inb_handle_end_monitor(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    return monitor(msg, payload, length, 0, "end_monitor", __func__);
}
