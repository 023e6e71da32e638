// PLACEHOLDER: the host identity and port-mode commands of the inspection table are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(dravik_cmd_card_uuid_vmware, "card uuid vmware")
RIX_NOT_BUILT(dravik_cmd_card_name, "card name")
RIX_NOT_BUILT(dravik_cmd_card_ip, "card ip")
RIX_NOT_BUILT(dravik_cmd_card_ipv6, "card ipv6")
RIX_NOT_BUILT(dravik_cmd_set_port_mode_and_native_vlan, "set port-mode")
