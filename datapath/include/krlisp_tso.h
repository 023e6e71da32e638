// Software segmentation of large TCP packets: the cut of encapsulated ones
// into complete VXLAN frames when the uplink cannot segment them, and the
// cut of a plain one into a new list for a caller's own tunnel.
//
// Every segment leaves with its IPv4 total length and header checksum (or
// its IPv6 payload length), TCP sequence number, flags and a complete TCP
// checksum (and, inside VXLAN, the outer lengths and header
// checksum), without the large-TCP and checksum-needed marks. Both run on
// the thread that owns the context and take no lock.
#pragma once

#include <cstdint>

#include "krpacket.h"

// Log class: 0x80 tagged errors ("TCPUTILS_"), 0x10 traces, 0x04 the
// "TSO not needed" trace of the VXLAN cut.
extern uint32_t kr_debug_print_krtcputils;

constexpr uint32_t KR_VXLAN_TSO_MAX_SEGS = 48;        // the first and 47 more
constexpr uint32_t KR_VXLAN_TSO_FAILED = 0xFFFFFFFF;
constexpr uint32_t KR_VXLAN_TSO_HDR = 64;             // outer header and inner Ethernet
constexpr uint32_t KR_SW_TSO_HEADROOM = 128;

// Run by the egress list stage on a context whose frames were encapsulated:
// each large TCP packet whose destination cannot segment VXLAN frames is
// cut in place in the list; with the context's egress-tag flag, every packet
// left where one stood gets the hardware VLAN tag. 0.
uint32_t vxlan_late_tso(kr_packet_ctx_t *ctx);

// Cuts the encapsulated large TCP packet 'pkt' (inner IPv4, or IPv6 without
// extension headers), which stands at 'iter' in the context's list, for the
// destination's MTU (1500 for a destination above the port table or without
// an entry). The segments replace it in the list, the iterator ending on the
// last; the large packet is released (and the context's own packet moves to
// the first segment when it was that one). Returns the number of segments
// after the first, 0 when no cut was needed (the large-TCP mark goes),
// KR_VXLAN_TSO_FAILED when the packet could not be cut: it then stays in the
// list whole (without its marks once the cut had begun, as with more than 48
// segments, whose TCP checksum is then completed here when its headers are
// mapped and writable).
uint32_t kr_vxlan_tso(kr_packet_ctx_t *ctx, vmk_PktListIter iter, vmk_PktHandle *pkt);

// Cuts the large TCP frame held by '*pkt_ref', whose IPv4 header (or IPv6
// header without extension headers) starts at 'l3_offset', for a path of
// 'mtu' bytes; every segment but the first (the frame itself) has
// KR_SW_TSO_HEADROOM bytes of headroom, an IPv4 identification the frame's
// + k. Returns 0 when no cut was needed (the frame stays in the
// reference without its large-TCP mark); n >= 2 with the segments in order
// in 'out' (emptied first) and the reference null; -1 on failure: for a
// missing argument or a frame that is not a TCP segment over IP the reference
// is untouched, once the cut had begun it is null and everything is
// released. A frame that is short of mapped bytes or not writable is
// replaced by a copy whose mapped length goes to the context's mapped_len.
int32_t kr_sw_tso(kr_packet_ctx_t *ctx, vmk_PktHandle **pkt_ref, vmk_PktList out, uint16_t l3_offset, int32_t mtu);
