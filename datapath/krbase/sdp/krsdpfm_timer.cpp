// Flow timers and releases: a flow's state machine started with its
// connection slot, its idle timer on "vns-flow-timer", the mark for delete
// and the release of a marked flow with its connection, the expiry of a
// flow's timer and the connection-release callback.
//
// Locking: a flow entry is its bucket's (rank 5), held by every caller here
// but the expiry handler, which takes it itself; the connection's lock (6)
// is taken inside for the connection's flags, machines and release; the id
// lists (7) and the wheel's spokes (8) come innermost. The node locks (7)
// are taken only after the bucket is released.
#include <atomic>
#include <cstring>

#include "kr_platform_pkt.h"
#include "krlog.h"
#include "krmempool.h"
#include "krsdp.h"
#include "krsdp_internal.h"
#include "krsdp_vsn.h"
#include "krsdpfm.h"

#define FM_ERR(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_ERROR, __VA_ARGS__)
#define FM_EVENT(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint8_t PROTO_TCP = 6;
constexpr uint8_t PROTO_UDP = 17;

int idx(uint32_t id) { return (int)vns_id_index(id); }
int inc(uint32_t id) { return (int)vns_id_inc(id); }

// The connection entry a connection id value names, or null.
vns_connentry_t *conn_of(uint32_t cid)
{
    // Neither in_use nor the incarnation is looked at here, so a stale id still yields the entry
    // now at that index.
    const uint32_t index = vns_id_index(cid);
    if (vns_conntable == nullptr || index < 1 || index >= VNS_CONN_TABLE_SIZE) return nullptr;
    return vns_conntable[index];
}

bool is_tcp(const vns_flowentry_t *flow) { return flow->layer == VNS_FLOW_L4 && flow->protocol == PROTO_TCP; }

void count(vns_flow_pktctx_t *ctx, uint32_t counter)
{
    if (ctx != nullptr) ctx->stats[counter]++;
}

// Reads the flow's flags, so it has to run before vns_flowhash_delete gives the entry back.
void count_deleted(const vns_flowentry_t *flow, vns_flow_pktctx_t *ctx)
{
    if ((flow->flags & VNS_FLOW_COUNT_32) != 0) count(ctx, VNS_FS_EMB_CREATED);
    if ((flow->flags & VNS_FLOW_COUNT_33) != 0) count(ctx, VNS_FS_EMB_FORWARD);
}

uint16_t released_bit(uint8_t slot) { return slot == 0 ? VNS_CONN_REL0 : VNS_CONN_REL1; }

// Under the connection's lock: the slot is released and the connection
// freed when it was the last bound one; the freed entry's node is credited.
void release_slot(uint32_t cid, uint8_t slot, vns_flow_pktctx_t *ctx, const uint8_t *final_a, const uint8_t *final_b)
{
    vns_connentry_t *conn = conn_of(cid);
    if (conn == nullptr || slot > 1) return;
    vns_conn_table_lock(cid);
    // Stored before vns_free_connentry runs, as that call may copy them into the release record. A
    // null pointer leaves the connection's earlier value in place.
    if (final_a != nullptr) conn->final_action_a[slot] = *final_a;
    if (final_b != nullptr) conn->final_action_b[slot] = *final_b;
    // The release bit comes first: vns_free_connentry counts a bound slot as finished only once
    // this bit is set.
    conn->flags |= released_bit(slot);
    // The context's own node comes back while the other slot is still bound, the connection's node
    // once it is freed. finish_credit compares the two to place the count.
    ctx->credit_node = vns_free_connentry(cid, ctx->node, ctx->stats);
    vns_conn_table_unlock(cid);
}

}  // namespace

void vns_release_marked_flow(vns_flowentry_t *flow, vns_flow_pktctx_t *ctx)
{
    count_deleted(flow, ctx);
    // Slot and cid are copied while the entry is still this flow's; after the hash delete it may
    // already serve another.
    const uint8_t slot = flow->slot;
    const uint32_t cid = flow->cid;
    (void)vns_flowhash_delete(flow, 1, ctx);
    release_slot(cid, slot, ctx, nullptr, nullptr);
}

// ---- Machines and timers ------------------------------------------------------------------------------

void vns_initialize_flowfsm(vns_flowentry_t *flow, uint8_t slot)
{
    if (flow == nullptr || slot > 1) return;
    vns_connentry_t *conn = conn_of(flow->cid);
    if (conn == nullptr) return;
    if (is_tcp(flow)) {
        vns_tcp_track_t *track = &conn->fsm.tcp[slot];
        // records_of accepts the connection only if this slot names the flow, so the fid has to be
        // in place before TCP segments can be followed.
        conn->fid[slot] = flow->fid;
        // The record may hold the numbers and flags of an earlier connection, which would
        // otherwise be used to judge the new one.
        memset(track, 0, sizeof *track);
        vns_fm_init_tcpchecks(flow, track);
        vns_fsm_init(&track->fsm, flow, VNS_TCP_CLOSED, VNS_FSM_TCP);
        (void)vns_fsm_crank_with_check(&track->fsm, VNS_TCPEV_OPEN, nullptr, conn, flow, "vns_initialize_flowfsm");
    } else if (flow->layer == VNS_FLOW_L3 || flow->layer == VNS_FLOW_L4) {
        vns_fsm_t *fsm = &conn->fsm.gen[slot];
        conn->fid[slot] = flow->fid;
        memset(fsm, 0, sizeof *fsm);
        vns_fsm_init(fsm, flow, VNS_GEN_CLOSED, VNS_FSM_GEN);
        (void)vns_fsm_crank_with_check(fsm, VNS_GENEV_OPEN, nullptr, conn, flow, "vns_initialize_flowfsm");
    }
}

int vns_flowtimer_start(vns_flowentry_t *flow, uint32_t ticks)
{
    if (flow == nullptr) {
        FM_ERR("Timer-start: Bad flow-entry");
        return -1;
    }
    // Not armed is the wheel's refusal, and nothing to undo.
    (void)aid_timer_del(vns_flowtimer, &flow->timer);
    // The timer carries the fid and not a pointer to the entry, so vns_timeout_handler can tell
    // whether the flow it was armed for still exists.
    const int rc = aid_timer_add(vns_flowtimer, &flow->timer, ticks, reinterpret_cast<void *>((uintptr_t)flow->fid));
    if (rc != AID_OK) {
        FM_ERR("[%010d.%02d] Timer Add failed - err %d", idx(flow->fid), inc(flow->fid), rc);
        return -1;
    }
    // Reached only when the timer is armed. The period is kept so that an expiry can start it
    // again, and the activity count restarts with each period. After a failed add the old timer is
    // gone and these fields are unchanged.
    flow->timeout = (uint16_t)ticks;
    flow->activity = 0;
    flow->flags |= VNS_FLOW_TIMER_ARMED;
    return 0;
}

void vns_flowtimer_stop(vns_flowentry_t *flow)
{
    if (flow == nullptr || flow->in_use == 0) return;
    (void)aid_timer_del(vns_flowtimer, &flow->timer);
}

// Only marks the flow. The mark can be set with the connection lock held, while the release takes
// that lock itself, so whoever holds the bucket tests VNS_FLOW_DELETE afterwards and releases. cid
// serves the log line alone.
int vns_gen_destroy_flow(vns_flowentry_t *flow, uint32_t cid)
{
    if (flow == nullptr) return 0;
    vns_flowtimer_stop(flow);
    flow->flags |= VNS_FLOW_DELETE;
    FM_EVENT("[%010d.%02d] <%010d.%02d> mark-flow-for-delete", idx(flow->fid), inc(flow->fid), idx(cid), inc(cid));
    return 0;
}

int vns_any_tout_destroy(vns_flowentry_t *flow) { return vns_gen_destroy_flow(flow, 0); }

void vns_fsm_pe_update(vns_flowentry_t *flow, uint8_t action)
{
    // Actions 1 and 2 are handled alike and others are ignored. L3 and UDP flows get an abort, TCP
    // flows a reset, and other L4 protocols are left as they are.
    if (flow == nullptr || (action != 1 && action != 2) || flow->slot > 1) return;
    const bool gen = flow->layer == VNS_FLOW_L3 || (flow->layer == VNS_FLOW_L4 && flow->protocol == PROTO_UDP);
    if (!gen && !is_tcp(flow)) return;
    const uint32_t cid = flow->cid;
    vns_connentry_t *conn = conn_of(cid);
    if (conn == nullptr) return;
    vns_conn_table_lock(cid);
    if (gen)
        (void)vns_fsm_crank_with_check(&conn->fsm.gen[flow->slot], VNS_GENEV_ABORT, nullptr, conn, flow,
                                       "vns_fsm_pe_update");
    else
        (void)vns_fsm_crank_with_check(&conn->fsm.tcp[flow->slot].fsm, VNS_TCPEV_RST, nullptr, conn, flow,
                                       "vns_fsm_pe_update");
    vns_conn_table_unlock(cid);
}

// ---- Expiry and releases -------------------------------------------------------------------------------

int vns_process_flow_timeout(vns_flowentry_t *flow, vns_flow_pktctx_t *ctx, vns_tcp_note_t *notes)
{
    if (flow == nullptr || ctx == nullptr) return 0;
    FM_EVENT("[%010d.%02d] L%d-FLOW-TIMEOUT (%d)", idx(flow->fid), inc(flow->fid), flow->layer, flow->activity);
    // Packets only raise the counter and never touch the timer. With a period of 30 ticks, a
    // packet at tick 1 makes the expiry at 30 re-arm, so an idle flow lasts between one and two
    // periods.
    if (flow->activity > 0) {
        (void)vns_flowtimer_start(flow, flow->timeout);
        return 0;
    }
    const uint32_t cid = flow->cid;
    const uint8_t slot = flow->slot;
    vns_connentry_t *conn = conn_of(cid);
    if (conn != nullptr && slot <= 1) {
        vns_conn_table_lock(cid);
        // The connection's protocol decides, not the flow's, because an L3 flow may sit on a TCP
        // connection. It has no TCP record to crank and is marked directly.
        if (conn->protocol == PROTO_TCP) {
            if (flow->layer == VNS_FLOW_L3) {
                (void)vns_any_tout_destroy(flow);
            } else {
                (void)vns_fsm_crank_with_check(&conn->fsm.tcp[slot].fsm, VNS_TCPEV_TIMEOUT, nullptr, conn, flow,
                                               "vns_process_flow_timeout");
                flow->flags |= VNS_FLOW_TCP_NOTE;
            }
        } else if (flow->layer == VNS_FLOW_L3 || (flow->layer == VNS_FLOW_L4 && flow->protocol == PROTO_UDP)) {
            (void)vns_fsm_crank_with_check(&conn->fsm.gen[slot], VNS_GENEV_TIMEOUT, nullptr, conn, flow,
                                           "vns_process_flow_timeout");
        }
        vns_conn_table_unlock(cid);
    }
    // Without the mark the flow lives on, and its note flag is dropped so that this expiry leaves
    // no note pending.
    if ((flow->flags & VNS_FLOW_DELETE) == 0) {
        flow->flags &= ~VNS_FLOW_TCP_NOTE;
        return 0;
    }
    count_deleted(flow, ctx);
    // Has to wait until the connection lock is dropped, as the call takes it again, and has to
    // precede release_slot, after which the records may be gone.
    if (is_tcp(flow) && (flow->flags & VNS_FLOW_TCP_NOTE) != 0 && notes != nullptr)
        vns_retrieve_tcp_notedata(flow, notes, slot);
    // Copied now because the entry goes back before release_slot hands these verdicts to the
    // connection.
    const uint8_t final_a = flow->actions_a[0], final_b = flow->actions_b[0];
    // Cleared before the entry goes back: once freed it may be handed out.
    flow->flags &= ~VNS_FLOW_TCP_NOTE;
    (void)vns_flowhash_delete(flow, 1, ctx);
    release_slot(cid, slot, ctx, &final_a, &final_b);
    return 0;
}

// arg is the event found by the other direction's segment. The mark is tested after the crank,
// which may set it; once released, the flow must not be used by the caller.
void vns_pairflow_update(vns_tcp_note_t *notes, vns_flow_pktctx_t *ctx, vns_flowentry_t *flow, uint32_t arg)
{
    if (flow == nullptr || ctx == nullptr) return;
    if (is_tcp(flow)) (void)vns_process_tcppairflow(notes, flow, arg);
    if ((flow->flags & VNS_FLOW_DELETE) != 0) vns_release_marked_flow(flow, ctx);
}

int vns_process_existing_flow(kr_packet_ctx_t *packet, vns_flow_pktctx_t *ctx, vns_flowentry_t *flow, uint32_t *out)
{
    if (out != nullptr) *out = 0;
    if (packet == nullptr || ctx == nullptr || flow == nullptr) return 0;
    // This count is what keeps the flow alive at its next expiry.
    flow->activity++;
    const int recorded = vns_record_flow_eval(packet, flow, 1);
    if (out != nullptr) *out = (uint32_t)recorded;
    int result = 0;
    if (is_tcp(flow)) result = (int)vns_process_tcpflow(packet, flow);
    // Tested after the segment was followed, since a RST or the last ACK may just have marked the
    // flow. The result stays valid after the release because it is held apart from the entry.
    if ((flow->flags & VNS_FLOW_DELETE) == 0) return result;
    if ((packet->vns_flags & KR_VNS_PKT_INGRESS) != 0 && (flow->flags & VNS_FLOW_SIDE_B) != 0) {
        // The reply still has to find its flow.
        FM_EVENT("[%010d.%02d] FLOW-DELETE skipping", idx(flow->fid), inc(flow->fid));
        count(ctx, VNS_FS_DELETE_SKIPPED);
        return result;
    }
    vns_release_marked_flow(flow, ctx);
    return result;
}

uint16_t vns_free_connentry(uint32_t cid, uint16_t node, uint8_t *delta)
{
    vns_connentry_t *conn = conn_of(cid);
    if (conn == nullptr || conn->in_use == 0) return node;
    // A slot is finished if it was never bound or if it is both bound and released. With both
    // bound, releasing slot 0 clears BOUND0 and stops at BOUND1; releasing slot 1 later clears
    // that too and the connection is freed.
    if ((conn->flags & (VNS_CONN_BOUND0 | VNS_CONN_REL0)) == (VNS_CONN_BOUND0 | VNS_CONN_REL0))
        conn->flags &= (uint16_t)~VNS_CONN_BOUND0;
    const bool slot0_done = (conn->flags & VNS_CONN_BOUND0) == 0;
    if ((conn->flags & (VNS_CONN_BOUND1 | VNS_CONN_REL1)) == (VNS_CONN_BOUND1 | VNS_CONN_REL1))
        conn->flags &= (uint16_t)~VNS_CONN_BOUND1;
    if ((conn->flags & (VNS_CONN_BOUND1 | VNS_CONN_REL1)) == VNS_CONN_BOUND1) return node;
    if (!slot0_done) return node;
    if (vns_flow_cbinfo.conn_release != nullptr && (conn->protocol == PROTO_TCP || conn->protocol == PROTO_UDP)) {
        // The record lives on this stack, so the callback must copy what it wants to keep. From
        // release_slot it runs with the connection lock held, and before the id can be reused.
        const vns_conn_release_t record{conn->cid,
                                        {conn->fid[0], conn->fid[1]},
                                        {conn->final_action_a[0], conn->final_action_a[1]},
                                        {conn->final_action_b[0], conn->final_action_b[1]}};
        vns_flow_cbinfo.conn_release(vns_flow_cbinfo.context, &record);
    }
    // Cleared, with the node read right after, before vns_free_connid: from then on the entry may
    // belong to a new connection.
    conn->in_use = 0;
    const uint16_t credit = conn->node_index;
    FM_EVENT("<%010d.%02d> CONN-FREE [%010d.%02d]<->[%010d.%02d]", idx(cid), inc(cid), idx(conn->fid[0]),
             inc(conn->fid[0]), idx(conn->fid[1]), inc(conn->fid[1]));
    vns_free_connid(cid, node, delta);
    return credit;
}

void vns_free_fraglists(vns_flowentry_t *flow)
{
    for (vns_fraglist_t *list = flow->fraglist; list != nullptr;) {
        vns_fraglist_t *next = list->next;
        // Bounded by the array size as well as by count, so a count that is too large cannot lead
        // past the array.
        for (uint32_t i = 0; i < list->count && i < VNS_FRAGS_PERLIST; i++)
            if (list->frag[i].pkt != nullptr) kr_platform_free_packet(list->frag[i].pkt);
        kr_mempool_free(vns_fraglist_mempool, list);
        list = next;
    }
    // With the list emptied, a second call frees nothing twice.
    flow->fraglist = nullptr;
    flow->frags = 0;
}

void vns_free_flowentry(uint32_t index, uint16_t node, uint8_t *delta)
{
    if (vns_flowtable == nullptr || index >= VNS_FLOW_TABLE_SIZE) return;
    vns_flowentry_t *flow = vns_flowtable[index];
    if (flow == nullptr) return;
    (void)aid_timer_del(vns_flowtimer, &flow->timer);
    vns_free_fraglists(flow);
    FM_EVENT("[%010d.%02d] FLOW-FREE eth %d, seg %x, proto %d, 4tuple 0x%08x:%u::0x%08x:%u", idx(flow->fid),
             inc(flow->fid), flow->ethertype, flow->context, flow->protocol, flow->addr_a, flow->port_a, flow->addr_b,
             flow->port_b);
    flow->in_use = 0;
    // An embryonic mark left on a free entry would hand the announced verdict
    // to the next flow made at this index.
    flow->flags &= ~VNS_FLOW_EMBRYONIC;
    // Comes last: once the id is back on its list the entry can be handed out, so nothing here may
    // touch it afterwards.
    vns_free_flowid(index, node, delta);
}

// ---- Processing contexts and the expiry handler -----------------------------------------------------

void vns_flow_pktctx_start(vns_flow_pktctx_t *ctx, uint16_t node, kr_packet_ctx_t *packet)
{
    memset(ctx, 0, sizeof *ctx);
    ctx->node = ctx->credit_node = node;
    // The packet now points into the caller's context, and this is where TCP tracking counts. One
    // of the finish calls must run before the context goes out of scope.
    if (packet != nullptr) packet->vns_fm_stats = ctx->stats;
}

namespace {

// The deltas unpublished and counter 17 credited.
void finish_credit(vns_flow_pktctx_t *ctx, kr_packet_ctx_t *packet)
{
    // Only a pointer to this context's own counters is cleared; another context's stays published.
    if (packet != nullptr && packet->vns_fm_stats == ctx->stats) packet->vns_fm_stats = nullptr;
    // The freed connection belonged to another node. With the context on node 3 and the connection
    // on node 5, node 5 gets the count, and clearing the delta keeps node 3 from getting it as
    // well. The lock is dropped before any other node's is taken.
    if (ctx->credit_node != ctx->node) {
        const uint16_t credit = ctx->credit_node;
        vns_spin_lock(credit);
        vns_flowstatsblk_t *blk = credit < VNS_FLOWSTATS_NODES ? vns_flowstats_table.flowstatsblk[credit] : nullptr;
        if (blk != nullptr) blk->counter[VNS_FS_CID_FREE] += ctx->stats[VNS_FS_CID_FREE];
        vns_spin_unlock(credit);
        ctx->stats[VNS_FS_CID_FREE] = 0;
    }
}

}  // namespace

void vns_flow_pktctx_finish(vns_flow_pktctx_t *ctx, kr_packet_ctx_t *packet)
{
    // Must come first, as it takes out a count that the update below would otherwise add to the
    // wrong node.
    finish_credit(ctx, packet);
    // With no count raised, the node lock is not taken at all.
    if (kr_vns_counts_any<VNS_FLOWSTATS_COUNT>(ctx->stats)) {
        vns_spin_lock(ctx->node);
        vns_flowstats_update_locked(ctx->node, 0, ctx->stats, VNS_FLOWSTATS_COUNT);
        vns_spin_unlock(ctx->node);
    }
    vns_notify_app(ctx->notes);
}

// Hands the deltas to the caller instead of taking the context's node lock. With add false they
// overwrite held, with add true they are summed in 8 bits, so 200 + 100 would leave 44: flush in
// time. If false is returned, held was not written.
bool vns_flow_pktctx_finish_held(vns_flow_pktctx_t *ctx, kr_packet_ctx_t *packet, uint8_t *held, bool add)
{
    finish_credit(ctx, packet);
    const bool any = kr_vns_counts_any<VNS_FLOWSTATS_COUNT>(ctx->stats);
    if (any && !add)
        memcpy(held, ctx->stats, VNS_FLOWSTATS_COUNT);
    else if (any)
        for (uint32_t i = 0; i < VNS_FLOWSTATS_COUNT; i++) held[i] = (uint8_t)(held[i] + ctx->stats[i]);
    vns_notify_app(ctx->notes);
    return any;
}

void vns_timeout_handler(aid_timer_entry_t *, void *arg)
{
    const uint32_t fid = (uint32_t)(uintptr_t)arg;
    if (!vns_fid_valid(fid) || vns_flowtable == nullptr) return;
    vns_flowentry_t *flow = vns_flowtable[vns_id_index(fid)];
    if (flow == nullptr) return;
    vns_flow_pktctx_t ctx;
    vns_flow_pktctx_start(&ctx, 0, nullptr);
    // The bucket is read before its lock is held; the id check under the
    // lock tells whether it still names this flow.
    const uint32_t bucket = std::atomic_ref<uint32_t>(flow->hash_index).load(std::memory_order_relaxed);
    vns_flow_hashtable_lock(bucket);
    // The flow may have been freed, reused or moved to another bucket between the expiry and the
    // lock. In each case nothing is done, and the context finishes with empty counters.
    if (flow->in_use != 0 && flow->fid == fid && flow->hash_index == bucket) {
        ctx.node = ctx.credit_node = flow->node_index;
        // This shot is spent; vns_flowtimer_start sets the flag again if the flow stays.
        flow->flags &= ~VNS_FLOW_TIMER_ARMED;
        switch (flow->layer) {
        case VNS_FLOW_L3:
            count(&ctx, VNS_FS_L3_TIMEOUT);
            (void)vns_process_flow_timeout(flow, &ctx, nullptr);
            break;
        case VNS_FLOW_L4:
            // Counts expiries, not deletions: a busy flow whose timer is merely re-armed is
            // counted as well.
            count(&ctx, flow->protocol == PROTO_TCP   ? VNS_FS_TCP_TIMEOUT
                        : flow->protocol == PROTO_UDP ? VNS_FS_UDP_TIMEOUT
                                                      : VNS_FS_L4_TIMEOUT);
            (void)vns_process_flow_timeout(flow, &ctx, ctx.notes);
            break;
        // An L2 flow has no machine or connection slot to release here, so it is re-armed or
        // deleted on the spot.
        case VNS_FLOW_L2:
            count(&ctx, VNS_FS_L2_TIMEOUT);
            FM_EVENT("[%010d.%02d] L%d-FLOW-TIMEOUT (%d)", idx(fid), inc(fid), flow->layer, flow->activity);
            if (flow->activity != 0) {
                (void)vns_flowtimer_start(flow, flow->timeout);
            } else {
                (void)vns_any_tout_destroy(flow);
                (void)vns_flowhash_delete(flow, 1, &ctx);
            }
            break;
        default:
            break;
        }
    }
    vns_flow_hashtable_unlock(bucket);
    vns_flow_pktctx_finish(&ctx, nullptr);
}
