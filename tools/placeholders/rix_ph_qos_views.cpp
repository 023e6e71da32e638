// PLACEHOLDER: the QoS policy views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_qos_node, "show qos node")
RIX_NOT_BUILT(kr_show_qos_policy, "show qos policy")
RIX_NOT_BUILT(kr_show_qos_pinst, "show qos pinst")
RIX_NOT_BUILT(kr_dump_qos_pinst_tbls_cmd, "dump qos pinst tables")
