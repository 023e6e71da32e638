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
