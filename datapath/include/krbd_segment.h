// Overlay segments of bridge domains: segment mode and features, the
// multicast group a segment domain joins while it has ports or VLAN-to-segment
// mappings, the agent's batch of segment changes, the MAC-distribution
// sequence numbers and counters, and the agent's questions about segments.
//
// The set operations change a record under kr_bd_tables_lock (write) and
// release it before they join or leave groups, clean VTEP lists or VDP
// provisioning, or notify the agent; getters, finders, counters and the
// sequence-number increments read without it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krbd.h"

// ---- Internal operations ------------------------------------------------------------------------

// Joins 'group' (host order) when a live segment domain using it has ports
// or a mapping; group 0 does nothing.
void kr_segbd_join_mcast_group(uint32_t group);
// Leaves 'group' unless another domain (not 'hwbd' when 'skip' is 1) still
// uses it with ports or a mapping.
void kr_segbd_leave_mcast_group(uint32_t hwbd, uint32_t group, uint32_t skip);
// Moves the groups of every multicast-mode segment domain from 'old_ip' to 'new_ip'.
void kr_segbd_rejoin_mcast_groups(uint32_t old_ip, uint32_t new_ip);
// The VLAN of the first virtual port's mapping onto the domain's swbd, 0 when none.
uint32_t kr_vlan_vxlan_bd_has_mapping(const kr_bd_t *bd);

// ---- The segment update record of op 622 (28 bytes, little-endian) --------------------------------

struct kr_seg_swbd_info_t {
    uint16_t vdc;
    uint32_t segid;
    uint32_t group_ip;     // host order
    uint32_t encap_mode;
    uint32_t vff_mode;
    uint32_t swbd;
    uint8_t seg_mode;
    uint8_t cfg_flags;
};
constexpr uint32_t KR_SEG_SWBD_INFO_SIZE = 28;
void kr_seg_swbd_info_decode(const uint8_t *in, kr_seg_swbd_info_t *r);
// Writes all 28 bytes, the reserved ones 0.
void kr_seg_swbd_info_encode(const kr_seg_swbd_info_t *r, uint8_t *out);

// The counter record of op 746 (16 bytes, in/out): local, installed, total, cursor.
constexpr uint32_t KR_MD_COUNT_REC_SIZE = 16;
constexpr size_t KR_MD_COUNT_LOCAL = 0;
constexpr size_t KR_MD_COUNT_INSTALLED = 4;
constexpr size_t KR_MD_COUNT_TOTAL = 8;
constexpr size_t KR_MD_COUNT_CURSOR = 12;
static_assert(KR_MD_COUNT_CURSOR + 4 == KR_MD_COUNT_REC_SIZE);

// ---- Operations (handlers; 0, 1 failure, 2 bad argument, 3 not found, 4 no segment domain) ----------

uint32_t kr_update_seg_swbd(uint32_t opcode, const void *buf, uint32_t *len);       // 622: u32 n, n x 28
uint32_t kr_set_vxlan_segment_mode(uint32_t hwbd, const void *buf);                  // 722: u8 in
uint32_t kr_get_vxlan_segment_mode(uint32_t hwbd, void *buf);                        // 723: u8 out
uint32_t kr_set_vxlan_segment_feature(uint32_t hwbd, const void *buf);               // 726: u8 in
uint32_t kr_get_vxlan_segment_feature(uint32_t hwbd, void *buf);                     // 727: u8 out
uint32_t kr_find_macdistr_vxlan(uint32_t arg, void *buf);                            // 742: u8 out
uint32_t kr_count_l2_md_entries(uint32_t arg, void *buf);                            // 746: 16 bytes in/out
uint32_t kr_find_unicast_vxlan(uint32_t arg, void *buf);                             // 747: u8 out
uint32_t kr_increment_mac_bd_dsn_batched(uint32_t arg, const void *buf, uint32_t *len);  // 748: u32 n, n x u32
uint32_t kr_increment_mac_bd_dsn(uint32_t arg);                                      // 749
uint32_t kr_update_port_segment_id(uint32_t arg);                                    // 750
uint32_t kr_get_encap_mode_for_swbd(uint32_t swbd, void *buf);                       // 764: u32 out
uint32_t kr_get_vff_mode_for_swbd(uint32_t swbd, void *buf);                         // 766: u32 out
