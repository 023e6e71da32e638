// The ECP agent: its start and stop, the upper-layer registry, request PDUs,
// the reassembly of the data path's pieces and the session's show views.
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpanotify.h"
#include "krecp_api.h"
#include "krevb_api.h"
#include "krlog.h"

uint32_t kr_debug_print_krecp = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krecp_plugin = KR_DEBUG_DEFAULT;

ecp_sess_t ecp_global;
// Doubles as the running flag: init refuses to start while it is set, and exit does nothing while
// it is null.
kr_heap_t *ecp_heap = nullptr;

#define ECP_ERR(...) KR_LOG(kr_debug_print_krecp, KR_LVL_ERROR, __VA_ARGS__)
#define ECP_TRACE(...) KR_LOG(kr_debug_print_krecp, KR_LVL_DEBUG, __VA_ARGS__)
#define PKT_ERR(...) KR_LOG(kr_debug_print_krecp_pkt, KR_LVL_ERROR, __VA_ARGS__)
#define PKT_TRACE(...) KR_LOG(kr_debug_print_krecp_pkt, KR_LVL_DEBUG, __VA_ARGS__)
#define ULP_ERR(...) KR_LOG(kr_debug_print_krecp_plugin, KR_LVL_ERROR, __VA_ARGS__)

static constexpr uint32_t kHeapSize = 1048576;
static constexpr uint32_t kHeapMax = 2097152;
static constexpr uint32_t kUlpBuckets = 32;
// Both ends are inclusive: pieces are accepted from LTLs 17 to 48 only, and 561 to 568 are treated
// as port channels when an acknowledgement is matched.
static constexpr uint32_t kUplinkFirst = 17;
static constexpr uint32_t kUplinkLast = 48;
static constexpr uint32_t kChannelFirst = 561;
static constexpr uint32_t kChannelLast = 568;

// Whether this start registered the notification callback.
static bool notify_registered = false;

// ---- Start and stop ------------------------------------------------------------------------------

// Frees what a start built, in reverse, and clears the session.
static void free_all(void)
{
    ecp_sess_t &s = ecp_global;
    // The session goes first, while the heap holding its queued records still exists. The table
    // then goes before the pool its entries come from, and the heap last, after the reassembly
    // buffer taken from it.
    if (s.tx_queue != nullptr) ecp_sess_teardown();
    if (s.ulp_table != nullptr) kr_int32hash_tbl_destroy(s.ulp_table);
    if (s.ulp_pool != nullptr) kr_mempool_destroy(s.ulp_pool);
    if (s.reasm_buf != nullptr) kr_heap_free(ecp_heap, s.reasm_buf);
    // Clearing the session nulls its pointers, which the registry, reception and show functions
    // test to see that the agent is not running.
    s = ecp_sess_t{};
    if (ecp_heap != nullptr) kr_heap_destroy(ecp_heap, 1);
    ecp_heap = nullptr;
}

// Sends the state to the data path as a 4-byte little-endian word, 1 for on and 0 for off.
static int status_to_dp(uint32_t on)
{
    uint8_t word[4];
    kr_put_le32(word, on);
    return kr_agent_dpa_call(KR_OP_ECP_PROTOCOL_STATUS, 1, 2, word, sizeof word, nullptr);
}

// Builds the local state first and only then opens reception, because a frame may need the buffer,
// the registry and the session. A failure at any step releases what was built and returns -1.
int kr_ecp_agent_init(void)
{
    ECP_TRACE("Initialising the ECP Agent ");
    if (ecp_heap != nullptr) {
        ECP_ERR("The ECP Agent is running already");
        return -1;
    }
    ecp_heap = kr_heap_create("ECP_Heap", kHeapSize, kHeapMax);
    if (ecp_heap == nullptr) {
        ECP_ERR("Failed to Create HEAP for the ECP Agent");
        return -1;
    }
    ecp_sess_t &s = ecp_global;
    s = ecp_sess_t{};
    s.reasm_buf = static_cast<uint8_t *>(kr_heap_alloc(ecp_heap, KR_ECP_REASM_SIZE));
    if (s.reasm_buf == nullptr) {
        ECP_ERR("Error Allocating buffer for storing receieved packet\n");
        free_all();
        return -1;
    }
    bool failed = false;
    // The entry size must match the data size given to the table below: the table's header plus
    // one registration.
    s.ulp_pool = kr_mempool_create("ECP ULP", KR_INT32_ENTRY_HDR_SIZE + sizeof(ecp_ulp_reg_t));
    if (s.ulp_pool == nullptr) {
        ECP_ERR("Failure creating Mempool for ECP ILP Table\n");
        failed = true;
    }
    if (!failed) {
        // The table is created on the agent's common heap, not on ecp_heap, so destroying ecp_heap
        // does not release it and free_all destroys it by itself.
        s.ulp_table = kr_int32hash_tbl_create(kr_agent_heap, kUlpBuckets, nullptr, sizeof(ecp_ulp_reg_t), s.ulp_pool);
        if (s.ulp_table == nullptr) {
            ECP_ERR("Error Creating HASH Table for ULP Entries\n");
            failed = true;
        }
    }
    if (!failed && ecp_sess_init() != 0) {
        ECP_ERR("Error Initialising ECP Session Context\n");
        failed = true;
    }
    if (failed) {
        ECP_ERR("Failed to initialise global parameters for ECP");
        free_all();
        return -1;
    }
    notify_registered = false;
    bool on = false;
    // The callback is registered before the data path is told to start, so there is a receiver for
    // the first piece.
    if (kr_dpa_register_notification(KR_ECP_NOTIFY_TYPE, kr_ecp_proto_rx_pdu, 1) != 0) {
        ECP_ERR("Error registering LACP PDU notif handler\n");
    } else {
        notify_registered = true;
        if (status_to_dp(1) != 0) {
            ECP_ERR("Error Notifying DPA of the ECP Protocol Status\n");
        } else {
            ECP_TRACE("Notifed DP of the ECP Protocol Status : Enabled\n");
            on = true;
        }
    }
    if (!on) {
        ECP_ERR("Failed to register with MTS for receiveing PDU from DP");
        // Exit undoes either failure: notify_registered tells it whether there is a callback to
        // remove, and the -1 passed in comes back as the result.
        return kr_ecp_agent_exit(-1);
    }
    ECP_TRACE("Successfully initialised the ECP Agent");
    return 0;
}

int kr_ecp_agent_exit(int code)
{
    // Makes a second stop, or a stop without a start, harmless.
    if (ecp_heap == nullptr) return code;
    if (notify_registered) {
        notify_registered = false;
        if (kr_dpa_unregister_notification(KR_ECP_NOTIFY_TYPE, kr_ecp_proto_rx_pdu) != 0) {
            ECP_ERR("Error Unregistering ECP Packet Notification with DPA\n");
        } else if (status_to_dp(0) != 0) {
            ECP_ERR("Error Notifying DP of the ECP Protocol Status\n");
        } else {
            ECP_TRACE("Notifed DP of the ECP Protocol Status : Disabled\n");
        }
    }
    ECP_TRACE("Destroy ULP Table");
    // Runs whatever the data path answered above, so the agent is stopped locally in either case.
    free_all();
    return code;
}

// ---- The upper-layer registry -----------------------------------------------------------------

static ecp_ulp_reg_t make_reg(uint16_t ulp_id, uint32_t mac_hi, uint16_t mac_lo, ecp_ulp_indicate_t indicate)
{
    // Starts from all zeros, so the two filler fields are defined. The address is stored first
    // byte first: mac_hi 0x01020304 with mac_lo 0x0506 gives 01 02 03 04 05 06.
    ecp_ulp_reg_t r{};
    r.ulp_id = ulp_id;
    kr_put_be32(r.dmac, mac_hi);
    kr_put_be16(r.dmac + 4, mac_lo);
    r.enabled = 1;
    r.indicate = indicate;
    return r;
}

// The table key is the subtype, which is also what received frames are looked up by; ulp_id is
// only data inside the record.
int ecp_register_ulp(uint16_t ulp_id, uint32_t mac_hi, uint16_t mac_lo, uint32_t, ecp_ulp_indicate_t indicate,
                     uint16_t subtype)
{
    if (ecp_global.ulp_table == nullptr) {
        ULP_ERR("ULP %d registration while the ECP Agent is not running", (int)subtype);
        return -1;
    }
    ecp_ulp_reg_t r = make_reg(ulp_id, mac_hi, mac_lo, indicate);
    if (kr_int32hash_tbl_add(ecp_global.ulp_table, subtype, &r) != 0) {
        ULP_ERR("ulp_type %d error adding to table", (int)subtype);
        return -1;
    }
    return 0;
}

int ecp_update_ulp(uint16_t ulp_id, uint32_t mac_hi, uint16_t mac_lo, uint32_t, ecp_ulp_indicate_t indicate,
                   uint16_t subtype)
{
    ecp_ulp_reg_t old;
    // The old record is read just to prove that it exists. The new one is built from the arguments
    // alone, so nothing carries over from the old.
    if (ecp_global.ulp_table == nullptr || kr_int32hash_tbl_read(ecp_global.ulp_table, subtype, &old) != 0) {
        ULP_ERR("Request to Update Unknown ULP %d\n", (int)subtype);
        return 4;
    }
    ecp_ulp_reg_t r = make_reg(ulp_id, mac_hi, mac_lo, indicate);
    if (kr_int32hash_tbl_add(ecp_global.ulp_table, subtype, &r) != 0) {
        ULP_ERR("ulp_type %d error adding to table", (int)subtype);
        return -1;
    }
    return 0;
}

int ecp_unregister_ulp(uint16_t subtype)
{
    ecp_ulp_reg_t old;
    // Looking the subtype up first lets an unknown one be reported apart from a removal that
    // fails.
    if (ecp_global.ulp_table == nullptr || kr_int32hash_tbl_read(ecp_global.ulp_table, subtype, &old) != 0) {
        ULP_ERR("Unknown ulp_type %d registration", (int)subtype);
        return -1;
    }
    if (kr_int32hash_tbl_remove(ecp_global.ulp_table, subtype) != 0) {
        ULP_ERR("ulp_type %d error removing from table", (int)subtype);
        return -1;
    }
    return 0;
}

// ---- Request PDUs -----------------------------------------------------------------------------------

int ecp_station_mac(uint8_t mac[6])
{
    uint32_t mac_len = 6;
    // The length travels through mac_len, set to the 6 bytes the caller's array holds. Any nonzero
    // answer from the data path becomes -1.
    return kr_agent_dpa_call(KR_OP_GET_PORT_MAC_ADDR, KR_ECP_STATION_LTL, 5, mac, 0, &mac_len) != 0 ? -1 : 0;
}

// Builds a complete frame record on ecp_heap, queues it and runs the transmit machine. A result of
// 0 means the PDU was queued, not that the bridge acknowledged it.
int ecp_send_ulp_payload(uint16_t subtype, const uint8_t *payload, uint16_t len, uint32_t egress_ltl)
{
    ecp_ulp_reg_t reg;
    if (ecp_global.ulp_table == nullptr || kr_int32hash_tbl_read(ecp_global.ulp_table, subtype, &reg) != 0) {
        ULP_ERR("Unregisterd ULP %d trying to transmit a packet", (int)subtype);
        return -1;
    }
    // A null payload is accepted only with length 0. The limit of 1496 also keeps the 16-bit
    // length word from overflowing, since the largest frame of 1518 bytes is stored as 3036.
    if (len > KR_ECP_MAX_PAYLOAD || (payload == nullptr && len != 0)) {
        PKT_ERR("ECP payload of %d bytes does not fit a frame", (int)len);
        return -1;
    }
    uint8_t smac[6];
    if (ecp_station_mac(smac) != 0) {
        PKT_ERR("Failed to get source MAC for ECP Packets");
        return -1;
    }
    // Head, frame header, payload and trailer room: 100 payload bytes need 8 + 18 + 100 + 4 = 130.
    uint32_t size = len + KR_ECP_TX_OVERHEAD;
    auto *rec = static_cast<uint8_t *>(kr_heap_alloc(ecp_heap, size));
    if (rec == nullptr) {
        PKT_ERR("Error allocating ECP Packet\n");
        return -1;
    }
    // Zeroing leaves the data-path word, the sequence and the trailer room at 0; none of them is
    // filled in by this function.
    memset(rec, 0, size);
    kr_put_le32(rec + KR_ECP_REC_LTL, egress_ltl);
    uint32_t frame_len = len + KR_ECP_FRAME_HDR + KR_ECP_TRAILER;
    // The length sits in bits 15-1 and excludes the 8-byte head. For 100 payload bytes the frame
    // is 122 long and the word is 244, with bit 0 clear.
    kr_put_le16(rec + KR_ECP_REC_LEN, (uint16_t)(frame_len << 1));
    PKT_TRACE("Created an ECP packet of size %d\n", (int)frame_len);
    memcpy(rec + KR_ECP_REC_DMAC, reg.dmac, 6);
    memcpy(rec + KR_ECP_REC_SMAC, smac, 6);
    kr_put_be16(rec + KR_ECP_REC_ETHERTYPE, KR_ECP_ETHERTYPE);
    kr_put_be16(rec + KR_ECP_REC_HDR, KR_ECP_HDR_REQUEST_VDP);
    if (len != 0) memcpy(rec + KR_ECP_REC_PAYLOAD, payload, len);
    // Here 1 is the success value. On any other result the record is not in the queue, so it has
    // to be freed here.
    if (ecp_global.tx_queue->actions->enqueue(ecp_global.tx_queue, nullptr, rec) != 1) {
        PKT_ERR("Unable to insert packet to TX State Machine Qeueue\n");
        kr_heap_free(ecp_heap, rec);
        return -1;
    }
    ecp_sess_tx_machine();
    return 0;
}

// ---- Reception ------------------------------------------------------------------------------------------

// Drops the record being reassembled.
static void drop_partial(void) { ecp_global.reasm_offset = 0; }

// Whether the PDU in flight left by 'ltl': only the bridge that got it may
// acknowledge it. With none in flight an acknowledgement changes nothing.
// One out of a port channel left by a member, which the answer enters by.
static bool in_flight_from(uint32_t ltl)
{
    const kr_list_t *q = ecp_global.tx_queue;
    if (q == nullptr || q->head == nullptr) return false;
    // The queue's head is the PDU in flight, and its record still carries the LTL it was sent out
    // of.
    uint32_t egress = kr_get_le32(static_cast<const uint8_t *>(q->head->data) + KR_ECP_REC_LTL);
    if (egress == ltl) return true;
    if (egress >= kChannelFirst && egress <= kChannelLast) {
        uint8_t info[KR_PORT_INFO_SIZE] = {};
        // Asks for the port the answer came in on and compares the channel it belongs to. A PDU
        // sent out of 563 and answered on 20 matches when port 20 reports 563 as its channel.
        if (kr_agent_dpa_call(KR_OP_GET_PORT_INFO, ltl, 1, info, sizeof info, nullptr) == 0 &&
            kr_get_le32(info + KR_PI_PC_LTL) == egress)
            return true;
    }
    PKT_ERR("ECP Acknowledgement from LTL %d for a PDU sent out of LTL %d: ignored", (int)ltl, (int)egress);
    return false;
}

// A whole frame in the reassembly buffer.
static void rx_frame(const uint8_t *rec)
{
    // Undoes the shift in the length word; here the value only feeds the trace.
    uint32_t total = kr_get_le16(rec + KR_ECP_REC_LEN) >> 1;
    uint32_t ltl = kr_get_le32(rec + KR_ECP_REC_LTL);
    // The two fields differ in byte order: the ECP header is in network order, while the data path
    // delivers the sequence little-endian.
    uint16_t hdr = kr_get_be16(rec + KR_ECP_REC_HDR);
    uint16_t seq = kr_get_le16(rec + KR_ECP_REC_SEQ);
    PKT_TRACE("Received ECP Packet from DP Size %d Ingress Ltl %d Header 0x%x Sequence 0x%x\n", (int)total, (int)ltl,
              (unsigned)hdr, (unsigned)seq);
    // For a header of 0x1401 the low ten bits give subtype 1, and bits 11-10 give operation 1, an
    // acknowledgement.
    uint16_t subtype = kr_ecp_hdr_subtype(hdr);
    ecp_ulp_reg_t reg;
    // Only the existence of the registration matters here. The check covers acknowledgements too,
    // so one that arrives after its subtype was unregistered is dropped.
    if (kr_int32hash_tbl_read(ecp_global.ulp_table, subtype, &reg) != 0) {
        PKT_ERR("ECP packet received for Unregisterd ULP %d", (int)subtype);
        return;
    }
    switch (kr_ecp_hdr_op(hdr)) {
    case KR_ECP_OP_ACK:
        PKT_TRACE("Received Acknowledgement for the sequence %d\n", (int)seq);
        // Both must hold: a late acknowledgement of an earlier PDU fails on the sequence, and one
        // from another port fails on the LTL. Without this the machine would take the PDU in
        // flight as delivered.
        if (seq == ecp_global.tx_seq && in_flight_from(ltl)) {
            ecp_global.ack_received = 1;
            ecp_sess_tx_machine();
        }
        return;
    case KR_ECP_OP_REQUEST:
        PKT_TRACE("Received ECP Request with sequence %d\n", (int)seq);
        // The flag is set before the machine runs, as with ack_received above, so the machine
        // finds the event that woke it.
        ecp_global.req_received = 1;
        ecp_sess_rx_machine(rec);
        return;
    default:
        PKT_ERR("Received Unknown ECP Packet with sequence %d\n", (int)seq);
        return;
    }
}

// Checks each piece before copying it, then appends it to the single reassembly buffer.
// reasm_offset counts the frame bytes gathered so far, without the head, and 0 means that the next
// piece opens a new record.
void kr_ecp_rx_piece(const uint8_t *piece, uint32_t size)
{
    ecp_sess_t &s = ecp_global;
    if (kr_evb_status_is_enabled() == 0) {
        PKT_ERR("Received ECP Packet before EVB is completely enabled\n");
        return;
    }
    // The buffer pointer is null while the agent is stopped, so a piece arriving then is ignored.
    if (s.reasm_buf == nullptr || piece == nullptr) return;
    // Must come before the reads below, which take the LTL and the length word from these first 8
    // bytes.
    if (size < KR_ECP_REC_HEAD) {
        PKT_ERR("ECP piece of %u bytes has no head: dropped", (unsigned)size);
        drop_partial();
        return;
    }
    // A word of 0x07D1 is 2001: 1000 data bytes, with bit 0 marking the last piece.
    uint16_t word = kr_get_le16(piece + KR_ECP_REC_LEN);
    uint32_t len = word >> 1;
    bool last = (word & 1) != 0;
    uint32_t ltl = kr_get_le32(piece + KR_ECP_REC_LTL);
    // Only the bridge behind an uplink speaks ECP to the station.
    if (ltl < kUplinkFirst || ltl > kUplinkLast) {
        PKT_ERR("ECP piece from LTL %d, which is no uplink: dropped", (int)ltl);
        drop_partial();
        return;
    }
    if (len == 0) {
        PKT_ERR("Empty ECP piece from LTL %d: record dropped", (int)ltl);
        drop_partial();
        return;
    }
    // The length word is the sender's claim and 'size' is what was delivered; without this check
    // the copy could read past the notification.
    if (KR_ECP_REC_HEAD + len > size) {
        PKT_ERR("ECP piece of %u data bytes in a notification of %u bytes: record dropped", (unsigned)len,
                (unsigned)size);
        drop_partial();
        return;
    }
    // The head takes 8 of the 2048 bytes, leaving 2040 for the frame. With 1500 gathered, a piece
    // of 540 still fits and one of 541 drops the record.
    if (KR_ECP_REC_HEAD + s.reasm_offset + len > KR_ECP_REASM_SIZE) {
        PKT_ERR("ECP record of %u bytes and more exceeds the reassembly buffer: dropped",
                (unsigned)(s.reasm_offset + len));
        drop_partial();
        return;
    }
    // The first piece brings its head along, so the record keeps that piece's LTL and VLAN. Later
    // pieces add data only: after 1000 bytes the next one lands at offset 1008.
    if (s.reasm_offset == 0)
        memcpy(s.reasm_buf, piece, KR_ECP_REC_HEAD + len);
    else
        memcpy(s.reasm_buf + KR_ECP_REC_HEAD + s.reasm_offset, piece + KR_ECP_REC_HEAD, len);
    s.reasm_offset += len;
    if (!last) {
        PKT_TRACE("Received Incomplete ECP Packet from DP Size %d Offset %d Ingress Ltl %d\n", (int)len,
                  (int)s.reasm_offset, (int)ltl);
        return;
    }
    uint32_t total = s.reasm_offset;
    // Reset before the frame is handled, so whatever becomes of this one, the next piece starts a
    // new record.
    s.reasm_offset = 0;
    // Frames under 18 bytes would make rx_frame read header or sequence bytes left over from an
    // earlier record.
    if (total < KR_ECP_FRAME_HDR) {
        PKT_ERR("ECP frame of %u bytes is shorter than its header: dropped", (unsigned)total);
        return;
    }
    // The stored word still describes the first piece alone. It is rewritten for the whole frame,
    // so 1500 gathered bytes become 3000.
    kr_put_le16(s.reasm_buf + KR_ECP_REC_LEN, (uint16_t)(total << 1));
    rx_frame(s.reasm_buf);
}

int kr_ecp_proto_rx_pdu(void *data)
{
    // The callback receives only a pointer; the piece's length comes from a variable the
    // dispatcher sets, so it must be read during this call.
    kr_ecp_rx_piece(static_cast<const uint8_t *>(data), kr_dpa_notify_data_len);
    // Dropped pieces are reported in the log only; the dispatcher gets 0 either way.
    return 0;
}

// ---- Show ---------------------------------------------------------------------------------------------------

static uint32_t queued(void) { return ecp_global.tx_queue != nullptr ? ecp_global.tx_queue->count : 0; }

void kr_ecp_prepare_ecp_sess(rix_agents_evb_stn_ecp_sess_data_t *out)
{
    if (out == nullptr) return;
    const ecp_sess_t &s = ecp_global;
    // Clears the whole reply first, so fields not set below read as 0.
    memset(out, 0, sizeof *out);
    out->session_id = s.sess_id;
    out->ack_timeout = s.ack_timer_exp;
    out->max_retries = s.max_retries;
    out->tx_frames = s.tx_count;
    out->tx_errors = s.tx_errors;
    // The count includes the PDU in flight, which stays at the head of the queue; it is 0 when
    // there is no queue.
    out->tx_queue = queued();
    out->rx_frames = s.rx_count;
    out->value_306 = s.enabled;
    out->value_307 = s.rx_state;
    out->value_308 = s.tx_state;
    out->value_309 = s.ack_timer_expired;
    out->value_310 = s.ack_received;
    out->value_311 = s.req_received;
    out->value_312 = s.last_rx_seq;
    out->value_313 = s.reserved;
    out->retries = s.retries;
    out->rx_seq = s.rx_seq;
    out->tx_seq = s.tx_seq;
    out->value_317 = s.seq_step;
}

void ecp_sess_show(void)
{
    const ecp_sess_t &s = ecp_global;
    kr_log_file_printf("ECP Session information\n");
    kr_log_file_printf("\t Tx Sequence No %d, Retry Count %d\n", (int)s.tx_seq, (int)s.retries);
    kr_log_file_printf("\t Tx Count %llu Tx Count Errors %llu, In Tx Queue %d\n", (unsigned long long)s.tx_count,
                       (unsigned long long)s.tx_errors, (int)queued());
    // The sequence shown is that of the last request delivered, not rx_seq, the one being
    // processed.
    kr_log_file_printf("\t Rx Count %llu Rx Sequence %u\n", (unsigned long long)s.rx_count, (unsigned)s.last_rx_seq);
}
