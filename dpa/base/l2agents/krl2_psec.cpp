// Port security from the supervisor (148515): the port command payload with
// the port-security commands, each recorded in the sender's cache and, when
// the cache says so, programmed into the port; a new aging time refreshes the
// port's secure entries in the VLANs it names and in an access port's own
// bridge domain. Answered with the payload and its statuses.
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krbmp_template.h"
#include "krdov_cache.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "krvlan_caches.h"
#include "rix_agents_codecs.h"
#include "rix_agents_port_codecs.h"
#include "rix_agents_varlist.h"

namespace {

// The first three values must stay consecutive and in this order, because psec_cmd uses their
// distance from the first one as a table index.
enum : uint32_t {
    RIX_PS_CFG_ENABLE_PS = 16,
    RIX_PS_CFG_MAC_LEARN = 17,
    RIX_PS_CFG_MAX_ADDR = 18,
    RIX_PS_CFG_AGING_TIME = 19,
    RIX_PS_CFG_AGING_TYPE = 20,
    RIX_PS_CFG_STICKY = 21,
};
// Interface sub types of the cache, one per command from 16 on.
constexpr uint32_t SUB_OF_CMD = 13 - RIX_PS_CFG_ENABLE_PS;
// The aging operation carries a time and a type in one record, and this selector says which of the
// two is being set.
constexpr uint8_t AGING_SELECT_TIME = 0, AGING_SELECT_TYPE = 1;
constexpr uint32_t STICKY_ON = 1, STICKY_OFF = 2;
constexpr uint32_t PORT_MODE_ACCESS = 0;
// One bit for each of 4096 VLANs: 4096 / 8 = 512 bytes.
constexpr uint32_t VLAN_BITMAP_BYTES = 512;

// Records one value for a port under the given sub type and hands back the cache's verdict. On 0
// the caller goes on to program the port. Callers pass the address of a local variable, so the
// pointer is good only while their command runs.
int cache_intf(mts_msg_t *msg, uint32_t ltl, uint32_t sub, const uint32_t *value)
{
    kr_cfg_spec_t item{};
    item.msg = msg;
    item.ltl_or_vlan = ltl;
    item.cfg_type = KR_CFG_TYPE_INTF;
    item.sub_type = sub;
    item.value = value;
    return kr_dov_cache_update(&item);
}

// Sets either the time or the type, according to the selector. Callers pass 0 for the field that
// the selector does not name.
int set_aging(uint32_t ltl, uint8_t selector, uint32_t time, uint8_t type)
{
    uint8_t rec[KR_PSEC_AGING_REC_SIZE] = {};
    rec[KR_PSEC_AGING_KIND_OFF] = selector;
    kr_put_le32(rec + KR_PSEC_AGING_TIME_OFF, time);
    rec[KR_PSEC_AGING_TYPE_OFF] = type;
    return kr_l2_dpa_call(KR_OP_SET_PS_AGING_TIME_TYPE_DYN_SEC_ADDR_PORT, ltl, KR_DPA_COPY_IN, rec, sizeof rec);
}

// Operation 379: the secure entries of 'ltl' in 'hwbd' start their aging anew.
void refresh_entries(uint32_t hwbd, uint32_t ltl)
{
    // Only the port is filled in and the rest of the entry stays zero. The bridge domain travels
    // as the call's index argument, not in the record.
    uint8_t rec[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    kr_put_le32(rec + KR_FTE_LTL, ltl);
    // The result is dropped on purpose: a refresh that fails leaves the command's status as
    // set_aging gave it.
    kr_l2_dpa_call(KR_OP_CHANGE_EXPIRATION_TIME, hwbd, KR_DPA_COPY_IN, rec, sizeof rec);
}

// After a new aging time: the VLANs of the command's bitmap, then an access
// port's own bridge domain. Nothing here changes a status.
void refresh_after_aging_time(mts_msg_t *msg, uint32_t ltl, const rix_agents_psec_aging_time_cfg_t *cfg)
{
    const char *fn = "kr_l2_agent_config_psec";
    bmp4096_t vlans;
    // Copied into a bitmap object of its own so that the size field and the bit test work on a
    // properly typed value.
    memcpy(&vlans, cfg->vlans, sizeof vlans);
    // The bits are read only when the bitmap states its full size. With another size the VLAN loop
    // is skipped, but the port's own bridge domain further down is still refreshed.
    if (vlans.size == VLAN_BITMAP_BYTES) {
        for (int vlan = 0; vlan < 4096; vlan++) {
            if (!bmp4096_is_bit_set(&vlans, vlan)) continue;
            L2_LOG(KR_LVL_DEBUG, "configuring vlans\n");
            // Starts as the VLAN itself, so a lookup that leaves the value alone makes the VLAN
            // its own primary. The bridge domain is then looked up by the primary: if 101 and 102
            // both have primary 100, domain 100 is refreshed twice.
            uint32_t primary = (uint32_t)vlan;
            kr_get_primary_vlan_info_cache(msg, (uint32_t)vlan, &primary, nullptr);
            // Zero is not a usable VLAN. This also drops bit 0 of the bitmap when the lookup
            // leaves its value unchanged.
            if (primary == 0) continue;
            uint8_t bd[KR_BD_INFO_SIZE] = {};
            kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)primary);
            kr_put_le16(bd + KR_BDI_VDC, 1);
            if (kr_l2_dpa_call(KR_OP_VLAN_LOOKUP_HWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) != 0) {
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED Can't find vlan %d\n", (int)primary);
                // A VLAN without a bridge domain costs only its own refresh, and the loop goes on
                // with the next one.
                continue;
            }
            // The lookup writes its result into the same buffer that carried the VLAN in, so the
            // domain is read from there after the call.
            refresh_entries(kr_get_le16(bd + KR_BDI_HWBD), ltl);
        }
    } else {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_PARAMS %s: VLAN list of size %d\n", fn, (int)vlans.size);
    }
    uint32_t mode = 0;
    // A port whose mode cannot be read is treated like one that is not an access port: its own
    // bridge domain is left alone.
    if (kr_l2_dpa_get32(KR_OP_GET_PORT_MODE, ltl, &mode) != 0 || mode != PORT_MODE_ACCESS) {
        L2_LOG(KR_LVL_DEBUG, "%s(%d): Skipping non access ports\n", fn, __LINE__);
        return;
    }
    uint32_t swbd = 0, hwbd = 0;
    if (kr_l2_dpa_get32(KR_OP_GET_PORT_SW_BD, ltl, &swbd) != 0) {
        L2_LOG(KR_LVL_DEBUG, "%s(%d): Failed to get swbd for lltl %d\n", fn, __LINE__, (int)ltl);
        return;
    }
    // The refresh needs the hardware domain, while the port is known by its software domain, so
    // the number takes two steps: port to swbd, then swbd to hwbd.
    if (!kr_l2_hwbd_of_swbd(swbd, &hwbd)) {
        L2_LOG(KR_LVL_DEBUG, "%s(%d): Failed to get hwbd for swbd %d\n", fn, __LINE__, (int)swbd);
        return;
    }
    refresh_entries(hwbd, ltl);
}

// One command of a port's entry: its result.
uint32_t psec_cmd(mts_msg_t *msg, uint32_t ltl, const rix_agents_port_cmd_t *c)
{
    // Read for each command alike. The aging time command does not use it and copies a larger
    // structure from the same parameter bytes instead.
    const uint32_t param = kr_port_cmd_value(c);
    // SUB_OF_CMD is 13 - 16 in unsigned arithmetic, which wraps to 0xFFFFFFFD. Adding the command
    // wraps back: 16 gives sub type 13 and 21 gives 18.
    const uint32_t sub = c->cmd + SUB_OF_CMD;
    switch (c->cmd) {
    case RIX_PS_CFG_ENABLE_PS:
    case RIX_PS_CFG_MAC_LEARN:
    case RIX_PS_CFG_MAX_ADDR: {
        static const char *const names[] = {"RIX_PS_CFG_ENABLE_PS\n", "RIX_PS_CFG_MAC_LEARN\n",
                                            "RIX_PS_CFG_MAX_ADDR\n"};
        static const char *const applying[] = {"applying RIX_PS_CFG_ENABLE\n", "applying RIX_PS_CFG_MAC_LEARN\n",
                                               "applying RIX_PS_CFG_MAX_ADDR\n"};
        // The three tables run in parallel and follow the order of the command numbers. Command 17
        // gives index 1: its name, its message and KR_OP_SET_CLEAR_PS_DSM. A new entry has to go
        // into all of them at the same place.
        static const uint32_t ops[] = {KR_OP_SET_CLEAR_PS_ENABLE, KR_OP_SET_CLEAR_PS_DSM,
                                       KR_OP_SET_PS_MAX_SEC_ADDR_PORT};
        const uint32_t i = c->cmd - RIX_PS_CFG_ENABLE_PS;
        L2_LOG(KR_LVL_DEBUG, "%s", names[i]);
        L2_LOG(KR_LVL_DEBUG, "param is %d\n", (int)param);
        if (cache_intf(msg, ltl, sub, &param) != 0) return 0;
        L2_LOG(KR_LVL_DEBUG, "%s", applying[i]);
        return (uint32_t)kr_l2_dpa_set32(ops[i], ltl, param);
    }
    case RIX_PS_CFG_AGING_TIME: {
        rix_agents_psec_aging_time_cfg_t cfg;
        // This command's parameter is a structure with the time and a VLAN bitmap, so it is copied
        // out whole and not read as a single number.
        memcpy(&cfg, c->param, sizeof cfg);
        L2_LOG(KR_LVL_DEBUG, "RIX_PS_CFG_AGING_TIME\n");
        const uint32_t aging_time = cfg.aging_time;
        L2_LOG(KR_LVL_DEBUG, "aging_time is %d\n", (int)aging_time);
        // Only the time is recorded, not the VLAN bitmap. When the cache does not ask for
        // programming, the refresh of the listed VLANs is skipped along with the setting.
        if (cache_intf(msg, ltl, sub, &aging_time) != 0) {
            L2_LOG(KR_LVL_DEBUG, "not applying RIX_PS_CFG_AGING_TIME\n");
            return 0;
        }
        L2_LOG(KR_LVL_DEBUG, "applying RIX_PS_CFG_AGING_TIME\n");
        // The new time is set before the refresh, so that entries restart their aging with it in
        // force. The refresh runs even if the setting failed, and the command's result is the
        // setting's alone.
        uint32_t rc = (uint32_t)set_aging(ltl, AGING_SELECT_TIME, aging_time, 0);
        refresh_after_aging_time(msg, ltl, &cfg);
        return rc;
    }
    case RIX_PS_CFG_AGING_TYPE:
        L2_LOG(KR_LVL_DEBUG, "RIX_PS_CFG_AGING_TYPE\n");
        L2_LOG(KR_LVL_DEBUG, "aging_type is %d\n", (int)param);
        if (cache_intf(msg, ltl, sub, &param) != 0) return 0;
        L2_LOG(KR_LVL_DEBUG, "applying RIX_PS_CFG_AGING_TYPE\n");
        // The record has one byte for the type, so only the low 8 bits of the parameter reach the
        // data path.
        return (uint32_t)set_aging(ltl, AGING_SELECT_TYPE, 0, (uint8_t)param);
    case RIX_PS_CFG_STICKY: {
        // The supervisor's 0 turns sticky addresses on.
        const uint32_t to_dp = param == 0 ? STICKY_ON : STICKY_OFF;
        L2_LOG(KR_LVL_DEBUG, "RIX_PS_CFG_STICKY\n");
        L2_LOG(KR_LVL_DEBUG, "param received is %d\n", (int)param);
        L2_LOG(KR_LVL_DEBUG, "param to dp is %d\n", (int)to_dp);
        // The cache holds the translated value, the one the data path is given, and not the number
        // the supervisor sent.
        if (cache_intf(msg, ltl, sub, &to_dp) != 0) return 0;
        L2_LOG(KR_LVL_DEBUG, "applying RIX_PS_CFG_STICKY\n");
        return (uint32_t)kr_l2_dpa_set32(KR_OP_PS_ENABLE_DISABLE_STICKY_SEC_ADDR_PORT, ltl, to_dp);
    }
    // A command outside this set touches neither the cache nor the port and is answered with 0.
    default: return 0;
    }
}

// Encodes and sends the payload, which remains the caller's: one caller passes a structure on its
// stack, so it must not be freed here.
void send_payload(mts_msg_t *msg, const rix_agents_port_cmd_payld_t *p)
{
    const char *fn = "kr_l2_agent_config_psec";
    L2_LOG(KR_LVL_DEBUG, "send_response\n");
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (rix_agents_port_cmd_payld_to_tlv(p, &tlv, &allocated, 0, &used, 0) != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR ERROR: struct to payload returned error\n");
    } else if (tlv == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR %s: ERROR: resp is NULL \n", fn);
    } else {
        L2_LOG(KR_LVL_DEBUG, "response size is %d\n", (int)used);
        L2_LOG(KR_LVL_DEBUG, "the dest node is is %d\n", (int)kr_get_dest_dov_nodeid(msg, nullptr));
        int rc = kr_l2_send_response(msg, tlv, used);
        if (rc >= 0)
            L2_LOG(KR_LVL_DEBUG, "%s: send SUCCESS size %d\n", fn, (int)used);
        else
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_MSG_SIZE %s: send failed size %d\n", fn, (int)used);
    }
    // Reached from all three branches, so a buffer left by a failing encoder is released as well.
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
}

}  // namespace

int kr_l2_agent_config_psec(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_config_psec";
    L2_LOG(KR_LVL_DEBUG, "In %s: (opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_PSEC_CONFIG) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_PSEC_CONFIG %d\n", (int)opcode);
        return -1;
    }
    rix_agents_port_cmd_payld_t *p = nullptr;
    // A null or oversized payload is given the decoder's own kind of error code, so it takes the
    // same path as a bad encoding and the sender still gets an answer.
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? rix_agents_port_cmd_payld_to_struct(&p, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0 || p == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR payload to struct returned error \n");
        L2_LOG(KR_LVL_DEBUG, "send_error_response\n");
        if (p != nullptr) kr_heap_free(kr_agent_heap, p);
        // A zeroed payload with an interface count of 0, so the error answer carries a status and
        // no entries.
        rix_agents_port_cmd_payld_t head{};
        // The decoder can report 0 and still leave no structure. The fixed code then stands in, so
        // that this answer cannot read as success.
        head.data.status = rc != 0 ? rc : TLVU_E_INVALID;
        send_payload(msg, &head);
        return 0;
    }
    if (kr_hr_mode_is_reconnect() != 0) {
        L2_LOG(KR_LVL_DEBUG, "HR_MODE: %s: Ignoring port security Config\n", fn);
        p->data.status = 0;
    } else {
        p->data.status = 0;
        L2_LOG(KR_LVL_DEBUG, "num of interfaces in req: %d\n", (int)p->data.num_intf);
        rix_agents_port_cmd_intf_entry_t *e = kr_port_cmd_first_entry(p);
        // Entries hold a varying number of commands, so the next one is reached through the helper
        // and not by indexing. The step sits in the loop header so that it also happens after a
        // continue.
        for (uint32_t i = 0; i < p->data.num_intf; i++, e = kr_port_cmd_next_entry(e)) {
            L2_LOG(KR_LVL_DEBUG, "ifindex in req %x\n", e->if_index);
            const uint32_t ltl = kr_ifindex_to_lltl(e->if_index);
            // An interface index without a local port cannot be configured. Its commands are not
            // run, the entry and the whole payload are marked failed, and the next entry follows.
            if (ltl == 0) {
                e->status = 0xFFFFFFFF;
                p->data.status = 0xFFFFFFFF;
                continue;
            }
            // An entry without commands keeps this 0 and is answered as done.
            uint32_t result = 0;
            for (uint32_t k = 0; k < e->num_cmds; k++) {
                result = psec_cmd(msg, ltl, &e->cmds[k]);
                e->cmds[k].status = result;
                L2_LOG(KR_LVL_DEBUG, "retval is %d\n", (int)result);
            }
            e->status = result;
            // Only a nonzero result is copied up, so an entry that succeeds later does not clear
            // an earlier failure. With several failing entries the last one's code remains.
            if (result != 0) p->data.status = result;
        }
    }
    // The request doubles as the answer: the statuses were written into it in place, so it can be
    // freed only after it is encoded.
    send_payload(msg, p);
    kr_heap_free(kr_agent_heap, p);
    return 0;
}
