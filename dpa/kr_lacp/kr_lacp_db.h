// The LACP agent's database: one port entry per uplink (LTL 17 to 48) that
// runs LACP and one channel entry per port channel that has LACP members,
// their creation and deletion, the registration of the agent as user 0 of
// the state-machine library with its two callbacks, and the paths that build
// entries from the host's own LACP configuration and start the protocol
// without the supervisor: joining the distributed switch, losing the
// supervisor, and the data path's host-data notification (20).
// Entries come from the LACP heap "LACP Agent" and are owned by the tables.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "kr_lacp_pdu_utils.h"
#include "kr_lacp_timer.h"
#include "krdpa_contract.h"   // operations 535 and 536, notification 20
#include "krfsm.h"

extern uint32_t kr_debug_print_kr_lacp_db;

constexpr uint32_t KR_LACP_FIRST_LTL = 17, KR_LACP_LAST_LTL = 48;
// Uplinks, the only ports LACP runs on.
constexpr bool kr_lacp_is_uplink(uint32_t ltl) { return ltl >= KR_LACP_FIRST_LTL && ltl <= KR_LACP_LAST_LTL; }
constexpr uint32_t KR_LACP_MAX_PORTS = KR_LACP_LAST_LTL - KR_LACP_FIRST_LTL + 1;
constexpr uint32_t KR_LACP_MAX_CHANNELS = 4096;
constexpr uint32_t KR_LACP_NO_CHANNEL = KR_LACP_MAX_CHANNELS;   // config.channel_no of a new entry
constexpr uint16_t KR_LACP_FSM_USER = 0;

// config.mode
enum : uint16_t { KR_LACP_MODE_ACTIVE = 1, KR_LACP_MODE_PASSIVE = 2 };
// config.state
enum : uint16_t { KR_LACP_PORT_STATE_UP = 1, KR_LACP_PORT_STATE_DOWN = 2 };

// port_flags
enum : uint32_t {
    KR_LACP_PF_ENABLED = 0x01,
    KR_LACP_PF_PASSIVE = 0x02,
    KR_LACP_PF_NTT = 0x04,
    KR_LACP_PF_MISCONFIGURED = 0x08,
    KR_LACP_PF_PA_SYNC_TIMED_OUT = 0x10,
    KR_LACP_PF_PARTNER_RECORDED = 0x20,
    KR_LACP_PF_NEW_PDU = 0x40,
};

using kr_lacp_port_info_t = kr_lacp_info_t;

// Two 14-byte elements, low first: system priority, system MAC, key, port
// priority, port number. Set when any field is non-zero.
struct kr_lacp_lag_elem_t {
    uint16_t sys_priority;
    uint8_t sys_mac[6];
    uint16_t key;
    uint16_t port_priority;
    uint16_t port_number;
};
struct kr_lacp_lag_id_t {
    kr_lacp_lag_elem_t low;
    kr_lacp_lag_elem_t high;
};
static_assert(sizeof(kr_lacp_lag_id_t) == 28);

struct kr_lacp_channel_t;

struct kr_lacp_port_config_t {
    uint32_t channel_no;         // 0 to 4095; 4096 none
    uint16_t mode;               // 1 active, 2 passive; else LACP is not configured
    uint16_t priority;           // the actor's port priority
    uint16_t state;              // 1 up, 2 down
    uint16_t compat_chk_failed;  // the supervisor's compatibility check failed
};

// PDUs sent, PDUs received, and five counters reported and cleared with them.
enum { KR_LACP_STAT_TX = 0, KR_LACP_STAT_RX = 1, KR_LACP_STATS = 7 };

struct kr_lacp_port_t {
    kr_lacp_port_t *chan_prev, *chan_next;   // neighbours in the channel's port_list
    kr_lacp_port_t *sel_prev, *sel_next;     // neighbours in the channel's sel_list
    kr_lacp_channel_t *channel_entry;        // null while not linked
    kr_lacp_port_config_t config;
    uint32_t ltl;
    uint64_t stats[KR_LACP_STATS];
    kr_lacp_port_info_t rx_actor, rx_partner;   // the last received PDU
    uint32_t rx_flags;                          // bit 0 unselected, bit 1 not aggregatable
    uint32_t rx_partner_state;                  // low byte
    struct {
        uint16_t last_sel, curr_sel;
    } sel_info;
    kr_lacp_lag_id_t lag_id;
    kr_fsm_t fsm;
    kr_fsm_info_t fsm_info;                     // fsm_ptr points at fsm
    kr_lacp_timer_info_t periodic_tx_timer;     // type 1
    kr_lacp_timer_info_t partner_rx_timer;      // 2
    kr_lacp_timer_info_t partner_sync_timer;    // 3
    kr_lacp_timer_info_t partner_hw_prog_timer; // 4
    kr_lacp_timer_info_t hw_prog_timer;         // 5
    uint32_t port_flags;                        // KR_LACP_PF_*
    uint64_t tx_times[3];                       // milliseconds, oldest first
    uint64_t next_tx_time;                      // milliseconds
    kr_lacp_port_info_t actor_oper, partner_oper;
    struct {
        uint32_t sec, usec;
    } aggr_time;                                // last start of collecting and distributing
    uint32_t num_pending_rsp;
};

struct kr_lacp_channel_t {
    uint32_t channel_no;
    uint32_t num_ifs;             // entries linked into port_list
    kr_lacp_lag_id_t lag_id;
    kr_lacp_port_t *port_list;    // members, linked at the head
    kr_lacp_port_t *sel_list;     // ports in selection order
    kr_lacp_timer_info_t pc_sel_timer;   // type 6, owner the channel entry
};

// ---- The tables ----

// Clears both tables; 0.
int kr_lacp_db_init(void);
// Deletes every port entry (with its stored host configuration when
// 'delete_host_cfg'), then every channel entry left.
void kr_lacp_db_exit(uint32_t delete_host_cfg);
// The entry of an uplink, existing or new (state 3, its five timers made);
// null for an LTL outside 17 to 48 or when the entry cannot be made whole.
kr_lacp_port_t *kr_lacp_db_port_create(uint32_t ltl);
// Clears the port (timers stopped, out of its channel), destroys its machine
// (open transactions end with status 1), with 'delete_host_cfg' clears its
// host configuration, and frees it. 0, or -1 without an entry.
int kr_lacp_db_port_delete(uint32_t ltl, uint32_t delete_host_cfg);
// The entry of an uplink, or null.
kr_lacp_port_t *kr_lacp_db_get_port(uint32_t ltl);
// The new or existing channel entry; null for a number above 4095 or when it
// cannot be made.
kr_lacp_channel_t *kr_lacp_db_pc_create(uint32_t channel_no);
// Stops the channel's timer and frees it; member ports must be unlinked
// first. 0, or -1.
int kr_lacp_db_pc_delete(uint32_t channel_no);
// Stores the channel's entry (null when none) in *entry; a number above 4095
// leaves it untouched. 0, or -1.
int kr_lacp_db_get_pc(uint32_t channel_no, kr_lacp_channel_t **entry);
// Port entries with an uplink LTL, a channel up to 4095 and mode 1 or 2.
uint32_t kr_lacp_get_num_offload(void);

// ---- The host's own configuration ----

// The host joined the distributed switch: an entry for every uplink with LACP
// host configuration (operation 536), the offload on for each, then
// kr_lacp_process_db.
void kr_lacp_handle_dvs_add(void);
// The distributed switch went: every entry deleted, host configuration kept.
void kr_lacp_handle_dvs_remove(void);
// Restarts the protocol on every configured port not aggregated already
// (state 13), on uplinks whose link is up and that carry a system VLAN.
void kr_lacp_process_db(void);
// Handler of notification 20: applies each entry of 'data' (516 bytes),
// restarting a changed port while headless. A count above 32 is taken as 32.
// 0, or -1 for a null payload.
int kr_lacp_proc_host_data_update(void *data);

// ---- The state-machine library's user 0 ----

// Registers the agent as user 0 ("LACP Agent"). 0, or -1.
int kr_lacp_fsm_init(void);
// Deregisters it; the library's result.
int kr_lacp_fsm_exit(void);
// The library's lookup: the fsm_info of the uplink's entry in *info, or null. 0 or -1.
int kr_lacp_fsm_get_info(uint32_t rid, kr_fsm_info_t **info);
// The library's report of a finished transaction: handed to the pending
// responses unless 'status' is 6, then its user data freed to the LACP heap.
void kr_lacp_fsm_txn_complete(kr_fsm_txn_t *txn, uint32_t status);
// Raises 'event' (KR_LACP_EV_*) on the uplink's machine, with 'flags'
// KR_FSM_EV_START_TXN opening a transaction whose id goes to *txn (when not
// null). A result other than 0 is logged as refused (bit 0x04 of 'word', the
// caller's debug word). The library's result: 0, 1 (a transaction stays open
// or waits) or -1.
int kr_lacp_trigger_event(uint32_t word, uint32_t ltl, uint16_t event, uint32_t flags, kr_fsm_txn_id_t *txn);
// One u32 out of (into) data-path operation 'op' with argument 'arg': the
// operation's status; *value is set only on success.
int kr_lacp_dp_get_u32(uint32_t op, uint32_t arg, uint32_t *value);
int kr_lacp_dp_set_u32(uint32_t op, uint32_t arg, uint32_t value);
