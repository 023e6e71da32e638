// Link state reporting: the data path's link notifications of the uplinks,
// the per-port link-up timer that lets a physical link-up settle before it is
// reported, the link update after a port command, the re-sending of recent
// link-ups after a supervisor switchover, and the link-status message 148502.
//
// Locking: none; notifications, timers, messages and the switchover hook all
// run on the agent's main thread.
#pragma once

#include <cstdint>

#include "dpa_timer.h"
#include "kr_platform.h"

constexpr uint32_t MTS_OPC_RIX_AGENTS_LINK_STATUS = 148502;
constexpr uint32_t KR_LINK_TIMER_LTLS = 569;
constexpr uint32_t KR_LINK_STATE_NOTIFY_LEN = 16;   // u32 LTL, duplex, speed, state (host order)
constexpr uint32_t KR_LINK_REASON_DOWN = 0x40E50007, KR_LINK_REASON_UP_AUTONEG = 0x40E50008,
                   KR_LINK_REASON_UP_FIXED = 0x40E50009;
constexpr uint32_t KR_LINKUP_RESEND_SECS = 15;       // link-ups this recent are re-sent after a switchover
constexpr uint32_t KR_LINKUP_DEFAULT_SECS = 5;

// A pending link-up timer per LTL (null when none).
extern kr_timer_handle_t timer_table[KR_LINK_TIMER_LTLS];

// The operations (declared in krportagent.h, kr_send_notif in krdemux_api.h):
// - process_link_state_update(payload): callback of notification 1 (16
//   bytes); an LTL other than an uplink's (17 to 48) is logged and ignored.
// - port_timer_hdlr(record): callback of "port_timer"; frees the port record
//   taken when the timer started.
// - kr_send_notif(up, port record, ltl, node): 148502 with one entry to
//   'node'; 0 when built (sent or not), -1 when the record carries no LTL or
//   interface index, else the encoder's error.
// - kr_send_notif_multi(up, indexes, count, node): one entry per index (each
//   must have a port entry); 0, -1 without memory, or the encoder's error.
// - send_link_update_to_ethpm(node, decoded port command): after a port
//   command was applied and answered, brings up the ports it enabled whose
//   link is up and reports them to 'node' in one message.
// - kr_send_linkup_if_required(): after a switchover, re-reports the uplinks
//   that came up at most 15 s before it and forgets every link-up time.
