// PLACEHOLDERS for the features of the MAC table and bridge domains not built
// yet: IGMP snooping, overlay segments, VDP provisioning and multi-MAC
// tracking, as the bridge-domain code calls them. Each records its call and
// answers 0 unless a test sets a result.
#include <string>

#include "kr_placeholders.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krdump_neighbours.h"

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

