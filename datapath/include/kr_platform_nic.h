// The platform NIC layer: the data path's view of the host's ports. What kind
// of port a host port is, its name, MAC, MTU and link; an uplink's speed,
// duplex and auto-negotiation (with the uplink port table that remembers what
// was given to each NIC); VLAN handling on NICs; frame transmit and injection;
// the receive scheduling mode. Almost every call is carried out by rq9v (its
// wyr_ exports) or the host's port calls.
//
// A platform device is a record whose first field is the u32 host port id
// (the host port table entries); every operation reads only that field.
// Locking: none. The uplink port table is written by the port state and link
// change hooks, which the host does not run at the same time for one switch.
#pragma once

#include <cstdint>

#include "kr_platform_pkt.h"

extern uint32_t kr_debug_print_krnetdev;

// The host port id of a device (0 for none).
KR_DP_EXPORT uint32_t kr_platform_dev_port_id(const void *device);

// ---- Port kind, names and attributes ---------------------------------------------------------

// Host kernel NICs ("vmk" and digits) are type 2, every other port 1. 0, or -1 for no device.
int kr_platform_get_port_type(void *device, uint32_t *type);
int kr_platform_get_dev_name(void *device, char *buf, uint32_t len);
int kr_platform_get_port_device_type(void *device, char *buf, uint32_t len);
int kr_platform_get_dev_mac_addr(void *device, uint8_t *mac);
int kr_platform_get_mtu(void *device);
void kr_platform_set_mtu(void *device, uint32_t mtu);
uint32_t kr_platform_get_link_state(void *device);
int kr_platform_set_link_state(void *device, uint32_t state);
int kr_platform_get_autoneg(void *device);
// True for a physical NIC (false for no device); virtual also for no device.
bool kr_platform_dev_is_physical(void *device);
bool kr_platform_dev_is_virtual(void *device);

// ---- Speed, duplex and auto-negotiation ------------------------------------------------------

// Speed codes of kr_platform_set_speed: 1 auto (unchanged), 2 10, 4 100, 8
// 1000, 16 10000 Mb/s, others 0. Duplex codes: 1 half, 2 full, 3 auto.
constexpr uint32_t KR_PLATFORM_SPEED_AUTO = 1;
constexpr uint32_t KR_PLATFORM_DUPLEX_HALF = 1;
constexpr uint32_t KR_PLATFORM_DUPLEX_FULL = 2;
constexpr uint32_t KR_PLATFORM_DUPLEX_AUTO = 3;
constexpr uint32_t KR_PLATFORM_AUTONEG_KEEP = 2;

uint32_t kr_port_round_speed(uint32_t speed);
uint32_t kr_platform_get_speed(void *device);
int kr_platform_get_duplex(void *device);
int kr_platform_set_speed(void *device, uint32_t code);
int kr_platform_set_duplex(void *device, uint32_t code);
void kr_platform_set_autoneg(void *device, uint32_t code);
int kr_platform_set_internal_speed(void *device, const uint32_t *speed);
// The host's link as the link-change hook hands it on: the first word is not
// read, then the duplex (0 half, 1 full) and the speed in Mb/s.
struct kr_nic_settings_t {
    uint32_t unused;
    uint32_t duplex;
    uint32_t speed;
};
int kr_platform_set_nic_settings(void *device, const kr_nic_settings_t *settings);
// After a word that is not written: duplex (0 half, 1 full, 255 unknown),
// speed (65535 unknown), link state (1 up, 2 down), auto-negotiation (1 on,
// 0 off, 255 unknown).
struct kr_nic_link_params_t {
    uint32_t unused;
    uint32_t duplex;
    uint32_t speed;
    uint32_t link_state;
    uint32_t autoneg;
};
int kr_platform_get_nic_link_params(uint32_t port_id, kr_nic_link_params_t *out);

// The uplink port table: 32 entries of what was given to each NIC, read
// and written word by word (kr_word_get, kr_word_set): the agent's calls
// and link changes run on threads of their own.
struct kr_uplk_port_entry_t {
    uint32_t in_use;
    uint32_t port_id;
    uint32_t duplex;   // 0 half, 1 full
    uint32_t speed;    // Mb/s
};
constexpr uint32_t KR_UPLK_PORTS = 32;
extern kr_uplk_port_entry_t kr_uplk_port_table[KR_UPLK_PORTS];
// 1, or -1 when full (add) / not in the table (remove).
int kr_uplk_port_table_add(uint32_t port_id);
int kr_uplk_port_table_remove(uint32_t port_id);

// ---- VLANs on NICs ---------------------------------------------------------------------------------

int kr_platform_status_sw_vlan(void);
int kr_platform_force_sw_vlan(void);
int kr_platform_clear_sw_vlan(void);

// ---- Transmit, injection, scheduling -----------------------------------------------------------------

// The platform's own frames: type 0, a neighbour-discovery frame out of the management port.
int kr_platform_transmit_platform_packet(void *device, vmk_PktHandle *pkt, uint32_t type);
// Injects 'frame' as if the port of 'ltl' had received it: 1 queued, 0 not,
// -1 when the LTL has no port entry or no platform device.
int kr_platform_init_queue_packet(uint32_t ltl, const void *frame, uint32_t len, uint32_t arg);
// 0 once the portset was acquired (whatever the feature calls answered), 1 before.
int kr_platform_rss_apply(uint32_t ltl, uint32_t enable);
void kr_platform_vxlan_rss_stats_update(uint32_t ltl, uint64_t packets);
// The host hands received frames over one by one (old) or as lists (new).
void kr_platform_sched_old(void);
void kr_platform_sched_new(void);
