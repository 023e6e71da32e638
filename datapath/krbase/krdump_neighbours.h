// What the table dumps read of parts not built yet: the port information
// record, the IPv4 multicast groups of the IGMP snooping table, and two
// switches of the text commands. Placeholders (placeholders_porttable.cpp,
// placeholders_macs.cpp, placeholders_control.cpp) until their Parts are
// built; the part that builds one removes it here and declares it in its own
// header.
#pragma once

#include <cstddef>
#include <cstdint>

// The port information record (operation 44), 1044 bytes little-endian, in
// the view of the argument's bits; the offsets the dumps read.
constexpr uint32_t KR_PORT_INFO_SIZE = 1044;
constexpr size_t KR_PI_IF_INDEX = 4;
constexpr size_t KR_PI_PC_LTL = 16;
constexpr size_t KR_PI_PORT_MODE = 24;
constexpr size_t KR_PI_PORT_TYPE = 25;
constexpr size_t KR_PI_PORT_STATE = 26;
constexpr size_t KR_PI_ADMIN_STATE = 27;
constexpr size_t KR_PI_NATIVE_VLAN = 30;
constexpr size_t KR_PI_PVLAN_SECONDARY = 32;
constexpr size_t KR_PI_PVLAN_PRIMARY = 34;
constexpr size_t KR_PI_PVLAN_TYPE = 36;
constexpr size_t KR_PI_PVLAN_BMP_SIZE = 40;
constexpr size_t KR_PI_PVLAN_BMP = 44;
constexpr size_t KR_PI_CBL_STATE = 588;
constexpr size_t KR_PI_DEVICE_NAME = 776;
constexpr uint32_t KR_PI_DEVICE_NAME_SIZE = 64;
// 0, 2 without record, 4 no such port. Placeholder: 4.
int kr_get_port_info(uint32_t arg, void *info);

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
