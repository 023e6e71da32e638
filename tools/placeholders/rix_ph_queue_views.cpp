// PLACEHOLDER: the uplink queue views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_qos_queue_stats, "show qos queue-stats")
RIX_NOT_BUILT(kr_clear_qos_queue_stats, "clear qos queue-stats")
RIX_NOT_BUILT(kr_show_qos_queue_rate, "show qos queue-rate")
RIX_NOT_BUILT(show_show_queue_nodes, "dump qos queue-nodes")
