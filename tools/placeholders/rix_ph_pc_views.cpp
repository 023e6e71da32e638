// PLACEHOLDER: the port-channel, trunk, LTL map and pinning views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_pc_table_dump, "show pc")
RIX_NOT_BUILT(kr_pc_table_debug_dump, "dump pc")
RIX_NOT_BUILT(kr_trunk_table_dump, "show trunk")
RIX_NOT_BUILT(kr_bd_trunk_table_dump, "show bd-trunk")
RIX_NOT_BUILT(kr_show_pinning, "show pinning")
RIX_NOT_BUILT(kr_show_pinning_dov_cfg, "show static pinning config")
RIX_NOT_BUILT(kr_show_ltl_map, "show ltl-map")
RIX_NOT_BUILT(kr_show_pc_internal, "show pc-internal")
RIX_NOT_BUILT(kr_show_multi_mac_capable_interfaces, "show multi-mac-capable interfaces")
