// PLACEHOLDER: the ARP cache, IGMP snooping, network-state tracking and worker-thread settings of dalmek are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(dalmek_add_arp_entry, "arp add")
RIX_NOT_BUILT(dalmek_del_arp_entry, "arp del")
RIX_NOT_BUILT(dalmek_resolve_sticky_arp_entry, "arp resolve")
RIX_NOT_BUILT(dalmek_change_sticky_age, "arp age")
RIX_NOT_BUILT(dalmek_igmp_state, "igmp")
RIX_NOT_BUILT(dalmek_beacon_cfg, "tracking")
RIX_NOT_BUILT(dalmek_beacon_defaults, "tracking default")
RIX_NOT_BUILT(dalmek_beacon_clear_state, "clear tracking stats")
RIX_NOT_BUILT(dalmek_beacon_set_vlan, "tracking vlan")
RIX_NOT_BUILT(kr_vxlan_thread_throttle_limit, "vxlan thread-throttle-limit")
RIX_NOT_BUILT(kr_vxlan_threadlb_cmd, "vxlan thread-lb")
