// The LACP agent's status queries, hardware-enable messages and state
// notification.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "aipc.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kr_lacp_fsm_ac.h"
#include "kr_lacp_proto.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_indirect.h"
#include "krlacpagent.h"
#include "krlog.h"
#include "krportagent.h"
#include "krlacpagent_msg.h"
#include "rix_agents_lacp_codecs.h"
#include "rix_agents_varlist.h"

// Each handler checks its opcode, decodes the payload into a record on the agent heap, looks up
// the named interfaces in the LACP port and channel database, and frees the record before it
// returns. The info queries count their matches in a first pass to size the answer and fill it in
// a second, while the hardware-enable handlers feed an event to the port's state machine. Answers
// are encoded into an agent heap array that is released after the send. A handler returns -1 for a
// foreign opcode or an undecodable payload and 0 otherwise, so 0 does not mean that an answer went
// out.
#define AG_ERR(...) KR_LOG(kr_debug_print_krlacpagent, KR_LVL_LOG, __VA_ARGS__)
#define AG_TRACE(...) KR_LOG(kr_debug_print_krlacpagent, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// The if_type a list request must carry: 37 for the Ethernet query, 22 for the channel query and
// for clearing counters. list_request refuses a mismatch.
constexpr uint8_t IF_TYPE_ETH = 37, IF_TYPE_PC = 22;

// Runs a generated decoder and returns its record, which the caller must free to kr_agent_heap, or
// null. T is deduced from the decoder passed in, so a handler cannot pair a decoder with the wrong
// record type.
template <typename T>
T *decode(uint32_t (*to_struct)(T **, const tlv_array_t *, int32_t, uint32_t), const uint8_t *payload,
          uint32_t length)
{
    // Starts null so that the failure path can tell whether the decoder allocated anything.
    T *rec = nullptr;
    // The length bound must come before the cast: a length above INT32_MAX would turn negative as
    // an int32_t.
    if (payload == nullptr || length > INT32_MAX || to_struct(&rec, payload, (int32_t)length, 0) != 0 ||
        rec == nullptr) {
        // A decoder may fail after it has set rec, so the partial record is released here and
        // callers see only null.
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
        return nullptr;
    }
    return rec;
}

// Takes ownership of tlv: it is freed whether or not the send succeeds, so a caller must not touch
// or free it afterwards. A failed send is only logged and does not change the handler's result.
void send_encoded(mts_msg_t *handle, uint8_t *tlv, uint32_t len, const char *fn)
{
    if (kr_agent_send_response(handle, tlv, len) < 0) AG_ERR("LACP_AGENT_INTERNAL_ERR %s: send failed\n", fn);
    kr_heap_free(kr_agent_heap, tlv);
}

// The host's card number (operation 54): read once for a whole request, as
// the port agent's own mapping would read it again for every interface.
bool card_number(uint32_t *card)
{
    // The call copies out four bytes, which are read as little-endian whatever the byte order of
    // this processor. On failure *card is left unwritten, so callers go by the returned bool.
    uint8_t w[4] = {};
    if (kr_agent_dpa_call(KR_OP_GET_CARD_NUMBER, 0, KR_DPA_COPY_OUT, w, sizeof w, nullptr) != 0) return false;
    *card = kr_get_le32(w);
    return true;
}

// The port agent's mapping of an interface index to its LTL, for a module
// Ethernet interface with the card already read.
uint32_t ltl_of(uint32_t ifindex, bool card_known, uint32_t card)
{
    // Computes the LTL locally only if the card is known and the index is of the module Ethernet
    // type; otherwise the general mapping decides. A module interface on another slot, or with a
    // port number out of range, gives 0, and the caller passes each result through
    // kr_lacp_is_uplink before using it.
    uint8_t type = 0, slot = 0, port = 0;
    if (!card_known || if_index_get_type(ifindex, &type) != 0 || type != IF_TYPE_RIX_ETH)
        return kr_ifindex_to_lltl(ifindex);
    // The checks run left to right, so slot and port are compared only after they have been read.
    // The port bound keeps the sum below inside the uplink LTLs: port 0 gives KR_LACP_FIRST_LTL,
    // port 3 gives KR_LACP_FIRST_LTL + 3.
    if (if_index_get_slot(ifindex, &slot) != 0 || slot != card || if_index_get_port(ifindex, &port) != 0 ||
        port >= KR_LACP_MAX_PORTS)
        return 0;
    return KR_LACP_FIRST_LTL + port;
}

// An index that is not a port channel becomes KR_LACP_NO_CHANNEL instead of an error; callers pass
// it on to the channel lookup and treat a failed lookup as no such channel.
uint32_t channel_of_pc(uint32_t pc_ifindex)
{
    uint16_t ch = 0;
    return if_index_port_channel_get_channel(pc_ifindex, &ch) == 0 ? ch : KR_LACP_NO_CHANNEL;
}

// The texts of the three list requests.
struct list_texts_t {
    // Format strings for AG_ERR. Their arguments are fixed by list_request: each takes the
    // function name first, 'type' then takes the received if_type and 'many' the entry count. A
    // new set of texts must keep these conversions.
    const char *parse, *none, *type, *many;
    uint8_t if_type;
};
constexpr list_texts_t kEthTexts = {
    "LACP_AGENT_INTERNAL_ERR %s: Failed to parse Get LACP ETH info Request \n",
    "LACP_AGENT_INTERNAL_ERR %s: Num entries 0 in GET LACP ETH Info Req, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: IF TYPE in GET LACP ETH Info Req %x, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: Num Requests in GET LACP ETH Info Req %d, too large\n", IF_TYPE_ETH};
constexpr list_texts_t kChannelTexts = {
    "LACP_AGENT_INTERNAL_ERR %s: Failed to parse Get LACP CHANNEL info Request \n",
    "LACP_AGENT_INTERNAL_ERR %s: Num entries 0 in GET LACP CHANNEL Info Req, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: IF TYPE in GET LACP CHANNEL Info Req %x, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: Num Requests in GET LACP CHANNEL Info Req %d, too large\n", IF_TYPE_PC};
constexpr list_texts_t kClearTexts = {
    "LACP_AGENT_INTERNAL_ERR %s: Failed to parse LACP CLEAR COUNTERS Request \n",
    "LACP_AGENT_INTERNAL_ERR %s: Num entries 0 in LACP CLEAR COUNTERS Req, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: IF TYPE in LACP CLEAR COUNTERS Req %x, ignoring\n",
    "LACP_AGENT_INTERNAL_ERR %s: Num Requests in LACP CLEAR COUNTERS Req %d, too large\n", IF_TYPE_PC};

// The common checks: the decoded request, or null (*rc the handler's result).
rix_agents_get_lacp_info_req_t *list_request(const list_texts_t &t, const char *fn, const uint8_t *payload,
                                             uint32_t length, int *rc)
{
    *rc = 0;
    // A null result has two meanings that the caller tells apart by *rc: -1 if the payload could
    // not be decoded, 0 if it was decoded but refused below. In both cases nothing is left to free
    // and the handler sends no answer. A non-null record belongs to the caller.
    auto *req = decode(rix_agents_get_lacp_info_req_to_struct, payload, length);
    if (req == nullptr) {
        AG_ERR(t.parse, fn);
        *rc = -1;
        return nullptr;
    }
    // Only a marker that some check refused the request; the text itself has already been logged
    // at that point.
    const char *why = nullptr;
    if (req->num_intf == 0) {
        AG_ERR(t.none, fn);
        why = t.none;
    } else if (req->if_type != t.if_type) {
        AG_ERR(t.type, fn, req->if_type);
        // The count limit matters beyond logging: the info handlers index local arrays of
        // KR_LACP_MAX_INFO_REQ elements by entry number, so no larger request may get past this
        // point.
        why = t.type;
    } else if (req->num_intf > KR_LACP_MAX_INFO_REQ) {
        AG_ERR(t.many, fn, (int)req->num_intf);
        why = t.many;
    }
    if (why != nullptr) {
        kr_heap_free(kr_agent_heap, req);
        return nullptr;
    }
    AG_TRACE("%s: Num Requests %d\n", fn, (int)req->num_intf);
    return req;
}

}  // namespace

// ---- Hardware enabled ----

int kr_lacp_agent_rx_hw_en(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    // Tells the port's state machine that receive programming is finished and answers with a
    // result code. A refused sender or an interface that is not an uplink ends the request without
    // an answer from here, while an uplink with no port entry is answered with
    // KR_LACP_RSP_NO_PORT.
    const char *fn = __func__;
    if (opcode != KR_LACP_OPC_RX_HW_EN) return -1;
    auto *req = decode(rix_agents_lacp_rx_hw_en_req_to_struct, payload, length);
    if (req == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to parse RX HW EN Request \n", fn);
        return -1;
    }
    const uint32_t ltl = kr_ifindex_to_lltl(req->if_index);
    if (!kr_lacp_sender_may_configure(handle, fn, opcode)) {
        kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    if (!kr_lacp_is_uplink(ltl)) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s/%d: IF INDX %08x is an invalid phy port on this RIX\n", fn, __LINE__,
               req->if_index);
        kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    // Preset for the missing port, so that branch only has to log.
    uint32_t result = KR_LACP_RSP_NO_PORT;
    if (kr_lacp_port_t *p = kr_lacp_db_get_port(ltl); p == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Received RX HW EN for LTL %d, PORT NULL !!\n", fn, (int)ltl);
    } else {
        AG_TRACE("Received RX_HW_EN :: LTL(%d), OPER PC IFDX(%08x)\n", (int)ltl, req->oper_pc_index);
        // A port that already collects and distributes has nothing left to wait for. A repeated
        // message is therefore answered as success without sending another event into the state
        // machine.
        if (p->fsm.cur_state == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING) {
            AG_TRACE("LTL %d already UP. Not triggering RX HW EN \n", (int)ltl);
            result = KR_LACP_RSP_OK;
        } else {
            int rc = kr_lacp_trigger_event(kr_debug_print_krlacpagent, ltl, KR_LACP_EV_HW_PROGRAMMING_RX_DONE, 0,
                                           nullptr);
            AG_TRACE("Triggered RX HW EN :: LTL %d retval %d\n", (int)ltl, rc);
            // The state machine's return value goes to the requester unchanged as the result code.
            result = (uint32_t)rc;
        }
    }
    // kr_lacp_agent_send_rx_hw_en_resp: the entry may have gone meanwhile.
    if (kr_lacp_db_get_port(ltl) == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to get LACP Port Entry for LTL %d\n",
               "kr_lacp_agent_send_rx_hw_en_resp", (int)ltl);
        result = KR_LACP_RSP_NO_PORT;
    }
    rix_agents_lacp_rx_hw_en_rsp_t rsp{result, req->if_index};
    uint8_t *tlv = nullptr;
    uint32_t len = 0;
    // After a failure kr_lacp_encode has already freed its array and set tlv to null, so the error
    // branch has nothing to release.
    if (kr_lacp_encode(rix_agents_lacp_rx_hw_en_rsp_to_tlv, &rsp, &tlv, &len) != 0 || tlv == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to prepare response for RX HW EN\n", fn);
    } else {
        AG_TRACE("Sending LACP RX HW EN Rsp for :: rcode(%x), LTL (%d)\n", result, (int)ltl);
        send_encoded(handle, tlv, len, fn);
    }
    kr_heap_free(kr_agent_heap, req);
    return 0;
}

int kr_lacp_agent_tx_hw_en(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    // Counterpart of the receive handler for transmit programming, but without any response: the
    // outcome is only logged. That is why the checks form a single chain whose branches all meet
    // at the one free of req.
    const char *fn = __func__;
    if (opcode != KR_LACP_OPC_TX_HW_EN) return -1;
    auto *req = decode(rix_agents_lacp_tx_hw_en_req_to_struct, payload, length);
    if (req == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to parse TX HW EN Request \n", fn);
        return -1;
    }
    const uint32_t ltl = kr_ifindex_to_lltl(req->if_index);
    if (!kr_lacp_sender_may_configure(handle, fn, opcode)) {
        // refused, logged
    } else if (!kr_lacp_is_uplink(ltl)) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s/%d: IF INDX %08x is an invalid phy port on this RIX\n", fn, __LINE__,
               req->if_index);
    } else if (kr_lacp_port_t *p = kr_lacp_db_get_port(ltl); p == nullptr) {
        // Order matters in this chain: p is read in the next condition only because the null case
        // has been taken here.
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Received TX HW EN for LTL %d, PORT NULL !!\n", fn, (int)ltl);
    } else if (p->fsm.cur_state == KR_LACP_ST_COLLECTING_AND_DISTRIBUTING) {
        AG_TRACE("LTL %d already UP. Not triggering TX HW EN \n", (int)ltl);
    } else {
        int rc = kr_lacp_trigger_event(kr_debug_print_krlacpagent, ltl, KR_LACP_EV_HW_PROGRAMMING_TX_DONE, 0, nullptr);
        AG_TRACE("Triggered TX HW EN :: LTL %d, retval %d\n", (int)ltl, rc);
    }
    kr_heap_free(kr_agent_heap, req);
    return 0;
}

// ---- The records ----

void kr_lacp_fill_proto_info(rix_agents_lacp_proto_t *out, const kr_lacp_port_info_t *info)
{
    // Shared by the actor and partner halves of a record, which have the same layout.
    out->element.sys_id.priority = info->sys_priority;
    memcpy(out->element.sys_id.mac, info->sys_mac, 6);
    out->element.key = info->key;
    out->element.port_id.priority = info->port_priority;
    out->element.port_id.number = info->port_number;
    // Spreads the packed state byte over eight one-byte flags, lowest bit first, beginning at
    // activity. The loop depends on those flags being consecutive bytes in that order. For example
    // state 0x3D (binary 00111101) gives 1, 0, 1, 1, 1, 1, 0, 0.
    uint8_t *flags = &out->state.activity;
    for (int bit = 0; bit < 8; bit++) flags[bit] = (info->state >> bit) & 1;
}

void kr_lacp_fill_eth_info(uint32_t ifindex, rix_agents_eth_lacp_info_t *record, const kr_lacp_port_t *port)
{
    // Clearing first leaves event_time empty and elapsed at 0 when the steps that set them are
    // skipped, and keeps old heap contents out of the answer.
    memset(static_cast<void *>(record), 0, sizeof *record);
    AG_TRACE("Filling in LACP ETH info for LTL %d\n", (int)port->ltl);
    record->if_index = ifindex;
    record->channel = port->config.channel_no;
    // The order of port->stats is fixed by these assignments; code that counts into the array must
    // use the same indexes.
    record->stats.pdus_sent = port->stats[0];
    record->stats.pdus_received = port->stats[1];
    record->stats.value_126 = port->stats[2];
    record->stats.value_127 = port->stats[3];
    record->stats.value_128 = port->stats[4];
    record->stats.value_129 = port->stats[5];
    record->stats.value_130 = port->stats[6];
    uint32_t flags = 0;
    kr_lacp_proto_set_flags(port, &flags);
    record->flags = flags;
    // snprintf cuts a long identifier to the field and still terminates it.
    snprintf(reinterpret_cast<char *>(record->lag_id), sizeof record->lag_id, "%s",
             kr_lacp_get_lag_id_str(&port->lag_id));
    const time_t at = (time_t)port->aggr_time.sec;
    struct tm tm_at {};
    // asctime_r needs at least 26 bytes, and its text ends in a newline that is copied along with
    // it. The _r forms use the caller's buffers and not static storage.
    char text[64] = {};
    if (localtime_r(&at, &tm_at) != nullptr && asctime_r(&tm_at, text) != nullptr)
        snprintf(reinterpret_cast<char *>(record->event_time), sizeof record->event_time, "%s", text);
    // A zero time means no aggregation event was recorded, so elapsed stays 0 instead of showing
    // the whole time since the epoch.
    if (port->aggr_time.sec != 0 || port->aggr_time.usec != 0) {
        uint32_t sec = 0, usec = 0;
        kr_platform_current_time(&sec, &usec);
        // With an event at 940 and the clock at 1000 this gives 60. If the clock has since been
        // set back to 900 it gives 0 and not a wrapped difference.
        record->elapsed = sec >= port->aggr_time.sec ? sec - port->aggr_time.sec : 0;
    }
    kr_lacp_fill_proto_info(&record->actor, &port->actor_oper);
    kr_lacp_fill_proto_info(&record->partner, &port->partner_oper);
}

// ---- Uplink and channel information ----

int kr_lacp_agent_get_eth_info(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = __func__;
    AG_TRACE("%s(opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    if (opcode != KR_LACP_OPC_ETH_INFO) return -1;
    int rc = 0;
    rix_agents_get_lacp_info_req_t *req = list_request(kEthTexts, fn, payload, length, &rc);
    if (req == nullptr) return rc;
    uint32_t found = 0, card = 0;
    const bool card_known = card_number(&card);
    // Keeps the LTL of each entry from the counting pass, so that the filling pass works on the
    // same mapping without computing it again.
    uint32_t ltls[KR_LACP_MAX_INFO_REQ];
    for (uint32_t i = 0; i < req->num_intf; i++) {
        ltls[i] = ltl_of(req->intfs[i].if_index, card_known, card);
        if (!kr_lacp_is_uplink(ltls[i])) continue;
        AG_TRACE("%s: req->info[%d].ifindex(%08x) :: ltl(%d) \n", fn, (int)i, req->intfs[i].if_index, (int)ltls[i]);
        // Counts entries and not distinct ports: an interface listed twice gets two records.
        if (kr_lacp_db_get_port(ltls[i]) != nullptr) found++;
    }
    AG_TRACE("%s:Found %d entries \n", fn, (int)found);
    // With three interfaces of which the second has no port, found is 2: room for the head and two
    // records, and entries 0 and 2 fill ports[0] and ports[1]. If none match, an answer with no
    // records is still sent.
    const uint32_t size = sizeof(rix_agents_get_lacp_eth_info_rsp_t) + found * sizeof(rix_agents_eth_lacp_info_t);
    // The answer is built on kr_lacp_heap, whereas the request and the encoded array live on
    // kr_agent_heap; each must be freed to its own heap.
    auto *rsp = static_cast<rix_agents_get_lacp_eth_info_rsp_t *>(kr_heap_alloc_internal(kr_lacp_heap, size, fn, __LINE__));
    if (rsp == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_E2 %s/%d: Failed to alloc rsp\n", fn, __LINE__);
        kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    rsp->rr_token = req->rr_token;
    uint32_t n = 0;
    // The n < found bound keeps this pass inside the allocation, whatever the lookups return this
    // time.
    for (uint32_t i = 0; i < req->num_intf && n < found; i++) {
        if (!kr_lacp_is_uplink(ltls[i])) continue;
        const kr_lacp_port_t *p = kr_lacp_db_get_port(ltls[i]);
        if (p == nullptr) {
            AG_TRACE("%s(%d):LACP port does not exist for LTL %d\n", fn, __LINE__, (int)ltls[i]);
            continue;
        }
        kr_lacp_fill_eth_info(req->intfs[i].if_index, &rsp->ports[n++], p);
    }
    // Reports the records really written, which the encoder must not exceed.
    rsp->num_ports = n;
    uint8_t *tlv = nullptr;
    uint32_t len = 0;
    if (kr_lacp_encode(rix_agents_get_lacp_eth_info_rsp_to_tlv, rsp, &tlv, &len) != 0 || tlv == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to prepare response for GET_LACP_ETH_INFO\n", fn);
    } else {
        AG_TRACE("Sending LACP ETH INFO Rsp :: pld_size %d\n", (int)len);
        send_encoded(handle, tlv, len, fn);
    }
    kr_heap_free(kr_lacp_heap, rsp);
    kr_heap_free(kr_agent_heap, req);
    return 0;
}

namespace {

// One channel's head and member records at 'out'; the bytes written.
uint32_t fill_po_info(uint8_t *out, uint32_t pc_ifindex, const kr_lacp_channel_t *c, bool card_known, uint32_t slot)
{
    // Writes a head directly followed by its member records and returns the length of both, which
    // the caller adds to its offset to place the next channel.
    const char *fn = "kr_lacp_fill_po_info";
    auto *ch = reinterpret_cast<rix_agents_chann_lacp_info_t *>(out);
    // Member interface indexes cannot be built without the slot. An empty head is still written,
    // because the caller has already counted this channel in num_channels.
    if (!card_known) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s/%d: Failed to get slot no:\n", fn, __LINE__);
        ch->channel = 0;
        ch->num_members = 0;
        return sizeof *ch;
    }
    AG_TRACE("Filling in LACP Po info for channel %d\n", (int)c->channel_no);
    ch->channel = pc_ifindex;
    uint32_t n = 0;
    // The caller sized the buffer from num_ifs, so the walk stops there even if the list goes on.
    for (const kr_lacp_port_t *p = c->port_list; p != nullptr && n < c->num_ifs; p = p->chan_next) {
        if_index_t ifidx = 0;
        // The reverse of ltl_of: the port number is the distance from the first uplink LTL, so
        // KR_LACP_FIRST_LTL + 3 becomes port 3 on this slot.
        if_index_rix_eth_init(&ifidx, slot, p->ltl - KR_LACP_FIRST_LTL, 0);
        kr_lacp_fill_eth_info(ifidx, &ch->members[n++], p);
    }
    ch->num_members = n;
    // Reached with a difference when the list ends before num_ifs; the head then carries the
    // smaller, true count.
    if (n != c->num_ifs)
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s/%d: Num mbrs iterated(%d) does not match Chann(%d)'s num_ifs(%d)\n", fn,
               __LINE__, (int)n, (int)c->channel_no, (int)c->num_ifs);
    return sizeof *ch + n * sizeof(rix_agents_eth_lacp_info_t);
}

}  // namespace

int kr_lacp_agent_get_channel_info(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = __func__;
    AG_TRACE("%s(opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    if (opcode != KR_LACP_OPC_CHANNEL_INFO) return -1;
    int rc = 0;
    rix_agents_get_lacp_info_req_t *req = list_request(kChannelTexts, fn, payload, length, &rc);
    if (req == nullptr) return rc;
    // Holds the channel found for each entry, null for none, so that both passes agree on which
    // entries are answered.
    kr_lacp_channel_t *chans[KR_LACP_MAX_INFO_REQ] = {};
    uint32_t found = 0, members = 0;
    for (uint32_t i = 0; i < req->num_intf; i++) {
        const uint32_t no = channel_of_pc(req->intfs[i].if_index);
        AG_TRACE("%s: req->info[%d].ifindex(%08x) :: chann(%d) \n", fn, (int)i, req->intfs[i].if_index, (int)no);
        // The output pointer counts only if the lookup succeeded, so a failure resets it to null.
        if (kr_lacp_db_get_pc(no, &chans[i]) != 0) chans[i] = nullptr;
        if (chans[i] != nullptr) {
            found++;
            members += chans[i]->num_ifs;
        }
    }
    AG_TRACE("%s:Found %d matching pos, %d eth ports \n", fn, (int)found, (int)members);
    // Room for one head per channel and one record per member. Two channels with 2 and 1 members
    // need the fixed part, 2 heads and 3 records; the second head then starts one head and two
    // records into entries.
    const uint32_t size = sizeof(rix_agents_chann_lacp_info_rsp_data_t) + found * sizeof(rix_agents_chann_lacp_info_t) +
                          members * sizeof(rix_agents_eth_lacp_info_t);
    auto *rsp = static_cast<rix_agents_get_lacp_channel_info_rsp_t *>(kr_heap_alloc_internal(kr_lacp_heap, size, fn, __LINE__));
    if (rsp == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_E2 %s/%d: Failed to alloc rsp\n", fn, __LINE__);
        kr_heap_free(kr_agent_heap, req);
        return 0;
    }
    memset(static_cast<void *>(rsp), 0, size);
    rsp->data.rr_token = req->rr_token;
    rsp->data.result = 0;
    rsp->data.num_channels = found;
    uint32_t off = 0, card = 0;
    // Read once for all channels; a failure is passed down and turns each channel into an empty
    // head.
    const bool card_known = card_number(&card);
    for (uint32_t i = 0; i < req->num_intf; i++) {
        if (chans[i] == nullptr) {
            AG_TRACE("No channel found for Channel no(%d)\n", (int)channel_of_pc(req->intfs[i].if_index));
            continue;
        }
        // off counts bytes, because blocks differ in length with their number of members and
        // cannot be indexed as an array.
        off += fill_po_info(rsp->entries + off, req->intfs[i].if_index, chans[i], card_known, card);
    }
    uint8_t *tlv = nullptr;
    uint32_t len = 0;
    if (kr_lacp_encode(rix_agents_get_lacp_channel_info_rsp_to_tlv, rsp, &tlv, &len) != 0 || tlv == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to prepare response for GET_LACP_CHANNEL_INFO\n", fn);
    } else {
        AG_TRACE("Sending LACP CHANNEL INFO Rsp :: pld_size %d\n", (int)len);
        send_encoded(handle, tlv, len, fn);
    }
    kr_heap_free(kr_lacp_heap, rsp);
    kr_heap_free(kr_agent_heap, req);
    return 0;
}

// ---- Clear counters ----

void kr_lacp_clear_channel_counters(kr_lacp_channel_t *channel)
{
    // Walks the whole member list and zeroes every counter of each port, the same ones
    // kr_lacp_fill_eth_info reports. A null channel is ignored.
    if (channel == nullptr) return;
    for (kr_lacp_port_t *p = channel->port_list; p != nullptr; p = p->chan_next) {
        AG_TRACE("Clearing Stats for [Channel %d, LTL %d]\n", (int)channel->channel_no, (int)p->ltl);
        memset(p->stats, 0, sizeof p->stats);
    }
}

int kr_lacp_agent_clear_counters(mts_msg_t *handle, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = __func__;
    AG_TRACE("%s(opcode %d, reqlen %d)\n", fn, (int)opcode, (int)length);
    if (opcode != KR_LACP_OPC_CLEAR_COUNTERS) return -1;
    int rc = 0;
    rix_agents_get_lacp_info_req_t *req = list_request(kClearTexts, fn, payload, length, &rc);
    if (req == nullptr) return rc;
    for (uint32_t i = 0; i < req->num_intf; i++) {
        const uint32_t no = channel_of_pc(req->intfs[i].if_index);
        AG_TRACE("%s: req->info[%d].ifindex(%08x) :: chann(%d) \n", fn, (int)i, req->intfs[i].if_index, (int)no);
        kr_lacp_channel_t *c = nullptr;
        // Entries that name no known channel are skipped, and the answer below carries result 0
        // all the same.
        if (kr_lacp_db_get_pc(no, &c) == 0 && c != nullptr) kr_lacp_clear_channel_counters(c);
    }
    rix_agents_lacp_clear_counters_rsp_t rsp{req->rr_token, 0};
    uint8_t *tlv = nullptr;
    uint32_t len = 0;
    if (kr_lacp_encode(rix_agents_lacp_clear_counters_rsp_to_tlv, &rsp, &tlv, &len) != 0 || tlv == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to prepare response for CLEAR LACP COUNTERS\n", fn);
    } else {
        AG_TRACE("Sending LACP CLEAR COUNTERS Rsp :: pld_size %d\n", (int)len);
        send_encoded(handle, tlv, len, fn);
    }
    kr_heap_free(kr_agent_heap, req);
    return 0;
}

// ---- State change ----

int kr_lacp_agent_send_state_change_notif(kr_lacp_port_t *port)
{
    // Reports the port's interface, its configured port channel and its current flags to
    // KR_LACP_STATE_CHANGE_SAP. Every path returns 0, so a caller cannot learn from the result
    // that the notification was dropped; failures show only in the log.
    const char *fn = __func__;
    if (port == nullptr) return 0;
    uint8_t w[4] = {};
    // Here the mapping runs from LTL to interface index and is asked of the host; the four bytes
    // come back little-endian.
    if (kr_agent_dpa_call(KR_OP_GET_PORT_IF_INDEX, port->ltl, KR_DPA_COPY_OUT, w, sizeof w, nullptr) != 0) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to get IF INDEX for LTL %d\n", fn, (int)port->ltl);
        return 0;
    }
    // The channel number is checked before a port channel index is built from it, so an
    // unconfigured or out-of-range number never reaches the message.
    if (port->config.channel_no >= KR_LACP_MAX_CHANNELS) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL %d has an invalid channel no %d configured\n", fn, (int)port->ltl,
               (int)port->config.channel_no);
        return 0;
    }
    rix_agents_lacp_state_change_t msg{};
    msg.if_index = kr_get_le32(w);
    if_index_t pc = 0;
    if_index_eth_port_channel_init(&pc, port->config.channel_no);
    msg.oper_pc_index = pc;
    uint32_t flags = 0;
    kr_lacp_proto_set_flags(port, &flags);
    msg.flags = flags;
    uint8_t *tlv = nullptr;
    uint32_t len = 0;
    if (kr_lacp_encode(rix_agents_lacp_state_change_to_tlv, &msg, &tlv, &len) != 0 || tlv == nullptr) {
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to build the LACP State Change notif for LTL %d\n", fn,
               (int)port->ltl);
        return 0;
    }
    if (kr_agent_send_notification(KR_LACP_OPC_STATE_CHANGE, KR_LACP_STATE_CHANGE_SAP, tlv, len, 0) < 0)
        AG_ERR("LACP_AGENT_INTERNAL_ERR %s: Failed to send LACP State change notif for LTL %d\n", fn, (int)port->ltl);
    // The array is still owned here after the send, whether it succeeded or not.
    kr_heap_free(kr_agent_heap, tlv);
    return 0;
}
