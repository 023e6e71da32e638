// The IP database learning the senders of frames through the real layer-2
// lookup: a tagged virtual port's IPv4 and ARP senders (scapy's frames,
// tests/fixtures/frame_in/make_ipdb_frames.py), senders without an address
// and other kinds teaching nothing, an untagged port not tracked, a sender
// seen again refreshed, and one seen from another port moved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_env.h"
#include "kr_bytes.h"
#include "krporttable.h"
#include "krbd.h"
#include "kripdb.h"
#include "krl2_lookup.h"
#include "krparse.h"
#include "krsched.h"
#include "unit/dp_notify_tap.h"
#include "vmksim.h"

namespace {

using namespace frame_test;

constexpr uint32_t kVm = 60, kVm2 = 61;
constexpr uint16_t kVlan = 120;
constexpr uint32_t kSwbd = 320;

class IpdbParse : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_test::notify_tap_start();
        hwbd_ = make_bd(kSwbd, kVlan, 0);
        ASSERT_NE(hwbd_, 0u);
        for (uint32_t ltl : {kVm, kVm2}) ASSERT_NE(make_port(ltl, KR_PORT_MODE_ACCESS, kVlan), nullptr);
        kr_get_ltl_port_entry(kVm)->sgt = 7;
        kr_get_ltl_port_entry(kVm2)->sgt = 7;
        kr_ipdb_exit();
        ASSERT_EQ(kr_ipdb_init(), 0);
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        for (uint32_t ltl : {kVm, kVm2}) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
            if (e != nullptr && e->valid) kr_destroy_port(ltl, nullptr);
        }
        uint32_t destroyer = KR_BD_CREATOR_AGENT;
        kr_bd_destroy(hwbd_, &destroyer, 0);
        dp_test::notify_take();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
    }
    // One frame from 'src' through the layer-2 lookup in the test's domain.
    void lookup(const char *frame, uint32_t src)
    {
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame(frame), kVlan), src);
        ASSERT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(src), 0, -1), 0u) << frame;
        ctx->bd = (uint16_t)hwbd_;
        kr_layer2_lookup(ctx);
        drop_ctx(ctx);
    }
    // The IP table's entries as (address, LTL, bridge domain, keepalive).
    static std::vector<std::vector<uint32_t>> entries()
    {
        std::vector<std::vector<uint32_t>> out;
        uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
        while (kr_ipdb_get_next_ip_table_entry(0, rec) == 0 && kr_get_le32(rec) != 0)
            out.push_back({kr_get_le32(rec), kr_get_le32(rec + 4), kr_get_le32(rec + 12), rec[10]});
        return out;
    }
    static std::vector<uint8_t> opcodes()
    {
        std::vector<uint8_t> out;
        for (const dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == KR_DP_NOTIFY_IPDB) out.push_back(n.data[18]);
        return out;
    }

    uint32_t hwbd_ = 0;
    uint64_t live_ = 0;
};

TEST_F(IpdbParse, SendersOfATaggedPortAreLearnt)
{
    struct Case {
        const char *frame;
        uint32_t learnt;   // 0: nothing
    };
    const Case cases[] = {
        {"ipdb_ipv4", 0x0A140005},
        {"ipdb_arp", 0x0A140006},
        {"ipdb_arp_probe", 0},
        {"ipdb_ipv4_zero", 0},
        {"ipdb_ipv6", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        kr_ipdb_exit();
        ASSERT_EQ(kr_ipdb_init(), 0);
        dp_test::notify_take();
        lookup(c.frame, kVm);
        if (c.learnt == 0) {
            EXPECT_TRUE(entries().empty());
            EXPECT_TRUE(opcodes().empty());
        } else {
            EXPECT_EQ(entries(), (std::vector<std::vector<uint32_t>>{{c.learnt, kVm, hwbd_, 0}}));
            EXPECT_EQ(opcodes(), std::vector<uint8_t>{1});
        }
    }
    // A port without a tag is not tracked.
    kr_ipdb_exit();
    ASSERT_EQ(kr_ipdb_init(), 0);
    kr_get_ltl_port_entry(kVm)->sgt = 0;
    lookup("ipdb_ipv4", kVm);
    EXPECT_TRUE(entries().empty());
}

// Seen again, a sender is refreshed (its keepalive count back to 0) and
// nothing is told; seen from another port it moves.
TEST_F(IpdbParse, ASenderSeenAgainIsRefreshedOrMoved)
{
    lookup("ipdb_ipv4", kVm);
    ASSERT_EQ(entries().size(), 1u);
    kr_ipdb_ip_table[0x0A140005 % 16].head->ka = 3;
    opcodes();
    lookup("ipdb_ipv4", kVm);
    EXPECT_EQ(entries(), (std::vector<std::vector<uint32_t>>{{0x0A140005, kVm, hwbd_, 0}}));
    EXPECT_TRUE(opcodes().empty());
    lookup("ipdb_ipv4", kVm2);
    EXPECT_EQ(entries(), (std::vector<std::vector<uint32_t>>{{0x0A140005, kVm2, hwbd_, 0}}));
    EXPECT_EQ(opcodes(), std::vector<uint8_t>{3});
}

}  // namespace
