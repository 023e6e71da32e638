// The service-node agent's ping commands, one report per sequence to the
// supervisors, and the version probe kept running for every configured node
// (krvnsagent.h). Everything runs on the agent's main thread: the handler,
// the notification callbacks and the timers never overlap.
//
// Every context and probe entry keeps the handle of its one pending timer;
// a one-shot timer's record belongs to the timer queue once its callback
// runs, so each callback forgets the handle first.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "kragent.h"
#include "krdebug.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krlog.h"
#include "krtbl_caches.h"
#include "krvnsagent.h"
#include "vns_agent_codecs.h"

#define PING_ERR(...) KR_LOG(kr_debug_print_krsdpagent, KR_LVL_LOG, __VA_ARGS__)
#define PING_DBG(...) KR_LOG(kr_debug_print_krsdpagent, KR_LVL_DEBUG, __VA_ARGS__)
#define PROBE_ERR(...) KR_LOG(kr_debug_print_krsdpverprobe, KR_LVL_LOG, __VA_ARGS__)
#define PROBE_DBG(...) KR_LOG(kr_debug_print_krsdpverprobe, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kMaxVsn = 256;
constexpr uint32_t kSendGapUs = 1000000;
constexpr uint32_t kProbeEveryUs = 60000000;
// Error codes of a node's status in a report.
constexpr uint32_t kErrNotSent = 5, kErrNoReply = 6, kErrSendFailed = 7;

struct ping_status_t {
    uint8_t send_err;   // the ping was not sent
    uint8_t done;       // replied or timed out
    uint8_t recv_err;   // timed out
    uint64_t rtt;       // microseconds
    uint32_t err;
};

struct ping_vsn_t {
    uint32_t vlan;
    uint32_t sw_bd;
    uint32_t ipaddr;          // as the supervisor sent it
    uint32_t ref_bd;          // the bridge domain the command holds a reference on, 0 none
    ping_status_t *status;    // no_of_seq entries
};

struct ping_ctx_t {
    uint32_t cmd_id;
    uint16_t seq_start;
    uint8_t timeout;
    uint8_t ping_tag;
    uint32_t ping_value;
    uint32_t no_of_seq;
    uint32_t cur_seq;
    uint32_t outstanding;
    kr_timer_handle_t timer;   // the time-out or the send timer, whichever is pending
    uint16_t no_of_vsn;
    ping_vsn_t *vsn;
};

ping_ctx_t *ping_ctx_list[KR_VNS_PING_CTX_MAX];

struct probe_entry_t {
    uint16_t indx;   // 0: no probe
    uint16_t hw_bd;
    uint32_t ipaddr;
    kr_timer_handle_t timer;
};

probe_entry_t vsn_version_probe[KR_VNS_PROBE_ENTRIES];

int vns_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    return kr_agent_dpa_call != nullptr ? kr_agent_dpa_call(op, arg, flags, buf, size, nullptr) : (int)KR_DPA_BAD_ARG;
}

// The address travels in the data path's records as the supervisor sent it,
// as in the node's own record (op 697), so that the node is found by it.
void put_addr(uint8_t *at, uint32_t ipaddr) { memcpy(at, &ipaddr, 4); }
uint32_t get_addr(const uint8_t *at)
{
    uint32_t ip;
    memcpy(&ip, at, 4);
    return ip;
}

bool hwbd_of_swbd(uint32_t sw_bd, uint32_t *hw_bd)
{
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le32(rec + KR_BDI_SWBD, sw_bd);
    if (vns_dpa(KR_OP_GET_HWBD_FOR_SWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec) != 0) return false;
    *hw_bd = kr_get_le32(rec + KR_BDI_HWBD);
    return *hw_bd != 0;
}

bool swbd_of_hwbd(uint32_t hw_bd, uint32_t *sw_bd)
{
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    if (vns_dpa(KR_OP_GET_BD_INFO, hw_bd, KR_DPA_COPY_OUT, rec, sizeof rec) != 0) return false;
    *sw_bd = kr_get_le32(rec + KR_BDI_SWBD);
    return true;
}

int vsnbd_ref(uint32_t code, uint32_t hw_bd)
{
    uint8_t rec[KR_VNS_SET_REC_SIZE] = {};
    kr_put_le32(rec, hw_bd);
    return vns_dpa(KR_OP_VNS_SDP_SET, code, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec, sizeof rec);
}

// ---- Ping contexts ------------------------------------------------------------------------------

void ping_destroy_ctx(ping_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    if (ctx->vsn != nullptr) {
        for (uint32_t i = 0; i < ctx->no_of_vsn; i++)
            if (ctx->vsn[i].status != nullptr) kr_heap_free(kr_agent_heap, ctx->vsn[i].status);
        kr_heap_free(kr_agent_heap, ctx->vsn);
    }
    kr_heap_free(kr_agent_heap, ctx);
}

// The node array with a zeroed status array of no_of_seq entries per node; 0 or -1.
int ping_init_vsn(ping_ctx_t *ctx, const vns_agent_dpa_sdp_ping_req_t *req)
{
    if (ctx->no_of_vsn == 0) return 0;
    const uint32_t size = ctx->no_of_vsn * (uint32_t)sizeof(ping_vsn_t);
    ctx->vsn = static_cast<ping_vsn_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (ctx->vsn == nullptr) {
        PING_ERR("SDP-VSNPING: alloc failed for ping vsn struct, size %d\n", (int)size);
        return -1;
    }
    memset(ctx->vsn, 0, size);
    // no_of_seq comes from outside: a size that does not fit 32 bits fails as an allocation would.
    const uint64_t want = (uint64_t)ctx->no_of_seq * sizeof(ping_status_t);
    const uint32_t seq_size = want <= UINT32_MAX ? (uint32_t)want : UINT32_MAX;
    for (uint32_t i = 0; i < ctx->no_of_vsn; i++) {
        ping_vsn_t &v = ctx->vsn[i];
        v.vlan = req->vsn[i].vlan;
        v.sw_bd = req->vsn[i].sw_bd;
        v.ipaddr = req->vsn[i].ipaddr;
        v.status = want <= UINT32_MAX ? static_cast<ping_status_t *>(kr_heap_alloc(kr_agent_heap, seq_size)) : nullptr;
        if (v.status == nullptr) {
            PING_ERR("SDP-VSNPING: alloc failed for ping vsn seqstatus, size %d\n", (int)seq_size);
            for (uint32_t j = 0; j < i; j++) kr_heap_free(kr_agent_heap, ctx->vsn[j].status);
            kr_heap_free(kr_agent_heap, ctx->vsn);
            ctx->vsn = nullptr;
            return -1;
        }
        memset(v.status, 0, seq_size);
    }
    return 0;
}

// 0 when the context took the first free slot; -1 for a running cmd_id or no free slot.
int ping_add_ctx(ping_ctx_t *ctx)
{
    int free_slot = -1;
    for (uint32_t i = 0; i < KR_VNS_PING_CTX_MAX; i++) {
        if (ping_ctx_list[i] == nullptr) {
            if (free_slot < 0) free_slot = (int)i;
        } else if (ping_ctx_list[i]->cmd_id == ctx->cmd_id) {
            return -1;
        }
    }
    if (free_slot < 0) return -1;
    ping_ctx_list[free_slot] = ctx;
    return 0;
}

void ping_remove_ctx(const ping_ctx_t *ctx)
{
    for (ping_ctx_t *&slot : ping_ctx_list)
        if (slot == ctx) slot = nullptr;
}

ping_ctx_t *ping_find_ctx(uint32_t cmd_id)
{
    for (ping_ctx_t *ctx : ping_ctx_list)
        if (ctx != nullptr && ctx->cmd_id == cmd_id) return ctx;
    return nullptr;
}

// The references are dropped on the bridge domains they were taken on: the
// node's bridge domain may resolve otherwise, or not at all, by now.
void ping_drop_refs(ping_ctx_t *ctx)
{
    for (uint32_t i = 0; i < ctx->no_of_vsn; i++) {
        ping_vsn_t &v = ctx->vsn[i];
        if (v.ref_bd == 0) continue;
        if (vsnbd_ref(KR_VNS_SET_VSNBD_DEL, v.ref_bd) != 0)
            PING_ERR("SDP-VSNPING: failed to drop vsn bd %d, swbd %d\n", (int)v.ref_bd, (int)v.sw_bd);
        v.ref_bd = 0;
    }
}

void ping_finish_cmd(ping_ctx_t *ctx)
{
    PING_DBG("SDP-VSNPING: ping cmd done, cmd_id %d\n", (int)ctx->cmd_id);
    ping_drop_refs(ctx);
    ping_remove_ctx(ctx);
    ping_destroy_ctx(ctx);
}

void ping_send_req(ping_ctx_t *ctx);
void ping_process_seq_complete(ping_ctx_t *ctx);

// Every node of the current sequence still waiting for its reply has none.
void ping_mark_unanswered(ping_ctx_t *ctx)
{
    for (uint32_t i = 0; i < ctx->no_of_vsn; i++) {
        ping_status_t &st = ctx->vsn[i].status[ctx->cur_seq];
        if (st.send_err != 0 || st.done != 0) continue;
        st.done = 1;
        st.recv_err = 1;
        st.err = kErrNoReply;
    }
}

void kr_vns_sdpagent_ping_timeout_cb(void *arg)
{
    auto *ctx = static_cast<ping_ctx_t *>(arg);
    ctx->timer = nullptr;
    PING_DBG("ping timeout cb, cmd_id %d seq_num %d\n", (int)ctx->cmd_id, (int)ctx->cur_seq);
    if (ctx->outstanding == 0) {
        PING_ERR("SDP-VSNPING: invalid timer cb, cmdid: %d\n", (int)ctx->cmd_id);
        return;
    }
    ping_mark_unanswered(ctx);
    ping_process_seq_complete(ctx);
}

void kr_vns_sdpagent_ping_send_cb(void *arg)
{
    auto *ctx = static_cast<ping_ctx_t *>(arg);
    ctx->timer = nullptr;
    ping_send_req(ctx);
}

void ping_send_req(ping_ctx_t *ctx)
{
    PING_DBG("ping send, cmd_id %d seq_num %d no_of_vsn %d\n", (int)ctx->cmd_id, (int)ctx->cur_seq,
             (int)ctx->no_of_vsn);
    for (uint32_t i = 0; i < ctx->no_of_vsn; i++) {
        ping_vsn_t &v = ctx->vsn[i];
        ping_status_t &st = v.status[ctx->cur_seq];
        uint32_t hw_bd = 0;
        if (v.sw_bd != 0 && !hwbd_of_swbd(v.sw_bd, &hw_bd)) {
            PING_ERR("DPA_HWBD_ERR %s: failed to find hwbd for swbd %d\n", "ping_send_req", (int)v.sw_bd);
            // Not pinged is not answered: the report says so.
            st.send_err = 1;
            st.err = kErrNotSent;
            continue;
        }
        uint8_t rec[KR_VNS_PING_REQ_SIZE] = {};
        kr_put_le32(rec + KR_VNSP_CMD_ID, ctx->cmd_id);
        kr_put_le16(rec + 4, ctx->seq_start);
        kr_put_le16(rec + KR_VNSP_BD, (uint16_t)hw_bd);
        put_addr(rec + KR_VNSP_IP, v.ipaddr);
        kr_put_le32(rec + KR_VNSP_SEQ, ctx->cur_seq);
        const int rc = vns_dpa(KR_OP_VNS_SDP_VSN_PING, 0, KR_DPA_COPY_IN, rec, sizeof rec);
        if (rc == 0) {
            ctx->outstanding++;
        } else {
            st.send_err = 1;
            st.err = rc == (int)KR_DPA_FAIL ? kErrSendFailed : kErrNotSent;
        }
    }
    if (ctx->outstanding == 0) {
        ping_process_seq_complete(ctx);
        return;
    }
    ctx->timer = kr_platform_timer_start(kr_vns_sdpagent_ping_timeout_cb, ctx, ctx->timeout * 1000000u,
                                         "lanyx_ping_timeout_timer");
    if (ctx->timer == nullptr) {
        // Without its time-out the sequence would wait for ever: it ends now.
        PING_ERR("SDP-VSNPING: timer start failed, cmd_id %d\n", (int)ctx->cmd_id);
        ping_mark_unanswered(ctx);
        ping_process_seq_complete(ctx);
    }
}

void ping_send_report(const ping_ctx_t *ctx)
{
    auto *rep = static_cast<vns_agent_dpa_sdp_ping_reply_t *>(kr_heap_alloc(kr_agent_heap, sizeof(vns_agent_dpa_sdp_ping_reply_t)));
    if (rep == nullptr) {
        PING_ERR("SDP-VSNPING: heap alloc failed, size %d\n", (int)sizeof(vns_agent_dpa_sdp_ping_reply_t));
        return;
    }
    memset(rep, 0, sizeof *rep);
    rep->cmd_id = (uint16_t)ctx->cmd_id;
    rep->ping_tag = ctx->ping_tag;
    rep->ping_value = ctx->ping_value;
    rep->seq_num = ctx->cur_seq;
    rep->no_of_vsn = ctx->no_of_vsn;
    for (uint32_t i = 0; i < ctx->no_of_vsn; i++) {
        const ping_vsn_t &v = ctx->vsn[i];
        const ping_status_t &st = v.status[ctx->cur_seq];
        vns_agent_dpa_sdp_ping_reply_vsn_t &r = rep->vsn[i];
        r.vlan = (uint16_t)v.vlan;
        r.ipaddr = v.ipaddr;
        r.sw_bd = v.sw_bd;
        if (st.send_err != 0 || st.recv_err != 0) {
            PING_DBG("SDP-VSNPING: prepare reply, vsn vlan %d swbd %d ip %x send_err %d recv_err %d err %d\n",
                     (int)v.vlan, (int)v.sw_bd, v.ipaddr, (int)st.send_err, (int)st.recv_err, (int)st.err);
            r.status.err_flag = 1;
            r.status.err = st.err;
        } else {
            PING_DBG("SDP-VSNPING: prepare reply, vsn vlan %d swbd %d ip %x rtt %llu\n", (int)v.vlan, (int)v.sw_bd,
                     v.ipaddr, (unsigned long long)st.rtt);
            r.status.err_flag = 0;
            r.status.rtt = st.rtt;
        }
    }
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    const uint32_t rc = vns_agent_dpa_sdp_ping_reply_to_tlv(rep, &arr, &alloc, 0, &used, 0);
    kr_heap_free(kr_agent_heap, rep);
    if (rc != 0) {
        PING_ERR("SDP-VSNPING : struct to tlv  failed, error %d\n", (int)rc);
    } else {
        const int sent = kr_agent_send_notification(KR_VNS_NTF_PING, KR_VNS_SAP, arr, used, 0);
        if (sent < 0) PING_ERR("SDP-VSNPING : sending nodeid reply failed, error %d\n", sent);
    }
    if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
}

// Reports the current sequence, then starts the next one a second later or
// ends the command (the context is gone after that).
void ping_process_seq_complete(ping_ctx_t *ctx)
{
    ping_send_report(ctx);
    ctx->outstanding = 0;
    ctx->cur_seq++;
    if (ctx->cur_seq >= ctx->no_of_seq) {
        ping_finish_cmd(ctx);
        return;
    }
    ctx->timer = kr_platform_timer_start(kr_vns_sdpagent_ping_send_cb, ctx, kSendGapUs, "lanyx_ping_send_timer");
    if (ctx->timer == nullptr) {
        // A command that can no longer go on would hold its slot for ever.
        PING_ERR("SDP-VSNPING: timer start failed, cmd_id %d\n", (int)ctx->cmd_id);
        ping_finish_cmd(ctx);
    }
}

// ---- Version probes -----------------------------------------------------------------------------

void kr_sdp_verprobe_timeout_cb(void *arg);

int probe_start(uint32_t indx, uint32_t hw_bd, uint32_t ipaddr, uint32_t delay_us)
{
    if (indx >= KR_VNS_PROBE_ENTRIES) {
        PROBE_ERR("DPA SEND-PROBE: invalid vsn id %u\n", (unsigned)indx);
        return -1;
    }
    PROBE_DBG("DPA SEND-PROBE: vsn id %d bd %d ip 0x%x\n", (int)indx, (int)hw_bd, ipaddr);
    probe_entry_t &e = vsn_version_probe[indx];
    e.indx = (uint16_t)indx;
    e.hw_bd = (uint16_t)hw_bd;
    e.ipaddr = ipaddr;
    uint8_t rec[KR_VNS_PROBE_REQ_SIZE] = {};
    kr_put_le16(rec + KR_VNSV_INDEX, e.indx);
    kr_put_le16(rec + KR_VNSV_BD, e.hw_bd);
    put_addr(rec + KR_VNSV_IP, e.ipaddr);
    // A node that does not answer is probed again at the next expiry.
    (void)vns_dpa(KR_OP_VNS_SDP_VSN_VERSION_PROBE, 0, KR_DPA_COPY_IN, rec, sizeof rec);
    if (e.timer != nullptr) {
        kr_platform_timer_cancel(e.timer);
        e.timer = nullptr;
    }
    e.timer = kr_platform_timer_start(kr_sdp_verprobe_timeout_cb, &e, delay_us, "lanyx_version_probe_timer");
    if (e.timer == nullptr) {
        PROBE_ERR("DPA SEND-PROBE: timer start failed for vsn %d\n", (int)indx);
        return -1;
    }
    return 0;
}

void kr_sdp_verprobe_timeout_cb(void *arg)
{
    auto *e = static_cast<probe_entry_t *>(arg);
    e->timer = nullptr;
    PROBE_DBG("DPA timeout cb %d %d %x\n", (int)e->indx, (int)e->hw_bd, e->ipaddr);
    if (e->indx == 0) return;
    (void)probe_start(e->indx, e->hw_bd, e->ipaddr, kProbeEveryUs);
}

// A notification's payload is the data path's: one shorter than its record is dropped unread.
bool notify_payload_ok(const void *data, uint32_t need, const char *fn)
{
    if (data == nullptr) return false;
    if (kr_dpa_notify_data_len != UINT32_MAX && kr_dpa_notify_data_len < need) {
        PING_ERR("SDP-VSNPING: %s: %u bytes, %u expected\n", fn, (unsigned)kr_dpa_notify_data_len, (unsigned)need);
        return false;
    }
    return true;
}

}  // namespace

// ---- Ping commands ------------------------------------------------------------------------------

int kr_vns_sdp_agent_vsn_ping(mts_msg_t *, uint32_t, uint8_t *payload, uint32_t length)
{
    vns_agent_dpa_sdp_ping_req_t *req = nullptr;
    const uint32_t rc = vns_agent_dpa_sdp_ping_req_to_struct(&req, payload, (int32_t)length, 0);
    if (rc != 0 || req == nullptr) {
        PING_ERR("SDP-VSNPING: unmarshalling failed\n");
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    PING_DBG("ping cmd, cmd_id %d seq_start %d\n", (int)req->cmd_id, (int)req->seq_start);
    // Every sequence number indexes the status arrays: a command needs one at
    // least, and no more than an operator asks for.
    if (req->no_of_seq == 0 || req->no_of_seq > KR_VNS_PING_SEQ_MAX || req->no_of_vsn > kMaxVsn) {
        PING_ERR("SDP-VSNPING: invalid ping cmd, cmd_id %d no_of_seq %u no_of_vsn %u\n", (int)req->cmd_id,
                 (unsigned)req->no_of_seq, (unsigned)req->no_of_vsn);
        kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    auto *ctx = static_cast<ping_ctx_t *>(kr_heap_alloc(kr_agent_heap, sizeof(ping_ctx_t)));
    if (ctx == nullptr) {
        PING_ERR("SDP-VSNPING: heap alloc failed, size %d\n", (int)sizeof(ping_ctx_t));
        kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    memset(ctx, 0, sizeof *ctx);
    ctx->cmd_id = req->cmd_id;
    ctx->seq_start = req->seq_start;
    ctx->timeout = req->timeout;
    ctx->ping_tag = req->ping_tag;
    ctx->ping_value = req->ping_value;
    ctx->no_of_seq = req->no_of_seq;
    ctx->no_of_vsn = req->no_of_vsn;
    const int init = ping_init_vsn(ctx, req);
    kr_heap_free(kr_agent_heap, req);
    if (init != 0) {
        PING_ERR("SDP-VSNPING: init ping ctx failed, rc %d\n", init);
        ping_destroy_ctx(ctx);
        return -1;
    }
    const int added = ping_add_ctx(ctx);
    if (added != 0) {
        PING_ERR("SDP-VSNPING: add ping ctx failed, rc %d\n", added);
        ping_destroy_ctx(ctx);
        return -1;
    }
    for (uint32_t i = 0; i < ctx->no_of_vsn; i++) {
        ping_vsn_t &v = ctx->vsn[i];
        if (v.sw_bd == 0) continue;
        uint32_t hw_bd = 0;
        if (!hwbd_of_swbd(v.sw_bd, &hw_bd)) {
            PING_ERR("DPA_HWBD_ERR SDP-VSNPING: failed to find hwbd for swbd %d\n", (int)v.sw_bd);
            continue;
        }
        if (vsnbd_ref(KR_VNS_SET_VSNBD_ADD, hw_bd) == 0) v.ref_bd = hw_bd;
        else PING_ERR("SDP-VSNPING: failed to add vsn bd %d, swbd %d\n", (int)hw_bd, (int)v.sw_bd);
    }
    ping_send_req(ctx);
    return 0;
}

int kr_vns_sdp_agent_vsn_ping_reply(void *data)
{
    if (!notify_payload_ok(data, KR_VNS_PING_NOTIFY_SIZE, __func__)) return 0;
    const uint8_t *d = static_cast<const uint8_t *>(data);
    const uint32_t cmd_id = kr_get_le16(d + KR_VNSN_CMD_ID);
    const uint32_t bd = kr_get_le16(d + KR_VNSN_BD);
    const uint32_t ip = get_addr(d + KR_VNSN_IP);
    const uint32_t size = kr_get_le16(d + KR_VNSN_TEXT_LEN);
    const uint32_t seq = kr_get_le32(d + KR_VNSN_SEQ);
    const uint32_t rtt = kr_get_le32(d + KR_VNSN_RTT);
    ping_ctx_t *ctx = ping_find_ctx(cmd_id);
    if (ctx == nullptr) {
        PING_ERR("SDP-VSNPING: ping ctx not exist, cmd_id %d\n", (int)cmd_id);
        return 0;
    }
    // Only the sequence whose replies are awaited counts: an earlier one is
    // stale, and a later one (or one past no_of_seq) was never sent.
    if (seq != ctx->cur_seq || seq >= ctx->no_of_seq || ctx->outstanding == 0) {
        PING_ERR("SDP-VSNPING: invalid seq indx, cmd_id %d indx %d\n", (int)cmd_id, (int)seq);
        return 0;
    }
    PING_DBG("SDP-VSNPING: ping reply, size %d seq_num %d cmd_id %d bd %d ip %x rtt %u\n", (int)size, (int)seq,
             (int)cmd_id, (int)bd, ip, rtt);
    uint32_t sw_bd = 0;
    if (bd != 0 && !swbd_of_hwbd(bd, &sw_bd)) {
        PING_ERR("DPA_HWBD_ERR SDP-VSNPING: failed to find hwbd for %d\n", (int)bd);
        return 0;
    }
    // Once per node and sequence: a node of the command that was pinged and
    // has not replied yet; any other reply leaves the count as it is.
    ping_status_t *st = nullptr;
    for (uint32_t i = 0; i < ctx->no_of_vsn && st == nullptr; i++) {
        ping_vsn_t &v = ctx->vsn[i];
        ping_status_t &s = v.status[seq];
        if (v.sw_bd == sw_bd && v.ipaddr == ip && s.send_err == 0 && s.done == 0) st = &s;
    }
    if (st == nullptr) {
        PING_ERR("SDP-VSNPING: no pending vsn for reply, cmd_id %d bd %d ip %x\n", (int)cmd_id, (int)bd, ip);
        return 0;
    }
    st->done = 1;
    st->recv_err = 0;
    st->rtt = rtt;
    st->err = 0;
    if (--ctx->outstanding == 0) {
        PING_DBG("SDP-VSNPING: all reply rcvd, cmd_id %d\n", (int)cmd_id);
        kr_platform_timer_cancel(ctx->timer);
        ctx->timer = nullptr;
        ping_process_seq_complete(ctx);
    }
    return 0;
}

void kr_vns_sdp_agent_ping_flush(void)
{
    for (ping_ctx_t *&slot : ping_ctx_list) {
        ping_ctx_t *ctx = slot;
        if (ctx == nullptr) continue;
        slot = nullptr;
        kr_platform_timer_cancel(ctx->timer);
        ctx->timer = nullptr;
        ping_drop_refs(ctx);
        ping_destroy_ctx(ctx);
    }
}

// ---- Version probes -----------------------------------------------------------------------------

int kr_sdp_verprobe_start(uint32_t indx, uint32_t hw_bd, uint32_t ipaddr, uint32_t delay_us)
{
    return probe_start(indx, hw_bd, ipaddr, delay_us);
}

int kr_sdp_verprobe_stop(uint32_t indx)
{
    if (indx >= KR_VNS_PROBE_ENTRIES) {
        PROBE_ERR("DPA stop probe: invalid vsn id %u\n", (unsigned)indx);
        return -1;
    }
    PROBE_DBG("DPA stop probe for vsn %d\n", (int)indx);
    probe_entry_t &e = vsn_version_probe[indx];
    const int rc = kr_platform_timer_cancel(e.timer);
    e = probe_entry_t{};
    return rc;
}

int kr_vns_sdp_agent_vsn_trigger_ver_probe(void *data)
{
    if (!notify_payload_ok(data, 8, __func__)) return 0;
    const uint8_t *d = static_cast<const uint8_t *>(data);
    const uint32_t indx = kr_get_le16(d + KR_VNSV_INDEX);
    const uint32_t hw_bd = kr_get_le16(d + KR_VNSV_BD);
    const uint32_t ip = get_addr(d + KR_VNSV_IP);
    PROBE_DBG("DPA trigger ver probe for %d %d 0x%x\n", (int)indx, (int)hw_bd, ip);
    (void)probe_start(indx, hw_bd, ip, kProbeEveryUs);
    return 0;
}

int kr_sdp_verprobe_init(void)
{
    kr_dpa_register_notification(KR_VNS_PROBE_NOTIFY, kr_vns_sdp_agent_vsn_trigger_ver_probe, 8);
    return 0;
}

// The agent stops: no probe timer may outlive it.
int kr_sdp_verprobe_graceful_exit(void)
{
    kr_dpa_unregister_notification(KR_VNS_PROBE_NOTIFY, kr_vns_sdp_agent_vsn_trigger_ver_probe);
    for (probe_entry_t &e : vsn_version_probe) {
        kr_platform_timer_cancel(e.timer);
        e = probe_entry_t{};
    }
    return 0;
}
