// The layer-2 agent's VTEP rows: the remote VTEPs the supervisor gives a
// segment bridge domain (148553 incremental, 148561 download), programmed
// into the data path's VTEP list of the bridge domain; and the host's own
// VTEP interfaces, reported to the supervisors when the data path recomputes
// them (notification 35, message 148552) and when the supervisor asks
// (148554), and handed to the MAC-distribution agent.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krvxlanagent.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_vtep_codecs.h"

namespace {

// Moves VTEP state both ways between the supervisors' messages and the data path. Downward,
// kr_l2_agent_vtep_update decodes a TLV payload, turns each software bridge domain into its
// hardware one and lets program_vteps issue an add or a remove per VTEP. Upward, the notification
// callback and the get handler meet in kr_send_vtep_list: both hand it the same raw little-endian
// list, and its 'msg' argument decides between an answer and a notification. Nothing is kept here
// from one call to the next.
constexpr uint32_t VTEP_NOTIF_ADD = 1, VTEP_NOTIF_REMOVE = 2, VTEP_NOTIF_ADD_AGAIN = 3;
constexpr uint32_t VTEP_UPDATE_LIST = 1;
constexpr uint32_t VTEP_DP_REC = 12;        // operations 720 and 721: address, flags, reserved
constexpr uint32_t VTEP_XFACE_INFO = 20;    // operation 614's record
// A 4-byte count, then 8 bytes for each VTEP. With room for four this is 4 + 8 * 4 = 36 bytes, the
// length notification 35 is registered with.
constexpr uint32_t VTEP_RAW_LIST = 4 + 8 * VXLAN_MAX_VTEPS;
constexpr uint32_t VTEP_WALK_MAX = 569;     // LTLs 0 to 568
constexpr uint32_t MTS_OPC_RIX_MGR_VTEP_INFO_UPDATE = 148552;

const char *dotted(uint32_t address, char out[INET_ADDRSTRLEN])
{
    uint8_t b[4];
    kr_put_be32(b, address);
    return inet_ntop(AF_INET, b, out, INET_ADDRSTRLEN) != nullptr ? out : "?";
}

// Each row is programmed by itself. A row the data path refuses is logged and the loop goes on, so
// the caller gets no status.
void program_vteps(uint32_t hwbd, const rix_agents_vtep_list_t *list)
{
    // The count comes out of the message, so the loop is also bounded by the rows the block has
    // room for: a count of 10 in a block of 4 rows reads 4.
    const uint32_t held = vxlan_held(list, offsetof(rix_agents_vtep_list_t, vtep), sizeof(rix_agents_vtep_t));
    for (uint32_t v = 0; v < list->vtep_count && v < held; v++) {
        const rix_agents_vtep_t &r = list->vtep[v];
        const uint32_t address = kr_get_le32(r.ip.a);
        char text[INET_ADDRSTRLEN];
        L2_LOG(KR_LVL_DEBUG, "VTEP: %d, IP: %s, Flags: 0x%x, Notif_Type: %d\n", (int)v, dotted(address, text), r.flags,
               (int)r.notif_type);
        uint32_t op;
        // Types 1 and 3 both add, 2 removes, and a row of another type, such as 0, is skipped
        // without a data-path call.
        if (r.notif_type == VTEP_NOTIF_ADD || r.notif_type == VTEP_NOTIF_ADD_AGAIN) op = KR_OP_VTEP_LIST_ADD_ENTRY;
        else if (r.notif_type == VTEP_NOTIF_REMOVE) op = KR_OP_VTEP_LIST_REMOVE_ENTRY;
        else continue;
        // Address at byte 0 and flags at byte 4; the reserved last four bytes stay zero.
        uint8_t rec[VTEP_DP_REC] = {};
        kr_put_le32(rec, address);
        kr_put_le32(rec + 4, r.flags);
        if (kr_l2_dpa_call(op, hwbd, KR_DPA_COPY_IN, rec, sizeof rec) != 0)
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED for VTEP %s\n", text);
    }
}

// The decoded update with its VTEP lists, walked no further than its block holds.
void free_update(rix_agents_swbd_vtep_update_req_t *req)
{
    if (req == nullptr) return;
    const uint32_t held = vxlan_held(req, offsetof(rix_agents_swbd_vtep_update_req_t, swbd_vtep_list),
                                     sizeof(rix_agents_swbd_vtep_list_update_t));
    // The inner lists go first, because the pointers to them lie in the block freed after the
    // loop.
    for (uint32_t i = 0; i < req->swbd_count && i < held; i++) vxlan_free_block(req->swbd_vtep_list[i].vtep_list);
    vxlan_free_block(req);
}

}  // namespace

// Entries are handled independently: one without a list or without a hardware bridge domain is
// passed over, and the answer is still 0. Only a wrong opcode or a failed decode gives 1.
int kr_l2_agent_vtep_update(mts_msg_t *, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    L2_LOG(KR_LVL_DEBUG, "%s:(opcode %d, reqlen %d)\n", "kr_l2_agent_vtep_update", (int)opcode, (int)length);
    if (opcode != MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE && opcode != MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_WRONG_OPCODE not MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, %d\n", (int)opcode);
        return 1;
    }
    // Tested before the decode, so there is nothing to free yet; the update is dropped and still
    // counts as handled.
    if (!vxlan_is_module_connected()) return 0;
    rix_agents_swbd_vtep_update_req_t *req = nullptr;
    // The decoder takes a signed length, and a value above INT32_MAX would turn negative in the
    // cast. Such a length, or a null payload, joins the decoder's own error path.
    uint32_t rc = payload != nullptr && length <= INT32_MAX
                      ? rix_agents_swbd_vtep_update_req_to_struct(&req, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV 0x%x\n", rc);
        free_update(req);
        return 1;
    }
    if (req == nullptr) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TLV_ERR Failed to get struct from TLV, NULL req\n");
        return 1;
    }
    const uint32_t held = vxlan_held(req, offsetof(rix_agents_swbd_vtep_update_req_t, swbd_vtep_list),
                                     sizeof(rix_agents_swbd_vtep_list_update_t));
    for (uint32_t i = 0; i < req->swbd_count && i < held; i++) {
        const rix_agents_swbd_vtep_list_update_t &e = req->swbd_vtep_list[i];
        L2_LOG(KR_LVL_DEBUG, "Index %d, SWBD: %d, Type: %d VTEP Count: %d\n", (int)i, (int)e.swbd, (int)e.update_type,
               e.vtep_list != nullptr ? (int)e.vtep_list->vtep_count : 0);
        if (e.update_type != VTEP_UPDATE_LIST) continue;
        // Runs ahead of the list and bridge-domain checks, so the version is passed on even for an
        // entry that brings no list.
        vxlan_vtep_version_update(e.swbd, e.vtep_version, opcode);
        if (e.vtep_list == nullptr) continue;
        uint32_t hwbd = 0;
        if (!kr_l2_hwbd_of_swbd(e.swbd, &hwbd)) {
            L2_LOG(KR_LVL_LOG, "L2INFRA_AG_NO_BD %s: Get hwbd failed for swbd %d\n", "kr_l2_agent_vtep_update",
                   (int)e.swbd);
            continue;
        }
        program_vteps(hwbd, e.vtep_list);
    }
    free_update(req);
    return 0;
}

// Fills a record from the raw list, encodes it to TLVs and sends those. The list stays the
// caller's; the record and the TLV buffer are both released here.
void kr_send_vtep_list(const void *list, mts_msg_t *msg)
{
    const char *fn = "kr_send_vtep_list";
    if (list == nullptr) {
        L2_LOG(KR_LVL_LOG, "Got Invalid VTEP Learn notif from DP to DPA\r\n");
        return;
    }
    const auto *raw = static_cast<const uint8_t *>(list);
    uint32_t count = kr_get_le32(raw);
    if (count > VXLAN_MAX_VTEPS) count = VXLAN_MAX_VTEPS;   // the list has room for four
    const uint32_t size = (uint32_t)(sizeof(rix_agents_vtep_info_update_t) + sizeof(rix_agents_vtep_info_t) * count);
    auto *rec = kr_agent_heap != nullptr
                    ? static_cast<rix_agents_vtep_info_update_t *>(kr_heap_alloc(kr_agent_heap, size))
                    : nullptr;
    if (rec == nullptr) {
        L2_LOG(KR_LVL_LOG, "Not enough memory in kr_agent_heap to notify vteps to dov\r\n");
        // The MAC-distribution agent still follows the interfaces.
        vxlan_vtep_ip_update(list);
        return;
    }
    // Fields the loop does not set, such as notif_type in the rows after the first, are encoded as
    // zero.
    memset(rec, 0, size);
    L2_LOG(KR_LVL_DEBUG, "%s - Got VTEP List Learn notif from DP, numEntries: %d\r\n", fn, (int)count);
    rec->num_vteps = count;
    for (uint32_t i = 0; i < count; i++) {
        // Row i starts at byte 4 + 8 * i: for row 2 the LTL is at 20 and the address at 24.
        const uint32_t ltl = kr_get_le32(raw + 4 + 8 * i), address = kr_get_le32(raw + 8 + 8 * i);
        L2_LOG(KR_LVL_DEBUG, "%s - Received VTEP IP : %x, LTL : %d\r\n", fn, address, (int)ltl);
        uint32_t veth = 0;
        // A failed lookup costs only the interface index, which goes out as 0; the address is
        // still reported.
        if (kr_l2_dpa_get32(KR_OP_GET_PORT_VETH_IF_INDEX, ltl, &veth) != 0) {
            veth = 0;
            L2_LOG(KR_LVL_LOG, "L2VTEP_AG_DP_CALL_FAILED Failed to get veth if_index for lveth if_index %08x\n", ltl);
        }
        rix_agents_vtep_info_t &e = rec->vteps[i];
        e.if_index = veth;
        e.vtep.ip.af = 1;
        kr_put_le32(e.vtep.ip.a, address);
    }
    // Comes before the encoding, so a failed encode or send does not keep the list from the
    // MAC-distribution agent.
    vxlan_vtep_ip_update(list);
    // With no rows the record ends at its header, and vteps[0] would lie outside the allocation.
    if (count != 0) rec->vteps[0].vtep.notif_type = 1;
    uint8_t *tlv = nullptr;
    uint32_t allocated = 0, used = 0;
    if (rix_agents_vtep_info_update_to_tlv(rec, &tlv, &allocated, 0, &used, 0) != 0) {
        L2_LOG(KR_LVL_LOG, "L2VTEP_AG_TLV_ERR %s(struct to tlv failed)\n", fn);
    } else {
        L2_LOG(KR_LVL_INFO, "Num of bytes filled for VTEPlist learn notification: %d \n", (int)used);
        if (tlv == nullptr) {
            L2_LOG(KR_LVL_LOG, "L2VTEP_TLV_ERR %s:tlv_array is NULL\n", fn);
        } else if (msg != nullptr) {
            if (kr_l2_send_response(msg, tlv, used) < 0)
                L2_LOG(KR_LVL_LOG, "L2INFRA_AG_SEND_ERR kr_l2_agent_handler: send failed\n");
        } else {
            kr_agent_send_notification(MTS_OPC_RIX_MGR_VTEP_INFO_UPDATE, 0, tlv, used, 0);
        }
    }
    kr_heap_free(kr_agent_heap, rec);
    // Also covers an encoder that failed after it had allocated its buffer.
    if (tlv != nullptr) kr_heap_free(kr_agent_heap, tlv);
}

int kr_process_vtep_list_notif(void *notify)
{
    kr_send_vtep_list(notify, nullptr);
    return 0;
}

// Builds the same layout the notification delivers, so one routine can report both. An empty walk
// is answered too, with a count of 0.
int kr_l2_agent_vtep_get_update(mts_msg_t *msg, uint32_t, uint8_t *, uint32_t)
{
    const char *fn = "kr_l2_agent_vtep_get_update";
    uint8_t list[VTEP_RAW_LIST] = {};
    uint32_t count = 0, cursor = UINT32_MAX;
    // A walk that does not move on, or whose records cannot be read, ends
    // within the data path's LTLs.
    for (uint32_t steps = 0; count < VXLAN_MAX_VTEPS && steps < VTEP_WALK_MAX; steps++) {
        uint8_t next[4] = {};
        if (kr_l2_dpa_call(KR_OP_GET_NEXT_L2LISP_XFACE, cursor, KR_DPA_COPY_OUT, next, sizeof next) != 0) break;
        const uint32_t ltl = kr_get_le32(next);
        if (ltl == cursor) break;
        // Moved on before the record is read, so that the 'continue' below resumes after an
        // unreadable interface instead of asking for it again.
        cursor = ltl;
        uint8_t info[VTEP_XFACE_INFO] = {};
        if (kr_l2_dpa_call(KR_OP_GET_L2LISP_XFACE_INFO, ltl, KR_DPA_COPY_OUT, info, sizeof info) != 0) continue;
        const uint32_t address = kr_get_le32(info + 4);
        L2_LOG(KR_LVL_DEBUG, "%s: Adding VTEP %d: 0x%x LTL %d\n", fn, (int)count, address, (int)ltl);
        // Rows are packed by 'count', not by step, so skipped interfaces leave no gap. The last
        // row, count 3, ends at byte 4 + 8 * 3 + 8 = 36, the end of the buffer.
        kr_put_le32(list + 4 + 8 * count, ltl);
        kr_put_le32(list + 8 + 8 * count, address);
        count++;
    }
    kr_put_le32(list, count);
    L2_LOG(KR_LVL_DEBUG, "%s: Got %d VTEPs to report\n", fn, (int)count);
    kr_send_vtep_list(list, msg);
    return 0;
}
