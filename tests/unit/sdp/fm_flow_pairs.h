// Flow pairs made, found and released through the flow manager's own
// routines, the way the flow processing drives them for the first packet of a
// TCP or UDP connection: a forward lookup that misses, then the flow
// processing's vns_create_flowpair (the reverse flow in slot 0 with a new
// connection, the forward flow in slot 1). Shared by the flow table's
// benchmark and its concurrency test; no test framework here.
#pragma once

#include <cstdint>
#include <cstring>

#include "krpacket.h"
#include "krsdp.h"
#include "krsdpfm.h"

namespace fm_pairs {

// A connection's 5-tuple as its first packet carries it (host order).
struct Tuple {
    uint32_t src_ip;
    uint32_t dst_ip;
    uint16_t sport;
    uint16_t dport;
    uint8_t proto;   // 6 or 17
};

// Tuple 'n' of a family: every n gives another connection; 'family' keeps
// sets apart (one per benchmark size or per test thread).
inline Tuple tuple_of(uint32_t family, uint32_t n, uint8_t proto = 6)
{
    return {0x0A000000u | (family & 0xFF) << 16 | (n >> 16 & 0xFF) << 8 | (n >> 8 & 0xFF),
            0xAC100000u | (n & 0xFF) << 8 | (family >> 8 & 0xFF), (uint16_t)(1024 + (n & 0x7FFF)),
            (uint16_t)(n >> 15 & 1 ? 443 : 80), proto};
}

// The first packet of a connection, from a virtual port toward another, as
// the service stages hand it over: an ingress frame at position 0 of path
// 'path' on node 'node', classified as layer 4. The record points into
// itself: build it in place and do not copy it.
struct Frame {
    kr_packet_ctx_t ctx;
    kr_vns_sdp_result_t result;
    uint8_t counters[43];
    uint8_t ip[20];

    Frame() = default;
    Frame(const Frame &) = delete;
    Frame &operator=(const Frame &) = delete;

    void set(const Tuple &t, uint16_t node = 1, uint16_t path = 1)
    {
        memset(&ctx, 0, sizeof ctx);
        memset(&result, 0, sizeof result);
        memset(counters, 0, sizeof counters);
        ctx.src_ltl = 50 + (t.src_ip & 7);
        ctx.dest_ltl = 60 + (t.dst_ip & 7);
        const uint8_t smac[6] = {0x00, 0x50, 0x56, (uint8_t)(t.src_ip >> 16), (uint8_t)(t.src_ip >> 8), (uint8_t)t.src_ip};
        const uint8_t dmac[6] = {0x00, 0x50, 0x56, (uint8_t)(t.dst_ip >> 16), (uint8_t)(t.dst_ip >> 8), (uint8_t)t.dst_ip};
        memcpy(ctx.smac, smac, 6);
        memcpy(ctx.dmac, dmac, 6);
        ctx.ethertype = 0x0800;
        ctx.l2_encap = 1;
        ctx.l3_valid = 1;
        ctx.l4_valid = 1;
        ctx.ip_proto = t.proto;
        ctx.ip_sa = t.src_ip;
        ctx.ip_da = t.dst_ip;
        ctx.l4_sport = t.sport;
        ctx.l4_dport = t.dport;
        ctx.ip_hdr_len = 20;
        ctx.ip_len = 40;
        ctx.length = 54;
        ctx.l3_offset = 14;
        ctx.l4_offset = 34;
        // The IPv4 header the parse would point at: not a fragment.
        memset(ip, 0, sizeof ip);
        ip[0] = 0x45;
        ip[3] = 40;
        ip[8] = 64;
        ip[9] = t.proto;
        for (int i = 0; i < 4; i++) {
            ip[12 + i] = (uint8_t)(t.src_ip >> (24 - 8 * i));
            ip[16 + i] = (uint8_t)(t.dst_ip >> (24 - 8 * i));
        }
        ctx.nh.raw = ip;
        ctx.vsn_index = node;
        ctx.vns_path_index = path;
        ctx.vns_flags = KR_VNS_PKT_INGRESS;
        ctx.vns_num_svcs = 1;
        ctx.vns_position = 0;
        ctx.vns_path_version = 1;
        result.flow_layer = VNS_FLOW_L4;
        ctx.vns_result = &result;
        ctx.vns_counters = counters;
    }
};

// A processing context for one packet (or one release) charged to 'node'.
inline void start_ctx(vns_flow_pktctx_t &ctx, uint16_t node = 1)
{
    memset(&ctx, 0, sizeof ctx);
    ctx.node = node;
    ctx.credit_node = node;
}

enum class Made {
    pair,        // the forward flow made, with its connection and reverse flow
    exists,      // a lookup found the connection's flow, or another path made it first
    no_conn,     // no connection id left (counted 35)
    no_reverse,  // the reverse flow could not be made (no flow id: 36, or no chain bucket)
    half,        // the forward flow could not be made: the connection holds its reverse flow only
};

// Looks the packet's flow up as the flow processing does and, when it is
// missing, makes the pair with the flow processing's own vns_create_flowpair.
// 'ctx' gathers the deltas; on 'pair' *fid (when given) receives the forward
// flow's id.
inline Made create_pair(Frame &f, vns_flow_pktctx_t &ctx, uint32_t *fid = nullptr)
{
    vns_flow_key_t key;
    vns_build_flow_key(&f.ctx, &key);
    uint32_t bucket = 0;
    if (vns_flow_lookup(&key, &ctx, &bucket, 1) != nullptr) {
        vns_flow_hashtable_unlock(bucket);
        return Made::exists;
    }
    auto counted = [&ctx](uint32_t c, uint8_t before) { return ctx.stats[c] != before; };
    const uint8_t fwd0 = ctx.stats[VNS_FS_FWD_CREATED], conn0 = ctx.stats[VNS_FS_CONN_CREATED],
                  nocid0 = ctx.stats[VNS_FS_NO_CID];
    const uint32_t made = vns_create_flowpair(&f.ctx, &key, &ctx, &bucket, 0, 0);
    if (made != 0) {
        if (!counted(VNS_FS_FWD_CREATED, fwd0)) return Made::exists;
        if (fid != nullptr) *fid = made;
        return Made::pair;
    }
    if (counted(VNS_FS_CONN_CREATED, conn0)) return Made::half;
    return counted(VNS_FS_NO_CID, nocid0) ? Made::no_conn : Made::no_reverse;
}

// Releases a flow found by lookup (its bucket's lock held, and still held
// after): unfiled and freed, its slot released in its connection, which is
// freed with its last bound flow.
inline void release_locked(vns_flowentry_t *flow, vns_flow_pktctx_t &ctx)
{
    const uint8_t slot = flow->slot;
    const uint32_t cid = flow->cid;
    vns_flowhash_delete(flow, 1, &ctx);
    if (vns_id_index(cid) == 0 || vns_id_index(cid) >= VNS_CONN_TABLE_SIZE) return;
    vns_conn_table_lock(cid);
    vns_connentry_t *conn = vns_conntable[vns_id_index(cid)];
    if (conn != nullptr && conn->in_use != 0 && conn->cid == cid) {
        conn->flags |= slot == 0 ? VNS_CONN_REL0 : VNS_CONN_REL1;
        ctx.credit_node = vns_free_connentry(cid, ctx.node, ctx.stats);
    }
    vns_conn_table_unlock(cid);
}

// Finds the flow of 'key' in 'direction' and releases it; false on a miss.
inline bool delete_flow(const vns_flow_key_t &key, int direction, vns_flow_pktctx_t &ctx)
{
    uint32_t bucket = 0;
    vns_flowentry_t *flow = vns_flow_lookup(&key, &ctx, &bucket, direction);
    if (flow == nullptr) return false;
    release_locked(flow, ctx);
    vns_flow_hashtable_unlock(bucket);
    return true;
}

// Both flows of a connection, by the key of its first packet; how many were
// released.
inline int delete_pair(const vns_flow_key_t &key, vns_flow_pktctx_t &ctx)
{
    return (int)delete_flow(key, 1, ctx) + (int)delete_flow(key, 0, ctx);
}

// Identifiers on a free list, counted by walking it (the caller keeps
// everyone else off it).
inline uint32_t free_ids(const aid_fl_t *list)
{
    if (list == nullptr) return 0;
    uint32_t n = 0;
    for (int32_t id = list->head; id > 0 && id < list->size && n < (uint32_t)list->size; id = list->next[id]) n++;
    return n;
}

}  // namespace fm_pairs
