// What apply and switch program for the port-security, sticky, DHCP
// snooping, ARP inspection, IP source guard and VLAN-to-segment map items:
// the decision tables of every per-port item, run over these items with
// their own defaults, default sets and resting values. The two-half items
// run once per half; the map is driven through the entry of one VLAN.
#include <gtest/gtest.h>

#include <vector>

#include "item_tables.h"
#include "krport_sec_cache.h"

namespace {

using namespace port_item_tables;

constexpr uint32_t kVlan = 100;

// The ARP inspection rate half: the burst interval is 7 in both values, so
// the default set is judged on the rate alone.
void set_dai_rate(intf_cache *n, uint32_t cv, uint32_t tv)
{
    n->dai_rate = cv;
    n->temp_dai_rate = tv;
    n->dai_burst = n->temp_dai_burst = 7;
}

const std::vector<item_case> &items()
{
    // Port security and sticky rest at their defaults and compare them at
    // apply also when not re-sent; the snooping halves carry the other
    // half's flag at reprogram and know no default set at switch.
    static const std::vector<item_case> v = {
        {"psec enable", 10, 13, 0x01, KR_PCFG_PSEC_ENABLE, KR_PCFG_F_PSEC_ENABLE, 0, {0}, {1, 7}, 0,
         PORT_ITEM_PAIR(ps_enable, temp_ps_enable), 4, true},
        // Learning off is a setting: only 1 means nothing configured.
        {"psec learn", 11, 14, 0x01, KR_PCFG_PSEC_LEARN, KR_PCFG_F_PSEC_LEARN, 1, {1}, {0, 5}, 1,
         PORT_ITEM_PAIR(ps_learn, temp_ps_learn), 4, true},
        // At most 1, as unsigned: all ones is a maximum, not nothing.
        {"psec max addresses", 12, 15, 0x01, KR_PCFG_PSEC_MAX_ADDR, KR_PCFG_F_PSEC_MAX_ADDR, 1, {0, 1},
         {5, 0xFFFFFFFFu}, 1, PORT_ITEM_PAIR(ps_max_addr, temp_ps_max_addr), 4, true},
        {"psec aging time", 13, 16, 0x01, KR_PCFG_PSEC_AGE_TIME, KR_PCFG_F_PSEC_AGE_TIME, 0, {0}, {60, 1440}, 0,
         PORT_ITEM_PAIR(ps_age_time, temp_ps_age_time), 4, true},
        {"psec aging type", 14, 17, 0x01, KR_PCFG_PSEC_AGE_TYPE, KR_PCFG_F_PSEC_AGE_TYPE, 1, {0, 1},
         {2, 0x80000000u}, 1, PORT_ITEM_PAIR(ps_age_type, temp_ps_age_type), 4, true},
        {"sticky", 15, 18, 0x01, KR_PCFG_PSEC_STICKY, KR_PCFG_F_PSEC_STICKY, 2, {0, 2}, {1, 3}, 2,
         PORT_ITEM_PAIR(ps_sticky, temp_ps_sticky), 4, true},
        {"DHCP trust", 16, 19, 0x01, KR_PCFG_DHCPS_TRUST, KR_PCFG_F_DHCPS_TRUST, 0, {0}, {1, 255}, 0,
         PORT_ITEM_PAIR(dhcps_trust, temp_dhcps_trust), 1, false, false, KR_PCFG_F_DHCPS_RATE},
        {"DHCP rate", 16, 19, 0x01, KR_PCFG_DHCPS_RATE, KR_PCFG_F_DHCPS_RATE, 10000, {0, 10000}, {500, 2048}, 0,
         PORT_ITEM_PAIR(dhcps_rate, temp_dhcps_rate), 4, false, false, KR_PCFG_F_DHCPS_TRUST},
        {"ARP inspection trust", 17, 20, 0x01, KR_PCFG_DAI_TRUST, KR_PCFG_F_DAI_TRUST, 0, {0}, {1, 2}, 0,
         PORT_ITEM_PAIR(dai_trust, temp_dai_trust), 1, false, false, KR_PCFG_F_DAI_RATE},
        {"ARP inspection rate", 17, 20, 0x01, KR_PCFG_DAI_RATE, KR_PCFG_F_DAI_RATE, 15, {0, 15}, {100, 1}, 0,
         set_dai_rate, [](const intf_cache *n) { return n->dai_rate; },
         [](const intf_cache *n) { return n->temp_dai_rate; }, 4, false, false, KR_PCFG_F_DAI_TRUST},
        {"IP source guard", 18, 21, 0x01, KR_PCFG_IPSG, KR_PCFG_F_IPSG, 0, {0}, {1, 2}, 0, PORT_ITEM_PAIR(ipsg, temp_ipsg),
         1},
        {"VLAN-to-segment map", 19, 22, 0x01, KR_PCFG_VLAN_VXLAN_MAP + 2 * kVlan, KR_PCFG_F_VLAN_VXLAN_MAP, 0, {0},
         {4097, 5000}, 0, 
         [](intf_cache *n, uint32_t cv, uint32_t tv) {
             kr_vxlan_map_set(&n->vlan_vxlan_map, kVlan, (uint16_t)cv);
             kr_vxlan_map_set(&n->temp_vlan_vxlan_map, kVlan, (uint16_t)tv);
         },
         [](const intf_cache *n) { return (uint32_t)kr_vxlan_map_get(&n->vlan_vxlan_map, kVlan); },
         [](const intf_cache *n) { return (uint32_t)kr_vxlan_map_get(&n->temp_vlan_vxlan_map, kVlan); }, 2, true},
    };
    return v;
}

PORT_ITEM_TABLE_TESTS(SecPortItems, items)

}  // namespace
