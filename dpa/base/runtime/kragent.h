// The agent framework: the agent heap, the opcode table of MTS handlers, the
// agent's MTS endpoint (SAP 747, its node address, two groups), the
// receive-and-dispatch loop, replies and notifications to supervisors, and
// the sample and ping agents.
//
// Locking: none. Everything runs on the agent's main thread; the SIGTERM
// handler only writes the two flags read by the loops.
#pragma once

#include <atomic>
#include <cstdint>

#include "krint32list.h"
#include "mts.h"

extern uint32_t kr_debug_print_kragentmts;
extern uint32_t kr_debug_print_kragent;
extern uint32_t kr_debug_print_krsampleagent;
extern uint32_t kr_debug_print_krmpingagent;

constexpr uint32_t KR_AGENT_SAP = 747;
constexpr uint32_t KR_AGENT_KEEP_MSG = 0xCBCBCBCB;
constexpr uint32_t MTS_OPC_SAMPLE = 9001;
constexpr uint32_t MTS_OPC_PING_TEST_NOT = 1809;
constexpr uint32_t MTS_OPC_MPING_SERVER = 1810;

// A handler: the loop's handle of the message, its opcode, the payload behind
// the MTS header and its byte count. The result is ignored. A handler that
// answers later copies the handle and writes KR_AGENT_KEEP_MSG into its first
// word; its agent then drops the message itself.
typedef int (*kr_agent_handler_t)(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);

struct kr_agent_handler_entry_t {
    uint32_t opcode;            // 0 ends a table
    kr_agent_handler_t handler;
};

extern kr_heap_t *kr_agent_heap;
extern kr_mempool_t *kr_agent_pool;
extern kr_int32hash_tbl_t *kr_agent_hash;
extern mts_msg_t *rix_mts_req;
extern int agent_mts_queue;
// Set by the stop (a signal handler too), read by every agent thread.
extern std::atomic<uint32_t> kr_agent_thread_shutdown;
extern uint32_t kr_agent_thread_running;

int kr_agent_init(void);
int kr_agent_do_exit(int code);
int kr_agent_exit(void);
int kr_install_agent_handler(uint32_t opcode, kr_agent_handler_t handler);
int kr_uninstall_agent_handler(uint32_t opcode);
int kr_agent_thread(void);
int kr_agent_shutdown(void);
int kr_dpa_shutdown_flag_is_set(void);
int kr_agent_running(void);
int kr_agent_send_notification(uint32_t opcode, uint32_t dsap, const void *payload, uint32_t length,
                               uint32_t dest_node);
int kr_mts_send_notif(uint32_t node, uint32_t dsap, uint32_t opcode, const void *payload, uint32_t length);
int kr_agent_send_response(mts_msg_t *msg, const void *payload, uint32_t length);
int kr_agent_mts_init(void);
int kr_agent_mts_exit(void);
int kr_agent_mts_bind(uint32_t node);
int kr_agent_mts_unbind(int queue);
int kr_aipc_init(void);
int kr_aipc_exit(void);
int kr_agent_send_local_event(uint32_t opcode, const void *payload, uint32_t length);

// The node address of card 'card' (0 counts as 254); 'known' false gives the
// address of card 1.
uint32_t kr_agent_node_addr(uint32_t card, bool known);

// The slow-handler test: the line when a handler ran for 1.005 s or more.
// Returns 1 when it was logged.
int kr_agent_check_handler_time(uint32_t opcode, const struct timespec *start, const struct timespec *end);

int kr_sample_agent_init(void);
int kr_sample_agent_exit(void);
int kr_mping_agent_init(void);
int kr_mping_agent_exit(void);

// Parts of the agent this framework calls that are built elsewhere.
int kr_notify_init(void);
int kr_notify_exit(void);
int kr_dov_api_init(void);
int kr_dov_api_exit(void);
int kr_rix_api_init(void);
int kr_rix_api_exit(void);
int kr_dpa_allplatform_init(void);
int kr_dpa_allplatform_exit(void);
int kr_dpa_platform_aipc_exit(void);
int kr_get_active_dov_connections(void);
int kr_dov_info_get_active_nodeid(uint32_t *node_out, uint32_t *cursor);
