// The multicast-snooping agent (krl2mcastagent.cpp): its start and stop, the
// supervisor events that open and close its reconnect window, and its two
// handlers. kr_l2mcast_cleanup (the module reset's): krdov_switchover.h.
#pragma once

#include <cstdint>

#include "kr_platform.h"
#include "krdebug.h"
#include "mts.h"

constexpr uint32_t MTS_OPC_RIX_MGR_SNOOP_CONFIG = 148494;
constexpr uint32_t MTS_OPC_RIX_MGR_SNOOP_GROUP = 148495;

extern uint32_t kr_debug_print_krl2mcastagent;
// The one-shot "kr_l2mcast_reconnect_timer" (300 s), null when none runs.
extern kr_timer_handle_t l2mcast_reconnect_timer;
// How the handlers' answers leave (kr_agent_send_response); tests put their own here.
extern int (*kr_l2mcast_send_response)(mts_msg_t *msg, const void *payload, uint32_t length);

// Installs both handlers; -1 at the first that cannot be (those before stay).
int kr_l2mcast_agent_init(void);
// Cancels the reconnect timer and removes both handlers; 0.
int kr_l2mcast_agent_exit(void);
// A supervisor event (1 insertion end, 2 switchover, 3 insertion start) of
// the supervisor 'dov_id' speaking message version 'version'; 0.
int kr_l2mcast_notify(uint32_t dov_id, uint32_t version, uint32_t event);
int kr_l2mcast_hr_start(void);
int kr_l2mcast_hr_end(void);
// The reconnect timer's expiry: members still stale are removed.
int kr_l2mcast_reconnect_end(uint32_t arg);
// Operation 476; nothing calls it.
int kr_l2mcast_switchover(void);

int kr_l2mcast_config_update(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2mcast_group_update(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
