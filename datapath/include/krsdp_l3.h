// The layer-3 service interfaces: up to four host kernel interfaces through
// which the service data path reaches its layer-3 nodes, as the layer-3
// module's client on UDP port kr_vns_sdp_l3_port. An interface is
// registered with that module while its port is up and its address known;
// its address is asked of the agent (notification 27) when it is added and
// every 30 s; the ports whose path has a MAC-announcing node are announced
// every 180 s (operation 760 sets the period).
//
// Locking: every writer, and the address refresh, holds
// kr_vns_sdp_l3_xface_lock (reader/writer, rank 4) for writing; so does
// every change of vmknic_count. Operations 691 and 692, the ARP and address
// matches and the receive callback read the table without it, one whole
// word at a time.
#pragma once

#include <cstdint>

#include "kr_platform.h"
#include "krpacket.h"
#include "vmkapi.h"

struct kr_port_entry_t;

extern uint32_t kr_debug_print_lanyxl3;

constexpr uint32_t KR_VNS_L3_XFACES = 4;
constexpr uint32_t KR_VNS_L3_NAME_SIZE = 64;
constexpr uint32_t KR_VNS_L3_LOCK_RANK = 4;
constexpr uint32_t KR_VNS_L3_REFRESH_US = 30000000;     // "l3vnservice_timer"
constexpr uint32_t KR_VNS_MAC_MOVE_US = 180000000;      // "vnservice_mac_move_timer"
// Operation 760's longest period: its microseconds fit 32 bits.
constexpr uint32_t KR_VNS_MAC_MOVE_MAX_SECONDS = 4294;

struct kr_vns_sdp_l3_xface_t {
    uint32_t ltl;      // 0: a free entry
    uint32_t ip;       // host order; 0 until the agent tells it
    uint32_t state;    // the port's admin state; 1 up
    char name[KR_VNS_L3_NAME_SIZE];
};
struct kr_vns_sdp_l3_xface_table_t {
    kr_vns_sdp_l3_xface_t xface[KR_VNS_L3_XFACES];
    uint16_t count;    // entries in use
};

// Made by the start from kr_vns_sdp_heap; null before it and after the stop.
extern kr_vns_sdp_l3_xface_table_t *kr_vns_sdp_l3_xface_table;
extern vmk_Lock kr_vns_sdp_l3_xface_lock;
// Interfaces registered with the layer-3 module.
extern uint8_t vmknic_count;
// Null while not running.
extern kr_timer_handle_t kr_vns_sdp_l3_refresh_timer;
extern kr_timer_handle_t kr_vns_sdp_mac_move_timer;

// ---- Start and stop (the service data path's) --------------------------------------------------------

// 0, or -1 when the table or its lock cannot be made (nothing is left then).
// A timer that does not start leaves its handle null.
int kr_vns_sdp_l3_init(void);
int kr_vns_sdp_l3_exit(void);

// ---- The table (the caller holds the lock for writing) -------------------------------------------------

// 1 and the entry of 'ltl', else 0 and null.
int kr_vns_sdp_lookup_l3_xface_locked(uint32_t ltl, kr_vns_sdp_l3_xface_t **entry);
// 1 and the first free entry, counted in use (the caller fills it), else 0.
int kr_vns_sdp_alloc_l3_xface_locked(uint32_t ltl, kr_vns_sdp_l3_xface_t **entry);
// Frees the entry, taking it out of the layer-3 module first when it is there.
void kr_vns_sdp_free_l3_xface_locked(kr_vns_sdp_l3_xface_t *entry);
// Operation 682's work for a caller that holds the lock: stores 'ip' (host
// order) and, for an up interface, moves its registration to the new
// address.
void kr_vns_sdp_set_l3_interface_ip_locked(uint32_t ltl, uint32_t ip);

// ---- What the rest of the data path calls --------------------------------------------------------------

// The layer-3 module's receive callback: a frame for one of the interfaces
// goes on to stage 22. 0.
int kr_vns_sdp_l3_rcv(kr_packet_ctx_t *ctx);
// The two periodic handlers.
void kr_l3vnservice_timer_handler(void *);
void krsdp_mac_move_timer_handler(void *);
// A port's admin state changed (ignored before the service data path is ready).
void kr_vns_sdp_set_port_state(uint32_t ltl, uint32_t state);
// A virtual port left the host.
void kr_l3vnservice_detach_notify(uint32_t ltl);
// Marks or unmarks the port as a layer-3 service interface, with new uplink pinning.
void kr_set_port_l3vnservice(kr_port_entry_t *port, uint32_t enable);
// 1 when the frame's VLAN is the native VLAN of an interface's port.
int kr_l3vnservice_match_arp(kr_packet_ctx_t *ctx);
// True when 'address' (host order, not 0) is an interface's.
bool kr_l3vnservice_match_ip(uint32_t address);
// True when 'ltl' is an interface and 'address' (host order, not 0) its address.
bool kr_l3vnservice_match_xface(uint32_t ltl, uint32_t address);
// An ICMP fragmentation-needed message about a layer-3 node: counted in the
// node's slot 40. 0, or -1 when too short or about no such node.
int kr_vns_sdp_l3_handle_icmp_too_big(kr_packet_ctx_t *ctx);

// ---- Operations ------------------------------------------------------------------------------------------

// 681 (4 bytes in: u32 1 adds, other removes); the whole-port configuration
// calls it too. 0, 1 table full, 2 bad port or no interface name.
int kr_vns_sdp_set_l3_interface(uint32_t ltl, const void *record);
// 682 (8 bytes in: the address in network order; the caller's lock byte at
// 4 is not believed: the table lock is always taken). 0.
int kr_vns_sdp_set_l3_interface_ip(uint32_t ltl, const void *record);
// 691 (12 bytes in and out: u32 index, u32 LTL, u32 address in host order). 0, 2, 4.
int kr_vns_sdp_get_next_l3_interface(uint32_t, void *record);
// 692 (4 bytes out: the LTL of the layer-3 module's first interface). 0, 2, 4.
int kr_vns_sdp_get_probe_interface(uint32_t, void *out);
// 760 (4 bytes in: u32 seconds, 1 to 4294). 0, 1 the timer could not be
// restarted, 2 no record or a period out of range.
int kr_set_vns_mac_move_refresh_timer_interval(uint32_t, const void *record);
