// The host's one ECP session with the adjacent bridge: numbered request PDUs
// of an upper-layer protocol (VDP) sent out of the uplink it names through
// data-path operation 761, acknowledged by the bridge, retried on the
// acknowledgement timer and dropped after the last retry; the bridge's
// frames, handed over by the data path as notification 34 in pieces,
// reassembled, acknowledged and given to the registered upper layer once
// each.
//
// Locking: none. Everything runs on the agent's main thread: the upper
// layer's calls, the notification callback and the acknowledgement timer.
#pragma once

#include <cstdint>

#include "krdpa_contract.h"
#include "krheap.h"
#include "krint32list.h"
#include "krlist.h"
#include "krmempool.h"
#include "kr_platform.h"
#include "rix_agents_evb_codecs.h"

extern uint32_t kr_debug_print_krecp;          // agent start and stop
extern uint32_t kr_debug_print_krecp_plugin;   // the upper-layer registry
// kr_debug_print_krecp_sess (the machines) and kr_debug_print_krecp_pkt
// (frames and reassembly) are rows of the agent's debug table (krdebug.h).

// ---- The frame record (kr_ecp_tx_pdu_t) ------------------------------------------------------
// The same layout both ways. Head: u32 LTL (egress on transmit, ingress on
// receive), u16 data-path word (the frame's VLAN on receive; an
// acknowledgement carries its request's; 0 otherwise), u16 length word
// (bits 15-1 the length, bit 0 the last piece on receive), all host order.
// Then the frame: destination MAC, source MAC, EtherType 0x8940 (network
// order; not filled on receive), ECP header (network order: version in bits
// 15-12, operation in 11-10, subtype in 9-0), sequence (host order on
// receive, network order in a record handed to operation 761), payload and,
// on transmit, 4 bytes of room for the data path's trailer.
// The head's offsets are the call contract's (krdpa_contract.h).
constexpr uint32_t KR_ECP_REC_DMAC = 8;
constexpr uint32_t KR_ECP_REC_SMAC = 14;
constexpr uint32_t KR_ECP_REC_ETHERTYPE = 20;
constexpr uint32_t KR_ECP_REC_HDR = 22;
constexpr uint32_t KR_ECP_REC_SEQ = 24;
constexpr uint32_t KR_ECP_REC_PAYLOAD = 26;
constexpr uint32_t KR_ECP_FRAME_HDR = 18;      // addresses, EtherType, header, sequence
constexpr uint32_t KR_ECP_TRAILER = 4;
constexpr uint32_t KR_ECP_TX_OVERHEAD = KR_ECP_REC_PAYLOAD + KR_ECP_TRAILER;   // 30
static_assert(KR_ECP_REC_HEAD + KR_ECP_FRAME_HDR == KR_ECP_REC_PAYLOAD);

constexpr uint16_t KR_ECP_ETHERTYPE = 0x8940;
constexpr uint16_t KR_ECP_VERSION = 1;
constexpr uint16_t KR_ECP_OP_REQUEST = 0;
constexpr uint16_t KR_ECP_OP_ACK = 1;
constexpr uint16_t KR_ECP_SUBTYPE_VDP = 1;
constexpr uint16_t KR_ECP_HDR_REQUEST_VDP = 0x1001;
inline uint16_t kr_ecp_hdr_op(uint16_t hdr) { return (uint16_t)((hdr >> 10) & 3); }
inline uint16_t kr_ecp_hdr_subtype(uint16_t hdr) { return (uint16_t)(hdr & 0x3FF); }

// The acknowledgement: a 46-byte zero payload, the minimum frame.
constexpr uint32_t KR_ECP_ACK_PAYLOAD = 46;
constexpr uint32_t KR_ECP_ACK_LEN = KR_ECP_FRAME_HDR + KR_ECP_ACK_PAYLOAD + KR_ECP_TRAILER;   // 68
constexpr uint32_t KR_ECP_ACK_REC_SIZE = KR_ECP_REC_HEAD + KR_ECP_ACK_LEN;                   // 76
static_assert(KR_ECP_ACK_REC_SIZE == 76);

// A request's payload must leave its frame within 1,514 bytes on the wire.
constexpr uint32_t KR_ECP_MAX_FRAME = 1514;
constexpr uint32_t KR_ECP_MAX_PAYLOAD = KR_ECP_MAX_FRAME - KR_ECP_FRAME_HDR;   // 1496

// Notification 34: each piece is an 8-byte head (u32 ingress LTL, u16 VLAN,
// u16 length word) and its data.
constexpr uint32_t KR_ECP_NOTIFY_TYPE = 34;
constexpr uint32_t KR_ECP_REASM_SIZE = 2048;   // the reassembly buffer: head and up to 2,040 bytes

// The source MAC of every request is this port's (KR_OP_GET_PORT_MAC_ADDR).
constexpr uint32_t KR_ECP_STATION_LTL = 8;     // its MAC is the source of every request

// ---- The upper-layer registry -----------------------------------------------------------------

// What a delivery tells the upper layer: the payload's length and the uplink
// the frame came in on.
struct ecp_ulp_ind_t {
    uint32_t payload_len;
    uint32_t ingress_ltl;
};
// Called once per new request of its subtype, with the payload (valid for the
// call only).
typedef void (*ecp_ulp_indicate_t)(const ecp_ulp_ind_t *ind, const uint8_t *payload);

// The data stored under a subtype: identifier, destination MAC of its PDUs,
// enabled word (always 1), indication function.
struct ecp_ulp_reg_t {
    uint16_t ulp_id;
    uint8_t zero1[2];
    uint8_t dmac[6];
    uint8_t zero2[2];
    uint32_t enabled;
    ecp_ulp_indicate_t indicate;
};

// ---- The session (ecp_global) -----------------------------------------------------------------

enum : uint8_t {
    ECP_RX_BEGIN = 0,
    ECP_RX_RECEIVE_WAIT = 1,
    ECP_RX_RECEIVE_FIRST = 2,
    ECP_RX_RECEIVE_ECPDU = 3,
    ECP_RX_NEW_ECPDU = 4,
    ECP_RX_SEND_ACK = 5,
};
enum : uint8_t {
    ECP_TX_BEGIN = 0,
    ECP_TX_INIT_TRANSMIT = 1,
    ECP_TX_TRANSMIT_ECPDU = 2,
    ECP_TX_WAIT_FOR_REQUEST = 3,
    ECP_TX_COUNT_ERRORS = 4,
};

constexpr uint8_t KR_ECP_DEFAULT_ACK_EXP = 14;
constexpr uint8_t KR_ECP_DEFAULT_MAX_RETRIES = 3;
// The longest acknowledgement period the agent's timers take.
constexpr uint32_t KR_ECP_ACK_TIMER_CAP_US = 0x7FFFFFFF;

struct ecp_sess_t {
    uint64_t sess_id;             // always 0
    uint8_t ack_timer_exp;
    uint8_t max_retries;
    uint64_t tx_count;            // never advanced
    uint64_t tx_errors;           // PDUs dropped after the last retry
    uint64_t rx_count;            // never advanced
    uint32_t enabled;
    uint8_t rx_state;
    uint8_t tx_state;
    uint32_t ack_timer_expired;
    uint32_t ack_received;
    uint32_t req_received;
    uint16_t last_rx_seq;         // the last request delivered
    uint32_t reserved;
    uint8_t retries;              // transmissions of the head PDU
    uint16_t rx_seq;              // the request being processed
    uint16_t tx_seq;              // the head PDU's
    uint16_t seq_step;
    kr_list_t *tx_queue;          // frame records, the head in flight
    kr_timer_handle_t ack_timer;
    uint32_t reasm_offset;        // frame bytes of the record being reassembled
    uint8_t *reasm_buf;           // KR_ECP_REASM_SIZE bytes
    kr_int32hash_tbl_t *ulp_table;
    kr_mempool_t *ulp_pool;
};
extern ecp_sess_t ecp_global;
extern kr_heap_t *ecp_heap;       // "ECP_Heap" while the agent runs, else null

// ---- The agent --------------------------------------------------------------------------------

// Builds the heap, the reassembly buffer, the registry and the session and
// switches reception on (notification 34, operation 769 with 1). 0, or -1
// after everything it built was freed again.
int kr_ecp_agent_init(void);
// Switches reception off, flushes the queue (each PDU sent once more with a
// new sequence number, without waiting), frees everything; returns 'code'.
// Safe when the agent does not run.
int kr_ecp_agent_exit(int code);

// Registers (or replaces) the upper layer of 'subtype': its identifier, the
// destination MAC of its PDUs (mac_hi: bytes 0-3, mac_lo: bytes 4-5, first
// byte most significant), an unread word and its indication function. 0 or -1.
int ecp_register_ulp(uint16_t ulp_id, uint32_t mac_hi, uint16_t mac_lo, uint32_t unused, ecp_ulp_indicate_t indicate,
                     uint16_t subtype);
// Overwrites an existing registration: 0, 4 when 'subtype' is not registered, -1.
int ecp_update_ulp(uint16_t ulp_id, uint32_t mac_hi, uint16_t mac_lo, uint32_t unused, ecp_ulp_indicate_t indicate,
                   uint16_t subtype);
// 0, or -1 when 'subtype' is not registered or cannot be removed.
int ecp_unregister_ulp(uint16_t subtype);

// Queues one request PDU of 'subtype' with 'len' payload bytes to leave on
// uplink 'egress_ltl', and runs the transmit machine. 0, or -1 when the
// subtype is not registered, the payload is too long for a frame, or the PDU
// cannot be built or queued.
int ecp_send_ulp_payload(uint16_t subtype, const uint8_t *payload, uint16_t len, uint32_t egress_ltl);
// The station's own MAC, the source of what it sends: 0, or -1 when the data
// path cannot tell it.
int ecp_station_mac(uint8_t mac[6]);

void ecp_set_oper_max_retries(uint8_t retries);
uint8_t ecp_get_oper_max_retries(void);
void ecp_set_oper_ack_timeout_val(uint8_t exponent);
uint8_t ecp_get_oper_ack_timeout_val(void);
// The acknowledgement period of 'exponent': 10 x 2^exponent us, at most
// KR_ECP_ACK_TIMER_CAP_US.
uint32_t ecp_ack_timer_us(uint8_t exponent);

// The show reply of the session (all zero, 0 queued, while the agent is not running).
void kr_ecp_prepare_ecp_sess(rix_agents_evb_stn_ecp_sess_data_t *out);
// Prints the session summary, four stamped lines on the log output.
void ecp_sess_show(void);

// The callback of notification 34: one piece, its length taken from the
// dispatch (kr_dpa_notify_data_len).
int kr_ecp_proto_rx_pdu(void *data);
// One piece of 'size' bytes as the data path sent it: appended to the record
// being reassembled and, when it is the last, handled as a received frame.
// A piece that is short, empty, longer than its notification or would carry
// the record past the buffer drops the partial record with a log line.
void kr_ecp_rx_piece(const uint8_t *piece, uint32_t size);

// ---- The machines (krecp_sess.cpp) ---------------------------------------------------------------

int ecp_sess_init(void);        // 0, or 1 when the queue cannot be made
void ecp_sess_teardown(void);
void ecp_sess_tx_machine(void);
// Runs the receive machine with a received request (the reassembled record).
void ecp_sess_rx_machine(const uint8_t *record);
// Sends the acknowledgement of the request 'record' at once.
void ecp_sess_ack(const uint8_t *record);
