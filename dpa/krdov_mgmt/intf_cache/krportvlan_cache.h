// A port's VLANs in the interface cache: the access or native VLAN (or the
// software bridge domain of the port's segment) and the VLAN and private-VLAN
// lists, per supervisor, with what other agents read of them in place of the
// data path.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "krdov_cache.h"
#include "krdovinfo_api.h"

extern uint32_t kr_debug_print_krportvlan_cache;
extern uint32_t kr_debug_print_krportpvlan_cache;

// A port VLAN value: 0 none, 1 to 4095 a VLAN, 4096 and up a software bridge
// domain.
constexpr uint16_t KR_PORT_DEFAULT_VLAN = 1;
constexpr uint16_t KR_PORT_FIRST_SWBD = 4096;

// Whether the port's native VLAN moves from 'old_vlan' to 'new_vlan'. The same
// software bridge domain still counts as a move when the segment its bridge
// domain carries is not the segment of port 'ltl' in the data path, or when
// the data path cannot tell (operations 670, 623 and 48). 0 or 1.
int kr_is_interface_vlan_changed(uint16_t old_vlan, uint16_t new_vlan, uint32_t ltl);

// *changed := 1 when the two lists hold different VLANs (a missing list is
// empty), else 0.
void kr_is_vlan_bmp_changed(const bmp4096_t *a, const bmp4096_t *b, uint32_t *changed);
// The node's {cached, temporary} pair of sub type 11 (VLAN list) or 12
// (private-VLAN list); none for any other sub type.
kr_bmp_cache_t *kr_get_port_vlan_cache_node(intf_cache *node, uint32_t sub_type);

// Cut the node's VLAN (private-VLAN) list to its native VLAN: the temporary
// list and native VLAN when 'temp' is set, which then marks the list re-sent
// so that the coming apply programs it; else the cached ones. A software
// bridge domain as native VLAN leaves the list empty. 0; -1 without a node.
int kr_remove_intf_all_vlans_except_native(intf_cache *node, uint32_t temp);
int kr_remove_intf_all_pvlans_except_native(intf_cache *node, uint32_t temp);

// ---- Queries ----------------------------------------------------------------------------

// The 6-byte forwarding-state record of operation 96 as the queries take it.
struct kr_port_cbl_state_rec_t {
    uint16_t vlan;    // set by the caller
    uint8_t state;    // 1 forwarding, 0 not
    uint8_t reserved;
    uint16_t flags;   // KR_PORT_CBL_PVLAN: forwarded through the private-VLAN list
};
constexpr uint32_t KR_PORT_CBL_STATE_REC_SIZE = 6;
constexpr uint16_t KR_PORT_CBL_PVLAN = 4;

// The native VLAN of 'ltl' as the supervisor of 'mac' configured it (what it
// re-sent so far while it replays). 0 with *vlan written; -1 for an LTL above
// 568, no output, no record or no node, *vlan untouched. Never asks the data
// path, also with the cache off.
int kr_get_interface_vlan_cache(kr_mac_t mac, uint32_t ltl, uint16_t *vlan);

// The next three answer from the cache of the supervisor whose frame carried
// 'msg' (its temporary lists while it replays; a missing list is empty), and
// from the data path when the cache is off or that supervisor, its record or
// the port's node is unknown. -1 for bad arguments (the caller's buffer
// untouched) and when the data path cannot answer.

// rec->state and rec->flags for rec->vlan (VLANs 4096 to 4101 never forward
// from the cache; above 4101 is refused).
int kr_get_port_cbl_state_cache(mts_msg_t *msg, uint32_t ltl, kr_port_cbl_state_rec_t *rec);
// *vlans := the VLANs the port forwards on.
int kr_get_port_cbl_state_list_cache(mts_msg_t *msg, uint32_t ltl, bmp4096_t *vlans);
// *vlans := the VLANs of the port's private-VLAN configuration.
int kr_get_port_pvlan_promiscuous_list_cache(mts_msg_t *msg, uint32_t ltl, bmp4096_t *vlans);
