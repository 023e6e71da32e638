// What the table dumps read of parts not built yet: the IPv4 multicast
// groups of the IGMP snooping table, and two switches of the text commands.
// Placeholders (placeholders_macs.cpp, placeholders_control.cpp) until their Parts are
// built; the part that builds one removes it here and declares it in its own
// header.
#pragma once

#include <cstddef>
#include <cstdint>

// The port information record (operation 44) is its own header's.
#include "krport_info.h"

// The IPv4 group after '*group' (0 starts) of the VLAN's snooping table into
// '*group' (host order): 0, or non-zero at the end. Placeholder: the end.
int kr_get_next_vlan_v4_group(uint16_t vlan, uint32_t *group);
// The group's multi-destination LTL in the VLAN into '*ltl': 0, or non-zero
// when it has none. Placeholder: none.
int kr_group_get_ltl(uint16_t vlan, uint32_t group, uint32_t *ltl);

// The "drop aipc" switch of the text commands; "print dbus" is the capture
// setting kr_print_dbus.
extern uint32_t kr_drop_aipc;
#include "krpktcapture.h"
