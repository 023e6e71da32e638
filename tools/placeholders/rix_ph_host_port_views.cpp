// PLACEHOLDER: the host port and port statistics views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_porttable_print_stats, "show stats")
RIX_NOT_BUILT(kr_porttable_print_packet_stats, "show packets")
RIX_NOT_BUILT(kr_show_dravik_port_table, "show pd-port")
RIX_NOT_BUILT(kr_show_dravik_port_vlan_table, "show pd-port vlans")
RIX_NOT_BUILT(kr_show_headroom, "show pd-port-headroom ltl")
RIX_NOT_BUILT(kr_show_channel_type, "show channel type")
RIX_NOT_BUILT(kr_show_pd_pktstats, "show pd packet stats")
RIX_NOT_BUILT(kr_clear_pd_pktstats, "clear pd packet stats")
