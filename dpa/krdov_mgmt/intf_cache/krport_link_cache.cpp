// The row operations of the scalar port items: the link settings (mode and
// admin state for every port, MTU, autonegotiation, duplex and speed for
// uplinks), an uplink's port-channel LTL and its sub-group id.
#include "krport_link_cache.h"

KR_PORT_ITEM_ROWS(port_mode, kr_port_mode_item)
KR_PORT_ITEM_ROWS(port_mtu, kr_port_mtu_item)
KR_PORT_ITEM_ROWS(port_autoneg, kr_port_autoneg_item)
KR_PORT_ITEM_ROWS(port_duplex, kr_port_duplex_item)
KR_PORT_ITEM_ROWS(port_speed, kr_port_speed_item)
KR_PORT_ITEM_ROWS(port_state, kr_port_state_item)
KR_PORT_ITEM_ROWS(pc_ltl, kr_port_pc_ltl_item)
KR_PORT_ITEM_ROWS(port_sgid, kr_port_sgid_item)
