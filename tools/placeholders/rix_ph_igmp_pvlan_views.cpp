// PLACEHOLDER: the IGMP snooping and private-VLAN views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_mcast_dump, "show igmp")
RIX_NOT_BUILT(dravik_cmd_pvlan_list, "show pvlan")
