// The ECP session through a running host's data path and a veth, the
// scripted bridge at the far end writing what it sees to a pcap that tshark's
// ecp21 and vdp21 dissectors read: the session's timeline on the agent's
// driven clock, case by case, and a hundred requests each way. Root only.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ecp_host.h"
#include "kr_bytes.h"
#include "krlog.h"

namespace {

using ecp_host::bytes;
using ecp_host::dissected;
using ecp_host::host;
using ecp_host::tlv_payload;

constexpr uint32_t T = 163840;   // the default acknowledgement period
const bytes kVdpMac = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

std::string hex(const bytes &b)
{
    if (b.empty()) return "-";
    std::string s;
    char x[3];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

bytes mac_bytes(const std::string &text)
{
    bytes m;
    for (size_t i = 0; i + 1 < text.size(); i += 3) m.push_back((uint8_t)strtoul(text.substr(i, 2).c_str(), nullptr, 16));
    return m;
}

std::string mac_text(const bytes &m)
{
    char b[24];
    snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

rix_agents_evb_stn_ecp_sess_data_t sess()
{
    rix_agents_evb_stn_ecp_sess_data_t r;
    kr_ecp_prepare_ecp_sess(&r);
    return r;
}

int send(const bytes &p, uint32_t egress = host::UPLINK)
{
    return ecp_send_ulp_payload(KR_ECP_SUBTYPE_VDP, p.data(), (uint16_t)p.size(), egress);
}

// A frame a case means to see on the wire, as tshark should read it.
struct wire {
    uint32_t op, subtype, seq;
    bytes payload;
    std::string dst;
};
const bytes kAckPayload(46, 0);

// Whether tshark read 'p' as the payload meant: a frame the wire padded to
// 60 bytes shows its padding after a payload that is not TLVs only.
bool same_payload(const dissected &d, const bytes &p)
{
    if (d.payload == p) return true;
    bytes padded = p;
    padded.resize(42, 0);
    return d.len == 60 && p.size() < 42 && d.payload == padded;
}

void expect_frames(const std::vector<dissected> &all, const std::string &src, const std::vector<wire> &want)
{
    std::vector<dissected> got;
    for (const dissected &d : all)
        if (d.src == src) got.push_back(d);
    ASSERT_EQ(got.size(), want.size()) << "frames from " << src;
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i) + " from " + src);
        const dissected &d = got[i];
        EXPECT_EQ(d.version, 1u);
        EXPECT_EQ(d.op, want[i].op);
        EXPECT_EQ(d.subtype, want[i].subtype);
        EXPECT_EQ(d.seq, want[i].seq);
        EXPECT_EQ(d.dst, want[i].dst);
        EXPECT_TRUE(d.readable);
        EXPECT_TRUE(same_payload(d, want[i].payload)) << hex(d.payload) << "\n" << hex(want[i].payload);
    }
}

// The frames from the station in the bridge's pcap as recorded, once there
// are 'n' (or 5 s passed).
std::vector<bytes> station_frames(host &h, size_t n)
{
    bytes smac = mac_bytes(h.station_mac());
    std::vector<bytes> frames;
    h.until([&] {
        frames.clear();
        for (const bytes &f : ecp_host::pcap_frames(h.pcap_path()))
            if (f.size() >= 12 && bytes(f.begin() + 6, f.begin() + 12) == smac) frames.push_back(f);
        return frames.size() >= n;
    });
    return frames;
}

// Each of the station's frames on the wire is its record's without the data
// path's trailer, padded to 60 bytes.
void expect_records_on_the_wire(host &h)
{
    std::vector<bytes> frames = station_frames(h, h.sent.size());
    ASSERT_EQ(frames.size(), h.sent.size());
    for (size_t i = 0; i < frames.size(); i++) {
        const bytes &r = h.sent[i].rec;
        bytes want(r.begin() + 8, r.end() - 4);
        if (want.size() < 60) want.resize(60, 0);
        EXPECT_EQ(hex(frames[i]), hex(want)) << i;
    }
}

// One host for the tests of a program (the agent's runtime starts once per
// process); each test starts with a fresh session and the bridge
// acknowledging every request.
class EcpHost : public ::testing::Test {
protected:
    static void TearDownTestSuite() { shared.reset(); }
    void SetUp() override
    {
        if (std::string why = ecp_host::missing(); !why.empty()) GTEST_SKIP() << why;
        if (shared == nullptr) shared = std::make_unique<host>();
        h = shared.get();
        ASSERT_TRUE(h->ready()) << h->why();
        evb_global.state = KR_EVB_STATE_ON;
        ASSERT_TRUE(h->bridge("ack auto"));
        ASSERT_TRUE(h->restart());
        first_event = h->events().size();
    }
    void TearDown() override
    {
        if (h != nullptr) kr_ecp_agent_exit(0);
    }
    static std::unique_ptr<host> shared;
    host *h = nullptr;
    size_t first_event = 0;
};
std::unique_ptr<host> EcpHost::shared;

// What the bridge sends: requests and acknowledgements with the sequence
// and payload the test chooses.
bool bridge_request(host &h, uint16_t seq, const bytes &p, uint32_t subtype = 1, uint32_t op = 0)
{
    return h.bridge("send " + std::to_string(seq) + " " + hex(p) + " " + std::to_string(subtype) + " " +
                    std::to_string(op));
}
bool bridge_ack(host &h, uint16_t seq) { return bridge_request(h, seq, kAckPayload, 1, 1); }

// ---- The timeline ---------------------------------------------------------------------------------

// One case: its steps against the host, and the frames it means each side
// to have put on the wire. The session starts anew for each, and the bridge
// acknowledges every request unless the case says otherwise.
struct timeline_case {
    const char *name;
    void (*run)(host &h, std::vector<wire> &station, std::vector<wire> &bridge);
};

void start(host &h, std::vector<wire> &, std::vector<wire> &)
{
    rix_agents_evb_stn_ecp_sess_data_t s = sess();
    EXPECT_EQ(s.tx_seq, 1);
    EXPECT_EQ(s.value_317, 1) << "step";
    EXPECT_EQ(s.ack_timeout, 14);
    EXPECT_EQ(s.max_retries, 3);
    EXPECT_EQ(s.value_306, 1u) << "enabled";
    EXPECT_EQ(s.value_307, ECP_RX_RECEIVE_WAIT);
    EXPECT_EQ(s.value_308, ECP_TX_BEGIN);
    EXPECT_EQ(s.tx_queue, 0u);
    EXPECT_EQ(h.switched, std::vector<uint32_t>{1}) << "reception switched on";
}

void unacknowledged(host &h, std::vector<wire> &station, std::vector<wire> &bridge)
{
    ASSERT_TRUE(h.bridge("ack withhold"));
    bytes a = tlv_payload(20, 1), b = tlv_payload(30, 2);
    size_t rx0 = h.count("rx ");
    ASSERT_EQ(send(a), 0);
    ASSERT_EQ(send(b), 0);
    struct {
        uint64_t at;       // since the first send
        size_t sends;      // 761 calls by then, each on the wire
        uint64_t errors;
    } steps[] = {{0, 1, 0}, {T - 1, 1, 0}, {T, 2, 0}, {2 * T - 1, 2, 0}, {2 * T, 3, 0}, {3 * T - 1, 3, 0}, {3 * T, 4, 1}};
    uint64_t now = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.at);
        h.advance(s.at - now);
        now = s.at;
        EXPECT_EQ(h.sent.size(), s.sends);
        EXPECT_EQ(sess().tx_errors, s.errors);
        EXPECT_TRUE(h.until([&] { return h.count("rx ") - rx0 == s.sends; }));
    }
    EXPECT_EQ(sess().tx_seq, 2);
    EXPECT_EQ(sess().tx_queue, 1u);
    expect_records_on_the_wire(h);
    for (int i = 0; i < 3; i++) station.push_back({0, 1, 1, a, mac_text(kVdpMac)});
    station.push_back({0, 1, 2, b, mac_text(kVdpMac)});
    // The next PDU goes out as the head: its acknowledgement frees it.
    ASSERT_TRUE(bridge_ack(h, 2));
    bridge.push_back({1, 1, 2, kAckPayload, h.station_mac()});
    EXPECT_TRUE(h.until([&] { return sess().tx_queue == 0; }));
}

void acknowledgements(host &h, std::vector<wire> &station, std::vector<wire> &bridge)
{
    ASSERT_TRUE(h.bridge("ack withhold"));
    bytes a = tlv_payload(20, 1), b = tlv_payload(21, 2), c = tlv_payload(22, 3);
    for (const bytes *p : {&a, &b, &c}) ASSERT_EQ(send(*p), 0);
    auto took = [&](uint16_t seq, int n) {
        return h.until([&] { return h.logged("Received Acknowledgement for the sequence " + std::to_string(seq)) == n; });
    };
    // Another sequence than the head's changes nothing.
    ASSERT_TRUE(bridge_ack(h, 2));
    ASSERT_TRUE(took(2, 1));
    EXPECT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(sess().tx_queue, 3u);
    EXPECT_EQ(sess().value_310, 0u) << "acknowledgement received";
    // The head's frees it and sends the next at once.
    ASSERT_TRUE(bridge_ack(h, 1));
    ASSERT_TRUE(took(1, 1));
    EXPECT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(sess().tx_queue, 2u);
    // The next is dropped unacknowledged, the last goes out.
    for (int i = 0; i < 3; i++) h.advance(T);
    EXPECT_EQ(h.sent.size(), 5u);
    EXPECT_EQ(sess().tx_errors, 1u);
    // An acknowledgement of the dropped PDU changes nothing.
    ASSERT_TRUE(bridge_ack(h, 2));
    ASSERT_TRUE(took(2, 2));
    EXPECT_EQ(h.sent.size(), 5u);
    EXPECT_EQ(sess().tx_seq, 3);
    EXPECT_EQ(sess().tx_queue, 1u);
    EXPECT_EQ(sess().tx_errors, 1u);
    ASSERT_TRUE(bridge_ack(h, 3));
    ASSERT_TRUE(took(3, 1));
    EXPECT_EQ(sess().tx_queue, 0u);
    EXPECT_EQ(sess().tx_seq, 4);
    station = {{0, 1, 1, a, mac_text(kVdpMac)},
               {0, 1, 2, b, mac_text(kVdpMac)},
               {0, 1, 2, b, mac_text(kVdpMac)},
               {0, 1, 2, b, mac_text(kVdpMac)},
               {0, 1, 3, c, mac_text(kVdpMac)}};
    for (uint32_t seq : {2, 1, 2, 3}) bridge.push_back({1, 1, seq, kAckPayload, h.station_mac()});
}

void wrap(host &h, std::vector<wire> &station, std::vector<wire> &bridge)
{
    ecp_global.tx_seq = 65535;
    bytes a = tlv_payload(30, 4), b = tlv_payload(31, 5);
    ASSERT_EQ(send(a), 0);
    ASSERT_EQ(send(b), 0);
    EXPECT_TRUE(h.until([&] { return sess().tx_queue == 0; }));
    EXPECT_EQ(sess().tx_seq, 1);
    station = {{0, 1, 65535, a, mac_text(kVdpMac)}, {0, 1, 0, b, mac_text(kVdpMac)}};
    bridge = {{1, 1, 65535, kAckPayload, h.station_mac()}, {1, 1, 0, kAckPayload, h.station_mac()}};
}

void bridge_requests(host &h, std::vector<wire> &station, std::vector<wire> &bridge)
{
    bytes p1 = tlv_payload(50, 6), p2 = tlv_payload(60, 7), p3 = tlv_payload(70, 8);
    ASSERT_TRUE(bridge_request(h, 700, p1));
    ASSERT_TRUE(h.until([&] { return h.delivered.size() == 1; })) << "the first request after the start";
    ASSERT_TRUE(bridge_request(h, 700, p1));
    ASSERT_TRUE(h.until([&] { return h.logged("Received ECP PDU With last sequence, Just Ack it") == 1; }));
    ASSERT_TRUE(bridge_request(h, 701, p2, 5));
    ASSERT_TRUE(h.until([&] { return h.logged("ECP packet received for Unregisterd ULP 5") == 1; }));
    for (uint16_t op : {2, 3}) {
        ASSERT_TRUE(bridge_request(h, (uint16_t)(700 + op), p2, 1, op));
        ASSERT_TRUE(h.until(
            [&] { return h.logged("Received Unknown ECP Packet with sequence " + std::to_string(700 + op)) == 1; }));
    }
    ASSERT_TRUE(bridge_request(h, 704, p3));
    ASSERT_TRUE(h.until([&] { return h.delivered.size() == 2; }));
    EXPECT_EQ(h.sent.size(), 3u) << "acknowledgements of 700, its repeat and 704 only";
    EXPECT_EQ(h.delivered[0].payload, p1);
    EXPECT_EQ(h.delivered[0].len, 50u);
    EXPECT_EQ(h.delivered[0].ltl, host::UPLINK);
    EXPECT_EQ(h.delivered[1].payload, p3);
    EXPECT_EQ(sess().value_312, 704) << "last received sequence";
    for (uint32_t seq : {700, 700, 704}) station.push_back({1, 1, seq, kAckPayload, h.bridge_mac()});
    bridge = {{0, 1, 700, p1, h.station_mac()}, {0, 1, 700, p1, h.station_mac()}, {0, 5, 701, p2, h.station_mac()},
              {2, 1, 702, p2, h.station_mac()}, {3, 1, 703, p2, h.station_mac()}, {0, 1, 704, p3, h.station_mac()}};
}

void ack_bytes(host &h, std::vector<wire> &station, std::vector<wire> &bridge)
{
    bytes p = tlv_payload(44, 9);
    ASSERT_TRUE(bridge_request(h, 0x1234, p));
    ASSERT_TRUE(h.until([&] { return h.delivered.size() == 1; }));
    ASSERT_EQ(h.sent.size(), 1u);
    bytes want(76, 0);
    kr_put_le32(&want[0], host::UPLINK);
    kr_put_le16(&want[4], host::NATIVE_VLAN);   // the request's data-path word, its VLAN
    kr_put_le16(&want[6], 68 << 1);
    bytes bmac = mac_bytes(h.bridge_mac()), smac = mac_bytes(h.station_mac());
    std::copy(bmac.begin(), bmac.end(), want.begin() + 8);
    std::copy(smac.begin(), smac.end(), want.begin() + 14);
    kr_put_be16(&want[20], 0x8940);
    kr_put_be16(&want[22], 0x1401);
    kr_put_be16(&want[24], 0x1234);
    EXPECT_EQ(hex(h.sent[0].rec), hex(want));
    EXPECT_EQ(h.sent[0].status, 0);
    // On the wire: the frame without the data path's trailer, 64 bytes.
    std::vector<bytes> frames = station_frames(h, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(hex(frames[0]), hex(bytes(want.begin() + 8, want.begin() + 72)));
    station = {{1, 1, 0x1234, kAckPayload, h.bridge_mac()}};
    bridge = {{0, 1, 0x1234, p, h.station_mac()}};
}

void request_records(host &h, std::vector<wire> &station, std::vector<wire> &bridge)
{
    bytes smac = mac_bytes(h.station_mac());
    uint16_t seq = 1;
    for (size_t n : {0u, 10u, 60u, 1496u}) {
        SCOPED_TRACE(n);
        bytes p = tlv_payload(n, (uint8_t)n);
        size_t before = h.sent.size();
        ASSERT_EQ(send(p), 0);
        ASSERT_EQ(h.sent.size(), before + 1);
        const bytes &r = h.sent.back().rec;
        ASSERT_EQ(r.size(), n + 30);
        EXPECT_EQ(kr_get_le32(&r[0]), host::UPLINK);
        EXPECT_EQ(kr_get_le16(&r[4]), 0u);
        EXPECT_EQ(kr_get_le16(&r[6]), (n + 22) << 1);
        EXPECT_EQ(bytes(r.begin() + 8, r.begin() + 14), kVdpMac);
        EXPECT_EQ(bytes(r.begin() + 14, r.begin() + 20), smac) << "LTL 8's MAC";
        EXPECT_EQ(kr_get_be16(&r[20]), 0x8940);
        EXPECT_EQ(kr_get_be16(&r[22]), 0x1001);
        EXPECT_EQ(kr_get_be16(&r[24]), seq) << "network order";
        EXPECT_EQ(h.sent.back().status, 0);
        ASSERT_TRUE(h.until([&] { return sess().tx_queue == 0; }));
        station.push_back({0, 1, seq, p, mac_text(kVdpMac)});
        bridge.push_back({1, 1, seq, kAckPayload, h.station_mac()});
        seq++;
    }
    expect_records_on_the_wire(h);
}

void no_uplink(host &h, std::vector<wire> &station, std::vector<wire> &bridge)
{
    bytes a = tlv_payload(20, 10), b = tlv_payload(20, 11);
    ASSERT_EQ(send(a, 18), 0);
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0].status, 4) << "refused by the data path";
    EXPECT_EQ(h.logged("LTL(18): Error (4) Transmitting the PDU", KR_LVL_WARNING), 1);
    for (int i = 0; i < 3; i++) h.advance(T);
    ASSERT_EQ(h.sent.size(), 3u) << "retried as an unacknowledged PDU";
    for (const host::tx &t : h.sent) EXPECT_EQ(t.status, 4);
    EXPECT_EQ(h.logged("LTL(18): Error (4) Transmitting the PDU", KR_LVL_WARNING), 3);
    EXPECT_EQ(sess().tx_errors, 1u);
    EXPECT_EQ(sess().tx_queue, 0u);
    ASSERT_EQ(send(b), 0);
    EXPECT_TRUE(h.until([&] { return sess().tx_queue == 0; }));
    station = {{0, 1, 2, b, mac_text(kVdpMac)}};
    bridge = {{1, 1, 2, kAckPayload, h.station_mac()}};
}

void two_pieces(host &h, std::vector<wire> &station, std::vector<wire> &bridge)
{
    bytes big = tlv_payload(1496, 12), small = tlv_payload(100, 13);
    ASSERT_TRUE(bridge_request(h, 900, big));
    ASSERT_TRUE(h.until([&] { return h.delivered.size() == 1; }));
    EXPECT_EQ(h.logged("Received Incomplete ECP Packet from DP Size 1015 Offset 1015 Ingress Ltl 17"), 1);
    EXPECT_EQ(h.delivered[0].len, 1496u) << "the frame less its 18 header bytes";
    EXPECT_EQ(h.delivered[0].payload, big);
    ASSERT_TRUE(bridge_request(h, 901, small));
    ASSERT_TRUE(h.until([&] { return h.delivered.size() == 2; }));
    EXPECT_EQ(h.delivered[1].payload, small) << "the next piece starts a new record";
    station = {{1, 1, 900, kAckPayload, h.bridge_mac()}, {1, 1, 901, kAckPayload, h.bridge_mac()}};
    bridge = {{0, 1, 900, big, h.station_mac()}, {0, 1, 901, small, h.station_mac()}};
}

void stop_with_three(host &h, std::vector<wire> &station, std::vector<wire> &bridge)
{
    ASSERT_TRUE(h.bridge("ack withhold"));
    bytes a = tlv_payload(20, 14), b = tlv_payload(21, 15), c = tlv_payload(22, 16), d = tlv_payload(50, 17);
    size_t rx0 = h.count("rx ");
    for (const bytes *p : {&a, &b, &c}) ASSERT_EQ(send(*p), 0);
    EXPECT_EQ(kr_ecp_agent_exit(0), 0);
    ASSERT_EQ(h.sent.size(), 4u) << "the head once more and the others once";
    EXPECT_EQ(h.switched, (std::vector<uint32_t>{1, 0})) << "reception switched off";
    EXPECT_EQ(h.logged("Notifed DP of the ECP Protocol Status : Disabled"), 1);
    EXPECT_EQ(sess().tx_queue, 0u);
    EXPECT_TRUE(h.until([&] { return h.count("rx ") - rx0 == 4; }));
    // Out of their uplink as they were meant, reception off or not.
    expect_records_on_the_wire(h);
    // The bridge's requests now pass the data path as other frames do.
    ASSERT_TRUE(bridge_request(h, 5, d));
    h.settle(300);
    EXPECT_TRUE(h.delivered.empty());
    EXPECT_EQ(h.sent.size(), 4u);
    station = {{0, 1, 1, a, mac_text(kVdpMac)},
               {0, 1, 2, a, mac_text(kVdpMac)},
               {0, 1, 3, b, mac_text(kVdpMac)},
               {0, 1, 4, c, mac_text(kVdpMac)}};
    bridge = {{0, 1, 5, d, h.station_mac()}};
}

void evb_off(host &h, std::vector<wire> &station, std::vector<wire> &bridge)
{
    bytes p = tlv_payload(50, 18), q = tlv_payload(50, 19);
    evb_global.state = KR_EVB_STATE_OFF;
    ASSERT_TRUE(bridge_request(h, 10, p));
    ASSERT_TRUE(h.until(
        [&] { return h.logged("Received ECP Packet before EVB is completely enabled", KR_LVL_ERROR) == 1; }));
    EXPECT_TRUE(h.delivered.empty());
    EXPECT_TRUE(h.sent.empty()) << "not acknowledged";
    evb_global.state = KR_EVB_STATE_ON;
    ASSERT_TRUE(bridge_request(h, 11, q));
    ASSERT_TRUE(h.until([&] { return h.delivered.size() == 1; }));
    EXPECT_EQ(h.delivered[0].payload, q);
    station = {{1, 1, 11, kAckPayload, h.bridge_mac()}};
    bridge = {{0, 1, 10, p, h.station_mac()}, {0, 1, 11, q, h.station_mac()}};
}

TEST_F(EcpHost, TheSessionsTimelineOnTheWire)
{
    const timeline_case cases[] = {
        {"start", start},
        {"an unacknowledged request goes out three times and is dropped", unacknowledged},
        {"acknowledgements of the head only", acknowledgements},
        {"the transmit sequence wraps to 0", wrap},
        {"the bridge's requests: delivered once, repeats acknowledged, others dropped", bridge_requests},
        {"the acknowledgement byte for byte", ack_bytes},
        {"request records of 0, 10, 60 and 1496 payload bytes", request_records},
        {"an egress that is no uplink in use", no_uplink},
        {"a 1,514-byte frame in two pieces", two_pieces},
        {"a stop with three PDUs queued", stop_with_three},
        {"pieces before EVB is on", evb_off},
    };
    int n = 0;
    for (const timeline_case &c : cases) {
        SCOPED_TRACE(c.name);
        evb_global.state = KR_EVB_STATE_ON;
        ASSERT_TRUE(h->bridge("ack auto"));
        ASSERT_TRUE(h->new_pcap("case" + std::to_string(n++)));
        ASSERT_TRUE(h->restart());
        std::vector<wire> station, bridge;
        c.run(*h, station, bridge);
        // A PDU left queued would go out at the stop: the case says so.
        kr_ecp_agent_exit(0);
        // The frames each side sent, as tshark reads them in the bridge's pcap.
        std::vector<dissected> all;
        auto counted = [&] {
            all = h->pcap();
            size_t s = 0, b = 0;
            for (const dissected &d : all) {
                s += d.src == h->station_mac();
                b += d.src == h->bridge_mac();
            }
            return s >= station.size() && b >= bridge.size();
        };
        EXPECT_TRUE(h->until(counted, 10000));
        expect_frames(all, h->station_mac(), station);
        expect_frames(all, h->bridge_mac(), bridge);
    }
}

// ---- A hundred requests each way ----------------------------------------------------------------

// Both sides send a request at a time and wait for its acknowledgement. The
// bridge leaves out its acknowledgement of the station's 41st request, so
// that the station sends it again at its timer's expiry; it takes no notice
// of the station's acknowledgement of its own 71st, so that it sends that
// again after its retry time. Every request is delivered once and freed by
// one acknowledgement.
TEST_F(EcpHost, AHundredRequestsEachWayWithOneAcknowledgementDroppedInEach)
{
    ASSERT_TRUE(h->new_pcap("hundred"));
    std::vector<bytes> mine, theirs;
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE(i);
        mine.push_back(tlv_payload(40 + (size_t)i % 50, (uint8_t)i));
        theirs.push_back(tlv_payload(60 + (size_t)i % 40, (uint8_t)(100 + i)));
        std::string bseq = std::to_string(1000 + i);
        if (i == 40) {
            ASSERT_TRUE(h->bridge("ack drop 1"));
        }
        if (i == 70) {
            ASSERT_TRUE(h->bridge("ignore-acks 1"));
        }
        ASSERT_EQ(send(mine.back()), 0);
        ASSERT_TRUE(h->bridge("request " + bseq + " " + hex(theirs.back())));
        if (i == 40) {
            ASSERT_TRUE(h->until([&] { return h->count("dropped-ack seq=41") >= 1; }));
            h->advance(T);
        }
        ASSERT_TRUE(h->until([&] { return sess().tx_queue == 0 && h->count("acked seq=" + bseq) >= 1; }));
    }

    rix_agents_evb_stn_ecp_sess_data_t s = sess();
    EXPECT_EQ(s.tx_errors, 0u);
    EXPECT_EQ(s.tx_seq, 101);
    EXPECT_EQ(s.value_312, 1099) << "last received sequence";
    ASSERT_EQ(h->delivered.size(), 100u) << "each of the bridge's requests once";
    for (int i = 0; i < 100; i++) EXPECT_EQ(h->delivered[i].payload, theirs[i]) << i;
    EXPECT_EQ(h->logged("Received ECP PDU With last sequence, Just Ack it"), 1);
    // The bridge: each of the station's requests delivered once, the 41st seen twice.
    std::vector<std::string> delivered, repeats;
    for (size_t i = first_event; i < h->events().size(); i++) {
        const std::string &e = h->events()[i];
        if (e.compare(0, 14, "delivered seq=") == 0) delivered.push_back(e.substr(14));
        if (e.compare(0, 11, "repeat seq=") == 0) repeats.push_back(e.substr(11));
    }
    ASSERT_EQ(delivered.size(), 100u);
    for (int i = 0; i < 100; i++) EXPECT_EQ(delivered[i], std::to_string(i + 1));
    EXPECT_EQ(repeats, std::vector<std::string>{"41"});
    auto since = [&](const std::string &prefix) {
        size_t n = 0;
        for (size_t i = first_event; i < h->events().size(); i++) n += h->events()[i].compare(0, prefix.size(), prefix) == 0;
        return n;
    };
    EXPECT_EQ(since("ignored seq=1070"), 1u);
    EXPECT_EQ(since("gave-up"), 0u);
    EXPECT_EQ(since("ack seq="), 100u) << "one acknowledgement left out";

    // The station's frames as tshark reads them.
    std::vector<dissected> all = h->pcap();
    std::vector<dissected> requests, acks;
    for (const dissected &d : all)
        if (d.src == h->station_mac()) (d.op == 0 ? requests : acks).push_back(d);
    ASSERT_EQ(requests.size(), 101u);
    for (size_t i = 0, k = 0; i < 101; i++, k++) {
        SCOPED_TRACE(i);
        if (i == 41) k--;   // the 41st again
        EXPECT_EQ(requests[i].seq, k + 1);
        EXPECT_TRUE(same_payload(requests[i], mine[k]));
    }
    ASSERT_EQ(acks.size(), 101u) << "the 71st acknowledged twice";
    for (size_t i = 0, k = 0; i < 101; i++, k++) {
        if (i == 71) k--;
        EXPECT_EQ(acks[i].seq, 1000 + k) << i;
        EXPECT_EQ(acks[i].dst, h->bridge_mac());
        EXPECT_EQ(acks[i].payload, kAckPayload);
    }
}

// The bridge's requests reach the session through the uplink, the data
// path's hand-off and notification 34; a frame shorter than the minimum
// arrives padded, and its payload with it.
TEST_F(EcpHost, AShortFrameArrivesPaddedAsTheWirePadsIt)
{
    bytes p = tlv_payload(10, 4);
    ASSERT_TRUE(bridge_request(*h, 700, p));
    ASSERT_TRUE(h->until([&] { return h->delivered.size() == 1; }));
    bytes padded = p;
    padded.resize(60 - 18, 0);
    EXPECT_EQ(h->delivered[0].payload, padded);
    EXPECT_EQ(h->delivered[0].len, 42u);
    EXPECT_EQ(h->delivered[0].ltl, host::UPLINK);
}

}  // namespace
