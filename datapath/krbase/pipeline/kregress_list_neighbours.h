// What the egress list and destination-MAC rewrite stages use of parts not
// built yet: the overlay's late segmentation (the gateway MAC settings are
// the port settings'). Placeholders live in
// placeholders_egress_list_neighbours.cpp until their owners build them.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krport_link.h"

// The worker queue's descriptor and the worker choice (kr_vxlan_get_thread):
// kr_dp_threads.h.
#include "kr_dp_threads.h"

// Segments the group's encapsulated large TCP packets in place in its list
// before it is handed to the port. 0.
uint32_t vxlan_late_tso(kr_packet_ctx_t *ctx);

// The gateway MAC of the destination-MAC rewrite (dorsel_gw_mac_cfged,
// dorsel_gw_mac_global): krport_link.h.
