// PLACEHOLDER: the network-state tracking views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_beacon_info, "show tracking")
RIX_NOT_BUILT(kr_show_beacon_cfg, "show tracking config")
