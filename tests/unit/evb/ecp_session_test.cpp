// The ECP session against a recording data path on the agent's driven clock:
// its start and stop, the transmit machine's retries and drops, the
// acknowledgements it takes and sends, the receive machine's deliveries,
// reassembly of the data path's pieces (hostile ones included), the
// upper-layer registry, the timer arithmetic and the show views.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "ecp_env.h"
#include "kr_bytes.h"
#include "krdpanotify.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"

namespace {

using namespace ecp_env;

constexpr uint32_t T = 163840;   // the default acknowledgement period

bytes payload(size_t n, uint8_t seed = 1)
{
    bytes p(n);
    for (size_t i = 0; i < n; i++) p[i] = (uint8_t)(seed + i * 3);
    return p;
}

uint16_t seq_of(const bytes &rec) { return kr_get_be16(&rec[KR_ECP_REC_SEQ]); }
uint16_t hdr_of(const bytes &rec) { return kr_get_be16(&rec[KR_ECP_REC_HDR]); }

int send(size_t n = 10, uint8_t seed = 1)
{
    bytes p = payload(n, seed);
    return ecp_send_ulp_payload(KR_ECP_SUBTYPE_VDP, p.data(), (uint16_t)n, UPLINK);
}

void ack(uint16_t seq) { receive(rx_frame(0x1401, seq, bytes(46, 0))); }

// The driven clock runs one expiry per step: a timer started by an expiry
// counts from that expiry.
void periods(int n)
{
    for (int i = 0; i < n; i++) advance(T);
}

class EcpSession : public Ecp {};

// ---- Start and stop -----------------------------------------------------------------------

TEST_F(EcpSession, StartSetsTheDefaultsAndSwitchesReceptionOn)
{
    kr_ecp_agent_exit(0);
    st.calls.clear();
    ASSERT_EQ(kr_ecp_agent_init(), 0);
    rix_agents_evb_stn_ecp_sess_data_t s = sess();
    EXPECT_EQ(s.tx_seq, 1);
    EXPECT_EQ(s.value_317, 1) << "step";
    EXPECT_EQ(s.ack_timeout, 14);
    EXPECT_EQ(s.max_retries, 3);
    EXPECT_EQ(s.value_306, 1u) << "enabled";
    EXPECT_EQ(s.value_307, ECP_RX_RECEIVE_WAIT);
    EXPECT_EQ(s.value_308, ECP_TX_BEGIN);
    EXPECT_EQ(s.tx_queue, 0u);
    EXPECT_EQ(s.session_id, 0u);
    ASSERT_EQ(st.calls.size(), 2u);
    EXPECT_EQ(st.calls[0].op, 138u) << "notification 34 enabled in the data path";
    EXPECT_EQ(kr_get_le32(st.calls[0].data.data()), 34u);
    EXPECT_EQ(st.calls[1].op, 769u);
    EXPECT_EQ(st.calls[1].ident, 1u);
    EXPECT_EQ(st.calls[1].flags, 2u);
    EXPECT_EQ(st.calls[1].data, bytes({1, 0, 0, 0}));
    EXPECT_EQ(kr_notify_table[34].count, 1u);
    EXPECT_EQ(kr_ecp_agent_init(), -1) << "a second start";
    ASSERT_EQ(ecp_register_ulp(1, kr_get_be32(vdp_mac), kr_get_be16(vdp_mac + 4), 0, indicate, 1), 0);
}

TEST_F(EcpSession, AFailedStartFreesWhatItBuilt)
{
    struct Case {
        const char *name;
        uint32_t refused;
        bool unregistered;   // the callback given back (op 139)
    } cases[] = {
        {"notification registration", 138, false},
        {"reception switch", 769, true},
    };
    kr_ecp_agent_exit(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        st.calls.clear();
        st.status = {{c.refused, 1}};
        EXPECT_EQ(kr_ecp_agent_init(), -1);
        EXPECT_EQ(kr_heap_find("ECP_Heap"), nullptr);
        EXPECT_EQ(kr_mempool_find("ECP ULP"), nullptr);
        EXPECT_EQ(kr_notify_table[34].count, 0u);
        bool gave_back = false, switched_off = false;
        for (const dp_rec &r : st.calls) {
            gave_back |= r.op == 139;
            switched_off |= r.op == 769 && r.data == bytes({0, 0, 0, 0});
        }
        EXPECT_EQ(gave_back, c.unregistered);
        EXPECT_EQ(switched_off, c.unregistered);
        EXPECT_EQ(ecp_send_ulp_payload(1, nullptr, 0, UPLINK), -1) << "nothing runs";
    }
    st.status.clear();
    started_ = false;
}

TEST_F(EcpSession, StopFlushesTheQueueWithNewSequenceNumbersAndSwitchesReceptionOff)
{
    for (uint8_t i = 0; i < 3; i++) ASSERT_EQ(send(10 + i, i), 0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(seq_of(sent()[0]), 1);
    EXPECT_EQ(sess().tx_queue, 3u);
    st.calls.clear();
    EXPECT_EQ(kr_ecp_agent_exit(7), 7);
    started_ = false;
    ASSERT_EQ(st.calls.size(), 5u);
    EXPECT_EQ(st.calls[0].op, 139u);
    EXPECT_EQ(st.calls[1].op, 769u);
    EXPECT_EQ(st.calls[1].data, bytes({0, 0, 0, 0}));
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(st.calls[2 + i].op, 761u);
        EXPECT_EQ(seq_of(st.calls[2 + i].data), 2 + i);
        EXPECT_EQ(st.calls[2 + i].data.size(), 10u + i + 30) << "each PDU once, in order";
    }
    EXPECT_EQ(kr_notify_table[34].count, 0u);
    rix_agents_evb_stn_ecp_sess_data_t s = sess();
    EXPECT_EQ(s.value_306, 0u);
    EXPECT_EQ(s.tx_queue, 0u);
    EXPECT_EQ(kr_ecp_agent_exit(3), 3) << "a stop while stopped";
}

// ---- Transmission ---------------------------------------------------------------------------

TEST_F(EcpSession, ARequestRecordIsBuiltFieldByField)
{
    for (size_t n : {0u, 1u, 46u, 1496u}) {
        SCOPED_TRACE(n);
        st.calls.clear();
        ASSERT_EQ(send(n), 0);
        std::vector<bytes> out = sent();
        ASSERT_EQ(out.size(), 1u);
        const bytes &r = out[0];
        ASSERT_EQ(r.size(), n + 30);
        EXPECT_EQ(kr_get_le32(&r[0]), UPLINK);
        EXPECT_EQ(kr_get_le16(&r[4]), 0u);
        EXPECT_EQ(kr_get_le16(&r[6]), (n + 22) << 1);
        EXPECT_EQ(bytes(r.begin() + 8, r.begin() + 14), bytes(vdp_mac, vdp_mac + 6));
        EXPECT_EQ(bytes(r.begin() + 14, r.begin() + 20), bytes(station_mac, station_mac + 6));
        EXPECT_EQ(kr_get_be16(&r[20]), 0x8940);
        EXPECT_EQ(hdr_of(r), 0x1001);
        EXPECT_EQ(seq_of(r), sess().tx_seq) << "network order";
        EXPECT_EQ(bytes(r.begin() + 26, r.begin() + 26 + (long)n), payload(n));
        EXPECT_EQ(bytes(r.end() - 4, r.end()), bytes(4, 0)) << "room for the trailer";
        EXPECT_EQ(st.calls[0].op, 68u);
        EXPECT_EQ(st.calls[0].ident, 8u);
        EXPECT_EQ(st.calls[0].flags, 5u);
        dp_rec tx = st.calls.back();
        EXPECT_EQ(tx.ident, 1u);
        EXPECT_EQ(tx.flags, 6u);
        ack(sess().tx_seq);
    }
    EXPECT_EQ(send(1497), -1) << "past the longest frame";
    EXPECT_EQ(ecp_send_ulp_payload(1, nullptr, 4, UPLINK), -1);
    st.calls.clear();
    st.status[68] = 1;
    EXPECT_EQ(send(), -1);
    EXPECT_EQ(logged("Failed to get source MAC for ECP Packets"), 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(sess().tx_queue, 0u) << "nothing queued";
}

TEST_F(EcpSession, AnUnacknowledgedRequestGoesOutThreeTimesAndIsDropped)
{
    ASSERT_EQ(send(10, 1), 0);
    ASSERT_EQ(send(12, 2), 0);
    struct Step {
        uint64_t at;       // since the first send
        size_t sends;      // 761 calls by then
        uint64_t errors;
    } steps[] = {
        {0, 1, 0}, {T - 1, 1, 0}, {T, 2, 0}, {2 * T - 1, 2, 0}, {2 * T, 3, 0}, {3 * T - 1, 3, 0}, {3 * T, 4, 1},
    };
    uint64_t now = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        advance(s.at - now);
        now = s.at;
        EXPECT_EQ(sent().size(), s.sends);
        EXPECT_EQ(sess().tx_errors, s.errors);
    }
    std::vector<bytes> out = sent();
    for (int i = 0; i < 3; i++) EXPECT_EQ(out[i], out[0]) << "the same PDU, sequence 1";
    EXPECT_EQ(seq_of(out[3]), 2) << "the next PDU at once with the next sequence";
    EXPECT_EQ(out[3].size(), 12u + 30);
    EXPECT_EQ(sess().tx_queue, 1u);
    EXPECT_EQ(sess().retries, 1);
}

TEST_F(EcpSession, AcknowledgementsOfTheHeadOnly)
{
    struct Case {
        const char *name;
        uint64_t wait;        // before the acknowledgement
        int32_t ack_delta;    // from the head's sequence
        bool freed;
        uint16_t next_seq;    // of the next 761 call, 0: none at once
        uint32_t ltl = UPLINK;   // it arrives from
    } cases[] = {
        {"the head's sequence", 1000, 0, true, 2},
        {"another sequence", 1000, 1, false, 0},
        {"an older one", 1000, -1, false, 0},
        {"after the drop", 0, 0, false, 0},
        {"from another uplink than the PDU left by", 1000, 0, false, 0, UPLINK + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(TearDown());
        ASSERT_NO_FATAL_FAILURE(SetUp());
        ASSERT_EQ(send(10, 1), 0);
        ASSERT_EQ(send(10, 2), 0);
        if (c.wait == 0)
            periods(3);
        else
            advance(c.wait);
        size_t before = sent().size();
        uint64_t errors = sess().tx_errors;
        uint16_t tx_seq = sess().tx_seq;
        receive(rx_frame(0x1401, (uint16_t)(1 + c.ack_delta), bytes(46, 0)), c.ltl);
        std::vector<bytes> out = sent();
        if (c.freed) {
            ASSERT_EQ(out.size(), before + 1);
            EXPECT_EQ(seq_of(out.back()), c.next_seq);
            EXPECT_EQ(sess().tx_queue, 1u);
        } else {
            EXPECT_EQ(out.size(), before) << "nothing sent";
            EXPECT_EQ(sess().tx_seq, tx_seq);
            EXPECT_EQ(sess().tx_errors, errors);
            EXPECT_EQ(sess().value_310, 0u) << "acknowledgement received";
        }
    }
}

// A PDU out of a port channel leaves by one of its members: the bridge
// behind any member acknowledges it, one behind another uplink does not.
TEST_F(EcpSession, APduOutOfAChannelIsAcknowledgedFromItsMembers)
{
    constexpr uint32_t CHANNEL = 561, MEMBER = 25, OTHER = 30;
    st.ports[MEMBER].bundle = CHANNEL;
    st.ports[OTHER] = {};
    for (uint8_t seed : {1, 2}) {
        bytes p = payload(10, seed);
        ASSERT_EQ(ecp_send_ulp_payload(KR_ECP_SUBTYPE_VDP, p.data(), 10, CHANNEL), 0);
    }
    size_t before = sent().size();
    receive(rx_frame(0x1401, 1, bytes(46, 0)), OTHER);
    EXPECT_EQ(sent().size(), before) << "not from the channel";
    receive(rx_frame(0x1401, 1, bytes(46, 0)), MEMBER);
    ASSERT_EQ(sent().size(), before + 1);
    EXPECT_EQ(seq_of(sent().back()), 2);
    EXPECT_EQ(kr_get_le32(&sent().back()[KR_ECP_REC_LTL]), CHANNEL);
}

TEST_F(EcpSession, TheTransmitSequenceWrapsTo0)
{
    ecp_global.tx_seq = 65535;
    ASSERT_EQ(send(), 0);
    ASSERT_EQ(send(), 0);
    EXPECT_EQ(seq_of(sent()[0]), 65535);
    ack(65535);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(seq_of(sent()[1]), 0);
    ack(0);
    EXPECT_EQ(sess().tx_seq, 1);
    EXPECT_EQ(sess().value_308, ECP_TX_WAIT_FOR_REQUEST);
}

TEST_F(EcpSession, ARefusedTransmissionCountsAndIsRetriedUntilDropped)
{
    st.status[761] = 2;
    ASSERT_EQ(send(), 0);
    periods(3);
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(logged("LTL(20): Error (2) Transmitting the PDU", KR_LVL_WARNING), 3);
    EXPECT_EQ(sess().tx_errors, 1u);
    EXPECT_EQ(sess().tx_queue, 0u);
}

TEST_F(EcpSession, TheRetryCeilingLoweredInFlightOrZero)
{
    ASSERT_EQ(send(), 0);
    advance(T);
    ASSERT_EQ(sent().size(), 2u);
    ecp_set_oper_max_retries(1);
    EXPECT_EQ(ecp_get_oper_max_retries(), 1);
    advance(T);
    EXPECT_EQ(sent().size(), 2u) << "dropped at the next expiry";
    EXPECT_EQ(sess().tx_errors, 1u);
    periods(10);
    EXPECT_EQ(sess().tx_errors, 1u) << "counted once";

    ecp_set_oper_max_retries(0);
    st.calls.clear();
    ASSERT_EQ(send(), 0);
    advance(T - 1);
    EXPECT_EQ(sess().tx_queue, 1u);
    advance(1);
    EXPECT_EQ(sent().size(), 1u) << "sent once";
    EXPECT_EQ(sess().tx_queue, 0u) << "dropped after one period";
    EXPECT_EQ(sess().tx_errors, 2u);
    ASSERT_EQ(send(), 0);
    EXPECT_EQ(sent().size(), 2u) << "the queue goes on";
}

TEST_F(EcpSession, TheTimerRunsTenTimesTwoToTheExponentCapped)
{
    for (uint32_t e = 0; e <= 255; e++) {
        SCOPED_TRACE(e);
        uint64_t want = e < 40 ? (uint64_t)10 << e : UINT64_MAX;
        if (want > 0x7FFFFFFF) want = 0x7FFFFFFF;
        EXPECT_EQ(ecp_ack_timer_us((uint8_t)e), want);
    }
    EXPECT_EQ(ecp_ack_timer_us(14), 163840u);
    EXPECT_EQ(ecp_ack_timer_us(27), 1342177280u);
    EXPECT_EQ(ecp_ack_timer_us(28), 0x7FFFFFFFu);
    // A capped period is logged once and runs as capped.
    ecp_set_oper_ack_timeout_val(200);
    EXPECT_EQ(ecp_get_oper_ack_timeout_val(), 200);
    ASSERT_EQ(send(), 0);
    advance(0x7FFFFFFE);
    EXPECT_EQ(sent().size(), 1u);
    advance(1);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(logged("exceeds the longest timer", KR_LVL_ERROR), 1);
}

// ---- Reception ----------------------------------------------------------------------------------

TEST_F(EcpSession, RequestsAreAcknowledgedAndDeliveredOnce)
{
    struct Step {
        const char *name;
        uint16_t hdr, seq;
        size_t delivered;   // deliveries by then
        size_t acks;        // acknowledgements by then
    } steps[] = {
        {"the first request after the start", 0x1001, 500, 1, 1},
        {"its repeat", 0x1001, 500, 1, 2},
        {"the next one", 0x1001, 501, 2, 3},
        {"an unregistered subtype", 0x1002, 502, 2, 3},
        {"operation bits 2", 0x1801, 503, 2, 3},
        {"operation bits 3", 0x1C01, 504, 2, 3},
        {"a new sequence, not the next", 0x1001, 9, 3, 4},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        receive(rx_frame(s.hdr, s.seq, payload(30, (uint8_t)s.seq)));
        EXPECT_EQ(st.delivered.size(), s.delivered);
        EXPECT_EQ(sent().size(), s.acks);
    }
    ASSERT_EQ(st.delivered.size(), 3u);
    EXPECT_EQ(st.delivered[0].payload_len, 30u);
    EXPECT_EQ(st.delivered[0].ltl, UPLINK);
    EXPECT_EQ(st.delivered[0].payload, payload(30, (uint8_t)500));
    EXPECT_EQ(st.delivered[1].payload, payload(30, (uint8_t)501));
    EXPECT_EQ(sess().value_312, 9) << "last received sequence";
    EXPECT_EQ(logged("ECP packet received for Unregisterd ULP 2"), 1);
    EXPECT_EQ(logged("Received Unknown ECP Packet with sequence 503"), 1);
    EXPECT_EQ(logged("Received Unknown ECP Packet with sequence 504"), 1);
}

TEST_F(EcpSession, TheAcknowledgementRecordIsExact)
{
    receive(rx_frame(0x1001, 0x1234, payload(20)));
    ASSERT_EQ(sent().size(), 1u);
    bytes want(76, 0);
    kr_put_le32(&want[0], UPLINK);
    kr_put_le16(&want[4], VLAN);   // the request's data-path word
    kr_put_le16(&want[6], 68 << 1);
    memcpy(&want[8], bridge_mac, 6);
    memcpy(&want[14], station_mac, 6);
    kr_put_be16(&want[20], 0x8940);
    kr_put_be16(&want[22], 0x1401);
    kr_put_be16(&want[24], 0x1234);
    EXPECT_EQ(sent()[0], want);
    EXPECT_EQ(st.calls.back().flags, 6u);
}

// A standard bridge sends its requests to the nearest-bridge group; the
// acknowledgement goes back from the station's own MAC, never from the group.
TEST_F(EcpSession, ARequestToTheGroupIsAcknowledgedFromTheStationsMac)
{
    static const uint8_t group[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    bytes f = rx_frame(0x1001, 0x55, payload(20));
    memcpy(&f[0], group, 6);
    receive(f);
    std::vector<bytes> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(bytes(&out[0][8], &out[0][14]), bytes(bridge_mac, bridge_mac + 6));
    EXPECT_EQ(bytes(&out[0][14], &out[0][20]), bytes(station_mac, station_mac + 6));
}

TEST_F(EcpSession, AFrameInTwoPiecesIsDeliveredOnce)
{
    bytes f = rx_frame(0x1001, 77, payload(1514 - 18));
    bytes first(f.begin(), f.begin() + 1015), rest(f.begin() + 1015, f.end());
    bytes p1 = piece(first, false), p2 = piece(rest, true);
    ASSERT_EQ(p1.size(), 1023u);
    ASSERT_EQ(p2.size(), 508u);
    kr_ecp_rx_piece(p1.data(), (uint32_t)p1.size());
    EXPECT_TRUE(st.delivered.empty());
    kr_ecp_rx_piece(p2.data(), (uint32_t)p2.size());
    ASSERT_EQ(st.delivered.size(), 1u);
    EXPECT_EQ(st.delivered[0].payload_len, 1496u);
    EXPECT_EQ(st.delivered[0].payload, payload(1496));
    // The next piece starts a new record.
    receive(rx_frame(0x1001, 78, payload(40, 9)));
    ASSERT_EQ(st.delivered.size(), 2u);
    EXPECT_EQ(st.delivered[1].payload, payload(40, 9));
}

TEST_F(EcpSession, HostilePiecesAreDroppedAndTheNextFrameIsDelivered)
{
    struct Case {
        const char *name;
        std::vector<bytes> pieces;
        const char *message;
    };
    bytes big(1015, 0x5A);
    bytes over_notify = piece(bytes(100, 1), true);
    over_notify.resize(60);   // the length says 100, the notification holds 52
    bytes tiny = rx_frame(0x1001, 1, {});
    tiny.resize(17);
    std::vector<Case> cases = {
        {"a length past the notification", {over_notify}, "in a notification of 60 bytes"},
        {"no last piece past 2,048 bytes", {piece(big, false), piece(big, false), piece(big, false)},
         "exceeds the reassembly buffer"},
        {"a last piece below 18 bytes", {piece(tiny, true)}, "shorter than its header"},
        {"a piece of 0 bytes", {piece({}, false)}, "Empty ECP piece"},
        {"a notification without a head", {bytes(5, 0)}, "has no head"},
        {"a piece from a virtual port", {piece(rx_frame(0x1001, 1, payload(10)), true, 60)}, "which is no uplink"},
    };
    uint16_t seq = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        st.log.clear();
        size_t before = st.delivered.size();
        for (const bytes &p : c.pieces) kr_ecp_rx_piece(p.data(), (uint32_t)p.size());
        EXPECT_EQ(st.delivered.size(), before);
        EXPECT_EQ(logged(c.message, KR_LVL_ERROR), 1);
        receive(rx_frame(0x1001, seq, payload(50, (uint8_t)seq)));
        ASSERT_EQ(st.delivered.size(), before + 1);
        EXPECT_EQ(st.delivered.back().payload, payload(50, (uint8_t)seq));
        seq++;
    }
}

TEST_F(EcpSession, PiecesBeforeEvbIsOnAreDropped)
{
    evb_global.state = KR_EVB_STATE_OFF;
    receive(rx_frame(0x1001, 5, payload(10)));
    EXPECT_TRUE(st.delivered.empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(logged("Received ECP Packet before EVB is completely enabled", KR_LVL_ERROR), 1);
    evb_global.state = KR_EVB_STATE_ON;
    receive(rx_frame(0x1001, 5, payload(10)));
    EXPECT_EQ(st.delivered.size(), 1u);
}

TEST_F(EcpSession, PiecesComeThroughTheNotificationDispatch)
{
    bytes p = piece(rx_frame(0x1001, 5, payload(10)), true);
    kr_dpa_notify_data_len = (uint32_t)p.size();
    kr_ecp_proto_rx_pdu(p.data());
    kr_dpa_notify_data_len = UINT32_MAX;
    EXPECT_EQ(st.delivered.size(), 1u);
}

// ---- The registry -------------------------------------------------------------------------------

TEST_F(EcpSession, TheUpperLayerRegistry)
{
    static int other_calls;
    other_calls = 0;
    auto other = [](const ecp_ulp_ind_t *, const uint8_t *) { other_calls++; };
    const uint8_t mac2[6] = {0x02, 0, 0, 0, 0, 0x99};
    // Registering again replaces: the new MAC and function.
    ASSERT_EQ(ecp_register_ulp(1, kr_get_be32(mac2), kr_get_be16(mac2 + 4), 0, other, 1), 0);
    ASSERT_EQ(send(), 0);
    bytes r = sent()[0];
    EXPECT_EQ(bytes(r.begin() + 8, r.begin() + 14), bytes(mac2, mac2 + 6));
    receive(rx_frame(0x1001, 3, payload(4)));
    EXPECT_EQ(other_calls, 1);
    EXPECT_TRUE(st.delivered.empty());
    // Update of an existing subtype overwrites; of an unknown one registers nothing.
    EXPECT_EQ(ecp_update_ulp(1, kr_get_be32(vdp_mac), kr_get_be16(vdp_mac + 4), 0, indicate, 1), 0);
    receive(rx_frame(0x1001, 4, payload(4)));
    EXPECT_EQ(st.delivered.size(), 1u);
    EXPECT_EQ(ecp_update_ulp(1, 0, 0, 0, indicate, 9), 4);
    EXPECT_EQ(logged("Request to Update Unknown ULP 9"), 1);
    EXPECT_EQ(ecp_send_ulp_payload(9, nullptr, 0, UPLINK), -1) << "9 stays unregistered";
    EXPECT_EQ(ecp_unregister_ulp(9), -1);
    EXPECT_EQ(logged("Unknown ulp_type 9 registration"), 1);
    EXPECT_EQ(ecp_unregister_ulp(1), 0);
    EXPECT_EQ(ecp_send_ulp_payload(1, nullptr, 0, UPLINK), -1);
    EXPECT_EQ(logged("Unregisterd ULP 1 trying to transmit a packet"), 1);
    EXPECT_EQ(ecp_unregister_ulp(1), -1);
}

// ---- Show ------------------------------------------------------------------------------------------

// The stamped lines ecp_sess_show prints, without their stamps.
std::vector<std::string> show_lines()
{
    FILE *f = tmpfile();
    kr_log_set_output(f);
    ecp_sess_show();
    kr_log_set_output(nullptr);
    std::vector<std::string> out;
    rewind(f);
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        std::string l = line;
        // "Mmm dd hh:mm:ss.uuuuuu: "
        EXPECT_GE(l.size(), 24u);
        EXPECT_EQ(l.substr(15, 1), ".");
        EXPECT_EQ(l.substr(22, 2), ": ");
        out.push_back(l.substr(24));
    }
    fclose(f);
    return out;
}

TEST_F(EcpSession, ShowPrintsTheSessionAndZerosWhileStopped)
{
    ASSERT_EQ(send(), 0);
    ASSERT_EQ(send(), 0);
    periods(3);
    receive(rx_frame(0x1001, 42, payload(4)));
    EXPECT_EQ(show_lines(), (std::vector<std::string>{"ECP Session information\n", "\t Tx Sequence No 2, Retry Count 1\n",
                                                      "\t Tx Count 0 Tx Count Errors 1, In Tx Queue 1\n",
                                                      "\t Rx Count 0 Rx Sequence 42\n"}));
    kr_ecp_agent_exit(0);
    started_ = false;
    EXPECT_EQ(show_lines(), (std::vector<std::string>{"ECP Session information\n", "\t Tx Sequence No 0, Retry Count 0\n",
                                                      "\t Tx Count 0 Tx Count Errors 0, In Tx Queue 0\n",
                                                      "\t Rx Count 0 Rx Sequence 0\n"}));
    rix_agents_evb_stn_ecp_sess_data_t zero;
    memset(&zero, 0, sizeof zero);
    rix_agents_evb_stn_ecp_sess_data_t s = sess();
    EXPECT_EQ(memcmp(&s, &zero, sizeof s), 0);
}

}  // namespace
