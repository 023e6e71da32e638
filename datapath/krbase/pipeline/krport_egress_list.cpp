// Egress setup, destination-MAC rewrite and the egress list stage: what
// surrounds the egress checks, up to handing a group's packets to its port.
#include "krport_egress_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include <cstdint>
#include "krpacket.h"
#include "krport_link.h"
#include "kr_dp_threads.h"
#include "krlisp_tso.h"
#include "krlog.h"
#include "krpktlist_walk.h"
#include "krporttable.h"

#define EG_TRACE(...) KR_LOG(kr_debug_print_krport, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define EG_REWR(...) KR_LOG(kr_debug_print_krport, 0x40u, __VA_ARGS__)
#define EG_ERR(...) KR_LOG(kr_debug_print_krport, KR_PORT_LVL_ERROR, __VA_ARGS__)

namespace {

constexpr uint32_t HDR_IP_PROTO = 1u << 7;
constexpr uint32_t HDR_L4_DPORT = 1u << 10;
constexpr uint32_t EGRESS_PARSE_L3 = 1u << 1;
constexpr uint32_t EGRESS_PARSE_L4 = 1u << 2;
constexpr uint32_t STAGE_SERVICE_NODE = 1u << 22;
constexpr uint32_t MID_STAGE_DMAC_REWRITE = 1u << 29;
constexpr uint32_t SI_TAG_FOR_SERVICE_NODE = 1u << 2;
constexpr uint32_t LISP_LATE_TSO = 1u << 14;
constexpr uint16_t SNAP_PROTO_SERVICE_NODE = 0x0136;
constexpr uint16_t UDP_PORT_SERVICE_NODE = 19999;
constexpr uint16_t UDP_PORT_VXLAN = 8472;
constexpr uint32_t VXLAN_DPORT_OFFSET = 36;   // UDP/TCP destination port behind an IPv4 header without options
constexpr uint16_t CAPTURE_ON = 1;
constexpr uint16_t CAPTURE_DROPPED = 2;
constexpr uint16_t CAPTURE_POINT_DROP = 8;

// Plain additions on counters other processors may read.
inline void add(uint64_t &counter, uint64_t n)
{
    std::atomic_ref<uint64_t> c(counter);
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// The entry of a destination that may receive frames, else null (LTL 0 too).
kr_port_entry_t *dest_entry(uint32_t ltl)
{
    if (ltl == 0) return nullptr;
    return kr_get_valid_port_entry(ltl);
}

// Loads the destination's egress needs; null when there is no destination.
// The operations set and clear their bits in these words while frames leave.
kr_port_entry_t *load_egress(kr_packet_ctx_t *ctx)
{
    kr_port_entry_t *dst = dest_entry(ctx->dest_ltl);
    if (dst == nullptr) return nullptr;
    ctx->egress_parse = kr_word_get(dst->egress_parse);
    ctx->stage_mask |= kr_word_get(dst->egress_stages);
    return dst;
}

bool for_service_node(kr_packet_ctx_t *ctx)
{
    kr_packet_request_headers(ctx, KR_HDR_L2);
    if (ctx->l2_encap == KR_L2_ENCAP_SNAP_OWN && ctx->ethertype == SNAP_PROTO_SERVICE_NODE) return true;
    // Only the fields read below: a group then has to agree on nothing else.
    kr_packet_request_headers(ctx, HDR_IP_PROTO | HDR_L4_DPORT);
    return ctx->l3_valid == KR_L3_VALID_IPV4 && ctx->ip_proto == 17 && ctx->l4_valid == KR_L4_VALID_TCP_UDP &&
           ctx->l4_dport == UDP_PORT_SERVICE_NODE;
}

// The start of a timed trace: the clock is read only while that trace is on.
uint64_t trace_start()
{
    return (kr_debug_print_krport & KR_PORT_LVL_TRACE) != 0 ? kr_platform_cycle_counter() : 0;
}

uint16_t tag_control(const kr_packet_ctx_t *ctx) { return (uint16_t)((ctx->cos << 13) | ctx->vlan); }

// Counts the group as transmitted on 'port', by the class of its destination
// MAC; without the trace, for a caller that has tested it.
[[gnu::always_inline]] inline void count_tx_untraced(const kr_packet_ctx_t *ctx, kr_port_entry_t *port)
{
    // Read once: the counters' stores would otherwise have them read again.
    uint64_t pkts = ctx->list_pkts;
    uint64_t bytes = ctx->list_bytes;
    add(port->tx_packets, pkts);
    add(port->tx_bytes, bytes);
    if (ctx->flags & KR_PKT_FLAG_FLOODED) add(port->tx_flood_packets, pkts);
    if (kr_mac_is_bcast(ctx->dmac)) {
        add(port->tx_bcast_packets, pkts);
        add(port->tx_bcast_bytes, bytes);
    } else if (kr_mac_is_group(ctx->dmac)) {
        add(port->tx_mcast_packets, pkts);
        add(port->tx_mcast_bytes, bytes);
    } else {
        add(port->tx_ucast_packets, pkts);
        add(port->tx_ucast_bytes, bytes);
    }
}

void count_tx(kr_packet_ctx_t *ctx, kr_port_entry_t *port)
{
    EG_TRACE("Egress %d packets %lld bytes %lld", (int)ctx->dest_ltl, (long long)ctx->list_pkts,
             (long long)ctx->list_bytes);
    count_tx_untraced(ctx, port);
}

[[gnu::noinline]] void count_unsent(kr_port_entry_t *port, uint32_t unsent)
{
    kr_sched_count(KR_STAT_TX_LISTS_DROPPED);
    kr_sched_count(KR_STAT_TX_PKTS_DROPPED, unsent);
    add(port->tx_drops, unsent);
}

// The protocol byte of the context's network header as it stands; 0 without
// one or when it is not mapped.
uint8_t nh_protocol(kr_packet_ctx_t *ctx)
{
    if (ctx->nh.raw == nullptr) return 0;
    uint8_t *frame = kr_platform_packet_mac_header(ctx->platform_pkt);
    if (frame == nullptr || ctx->nh.raw < frame) return 0;
    size_t off = (size_t)(ctx->nh.raw - frame);
    if (off + 10 > ctx->mapped_len) return 0;
    return ctx->nh.raw[9];
}

// A VXLAN frame leaving by an uplink whose host wants segmentation or a
// checksum done is marked so the NIC does it on the encapsulated frame. The
// tests that need no decoding come first: the decode records its header bits
// in the context, and a persistent context holding them takes no frame of
// the next list by the quick match.
void mark_vxlan_offload(kr_packet_ctx_t *ctx)
{
    vmk_PktHandle *pkt = ctx->platform_pkt;
    if (pkt == nullptr) return;
    uint16_t ethertype = ctx->ethertype;
    uint8_t proto = nh_protocol(ctx);
    if (ethertype != 0x0800 || (proto != 17 && proto != 6)) return;
    const uint8_t *dport = kr_platform_get_contiguous_header(pkt, VXLAN_DPORT_OFFSET, 2);
    if (dport == nullptr || kr_get_be16(dport) != UDP_PORT_VXLAN) return;
    if (kr_platform_packet_is_large_tcp(pkt) == 0 && kr_platform_packet_is_must_csum(pkt) == 0) return;
    kr_packet_request_headers(ctx, KR_HDR_L3 | KR_HDR_L4);
    if (ctx->l4_valid == 0) return;
    kr_platform_pkt_mark_vxlan_offload(pkt);
    kr_platform_pkt_update_header_info(pkt);
}

// A port without a transmit function, and the worker queue's port.
[[gnu::noinline]] uint32_t transmit_special(kr_packet_ctx_t *ctx, kr_port_transmit_list_fn_t fn, vmk_PktList list)
{
    if (fn == nullptr) {
        EG_ERR("PORT_NO_TX_FUNC tx_list_func not set");
        uint32_t unsent = kr_platform_pktlist_size(list);
        if (kr_sched_logging()) kr_sched_log_egress_list(KR_SCHED_EV_DROP_LIST, ctx);
        kr_platform_pktlist_free(list);
        return unsent;
    }
    kr_dp_queue_desc_t desc{ctx->src_ltl, tag_control(ctx), kr_vxlan_get_thread(ctx), ctx->src_stage};
    EG_TRACE("Calling tx_list_func src_stage: 0x%08x", ctx->src_stage);
    return fn(KR_LTL_RESCHED, &desc, list);
}

// Hands 'list' to the destination's transmit function (which owns it from
// then on) and counts what it did not send. 'whole' is the group's last
// call, the one that may mark an uplink's frame for offload.
[[gnu::always_inline]] inline void transmit(kr_packet_ctx_t *ctx, kr_port_entry_t *port, vmk_PktList list, bool whole)
{
    kr_port_transmit_list_fn_t fn = port->transmit_list;
    uint32_t unsent;
    if (fn == nullptr || ctx->dest_ltl == KR_LTL_RESCHED) {
        unsent = transmit_special(ctx, fn, list);
    } else {
        if (whole && kr_ltl_is_phys(ctx->dest_ltl)) mark_vxlan_offload(ctx);
        EG_TRACE("Calling tx_list_func src_stage: 0x%08x", ctx->src_stage);
        unsent = fn(ctx->dest_ltl, port->platform_device, list);
    }
    if (unsent != 0) count_unsent(port, unsent);
}

// Tags every packet of the group in metadata (unless 'tag' is false: the
// overlay's late segmentation tagged them); each time tx_list_limit packets
// are tagged and more follow, the tagged ones go out in a call of their own.
[[gnu::noinline]] void tag_and_split(kr_packet_ctx_t *ctx, kr_port_entry_t *port, bool tag)
{
    // The rest of a split list waits in a list record on this stack.
    alignas(16) uint8_t rest_store[KR_PLATFORM_MAX_PKTLIST_SIZE];
    bool can_split = !KR_ASSERT_FAILS(kr_platform_pktlist_struct_size() <= KR_PLATFORM_MAX_PKTLIST_SIZE);
    vmk_PktList rest = reinterpret_cast<vmk_PktList>(rest_store);
    uint32_t limit = kr_sched_ctl(kr_sched_control.tx_list_limit);
    uint16_t tci = tag_control(ctx);
    uint32_t tagged = 0;
    bool own_tagged = false;
    kr_pktlist_walk walk(ctx->pktlist);
    vmk_PktHandle *pkt = walk.pkt();
    while (pkt != nullptr) {
        if (tag) {
            if (kr_platform_set_hw_vlan_tag(pkt, tci) != 0) EG_ERR("PORT_HWVLAN_TAG Egress list vlan encap failed");
            EG_TRACE("Tag packet %p", static_cast<void *>(pkt));
        }
        tagged++;
        if (pkt == ctx->platform_pkt) own_tagged = true;
        vmk_PktHandle *next = walk.next();
        if (can_split && next != nullptr && tagged >= limit) {
            kr_sched_count(KR_STAT_TX_LISTS_SPLIT);
            EG_TRACE("Egress splitting %d packets from %d ltl %d vlan %d", (int)tagged,
                     (int)kr_platform_pktlist_size(ctx->pktlist), (int)ctx->dest_ltl, (int)ctx->vlan);
            kr_platform_pktlist_clear(rest);
            kr_platform_pktlist_split(ctx->pktlist, rest, next);
            transmit(ctx, port, ctx->pktlist, false);
            kr_platform_pktlist_append(ctx->pktlist, rest);
            tagged = 0;
            // The group's own packet is gone with that call: the context
            // points at one it still holds.
            if (own_tagged) {
                own_tagged = false;
                kr_packet_take(ctx, next);
            }
            walk.restart(ctx->pktlist);   // 'next' heads the list now
        }
        pkt = next;
    }
}

[[gnu::noinline]] void print_captured(kr_packet_ctx_t *ctx)
{
    kr_pktlist_walk walk(ctx->pktlist);
    for (vmk_PktHandle *pkt = walk.pkt(); pkt != nullptr; pkt = walk.next())
        for (uint16_t bit = 1; bit <= 10; bit++)
            if (ctx->capture_points & (1u << bit))
                kr_packet_print(ctx, pkt, nullptr, 0, (uint16_t)(bit + 1), 0, nullptr);
}

}  // namespace

namespace {

// Whether the frame goes to a virtual port that faces a service node.
inline bool faces_service_node(const kr_packet_ctx_t *ctx, const kr_port_entry_t *dst)
{
    // The marker first: it is 0 on nearly every port, virtual or not.
    return (dst->sn_marker != 0 || ctx->dest_ltl == KR_LTL_SDP) && dst->port_type == KR_PORT_TYPE_VIRT;
}

// The marker: the test's decodes are recorded in the context, and a group
// that used them takes no frame by the quick match. 0.
[[gnu::noinline]] uint32_t mark_for_service_node(kr_packet_ctx_t *ctx)
{
    if (for_service_node(ctx)) {
        ctx->si_tag |= SI_TAG_FOR_SERVICE_NODE;
        ctx->stage_mask |= STAGE_SERVICE_NODE;
    }
    return 0;
}

// The decodes the destination's egress flags ask for, then the marker. 0.
[[gnu::noinline]] uint32_t decode_then_mark(kr_packet_ctx_t *ctx, const kr_port_entry_t *dst)
{
    if (!ctx->l2_valid) kr_ether_decode_encap(ctx);
    if (!ctx->l3_valid) kr_nh_decode_encap(ctx);
    if ((ctx->egress_parse & EGRESS_PARSE_L4) && ctx->l4_valid == 0 && ctx->rx_type == KR_RX_TYPE_IPV4)
        kr_th_decode_encap(ctx);
    return faces_service_node(ctx, dst) ? mark_for_service_node(ctx) : 0;
}

}  // namespace

// The two rare parts are out of line, so that the usual frame's setup needs
// no saved registers.
uint32_t kr_egress_setup_stage(kr_packet_ctx_t *ctx)
{
    kr_port_entry_t *dst = load_egress(ctx);
    if (dst == nullptr) return 0;
    if (ctx->egress_parse & EGRESS_PARSE_L3) return decode_then_mark(ctx, dst);
    return faces_service_node(ctx, dst) ? mark_for_service_node(ctx) : 0;
}

void kr_pre_egress_setup(kr_packet_ctx_t *ctx)
{
    if (load_egress(ctx) == nullptr) return;
    if ((ctx->egress_parse & EGRESS_PARSE_L3) == 0) return;
    if ((ctx->ingress_parse & EGRESS_PARSE_L3) == 0) kr_nh_decode_encap(ctx);
    if ((ctx->egress_parse & EGRESS_PARSE_L4) && (ctx->ingress_parse & EGRESS_PARSE_L4) == 0 &&
        ctx->rx_type == KR_RX_TYPE_IPV4)
        kr_th_decode_encap(ctx);
}

uint32_t kr_port_dmac_rewrite_stage(kr_packet_ctx_t *ctx)
{
    uint32_t hwbd = ctx->bd;
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS)) return 0;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    if (!kr_bd_is_live(bd) || kr_word_get(bd->gw_rewrite) == 0) return 0;
    if (kr_word_get(dorsel_gw_mac_cfged) == 0) return 0;
    if (ctx->rx_type != 1 && ctx->rx_type != 2) return 0;
    if (ctx->platform_pkt == nullptr) return 0;
    const uint8_t *dmac = kr_platform_get_contiguous_header(ctx->platform_pkt, 0, 6);
    if (dmac == nullptr || kr_mac_is_group(dmac) || memcmp(dmac, dorsel_gw_mac_global, 6) == 0) return 0;
    ctx->mid_stage_mask |= MID_STAGE_DMAC_REWRITE;
    return KR_STAGE_STOP;
}

void kr_port_dmac_rewrite_mid_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *ctxlist)
{
    EG_REWR("%s: Entered function.", __func__);
    if (KR_ASSERT_FAILS(ctxlist != NULL)) return;
    EG_REWR("%s: From ltl %d to ltl %d: %d packets", __func__, (int)ctx->src_ltl, (int)ctx->dest_ltl,
            (int)ctx->list_pkts);
    uint8_t gw[6];
    memcpy(gw, dorsel_gw_mac_global, 6);
    kr_pktlist_walk walk(ctx->pktlist);
    for (vmk_PktHandle *pkt = walk.pkt(); pkt != nullptr; pkt = walk.next()) {
        uint8_t *dmac = kr_platform_get_contiguous_header(pkt, 0, 6);
        if (dmac != nullptr) memcpy(dmac, gw, 6);
    }
    vmk_PktHandle *first = kr_platform_pktlist_head(ctx->pktlist);
    if (first == nullptr) {
        kr_free_packet(ctx);
        return;
    }
    kr_packet_take(ctx, first);
    kr_ctx_list_append(ctxlist, ctx);
}

namespace {

// A group without a destination: printed when its capture asks for it, freed.
[[gnu::noinline]] void drop_list(kr_packet_ctx_t *ctx)
{
    EG_TRACE("Egress dropping packet list ltl %d packets %d", (int)ctx->dest_ltl, (int)ctx->list_pkts);
    if (ctx->capture == CAPTURE_DROPPED) {
        kr_pktlist_walk walk(ctx->pktlist);
        for (vmk_PktHandle *pkt = walk.pkt(); pkt != nullptr; pkt = walk.next())
            kr_packet_print(ctx, pkt, nullptr, 0, CAPTURE_POINT_DROP, 0, nullptr);
    }
    if (kr_sched_logging()) kr_sched_log_egress_list(KR_SCHED_EV_DROP_LIST, ctx);
    uint64_t t0 = trace_start();
    kr_platform_pktlist_free(ctx->pktlist);
    EG_TRACE("Egress free packet list time %lu", (unsigned long)(kr_platform_cycle_counter() - t0));
}

// The sending of a group with all its options: timed traces, the scheduler's
// log, late segmentation, tagging, capture, the special transmit cases.
[[gnu::noinline]] void send_list(kr_packet_ctx_t *ctx, kr_port_entry_t *port)
{
    uint64_t t0 = trace_start();
    EG_TRACE("Egress sending packet list ltl %d packets %d EG %d", (int)ctx->dest_ltl, (int)ctx->list_pkts,
             (int)ctx->hw_tag);
    if (kr_sched_logging()) kr_sched_log_egress_list(KR_SCHED_EV_SEND_LIST, ctx);
    if (ctx->lisp_flags & LISP_LATE_TSO) {
        vxlan_late_tso(ctx);
        // Tagged there, segments and all: they leave within the limit too.
        if (ctx->hw_tag) tag_and_split(ctx, port, false);
    } else if (ctx->hw_tag) {
        tag_and_split(ctx, port, true);
    }
    if (ctx->capture == CAPTURE_ON) print_captured(ctx);
    transmit(ctx, port, ctx->pktlist, true);
    EG_TRACE("Egress free packet list time %lu", (unsigned long)(kr_platform_cycle_counter() - t0));
}

// Whether send_list would do no more than call the port's transmit function:
// no trace, no log, nothing to tag, segment, capture or mark, an ordinary port.
// The trace is the caller's to test, once for the count and the send.
// 'ltl' is the group's destination; above the uplinks it is neither the
// worker queue's port nor an uplink, in one test.
inline bool plain_send(const kr_packet_ctx_t *ctx, const kr_port_entry_t *port, uint32_t ltl)
{
    return !kr_sched_logging() && (ctx->lisp_flags & LISP_LATE_TSO) == 0 && ctx->hw_tag == 0 &&
           ctx->capture != CAPTURE_ON && port->transmit_list != nullptr &&
           (ltl > KR_LTL_PHYS_LAST || (ltl != KR_LTL_RESCHED && !kr_ltl_is_phys(ltl)));
}

// The group's packets are the port's now, or freed.
inline uint32_t group_gone(kr_packet_ctx_t *ctx)
{
    ctx->pktlist = nullptr;
    ctx->platform_pkt = nullptr;
    return 0;
}

// A group without a valid destination: counted on LTL 0's entry when that
// one is valid, then dropped.
[[gnu::noinline]] uint32_t no_dest(kr_packet_ctx_t *ctx)
{
    ctx->dest_ltl = 0;
    kr_port_entry_t *port = kr_get_valid_port_entry(0);
    if (port != nullptr) count_tx(ctx, port);
    drop_list(ctx);
    return group_gone(ctx);
}

// A group on a valid destination while the trace is on.
[[gnu::noinline]] uint32_t traced_send(kr_packet_ctx_t *ctx, kr_port_entry_t *port)
{
    count_tx(ctx, port);
    send_list(ctx, port);
    return group_gone(ctx);
}

[[gnu::noinline]] uint32_t full_send(kr_packet_ctx_t *ctx, kr_port_entry_t *port)
{
    send_list(ctx, port);
    return group_gone(ctx);
}

}  // namespace

// Each rare way out is a call that leaves nothing to do after it.
uint32_t kr_port_egress_list_stage(kr_packet_ctx_t *ctx)
{
    uint32_t ltl = ctx->dest_ltl;
    kr_port_entry_t *port = dest_entry(ltl);
    if (port == nullptr) [[unlikely]]
        return no_dest(ctx);
    if ((kr_debug_print_krport & KR_PORT_LVL_TRACE) != 0) [[unlikely]]
        return traced_send(ctx, port);
    count_tx_untraced(ctx, port);
    if (!plain_send(ctx, port, ltl)) return full_send(ctx, port);
    // The context is done with before the call: only the port is kept
    // across it.
    vmk_PktList list = ctx->pktlist;
    group_gone(ctx);
    uint32_t unsent = port->transmit_list(ltl, port->platform_device, list);
    if (unsent != 0) count_unsent(port, unsent);
    return 0;
}
