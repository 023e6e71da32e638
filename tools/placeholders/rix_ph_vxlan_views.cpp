// PLACEHOLDER: the VXLAN statistics and worker thread views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_vxlan_stats_dump_all, "show vxlan-stats")
RIX_NOT_BUILT(kr_vxlan_stats_dump_bd_all, "show vxlan-stats bd-all")
RIX_NOT_BUILT(kr_vxlan_stats_dump_ltl, "show vxlan-stats ltl")
RIX_NOT_BUILT(kr_vxlan_stats_dump_ltl_all, "show vxlan-stats ltl-detail")
RIX_NOT_BUILT(kr_show_vxlan_threads, "show vxlan threads")
RIX_NOT_BUILT(kr_clear_vxlan_threads, "clear vxlan threads")
