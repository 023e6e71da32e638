// The attach state machine: per slot of an attach record, which notification
// is due (attach, attach update or detach), sending it and retrying it every
// 5 seconds on the slot's one-shot timer; and the rebinding of every record
// to a supervisor that begins module insertion.
//
// The acknowledgement handlers and the debug commands drive the slots through
// these calls:
// - a slot whose notification must go out again at once (a wrong cookie, a
//   mask or unmask): kr_port_check_attach_now;
// - a slot that should be offered the attach again 5 s later (a detach
//   acknowledgement of a record that stays attached): kr_port_reoffer_attach;
// - a record that may be freed and whose queued successor must then be
//   announced: kr_port_free_attach_and_announce;
// - a slot whose retries are over (acknowledged): kr_port_stop_attach_timer.
//
// Locking: none. Everything runs on the agent's main thread; the machine may
// be entered again from inside itself (all slots of one record, a promoted
// record) but never concurrently.
#pragma once

#include <cstdint>

#include "krdovinfo_api.h"
#include "krport_attach.h"

constexpr uint32_t KR_PORT_ATTACH_TIMER_US = 5000000;
constexpr const char *KR_PORT_ATTACH_TIMER_NAME = "kr_port_attach_timer";
constexpr uint32_t KR_PORT_DETACH_MAX_SENDS = 6;   // the 7th run gives up

// Runs the machine for the slot of 'dov_mac' (all-zero: every slot in use,
// slot 0 first). 0, or KR_PORT_E_NO_SLOT when the MAC has no slot.
uint32_t kr_port_check_attach(kr_attach_info *record, const uint8_t *dov_mac);

// The slot's retry timer. Start leaves a running timer alone; stop cancels
// it. 'idx' must be 0 or 1 and the slot in use; otherwise logged, nothing done.
void kr_port_start_attach_timer(kr_attach_info *record, uint32_t idx);
void kr_port_stop_attach_timer(kr_attach_info *record, uint32_t idx);

// The timer's work for 'slot': the machine's result, or -1 for a slot that
// is null, has no record or is not in use.
int kr_port_attach_timer_hdlr(dov_att_info *slot);

// Stops the slot's timer and runs the machine for it now. The machine's
// result; KR_PORT_E_NO_SLOT for an index or slot not in use.
uint32_t kr_port_check_attach_now(kr_attach_info *record, uint32_t idx);

// The slot goes back to not attached (state 1) with its pending flags
// cleared; unless the record is masked its timer starts, so that the attach
// is offered again 5 s later.
void kr_port_reoffer_attach(kr_attach_info *record, uint32_t idx);

// Frees the record (refused while a slot awaits a detach acknowledgement);
// a queued record that takes its place is announced to every slot. Returns
// the promoted record or null.
kr_attach_info *kr_port_free_attach_and_announce(kr_attach_info *record);

// Supervisor 'idx' starts over (module insertion, its pending-list request):
// it awaits nothing of this detaching record, so only another supervisor's
// pending detach keeps it. As kr_free_attach_info: the queued record now in
// its place, or null (freed without one, or kept).
kr_attach_info *kr_port_drop_detach_wait(kr_attach_info *record, uint32_t idx);

// Module insertion by the supervisor 'mac': every record gets a slot for it
// and is offered to it again 5 s later; detaching records are dropped.
void kr_port_cleanup(kr_mac_t mac);
