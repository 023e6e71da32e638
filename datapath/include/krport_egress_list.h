// The egress setup (stage 21), destination-MAC rewrite (stage 29) and egress
// list (stage 30's list function) stages, and the single-packet path's egress
// setup. All run in the scheduler's thread under the host's portset lock;
// their messages are gated by kr_debug_print_krport (0x10 debug, 0x40 rewrite
// traces, 0x80 errors). Port and scheduler counters are plain additions.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krsched.h"

// The largest host packet-list record a stage may keep on its stack.
constexpr uint32_t KR_PLATFORM_MAX_PKTLIST_SIZE = 128;

// Per-packet function of stage 21. For a destination port in use: loads its
// egress decoding flags and egress stages into the frame, decodes the headers
// those flags ask for, and adds stage 22 (and bit 2 of si_tag) for frames a
// service node's virtual port must receive. Always 0.
uint32_t kr_egress_setup_stage(kr_packet_ctx_t *ctx);

// The same loading for the single-packet path, with the network and
// transport decodes only (no Ethernet decode, no service-node test).
void kr_pre_egress_setup(kr_packet_ctx_t *ctx);

// Per-packet function of stage 29: 2 after setting bit 29 of mid_stage_mask
// when the frame is a routed unicast whose destination MAC must become the
// gateway MAC (bridge domain with gateway rewriting, a gateway MAC set, IPv4
// or ARP, destination MAC not group and not already the gateway's), else 0.
uint32_t kr_port_dmac_rewrite_stage(kr_packet_ctx_t *ctx);

// Middle function of stage 29: writes the gateway MAC over the destination
// MAC of every packet of the group, re-binds the context to its first packet
// and appends it to 'active' (the scheduler's active list). A context with an
// empty list is returned to the "packet" pool. A null 'active' is reported
// and leaves the context alone.
void kr_port_dmac_rewrite_mid_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active);

// List function of stage 30: counts the group on its destination port, tags
// packets in metadata when hw_tag asks for it (at most tx_list_limit packets
// per transmit call), prints captured packets and hands the list to the
// port's transmit function, or frees it for destination 0 or a port without
// one. Consumes the group's packets: afterwards pktlist and platform_pkt are
// null. Always 0.
uint32_t kr_port_egress_list_stage(kr_packet_ctx_t *ctx);
