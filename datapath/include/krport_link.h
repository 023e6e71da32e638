// A port's link and interface settings: administrative and link state, MTU,
// speed, duplex and auto-negotiation in both views and resolved, an uplink's
// NIC link parameters, the software VLAN switch, native-VLAN tagging and the
// gateway MAC of the destination-MAC rewrite.
//
// "Views" arguments are masked with 0xFFFFFF, bit 24 choosing the private
// view (getters: bit 25 the resolved value); "plain" arguments are compared
// whole with 568. Every port must be valid (else 4); a missing buffer gives 2.
//
// Locking: none. The settings are written by operations and the host switch
// integration; the frame path reads tag_native, the stage words and the
// gateway MAC without a lock (whole-word writes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "krporttable.h"

// The gateway MAC: configured flag (0 at start) and address.
extern uint8_t dorsel_gw_mac_cfged;
extern uint8_t dorsel_gw_mac_global[6];

// Bit 29 of a port's egress stage word: the destination-MAC rewrite stage.
constexpr uint32_t KR_EGRESS_STAGE_DMAC_REWR = 0x20000000;

constexpr uint32_t KR_PORT_MTU_MIN = 576;
constexpr uint32_t KR_PORT_MTU_MAX = 9216;
constexpr uint32_t KR_PORT_SPEED_UNSET = 0xFFFF;
constexpr uint32_t KR_PORT_DUPLEX_UNSET = 0xFF;
constexpr uint32_t KR_PORT_AUTONEG_UNSET = 0xFF;

// The NIC link parameters record (operations 770 and 672), 20 bytes.
constexpr uint32_t KR_NIC_LINK_PARAMS_SIZE = 20;
constexpr size_t KR_NIC_DUPLEX_OFF = 4;
constexpr size_t KR_NIC_SPEED_OFF = 8;
constexpr size_t KR_NIC_LINK_STATE_OFF = 12;
constexpr size_t KR_NIC_AUTONEG_OFF = 16;
static_assert(KR_NIC_AUTONEG_OFF + 4 == KR_NIC_LINK_PARAMS_SIZE);

// ---- Operations --------------------------------------------------------------------------------

int kr_get_port_mtu(uint32_t arg, void *buf);                    // 1: views, bit 25 actual
int kr_set_port_mtu(uint32_t arg, const void *buf);              // 41: uplinks, 576..9216
int kr_change_port_mtu(uint32_t ltl, const void *buf);           // 430: -1 for a bad port
int kr_set_port_admin_state(uint32_t arg, const void *buf);      // 30
int kr_set_only_port_admin_state(uint32_t arg, const void *buf); // 137
int kr_set_port_link_state(uint32_t arg, const void *buf);       // 113
int kr_get_port_link_state(uint32_t arg, void *buf);             // 39: bit 25 live from the host
// 36, 38, 34: 1 when the value is only stored (the private view, or a
// private value that keeps the control plane's from taking effect) and when
// the host refuses it.
int kr_set_port_speed(uint32_t arg, const void *buf);
int kr_set_port_duplex(uint32_t arg, const void *buf);
int kr_set_port_auto_neg(uint32_t arg, const void *buf);
int kr_get_port_speed(uint32_t ltl, void *buf);                  // 35: a channel sums its members
int kr_get_port_duplex(uint32_t ltl, void *buf);                 // 37
int kr_get_port_auto_neg(uint32_t ltl, void *buf);               // 33
int kr_set_nic_settings(uint32_t arg, const void *buf);          // 672: 1 when the host refuses
int kr_get_nic_link_params(uint32_t ltl, void *buf);             // 770: uplinks only
int kr_enable_sw_vlan(uint32_t arg);                             // 278
int kr_disable_sw_vlan(uint32_t arg);                            // 279
int kr_status_sw_vlan(uint32_t arg, void *buf);                  // 280: 1 without buffer
int kr_set_tag_native(uint32_t ltl, const void *buf);            // 429
int kr_set_dorsel_gw_mac(uint32_t arg, const void *buf);         // 767: 0 also without buffer
int kr_clear_dorsel_gw_mac(uint32_t arg);                        // 768

// ---- Functions for the other port code ---------------------------------------------------------

// Operation 30's resolution: the view named by 'arg' gets 'state' as both its
// link and administrative state; the actual states become UP when the other
// view's administrative state is UP, else 'state'. Answers 5.
int kr_resolve_set_port_admin_state(uint32_t arg, uint32_t state, kr_port_entry_t *entry);
// Operation 39's read into '*state'. 5, or 1 (state DOWN) when the host's
// live answer is unusable.
int kr_resolve_get_port_link_state(uint32_t arg, uint32_t *state, kr_port_entry_t *entry);
