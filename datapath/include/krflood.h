// Flooding: the flood stage (stage 18) turns a multi-destination LTL into the
// ports that receive the frame, its list work makes one copy of a context's
// packet list per extra destination, the single-packet path replicates one
// packet per destination, and the destination decision judges each member.
//
// Member lists belong to the LTL maps (krpixmtable.h); every walk step takes
// and releases the list's own lock, so a member removed meanwhile is simply
// not visited. Everything here runs in the scheduler's thread under the host's
// portset lock; copies go onto the scheduler call's own active list. Counters
// are plain increments of the scheduler statistics.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krsched.h"
#include "krvsim.h"

// Debug word: 0x80 errors, 0x10 traces.
extern uint32_t kr_debug_print_krflood;

// 'flags' bit of every copy the list work makes: the bit of in-band frames,
// which the ingress list stage neither counts nor captures.
constexpr uint8_t KR_PKT_FLAG_FLOOD_COPY = KR_PKT_FLAG_INBAND_DECAP;
// 'pkt_flags' bit: a DHCP message that may only be flooded to trusted ports.
constexpr uint8_t KR_PKT_DHCP_TRUSTED_ONLY = 0x02;

// The zone sides of a port entry's vzone_side, KR_VZONE_*: krvsim.h.
// Zones never hold back the layer-3 control traffic (KR_L3_CTRL_UDP_PORT,
// krport_ingress.h) from regular ports.

// ---- The stage -----------------------------------------------------------------------------

// Stage 18. A dest_ltl outside 569 to 9604 is left alone. Otherwise judges the
// members: none qualifies, dest_ltl becomes 0 (the frame ends as a drop); one,
// dest_ltl becomes it; several, flood_pending is set and the result is 2 so
// that the scheduler hands the context to kr_flood_list_stage. 0 or 2; 1 for a
// null context.
uint32_t kr_flood_stage(kr_packet_ctx_t *ctx);

// The list work for a context the stage marked: one copy of its packet list
// per qualifying member but one, each copy appended to 'active' (the
// scheduler's active list), then the context itself for the remaining member
// (the first qualifying uplink or port channel, else the last member). An
// allocation failure ends the copies early; the context still goes on. 0; -1
// for a null list; 1 when dest_ltl has no member list: then the context's
// packets and the context itself are freed (the frame is dropped).
int kr_flood_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active);

// The single-packet path: 0 when dest_ltl is no multi-destination LTL (nothing
// done); otherwise 1: the context itself is not to be sent, a replica per
// qualifying member hangs on its sched_link chain (none while kr_drop_flood
// is set). 1 for a null context.
uint32_t kr_flood_if_needed(kr_packet_ctx_t *ctx);

// The data path's start and stop steps of flooding; they keep no state. 0.
int kr_flood_init(void);
void kr_flood_exit(void);

// ---- The destination decision --------------------------------------------------------------

// 1 when member 'dest' receives the flood of 'ctx', 0 when not. '*first_uplink'
// (1 at the start of a walk) becomes 0 once an uplink or port channel has been
// let through; '*is_uplink' is 1 when 'dest' is a physical port or a port
// channel. May request the network and transport headers of the frame.
uint32_t kr_need_flood_to_dest(kr_packet_ctx_t *ctx, uint32_t dest, uint32_t *first_uplink, uint32_t *is_uplink);

// When the frame's source is a regular port of a zone enabled for its VLAN,
// writes that zone's inside service LTL into '*chosen' and '*excluded';
// otherwise leaves both untouched. A null argument does nothing.
void kr_flood_vsim_inside_ltl(kr_packet_ctx_t *ctx, uint32_t *chosen, uint32_t *excluded);
