// Software segmentation: the late cut of encapsulated large TCP packets in
// the egress list stage, one VXLAN packet's cut, and the cut of a plain
// large TCP frame into a new list. The packet is IPv4 or IPv6 (a guest's
// TCP over IPv6 is ordinary traffic), inside VXLAN and plain alike.
//
// Checksums are summed in the machine's own byte order (the Internet
// checksum does not care which) and stored with memcpy, eight bytes at a
// time into a 64-bit accumulator; the payload is summed while it is copied.
#include "krlisp_tso.h"

#include <algorithm>
#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krlisp.h"
#include "krlog.h"
#include "krporttable.h"

uint32_t kr_debug_print_krtcputils = KR_DEBUG_DEFAULT;

#define TSO_ERR(...) KR_LOG(kr_debug_print_krtcputils, KR_LVL_LOG, __VA_ARGS__)
#define TSO_TRACE(...) KR_LOG(kr_debug_print_krtcputils, KR_LVL_DEBUG, __VA_ARGS__)
#define TSO_NOT_NEEDED(...) KR_LOG(kr_debug_print_krtcputils, KR_LVL_WARNING, __VA_ARGS__)

namespace {

constexpr uint32_t kHdr = KR_VXLAN_TSO_HDR;
constexpr uint32_t kInnerIp = kHdr;            // inner IPv4 header in a tunnel frame
constexpr uint32_t kOuterIp = 14, kUdp = 34;
constexpr uint32_t kDefaultMtu = 1500;
constexpr uint8_t kFin = 0x01, kRst = 0x04;
constexpr uint32_t kMaxIpHdr = 60, kMaxTcpHdr = 60;
constexpr uint32_t kIpv6Hdr = 40;
constexpr uint16_t kEtherIpv4 = 0x0800, kEtherIpv6 = 0x86DD;

// ---- Checksums ---------------------------------------------------------------------------------

inline uint64_t sum_words(const uint8_t *p, uint32_t len, uint64_t acc)
{
    while (len >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        acc += (uint32_t)w;
        acc += w >> 32;
        p += 8;
        len -= 8;
    }
    if (len >= 4) {
        uint32_t w;
        memcpy(&w, p, 4);
        acc += w;
        p += 4;
        len -= 4;
    }
    if (len >= 2) {
        uint16_t w;
        memcpy(&w, p, 2);
        acc += w;
        p += 2;
        len -= 2;
    }
    if (len != 0) {
        // The odd last byte is the high half of a word padded with zero.
        const uint8_t pad[2] = {p[0], 0};
        uint16_t w;
        memcpy(&w, pad, 2);
        acc += w;
    }
    return acc;
}

// Copies 'len' bytes and sums them as sum_words does, in one pass; four
// accumulators, so that the additions do not wait on each other.
inline uint64_t copy_and_sum(uint8_t *dst, const uint8_t *src, uint32_t len, uint64_t acc)
{
    const uint32_t n = len & ~31u;
    uint64_t a[4] = {acc, 0, 0, 0};
    for (uint32_t i = 0; i < n; i += 32) {
        uint64_t w[4];
        memcpy(w, src + i, 32);
        memcpy(dst + i, w, 32);
        for (int j = 0; j < 4; j++) a[j] += (uint32_t)w[j] + (w[j] >> 32);
    }
    memcpy(dst + n, src + n, len - n);
    return sum_words(src + n, len - n, a[0] + a[1] + a[2] + a[3]);
}

inline uint16_t fold(uint64_t acc)
{
    acc = (acc & 0xFFFFFFFF) + (acc >> 32);
    acc = (acc & 0xFFFFFFFF) + (acc >> 32);
    acc = (acc & 0xFFFF) + (acc >> 16);
    acc = (acc & 0xFFFF) + (acc >> 16);
    acc = (acc & 0xFFFF) + (acc >> 16);
    return (uint16_t)acc;
}

inline void put_sum(uint8_t *field, uint64_t acc)
{
    const uint16_t c = (uint16_t)~fold(acc);
    memcpy(field, &c, 2);
}

// The IPv4 header checksum of the header at 'ip' ('ihl' bytes).
void ip_checksum(uint8_t *ip, uint32_t ihl)
{
    ip[10] = ip[11] = 0;
    put_sum(ip + 10, sum_words(ip, ihl, 0));
}

// The pseudo-header's sum for a TCP segment of 'tcp_len' bytes behind the
// IPv4 header, or with 'v6' the IPv6 header, at 'ip'.
uint64_t pseudo_sum(const uint8_t *ip, bool v6, uint32_t tcp_len)
{
    if (v6) {
        uint8_t ph[40] = {};
        memcpy(ph, ip + 8, 32);
        kr_put_be32(ph + 32, tcp_len);
        ph[39] = 6;
        return sum_words(ph, sizeof ph, 0);
    }
    uint8_t ph[12];
    memcpy(ph, ip + 12, 8);
    ph[8] = 0;
    ph[9] = 6;
    kr_put_be16(ph + 10, (uint16_t)tcp_len);
    return sum_words(ph, sizeof ph, 0);
}

// The TCP checksum from the pseudo-header and payload sums and the header.
void tcp_checksum(uint8_t *tcp, uint32_t ht, uint64_t pseudo, uint64_t payload)
{
    tcp[16] = tcp[17] = 0;
    put_sum(tcp + 16, sum_words(tcp, ht, pseudo + payload));
}

// ---- Headers -----------------------------------------------------------------------------------

// The inner IP and TCP headers of a frame whose IP header is at 'l3': Hi,
// Ht and the payload length P, read from the frame's first bytes, whether
// mapped or not. 'version' is the IP version the frame's EtherType names;
// IPv6 is taken without extension headers (TCP right behind its 40 bytes).
struct tcp_hdrs_t {
    uint32_t hi, ht, payload;
    bool v6;
};

bool read_tcp_hdrs(vmk_PktHandle *pkt, uint32_t l3, uint8_t version, tcp_hdrs_t *h)
{
    const uint32_t flen = kr_platform_packet_length(pkt);
    if (flen < l3 + 40) return false;
    uint8_t b[kMaxIpHdr + kMaxTcpHdr];
    const uint32_t n = std::min<uint32_t>(flen - l3, sizeof b);
    if (kr_platform_copy_unmapped(pkt, n, l3, b) != 0) return false;
    if ((b[0] >> 4) != version) return false;
    uint32_t total;
    if (version == 6) {
        if (b[6] != 6) return false;
        h->v6 = true;
        h->hi = kIpv6Hdr;
        // A payload length of 0 (a jumbogram's) is refused below.
        total = kIpv6Hdr + kr_get_be16(b + 4);
    } else {
        if (version != 4 || b[9] != 6) return false;
        // A fragment has no TCP header in every piece.
        if ((kr_get_be16(b + 6) & 0x3FFF) != 0) return false;
        h->v6 = false;
        h->hi = (b[0] & 0xFu) * 4;
        total = kr_get_be16(b + 2);
    }
    if (h->hi < 20 || h->hi + 20 > n) return false;
    h->ht = (b[h->hi + 12] >> 4) * 4u;
    if (h->ht < 20 || h->hi + h->ht > n || total < h->hi + h->ht || l3 + total > flen) return false;
    h->payload = total - h->hi - h->ht;
    return true;
}

// The inner IP header of a segment of 'len' payload bytes: its length and,
// for IPv4, its checksum (IPv6 has none).
void set_ip_length(uint8_t *ip, const tcp_hdrs_t &th, uint32_t len)
{
    if (th.v6) {
        kr_put_be16(ip + 4, (uint16_t)(th.ht + len));
        return;
    }
    kr_put_be16(ip + 2, (uint16_t)(th.hi + th.ht + len));
    ip_checksum(ip, th.hi);
}

// The MTU the VXLAN cut works to.
uint32_t dest_mtu(uint32_t ltl)
{
    if (ltl > KR_MAX_LTL) return kDefaultMtu;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    return e != nullptr ? e->mtu : kDefaultMtu;
}

// The payload of one segment: 'len' bytes from 'off' of the large packet
// into 'dst', summed. False when they cannot be read.
bool take_payload(vmk_PktHandle *src, const uint8_t *mapped, uint32_t mapped_len, uint32_t off, uint32_t len,
                  uint8_t *dst, uint64_t *sum)
{
    if (off + len <= mapped_len) {
        *sum = copy_and_sum(dst, mapped + off, len, 0);
        return true;
    }
    if (kr_platform_copy_unmapped(src, len, off, dst) != 0) return false;
    *sum = sum_words(dst, len, 0);
    return true;
}

// A packet of 'len' frame bytes, all mapped and writable; null on failure.
vmk_PktHandle *new_segment(uint32_t len)
{
    vmk_PktHandle *p = kr_platform_packet_alloc(len);
    if (p == nullptr) return nullptr;
    if (kr_platform_set_pkt_len(p, len) != 0 || kr_platform_packet_mapped_length(p) < len) {
        kr_platform_packet_free(p);
        return nullptr;
    }
    return p;
}

void clear_marks(vmk_PktHandle *p)
{
    if (kr_platform_packet_is_large_tcp(p)) kr_platform_packet_clear_large_tcp(p);
    if (kr_platform_packet_is_must_csum(p)) kr_platform_packet_clear_must_csum(p);
}

// The TCP checksum of the VXLAN packet 'pkt' computed over its whole
// segment and stored, for a packet that leaves whole. False when its TCP
// header is not mapped and writable.
bool complete_tcp_checksum(vmk_PktHandle *pkt, const tcp_hdrs_t &th)
{
    const uint32_t at = kInnerIp + th.hi, h = at + th.ht;
    uint8_t *f = kr_platform_packet_data_header(pkt);
    if (f == nullptr || kr_platform_packet_mapped_length(pkt) < h || kr_platform_packet_is_writable(pkt) == 0) {
        TSO_ERR("TCPUTILS_INTERNAL_ERR %s: TCP header not writable, checksum left to the host", __func__);
        return false;
    }
    // In pieces of a multiple of 8 bytes, so that the words stay aligned.
    uint8_t piece[2048];
    uint64_t acc = 0;
    for (uint32_t off = 0; off < th.payload; off += sizeof piece) {
        const uint32_t n = std::min<uint32_t>(sizeof piece, th.payload - off);
        if (kr_platform_copy_unmapped(pkt, n, h + off, piece) != 0) return false;
        acc = sum_words(piece, n, acc);
    }
    tcp_checksum(f + at, th.ht, pseudo_sum(f + kInnerIp, th.v6, th.ht + th.payload), acc);
    return true;
}

uint16_t tag_control(const kr_packet_ctx_t *ctx) { return (uint16_t)((ctx->cos & 7u) << 13 | (ctx->vlan & 0xFFFu)); }

}  // namespace

// ---- The VXLAN cut -----------------------------------------------------------------------------

uint32_t kr_vxlan_tso(kr_packet_ctx_t *ctx, vmk_PktListIter iter, vmk_PktHandle *pkt)
{
    const char *fn = __func__;
    if (ctx == nullptr || iter == nullptr || pkt == nullptr) return KR_VXLAN_TSO_FAILED;
    tcp_hdrs_t th;
    uint8_t outer[kHdr];
    if (kr_platform_copy_unmapped(pkt, kHdr, 0, outer) != 0 || kr_get_be16(outer + 12) != kEtherIpv4 ||
        outer[kOuterIp] != 0x45) {
        TSO_TRACE("%s: not a VXLAN TCP packet, left whole", fn);
        return KR_VXLAN_TSO_FAILED;
    }
    const uint16_t inner_type = kr_get_be16(outer + kHdr - 2);
    if ((inner_type != kEtherIpv4 && inner_type != kEtherIpv6) ||
        !read_tcp_hdrs(pkt, kInnerIp, inner_type == kEtherIpv6 ? 6 : 4, &th)) {
        TSO_TRACE("%s: not a VXLAN TCP packet, left whole", fn);
        return KR_VXLAN_TSO_FAILED;
    }
    const uint32_t hi = th.hi, ht = th.ht, p_len = th.payload;
    const uint32_t h = kHdr + hi + ht;
    const int32_t mss = (int32_t)kr_platform_packet_get_large_tcp_mss(pkt);
    const int32_t s_signed = std::min(mss, (int32_t)dest_mtu(ctx->dest_ltl) - (int32_t)h);
    // No MSS, or an MTU that leaves no room for payload, cannot be cut; an
    // MTU below the headers must not pass for one that needs no cut.
    if (s_signed <= 0) {
        TSO_ERR("TCPUTILS_INTERNAL_ERR %s: no room for payload (mss %d)", fn, (int)mss);
        return KR_VXLAN_TSO_FAILED;
    }
    if (p_len <= (uint32_t)s_signed) {
        TSO_NOT_NEEDED("TSO not needed - seg size: %d", (int)p_len);
        kr_platform_packet_clear_large_tcp(pkt);
        return 0;
    }
    const uint32_t s = (uint32_t)s_signed;
    const uint32_t nsegs = (p_len + s - 1) / s;

    vmk_PktHandle *segs[KR_VXLAN_TSO_MAX_SEGS];
    uint32_t made = 0;
    auto release_all = [&] {
        for (uint32_t i = 0; i < made; i++) kr_platform_packet_free(segs[i]);
        made = 0;
    };
    const uint8_t *src = kr_platform_packet_data_header(pkt);
    const uint32_t src_mapped = kr_platform_packet_mapped_length(pkt);

    // The first segment: the large packet's headers and first S bytes.
    vmk_PktHandle *first = new_segment(h + s);
    uint64_t psum = 0;
    if (first == nullptr) {
        TSO_ERR("TCPUTILS_NO_MEM %s: alloc failed", fn);
        return KR_VXLAN_TSO_FAILED;
    }
    segs[made++] = first;
    uint8_t *f = kr_platform_packet_data_header(first);
    if (kr_platform_copy_unmapped(pkt, h, 0, f) != 0 || !take_payload(pkt, src, src_mapped, h, s, f + h, &psum)) {
        release_all();
        return KR_VXLAN_TSO_FAILED;
    }
    uint8_t *ip = f + kInnerIp, *tcp = ip + hi;
    const uint8_t flags = tcp[13];
    const uint32_t seq = kr_get_be32(tcp + 4);
    tcp[13] = (uint8_t)(flags & ~(kFin | kRst));
    set_ip_length(ip, th, s);
    kr_put_be16(f + kOuterIp + 2, (uint16_t)(h + s - kOuterIp));
    kr_put_be16(f + kUdp + 4, (uint16_t)(h + s - kUdp));
    ip_checksum(f + kOuterIp, 20);
    const uint64_t full_pseudo = pseudo_sum(ip, th.v6, ht + s);
    tcp_checksum(tcp, ht, full_pseudo, psum);

    const bool must_csum = kr_platform_packet_is_must_csum(pkt) != 0;
    clear_marks(pkt);
    kr_platform_copy_packet_meta_data(pkt, first);
    if (ctx->hw_tag) kr_platform_set_hw_vlan_tag(first, tag_control(ctx));

    if (nsegs > KR_VXLAN_TSO_MAX_SEGS) {
        TSO_ERR("TCPUTILS_INTERNAL_ERR %s: too many segments", fn);
        release_all();
        // Without its marks nothing after us finishes the checksum the
        // guest left to offload.
        if (!complete_tcp_checksum(pkt, th) && must_csum) kr_platform_packet_set_must_csum(pkt);
        return KR_VXLAN_TSO_FAILED;
    }
    for (uint32_t k = 1; k < nsegs; k++) {
        const uint32_t off = h + k * s;
        const uint32_t len = std::min(s, p_len - k * s);
        vmk_PktHandle *seg = new_segment(h + s);
        if (seg == nullptr) {
            TSO_ERR("TCPUTILS_NO_MEM %s: alloc failed", fn);
            release_all();
            return KR_VXLAN_TSO_FAILED;
        }
        segs[made++] = seg;
        kr_platform_copy_packet_meta_data(first, seg);
        uint8_t *d = kr_platform_packet_data_header(seg);
        if (!take_payload(pkt, src, src_mapped, off, len, d + h, &psum)) {
            release_all();
            return KR_VXLAN_TSO_FAILED;
        }
        memcpy(d, f, h);
        uint8_t *sip = d + kInnerIp, *stcp = sip + hi;
        uint64_t pseudo = full_pseudo;
        if (len < s) {
            TSO_TRACE("last_pkt_fixup");
            set_ip_length(sip, th, len);
            kr_put_be16(d + kOuterIp + 2, (uint16_t)(h + len - kOuterIp));
            kr_put_be16(d + kUdp + 4, (uint16_t)(h + len - kUdp));
            ip_checksum(d + kOuterIp, 20);
            kr_platform_set_pkt_len(seg, h + len);
            pseudo = pseudo_sum(sip, th.v6, ht + len);
        } else if (!th.v6) {
            ip_checksum(sip, hi);
        }
        kr_put_be32(stcp + 4, seq + k * s);
        if (k + 1 == nsegs) stcp[13] = flags;
        tcp_checksum(stcp, ht, pseudo, psum);
    }

    // The segments take the large packet's place, the iterator moving onto each.
    vmk_PktHandle *old = nullptr;
    if (kr_platform_iter_replace(iter, first, &old) != VMK_OK) {
        release_all();
        return KR_VXLAN_TSO_FAILED;
    }
    for (uint32_t i = 1; i < made; i++) kr_platform_iter_insert_after(iter, segs[i]);
    // The host's replacement hands the large packet back: it is released here.
    if (old != nullptr) {
        if (ctx->platform_pkt == old) kr_packet_take(ctx, first);
        kr_platform_packet_free(old);
    }
    return made - 1;
}

uint32_t vxlan_late_tso(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr || ctx->pktlist == nullptr) return 0;
    alignas(16) uint8_t store[VMK_PKTLIST_ITER_STACK_SIZE];
    vmk_PktListIter iter = reinterpret_cast<vmk_PktListIter>(store);
    if (kr_platform_iter_start(iter, ctx->pktlist) != VMK_OK) return 0;
    const uint16_t tci = tag_control(ctx);
    int32_t offload = -1;   // asked once for the list's one destination
    for (vmk_PktHandle *pkt = kr_platform_iter_get_pkt(iter); pkt != nullptr; pkt = kr_platform_iter_get_pkt(iter)) {
        // The segments carry the tag from the first one; the one at the
        // iterator is the last of them, or the packet itself.
        vmk_PktHandle *at = pkt;
        if (kr_platform_packet_is_large_tcp(pkt)) {
            if (offload < 0) offload = krplatform_vxlan_offload_supported(ctx->dest_ltl) == 1 ? 1 : 0;
            if (offload == 0) {
                kr_vxlan_tso(ctx, iter, pkt);
                at = kr_platform_iter_get_pkt(iter);
            }
        }
        if (ctx->hw_tag) kr_platform_set_hw_vlan_tag(at, tci);
        if (kr_platform_iter_move(iter) != VMK_OK) break;
    }
    return 0;
}

// ---- The plain cut -----------------------------------------------------------------------------

namespace {

// Segments 1 to n-1 of 'frame' into 'out'. 0, or -1 with what was made
// still in 'out'.
int create_tcp_segs(vmk_PktHandle *frame, vmk_PktList out, uint32_t l3, const tcp_hdrs_t &th, uint32_t s,
                    uint8_t flags)
{
    const char *fn = __func__;
    const uint32_t h = l3 + th.hi + th.ht;
    const uint8_t *f = kr_platform_packet_data_header(frame);
    const uint8_t *fip = f + l3;
    const uint16_t id = kr_get_be16(fip + 4);
    const uint32_t seq = kr_get_be32(fip + th.hi + 4);
    const uint64_t full_pseudo = pseudo_sum(fip, th.v6, th.ht + s);
    for (uint32_t k = 1; k * s < th.payload; k++) {
        const uint32_t len = std::min(s, th.payload - k * s);
        const uint32_t room = h + len + KR_SW_TSO_HEADROOM;
        vmk_PktHandle *seg = kr_platform_packet_alloc(room);
        if (seg == nullptr) {
            TSO_ERR("TCPUTILS_NO_MEM %s: alloc failed", fn);
            return -1;
        }
        if (kr_platform_set_pkt_len(seg, room) != 0) {
            kr_platform_packet_free(seg);
            TSO_ERR("TCPUTILS_INTERNAL_ERR %s: map failed", fn);
            return -1;
        }
        if (kr_platform_packet_mapped_length(seg) < room) {
            vmk_PktHandle *copy = kr_platform_partial_cp_htroom(seg, room, 0, 0);
            kr_platform_packet_free(seg);
            if (copy == nullptr) {
                TSO_ERR("TCPUTILS_NO_MEM %s: clone failed", fn);
                return -1;
            }
            seg = copy;
            if (kr_platform_packet_mapped_length(seg) < room) {
                kr_platform_packet_free(seg);
                TSO_ERR("TCPUTILS_INTERNAL_ERR %s: map failed", fn);
                return -1;
            }
        }
        if (kr_platform_packet_push(seg, KR_SW_TSO_HEADROOM) != 0) {
            kr_platform_packet_free(seg);
            TSO_ERR("TCPUTILS_INTERNAL_ERR %s: push headroom failed", fn);
            return -1;
        }
        kr_platform_copy_packet_meta_data(frame, seg);
        clear_marks(seg);
        uint8_t *d = kr_platform_packet_data_header(seg);
        memcpy(d, f, h);
        const uint64_t psum = copy_and_sum(d + h, f + h + k * s, len, 0);
        uint8_t *ip = d + l3, *tcp = ip + th.hi;
        if (!th.v6) kr_put_be16(ip + 4, (uint16_t)(id + k));
        set_ip_length(ip, th, len);
        kr_put_be32(tcp + 4, seq + k * s);
        if ((k + 1) * s >= th.payload) tcp[13] = flags;
        tcp_checksum(tcp, th.ht, len == s ? full_pseudo : pseudo_sum(ip, th.v6, th.ht + len), psum);
        kr_platform_pktlist_enqueue(out, seg, nullptr);
    }
    return 0;
}

}  // namespace

int32_t kr_sw_tso(kr_packet_ctx_t *ctx, vmk_PktHandle **pkt_ref, vmk_PktList out, uint16_t l3_offset, int32_t mtu)
{
    const char *fn = __func__;
    if (ctx == nullptr || pkt_ref == nullptr || *pkt_ref == nullptr || out == nullptr) {
        const int check = ctx == nullptr ? 1 : pkt_ref == nullptr ? 2 : *pkt_ref == nullptr ? 3 : 4;
        TSO_ERR("TCPUTILS_INV_ARGS %s: L%d NULL check failed", fn, check);
        return -1;
    }
    vmk_PktHandle *frame = *pkt_ref;
    const uint32_t l3 = l3_offset;
    tcp_hdrs_t th;
    uint8_t first = 0;
    const uint8_t version =
        l3 < kr_platform_packet_length(frame) && kr_platform_copy_unmapped(frame, 1, l3, &first) == 0 ? first >> 4 : 0;
    if ((version != 4 && version != 6) || !read_tcp_hdrs(frame, l3, version, &th)) {
        TSO_ERR("TCPUTILS_INTERNAL_ERR %s: not an IPv4 or IPv6 TCP frame", fn);
        return -1;
    }
    const int32_t mss = (int32_t)kr_platform_packet_get_large_tcp_mss(frame);
    const int32_t s_signed = std::min(mss, mtu - (int32_t)(l3 + th.hi + th.ht));
    if ((int64_t)th.payload <= s_signed) {
        TSO_TRACE("TSO not needed - seg size: %d", (int)th.payload);
        kr_platform_packet_clear_large_tcp(frame);
        return 0;
    }
    if (s_signed <= 0) {
        TSO_ERR("TCPUTILS_INTERNAL_ERR %s: no room for payload (mss %d)", fn, (int)mss);
        return -1;
    }
    const uint32_t s = (uint32_t)s_signed;
    const uint32_t h = l3 + th.hi + th.ht;

    // From here on the frame is the cut's.
    *pkt_ref = nullptr;
    if (kr_platform_packet_mapped_length(frame) < h + th.payload || !kr_platform_packet_is_writable(frame)) {
        vmk_PktHandle *copy = kr_platform_partial_cp_htroom(frame, h + th.payload, KR_SW_TSO_HEADROOM, 0);
        kr_platform_packet_free(frame);
        if (copy == nullptr || kr_platform_packet_mapped_length(copy) < h + th.payload) {
            TSO_TRACE("L%d pkt clone failed", __LINE__);
            if (copy != nullptr) kr_platform_packet_free(copy);
            return -1;
        }
        frame = copy;
        ctx->mapped_len = (uint16_t)std::min<uint32_t>(kr_platform_packet_mapped_length(frame), 0xFFFF);
    }
    TSO_TRACE("%s L%d mss: %d l4_psize: %d", fn, __LINE__, (int)mss, (int)th.payload);
    uint8_t *f = kr_platform_packet_data_header(frame);
    uint8_t *ip = f + l3, *tcp = ip + th.hi;
    const uint8_t flags = tcp[13];
    tcp[13] = (uint8_t)(flags & ~(kFin | kRst));
    kr_platform_pktlist_clear(out);
    if (create_tcp_segs(frame, out, l3, th, s, flags) != 0) {
        TSO_TRACE("%s exiting with error", fn);
        kr_platform_pktlist_free(out);
        kr_platform_packet_free(frame);
        return -1;
    }
    set_ip_length(ip, th, s);
    uint64_t psum = sum_words(f + h, s, 0);
    tcp_checksum(tcp, th.ht, pseudo_sum(ip, th.v6, th.ht + s), psum);
    kr_platform_set_pkt_len(frame, h + s);
    clear_marks(frame);
    kr_platform_pktlist_add_head(out, frame);
    const int32_t n = (int32_t)kr_platform_pktlist_size(out);
    TSO_TRACE("segmented to %d pkts", (int)n);
    return n;
}
