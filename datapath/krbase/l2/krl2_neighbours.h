// What the MAC table and the bridge-domain code use of their neighbours: the
// port table and its features (read through the small adapters below, so that
// one file, krl2_ports.cpp, knows their calling forms), the packet pipeline's
// statistics and the notification senders of the call interface.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "krport_sec.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"

// ---- The port table, as the MAC table asks it ---------------------------------------------
// Each answers 0 and the value, or non-zero (the getter's failure code) with the
// output untouched.

constexpr uint32_t KR_L2_PORT_MODE_ACCESS = KR_PORT_MODE_ACCESS;
constexpr uint32_t KR_L2_PORT_MODE_PVLAN_HOST = KR_PORT_MODE_PVLAN_HOST;

int kr_l2_port_if_index(uint32_t ltl, uint32_t *out);
// The mode of the port's plain settings view (0 access, 3 private-VLAN host).
// Inline: every learned frame asks (kr_get_port_mode without its record).
inline int kr_l2_port_mode(uint32_t ltl, uint32_t *mode)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl & KR_LTL_MASK);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    *mode = kr_port_mode_view(ltl, entry);
    return 0;
}
int kr_l2_port_automac_disabled(uint32_t ltl, uint32_t *out);
// Whether port security is on.
bool kr_l2_port_is_secure(uint32_t ltl);
// The port-security flag byte; 'out' untouched when it cannot be read.
void kr_l2_portsec_flags(uint32_t ltl, uint8_t *out);
// The secure aging time, when port security is on and secure addresses age.
int kr_l2_secure_port_timeout(uint32_t ltl, uint32_t *out);
// The secondary VLAN of a private-VLAN host port.
int kr_l2_port_pvlan_secondary(uint32_t ltl, uint16_t *out);
// The MAC of a virtual port whose entry is in use.
int kr_l2_port_own_mac(uint32_t ltl, uint8_t mac[6]);
// The port's global LTL (0 when none).
void kr_l2_port_gltl(uint32_t ltl, uint32_t *gltl);

// ---- The service data path, as the MAC table asks it -------------------------------------------

// Whether 'mac' in 'bd' is a service node's while the node is up.
bool kr_l2_is_service_node_mac(uint16_t bd, const uint8_t *mac);

// ---- The packet pipeline's statistics (krsched.h) ---------------------------------------------
// Learning counts refused and failed learns into KR_STAT_UPD_NO_SPACE (domain
// full), KR_STAT_UPD_NO_ALLOC (no free entry) and KR_STAT_UPD_NO_INSERT
// (insertion failed); the gates count their decisions into KR_STAT_IGMP_RX_*,
// KR_STAT_FLOOD_RX_* and KR_STAT_FLOOD_TX_*.

// ---- Port-table functions, as this code calls them ------------------------------------------

// Port security (kr_is_port_secure, kr_get_portsec_flags, operation 287):
// krport_sec.h.

// ---- The call interface's notification senders --------------------------------------------------

// Notifications 6, 8, 17 and 36: kr_dp_notify.h.
#include "kr_dp_notify.h"
