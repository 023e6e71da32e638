// Pinning of virtual ports to the sub-groups of asymmetric port channels: a
// port's pinning state, the per-sub-group counters every pin and unpin moves,
// the supervisor's preference list and the least-loaded choice; and the
// channel-wide passes that pin, spread, re-pin and unpin many ports at once
// when a channel's VLANs, sub-groups or members change.
//
// A port's pinning: pc_ltl_used (its channel, 561 to 568, 0 = none),
// pinned_sub_grp_id (0 to 31, 32 = none), pinned_sgids_dov (the supervisor's
// preferences, slots 0 to 7 consulted, 32 = empty) and the three flags
// l2lisp_if, vmotion_if, l3_vnservice_if (a port with any is "special").
// The channel counts, per sub-group, num_pinned and, among those,
// num_vmotion, num_l2lisp, num_l3vnservice (by flag) and num_special (any
// flag). Every change goes through kr_update_pinned_sub_group_id, so the
// counters equal a recount of the pinned ports.
//
// A sub-group is usable when it has members and is not on the channel's
// inactive list (sg_inactive).
//
// Locking: the counters change only under the channel entry's write lock
// (kr_portchannel_table_lock); kr_get_avail_sgid_and_update holds it across
// the whole choice and the pin. pinned_sub_grp_id and pc_ltl_used are single
// words written without the port's locks (the egress stage pins lazily on
// the packet path). The MAC-move announcement of a new sub-group always runs
// after the lock is released. The passes take the lock per pin only, so a
// pass is not atomic.
#pragma once

#include <cstdint>

#include "krporttable.h"

// ---- One port (module-internal) --------------------------------------------------------------

// Moves 'entry' to sub-group 'sgid' (0 to 32; 32 unpins) of the channel its
// pc_ltl_used names, moving the counters; takes the channel's write lock when
// 'take_lock' (else the caller holds it). With the lock taken, a new sub-group
// is announced by a MAC move; a new active sub-group of LTL 10 becomes the
// channel's designated sub-group. 0 (also when unchanged), or -1 for a bad
// argument or a pc_ltl_used that names no channel in use.
int kr_update_pinned_sub_group_id(kr_port_entry_t *entry, uint32_t sgid, uint32_t take_lock);
// Pins 'entry' to the usable sub-group of the channel 'pc_ltl' with the
// fewest pinned ports of its kind (callers pass entry's pc_ltl_used). 0, also
// when pc_ltl_used names no channel (nothing done); -1 when no sub-group is
// usable or the entry is missing (pinning unchanged).
int kr_get_avail_sgid_and_update(uint32_t pc_ltl, kr_port_entry_t *entry);
// Takes 'entry' out of the channel its pc_ltl_used names: unpinned and
// pc_ltl_used 0 in one step under the channel's write lock, so that no pin
// of the frame path falls between the two and is counted for a port that has
// left the channel. Nothing when it uses no channel in use.
void kr_unpin_from_channel(kr_port_entry_t *entry);
// The first of slots 0 to 7 of entry's preferences that has members in
// channel 'pce' and is active (or accepted while kr_split_action is not 2)
// into '*sgid' and 0; '*sgid' 32 and -1 when none.
int kr_get_avail_pinned_dov_sgid(kr_port_entry_t *entry, kr_portchannel_entry_t *pce, uint32_t *sgid);
// Unpins the port (lock taken). 4 for an LTL above 568 or an entry not in
// use, else 0 whatever the unpin answered.
int kr_clear_pinned_sgid(uint32_t ltl);

// ---- Operations on a port ---------------------------------------------------------------------

constexpr uint32_t KR_PINNED_SGIDS_SIZE = 128;   // 32 x u32
constexpr uint32_t KR_PINNED_SGIDS_CONSULTED = 8;

// 602: stores the 128-byte preference list ('*count' its byte size, must be
// 128) and pins the port to the first usable preferred sub-group. 2 without
// buffer, for a consulted slot above 32 or a size other than 128; 4 bad port.
int kr_set_port_pinned_sgids_dov(uint32_t ltl, const void *buf, uint32_t *count);
// 601: the list out, '*count' 128. 2 without buffer or room; 4 bad port.
int kr_get_port_pinned_sgids_dov(uint32_t ltl, void *buf, uint32_t *count);
// 318: u32 in, 0 to 32, into slot 0; pins there when usable (32: where it is).
int kr_set_port_pinned_sub_grp_id(uint32_t ltl, const void *buf);
// 578: after the agent restarts, every port gives up virtual-to-physical
// pinning and slot 0 of its preferences. Buffer not read; 0.
int kr_port_agent_cleanup(uint32_t arg, const void *buf);
// 384: logs only; 0.
int kr_set_port_repin_veth_to_phys_pinning(uint32_t pc_ltl, const void *buf);

// ---- Channel-wide passes ---------------------------------------------------------------------
// The passes visit LTLs 10, 12, then 49 to 560; the clean-up of a channel
// visits 49 to 560, then 10 and 12. An index above 7, or a channel whose port
// entry is not in use, does nothing.

// 1 when V and the channel port P share a VLAN on which both forward.
int kr_is_repin_required(kr_port_entry_t *v, kr_port_entry_t *p);
// A VLAN became forwarding on the channel: adopt and pin its ports.
void kr_pin_unpinned_virtual_ports(uint32_t pc_index);
// The same after VLAN 'vlan' alone became forwarding: a trunk port not yet
// adopted can only have come to share that VLAN with the channel, so only it
// is tested (0: every VLAN, as above). The cost per VLAN does not grow with
// the trunk ports' VLANs.
void kr_pin_unpinned_virtual_ports_for_vlan(uint32_t pc_index, uint32_t vlan);
// Sub-groups appeared or changed: special ports take a fresh choice, plain
// ports leave sub-groups that hold more than the average.
void kr_repin_veths_equally_across_sgs(uint32_t pc_index);
// 297: re-pins the channel's ports whose sub-group lost its members or became
// inactive. 4 for an index above 7, else 0 (failed re-pins are logged).
int kr_repin_virtual_ports(uint32_t pc_index, const void *buf);
// A VLAN stopped forwarding on the channel: unpins the access virtual ports
// of its bridge domain that use the channel.
void kr_reset_pinning_for_access_virtual_ports(uint32_t vlan, uint32_t pc_index);
// 353: u32 in, the channel LTL: unpins every port that uses it and cancels
// their MAC moves. 2 without buffer, else 0.
int kr_cleanup_pinning_for_pc(uint32_t arg, const void *buf);

// ---- Neighbours (built elsewhere) -------------------------------------------------------------

// The beacons' action on a split (1 report only, 2 also re-pin). While it is
// not 2, a preferred sub-group that is inactive is still accepted.
extern uint8_t kr_split_action;
// Operation 385, virtual-to-physical (iSCSI) pinning on or off: krport_iscsi.h.
#include "krport_iscsi.h"
