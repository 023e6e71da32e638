// What the port opaque data needs of the IP database and of the overlay
// encapsulation: the IP database's tables, and the least of the overlay that
// lives in placeholders_overlay.cpp until it is built.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "krpod.h"
#include "krpod_features.h"

extern const krpod_prop_reg_t krpod_ipdb_state_prop;
extern const krpod_prop_reg_t krpod_iscsi_state_prop;
extern const krpod_prop_reg_t krpod_vxlan_state_prop;

// Built: the IP database's port table, stored-address table and entry
// (kripdb.h).
#include "kripdb.h"

// ---- The overlay encapsulation's local interfaces.
// The addresses (network byte order) of the active local encapsulation
// interfaces, at most four, and their number. 0, or 2 for a null pointer.
int kr_get_l2lisp_vteps(uint32_t *addrs, uint32_t *count);
// What the encapsulation interfaces' creation would leave: at most four kept.
void kr_l2lisp_set_local_vteps(const uint32_t *addrs_net, uint32_t count);
