// The mirroring copies of the frame path: for each session that mirrors a
// port in a direction and whose VLAN filter admits the frame, one copy, put
// back into the pipeline as a frame from LTL 3 to the session's destination
// list (local) or handed to the encapsulation (remote).
#include "krspan.h"

#include <cstdint>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krip_cksum.h"
#include "krlisp_tso.h"
#include "krlog.h"
#include "krsched.h"
#include "krsched_single.h"
#include "rq9v.h"

#define SPAN_TRACE(...) KR_LOG(kr_debug_print_krspan, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Stages of a local copy: ingress, flood and egress in packet-list mode
// (egress also as a list stage), ingress and flood on the per-packet path.
constexpr uint32_t KR_SPAN_COPY_STAGES = 0x40040001;
constexpr uint32_t KR_SPAN_COPY_LIST_STAGES = 0x40000000;
constexpr uint32_t KR_SPAN_COPY_STAGES_OLD = 0x40001;

bool vlan_admitted(const uint8_t *filter, uint16_t vlan)
{
    if (vlan == 0 || vlan == KR_SPAN_INTERNAL_VLAN) return true;
    if (vlan > 4095) return false;
    return (filter[vlan >> 3] & (1u << (vlan & 7))) != 0;
}

bool packet_list_mode(void) { return __atomic_load_n(&wyr_do_packet_list, __ATOMIC_RELAXED) != 0; }

constexpr uint16_t kEtherIpv6 = 0x86DD;

// The IPv4 header's offset in the copy's frame, 0 when it has none.
uint16_t ipv4_offset(kr_packet_ctx_t *c)
{
    kr_packet_request_headers(c, KR_HDR_L3);
    if (c->l3_valid == 0 || c->ethertype != 0x0800) return 0;
    return c->l3_offset;
}

// The IPv6 header's offset in the copy's frame, 0 when it has none (the
// decoder reads no IPv6: the EtherType and the version tell).
uint16_t ipv6_offset(kr_packet_ctx_t *c)
{
    kr_packet_request_headers(c, KR_HDR_L2);
    if (c->l2_valid == 0 || c->ethertype != kEtherIpv6 || c->l3_offset == 0) return 0;
    uint8_t first = 0;
    if (kr_platform_copy_unmapped(c->platform_pkt, 1, c->l3_offset, &first) != 0 || (first >> 4) != 6) return 0;
    return c->l3_offset;
}

// An open TCP or UDP checksum of an IPv4 or IPv6 copy, completed as the
// port's card would have before the wire.
void complete_checksum(kr_packet_ctx_t *c)
{
    vmk_PktHandle *pkt = c->platform_pkt;
    if (kr_platform_packet_is_must_csum(pkt) == 0) return;
    const uint32_t len = kr_platform_packet_length(pkt);
    const uint16_t v4 = ipv4_offset(c), v6 = v4 == 0 ? ipv6_offset(c) : 0;
    if ((v4 != 0 || v6 != 0) && (kr_platform_packet_mapped_length(pkt) < len || !kr_platform_packet_is_writable(pkt))) {
        // The sum covers the whole segment: a copy of our own, all of it mapped.
        vmk_PktHandle *whole = kr_platform_clone_packet(pkt, len, 0);
        if (whole != nullptr && kr_platform_packet_mapped_length(whole) >= len) {
            kr_platform_free_packet(pkt);
            kr_packet_take(c, whole);
            pkt = whole;
        } else if (whole != nullptr) {
            kr_platform_free_packet(whole);
        }
    }
    if (kr_platform_packet_mapped_length(pkt) >= len && kr_platform_packet_is_writable(pkt)) {
        uint8_t *f = kr_platform_packet_data_header(pkt);
        if (v4 != 0 && v4 < len) {
            kr_l4_checksum_complete_v4(f + v4, len - v4);
        } else if (v6 != 0 && v6 < len) {
            kr_l4_checksum_complete_v6(f + v6, len - v6);
        }
    }
    kr_platform_packet_clear_must_csum(pkt);
}

// A remote copy holds what the mirrored port's wire carries: a large TCP
// packet goes as the segments its MSS makes, each in a datagram of its own,
// open checksums completed; a collector can neither cut nor complete a frame
// inside GRE. A large packet that cannot be cut (not TCP over IP) goes as
// before, cut at the session's mtu.
void erspan_as_wire(kr_packet_ctx_t *copy, kr_packet_ctx_t *orig, uint32_t direction)
{
    vmk_PktHandle *pkt = copy->platform_pkt;
    uint16_t l3 = ipv4_offset(copy);
    if (l3 == 0) l3 = ipv6_offset(copy);
    if (kr_platform_packet_is_large_tcp(pkt) == 0 || l3 == 0) {
        if (kr_platform_packet_is_large_tcp(pkt) != 0) kr_platform_packet_clear_large_tcp(pkt);
        complete_checksum(copy);
        kr_erspan_encap(copy, orig, direction);
        return;
    }
    kr_local_pktlist_t segs;
    vmk_PktHandle *slot = pkt;
    copy->platform_pkt = nullptr;
    const int32_t n = kr_sw_tso(copy, &slot, segs.list(), l3, INT32_MAX);
    if (n <= 0) {
        if (slot == nullptr) {
            SPAN_TRACE("ERSPAN: large packet could not be segmented");
            kr_free_packet(copy);
            return;
        }
        kr_packet_take(copy, slot);
        if (kr_platform_packet_is_large_tcp(slot) != 0) kr_platform_packet_clear_large_tcp(slot);
        complete_checksum(copy);
        kr_erspan_encap(copy, orig, direction);
        return;
    }
    SPAN_TRACE("ERSPAN: large packet sent as %d segments", (int)n);
    // The first segment's datagram may be sent and its context freed before
    // the next is made: the others are made from a template of their own.
    kr_packet_ctx_t *tmpl = kr_alloc_and_copy_packet_context(copy);
    if (tmpl != nullptr) {
        tmpl->platform_pkt = nullptr;
        tmpl->erspan_ssn = copy->erspan_ssn;
        tmpl->src_ltl = copy->src_ltl;
        tmpl->dest_ltl = copy->dest_ltl;
        tmpl->orig_src_ltl = copy->orig_src_ltl;
        tmpl->vlan = copy->vlan;
        tmpl->cos = copy->cos;
        tmpl->flags = copy->flags;
    }
    kr_packet_ctx_t *c = copy;
    while (vmk_PktHandle *seg = kr_platform_pktlist_dequeue(segs.list(), nullptr)) {
        if (c == nullptr && tmpl != nullptr) c = kr_alloc_and_copy_packet_context(tmpl);
        if (c == nullptr) {
            SPAN_TRACE("ERSPAN: no context for a segment");
            kr_platform_free_packet(seg);
            continue;
        }
        kr_packet_take(c, seg);
        kr_erspan_encap(c, orig, direction);
        c = nullptr;
    }
    if (tmpl != nullptr) kr_free_packet(tmpl);
}

// One direction's walk over the port's slots; 'rx' picks receive or transmit.
void mirror(kr_packet_ctx_t *ctx, kr_port_entry_t *port, bool rx, const char *fn)
{
    for (uint32_t i = 0; i < KR_SPAN_SLOTS; i++) {
        uint32_t dir = kr_span_ld(port->span_dir[i]);
        bool wanted = rx ? (dir == KR_SPAN_DIR_RX || dir == KR_SPAN_DIR_BI)
                         : (dir == KR_SPAN_DIR_TX || dir == KR_SPAN_DIR_BI);
        if (!wanted) continue;
        uint32_t ssn = kr_span_ld(port->span_ssn[i]);
        kr_span_session_t *s = kr_span_session_in_use(ssn);
        if (s == nullptr) {
            SPAN_TRACE("(%s) hw_ssn_id %d not found", fn, (int)ssn);
            continue;
        }
        if (!vlan_admitted(rx ? s->ssn_filter_rx : s->ssn_filter_tx, ctx->vlan)) {
            SPAN_TRACE("(%s) filtering out packet for hw_ssn_id %d.", fn, (int)ssn);
            continue;
        }
        uint32_t md = kr_span_ld(s->dst_md_ltl);
        SPAN_TRACE("(%s) dest_ltl is %d for hw_ssn_id %d.", fn, (int)md, (int)ssn);
        uint32_t type = kr_span_ld(s->ssn_type);
        if (type == KR_SPAN_TYPE_LOCAL) {
            if (md == 0) {
                SPAN_TRACE("(%s) dest_ltl is KR_LTL_DROP_INDEX for hw_ssn_id %d.", fn, (int)ssn);
                continue;
            }
            kr_packet_ctx_t *copy = kr_replicate_packet(ctx, 0);
            if (copy == nullptr) {
                SPAN_TRACE(rx ? "kr_span_ingress: Can't clone packet." : "kr_span_egress: Can't clone packet.");
                continue;
            }
            copy->flags &= (uint8_t)~KR_PKT_FLAG_IP_MCAST_MAC;
            if (!rx) copy->flags |= (uint8_t)(ctx->flags & KR_PKT_FLAG_FLOODED);
            copy->src_ltl = KR_LTL_SPAN;
            copy->orig_src_ltl = 0;
            copy->dest_ltl = md;
            if (copy->vlan == 0) copy->vlan = 1;
            if (packet_list_mode()) {
                SPAN_TRACE(rx ? "Scheduling the NEW way (ingress/clone)..." : "Scheduling the NEW way (egress/clone)...");
                copy->stage_mask = KR_SPAN_COPY_STAGES;
                copy->list_stage_mask = KR_SPAN_COPY_LIST_STAGES;
                kr_enqueue_packet_context_list(copy);
            } else {
                SPAN_TRACE(rx ? "Scheduling the old way (ingress/clone)..." : "Scheduling the old way (egress/clone)...");
                copy->stage_mask = KR_SPAN_COPY_STAGES_OLD;
                copy->sched_link = nullptr;
                kr_datapath_sched(copy);
            }
        } else if (type == KR_SPAN_TYPE_REMOTE) {
            if (kr_span_ld(dp_ipAddr) == 0) {
                SPAN_TRACE("ERROR: DP IP is not set.");
                continue;
            }
            kr_packet_ctx_t *copy = kr_replicate_packet(ctx, -1);
            if (copy == nullptr) {
                SPAN_TRACE(rx ? "kr_span_ingress: Can't replicate packet." : "kr_span_egress: Can't replicate packet.");
                continue;
            }
            copy->flags &= (uint8_t)~KR_PKT_FLAG_IP_MCAST_MAC;
            if (rx) copy->dest_ltl = KR_LTL_SPAN;
            copy->erspan_ssn = (uint8_t)ssn;
            copy->orig_src_ltl = 0;
            SPAN_TRACE("(%s) Sending ERSPAN packet.", fn);
            erspan_as_wire(copy, ctx, rx ? 1 : 2);
        }
    }
}

uint32_t if_index_of(const kr_port_entry_t *port) { return port->if_index; }

}  // namespace

int kr_span_ingress(kr_packet_ctx_t *ctx, kr_port_entry_t *port)
{
    if (KR_ASSERT_FAILS(ctx != NULL && port != NULL)) return 0;
    if ((ctx->flags & KR_PKT_FLAG_SI_REINJECT) != 0) {
        SPAN_TRACE("Skip Ingress span for ltl %d", (int)ctx->src_ltl);
        ctx->flags &= (uint8_t)~KR_PKT_FLAG_SI_REINJECT;
        return 0;
    }
    SPAN_TRACE("Ingress span: if_index %8.8x vlan %d src vlan %d", if_index_of(port), (int)ctx->vlan,
               (int)ctx->src_sec_vlan);
    ctx->unmatchable = 1;
    mirror(ctx, port, true, __func__);
    return 0;
}

int kr_span_egress(kr_packet_ctx_t *ctx, kr_port_entry_t *port)
{
    if (KR_ASSERT_FAILS(ctx != NULL && port != NULL)) return 0;
    SPAN_TRACE("Egress span: if_index %8.8x vlan %d src vlan %d", if_index_of(port), (int)ctx->vlan,
               (int)ctx->src_sec_vlan);
    mirror(ctx, port, false, __func__);
    return 0;
}
