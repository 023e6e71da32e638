// Replays at the cache's level on the real data path: a switchover to a
// supervisor still replaying, a fresh cache over a data path that holds the
// earlier configuration, and a replay abandoned with its supervisor.
#include <cstring>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "vlan_env.h"

namespace {

using namespace vlan_test;

using vl = std::vector<uint32_t>;
constexpr uint32_t kLtl = 100;
const uint8_t m1[6] = {0x00, 0x0c, 0x29, 3, 0, 1};
const uint8_t m2[6] = {0x00, 0x0c, 0x29, 3, 0, 2};

class Replay : public VlanRows {
protected:
    // Owner A's configuration, replayed and applied: VLANs 10 and 20, IGMP
    // snooping off on 20, 20 a primary, m1 in 10.
    dov_info *applied_owner()
    {
        dov_info *a = record(1, KR_DOV_STATE_MODINS_START);
        vlan_item(a, {10, 20});
        snoop_item(a, KR_CFG_TYPE_IGMP_VLAN, {20});
        pvlan_type(a, 20, 3);
        mac_item(a, 10, mac_record(m1, kLtl, 10));
        a->state = KR_DOV_STATE_MODINS_END;
        EXPECT_EQ(kr_dov_cache_apply(a, 0), 0);
        EXPECT_TRUE(bd_exists(10) && bd_exists(20) && dp_has_mac(10, m1));
        return a;
    }
};

TEST_F(Replay, ASwitchoverToASupervisorStillReplayingEndsWithItsWholeConfiguration)
{
    dov_info *a = applied_owner();
    a->role = KR_DOV_ROLE_SLAVE;
    dov_info *b = record(2, KR_DOV_STATE_MODINS_START);
    b->role = KR_DOV_ROLE_MASTER;
    // B replays: VLANs 20 and 30, IGMP snooping off on 30, 30 a primary, m2
    // in 30.
    EXPECT_EQ(vlan_item(b, {20, 30}), 1);
    EXPECT_EQ(snoop_item(b, KR_CFG_TYPE_IGMP_VLAN, {30}), 1);
    EXPECT_EQ(pvlan_type(b, 30, 3), 1);
    EXPECT_EQ(mac_item(b, 30, mac_record(m2, kLtl, 30)), 1);
    clear_records();
    ASSERT_EQ(kr_dov_switchover_cache(b, 0), 0);

    EXPECT_FALSE(bd_exists(10));
    EXPECT_TRUE(bd_exists(20) && bd_exists(30));
    EXPECT_EQ(igmp_enabled(20), 1);
    EXPECT_EQ(igmp_enabled(30), 0);
    uint32_t primary = 0, type = 0;
    pvlan_entry(30, primary, type);
    EXPECT_EQ(primary, 30u);
    EXPECT_EQ(type, 3u);
    pvlan_entry(20, primary, type);
    EXPECT_EQ(type, 0u);
    EXPECT_TRUE(dp_has_mac(30, m2));
    EXPECT_FALSE(dp_has_mac(10, m1));
    // B's cache holds its configuration, the old owner's cache is unchanged.
    EXPECT_EQ(memcmp(kr_rix_rt_info.cfg_owner_mac, b->mac, 6), 0);
    EXPECT_EQ(members(b->cache.vlan_cache.vlan.cached), (vl{20, 30}));
    EXPECT_EQ(b->cache.vlan_cache.vlan.temp, nullptr);
    EXPECT_EQ(members(a->cache.vlan_cache.vlan.cached), (vl{10, 20}));
}

TEST_F(Replay, AFreshCacheOverADataPathWithTheEarlierConfigurationLosesNothing)
{
    // What an earlier run of the agent left: VLANs 10 and 20, m1 in 10.
    create_vlans({10, 20});
    std::vector<uint8_t> r = mac_record(m1, kLtl, 10);
    ASSERT_EQ(kr_dpa_call_indirect1(17, hwbd_of(10), KR_DPA_COPY_IN, r.data(), 36, nullptr), 0);
    // The restarted agent's record of the supervisor, replaying 10 and 30 with m1 and m2.
    dov_info *a = record(1, KR_DOV_STATE_MODINS_START);
    vlan_item(a, {10, 30});
    mac_item(a, 10, mac_record(m1, kLtl, 10));
    mac_item(a, 30, mac_record(m2, kLtl, 30));
    a->state = KR_DOV_STATE_MODINS_END;
    ASSERT_EQ(kr_dov_cache_apply(a, 0), 0);
    EXPECT_TRUE(bd_exists(10) && bd_exists(30));
    EXPECT_TRUE(dp_has_mac(10, m1));
    EXPECT_TRUE(dp_has_mac(30, m2));
    EXPECT_EQ(members(a->cache.vlan_cache.vlan.cached), (vl{10, 30}));
    // The next replay without 10 removes it: the cache knows it now.
    a->state = KR_DOV_STATE_MODINS_START;
    vlan_item(a, {30});
    mac_item(a, 30, mac_record(m2, kLtl, 30));
    a->state = KR_DOV_STATE_MODINS_END;
    ASSERT_EQ(kr_dov_cache_apply(a, 0), 0);
    EXPECT_FALSE(bd_exists(10));
    EXPECT_TRUE(bd_exists(30) && dp_has_mac(30, m2));
}

TEST_F(Replay, AReplayAbandonedWithItsSupervisorLeavesCacheAndDataPathAsTheyWere)
{
    dov_info *a = applied_owner();
    a->state = KR_DOV_STATE_MODINS_START;
    vlan_item(a, {30});
    snoop_item(a, KR_CFG_TYPE_DHCPS_VLAN, {30});
    pvlan_type(a, 30, 4);
    mac_item(a, 10, mac_record(m2, kLtl, 10));
    clear_records();
    // The supervisor is lost: its replay is dropped, not applied.
    ASSERT_EQ(kr_dov_cache_temp_cleanup(&a->cache, 0), 0);
    EXPECT_TRUE(ops_of({361, 362, 365, 424, 425, 360, 149, 16, 17, 18, 363}).empty());
    kr_vlan_cache_t &vc = a->cache.vlan_cache;
    EXPECT_EQ(members(vc.vlan.cached), (vl{10, 20}));
    EXPECT_EQ(vc.vlan.temp, nullptr);
    EXPECT_EQ(members(vc.igmp_vlan.cached), (vl{20}));
    EXPECT_EQ(vc.dhcps_vlan.temp, nullptr);
    ASSERT_NE(vc.pvlan[20], nullptr);
    EXPECT_EQ(vc.pvlan[20]->type, 3);
    EXPECT_EQ(vc.pvlan[30], nullptr);
    EXPECT_EQ(kr_int32_list_count(&vc.mac[10]->cached), 1u);
    EXPECT_EQ(kr_int32_list_count(&vc.mac[10]->temp), 0u);
    EXPECT_TRUE(bd_exists(10) && bd_exists(20));
    EXPECT_FALSE(bd_exists(30));
    EXPECT_TRUE(dp_has_mac(10, m1));
    EXPECT_FALSE(dp_has_mac(10, m2));
}

}  // namespace
