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

// ---- Configuration operations (krdhcps_config.cpp) -------------------------------------------
//
// Every set operation takes kr_dhcps_config_lock for writing and releases it
// around the binding-table walks, which take dhcps_bt_lock themselves; op 328
// takes only dhcps_bt_lock, one entry at a time. Callers hold neither lock.
// Status 0, or 0xFFFFFFFF for a missing buffer or a record whose length does
// not match its own count; a get operation whose argument is out of range
// answers 0 and writes nothing.

// Records (little-endian, packed).
constexpr uint32_t KR_DHCPS_BMP_SIZE = 516;              // u32 byte size 512, then bit v for VLAN v
constexpr uint32_t KR_DHCPS_BMP_BYTES = 512;
constexpr uint32_t KR_DHCPS_CFG_VLAN_SIZE = 2 * KR_DHCPS_BMP_SIZE;   // ops 320, 323: enable, disable
constexpr uint32_t KR_DHCPS_CFG_VLAN_NEW_SIZE = KR_DHCPS_BMP_SIZE + 4;   // ops 424, 425: bitmap, action
constexpr uint32_t KR_DHCPS_PORT_LIST_FIXED = 8;         // ops 321, 325, 327: state, n, n LTLs
constexpr uint32_t KR_DHCPS_BE_LIST_FIXED = 4;           // op 328: n, n bindings of KR_DHCPS_BE_SIZE
constexpr uint32_t KR_DHCPS_VALIDATE_SIZE = 12;          // op 324: src MAC, dst MAC, IP
// Actions of ops 424 and 425.
enum : uint32_t {
    KR_DHCPS_VLAN_ENABLE = 0,
    KR_DHCPS_VLAN_DISABLE = 1,
    KR_DHCPS_VLAN_EXACT = 2,   // the bitmap becomes the set of VLANs with the feature on
};
// The stage of DHCP snooping, ARP inspection, source guard and the relay in
// a port's and a bridge domain's stage masks.
constexpr uint32_t KR_DHCPS_STAGE_BIT = 1u << 3;

uint32_t kr_dhcps_enable_dhcp_snoop(uint32_t arg, const void *buf);                 // 319
uint32_t kr_dhcps_enable_dhcp_vlan(uint32_t arg, const void *buf);                  // 320
uint32_t kr_dhcps_enable_dai_vlan(uint32_t arg, const void *buf);                   // 323
uint32_t kr_dhcps_dai_set_validate_on(uint32_t arg, const void *buf);               // 324
// The port lists of ops 321, 325 and 327 and the rate lists of ops 322 and
// 326, which the whole-port configuration also calls with one port: int
// results, 0 or (int)0xFFFFFFFF, also while DHCP snooping is not started.
int kr_dhcps_set_dhcp_trust_state(uint32_t arg, const void *buf, uint32_t *length);   // 321
int kr_dhcps_set_dai_trust_state(uint32_t arg, const void *buf, uint32_t *length);    // 325
// Source guard off leaves stage 3 on the port while its relay helper needs it.
int kr_dhcps_enable_ipsg_intf(uint32_t arg, const void *buf, uint32_t *length);       // 327
// Adds, deletes and updates bindings without notifying the agent; the IP
// database learns added and forgets deleted addresses. An add of a binding
// already there is skipped with a warning and the list goes on.
uint32_t kr_dhcps_update_bind_entry(uint32_t arg, const void *buf, uint32_t *length);  // 328
uint32_t kr_dhcps_get_dhcp_vlan_en(uint32_t vlan, void *buf);                        // 331
uint32_t kr_dhcps_get_dhcp_intf_status(uint32_t ltl, void *buf);                     // 332
uint32_t kr_dhcps_get_dai_vlan_en(uint32_t vlan, void *buf);                         // 335
uint32_t kr_dhcps_get_dai_intf_status(uint32_t ltl, void *buf);                      // 336
uint32_t kr_dhcps_get_ipsg_intf_status(uint32_t ltl, void *buf);                     // 337
uint32_t kr_dhcps_set_mac_addr_verify(uint32_t arg, const void *buf);                // 346
uint32_t kr_dhcps_clear_dynamic_be(uint32_t arg);                                    // 378
uint32_t kr_dhcps_set_syslog_level(uint32_t arg, const void *buf);                   // 387
uint32_t kr_dhcps_get_syslog_level(uint32_t arg, void *buf);                         // 388
uint32_t kr_dhcps_enable_dhcp_vlan_new(uint32_t arg, const void *buf);               // 424
uint32_t kr_dhcps_enable_dai_vlan_new(uint32_t arg, const void *buf);                // 425
// The supervisor's removal of the feature: everything off, every binding,
// rate, trust and counter cleared; the tables, locks, pools and the syslog
// level stay. 0.
uint32_t kr_dhcps_disable_feature(uint32_t arg);                                     // 474
uint32_t kr_dhcps_set_filter_mode(uint32_t arg, const void *buf);                    // 704
uint32_t kr_dhcps_get_filter_mode(uint32_t arg, void *buf);                          // 705
// Every port's rates, bursts and trust (0, untrusted) and, for ports in use,
// its flags, stage 3, source guard, relay helper and circuit text cleared.
// Policers are left alone.
void kr_dhcps_cleanup_intf_config(void);

// ---- Rate limits and counters (krdhcps_rate.cpp) ------------------------------------------------
//
// Each port's DHCP and ARP policer is started by a valid rate (and burst),
// retuned in place while started and stopped by a zero or invalid one; the
// started flag is set under kr_dhcps_config_lock and cleared there before
// the stop, which runs with the lock released. A policer whose refill timer
// cannot be started is not kept: its flag stays 0 and the operation answers
// 0xFFFFFFFF.

constexpr uint32_t KR_DHCPS_RATE_MAX = 2048;             // packets per second
constexpr uint32_t KR_DHCPS_BURST_MAX = 15;              // seconds
constexpr uint32_t KR_DHCPS_REFILL_US = 1000000;
constexpr uint32_t KR_DHCPS_DHCP_RATE_FIXED = 8;         // op 322: rate, n, n LTLs
constexpr uint32_t KR_DHCPS_DAI_RATE_FIXED = 12;         // op 326: rate, burst, n, n LTLs
constexpr uint32_t KR_DHCPS_DHCP_STATS_SIZE = 4 * KR_DHCPS_DHCP_COUNTERS;   // op 343
// Op 344's page: n, start VLAN, then n rows of the fifteen u64 counters and
// the VLAN id.
constexpr uint32_t KR_DHCPS_DAI_PAGE_FIXED = 8;
constexpr uint32_t KR_DHCPS_DAI_ROW_SIZE = 8 * KR_DHCPS_DAI_COUNTERS + 4;
static_assert(KR_DHCPS_DAI_ROW_SIZE == 124);

// Whether DHCP snooping's tables and lock exist; logged for 'fn' when not.
bool kr_dhcps_started(const char *fn);
// Fills of 'rate' and caps of rate x burst (a burst of 0 counts as 1), under
// the policer's lock when it has one; tokens stay.
void kr_dhcps_init_bucket(kr_police_bucket_t *policer, uint32_t rate, uint32_t burst);
int kr_dhcps_set_dhcp_rate_limit(uint32_t arg, const void *buf, uint32_t *length);   // 322
int kr_dhcps_set_dai_rate_limit(uint32_t arg, const void *buf, uint32_t *length);    // 326
uint32_t kr_dhcps_get_dhcp_intf_rate(uint32_t ltl, void *buf);                       // 333
uint32_t kr_dhcps_get_dai_intf_rate(uint32_t ltl, void *buf);                        // 334
uint32_t kr_dhcps_get_dai_intf_burst(uint32_t ltl, void *buf);                       // 347
uint32_t kr_dhcps_clear_dai_stats(uint32_t arg, const void *buf);                    // 342
// Argument 1 zeroes the counters in the same hold of the lock.
uint32_t kr_dhcps_get_dhcp_stats(uint32_t arg, void *buf);                           // 343
uint32_t kr_dhcps_get_dai_stats(uint32_t arg, void *buf, uint32_t *length);          // 344
uint32_t kr_dhcps_clear_dhcp_stats(uint32_t arg);                                    // 345
// Stops every started policer; rates and bursts stay.
void kr_dhcps_cleanup_config(void);
