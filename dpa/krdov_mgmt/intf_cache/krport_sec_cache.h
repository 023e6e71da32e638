// The security items of a virtual port in the interface cache: port
// security (enable, learning, maximum addresses, aging time and type), the
// sticky setting of its secure MACs, DHCP snooping (trust and rate), ARP
// inspection (trust, and rate with its burst interval), IP source guard, and
// the map of the port's VLANs to software bridge domains.
//
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "krdebug.h"
#include "krport_item.h"

extern uint32_t kr_debug_print_krpsenable_cache;
extern uint32_t kr_debug_print_krpslearn_cache;
extern uint32_t kr_debug_print_krpsmax_cache;
extern uint32_t kr_debug_print_krpsagetime_cache;
extern uint32_t kr_debug_print_krpsagetype_cache;
extern uint32_t kr_debug_print_krportdhcp_cache;
extern uint32_t kr_debug_print_krportdai_cache;
extern uint32_t kr_debug_print_krportipsg_cache;
extern uint32_t kr_debug_print_krportvlanvxlanmap_cache;

extern const kr_port_item_t kr_ps_enable_item;
extern const kr_port_item_t kr_ps_learn_item;
extern const kr_port_item_t kr_ps_max_addr_item;
extern const kr_port_item_t kr_ps_age_time_item;
extern const kr_port_item_t kr_ps_age_type_item;
extern const kr_port_item_t kr_ps_sticky_item;
extern const kr_port_item_t kr_port_ipsg_item;

// The value of a DHCP snooping or ARP inspection update (in the caller's
// memory, host order): which half it sets, then that half's values.
constexpr uint32_t KR_PORT_SNOOP_KIND_TRUST = 1;   // any other kind sets the rate
struct kr_port_dhcps_cfg_t {
    uint32_t kind;
    uint32_t value;   // the trust (its low byte is kept) or the rate
};
struct kr_port_dai_cfg_t {
    uint32_t kind;
    uint32_t rate;    // for a trust update, its first byte is the trust
    uint32_t burst;
};
static_assert(sizeof(kr_port_dhcps_cfg_t) == 8 && sizeof(kr_port_dai_cfg_t) == 12);

// What apply programs for ARP inspection rate and burst interval not re-sent.
constexpr uint32_t KR_PORT_DAI_RATE_DEFAULT = 15, KR_PORT_DAI_BURST_DEFAULT = 5;
constexpr uint32_t KR_PORT_DHCPS_RATE_DEFAULT = 10000;

// DHCP snooping was disabled by the sender of item->msg: the DHCP snooping,
// ARP inspection and IP source guard values of every node of its cache, cached
// and temporary, become 0 (the burst intervals stay). Programs nothing. 0,
// also with the cache off; 1 without an item or a cache for its sender.
int kr_dhcps_intf_cache_cleanup(kr_cfg_spec_t *item);

// The mapping request of the layer-2 agent (the buffer of data-path op 734):
// u8 create flag at 0 (0 unmaps), u32 entry count at 8, then from 216 the
// entries {u32 software bridge domain, u32 VLAN}. Little-endian.
constexpr uint32_t KR_VXLAN_MAP_REQ_CREATE = 0;
constexpr uint32_t KR_VXLAN_MAP_REQ_COUNT = 8;
constexpr uint32_t KR_VXLAN_MAP_REQ_ENTRIES = 216;
constexpr uint32_t KR_VXLAN_MAP_REQ_ENTRY_SIZE = 8;

// A VLAN's entry of a map (0 for a VLAN past it); an entry set (0, or -1
// for a VLAN past the map or no room for its block); a map emptied (its
// blocks freed).
uint16_t kr_vxlan_map_get(const kr_vxlan_map_t *map, uint32_t vlan);
int kr_vxlan_map_set(kr_vxlan_map_t *map, uint32_t vlan, uint16_t bd);
void kr_vxlan_map_clear(kr_vxlan_map_t *map);
