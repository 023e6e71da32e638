// PLACEHOLDER: the LACP agent's rows of the agent debug table are not built
// yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(pekdpa_cmd_show_lacp_ltl, "show lacp-ltl")
RIX_NOT_BUILT(pekdpa_cmd_show_lacp_channel, "show lacp-channel")
