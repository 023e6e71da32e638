// What IP snooping and address tracking calls of parts not built yet, as it
// calls them: the overlay's local mapping (placeholders_overlay.cpp), the
// service insertion's virtual-zone port test
// (placeholders_service_insertion.cpp), and its own later Parts, the DHCP
// snooping stages and the policers' stop (placeholders_ipsnoop.cpp). Whoever
// builds one declares it in its own header and removes it here.
#pragma once

#include <cstdint>

#include "kripdb.h"

struct kr_packet_ctx_t;

// ---- Overlay encapsulation (subsystem 21) ------------------------------------------------------

// Adds (opcode 1) or removes (2) the overlay's local mapping of the notice's
// address. Called with an IP database bucket lock held: must not call back
// into the IP database. Placeholder: records the 26 bytes as hex.
void lisp_notify_local_ip(const kr_ipdb_notify_t *notice);

// ---- Service insertion (subsystem 24) ----------------------------------------------------------

// Writes 1 to '*is_vsim' for a virtual-zone service VM port, else 0; 0, or 1
// for a null pointer. Placeholder: writes 0 (a test may set the byte it
// writes as the placeholder's result).
uint32_t kr_vsim_is_vsim_port_lltl(uint32_t ltl, uint8_t *is_vsim);

// ---- DHCP snooping, later Parts (subsystem 22) -------------------------------------------------

// Stage 3 "Ingress DHCP" (per packet and list), 11 "Decision DHCP" and 24
// "Egress DHCP". Placeholders: the frame goes on.
uint32_t kr_ingress_dhcps(kr_packet_ctx_t *ctx);
uint32_t kr_ingress_dhcps_list(kr_packet_ctx_t *ctx);
uint32_t kr_decision_dhcps(kr_packet_ctx_t *ctx);
uint32_t kr_egress_dhcps(kr_packet_ctx_t *ctx);
// Stops every started DHCP and ARP policer of the port policy table (the
// stop's step 5). Placeholder: no policer is ever started yet.
void kr_dhcps_cleanup_config(void);
