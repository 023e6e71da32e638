// ECP frames between the uplinks and the agent's EVB station: the pieces of
// notification 34 a received frame is cut into, by frame length, with the
// data laid out as the station reads it; frames not for the station or too
// long; the agent's frames leaving on the uplink their trailer names, with
// reception switched on or off.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kr_bytes.h"
#include "krecp.h"
#include "krpacket.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "vmksim.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUplink = 20, kChannel = 561;
const uint8_t kStation[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x08};
const uint8_t kBridge[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// An ECP frame of 'len' bytes to 'dst': header word 0x1001, sequence 0x0203, then counting bytes.
Bytes ecp_frame(uint32_t len, const uint8_t *dst = kStation)
{
    Bytes f(len);
    memcpy(&f[0], dst, 6);
    memcpy(&f[6], kBridge, 6);
    kr_put_be16(&f[12], KR_ECP_ETHERTYPE);
    kr_put_be16(&f[14], 0x1001);
    kr_put_be16(&f[16], 0x0203);
    for (uint32_t i = 18; i < len; i++) f[i] = (uint8_t)(i * 7);
    return f;
}

struct Queued {
    uint32_t src, dst, act_src, mask, vlan;
    Bytes bytes;
};

class Ecp : public ::testing::Test {
protected:
    void SetUp() override
    {
        vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.lock_domain = "ecp tests", .heap_limit = 40960000,
                                                  .packets = true, .destroy_ports = true, .check_clean = true}));
        dp_test::notify_tap_start();
        make_port(8, KR_PORT_TYPE_VIRT);
        memcpy(kr_get_ltl_port_entry(8)->mac, kStation, 6);
        make_port(kUplink, KR_PORT_TYPE_PHYS);
        kr_get_ltl_port_entry(kUplink)->cp_info.native_vlan = 44;
        status(1);
        kr_debug_print_krecp = 0xFF;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        status(0);
        dp_test::notify_take();
        dp_test::dp_stop();
    }
    static void make_port(uint32_t ltl, uint32_t type)
    {
        uint8_t buf[4];
        kr_put_le32(buf, type);
        ASSERT_EQ(kr_create_port(ltl, buf), 0);
    }
    static void status(uint32_t on)
    {
        uint8_t b[4];
        kr_put_le32(b, on);
        ASSERT_EQ(kr_ecp_protocol_status(0, b), 0);
    }
    // The ingress stage's look at 'frame' from 'src' on 'vlan'.
    uint32_t run(const Bytes &frame, uint32_t src, uint16_t vlan = 7)
    {
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), ~0u, 0);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        kr_packet_setup_context(ctx, pkt, src);
        memcpy(ctx->dmac, frame.data(), 6);
        ctx->ethertype = kr_get_be16(&frame[12]);
        ctx->vlan = vlan;
        kr_ctx_list_t list{};
        ctx->active_list = &list;
        uint32_t rc = kr_ecp_input(ctx);
        kr_platform_free_packet(ctx->platform_pkt);
        kr_free_packet(ctx);
        for (kr_packet_ctx_t *c = list.head; c != nullptr;) {
            kr_packet_ctx_t *next = c->next;
            Queued q{c->src_ltl, c->dest_ltl, c->act_src_ltl, c->stage_mask, c->vlan,
                     Bytes(kr_platform_packet_length(c->platform_pkt))};
            vmk_PktCopyBytesOut(q.bytes.data(), (uint32_t)q.bytes.size(), 0, c->platform_pkt);
            queued.push_back(q);
            kr_platform_pktlist_free(c->pktlist);
            kr_free_packet(c);
            c = next;
        }
        return rc;
    }
    static std::vector<Bytes> pieces()
    {
        std::vector<Bytes> out;
        for (dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == KR_DP_NOTIFY_ECP_PDU) out.push_back(n.data);
        return out;
    }
    std::vector<Queued> queued;
};

TEST_F(Ecp, ReceivedFramesAreCutIntoNotificationPieces)
{
    struct Case {
        uint32_t len;
        std::vector<uint32_t> sizes;      // notification sizes
        std::vector<uint32_t> lengths;    // their length fields
    } cases[] = {
        {100, {109}, {100}},
        {1015, {1024}, {1015}},
        {1016, {1024, 10}, {1015, 1}},
        {1200, {1024, 194}, {1015, 185}},
        {1514, {1024, 508}, {1015, 499}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        Bytes f = ecp_frame(c.len);
        EXPECT_EQ(run(f, kUplink), 1u) << "consumed";
        std::vector<Bytes> got = pieces();
        ASSERT_EQ(got.size(), c.sizes.size());
        Bytes joined;
        for (size_t i = 0; i < got.size(); i++) {
            SCOPED_TRACE(i);
            const Bytes &p = got[i];
            ASSERT_EQ(p.size(), c.sizes[i]);
            EXPECT_EQ(kr_get_le32(&p[0]), kUplink);
            EXPECT_EQ(kr_get_le16(&p[4]), 7u);
            uint16_t word = kr_get_le16(&p[6]);
            EXPECT_EQ(word >> 1, c.lengths[i]);
            EXPECT_EQ(word & 1, i + 1 == got.size() ? 1 : 0) << "last piece";
            joined.insert(joined.end(), p.begin() + 8, p.begin() + 8 + c.lengths[i]);
        }
        // The station's view: no ethertype, the sequence in host order, the rest as received.
        Bytes want = f;
        want[12] = want[13] = 0;
        kr_put_le16(&want[16], 0x0203);
        EXPECT_EQ(joined, want);
    }
}

TEST_F(Ecp, FramesNotForTheStationOrTooLongAreDroppedWithoutNotification)
{
    const uint8_t other[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x09};
    EXPECT_EQ(run(ecp_frame(100, other), kUplink), 1u);
    EXPECT_EQ(run(ecp_frame(1515), kUplink), 1u);
    EXPECT_EQ(dp_test::log_count("Bridge sent ECP packet greater than Max Frame Length"), 1);
    EXPECT_TRUE(pieces().empty());
    // From the in-band port the frame goes its way; other ethertypes and a switched-off hand-off pass.
    EXPECT_EQ(run(ecp_frame(100), KR_LTL_INBAND), 0u);
    Bytes ip = ecp_frame(100);
    kr_put_be16(&ip[12], 0x0800);
    EXPECT_EQ(run(ip, kUplink), 0u);
    status(0);
    EXPECT_EQ(run(ecp_frame(100), kUplink), 0u);
    EXPECT_TRUE(pieces().empty());
}

// A standard bridge answers to the group address the station sends to (the
// nearest bridge's until the station sent elsewhere), not to the station's
// MAC: such a frame is the station's from an uplink, and from nowhere else.
TEST_F(Ecp, FramesToTheStationsGroupAddressAreTakenFromUplinks)
{
    const uint8_t nearest[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};
    const uint8_t customer[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    make_port(kChannel, KR_PORT_TYPE_CHAN);
    make_port(60, KR_PORT_TYPE_VIRT);
    // The station sends to 'group' on the uplink.
    const auto station_sends_to = [&](const uint8_t *group) {
        Bytes f = ecp_frame(64, group);
        kr_put_le16(&f[60], kUplink);
        kr_put_le16(&f[62], 0);
        EXPECT_EQ(run(f, KR_LTL_ARP), 1u);
        queued.clear();
    };
    struct Case {
        const char *name;
        const uint8_t *sent_to;   // the station's last destination, null: none yet
        const uint8_t *dst;
        uint32_t src;
        bool taken;
    } cases[] = {
        {"the nearest bridge's address from an uplink", nullptr, nearest, kUplink, true},
        {"from a port channel", nullptr, nearest, kChannel, true},
        {"from a virtual port", nullptr, nearest, 60, false},
        {"another group than the station's", nullptr, customer, kUplink, false},
        {"the group the station sends to now", customer, customer, kUplink, true},
        {"the group it no longer sends to", customer, nearest, kUplink, false},
        {"the station's own MAC still", customer, kStation, kUplink, true},
        {"back to the nearest bridge", nearest, nearest, kUplink, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sent_to != nullptr) station_sends_to(c.sent_to);
        EXPECT_EQ(run(ecp_frame(100, c.dst), c.src), 1u) << "consumed either way";
        const std::vector<Bytes> got = pieces();
        ASSERT_EQ(got.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_EQ(kr_get_le32(&got[0][0]), c.src);
            EXPECT_EQ(Bytes(got[0].begin() + 8, got[0].begin() + 14), Bytes(c.dst, c.dst + 6)) << "as addressed";
        }
    }
}

TEST_F(Ecp, AgentFramesLeaveOnTheUplinkOfTheirTrailerWithoutIt)
{
    struct Case {
        const char *name;
        uint16_t ltl, vlan;
        bool sent;
        uint16_t out_vlan;
    } cases[] = {
        {"native VLAN", kUplink, 0, true, 44},
        {"a VLAN of the agent", kUplink, 300, true, 300},
        {"a port channel in use, its native VLAN", kChannel, 0, true, 55},
        {"a virtual port", 8, 0, false, 0},
        {"a port channel not in use", kChannel + 1, 0, false, 0},
        {"beyond the port table", 900, 0, false, 0},
    };
    make_port(kChannel, KR_PORT_TYPE_CHAN);
    kr_get_ltl_port_entry(kChannel)->cp_info.native_vlan = 55;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        queued.clear();
        Bytes f = ecp_frame(64, kBridge);
        kr_put_le16(&f[60], c.ltl);
        kr_put_le16(&f[62], c.vlan);
        EXPECT_EQ(run(f, KR_LTL_ARP), 1u);
        if (!c.sent) {
            EXPECT_TRUE(queued.empty());
            continue;
        }
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].bytes, Bytes(f.begin(), f.end() - 4)) << "four bytes shorter";
        EXPECT_EQ(queued[0].dst, c.ltl);
        EXPECT_EQ(queued[0].vlan, c.out_vlan);
        EXPECT_EQ(queued[0].src, KR_LTL_INBAND);
        EXPECT_EQ(queued[0].act_src, 11u);
        EXPECT_EQ(queued[0].mask, 0x40000000u);
    }
    EXPECT_TRUE(pieces().empty());
}

// Switching reception off stops the bridge's frames only: the agent's own,
// handed over while it was on or flushed at its stop, still leave on their
// uplink without the trailer, never switched with it.
TEST_F(Ecp, AgentFramesLeaveTheirWayWithReceptionSwitchedOff)
{
    status(0);
    Bytes f = ecp_frame(64, kBridge);
    kr_put_le16(&f[60], kUplink);
    kr_put_le16(&f[62], 0);
    EXPECT_EQ(run(f, KR_LTL_ARP), 1u);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].bytes, Bytes(f.begin(), f.end() - 4));
    EXPECT_EQ(queued[0].dst, kUplink);
    EXPECT_EQ(queued[0].vlan, 44u);
    EXPECT_EQ(run(ecp_frame(100), kUplink), 0u) << "the bridge's frame is switched";
    EXPECT_TRUE(pieces().empty());
}

TEST_F(Ecp, TransmitRequestsMustHoldTheirFrame)
{
    Bytes rec(8 + 64, 0);
    kr_put_le32(&rec[0], kUplink);
    kr_put_le16(&rec[6], 64 << 1);
    Bytes f = ecp_frame(64);
    memcpy(&rec[8], f.data(), f.size());
    uint32_t size = (uint32_t)rec.size();
    EXPECT_EQ(kr_ecp_tx_pdu(0, rec.data(), &size), 0);
    size = (uint32_t)rec.size() - 1;
    EXPECT_EQ(kr_ecp_tx_pdu(0, rec.data(), &size), 2) << "the frame runs past the record";
    size = (uint32_t)rec.size();
    kr_put_le16(&rec[6], 17 << 1);
    EXPECT_EQ(kr_ecp_tx_pdu(0, rec.data(), &size), 2) << "no room for addresses and trailer";
    size = (uint32_t)rec.size();
    kr_put_le16(&rec[6], 64 << 1);
    for (uint32_t ltl : {8u, 21u, 49u, kChannel + 1, 900u}) {
        kr_put_le32(&rec[0], ltl);
        EXPECT_EQ(kr_ecp_tx_pdu(0, rec.data(), &size), 4) << "LTL " << ltl << " is no uplink in use";
    }
    // A relay port may be a port channel: the switch picks its member.
    make_port(kChannel, KR_PORT_TYPE_CHAN);
    kr_put_le32(&rec[0], kChannel);
    EXPECT_EQ(kr_ecp_tx_pdu(0, rec.data(), &size), 0);
    size = 4;
    EXPECT_EQ(kr_ecp_tx_pdu(0, rec.data(), &size), 2);
    EXPECT_EQ(kr_ecp_tx_pdu(0, nullptr, &size), 2);
    EXPECT_EQ(kr_ecp_protocol_status(0, nullptr), 2);
}

}  // namespace
