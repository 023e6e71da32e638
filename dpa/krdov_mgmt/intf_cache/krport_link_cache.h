// The port link setting items (mode, MTU, autonegotiation, duplex, speed,
// admin state), the port-channel LTL item and the sub-group id items of the
// interface cache, and the queries other agents ask them instead of the data
// path.
//
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "krdebug.h"
#include "krport_item.h"

// The admin state in the data path's terms; a port not configured is down.
constexpr uint16_t KR_PORT_ADMIN_UP = 1, KR_PORT_ADMIN_DOWN = 2;

extern const kr_port_item_t kr_port_mode_item;
extern const kr_port_item_t kr_port_mtu_item;
extern const kr_port_item_t kr_port_autoneg_item;
extern const kr_port_item_t kr_port_duplex_item;
extern const kr_port_item_t kr_port_speed_item;
extern const kr_port_item_t kr_port_state_item;
extern const kr_port_item_t kr_port_pc_ltl_item;
extern const kr_port_item_t kr_port_sgid_item;

// The port mode of 'ltl' as the sender of 'msg' configured it (what it
// re-sent so far while it replays), else the data path's. 0 with *mode;
// -1 for a bad argument, an LTL above 568, or a data path that cannot say.
int kr_get_port_mode_cache(mts_msg_t *msg, uint32_t ltl, uint16_t *mode);

// Clears an uplink's channel without a message: the temporary value (marked
// re-sent) while its supervisor replays, else the cached one. 0; -1 for a
// null node.
int kr_intf_reset_pc_ltl_cache(intf_cache *node, uint32_t replay);
// Makes the next apply of 'cache' push every node's re-sent channel that
// differs from none: cached channels to 0, every node touched and marked.
// 0; -1 (all bits) for a null cache.
uint32_t kr_port_pc_ltl_cache_force_reprog(kr_dov_cache_t *cache);

// The sub-group id of 'ltl' as the sender of 'msg' configured it, else the
// data path's (32, none, when that cannot say). 0; -1 for a bad argument or
// an LTL above 568, *sgid untouched.
int kr_get_port_sub_grp_id_cache(mts_msg_t *msg, uint32_t ltl, uint32_t *sgid);
// A member left its channel: the sub-group id to none. With 'replay' the
// temporary copy (marked re-sent), answer 1; else the cached copy, answer 0,
// and the caller programs the data path. -1 (all bits) for a null node.
uint32_t kr_port_sgid_cache_set_default(intf_cache *node, uint32_t replay);
// Cached ids of every node to none, every node touched and marked, so that
// the next apply pushes the re-sent ids. 0; -1 (all bits) for a null cache.
uint32_t kr_port_sgid_cache_force_reprog(kr_dov_cache_t *cache);

// The 32 pinned sub-group ids of 'ltl' as the sender of 'msg' configured
// them, else the data path's (all 32 when that cannot say). 0; -1 for a bad
// argument or an LTL above 568, 'ids' untouched.
int kr_get_port_pinned_sub_grp_id_cache(mts_msg_t *msg, uint32_t ltl, uint32_t ids[KR_PORT_CFG_PINNED_SGIDS]);
