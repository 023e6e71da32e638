// The LACP agent's six kinds of one-shot timer: five per port entry, one per
// channel entry. A record is embedded in its owner; starting it hands the
// owner to the agent's timer queue, and an expiry raises one state-machine
// event on the owner's port or runs the channel's selection. Periodic
// behaviour comes from restarts by the protocol. A record holds at most one
// platform timer: a start of a running timer restarts it from the full time.
// Locking: none; the agent's main thread (the timer queue runs expiries from
// the select loop).
#pragma once

#include <cstdint>

#include "kr_platform.h"

extern uint32_t kr_debug_print_kr_lacp_timer;

enum : uint32_t {
    KR_LACP_PERIODIC_TX_TIMER = 1,       // event 18
    KR_LACP_PARTNER_RX_TIMER = 2,        // event 17
    KR_LACP_PARTNER_SYNC_TIMER = 3,      // partner-sync-timed-out flag, then event 30
    KR_LACP_PARTNER_HW_PROG_TIMER = 4,   // event 32
    KR_LACP_HW_PROG_TIMER = 5,           // event 38
    KR_LACP_PC_SEL_TIMER = 6,            // the channel's selection run
};

// Default time-outs, microseconds.
constexpr uint32_t KR_LACP_PERIODIC_TX_US = 1000000;
constexpr uint32_t KR_LACP_PARTNER_RX_US = 3000000;
constexpr uint32_t KR_LACP_PARTNER_SYNC_US = 30000000;
constexpr uint32_t KR_LACP_PARTNER_HW_PROG_US = 15000000;
constexpr uint32_t KR_LACP_HW_PROG_US = 100000000;
constexpr uint32_t KR_LACP_PC_SEL_US = 2000000;

typedef int (*kr_lacp_timer_hdl_t)(void *owner);

struct kr_lacp_timer_info_t {
    uint32_t type;                 // 1 to 6
    void *owner;                   // the port entry (1 to 5) or the channel entry (6)
    uint32_t timeout;              // microseconds of the next start
    kr_lacp_timer_hdl_t handler;
    kr_timer_handle_t handle;      // the running platform timer, null when stopped
};

// "Periodic TX Timer" .. "PC Selection Timer"; "Unknown" outside 1 to 6.
const char *kr_lacp_timer_name(uint32_t type);

// Each returns 0, or -1 (a null record through kr_assert_bad, a type outside
// 1 to 6, the platform giving no timer).
// Fills the record for 'type' (time-out its default, stopped); another type
// leaves it unchanged.
int kr_lacp_timer_create(kr_lacp_timer_info_t *timer_info, uint32_t type, void *owner);
// Cancels a running timer and starts it anew with the record's time-out.
int kr_lacp_timer_start(kr_lacp_timer_info_t *timer_info);
// The same with 'usec', which also becomes the record's time-out.
int kr_lacp_timer_start_w_chgd_time(kr_lacp_timer_info_t *timer_info, uint32_t usec);
// Cancels a running timer; a stopped one gives 0 at once and logs nothing.
int kr_lacp_timer_stop(kr_lacp_timer_info_t *timer_info);
// Sets the time-out back to the type's default; a running timer runs on.
int kr_lacp_timer_reset_value(kr_lacp_timer_info_t *timer_info);
// Does nothing; 0.
int kr_lacp_timer_start_periodic(kr_lacp_timer_info_t *timer_info);
// True while the platform timer runs.
inline bool kr_lacp_timer_running(const kr_lacp_timer_info_t *t) { return t != nullptr && t->handle != nullptr; }

// Expiry handlers, called with the owner; 0, or -1 for a null owner.
int kr_lacp_periodic_tx_timer_hdl(void *port);
int kr_lacp_partner_rx_timer_hdl(void *port);
int kr_lacp_partner_sync_timer_hdl(void *port);
int kr_lacp_partner_hw_prog_timer_hdl(void *port);
int kr_lacp_hw_prog_timer_hdl(void *port);
int kr_lacp_pc_selection_timer_hdl(void *channel);
