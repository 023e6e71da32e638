// The VLAN rows of the cache: the VLAN list, the three per-VLAN snooping
// sets, the private VLANs and the static MACs, and what they share.
//
// Locking: none; everything runs on the agent's main thread.
#pragma once
#include <cstdint>

#include "krdov_cache.h"

extern uint32_t kr_debug_print_krvlan_cache;
extern uint32_t kr_debug_print_krigmp_vlancache;
extern uint32_t kr_debug_print_krdhcps_vlancache;
extern uint32_t kr_debug_print_krdai_vlancache;
extern uint32_t kr_debug_print_krpvlan_cache;
extern uint32_t kr_debug_print_krvlanmac_cache;

// A message in the cache's "operation(line) : text" form at 'level' of 'mask'.
void kr_vlan_cache_msg(uint32_t mask, uint32_t level, const char *fn, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Items for a VLAN or index above this are refused: the node tables end there.
constexpr uint32_t KR_VLAN_CACHE_MAX_INDEX = 4101;

// ---- VLAN list -------------------------------------------------------------------

// Destroys the VLANs left pending deletion by the VLAN row's apply or switch.
int kr_vlan_post_apply_switchover_processing(kr_dov_cache_t *cache);
// Strips 'vlans' from the private-VLAN and interface caches (applying: 1 at
// apply, 0 at switch).
void kr_cache_remove_bad_vlans(kr_dov_cache_t *cache, const bmp4096_t *vlans, uint32_t applying);
void kr_check_vlan_add_status(int status, const bmp4096_t *returned, const bmp4096_t *requested);
int kr_vlan_print_cache(kr_dov_cache_t *cache);

// ---- Private VLANs ----------------------------------------------------------------

struct kr_pvlan_cache_node_t {
    uint8_t type;        // 0 normal, 3 primary, 4 isolated, 5 community
    uint8_t temp_type;
    uint16_t primary;    // the VLAN itself, or 0, when it has none
    uint16_t temp_primary;
};

int kr_pvlan_update(uint32_t temporary, kr_pvlan_cache_node_t *node, uint32_t sub_type, uint32_t vlan,
                    const void *value, const uint8_t *sender_mac);
int kr_prog_pvlan_type_diff(uint32_t vlan, uint32_t old_type, uint32_t new_type);
int kr_prog_pvlan_assoc_diff(uint32_t vlan, uint32_t old_primary, uint32_t new_primary);
int kr_pvlan_remove_default_pvlan_node(uint32_t vlan, kr_pvlan_cache_node_t **slot, uint32_t temporary);
void kr_delete_pvlan_cache_node(kr_pvlan_cache_node_t **slot);
void kr_pvlan_temp_cleanup(kr_pvlan_cache_node_t *node, uint32_t commit);
void kr_pvlan_cache_remove_bad_vlans(kr_dov_cache_t *cache, const bmp4096_t *vlans, uint32_t temporary);
// 'primary' is set by the caller to the VLAN beforehand; 'secondary' may be null.
void kr_get_primary_vlan_info_cache(mts_msg_t *msg, uint32_t vlan, uint32_t *primary, uint8_t *secondary);

// ---- Static MACs ----------------------------------------------------------------

// The MAC record: the data path's entry record and the software bridge domain.
constexpr uint32_t KR_SMAC_REC_SIZE = 36;
constexpr uint32_t KR_SMAC_OFF_LTL = 0, KR_SMAC_OFF_SVLAN = 4, KR_SMAC_OFF_MAC = 16, KR_SMAC_OFF_FLAGS = 22,
                   KR_SMAC_OFF_REMOVE_KIND = 24, KR_SMAC_OFF_SWBD = 32;
// A list entry: the record and the cache-flags word (bit 0: written to a temporary list).
constexpr uint32_t KR_SMAC_ENTRY_SIZE = 40;
constexpr uint32_t KR_SMAC_OFF_CACHE_FLAGS = 36;
constexpr uint32_t KR_SMAC_POOL_MAX = 8192;
constexpr uint32_t KR_SMAC_SUB_ADD = 26, KR_SMAC_SUB_REMOVE = 25;

struct kr_vlan_mac_node_t {
    kr_int32_list_t cached;
    kr_int32_list_t temp;
};

// The next pool's number ("vlanmac_%d"); restarts at 0 after 999,999.
extern uint32_t kr_vlan_mac_pool_counter;
// The two-buffer data-path call of the MAC lookup (tests put a recorder here).
typedef int (*kr_smac_dpa_call2_fn_t)(uint32_t opcode, uint32_t ident, uint32_t flags, void *buffer1,
                                      uint32_t size1, uint32_t *count1, void *buffer2, uint32_t size2,
                                      uint32_t *count2);
extern kr_smac_dpa_call2_fn_t kr_smac_dpa_call2;

// The key under which 'mac' is held in 'list', or 0 when it is not.
uint32_t kr_mac_list_find(kr_int32_list_t *list, const uint8_t *mac);
int kr_mac_cfg_set(kr_vlan_mac_node_t *node, const uint8_t *record, uint32_t list_sel, uint32_t sub_type);
void kr_apply_mac_config(kr_int32_list_t *source, kr_int32_list_t *destination, uint32_t copy);
void kr_remove_mac_config(uint32_t ignored, kr_int32_list_t *list);
void kr_find_apply_mac_config(uint32_t index, kr_int32_list_t *cached, kr_int32_list_t *temporary, uint32_t copy);
void kr_clean_cache_config(kr_int32_list_t *list);
