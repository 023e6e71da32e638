// Layer-3 LISP on the frame path (krlisp_l3.cpp): stage 8 with its helpers,
// the per-packet encapsulation and decapsulation the middle functions call,
// and their counters. Addresses are host-order numbers.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krporttable.h"

// The IPv4, UDP and LISP header in front of an inner IPv4 packet.
constexpr uint32_t KR_LISP_L3_HDR = 36;

// lisp_drop_reason of stage 8; counted at kr_lisp_dpstats 15 + reason.
enum : uint16_t {
    KR_L3LISP_DROP_PARSE = 1,
    KR_L3LISP_DROP_MAP = 3,
    KR_L3LISP_DROP_MCAST_ENCAP = 4,
    KR_L3LISP_DROP_OUTER_CKSUM = 5,
    KR_L3LISP_DROP_NO_ENTRY = 6,
    KR_L3LISP_DROP_REMOTE_ENTRY = 7,
    KR_L3LISP_DROP_NO_DECAP_PORT = 8,
    KR_L3LISP_DROP_VM_MCAST = 10,
    KR_L3LISP_DROP_MISS = 11,
    KR_L3LISP_DROP_NO_NATIVE_PORT = 12,
    KR_L3LISP_DROP_NO_ARP = 13,
    KR_L3LISP_DROP_NO_INGRESS_PORT = 15,
    KR_L3LISP_DROP_RLOC_UNUSABLE = 16,
    KR_L3LISP_DROP_NOT_IPV4 = 17,
    KR_L3LISP_DROP_NOT_INT_MAC = 18,
    KR_L3LISP_DROP_DECAP_FAILED = 19,
};
enum : uint32_t {
    KR_LISP_DPSTAT_L3_DECAP = 0,
    KR_LISP_DPSTAT_L3_ENCAP = 1,
    KR_LISP_DPSTAT_L3_NATIVE = 2,
    KR_LISP_DPSTAT_L3_PETR = 3,
    KR_LISP_DPSTAT_L3_LOCAL = 4,
    KR_LISP_DPSTAT_L3_MISS = 5,
    KR_LISP_DPSTAT_L3_CTRL_PUNT = 7,
    KR_LISP_DPSTAT_L3_DROP_BASE = 15,
};

// Writes the 36-byte header at 'hdr' for 'inner' (an IPv4 header with at
// least 24 bytes readable) from locator 'src' to 'dst'.
void kr_lisp_encap_lisp_header(uint8_t *hdr, uint32_t src, uint32_t dst, const uint8_t *inner);
// 1 when the packet was an echo request to the port's LISP gateway and was answered.
int kr_lisp_def_gw_ping(kr_packet_ctx_t *ctx, const kr_port_entry_t *port);
// 1 with 'mac' filled when the next hop towards 'addr' is resolved, else 0.
int kr_lisp_arp_resolve(uint32_t addr, uint8_t *mac);
void kr_lisp_print_pkt_hdr(kr_packet_ctx_t *ctx);
void kr_lisp_update_encap_l3_stats(kr_packet_ctx_t *ctx, uint32_t eid, uint32_t count);

// What the encapsulation of one context's list reads once for all its
// packets: the locator's configuration, and the MTU towards the context's
// destination, looked up at the first packet that needs it.
struct kr_lisp_l3_encap_env_t {
    uint8_t rloc_mac[6];
    uint16_t rloc_vlan;
    uint32_t rloc_ip;
    uint32_t petr_ip;
    uint32_t mtu;
    bool mtu_known;
};
// Fills 'env' from the configuration under its read lock.
void kr_lisp_l3_encap_env_init(kr_lisp_l3_encap_env_t *env);
// kr_lisp_update_encap_l3_stats with the proxy's address of the list's 'env'.
void kr_lisp_update_encap_l3_stats_in(kr_packet_ctx_t *ctx, uint32_t eid, uint32_t count,
                                      const kr_lisp_l3_encap_env_t *env);
// kr_lisp_encap_one_pkt for a packet of a list whose 'env' the caller holds.
vmk_PktHandle *kr_lisp_encap_one_pkt_in(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, vmk_PktHandle **clone,
                                        uint32_t *fragmented, kr_lisp_l3_encap_env_t *env);
void kr_lisp_update_decap_l3_stats(uint32_t count);
// A test's view of every reply frame (echo replies, time exceeded) as it is sent.
extern void (*kr_lisp_l3_send_hook)(const uint8_t *frame, uint32_t len, uint32_t vlan);
