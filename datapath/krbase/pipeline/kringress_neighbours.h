// What the port ingress stage calls of other subsystems: LACP, ECP and
// port-channel beacons, the supervisor-bound encapsulation, the overlay's
// first pass and stages, the virtual zones and the host's tunnel mode, each
// declared in its own header.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krporttable.h"

// The in-band port's VLAN (operation 79): krinband.h.
#include "krinband.h"

// LACP and ECP frames (kr_lacp_input, kr_ecp_input): krlacp.h, krecp.h.
#include "krecp.h"
#include "krlacp.h"
// Port-channel beacons (kr_beacon_on, kr_is_beacon_pkt, kr_beacon_packet_handler): krbeacon.h.
#include "krbeacon.h"
// Whether the supervisor link runs in layer-3 mode (kr_is_wyr_mode_l3): krport_inband.h.
#include "krport_inband.h"
// The supervisor-bound encapsulation (kr_dbus_inband_encap): krdbus.h.
#include "krdbus.h"
// Receive mirroring (kr_span_ingress): krspan.h.
#include "krspan.h"
// The worker threads' first pass (kr_vxlan_first_pass): kr_dp_threads.h.
#include "kr_dp_threads.h"
// Built: the virtual-zone stages and the actual source (kr_vsim_turn_on_stages,
// kr_vsim_set_actual_src_ltl): krvsim.h.
#include "krvsim.h"
// Built: the layer-3 module's stage of the frame (kr_l3_enable_stage): kr_l3_module.h.
#include "kr_l3_module.h"
// Built: the layer-3 LISP stages of the frame (kr_lisp_enable_stages, krlisp.h).
#include "krlisp.h"
