// PLACEHOLDERS for the overlay encapsulation, until it is built.
#include "kr_placeholders.h"
#include "krporttable.h"

void kr_l2lisp_clear_port_stats(kr_ltl_t ltl)
{
    kr_placeholder_call("kr_l2lisp_clear_port_stats", std::to_string(ltl).c_str());
}

// The VTEP list of a segment bridge domain.
int kr_vtep_bd_in_init(uint32_t hwbd)
{
    return (int)kr_placeholder_call("kr_vtep_bd_in_init", std::to_string(hwbd).c_str());
}

int kr_vtep_bd_in_exit(uint32_t hwbd)
{
    return (int)kr_placeholder_call("kr_vtep_bd_in_exit", std::to_string(hwbd).c_str());
}

// The overlay's flood MTU, as the port VLANs call it.
#include "krportvlan.h"

void kr_l2lisp_mtu_update_cache(uint32_t ltl)
{
    kr_placeholder_call("kr_l2lisp_mtu_update_cache", std::to_string(ltl).c_str());
}
