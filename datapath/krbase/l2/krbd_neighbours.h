// What the bridge-domain code calls of features built elsewhere: the port
// table's port-security, forwarding-state, pinning and MAC-move functions,
// the in-band uplinks, the host's uplink link state and headroom, IGMP
// snooping, overlay segments and VDP, the VTEP lists and the ARP tables.
#pragma once

#include <cstdint>

#include "krportchannel.h"
#include "krporttable.h"
#include "rq9v.h"

// ---- Port table (subsystem 3) ----------------------------------------------------------------

// Forwarding states, native VLANs and system VLANs: krportvlan.h.
// The member count of a port channel (operation 134): krportchannel.h.
// The first usable in-band uplink and the packet and control VLANs: krport_inband.h.
#include "krport_inband.h"
// iSCSI pinning when a port joins or leaves a VLAN (results ignored): krport_iscsi.h.
#include "krport_iscsi.h"
// MAC moves of a port (kr_port_mac_move_send_all_vlans, kr_port_mac_move_start):
// krport_macmove.h. Its VLAN-to-segment maps
// (kr_port_vlan_vxlan_mapping_node_lookup,
// kr_port_mac_move_and_learn_for_single_mapped_bd): krport_segmap.h.
#include "krport_macmove.h"
#include "krport_segmap.h"

// The mirroring-destination mark of a port entry.
static inline bool kr_port_is_span_dest(const kr_port_entry_t *entry) { return kr_word_get(entry->span_dest) != 0; }

// ---- The host switch integration (subsystem 5) and rq9v --------------------------------------------

// 1 up, 2 down; 1 for an LTL that is no uplink.
uint32_t kr_get_uplink_link_state(uint32_t ltl);
// The headroom the host reserves on a virtual port: rq9v.h.

// ---- IGMP snooping, overlay segments, VDP and multi-MAC tracking (subsystem 4) ----------------------

// Snooping on and off for a domain: krl2mcasttable.h.
#include "krl2mcasttable.h"
// Segment mode, features, group joins and the MAC-distribution finder: krbd_segment.h.
#include "krbd_segment.h"
// VDP provisioning: krbd_vdp.h.
#include "krbd_vdp.h"
// Multi-MAC tracking: krbd_multimac.h.
#include "krbd_multimac.h"

// ---- Overlay encapsulation (subsystem 21) and IP snooping (subsystem 22) ----------------------------

// Built: the VTEP lists' life with their domains (kr_vtep_bd_in_init,
// kr_vtep_bd_in_exit, kr_vtep_list_clean) and the overlay's multicast VLAN
// (kr_l2lisp_is_mcast_vlan): krlisp.h.
#include "krlisp.h"
// Whether 'group' (host order) is the group of an overlay bridge domain.
int kr_l2lisp_is_l2lisp_group_ip(uint32_t group);
// The 54-byte supervisor-bound wrapping of a frame the data path builds
// itself (kr_dbus_injected_encap): krdbus.h.
#include "krdbus.h"
// The overlay's IGMP messages for a segment group: 0 join or 1 leave,
// from 'source' (0: the overlay's multicast interface address).
void kr_lisp_igmp_operation(uint32_t op, uint32_t group, uint32_t source);
// Periodic joins for the group of 'hwbd'.
void kr_lisp_igmp_join_start(uint32_t hwbd);
void kr_lisp_igmp_join_stop(uint32_t hwbd);
