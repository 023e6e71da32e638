// Lanyx header version 2: its five header operations. The header carries
// its own length and the service path and position in word 0; a request may
// carry a flow descriptor for layer-2 fragments, a response options; the
// platform-context block at its end gives the frame's source port and its
// VLAN or segment, and brings them back.
//
// The writer builds the header in host order like version 1 (each 32-bit
// word byte-reversed against the wire) through h_put / h_get; the reader of
// a received header reads the wire bytes where they lie and leaves them as
// they are, so that a later fragment's tuple stays in wire form for the flow
// manager. Every part the reader takes is checked against the header's own
// length first, and that length against the frame.
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krcard.h"
#include "krdebug.h"
#include "krlisp.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krport_ingress.h"
#include "krportchannel.h"
#include "krsdp_vsn.h"
#include "krsdptun_hdr.h"
#include "krsdptun.h"

// Outgoing, vs2_lanyxencap_overhead gives the header's size, vs2_add_lanyxencap writes it, and
// vs2_updateheader turns it to wire order inside the frame unless the record had that done at
// once. vs2_retrieve_prelanyxencap saves words of a host-order header into the record, and the
// flag it sets makes write_request use them again. Incoming, vs2_decap_lanyxencap reads word 0 and
// the service path, then calls read_body and read_block in that order: the block's place follows
// from the body's length, and its stage masks from the direction the body set. State between these
// steps travels in the packet context, its result and the record.
uint32_t kr_debug_print_lanyxtunv2 = KR_DEBUG_DEFAULT;

#define V2_TRACE(...) KR_LOG(kr_debug_print_lanyxtunv2, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Extension bytes of PDU types 1 to 10.
constexpr uint16_t kV2Extension[10] = {8, 8, 0, 8, 32, 32, 0, 0, 0, 12};
// The type is checked before the table is read, since type 0 would index before its start and type
// 11 past its end; both give 0. The counts leave out word 0, the flow descriptor and the context
// block, which the callers add.
uint32_t v2_extension(uint8_t type) { return type >= 1 && type <= 10 ? kV2Extension[type - 1] : 0; }

constexpr uint32_t kWord0 = 4, kBlock = 12, kFlowDesc = 48, kPingBody = 24;
// Word 0, byte 0.
constexpr uint8_t kVersionBits = 0x07, kBody = 0x10, kHasBlock = 0x20;
// Word 1, byte 4.
constexpr uint8_t kTypeBits = 0x3F, kF = 0x40, kO = 0x80;
// Word 1, byte 5 of a request.
constexpr uint8_t kReqEgress = 0x04, kReqNewFlow = 0x08;
// Word 1, byte 5 of a response.
constexpr uint8_t kRspOffload = 0x01, kRspFinal = 0x02, kRspEgress = 0x04, kRspInjected = 0x08, kAddrKind = 0xC0,
                  kAddrIpv4 = 0x40;
// Fragment offsets travel in units of 16 bytes. Twelve bits reach 4095 * 16 = 65520, which still
// fits the 16-bit frag_offset of the result.
constexpr uint16_t kMoreFrags = 0x1000, kOffsetBits = 0x0FFF;
// The tag is two nibbles that read_block checks one after the other: 1 in the upper, 3 in the
// lower.
constexpr uint8_t kBlockTag = 0x13, kBlockEgress = 0x80;
constexpr uint32_t kKindVlan = 0, kKindSegment = 1;

constexpr uint16_t kFlagsFlowDesc = KR_LANYX_F_LATER_FRAG | KR_LANYX_F_MORE_FIRST;
// KR_LANYX_F_MORE_LATER is in this set but not in kFlagsFlowDesc. The more-fragments bit lives in
// the flow descriptor, so this flag has an effect only together with one that brings the
// descriptor.
constexpr uint16_t kFlagsMore = KR_LANYX_F_MORE_FIRST | KR_LANYX_F_MORE_LATER;
// Service flag bit 13: a later layer-2 fragment, whose tuple the flow manager reads.
constexpr uint16_t kPktLaterFrag = 0x2000;
// Service stage mark bit 2: the frame came over the layer-3 transport.
constexpr uint32_t kSiTagLayer3 = 1u << 2;
// A later fragment's header is stripped in two parts: vs2_decap_lanyxencap returns these 20 bytes
// and leaves the count of the remaining ones in residue_len.
constexpr uint32_t kStripLaterFrag = 20;

constexpr uint32_t kPendingIngress = 0x40340081;
constexpr uint32_t kPendingEgress = 0x40240080;
constexpr uint32_t kListStages = 0x40000001;

inline int sltl(const kr_packet_ctx_t *c) { return (int)c->src_ltl; }
inline int dltl(const kr_packet_ctx_t *c) { return (int)c->dest_ltl; }

// The request's body and platform-context block; the header length, or -3.
int write_request(uint8_t *h, const vs_lanyxencap_t *record)
{
    // Two packet contexts are in play. The one behind pdu_object gives only the new-flow and
    // egress bits of byte 5 and may be null; record->packet supplies the context block and must be
    // present.
    const kr_packet_ctx_t *pc = static_cast<const kr_packet_ctx_t *>(record->pdu_object);
    kr_packet_ctx_t *packet = record->packet;
    memset(h + kWord0, 0, 8);
    h_put8(h, 4, KR_LANYX_REQUEST);
    h_put16(h, 6, record->profile_id);
    uint8_t b5 = 0;
    if (pc != nullptr && (pc->vns_flags & KR_VNS_PKT_NEW_FLOW) != 0) b5 |= kReqNewFlow;
    if (pc != nullptr && (pc->vns_flags & KR_VNS_PKT_EGRESS) != 0) b5 |= kReqEgress;
    uint32_t body = 8;
    if ((record->flags & kFlagsFlowDesc) != 0) {
        h_put8(h, 4, KR_LANYX_REQUEST | kF);
        memset(h + 12, 0, kFlowDesc);
        h_put16(h, 14, record->payload_length);
        h_put32(h, 16, record->sequence);
        uint16_t frag = 0;
        if ((record->flags & KR_LANYX_F_LATER_FRAG) != 0) {
            // The offset loses its low four bits here, so it has to be a multiple of 16 to come
            // back unchanged: 1488 >> 4 is 93, and read_body turns 93 back into 1488. A first
            // fragment keeps offset 0 and is marked only by the more-fragments bit.
            frag = (uint16_t)((record->fragment_offset >> 4) & kOffsetBits);
            V2_TRACE("L2FRAGMENT - flowdesc not populated");
        }
        if ((record->flags & kFlagsMore) != 0) frag |= kMoreFrags;
        h_put16(h, 12, frag);
        body += kFlowDesc;
    }
    h_put8(h, 5, b5);
    h_put32(h, 8, vns_tun_sender_id());

    // From here on a -3 leaves h partly written. vs2_add_lanyxencap passes the error on before it
    // sets the length byte and the body bit, so the bytes must not be sent as a header.
    if (packet == nullptr) return -3;
    // The block follows the body directly: at byte 12 without a flow descriptor (4 + 8), at byte
    // 60 with one (4 + 56).
    const uint32_t at = kWord0 + body;
    memset(h + at, 0, kBlock);
    h_put8(h, at, kBlockTag);
    if ((packet->vns_flags & KR_VNS_PKT_INGRESS) == 0) h_put8(h, at + 1, kBlockEgress);
    uint32_t source = 0;
    if (vs_tun_get_sourceindex(packet, &source) != 0) return -3;
    h_put32(h, at + 4, source);
    // A segment takes precedence over a VLAN, and a packet with neither is refused. Segment 5000
    // becomes 0x01001388 and VLAN 100 becomes 0x00000064; read_block tells them apart by the top
    // byte.
    if (packet->segment_id != 0)
        h_put32(h, at + 8, kKindSegment << 24 | (packet->segment_id & 0xFFFFFF));
    else if (packet->vlan != 0)
        h_put32(h, at + 8, kKindVlan << 24 | packet->vlan);
    else
        return -3;
    // The saved words replace the computed ones last, so a retrieved record still needs a packet
    // with a source index and a VLAN or segment to get this far.
    if ((record->flags & KR_LANYX_F_RETRIEVED) != 0) {
        h_put32(h, at + 4, record->source_word);
        h_put32(h, at + 8, record->saved_context);
    }
    return (int)(body + kWord0 + kBlock);
}

void write_ping(uint8_t *h, const uint8_t *body)
{
    // All 24 bytes are cleared before the null check, so a request without a body still has
    // defined content over the 36 bytes its length covers.
    memset(h + 12, 0, kPingBody);
    if (body == nullptr) return;
    vns_tun_put_ping(h, 12, body);
    if (kr_get_be16(body + 2) == 0)
        V2_TRACE("LANYX-PING ENCAP sz %d flags %x seqnum %d cmdID %d bd %d ip %x ts %lu", kr_get_be16(body), 0,
                 kr_get_be32(body + 4), kr_get_be16(body + 8), kr_get_be16(body + 10), kr_get_be32(body + 12),
                 (unsigned long)kr_get_be64(body + 16));
}

// The options of a response, over [at, end) of the wire header: the window
// scales and the IP fragment packet size into the packet and its result.
void read_options(kr_packet_ctx_t *ctx, kr_vns_sdp_result_t *res, const uint8_t *h, uint32_t at, uint32_t end)
{
    while (at < end) {
        const uint8_t type = h[at];
        if (type == 0) break;
        if (type == 1) {
            at++;
            continue;
        }
        const uint32_t left = end - at;
        // The length byte is read only when it lies inside the area; an option type in the very
        // last byte gets length 0 and takes the malformed path below.
        const uint8_t len = left >= 2 ? h[at + 1] : 0;
        if (len < 2 || len > left) {
            V2_TRACE("{%05d-->%05d} DECAP bad option type %d size %d", sltl(ctx), dltl(ctx), type, len);
            // A fixed step is needed because the length can't be used: a length of 0 would hold
            // the loop at this option for ever. Stepping past the end is harmless, as the loop
            // compares with less-than.
            at += 2;
            continue;
        }
        if (type == 2) {
            if (len == 10) {
                // The two scales are stored in the opposite order to the wire: byte 5 of the
                // option goes to index 0 and byte 4 to index 1.
                res->wscale[0] = h[at + 5];
                res->wscale[1] = h[at + 4];
                // Without the flag the flow manager would not use the scales.
                ctx->vns_flags |= KR_VNS_PKT_WSCALE;
                V2_TRACE("{%05d-->%05d} DECAP Option ws0 %d ws1 %d", sltl(ctx), dltl(ctx), res->wscale[0],
                         res->wscale[1]);
            }
        } else if (type == 3) {
            if (len == 4) {
                ctx->vns_flags |= KR_VNS_PKT_IPFRAG_SIZE;
                res->ip_frag_pkt_size = kr_get_be16(h + at + 2);
                V2_TRACE("{%05d-->%05d} DECAP Option ipfragpktsz %d", sltl(ctx), dltl(ctx), res->ip_frag_pkt_size);
            }
        } else {
            V2_TRACE("{%05d-->%05d} DECAP unknown option type %d size %d", sltl(ctx), dltl(ctx), type, len);
        }
        at += len;
    }
}

void read_ping_reply(const uint8_t *h, uint8_t *ping)
{
    const uint16_t index = kr_get_be16(h + 12), text_len = kr_get_be16(h + 14), bd = kr_get_be16(h + 20),
                   cmd = kr_get_be16(h + 22);
    const uint32_t seq = kr_get_be32(h + 16), ip = kr_get_be32(h + 24);
    // The time stamp arrives with its low word first: 1 at byte 28 and 2 at byte 32 give
    // 0x0000000200000001.
    const uint64_t sent = (uint64_t)kr_get_be32(h + 32) << 32 | kr_get_be32(h + 28);
    if (ping != nullptr) vns_tun_ping_body(ping, text_len, index, seq, cmd, bd, ip, sent);
    V2_TRACE("LANYX-PING DECAP sz %d flags %x seqnum %d cmdID %d bd %d ip %x ts %lu", text_len, index, seq, cmd, bd,
             ip, (unsigned long)sent);
}

// What read_body hands back besides its result: the bytes used after word 0, which place the
// context block, and whether the frame is a later fragment, which decides how the header is
// stripped.
struct Body {
    uint32_t len = 0;
    bool later_frag = false;
};

// The body of a received header whose parts end at 'end'; 0 or a negative result.
int read_body(kr_packet_ctx_t *ctx, kr_vns_sdp_result_t *res, const uint8_t *h, uint32_t end, uint8_t *type_out,
              uint8_t *ping, Body *body)
{
    // The caller passes 0 when the header can't even hold word 0 and its block, so this check also
    // stops that case before any body byte is read.
    if (end < kWord0 + 8) return -1;
    const uint8_t type = h[4] & kTypeBits, b5 = h[5];
    const bool f = (h[4] & kF) != 0, o = (h[4] & kO) != 0;
    *type_out = type;
    uint32_t address = 0;
    if ((b5 & kAddrKind) == kAddrIpv4) {
        address = kr_get_be32(h + 8);
        // Frames received over IPv4 are looked up with bridge domain 0, others with the frame's
        // own. The answer replaces the vsn_index that the caller took from the service path.
        const uint16_t bd = ctx->rx_type == KR_RX_TYPE_IPV4 ? 0 : ctx->bd;
        ctx->vsn_index = kr_vns_sdp_vsn_hash_lookup(address, bd);
    }
    V2_TRACE("{%05d-->%05d} DECAP RESPONSE ipv4 %x bd %d vsn %d O:%d, F:%d", sltl(ctx), dltl(ctx), address, ctx->bd,
             ctx->vsn_index, o ? 1 : 0, f ? 1 : 0);

    if (type == KR_LANYX_PING_REPLY) {
        if (end < kWord0 + 8 + kPingBody) return -1;
        read_ping_reply(h, ping);
        ctx->dest_ltl = 0;
        body->len = 8 + kPingBody;
        return 0;
    }
    if (type == KR_LANYX_ERROR_V2) {
        V2_TRACE("{%05d-->%05d} DECAP ERROR PDU - NOT SUPPORTED", sltl(ctx), dltl(ctx));
        body->len = 0;
        return 0;
    }
    if (type != KR_LANYX_RESPONSE) {
        ctx->dest_ltl = 0;
        return -4;
    }

    ctx->vns_profile_id = 0;
    // The verdict is the top four bits of the 16-bit field at byte 6: 0x3000 gives 3.
    res->verdict = (uint8_t)(kr_get_be16(h + 6) >> 12);
    if ((b5 & kRspOffload) != 0) ctx->vns_flags |= KR_VNS_PKT_OFFLOAD;
    if ((b5 & kRspFinal) != 0) ctx->vns_flags |= KR_VNS_PKT_RESP_FLAG7;
    uint32_t at = 12;
    if (f) {
        if (end < at + kFlowDesc) return -1;
        const uint16_t frag = kr_get_be16(h + at);
        const uint16_t offset = frag & kOffsetBits, len = kr_get_be16(h + at + 2);
        const uint32_t seq = kr_get_be32(h + at + 4);
        ctx->vns_flags |= KR_VNS_PKT_LANYX_FRAG;
        V2_TRACE("{%05d-->%05d} DECAP L2FRAG-PDU - |fl 0x%x fraglen %d fragofst %d fragseq %d", sltl(ctx), dltl(ctx),
                 frag >> 13, len, offset * 16, seq);
        // A nonzero offset alone makes a later fragment. The word 0x105D has the more-fragments
        // bit and offset 0x5D, so it is a later fragment at 93 * 16 = 1488; 0x1000 is a first
        // fragment with more to come.
        if (offset != 0) {
            ctx->vns_flags |= kPktLaterFrag;
            body->later_frag = true;
        }
        // A descriptor with offset 0 and no more-fragments bit describes a whole frame: the
        // result's fragment fields keep what they held.
        if (offset != 0 || (frag & kMoreFrags) != 0) {
            res->frag_offset = (uint16_t)(offset * 16);
            res->frag_seq = seq;
            res->frag_len = len;
        }
        at += kFlowDesc;
    }
    uint32_t area = 0;
    if (o) {
        // The option area must lie inside the header: its parts are stripped with it.
        if (end < at + 2) return -1;
        // The option area counts itself in 4-byte words, including its own two leading bytes, so a
        // count of 3 means 12 bytes with 10 for options. A count of 0 fails the test below, as it
        // would not even cover those two bytes.
        area = 4u * h[at + 1];
        V2_TRACE("{%05d-->%05d} DECAP Option-Hdr data[0] %x - length %d", sltl(ctx), dltl(ctx), kr_get_be16(h + at),
                 area);
        if (area < 2 || end - at < area) {
            V2_TRACE("{%05d-->%05d} DECAP Malformed-pkt Lanyx option area %d(%d)", sltl(ctx), dltl(ctx), area,
                     end - at);
            return -1;
        }
        read_options(ctx, res, h, at + 2, at + area);
    }
    if ((b5 & kRspInjected) != 0) ctx->vns_flags |= KR_VNS_PKT_INJECTED;
    // The direction must be set before the layer-3 lookups just below, which take it from these
    // flags, and before read_block, which picks the stage masks by it.
    ctx->vns_flags |= (b5 & kRspEgress) != 0 ? KR_VNS_PKT_EGRESS : KR_VNS_PKT_INGRESS;

    if ((ctx->si_tag & kSiTagLayer3) != 0) {
        const bool ingress = (ctx->vns_flags & KR_VNS_PKT_INGRESS) != 0;
        if (kr_vns_update_vsnindex(ctx, ingress) < 0) {
            V2_TRACE("{%05d-->%05d} DECAP RESPONSE ERR - no vsnid", sltl(ctx), dltl(ctx));
            return -1;
        }
        uint32_t drop = 0;
        if (kr_vns_sdp_svcpath_validate_vsn(ctx, ingress, &drop) < 0) {
            V2_TRACE("{%05d-->%05d} DECAP RESPONSE ERR - no pathid", sltl(ctx), dltl(ctx));
            return -1;
        }
        V2_TRACE("{%05d-->%05d} DECAP RESPONSE vsnid %d, pathid %d ver %d", sltl(ctx), dltl(ctx), ctx->vsn_index,
                 ctx->vns_path_index, ctx->vns_path_version);
    }
    // Must equal what was read, since the caller looks for the context block right after it: 8, or
    // 56 with a flow descriptor, plus the option area.
    body->len = 8 + (f ? kFlowDesc : 0) + area;
    return 0;
}

// The platform-context block in wire form: 0, or -1, -2, -6.
int read_block(kr_packet_ctx_t *ctx, const uint8_t *k)
{
    if ((k[0] >> 4) != 1) return -1;
    if ((k[0] & 0x0F) != 3) return -2;
    V2_TRACE("{%05d-->%05d} DECAP svcpath_id %d numsvcs %d svc_index %d vsn %d", sltl(ctx), dltl(ctx),
             ctx->vns_path_index, ctx->vns_num_svcs, ctx->vns_position, ctx->vsn_index);
    const uint32_t source = kr_get_be32(k + 4), context = kr_get_be32(k + 8);
    const uint32_t kind = context >> 24 & 0x0F;
    // All refusals come before the first write to ctx, so a bad block leaves the frame's port,
    // VLAN, segment and stage masks as they were.
    if (kind != kKindVlan && kind != kKindSegment) return -6;

    ctx->flags &= (uint8_t)~KR_PKT_FLAG_IP_MCAST_MAC;
    ctx->orig_src_ltl = 0;
    // Source values up to 16 are used as they stand; only larger ones are translated from the
    // global to the local form.
    ctx->src_ltl = source > 16 ? kr_gltl_to_lltl(source) : source;
    uint8_t buf[4] = {};
    // When the port belongs to a port channel, the channel becomes the source and the member port
    // is kept in orig_src_ltl. That field was cleared above, so a nonzero value means this
    // replacement took place.
    if (kr_get_port_pc_ltl(ctx->src_ltl, buf) == 0) {
        const uint32_t pc = kr_get_le32(buf);
        if (pc >= KR_LTL_PC_FIRST && pc <= KR_LTL_PC_LAST) {
            ctx->orig_src_ltl = ctx->src_ltl;
            ctx->src_ltl = pc;
            V2_TRACE("{%05d-->%05d} DECAP PC-LTL orig_src_ltl %05d", sltl(ctx), dltl(ctx), ctx->orig_src_ltl);
        }
    }
    if (kind == kKindVlan) {
        ctx->segment_id = 0;
        // VLAN and segment exclude each other: the one not carried is set to 0, and the bridge
        // domain is derived afresh from the one that is.
        ctx->vlan = (uint16_t)context;
        ctx->bd = (uint16_t)kr_vlan_seg_to_hwbd(ctx->vlan, 0);
    } else {
        ctx->vlan = 0;
        ctx->segment_id = context & 0xFFFFFF;
        ctx->bd = (uint16_t)kr_vlan_seg_to_hwbd(0, ctx->segment_id);
    }
    ctx->dest_ltl = 0;
    if ((ctx->vns_flags & KR_VNS_PKT_EGRESS) == 0) {
        ctx->flags |= KR_PKT_FLAG_SI_REINJECT;
        ctx->lisp_flags &= ~(uint32_t)LISP_DECAPSULATED;
        ctx->stage_mask = kPendingIngress;
    } else {
        ctx->stage_mask = kPendingEgress;
        if (ctx->segment_id != 0) ctx->lisp_flags |= LISP_NO_ENCAP;
    }
    ctx->mid_stage_mask = 0;
    ctx->list_stage_mask = kListStages;
    return 0;
}

}  // namespace

uint32_t vs2_lanyxencap_overhead(uint8_t pdu_type, uint8_t options_length, uint32_t flags)
{
    // vs2_updateheader repeats this sum without the options. A part added to the header has to be
    // added in both places and in the writer, or the sizes no longer agree.
    uint32_t n = kWord0 + v2_extension(pdu_type) + options_length;
    if (pdu_type == KR_LANYX_REQUEST || pdu_type == KR_LANYX_RESPONSE) n += kBlock;
    if ((flags & kFlagsFlowDesc) != 0) n += kFlowDesc;
    return n;
}

int vs2_add_lanyxencap(uint8_t *h, vs_lanyxencap_t *record)
{
    memset(h, 0, kWord0);
    h_put8(h, 0, record->version & kVersionBits);
    h_put16(h, 2, record->path_id);
    const uint8_t type = record->pdu_type;
    int len;
    switch (type) {
    case KR_LANYX_REQUEST:
        len = write_request(h, record);
        if (len < 0) return len;
        break;
    case KR_LANYX_FLOW_NOTES: {
        memset(h + kWord0, 0, 8);
        h_put8(h, 4, KR_LANYX_FLOW_NOTES);
        const uint8_t *object = static_cast<const uint8_t *>(record->pdu_object);
        h_put8(h, 6, object != nullptr ? object[2] : 0);
        // The byte holds how many whole 36-byte units the payload has: 108 bytes give 3.
        h_put8(h, 7, (uint8_t)(record->payload_length / 36));
        h_put32(h, 8, vns_tun_sender_id());
        len = 12;
        break;
    }
    case KR_LANYX_PING_REQ:
        memset(h + kWord0, 0, 8);
        h_put8(h, 4, KR_LANYX_PING_REQ);
        h_put32(h, 8, vns_tun_sender_id());
        write_ping(h, static_cast<const uint8_t *>(record->pdu_object));
        len = 36;
        break;
    case KR_LANYX_ERROR_V2:
        V2_TRACE("### NOT IMPLEMENTED");
        return -2;
    default:
        return -2;
    }
    if (type != KR_LANYX_REQUEST) h_put16(h, 2, 0);
    // The length byte counts 4-byte words, so each writer's length must be a multiple of four: a
    // request of 24 bytes gives 6, and one of 72 with a flow descriptor gives 18.
    h_put8(h, 1, (uint8_t)(len / 4));
    h_put8(h, 0, (uint8_t)(h_get8(h, 0) | kBody | (type == KR_LANYX_REQUEST ? kHasBlock : 0)));
    // Reversing the words a second time would bring back host order, so a header finished here
    // must not go through vs2_updateheader as well.
    if ((record->flags & KR_LANYX_F_FINISH) != 0) swap_words(h, (uint32_t)len);
    if (type == KR_LANYX_REQUEST && vns_tun_print_headers != 0 && record->packet != nullptr &&
        (kr_debug_print_lanyxtunv2 & KR_LVL_DEBUG) != 0)
        kr_packet_print(record->packet, record->packet->platform_pkt, nullptr, 1, 5, 0, "ENCAP");
    return len;
}

void vs2_updateheader(kr_packet_ctx_t *, vmk_PktHandle *pkt, uint8_t layer3, vs_lanyxencap_t *record)
{
    uint8_t *frame = kr_platform_packet_contents(pkt);
    const uint32_t at = layer3 != 0 ? KR_VNS_L3_ENCAP_LEN : KR_VNS_L2_ENCAP_LEN;
    const uint8_t type = record->pdu_type;
    uint32_t len = kWord0 + v2_extension(type);
    if (type == KR_LANYX_REQUEST || type == KR_LANYX_RESPONSE) len += kBlock;
    if ((record->flags & kFlagsFlowDesc) != 0) len += kFlowDesc;
    // The whole header has to be mapped, as the swap below writes to every word of it; otherwise
    // the frame is left untouched.
    if (frame == nullptr || kr_platform_packet_mapped_length(pkt) < at + len) return;
    if (layer3 == 0) {
        const uint32_t l2_len = kr_platform_packet_length(pkt) - 14;
        // The field after the two MAC addresses is a length up to 1500 and an EtherType above
        // that. A frame of 1514 bytes gets the length 1500, one of 1515 gets the EtherType.
        kr_put_be16(frame + 12, l2_len > 1500 ? KR_VNS_LANYX_ETHERTYPE : (uint16_t)l2_len);
    }
    swap_words(frame + at, len);
}

int vs2_retrieve_prelanyxencap(uint8_t *h, vs_lanyxencap_t *record)
{
    // The header is still in host order here, so this must run before its words are swapped. Any
    // version but 2 is refused with the record unchanged.
    if ((h_get8(h, 0) & kVersionBits) != 2) return -1;
    record->version = 2;
    record->version_pad = 0;
    record->path_id = h_get16(h, 2);
    const uint8_t b4 = h_get8(h, 4);
    record->pdu_type = b4 & kTypeBits;
    const bool flowdesc = record->pdu_type == KR_LANYX_REQUEST && (b4 & kF) != 0;
    if (flowdesc) record->sequence = h_get32(h, 16);
    if ((h_get8(h, 0) & kHasBlock) != 0) {
        // Follows the layout of write_request: a request's block starts at byte 12, or at 60
        // behind a flow descriptor, so its source word is at 16 or 64.
        const uint32_t at = kWord0 + (record->pdu_type == KR_LANYX_REQUEST ? 8 : 0) + (flowdesc ? kFlowDesc : 0);
        record->source_word = h_get32(h, at + 4);
        record->saved_context = h_get32(h, at + 8) & 0x0FFFFFFF;
    }
    record->flags |= KR_LANYX_F_RETRIEVED;
    return 0;
}

int vs2_decap_lanyxencap(kr_packet_ctx_t *ctx, uint32_t length, uint8_t *h, uint8_t *type_out, uint8_t *ping)
{
    // Byte 1 is read only once four bytes are known to be there. Its largest value, 255, gives a
    // header of 1020 bytes.
    const uint32_t hlen = length >= kWord0 ? 4u * h[1] : kWord0;
    if (length < kWord0 || length < hlen) {
        V2_TRACE("{%05d-->%05d} DECAP Malformed-pkt Lanyx hdr-len %d(%d)", sltl(ctx), dltl(ctx), hlen, length);
        return -1;
    }
    ctx->vns_flags |= KR_VNS_PKT_FROM_VSN;
    const uint16_t path_id = kr_get_be16(h + 2);
    // The upper 12 bits name the path and the lower 4 the position in it: 0x0123 is path 18,
    // position 3. Path 0 stands for no path and skips the table.
    const uint16_t path = path_id >> 4;
    ctx->vns_path_index = path;
    if (path >= KR_VNS_MAX_SVCPATH) {
        V2_TRACE("{%05d-->%05d} DECAP PATH-ID %d", sltl(ctx), dltl(ctx), path);
        ctx->vns_path_index = 0;
        return -1;
    }
    if (path != 0) {
        const kr_vns_sdp_svcpath_t *p = kr_vns_sdp_svcpath_table != nullptr ? &kr_vns_sdp_svcpath_table[path] : nullptr;
        if (p == nullptr || kr_vsn_get(p->valid) == 0) {
            V2_TRACE("{%05d-->%05d} DECAP PATH %d deleted", sltl(ctx), dltl(ctx), path);
            ctx->vns_path_index = 0;
            return -1;
        }
        ctx->vns_position = path_id & 0x0F;
        ctx->vns_path_version = kr_vsn_get(p->update_version);
        const uint8_t num = kr_vsn_get(p->num_svcs);
        // The position indexes svcs a few lines below, so it is held against the path's own count
        // and also against the array's size.
        if (ctx->vns_position >= num || ctx->vns_position >= KR_VNS_MAX_SVCS) {
            V2_TRACE("{%05d-->%05d} DECAP PATH-INDEX %d", sltl(ctx), dltl(ctx), ctx->vns_position);
            ctx->vns_position = 0;
            return -1;
        }
        ctx->vns_num_svcs = num;
        ctx->vsn_index = kr_vsn_get(p->svcs[ctx->vns_position].vsn_index);
    }

    // The parts end where the header says; a block sits at the end.
    const bool block = (h[0] & kHasBlock) != 0;
    // With a block, a header of 24 bytes leaves 12 for word 0 and the body. One too short for word
    // 0 and its block gives 0, which both read_body and the block check below refuse.
    const uint32_t parts_end = hlen >= kWord0 + (block ? kBlock : 0) ? hlen - (block ? kBlock : 0) : 0;
    // The receiving stage gives every frame its result; one without is
    // read into a scratch one rather than refused half-read.
    kr_vns_sdp_result_t scratch{};
    kr_vns_sdp_result_t *res = ctx->vns_result != nullptr ? ctx->vns_result : &scratch;
    Body body;
    if ((h[0] & kBody) != 0) {
        const int r = read_body(ctx, res, h, parts_end, type_out, ping, &body);
        if (r < 0) {
            V2_TRACE("{%05d-->%05d} DECAP PDU decap error %d (pdutype %d)", sltl(ctx), dltl(ctx), r,
                     hlen > 4 ? h[4] & kTypeBits : 0);
            return r;
        }
    }
    uint32_t total = kWord0 + body.len;
    if (block) {
        // As parts_end is already 12 bytes short of the header's end, a body that stops at or
        // before it leaves room for the whole block.
        if (parts_end < kWord0 || total > parts_end) {
            V2_TRACE("{%05d-->%05d} DECAP Malformed-pkt Lanyx hdr-len %d(%d)", sltl(ctx), dltl(ctx), hlen, length);
            return -1;
        }
        const int e = read_block(ctx, h + total);
        if (e != 0) {
            V2_TRACE("{%05d-->%05d} DECAP pltctxt error %d", sltl(ctx), dltl(ctx), e);
            return -5;
        }
        total += kBlock;
    }
    // Also catches a length byte of 0: word 0 alone already makes total 4, which is more than such
    // a header claims.
    if (total > hlen) {
        V2_TRACE("{%05d-->%05d} DECAP Malformed-pkt Lanyx hdr-len %d(%d)", sltl(ctx), dltl(ctx), hlen, total);
        return -1;
    }
    if (body.later_frag) {
        // The residue's length is kept in one byte: a longer one would be
        // stripped short and leave header bytes in front of the frame.
        if (total - kStripLaterFrag > 0xFF) {
            V2_TRACE("{%05d-->%05d} DECAP Malformed-pkt Lanyx residue_len %d", sltl(ctx), dltl(ctx),
                     total - kStripLaterFrag);
            return -1;
        }
        // A later fragment has at least word 0, 8 body bytes and the 48-byte descriptor, so total
        // is 60 or more and the subtraction can't wrap. With a block as well, total is 72: 20
        // bytes are returned and 52 are left as residue.
        res->residue_len = (uint8_t)(total - kStripLaterFrag);
        V2_TRACE("{%05d-->%05d} DECAP strip_len %d, residue_len %d", sltl(ctx), dltl(ctx), kStripLaterFrag,
                 res->residue_len);
        return (int)kStripLaterFrag;
    }
    return (int)total;
}
