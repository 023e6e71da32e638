// The LACP protocol: a received PDU turned into one state-machine event, the
// partner recorded, the host's PDUs sent within three a second, the actor's
// state at each step of the bring-up, the disaggregating PDU; the channel
// selection with its LAG ids; and the handler of the data path's host-data
// notification (kr_lacp_db.h).
// What the state machine's actions call here takes the port entry (or the
// channel entry) and returns 0 or -1 where it has a result.
// Locking: none; the agent's main thread.
#pragma once

#include <cstdint>

#include "kr_lacp_db.h"

extern uint32_t kr_debug_print_kr_lacp_proto;

// The actor's system: priority and MAC of every port's actor information.
constexpr uint16_t KR_LACP_SYS_PRIORITY = 32768;
constexpr uint8_t KR_LACP_SYS_MAC[6] = {0x02, 0xA7, 0xC3, 0x00, 0x00, 0x3C};
// The agent's ARP/LACP port: the source of the PDUs it hands the data path.
constexpr uint32_t KR_LACP_SRC_LTL = 16;

// Receive and periodic time-outs, microseconds.
constexpr uint32_t KR_LACP_SHORT_TIMEOUT_US = 3000000, KR_LACP_LONG_TIMEOUT_US = 90000000;
constexpr uint32_t KR_LACP_FAST_PERIODIC_US = 1000000, KR_LACP_SLOW_PERIODIC_US = 30000000;
// At most three PDUs in any window of this many milliseconds.
constexpr uint64_t KR_LACP_TX_WINDOW_MS = 1000;

// ---- Receiving ----

// Handler of notification 19 (KR_LACP_PDU_NOTIF_SIZE bytes): records the PDU
// as the port's last received one and raises the event it calls for (19 to
// 25, without transaction). 0, or -1 for a null payload or an LTL without
// port entry.
int kr_lacp_proto_rx_pdu(void *data);
// Records the last received PDU (rx_actor, rx_partner) as the partner, when
// one is pending; sets NTT when the partner's view of the actor is stale. 0.
int kr_lacp_proto_proc_pdu(kr_lacp_port_t *port);

// ---- Sending ----

// Requests a transmission: at once when the rate limit allows, else when the
// periodic timer, restarted with the time left, expires. An enabled port only.
void kr_lacp_proto_set_ntt(kr_lacp_port_t *port);
// Sends one PDU now, whatever the rate limit; 0 or -1 (NTT then stays set).
int kr_lacp_proto_transmit_pdu(kr_lacp_port_t *port);
// The partner receive timer with 3 s while the actor's time-out is short,
// else 90 s; the periodic timer with 1 s while the partner's is short, else
// 30 s. The timer operation's result.
int kr_lacp_proto_restart_rx_timer(kr_lacp_port_t *port);
int kr_lacp_proto_restart_tx_timer(kr_lacp_port_t *port);
// One PDU on the first in-band physical uplink that makes the upstream
// switch drop the host's channel: the actor the data path last saw from the
// supervisor there, neither synchronised nor collecting, and a zero partner.
// 0 (also when there is no such uplink or its information cannot be read), or
// -1 when the PDU could not be built or sent.
int kr_lacp_disaggregate_upstream(void);

// ---- The actor's state at each resting point ----
// While the host is headless each but the first three also takes the port out
// of its bundle in the data path. Each returns 0.
int kr_lacp_proto_set_attached_params(kr_lacp_port_t *port);
int kr_lacp_proto_set_collecting_params(kr_lacp_port_t *port);
int kr_lacp_proto_set_coll_and_dist_params(kr_lacp_port_t *port);
int kr_lacp_proto_set_standby_params(kr_lacp_port_t *port);
int kr_lacp_proto_set_suspend_params(kr_lacp_port_t *port);
int kr_lacp_proto_set_detached_params(kr_lacp_port_t *port);
// The partner's information expired: defaulted, individual.
int kr_lacp_proto_record_expiry(kr_lacp_port_t *port);
// Sends the bring-down PDU and clears the port.
int kr_lacp_proto_bring_port_down(kr_lacp_port_t *port);

// The selection flag reported to the supervisor in *flags: 0x1 Individual,
// 0x8 Suspended, 0x2 Hot-Standby, 0x4 Selected, else 0. 0, or -1 for null.
int kr_lacp_proto_set_flags(const kr_lacp_port_t *port, uint32_t *flags);

// ---- Selection and LAG ids ----

// sel_info.curr_sel
enum : uint16_t {
    LACP_SEL_TYPE_INVALID = 0,
    LACP_SEL_TYPE_NOT_PROCESSED = 1,
    LACP_SEL_TYPE_INDIVIDUAL = 2,
    LACP_SEL_TYPE_SUSPENDED = 3,
    LACP_SEL_TYPE_HOT_STANDBY = 4,
    LACP_SEL_TYPE_SELECTED = 5,
};
// At most this many members of a channel are Selected.
constexpr uint32_t KR_LACP_MAX_SELECTED = 8;

// "Invalid" .. "Selected"; "Unknown" above 5.
const char *kr_lacp_get_sel_type_str(uint16_t sel);
// Order two system ids (priority, then MAC) or two port ids (priority, then
// number): 1 when 'a' ranks first, -1 when 'b' does, 0 when equal (also for
// the same record twice, which is logged).
int kr_lacp_proto_cmp_sys_ids(const kr_lacp_port_info_t *a, const kr_lacp_port_info_t *b);
int kr_lacp_proto_cmp_port_ids(const kr_lacp_port_info_t *a, const kr_lacp_port_info_t *b);
// Ranks two members of one channel, both on their partners' information when
// p1's partner system ranks first or equal, else on their actors'. Positive
// when p1 ranks first; 0 for ports of different channels or the same port.
int kr_lacp_proto_cmp_ports(const kr_lacp_port_t *p1, const kr_lacp_port_t *p2);
// True when any field of 'lag' is non-zero.
bool kr_lacp_proto_is_lag_set(const kr_lacp_lag_id_t *lag);
// True when the port's LAG id, port priorities and numbers taken as zero,
// equals its channel's.
bool kr_lacp_proto_does_pc_match_port_lag(kr_lacp_channel_t *channel, kr_lacp_port_t *port);
// Sets the port's selection; the event it calls for (26, 27 or 28; none for
// 0 to 2, which clears the port's LAG id and misconfiguration and, after
// Selected or Hot-Standby, restarts the channel's selection) goes to *event
// (when not null) only when the selection changed. 0.
int kr_lacp_proto_set_sel_and_get_event(kr_lacp_port_t *port, uint16_t sel, uint16_t *event);
// The same, raising the event on the port's machine: 0, or the event's result.
int kr_lacp_proto_set_sel(kr_lacp_port_t *port, uint16_t sel);
// The port met its partner: it becomes Not processed and its channel's
// selection timer (re)starts. 0 or -1.
int kr_lacp_proto_init_pc_selection(kr_lacp_port_t *port);
// Computes the candidates' LAG ids and elects the channel's.
void kr_lacp_proto_set_pc_lag(kr_lacp_channel_t *channel);
// The channel's selection run (its timer's expiry): suspends misconfigured
// candidates and those off the channel's LAG, then selects up to eight by
// rank and puts the rest in hot standby. 0, or -1 for null.
int kr_lacp_proto_proc_sel(kr_lacp_channel_t *channel);
// The text of a LAG id for logs, in a static buffer the next call overwrites.
const char *kr_lacp_get_lag_id_str(const kr_lacp_lag_id_t *lag);
