// What the port opaque data registers of features not built yet: the IP
// database, iSCSI and VXLAN records of the state property
// (placeholders_opaque.cpp). The part that builds one removes it here and
// declares it in its own header.
#pragma once

#include "krpod.h"

extern const krpod_prop_reg_t krpod_ipdb_state_prop;
extern const krpod_prop_reg_t krpod_iscsi_state_prop;
extern const krpod_prop_reg_t krpod_vxlan_state_prop;
