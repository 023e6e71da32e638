// The supervisor peer's attach and detach acknowledgements with every field
// a supervisor may fill: the whole loop-detection exemption and the VXLAN
// encapsulation block, built from the message's byte layout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sup_msgs.h"

namespace sup_peer {

struct ack_entry_ext : ack_entry {
    std::array<uint8_t, 6> loop_mac_first{}, loop_mac_last{};
    uint16_t loop_port = 0, loop_ip_protocol = 0;
    std::array<uint8_t, 4> loop_dst_ipv4{};   // the address's bytes as written a.b.c.d
    std::array<uint32_t, 4> vxlan{};
};
// Opcodes 141333 and 141335 carry the same entries.
bytes build_att_ack_req_ext(const std::vector<ack_entry_ext> &entries);

}   // namespace sup_peer
