// What the port egress stage calls of other subsystems: the supervisor
// encapsulation, transmit mirroring, port-channel pinning and load
// balancing, MAC moves, the in-band LTL and the drop switches of the text
// commands.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krpc_loadbal.h"
#include "krpktcapture.h"
#include "krporttable.h"

// The text commands' drop switches (krpontak.cpp; 0 at load).
extern __attribute__((visibility("hidden"))) uint32_t kr_drop_egress;
extern uint32_t kr_drop_cpu;

// The supervisor-bound decapsulation (kr_dbus_decap): krdbus.h.
#include "krdbus.h"

// Transmit mirroring (kr_span_egress): krspan.h.
#include "krspan.h"

// The member slot of the frame within its sub-group (kr_pc_get_rbh): krpc_loadbal.h.

// Sub-group pinning (kr_get_avail_pinned_dov_sgid, kr_get_avail_sgid_and_update,
// kr_update_pinned_sub_group_id): krpc_pinning.h. MAC moves
// (kr_port_mac_move_cancel): krport_macmove.h.
#include "krpc_pinning.h"
#include "krport_macmove.h"

// The in-band LTL of the current mode (kr_get_l2_or_l3_inb_ltl): krport_inband.h.
#include "krport_inband.h"
