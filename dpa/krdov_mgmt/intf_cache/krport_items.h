// The per-port items of the interface cache: each item's five operations on
// an interface node, and the node initialisers run on a new node.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "krdov_cache.h"

// The 33 items in table order: X(stem).
#define KR_INTF_ITEM_STEMS(X)                                                                        \
    X(port_mode) X(port_mtu) X(port_autoneg) X(port_duplex) X(port_speed) X(port_state) X(pc_ltl)   \
    X(interface_vlan) X(vlan_list) X(pvlan_list) X(ps_enable) X(ps_learn) X(ps_max_addr)            \
    X(ps_age_time) X(ps_age_type) X(ps_sticky) X(port_dhcps) X(port_dai) X(port_ipsg)               \
    X(port_vlan_vxlan_map) X(port_sgid) X(port_pinned_sgid) X(port_lisp)                            \
    X(port_iscsi_multipath_enable) X(port_uufb_override) X(port_l2lisp_enable)                      \
    X(port_l3vnservice_enable) X(port_auto_smac_learning) X(port_disable_loop_detect)               \
    X(port_vns_org) X(port_vns_svcbind) X(port_sgt) X(port_multi_mac_capable)

// update: 0 program now, 1 not. apply and switch write their record fields and
// flags and set *changed when they push; 0 or an error that stops the record.
#define KR_INTF_ITEM_OPS(stem)                                                                        \
    int kr_##stem##_update_cache(intf_cache *node, kr_cfg_spec_t *item);                              \
    int kr_##stem##_delete_cache(intf_cache *node);                                                   \
    int kr_##stem##_apply_cache(intf_cache *node, kr_port_config_t *rec, uint8_t *changed);           \
    int kr_##stem##_switch_cache(intf_cache *from, intf_cache *to, kr_port_config_t *rec, uint8_t *changed); \
    int kr_##stem##_temp_cleanup_cache(intf_cache *node, uint32_t update);
KR_INTF_ITEM_STEMS(KR_INTF_ITEM_OPS)

// Run on a new node in this order after it is zero-filled.
int kr_port_sgid_cache_node_init(intf_cache *node);
int kr_port_pinned_sgid_cache_node_init(intf_cache *node);
int kr_port_psec_cache_node_init(intf_cache *node);
int kr_port_vlan_vxlan_map_cache_node_init(intf_cache *node);
int kr_port_vns_org_init_cache(intf_cache *node);
int kr_port_vns_svcbind_init_cache(intf_cache *node);
