// PLACEHOLDERS for the overlay's and the service insertion's port-state
// handling, as the port settings call them, and the service insertion's
// virtual zones, as a port channel's destruction calls them, until those are
// built.
#include <string>

#include "kr_placeholders.h"
#include "krport_feat_neighbours.h"

void kr_lisp_set_lisp_port_state(uint32_t ltl, uint32_t state)
{
    kr_placeholder_call("kr_lisp_set_lisp_port_state", (std::to_string(ltl) + " " + std::to_string(state)).c_str());
}

void kr_vns_sdp_set_port_state(uint32_t ltl, uint32_t state)
{
    kr_placeholder_call("kr_vns_sdp_set_port_state", (std::to_string(ltl) + " " + std::to_string(state)).c_str());
}

#include "krpc_members.h"

int kr_vsim_remove_pc(uint32_t, const uint32_t *pc_ltl)
{
    std::string detail = pc_ltl != nullptr ? std::to_string(*pc_ltl) : std::string("none");
    return (int)kr_placeholder_fail("kr_vsim_remove_pc", 1, detail.c_str());
}
