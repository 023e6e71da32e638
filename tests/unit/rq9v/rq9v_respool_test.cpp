// Uplink resource pools through rq9v: the 64 slots over the host's pools,
// queue settings on an uplink under the port access rule, packet tags and
// statistics, and the two deferred calls.
#include "rq9v_test_util.h"

using namespace rq9v_test;

namespace {

class Respool : public Rq9vTest {
protected:
    void SetUp() override
    {
        Rq9vTest::SetUp();
        create_switch();
        up = port(VMKSIM_PORT_UPLINK, "vmnic0", 5);
    }
    vmk_PortID up = 0;
};

TEST_F(Respool, SixtyFourPoolsFillTheSlotsInOrderAndNoHostPoolIsLeftBehind)
{
    EXPECT_EQ(kr_platform_is_respool_supported(), 0);
    for (uint32_t i = 0; i < 64; i++) {
        uint32_t id = 99;
        ASSERT_EQ(kr_platform_create_resourcepool(&id, ("kr_respool." + std::to_string(i)).c_str()), 0);
        EXPECT_EQ(id, i);
    }
    uint32_t id = 99;
    EXPECT_EQ(kr_platform_create_resourcepool(&id, "kr_respool.64"), -2);
    EXPECT_EQ(vmksim_ResPools("dvs0").size(), 64u);   // no 65th pool left added
    EXPECT_EQ(kr_platform_delete_resourcepool(64), -1);
    EXPECT_EQ(kr_platform_delete_resourcepool(3), 0);
    EXPECT_EQ(kr_platform_delete_resourcepool(3), -1);
    EXPECT_NE(vmksim_LogText("rq9v").find("delete respool - idx 3 is not set"), std::string::npos);
    ASSERT_EQ(kr_platform_create_resourcepool(&id, "again"), 0);
    EXPECT_EQ(id, 3u);   // the lowest free slot
    // A refusal of the host is its status, and the slot stays free.
    vmksim_FailNext("vmk_PortsetAddResPool", VMK_NO_RESOURCES);
    ASSERT_EQ(kr_platform_delete_resourcepool(3), 0);
    EXPECT_EQ(kr_platform_create_resourcepool(&id, "refused"), static_cast<int>(VMK_NO_RESOURCES));
    ASSERT_EQ(kr_platform_create_resourcepool(&id, "refused"), 0);
    EXPECT_EQ(id, 3u);
}

TEST_F(Respool, WithoutASwitchNothingIsCreated)
{
    ASSERT_EQ(vmksim_PortsetDestroy("dvs0"), VMK_OK);
    uint32_t id = 0;
    EXPECT_EQ(kr_platform_create_resourcepool(&id, "p"), -1);
    EXPECT_EQ(kr_platform_config_resourcepool_queue(1, 0, 1, 1, 0), -1);
    EXPECT_EQ(kr_platform_tag_packet(nullptr, 0), -1);
}

TEST_F(Respool, QueueSettingsReachTheUplink)
{
    uint32_t id = 0;
    ASSERT_EQ(kr_platform_create_resourcepool(&id, "kr_respool.1"), 0);
    EXPECT_EQ(kr_platform_config_resourcepool_queue(up, 64, 1, 1, 0), -1);
    EXPECT_EQ(kr_platform_config_resourcepool_queue(up, 5, 1, 1, 0), -2);
    ASSERT_EQ(kr_platform_config_resourcepool_queue(up, id, 0x100000007ull, 0, 0), 0);
    vmk_PortsetResPoolCfg cfg{};
    ASSERT_TRUE(vmksim_ResPoolPortCfg(up, "kr_respool.1", &cfg));
    EXPECT_EQ(cfg.reservation, 7u);   // the low 32 bits
    EXPECT_EQ(cfg.limit, 0xFFFFFFFFu);
    EXPECT_EQ(cfg.shares, 0u);
    EXPECT_EQ(cfg.priorityTag, 0xFE);
    EXPECT_EQ(cfg.queueLength, 0xFFFFFFFFu);   // queue length 0
    EXPECT_TRUE(vmksim_ResPoolSchedActive(up));
    ASSERT_EQ(kr_platform_config_resourcepool_queue(up, id, 5, 40, 1), 0);
    ASSERT_TRUE(vmksim_ResPoolPortCfg(up, "kr_respool.1", &cfg));
    EXPECT_EQ(cfg.queueLength, 40u);
    EXPECT_EQ(kr_platform_remove_resourcepool_queue(up, id), 0);
    EXPECT_FALSE(vmksim_ResPoolPortCfg(up, "kr_respool.1", nullptr));
    EXPECT_EQ(kr_platform_remove_resourcepool_queue(up, id), static_cast<int>(VMK_NOT_FOUND));
    EXPECT_EQ(kr_platform_remove_resourcepool_queue(up, 9), -2);
    EXPECT_EQ(kr_platform_remove_resourcepool_queue(up, 99), -1);
    // Under the mutable handle of a port operation the portset is not taken again.
    int rc = -5;
    log.in_port_hook = [&](uint32_t state, wyr_port_state_t *rec) {
        if (state == 3) rc = kr_platform_config_resourcepool_queue(rec->port_id, id, 9, 9, 0);
    };
    ASSERT_EQ(vmksim_PortDisable(up), VMK_OK);
    log.in_port_hook = nullptr;
    EXPECT_EQ(rc, 0);
    // Under the immutable handle of frame reception it is refused.
    vmk_PortID vm = port(VMKSIM_PORT_VNIC, "a", 1);
    log.in_list_hook = [&](uint32_t p) { rc = kr_platform_config_resourcepool_queue(p, id, 9, 9, 0); };
    ASSERT_EQ(vmksim_PortInject(vm, {frame(1)}), VMK_OK);
    log.in_list_hook = nullptr;
    EXPECT_EQ(rc, -1);
    // The deferred call hands its queue length through as it is.
    ASSERT_EQ(deprecated_kr_platform_config_resourcepool_queue(up, id, 3, 0), 0);
    EXPECT_TRUE(eventually([&] { return vmksim_ResPoolPortCfg(up, "kr_respool.1", &cfg) && cfg.reservation == 3; }));
    EXPECT_EQ(cfg.queueLength, 0u);
    EXPECT_EQ(deprecated_kr_platform_config_resourcepool_queue(up, 64, 3, 0), -1);
}

TEST_F(Respool, PacketsAreTaggedWithTheirPoolAndTheTagIsGivenBack)
{
    uint32_t id = 0;
    ASSERT_EQ(kr_platform_create_resourcepool(&id, "p"), 0);
    vmk_PktHandle *pkt = packet(1);
    EXPECT_EQ(kr_platform_tag_packet(nullptr, id), -2);
    EXPECT_EQ(kr_platform_tag_packet(pkt, 7), -3);
    EXPECT_EQ(kr_platform_tag_packet(pkt, 64), -1);
    ASSERT_EQ(kr_platform_tag_packet(pkt, id), 0);
    std::vector<vmksim_ResPoolInfo> pools = vmksim_ResPools("dvs0");
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(kr_platform_get_packet_tag(pkt), pools[0].tag);
    EXPECT_EQ(pools[0].tagsTaken, 0u);
    vmksim_FailNext("vmk_PktResPoolTagSet", VMK_FAILURE);
    EXPECT_EQ(kr_platform_tag_packet(pkt, id), static_cast<int>(VMK_FAILURE));
    EXPECT_EQ(vmksim_ResPools("dvs0")[0].tagsTaken, 0u);
    EXPECT_EQ(kr_platform_get_packet_tag(nullptr), 0xFFFFFFFFu);
    vmk_PktRelease(pkt);
    EXPECT_EQ(kr_platform_delete_resourcepool(id), 0);   // no tag held back
}

TEST_F(Respool, StatisticsCountDropsAsReceivedAndTheDeferredCallLagsOneRound)
{
    uint32_t id = 0;
    ASSERT_EQ(kr_platform_create_resourcepool(&id, "p"), 0);
    ASSERT_TRUE(vmksim_ResPoolSetStats(up, "p", {10, 1000, 8, 800, 3, 300}));
    kr_respool_stats_t s{};
    ASSERT_EQ(kr_platform_get_queue_statistics(up, id, &s), 0);
    EXPECT_EQ(s.pkts_in, 13u);
    EXPECT_EQ(s.bytes_in, 1300u);
    EXPECT_EQ(s.pkts_out, 8u);
    EXPECT_EQ(s.pkts_dropped, 3u);
    EXPECT_EQ(kr_platform_get_queue_statistics(up, 5, &s), -1);
    EXPECT_EQ(kr_platform_get_queue_statistics(up, 64, &s), -1);
    // The first deferred read gives zeros; the job it queued brings the host's
    // figures. The helper waits until the read is done, as it may on a busy host.
    vmksim_HelperStall(rq9v::helper, true);
    ASSERT_EQ(deprecated_kr_platform_get_queue_statistics(up, id, &s), 0);
    EXPECT_EQ(s.pkts_in, 0u);
    vmksim_HelperStall(rq9v::helper, false);
    EXPECT_TRUE(eventually([] { return rq9v::helper_count() == 0; }));
    ASSERT_EQ(deprecated_kr_platform_get_queue_statistics(up, id, &s), 0);
    EXPECT_EQ(s.pkts_in, 10u);   // as the host gives them, drops not added
    EXPECT_EQ(s.bytes_dropped, 300u);
    EXPECT_EQ(deprecated_kr_platform_get_queue_statistics(up, 64, &s), -1);
}

}  // namespace
