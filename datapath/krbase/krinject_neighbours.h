// What the MAC-move code calls of the host switch integration's frame
// injection that is not built yet: the RARP announcement sender. A
// placeholder (placeholders_inject.cpp) until the injection layer lands with
// its own header; then this file goes and its includers include that header.
#pragma once

#include <cstdint>

// Builds the 60-byte RARP announcement of 'mac' (tagged with 'vlan' unless
// 'hw_vlan_rx' is 1 or the VLAN is 0) and injects it as received from the
// host port of LTL 10, 12 or a virtual port. Placeholder: records the call.
void dravik_send_mac_move_ltl(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t hw_vlan_rx);
