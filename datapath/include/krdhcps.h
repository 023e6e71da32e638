// DHCP snooping's shared state: the global and VLAN policy table, the
// per-port policy table, the relay agent record, the two locks and the
// memory of the binding tables, made by the data path's start and taken down
// by its stop; and the port trust test of the flood decision.
//
// Lock order: kr_dhcps_config_lock (reader/writer, rank 4) before
// dhcps_bt_lock (plain, rank 5); nothing takes the configuration lock while
// holding the binding-table lock, and the IP database is never called with
// the binding-table lock held.
#pragma once

#include <cstdint>

#include "krpolicer.h"
#include "vmkapi.h"

struct kr_heap_t;
struct kr_mempool_t;

// Bit 0x80 errors, 0x10 traces, 0x08 warnings.
extern uint32_t kr_debug_print_krdhcps;
extern uint32_t kr_debug_print_krdhcps_config;
extern uint32_t kr_debug_print_krdhcpsbindingtable;

constexpr uint32_t KR_DHCPS_VLAN_ROWS = 4102;      // VLAN ids 0 to 4101
constexpr uint32_t KR_DHCPS_PORT_ROWS = 569;       // LTLs 0 to 568
constexpr uint32_t KR_DHCPS_DAI_COUNTERS = 15;
constexpr uint32_t KR_DHCPS_DHCP_COUNTERS = 8;
constexpr uint32_t KR_DHCPS_FAIL = 0xFFFFFFFF;
constexpr uint32_t KR_DHCPS_CONFLICT = 0xFFFFFFFE;  // a binding of the other type on another port
constexpr uint32_t KR_DHCPS_CONFIG_LOCK_RANK = 4;
constexpr uint32_t KR_DHCPS_BT_LOCK_RANK = 5;

// Trust values of the port rows.
enum : uint8_t {
    KR_DHCPS_UNTRUSTED = 0,
    KR_DHCPS_TRUSTED = 1,
    KR_DHCPS_TRUST_UNSET = 2,     // not configured
};
// Bits of the port entry's DHCP snooping flags.
enum : uint8_t {
    KR_DHCPS_PORT_DHCP_TRUSTED = 0x1,
    KR_DHCPS_PORT_DAI_TRUSTED = 0x2,
    KR_DHCPS_PORT_IPSG = 0x4,
    KR_DHCPS_PORT_RELAY_HELPER = 0x8,
};

// ---- The tables ---------------------------------------------------------------------------------

// The global and VLAN policy table: packed, each field right behind the
// previous one; flags hold 0 or 1.
struct __attribute__((packed)) kr_dhcps_dai_vlan_t {
    uint8_t dai_enable;
    uint64_t dai_counters[KR_DHCPS_DAI_COUNTERS];
};
struct __attribute__((packed)) kr_dhcps_vlan_policy_table_t {
    uint8_t dhcp_snoop_enable;
    uint8_t verify_mac;
    uint8_t dai_validate_src_mac;
    uint8_t dai_validate_dst_mac;
    uint8_t dai_validate_ip;
    uint8_t relay_enable;
    uint8_t global_opt82;
    uint8_t relay_opt82;
    uint8_t filter_mode;
    uint8_t dhcp_vlan_enable[KR_DHCPS_VLAN_ROWS];
    kr_dhcps_dai_vlan_t dai_vlan[KR_DHCPS_VLAN_ROWS];
    uint32_t dhcp_stats[KR_DHCPS_DHCP_COUNTERS];
};
static_assert(sizeof(kr_dhcps_dai_vlan_t) == 121);
static_assert(sizeof(kr_dhcps_vlan_policy_table_t) == 9 + 4102 + 4102 * 121 + 32);

// Each DHCP and ARP port row begins with its policer: QoS's token bucket
// (krpolicer.h), which the snooping stages judge their frames with.
struct kr_dhcps_port_dhcp_policy_t {
    kr_police_bucket_t dhcp_policer;
    uint32_t dhcp_rate;           // packets per second, 0 no limit
    uint8_t dhcp_trust;
    uint8_t dhcp_policer_on;
};
struct kr_dhcps_port_dai_policy_t {
    kr_police_bucket_t dai_policer;
    uint32_t dai_rate;
    uint32_t dai_burst;
    uint8_t dai_trust;
    uint8_t dai_policer_on;
};
struct kr_dhcps_port_policy_table_t {
    kr_dhcps_port_dhcp_policy_t dhcp[KR_DHCPS_PORT_ROWS];
    kr_dhcps_port_dai_policy_t dai[KR_DHCPS_PORT_ROWS];
    uint8_t ipsg_enable[KR_DHCPS_PORT_ROWS];
};

// The relay agent record (the 28-byte buffer of its operations; host order).
struct kr_dhcps_relay_agent_cfg_t {
    uint32_t action;
    uint32_t relay_ip;
    uint32_t relay_netmask;
    uint8_t relay_mac[6];
    uint16_t relay_vlan;
    uint32_t relay_gateway;
    uint32_t vmknic_ltl;
};

// Null outside start and stop; guarded by kr_dhcps_config_lock.
extern kr_dhcps_vlan_policy_table_t *kr_dhcps_vlan_policy_table_ptr;
extern kr_dhcps_port_policy_table_t *kr_dhcps_port_policy_table_ptr;
extern kr_dhcps_relay_agent_cfg_t relay_agent_cfg;
extern char relaystr1[20];
extern char relaystr2[20];
// The syslog level: a record of severity s goes to the agent while s <= it.
extern uint32_t kr_dhcps_syslog;

extern vmk_Lock kr_dhcps_config_lock;
extern vmk_Lock dhcps_bt_lock;

// The binding tables' memory (names "DHCP snoop BT", "DHCP BT", "DHCPS SBT",
// "DHCP static BT").
extern kr_mempool_t *binding_table_mempool;
extern kr_heap_t *binding_table_heap;
extern kr_mempool_t *static_binding_filter_table_mempool;
extern kr_heap_t *static_binding_filter_table_heap;
constexpr uint32_t KR_DHCPS_BT_ENTRIES = 2048;
constexpr uint32_t KR_DHCPS_BT_HEAP_SIZE = 20480;

// ---- Start and stop -----------------------------------------------------------------------------

// 0, or 0xFFFFFFFF with nothing of it left behind.
uint32_t kr_dhcps_init(void);
// Deregisters the stages, clears every port's flags, returns every binding
// to its pool, destroys the memory and the locks. 0.
uint32_t kr_dhcps_exit(void);
void kr_dhcps_relay_config_init(void);
// The binding tables' pools, heaps and lock; 0 or 0xFFFFFFFF (what was made
// is released again).
uint32_t kr_dhcps_binding_init(void);
uint32_t kr_dhcps_static_binding_filter_init(void);
void kr_dhcps_binding_exit(void);
void kr_dhcps_static_binding_filter_exit(void);

// ---- Port trust ---------------------------------------------------------------------------------

// 1 when the port is untrusted for DHCP snooping, 0 when trusted: uplinks,
// port channels and virtual-zone service ports are; a port that cannot be
// looked up is not.
uint32_t kr_dhcps_is_port_untrusted(uint32_t ltl);
