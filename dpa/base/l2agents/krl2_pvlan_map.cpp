// Two VLAN-level settings of the supervisor: the association of secondary
// private VLANs with their primary (148503) in the data path's private-VLAN
// table, and the maps of a set of virtual ports' VLANs to segments (148562).
// Each item is recorded in the sender's cache first and programmed only
// where the cache says so.
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_vtep_codecs.h"

namespace {

constexpr uint32_t E_PVLAN = 0x4238000B;   // an entry was not programmed
// An operational association ties a secondary VLAN to its primary; one that is not operational
// undoes the tie by making the VLAN its own primary.
constexpr uint32_t PVLAN_OPERATIONAL = 0, PVLAN_NOT_OPERATIONAL = 1;
constexpr uint32_t PVLAN_MAX_ENTRIES = 4095;
// VLAN identifiers 0 and 4095 are reserved in IEEE 802.1Q, so neither gets a row written.
constexpr uint32_t PVLAN_FIRST_VLAN = 1, PVLAN_LAST_VLAN = 4094;
constexpr uint32_t SUB_PVLAN = 2, SUB_VLAN_VXLAN_MAP = 22;

// On true the caller owns *tlv and must free it. On false it is null and there is nothing to
// release, so callers need no cleanup of their own for a failed encoding.
template <typename P, typename F>
bool encode(const P *p, F to_tlv, uint8_t **tlv, uint32_t *allocated, uint32_t *used)
{
    *tlv = nullptr;
    // Both conditions are needed: an encoder that reports success without a buffer counts as a
    // failure.
    if (to_tlv(p, tlv, allocated, 0, used, 0) == 0 && *tlv != nullptr) return true;
    if (*tlv != nullptr) kr_heap_free(kr_agent_heap, *tlv);
    *tlv = nullptr;
    return false;
}

}  // namespace

// ---- Private-VLAN association (148503) ---------------------------------------------------------

int kr_l2_agent_pvlan_associate(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_pvlan_associate";
    L2_LOG(KR_LVL_INFO, "kr_l2_agent_pvlan_associate(opcode %d, reqlen %d)\n", (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_PVLAN_ASSOCIATION_UPDATE) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_PVLAN_ASSOCIATION_UPDATE %d\n", (int)opcode);
        return -1;
    }
    if (payload == nullptr || length < 20 || length > INT32_MAX) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_MSG_SIZE L2 DPA PVLAN_ASSOC req size %d\n", (int)length);
        return -1;
    }
    rix_agents_pvlan_assoc_req_payld_t *req = nullptr;
    if (rix_agents_pvlan_assoc_req_payld_to_struct(&req, payload, (int32_t)length, 0) != 0 || req == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR PVLAN ASSOC Failed to get struct from TLV\n");
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    // Holds the first failure among the entries. A failing entry does not stop the loop, so the
    // ones after it are still programmed.
    uint32_t status = 0;
    if (kr_hr_mode_is_reconnect() != 0) {
        L2_LOG(KR_LVL_DEBUG, "HR_MODE: %s: Ignoring PVLAN associate\n", fn);
    } else {
        L2_LOG(KR_LVL_DEBUG, "update_type %d pri_vlan %d num %d\n", (int)req->update_type, (int)req->primary_vlan,
               (int)req->num_entries);
        // Bounds the loop before any entry is touched. A longer list is refused whole: nothing is
        // recorded or programmed and no answer is sent.
        if (req->num_entries > PVLAN_MAX_ENTRIES) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TOO_MANY_ASSOC PVLAN assoc num_entries %d\n", (int)req->num_entries);
            kr_heap_free(kr_agent_heap, req);
            return -1;
        }
        for (uint32_t i = 0; i < req->num_entries; i++) {
            const rix_agents_pvlan_assoc_info_t &e = req->entries[i];
            L2_LOG(KR_LVL_DEBUG, "idx %d vlan %d type %d\n", (int)i, (int)e.sec_vlan, (int)e.sec_vlan_type);
            uint32_t primary = 0, secondary = 0;
            if (req->update_type == PVLAN_OPERATIONAL) {
                L2_LOG(KR_LVL_DEBUG, "PVLAN_ASSOCIATION_OPERATIONAL\n");
                // With primary 100 and secondary 101, row 101 gets the value 100.
                primary = req->primary_vlan;
                secondary = e.sec_vlan;
            } else if (req->update_type == PVLAN_NOT_OPERATIONAL) {
                L2_LOG(KR_LVL_DEBUG, "PVLAN_ASSOCIATION_NOT_OPERATIONAL\n");
                // Row 101 gets 101, its own number, and so no longer points to another primary.
                // The request's primary VLAN is not used for this update type.
                primary = secondary = e.sec_vlan;
            } else {
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_PVLAN_WRONG_OP unknown associate update\n");
                continue;
            }
            // Skipped without an error. For an association that is not operational, this also
            // catches a secondary VLAN of 0, since both numbers are then the same.
            if (primary == 0) continue;
            // The table has a row per VLAN; cut to 16 bits, a number beyond
            // it would name another VLAN's row.
            if (secondary < PVLAN_FIRST_VLAN || secondary > PVLAN_LAST_VLAN || primary > PVLAN_LAST_VLAN) {
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_PVLAN_BAD_VLAN %s: entry %d, VLAN %u primary %u out of range\n", fn,
                       (int)i, secondary, primary);
                if (status == 0) status = E_PVLAN;
                continue;
            }
            // Lossless after the range test, which leaves at most 4094. The cache is given the
            // address of this 16-bit value, not of the 32-bit one.
            const uint16_t primary16 = (uint16_t)primary;
            kr_cfg_spec_t item{};
            item.msg = msg;
            // Recorded under the secondary VLAN, the same number that selects the table row, so
            // each secondary has its own record even when many share a primary.
            item.ltl_or_vlan = secondary;
            item.cfg_type = KR_CFG_TYPE_PVLAN;
            item.sub_type = SUB_PVLAN;
            item.value = &primary16;
            int cached = kr_dov_cache_update(&item);
            // The verdict has three outcomes. Zero goes on to program the row, KR_CACHE_REFUSED
            // also passes this test but is reported as a failure below, and any other value means
            // there is nothing to program and no error.
            if (cached != 0 && cached != KR_CACHE_REFUSED) {
                L2_LOG(KR_LVL_DEBUG, "Not KR_APPLY_CONFIG\n");
                continue;
            }
            uint8_t rec[KR_PVLAN_ENTRY_SIZE] = {};
            kr_put_le16(rec + KR_PVLAN_ENTRY_PRIMARY, primary16);
            kr_put_le16(rec + KR_PVLAN_ENTRY_VLAN, (uint16_t)secondary);
            // The order of the two tests matters: a refused entry ends the condition at once, so
            // the table is not written for something the cache did not record.
            if (cached == KR_CACHE_REFUSED ||
                kr_l2_dpa_call(KR_OP_INSERT_PVLAN_TABLE, 0, KR_DPA_COPY_IN, rec, sizeof rec) != 0) {
                if (status == 0) status = E_PVLAN;
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_PVLAN_ASSOC_FAILED associate failed\n");
            }
        }
    }
    auto *rsp = static_cast<rix_agents_pvlan_assoc_rsp_payld_t *>(
        kr_heap_alloc(kr_agent_heap, sizeof(rix_agents_pvlan_assoc_rsp_payld_t)));
    if (rsp == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_MEM krl2agent heap alloc failed, size %d\n", 8);
        kr_heap_free(kr_agent_heap, req);
        return -12;
    }
    rsp->status = status;
    // The token is copied back from the request, so the request must not be freed before this
    // point.
    rsp->rr_token = req->rr_token;
    L2_LOG(KR_LVL_DEBUG, "rsp->rr_token 0x%08x\n", rsp->rr_token);
    kr_heap_free(kr_agent_heap, req);
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    const bool encoded = encode(rsp, rix_agents_pvlan_assoc_rsp_payld_to_tlv, &tlv, &allocated, &used);
    // Released before the result is looked at, so both the failing and the good path are rid of
    // it. The encoded bytes are in a buffer of their own.
    kr_heap_free(kr_agent_heap, rsp);
    if (!encoded) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to convert to TLVs\n");
        // The associations have been dealt with by now, so a failed encoding is logged and does
        // not turn into an error return.
        return 0;
    }
    L2_LOG(KR_LVL_DEBUG, "tlv_size %d num_bytes_filled %d\n", (int)allocated, (int)used);
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent send response %d\n", (int)used);
    if (kr_l2_send_response(msg, tlv, used) < 0)
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR kr_l2_agent_handler: send failed\n");
    kr_heap_free(kr_agent_heap, tlv);
    return 0;
}

// ---- VLAN-to-segment maps (148562) -------------------------------------------------------------

int kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config";
    L2_LOG(KR_LVL_INFO, "kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config(opcode %d, reqlen %d)\n", (int)opcode,
           (int)length);
    if (opcode != MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_OPCODE_ERR opcode not MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG %d\n",
               (int)opcode);
        // This handler returns 1 for a request it turns away, where the association handler
        // returns -1.
        return 1;
    }
    rix_agents_vlan_vxlan_mapping_config_payld_t *req = nullptr;
    // The short form keeps a null or oversized payload from the decoder. req stays null then, and
    // the cleanup below allows for that.
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? rix_agents_vlan_vxlan_mapping_config_payld_to_struct(&req, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_INTERNAL_ERR Failed to get struct from TLV\n");
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return 1;
    }
    if (req == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_INTERNAL_ERR Failed to get struct from TLV, req == NULL\n");
        return 1;
    }
    const uint32_t entries = req->list_cnt;
    // The first mapping is read for the log only when the list has one.
    if (entries > 0) {
        const rix_agents_vlan_vxlan_mapping_config_t &first = req->mapping_list[0];
        // One byte longer than the field and zeroed, so the name is terminated even when it fills
        // the field completely.
        char name[sizeof first.bd_name + 1] = {};
        memcpy(name, first.bd_name, sizeof first.bd_name);
        L2_LOG(KR_LVL_DEBUG, "create %d rr_token %d entries = %d status = %dvlan_id %d bd_name = %s\n",
               (int)req->create, (int)req->rr_token, (int)entries, (int)first.status, (int)first.vlan, name);
    } else {
        L2_LOG(KR_LVL_DEBUG, "create %d rr_token %d entries = %d\n", (int)req->create, (int)req->rr_token,
               (int)entries);
    }
    L2_LOG(KR_LVL_DEBUG, " ifindex: %d\n", (int)req->if_index[0]);
    // The record has room for 50 interfaces: a longer list is no request
    // this host can carry out in part.
    if (req->num_if_index > KR_SEGMAP_REQ_MAX_PORTS) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TOO_MANY_INTF %s: %u interfaces, at most %u\n", fn, req->num_if_index,
               KR_SEGMAP_REQ_MAX_PORTS);
        kr_heap_free(kr_agent_heap, req);
        return 1;
    }
    // Computed in 64 bits so that a huge entry count cannot wrap round to a small size. At 8 bytes
    // an entry, for example, 0x20000000 entries take 4 GiB, which in 32 bits would leave just the
    // header's size.
    const uint64_t dp_len64 = KR_SEGMAP_REQ_HDR_SIZE + (uint64_t)KR_SEGMAP_REQ_ENTRY_SIZE * entries;
    // The length is cut to 32 bits only once it is known to fit KR_DPA_MAX_COPY. A record that is
    // too large and a failed allocation both end as a null pointer and share one error path.
    uint8_t *dp = dp_len64 <= KR_DPA_MAX_COPY ? static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, (uint32_t)dp_len64))
                                             : nullptr;
    if (dp == nullptr) {
        L2_LOG(KR_LVL_LOG, "MEMORY_FAIL %s: Failed to allocate memory\n", fn);
        kr_heap_free(kr_agent_heap, req);
        return 1;
    }
    const uint32_t dp_len = (uint32_t)dp_len64;
    // The heap block is cleared because not every byte is written below: port slots beyond the
    // request's count stay 0.
    memset(dp, 0, dp_len);
    dp[KR_SEGMAP_REQ_ACTION_OFF] = req->create;
    kr_put_le32(dp + KR_SEGMAP_REQ_NUM_ENTRIES_OFF, entries);
    kr_put_le32(dp + KR_SEGMAP_REQ_NUM_PORTS_OFF, req->num_if_index);
    for (uint32_t i = 0; i < entries; i++) {
        // Each entry is two little-endian 32-bit words, value_207 first and the VLAN 4 bytes after
        // it.
        uint8_t *e = dp + KR_SEGMAP_REQ_ENTRIES_OFF + KR_SEGMAP_REQ_ENTRY_SIZE * i;
        kr_put_le32(e, req->mapping_list[i].value_207);
        kr_put_le32(e + 4, req->mapping_list[i].vlan);
    }
    int cached = 0;
    for (uint32_t j = 0; j < req->num_if_index; j++) {
        L2_LOG(KR_LVL_DEBUG, " ifindex: %d\n", (int)req->if_index[j]);
        const uint32_t ltl = kr_ifindex_to_lltl(req->if_index[j]);
        // Ports are 4-byte slots, so the port at index 3 lies 12 bytes into the port list. The
        // earlier test against KR_SEGMAP_REQ_MAX_PORTS keeps j within the room the record has.
        kr_put_le32(dp + KR_SEGMAP_REQ_PORTS_OFF + 4 * j, ltl);
        L2_LOG(KR_LVL_DEBUG, " Local ifindex: <%u>\n", ltl);
        kr_cfg_spec_t item{};
        item.msg = msg;
        item.ltl_or_vlan = ltl;
        item.cfg_type = KR_CFG_TYPE_INTF;
        item.sub_type = SUB_VLAN_VXLAN_MAP;
        // The cache is given the data path record itself, entries included, and not the decoded
        // request. That is why the entries are filled in before this loop.
        item.value = dp;
        cached = kr_dov_cache_update(&item);
    }
    // With an empty interface list the cache was not asked, and the record goes straight to the
    // data path.
    if (req->num_if_index > 0 && cached != 0) {
        kr_heap_free(kr_agent_heap, req);
        kr_heap_free(kr_agent_heap, dp);
        return 0;
    }
    // The length goes by address together with KR_DPA_COUNTED, and the plain size argument is 0.
    uint32_t count = dp_len;
    // This calls through the function pointer directly, so the pointer has to be tested here. If
    // it is not set, the request ends as KR_DPA_BAD_ARG through the ordinary failure path.
    int st = kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(KR_OP_SET_PORT_VLAN_VXLAN_MAPPING, 0,
                                                               KR_DPA_COPY_IN | KR_DPA_COUNTED, dp, 0, &count)
                                          : (int)KR_DPA_BAD_ARG;
    if (st != 0) {
        L2_LOG(KR_LVL_ERROR, "%s: VLAN VXLAN mapping Config Failed. Dp_size(%d) \n", fn, (int)dp_len);
        kr_heap_free(kr_agent_heap, req);
        kr_heap_free(kr_agent_heap, dp);
        // The data path's code becomes the handler's return value, and no response is sent from
        // here.
        return st;
    }
    L2_LOG(KR_LVL_DEBUG, "%s: VLAN VXLAN mapping config set successfully\n", fn);
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    // The answer is the decoded request encoded again, so req has to outlive the data path call.
    if (!encode(req, rix_agents_vlan_vxlan_mapping_config_payld_to_tlv, &tlv, &allocated, &used)) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_INTERNAL_ERR Failed to convert to TLVs\n");
        kr_heap_free(kr_agent_heap, req);
        kr_heap_free(kr_agent_heap, dp);
        return 1;
    }
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent seg_bd_config response tlv_size %d num_bytes_filled %d\n", (int)allocated,
           (int)used);
    // The mapping is already in the data path, so a failed send is only logged and the handler
    // still returns 0.
    if (kr_l2_send_response(msg, tlv, used) < 0)
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_MTS_ERR kr_l2_agent_handler: send failed\n");
    kr_heap_free(kr_agent_heap, tlv);
    kr_heap_free(kr_agent_heap, req);
    // Once allocated, this record has to be freed on each way out together with the request. A new
    // early return after the allocation must release both.
    kr_heap_free(kr_agent_heap, dp);
    return 0;
}
