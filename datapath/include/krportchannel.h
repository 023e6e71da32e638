// The port-channel table's operations: the channel entries (channel number,
// LTL, member slots, designated sub-group), the lookups by channel number,
// interface index and LACP, the ports' channel fields, and the broadcast
// flood check of asymmetric channels. The table itself, its entry type and
// its reset are in krporttable.h.
//
// Locking: none here. The packet path reads mem_lltl, num_ports, bcast_sgid
// and sg_inactive without a lock, so each is written as one whole 32-bit
// word. Only the pinning code takes the entries' write locks.
//
// Operations on a channel entry take the pce index (0 to 7, else 4); those on
// a port take the LTL (2 without buffer, 4 for an LTL above 568, no table or
// an entry not in use, unless said otherwise).
#pragma once

#include <cstddef>
#include <cstdint>

#include "krporttable.h"
#include "krdpa_contract.h"

// ---- Operations on a channel entry ---------------------------------------------------------------

int kr_get_channel_port_index(uint32_t pc_index, void *buf);        // 124: u32 pc_ltl
int kr_set_channel_port_index(uint32_t pc_index, const void *buf);  // 125: 0 or 561..568, else 4
int kr_get_channel_number(uint32_t pc_index, void *buf);            // 258
int kr_set_channel_number(uint32_t pc_index, const void *buf);      // 254: not range checked
int kr_get_num_ports_in_pc(uint32_t pc_index, void *buf);           // 134: members over all sub-groups
int kr_get_designated_sub_group_in_apc(uint32_t pc_index, void *buf);   // 392: bcast_sgid
int kr_get_channel_members(uint32_t pc_index, void *buf);           // 120: num_ports, slots, num_pinned
int kr_set_channel_members(uint32_t pc_index, const void *buf);     // 121: the slots only
int kr_get_pce_info(uint32_t pc_index, void *buf);                  // 605: index 8 or more gives 4
int kr_get_pc_info(uint32_t pc_index, void *buf);                   // 628

// ---- Lookups (status 0 unless said) ------------------------------------------------------------

// 255: the lowest index holding the channel number, else 8.
int kr_get_pce_index_from_channel(uint32_t channel, void *buf);
// 253: the channel's LTL, claiming a free entry for a new channel; 0 when the
// table is full or the channel's port records another index. 2 without buffer.
int kr_get_lltl_for_channel(uint32_t channel, void *buf);
// 271: the lowest channel LTL whose port in use has the interface index, else 0.
int kr_get_pc_ifidx_to_lltl(uint32_t if_index, void *buf);
// 526: 1 when the LTL's channel has members in two sub-groups or more, else 0.
int kr_get_channel_is_asym_pc(uint32_t ltl, void *buf);
// 596: the sub-group's beacon state in the 8-byte record. 2 without record,
// for an LTL outside 561 to 568 or a sub-group above 31.
int kr_get_pc_sgid_state(uint32_t pc_ltl, void *buf);
// 394: the LACP flag of an uplink, or of the first member of a channel that runs LACP.
int kr_get_port_is_lacp(uint32_t ltl, void *buf);

// ---- Operations on a port ------------------------------------------------------------------------

int kr_get_port_pc_entry_index(uint32_t ltl, void *buf);        // 122
int kr_set_port_pc_entry_index(uint32_t ltl, const void *buf);  // 123: 0..7, else 2
int kr_get_port_bundle_port(uint32_t ltl, void *buf);           // 133
int kr_set_port_bundle_port(uint32_t ltl, const void *buf);     // 132: 0..8, else 2
int kr_get_port_pc_ltl(uint32_t ltl, void *buf);                // 126
int kr_set_port_pc_ltl(uint32_t ltl, const void *buf);          // 127: 0, or 561..568 on LTL 0..48
int kr_set_port_pc_ltl_used(uint32_t ltl, const void *buf);     // 594: 2 bad value, 1 not a virtual port
int kr_get_port_sub_grp_id(uint32_t ltl, void *buf);            // 250
int kr_set_port_sub_grp_id(uint32_t ltl, const void *buf);      // 251: 0..32, else 2
int kr_get_port_pinned_sub_grp_id(uint32_t ltl, void *buf);     // 317
int kr_get_port_channel_type(uint32_t ltl, void *buf);          // 580: uplinks only
int kr_set_port_channel_type(uint32_t ltl, const void *buf);    // 579: uplinks only
// 696: the designated sub-group of the channel of 'pc_ltl', 0 to 31.
int kr_set_pc_bcast_sgid(uint32_t pc_ltl, const void *buf);
int kr_set_port_is_lacp(uint32_t ltl, const void *buf);          // 393: the low byte

// ---- Module-internal ---------------------------------------------------------------------------------

// Chooses a new designated sub-group (the first with members that beacons
// found active, else the first with members), stores and returns it in
// '*out'; unchanged when no sub-group has members. 2 without arguments.
int kr_set_bcast_sgid(kr_portchannel_entry_t *entry, uint32_t *out);
// The number of sub-groups with members. 2 without arguments.
int kr_get_num_sub_group(kr_portchannel_entry_t *entry, uint32_t *out);
// 1 when broadcast flooding may leave the channel of port 'ltl' on sub-group
// 'sgid'; chooses a new designated sub-group when the old one lost its members.
int kr_is_bcast_flood_allowed_on_sub_group(uint32_t ltl, uint32_t sgid);
