// The SPAN agent: its start and staged exit, its four message handlers and
// the clean-up and port-removal entries.
#include "krspanagent.h"

#include <climits>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdov_cache.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krportagent.h"
#include "krtbl_caches.h"
#include "rix_agents_span_codecs.h"
#include "tlv_utils.h"

int (*kr_span_send_response)(mts_msg_t *msg, const void *payload, uint32_t length) = kr_agent_send_response;

namespace {

#define SPAN_ERR(...) KR_LOG(kr_debug_print_krspanagent, KR_LVL_ERROR, __VA_ARGS__)
#define SPAN_DBG(...) KR_LOG(kr_debug_print_krspanagent, KR_LVL_DEBUG, __VA_ARGS__)

constexpr uint32_t kStatusFailed = 0xFFFFFFFF;   // -1 on the wire
constexpr uint32_t kVdc = 1;

const kr_agent_handler_entry_t span_handlers[] = {
    {MTS_OPC_SPAN_SSN_IF_HW_PRG, kr_span_handle_ssn_if_hw_prg},
    {MTS_OPC_SPAN_SSN_HW_PRG, kr_span_handle_ssn_hw_prg},
    {MTS_OPC_SPAN_SSN_FILTER_PRG, kr_span_handle_ssn_filter_prg},
    {MTS_OPC_SPAN_ERSPAN_SRC_SSN_HW_PRG, kr_span_handle_erspan_src_ssn_hw_prg},
};

int dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    uint32_t count = 0;
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, &count)
                                        : (int)KR_DPA_BAD_ARG;
}

// A record of little-endian words, the rest zero.
template <size_t N>
struct words_rec {
    uint8_t b[N] = {};
    void put(size_t word, uint32_t v) { kr_put_le32(b + 4 * word, v); }
};

// The message's VLAN set holds VLAN v under 0x80 >> (v % 8); the data path's
// bit array under 1 << (v % 8).
void vlan_bits(const uint8_t *set, uint8_t *out)
{
    for (uint32_t v = 0; v < 4096; v++)
        if ((set[v >> 3] & (0x80u >> (v & 7))) != 0) out[v >> 3] |= (uint8_t)(1u << (v & 7));
}

// ---- Start and exit ---------------------------------------------------------------------

void destroy_span_bd(void)
{
    uint8_t v[4] = {};
    const uint32_t vlan = dpa(KR_OP_GET_SPAN_VLAN, 0, KR_DPA_COPY_OUT, v, sizeof v) == 0 ? kr_get_le32(v) : 0;
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)vlan);
    kr_put_le16(bd + KR_BDI_VDC, (uint16_t)kVdc);
    if (dpa(KR_OP_VLAN_LOOKUP_HWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) != 0) return;
    uint8_t zero[4] = {};
    dpa(KR_OP_DESTROY_HWBD, kr_get_le16(bd), KR_DPA_COPY_IN, zero, sizeof zero);
}

int init_failed(const char *text, int stage)
{
    SPAN_ERR(text, "kr_span_agent_init");
    kr_span_agent_do_exit(stage);
    return 1;
}

// ---- Messages -----------------------------------------------------------------------------

// The decoded request in a record of the agent heap (freed by the caller,
// also after a failure), or the decoder's code.
template <typename T>
uint32_t decode(const uint8_t *payload, uint32_t length, T **out,
                uint32_t (*to_struct)(T **, const tlv_array_t *, int32_t, uint32_t))
{
    *out = nullptr;
    // Without a length the decoder would trust the array's own count.
    if (payload == nullptr || length == 0) return TLVU_E_TRUNCATED;
    const int32_t len = length > INT32_MAX ? INT32_MAX : (int32_t)length;
    return to_struct(out, reinterpret_cast<const tlv_array_t *>(payload), len, 0);
}

void free_rec(void *rec)
{
    if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
}

template <typename T>
void send_reply(mts_msg_t *msg, const T *resp, uint32_t (*to_tlv)(const T *, uint8_t **, uint32_t *, uint32_t,
                                                                  uint32_t *, uint32_t),
                const char *fn)
{
    uint8_t *buf = nullptr;
    uint32_t allocated = 0, used = 0;
    if (to_tlv(resp, &buf, &allocated, 0, &used, 0) != 0 || buf == nullptr) {
        SPAN_ERR("SPAN_AGENT_NO_MEM %s: no mem\n", fn);
        return;
    }
    if (kr_span_send_response(msg, buf, used) < 0) SPAN_ERR("SPAN_AGENT_SEND_ERR %s: Error sending response\n", fn);
    kr_heap_free(kr_agent_heap, buf);
}

void reply_status(mts_msg_t *msg, uint32_t status, const char *fn)
{
    rix_agents_span_ssn_hw_prg_resp_t resp{};
    resp.result = status;
    send_reply(msg, &resp, rix_agents_span_ssn_hw_prg_resp_to_tlv, fn);
}

// The cache's word on one change: 0 program now, 1 stored only (or not the
// sender's to configure), KR_CACHE_REFUSED not stored.
int offer(mts_msg_t *msg, uint32_t ssn, uint32_t sub_type, const void *value)
{
    kr_cfg_spec_t item{};
    item.msg = msg;
    item.ltl_or_vlan = ssn;
    item.cfg_type = KR_CFG_TYPE_SPAN_CFG;
    item.sub_type = sub_type;
    item.value = value;
    return kr_dov_cache_update(&item);
}

// A change offered to the cache and, when the cache says so, made by one
// data-path call: 0, or -1 when the call failed or the cache had no room.
uint32_t offer_and_call(mts_msg_t *msg, uint32_t ssn, uint32_t sub_type, const void *value, uint32_t op,
                        uint32_t arg, uint32_t flags, void *buf, uint32_t size, const char *fn)
{
    const int cached = offer(msg, ssn, sub_type, value);
    if (cached == KR_CACHE_REFUSED) return kStatusFailed;
    if (cached != 0) {
        SPAN_DBG("%s: Don't apply config for this DOV.\n", fn);
        return 0;
    }
    return dpa(op, arg, flags, buf, size) != 0 ? kStatusFailed : 0;
}

// Sessions of either kind: action 0 programs 'rec' through 'op', 1 removes the session.
uint32_t program_session(mts_msg_t *msg, uint32_t action, uint32_t ssn, words_rec<KR_SPAN_DATA_SIZE> &rec, uint32_t op,
                         const char *fn)
{
    switch (action) {
    case 0:
        return offer_and_call(msg, ssn, KR_SPAN_SUB_ADD_SSN, rec.b, op, 0, KR_DPA_COPY_IN, rec.b, sizeof rec.b, fn);
    case 1: {
        // The cache reads the session from the record it is given.
        words_rec<KR_SPAN_DATA_SIZE> none;
        none.put(0, ssn);
        return offer_and_call(msg, ssn, KR_SPAN_SUB_REM_SSN, none.b, KR_OP_REMOVE_SPAN_DATA, ssn, KR_DPA_ARG_ONLY,
                              nullptr, 0, fn);
    }
    default: SPAN_DBG("   action:             Unknown\n"); return 0;
    }
}

// One interface of 34834: the status of its data-path call (0 when none was made).
uint32_t program_intf(mts_msg_t *msg, const rix_agents_span_if_hw_prg_t &req, uint32_t if_index, uint32_t ltl,
                      const char *fn)
{
    const uint32_t ssn = req.hw_ssn_id;
    const bool add = req.action == 0;
    uint32_t sub_type, op;
    const void *value;
    uint32_t size;
    words_rec<KR_SPAN_SRC_SIZE> src;
    words_rec<KR_SPAN_DST_SIZE> dst;
    if (req.port_mode == 1) {
        src.put(1, ltl);
        src.put(2, req.direction);
        sub_type = add ? KR_SPAN_SUB_ADD_SRC : KR_SPAN_SUB_REM_SRC;
        op = add ? KR_OP_SPAN_ADD_SOURCE : KR_OP_SPAN_REMOVE_SOURCE;
        value = src.b;
        size = sizeof src.b;
    } else {
        dst.put(2, if_index);
        dst.put(3, ltl);
        sub_type = add ? KR_SPAN_SUB_ADD_DST : KR_SPAN_SUB_REM_DST;
        op = add ? KR_OP_SPAN_ADD_DEST : KR_OP_SPAN_REMOVE_DEST;
        value = dst.b;
        size = sizeof dst.b;
    }
    const int cached = offer(msg, ssn, sub_type, value);
    if (cached == KR_CACHE_REFUSED) return kStatusFailed;
    if (cached != 0) {
        SPAN_DBG("%s: Don't apply config for this DOV.\n", fn);
        return 0;
    }
    uint8_t buf[KR_SPAN_DST_SIZE];
    memcpy(buf, value, size);
    const int rc = dpa(op, ssn, KR_DPA_COPY_IN, buf, size);
    if (rc == 0) return 0;
    if (req.port_mode == 1 && add)
        SPAN_ERR("%s: Cannot add src %d for ssn %d. Src has already 4 sessions configured.\n", fn, (int)ltl, (int)ssn);
    else if (add)
        SPAN_ERR("%s: Cannot add dest %d for ssn %d.\n", fn, (int)ltl, (int)ssn);
    else
        SPAN_ERR("SPAN_AGENT_PORT_NOT_FOUND %s: Can't find %d in ssn %d.\n", fn, (int)ltl, (int)ssn);
    return (uint32_t)rc;
}

}  // namespace

// ---- Start and exit ---------------------------------------------------------------------------

int kr_span_agent_init(void)
{
    uint8_t v[4] = {};
    uint32_t vlan = 1;
    if (dpa(KR_OP_GET_PORT_NATIVE_VLAN, KR_SPAN_AGENT_LTL, KR_DPA_COPY_OUT, v, sizeof v) != 0) {
        SPAN_ERR("SPAN_AGENT_INIT_ERROR (%s) Error getting SPAN port native VLAN\n", "kr_span_agent_init");
    } else {
        vlan = kr_get_le32(v);
        kr_put_le32(v, vlan);
        if (dpa(KR_OP_SET_SPAN_VLAN, 0, KR_DPA_COPY_IN, v, sizeof v) != 0)
            return init_failed("SPAN_AGENT_INIT_ERROR (%s) Error setting SPAN VLAN\n", 6);
    }

    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)vlan);
    kr_put_le16(bd + KR_BDI_VDC, (uint16_t)kVdc);
    kr_put_le32(bd + KR_BDI_SWBD, vlan);
    if (dpa(KR_OP_CREATE_BD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) != 0)
        return init_failed("SPAN_AGENT_INIT_ERROR (%s) Failed creating SPAN BD\n", 5);
    if (kr_pixm_set_cbl_state(nullptr, KR_SPAN_AGENT_LTL, vlan, 1, 0) != 0)
        return init_failed("SPAN_AGENT_INIT_ERROR (%s) Cannot set CBL state for SPAN LTL\n", 5);

    uint8_t card[4] = {};
    if (dpa(KR_OP_GET_CARD_NUMBER, 0, KR_DPA_COPY_OUT, card, sizeof card) != 0)
        return init_failed("SPAN_AGENT_INIT_ERROR (%s) Cannot get card number\n", 4);
    uint8_t if_index[4];
    kr_put_le32(if_index, KR_SPAN_AGENT_IF_INDEX | (kr_get_le32(card) << 8));
    if (dpa(KR_OP_SET_PORT_IF_INDEX, KR_SPAN_AGENT_LTL, KR_DPA_COPY_IN, if_index, sizeof if_index) != 0)
        return init_failed("SPAN_AGENT_INIT_ERROR (%s) Failed to set SPAN LTL if_index\n", 4);

    uint8_t mac[KR_CARD_MAC_SIZE] = {};
    if (dpa(KR_OP_GET_CARD_MAC_ADDRESS, KR_SPAN_AGENT_LTL, KR_DPA_COPY_OUT, mac, sizeof mac) != 0)
        return init_failed("SPAN_AGENT_INIT_ERROR (%s) Cannot get SPAN MAC address\n", 3);
    uint8_t port_mac[KR_CARD_MAC_SIZE];
    memcpy(port_mac, mac, sizeof mac);
    if (dpa(KR_OP_SET_PORT_MAC_ADDR, KR_SPAN_AGENT_LTL, KR_DPA_COPY_IN | KR_DPA_COUNTED, port_mac, sizeof port_mac) != 0)
        return init_failed("SPAN_AGENT_INIT_ERROR (%s) Failed to set port mac addr\n", 2);

    uint8_t entry[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    kr_put_le32(entry + KR_FTE_LTL, KR_SPAN_AGENT_LTL);
    memcpy(entry + KR_FTE_MAC, mac, sizeof mac);
    entry[KR_FTE_FLAGS] = KR_FTE_F_STATIC;
    (void)dpa(KR_OP_ADD_BD_FT_ENTRY, vlan, KR_DPA_COPY_IN, entry, sizeof entry);

    for (const kr_agent_handler_entry_t &h : span_handlers) {
        if (kr_install_agent_handler(h.opcode, h.handler) != 0) {
            SPAN_ERR("SPAN_AGENT_INIT_ERROR (%s) Cannot install handler for opcode %u\n", "kr_span_agent_init",
                     (unsigned)h.opcode);
            kr_span_agent_do_exit(1);
            return 1;
        }
    }
    return 0;
}

int kr_span_agent_do_exit(int stage)
{
    switch (stage) {
    case 0:
        for (const kr_agent_handler_entry_t &h : span_handlers) kr_uninstall_agent_handler(h.opcode);
        [[fallthrough]];
    case 1:
    case 2:
    case 3:
    case 4: destroy_span_bd(); break;
    case 5:
    case 6: break;
    default: SPAN_ERR("SPAN_AGENT_EXIT_CODE_ERROR Invalid failure code %d given to %s\n", stage, __func__); break;
    }
    return stage == 0 ? 0 : 1;
}

int kr_span_agent_exit(void)
{
    kr_span_agent_do_exit(0);
    return 0;
}

// ---- Messages -----------------------------------------------------------------------------------

int kr_span_handle_ssn_hw_prg(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = __func__;
    rix_agents_span_ssn_hw_prg_t *req = nullptr;
    uint32_t status = decode(payload, length, &req, rix_agents_span_ssn_hw_prg_to_struct);
    if (status == 0) {
        SPAN_DBG("%s: action %u ssn %u dst_ltl %u\n", fn, (unsigned)req->action, (unsigned)req->hw_ssn_id,
                 (unsigned)req->dst_ltl);
        words_rec<KR_SPAN_DATA_SIZE> rec;
        rec.put(0, req->hw_ssn_id);
        status = program_session(msg, req->action, req->hw_ssn_id, rec, KR_OP_ADD_SPAN_DATA, fn);
    }
    reply_status(msg, status, fn);
    free_rec(req);
    return 0;
}

int kr_span_handle_erspan_src_ssn_hw_prg(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = __func__;
    rix_agents_span_erspan_src_prg_t *req = nullptr;
    uint32_t status = decode(payload, length, &req, rix_agents_span_erspan_src_prg_to_struct);
    if (status == 0) {
        SPAN_DBG("%s: action %u ssn %u erspan_id %u\n", fn, (unsigned)req->action, (unsigned)req->hw_ssn_id,
                 (unsigned)req->erspan_id);
        words_rec<KR_SPAN_DATA_SIZE> rec;
        const uint32_t w[9] = {req->hw_ssn_id, req->dst_ip,  KR_SPAN_ERSPAN, req->erspan_id, req->ttl,
                               req->ip_prec,   req->dscp,    req->mtu,       req->hdr_version};
        for (size_t i = 0; i < 9; i++) rec.put(i, w[i]);
        status = program_session(msg, req->action, req->hw_ssn_id, rec, KR_OP_ADD_ERSPAN_DATA, fn);
    }
    reply_status(msg, status, fn);
    free_rec(req);
    return 0;
}

int kr_span_handle_ssn_filter_prg(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = __func__;
    rix_agents_span_ssn_filter_prg_t *req = nullptr;
    uint32_t status = decode(payload, length, &req, rix_agents_span_ssn_filter_prg_to_struct);
    if (status == 0) {
        const uint32_t ssn = req->hw_ssn_id;
        uint8_t rec[KR_SPAN_FILTER_REC_SIZE] = {};
        kr_put_le32(rec, ssn);
        kr_put_le32(rec + 4, req->direction);
        if (req->action == 0) {
            vlan_bits(req->vlans.bits, rec + 8);
            status = offer_and_call(msg, ssn, KR_SPAN_SUB_ADD_FILTER, rec, KR_OP_SET_SPAN_FILTER, 0, KR_DPA_COPY_IN,
                                    rec, sizeof rec, fn);
        } else if (req->action == 1) {
            const int cached = offer(msg, ssn, KR_SPAN_SUB_REM_FILTER, rec);
            if (cached == KR_CACHE_REFUSED) status = kStatusFailed;
            else if (cached != 0) SPAN_DBG("We don't need this, ignoring...\n");
        } else {
            SPAN_DBG("   action:             Unknown\n");
        }
    }
    reply_status(msg, status, fn);
    free_rec(req);
    return 0;
}

int kr_span_handle_ssn_if_hw_prg(mts_msg_t *msg, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = __func__;
    rix_agents_span_if_hw_prg_t *req = nullptr;
    uint32_t *if_err = nullptr;
    uint32_t status = decode(payload, length, &req, rix_agents_span_if_hw_prg_to_struct);
    uint32_t n = 0;
    if (status == 0) {
        n = req->num_intf;
        if (n == 0) {
            SPAN_ERR("SPAN_AGENT_INVALID_PARAM %s: Incorrect num_if: %d\n", fn, (int)n);
            status = kStatusFailed;
        } else if ((if_err = static_cast<uint32_t *>(kr_heap_alloc(kr_agent_heap, 4 * n))) == nullptr) {
            SPAN_ERR("SPAN_AGENT_NO_MEM %s: Cannot allocate if_err.\n", fn);
            status = kStatusFailed;
        } else {
            memset(if_err, 0, 4 * n);
        }
    }
    for (uint32_t i = 0; status == 0 && i < n; i++) {
        const uint32_t if_index = req->intfs[i].if_index;
        const uint32_t ltl = kr_ifindex_to_lltl(if_index);
        if (req->action != 0 && req->action != 1) continue;
        if (req->port_mode == 1 && ltl == 0) {
            SPAN_ERR("%s: Incorrect ltl %d for ssn %d.\n", fn, (int)ltl, (int)req->hw_ssn_id);
            continue;
        }
        if (req->port_mode != 1 && req->port_mode != 2) {
            SPAN_ERR("SPAN_AGENT_INVALID_PARAM %s: Incorrect port mode %d.\n", fn, (int)req->port_mode);
            status = kStatusFailed;
            break;
        }
        if_err[i] = program_intf(msg, *req, if_index, ltl, fn);
    }

    const uint32_t items = status == 0 ? n : 0;
    auto *resp = static_cast<rix_agents_span_if_hw_prg_resp_t *>(
        kr_heap_alloc(kr_agent_heap, sizeof(rix_agents_span_if_hw_prg_resp_t) + items * 8));
    if (resp == nullptr) {
        SPAN_ERR("SPAN_AGENT_NO_MEM %s: no mem\n", fn);
    } else {
        resp->result = status;
        resp->num_intf = items;
        for (uint32_t i = 0; i < items; i++) {
            resp->intfs[i].if_index = req->intfs[i].if_index;
            resp->intfs[i].result = if_err[i];
        }
        send_reply(msg, resp, rix_agents_span_if_hw_prg_resp_to_tlv, fn);
        kr_heap_free(kr_agent_heap, resp);
    }
    free_rec(if_err);
    free_rec(req);
    return 0;
}

// ---- Clean-up and port removal --------------------------------------------------------------------

void kr_spanagent_cleanup(uint32_t flag)
{
    if (flag == 0) {
        SPAN_DBG("Skipping SPAN Cleanup\n");
        return;
    }
    if (dpa(KR_OP_SPAN_CLEANUP, 0, KR_DPA_ARG_ONLY, nullptr, 0) != 0)
        SPAN_ERR("(%s) SPAN cleanup failed\n", __func__);
}

void kr_span_agent_explicit_src_dest_remove(uint32_t ltl)
{
    const char *fn = __func__;
    if (dpa(KR_OP_IS_SPAN_DEST_REMOVE, ltl, KR_DPA_ARG_ONLY, nullptr, 0) != 0)
        SPAN_DBG("(%s) LTL - %d not a span destination\n", fn, (int)ltl);
    if (kr_remove_src_dest_from_span_cache(ltl) == 0)
        SPAN_DBG("(%s) Cleared src/dest - %d from span cache\n", fn, (int)ltl);
    else
        SPAN_ERR("(%s) Could not clear src/dest - %d from span cache\n", fn, (int)ltl);
}
