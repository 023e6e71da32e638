// The supervisor peer's DHCP snooping, ARP inspection and source guard
// items of policy user 7 and its readers of what the module sends back,
// from their own layouts: TLVs numbered from 1, numbers big-endian, 16-bit
// headers except the binding list and the ARP inspection counters (32-bit,
// and so a binding entry inside a list). Every item travels as an add-policy
// message whose payload is the node {TLV 1 u32 item type, TLV 2 u32 length,
// TLV 3 the item's array}.
//
// Addresses: a binding's address is the u32 the TLV carries. The module
// keeps a.b.c.d as the bytes a, b, c, d and sends them as a host number, so
// that 10.0.0.5 travels as 05 00 00 0a (wire_ip gives that number).
//
//   sup_pdl::driver d(sup_pdl::driver::over(sup, pump), sup_pdl_dhcps::kUser, 16);
//   auto r = sup_pdl_dhcps::download(d, {{STATE, one_value(1)},
//                                        {SNOOP_VLAN, vlan_cfg({10}, 0)}});   // r->opcode 20
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sup_pdl_session.h"

namespace sup_pdl_dhcps {

using bytes = sup_pdl::bytes;
constexpr uint32_t kUser = 7;
constexpr uint32_t kSap = 360, kSyslogSap = 52;
constexpr uint32_t OPC_BINDINGS = 26634, OPC_ERR_DISABLE = 26650, OPC_DHCP_STATS = 26652, OPC_DAI_STATS = 26654;

// Item types; 32 to 36 are handled as 8, 9, 12, 13 and 15; there is no 30.
enum : uint32_t {
    BINDING = 6, SNOOP_VLAN = 7, TRUST = 8, RATE = 9, DAI_VLAN = 10, DAI_VALIDATE = 11, DAI_TRUST = 12,
    DAI_RATE = 13, DAI_ERR_DISABLE = 14, IPSG = 15, STATE = 16, VERIFY_MAC = 17, CLEAR_BINDINGS = 18,
    CLEAR_DHCP_STATS = 19, CLEAR_DAI_STATS = 20, INTF = 21, GET_DHCP_STATS = 22, GET_DAI_STATS = 23,
    LOG_LEVEL = 24, DISABLE = 25, RELAY = 26, GLOBAL_OPT82 = 27, RELAY_OPT82 = 28, HELPER_ADDR = 29,
    OPT82_STR = 31, TRUST_2 = 32, RATE_2 = 33, DAI_TRUST_2 = 34, DAI_RATE_2 = 35, IPSG_2 = 36, FILTER_MODE = 37,
};

// The number that carries a.b.c.d.
constexpr uint32_t wire_ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

struct binding {
    uint32_t ip = 0;             // as carried (wire_ip)
    uint16_t vlan = 0;
    std::array<uint8_t, 6> mac{};
    uint32_t port = 0;           // interface index sent; the module's own numbering received
    uint32_t lease = 0;          // seconds, 0xFFFFFFFF infinite
    uint8_t type = 1;            // 1 dynamic, 2 static
    uint32_t state = 1;          // 1 add, 2 remove, 3 update (5: static entry invalid)
    bool operator==(const binding &) const = default;
};
// The entry's 13 TLVs: 1, 2, six 3s, 5, 6, 9 (the lease again), 7, 8; width 16 or 32.
bytes binding_entry(const binding &b, int width);
// Item 6: {TLV 1 count, a TLV 2 per entry}, 32-bit headers.
bytes binding_list(const std::vector<binding> &entries);

// The 516-byte VLAN set as the module keeps it: the size word 512 least
// significant byte first, then bit n (byte n / 8, mask 0x80 >> n % 8) per VLAN.
bytes vlan_set(const std::vector<uint16_t> &vlans);
// Items 7 and 10: the set, then the action (0 on, 1 off, 2 exactly these on).
bytes vlan_cfg(const std::vector<uint16_t> &vlans, uint32_t action);
// Item 20: the VLANs whose ARP inspection counters are cleared.
bytes clear_dai_stats(const std::vector<uint16_t> &vlans);

// Items 8, 9, 12, 14, 15 and 32 to 34, 36: {1 value, 2 count, a TLV 3 per interface index}.
bytes port_setting(uint32_t value, const std::vector<uint32_t> &ifindexes);
// Items 13 and 35: {1 rate, 2 burst interval, 3 count, a TLV 4 per index}.
bytes dai_rate(uint32_t rate, uint32_t burst, const std::vector<uint32_t> &ifindexes);
// Item 29: {1 apply (0 takes the address off), 2 server, 3 count, a TLV 4 per index}.
bytes helper_addr(uint32_t apply, uint32_t server, const std::vector<uint32_t> &ifindexes);
// Item 31: {1 state, eighty TLVs 2 of one character each (the text, then
// zeros; a text of 80 or more goes without terminator, cut at 80), 3 count,
// a TLV 4 per index}.
bytes opt82_str(uint32_t state, const std::string &circuit, const std::vector<uint32_t> &ifindexes);

// Items 16, 17, 24, 26, 27, 28 and 37: the one u32 as TLV 1.
bytes one_value(uint32_t v);
// Item 11: source MAC, destination MAC and IP checks as TLVs 1 to 3.
bytes dai_validate(uint32_t src_mac, uint32_t dst_mac, uint32_t ip);
// Item 18: {1 clear-all flag, 2 the entry with 16-bit headers}.
bytes clear_bindings(uint32_t all, const binding &b);

struct intf_cfg {
    uint32_t ifindex = 0, dhcp_trust = 0, dhcp_rate = 0, ipsg = 0, dai_trust = 0, dai_rate = 0, dai_burst = 0;
};
// Item 21: the seven u32 as TLVs 1 to 7.
bytes intf(const intf_cfg &c);

// The add-policy node of one item; items 19, 22, 23 and 25 carry no record
// (length 0 and an empty TLV 3).
bytes node(uint32_t type, const bytes &payload);
// One session of user 7: open, every item as one add-policy message (policy
// ids from 1), commit. The commit's reply, or none when the open was
// refused or a reply did not come.
using item = std::pair<uint32_t, bytes>;
std::optional<sup_pdl::reply> download(sup_pdl::driver &d, const std::vector<item> &items);

// ---- What the module sends ----------------------------------------------------------------------

// 26634: exactly count entries of 13 TLVs each; false otherwise. The lease
// is the later of TLVs 6 and 9.
bool parse_bindings(const bytes &a, std::vector<binding> *out);

struct err_disable {
    uint32_t ifindex = 0, cause = 0;   // 1 DHCP rate, 2 ARP rate, 3 binding not stored
    bool operator==(const err_disable &) const = default;
};
// 26650.
bool parse_err_disable(const bytes &a, err_disable *out);

struct dhcp_stats {
    uint32_t processed = 0, forwarded = 0, dropped = 0, untrusted = 0, mac_check = 0, no_intf = 0, other = 0;
    bool operator==(const dhcp_stats &) const = default;
};
// 26652: TLVs 1 to 7, each a u32.
bool parse_dhcp_stats(const bytes &a, dhcp_stats *out);

struct dai_vlan {
    uint32_t vlan = 0;
    bytes block;   // the 120 counter bytes as the module laid them out
    // Counter i (0 to 14) of the block: u64 at 8 i, least significant byte first.
    uint64_t counter(size_t i) const;
};
// 26654: {TLV 1 count, a TLV 2 per VLAN: {1 the 120-byte block, 2 u32 VLAN}}, 32-bit headers.
bool parse_dai_stats(const bytes &a, std::vector<dai_vlan> *out);

// A syslog text to SAP 52: "<PRI><..><..> lc_msg: <<%FACILITY-SLOTn-SEV-NAME>> body".
struct syslog_msg {
    uint32_t priority = 0, severity = 0;
    std::string facility, name, body;
};
bool parse_syslog(const std::string &text, syslog_msg *out);

}  // namespace sup_pdl_dhcps
