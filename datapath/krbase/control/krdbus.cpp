// The supervisor-bound wrapping: frames through the in-band port to and from
// the supervisor's in-band interface, the wrapping of the data path's own
// IGMP queries and the split of big IGMPv3 reports.
#include "krdbus.h"

#include <array>
#include <cstring>

#include "kr_bytes.h"
#include "krdebug.h"
#include "krlog.h"
#include "krbd.h"
#include "krcard.h"
#include "krinband.h"
#include "krip_cksum.h"
#include "krl2table.h"
#include "krpixmtable.h"
#include "krpktcapture.h"
#include "krport_ingress.h"
#include "krporttable.h"
#include "krsched.h"
#include "krl2_lookup_neighbours.h"

// Carries frames between this host and the supervisor by putting an Ethernet plus LLC/SNAP header
// and a CRC-protected eight-word header in front of them, and by checking and removing both on the
// way back. Outbound, kr_dbus_encap picks the supervisor entry, and kr_dbus_encap_mux closes open
// checksums, splits big IGMPv3 reports, makes room and fills both headers. Inbound, kr_dbus_decap
// checks the SNAP part, strips it, checks CRC and version, turns the header's identifiers into
// local LTLs, strips the header and parses the carried frame again. Packet handles can be replaced
// at many steps, so frame pointers must be fetched again after each of them.
uint32_t kr_debug_print_krdbus = KR_DEBUG_DEFAULT;

#define DBUS_TRACE(...) KR_LOG(kr_debug_print_krdbus, KR_LVL_DEBUG, __VA_ARGS__)
#define DBUS_ERR(...) KR_LOG(kr_debug_print_krdbus, KR_LVL_LOG, __VA_ARGS__)

namespace {

// An in-band frame to this address goes to supervisor entry 1 as a copy when that entry is valid,
// besides its normal way through entry 0.
constexpr uint8_t kMacHvr[6] = {0x03, 0xA7, 0xC3, 0xCC, 0xCC, 0xCC};
constexpr uint8_t kMacLacp[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02};
constexpr uint8_t kMacBcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Copied to frame offset 14, so bytes 6 and 7 land at offsets 20 and 21, where kr_dbus_snap_decap
// reads the protocol id.
constexpr uint8_t kSnap[8] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x15};
constexpr uint32_t kUpgradeIfindexBase = 0x25000000;
constexpr uint32_t kIgmpSplitRecord = 8;
// 14 bytes of Ethernet, 24 of IPv4 header with one option word, and 8 of fixed IGMPv3 report
// header: 14 + 24 + 8 = 46. The fixed offsets of the split hold for this layout alone.
constexpr uint32_t kIgmpSplitRecordsOff = 46;
constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherIpv6 = 0x86DD;

// Reflected 0x8005, built at compile time so it is complete before any use.
constexpr std::array<uint16_t, 256> make_crc_table()
{
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint16_t c = (uint16_t)i;
        // Shifts right because the polynomial is reflected: 0xA001 is 0x8005 with its bits
        // reversed. Entry 1, for example, ends as 0xC0C1 after eight rounds.
        for (int b = 0; b < 8; b++) c = (c & 1) != 0 ? (uint16_t)((c >> 1) ^ 0xA001) : (uint16_t)(c >> 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint16_t, 256> kCrcTable = make_crc_table();

bool mac_eq(const uint8_t *a, const uint8_t *b) { return memcmp(a, b, 6) == 0; }

// In states 0 and 2 identifiers convert the normal way. In other states physical sources get a
// computed interface index, and unwrapping drops what is not LACP from a supervisor whose version
// is not 1.
bool upgrade_plain(uint32_t state) { return state == 0 || state == 2; }

// A state that cannot be read counts as 0, so a failed read leaves the normal conversions in
// force.
uint32_t upgrade_state(void)
{
    uint8_t w[4] = {};
    return kr_get_card_upgrade_state(0, w) == 0 ? kr_get_le32(w) : 0;
}

// The interface index of an in-use port of the table, else 0.
uint32_t port_if_index(uint32_t ltl)
{
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    return e != nullptr ? e->if_index : 0;
}

// For these ports the virtual interface index replaces the one from the port table, and a failed
// read of it ends the wrapping.
bool uses_veth_if_index(uint32_t ltl) { return kr_ltl_is_virt(ltl) || ltl == KR_LTL_SDP || ltl == KR_LTL_ARP; }

// The virtual interface index of 'ltl'; false when it cannot be read.
bool veth_if_index(uint32_t ltl, uint32_t *out)
{
    uint8_t w[4] = {};
    if (kr_read_port_veth_if_index(ltl, w) != 0) return false;
    *out = kr_get_le32(w);
    return true;
}

// A global identifier as the local LTL; one that names no global LTL but is
// an interface index of this host (the form the module itself writes, as in
// its own IGMP queries) converts as that index.
uint32_t global_or_ifindex(uint32_t id)
{
    uint32_t ltl = kr_gltl_to_lltl(id);
    return ltl != 0 ? ltl : kr_dp_ifindex_to_lltl(id);
}

bool port_mac(uint32_t ltl, uint8_t *mac) { return kr_get_port_mac_addr(ltl, mac, nullptr) == 0; }

// The result feeds a trace in kr_dbus_encap_mux; a frame whose source falls outside the range is
// still wrapped.
bool encap_ltl_type_ok(uint32_t ltl) { return ltl == 0 || (ltl >= KR_LTL_PHYS_FIRST && ltl <= KR_LTL_MD_LAST); }

bool decap_ltl_type_ok(uint32_t ltl)
{
    return encap_ltl_type_ok(ltl) || ltl == KR_LTL_INBAND || ltl == KR_LTL_INBAND_PSEC;
}

// Logs at the higher of the two levels, so callers test kr_print_dbus first to keep this off the
// normal frame path.
void print_header(const kr_dbus_hdr_t &h, const char *dir)
{
    DBUS_ERR("Dbus header %s %d bytes", dir, (int)KR_DBUS_HDR_LEN);
    DBUS_ERR("   source_ltl:   %d (0x%8.8x)", (int)h.source_ltl, h.source_ltl);
    DBUS_ERR("   dst_ltl:      %d (0x%8.8x)", (int)h.dst_ltl, h.dst_ltl);
    DBUS_ERR("   id:           %d (%8.8x)", (int)h.id, h.id);
    DBUS_ERR("   cos_field:    %d", (int)h.cos_field);
    DBUS_ERR("   cos_type:     %d", (int)h.cos_type);
    DBUS_ERR("   dbus_type:    %4.4x", (unsigned)h.dbus_type);
    DBUS_ERR("   frame_status: %d", (int)h.frame_status);
    DBUS_ERR("   version    :  %d", (int)h.version);
    DBUS_ERR("   bndl_port:    %d", (int)h.bndl_port);
    DBUS_ERR("   rbh:          %d", (int)h.rbh);
    DBUS_ERR("   source_vlan:  %d", (int)h.source_vlan);
    DBUS_ERR("   sequence_num: %d", (int)h.sequence_num);
    DBUS_ERR("   frame_len:    %d", (int)h.frame_len);
    DBUS_ERR("   tv_sec:       %d", (int)h.tv_sec);
    DBUS_ERR("   tv_usec:      %d", (int)h.tv_usec);
    DBUS_ERR("   dbus_crc:     %d", (int)h.crc_word);
}

void dump(kr_packet_ctx_t *ctx, uint32_t len, const char *title)
{
    kr_packet_print(ctx, ctx->platform_pkt, nullptr, 1, KR_CAP_POINT_DBUS, len, title);
}

// The length field leaves out the 14 Ethernet bytes: a frame_len of 100 is stored as 86. The
// caller must therefore pass the final wrapped length, after any truncation.
void write_snap(uint8_t *f, const uint8_t *dmac, const uint8_t *smac, uint32_t frame_len)
{
    memset(f, 0, KR_DBUS_SNAP_LEN);
    memcpy(f, dmac, 6);
    memcpy(f + 6, smac, 6);
    kr_put_be16(f + 12, (uint16_t)(frame_len - 14));
    memcpy(f + 14, kSnap, sizeof kSnap);
}

// Seals the header: CRC over the words as they stand, word 7 the CRC alone.
void seal_header(kr_dbus_hdr_t *h)
{
    // Must come after the last field is set and before the encode: a field changed later no longer
    // matches the CRC, and kr_dbus_decap rejects the frame.
    uint32_t w[8];
    h->crc_word = 0;
    kr_dbus_hdr_to_words(h, w);
    h->crc_word = kr_dbus_hdr_crc(w);
}

// The context loses its frame: the packet is released once and forgotten.
void drop_packet(kr_packet_ctx_t *ctx)
{
    if (ctx->platform_pkt != nullptr) kr_platform_free_packet(ctx->platform_pkt);
    ctx->platform_pkt = nullptr;
}

// A context made for a copy that is not queued.
void discard_copy(kr_packet_ctx_t *copy)
{
    // The frame goes first, because drop_packet still reads and writes the context that the next
    // call gives up.
    drop_packet(copy);
    kr_free_packet(copy);
}

// One's complement sum over big-endian 16-bit words, for which the checksum field itself must be
// zero. Words 0xFFFF and 0x0002 add up to 0x10001, fold to 0x0002 and give 0xFFFD. An odd last
// byte counts as the high half of a word, so 0x12 adds 0x1200.
uint16_t inet_csum(const uint8_t *p, uint32_t len)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 1 < len; i += 2) sum += (uint32_t)(p[i] << 8 | p[i + 1]);
    if ((len & 1) != 0) sum += (uint32_t)(p[len - 1] << 8);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

// Rewrites an IGMPv3 report of 'records' 8-byte records (the frame's bytes
// already in place) and its IPv4 header; the frame is 'frame_len' bytes.
void fix_igmp_report(uint8_t *f, uint32_t records, uint32_t frame_len)
{
    // Offset 42 starts with two reserved bytes and the 16-bit record count follows, so one 32-bit
    // write sets the count and clears the reserved half.
    kr_put_be32(f + 42, records);
    // Each checksum field is zeroed before its sum is taken, or the old value would be counted in.
    // The IPv4 sum comes last because it covers the total length written just before it.
    kr_put_be16(f + 40, 0);
    kr_put_be16(f + 40, inet_csum(f + 38, 8 + kIgmpSplitRecord * records));
    kr_put_be16(f + 16, (uint16_t)(frame_len - 14));
    kr_put_be16(f + 24, 0);
    kr_put_be16(f + 24, inet_csum(f + 14, (uint32_t)(f[14] & 0x0F) * 4));
}

// Makes every byte of the context's frame mapped and its own.
bool own_whole_frame(kr_packet_ctx_t *ctx)
{
    // Kept in a local because the mapping call works on the context, and the checks after it must
    // use the length the caller asked for.
    uint32_t len = ctx->length;
    if (kr_platform_packet_is_writable(ctx->platform_pkt) == 0 || ctx->mapped_len < len) kr_packet_map_len(ctx, len);
    // Everything is tested again, since mapping can fail or leave the context with another packet
    // or none. Frame pointers taken before this call must not be used after it.
    return ctx->platform_pkt != nullptr && ctx->mapped_len >= len &&
           kr_platform_packet_is_writable(ctx->platform_pkt) != 0;
}

// The offset of the frame's IPv4 or IPv6 header, as its EtherType and
// version give it; 0 when it has none.
uint32_t ip_offset(kr_packet_ctx_t *ctx)
{
    kr_ether_decode_encap(ctx);
    if (ctx->l2_valid == 0 || ctx->l3_offset == 0) return 0;
    const uint8_t version = ctx->ethertype == kEtherIpv4 ? 4 : ctx->ethertype == kEtherIpv6 ? 6 : 0;
    uint8_t first = 0;
    // Copies out the single byte rather than using a pointer, so the test does not depend on how
    // much of the frame is mapped. A first byte of 0x45 passes with EtherType 0x0800, and 0x60
    // with 0x86DD; a mismatch counts as no IP header.
    if (version == 0 || kr_platform_copy_unmapped(ctx->platform_pkt, 1, ctx->l3_offset, &first) != 0) return 0;
    return (first >> 4) == version ? ctx->l3_offset : 0;
}

// A TCP or UDP checksum the host left open for the card is completed here:
// inside the wrapping no card finds it, and the supervisor would get the
// pseudo-header's sum. The mark goes in any case, for its offsets name the
// carried frame; a sum that cannot be completed (no TCP or UDP over IP, a
// length past the frame) stays as the host gave it.
void complete_open_checksum(kr_packet_ctx_t *ctx)
{
    if (kr_platform_packet_is_must_csum(ctx->platform_pkt) == 0) return;
    const uint32_t l3 = ip_offset(ctx);
    if (l3 != 0 && own_whole_frame(ctx)) {
        const uint32_t len = ctx->length;
        // Fetched after own_whole_frame, which may have replaced the packet; the checksum is then
        // written into bytes that belong to this frame alone.
        uint8_t *ip = kr_platform_packet_data_header(ctx->platform_pkt) + l3;
        if ((ip[0] >> 4) == 6)
            kr_l4_checksum_complete_v6(ip, len - l3);
        else
            kr_l4_checksum_complete_v4(ip, len - l3);
    }
    // The packet is tested again because own_whole_frame can leave the context without one.
    if (ctx->platform_pkt != nullptr) kr_platform_packet_clear_must_csum(ctx->platform_pkt);
}

}  // namespace

// ---- Header ----------------------------------------------------------------------------------------------

void kr_dbus_hdr_to_words(const kr_dbus_hdr_t *h, uint32_t w[8])
{
    w[0] = h->source_ltl;
    w[1] = h->dst_ltl;
    w[2] = h->id;
    // Packs from the low bits up: CoS, CoS type, frame type, an 8-bit status, then version, bundle
    // port and hash. CoS 5, CoS type 1, frame type 2, status 0x34 and version 1, with the rest
    // zero, give 0x00134215.
    w[3] = (uint32_t)(h->cos_field & 0x0F) | (uint32_t)(h->cos_type & 0x0F) << 4 |
           (uint32_t)(h->dbus_type & 0x0F) << 8 | (uint32_t)h->frame_status << 12 |
           (uint32_t)(h->version & 0x0F) << 20 | (uint32_t)(h->bndl_port & 0x0F) << 24 |
           (uint32_t)(h->rbh & 0x0F) << 28;
    // VLAN in bits 0 to 11, sequence number in 12 to 15, length in the upper half: VLAN 100,
    // sequence 3 and length 0x200 give 0x02003064.
    w[4] = (uint32_t)(h->source_vlan & 0x0FFF) | (uint32_t)(h->sequence_num & 0x0F) << 12 |
           (uint32_t)h->frame_len << 16;
    w[5] = h->tv_sec;
    w[6] = h->tv_usec;
    w[7] = h->crc_word;
}

// Exact inverse of kr_dbus_hdr_to_words. The fields cover all 32 bits of words 3 and 4, so
// decoding and packing again loses nothing. kr_dbus_decap depends on this, as it computes the CRC
// from the decoded fields and not from the received bytes; a field added, dropped or narrowed must
// be changed in both functions.
void kr_dbus_hdr_from_words(const uint32_t w[8], kr_dbus_hdr_t *h)
{
    h->source_ltl = w[0];
    h->dst_ltl = w[1];
    h->id = w[2];
    h->cos_field = (uint8_t)(w[3] & 0x0F);
    h->cos_type = (uint8_t)(w[3] >> 4 & 0x0F);
    h->dbus_type = (uint8_t)(w[3] >> 8 & 0x0F);
    h->frame_status = (uint8_t)(w[3] >> 12 & 0xFF);
    h->version = (uint8_t)(w[3] >> 20 & 0x0F);
    h->bndl_port = (uint8_t)(w[3] >> 24 & 0x0F);
    h->rbh = (uint8_t)(w[3] >> 28 & 0x0F);
    h->source_vlan = (uint16_t)(w[4] & 0x0FFF);
    h->sequence_num = (uint8_t)(w[4] >> 12 & 0x0F);
    h->frame_len = (uint16_t)(w[4] >> 16);
    h->tv_sec = w[5];
    h->tv_usec = w[6];
    h->crc_word = w[7];
}

// Words go out big-endian whatever the host's byte order, unlike the bytes the CRC runs over.
void kr_dbus_hdr_encode(const kr_dbus_hdr_t *hdr, uint8_t out[KR_DBUS_HDR_LEN])
{
    uint32_t w[8];
    kr_dbus_hdr_to_words(hdr, w);
    for (int i = 0; i < 8; i++) kr_put_be32(out + 4 * i, w[i]);
}

void kr_dbus_hdr_decode(const uint8_t in[KR_DBUS_HDR_LEN], kr_dbus_hdr_t *hdr)
{
    uint32_t w[8];
    for (int i = 0; i < 8; i++) w[i] = kr_get_be32(in + 4 * i);
    kr_dbus_hdr_from_words(w, hdr);
}

// Starts from 0xFFFF, works low bit first and applies no final inversion. The ASCII digits
// 123456789 give 0x4B37, and empty input gives 0xFFFF.
uint16_t kr_dbus_crc16(const uint8_t *data, size_t len)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; i++) crc = (uint16_t)((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t kr_dbus_hdr_crc(const uint32_t words[8])
{
    // Words 0 to 6 fill 28 bytes in little-endian order, and the last two bytes stay zero but
    // still go through the CRC. Sender and receiver must agree on both the order and the two extra
    // bytes. Word 7, which carries the CRC, is not read.
    uint8_t in[30] = {};
    for (int i = 0; i < 7; i++) kr_put_le32(in + 4 * i, words[i]);
    return kr_dbus_crc16(in, sizeof in);
}

// ---- Packets ---------------------------------------------------------------------------------------------

vmk_PktHandle *kr_platform_dbus_encap(vmk_PktHandle *pkt, uint32_t n)
{
    if (pkt == nullptr) return nullptr;
    vmk_PktHandle *copy = kr_platform_packet_alloc_copy(pkt, n);
    // On a failed copy the old packet is not released and still belongs to the caller; on success
    // it is freed and the copy takes its place. kr_platform_dbus_decap differs: it consumes its
    // packet on failure too.
    if (copy == nullptr) return nullptr;
    kr_platform_free_packet(pkt);
    return copy;
}

// Removes n bytes from the front and takes over the packet on every path. A null result means
// nothing is left to free, so the caller must clear its own pointer without releasing it.
vmk_PktHandle *kr_platform_dbus_decap(vmk_PktHandle *pkt, uint32_t n)
{
    if (pkt == nullptr) return nullptr;
    // Stripping changes the packet, so one that is not writable is swapped for a copy first.
    if (kr_platform_packet_is_writable(pkt) == 0) {
        vmk_PktHandle *copy = kr_platform_copy_packet(pkt, 0);
        kr_platform_free_packet(pkt);
        if (copy == nullptr) return nullptr;
        pkt = copy;
    }
    uint32_t len = kr_platform_packet_length(pkt);
    // The conditions run in this order on purpose: the length test keeps len - n from wrapping
    // below zero, and the new length is set only after the strip has worked.
    if (len < n || kr_strip_packet(pkt, n) != 0 || kr_platform_set_pkt_len(pkt, len - n) != 0) {
        kr_platform_free_packet(pkt);
        return nullptr;
    }
    kr_platform_pkt_update_header_info(pkt);
    return pkt;
}

// Makes the context describe whatever now stands at the front of the packet, after wrapping or
// after unwrapping. When the first 12 bytes cannot be reached, the old addresses stay.
void kr_dbus_context_update(kr_packet_ctx_t *ctx)
{
    const uint8_t *f = kr_platform_get_contiguous_header(ctx->platform_pkt, 0, 12);
    if (f != nullptr) {
        memcpy(ctx->dmac, f, 6);
        memcpy(ctx->smac, f + 6, 6);
    }
    // Wipes CoS and type, so kr_dbus_encap_mux must have copied them into its header before. The
    // cleared flags make the decoders parse the new front instead of keeping offsets of the old
    // one.
    ctx->cos = 0;
    ctx->type = 0;
    ctx->l2_valid = 0;
    ctx->l3_valid = 0;
    ctx->l4_valid = 0;
    ctx->hdrs_parsed = 0;
}

// ---- Wrapping ---------------------------------------------------------------------------------------------

int kr_dbus_inband_encap(kr_packet_ctx_t *ctx) { return kr_dbus_encap(ctx, KR_DBUS_TYPE_INBAND); }
int kr_dbus_capture_encap(kr_packet_ctx_t *ctx) { return kr_dbus_encap(ctx, KR_DBUS_TYPE_CAPTURE); }
int kr_dbus_span_encap(kr_packet_ctx_t *ctx) { return kr_dbus_encap(ctx, KR_DBUS_TYPE_SPAN); }

// Returns 1 when the frame is wrapped in place and -1 when it must not be sent.
int kr_dbus_encap(kr_packet_ctx_t *ctx, uint32_t type)
{
    if (ctx == nullptr) return -1;
    uint32_t dest = ctx->dest_ltl;
    if (type == KR_DBUS_TYPE_INBAND && mac_eq(ctx->dmac, kMacHvr)) {
        DBUS_TRACE("kr_dbus_encap: Sending to both DOVs.");
        if (kr_inb_mux_is_valid(1)) {
            DBUS_TRACE("kr_dbus_encap: Secondary DOV is detected.");
            // The copy is made while the frame is still unwrapped, so each of the two gets its own
            // wrapping. Losing the copy does not stop the original, which goes on to entry 0
            // below.
            kr_packet_ctx_t *copy = ctx->platform_pkt != nullptr ? kr_replicate_packet(ctx, -1) : nullptr;
            if (copy == nullptr) {
                DBUS_ERR("Failed to allocate new packet");
            } else if (kr_dbus_encap_mux(copy, KR_DBUS_TYPE_INBAND, 1) != 1 || copy->platform_pkt == nullptr) {
                // A copy whose wrapping failed is never sent half-made.
                discard_copy(copy);
            } else {
                // The wrapped copy is a frame of its own on the in-band VLAN: its bridge domain
                // follows from that VLAN and its source is the port the original was headed for.
                copy->vlan = (uint16_t)inband_vlan;
                copy->bd = (uint16_t)kr_vlan_seg_to_hwbd((uint16_t)inband_vlan, 0);
                copy->src_ltl = dest;
                // kr_dbus_encap_mux prefers this field over src_ltl when it is set, so the
                // original's value must not stay beside the new source.
                copy->orig_src_ltl = 0;
                copy->stage_mask = KR_DBUS_COPY_STAGES;
                copy->list_stage_mask = KR_DBUS_COPY_LIST_STAGES;
                copy->unmatchable = 1;
                kr_enqueue_packet_context_list(copy);
            }
        }
    }
    if (type == KR_DBUS_TYPE_INBAND && mac_eq(ctx->dmac, kMacLacp) && (ctx->lacp_flags & 1) != 0) {
        // The mark sends one LACP frame to entry 1 and is used up here, so the same context takes
        // the normal way if it comes through again.
        ctx->lacp_flags &= ~1u;
        return kr_dbus_encap_mux(ctx, type, 1);
    }
    if (kr_inb_mux_is_valid(0)) return kr_dbus_encap_mux(ctx, type, 0);
    DBUS_TRACE("Primary DOV inband mac is not set yet, dropping.");
    return -1;
}

// Needs a packet that already has room for the wrapping in front, and a ctx->length that counts
// it. The destination is the entry's MAC and the source is that of the in-band port, the reverse
// of what kr_dbus_injected_encap writes.
int kr_dbus_snap_encap(kr_packet_ctx_t *ctx, uint32_t entry)
{
    uint8_t dmac[6], smac[6];
    if (kr_inb_mux_mac_get(entry, dmac) != 0) return -1;
    if (!port_mac(KR_LTL_INBAND, smac)) {
        DBUS_TRACE("kr_get_port_mac_addr() failed (%s/%d)", __FILE__, __LINE__);
        return -1;
    }
    DBUS_TRACE("DOV mac is %x:%x:%x:%x:%x:%x,INBAND_LTL mac is %x:%x:%x:%x:%x:%x", dmac[0], dmac[1], dmac[2], dmac[3],
               dmac[4], dmac[5], smac[0], smac[1], smac[2], smac[3], smac[4], smac[5]);
    uint8_t *f = kr_platform_get_contiguous_header(ctx->platform_pkt, 0, KR_DBUS_SNAP_LEN);
    if (f == nullptr) {
        DBUS_ERR("DBUS_INTERNAL_ERR %s/%d: return copy NULL. pkt_buf->platform_pkt = %p", __FILE__, __LINE__,
                 (void *)ctx->platform_pkt);
        return -1;
    }
    write_snap(f, dmac, smac, ctx->length);
    if (kr_word_get(kr_print_dbus) != 0) {
        DBUS_ERR("Encap LLC/SNAP header for DBus frame:");
        dump(ctx, KR_DBUS_SNAP_LEN, "Encap LLC/SNAP header for DBus frame");
    }
    return 1;
}

// Returns 1 with the context holding the wrapped packet. After -1 the context may hold nothing or
// a half-written packet, so it must be discarded and not sent.
int kr_dbus_encap_mux(kr_packet_ctx_t *ctx, uint32_t type, uint32_t entry)
{
    if (ctx == nullptr || ctx->platform_pkt == nullptr) {
        DBUS_ERR("pkt_buf or platform_pkt are NULL (%s/%d)", __FILE__, __LINE__);
        return -1;
    }
    // Has to run before the headers go in front, since the checksum offsets refer to the carried
    // frame.
    complete_open_checksum(ctx);
    if (ctx->length > KR_DBUS_SPLIT_THRESHOLD) {
        DBUS_TRACE("Big inband packet size (%d), try splitting...", (int)ctx->length);
        // Splits before wrapping, because the split reads the report at offsets counted from the
        // carried frame's start. This context keeps the first half; the other is queued on its
        // own, still unwrapped.
        kr_split_igmp_v3_report(ctx);
    }
    vmk_PktHandle *pkt = kr_platform_dbus_encap(ctx->platform_pkt, KR_DBUS_ENCAP_LEN);
    if (pkt == nullptr) {
        DBUS_ERR("Could not allocate new packet (%s/%d)", __FILE__, __LINE__);
        // The helper leaves the old packet alive when its copy fails, so it is released here. The
        // call also copes with a context that lost its packet during the checksum or split step.
        drop_packet(ctx);
        return -1;
    }
    kr_packet_take(ctx, pkt);
    // The cut comes before any header is written, so the SNAP length and the header's frame_len
    // both describe the shortened frame.
    if (ctx->length > KR_DBUS_PSEC_TRUNC_LEN && ctx->dest_ltl == KR_LTL_INBAND_PSEC) {
        DBUS_TRACE("Truncated inband packet.");
        kr_platform_set_pkt_len(pkt, KR_DBUS_PSEC_TRUNC_LEN);
        ctx->length = KR_DBUS_PSEC_TRUNC_LEN;
    }
    if (kr_dbus_snap_encap(ctx, entry) != 1) {
        DBUS_TRACE("kr_dbus_snap_encap() failed");
        return -1;
    }
    uint8_t *hp = kr_platform_get_contiguous_header(pkt, KR_DBUS_SNAP_LEN, KR_DBUS_ENCAP_LEN);
    if (hp == nullptr) return -1;
    memset(hp, 0, KR_DBUS_HDR_LEN);

    uint32_t src = ctx->orig_src_ltl != 0 ? ctx->orig_src_ltl : ctx->src_ltl;
    uint32_t dst = ctx->dest_ltl;
    uint32_t src_id = 0, dst_id = 0;
    bool upgrade_uplink = false;
    // A version 1 supervisor is given global LTLs for both ends; others are given interface
    // indexes.
    if (kr_inb_mux_version_get(entry) == 1) {
        DBUS_TRACE("Sending inband packet to AV DOV.");
        src_id = kr_lltl_to_gltl(src);
        dst_id = kr_lltl_to_gltl(dst);
    } else {
        uint32_t state = upgrade_state();
        dst_id = port_if_index(dst);
        if (kr_ltl_is_phys(src) && !upgrade_plain(state)) {
            DBUS_TRACE("Sending inband packet to BL DOV, in upgrade mode:");
            uint8_t w[4] = {};
            if (kr_get_card_number(0, w) != 0) {
                DBUS_ERR("DBUS_INTERNAL_ERR %s: Can't get slot number for ifidx conversion.", __func__);
                return -1;
            }
            // Builds the index from the slot and the port's position among the physical ports:
            // slot 3 with src at KR_LTL_PHYS_FIRST + 2 gives 0x25000000 | 0xC000 | 0x80 =
            // 0x2500C080.
            src_id = kUpgradeIfindexBase | kr_get_le32(w) << 14 | (src - KR_LTL_PHYS_FIRST) << 6;
            upgrade_uplink = true;
        } else {
            src_id = port_if_index(src);
            if (uses_veth_if_index(src) && !veth_if_index(src, &src_id)) return -1;
        }
    }
    // A source without an identifier ends the wrapping, while a destination without one falls back
    // to the raw local LTL below.
    if (src_id == 0 && !upgrade_uplink) {
        DBUS_TRACE("%s/%d: kr_lltl_to_ifidx() returned %x for ltl %d", __FILE__, __LINE__, src_id, (int)src);
        return -1;
    }
    kr_dbus_hdr_t h{};
    h.source_ltl = src_id;
    DBUS_TRACE("%s: Setting src_ltl to 0x%08x (local ltl is %d)", __func__, src_id, (int)src);
    if (dst_id == 0) {
        h.dst_ltl = dst;
        DBUS_TRACE("%s: (1) Setting dst_ltl to 0x%08x (local ltl is %d)", __func__, h.dst_ltl, (int)dst);
        DBUS_TRACE("Could not obtain dest if-index (DI %d)", (int)dst);
    } else {
        h.dst_ltl = dst_id;
        DBUS_TRACE("%s: (2) Setting dst_ltl to 0x%08x (local ltl is %d)", __func__, h.dst_ltl, (int)dst);
    }
    if (!encap_ltl_type_ok(src)) DBUS_TRACE("kr_get_lltl_type returned error for ltl %d (%s/%d)", (int)src, __FILE__, __LINE__);
    h.cos_field = ctx->cos;
    h.cos_type = ctx->type;
    h.dbus_type = (uint8_t)(type & 0x0F);
    h.frame_status = KR_DBUS_STATUS_DIRECTED;
    h.version = KR_DBUS_VERSION;
    h.source_vlan = (uint16_t)(ctx->vlan & 0x0FFF);
    // Counts the SNAP part and the carried frame but not this header's own bytes.
    h.frame_len = (uint16_t)(ctx->length - KR_DBUS_HDR_LEN);
    seal_header(&h);
    if (kr_word_get(kr_print_dbus) != 0) print_header(h, "Out");
    DBUS_TRACE("%s: Encapped DBus packet with dest_ltl %d, src_ltl %d", __func__, (int)h.dst_ltl, (int)h.source_ltl);
    kr_dbus_hdr_encode(&h, hp);
    ctx->length = kr_platform_packet_length(pkt);
    // Comes last: it resets the CoS and type copied into the header above, and from here on the
    // context shows the outer addresses.
    kr_dbus_context_update(ctx);
    return 1;
}

// Wraps a frame in a plain buffer as if the supervisor had sent it: the in-band port's MAC is the
// destination and entry 0's MAC the source. The carried frame must already start at
// KR_DBUS_ENCAP_LEN, and len counts the wrapping. The header bytes must hold valid values
// beforehand, because some of them are kept.
int kr_dbus_injected_encap(uint8_t *buf, uint32_t len, uint32_t src_ltl, uint32_t dst_ltl, uint32_t vlan,
                           uint32_t status)
{
    if (buf == nullptr) {
        DBUS_TRACE("NULL data (%s/%d)", __FILE__, __LINE__);
        return -1;
    }
    if (len < KR_DBUS_ENCAP_LEN) return -1;
    uint8_t sup[6], inb[6];
    if (kr_inb_mux_mac_get(0, sup) != 0) return -1;
    if (kr_inb_mux_get_version_from_mac(sup) == 1) {
        DBUS_TRACE("Not needed for AV master.");
        return -1;
    }
    if (!port_mac(KR_LTL_INBAND, inb)) {
        DBUS_TRACE("kr_get_port_mac_addr() failed (%s/%d)", __FILE__, __LINE__);
        return -1;
    }
    uint32_t dst_id = port_if_index(dst_ltl);
    if (uses_veth_if_index(dst_ltl) && !veth_if_index(dst_ltl, &dst_id)) {
        DBUS_TRACE("Can't get ifindex for %d, (%s/%d)", (int)dst_ltl, __FILE__, __LINE__);
        return -1;
    }
    uint32_t src_id = port_if_index(src_ltl);
    write_snap(buf, inb, sup, len & 0xFFFF);
    kr_dbus_hdr_t h{};
    // Works after write_snap because that call clears and fills only the first KR_DBUS_SNAP_LEN
    // bytes, leaving the header behind them untouched.
    kr_dbus_hdr_decode(buf + KR_DBUS_SNAP_LEN, &h);   // the caller's CoS, bundle and hash bits stay
    h.source_ltl = src_id;
    h.dst_ltl = dst_id;
    h.id = 0;
    h.dbus_type = KR_DBUS_TYPE_INBAND;
    h.frame_status = (uint8_t)status;
    h.version = KR_DBUS_VERSION;
    h.source_vlan = (uint16_t)(vlan & 0x0FFF);
    h.sequence_num = 0;
    h.frame_len = (uint16_t)(len - KR_DBUS_HDR_LEN);
    h.tv_sec = 0;
    h.tv_usec = 0;
    seal_header(&h);
    kr_dbus_hdr_encode(&h, buf + KR_DBUS_SNAP_LEN);
    return 1;
}

// ---- Unwrapping -------------------------------------------------------------------------------------------

int kr_dbus_snap_decap(kr_packet_ctx_t *ctx, uint32_t ltl)
{
    const uint8_t *f = ctx->platform_pkt != nullptr ? kr_platform_packet_data_header(ctx->platform_pkt) : nullptr;
    if (f == nullptr) {
        DBUS_ERR("DBUS_INTERNAL_ERR %s/%d: return cptr NULL. pkt_buf->platform_pkt = %p", __FILE__, __LINE__,
                 (void *)(ctx->platform_pkt));
        return -1;
    }
    // The whole wrapping must be there before a byte of it is read.
    if (ctx->length < KR_DBUS_ENCAP_LEN) {
        DBUS_TRACE("Dumping short DBus packet of %d bytes", (int)ctx->length);
        return -1;
    }
    if (ctx->mapped_len < KR_DBUS_ENCAP_LEN) kr_packet_map_len(ctx, KR_DBUS_ENCAP_LEN);
    // Fetched again because mapping more of the frame may have moved it; the earlier pointer
    // served only to show that there is data.
    f = kr_platform_get_contiguous_header(ctx->platform_pkt, 0, KR_DBUS_ENCAP_LEN);
    if (f == nullptr) {
        DBUS_ERR("DBUS_INTERNAL_ERR %s/%d: return cptr NULL. pkt_buf->platform_pkt = %p", __FILE__, __LINE__,
                 (void *)(ctx->platform_pkt));
        return -1;
    }
    DBUS_TRACE("%s: DA is %x:%x:%x:%x:%x:%x SA is %x:%x:%x:%x:%x:%x", __func__, f[0], f[1], f[2], f[3], f[4], f[5],
               f[6], f[7], f[8], f[9], f[10], f[11]);
    uint8_t mine[6];
    if (!port_mac(ltl, mine)) {
        DBUS_TRACE("kr_get_port_mac_addr() failed (%s/%d)", __FILE__, __LINE__);
        return -1;
    }
    if (!mac_eq(f, mine) && !mac_eq(f, kMacBcast)) {
        DBUS_TRACE("Invalid DBus packet to addr %x:%x:%x:%x:%x:%x,ltl %d mac is %x:%x:%x:%x:%x:%x", f[0], f[1], f[2],
                   f[3], f[4], f[5], (int)ltl, mine[0], mine[1], mine[2], mine[3], mine[4], mine[5]);
        if (kr_word_get(kr_print_dbus) != 0) dump(ctx, 0, "Invalid DBUS Packet Not Destined to Inband MAC");
        return -1;
    }
    // The sender must own a registered supervisor MAC, and the same address later decides which
    // version's identifier rules apply.
    if (kr_inb_mux_is_mac_valid(f + 6) != 1) {
        DBUS_TRACE("Invalid DOV Inband MAC.");
        return -1;
    }
    uint16_t type_len = kr_get_be16(f + 12);
    // In 802.3 a value up to 1500 is a length; a larger one is an EtherType, and such a frame has
    // no LLC header to read.
    if (type_len > 1500) {
        DBUS_TRACE("Dumping packet with ethertype of %x", type_len);
        return -1;
    }
    if (f[14] != 0xAA || f[15] != 0xAA || f[16] != 0x03) {
        DBUS_TRACE("Dumping packet with invalid snap header.");
        return -1;
    }
    uint16_t pid = kr_get_be16(f + 20);
    if (pid != KR_INBAND_ETHERTYPE) {
        DBUS_TRACE("Received non KR_INBAND_ETHERTYPE snap encapped packet with snap_type %x", pid);
        return -1;
    }
    if (kr_word_get(kr_print_dbus) != 0) {
        DBUS_ERR("Decap LLC/SNAP header for DBus frame:");
        dump(ctx, KR_DBUS_SNAP_LEN, "Decap LLC/SNAP header for DBus frame");
    }
    return 1;
}

// Unwraps in place. It returns 1 when the frame may go on, possibly with dest_ltl 0, and -1 when
// it must be dropped. After a failed strip the context no longer owns a packet.
int kr_dbus_decap(kr_packet_ctx_t *ctx, uint32_t ltl)
{
    if (ctx == nullptr) return -1;
    if (kr_dbus_snap_decap(ctx, ltl) != 1) {
        DBUS_TRACE("kr_dbus_snap_decap() failed (%s/%d)", __FILE__, __LINE__);
        return -1;
    }
    vmk_PktHandle *pkt = kr_platform_dbus_decap(ctx->platform_pkt, KR_DBUS_SNAP_LEN);
    if (pkt == nullptr) {
        DBUS_TRACE("Could not decap new packet (%s/%d)", __FILE__, __LINE__);
        ctx->platform_pkt = nullptr;   // released by the helper
        return -1;
    }
    kr_packet_take(ctx, pkt);
    const uint8_t *hp = kr_platform_get_contiguous_header(pkt, 0, KR_DBUS_HDR_LEN);
    if (hp == nullptr) return -1;
    kr_dbus_hdr_t h;
    kr_dbus_hdr_decode(hp, &h);
    uint8_t sup_mac[6];
    // Saved now because kr_dbus_context_update later overwrites ctx->smac with the carried frame's
    // source, while the LACP handler at the end still needs the supervisor's address.
    memcpy(sup_mac, ctx->smac, 6);
    uint8_t sender_version = kr_inb_mux_get_version_from_mac(sup_mac);
    uint32_t state = upgrade_state();
    DBUS_TRACE("%s: Received DBus packet from DOV(%s, %d), dest_ltl %d, src_ltl %d", __func__,
               sender_version == 1 ? "AV" : "BL", (int)sender_version, (int)h.dst_ltl, (int)h.source_ltl);
    if (kr_word_get(kr_print_dbus) != 0) {
        DBUS_ERR("kr_dbus_decap():");
        dump(ctx, 0, nullptr);
        print_header(h, "In");
    }

    // The CRC is computed again from the decoded fields. The comparison uses the full 32-bit word,
    // so the upper half of word 7 must be zero as seal_header leaves it.
    uint32_t saved_crc = h.crc_word;
    h.crc_word = 0;
    uint32_t w[8];
    kr_dbus_hdr_to_words(&h, w);
    uint32_t crc = kr_dbus_hdr_crc(w);
    h.crc_word = saved_crc;
    if (crc != saved_crc) {
        DBUS_ERR("Bad CRC on DBus header (Pkt-CRC 0x%x, Cal-CRC 0x%x),  dumping the packet. Packet trace follows.",
                 saved_crc, crc);
        dump(ctx, 0, "Bad CRC on DBUS Header");
        return -1;
    }
    // Tested after the CRC, so a damaged header is reported as damaged and not as an unknown
    // version.
    if (h.version != KR_DBUS_VERSION) {
        DBUS_ERR("DBUS_INTERNAL_ERR %s: Unsupported version number in DBus header: %d", __func__, (int)h.version);
        return -1;
    }
    if (h.dbus_type == KR_DBUS_TYPE_SPAN) ctx->span_marker = 1;
    // VLAN 0 means the header names none, and the VLAN the frame arrived with stays in force. The
    // flood lookup and the IGMP lookup below both use the result.
    if (h.source_vlan != 0)
        ctx->vlan = h.source_vlan;
    else
        DBUS_TRACE("vlan is zero in DBus packet, leaving as vlan %d.", (int)ctx->vlan);

    // Source.
    uint32_t gsrc = h.source_ltl;
    uint32_t src;
    DBUS_TRACE("%s: Got gl_source_LTL 0x%x.", __func__, gsrc);
    if (h.frame_status == KR_DBUS_STATUS_FLOOD) {
        // These two LTLs are taken as they stand, since they name the in-band ports directly and
        // need no conversion.
        if (gsrc == KR_LTL_INBAND || gsrc == KR_LTL_INBAND_PSEC) {
            src = gsrc;
        } else {
            if (sender_version == 1)
                src = kr_gltl_to_lltl_upgrade_AV(gsrc);
            else if (upgrade_plain(state))
                src = global_or_ifindex(gsrc);
            else
                src = kr_dp_ifindex_to_lltl(gsrc);
            DBUS_TRACE("Converted source LTL to %d (%s/%d)", (int)src, __FILE__, __LINE__);
            if (src == 0) DBUS_TRACE("Could not obtain source if-index (SI %d)", (int)gsrc);
        }
    } else if (sender_version == 1 && gsrc != KR_LTL_INBAND && gsrc != KR_LTL_INBAND_PSEC) {
        src = kr_gltl_to_lltl_upgrade_AV(gsrc);
    } else {
        // A directed frame from a supervisor that does not use version 1 counts as coming from the
        // in-band port, whatever source it names. With version 1 this applies when the source is
        // one of the two in-band LTLs.
        src = KR_LTL_INBAND;
        DBUS_TRACE("%s: Not FLOOD, src_ltl is set to inband_ltl %d.", __func__, (int)src);
    }
    DBUS_TRACE("Setting source LTL to 0x%x (%s/%d)", src, __FILE__, __LINE__);
    ctx->src_ltl = src;
    if (!decap_ltl_type_ok(src))
        DBUS_TRACE("kr_get_lltl_type() returned error for ltl %d (%s/%d)", (int)src, __FILE__, __LINE__);

    // Destination.
    uint32_t gdst = h.dst_ltl;
    uint32_t dst;
    DBUS_TRACE("%s: Got gl_dest_LTL 0x%x.", __func__, gdst);
    if (sender_version == 1) {
        dst = kr_gltl_to_lltl_upgrade_AV(gdst);
        if (dst == KR_LTL_DROP_INDEX) {
            DBUS_TRACE("Global dest_ltl (%d) is KR_LTL_DROP_INDEX! (%s/%d)", (int)gdst, __FILE__, __LINE__);
            ctx->dest_ltl = 0;
            return -1;
        }
    } else if (h.frame_status == KR_DBUS_STATUS_FLOOD) {
        uint32_t vlan = ctx->vlan;
        uint32_t bd = 0;
        // VLANs 1 to 4094 are looked up; 0 and anything from 4095 up keep bridge domain 0.
        if (vlan <= 4101 && vlan != 0 && vlan < 4095) bd = kr_vlan_primary_to_hwbd(vlan);
        // A bridge domain that is missing, out of range or not live falls back to the flood LTL of
        // domain 0, so kr_bd_table is never indexed past its end.
        dst = bd != 0 && bd < KR_MAX_HWBDS && kr_bd_is_live(&kr_bd_table[bd]) ? KR_BD_FLOOD_LTL(bd)
                                                                               : KR_BD_FLOOD_LTL(0);
        DBUS_TRACE("FLOOD_TO_BD %d LTL 0x%08x", (int)bd, dst);
    } else {
        dst = upgrade_plain(state) ? global_or_ifindex(gdst) : kr_dp_ifindex_to_lltl(gdst);
        DBUS_TRACE("%s: Converted dest_LTL to 0x%x..", __func__, dst);
    }
    ctx->dest_ltl = dst;
    DBUS_TRACE("%s: Setting dest_ltl to %d", __func__, (int)dst);

    // The second strip can follow only now: the fields live on in h, and the bytes they came from
    // are gone after it.
    pkt = kr_platform_dbus_decap(ctx->platform_pkt, KR_DBUS_HDR_LEN);
    if (pkt == nullptr) {
        DBUS_TRACE("Could not decap new packet (%s/%d)", __FILE__, __LINE__);
        ctx->platform_pkt = nullptr;
        ctx->dest_ltl = 0;
        return -1;
    }
    kr_packet_take(ctx, pkt);
    // The carried frame needs at least its Ethernet header.
    if (ctx->length < 14 || kr_platform_get_contiguous_header(pkt, 0, 14) == nullptr) {
        DBUS_ERR("DBUS_INTERNAL_ERR %s: Invalid packet", __func__);
        ctx->dest_ltl = 0;
        return -1;
    }
    // Switches the context from the outer addresses to the carried frame's. The LACP test and the
    // decoders that follow depend on it.
    kr_dbus_context_update(ctx);

    if (!upgrade_plain(state) && sender_version != 1 && !mac_eq(ctx->dmac, kMacLacp)) {
        DBUS_TRACE("Non-LACP packet from BL DOV during upgrade, drop it.");
        ctx->dest_ltl = 0;
        return -1;
    }

    kr_ether_decode_encap(ctx);
    kr_nh_decode_encap(ctx);
    kr_th_decode_encap(ctx);
    if (ctx->l4_valid == KR_L4_VALID_IGMP) {
        DBUS_TRACE("Recvd IGMP packet.");
        const kr_port_entry_t *port = kr_get_valid_port_entry(ctx->dest_ltl);
        // The destination is a member of a port channel. The frame is redirected to the channel
        // itself, and its source becomes the port where the carried source MAC was learned.
        if (port != nullptr && port->pc_ltl != 0) {
            uint32_t bd = kr_vlan_seg_to_hwbd(ctx->vlan, 0);
            ctx->bd = (uint16_t)bd;
            uint32_t held = 0;
            // The range test stands first so that no lock is asked for an invalid bridge domain.
            // The forwarding table is read while the lock is held, and no path between lock and
            // unlock returns.
            if (bd >= KR_MAX_HWBDS || kr_bd_ft_lock(bd, &held) == 0) {
                DBUS_ERR("DBUS_INTERNAL_ERR %s: unable to get bt ft lock, dropping.", __func__);
                ctx->dest_ltl = 0;
                return -1;
            }
            ctx->src_ltl = bridge_rtlookup(&ft, ctx->smac, (uint16_t)bd);
            kr_bd_ft_unlock(bd, &held);
            DBUS_TRACE("Converting source_ltl to %d", (int)ctx->src_ltl);
            ctx->dest_ltl = port->pc_ltl;
            DBUS_TRACE("Converting dst_ltl to %d", (int)ctx->dest_ltl);
        }
    }
    // A destination that could not be resolved is not an error here: the caller gets 1 and sees
    // dest_ltl 0.
    if (ctx->dest_ltl == 0) return 1;
    if (kr_platform_packet_data_header(ctx->platform_pkt) == nullptr) {
        DBUS_ERR("DBUS_INTERNAL_ERR %s: Invalid packet", __func__);
        ctx->dest_ltl = 0;
        return -1;
    }
    // LACP frames are offered to the protocol handler with the supervisor's address; a result of 1
    // means the frame must not leave through the port, so the destination is cleared.
    if (mac_eq(ctx->dmac, kMacLacp) && kr_proc_lacp_pdu(ctx, 1, sup_mac) == 1) {
        DBUS_TRACE("%s: Dropping LACP egress packet on ltl %d ", __func__, (int)ctx->dest_ltl);
        ctx->dest_ltl = 0;
        return -1;
    }
    return 1;
}

// ---- IGMPv3 report split ------------------------------------------------------------------------------------

void kr_split_igmp_v3_report(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr || ctx->platform_pkt == nullptr) return;
    kr_ether_decode_encap(ctx);
    kr_nh_decode_encap(ctx);
    kr_th_decode_encap(ctx);
    if (ctx->l4_valid != KR_L4_VALID_IGMP) return;
    DBUS_TRACE("Recvd IGMP packet.");
    uint32_t L = ctx->length;
    if (!own_whole_frame(ctx)) {
        DBUS_ERR("DBUS_INTERNAL_ERR %s: return NULL. pkt_buf->platform_pkt = %p", __func__,
                 (void *)ctx->platform_pkt);
        return;
    }
    uint8_t *f = kr_platform_packet_data_header(ctx->platform_pkt);
    // Type 0x22 is an IGMPv3 report, and a header length of 6 words puts IGMP at offset 14 + 24 =
    // 38. The length test comes first so that none of these bytes is read from a shorter frame.
    if (f == nullptr || L < kIgmpSplitRecordsOff || f[38] != 0x22 || (f[14] & 0x0F) != 6) return;
    uint32_t n = kr_get_be32(f + 42);
    // Only a report whose 8-byte records fill the frame exactly is cut: a
    // count that disagrees with the frame would read past it or cut records
    // with sources in half.
    if (n > (L - kIgmpSplitRecordsOff) / kIgmpSplitRecord || kIgmpSplitRecordsOff + n * kIgmpSplitRecord != L) {
        DBUS_TRACE("IGMPv3 report with %u records does not fill its %d bytes, not split.", n, (int)L);
        return;
    }
    DBUS_TRACE("IGMPv3 report, splitting...");
    kr_packet_ctx_t *copy = kr_replicate_packet(ctx, -1);
    if (copy == nullptr) {
        DBUS_TRACE("Failed to allocate new packet.");
        return;
    }
    // The copy needs bytes of its own, as the move and the new checksums would otherwise write
    // into data shared with the original.
    if (!own_whole_frame(copy)) {
        discard_copy(copy);
        return;
    }
    copy->stage_mask = KR_DBUS_COPY_STAGES;
    copy->list_stage_mask = KR_DBUS_COPY_LIST_STAGES;
    copy->unmatchable = 1;
    DBUS_TRACE("Report count: %d, IP Size: %d.", (int)n, (int)kr_get_be16(f + 16));
    // Rounds down, so the copy takes the extra record: of 9 records this context keeps 4 and the
    // copy gets 5.
    uint32_t h = n / 2;

    uint8_t *c = kr_platform_packet_data_header(copy->platform_pkt);
    // Slides the later records down over the first h; the ranges can overlap, hence memmove. With
    // 9 records, 40 bytes move from offset 78 to 46 and the copy ends at 118 - 32 = 86 bytes.
    memmove(c + kIgmpSplitRecordsOff, c + kIgmpSplitRecordsOff + kIgmpSplitRecord * h, (n - h) * kIgmpSplitRecord);
    uint32_t copy_len = L - kIgmpSplitRecord * h;
    fix_igmp_report(c, n - h, copy_len);
    kr_platform_set_pkt_len(copy->platform_pkt, copy_len);
    // Hands the context its own packet again so that it follows the length just changed.
    kr_packet_take(copy, copy->platform_pkt);

    // The first h records are already in place, so cutting the tail is enough: 46 + 4 * 8 = 78
    // bytes in the example of 9 records.
    uint32_t own_len = kIgmpSplitRecordsOff + kIgmpSplitRecord * h;
    fix_igmp_report(f, h, own_len);
    kr_platform_set_pkt_len(ctx->platform_pkt, own_len);
    kr_packet_take(ctx, ctx->platform_pkt);

    // Queued last, when both halves have their final lengths and checksums; from here on the copy
    // is no longer this function's to touch.
    kr_enqueue_packet_context_list(copy);
}
