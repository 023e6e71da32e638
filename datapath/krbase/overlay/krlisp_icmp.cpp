// ICMP errors of the overlay: the fragmentation-needed and time-exceeded
// builders, the injection of a finished frame, and the rate-limited too-big
// senders of layer-3 LISP and of VXLAN (ICMPv4, and ICMPv6 packet too big
// for a guest's IPv6, which no hop fragments).
#include "krlisp_icmp.h"

#include <algorithm>
#include <cstring>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krcard.h"
#include "krip_cksum.h"
#include "krlisp.h"
#include "krlisp_ctrl.h"
#include "krlog.h"
#include "krporttable.h"

uint32_t kr_debug_print_kricmp = KR_DEBUG_DEFAULT;

#define ICMP_TRACE(...) KR_LOG(kr_debug_print_kricmp, KR_LVL_DEBUG | KR_LVL_PACKET, __VA_ARGS__)
#define SEND_TRACE(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG | KR_LVL_PACKET, __VA_ARGS__)

namespace {

constexpr uint8_t kTtl = 255;
constexpr uint8_t kProtoIcmp = 1;
constexpr uint8_t kTypeUnreachable = 3;
constexpr uint8_t kCodeFragNeeded = 4;
constexpr uint8_t kTypeTimeExceeded = 11;
constexpr uint32_t kIpHdr = 20;
constexpr uint32_t kIcmpHdr = 8;
constexpr uint32_t kQuotedData = 8;
constexpr uint32_t kMaxQuotedHdr = 60;
constexpr uint32_t kEth = 14;
constexpr uint32_t kEthTagged = 18;
constexpr uint32_t kFail = 0xFFFFFFFF;
static_assert(kEthTagged + kIpHdr + kIcmpHdr + kMaxQuotedHdr + kQuotedData == KR_ICMP_TOO_BIG_MAX);
static_assert(KR_VXLAN_OUTER_HDR + 4 + kEth + kIpHdr + kIcmpHdr + kMaxQuotedHdr + kQuotedData == KR_ICMP_VXLAN_BUF);
static_assert(kIpHdr + kIcmpHdr + kQuotedData == KR_ICMP_ERR_OVERHEAD);
constexpr uint32_t kIp6Hdr = 40;
constexpr uint8_t kNextIcmp6 = 58;
constexpr uint8_t kIcmp6TooBig = 2;
constexpr uint32_t kIpv6MinMtu = 1280;
// An ICMPv6 error quotes as much of the offending packet as keeps it within
// the minimum IPv6 MTU.
constexpr uint32_t kIcmp6Quote = kIpv6MinMtu - kIp6Hdr - kIcmpHdr;
static_assert(KR_VXLAN_OUTER_HDR + 4 + kEth + kIpv6MinMtu == KR_ICMP6_VXLAN_BUF);

// The Internet checksum's sum of 'len' bytes as big-endian words, added to 'acc'.
uint32_t sum16(const uint8_t *p, uint32_t len, uint32_t acc)
{
    for (uint32_t i = 0; i + 1 < len; i += 2) acc += kr_get_be16(p + i);
    if (len & 1) acc += (uint32_t)p[len - 1] << 8;
    while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
    return acc;
}

// An IPv6 address folded to 32 bits, the rate limiter's key.
uint32_t fold_addr(const uint8_t *a)
{
    return kr_get_be32(a) ^ kr_get_be32(a + 4) ^ kr_get_be32(a + 8) ^ kr_get_be32(a + 12);
}

// The length of the IPv4 header at 'ip' from its IHL, or 0 when it is no
// IPv4 header of at least 20 bytes.
uint32_t quoted_hdr_len(const uint8_t *ip)
{
    if (ip == nullptr || (ip[0] >> 4) != 4) return 0;
    const uint32_t h = (uint32_t)(ip[0] & 0x0F) * 4;
    return h >= kIpHdr ? h : 0;
}

// The ICMP error behind its IPv4 header at 'ip': the header, the 8-byte
// ICMP header with bytes 4-7 as given, the quote and its checksum. The
// IPv4 total length.
uint32_t put_error(uint8_t *ip, uint32_t src, uint32_t dst, uint8_t type, uint8_t code, uint32_t rest,
                   const uint8_t *offending, uint32_t h)
{
    const uint32_t total = h + KR_ICMP_ERR_OVERHEAD;
    kr_icmp_encap_ip_header(ip, src, dst, (uint16_t)total);
    uint8_t *icmp = ip + kIpHdr;
    icmp[0] = type;
    icmp[1] = code;
    kr_put_be16(icmp + 2, 0);
    kr_put_be32(icmp + 4, rest);
    memcpy(icmp + kIcmpHdr, offending, h + kQuotedData);
    kr_put_be16(icmp + 2, kr_inet_checksum(icmp, kIcmpHdr + h + kQuotedData));
    return total;
}

}  // namespace

void kr_icmp_encap_ip_header(uint8_t *ip_header, uint32_t src, uint32_t dst, uint16_t total_length)
{
    uint8_t *ip = ip_header;
    ip[0] = 0x45;
    ip[1] = 0;
    kr_put_be16(ip + 2, total_length);
    kr_put_be16(ip + 4, 0);
    kr_put_be16(ip + 6, 0);
    ip[8] = kTtl;
    ip[9] = kProtoIcmp;
    kr_put_be16(ip + 10, 0);
    kr_put_be32(ip + 12, src);
    kr_put_be32(ip + 16, dst);
    kr_ip_hdr_checksum(ip);
}

uint32_t kr_icmp_build_pkt_too_big(uint32_t src, uint32_t dst, const uint8_t *src_mac, const uint8_t *dst_mac,
                                   uint32_t vlan, uint16_t mtu, const uint8_t *offending_ip_header,
                                   uint8_t *out_buffer)
{
    const uint32_t h = quoted_hdr_len(offending_ip_header);
    if (h == 0 || out_buffer == nullptr || src_mac == nullptr || dst_mac == nullptr) {
        ICMP_TRACE("%s: Not an IPv4 header to quote", "kr_icmp_build_pkt_too_big");
        return 0;
    }
    uint32_t l = kEth;
    if (vlan != 0) {
        kr_encap_ether_vlan_hdr(out_buffer, src_mac, dst_mac, vlan);
        l = kEthTagged;
    } else {
        kr_encap_ether_hdr(out_buffer, src_mac, dst_mac);
    }
    const uint32_t total = put_error(out_buffer + l, kr_net_to_host32(src), kr_net_to_host32(dst), kTypeUnreachable,
                                     kCodeFragNeeded, mtu, offending_ip_header, h);
    ICMP_TRACE("%s: Built packet too big of %u bytes, MTU %u", "kr_icmp_build_pkt_too_big", l + total, (uint32_t)mtu);
    return l + total;
}

void kr_icmp_send_pkt_too_big(const uint8_t *frame, uint32_t vlan, uint32_t length)
{
    const uint32_t ltl = dravik_get_l2arp_ltl();
    ICMP_TRACE("%s: Sending packet on ltl %d vlan %d size %d", "kr_icmp_send_pkt_too_big", (int)ltl, (int)vlan,
               (int)length);
    dravik_send_packet(frame, length, ltl, KR_SEND_PORT_VIRT, vlan);
}

void kr_icmp_build_and_send_pkt_too_big(uint32_t src, uint32_t dst, const uint8_t *src_mac, const uint8_t *dst_mac,
                                        uint32_t vlan, uint32_t mtu, const uint8_t *offending_ip_header)
{
    uint8_t frame[KR_ICMP_TOO_BIG_MAX];
    const uint32_t len =
        kr_icmp_build_pkt_too_big(src, dst, src_mac, dst_mac, vlan, (uint16_t)mtu, offending_ip_header, frame);
    if (len != 0) kr_icmp_send_pkt_too_big(frame, vlan, len);
}

uint32_t kr_icmp_get_time_exceeded_buffer(uint8_t *buffer_at_ip_header, uint32_t src, uint32_t dst,
                                          const uint8_t *offending_ip_header)
{
    const uint32_t h = quoted_hdr_len(offending_ip_header);
    if (h == 0 || buffer_at_ip_header == nullptr) {
        ICMP_TRACE("%s: Not an IPv4 header to quote", "kr_icmp_get_time_exceeded_buffer");
        return 0;
    }
    return put_error(buffer_at_ip_header, src, dst, kTypeTimeExceeded, 0, 0, offending_ip_header, h);
}

uint32_t kr_lisp_send_icmp_unreachable(kr_packet_ctx_t *, const uint8_t *offending_ip_header, uint32_t src_ltl,
                                       const uint8_t *dst_mac, uint32_t vlan, uint32_t mtu)
{
    const char *fn = "kr_lisp_send_icmp_unreachable";
    if (quoted_hdr_len(offending_ip_header) == 0 || dst_mac == nullptr) return kFail;
    const uint32_t osrc = kr_get_be32(offending_ip_header + 12);
    const uint32_t odst = kr_get_be32(offending_ip_header + 16);
    SEND_TRACE("%s: Try to rate limit PKTTOOBIG", fn);
    if (kr_lisp_db_ratelimit_pkttoobig(osrc, odst) != 0) {
        SEND_TRACE("%s: Rate limited PKTTOOBIG", fn);
        return 0;
    }
    const kr_port_entry_t *port = kr_get_valid_port_entry(src_ltl);
    if (port == nullptr) {
        SEND_TRACE("%s : Could not find the port entry for the ltl %u ", fn, src_ltl);
        return kFail;
    }
    const uint32_t gateway = kr_word_get(port->lisp_info[0]);
    SEND_TRACE("%s: Lisp Gateway for source ltl %u is %x", fn, src_ltl, gateway);
    uint8_t mac[6];
    if (kr_get_card_fixed_mac_address(1, mac) != 0) {
        SEND_TRACE("%s: Could not get internal MAC ", fn);
        return kFail;
    }
    kr_icmp_build_and_send_pkt_too_big(kr_host_to_net32(gateway), kr_host_to_net32(osrc), mac, dst_mac, vlan, mtu,
                                       offending_ip_header);
    kr_lisp_dpstats_locked_add(KR_LISP_DPSTAT_ICMP_TOO_BIG, 1);
    return 0;
}

uint32_t kr_l2lisp_send_icmp_unreachable(kr_packet_ctx_t *ctx, vmk_PktHandle *packet, uint32_t mtu)
{
    const char *fn = "kr_l2lisp_send_icmp_unreachable";
    if (ctx == nullptr || packet == nullptr) return kFail;
    // The offending header and what follows it, copied out of the packet
    // whatever of it is mapped; a packet too short to quote is refused.
    const uint32_t off = KR_VXLAN_OUTER_HDR + ctx->l3_offset;
    const uint32_t plen = kr_platform_packet_length(packet);
    uint8_t quoted[kMaxQuotedHdr + kQuotedData];
    if (off + 1 > plen || kr_platform_copy_unmapped(packet, 1, off, quoted) != 0) return kFail;
    const uint32_t h = (quoted[0] >> 4) == 4 ? (uint32_t)(quoted[0] & 0x0F) * 4 : 0;
    if (h < kIpHdr || off + h + kQuotedData > plen ||
        kr_platform_copy_unmapped(packet, h + kQuotedData, off, quoted) != 0) {
        SEND_TRACE("%s: No IPv4 header to quote", fn);
        return kFail;
    }
    const uint32_t osrc = kr_get_be32(quoted + 12);
    const uint32_t odst = kr_get_be32(quoted + 16);
    SEND_TRACE("%s: Try to rate limit PKTTOOBIG", fn);
    if (kr_lisp_db_ratelimit_pkttoobig(osrc, odst) != 0) {
        SEND_TRACE("%s: Rate limited PKTTOOBIG", fn);
        return 0;
    }
    uint32_t ip = 0, ltl = 0;
    kr_l2lisp_get_mcast_xface(&ip, &ltl);
    if (ip == 0 || ltl == 0) {
        SEND_TRACE("%s : No Encapsulating interface found to send ICMP", fn);
        return kFail;
    }
    SEND_TRACE("%s: Encap ltl %d Encap IP 0x%x", fn, (int)ltl, ip);
    const kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
    if (port == nullptr) {
        SEND_TRACE("%s : No port entry for ltl %d", fn, (int)ltl);
        return kFail;
    }
    // The message goes at byte 50; the wrapper moves it on when the outer
    // frame must carry a tag.
    uint8_t buf[KR_ICMP_VXLAN_BUF];
    const uint32_t len = kr_icmp_build_pkt_too_big(kr_host_to_net32(ip), kr_host_to_net32(osrc), port->mac, ctx->smac, 0,
                                                   (uint16_t)mtu, quoted, buf + KR_VXLAN_OUTER_HDR);
    if (len == 0) return kFail;
    uint16_t vlan = 0;
    const int whole = kr_vxlan_encap_local_pkt(buf, len, ctx->segment_id, &vlan);
    if (whole < 0) {
        SEND_TRACE("%s: VXLAN encap of ICMP packet failed", fn);
        return kFail;
    }
    kr_icmp_send_pkt_too_big(buf, vlan, (uint32_t)whole);
    return 1;
}

uint32_t kr_l2lisp_send_icmp6_too_big(kr_packet_ctx_t *ctx, vmk_PktHandle *packet, uint32_t mtu)
{
    const char *fn = "kr_l2lisp_send_icmp6_too_big";
    if (ctx == nullptr || packet == nullptr) return kFail;
    const uint32_t off = KR_VXLAN_OUTER_HDR + ctx->l3_offset;
    const uint32_t plen = kr_platform_packet_length(packet);
    if (off + kIp6Hdr > plen) {
        SEND_TRACE("%s: No IPv6 header to quote", fn);
        return kFail;
    }
    // Built from byte 50 on; the wrapper moves it on when the outer frame
    // must carry a tag.
    uint8_t buf[KR_ICMP6_VXLAN_BUF];
    uint8_t *inner = buf + KR_VXLAN_OUTER_HDR, *ip = inner + kEth, *icmp = ip + kIp6Hdr, *quote = icmp + kIcmpHdr;
    const uint32_t q = std::min(plen - off, kIcmp6Quote);
    if (kr_platform_copy_unmapped(packet, q, off, quote) != 0 || (quote[0] >> 4) != 6) {
        SEND_TRACE("%s: No IPv6 header to quote", fn);
        return kFail;
    }
    // No error goes to an unspecified or multicast source, nor answers an
    // ICMPv6 error.
    const uint8_t *osrc = quote + 8, *odst = quote + 24;
    static constexpr uint8_t kNone[16] = {};
    if (osrc[0] == 0xFF || memcmp(osrc, kNone, 16) == 0 ||
        (quote[6] == kNextIcmp6 && q > kIp6Hdr && quote[kIp6Hdr] < 128)) {
        SEND_TRACE("%s: Not answered: its source or an ICMPv6 error", fn);
        return kFail;
    }
    SEND_TRACE("%s: Try to rate limit PKTTOOBIG", fn);
    if (kr_lisp_db_ratelimit_pkttoobig(fold_addr(osrc), fold_addr(odst)) != 0) {
        SEND_TRACE("%s: Rate limited PKTTOOBIG", fn);
        return 0;
    }
    uint32_t xip = 0, ltl = 0;
    kr_l2lisp_get_mcast_xface(&xip, &ltl);
    if (xip == 0 || ltl == 0) {
        SEND_TRACE("%s : No Encapsulating interface found to send ICMP", fn);
        return kFail;
    }
    const kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
    if (port == nullptr) {
        SEND_TRACE("%s : No port entry for ltl %d", fn, (int)ltl);
        return kFail;
    }
    kr_encap_ether_hdr(inner, port->mac, ctx->smac);
    kr_put_be16(inner + 12, 0x86DD);
    // From the interface's link-local address (its MAC as EUI-64): the
    // host has no IPv6 address in the segment, and one on the link serves.
    memset(ip, 0, kIp6Hdr);
    ip[0] = 0x60;
    kr_put_be16(ip + 4, (uint16_t)(kIcmpHdr + q));
    ip[6] = kNextIcmp6;
    ip[7] = kTtl;
    uint8_t *src = ip + 8;
    src[0] = 0xFE;
    src[1] = 0x80;
    src[8] = (uint8_t)(port->mac[0] ^ 0x02);
    src[9] = port->mac[1];
    src[10] = port->mac[2];
    src[11] = 0xFF;
    src[12] = 0xFE;
    src[13] = port->mac[3];
    src[14] = port->mac[4];
    src[15] = port->mac[5];
    memcpy(ip + 24, osrc, 16);
    icmp[0] = kIcmp6TooBig;
    icmp[1] = 0;
    kr_put_be16(icmp + 2, 0);
    kr_put_be32(icmp + 4, mtu);
    const uint32_t pseudo = sum16(ip + 8, 32, kIcmpHdr + q + kNextIcmp6);
    kr_put_be16(icmp + 2, (uint16_t)~sum16(icmp, kIcmpHdr + q, pseudo));
    uint16_t vlan = 0;
    const int whole = kr_vxlan_encap_local_pkt(buf, kEth + kIp6Hdr + kIcmpHdr + q, ctx->segment_id, &vlan);
    if (whole < 0) {
        SEND_TRACE("%s: VXLAN encap of ICMP packet failed", fn);
        return kFail;
    }
    kr_icmp_send_pkt_too_big(buf, vlan, (uint32_t)whole);
    return 1;
}
