// Data-path notifications in the agent: the table of callbacks per
// notification type, the registrations (which the data path counts too), and
// the notification agent, whose handler of MTS opcode 9040 fans each
// notification out to the callbacks of its type.
//
// Locking: none; the agent's main thread (registrations from the agents'
// start and stop, dispatch from the receive loop).
#pragma once

#include <cstdint>

#include "krheapagent.h"
#include "mts.h"

extern uint32_t kr_debug_print_krdpanotify;
extern uint32_t kr_debug_print_krnotifyagent;

constexpr uint32_t KR_NOTIFY_TYPES = 39;        // types 0 to 38
constexpr uint32_t KR_NOTIFY_MAX_CBS = 16;
constexpr uint32_t MTS_OPC_DP_NOTIFY = 9040;
// Where the data path's notifications come from: its own SAP, and the
// frame's source MAC is the control-channel port's (the card's AIPC MAC).
constexpr uint32_t KR_DP_NOTIFY_SAP = 800;
constexpr uint32_t KR_DP_OP_REGISTER_NOTIFY = 138;
constexpr uint32_t KR_DP_OP_DEREGISTER_NOTIFY = 139;

struct kr_notify_entry_t {
    uint32_t count;                                  // 0 to 16
    kr_dpa_notify_cb_t callbacks[KR_NOTIFY_MAX_CBS];
    uint32_t lengths[KR_NOTIFY_MAX_CBS];
};
extern kr_notify_entry_t kr_notify_table[KR_NOTIFY_TYPES];

// The source MAC the data path's notification frames carry; set when the
// link comes up (kr_dpa_platform_aipc_set_mac). Until then no notification is
// accepted.
extern uint8_t kr_dp_notify_src_mac[6];
extern uint32_t kr_dp_notify_src_known;
// Notifications refused because they did not come from the data path.
extern uint32_t kr_dp_notify_refused;
// The data bytes of the notification whose callbacks run now, for callbacks
// whose records vary in length; UINT32_MAX when the sender did not say.
extern uint32_t kr_dpa_notify_data_len;

int kr_notify_init(void);
int kr_notify_exit(void);
int kr_dpa_unregister_notification(uint32_t type, kr_dpa_notify_cb_t callback);
int kr_send_dpa_notify(uint32_t type, void *data);
int kr_notify_agent_init(void);
int kr_notify_agent_exit(void);
int kr_dp_notify_agent_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t size);
