// VDP resource provisioning: a VLAN that the adjacent bridge handed out for a
// virtual station interface (VSI) is bound to the segment's native bridge
// domain, made the VSI's native VLAN and added to the uplink relay port (URP)
// and every member of a URP that is a port channel; VLAN 0 undoes it once no
// other VSI of the domain uses the VLAN.
//
// Locking: the domain's VLAN and the VLAN map are written under
// kr_bd_tables_lock as writer, never held across a call into the port table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krdpa_contract.h"

// The request of operation 765 is the call contract's (krdpa_contract.h).

// 765 (argument ignored): 0; 1 the domain already has another VLAN; 2 bad or
// non-trunk URP, a VLAN the VLAN map cannot hold (above 4094), a segment
// without a native segment domain, nothing to remove, no request; otherwise
// the error of the VSI or URP update (the binding then stays).
uint32_t kr_vdp_provision_resources(uint32_t arg, const void *req);
// Strips the domain's VDP VLAN from all its members and unbinds it. 0, or 1
// for a domain out of range or not in use.
int kr_vdp_cleanup_provisioning(uint32_t hwbd);
// Adds (del 0) or removes (del 1) 'vlan' on the URP and, for a port channel,
// on its members, with the matching forwarding state. 0; 2 bad or non-trunk
// URP; the trunk or forwarding-state error; 1 when a member update fails.
int kr_vdp_update_urp_vlan(uint32_t urp_ltl, uint32_t vlan, uint32_t del);
// Every member of channel index 'pc_index': 0 (member failures are logged
// only), 1 when the members cannot be fetched. 'urp_ltl' is not read.
int kr_vdp_upd_pcmember_urp_vlan(uint32_t urp_ltl, uint8_t pc_index, uint32_t vlan, uint32_t del);
