// The ECP session through a running host's data path and a veth, the
// scripted bridge at the far end writing what it sees to a pcap that tshark
// reads. Root only.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ecp_host.h"
#include "kr_bytes.h"

namespace {

using ecp_host::bytes;

std::string hex(const bytes &b)
{
    std::string s;
    char x[3];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

bytes payload(size_t n, uint8_t seed)
{
    bytes p(n);
    for (size_t i = 0; i < n; i++) p[i] = (uint8_t)(seed + 7 * i);
    return p;
}


class EcpHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = ecp_host::missing(); !why.empty()) GTEST_SKIP() << why;
        h = std::make_unique<ecp_host::host>();
        ASSERT_TRUE(h->ready()) << h->why();
    }
    std::unique_ptr<ecp_host::host> h;
};

// The bridge's requests through the uplink, the data path's hand-off and
// notification 34: the first delivered and acknowledged, a repeat
// acknowledged only, a 1,514-byte frame in two pieces delivered once. A
// frame shorter than the minimum arrives padded, and its payload with it.
TEST_F(EcpHost, TheBridgesRequestsAreDeliveredOnceThroughTheDataPath)
{
    rix_agents_evb_stn_ecp_sess_data_t s;
    kr_ecp_prepare_ecp_sess(&s);
    EXPECT_EQ(s.tx_seq, 1);
    EXPECT_EQ(s.ack_timeout, 14);
    EXPECT_EQ(s.max_retries, 3);
    EXPECT_EQ(s.value_307, ECP_RX_RECEIVE_WAIT);

    ASSERT_TRUE(h->bridge("send 700 " + hex(payload(10, 4))));
    ASSERT_TRUE(h->until([&] { return h->delivered.size() == 1; }));
    ASSERT_TRUE(h->bridge("send 700 " + hex(payload(10, 4))));
    ASSERT_TRUE(h->bridge("send 701 " + hex(payload(1496, 5))));
    ASSERT_TRUE(h->until([&] { return h->delivered.size() == 2; }));
    h->settle(300);
    ASSERT_EQ(h->delivered.size(), 2u) << "the repeat is not delivered";
    bytes padded = payload(10, 4);
    padded.resize(60 - 18, 0);
    EXPECT_EQ(h->delivered[0].payload, padded);
    EXPECT_EQ(h->delivered[0].ltl, ecp_host::host::UPLINK);
    EXPECT_EQ(h->delivered[1].len, 1496u);
    EXPECT_EQ(h->delivered[1].payload, payload(1496, 5));
    kr_ecp_prepare_ecp_sess(&s);
    EXPECT_EQ(s.value_312, 701) << "last received sequence";

    // Each request acknowledged through operation 761 toward the bridge.
    ASSERT_EQ(h->sent.size(), 3u);
    const uint16_t seqs[] = {700, 700, 701};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const bytes &r = h->sent[i].rec;
        ASSERT_EQ(r.size(), 76u);
        EXPECT_EQ(h->sent[i].status, 0);
        EXPECT_EQ(kr_get_le32(&r[0]), ecp_host::host::UPLINK);
        EXPECT_EQ(kr_get_be16(&r[22]), 0x1401);
        EXPECT_EQ(kr_get_be16(&r[24]), seqs[i]);
    }
    // A PDU for an egress that is no uplink in use: refused by the data path.
    bytes a = payload(20, 1);
    ASSERT_EQ(ecp_send_ulp_payload(1, a.data(), 20, 18), 0);
    EXPECT_EQ(h->sent.back().status, 4);

    // The bridge's frames as tshark's ecp21 reads them in its pcap.
    std::vector<uint32_t> bridge_seqs;
    for (const ecp_host::dissected &d : h->pcap())
        if (d.src == h->bridge_mac()) {
            EXPECT_EQ(d.version, 1u);
            EXPECT_EQ(d.op, 0u);
            EXPECT_EQ(d.subtype, 1u);
            bridge_seqs.push_back(d.seq);
        }
    EXPECT_EQ(bridge_seqs, (std::vector<uint32_t>{700, 700, 701}));
}

}  // namespace
