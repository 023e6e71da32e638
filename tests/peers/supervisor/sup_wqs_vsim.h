// The supervisor peer's security-group (0x24440 to 0x24445) and virtual-zone
// (0x22c01 to 0x22c03, and policy-download user 8) messages, from their own
// layouts: TLV arrays with 16-bit headers (sup_tlv.h), numbers big-endian,
// a nested record as one TLV holding its own array.
//
// Addresses in a binding: the 20-byte address record travels as the module
// keeps it in memory, least significant byte first: u32 type (1 IPv4), u32
// address (a.b.c.d as the number a << 24 | b << 16 | c << 8 | d), 12 zeros.
//
//   sup.send_raw(OPC_SXP_CONFIG, sup_wqs_vsim::sxp_config(1, 7, 0, 1), 7);
//   sup_wqs_vsim::reply r;  sup_wqs_vsim::parse_reply(answer, &r);   // r.status 0
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sup_pdl_session.h"

namespace sup_wqs_vsim {

using bytes = std::vector<uint8_t>;

constexpr uint32_t OPC_SXP_CONFIG = 0x24440, OPC_SGT_CONFIG = 0x24442, OPC_SXP_CMD = 0x24444, OPC_IPSGT = 0x24445;
constexpr uint32_t IPSGT_SAP = 400;
constexpr uint32_t OPC_ZONE_ADD = 0x22c01, OPC_ZONE_MOD = 0x22c02, OPC_ZONE_DEL = 0x22c03;
constexpr uint32_t kZoneUser = 8;

// ---- Security group -------------------------------------------------------------------------

// 0x24440: TLV 6 u16 id, TLV 7 u32 token, TLV 8 the two switches as one
// 16-bit number: device tracking first, then the SXP state (0 on).
bytes sxp_config(uint16_t id, uint32_t token, uint8_t sxp_state, uint8_t tracking);
// 0x24442: 6 id, 7 token, 1 u16 tag, 2 u16 old tag, 3 u32 action, 4 u32
// count, a TLV 5 u32 per interface index. 'count' sent as given when set.
bytes sgt_config(uint16_t id, uint32_t token, uint16_t sgt, uint16_t old_sgt, uint32_t action,
                 const std::vector<uint32_t> &ifindexes, std::optional<uint32_t> count = std::nullopt);
// 0x24444: a command of one u32 (TLV 1).
bytes sxp_cmd(uint32_t value);

// The common reply: 6 u16 id, 23 u32 opcode, 7 u32 token, 24 u16 status.
struct reply {
    uint16_t id = 0;
    uint32_t opcode = 0, token = 0;
    uint16_t status = 0;
    bool operator==(const reply &) const = default;
};
bool parse_reply(const bytes &a, reply *out);

// One binding of 0x24445.
struct binding {
    uint32_t addr_type = 0, ip = 0;
    uint16_t vlan = 0;
    uint32_t ifindex = 0, prev_ifindex = 0;
    uint16_t sgt = 0;
    uint32_t learn = 0;     // 2 DHCP snooping, 1 otherwise
    uint32_t detach = 0;    // 1 for a delete by a port's detach
    uint32_t command = 0;   // 1 add, 2 delete, 3 change
    bool operator==(const binding &) const = default;
};
// 0x24445: TLV 4 u32 count, then a TLV 22 per binding holding {16 the
// address record, 17 u16 VLAN, 18 u32 index, 19 u32 previous index, 1 u16
// tag, 20 u32 learn source, 25 u32 detach, 21 u32 command}. False unless the
// count matches and every field is there at its width.
bool parse_bindings(const bytes &a, std::vector<binding> *out);
// The message the module sends for 'b' (a list of one), for tests of readers.
bytes binding_list(const std::vector<binding> &bs);

// ---- Virtual zones ---------------------------------------------------------------------------

enum : uint8_t { INSIDE = 0, OUTSIDE = 1, MEMBER = 2 };

struct intf {
    uint32_t ifindex = 0;
    uint8_t type = MEMBER;
    uint32_t status = 1;
    bool operator==(const intf &) const = default;
};
struct zone {
    uint16_t id = 0;
    uint8_t enabled = 1, default_action = 0;
    uint32_t unused8 = 0;
    std::vector<intf> intfs;
    std::optional<uint32_t> count;   // sent instead of intfs.size() when set
    bool operator==(const zone &) const = default;
};
// 0x22c01 and its stored-only answer: 4 u16 id, 5 u8 0, 6 u8 enabled, 7 u8
// action, 8 u32, 9 u32 count, a TLV 10 per interface holding {1 u32 index,
// 2 u8 type, 3 u32 status}.
bytes zone_add(const zone &z);
bool parse_zone(const bytes &a, zone *out);
// 0x22c03 and its answer: 11 u16 id, 12 u32 (0 asked; the answer's status).
bytes zone_delete(uint16_t id, uint32_t value = 0);
bool parse_zone_delete(const bytes &a, uint16_t *id, uint32_t *value);

// A zone inside a download of user 8: open, an add-policy and an add-node
// item carrying zone_add(z), then the program request, whose reply (or
// none) it returns.
std::optional<sup_pdl::reply> zone_download(sup_pdl::driver &d, const zone &z);

}  // namespace sup_wqs_vsim
