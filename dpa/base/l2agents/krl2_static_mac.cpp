// Static MACs from the supervisor: the static MAC request (148498) adds,
// removes and converts entries one by one, the list download (148499)
// installs secure, private-VLAN and drop entries. Each entry is recorded in
// the sender's cache first and programmed only when the cache says so.
//
// An entry that the request could not program (no bridge domain, or a failing
// data-path operation) is answered with 0x4238000E in its own status, the
// list download's failure code, so that the supervisor can tell which one it
// was; the head's result stays 0.
#include <cstring>

#include "if_index.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "krvlan_caches.h"
#include "rix_agents_mac_codecs.h"

namespace {

enum : uint32_t { REQ_ADD = 1, REQ_DELETE = 2, REQ_TO_STICKY = 5, REQ_TO_DYNAMIC = 6 };
// Flags of the supervisor's entries.
constexpr uint32_t SUP_STATIC = 0x10, SUP_SECURE = 0x20, SUP_PVLAN = 0x200, SUP_DROP = 0x2000;
constexpr uint32_t STICKY_ON = 1, STICKY_OFF = 2;
constexpr uint32_t SMLIST_VERSION = 1;
constexpr uint32_t SMLIST_MIN_PAYLOAD = 12;
constexpr uint32_t SUB_STICKY = 18;
constexpr uint8_t IF_TYPE_MGMT = 5;
constexpr uint8_t FLAGS_DROP = KR_FTE_F_DROP | KR_FTE_F_STATIC;

// One entry as the cache and the data path take it.
struct smac_rec_t {
    uint8_t b[KR_BD_FT_ENTRY_BUF_SIZE] = {};
    uint32_t ltl() const { return kr_get_le32(b + KR_FTE_LTL); }
    void set_ltl(uint32_t v) { kr_put_le32(b + KR_FTE_LTL, v); }
    uint32_t svlan() const { return kr_get_le32(b + KR_FTE_SEC_VLAN); }
    void set_svlan(uint32_t v) { kr_put_le32(b + KR_FTE_SEC_VLAN, v); }
    uint8_t &flags() { return b[KR_FTE_FLAGS]; }
    uint32_t swbd() const { return kr_get_le32(b + KR_FTE_BUF_SWBD); }
    const uint8_t *mac() const { return b + KR_FTE_MAC; }
};

// The software bridge domain of an entry's 'vlan' and its cache key.
struct bd_of_t {
    uint32_t swbd, key;
    bool secondary;
};

bd_of_t bd_of(mts_msg_t *msg, uint32_t vlan)
{
    if (vlan > KR_L2_LAST_VLAN) return {vlan, KR_L2_SEGMENT_MAC_KEY, false};
    uint32_t primary = vlan;
    uint8_t secondary = 0;
    kr_get_primary_vlan_info_cache(msg, vlan, &primary, &secondary);
    return {primary, primary, secondary != 0};
}

smac_rec_t start_rec(const rix_agents_l2_entry_t *e, const bd_of_t &bd)
{
    smac_rec_t r;
    memcpy(r.b + KR_FTE_MAC, e->mac, 6);
    kr_put_le32(r.b + KR_FTE_BUF_SWBD, bd.swbd);
    return r;
}

int cache_item(mts_msg_t *msg, uint32_t key, uint32_t type, uint32_t sub, const void *value)
{
    kr_cfg_spec_t item{};
    item.msg = msg;
    item.ltl_or_vlan = key;
    item.cfg_type = type;
    item.sub_type = sub;
    item.value = value;
    return kr_dov_cache_update(&item);
}

// Operation 'op' on the record in its software bridge domain's bridge
// domain; false when the bridge domain is missing or the operation fails.
bool program(uint32_t op, const smac_rec_t &r)
{
    uint32_t hwbd = 0;
    if (!kr_l2_hwbd_of_swbd(r.swbd(), &hwbd)) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_BD Failed to get HWBD for SWBD %d\n", (int)r.swbd());
        return false;
    }
    smac_rec_t copy = r;
    return kr_l2_dpa_call(op, hwbd, KR_DPA_COPY_IN, copy.b, sizeof copy.b) == 0;
}

void trace_insert(const char *tag, const rix_agents_l2_entry_t *e, smac_rec_t &r, const bd_of_t &bd)
{
    if ((kr_debug_print_krl2agent & KR_LVL_INFO) == 0) return;
    char owner[20], mac[18];
    kr_get_mac_app_owner(r.flags(), owner, sizeof owner);
    L2_LOG(KR_LVL_INFO, "%s: Insert Type(%s) Apps(%s) MAC %s ifindex 0x%08x LTL %5d VLAN %d SWBD %d svlan %d\n", tag,
           kr_get_mac_type(r.flags()), owner, kr_l2_mac_text(e->mac, mac), e->if_index, (int)r.ltl(), (int)e->vlan,
           (int)bd.swbd, (int)r.svlan());
}

// One entry of a static MAC request; false when it was to be programmed and
// could not be.
bool static_mac_entry(mts_msg_t *msg, uint32_t req_type, const rix_agents_l2_entry_t *e)
{
    const bd_of_t bd = bd_of(msg, e->vlan);
    smac_rec_t r = start_rec(e, bd);
    char mac[18];
    switch (req_type) {
    case REQ_ADD: {
        if (e->flags & SUP_DROP) {
            r.flags() = FLAGS_DROP;
        } else {
            if (e->flags & SUP_STATIC) {
                r.flags() = KR_FTE_F_STATIC;
                if (bd.secondary) {
                    r.flags() = KR_FTE_F_STATIC | KR_FTE_F_PVLAN;
                    r.set_svlan(e->vlan);
                }
            }
            if (e->flags & SUP_SECURE) {
                r.flags() |= KR_FTE_F_SECURE;
                if (bd.secondary) {
                    r.flags() |= KR_FTE_F_SECURE | KR_FTE_F_PVLAN;
                    r.set_svlan(e->vlan);
                }
            }
            if (e->flags & SUP_PVLAN) {
                L2_LOG(KR_LVL_DEBUG, "FWM_RIX_L2FT_FLAGS_PVLAN_VALID, set ltl to FLOOD swbd %d\n", (int)bd.swbd);
                r.flags() |= KR_FTE_F_PVLAN;
                r.set_svlan(e->vlan);
            }
            r.set_ltl(kr_ifindex_to_lltl(e->if_index));
            if (r.ltl() == 0) {
                if ((e->flags & (SUP_SECURE | SUP_PVLAN)) == 0) return true;
                r.flags() |= KR_FTE_F_STATIC;
            }
        }
        trace_insert("static_mac_req", e, r, bd);
        if (cache_item(msg, bd.key, KR_CFG_TYPE_MAC, KR_SMAC_SUB_ADD, r.b) != 0) {
            L2_LOG(KR_LVL_DEBUG, "hr_retval is not APPLY_CONFIG for add\n");
            return true;
        }
        L2_LOG(KR_LVL_DEBUG, "hr_retval is APPLY_CONFIG for add");
        return program(KR_OP_ADD_BD_FT_ENTRY, r);
    }
    case REQ_DELETE:
        L2_LOG(KR_LVL_INFO, "Delete MAC %s VLAN %d SWBD %d\n", kr_l2_mac_text(e->mac, mac), (int)e->vlan,
               (int)bd.swbd);
        kr_put_le32(r.b + KR_FTE_REMOVE_KIND, 1);
        if (cache_item(msg, bd.key, KR_CFG_TYPE_MAC, KR_SMAC_SUB_REMOVE, r.b) != 0) {
            L2_LOG(KR_LVL_DEBUG, "hr_retval is not APPLY_CONFIG for delete");
            return true;
        }
        L2_LOG(KR_LVL_DEBUG, "hr_retval is APPLY_CONFIG for delete");
        return program(KR_OP_REMOVE_BD_FT_ENTRY, r);
    case REQ_TO_STICKY:
    case REQ_TO_DYNAMIC: {
        const bool to_sticky = req_type == REQ_TO_STICKY;
        r.set_ltl(kr_ifindex_to_lltl(e->if_index));
        if (r.ltl() == 0) return true;
        L2_LOG(KR_LVL_DEBUG, "Convert MAC %s from %s ifindex0x%08x LTL %5d VLAN %d SWBD %d \n",
               kr_l2_mac_text(e->mac, mac), to_sticky ? "Dynamic to Sticky " : "Sticky to Dynamic", e->if_index,
               (int)r.ltl(), (int)e->vlan, (int)bd.swbd);
        const uint32_t sticky = to_sticky ? STICKY_ON : STICKY_OFF;
        if (cache_item(msg, r.ltl(), KR_CFG_TYPE_INTF, SUB_STICKY, &sticky) != 0) return true;
        L2_LOG(KR_LVL_DEBUG, to_sticky ? "applying RIX_PS_CFG_STICKY\n" : "applying RIX_PS_CFG_STICKY disable.\n");
        bool ok = kr_l2_dpa_set32(KR_OP_PS_ENABLE_DISABLE_STICKY_SEC_ADDR_PORT, r.ltl(), sticky) == 0;
        ok = program(to_sticky ? KR_OP_CONVERT_DYNAMIC_TO_STATIC : KR_OP_CONVERT_STATIC_TO_DYNAMIC, r) && ok;
        return ok;
    }
    default: return true;
    }
}

bool decoded(uint32_t rc, const void *record)
{
    if (rc == 0 && record != nullptr) return true;
    L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV\n");
    return false;
}

}  // namespace

int kr_l2_agent_rix_static_mac_req(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_rix_static_mac_req";
    L2_LOG(KR_LVL_INFO, "kr_l2_agent_rix_static_mac_req (opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    rix_agents_static_mac_req_payld_t *req = nullptr;
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? rix_agents_static_mac_req_payld_to_struct(&req, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (!decoded(rc, req)) {
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    L2_LOG(KR_LVL_DEBUG, "Received Static MAC Create Delete, list_cnt %d\n", (int)req->list_cnt);
    const uint64_t size =
        sizeof(rix_agents_static_mac_rsp_payld_t) + sizeof(rix_agents_static_mac_rsp_t) * (uint64_t)req->list_cnt;
    auto *rsp = size <= UINT32_MAX
                    ? static_cast<rix_agents_static_mac_rsp_payld_t *>(kr_heap_alloc(kr_agent_heap, (uint32_t)size))
                    : nullptr;
    if (rsp == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_MEM krl2agent heap alloc failed, size %d\n", (int)size);
        kr_heap_free(kr_agent_heap, req);
        return -12;
    }
    memset(rsp, 0, (size_t)size);
    rsp->result = 0;
    rsp->rr_token = req->rr_token;
    rsp->num_entries = req->list_cnt;
    for (uint32_t i = 0; i < req->list_cnt; i++) rsp->entries[i].entry = req->entries[i];

    for (uint32_t i = 0; i < req->list_cnt; i++) {
        const rix_agents_l2_entry_t *e = &req->entries[i];
        uint8_t type = 0;
        if (if_index_get_type(e->if_index, &type) == 0 && type == IF_TYPE_MGMT) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_PARAMS IF_INDEX_TYPE_MGMT_SUP_PORT unsupported\n");
            continue;
        }
        if (kr_hr_mode_is_reconnect() != 0) {
            L2_LOG(KR_LVL_DEBUG, "HR_MODE: %s: Ignoring MAC create\n", fn);
            continue;
        }
        if (!static_mac_entry(msg, req->req_type, e)) rsp->entries[i].status = KR_L2_E_SMAC_PROGRAM;
    }

    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (rix_agents_static_mac_rsp_payld_to_tlv(rsp, &tlv, &allocated, 0, &used, 0) == 0 && tlv != nullptr) {
        if (kr_l2_send_response(msg, tlv, used) < 0)
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR kr_l2_agent_handler: send failed\n");
    } else {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
    }
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
    kr_heap_free(kr_agent_heap, req);
    kr_heap_free(kr_agent_heap, rsp);
    return 0;
}

int kr_l2_agent_rix_dnld_smlist_cfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_rix_dnld_smlist_cfg";
    L2_LOG(KR_LVL_INFO, "kr_l2_agent_rix_dnld_smlist_cfg(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_DNLD_SMLIST_CFG) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_DNLD_SMLIST_CFG %d\n", (int)opcode);
        return -1;
    }
    if (payload == nullptr || length < SMLIST_MIN_PAYLOAD) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_MSG_SIZE Error l2 DPA request, size %d\n", (int)length);
        return -1;
    }
    rix_agents_smlist_cfg_dnld_req_msg_t *req = nullptr;
    uint32_t rc = length <= INT32_MAX ? rix_agents_smlist_cfg_dnld_req_msg_to_struct(&req, payload, (int32_t)length, 0)
                                      : TLVU_E_INVALID;
    if (!decoded(rc, req)) {
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    if (req->version != SMLIST_VERSION) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_MTS_VERSION_MISMATCH (%s-%d): Invalid version %d, must be %d\n", fn, __LINE__,
               (int)req->version, (int)SMLIST_VERSION);
        kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    uint32_t status = 0;
    if (kr_hr_mode_is_reconnect() != 0) {
        L2_LOG(KR_LVL_DEBUG, "HR_MODE: %s: Ignoring SMLIST config\n", fn);
    } else {
        L2_LOG(KR_LVL_DEBUG, "Number of Requests : %d\n", (int)req->num_req);
        for (uint32_t i = 0; i < req->num_req; i++) {
            const rix_agents_l2_entry_t *e = &req->entries[i];
            if (e->vlan == 0) {
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_PARAMS Invalid VLAN ID \n");
                continue;
            }
            const bd_of_t bd = bd_of(msg, e->vlan);
            smac_rec_t r = start_rec(e, bd);
            r.flags() = KR_FTE_F_STATIC;
            if ((e->flags & SUP_DROP) && e->if_index == 0) {
                r.flags() = FLAGS_DROP;
            } else {
                if ((e->flags & (SUP_SECURE | SUP_PVLAN)) == 0) continue;
                if (e->flags & SUP_PVLAN) {
                    L2_LOG(KR_LVL_DEBUG, "FWM_RIX_L2FT_FLAGS_PVLAN_VALID, set ltl to FLOOD swbd %d\n", (int)bd.swbd);
                    r.flags() |= KR_FTE_F_PVLAN;
                    r.set_svlan(e->vlan);
                }
                if (e->flags & SUP_SECURE) {
                    r.set_ltl(kr_ifindex_to_lltl(e->if_index));
                    r.flags() |= KR_FTE_F_SECURE;
                    if (bd.secondary) {
                        r.flags() |= KR_FTE_F_SECURE | KR_FTE_F_PVLAN;
                        r.set_svlan(e->vlan);
                    }
                }
            }
            trace_insert("smlist_cfg", e, r, bd);
            if (cache_item(msg, bd.key, KR_CFG_TYPE_MAC, KR_SMAC_SUB_ADD, r.b) != 0) {
                L2_LOG(KR_LVL_DEBUG,
                       "Reconnect window is not closed. Hence donot apply the static mac configurations");
                continue;
            }
            L2_LOG(KR_LVL_DEBUG, "APPLY_CONFIG for static mac, kr_l2_agent_rix_dnld_smlist_cfg ");
            if (!program(KR_OP_ADD_BD_FT_ENTRY, r) && status == 0) status = KR_L2_E_SMAC_PROGRAM;
        }
    }
    rix_agents_smlist_cfg_dnld_rsp_msg_t rsp{};
    rsp.status = status;
    rsp.rr_token = req->rr_token;
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (rix_agents_smlist_cfg_dnld_rsp_msg_to_tlv(&rsp, &tlv, &allocated, 0, &used, 0) != 0 || tlv == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
    } else if (kr_l2_send_response(msg, tlv, used) < 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR kr_l2_agent_handler: send failed\n");
    }
    L2_LOG(KR_LVL_DEBUG, "tlv_size %d num_bytes_filled %d\n", (int)allocated, (int)used);
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
    kr_heap_free(kr_agent_heap, req);
    return 0;
}
