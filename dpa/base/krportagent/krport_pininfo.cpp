// Pinning information: which sub-group and which port channel each virtual
// port that a supervisor has attached is pinned to, a page at a time, from
// the attach records and the data path's port information.
//
// Locking: none; the agent's main thread (the attach list does not change
// while a request is answered).
#include <cstring>

#include "kragent.h"
#include "krheap.h"
#include "krport_attach.h"
#include "krportagent.h"
#include "vim_rix_codecs.h"

namespace {

constexpr size_t KR_PIR_PINNED_SGID = 596;   // u32
constexpr size_t KR_PIR_PC_LTL = 732;        // u32
static_assert(KR_PIR_PC_LTL + 4 <= KR_PORT_INFO_REC_LEN);
// The response is sized as a fixed head plus one fixed-size entry per port; the assertion below
// ensures that the head covers the response structure.
constexpr uint32_t KR_PININFO_HEAD = 8, KR_PININFO_ENTRY = sizeof(vim_rix_pinning_info_t);
static_assert(sizeof(vim_rix_pinning_info_rsp_pld_t) <= KR_PININFO_HEAD);

const char *const kFn = "kr_port_veth_pinning_info_req_handler";

// 'slot' must not be negative; both callers check that first. The interface type is looked up only
// for an attached slot, and a failed lookup makes the port ineligible.
bool eligible(kr_attach_info *r, int slot)
{
    uint8_t type = 0;
    return r->slots[slot].current_state == KR_ATT_CS_ATTACHED && if_index_get_type(r->ifindex, &type) == 0 &&
           type == KR_IFTYPE_LVETH;
}

void no_slot(const uint8_t *mac)
{
    PORT_LOG(KR_LVL_LOG, "DPA_DOV_ERR %s : DOV Attach Info NULL for %02x:%02x:%02x:%02x:%02x:%02x\n", kFn, mac[0],
             mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// Port information of 'ltl' (operation 44); false when unreadable.
bool port_info(uint32_t ltl, uint8_t rec[KR_PORT_INFO_REC_LEN])
{
    memset(rec, 0, KR_PORT_INFO_REC_LEN);
    return dpa_kr_get_port_info(ltl, rec) == 0;
}

}   // namespace

// Walks the attach list twice, first to size the response and then to fill it. Only a bad argument
// or a missing MAC address gives -1; later failures are logged and still return 0.
int kr_port_veth_pinning_info_req_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t size)
{
    PORT_LOG(KR_LVL_DEBUG, "Entered kr_port_veth_pinning_info_req_handler\n");
    if (payload == nullptr || opcode != MTS_OPC_VETH_PINNING_INFO) {
        PORT_LOG(KR_LVL_LOG, "DPA_INVALID_ARG reqlen = %d\n", (int)size);
        return -1;
    }
    uint8_t mac[6] = {};
    // The sender's MAC address selects this supervisor's slot in each attach record.
    if (mts_mac_saddr_get(msg, mac) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_MTS_ERR Unable to extract mac from mts req for att/det ack\n");
        return -1;
    }

    // The decoder allocates the request, so it must be freed here on both the early exit and the
    // normal path.
    vim_rix_pinning_info_req_pld_t *req = nullptr;
    bool decoded = vim_rix_pinning_info_req_pld_to_struct(&req, payload, (int32_t)size, 0) == 0 && req != nullptr;
    uint32_t n = 0;
    if (!decoded) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR payload to struct returned error \n");
    } else {
        // A limit of 0 means no limit of the requester's own, so the number of attach records
        // takes its place.
        uint32_t limit = req->limit != 0 ? req->limit : attach_list_num;
        uint32_t count = 0;
        for (kr_attach_info *r = attach_list; r != nullptr; r = r->next) {
            int slot = kr_get_dov_att_info_idx(r, mac);
            if (slot < 0) {
                no_slot(mac);
                break;
            }
            // The count ignores req->after, so it is an upper bound for the page: with 5 eligible
            // ports and a limit of 2, n is 2.
            if (eligible(r, slot)) count++;
        }
        n = count;
        if (limit < count) {
            PORT_LOG(KR_LVL_DEBUG, "Count has exceeded the max limit that can fit in a single message\n");
            n = limit;
        }
    }

    // A request that could not be decoded leaves n at 0 and is answered with an empty response
    // instead of silence.
    uint32_t room = KR_PININFO_HEAD + KR_PININFO_ENTRY * n;
    auto *rsp = static_cast<vim_rix_pinning_info_rsp_pld_t *>(kr_heap_alloc(kr_agent_heap, room));
    if (rsp == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    memset(rsp, 0, room);

    uint32_t filled = 0;
    // 'req' is read inside the loop, so the decoding must have succeeded.
    if (decoded && n > 0) {
        for (kr_attach_info *r = attach_list; r != nullptr && filled < n; r = r->next) {
            int slot = kr_get_dov_att_info_idx(r, mac);
            if (slot < 0) {
                no_slot(mac);
                break;
            }
            // 'after' is the cursor between pages: with a value of 100, ports with a local index
            // of 100 or less are skipped. Successive pages rely on the list running in ascending
            // order of that index.
            if (!eligible(r, slot) || r->ifindex <= req->after) continue;
            uint32_t ltl = kr_ifindex_to_lltl(r->veth_ifindex);
            if (ltl == 0) continue;
            uint8_t rec[KR_PORT_INFO_REC_LEN];
            // A port the data path cannot describe is left out like one without LTL.
            if (!port_info(ltl, rec)) continue;
            // 'filled' grows only once a port has passed every check, so skipped ports leave no
            // gap, and the loop condition keeps it below n.
            vim_rix_pinning_info_t &e = rsp->entries[filled++];
            e.local_ifindex = r->ifindex;
            e.global_ifindex = r->veth_ifindex;
            e.pinned_subgroup = kr_get_le32(rec + KR_PIR_PINNED_SGID);
            uint32_t pc_ltl = kr_get_le32(rec + KR_PIR_PC_LTL);
            uint8_t pc_rec[KR_PORT_INFO_REC_LEN];
            // The port channel's LTL is translated to its interface index by a second read. 0
            // stands for no port channel as well as for one that cannot be read.
            e.pinned_port = pc_ltl != 0 && port_info(pc_ltl, pc_rec) ? kr_get_le32(pc_rec + KR_PIR_IF_INDEX) : 0;
        }
    }
    // Can be smaller than n, since the cursor and unreadable ports take entries away after the
    // counting.
    rsp->num_entries = filled;
    if (req != nullptr) kr_heap_free(kr_agent_heap, req);

    // Must follow the setting of num_entries, as the size is computed from the finished response.
    // The encoder then writes into this buffer, which stays owned here.
    uint32_t tlv_size = vim_rix_pinning_info_rsp_pld_get_tlv_sz(rsp);
    uint8_t *out = static_cast<uint8_t *>(tlv_size != 0 ? kr_heap_alloc(kr_agent_heap, tlv_size) : nullptr);
    if (out == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
        kr_heap_free(kr_agent_heap, rsp);
        return 0;
    }
    uint32_t allocated = tlv_size, used = 0;
    if (vim_rix_pinning_info_rsp_pld_to_tlv(rsp, &out, &allocated, 0, &used, TLVU_CALLER_BUFFER) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ARG trouble converting pinning info rsp to TLV\n");
    } else if (kr_agent_send_response(msg, out, used) < 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed size %d\n", kFn, (int)used);
    }
    kr_heap_free(kr_agent_heap, out);
    kr_heap_free(kr_agent_heap, rsp);
    return 0;
}
