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

// ---- The stages ---------------------------------------------------------------------------------
//
// Stage 3 sorts a frame of a snooped VLAN or port to ARP inspection, DHCP
// snooping or IP source guard and, once per merged group, counts, polices and
// reports; stage 11 runs the relay's rewrite that validation asked for.

struct kr_packet_ctx_t;

// ARP inspection verdict bits (the context's arp_state).
enum : uint16_t {
    KR_DAI_V_REQ_PASSED = 0x0001,
    KR_DAI_V_REPLY_PASSED = 0x0002,
    KR_DAI_V_REQ_DROPPED = 0x0004,
    KR_DAI_V_REPLY_DROPPED = 0x0008,
    KR_DAI_V_NO_BINDING = 0x0010,
    KR_DAI_V_PERMITTED = 0x0020,
    KR_DAI_V_REQ_SRC_MAC = 0x0040,
    KR_DAI_V_REPLY_SRC_MAC = 0x0080,
    KR_DAI_V_DST_MAC = 0x0100,
    KR_DAI_V_REQ_IP = 0x0200,
    KR_DAI_V_REPLY_IP = 0x0400,
};

// Notification 10, a port shut: u32 virtual interface index, u32 cause,
// little-endian.
constexpr uint32_t KR_DP_NOTIFY_DHCPS_PORT_SHUT = 10;
constexpr uint32_t KR_DHCPS_PORT_SHUT_SIZE = 8;
enum : uint8_t {
    KR_DHCPS_SHUT_DHCP_RATE = 1,
    KR_DHCPS_SHUT_ARP_RATE = 2,
};

// The primary VLAN of a frame's VLAN (1 to 4094); 0 for any other.
uint16_t kr_dhcps_primary_vlan(uint16_t vlan);
// A decoded UDP frame of the DHCP port pairs 67-68, 68-67 or 67-67.
bool kr_dhcps_is_dhcp_frame(const kr_packet_ctx_t *ctx);

// Stage 3 per frame: 0 go on, 1 drop (0xFFFFFFFF from source guard for a port
// without entry goes on too).
uint32_t kr_ingress_dhcps(kr_packet_ctx_t *ctx);
// Stage 3 per group: the counters, the rate limits, port shuts and syslog
// records of the group led by 'ctx'. Always 0.
uint32_t kr_ingress_dhcps_list(kr_packet_ctx_t *ctx);
// Stage 11: 0, or 1 when the relay's rewrite failed.
uint32_t kr_decision_dhcps(kr_packet_ctx_t *ctx);
// ARP inspection of an ARP frame: 0 pass, 1 drop; the verdict in arp_state.
// Holds kr_dhcps_config_lock for reading throughout.
uint32_t kr_dhcps_verify_arp_pkt(kr_packet_ctx_t *ctx);
// IP source guard of an IPv4 frame not snooped: 0 pass, 1 drop, 0xFFFFFFFF
// for a port without entry. Called with no lock of the feature held.
uint32_t kr_dhcps_ipsg_check(kr_packet_ctx_t *ctx);
// Blocks the port (its port-block reason 0) and sends notification 10;
// nothing for an LTL without port entry. Takes only the port's block lock.
void kr_dhcps_intf_shut_notify(uint32_t ltl, uint8_t cause);
