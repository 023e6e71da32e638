// Lanyx header version 1: the header operations table by version, the
// CRC-16 of version 1, its five operations (the writer of requests, flow
// notes and pings, the finisher, the retrieve of an unfinished header and
// the reader of what a node sends back), and the global port identifiers the
// request writer puts into a header.
//
// A header is built in host order, each 32-bit word byte-reversed against
// the wire, whatever the build machine: a big-endian u32 at wire offset o
// (o a multiple of 4) is a little-endian u32 at o in host order, a u16 at o
// lies at o ^ 2 and a byte at o ^ 3. Every field goes through h_put / h_get
// below, never through a struct cast onto the frame.
#include <cstring>

#include "kr_bytes.h"
#include "krcard.h"
#include "krdebug.h"
#include "dravik.h"
#include "krlisp.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krport_ingress.h"
#include "krportchannel.h"
#include "krporttable.h"
#include "krsdp_vsn.h"
#include "krsdptun_hdr.h"
#include "krsdptun.h"
#include "kr_platform_pkt.h"

uint32_t kr_debug_print_lanyxtunv1 = KR_DEBUG_DEFAULT;
uint32_t vns_tun_crc16_ctabl[256];
// The table's effect pushed one, two and three bytes further on, so that four
// bytes take four lookups that do not wait on one another.
static uint16_t vns_tun_crc16_slice[3][256];

#define V1_TRACE(...) KR_LOG(kr_debug_print_lanyxtunv1, KR_LVL_DEBUG, __VA_ARGS__)
#define TUN_TRACE(...) KR_LOG(kr_debug_print_lanyxtun, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Extension bytes of PDU types 1 to 9.
constexpr uint16_t kV1Extension[9] = {32, 32, 0, 8, 24, 24, 0, 0, 32};

uint32_t v1_extension(uint8_t type) { return type >= 1 && type <= 9 ? kV1Extension[type - 1] : 0; }


// Header field offsets (wire).
constexpr uint32_t kVersion = 0, kType = 1, kFragFlags = 2, kSender = 4, kSequence = 8, kPayloadLen = 12,
                   kFragOffset = 14, kCrc = 16, kOptionsLen = 18;

// CRC into the host-order header of 'len' bytes, then wire order.
void finish(uint8_t *h, uint32_t len)
{
    h_put16(h, kCrc, 0);
    h_put16(h, kCrc, vns_tun_crc16(h, len));
    swap_words(h, len);
}

void write_request(uint8_t *h, const vs_lanyxencap_t *record)
{
    memset(h + KR_LANYX_V1_BASE, 0, 32);
    kr_packet_ctx_t *ctx = static_cast<kr_packet_ctx_t *>(record->pdu_object);
    if (ctx == nullptr) return;
    h_put8(h, 20, (ctx->vns_flags & KR_VNS_PKT_INGRESS) != 0 ? 0x00 : 0x10);
    h_put16(h, 22, (ctx->vns_flags & KR_VNS_PKT_NEW_FLOW) != 0 ? 1 : 0);
    h_put32(h, 24, record->profile_id);
    h_put32(h, 48, ctx->vns_result != nullptr ? ctx->vns_result->flow_id : 0);
    uint32_t gsrc = 0, gdst = 0;
    if (vns_tun_get_globalports(ctx, &gsrc, &gdst) == 0) {
        h_put32(h, 28, gsrc);
        h_put32(h, 32, gdst);
        h_put16(h, 38, ctx->vlan != 0 ? ctx->vlan : 0x1000);
    }
}

void write_ping(uint8_t *h, const uint8_t *body)
{
    memset(h + KR_LANYX_V1_BASE, 0, KR_LANYX_PING_FIELDS);
    if (body == nullptr) return;
    vns_tun_put_ping(h, KR_LANYX_V1_BASE, body);
    if (kr_get_be16(body + 2) == 0)
        V1_TRACE("LANYX-PING ENCAP sz %d flags %x seqnum %d cmdID %d bd %d ip %x ts %lu", kr_get_be16(body), 0,
                 kr_get_be32(body + 4), kr_get_be16(body + 8), kr_get_be16(body + 10), kr_get_be32(body + 12),
                 (unsigned long)kr_get_be64(body + 16));
}

// Version 0: no header can be built.
int vs0_retrieve(uint8_t *, vs_lanyxencap_t *) { return 0; }
void vs0_updateheader(kr_packet_ctx_t *, vmk_PktHandle *, uint8_t, vs_lanyxencap_t *) {}
int vs0_add(uint8_t *, vs_lanyxencap_t *) { return -1; }
uint32_t vs0_overhead(uint8_t, uint8_t, uint32_t) { return 0xFFFFFFFFu; }
int vs0_decap(kr_packet_ctx_t *, uint32_t, uint8_t *, uint8_t *, uint8_t *) { return -1; }

}  // namespace

const vs_retrieve_fn vs_retrieve_ops[KR_LANYX_VERSIONS] = {vs0_retrieve, vs1_retrieve_prelanyxencap,
                                                           vs2_retrieve_prelanyxencap};
const vs_updateheader_fn vs_updateheader_ops[KR_LANYX_VERSIONS] = {vs0_updateheader, vs1_updateheader,
                                                                   vs2_updateheader};
const vs_add_fn vs_add_ops[KR_LANYX_VERSIONS] = {vs0_add, vs1_add_lanyxencap, vs2_add_lanyxencap};
const vs_overhead_fn vs_overhead_ops[KR_LANYX_VERSIONS] = {vs0_overhead, vs1_lanyxencap_overhead,
                                                           vs2_lanyxencap_overhead};
const vs_decap_fn vs_decap_ops[KR_LANYX_VERSIONS] = {vs0_decap, vs1_decap_lanyxencap, vs2_decap_lanyxencap};

// ---- Start and CRC ------------------------------------------------------------------------------------

void vns_tun_init(void)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++) c = (c & 1) != 0 ? (c >> 1) ^ vns_tun_crc16_poly : c >> 1;
        vns_tun_crc16_ctabl[i] = c;
    }
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = vns_tun_crc16_ctabl[i];
        for (uint32_t k = 0; k < 3; k++) {
            c = (c >> 8) ^ vns_tun_crc16_ctabl[c & 0xFF];
            vns_tun_crc16_slice[k][i] = (uint16_t)c;
        }
    }
    if (kr_vns_sdp_vsn_table != nullptr) kr_vns_sdp_vsn_table->sw_vlan_tag = (uint8_t)dravik_vlantag_needed();
}

uint16_t vns_tun_crc16(const uint8_t *data, uint32_t len)
{
    uint32_t crc = 0xFFFF;
    uint32_t i = 0;
    for (; i + 4 <= len; i += 4) {
        const uint32_t x = crc ^ (data[i] | (uint32_t)data[i + 1] << 8);
        crc = vns_tun_crc16_slice[2][x & 0xFF] ^ vns_tun_crc16_slice[1][x >> 8] ^
              vns_tun_crc16_slice[0][data[i + 2]] ^ vns_tun_crc16_ctabl[data[i + 3]];
    }
    for (; i < len; i++) crc = (crc >> 8) ^ vns_tun_crc16_ctabl[(crc ^ data[i]) & 0xFF];
    return (uint16_t)crc;
}

// ---- Version 1 ------------------------------------------------------------------------------------------

uint32_t vs1_lanyxencap_overhead(uint8_t pdu_type, uint8_t options_length, uint32_t)
{
    return KR_LANYX_V1_BASE + v1_extension(pdu_type) + options_length;
}

int vs1_add_lanyxencap(uint8_t *h, vs_lanyxencap_t *record)
{
    const uint8_t type = record->pdu_type == KR_LANYX_REQUEST_V1 ? (uint8_t)KR_LANYX_REQUEST : record->pdu_type;
    if ((record->flags & KR_LANYX_F_CLEAR) != 0) memset(h, 0, KR_LANYX_V1_BASE);
    h_put8(h, kType, type);
    h_put8(h, kVersion, (uint8_t)((h_get8(h, kVersion) & 0xF0) | (record->version & 0x07)));
    h_put32(h, kSender, vns_tun_sender_id());
    h_put32(h, kSequence, record->sequence);
    h_put16(h, kPayloadLen, record->payload_length);
    h_put16(h, kFragOffset, record->fragment_offset);
    h_put8(h, kOptionsLen, 0);
    switch (type) {
    case KR_LANYX_REQUEST:
        if ((record->flags & KR_LANYX_F_CLEAR) != 0) write_request(h, record);
        break;
    case KR_LANYX_FLOW_NOTES: {
        memset(h + KR_LANYX_V1_BASE, 0, 8);
        const uint8_t *object = static_cast<const uint8_t *>(record->pdu_object);
        h_put8(h, 21, object != nullptr ? object[2] : 0);
        h_put8(h, 23, (uint8_t)(record->payload_length >> 5));
        break;
    }
    case KR_LANYX_PING_REQ:
        write_ping(h, static_cast<const uint8_t *>(record->pdu_object));
        break;
    case KR_LANYX_VERSION_PROBE_PDU:
        V1_TRACE("no pdu for version probe");
        break;
    default:
        break;
    }
    if ((record->flags & KR_LANYX_F_FINISH) != 0) finish(h, KR_LANYX_V1_BASE + v1_extension(type));
    return 0;
}

void vs1_updateheader(kr_packet_ctx_t *, vmk_PktHandle *pkt, uint8_t layer3, vs_lanyxencap_t *record)
{
    uint8_t *frame = kr_platform_packet_contents(pkt);
    const uint32_t at = layer3 != 0 ? KR_VNS_L3_ENCAP_LEN : KR_VNS_L2_ENCAP_LEN;
    const uint32_t len = KR_LANYX_V1_BASE + v1_extension(record->pdu_type);
    // The header was written into the mapped head; anything else is not ours to touch.
    if (frame == nullptr || kr_platform_packet_mapped_length(pkt) < at + len) return;
    if (layer3 == 0) {
        const uint32_t l2_len = kr_platform_packet_length(pkt) - 14;
        kr_put_be16(frame + 12, l2_len > 1500 ? KR_VNS_LANYX_ETHERTYPE : (uint16_t)l2_len);
    }
    uint8_t *h = frame + at;
    h_put16(h, kPayloadLen, record->payload_length);
    h_put16(h, kFragOffset, record->fragment_offset);
    h_put16(h, kFragFlags, (record->flags & KR_LANYX_F_MORE_FIRST) != 0 ? 1 : 0);
    h_put32(h, kSequence, record->sequence);
    finish(h, len);
}

int vs1_retrieve_prelanyxencap(uint8_t *h, vs_lanyxencap_t *record)
{
    if ((h_get8(h, kVersion) & 0x07) != 1) return -1;
    record->version = 1;
    record->version_pad = 0;
    record->flags |= KR_LANYX_F_RETRIEVED;
    record->sequence = h_get32(h, kSequence);
    record->pdu_type = h_get8(h, kType);
    return 0;
}

// ---- Global port identifiers ------------------------------------------------------------------------------

int vs_tun_get_sourceindex(kr_packet_ctx_t *ctx, uint32_t *gsrc)
{
    *gsrc = 0;
    const uint32_t ltl = ctx->orig_src_ltl != 0 ? ctx->orig_src_ltl : ctx->src_ltl;
    uint32_t id = ltl;
    if (ltl > 16) {
        const kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
        id = entry != nullptr ? entry->if_index : 0;
        if (kr_ltl_is_virt(ltl)) {
            uint8_t buf[4] = {};
            if (kr_read_port_veth_if_index(ltl, buf) != 0) {
                TUN_TRACE("{%05d-->%05d} ENCAP if_index read failed", ctx->src_ltl, ctx->dest_ltl);
                return -1;
            }
            id = kr_get_le32(buf);
        }
    }
    if (id == 0) {
        TUN_TRACE("{%05d-->%05d} ENCAP NULL g-sport(ltl %d)", ctx->src_ltl, ctx->dest_ltl, ltl);
        return -1;
    }
    *gsrc = id;
    TUN_TRACE("{%05d-->%05d} ENCAP orig-sltl %d, g-sport 0x%x", ctx->src_ltl, ctx->dest_ltl, ctx->orig_src_ltl, id);
    return 0;
}

int vns_tun_get_globalports(kr_packet_ctx_t *ctx, uint32_t *gsrc, uint32_t *gdst)
{
    *gsrc = 0;
    *gdst = 0;
    if (vs_tun_get_sourceindex(ctx, gsrc) != 0) return -1;
    uint32_t dst = kr_lltl_to_gltl(ctx->dest_ltl);
    if (dst == 0) {
        dst = ctx->dest_ltl;
        TUN_TRACE("{%05d-->%05d} ENCAP NULL g-dport, using ltl(ltl %d)", ctx->src_ltl, ctx->dest_ltl, ctx->dest_ltl);
    }
    *gdst = dst;
    TUN_TRACE("{%05d-->%05d} ENCAP orig-sltl %d; g-sport 0x%x, g-dport 0x%x", ctx->src_ltl, ctx->dest_ltl,
              ctx->orig_src_ltl, *gsrc, dst);
    return 0;
}

// ---- Reading a received header ------------------------------------------------------------------------------

namespace {

constexpr uint32_t kPendingIngress = 0x40340081;   // the whole pipeline from stage 0
constexpr uint32_t kPendingEgress = 0x40240080;    // from layer-2 lookup, without stages 0 and 20
constexpr uint32_t kListStages = 0x40000001;

// A type-2 response into the packet and its service result.
void read_response(kr_packet_ctx_t *ctx, kr_vns_sdp_result_t *res, const uint8_t *h)
{
    res->flow_id = h_get32(h, 48);
    res->verdict = h_get8(h, 21);

    const uint16_t named = h_get16(h, 36);
    if (named != 0) ctx->vsn_index = named;
    if (ctx->vsn_index > 255) {
        V1_TRACE("%s: invalid vsn id %d", "vns_tun_decap_response_pdu", named);
        ctx->vsn_index = 0;
        return;
    }

    const uint32_t options = h_get32(h, 24);
    if (options != 0) V1_TRACE("{%05d-->%05d} DECAP options %08x", ctx->src_ltl, ctx->dest_ltl, options);

    bool ingress = (h_get8(h, 20) >> 4) == 0;
    ctx->vns_flags |= ingress ? KR_VNS_PKT_INGRESS : KR_VNS_PKT_EGRESS;
    const uint16_t rf = h_get16(h, 22);
    if ((rf & 0x01) != 0) ctx->vns_flags |= KR_VNS_PKT_OFFLOAD;
    if ((rf & 0x02) != 0) ctx->vns_flags |= KR_VNS_PKT_RESP_FLAG1;
    if ((rf & 0x04) != 0) ctx->vns_flags |= KR_VNS_PKT_INJECTED;
    if ((rf & 0x20) != 0) {
        ctx->vns_flags |= KR_VNS_PKT_IPFRAG_SIZE;
        res->ip_frag_pkt_size = (uint16_t)options;
    }
    if ((rf & 0x40) != 0) {
        ctx->vns_flags |= KR_VNS_PKT_WSCALE;
        res->wscale[0] = (uint8_t)(options >> 16);
        res->wscale[1] = (uint8_t)(options >> 24);
    }
    if ((rf & 0x80) != 0) ctx->vns_flags |= KR_VNS_PKT_RESP_FLAG7;

    ctx->flags &= (uint8_t)~KR_PKT_FLAG_IP_MCAST_MAC;
    ctx->orig_src_ltl = 0;

    const uint32_t gsrc = h_get32(h, 28);
    ctx->src_ltl = gsrc > 16 ? kr_gltl_to_lltl(gsrc) : gsrc;
    uint8_t buf[4] = {};
    if (kr_get_port_pc_ltl(ctx->src_ltl, buf) == 0) {
        const uint32_t pc = kr_get_le32(buf);
        if (pc >= KR_LTL_PC_FIRST && pc <= KR_LTL_PC_LAST) {
            ctx->orig_src_ltl = ctx->src_ltl;
            ctx->src_ltl = pc;
            V1_TRACE("{%05d-->%05d} DECAP PC-LTL orig_src_ltl %05d", ctx->src_ltl, ctx->dest_ltl, ctx->orig_src_ltl);
        }
    }
    const uint32_t gdst = h_get32(h, 32);
    ctx->dest_ltl = gdst == KR_LTL_SDP ? KR_LTL_SDP : kr_gltl_to_lltl(gdst);

    const uint32_t port_ltl = ingress ? ctx->src_ltl : ctx->dest_ltl;
    const kr_port_entry_t *port = port_ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(port_ltl) : nullptr;
    if ((ctx->vns_flags & KR_VNS_PKT_INJECTED) != 0) {
        ingress = !ingress;
        V1_TRACE("{%05d-->%05d} DECAP inject reverse direction (%c)", ctx->src_ltl, ctx->dest_ltl, ingress ? 'I' : 'E');
    }
    uint32_t port_segment = 0;
    if (port != nullptr) {
        ctx->vns_path_index = kr_vsn_get(port->svc_path_index);
        if (ctx->vns_path_index != 0 && ctx->vns_path_index < KR_VNS_MAX_SVCPATH && kr_vns_sdp_svcpath_table != nullptr)
            ctx->vns_path_version = kr_vsn_get(kr_vns_sdp_svcpath_table[ctx->vns_path_index].update_version);
        port_segment = port->seg_id;
    } else {
        ctx->vns_path_index = 0;
    }

    ctx->vns_num_svcs = 1;
    uint32_t drop = 0;
    if (kr_vns_sdp_svcpath_validate_vsn(ctx, true, &drop) < 0) {
        V1_TRACE("{%05d-->%05d} DECAP invalid vsn id", ctx->src_ltl, ctx->dest_ltl);
        return;
    }

    ctx->dest_ltl = 0;
    if (ingress) {
        ctx->flags |= KR_PKT_FLAG_SI_REINJECT;
        ctx->lisp_flags &= ~(uint32_t)LISP_DECAPSULATED;
        ctx->stage_mask = kPendingIngress;
    } else {
        ctx->stage_mask = kPendingEgress;
    }
    ctx->mid_stage_mask = 0;
    ctx->list_stage_mask = kListStages;

    const uint16_t v = h_get16(h, 38);
    if (v != 0) {
        if (v < 0x1000 && port_segment == 0) {
            ctx->vlan = v;
            ctx->segment_id = 0;
            ctx->bd = (uint16_t)kr_vlan_seg_to_hwbd(v, 0);
        } else if (v >= 0x1000 && port_segment != 0) {
            ctx->vlan = 0;
            ctx->segment_id = port_segment;
            ctx->bd = (uint16_t)kr_vlan_seg_to_hwbd(0, port_segment);
        } else {
            V1_TRACE("{%05d-->%05d} DECAP Error - port-config has changed", ctx->src_ltl, ctx->dest_ltl);
            return;
        }
    }

    const uint16_t frag_flags = h_get16(h, kFragFlags), offset = h_get16(h, kFragOffset), len = h_get16(h, kPayloadLen);
    const uint32_t seq = h_get32(h, kSequence);
    V1_TRACE("{%05d-->%05d} DECAP RESP-PDU - |fl 0x%x plsz %d ofst %d seq %d id 0x%x|0x%x 0x%x|", ctx->src_ltl,
             ctx->dest_ltl, frag_flags, len, offset, seq, h_get32(h, kSender), rf, options);
    if (offset != 0 || (frag_flags & 1) != 0) {
        ctx->vns_flags |= KR_VNS_PKT_LANYX_FRAG;
        res->frag_offset = offset;
        res->frag_seq = seq;
        res->frag_len = len;
    }
}

void read_ping_reply(const uint8_t *h, uint8_t *ping)
{
    const uint16_t text_len = h_get16(h, 22), index = h_get16(h, 20), cmd = h_get16(h, 30), bd = h_get16(h, 28);
    const uint32_t seq = h_get32(h, 24), ip = h_get32(h, 32);
    const uint64_t sent = (uint64_t)h_get32(h, 40) << 32 | h_get32(h, 36);
    if (ping != nullptr) vns_tun_ping_body(ping, text_len, index, seq, cmd, bd, ip, sent);
    V1_TRACE("LANYX-PING DECAP sz %d flags %x seqnum %d cmdID %d bd %d ip %x ts %lu", text_len, index, seq, cmd, bd, ip,
             (unsigned long)sent);
}

}  // namespace

int vs1_decap_lanyxencap(kr_packet_ctx_t *ctx, uint32_t length, uint8_t *h, uint8_t *type_out, uint8_t *ping)
{
    // The type and the options length are read in wire form; a frame too
    // short to hold them is short of any header.
    if (length < KR_LANYX_V1_BASE) {
        if (length > kType) *type_out = h[kType];
        V1_TRACE("{%05d-->%05d} DECAP Bad size %d min %d", ctx->src_ltl, ctx->dest_ltl, length, KR_LANYX_V1_BASE);
        return -1;
    }
    const uint8_t type = h[kType];
    *type_out = type;
    const uint32_t hlen = KR_LANYX_V1_BASE + v1_extension(type) + h[kOptionsLen];
    if (length < hlen) {
        V1_TRACE("{%05d-->%05d} DECAP Bad size %d min %d", ctx->src_ltl, ctx->dest_ltl, length, hlen);
        return -1;
    }
    swap_words(h, hlen);
    const uint16_t received = h_get16(h, kCrc);
    h_put16(h, kCrc, 0);
    const uint16_t computed = vns_tun_crc16(h, hlen);
    if (received != computed) {
        V1_TRACE("{%05d-->%05d} DECAP Bad CRC 0x%x, computed 0x%x", ctx->src_ltl, ctx->dest_ltl, received, computed);
        return -1;
    }
    ctx->vns_flags |= KR_VNS_PKT_FROM_VSN;
    switch (type) {
    case KR_LANYX_NOBODY:
    case KR_LANYX_FLOW_NOTES:
        ctx->dest_ltl = 0;
        break;
    case KR_LANYX_PING_REPLY:
        read_ping_reply(h, ping);
        ctx->dest_ltl = 0;
        break;
    case KR_LANYX_RESPONSE: {
        // The receiving stage gives every frame its result; one without is
        // read into a scratch one rather than refused half-read.
        kr_vns_sdp_result_t scratch{};
        read_response(ctx, ctx->vns_result != nullptr ? ctx->vns_result : &scratch, h);
        break;
    }
    default:
        break;
    }
    return (int)hlen;
}

void vns_tun_put_ping(uint8_t *h, uint32_t at, const uint8_t *body)
{
    const uint64_t sent = kr_get_be64(body + 16);
    h_put16(h, at + 0, kr_get_be16(body + 2));
    h_put16(h, at + 2, kr_get_be16(body + 0));
    h_put32(h, at + 4, kr_get_be32(body + 4));
    h_put16(h, at + 8, kr_get_be16(body + 10));
    h_put16(h, at + 10, kr_get_be16(body + 8));
    h_put32(h, at + 12, kr_get_be32(body + 12));
    h_put32(h, at + 16, (uint32_t)sent);
    h_put32(h, at + 20, (uint32_t)(sent >> 32));
}

void vns_tun_ping_body(uint8_t *ping, uint16_t text_len, uint16_t index, uint32_t seq, uint16_t cmd, uint16_t bd,
                       uint32_t ip, uint64_t sent)
{
    kr_put_be16(ping + 0, text_len);
    kr_put_be16(ping + 2, index);
    kr_put_be32(ping + 4, seq);
    kr_put_be16(ping + 8, cmd);
    kr_put_be16(ping + 10, bd);
    kr_put_be32(ping + 12, ip);
    kr_put_be64(ping + 16, sent);
}
