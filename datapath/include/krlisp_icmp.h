// ICMP errors the overlay answers a virtual machine with: fragmentation
// needed (type 3, code 4, with the next-hop MTU) when its packet would not
// fit the overlay path once encapsulated, and time exceeded in transit
// (type 11, code 0) when layer-3 LISP routing runs its TTL out. Each error
// quotes the offending IPv4 header and the 8 bytes after it. A machine's
// IPv6 packet too big for a VXLAN segment's path is answered with ICMPv6
// packet too big (type 2).
//
// Frames are built in the caller's buffer or one on the sender's stack: no
// lock, no allocation. The too-big senders ask the LISP rate limiter
// (krlisp_ctrl.h) first, so a pair of addresses gets one message per
// ageing window.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "vmkapi.h"

// Log class of the builders and the injection: 0x10 and 0x40 traces.
extern uint32_t kr_debug_print_kricmp;

// The largest too-big frame: an 18-byte Ethernet header, the 20-byte IPv4
// header, the 8-byte ICMP header, a 60-byte quoted header and 8 bytes.
constexpr uint32_t KR_ICMP_TOO_BIG_MAX = 114;
// The VXLAN sender's buffer: 54 bytes of outer headers before the largest
// untagged message (110 bytes).
constexpr uint32_t KR_ICMP_VXLAN_BUF = 164;
// The IPv6 sender's buffer: 54 bytes of outer headers before an Ethernet
// header and a message of the minimum IPv6 MTU.
constexpr uint32_t KR_ICMP6_VXLAN_BUF = 1348;
// A buffer for a time-exceeded packet behind a tagged Ethernet header.
constexpr uint32_t KR_ICMP_TIME_EXCEEDED_BUF = 150;
// What an error adds to the quoted header: its IPv4 and ICMP headers and
// the 8 quoted bytes.
constexpr uint32_t KR_ICMP_ERR_OVERHEAD = 36;
// kr_lisp_dpstats: fragmentation-needed messages of the layer-3 LISP sender.
constexpr uint32_t KR_LISP_DPSTAT_ICMP_TOO_BIG = 8;

// Writes the 20-byte IPv4 header of an ICMP error at 'ip_header' (TTL 255,
// identification 0, no flags, protocol 1) with its checksum; addresses are
// host-order numbers.
void kr_icmp_encap_ip_header(uint8_t *ip_header, uint32_t src, uint32_t dst, uint16_t total_length);

// Builds a fragmentation-needed frame in 'out_buffer' and returns its
// length, L + H + 36 (L 18 when 'vlan' is non-zero and the frame tagged with
// its low 12 bits, else 14; H the quoted header's length from its IHL).
// 'src' and 'dst' are as they lie in a packet (network order); the next-hop
// MTU is 'mtu'. The caller makes H + 8 bytes of 'offending_ip_header'
// readable and gives a buffer of L + H + 36 bytes (KR_ICMP_TOO_BIG_MAX
// always does). 0, writing nothing, for a header that is no IPv4 header of
// at least 20 bytes.
uint32_t kr_icmp_build_pkt_too_big(uint32_t src, uint32_t dst, const uint8_t *src_mac, const uint8_t *dst_mac,
                                   uint32_t vlan, uint16_t mtu, const uint8_t *offending_ip_header,
                                   uint8_t *out_buffer);

// Injects a finished frame into the switch as if the agent's layer-2 device
// port (LTL 16 when in use) had received it on 'vlan'; the switch forwards it
// to its destination MAC. The frame is copied; nothing is reported back.
void kr_icmp_send_pkt_too_big(const uint8_t *frame, uint32_t vlan, uint32_t length);

// kr_icmp_build_pkt_too_big into a buffer of its own, then the injection.
// Nothing is sent for a header the builder refuses.
void kr_icmp_build_and_send_pkt_too_big(uint32_t src, uint32_t dst, const uint8_t *src_mac, const uint8_t *dst_mac,
                                        uint32_t vlan, uint32_t mtu, const uint8_t *offending_ip_header);

// Builds a time-exceeded packet from its IPv4 header on at
// 'buffer_at_ip_header' (the caller writes the Ethernet header in front) and
// returns its total length, H + 36; addresses are host-order numbers. The
// same contract on 'offending_ip_header' as the too-big builder; 0 for a
// header it refuses.
uint32_t kr_icmp_get_time_exceeded_buffer(uint8_t *buffer_at_ip_header, uint32_t src, uint32_t dst,
                                          const uint8_t *offending_ip_header);

// The layer-3 LISP sender: a fragmentation-needed message from the LISP
// gateway of port 'src_ltl' and the host's fixed MAC 1 to 'dst_mac' on
// 'vlan', counted at KR_LISP_DPSTAT_ICMP_TOO_BIG. 0 when sent or
// suppressed by the rate limiter, 0xFFFFFFFF when it could not be built.
// The same contract on 'offending_ip_header' as the builders.
uint32_t kr_lisp_send_icmp_unreachable(kr_packet_ctx_t *ctx, const uint8_t *offending_ip_header, uint32_t src_ltl,
                                       const uint8_t *dst_mac, uint32_t vlan, uint32_t mtu);

// The VXLAN sender: 'packet' starts with the 50 bytes reserved for the outer
// header in front of the context's inner frame. The message goes from this
// host's multicast encapsulation interface to the context's source MAC,
// wrapped in VXLAN of the context's segment towards that interface, so that
// it reaches the machine through the host's own decapsulation. 1 sent, 0
// suppressed by the rate limiter, 0xFFFFFFFF when it could not be built or
// wrapped (no active interface, an inner packet that is no IPv4 packet long
// enough to quote).
uint32_t kr_l2lisp_send_icmp_unreachable(kr_packet_ctx_t *ctx, vmk_PktHandle *packet, uint32_t mtu);

// The VXLAN sender for an inner IPv6 packet, which no hop fragments: an
// ICMPv6 packet too big (type 2) with 'mtu', from the link-local address of
// the multicast encapsulation interface's MAC to the packet's source,
// quoting as much of the packet as keeps the message within 1280 bytes,
// wrapped and sent as the IPv4 sender does. 1 sent, 0 suppressed by the
// rate limiter (its pair: the two addresses folded to 32 bits), 0xFFFFFFFF
// when it could not be built or wrapped or is not to be sent (no IPv6
// header, a source that is unspecified or multicast, an ICMPv6 error).
uint32_t kr_l2lisp_send_icmp6_too_big(kr_packet_ctx_t *ctx, vmk_PktHandle *packet, uint32_t mtu);
