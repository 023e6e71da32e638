// PLACEHOLDERS for the service insertion data path, until it is built.
#include "kr_placeholders.h"

void kr_l3vnservice_detach_notify(uint32_t ltl)
{
    kr_placeholder_call("kr_l3vnservice_detach_notify", std::to_string(ltl).c_str());
}

// No virtual zone exists: no port is a zone's service VM port, unless a test
// makes the answer 1.
#include "krsnoop_neighbours.h"

uint32_t kr_vsim_is_vsim_port_lltl(uint32_t ltl, uint8_t *is_vsim)
{
    if (is_vsim == nullptr) return 1;
    *is_vsim = (uint8_t)kr_placeholder_call("kr_vsim_is_vsim_port_lltl", std::to_string(ltl).c_str());
    return 0;
}
