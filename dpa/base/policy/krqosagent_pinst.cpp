// The QoS agent's policy instances: the add, delete and replace items of a
// download session, their expansion to a port channel's member uplinks, the
// installed instances found and removed again (also when a channel loses its
// last member), their reinstall when their policy changes, and the queues
// that follow a channel's membership.
#include <cstring>

#include "kr_bytes.h"
#include "kr_qos_codecs.h"
#include "kr_qos_converters.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krpdlagent.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "krqosagent.h"
#include "krqosagent_int.h"

namespace {

constexpr uint32_t kPcInfo = 272;          // a channel's cache entry
constexpr uint32_t kPcInfoLtl = 8;
// The groups fill the entry to its end: 16 + 32 * 8 = 272 bytes, so reading all of them stays
// inside kPcInfo.
constexpr uint32_t kPcInfoGroups = 16;     // 32 sub-groups of {u32 size, 32 bits}
constexpr uint32_t kSubGroups = 32;

// The instance record of an item in the message's layout, into 'rec'
// (cleared first); false when it does not decode.
bool decode_pinst(qos_agent_session *ses, mts_msg_t *msg, uint64_t gpolicy, const uint8_t *data, uint32_t len,
                  uint8_t rec[KR_QOS_REC])
{
    memset(rec, 0, KR_QOS_REC);
    // The decoders take a signed length, so anything above 0x7FFFFFFF is refused before the casts
    // below could turn it negative.
    if (data == nullptr || len == 0 || len > 0x7FFFFFFF) return false;
    auto *p = reinterpret_cast<kr_qos_pinst_t *>(rec);
    // Without a message the record is decoded in the current layout; only an MTS_OPC_PDL message
    // selects the other decoder.
    const bool older = msg != nullptr && (uint32_t)mts_opc_get(msg) == MTS_OPC_PDL;
    const uint32_t rc = older ? kr_qos_pinst_to_struct_av(&p, data, (int32_t)len, 1)
                              : kr_qos_pinst_to_struct(&p, data, (int32_t)len, 1);
    if (rc != 0) return false;
    if (!older) {
        // Byte 12 holds the use. For a queuing policy the plain ingress or egress value becomes
        // its queue variant, because find_installed_pinst compares uses exactly and must tell a
        // queuing instance from another one on the same target. An unknown policy leaves the use
        // alone; kr_qos_init_pinst turns such a record down later.
        const int lp = kr_get_lpolicy_id(ses->tbl_id, gpolicy);
        if (lp >= 0 && policy_id_map[lp].kind == KR_QOS_PLCY_QUEUING) {
            if (rec[12] == KR_QOS_USE_INGRESS) rec[12] = KR_QOS_USE_INGRESS_Q;
            else if (rec[12] == KR_QOS_USE_EGRESS) rec[12] = KR_QOS_USE_EGRESS_Q;
        }
    }
    return true;
}

// Puts the node at the head, so a list runs in the reverse order of arrival. The node has a single
// link and can therefore sit on one list at a time.
void push(kr_qos_pinst_node_t **head, kr_qos_pinst_node_t *n)
{
    n->next = *head;
    *head = n;
}

// The members of the 32 sub-group bitmaps of a channel's cache entry, in
// sub-group and then LTL order, into the request's eight slots.
void put_members(const uint8_t *info, uint8_t *req)
{
    uint32_t n = 0;
    for (uint32_t g = 0; g < kSubGroups; g++) {
        // The extra 4 steps over the sub-group's size word to its 32 bits.
        const uint8_t *bits = info + kPcInfoGroups + 8 * g + 4;
        for (uint32_t b = 0; b < 32; b++) {
            // Bits count from the most significant end of each byte. For b = 9 the byte is 9 >> 3
            // = 1 and the mask 0x80 >> 1 = 0x40, giving the member KR_QOS_UPLINK_FIRST + 9.
            if ((bits[b >> 3] & (0x80u >> (b & 7))) == 0) continue;
            // The data path keeps eight members per channel: further ones
            // have no slot.
            if (n == KR_QOS_MAX_MEMBERS) {
                QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: channel ltl %u has more than %u members\n",
                        (unsigned)kr_get_le32(info + kPcInfoLtl), (unsigned)KR_QOS_MAX_MEMBERS);
                // The count is stored on this early exit too, so the request stays usable with the
                // members found so far.
                kr_put_le32(req + KR_QOS_IR_NMEMBERS, n);
                return;
            }
            kr_put_le32(req + KR_QOS_IR_MEMBERS + 4 * n, KR_QOS_UPLINK_FIRST + b);
            n++;
        }
    }
    kr_put_le32(req + KR_QOS_IR_NMEMBERS, n);
}

// Drops every statistics-list entry that names 'node'.
void unlist(const kr_qos_pinst_node_t *node)
{
    const uint32_t id = kr_qos_rec_id(node->rec);
    for (kr_int32_list_t &l : pinst_list) {
        if (l.pool == nullptr) continue;
        // The id alone is not enough: a list may hold another node under the same id, and that
        // entry has to stay. Only an entry pointing at this very node is removed.
        kr_qos_pinst_node_t *at = nullptr;
        if (kr_int32_list_get_data(&l, id, &at) == 0 && at == node) kr_int32_list_remove(&l, id);
    }
}

}  // namespace

// Builds a heap node from a decoded record, or returns null. The caller owns the node until it is
// pushed on a session list and must free it on any earlier exit. An unknown policy or a failed
// allocation also marks the session failed; a missing or unopened session does not.
kr_qos_pinst_node_t *kr_qos_init_pinst(qos_agent_session *ses, uint64_t gpolicy, const uint8_t rec[KR_QOS_REC])
{
    if (ses == nullptr || ses->state != KR_QOS_SES_OPEN) return nullptr;
    const int lp = kr_get_lpolicy_id(ses->tbl_id, gpolicy);
    char text[160];
    if (lp < 0) {
        snprintf(text, sizeof text, "QoS Agent: Add policy inst failed Trying to apply nonexisting id %u [%d]",
                 (unsigned)gpolicy, (int)ses->tbl_id);
        QOS_ERR("DPAQOS_INTERNAL_WARN %s\n", text);
        kr_qos_syslog(text);
        kr_qos_mark_failed(ses);
        return nullptr;
    }
    auto *n = static_cast<kr_qos_pinst_node_t *>(kr_heap_alloc(kr_agent_heap, sizeof(kr_qos_pinst_node_t)));
    if (n == nullptr) {
        snprintf(text, sizeof text, "QoS Agent:Add policy inst failed. No memory, id %u", (unsigned)gpolicy);
        QOS_ERR("DPAQOS_NO_MEMORY %s\n", text);
        kr_qos_syslog(text);
        kr_qos_mark_failed(ses);
        return nullptr;
    }
    memset(n, 0, sizeof *n);
    memcpy(n->rec, rec, KR_QOS_REC);
    // The leading eight bytes now carry the local policy index instead of the id the message came
    // with. Later code uses the record's policy as an index into policy_id_map.
    kr_put_le64(n->rec, (uint64_t)(int64_t)lp);
    // A type 0 target is an interface index and is swapped for its local LTL here. Callers test
    // the target for zero only after this step.
    if (kr_qos_rec_type(n->rec) == 0) kr_put_le32(n->rec + 15, kr_ifindex_to_lltl(kr_qos_rec_target(n->rec)));
    return n;
}

// Only queues the instance on the session; nothing is sent to the data path to install it here.
// Returns -1 when the session is unknown, 1 when the item cannot be used and 0 once it is queued.
int kr_qosagent_add_pinst(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t g, uint64_t, uint8_t *data,
                          uint32_t len, void **, uint32_t *)
{
    qos_agent_session *ses = nullptr;
    if (kr_qos_get_ses(dov_id, &ses) != 0) {
        QOS_ERR("DPAQOS_NO_DOVID qosagent: add pinst - Unable to retreive ses dov id %d\n", (int)dov_id);
        return -1;
    }
    uint8_t rec[KR_QOS_REC];
    if (!decode_pinst(ses, msg, g, data, len, rec)) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: add pinst - could not un-tlvize pinst");
        return 1;
    }
    kr_qos_pinst_node_t *n = kr_qos_init_pinst(ses, g, rec);
    if (n == nullptr || kr_qos_rec_target(n->rec) == 0) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: init_pinst failed\n");
        // The node is on no list yet, so this is the only place that can release it when just the
        // target is zero.
        if (n != nullptr) kr_heap_free(kr_agent_heap, n);
        return 1;
    }
    const uint32_t ltl = kr_qos_rec_target(n->rec);
    if (kr_qos_is_pc_ltl(ltl)) {
        uint8_t lacp[4] = {};
        // A failed query counts as "not LACP" and does not stop the add.
        if (kr_qosagent_dpa(KR_OP_GET_PORT_IS_LACP, ltl, KR_DPA_COPY_OUT, lacp, sizeof lacp, nullptr) == 0 &&
            kr_get_le32(lacp) != 0)
            kr_hr_set_qos_lacp_config();
    }
    push(&ses->added_pinsts, n);
    return 0;
}

int kr_qosagent_del_pinst(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t g, uint64_t k, uint8_t *data,
                          uint32_t len, void **, uint32_t *)
{
    qos_agent_session *ses = nullptr;
    if (kr_qos_get_ses(dov_id, &ses) != 0) {
        QOS_ERR("DPAQOS_NO_DOVID qosagent: del pinst - Unable to retreive ses dov id %d\n", (int)dov_id);
        return -1;
    }
    // Tested before kr_qos_init_pinst, which would mark the whole session failed for an unknown
    // policy. Deleting from a policy that is not installed has nothing to undo and counts as
    // success.
    if (kr_get_lpolicy_id(ses->tbl_id, g) < 0) {
        QOS_ERR("DPAQOS_INTERNAL_WARN qosagent: Ignoring del_pinst policy_id %u node_id %u, because policy not even "
                "installed \n",
                (unsigned)g, (unsigned)k);
        return 0;
    }
    uint8_t rec[KR_QOS_REC];
    if (!decode_pinst(ses, msg, g, data, len, rec)) {
        QOS_DBG("qosagent: del pinst - could not un-tlvize pinst");
        return 1;
    }
    kr_qos_pinst_node_t *n = kr_qos_init_pinst(ses, g, rec);
    if (n == nullptr) return 1;
    // Without a target there is nothing to delete, so the node is dropped and the item still
    // succeeds.
    if (kr_qos_rec_target(n->rec) == 0) {
        QOS_ERR("DPAQOS_QOS_FREE qosagent: del pinst - cant delete pinst from %d lltl\n", 0);
        kr_heap_free(kr_agent_heap, n);
        return 0;
    }
    push(&ses->deleted_pinsts, n);
    return 0;
}

// Queues a replace as a delete plus an add of the same record. Once the session is found, each
// failure marks it failed.
int kr_qosagent_replace_pinst(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t g, uint64_t, uint8_t *data,
                              uint32_t len, void **, uint32_t *)
{
    qos_agent_session *ses = nullptr;
    if (kr_qos_get_ses(dov_id, &ses) != 0) {
        QOS_ERR("DPAQOS_NO_DOVID qosagent: replace pinst - Unable to retreive ses dov id %d\n", (int)dov_id);
        return -1;
    }
    uint8_t rec[KR_QOS_REC];
    if (!decode_pinst(ses, msg, g, data, len, rec)) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: replace pinst - could not un tlvize pinst (%x)", 0u);
        kr_qos_mark_failed(ses);
        return 1;
    }
    kr_qos_pinst_node_t *old = kr_qos_init_pinst(ses, g, rec);
    if (old == nullptr) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: replace pinst - qe is NULL \n");
        kr_qos_mark_failed(ses);
        return 1;
    }
    // A second node is needed because both lists link through the node's own next pointer. Neither
    // is pushed until both exist, so a failed allocation leaves no delete queued without its add.
    kr_qos_pinst_node_t *fresh = kr_qos_init_pinst(ses, g, rec);
    if (fresh == nullptr) {
        kr_heap_free(kr_agent_heap, old);
        kr_qos_mark_failed(ses);
        return 1;
    }
    push(&ses->deleted_pinsts, old);
    push(&ses->added_pinsts, fresh);
    return 0;
}

// Returns 0 with the members filled in, -1 when the LTL is not a channel, and 1 when the cache
// lookup fails. Callers have to keep -1 apart from 1, since a plain port is no error.
int kr_qos_get_channel_members(mts_msg_t *msg, uint32_t ltl, uint8_t *req)
{
    // Cleared before the first return, so a plain port or a failed lookup leaves a member count of
    // zero rather than old data.
    memset(req + KR_QOS_IR_NMEMBERS, 0, 4 + 4 * KR_QOS_MAX_MEMBERS);
    if (!kr_qos_is_pc_ltl(ltl)) return -1;
    uint8_t info[kPcInfo] = {};
    if (kr_get_pc_mbr_info_cache(msg, ltl, 0, info) != 0) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: Failure to get PC member info for pc ltl: %d \n", (int)ltl);
        return 1;
    }
    put_members(info, req);
    return 0;
}

// Fills a whole install request from a node: its id, its record and the target's members. The
// result is that of kr_qos_get_channel_members, so -1 still means a complete request, for a target
// without members.
int kr_qos_build_inst_req(mts_msg_t *msg, const kr_qos_pinst_node_t *node, uint8_t req[KR_QOS_REQ])
{
    memset(req, 0, KR_QOS_REQ);
    kr_put_le32(req + KR_QOS_IR_ID, kr_qos_rec_id(node->rec));
    memcpy(req + KR_QOS_IR_PINST, node->rec, KR_QOS_REC);
    return kr_qos_get_channel_members(msg, kr_qos_rec_target(node->rec), req);
}

// Sends each active instance of the policy to the data path again. An index out of range has no
// instances and returns 0.
int kr_qos_reinstall_pinst(mts_msg_t *msg, uint32_t ses_id, int lpolicy)
{
    if (lpolicy < 0 || (uint32_t)lpolicy >= KR_QOSAGENT_MAX_POLICIES) return 0;
    for (kr_qos_pinst_node_t *n = policy_id_map[lpolicy].active; n != nullptr; n = n->next) {
        uint8_t req[KR_QOS_REQ];
        // Only 1 is a failure here; -1 is a plain port and goes on. An instance whose members
        // cannot be read is skipped and the others are still sent.
        if (kr_qos_build_inst_req(msg, n, req) == 1) {
            QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: re-install pinst - failed to get members from uplink");
            continue;
        }
        uint8_t resp[KR_QOS_RESP] = {};
        // A refusal by the data path ends the loop, unlike a member failure. Instances sent before
        // it are not taken back.
        if (kr_qosagent_dpa2(KR_OP_QOS_ADD_INST, ses_id, req, sizeof req, resp, sizeof resp) != 0) {
            QOS_ERR("DPAQOS_INTERNAL_ERR qosagent kr_qos_reinstall_pinst NULL response add instat failed\n");
            return 1;
        }
    }
    return 0;
}

// Searches the active lists of the policies in one table and returns the local policy index of the
// first match, or -1 with *node left untouched. The node still belongs to its list, so the pointer
// is good only until the instance is removed.
int find_installed_pinst(uint32_t ltl, uint8_t use, uint32_t tbl, kr_qos_pinst_node_t **node)
{
    for (uint32_t p = 0; p < KR_QOSAGENT_MAX_POLICIES; p++) {
        if (policy_id_map[p].tbl_id != tbl) continue;
        for (kr_qos_pinst_node_t *n = policy_id_map[p].active; n != nullptr; n = n->next)
            if (kr_qos_rec_use(n->rec) == use && kr_qos_rec_target(n->rec) == ltl) {
                if (node != nullptr) *node = n;
                return (int)p;
            }
    }
    return -1;
}

void kr_qos_remove_pinst(uint32_t ses_id, const uint8_t rec_in[KR_QOS_REC], void *resp)
{
    // The record may be the node's own, which goes below.
    uint8_t rec[KR_QOS_REC];
    memcpy(rec, rec_in, KR_QOS_REC);
    uint32_t t = 0;
    if (ses_id != 0) {
        // A session number beyond the map yields table 0, which the range check below rejects.
        t = ses_id < KR_QOSAGENT_SESSIONS ? session_map[ses_id].tbl_id : 0;
    } else {
        uint8_t w[4] = {};
        // Session 0 stands for no session: the table is then the one the data path currently looks
        // up in. If that cannot be read, the function leaves with resp unwritten.
        if (kr_qosagent_dpa(KR_OP_QOS_GET_LOOKUP_PINST_TBL_ID, 0, KR_DPA_COPY_OUT, w, sizeof w, nullptr) != 0) return;
        t = kr_get_le32(w);
    }
    // t indexes pinst_list further down, so it has to be in range before anything is deleted.
    if (t == 0 || t >= KR_QOSAGENT_MAX_TBLS) {
        QOS_ERR("Can't delete pinst from invalid tbl_id\n");
        kr_qos_put_resp(resp, KR_QOSAGENT_PINST_BAD_TBL, 955);
        return;
    }
    // A failed delete is reported in resp, but the agent's own entries are still removed below.
    if (kr_qosagent_dpa(KR_OP_QOS_DEL_INST, ses_id, KR_DPA_COPY_IN, rec, KR_QOS_REC, nullptr) != 0)
        kr_qos_put_resp(resp, KR_QOSAGENT_PINST_DEL_FAIL, 966);
    kr_int32_list_remove(&pinst_list[t], kr_qos_rec_id(rec));
    const uint64_t lp = kr_qos_rec_policy(rec);
    // Walks the links rather than the nodes, so unhooking the head and unhooking a middle node are
    // the same assignment. A policy index out of range gives no list and ends in the not-found
    // answer.
    kr_qos_pinst_node_t **at = lp < KR_QOSAGENT_MAX_POLICIES ? &policy_id_map[lp].active : nullptr;
    for (; at != nullptr && *at != nullptr; at = &(*at)->next) {
        kr_qos_pinst_node_t *n = *at;
        if (kr_qos_rec_policy(n->rec) == lp && kr_qos_rec_id(n->rec) == kr_qos_rec_id(rec) &&
            kr_qos_rec_target(n->rec) == kr_qos_rec_target(rec)) {
            *at = n->next;
            // Must come before the free: it reads the node's id and clears entries in the other
            // tables' lists that would otherwise point at released memory.
            unlist(n);
            kr_heap_free(kr_agent_heap, n);
            return;
        }
    }
    QOS_DBG("qosagent: remove pinst - pinst not found ltl %d use %d to policy %u\n", (int)kr_qos_rec_target(rec),
            (int)kr_qos_rec_use(rec), (unsigned)lp);
    kr_qos_put_resp(resp, KR_QOSAGENT_PINST_NOT_FOUND, 986);
}

// Takes a channel's instances out of the table in current use, at most one for each use listed. If
// the table cannot be read, nothing is removed.
void kr_qos_remove_pc(uint32_t pc_ltl)
{
    uint8_t w[4] = {};
    if (kr_qosagent_dpa(KR_OP_QOS_GET_LOOKUP_PINST_TBL_ID, 0, KR_DPA_COPY_OUT, w, sizeof w, nullptr) != 0) return;
    const uint32_t t = kr_get_le32(w);
    for (uint8_t use : {KR_QOS_USE_INGRESS, KR_QOS_USE_EGRESS, KR_QOS_USE_EGRESS_Q}) {
        kr_qos_pinst_node_t *n = nullptr;
        if (find_installed_pinst(pc_ltl, use, t, &n) < 0) continue;
        uint8_t resp[KR_QOS_RESP] = {};
        // Session 0 makes the callee look up the same table itself. It may free n, so n is not
        // used afterwards and the next use starts a new search. The response is not examined.
        kr_qos_remove_pinst(0, n->rec, resp);
    }
}

// Gives a new member the channel's queues. The channel is looked up by interface index, with 0
// passed as the LTL, and its LTL is then read from the entry.
int kr_qos_pc_member_add_notify_handler(mts_msg_t *msg, uint32_t pc_ifindex, uint32_t member_ltl)
{
    uint8_t info[kPcInfo] = {};
    if (kr_get_pc_mbr_info_cache(msg, 0, pc_ifindex, info) != 0) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: Failure to get PC member info for pc ifidx: %d \n", (int)pc_ifindex);
        return 1;
    }
    // An entry the cache has not given a channel LTL yet has no queues in
    // the QoS tables to follow its members.
    const uint32_t pc_ltl = kr_get_le32(info + kPcInfoLtl);
    if (!kr_qos_is_pc_ltl(pc_ltl)) {
        QOS_DBG("qosagent: pc ifidx %d has no channel ltl, no queues to add\n", (int)pc_ifindex);
        return 0;
    }
    uint8_t req[KR_QOS_REQ] = {};
    put_members(info, req);
    // The request holds no instance: apart from the member list, the channel's LTL is the only
    // field set in its record part.
    kr_put_le32(req + KR_QOS_IR_PINST + KR_QOS_PI_LTL, pc_ltl);
    if (kr_qosagent_dpa(KR_OP_QOS_Q_ADD_PC_MEMBER, member_ltl, KR_DPA_COPY_IN, req, sizeof req, nullptr) != 0) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: Failed to add a queue to the new pc member ltl:(%d)", (int)member_ltl);
        return 1;
    }
    return 0;
}

// Removing a member's queues needs no member list, so the channel's LTL is the whole payload and
// the cache is not read. A pc_ltl that is not a channel returns 0, as there is nothing to remove.
int kr_qos_pc_member_delete_notify_handler(mts_msg_t *, uint32_t pc_ltl, uint32_t member_ltl)
{
    if (!kr_qos_is_pc_ltl(pc_ltl)) {
        QOS_DBG("qosagent: del pc member %d - pc ltl %d holds no queues\n", (int)member_ltl, (int)pc_ltl);
        return 0;
    }
    uint8_t w[4];
    kr_put_le32(w, pc_ltl);
    if (kr_qosagent_dpa(KR_OP_QOS_Q_DELETE_PC_MEMBER, member_ltl, KR_DPA_COPY_IN, w, sizeof w, nullptr) != 0) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: Error while deleting queues for the member pc lltl %d \n",
                (int)member_ltl);
        return 1;
    }
    return 0;
}
