// The lanyx encapsulation engine: the overheads, the layer-2 outer head, the
// wrapping of one frame for its node at layer 2 or through the layer-3
// module, the fragmentation-needed answer to a frame too long for the
// layer-3 path, the small packet-context routines the tunnel shares and its
// frame dump.
#include <cstdio>
#include <cstring>

#include "dravik.h"
#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_l3_module.h"
#include "kr_platform_pkt.h"
#include "krip_cksum.h"
#include "krbd.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krlisp_icmp.h"
#include "krlog.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_neighbours.h"
#include "krsdp_vsn.h"
#include "krsdptun.h"
#include "rq9v.h"

uint32_t kr_debug_print_lanyxtun = 0x87;
uint16_t kr_vns_sdp_l3_port = 19999;
uint32_t kr_vns_sdp_l3_appid = 9;
uint32_t vns_tun_print_headers = 1;
std::atomic<uint32_t> vns_tun_seqno{0};

#define TUN_TRACE(...) KR_LOG(kr_debug_print_lanyxtun, KR_LVL_DEBUG, __VA_ARGS__)
#define TUN_ERR(...) KR_LOG(kr_debug_print_lanyxtun, KR_LVL_LOG, __VA_ARGS__)

namespace {

constexpr uint32_t kSlotIcmpTooBig = 39;
constexpr uint32_t kOverlayRoom = 50;       // the overlay head in front of a segment's frame
constexpr uint32_t kOverlayRoomTagged = 54;

inline int src_of(const kr_packet_ctx_t *c) { return (int)c->src_ltl; }
inline int dst_of(const kr_packet_ctx_t *c) { return (int)c->dest_ltl; }
inline char dir_of(const kr_packet_ctx_t *c) { return (c->vns_flags & KR_VNS_PKT_INGRESS) != 0 ? 'I' : 'E'; }

// The hardware bridge domain's record when it is in use.
const kr_bd_t *bd_in_use(uint32_t bd)
{
    if (bd >= KR_MAX_HWBDS) return nullptr;
    const kr_bd_t *b = &kr_bd_table[bd];
    return kr_bd_is_live(b) ? b : nullptr;
}

// The quoted IPv4 header and the 8 bytes behind it, copied out of the frame
// (it may lie past the mapped bytes). 0 when the frame holds no IPv4 header there.
uint32_t copy_quoted(vmk_PktHandle *pkt, uint32_t offset, uint8_t *out, uint32_t room)
{
    const uint32_t len = kr_platform_packet_length(pkt);
    if (offset + 20 > len || kr_platform_copy_unmapped(pkt, 20, offset, out) != 0) return 0;
    const uint32_t ihl = (uint32_t)(out[0] & 0x0F) * 4;
    if ((out[0] >> 4) != 4 || ihl < 20) return 0;
    uint32_t want = ihl + 8;
    if (want > room) want = room;
    if (offset + want > len) want = len - offset;
    if (want < ihl || kr_platform_copy_unmapped(pkt, want, offset, out) != 0) return 0;
    if (want < ihl + 8) memset(out + want, 0, ihl + 8 - want);
    return want;
}

// The frame went over the layer-3 path's MTU toward a node that may not have
// it split: the sender learns the MTU left after the lanyx overhead, and the
// frame is dropped here.
void vns_send_icmp_too_big(kr_packet_ctx_t *ctx, uint32_t orig_len, uint32_t overhead, uint32_t option_bytes)
{
    vmk_PktHandle *pkt = ctx->platform_pkt;
    const uint32_t mtu = ctx->encap_mtu;
    TUN_TRACE("{%05d-->%05d} ENCAP (%c) exceed MTU orig %d encap'd %d opts %d MTU %d", src_of(ctx), dst_of(ctx),
              dir_of(ctx), (int)orig_len, (int)kr_platform_packet_length(pkt), (int)option_bytes, (int)mtu);
    TUN_TRACE("{%05d-->%05d} ENCAP (%c) sending ICMP too big", src_of(ctx), dst_of(ctx), dir_of(ctx));
    const uint16_t next_hop_mtu = (uint16_t)(mtu - overhead);

    const uint8_t sw_tag = kr_vns_sdp_vsn_table != nullptr ? kr_vns_sdp_vsn_table->sw_vlan_tag : 0;
    uint32_t entry_ltl = KR_LTL_SDP;
    if (bd_in_use(ctx->bd) != nullptr) {
        const uint32_t ltl = bridge_rtlookup(&ft, ctx->dmac, ctx->bd);
        const kr_port_entry_t *e = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
        if (e != nullptr && e->port_type == KR_PORT_TYPE_VIRT) entry_ltl = ltl;
    }
    const bool segment = entry_ltl == KR_LTL_SDP && ctx->segment_id != 0;
    const uint32_t room = segment ? (sw_tag != 0 ? kOverlayRoomTagged : kOverlayRoom) : 0;
    const uint16_t tag_vlan = segment ? 0 : (sw_tag != 0 ? ctx->vlan : 0);

    uint8_t quoted[60 + 8];
    // Room for the overlay head, a tag the wrapper may add in front, the message.
    uint8_t buf[kOverlayRoomTagged + 4 + KR_ICMP_TOO_BIG_MAX];
    uint32_t len = 0;
    if (copy_quoted(pkt, overhead + ctx->l3_offset, quoted, sizeof quoted) != 0)
        len = kr_icmp_build_pkt_too_big(kr_host_to_net32(ctx->encap_sip), kr_host_to_net32(ctx->ip_sa), ctx->lisp_smac,
                                        ctx->smac, tag_vlan, next_hop_mtu, quoted, buf + room);
    if (len != 0) {
        uint32_t vlan = ctx->vlan;
        bool send = true;
        if (segment) {
            uint16_t seg_vlan = 0;
            const int whole = kr_vxlan_encap_local_pkt(buf, len, ctx->segment_id, &seg_vlan);
            if (whole < 0) {
                TUN_ERR("%s: VXLAN encap of ICMP failed", "vns_send_icmp_too_big");
                send = false;
            } else {
                len = (uint32_t)whole;
                vlan = seg_vlan;
            }
        }
        if (send) dravik_send_packet(buf, len, entry_ltl, KR_SEND_PORT_VIRT, vlan);
    }
    if (ctx->vns_counters != nullptr) ctx->vns_counters[kSlotIcmpTooBig]++;
    kr_platform_free_packet(pkt);
    ctx->platform_pkt = nullptr;
}

}  // namespace

uint32_t vns_tun_next_seqno(void) { return vns_tun_seqno.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t vs_encap_overhead(uint8_t version, uint8_t layer3, uint8_t pdu_type, uint8_t option_bytes)
{
    const uint32_t v = version & 7u;
    // Versions above 2 do not exist; version 0 has no header at all.
    if (v >= KR_LANYX_VERSIONS) return 0xFFFFFFFFu;
    const uint32_t header = vs_overhead_ops[v](pdu_type, option_bytes, 0);
    if (header == 0xFFFFFFFFu) return header;
    return (layer3 != 0 ? KR_VNS_L3_ENCAP_LEN : KR_VNS_L2_ENCAP_LEN) + header;
}

uint32_t vs_encap_verprobe_overhead(uint8_t layer3) { return layer3 != 0 ? 50 : 30; }

void vns_calculate_options_len(kr_packet_ctx_t *ctx, uint32_t option_flags)
{
    if (ctx == nullptr) return;
    const uint32_t bytes = 2 + ((option_flags & 0x04) != 0 ? 4 : 0) + ((option_flags & 0x10) != 0 ? 10 : 0);
    ctx->vns_opt_words = (uint8_t)((bytes + 3) >> 2);
}

int vns_tun_add_l2_encap(uint8_t *position, vs_lanyxencap_t *record)
{
    if (position == nullptr || record == nullptr) return 1;
    const kr_packet_ctx_t *ctx = record->packet;
    const int s = ctx != nullptr ? src_of(ctx) : 0, d = ctx != nullptr ? dst_of(ctx) : 0;
    uint8_t node_mac[6];
    const int got = record->pdu_type == KR_LANYX_PING_REQ
                        ? kr_vns_sdp_get_vsnmac(record->node.bd, record->node.ip, node_mac)
                        : kr_vns_sdp_get_resolved_vsnmac(record->node.index, node_mac);
    if (got != 0) return 1;
    uint8_t own_mac[6];
    if ((record->flags & KR_LANYX_F_OWN_SMAC) != 0) {
        memcpy(own_mac, record->mac, 6);
    } else {
        uint32_t count = 6;
        if (kr_get_port_mac_addr(KR_LTL_SDP, own_mac, &count) != 0) {
            TUN_TRACE("{%05d-->%05d} ENCAP could not get port-mac", s, d);
            return 2;
        }
    }
    TUN_TRACE("{%05d-->%05d} ENCAP VSN mac %02x:%02x:%02x:%02x:%02x:%02x, VNS mac %02x:%02x:%02x:%02x:%02x:%02x", s, d,
              node_mac[0], node_mac[1], node_mac[2], node_mac[3], node_mac[4], node_mac[5], own_mac[0], own_mac[1],
              own_mac[2], own_mac[3], own_mac[4], own_mac[5]);
    memset(position, 0, KR_VNS_L2_ENCAP_LEN);
    memcpy(position, node_mac, 6);
    memcpy(position + 6, own_mac, 6);
    const uint16_t length = (uint16_t)(record->frame_len - 14);
    kr_put_be16(position + 12, length > 1500 ? KR_VNS_LANYX_ETHERTYPE : length);
    position[14] = 0xAA;
    position[15] = 0xAA;
    position[16] = 0x03;
    memcpy(position + 17, KR_VNS_LANYX_OUI, 3);
    kr_put_be16(position + 20, KR_VNS_LANYX_PID);
    return 0;
}

int vs_tun_encap(kr_packet_ctx_t *ctx, uint32_t *status, uint8_t pdu_type)
{
    uint32_t unused_status = 0;
    if (status == nullptr) status = &unused_status;
    *status = 0;
    if (ctx == nullptr) return -1;
    if (ctx->platform_pkt == nullptr) {
        TUN_TRACE("{%05d-->%05d} ENCAP Bad pkt", src_of(ctx), dst_of(ctx));
        return -1;
    }
    const uint32_t index = ctx->vsn_index;
    if (index > 255 || !kr_vns_sdp_vsn_usable(index)) {
        TUN_TRACE("{%05d-->%05d} ENCAP (%c) vsn does not exist", src_of(ctx), dst_of(ctx), dir_of(ctx));
        return -1;
    }
    const kr_vns_sdp_vsn_t *node = kr_vns_sdp_vsn(index);
    const uint8_t version = kr_vsn_get(node->version) & 7;
    if (version == 0) return -1;
    const uint32_t node_flags = kr_vsn_get(node->flags);
    const uint8_t layer3 = (node_flags & KR_VSN_L3) != 0 ? 1 : 0;
    const uint8_t type = kr_vsn_get(node->type);
    const uint16_t node_bd = kr_vsn_get(node->bd);
    const uint16_t frag_check = kr_vsn_get(node->l3_frag_check);

    const uint32_t wide_overhead = vs_encap_overhead(version, layer3, pdu_type, 0);
    if (wide_overhead > 0xFF) {
        // The overhead lives in one byte: a version without a header for this type.
        TUN_TRACE("{%05d-->%05d} ENCAP (%c) error %d", src_of(ctx), dst_of(ctx), dir_of(ctx), -1);
        return -1;
    }
    const uint8_t overhead = (uint8_t)wide_overhead;
    const uint32_t length = ctx->length;
    int32_t limit = (int32_t)KR_VNS_MAX_FRAME - overhead;

    if (ctx->vns_opt_words != 0 && version > 1 && type == KR_VSN_TYPE_FERROX) {
        TUN_TRACE("{%05d-->%05d} ENCAP (%c) reserve v2 options space %d", src_of(ctx), dst_of(ctx), dir_of(ctx),
                  4 * ctx->vns_opt_words);
        limit -= 4 * ctx->vns_opt_words;
    } else {
        ctx->vns_opt_words = 0;
    }
    const uint32_t option_bytes = 4u * ctx->vns_opt_words;

    bool is_long;
    if (layer3 == 0) {
        const kr_bd_t *b = bd_in_use(node_bd);
        if (b != nullptr && b->segment_id != 0) limit -= (int32_t)kOverlayRoom;
        is_long = (int64_t)length > limit;
    } else {
        is_long = frag_check != 0 && (int64_t)length > limit;
    }

    (void)vns_check_tso(ctx);
    const bool tso = (ctx->vns_flags & KR_VNS_PKT_SEGMENT) != 0;
    if (tso || is_long) *status |= 1;

    kr_packet_request_headers(ctx, 0x3);
    const bool ipv4 = ctx->rx_type == KR_RX_TYPE_IPV4;
    if (vns_carries_ip(ctx) && !tso && kr_platform_packet_is_must_csum(ctx->platform_pkt) != 0) {
        if (vns_handle_csum_offload(ctx) < 0) return -1;
    }

    vs_lanyxencap_t record{};
    record.pdu_type = pdu_type;
    record.overhead = overhead;
    record.sequence = vns_tun_next_seqno();
    record.flags = 0;
    record.fragment_offset = 0;
    record.payload_length = (uint16_t)length;
    record.source_word = ctx->src_ltl;
    record.dst_ltl = ctx->dest_ltl;
    record.frame_len = (uint16_t)(length + overhead);
    record.version = version;
    record.node.index = (uint16_t)index;
    record.profile_id = ctx->vns_profile_id;
    record.path_id = (uint16_t)((ctx->vns_path_index << 4) | (ctx->vns_position & 0x0F));
    record.pdu_object = ctx;
    record.packet = ctx;
    ctx->saved_l2_encap = ctx->l2_encap;

    uint8_t *header = nullptr;
    if (layer3 == 0) {
        vmk_PktHandle *pkt = ctx->platform_pkt;
        if (kr_platform_packet_pull(pkt, overhead) != 0) {
            vmk_PktHandle *clone = kr_platform_clone_packet(pkt, length, KR_VNS_ENCAP_HEADROOM);
            if (clone == nullptr) {
                TUN_TRACE("{%05d-->%05d} ENCAP (%c) New pkt-alloc failed (len %d)", src_of(ctx), dst_of(ctx),
                          dir_of(ctx), (int)length);
                return -1;
            }
            if (kr_platform_packet_pull(clone, overhead) != 0) {
                TUN_TRACE("{%05d-->%05d} ENCAP (%c) New pkt-pull failed", src_of(ctx), dst_of(ctx), dir_of(ctx));
                kr_platform_free_packet(clone);
                return -1;
            }
            vns_tun_repoint_packetcontext(ctx, clone);
            kr_platform_free_packet(pkt);
            pkt = clone;
        }
        TUN_TRACE("{%05d-->%05d} ENCAP ovrhd %d, maxplsz %d, origpktlen %d, pktmappedlen %d seqno %d", src_of(ctx),
                  dst_of(ctx), (int)overhead, (int)(KR_VNS_MAX_FRAME - overhead), (int)length,
                  (int)kr_platform_packet_mapped_length(pkt), (int)record.sequence);
        uint8_t *frame = kr_platform_packet_data_header(pkt);
        if (frame == nullptr || kr_platform_packet_mapped_length(pkt) < overhead ||
            vns_tun_add_l2_encap(frame, &record) != 0) {
            TUN_TRACE("{%05d-->%05d} ENCAP (%c) ERROR adding l2 encap", src_of(ctx), dst_of(ctx), dir_of(ctx));
            return -1;
        }
        header = frame + KR_VNS_L2_ENCAP_LEN;
    } else {
        bool eligible = false;
        if (ipv4) {
            kr_packet_request_headers(ctx, 0x80);
            eligible = ctx->l3_valid == KR_L3_VALID_IPV4 && !(ctx->ip_proto == 6 && tso);
        }
        const uint32_t kept_dest = ctx->dest_ltl;
        vmk_PktHandle *slot = ctx->platform_pkt;
        const int r = kr_l3_encap(kr_vns_sdp_l3_appid, &slot, kr_vns_sdp_l3_port, kr_vsn_get(node->ip), ctx,
                                  overhead - KR_VNS_L3_ENCAP_LEN, option_bytes);
        if (slot != nullptr) vns_tun_repoint_packetcontext(ctx, slot);
        bool go_on = r == 0;
        if (r == 13 && frag_check == 0 && ipv4) {
            if (eligible) {
                vns_send_icmp_too_big(ctx, length, overhead, option_bytes);
                return -1;
            }
            go_on = true;
        }
        if (!go_on) {
            TUN_TRACE("{%05d-->%05d} ENCAP (%c) ERROR adding l3 encap %d", src_of(ctx), dst_of(ctx), dir_of(ctx), r);
            return -1;
        }
        ctx->dest_ltl = kept_dest;
        kr_vns_sdp_note_next_hop(index, ctx->lisp_bd, ctx->lisp_dmac);
        uint8_t *frame = kr_platform_packet_data_header(ctx->platform_pkt);
        if (frame == nullptr || kr_platform_packet_mapped_length(ctx->platform_pkt) < overhead) {
            TUN_TRACE("{%05d-->%05d} ENCAP (%c) ERROR adding l3 encap %d", src_of(ctx), dst_of(ctx), dir_of(ctx), r);
            return -1;
        }
        header = frame + KR_VNS_L3_ENCAP_LEN;
    }

    record.flags = (*status & 1) != 0 ? KR_LANYX_F_CLEAR : (uint16_t)(KR_LANYX_F_CLEAR | KR_LANYX_F_FINISH);
    const int added = vs_add_ops[version](header, &record);
    if (added < 0) {
        TUN_TRACE("{%05d-->%05d} ENCAP (%c) error %d", src_of(ctx), dst_of(ctx), dir_of(ctx), added);
        return -1;
    }
    vns_tun_update_packetcontext(ctx);
    return 0;
}

void vns_packet_hex_dump(const uint8_t *data, uint32_t length)
{
    if ((kr_debug_print_lanyxtun & KR_LVL_DEBUG) == 0 || data == nullptr) return;
    // On the stack, not one static buffer: two processors may dump at once.
    char line[128];
    line[0] = '\0';
    if (length > 256) length = 256;
    uint32_t at = 0, start = 0;
    for (uint32_t i = 0; i < length; i++) {
        at += (uint32_t)snprintf(line + at, sizeof line - at, (i & 1) != 0 ? "%02x " : "%02x", data[i]);
        if ((i & 31) == 31) {
            TUN_TRACE("%04x:%s", (unsigned)start, line);
            at = 0;
            start = i + 1;
            line[0] = '\0';
        }
    }
    if (at != 0) TUN_TRACE("%04x:%s", (unsigned)start, line);
    TUN_TRACE("%s", "");
}

void vns_tun_repoint_packetcontext(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt)
{
    if (ctx == nullptr) return;
    ctx->platform_pkt = pkt;
    ctx->length = kr_platform_packet_length(pkt);
    ctx->mapped_len = (uint16_t)kr_platform_packet_mapped_length(pkt);
    uint8_t *frame = kr_platform_packet_data_header(pkt);
    if (frame != nullptr && ctx->l2_valid != 0 && ctx->mapped_len >= ctx->l4_offset) {
        ctx->nh.raw = frame + ctx->l3_offset;
    } else {
        ctx->nh.raw = nullptr;
        ctx->l2_valid = ctx->l3_valid = ctx->l4_valid = 0;
    }
    if (frame != nullptr && ctx->l3_valid != 0 && ctx->mapped_len >= ctx->hdr_len) {
        ctx->h.raw = frame + ctx->l4_offset;
    } else {
        ctx->h.raw = nullptr;
        ctx->l3_valid = ctx->l4_valid = 0;
    }
}

void vns_tun_update_packetcontext(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    vmk_PktHandle *pkt = ctx->platform_pkt;
    const uint8_t *frame = kr_platform_packet_data_header(pkt);
    if (frame == nullptr || kr_platform_packet_mapped_length(pkt) < 14) return;
    memcpy(ctx->dmac, frame, 6);
    memcpy(ctx->smac, frame + 6, 6);
    ctx->length = kr_platform_packet_length(pkt);
    ctx->mapped_len = (uint16_t)kr_platform_packet_mapped_length(pkt);
    ctx->hdr_len = 14;
    ctx->cos = 0;
    ctx->type = 0;
    ctx->l2_valid = ctx->l3_valid = ctx->l4_valid = 0;
    ctx->nh.raw = nullptr;
    ctx->h.raw = nullptr;
    ctx->ethertype = kr_get_be16(frame + 12);
}

void vns_tun_set_outer_iplen(kr_packet_ctx_t *, vmk_PktHandle *pkt, uint16_t ip_len)
{
    uint8_t *frame = kr_platform_packet_data_header(pkt);
    const uint32_t mapped = kr_platform_packet_mapped_length(pkt);
    if (frame == nullptr || mapped < KR_VNS_L3_ENCAP_LEN) return;
    kr_put_be16(frame + 16, ip_len);
    kr_put_be16(frame + 38, (uint16_t)(ip_len - 20));
    const uint32_t words = (uint32_t)(frame[14] & 0x0F) * 2;
    if (14 + 2 * words > mapped) return;
    kr_put_be16(frame + 24, 0);
    kr_put_be16(frame + 24, kr_inet_checksum(frame + 14, 2 * words));
}

vmk_PktHandle *vns_tun_downsize_pkt(vmk_PktHandle *pkt, uint32_t bytes)
{
    if (pkt == nullptr) return nullptr;
    const uint32_t old_len = kr_platform_packet_length(pkt);
    if (bytes > old_len || kr_strip_packet(pkt, bytes) != 0) return nullptr;
    if (kr_platform_packet_length(pkt) != old_len - bytes) kr_platform_set_pkt_len(pkt, old_len - bytes);
    return pkt;
}

void vns_tun_dump_hdr(void) {}
