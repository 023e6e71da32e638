// The single-packet path: the fixed sequence of steps and their stage bits,
// dropped contexts taken out of a chain, and a disabled data path.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "krporttable.h"
#include "krdatapath.h"
#include "krl2table.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "krsched_single.h"
#include "mirror_env.h"
#include "vmksim.h"

using namespace mirror_test;

namespace {

constexpr uint32_t kA = 50, kB = 51, kC = 52;
constexpr uint16_t kVlan = 10;
const uint8_t kMacA[6] = {0x02, 0, 0, 0, 0, 0x0a};
const uint8_t kMacB[6] = {0x02, 0, 0, 0, 0, 0x0b};
uint32_t g_bd = 0;

// The stage bits of the feature steps. Every one is built (the ACL engine's
// 4, 5 and 26, QoS's 6 and 25, flow monitoring's 9 and 27: their own tests
// run them); here they run with no list, policy or monitor, between the others.
constexpr uint32_t kFeatureBits = (1u << 9) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 25) | (1u << 26) | (1u << 27);

uint64_t pool_in_use() { return kr_packet_pool->total_objects - kr_packet_pool->avail_objects; }

class SinglePath : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kr_pvlan_table_init(0, nullptr);
        g_bd = make_bd(kVlan, kVlan, 0);
        ASSERT_NE(g_bd, 0u);
        access_port(kA, kVlan, g_bd);
        access_port(kB, kVlan, g_bd);
        access_port(kC, kVlan, g_bd);
    }
    void SetUp() override
    {
        bridge_rtflush(&ft, 0xff, (uint16_t)g_bd);
        kr_cache_cleanup();
        // B's address is known: A's frames to B go to B alone.
        send(kB, eth_frame(kMacA, kMacB, 64));
        sent().clear();
        kr_datapath_enable();
        live_ = vmksim_PktLiveCount();
        pool_ = pool_in_use();
    }
    void TearDown() override
    {
        kr_datapath_disable();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        EXPECT_EQ(pool_in_use(), pool_) << "contexts leaked";
    }
    static kr_packet_ctx_t *ctx_of(const std::vector<uint8_t> &frame, uint32_t extra_bits)
    {
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(frame), kA);
        EXPECT_NE(ctx, nullptr);
        if (ctx != nullptr) {
            ctx->stage_mask = KR_STAGE_MASK_INIT | extra_bits;
            ctx->sched_link = nullptr;
        }
        return ctx;
    }
    uint64_t live_ = 0, pool_ = 0;
};

TEST_F(SinglePath, StepsRunInTheirOrderEachOnceByItsBit)
{
    const std::vector<uint8_t> frame = eth_frame(kMacB, kMacA, 100);
    const uint64_t rx = kr_get_ltl_port_entry(kA)->rx_packets;
    kr_datapath_sched(ctx_of(frame, kFeatureBits));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].ltl, kB);
    EXPECT_EQ(sent()[0].bytes, frame);
    EXPECT_EQ(kr_get_ltl_port_entry(kA)->rx_packets, rx + 1) << "ingress ran once";
    EXPECT_EQ(bridge_rtlookup(&ft, kMacA, (uint16_t)g_bd), kA) << "the layer-2 lookup learned A";

    sent().clear();
    kr_datapath_sched(ctx_of(frame, 0));
    EXPECT_EQ(sent().size(), 1u) << "no bit, no step";
}

// The VLAN-ACL step drops a frame of VLAN 4095, which has no bridge domain.
TEST_F(SinglePath, ADroppedContextLeavesTheChain)
{
    std::vector<uint8_t> f1 = eth_frame(kMacB, kMacA, 100), f2 = f1, f3 = f1;
    f2[20] = 0xF2;
    f3[20] = 0xF3;
    kr_packet_ctx_t *c1 = ctx_of(f1, 1u << 5), *c2 = ctx_of(f2, 1u << 5), *c3 = ctx_of(f3, 1u << 5);
    // Past the port's ingress, which would give it the port's VLAN.
    c2->stage_mask &= ~1u;
    c2->vlan = 4095;
    c1->sched_link = c2;
    c2->sched_link = c3;
    kr_datapath_sched(c1);
    ASSERT_EQ(sent().size(), 2u) << "the second only is dropped";
    EXPECT_EQ(sent()[0].bytes, f1);
    EXPECT_EQ(sent()[1].bytes, f3);
}

// A flooded context is replaced in the chain by its replicas.
TEST_F(SinglePath, FloodingReplacesTheContextByItsReplicas)
{
    std::vector<uint8_t> unknown = eth_frame(kMacA, kMacA, 100);
    unknown[5] = 0x77;   // to nobody known
    std::vector<uint8_t> after = eth_frame(kMacB, kMacA, 100);
    kr_packet_ctx_t *c1 = ctx_of(unknown, 0), *c2 = ctx_of(after, 0);
    c1->sched_link = c2;
    kr_datapath_sched(c1);
    std::vector<uint32_t> ltls;
    for (const Sent &s : sent()) ltls.push_back(s.ltl);
    EXPECT_EQ(ltls, (std::vector<uint32_t>{kB, kB, kC})) << "the second context, then the replicas behind it";
}

TEST_F(SinglePath, DisabledDataPathFreesTheContextHandedIn)
{
    kr_datapath_disable();
    const std::vector<uint8_t> frame = eth_frame(kMacB, kMacA, 100);
    kr_packet_ctx_t *c1 = ctx_of(frame, 0), *c2 = ctx_of(frame, 0);
    log_clear();
    kr_datapath_sched(c2);
    EXPECT_EQ(log_count("BASE_INTERNAL_ERR BUG: kr_datapath_sched entered with pkt list"), 0);
    c1->sched_link = c2 = ctx_of(frame, 0);
    kr_datapath_sched(c1);
    EXPECT_EQ(log_count("BASE_INTERNAL_ERR BUG: kr_datapath_sched entered with pkt list"), 1);
    EXPECT_TRUE(sent().empty());
    drop_ctx(c2);   // the rest of the chain is the caller's
}

}  // namespace
