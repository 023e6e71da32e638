// Frames that a service node sends back, and the node's signalling: the
// node's verdict stored in the flow its response names (found again by
// lookup, or recreated, when that flow has gone), the embryonic flows of
// connections a node expects, and the TCP notes a node sends, handed to the
// TCP tracking for their flow.
//
// Locking: one bucket lock (rank 5) at a time, each released exactly once;
// the connection lock (6) only inside a bucket lock or alone; the node locks
// (7) only once every bucket is released.
#include <atomic>
#include <cstring>

#include "kr_platform_pkt.h"
#include "krlog.h"
#include "krsdp.h"
#include "krsdp_vsn.h"
#include "krsdpfm.h"
#include "krsdptun.h"

#define FM_ERR(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_ERROR, __VA_ARGS__)
#define FM_EVENT(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint8_t PROTO_TCP = 6;
constexpr uint16_t PKT_TUPLE = 0x2000;   // a later layer-2 fragment that starts with its packet's tuple
constexpr uint32_t TUPLE_LEN = 40;


int idx(uint32_t id) { return (int)vns_id_index(id); }
int inc(uint32_t id) { return (int)vns_id_inc(id); }

void count(vns_flow_pktctx_t *ctx, uint32_t counter) { ctx->stats[counter]++; }

vns_connentry_t *conn_of(uint32_t cid)
{
    const uint32_t index = vns_id_index(cid);
    if (vns_conntable == nullptr || index < 1 || index >= VNS_CONN_TABLE_SIZE) return nullptr;
    return vns_conntable[index];
}

bool is_tcp(const vns_flowentry_t *flow) { return flow->layer == VNS_FLOW_L4 && flow->protocol == PROTO_TCP; }

// Locks the bucket of the flow 'fid' names and returns the flow when it
// still carries that id; else null with no lock held.
vns_flowentry_t *lock_named_flow(uint32_t fid, uint32_t *bucket)
{
    if (!vns_fid_valid(fid) || vns_flowtable == nullptr) return nullptr;
    vns_flowentry_t *flow = vns_flowtable[vns_id_index(fid)];
    if (flow == nullptr) return nullptr;
    // Read before its lock is held; the id check under the lock tells
    // whether the entry is still filed there under this id.
    *bucket = std::atomic_ref<uint32_t>(flow->hash_index).load(std::memory_order_relaxed);
    if (*bucket >= VNS_HASH_TABLE_SIZE) return nullptr;
    vns_flow_hashtable_lock(*bucket);
    if (flow->in_use != 0 && flow->fid == fid && flow->hash_index == *bucket) return flow;
    vns_flow_hashtable_unlock(*bucket);
    return nullptr;
}

// 0 not an IPv4 fragment, 1 a first fragment, 2 a later one.
int frag_state(const kr_packet_ctx_t *packet)
{
    if (packet->l3_valid != KR_L3_VALID_IPV4 || packet->nh.raw == nullptr) return 0;
    if ((uint32_t)packet->l3_offset + 8 > packet->mapped_len) return 0;
    const uint16_t field = (uint16_t)(packet->nh.raw[6] << 8 | packet->nh.raw[7]);
    if ((field & 0x1FFF) != 0) return 2;
    return (field & 0x2000) != 0 ? 1 : 0;
}

bool has_ipv4(const kr_packet_ctx_t *packet)
{
    return packet->l3_valid == KR_L3_VALID_IPV4 && packet->nh.raw != nullptr;
}

void set_key_layer(vns_flow_key_t *key, uint8_t layer)
{
    key->layer_ingress = (uint8_t)((key->layer_ingress & 0xF0) | (layer & 0xF));
}

// The tuple's ten words arrive in network order; byte k of it is read as
// it lies once each word is in host (little-endian) order.
struct Tuple {
    const uint8_t *wire;
    uint8_t byte(uint32_t k) const { return wire[(k & ~3u) + 3 - (k & 3u)]; }
    uint16_t u16(uint32_t k) const { return (uint16_t)(byte(k) | byte(k + 1) << 8); }
    uint32_t u32(uint32_t k) const
    {
        return (uint32_t)byte(k) | (uint32_t)byte(k + 1) << 8 | (uint32_t)byte(k + 2) << 16 |
               (uint32_t)byte(k + 3) << 24;
    }
};

}  // namespace

void vns_flow_update_events(kr_packet_ctx_t *packet, const vns_tcp_note_t *note)
{
    vns_flow_pktctx_t ctx;
    vns_flow_pktctx_start(&ctx, packet != nullptr ? packet->vsn_index : 0, packet);
    if (note == nullptr || vns_flowtable == nullptr) {
        vns_flow_pktctx_finish(&ctx, packet);
        return;
    }
    FM_EVENT("[%s]: v:%x, p:%d, l:%d, 0x%x:%d::0x%x:%d", "vns_flow_update_events", note->context, note->protocol,
             note->layer, note->dst_ip, note->dst_port, note->src_ip, note->src_port);

    vns_flow_key_t key{};
    key.layer_ingress = (uint8_t)(note->layer & 0xF);
    key.protocol = note->protocol;
    key.context = note->context;
    key.dst_ip = note->dst_ip;
    key.src_ip = note->src_ip;
    key.dst_port = note->dst_port;
    key.src_port = note->src_port;
    uint32_t bucket = 0;
    vns_flowentry_t *flow = vns_flow_lookup(&key, &ctx, &bucket, 1);
    if (flow != nullptr) {
        if (is_tcp(flow)) {
            vns_update_tcp_flow(flow, 0, 0, note);
            if ((flow->flags & VNS_FLOW_DELETE) != 0) vns_release_marked_flow(flow, &ctx);
        }
        vns_flow_hashtable_unlock(bucket);
    }
    vns_flow_pktctx_finish(&ctx, packet);
}

// ---- Embryonic flows ------------------------------------------------------------------------------------

int vns_flow_create_embryonic(void *, const vns_emb_request_t *request)
{
    if (request == nullptr) return 133;
    if (vns_flowtable == nullptr || vns_flowhashtable == nullptr) return 130;
    vns_flow_pktctx_t ctx;
    vns_flow_pktctx_start(&ctx, request->node, nullptr);

    uint32_t bucket = 0;
    if (vns_emb_flow_lookup(request->address, request->port, request->protocol, &bucket) != nullptr) {
        vns_flow_hashtable_unlock(bucket);
        return 128;
    }
    // Held from here until the flow is filed, so that a second request or a
    // packet of this bucket cannot come between.
    vns_flow_hashtable_lock(bucket);

    const uint32_t fid = vns_alloc_flowid(&ctx);
    vns_flowentry_t *flow = fid != 0 ? vns_flowtable[vns_id_index(fid)] : nullptr;
    if (flow == nullptr) {
        if (fid != 0) vns_free_flowid(vns_id_index(fid), ctx.node, ctx.stats);
        FM_EVENT("ERROR: could not allocate emb fid - hi %x", bucket);
        vns_flow_hashtable_unlock(bucket);
        vns_flow_pktctx_finish(&ctx, nullptr);
        return 130;
    }
    memset(flow, 0, sizeof *flow);
    flow->in_use = 1;
    flow->slot = 1;
    flow->layer = VNS_FLOW_L4;
    flow->protocol = request->protocol;
    flow->addr_b = request->address;
    flow->port_b = request->port;
    flow->fid = fid;
    flow->hash_index = bucket;
    flow->flags = VNS_FLOW_EMBRYONIC;
    flow->actions_a[0] = flow->actions_b[0] = request->action;
    flow->offload_a[0] = flow->offload_b[0] = request->offload;

    auto give_back_flow = [&] {
        vns_update_flowdestroy_stats(flow, ctx.node, ctx.stats);
        vns_free_flowentry(vns_id_index(fid), ctx.node, ctx.stats);
    };

    const uint32_t cid = vns_alloc_connid(&ctx, ctx.stats);
    if (cid == 0) {
        FM_EVENT("!%13s! EMBRYONIC create; cid alloc failed pfid %d.%d", "ERROR", idx(request->parent),
                 inc(request->parent));
        give_back_flow();
        vns_flow_hashtable_unlock(bucket);
        vns_flow_pktctx_finish(&ctx, nullptr);
        return 131;
    }
    flow->cid = cid;
    vns_conn_table_lock(cid);
    vns_init_connentry(request->protocol, cid, request->node);
    vns_initialize_flowfsm(flow, 1);
    (void)vns_bind_flow_to_conn(flow, cid);
    vns_conn_table_unlock(cid);
    FM_EVENT("[%010d.%02d] EMB-FLOW-ALLOC (%d) parent %010d.%02d, tuple 0x%x:%d, action 0x%x, offload %d, mid %d",
             idx(fid), inc(fid), (int)vns_emb_flow_count.load(std::memory_order_relaxed), idx(request->parent),
             inc(request->parent), request->address, request->port, request->action, request->offload,
             request->node);

    if (vns_flowhash_insert(flow, vns_flowhashtable[bucket], 1, &ctx) != 0) {
        FM_EVENT("[%010d.%02d] EMB-FLOW-INSERT failed, (hb entries %d)", idx(fid), inc(fid),
                 (int)(vns_flowhashtable[bucket]->word[0] & 0xF));
        give_back_flow();
        vns_connentry_t *conn = conn_of(cid);
        vns_conn_table_lock(cid);
        if (conn != nullptr) conn->flags |= VNS_CONN_REL1;
        ctx.credit_node = vns_free_connentry(cid, ctx.node, ctx.stats);
        vns_conn_table_unlock(cid);
        vns_flow_hashtable_unlock(bucket);
        vns_flow_pktctx_finish(&ctx, nullptr);
        return 132;
    }
    vns_flow_hashtable_unlock(bucket);

    vns_emb_flow_count.fetch_add(1, std::memory_order_relaxed);
    count(&ctx, VNS_FS_EMB_CREATED);
    vns_flow_pktctx_finish(&ctx, nullptr);
    return 0;
}

// ---- Frames from service nodes --------------------------------------------------------------------------

namespace {

// Stores the node's verdict in a flow found again by lookup or recreated
// (direction 1), with its deltas; the caller holds the flow's bucket.
uint8_t store_verdict(kr_packet_ctx_t *packet, vns_flowentry_t *flow)
{
    const uint8_t action = vns_update_flow_policy_action(packet, flow, 1, 1);
    vns_get_flow_cached_actions(packet, flow);
    vns_fsm_pe_update(flow, action);
    return action;
}

// Looks 'key' up (direction 1) and, on a miss (counted 51), creates the
// flows. The flow with its bucket locked, or null with none locked.
vns_flowentry_t *find_or_recreate(kr_packet_ctx_t *packet, const vns_flow_key_t *key, vns_flow_pktctx_t *ctx,
                                  uint32_t *bucket, bool *recreated)
{
    *recreated = false;
    vns_flowentry_t *flow = vns_flow_lookup(key, ctx, bucket, 1);
    if (flow != nullptr) return flow;
    count(ctx, VNS_FS_RECREATED);
    *recreated = true;
    const uint32_t fid = vns_create_flowpair(packet, key, ctx, bucket, 0, 0);
    return lock_named_flow(fid, bucket);
}

}  // namespace

int vns_process_invalidfid_vsn_packet(kr_packet_ctx_t *packet, const vns_flow_key_t *key, vns_flow_pktctx_t *ctx,
                                      uint32_t *ids, uint8_t *action)
{
    if (ids != nullptr) ids[0] = ids[1] = 0;
    if (packet == nullptr || key == nullptr || ctx == nullptr || ids == nullptr || action == nullptr ||
        packet->vns_result == nullptr || vns_flowtable == nullptr)
        return -1;
    vns_flow_key_t k = *key;
    const uint8_t layer = k.layer_ingress & 0xF;
    if ((layer == VNS_FLOW_L3 || layer == VNS_FLOW_L4) && frag_state(packet) == 2) {
        set_key_layer(&k, VNS_FLOW_L3);
        packet->vns_result->flow_layer = VNS_FLOW_L3;
    }
    const uint32_t stale = packet->vns_result->flow_id;
    FM_EVENT("[%010d.%02d] INVALID-FID lookup|recreate flows", idx(stale), inc(stale));

    uint32_t bucket = 0;
    bool recreated = false;
    vns_flowentry_t *flow = find_or_recreate(packet, &k, ctx, &bucket, &recreated);
    if (flow == nullptr) return -1;
    if (!recreated) count(ctx, VNS_FS_INVALID_FID);
    FM_EVENT("[%010d.%02d] %s-VALID-FLOW(S) {%05d-->%05d} seg %x", idx(flow->fid), inc(flow->fid),
             recreated ? "RECREATED" : "LOOKEDUP", packet->src_ltl, packet->dest_ltl, vns_flow_context(packet));
    *action = store_verdict(packet, flow);
    ids[0] = flow->fid;
    ids[1] = flow->cid;
    if ((flow->flags & VNS_FLOW_DELETE) != 0) vns_release_marked_flow(flow, ctx);
    vns_flow_hashtable_unlock(bucket);
    return 0;
}

namespace {

// A node's frame on its way through the flow manager: the key it is filed
// under (from its headers, or from the tuple a later layer-2 fragment
// carries) and what it has learnt of its flow so far.
struct vsn_frame_t {
    kr_packet_ctx_t *packet;
    kr_vns_sdp_result_t *res;
    vns_flow_result_t *result;
    vns_flow_pktctx_t ctx;
    vns_flow_key_t key{};
    bool have_key = false;
    // The ports of the whole packet, for a first fragment keyed as layer 3.
    uint16_t sport = 0, dport = 0;
    int frag = 0;
    int verdict = 0;
    uint32_t fid = 0, cid = 0;
    bool reassemble = false;
    bool tracked_frag = false;
};

// Where a frame goes after its flow was looked for.
enum class next_t { reverse, recover, noflow, end, drop };

void key_from_packet(vsn_frame_t &v)
{
    vns_build_flow_key(v.packet, &v.key);
    v.sport = v.packet->l4_sport;
    v.dport = v.packet->l4_dport;
    v.have_key = true;
}

// The key from the frame's own headers. False when it cannot be classified.
bool key_from_headers(vsn_frame_t &v)
{
    kr_packet_ctx_t *packet = v.packet;
    const uint8_t layer = vns_classify_packet(packet);
    if (layer == 0 || (layer == VNS_FLOW_L3 && !has_ipv4(packet))) {
        FM_ERR("{%05d-->%05d} ERROR SERVICE-APPLICATION", packet->src_ltl, packet->dest_ltl);
        return false;
    }
    if (layer == VNS_FLOW_L3 || layer == VNS_FLOW_L4) v.frag = frag_state(packet);
    if (layer == VNS_FLOW_L4 && v.frag != 0) v.res->flow_layer = VNS_FLOW_L3;
    key_from_packet(v);
    return true;
}

// The key from the tuple in front of a later layer-2 fragment, which is
// then stripped. False when the tuple is short or cannot be stripped.
bool key_from_tuple(vsn_frame_t &v)
{
    kr_packet_ctx_t *packet = v.packet;
    const uint8_t *data = packet->platform_pkt != nullptr ? kr_platform_packet_contents(packet->platform_pkt) : nullptr;
    if (data == nullptr || packet->length < TUPLE_LEN || packet->mapped_len < TUPLE_LEN) {
        FM_ERR("{%05d-->%05d} ERROR L2FRAGMENT FLOWDESC short", packet->src_ltl, packet->dest_ltl);
        return false;
    }
    const Tuple t{data};
    const uint8_t layer_bits = t.byte(15);
    uint8_t layer = layer_bits & 0xF;
    vns_flow_key_t &key = v.key;
    key = vns_flow_key_t{};
    for (uint32_t i = 0; i < 6; i++) {
        key.src_mac[i] = t.byte(i);
        key.dst_mac[i] = t.byte(6 + i);
    }
    key.ethertype = t.u16(12);
    key.protocol = t.byte(14);
    key.context = (uint32_t)t.byte(16) << 24 | (t.u32(16) >> 8 & 0xFFFFFF);
    key.src_ip = t.u32(20);
    key.dst_ip = t.u32(24);
    v.sport = t.u16(28);
    v.dport = t.u16(30);
    if (layer == VNS_FLOW_L4) {
        key.src_port = v.sport;
        key.dst_port = v.dport;
    }
    key.src_ltl = packet->src_ltl;
    key.dst_ltl = packet->dest_ltl;
    key.svc_path = packet->vns_path_index;
    if ((layer_bits & 0x10) != 0 && layer == VNS_FLOW_L4) {
        layer = VNS_FLOW_L3;
        key.src_port = key.dst_port = 0;
    }
    key.layer_ingress = (uint8_t)((layer & 0xF) | ((packet->vns_flags & KR_VNS_PKT_INGRESS) != 0 ? 0x10 : 0));
    v.res->flow_layer = layer;
    FM_EVENT("{%05d-->%05d} L2FRAGMENT FLOWDESC: l2 0x%x l %d, p %d, dip 0x%x, sip 0x%x, dp %d, sp %d, %d/%d "
             "eth %x, i %d",
             packet->src_ltl, packet->dest_ltl, layer_bits, layer, key.protocol, key.dst_ip, key.src_ip, v.dport,
             v.sport, v.res->frag_offset, v.res->frag_len, key.ethertype, key.layer_ingress >> 4 & 1);
    if (vns_tun_strip_tupledata(packet) != 0) return false;
    v.have_key = true;
    return true;
}

// A later layer-2 fragment handed to its flow's list. True when it was
// joined with its other half; else the flow's bucket is released and
// '*next' says where the frame goes: on to the reverse flow while the list
// holds it, or dropped when the list refused it (the same half again, a
// full list, no list left): a refused half is no frame.
bool join_fragment(vsn_frame_t &v, vns_flowentry_t *flow, uint32_t bucket, next_t *next)
{
    kr_packet_ctx_t *packet = v.packet;
    if (vns_l2frag_insert(packet, flow) == 0) {
        packet->vns_flags &= (uint16_t)~KR_VNS_PKT_LANYX_FRAG;
        v.reassemble = false;
        return true;
    }
    if ((packet->vns_flags & KR_VNS_PKT_IN_FRAGLIST) != 0) {
        // The list owns the packet: its verdict is stored once it is whole.
        *next = next_t::reverse;
    } else {
        count(&v.ctx, VNS_FS_FRAG_REFUSED);
        FM_EVENT("[%010d.%02d] L2-FRAG REFUSED seqno %d, off %d len %d", idx(flow->fid), inc(flow->fid),
                 (int)v.res->frag_seq, (int)v.res->frag_offset, (int)v.res->frag_len);
        *next = next_t::drop;
    }
    vns_flow_hashtable_unlock(bucket);
    return false;
}

// The node's verdict into the flow, whose bucket is held and released here.
void store_in_flow(vsn_frame_t &v, vns_flowentry_t *flow, uint32_t bucket)
{
    kr_packet_ctx_t *packet = v.packet;
    if (is_tcp(flow) && (packet->vns_flags & KR_VNS_PKT_WSCALE) != 0)
        vns_update_tcpflow_wndscale(flow, v.res->wscale[0], v.res->wscale[1]);
    v.verdict = (packet->vns_flags & KR_VNS_PKT_RESP_FLAG7) != 0 ? v.res->verdict
                                                                 : vns_update_flow_policy_action(packet, flow, 1, 1);
    vns_get_flow_cached_actions(packet, flow);
    vns_fsm_pe_update(flow, (uint8_t)v.verdict);
    if (is_tcp(flow)) v.result->flags |= VNS_RESULT_TCP;
    if ((flow->flags & VNS_FLOW_DELETE) != 0) vns_release_marked_flow(flow, &v.ctx);
    vns_flow_hashtable_unlock(bucket);
}

// The flow the node names, when it is still there and still this frame's.
next_t to_named_flow(vsn_frame_t &v)
{
    kr_packet_ctx_t *packet = v.packet;
    v.fid = v.res->flow_id;
    FM_EVENT("[%010d.%02d] APP-RESP {%05d-->%05d} (fid 0x%x) ACTION: %d(0x%x)", idx(v.fid), inc(v.fid),
             packet->src_ltl, packet->dest_ltl, v.fid, v.verdict, packet->vns_flags);
    if (!vns_fid_valid(v.fid) || vns_flowtable == nullptr || vns_flowtable[vns_id_index(v.fid)] == nullptr)
        return next_t::recover;
    uint32_t bucket = 0;
    vns_flowentry_t *flow = lock_named_flow(v.fid, &bucket);
    if (flow == nullptr) {
        count(&v.ctx, VNS_FS_STALE_FID);
        return next_t::recover;
    }
    v.cid = flow->cid;
    if (v.reassemble) {
        next_t next;
        if (!join_fragment(v, flow, bucket, &next)) return next;
        const uint8_t layer = vns_classify_packet(packet);
        if (layer == 0) FM_ERR("{%05d-->%05d} ERROR L2-REASSEMBLY", packet->src_ltl, packet->dest_ltl);
        v.frag = layer == VNS_FLOW_L3 || layer == VNS_FLOW_L4 ? frag_state(packet) : 0;
        if (layer == VNS_FLOW_L4 && v.frag != 0) v.res->flow_layer = VNS_FLOW_L3;
        key_from_packet(v);
    }
    if (!v.have_key || vns_flow_match_key(&v.key, flow, 1) == 0) {
        store_in_flow(v, flow, bucket);
        return next_t::reverse;
    }
    count(&v.ctx, VNS_FS_TUPLE_DIFFERS);
    vns_flow_hashtable_unlock(bucket);
    v.reassemble = false;
    return next_t::recover;
}

// Recovery: the named flow has gone or is another connection's; the frame's
// own key finds its flow again or makes it anew.
next_t to_recovered_flow(vsn_frame_t &v)
{
    kr_packet_ctx_t *packet = v.packet;
    if ((packet->vns_flags & KR_VNS_PKT_RESP_FLAG7) != 0 || !v.have_key) return next_t::noflow;
    v.fid = v.cid = 0;
    if (v.frag == 2) {
        set_key_layer(&v.key, VNS_FLOW_L3);
        v.res->flow_layer = VNS_FLOW_L3;
    }
    uint32_t bucket = 0;
    bool recreated = false;
    vns_flowentry_t *flow = find_or_recreate(packet, &v.key, &v.ctx, &bucket, &recreated);
    if (flow == nullptr) return next_t::noflow;
    FM_EVENT("[%010d.%02d] %s-VALID-FLOW(S) {%05d-->%05d} seg %x", idx(flow->fid), inc(flow->fid),
             recreated ? "RECREATED" : "LOOKEDUP", packet->src_ltl, packet->dest_ltl, vns_flow_context(packet));
    v.fid = flow->fid;
    v.cid = flow->cid;
    if (v.reassemble) {
        next_t next;
        if (!join_fragment(v, flow, bucket, &next)) return next;
        vns_get_flow_cached_actions(packet, flow);
        const uint8_t layer = vns_classify_packet(packet);
        if (layer == 0) {
            FM_ERR("{%05d-->%05d} ERROR SERVICE-APPLICATION", packet->src_ltl, packet->dest_ltl);
            vns_flow_hashtable_unlock(bucket);
            return next_t::end;
        }
        v.frag = layer == VNS_FLOW_L3 || layer == VNS_FLOW_L4 ? frag_state(packet) : 0;
        if (packet->ip_proto == PROTO_TCP && has_ipv4(packet)) v.result->flags |= VNS_RESULT_TCP;
    }
    store_in_flow(v, flow, bucket);
    return next_t::reverse;
}

// The verdict for the other direction of the connection, when its flow
// still matches the frame's key reversed.
void to_reverse_flow(vsn_frame_t &v)
{
    const uint32_t cid = v.cid, fid = v.fid;
    if (vns_id_index(cid) == 0 || vns_id_index(cid) >= VNS_CONN_TABLE_SIZE) {
        count(&v.ctx, VNS_FS_BAD_PAIR);
        FM_EVENT("<%010d.%02d> INVALID-CONN for flow [%010d.%02d]", idx(cid), inc(cid), idx(fid), inc(fid));
        return;
    }
    const uint32_t peer = vns_get_peer_flowid(cid, fid);
    if (!vns_fid_valid(peer)) {
        count(&v.ctx, VNS_FS_BAD_PAIR);
        FM_EVENT("<%010d.%02d> INVALID-FLOW-PAIR for flow [%010d.%02d]", idx(cid), inc(cid), idx(fid), inc(fid));
        return;
    }
    uint32_t bucket = 0;
    vns_flowentry_t *rev = lock_named_flow(peer, &bucket);
    if (rev == nullptr) return;
    if (v.have_key && vns_flow_match_key(&v.key, rev, 0) == 0) {
        const uint8_t stored = vns_update_flow_policy_action(v.packet, rev, 0, 0);
        vns_fsm_pe_update(rev, stored);
        if ((rev->flags & VNS_FLOW_DELETE) != 0) vns_release_marked_flow(rev, &v.ctx);
    }
    vns_flow_hashtable_unlock(bucket);
}

// A first fragment of a TCP packet: its layer-4 flow sees it now.
void track_first_fragment(vsn_frame_t &v)
{
    if (v.frag != 1 || !v.have_key || v.key.protocol != PROTO_TCP) return;
    kr_packet_ctx_t *packet = v.packet;
    v.tracked_frag = true;
    v.res->flow_layer = VNS_FLOW_L4;
    set_key_layer(&v.key, VNS_FLOW_L4);
    v.key.src_port = v.sport;
    v.key.dst_port = v.dport;
    uint32_t bucket = 0;
    vns_flowentry_t *l4 = vns_flow_lookup(&v.key, &v.ctx, &bucket, 1);
    if (l4 == nullptr) return;
    if ((packet->vns_flags & KR_VNS_PKT_WSCALE) != 0) vns_update_tcpflow_wndscale(l4, v.res->wscale[0], v.res->wscale[1]);
    const uint32_t own = l4->fid, own_cid = l4->cid;
    const uint32_t peer = vns_get_peer_flowid(own_cid, own);
    uint32_t recorded = 0;
    const int event = vns_process_existing_flow(packet, &v.ctx, l4, &recorded);
    vns_flow_hashtable_unlock(bucket);
    if (event == 0) return;
    if (vns_flowentry_t *rev = lock_named_flow(peer, &bucket); rev != nullptr) {
        if (rev->cid == own_cid) vns_pairflow_update(v.ctx.notes, &v.ctx, rev, (uint32_t)event);
        vns_flow_hashtable_unlock(bucket);
    }
}

int finish_frame(vsn_frame_t &v)
{
    v.result->action = (uint8_t)v.verdict;
    if ((v.packet->vns_flags & KR_VNS_PKT_OFFLOAD) != 0) v.result->flags |= VNS_RESULT_OFFLOAD;
    if (v.frag != 0 || v.tracked_frag) v.result->flags |= VNS_RESULT_IPFRAG;
    vns_flow_pktctx_finish(&v.ctx, v.packet);
    return v.verdict;
}

}  // namespace

int vns_flow_process_vsn_packet(kr_packet_ctx_t *packet, vns_flow_result_t *result)
{
    if (packet == nullptr || result == nullptr || packet->vns_result == nullptr) return -1;
    vsn_frame_t v{packet, packet->vns_result, result, {}};
    vns_flow_pktctx_start(&v.ctx, packet->vsn_index, packet);
    v.verdict = v.res->verdict;
    v.reassemble = (packet->vns_flags & KR_VNS_PKT_LANYX_FRAG) != 0;

    // A later lanyx fragment carries no headers of its own.
    if (!v.reassemble || v.res->frag_offset == 0) {
        if (!key_from_headers(v)) return finish_frame(v);
    }
    if ((packet->vns_flags & PKT_TUPLE) != 0 && !key_from_tuple(v)) {
        vns_flow_pktctx_finish(&v.ctx, packet);
        return -1;
    }
    next_t next = to_named_flow(v);
    if (next == next_t::recover) next = to_recovered_flow(v);
    switch (next) {
    case next_t::drop:
        vns_flow_pktctx_finish(&v.ctx, packet);
        return -1;
    case next_t::end:
        return finish_frame(v);
    case next_t::reverse:
        to_reverse_flow(v);
        break;
    case next_t::noflow:
        if (v.res->verdict == VNS_ACTION_ABORT) vns_get_default_flow_cached_actions(packet);
        break;
    case next_t::recover:
        break;
    }
    track_first_fragment(v);
    return finish_frame(v);
}
