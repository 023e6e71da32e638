// PLACEHOLDER: the port security views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_portsec_stats, "show portsec stats")
RIX_NOT_BUILT(kr_show_portsec_stats_vlan, "show portsec stats vlan")
RIX_NOT_BUILT(kr_show_portsec_stats_bd_name, "show portsec stats bd-name")
RIX_NOT_BUILT(kr_show_portsec_macs_vlan, "show portsec macs")
RIX_NOT_BUILT(kr_show_portsec_macs_bd_name, "show portsec macs bd-name")
RIX_NOT_BUILT(kr_show_portsec_macs_all, "show portsec macs all")
RIX_NOT_BUILT(kr_clear_portsec_entry, "clear portsec mac-address")
