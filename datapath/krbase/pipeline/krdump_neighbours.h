// What the table dumps read of other parts: the port information record,
// the IPv4 multicast groups of the IGMP snooping table, and two switches of
// the text commands.
#pragma once

#include <cstddef>
#include <cstdint>

// The port information record (operation 44) is its own header's.
#include "krport_info.h"

// The snooping table's groups of a VLAN (ops 627 and 355): krl2mcasttable.h.
#include "krl2mcasttable.h"

// The "drop aipc" switch of the text commands; "print dbus" is the capture
// setting kr_print_dbus.
extern uint32_t kr_drop_aipc;
#include "krpktcapture.h"
