// The MAC-distribution agent's version table, the supervisor's version
// publish with the requests and download sequence numbers a mismatch raises,
// the full requests after a reconnect, the clear-stale notices and the two
// MAC-distribution timers.
#include <cstddef>
#include <cstring>

#include "kr_bytes.h"
#include "kragent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krheap.h"
#include "krl2agent.h"
#include "krmempool.h"
#include "krsyslogagent.h"
#include "krvxlanagent.h"
#include "rix_agents_dist_codecs.h"

// Tracks, per bridge domain, the VTEP and MAC versions this side holds and asks the supervisor for
// data when its published versions differ. A publish is decoded, compared node by node and turned
// into one VTEP and one MAC request; each request gets a fresh transaction id, and after a
// successful send the data path's download sequence numbers are raised. Clear-stale notices close
// the cycle, either by sweeping stale entries from the data path or by marking the request with
// the matching id as answered. After a reconnect a full VTEP request is sent without comparing
// versions. The update and retry timers are started and stopped here too, with a null handle
// meaning not running.
vxlan_version_table_t vtep_mac_version_tbl;
// Set to zero when the timers stop or the mode is turned on; the reconnect handler copies it as
// its reference point.
uint32_t num_update_timer_interval;
// Counted in update-timer ticks, not in seconds; vxlan_set_retry_timer_interval does the
// conversion.
uint32_t vxlan_retry_intvl = VXLAN_RETRY_INTVL_DEFAULT;
// Ids of the latest VTEP and MAC request. A clear-stale notice must carry the same id to count as
// the answer.
uint32_t get_vtep_txnid, get_mac_txnid;
// Set to 1 once a request is out and back to 0 by the clear-stale notice with the matching id.
// While a flag is 1, further mismatches are still requested but cause no new syslog.
uint32_t get_vtep_sent, get_mac_sent;
// Remember that a mismatch was announced, so that the matching "restored" message appears once and
// not on each consistent publish.
uint32_t vtep_mismatch_syslog_sent, mac_mismatch_syslog_sent;
uint32_t reconnect_complete_counter;
kr_timer_handle_t vxlan_update_timer, vxlan_retry_timer;
// Requests are sent through this pointer, which starts out as kr_agent_send_notification; a
// replacement must keep the convention that a negative result means failure.
int (*kr_vxlan_send_notification)(uint32_t opcode, uint32_t dsap, const void *payload, uint32_t length,
                                  uint32_t dest_node) = kr_agent_send_notification;

namespace {

constexpr int ENOMEM_RC = -12;
constexpr uint32_t SYSLOG_INFO = 6;
constexpr uint32_t DSN_VTEP = 1, DSN_MAC = 2;
// Bridge domains the data path clears of stale VTEPs per call.
constexpr uint32_t DIRTY_VTEP_BDS_PER_CALL = 1000;
// Calls of a resumable data-path walk before it is taken as stuck.
constexpr uint32_t CURSOR_CALLS_MAX = 1u << 20;

// Adapters from the timer's callback signature, with its unused context argument, to the plain
// handlers.
void update_tick(void *) { vxlan_update_timer_handler(); }
void retry_tick(void *) { vxlan_retry_timer_handler(); }

vxlan_version_bucket_t *version_bucket(uint32_t swbd)
{
    const uint32_t index = vxlan_version_hash(swbd);
    // Covers a lookup before the mode is on as well as a table created with fewer than 128
    // buckets, since the hash alone can give slots up to 127.
    if (vtep_mac_version_tbl.buckets == nullptr || index >= vtep_mac_version_tbl.bucket_count) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM No memory assigned for slot no. %d\n", (int)index);
        return nullptr;
    }
    return &vtep_mac_version_tbl.buckets[index];
}

// Allocates the request header plus room for the given number of entries, all zeroed, so
// swbd_count starts at 0 and can serve as the append position. With 0 entries just the header is
// allocated, as the full requests need. Release it with heap_free.
rix_agents_get_swbd_info_req_t *request_alloc(uint32_t entries)
{
    const uint32_t size = (uint32_t)sizeof(rix_agents_get_swbd_info_req_t) + entries * (uint32_t)sizeof(rix_agents_swbd_version_t);
    void *p = kr_agent_heap != nullptr ? kr_heap_alloc(kr_agent_heap, size) : nullptr;
    if (p == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s Heap alloc failed, size %d\n", "vxlan_handle_swbd_version_publish_pld_msg",
                  (int)size);
        return nullptr;
    }
    memset(p, 0, size);
    return static_cast<rix_agents_get_swbd_info_req_t *>(p);
}

void heap_free(void *p)
{
    if (p != nullptr && kr_agent_heap != nullptr) kr_heap_free(kr_agent_heap, p);
}

// Operation 742: whether some bridge domain distributes MACs; its status.
int any_macdistr(uint8_t *any)
{
    *any = 0;
    return kr_l2_dpa_call(KR_OP_FIND_MACDISTR_VXLAN, 0, KR_DPA_COPY_OUT, any, 1);
}

// A resumable data-path walk: 'op' with 'arg' and a 32-bit cursor until the
// cursor comes back 0; false on a failing call. 'each' runs after every call.
template <typename F>
bool walk_cursor(uint32_t op, uint32_t arg, F each)
{
    uint8_t cursor[4] = {};
    for (uint32_t calls = 0; calls < CURSOR_CALLS_MAX; calls++) {
        if (kr_l2_dpa_call(op, arg, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, cursor, 4) != 0) return false;
        // Runs before the end test, so the callback also sees the final 0.
        each(kr_get_le32(cursor));
        if (kr_get_le32(cursor) == 0) return true;
    }
    return true;
}

// A decoded clear-stale notice, or null (logged).
rix_agents_swbd_clear_stale_entries_notify_t *decode_clear_stale(const char *fn, const uint8_t *payload,
                                                                 uint32_t length)
{
    rix_agents_swbd_clear_stale_entries_notify_t *rec = nullptr;
    // Null, shorter than 4 bytes and longer than INT32_MAX are turned into a decode error up
    // front; the upper limit keeps the cast to int32_t from going negative.
    uint32_t rc = payload != nullptr && length >= 4 && length <= INT32_MAX
                      ? rix_agents_swbd_clear_stale_entries_notify_to_struct(&rec, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_TLV_ERR %s Failed to get struct from TLV 0x%x\n", fn, rc);
        // A failing decoder can leave a block behind, which has to be released here because the
        // caller just gets null.
        if (rec != nullptr) vxlan_free_block(rec);
        return nullptr;
    }
    // A decode that succeeds without a record also yields null, so callers need a single test. A
    // record that is returned belongs to the caller, who frees it with vxlan_free_block.
    if (rec == nullptr) VXLAN_LOG(KR_LVL_LOG, "VXLAN_TLV_ERR %s Failed to get struct from TLV, NULL req\n", fn);
    return rec;
}

}  // namespace

// ---- The version table ----------------------------------------------------------------------

int vxlan_version_table_init(uint32_t, uint32_t bucket_count)
{
    const uint32_t size = bucket_count * (uint32_t)sizeof(vxlan_version_bucket_t);
    void *block = kr_agent_heap != nullptr ? kr_heap_alloc(kr_agent_heap, size) : nullptr;
    // Stored before the allocation is checked; users must therefore test buckets for null and not
    // rely on bucket_count.
    vtep_mac_version_tbl.bucket_count = bucket_count;
    vtep_mac_version_tbl.mask = bucket_count - 1;
    if (block == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s failed, size %d\n", "vxlan_table_alloc", (int)size);
        vtep_mac_version_tbl.buckets = nullptr;
        return ENOMEM_RC;
    }
    memset(block, 0, size);
    vtep_mac_version_tbl.buckets = static_cast<vxlan_version_bucket_t *>(block);
    return 0;
}

vxlan_version_node_t *vxlan_version_node_alloc(void)
{
    void *obj = nullptr;
    if (vxlan_version_mempool != nullptr) {
        obj = kr_mempool_alloc(vxlan_version_mempool);
        if (obj == nullptr) {
            // An exhausted pool is extended by one page and asked once more; a second failure is
            // final and gives null.
            kr_mempool_alloc_add_one_page(vxlan_version_mempool);
            obj = kr_mempool_alloc(vxlan_version_mempool);
        }
    }
    if (obj == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s failed, size %d\n", "vxlan_version_node_alloc",
                  (int)sizeof(vxlan_version_node_t));
        return nullptr;
    }
    // A new node starts with both versions at 0, so a published nonzero version differs from it
    // and triggers a request.
    memset(obj, 0, sizeof(vxlan_version_node_t));
    return static_cast<vxlan_version_node_t *>(obj);
}

// Keeps the chain in ascending order of swbd, which lets the lookup stop early. Equal numbers are
// not refused, so callers look the domain up first. On a return of 1 the node still belongs to the
// caller.
int vxlan_version_node_insert(vxlan_version_node_t *node)
{
    if (node == nullptr) return 1;
    const uint32_t index = vxlan_version_hash(node->swbd);
    VXLAN_LOG(KR_LVL_DEBUG, "Adding SWBD %u to VTEP MAC version table", node->swbd);
    VXLAN_LOG(KR_LVL_DEBUG, "Writing to slot  %d \n", (int)index);
    vxlan_version_bucket_t *bk = version_bucket(node->swbd);
    if (bk == nullptr) return 1;
    if (bk->head == nullptr) {
        VXLAN_LOG(KR_LVL_DEBUG, "Inserting first node of slot %d\n", (int)index);
        node->next = nullptr;
        bk->head = node;
    } else {
        // Domains 5, 133 and 261 all hash to slot 5. Inserting 133 into the chain 5, 261 steps
        // past 5, stops at 261 and links in between.
        vxlan_version_node_t **link = &bk->head;
        while (*link != nullptr && (*link)->swbd <= node->swbd) link = &(*link)->next;
        if (*link == nullptr) VXLAN_LOG(KR_LVL_DEBUG, "Inserting at end of slot %d\n", (int)index);
        node->next = *link;
        *link = node;
    }
    bk->node_count++;
    VXLAN_LOG(KR_LVL_DEBUG, "Node cnt for slot %d is %d\n", (int)index, (int)bk->node_count);
    return 0;
}

vxlan_version_node_t *vxlan_version_node_lookup(uint32_t swbd)
{
    vxlan_version_bucket_t *bk = version_bucket(swbd);
    if (bk == nullptr) return nullptr;
    // The sort order ends the search at the first larger number: looking for 133 in the chain 5,
    // 261 stops at 261 without reading further.
    for (vxlan_version_node_t *n = bk->head; n != nullptr && n->swbd <= swbd; n = n->next)
        if (n->swbd == swbd) return n;
    return nullptr;
}

// Makes sure the domain has a node with both versions at 0. For a known domain this is a reset,
// after which the next publish with nonzero versions leads to new requests.
int vxlan_add_bd_version_table(uint32_t swbd)
{
    vxlan_version_node_t *n = vxlan_version_node_lookup(swbd);
    if (n != nullptr) {
        n->vtep_version = n->mac_version = 0;
        return 0;
    }
    n = vxlan_version_node_alloc();
    if (n == nullptr) {
        VXLAN_LOG(KR_LVL_DEBUG, "Node Alloc failed for swbd %u", swbd);
        return ENOMEM_RC;
    }
    n->swbd = swbd;
    if (vxlan_version_node_insert(n) != 0) {
        // The failed insert did not take the node over, so it goes back to the pool here.
        kr_mempool_free(vxlan_version_mempool, n);
        return 1;
    }
    return 0;
}

// Does nothing for a domain without a node, so it can be called for one that was never added.
void vxlan_remove_bd_version_table(uint32_t swbd)
{
    vxlan_version_bucket_t *bk = version_bucket(swbd);
    if (bk == nullptr) return;
    // Holding the address of the link lets the head and later nodes be unlinked by the same store.
    for (vxlan_version_node_t **link = &bk->head; *link != nullptr; link = &(*link)->next) {
        vxlan_version_node_t *n = *link;
        if (n->swbd != swbd) continue;
        *link = n->next;
        bk->node_count--;
        kr_mempool_free(vxlan_version_mempool, n);
        return;
    }
}

// Mode 0 drops the domain's node, mode 1 makes sure there is one, and other modes change nothing.
// Unlike vxlan_add_bd_version_table, an existing node keeps its VTEP version.
int vxlan_bd_feature_change(uint32_t swbd, uint32_t seg_mode, uint32_t features)
{
    if (seg_mode == 0) {
        vxlan_remove_bd_version_table(swbd);
        return 0;
    }
    if (seg_mode != 1) return 0;
    vxlan_version_node_t *n = vxlan_version_node_lookup(swbd);
    if (n == nullptr) {
        n = vxlan_version_node_alloc();
        if (n == nullptr) {
            VXLAN_LOG(KR_LVL_DEBUG, "Node Alloc failed for swbd %u", swbd);
            return ENOMEM_RC;
        }
        n->swbd = swbd;
        if (vxlan_version_node_insert(n) != 0) {
            kr_mempool_free(vxlan_version_mempool, n);
            return 0;
        }
    }
    // Without feature bit 0 the held MAC version is forgotten: features 2 resets it, features 3
    // keeps it. The VTEP version does not depend on this bit.
    if ((features & 1) == 0) n->mac_version = 0;
    return 0;
}

// ---- Mismatch requests ----------------------------------------------------------------------

int vxlan_send_dov_version_mismatch_msg(const rix_agents_get_swbd_info_req_t *request, uint32_t opcode)
{
    const char *fn = "vxlan_send_dov_version_mismatch_msg";
    VXLAN_LOG(KR_LVL_DEBUG, "Entered %s. Number of swbds with mismatch %u\n", fn, request->swbd_count);
    uint8_t *tlv = nullptr;
    uint32_t length = 0;
    // The request is turned into a separately allocated TLV block. The request itself stays with
    // the caller, who still needs its list for the sequence numbers.
    if (vxlan_encode_info_req(request, &tlv, &length) != 0 || tlv == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_TLV_ERR %s(struct to tlv failed)\n", fn);
        if (tlv != nullptr) vxlan_free_block(tlv);
        return 1;
    }
    // The block is freed right after the send, whatever the result. Negative results are handed
    // back, while 0 and positive ones both become 0 for the caller.
    int rc = kr_vxlan_send_notification(opcode, VXLAN_DOV_SAP, tlv, length, 0);
    vxlan_free_block(tlv);
    if (rc < 0) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_SEND_ERR %s(Sending of opcode: %d failed)\n", fn, (int)opcode);
        return rc;
    }
    return 0;
}

// Passes the requested domains to the data path in batches of at most VXLAN_DSN_BATCH, so a long
// list needs just one fixed-size buffer. The buffer starts with a little-endian count word
// followed by one 32-bit number per domain. The first failing batch ends the work with 1; batches
// already handed over stay in effect.
int vxlan_increment_bd_dsn(const rix_agents_get_swbd_info_req_t *request, uint32_t kind)
{
    const char *fn = "vxlan_increment_bd_dsn";
    VXLAN_LOG(KR_LVL_DEBUG, "Entered %s for type %u \n", fn, kind);
    VXLAN_LOG(KR_LVL_DEBUG, "Number of swbds in get msg %u \n", request->swbd_count);
    constexpr uint32_t size = 4 + 4 * VXLAN_DSN_BATCH;
    auto *batch = static_cast<uint8_t *>(kr_agent_heap != nullptr ? kr_heap_alloc(kr_agent_heap, size) : nullptr);
    if (batch == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_NO_MEM %s Heap alloc failed, size %d\n", fn, (int)size);
        return ENOMEM_RC;
    }
    memset(batch, 0, size);
    const uint32_t op = kind == DSN_VTEP ? KR_OP_INCREMENT_VTEP_BD_DSN_BATCHED : KR_OP_INCREMENT_MAC_BD_DSN_BATCHED;
    auto hand_over = [&](uint32_t n) {
        kr_put_le32(batch, n);
        // A counted call: its whole length, the count word included.
        uint32_t count = 4 + 4 * n;
        // For three domains the length passed is 4 + 4 * 3 = 16 bytes. A missing call pointer is
        // treated like a failed call.
        int st = kr_agent_dpa_call != nullptr
                     ? kr_agent_dpa_call(op, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, batch, 0, &count)
                     : (int)KR_DPA_BAD_ARG;
        if (st != 0)
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_DP_API_FAIL %s Increment of BD's VTEP download sequence number failed\n", fn);
        // Clears the old numbers so that a shorter last batch carries no leftovers behind its own
        // entries.
        memset(batch, 0, size);
        return st == 0;
    };
    int rc = 0;
    // An empty list or an unknown kind makes no call and returns 0.
    if (request->swbd_count != 0 && (kind == DSN_VTEP || kind == DSN_MAC)) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < request->swbd_count && rc == 0; i++) {
            VXLAN_LOG(KR_LVL_DEBUG, "SWBD %u \n", request->swbd_version[i].swbd);
            // Entry n sits behind the count word: the first at byte 4, the third at byte 12.
            kr_put_le32(batch + 4 + 4 * n, request->swbd_version[i].swbd);
            // A full buffer is handed over at once, which keeps the next write inside it. With one
            // domain more than the batch size there are two calls, the second with a single entry.
            if (++n == VXLAN_DSN_BATCH) {
                if (!hand_over(n)) rc = 1;
                n = 0;
            }
        }
        // Sends the partly filled rest; when the list divides evenly n is 0 and no empty batch
        // goes out.
        if (rc == 0 && n != 0 && !hand_over(n)) rc = 1;
    }
    heap_free(batch);
    return rc;
}

// ---- Version publish ------------------------------------------------------------------------

int vxlan_handle_swbd_version_publish_pld_msg(mts_msg_t *, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = "vxlan_handle_swbd_version_publish_pld_msg";
    VXLAN_LOG(KR_LVL_DEBUG, "Received MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD msg.\n");
    // Until the module is connected the publish is dropped with success, because the full requests
    // after the connect fetch everything anyway.
    if (vxlan_is_module_connected() == 0) {
        VXLAN_LOG(KR_LVL_DEBUG,
                  "Ignoring version mismatch message until RIX  gets a chance to request for ALL MACS and VTEPs \n");
        return 0;
    }
    rix_agents_swbd_version_publish_pld_t *rec = nullptr;
    uint32_t rc = payload != nullptr && length >= 4 && length <= INT32_MAX
                      ? rix_agents_swbd_version_publish_pld_to_struct(&rec, payload, (int32_t)length, 0)
                      : TLVU_E_INVALID;
    if (rc != 0) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_TLV_ERR %s Failed to get struct from TLV 0x%x\n", fn, rc);
        if (rec != nullptr) vxlan_free_block(rec);
        return 1;
    }
    if (rec == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_TLV_ERR %s Failed to get struct from TLV, NULL req\n", fn);
        return 1;
    }
    VXLAN_LOG(KR_LVL_DEBUG, "Total %d swbds received in MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD\n",
              (int)rec->swbd_count);
    // The count as received, walked no further than the decoded block holds.
    const uint32_t held = vxlan_held(rec, offsetof(rix_agents_swbd_version_publish_pld_t, swbd_version),
                                     sizeof(rix_agents_swbd_version_t));
    // The count comes from the message, so it is cut to the entries that fit the decoded block;
    // the later loop and both allocations use the reduced value.
    if (rec->swbd_count > held) rec->swbd_count = held;
    // An empty publish compares nothing, so it must not reach the branches below that would
    // declare a mismatch resolved.
    if (rec->swbd_count == 0) {
        vxlan_free_block(rec);
        return 0;
    }
    // Both requests get room for the full publish, since in the worst case each entry differs in
    // both versions. That is why the appends below need no bounds check.
    rix_agents_get_swbd_info_req_t *vtep_req = request_alloc(rec->swbd_count);
    rix_agents_get_swbd_info_req_t *mac_req = vtep_req != nullptr ? request_alloc(rec->swbd_count) : nullptr;
    // One test covers both allocations, as the second is skipped when the first fails; heap_free
    // accepts the null.
    if (mac_req == nullptr) {
        heap_free(vtep_req);
        vxlan_free_block(rec);
        return ENOMEM_RC;
    }
    bool vtep_syslog_due = false, mac_syslog_due = false;
    for (uint32_t i = 0; i < rec->swbd_count; i++) {
        const rix_agents_swbd_version_t &e = rec->swbd_version[i];
        VXLAN_LOG(KR_LVL_DEBUG, "swbd: %d, vtep table version: %d mac table_version: %d\n", (int)e.swbd,
                  (int)e.vtep_version, (int)e.mac_version);
        const vxlan_version_node_t *node = vxlan_version_node_lookup(e.swbd);
        // A domain without a node is not tracked on this side and is neither requested nor counted
        // as a mismatch.
        if (node == nullptr) continue;
        // Needed just for the log text. If either data-path query fails, the name stays empty and
        // the comparison goes on.
        char name[KR_BD_NAME_SIZE] = {};
        uint8_t bd[KR_BD_INFO_SIZE] = {};
        kr_put_le32(bd + KR_BDI_SWBD, e.swbd);
        if (dpa_kr_get_hwbd_for_swbd(bd) == 0) {
            VXLAN_LOG(KR_LVL_DEBUG, "Got the HWBD \n");
            const uint32_t hwbd = kr_get_le32(bd + KR_BDI_HWBD);
            uint8_t info[KR_BD_INFO_SIZE] = {};
            if (kr_l2_dpa_call(KR_OP_GET_BD_INFO, hwbd, KR_DPA_COPY_OUT, info, sizeof info) == 0) {
                VXLAN_LOG(KR_LVL_DEBUG, "Got the BD Name  \n");
                // One byte less than the buffer is copied, so the zero at the end survives even
                // when the name fills its field.
                memcpy(name, info + KR_BDI_NAME, KR_BD_NAME_SIZE - 1);
            }
        }
        // Any difference counts, not just a newer number: 7 published against 5 held is a
        // mismatch, and so is 3 against 5.
        if (e.vtep_version != node->vtep_version) {
            VXLAN_LOG(KR_LVL_LOG,
                      "VXLAN_INFO_MSG:  Version mismatch between DOV(%d) and RIX(%d) for distributed VTEPs in "
                      "bridge-domain %s\n",
                      (int)e.vtep_version, (int)node->vtep_version, name);
            // A mismatch is expected while an earlier request is unanswered, so it is announced to
            // syslog just when none is outstanding.
            if (get_vtep_sent != 1) vtep_syslog_due = true;
            vtep_req->swbd_version[vtep_req->swbd_count++].swbd = e.swbd;
        }
        if (e.mac_version != node->mac_version) {
            VXLAN_LOG(KR_LVL_LOG,
                      "VXLAN_INFO_MSG: Version mismatch between DOV(%d) and RIX(%d) for distributed MACs in "
                      "bridge-domain %s\n",
                      (int)e.mac_version, (int)node->mac_version, name);
            if (get_mac_sent != 1) mac_syslog_due = true;
            mac_req->swbd_version[mac_req->swbd_count++].swbd = e.swbd;
        }
    }
    VXLAN_LOG(KR_LVL_DEBUG, "MAC count %d \n", (int)mac_req->swbd_count);
    VXLAN_LOG(KR_LVL_DEBUG, "VTEP count %d \n", (int)vtep_req->swbd_count);
    VXLAN_LOG(KR_LVL_DEBUG, "get_vtep_sent %u get_mac_sent %u \n", get_vtep_sent, get_mac_sent);
    VXLAN_LOG(KR_LVL_DEBUG, "vtep_mismatch %u mac_mismatch %u \n", vtep_mismatch_syslog_sent,
              mac_mismatch_syslog_sent);

    int result = 0;
    // Cleared when the VTEP request went out but its sequence numbers could not be raised; the MAC
    // half is then left for a later publish. A VTEP request that could not be sent does not hold
    // the MAC half back.
    bool mac_part = true;
    if (vtep_req->swbd_count != 0) {
        if (vtep_syslog_due) {
            VXLAN_LOG(KR_LVL_DEBUG, "Sending VTEP related syslog to DOV \n");
            dpa_syslog_print(SYSLOG_INFO, "VXLAN_CONSISTENCY_CHECK",
                             "Version mismatch between DOV and RIX  for distributed VTEPs \n");
            vtep_mismatch_syslog_sent = 1;
        }
        // The id moves before the send, so a clear-stale notice for an older request no longer
        // matches and cannot mark this one as answered.
        vxlan_increment_txn_id(&get_vtep_txnid);
        vtep_req->msg_type = VXLAN_GET_BD_VTEPS;
        vtep_req->rr_token = get_vtep_txnid;
        result = vxlan_send_dov_version_mismatch_msg(vtep_req, MTS_OPC_RIX_MGR_GET_SWBD_VTEP_INFO_UPDATE);
        if (result == 0) {
            // Raised after the send succeeded, so a request that never left does not advance the
            // data path's numbers. The flag for an outstanding request is set when both steps
            // worked.
            result = vxlan_increment_bd_dsn(vtep_req, DSN_VTEP);
            if (result != 0)
                mac_part = false;
            else
                get_vtep_sent = 1;
        }
    } else if (vtep_mismatch_syslog_sent == 1) {
        dpa_syslog_print(SYSLOG_INFO, "VXLAN_CONSISTENCY_RESTORED",
                         "Version mismatch between DOV and RIX  for distributed VTEPs has been resolved\n");
        VXLAN_LOG(KR_LVL_LOG,
                  "VXLAN_INFO_MSG: Version mismatch between DOV and RIX for distributed VTEPs has been resolved\n");
        // Reached when this publish had no VTEP mismatch but an earlier one was announced;
        // clearing the flag keeps the message from repeating.
        vtep_mismatch_syslog_sent = 0;
    }
    if (mac_part) {
        // Same sequence as for the VTEPs, with its own id, flags and opcode, so one kind can be
        // waiting while the other is consistent.
        if (mac_req->swbd_count != 0) {
            if (mac_syslog_due) {
                VXLAN_LOG(KR_LVL_DEBUG, "Sending MAC related syslog to DOV \n");
                dpa_syslog_print(SYSLOG_INFO, "VXLAN_CONSISTENCY_CHECK",
                                 "Version mismatch between DOV and RIX  for distributed MACs \n");
                mac_mismatch_syslog_sent = 1;
            }
            vxlan_increment_txn_id(&get_mac_txnid);
            mac_req->msg_type = VXLAN_GET_BD_MACS;
            mac_req->rr_token = get_mac_txnid;
            result = vxlan_send_dov_version_mismatch_msg(mac_req, MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE);
            if (result == 0) {
                result = vxlan_increment_bd_dsn(mac_req, DSN_MAC);
                if (result == 0) get_mac_sent = 1;
            }
        } else if (mac_mismatch_syslog_sent == 1) {
            dpa_syslog_print(SYSLOG_INFO, "VXLAN_CONSISTENCY_RESTORED",
                             "Version mismatch between DOV and RIX  for distributed MACs has been resolved\n");
            VXLAN_LOG(KR_LVL_LOG,
                      "VXLAN_INFO_MSG: Version mismatch between DOV and RIX for distributed MACs has been resolved\n");
            mac_mismatch_syslog_sent = 0;
        }
    }
    // The decoded record and the two requests come from different allocations and are released
    // through their own functions.
    vxlan_free_block(rec);
    heap_free(vtep_req);
    heap_free(mac_req);
    return result;
}

// ---- Full requests --------------------------------------------------------------------------

int vxlan_send_dov_get_request(uint32_t what)
{
    // Asks for all VTEPs when what is 1 and for all MACs otherwise. The result is 0 also when
    // nothing had to be sent, so success does not prove that a request is under way.
    const char *fn = "vxlan_send_dov_get_request";
    VXLAN_LOG(KR_LVL_DEBUG, "Reconnect complete.");
    VXLAN_LOG(KR_LVL_DEBUG, what == 1 ? "Get all VTEPs from DOV \n" : "Get all MACs from DOV \n");
    uint8_t macdistr = 0, unicast = 0;
    int st = any_macdistr(&macdistr);
    if (st != 0) {
        VXLAN_LOG(KR_LVL_LOG,
                  "VXLAN_DP_API_FAIL %s Attempt to find if any BD is configured for mac-distribution failed \n", fn);
        return st;
    }
    // VTEPs matter to unicast VXLAN domains too, so without MAC distribution a second query
    // decides. If neither kind exists there is nothing to ask for.
    if (macdistr == 0) {
        st = kr_l2_dpa_call(KR_OP_FIND_UNICAST_VXLAN, 0, KR_DPA_COPY_OUT, &unicast, 1);
        if (st != 0) return st;
        if (unicast == 0) return 0;
    }
    // A MAC request makes sense just with MAC distribution; at this point unicast VXLAN alone is
    // enough for the VTEP request but not for this one.
    if (what != 1 && macdistr == 0) return 0;
    rix_agents_get_swbd_info_req_t *req = request_alloc(0);
    if (req == nullptr) return ENOMEM_RC;
    const bool vteps = what == 1;
    uint32_t *txnid = vteps ? &get_vtep_txnid : &get_mac_txnid;
    vxlan_increment_txn_id(txnid);
    req->msg_type = vteps ? VXLAN_GET_ALL_VTEPS : VXLAN_GET_ALL_MACS;
    req->rr_token = *txnid;
    // A full request names no domains; the message type tells the receiver that everything is
    // wanted.
    req->swbd_count = 0;
    uint8_t *tlv = nullptr;
    uint32_t length = 0;
    int rc = 0;
    if (vxlan_encode_info_req(req, &tlv, &length) != 0 || tlv == nullptr) {
        VXLAN_LOG(KR_LVL_LOG, "VXLAN_TLV_ERR %s(struct to tlv failed): 0x%x\n", fn, 1u);
        rc = 1;
    } else {
        const uint32_t opcode = vteps ? MTS_OPC_RIX_MGR_GET_SWBD_VTEP_INFO_UPDATE : MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE;
        int sent = kr_vxlan_send_notification(opcode, VXLAN_DOV_SAP, tlv, length, 0);
        if (sent < 0) {
            VXLAN_LOG(KR_LVL_LOG,
                      vteps ? "VXLAN_SEND_ERR %s(Sending of  MTS_OPC_RIX_MGR_GET_SWBD_VTEP_INFO_UPDATE failed)\n"
                            : "VXLAN_SEND_ERR %s(Sending of MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE failed)\n",
                      fn);
            // The sender's negative status is passed on, and the sequence numbers and the
            // outstanding flag stay as they were.
            rc = sent;
        } else if (kr_l2_dpa_call(vteps ? KR_OP_INCREMENT_VTEP_BD_DSN : KR_OP_INCREMENT_MAC_BD_DSN, 0,
                                  KR_DPA_ARG_ONLY, nullptr, 0) != 0) {
            VXLAN_LOG(KR_LVL_LOG,
                      vteps ? "VXLAN_DP_API_FAIL %s Incrementing bd_dsn for all VTEP  distribution enabled "
                              "bridge-domains failed\n"
                            : "VXLAN_DP_API_FAIL %s Incrementing bd_dsn for all MAC distribution enabled "
                              "bridge-domains failed\n",
                      fn);
            // The request is already out here, but the flag is not set, so a later mismatch can
            // still be announced to syslog.
            rc = 1;
        } else {
            (vteps ? get_vtep_sent : get_mac_sent) = 1;
        }
    }
    if (tlv != nullptr) vxlan_free_block(tlv);
    heap_free(req);
    return rc;
}

int kr_vxlan_handle_reconnect_complete(void)
{
    VXLAN_LOG(KR_LVL_DEBUG, "Entered %s \n", "kr_vxlan_handle_reconnect_complete");
    // Only the VTEPs are requested here, and this status is what the function returns; a failure
    // does not keep the steps below from running.
    int rc = vxlan_send_dov_get_request(1);
    uint8_t any = 0;
    // A failing query is treated like having no MAC-distributing domain: the counter keeps its
    // value. When it is set, an interval count of 0 is stored as 1, so the stored value is never
    // 0.
    if (any_macdistr(&any) == 0 && any != 0)
        reconnect_complete_counter = num_update_timer_interval != 0 ? num_update_timer_interval : 1;
    VXLAN_LOG(KR_LVL_DEBUG, "num_update_timer_interval %d \n", (int)num_update_timer_interval);
    // Marks MACs as requested although none were asked for in this function. Until a matching
    // clear-stale notice resets it, MAC mismatches raise no syslog.
    get_mac_sent = 1;
    return rc;
}

// ---- Clear-stale notices --------------------------------------------------------------------

int vxlan_handle_stale_swbd_vtep(mts_msg_t *, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = "vxlan_handle_stale_swbd_vtep";
    rix_agents_swbd_clear_stale_entries_notify_t *rec = decode_clear_stale(fn, payload, length);
    if (rec == nullptr) return 1;
    VXLAN_LOG(KR_LVL_DEBUG, "Token id of clear VTEP opcode from DOV %u and RIX %u \n", rec->rr_token, get_vtep_txnid);
    VXLAN_LOG(KR_LVL_DEBUG, "get_vtep_sent %u \n", get_vtep_sent);
    int rc = 0;
    // The delete flag selects between two meanings of the notice: sweep stale VTEPs from the data
    // path, or report a request as answered. A sweep leaves get_vtep_sent untouched.
    if ((rec->flags & VXLAN_CLEAR_STALE_DELETE) != 0) {
        VXLAN_LOG(KR_LVL_DEBUG, "Debug CLEAR VTEP message \n");
        VXLAN_LOG(KR_LVL_DEBUG, "Delete any stale VTEPs from DP \n");
        if (!walk_cursor(KR_OP_REMOVE_DIRTY_VTEPS, DIRTY_VTEP_BDS_PER_CALL, [](uint32_t) {})) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_DP_API_FAIL %s Call to DP to clear dirty VTEPs failed \n", fn);
            rc = 1;
        }
    } else if (rec->rr_token == get_vtep_txnid) {
        // Just the latest request is closed: with get_vtep_txnid at 8, a notice carrying 7 leaves
        // the flag set.
        get_vtep_sent = 0;
    }
    // Both branches come through here, so the record is freed after a failed sweep too.
    vxlan_free_block(rec);
    VXLAN_LOG(KR_LVL_DEBUG, "get_vtep_sent %u\n", get_vtep_sent);
    return rc;
}

// Works like the VTEP notice with the MAC id and flag. Returns 1 for an undecodable notice or a
// failed sweep, and 0 otherwise, also when the id does not match.
int vxlan_handle_stale_swbd_mac(mts_msg_t *, uint32_t, uint8_t *payload, uint32_t length)
{
    const char *fn = "vxlan_handle_stale_swbd_mac";
    rix_agents_swbd_clear_stale_entries_notify_t *rec = decode_clear_stale(fn, payload, length);
    if (rec == nullptr) return 1;
    VXLAN_LOG(KR_LVL_DEBUG, "Token id of clear MAC opcode from DOV %u and RIX %u \n", rec->rr_token, get_mac_txnid);
    VXLAN_LOG(KR_LVL_DEBUG, "get_mac_sent %u \n", get_mac_sent);
    int rc = 0;
    if ((rec->flags & VXLAN_CLEAR_STALE_DELETE) != 0) {
        VXLAN_LOG(KR_LVL_DEBUG, "Debug CLEAR MAC message \n");
        VXLAN_LOG(KR_LVL_DEBUG, "Delete any stale SWINSTALLED MACs from DP \n");
        // The sweep takes no per-call limit; the cursor is logged as the slot that the data path
        // has reached.
        if (!walk_cursor(KR_OP_REMOVE_DIRTY_MACS, 0,
                         [](uint32_t slot) { VXLAN_LOG(KR_LVL_DEBUG, "Slot = %d \n", (int)slot); })) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_DP_API_FAIL %s Call to DP to clear dirty MACs failed \n", fn);
            rc = 1;
        }
    } else if (rec->rr_token == get_mac_txnid) {
        VXLAN_LOG(KR_LVL_DEBUG, "Setting get_mac_sent to FALSE \n");
        get_mac_sent = 0;
    }
    vxlan_free_block(rec);
    VXLAN_LOG(KR_LVL_DEBUG, "get_mac_sent %u\n", get_mac_sent);
    return rc;
}

// ---- Timers ---------------------------------------------------------------------------------

int vxlan_start_macdistr_timers(void)
{
    const char *fn = "vxlan_start_macdistr_timers";
    VXLAN_LOG(KR_LVL_DEBUG, "Entered %s \n", fn);
    // Each timer is started only if its handle is null, so a repeated call never creates a second
    // one. If the retry timer failed earlier, the next call leaves the running update timer alone
    // and tries the missing one.
    if (vxlan_update_timer == nullptr) {
        vxlan_update_timer =
            kr_platform_timer_start_periodic(update_tick, nullptr, VXLAN_UPDATE_PERIOD_US, "VXLAN update timer");
        if (vxlan_update_timer == nullptr) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_TIMER_START_ERR %s Starting of MAC Distribution update timer failed \n", fn);
            return 1;
        }
    }
    if (vxlan_retry_timer == nullptr) {
        vxlan_retry_timer =
            kr_platform_timer_start_periodic(retry_tick, nullptr, VXLAN_RETRY_PERIOD_US, "VXLAN retry timer");
        if (vxlan_retry_timer == nullptr) {
            VXLAN_LOG(KR_LVL_LOG, "VXLAN_TIMER_START_ERR %s Starting of MAC Distribution retry timer failed \n", fn);
            return 1;
        }
    }
    return 0;
}

void vxlan_stop_macdistr_timers(void)
{
    VXLAN_LOG(KR_LVL_DEBUG, "Entered %s \n", "vxlan_stop_macdistr_timers");
    num_update_timer_interval = 0;
    if (vxlan_update_timer != nullptr) kr_platform_timer_cancel(vxlan_update_timer);
    // The handle must be cleared after the cancel; vxlan_start_macdistr_timers would otherwise
    // take the timer as running and not start it again.
    vxlan_update_timer = nullptr;
    if (vxlan_retry_timer != nullptr) kr_platform_timer_cancel(vxlan_retry_timer);
    vxlan_retry_timer = nullptr;
}

// Reports 1 only with both timers present; a half-finished start counts as not running.
int is_macdistr_timers_running(void) { return vxlan_update_timer != nullptr && vxlan_retry_timer != nullptr ? 1 : 0; }

// The notification's content is ignored, since its arrival alone means that both timers have to
// stop.
int kr_process_macdistr_timers_cancel_notif(void *)
{
    VXLAN_LOG(KR_LVL_DEBUG, "Entered %s \n", "kr_process_macdistr_timers_cancel_notif");
    vxlan_stop_macdistr_timers();
    return 0;
}

// Converts seconds to update ticks, so 5 seconds become 5 * 1000000 / 100000 = 50. The new value
// is stored without touching a running timer.
int vxlan_set_retry_timer_interval(uint32_t seconds)
{
    // Ten update ticks a second, in 64 bits: the 32-bit microsecond product
    // wraps above 4294 seconds and gave a far shorter interval.
    uint64_t ticks = (uint64_t)seconds * 1000000u / VXLAN_UPDATE_PERIOD_US;
    // Values too large for the 32-bit variable are held at its maximum: 500000000 seconds would be
    // 5000000000 ticks and are stored as 4294967295.
    vxlan_retry_intvl = ticks > UINT32_MAX ? UINT32_MAX : (uint32_t)ticks;
    return 0;
}
