// What IP snooping and address tracking calls of its neighbours, as it calls
// them: the overlay's local mapping, its ARP match, locator and local
// encapsulation, the service insertion's virtual-zone port test and layer-3
// ARP match.
#pragma once

#include <cstdint>

#include "kripdb.h"

struct kr_packet_ctx_t;

// ---- Overlay encapsulation (subsystem 21) ------------------------------------------------------

// Built: the overlay's local mapping of the notice's address
// (lisp_notify_local_ip, krlisp_mapcache.h).
#include "krlisp_mapcache.h"
// Built: whether the frame's VLAN is that of an active overlay interface's
// port (kr_l2lisp_match_arp, krlisp.h).
#include "krlisp.h"
// Built: the local overlay locator's VLAN, IPv4 address and internal MAC
// (kr_lisp_get_rloc_vlan, kr_lisp_get_rloc_ip, kr_lisp_get_rloc_int_mac, krlisp.h).
// Built: the outer headers of a locally built frame (kr_vxlan_encap_local_pkt, krlisp.h).
#include "krlisp.h"

// ---- Service insertion (subsystem 24) ----------------------------------------------------------

// Writes 1 to '*is_vsim' for a virtual-zone service VM port, else 0; 0, or 1
// for a null pointer (krvsim.cpp).
uint32_t kr_vsim_is_vsim_port_lltl(uint32_t ltl, uint8_t *is_vsim);
// Built: the layer-3 service interfaces' ARP match (kr_l3vnservice_match_arp, krsdp_l3.h).
#include "krsdp_l3.h"

// ---- DHCP snooping, later parts (subsystem 22) -------------------------------------------------

// Built: stages 3, 11 and 24, the port shut and the policers' stop
// (krdhcps.h, krdhcps_pkt.h).
#include "krdhcps.h"
#include "krdhcps_pkt.h"
