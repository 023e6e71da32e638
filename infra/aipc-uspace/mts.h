// MTS messaging: the 44-byte message header, the handle of a received
// message, send and receive, the accessors handlers use, and the MTS client
// of the AIPC transport (protocol 0).
//
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "aipc.h"

constexpr uint32_t MTS_HDR_LEN = 44;
constexpr uint32_t MTS_VERSION = 4;
constexpr uint32_t MTS_MSG_MAGIC = 0xBBA6E3CC;
constexpr uint32_t MTS_RR_RESPONSE = 0x80000000;

// Offsets in the header; every field a big-endian word.
enum : uint32_t {
    MTS_OFF_VERSION = 0,
    MTS_OFF_DST_NODE = 4,
    MTS_OFF_SRC_NODE = 8,
    MTS_OFF_DST_SAP = 12,
    MTS_OFF_SRC_SAP = 16,
    MTS_OFF_OPCODE = 20,
    MTS_OFF_MSG_ID = 24,
    MTS_OFF_RR_TOKEN = 28,
    MTS_OFF_RESERVED = 32,
    MTS_OFF_TOTAL_LEN = 40,
};
static_assert(MTS_OFF_TOTAL_LEN + 4 == MTS_HDR_LEN);

// The handle of a received message: the magic (or a handler's keep mark),
// the packet (its network header at the MTS header), two words left 0.
struct mts_msg_t {
    uint32_t magic;
    kr_upacket_t *pak;
    uint32_t w2, w3;
};

struct mts_addr_t {
    uint32_t node;
    uint32_t sap;
};

// The send options: word 1 set to 1 asks for an unacknowledged send.
struct mts_send_opt_t {
    uint32_t words[14];
};
static_assert(sizeof(mts_send_opt_t) == 56);

extern mts_addr_t my_mts_addr;
extern uint32_t my_aipc_addr;
extern aipc_client_t *mts_aipc_ops;
extern kr_upacket_queue_t mts_recv_q;
extern uint32_t mts_receiving;
extern uint32_t mts_msg_counter;

// Received messages MTS refused: shorter than their header, or whose header's
// total_len differs from the bytes that came (answered with a negative
// acknowledgement when one was asked for).
extern uint32_t mts_rx_bad;

// One pass of the select loop; mts_recv runs it until a message is queued.
// aipc_process_recv_queue by default; a test may point it elsewhere.
typedef void (*mts_recv_pass_fn_t)(void);
extern mts_recv_pass_fn_t mts_recv_pass;

int mts_init(void);
void mts_exit(void);
int mts_bind(uint32_t type, uint32_t sap, const uint32_t *options, const char *name);
int mts_unbind(void);
int mts_set_my_addr(uint32_t x, uint32_t node);
uint32_t mts_my_addr_get(void);
int mts_set_state(void);
int mts_set_remote_mac_learning(uint32_t x, uint32_t value);
int kr_set_aipc_nodeaddr_state(uint32_t node);
int mts_get_aipc_cfg_rcvf(void);
int mts_add_mcast_member(uint32_t x, uint32_t group, uint32_t member);
int mts_remove_mcast_member(uint32_t x, uint32_t group, uint32_t member);

// Sends one message; 'request' is the received message being answered, or
// null. The AIPC send result (positive on success) or -1.
int mts_send(int queue, uint32_t dst_node, uint32_t dst_sap, uint32_t opcode, const void *payload, uint32_t size,
             mts_msg_t *out, mts_msg_t *request, const mts_send_opt_t *options);
// Runs select-loop passes until a message is queued: 0 with 'handle' filled;
// -1 once mts_receiving is 0.
int mts_recv(int queue, mts_msg_t *handle);
int mts_drop(int x, mts_msg_t *handle);
int mts_rx(kr_upacket_queue_t *queue, aipc_recipient_list_t *list);

uint8_t *mts_payload_get(const mts_msg_t *handle);
uint32_t mts_payload_size(const mts_msg_t *handle);
int32_t mts_opc_get(const mts_msg_t *handle);
int mts_opc_set(mts_msg_t *handle, uint32_t opcode);
int mts_saddr_get(const mts_msg_t *handle, mts_addr_t *addr);
int mts_saddr_set(mts_msg_t *handle, const mts_addr_t *addr);
int mts_daddr_get(const mts_msg_t *handle, mts_addr_t *addr);
uint32_t mts_rrtoken_get(const mts_msg_t *handle);
int mts_mac_saddr_get(const mts_msg_t *handle, uint8_t *mac);
int mts_mac_daddr_get(const mts_msg_t *handle, uint8_t *mac);

// The select loop's other inputs and the link bring-up, which belong to the
// agent program; a part left null is not done (the transport's own tests
// run the loop on an open device alone).
struct aipc_loop_ops_t {
    int (*link_init)(void);            // opens and prepares device 0: 0 or -1
    int (*module_init)(void);          // starts the feature agents
    int (*verify_dvs_created)(void);   // 0 once the host joined the switch
    void (*handle_dvs_added)(void);
    void (*fifo_read)(void);           // the debug FIFO is readable
    void (*platform_read)(void);       // the host's event channel is readable
};
extern aipc_loop_ops_t aipc_loop_ops;
// The debug FIFO and the host's event channel (-1 when closed), and whether
// the host joined the distributed switch.
extern int dpa_fifo_fd;
extern int platform_fd;
extern uint32_t dvs_created;
// Set once the agent was told to shut down (the framework).
int kr_dpa_shutdown_flag_is_set(void);

// One pass of the select loop: brings the link up once the domain is known,
// waits at most one second (less when a timer is due) on device 0, the debug
// FIFO and the host's event channel, and returns after one input was handed
// on (a FIFO read, a host event, an AIPC frame to aipc_rcv) or an interrupted
// wait; frames of the helper thread go to it; time-outs run the timers. When
// device 0 reaches its end or fails (the host went away) the pass closes it,
// sets aipc_link_lost, clears mts_receiving and returns.
void aipc_process_recv_queue(void);
