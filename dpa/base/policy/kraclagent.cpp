// The ACL agent's bookkeeping: start and stop, the global-to-local id maps,
// the QoS agent's references, the session slots and the table operations of
// the table agent.
#include "kraclagent.h"
#include "kraclagent_int.h"

#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krlog.h"
#include "krpdlagent.h"

// Keeps the state that ties the supervisors' global ACL ids to the data path's local ids, together
// with the download sessions. A global id is found through its table's hash in acl_map and the way
// back from a local id goes through acl_map.ent, so allocation and release change both sides and
// the count together. The policy-download callbacks work on this state through the map and session
// functions, while table cleanup and the QoS references release ids here after calling the data
// path. kr_acl_agent_init has to run before ids can be handed out, since a table without a hash is
// refused.
kr_acl_map_t acl_map;
kr_vacl_map_t vacl_map;
// Pointers into this array stay valid, but kr_aclagent_close zeroes the record and the slot may
// then go to another supervisor. Code that closes a session has to look it up or allocate it again
// before using it, as kr_aclagent_open does after its abort.
kr_acl_dpa_ses_t acl_dpa_ses_map[KR_ACLAGENT_MAX_SES];
kr_mempool_t *kr_acl_map_pool;
kr_mempool_t *kr_vacl_map_pool;

namespace {

// Lies outside the table ids 0 to 3, so it cannot collide with a real lookup table when the
// cleanup passes it as the new table.
constexpr uint32_t kSwitchNoTable = 255;

// The installer is told the row count through KR_ACLAGENT_CALLBACKS, so a new row needs that
// constant raised too. With fewer rows than the constant the array would still compile, and the
// rest would hold null handlers.
const kr_pdl_callback_row_t kr_acl_pdl_callback_table_t[KR_ACLAGENT_CALLBACKS] = {
    {PDL_OPC_OPEN, kr_aclagent_open},
    {PDL_OPC_ADD_POLICY, kr_aclagent_add_plcy},
    {PDL_OPC_REPLACE_POLICY, kr_aclagent_replace_plcy},
    {PDL_OPC_ADD_NODE, kr_aclagent_add_plcy_node},
    {PDL_OPC_REPLACE_NODE, kr_aclagent_replace_plcy_node},
    {PDL_OPC_VERIFY, kr_aclagent_verify},
    {PDL_OPC_COMMIT, kr_aclagent_commit},
    {PDL_OPC_ABORT, kr_aclagent_abort},
    {PDL_OPC_ADD_INST, kr_aclagent_add_pinst},
    {PDL_OPC_DEL_INST, kr_aclagent_del_pinst},
    {PDL_OPC_STATS, kr_aclagent_stats_req},
};

// The candidate after 'c' in the ring 1 .. 3071.
uint32_t next_candidate(uint32_t c)
{
    // Local id 0 means "no such list" to the callers of kr_map_get_lacl_id, so the ring leaves it
    // out. From 3070 the next candidate is 3071; from 3071 the sum 3072 wraps to 0 and becomes 1.
    c = (c + 1) % KR_ACLAGENT_MAX_ACLS;
    return c == 0 ? 1 : c;
}

// Every key of 'hash', bucket by bucket and ascending within one; 'visit'
// may remove the key it is given.
template <typename F> void walk_keys(kr_int32hash_tbl_t *hash, F &&visit)
{
    // The next search starts from the value k and not from a position in the list, which is why
    // the visitor may remove k. Zero is both the start value and the end mark, so a key of 0 could
    // not be visited; kr_map_alloc_lacl_id refuses global id 0.
    for (uint32_t b = 0; b < hash->nbuckets; b++)
        for (uint32_t k = kr_int32_list_find_next(&hash->buckets[b], 0); k != 0;
             k = kr_int32_list_find_next(&hash->buckets[b], k))
            visit(k);
}

}  // namespace

// Without an installed hook the call answers KR_DPA_BAD_ARG, so callers take their ordinary
// failure path instead of jumping through a null pointer.
int kr_aclagent_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

// ---- Start and stop ---------------------------------------------------------------------------

int kr_acl_agent_init(void)
{
    // A failure here returns before any pool or map exists. After this point a failure leaves the
    // callbacks installed until kr_acl_agent_exit removes them.
    int rc = kr_install_pdl_callback_table(PDL_USER_ACL, KR_ACLAGENT_CALLBACKS, kr_acl_pdl_callback_table_t);
    if (rc != 0) {
        ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: ACL Installing PDL callback table failed\n");
        return rc;
    }
    // One pool serves the hashes of all four tables; the element size is that of the stored value,
    // a 32-bit local id.
    kr_acl_map_pool = kr_int32hash_mempool_create("ACL MAP", sizeof(uint32_t));
    if (kr_acl_map_pool == nullptr) {
        ACL_ERR("DPAACL_NO_MEMORY kraclagent: ACL allocating mempool for acl map failed\n");
        return -1;
    }
    for (uint32_t t = 0; t < KR_ACLAGENT_MAX_TBLS; t++) {
        acl_map.tbl_hash[t] = kr_int32hash_tbl_create(kr_agent_heap, KR_ACLAGENT_MAP_BUCKETS, nullptr,
                                                      sizeof(uint32_t), kr_acl_map_pool);
        if (acl_map.tbl_hash[t] == nullptr) {
            ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: ACL creating acl map failed\n");
            return -1;
        }
    }
    acl_map.next_lacl_id = 1;
    // kr_acl_agent_exit destroys the hashes but leaves these entries and the count as they were.
    // Without the reset a restarted agent would see old local ids as taken although no hash holds
    // them.
    memset(acl_map.ent, 0, sizeof acl_map.ent);
    acl_map.num_acls = 0;
    kr_vacl_map_pool = kr_int32hash_mempool_create("VACL MAP", sizeof(uint32_t));
    if (kr_vacl_map_pool == nullptr) {
        ACL_ERR("DPAACL_NO_MEMORY kraclagent: VACL allocating mempool for vacl map failed\n");
        return -1;
    }
    vacl_map.hash = kr_int32hash_tbl_create(kr_agent_heap, KR_ACLAGENT_MAP_BUCKETS, nullptr, sizeof(uint32_t),
                                            kr_vacl_map_pool);
    if (vacl_map.hash == nullptr) {
        ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: VACL creating vacl map failed\n");
        return -1;
    }
    memset(vacl_map.gvacl_id, 0, sizeof vacl_map.gvacl_id);
    vacl_map.num_vacls = 0;
    vacl_map.next_lvacl_id = 1;
    // Clearing the owner is enough to free a slot; kr_aclagent_alloc_ses prepares the remaining
    // fields and the lists when it claims one.
    for (kr_acl_dpa_ses_t &s : acl_dpa_ses_map) s.dov_id = 0;
    return 0;
}

// The hashes go before the pools they were created on. Their pointers are set to null so that the
// map functions treat the tables as absent from then on.
int kr_acl_agent_exit(void)
{
    for (kr_int32hash_tbl_t *&h : acl_map.tbl_hash) {
        kr_int32hash_tbl_destroy(h);
        h = nullptr;
    }
    kr_int32hash_tbl_destroy(vacl_map.hash);
    vacl_map.hash = nullptr;
    // A restarted agent makes its pools again under the same names.
    for (kr_mempool_t **p : {&kr_acl_map_pool, &kr_vacl_map_pool}) {
        // A pool can still be null here when kr_acl_agent_init stopped before creating it.
        if (*p != nullptr) kr_mempool_destroy(*p);
        *p = nullptr;
    }
    kr_uninstall_pdl_callback_table(PDL_USER_ACL);
    return 0;
}

// ---- Id maps ------------------------------------------------------------------------------------

int kr_map_alloc_lacl_id(uint32_t tbl, uint32_t gid, uint32_t *lid)
{
    if (tbl >= KR_ACLAGENT_MAX_TBLS || acl_map.tbl_hash[tbl] == nullptr) {
        ACL_ERR("DPAACL_TABLE_ERROR kraclagent: Invalid tbl id %d\n", (int)tbl);
        return 2;
    }
    if (acl_map.num_acls == KR_ACLAGENT_MAX_ACLS) {
        ACL_ERR("DPAACL_EXCEEDED_ERROR kraclagent: Add ACL global id %u failed acl map reached max %u ACLS\n", gid,
                KR_ACLAGENT_MAX_ACLS);
        return 2;
    }
    // Global id 0 would mark its entry free while the hash still held it:
    // the id would be handed out a second time.
    if (gid == 0) {
        ACL_ERR("DPAACL_EXCEEDED_ERROR kraclagent: Add ACL global id %u is not a valid id\n", gid);
        return 2;
    }
    // The search begins at the cursor left by the last allocation, so a released id is normally
    // not reused at once. If 5 was handed out last, the cursor is 6; with 6 and 7 in use the
    // search yields 8 and leaves the cursor at 9.
    uint32_t c = acl_map.next_lacl_id;
    if (c == 0 || c >= KR_ACLAGENT_MAX_ACLS) c = 1;
    bool found = false;
    // 3071 tries visit each id from 1 to 3071 once, whatever the starting point, so falling out of
    // the loop means that none is free.
    for (uint32_t tries = 0; tries < KR_ACLAGENT_MAX_ACLS - 1; tries++) {
        if (acl_map.ent[c].gacl_id == 0) {
            found = true;
            break;
        }
        c = next_candidate(c);
    }
    if (!found) {
        ACL_ERR("DPAACL_GET_ERROR kraclagent: Add ACL - failed to get a free entry for global to local id\n");
        return -22;
    }
    // The hash is filled first because this step can fail: on that return the entry is still free
    // and the count and cursor are unchanged, so there is nothing to undo.
    if (kr_int32hash_tbl_add(acl_map.tbl_hash[tbl], gid, &c) != 0) {
        ACL_ERR("DPAACL_GET_ERROR kraclagent: Add ACL - failed to get a free entry for global to local id\n");
        return -22;
    }
    acl_map.ent[c] = {tbl, gid};
    acl_map.next_lacl_id = next_candidate(c);
    acl_map.num_acls++;
    ACL_DBG("kraclagent: Allocating global %u local %u num of acls %u\n", gid, c, acl_map.num_acls);
    *lid = c;
    return 0;
}

uint32_t kr_map_get_lacl_id(uint32_t tbl, uint32_t gid)
{
    if (tbl >= KR_ACLAGENT_MAX_TBLS) {
        ACL_ERR("DPAACL_TABLE_ERROR Table id %d is invalid!", (int)tbl);
        return 0;
    }
    uint32_t lid = 0;
    // A failed read puts lid back to 0 whatever was left in it, because callers test for 0 alone
    // to learn that a list is unknown.
    if (acl_map.tbl_hash[tbl] == nullptr || kr_int32hash_tbl_read(acl_map.tbl_hash[tbl], gid, &lid) != 0) lid = 0;
    ACL_DBG("kraclagent: Map ACL: tbl id %d global-aclid %u local-aclid %u\n", (int)tbl, gid, lid);
    return lid;
}

uint32_t kr_aclagent_get_local_id(uint32_t tbl, uint32_t gid) { return kr_map_get_lacl_id(tbl, gid); }

// The local id is looked up before the hash key is removed, since afterwards the entry could not
// be found. Count, hash and entry change only when the lookup succeeds, so releasing the same id
// twice gives -22 and does not lower the count again.
int kr_map_free_lacl_id(uint32_t tbl, uint32_t gid)
{
    if (tbl >= KR_ACLAGENT_MAX_TBLS) {
        ACL_ERR("DPAACL_TABLE_ERR kraclagent: Invalid tbl id %d\n", (int)tbl);
        return -22;
    }
    ACL_DBG("kraclagent: Deleting global id %d from dpa map\n", (int)gid);
    const uint32_t lid = kr_map_get_lacl_id(tbl, gid);
    if (lid == 0 || lid >= KR_ACLAGENT_MAX_ACLS) {
        ACL_ERR("DPAACL_EXCEEDED_ERROR kraclagent: Del ACL global id %u not found \n", gid);
        return -22;
    }
    acl_map.num_acls--;
    kr_int32hash_tbl_remove(acl_map.tbl_hash[tbl], gid);
    acl_map.ent[lid] = {0, 0};
    return 0;
}

// ---- References -----------------------------------------------------------------------------------

int kr_aclagent_add_acl_ref(uint32_t lid, void *resp)
{
    ACL_DBG("kraclagent: Increasing ref cnt for acl id %d\n", (int)lid);
    uint8_t id[KR_ACL_ID_REC_SIZE];
    kr_put_le32(id, lid);
    // On this return resp has not been written and keeps what it held.
    if (kr_agent_dpa_call2 == nullptr) return (int)KR_DPA_BAD_ARG;
    return kr_agent_dpa_call2(KR_OP_ACL_INC_REF_CNT, 0, KR_DPA_COPY_OUT | KR_DPA_COPY_IN | KR_DPA_TWO_BUFFERS, id,
                              sizeof id, nullptr, resp, KR_PDL_RESP_SIZE, nullptr);
}

// The data path's answer goes into a local byte, so resp is written only on failure. The caller
// knows just the local id, and the map entry supplies the table and global id for the release.
int kr_aclagent_del_acl_ref(uint32_t lid, void *resp)
{
    ACL_DBG("kraclagent: Decreasing ref cnt for acl id %d\n", (int)lid);
    uint8_t id[KR_ACL_ID_REC_SIZE];
    kr_put_le32(id, lid);
    uint8_t gone = 0;
    const int rc = kr_agent_dpa_call2 == nullptr
                       ? (int)KR_DPA_BAD_ARG
                       : kr_agent_dpa_call2(KR_OP_ACL_DEC_REF_CNT, 0,
                                            KR_DPA_COPY_OUT | KR_DPA_COPY_IN | KR_DPA_TWO_BUFFERS, id, sizeof id,
                                            nullptr, &gone, KR_ACL_ANSWER_SIZE, nullptr);
    if (rc != 0) {
        ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: Error in dec ref cnt - ACL doesn't exist\n");
        if (resp != nullptr) kr_aclagent_put_resp(resp, KR_ACLAGENT_NO_REF_ACL, 641);
        return rc;
    }
    // With entry 12 holding table 2 and global id 700, an answer of 1 for local id 12 releases 700
    // in table 2. A global id of 0 means the entry is already free.
    if (gone == 1 && lid < KR_ACLAGENT_MAX_ACLS && acl_map.ent[lid].gacl_id != 0)
        kr_map_free_lacl_id(acl_map.ent[lid].tbl_id, acl_map.ent[lid].gacl_id);
    return rc;
}

// ---- Sessions ----------------------------------------------------------------------------------------

int kr_aclagent_get_ses(uint32_t dov_id, kr_acl_dpa_ses_t **ses)
{
    if (ses == nullptr) {
        ACL_ERR("DPAACL_SES_ERR kraclagent: acl ses is NULL\n");
        return -1;
    }
    // Free slots have owner 0, so a dov_id of 0 would match one of them; callers have to rule it
    // out, as kr_aclagent_close does.
    for (kr_acl_dpa_ses_t &s : acl_dpa_ses_map)
        if (s.dov_id == dov_id) {
            *ses = &s;
            return 0;
        }
    *ses = nullptr;
    ACL_ERR("DPAACL_INTERNAL_ERR kraclagent: %s returning %d\n", "kr_aclagent_get_ses", -1);
    return -1;
}

// An existing session is returned as it stands, in whatever state it is, so the caller has to
// check the state before treating it as new.
int kr_aclagent_alloc_ses(uint32_t dov_id, kr_acl_dpa_ses_t **ses)
{
    if (ses == nullptr) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: acl ses NULL\n");
        return 0;
    }
    if (kr_aclagent_get_ses(dov_id, ses) == 0) return 0;
    kr_acl_dpa_ses_t *slot = nullptr;
    for (kr_acl_dpa_ses_t &s : acl_dpa_ses_map)
        if (s.dov_id == 0) {
            slot = &s;
            break;
        }
    if (slot == nullptr) {
        *ses = nullptr;
        ACL_ERR("DPAACL_SES_ERROR kraclagent: acl dpa ses is NULL\n");
        ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: %s returning %d\n", "kr_aclagent_alloc_ses", -1);
        return -1;
    }
    memset(static_cast<void *>(slot), 0, sizeof *slot);
    slot->dov_id = dov_id;
    slot->state = KR_ACL_SES_IDLE;
    slot->dp_ses_id = KR_ACLAGENT_NO_DP_SES;
    // The three lists are created here and destroyed in kr_aclagent_close, so a slot has usable
    // lists just as long as it has an owner.
    kr_int32_list_create_data(&slot->added_acls, 0, nullptr);
    kr_int32_list_create_data(&slot->released_acls, 0, nullptr);
    kr_int32_list_create_data(&slot->replaced_acls, 0, nullptr);
    ACL_DBG("kraclagent: Initializing new session \n");
    *ses = slot;
    return 0;
}

int kr_mark_session_failed(kr_acl_dpa_ses_t *ses)
{
    if (ses == nullptr) return 1;
    ses->state = KR_ACL_SES_FAILED;
    return 0;
}

// Works on the agent's record alone: ids and the data path's session must be dealt with
// beforehand, because the lists and the table id needed for that are gone afterwards.
int kr_aclagent_close(uint32_t dov_id)
{
    ACL_DBG("kraclagent: Session close\n");
    kr_acl_dpa_ses_t *ses = nullptr;
    if (dov_id == 0 || kr_aclagent_get_ses(dov_id, &ses) != 0) {
        ACL_ERR("DPAACL_SES_ERROR kraclagent: Couldn't retreive ACL dpa ses\n");
        return -1;
    }
    for (kr_int32_list_t *l : {&ses->added_acls, &ses->replaced_acls, &ses->released_acls}) {
        kr_int32_list_remove_entries(l);
        kr_int32_list_destroy(l);
    }
    memset(static_cast<void *>(ses), 0, sizeof *ses);
    return 0;
}

// ---- Tables -------------------------------------------------------------------------------------------

int kr_aclagent_clear_acls(uint32_t tbl)
{
    if (tbl >= KR_ACLAGENT_MAX_TBLS || acl_map.tbl_hash[tbl] == nullptr) return 0;
    ACL_DBG("kraclagent: Clearing ACLs in table %d\n", (int)tbl);
    walk_keys(acl_map.tbl_hash[tbl], [&](uint32_t gid) {
        ACL_DBG("kraclagent: key %d\n", (int)gid);
        const uint32_t lid = kr_map_get_lacl_id(tbl, gid);
        ACL_DBG("kraclagent: Deleting global id %d local id %d\n", (int)gid, (int)lid);
        // The id is released below even if this call reports an error, since a cleared slot is
        // left empty whatever the answer.
        if (kr_aclagent_dpa(KR_OP_CLEAR_ACL, lid, KR_DPA_ARG_ONLY, nullptr, 0, nullptr) != 0)
            ACL_ERR("DPAACL_INTERNAL_ERROR kraclagent: Error in deleting ACL %d\n", (int)lid);
        kr_map_free_lacl_id(tbl, lid != 0 && lid < KR_ACLAGENT_MAX_ACLS ? acl_map.ent[lid].gacl_id : gid);
    });
    return 0;
}

// The table's instances are cleaned up before its lists are deleted. A failure of the first step
// is logged and the lists are still cleared.
int kr_aclagent_cleanup_pinst_table(uint32_t tbl)
{
    if (kr_aclagent_dpa(KR_OP_CLEANUP_PACL_TABLE, tbl, KR_DPA_ARG_ONLY, nullptr, 0, nullptr) != 0)
        ACL_DBG("kraclagent: Error in cleaning up pacl tbl id %d\n", (int)tbl);
    kr_aclagent_clear_acls(tbl);
    ACL_DBG("kraclagent: Cleaned up table %d\n", (int)tbl);
    return 0;
}

// The tables are emptied one by one before the general cleanup and the switch. Failures do not
// stop the sequence, and the result is 0 even then.
int kr_aclagent_cleanup_datapath(void)
{
    for (uint32_t t = 0; t < KR_ACLAGENT_MAX_TBLS; t++) kr_aclagent_cleanup_pinst_table(t);
    kr_aclagent_dpa(KR_OP_ACL_CLEANUP, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    ACL_DBG("kraclagent: Cleaned up the acl_struct table\n");
    uint8_t old[KR_ACL_SWITCH_REC_SIZE];
    kr_put_le32(old, 0);
    if (kr_aclagent_dpa(KR_OP_ACL_SWITCH_PINST_TABLE, kSwitchNoTable, KR_DPA_COPY_IN, old, sizeof old, nullptr) == 0)
        ACL_DBG("kraclagent: DP table switched to 0\n");
    else
        ACL_DBG("kraclagent: Unable to switch DP tables to %d\n", (int)kSwitchNoTable);
    return 0;
}

int kr_aclagent_switch_lookup_tbl(uint32_t new_tbl, uint32_t old_tbl, uint32_t clean_old)
{
    uint8_t old[KR_ACL_SWITCH_REC_SIZE];
    kr_put_le32(old, old_tbl);
    const int rc = kr_aclagent_dpa(KR_OP_ACL_SWITCH_PINST_TABLE, new_tbl, KR_DPA_COPY_IN, old, sizeof old, nullptr);
    if (rc != 0)
        ACL_DBG("kraclagent: Error in switching tables new tbl id %d old tbl id %d\n", (int)new_tbl, (int)old_tbl);
    // Only the low byte counts as the flag: 0x01 cleans the old table, 0x100 does not. The cleanup
    // follows the switch so that the old table is emptied after the data path was told to leave
    // it.
    if ((clean_old & 0xFF) != 0 && kr_aclagent_cleanup_pinst_table(old_tbl) != 0)
        ACL_DBG("kraclagent: Error in cleaning up pacl tbl id %d\n", (int)old_tbl);
    return rc;
}

int kr_aclagent_dump_gid(void)
{
    for (uint32_t t = 0; t < KR_ACLAGENT_MAX_TBLS; t++) {
        kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "kraclagent: Table %d\n", (int)t);
        kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "kraclagent: -------- \n");
        kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "kraclagent: Global id   Local id\n");
        // A table without a hash shows just its heading.
        if (acl_map.tbl_hash[t] == nullptr) continue;
        walk_keys(acl_map.tbl_hash[t], [&](uint32_t gid) {
            uint32_t lid = 0;
            kr_int32hash_tbl_read(acl_map.tbl_hash[t], gid, &lid);
            kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "kraclagent: %6d %6d\n", (int)gid, (int)lid);
        });
        kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "kraclagent: \n");
    }
    return 0;
}
