// The supervisor's configuration cache: the per-supervisor context with every
// row's members, the interface cache node, the item argument, the table of
// rows and the framework that drives them (update, apply, switchover,
// temporary clean-up, init and delete).
//
// Every row keeps per item a cached value (C), a temporary value (T, what the
// supervisor re-sent while replaying) and a re-sent flag. update answers 0
// (the caller programs the data path now) or 1 (stored only, or refused).
//
// Locking: none; everything runs on the agent's main thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "krbmp_template.h"
#include "krint32list.h"
#include "mts.h"
#include "rix_mgr_codecs.h"

struct kr_mempool_t;
struct kr_pvlan_cache_node_t;
struct kr_vlan_mac_node_t;
struct kr_port_config_t;
struct dov_info;

extern uint32_t kr_debug_print_krdovcache_api;

// ---- Configuration types ---------------------------------------------------------

enum kr_cfg_type_t : uint32_t {
    KR_CFG_TYPE_PC_LB = 0,
    KR_CFG_TYPE_L2AGING = 1,
    KR_CFG_TYPE_L2_UUFB = 2,
    KR_CFG_TYPE_IGMP_GLB = 3,
    KR_CFG_TYPE_DHCPS_GLB = 4,
    KR_CFG_TYPE_VLAN = 5,
    KR_CFG_TYPE_IGMP_VLAN = 6,
    KR_CFG_TYPE_PVLAN = 7,
    KR_CFG_TYPE_MAC = 8,
    KR_CFG_TYPE_DHCPS_VLAN = 9,
    KR_CFG_TYPE_DAI_VLAN = 10,
    KR_CFG_TYPE_PC_CFG = 11,
    KR_CFG_TYPE_VSIM_CFG = 12,
    KR_CFG_TYPE_SPAN_CFG = 13,
    KR_CFG_TYPE_INTF = 14,
    KR_CFG_TYPE_LISP_GLB = 15,
    KR_CFG_TYPE_BEACON = 16,
    KR_CFG_TYPE_SEGMENT = 17,
    KR_CFG_TYPE_VNS_VSN_CFG = 19,
    KR_CFG_TYPE_VNS_SVCPATH_CFG = 20,
};

// One configuration item, built zero-filled by the handler that received it.
struct kr_cfg_spec_t {
    mts_msg_t *msg;         // its source MAC names the sender
    uint32_t ltl_or_vlan;   // LTL, VLAN or session number, by type
    uint32_t cfg_type;      // kr_cfg_type_t
    uint32_t sub_type;      // for type 14 the interface sub type
    const void *value;      // the new value in the caller's memory
    uint8_t mac[6];         // the sender, filled in by kr_dov_cache_update
    uint32_t aux;           // row-specific
    uint32_t bitmap_op;     // VLAN sets: 1 adds, anything else removes
};

// ---- Members of the context --------------------------------------------------------

constexpr uint8_t KR_CACHE_FLAG_RESENT = 0x01;

// One switch-wide value: load balancing, MAC aging, flood blocking, IGMP, DHCP.
struct kr_glb_cache_t {
    uint32_t cached;
    uint32_t temp;
    uint8_t flags;   // KR_CACHE_FLAG_RESENT
};

// The LISP switch-wide settings; the PETR address as received (network order).
struct kr_lisp_glb_cache_t {
    uint32_t itr_etr;
    uint32_t temp_itr_etr;
    uint32_t petr;
    uint32_t temp_petr;
    uint8_t flags;   // KR_CACHE_FLAG_RESENT, one for both
};

// The value of a type-15 item: kind 0 the ITR/ETR switch, 1 the PETR address.
struct kr_lisp_glb_value_t {
    uint32_t kind;
    uint32_t value;
};

struct kr_beacon_cache_t {
    rix_mgr_beacon_cfg_t cached;
    rix_mgr_beacon_cfg_t temp;
    uint32_t flags;   // bit 0: temp holds a re-sent record
};

// A cached and a temporary VLAN bitmap, each allocated when first needed.
struct kr_bmp_cache_t {
    bmp4096_t *cached;
    bmp4096_t *temp;
};

constexpr uint32_t KR_VLAN_CACHE_NODES = 4103;   // indexed by VLAN 0 to 4102

struct kr_vlan_cache_t {
    kr_bmp_cache_t vlan;         // type 5
    kr_bmp_cache_t igmp_vlan;    // type 6
    kr_bmp_cache_t dhcps_vlan;   // type 9
    kr_bmp_cache_t dai_vlan;     // type 10
    kr_pvlan_cache_node_t *pvlan[KR_VLAN_CACHE_NODES];   // type 7
    kr_vlan_mac_node_t *mac[KR_VLAN_CACHE_NODES];        // type 8
    kr_mempool_t *mac_pool;                              // the static MACs' entries
};

// One port channel of the port-channel tables.
constexpr uint32_t KR_PC_CACHE_ENTRIES = 8;
constexpr uint32_t KR_PC_CACHE_FREE = 4096;   // channel number of a free slot
struct kr_pc_cache_entry_t {
    uint32_t ifindex;
    uint32_t global_ltl;
    uint32_t ltl;       // 561 + slot when used, 0 when free
    uint32_t channel;   // 0 to 4095, KR_PC_CACHE_FREE when free
    bmp32_t sg_members[32];   // per sub-group: bit n = uplink LTL 17 + n
};
static_assert(sizeof(kr_pc_cache_entry_t) == 16 + 32 * 8);

// One virtual zone of the zone tables.
constexpr uint32_t KR_VSIM_ZONES = 8;
constexpr uint16_t KR_VSIM_ZONE_FREE = 258;   // zone id of a free slot
typedef kr_bmp_t<512> bmp512_t;
struct kr_vsim_zone_t {
    uint16_t zone_id;
    bmp512_t members;   // bit n = LTL 16 + n
    uint32_t inside_ltl;
    uint32_t outside_ltl;
    uint8_t enabled;
    uint8_t default_action;
};

// One SPAN session of the session tables, indexed by session number.
constexpr uint32_t KR_SPAN_SESSIONS = 65;
struct kr_span_session_t {
    uint32_t session;   // 0: empty slot
    uint32_t dest;
    uint32_t type;      // 0 local, otherwise encapsulated remote
    uint32_t erspan_id;
    uint8_t ttl;
    uint8_t ip_prec;
    uint8_t dscp;
    uint32_t mtu;
    uint32_t hdr_version;
    uint8_t rx_filter[512];   // VLAN v: bit v % 8 of byte v / 8
    uint8_t tx_filter[512];
    kr_int32_list_t rx_src;   // keys only
    kr_int32_list_t tx_src;
    kr_int32_list_t dest_list;
};

// A service node, 28 bytes; its index is its table position.
constexpr uint32_t KR_VNS_VSN_ENTRIES = 257;
struct kr_vns_vsn_cfg_t {
    uint16_t indx;
    uint8_t valid;
    uint8_t l3;
    uint32_t ipaddr;
    uint32_t sw_bd;
    uint32_t hw_bd;
    uint8_t type;
    uint8_t flag;
    uint16_t l3_port;
    uint8_t fail_mode;
    uint8_t tcp_stchk;
    uint8_t l3_frag_chk;
    uint8_t bypass_pellamtraffic;
    uint8_t spare[4];
};
static_assert(sizeof(kr_vns_vsn_cfg_t) == 28);

// A service path, 60 bytes, also the record of the data path's operation.
constexpr uint32_t KR_VNS_SVCPATH_ENTRIES = 513;
struct kr_vns_svc_t {
    uint8_t is_cluster;
    uint8_t spare;
    uint16_t vsn_indx;
    uint32_t prof_type;
    uint32_t prof_id;
};
struct kr_vns_svcpath_cfg_t {
    uint16_t indx;
    uint8_t valid;
    uint8_t update_ver;
    uint32_t pp_id;
    uint8_t is_vservice_node;
    uint8_t no_of_svc;
    uint8_t pellam;
    uint8_t spare;
    kr_vns_svc_t svc[4];
};
static_assert(sizeof(kr_vns_svcpath_cfg_t) == 60);

// A segment of the segment lists, keyed by its software bridge domain.
constexpr uint8_t KR_CACHE_FLAG_DELAYED_DELETE = 0x04;
struct kr_segment_cfg_t {
    uint32_t swbd;
    uint32_t segment_id;
    uint32_t group_ip;     // host order
    uint32_t cfg_flags;    // 1 unicast, 2 MAC distribution, 4 ARP suppression
    uint32_t encap_mode;
    uint32_t flood_mode;
    char name[129];
    uint8_t cache_flags;   // KR_CACHE_FLAG_DELAYED_DELETE
};

// ---- The interface cache node -------------------------------------------------------

constexpr uint32_t KR_INTF_CACHE_LTLS = 569;   // LTL 0 to 568
constexpr uint32_t KR_INTF_CACHE_MAX_LTL = 568;
constexpr uint32_t KR_SGID_NONE = 32;

struct kr_port_lisp_cfg_t {
    uint32_t enable;   // only the low byte reaches the data path
    uint32_t gateway;
    uint32_t mask;
};
static_assert(sizeof(kr_port_lisp_cfg_t) == 12);

// Loop-detection exemption block, copied and compared whole.
struct kr_loop_detect_cfg_t {
    uint32_t proto_mask;   // 1 custom, 2 VRRP, 4 CARP, 8 HSRP, 16 QUMA
    uint8_t mac_first[6];
    uint8_t mac_last[6];
    uint16_t port;
    uint16_t ip_proto;
    uint8_t dst_ip[4];
};
static_assert(sizeof(kr_loop_detect_cfg_t) == 24);

struct kr_svcbind_cfg_t {
    uint16_t first[2];   // carried unchanged
    uint32_t ltl;
    uint16_t sp_id;
    uint16_t ep_id;
    uint8_t valid;
    uint8_t spare;
    uint16_t sp_tbl_indx;
};
static_assert(sizeof(kr_svcbind_cfg_t) == 16);

// A port's map of VLANs to software bridge domains: 4096 entries, 0 where a
// VLAN is not mapped, kept in blocks of 64 entries from the supervisors' heap
// made when one of their VLANs is first mapped. A port maps a few VLANs, and
// the whole map twice would be most of its node.
constexpr uint32_t KR_VXLAN_MAP_BLOCK = 64;
constexpr uint32_t KR_VXLAN_MAP_BLOCKS = 4096 / KR_VXLAN_MAP_BLOCK;
struct kr_vxlan_map_t {
    uint16_t *block[KR_VXLAN_MAP_BLOCKS];   // null: its 64 entries are 0
};

// Pairs are {cached, temporary}, cached first.
struct intf_cache {
    uint32_t ltl;
    uint32_t reprog;   // nonzero: the next apply or switch pushes every item
    uint16_t port_mode, temp_port_mode;   // 0 access, 1 trunk, 2/3 private VLAN, 4 tagged native
    uint16_t mtu, temp_mtu;
    uint16_t autoneg, temp_autoneg;       // 0 off, 1 on
    uint16_t duplex, temp_duplex;         // 0 half, 1 full
    uint16_t speed, temp_speed;           // 10, 100, 1000
    uint16_t port_state, temp_port_state; // admin state: 1 up, 2 down
    uint16_t native_vlan, temp_native_vlan;
    uint32_t ps_enable, temp_ps_enable;
    kr_vxlan_map_t vlan_vxlan_map;
    kr_vxlan_map_t temp_vlan_vxlan_map;
    uint32_t ps_learn, temp_ps_learn;
    uint32_t ps_max_addr, temp_ps_max_addr;
    uint32_t ps_age_time, temp_ps_age_time;
    uint32_t ps_age_type, temp_ps_age_type;
    uint32_t ps_sticky, temp_ps_sticky;
    int32_t sgid, temp_sgid;   // KR_SGID_NONE = none
    uint32_t pinned_sgid[32];
    uint32_t temp_pinned_sgid[32];
    uint32_t iscsi_mp, temp_iscsi_mp;
    uint32_t uufb_override, temp_uufb_override;
    uint32_t l2lisp_enable, temp_l2lisp_enable;
    uint32_t l3vnservice_enable, temp_l3vnservice_enable;
    uint32_t auto_smac_learning, temp_auto_smac_learning;   // 0: learning enabled
    uint8_t dhcps_trust, temp_dhcps_trust;
    uint32_t dhcps_rate, temp_dhcps_rate;
    uint8_t dai_trust, temp_dai_trust;
    uint32_t dai_rate, temp_dai_rate;
    uint32_t dai_burst, temp_dai_burst;
    uint8_t ipsg, temp_ipsg;
    uint16_t pc_ltl, temp_pc_ltl;
    uint8_t vns_org, temp_vns_org;
    kr_port_lisp_cfg_t port_lisp, temp_port_lisp;
    kr_loop_detect_cfg_t loop_detect, temp_loop_detect;
    kr_bmp_cache_t vlan_list;    // none when empty
    kr_bmp_cache_t pvlan_list;
    kr_svcbind_cfg_t svcbind, temp_svcbind;
    uint16_t sgt, temp_sgt;
    bmp4096_t processed;   // bit n: sub type n re-sent during the replay
    uint8_t flags;         // bit 0: touched during the replay
    kr_int32_list_t *vlan_overlap;
    uint8_t multi_mac_capable, temp_multi_mac_capable;
    uint8_t spare[2];
};
static_assert(sizeof(intf_cache) == 2136);
static_assert(offsetof(intf_cache, processed) == 1596);

constexpr uint8_t KR_INTF_NODE_TOUCHED = 0x01;

// ---- The context ------------------------------------------------------------------------

struct kr_dov_cache_t {
    kr_glb_cache_t pc_lb;
    kr_glb_cache_t l2aging;
    kr_glb_cache_t l2_uufb;
    kr_glb_cache_t igmp_glb;
    kr_glb_cache_t dhcps_glb;
    kr_lisp_glb_cache_t lisp_glb;
    kr_beacon_cache_t beacon;
    kr_vlan_cache_t vlan_cache;
    kr_pc_cache_entry_t pc_cfg[KR_PC_CACHE_ENTRIES];
    kr_pc_cache_entry_t temp_pc_cfg[KR_PC_CACHE_ENTRIES];
    kr_vsim_zone_t vsim_cfg[KR_VSIM_ZONES];
    kr_vsim_zone_t temp_vsim_cfg[KR_VSIM_ZONES];
    kr_mempool_t *span_pool;
    kr_span_session_t span_cfg[KR_SPAN_SESSIONS];
    kr_span_session_t temp_span_cfg[KR_SPAN_SESSIONS];
    kr_vns_vsn_cfg_t vsn_cfg[KR_VNS_VSN_ENTRIES];
    kr_vns_vsn_cfg_t temp_vsn_cfg[KR_VNS_VSN_ENTRIES];
    kr_vns_svcpath_cfg_t svcpath_cfg[KR_VNS_SVCPATH_ENTRIES];
    kr_vns_svcpath_cfg_t temp_svcpath_cfg[KR_VNS_SVCPATH_ENTRIES];
    intf_cache *intf[KR_INTF_CACHE_LTLS];
    kr_int32_list_t segment;
    kr_int32_list_t temp_segment;
    kr_mempool_t *segment_pool;
};

// ---- The table of rows --------------------------------------------------------------------

struct kr_cfg_row_t {
    uint8_t type;   // kr_cfg_type_t
    int (*update)(kr_dov_cache_t *cache, kr_cfg_spec_t *item);
    int (*del)(kr_dov_cache_t *cache);
    int (*apply)(kr_dov_cache_t *cache);
    int (*sw)(kr_dov_cache_t *from, kr_dov_cache_t *to);   // old owner's, new owner's
    int (*temp_cleanup)(kr_dov_cache_t *cache, uint32_t update);
};
constexpr uint32_t KR_CFG_TABLE_ROWS = 20;
extern const kr_cfg_row_t kr_cfg_table[KR_CFG_TABLE_ROWS];

// ---- The framework ---------------------------------------------------------------------------

// Records the item in the sender's cache: 0 program now, 1 stored only (or not
// this sender's to configure), KR_CACHE_REFUSED when the cache had no room
// for it (a full heap, MAC pool or VLAN-to-segment map): nothing is stored,
// nothing is to be programmed, and the sender is to be told it failed. With
// the cache off nothing is stored: 0 only for a sender kr_dov_config_allowed
// allows, else 1.
constexpr int KR_CACHE_REFUSED = -1;
int kr_dov_cache_update(kr_cfg_spec_t *item);
// The items kr_dov_cache_update answered KR_CACHE_REFUSED, since the agent started.
extern uint32_t kr_dov_cache_refused;
// The sender's record and cache (found by its whole MAC); outputs untouched
// when the sender has no record or its record is in state 0.
void kr_get_cfg_cache(mts_msg_t *msg, kr_dov_cache_t **cache_out, dov_info **record_out);
int kr_dov_cache_apply(dov_info *record, uint32_t vpc_switch);
int kr_dov_switchover_cache(dov_info *record, uint32_t vpc_switch);
int kr_dov_cache_temp_cleanup(kr_dov_cache_t *cache, uint32_t update);
// op: 1 applied, 2 switchover, 3 insertion start, 4 not applied, 5 module reset.
int kr_feature_notify_op(dov_info *record, uint32_t op, uint32_t vpc_switch);
// 0 with the admin state (temporary while replaying), -1 without record or node.
int kr_get_admin_value_from_cache(uint32_t ltl, dov_info *record, uint16_t *value_out);
// 'port_info' is the data path's 1044-byte port information record of the
// sender's port: its LTL first; its admin-state byte is overwritten.
int kr_get_admin_state_from_cache(uint32_t node_id, uint8_t *port_info);
int kr_dov_cache_init(kr_dov_cache_t *cache);
int kr_dov_cache_delete(kr_dov_cache_t *cache);
void kr_dov_cache_init_all(void);
void kr_dov_cache_delete_all(void);
int kr_dov_cache_control(uint32_t on);
int kr_cache_detail_debug_control(uint32_t on);

// The heartbeat check of a long apply or switchover: sends an unsolicited
// heartbeat to every connected supervisor when a second has passed since the
// last one of this walk. The framework calls it before each row ahead of the
// interface row; the interface row calls it once per LTL.
void kr_dov_cache_heartbeat_check(void);
// What it calls; a benchmark times the stretches between the calls.
extern int (*kr_dov_cache_hb_check)(uint32_t *last);

// The local LTL (561 to 568) of a port channel's interface index, from the
// port-channel cache of the supervisor being handled, or from the data path
// when the cache is off; 0 when none.
uint32_t kr_get_pc_ifidx_to_lltl_cache(uint32_t ifindex);
// The sender's cache entry of a port channel, by channel LTL or (LTL 0) by
// interface index (272 bytes: interface index, global LTL, channel LTL,
// channel number, 32 sub-group member bitmaps); 0, -1 when there is none or
// the cache is off.
int kr_get_pc_mbr_info_cache(mts_msg_t *msg, uint32_t pc_ltl, uint32_t pc_ifindex, uint8_t *info);

// The trace of every cache row: "%s(%d) : %s" (function, line, text) under
// bit 8 of 'mask' while the detailed trace is on, else under bit 16.
void kr_cache_trace(uint32_t mask, const char *fn, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
#define KR_CACHE_TRACE(mask, ...) kr_cache_trace((mask), __func__, __LINE__, __VA_ARGS__)

// ---- Switch-wide rows -------------------------------------------------------------------------

extern uint32_t kr_debug_print_krpc_cache;
extern uint32_t kr_debug_print_krl2_cache;
extern uint32_t kr_debug_print_krigmp_cache;
extern uint32_t kr_debug_print_krdhcps_cache;
extern uint32_t kr_debug_print_krlisp_cache;
extern uint32_t kr_debug_print_krtracking_cache;
extern uint32_t kr_debug_print_krbmp_api;

#define KR_CACHE_ROW_OPS(stem)                                                \
    int kr_##stem##_update_cache(kr_dov_cache_t *cache, kr_cfg_spec_t *item); \
    int kr_##stem##_delete_cache(kr_dov_cache_t *cache);                     \
    int kr_##stem##_apply_cache(kr_dov_cache_t *cache);                      \
    int kr_##stem##_switch_cache(kr_dov_cache_t *from, kr_dov_cache_t *to);  \
    int kr_##stem##_temp_cleanup_cache(kr_dov_cache_t *cache, uint32_t update);

KR_CACHE_ROW_OPS(pc_lb)
KR_CACHE_ROW_OPS(l2aging)
KR_CACHE_ROW_OPS(l2_uufb)
KR_CACHE_ROW_OPS(igmp_glb)
KR_CACHE_ROW_OPS(dhcps_glb)
KR_CACHE_ROW_OPS(lisp_glb)
KR_CACHE_ROW_OPS(vlan)
KR_CACHE_ROW_OPS(segment)
KR_CACHE_ROW_OPS(pvlan)
KR_CACHE_ROW_OPS(igmp_vlan)
KR_CACHE_ROW_OPS(dhcps_vlan)
KR_CACHE_ROW_OPS(dai_vlan)
KR_CACHE_ROW_OPS(pc_cfg)
KR_CACHE_ROW_OPS(vsim_cfg)
KR_CACHE_ROW_OPS(span_cfg)
KR_CACHE_ROW_OPS(vns_vsn_cfg)
KR_CACHE_ROW_OPS(vns_svcpath_cfg)
KR_CACHE_ROW_OPS(intf)
KR_CACHE_ROW_OPS(mac)
KR_CACHE_ROW_OPS(beacon)

int kr_pc_lb_print_cache(kr_dov_cache_t *cache);
int kr_l2_aging_print_cache(kr_dov_cache_t *cache);
int kr_igmp_glb_print_cache(kr_dov_cache_t *cache);
int kr_dhcps_glb_print_cache(kr_dov_cache_t *cache);
int kr_lisp_glb_print_cache(kr_dov_cache_t *cache);
int kr_l2_aging_init(kr_dov_cache_t *cache);
int kr_l2_uufb_init(kr_dov_cache_t *cache);
// The layer-2 agent's side of an aging time the data path was just given
// (the 148514 handler's, the MAC aging row's apply and switch): 0 turns the
// agent's aging ticks off, another value restarts them for that time.
void kr_l2_aging_programmed(uint32_t aging);
int kr_is_beacon_cfg_changed(const rix_mgr_beacon_cfg_t *old_cfg, const rix_mgr_beacon_cfg_t *new_cfg);
int kr_beacon_print_cfg(const rix_mgr_beacon_cfg_t *cfg);

// ---- Table rows' helpers the framework calls ---------------------------------------------------

int kr_pc_cfg_cache_modins_start(kr_dov_cache_t *cache, uint32_t api_version);
// Records a port channel's VLAN-list item (sub type 11 or 12) for each of its
// member uplinks in the same supervisor's cache.
void kr_updt_pc_mem_vlan_list(uint32_t pc_ltl, kr_cfg_spec_t *item);
int kr_vlan_mac_cache_init(kr_dov_cache_t *cache);
int kr_segment_cache_init(kr_dov_cache_t *cache);
int kr_span_cache_init(kr_dov_cache_t *cache);
int kr_vns_vsn_cache_init(kr_dov_cache_t *cache);
int kr_vns_svcpath_cache_init(kr_dov_cache_t *cache);
int kr_segment_post_apply_switchover_processing(kr_dov_cache_t *cache, uint32_t alter);
// A zone table in its empty form: every slot zone id 258, empty member set.
void kr_vsim_tbl_init(kr_vsim_zone_t table[KR_VSIM_ZONES]);

// ---- Interface row ---------------------------------------------------------------------------

// Re-reads uplink and port-channel nodes from the data path at insertion start.
int kr_intf_cache_modins_start(kr_dov_cache_t *cache);

// ---- Bitmap helpers ---------------------------------------------------------------------------

constexpr uint32_t KR_BMP4096_SIZE = sizeof(bmp4096_t);   // 516

// Types 5, 6, 9, 10: the address of the pair (kr_bmp_cache_t *); types 7 and 8:
// the node stored for VLAN 'index' (none above 4101); any other type: none.
void *kr_get_vlan_cache_node(kr_vlan_cache_t *vc, uint32_t cfg_type, uint32_t index);
// 0; -1 when 'p' is none or already holds a bitmap; 2 when the heap is full.
int kr_alloc_bmp(uint32_t size, bmp4096_t **p);
void kr_init_bmp(bmp4096_t *b, uint32_t size);
void kr_delete_bmp(kr_bmp_cache_t *pair);
// Sets (op 1) or clears (any other op) in 'target' VLANs 1 to 4095 of 'msg';
// -1 when either is none, else 0.
int kr_or_clear_bmp(bmp4096_t *target, const bmp4096_t *msg, uint32_t size, uint32_t op);
void kr_set_clear_bmp(uint32_t size, bmp4096_t *b, uint16_t vlan, uint32_t op);
// add = new minus old, del = old minus new; -1 when any argument is none.
int kr_get_add_del_vlan_bmp(const bmp4096_t *old_bmp, const bmp4096_t *new_bmp, bmp4096_t *add, bmp4096_t *del);
void kr_bmp_msg_print(const char *label, const bmp4096_t *b, uint32_t size);
void kr_bmp_msg_print_info(const char *label, const bmp4096_t *b, uint32_t size);
void kr_print_bmp_cache(const char *title, const kr_bmp_cache_t *pair);
void kr_dump_bmp(const bmp4096_t *b);
