// Segmentation and checksums before the lanyx encapsulation, and the list
// stage's encapsulation and fragmentation: the segmentation check, the
// software checksum, the preparation of a Pellam node's frame, the cut of a
// large TCP frame into segments that each carry their own outer head and
// header, the two halves of a Pellam node's encapsulation and the completion
// of an unfinished header, with the two layer-3 pre-fragments or the two
// lanyx layer-2 fragments of a frame too long for its path.
//
// Ownership: a packet handed to the completion is its own whatever the
// result. What it puts on the context's list is the caller's; on a failure
// everything else it held is freed here, so that the caller's release of the
// list frees each packet once.
//
// Lengths and limits are signed: a port channel without its entry gives the
// MTU -1, and every frame toward it must end in the fragmentation-limit drop
// rather than wrap into a huge fragment size.
#include <cstring>

#include "kr_bytes.h"
#include "kr_l3_module.h"
#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krip_cksum.h"
#include "krlisp.h"
#include "krlisp_tso.h"
#include "krlog.h"
#include "krport_link.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_neighbours.h"
#include "krsdp_vsn.h"
#include "krsdptun.h"

#define TUN_TRACE(...) KR_LOG(kr_debug_print_lanyxtun, KR_LVL_DEBUG, __VA_ARGS__)
#define TUN_ERR(...) KR_LOG(kr_debug_print_lanyxtun, KR_LVL_LOG, __VA_ARGS__)
#define TUN_LIMIT(...) KR_LOG(kr_debug_print_lanyxtun, KR_LVL_ERROR, __VA_ARGS__)

// Cuts a large TCP frame into segments under 'max' bytes and queues them on the context's list. It
// owns 'pkt' from the call on: a failure has already released it, so a caller that gets -1 must
// not free it again.
int vns_handle_tso(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint8_t layer3, uint32_t ip, int32_t max,
                   vs_lanyxencap_t *record);
// Splits an encapsulated layer-2 frame longer than 'max' into two lanyx fragments on the context's
// list. As with the segmenter, 'pkt' is consumed on success and on failure.
int vns_handle_l2frag(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, int32_t max, vs_lanyxencap_t *record);

namespace {

constexpr uint8_t kProtoTcp = 6, kProtoUdp = 17;
// Room asked for in front of a clone made for the checksum, so that the encapsulation that follows
// has space to grow the frame forward.
constexpr uint32_t kHeadroom = 128;
constexpr int32_t kDefaultMtu = 9000, kShortMtu = 1500, kNoMtu = -1;
// Taken off the frame limit when the context carries a segment id: an uplink limit of 1514 becomes
// 1464.
constexpr int32_t kSegmentRoom = 50;        // the overlay head of a segment bridge domain
constexpr uint32_t kPcNone = 8;
// The node types measured against 1500 bytes toward a destination that is
// neither an uplink nor a port channel.
constexpr uint8_t kTypeShortA = 2, kTypeShortB = 6;

// The inner layer-2 head the segmenter steps over, by the saved head type.
constexpr uint16_t kInnerHead[5] = {0, 14, 22, 22, 22};

inline int sltl(const kr_packet_ctx_t *c) { return (int)c->src_ltl; }
inline int dltl(const kr_packet_ctx_t *c) { return (int)c->dest_ltl; }
inline char dir_of(const kr_packet_ctx_t *c) { return (c->vns_flags & KR_VNS_PKT_INGRESS) != 0 ? 'I' : 'E'; }

using local_list_t = kr_local_pktlist_t;

// Looks a node up for the encapsulation. An index above 255 and a node not in use both give null,
// so callers need a single test before they read the node's fields.
const kr_vns_sdp_vsn_t *usable_node(uint32_t index)
{
    return index <= 255 && kr_vns_sdp_vsn_usable(index) ? kr_vns_sdp_vsn(index) : nullptr;
}

// The context follows the first packet of its list, the one that leaves first.
void settle(kr_packet_ctx_t *ctx)
{
    // Expects a packet on the list: the head is used without a null test, so this belongs after a
    // successful enqueue. Callers of the list stage then find packet, length and mapped length in
    // agreement.
    vmk_PktHandle *head = kr_platform_pktlist_head(ctx->pktlist);
    ctx->platform_pkt = head;
    ctx->length = kr_platform_packet_length(head);
    ctx->mapped_len = (uint16_t)kr_platform_packet_mapped_length(head);
}

void dump_list(kr_packet_ctx_t *ctx)
{
    // Both the print switch and the debug level must be on. The dump covers the mapped bytes of a
    // packet, which can be fewer than its length.
    if (vns_tun_print_headers == 0 || (kr_debug_print_lanyxtun & KR_LVL_DEBUG) == 0) return;
    for (vmk_PktHandle *p = kr_platform_pktlist_head(ctx->pktlist); p != nullptr;
         p = kr_platform_pktlist_next(ctx->pktlist, p))
        vns_packet_hex_dump(kr_platform_packet_data_header(p), kr_platform_packet_mapped_length(p));
}

// The MTU toward an uplink or a port channel, or the node type's default.
int32_t path_mtu(const kr_packet_ctx_t *ctx, uint8_t node_type)
{
    // The result is an MTU without the 14-byte Ethernet header, which the completion adds. Uplinks
    // are asked first, then port channels; a destination that is neither has no port MTU read and
    // falls through to the node type's figure.
    const uint32_t ltl = ctx->dest_ltl;
    if (kr_ltl_is_phys(ltl)) {
        const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        return e != nullptr ? (int32_t)e->mtu : kDefaultMtu;
    }
    if (kr_ltl_is_pc(ltl)) {
        const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        // Tested before the range check below, so that a port entry with this index gets 9000 and
        // not the error path, whatever KR_MAX_PC is.
        if (e != nullptr && e->pc_entry_index == kPcNone) return kDefaultMtu;
        if (e == nullptr || e->pc_entry_index >= KR_MAX_PC) {
            TUN_ERR("Error retrieving port-MTU ");
            // The -1 travels on as a signed limit: the completion makes it 13, the fragment size
            // comes out negative, and the frame ends in the fragmentation-limit drop.
            return kNoMtu;
        }
        const kr_portchannel_entry_t &pc = kr_portchannel_table[e->pc_entry_index];
        // The first member whose MTU can be read decides for the whole channel; the members are
        // not compared for the smallest one. The port count is capped at the array's size before
        // it serves as a loop bound.
        for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
            const uint32_t n = pc.num_ports[sg] < KR_PC_MAX_MEMBERS ? pc.num_ports[sg] : KR_PC_MAX_MEMBERS;
            for (uint32_t m = 0; m < n; m++) {
                const uint32_t member = pc.mem_lltl[sg][m];
                if (member == 0) continue;
                uint8_t buf[4] = {};
                // The MTU comes back as four little-endian bytes. A member that cannot be read is
                // passed over, and the next one is tried.
                if (kr_get_port_mtu(member | KR_LTL_ACTUAL_FLAG, buf) == 0) return (int32_t)kr_get_le32(buf);
            }
        }
        return kDefaultMtu;
    }
    return node_type == kTypeShortA || node_type == kTypeShortB ? kShortMtu : kDefaultMtu;
}

// Reads 'len' bytes at 'offset' of the frame, mapped or not.
bool peek(vmk_PktHandle *pkt, uint32_t offset, uint32_t len, uint8_t *out)
{
    // The length test comes first, so no copy is attempted past the frame's end. The headers can
    // lie beyond the mapped part, which is why they are copied out and not read in place.
    return offset + len <= kr_platform_packet_length(pkt) && kr_platform_copy_unmapped(pkt, len, offset, out) == 0;
}

}  // namespace

// ---- Segmentation and checksums ---------------------------------------------------------------------

int vns_check_tso(kr_packet_ctx_t *ctx)
{
    // Decides whether the frame must be cut into segments. On 1 it has set KR_VNS_PKT_SEGMENT,
    // which vns_tun_encap_complete reads later to take the segmentation road. A frame that cannot
    // be parsed as TCP over IP gives 0 and goes on as an ordinary frame.
    if (ctx == nullptr || ctx->platform_pkt == nullptr) return 0;
    kr_packet_request_headers(ctx, 0x3);
    vmk_PktHandle *pkt = ctx->platform_pkt;
    if (!vns_carries_ip(ctx) || kr_platform_packet_is_large_tcp(pkt) == 0) return 0;
    const uint32_t mss = kr_platform_packet_get_large_tcp_mss(pkt);
    // IPv6 as the host hands its large packets over: TCP right behind the header.
    uint8_t ip[40];
    // Twenty bytes are enough to tell the IP version; the remaining twenty are fetched below once
    // the frame has proved to be IPv6, since a short IPv4 frame may not have them.
    if (!peek(pkt, ctx->l3_offset, 20, ip)) return 0;
    const bool v6 = (ip[0] >> 4) == 6;
    if (v6 ? !peek(pkt, ctx->l3_offset, 40, ip) || ip[6] != kProtoTcp : (ip[0] >> 4) != 4 || ip[9] != kProtoTcp)
        return 0;
    const uint32_t ihl = v6 ? 40 : (uint32_t)(ip[0] & 0x0F) * 4;
    uint8_t doff = 0;
    // Byte 12 of the TCP header holds the header length in its upper four bits, in 32-bit words:
    // 0x50 gives 5 words, 20 bytes.
    if (ihl < 20 || !peek(pkt, ctx->l3_offset + ihl + 12, 1, &doff)) return 0;
    const int32_t hdr_len = (int32_t)(ihl + (uint32_t)(doff >> 4) * 4);
    // IPv4's length field counts its own header, IPv6's does not, hence the 40 added back. With 20
    // bytes of TCP header, an IPv4 total of 9000 gives 9000 - 40 = 8960, and an IPv6 length of
    // 8980 gives 8980 + 40 - 60 = 8960.
    const int32_t payload = v6 ? (int32_t)kr_get_be16(ip + 4) + 40 - hdr_len : (int32_t)kr_get_be16(ip + 2) - hdr_len;
    const int32_t opts = 4 * ctx->vns_opt_words;
    TUN_TRACE("TSO check mss %u tcp_payload_len %d hdr_len %d l3_offset %d tcp_ip_hdr_len %d opts %d", mss, payload,
              hdr_len, (int)ctx->l3_offset, hdr_len, opts);
    // The options share the segment's room with the payload. With an mss of 1460, a payload of
    // 1460 passes whole, but two option words make it 1468 and the frame is segmented. The 64-bit
    // compare keeps a negative payload from turning into a large unsigned number.
    if ((int64_t)payload + opts > (int64_t)mss) {
        ctx->vns_flags |= KR_VNS_PKT_SEGMENT;
        return 1;
    }
    return 0;
}

namespace {

// An IPv6 frame's open TCP or UDP checksum ('room' bytes from its header):
// a guest's IPv6 leaves it to the card as IPv4 does, and no card finishes
// it inside the lanyx head. Another next header passes as another protocol
// does.
int complete_v6(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint8_t *ip, uint32_t room)
{
    const char *fn = "vns_handle_csum_offload";
    // 'room' is what the frame holds from the IPv6 header on; fewer than 40 bytes cannot hold the
    // fixed header whose fields are read next.
    if (room < 40) return -1;
    if (ip[6] != kProtoTcp && ip[6] != kProtoUdp) return 0;
    if (kr_l4_checksum_complete_v6(ip, room) != 0) {
        TUN_TRACE("%s: insufficient mapping %d(%d), %d", fn, (int)(ctx->l3_offset + 40 + kr_get_be16(ip + 4)),
                  (int)(ctx->l3_offset + room), (int)(ctx->l3_offset + room));
        return -1;
    }
    TUN_TRACE("%s: Turned OFF checksum offloading", fn);
    // Cleared after the sum has been written, never before: a failure above leaves the mark in
    // place, so the frame still counts as one with an open checksum.
    kr_platform_packet_clear_must_csum(pkt);
    return 0;
}

}  // namespace

// The gate for both the segmentation check and the software checksum: either one reads IP fields
// at l3_offset, which mean nothing in another kind of frame.
bool vns_carries_ip(const kr_packet_ctx_t *ctx)
{
    return ctx->rx_type == KR_RX_TYPE_IPV4 || ctx->ethertype == KR_VNS_ETHERTYPE_IPV6;
}

// Finishes an open TCP or UDP checksum in software. It may replace the context's packet by a
// clone, so callers must take ctx->platform_pkt afresh afterwards. A result of -1 leaves either a
// packet still held by the context or a null pointer, when the packet is already gone.
int vns_handle_csum_offload(kr_packet_ctx_t *ctx)
{
    const char *fn = "vns_handle_csum_offload";
    vmk_PktHandle *pkt = ctx->platform_pkt;
    if (pkt == nullptr) return -1;
    const uint32_t length = kr_platform_packet_length(pkt);
    // The sum reads the segment to its last byte and writes into its header, so the frame must be
    // wholly mapped and writable. Otherwise a clone takes its place.
    if (kr_platform_packet_mapped_length(pkt) < length || kr_platform_packet_is_writable(pkt) == 0) {
        const uint32_t old_mapped = kr_platform_packet_mapped_length(pkt);
        vmk_PktHandle *clone = kr_platform_clone_packet(pkt, length, kHeadroom);
        kr_platform_free_packet(pkt);
        if (clone == nullptr) {
            TUN_ERR("SDPTUN_INTERNAL_ERR %s: pkt clone for mapping, failed", fn);
            // The original was freed before the clone was tested. Without this reset the context
            // would keep pointing at it, and a later release would free it twice.
            ctx->platform_pkt = nullptr;
            return -1;
        }
        vns_tun_repoint_packetcontext(ctx, clone);
        pkt = clone;
        if (kr_platform_packet_mapped_length(pkt) < length) {
            TUN_TRACE("%s: insufficient mapping %d(%d), %d", fn, (int)kr_platform_packet_mapped_length(pkt),
                      (int)old_mapped, (int)length);
            return -1;
        }
    }
    uint8_t *frame = kr_platform_packet_mac_header(pkt);
    if (frame == nullptr) {
        TUN_ERR("SDPTUN_INTERNAL_ERR %s: return NULL. pc->platform_pkt = %p", fn, static_cast<void *>(pkt));
        return -1;
    }
    const uint32_t l3 = ctx->l3_offset;
    // Twenty bytes cover the fixed IPv4 header and the version nibble that sends an IPv6 frame to
    // complete_v6, which makes its own check for 40.
    if (l3 + 20 > length) return -1;
    uint8_t *ip = frame + l3;
    if ((ip[0] >> 4) == 6) return complete_v6(ctx, pkt, ip, length - l3);
    const uint8_t proto = ip[9];
    // Other protocols are no error: they return 0 with the frame and its checksum mark unchanged.
    if ((ip[0] >> 4) != 4 || (proto != kProtoTcp && proto != kProtoUdp)) return 0;
    const uint32_t ihl = (uint32_t)(ip[0] & 0x0F) * 4;
    const uint32_t total = kr_get_be16(ip + 2);
    // Offset of the checksum field within the transport header: 16 for TCP, 6 for UDP.
    const uint32_t field_at = proto == kProtoTcp ? 16 : 6;
    // The lengths are the sender's: the sum must cover the frame's own bytes only.
    if (ihl < 20 || total < ihl + field_at + 2 || l3 + total > length) {
        TUN_TRACE("%s: insufficient mapping %d(%d), %d", fn, (int)(l3 + total), (int)length, (int)length);
        return -1;
    }
    uint8_t *seg = ip + ihl;
    const uint32_t seg_len = total - ihl;
    // The field's present value seeds the sum. No pseudo-header is added here, so the field must
    // already hold that part, as it does in a frame whose checksum was left open. Zeroing the
    // field afterwards keeps the seed from being counted twice in the loop.
    uint32_t sum = kr_get_be16(seg + field_at);
    kr_put_be16(seg + field_at, 0);
    uint32_t i = 0;
    for (; i + 1 < seg_len; i += 2) {
        sum += kr_get_be16(seg + i);
        // Folding the carry back at each step keeps the sum within 16 bits: 0xFFFF + 0x0003 is
        // 0x10002, which folds to 0x0003. One fold is enough, since two 16-bit values carry at
        // most once.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (i < seg_len) {
        // A last odd byte counts as the high half of a word padded with zero: 0xAB is added as
        // 0xAB00.
        sum += (uint32_t)seg[i] << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    uint16_t check = (uint16_t)~sum;
    // A UDP checksum of 0 would read as "none".
    if (proto == kProtoUdp && check == 0) check = 0xFFFF;
    kr_put_be16(seg + field_at, check);
    TUN_TRACE("%s: Turned OFF checksum offloading", fn);
    kr_platform_packet_clear_must_csum(pkt);
    return 0;
}

// Prepares a frame before its header is written: the segmentation decision first, then the
// checksum. After -1 the context may have no packet left, because the checksum step can free it.
int vns_tun_encap_preprocess(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr || ctx->platform_pkt == nullptr) return -1;
    bool skip = false;
    // A frame that will be cut skips the checksum here: a sum over the whole payload would fit
    // none of its segments. A large TCP frame that stays in one piece gets 0 from the check and is
    // summed below like others.
    if (kr_platform_packet_is_large_tcp(ctx->platform_pkt) != 0) skip = vns_check_tso(ctx) == 1;
    kr_packet_request_headers(ctx, 0x3);
    if (!skip && vns_carries_ip(ctx) && kr_platform_packet_is_must_csum(ctx->platform_pkt) != 0 &&
        vns_handle_csum_offload(ctx) < 0)
        return -1;
    // Kept for vns_handle_tso, which runs after the encapsulation and picks the inner head's
    // length by this value.
    ctx->saved_l2_encap = ctx->l2_encap;
    return 0;
}

// Takes the encapsulation off, lets kr_sw_tso cut the inner frame, then puts an outer head and a
// lanyx header on each segment. The first segment reuses the original header and sequence, later
// ones get their own. On failure the segments already queued stay on the context's list for the
// caller, and the rest are freed here.
int vns_handle_tso(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint8_t layer3, uint32_t ip, int32_t max,
                   vs_lanyxencap_t *record)
{
    const uint32_t overhead = record->overhead;
    const uint8_t version = record->version & 7;
    const uint16_t inner = ctx->saved_l2_encap < 5 ? kInnerHead[ctx->saved_l2_encap] : 0;
    uint8_t kept[256];
    // The encapsulation is saved before it is cut off, as the segments are rebuilt from it. The
    // completion refuses an overhead above 0xFF, so 256 bytes hold it.
    if (!peek(pkt, 0, overhead, kept) || vns_tun_downsize_pkt(pkt, overhead) == nullptr) {
        TUN_TRACE("{%05d-->%05d} TSO downsize failed", sltl(ctx), dltl(ctx));
        kr_platform_free_packet(pkt);
        return -1;
    }
    // 'max' limits the finished frame, so the segmenter gets what is left after the encapsulation:
    // a limit of 1514 with an overhead of 30 leaves 1484 bytes for a segment.
    const int32_t inner_max = max - (int32_t)overhead;
    TUN_TRACE("%s: max inner packet len %d", "vns_handle_tso", inner_max);

    local_list_t segs;
    vmk_PktHandle *slot = pkt;
    if (ctx->platform_pkt == pkt) ctx->platform_pkt = nullptr;   // the segmenter may replace it
    // A negative result is a failure, 0 means the frame was not split and is still in 'slot', and
    // a positive one is the number of segments waiting in the local list.
    const int32_t n = kr_sw_tso(ctx, &slot, segs.list(), inner, inner_max);
    if (n < 0) {
        TUN_TRACE("{%05d-->%05d} TSO split failed", sltl(ctx), dltl(ctx));
        if (slot != nullptr) kr_platform_free_packet(slot);
        return -1;
    }
    vmk_PktHandle *seg = slot;
    if (n > 0) {
        TUN_TRACE("%s: TSO %d segments", "vns_handle_tso", n);
        if (KR_ASSERT_FAILS(slot == nullptr)) kr_platform_free_packet(slot);
        seg = kr_platform_pktlist_dequeue(segs.list(), nullptr);
    }
    // kr_l3_encap works on the same context; the destination is put back after each call, so that
    // later segments and the caller go by the original one.
    const uint32_t kept_dest = ctx->dest_ltl;
    const uint32_t option_bytes = 4u * ctx->vns_opt_words;
    // With the finish flag the headers are completed here, since no later stage visits the
    // segments.
    const uint16_t flags = (uint16_t)(record->flags | KR_LANYX_F_FINISH);
    bool first = true;
    int rc = 0;
    while (seg != nullptr) {
        const uint32_t len = kr_platform_packet_length(seg);
        // The first segment keeps the sequence of the original frame. The others take a fresh one,
        // so no two segments share a number.
        if (!first) record->sequence = vns_tun_next_seqno();
        record->payload_length = (uint16_t)len;
        record->fragment_offset = 0;
        record->flags = flags;
        uint8_t *frame = nullptr;
        if (layer3 == 0) {
            // The segmenter returned bare inner frames; this opens the room for outer head and
            // header again, and the mapped length must cover it before anything is copied in.
            if (kr_platform_packet_pull(seg, overhead) != 0 ||
                (frame = kr_platform_packet_data_header(seg)) == nullptr ||
                kr_platform_packet_mapped_length(seg) < overhead) {
                TUN_TRACE("{%05d-->%05d} TSO L2 encap failed %d", sltl(ctx), dltl(ctx), -1);
                rc = -1;
                break;
            }
            // The saved bytes still hold the first segment's outer head. For the others a new one
            // is written with their own frame length, and the part behind it is copied from the
            // saved header.
            if (first) {
                memcpy(frame, kept, overhead);
            } else {
                record->frame_len = (uint16_t)kr_platform_packet_length(seg);
                const int r = vns_tun_add_l2_encap(frame, record);
                if (r != 0) {
                    TUN_TRACE("{%05d-->%05d} TSO L2 encap failed %d", sltl(ctx), dltl(ctx), r);
                    rc = -1;
                    break;
                }
                memcpy(frame + KR_VNS_L2_ENCAP_LEN, kept + KR_VNS_L2_ENCAP_LEN, overhead - KR_VNS_L2_ENCAP_LEN);
            }
        } else {
            // The layer-3 call takes its packet from the context as well as through the pointer,
            // and may hand back another one. The frame address is therefore read after it, and the
            // context lets go of the packet so that it cannot be freed through both.
            ctx->platform_pkt = seg;
            const int r = kr_l3_encap(kr_vns_sdp_l3_appid, &seg, kr_vns_sdp_l3_port, ip, ctx,
                                      overhead - KR_VNS_L3_ENCAP_LEN, option_bytes);
            ctx->dest_ltl = kept_dest;
            ctx->platform_pkt = nullptr;
            frame = seg != nullptr ? kr_platform_packet_data_header(seg) : nullptr;
            if (r != 0 || frame == nullptr || kr_platform_packet_mapped_length(seg) < overhead) {
                if (first)
                    TUN_TRACE("{%05d-->%05d} TSO L3 encap update failed %d", sltl(ctx), dltl(ctx), r);
                else
                    TUN_TRACE("{%05d-->%05d} TSO L3 encap failed %d", sltl(ctx), dltl(ctx), r);
                rc = -1;
                break;
            }
            record->frame_len = (uint16_t)kr_platform_packet_length(seg);
            memcpy(frame + KR_VNS_L3_ENCAP_LEN, kept + KR_VNS_L3_ENCAP_LEN, overhead - KR_VNS_L3_ENCAP_LEN);
        }
        // Queued before its header is written: from here on the segment belongs to the list, and a
        // failure below must not free it.
        kr_platform_pktlist_enqueue(ctx->pktlist, seg, nullptr);
        // The first segment carries the saved header, which is updated and finished; the others
        // have theirs written from the record.
        if (first) {
            vs_updateheader_ops[version](ctx, seg, layer3, record);
        } else if (vs_add_ops[version](frame + (layer3 != 0 ? KR_VNS_L3_ENCAP_LEN : KR_VNS_L2_ENCAP_LEN), record) <
                   0) {
            seg = nullptr;   // on the list: the caller's
            rc = -1;
            break;
        }
        first = false;
        seg = kr_platform_pktlist_dequeue(segs.list(), nullptr);
    }
    if (rc != 0) {
        // Covers the segment in hand that has not been queued yet; the line below it releases
        // those still waiting in the local list.
        if (seg != nullptr) kr_platform_free_packet(seg);
        kr_platform_pktlist_free(segs.list());
        return -1;
    }
    return 0;
}

// ---- The list stage ------------------------------------------------------------------------------------

int vns_tun_encap_list(kr_packet_ctx_t *ctx, vmk_PktHandle **slot, uint8_t pdu_type)
{
    // The first half of the encapsulation: makes room in front of the frame and writes the outer
    // head and a header left unfinished, which vns_tun_encap_complete later reads back. Once the
    // slot test has passed, a failure frees the packet and empties the slot, so the caller has
    // nothing to release.
    if (slot == nullptr || *slot == nullptr) {
        if (ctx != nullptr) TUN_TRACE("{%05d-->%05d} ENCAP Bad pkt", sltl(ctx), dltl(ctx));
        return -1;
    }
    vmk_PktHandle *pkt = *slot;
    // Captures 'pkt' by reference, so after the switch to a clone below it frees the clone and not
    // the original. The context's pointer is cleared first if it names the same packet.
    auto fail = [&]() {
        if (ctx->platform_pkt == pkt) ctx->platform_pkt = nullptr;
        kr_platform_free_packet(pkt);
        *slot = nullptr;
        return -1;
    };
    const uint32_t index = ctx->vsn_index;
    const kr_vns_sdp_vsn_t *node = usable_node(index);
    if (node == nullptr) {
        TUN_TRACE("{%05d-->%05d} ENCAP (%c) vsn does not exist", sltl(ctx), dltl(ctx), dir_of(ctx));
        return fail();
    }
    const uint8_t version = kr_vsn_get(node->version) & 7;
    const uint8_t layer3 = (kr_vsn_get(node->flags) & KR_VSN_L3) != 0 ? 1 : 0;
    const uint32_t length = kr_platform_packet_length(pkt);
    const uint32_t mapped = kr_platform_packet_mapped_length(pkt);
    const uint32_t overhead = vs_encap_overhead(version, layer3, pdu_type, 0);
    // The record keeps the overhead in 8 bits, so a larger value is taken as an error before it
    // could be cut short.
    if (overhead > 0xFF) {
        TUN_TRACE("{%05d-->%05d} ENCAP (%c) error %d", sltl(ctx), dltl(ctx), dir_of(ctx), -1);
        return fail();
    }
    // The list road writes a layer-2 head only: a layer-3 Pellam node has no
    // place for the header it would leave unfinished.
    if (layer3 != 0) {
        TUN_TRACE("{%05d-->%05d} ENCAP (%c) ERROR adding l2 encap", sltl(ctx), dltl(ctx), dir_of(ctx));
        return fail();
    }
    vs_lanyxencap_t record{};
    record.pdu_type = pdu_type;
    record.overhead = (uint8_t)overhead;
    record.flags = KR_LANYX_F_OWN_SMAC;
    // The frame's own source address, read before the pull: afterwards offset 6 lies in the new
    // outer head.
    if (!peek(pkt, 6, 6, record.mac)) {
        TUN_TRACE("{%05d-->%05d} ENCAP Bad pkt", sltl(ctx), dltl(ctx));
        return fail();
    }
    record.sequence = vns_tun_next_seqno();
    record.fragment_offset = 0;
    // The payload is the frame as it arrived, while frame_len is taken after the pull: 1000 bytes
    // with an overhead of 30 give a payload of 1000 and a frame of 1030.
    record.payload_length = (uint16_t)length;
    record.source_word = ctx->src_ltl;
    record.dst_ltl = ctx->dest_ltl;
    record.node.index = (uint16_t)index;
    record.version = version;
    record.packet = ctx;

    // A partly mapped frame goes straight to the clone, without a pull on the original. The same
    // clone serves a frame that has no headroom left.
    if (length > mapped || kr_platform_packet_pull(pkt, overhead) != 0) {
        vmk_PktHandle *clone = kr_platform_clone_packet(pkt, length, KR_VNS_ENCAP_HEADROOM);
        if (clone == nullptr) {
            TUN_TRACE("{%05d-->%05d} ENCAP (%c) Failed to allocate new packet len %d", sltl(ctx), dltl(ctx),
                      dir_of(ctx), (int)length);
            return fail();
        }
        if (kr_platform_packet_pull(clone, overhead) != 0) {
            TUN_TRACE("{%05d-->%05d} ENCAP (%c) Failed to pull new packet", sltl(ctx), dltl(ctx), dir_of(ctx));
            kr_platform_free_packet(clone);
            return fail();
        }
        // The context follows the clone if it pointed at the original, which is freed next.
        if (ctx->platform_pkt == pkt) ctx->platform_pkt = clone;
        kr_platform_free_packet(pkt);
        pkt = *slot = clone;
    }
    TUN_TRACE("{%05d-->%05d} ENCAP ovrhd %d, maxplsz %d, origpktlen %d, pktmappedlen %d seqno %d", sltl(ctx),
              dltl(ctx), (int)overhead, (int)(KR_VNS_MAX_FRAME - overhead), (int)length,
              (int)kr_platform_packet_mapped_length(pkt), (int)record.sequence);
    record.frame_len = (uint16_t)kr_platform_packet_length(pkt);
    uint8_t *frame = kr_platform_packet_data_header(pkt);
    if (frame == nullptr || kr_platform_packet_mapped_length(pkt) < overhead ||
        vns_tun_add_l2_encap(frame, &record) != 0) {
        TUN_TRACE("{%05d-->%05d} ENCAP (%c) ERROR adding l2 encap", sltl(ctx), dltl(ctx), dir_of(ctx));
        return fail();
    }
    // The outer head is written, so its flag gives way. The finish flag stays out: the completion
    // expects this header in host order and reads its fields back from it.
    record.flags = KR_LANYX_F_CLEAR;
    record.profile_id = ctx->vns_profile_id;
    // The path index sits above a 4-bit position: index 5 and position 3 give 0x53.
    record.path_id = (uint16_t)((ctx->vns_path_index << 4) | (ctx->vns_position & 0x0F));
    record.pdu_object = ctx;
    const int added = vs_add_ops[version](frame + KR_VNS_L2_ENCAP_LEN, &record);
    if (added < 0) {
        TUN_TRACE("{%05d-->%05d} ENCAP (%c) error %d", sltl(ctx), dltl(ctx), dir_of(ctx), added);
        return fail();
    }
    return 0;
}

// Turns the frame in place into the first fragment and copies its tail into a second packet. A
// fragment's header may be longer than the one already written, so the frame may first have to
// grow at the front.
int vns_handle_l2frag(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, int32_t max, vs_lanyxencap_t *record)
{
    const char *fn = "vns_handle_l2frag";
    const uint8_t version = record->version & 7;
    const int32_t overhead = record->overhead;
    const int32_t frag_overhead = (int32_t)vs_overhead_ops[version](record->pdu_type, 0, KR_LANYX_F_LATER_FRAG) +
                                  (int32_t)KR_VNS_L2_ENCAP_LEN;
    // Rounded down to a multiple of 16, then less 64, so the fragment size and the offset built
    // from it stay multiples of 16. With a limit of 1514 and a fragment overhead of 38: 1476
    // becomes 1472, and the size is 1408.
    const int32_t step = (max - frag_overhead) & ~15;
    const int32_t fragsize = step - 64;
    const int32_t length = (int32_t)kr_platform_packet_length(pkt);
    const int32_t payload = length - overhead;
    // Two fragments are the most a frame may take. A limit too small for the headers makes
    // 'fragsize' zero or negative, and a frame with payload is dropped here as well, so the loop
    // below runs with a positive step.
    if ((int64_t)payload > 2 * (int64_t)fragsize) {
        TUN_LIMIT("Packet exceeds L2 fragmentation limit, dropping");
        kr_platform_free_packet(pkt);
        return -1;
    }
    // A version-2 data header carries no sequence: the fragments take one of
    // their own, so that a node can tell two frames' fragments apart.
    if (record->sequence == 0) record->sequence = vns_tun_next_seqno();
    // The flags as they came in; each header below adds its own fragment bits to this base and not
    // to the previous header's.
    const uint16_t rflags = record->flags;

    const int32_t grow = frag_overhead - overhead;
    const bool mapped = kr_platform_packet_mapped_length(pkt) >= (uint32_t)length;
    // No extra room is needed, but the tail is copied straight from this frame further down, so it
    // must still be mapped to its end.
    if (grow == 0) {
        if (!mapped) {
            vmk_PktHandle *clone = kr_platform_clone_packet(pkt, (uint32_t)length, 0);
            kr_platform_free_packet(pkt);
            if (clone == nullptr || kr_platform_packet_mapped_length(clone) < (uint32_t)length) {
                TUN_TRACE("{%05d-->%05d} L2-FRAGMENT pkt-alloc failed", sltl(ctx), dltl(ctx));
                if (clone != nullptr) kr_platform_free_packet(clone);
                return -1;
            }
            pkt = clone;
        }
    } else if (!mapped || kr_platform_packet_pull(pkt, (uint32_t)grow) != 0) {
        vmk_PktHandle *copy = kr_platform_packet_alloc_copy(pkt, (uint32_t)grow);
        kr_platform_free_packet(pkt);
        if (copy == nullptr || kr_platform_packet_mapped_length(copy) < (uint32_t)(length + grow)) {
            TUN_TRACE("{%05d-->%05d} L2-FRAGMENT pkt-alloc failed", sltl(ctx), dltl(ctx));
            if (copy != nullptr) kr_platform_free_packet(copy);
            return -1;
        }
        pkt = copy;
    }
    uint8_t *frame = kr_platform_packet_data_header(pkt);
    if (frame == nullptr || kr_platform_packet_mapped_length(pkt) < (uint32_t)(length + grow)) {
        TUN_TRACE("{%05d-->%05d} L2-FRAGMENT pkt-alloc failed", sltl(ctx), dltl(ctx));
        kr_platform_free_packet(pkt);
        return -1;
    }
    // Moves the outer head to the new front. The payload stays where it is, which is now
    // 'frag_overhead' bytes in; the header between them is written again below. The two ranges can
    // overlap, hence memmove.
    if (grow != 0) memmove(frame, frame + grow, KR_VNS_L2_ENCAP_LEN);

    record->fragment_offset = 0;
    // Without the finish flag: the loop copies this header into the later fragment, and it is
    // finished after the loop.
    record->flags = (uint16_t)(rflags | KR_LANYX_F_MORE_FIRST);
    record->payload_length = (uint16_t)fragsize;
    if (vs_add_ops[version](frame + KR_VNS_L2_ENCAP_LEN, record) < 0) {
        kr_platform_free_packet(pkt);
        return -1;
    }
    TUN_TRACE("{%05d-->%05d} L2-FRAGMENT adjusted first-frag; encaplen %d, encap_overhead %d, frag_overhead %d",
              sltl(ctx), dltl(ctx), length + grow, overhead, frag_overhead);

    // Under the limit above this runs once: a payload of 2000 with a size of 1408 gives one later
    // fragment at offset 1408 with 592 bytes and no more to follow.
    for (int32_t off = fragsize; off < payload; off += fragsize) {
        const int32_t piece = payload - off < fragsize ? payload - off : fragsize;
        const bool more = off + piece < payload;
        vmk_PktHandle *next = kr_platform_packet_alloc((uint32_t)(frag_overhead + piece));
        uint8_t *to = next != nullptr ? kr_platform_packet_data_header(next) : nullptr;
        if (to == nullptr || kr_platform_set_pkt_len(next, (uint32_t)(frag_overhead + piece)) != 0 ||
            kr_platform_packet_mapped_length(next) < (uint32_t)(frag_overhead + piece)) {
            TUN_ERR("%s: ERROR allocating packet.", fn);
            if (next != nullptr) kr_platform_free_packet(next);
            kr_platform_free_packet(pkt);
            return -1;
        }
        memcpy(to + KR_VNS_L2_ENCAP_LEN, frame + KR_VNS_L2_ENCAP_LEN, (size_t)(frag_overhead - KR_VNS_L2_ENCAP_LEN));
        // The first fragment's frame is whole and mapped (checked above).
        memcpy(to + frag_overhead, frame + frag_overhead + off, (size_t)piece);
        // From here the fragment is the list's. The failures below therefore free 'pkt' alone and
        // leave this one to the caller.
        kr_platform_pktlist_enqueue(ctx->pktlist, next, nullptr);
        record->fragment_offset = (uint16_t)off;
        record->flags = (uint16_t)(rflags | KR_LANYX_F_LATER_FRAG | KR_LANYX_F_FINISH | (more ? KR_LANYX_F_MORE_LATER : 0));
        record->payload_length = (uint16_t)piece;
        record->frame_len = (uint16_t)kr_platform_packet_length(next);
        if (vns_tun_add_l2_encap(to, record) != 0) {
            TUN_ERR("%s: ERROR adding l2 encap", fn);
            kr_platform_free_packet(pkt);
            return -1;
        }
        if (vs_add_ops[version](to + KR_VNS_L2_ENCAP_LEN, record) < 0) {
            kr_platform_free_packet(pkt);
            return -1;
        }
        TUN_TRACE("{%05d-->%05d} L2-FRAGMENT pkt %p l2-seqno %d offset %d sz %d, encaplen %d more frag %d", sltl(ctx),
                  dltl(ctx), static_cast<void *>(next), (int)record->sequence, off, piece, frag_overhead + piece,
                  more ? 1 : 0);
    }

    // The later fragment is already queued, so the first one goes in at the head to leave before
    // it.
    kr_platform_pktlist_add_head(ctx->pktlist, pkt);
    // Cut to its share only now: the loop needed the tail that this drops.
    kr_platform_set_pkt_len(pkt, (uint32_t)(frag_overhead + fragsize));
    // The loop left the later fragment's values in the record, so they are set back to the first
    // one's before its header is finished.
    record->fragment_offset = 0;
    record->flags = (uint16_t)(rflags | KR_LANYX_F_MORE_FIRST | KR_LANYX_F_FINISH);
    record->payload_length = (uint16_t)fragsize;
    vs_updateheader_ops[version](ctx, pkt, 0, record);
    dump_list(ctx);
    return 0;
}

// The second half of the encapsulation: reads the unfinished header back, works out the longest
// frame the path takes, and sends the packet on whole, as segments or as two fragments. On success
// the context describes the head of its list.
int vns_tun_encap_complete(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt)
{
    if (pkt == nullptr) return -1;
    if (ctx == nullptr || ctx->pktlist == nullptr) {
        kr_platform_free_packet(pkt);
        return -1;
    }
    // The packet is this function's now; a pointer left in the context would let the caller free
    // it a second time.
    if (ctx->platform_pkt == pkt) ctx->platform_pkt = nullptr;
    auto fail = [&]() {
        kr_platform_free_packet(pkt);
        return -1;
    };
    const uint32_t index = ctx->vsn_index;
    const kr_vns_sdp_vsn_t *node = usable_node(index);
    if (node == nullptr) {
        TUN_TRACE("{%05d-->%05d} ENCAP-LIST (%c) vsn does not exist", sltl(ctx), dltl(ctx), dir_of(ctx));
        return fail();
    }
    const uint8_t layer3 = (kr_vsn_get(node->flags) & KR_VSN_L3) != 0 ? 1 : 0;
    const uint8_t type = kr_vsn_get(node->type);
    const uint32_t at = layer3 != 0 ? KR_VNS_L3_ENCAP_LEN : KR_VNS_L2_ENCAP_LEN;
    uint8_t *frame = kr_platform_packet_data_header(pkt);

    vs_lanyxencap_t record{};
    // The unfinished header is in host order: its version byte ends its first word.
    int got = -1;
    if (frame != nullptr && kr_platform_packet_mapped_length(pkt) >= at + 8) {
        // Wire byte 0 lies at index 0 ^ 3 = 3 of a host-order word, as in h_get8. The range is
        // checked before the version picks a reader from the table.
        const uint8_t version = frame[at + 3] & 7;
        if (version >= 1 && version < KR_LANYX_VERSIONS) got = vs_retrieve_ops[version](frame + at, &record);
    }
    if (got < 0) {
        TUN_TRACE("{%05d-->%05d} ENCAP-LIST (%c) retrieve prelanyxencap failed", sltl(ctx), dltl(ctx), dir_of(ctx));
        return fail();
    }
    // A Pellam node's outer head already names the frame's own source.
    if (type == KR_VSN_TYPE_PELLAM && layer3 == 0) {
        // Later outer heads, for segments or a second fragment, are written from the record; this
        // makes them carry the same source address as the first.
        record.flags |= KR_LANYX_F_OWN_SMAC;
        memcpy(record.mac, frame + 6, 6);
    }
    const uint32_t wide = vs_encap_overhead(record.version, layer3, record.pdu_type, 0);
    if (wide > 0xFF) {
        TUN_TRACE("{%05d-->%05d} ENCAP-LIST (%c) retrieve prelanyxencap failed", sltl(ctx), dltl(ctx), dir_of(ctx));
        return fail();
    }
    const int32_t overhead = (int32_t)wide;
    record.overhead = (uint8_t)wide;
    record.dst_ltl = ctx->dest_ltl;
    record.profile_id = ctx->vns_profile_id;
    record.node.index = (uint16_t)index;
    record.pdu_object = ctx;
    record.packet = ctx;
    const int32_t length = (int32_t)kr_platform_packet_length(pkt);

    int32_t max;
    // The limits count the 14-byte Ethernet header, as the packet lengths do. At layer 3 the
    // context supplies the MTU, at layer 2 the destination port or node type: 9000 gives 9014, a
    // segment id lowers it to 8964, and two option words to 8956.
    if (layer3 != 0) {
        max = (int32_t)ctx->encap_mtu + 14;
    } else {
        max = path_mtu(ctx, type) + 14;
        if (ctx->segment_id != 0) max -= kSegmentRoom;
    }
    const int32_t opt = 4 * ctx->vns_opt_words;
    if (opt != 0) {
        TUN_TRACE("{%05d-->%05d} ENCAP-LIST reduce maxpktlen %d by opt_len %d", sltl(ctx), dltl(ctx), max, opt);
        max -= opt;
    }

    // Comes before the length test: the preprocessing marked this frame by its mss, so it is cut
    // even if it would fit the path.
    if ((ctx->vns_flags & KR_VNS_PKT_SEGMENT) != 0) {
        if (vns_handle_tso(ctx, pkt, layer3, kr_vsn_get(node->ip), max, &record) != 0) return -1;
        settle(ctx);
        return 0;
    }

    const int32_t payload = length - overhead;
    TUN_TRACE("{%05d-->%05d} ENCAP-LIST maxpktlen %d, ovrhd %d, maxplsz %d, origpktlen %d pdu_type %d sp_id %d "
              "flags %#x",
              sltl(ctx), dltl(ctx), max, overhead, max - overhead, length, (int)record.pdu_type,
              (int)record.profile_id, (unsigned)record.flags);

    if (length <= max) {
        if (layer3 == 0 && length > kShortMtu + 14 && !kr_ltl_is_phys(ctx->dest_ltl) &&
            !kr_ltl_is_pc(ctx->dest_ltl)) {
            // Sized for 9,000 bytes: the frame reaches the node's port whole,
            // where an MTU of 1,500 loses it without a word.
            TUN_TRACE("{%05d-->%05d} ENCAP-LIST (%c) %d bytes whole to vsn %d, past a standard frame", sltl(ctx),
                      dltl(ctx), dir_of(ctx), (int)length, (int)index);
            kr_vns_sdp_vsn_count(index, KR_VNS_CNT_OVER_STANDARD);
        }
        record.fragment_offset = 0;
        // The outer head is kept as it stands, so finishing the header is all that is asked for.
        record.flags = KR_LANYX_F_FINISH;
        record.payload_length = (uint16_t)payload;
        kr_platform_pktlist_add_head(ctx->pktlist, pkt);
        vs_updateheader_ops[record.version](ctx, pkt, layer3, &record);
        dump_list(ctx);
        settle(ctx);
        return 0;
    }

    if (layer3 != 0) {
        // Dropped, not sent whole: without the check the node may not have it
        // split, and the drop is an encapsulation failure the caller counts.
        if (kr_vsn_get(node->l3_frag_check) == 0) {
            TUN_TRACE("{%05d-->%05d} ENCAP-LIST (%c) exceed MTU %d, no fragmentation", sltl(ctx), dltl(ctx),
                      dir_of(ctx), max);
            return fail();
        }
        // No path MTU to split for (the limit would read as a huge one).
        if (max <= 0) {
            TUN_TRACE("{%05d-->%05d} ENCAP-LIST (%c) prefrag failed %d", sltl(ctx), dltl(ctx), dir_of(ctx), max);
            return fail();
        }
        vmk_PktHandle *slot = pkt;
        kr_prefrag_t second{};
        // The splitter takes the packet from the context and through 'slot'. Afterwards the
        // context is cleared and 'pkt' read back from the slot, ahead of the result test, so that
        // a failure frees the packet the splitter left.
        ctx->platform_pkt = pkt;
        // The last argument is where the inner IP header begins in the encapsulated frame: an
        // overhead of 60 and an inner offset of 14 give 74.
        const uint32_t r = do_ip_prefrag(ctx, &slot, (uint32_t)max, &second, (uint32_t)overhead + ctx->l3_offset);
        ctx->platform_pkt = nullptr;
        pkt = slot;
        if (r != 0) {
            TUN_TRACE("{%05d-->%05d} ENCAP-LIST (%c) prefrag failed %d", sltl(ctx), dltl(ctx), dir_of(ctx), (int)r);
            return fail();
        }
        // An IP length leaves out the outer Ethernet header: a 1514-byte frame announces 1500.
        vns_tun_set_outer_iplen(ctx, second.pkt, (uint16_t)(kr_platform_packet_length(second.pkt) - 14));
        vns_tun_set_outer_iplen(ctx, pkt, (uint16_t)(ctx->length - 14));
        record.fragment_offset = 0;
        record.flags = KR_LANYX_F_FINISH;
        // The second datagram goes to the tail and the first to the head, so they leave in order.
        // Both headers are then finished from one record, with the payload length changed in
        // between.
        kr_platform_pktlist_enqueue(ctx->pktlist, second.pkt, nullptr);
        kr_platform_pktlist_add_head(ctx->pktlist, pkt);
        // Each header gives the payload its own datagram carries: the first
        // frame's whole length would announce bytes that neither holds.
        record.payload_length = (uint16_t)(kr_platform_packet_length(second.pkt) - (uint32_t)overhead);
        vs_updateheader_ops[record.version](ctx, second.pkt, 1, &record);
        record.payload_length = (uint16_t)(kr_platform_packet_length(pkt) - (uint32_t)overhead);
        vs_updateheader_ops[record.version](ctx, pkt, 1, &record);
        settle(ctx);
        return 0;
    }

    // No release on failure here: the fragmenter has freed the packet, and what it queued is the
    // caller's.
    if (vns_handle_l2frag(ctx, pkt, max, &record) != 0) return -1;
    settle(ctx);
    return 0;
}
