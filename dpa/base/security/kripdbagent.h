// The IP database agent: the data path's address aging driven by a periodic
// timer, every change notice of the IP database handed to the two exporting
// agents (service node first, then security group), the data path's port
// queries traced, and the debug command's fixed test answer.
//
// Locking: none; timer expiries and notifications run on the agent's main thread.
#pragma once

#include <cstdint>

#include "kr_platform.h"

extern uint32_t kr_debug_print_kripdbagent;

constexpr uint32_t KR_IPDBAGENT_PERIOD_US = 20000000;
constexpr uint32_t KR_IPDBAGENT_QUERY_LEN = 4;   // the count; the port ids follow

// A change notice of the IP database (notification 16) as the agent holds it,
// read field by field from its 26 bytes (kr_ipdb_notify_decode).
struct kr_ipdb_notify_t {
    uint32_t ip_addr;             // host-order value: a.b.c.d is a << 24 | ...
    uint32_t ltl;                 // the port now (for a delete: the port it was on)
    uint32_t old_ltl;             // the port before a change; 0 for add and delete
    uint32_t bd;
    uint8_t detach;               // 1 when a delete comes from a port detach
    uint8_t opcode;               // 1 add, 2 delete, 3 change
    uint8_t reason;               // 1 learnt by DHCP snooping
    uint8_t mac[6];
};

// Reads the 26 bytes at 'data' (the caller holds that many) into 'out'.
void kr_ipdb_notify_decode(const uint8_t *data, kr_ipdb_notify_t *out);

extern kr_timer_handle_t kr_ipdbagent_timer;

// Starts the timer and registers notifications 16 (26 bytes) and 18 (4); 0.
int kr_ipdb_agent_init(void);
// Cancels the timer, unregisters 16 and then 18; the last unregistration's result.
int kr_ipdb_agent_exit(void);
int kr_ipdbagent_timer_init(void);
int kr_ipdbagent_timer_exit(void);
// One aging tick: op 445, its status ignored; 0.
int kr_ipdbagent_timer_handler(void);
// Notification 16: the notice to kr_vns_sdp_agent_ipdb_info, then to kr_wqs_sxp_ipdb_info.
int kr_ipdbagent_notify_handler(void *data);
// Notification 18: each port id traced; nothing is answered.
int kr_ipdbagent_query_port_info_handler(void *data);
// The fixed test answer {dvport 65, 10.10.10.10} by op 501; reached only
// from the agent's debug command table. 0, or -1 without memory.
int kr_ipdbagent_send_dov_query_resp(void);
