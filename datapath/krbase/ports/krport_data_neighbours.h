// What the per-port stored data calls of the host glue: its announcement of
// every connected port (dravik_port_up.cpp), and the host's per-port
// configuration store (krhostdata.h).
#pragma once

#include <cstdint>

#include "krhostdata.h"

// Sends the agent a port-up notification for every connected port. 0, or non-zero.
int dravik_notify_all_connected_ports(void);
