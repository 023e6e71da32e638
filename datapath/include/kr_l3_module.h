// The layer-3 module: a UDP-over-IPv4 transport through the host's own IP
// interfaces for features inside the data path. A client registers a UDP
// port and a receive callback, names the interfaces (LTL and address) it may
// send from, and has frames wrapped in an Ethernet, IPv4 and UDP head of 42
// bytes; stage 19 hands it the UDP packets to its port and the ICMP packets
// that reach its interfaces.
//
// Concurrency: registration and the interface changes come one at a time
// from the clients' configuration calls. The frame path (stage 19, the
// interface choice, the encapsulation) reads the tables at the same time
// without a lock: it reads only whole words, and never an interface record.
// Each interface set publishes its active interfaces as one word per slot
// (LTL and address together) behind its count, so a record can be freed as
// soon as its set no longer names it.
#pragma once

#include <cstdint>

#include "krpacket.h"

extern uint32_t kr_debug_print_kr_l3_module;

constexpr uint32_t KR_L3_MAX_CLIENTS = 8;    // ids 1 to 8; row 0 is never handed out
constexpr uint32_t KR_L3_MAX_INTFS = 4;      // per client
constexpr uint32_t KR_L3_HDR_LEN = 42;       // Ethernet, IPv4 and UDP
constexpr uint32_t KR_L3_STAGE = 19;
constexpr uint32_t KR_L3_DEFAULT_MTU = 9000; // for a port whose MTU is not set

// The client's callback; its result is not looked at.
typedef int (*kr_l3_rcv_cb_t)(kr_packet_ctx_t *ctx);

struct kr_l3_client_t {
    uint32_t id;
    uint32_t port;            // host order
    kr_l3_rcv_cb_t callback;
    uint8_t in_use;
};

// An interface: the LTL of a host kernel interface port and its address
// (host order). As a record of a set, deleted is 1 while it waits for reuse.
struct kr_l3_intf_t {
    uint32_t ltl;
    uint32_t ip;
    uint32_t deleted;
};

struct kr_l3_intfset_t {
    kr_l3_intf_t *intfs[KR_L3_MAX_INTFS];
    uint32_t id;
    uint8_t num_intf;
    // What the frame path reads: slot i's LTL << 32 | address while i is
    // below num_intf (0 for an empty slot).
    uint64_t active[KR_L3_MAX_INTFS];
};

extern kr_l3_client_t kr_l3_table[KR_L3_MAX_CLIENTS + 1];
extern kr_l3_intfset_t kr_l3_intfset_table[KR_L3_MAX_CLIENTS + 1];
extern uint32_t kr_next_appid;
extern uint32_t kr_current_users;
extern uint32_t kr_l3_total_intfs;

// Start and stop of the data path: stage 19 "L3 Mod Decap-Rcv". 0.
int kr_l3_init(void);
int kr_l3_exit(void);

// The client id 1 to 8; 2 without callback or with port 0; -1 when no id is
// left (ids are not reused within one load).
int kr_l3_mod_init(kr_l3_rcv_cb_t callback, uint32_t port);
// 0; 2 for an id that is not registered.
int kr_l3_mod_exit(uint32_t id);

// 0; 2 without an interface or for an id not registered; -3 with four
// active; -5 without memory; 1 when the slot to reuse is not marked deleted.
int kr_l3_add_intf(uint32_t id, const kr_l3_intf_t *intf);
// 0; 2 without an interface or for an id not registered; -4 when the client
// has no interface of that LTL.
int kr_l3_del_intf(uint32_t id, const kr_l3_intf_t *intf);
// The number of active interfaces (0 for an id not registered).
uint32_t kr_l3_get_num_intf(uint32_t id);
// 0 with the first active interface; 3 when there is none (or no output);
// 2 for an id not registered.
int kr_l3_get_first_intf(uint32_t id, kr_l3_intf_t *out);
// 0 with the interface the frames of 'mac' leave by; 3 when there is none
// (out {0, 0}) or no MAC or output; 2 for an id not registered.
int kr_l3_get_act_intf(uint32_t id, const uint8_t *mac, kr_l3_intf_t *out);

// The port ingress stage's call for every frame: stage 19 is pending while
// a client is registered.
void kr_l3_enable_stage(kr_packet_ctx_t *ctx);
// Stage 19: 0, 1 for no context. Never drops a frame itself.
uint32_t kr_l3_decap_receive_stage(kr_packet_ctx_t *ctx);

// Wraps the frame of '*packet' for 'dst' (host order) on UDP 'port', with
// 'hdr_len' bytes left between the head and the frame for the client's own
// header and 'extra_len' more counted in the MTU check. When the packet is
// replaced by a copy, the old one is freed and '*packet' (and the context's
// packet, when it was that one) names the copy. 0, 2 to 8, 13 to 16, or -1
// (the context names no configured service node).
int kr_l3_encap(uint32_t id, vmk_PktHandle **packet, uint16_t port, uint32_t dst, kr_packet_ctx_t *ctx,
                uint32_t hdr_len, uint32_t extra_len);
// Writes a 42-byte head for a control message of a + b payload bytes into
// 'buf' and gives the VLAN and LTL to send it on. 0; 4 the interface has no
// port entry; 5 ARP miss; -4 no interface; 2 no buffer.
int kr_l3_inject_pkt_encap(uint32_t id, uint8_t *buf, uint16_t port, uint32_t dst, uint16_t a, uint16_t b,
                           uint16_t *out_vlan, uint32_t *out_ltl);

// The MTU towards 'ltl' (a multi-destination LTL through its first uplink or
// channel member that has one). 0, 4 or 8 to 12.
int kr_l3_getmtu(kr_packet_ctx_t *ctx, uint32_t ltl, uint32_t *out);
int kr_l3_getmtu_ucast_port(kr_packet_ctx_t *ctx, uint32_t ltl, uint32_t *out);
// The next hop's MAC into the context's outer destination MAC, from the
// interface in the context. 0, or 5 on a miss.
int kr_l3_arp_resolve(uint32_t dst, kr_packet_ctx_t *ctx);
