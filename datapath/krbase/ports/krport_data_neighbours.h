// What the per-port stored data calls of parts not built yet: the host
// glue's announcement of every connected port (placeholders_host_switch.cpp).
// The part that builds one removes it here and declares it in its own header.
// The host's per-port configuration store is built (krhostdata.h).
#pragma once

#include <cstdint>

#include "krhostdata.h"

// Sends the agent a port-up notification for every connected port. 0, or non-zero.
int dravik_notify_all_connected_ports(void);
