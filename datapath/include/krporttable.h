// The port table: one entry per local LTL 0 to 568, each with two settings
// views (the module's private view and the agent's control-plane view) and
// the resolved (actual) settings; port creation, destruction and port mode;
// the port-channel table beside it.
//
// Locking: single fields of an entry are read and written without locks (the
// callers - agent operations, host events, start and stop - do not overlap on
// one port; the packet pipeline reads entries at any time). The actual
// 'cbl_trunk_state' and the private-VLAN tables 'pvlan_bmp' and
// 'pvlan_promis_trunk_table' are allocated, replaced and freed under the
// entry's 'rw_lock' held exclusive and read by the packet path under it
// shared (krportvlan.h). No lock of this table is held across a call into
// another module's code.
//
// Operation handlers take the operation's argument (an LTL, possibly with the
// view bits below) and the call's buffers as raw bytes: every value in a
// buffer is little-endian and read or written field by field. They return the
// operation status: 0 success, 1 failure, 2 bad argument, 3 end of a list,
// 4 no such port or entry not in use. Internal functions answer -1
// (0xFFFFFFFF) when they did nothing or failed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitset.h"
#include "krbd.h"
#include "krheap.h"
#include "krint32list.h"
#include "kr_platform_dp.h"
#include "krstun_hooks.h"
#include "vmkapi.h"
#include "vmkapi_pkt.h"
#include "krdpa_contract.h"

// Debug words of the port table (accessors), the port code (table start and
// stop) and the port channels. Bits: 0x80 errors, 0x10 traces, 0x08
// information, 0x02 state changes. The port word is tested on the frame
// path: hidden (only this module's code reads it), it is read without the GOT.
extern uint32_t kr_debug_print_krporttable;
extern __attribute__((visibility("hidden"))) uint32_t kr_debug_print_krport;
extern uint32_t kr_debug_print_krportchannel;

// Levels of this subsystem's debug words (its own bit layout).
enum : uint32_t {
    KR_PORT_LVL_STATE = 0x02,
    KR_PORT_LVL_INFO = 0x08,
    KR_PORT_LVL_TRACE = 0x10,
    KR_PORT_LVL_ERROR = 0x80,
};

// ---- Status codes of the data-path operations -------------------------------------------

enum : int {
    KR_DPA_STATUS_OK = 0,
    KR_DPA_STATUS_FAIL = 1,
    KR_DPA_STATUS_BAD_ARG = 2,
    KR_DPA_STATUS_END = 3,
    KR_DPA_STATUS_NO_ENTRY = 4,
};

// ---- LTL numbering ----------------------------------------------------------------------

typedef uint32_t kr_ltl_t;

constexpr kr_ltl_t KR_LTL_NONE = 0;
constexpr kr_ltl_t KR_LTL_INBAND = 1;
constexpr kr_ltl_t KR_LTL_AIPC = 2;
constexpr kr_ltl_t KR_LTL_SPAN = 3;
constexpr kr_ltl_t KR_LTL_INBAND_PSEC = 5;
constexpr kr_ltl_t KR_LTL_SDP = 6;           // the agent's service-insertion layer-2 device
constexpr kr_ltl_t KR_LTL_RESCHED = 7;       // re-scheduling port of the worker threads
constexpr kr_ltl_t KR_LTL_L2DEV_FIRST = 8;   // the agent's layer-2 device ports 8 to 16
constexpr kr_ltl_t KR_LTL_NOLEARN_LAST = 12; // 8 to 12 never learn MAC addresses
constexpr kr_ltl_t KR_LTL_STUN_FIRST = 9;    // 9 to 15 transmit through the tunnel module
constexpr kr_ltl_t KR_LTL_STUN_LAST = 15;
constexpr kr_ltl_t KR_LTL_ARP = 16;          // ARP and LACP port, beacons enter here
constexpr kr_ltl_t KR_LTL_PHYS_FIRST = 17;   // 32 uplinks
constexpr kr_ltl_t KR_LTL_PHYS_LAST = 48;
constexpr kr_ltl_t KR_LTL_VIRT_FIRST = 49;   // 512 virtual ports
constexpr kr_ltl_t KR_LTL_VIRT_LAST = 560;
constexpr kr_ltl_t KR_LTL_PC_FIRST = 561;    // 8 port channels
constexpr kr_ltl_t KR_LTL_PC_LAST = 568;
constexpr kr_ltl_t KR_MAX_LTL = 568;         // last LTL of the port table
constexpr uint32_t KR_PORT_TABLE_SIZE = 569;
constexpr kr_ltl_t KR_LTL_MD_FIRST = 569;    // multi-destination LTLs (krpixmtable.h)
constexpr kr_ltl_t KR_LTL_MD_LAST = 9604;

// View bits above the 24-bit LTL of an operation's argument.
constexpr uint32_t KR_LTL_PRIV_FLAG = 0x1000000;    // the private view
constexpr uint32_t KR_LTL_ACTUAL_FLAG = 0x2000000;  // getters: the resolved value
constexpr uint32_t KR_LTL_MASK = 0xFFFFFF;

constexpr bool kr_ltl_is_phys(kr_ltl_t l) { return l >= KR_LTL_PHYS_FIRST && l <= KR_LTL_PHYS_LAST; }
constexpr bool kr_ltl_is_virt(kr_ltl_t l) { return l >= KR_LTL_VIRT_FIRST && l <= KR_LTL_VIRT_LAST; }
constexpr bool kr_ltl_is_pc(kr_ltl_t l) { return l >= KR_LTL_PC_FIRST && l <= KR_LTL_PC_LAST; }
// Ports whose actual per-VLAN forwarding set lives in the entry.
constexpr bool kr_ltl_has_trunk_set(kr_ltl_t l) { return kr_ltl_is_virt(l) || l == KR_LTL_SDP || l == KR_LTL_ARP; }

// ---- Values of the settings ----------------------------------------------------------------

enum : uint8_t {
    KR_PORT_MODE_ACCESS = 0,
    KR_PORT_MODE_TRUNK = 1,
    KR_PORT_MODE_PVLAN_PROM = 2,
    KR_PORT_MODE_PVLAN_HOST = 3,
};
constexpr uint32_t KR_PORT_MODE_MAX = 5;   // 4 and 5 pass the check and mean nothing

enum : uint8_t {
    KR_PORT_TYPE_PHYS = 1,
    KR_PORT_TYPE_VIRT = 2,
    KR_PORT_TYPE_CHAN = 3,
    KR_PORT_TYPE_NONE = 255,
};

enum : uint8_t {
    KR_PORT_STATE_INVALID = 0,
    KR_PORT_STATE_UP = 1,
    KR_PORT_STATE_DOWN = 2,
};

constexpr uint32_t KR_NO_SUB_GROUP = 32;
constexpr uint32_t KR_PC_CHANNEL_FREE = 4096;  // channel number of a free port-channel entry
constexpr uint8_t KR_PC_INDEX_NONE = 8;
constexpr uint32_t KR_MAX_PC = 8;
constexpr uint32_t KR_UPLINK_TABLE_ROWS = 40;  // rows LTL - 17 (uplinks), LTL - 529 (channels)

constexpr uint32_t KR_PORT_IFNAME_SIZE = 16;
constexpr uint32_t KR_PORT_VM_UUID_SIZE = 48;
constexpr uint32_t KR_PORT_STORED_DEV_SIZE = 64;
constexpr uint32_t KR_PORT_OPT82_SIZE = 80;
constexpr uint32_t KR_PORT_DIS_LOOP_CFG_SIZE = 24;

// One 4096-bit VLAN set in place (the rows of kr_uplink_table).
struct kr_vlan_set_t {
    uint32_t size;   // 512
    uint8_t bits[512];
};
static_assert(sizeof(kr_vlan_set_t) == KR_VLAN_SET_BYTES);

// ---- Settings views and the port entry --------------------------------------------------------

// One view's settings ('priv_info', 'cp_info').
struct kr_port_settings_t {
    uint16_t native_vlan;      // KR_BAD_VLAN when unset
    uint8_t cbl_state;
    uint8_t port_mode;
    uint8_t port_type;         // 255 when unset
    uint8_t port_state;        // 2 when unset
    uint8_t admin_state;       // 2 when unset
    uint8_t veth_pinning;
    uint32_t port_speed;       // 0xFFFF when unset
    uint32_t port_duplex;      // 0xFF when unset
    uint32_t port_auto_neg;    // 0xFF when unset
    uint32_t mtu;              // 1 when unset
    bitset_t *cbl_trunk_state; // per-VLAN forwarding set of a trunk, 516 bytes from kr_datapath_heap
};

// The default image of a view (native VLAN 1; creation stores 4097 after copying it).
extern const kr_port_settings_t pg_port_init;

// Sends one packet out of the port ('device' the port's platform device).
typedef int (*kr_port_transmit_fn_t)(uint32_t ltl, void *device, void *packet);
// Hands a packet list to the port: 'arg' is the port's platform device, or
// for LTL 7 the worker-queue record. The function owns every packet it is
// given, sent or not; returns the number of packets it did not send.
typedef uint32_t (*kr_port_transmit_list_fn_t)(uint32_t ltl, void *arg, vmk_PktList list);

struct kr_qos_port_t;         // a row of kr_qos_port_table (the QoS code's)
struct kr_nf_port_policy_t;   // a row of kr_nf_port_policy_table (the flow-monitoring code's)

// The overlay's counters of a port (krlisp.h): what it encapsulated as the
// frames' source port, and what it decapsulated as an encapsulation
// interface (bytes with the 50-byte outer header).
struct kr_port_lisp_counters_t {
    uint64_t encap_pkts, encap_bytes;
    uint64_t encap_ucast_pkts, encap_ucast_bytes;
    uint64_t encap_mcast_pkts, encap_mcast_bytes;
    uint64_t encap_bcast_pkts, encap_bcast_bytes;
    uint64_t decap_pkts, decap_bytes;
    uint64_t decap_ucast_pkts, decap_ucast_bytes;
    uint64_t decap_mcast_pkts, decap_mcast_bytes;
};

struct kr_port_entry_t {
    kr_port_settings_t priv_info;
    kr_port_settings_t cp_info;
    uint8_t valid;
    uint8_t pc_entry_index;       // 8 = none
    uint8_t bundle_port;
    uint8_t present;              // re-created while in use: the next destruction keeps the entry
    uint8_t connect_reuse;        // non-zero: destruction is skipped
    uint8_t tag_native;
    uint16_t native_vlan;         // actual
    uint32_t ltl;
    uint32_t gltl;                // the supervisor's global LTL, 0 = none
    char ifname[KR_PORT_IFNAME_SIZE];
    uint32_t if_index;
    uint32_t veth_if_index;
    uint32_t mtu;                 // actual
    uint32_t port_duplex;         // actual; 0 = not yet read from the host
    uint32_t port_auto_neg;       // actual
    uint32_t port_speed;          // actual; 0 = not yet read from the host
    uint32_t pc_ltl;              // uplink: its port channel, 0 = none
    uint32_t pinned_phys_ltl;     // virtual port: the uplink it is pinned to, 0 = none
    uint32_t sub_grp_id;          // 32 = none
    uint32_t pinned_sub_grp_id;   // 32 = none
    uint32_t sub_grp_id_other;    // 32 = none
    uint32_t pinned_sgids_dov[KR_PC_MAX_SUB_GROUPS];   // preferred sub-groups, 32 = empty
    uint32_t pc_ltl_used;
    uint8_t mac[6];
    uint8_t hw_vlan_tx_cap;       // the NIC inserts VLAN tags itself
    uint8_t hw_vlan_cap;          // the NIC strips and inserts VLAN tags itself
    uint8_t cbl_state;            // actual
    bitset_t *cbl_trunk_state;    // actual, under rw_lock
    uint8_t port_mode;            // actual
    uint8_t port_type;            // actual
    uint8_t port_state;           // actual
    uint8_t admin_state;          // actual
    kr_port_transmit_fn_t transmit;
    kr_port_transmit_list_fn_t transmit_list;
    uint8_t portsec_flags;
    uint16_t ps_max_sec_addr;
    uint32_t ps_aging_time;
    uint16_t pvlan_secondary;
    uint16_t pvlan_primary;
    uint32_t pvlan_type;
    bitset_t *pvlan_bmp;
    void *pvlan_promis_trunk_table;
    // Mirroring (krspan.h): slots whose direction includes receive / transmit,
    // the destination mark, and each slot's session and direction.
    uint8_t span_rx_cnt;
    uint8_t span_tx_cnt;
    uint8_t span_dest;
    uint32_t span_ssn[4];
    uint32_t span_dir[4];         // 0 free, 1 receive, 2 transmit, 3 both
    uint32_t profile_id;
    uint32_t ingress_stages;      // ORed into a frame's pending stages at ingress
    uint32_t ingress_parse;
    uint32_t egress_parse;
    uint32_t egress_stages;       // ORed into a frame's pending stages at egress; bit 29 MAC rewrite
    uint8_t no_mac_learning;
    // Traffic counters, samples and rates.
    uint64_t rx_packets;
    uint64_t rx_ucast_packets;
    uint64_t rx_bcast_packets;
    uint64_t rx_mcast_packets;
    uint64_t rx_bytes;
    uint64_t rx_ucast_bytes;
    uint64_t rx_mcast_bytes;
    uint64_t rx_bcast_bytes;
    uint64_t rx_drops;
    uint64_t rx_bytes_sample;
    uint64_t rx_packets_sample;
    uint64_t rx_byte_rate;
    uint64_t rx_packet_rate;
    uint64_t rx_packets_before_clear;
    uint64_t tx_packets;
    uint64_t tx_ucast_packets;
    uint64_t tx_bcast_packets;
    uint64_t tx_mcast_packets;
    uint64_t tx_bytes;
    uint64_t tx_ucast_bytes;
    uint64_t tx_mcast_bytes;
    uint64_t tx_bcast_bytes;
    uint64_t tx_drops;
    uint64_t tx_flood_packets;
    uint64_t tx_bytes_sample;
    uint64_t tx_packets_sample;
    uint64_t tx_byte_rate;
    uint64_t tx_packet_rate;
    uint32_t rate_weight;
    void *platform_device;        // the host's port handle, null when none
    uint64_t nic_vlan_mode;       // state handed to kr_set_nic_mode
    uint8_t mac_move_left;
    uint8_t mac_move_ticks;
    uint32_t l3_ctrl_if;          // layer-3 control interface flag
    uint32_t feature_veth_if;     // feature virtual interface flag
    uint32_t l2lisp_if;
    uint32_t vmotion_if;
    uint32_t l3_vnservice_if;
    vmk_Lock port_lock;           // rank 2, made by each creation
    uint8_t port_lock_made;
    vmk_Lock rw_lock;             // rank 3, guards the actual cbl_trunk_state and the pvlan tables' pointers
    uint16_t vzone_id;
    uint8_t vzone_side;           // 0 inside, 1 outside, 2 none
    uint8_t dhcps_flags;
    uint32_t relay_helper_addr;   // the DHCP relay's server, network order; dhcps_flags bit 3
    char vm_uuid[KR_PORT_VM_UUID_SIZE];
    uint8_t is_lacp;
    uint8_t hw_iscsi;
    uint8_t bd_trunk;
    uint8_t is_lisp;
    uint32_t lisp_info[2];        // the LISP EID gateway and subnet mask (host order)
    char opt82_text[KR_PORT_OPT82_SIZE];
    vmk_Lock portblock_lock;      // rank 9, guards portblock_mask
    uint32_t portblock_mask;
    uint32_t pod_link_state;
    uint32_t channel_type;
    uint32_t sw_bd;
    uint32_t hw_bd;
    uint32_t seg_id;
    uint32_t encap_mode;
    uint32_t vff_mode;
    // The pinning block, cleared as a whole.
    uint8_t pinning_source;
    uint8_t stored_source;
    char stored_dev[KR_PORT_STORED_DEV_SIZE];
    uint8_t automac_learning_disable;
    uint8_t uufb_override;
    uint8_t dis_loop_cfg[KR_PORT_DIS_LOOP_CFG_SIZE];
    uint16_t sgt;
    uint32_t vlan_vxlan_flag;
    uint32_t *d2b_table;          // 4096 u32
    kr_int32hash_tbl_t *b2d_table;
    uint8_t vxlan_info_block[16];
    void *multi_mac_clean;
    uint8_t multi_mac_capable;
    uint8_t multi_mac_retry_count;
    void *multi_mac_retry_timer;
    uint32_t uplink_offload_flags;   // bit 0 VXLAN offload, bit 1 RSS
    uint32_t seg_vlan_mode;       // 1: the port keeps its VLAN although it has a seg_id
    uint16_t sn_marker;           // non-zero on a virtual port that faces a service node
    // The service insertion's (krsdp.h): the service path the port is bound
    // to (0 none) and its organisation flag, written by operations and read
    // by the stages whole, without a lock.
    uint16_t svc_path_index;
    uint8_t vns_org;
    kr_port_lisp_counters_t lisp;
};

// The port table, null before kr_table_init and after kr_table_exit. Only
// this module's own code reads it: hidden, it is read without the GOT.
extern __attribute__((visibility("hidden"))) kr_port_entry_t *kr_port_table_p;
extern kr_qos_port_t *kr_qos_port_table;
extern kr_nf_port_policy_t *kr_nf_port_policy_table;
// Bytes of the two side tables, as their owners' code lays them out.
extern const uint32_t kr_qos_port_table_bytes;
extern const uint32_t kr_nf_port_policy_table_bytes;

// VLANs each uplink (row LTL - 17) or port channel (row LTL - 529) carries.
extern kr_vlan_set_t kr_uplink_table[KR_UPLINK_TABLE_ROWS];
// The row of an uplink or port channel, null for any other LTL.
kr_vlan_set_t *kr_uplink_row(kr_ltl_t ltl);

// The data-path heap "datapath" (made by the data path's start).
extern kr_heap_t *kr_datapath_heap;

// ---- Port channels ------------------------------------------------------------------------

struct kr_portchannel_entry_t {
    uint32_t pc_ltl;             // 561 + index, 0 = none
    uint32_t channel_number;     // 4096 = free
    uint32_t num_ports[KR_PC_MAX_SUB_GROUPS];
    uint32_t num_pinned[KR_PC_MAX_SUB_GROUPS];
    uint32_t num_l2lisp[KR_PC_MAX_SUB_GROUPS];
    uint32_t num_vmotion[KR_PC_MAX_SUB_GROUPS];
    uint32_t num_l3vnservice[KR_PC_MAX_SUB_GROUPS];
    uint32_t num_special[KR_PC_MAX_SUB_GROUPS];
    uint32_t mem_lltl[KR_PC_MAX_SUB_GROUPS][KR_PC_MAX_MEMBERS];
    uint32_t bcast_sgid;
    uint32_t beacon_vlan;
    uint32_t tracking_vlan;
    uint32_t tracking_ltl[KR_PC_MAX_SUB_GROUPS];
    uint32_t split_mode;
    uint32_t sg_inactive[KR_PC_MAX_SUB_GROUPS];
    uint32_t beacon_miss[KR_PC_MAX_SUB_GROUPS][KR_PC_MAX_SUB_GROUPS];
    uint32_t rx_hist_pos[KR_PC_MAX_SUB_GROUPS];
    uint64_t rx_hist[KR_PC_MAX_SUB_GROUPS][7];
};

// The 8 port-channel entries and their write locks (rank 3).
extern kr_portchannel_entry_t kr_portchannel_table[KR_MAX_PC];
extern vmk_Lock kr_portchannel_table_lock[KR_MAX_PC];

// Clears entry 'index' under its write lock and leaves it free (LTL 0,
// channel 4096). An index above 7 is ignored.
void kr_pc_table_entry_init(uint32_t index);
// kr_pc_table_entry_init for every entry.
void kr_port_channel_table_init(void);

// ---- Globals of the in-band and interface-mark code ---------------------------------------

// The in-band uplinks and port channel that carry the packet VLAN.
struct kr_inb_phys_port_table_t {
    uint32_t ltl[8];   // 0 = free slot
    uint32_t pc_ltl;   // 0 = none
};
extern kr_inb_phys_port_table_t kr_inb_phys_port_table;
// LTL of the layer-3 control virtual interface / the feature virtual interface, 0 = none.
extern __attribute__((visibility("hidden"))) uint32_t kr_ltl_l3_ctrl;   // read per frame
extern uint32_t kr_ltl_veth;

// ---- Locks ------------------------------------------------------------------------------------

// Creates a read-write spinlock in the data path's lock domain, named "rix_"
// and 'fn' (cut to 29 characters), with 'rank'. 0, or -1 (the lock is null).
int kr_port_rwlock_create(vmk_Lock *lock, const char *fn, uint32_t rank);
// Destroys a lock made by kr_port_rwlock_create and sets it to null; null: nothing.
void kr_port_rwlock_destroy(vmk_Lock *lock);
// The entry's rw_lock, each paired with the lock-count hook.
void kr_port_trunk_read_lock(kr_port_entry_t *entry);
void kr_port_trunk_read_unlock(kr_port_entry_t *entry);
void kr_port_trunk_write_lock(kr_port_entry_t *entry);
void kr_port_trunk_write_unlock(kr_port_entry_t *entry);

// ---- Table set-up and tear-down (the data path's start and stop, in this order) ---------------

// Allocates the port table (cleared), kr_qos_port_table, runs
// kr_qos_queue_init, then kr_nf_port_policy_table (cleared). 0, or -1 with
// every block freed and the pointers null.
int kr_table_init(void);
// Frees kr_qos_port_table and kr_nf_port_policy_table, runs kr_qos_queue_exit,
// frees the port table.
void kr_table_exit(void);
// kr_port_table_init, clears kr_uplink_table, kr_pin_table_init,
// kr_lacp_table_init. 0.
int kr_porttable_init(void);
// Marks every entry free with its locks made and no device; makes the
// port-channel locks and frees the entries. Nothing without a table.
void kr_port_table_init(void);
// Destroys every port and its locks, the port-channel locks, and clears
// kr_uplink_table.
void kr_porttable_exit(void);

// ---- Functions for the rest of the data path ---------------------------------------------------

// The entry of LTL 0 to 568, valid or not; null above 568 or without a table.
// Inline: every stage of the frame path looks ports up.
inline kr_port_entry_t *kr_get_ltl_port_entry(kr_ltl_t ltl)
{
    if (ltl > KR_MAX_LTL || kr_port_table_p == nullptr) return nullptr;
    return &kr_port_table_p[ltl];
}
// The entry of 'ltl' when it is at most 568 and valid, else null.
inline kr_port_entry_t *kr_get_valid_port_entry(kr_ltl_t ltl)
{
    kr_port_entry_t *entry = kr_get_ltl_port_entry(ltl);
    return entry != nullptr && entry->valid ? entry : nullptr;
}
// Which of a setting's three values a getter argument with view bits reads:
// the private view, the resolved value, else the control plane's.
inline uint8_t kr_port_view_value(uint32_t arg, uint8_t priv, uint8_t actual, uint8_t cp)
{
    if (arg & KR_LTL_PRIV_FLAG) return priv;
    if (arg & KR_LTL_ACTUAL_FLAG) return actual;
    return cp;
}

// The port mode a getter argument with view bits reads.
inline uint8_t kr_port_mode_view(uint32_t arg, const kr_port_entry_t *entry)
{
    return kr_port_view_value(arg, entry->priv_info.port_mode, entry->port_mode, entry->cp_info.port_mode);
}
// Copies the private view (which = 1) or the control-plane view into 'out'.
// 2 without a record, 4 for an LTL above 568 or an entry not valid.
int kr_get_port_priv_info(kr_ltl_t ltl, uint32_t which, kr_port_settings_t *out);
// Stores the host's port handle. 4 for a bad LTL or an entry not valid.
int kr_set_port_platform_device(kr_ltl_t ltl, void *device);
// The host's port handle; null for a bad LTL (masked) or an entry not valid.
KR_DP_EXPORT void *kr_get_port_platform_device(kr_ltl_t ltl);
// Stores the low byte of the u32 at 'value' in connect_reuse. 4 for a bad
// LTL, an entry not valid or no value.
int kr_set_port_connect_reuse(kr_ltl_t ltl, const uint32_t *value);
// is_lisp; 0 for a bad LTL or an entry not valid.
uint8_t kr_is_port_lisp(kr_ltl_t ltl);
// Stores pod_link_state; ignored for a bad LTL or an entry not valid.
void kr_set_port_pod_link_state(kr_ltl_t ltl, uint32_t state);
// Stores veth_if_index (operation 283 without its trace). 2 without value, 4 no entry.
int kr_update_port_veth_if_index(kr_ltl_t ltl, const uint32_t *value);
// Store / read profile_id; 4 for a bad LTL or an entry not valid, 2 without 'id'.
int kr_set_profile_id_in_port_entry(kr_ltl_t ltl, uint32_t id);
int kr_get_profile_id_in_port_entry(kr_ltl_t ltl, uint32_t *id);
// The actual administrative state reduced to 1 (UP) or 2 (DOWN); a failed read gives 2.
int kr_get_port_admin_state_internal(kr_ltl_t ltl, uint32_t *state);

// ---- Operations of the port table ---------------------------------------------------------------
// Buffer sizes are given as the record the handler reads or writes.

constexpr uint32_t KR_PORT_U32_REC_SIZE = 4;
constexpr uint32_t KR_PORT_MAC_REC_SIZE = 6;
constexpr uint32_t KR_PORT_MATCH_REC_SIZE = 12;

// Match record of operation 26 (little-endian): offsets of the wanted values.
constexpr size_t KR_PORT_MATCH_TYPE_OFF = 4;
constexpr size_t KR_PORT_MATCH_MODE_OFF = 5;
constexpr size_t KR_PORT_MATCH_STATE_OFF = 6;
constexpr size_t KR_PORT_MATCH_ADMIN_OFF = 7;
constexpr size_t KR_PORT_MATCH_VLAN_OFF = 10;
static_assert(KR_PORT_MATCH_VLAN_OFF + 2 == KR_PORT_MATCH_REC_SIZE);

// 24: u32 out, the number of valid entries whose actual type equals 'type' (255 all).
int kr_get_number_of_valid_ports(uint32_t type, void *buf);
// 25: u32 out, the next valid LTL after 'prev' (0xFFFFFFFF starts) that has a
// host port or is a port channel; 3 at the end.
int kr_get_next_valid_port(uint32_t prev, void *buf);
// 26: buf1 the 12-byte match record (in), buf2 u32 out, the next match; 0 also
// at the end (buf2 untouched).
int kr_match_next_valid_port(uint32_t prev, void *buf1, void *buf2);
// 27 / 28: u32 if_index out / in; plain LTL.
int kr_get_port_if_index(uint32_t ltl, void *buf);
int kr_set_port_if_index(uint32_t ltl, const void *buf);
// 29 / 31: u32 out; bit 24 the private view, else bit 25 the actual value,
// else the control-plane view.
int kr_get_port_admin_state(uint32_t arg, void *buf);
int kr_get_port_mode(uint32_t arg, void *buf);
// 68: 6 bytes out, the port's MAC; 'count' is the call's length word.
int kr_get_port_mac_addr(uint32_t ltl, void *buf, uint32_t *count);
// 281 / 282: u32 veth_if_index out; 283: in.
int kr_get_port_veth_if_index(uint32_t ltl, void *buf);
int kr_read_port_veth_if_index(uint32_t ltl, void *buf);
int kr_set_port_veth_if_index(uint32_t ltl, const void *buf);
// 300: u32 out, the number of system port profiles; 301: the profiles
// formatted into 'buf' of '*count' bytes.
int kr_get_profile_count(uint32_t arg, void *buf);
int kr_get_profile_data(uint32_t arg, void *buf, uint32_t *count);
// 527: 16 bytes in, the interface name; '*count' must be 16.
int kr_set_port_ifname(uint32_t ltl, const void *buf, uint32_t *count);
// 570 / 609: the host's device / SRG path text into 'buf' of '*count' bytes; 1 on failure.
int kr_get_device_path(uint32_t arg, void *buf, uint32_t *count);
int kr_get_srg_path(uint32_t arg, void *buf, uint32_t *count);
// 577: 48 bytes in, the virtual machine's UUID; '*count' must be 48.
int kr_set_port_vm_uuid(uint32_t ltl, const void *buf, uint32_t *count);
// 624 / 670: u32 out, sw_bd / seg_id; masked LTL.
int kr_get_port_sw_bd(uint32_t arg, void *buf);
int kr_get_port_segment_id(uint32_t arg, void *buf);
// 635 / 645: u32 out; plain LTL.
int kr_get_port_automac_learning_disable(uint32_t ltl, void *buf);
int kr_get_port_uufb_override(uint32_t ltl, void *buf);
// 648: u32 out, valid VIRT ports 49 to 560 with a host port.
int kr_get_num_virt_ports(uint32_t arg, void *buf);
// 740: u32 out, vlan_vxlan_flag; every failure is 2.
int kr_get_ltl_vlan_vxlan_flag(uint32_t ltl, void *buf);

// ---- Port creation, destruction and mode ---------------------------------------------------

// 94: creates (or re-creates in place) the port; 'buf' u32 in, the port type;
// bit 24 of 'arg' the private view. 2 without type, 4 for a bad LTL or no table.
int kr_create_port(uint32_t arg, const void *buf);
// 95: destroys the port (LTL compared whole, buffer ignored). 4 for a bad or
// free LTL; connect_reuse makes it a no-op; 'present' keeps the entry.
int kr_destroy_port(uint32_t ltl, const void *buf);
// 32: u32 in, its low 16 bits the mode; bit 24 of 'arg' the private view.
// 2 without buffer, 4 when the mode setter fails.
int kr_set_port_mode(uint32_t arg, const void *buf);
// 556: 8 bytes in: u32 mode, u32 VLAN; the port's private mode and native
// (system) VLAN. -1 on any failure.
constexpr uint32_t KR_PORT_MODE_VLAN_REC_SIZE = 8;
int kr_set_port_mode_and_native_vlan(uint32_t ltl, const void *buf);

// The mode setter: resolves the mode between the views (bit 24 of 'arg'),
// switches an uplink's NIC, allocates or frees the per-VLAN forwarding sets.
// 0, or -1 (writes already made stay).
int kr_ltl_set_port_mode(uint32_t arg, uint16_t mode);
// Overlay off, sw_bd 1, control-plane mode ACCESS, native VLAN 1, forwarding
// state 0 for VLAN 1. 0; 1 when a step fails; 4 for a bad or free LTL.
int kr_set_port_default_config(kr_ltl_t ltl);
// An uplink leaving the host: clears its LACP host configuration. 0; 4 for an
// LTL outside 17 to 48 or an entry not in use.
int kr_port_eth_detach_notify_features(kr_ltl_t ltl);
// Records the NIC's hardware VLAN transmit and receive abilities in the entry.
void kr_check_hw_vlan_offload(kr_ltl_t ltl, kr_port_entry_t *entry);
// Frees the private view's forwarding set of a valid entry.
void kr_free_priv_trunk_cbl_state(kr_ltl_t ltl);

// ---- Neighbours this table calls (their own code) ---------------------------------------------

// QoS (its queue tables), iSCSI pinning.
int kr_qos_queue_init(void);
void kr_qos_queue_exit(void);
int kr_pin_table_init(void);
void kr_pin_table_exit(void);
int kr_unpin_veth_to_phys_port(uint32_t ltl);
// The LACP table's start, stop and host configuration: krlacp.h.
// Operation 353: u32 in, the port-channel LTL whose pinned ports are
// unpinned (krpc_pinning.h).
int kr_cleanup_pinning_for_pc(uint32_t arg, const void *buf);
// The NIC's VLAN handling of an uplink: mode 1 trunk, 0 access. -1 on failure.
int kr_set_nic_mode(kr_port_entry_t *entry, uint32_t mode, uint64_t *state);

constexpr uint16_t KR_PIXM_CBL_PVLAN = 4;
int kr_set_port_cbl_state(uint32_t arg, const void *rec);
// 1 when the actual per-VLAN store of 'ltl' has the VLAN's bit, else 0;
// '*found' 1 when the store exists and the entry is valid.
uint32_t kr_get_trunk_cbl_state(kr_ltl_t ltl, uint16_t vlan, int *found);
void kr_free_trunk_cbl_state(kr_ltl_t ltl);
void kr_free_port_pvlan_info(kr_port_entry_t *entry);

// Native and system VLANs. Operations 42 (u32 out), 43 (u32 in), 426 (8 bytes
// in: u32 VLAN, u32 LTL; the argument 1 marks, any other clears).
constexpr uint32_t KR_SYS_VLAN_REC_SIZE = 8;
int kr_resolve_clear_port_native_vlan(kr_ltl_t ltl);
int kr_get_port_native_vlan(uint32_t arg, void *buf);
int kr_set_port_native_vlan(uint32_t arg, const void *buf);
int kr_set_sys_vlan(uint32_t set, const void *rec);

// The overlay's per-port counters.
void kr_l2lisp_clear_port_stats(kr_ltl_t ltl);

// The tunnel module's forwarders are in krstun_hooks.h.

// The host: transmit, NIC abilities, port profiles and paths.
int kr_platform_transmit_packet(uint32_t ltl, void *device, void *packet);
uint32_t kr_platform_pktlist_transmit(uint32_t ltl, void *device, vmk_PktList list);
uint32_t kr_platform_queue_packet_list(uint32_t ltl, void *desc, vmk_PktList list);
int kr_platform_dev_supports_hw_vlan_tx(void *device);
int kr_platform_dev_supports_hw_vlan_rx(void *device);
int kr_platform_virtual_dev_supports_hw_vlan_tx(void);
int kr_platform_virtual_dev_supports_hw_vlan_rx(void);
int kr_get_number_of_profiles(uint32_t *count);
int kr_get_system_profile_data(void *buf, uint32_t size);
// The host's device directory and the resource file's path; '*length' becomes
// the text's length plus one. The buffer must hold 100 bytes. 0, or -1.
int kr_platform_get_device_path(char *buf, uint32_t *length);
int kr_platform_get_srg_path(char *buf, uint32_t *length);

// rq9v's lock-count hook (+1 on taking a lock, -1 on releasing it) is rq9v's.
#include "rq9v.h"

