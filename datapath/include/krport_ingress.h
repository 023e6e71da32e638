// The port ingress stage (stage 0): whether a received frame may enter the
// switch and with which identity (source LTL, bridge domain, segment, class of
// service, no-learn mark, pending stages); its list function, which counts a
// group on the receiving port; the single-packet path's ingress step; and the
// port's parse and check of a frame.
//
// All of these run in the scheduler's thread under the host's portset lock,
// on a context the caller holds. Port entries and bridge-domain records are
// read without locks (a virtual port's trunk set is read under its reader
// lock inside kr_get_trunk_cbl_state); counters are plain additions.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krpktcapture.h"

// Bits: 0x10 debug, 0x40 drop notices, 0x80 errors (kr_debug_print_krport,
// declared in krporttable.h).

// Module settings, 0 at load. kr_drop_ingress non-zero drops every frame
// that passed the checks. The capture settings (krpktcapture.h) switch
// ingress capture on and filter it by source LTL and VLAN (0: no filter).
extern uint32_t kr_drop_ingress;

// UDP port of layer-3 control frames for the supervisor.
constexpr uint16_t KR_L3_CTRL_UDP_PORT = 4785;
// The supervisor's layer-3 control LTL.
constexpr uint32_t KR_LTL_L3_CTRL_SUP = 15;
// Frames shorter than this are dropped by the single-packet ingress step.
constexpr uint32_t KR_INGRESS_MIN_LEN = 56;

// The hardware bridge domain of 'vlan' (segment_id 0: through its private-VLAN
// primary) or of 'segment_id' (vlan 0). 0 for none, for a VLAN above 4094,
// and when both or neither are 0. Takes the segment table's bucket lock.
uint32_t kr_vlan_seg_to_hwbd(uint16_t vlan, uint32_t segment_id);
// 1 for a bridge control protocol group address (01-80-C2-xx-xx-xx,
// 03-A7-C3-7D-41-E5/E6), else 0. 'mac' holds 6 bytes.
uint32_t kr_is_ctrl_proto_mac(const uint8_t *mac);

// Decodes the frame's headers with the checks on: Ethernet always, IPv4 when
// bit 1 of ingress_parse is set, then the transport header of IPv4 frames
// when bit 2 is set. 1 when a checking decoder rejects the frame, else 0.
uint32_t kr_parse_n_check_packet(kr_packet_ctx_t *ctx);

// Stage 0's per-packet function: 0 go on, 1 drop (dest_ltl and stage_mask 0,
// the source port's receive drops raised unless the drop is one that is not
// counted there), 2 hold the context for group work (a layer-3 control frame
// whose only remaining stage is 30).
uint32_t kr_port_ingress_stage(kr_packet_ctx_t *ctx);
// Stage 0's list function for a group's context: counts the group's packets
// and bytes on the receiving port and prints them to the packet log when the
// group was marked for ingress capture. 0.
uint32_t kr_port_ingress_list_stage(kr_packet_ctx_t *ctx);
// The single-packet path's ingress step for a context bound to one packet:
// the tag, the admission checks and the port's counters for this frame. 0
// go on, 1 drop (the caller frees the frame).
uint32_t kr_port_ingress(kr_packet_ctx_t *ctx);
