// PLACEHOLDERS for the service insertion's port-state handling, as the port
// settings call it, until it is built.
#include <string>

#include "kr_placeholders.h"
#include "krport_feat_neighbours.h"

void kr_vns_sdp_set_port_state(uint32_t ltl, uint32_t state)
{
    kr_placeholder_call("kr_vns_sdp_set_port_state", (std::to_string(ltl) + " " + std::to_string(state)).c_str());
}

// What the whole-port configuration calls of the service insertion.
#include "kr_bytes.h"
#include "krport_config_neighbours.h"

int kr_vns_sdp_set_l3_interface(uint32_t ltl, const void *enable)
{
    std::string detail = std::to_string(ltl) + " " +
                         (enable != nullptr ? std::to_string(kr_get_le32(static_cast<const uint8_t *>(enable))) : "none");
    return (int)kr_placeholder_fail("kr_vns_sdp_set_l3_interface", 1, detail.c_str());
}
