// The LACP agent's frame: its start and stop with the LACP heap, its
// supervisor-message handlers, the pending supervisor responses, the channel
// configuration and protocol up that start and stop LACP on an uplink, the
// host configuration it writes to the data path, the offload switch and the
// link-state hook, the status queries, hardware-enable messages and the state
// notification, and the debug and show commands.
// Locking: none; the agent's main thread.
#pragma once

#include <cstdint>

#include "kr_lacp_db.h"
#include "kr_platform.h"
#include "krheap.h"
#include "mts.h"

extern uint32_t kr_debug_print_krlacpagent;

// "LACP Agent": every entry, pending response and reply buffer of the agent.
// Made by the agent's start.
extern kr_heap_t *kr_lacp_heap;

// Supervisor opcodes of the agent.
enum : uint32_t {
    KR_LACP_OPC_STATE_CHANGE = 0x2442a,
    KR_LACP_OPC_PROTO_UP = 0x2442b,
    KR_LACP_OPC_RX_HW_EN = 0x2442c,
    KR_LACP_OPC_TX_HW_EN = 0x2442d,
    KR_LACP_OPC_CHANNEL_CONFIG = 0x2442e,
    KR_LACP_OPC_ETH_INFO = 0x2442f,
    KR_LACP_OPC_CHANNEL_INFO = 0x24430,
    KR_LACP_OPC_CLEAR_COUNTERS = 0x24432,
};
constexpr uint32_t KR_LACP_STATE_CHANGE_SAP = 347;
// Result codes of the answers.
constexpr uint32_t KR_LACP_RSP_OK = 0;
constexpr uint32_t KR_LACP_RSP_NO_PORT = 0x42380003;
constexpr uint32_t KR_LACP_RSP_FAILED = 0xFFFFFFFF;
// A kept request is answered or released after this long at the latest.
constexpr uint32_t KR_LACP_PENDING_RSP_US = 75000000;
// At most this many interfaces in one information request.
constexpr uint32_t KR_LACP_MAX_INFO_REQ = 10;

// ---- Start and stop ----

// 0 when the agent is up, else the teardown's non-zero result.
int kr_lacp_agent_init(void);
// The whole teardown; 0.
int kr_lacp_agent_exit(void);
// The teardown from the step 'code' selects (0 the whole); 1 for a code other
// than 0, else 0.
int kr_lacp_agent_do_exit(int code);

// Whether the message came from the supervisor allowed to configure the host,
// the only one that changes LACP; a refusal is logged with 'fn' and 'opcode'.
bool kr_lacp_sender_may_configure(const mts_msg_t *handle, const char *fn, uint32_t opcode);

// ---- Pending responses ----

// What a pending response's transaction carries as its user data.
struct kr_lacp_pending_rsp_cb_t {
    kr_fsm_txn_id_t txn_id;
    uint32_t ltl;
    uint32_t reply;   // 1: answered when the transaction ends; 0: only released
};

struct kr_lacp_pending_rsp_t {
    kr_lacp_pending_rsp_t *next, *prev;
    mts_msg_t handle;                    // the kept message; magic KR_AGENT_KEEP_MSG, else none
    int32_t rr_token;
    void *request;                       // the decoded request (agent heap)
    kr_lacp_pending_rsp_cb_t *cb;        // LACP heap
    kr_timer_handle_t timer;
    uint8_t proto_up;
};

// The kept requests in rising rr-token order (equal tokens in arrival order).
kr_lacp_pending_rsp_t *kr_lacp_pending_rsp_first(void);
uint32_t kr_lacp_pending_rsp_count(void);

// A new record (its handle marked kept when given), or null.
kr_lacp_pending_rsp_t *kr_lacp_create_pending_rsp_entry(mts_msg_t *handle, int32_t rr_token, void *request,
                                                        kr_lacp_pending_rsp_cb_t *cb, uint8_t proto_up);
void kr_lacp_pending_rsp_start_timer(kr_lacp_pending_rsp_t *rsp);
void kr_lacp_pending_rsp_stop_timer(kr_lacp_pending_rsp_t *rsp);
void kr_lacp_add_pending_rsp_entry(kr_lacp_pending_rsp_t *rsp, uint32_t ltl);
kr_lacp_pending_rsp_t *kr_lacp_get_pending_resp_entry(const kr_fsm_txn_id_t *txn_id);
// A transaction of a kept request ended with 'status' (any but 6): its answer
// (a failure code unless the machine got through) or release. 0, or -1 when
// no pending response matches.
int kr_lacp_agent_send_pending_response(kr_fsm_txn_t *txn, uint32_t status);
void kr_lacp_pending_rsp_timeout_hdl(void *rsp);
void kr_lacp_free_pending_rsp_entry(kr_lacp_pending_rsp_t *rsp, uint32_t ltl);
// Answers a kept protocol up with 'result' when 'reply' is set, and releases
// the kept message. 0.
int kr_lacp_agent_send_resp(mts_msg_t *handle, void *request, uint32_t reply, uint32_t result);

// ---- Port configuration from the supervisor ----

// Present fields of a channel configuration record (bit numbers).
enum : uint32_t {
    KR_LACP_CFG_OFFLOAD = 1,
    KR_LACP_CFG_CHANNEL = 2,
    KR_LACP_CFG_MODE = 3,
    KR_LACP_CFG_PRIORITY = 4,
    KR_LACP_CFG_STATE = 5,
    KR_LACP_CFG_COMPAT = 6,
};

struct kr_lacp_chann_cfg_t {
    uint32_t ltl;
    uint32_t present;          // 1 << KR_LACP_CFG_*
    uint32_t offload;
    uint32_t channel_no;
    uint32_t mode;             // 1 active, 2 passive, 0 none
    uint32_t priority;
    uint32_t state;            // 1 up, 2 down
    uint32_t compat_chk;
    uint32_t reply;            // 1 protocol up
    uint32_t upgrade_notify;
};

inline bool kr_lacp_cfg_has(const kr_lacp_chann_cfg_t *c, uint32_t bit) { return (c->present & (1u << bit)) != 0; }

int kr_lacp_agent_channel_config(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_lacp_agent_protocol_up(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length);
// -1 failed, 0 applied, 1 a port-up event is queued and a pending response
// now holds the message and 'request'.
int kr_lacp_agent_process_channel_config(mts_msg_t *handle, void *request, kr_lacp_chann_cfg_t *config,
                                         uint32_t is_protocol_up);
// 'request' is the decoded protocol up. -1 for a missing argument, else 0.
int kr_lacp_agent_send_proto_up_resp(mts_msg_t *handle, const void *request, uint32_t result);
void kr_lacp_update_port_config(const kr_lacp_chann_cfg_t *config, kr_lacp_port_t *port);
// Writes the port's host configuration to the data path (operation 535):
// {channel + 1, mode, priority}, or zeros with 'clear'. The operation's status.
int kr_lacp_agent_set_config(uint32_t clear, kr_lacp_port_t *port);
// Operation 579: the uplink's channel type (5 active, 6 passive, 0 none).
int dpa_kr_set_port_channel_type(uint32_t ltl, uint32_t type);

// ---- Link state and the offload switch ----

// Turns the data path's LACP offload on (operation 530 with 1); its status.
int kr_lacp_handle_offload_enable(void);
// Turns it off and deletes every LACP entry with its host configuration.
void kr_lacp_handle_offload_disable(void);
// An uplink's link went down (0) or came up (1).
void kr_lacp_process_link_state_chg(uint32_t ltl, uint32_t link_up);

// ---- Status queries, hardware-enable messages, state notification ----

struct rix_agents_eth_lacp_info_t;
struct rix_agents_lacp_proto_t;

int kr_lacp_agent_rx_hw_en(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_lacp_agent_tx_hw_en(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_lacp_agent_get_eth_info(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_lacp_agent_get_channel_info(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_lacp_agent_clear_counters(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length);
void kr_lacp_fill_eth_info(uint32_t ifindex, rix_agents_eth_lacp_info_t *record, const kr_lacp_port_t *port);
void kr_lacp_fill_proto_info(rix_agents_lacp_proto_t *out, const kr_lacp_port_info_t *info);
void kr_lacp_clear_channel_counters(kr_lacp_channel_t *channel);
// Tells the supervisors of the port's LACP state (message 0x2442a). 0.
int kr_lacp_agent_send_state_change_notif(kr_lacp_port_t *port);

// ---- Debug and show commands ----

// Operation 530 with 'on'; no entry is touched. 0.
int kr_lacp_debug_enable_disable_offload(uint32_t on);
// 0 or -1.
int kr_lacp_debug_enable_lacp(uint32_t ltl, uint32_t channel, uint32_t mode, uint32_t priority);
// The down event's result, or -1.
int kr_lacp_debug_disable_lacp(uint32_t ltl);
void kr_lacp_show_ltl(uint32_t ltl);
void kr_lacp_show_channel(uint32_t channel);
