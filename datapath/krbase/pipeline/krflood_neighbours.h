// What flooding reads of other subsystems: the virtual zones (not built yet),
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

constexpr uint32_t KR_VZONE_TABLE_SIZE = 258;   // zone ids 0 to 257
constexpr uint32_t KR_VZONE_MAX_MEMBERS = 256;

// One zone record, as the zone table keeps it.
struct kr_vzone_t {
    uint16_t vzone_id;          // 0: free slot
    uint32_t inside_ltl;        // the service VM's inside port, 0 none
    uint32_t outside_ltl;       // its outside port, 0 none
    uint8_t default_action;     // 1: deny
    uint8_t enabled;            // 1 once the zone has both service-VM ports
    uint8_t num_member_ltls;
    uint32_t member_ltl[KR_VZONE_MAX_MEMBERS];
};

// One record pointer per zone id (null when absent); zones in use (tested per
// frame, only here: hidden, read without the GOT).
extern kr_vzone_t *vzone_table[KR_VZONE_TABLE_SIZE];
extern __attribute__((visibility("hidden"))) uint8_t kr_num_vzones;

// 1 when 'zone' is enabled for 'vlan', else 0. Placeholder: a zone 0 to 7
// whose record is present and enabled (the service ports' state is not
// looked at).
uint32_t kr_vsim_is_vzone_enabled(uint8_t zone, uint16_t vlan);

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
