// The supervisor peer's ACL-logging messages: the configuration (148540) and
// the commands (148542) it sends, and the 14-byte reply it reads, as 16-bit
// TLV arrays written from the wire layout alone. The 104-byte configuration
// travels raw in TLV 17 with its integers least significant byte first.
#pragma once

#include <array>
#include <cstdint>

#include "sup_tlv.h"

namespace sup_acllog {

using bytes = sup_peer::bytes;

constexpr uint32_t kConfigOpcode = 148540;
constexpr uint32_t kCmdOpcode = 148542;

struct server {
    uint32_t addr_type = 0;   // 1 IPv4
    uint32_t ipv4 = 0;        // first octet in the high byte
    uint16_t port = 514;
    uint16_t log_level = 0;
};

struct config {
    uint8_t disable = 0, implicit_deny = 0;
    uint16_t max_deny = 5000, max_allow = 5000;
    uint32_t timeout = 300;
    uint8_t facility = 4, severity = 6;
    uint32_t dov_addr_type = 0;
    uint32_t dov_ipv4 = 0;
    std::array<server, 3> servers{};
};

// The 104 bytes of 'c'.
bytes config_block(const config &c);
bytes build_config(uint16_t req_flags, uint32_t req_id, const config &c);
bytes build_cmd(uint16_t req_flags, uint16_t cmd, uint32_t req_id);

struct reply {
    uint16_t req_flags = 0, cmd = 0;
    uint32_t req_id = 0;
    uint16_t status = 0, deny_flows = 0, allow_flows = 0;
};
// False unless all six fields (types 18 to 23) are there with their widths.
bool parse_reply(const bytes &a, reply *out);

}  // namespace sup_acllog
