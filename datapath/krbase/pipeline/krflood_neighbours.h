// What flooding reads of other subsystems: the virtual zones,
// DHCP snooping's port trust, the port block test, and the module text
// command switches of the single-packet path. Placeholders in
// datapath/krbase/pipeline/placeholders_flood_neighbours.cpp (the port block test
// inline below); the subsystem that builds one declares it in its own header
// and removes it here.
#pragma once

#include <cstdint>

#include "kr_placeholders.h"
#include "krport_sec.h"
#include "krporttable.h"

// ---- Virtual zones --------------------------------------------------------------------------

// The zone table, its count and kr_vsim_is_vzone_enabled (a placeholder until
// the redirect stages are built: a zone 0 to 7 whose record is present and
// enabled, the service ports' state not looked at).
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
