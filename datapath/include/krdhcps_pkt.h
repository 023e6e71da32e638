// DHCP snooping's packet work and its operations: option 82 (the relay agent
// information option) added to client messages and taken out of offers, the
// relay agent for layer-3 ports, and the validation of every snooped DHCP
// message with the binding learning of stage 24.
//
// Byte order: the relay agent record is in host order, a port's helper
// address and the context's DHCP addresses in network order.
#pragma once

#include <cstdint>

#include "kr_platform_pkt.h"

struct kr_packet_ctx_t;

// ---- The message ---------------------------------------------------------------------------

constexpr uint32_t KR_DHCP_COOKIE_AT = 236;
constexpr uint32_t KR_DHCP_OPTIONS_AT = 240;
constexpr uint8_t KR_DHCP_OPT_PAD = 0;
constexpr uint8_t KR_DHCP_OPT_END = 255;
constexpr uint8_t KR_DHCP_OPT_RELAY_INFO = 82;
constexpr uint32_t KR_DHCP_OPT82_LEN = 104;         // its value: circuit id 2 + 80, remote id 2 + 20
constexpr uint32_t KR_DHCP_CIRCUIT_LEN = 80;
constexpr uint32_t KR_DHCP_REMOTE_LEN = 20;

// The offset in the 'len' bytes of 'msg' of the first option from 'from' on
// whose code is 'code' or the end option; -1 when the walk leaves the
// message first (a pad is one byte, any other option its code, length byte
// and value).
int32_t kr_dhcps_opt_walk(const uint8_t *msg, uint32_t len, uint32_t from, uint8_t code);
// The DHCP message of a context parsed as DHCP over UDP over IPv4 and its
// length (the UDP payload the IPv4 total length gives, cut at the frame's
// end); null when the context has no such message.
uint8_t *kr_dhcps_msg(kr_packet_ctx_t *pc, uint32_t *len);

// ---- Option 82 -----------------------------------------------------------------------------

// Index of the option-82 insertion failures in dhcp_stats (offset 20).
constexpr uint32_t KR_DHCPS_STAT_OPT82_FAIL = 5;

// Adds option 82 at the message's end option (or at the first option
// position of a message without options). The context may hold a new packet
// on return, or none when the frame was dropped: the copy failed, or the
// option's value could not be built (counted at KR_DHCPS_STAT_OPT82_FAIL).
void kr_dhcps_add_opt82_one_pkt(kr_packet_ctx_t *pc);
// Takes the first option 82 out of the message: the options behind it move
// up, pads fill the freed bytes, lengths stay. Always 0.
uint32_t kr_dhcps_remove_opt82_one_pkt(kr_packet_ctx_t *pc);
// Code, length and 'length' bytes of value at 'at'.
void kr_dhcps_set_suboption(uint8_t *at, uint8_t code, uint8_t length, const void *value);
// Code, length, value and an end option into the 'msg_len' bytes of the
// message: at the first option position, or with 'skip_to_end' at the end
// option. 0, or -1 when it has no room or no end option.
int kr_dhcps_set_option(uint8_t *message, uint8_t code, uint8_t length, const void *value, uint8_t skip_to_end,
                        uint32_t msg_len);

// The option-82 operations' record (528, 540): u32 state, char[80] string,
// u32 num_entries, then num_entries u32 LTLs (528 only).
constexpr uint32_t KR_DHCPS_OPT82_STR_FIXED = 88;

uint32_t kr_dhcps_enable_global_opt82(uint32_t arg, const void *buf);                        // 515
uint32_t kr_dhcps_enable_relay_opt82(uint32_t arg, const void *buf);                         // 516
uint32_t kr_dhcps_update_dhcp_relay_opt82_str(uint32_t arg, const void *buf, uint32_t *length);   // 528
uint32_t kr_dhcps_get_dhcp_intf_opt82_str(uint32_t ltl, void *buf);                          // 540
uint32_t kr_dhcps_get_global_opt82(uint32_t arg, void *buf);                                 // 541
uint32_t kr_dhcps_get_relay_opt82(uint32_t arg, void *buf);                                  // 542

// ---- Validation and learning -----------------------------------------------------------------

// 0 the frame passes, 0xFFFFFFFF it is dropped. Called by stage 3 with no
// lock of the feature held; the verdict bits go to dhcp_state, the client
// message mark to pkt_flags, the relay's work to relay_flags, relay_nh_mac,
// dest_ltl and the pending stages.
uint32_t kr_dhcps_snoop_pkt(kr_packet_ctx_t *ctx);
uint32_t kr_dhcps_validate_dhcp_pkt(kr_packet_ctx_t *ctx);
// Stage 24: learns the binding of a DHCPACK leaving through an untrusted
// port. 0, or 0xFFFFFFFF for a destination without a port entry (go on).
uint32_t kr_egress_dhcps(kr_packet_ctx_t *ctx);
// The binding-table lock with the caller's held flag.
void kr_dhcps_bt_lock(uint64_t *held);
void kr_dhcps_bt_unlock(uint64_t *held);

// DHCP verdict bits (dhcp_state).
enum : uint8_t {
    KR_DHCPS_V_SNOOPED = 0x01,
    KR_DHCPS_V_FORWARDED = 0x02,
    KR_DHCPS_V_DROPPED = 0x04,
    KR_DHCPS_V_UNTRUSTED_REPLY = 0x08,
    KR_DHCPS_V_MAC_MISMATCH = 0x10,
    KR_DHCPS_V_NO_PORT = 0x40,
    KR_DHCPS_V_INVALID = 0x80,
};
// relay_flags.
constexpr uint32_t KR_DHCPS_RELAY_ENCAP = 1, KR_DHCPS_RELAY_DECAP = 2;
// The port-shut cause of a binding the table refused for a binding on
// another port.
constexpr uint8_t KR_DHCPS_SHUT_BINDING_CONFLICT = 3;

// ---- The relay -----------------------------------------------------------------------------

// The LISP VLAN's (KR_LISP_VLAN, krbd.h) flood LTL.
constexpr uint32_t KR_LISP_FLOOD_LTL = 569 + 3970;
constexpr uint32_t KR_DHCPS_RELAY_CFG_SIZE = 28;
constexpr uint32_t KR_DHCPS_RELAY_HELPER_FIXED = 12;

// 1 when the next hop toward 'server_addr' (network order) is resolved and
// its MAC written to 'mac', else 0. Takes kr_dhcps_config_lock for reading
// only to copy the settings: the ARP cache is asked without it.
uint32_t kr_dhcps_arp_resolve(uint32_t server_addr, uint8_t mac[6]);
// The client's request turned into a unicast from the relay agent to the
// port's helper; 'pc', or null on failure.
kr_packet_ctx_t *kr_dhcps_relay_encap_one_pkt(kr_packet_ctx_t *pc, vmk_PktHandle *pkt);
// The server's reply turned into a broadcast to the client in the LISP
// VLAN; 1, or 0 on failure.
uint32_t kr_dhcps_relay_decap_one_pkt(kr_packet_ctx_t *pc);

uint32_t kr_dhcps_enable_dhcp_relay(uint32_t arg, const void *buf);                           // 514
uint32_t kr_dhcps_set_relay_helper_addr(uint32_t arg, const void *buf, uint32_t *length);       // 517
uint32_t kr_dhcps_set_vmk_info_cfg(uint32_t arg, const void *buf);                             // 518
uint32_t kr_dhcps_relay_get_config(uint32_t arg, void *buf);                                   // 539
uint32_t kr_dhcps_relay_get_state(uint32_t arg, void *buf);                                    // 543
