// PLACEHOLDER: the flow monitoring views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_nf_show_monitor, "show netflow monitor")
RIX_NOT_BUILT(kr_nf_show_interface, "show netflow interface")
RIX_NOT_BUILT(kr_nf_show_stats, "show netflow stats")
