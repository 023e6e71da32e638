// The port egress stage (stage 30's per-packet function): refuses impossible
// destinations, unwraps supervisor frames from the in-band port, applies the
// destination's port block, sub-group and iSCSI rules and mirroring, picks
// the output port (port-channel member, iSCSI-pinned uplink or the port
// itself), then admits the frame in its VLAN by that port and tags, pads or
// leaves it untagged. A refused frame leaves with dest_ltl 0 for the egress
// list stage to free.
//
// Runs in the scheduler's thread under the host's portset lock. Port entries
// are read without locks; the bridge domain's lock is held only around the
// source-MAC lookup of a virtual-zone frame.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krporttable.h"

// The stage. 1 when the context has no packet; 2 for an in-band frame taken
// out of its encapsulation (its stage_mask names the stages it runs again);
// 0 otherwise, dest_ltl then naming the output port, or 0 for a drop.
uint32_t kr_port_egress_stage(kr_packet_ctx_t *ctx);

// The egress step of the single-packet path. The caller gives a context with
// its packet whose earlier steps have run (dest_ltl set, egress setup done,
// chain link cleared). 2: the caller runs its sequence again for this context.
// Any other result: the step owned the context and its packet and has handed
// the packet to the output port's transmit function or freed it, and has
// returned the context to the pool; the caller must not touch it again.
uint32_t kr_port_egress(kr_packet_ctx_t *ctx);

// Private-VLAN rules of 'port' (the output port's settings) for the frame in
// '*ctx_ref': 1 lets it go, possibly in a new vlan; 0 refuses it. A
// promiscuous port without its secondary-VLAN bitmap refuses the frame and
// has its private-VLAN type cleared, so later frames are not checked.
uint32_t kr_egress_check_pvlan(kr_packet_ctx_t **ctx_ref, kr_port_entry_t *port);

// Replaces the context's packet by a 60-byte copy, zero-filled after the
// frame, with the old packet's metadata. 0 on success; 1 when padding failed
// or 'ctx' is null, the context's packet then freed and platform_pkt null.
// A frame of 60 bytes or more is left as it is (0).
uint32_t kr_pad_runt(kr_packet_ctx_t *ctx);

// 1 when the context's packet still carries an 802.1Q type field (0x8100 in
// bytes 12-13 of its MAC header), else 0 (also without packet or header).
uint32_t kr_packet_has_vlan_tag(kr_packet_ctx_t *ctx);

constexpr uint32_t KR_MIN_FRAME_LEN = 60;   // without the frame check sequence
