// PLACEHOLDER: the VLAN, bridge-domain, segment and designated-receiver views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_vlan_list_dump, "show vlan")
RIX_NOT_BUILT(kr_bd_table_dump, "show bd")
RIX_NOT_BUILT(kr_bd_table_dump_bdname, "show bd bd-name")
RIX_NOT_BUILT(kr_segment_table_dump, "show segment")
RIX_NOT_BUILT(kr_bd_table_dump_dr, "show dr")
