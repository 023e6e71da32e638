// The LACP protocol: recording received PDUs and the partner, transmitting
// the host's PDUs within the rate limit, the actor's state at each step of
// the bring-up, and the channel selection with its LAG ids; and the handler
// of the data path's host-data notification (kr_lacp_db.h).
// What the state machine's actions call here; each takes the port entry (or
// the channel entry) and returns 0 or -1 where it has a result.
// Locking: none; the agent's main thread.
#pragma once

#include <cstdint>

#include "kr_lacp_db.h"

extern uint32_t kr_debug_print_kr_lacp_proto;

// Records the last received PDU (rx_actor, rx_partner) as the partner.
int kr_lacp_proto_proc_pdu(kr_lacp_port_t *port);
// Sends the bring-down PDU and clears the port.
int kr_lacp_proto_bring_port_down(kr_lacp_port_t *port);
// The partner's information expired: defaulted, individual.
int kr_lacp_proto_record_expiry(kr_lacp_port_t *port);
// Sends one PDU now, or when the rate limit allows.
int kr_lacp_proto_transmit_pdu(kr_lacp_port_t *port);
// The actor's state and timers for each resting point of the bring-up.
int kr_lacp_proto_set_suspend_params(kr_lacp_port_t *port);
int kr_lacp_proto_set_detached_params(kr_lacp_port_t *port);
int kr_lacp_proto_set_attached_params(kr_lacp_port_t *port);
int kr_lacp_proto_set_standby_params(kr_lacp_port_t *port);
int kr_lacp_proto_set_collecting_params(kr_lacp_port_t *port);
int kr_lacp_proto_set_coll_and_dist_params(kr_lacp_port_t *port);

// ---- Selection and LAG ids ----

// The port begins selection: its channel's selection timer (re)starts. 0 or -1.
int kr_lacp_proto_init_pc_selection(kr_lacp_port_t *port);
// The channel's selection run (its timer's expiry).
int kr_lacp_proto_proc_sel(kr_lacp_channel_t *channel);
// Sets the port's selection without raising an event.
int kr_lacp_proto_set_sel(kr_lacp_port_t *port, uint16_t sel);
// True when the port's LAG id equals its channel's.
bool kr_lacp_proto_does_pc_match_port_lag(kr_lacp_channel_t *channel, kr_lacp_port_t *port);
// True when any field of 'lag' is non-zero.
bool kr_lacp_proto_is_lag_set(const kr_lacp_lag_id_t *lag);
// The text of a LAG id for logs, in a static buffer the next call overwrites.
const char *kr_lacp_get_lag_id_str(const kr_lacp_lag_id_t *lag);
