// Flow processing of packets: the flow a packet belongs to found or made
// with its connection, the packet applied to it and its reverse flow, and
// the flow's local action handed back to the stage.
//
// Locking: a path holds one bucket lock (rank 5) at a time, each taken once
// and released once: the reverse flow's bucket is taken only after the
// packet's own was released. The connection lock (6) nests inside a bucket's
// for creation and binding, the id lists (7) innermost; the node locks (7)
// are taken only at the end, with no bucket held.
#include <atomic>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krsdp.h"
#include "krsdpfm.h"

#define FM_ERR(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_ERROR, __VA_ARGS__)
#define FM_EVENT(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint8_t PROTO_ICMP = 1;
constexpr uint8_t PROTO_TCP = 6;
constexpr uint8_t PROTO_UDP = 17;
// The wheel counts eighths of a second, so 32 ticks make the 4 seconds; process_l2 is the one
// user, when it starts the timer of a flow it has just made.
constexpr uint32_t L2_FLOW_TICKS = 32;   // 4 seconds

// Index and incarnation of an id, cast to int so that they fit the %d conversions of the log text.
int idx(uint32_t id) { return (int)vns_id_index(id); }
int inc(uint32_t id) { return (int)vns_id_inc(id); }

// Counts in the packet's own context, so no lock is needed here.
void count(vns_flow_pktctx_t *ctx, uint32_t counter) { ctx->stats[counter]++; }

// Writes through vns_result without a check: process_packet has refused a null one before any
// stage runs, and whoever calls the exported functions directly must do the same.
void set_action(kr_packet_ctx_t *packet, uint8_t action) { packet->vns_result->local_action = action; }

bool has_ipv4(const kr_packet_ctx_t *packet)
{
    return packet->l3_valid == KR_L3_VALID_IPV4 && packet->nh.raw != nullptr;
}

// 0 not a fragment (or not IPv4), 1 a first fragment, 2 a later one.
int frag_state(const kr_packet_ctx_t *packet)
{
    // The flags and fragment offset lie at bytes 6 and 7 of the IPv4 header, so 8 header bytes
    // must be mapped before they are read. A shorter mapping is reported as not a fragment.
    if (!has_ipv4(packet) || (uint32_t)packet->l3_offset + 8 > packet->mapped_len) return 0;
    const uint16_t field = kr_get_be16(packet->nh.raw + 6);
    // The offset is tested first because a middle fragment has both an offset and the
    // more-fragments bit. A field of 0x2000 gives 1, 0x20B9 and 0x00B9 give 2, and 0x4000 (don't
    // fragment) gives 0.
    if ((field & 0x1FFF) != 0) return 2;
    return (field & 0x2000) != 0 ? 1 : 0;
}

bool is_icmp_error(const kr_packet_ctx_t *packet)
{
    // The protocol number alone is not enough: icmp_type is looked at only when the layer-4 header
    // was parsed as ICMP.
    if (packet->ip_proto != PROTO_ICMP || packet->l4_valid != KR_L4_VALID_ICMP) return false;
    // Destination unreachable, source quench, redirect, time exceeded and parameter problem: the
    // ICMP messages that report on another packet. Echo and the other queries go on to get a flow
    // of their own.
    switch (packet->icmp_type) {
    case 3: case 4: case 5: case 11: case 12:
        return true;
    default:
        return false;
    }
}

// The layer is tested as well as the protocol, since fragmented TCP is handled as a layer-3 flow,
// which has no TCP state to report.
bool is_tcp_flow(const vns_flowentry_t *flow) { return flow->layer == VNS_FLOW_L4 && flow->protocol == PROTO_TCP; }

// Maps an id to its table entry by index alone. Index 0 is never a connection. The entry may have
// been freed or reused since the id was read, so a caller that depends on it must compare in_use
// and cid under the connection lock, as vns_create_flowpair does.
vns_connentry_t *conn_of(uint32_t cid)
{
    const uint32_t index = vns_id_index(cid);
    if (vns_conntable == nullptr || index < 1 || index >= VNS_CONN_TABLE_SIZE) return nullptr;
    return vns_conntable[index];
}

// Like conn_of, this says nothing about whether the entry still carries 'fid'; still_live answers
// that once the bucket is locked.
vns_flowentry_t *flow_of(uint32_t fid) { return vns_fid_valid(fid) ? vns_flowtable[vns_id_index(fid)] : nullptr; }

// The flow still filed under 'bucket' with id 'fid'; its bucket is held.
bool still_live(const vns_flowentry_t *flow, uint32_t fid, uint32_t bucket)
{
    // All three tests count: the entry may be free, may have been reused under a new id, or may be
    // filed in another bucket, in which case the lock held does not cover it.
    return flow->in_use != 0 && flow->fid == fid && flow->hash_index == bucket;
}

// The bucket a flow is filed in, read before its lock is held: the id check
// under the lock tells whether it still holds.
uint32_t bucket_of(vns_flowentry_t *flow)
{
    // If the flow moves from bucket 10 to bucket 20 after this load, the caller locks 10,
    // still_live finds hash_index 20 and the caller leaves the flow alone. The atomic load keeps
    // the unlocked read from being a data race on this side.
    return std::atomic_ref<uint32_t>(flow->hash_index).load(std::memory_order_relaxed);
}

// A peer reply re-records side A of the packet's own flow from the packet
// (ingress), or clears it (egress). True when the packet is one.
bool apply_peer_reply(const kr_packet_ctx_t *packet, vns_flowentry_t *flow)
{
    // Changes the flow in place, so the caller must hold its bucket.
    if ((packet->vns_flags & KR_VNS_PKT_PEER_REPLY) == 0) return false;
    if ((packet->vns_flags & KR_VNS_PKT_INGRESS) != 0) {
        flow->ltl_a = packet->src_ltl;
        flow->services_a = packet->vns_num_svcs;
        flow->path_a = flow->eval_path_a = packet->vns_path_index;
        flow->version_a = packet->vns_path_version;
        // The service count comes from the packet and may exceed the cached arrays, hence both
        // bounds. Entries past the count keep their old values here, while the egress branch
        // resets the whole array.
        for (uint32_t i = 0; i < flow->services_a && i < VNS_FLOW_CACHED_SVCS; i++) {
            flow->actions_a[i] = VNS_ACTION_REDIRECT;
            flow->offload_a[i] = 0;
        }
    } else {
        flow->ltl_a = 0;
        flow->services_a = 0;
        flow->path_a = flow->eval_path_a = 0;
        flow->version_a = 0;
        for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++) {
            flow->actions_a[i] = VNS_ACTION_REDIRECT;
            flow->offload_a[i] = 0;
        }
    }
    return true;
}

// What the packet's own flow asks of its reverse flow.
struct PeerWork {
    uint32_t event = 0;       // TCP event
    bool record = false;      // an evaluation side was recorded
    bool rerecord = false;    // one was re-recorded
    bool peer_reply = false;
    // Decides whether the peer's id is looked up and its bucket locked at all; a packet that
    // changed nothing for the other direction costs one bucket lock.
    bool any() const { return event != 0 || record || rerecord || peer_reply; }
};

// Under the reverse flow's own bucket lock, when it is still the flow of
// the same connection. No other bucket may be held.
void update_reverse(kr_packet_ctx_t *packet, vns_flow_pktctx_t *ctx, uint32_t rev_fid, uint32_t cid,
                    const PeerWork &work)
{
    // The reverse id was read under the other bucket's lock, which is gone by now. The flow may
    // have been released or reused since, so both its id and its connection are checked again
    // below before anything is written.
    vns_flowentry_t *rev = flow_of(rev_fid);
    if (rev == nullptr || !work.any()) return;
    const uint32_t bucket = bucket_of(rev);
    vns_flow_hashtable_lock(bucket);
    if (still_live(rev, rev_fid, bucket) && rev->cid == cid) {
        // Cleared before the event is applied, so that the flag, if found set further down, was
        // raised by this packet's work and not left over from an earlier one.
        rev->flags &= ~VNS_FLOW_TCP_NOTE;
        // The last argument tells the helpers which direction the packet has relative to the flow:
        // 0 here for the reverse flow, 1 where the packet's own flow is passed.
        if (work.record) (void)vns_record_flow_eval(packet, rev, 0);
        if (work.rerecord) (void)vns_update_flow_eval_ids(packet, rev, 0);
        if (work.event != 0) vns_pairflow_update(ctx->notes, ctx, rev, work.event);
        // The event may have released it.
        if (still_live(rev, rev_fid, bucket)) {
            if (work.peer_reply) (void)vns_reset_peer_eval(packet, rev, 0);
            if (is_tcp_flow(rev) && (rev->flags & VNS_FLOW_TCP_NOTE) != 0)
                vns_retrieve_tcp_notedata(rev, ctx->notes, 0);
        }
    }
    vns_flow_hashtable_unlock(bucket);
}

bool note_is_packets(const vns_tcp_note_t &note, const kr_packet_ctx_t *packet)
{
    // Tells which of the two notes describes the packet's own direction: addresses and ports must
    // match in the same order, so the note of the opposite direction does not.
    return note.dst_ip == packet->ip_da && note.src_ip == packet->ip_sa && note.dst_port == packet->l4_dport &&
           note.src_port == packet->l4_sport;
}

// Frees an embryonic flow taken out of the hash. Its mark goes first: the
// next flow made at its index would otherwise keep the node's verdict.
void free_embryonic_flow(vns_flow_pktctx_t *ctx, uint32_t emb_fid)
{
    vns_flowentry_t *flow = flow_of(emb_fid);
    if (flow == nullptr) return;
    flow->flags = 0;
    vns_free_flowentry(vns_id_index(emb_fid), ctx->node, ctx->stats);
}

// Gives up the embryonic flow and connection a packet took over when its
// connection turned out to have a flow already.
void free_embryonic(vns_flow_pktctx_t *ctx, uint32_t emb_fid, uint32_t emb_cid)
{
    free_embryonic_flow(ctx, emb_fid);
    vns_connentry_t *conn = conn_of(emb_cid);
    if (conn == nullptr) return;
    // The flow entry went first, under no lock of its own, as it is already out of the hash. The
    // connection is then marked released for slot 1 and freed under its own lock, which may nest
    // in a bucket lock the caller still holds.
    vns_conn_table_lock(emb_cid);
    conn->flags |= VNS_CONN_REL1;
    ctx->credit_node = vns_free_connentry(emb_cid, ctx->node, ctx->stats);
    vns_conn_table_unlock(emb_cid);
}

// ---- Layer 4 ------------------------------------------------------------------------------------------

uint32_t process_l4(kr_packet_ctx_t *packet, vns_flow_pktctx_t *ctx, vns_flow_result_t *result)
{
    // Takes over an embryonic flow if one waits for this destination, finds or makes the packet's
    // flow, applies the packet to it under its bucket lock and, with that lock released, updates
    // the reverse flow. Returns the flow's id, or 0 when the packet ends up without one.
    vns_flow_key_t key;
    vns_build_flow_key(packet, &key);

    uint32_t emb_fid = 0, emb_cid = 0;
    // A cheap gate: without any embryonic flow filed, the extra lookup is skipped. The count is
    // read without a lock and is just a hint.
    if (vns_emb_flow_count.load(std::memory_order_relaxed) != 0 &&
        (packet->ip_proto == PROTO_TCP || packet->ip_proto == PROTO_UDP)) {
        uint32_t emb_bucket = 0;
        // A hit comes back with its bucket locked. The timer is stopped and the entry unhashed
        // under that lock, so from then on this packet alone must either hand the flow and its
        // connection to vns_create_flowpair or give them back.
        vns_flowentry_t *emb = vns_emb_flow_lookup(packet->ip_da, packet->l4_dport, packet->ip_proto, &emb_bucket);
        if (emb != nullptr) {
            emb_fid = emb->fid;
            emb_cid = emb->cid;
            vns_flowtimer_stop(emb);
            (void)vns_flowhash_delete(emb, 0, ctx);
            vns_flow_hashtable_unlock(emb_bucket);
            vns_emb_flow_count.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    uint32_t bucket = 0;
    uint32_t fid = 0;
    // On a hit the bucket is returned locked; on a miss it is merely named in 'bucket' and not
    // locked. The paths below rely on this difference.
    vns_flowentry_t *flow = vns_flow_lookup(&key, ctx, &bucket, 1);
    if (flow == nullptr) {
        // Creation returns with no lock held and may change 'bucket' when another path's flow is
        // used instead. The entry is therefore locked and checked afresh, and if it has gone
        // meanwhile the packet is left without a flow.
        const uint32_t made = vns_create_flowpair(packet, &key, ctx, &bucket, emb_fid, emb_cid);
        vns_flowentry_t *candidate = flow_of(made);
        if (candidate != nullptr) {
            vns_flow_hashtable_lock(bucket);
            if (still_live(candidate, made, bucket))
                flow = candidate;
            else
                vns_flow_hashtable_unlock(bucket);
        }
    } else if (emb_fid != 0) {
        free_embryonic(ctx, emb_fid, emb_cid);
    }

    if (flow != nullptr) {
        // The id is kept before the packet is applied, because that step can release the entry or
        // give it a new id; the checks that follow compare against this value.
        fid = flow->fid;
        flow->flags &= ~VNS_FLOW_TCP_NOTE;
        PeerWork work;
        uint32_t recorded = 0;
        work.event = (uint32_t)vns_process_existing_flow(packet, ctx, flow, &recorded);
        work.record = recorded != 0;
        // A SYN that opened the connection again gave the flow a new
        // incarnation: the same entry, still held under this bucket.
        if (flow->in_use != 0 && flow->hash_index == bucket && vns_id_index(flow->fid) == vns_id_index(fid))
            fid = flow->fid;
        if (!still_live(flow, fid, bucket)) {
            // Released as marked for delete: its entry and id are no longer
            // this packet's to touch.
            vns_flow_hashtable_unlock(bucket);
            // The packet still needs an answer: it is redirected with default cached actions, and
            // the returned id of 0 keeps later stages from naming a released flow.
            set_action(packet, VNS_ACTION_REDIRECT);
            vns_get_default_flow_cached_actions(packet);
            fid = 0;
        } else {
            work.rerecord = vns_update_flow_eval_ids(packet, flow, 1) != 0;
            // The order matters: a peer reply overwrites side A's cached actions, so the local
            // action is taken before it and the cached actions after it.
            set_action(packet, vns_get_flow_local_action(packet, flow));
            work.peer_reply = apply_peer_reply(packet, flow);
            vns_get_flow_cached_actions(packet, flow);
            flow->bytes += packet->length;
            // Copied while the bucket is held, since the entry must not be read once it is
            // unlocked; update_reverse works from these copies.
            const uint32_t cid = flow->cid;
            // The reverse flow is looked up only when there is work for it.
            const uint32_t rev_fid = work.any() ? vns_get_peer_flowid(cid, fid) : 0;
            if (is_tcp_flow(flow) && (flow->flags & VNS_FLOW_TCP_NOTE) != 0)
                vns_retrieve_tcp_notedata(flow, ctx->notes, 1);
            // A one-time denial: it overrides the action chosen above for this packet and is
            // cleared at once, so the next packet gets the flow's normal action again.
            if ((flow->flags & VNS_FLOW_DENY_NEXT) != 0) {
                set_action(packet, VNS_ACTION_DENY);
                flow->flags &= ~VNS_FLOW_DENY_NEXT;
            }
            vns_flow_hashtable_unlock(bucket);
            update_reverse(packet, ctx, rev_fid, cid, work);
        }
    }

    // Both scales must be known, otherwise neither is reported. If notes[0] has scale 7 and
    // notes[1] scale 8, a packet matching notes[0] gets scale 7 and peer_scale 8; one that does
    // not match gets them the other way round.
    if (ctx->stats[VNS_FS_LOOKUP_HIT] != 0 && ctx->notes[0].scale != 0 && ctx->notes[1].scale != 0) {
        const int own = note_is_packets(ctx->notes[0], packet) ? 0 : 1;
        result->flags |= VNS_RESULT_SCALES;
        result->scale = ctx->notes[own].scale;
        result->peer_scale = ctx->notes[own ^ 1].scale;
    }
    if (packet->ip_proto == PROTO_TCP) result->flags |= VNS_RESULT_TCP;
    return fid;
}

// ---- Layer 2 ------------------------------------------------------------------------------------------

uint32_t process_l2(kr_packet_ctx_t *packet, vns_flow_pktctx_t *ctx)
{
    vns_flow_key_t key;
    vns_build_flow_key(packet, &key);
    // A layer-2 flow must not be told apart by IP addresses, so they are cleared before the
    // lookup.
    key.dst_ip = key.src_ip = 0;
    // Address resolution passes straight through: no flow is looked up or made, and the id
    // returned is 0.
    switch (packet->ethertype) {
    case 0x0806:   // ARP
    case 0x8035:   // RARP
    case 0x80F3:   // AppleTalk ARP
        set_action(packet, VNS_ACTION_PASSTHRU);
        return 0;
    default:
        break;
    }
    uint32_t bucket = 0;
    vns_flowentry_t *flow = vns_flow_lookup(&key, ctx, &bucket, 1);
    if (flow == nullptr) {
        // The miss left the bucket unlocked, so it is taken here; from this point a found and a
        // new flow are treated alike, with the lock held. A layer-2 flow gets neither a connection
        // nor a reverse flow, and its timer is started here when it is made.
        vns_flow_hashtable_lock(bucket);
        flow = vns_init_flowentry(packet, ctx, bucket, 1, 0, 0);
        if (flow == nullptr) {
            set_action(packet, VNS_ACTION_REDIRECT);
            vns_flow_hashtable_unlock(bucket);
            return 0;
        }
        (void)vns_flowtimer_start(flow, L2_FLOW_TICKS);
    }
    flow->activity++;
    (void)vns_record_flow_eval(packet, flow, 1);
    (void)vns_update_flow_eval_ids(packet, flow, 1);
    flow->bytes += packet->length;
    set_action(packet, vns_get_flow_local_action(packet, flow));
    vns_get_flow_cached_actions(packet, flow);
    // Read before the unlock, after which the entry may be released and its id changed.
    const uint32_t fid = flow->fid;
    vns_flow_hashtable_unlock(bucket);
    return fid;
}

}  // namespace

// ---- The packet's flow ----------------------------------------------------------------------------------

static_assert(KR_VNS_FM_DELTAS == VNS_FLOWSTATS_COUNT);

namespace {

// Classifies the packet, runs the handler of its layer and fills both the caller's result and the
// packet's vns_result. With 'hold' the context's counter deltas may be left in vns_result for a
// later packet to add to; without it they are settled before returning.
uint8_t process_packet(kr_packet_ctx_t *packet, vns_flow_result_t *result, bool hold)
{
    // Without a place for the result nothing can be looked up, so the packet is redirected;
    // 'result', if there is one, says the same as the return value.
    if (packet == nullptr || packet->vns_result == nullptr || result == nullptr) {
        if (result != nullptr) result->action = VNS_ACTION_REDIRECT;
        return VNS_ACTION_REDIRECT;
    }
    vns_flow_pktctx_t ctx;
    vns_flow_pktctx_start(&ctx, packet->vsn_index, packet);
    uint32_t fid = 0;
    // A handler that is not reached, as after the logged errors, leaves fid at 0 and the local
    // action as the packet brought it.
    switch (vns_classify_packet(packet)) {
    case VNS_FLOW_L3:
        if (!has_ipv4(packet)) {
            FM_ERR("{%05d-->%05d} ERROR L3FLOW-PROCESSING", (int)packet->src_ltl, (int)packet->dest_ltl);
            break;
        }
        fid = vns_process_l3packet(packet, &ctx);
        if (vns_packet_is_ipfrag(packet)) result->flags |= VNS_RESULT_IPFRAG;
        break;
    case VNS_FLOW_L4:
        if (!has_ipv4(packet)) {
            FM_ERR("{%05d-->%05d} ERROR L4FLOW-PROCESSING", (int)packet->src_ltl, (int)packet->dest_ltl);
            break;
        }
        if (vns_packet_is_ipfrag(packet)) {
            // Only the first fragment carries the ports: every fragment is
            // one layer-3 flow, and always goes to the node.
            packet->vns_result->flow_layer = VNS_FLOW_L3;
            fid = vns_process_l3packet(packet, &ctx);
            // Set after the layer-3 handler, which chooses an action of its own; the other way
            // round the redirect could be overwritten.
            set_action(packet, VNS_ACTION_REDIRECT);
            result->flags |= VNS_RESULT_IPFRAG;
            if (packet->ip_proto == PROTO_TCP) result->flags |= VNS_RESULT_TCP;
            break;
        }
        fid = process_l4(packet, &ctx, result);
        break;
    case VNS_FLOW_L2:
        fid = process_l2(packet, &ctx);
        break;
    default:
        FM_ERR("{%05d-->%05d} ERROR XFLOW-PROCESSING", (int)packet->src_ltl, (int)packet->dest_ltl);
        break;
    }
    if (ctx.stats[VNS_FS_FWD_CREATED] != 0) result->flags |= VNS_RESULT_NEW_FLOW;
    kr_vns_sdp_result_t *res = packet->vns_result;
    res->flow_id = fid;
    if (hold) {
        // The node is remembered along with the pending mark, because vns_flow_process_packet_held
        // compares it with the next packet's node before adding to the same deltas.
        if (vns_flow_pktctx_finish_held(&ctx, packet, res->fm_held, res->fm_pending)) {
            res->fm_pending = true;
            res->fm_node = ctx.node;
        }
    } else {
        vns_flow_pktctx_finish(&ctx, packet);
    }
    result->action = res->local_action;
    if ((packet->vns_flags & KR_VNS_PKT_OFFLOAD) != 0) result->flags |= VNS_RESULT_OFFLOAD;
    return result->action;
}

}  // namespace

uint8_t vns_flow_process_packet(kr_packet_ctx_t *packet, vns_flow_result_t *result)
{
    return process_packet(packet, result, false);
}

// With deltas pending for node 5, a packet of node 5 adds to them, while one of node 9 has its own
// settled at once and leaves those of node 5 pending.
uint8_t vns_flow_process_packet_held(kr_packet_ctx_t *packet, vns_flow_result_t *result)
{
    // Deltas of another node would need a lock of their own: those go now.
    const bool hold = packet != nullptr && packet->vns_result != nullptr &&
                      (!packet->vns_result->fm_pending || packet->vns_result->fm_node == packet->vsn_index);
    return process_packet(packet, result, hold);
}

uint32_t vns_process_l3packet(kr_packet_ctx_t *packet, vns_flow_pktctx_t *ctx)
{
    const int frag = frag_state(packet);
    // A later fragment carries no ICMP header, so its type would be payload bytes; it is left out
    // of the test. An error message gets a source check instead of a flow, and the id returned is
    // 0.
    if (frag != 2 && is_icmp_error(packet)) {
        FM_EVENT("%s: icmp error %d", "vns_process_l3packet", (int)packet->icmp_type);
        vns_icmp_error_source_check(packet);
        return 0;
    }
    vns_flow_key_t key;
    vns_build_flow_key(packet, &key);
    uint32_t bucket = 0;
    vns_flowentry_t *flow = vns_flow_lookup(&key, ctx, &bucket, 1);
    if (flow == nullptr) {
        const uint32_t made = vns_create_flowpair(packet, &key, ctx, &bucket, 0, 0);
        vns_flowentry_t *created = flow_of(made);
        if (created != nullptr) {
            vns_flow_hashtable_lock(bucket);
            // Creation returned without a lock, so the bytes are counted only if the flow is still
            // there. Its id is returned in either case.
            if (still_live(created, made, bucket)) created->bytes += packet->length;
            vns_flow_hashtable_unlock(bucket);
        }
        return made;
    }

    PeerWork work;
    flow->activity++;
    work.record = vns_record_flow_eval(packet, flow, 1) != 0;
    work.rerecord = vns_update_flow_eval_ids(packet, flow, 1) != 0;
    // A fragment of either kind goes to the node whatever the flow's own action says; only a whole
    // packet follows the flow.
    set_action(packet, frag == 0 ? vns_get_flow_local_action(packet, flow) : (uint8_t)VNS_ACTION_REDIRECT);
    work.peer_reply = apply_peer_reply(packet, flow);
    vns_get_flow_cached_actions(packet, flow);
    flow->bytes += packet->length;
    const uint32_t fid = flow->fid;
    const uint32_t cid = flow->cid;
    const uint32_t rev_fid = work.any() ? vns_get_peer_flowid(cid, fid) : 0;
    // Released before the reverse flow is touched: its bucket may be the same one or be wanted by
    // another path in the opposite order, and holding both could deadlock.
    vns_flow_hashtable_unlock(bucket);
    update_reverse(packet, ctx, rev_fid, cid, work);
    return fid;
}

// ---- Creation -------------------------------------------------------------------------------------------

uint32_t vns_create_flowpair(kr_packet_ctx_t *packet, const vns_flow_key_t *key, vns_flow_pktctx_t *ctx,
                             uint32_t *bucket, uint32_t emb_fid, uint32_t emb_cid)
{
    // Finds or makes the reverse flow with the connection first, then files the forward flow and
    // binds it to the same connection. The caller must hold no bucket. Returns the forward flow's
    // id with every lock released, or 0 on failure.
    const bool embryonic = emb_fid != 0;
    uint32_t cid = 0;
    uint8_t fwd_slot = 1;

    uint32_t rev_bucket = 0;
    // The 0 asks for a flow of the opposite direction. If there is one, its connection is joined,
    // and its id, slot and connection are copied while its bucket is locked.
    vns_flowentry_t *rev = vns_flow_lookup(key, ctx, &rev_bucket, 0);
    if (rev != nullptr) {
        cid = rev->cid;
        const uint8_t rev_slot = rev->slot;
        const vns_connentry_t *ce = conn_of(cid);
        if (ce == nullptr || rev_slot > 1 || ce->fid[rev_slot] != rev->fid)
            (void)kr_assert_bad("ce->fid[fe_reverse->index].val == fe_reverse->fid.val", __FILE__, __LINE__);
        vns_flow_hashtable_unlock(rev_bucket);
        // The reverse flow already has a connection, so the embryonic one is surplus and is freed.
        // Its flow entry is not: emb_fid is still handed to the forward flow's creation below.
        if (embryonic) {
            vns_connentry_t *emb = conn_of(emb_cid);
            if (emb != nullptr) {
                vns_conn_table_lock(emb_cid);
                emb->flags |= VNS_CONN_REL1;
                ctx->credit_node = vns_free_connentry(emb_cid, ctx->node, ctx->stats);
                vns_conn_table_unlock(emb_cid);
            }
        }
        // The forward flow takes the slot the reverse flow does not: 0 gives 1 and 1 gives 0. On a
        // new connection the reverse flow has slot 0 and the forward flow slot 1.
        if (rev_slot == 0) {
            fwd_slot = 1;
        } else if (rev_slot == 1) {
            fwd_slot = 0;
        } else {
            (void)kr_assert_bad("fe_reverse->index <= 1", __FILE__, __LINE__);
            fwd_slot = 1;
        }
    } else {
        vns_flow_hashtable_lock(rev_bucket);
        cid = embryonic ? emb_cid : vns_alloc_connid(ctx, ctx->stats);
        if (cid == 0) {
            FM_EVENT("!%13s! could not allocate cid - hi %x dir %d fi %d", "ERROR", rev_bucket, 0, 0);
            set_action(packet, VNS_ACTION_REDIRECT);
            vns_flow_hashtable_unlock(rev_bucket);
            return 0;
        }
        rev = vns_init_flowentry(packet, ctx, rev_bucket, 0, 0, 0);
        if (rev == nullptr) {
            FM_EVENT("!%13s! could not allocate reverse flow - hi %x dir %d fi %d", "ERROR", rev_bucket, 0, 0);
            set_action(packet, VNS_ACTION_REDIRECT);
            // A freshly allocated id goes back as a bare id, because its connection entry has not
            // been initialised yet. An embryonic connection is a complete one and is given up as
            // such, after the unlock.
            if (!embryonic) vns_free_connid(cid, ctx->node, ctx->stats);
            vns_flow_hashtable_unlock(rev_bucket);
            // The embryonic flow is out of the hash and off the wheel, and
            // its connection still holds it: nothing else would ever give
            // either back.
            if (embryonic) free_embryonic(ctx, emb_fid, emb_cid);
            return 0;
        }
        rev->activity++;
        rev->cid = cid;
        // The verdict of the packet's position is cached for both sides: at position 1,
        // actions_a[1] and actions_b[1] both get it. The bound keeps a position beyond the cached
        // arrays from writing past them.
        if (embryonic && packet->vns_position < VNS_FLOW_CACHED_SVCS) {
            const uint8_t p = packet->vns_position;
            const uint8_t offload = (packet->vns_flags & KR_VNS_PKT_OFFLOAD) != 0 ? 1 : 0;
            rev->actions_a[p] = rev->actions_b[p] = packet->vns_result->verdict;
            rev->offload_a[p] = rev->offload_b[p] = offload;
        }
        // The connection is initialised before the flow is bound to it, all under both locks, so
        // that no other path holding either sees one without the other.
        vns_conn_table_lock(cid);
        vns_init_connentry(key->protocol, cid, ctx->credit_node);
        vns_initialize_flowfsm(rev, 0);
        (void)vns_bind_flow_to_conn(rev, cid);
        vns_conn_table_unlock(cid);
        vns_flow_hashtable_unlock(rev_bucket);
        count(ctx, VNS_FS_CONN_CREATED);
        fwd_slot = 1;
    }
    const uint32_t rev_fid = rev != nullptr ? rev->fid : 0;

    vns_flow_hashtable_lock(*bucket);
    vns_flowentry_t *fwd = vns_init_flowentry(packet, ctx, *bucket, 1, fwd_slot, emb_fid);
    if (fwd == nullptr) {
        FM_EVENT("%13s failed to add forward-flow for cid <%010d.%02d> reverse-fid [%010d.%02d]", "!ERROR!", idx(cid),
                 inc(cid), idx(rev_fid), inc(rev_fid));
        set_action(packet, VNS_ACTION_REDIRECT);
        vns_flow_hashtable_unlock(*bucket);
        return 0;
    }

    // No lock was held between the release of the reverse bucket and here, so the connection may
    // have been freed or reused. If it was, the forward flow gets a fresh one; the old lock is
    // dropped first, and the new one is held on leaving, as on the normal path.
    vns_conn_table_lock(cid);
    vns_connentry_t *conn = conn_of(cid);
    if (conn == nullptr || conn->in_use == 0 || conn->cid != cid) {
        count(ctx, VNS_FS_CONN_VANISHED);
        vns_conn_table_unlock(cid);
        cid = vns_alloc_connid(ctx, ctx->stats);
        conn = conn_of(cid);
        if (conn == nullptr) {
            FM_EVENT("!%13s! could not allocate cid - hi %x dir %d fi %d", "ERROR", *bucket, 1, (int)fwd_slot);
            set_action(packet, VNS_ACTION_REDIRECT);
            (void)vns_flowhash_delete(fwd, 1, ctx);
            vns_flow_hashtable_unlock(*bucket);
            return 0;
        }
        vns_conn_table_lock(cid);
        vns_init_connentry(key->protocol, cid, ctx->credit_node);
    }

    const uint16_t bound = fwd_slot == 0 ? VNS_CONN_BOUND0 : VNS_CONN_BOUND1;
    const uint16_t released = fwd_slot == 0 ? VNS_CONN_REL0 : VNS_CONN_REL1;
    // Bound and not released: with both bits set the comparison fails, and the slot of a flow that
    // has gone can be bound again.
    if ((conn->flags & (bound | released)) == bound && conn->fid[fwd_slot] != 0) {
        // Another path made this direction's flow first: the packet is its.
        const uint32_t first = conn->fid[fwd_slot];
        (void)vns_flowhash_delete(fwd, 1, ctx);
        vns_conn_table_unlock(cid);
        vns_flow_hashtable_unlock(*bucket);
        vns_flowentry_t *other = flow_of(first);
        if (other == nullptr) return 0;
        // Both locks have been released, as the other flow may lie in another bucket. It is
        // accepted only if it is still live, on this connection and matches the packet's key;
        // otherwise 0 is returned. On success the caller's bucket is changed to the one to lock.
        const uint32_t other_bucket = bucket_of(other);
        uint32_t found = 0;
        vns_flow_hashtable_lock(other_bucket);
        if (still_live(other, first, other_bucket) && other->cid == cid && vns_flow_match_key(key, other, 1) == 0) {
            count(ctx, VNS_FS_SECOND_PRESENT);
            *bucket = other_bucket;
            found = first;
        }
        vns_flow_hashtable_unlock(other_bucket);
        return found;
    }

    fwd->cid = cid;
    vns_initialize_flowfsm(fwd, fwd_slot);
    (void)vns_bind_flow_to_conn(fwd, cid);
    vns_conn_table_unlock(cid);
    set_action(packet, vns_get_flow_local_action(packet, fwd));
    vns_get_flow_cached_actions(packet, fwd);
    fwd->flags &= ~VNS_FLOW_EMBRYONIC;
    count(ctx, VNS_FS_FWD_CREATED);
    // Counted when the forward flow carries on under the embryonic flow's id.
    if (embryonic && fwd->fid == emb_fid) count(ctx, VNS_FS_EMB_FORWARD);
    const uint32_t fid = fwd->fid;
    vns_flow_hashtable_unlock(*bucket);
    return fid;
}
