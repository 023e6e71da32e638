// The LACP port utilities: initialising, clearing and re-initialising a
// port's protocol state and its link to its channel entry, renumbering the
// actors when the host's slot changes, and the hardware-programming step of
// the bring-up, in which a headless host programs the port's bundle itself.
// Headless: the data path's heartbeat indicator (operation 193) is not 1
// (see kr_lacp_utils_headless for one that cannot be read); with 1 the
// supervisor link is up and the supervisor programs the port channels.
// Locking: none; the agent's main thread.
#pragma once

#include <cstdint>

#include "kr_lacp_db.h"

extern uint32_t kr_debug_print_kr_lacp_utils;

// Now in milliseconds, from the agent's clock.
uint64_t kr_lacp_utils_get_cur_time(void);
// What a heartbeat indicator that cannot be read stands for: the protocol's
// bring-up (and the host data update) take it as the supervisor link up,
// everything else as headless.
enum class kr_lacp_unreadable_hb { headless, headfull };
// True while the host is headless: the indicator reads other than 1, or
// cannot be read and 'unreadable' says headless.
bool kr_lacp_utils_headless(kr_lacp_unreadable_hb unreadable);
// True when the uplink carries a system VLAN (operation 209; a failure: no).
bool kr_lacp_utils_is_system_port(uint32_t ltl);
// The actor port number of an uplink on the host's slot.
uint16_t kr_lacp_utils_port_number(uint32_t slot, uint32_t ltl);

// Links the port into its channel (made when it is the first member), starts
// its timers and fills its actor information. 0 or -1 (the port cleared
// again, a channel entry made for the call deleted).
int kr_lacp_utils_init_port(kr_lacp_port_t *port);
// Forgets the port's protocol state, stops its five timers and unlinks it
// from its channel entry, which goes with its last member. A port and channel
// that disagree are reported (kr_assert_bad) and left linked.
void kr_lacp_utils_clear_port(kr_lacp_port_t *port);
// After a reinit action brought the port down: on a headless system uplink
// chains event 15 with a transaction into 'next_event', else tells the
// supervisor of the port's state.
void kr_lacp_utils_reinit_port(kr_lacp_port_t *port, kr_fsm_event_t *next_event);
// The supervisor gave the host slot 'slot': every enabled port's actor port
// number follows (no PDU is sent for it).
void kr_lacp_utils_update_port_num(uint32_t slot);
// Takes the member out of the data path's bundle of 'channel_no'. 0 (done, or
// no bundle), or -1.
int kr_lacp_utils_remove_port_from_channel(uint32_t ltl, uint32_t channel_no);
// The hardware-programming step after 'event' 34 or 35: with the supervisor
// link up it starts the 100-second timer; headless it chains 'event' again
// (after 34 the member joined its bundle, made for it when it is the first)
// on a system uplink and 16 otherwise or when programming fails. 0.
int kr_lacp_utils_simulate_hw_prog(uint16_t event, kr_lacp_port_t *port, kr_fsm_event_t *next_event);
// Gives a member joining an existing bundle the bundle's VLAN forwarding, by
// the member's port mode. 0, or the failing operation's status (the walk
// goes on past failures of single VLANs; the last status is the result).
int kr_lacp_utils_inherit_pc_vlans(uint32_t pc_ltl, uint32_t member_ltl);

// ---- Data-path wrappers; each returns the operation's status ----

// Operation 6: 'ltl' joins bridge domain 'bd'.
int dpa_kr_add_bd_port(uint32_t bd, uint32_t *ltl);
// Operation 74 with the 6-byte record {u16 VLAN, u16 state, u16 kind}.
int dpa_kr_set_port_cbl_state(uint32_t ltl, const uint8_t record[KR_PORT_CBL_STATE_SIZE]);
// Operation 621 with the 172-byte bridge-domain record, in and out.
int kr_lacp_vlan_lookup_hwbd(uint8_t record[KR_BD_INFO_SIZE]);
