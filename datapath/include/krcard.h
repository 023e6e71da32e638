// The host card record: the host's card (slot) number and switch domain, its
// names and UUIDs, management addresses, the supervisor's VLANs, MACs and
// link ports, versions, heartbeat and host-wide settings; the host MACs built
// from the card number and domain; the host's system values, the
// supervisor's uptime and time, and the names of the host's physical NICs.
//
// Locking: only vrrp_port_count changes under the card lock. Every other
// field is written and read without a lock (single stores; the packet stages
// read control_vlan, packet_vlan, log_inb_mac_move, dpa_heartbeat and mcast
// on every frame).
//
// Operation handlers take the argument and the call's buffers as bytes:
// numbers are little-endian, MACs 6 bytes, strings NUL-terminated. For the
// string operations the third argument points to the call's length word: the
// caller's buffer size for a read (a size not larger than the string is
// refused with 2), the bound of the string for a write. Every handler answers
// 2 when its buffer is missing, unless its contract says otherwise, and 0 on
// success.
#pragma once

#include <cstdint>

#include "vmkapi.h"
#include "krstun_hooks.h"
#include "krdpa_contract.h"

// Debug word of the card record: 0x08 info, 0x10 trace, 0x80 errors.
extern uint32_t kr_debug_print_krcard;

constexpr uint32_t KR_CARD_MAX_CARD_NUMBER = 255;
constexpr uint32_t KR_CARD_MAX_DOMAIN = 4095;
constexpr uint32_t KR_CARD_PNIC_ROWS = 32;
constexpr uint32_t KR_CARD_PNIC_NAME_SIZE = 64;
constexpr uint32_t L2_TUNNEL_TRANSPORT = 2;
constexpr uint32_t L3_TUNNEL_TRANSPORT = 3;
constexpr uint8_t KR_CARD_MAC_PREFIX[3] = {0x02, 0xC4, 0x19};

struct kr_card_t {
    uint32_t card_number;
    uint32_t domain_id;
    uint32_t max_ports[2];        // kind 1 physical, kind 2 virtual
    uint32_t management_ip;
    uint8_t management_ipv6[KR_CARD_IPV6_SIZE];
    uint32_t control_vlan;
    uint32_t packet_vlan;
    uint32_t host_mgmt_vlan;
    uint32_t host_mgmt_ltl;
    uint32_t uuid_type;
    char uuid[KR_CARD_STR_SIZE];
    char name[KR_CARD_STR_SIZE];
    char switch_name[KR_CARD_STR_SIZE];
    char switch_alias[KR_CARD_STR_SIZE];
    char switch_uuid[KR_CARD_STR_SIZE];
    char version[2][KR_CARD_VERSION_SIZE];   // 0 the module's, 1 the supervisor's
    uint8_t user_dpa_mac[6];
    uint8_t host_mgmt_mac[6];
    uint8_t cp_primary_mac[6];
    uint8_t cp_secondary_mac[6];
    uint8_t cp_multicast_mac[6];
    uint8_t dpa_heartbeat;
    uint8_t pri_dov_mac[6];
    uint8_t active_dov_pkt_mac[6];
    uint8_t active_dov_mgmt_mac[6];
    uint8_t stby_dov_ctrl_mac[6];
    uint8_t sec_dov_mac[6];
    uint32_t pri_dov_lveth;
    uint32_t pri_dov_mgmt_lveth;
    uint32_t pri_dov_pkt_lveth;
    uint32_t stby_dov_lveth;
    uint32_t pri_l3control_ip;
    uint32_t sec_l3control_ip;
    uint32_t upgrade_state;
    uint32_t link_up_timer_interval;   // seconds, 5 at start
    uint32_t dvs_status;
    uint32_t log_inb_mac_move;
    uint32_t async_event_state;
    uint8_t uufb_enabled;
    uint32_t vrrp_port_count;
    vmk_Lock lock;                     // guards vrrp_port_count
    uint8_t mcast;
};

extern __attribute__((visibility("hidden"))) kr_card_t kr_card;

// The host's system values; 0 means the platform's value is used.
struct kr_card_sim_t {
    uint16_t cpus;
    uint16_t cores;
    uint16_t sockets;
    uint64_t memory;
};
extern kr_card_sim_t kr_card_sim;

extern uint32_t pnic_ports_count;
extern char kr_pnic_name_table[KR_CARD_PNIC_ROWS][KR_CARD_PNIC_NAME_SIZE];

// ---- Start and stop ---------------------------------------------------------------------

// Clears the record, sets the link-up interval to 5, records the platform's
// processor count and makes the card lock. 0, or -1 when the lock cannot be made.
int kr_card_init(void);
// Destroys the card lock. 0.
int kr_card_exit(void);

// ---- Functions for the rest of the module -------------------------------------------------

// The recorded CPU count; 2 (and an assertion) when none is recorded.
int kr_get_card_cpus(uint32_t *cpus);
// host_mgmt_vlan: the setter refuses 0 and values above 4095 with 2.
int kr_get_card_host_mgmt_vlan(uint32_t *vlan);
int kr_set_card_host_mgmt_vlan(uint32_t vlan);
// host_mgmt_ltl: the setter refuses LTLs outside 49 to 560 with 2.
int kr_get_card_host_mgmt_ltl(uint32_t *ltl);
int kr_set_card_host_mgmt_ltl(uint32_t ltl);
// 6-byte copies; 2 for a null MAC.
int kr_get_card_host_mgmt_mac(uint8_t *mac);
int kr_set_card_host_mgmt_mac(const uint8_t *mac);
int kr_get_card_cp_primary_mac(uint8_t *mac);
int kr_set_card_cp_primary_mac(const uint8_t *mac);
int kr_get_card_cp_secondary_mac(uint8_t *mac);
int kr_set_card_cp_secondary_mac(const uint8_t *mac);
int kr_get_card_cp_multicast_mac(uint8_t *mac);
int kr_set_card_cp_multicast_mac(const uint8_t *mac);
int kr_set_card_active_dov_pkt_mac(const uint8_t *mac);
int kr_set_card_active_dov_mgmt_mac(const uint8_t *mac);
// Records (or forgets) the port of 'ltl' as the supervisor link port whose
// MAC equals 'mac' (primary control, packet, management, standby control, in
// that order of comparison). 0, or 1 when no supervisor MAC matches.
int kr_set_card_dov_lveth(const uint8_t *mac, uint32_t ltl);
int kr_unset_card_dov_lveth(const uint8_t *mac);
uint32_t kr_get_card_pri_dov_lveth(void);
uint32_t kr_get_card_pri_dov_mgmt_lveth(void);
uint32_t kr_get_card_pri_dov_pkt_lveth(void);
uint32_t kr_get_card_stby_dov_lveth(void);
// The new or current count, under the card lock; the decrement stops at 0.
uint32_t kr_card_incr_vrrp_port_count(void);
uint32_t kr_card_decr_vrrp_port_count(void);
uint32_t kr_card_get_vrrp_port_count(void);
// Forgets the supervisor: its version, the control-plane and supervisor MACs
// (all ones) and the upgrade state.
void kr_card_clear_card_info(void);
// The host MAC of 'index' (operation 75) and the fixed MAC of 'value'
// (operation 465) into 'mac'.
void kr_card_build_mac(uint32_t index, uint8_t mac[6]);
void kr_card_build_fixed_mac(uint32_t value, uint8_t mac[6]);

// ---- Operations -------------------------------------------------------------------------------

// Strings (buffer: the string; 'len' the call's length word).
int kr_get_card_uuid(uint32_t arg, void *buf, uint32_t *len);           // 49
int kr_get_card_uuid_type(uint32_t arg, void *buf);                     // 50: u32 out
int kr_set_card_uuid(uint32_t type, const void *buf, uint32_t *len);    // 51: arg the UUID type
int kr_get_card_name(uint32_t arg, void *buf, uint32_t *len);           // 52
int kr_set_card_name(uint32_t arg, const void *buf, uint32_t *len);     // 53
int kr_get_card_switch_name(uint32_t arg, void *buf, uint32_t *len);    // 171
int kr_set_card_switch_name(uint32_t arg, const void *buf, uint32_t *len);   // 172
int kr_get_card_switch_alias(uint32_t arg, void *buf, uint32_t *len);   // 256
int kr_set_card_switch_alias(uint32_t arg, const void *buf, uint32_t *len);  // 257
int kr_get_card_switch_uuid(uint32_t arg, void *buf, uint32_t *len);    // 175
int kr_set_card_switch_uuid(uint32_t arg, const void *buf, uint32_t *len);   // 176
// 284: arg 0 the module's version, 1 the supervisor's, 2 the platform's; 285: 0 or 1.
int kr_get_card_version(uint32_t which, void *buf, uint32_t *len);
int kr_set_card_version(uint32_t which, const void *buf, uint32_t *len);

// u32 values (4-byte buffers).
int kr_get_card_number(uint32_t arg, void *buf);            // 54
int kr_set_card_number(uint32_t arg, const void *buf);      // 55: below 256
int kr_get_card_domain(uint32_t arg, void *buf);            // 63
int kr_set_card_domain(uint32_t arg, const void *buf);      // 64: below 4096
int kr_get_card_management_ip(uint32_t arg, void *buf);     // 56
int kr_set_card_management_ip(uint32_t arg, const void *buf);   // 57
int kr_get_card_max_ports(uint32_t kind, void *buf);        // 61: 1, 2 or 255 (the sum)
int kr_set_card_max_ports(uint32_t kind, const void *buf);  // 62: 1 or 2
int kr_get_card_stats(uint32_t arg, void *buf);             // 59: always 0
int kr_clear_card_stats(uint32_t arg, const void *buf);     // 60: nothing changes
int kr_get_card_control_vlan(uint32_t arg, void *buf);      // 177
int kr_set_card_control_vlan(uint32_t arg, const void *buf);    // 178: at most 4095
int kr_get_card_packet_vlan(uint32_t arg, void *buf);       // 179
int kr_set_card_packet_vlan(uint32_t arg, const void *buf);     // 180: at most 4095
int kr_get_card_tunnel_mode(uint32_t arg, void *buf);       // 390
int kr_get_card_l3_ctrl_ltl(uint32_t arg, void *buf);       // 391: written in layer-3 mode only
int kr_get_card_pri_l3control_ip(uint32_t arg, void *buf);  // 715
int kr_set_card_pri_l3control_ip(uint32_t arg, const void *buf);   // 716
int kr_get_card_sec_l3control_ip(uint32_t arg, void *buf);  // 409
int kr_set_card_sec_l3control_ip(uint32_t arg, void *buf);  // 410 (in-out)
int kr_get_dpa_heartbeat(uint32_t arg, void *buf);          // 193
int kr_set_dpa_heartbeat(uint32_t arg, const void *buf);    // 194: the low byte is stored
int kr_get_card_upgrade_state(uint32_t arg, void *buf);     // 407
int kr_set_card_upgrade_state(uint32_t arg, void *buf);     // 408 (in-out)
int kr_get_card_dvs_status(uint32_t arg, void *buf);        // 397 (in-out)
int kr_set_card_dvs_status(uint32_t arg, void *buf);        // 398 (in-out)
int kr_set_log_inb_mac_move(uint32_t arg, const void *buf); // 565
int kr_card_get_async_event_state(uint32_t arg, void *buf); // 592 (in-out)
int kr_card_set_async_event_state(uint32_t arg, void *buf); // 593 (in-out)
int kr_card_get_uufb_enabled(uint32_t arg, void *buf);      // 640 (in-out)
int kr_card_set_uufb_enabled(uint32_t arg, void *buf);      // 641 (in-out): the low byte is stored
int kr_card_api_get_vrrp_port_count(uint32_t arg, void *buf);   // 693
int kr_set_port_link_up_timer_interval(uint32_t arg, const void *buf);   // 452
int kr_get_port_link_up_timer_interval(uint32_t arg, void *buf);         // 453
int kr_set_dov_uptime(uint32_t arg, const void *buf);       // 380: milliseconds
int kr_get_dov_uptime(uint32_t arg, void *buf);             // 381
int kr_incr_dpa_init(uint32_t arg, void *buf);              // 687: -1 without buffer
int kr_set_port_pnic_count(uint32_t arg, const void *buf);  // 757
int kr_get_port_pnic_count(uint32_t arg, void *buf);        // 756

// One byte.
int kr_get_card_mcast(uint32_t arg, void *buf);             // 717
int kr_set_card_mcast(uint32_t arg, const void *buf);       // 718

// u64 values (8-byte buffers).
int kr_set_dov_time_at_startup(uint32_t arg, const void *buf);   // 673
int kr_get_dov_time_at_startup(uint32_t arg, void *buf);         // 674
int kr_get_dov_time(uint32_t arg, void *buf);                    // 675
int kr_set_card_system_info(uint32_t which, const void *buf);    // 302: 1 CPUs, 2 cores, 3 sockets, 4 memory

// Records.
int kr_get_card_system_info(uint32_t arg, void *buf);           // 286: 16 bytes out
int kr_get_card_management_ipv6(uint32_t arg, void *buf);       // 382: 16 bytes
int kr_set_card_management_ipv6(uint32_t arg, const void *buf); // 383
int kr_get_card_mac_address(uint32_t index, void *buf);         // 75: 6 bytes out
int kr_get_card_fixed_mac_address(uint32_t value, void *buf);   // 465: 6 bytes out
int kr_set_user_dpa_mac(uint32_t arg, const void *buf);         // 152
int kr_get_user_dpa_mac(uint32_t arg, void *buf);               // 153
int kr_get_card_pri_dov_mac(uint32_t arg, void *buf);           // 399
int kr_set_card_pri_dov_mac(uint32_t arg, void *buf);           // 400 (in-out): also to the tunnel module
int kr_get_card_sec_dov_mac(uint32_t arg, void *buf);           // 401
int kr_set_card_sec_dov_mac(uint32_t arg, void *buf);           // 402 (in-out): also to the tunnel module
int kr_get_card_active_dov_pkt_mac(uint32_t arg, void *buf);    // 547
int kr_get_card_active_dov_mgmt_mac(uint32_t arg, void *buf);   // 548
int kr_get_card_stby_dov_ctrl_mac(uint32_t arg, void *buf);     // 549
int kr_set_card_stby_dov_ctrl_mac(uint32_t arg, void *buf);     // 555 (in-out)
int kr_set_port_pnic_name(uint32_t index, const void *buf, uint32_t *len);   // 755: string in
int kr_get_port_pnic_name(uint32_t index, void *buf);                        // 754: 64 bytes out

// Argument only.
int kr_stun_switch_dov(uint32_t arg);            // 413
int kr_stun_remove_secondary_dov(uint32_t arg);  // 414
// 211: saves "slot N" as host data under the switch name (the buffer is not read).
int kr_save_card_data(uint32_t arg, const void *buf);

// ---- Neighbours the card record calls ---------------------------------------------------------

// The tunnel module's forwarders (krstun_hooks.h): -1 while no hook is registered.
// Built: the host's property storage, krplatform_save_host_data (krhostdata.h).
#include "krhostdata.h"
// The receive filters of the uplinks in the control and packet VLANs: krport_inband.h.
#include "krport_inband.h"
// The MACs of the supervisor-link ports LTL 10 and 12
// (kr_unlearn_stun_ltl_mac_addr, kr_update_stun_ltl_mac_addr): krport_macmove.h.
