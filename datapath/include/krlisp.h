// The overlay's frame (VXLAN, called "L2 LISP" in its names, and layer-3
// LISP): its start and stop, its counters, the IPv4 and Ethernet utilities,
// the VTEP lists of segment bridge domains and the overlay encapsulation
// interfaces.
//
// Locks, all in kr_dp_lock_class and named "rix_" and the creating
// function: kr_lisp_cfg_lock and kr_lisp_dpstats_lock (reader/writer, rank
// 6), kr_l2lisp_xface_lock (reader/writer, rank 4) before
// kr_l2lisp_act_xface_lock (reader/writer, rank 5), each VTEP list's lock
// (reader/writer, rank 4) and kr_vxlan_igmp_join_lock (plain, rank 5).
//
// Addresses are host-order numbers (the first octet most significant)
// everywhere here, in the operations' records and in notification 35.
#pragma once

#include <atomic>
#include <cstdint>

#include "krdpa_contract.h"
#include "krint32list.h"
#include "krpacket.h"
#include "vmkapi.h"

// Log classes: 0x80 tagged errors, 0x10 traces.
extern uint32_t kr_debug_print_krlisp;
extern uint32_t kr_debug_print_kriputils;

// ---- Counters ------------------------------------------------------------------------

constexpr uint32_t KR_L2LISP_STATS_COUNT = 28;
constexpr uint32_t KR_L2LISP_STATS_SIZE = KR_L2LISP_STATS_COUNT * 8;   // 224
constexpr uint32_t KR_LISP_DPSTATS_COUNT = 36;
constexpr uint32_t KR_L2LISP_MAX_ACT_XFACES = 4;
constexpr uint32_t KR_L2LISP_PORT_ROWS = 569;   // LTL 0 to 568

// One counter row (host order), per LTL and per interface and bridge domain.
struct kr_l2lisp_stats_t {
    uint64_t c[KR_L2LISP_STATS_COUNT];
};
static_assert(sizeof(kr_l2lisp_stats_t) == KR_L2LISP_STATS_SIZE && KR_L2LISP_STATS_SIZE == KR_L2LISP_STATS_REC_SIZE);

enum : uint32_t {
    KR_L2LISP_ENCAP_UCAST = 0,
    KR_L2LISP_ENCAP_MCAST = 1,
    KR_L2LISP_DECAP_UCAST = 2,
    KR_L2LISP_DECAP_MCAST = 3,
    KR_L2LISP_PREFRAG = 4,
    KR_L2LISP_ICMP_TOO_BIG_RX = 6,
    KR_L2LISP_ICMP_TOO_BIG_TX = 7,
    KR_L2LISP_REPL_COPIES = 8,
    KR_L2LISP_REPL_DROPS = 9,
    KR_L2LISP_HEADROOM_COPY = 10,
    KR_L2LISP_TOO_BIG_DROP = 12,
    KR_L2LISP_COPY_FAIL = 13,
    KR_L2LISP_DROP_REASON_BASE = 11,   // drop reason r counts at 11 + r
};
enum : uint32_t {
    KR_LISP_DPSTAT_VXLAN_DECAP = 9,
    KR_LISP_DPSTAT_NOENCAP = 14,
    KR_LISP_DPSTAT_VXLAN_UCAST_ENCAP = 10,
    KR_LISP_DPSTAT_VXLAN_MCAST_ENCAP = 11,
    KR_LISP_DPSTAT_VXLAN_LOCAL_COPIES = 12,
    KR_LISP_DPSTAT_ENCAP_FAILED = 29,
    KR_LISP_DPSTAT_DECAP_FAILED = 34,
};

// Why segment preparation refused a frame (lisp_drop_reason).
constexpr uint32_t KR_LISP_DROP_NO_XFACE = 3;
constexpr uint32_t KR_LISP_DROP_NO_NEXT_HOP = 4;
constexpr uint32_t KR_LISP_DROP_NO_GROUP = 5;
constexpr uint32_t KR_LISP_DROP_UNPARSABLE = 6;
constexpr uint32_t KR_LISP_DROP_NO_VTEP_IP = 7;
constexpr uint32_t KR_LISP_DROP_OWN_SOURCE = 8;
constexpr uint32_t KR_LISP_DROP_NO_BD = 9;
constexpr uint32_t KR_LISP_DROP_WRONG_GROUP = 10;
constexpr uint32_t KR_LISP_DROP_NOT_MCAST_XFACE = 11;
constexpr uint32_t KR_LISP_DROP_PINNING = 12;
constexpr uint32_t KR_LISP_DROP_NO_MTU = 13;
constexpr uint32_t KR_LISP_DROP_PREFRAG = 15;
constexpr uint32_t KR_LISP_DROP_NOT_OUR_VTEP = 16;

extern kr_l2lisp_stats_t *kr_l2lisp_port_stats;                                   // 569 rows
extern kr_l2lisp_stats_t *kr_l2lisp_perbd_xface_stats[KR_L2LISP_MAX_ACT_XFACES];  // 4102 rows each
extern uint64_t *kr_lisp_dpstats;                                                 // 36 counters
extern vmk_Lock kr_lisp_dpstats_lock;
extern uint8_t lisp_stage_is_up;
extern uint32_t lisp_prefrag_disable;
extern std::atomic<uint64_t> lisp_noencap_pkts_cntr;

// lisp_flags bits.
enum : uint32_t {
    LISP_ENCAP_NEEDED = 0x1,
    LISP_DECAP_QUEUED = 0x2,
    LISP_DECAP_NEEDED = 0x4,
    LISP_NATIVE_SEND = 0x8,
    LISP_LOCAL_FLOOD = 0x10,
    LISP_L2_ENCAP_NEEDED = 0x20,
    LISP_L2_DECAP_NEEDED = 0x40,
    LISP_DECAPSULATED = 0x80,
    LISP_UCAST = 0x100,
    LISP_MCAST = 0x200,
    LISP_BCAST = 0x400,
    LISP_ENCAP_DROP = 0x800,
    LISP_DECAP_DROP = 0x1000,
    LISP_ENCAPSULATED = 0x4000,
    LISP_REPLICATE = 0x8000,
    LISP_GW_ONLY = 0x10000,
    LISP_NO_ENCAP = 0x20000,
};

// The layer-3 LISP stages 8, 13 and 14 in the pending mask, 13 and 14 in the list mask.
constexpr uint32_t KR_LISP_L3_STAGES = 0x6100;
constexpr uint32_t KR_LISP_L3_LIST_STAGES = 0x6000;
constexpr uint32_t KR_VXLAN_OUTER_HDR = 50;

// ---- The LISP configuration --------------------------------------------------------------

// The global record (48 bytes as operation 438 copies it), under kr_lisp_cfg_lock.
struct kr_lisp_cfg_t {
    uint8_t lisp_is_on;
    uint8_t itr_etr_enabled;
    uint8_t glean_mapping;
    uint8_t int_mac[6];
    uint8_t rloc_mac[6];
    uint16_t rloc_vlan;
    uint32_t rloc_ip;
    uint32_t rloc_netmask;
    uint32_t rloc_defgw;
    uint32_t rloc_ltl;
    uint32_t rloc_link_state;
    uint32_t rloc_admin_state;
    uint32_t petr_ip;
};
extern kr_lisp_cfg_t kr_lisp_cfg;
extern vmk_Lock kr_lisp_cfg_lock;
// The VLAN of decapsulated and locally routed LISP packets (op 488).
extern uint16_t lisp_int_vlan;
// Log classes of the per-port and global requests (ops 439, 440): 0x80 the
// "LISPCONFIG_INV_ARGS" refusals, 0x10 traces.
extern uint32_t kr_debug_print_krlisp_config;

// Enabled: lisp_is_on or itr_etr_enabled. Usable: the locator's interface
// up both ways, its LTL and address set. Each reads under the record's lock.
int kr_lisp_get_enable(void);
int kr_lisp_get_rloc_usability(void);
// The same for a caller that holds kr_lisp_cfg_lock (read or write).
int kr_lisp_get_rloc_usability_nolock(void);
uint32_t kr_lisp_get_rloc_ip(void);
uint16_t kr_lisp_get_rloc_vlan(void);
// 0 for a null 'mac', else copies int_mac and returns 1.
int kr_lisp_get_rloc_int_mac(uint8_t *mac);
// The record as operation 438 gives it.
void kr_lisp_cfg_encode(const kr_lisp_cfg_t *cfg, uint8_t out[KR_LISP_CFG_SIZE]);

// The operations. A change of enabled replays the IP database to the map
// cache (locator usable) or deletes every mapping; so does a change of
// usability, replaying only while enabled. Map cache and IP database are
// called with no lock held.
uint32_t kr_lisp_set_enable(uint32_t enable);                                  // 434
uint32_t kr_lisp_set_rloc_ip_mac(uint32_t ip, void *mac, uint32_t *length);    // 435: 6 bytes in
uint32_t kr_lisp_set_rloc_vlan(uint32_t vlan);                                 // 436
uint32_t kr_lisp_set_rloc_defgw(uint32_t ip);                                  // 437
uint32_t kr_lisp_get_config(uint32_t arg, void *out);                          // 438: 48 bytes out
// 439: {u32 enable, gateway, mask, count, count x u32 LTL}, exactly 16 + 4 x
// count bytes; each port best effort. 0, or -1 for a refused request. Also
// called by the whole-port configuration with a one-port request.
int kr_lisp_set_ipv4_port_config(uint32_t arg, const void *request, uint32_t *length);
uint32_t kr_lisp_set_global_config(uint32_t arg, const void *request);         // 440: 16 bytes in
uint32_t kr_lisp_set_rloc_ltl(uint32_t ltl);                                   // 444
uint32_t kr_lisp_set_rloc_netmask(uint32_t mask);                              // 472
uint32_t kr_lisp_get_stats(uint32_t arg, void *out);                           // 473: 288 bytes out
uint32_t kr_lisp_set_lisp_int_vlan(uint32_t vlan);                             // 488
uint32_t kr_lisp_clear_stats(uint32_t arg);                                    // 489
uint32_t kr_lisp_set_itr_etr_enabled(uint32_t flag);                           // 495
uint32_t kr_lisp_set_ipv4_petr(uint32_t ip);                                   // 496
uint32_t kr_lisp_set_rloc_ip_pool_cfg(uint32_t arg, const void *rec);          // 508: 28 bytes in
uint32_t kr_lisp_del_rloc_ip_pool_cfg(uint32_t arg, const void *rec);          // 509: 28 bytes in

// ---- Start and stop, stages, small operations ---------------------------------------------

// 0, or 0xFFFFFFFF when a resource could not be made (what the start had
// made by then is undone).
uint32_t kr_lisp_init(void);
uint32_t kr_lisp_exit(void);
// A test's refusal of the start's allocations and locks: 'step' is the start
// step (1 to 10); non-zero refuses.
extern int (*kr_lisp_fail_hook)(uint32_t step);

// Turns the layer-3 LISP stages on for a frame of a port outside virtual zones
// while LISP is enabled; the off switch for the features that take a frame over.
void kr_lisp_enable_stages(kr_packet_ctx_t *ctx);
void kr_lisp_disable_stages(kr_packet_ctx_t *ctx);
// After the context's packets became tunnel frames: the outer VLAN, its
// domain and MACs become the context's.
void kr_lisp_reparse_basic(kr_packet_ctx_t *ctx, vmk_PktHandle *packet);

void kr_l2lisp_encap_stats_upd(kr_packet_ctx_t *ctx, uint32_t segbd);
void kr_l2lisp_decap_stats_upd(kr_packet_ctx_t *ctx);
void kr_l2lisp_repl_stats(uint32_t bd, kr_packet_ctx_t *ctx);
void kr_l2lisp_incr_droprepl_stats(uint32_t bd, kr_packet_ctx_t *ctx, uint32_t count);
// The port's row, and the whole per-domain table of an active interface.
void kr_l2lisp_clear_port_stats(uint32_t ltl);
// Plain additions to the row of 'ltl' (0 to 568), and to the per-domain row
// of an active interface (domain 0 skipped); out-of-range ones are ignored.
void kr_l2lisp_count(uint32_t ltl, uint32_t index, uint64_t n);
void kr_l2lisp_count_bd(uint32_t ltl, uint32_t bd, uint32_t index, uint64_t n);
// The port the ingress stage accounted the frame to (the source LTL when unset).
uint32_t kr_l2lisp_ingress_ltl(const kr_packet_ctx_t *ctx);
// kr_lisp_dpstats: under kr_lisp_dpstats_lock held for writing, or plain.
void kr_lisp_dpstats_locked_add(uint32_t index, uint64_t n);
void kr_lisp_dpstats_add(uint32_t index, uint64_t n);

uint32_t kr_lisp_prefrag_set(uint32_t value);                            // 676
uint32_t kr_lisp_cleanup(void);                                          // 497
uint32_t kr_l2lisp_get_port_stats(uint32_t ltl, void *out);              // 615: 224 bytes out
uint32_t kr_l2lisp_get_port_bd_stats(uint32_t ltl, void *bd, void *out); // 636: u32 in, 224 bytes out

// ---- The encapsulation interfaces --------------------------------------------------------------

constexpr uint32_t KR_L2LISP_XFACE_NAME = 64;
constexpr uint32_t KR_L2LISP_SET_IP_SIZE = 8;
constexpr uint32_t KR_L2LISP_XFACE_INFO_SIZE = 20;
constexpr uint32_t KR_L2LISP_ENCAP_INFO_SIZE = 16;
constexpr uint32_t KR_L2LISP_PORTBLOCK_REASON = 2;
constexpr uint32_t KR_L2LISP_TIMER_US = 30000000;
enum : uint32_t { KR_L2LISP_EVENT_DEL = 0, KR_L2LISP_EVENT_ADD = 1 };

struct kr_l2lisp_xface_t {
    kr_l2lisp_xface_t *prev;
    kr_l2lisp_xface_t *next;
    uint32_t ltl;
    uint32_t ip;
    uint32_t state;   // 1 up
    char name[KR_L2LISP_XFACE_NAME];
};

struct kr_l2lisp_act_xface_t {
    uint32_t ltl;
    uint32_t ip;
    uint32_t query_time;
    uint32_t flood_mtu_time;
    uint32_t flood_mtu;
};

// The active table: slots 0 to the count less one, slot 0 the multicast
// interface. The frame path reads the slots and the count without a lock.
extern kr_l2lisp_act_xface_t kr_l2lisp_act_xfaces[KR_L2LISP_MAX_ACT_XFACES];
extern uint8_t l2lisp_num_act_xfaces;
extern kr_l2lisp_xface_t *kr_l2lisp_xfaces;
extern uint32_t kr_l2lisp_num_xfaces;
extern vmk_Lock kr_l2lisp_xface_lock;
extern vmk_Lock kr_l2lisp_act_xface_lock;

uint32_t kr_l2lisp_set_xface_ip(uint32_t ltl, const void *rec);     // 612: 8 bytes in
uint32_t kr_get_next_l2lisp_xface(uint32_t prev, void *out);        // 613: u32 out
uint32_t kr_get_l2lisp_xface_info(uint32_t ltl, void *out);         // 614: 20 bytes out
int kr_l2lisp_set_interface(uint32_t ltl, const void *request);     // 626: u32 in
uint32_t kr_l2lisp_get_encap_info(uint32_t arg, void *rec);         // 637: 16 bytes in/out

void kr_l2lisp_get_encap_xface(const uint8_t *mac, uint32_t *ltl, uint32_t *ip);
void kr_l2lisp_get_mcast_xface(uint32_t *ip, uint32_t *ltl);
int kr_l2lisp_is_mcast_xface(uint32_t ltl);
int kr_l2lisp_is_our_ip(uint32_t ip);
int kr_l2lisp_get_encap_xface_ip(uint32_t ltl, uint32_t *ip);
int kr_l2lisp_is_mcast_vlan(uint32_t vlan);
int kr_l2lisp_match_arp(kr_packet_ctx_t *ctx);
void kr_l2lisp_update_ts_if_query(kr_packet_ctx_t *ctx);
// The active interfaces' addresses (host order) in slot order. 0, or 2.
int kr_get_l2lisp_vteps(uint32_t *ips, uint32_t *count);
void kr_l2lisp_port_state_handler(uint32_t ltl, uint32_t state);
void kr_l2lisp_detach_notify(uint32_t ltl);
void kr_l2lisp_xface_timer_handler(void *arg);
void kr_l2lisp_redo_active_xfaces(kr_l2lisp_xface_t *xface, uint32_t event, uint32_t locked);
void kr_l2lisp_init_xfaces(void);
void kr_l2lisp_init_act_xfaces(void);
void kr_l2lisp_clear_xfaces(void);
int kr_l2lisp_lookup_interface_nolock(uint32_t ltl, kr_l2lisp_xface_t **xface);
int kr_l2lisp_lookup_active_xface_nolock(uint32_t ltl, uint32_t *index);
// The overlay's port-state setter, as the port link code calls it: the
// encapsulation interfaces first, then the locator's interface (its
// usability) or a LISP port (its local mappings replayed or deleted).
void kr_lisp_set_lisp_port_state(uint32_t ltl, uint32_t state);

// ---- Multicast group joins ---------------------------------------------------------------

// Notification 28: u32 operation (0 join, 1 leave), u32 group, u32 interface
// address, host-order numbers.
constexpr uint32_t KR_DP_NOTIFY_LISP_IGMP = 28;
constexpr uint32_t KR_LISP_IGMP_NOTIFY_SIZE = 12;

// Requests a join (0) or leave (1) of 'group' on 'source', 0 meaning the
// multicast interface's address; starts and stops a domain's repeated joins.
void kr_lisp_igmp_operation(uint32_t op, uint32_t group, uint32_t source);
void kr_lisp_igmp_join_start(uint32_t hwbd);
void kr_lisp_igmp_join_stop(uint32_t hwbd);
// 1 when 'group' (host order) is the group of a live segment domain, else 0.
int kr_l2lisp_is_l2lisp_group_ip(uint32_t group);
// 1 when the frame is an IGMP version 2 report or leave for such a group seen
// on the multicast interface's native VLAN, else 0.
int kr_l2lisp_is_igmp_rep_for_l2lisp_group(kr_packet_ctx_t *ctx);

// The domains with joins pending, and the plain lock of the timer's marks.
extern kr_int32_list_t kr_vxlan_igmp_join_bd_list;
extern vmk_Lock kr_vxlan_igmp_join_lock;
extern uint8_t kr_vxlan_igmp_join_timer_initialized;
// Called by kr_lisp_init before the timer starts: no joins pending, not stopping.
void kr_vxlan_igmp_join_reset(void);
// The join timer's function (timer context) and the tick it queues on the helper world.
void kr_vxlan_igmp_join_timer_func(void *arg);
void kr_vxlan_igmp_join_timer_helper(void *arg);
// The joins still to send for 'hwbd'.
uint32_t kr_vxlan_igmp_joins_left(uint32_t hwbd);

// ---- VTEP lists ----------------------------------------------------------------------------

constexpr uint32_t KR_VTEP_REC_SIZE = 12;
constexpr uint32_t KR_VTEP_NOTIFY_SIZE = 36;
constexpr uint32_t KR_VTEP_DSN_BATCH_MAX = 100;
constexpr uint32_t KR_VTEP_FLAG_GATEWAY = 0x2;
constexpr uint32_t KR_VTEP_FLAG_DIRTY = 0x4;
constexpr uint32_t KR_DP_NOTIFY_VTEP_LIST = 35;

struct kr_vtep_entry_t {
    uint32_t ip;
    uint32_t flags;
    kr_vtep_entry_t *next;
    uint8_t dsn;
};

// A domain's list. Its pointer in the domain's record is guarded by the
// domain's lock; a reader holds a reference (kr_vtep_bd_get_list) and the
// list is freed at the last release, so a walk never meets a freed list.
struct kr_vtep_list_t {
    kr_vtep_entry_t *head;
    vmk_Lock lock;
    std::atomic<uint32_t> refs;
    // Moves, under the write lock, whenever an entry is freed: a walk that
    // let the lock go knows whether the entry it stopped at still exists.
    uint32_t gen;
};

int kr_vtep_bd_in_init(uint32_t hwbd);
int kr_vtep_bd_in_exit(uint32_t hwbd);
// The list of a live domain with a reference taken, or null; give it back with kr_vtep_list_put.
kr_vtep_list_t *kr_vtep_bd_get_list(uint32_t hwbd);
void kr_vtep_list_put(kr_vtep_list_t *list);
kr_vtep_list_t *kr_vtep_list_init(void);
void kr_vtep_list_clean(void *list);
void kr_vtep_list_free(kr_vtep_list_t *list);
kr_vtep_entry_t *kr_vtep_list_find_entry(kr_vtep_list_t *list, uint32_t ip);
void kr_send_vtep_list_notif(void);

uint32_t kr_vtep_get_next(uint32_t hwbd, void *rec);                                   // 719
uint32_t kr_vtep_list_add_entry(uint32_t hwbd, const void *rec);                       // 720
uint32_t kr_vtep_list_remove_entry(uint32_t hwbd, const void *rec);                    // 721
uint32_t kr_vtep_list_set_dirty(uint32_t count, void *cursor);                         // 728
uint32_t kr_remove_dirty_vteps(uint32_t count, void *cursor);                          // 729
uint32_t kr_increment_vtep_bd_dsn_batched(uint32_t arg, const void *batch, uint32_t *n); // 752
uint32_t kr_increment_vtep_bd_dsn(uint32_t arg);                                       // 753

// ---- IPv4 and Ethernet utilities -------------------------------------------------------------

struct kr_ipv4_prefix_t {
    uint32_t addr;
    uint8_t len;
};
struct kr_ipv6_prefix_t {
    uint8_t addr[16];
    uint8_t len;
};
// The second fragment do_ip_prefrag made.
struct kr_prefrag_t {
    vmk_PktHandle *pkt;
    uint32_t len;
};

uint32_t ip_bits2mask(uint32_t len);
void kr_encap_ether_hdr(uint8_t *buf, const uint8_t *smac, const uint8_t *dmac);
void kr_encap_ether_vlan_hdr(uint8_t *buf, const uint8_t *smac, const uint8_t *dmac, uint32_t vlan);
void ip_hdr_checksum(uint8_t *iph);
// 0 split in two, 1 cannot be split (the caller takes its too-big path), 2 error.
uint32_t do_ip_prefrag(kr_packet_ctx_t *ctx, vmk_PktHandle **holder, uint32_t limit, kr_prefrag_t *out,
                       uint32_t offset);
const char *ip_print_addr(uint32_t addr);
const char *ip_print_prefix(const kr_ipv4_prefix_t *prefix);
const char *ipv6_print_addr(const uint8_t *addr, int compress);
const char *ipv6_print_prefix(const kr_ipv6_prefix_t *prefix, int compress);

// ---- VXLAN: path MTU, segment preparation, encapsulation, decapsulation, replication ---------

constexpr uint32_t KR_VIRTUAL_PORT_MTU = 100000;
constexpr uint32_t KR_NO_MTU = 0xFFFFFFFF;
constexpr uint32_t KR_L2LISP_FLOOD_MTU_LIFE = 30;   // seconds
constexpr uint16_t KR_L2LISP_UDP_DPORT = 8472;
constexpr uint32_t KR_VXLAN_OVERHEAD = 36;           // outer IPv4, UDP and VXLAN
constexpr uint32_t KR_VXLAN_REPL_HEAD = 34;          // outer Ethernet and IPv4, private per copy
constexpr uint32_t KR_VXLAN_FLAG_VNI = 0x08;

// The MTU the outer frame meets towards 'ltl' for traffic of 'vlan':
// KR_VIRTUAL_PORT_MTU for a virtual port, KR_NO_MTU when there is none.
uint32_t kr_lisp_getmtu(uint32_t ltl, uint16_t vlan);
// The MTU of a VXLAN frame towards 'dest_ltl' (a port, or a flood LTL, whose
// MTU is the cached flood MTU of the context's interface; 0 when that
// interface is not active).
uint32_t kr_l2lisp_getmtu(kr_packet_ctx_t *ctx, uint32_t dest_ltl);
uint32_t kr_l2lisp_calcfloodmtu(int32_t index);
// Counts an ICMP fragmentation-needed message to an active interface.
void kr_l2lisp_check_pkt_too_big(kr_packet_ctx_t *ctx);

// Segment preparation: 0 encapsulate, 1 drop (reason set), 3 not for the
// overlay ('done' 1 when dest_ltl was set for plain local forwarding).
uint32_t kr_vnsegment_encap_prep(kr_packet_ctx_t *ctx, uint8_t *done);
// 0 decapsulate, 1 drop or consumed, 3 not a VXLAN frame for this host.
uint32_t kr_vnsegment_decap_prep(kr_packet_ctx_t *ctx);
uint32_t kr_check_seg_disable_loop_detect(uint32_t src_ltl, kr_packet_ctx_t *ctx);
uint32_t kr_parse_multi_mac_clean_pkt(kr_packet_ctx_t *ctx);
uint32_t kr_vnseg_local_ports_in_flood(kr_packet_ctx_t *ctx);

// The outer header in front of the inner frame of 'len' bytes (the packet's
// data already starts 50 bytes before it).
void kr_l2lisp_update_header(kr_packet_ctx_t *ctx, vmk_PktHandle *packet, uint32_t len);
// 61440 + (flow hash mod 4093), host order.
uint16_t kr_packet_alloc_udp_sport(kr_packet_ctx_t *ctx, const uint8_t *inner, uint32_t mapped);
// The packet made a tunnel frame (the same buffer or a replacement), or null
// when it was consumed; 'clone' the local flood copy, 'fragmented' the number
// of packets that went to the head of the context's list to follow it: a
// second fragment, or the further segments of a large TCP packet the
// layer-3 path cut.
vmk_PktHandle *kr_l2lisp_encap_one_pkt(kr_packet_ctx_t *ctx, vmk_PktHandle *packet, vmk_PktHandle **clone,
                                       uint32_t *fragmented);
vmk_PktHandle *kr_lisp_encap_one_pkt(kr_packet_ctx_t *ctx, vmk_PktHandle *packet, vmk_PktHandle **clone,
                                     uint32_t *fragmented);
vmk_PktHandle *kr_l2lisp_decap_one_pkt(kr_packet_ctx_t *ctx, vmk_PktHandle *packet);
vmk_PktHandle *kr_lisp_decap_one_pkt(kr_packet_ctx_t *ctx, vmk_PktHandle *packet);
// The header of a frame this host builds for its own decapsulation, written
// in front of the inner frame at buf + 50 (moved 4 bytes on when a tag is
// needed, so the buffer holds len + 54): from the internal MAC and 0.0.0.0 to
// the multicast interface's MAC and address. The whole length, or -1.
int kr_vxlan_encap_local_pkt(uint8_t *buf, uint32_t len, uint32_t segment, uint16_t *vlan);

