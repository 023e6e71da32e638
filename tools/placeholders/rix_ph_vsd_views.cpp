// PLACEHOLDER: the virtual service domain and VLAN-to-segment mapping views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_vsim_show_vsds, "show vsd")
RIX_NOT_BUILT(kr_vsim_show_vsd_ports, "show vsd ports")
RIX_NOT_BUILT(kr_show_vlan_vxlan_mapping, "show vlan-vxlan mapping")
