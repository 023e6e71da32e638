// Segment forwarding preparation: what the overlay does with a frame of a
// segment bridge domain (unicast to a remote VTEP, flooding to the group,
// head-end replication, gateways only, local delivery or a drop), and the
// checks and learning of a tunnel frame received for this host, with the
// loop-detection exemptions and the multi-MAC clean frames inside tunnels.
//
// No state of its own and no lock held across calls into other parts: the
// VTEP list is read under its shared lock only to test it for emptiness.
#include <cstring>

#include "kr_bytes.h"
#include "krbd.h"
#include "krbd_multimac.h"
#include "krcard.h"
#include "krint32list.h"
#include "krarp.h"
#include "krl2_lookup.h"
#include "krl2mcasttable.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krport_ingress.h"
#include "krport_iscsi.h"
#include "krport_sec.h"
#include "krporttable.h"
#include "krstrings.h"

#define SEG_ERR(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_LOG, __VA_ARGS__)
#define SEG_DEBUG(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Bit numbers, used as shifts: 15 becomes mask 0x8000. The encapsulation bit goes into
// list_stage_mask for each frame that gets past the early exits, but into stage_mask only once
// there is tunnel work to do.
constexpr uint32_t kL2Encap = 15, kReplicate = 16, kL2Decap = 20;
constexpr uint32_t kLocalOnlyClear = LISP_ENCAP_NEEDED | LISP_L2_ENCAP_NEEDED | LISP_UCAST | LISP_MCAST |
                                     LISP_BCAST | LISP_REPLICATE;
static_assert(kLocalOnlyClear == 0x8721);
// Both are bits of ctx->flags. The receive path clears the request once its checks are done, and
// sets the passed bit when the pinning check ran and did not refuse the frame.
constexpr uint8_t kFlagPinRequested = 0x04;
constexpr uint8_t kFlagPinPassed = 0x40;
constexpr uint32_t kOuterHeaders = 0x480;
constexpr uint8_t kCleanDmac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
// The sum is 20 + 8 + 8 = 36, counted from the outer IPv4 header. With that header at offset 14,
// the inner frame starts at byte 50.
constexpr uint32_t kInnerFromL3 = 36;   // outer IPv4 (20), UDP, VXLAN

// Marks the frame and gives back 1, so a caller can end with "return encap_drop(...)". In the
// encapsulation preparation 1 means drop, 0 prepared for the tunnel and 3 no encapsulation.
uint32_t encap_drop(kr_packet_ctx_t *ctx, uint32_t reason)
{
    ctx->lisp_flags |= LISP_ENCAP_DROP;
    ctx->lisp_drop_reason = (uint16_t)reason;
    return 1;
}

uint32_t decap_drop(kr_packet_ctx_t *ctx, uint32_t reason)
{
    ctx->lisp_flags |= LISP_DECAP_DROP;
    ctx->lisp_drop_reason = (uint16_t)reason;
    return 1;
}

// The interface's port, usable when it exists and has a VLAN.
const kr_port_entry_t *xface_port(uint32_t ltl)
{
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return nullptr;
    // VLAN 0 and 4095 are refused here, so an interface with no usable VLAN looks the same to the
    // callers as a missing one.
    const uint16_t vlan = kr_word_get(e->native_vlan);
    return vlan >= 1 && vlan <= 4094 ? e : nullptr;
}

// Needs a port that xface_port accepted. It must run before the next-hop lookup and before
// vlan_bd, since both use the encap_vlan set here.
void take_outer_source(kr_packet_ctx_t *ctx, const kr_port_entry_t *port)
{
    ctx->encap_vlan = kr_word_get(port->native_vlan);
    memcpy(ctx->lisp_smac, port->mac, 6);
}

// Segment 0 asks for the domain by VLAN, which is how the outer frame's domain is found. The
// receive path does the reverse and passes VLAN 0 with a segment ID.
uint32_t vlan_bd(uint16_t vlan) { return kr_vlan_seg_to_hwbd(vlan, 0); }

// Whether the domain's VTEP list is missing or empty. The layer-2 stage
// calls the preparation holding the frame's domain's lock, which also guards
// the list's pointer: the pointer is read as it stands (taking the lock
// again would wait on the caller for ever).
bool no_vteps(const kr_bd_t *bd)
{
    auto *l = static_cast<kr_vtep_list_t *>(bd->vtep_list);
    if (l == nullptr) return true;
    // The lock covers just this test. The answer can be out of date as soon as the lock is
    // released, so it may steer the choice of path but does not promise that a VTEP is still there
    // later.
    vmk_SpinlockReadLock(l->lock);
    const bool empty = l->head == nullptr;
    vmk_SpinlockReadUnlock(l->lock);
    return empty;
}

bool ip_mcast(uint32_t ip) { return (ip >> 28) == 0xE; }

// IPv4 multicast owns only the lower half of the 01:00:5E block, hence the test of the fourth
// byte's top bit: 01:00:5E:7F:00:01 matches and 01:00:5E:80:00:01 does not. 33:33 is the IPv6
// prefix. Broadcast matches neither.
bool mac_ip_mcast(const uint8_t *m)
{
    return (m[0] == 0x01 && m[1] == 0x00 && m[2] == 0x5E && (m[3] & 0x80) == 0) || (m[0] == 0x33 && m[1] == 0x33);
}

// The local-only end of the flood path.
uint32_t local_only(kr_packet_ctx_t *ctx, uint8_t *done)
{
    *done = 1;
    const bool gw_only = (ctx->lisp_flags & LISP_GW_ONLY) != 0;
    ctx->lisp_flags &= ~kLocalOnlyClear;
    // A frame meant for gateways only must not turn into a local flood, so without a tunnel it is
    // dropped. The reason is the same whether the interface is missing or the VTEP list is empty.
    if (gw_only) return encap_drop(ctx, KR_LISP_DROP_NO_XFACE);
    return 3;
}

}  // namespace

// Sorts a frame into known remote, known local or flood, and fills in the outer addresses, domain,
// destination LTL and MTU. Returns 0 when the frame is ready for the tunnel, 1 for a drop and 3
// for no encapsulation. done becomes 1 when the frame's local handling was settled here; the early
// exits return 3 with done at 0 and leave dest_ltl alone.
uint32_t kr_vnsegment_encap_prep(kr_packet_ctx_t *ctx, uint8_t *done)
{
    const char *fn = "kr_vnsegment_encap_prep";
    *done = 0;
    // A frame that has just left a tunnel must not enter one again, or flooded frames would go
    // back out to the VTEPs.
    if ((ctx->lisp_flags & LISP_DECAPSULATED) != 0) return 3;
    if ((ctx->lisp_flags & LISP_NO_ENCAP) != 0) {
        lisp_noencap_pkts_cntr.fetch_add(1, std::memory_order_relaxed);
        SEG_DEBUG("%s: Skip encap for NO ENCAP flagged packets!", fn);
        return 3;
    }
    if (ctx->src_ltl == 3) return 3;

    ctx->list_stage_mask |= 1u << kL2Encap;
    ctx->orig_bd = ctx->bd;
    // Cleared first so that a lookup that writes nothing cannot leave the previous frame's
    // interface in the context.
    ctx->encap_ltl = 0;
    kr_l2lisp_get_encap_xface(ctx->smac, &ctx->encap_ltl, &ctx->encap_sip);
    const kr_port_entry_t *port = xface_port(ctx->encap_ltl);
    ctx->encap_dip = 0;
    kr_bd_t *bd = kr_bd_get_if_in_use(ctx->bd);

    // Unicast: a hit with a remote address goes to that VTEP, a hit without one stays local, and a
    // miss falls through to the flooding code shared with group frames.
    if (!kr_mac_is_group(ctx->dmac)) {
        uint32_t remote = 0;
        bool found = false;
        if (bd != nullptr) {
            kr_bridge_rtnode_t node;
            found = kr_ft_copy_entry(&ft, ctx->dmac, ctx->bd, &node) != 0;
            if (found) {
                ctx->dest_ltl = node.brt_ltl;
                remote = node.brt_remote_ip;
            }
        }
        // Also taken when the domain is not in use, as found then stays false.
        if (!found) ctx->dest_ltl = KR_BD_FLOOD_LTL(ctx->bd);
        if (remote != 0) {
            // The MAC is known to be behind another host, so a local flood could not reach it and
            // the frame is dropped. The flood path treats a missing interface differently and
            // still serves the local ports.
            if (port == nullptr) return encap_drop(ctx, KR_LISP_DROP_NO_XFACE);
            take_outer_source(ctx, port);
            ctx->lisp_flags |= LISP_UCAST | LISP_L2_ENCAP_NEEDED;
            ctx->encap_dip = remote;
            if (kr_arp_resolve(ctx->encap_ltl, ctx->encap_sip, ctx->encap_vlan, ctx->encap_dip, ctx->lisp_dmac) != 0)
                return encap_drop(ctx, KR_LISP_DROP_NO_NEXT_HOP);
            ctx->stage_mask |= 1u << kL2Encap;
            ctx->lisp_bd = (uint16_t)vlan_bd(ctx->encap_vlan);
            // From here dest_ltl is about the outer frame: the port behind which the next hop's
            // MAC sits in the outer VLAN's domain. It replaces the value taken from the inner
            // MAC's entry, and the MTU below is that of this new port.
            ctx->dest_ltl = kr_bd_mac_lookup(ctx->lisp_bd, ctx->lisp_dmac);
            ctx->encap_mtu = kr_l2lisp_getmtu(ctx, ctx->dest_ltl);
            if (ctx->encap_mtu == KR_NO_MTU) return encap_drop(ctx, KR_LISP_DROP_NO_MTU);
            return 0;
        }
        // Remote address 0 marks a local entry. dest_ltl already holds its port, so nothing is
        // left to do.
        if (found) {
            *done = 1;
            return 3;
        }
        ctx->lisp_flags |= LISP_UCAST;
        // The inner domain's flood LTL is kept apart because dest_ltl is about to be overwritten
        // with the outer frame's destination.
        ctx->local_flood_ltl = ctx->dest_ltl;
        // Both conditions are needed: a replicating mode (not 0) and feature bit 0. Mode 1 with
        // feature 3 sends the unknown MAC to gateways only; mode 0 with the same feature floods to
        // the group.
        if (bd != nullptr && kr_word_get(bd->segment_mode) != 0 && (kr_word_get(bd->segment_feature) & 0x1) != 0) {
            ctx->lisp_flags |= LISP_GW_ONLY;
            SEG_DEBUG("%s Unknown MAC..send only to VXLAN GW", fn);
        }
    } else {
        ctx->local_flood_ltl = kr_l2mcast_lookup(ctx);
        ctx->lisp_flags |= kr_mac_is_bcast(ctx->dmac) ? LISP_BCAST : LISP_MCAST;
    }

    // Flooding.
    if (port == nullptr) {
        ctx->dest_ltl = ctx->local_flood_ltl;
        SEG_DEBUG("%s: Mcast/bcast local flood only: no L2LISP xface: pc->dest_ltl %d", fn, (int)ctx->dest_ltl);
        return local_only(ctx, done);
    }
    // Mode 0 floods through a multicast group, any other mode replicates. A missing domain counts
    // as mode 0, which skips the VTEP list test and ends in the no-group drop below. Only mode 1
    // gives up early on an empty list.
    const uint8_t mode = bd != nullptr ? kr_word_get(bd->segment_mode) : 0;
    if (mode == 1 && no_vteps(bd)) {
        ctx->dest_ltl = ctx->local_flood_ltl;
        SEG_DEBUG("%s: Mcast less mode local flood only: no vteps: pc->dest_ltl %d", fn, (int)ctx->dest_ltl);
        return local_only(ctx, done);
    }
    take_outer_source(ctx, port);
    // Records that some local port besides the source also wants the frame, which later decides
    // whether a missing MTU is fatal. Gateway-only frames have no local copies, so they never get
    // the flag.
    if ((ctx->lisp_flags & LISP_GW_ONLY) == 0 && kr_vnseg_local_ports_in_flood(ctx) != 0)
        ctx->lisp_flags |= LISP_LOCAL_FLOOD;
    ctx->stage_mask |= 1u << kL2Encap;
    ctx->lisp_flags |= LISP_L2_ENCAP_NEEDED;
    ctx->lisp_bd = (uint16_t)vlan_bd(ctx->encap_vlan);
    if (bd == nullptr) return encap_drop(ctx, KR_LISP_DROP_NO_GROUP);
    if (mode == 0) {
        const uint32_t group = kr_word_get(bd->group_ip);
        if (group == 0) {
            SEG_DEBUG("%s: No multicast group configured on HWBD %d", fn, (int)ctx->bd);
            return encap_drop(ctx, KR_LISP_DROP_NO_GROUP);
        }
        ctx->encap_dip = group;
        memcpy(ctx->lisp_dmac, bd->group_mac, 6);
        // The outer frame's own multicast lookup, in the outer VLAN's domain:
        // the group's tunnel datagram, not the inner frame's headers.
        ctx->dest_ltl = kr_l2mcast_lookup_udp(ctx->lisp_bd, ctx->encap_vlan, ctx->lisp_dmac, group,
                                              KR_L2LISP_UDP_DPORT, ctx->lisp_flags);
    } else {
        // Replicated copies have no single destination, so the outer IP and MAC are zeroed, which
        // also removes what an earlier frame left in the context. dest_ltl is the outer domain's
        // flood LTL, and the extra list stage bit asks for the replication.
        ctx->lisp_flags |= LISP_REPLICATE;
        ctx->encap_dip = 0;
        ctx->dest_ltl = KR_BD_FLOOD_LTL(ctx->lisp_bd);
        memset(ctx->lisp_dmac, 0, 6);
        ctx->list_stage_mask |= 1u << kReplicate;
    }
    ctx->encap_mtu = kr_l2lisp_getmtu(ctx, ctx->dest_ltl);
    // A flood MTU that could not be computed comes back as 0, which would
    // make every frame too big and answer it with an ICMP MTU below zero.
    if (ctx->encap_mtu == 0) ctx->encap_mtu = KR_NO_MTU;
    if (ctx->encap_mtu == KR_NO_MTU) {
        // With no MTU the tunnel copy cannot be sent, but local ports may still need theirs. The
        // frame is dropped only if there are none; otherwise it goes on with encap_mtu at
        // KR_NO_MTU.
        if ((ctx->lisp_flags & LISP_LOCAL_FLOOD) == 0) return encap_drop(ctx, KR_LISP_DROP_NO_MTU);
        SEG_DEBUG("%s: Can't get MTU for LTL %d, but go on to handle local floods", fn, (int)ctx->dest_ltl);
    }
    return 0;
}

// Returns 0 when the frame is to be decapsulated, 3 when it is not a tunnel frame and takes the
// normal path, and 1 when it was dropped or consumed as a clean frame. The order matters: headers
// and lengths are proved first, then addresses and segment, and learning comes last so that a
// refused frame teaches nothing.
uint32_t kr_vnsegment_decap_prep(kr_packet_ctx_t *ctx)
{
    const char *fn = "kr_vnsegment_decap_prep";
    if (ctx->src_ltl == 3) return 3;
    ctx->list_stage_mask |= 1u << kL2Decap;
    // The frame was headed for the tunnel interface, so its destination LTL is the interface whose
    // VTEP address and multicast role are checked below.
    ctx->encap_ltl = ctx->dest_ltl;
    // No domain until the segment's is found: the field holds the last
    // frame's of the context, and a drop before it counts in no domain's row.
    ctx->lisp_bd = 0;
    if (kr_packet_request_headers(ctx, kOuterHeaders) == 0) return decap_drop(ctx, KR_LISP_DROP_UNPARSABLE);
    // Protocol 17 is UDP. Other traffic to the interface is no error: the two helpers look at it
    // for queries and packet-too-big messages, and it then goes on undisturbed.
    if (ctx->ip_proto != 17 || ctx->l4_valid != KR_L4_VALID_TCP_UDP || ctx->l4_dport != KR_L2LISP_UDP_DPORT) {
        kr_l2lisp_update_ts_if_query(ctx);
        kr_l2lisp_check_pkt_too_big(ctx);
        return 3;
    }
    // The strip takes exactly 50 bytes: an untagged outer frame with a
    // 20-byte IPv4 header. Any other would hand a shifted inner frame on.
    if (ctx->l3_offset != 14 || ctx->ip_hdr_len != 20) {
        SEG_DEBUG("%s: outer headers of %d and %d bytes, dropping", fn, (int)ctx->l3_offset, (int)ctx->ip_hdr_len);
        return decap_drop(ctx, KR_LISP_DROP_UNPARSABLE);
    }
    // A first fragment shows the ports over a cut-off inner frame; a UDP
    // length other than the IPv4 payload, or a datagram longer than the
    // frame, lies about where the inner frame ends.
    const uint32_t frag = kr_get_be16(ctx->nh.raw + 6) & 0x3FFFu;
    // The guard keeps the unsigned subtraction from wrapping. For an IPv4 length of 1000, the
    // payload is 980, the UDP length must also be 980, and the frame must have at least 14 + 1000
    // = 1014 bytes. A longer frame is accepted, since short Ethernet frames carry padding.
    const uint32_t payload = ctx->ip_len >= ctx->ip_hdr_len ? (uint32_t)ctx->ip_len - ctx->ip_hdr_len : 0;
    if (frag != 0 || kr_get_be16(ctx->h.raw + 4) != payload || (uint32_t)ctx->l3_offset + ctx->ip_len > ctx->length) {
        SEG_DEBUG("%s: fragment or bad UDP length from %s, dropping", fn, ip_print_addr(ctx->ip_sa));
        return decap_drop(ctx, KR_LISP_DROP_UNPARSABLE);
    }
    if (kr_packet_request_headers(ctx, KR_HDR_L2LISP) == 0 || ctx->l2lisp_valid == 0)
        return decap_drop(ctx, KR_LISP_DROP_UNPARSABLE);
    if (!ip_mcast(ctx->ip_da)) {
        uint32_t ours = 0;
        if (kr_l2lisp_get_encap_xface_ip(ctx->encap_ltl, &ours) == 0 || ours == 0) {
            SEG_DEBUG("Couldn't get VTEP IP, dropping");
            return decap_drop(ctx, KR_LISP_DROP_NO_VTEP_IP);
        }
        if (ours != ctx->ip_da) {
            SEG_DEBUG("%s Destination IP not our VTEP IP: dropping %s", fn, ip_print_addr(ctx->ip_da));
            return decap_drop(ctx, KR_LISP_DROP_NOT_OUR_VTEP);
        }
    }
    memcpy(ctx->lisp_dmac, ctx->dmac, 6);
    // Found by segment ID, with 0 meaning no such domain. It must be set before the learning and
    // the two helpers below, which all work in lisp_bd.
    ctx->lisp_bd = (uint16_t)kr_vlan_seg_to_hwbd(0, ctx->segment_id);
    if (ctx->lisp_bd == 0) {
        SEG_DEBUG("%s: No BD for Segment ID %d", fn, (int)ctx->segment_id);
        return decap_drop(ctx, KR_LISP_DROP_NO_BD);
    }
    // A frame carrying one of this host's own addresses has come back from the network. Learning
    // from it would place local MACs behind this host's own VTEP.
    if (kr_l2lisp_is_our_ip(ctx->ip_sa)) return decap_drop(ctx, KR_LISP_DROP_OWN_SOURCE);
    // Group frames get three more checks: the interface must be the one that takes multicast, the
    // uplink pinning must allow the frame, and the group must be the segment's own.
    if (mac_ip_mcast(ctx->dmac)) {
        if (kr_l2lisp_is_mcast_xface(ctx->encap_ltl) == 0) return decap_drop(ctx, KR_LISP_DROP_NOT_MCAST_XFACE);
        if (ctx->orig_src_ltl != 0 && (ctx->flags & kFlagPinRequested) != 0) {
            if (kr_check_iscsi_vpc_hm_pinning(ctx->orig_src_ltl, ctx->dest_ltl) == 1)
                return decap_drop(ctx, KR_LISP_DROP_PINNING);
            ctx->flags |= kFlagPinPassed;
        }
        const kr_bd_t *seg = kr_bd_get_if_in_use(ctx->lisp_bd);
        if (seg == nullptr) return decap_drop(ctx, KR_LISP_DROP_NO_BD);
        if (kr_word_get(seg->group_ip) != ctx->ip_da) return decap_drop(ctx, KR_LISP_DROP_WRONG_GROUP);
    }
    ctx->flags &= (uint8_t)~kFlagPinRequested;
    // Learns that the inner source MAC lives behind the outer source address. Group MACs cannot be
    // a station's address, and address 0 is excluded because the sending side reads a remote
    // address of 0 as a local entry.
    if (!kr_mac_is_group(ctx->lisp_smac) && ctx->ip_sa != 0 && !ip_mcast(ctx->ip_sa)) {
        uint32_t exempt = 0;
        // The port count is a cheap gate: with no port configured for the exemption, the inner
        // headers need not be mapped and parsed.
        if (kr_card_get_vrrp_port_count() != 0 && kr_check_seg_disable_loop_detect(ctx->src_ltl, ctx) != 0) {
            exempt = 1;
            SEG_DEBUG("%s: VRRP Adv Packet... ", fn);
        }
        // A failed learn is only logged. The frame is still delivered, and replies to that MAC are
        // flooded if it has no entry.
        if (kr_l2_seg_update(ctx->lisp_bd, ctx->lisp_smac, ctx->src_ltl, ctx->ip_sa, exempt) != 0) {
            char mac[18];
            snprintf_mac_address(mac, sizeof mac, ctx->lisp_smac);
            SEG_ERR("VNSEGMENT_INTERNAL_ERR %s: Couldn't learn remote IP for MAC %s in BD %d", fn, mac,
                    (int)ctx->lisp_bd);
        }
    }
    // A group address as source is not valid for ordinary traffic, so it picks out the candidates
    // for a clean frame. Result 1 means the frame was consumed and must not be delivered; 0 lets
    // it continue as data.
    if (kr_mac_is_group(ctx->lisp_smac) && kr_parse_multi_mac_clean_pkt(ctx) != 0) return 1;
    ctx->lisp_flags |= LISP_L2_DECAP_NEEDED | LISP_DECAP_NEEDED | LISP_DECAP_QUEUED;
    return 0;
}

// Returns 1 when the source MAC may appear both here and behind a VTEP without counting as a loop,
// as with gateway redundancy protocols. Needs lisp_bd and lisp_smac already set. Any doubt, such
// as a missing configuration or an unmappable frame, returns 0 and leaves the usual detection in
// force.
uint32_t kr_check_seg_disable_loop_detect(uint32_t src_ltl, kr_packet_ctx_t *ctx)
{
    const char *fn = "kr_check_seg_disable_loop_detect";
    if (!kr_ltl_is_phys(src_ltl) && !kr_ltl_is_pc(src_ltl)) {
        SEG_DEBUG("%s: packet is not recvd on a phy ltl %d", fn, (int)src_ltl);
        return 0;
    }
    // The configuration that counts is that of the local port now holding the MAC, not of the port
    // the frame arrived on. Without such a local owner there is no conflict to exempt.
    const uint32_t owner = kr_bd_mac_lookup(ctx->lisp_bd, ctx->lisp_smac);
    if (!(owner >= 1 && owner <= 16) && !kr_ltl_is_virt(owner)) {
        char mac[18];
        snprintf_mac_address(mac, sizeof mac, ctx->lisp_smac);
        SEG_DEBUG("%s: src_mac is not found on Veth.  MAC: %s BD: %d, LTL: %d", fn, mac, (int)ctx->lisp_bd,
                  (int)owner);
        return 0;
    }
    uint8_t rec[KR_DIS_LOOP_CFG_SIZE];
    if (kr_get_port_dis_loop_cfg(owner, rec) != 0) {
        SEG_ERR("VNSEGMENT_INTERNAL_ERR %s: Can't get cfg for %d", fn, (int)owner);
        return 0;
    }
    kr_dis_loop_cfg_t cfg;
    kr_dis_loop_cfg_decode(rec, &cfg);
    if (cfg.protocols == 0) {
        SEG_DEBUG("%s: dis-loop-detect is not enabled on %d", fn, (int)owner);
        return 0;
    }
    if (ctx->platform_pkt == nullptr) {
        SEG_ERR("VNSEGMENT_INTERNAL_ERR %s: Pltfm_pkt is NULL for %p", fn, static_cast<void *>(ctx));
        return 0;
    }
    // Offset of the inner IPv4 header, for an untagged inner frame: 20 + 8 + 8 outer bytes and a
    // 14-byte inner Ethernet header make 50. With l3_offset 14 it is byte 64, and the 28 bytes
    // needed (IPv4 plus 8 of the next header) end at 92.
    const uint32_t ip = (uint32_t)ctx->l3_offset + 50;
    if (kr_platform_packet_length(ctx->platform_pkt) >= ip + 28 && ctx->mapped_len < ip + 28)
        kr_packet_map_len(ctx, ip + 28);
    const uint8_t *frame = kr_platform_get_contiguous_header(ctx->platform_pkt, 0, ip + 28);
    // The mapping call's result is not looked at, so mapped_len is tested again here. This also
    // catches a frame too short to be mapped that far.
    if (frame == nullptr || ctx->mapped_len < ip + 28) {
        SEG_ERR("VNSEGMENT_INTERNAL_ERR %s: Couldn't map packet", fn);
        return 0;
    }
    const uint8_t proto = frame[ip + 9];
    const uint32_t dst = kr_get_be32(frame + ip + 16);
    // Byte 22 is the destination port behind a 20-byte IPv4 header. Protocols without ports get 0.
    const uint16_t dport = (proto == 17 || proto == 6) ? kr_get_be16(frame + ip + 22) : 0;
    const uint8_t *smac = ctx->lisp_smac;
    // Only five bytes are compared. The last byte is left free because it carries the group
    // number, so one prefix covers 256 virtual MACs.
    static constexpr uint8_t vrrp[5] = {0x00, 0x00, 0x5E, 0x00, 0x01};
    static constexpr uint8_t hsrp[5] = {0x02, 0xA7, 0xC3, 0x07, 0xAC};
    static constexpr uint8_t quma[5] = {0x02, 0x5D, 0x8E, 0xFE, 0x1B};
    if ((cfg.protocols & (KR_DIS_LOOP_VRRP | KR_DIS_LOOP_CARP)) != 0 && proto == 112 && dst == 0xE0000012 &&
        memcmp(smac, vrrp, 5) == 0) {
        SEG_DEBUG("%s: VRRP/CARP Packet hit.", fn);
        return 1;
    }
    if ((cfg.protocols & KR_DIS_LOOP_HSRP) != 0 && proto == 17 && dport == 1985 && dst == 0xE0000002 &&
        memcmp(smac, hsrp, 5) == 0) {
        SEG_DEBUG("%s: HSRP Packet hit.", fn);
        return 1;
    }
    if ((cfg.protocols & KR_DIS_LOOP_QUMA) != 0 && memcmp(ctx->smac, quma, 5) == 0) {
        SEG_DEBUG("%s: QUMA Packet hit.", fn);
        return 1;
    }
    // The custom rule comes last. Each zero field is a wildcard and the fields that are set must
    // all match, so a rule with nothing set matches every frame that reaches this point.
    if ((cfg.protocols & KR_DIS_LOOP_CUSTOM) == 0) return 0;
    if (cfg.ip_proto != 0 && cfg.ip_proto != proto) {
        SEG_DEBUG("IP Proto does not match %d != %d", (int)cfg.ip_proto, (int)proto);
        return 0;
    }
    const uint32_t want_ip = kr_get_be32(cfg.dest_ip);
    if (want_ip != 0 && want_ip != dst) {
        SEG_DEBUG("IP does not match 0x%x != 0x%x", want_ip, dst);
        return 0;
    }
    if (cfg.port_no != 0 && cfg.port_no != dport) {
        SEG_DEBUG("IP/UDP dest port does not match %d != %d", (int)cfg.port_no, (int)dport);
        return 0;
    }
    static constexpr uint8_t zero[6] = {};
    // Both ends are included, and memcmp orders MACs as big-endian numbers. With low
    // 02:00:00:00:00:10 and high 02:00:00:00:00:1F, an address ending in 1F passes and one ending
    // in 20 fails. An all-zero upper end turns the range test off.
    if (memcmp(cfg.mac_high, zero, 6) != 0 && (memcmp(smac, cfg.mac_low, 6) < 0 || memcmp(smac, cfg.mac_high, 6) > 0)) {
        SEG_DEBUG("MAC addr is not in range.");
        return 0;
    }
    SEG_DEBUG("%s: CUSTOM-RP Packet hit.", fn);
    return 1;
}

// Returns 1 only when a complete clean frame was handed on for processing; every other outcome is
// 0 and the caller goes on with decapsulation. The record is allocated before parsing, so each
// early return after that must free it.
uint32_t kr_parse_multi_mac_clean_pkt(kr_packet_ctx_t *ctx)
{
    const char *fn = "kr_parse_multi_mac_clean_pkt";
    kr_multi_mac_vmotion_cache_node_t *node = kr_multi_mac_vmotion_cache_node_alloc();
    if (node == nullptr) return 0;
    const uint32_t inner = (uint32_t)ctx->l3_offset + kInnerFromL3;
    // Mapping is done in two steps because the total length depends on a count inside the frame:
    // first everything ahead of the VTEP array, then the array itself.
    const uint32_t fixed = inner + KR_MM_CLEAN_VTEPS;
    if (ctx->platform_pkt != nullptr && kr_platform_packet_length(ctx->platform_pkt) >= fixed &&
        ctx->mapped_len < fixed)
        kr_packet_map_len(ctx, fixed);
    const uint8_t *frame = ctx->platform_pkt != nullptr
                               ? kr_platform_get_contiguous_header(ctx->platform_pkt, 0, fixed)
                               : nullptr;
    if (frame == nullptr || ctx->mapped_len < fixed) {
        SEG_DEBUG("%s: Couldn't map packet", fn);
        kr_multi_mac_vmotion_cache_node_free(node);
        return 0;
    }
    const uint8_t *f = frame + inner;
    if (memcmp(f, kCleanDmac, 6) != 0) {
        kr_multi_mac_vmotion_cache_node_free(node);
        return 0;
    }
    // The count comes from the network: the record's slots are the limit.
    const uint32_t count = kr_get_le16(f + KR_MM_CLEAN_VTEP_COUNT);
    if (count > KR_MM_MAX_VTEPS) {
        SEG_ERR("VNSEGMENT_INTERNAL_ERR %s: clean frame announces %d VTEPs, at most %d kept: refused", fn, (int)count,
                (int)KR_MM_MAX_VTEPS);
        kr_multi_mac_vmotion_cache_node_free(node);
        return 0;
    }
    // Four bytes per VTEP: a count of 3 needs 12 bytes beyond the fixed part, and 0 needs none.
    // The limit on count above also keeps this sum from overflowing.
    const uint32_t end = fixed + 4 * count;
    if (kr_platform_packet_length(ctx->platform_pkt) < end) {
        SEG_DEBUG("%s: Couldn't map packet", fn);
        kr_multi_mac_vmotion_cache_node_free(node);
        return 0;
    }
    if (ctx->mapped_len < end) kr_packet_map_len(ctx, end);
    // The header is fetched again for the longer range, and f is worked out anew from it, because
    // the earlier pointer was only asked to cover the fixed part.
    frame = kr_platform_get_contiguous_header(ctx->platform_pkt, 0, end);
    if (frame == nullptr || ctx->mapped_len < end) {
        SEG_DEBUG("%s: Couldn't map packet", fn);
        kr_multi_mac_vmotion_cache_node_free(node);
        return 0;
    }
    f = frame + inner;
    node->hwbd = ctx->lisp_bd;
    node->state = KR_MM_UNPROCESSED;
    node->module = kr_get_le32(f + KR_MM_CLEAN_MODULE);
    node->vtep_count = count;
    // The addresses are copied as raw bytes in the frame's order, unlike the count and the module,
    // which are read as little-endian. memcpy also avoids any alignment demand on the frame.
    for (uint32_t i = 0; i < count; i++) memcpy(&node->vtep_ip[i], f + KR_MM_CLEAN_VTEPS + 4 * i, 4);
    // From here the record belongs to the processing call, so it is neither freed nor touched
    // again.
    kr_multi_mac_vmotion_cache_node_process(node);
    return 1;
}

// Looks for a member of the local flood list other than the source port: a list with only the
// source gives 0, as does a missing list. The caller must have set local_flood_ltl first.
uint32_t kr_vnseg_local_ports_in_flood(kr_packet_ctx_t *ctx)
{
    kr_int32_list_t *list = kr_pixm_get_md_list(ctx->local_flood_ltl);
    if (list == nullptr) return 0;
    // An LTL of 0 ends the walk, so 0 cannot stand for a member.
    for (uint32_t m = kr_int32_list_find_next(list, 0); m != 0; m = kr_int32_list_next(list, m))
        if (m != ctx->src_ltl) return 1;
    return 0;
}
