// PLACEHOLDER: the VXLAN interface, encapsulation, VTEP, statistics and worker thread views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_vxlan_xfaces, "show vxlan interfaces")
RIX_NOT_BUILT(kr_show_vxlan_encap_ltl, "show vxlan-encap ltl")
RIX_NOT_BUILT(kr_show_vxlan_encap_mac, "show vxlan-encap mac")
RIX_NOT_BUILT(kr_vxlan_show_vteps, "show vxlan-vteps")
RIX_NOT_BUILT(kr_vxlan_show_vteps_bd, "show vxlan-vteps bd-name")
RIX_NOT_BUILT(kr_vxlan_stats_dump_all, "show vxlan-stats")
RIX_NOT_BUILT(kr_vxlan_stats_dump_bd_all, "show vxlan-stats bd-all")
RIX_NOT_BUILT(kr_vxlan_stats_dump_ltl, "show vxlan-stats ltl")
RIX_NOT_BUILT(kr_vxlan_stats_dump_ltl_all, "show vxlan-stats ltl-detail")
RIX_NOT_BUILT(kr_show_vxlan_threads, "show vxlan threads")
RIX_NOT_BUILT(kr_clear_vxlan_threads, "clear vxlan threads")
