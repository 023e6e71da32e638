// The supervisor peer's port-channel membership request (148493) with the
// channel's VLAN list, written from the byte layout by hand like the rest of
// the peer's messages. The answer is read with parse_pc_memb.
#pragma once

#include <cstdint>
#include <vector>

#include "sup_msgs_agents.h"

namespace sup_peer {

// 'oper' 1 adds, 0 removes; each member's 'subgroup' field carries the
// port-channel interface index; 'vlans' is the channel's VLAN list.
bytes build_pc_memb_vlans(uint8_t oper, uint32_t token, const std::vector<uint16_t> &vlans,
                          const std::vector<pc_member> &members);

// The VLAN numbers of a 516-byte VLAN set as the peer writes it.
std::vector<uint16_t> vlan_set_members(const bytes &set);

}   // namespace sup_peer
