// What the port opaque data needs of the IP database and of the overlay
// encapsulation: the IP database's tables, and the least of the overlay.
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

// Built: the addresses (host order) of the active local encapsulation
// interfaces (kr_get_l2lisp_vteps, krlisp.h).
#include "krlisp.h"
