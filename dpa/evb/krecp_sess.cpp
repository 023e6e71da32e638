// The ECP session's transmit and receive machines, its acknowledgement timer
// and the acknowledgements it sends.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krecp_api.h"
#include "krlog.h"

// Runs one ECP session held entirely in ecp_global: a stop-and-wait sender, a receiver that drops
// repeats, and the timer that drives retransmission. The sender keeps the PDU in flight at the
// head of tx_queue until it is acknowledged or its retries run out, then steps the sequence and
// takes the next. The receiver acknowledges each request and hands only those with a changed
// sequence to the upper protocol registered for their subtype. Both machines loop through their
// states until one has to wait, so req_received or ack_received must be set before the matching
// machine is run. ecp_sess_init comes first, ecp_sess_teardown last.
#define SESS_ERR(...) KR_LOG(kr_debug_print_krecp_sess, KR_LVL_ERROR, __VA_ARGS__)
#define SESS_TXERR(...) KR_LOG(kr_debug_print_krecp_sess, KR_LVL_WARNING, __VA_ARGS__)
#define SESS_TRACE(...) KR_LOG(kr_debug_print_krecp_sess, KR_LVL_DEBUG, __VA_ARGS__)

static const char kQueueName[] = "ECP Transmit Queue";
static constexpr uint16_t kQueueFlags = 256;

// Whether the cap of the current exponent was logged.
static bool cap_logged = false;

// Computes 10 us x 2^exponent, held at the cap: exponent 3 gives 80 us and exponent 14 gives
// 163840 us, unless the cap is lower.
uint32_t ecp_ack_timer_us(uint8_t exponent)
{
    // 10 x 2^31 is past the cap already; a wider shift would be undefined.
    if (exponent >= 31) return KR_ECP_ACK_TIMER_CAP_US;
    // The shift needs 64 bits: exponent 30 gives 10737418240, which would wrap in 32 bits and slip
    // under the cap comparison.
    uint64_t us = (uint64_t)10 << exponent;
    return us > KR_ECP_ACK_TIMER_CAP_US ? KR_ECP_ACK_TIMER_CAP_US : (uint32_t)us;
}

void ecp_set_oper_ack_timeout_val(uint8_t exponent)
{
    ecp_global.ack_timer_exp = exponent;
    // A new exponent may exceed the cap again, so its first use is logged once more. A PDU already
    // waiting keeps the timer it was started with.
    cap_logged = false;
}
uint8_t ecp_get_oper_ack_timeout_val(void) { return ecp_global.ack_timer_exp; }
void ecp_set_oper_max_retries(uint8_t retries) { ecp_global.max_retries = retries; }
uint8_t ecp_get_oper_max_retries(void) { return ecp_global.max_retries; }

// A session without a queue counts as empty, which lets the machines and the teardown loop test
// this without a null check of their own.
static bool queue_empty(void) { return ecp_global.tx_queue == nullptr || ecp_global.tx_queue->head == nullptr; }
// Reads through the head without a check, so queue_empty() must have returned false first.
static uint8_t *queue_head(void) { return static_cast<uint8_t *>(ecp_global.tx_queue->head->data); }

// Hands a record to operation 761; its size is its length word's length + 8.
static int transmit_record(uint8_t *rec)
{
    // The length sits above the lowest bit of its word, hence the shift: a word of 0x0040 means 32
    // bytes, and 40 are sent with the 8 bytes in front.
    uint32_t count = KR_ECP_REC_HEAD + (kr_get_le16(rec + KR_ECP_REC_LEN) >> 1);
    return kr_agent_dpa_call(KR_OP_ECP_TX_PDU, 1, 6, rec, 0, &count);
}

static void ack_timer_expiry(void *)
{
    // The handle is dropped before the machine runs, because the machine restarts the timer and
    // would otherwise cancel one that has already fired.
    ecp_global.ack_timer = nullptr;
    ecp_global.ack_timer_expired = 1;
    ecp_sess_tx_machine();
}

static void start_ack_timer(void)
{
    uint32_t us = ecp_ack_timer_us(ecp_global.ack_timer_exp);
    if (us == KR_ECP_ACK_TIMER_CAP_US && !cap_logged) {
        cap_logged = true;
        SESS_ERR("ECP ACK timer exponent %d exceeds the longest timer, %u us used", (int)ecp_global.ack_timer_exp,
                 (unsigned)us);
    }
    // At most one acknowledgement timer is kept: a running one is cancelled before its handle is
    // overwritten, or its expiry would be taken for that of the next PDU.
    if (ecp_global.ack_timer != nullptr) kr_platform_timer_cancel(ecp_global.ack_timer);
    ecp_global.ack_timer_expired = 0;
    ecp_global.ack_timer = kr_platform_timer_start(ack_timer_expiry, nullptr, us, "ECP TX Ack Timer");
    if (ecp_global.ack_timer == nullptr) SESS_ERR("Failed to start the ECP TX Ack Timer");
}

static void cancel_ack_timer(void)
{
    if (ecp_global.ack_timer == nullptr) return;
    kr_platform_timer_cancel(ecp_global.ack_timer);
    ecp_global.ack_timer = nullptr;
}

// The head PDU with the current transmit sequence, out through operation 761.
// A refusal of the data path counts as a transmission all the same.
static void transmit_head(void)
{
    uint8_t *rec = queue_head();
    // The sequence is written at transmission, not when the PDU is queued. Retries therefore carry
    // the same number, as tx_seq moves only once the PDU is finished.
    kr_put_be16(rec + KR_ECP_REC_SEQ, ecp_global.tx_seq);
    int rc = transmit_record(rec);
    if (rc != 0) SESS_TXERR("LTL(%d): Error (%d) Transmitting the PDU\n", (int)kr_get_le32(rec + KR_ECP_REC_LTL), rc);
}

// Takes the head off the queue and releases it to ecp_heap, where queued records must come from.
// No pointer got from queue_head() may be used afterwards.
static void free_head(void)
{
    void *rec = ecp_global.tx_queue->actions->dequeue(ecp_global.tx_queue);
    if (rec != nullptr) kr_heap_free(ecp_heap, rec);
}

static void send_head_and_wait(void)
{
    transmit_head();
    start_ack_timer();
    // The first transmission counts too. With max_retries 3 the PDU goes out three times: retries
    // is 1 after this send, expiries at 1 and 2 send again, and the expiry at 3 gives up.
    ecp_global.retries++;
    ecp_global.tx_state = ECP_TX_TRANSMIT_ECPDU;
}

// Runs after a PDU is queued, an acknowledgement is flagged or the timer expires. A break moves on
// to the next state within the same call; a return waits for the next event.
void ecp_sess_tx_machine(void)
{
    ecp_sess_t &s = ecp_global;
    if (s.enabled == 0) return;
    for (;;) {
        switch (s.tx_state) {
        case ECP_TX_BEGIN:
            s.retries = 0;
            s.ack_received = 0;
            s.ack_timer_expired = 0;
            if (queue_empty()) return;
            s.tx_state = ECP_TX_INIT_TRANSMIT;
            break;
        case ECP_TX_INIT_TRANSMIT:
            if (queue_empty()) {
                SESS_ERR("ECP TX FSM error no packet in transmit state\n");
                return;
            }
            send_head_and_wait();
            return;
        case ECP_TX_TRANSMIT_ECPDU:
            // With neither event flagged the head is still in flight. A call made because another
            // PDU was queued ends here, which keeps one PDU outstanding at a time.
            if (s.ack_timer_expired == 0 && s.ack_received == 0) return;
            // An acknowledgement finishes the PDU only if no expiry is flagged; with both flagged,
            // the expiry is handled first.
            if (s.ack_timer_expired == 0) {
                cancel_ack_timer();
                s.ack_timer_expired = 0;
                free_head();
                // The cast keeps the sequence at 16 bits, so 65535 is followed by 0 with a step of
                // 1.
                s.tx_seq = (uint16_t)(s.tx_seq + s.seq_step);
                s.retries = 0;
                s.ack_received = 0;
                s.tx_state = ECP_TX_WAIT_FOR_REQUEST;
                break;
            }
            // Retries at or above the maximum (lowered in flight, or 0) end
            // the PDU as the last retry does, so the queue cannot stall.
            if (s.retries < s.max_retries) {
                SESS_TRACE("ECP Ack Timer Expired, retry %d time\n", (int)s.retries);
                transmit_head();
                start_ack_timer();
                s.retries++;
                s.ack_timer_expired = 0;
                return;
            }
            SESS_TRACE("ECP Ack Timer Expired,  MAX Retries done\n");
            s.tx_errors++;
            s.ack_timer_expired = 0;
            s.tx_state = ECP_TX_COUNT_ERRORS;
            break;
        case ECP_TX_WAIT_FOR_REQUEST:
            if (queue_empty()) {
                // An acknowledgement flagged while nothing is in flight is discarded, or it would
                // be credited to the next PDU sent.
                s.ack_received = 0;
                return;
            }
            send_head_and_wait();
            return;
        case ECP_TX_COUNT_ERRORS:
            SESS_TRACE("Too Many retries trying to send ULP Payload\n");
            // The undelivered PDU is dropped and its sequence used up, so the next PDU starts with
            // a fresh number and a full set of retries.
            free_head();
            s.tx_seq = (uint16_t)(s.tx_seq + s.seq_step);
            s.retries = 0;
            s.ack_received = 0;
            s.tx_state = ECP_TX_WAIT_FOR_REQUEST;
            break;
        default:
            SESS_ERR("ECP TX FSM in unknown state %d\n", (int)s.tx_state);
            return;
        }
    }
}

// Builds the acknowledgement in a zeroed local record from the request's own fields, with the two
// MAC addresses swapped. The request is left unchanged, so deliver() can still read it.
void ecp_sess_ack(const uint8_t *req)
{
    uint8_t ack[KR_ECP_ACK_REC_SIZE] = {};
    kr_put_le32(ack + KR_ECP_REC_LTL, kr_get_le32(req + KR_ECP_REC_LTL));
    kr_put_le16(ack + KR_ECP_REC_DP_WORD, kr_get_le16(req + KR_ECP_REC_DP_WORD));
    kr_put_le16(ack + KR_ECP_REC_LEN, (uint16_t)(KR_ECP_ACK_LEN << 1));
    memcpy(ack + KR_ECP_REC_DMAC, req + KR_ECP_REC_SMAC, 6);
    memcpy(ack + KR_ECP_REC_SMAC, req + KR_ECP_REC_DMAC, 6);
    // A request to a group address (a standard bridge sends to the
    // nearest-bridge group) must not be answered from that group: a group
    // address is no source.
    if ((req[KR_ECP_REC_DMAC] & 1) != 0 && ecp_station_mac(ack + KR_ECP_REC_SMAC) != 0) {
        SESS_TXERR("LTL(%d): no station MAC for the acknowledgement\n", (int)kr_get_le32(req + KR_ECP_REC_LTL));
        return;
    }
    kr_put_be16(ack + KR_ECP_REC_ETHERTYPE, KR_ECP_ETHERTYPE);
    uint16_t hdr = kr_get_be16(req + KR_ECP_REC_HDR);
    // Only the two operation bits under 0x0C00 are replaced; the rest of the header, subtype
    // included, returns as it came.
    kr_put_be16(ack + KR_ECP_REC_HDR, (uint16_t)((hdr & ~0x0C00u) | (KR_ECP_OP_ACK << 10)));
    uint16_t seq = kr_get_le16(req + KR_ECP_REC_SEQ);
    kr_put_be16(ack + KR_ECP_REC_SEQ, seq);
    int rc = transmit_record(ack);
    if (rc != 0)
        SESS_TXERR("LTL(%d): Error (%d) Transmitting the PDU\n", (int)kr_get_le32(ack + KR_ECP_REC_LTL), rc);
    SESS_TRACE("%s : Prepared an ACK for sequence %d and sent\n", "ecp_sess_ack", (int)seq);
}

static void deliver(const uint8_t *rec)
{
    uint16_t subtype = kr_ecp_hdr_subtype(kr_get_be16(rec + KR_ECP_REC_HDR));
    ecp_ulp_reg_t reg;
    if (ecp_global.ulp_table == nullptr || kr_int32hash_tbl_read(ecp_global.ulp_table, subtype, &reg) != 0 ||
        reg.indicate == nullptr) {
        SESS_ERR("Inovked Session indicate for unkown ULP %d", (int)subtype);
        return;
    }
    // The upper protocol gets the payload length without the frame header, and a pointer into the
    // received record instead of a copy.
    ecp_ulp_ind_t ind = {(kr_get_le16(rec + KR_ECP_REC_LEN) >> 1) - KR_ECP_FRAME_HDR, kr_get_le32(rec + KR_ECP_REC_LTL)};
    SESS_TRACE("Inovking Session indicate for ULP %d\n", (int)subtype);
    reg.indicate(&ind, rec + KR_ECP_REC_PAYLOAD);
}

// Expects req_received to be set for the record passed in. A first request with sequence 5 sets
// last_rx_seq to 4, so it counts as new, is acknowledged and delivered; a second 5 equals
// last_rx_seq and is only acknowledged.
void ecp_sess_rx_machine(const uint8_t *rec)
{
    ecp_sess_t &s = ecp_global;
    uint16_t seq = kr_get_le16(rec + KR_ECP_REC_SEQ);
    for (;;) {
        switch (s.rx_state) {
        case ECP_RX_BEGIN:
            if (s.enabled == 0) return;
            s.req_received = 0;
            s.rx_state = ECP_RX_RECEIVE_WAIT;
            break;
        case ECP_RX_RECEIVE_WAIT:
            if (s.req_received == 0) return;
            // One less than the first sequence makes the first PDU always look new, whatever
            // number the peer starts from; for 0 the cast gives 65535.
            s.last_rx_seq = (uint16_t)(seq - 1);
            s.rx_state = ECP_RX_RECEIVE_FIRST;
            break;
        case ECP_RX_RECEIVE_FIRST:
            s.rx_seq = seq;
            s.rx_state = ECP_RX_RECEIVE_ECPDU;
            break;
        case ECP_RX_RECEIVE_ECPDU:
            // The test is for a difference, not for a higher number, so a peer that restarts its
            // numbering is still accepted.
            if (s.rx_seq != s.last_rx_seq) {
                s.last_rx_seq = s.rx_seq;
                SESS_TRACE("Received ECP PDU With New sequence, Notify ULP\n");
                s.rx_state = ECP_RX_NEW_ECPDU;
            } else {
                ecp_sess_ack(rec);
                s.req_received = 0;
                SESS_TRACE("Received ECP PDU With last sequence, Just Ack it\n");
                s.rx_state = ECP_RX_SEND_ACK;
            }
            break;
        case ECP_RX_NEW_ECPDU:
            // The acknowledgement leaves before the handler runs, so the handler's work does not
            // hold it up. It is sent even when no upper protocol is registered.
            ecp_sess_ack(rec);
            deliver(rec);
            // Clearing the flag makes the SEND_ACK state return; left set, the loop would take the
            // same record as another request.
            s.req_received = 0;
            s.rx_state = ECP_RX_SEND_ACK;
            break;
        case ECP_RX_SEND_ACK:
            if (s.req_received == 0) return;
            s.rx_seq = seq;
            s.rx_state = ECP_RX_RECEIVE_ECPDU;
            break;
        default:
            SESS_ERR("ECP RX FSM in unknown state %d\n", (int)s.rx_state);
            return;
        }
    }
}

int ecp_sess_init(void)
{
    ecp_sess_t &s = ecp_global;
    // Set before the machines run below, since both do nothing in their first state while the
    // session is disabled.
    s.enabled = 1;
    s.rx_state = ECP_RX_BEGIN;
    s.tx_state = ECP_TX_BEGIN;
    s.tx_queue = kr_list_create(nullptr, 0, kQueueName, kQueueFlags);
    if (s.tx_queue == nullptr) {
        SESS_ERR("Error Allocating list for the ECP Tx State Machine");
        s.enabled = 0;
        return 1;
    }
    kr_list_set_automatic(s.tx_queue, 1);
    // The receive machine's first step; the transmit machine stays in BEGIN.
    uint8_t none[KR_ECP_REC_PAYLOAD] = {};
    // Moves the receiver out of BEGIN ahead of traffic. BEGIN clears req_received, so a first
    // request that met it there would be neither acknowledged nor delivered.
    ecp_sess_rx_machine(none);
    ecp_sess_tx_machine();
    ecp_set_oper_ack_timeout_val(KR_ECP_DEFAULT_ACK_EXP);
    s.max_retries = KR_ECP_DEFAULT_MAX_RETRIES;
    s.tx_seq = 1;
    s.seq_step = 1;
    return 0;
}

void ecp_sess_teardown(void)
{
    ecp_sess_t &s = ecp_global;
    SESS_TRACE("Cancel ECP ACK Timer\n");
    // The timer goes first, so no expiry can run the transmit machine on a queue that is being
    // emptied and destroyed.
    cancel_ack_timer();
    if (s.tx_queue == nullptr) {
        s.enabled = 0;
        return;
    }
    SESS_TRACE("Flushing all ECP Packets in the session\n");
    // Each queued PDU is sent once, without waiting for an acknowledgement. The sequence steps
    // before the send: with tx_seq 7 and step 1, two PDUs leave as 8 and 9.
    while (!queue_empty()) {
        s.tx_seq = (uint16_t)(s.tx_seq + s.seq_step);
        transmit_head();
        free_head();
    }
    s.enabled = 0;
    if (s.tx_queue->count != 0) {
        SESS_TRACE("Not All Packets flushed in the Session : Clean up leftover\n");
        while (void *rec = s.tx_queue->actions->dequeue(s.tx_queue)) kr_heap_free(ecp_heap, rec);
    }
    SESS_TRACE("Destroying the Packet List\n");
    kr_list_destroy(s.tx_queue);
    // With the pointer cleared, a repeated teardown takes the early return above and queue_empty()
    // reports true.
    s.tx_queue = nullptr;
}
