// A port's own MAC address: learned as a local static entry in the bridge
// domains the port forwards in, and announced upstream with broadcast RARP
// frames injected as if the port had sent them. One announcement is sent at
// once by the caller; a MAC-move series then repeats it kr_mac_move_max_count
// times, every kr_mac_move_interval ticks of the one-second MAC-move timer,
// whose tick (on the host's helper world) walks the list of ports with a
// pending series. The tick also keeps the in-band port announced while an
// in-band uplink runs LACP, and serves the agent's request for the secured
// dynamic MAC entries.
//
// The supervisor-link ports LTL 10 and 12 carry the host MACs of index 4 and
// 2, learned in the host's control and packet VLANs.
//
// Locking: kr_mac_move_lock guards only the timer's running and stopping
// flags and is never held across the timer's start or cancel. The list has
// its own lock per step. mac_move_left and mac_move_ticks are single bytes
// written by start, cancel and the tick without a common lock. MAC-table
// changes take the domain's MAC-table lock around each single learn or
// unlearn; announcements are sent after it is released. A trunk's forwarding
// set is read under the entry's read lock. The tick reads the ports of its
// list, their VLAN-to-segment maps among them, without the ports' locks: a
// port's destruction and the ticks exclude each other
// (kr_port_mac_move_destruction_begin and _end), and a re-creation that frees
// a map unpublishes it and waits for a running tick before the free.
#pragma once

#include <cstdint>

#include "krint32list.h"
#include "krporttable.h"

// ---- Module-wide state -------------------------------------------------------------------------

extern kr_int32_list_t kr_mac_move_port_list;   // LTLs with a pending series
extern vmk_Lock kr_mac_move_lock;
extern kr_timer_handle_t kr_mac_move_timer;      // null when it could not be started
extern uint32_t kr_mac_move_timer_initialized;
extern uint32_t kr_mac_move_timer_running;
extern uint32_t kr_mac_move_timer_stopping;
extern uint32_t kr_mac_move_max_count;           // 12
extern uint32_t kr_mac_move_interval;            // 5 ticks

// ---- Life ------------------------------------------------------------------------------------------

// Creates the lock and the empty list, starts the timer and marks the code
// initialised. 0.
int kr_port_mac_move_init(void);
// Stops the timer, empties and destroys the list and the lock. 0.
int kr_port_mac_move_exit(void);

// ---- Series --------------------------------------------------------------------------------------

// Adds the port (low 24 bits of 'ltl') to the list: 'immediate' gives 13
// announcements from the next tick, else 12 from the fifth tick on. A series
// already pending restarts. Nothing before initialisation or for a port not
// in use.
void kr_port_mac_move_start(uint32_t ltl, uint32_t immediate);
// Ends the port's series.
void kr_port_mac_move_cancel(uint32_t ltl);
// The timer's callback: hands one tick to the helper world. Its submission's
// status (0 submitted).
int kr_port_mac_move_timer(void *cookie);
// One tick ('data' must not be null).
void kr_port_mac_move_timer_helper(void *data);
// Returns once no tick runs: a tick that began before the call has ended. Not
// to be called from a tick.
void kr_port_mac_move_wait_ticks(void);
// Around a port's destruction: the first waits for a running tick, and a tick
// that starts before the second waits for it. Not to be called from a tick.
void kr_port_mac_move_destruction_begin(void);
void kr_port_mac_move_destruction_end(void);

// ---- Announcements, learning and unlearning ---------------------------------------------------------

// Announces the port's address on its native VLAN (and its mapped domains) or,
// for a trunk, on every VLAN it forwards. 0.
int kr_port_mac_move_send_all_vlans(kr_port_entry_t *entry);
// Announces the address of 'entry' after it was pinned through a new
// sub-group of channel 'pc' (with an IGMP query per VLAN) and starts a
// series. 0; -1 when either is missing.
int kr_send_post_sgid_chg_mac_move(kr_port_entry_t *entry, kr_port_entry_t *pc);
// Learns 'mac' as the port's own address in the learning domain of 'vlan',
// announces it (tagged with the VLAN when 'tagged'; 'hw' the port's hardware
// VLAN receive flag) and, for a virtual port, starts a series.
void kr_port_mac_move_and_learn(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t tagged, uint32_t hw);
// Removes the port's address from the learning domain of 'vlan'; a virtual
// port's series ends.
void kr_port_mac_unlearn(uint32_t ltl, const uint8_t *mac, uint32_t vlan);
// Unlearns every address of the port, reporting secure MACs as aged. 0; 4 bad port.
int kr_port_mac_clear_all(uint32_t ltl);
// Learns 'mac' on 'ltl' in 'hwbd' as local static (OR-ed into an entry that
// exists), 'vlan' as the private-VLAN secondary. bridge_rtupdate's status; -1
// when the domain is not in use. The caller holds the domain's MAC-table lock.
uint32_t kr_l2_learn_port_addr(uint32_t hwbd, const uint8_t *mac, uint32_t ltl, uint32_t vlan);

// ---- The supervisor-link ports ----------------------------------------------------------------------

// After the card number changed from 'old_card_number': LTL 10, then 12.
void kr_update_stun_ltl_mac_addr(uint32_t old_card_number);
// LTL 10 or 12 learned and announced with its current MAC; with 'old' not
// negative, the MAC of the old card number is unlearned.
void kr_update_one_stun_ltl_mac_addr(uint32_t ltl, int32_t old);
// Before the domain id changes: LTL 10, then 12, unlearned.
void kr_unlearn_stun_ltl_mac_addr(void);
void kr_unlearn_one_stun_ltl_mac_addr(uint32_t ltl);

// ---- Operations ------------------------------------------------------------------------------------

// 67: 6 bytes in, the port's new MAC ('count' not used). 0 (also unchanged);
// 2 no buffer; 4 bad port.
int kr_set_port_mac_addr(uint32_t ltl, const void *buf, uint32_t *count);
// 634: u32 in, its low byte stored (non-zero disables automatic static
// learning and clears the port's addresses). 2 no buffer or a port other than
// a virtual port, 6 or 16; 4 no such port.
int kr_set_port_automac_learning_disable(uint32_t ltl, const void *buf);
