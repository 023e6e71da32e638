// The MAC-table queries: the whole table (148500), walking the VLAN bridge
// domains and then the segment ones with display filters, a count-only mode
// and one named segment; and one VLAN's bridge domain (148520), read from the
// data path in batches. Each answer holds at most kr_l2_max_entries entries
// and, when full, the cookie from which the supervisor asks for the rest.
//
// A resumed walk goes on in the cookie's bridge domain from the cookie
// address: operation 15 answers the entry after that address in the table's
// order, whether the address is still there or has aged out meanwhile, so
// every entry that stayed is listed once and a listing is never cut short.
#include <cstring>
#include <ctime>

#include "kr_bytes.h"
#include "kr_mac_age.h"
#include "aipc.h"
#include "kragent.h"
#include "krdemux_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krportagent.h"
#include "rix_agents_mac_codecs.h"

int (*kr_l2_send_response)(mts_msg_t *msg, const void *payload, uint32_t length) = kr_agent_send_response;

namespace {

constexpr uint32_t KIND_VLAN = 0, KIND_SEGMENT = 1;
constexpr uint8_t OPT_ALL = 0, OPT_VLANS = 1, OPT_SEGMENTS = 2;
constexpr uint32_t FLAGS_TWO_BUFFERS = KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_TWO_BUFFERS;
constexpr uint32_t FLAGS_BATCH = KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED;
constexpr uint32_t BD_NAME_CHARS = 128;
constexpr uint32_t MAC_LEN = 6;
constexpr uint16_t TLV_BD_NAME = 149;
constexpr uint16_t BD_TYPE_SEGMENT = 1;

uint32_t answer_size() { return (uint32_t)sizeof(rix_agents_get_mac_rsp_msg_t) + kr_l2_max_entries * 28u; }

uint32_t now_s()
{
    struct timespec ts;
    kr_agent_clock_gettime(CLOCK_REALTIME, &ts);
    return (uint32_t)ts.tv_sec;
}

const rix_agents_get_mac_cli_req_t *filter_of(const rix_agents_get_mac_req_msg_t *r)
{
    return reinterpret_cast<const rix_agents_get_mac_cli_req_t *>(r->cli_filter);
}
const rix_agents_get_mac_cookie_t *cookie_of(const rix_agents_get_mac_req_msg_t *r)
{
    return reinterpret_cast<const rix_agents_get_mac_cookie_t *>(r->cookie);
}
rix_agents_get_mac_cookie_t *cookie_of(rix_agents_get_mac_rsp_msg_t *r)
{
    return reinterpret_cast<rix_agents_get_mac_cookie_t *>(r->cookie);
}
rix_agents_l2_entry_t *entry_at(rix_agents_get_mac_rsp_msg_t *r, uint32_t i)
{
    return reinterpret_cast<rix_agents_l2_entry_t *>(reinterpret_cast<uint8_t *>(r) +
                                                     offsetof(rix_agents_get_mac_rsp_msg_t, entries) + 28 * i);
}

// Operation 15: the entry after 'cookie' in 'hwbd' into 'entry'.
int next_entry(uint32_t hwbd, uint8_t *cookie, uint8_t *entry)
{
    uint32_t count1 = 0, count2 = 0;
    memset(entry, 0, KR_BD_FT_ENTRY_BUF_SIZE);
    if (kr_agent_dpa_call2 == nullptr) return KR_DPA_BAD_ARG;
    return kr_agent_dpa_call2(KR_OP_GET_NEXT_BD_FT_ENTRY, hwbd, FLAGS_TWO_BUFFERS, cookie, MAC_LEN, &count1, entry,
                              KR_BD_FT_ENTRY_BUF_SIZE, &count2);
}

bool bd_info(uint32_t hwbd, uint8_t *rec)
{
    memset(rec, 0, KR_BD_INFO_SIZE);
    return kr_l2_dpa_call(KR_OP_GET_BD_INFO, hwbd, KR_DPA_COPY_OUT, rec, KR_BD_INFO_SIZE) == 0;
}

void trace_timeout(uint32_t hwbd, uint32_t shown_as)
{
    uint32_t timeout = 0;
    if (kr_l2_dpa_get32(KR_OP_GET_BD_FT_TIMEOUT, hwbd, &timeout) != 0)
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED Could not get BD %d's Timeout. Using Default age of %d\n",
               (int)shown_as, (int)KR_L2_DEFAULT_BD_AGE);
}

// Fills the answer's entry 'e' from the copy-out entry 'fte'.
void fill_entry(rix_agents_l2_entry_t *e, const uint8_t *fte)
{
    const uint32_t ltl = kr_get_le32(fte + KR_FTE_LTL);
    const uint8_t flags = fte[KR_FTE_FLAGS];
    memcpy(e->mac, fte + KR_FTE_MAC, 6);
    e->if_index = kr_l2_answer_if_index(ltl);
    e->age = kr_get_mac_age(kr_agent_dpa_call, ltl, flags, kr_get_le32(fte + KR_FTE_LAST_SEEN),
                            kr_get_le32(fte + KR_FTE_NOW));
    e->flags = kr_l2_answer_flags(flags);
    L2_LOG(KR_LVL_DEBUG, "flags 0x%08x\n", e->flags);
}

// One whole-table query in progress.
struct walk_t {
    rix_agents_get_mac_req_msg_t *req;
    rix_agents_get_mac_rsp_msg_t *rsp;
    const rix_agents_get_mac_cli_req_t *filter;
    uint32_t count = 0;
    uint32_t last_heartbeat = 0;
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    uint8_t entry[KR_BD_FT_ENTRY_BUF_SIZE] = {};

    bool full() const { return count >= kr_l2_max_entries; }
    void finish()
    {
        rsp->num_entries = count;
        rsp->done = 1;
    }
    void finish_empty()
    {
        rsp->num_entries = 0;
        rsp->done = 1;
    }

    // The cookie address the walk of one bridge domain starts after: the
    // request's, in the first bridge domain of a resumed walk; else none.
    void start_address(uint8_t cookie[6])
    {
        memset(cookie, 0, 6);
        if (req->cookie_valid == 0) return;
        req->cookie_valid = 0;
        L2_LOG(KR_LVL_DEBUG, "cookie_valid, find last MAC\n");
        memcpy(cookie, cookie_of(req)->mac, 6);
    }

    // True when the answer is to go out now.
    bool vlan_bd(uint32_t vlan)
    {
        kr_demux_check_n_send_dov_heartbeat(&last_heartbeat);
        memset(bd, 0, sizeof bd);
        kr_put_le32(bd + KR_BDI_SWBD, vlan);
        if (dpa_kr_get_hwbd_for_swbd(bd) != 0) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_BD %s: Get hwbd failed for swbd %d\n", "kr_l2_agent_get_mac", (int)vlan);
            return false;
        }
        const uint32_t hwbd = kr_get_le32(bd + KR_BDI_HWBD);
        if (!bd_info(hwbd, bd)) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_BD %s: Get BD info failed for hwbd %d\n", "kr_l2_agent_get_mac",
                   (int)hwbd);
            return false;
        }
        trace_timeout(hwbd, vlan);
        uint8_t cookie[6];
        start_address(cookie);
        kr_l2_agent_copy_mac(KIND_VLAN, hwbd, cookie, entry, req, rsp, &count, bd);
        return full();
    }

    void vlan_walk(uint32_t vlan)
    {
        for (;;) {
            if (vlan_bd(vlan)) return;
            if (filter->vlan_on == 1) {
                finish();
                return;
            }
            uint32_t next = 0;
            if (kr_l2_dpa_get32(KR_OP_GET_NEXT_VLAN, vlan, &next) != 0 || next <= vlan) break;
            vlan = next;
        }
        uint32_t first = 0;
        if (dpa_kr_get_next_seg_hwbd(0, &first) != 0) {
            finish();
            return;
        }
        segment_walk(first);
    }

    void segment_walk(uint32_t hwbd)
    {
        for (;;) {
            kr_demux_check_n_send_dov_heartbeat(&last_heartbeat);
            if (!bd_info(hwbd, bd)) {
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_BD %s: Get BD info failed for hwbd %d\n", "kr_l2_agent_get_mac",
                       (int)hwbd);
            } else if (kr_get_le16(bd + KR_BDI_BD_TYPE) == BD_TYPE_SEGMENT) {
                trace_timeout(hwbd, hwbd);
                uint8_t cookie[6];
                start_address(cookie);
                kr_l2_agent_copy_mac(KIND_SEGMENT, hwbd, cookie, entry, req, rsp, &count, bd);
                if (full()) return;
            }
            uint32_t next = 0;
            if (req->single_bd == 1 || dpa_kr_get_next_seg_hwbd(hwbd, &next) != 0 || next <= hwbd) {
                finish();
                return;
            }
            hwbd = next;
        }
    }

    // The segment walk from the first segment bridge domain; empty without one.
    void segments_from_first()
    {
        uint32_t first = 0;
        if (dpa_kr_get_next_seg_hwbd(0, &first) != 0)
            finish_empty();
        else
            segment_walk(first);
    }

    // The VLAN walk from the first configured VLAN, the segments without one.
    void vlans_from_first()
    {
        uint32_t first = 0;
        if (kr_l2_dpa_get32(KR_OP_GET_NEXT_VLAN, 0, &first) == 0)
            vlan_walk(first);
        else
            segments_from_first();
    }

    void fresh()
    {
        switch (req->get_option) {
        case OPT_ALL: vlans_from_first(); return;
        case OPT_VLANS:
            if (filter->vlan_on == 1)
                vlan_walk(filter->vlan);
            else
                vlans_from_first();
            return;
        case OPT_SEGMENTS:
            if (req->single_bd == 1) {
                L2_LOG(KR_LVL_DEBUG, "GET MAC for segment %s \n", reinterpret_cast<const char *>(req->bd_name));
                memset(bd, 0, sizeof bd);
                memcpy(bd + KR_BDI_NAME, req->bd_name, strnlen((const char *)req->bd_name, BD_NAME_CHARS));
                if (kr_l2_dpa_call(KR_OP_GET_HWBD_FOR_BDNAME, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd, sizeof bd) !=
                        0 ||
                    kr_get_le32(bd + KR_BDI_HWBD) == 0) {
                    finish_empty();
                    return;
                }
                segment_walk(kr_get_le32(bd + KR_BDI_HWBD));
                return;
            }
            segments_from_first();
            return;
        default:
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_PARAMS MAC entries 0. Wrong GET MAC option\n");
            finish_empty();
        }
    }

    void resumed()
    {
        const uint32_t vlan = cookie_of(req)->vlan;
        if (vlan != 0 && req->swbd != 0) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_PARAMS In the cookie both vlan and swbd are set \n");
            finish_empty();
            return;
        }
        uint32_t hwbd = 0;
        if (vlan != 0) {
            L2_LOG(KR_LVL_DEBUG, "cookie_valid, find last vlan %d\n", (int)vlan);
            if (kr_l2_hwbd_of_swbd(vlan, &hwbd)) {
                L2_LOG(KR_LVL_DEBUG, "Found the BD asked for %d\n", (int)hwbd);
                vlan_walk(vlan);
                return;
            }
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_BD %s: Get hwbd failed for swbd %d\n", "kr_l2_agent_get_mac", (int)vlan);
            if (filter->vlan_on == 1) {
                finish_empty();
                return;
            }
            // The cookie's address was in the VLAN that went: the segments
            // are listed from their start.
            req->cookie_valid = 0;
            segments_from_first();
            return;
        }
        if (req->swbd != 0) {
            L2_LOG(KR_LVL_DEBUG, "cookie_valid, find last swbd %d\n", (int)req->swbd);
            if (kr_l2_hwbd_of_swbd(req->swbd, &hwbd)) {
                L2_LOG(KR_LVL_DEBUG, "Found the BD asked for %d\n", (int)hwbd);
                segment_walk(hwbd);
                return;
            }
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_BD %s: Get hwbd failed for swbd %d\n", "kr_l2_agent_get_mac",
                   (int)req->swbd);
            finish_empty();
            return;
        }
        vlans_from_first();
    }
};

// Encodes and sends the answer; nothing when it cannot be encoded.
void send_answer(mts_msg_t *msg, rix_agents_get_mac_rsp_msg_t *rsp, const rix_agents_get_mac_req_msg_t *req)
{
    rsp->rr_token = req->rr_token;
    L2_LOG(KR_LVL_DEBUG, "MAC entries %d\n", (int)rsp->num_entries);
    L2_LOG(KR_LVL_DEBUG, "rsp rr_token %d\n", (int)rsp->rr_token);
    L2_LOG(KR_LVL_DEBUG, "req rr_token %d\n", (int)req->rr_token);
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (rix_agents_get_mac_rsp_msg_to_tlv(rsp, &tlv, &allocated, 0, &used, 0) != 0 || tlv == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR rsp msg to TLV failed \n");
    } else if (kr_l2_send_response(msg, tlv, used) < 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR kr_l2_agent_handler: send failed\n");
    }
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
}

// Steps 2 and 3 of both queries: the request decoded and the answer
// allocated, zero-filled. -1 or -12 when the query ends here.
int open_query(uint8_t *payload, uint32_t length, rix_agents_get_mac_req_msg_t **req,
               rix_agents_get_mac_rsp_msg_t **rsp)
{
    *req = nullptr;
    *rsp = nullptr;
    uint32_t rc = TLVU_E_INVALID;
    // A name the supervisor left unterminated is not a name.
    if (payload != nullptr && length <= INT32_MAX &&
        kr_l2_names_terminated(payload, length, TLV_BD_NAME, sizeof((*req)->bd_name)))
        rc = rix_agents_get_mac_req_msg_to_struct(req, payload, (int32_t)length, 0);
    if (rc != 0 || *req == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
        if (*req != nullptr) kr_heap_free(kr_agent_heap, *req);
        *req = nullptr;
        return -1;
    }
    L2_LOG(KR_LVL_DEBUG, "cli_req %d\n", (int)(*req)->cli_req);
    L2_LOG(KR_LVL_DEBUG, "sizeof(rix_agents_l2_entry_t) %d\n", (int)sizeof(rix_agents_l2_entry_t));
    const uint32_t size = answer_size();
    *rsp = static_cast<rix_agents_get_mac_rsp_msg_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (*rsp == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_MEM krl2agent heap alloc failed, size %d\n", (int)size);
        kr_heap_free(kr_agent_heap, *req);
        *req = nullptr;
        return -12;
    }
    memset(*rsp, 0, size);
    return 0;
}

void close_query(rix_agents_get_mac_req_msg_t *req, rix_agents_get_mac_rsp_msg_t *rsp)
{
    kr_heap_free(kr_agent_heap, req);
    kr_heap_free(kr_agent_heap, rsp);
}

}  // namespace

int kr_l2_agent_copy_mac(uint32_t kind, uint32_t hwbd, uint8_t *cookie, uint8_t *entry,
                         const rix_agents_get_mac_req_msg_t *request, rix_agents_get_mac_rsp_msg_t *answer,
                         uint32_t *count, const uint8_t *bd)
{
    const rix_agents_get_mac_cli_req_t *f = filter_of(request);
    uint32_t filter_ltl = 0;
    if (f->if_on) {
        filter_ltl = kr_ifindex_to_lltl(f->if_index);
        L2_LOG(KR_LVL_DEBUG, "Asked ifindex 0x%08x, Corresponding ltl : 0x%08x \n", f->if_index, filter_ltl);
    }
    const uint32_t swbd = kr_get_le32(bd + KR_BDI_SWBD);
    while (*count < kr_l2_max_entries) {
        if (next_entry(hwbd, cookie, entry) != 0) return 0;
        memcpy(cookie, entry + KR_FTE_MAC, 6);
        const uint8_t flags = entry[KR_FTE_FLAGS];
        const uint32_t ltl = kr_get_le32(entry + KR_FTE_LTL);
        const bool is_static = (flags & KR_FTE_F_STATIC) != 0;
        if (f->mac_on && memcmp(entry + KR_FTE_MAC, f->mac, 6) != 0) continue;
        if (f->dynamic_only && is_static) continue;
        if (f->static_only && !is_static) continue;
        if (f->secure_only && (flags & KR_FTE_F_SECURE) == 0) continue;
        if (f->if_on) {
            L2_LOG(KR_LVL_DEBUG, "LTL of MAC read from FT 0x%08x \n", ltl);
            if (ltl != filter_ltl) continue;
        }
        if ((kr_debug_print_krl2agent & KR_LVL_DEBUG) != 0) {
            char owner[20], mac[18];
            kr_get_mac_app_owner(flags, owner, sizeof owner);
            const uint32_t r = kr_get_le32(entry + KR_FTE_REMOTE_VTEP);
            L2_LOG(KR_LVL_DEBUG, "Copy type(%s) apps(%s) MAC %s  LTL %5d remote ip %d.%d.%d.%d\n",
                   kr_get_mac_type(flags), owner, kr_l2_mac_text(entry + KR_FTE_MAC, mac), (int)ltl,
                   (int)(r >> 24), (int)(r >> 16 & 0xFF), (int)(r >> 8 & 0xFF), (int)(r & 0xFF));
        }
        rix_agents_l2_entry_t *e = entry_at(answer, *count);
        fill_entry(e, entry);
        e->remote_ip = kr_get_le32(entry + KR_FTE_REMOTE_VTEP);
        if (kind == KIND_VLAN) {
            e->vlan = (uint16_t)swbd;
            e->swbd = 0;
        } else {
            e->vlan = 0;
            e->swbd = swbd;
        }
        (*count)++;
        if (*count == kr_l2_max_entries) {
            L2_LOG(KR_LVL_DEBUG, "Hit the max(%d) that can be filled in a message\n", (int)kr_l2_max_entries);
            answer->num_entries = *count;
            answer->done = 0;
            answer->more = 1;
            rix_agents_get_mac_cookie_t *c = cookie_of(answer);
            if (kind == KIND_VLAN) {
                answer->swbd = 0;
                c->vlan = (uint16_t)swbd;
            } else {
                c->vlan = 0;
                answer->swbd = swbd;
            }
            memcpy(c->mac, e->mac, 6);
        }
    }
    return 0;
}

int kr_l2_agent_get_mac(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent_get_mac(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_GET_MAC) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_GET_MAC %d\n", (int)opcode);
        return -1;
    }
    rix_agents_get_mac_req_msg_t *req;
    rix_agents_get_mac_rsp_msg_t *rsp;
    if (int rc = open_query(payload, length, &req, &rsp); rc != 0) return rc;
    walk_t w{req, rsp, filter_of(req)};
    w.last_heartbeat = now_s();
    const rix_agents_get_mac_cli_req_t *f = w.filter;
    if (req->count_only & 1) {
        uint8_t rec[KR_FT_NUM_ENTRIES_REC_SIZE] = {};
        uint64_t total = 0;
        if (kr_l2_dpa_call(KR_OP_GET_NUM_FT_ENTRIES, 0, KR_DPA_COPY_OUT, rec, sizeof rec) == 0)
            total = kr_get_le64(rec + KR_FT_NUM_ENTRIES_TOTAL);
        rsp->done = 1;
        rsp->num_entries = 0;
        rsp->total_entries = (uint32_t)total;
        rsp->max_entries = KR_L2_MAX_TABLE_ENTRIES;
    } else {
        bool this_module = true;
        if (f->module_on) {
            L2_LOG(KR_LVL_DEBUG, "Module num = %d\n", (int)f->module);
            uint32_t card = 0;
            // Without the card number the host cannot say the module is its own.
            if (kr_l2_dpa_get32(KR_OP_GET_CARD_NUMBER, 0, &card) != 0) {
                L2_LOG(KR_LVL_DEBUG, "ERROR: Cannot get local card number\n");
                this_module = false;
            }
            L2_LOG(KR_LVL_DEBUG, "Slot Num: %d\n", (int)card);
            if (this_module && (uint32_t)f->module - 1 != card) this_module = false;
        }
        if (!this_module)
            w.finish_empty();
        else if (req->cookie_valid == 0)
            w.fresh();
        else
            w.resumed();
    }
    send_answer(msg, rsp, req);
    close_query(req, rsp);
    return 0;
}

// ---- One VLAN ---------------------------------------------------------------------------------

int kr_l2_agent_get_mac_vlan(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_get_mac_vlan";
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent_get_mac_vlan(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_SDB_GET_MAC) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_SDB_GET_MAC %d\n", (int)opcode);
        return -1;
    }
    L2_LOG(KR_LVL_DEBUG, "Received SDB Get Mac\n");
    uint32_t last_heartbeat = now_s();
    rix_agents_get_mac_req_msg_t *req;
    rix_agents_get_mac_rsp_msg_t *rsp;
    if (int rc = open_query(payload, length, &req, &rsp); rc != 0) return rc;

    const bool resumed = req->cookie_valid != 0;
    uint32_t vlan;
    if (resumed) {
        vlan = cookie_of(req)->vlan;
        L2_LOG(KR_LVL_DEBUG, "cookie_valid, find last VLAN %d\n", (int)vlan);
    } else {
        vlan = kr_get_le16(req->vlan_req + offsetof(rix_agents_get_mac_req_t, vlan));
    }
    rsp->vlan = (uint16_t)vlan;
    uint32_t hwbd = 0;
    uint8_t *batch = nullptr;
    uint32_t count = 0;
    bool skip_cookie_entry = false;
    if (!kr_l2_hwbd_of_swbd(vlan, &hwbd)) {
        if (!resumed) L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_BD %s: Get HWBD failed for SWBD %d \n", fn, (int)vlan);
        rsp->done = 1;
    } else {
        L2_LOG(KR_LVL_DEBUG, "HWBD %d\n", (int)hwbd);
        uint32_t timeout = 0;
        if (kr_l2_dpa_get32(KR_OP_GET_BD_FT_TIMEOUT, hwbd, &timeout) != 0) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED Could not get SWBD %d's Timeout. Using Default age of %d\n",
                   (int)vlan, (int)KR_L2_DEFAULT_BD_AGE);
            timeout = KR_L2_DEFAULT_BD_AGE;
        }
        L2_LOG(KR_LVL_DEBUG, "HW_BD %d's Timeout : %d\n", (int)hwbd, (int)timeout);
        const uint32_t batch_size = KR_FT_BATCH_HDR_SIZE + KR_FT_BATCH_STRIDE * kr_l2_max_entries;
        batch = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, batch_size));
        if (batch == nullptr) {
            L2_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s krvxlan heap alloc failed, size %d\n", fn, (int)batch_size);
            rsp->done = 1;
        } else {
            memset(batch, 0, batch_size);
            if (resumed) {
                memcpy(batch + KR_FT_BATCH_COOKIE_MAC, cookie_of(req)->mac, 6);
                kr_put_le32(batch + KR_FT_BATCH_COOKIE_BD, hwbd);
                skip_cookie_entry = true;
            }
        }
    }
    while (batch != nullptr) {
        const uint32_t want = kr_l2_max_entries - count;
        uint8_t before[KR_FT_BATCH_COUNT];
        memcpy(before, batch, sizeof before);
        kr_put_le32(batch + KR_FT_BATCH_COUNT, want);
        batch[KR_FT_BATCH_DONE] = 0;
        uint32_t room = want * KR_FT_BATCH_STRIDE;
        if (kr_agent_dpa_call == nullptr ||
            kr_agent_dpa_call(KR_OP_GET_NEXT_BD_FT_ENTRIES, hwbd, FLAGS_BATCH, batch, KR_FT_BATCH_HDR_SIZE, &room) != 0) {
            rsp->done = 1;
            break;
        }
        uint32_t got = kr_get_le32(batch + KR_FT_BATCH_COUNT);
        if (got > want) got = want;
        L2_LOG(KR_LVL_DEBUG, "Number of entries retrieved %d \n", (int)got);
        for (uint32_t i = 0; i < got; i++) {
            const uint8_t *fte = batch + KR_FT_BATCH_HDR_SIZE + i * KR_FT_BATCH_STRIDE;
            // The data path resumes at its cookie: the entry of the cookie's
            // address, still there, is the last one the previous page held.
            if (skip_cookie_entry) {
                skip_cookie_entry = false;
                if (memcmp(fte + KR_FTE_MAC, cookie_of(req)->mac, MAC_LEN) == 0) continue;
            }
            if ((kr_debug_print_krl2agent & KR_LVL_DEBUG) != 0) {
                char owner[20], mac[18];
                kr_get_mac_app_owner(fte[KR_FTE_FLAGS], owner, sizeof owner);
                L2_LOG(KR_LVL_DEBUG, "Copy type(%s) apps(%s) MAC %s  LTL %5d\n",
                       kr_get_mac_type(fte[KR_FTE_FLAGS]), owner, kr_l2_mac_text(fte + KR_FTE_MAC, mac),
                       (int)kr_get_le32(fte + KR_FTE_LTL));
            }
            rix_agents_l2_entry_t *e = entry_at(rsp, count);
            fill_entry(e, fte);
            e->vlan = (uint16_t)vlan;
            count++;
        }
        const bool end = batch[KR_FT_BATCH_DONE] == 1;
        if (count == kr_l2_max_entries) {
            L2_LOG(KR_LVL_DEBUG, "MAC entries %d\n", (int)count);
            if (end) {
                rsp->done = 1;
            } else {
                rsp->more = 1;
                rsp->done = 0;
                cookie_of(rsp)->vlan = (uint16_t)vlan;
                memcpy(cookie_of(rsp)->mac, entry_at(rsp, count - 1)->mac, 6);
            }
            break;
        }
        // A data path that neither ends the walk nor moves its cookie would
        // hold the agent here for good.
        if (end || (got == 0 && memcmp(before, batch, sizeof before) == 0)) {
            rsp->done = 1;
            break;
        }
        kr_demux_check_n_send_dov_heartbeat(&last_heartbeat);
        L2_LOG(KR_LVL_DEBUG, "Will query the DP again for MACs \n");
    }
    rsp->num_entries = count;
    if (batch != nullptr) kr_heap_free(kr_agent_heap, batch);
    send_answer(msg, rsp, req);
    close_query(req, rsp);
    return 0;
}
