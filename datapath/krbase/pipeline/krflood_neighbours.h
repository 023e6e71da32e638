// What flooding reads of other subsystems: the virtual zones, DHCP
// snooping's port trust, the port block test, and the module text command
// switches of the single-packet path, each declared in its own header.
#pragma once

#include <cstdint>

#include "krport_sec.h"
#include "krporttable.h"

// ---- Virtual zones --------------------------------------------------------------------------

// Built: the zone table, its count and kr_vsim_is_vzone_enabled (krvsim.h).
#include "krvsim.h"

// ---- DHCP snooping --------------------------------------------------------------------------

// Built: the port trust test (kr_dhcps_is_port_untrusted, krdhcps.h).
#include "krdhcps.h"

// ---- Port table -----------------------------------------------------------------------------

// The port-block test (krportblock_is_enabled): krport_sec.h.

// ---- Module text commands -------------------------------------------------------------------

// "print flood" / "drop flood" (a leading "-" clears): the single-packet path
// prints its chosen destinations / makes no copies while set.
extern uint32_t kr_print_flood;
extern uint32_t kr_drop_flood;
