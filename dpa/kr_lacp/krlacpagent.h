// The LACP agent's frame as the rest of subsystem 25 sees it: the LACP heap,
// the pending supervisor responses, the host configuration it writes to the
// data path and the offload switch.
// Locking: none; the agent's main thread.
#pragma once

#include <cstdint>

#include "kr_lacp_db.h"
#include "krheap.h"

extern uint32_t kr_debug_print_krlacpagent;

// "LACP Agent": every entry and user transaction info of the agent. Made by
// the agent's start.
extern kr_heap_t *kr_lacp_heap;

// A transaction of a pending supervisor request ended (any status but 6):
// its answer or release. 0, or -1 when no pending response matches.
int kr_lacp_agent_send_pending_response(kr_fsm_txn_t *txn);
// Writes the port's host configuration to the data path (operation 535):
// {channel + 1, mode, priority}, or zeros with 'clear'. The operation's status.
int kr_lacp_agent_set_config(uint32_t clear, kr_lacp_port_t *port);
// Turns the data path's LACP offload on (operation 530 with 1); its status.
int kr_lacp_handle_offload_enable(void);
// Tells the supervisors of the port's LACP state (message 0x2442a). 0.
int kr_lacp_agent_send_state_change_notif(kr_lacp_port_t *port);
