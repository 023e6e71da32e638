// The interface cache: one node per LTL (0 to 568) in each supervisor's
// cache context, holding that supervisor's per-port items. An item is handed
// to the per-port row of its sub type; at apply and switchover the rows fill
// one port configuration record per LTL, sent only when some row changed it.
//
// Locking: none; the agent's main thread only. Apply and switchover check the
// supervisor heartbeat once per LTL.
#pragma once
#include <cstdint>

#include "krdov_cache.h"
#include "krport_cfg_rec.h"

extern uint32_t kr_debug_print_krintf_cache;

// LTL classes: which ports a row serves at apply.
enum : uint8_t {
    KR_INTF_CLASS_VETH = 0x01,      // 49 to 560
    KR_INTF_CLASS_UPLINK = 0x02,    // 17 to 48
    KR_INTF_CLASS_PC = 0x04,        // 561 to 568
    KR_INTF_CLASS_SPECIAL = 0x08,   // 10 and 12
    KR_INTF_CLASS_ALL = 0xFF,       // any other LTL
};
// The class of 'ltl'; an LTL outside the four ranges is warned about and gets
// every class.
uint8_t kr_intf_ltl_class(uint32_t ltl);

// One per-port row: its sub type, the classes it serves at apply, and its
// five operations on a node (update: 0 program now, 1 not; apply and switch
// set *changed when they write their record fields).
struct kr_intf_cfg_row_t {
    uint8_t sub_type;
    uint8_t class_mask;
    int (*update)(intf_cache *node, kr_cfg_spec_t *item);
    int (*del)(intf_cache *node);
    int (*apply)(intf_cache *node, kr_port_config_t *rec, uint8_t *changed);
    int (*sw)(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed);
    int (*temp_cleanup)(intf_cache *node, uint32_t update);
};
constexpr uint32_t KR_INTF_CFG_ROWS = 33;
extern const kr_intf_cfg_row_t kr_intf_cfg_table[KR_INTF_CFG_ROWS];

// Sets every node's reprogram flag, so that the next apply or switch pushes
// every item. 0, or -1 for a null cache.
int kr_intf_cache_set_reprog(kr_dov_cache_t *cache);
// Runs every row's delete on '*slot's node, frees it and clears the slot.
void kr_delete_intf_cache_node(intf_cache **slot);
// Forgets a replay in 'node': temporary VLAN lists, processed bits, flags.
void kr_cleanup_intf_cache_node(intf_cache *node);
// Deletes the node of 'ltl' in the cache of the supervisor with 'mac' (a
// detached port). 0; -1 for an LTL above 568.
int kr_delete_intf_cache_config(uint32_t ltl, const uint8_t *mac);
// Deletes the node of 'ltl' in the cache of every supervisor not answering
// heartbeats (records in state 0 or 1). An LTL above 568 is refused.
void kr_delete_intf_cache_config_inactive(uint32_t ltl);
// Removes 'vlans' from every node's VLAN and private-VLAN lists: the
// temporary ones, marked re-sent so that apply pushes them, or the cached ones.
void kr_intf_cache_remove_bad_vlans(kr_dov_cache_t *cache, const bmp4096_t *vlans, uint32_t to_temporary);
