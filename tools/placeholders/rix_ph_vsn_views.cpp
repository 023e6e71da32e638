// PLACEHOLDER: the service-node views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_vns_sdp_cfg, "show vsn binding")
RIX_NOT_BUILT(kr_vns_sdp_dump_vsn_table, "show vsn config")
RIX_NOT_BUILT(kr_vns_sdp_dump_interface_table, "show vsn interfaces")
RIX_NOT_BUILT(kr_vns_sdp_mac_refresh_timer, "set VNS mac-move-timer")
