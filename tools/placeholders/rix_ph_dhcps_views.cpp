// PLACEHOLDER: the DHCP snooping, ARP inspection and IP source guard views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_dhcps_show_dhcp_vlan, "show dhcps vlan")
RIX_NOT_BUILT(kr_dhcps_show_dhcp_intf, "show dhcps interfaces")
RIX_NOT_BUILT(kr_dhcps_show_binding, "show dhcps binding")
RIX_NOT_BUILT(kr_dhcps_show_dai_vlan, "show dai vlan")
RIX_NOT_BUILT(kr_dhcps_show_dai_intf, "show dai interfaces")
RIX_NOT_BUILT(kr_dhcps_show_ipsg_intf, "show ipsg interfaces")
RIX_NOT_BUILT(kr_dhcps_show_dhcp_opt82_intf, "show dhcps opt82")
RIX_NOT_BUILT(kr_dhcps_show_dhcp_stats, "show dhcps stats")
RIX_NOT_BUILT(kr_dhcps_clear_dhcp_stats, "clear dhcps stats")
RIX_NOT_BUILT(kr_dhcps_show_dai_stats, "show dai stats")
RIX_NOT_BUILT(kr_dhcps_clear_dai_stats, "clear dai stats")
RIX_NOT_BUILT(kr_dhcps_show_log_level, "show dhcps log level")
RIX_NOT_BUILT(kr_dhcps_show_filter_mode, "show dhcps filter-mode")
RIX_NOT_BUILT(kr_dhcps_set_log_level, "set dhcps log level")
