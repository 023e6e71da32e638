// What the flow library calls of the agent's other parts, declared here so
// that the library links only the infrastructure below it; the program (or
// a test's stand-in) provides them.
#pragma once

#include <cstdint>

// The port agent (krportagent.h): the global virtual Ethernet index of an
// acknowledged local port. 0 with *veth_out set, 1 without an acknowledged
// attach, 2 without a holder.
int kr_lveth_to_veth(uint32_t lveth_ifindex, uint32_t *veth_out);
