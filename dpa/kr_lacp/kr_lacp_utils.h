// The LACP port utilities: initialising, clearing and re-initialising a
// port's protocol state and its link to its channel entry, and, while the
// host is headless, programming the port's bundle itself.
// Locking: none; the agent's main thread.
#pragma once

#include <cstdint>

#include "kr_lacp_db.h"

extern uint32_t kr_debug_print_kr_lacp_utils;

// Links the port into its channel (made when it is the first member), starts
// its timers and fills its actor information. 0 or -1 (the port cleared again).
int kr_lacp_utils_init_port(kr_lacp_port_t *port);
// Forgets the port's protocol state, stops its five timers and unlinks it
// from its channel entry, which goes with its last member. A port and channel
// that disagree are reported (kr_assert_bad) and left linked.
void kr_lacp_utils_clear_port(kr_lacp_port_t *port);
// After a reinit action brought the port down: on a headless system uplink
// chains event 15 with a transaction into 'next_event', else tells the
// supervisor of the port's state.
void kr_lacp_utils_reinit_port(kr_lacp_port_t *port, kr_fsm_event_t *next_event);
// The hardware-programming step after 'event' 34 or 35; its outcome is the
// chained event. 0.
int kr_lacp_utils_simulate_hw_prog(uint16_t event, kr_lacp_port_t *port, kr_fsm_event_t *next_event);
