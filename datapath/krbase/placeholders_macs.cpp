// PLACEHOLDERS for the features of the MAC table and bridge domains not built
// yet: IGMP snooping, overlay segments, VDP provisioning and multi-MAC
// tracking, as the bridge-domain code calls them. Each records its call and
// answers 0 unless a test sets a result; the segment question answers from
// the bridge-domain table as its contract says.
#include <string>

#include "kr_placeholders.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krdump_neighbours.h"

int kr_l2mcast_config_bd(uint32_t hwbd, uint32_t enable)
{
    std::string detail = std::to_string(hwbd) + " " + std::to_string(enable);
    return (int)kr_placeholder_call("kr_l2mcast_config_bd", detail.c_str());
}

void kr_segbd_join_mcast_group(uint32_t group)
{
    kr_placeholder_call("kr_segbd_join_mcast_group", std::to_string(group).c_str());
}

void kr_segbd_leave_mcast_group(uint32_t hwbd, uint32_t group, uint32_t skip)
{
    std::string detail = std::to_string(hwbd) + " " + std::to_string(group) + " " + std::to_string(skip);
    kr_placeholder_call("kr_segbd_leave_mcast_group", detail.c_str());
}

uint32_t kr_set_vxlan_segment_mode(uint32_t hwbd, const void *buf)
{
    std::string detail = std::to_string(hwbd) + " " +
                         (buf != nullptr ? std::to_string(*static_cast<const uint8_t *>(buf)) : "none");
    return (uint32_t)kr_placeholder_call("kr_set_vxlan_segment_mode", detail.c_str());
}

uint32_t kr_set_vxlan_segment_feature(uint32_t hwbd, const void *buf)
{
    std::string detail = std::to_string(hwbd) + " " +
                         (buf != nullptr ? std::to_string(*static_cast<const uint8_t *>(buf)) : "none");
    return (uint32_t)kr_placeholder_call("kr_set_vxlan_segment_feature", detail.c_str());
}

// Whether a live segment domain in unicast mode has MAC distribution.
uint32_t kr_find_macdistr_vxlan(uint32_t, void *buf)
{
    kr_placeholder_call("kr_find_macdistr_vxlan");
    if (buf == nullptr) return 2;
    uint8_t found = 0;
    for (uint32_t h = 1; h < KR_MAX_HWBDS && found == 0; h++) {
        const kr_bd_t *bd = &kr_bd_table[h];
        if (kr_bd_is_live(bd) && bd->bd_type == KR_BD_TYPE_SEGMENT &&
            kr_word_get(bd->segment_mode) == KR_SEG_MODE_UCAST &&
            (kr_word_get(bd->segment_feature) & KR_SEG_FEATURE_MACDISTR) != 0) {
            found = 1;
        }
    }
    *static_cast<uint8_t *>(buf) = found;
    return 0;
}

int kr_vdp_cleanup_provisioning(uint32_t hwbd)
{
    return (int)kr_placeholder_call("kr_vdp_cleanup_provisioning", std::to_string(hwbd).c_str());
}

int kr_vdp_update_urp_vlan(uint32_t urp_ltl, uint32_t vlan, uint32_t del)
{
    std::string detail = std::to_string(urp_ltl) + " " + std::to_string(vlan) + " " + std::to_string(del);
    return (int)kr_placeholder_call("kr_vdp_update_urp_vlan", detail.c_str());
}

int kr_multi_mac_vmotion_l2walker_thread_init(void)
{
    return (int)kr_placeholder_call("kr_multi_mac_vmotion_l2walker_thread_init");
}

int kr_multi_mac_vmotion_l2walker_thread_exit(void)
{
    return (int)kr_placeholder_call("kr_multi_mac_vmotion_l2walker_thread_exit");
}

// ---- What the port VLANs call of the MAC table and IGMP snooping -----------------------------------
#include "krportvlan.h"

// The detail is the LTL (and whether the port had a mapping array).
void kr_multimac_l2bridge_delete(uint32_t *d2b_table, uint32_t ltl)
{
    std::string detail = std::to_string(ltl) + (d2b_table != nullptr ? " map" : " none");
    kr_placeholder_call("kr_multimac_l2bridge_delete", detail.c_str());
}

void kr_l2mcast_send_query(uint32_t vlan, uint32_t ltl)
{
    std::string detail = std::to_string(vlan) + " " + std::to_string(ltl);
    kr_placeholder_call("kr_l2mcast_send_query", detail.c_str());
}

// The IGMP snooping table's groups, as the bridge-domain dump walks them.
int kr_get_next_vlan_v4_group(uint16_t vlan, uint32_t *)
{
    return (int)kr_placeholder_fail("kr_get_next_vlan_v4_group", -1, std::to_string(vlan).c_str());
}

int kr_group_get_ltl(uint16_t vlan, uint32_t group, uint32_t *)
{
    std::string detail = std::to_string(vlan) + " " + std::to_string(group);
    return (int)kr_placeholder_fail("kr_group_get_ltl", -1, detail.c_str());
}
