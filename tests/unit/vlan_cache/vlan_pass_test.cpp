// One supervisor's whole VLAN configuration replayed and applied through the
// framework on the real data path: the order of the data-path calls across
// the rows, and what the data path holds afterwards.
#include <algorithm>
#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "krintf_cache.h"
#include "krport_cfg_rec.h"
#include "krport_items.h"
#include "vlan_env.h"

// Per-port rows in place of the agent's: the admin-state row pushes "up" at
// every apply, so that each port node costs exactly one record, whatever the
// real rows would push for it.
#define STAND_IN_ITEM(stem)                                                                                  \
    int kr_##stem##_update_cache(intf_cache *, kr_cfg_spec_t *) { return 1; }                                \
    int kr_##stem##_delete_cache(intf_cache *) { return 0; }                                                 \
    int kr_##stem##_apply_cache(intf_cache *, kr_port_config_t *rec, uint8_t *changed)                       \
    {                                                                                                        \
        if (std::string(#stem) != "port_state") return 0;                                                    \
        kr_pcfg_push_u32(rec, KR_PCFG_ADMIN_STATE, KR_PCFG_F_ADMIN_STATE, 1);                                \
        *changed = 1;                                                                                        \
        return 0;                                                                                            \
    }                                                                                                        \
    int kr_##stem##_switch_cache(intf_cache *, intf_cache *, kr_port_config_t *, uint8_t *) { return 0; }    \
    int kr_##stem##_temp_cleanup_cache(intf_cache *, uint32_t) { return 0; }
KR_INTF_ITEM_STEMS(STAND_IN_ITEM)
// The DHCP snooping agent's feature removal asks the real rows' clean-up, which stands in here too.
int kr_dhcps_intf_cache_cleanup(kr_cfg_spec_t *) { return 0; }
// What the port-channel row asks of the VLAN-list rows stood in above.
int kr_remove_intf_all_vlans_except_native(intf_cache *, uint32_t) { return 0; }
int kr_remove_intf_all_pvlans_except_native(intf_cache *, uint32_t) { return 0; }
int kr_port_sgid_cache_node_init(intf_cache *n) { return (n->sgid = KR_SGID_NONE), 0; }
int kr_port_pinned_sgid_cache_node_init(intf_cache *) { return 0; }
int kr_port_psec_cache_node_init(intf_cache *) { return 0; }
int kr_port_vlan_vxlan_map_cache_node_init(intf_cache *) { return 0; }
int kr_port_vns_org_init_cache(intf_cache *) { return 0; }
int kr_port_vns_svcbind_init_cache(intf_cache *) { return 0; }

namespace {

using namespace vlan_test;

constexpr uint32_t kVeth = 100;
const uint8_t mac_a[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
const uint8_t mac_b[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
const uint8_t mac_c[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x03};
const uint8_t mac_d[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x04};

class VlanPass : public VlanRows {
protected:
    // The first replay: VLANs 10, 20, 30; IGMP snooping off on 20 and 30;
    // DHCP snooping on 10, ARP inspection on 20; 20 a primary with 30 its
    // isolated VLAN; MACs a and b in 10, c in 30.
    void first_replay(dov_info *s)
    {
        s->state = KR_DOV_STATE_MODINS_START;
        EXPECT_EQ(vlan_item(s, {10, 20, 30}), 1);
        EXPECT_EQ(snoop_item(s, KR_CFG_TYPE_IGMP_VLAN, {20, 30}), 1);
        EXPECT_EQ(snoop_item(s, KR_CFG_TYPE_DHCPS_VLAN, {10}), 1);
        EXPECT_EQ(snoop_item(s, KR_CFG_TYPE_DAI_VLAN, {20}), 1);
        EXPECT_EQ(pvlan_type(s, 20, 3), 1);
        EXPECT_EQ(pvlan_type(s, 30, 4), 1);
        EXPECT_EQ(pvlan_assoc(s, 30, 20), 1);
        EXPECT_EQ(mac_item(s, 10, mac_record(mac_a, kVeth, 10)), 1);
        EXPECT_EQ(mac_item(s, 10, mac_record(mac_b, kVeth, 10)), 1);
        EXPECT_EQ(mac_item(s, 30, mac_record(mac_c, kVeth, 30)), 1);
        s->state = KR_DOV_STATE_MODINS_END;
    }
};

TEST_F(VlanPass, ApplyRunsTheRowsInOrderAndTheDataPathEndsWithTheReplayedConfiguration)
{
    make_port(kVeth);
    dov_info *s = record(1, KR_DOV_STATE_MODINS_END);
    ASSERT_NE(s, nullptr);
    kr_cfg_spec_t port{};
    uint32_t one = 1;
    port.ltl_or_vlan = kVeth;
    port.cfg_type = KR_CFG_TYPE_INTF;
    port.sub_type = 3;
    port.value = &one;
    kr_intf_update_cache(&s->cache, &port);

    first_replay(s);
    ASSERT_EQ(kr_dov_cache_apply(s, 0), 0);
    EXPECT_TRUE(bd_exists(10) && bd_exists(20) && bd_exists(30));
    EXPECT_EQ(igmp_enabled(20), 0);
    EXPECT_EQ(igmp_enabled(10), 1);
    uint32_t primary = 0, type = 0;
    pvlan_entry(30, primary, type);
    EXPECT_EQ(primary, 20u);
    EXPECT_TRUE(dp_has_mac(10, mac_a) && dp_has_mac(10, mac_b) && dp_has_mac(30, mac_c));

    // The second replay: VLAN 20 and 30 are gone, 40 is new; IGMP snooping
    // off on 30 and 40; DHCP snooping not re-sent; ARP inspection on 40;
    // no private VLAN; MAC a kept, b dropped, c's VLAN gone, d new in 40.
    kr_intf_update_cache(&s->cache, &port);
    s->state = KR_DOV_STATE_MODINS_START;
    EXPECT_EQ(vlan_item(s, {10, 40}), 1);
    EXPECT_EQ(snoop_item(s, KR_CFG_TYPE_IGMP_VLAN, {30, 40}), 1);
    EXPECT_EQ(snoop_item(s, KR_CFG_TYPE_DAI_VLAN, {40}), 1);
    EXPECT_EQ(mac_item(s, 10, mac_record(mac_a, kVeth, 10)), 1);
    EXPECT_EQ(mac_item(s, 40, mac_record(mac_d, kVeth, 40)), 1);
    s->state = KR_DOV_STATE_MODINS_END;
    clear_records();
    ASSERT_EQ(kr_dov_cache_apply(s, 0), 0);

    // 361; 360 and 149; 365, 424 and 425; the port records; the MACs (a
    // looked up and re-added, b and c removed, d added); 362.
    std::vector<uint32_t> order;
    for (uint32_t op : ops_of({361, 360, 149, 365, 424, 425, 363, 16, 17, 18, 362}))
        if (order.empty() || order.back() != op) order.push_back(op);
    EXPECT_EQ(order, (std::vector<uint32_t>{361, 360, 149, 365, 424, 425, 363, 16, 17, 18, 17, 362}));

    auto call = [](uint32_t op, size_t nth = 0) -> const dp_call * {
        for (const dp_call &c : calls())
            if (c.op == op && nth-- == 0) return &c;
        return nullptr;
    };
    ASSERT_NE(call(361), nullptr);
    EXPECT_EQ(members(call(361)->sent), (std::vector<uint32_t>{40}));
    // IGMP: 40 newly off; 20 would be on again, but its VLAN is being deleted.
    ASSERT_EQ(ops_of({365}).size(), 1u);
    EXPECT_EQ(call(365)->arg, 0u);
    EXPECT_EQ(members(call(365)->sent), (std::vector<uint32_t>{40}));
    // DHCP snooping not re-sent: off on 10 (action 1).
    ASSERT_EQ(ops_of({424}).size(), 1u);
    EXPECT_EQ(members(call(424)->sent), (std::vector<uint32_t>{10}));
    EXPECT_EQ(kr_get_le32(&call(424)->sent[516]), 1u);
    // ARP inspection: off on 20, then on on 40.
    ASSERT_EQ(ops_of({425}).size(), 2u);
    EXPECT_EQ(members(call(425, 0)->sent), (std::vector<uint32_t>{20}));
    EXPECT_EQ(kr_get_le32(&call(425, 0)->sent[516]), 1u);
    EXPECT_EQ(members(call(425, 1)->sent), (std::vector<uint32_t>{40}));
    EXPECT_EQ(kr_get_le32(&call(425, 1)->sent[516]), 0u);
    ASSERT_NE(call(362), nullptr);
    EXPECT_EQ(members(call(362)->sent), (std::vector<uint32_t>{20, 30}));

    EXPECT_TRUE(bd_exists(10) && bd_exists(40));
    EXPECT_FALSE(bd_exists(20) || bd_exists(30));
    EXPECT_EQ(igmp_enabled(40), 0);
    EXPECT_EQ(igmp_enabled(10), 1);
    pvlan_entry(30, primary, type);
    EXPECT_EQ(primary, 30u);
    EXPECT_EQ(type, 0u);
    pvlan_entry(20, primary, type);
    EXPECT_EQ(type, 0u);
    EXPECT_TRUE(dp_has_mac(10, mac_a));
    EXPECT_FALSE(dp_has_mac(10, mac_b));
    EXPECT_TRUE(dp_has_mac(40, mac_d));

    // The cache now holds what was re-sent, and nothing is pending.
    EXPECT_EQ(members(s->cache.vlan_cache.vlan.cached), (std::vector<uint32_t>{10, 40}));
    EXPECT_EQ(s->cache.vlan_cache.vlan.temp, nullptr);
    EXPECT_EQ(members(s->cache.vlan_cache.igmp_vlan.cached), (std::vector<uint32_t>{30, 40}));
    EXPECT_EQ(s->cache.vlan_cache.pvlan[20], nullptr);
    EXPECT_EQ(s->cache.vlan_cache.pvlan[30], nullptr);
    EXPECT_EQ(kr_int32_list_count(&s->cache.vlan_cache.mac[10]->cached), 1u);
    EXPECT_EQ(kr_int32_list_count(&s->cache.vlan_cache.mac[30]->cached), 0u);
}

}  // namespace
