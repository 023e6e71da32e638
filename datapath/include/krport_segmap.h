// Per-port maps from VLANs to overlay segments: for a virtual port, d2b_table
// (VLAN 0 to 4095 -> software bridge domain, 0 = unmapped) and b2d_table (the
// reverse, an int32 hash of 4096 buckets), with vlan_vxlan_flag the number of
// mapped VLANs. The port's own MAC is learned and announced in every mapped
// domain, the port joins and leaves the mapped domains and the segments'
// multicast groups are joined or left. Also the port's own software bridge
// domain (operation 625).
//
// On a multi-MAC port the mappings are recorded and groups joined or left,
// but no address is learned or removed and domain membership does not change.
//
// Locking: the operations run in the agent's call context, one at a time.
// b2d_table takes its bucket's lock per lookup or change; d2b_table slots are
// single words. The packet path reads both without a common lock, so once a
// port has mapping tables they stay allocated until the port is destroyed
// (which frees them); the maps never free them while the port lives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krdpa_contract.h"
#include "krint32list.h"
#include "krporttable.h"

constexpr uint32_t KR_SEGMAP_VLANS = 4096;
constexpr uint32_t KR_SEGMAP_D2B_BYTES = 4 * KR_SEGMAP_VLANS;   // 16384
constexpr uint32_t KR_SEGMAP_B2D_BUCKETS = 4096;


// Operation 741: buffer 1 a u32 VLAN, buffer 2 the 172-byte kr_bd_info_t of
// which only the segment id (16), the name (40) and byte 168 are written.
constexpr size_t KR_SEGMAP_REPLY_ZERO_OFF = 168;

// The whole-map record of the port configuration: 4096 u16 (8192 bytes).
constexpr uint32_t KR_SEGMAP_WHOLE_MAP_BYTES = 2 * KR_SEGMAP_VLANS;

// ---- Operations ------------------------------------------------------------------------------------

// 625: u32 in, the port's software bridge domain: the port leaves its
// pinning and its old domain's address, takes the new domain's hwbd, segment
// id and modes, 66 bytes of headroom and the domain's VLAN as native VLAN.
// 0; 1 the domain's record is not in use; 2 no buffer; 4 no such port or a
// software domain that does not resolve.
int kr_set_port_sw_bd(uint32_t ltl, const void *buf);
// 734: the request above; '*count' its length in bytes. Adds (action
// non-zero) or deletes the entries on each listed virtual port. 0; 1 a wrong
// length or no memory (ports before the failing one keep their changes); 2 a
// null pointer, more than 50 ports or a VLAN above 4095 (nothing changes).
int kr_set_port_vlan_vxlan_mapping(uint32_t arg, const void *buf, uint32_t *count);
// 741: the segment and domain name of the VLAN's mapping. 0; 2 null buffer,
// unknown port or no mapping for the VLAN; 4 the mapped domain is unusable.
int kr_get_vlan_vxlan_mapping(uint32_t ltl, void *vlan_buf, void *reply);

// ---- Module-internal ---------------------------------------------------------------------------------

// Replaces the port's whole map ('map' 4096 little-endian u16, VLAN ->
// software bridge domain). 0 (also for a port that is not virtual); 1 no
// memory; 2 null map or unknown port.
int kr_set_port_vlan_vxlan_map(uint32_t ltl, const uint8_t *map);
// Applies the entries of an operation-734 request (already checked) to one
// port whose tables exist for an add. A delete of a pair the port does not
// hold changes nothing. The status of the last table insert or remove.
int kr_set_port_vlan_vxlan_mapping_tables(kr_port_entry_t *entry, const uint8_t *req);
// The VLAN the port maps onto software domain 'swbd', 0 when none.
uint32_t kr_port_vlan_vxlan_mapping_node_lookup(kr_int32hash_tbl_t *table, uint32_t swbd);
// (swbd -> vlan) into the reverse map, replacing. 0.
int kr_port_vxlan_vlan_mapping_entry_insert(kr_int32hash_tbl_t *table, uint32_t vlan, uint32_t swbd);
// 0; -1 when absent.
int kr_port_vxlan_vlan_mapping_entry_remove(kr_int32hash_tbl_t *table, uint32_t swbd);

// Learns the port's 'mac' statically in mapped domain 'hwbd', announces it
// untagged with 'vlan' as metadata and, with 'start', starts a series.
void kr_port_mac_move_and_learn_for_single_mapped_bd(uint32_t ltl, const uint8_t *mac, uint32_t hwbd, uint32_t vlan,
                                                     uint32_t start);
// Learns and announces the port's address in every mapped domain and re-adds
// the port to each; with 'start_series' a series starts afterwards.
void kr_port_mac_move_and_learn_for_mapped_bds_add_port(uint32_t ltl, uint32_t start_series);
// Removes the port's address from mapped domain 'hwbd' and ends its series.
void kr_port_mac_unlearn_for_mapped_bd(uint32_t ltl, const uint8_t *mac, uint32_t hwbd);
// Unlearns in every mapped domain and takes the port out of each.
void kr_port_mac_unlearn_for_all_mapped_bds_remove_port(uint32_t ltl);
