// What IP snooping and address tracking calls of parts not built yet, as it
// calls them: the overlay's local mapping, its ARP match, locator and local
// encapsulation (placeholders_overlay.cpp), the service insertion's
// virtual-zone port test and layer-3 ARP match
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
// Built: whether the frame's VLAN is that of an active overlay interface's
// port (kr_l2lisp_match_arp, krlisp.h).
#include "krlisp.h"
// The local overlay locator's VLAN, IPv4 address and internal MAC (result 0,
// non-zero only for a missing output). Placeholders: what a test set (the
// MAC as a 48-bit number, first byte highest), else 0.
uint16_t kr_lisp_get_rloc_vlan(void);
uint32_t kr_lisp_get_rloc_ip(void);
int kr_lisp_get_rloc_int_mac(uint8_t *mac);
// Writes the 50-byte outer headers in front of the locally built frame of
// 'len' bytes at 'buf' + 50 for 'segment', sets the transport VLAN and
// returns the whole length, or -1. Placeholder: records the inner frame in
// hex and answers -1 unless a test set a length (and the VLAN as the result
// of "kr_vxlan_encap_local_pkt_vlan").
int kr_vxlan_encap_local_pkt(uint8_t *buf, uint32_t len, uint32_t segment, uint16_t *vlan);

// ---- Service insertion (subsystem 24) ----------------------------------------------------------

// Writes 1 to '*is_vsim' for a virtual-zone service VM port, else 0; 0, or 1
// for a null pointer. Placeholder: writes 0 (a test may set the byte it
// writes as the placeholder's result).
uint32_t kr_vsim_is_vsim_port_lltl(uint32_t ltl, uint8_t *is_vsim);
// Non-zero when the frame's VLAN is not 0 and is the VLAN of the port of a
// layer-3 service interface. Placeholder: the VLAN a test set as its result.
int kr_l3vnservice_match_arp(kr_packet_ctx_t *ctx);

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
