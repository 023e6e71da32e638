// The descriptions of the scalar port items: where each keeps its values,
// which record field it programs, its default and default set, its texts.
#include "krport_link_cache.h"

const kr_port_item_t kr_port_mode_item = {
    3, &kr_debug_print_krportmode_cache, KR_PORT_PAIR(port_mode, temp_port_mode),
    {KR_PCFG_PORT_MODE, 4, KR_PCFG_F_PORT_MODE}, 0, 1, 0,
    {"Temp Port mode for ltl %d in cache updated to %d\n", "Port mode for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port_mode = %d, temp_port_mode = %d\n", "Reprog port mode\n",
     "Pushing default port mode\n", "Pushing port mode = %d \n", "No change in port mode\n",
     "updt = %d, from_port_mode = %d, to_port_mode = %d\n", "Pushing MODE = %d\n"},
    nullptr,
};

const kr_port_item_t kr_port_mtu_item = {
    4, &kr_debug_print_krportmtu_cache, KR_PORT_PAIR(mtu, temp_mtu), {KR_PCFG_MTU, 4, KR_PCFG_F_MTU}, 1500, 1, 0,
    {"Temp Port mtu for ltl %d in cache updated to %d\n", "Port mtu for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port mtu = %d, temp port mtu = %d\n", "Reprog port mtu\n",
     "Pushing default MTU Config\n", "Pushing MTU = %d\n", nullptr,
     "updt = %d, from_port_mtu = %d, to_port_mtu = %d\n", "Pushing MTU = %d\n"},
    nullptr,
};

// Autonegotiation and duplex: 0 and 1 both mean nothing configured.
const kr_port_item_t kr_port_autoneg_item = {
    5, &kr_debug_print_krportautoneg_cache, KR_PORT_PAIR(autoneg, temp_autoneg),
    {KR_PCFG_AUTONEG, 4, KR_PCFG_F_AUTONEG}, 1, 1, 0,
    {"temp Port autoneg for ltl %d in cache updated to %d\n", "Port autoneg for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port autoneg = %d, temp port autoneg = %d\n", "Reprog port autoneg\n",
     "Pushing default autoneg Config\n", "Pushing autoneg = %d\n", nullptr,
     "updt = %d, from_port_autoneg = %d, to_port_autoneg = %d\n", "Pushing Autoneg = %d\n"},
    nullptr,
};

const kr_port_item_t kr_port_duplex_item = {
    6, &kr_debug_print_krportduplex_cache, KR_PORT_PAIR(duplex, temp_duplex),
    {KR_PCFG_DUPLEX, 4, KR_PCFG_F_DUPLEX}, 1, 1, 0,
    {"Temp Port duplex for ltl %d in cache updated to %d\n", "Port duplex for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port duplex = %d, temp port duplex = %d\n", "Reprog port duplex\n",
     "Pushing default duplex Config\n", "Pushing duplex = %d\n", nullptr, nullptr, "Pushing DUPLEX = %d\n"},
    nullptr,
};

const kr_port_item_t kr_port_speed_item = {
    7, &kr_debug_print_krportspeed_cache, KR_PORT_PAIR(speed, temp_speed), {KR_PCFG_SPEED, 4, KR_PCFG_F_SPEED},
    1000, 1, 0,
    {"temp Port speed for ltl %d in cache updated to %d\n", "Port speed for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port speed = %d, temp port speed = %d\n", "Reprog port speed\n",
     "Pushing default speed config\n", "Pushing port speed = %d \n", nullptr,
     "updt = %d, from_port_speed = %d, to_port_speed = %d\n", "Pushing Speed = %d\n"},
    nullptr,
};

// The data path takes 0 as no admin state at all: a port not re-sent is set
// down, and 0 and down both mean nothing configured.
const kr_port_item_t kr_port_state_item = {
    8, &kr_debug_print_krportstate_cache, KR_PORT_PAIR(port_state, temp_port_state),
    {KR_PCFG_ADMIN_STATE, 4, KR_PCFG_F_ADMIN_STATE}, KR_PORT_ADMIN_DOWN, 1, 0,
    {"Temp Port state for ltl %d in cache updated to %d\n", "Port state for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port state = %d, temp port state = %d\n", "Reprog port admin state\n",
     "Pushing default Admin State\n", "Pushing admin state = %d\n", nullptr,
     "updt = %d, from_port_state = %d, to_port_state = %d\n", "Pushing State = %d\n"},
    nullptr,
};

const kr_port_item_t kr_port_pc_ltl_item = {
    9, &kr_debug_print_krportpc_cache, KR_PORT_PAIR(pc_ltl, temp_pc_ltl),
    {KR_PCFG_PC_LTL, 4, KR_PCFG_F_PC_LTL}, 0, 1, 0,
    {"Temp pc_ltl for ltl %d in cache updated to %d\n", "pc_ltl for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, pc_ltl = %d, temp port pc_ltl = %d\n", "Reprog port pc_ltl\n", "Pushing default pc_ltl\n",
     "Pushing pc_ltl = %d\n", nullptr, "updt = %d, from_pc_ltl = %d, to_pc_ltl = %d\n", "Pushing pc_ltl = %d\n"},
    nullptr,
};

// Sub-group 0 is a sub-group: only 32, none, means nothing configured.
const kr_port_item_t kr_port_sgid_item = {
    23, &kr_debug_print_krportsgid_cache, KR_PORT_PAIR(sgid, temp_sgid),
    {KR_PCFG_SGID, 4, KR_PCFG_F_SGID}, KR_SGID_NONE, 0, KR_SGID_NONE,
    {"temp port SGID for ltl %d in cache updated to %d\n", "port SGID for ltl %d in cache updated to %d\n",
     "Proc = %d, updt = %d, port SGID = %d, temp port SGID = %d\n", "Reprog port sgid\n",
     "Pushing default port SGID\n", "Pushing port SGID = %d \n", nullptr,
     "updt = %d, from_port_sgid = %d, to_port_sgid = %d\n", "Pushing port SGID = %d\n"},
    nullptr,
};
