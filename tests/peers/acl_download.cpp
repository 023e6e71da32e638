// The download of one access list through the data path's device.
#include "acl_download.h"

#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"

namespace sup_acl {

namespace {

// One counted call: the fixed part, then the rest.
int counted(uint32_t opcode, uint32_t ident, std::vector<uint8_t> b, uint32_t fixed)
{
    // The count is the number of bytes after the fixed part, so 'b' must hold at least 'fixed'
    // bytes or the unsigned difference wraps.
    uint32_t count = (uint32_t)b.size() - fixed;
    return kr_dpa_call_indirect1(opcode, ident, KR_DPA_COPY_IN | KR_DPA_COUNTED, b.data(), fixed, &count);
}

// A session on the lookup table: 0 with its slot, or the failing status.
int open_session(uint32_t *ses)
{
    uint8_t table[4] = {};
    if (int rc = kr_dpa_call_indirect1(KR_OP_ACL_GET_LOOKUP_TABLE, 0, KR_DPA_COPY_OUT, table, 4, nullptr); rc != 0)
        return rc;
    uint8_t open[KR_ACL_OPEN_REC_SIZE] = {};
    open[KR_ACL_OPEN_TBL] = table[0];
    // One buffer serves both ways: the answer overwrites the request, and the session's slot is
    // then its first four bytes.
    if (int rc = kr_dpa_call_indirect1(KR_OP_OPEN_ACL_SES, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, open, sizeof open,
                                       nullptr);
        rc != 0)
        return rc;
    *ses = kr_get_le32(open);
    return 0;
}

// List 'id' with its classifier pieces into session 'ses'.
int add_list(uint32_t ses, uint32_t id, const Trie &t)
{
    std::vector<uint8_t> plcy(KR_ACL_PLCY_REC_SIZE, 0);
    kr_put_le32(&plcy[KR_ACL_PLCY_ID], id);
    plcy[KR_ACL_PLCY_STATS] = 1;
    kr_put_le32(&plcy[KR_ACL_PLCY_NUMRULES], (uint32_t)t.rules.size());
    // The root number follows from the list's: list 5 gets 905, so lists sharing a session keep
    // distinct roots.
    kr_put_le32(&plcy[KR_ACL_PLCY_ROOT], 900 + id);
    plcy[KR_ACL_PLCY_KIND] = 0;   // IPv4
    int rc = counted(KR_OP_ADD_ACL, ses, plcy, KR_ACL_PLCY_FIXED_SIZE);
    for (const bytes &p : pieces(t)) {
        // Also covers the list record sent before the loop: if that was refused, no piece goes
        // out.
        if (rc != 0) break;
        std::vector<uint8_t> req(KR_ACL_NODE_REQ_FIXED_SIZE, 0);
        kr_put_le32(&req[KR_ACL_NODE_REQ_ID], id);
        req.insert(req.end(), p.begin(), p.end());
        rc = counted(KR_OP_ADD_ACL_NODE, ses, req, KR_ACL_NODE_REQ_FIXED_SIZE);
    }
    return rc;
}

// Ends an open session and returns the first failure. A failed verify falls through to the abort,
// while the status of a commit is returned as it is, without an abort after it. The abort's own
// status is dropped.
int finish(uint32_t ses, int rc)
{
    uint8_t resp[KR_PDL_RESP_SIZE] = {};
    if (rc == 0) rc = kr_dpa_call_indirect1(KR_OP_SES_VERIFY, ses, KR_DPA_COPY_OUT, resp, sizeof resp, nullptr);
    if (rc == 0) return kr_dpa_call_indirect1(KR_OP_SES_COMMIT, ses, KR_DPA_COPY_OUT, resp, sizeof resp, nullptr);
    // A refused step leaves nothing queued behind.
    kr_dpa_call_indirect1(KR_OP_SES_ABORT, ses, KR_DPA_COPY_OUT, resp, sizeof resp, nullptr);
    return rc;
}

}  // namespace

int download_ipv4(uint32_t id, const Trie &t, uint32_t ltl, uint8_t dir)
{
    uint32_t ses = 0;
    if (int rc = open_session(&ses); rc != 0) return rc;
    int rc = add_list(ses, id, t);
    uint8_t inst[KR_ACL_PINST_REC_SIZE] = {};
    kr_put_le32(&inst[KR_ACL_PINST_LTL], ltl);
    inst[KR_ACL_PINST_DIR] = dir;
    kr_put_le32(&inst[KR_ACL_PINST_ACL_ID], id);
    if (rc == 0 && ltl != 0)
        rc = kr_dpa_call_indirect1(KR_OP_ADD_ACL_PINST, ses, KR_DPA_COPY_IN, inst, sizeof inst, nullptr);
    // Called after a failure too, because the slot is open by now and needs its abort.
    return finish(ses, rc);
}

int download_lists(uint32_t first, uint32_t count, const Trie &t)
{
    uint32_t ses = 0;
    if (int rc = open_session(&ses); rc != 0) return rc;
    int rc = 0;
    // For 'first' 10 and 'count' 3 this adds 10, 11 and 12; a count of 0 commits a session with no
    // list.
    for (uint32_t id = first; rc == 0 && id < first + count; id++) rc = add_list(ses, id, t);
    return finish(ses, rc);
}

}  // namespace sup_acl
