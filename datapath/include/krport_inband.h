// The supervisor link over the uplinks: which mode is in force (layer 2 with
// a control and a packet VLAN, or layer 3 through one VMkernel interface),
// the marks of the layer-3 control and feature virtual interfaces, the table
// of in-band uplinks and port channel that carry the packet VLAN, the last
// uplink of the control VLAN, the receive filters an uplink needs and the
// host management port.
//
// Locking: none. The in-band table, the two interface globals and the flags
// are written in the agent's call context and the host's port-group
// callbacks and read on packet paths without a lock.
#pragma once

#include <cstdint>

#include "krporttable.h"

constexpr uint32_t KR_INB_PHYS_SLOTS = 8;
// kr_inb_phys_info_t (operation 550): 8 x u32 slots, then u32 pc_ltl.
constexpr uint32_t KR_INB_PHYS_INFO_SIZE = 36;
static_assert(KR_INB_PHYS_INFO_SIZE == 4 * KR_INB_PHYS_SLOTS + 4);

// 1 in layer-3 mode (tunnel mode 3), else 0.
uint32_t kr_is_wyr_mode_l3(void);
// The supervisor's in-band LTL: kr_ltl_l3_ctrl in layer-3 mode, else 12.
uint32_t kr_get_l2_or_l3_inb_ltl(void);
// The packet / control VLAN of the mode in force; 4097 on failure.
uint32_t kr_get_l2_or_l3_packet_vlan(void);
uint32_t kr_get_l2_or_l3_control_vlan(void);

// Operations 237, 238 (whole arg the LTL), 492, 493: one u32 flag. 0, 4 no port.
int kr_get_l3_control_if(uint32_t arg, void *buf);
int kr_set_l3_control_if(uint32_t arg, const void *buf);
int kr_get_feature_veth_if(uint32_t arg, void *buf);
int kr_set_feature_veth_if(uint32_t arg, const void *buf);
// 546: the first usable in-band uplink (0 when none). 0, 1 no buffer.
int kr_inb_phys_get_first_port(uint32_t arg, void *buf);
// 550: kr_inb_phys_info_t out. 0, 1 no buffer.
int kr_inb_phys_get_info(uint32_t arg, void *buf);

// The in-band table. Add / remove: 0, -1 (table full / not held).
int kr_inb_phys_add_port(uint32_t ltl);
int kr_inb_phys_remove_port(uint32_t ltl);
// The first slot's uplink whose link is up and which has a host device; *ltl
// is 0 when none. 0 found, -1 none or no buffer.
int kr_inb_phys_find_first_port(uint32_t *ltl);
int kr_inb_phys_set_pc_ltl(uint32_t ltl);
uint32_t kr_inb_phys_get_pc_ltl(void);
int kr_inb_phys_clear_pc_ltl(void);
void kr_inb_phys_table_clear(void);

// An uplink or port channel joins ('add' 1) or leaves the in-band table when
// 'vlan' is the packet VLAN. 0, -1 for VLAN 4097 or no packet VLAN.
int kr_update_lacp_vlan_membership(uint32_t ltl, uint32_t vlan, uint32_t add);
// Rebuilds the in-band table from the packet VLAN's bridge domain once the
// layer-3 control interface is up and re-elects its designated receiver. 0, -1.
int kr_l3_control_up_notify_lacp(uint32_t vlan, uint32_t l3_ctrl_ltl);
// *out 1 when 'ltl' is the last uplink that carries the control VLAN. 0; 1
// no port or no control VLAN; 2 no out buffer.
int kr_is_last_control_port(uint32_t ltl, uint32_t *out);
// The receive filters of the control and packet VLANs' uplinks, set or cleared.
int kr_set_or_clear_ctrl_pkt_netqueue_filters(uint32_t set);
// Decides which filter an uplink needs for 'vlan' and logs it; programs none.
void kr_set_or_clear_netqueue_filter(uint32_t ltl, uint32_t vlan, uint32_t set);
// Records an access port with a MAC and a VLAN as the host management port.
void kr_set_host_mgmt_ltl(uint32_t ltl);
