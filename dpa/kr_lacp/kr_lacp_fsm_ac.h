// The LACP state machine: the table kr_lacp_fsm_state_table (11 protocol
// states, 24 protocol events, 136 transitions) in the library's format, and
// the action routines it names. One instance per LACP uplink, embedded in its
// port entry (kr_lacp_db.h). Actions find the entry by the event's resource
// id (the LTL) and fail with -1 without one; they run before the state
// changes, so a test of the state sees the state before the transition.
// Locking: none; the agent's main thread. Chained events run inside the call
// that raised the first, so an action leaves the entry consistent.
#pragma once

#include <cstdint>

#include "krfsm.h"

extern uint32_t kr_debug_print_kr_lacp_fsm_ac;

enum : uint16_t {
    KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED = 3,
    KR_LACP_ST_DETACHED_LAG_UNDETERMINED = 4,
    KR_LACP_ST_INDIVIDUAL_OR_DEFAULT = 5,
    KR_LACP_ST_WAIT_CHANNEL_SELECT = 6,
    KR_LACP_ST_SUSPENDED = 7,
    KR_LACP_ST_HOT_STANDBY = 8,
    KR_LACP_ST_ATTACHED_TO_AGGREGATOR = 9,
    KR_LACP_ST_WAIT_HW_PROGRAMMING_RX = 10,
    KR_LACP_ST_COLLECTING = 11,
    KR_LACP_ST_WAIT_HW_PROGRAMMING_TX = 12,
    KR_LACP_ST_COLLECTING_AND_DISTRIBUTING = 13,
    KR_LACP_FSM_STATES = 14,
};

enum : uint16_t {
    KR_LACP_EV_LACP_ENABLED_AND_PORT_UP = 15,
    KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN = 16,
    KR_LACP_EV_PARTNER_TIMED_OUT = 17,
    KR_LACP_EV_TRANSMIT_TIMER_EXPIRED = 18,
    KR_LACP_EV_AGGREGATOR_UNSELECTED = 19,
    KR_LACP_EV_PARTNER_PORT_OR_LOCAL_PORT_NOT_AGGREGATABLE = 20,
    KR_LACP_EV_PARTNER_PDU_OUT_OF_SYNC = 21,
    KR_LACP_EV_PARTNER_PDU_IN_SYNC = 22,
    KR_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_DISABLED = 23,
    KR_LACP_EV_PARTNER_PDU_SYNC_COLL_DISABLED_DIST_ENABLED = 24,
    KR_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_ENABLED = 25,
    KR_LACP_EV_LOCAL_OR_PARTNER_MISCONFIGURATION = 26,
    KR_LACP_EV_PORT_SELECTED_MEMBER_FOR_AGGREGATION = 27,
    KR_LACP_EV_PORT_SELECTED_AS_HOT_STANDBY_FOR_AGGREGATION = 28,
    KR_LACP_EV_PORT_PRIORITY_CHANGED = 29,
    KR_LACP_EV_PARTNER_SYNC_TIMED_OUT = 30,
    KR_LACP_EV_PARTNER_HW_TIMED_OUT = 32,
    KR_LACP_EV_MISCONFIGURATION_CLEARED = 33,
    KR_LACP_EV_HW_PROGRAMMING_RX_DONE = 34,
    KR_LACP_EV_HW_PROGRAMMING_TX_DONE = 35,
    KR_LACP_EV_HW_DISABLE_TX_DONE = 36,
    KR_LACP_EV_HW_DISABLE_TX_FAILED = 37,
    KR_LACP_EV_HW_PROGRAMMING_TIMER_EXPIRED = 38,
    KR_LACP_FSM_EVENTS = 39,
};

// Transaction statuses the agent adds to the library's 0 to 4.
constexpr uint32_t KR_LACP_TXN_PURGED_FOR_DOWN = 5;    // purged before a forced down event
constexpr uint32_t KR_LACP_TXN_RSP_TIMED_OUT = 6;      // the pending supervisor response timed out

// Row flag of the events that repeat while a port rests (carried, not acted on).
constexpr uint32_t KR_LACP_ROW_REPEATS = 1;

extern const kr_fsm_state_table_t kr_lacp_fsm_state_table;
extern const char *const kr_lacp_fsm_state_names[KR_LACP_FSM_STATES];
extern const char *const kr_lacp_fsm_event_names[KR_LACP_FSM_EVENTS];

// The actions: (event, out flags, chained event) -> 0 or -1.
int kr_lacp_ac_no_op(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_init_and_enable_port(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_disable_and_cleanup_port(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_process_partner_timed_out(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_attempt_pdu_tx(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_suspend_port(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_process_first_pdu(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_rec_pdu_upd_ntt(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_reset_to_detached_state(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_select_port_for_aggregation(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_hot_standby_port_for_aggregation(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_init_port_channel_member(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_close_bringup_txn(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_rx_programming_done(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_operate_as_port_channel_member(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_reinit_port_clear_pa_info(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_reinit_port_and_cleanup(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
int kr_lacp_ac_proc_pdu_from_suspended(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event);
