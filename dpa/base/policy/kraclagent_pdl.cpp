// The ACL agent's policy-download callbacks: open, the list, classifier-piece
// and instance items, verify, commit and abort, each driving the data path's
// download session of the sending supervisor in its lookup table.
#include <cstring>

#include "kr_bytes.h"
#include "kraclagent.h"
#include "kraclagent_int.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krportagent.h"
#include "krtableagent.h"

namespace {

// The last number ntoh_plcy_hdr converts fills bytes 14 to 17, so 18 bytes are the least it may be
// given. Both list callbacks check the length against this before converting.
constexpr uint32_t kPlcyHdr = KR_ACL_PLCY_HDR_SIZE;   // 18 bytes from the supervisor
constexpr uint32_t kPinst = KR_ACL_PINST_REC_SIZE;    // 13
// The node request's fixed part, which goes in front of the supervisor's node bytes; node_item
// allocates this much more than the node's length.
constexpr uint32_t kNodeFixed = KR_ACL_NODE_REQ_FIXED_SIZE;

// Rewrites the field in place: the bytes 00 00 01 02 become 02 01 00 00. A second call would turn
// them back, so a record must pass through the conversion once.
void ntoh32(uint8_t *p) { kr_put_le32(p, kr_get_be32(p)); }
void ntoh16(uint8_t *p) { kr_put_le16(p, kr_get_be16(p)); }

// The three numbers of the policy header the data path reads as numbers.
void ntoh_plcy_hdr(uint8_t *p)
{
    // The words at 5, 9 and 14 are swapped, while bytes 0 to 4 and byte 13 keep the order in which
    // they arrived. The caller must have made sure of 18 bytes.
    ntoh32(p + 5);
    ntoh32(p + 9);
    ntoh32(p + 14);
}

// A zeroed response record {code, site, -1} from the agent heap, handed to
// the framework; null when the heap refuses.
uint8_t *new_resp(void **resp, uint32_t *resp_len, uint32_t code, uint32_t site)
{
    // The callbacks keep the returned pointer and may overwrite the record after it was handed
    // over through resp, so the preset code stands until a later step replaces it. When the heap
    // refuses, neither resp nor resp_len is written.
    auto *r = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, KR_PDL_RESP_SIZE));
    if (r == nullptr) {
        ACL_ERR("DPAACL_NO_MEMORY Memory allocation for response failed\n");
        return nullptr;
    }
    memset(r, 0, KR_PDL_RESP_SIZE);
    kr_aclagent_put_resp(r, code, site);
    if (resp != nullptr) *resp = r;
    if (resp_len != nullptr) *resp_len = KR_PDL_RESP_SIZE;
    return r;
}

// Releases the ids of the session's table for the keys of 'list', ascending.
void release_ids(const kr_acl_dpa_ses_t *ses, kr_int32_list_t *list)
{
    // Reads the table id and the list from the session record, so it has to run before
    // kr_aclagent_close zeroes them. The list itself is left for the close to empty.
    for (uint32_t gid = kr_int32_list_find_next(list, 0); gid != 0; gid = kr_int32_list_find_next(list, gid))
        kr_map_free_lacl_id(ses->tbl_id, gid);
}

// The reference count of each local id the data path holds a list for (306,
// then 307), kNotHeld for the others; false when it cannot tell.
constexpr uint32_t kNotHeld = 0xFFFFFFFFu;

bool held_ids(uint32_t refs[KR_ACLAGENT_MAX_ACLS])
{
    // Filling with kNotHeld first separates an id the data path does not report from one it holds
    // with a reference count of 0; release_uninstalled treats the two differently.
    for (uint32_t i = 0; i < KR_ACLAGENT_MAX_ACLS; i++) refs[i] = kNotHeld;
    uint8_t num[4] = {};
    if (kr_aclagent_dpa(KR_OP_GET_NUM_ACLS, 0, KR_DPA_COPY_OUT, num, sizeof num, nullptr) != 0) return false;
    const uint32_t n = kr_get_le32(num);
    // No lists at all is a complete answer, with all ids left at kNotHeld, and no zero-byte buffer
    // has to be allocated.
    if (n == 0) return true;
    // A count above the size of the id space cannot be right; refusing it also bounds the
    // allocation below.
    if (n > KR_ACLAGENT_MAX_ACLS) return false;
    uint32_t bytes = n * KR_ACL_ID_INFO_SIZE;
    auto *info = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, bytes));
    if (info == nullptr) return false;
    memset(info, 0, bytes);
    // The fixed size is 0 because the whole buffer is the counted part, whose length travels
    // through bytes. The loop below stops at the smaller of n and what bytes covers after the
    // call: with n at 10 and room for 8 records in bytes, 8 are read.
    const int rc = kr_aclagent_dpa(KR_OP_ACL_GET_ID_INFO, 0, KR_DPA_COPY_OUT | KR_DPA_COUNTED, info, 0, &bytes);
    if (rc == 0)
        for (uint32_t i = 0; i < n && (i + 1) * KR_ACL_ID_INFO_SIZE <= bytes; i++) {
            const uint8_t *e = info + i * KR_ACL_ID_INFO_SIZE;
            const uint32_t lid = kr_get_le32(e + KR_ACL_INFO_ID);
            // The id comes from the data path and indexes the caller's array, so one outside 0 to
            // 3071 is passed over.
            if (lid < KR_ACLAGENT_MAX_ACLS) refs[lid] = kr_get_le32(e + KR_ACL_INFO_REF_CNT);
        }
    kr_heap_free(kr_agent_heap, info);
    return rc == 0;
}

// After a commit the data path refused it has freed its session slot, and
// the session's new lists it installed before the refusal stay installed.
// Those no instance took are cleared there (369) and give back their ids, so
// that the abort leaves nothing of them; one an installed instance uses
// stays in force and keeps its id.
void release_uninstalled(const kr_acl_dpa_ses_t *ses)
{
    // The array takes 3072 times 4, or 12288 bytes, and is static to stay off the stack. Sharing
    // it between calls works because the agent runs on one thread and held_ids refills it from the
    // start.
    static uint32_t refs[KR_ACLAGENT_MAX_ACLS];
    // When the data path's lists are unknown the ids stay mapped. Giving back one that is still
    // installed would let kr_map_alloc_lacl_id hand it to a different list.
    if (!held_ids(refs)) {
        ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: Lists of the data path unknown, keeping the session's ids\n");
        return;
    }
    kr_int32_list_t *list = const_cast<kr_int32_list_t *>(&ses->added_acls);
    for (uint32_t gid = kr_int32_list_find_next(list, 0); gid != 0; gid = kr_int32_list_find_next(list, gid)) {
        const uint32_t lid = kr_map_get_lacl_id(ses->tbl_id, gid);
        // Three cases arise. If the session added lists with local ids 7, 8 and 9, and refs holds
        // kNotHeld, 0 and 2 for them, then 7 just gives back its id, 8 is cleared in the data path
        // first, and 9 stays installed with its id because instances refer to it.
        if (lid != 0 && lid < KR_ACLAGENT_MAX_ACLS && refs[lid] != kNotHeld) {
            if (refs[lid] != 0) {
                ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: ACL %u installed by a failed commit keeps local id %u\n",
                        gid, lid);
                continue;
            }
            // Every answer of 369 leaves the slot empty.
            if (kr_aclagent_dpa(KR_OP_CLEAR_ACL, lid, KR_DPA_ARG_ONLY, nullptr, 0, nullptr) != 0)
                ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: Error in deleting ACL %d\n", (int)lid);
        }
        // Comes after the clear, so the local id cannot be handed out again while the data path
        // still holds the old list under it.
        kr_map_free_lacl_id(ses->tbl_id, gid);
    }
}

// {local id, policy record} for operations 86 and 88; null when the heap
// refuses.
uint8_t *plcy_buffer(uint32_t lid, const uint8_t *data, uint32_t len)
{
    // The local id fills the fixed part and the supervisor's bytes follow unchanged. The caller
    // owns the buffer and has to free it on the agent heap; len counts the supervisor's bytes
    // without the prefix.
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, len + KR_ACL_PLCY_FIXED_SIZE));
    if (buf == nullptr) return nullptr;
    kr_put_le32(buf, lid);
    memcpy(buf + KR_ACL_PLCY_FIXED_SIZE, data, len);
    return buf;
}

int plcy_call(uint32_t op, const kr_acl_dpa_ses_t *ses, uint8_t *buf, uint32_t len)
{
    // The count covers the policy bytes alone, while the prefix is passed as the fixed size, so
    // the buffer must hold the sum of both. It is a local copy because the call takes it by
    // pointer.
    uint32_t count = len;
    return kr_aclagent_dpa(op, ses->dp_ses_id, KR_DPA_COPY_IN | KR_DPA_COUNTED, buf, KR_ACL_PLCY_FIXED_SIZE, &count);
}

// The texts of the two node items.
struct node_texts {
    // All but no_data are formats, and node_item passes the same arguments whichever set it uses:
    // the state for ignoring; global and node id for no_acl; global id, local id, node id and size
    // for no_memory and failed. A changed text must keep to that order and those types, in both
    // sets.
    const char *no_data, *ignoring, *no_acl, *no_memory, *sending, *failed;
};
constexpr node_texts add_node_texts = {
    "DPAACL_POLICY_ERROR kraclagent: add plcy node failed data null \n",
    "kraclagent: Ignoring add plcy node since we are in state %u\n",
    "DPAACL_POLICY_ERROR kraclagent: Add policy node failed. Nonexisting ACL %u node_id %u\n",
    "DPAACL_POLICY_ERROR kraclagent: Add policy node failed.in datapath during malloc of acl_node gacl_id %u "
    "lacl_id %u node_id %u size %u \n",
    "kraclagent: Add policy node gacl_id %u lacl_id %u type %u node-size %u size %u\n",
    "DPAACL_POLICY_ERROR kraclagent: Add policy node failed.in datapath gacl_id %u lacl_id %u node_id %u size %u \n",
};
constexpr node_texts replace_node_texts = {
    "DPAACL_POLICY_ERROR kraclagent: replace plcy failed data null \n",
    "kraclagent: Ignoring replace plcy node since we are in state %u\n",
    "DPAACL_POLICY_ERROR kraclagent: Replace policy node failed. Nonexisting ACL %u node_id %u\n",
    "DPAACL_POLICY_ERROR kraclagent: Replace policy node failed in datapath during malloc of acl_node gacl_id %u "
    "lacl_id %u node_id %u size %u \n",
    "kraclagent: Replace aclnode gacl_id %u lacl_id %u type %u node-size %u size %u\n",
    "DPAACL_POLICY_ERROR kraclagent: Replace policy node failed.in datapath gacl_id %u lacl_id %u node_id %u",
};

// Serves the add and the replace callback, which differ in the texts, the operation and the node
// id sent. Failure is carried by the session state as well as by the result: null data and a
// refused allocation return 0 but mark the session failed, and kr_aclagent_verify then rejects the
// download.
int node_item(uint32_t dov_id, uint64_t plcy_id, uint64_t node_id, uint8_t *data, uint32_t len, bool replace)
{
    const node_texts &t = replace ? replace_node_texts : add_node_texts;
    // The framework's ids are 64 bits wide and the maps use the low 32, so 0x100000005 is treated
    // as global id 5.
    const uint32_t gid = (uint32_t)plcy_id, nid = (uint32_t)node_id;
    kr_acl_dpa_ses_t *ses = nullptr;
    if (kr_aclagent_get_ses(dov_id, &ses) != 0) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Couldn't retreive ACL dpa ses\n");
        return -1;
    }
    // Tested before the state, so null data also fails a session that was already verified, and a
    // commit is then refused.
    if (data == nullptr) {
        ACL_ERR("%s", t.no_data);
        kr_mark_session_failed(ses);
        return 0;
    }
    // Once an item has failed the session, the node items that follow it are answered with 0 and
    // not sent. The supervisor learns of the failure from the verify.
    if (ses->state != KR_ACL_SES_OPEN) {
        ACL_DBG(t.ignoring, ses->state);
        return 0;
    }
    // The node's list must have been mapped already, by an earlier item or an earlier download,
    // because the data path is addressed by local id.
    const uint32_t lid = kr_map_get_lacl_id(ses->tbl_id, gid);
    if (lid == 0) {
        ACL_ERR(t.no_acl, gid, nid);
        kr_mark_session_failed(ses);
        return 1;
    }
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, len + kNodeFixed));
    if (buf == nullptr) {
        ACL_ERR(t.no_memory, gid, lid, nid, len);
        kr_mark_session_failed(ses);
        return 0;
    }
    kr_put_le32(buf + KR_ACL_NODE_REQ_ID, lid);
    // An added node is sent with node id 0, and a replacement names the node it replaces.
    kr_put_le32(buf + KR_ACL_NODE_REQ_NODE_ID, replace ? nid : 0);
    memcpy(buf + kNodeFixed, data, len);
    // The first byte is logged as the type, and is read only if the node has bytes at all.
    ACL_DBG(t.sending, gid, lid, len != 0 ? (uint32_t)data[0] : 0u, kNodeFixed, len);
    uint32_t count = len;
    const int rc = kr_aclagent_dpa(replace ? KR_OP_REPLACE_ACL_NODE : KR_OP_ADD_ACL_NODE, ses->dp_ses_id,
                                   KR_DPA_COPY_IN | KR_DPA_COUNTED, buf, kNodeFixed, &count);
    // The buffer is freed before the status is examined, so both outcomes release it.
    kr_heap_free(kr_agent_heap, buf);
    if (rc != 0) {
        ACL_ERR(t.failed, gid, lid, nid, len);
        kr_mark_session_failed(ses);
        return rc;
    }
    if (replace) ACL_DBG("kraclagent: Replace policy node succeeded gacl_id %u lacl_id %u node_id %u\n", gid, lid, nid);
    return 0;
}

// The instance item's common steps: the record in place, its list's local
// id and the port's LTL. 0; 1 with the session failed; -2 when the list is
// unknown (the caller decides).
int pinst_record(kr_acl_dpa_ses_t *ses, uint8_t *data, uint32_t len, uint32_t *gid, uint32_t *lid)
{
    // Converts the record in place and then puts the local id where the global id was and the LTL
    // where the interface index was. It must therefore see a record once; a second pass would look
    // up a local id as a global one.
    if (kr_ntoh_pinst(data, len) != 0) {
        ACL_ERR("DPAACL_POLICY_ERROR kraclagent: Policy inst of %u bytes, %u expected\n", len, kPinst);
        kr_mark_session_failed(ses);
        return 1;
    }
    *gid = kr_get_le32(data + KR_ACL_PINST_ACL_ID);
    *lid = kr_map_get_lacl_id(ses->tbl_id, *gid);
    // Returns before the record's id is replaced and without failing the session. An instance to
    // be added needs its list, so the add callback fails the session; the delete callback counts
    // it as done.
    if (*lid == 0) return -2;
    kr_put_le32(data + KR_ACL_PINST_ACL_ID, *lid);
    kr_put_le32(data + KR_ACL_PINST_LTL, kr_ifindex_to_lltl(kr_get_le32(data + KR_ACL_PINST_LTL)));
    return 0;
}

}  // namespace

int kr_ntoh_pinst(uint8_t *rec, uint32_t len)
{
    // The length is checked before the first byte is read. A longer record is accepted, and bytes
    // 6, 7 and 12 stay as they arrived.
    if (rec == nullptr || len < kPinst) return -1;
    ntoh32(rec);
    ntoh16(rec + 4);
    ntoh32(rec + 8);
    return 0;
}

int kr_ntoh_vacl_pinst(uint8_t *rec, uint32_t len)
{
    // This form has no gap ahead of its last word, which starts at 7 and ends with the eleventh
    // byte, so the two converters cannot stand in for each other.
    if (rec == nullptr || len < KR_ACL_VPINST_REC_SIZE) return -1;
    ntoh32(rec);
    ntoh16(rec + 4);
    ntoh32(rec + 7);
    return 0;
}

// ---- Open --------------------------------------------------------------------------------------------

int kr_aclagent_open(uint32_t dov_id, mts_msg_t *msg, uint64_t ses_id, uint64_t plcy_id, uint64_t node_id,
                     uint8_t *data, uint32_t len, void **resp, uint32_t *resp_len)
{
    // The order is the table check, the agent's slot, the abort of a leftover session, then the
    // data path's session. The state turns to open at the very end, and the list, node and
    // instance callbacks act only in that state.
    ACL_DBG("kraclagent: Opening new session\n");
    // Only a supervisor the table agent gave a table of its own may install
    // lists; any other station would write into table 0.
    const uint32_t tbl = kr_tableagent_get_tbl_id(dov_id) & 0xFF;
    // Tables 1 to 3 pass. The mask keeps the low byte, so an answer of 0xFFFFFFFF becomes 255 and
    // is refused here as well.
    if (tbl == 0 || tbl >= KR_ACLAGENT_MAX_TBLS) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Open from dov id %u without a lookup table, refused\n", dov_id);
        return -1;
    }
    kr_acl_dpa_ses_t *ses = nullptr;
    if (kr_aclagent_alloc_ses(dov_id, &ses) != 0) {
        ACL_ERR("DPAACL_NO_MEMORY kraclagent: Couldn't allocate ACL dpa ses\n");
        return -1;
    }
    if (ses == nullptr) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: acl_dpa_ses is NULL\n");
        return -1;
    }
    // The allocation returns an owner's existing record, so any other state than idle belongs to
    // an earlier download that was not finished. It has to be aborted first, or its data-path
    // session and new ids would be lost when the fields below are overwritten.
    if (ses->state != KR_ACL_SES_IDLE) {
        ACL_INFO("kraclagent: PDL Open rxed for a session which is not idle, aborting ses id %u\n", ses->dp_ses_id);
        kr_aclagent_abort(dov_id, msg, ses_id, plcy_id, node_id, data, len, resp, resp_len);
        ACL_INFO("kraclagent: Session abort call returned to agent_open\n");
        // The abort closes the slot and zeroes the record, so the session has to be allocated
        // again instead of using the old pointer.
        if (kr_aclagent_alloc_ses(dov_id, &ses) != 0 || ses == nullptr) {
            ACL_ERR("DPAACL_NO_MEMORY kraclagent: Couldn't allocate ACL dpa ses\n");
            return -1;
        }
    }
    ACL_DBG("kraclagent: Table id %d for dov id %d\n", (int)tbl, (int)dov_id);
    uint8_t rec[KR_ACL_OPEN_REC_SIZE] = {};
    rec[KR_ACL_OPEN_TBL] = (uint8_t)tbl;
    // The record goes both ways: it carries the table number in and brings the data path's session
    // id back.
    const int rc = kr_aclagent_dpa(KR_OP_OPEN_ACL_SES, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec, nullptr);
    // The slot stays with the supervisor in the idle state and without a data-path session. A
    // later open reuses it, and an abort meanwhile finds nothing to undo.
    if (rc != 0) {
        ACL_ERR("DPAACL_OPEN_FAILED kraclagent: Opening session failed \n");
        return rc;
    }
    ses->dp_ses_id = kr_get_le32(rec + KR_ACL_OPEN_SES_ID);
    // Fixed for the life of the session; the id lookups and releases made for it use this table.
    ses->tbl_id = tbl;
    ses->state = KR_ACL_SES_OPEN;
    ACL_DBG("kraclagent: Opened new session with DP session id %u\n", ses->dp_ses_id);
    return 0;
}

// ---- Lists --------------------------------------------------------------------------------------------

int kr_aclagent_add_plcy(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t plcy_id, uint64_t node_id, uint8_t *data,
                         uint32_t len, void **, uint32_t *)
{
    const uint32_t gid = (uint32_t)plcy_id;
    kr_acl_dpa_ses_t *ses = nullptr;
    if (kr_aclagent_get_ses(dov_id, &ses) != 0) {
        ACL_DBG("kraclagent: Couldn't retrieve ACL dpa ses\n");
        return -1;
    }
    // An item arriving after a failure or after the verify is answered with 0 and has no effect.
    if (ses->state != KR_ACL_SES_OPEN) {
        ACL_DBG("kraclagent: Ignoring add plcy since we are in state %u\n", ses->state);
        return 0;
    }
    if (data == nullptr) {
        ACL_ERR("DPAACL_POLICY_ERROR kraclagent: Add plcy failed data null \n");
        kr_mark_session_failed(ses);
        return 1;
    }
    if (len < kPlcyHdr) {
        ACL_ERR("DPAACL_POLICY_ERROR kraclagent: Add plcy failed, %u bytes of a %u-byte header\n", len, kPlcyHdr);
        kr_mark_session_failed(ses);
        return 1;
    }
    // kr_map_alloc_lacl_id does not look for an existing mapping itself, so the check has to come
    // first. Otherwise a second local id would be taken for the same global id. A list that is
    // already known belongs in a replace item.
    if (kr_map_get_lacl_id(ses->tbl_id, gid) != 0) {
        ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: Adding back an existing ACL %u\n", gid);
        ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: This should never happen!!!\n");
        kr_mark_session_failed(ses);
        return 1;
    }
    ntoh_plcy_hdr(data);
    uint32_t lid = 0;
    if (int rc = kr_map_alloc_lacl_id(ses->tbl_id, gid, &lid); rc != 0) {
        ACL_ERR("DPAACL_EXCEEDED_ERROR kraclagent: Reached max number of ACLs in this DPA!!\n");
        kr_mark_session_failed(ses);
        return rc;
    }
    uint8_t *buf = plcy_buffer(lid, data, len);
    if (buf == nullptr) {
        ACL_ERR("DPAACL_NO_MEMORY kraclagent: Add acl failed.in dpa during malloc of plcy gacl_id %u lacl_id %u "
                "node_id %u size %u \n",
                gid, lid, (uint32_t)node_id, len);
        // The data path has not seen the list yet, so giving back the id is all there is to undo.
        kr_map_free_lacl_id(ses->tbl_id, gid);
        kr_mark_session_failed(ses);
        return 1;
    }
    ACL_DBG("kraclagent: Add policy gacl_id %u lacl_id %u size of data %u plcy-size %u\n", gid, lid, len,
            len + KR_ACL_PLCY_FIXED_SIZE);
    const int rc = plcy_call(KR_OP_ADD_ACL, ses, buf, len);
    kr_heap_free(kr_agent_heap, buf);
    if (rc != 0) {
        ACL_DBG("kraclagent: add acl policy failed in datapath!!!\n");
        // The refused list is not in added_acls yet, so its id has to be released here; the abort
        // would not find it.
        kr_map_free_lacl_id(ses->tbl_id, gid);
        kr_mark_session_failed(ses);
        return 1;
    }
    // Entered after the data path accepted the list. An abort releases the ids recorded here,
    // while a successful commit drops the record and leaves them mapped.
    kr_int32_list_add(&ses->added_acls, gid);
    return 0;
}

int kr_aclagent_replace_plcy(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t plcy_id, uint64_t node_id,
                             uint8_t *data, uint32_t len, void **, uint32_t *)
{
    const uint32_t gid = (uint32_t)plcy_id;
    kr_acl_dpa_ses_t *ses = nullptr;
    if (kr_aclagent_get_ses(dov_id, &ses) != 0) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Couldn't retreive ACL dpa ses\n");
        return -1;
    }
    if (ses->state != KR_ACL_SES_OPEN) {
        ACL_DBG("kraclagent: Ignoring replace plcy since we are in state %u\n", ses->state);
        return 0;
    }
    if (data == nullptr || len < kPlcyHdr) {
        ACL_ERR("DPAACL_POLICY_ERROR kraclagent: Replace plcy failed, %u bytes of a %u-byte header\n",
                data == nullptr ? 0u : len, kPlcyHdr);
        kr_mark_session_failed(ses);
        return 1;
    }
    // The lookup decides the path: a known list is replaced under its present local id, an unknown
    // one gets a new id and is sent as an add. The choice is kept in adding because lid is
    // overwritten by the allocation.
    uint32_t lid = kr_map_get_lacl_id(ses->tbl_id, gid);
    const bool adding = lid == 0;
    ntoh_plcy_hdr(data);
    if (adding) {
        ACL_DBG("kraclagent: Passed as replace policy from the CP, but ACL policy doesn't exist in this DP, hence "
                "adding the policy\n");
        if (int rc = kr_map_alloc_lacl_id(ses->tbl_id, gid, &lid); rc != 0) {
            ACL_ERR("DPAACL_EXCEEDED_ERROR kraclagent: Reached max number of ACLs in this DPA!!\n");
            kr_mark_session_failed(ses);
            return rc;
        }
    }
    uint8_t *buf = plcy_buffer(lid, data, len);
    if (buf == nullptr) {
        ACL_ERR("DPAACL_NO_MEMORY kraclagent: Replace acl failed.in dpa during heap-alloc of plcy gacl_id %u "
                "lacl_id %u node_id %u size %u \n",
                gid, lid, (uint32_t)node_id, len);
        // An id taken by this call is given back, but the mapping of a list that existed before
        // must survive, since that list is still installed under it.
        if (adding) kr_map_free_lacl_id(ses->tbl_id, gid);
        kr_mark_session_failed(ses);
        return 0;
    }
    ACL_DBG("kraclagent: Replace/Add acl with plcyid %u acl-type %u stats %u numrules %u acl-info-size %u size %u\n",
            lid, kr_get_le32(data), (uint32_t)data[4], kr_get_le32(data + 5), kPlcyHdr, len);
    // Both paths send the same buffer layout and differ in the operation and in what has to be
    // undone on failure.
    if (!adding) {
        const int rc = plcy_call(KR_OP_REPLACE_ACL, ses, buf, len);
        kr_heap_free(kr_agent_heap, buf);
        if (rc != 0) {
            ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: Replace policy failed in datapath lcal_id %u\n", lid);
            kr_mark_session_failed(ses);
            return rc;
        }
        // Kept apart from added_acls because an abort releases the ids in that list, and a
        // replaced list must keep the id it had before the session.
        kr_int32_list_add(&ses->replaced_acls, gid);
        ACL_DBG("kraclagent: Replace policy succeeded gacl_id %u lacl_id %u\n", gid, lid);
        return 0;
    }
    ACL_DBG("kraclagent: Adding this plcy in the DP\n");
    const int rc = plcy_call(KR_OP_ADD_ACL, ses, buf, len);
    kr_heap_free(kr_agent_heap, buf);
    if (rc != 0) {
        ACL_DBG("kraclagent: add acl policy failed in datapath!!!\n");
        kr_map_free_lacl_id(ses->tbl_id, gid);
        kr_mark_session_failed(ses);
        return 1;
    }
    // From here on the list counts as new, just as if it had come through kr_aclagent_add_plcy, so
    // an abort gives back its id.
    kr_int32_list_add(&ses->added_acls, gid);
    return 0;
}

int kr_aclagent_add_plcy_node(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t plcy_id, uint64_t node_id,
                              uint8_t *data, uint32_t len, void **, uint32_t *)
{
    return node_item(dov_id, plcy_id, node_id, data, len, false);
}

int kr_aclagent_replace_plcy_node(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t plcy_id, uint64_t node_id,
                                  uint8_t *data, uint32_t len, void **, uint32_t *)
{
    return node_item(dov_id, plcy_id, node_id, data, len, true);
}

// ---- Instances ------------------------------------------------------------------------------------------

int kr_aclagent_add_pinst(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *data, uint32_t len,
                          void **, uint32_t *)
{
    kr_acl_dpa_ses_t *ses = nullptr;
    if (kr_aclagent_get_ses(dov_id, &ses) != 0) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Couldn't retreive ACL dpa ses\n");
        return -1;
    }
    if (ses->state != KR_ACL_SES_OPEN) {
        ACL_DBG("kraclagent: Ignoring add plcy since we are in state %u\n", ses->state);
        return 0;
    }
    if (data == nullptr) {
        kr_mark_session_failed(ses);
        return 1;
    }
    uint32_t gid = 0, lid = 0;
    const int got = pinst_record(ses, data, len, &gid, &lid);
    if (got == -2) {
        ACL_ERR("DPAACL_POLICY_ERROR kraclagent: Add policy inst failed. Trying to apply nonexisting ACL %u\n", gid);
        kr_mark_session_failed(ses);
        return 1;
    }
    // The remaining failure is a record that is too short, for which pinst_record has already
    // marked the session failed.
    if (got != 0) return got;
    // Sends the fixed 13 bytes even if the supervisor's record was longer; pinst_record has made
    // sure there are at least that many.
    const int rc = kr_aclagent_dpa(KR_OP_ADD_ACL_PINST, ses->dp_ses_id, KR_DPA_COPY_IN, data, kPinst, nullptr);
    if (rc != 0) {
        ACL_ERR("DPAACL_POLICY_ERROR kraclagent: Add policy inst failed.in datapath gacl_id %u lacl_id %u\n", gid, lid);
        kr_mark_session_failed(ses);
        return rc;
    }
    ACL_DBG("kraclagent: Adding ACL pinst succeeded  gacl_id %u lacl_id %u ltl %u\n", gid, lid,
            kr_get_le32(data + KR_ACL_PINST_LTL));
    return 0;
}

int kr_aclagent_del_pinst(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *data, uint32_t len,
                          void **, uint32_t *)
{
    kr_acl_dpa_ses_t *ses = nullptr;
    if (kr_aclagent_get_ses(dov_id, &ses) != 0) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Couldn't retreive ACL dpa ses\n");
        return -1;
    }
    if (ses->state != KR_ACL_SES_OPEN) {
        ACL_DBG("kraclagent: Ignoring del pinst since we are in state %u\n", ses->state);
        return 0;
    }
    if (data == nullptr) {
        kr_mark_session_failed(ses);
        return 1;
    }
    uint32_t gid = 0, lid = 0;
    const int got = pinst_record(ses, data, len, &gid, &lid);
    // With no such list in this table there is no instance to remove, so the item succeeds and the
    // session stays open.
    if (got == -2) {
        ACL_DBG("kraclagent: Nonexisting ACL %u but returning SUCCESS\n", gid);
        return 0;
    }
    if (got != 0) return got;
    // The byte comes from the supervisor's message. Clearing it first means that a 1 after the
    // call is the data path's answer and not a leftover.
    data[KR_ACL_PINST_ANSWER] = 0;
    const int rc = kr_aclagent_dpa(KR_OP_DEL_ACL_PINST, ses->dp_ses_id, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, data, kPinst,
                                   nullptr);
    if (rc != 0) {
        ACL_ERR("DPAACL_DELETE_POLICY_ERROR kraclagent: Del policy inst failed.in datapath gacl_id %u lacl_id %u\n",
                gid, lid);
        kr_mark_session_failed(ses);
        return rc;
    }
    // The answer 1 says the list lost its last instance. Its id is merely noted here, because the
    // download may still be aborted and the list must then keep its mapping.
    if (data[KR_ACL_PINST_ANSWER] == 1) kr_int32_list_add(&ses->released_acls, gid);
    return 0;
}

// ---- Verify, commit, abort ----------------------------------------------------------------------------

int kr_aclagent_verify(uint32_t dov_id, mts_msg_t *, uint64_t ses_id, uint64_t plcy_id, uint64_t node_id, uint8_t *,
                       uint32_t, void **resp, uint32_t *resp_len)
{
    // The response is made before the session is looked up, so that a missing session can be
    // reported in it too. If the heap refuses, the session is left as it was.
    uint8_t *r = new_resp(resp, resp_len, KR_ACLAGENT_OK, 1758);
    if (r == nullptr) return -1;
    kr_acl_dpa_ses_t *ses = nullptr;
    if (kr_aclagent_get_ses(dov_id, &ses) != 0) {
        kr_aclagent_put_resp(r, KR_ACLAGENT_NO_SES, 1764);
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Couldn't retreive ACL dpa ses\n");
        return -1;
    }
    switch (ses->state) {
    case KR_ACL_SES_FAILED:
        kr_aclagent_put_resp(r, KR_ACLAGENT_BAD_STATE, 1773);
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Session verify failed. Session already in failed state\n");
        kr_mark_session_failed(ses);
        return -22;
    // A repeated verify leaves the session verified and returns the preset success record without
    // asking the data path again.
    case KR_ACL_SES_VERIFIED:
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Duplicate Session Verify Msg Received.  Session-id %llu plcy-id %llu "
                "node-id %llu \n",
                (unsigned long long)ses_id, (unsigned long long)plcy_id, (unsigned long long)node_id);
        return 0;
    case KR_ACL_SES_OPEN: break;
    default:
        kr_aclagent_put_resp(r, KR_ACLAGENT_BAD_STATE, 1795);
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Session verify failed. Session not in open state. curr state %u\n",
                ses->state);
        kr_mark_session_failed(ses);
        return -22;
    }
    // The data path writes its own record over the preset one. Its status is reduced to -22 for
    // the framework, so details have to be read from the record or the log.
    const int rc = kr_aclagent_dpa(KR_OP_SES_VERIFY, ses->dp_ses_id, KR_DPA_COPY_OUT, r, KR_PDL_RESP_SIZE, nullptr);
    if (rc != 0) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Session verify failed in datapath with ret_val = %d\n", rc);
        kr_mark_session_failed(ses);
        return -22;
    }
    ACL_DBG("kraclagent: Session verify succeeded\n");
    // This state is what the commit requires, and further list, node or instance items are ignored
    // from here on, so what was verified is what gets committed.
    ses->state = KR_ACL_SES_VERIFIED;
    return 0;
}

int kr_aclagent_commit(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **resp,
                       uint32_t *resp_len)
{
    uint8_t *r = new_resp(resp, resp_len, KR_ACLAGENT_OK, 1845);
    if (r == nullptr) return -1;
    kr_acl_dpa_ses_t *ses = nullptr;
    if (kr_aclagent_get_ses(dov_id, &ses) != 0) {
        kr_aclagent_put_resp(r, KR_ACLAGENT_NO_SES, 1852);
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Couldn't retreive ACL dpa ses\n");
        return -1;
    }
    // An idle session has a slot but no data-path session, as after an open the data path refused.
    // After a successful commit the slot is gone, so a repeated commit normally ends in the lookup
    // above instead.
    if (ses->state == KR_ACL_SES_IDLE) {
        ACL_INFO("kraclagent: Session commit in idle state. Possibly duplicate commit, ignoring it.\n");
        kr_aclagent_put_resp(r, KR_ACLAGENT_OK, 1861);
        return 0;
    }
    // A session whose commit the data path refused has no data-path session
    // left to commit: only an abort ends it.
    if (ses->state != KR_ACL_SES_VERIFIED || ses->dp_ses_id == KR_ACLAGENT_NO_DP_SES) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Session commit failed. Session in invalid state %u\n", ses->state);
        return -22;
    }
    const int rc = kr_aclagent_dpa(KR_OP_SES_COMMIT, ses->dp_ses_id, KR_DPA_COPY_OUT, r, KR_PDL_RESP_SIZE, nullptr);
    if (rc != 0) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Session commit failed. Session in invalid state %u\n", ses->state);
        // The data path freed its slot whatever the outcome; another
        // supervisor's open may take it before this session's abort.
        ses->dp_ses_id = KR_ACLAGENT_NO_DP_SES;
        return rc;
    }
    ACL_DBG("kraclagent: Session commit in datapath succeeded\n");
    // Has to precede the close, which destroys the list. If the session added 100 and 101 and
    // removed the last instance of 90, the id of 90 is given back here while 100 and 101 stay
    // mapped.
    release_ids(ses, &ses->released_acls);
    kr_aclagent_close(dov_id);
    ACL_DBG("kraclagent: Session commit complete and successful\n");
    return 0;
}

// Ends a session from the open, verified or failed state and is also called by kr_aclagent_open
// for a leftover one. Ids in released_acls are not touched, since the removals were not committed
// and those lists keep their mapping.
int kr_aclagent_abort(uint32_t dov_id, mts_msg_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, void **resp,
                      uint32_t *resp_len)
{
    uint8_t *r = new_resp(resp, resp_len, KR_ACLAGENT_OK, 1924);
    if (r == nullptr) return -1;
    kr_acl_dpa_ses_t *ses = nullptr;
    if (kr_aclagent_get_ses(dov_id, &ses) != 0) {
        kr_aclagent_put_resp(r, KR_ACLAGENT_NO_SES, 1931);
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Couldn't retreive ACL dpa ses\n");
        return -1;
    }
    ACL_DBG("kraclagent: In %s\n", "kr_aclagent_abort");
    // No data-path session and no new ids exist in this state. The slot stays with its owner, and
    // the next open takes it up again.
    if (ses->state == KR_ACL_SES_IDLE) {
        ACL_INFO("kraclagent: Session abort in idle state. Possibly duplicate abort, ignoring it.\n");
        return 0;
    }
    // While the data path still has the session, it drops the uncommitted lists itself and all
    // their ids can be released. The status is not examined, so the agent's side is cleaned up
    // regardless.
    if (ses->dp_ses_id != KR_ACLAGENT_NO_DP_SES) {
        kr_aclagent_dpa(KR_OP_SES_ABORT, ses->dp_ses_id, KR_DPA_COPY_OUT, r, KR_PDL_RESP_SIZE, nullptr);
        release_ids(ses, &ses->added_acls);
    } else {
        // After a refused commit there is no session to abort, and some new lists may already be
        // installed, so each one has to be checked against what the data path holds.
        release_uninstalled(ses);
    }
    // Comes last because both branches above read the session's table id and list of new ids.
    kr_aclagent_close(dov_id);
    ACL_DBG("kraclagent: Session abort complete and successful\n");
    return 0;
}
