// The security-group agent (krwqsagent.h).
#include "krwqsagent.h"

#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_wqs_sxp_codecs.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "kripdbagent.h"
#include "krlog.h"
#include "krportagent.h"

// Keeps the security-group settings, assigns tags to ports and reports which address carries which
// tag. Configuration requests are decoded into heap records, applied through the data path and
// answered. Bindings leave in two ways: singly, as address notifications arrive, and in bulk, by
// walking the data path's address table when a configuration arrives with tracking on. Both ways
// read the port's tag from the data path and share the same fill and send helpers. The state in
// common is wqs_sxp_conf, which the global configuration writes and the notification path
// consults.
#define WQS_ERR(...) KR_LOG(kr_debug_print_krwqsagent, KR_LVL_LOG, __VA_ARGS__)
#define WQS_DBG(...) KR_LOG(kr_debug_print_krwqsagent, KR_LVL_DEBUG, __VA_ARGS__)

// The two bytes have opposite senses: a nonzero byte 0 turns the feature off, a nonzero byte 1
// turns device tracking on. The initial {1, 0} thus means off, without tracking.
uint8_t wqs_sxp_conf[2] = {1, 0};

namespace {

constexpr uint32_t kAddrTypeV4 = 1;
constexpr uint32_t kLearnDhcp = 2, kLearnOther = 1;
constexpr uint8_t kReasonDhcp = 1;
constexpr uint16_t kBdTypeSegment = 1;
// Room for the list header and exactly one entry, because send_binding puts a single binding in
// each list.
constexpr uint32_t kListSize = sizeof(kr_wqs_sxp_ipsgt_be_list_t) + sizeof(kr_wqs_sxp_ipsgt_be_t);   // 48
// The walk of op 433 visits each entry once; a data path that kept answering
// would otherwise hold the agent's thread for ever.
constexpr uint32_t kWalkLimit = 65536;

struct handler_row {
    uint32_t opcode;
    kr_agent_handler_t handler;
};
// kr_wqs_agent_init installs whatever stands here, so a new opcode needs only a new row.
constexpr handler_row kHandlers[] = {
    {MTS_OPC_RIX_MGR_WQS_SXP_CONFIG_RIX, kr_wqs_sxp_hdl_global_config},
    {KR_WQS_OPC_SGT_CONFIG, kr_wqs_sxp_hdl_sgt_config},
    {KR_WQS_OPC_CMD, kr_wqs_sxp_hdl_cmd},
};

// Returns KR_DPA_BAD_ARG while the call pointer is null, so callers can treat an unset pointer
// like any other result of the call.
int wqs_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// A null message, an unreadable source address and any answer other than 1 all count as not
// allowed.
bool sender_configures(mts_msg_t *msg)
{
    uint8_t mac[6] = {};
    return msg != nullptr && mts_mac_saddr_get(msg, mac) == 0 && kr_dov_config_allowed(kr_mac(mac)) == 1;
}

// The port's interface index (op 281), 0 when the port has none.
uint32_t port_ifindex(uint32_t ltl)
{
    uint8_t w[4] = {};
    // A failed call also gives 0, so callers cannot tell it from a port without an index.
    if (wqs_dpa(KR_OP_GET_PORT_VETH_IF_INDEX, ltl, KR_DPA_COPY_OUT, w, sizeof w, nullptr) != 0) return 0;
    return kr_get_le32(w);
}

// The port's tag (op 710): false when the call fails.
bool port_sgt(uint32_t ltl, uint16_t *sgt)
{
    uint8_t t[KR_WQS_SGT_SIZE] = {};
    // On failure *sgt is left as it was. A tag of 0 is still a success here, and the exporters
    // test for it separately.
    if (wqs_dpa(KR_OP_WQS_SXP_GET_SGT, ltl, KR_DPA_COPY_OUT, t, sizeof t, nullptr) != 0) return false;
    *sgt = kr_get_le16(t);
    return true;
}

// The bridge domain's record (op 48): false when the call fails.
bool bd_info(uint32_t bd, uint8_t info[KR_BD_INFO_SIZE])
{
    // Cleared first so that the buffer starts from zeros rather than stack contents.
    memset(info, 0, KR_BD_INFO_SIZE);
    return wqs_dpa(KR_OP_GET_BD_INFO, bd, KR_DPA_COPY_OUT, info, KR_BD_INFO_SIZE, nullptr) == 0;
}

// Fills everything but the tag. The clear leaves sgt at 0, and callers set it afterwards, once
// they have read a nonzero one.
void fill_binding(kr_wqs_sxp_ipsgt_be_t *be, uint32_t ip, uint16_t vlan, uint32_t ifindex, uint32_t prev,
                  uint8_t reason, uint32_t detach, uint32_t command)
{
    memset(be, 0, sizeof *be);
    // The address record as it lies in memory: type, then the address, then zeros.
    kr_put_le32(be->addr, kAddrTypeV4);
    // Stored little-endian, so the value 0x0A000001 lies in memory as 01 00 00 0A, right after the
    // type bytes 01 00 00 00.
    kr_put_le32(be->addr + 4, ip);
    be->bd_value = vlan;
    be->if_index = ifindex;
    be->prev_if_index = prev;
    // The codes are not the reason numbers: reason 1 becomes learn code 2, and any other reason
    // becomes 1.
    be->learn_code = reason == kReasonDhcp ? kLearnDhcp : kLearnOther;
    be->change_flag = detach;
    be->command = command;
}

// One binding to SAP 400: 0, or -1 when it could not be built or sent.
int send_binding(const kr_wqs_sxp_ipsgt_be_t *be, const char *fn, const char *send_fail)
{
    auto *list = static_cast<kr_wqs_sxp_ipsgt_be_list_t *>(kr_heap_alloc(kr_agent_heap, kListSize));
    if (list == nullptr) {
        WQS_ERR("DPA_NO_MEMORY %s: Memory alloc failed..exiting \n", fn);
        return -1;
    }
    list->num_entries = 1;
    // The whole entry is copied, zeros from fill_binding included, since the block is not cleared
    // here.
    memcpy(&list->entries[0], be, sizeof *be);
    uint8_t *tlv = nullptr;
    uint32_t alloc = 0, used = 0;
    const uint32_t rc = kr_wqs_sxp_ipsgt_be_list_to_tlv(list, &tlv, &alloc, 0, &used, 0);
    int result = 0;
    if (rc != 0) {
        WQS_ERR("DPA_INTERNAL_ERR struct to tlv  failed, error %d\n", (int)rc);
        result = -1;
    } else {
        const int sent = kr_agent_send_notification(KR_WQS_OPC_IPSGT, KR_WQS_SAP, tlv, used, 0);
        if (sent < 0) {
            // 'send_fail' is the format string itself, so the text a caller passes must contain
            // exactly one int conversion.
            WQS_ERR(send_fail, sent);
            result = -1;
        } else {
            WQS_DBG("IP-SGT sent to CP\n");
        }
    }
    // Reached after success and failure alike; the test covers an encoder that failed before it
    // had a buffer.
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
    kr_heap_free(kr_agent_heap, list);
    return result;
}

// Nothing is returned, so a reply that cannot be built or sent shows only in the log and the
// handlers still return 0.
void send_reply(mts_msg_t *msg, const kr_wqs_sxp_rix_resp_msg_t *resp, const char *fn)
{
    // Here the buffer is the caller's, unlike in send_binding: the size is asked for first, and
    // TLVU_CALLER_BUFFER tells the encoder to use the block as given. A size of 0 ends the attempt
    // without a reply.
    const uint32_t size = kr_wqs_sxp_rix_resp_msg_get_tlv_sz(resp);
    if (size == 0) {
        WQS_ERR("DPA_INTERNAL_ERR %s: error in getting resp tlv size\n", fn);
        return;
    }
    auto *tlv = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (tlv == nullptr) {
        WQS_ERR("DPA_NO_MEMORY %s: allocating memory for tlv_res failed\n", fn);
        return;
    }
    uint32_t alloc = size, used = 0;
    const uint32_t rc = kr_wqs_sxp_rix_resp_msg_to_tlv(resp, &tlv, &alloc, 0, &used, TLVU_CALLER_BUFFER);
    if (rc != 0) {
        WQS_ERR("DPA_INTERNAL_ERR %s: error in converting resp to tlv %d\n", fn, (int)rc);
    } else if (kr_agent_send_response(msg, tlv, used) < 0) {
        WQS_ERR("DPA_MTS_ERR %s: send failed\n", fn);
    }
    kr_heap_free(kr_agent_heap, tlv);
}

// The message's record, decoded into a buffer of its own size from the agent
// heap. 0 with *out set, or the failing step: 6 no size, 5 no memory, 7 the
// decode (*codec_rc its code); *out stays null on failure.
template <class R>
uint32_t decode_request(const uint8_t *payload, uint32_t length, int32_t (*size_of)(const tlv_array_t *, int32_t),
                        uint32_t (*decode)(R **, const tlv_array_t *, int32_t, uint32_t), R **out, int32_t *size_out,
                        uint32_t *codec_rc, const char *fn)
{
    *out = nullptr;
    // A null payload is mapped to -1 so that it takes the same exit as a message whose size cannot
    // be worked out, step 6.
    const int32_t size = payload != nullptr ? size_of(payload, static_cast<int32_t>(length)) : -1;
    *size_out = size;
    if (size <= 0) {
        WQS_ERR("DPA_INTERNAL_ERR %s: error in getting struct size-%d\n", fn, (int)size);
        return 6;
    }
    R *rec = static_cast<R *>(kr_heap_alloc(kr_agent_heap, static_cast<uint32_t>(size)));
    if (rec == nullptr) {
        WQS_ERR("DPA_NO_MEMORY %s: error in allocating memory for cfg\n", fn);
        return 5;
    }
    // Cleared so that a field the decoder does not set reads as 0.
    memset(rec, 0, static_cast<size_t>(size));
    // The decoder gets its own copy of the pointer, and 'rec' keeps the address that must be freed
    // if decoding fails.
    R *p = rec;
    *codec_rc = decode(&p, payload, static_cast<int32_t>(length), TLVU_CALLER_RECORD);
    // *codec_rc is written only once the decode is reached, so callers start it at 0. After
    // success the record belongs to the caller, who frees it.
    if (*codec_rc != 0) {
        WQS_ERR("DPA_INTERNAL_ERR %s: error in unTLVizing cfg - %d\n", fn, (int)*codec_rc);
        kr_heap_free(kr_agent_heap, rec);
        return 7;
    }
    *out = rec;
    return 0;
}

}  // namespace

// ---- Start and stop ---------------------------------------------------------------------------

void init_wqssxp_conf(void)
{
    wqs_sxp_conf[0] = 1;
    wqs_sxp_conf[1] = 0;
}

int kr_wqs_agent_init(void)
{
    WQS_ERR("DPA_INTERNAL_WARN %s: init entered\n", __func__);
    for (const handler_row &r : kHandlers) {
        WQS_ERR("DPA_INTERNAL_WARN %s: calling install agent handler\n", __func__);
        // The first failure ends the start with -1, before init_wqssxp_conf has put the settings
        // back to their initial values.
        if (kr_install_agent_handler(r.opcode, r.handler) != 0) {
            WQS_ERR("DPA_INTERNAL_ERR %s: failed to register handler for opcode %d\n", __func__, (int)r.opcode);
            return -1;
        }
    }
    init_wqssxp_conf();
    WQS_DBG("%s: init exiting\n", __func__);
    return 0;
}

int kr_wqs_agent_exit(void)
{
    WQS_DBG("%s: exiting\n", __func__);
    return 0;
}

void kr_wqs_sxp_print_config(const uint8_t conf[2])
{
    WQS_DBG("Current WQS SXP Configuration:\n");
    WQS_DBG("SXP is %s\n", conf[0] != 0 ? "Disabled" : "Enabled");
    WQS_DBG("Device tracking  is %s\n", conf[1] != 0 ? "Enabled" : "Disabled");
}

// ---- Supervisor messages ----------------------------------------------------------------------

int kr_wqs_sxp_hdl_global_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_wqs_sxp_hdl_global_config";
    WQS_DBG("%s: opcode 0x%x, reqlen %d\n", fn, (unsigned)opcode, (int)length);
    kr_wqs_sxp_rix_resp_msg_t resp;
    memset(&resp, 0, sizeof resp);
    // The reply is prepared before any check, so each early exit can send it with the request's
    // opcode in place.
    resp.opcode = opcode;
    if (opcode != MTS_OPC_RIX_MGR_WQS_SXP_CONFIG_RIX) {
        WQS_ERR("DPA_INTERNAL_ERR %s: Not MTS_OPC_RIX_MGR_WQS_SXP_CONFIG_RIX (opcode 0x%d)\n", fn, (int)opcode);
        resp.result = 1;
        send_reply(msg, &resp, fn);
        return 0;
    }
    kr_wqs_sxp_global_config_msg_t *cfg = nullptr;
    int32_t size = 0;
    uint32_t codec_rc = 0;
    const uint32_t step = decode_request(payload, length, kr_wqs_sxp_global_config_msg_get_struct_sz,
                                         kr_wqs_sxp_global_config_msg_to_struct, &cfg, &size, &codec_rc, fn);
    if (step != 0) {
        // The step number itself is the result: 6 for no size, 5 for no memory, 7 for a failed
        // decode. req_a and req_b stay 0, as there is no record to take them from.
        resp.result = static_cast<uint16_t>(step);
        send_reply(msg, &resp, fn);
        return 0;
    }
    // Copied before the permission check, so a refusal also carries the request's two fields back.
    resp.req_a = cfg->req_a;
    resp.req_b = cfg->req_b;
    // Clearing every tag is the configuring supervisor's to ask, not any connected one's.
    if (!sender_configures(msg)) {
        WQS_ERR("DPA_INTERNAL_WARN %s: sender may not configure, config not applied\n", fn);
        resp.result = 1;
    } else {
        // The field holds the two record bytes as they lay.
        memcpy(wqs_sxp_conf, &cfg->settings, sizeof wqs_sxp_conf);
        uint8_t rec[KR_WQS_GLOBAL_SIZE] = {wqs_sxp_conf[0], wqs_sxp_conf[1]};
        (void)wqs_dpa(KR_OP_WQS_SXP_SET_CONFIG_STATE, 0, KR_DPA_COPY_IN, rec, sizeof rec, nullptr);
        // The order matters when both bytes are set: settings are passed on first, then tags are
        // reset, then the export runs. The export skips ports whose tag reads 0, so running it
        // before the reset would send tags that are about to be cleared.
        if (wqs_sxp_conf[0] != 0) (void)wqs_dpa(KR_OP_WQS_SXP_RESET_SGT, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
        if (wqs_sxp_conf[1] != 0) kr_wqs_sxp_bulk_exp_on_global();
        WQS_DBG("%s: config update successful\n", fn);
        kr_wqs_sxp_print_config(wqs_sxp_conf);
        resp.result = 0;
    }
    kr_heap_free(kr_agent_heap, cfg);
    send_reply(msg, &resp, fn);
    return 0;
}

int kr_wqs_sxp_hdl_sgt_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_wqs_sxp_sgt_config";
    WQS_DBG("%s: opcode 0x%x, reqlen %d\n", fn, (unsigned)opcode, (int)length);
    kr_wqs_sxp_rix_resp_msg_t resp;
    memset(&resp, 0, sizeof resp);
    resp.opcode = opcode;
    kr_wqs_sxp_sgt_config_t *cfg = nullptr;
    int32_t size = 0;
    uint32_t codec_rc = 0;
    const uint32_t step = decode_request(payload, length, kr_wqs_sxp_sgt_config_get_struct_sz,
                                         kr_wqs_sxp_sgt_config_to_struct, &cfg, &size, &codec_rc, fn);
    if (step != 0) {
        resp.result = step == 7 ? static_cast<uint16_t>(codec_rc & 0xFFFF) : 0;
        send_reply(msg, &resp, fn);
        return 0;
    }
    // No index is read past the ones the record holds.
    const uint32_t room = static_cast<uint32_t>(size) > KR_WQS_SGT_CFG_HDR
                              ? (static_cast<uint32_t>(size) - KR_WQS_SGT_CFG_HDR) / 4
                              : 0;
    // A stated count of 8 in a record with room for 3 gives 3. This count also sizes the record
    // built below.
    const uint32_t count = cfg->num_intfs < room ? cfg->num_intfs : room;
    WQS_DBG("%s: num entries = %d \n", fn, (int)count);
    WQS_DBG("%s: sgt = %d \n", fn, (int)cfg->sgt);
    WQS_DBG("%s: old sgt = %d\n", fn, (int)cfg->old_sgt);
    int cache_rc = 0;
    const uint16_t sgt = cfg->sgt;
    for (uint32_t i = 0; i < count; i++) {
        WQS_DBG("%s: ifindex = %d \n", fn, (int)cfg->if_index[i]);
        const uint32_t ltl = kr_ifindex_to_lltl(cfg->if_index[i]);
        // The LTL replaces the interface index in place. The record for the data path takes its
        // LTLs from this same array, so this loop has to run first.
        cfg->if_index[i] = ltl;
        WQS_DBG("kr_wqs_sxp_sgt_config: ifindex: <%u>\n", (unsigned)ltl);
        kr_cfg_spec_t item;
        memset(&item, 0, sizeof item);
        item.msg = msg;
        item.ltl_or_vlan = ltl;
        item.cfg_type = KR_CFG_TYPE_INTF;
        item.sub_type = KR_WQS_PORT_SUB_TYPE;
        item.value = &sgt;
        cache_rc = kr_dov_cache_update(&item);
    }
    // A cache result of 1 means the tag was stored only, and the reply reports 0 without a
    // data-path call. A count of 0 passes both tests by and goes to the data path with an empty
    // list.
    if (count != 0 && cache_rc == 1) {
        resp.result = 0;
    } else if (count != 0 && cache_rc != 0) {
        // The cache had no room: nothing was stored to program from.
        WQS_ERR("DPA_INTERNAL_ERR %s: SGT Config Failed\n", fn);
        resp.result = 1;
    } else {
        const uint32_t bytes = KR_WQS_SGT_CFG_HDR + 4 * count;
        auto *rec = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, bytes));
        // Preset so that a failed allocation reaches the reply the same way as a failed call.
        int st = (int)KR_DPA_BAD_ARG;
        if (rec != nullptr) {
            kr_put_le16(rec + KR_WQS_CFG_MSG_ID, cfg->req_a);
            kr_put_le32(rec + KR_WQS_CFG_TOKEN, cfg->req_b);
            kr_put_le16(rec + KR_WQS_CFG_SGT, cfg->sgt);
            kr_put_le16(rec + KR_WQS_CFG_OLD_SGT, cfg->old_sgt);
            kr_put_le32(rec + KR_WQS_CFG_ACTION, cfg->value_3);
            kr_put_le32(rec + KR_WQS_CFG_COUNT, count);
            for (uint32_t i = 0; i < count; i++) kr_put_le32(rec + KR_WQS_CFG_LTLS + 4 * i, cfg->if_index[i]);
            // The record's length varies with the port count, so it travels through 'n' under
            // KR_DPA_COUNTED while the size argument is 0. Three ports make it the header plus 12
            // bytes.
            uint32_t n = bytes;
            st = wqs_dpa(KR_OP_WQS_SXP_SET_SGT, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec, 0, &n);
            kr_heap_free(kr_agent_heap, rec);
        } else {
            WQS_ERR("DPA_NO_MEMORY %s: error in allocating memory for cfg\n", fn);
        }
        if (st != 0) WQS_ERR("DPA_INTERNAL_ERR %s: SGT Config Failed\n", fn);
        // The reply has 16 bits for the result, so only the low half is kept: -1 goes out as
        // 65535.
        resp.result = static_cast<uint16_t>(static_cast<uint32_t>(st) & 0xFFFF);
        resp.req_a = cfg->req_a;
        resp.req_b = cfg->req_b;
    }
    kr_heap_free(kr_agent_heap, cfg);
    send_reply(msg, &resp, fn);
    return 0;
}

int kr_wqs_sxp_hdl_cmd(mts_msg_t *, uint32_t, uint8_t *, uint32_t) { return 0; }

// ---- Exports ----------------------------------------------------------------------------------

int kr_wqs_sxp_bulk_exp_on_global(void)
{
    const char *fn = "kr_wqs_sxp_bulk_exp_on_global";
    // Serves as cursor and result at once. All zeros starts the walk, and each call passes in the
    // entry received last to get the one after it, so the buffer must outlive the loop body and
    // stay unaltered between calls.
    uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
    for (uint32_t walked = 0; walked < kWalkLimit; walked++) {
        if (wqs_dpa(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec,
                    nullptr) != 0)
            break;
        const uint32_t ip = kr_get_le32(rec + KR_IPDB_REC_IP);
        // An address of 0 ends the walk just as a failed call does.
        if (ip == 0) break;
        const uint32_t ltl = kr_get_le32(rec + KR_IPDB_REC_LTL), bd = kr_get_le32(rec + KR_IPDB_REC_BD);
        uint16_t vlan = 0;
        uint8_t info[KR_BD_INFO_SIZE];
        // Segment domains, and domains whose record cannot be read, are exported with VLAN 0.
        if (bd_info(bd, info) && kr_get_le16(info + KR_BDI_BD_TYPE) != kBdTypeSegment)
            vlan = kr_get_le16(info + KR_BDI_VLAN);
        kr_wqs_sxp_ipsgt_be_t be;
        // A walked entry is neither a move nor a detach, so the previous index and the flag are 0.
        // The command is fixed at 1, where kr_wqs_sxp_ipdb_info passes on the notification's
        // opcode. The learn reason is not filtered, so DHCP entries are included too.
        fill_binding(&be, ip, vlan, port_ifindex(ltl), 0, rec[KR_IPDB_REC_REASON], 0, 1);
        uint16_t sgt = 0;
        // A port without a tag does not end the walk: the cursor already holds this entry, so the
        // next call moves past it.
        if (!port_sgt(ltl, &sgt) || sgt == 0) continue;
        be.sgt = sgt;
        WQS_DBG("ifindex 0x%x, ipv4 0x%x, sgt 0x%x\n", (unsigned)ltl, (unsigned)ip, (unsigned)sgt);
        // The result is not used; a failed send is logged inside and the walk goes on.
        send_binding(&be, fn, "DPA_MTS_ERR sending IP-SGT bindingfailed, error %d\n");
    }
    return 0;
}

// Returns 0 when there is no notification or the settings hold it back, and -1 when the tag cannot
// be read or is 0. A failed send is only logged and still gives 0. The settings are tested first,
// which spares the data-path calls for notifications that would be dropped.
int kr_wqs_sxp_ipdb_info(const kr_ipdb_notify_t *n)
{
    const char *fn = "kr_wqs_sxp_ipdb_info";
    if (n == nullptr) return 0;
    if (wqs_sxp_conf[0] != 0) {
        WQS_DBG("%s: Global config turned off returning \n", fn);
        return 0;
    }
    // With tracking off only reason 1 passes; with tracking on the reason does not matter.
    if (wqs_sxp_conf[1] == 0 && n->reason != kReasonDhcp) {
        WQS_DBG("%s: Device tracking is turned off and not learnt thru DHCPS \n", fn);
        return 0;
    }
    const uint32_t ifindex = port_ifindex(n->ltl);
    // An old_ltl of 0 stands for no earlier port, so the lookup is skipped and the previous index
    // is 0.
    const uint32_t prev = n->old_ltl != 0 ? port_ifindex(n->old_ltl) : 0;
    WQS_DBG("ifindex 0x%x, ipv4 0x%x, cmd %d, ifindex-old 0x%x\n", (unsigned)ifindex, (unsigned)n->ip_addr,
            (int)n->opcode, (unsigned)prev);
    uint16_t vlan = 0;
    uint8_t info[KR_BD_INFO_SIZE];
    // An unreadable bridge domain does not stop the export; the binding then goes out with VLAN 0.
    if (bd_info(n->bd, info))
        vlan = kr_get_le16(info + KR_BDI_VLAN);
    else
        WQS_ERR("DPA_BD_ERR %s: Get BD info failed for hwbd %d\n", fn, (int)n->bd);
    kr_wqs_sxp_ipsgt_be_t be;
    // 'detach' is reduced to 0 or 1, so a value of 4 is sent as 1.
    fill_binding(&be, n->ip_addr, vlan, ifindex, prev, n->reason, n->detach != 0 ? 1 : 0, n->opcode);
    uint16_t sgt = 0;
    if (!port_sgt(n->ltl, &sgt)) {
        WQS_ERR("DPA_INTERNAL_ERR SGT get call to DP failed\n");
        return -1;
    }
    if (sgt == 0) {
        WQS_DBG("SGT is zero. IPDB notification being ignored\n");
        return -1;
    }
    be.sgt = sgt;
    WQS_DBG("ifindex 0x%x, ipv4 0x%x, cmd %d, sgt 0x%x\n", (unsigned)ifindex, (unsigned)n->ip_addr, (int)n->opcode,
            (unsigned)sgt);
    send_binding(&be, fn, "DPA_MTS_ERR sending IP-SGT binding failed, error %d\n");
    return 0;
}
