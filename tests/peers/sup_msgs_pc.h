// The supervisor peer's port-channel membership request (148493) with the
// channel's VLAN list, written from the byte layout by hand like the rest of
// the peer's messages. The answer is read with parse_pc_memb. And the
// load-balancing requests 68614 (the algorithm for a set of modules) and
// 68620 (the member a flow takes) with their answers.
#pragma once

#include <array>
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

// ---- Load balancing (68614, 68620) ----

// The algorithm for the modules (card numbers 0 to 255) in 'modules'.
bytes build_pc_lb_cfg_req(uint32_t algo, const std::vector<uint32_t> &modules);
bytes build_pc_lb_cfg_rsp(uint32_t status);
bool parse_pc_lb_cfg_rsp(const bytes &a, uint32_t *status);

// A flow as the hash reads it.
struct pc_flow {
    uint16_t vlan = 0, value_36 = 0;
    uint32_t src_ip = 0, dst_ip = 0;
    uint16_t src_port = 0, dst_port = 0;
    uint32_t flags = 0;
    std::array<uint8_t, 6> src_mac{}, dst_mac{};
};
bytes build_pc_lb_fwd_req(uint32_t pc_if_index, uint32_t sgid, const pc_flow &flow);
struct pc_lb_fwd_rsp {
    uint32_t pc_if_index = 0, mem_if_index = 0, rbh = 0, status = 0;
    bool operator==(const pc_lb_fwd_rsp &) const = default;
};
bytes build_pc_lb_fwd_rsp(const pc_lb_fwd_rsp &r);
bool parse_pc_lb_fwd_rsp(const bytes &a, pc_lb_fwd_rsp *out);

}   // namespace sup_peer
