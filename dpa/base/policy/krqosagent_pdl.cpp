// The QoS agent's download sessions: the session slots, open, the policy and
// node steps mirrored into the data path's QoS session, verify, commit and
// abort, and the table operations of the table agent.
#include <cstring>

#include "kr_bytes.h"
#include "kr_qos_codecs.h"
#include "kr_qos_converters.h"
#include "kraclagent.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krpdlagent.h"
#include "krqosagent.h"
#include "krqosagent_int.h"
#include "krtableagent.h"

namespace {

constexpr uint32_t kNodeHdr = 8;   // local id, low word of the global id

// A zeroed response record {code, site, -1} from the agent heap, handed to
// the framework; null when the heap refuses.
uint8_t *new_resp(void **resp, uint32_t *resp_len, uint32_t site)
{
    // The record is allocated before the caller looks up its session, so verify, commit and abort
    // can report a missing session in it too.
    auto *r = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, KR_QOS_RESP));
    if (r == nullptr) {
        QOS_ERR("DPAQOS_NO_MEMORY Memory allocation for response failed\n");
        return nullptr;
    }
    memset(r, 0, KR_QOS_RESP);
    kr_qos_put_resp(r, KR_QOSAGENT_OK, site);
    // From here the framework holds the pointer, and the handler goes on writing codes through the
    // same record; neither the handlers nor their error paths free it.
    if (resp != nullptr) *resp = r;
    if (resp_len != nullptr) *resp_len = KR_QOS_RESP;
    return r;
}

// Chooses the wire layout by the message's opcode: MTS_OPC_PDL means the older one. A null message
// counts as the newer layout. node_size and node_decode both ask here, so the size and the decoded
// bytes come from the same layout.
bool older_layout(mts_msg_t *msg) { return msg != nullptr && (uint32_t)mts_opc_get(msg) == MTS_OPC_PDL; }

// The decoded node of a node step: its size by the message's layout (-1 when
// the walk refuses it) and the record.
int32_t node_size(mts_msg_t *msg, const uint8_t *data, uint32_t len)
{
    // A length above 0x7FFFFFFF would turn negative in the cast to int32_t below; 0x80000000, for
    // instance, would become -2147483648.
    if (data == nullptr || len == 0 || len > 0x7FFFFFFF) return -1;
    const int32_t n = older_layout(msg) ? kr_qos_policy_node_get_struct_sz_av(data, (int32_t)len)
                                        : kr_qos_policy_node_get_struct_sz_sup1sf(data, (int32_t)len);
    // A size below the fixed part counts as refused as well. The callers subtract KR_QOS_NODE_BODY
    // from the size in unsigned arithmetic, where a smaller value would wrap to a huge body
    // length.
    return n < (int32_t)KR_QOS_NODE_BODY ? -1 : n;
}

// Decodes into the caller's buffer, which must have the number of bytes node_size gave for the
// same message and data. Converter status 0 becomes true.
bool node_decode(mts_msg_t *msg, const uint8_t *data, uint32_t len, uint8_t *rec)
{
    auto *p = reinterpret_cast<kr_qos_policy_node_t *>(rec);
    const uint32_t rc = older_layout(msg) ? kr_qos_policy_node_to_struct_av(&p, data, (int32_t)len, 1)
                                          : kr_qos_policy_node_to_struct(&p, data, (int32_t)len, 1);
    return rc == 0;
}

// Sends a request of variable length: KR_DPA_COUNTED makes the length travel in count, so the
// fixed size argument stays 0. The session id goes as the call's argument and names the data-path
// session that collects the change.
int pnode_call(uint32_t op, uint32_t ses_id, uint8_t *req, uint32_t len)
{
    uint32_t count = len;
    return kr_qosagent_dpa(op, ses_id, KR_DPA_COPY_IN | KR_DPA_COUNTED, req, 0, &count);
}

// {local policy id, the policy} for operation 200; its status, or -2 when
// the heap refuses.
int send_policy(uint32_t ses_id, int p, const uint8_t *policy, uint32_t plen)
{
    const uint32_t count = kr_get_le32(policy);
    // The sum is 4 bytes for the local id, 4 for the policy's count word and KR_QOS_AG_SIZE for
    // each counted record, so len - 4 is the part copied from the policy. With a count of 0, len
    // is 8 and 4 bytes are copied. When len - 4 exceeds plen the result is -3, which the callers
    // handle like a data-path refusal.
    const uint32_t len = KR_QOS_AG_SIZE * count + 8;
    if (len - 4 > plen) return -3;
    auto *req = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, len));
    if (req == nullptr) return -2;
    kr_put_le32(req, (uint32_t)p);
    memcpy(req + 4, policy, len - 4);
    const int rc = pnode_call(KR_OP_QOS_ADD_POLICY, ses_id, req, len);
    kr_heap_free(kr_agent_heap, req);
    return rc;
}

// {local node id, low word of the global id, the node} for operation 203;
// null when the heap refuses.
uint8_t *node_req(uint32_t n, uint64_t k, const uint8_t *node, uint32_t size)
{
    // The caller owns the request and frees it after the data-path call.
    auto *req = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, kNodeHdr + size));
    if (req == nullptr) return nullptr;
    kr_put_le32(req, n);
    // The upper half of the global id is dropped here: 0x100000005 is sent as 5. The local id in
    // the first word is what tells nodes apart.
    kr_put_le32(req + 4, (uint32_t)k);
    memcpy(req + kNodeHdr, node, size);
    return req;
}

// Frees a node the failed step had allocated, and takes it off the
// session's list, so that no later clean-up frees an entry given out again.
void forget_new_node(qos_agent_session *ses, uint32_t n, uint64_t k)
{
    // The new id was the last one appended by add_node_decoded, so looking at the end of the list
    // is enough. If another id stands there, the list stays as it is.
    if (ses->added_lnodes.count > 0 && ses->added_lnodes.ids[ses->added_lnodes.count - 1] == n)
        ses->added_lnodes.count--;
    kr_free_lnode_id(ses->tbl_id, k);
}

// Removes a policy from the data path by local id. The response buffer is there because the
// operation copies a record out; its content and the call's status are ignored, so a caller frees
// its map entry either way.
void del_policy(uint32_t lpolicy)
{
    uint8_t resp[KR_QOS_RESP] = {};
    kr_qosagent_dpa(KR_OP_QOS_DEL_POLICY, lpolicy, KR_DPA_COPY_OUT, resp, sizeof resp, nullptr);
}

// The node's local id is the whole request, passed as the argument without a buffer.
void del_pnode(uint32_t lnode) { kr_qosagent_dpa(KR_OP_QOS_DEL_PNODE, lnode, KR_DPA_ARG_ONLY, nullptr, 0, nullptr); }

}  // namespace

// ---- Session slots ---------------------------------------------------------------------------------------

int kr_qos_get_ses(uint32_t dov_id, qos_agent_session **ses)
{
    *ses = nullptr;
    // Slot 0 is skipped, so session ids are 1 and 2. The test for dov_id 0 keeps a lookup for
    // sender 0 from matching a free slot, whose dov_id is also 0.
    for (uint32_t s = 1; s < KR_QOSAGENT_SESSIONS; s++)
        if (session_map[s].dov_id == dov_id && dov_id != 0) {
            *ses = &session_map[s];
            return 0;
        }
    return -1;
}

// Returns the sender's present slot in whatever state it is, so the caller has to look at the
// state before using it, as open does. Otherwise it takes the lower free slot. With two senders
// holding slots, a third gets -1 and a null session.
int kr_qos_alloc_ses(uint32_t dov_id, qos_agent_session **ses)
{
    if (ses == nullptr) return -1;
    if (kr_qos_get_ses(dov_id, ses) == 0) {
        QOS_DBG("krqosagent: alloc ses - Returning existing ses dov id %d\n", (int)dov_id);
        return 0;
    }
    for (uint32_t s = 1; s < KR_QOSAGENT_SESSIONS; s++) {
        qos_agent_session &r = session_map[s];
        if (r.dov_id != 0) continue;
        // Clears the counts and list heads the slot's former holder left behind. Commit and
        // kr_qos_cleanup_session both empty the two instance lists before they give a slot up, so
        // no node is lost here.
        memset(&r, 0, sizeof r);
        r.ses_id = s;
        r.dov_id = dov_id;
        // Has to be set explicitly: the zeroed state equals KR_QOS_SES_OPEN, and open would then
        // take a fresh slot for a session it must abort first.
        r.state = KR_QOS_SES_IDLE;
        QOS_DBG("krqosagent: Allocating ses id %d dov_id %d\n", (int)s, (int)dov_id);
        *ses = &r;
        return 0;
    }
    *ses = nullptr;
    return -1;
}

// Closes the session to further work. In the failed state open_session turns later steps away with
// 1, verify answers KR_QOSAGENT_BAD_STATE, and commit rolls the session back instead of applying
// it. Abort or a new open also ends the state.
void kr_qos_mark_failed(qos_agent_session *ses)
{
    if (ses != nullptr) ses->state = KR_QOS_SES_FAILED;
}

// Undoes what the steps did before a commit and gives the slot back. Deletions need no undoing in
// the maps, because the delete steps just record them and commit carries them out. The same holds
// for the session's access-list references, which commit applies.
void kr_qos_cleanup_session(qos_agent_session *ses)
{
    if (ses == nullptr) return;
    kr_qosagent_dpa(KR_OP_QOS_ABORT, ses->ses_id, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    // Needs the local ids, so it runs before the map entries are freed below and could be given
    // out again.
    for (uint32_t i = 0; i < ses->added_lnodes.count; i++)
        kr_qosagent_dpa(KR_OP_QOS_DEL_PLAT_RESPOOL, ses->added_lnodes.ids[i], KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    // This list has just the policies the session itself allocated. A policy that was already
    // there when the add step came was not appended, so it survives the roll-back.
    for (uint32_t i = 0; i < ses->added_plcys.count; i++) kr_free_lpolicy_id(ses->tbl_id, ses->added_plcys.ids[i]);
    // By local id, within the session's own table: the global id alone
    // could name another table's entry.
    for (uint32_t i = 0; i < ses->added_lnodes.count; i++) {
        // The conditions guard against an entry that was freed or passed to another table since it
        // was listed, and against a node that committed policies still reference. References
        // gained in this session sit in added_by, which commit alone merges into refs.
        const uint32_t n = ses->added_lnodes.ids[i];
        if (n < KR_QOSAGENT_MAX_NODES && pnode_id_map[n].gnode_id != KR_QOSAGENT_FREE_ID &&
            pnode_id_map[n].tbl_id == ses->tbl_id && kr_qos_pnodeid_ref_cnt(n) == 0)
            pnode_id_map[n].gnode_id = KR_QOSAGENT_FREE_ID;
    }
    kr_qos_free_pinst_list(&ses->added_pinsts);
    kr_qos_free_pinst_list(&ses->deleted_pinsts);
    ses->state = KR_QOS_SES_IDLE;
    // Zero marks the slot free, so the next kr_qos_alloc_ses may hand it to any sender. A pointer
    // to this session must not be used as the sender's session after this.
    ses->dov_id = 0;
}

// The sender's session for a step; null (and a log line) when there is none
// or it is not open.
static qos_agent_session *open_session(uint32_t dov_id, mts_msg_t *msg, const char *none, const char *not_open,
                                       int *rc)
{
    qos_agent_session *ses = nullptr;
    if (kr_qos_get_ses(dov_id, &ses) != 0) {
        QOS_ERR(none, (int)dov_id);
        *rc = -1;
        return nullptr;
    }
    // The two refusals differ for the caller: -1 means the sender has no session, 1 means it has
    // one that failed or is idle. Steps return this value unchanged.
    if (ses->state != KR_QOS_SES_OPEN) {
        QOS_DBG(not_open, (unsigned)ses->state);
        *rc = 1;
        return nullptr;
    }
    // Refreshed at each step, so the session refers to the message now being handled and not to an
    // earlier one.
    ses->msg = msg;
    return ses;
}

// ---- Open and the policy steps ------------------------------------------------------------------------------

int kr_qosagent_open(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **,
                     uint32_t *resp_len)
{
    qos_agent_session *ses = nullptr;
    if (kr_qos_alloc_ses(dov_id, &ses) != 0 || ses == nullptr) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: open Couldn't allocate session\n");
        return -1;
    }
    // A fresh slot is idle. Any other state means this sender left a session open or failed, and
    // its half-done work has to go before a new download starts.
    if (ses->state != KR_QOS_SES_IDLE) {
        QOS_DBG("krqosagent: Opening new session - had to abort previous one!\n");
        kr_qos_cleanup_session(ses);
        // The clean-up cleared dov_id, so ses no longer belongs to the sender. Allocating again
        // yields a zeroed slot; without it the old counts and lists would carry over into the new
        // download.
        if (kr_qos_alloc_ses(dov_id, &ses) != 0 || ses == nullptr) {
            QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: open Couldn't allocate session\n");
            return -1;
        }
    }
    ses->state = KR_QOS_SES_OPEN;
    // Fixed for the whole session: each later lookup, allocation and clean-up uses this table,
    // even if the sender's table changes in the meantime.
    ses->tbl_id = kr_tableagent_get_tbl_id(dov_id);
    ses->msg = msg;
    uint8_t tbl[4];
    kr_put_le32(tbl, ses->tbl_id);
    kr_qosagent_dpa(KR_OP_QOS_OPEN, ses->ses_id, KR_DPA_COPY_IN, tbl, sizeof tbl, nullptr);
    // The flag is set when the request goes out, not when an answer arrives, so later opens do not
    // ask again. kr_qosagent_cleanup_tbl and kr_qos_cleanup set it back to 0, and the next open
    // then repeats the request.
    if (kr_qos_map_tables_downloaded == 0) {
        const uint8_t zeros[32] = {};
        kr_agent_send_notification(MTS_OPC_QOSMGR_GLOBAL_INFO_REQ, KR_QOSAGENT_NOTIFY_SAP, zeros, sizeof zeros, 0);
        kr_qos_map_tables_downloaded = 1;
    }
    // Only this table's entries: another supervisor's open session keeps
    // what its steps recorded until its own commit.
    for (kr_qos_pnode_map_t &e : pnode_id_map) {
        // Free entries are cleared along with this table's own, so a node allocated later starts
        // without marks from an aborted session. With this session on table 1, an entry in use by
        // table 2 keeps its marks.
        if (e.gnode_id != KR_QOSAGENT_FREE_ID && e.tbl_id != ses->tbl_id) continue;
        bmp384_init(&e.added_by);
        bmp384_init(&e.deleted_by);
    }
    if (resp_len != nullptr) *resp_len = 0;
    return 0;
}

int kr_qosagent_add_plcy(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t g, uint64_t, uint8_t *, uint32_t,
                         void **, uint32_t *)
{
    int rc = 0;
    qos_agent_session *ses = open_session(dov_id, msg, "qosagent: add plcy - Unable to retrieve ses dov id %d\n",
                                          "qosagent: Ignoring add plcy since we are in state %u\n", &rc);
    if (ses == nullptr) return rc;
    const int p = kr_get_lpolicy_id(ses->tbl_id, g);
    // A repeated add succeeds and changes nothing. The policy is not put on added_plcys, since an
    // abort would otherwise try to free a policy this session did not create.
    if (p >= 0) {
        QOS_ERR("DPAQOS_INTERNAL_WARN %s: %llu Policy was already present at %d\n", "kr_qosagent_add_plcy",
                (unsigned long long)g, p);
        return 0;
    }
    const int np = kr_alloc_lpolicy_id(ses->tbl_id, g);
    if (np < 0) {
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: add plcy - failed to allocate local policyid in tbl-id: %d, gpolicyid: "
                "%llu\n",
                (int)ses->tbl_id, (unsigned long long)g);
        // Without a local id the policy's nodes could not be installed either, so the whole
        // session is given up and not just this step.
        kr_qos_mark_failed(ses);
        return 1;
    }
    // A new local id per policy: the list cannot be fuller than the map.
    kr_qos_ses_append(ses->added_plcys, g);
    return 0;
}

int kr_qosagent_del_plcy(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t g, uint64_t, uint8_t *, uint32_t,
                         void **, uint32_t *)
{
    int rc = 0;
    qos_agent_session *ses = open_session(dov_id, msg, "qosagent: del plcy - Unable to retrieve ses dov id %d\n",
                                          "qosagent: del plcy - Ignoring del plcy since we are in state %u\n", &rc);
    if (ses == nullptr) return rc;
    if (kr_get_lpolicy_id(ses->tbl_id, g) < 0) {
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: del plcy - failed to get local policy in tbl-id: %d, gpolicyid: %llu\n",
                (int)ses->tbl_id, (unsigned long long)g);
        kr_qos_mark_failed(ses);
        return 1;
    }
    // Just noted here; the policy stays in the map and in the data path until commit. Node and
    // instance steps that follow in the same session can therefore still look it up.
    if (!kr_qos_ses_append(ses->deleted_plcys, g)) {
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: del plcy - session %u deletes too many policies\n",
                (unsigned)ses->ses_id);
        kr_qos_mark_failed(ses);
        return 1;
    }
    return 0;
}

int kr_qosagent_replace_plcy(uint32_t, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **,
                             uint32_t *)
{
    // Refused without looking at the session, whose state stays as it was. Policy content is
    // replaced through the node step instead, with a node of type KR_QOS_NODE_POLICY.
    QOS_DBG("Replace policy called - not supported in PDL!\n");
    return 1;
}

// ---- Node steps -------------------------------------------------------------------------------------------------

// Add node from step 2 on, over a decoded node of 'size' bytes.
static int add_node_decoded(qos_agent_session *ses, uint64_t g, uint64_t k, uint8_t *node, uint32_t size)
{
    // Both the map index and the bitmap bit below rely on p being valid; kr_qosagent_add_plcy_node
    // has checked that the policy exists in this table.
    const int p = kr_get_lpolicy_id(ses->tbl_id, g);
    const uint8_t type = node[KR_QOS_NODE_TYPE];
    uint8_t *body = node + KR_QOS_NODE_BODY;
    const uint32_t blen = size - KR_QOS_NODE_BODY;
    // The policy's own node gets no local node id and no entry in pnode_id_map. Its body goes to
    // the data path under the policy's id, and the function ends here.
    if (type == KR_QOS_NODE_POLICY) {
        // Must come before send_policy: the body arrives with the supervisor's global node ids,
        // while the data path knows nodes by the local ids sent with KR_OP_QOS_ADD_PNODE.
        if (kr_qos_localize_classids(ses, body, blen) != 0) {
            QOS_ERR("DPAQOS_POLICY_ERR qosagent: add plcy node - failed to localize gnodeids to local ids.\n");
            kr_qos_mark_failed(ses);
            return 1;
        }
        const int rc = send_policy(ses->ses_id, p, body, blen);
        if (rc == -2) {
            QOS_ERR("DPAQOS_NO_MEMORY qosagent: add plcy node - Could not allocate memory for policy_data\n");
            kr_qos_mark_failed(ses);
            return 1;
        }
        if (rc != 0) {
            QOS_ERR("DPAQOS_POLICY_ERR qosagent: add plcy node - Adding a policy failed lpolicyid %u policyid: %u "
                    "kr_qos_policy_len(policy) %u\n",
                    (unsigned)p, (unsigned)g, (unsigned)(KR_QOS_AG_SIZE * kr_get_le32(body) + 8));
            kr_qos_mark_failed(ses);
            return 1;
        }
        return 0;
    }
    bool is_new = false;
    const int n = kr_qos_lnode_id_or_new(ses->tbl_id, k, &is_new);
    if (n < 0 || (is_new && !kr_qos_ses_append(ses->added_lnodes, n))) {
        // A valid id in this branch means a new node that the full session list refused. It is on
        // no list that a clean-up would walk, so its entry is freed on the spot.
        if (n >= 0) pnode_id_map[n].gnode_id = KR_QOSAGENT_FREE_ID;
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: add plcy node - failed to allocate a lnode_id tbl-id: %d, nodeid: "
                "%llu\n",
                (int)ses->tbl_id, (unsigned long long)k);
        kr_qos_mark_failed(ses);
        return 1;
    }
    // Kept apart from refs until commit, so an aborted session leaves the committed references
    // untouched. It is set for a known node too: when policy 7 starts to use a node of policy 2,
    // added_by gets bit 7 while refs still holds 2.
    bmp384_set_bit(&pnode_id_map[n].added_by, p);
    pnode_id_map[n].type = type;
    if (type == KR_QOS_NODE_CLASSMAP) {
        // Runs before node_req copies the node, so whatever the parser writes into the body
        // reaches the data path as well.
        if (kr_qos_parse_cmap_acl_refs(ses, body, blen, g) != 0) {
            QOS_ERR("DPAQOS_POLICY_ERR qosagent: add plcy node - failed to parse classmap filters\n");
            kr_qos_mark_failed(ses);
            return 1;
        }
    } else if (type == KR_QOS_NODE_POLICER) {
        // The policer's body may end before the flags byte, hence the length test before it is
        // read for the log.
        if (blen > KR_QOS_PLC_FLAGS) QOS_DBG("qosagent: add plcy node - policer flags 0x%x\n", body[KR_QOS_PLC_FLAGS]);
    } else {
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: add plcy node - Could not find node of type %d\n", (int)type);
        kr_qos_mark_failed(ses);
        // Just a node allocated by this very step is given back; an existing one may be in use by
        // other policies.
        if (is_new) forget_new_node(ses, (uint32_t)n, k);
        return 1;
    }
    uint8_t *req = node_req((uint32_t)n, k, node, size);
    if (req == nullptr) {
        QOS_ERR("DPAQOS_NO_MEMORY qosagent: add plcy node - Could not allocate memory for policy node data\n");
        kr_qos_mark_failed(ses);
        return 1;
    }
    const int rc = pnode_call(KR_OP_QOS_ADD_PNODE, ses->ses_id, req, kNodeHdr + size);
    kr_heap_free(kr_agent_heap, req);
    if (rc == 0) return 0;
    kr_qos_mark_failed(ses);
    if (is_new) forget_new_node(ses, (uint32_t)n, k);
    if (type == KR_QOS_NODE_CLASSMAP) {
        QOS_ERR("DPAQOS_NO_MEMORYORY qosagent: add plcy node - DP returned error while trying to add classmap "
                "lnodeid: %d\n",
                n);
        // Asked after the refusal, to tell the supervisors the cause: a queuing policy on a host
        // whose data path reports no queue support. Other refusals of a classmap are logged
        // locally and not sent.
        if (policy_id_map[p].kind == KR_QOS_PLCY_QUEUING &&
            kr_qosagent_dpa(KR_OP_QOS_IS_QUEUE_SUPPORTED, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr) != 0)
            kr_qos_syslog("QOS Failure: Queuing policy can only be installed on a ESX/ESXi 4.1.0 host.");
    } else {
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: add plcy node - failed to add a policer node in DP, nodeid: %d\n", n);
    }
    return 1;
}

int kr_qosagent_add_plcy_node(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t g, uint64_t k, uint8_t *data,
                              uint32_t len, void **, uint32_t *)
{
    int rc = 0;
    qos_agent_session *ses =
        open_session(dov_id, msg, "DPAQOS_NO_DOVID qosagent: add plcy node - Unable to retreive ses dov id %d\n",
                     "qosagent: add plcy node - Ignoring add node since we are in state %u\n", &rc);
    if (ses == nullptr) return rc;
    if (data == nullptr || len == 0) {
        QOS_DBG("qosagent: add plcy node - Ignoring add node, no data received\n");
        return 1;
    }
    // Checked before decoding, because add_node_decoded uses the local policy id as an index
    // without testing it again.
    if (kr_get_lpolicy_id(ses->tbl_id, g) < 0) {
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: add plcy node - failed to get local policy in tbl-id: %d, gpolicyid: "
                "%llu\n",
                (int)ses->tbl_id, (unsigned long long)g);
        kr_qos_mark_failed(ses);
        return 1;
    }
    QOS_DBG(older_layout(msg) ? "qosagent: add plcy node - DOV(4.0)\n" : "qosagent: add plcy node - DOV(4.2)\n");
    // The buffer is sized for the decoded structure, not for the message: the encoded length len
    // and the result can differ.
    const int32_t size = node_size(msg, data, len);
    if (size < 0) {
        QOS_DBG("qosagent: add plcy node - could not determine struct size based on tlv\n");
        return 1;
    }
    auto *node = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, (uint32_t)size));
    if (node == nullptr) {
        QOS_ERR("DPAQOS_NO_MEMORY %s\n", "QoS Agent: Out of Memory");
        kr_qos_syslog("QoS Agent: Out of Memory");
        return 1;
    }
    // Zeroed first, so a field the message does not carry reads as 0 and not as old heap content.
    memset(node, 0, (size_t)size);
    if (!node_decode(msg, data, len, node)) {
        kr_heap_free(kr_agent_heap, node);
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: could not untlvize policy node");
        return 1;
    }
    rc = add_node_decoded(ses, g, k, node, (uint32_t)size);
    // add_node_decoded has copied what it sent into its own request, so the decoded node can go on
    // success and failure alike.
    kr_heap_free(kr_agent_heap, node);
    return rc;
}

int kr_qosagent_del_plcy_node(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t g, uint64_t k, uint8_t *,
                              uint32_t, void **, uint32_t *)
{
    int rc = 0;
    qos_agent_session *ses = open_session(dov_id, msg, "DPAQOS_NO_DOVID qosagent: Unable to retreive ses dov id %d\n",
                                          "qosagent: Ignoring del node since we are in state %u\n", &rc);
    if (ses == nullptr) return rc;
    const int n = kr_get_lnode_id(ses->tbl_id, k);
    if (n < 0) {
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: del plcy node - failed to get local node_id in tbl-id: %d, nodeid: "
                "%llu\n",
                (int)ses->tbl_id, (unsigned long long)k);
        // An unknown node counts as already deleted: the step succeeds and the session stays open.
        return 0;
    }
    if (!kr_qos_ses_append(ses->deleted_lnodes, n)) {
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: del plcy node - session %u deletes too many nodes\n",
                (unsigned)ses->ses_id);
        kr_qos_mark_failed(ses);
        return 1;
    }
    const int p = kr_get_lpolicy_id(ses->tbl_id, g);
    // Recorded per policy, since a node can be shared. Commit takes just these bits out of refs,
    // and the node itself goes when no reference is left. If the policy is unknown, no bit is set.
    if (p >= 0) bmp384_set_bit(&pnode_id_map[n].deleted_by, p);
    // The ACL helper wants a response record, but this step gives none to the framework, so the
    // record is local and dropped.
    uint8_t scratch[KR_QOS_RESP] = {};
    if (kr_qos_del_cmap_acl_ref(ses, (uint32_t)n, scratch) != 0) {
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: del plcy node - failed to delete classmap acl references, lnodeid: %d\n",
                n);
        kr_qos_mark_failed(ses);
        return 1;
    }
    return 0;
}

int kr_qosagent_replace_plcy_node(uint32_t dov_id, mts_msg_t *msg, uint64_t ses_id, uint64_t g, uint64_t k,
                                  uint8_t *data, uint32_t len, void **resp, uint32_t *resp_len)
{
    int rc = 0;
    qos_agent_session *ses =
        open_session(dov_id, msg, "DPAQOS_POLICY_ERR qosagent: replace plcy node -  Unable to retreive ses dov id %d\n",
                     "qosagent: Ignoring replace pnode since we are in state %u\n", &rc);
    if (ses == nullptr) return rc;
    QOS_DBG(older_layout(msg) ? "qosagent: replace plcy node - DOV(4.0)\n" : "qosagent: replace plcy node - DOV(4.2)\n");
    const int32_t size = node_size(msg, data, len);
    if (size < 0) {
        QOS_DBG("qosagent: replace plcy node - could not determine struct size based on tlv\n");
        return 1;
    }
    auto *node = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, (uint32_t)size));
    if (node == nullptr) {
        QOS_ERR("DPAQOS_NO_MEMORY %s\n", "QoS Agent: Out of Memory");
        kr_qos_syslog("QoS Agent: Out of Memory");
        return 1;
    }
    memset(node, 0, (size_t)size);
    if (!node_decode(msg, data, len, node)) {
        kr_heap_free(kr_agent_heap, node);
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: replace plcy node - could not untlvize policy node");
        kr_qos_mark_failed(ses);
        return 1;
    }
    const int p = kr_get_lpolicy_id(ses->tbl_id, g);
    if (p < 0) {
        kr_heap_free(kr_agent_heap, node);
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: replace plcy node - failed to get local policyid in tbl-id: %d, "
                "gpolicyid: %llu\n",
                (int)ses->tbl_id, (unsigned long long)g);
        kr_qos_mark_failed(ses);
        return 1;
    }
    const uint8_t type = node[KR_QOS_NODE_TYPE];
    uint8_t *body = node + KR_QOS_NODE_BODY;
    const uint32_t blen = (uint32_t)size - KR_QOS_NODE_BODY;
    if (type == KR_QOS_NODE_POLICY) {
        // A replaced policy is sent by the same operation as a new one, under its existing local
        // id. Its installed instances are then reinstalled, so the order is localize, send,
        // reinstall, and a failure stops the chain.
        if (kr_qos_localize_classids(ses, body, blen) != 0) {
            QOS_ERR("DPAQOS_POLICY_ERR qosagent: replace plcy - failed to localize gnodeids\n");
            kr_qos_mark_failed(ses);
        } else if (const int s = send_policy(ses->ses_id, p, body, blen); s == -2) {
            QOS_ERR("DPAQOS_NO_MEMORY qosagent: replace plcy - Could not allocate memory for policy_data\n");
            kr_qos_mark_failed(ses);
        } else if (s != 0) {
            QOS_ERR("DPAQOS_POLICY_ERR qosagent: replace plcy - failed to add policy in DP.\n");
            kr_qos_mark_failed(ses);
        } else if (kr_qos_reinstall_pinst(msg, ses->ses_id, p) != 0) {
            QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: replace plcy - failed to reinstall pinst for lpoicyid: %d\n", p);
            kr_qos_mark_failed(ses);
        }
        kr_heap_free(kr_agent_heap, node);
        // open_session admitted the session as open, so a failed state at this point comes from
        // this step.
        return ses->state == KR_QOS_SES_FAILED ? 1 : 0;
    }
    const int n = kr_get_lnode_id(ses->tbl_id, k);
    // A reference count of 0 also covers a node added earlier in this same session, whose bits are
    // still in added_by. The add path copes with both cases, as it looks for an existing id before
    // allocating one. It decodes the data again, so the local copy is freed first.
    if (n < 0 || kr_qos_pnodeid_ref_cnt((uint32_t)n) == 0) {
        kr_heap_free(kr_agent_heap, node);
        QOS_DBG("qosagent: replacing node calling add since we don't have it!\n");
        return kr_qosagent_add_plcy_node(dov_id, msg, ses_id, g, k, data, len, resp, resp_len);
    }
    uint8_t *req = node_req((uint32_t)n, k, node, (uint32_t)size);
    if (req == nullptr) {
        kr_heap_free(kr_agent_heap, node);
        QOS_ERR("DPAQOS_NO_MEMORY qosagent: replace plcy node - Could not allocate memory for policy node data\n");
        kr_qos_mark_failed(ses);
        return 1;
    }
    uint8_t scratch[KR_QOS_RESP] = {};
    if (type == KR_QOS_NODE_CLASSMAP) {
        // The old references are released before the new filters are parsed; the other way round,
        // the release could take the new ones with it.
        if (kr_qos_del_cmap_acl_ref(ses, (uint32_t)n, scratch) != 0) {
            QOS_ERR("DPAQOS_QOSPOLICY_ERR qosagent: replace plcy node - failed to delete classmap acl references for "
                    "lclassid: %d\n",
                    n);
            kr_qos_mark_failed(ses);
        } else if (kr_qos_parse_cmap_acl_refs(ses, req + kNodeHdr + KR_QOS_NODE_BODY, blen, g) != 0) {
            QOS_ERR("DPAQOS_QOS_POLICY_ER qosagent: replace plcy node - failed to parse classmap acl references\n");
            kr_qos_mark_failed(ses);
        } else if (pnode_call(KR_OP_QOS_ADD_PNODE, ses->ses_id, req, kNodeHdr + (uint32_t)size) != 0) {
            QOS_ERR("DPAQOS_INTERNAL_ERR failed to replace a node in DP, lnode_id: %d\n", n);
            kr_qos_mark_failed(ses);
        } else if (kr_qos_reinstall_pinst(msg, ses->ses_id, p) != 0) {
            QOS_ERR("DPAQOS_POLICY_ERR qosagent: replace plcy node - failed to reinstall pinst, lpolicy_id: %d\n", p);
            kr_qos_mark_failed(ses);
        }
    } else if (type == KR_QOS_NODE_POLICER) {
        if (pnode_call(KR_OP_QOS_ADD_PNODE, ses->ses_id, req, kNodeHdr + (uint32_t)size) != 0) {
            QOS_ERR("DPAQOS_POLICY_ERR qosagent: replace plcy node - failed to replace a policer node in DP, lnode_id: "
                    "%d\n",
                    n);
            kr_qos_mark_failed(ses);
        } else {
            // A policer can be shared, so each policy with a committed reference is reinstalled,
            // not just the one named in the step. With refs holding 3 and 7, q takes 3, then 7,
            // then -1, which ends the loop. The first failure stops it.
            for (int q = bmp384_find_bit(&pnode_id_map[n].refs, 0); q >= 0;
                 q = bmp384_next_bit(&pnode_id_map[n].refs, q)) {
                if (kr_qos_reinstall_pinst(msg, ses->ses_id, q) != 0) {
                    QOS_ERR("DPAQOS_POLICY_ERR qosagent: replace plcy node - failed to reinstall pinst\n");
                    kr_qos_mark_failed(ses);
                    break;
                }
            }
        }
    } else {
        QOS_ERR("DPAQOS_POLICY_ERR qosagent: replace plcy node - could not find the node of type %d\n", (int)type);
        kr_qos_mark_failed(ses);
    }
    kr_heap_free(kr_agent_heap, req);
    kr_heap_free(kr_agent_heap, node);
    return ses->state == KR_QOS_SES_FAILED ? 1 : 0;
}

// ---- Verify, commit and abort -----------------------------------------------------------------------------------

int kr_qosagent_verify(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t,
                       void **resp, uint32_t *resp_len)
{
    // The response comes first, so that even a sender without a session gets a code. Without
    // memory for it the handler ends with -1 before touching the session.
    uint8_t *r = new_resp(resp, resp_len, 2438);
    if (r == nullptr) return -1;
    qos_agent_session *ses = nullptr;
    if (kr_qos_get_ses(dov_id, &ses) != 0) {
        kr_qos_put_resp(r, KR_QOSAGENT_NO_SES, 2443);
        QOS_ERR("DPAQOS_NO_DOVID qosagent: verify - Unable to retreive ses dov id %d\n", (int)dov_id);
        return -1;
    }
    if (ses->state != KR_QOS_SES_OPEN) {
        kr_qos_put_resp(r, KR_QOSAGENT_BAD_STATE, 2452);
        return 1;
    }
    ses->msg = msg;
    // Queued instances enter the data path's session here and not when they are received, and they
    // stay on the list for commit to take over.
    for (kr_qos_pinst_node_t *node = ses->added_pinsts; node != nullptr; node = node->next) {
        uint8_t req[KR_QOS_REQ];
        // Result 1 passes over this instance alone; the remaining ones are still sent.
        if (kr_qos_build_inst_req(msg, node, req) == 1) {
            QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: verify - failed to get members from uplink");
            continue;
        }
        if (kr_qosagent_dpa2(KR_OP_QOS_ADD_INST, ses->ses_id, req, sizeof req, r, KR_QOS_RESP) != 0) {
            QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: verify - dpa_kr_qos_add_inst failed\n");
            return 1;
        }
    }
    // The data path writes the final response over the record, and its status is the handler's
    // result.
    return kr_qosagent_dpa(KR_OP_QOS_VERIFY, ses->ses_id, KR_DPA_COPY_OUT, r, KR_QOS_RESP, nullptr);
}

int kr_qosagent_commit(uint32_t dov_id, mts_msg_t *msg, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t,
                       void **resp, uint32_t *resp_len)
{
    uint8_t *r = new_resp(resp, resp_len, 2525);
    if (r == nullptr) return -1;
    qos_agent_session *ses = nullptr;
    if (kr_qos_get_ses(dov_id, &ses) != 0) {
        kr_qos_put_resp(r, KR_QOSAGENT_NO_SES, 2530);
        QOS_ERR("DPAQOS_NO_DOVID qosagent: commit - Unable to retreive ses dov id %d\n", (int)dov_id);
        return -1;
    }
    // The table test protects pinst_list[t] below, which has 4 entries. In either case the session
    // is rolled back, so the sender has to open a new one after this answer.
    if (ses->state != KR_QOS_SES_OPEN || ses->tbl_id >= KR_QOSAGENT_MAX_TBLS) {
        QOS_ERR("DPAQOS_INTERNAL_WARN qosagent: commit received in state %d\n", (int)ses->state);
        kr_qos_cleanup_session(ses);
        kr_qos_put_resp(r, KR_QOSAGENT_BAD_STATE, 2543);
        return 1;
    }
    ses->msg = msg;
    const uint32_t t = ses->tbl_id;
    for (kr_qos_pnode_map_t &e : pnode_id_map) {
        if (e.gnode_id == KR_QOSAGENT_FREE_ID || e.tbl_id != t) continue;
        // Additions are merged before deletions are taken out. Refs {2, 5} with added_by {7} and
        // deleted_by {5} become {2, 7}; a policy in both sets ends up without a reference.
        bmp384_union(&e.refs, &e.added_by);
        bmp384_subtract(&e.refs, &e.deleted_by);
    }
    // Instances are removed before the added ones are linked further down, so a removal cannot hit
    // an instance that this same commit brings in. It also has to precede the check that deleted
    // policies have no active instance.
    while (kr_qos_pinst_node_t *node = ses->deleted_pinsts) {
        ses->deleted_pinsts = node->next;
        kr_qos_remove_pinst(ses->ses_id, node->rec, r);
        kr_heap_free(kr_agent_heap, node);
    }
    // New references are taken before the data-path commit, and old ones are dropped near the end
    // of this function. An access list on both lists is thus referenced again before its earlier
    // reference goes.
    for (uint32_t i = 0; i < ses->added_aclrefs.count; i++) kr_aclagent_add_acl_ref(ses->added_aclrefs.ids[i], r);
    kr_qosagent_dpa(KR_OP_QOS_COMMIT, ses->ses_id, KR_DPA_COPY_OUT, r, KR_QOS_RESP, nullptr);
    // Pushed at the front, so the active list runs newest first.
    while (kr_qos_pinst_node_t *node = ses->added_pinsts) {
        ses->added_pinsts = node->next;
        const uint32_t lp = (uint32_t)kr_qos_rec_policy(node->rec);
        if ((kr_qos_rec_flags(node->rec) & KR_QOS_PI_NO_STATS) == 0)
            kr_int32_list_add_data(&pinst_list[t], kr_qos_rec_id(node->rec), &node);
        if (lp < KR_QOSAGENT_MAX_POLICIES) {
            // Ownership passes from the session to the policy: the node was unlinked from
            // added_pinsts above and now belongs to the active list, which frees it later.
            node->next = policy_id_map[lp].active;
            policy_id_map[lp].active = node;
        } else {
            kr_heap_free(kr_agent_heap, node);
        }
    }
    for (uint32_t i = 0; i < ses->deleted_plcys.count; i++) {
        const int p = kr_get_lpolicy_id(t, ses->deleted_plcys.ids[i]);
        // A policy listed twice is gone by its second turn, because the first one freed its entry;
        // the lookup then fails and the turn is skipped.
        if (p < 0) continue;
        // A policy still installed somewhere is kept in both the map and the data path. The loop
        // goes on with the others, and the code in the response reports the refusal.
        if (policy_id_map[p].active != nullptr) {
            kr_assert_bad("policy_id_map[lpolicy_id].active == NULL", __FILE__, __LINE__);
            QOS_ERR("DPAQOS_INTERNAL_ERR %s %d KR_ASSERT FAILURE\n", "kr_qosagent_commit", 2617);
            kr_qos_put_resp(r, KR_QOSAGENT_PLCY_IN_USE, 2617);
            continue;
        }
        del_policy((uint32_t)p);
        kr_free_lpolicy_id(t, ses->deleted_plcys.ids[i]);
    }
    // Policies without an installed instance leave, in this session's table
    // only: another supervisor's open session may have just added its own.
    for (uint32_t p = 0; p < KR_QOSAGENT_MAX_POLICIES; p++) {
        kr_qos_policy_map_t &e = policy_id_map[p];
        // Having no instance is the sole test, so a policy added in this very session goes too if
        // no instance came with it. The added instances must therefore be linked before this loop.
        if (e.gpolicy_id == KR_QOSAGENT_FREE_ID || e.tbl_id != t || e.active != nullptr) continue;
        for (uint32_t n = 0; n < KR_QOSAGENT_MAX_NODES; n++) {
            kr_qos_pnode_map_t &ne = pnode_id_map[n];
            // Local policy ids are unique over all tables, so bit p means this policy in whichever
            // node it is found. The bit has to go before the id is freed, or a later policy given
            // the same id would inherit the reference.
            if (ne.gnode_id == KR_QOSAGENT_FREE_ID || !bmp384_is_bit_set(&ne.refs, (int)p)) continue;
            bmp384_clear_bit(&ne.refs, (int)p);
            kr_qos_del_cmap_acl_ref(ses, n, r);
        }
        del_policy(p);
        QOS_DBG("qosagent: commit - free the unused policy map [%llu]%d\n", (unsigned long long)e.gpolicy_id, (int)p);
        e.gpolicy_id = KR_QOSAGENT_FREE_ID;
    }
    for (uint32_t n = 0; n < KR_QOSAGENT_MAX_NODES; n++) {
        kr_qos_pnode_map_t &e = pnode_id_map[n];
        // Has to follow the policy sweep, which clears bits. A node with refs {7} loses its last
        // one when policy 7 is swept and is then deleted here, in the same commit.
        if (e.gnode_id == KR_QOSAGENT_FREE_ID || e.tbl_id != t || kr_qos_pnodeid_ref_cnt(n) != 0) continue;
        del_pnode(n);
        e.gnode_id = KR_QOSAGENT_FREE_ID;
    }
    // The policy sweep also hands this session to kr_qos_del_cmap_acl_ref, so the list is read
    // after that sweep is finished.
    for (uint32_t i = 0; i < ses->deleted_aclrefs.count; i++) kr_aclagent_del_acl_ref(ses->deleted_aclrefs.ids[i], r);
    for (uint32_t i = 0; i < ses->deleted_lnodes.count; i++) {
        const uint32_t n = ses->deleted_lnodes.ids[i];
        if (n >= KR_QOSAGENT_MAX_NODES) continue;
        // The node may have been freed just above, but freeing sets gnode_id alone, so its
        // deleted_by bits are still there. Each bit yields one call for the pair of node and
        // policy.
        for (int q = bmp384_find_bit(&pnode_id_map[n].deleted_by, 0); q >= 0;
             q = bmp384_next_bit(&pnode_id_map[n].deleted_by, q)) {
            uint8_t lp[2], out[2] = {};
            // Two bytes are enough for a local policy id, which is at most 383.
            kr_put_le16(lp, (uint16_t)q);
            kr_qosagent_dpa2(KR_OP_QOS_DELETE_QUEUE_FROM_NODE, n, lp, sizeof lp, out, sizeof out);
        }
    }
    // The counted lists keep their content; kr_qos_alloc_ses zeroes the slot before its next use.
    ses->state = KR_QOS_SES_IDLE;
    ses->dov_id = 0;
    if ((kr_debug_print_krqosagent & KR_LVL_DEBUG) != 0) kr_qosagent_dump_pnode_id();
    return 0;
}

int kr_qosagent_abort(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **resp,
                      uint32_t *resp_len)
{
    uint8_t *r = new_resp(resp, resp_len, 2729);
    if (r == nullptr) return -1;
    qos_agent_session *ses = nullptr;
    if (kr_qos_get_ses(dov_id, &ses) != 0) {
        kr_qos_put_resp(r, KR_QOSAGENT_NO_SES, 2735);
        QOS_ERR("DPAQOS_NO_DOVID qosagent: abort - Unable to retreive ses dov id %d\n", (int)dov_id);
        return -1;
    }
    // Open and failed sessions both pass this test, which makes abort the regular way to end a
    // failed download.
    if (ses->state == KR_QOS_SES_IDLE) {
        kr_qos_put_resp(r, KR_QOSAGENT_BAD_STATE, 2746);
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: abort - Session abort failed. Session in invalid state %u\n",
                (unsigned)ses->state);
        return 1;
    }
    // Leaves the response as new_resp filled it, with KR_QOSAGENT_OK.
    kr_qos_cleanup_session(ses);
    return 0;
}

// ---- Tables -------------------------------------------------------------------------------------------------------

int kr_qosagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t clean_old)
{
    QOS_DBG("qosagent: switch lookup table - new tbl id: %d, old_tbl_id: %d \n", (int)new_tbl, (int)old_tbl);
    uint8_t old[4];
    kr_put_le32(old, old_tbl);
    const int rc = kr_qosagent_dpa(KR_OP_QOS_SWITCH_PINST_TABLE, new_tbl, KR_DPA_COPY_IN, old, sizeof old, nullptr);
    if (rc != 0)
        QOS_DBG("krqosagent: Error in switching tables new tbl id %d old tbl id %d\n", (int)new_tbl, (int)old_tbl);
    // The old table is emptied after the switch, so that the data path is no longer pointed at it.
    // The result reports the switch alone.
    if (clean_old != 0) kr_qosagent_cleanup_tbl(old_tbl);
    return rc;
}

int kr_qosagent_cleanup_tbl(uint32_t t)
{
    // An id outside 0 to 3 names no table here, so there is nothing to clean and the call
    // succeeds.
    if (t >= KR_QOSAGENT_MAX_TBLS) return 0;
    kr_qosagent_dpa(KR_OP_QOS_CLEANUP_TBL, t, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    // This list refers to the instance nodes that are freed with their policies below, so it is
    // emptied first. A null pool means the list has no storage to empty.
    if (pinst_list[t].pool != nullptr) kr_int32_list_remove_entries(&pinst_list[t]);
    for (uint32_t p = 0; p < KR_QOSAGENT_MAX_POLICIES; p++) {
        kr_qos_policy_map_t &e = policy_id_map[p];
        // The table id alone decides. A freed entry keeps its tbl_id, so the data path also gets a
        // delete for ids this table held earlier; entries that no table has held since the reset
        // carry KR_QOSAGENT_NO_TBL and are left out.
        if (e.tbl_id != t) continue;
        del_policy(p);
        e.gpolicy_id = KR_QOSAGENT_FREE_ID;
        // Unlike commit, a table clean-up does not spare policies with installed instances: their
        // nodes are freed along with them.
        kr_qos_free_pinst_list(&e.active);
    }
    for (uint32_t n = 0; n < KR_QOSAGENT_MAX_NODES; n++) {
        kr_qos_pnode_map_t &e = pnode_id_map[n];
        if (e.tbl_id != t) continue;
        del_pnode(n);
        e.gnode_id = KR_QOSAGENT_FREE_ID;
    }
    // The next open then asks the supervisors for the global information again.
    kr_qos_map_tables_downloaded = 0;
    return 0;
}

int kr_qosagent_cleanup_datapath(void)
{
    uint8_t old[4] = {};
    // Names table 0 as the old one and moves the lookup to KR_QOS_NO_TABLE before any table is
    // emptied. A refusal is logged, and the tables are cleaned all the same.
    if (kr_qosagent_dpa(KR_OP_QOS_SWITCH_PINST_TABLE, KR_QOS_NO_TABLE, KR_DPA_COPY_IN, old, sizeof old, nullptr) != 0)
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: Unable to switch DP tables to %d\n", (int)KR_QOS_NO_TABLE);
    for (uint32_t t = 0; t < KR_QOSAGENT_MAX_TBLS; t++) kr_qosagent_cleanup_tbl(t);
    return 0;
}

void kr_qos_cleanup(void)
{
    // Open and failed sessions are rolled back while the maps still hold their entries, since the
    // roll-back compares table ids and frees by them. After kr_qos_reset_maps it would find
    // nothing to match.
    for (uint32_t s = 1; s < KR_QOSAGENT_SESSIONS; s++)
        if (session_map[s].dov_id != 0 && session_map[s].state != KR_QOS_SES_IDLE)
            kr_qos_cleanup_session(&session_map[s]);
    uint8_t zero[4] = {};
    kr_qosagent_dpa(KR_OP_QOS_CLEAR_TABLES, 0, KR_DPA_COPY_IN, zero, sizeof zero, nullptr);
    // Emptied before kr_qos_reset_maps frees the instances these lists refer to, the same order as
    // in kr_qosagent_cleanup_tbl.
    for (kr_int32_list_t &l : pinst_list)
        if (l.pool != nullptr) kr_int32_list_remove_entries(&l);
    kr_qos_reset_maps();
    kr_qos_map_tables_downloaded = 0;
}
