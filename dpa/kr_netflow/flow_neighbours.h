// What the flow library calls of the agent's other parts, declared here so
// that the library links only the infrastructure below it; the program (or
// a test's stand-in) provides them.
#pragma once

#include <cstdint>

// The port agent (krportagent.h): the global virtual Ethernet index of an
// acknowledged local port. 0 with *veth_out set, 1 without an acknowledged
// attach, 2 without a holder.
int kr_lveth_to_veth(uint32_t lveth_ifindex, uint32_t *veth_out);

// The agent runtime (kragent.h): a notification to the active supervisors
// (node 0): the sender's result, -99 when none is active, -1 on failure.
int kr_agent_send_notification(uint32_t opcode, uint32_t dsap, const void *payload, uint32_t length,
                               uint32_t dest_node);

// The flow-monitoring agent (krnfagent.h): the host's card number from the
// data path (operation 54): 0 with *card set, else the failure (*card 0).
int kr_nf_get_card_number(uint32_t *card);
