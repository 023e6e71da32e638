// What the whole-port configuration calls of the feature parts not built
// yet: the overlay and service insertion
// (placeholders_port_feat.cpp). Each takes its request as raw little-endian
// bytes. The part that builds one removes it here and declares it in its own
// header.
#pragma once

#include <cstdint>

// Built: DHCP snooping's trust, rate and source guard setters
// (kr_dhcps_set_dhcp_trust_state, kr_dhcps_set_dhcp_rate_limit,
// kr_dhcps_set_dai_trust_state, kr_dhcps_set_dai_rate_limit,
// kr_dhcps_enable_ipsg_intf, krdhcps.h).
#include "krdhcps.h"
// Built: the security-group tag (kr_wqs_sxp_set_sgt, krwqs.h).
#include "krwqs.h"
// Built: the port's LISP settings (kr_lisp_set_ipv4_port_config, krlisp.h).
// Built: the port becomes an overlay interface or stops being one
// (kr_l2lisp_set_interface, krlisp.h).
#include "krlisp.h"
// Built: the port becomes a layer-3 service interface or stops being one
// (kr_vns_sdp_set_l3_interface, krsdp_l3.h).
#include "krsdp_l3.h"
// Built: a port's organisation flag and its service-path binding
// (kr_vns_sdp_orgcfg, kr_vns_sdp_ppcfg, krsdp.h).
#include "krsdp.h"
