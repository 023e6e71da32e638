// What the egress list and destination-MAC rewrite stages use of other
// subsystems: the overlay's late segmentation (the gateway MAC settings are
// the port settings').
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krport_link.h"

// The worker queue's descriptor and the worker choice (kr_vxlan_get_thread):
// kr_dp_threads.h.
#include "kr_dp_threads.h"

// The late segmentation of the group's encapsulated large TCP packets
// (vxlan_late_tso): krlisp_tso.h.
#include "krlisp_tso.h"

// The gateway MAC of the destination-MAC rewrite (dorsel_gw_mac_cfged,
// dorsel_gw_mac_global): krport_link.h.
