// Port-channel membership changes: the member count of each sub-group, all
// members replaced after sub-groups changed, a new member taking the
// channel's VLAN forwarding states and the channel taking a member's port
// profile, counters handed between a channel and its joining or leaving
// members, the removal of one member and the destruction of a channel. They
// keep the designated sub-group, the beacon state and the pinning of virtual
// ports in step with the membership.
//
// Counter rule: a channel's displayed counters are its own plus those of its
// current members (the agent adds them up), so a joining member's counters
// are subtracted from the channel's own and a leaving member's added back.
//
// Locking: none of their own; the pinning steps take the channel entry's
// write lock. The agent issues these operations one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krportchannel.h"
#include "krporttable.h"

// kr_pc_num_ports_t (operation 135): u32 sub-group 0 to 31, u32 member count.
constexpr uint32_t KR_PC_NUM_PORTS_SIZE = 8;
// kr_pc_member_t (operation 415): u32 member LTL, u32 port-channel LTL.
constexpr uint32_t KR_PC_MEMBER_SIZE = 8;

// The counters a joining or leaving member hands over (operations 504 and
// 505): offsets in the 184-byte counters record. The removal of a member
// moves them without the two unicast counts.
constexpr size_t KR_PC_MOVED_STATS[] = {0, 8, 16, 24, 32, 64, 88, 96, 104, 112, 120, 152, 160};
constexpr size_t KR_PC_UCAST_STATS[] = {8, 96};
static_assert(sizeof KR_PC_MOVED_STATS / sizeof KR_PC_MOVED_STATS[0] == 13);

// ---- Operations ------------------------------------------------------------------------------------

// 135: one sub-group's member count. 2 for a sub-group above 31 or a count
// above 8 (the slots), 4 for an index above 7. An emptied sub-group that leaves one with members resets the
// beacon state; an empty designated sub-group is replaced; a sub-group's
// first member spreads the virtual ports again.
int kr_set_num_ports_in_pc(uint32_t pc_index, const void *buf);
// 603: the 1280-byte members record replaces counts and slots (its pinned
// block is not used); the virtual ports are unpinned and spread again. 4
// without buffer, for an index above 7 or a count above 8 (nothing changes).
int kr_update_channel_members_sgid_chg(uint32_t pc_index, const void *buf);
// 415: the member takes the channel's forwarding state of every VLAN with a
// bridge domain in use. 2 when either port is not in use.
int kr_program_pc_member(uint32_t arg, const void *buf);
// 210: u32 in, the channel LTL, which gets the member's port profile. 2
// without buffer; 4 for a member not in use.
int kr_apply_mbr_profile_to_pc(uint32_t member_ltl, const void *buf);
// 504 / 505: the members listed in the 1280-byte record (each nonzero slot,
// once per listing) are subtracted from / added to the channel's counters.
// 1 without buffer or when a counter read fails (nothing stored).
int kr_set_channel_stats_add(uint32_t pc_ltl, const void *buf);
int kr_set_channel_stats_del(uint32_t pc_ltl, const void *buf);

// ---- Module-internal ---------------------------------------------------------------------------------

// Removes uplink 'ltl' from its channel: slots rewritten without it, counts
// set, the member detached with its counters handed back, and the channel
// destroyed when it was the last. 0 (also for an uplink in no channel); 1; 4
// for a bad port.
int kr_check_and_remove_port_from_pc(uint32_t ltl);
// Destroys the channel 'pc_ltl' and frees entry 'pce_index'. 0; 1 when its
// global LTL cannot be read; 4 when its port is not in use. Later failures are
// logged and the destruction goes on.
int kr_destroy_port_channel(uint32_t pc_ltl, uint32_t pce_index);
// Resets the channel port's configuration (two whole-port records).
void kr_cleanup_channel_config(uint32_t pc_ltl);
// Clears the member's channel fields, hands its counters to the channel,
// recomputes the channel's policers and cuts the member's trunk VLANs to its
// native one. 0, or 4.
int kr_remove_port_from_pc(uint32_t ltl);
// Adds the leaving member's counters (without the unicast counts) to the
// channel's. 0, or 1.
int kr_update_port_stats_pc_removal(uint32_t pc_ltl, uint32_t ltl);

// The whole-port configuration record and its apply (kr_set_port_config): krport_config.h.
#include "krport_config.h"

// ---- Neighbours (built elsewhere) --------------------------------------------------------------

// Operation 523, the channel's beacon state cleared: krbeacon.h.
#include "krbeacon.h"
// The port profile 'profile_id' applied to 'ltl'. 0, or 1.
int kr_apply_profile_to_port(uint32_t ltl, uint32_t profile_id);
// Built: the channel's policers after its speed changed (krqos_table.h).
#include "krqos_table.h"
// Takes the channel '*pc_ltl' out of its virtual zone. Non-zero on failure.
int kr_vsim_remove_pc(uint32_t arg, const uint32_t *pc_ltl);
