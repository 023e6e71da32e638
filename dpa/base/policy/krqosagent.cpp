// The QoS agent's id maps, its start and stop, and its runtime: the table
// maps and the fair-queuing switch from the supervisors, the data path's
// fair-queuing and port-up notifications, the rate and fair-queuing timers,
// the switch and interface changes other agents report, and the syslog
// messages of its failures.
#include "krqosagent.h"
#include "krqosagent_int.h"

#include <cctype>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "kraclagent.h"
#include "krdovinfo_api.h"
#include "krheap.h"
#include "krlog.h"
#include "krpdlagent.h"
#include "krsyslogagent.h"

kr_qos_policy_map_t policy_id_map[KR_QOSAGENT_MAX_POLICIES];
kr_qos_pnode_map_t pnode_id_map[KR_QOSAGENT_MAX_NODES];
qos_agent_session session_map[KR_QOSAGENT_SESSIONS];
kr_int32_list_t pinst_list[KR_QOSAGENT_MAX_TBLS];
kr_mempool_t *pinst_mempool;
uint32_t kr_qos_map_tables_downloaded;
uint32_t qos_debug_stats[2];
uint32_t dfq_status_flag;
void *qrate_timer;
void *dq_timer;

namespace {

constexpr uint32_t kSyslogFacility = 2800;   // syslog_fac_LOG_IPQOS_MGR
constexpr const char *kSyslogFacName = "ipqosmgr";
constexpr uint32_t kSyslogSeverity = 3;
constexpr uint32_t kNotifyLen = 8;

const kr_pdl_callback_row_t kr_qos_pdl_callback_table_t[KR_QOSAGENT_CALLBACKS] = {
    {PDL_OPC_OPEN, kr_qosagent_open},
    {PDL_OPC_ADD_POLICY, kr_qosagent_add_plcy},
    {PDL_OPC_DEL_POLICY, kr_qosagent_del_plcy},
    {PDL_OPC_REPLACE_POLICY, kr_qosagent_replace_plcy},
    {PDL_OPC_ADD_NODE, kr_qosagent_add_plcy_node},
    {PDL_OPC_DEL_NODE, kr_qosagent_del_plcy_node},
    {PDL_OPC_REPLACE_NODE, kr_qosagent_replace_plcy_node},
    {PDL_OPC_VERIFY, kr_qosagent_verify},
    {PDL_OPC_COMMIT, kr_qosagent_commit},
    {PDL_OPC_ABORT, kr_qosagent_abort},
    {PDL_OPC_ADD_INST, kr_qosagent_add_pinst},
    {PDL_OPC_DEL_INST, kr_qosagent_del_pinst},
    {PDL_OPC_REPLACE_INST, kr_qosagent_replace_pinst},
    {PDL_OPC_STATS, kr_qosagent_stats_req},
};

const kr_agent_handler_entry_t kr_qos_handlers[] = {
    {MTS_OPC_QOSMGR_SEND_GLOBAL_INFO, kr_qos_process_global_info},
    {MTS_OPC_QOSMGR_GLOBAL_INFO_REQ, kr_qos_process_global_info},
    {MTS_OPC_QOSMGR_DFQ, kr_qos_process_dfq_flag},
    {0, nullptr},
};

bool in_use(const kr_qos_policy_map_t &e) { return e.gpolicy_id != KR_QOSAGENT_FREE_ID; }
bool in_use(const kr_qos_pnode_map_t &e) { return e.gnode_id != KR_QOSAGENT_FREE_ID; }

void qrate_tick(void *) { krqosagent_qrate_timer_hdl(); }
void dq_tick(void *) { krqosagent_dq_timer_hdl(); }

void dq_timer_start()
{
    dq_timer = kr_platform_timer_start_periodic(dq_tick, nullptr, KR_QOSAGENT_DQ_US, "DQ_Timer");
}

void dq_timer_stop()
{
    if (dq_timer != nullptr) kr_platform_timer_cancel(dq_timer);
    dq_timer = nullptr;
}

}  // namespace

// A table's clean-up deletes the entries that last belonged to it: entries
// no table has held since the reset belong to none, so that cleaning table 0
// does not send a deletion for every one of them.
void kr_qos_reset_maps(void)
{
    for (kr_qos_policy_map_t &e : policy_id_map) {
        e.gpolicy_id = KR_QOSAGENT_FREE_ID;
        e.tbl_id = KR_QOSAGENT_NO_TBL;
        kr_qos_free_pinst_list(&e.active);
    }
    for (kr_qos_pnode_map_t &e : pnode_id_map) {
        e.gnode_id = KR_QOSAGENT_FREE_ID;
        e.tbl_id = KR_QOSAGENT_NO_TBL;
    }
}

namespace {

// A filter's length in a class map of 'len' bytes at 'f'; 0 when the walk ends
// there (kind 0 or above 11, or a filter that runs past the class map).
uint32_t filter_len(const uint8_t *f, uint32_t room)
{
    if (room < KR_QOS_FILTER_SIZE) return 0;
    const uint8_t kind = f[KR_QOS_FLT_TYPE];
    if (kind == KR_QOS_MATCH_ANY || kind > KR_QOS_MATCH_PROTOCOL) return 0;
    uint64_t n = KR_QOS_FILTER_SIZE;
    if (kind == KR_QOS_MATCH_PKTLEN || kind == KR_QOS_MATCH_RTP)
        n += (uint64_t)kr_get_le32(f + KR_QOS_FLT_NRANGES) * KR_QOS_RANGE_SIZE;
    return n <= room ? (uint32_t)n : 0;
}

}  // namespace

int kr_qosagent_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, count) : (int)KR_DPA_BAD_ARG;
}

int kr_qosagent_dpa2(uint32_t op, uint32_t arg, void *in, uint32_t in_size, void *out, uint32_t out_size)
{
    if (kr_agent_dpa_call2 == nullptr) return (int)KR_DPA_BAD_ARG;
    return kr_agent_dpa_call2(op, arg, KR_DPA_COPY_OUT | KR_DPA_COPY_IN | KR_DPA_TWO_BUFFERS, in, in_size, nullptr,
                              out, out_size, nullptr);
}

void kr_qos_free_pinst_list(kr_qos_pinst_node_t **head)
{
    while (*head != nullptr) {
        kr_qos_pinst_node_t *n = *head;
        *head = n->next;
        kr_heap_free(kr_agent_heap, n);
    }
}

// ---- Syslog ------------------------------------------------------------------------------------------

const char *syslog_convert_to_upper(const char *text)
{
    static char upper[100];
    size_t i = 0;
    for (; text != nullptr && text[i] != '\0' && i < sizeof upper - 1; i++)
        upper[i] = (char)toupper((unsigned char)text[i]);
    upper[i] = '\0';
    return upper;
}

void kr_qos_syslog(const char *text)
{
    syslog_send_lc_message_to_sup(KR_SYSLOG_SAP, kSyslogFacility | kSyslogSeverity,
                                  "<<%%%s-%d-QOSMGR_DPA_MSG>> DPA returned error message - %s \n",
                                  syslog_convert_to_upper(kSyslogFacName), (int)kSyslogSeverity, text);
}

// ---- Id maps -------------------------------------------------------------------------------------------

int kr_get_lpolicy_id(uint32_t tbl, uint64_t gid)
{
    for (uint32_t i = 0; i < KR_QOSAGENT_MAX_POLICIES; i++)
        if (policy_id_map[i].gpolicy_id == gid && policy_id_map[i].tbl_id == tbl) return (int)i;
    return -1;
}

int kr_get_lnode_id(uint32_t tbl, uint64_t gid)
{
    if (gid == 0) return -1;
    for (uint32_t i = 0; i < KR_QOSAGENT_MAX_NODES; i++)
        if (pnode_id_map[i].gnode_id == gid && pnode_id_map[i].tbl_id == tbl) return (int)i;
    return -1;
}

int kr_qos_local_id(uint32_t tbl, uint32_t gid) { return kr_get_lnode_id(tbl, gid); }

int kr_alloc_lpolicy_id(uint32_t tbl, uint64_t gid)
{
    uint32_t used = 0;
    int free_at = -1;
    for (uint32_t i = 0; i < KR_QOSAGENT_MAX_POLICIES; i++) {
        if (in_use(policy_id_map[i])) {
            if (policy_id_map[i].tbl_id == tbl) used++;
        } else if (free_at < 0) {
            free_at = (int)i;
        }
    }
    if (used >= KR_QOSAGENT_TBL_POLICIES || free_at < 0) {
        const char *text = "QoS Agent: Failed to get a free entry for global to local policy id.Hit the max limit on "
                           "number of policies per RIX.";
        QOS_ERR("DPAQOS_INTERNAL_ERR %s\n", text);
        kr_qos_syslog(text);
        return -1;
    }
    kr_qos_policy_map_t &e = policy_id_map[free_at];
    e.gpolicy_id = gid;
    e.tbl_id = tbl;
    e.kind = KR_QOS_PLCY_ALLOCATED;
    e.active = nullptr;
    QOS_DBG("qosagent: Allocate lpolicy: %d, for gpolicyid: %llu, tbl-id: %d \n", free_at, (unsigned long long)gid,
            (int)tbl);
    return free_at;
}

namespace {

// The entry of (tbl, gid) when the map holds it (gid 0 never matches); on
// the way, the table's entries in use and the lowest free index, which an
// allocation needs, so that a miss and its allocation walk the map once.
struct lnode_scan {
    int found = -1;
    uint32_t used = 0;
    int free_at = -1;
};

lnode_scan scan_lnodes(uint32_t tbl, uint64_t gid, bool want_match)
{
    lnode_scan r;
    for (uint32_t i = 0; i < KR_QOSAGENT_MAX_NODES; i++) {
        const kr_qos_pnode_map_t &e = pnode_id_map[i];
        if (e.tbl_id != tbl) {
            if (r.free_at < 0 && !in_use(e)) r.free_at = (int)i;
            continue;
        }
        if (want_match && e.gnode_id == gid) {
            r.found = (int)i;
            return r;
        }
        if (in_use(e)) r.used++;
        else if (r.free_at < 0) r.free_at = (int)i;
    }
    return r;
}

int take_lnode(uint32_t tbl, uint64_t gid, const lnode_scan &s)
{
    if (s.used >= KR_QOSAGENT_TBL_NODES || s.free_at < 0) {
        const char *text = "Qos Agent: Failed to get a free entry for global to local class idHit the max limit on "
                           "number of classmaps/policers per RIX";
        QOS_ERR("DPAQOS_INTERNAL_ERR %s\n", text);
        kr_qos_syslog(text);
        return -1;
    }
    kr_qos_pnode_map_t &e = pnode_id_map[s.free_at];
    e.gnode_id = gid;
    e.tbl_id = tbl;
    bmp384_init(&e.refs);
    return s.free_at;
}

}  // namespace

int kr_alloc_lnode_id(uint32_t tbl, uint64_t gid) { return take_lnode(tbl, gid, scan_lnodes(tbl, gid, false)); }

int kr_qos_lnode_id_or_new(uint32_t tbl, uint64_t gid, bool *is_new)
{
    *is_new = false;
    const lnode_scan s = scan_lnodes(tbl, gid, gid != 0);
    if (s.found >= 0) return s.found;
    const int n = take_lnode(tbl, gid, s);
    *is_new = n >= 0;
    return n;
}

uint32_t kr_qos_pnodeid_ref_cnt(uint32_t lnode)
{
    if (lnode >= KR_QOSAGENT_MAX_NODES || !in_use(pnode_id_map[lnode])) return 0;
    return bmp384_bitcount(&pnode_id_map[lnode].refs);
}

void kr_free_lnode_id(uint32_t tbl, uint64_t gid)
{
    const int n = kr_get_lnode_id(tbl, gid);
    if (n < 0) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: Failed freeing lnode id. Failed to find an entry for global to local "
                "class id\n");
        return;
    }
    if (kr_qos_pnodeid_ref_cnt((uint32_t)n) != 0) return;
    pnode_id_map[n].gnode_id = KR_QOSAGENT_FREE_ID;
}

void kr_free_lpolicy_id(uint32_t tbl, uint64_t gid)
{
    for (uint32_t i = 0; i < KR_QOSAGENT_MAX_POLICIES; i++) {
        kr_qos_policy_map_t &e = policy_id_map[i];
        if (e.gpolicy_id != gid || e.tbl_id != tbl) continue;
        if (e.active != nullptr) {
            QOS_ERR("DPAQOS_POLICY_ERR %s: Cannot  delete policy mapping, Pinstreference is present for Gpolicy "
                    "%u,Lpolicy %d\n",
                    "kr_free_lpolicy_id", (unsigned)gid, (int)i);
            continue;
        }
        e.gpolicy_id = KR_QOSAGENT_FREE_ID;
        QOS_DBG("qosagent: freeing lpolicyid: %d, gpolicyid: %llu \n", (int)i, (unsigned long long)gid);
        return;
    }
    const char *text = "QoS Agent: Failed to find an entryfor global to local policy id";
    QOS_ERR("DPAQOS_INTERNAL_ERR %s\n", text);
    kr_qos_syslog(text);
}

// The node id of (tbl, gid), allocated and recorded as the session's when new;
// -1 when the map is full or the session's list is.
static int local_or_new(qos_agent_session *ses, uint64_t gid, bool *is_new)
{
    bool fresh = false;
    const int n = kr_qos_lnode_id_or_new(ses->tbl_id, gid, &fresh);
    if (is_new != nullptr) *is_new = false;
    if (n < 0) return -1;
    if (!fresh) return n;
    if (!kr_qos_ses_append(ses->added_lnodes, n)) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: session %u holds too many new nodes\n", (unsigned)ses->ses_id);
        pnode_id_map[n].gnode_id = KR_QOSAGENT_FREE_ID;
        return -1;
    }
    if (is_new != nullptr) *is_new = true;
    return n;
}

int kr_qos_localize_classids(qos_agent_session *ses, uint8_t *policy, uint32_t len)
{
    if (ses == nullptr || policy == nullptr || len < KR_QOS_POLICY_HDR) return -1;
    const uint32_t count = kr_get_le32(policy);
    if ((uint64_t)count * KR_QOS_AG_SIZE > len - KR_QOS_POLICY_HDR) return -1;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *g = policy + KR_QOS_POLICY_HDR + i * KR_QOS_AG_SIZE;
        const int c = local_or_new(ses, kr_get_le64(g + KR_QOS_AG_CLASSMAP), nullptr);
        if (c < 0) return -1;
        kr_put_le32(g + KR_QOS_AG_CLASSMAP, (uint32_t)c);
        const uint64_t pol = kr_get_le64(g + KR_QOS_AG_POLICER);
        if (pol != 0) {
            const int p = local_or_new(ses, pol, nullptr);
            if (p < 0) return -1;
            kr_put_le32(g + KR_QOS_AG_POLICER, (uint32_t)p);
        } else {
            kr_put_le32(g + KR_QOS_AG_POLICER, 0xFFFFFFFFu);
        }
    }
    return 0;
}

int kr_qos_parse_cmap_acl_refs(qos_agent_session *ses, uint8_t *cm, uint32_t len, uint64_t gpolicy)
{
    if (ses == nullptr || cm == nullptr || len < KR_QOS_CM_FILTERS) return -1;
    const uint32_t count = cm[KR_QOS_CM_COUNT];
    uint32_t at = KR_QOS_CM_FILTERS;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *f = cm + at;
        const uint32_t flen = filter_len(f, len - at);
        if (flen == 0) return 0;
        switch (f[KR_QOS_FLT_TYPE]) {
        case KR_QOS_MATCH_ACL: {
            const uint32_t lid = kr_aclagent_get_local_id(ses->tbl_id, kr_get_le32(f + KR_QOS_FLT_VALUE));
            if (lid == 0) return -1;
            kr_put_le32(f + KR_QOS_FLT_VALUE, lid);
            if (!kr_qos_ses_append(ses->added_aclrefs, lid)) return -1;
            break;
        }
        case KR_QOS_MATCH_CLASSMAP: {
            const uint64_t g = kr_get_le64(f + KR_QOS_FLT_VALUE);
            bool is_new = false;
            const int n = local_or_new(ses, g, &is_new);
            if (n < 0) return -1;
            if (is_new)
                QOS_DBG("qosagent: parse cmap acl - hierarchical localizing %llu to %u\n", (unsigned long long)g,
                        (unsigned)n);
            kr_put_le32(f + KR_QOS_FLT_VALUE, (uint32_t)n);
            break;
        }
        case KR_QOS_MATCH_QUEUE:
        case KR_QOS_MATCH_PROTOCOL: {
            const int p = kr_get_lpolicy_id(ses->tbl_id, gpolicy);
            if (p >= 0) policy_id_map[p].kind = KR_QOS_PLCY_QUEUING;
            break;
        }
        default:
            break;
        }
        at += flen;
    }
    return 0;
}

// The code and site of a failure into 'resp'; -1.
static int del_ref_fail(void *resp, uint32_t code, uint32_t site)
{
    kr_qos_put_resp(resp, code, site);
    return -1;
}

int kr_qos_del_cmap_acl_ref(qos_agent_session *ses, uint32_t lnode, void *resp)
{
    if (ses == nullptr) return del_ref_fail(resp, KR_QOSAGENT_NO_SES, 1058);
    uint8_t sz[4] = {};
    if (kr_qosagent_dpa(KR_OP_QOS_GET_PNODE_SZ, lnode, KR_DPA_COPY_OUT, sz, sizeof sz, nullptr) != 0)
        return del_ref_fail(resp, KR_QOSAGENT_NO_NODE_SZ, 1064);
    const uint32_t size = kr_get_le32(sz);
    if (size == 0) return 0;
    auto *node = size <= KR_DPA_MAX_COPY ? static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size)) : nullptr;
    if (node == nullptr) return del_ref_fail(resp, KR_QOSAGENT_NO_MEM, 1073);
    memset(node, 0, size);
    uint32_t count = size;
    if (kr_qosagent_dpa(KR_OP_QOS_GET_PNODE, lnode, KR_DPA_COPY_OUT | KR_DPA_COUNTED, node, 0, &count) != 0) {
        kr_heap_free(kr_agent_heap, node);
        return del_ref_fail(resp, KR_QOSAGENT_NO_NODE, 1080);
    }
    if (node[KR_QOS_NODE_TYPE] != KR_QOS_NODE_CLASSMAP) {
        kr_qos_put_resp(resp, KR_QOSAGENT_NOT_CLASSMAP, 1087);
        kr_heap_free(kr_agent_heap, node);
        return 0;
    }
    int rc = 0;
    const uint32_t len = count < size ? count : size;
    if (len > KR_QOS_CM_NODE_HDR) {
        const uint8_t *cm = node + KR_QOS_NODE_BODY;
        const uint32_t cm_len = len - KR_QOS_NODE_BODY;
        uint32_t at = KR_QOS_CM_FILTERS;
        for (uint32_t i = 0; i < cm[KR_QOS_CM_COUNT]; i++) {
            const uint32_t flen = filter_len(cm + at, cm_len - at);
            if (flen == 0) break;
            if (cm[at + KR_QOS_FLT_TYPE] == KR_QOS_MATCH_ACL &&
                !kr_qos_ses_append(ses->deleted_aclrefs, kr_get_le32(cm + at + KR_QOS_FLT_VALUE))) {
                // A full list fails the step rather than lose a release.
                QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: session %u releases too many access lists\n",
                        (unsigned)ses->ses_id);
                rc = del_ref_fail(resp, KR_QOSAGENT_NO_MEM, 1073);
                break;
            }
            at += flen;
        }
    }
    kr_heap_free(kr_agent_heap, node);
    return rc;
}

void kr_qosagent_print_debug_stats(void)
{
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "Debug stats:\n");
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "Stats req - instance not found: %u\n", (unsigned)qos_debug_stats[0]);
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "Stats req - instance mismatch: %u\n", (unsigned)qos_debug_stats[1]);
}

int kr_qosagent_dump_pid(void)
{
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "policy_id  gnode_id tbl\n");
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "---------- -------- ----\n");
    for (uint32_t i = 0; i < KR_QOSAGENT_MAX_POLICIES; i++)
        if (in_use(policy_id_map[i]))
            kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "%8d %10ld %3d\n", (int)i,
                        (long)(uint32_t)policy_id_map[i].gpolicy_id, (int)policy_id_map[i].tbl_id);
    kr_qosagent_print_debug_stats();
    return 0;
}

int kr_qosagent_dump_pnode_id(void)
{
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "node_id  gnode_id refs  tbl\n");
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "-------- -------- ---- ----\n");
    for (uint32_t i = 0; i < KR_QOSAGENT_MAX_NODES; i++) {
        const uint32_t refs = kr_qos_pnodeid_ref_cnt(i);
        if (refs > 0)
            kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_LOG, "%8d %8ld %4d %3d\n", (int)i,
                        (long)(uint32_t)pnode_id_map[i].gnode_id, (int)refs, (int)pnode_id_map[i].tbl_id);
    }
    return 0;
}

// ---- Start and stop ---------------------------------------------------------------------------------------

int kr_qos_agent_init(void)
{
    kr_dpa_register_notification(KR_DP_NOTIFY_QOS_DQ, krqosagent_dfq_timer_handler, kNotifyLen);
    kr_dpa_register_notification(KR_DP_NOTIFY_PORT_UP, krqosagent_port_event_hndl, kNotifyLen);
    int rc = kr_install_pdl_callback_table(PDL_USER_QOS, KR_QOSAGENT_CALLBACKS, kr_qos_pdl_callback_table_t);
    if (rc != 0) {
        QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: init - Installing PDL callback table failed\n");
        return rc;
    }
    for (const kr_agent_handler_entry_t *h = kr_qos_handlers; h->opcode != 0; h++) {
        // The handlers stay installed over a stop; a restart finds its own.
        if (kr_install_agent_handler(h->opcode, h->handler) != 0) return -1;
    }
    kr_qos_reset_maps();
    memset(session_map, 0, sizeof session_map);
    // An entry keeps the node's address as its data.
    pinst_mempool = kr_mempool_create("qos_dpa_pool", KR_INT32_ENTRY_HDR_SIZE + sizeof(void *));
    if (pinst_mempool == nullptr) return -1;
    for (kr_int32_list_t &l : pinst_list) kr_int32_list_create_data(&l, sizeof(void *), pinst_mempool);
    kr_qos_map_tables_downloaded = 0;
    qos_debug_stats[0] = qos_debug_stats[1] = 0;
    qrate_timer = kr_platform_timer_start_periodic(qrate_tick, nullptr, KR_QOSAGENT_QRATE_US, "QRATE Timer");
    return 0;
}

int kr_qos_agent_exit(void)
{
    if (qrate_timer != nullptr) kr_platform_timer_cancel(qrate_timer);
    qrate_timer = nullptr;
    kr_qosagent_dpa(KR_OP_QOS_Q_CLEANUP, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    kr_uninstall_pdl_callback_table(PDL_USER_QOS);
    for (uint32_t s = 1; s < KR_QOSAGENT_SESSIONS; s++)
        if (session_map[s].dov_id != 0 && session_map[s].state != KR_QOS_SES_IDLE)
            kr_qos_cleanup_session(&session_map[s]);
    for (kr_int32_list_t &l : pinst_list) {
        if (l.pool != nullptr) kr_int32_list_destroy(&l);
        l.pool = nullptr;
    }
    if (pinst_mempool != nullptr) kr_mempool_destroy(pinst_mempool);
    pinst_mempool = nullptr;
    for (kr_qos_policy_map_t &e : policy_id_map) {
        e.gpolicy_id = KR_QOSAGENT_FREE_ID;
        kr_qos_free_pinst_list(&e.active);
    }
    if (dfq_status_flag != 0) {
        dq_timer_stop();
        dfq_status_flag = 0;
    }
    kr_dpa_unregister_notification(KR_DP_NOTIFY_QOS_DQ, krqosagent_dfq_timer_handler);
    kr_dpa_unregister_notification(KR_DP_NOTIFY_PORT_UP, krqosagent_port_event_hndl);
    return 0;
}

// ---- Runtime -----------------------------------------------------------------------------------------------

// Only the supervisor that may configure the host sets its table maps and
// its fair queuing.
static bool from_configuring_supervisor(mts_msg_t *msg, uint32_t opcode)
{
    uint8_t mac[6] = {};
    if (msg != nullptr && mts_mac_saddr_get(msg, mac) == 0 && kr_dov_config_allowed(kr_mac(mac)) != 0) return true;
    QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: opcode %u refused from %02x:%02x:%02x:%02x:%02x:%02x, not the configuring "
            "supervisor\n",
            (unsigned)opcode, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return false;
}

uint32_t kr_qos_apply_global_info(const uint8_t *payload, uint32_t len, uint32_t *last_type_out)
{
    // The status is the first failure's: a refused map earlier in the message
    // is not answered as success because a later one went in.
    uint32_t status = 0, last_type = 0;
    const uint8_t *arr = payload + KR_QOSAGENT_GINFO_HDR;
    const uint32_t room = len - KR_QOSAGENT_GINFO_HDR;
    const uint32_t count = room >= 4 ? kr_get_be32(arr) : 0;
    uint32_t at = 4;
    for (uint32_t i = 0; i < count; i++) {
        if (room < at + TLV_HDR_SIZE) {
            if (status == 0) status = TLV_E_ARRAY;
            break;
        }
        const uint16_t type = kr_get_be16(arr + at);
        const uint16_t vlen = kr_get_be16(arr + at + 2);
        if (room - at - TLV_HDR_SIZE < vlen) {
            if (status == 0) status = TLV_E_ARRAY;
            break;
        }
        const uint8_t *v = arr + at + TLV_HDR_SIZE;
        at += TLV_HDR_SIZE + vlen;
        last_type = type;
        uint32_t slot = 0;
        if (type == 1) slot = KR_QOS_TMAP_MARKDOWN_EXCEED;
        else if (type == 2) slot = KR_QOS_TMAP_MARKDOWN_VIOLATE;
        else if (type >= 11 && type <= 22) slot = type - 10u;
        if (slot == 0) continue;
        if (vlen < KR_QOSAGENT_TMAP_TLV) {
            QOS_ERR("DPAQOS_INTERNAL_ERR qosagent: table map %u of %u bytes refused\n", (unsigned)type, (unsigned)vlen);
            if (status == 0) status = KR_QOSAGENT_TMAP_FAIL;
            continue;
        }
        uint8_t req[KR_QOS_TMAP_SIZE];
        memcpy(req, v, 64);
        kr_put_le32(req + 64, kr_get_be32(v + 64));
        kr_put_le32(req + 68, kr_get_be32(v + 68));
        if (kr_qosagent_dpa(KR_OP_QOS_SET_TMAP, slot, KR_DPA_COPY_IN, req, sizeof req, nullptr) != 0 && status == 0)
            status = KR_QOSAGENT_TMAP_FAIL;
    }
    if (last_type_out != nullptr) *last_type_out = last_type;
    return status;
}

int kr_qos_process_global_info(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t len)
{
    if (payload == nullptr || len < KR_QOSAGENT_GINFO_HDR) {
        QOS_ERR("qosagent: process global info - NULL request received\n");
        return 0;
    }
    uint32_t last_type = 0;
    const uint32_t status = from_configuring_supervisor(msg, opcode)
                                ? kr_qos_apply_global_info(payload, len, &last_type)
                                : KR_QOSAGENT_TMAP_FAIL;
    if (opcode != MTS_OPC_QOSMGR_SEND_GLOBAL_INFO) return (int)status;
    uint8_t reply[KR_QOSAGENT_GINFO_REPLY] = {};
    kr_put_be32(reply, status);
    memcpy(reply + 8, payload + 4, 4);
    kr_put_be32(reply + 12, last_type);
    memcpy(reply + 16, payload + 8, 4);
    return kr_agent_send_response(msg, reply, sizeof reply);
}

int kr_qos_process_dfq_flag(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t len)
{
    if (payload == nullptr || len < 4) {
        QOS_ERR("DPAQOS_NULL_ARG qosagent: process dfq flag - Got NULL flag\n");
        return 0;
    }
    if (!from_configuring_supervisor(msg, opcode)) return 0;
    kr_qos_set_dfq(kr_get_le32(payload));
    return 0;
}

void kr_qos_set_dfq(uint32_t flag)
{
    if (flag == dfq_status_flag) return;
    // One timer whatever the value: a change between two non-zero values keeps it.
    const bool was_on = dfq_status_flag != 0;
    dfq_status_flag = flag;
    if (flag != 0 && !was_on) dq_timer_start();
    if (flag == 0) dq_timer_stop();
}

int krqosagent_dfq_timer_handler(void *data)
{
    if (data == nullptr) return 0;
    const bool on = kr_get_le32(static_cast<const uint8_t *>(data)) == KR_QOS_DQ_ON;
    if (on && dfq_status_flag == 0) {
        dfq_status_flag = 1;
        dq_timer_start();
    } else if (!on && dfq_status_flag != 0) {
        dfq_status_flag = 0;
        dq_timer_stop();
    }
    return 0;
}

int krqosagent_port_event_hndl(void *data)
{
    if (data == nullptr) {
        QOS_ERR("DPAQOS_NULL_ARG qosagent: port enable NULL data \n");
        return 0;
    }
    const uint32_t ltl = kr_get_le32(static_cast<const uint8_t *>(data));
    if (ltl < KR_QOS_UPLINK_FIRST || ltl > KR_QOS_UPLINK_LAST) {
        QOS_DBG("qosagent: port enable LTL is not Eth port \n");
        return 0;
    }
    kr_qosagent_dpa(KR_OP_QOS_REPROGRAM_Q, ltl, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    return 0;
}

int krqosagent_qrate_timer_hdl(void)
{
    kr_qosagent_dpa(KR_OP_PER_QRATE_UPDATE, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    return 0;
}

int krqosagent_dq_timer_hdl(void)
{
    kr_qosagent_dpa(KR_OP_KRQOS_DQ_TIMER_HDL, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
    return 0;
}

int kr_qos_cleanup_queues(void)
{
    return kr_qosagent_dpa(KR_OP_QOS_Q_CLEANUP, 1, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
}

void kr_qos_interface_state_chg(uint32_t ltl)
{
    if (ltl == 0) return;
    kr_qosagent_dpa(KR_OP_QOS_UPDATE_POLICERS, ltl, KR_DPA_ARG_ONLY, nullptr, 0, nullptr);
}
