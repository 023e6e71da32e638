// The segmentation engine of an uplink's card with VXLAN offload. The host
// hands such a card large TCP packets inside VXLAN whole, with their MSS,
// and packets whose inner TCP or UDP checksum is still open; the card puts
// complete frames on the wire. Here the stand-in does the card's part before
// a frame reaches the port's backend, which carries only complete frames.
// The same engine serves a port whose backend takes no offloaded frames at
// all (a TAP without the virtio-net header, the queue): there it also cuts
// and completes plain TCP and UDP over IPv4 and IPv6, as any card would.
//
// A large packet becomes one frame per MSS of payload, each with its own
// outer IPv4 length, identification and checksum, UDP length (and checksum
// when the packet had one), inner IPv4 length, identification and checksum
// (or inner IPv6 payload length), sequence number and TCP checksum; CWR stays on the first segment, FIN and
// PSH on the last. The checksums are computed afresh over the bytes sent,
// whatever the fields held. Every length the packet states is checked
// against the others and the frame's own before anything is cut.
#include <algorithm>
#include <cstring>
#include <vector>

#include "port_internal.h"
#include "vmkapi_pkt.h"

namespace {

constexpr uint32_t kEth = 14, kUdpHdr = 8, kVxlanHdr = 8;
// The UDP ports the card takes for VXLAN: IANA's and Linux's first one.
constexpr uint16_t kVxlanPorts[] = {4789, 8472};
constexpr uint8_t kVxlanFlagVni = 0x08;
constexpr uint8_t kFin = 0x01, kPsh = 0x08, kCwr = 0x80;
// Cards refuse smaller ones; it also bounds one packet's segments to 1024.
constexpr uint32_t kMinMss = 64;
// Outer Ethernet and IPv4 (options at most), UDP, VXLAN, inner Ethernet, IPv4 (or IPv6) and TCP.
constexpr uint32_t kMaxHeaders = kEth + 60 + kUdpHdr + kVxlanHdr + kEth + 60 + 60;
constexpr uint32_t kIpv6Hdr = 40;
// The GSO type's bit for a TCP packet inside a UDP tunnel over IPv4.
constexpr uint8_t kGsoUdpTunnelIpv4 = 0x20;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t *p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}

// The Internet checksum's sum of 'n' bytes taken as big-endian words (an odd
// last byte as the high half of a word), added to 'acc'.
uint64_t sum(const uint8_t *p, uint32_t n, uint64_t acc)
{
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8)
        acc += uint32_t(p[i] << 8 | p[i + 1]) + uint32_t(p[i + 2] << 8 | p[i + 3]) +
               uint32_t(p[i + 4] << 8 | p[i + 5]) + uint32_t(p[i + 6] << 8 | p[i + 7]);
    for (; i + 2 <= n; i += 2) acc += uint32_t(p[i] << 8 | p[i + 1]);
    if (i < n) acc += uint32_t(p[i]) << 8;
    return acc;
}

uint16_t complement(uint64_t acc)
{
    while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
    return static_cast<uint16_t>(~acc);
}

// The pseudo-header of the IP header at 'ip' (IPv4, or IPv6 with 'v6') for
// 'len' bytes of 'proto'.
uint64_t pseudo(const uint8_t *ip, uint8_t proto, uint32_t len, bool v6 = false)
{
    return (v6 ? sum(ip + 8, 32, 0) : sum(ip + 12, 8, 0)) + proto + len;
}

void ip_checksum(uint8_t *ip, uint32_t ihl)
{
    ip[10] = ip[11] = 0;
    put16(ip + 10, complement(sum(ip, ihl, 0)));
}

// Where the headers of a VXLAN frame lie, and its inner payload; for a plain
// frame (not 'encap') only the inner fields count.
struct Layout {
    bool encap = true;
    uint32_t oip = kEth, ohl = 0, udp = 0;   // outer IPv4 and UDP
    uint32_t iip = 0, ihl = 0, l4 = 0;       // inner IP and its TCP or UDP header
    uint32_t l4hl = 0;                       // that header's length
    uint32_t headers = 0;                    // everything in front of the inner payload
    uint32_t payload = 0;                    // inner payload bytes
    uint8_t proto = 0;                       // inner 6 or 17
    bool v6 = false;                         // the inner header is IPv6 (40 bytes, no extensions)
};

// The end of the datagram that holds the payload: the outer one's, or the
// plain frame's IP datagram.
uint32_t datagram_end(const uint8_t *h, const Layout &l)
{
    return l.encap ? kEth + be16(h + l.oip + 2) : l.l4 + l.l4hl + l.payload;
}

// The transport header behind the inner IP header at l->iip, 'it' the IP
// datagram's length by its header: false when it does not fit.
bool parse_l4(const uint8_t *h, uint32_t have, uint32_t it, Layout *l)
{
    l->l4 = l->iip + l->ihl;
    if (it < l->ihl + kUdpHdr || have < l->l4 + kUdpHdr) return false;
    if (l->proto == 6) {
        if (it < l->ihl + 20 || have < l->l4 + 20) return false;
        l->l4hl = (h[l->l4 + 12] >> 4) * 4u;
        if (l->l4hl < 20 || l->ihl + l->l4hl > it || have < l->l4 + l->l4hl) return false;
    } else {
        l->l4hl = kUdpHdr;
        if (be16(h + l->l4 + 4) != it - l->ihl) return false;
    }
    l->headers = l->l4 + l->l4hl;
    l->payload = it - l->ihl - l->l4hl;
    return true;
}

// A frame that is not VXLAN: TCP or UDP in unfragmented IPv4, or in IPv6
// without extension headers, right behind the Ethernet header; the datagram
// inside the frame (a wire may pad behind it), filling it when 'large' (a
// large packet crossed no wire, and what lay behind its datagram would be
// lost from the cut unseen).
bool parse_plain(const uint8_t *h, uint32_t have, uint32_t len, bool large, Layout *l)
{
    *l = Layout{};
    l->encap = false;
    l->iip = kEth;
    if (have < kEth + 20) return false;
    const uint16_t type = be16(h + 12);
    const uint8_t *ip = h + kEth;
    uint32_t it = 0;
    if (type == 0x0800 && (ip[0] >> 4) == 4) {
        l->ihl = (ip[0] & 0xFu) * 4;
        it = be16(ip + 2);
        l->proto = ip[9];
        if (l->ihl < 20 || (be16(ip + 6) & 0x3FFF) != 0 || it < l->ihl) return false;
    } else if (type == 0x86DD && (ip[0] >> 4) == 6 && have >= kEth + kIpv6Hdr) {
        l->v6 = true;
        l->ihl = kIpv6Hdr;
        it = kIpv6Hdr + be16(ip + 4);
        l->proto = ip[6];
    } else {
        return false;
    }
    if ((l->proto != 6 && l->proto != 17) || kEth + it > len || (large && kEth + it != len)) return false;
    return parse_l4(h, have, it, l);
}

bool vxlan_port(uint16_t port)
{
    for (uint16_t p : kVxlanPorts)
        if (p == port) return true;
    return false;
}

// Reads the headers of the frame of 'len' bytes whose first 'have' bytes are
// 'h'. False for anything but IPv4 UDP to a VXLAN port carrying an
// unfragmented IPv4 TCP or UDP datagram, or an IPv6 one without extension
// headers, or when one length disagrees with another or with the frame; for
// a 'large' packet also when the inner datagram ends before the outer one.
bool parse(const uint8_t *h, uint32_t have, uint32_t len, bool large, Layout *l)
{
    if (have < kEth + 20 || be16(h + 12) != 0x0800 || (h[kEth] >> 4) != 4) return false;
    const uint8_t *o = h + kEth;
    l->ohl = (o[0] & 0xFu) * 4;
    const uint32_t ot = be16(o + 2);
    if (l->ohl < 20 || o[9] != 17 || (be16(o + 6) & 0x3FFF) != 0) return false;
    l->udp = kEth + l->ohl;
    const uint32_t inner_eth = l->udp + kUdpHdr + kVxlanHdr;
    l->iip = inner_eth + kEth;
    // The outer datagram lies inside the frame (a wire may pad behind it)
    // and holds at least an inner IPv4 header.
    if (kEth + ot > len || ot < l->ohl + kUdpHdr + kVxlanHdr + kEth + 20 || have < l->iip + 20) return false;
    const uint8_t *u = h + l->udp;
    if (!vxlan_port(be16(u + 2)) || be16(u + 4) != ot - l->ohl || (u[8] & kVxlanFlagVni) == 0) return false;
    const uint16_t inner_type = be16(h + inner_eth + 12);
    const uint8_t *ip = h + l->iip;
    uint32_t it = 0;
    if (inner_type == 0x0800) {
        l->ihl = (ip[0] & 0xFu) * 4;
        it = be16(ip + 2);
        l->proto = ip[9];
        if ((ip[0] >> 4) != 4 || l->ihl < 20 || (be16(ip + 6) & 0x3FFF) != 0) return false;
    } else if (inner_type == 0x86DD) {
        if ((ip[0] >> 4) != 6 || have < l->iip + kIpv6Hdr) return false;
        l->v6 = true;
        l->ihl = kIpv6Hdr;
        it = kIpv6Hdr + be16(ip + 4);
        l->proto = ip[6];
    } else {
        return false;
    }
    if (l->proto != 6 && l->proto != 17) return false;
    // The inner datagram lies inside the outer one (its Ethernet frame may
    // be padded), and fills a large packet's: the cut carries the inner
    // datagram only.
    if (l->iip + it > kEth + ot || (large && l->iip + it != kEth + ot)) return false;
    return parse_l4(h, have, it, l);
}

// The card's checksum completion: the inner TCP or UDP checksum of a packet
// that needs no cut, and the outer UDP checksum after it when the packet has
// one. The packet to send (the same one, or a copy whose headers may be
// written), null when none could be made.
vmk_PktHandle *complete(vmk_PktHandle *p, const uint8_t *h, const Layout &l)
{
    // The sending thread's copy of the outer datagram, kept between frames.
    thread_local std::vector<uint8_t> dgram;
    const uint32_t end = datagram_end(h, l), l4_len = l.l4hl + l.payload;
    dgram.resize(end);
    if (vmk_PktCopyBytesOut(dgram.data(), end, 0, p) != VMK_OK) return nullptr;
    uint8_t *l4 = dgram.data() + l.l4, *u = dgram.data() + l.udp;
    const uint32_t field = l.proto == 6 ? 16 : 6;
    l4[field] = l4[field + 1] = 0;
    uint16_t c = complement(sum(l4, l4_len, pseudo(dgram.data() + l.iip, l.proto, l4_len, l.v6)));
    // A UDP checksum of 0 means none: a sum of 0 is sent as its other form.
    if (l.proto == 17 && c == 0) c = 0xFFFF;
    put16(l4 + field, c);
    const bool udp_sum = l.encap && be16(u + 6) != 0;
    if (udp_sum) {
        u[6] = u[7] = 0;
        const uint16_t o = complement(sum(u, end - l.udp, pseudo(dgram.data() + l.oip, 17, end - l.udp)));
        put16(u + 6, o == 0 ? 0xFFFF : o);
    }
    vmk_PktHandle *out = p;
    const uint32_t written = l.l4 + field + 2;
    if (!vmk_PktIsBufDescWritable(p) || vmk_PktFrameMappedLenGet(p) < written) {
        if (vmk_PktPartialCopyWithHeadroom(p, written, 0, &out) != VMK_OK) return nullptr;
        vmk_PktRelease(p);
    }
    uint8_t *d = vmk_PktFrameMappedPointerGet(out);
    memcpy(d + l.l4 + field, l4 + field, 2);
    if (l.encap) memcpy(d + l.udp + 6, u + 6, 2);
    vmk_PktClearMustCsum(out);
    return out;
}

// Cuts the large packet 'p' (its first bytes 'h') into frames appended to
// 'out', each with 'headroom' bytes of room in front; false, with nothing
// appended, when a segment could not be made.
bool cut(vmk_PktHandle *p, const uint8_t *h, const Layout &l, uint32_t mss, vmk_PktList out, uint32_t headroom = 0)
{
    vmk_PktListInternal made;
    vmk_PktListInit(&made);
    const uint32_t n = l.payload == 0 ? 1 : (l.payload + mss - 1) / mss;
    const uint16_t outer_id = l.encap ? be16(h + l.oip + 4) : 0, inner_id = l.v6 ? 0 : be16(h + l.iip + 4);
    const uint32_t seq = be32(h + l.l4 + 4);
    const uint8_t flags = h[l.l4 + 13];
    const bool udp_sum = l.encap && be16(h + l.udp + 6) != 0;
    for (uint32_t k = 0; k < n; k++) {
        const uint32_t off = k * mss;
        const uint32_t len = std::min(mss, l.payload - off);
        const uint32_t frame = l.headers + len;
        vmk_PktHandle *s = nullptr;
        if (vmk_PktAlloc(headroom + frame, &s) != VMK_OK || vmk_PktFrameLenSet(s, headroom + frame) != VMK_OK ||
            (headroom != 0 && vmk_PktPushHeadroom(s, headroom) != VMK_OK) || vmk_PktFrameMappedLenGet(s) < frame) {
            if (s != nullptr) vmk_PktRelease(s);
            vmk_PktListReleaseAllPkts(&made);
            return false;
        }
        vmk_PktListAppendPkt(&made, s);
        uint8_t *d = vmk_PktFrameMappedPointerGet(s);
        memcpy(d, h, l.headers);
        if (vmk_PktCopyBytesOut(d + l.headers, len, l.headers + off, p) != VMK_OK) {
            vmk_PktListReleaseAllPkts(&made);
            return false;
        }
        uint8_t *o = d + l.oip, *u = d + l.udp, *ip = d + l.iip, *tcp = d + l.l4;
        if (l.encap) {
            put16(o + 2, frame - kEth);
            put16(o + 4, outer_id + k);
            ip_checksum(o, l.ohl);
        }
        if (l.v6) {
            put16(ip + 4, frame - l.iip - kIpv6Hdr);
        } else {
            put16(ip + 2, frame - l.iip);
            put16(ip + 4, inner_id + k);
            ip_checksum(ip, l.ihl);
        }
        put32(tcp + 4, seq + off);
        uint8_t f = flags;
        if (k != 0) f &= static_cast<uint8_t>(~kCwr);
        if (k + 1 != n) f &= static_cast<uint8_t>(~(kFin | kPsh));
        tcp[13] = f;
        const uint32_t tcp_len = l.l4hl + len;
        tcp[16] = tcp[17] = 0;
        put16(tcp + 16, complement(sum(tcp, tcp_len, pseudo(ip, 6, tcp_len, l.v6))));
        const uint32_t udp_len = frame - l.udp;
        if (l.encap) put16(u + 4, udp_len);
        if (udp_sum) {
            u[6] = u[7] = 0;
            const uint16_t c = complement(sum(u, udp_len, pseudo(o, 17, udp_len)));
            put16(u + 6, c == 0 ? 0xFFFF : c);
        }
        vmk_PktCopyMetaData(p, s);
        vmk_PktClearLargeTcpPacket(s);
        vmk_PktClearMustCsum(s);
    }
    vmk_PktListAppend(out, &made);
    return true;
}

}  // namespace

namespace {

// A large TCP packet inside VXLAN that the kernel behind the backend can
// take whole: its outer UDP without a checksum (the tunnel's segmentation
// would have to keep one).
bool whole_vxlan(const uint8_t *h, const Layout &l, uint32_t mss)
{
    return l.encap && l.proto == 6 && mss >= kMinMss && be16(h + l.udp + 6) == 0;
}

// What is done on a list: the card's part (VXLAN packets; with 'whole' a
// large TCP packet inside VXLAN goes on uncut, *whole_out), the host's for a
// backend without offloads (also plain TCP and UDP), or only the cut of the
// large packets inside VXLAN for a backend that takes every other mark.
enum class Part { card, host, vxlan_cut };

void offload(vmk_PktList list, Part part, bool whole, uint32_t *cut_out, uint32_t *dropped_out,
             uint32_t *whole_out = nullptr)
{
    const bool plain = part == Part::host, only_cut = part == Part::vxlan_cut;
    uint32_t cuts = 0, dropped = 0, kept = 0;
    bool any = false;
    for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p != nullptr && !any; p = p->next)
        any = vmk_PktIsLargeTcpPacket(p) || (!only_cut && vmk_PktIsMustCsum(p));
    if (any) {
        vmk_PktListInternal sent;
        vmk_PktListInit(&sent);
        uint8_t h[kMaxHeaders];
        while (vmk_PktHandle *p = vmk_PktListPopFirstPkt(list)) {
            const bool large = vmk_PktIsLargeTcpPacket(p), csum = vmk_PktIsMustCsum(p);
            if ((!large && !csum) || (only_cut && !large)) {
                vmk_PktListAppendPkt(&sent, p);
                continue;
            }
            const uint32_t len = vmk_PktFrameLenGet(p), have = std::min(len, kMaxHeaders);
            Layout l;
            const bool read = vmk_PktCopyBytesOut(h, have, 0, p) == VMK_OK;
            const bool known =
                read && (parse(h, have, len, large, &l) || (plain && parse_plain(h, have, len, large, &l)));
            if (only_cut && !known) {
                // Not inside VXLAN: the backend's kernel takes it.
                vmk_PktListAppendPkt(&sent, p);
                continue;
            }
            if (!large) {
                // A checksum the card does not complete goes as it is; a
                // port that takes no open checksums gets none.
                vmk_PktHandle *done = known ? complete(p, h, l) : plain ? nullptr : p;
                if (done == nullptr) {
                    dropped++;
                    vmk_PktRelease(p);
                } else {
                    vmk_PktListAppendPkt(&sent, done);
                }
                continue;
            }
            // A large packet leaves cut or not at all: whole, it is longer than the wire takes.
            const uint32_t mss = vmk_PktGetLargeTcpPacketMss(p);
            if (whole && known && whole_vxlan(h, l, mss)) {
                kept++;
                vmk_PktListAppendPkt(&sent, p);
                continue;
            }
            if (known && l.proto == 6 && mss >= kMinMss && cut(p, h, l, mss, &sent))
                cuts++;
            else
                dropped++;
            vmk_PktRelease(p);
        }
        vmk_PktListAppend(list, &sent);
    }
    if (cut_out != nullptr) *cut_out = cuts;
    if (dropped_out != nullptr) *dropped_out = dropped;
    if (whole_out != nullptr) *whole_out = kept;
}

}  // namespace

void vmksim_NicVxlanOffload(vmk_PktList list, uint32_t *cut_out, uint32_t *dropped_out)
{
    offload(list, Part::card, false, cut_out, dropped_out);
}

void vmksim_NicSoftOffload(vmk_PktList list, uint32_t *cut_out, uint32_t *dropped_out)
{
    offload(list, Part::host, false, cut_out, dropped_out);
}

namespace vmksim {

uint32_t vxlan_inner_tcp(vmk_PktHandle *p, bool *v6)
{
    uint8_t h[kMaxHeaders];
    const uint32_t len = vmk_PktFrameLenGet(p), have = std::min(len, kMaxHeaders);
    Layout l;
    if (vmk_PktCopyBytesOut(h, have, 0, p) != VMK_OK || !parse(h, have, len, true, &l) || l.proto != 6) return 0;
    *v6 = l.v6;
    return l.l4;
}

void nic_vxlan_offload(vmk_PktList list, bool whole, uint32_t *cut, uint32_t *dropped, uint32_t *kept)
{
    offload(list, Part::card, whole, cut, dropped, kept);
}

void nic_vxlan_cut(vmk_PktList list, uint32_t *cut, uint32_t *dropped)
{
    offload(list, Part::vxlan_cut, false, cut, dropped);
}

bool vxlan_tunnel_header(vmk_PktHandle *p, uint32_t shift, uint8_t *vh)
{
    uint8_t h[kMaxHeaders];
    const uint32_t len = vmk_PktFrameLenGet(p), have = std::min(len, kMaxHeaders);
    const uint32_t mss = vmk_PktGetLargeTcpPacketMss(p);
    Layout l;
    if (!vmk_PktIsLargeTcpPacket(p) || vmk_PktCopyBytesOut(h, have, 0, p) != VMK_OK || !parse(h, have, len, true, &l) ||
        !whole_vxlan(h, l, mss) || mss > 0xFFFF)
        return false;
    // struct virtio_net_hdr_v1_hash_tunnel, little-endian: the first ten
    // bytes as the plain header's, the buffer count and the hash fields
    // zero, then the outer transport's and the inner network header's offsets.
    auto le16 = [](uint8_t *d, uint32_t v) {
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
    };
    memset(vh, 0, kTunnelVnetLen);
    vh[0] = 1;   // the inner checksum to fill
    vh[1] = static_cast<uint8_t>((l.v6 ? 4 : 1) | kGsoUdpTunnelIpv4);
    le16(vh + 2, shift + l.headers);
    le16(vh + 4, mss);
    le16(vh + 6, shift + l.l4);
    le16(vh + 8, 16);
    le16(vh + 20, shift + l.udp);
    le16(vh + 22, shift + l.iip);
    return true;
}

uint32_t vxlan_cut_received(vmk_PktHandle *p, uint32_t headroom, vmk_PktList out, uint64_t *bytes)
{
    uint8_t h[kMaxHeaders];
    const uint32_t len = vmk_PktFrameLenGet(p), have = std::min(len, kMaxHeaders);
    const uint32_t mss = vmk_PktGetLargeTcpPacketMss(p);
    Layout l;
    if (vmk_PktCopyBytesOut(h, have, 0, p) != VMK_OK || !parse(h, have, len, true, &l) || l.proto != 6 ||
        mss < kMinMss)
        return 0;
    if (!cut(p, h, l, mss, out, headroom)) return 0;
    const uint32_t n = l.payload == 0 ? 1 : (l.payload + mss - 1) / mss;
    *bytes += uint64_t(n) * l.headers + l.payload;
    return n;
}

}  // namespace vmksim
