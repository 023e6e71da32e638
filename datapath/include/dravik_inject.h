// Frame injection: frames the data path makes itself (LACP and ECP PDUs, ARP
// replies and requests, MAC-move announcements, bridge-domain frames) enter
// the host switch as if the port of an LTL had received them. Every sender
// resolves the LTL's host port and hands the finished frame to rq9v's input
// queue, which copies it (at most 2048 bytes) and injects it later on its
// helper world; the frame then comes back through the receive hooks. The
// senders keep no state and take no lock; the caller keeps its buffer.
#pragma once

#include <cstdint>

#include "krparse.h"   // KR_INJECT_VLAN, KR_INJECT_HDR_LEN

constexpr uint32_t KR_INJECT_MAX_FRAME = 2048;
constexpr uint32_t KR_ARP_FRAME_SIZE = 64;
constexpr uint32_t KR_MAC_MOVE_FRAME_SIZE = 60;
// The bridge-domain header (KR_INJECT_HDR_LEN bytes) that the caller's frame
// sits behind on the internal VLAN KR_INJECT_VLAN: its hwbd at byte 14.
constexpr uint32_t KR_BD_INJECT_HWBD_OFF = 14;
// Where in the header's unused bytes the module's own mark sits: eight bytes
// (12 and 16 further on when the platform keeps the tag in the frame).
constexpr uint32_t KR_BD_INJECT_MARK_OFF = 16;
constexpr uint32_t KR_BD_INJECT_MARK_OFF_TAGGED = 20;
constexpr uint32_t KR_BD_INJECT_MARK_LEN = 8;
static_assert(KR_BD_INJECT_MARK_OFF_TAGGED + KR_BD_INJECT_MARK_LEN <= KR_INJECT_HDR_LEN_TAGGED);

// Port types of dravik_send_packet.
constexpr uint32_t KR_SEND_PORT_PHYS = 1;
constexpr uint32_t KR_SEND_PORT_VIRT = 2;

// The queue's result; 0 when the LTL has no host port.
uint32_t dravik_send_lacp_upstream(uint32_t ltl, const void *frame, uint32_t len);
void dravik_send_ecp_upstream(uint32_t ltl, const void *frame, uint32_t len, uint16_t vlan);
void dravik_send_packet(const void *frame, uint32_t len, uint32_t ltl, uint32_t port_type, uint32_t vlan);
// IPv4 addresses in host order; the frames carry them in network order.
void dravik_send_arp_reply(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t vlan, const uint8_t *smac,
                           const uint8_t *dmac, uint32_t hw);
// A null 'dmac' sends to the broadcast address.
void dravik_send_arp_request(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t vlan, const uint8_t *smac,
                             uint32_t hw, const uint8_t *dmac);
// 'hw_vlan_rx' 1: the port takes the VLAN as packet metadata (untagged frame),
// 0: in the frame (tagged unless VLAN 0).
void dravik_send_mac_move_ltl(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t hw_vlan_rx);
// Test hook: when set, told of every announcement asked of
// dravik_send_mac_move_ltl, before its port is looked up.
extern void (*dravik_mac_move_ltl_hook)(uint32_t ltl, const uint8_t *mac, uint32_t vlan, uint32_t hw_vlan_rx);
void dravik_send_mac_move(uint32_t port_id, const uint8_t *mac, uint32_t vlan, uint32_t hw_vlan_rx);
// 'buf' holds the caller's frame from byte 50 on; the header is written in
// front of it and the whole 'len' bytes go out on VLAN 3972. 1 queued, 0 not.
uint32_t wyr_send_bd_packet(uint16_t hwbd, uint32_t ltl, uint8_t *buf, uint32_t len);

// Writes the bridge-domain header for 'hwbd', with this load's mark, in front
// of the caller's frame at byte 50 of 'buf' ('len' bytes in all). 0, or -1
// when no Ethernet header follows the header.
int kr_bd_inject_build(uint16_t hwbd, uint8_t *buf, uint32_t len);

// True when the mapped frame start 'frame' ('mapped' bytes) carries this
// load's injection mark: a bridge-domain frame the module injected itself.
// Frames tagged 3972 from anywhere else are ordinary frames.
bool kr_bd_inject_is_own(const uint8_t *frame, uint32_t mapped);
