// The LISP agent (krlispagent.cpp): its start and stop, the map cache's
// aging timer and statistics, the data path's overlay notification and the
// supervisor's five requests. kr_lisp_cleanup (the module reset's):
// krdov_switchover.h; kr_lisp_agent_register_local_eids: krpfmagent.h.
#pragma once

#include <cstdint>

#include "kr_platform.h"
#include "krdebug.h"
#include "mts.h"

constexpr uint32_t MTS_OPC_LISP_PORT_IPV4_CONFIG = 167937;
constexpr uint32_t MTS_OPC_LISP_GLOBAL_CONFIG = 167938;
constexpr uint32_t MTS_OPC_LISP_IPV4_CACHE_OP = 167939;
constexpr uint32_t MTS_OPC_LISP_NOTIFY = 167940;        // sent: the data path's notification 15
constexpr uint32_t MTS_OPC_LISP_RLOC_POOL = 167941;
constexpr uint32_t MTS_OPC_LISP_EID_STATS_QUERY = 167942;
constexpr uint32_t MTS_OPC_LISP_EID_STATS = 167943;     // sent: the statistics of a sweep
constexpr uint32_t KR_LISP_SAP = 401;
constexpr uint32_t KR_NOTIFY_LISP = 15;

constexpr uint32_t KR_LISP_AGE_DEFAULT_S = 600;
constexpr uint32_t KR_LISP_TICK_US = 0xF00000;   // 15,728,640
constexpr uint32_t KR_LISP_TICK_S = 15;
constexpr uint32_t KR_LISP_STATS_PER_MSG = 2000;
// Records of a notification whose length the sender did not say.
constexpr uint32_t KR_LISP_NOTIFY_MAX_RECORDS = 1024;

extern uint32_t lisp_age;               // seconds between full sweeps
extern uint32_t lisp_age_sweep_count;   // ticks since the last full sweep, from 1
extern kr_timer_handle_t lisp_age_timer;
extern uint32_t kr_debug_print_krlispagent;
// How the agent's messages to SAP 401 leave (kr_agent_send_notification).
extern int (*kr_lisp_send_notification)(uint32_t opcode, uint32_t dsap, const void *payload, uint32_t length,
                                        uint32_t dest_node);

// 0 started; 1 when a handler cannot be installed (those before stay).
int kr_lisp_agent_init(void);
int kr_lisp_agent_exit(void);
int kr_lisp_agent_timer_init(void);
// The debug command's new sweep interval: the timer restarts, the count from 1.
int kr_restart_lisp_timer(uint32_t seconds);
int kr_lisp_aging_timer_handler(void);
void kr_report_eid_stats(void);
int kr_lisp_notify_msg_handler(void *data);
// Whether the sender of 'msg' is the supervisor that configures this host.
bool kr_lisp_sender_may_configure(mts_msg_t *msg);

int kr_lisp_port_ipv4_config_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_lisp_global_config_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_lisp_ipv4_cache_op_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_lisp_rloc_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_lisp_eid_stats_query_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
