// The security-group agent: the supervisor's SXP switches and port tags
// carried into the data path (port tags through the sender's configuration
// cache), and IP-to-tag bindings exported to SAP 400, one message per
// address: for every change notice the IP database agent hands on, and for
// the whole IP database when device tracking is switched on.
//
// Locking: none; everything runs on the agent's main thread.
#pragma once

#include <cstdint>

#include "mts.h"

struct kr_ipdb_notify_t;

extern uint32_t kr_debug_print_krwqsagent;

constexpr uint32_t MTS_OPC_RIX_MGR_WQS_SXP_CONFIG_RIX = 0x24440;
constexpr uint32_t KR_WQS_OPC_SGT_CONFIG = 0x24442;
constexpr uint32_t KR_WQS_OPC_CMD = 0x24444;
constexpr uint32_t KR_WQS_OPC_IPSGT = 0x24445;   // host to supervisor
constexpr uint32_t KR_WQS_SAP = 400;
constexpr uint32_t KR_WQS_PORT_SUB_TYPE = 61;    // the port tag in the interface cache

// The agent's copy of the global record: byte 0 SXP state (0 enabled, other
// values disabled), byte 1 device tracking (non-zero on). {1, 0} at start.
extern uint8_t wqs_sxp_conf[2];

void init_wqssxp_conf(void);
// Installs the three handlers and sets {1, 0}: 0, or -1 when an installation fails.
int kr_wqs_agent_init(void);
// 0; the handlers stay installed.
int kr_wqs_agent_exit(void);

// The handlers: 0 (the framework frees the message).
int kr_wqs_sxp_hdl_global_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_wqs_sxp_hdl_sgt_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_wqs_sxp_hdl_cmd(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);

// One notice's binding, when exporting applies: 0 when nothing is to be
// exported or after sending, -1 when the port's tag cannot be read or is 0.
int kr_wqs_sxp_ipdb_info(const kr_ipdb_notify_t *notice);
// Every IP database entry of a tagged port as one binding each; 0.
int kr_wqs_sxp_bulk_exp_on_global(void);
void kr_wqs_sxp_print_config(const uint8_t conf[2]);
