// What the control interfaces (notification senders, in-band ports) call of
// subsystems not built yet: the IP database's attach hook and the tunnel
// module's in-band MAC wrappers of the switch-command layer. Placeholders in
// placeholders_ipsnoop.cpp and placeholders_opaque.cpp until their subsystems
// build them.
#pragma once

#include <cstdint>

// Learns or forgets the addresses kept for the port of a 457-byte attach
// record; called only once the attach notification was queued.
void kr_ipdb_attach_notify(const uint8_t *record);

// Hand the primary (secondary) supervisor's in-band MAC to the tunnel module:
// 0, or -1 while no tunnel module registered its hooks.
int switch_cmd_stun_set_cp_inb_mac(const uint8_t *mac);
int switch_cmd_stun_set_cp_inb_mac_secondary(const uint8_t *mac);
